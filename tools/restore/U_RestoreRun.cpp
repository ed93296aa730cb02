/*
 * Carries out one restore as a fixed sequence: check the backup and the settings, stop the
 * service, take the home's lock, replace the tables, check them, write the configuration files and
 * start the service again. Run records the first step that failed and whether the old data is
 * still there, and the paths out of it go through Finish, which turns that record into the closing
 * line. The home lock and the note that a stop was sent are members, because the stop, hold and
 * start methods share them.
 */
#include "tools/restore/U_RestoreRun.h"

#include "tools/restore/UD_RestoreDM.h"
#include "tools/restore/U_BackupFile.h"

#include "common/CU_IniFile.h"
#include "common/CU_InstanceLock.h"
#include "common/CU_ServerKey.h"
#include "common/CU_Service.h"
#include "common/CU_StopSignalWatcher.h"
#include "common/db/KroDatabase.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace kro {

namespace {

QString StateName(int State) {
    switch (State) {
    case ServiceRunning:
        return QStringLiteral("running");
    case ServiceStopped:
        return QStringLiteral("stopped");
    case ServiceStartPending:
        return QStringLiteral("starting");
    case ServiceStopPending:
        return QStringLiteral("stopping");
    case ServiceMissing:
        return QStringLiteral("not installed or not readable");
    default:
        return QStringLiteral("in state %1").arg(State);
    }
}

} // namespace

// The phrases are written to follow "failed while" in the closing line.
QString RestoreStepName(TRestoreStep Step) {
    switch (Step) {
    case TRestoreStep::Backup:
        return QStringLiteral("reading the backup");
    case TRestoreStep::Stop:
        return QStringLiteral("stopping the server");
    case TRestoreStep::Home:
        return QStringLiteral("taking the server's home folder");
    case TRestoreStep::Database:
        return QStringLiteral("restoring the tables");
    case TRestoreStep::Check:
        return QStringLiteral("checking the tables");
    case TRestoreStep::IniFiles:
        return QStringLiteral("writing the configuration files");
    case TRestoreStep::Start:
        return QStringLiteral("starting the server");
    case TRestoreStep::Done:
        break;
    }
    return QStringLiteral("none");
}

TRestoreRun::TRestoreRun(const TRestoreOptions& Options, TMemo Memo, TWaiter Waiter)
    : FOptions(Options), FMemo(std::move(Memo)), FWaiter(std::move(Waiter)) {}

bool TRestoreRun::ControlService(const QString& Name, bool Start) {
    return Start ? StartService(Name) : StopService(Name);
}

bool TRestoreRun::StopService(const QString& Name) {
    FMemo(QStringLiteral("[Service] stopping %1").arg(Name));
    // The limit is in seconds for the memo and is multiplied by 1000 for the wait.
    const int limit = kServiceStopTimeoutSeconds + kServiceStopGraceSeconds;
    bool sent = false;
    const bool stopped = StopServiceWithin(Name, limit * 1000, &sent);
    // Stays set once a stop was sent, even if the wait then ran out: the service may still go down
    // later, and Run must know to start it again. A service found stopped counts as well.
    FStopSent = FStopSent || sent || stopped;
    if (stopped) {
        FMemo(QStringLiteral("[Service] %1 stopped").arg(Name));
    } else {
        FMemo(QStringLiteral("[Service] %1 did not stop within %2 s; nothing was restored").arg(Name).arg(limit));
    }
    return stopped;
}

bool TRestoreRun::StartService(const QString& Name) {
    // The lock bears the server's own lock name, so holding on to it would keep the starting
    // server out of its home.
    FHomeLock.reset();
    if (!ServiceStart(QString(), Name)) {
        FMemo(QStringLiteral("[Service] %1 could not be started").arg(Name));
        return false;
    }
    // Asks at most kStartChecks times, half a second apart.
    for (int i = 0; i < kStartChecks; ++i) {
        const int state = GetServiceState(QString(), Name);
        if (state == ServiceRunning) {
            FMemo(QStringLiteral("[Service] %1 runs").arg(Name));
            return true;
        }
        // Stopped is still waited on, because the service manager may not have moved on yet right
        // after the start request. Any other state but starting ends the wait early.
        if (state != ServiceStartPending && state != ServiceStopped) {
            break;
        }
        if (FWaiter) {
            FWaiter(500);
        } else {
            QThread::msleep(500);
        }
    }
    FMemo(QStringLiteral("[Service] %1 did not come up").arg(Name));
    return false;
}

// Only a failure to take the home has a cause to add; the other steps have told theirs in the
// memo, and the closing line gets an empty text.
QString TRestoreRun::Cause(const TRestoreOutcome& Outcome) const {
    if (Outcome.FailedStep != TRestoreStep::Home || FHomeCause.isEmpty()) {
        return QString();
    }
    return QStringLiteral(" (") + FHomeCause + QStringLiteral(")");
}

