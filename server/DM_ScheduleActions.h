#pragma once
// What the data module does for the scheduled tasks: the task log (one row per run in the month's KROLog_
// table), the database backup into the backup folder, the device list and the startup configurations of the
// configuration backup, and the traffic-row delete that the traffic storage uses before it writes a slot again.
// The main data module composes one of these and binds its handlers to the schedule manager.

#include "server/U_ScheduleManager.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace kro {

class TApp_Options;
class TKRO_Server;
class TKroDatabase;

// A backup that failed; the previous backup file is left as it was.
class EBackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDM_ScheduleActions {
public:
    using TClock = std::function<QDateTime()>;

    static constexpr const char* kOverwriteBackupName = "KRO_Overwrite.bak";
    // The PostgreSQL dump program (searched on PATH).
    static constexpr const char* kDumpProgram = "pg_dump";

    // Server may be null (no devices to list). Clock gives local time; the system clock when unset.
    TDM_ScheduleActions(TKroDatabase& Database, TApp_Options& Options, TKRO_Server* Server, TClock Clock = {});

    // The events of the schedule manager bound to this object: the device list, the task log of types 0 to 5,
    // the database backup of type 6. The day change and the per-second hooks are left to the data module.
    TScheduleEvents ScheduleEvents();

    // The month table of the task log ("KROLog_" + yyyyMM); a name of another kind is logged and the old one
    // stays.
    void SetTblName_ScheduleTaskLog(const QString& TableName);
    QString ScheduleTaskLogTable();
    // One task-run row; a failure goes to the debug log.
    void SaveScheduleTaskLog(const TScheduleTask& Task);
    // Backs every table up into the backup folder, then the task-run row. Raises EBackupError on failure.
    void DatabaseBackup(const TScheduleTask& Task);
    // The backup file of Task at the current date: KRO_Overwrite.bak or KRO_yyyy-mm-dd.bak in the backup folder.
    QString BackupFileName(const TScheduleTask& Task);
    // "id=name" of every switch of the maker's own kind, then their stored startup configurations into the
    // configuration folder.
    void On_GetDeviceList(QStringList& List);
    // Writes the stored startup configurations of the listed devices as "<id>-<save date>.CFG".
    void ExportStartupConfigs(const QStringList& List);
    // Deletes the row of a traffic slot (Trf_ and TrfB_ tables); false (logged) on error.
    bool DeleteOldTrafficData(const QString& Table, std::int64_t ID, int HH);

private:
    QDateTime Now() const;
    void BackupSQLite(const QString& Temporary);
    void BackupPostgres(const QString& Temporary);

    TKroDatabase& FDatabase;
    TApp_Options& FOptions;
    TKRO_Server* FServer;
    TClock FClock;
    std::mutex FTableLock;
    QString FTaskLogTable = QStringLiteral("[TableName]");
};

} // namespace kro
