/*
 * Checks how services are installed, started, stopped, queried and removed through systemctl, and
 * the unit file text written for them. One fixture puts a fake systemctl in place that keeps unit
 * states and logs each call, so a test can follow a service through its whole life and compare the
 * calls in order. The other answers state queries from a list and records the pauses asked for,
 * which lets a test fix the course of a slow or refused stop. The unit text cases need neither, as
 * the text is built from the TServiceUnit alone. The unit folder, waiter and command runner are
 * settings outside the fixtures: SetUp must set them before the first call and TearDown takes them
 * back.
 */
#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/tests/ProcessTestSupport.h"
#include "testing/FakeSystemctl.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace kro {
namespace {

// The shared fake systemctl, with the unit folder in a temporary folder and no pauses between state checks.
class ServiceOnFakeSystemctl : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test goes on with a fake or
    // a unit folder that could not be made.
    void SetUp() override {
        ASSERT_TRUE(FSystemctl.Ok() && FUnits.isValid());
        SetServiceUnitFolder(FUnits.path());
        // StopServiceAndWait can go through many rounds; with a waiter that does nothing they take
        // no real time.
        SetServiceWaiter([](int) {});
    }
    // The folder goes away with the fixture while the setting would stay, so a later test would be
    // left with a path that no longer exists.
    void TearDown() override {
        SetServiceUnitFolder(QString());
        SetServiceWaiter({});
    }
    QStringList Calls() const { return FSystemctl.Calls(); }
    // The logged line of one state query for a unit, so that expected call lists need not repeat
    // its arguments.
    static QString Show(const char* Unit) { return test::FakeSystemctl::Show(QLatin1String(Unit)); }

    test::TempHome FHome;
    test::FakeSystemctl FSystemctl;
    QTemporaryDir FUnits;
};

// Takes one unit from missing to installed, running, stopped and removed. The results of the calls
// are checked on the way and the full systemctl log at the end, so a change in the number or order
// of queries fails here too.
TEST_F(ServiceOnFakeSystemctl, InstallStartQueryStopRemove) {
    TServiceUnit unit;
    unit.Name = QStringLiteral("KRO_TEST");
    unit.DisplayName = QStringLiteral("KRO Test Server 100%");
    unit.ProgramFile = QStringLiteral("/opt/kro dir/KRO_Server");
    // The last argument holds what a unit file treats specially. In the text below the quotes
    // become \", the dollar sign is doubled so that systemd does not expand $HOME, and the
    // backslash is doubled; the semicolon stays, being inside the quotes.
    unit.Arguments = {QStringLiteral("NOINTERACT"), QStringLiteral("--home"), QStringLiteral("/opt/kro dir"),
                      QStringLiteral("a \"b\" $HOME ; rm \\x")};
    // A dependency is named without its ending; the text adds .service and lists it under both
    // After and Requires, since in systemd Requires alone sets no order.
    unit.Dependencies = {QStringLiteral("KRO_DB")};
    unit.RawSockets = true;

    EXPECT_EQ(GetServiceState(QString(), unit.Name), ServiceMissing);
    // A missing service counts as a failed stop, not as one already stopped. The log shows a query
    // for it and no stop command.
    EXPECT_FALSE(StopServiceAndWait(unit.Name));
    ASSERT_TRUE(ServiceInstall(unit));

    QFile file(FUnits.filePath(QStringLiteral("KRO_TEST.service")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The percent sign of the display name is doubled because systemd reads a single one as the
    // start of a specifier. No working folder was set, so WorkingDirectory is the folder of the
    // program file, written without quotes even though it has a space.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("[Unit]\n"
                             "Description=KRO Test Server 100%%\n"
                             "Wants=network-online.target\n"
                             "After=network-online.target KRO_DB.service\n"
                             "Requires=KRO_DB.service\n"
                             "\n"
                             "[Service]\n"
                             "Type=simple\n"
                             "ExecStart=\"/opt/kro dir/KRO_Server\" \"NOINTERACT\" \"--home\" \"/opt/kro dir\" "
                             "\"a \\\"b\\\" $$HOME ; rm \\\\x\"\n"
                             "WorkingDirectory=/opt/kro dir\n"
                             "AmbientCapabilities=CAP_NET_RAW\n"
                             "\n"
                             "[Install]\n"
                             "WantedBy=multi-user.target\n"));
    // Whoever can write the unit file chooses what systemd runs, so group and others must not have
    // write permission.
    EXPECT_EQ(file.permissions() & (QFile::WriteOther | QFile::WriteGroup), QFile::Permissions());

    EXPECT_EQ(GetServiceState(QString(), unit.Name), ServiceStopped);
    EXPECT_FALSE(IsServiceRunning(QString(), unit.Name));
    EXPECT_TRUE(ServiceStart(QString(), unit.Name));
    // "localhost" is taken as this machine, like the empty host name.
    EXPECT_EQ(GetServiceState(QStringLiteral("localhost"), unit.Name), ServiceRunning);
    EXPECT_TRUE(IsServiceRunning(QString(), unit.Name));
    EXPECT_TRUE(StopServiceAndWait(unit.Name));
    EXPECT_EQ(GetServiceState(QString(), unit.Name), ServiceStopped);
    EXPECT_TRUE(ServiceUninstall(unit.Name));
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(GetServiceState(QString(), unit.Name), ServiceMissing);
    // ServiceStart does not ask for the state first: the log ends with a start command for the
    // removed unit, and the false comes from that command's failure.
    EXPECT_FALSE(ServiceStart(QString(), unit.Name));

    // Comparing the joined lists checks order as well as content. Install reloads systemd before
    // enabling, so that the new file is known; removal disables the unit first and reloads
    // afterwards.
    EXPECT_EQ(Calls().join('\n').toStdString(), (QStringList{
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     "daemon-reload",
                                                     "enable -- KRO_TEST.service",
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     "start --no-block -- KRO_TEST.service",
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     "stop --no-block -- KRO_TEST.service",
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     Show("KRO_TEST.service"),
                                                     "disable -- KRO_TEST.service",
                                                     "daemon-reload",
                                                     Show("KRO_TEST.service"),
                                                     "start --no-block -- KRO_TEST.service",
                                                 })
                                                    .join('\n')
                                                    .toStdString());
}

