#pragma once
// One hour of a device's port traffic as the charts read it: a stored Trf_/TrfB_ row's blob or the server's
// reply to the current-hour request, 60 minutes of 30 or 64 port records of 32 bytes (upload count, its check
// value, download count, its check value). The layout comes from the block itself, so a port the block has no
// record for reads 0 instead of reading past the block. In a server reply the last record of minute 0 is a
// header (hour, time stamp in minutes since 1899-12-30, minute).

#include "common/CU_TrafficHour.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kro::console {

// A count whose check value is above this is no count: the minute reads 0.
inline constexpr qint64 kTrafficCheckLimit = 9'000'000'000LL;

struct THourHeader {
    int Hour = -1; // -1: the server has no data for the hour
    int Stamp = 0; // day number x 1440 + hour x 60 + minute
    int Minute = 0;
};

class THourBlock {
public:
    // The hour of a blob (raw at a layout's size, else inflated); nothing, with Error set, when it is not
    // exactly one layout.
    static std::optional<THourBlock> FromBlob(QByteArrayView Blob, QString* Error);

    // Records per minute: 30 or 64.
    int Ports() const { return FPorts; }
    // The counts of a port (1-based) in a minute (0 to 59); 0 outside the block or when the check value says so.
    qint64 Up(int Minute, int Port) const { return Count(Minute, Port, 0); }
    qint64 Down(int Minute, int Port) const { return Count(Minute, Port, 16); }
    // The reply header in the last record of minute 0.
    THourHeader Header() const;
    const QByteArray& Bytes() const { return FBytes; }

private:
    THourBlock(QByteArray Bytes, int Ports) : FBytes(std::move(Bytes)), FPorts(Ports) {}
    qint64 Count(int Minute, int Port, int Offset) const;

    QByteArray FBytes;
    int FPorts = 0;
};

// The rate of a minute's count: bytes to bit/s for the maker's own switches, a plain per-second value for others.
double TrafficRate(qint64 Count, bool OwnKind);

} // namespace kro::console
