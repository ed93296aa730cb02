// The updater run by hand on one home while two real servers serve on this host: it takes the block of the home it
// is given, or refuses saying why, and never writes into the other home's database.
#include "tools/tabwright/UDM_Tabwright.h"

#include "common/AppConfigData.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ChildProcess.h"
#include "testing/HttpFixture.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

class TabwrightBesideServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FList.Start()) << qPrintable(FList.Error());
        FList.SetRoutes(
            {{"/servlet/IPScanData", "/list"},
             {"/list", "8001/00:11:22:33:46:01/10.8.0.1/a/b/m/n\n8002/00:11:22:33:46:02/10.8.0.2/a/b/m/n\n"}});
        // A takes its suffix from its environment, as the host's first server takes none; B has its own in its INI.
        FB.SuffixInIni();
        for (ServerProcess* server : {&FA, &FB}) {
            ASSERT_TRUE(server->Ok()) << qPrintable(server->Error());
            ASSERT_TRUE(server->PrepareTables()) << qPrintable(server->Error());
            ASSERT_TRUE(server->Start()) << qPrintable(server->Error());
        }
        FInput.WriteFile(QStringLiteral("stdin.txt"), QByteArray(HttpFixture::Password) + "\n");
    }

    // Tabwright run by hand on Home for the fixture's list; Suffix in KRO_BLOCK_SUFFIX, or none.
    ChildProcess::Captured Run(const QString& Home, const std::optional<QString>& Suffix) {
        ChildProcess::Options options;
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        options.Environment.remove(QLatin1String(kBlockSuffixVariable));
        if (Suffix) {
            options.Environment.insert(QLatin1String(kBlockSuffixVariable), *Suffix);
        }
        options.InputFile = FInput.FilePath(QStringLiteral("stdin.txt"));
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_TABWRIGHT_PATH),
                                      {QStringLiteral("--home"), Home, QStringLiteral("3"), FList.HostAndPort(),
                                       QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
                                      options, kHandRunMs);
        EXPECT_TRUE(r.Ended);
        return r;
    }

    HttpFixture FList{HttpFixture::Auth::Digest};
    ServerProcess FA;
    ServerProcess FB;
    TempHome FInput;
};

TEST_F(TabwrightBesideServers, ActsOnTheHomeGivenOrRefusesNamingIt) {
    // B's home without KRO_BLOCK_SUFFIX: B's block, B's folders, B's database.
    const ChildProcess::Captured own = Run(FB.Home(), std::nullopt);
    EXPECT_EQ(own.ExitCode, trStored) << own.Errors.toStdString();
    EXPECT_EQ(StoredPhones(FB), 2);
    EXPECT_EQ(StoredPhones(FA), 0);
    EXPECT_TRUE(own.Output.contains(QStringLiteral("the run log is %1/").arg(FB.Home()))) << own.Output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(FA.FilePath(QStringLiteral("Data/TempData/TabwrightErrorLog.Log"))));

    struct Case {
        const char* Name;
        QString Home;
        std::optional<QString> Suffix;
        QString Reason;
    };
    // A home whose INI names no suffix, run with A's in the environment, as a shell set up for A passes it.
    TempHome bare;
    bare.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n");
    const std::vector<Case> cases{
        {"B's home with A's suffix in the environment", FB.Home(), FA.BlockSuffix(),
         QStringLiteral("KRO_BLOCK_SUFFIX=\"%1\" names other blocks than BlockSuffix=\"%2\"")
             .arg(FA.BlockSuffix(), FB.BlockSuffix())},
        {"a home whose block is A's", bare.Path(), FA.BlockSuffix(),
         QStringLiteral("is the one of the server of %1 (process %2), not of %3")
             .arg(FA.Home())
             .arg(FA.Pid())
             .arg(bare.Path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ChildProcess::Captured r = Run(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, trSettings);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
        EXPECT_EQ(StoredPhones(FA), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(bare.FilePath(QStringLiteral("Data"))));

    // B stopped, A running: B's home is refused, naming B's server and block.
    ASSERT_TRUE(FB.Stop()) << qPrintable(FB.EndDescription());
    const qsizetype requests = FList.Requests().size();
    const ChildProcess::Captured stopped = Run(FB.Home(), std::nullopt);
    EXPECT_EQ(stopped.ExitCode, trSettings);
    EXPECT_TRUE(stopped.Errors.contains(QStringLiteral("no configuration block \"ShareMem_AppConfigData%1\" (is the "
                                                       "server of %2 running?)")
                                            .arg(FB.BlockSuffix(), FB.Home())))
        << stopped.Errors.toStdString();
    EXPECT_EQ(FList.Requests().size(), requests);
    EXPECT_EQ(StoredPhones(FA), 0);
    EXPECT_TRUE(FA.Running());
}

} // namespace
} // namespace kro::test