// A refused command must come back as false with the state unchanged, and the same call must
// succeed once systemctl accepts it again.
TEST_F(ServiceOnFakeSystemctl, RefusedStopAndStartLeaveTheUnitAsItWas) {
    const QString unit = QStringLiteral("KRO_SERVER.service");
    FSystemctl.SetUnitState(unit, QStringLiteral("active"));
    FSystemctl.FailStop(true);
    EXPECT_FALSE(StopServiceAndWait(QStringLiteral("KRO_SERVER")));
    EXPECT_EQ(GetServiceState(QString(), QStringLiteral("KRO_SERVER")), ServiceRunning);
    FSystemctl.FailStop(false);
    EXPECT_TRUE(StopServiceAndWait(QStringLiteral("KRO_SERVER")));
    EXPECT_EQ(FSystemctl.UnitState(unit), QStringLiteral("inactive"));

    FSystemctl.FailStart(true);
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("KRO_SERVER")));
    EXPECT_EQ(GetServiceState(QString(), QStringLiteral("KRO_SERVER")), ServiceStopped);
    FSystemctl.FailStart(false);
    // Drops the refused start from the log, so the list below holds just the start that worked.
    FSystemctl.ClearCalls();
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("KRO_SERVER")));
    EXPECT_EQ(FSystemctl.Controls(), QStringList{QStringLiteral("start --no-block -- KRO_SERVER.service")});
    EXPECT_EQ(GetServiceState(QString(), QStringLiteral("KRO_SERVER")), ServiceRunning);
}

// A name is checked before it reaches a command line: one with a leading dash would be read as an
// option, and one with a slash could lead out of the unit folder. The empty log at the end proves
// that the refusal comes before systemctl is run.
TEST_F(ServiceOnFakeSystemctl, NamesAndHostsThatCannotBeAskedRunNothing) {
    for (const char* name : {"", "-H evil", "--root=/", "../etc/passwd", "a b", "x\ny", ".hidden"}) {
        EXPECT_EQ(GetServiceState(QString(), QLatin1String(name)), ServiceMissing) << name;
        EXPECT_FALSE(ServiceStart(QString(), QLatin1String(name))) << name;
        EXPECT_EQ(SendServiceControl(QLatin1String(name), SERVICE_CONTROL_STOP), ServiceMissing) << name;
        EXPECT_FALSE(ServiceUninstall(QLatin1String(name))) << name;
    }
    // Hosts other than this machine are refused as well: a query reports the service as missing
    // and a start fails.
    EXPECT_EQ(GetServiceState(QStringLiteral("otherhost.example"), QStringLiteral("KRO_SERVER")), ServiceMissing);
    EXPECT_FALSE(ServiceStart(QStringLiteral("10.1.2.3"), QStringLiteral("KRO_SERVER")));
    EXPECT_TRUE(Calls().isEmpty());
}

