// The updater run by hand on one home while two real servers serve on this host: it takes the block of the home it
// is given, or refuses saying why, and never writes into the other home's database.
#include "tools/tabwright/UDM_Tabwright.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ChildProcess.h"
#include "testing/HomePairs.h"
#include "testing/HttpFixture.h"
#include "testing/TwoServers.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kro::test {
namespace {

constexpr int kHandRunMs = 120000;

int StoredPhones(const ServerProcess& Server) {
    TKroDatabase db(Server.Database());
    TKroQuery q(db);
    EXPECT_TRUE(q.Exec(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA"))) << qPrintable(q.LastError());
    return q.Next() ? q.Value(0).toInt() : -1;
}

// The phone list the runs fetch, and a run by hand on a home.
class TabwrightByHand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FList.Start()) << qPrintable(FList.Error());
        FList.SetRoutes(
            {{"/servlet/IPScanData", "/list"},
             {"/list", "8001/00:11:22:33:46:01/10.8.0.1/a/b/m/n\n8002/00:11:22:33:46:02/10.8.0.2/a/b/m/n\n"}});
        FInput.WriteFile(QStringLiteral("stdin.txt"), QByteArray(HttpFixture::Password) + "\n");
    }

    // Tabwright run by hand on Home for the fixture's list; Suffix in KRO_BLOCK_SUFFIX, or none; Block the
    // configuration block given by name, or none.
    ChildProcess::Captured Run(const QString& Home, const std::optional<QString>& Suffix,
                               const QString& Block = QString()) {
        ChildProcess::Options options = TwoServers::HandRunOptions(Suffix);
        options.InputFile = FInput.FilePath(QStringLiteral("stdin.txt"));
        QStringList args{QStringLiteral("--home"), Home};
        if (!Block.isEmpty()) {
            args << QStringLiteral("--config-block") << Block;
        }
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_TABWRIGHT_PATH),
                                      args + QStringList{QStringLiteral("3"), FList.HostAndPort(),
                                                         QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
                                      options, kHandRunMs);
        EXPECT_TRUE(r.Ended);
        return r;
    }

    HttpFixture FList{HttpFixture::Auth::Digest};
    TempHome FInput;
};

class TabwrightBesideServers : public TabwrightByHand {
protected:
    void SetUp() override {
        TabwrightByHand::SetUp();
        ASSERT_TRUE(FServers.Prepare() && FServers.Start()) << qPrintable(FServers.Error());
    }

    TwoServers FServers;
};

