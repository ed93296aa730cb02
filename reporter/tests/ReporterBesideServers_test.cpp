// The report generator run by hand on one home while two real servers serve on this host: it takes the block of
// the home it is given, or refuses saying why, and makes nothing in the other home.
#include "reporter/U_KROReporter.h"
#include "reporter/tests/ReportRunSupport.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ChildProcess.h"
#include "testing/TwoServers.h"

#include <gtest/gtest.h>

#include <optional>

namespace kro::test {
namespace {

using reporter::ExitNoServer;
using reporter::ExitUnknownTarget;

constexpr int kHandRunMs = 120000;

// The run of schedule 41 on Home; Suffix in KRO_BLOCK_SUFFIX, or none; Block the configuration block given by name,
// or none.
ChildProcess::Captured RunReporter(const QString& Home, const std::optional<QString>& Suffix,
                                   const QString& Block = QString()) {
    QStringList args{QStringLiteral("--home"), Home};
    if (!Block.isEmpty()) {
        args << QStringLiteral("--config-block") << Block;
    }
    const ChildProcess::Captured r =
        ChildProcess::RunCaptured(QStringLiteral(KRO_REPORTER_PATH), args + QStringList{QStringLiteral("41")},
                                  TwoServers::HandRunOptions(Suffix), kHandRunMs);
    EXPECT_TRUE(r.Ended);
    return r;
}

TEST(ReporterBesideServers, ActsOnTheHomeGivenOrRefusesNamingIt) {
    TwoServers servers;
    ASSERT_TRUE(servers.Prepare()) << qPrintable(servers.Error());
    {
        // Only B's database holds the schedule (for a target its tree does not hold, so the run ends there); a
        // completed manual task, which B never runs by itself.
        OptionBlock options;
        options.NodeID = 987654;
        TKroDatabase db(servers.B.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, "
                                             "DayOfWeek, RunTime, Data, Manager01, Manager02) VALUES (41, 2, 'Only B', "
                                             "4, 0, 0, :pData, -1, -1)")));
        q.Bind(QStringLiteral("pData"), options.Bytes());
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    ASSERT_TRUE(servers.Start()) << qPrintable(servers.Error());
    const QStringList aBefore = EntriesBelow(servers.A.Home());

    // B's home without KRO_BLOCK_SUFFIX: B's block and database, where schedule 41 is.
    const ChildProcess::Captured own = RunReporter(servers.B.Home(), std::nullopt);
    EXPECT_EQ(own.ExitCode, ExitUnknownTarget) << own.Errors.toStdString();

    // The home without a suffix of its own has its database file, which the run checks first.
    servers.Bare.WriteFile(QStringLiteral("Data/KRO.sqlite3"), QByteArray());
    for (const TwoServers::THandRun& c : servers.RefusedRuns()) {
        SCOPED_TRACE(c.Name);
        const ChildProcess::Captured r = RunReporter(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, ExitNoServer);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
    }

    // B killed, as a crash ends it: its blocks and their hold stay. A run on its home is refused, naming why, and
    // makes nothing there but its log lines; started again, B takes over its blocks and its home is served.
    const qint64 killed = servers.B.Pid();
    ASSERT_TRUE(servers.B.Kill());
    {
        const QStringList bBefore = EntriesBelow(servers.B.Home());
        const TwoServers::THandRun c = servers.KilledRun(killed);
        const ChildProcess::Captured r = RunReporter(c.Home, c.Suffix);
        EXPECT_EQ(r.ExitCode, ExitNoServer);
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << r.Errors.toStdString();
        for (const QString& entry : EntriesBelow(servers.B.Home())) {
            EXPECT_TRUE(bBefore.contains(entry) || entry.startsWith(QLatin1String("Log/"))) << qPrintable(entry);
        }
    }
    ASSERT_TRUE(servers.B.Start()) << qPrintable(servers.B.Error());
    const ChildProcess::Captured again = RunReporter(servers.B.Home(), std::nullopt);
    EXPECT_EQ(again.ExitCode, ExitUnknownTarget) << again.Errors.toStdString();

    // B stopped, A running: B's home is refused, naming B's server and block.
    ASSERT_TRUE(servers.B.Stop()) << qPrintable(servers.B.EndDescription());
    const TwoServers::THandRun c = servers.StoppedRun();
    const ChildProcess::Captured stopped = RunReporter(c.Home, c.Suffix);
    EXPECT_EQ(stopped.ExitCode, ExitNoServer);
    EXPECT_TRUE(stopped.Errors.contains(c.Reason)) << stopped.Errors.toStdString();
    // A's block given by name once its hold is gone: no server's.
    ASSERT_TRUE(servers.RemoveHoldOfA());
    const TwoServers::THandRun u = servers.UnheldRun();
    const ChildProcess::Captured unheld = RunReporter(u.Home, u.Suffix, servers.BlockOfA());
    EXPECT_EQ(unheld.ExitCode, ExitNoServer);
    EXPECT_TRUE(unheld.Errors.contains(u.Reason)) << unheld.Errors.toStdString();
    // Nothing of these runs in A's home: no report, no log of the report generator.
    for (const QString& entry : EntriesBelow(servers.A.Home())) {
        if (!aBefore.contains(entry)) {
            EXPECT_FALSE(entry.contains(QLatin1String("KRO_REPORTER"), Qt::CaseInsensitive) ||
                         entry.startsWith(QLatin1String("ReportData")))
                << qPrintable(entry);
        }
    }
    EXPECT_TRUE(servers.A.Running());
}

} // namespace
} // namespace kro::test
