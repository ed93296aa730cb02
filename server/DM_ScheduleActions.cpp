/*
 * Carries out the work behind scheduled tasks: it logs task runs, backs the database up and
 * exports stored device configurations, and it also deletes single traffic slots. ScheduleEvents
 * hands out handlers that call back into this object, so a run enters through one of them. A
 * database backup is dumped to a temporary file, renamed to its final name and then logged through
 * the same routine that serves the plain task types. The log's table name is the state guarded by
 * the mutex, because it can be changed while runs are being logged. Backup and export failures
 * leave as exceptions, while a failed log row or slot delete is only reported.
 */
#include "server/DM_ScheduleActions.h"

#include "server/U_AppOptions.h"
#include "server/U_KROServer.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Str.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/PgClientLogin.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>
#include <exception>

namespace kro {

namespace {

const QString kTaskLogPrefix = QStringLiteral("KROLog_");

// The exception is thrown again because an exception_ptr gives no access to its object; anything
// not derived from std::exception yields the fixed text.
QString MessageOf(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

} // namespace

// Database, Options and Server are held by reference or pointer, not owned, so they must outlive
// this object.
TDM_ScheduleActions::TDM_ScheduleActions(TKroDatabase& Database, TApp_Options& Options, TKRO_Server* Server,
                                         TClock Clock)
    : FDatabase(Database), FOptions(Options), FServer(Server), FClock(std::move(Clock)) {}

QDateTime TDM_ScheduleActions::Now() const {
    return FClock ? FClock() : QDateTime::currentDateTime();
}

// The handlers capture this, so the object must stay alive and in place for as long as the
// returned events can fire.
TScheduleEvents TDM_ScheduleActions::ScheduleEvents() {
    TScheduleEvents events;
    events.OnDeviceList = [this](QStringList& List) { On_GetDeviceList(List); };
    for (int type = ttBackupProgram; type <= ttJob5; ++type) {
        events.OnTask[static_cast<std::size_t>(type)] = [this](const TScheduleTask& Task) {
            SaveScheduleTaskLog(Task);
        };
    }
    // Bound apart from the loop because DatabaseBackup writes its own log row once the backup is
    // in place.
    events.OnTask[ttDatabaseBackup] = [this](const TScheduleTask& Task) { DatabaseBackup(Task); };
    return events;
}

// ---- task log -----------------------------------------------------------------------------------------------

void TDM_ScheduleActions::SetTblName_ScheduleTaskLog(const QString& TableName) {
    const auto family = TableNames::FamilyOf(TableName);
    const auto canonical = TableNames::Canonical(TableName);
    // The family test comes first so that only a task-log name can replace the current table; what
    // is stored is the canonical spelling, not the caller's.
    if (!family || family->Prefix != kTaskLogPrefix || !canonical) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.SetTblName_ScheduleTaskLog"),
                          QStringLiteral("not a task-log table: ") + TableName);
        return;
    }
    std::lock_guard lock(FTableLock);
    FTaskLogTable = *canonical;
}

QString TDM_ScheduleActions::ScheduleTaskLogTable() {
    std::lock_guard lock(FTableLock);
    return FTaskLogTable;
}

void TDM_ScheduleActions::SaveScheduleTaskLog(const TScheduleTask& Task) {
    try {
        QStringList lines;
        QString sql;
        BuildInsertSQL(lines, QStringLiteral("[TableName]"), QString(), sql,
                       QStringLiteral("TaskID, LogType, DeviceID, LogDate, LogTime, LogDateTime, LogCode, LogMsg"));
        const QDateTime now = Now();
        TKroQuery q(FDatabase, QStringLiteral("store a task-run row"));
        // The table name is fetched as a copy under the lock, so a switch to another table during
        // this insert does not affect it.
        if (!q.Prepare(sql, ScheduleTaskLogTable())) {
            throw std::runtime_error(q.LastError().toStdString());
        }
        q.Bind(QStringLiteral("pTaskID"), Task.ID);
        q.Bind(QStringLiteral("pLogType"), 3);
        // For task runs the DeviceID column holds the task type, the same value as LogCode.
        q.Bind(QStringLiteral("pDeviceID"), Task.TaskType);
        q.Bind(QStringLiteral("pLogDate"), FOptions.GetToday());
        // Whole seconds since midnight, with the fraction cut off: 01:02:03.900 is 3723900 ms and
        // is stored as 3723.
        q.Bind(QStringLiteral("pLogTime"), now.time().msecsSinceStartOfDay() / 1000);
        q.Bind(QStringLiteral("pLogDateTime"), FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), ToDateValue(now)));
        q.Bind(QStringLiteral("pLogCode"), Task.TaskType);
        q.Bind(QStringLiteral("pLogMsg"),
               Task.ScheduleType == skManually ? QStringLiteral("Manual backup") : Task.Name());
        if (!q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
    } catch (...) {
        // The failure ends here, so a task whose work succeeded is not reported as failed because
        // its row could not be written.
        FOptions.WriteDebugState(QStringLiteral("Save OnScheduled Task Event Log : [%1] ").arg(Task.ID) +
                                 MessageOf(std::current_exception()));
    }
}