TEST_F(ServiceOnFakeSystemctl, UnsafeUnitsAreRefusedWithoutWritingAnything) {
    TServiceUnit good;
    good.Name = QStringLiteral("KRO_SERVER");
    good.ProgramFile = QStringLiteral("/opt/kro/KRO_Server");
    // Shows that the base unit is accepted, so each refusal below comes from the one field changed
    // in that copy.
    ASSERT_FALSE(ServiceUnitText(good).isEmpty());

    // One copy for each broken field; a further case needs the size raised along with its index.
    std::vector<TServiceUnit> bad(6, good);
    // A line break in a value would begin a new line of the unit file, here a whole section with a
    // command of its own.
    bad[0].DisplayName = QStringLiteral("KRO\n[Service]\nExecStartPre=/bin/rm -rf /");
    bad[1].ProgramFile = QStringLiteral("KRO_Server");
    bad[2].Arguments = {QStringLiteral("ok"), QStringLiteral("line\nbreak")};
    bad[3].Dependencies = {QStringLiteral("-x")};
    bad[4].Name = QStringLiteral("../KRO");
    bad[5].WorkingFolder = QStringLiteral("relative/folder");
    for (const TServiceUnit& u : bad) {
        // Empty text is how ServiceUnitText refuses a unit, and ServiceInstall then has to fail
        // before it writes a file or reloads systemd, as the two checks after the loop confirm.
        EXPECT_TRUE(ServiceUnitText(u).isEmpty());
        EXPECT_FALSE(ServiceInstall(u));
    }
    EXPECT_TRUE(QDir(FUnits.path()).isEmpty());
    EXPECT_TRUE(Calls().isEmpty());
}

