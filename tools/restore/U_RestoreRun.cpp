#include "tools/restore/U_RestoreRun.h"

#include "tools/restore/UD_RestoreDM.h"
#include "tools/restore/U_BackupFile.h"

#include "common/CU_InstanceLock.h"
#include "common/CU_Service.h"
#include "common/db/KroDatabase.h"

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

QString RestoreStepName(TRestoreStep Step) {
    switch (Step) {
    case TRestoreStep::Backup:
        return QStringLiteral("reading the backup");
    case TRestoreStep::Stop:
        return QStringLiteral("stopping the server");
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

bool TRestoreRun::StartServer() {
    const QString service = FOptions.ServiceName();
    if (!ServiceStart(QString(), service)) {
        FMemo(QStringLiteral("[Service] %1 could not be started").arg(service));
        return false;
    }
    for (int i = 0; i < kStartChecks; ++i) {
        const int state = GetServiceState(QString(), service);
        if (state == ServiceRunning) {
            FMemo(QStringLiteral("[Service] %1 runs").arg(service));
            return true;
        }
        if (state != ServiceStartPending && state != ServiceStopped) {
            break;
        }
        if (FWaiter) {
            FWaiter(500);
        } else {
            QThread::msleep(500);
        }
    }
    FMemo(QStringLiteral("[Service] %1 did not come up").arg(service));
    return false;
}

TRestoreOutcome TRestoreRun::Finish(TRestoreOutcome Outcome) {
    if (!Outcome.ServiceInstalled) {
        Outcome.Completed = Outcome.FailedStep == TRestoreStep::Done;
        Outcome.ClosingLine =
            Outcome.Completed
                ? QStringLiteral("KRO Restore completed: the backup is restored; the server of %1 may be started.")
                      .arg(FOptions.Home())
                : QStringLiteral("KRO Restore failed while %1; %2.")
                      .arg(RestoreStepName(Outcome.FailedStep), Outcome.DataIntact
                                                                    ? QStringLiteral("the previous data is intact")
                                                                    : QStringLiteral("the restored data is in place"));
        FMemo(Outcome.ClosingLine);
        return Outcome;
    }
    Outcome.ServerState = GetServiceState(QString(), FOptions.ServiceName());
    Outcome.Completed = Outcome.FailedStep == TRestoreStep::Done && Outcome.ServerState == ServiceRunning;
    if (Outcome.Completed) {
        Outcome.ClosingLine =
            QStringLiteral("KRO Restore completed: the backup is restored and %1 runs.").arg(FOptions.ServiceName());
    } else {
        Outcome.ClosingLine = QStringLiteral("KRO Restore failed while %1; %2; %3 is %4.")
                                  .arg(RestoreStepName(Outcome.FailedStep),
                                       Outcome.DataIntact ? QStringLiteral("the previous data is intact")
                                                          : QStringLiteral("the restored data is in place"),
                                       FOptions.ServiceName(), StateName(Outcome.ServerState));
    }
    FMemo(Outcome.ClosingLine);
    return Outcome;
}

bool TRestoreRun::HoldHome(TInstanceLock& Lock) {
    if (Lock.Acquire()) {
        return true;
    }
    if (Lock.HeldByOther()) {
        FMemo(QStringLiteral("[Service] the server of %1 runs as %2; stop it first. Nothing was restored.")
                  .arg(FOptions.Home(), TInstanceLock::DescribeProcess(Lock.HolderPid())));
    } else {
        FMemo(QStringLiteral("[Service] ") + Lock.Error());
    }
    return false;
}

TRestoreOutcome TRestoreRun::Run(const QString& BackupFile) {
    TRestoreOutcome outcome;
    // Everything that can be known without stopping anything is checked first, the backup's integrity included.
    const TBackupHeader backup = ReadBackupHeader(BackupFile);
    QString err;
    const auto settings = FOptions.DatabaseSettings(&err);
    if (!backup.Ok() || !settings) {
        FMemo(QStringLiteral("[Restore] Fail : ") +
              (backup.Ok() ? err : BackupFile + QStringLiteral(": ") + backup.Error));
        outcome.FailedStep = TRestoreStep::Backup;
        return Finish(outcome);
    }
    if ((backup.Kind == TBackupKind::SQLite) != (settings->Engine == TDbEngine::SQLite)) {
        FMemo(QStringLiteral("[Restore] Fail : a %1 cannot be restored into a %2 database")
                  .arg(BackupKindName(backup.Kind), DbEngineName(settings->Engine)));
        outcome.FailedStep = TRestoreStep::Backup;
        return Finish(outcome);
    }

    // The server's home lock is held for the whole restore: no server starts on the home meanwhile.
    TInstanceLock home(FOptions.Home(), QString::fromLatin1(kServerLockName));
    const QString service = FOptions.ServiceName();
    outcome.ServiceInstalled = GetServiceState(QString(), service) != ServiceMissing;
    if (!outcome.ServiceInstalled) {
        if (!HoldHome(home)) {
            outcome.FailedStep = TRestoreStep::Stop;
            return Finish(outcome);
        }
        FMemo(QStringLiteral("[Service] %1 is not installed and the server of %2 is not running: the restore goes on "
                             "without a service to stop")
                  .arg(service, FOptions.Home()));
    } else {
        FMemo(QStringLiteral("[Service] stopping %1").arg(service));
        bool stopSent = false;
        const int limit = kServiceStopTimeoutSeconds + kServiceStopGraceSeconds;
        const bool stopped = StopServiceWithin(service, limit * 1000, &stopSent);
        if (!stopped || !HoldHome(home)) {
            if (!stopped) {
                FMemo(QStringLiteral("[Service] %1 did not stop within %2 s; nothing was restored")
                          .arg(service)
                          .arg(limit));
            }
            outcome.FailedStep = TRestoreStep::Stop;
            // A service this run asked to stop is started again, whatever became of the stop.
            if (stopSent || stopped) {
                StartServer();
            }
            return Finish(outcome);
        }
        FMemo(QStringLiteral("[Service] %1 stopped").arg(service));
    }

    {
        TKroDatabase database(*settings);
        TRestoreDM dm(database, FOptions, FMemo);
        if (!dm.RestoreDatabase(backup, &err)) {
            FMemo(QStringLiteral("[Restore] Fail : ") + err);
            outcome.FailedStep = TRestoreStep::Database;
        } else {
            outcome.DataIntact = false;
            QStringList failed;
            if (!dm.CheckTables(backup.Tables, &failed)) {
                FMemo(QStringLiteral("[Reload] Fail : ") + failed.join(QStringLiteral(", ")));
                outcome.FailedStep = TRestoreStep::Check;
            } else if (QStringList written; !dm.RestoreIniFiles(&written, &err)) {
                FMemo(QStringLiteral("[INI Restore] Fail : ") + err);
                outcome.FailedStep = TRestoreStep::IniFiles;
            }
        }
    }

    if (outcome.ServiceInstalled && !StartServer() && outcome.FailedStep == TRestoreStep::Done) {
        outcome.FailedStep = TRestoreStep::Start;
    }
    return Finish(outcome);
}

} // namespace kro
