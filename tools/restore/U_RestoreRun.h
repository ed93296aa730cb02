#pragma once
// One restore run from start to end: the backup checked (its integrity too), the server's service stopped (and
// found stopped) or, without a service, the server found not running by its home folder's lock, which the run
// then holds; the backup's tables replaced, checked against the current layout, the configuration files written
// back, the service started again (the home let go first, for the server to take), and a closing line that says
// what happened.

#include "tools/restore/U_RestoreOptions.h"

#include "common/CU_InstanceLock.h"

#include <QString>

#include <functional>
#include <optional>

namespace kro {

enum class TRestoreStep { Backup, Stop, Home, Database, Check, IniFiles, Start, Done };

struct TRestoreOutcome {
    bool Completed = false;                       // every step succeeded
    TRestoreStep FailedStep = TRestoreStep::Done; // the first step that failed
    bool DataIntact = true;                       // the database still holds what it held before the run
    bool ServiceInstalled = true;                 // false: no service; the home's lock told the server stopped
    bool ServiceAsked = false;                    // the service's state was asked (the backup passed its checks)
    int ServerState = 0;                          // the service's state at the end (TServiceState)
    QString ClosingLine;
};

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
    // Why the failed step failed, as " (...)", where the step's name alone does not say it.
    QString Cause(const TRestoreOutcome& Outcome) const;
    // Starts (Start true) or stops the service Name and waits until it runs or has stopped; true when it did.
    bool ControlService(const QString& Name, bool Start);
    // Lets the home go first: the server that the service starts takes it, and refuses to run while it is held.
    bool StartService(const QString& Name);
    bool StopService(const QString& Name);
    // Takes the home's lock; false, with a line naming the process that holds it, when that fails.
    bool HoldHome();
    // Removes the server's ledger of the accounts' last signatures and its login proofs' file (beside [Security]
    // ServerKeyFile): both are younger than the restored database.
    void ForgetAccountSignatures();

    const TRestoreOptions& FOptions;
    TMemo FMemo;
    TWaiter FWaiter;
    bool FStopSent = false; // a stop was asked of the service, whatever became of it
    QString FHomeCause;     // why the home folder could not be taken
    // The server's home lock while the run holds it: from the service's stop (or, without a service, from the
    // check that no server runs) until the service is asked to start or the run ends, so that no server starts on
    // the home meanwhile.
    std::optional<TInstanceLock> FHomeLock;
};

QString RestoreStepName(TRestoreStep Step);

} // namespace kro