// The whole text is compared once the options are set, which also fixes where the lines stand.
// With no display name the description falls back to the service name.
TEST(ServiceUnitText, NotifyTypeAndRestartPolicyAreWrittenOnlyWhenAsked) {
    TServiceUnit unit;
    unit.Name = QStringLiteral("KRO_SERVER");
    unit.ProgramFile = QStringLiteral("/opt/kro/KRO_Server");
    const QString plain = ServiceUnitText(unit);
    EXPECT_TRUE(plain.contains(QStringLiteral("\nType=simple\n"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QStringLiteral("Restart"))) << plain.toStdString();

    unit.NotifyReady = true;
    unit.Restart = QStringLiteral("on-failure");
    unit.RestartSeconds = 10;
    EXPECT_EQ(ServiceUnitText(unit).toStdString(), "[Unit]\n"
                                                   "Description=KRO_SERVER\n"
                                                   "Wants=network-online.target\n"
                                                   "After=network-online.target\n"
                                                   "\n"
                                                   "[Service]\n"
                                                   "Type=notify\n"
                                                   "ExecStart=\"/opt/kro/KRO_Server\"\n"
                                                   "WorkingDirectory=/opt/kro\n"
                                                   "Restart=on-failure\n"
                                                   "RestartSec=10\n"
                                                   "\n"
                                                   "[Install]\n"
                                                   "WantedBy=multi-user.target\n");

    // A policy systemd does not know, or one that would smuggle a line in, makes no unit.
    for (const char* bad : {"sometimes", "on-failure\nExecStartPre=/bin/false", "On-Failure", " always"}) {
        // The rest of the unit is the one accepted just above, so the policy alone causes the
        // refusal. The match is exact: neither other capitals nor a leading space is forgiven.
        unit.Restart = QLatin1String(bad);
        EXPECT_TRUE(ServiceUnitText(unit).isEmpty()) << bad;
    }
}

TEST(ServiceUnitText, KillModeAndStopTimeoutAreWrittenOnlyWhenSet) {
    TServiceUnit unit;
    unit.Name = QStringLiteral("KRO_SERVER");
    unit.ProgramFile = QStringLiteral("/opt/kro/KRO_Server");
    const QString plain = ServiceUnitText(unit);
    EXPECT_FALSE(plain.contains(QStringLiteral("KillMode"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QStringLiteral("TimeoutStopSec"))) << plain.toStdString();

    unit.KillMode = QStringLiteral("control-group");
    unit.TimeoutStopSeconds = 30;
    const QString text = ServiceUnitText(unit);
    // The leading line break and the unbroken run of lines show that both settings follow the
    // working folder directly, each on its own line.
    EXPECT_TRUE(
        text.contains(QStringLiteral("\nWorkingDirectory=/opt/kro\nKillMode=control-group\nTimeoutStopSec=30\n")))
        << text.toStdString();

    // Takes the timeout out of the trial, so that the kill mode is the only special setting left
    // in the refused units.
    unit.TimeoutStopSeconds = 0;
    for (const char* bad : {"all", "control-group\nExecStopPost=/bin/rm", "Control-Group", " mixed"}) {
        unit.KillMode = QLatin1String(bad);
        EXPECT_TRUE(ServiceUnitText(unit).isEmpty()) << bad;
    }
}

// The setup program is a script that writes each argument it gets, followed by a bar, into a FIFO.
// Reading the FIFO shows both that the setup ran and how its command line was split.
TEST_F(ServiceOnFakeSystemctl, RunServiceSetupStartsTheSetupOnlyWhenTheServiceIsMissing) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("args"));
    ASSERT_TRUE(test::MakeFifo(fifo));
    const QString setup = dir.filePath(QStringLiteral("KRODBSERVER"));
    ASSERT_TRUE(test::WriteExecutable(setup, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + QFile::encodeName(fifo) + "'\n"));

    // The result is the state found before the setup has done anything. The call must not wait for
    // the setup to end: the script's open of the FIFO blocks until a reader comes, and that is the
    // next line.
    EXPECT_EQ(ServiceInstallSilent(QStringLiteral("KRODBSERVER"), setup), ServiceMissing);
    EXPECT_EQ(test::ReadFifo(fifo), QByteArray("/INSTALL|/silent|"));

    // A missing program file runs nothing.
    EXPECT_EQ(RunServiceSetup(QStringLiteral("KRODBSERVER"), dir.filePath(QStringLiteral("missing")),
                              QStringLiteral(" /INSTALL")),
              ServiceMissing);

    // An installed service gives its state; the setup is not run.
    TServiceUnit unit;
    unit.Name = QStringLiteral("KRODBSERVER");
    unit.ProgramFile = QStringLiteral("/opt/kro/KRODBSERVER");
    ASSERT_TRUE(ServiceInstall(unit));
    const QStringList before = Calls();
    EXPECT_EQ(RunServiceSetup(QStringLiteral("KRODBSERVER"), dir.filePath(QStringLiteral("missing")),
                              QStringLiteral(" /INSTALL")),
              ServiceStopped);
    // Looks only at the calls made since the installation: a single state query is enough to
    // decide that no setup is needed.
    EXPECT_EQ(Calls().mid(before.size()).join('\n'), Show("KRODBSERVER.service"));
}

// A scripted systemctl: each "show" answers with the next ActiveState of the list (the last one repeats).
class ScriptedService : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands in for running programs. Queries use up FStates, while other commands leave the
        // list alone, so a stop changes nothing by itself and the list must spell out the states
        // that follow it.
        SetSystemCommandRunner([this](const QString& Program, const QStringList& Args) {
            FCalls << (Program + QLatin1Char(' ') + Args.join(QLatin1Char(' ')));
            if (Args.value(0) == QLatin1String("show")) {
                const QString state = FStates.size() > 1 ? FStates.takeFirst() : FStates.value(0);
                // A systemctl that ran but could not reach systemd, which is different from an
                // answer that the unit is not found.
                if (state == QLatin1String("<fails>")) {
                    return CommandResult{true, 1, "Failed to connect to bus", 0, {}};
                }
                const QByteArray load = state == QLatin1String("<missing>") ? "not-found" : "loaded";
                return CommandResult{true, 0, "LoadState=" + load + "\nActiveState=" + state.toUtf8() + "\n", 0, {}};
            }
            return CommandResult{true, FStopRefused ? 1 : 0, {}, 0, {}};
        });
        SetServiceWaiter([this](int Ms) { FWaits.push_back(Ms); });
    }
    // Both functions hold a pointer to this fixture, so they must be taken out before it is
    // destroyed.
    void TearDown() override {
        SetSystemCommandRunner({});
        SetServiceWaiter({});
    }

    test::TempHome FHome;
    // ActiveState words in the order they are to be given, or the marks <fails> and <missing>.
    QStringList FStates;
    QStringList FCalls;
    // The pauses asked for, in milliseconds and in order; none of them is really waited.
    std::vector<int> FWaits;
    bool FStopRefused = false;
};

