#pragma once
// One restore run from start to end: the backup checked (its integrity too), the server's service stopped (and
// found stopped) or, without a service, the server found not running by its home folder's lock, which the run
// then holds; the backup's tables replaced, checked against the current layout, the configuration files written
// back, the service started again, and a closing line that says what happened.

#include "tools/restore/U_RestoreOptions.h"

#include <QString>

#include <functional>

namespace kro {

enum class TRestoreStep { Backup, Stop, Database, Check, IniFiles, Start, Done };

struct TRestoreOutcome {
    bool Completed = false;                       // every step succeeded
    TRestoreStep FailedStep = TRestoreStep::Done; // the first step that failed
    bool DataIntact = true;                       // the database still holds what it held before the run
    bool ServiceInstalled = true;                 // false: no service; the home's lock told the server stopped
    int ServerState = 0;                          // the service's state at the end (TServiceState)
    QString ClosingLine;
};

class TInstanceLock;

class TRestoreRun {
public:
    using TMemo = std::function<void(const QString&)>;
    using TWaiter = std::function<void(int Milliseconds)>;

    // Memo receives every line of the run. Waiter pauses between the service's state checks (a real sleep when
    // empty).
    TRestoreRun(const TRestoreOptions& Options, TMemo Memo, TWaiter Waiter = {});

    TRestoreOutcome Run(const QString& BackupFile);

    // How many state checks the start waits for the service to run, 500 ms apart.
    static constexpr int kStartChecks = 120;

private:
    TRestoreOutcome Finish(TRestoreOutcome Outcome);
    bool StartServer();
    // Takes the home's lock; false, with a line naming the process that holds it, when that fails.
    bool HoldHome(TInstanceLock& Lock);

    const TRestoreOptions& FOptions;
    TMemo FMemo;
    TWaiter FWaiter;
};

QString RestoreStepName(TRestoreStep Step);

} // namespace kro