// Releases the lock, settles Completed and writes the closing line to both the memo and the
// outcome.
TRestoreOutcome TRestoreRun::Finish(TRestoreOutcome Outcome) {
    FHomeLock.reset();
    // Before the service was asked about, its state is no part of what happened.
    if (!Outcome.ServiceInstalled || !Outcome.ServiceAsked) {
        Outcome.Completed = Outcome.FailedStep == TRestoreStep::Done;
        Outcome.ClosingLine =
            Outcome.Completed
                ? QStringLiteral("KRO Restore completed: the backup is restored; the server of %1 may be started.")
                      .arg(FOptions.Home())
                : QStringLiteral("KRO Restore failed while %1%2; %3.")
                      .arg(RestoreStepName(Outcome.FailedStep), Cause(Outcome),
                           Outcome.DataIntact ? QStringLiteral("the previous data is intact")
                                              : QStringLiteral("the restored data is in place"));
        FMemo(Outcome.ClosingLine);
        return Outcome;
    }
    Outcome.ServerState = GetServiceState(QString(), FOptions.ServiceName());
    // The state is asked anew here, so a service that came up and died again before this point
    // does not count as a completed restore.
    Outcome.Completed = Outcome.FailedStep == TRestoreStep::Done && Outcome.ServerState == ServiceRunning;
    if (Outcome.Completed) {
        Outcome.ClosingLine =
            QStringLiteral("KRO Restore completed: the backup is restored and %1 runs.").arg(FOptions.ServiceName());
    } else {
        Outcome.ClosingLine = QStringLiteral("KRO Restore failed while %1%2; %3; %4 is %5.")
                                  .arg(RestoreStepName(Outcome.FailedStep), Cause(Outcome),
                                       Outcome.DataIntact ? QStringLiteral("the previous data is intact")
                                                          : QStringLiteral("the restored data is in place"),
                                       FOptions.ServiceName(), StateName(Outcome.ServerState));
    }
    FMemo(Outcome.ClosingLine);
    return Outcome;
}

// Removes the two files that the server keeps beside its key and that would contradict the older
// rows now in the database. To be called only once the restored tables are in place. A file that
// cannot be removed is told in the memo and does not fail the restore.
void TRestoreRun::ForgetAccountSignatures() {
    const TIniFile ini(FOptions.IniFile());
    QString key = ini.ReadString(QStringLiteral("Security"), QStringLiteral("ServerKeyFile"), QString()).trimmed();
    if (key.isEmpty()) {
        key = QStringLiteral("Data/server.key");
    }
    // A relative key path lies below the home: with home /srv/kro the default gives
    // /srv/kro/Data/server.key. The ledger and proofs names are derived from this path.
    if (QDir::isRelativePath(key)) {
        key = QDir(FOptions.Home()).filePath(key);
    }
    const QString ledger = TServerKey::LedgerFileOf(key);
    if (QFile::exists(ledger)) {
        if (QFile::remove(ledger)) {
            FMemo(
                QStringLiteral("[Restore] %1 removed: the operators' rows of the backup hold with the signatures they "
                               "were saved with, until the server signs them anew")
                    .arg(ledger));
        } else {
            FMemo(QStringLiteral("[Restore] Fail : %1 cannot be removed; the server refuses the backup's operator rows "
                                 "until it is")
                      .arg(ledger));
        }
    }
    // The mark that the proofs' file is checked against went back to the backup's day with the database: a file
    // written at that mark may hold proofs spent since.
    const QString proofs = TServerKey::ProofsFileOf(key);
    if (QFile::exists(proofs)) {
        if (QFile::remove(proofs)) {
            FMemo(
                QStringLiteral("[Restore] %1 removed: the consoles log in once with their password alone").arg(proofs));
        } else {
            FMemo(QStringLiteral("[Restore] Fail : %1 cannot be removed").arg(proofs));
        }
    }
}

// Takes the lock that a running server of this home holds, so that no server can start on the
// database during the restore. On success it stays in FHomeLock until StartService or Finish lets
// it go; on failure FHomeCause keeps the reason for the closing line.
bool TRestoreRun::HoldHome() {
    TInstanceLock& lock = FHomeLock.emplace(FOptions.Home(), QString::fromLatin1(kServerLockName));
    if (lock.Acquire()) {
        return true;
    }
    if (lock.HeldByOther()) {
        FHomeCause = QStringLiteral("the server of %1 runs as %2")
                         .arg(FOptions.Home(), TInstanceLock::DescribeProcess(lock.HolderPid()));
        FMemo(QStringLiteral("[Service] %1; stop it first. Nothing was restored.").arg(FHomeCause));
    } else {
        FHomeCause = lock.Error();
        FMemo(QStringLiteral("[Service] ") + FHomeCause);
    }
    // An attempt that failed leaves no lock object behind, so FHomeLock has a value only while the
    // home is held.
    FHomeLock.reset();
    return false;
}