// ---- database backup ----------------------------------------------------------------------------------------

QString TDM_ScheduleActions::BackupFileName(const TScheduleTask& Task) {
    // Overwrite 1 gives one fixed name that every such run reuses. Otherwise the name carries the
    // date, for example KRO_2024-05-07.bak, so two runs on one day share a file name.
    const QString name = Task.Overwrite == 1 ? QString::fromLatin1(kOverwriteBackupName)
                                             : QStringLiteral("KRO_") +
                                                   FormatDateTime(QStringLiteral("yyyy-mm-dd"), ToDateValue(Now())) +
                                                   QStringLiteral(".bak");
    return QDir(FOptions.GetBackupFolder()).filePath(name);
}

void TDM_ScheduleActions::DatabaseBackup(const TScheduleTask& Task) {
    QString error;
    // A database that cannot list its tables stops the run here, before any folder or file is
    // created.
    const auto tables = FDatabase.TableNames(&error);
    if (!tables) {
        throw EBackupError(("cannot list the tables: " + error).toStdString());
    }
    // The name is settled before the dump starts, so a backup that runs past midnight keeps the
    // date on which it began.
    const QString target = BackupFileName(Task);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw EBackupError(("cannot create the backup folder " + folder).toStdString());
    }
    // The backup is written beside its file and takes its name only when complete, so a failed backup never
    // destroys the previous one.
    QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral(".KRO_backup-XXXXXX.tmp")));
    if (!temporary.open()) {
        throw EBackupError(("cannot create a file in " + folder + ": " + temporary.errorString()).toStdString());
    }
    // Closed so that the dump can write to the file by name. The object still owns the file and
    // deletes it if a later step throws.
    temporary.close();
    if (FDatabase.Engine() == TDbEngine::Postgres) {
        BackupPostgres(temporary.fileName());
    } else {
        BackupSQLite(temporary.fileName());
    }
    // Both names lie in the same folder, so the rename stays within one file system and needs no
    // copying.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        throw EBackupError(("cannot rename the backup to " + target + ": " + SysErrorMessage(errno)).toStdString());
    }
    // From here the file belongs to the backup folder, and the temporary object must no longer try
    // to remove it.
    temporary.setAutoRemove(false);
    // Reached only after the rename, so a failed backup leaves no task-run row.
    SaveScheduleTaskLog(Task);
}

void TDM_ScheduleActions::BackupSQLite(const QString& Temporary) {
    // An online copy of the whole database, consistent as of one moment, while other connections go on.
    TKroQuery q(FDatabase, QStringLiteral("back the database up"));
    // VACUUM INTO accepts a target that is missing or empty and refuses one with content, which is
    // why the freshly created temporary file works here.
    if (!q.Prepare(QStringLiteral("VACUUM INTO :pFile")) || !q.Bind(QStringLiteral("pFile"), Temporary) || !q.Exec()) {
        throw EBackupError(("database backup failed: " + q.LastError()).toStdString());
    }
}

void TDM_ScheduleActions::BackupPostgres(const QString& Temporary) {
    // The password reaches pg_dump in a password file that only this run uses, never on its command line.
    QString error;
    // Stays in scope until pg_dump has finished, because the program connects with what this login
    // prepared.
    const std::unique_ptr<TPgClientLogin> login = TPgClientLogin::Prepare(FDatabase.Settings(), &error);
    if (!login) {
        throw EBackupError(error.toStdString());
    }
    QStringList arguments{QStringLiteral("--format=custom"), QStringLiteral("--compress=0"), QStringLiteral("--file"),
                          Temporary};
    arguments << login->ConnectionArguments();
    const CommandResult r =
        RunCommand(QString::fromLatin1(kDumpProgram), arguments, QString(), kConsoleCommandTimeoutMs);
    // Two failures are told apart: a program that ran reports its exit code and its output folded
    // into one line, while one that never started has only the error text.
    if (!r.Succeeded()) {
        const QString why =
            r.Started
                ? QStringLiteral("exit code %1: %2").arg(r.ExitCode).arg(QString::fromLocal8Bit(r.Output).simplified())
                : r.ErrorText;
        throw EBackupError(("pg_dump failed, " + why).toStdString());
    }
}

