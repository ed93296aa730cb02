#pragma once
// What the server has accepted and not yet stored when it stops (the database was away): the events of its three
// spoolers, the open detections, the new hosts and operators' log rows that wait, and the writes and rows of handled
// events. Kept in one private file of the home's Data folder, written whole or not at all, and handed back into the
// same queues at the next start, so that the usual way of a database outage stores it once the database is there.

#include "server/DM_AgentEvents.h"
#include "server/DM_HostData.h"
#include "server/U_FilterSpool.h"
#include "server/U_ServerHooks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kro {

// The queues of the file, in the order it holds them.
enum class TStopSpoolQueue : int { AgentEvents = 0, SNMPEvents = 1, HostReports = 2 };
inline constexpr int kStopSpoolQueues = 3;

struct TStopSpool {
    // The database engine the writes were made for ("sqlite", "postgres"): writes kept for another engine are
    // not run.
    QString Engine;
    std::array<std::vector<TWaitingEvent>, kStopSpoolQueues> Events;
    std::vector<TKeptDetection> Detections;
    std::vector<TKeptHost> Hosts;
    std::vector<TUserLogRow> UserLog;
    TAgentEventWrites Writes;

    bool Empty() const;
    // What it holds, kind by kind ("3 agent events, 1 open detection, ..."); "nothing" when empty.
    QString Counts() const;
    // Appends Other's content after its own.
    void Append(TStopSpool Other);
};

// The file's bytes: a versioned header, the content and a SHA-256 digest over both.
QByteArray EncodeStopSpool(const TStopSpool& Spool);
// The content of a file's bytes; none, with the reason in Error, for bytes that are not a whole file of this
// version (truncated, foreign, changed) or that hold a value out of its bounds.
std::optional<TStopSpool> DecodeStopSpool(QByteArrayView Bytes, QString* Error);

// The largest file read back: more than the largest spoolers hold.
inline constexpr qint64 kStopSpoolMaxBytes = qint64{512} << 20;

// The file of a Data folder.
QString StopSpoolFileName(const QString& DataFolder);
// Writes the file (mode 0600, a temporary file renamed into place); false with the reason.
bool WriteStopSpool(const QString& FileName, const TStopSpool& Spool, QString* Error);
// Reads the file. None without error when there is no file; none with Error when it cannot be read or is refused,
// after it was moved aside (to "<name>.refused-<yyyyMMddhhmmss>") so that it is never read again but kept for
// a look. Aside names the place it went to.
std::optional<TStopSpool> ReadStopSpool(const QString& FileName, QString* Error, QString* Aside);

} // namespace kro
