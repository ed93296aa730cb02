/*
 * Keeps firmware tasks in the table FWUpgradeProfile and reads back what was recorded about them
 * there and in the log tables. Save writes a row with its state set to 0, Lookup and Outcome read
 * it by TaskID, and MarkDeleted sets a flag that Outcome respects and Lookup does not look at. The
 * methods return early without a database and build their own queries, so they share nothing but
 * the database pointer. The two writers report failure through Error, while the readers just
 * return less or nothing.
 */
#include "console/fwupgrade/U_FWUpgradeStore.h"

#include "common/CU_DateUtils.h"
#include "common/db/KroQuery.h"

namespace kro::console {

bool TFWUpgradeStore::Save(const TFirmwareTaskRec& Task, const std::vector<std::int32_t>& Devices, bool Retry,
                           const QDateTime& At, QString& Error) {
    if (FDatabase == nullptr) {
        Error = QStringLiteral("no database");
        return false;
    }
    TKroQuery q(*FDatabase,
                Retry ? QStringLiteral("store a retried firmware task") : QStringLiteral("store a new firmware task"));
    const QString sql =
        Retry ? QStringLiteral("UPDATE FWUpgradeProfile SET ImageName = :pImageName, Comments = :pComments, "
                               "UserName = :pUserName, TaskDate = :pTaskDate, TaskTime = :pTaskTime, "
                               "TaskDateTime = :pTaskDateTime, DeviceCount = :pDeviceCount, Devices = :pDevices, "
                               "ProfileData = :pProfileData, TaskState = :pTaskState WHERE TaskID = :pTaskID")
              : QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID, ImageName, Comments, UserName, TaskDate, "
                               "TaskTime, TaskDateTime, DeviceCount, Devices, ProfileData, TaskState) VALUES "
                               "(:pTaskID, :pImageName, :pComments, :pUserName, :pTaskDate, :pTaskTime, "
                               ":pTaskDateTime, :pDeviceCount, :pDevices, :pProfileData, :pTaskState)");
    // The chain stops at the first step that fails, so Exec runs only with every parameter bound.
    // Both statements use the same eleven parameter names, which lets one chain serve insert and
    // update. The time At is stored three ways: as a day number, as seconds since midnight
    // (01:00:30 gives 3630) and as text.
    const bool ok = q.Prepare(sql) && q.Bind(QStringLiteral("pTaskID"), Task.TaskID) &&
                    q.Bind(QStringLiteral("pImageName"), FirmwareTaskImage(Task)) &&
                    q.Bind(QStringLiteral("pComments"), FirmwareTaskComments(Task)) &&
                    q.Bind(QStringLiteral("pUserName"), FirmwareTaskUser(Task)) &&
                    q.Bind(QStringLiteral("pTaskDate"), qlonglong(DateToDayNumber(At.date()))) &&
                    q.Bind(QStringLiteral("pTaskTime"), At.time().msecsSinceStartOfDay() / 1000) &&
                    q.Bind(QStringLiteral("pTaskDateTime"), At.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"))) &&
                    q.Bind(QStringLiteral("pDeviceCount"), static_cast<int>(Devices.size())) &&
                    q.Bind(QStringLiteral("pDevices"), FirmwareDeviceBlob(Devices)) &&
                    q.Bind(QStringLiteral("pProfileData"), FirmwareTaskBytes(Task)) &&
                    q.Bind(QStringLiteral("pTaskState"), 0) && q.Exec();
    if (!ok) {
        Error = q.LastError();
        return false;
    }
    // An UPDATE that matches no row still executes without an error, so a retry needs the affected
    // count to notice that its row is missing.
    if (Retry && q.NumRowsAffected() == 0) {
        Error = QStringLiteral("the task %1 has no row").arg(Task.TaskID);
        return false;
    }
    return true;
}

bool TFWUpgradeStore::MarkDeleted(std::int32_t TaskID, QString& Error) {
    if (FDatabase == nullptr) {
        Error = QStringLiteral("no database");
        return false;
    }
    TKroQuery q(*FDatabase, QStringLiteral("mark a firmware task deleted"));
    // Success means that the statement ran; the number of rows it reached is not looked at.
    if (!q.Prepare(QStringLiteral("UPDATE FWUpgradeProfile SET Deleted = :pDeleted WHERE TaskID = :pTaskID")) ||
        !q.Bind(QStringLiteral("pDeleted"), 1) || !q.Bind(QStringLiteral("pTaskID"), TaskID) || !q.Exec()) {
        Error = q.LastError();
        return false;
    }
    return true;
}

std::optional<TStoredFirmwareTask> TFWUpgradeStore::Lookup(const TFirmwareTaskRec& Polled) {
    if (FDatabase == nullptr) {
        return std::nullopt;
    }
    TKroQuery q(*FDatabase, QStringLiteral("read a firmware task"));
    // A failed query and a missing row both end as an empty result, so the caller cannot tell them
    // apart.
    if (!q.Prepare(QStringLiteral("SELECT Devices FROM FWUpgradeProfile WHERE TaskID = :pTaskID")) ||
        !q.Bind(QStringLiteral("pTaskID"), Polled.TaskID) || !q.Exec() || !q.Next()) {
        return std::nullopt;
    }
    TStoredFirmwareTask stored;
    stored.Task = Polled;
    stored.Devices = FirmwareDevicesOf(q.Value(QStringLiteral("Devices")).toByteArray(), Polled.DeviceCount);
    return stored;
}

std::optional<TFirmwareTaskOutcome> TFWUpgradeStore::Outcome(std::int32_t TaskID) {
    if (FDatabase == nullptr) {
        return std::nullopt;
    }
    TKroQuery q(*FDatabase, QStringLiteral("read a firmware task's outcome"));
    // Next has to succeed before a column can be read, so the test of Deleted stands last in the
    // chain.
    if (!q.Prepare(QStringLiteral("SELECT TaskState, SuccessCount, FailCount, UnableCount, Deleted FROM "
                                  "FWUpgradeProfile WHERE TaskID = :pTaskID")) ||
        !q.Bind(QStringLiteral("pTaskID"), TaskID) || !q.Exec() || !q.Next() ||
        q.Value(QStringLiteral("Deleted")).toInt() != 0) {
        return std::nullopt;
    }
    TFirmwareTaskOutcome outcome;
    outcome.TaskState = static_cast<std::uint8_t>(q.Value(QStringLiteral("TaskState")).toInt());
    outcome.Success = q.Value(QStringLiteral("SuccessCount")).toInt();
    outcome.Fail = q.Value(QStringLiteral("FailCount")).toInt();
    outcome.Unable = q.Value(QStringLiteral("UnableCount")).toInt();
    return outcome;
}

std::map<std::int32_t, TLoggedDeviceState> TFWUpgradeStore::LastDeviceStates(std::int32_t TaskID,
                                                                             const QStringList& Tables) {
    std::map<std::int32_t, TLoggedDeviceState> last;
    if (FDatabase == nullptr) {
        return last;
    }
    // One map collects the entries of all tables and later ones replace earlier ones, so a wrong
    // order of Tables would leave an outdated state.
    for (const QString& table : Tables) {
        // A check that gives no answer counts like a missing table, and the loop goes on with the
        // next one.
        if (!FDatabase->TableExists(table, nullptr).value_or(false)) {
            continue;
        }
        TKroQuery q(*FDatabase, QStringLiteral("read a firmware task's last device states"));
        // SQL cannot bind a table name as a parameter, so Prepare receives it separately from the
        // statement.
        if (!q.Prepare(QStringLiteral("SELECT DeviceID, LogCode, LogMsg FROM [TableName] WHERE TaskID = :pTaskID "
                                      "ORDER BY LogNo"),
                       table) ||
            !q.Bind(QStringLiteral("pTaskID"), TaskID) || !q.Exec()) {
            continue; // logged by the query
        }
        while (q.Next()) {
            const int code = q.Value(QStringLiteral("LogCode")).toInt();
            // JobState holds one byte. Without this test a code of 256 would be cast to 0; the
            // skipped row leaves the device's earlier entry in place.
            if (code < 0 || code > 255) {
                continue;
            }
            // Rows arrive in LogNo order and each assignment replaces the one before: codes 3, 5
            // and 8 for one device leave 8.
            last[q.Value(QStringLiteral("DeviceID")).toInt()] = {static_cast<std::uint8_t>(code),
                                                                 q.Value(QStringLiteral("LogMsg")).toString()};
        }
    }
    return last;
}

} // namespace kro::console