// Returns at the first failure before the database is touched; after that point the service is
// started again whatever the result.
TRestoreOutcome TRestoreRun::Run(const QString& BackupFile) {
    TRestoreOutcome outcome;
    // Everything that can be known without stopping anything is checked first, the backup's integrity included.
    const TBackupHeader backup = ReadBackupHeader(BackupFile);
    QString err;
    const auto settings = FOptions.DatabaseSettings(&err);
    // A stop signal during the backup's check: nothing has been touched yet.
    if (const int signal = TStopSignalWatcher::Received(); signal != 0) {
        FMemo(QStringLiteral("[Restore] Fail : stopped by signal %1 before anything was changed").arg(signal));
        outcome.FailedStep = TRestoreStep::Backup;
        return Finish(outcome);
    }
    // When both are bad, the backup's error is the one told.
    if (!backup.Ok() || !settings) {
        FMemo(QStringLiteral("[Restore] Fail : ") +
              (backup.Ok() ? err : BackupFile + QStringLiteral(": ") + backup.Error));
        outcome.FailedStep = TRestoreStep::Backup;
        return Finish(outcome);
    }
    // Compares whether each side is SQLite. An archive for a SQLite database gives false against
    // true and is refused; an archive for the other engine gives false on both sides and passes.
    if ((backup.Kind == TBackupKind::SQLite) != (settings->Engine == TDbEngine::SQLite)) {
        FMemo(QStringLiteral("[Restore] Fail : a %1 cannot be restored into a %2 database")
                  .arg(BackupKindName(backup.Kind), DbEngineName(settings->Engine)));
        outcome.FailedStep = TRestoreStep::Backup;
        return Finish(outcome);
    }

    const QString service = FOptions.ServiceName();
    // Missing also covers a service whose state cannot be read, so it does not prove that no
    // server runs; the home lock taken below decides that.
    outcome.ServiceInstalled = GetServiceState(QString(), service) != ServiceMissing;
    outcome.ServiceAsked = true;
    if (!outcome.ServiceInstalled) {
        if (!HoldHome()) {
            outcome.FailedStep = TRestoreStep::Home;
            return Finish(outcome);
        }
        FMemo(QStringLiteral("[Service] %1 is not installed and the server of %2 is not running: the restore goes on "
                             "without a service to stop")
                  .arg(service, FOptions.Home()));
    } else {
        FStopSent = false;
        const bool stopped = ControlService(service, false);
        // The lock is tried only after a stop that worked, since a server still running would hold
        // it.
        const bool held = stopped && HoldHome();
        if (!held) {
            outcome.FailedStep = stopped ? TRestoreStep::Home : TRestoreStep::Stop;
            // A service this run asked to stop is started again, whatever became of the stop.
            if (FStopSent) {
                // This also covers a service that stopped well but whose home another process
                // holds.
                ControlService(service, true);
            }
            return Finish(outcome);
        }
    }

    {
        // The block ends the life of the database object and the restore module before the service
        // is started below.
        TKroDatabase database(*settings);
        TRestoreDM dm(database, FOptions, FMemo);
        // On false the outcome keeps saying that the previous data is intact, so RestoreDatabase
        // must leave the old tables as they were whenever it fails.
        if (!dm.RestoreDatabase(backup, &err)) {
            FMemo(QStringLiteral("[Restore] Fail : ") + err);
            outcome.FailedStep = TRestoreStep::Database;
        } else {
            // Set before the later steps, so that a failed check or configuration file is reported
            // with the restored data in place.
            outcome.DataIntact = false;
            // The server's record of each account's last signature is younger than the backup's rows and would
            // refuse every operator, the first one included.
            ForgetAccountSignatures();
            QStringList failed;
            // Tables that fail the check keep the configuration files from being written; the
            // restored rows are not taken back.
            if (!dm.CheckTables(backup.Tables, &failed)) {
                FMemo(QStringLiteral("[Reload] Fail : ") + failed.join(QStringLiteral(", ")));
                outcome.FailedStep = TRestoreStep::Check;
            } else if (QStringList written; !dm.RestoreIniFiles(&written, &err)) {
                FMemo(QStringLiteral("[INI Restore] Fail : ") + err);
                outcome.FailedStep = TRestoreStep::IniFiles;
            }
        }
    }

    // The start is tried after a failed restore too, but an earlier failure keeps its place as the
    // failed step. If the check failed and the start fails as well, the closing line names the
    // check, and the service's state there tells the rest.
    if (outcome.ServiceInstalled && !ControlService(service, true) && outcome.FailedStep == TRestoreStep::Done) {
        outcome.FailedStep = TRestoreStep::Start;
    }
    return Finish(outcome);
}

} // namespace kro
