// The report generator run by hand on one home while two real servers serve on this host: it takes the block of
// the home it is given, or refuses saying why, and makes nothing in the other home.
#include "reporter/U_KROReporter.h"
#include "reporter/tests/ReportRunSupport.h"

#include "common/AppConfigData.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ChildProcess.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace kro::test {
namespace {

using reporter::ExitNoServer;
using reporter::ExitUnknownTarget;

constexpr int kHandRunMs = 120000;

TEST(ReporterBesideServers, ActsOnTheHomeGivenOrRefusesNamingIt) {
    // A takes its suffix from its environment, as the host's first server takes none; B has its own in its INI.
    ServerProcess a;
    ServerProcess b;
    b.SuffixInIni();
    for (ServerProcess* server : {&a, &b}) {
        ASSERT_TRUE(server->Ok()) << qPrintable(server->Error());
        ASSERT_TRUE(server->PrepareTables()) << qPrintable(server->Error());
    }
    {
        // Only B's database holds the schedule (for a target its tree does not hold, so the run ends there); a
        // completed manual task, which B never runs by itself.
        OptionBlock options;
        options.NodeID = 987654;
        TKroDatabase db(b.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, "
                                             "DayOfWeek, RunTime, Data, Manager01, Manager02) VALUES (41, 2, 'Only B', "
                                             "4, 0, 0, :pData, -1, -1)")));
        q.Bind(QStringLiteral("pData"), options.Bytes());
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    ASSERT_TRUE(a.Start()) << qPrintable(a.Error());
    ASSERT_TRUE(b.Start()) << qPrintable(b.Error());

    auto run = [](const QString& Home, const std::optional<QString>& Suffix) {
        ChildProcess::Options options;
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        options.Environment.remove(QLatin1String(kBlockSuffixVariable));
        if (Suffix) {
            options.Environment.insert(QLatin1String(kBlockSuffixVariable), *Suffix);
        }
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_REPORTER_PATH),
                                      {QStringLiteral("--home"), Home, QStringLiteral("41")}, options, kHandRunMs);
        EXPECT_TRUE(r.Ended);
        return r;
    };
    const QStringList aBefore = EntriesBelow(a.Home());

    // B's home without KRO_BLOCK_SUFFIX: B's block and database, where schedule 41 is.
    const ChildProcess::Captured own = run(b.Home(), std::nullopt);
    EXPECT_EQ(own.ExitCode, ExitUnknownTarget) << own.Errors.toStdString();

    // A home whose INI names no suffix but whose database is there, run with A's suffix in the environment.
    TempHome bare;
    bare.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n");
    bare.WriteFile(QStringLiteral("Data/KRO.sqlite3"), QByteArray());
    struct Case {
        const char* Name;
        QString Home;
        std::optional<QString> Suffix;
        QString Reason;
    };
    const std::vector<Case> cases{
        {"B's home with A's suffix in the environment", b.Home(), a.BlockSuffix(),
         QStringLiteral("KRO_BLOCK_SUFFIX=\"%1\" names other blocks than BlockSuffix=\"%2\"")
             .arg(a.BlockSuffix(), b.BlockSuffix())},
        {"a home whose block is A's", bare.Path(), a.BlockSuffix(),
         QStringLiteral("is the one of the server of %1 (process %2), not of %3")
             .arg(a.Home())
             .arg(a.Pid())
             .arg(bare.Path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ChildProcess::Captured r = run(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, ExitNoServer);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
    }

    // B stopped, A running: B's home is refused, naming B's server and block.
    ASSERT_TRUE(b.Stop()) << qPrintable(b.EndDescription());
    const ChildProcess::Captured stopped = run(b.Home(), std::nullopt);
    EXPECT_EQ(stopped.ExitCode, ExitNoServer);
    EXPECT_TRUE(stopped.Errors.contains(QStringLiteral("no configuration block \"ShareMem_AppConfigData%1\" (is the "
                                                       "server of %2 running?)")
                                            .arg(b.BlockSuffix(), b.Home())))
        << stopped.Errors.toStdString();
    // Nothing of these runs in A's home: no report, no log of the report generator.
    for (const QString& entry : EntriesBelow(a.Home())) {
        if (!aBefore.contains(entry)) {
            EXPECT_FALSE(entry.contains(QLatin1String("KRO_REPORTER"), Qt::CaseInsensitive) ||
                         entry.startsWith(QLatin1String("ReportData")))
                << qPrintable(entry);
        }
    }
    EXPECT_TRUE(a.Running());
}

} // namespace
} // namespace kro::test
