/*
 * Pairs two server processes with a bare home and describes, for each state the pair can be
 * brought into, a run by hand and the refusal it must meet. Prepare comes before Start, and both
 * take A first and stop at the first failure, whose text they keep for Error. The expected texts
 * are put together at the call from the servers' suffixes, homes and process numbers, so a run is
 * asked for when the servers are in the state it describes.
 */
#include "testing/TwoServers.h"

#include "common/AppConfigData.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_ShareMem.h"

#include <sys/mman.h>

namespace kro::test {

TwoServers::TwoServers() {
    B.SuffixInIni();
    Bare.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n");
}

bool TwoServers::Prepare() {
    for (ServerProcess* server : {&A, &B}) {
        if (!server->Ok() || !server->PrepareTables()) {
            FError = server->Error();
            return false;
        }
    }
    return true;
}

bool TwoServers::Start() {
    for (ServerProcess* server : {&A, &B}) {
        // When B fails to start, this returns with A already started.
        if (!server->Start()) {
            FError = server->Error();
            return false;
        }
    }
    return true;
}

std::vector<TwoServers::THandRun> TwoServers::RefusedRuns() const {
    // In the first run the environment and the INI name different suffixes. In the second the INI
    // names none, so nothing conflicts and the refusal rests on whose home the found block belongs
    // to.
    return {
        {"B's home with A's suffix in the environment", B.Home(), A.BlockSuffix(),
         QStringLiteral("KRO_BLOCK_SUFFIX=\"%1\" names other blocks than BlockSuffix=\"%2\"")
             .arg(A.BlockSuffix(), B.BlockSuffix())},
        {"a home whose block is A's", Bare.Path(), A.BlockSuffix(),
         QStringLiteral("is the one of the server of %1 (process %2), not of %3")
             .arg(A.Home())
             .arg(A.Pid())
             .arg(Bare.Path())},
    };
}

TwoServers::THandRun TwoServers::StoppedRun() const {
    // Without a suffix in the environment, the one in the INI of B's home decides which block is
    // looked for.
    return {"B's home, B stopped", B.Home(), std::nullopt,
            QStringLiteral("no configuration block \"ShareMem_AppConfigData%1\" (is the server of %2 running?)")
                .arg(B.BlockSuffix(), B.Home())};
}

TwoServers::THandRun TwoServers::KilledRun(qint64 Process) const {
    return {"B's home, B killed", B.Home(), std::nullopt,
            QStringLiteral("the server of %1 is not running: its process %2 ended without removing its configuration "
                           "block \"ShareMem_AppConfigData%3\"")
                .arg(B.Home())
                .arg(Process)
                .arg(B.BlockSuffix())};
}

bool TwoServers::RemoveHoldOfA() const {
    // Unlinking removes only the name: a process that has the memory mapped keeps its mapping,
    // while a new open by that name fails.
    return ::shm_unlink(TSharedMem::SystemName(TServerBlock::HoldName(BlockOfA())).c_str()) == 0;
}

QString TwoServers::BlockOfA() const {
    return TServerBlock::ConfigBlockName(A.BlockSuffix());
}

TwoServers::THandRun TwoServers::UnheldRun() const {
    // The home is B's but the reason carries A's suffix, since the block is given by name. The
    // single argument fills both places of %1.
    return {"A's block without its hold", B.Home(), std::nullopt,
            QStringLiteral("the configuration block \"ShareMem_AppConfigData%1\" has no hold "
                           "ShareMem_AppConfigData%1_Owner naming its server")
                .arg(A.BlockSuffix())};
}

ChildProcess::Options TwoServers::HandRunOptions(const std::optional<QString>& Suffix) {
    ChildProcess::Options options;
    // Both variables go first, so that a value already in the environment cannot steer a run meant
    // to have none. An empty string in Suffix still sets the variable, unlike nullopt.
    options.Environment.remove(QStringLiteral("KRO_HOME"));
    options.Environment.remove(QLatin1String(kBlockSuffixVariable));
    if (Suffix) {
        options.Environment.insert(QLatin1String(kBlockSuffixVariable), *Suffix);
    }
    return options;
}

} // namespace kro::test