// A failed service counts as stopped and a reloading one as running. A word that is not known,
// like a failed query, gives ServiceMissing rather than a guess.
TEST_F(ScriptedService, StatesMapToTheServiceStateNumbers) {
    const struct {
        const char* ActiveState;
        int State;
    } cases[] = {
        {"active", ServiceRunning},          {"reloading", ServiceRunning},       {"inactive", ServiceStopped},
        {"failed", ServiceStopped},          {"activating", ServiceStartPending}, {"deactivating", ServiceStopPending},
        {"maintenance", ServiceStopPending}, {"something-new", ServiceMissing},   {"<missing>", ServiceMissing},
        {"<fails>", ServiceMissing},
    };
    for (const auto& c : cases) {
        FStates = {QLatin1String(c.ActiveState)};
        EXPECT_EQ(GetServiceState(QString(), QStringLiteral("KRO_SERVER")), c.State) << c.ActiveState;
    }
    // Starts as true so that the false written by the call can be seen.
    bool interactive = true;
    FStates = {QStringLiteral("activating")};
    EXPECT_TRUE(IsServiceStartPending(QStringLiteral("KRO_SERVER"), interactive));
    EXPECT_FALSE(interactive);
    FStates = {QStringLiteral("active")};
    EXPECT_FALSE(IsServiceStartPending(QStringLiteral("KRO_SERVER"), interactive));
    FCalls.clear();
    EXPECT_EQ(SendServiceControl(QStringLiteral("KRO_SERVER"), SERVICE_CONTROL_INTERROGATE), ServiceRunning);
    EXPECT_EQ(SendServiceControl(QStringLiteral("KRO_SERVER"), SERVICE_CONTROL_PAUSE), ServiceMissing);
    EXPECT_EQ(SendServiceControl(QStringLiteral("KRO_SERVER"), SERVICE_CONTROL_CONTINUE), ServiceMissing);
    // Only the interrogate control makes a query. Pause and continue are turned down without
    // running systemctl, which has no such commands.
    EXPECT_EQ(FCalls.size(), 1);
}

// Each case gives the states seen in turn and expects the result, the pauses and the number of
// stop commands. Stopping ends well only on a stopped state; a unit that is missing, at the start
// or later, gives false.
TEST_F(ScriptedService, StopServiceAndWaitRounds) {
    const struct {
        const char* Name;
        QStringList States;
        bool StopRefused;
        bool Result;
        // In "stop pending" the active state brings a stop, the first deactivating after it a
        // pause of 300, and the next two a pause of 500 each, until inactive ends it. A service
        // found already stopping gets the 500 pauses alone and no stop command.
        std::vector<int> Waits;
        // A unit that stays active gets a new stop each round, without a pause, until the limit of
        // 20 is reached; a refused stop is repeated just as often.
        int Stops;
    } cases[] = {
        {"missing", {"<missing>"}, false, false, {}, 0},
        {"stopped", {"inactive"}, false, true, {}, 0},
        {"failed counts as stopped", {"failed"}, false, true, {}, 0},
        {"stops at once", {"active", "inactive", "inactive"}, false, true, {}, 1},
        {"stop pending",
         {"active", "deactivating", "deactivating", "deactivating", "inactive"},
         false,
         true,
         {300, 500, 500},
         1},
        {"already stopping", {"deactivating", "deactivating", "inactive"}, false, true, {500, 500}, 0},
        {"never stops", {"active"}, false, false, {}, 20},
        {"stop refused", {"active"}, true, false, {}, 20},
        {"vanishes while stopping", {"deactivating", "<missing>"}, false, false, {500}, 0},
    };
    for (const auto& c : cases) {
        FStates = c.States;
        FStopRefused = c.StopRefused;
        // The fixture lives through all cases, so both records are emptied to count this case
        // alone.
        FCalls.clear();
        FWaits.clear();
        EXPECT_EQ(StopServiceAndWait(QStringLiteral("KRO_SERVER")), c.Result) << c.Name;
        EXPECT_EQ(FWaits, c.Waits) << c.Name;
        // The filter leaves out the state queries, which FCalls holds as well.
        EXPECT_EQ(FCalls.filter(QStringLiteral("systemctl stop --no-block -- KRO_SERVER.service")).size(), c.Stops)
            << c.Name;
    }
}

} // namespace
} // namespace kro
