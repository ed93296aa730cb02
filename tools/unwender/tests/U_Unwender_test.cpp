/*
 * Checks the removal of the KRO systemd services, both by calling TUnwender in this process and by
 * starting the built program. Each test prepares a home folder, whose contents decide the edition,
 * places unit files in a folder standing in for systemd's, runs the removal, and compares results,
 * messages, recorded calls and leftover files. The fixture tests redirect the service layer
 * through process-wide settings, so these must be set before a run and reset after it. The program
 * test cannot use them and passes the unit folder through KRO_SVC.INI.
 */
#include "tools/unwender/U_Unwender.h"

#include "common/CU_Service.h"
#include "testing/TestSupport.h"
#include "tools/inwender/tests/FakeSystemd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace kro {
namespace {

// The standard edition's folder: the real server program under its name, its options naming the unit folder.
void MakeStandardFolder(const test::TempHome& Home, const test::FakeSystemd& Systemd) {
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only, not
    // the calling test.
    ASSERT_TRUE(QFile::link(QStringLiteral(KRO_SERVER_PROGRAM), Home.FilePath(QStringLiteral("KRO_Server"))));
    // The server program is a process of its own, so SetServiceUnitFolder in the test does not
    // reach it; the INI file does.
    Home.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Service]\nUnitFolder=" + QFile::encodeName(Systemd.Units()) + "\n");
}

// Every run of these tests: the unit folder of the fake, and no real pause in the stop waits.
class UnwenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FSystemd.Ok());
        SetServiceUnitFolder(FSystemd.Units());
        SetServiceWaiter([this](int Ms) { FServiceWaits.push_back(Ms); });
    }
    // Both settings outlive the fixture, and the waiter holds its this pointer, so they are
    // replaced before the object is destroyed.
    void TearDown() override {
        SetServiceUnitFolder(QString());
        SetServiceWaiter({});
    }
    // The events must be set before UninstallAll, which reports through them. The lists are only
    // appended to, so a second call in one test would add to the first one's entries.
    std::vector<TUninstallResult> Run(TUnwender& Unwender) {
        TUnwenderEvents events;
        events.Message = [this](const QString& Text) { FMessages << Text; };
        events.Wait = [this](int Ms) { FWaits.push_back(Ms); };
        Unwender.SetEvents(events);
        return Unwender.UninstallAll();
    }

    test::FakeSystemd FSystemd;
    QStringList FMessages;
    // Pauses asked for through TUnwenderEvents, kept apart from those of the service layer so that
    // a test can check one without the other.
    std::vector<int> FWaits;
    std::vector<int> FServiceWaits;
};

TEST_F(UnwenderTest, AUnitFileThatSystemdDoesNotKnowIsRemovedAllTheSame) {
    test::TempHome home;
    MakeStandardFolder(home, FSystemd);
    // Left by an install that failed half-way: in the unit folder, but not loaded.
    QTemporaryDir units;
    // Replaces the folder from SetUp for this process only; KRO_SVC.INI, written above, still
    // names the fake's folder.
    SetServiceUnitFolder(units.path());
    const QString unitFile = QDir(units.path()).filePath(QStringLiteral("KRO_SERVER.service"));
    QFile f(unitFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Unit]\n");
    f.close();
    TUnwender unwender(home.Path());
    const std::vector<TUninstallResult> results = Run(unwender);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, TUninstallResult::Removed);
    EXPECT_EQ(FMessages, (QStringList{"KRO Service Stop.", "Uninstalled  Service : KRO_SERVER"}));
    EXPECT_FALSE(QFileInfo::exists(unitFile));
}

TEST_F(UnwenderTest, RunningServerIsStoppedAndRemovedByItsProgram) {
    test::TempHome home;
    MakeStandardFolder(home, FSystemd);
    ASSERT_TRUE(FSystemd.AddUnit(QStringLiteral("KRO_SERVER"), "active"));
    TUnwender unwender(home.Path());
    const std::vector<TUninstallResult> results = Run(unwender);
    ASSERT_EQ(results.size(), 1u); // no support unit: not handled
    EXPECT_EQ(results[0].Outcome, TUninstallResult::Removed);
    EXPECT_EQ(FMessages, (QStringList{"KRO Service Stop.", "Uninstalled  Service : KRO_SERVER"}));
    // The pause arrives through the Wait event, so it is recorded and not slept. A failed stop is
    // expected to record none.
    EXPECT_EQ(FWaits, (std::vector<int>{1000}));
    EXPECT_FALSE(QFileInfo::exists(FSystemd.UnitFile(QStringLiteral("KRO_SERVER"))));
    const QStringList calls = FSystemd.Calls();
    EXPECT_TRUE(calls.contains(QStringLiteral("stop --no-block -- KRO_SERVER.service")))
        << calls.join('\n').toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("disable -- KRO_SERVER.service"))) << calls.join('\n').toStdString();
    // Removing the server must not touch the database service, so no recorded call may mention it.
    for (const QString& call : calls) {
        EXPECT_FALSE(call.contains(QStringLiteral("postgresql")) || call.contains(QStringLiteral("DBSERVER")))
            << call.toStdString();
    }
}