TEST_F(TabwrightBesideServers, ActsOnTheHomeGivenOrRefusesNamingIt) {
    const ServerProcess& a = FServers.A;
    const ServerProcess& b = FServers.B;
    // B's home without KRO_BLOCK_SUFFIX: B's block, B's folders, B's database.
    const ChildProcess::Captured own = Run(b.Home(), std::nullopt);
    EXPECT_EQ(own.ExitCode, trStored) << own.Errors.toStdString();
    EXPECT_EQ(StoredPhones(b), 2);
    EXPECT_EQ(StoredPhones(a), 0);
    EXPECT_TRUE(own.Output.contains(QStringLiteral("the run log is %1/").arg(b.Home()))) << own.Output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(a.FilePath(QStringLiteral("Data/TempData/TabwrightErrorLog.Log"))));

    for (const TwoServers::THandRun& c : FServers.RefusedRuns()) {
        SCOPED_TRACE(c.Name);
        const ChildProcess::Captured r = Run(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, trSettings);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
        EXPECT_EQ(StoredPhones(a), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(FServers.Bare.FilePath(QStringLiteral("Data"))));

    // B killed, as a crash ends it: its blocks and their hold stay. A run on its home is refused, naming why, before
    // the list (now of three phones) is asked for, and B's database keeps the two phones of the first run.
    FList.SetRoutes({{"/servlet/IPScanData", "/list"},
                     {"/list", "8001/00:11:22:33:46:01/10.8.0.1/a/b/m/n\n8002/00:11:22:33:46:02/10.8.0.2/a/b/m/n\n"
                               "8003/00:11:22:33:46:03/10.8.0.3/a/b/m/n\n"}});
    const qint64 killed = b.Pid();
    ASSERT_TRUE(FServers.B.Kill());
    {
        const qsizetype requests = FList.Requests().size();
        const TwoServers::THandRun c = FServers.KilledRun(killed);
        const ChildProcess::Captured r = Run(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, trSettings);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
        EXPECT_EQ(FList.Requests().size(), requests);
        EXPECT_EQ(StoredPhones(b), 2);
        EXPECT_EQ(StoredPhones(a), 0);
    }
    // Started again, B takes over the blocks it left, and its home is served.
    ASSERT_TRUE(FServers.B.Start()) << qPrintable(FServers.B.Error());
    const ChildProcess::Captured again = Run(b.Home(), std::nullopt);
    EXPECT_EQ(again.ExitCode, trStored) << again.Errors.toStdString();
    EXPECT_EQ(StoredPhones(b), 3);

    // B stopped, A running: B's home is refused, naming B's server and block, before the list is asked for.
    ASSERT_TRUE(FServers.B.Stop()) << qPrintable(FServers.B.EndDescription());
    const qsizetype requests = FList.Requests().size();
    const TwoServers::THandRun c = FServers.StoppedRun();
    const ChildProcess::Captured stopped = Run(c.Home, c.Suffix);
    EXPECT_EQ(stopped.ExitCode, trSettings);
    EXPECT_TRUE(stopped.Errors.contains(c.Reason)) << stopped.Errors.toStdString();
    EXPECT_EQ(FList.Requests().size(), requests);
    EXPECT_EQ(StoredPhones(a), 0);

    // A's block given by name once its hold is gone: no server's, so neither home's database is written.
    ASSERT_TRUE(FServers.RemoveHoldOfA());
    const TwoServers::THandRun u = FServers.UnheldRun();
    const ChildProcess::Captured unheld = Run(u.Home, u.Suffix, FServers.BlockOfA());
    EXPECT_EQ(unheld.ExitCode, trSettings);
    EXPECT_TRUE(unheld.Errors.contains(u.Reason)) << unheld.Errors.toStdString();
    EXPECT_EQ(FList.Requests().size(), requests);
    EXPECT_EQ(StoredPhones(a), 0);
    EXPECT_EQ(StoredPhones(b), 3);
    EXPECT_TRUE(FServers.A.Running());
}

// Two servers in homes side by side whose paths the shared block's code-page fields would confuse, each with the
// block suffix in its KRO_SVC.INI: a run on either home writes into that home's database and temporary folder.
class TabwrightHomePaths : public TabwrightByHand, public ::testing::WithParamInterface<HomePairCase> {};

TEST_P(TabwrightHomePaths, WritesIntoTheDatabaseOfTheHomeGiven) {
    const HomePairCase& c = GetParam();
    const QTemporaryDir parent; // not a TempHome: that would take the process's log
    const QString root = QDir(parent.path()).absolutePath() + QLatin1Char('/');
    ServerProcess first("sqlite", root + c.First);
    ServerProcess second("sqlite", root + c.Second);
    for (ServerProcess* server : {&first, &second}) {
        server->SuffixInIni();
        ASSERT_TRUE(server->Ok() && server->PrepareTables() && server->Start()) << qPrintable(server->Error());
    }
    int stored = 0;
    for (ServerProcess* server : {&second, &first}) {
        SCOPED_TRACE(server->Home().toStdString());
        const ChildProcess::Captured r = Run(server->Home(), std::nullopt);
        EXPECT_EQ(r.ExitCode, trStored) << r.Errors.toStdString();
        stored += 2;
        EXPECT_EQ(StoredPhones(*server), 2);
        EXPECT_EQ(StoredPhones(first) + StoredPhones(second), stored);
        const QString runLog = server->FilePath(QStringLiteral("Data/TempData/TabwrightErrorLog.Log"));
        EXPECT_TRUE(QFileInfo::exists(runLog)) << runLog.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("the run log is ") + runLog)) << r.Output.toStdString();
    }
    EXPECT_EQ(EntriesOf(root), (QStringList{c.First, c.Second}));
}

INSTANTIATE_TEST_SUITE_P(Homes, TabwrightHomePaths, ::testing::ValuesIn(ConfusedHomePairs()),
                         [](const auto& Info) { return HomePairName(Info.param); });

} // namespace
} // namespace kro::test
