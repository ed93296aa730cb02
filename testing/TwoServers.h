#pragma once
// Two real servers of one host, as a site runs a second server beside the first: A takes the suffix of its blocks'
// names from its environment (as a server without a suffix of its own in its INI), B from its KRO_SVC.INI ([Init]
// BlockSuffix). For the tests of the programs run by hand on a server's home, which must take that home's server's
// blocks or refuse: the runs to refuse and the reasons they must name.

#include "testing/ChildProcess.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QString>

#include <optional>
#include <vector>

namespace kro::test {

class TwoServers {
public:
    TwoServers();

    // Makes both servers' tables (a test may add rows before Start); false with Error when a step failed.
    bool Prepare();
    bool Start();
    const QString& Error() const { return FError; }

    // A program run by hand: its home and KRO_BLOCK_SUFFIX (none when empty), and the reason it must refuse with.
    struct THandRun {
        const char* Name;
        QString Home;
        std::optional<QString> Suffix;
        QString Reason;
    };
    // While both run: B's home with A's suffix in the environment, and a home whose INI names no suffix run with
    // A's suffix (the block found is A's).
    std::vector<THandRun> RefusedRuns() const;
    // Once B stopped: B's home, for which no block is found.
    THandRun StoppedRun() const;
    // Once B, which ran as process Process, was killed: B's home, whose block and hold B left behind.
    THandRun KilledRun(qint64 Process) const;
    // Removes the hold of A's blocks' names while A runs; false when there was none.
    bool RemoveHoldOfA() const;
    // A's configuration block, for "--config-block".
    QString BlockOfA() const;
    // Once the hold of A's blocks was removed: B's home given A's block by name (BlockOfA), which no hold names.
    THandRun UnheldRun() const;
    // The environment of a run by hand with Suffix in KRO_BLOCK_SUFFIX (none when empty), and no KRO_HOME.
    static ChildProcess::Options HandRunOptions(const std::optional<QString>& Suffix);

    ServerProcess A;
    ServerProcess B;
    // The home whose INI names no suffix (the server's tables are not in it).
    TempHome Bare;

private:
    QString FError;
};

} // namespace kro::test