// ---- configuration backup -----------------------------------------------------------------------------------

void TDM_ScheduleActions::On_GetDeviceList(QStringList& List) {
    // An error while collecting devices is kept until the end, so the configurations of the
    // devices already listed are still exported before the caller sees it.
    std::exception_ptr failure;
    if (FServer != nullptr) {
        try {
            FServer->LockDeviceList(QStringLiteral("On_GetDeviceList"));
            // Created only after the lock is taken, this guard releases it on every way out of the
            // block, exceptions included. The export below therefore runs without holding the
            // device list.
            struct Unlock {
                TKRO_Server& Server;
                ~Unlock() { Server.UnLockDeviceList(); }
            } unlock{*FServer};
            const int count = FServer->RegisteredCount();
            for (int i = 0; i < count; ++i) {
                const TKRO_Device* device = FServer->GetKRO_Device(i);
                if (device != nullptr && device->Get_TVE_Device()) {
                    // Entries are appended to whatever List already holds, and
                    // ExportStartupConfigs reads the ID back from the part before the equals sign.
                    List << QString::number(device->GetID()) + QLatin1Char('=') + device->GetDeviceName();
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ExportStartupConfigs(List);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TDM_ScheduleActions::ExportStartupConfigs(const QStringList& List) {
    QSet<qint64> listed;
    for (const QString& line : List) {
        bool ok = false;
        // Only the text before the first equals sign counts, so "12=Core=A" gives 12. Lines
        // without a number there are skipped, and repeated IDs collapse in the set.
        const qint64 id = line.section(QLatin1Char('='), 0, 0).trimmed().toLongLong(&ok);
        if (ok) {
            listed.insert(id);
        }
    }
    // With no usable ID, neither the folder is created nor the table read.
    if (listed.isEmpty()) {
        return;
    }
    const QString folder = QDir(FOptions.GetCfgFolder()).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(("cannot create the configuration folder " + folder).toStdString());
    }
    TKroQuery q(FDatabase, QStringLiteral("read the stored startup configurations"));
    if (!q.Exec(QStringLiteral("SELECT DeviceID, SaveDate, CFG_Data FROM StartupCFG"))) {
        throw std::runtime_error(q.LastError().toStdString());
    }
    while (q.Next()) {
        const qint64 id = q.Value(QStringLiteral("DeviceID")).toLongLong();
        // The query returns the rows of all devices, and the choice is made here against the set.
        if (!listed.contains(id)) {
            continue;
        }
        // Each stored row gets its own name from ID and save date: device 12 with SaveDate 45000
        // becomes 12-45000.CFG. Exporting the same row again replaces that file.
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1-%2.CFG").arg(id).arg(q.Value(QStringLiteral("SaveDate")).toLongLong()));
        const QByteArray data = q.Value(QStringLiteral("CFG_Data")).toByteArray();
        // QSaveFile puts the new content in place only on commit, so a failed write leaves an
        // earlier export intact. The throw ends the export, but files already committed remain.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
            throw std::runtime_error((file + ": " + out.errorString()).toStdString());
        }
    }
}

// ---- traffic rows -------------------------------------------------------------------------------------------

bool TDM_ScheduleActions::DeleteOldTrafficData(const QString& Table, std::int64_t ID, int HH) {
    const auto family = TableNames::FamilyOf(Table);
    // The prefix check keeps this delete away from tables that do not hold traffic, since the name
    // is placed into the statement.
    if (!family || (family->Prefix != QLatin1String("Trf_") && family->Prefix != QLatin1String("TrfB_"))) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.DeleteOldTrafficData"),
                          QStringLiteral("not a traffic table: ") + Table);
        return false;
    }
    TKroQuery q(FDatabase, QStringLiteral("delete a traffic slot"));
    // A slot with no row is not an error: the delete then removes nothing and the result is still
    // true.
    if (!q.Prepare(QStringLiteral("DELETE FROM [TableName] WHERE (ID=:pID) AND (HH=:pHH)"), Table) ||
        !q.Bind(QStringLiteral("pID"), static_cast<qint64>(ID)) || !q.Bind(QStringLiteral("pHH"), HH) || !q.Exec()) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.DeleteOldTrafficData"), q.LastError());
        return false;
    }
    return true;
}

} // namespace kro
