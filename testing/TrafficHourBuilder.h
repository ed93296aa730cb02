#pragma once
// Test data of the traffic tables: one hour of 60 minutes of 64 port entries (first counter up, second counter
// at offset 16 down), in the 64-port layout or cut to the 30-port one, with the header of a server reply if set.

#include <QByteArray>

namespace kro::test {

class TrafficHour {
public:
    TrafficHour();
    // Sets counters of one port (1-based) in one minute.
    void Set(int Minute, int Port, qint64 Up, qint64 Down);
    // Every minute of a port the same.
    void SetAll(int Port, qint64 UpPerMinute, qint64 DownPerMinute);
    // Check values of one port's counters in one minute (a count whose check value is too large reads 0).
    void SetCheck(int Minute, int Port, qint64 UpCheck, qint64 DownCheck);
    // The header of a server reply (hour -1: no data; stamp in minutes since 1899-12-30 00:00), in the last
    // record of minute 0 of either layout.
    void SetHeader(qint32 Hour, qint32 Stamp, qint32 Minute);
    QByteArray Wide() const { return FBytes; } // 122880 bytes
    QByteArray Narrow() const;                 // 57600 bytes: ports 1 to 30

private:
    QByteArray FBytes;
    QByteArray FHeader; // 32 bytes, or empty
};

} // namespace kro::test
