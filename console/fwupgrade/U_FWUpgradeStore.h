#pragma once
// The console's rows of table FWUpgradeProfile: a task as it was created or retried (kept for the upgrade log,
// also after its deletion), and the lookup of a task the server lists.

#include "common/FirmwareRecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

struct TStoredFirmwareTask {
    TFirmwareTaskRec Task;
    std::vector<std::int32_t> Devices;
};

// What the server stored of a task as its devices ended: its state and counts.
struct TFirmwareTaskOutcome {
    std::uint8_t TaskState = 0;
    std::int32_t Success = 0;
    std::int32_t Fail = 0;
    std::int32_t Unable = 0;
};

// The last entry the server logged for a device of a task: the device's job state and the message that names it.
struct TLoggedDeviceState {
    std::uint8_t JobState = 0;
    QString Message;
};

class TFWUpgradeStore {
public:
    explicit TFWUpgradeStore(TKroDatabase* Database) : FDatabase(Database) {}

    // Inserts a new task's row (Retry false) or rewrites a retried one; the save time is At. False with Error
    // set when the row was not written.
    bool Save(const TFirmwareTaskRec& Task, const std::vector<std::int32_t>& Devices, bool Retry, const QDateTime& At,
              QString& Error);
    // Marks the row deleted; it stays for the log.
    bool MarkDeleted(std::int32_t TaskID, QString& Error);
    // The stored task of TaskID: its record as polled (Polled) with the devices of its row, at most the record's
    // count. Nothing when the table has no such row.
    std::optional<TStoredFirmwareTask> Lookup(const TFirmwareTaskRec& Polled);
    // The stored state of a task; nothing when the table has no such row or it is marked deleted.
    std::optional<TFirmwareTaskOutcome> Outcome(std::int32_t TaskID);
    // The last logged entry of each device of a task, from the log tables Tables (oldest first; missing ones are
    // skipped). Devices without an entry are not in the map.
    std::map<std::int32_t, TLoggedDeviceState> LastDeviceStates(std::int32_t TaskID, const QStringList& Tables);

private:
    TKroDatabase* FDatabase;
};

} // namespace kro::console