TEST_F(UnwenderTest, SupportUnitIsHandledFirstWhenItExists) {
    test::TempHome home;
    MakeStandardFolder(home, FSystemd);
    ASSERT_TRUE(FSystemd.AddUnit(QStringLiteral("KRO_Support"), "inactive"));
    TUnwender unwender(home.Path());
    const std::vector<TUninstallResult> results = Run(unwender);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Service, "KRO_Support");
    EXPECT_EQ(results[0].Outcome, TUninstallResult::Removed);
    // The two services differ when absent: a missing support unit gives no result at all, a
    // missing server still gives one, with its own message.
    EXPECT_EQ(results[1].Outcome, TUninstallResult::NotInstalled);
    EXPECT_EQ(FMessages, (QStringList{"KRO Support Stop.", "Uninstalled  Service : KRO_Support", "KRO Service Stop.",
                                      "Service : KRO_SERVER not installed"}));
    EXPECT_FALSE(QFileInfo::exists(FSystemd.UnitFile(QStringLiteral("KRO_Support"))));
}

TEST_F(UnwenderTest, ServiceThatDoesNotStopStaysInstalledAndNothingIsKilled) {
    test::TempHome home;
    MakeStandardFolder(home, FSystemd);
    ASSERT_TRUE(FSystemd.AddUnit(QStringLiteral("KRO_SERVER"), "active"));
    FSystemd.FailStop();
    // A program of the server's name that runs outside the unit.
    QTemporaryDir elsewhere;
    const QString decoyFile = elsewhere.filePath(QStringLiteral("KRO_Server"));
    // A copy of sleep under the server's name gives a harmless process that a kill by program name
    // would hit. Its 300 seconds are meant to outlast the test.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), decoyFile));
    QProcess decoy;
    decoy.start(decoyFile, {QStringLiteral("300")});
    ASSERT_TRUE(decoy.waitForStarted(30000));

    TUnwender unwender(home.Path());
    const std::vector<TUninstallResult> results = Run(unwender);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, TUninstallResult::Failed);
    EXPECT_TRUE(results[0].Line.contains(QStringLiteral("did not stop after 3 attempts")))
        << results[0].Line.toStdString();
    for (const QString& m : FMessages) {
        EXPECT_FALSE(m.startsWith(QStringLiteral("Uninstalled"))) << m.toStdString();
    }
    // Each round sends its own stop request, so 3 x 20 rounds leave 60 matching calls.
    EXPECT_EQ(FSystemd.Calls().filter(QStringLiteral("stop --no-block")).size(), 60); // 3 attempts of 20 rounds
    EXPECT_TRUE(FWaits.empty());
    EXPECT_TRUE(QFileInfo::exists(FSystemd.UnitFile(QStringLiteral("KRO_SERVER"))));
    // A service that still runs must stay enabled and keep its unit file, so disable may not be
    // sent.
    EXPECT_FALSE(FSystemd.Calls().contains(QStringLiteral("disable -- KRO_SERVER.service")));
    EXPECT_EQ(decoy.state(), QProcess::Running);
    // The wait also lets QProcess notice an exit that state() has not yet seen; false means the
    // decoy was still running after 200 ms.
    EXPECT_FALSE(decoy.waitForFinished(200));
    decoy.kill();
    decoy.waitForFinished(30000);
}

TEST_F(UnwenderTest, CustomerEditionNamesCarryItsPrefix) {
    test::TempHome home; // neither KRO_Server nor KRO: the customer edition
    ASSERT_TRUE(FSystemd.AddUnit(QStringLiteral("iBWKR_SERVER"), "inactive"));
    ASSERT_TRUE(FSystemd.AddUnit(QStringLiteral("iBWKR_Support"), "inactive"));
    TUnwender unwender(home.Path());
    // The edition shows in the texts before anything is uninstalled.
    EXPECT_EQ(unwender.ShownText(), "iBWKR Uninstalling...");
    EXPECT_EQ(unwender.RepaintText(), "iBWKR Uninstalling...");
    const std::vector<TUninstallResult> results = Run(unwender);
    ASSERT_EQ(results.size(), 2u);
    // Without their programs the units are removed the way the programs would.
    EXPECT_EQ(FMessages, (QStringList{"iBWKR Support Stop.", "Uninstalled  Service : iBWKR_Support",
                                      "iBWKR Service Stop.", "Uninstalled  Service : iBWKR_SERVER"}));
    EXPECT_TRUE(QDir(FSystemd.Units()).isEmpty());
}

// A plain TEST, since the fixture's settings would not reach the separate process.
TEST(UnwenderProgram, SilentRunExitCodeTellsTheOutcome) {
    struct Case {
        const char* State; // of the installed unit; empty: none
        int Exit;
        const char* Last;
    };
    // A service that is not installed counts as success: both cases exit with 0, and only the last
    // output line tells them apart.
    const Case cases[] = {
        {"", 0, "Service : KRO_SERVER not installed"},
        {"inactive", 0, "Uninstalled  Service : KRO_SERVER"},
    };
    for (const Case& c : cases) {
        // A new fake and home for each case keep units and calls of one case out of the next.
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        test::TempHome home;
        MakeStandardFolder(home, systemd);
        if (*c.State != '\0') {
            ASSERT_TRUE(systemd.AddUnit(QStringLiteral("KRO_SERVER"), c.State));
        }
        QProcess unwender;
        unwender.start(QStringLiteral(KRO_UNWENDER_PROGRAM),
                       {QStringLiteral("--silent"), QStringLiteral("--home"), home.Path()});
        // The recorders of the fixture do not act in the other process, so its pauses may be real;
        // hence the limit of 180 seconds.
        ASSERT_TRUE(unwender.waitForFinished(180000));
        const QStringList lines =
            QString::fromLocal8Bit(unwender.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(unwender.exitCode(), c.Exit);
        // With no output the index is -1, for which value() returns an empty string, so the check
        // fails without reading outside the list.
        EXPECT_EQ(lines.value(lines.size() - 1).toStdString(), c.Last);
    }
}

} // namespace
} // namespace kro
