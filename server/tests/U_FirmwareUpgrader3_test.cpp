/*
 * Drives a firmware upgrader through whole jobs against a local snmpd that plays a switch. A test
 * first loads the answers the switch will give, then starts a task on the placed device and moves
 * the job on by ticking a fake clock. Results are read from three sides: the job state and step
 * result in the device record, the flags in the shared task record, and the SNMP sets that snmpd
 * logged. The snmpd process is shared by the whole suite, so a test must load its own answers
 * before it starts a job, while key, clock, devices and event lists are new for each test.
 */
#include "server/U_FirmwareUpgrader3.h"

#include "server/tests/FirmwareTestSupport.h"

#include "common/CU_Secret.h"
#include "common/tests/SnmpTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <mutex>

namespace kro::test {
namespace {

// Must not be -1, which the upgrader reports as its device when it has no job.
constexpr std::int32_t kDevice = 1001;

// One upgrader and one switch (snmpd on 127.0.0.1) with the state events it reports.
class UpgraderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FSnmpd = new SnmpdFixture(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(FSnmpd->Start()) << FSnmpd->Error().toStdString();
    }
    static void TearDownTestSuite() {
        delete FSnmpd;
        FSnmpd = nullptr;
    }

    // The password is encrypted with the same key that travels in the settings, so the upgrader
    // can open it. The FTP address is only text set on the switch; no FTP server has to answer
    // there.
    void SetUp() override {
        ASSERT_TRUE(FKeyDir.isValid());
        QString error;
        std::optional<TSiteKey> key = TSiteKey::LoadOrCreate(FKeyDir.filePath(QStringLiteral("site.key")), error);
        ASSERT_TRUE(key) << error.toStdString();
        FKey = std::make_shared<const TSiteKey>(*key);
        FFtp = TFTPServerInfo{QStringLiteral("192.0.2.10"), 21, QStringLiteral("fwuser"),
                              FKey->Encrypt(QStringLiteral("ftp-secret")), FKey};
        FDevices.Place(kDevice, *FSnmpd);
    }

    // The callbacks capture the fixture, so the upgrader must be destroyed before it; the tests
    // hold it in a local variable. FFtp is read when the upgrader asks for settings, but FClock is
    // handed over here, so a test that wants another clock must replace it before this call.
    std::unique_ptr<TFirmwareUpgrader> MakeUpgrader(bool WithFtp = true) {
        TFirmwareUpgraderEvents events;
        events.OnStateChanged = [this](std::int32_t DeviceID, TFirmwareUpgrader& U) {
            std::lock_guard lock(FEventLock);
            // The state is copied at the moment of the event, because the upgrader passed in will
            // have moved on by the time a test looks.
            FEvents.push_back({DeviceID, U.GetJobState()});
        };
        if (WithFtp) {
            events.OnUpgradeSettings = [this] { return std::optional<TFTPServerInfo>(FFtp); };
        } else {
            // An empty optional plays the case that no settings are available.
            events.OnUpgradeSettings = [] { return std::optional<TFTPServerInfo>(); };
        }
        events.OnJobEnded = [this](std::int32_t TaskID) { FEnded.push_back(TaskID); };
        return std::make_unique<TFirmwareUpgrader>(events, FClock);
    }

    std::vector<std::uint8_t> EventStates() {
        std::lock_guard lock(FEventLock);
        std::vector<std::uint8_t> states;
        for (const auto& e : FEvents) {
            states.push_back(e.second);
        }
        return states;
    }

    // Count is an upper limit: the loop ends early once the job is gone. Reaching the limit is not
    // reported, so a caller that expects the end must check HasJob itself.
    void Ticks(TFirmwareUpgrader& U, int Count) {
        for (int i = 0; i < Count && U.HasJob(); ++i) {
            Tick(*FClock, {&U});
        }
    }

    static SnmpdFixture* FSnmpd;
    QTemporaryDir FKeyDir;
    std::shared_ptr<const TSiteKey> FKey;
    TFTPServerInfo FFtp;
    std::shared_ptr<FirmwareClock> FClock = std::make_shared<FirmwareClock>();
    FirmwareDevices FDevices{4};
    std::mutex FEventLock;
    // Device ID and job state in the order reported; guarded by FEventLock.
    std::vector<std::pair<std::int32_t, std::uint8_t>> FEvents;
    std::vector<std::int32_t> FEnded; // written by the upgrader's thread, read after it is idle
};
SnmpdFixture* UpgraderTest::FSnmpd = nullptr;

TEST_F(UpgraderTest, UpgradeRunsThroughItsStatesAndSendsTheOpenedPasswordOnlyToTheSwitch) {
    // Answer 1 means still upgrading and 2 means done, so the job has to poll past the 1s before
    // it may complete.
    PlayFirmwareSwitch(*FSnmpd, {1, 1, 2});
    auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(7, 1));
    auto upgrader = MakeUpgrader();
    upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
    // StartJob itself puts the job into its first state; no tick has run yet.
    EXPECT_EQ(FDevices.JobState(kDevice), fjsStartUpgrade);
    EXPECT_EQ(upgrader->GetDeviceId(), kDevice);

    Tick(*FClock, {upgrader.get()});
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgrading);
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrUpgrading);
    // The unary plus makes a plain integer value of the field, so gtest compares and prints a
    // number and binds no reference into the record.
    EXPECT_EQ(+task->CopyRecord().Upgrading, 1);
    // Bank -1: nothing is written to the bank object.
    EXPECT_EQ(SetOids(*FSnmpd),
              (QStringList{kFwOidPrepare, kFwOidServer, kFwOidImage, kFwOidUser, kFwOidPassword, kFwOidStart}));
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidPrepare), QStringLiteral("21"));
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidServer), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidImage), QStringLiteral("kq106_v1.6.0.bin"));
    // FFtp carries this password encrypted, so finding the plain text here shows that the upgrader
    // opened it before the set.
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidPassword), QStringLiteral("ftp-secret"));

    Ticks(*upgrader, 5);
    EXPECT_FALSE(upgrader->HasJob());
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeComplete);
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrUpgradeSuccess);
    const TFirmwareTaskRec rec = task->CopyRecord();
    EXPECT_EQ(+rec.Completed, 1);
    EXPECT_EQ(+rec.Upgrading, 0);
    EXPECT_EQ(+rec.ChangeTime, FClock->LocalTime64()) << "stamped at the last change";
    // Polls that find the switch still busy add no event: three entries cover the whole job.
    EXPECT_EQ(EventStates(), (std::vector<std::uint8_t>{fjsStartUpgrade, fjsUpgrading, fjsUpgradeComplete}));
    EXPECT_EQ(FEnded, std::vector<std::int32_t>{7});
    EXPECT_EQ(upgrader->GetDeviceId(), -1);
}

TEST_F(UpgraderTest, MissingFtpSettingsFailTheJobWithoutSendingAnything) {
    // The switch would report success if asked, so a stopped job can only come from the settings.
    PlayFirmwareSwitch(*FSnmpd, {2});
    struct Case {
        const char* Name;
        TFTPServerInfo Ftp;
        bool Provider;
    };
    const Case cases[] = {
        {"no provider answer", {}, false},
        {"address is no IP", {QStringLiteral("ftp.example"), 21, QStringLiteral("u"), QStringLiteral("p"), {}}, true},
        {"port 0", {QStringLiteral("192.0.2.1"), 0, QStringLiteral("u"), QStringLiteral("p"), {}}, true},
        {"no user", {QStringLiteral("192.0.2.1"), 21, QString(), QStringLiteral("p"), {}}, true},
        {"password of another key",
         {QStringLiteral("192.0.2.1"), 21, QStringLiteral("u"), QStringLiteral("enc:1:AAAA"), {}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Must be in place before the tick, when the upgrader asks for it. The case without a
        // provider never reads it.
        FFtp = c.Ftp;
        auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(8, 1));
        auto upgrader = MakeUpgrader(c.Provider);
        upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
        Tick(*FClock, {upgrader.get()});
        EXPECT_FALSE(upgrader->HasJob());
        EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeStop);
        EXPECT_EQ(+task->CopyRecord().Failed, 1);
        EXPECT_EQ(+task->CopyRecord().Upgrading, 0);
        // The answers are loaded once, ahead of the loop, so a set sent in an earlier case would
        // show up here as well.
        EXPECT_TRUE(FSnmpd->SetLog().isEmpty());
    }
}

TEST_F(UpgraderTest, SwitchErrorsEndTheJobWithTheirStepResult) {
    const struct {
        int Answer;
        std::uint8_t Step;
    } cases[] = {{3, fsrSystemError}, {4, fsrImageDownloadError}, {5, fsrImageCheckError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        // The 1 in front lets the upgrade get going, so the error arrives in a running job and not
        // at its start.
        PlayFirmwareSwitch(*FSnmpd, {1, c.Answer});
        auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(9, 1));
        auto upgrader = MakeUpgrader();
        upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
        Ticks(*upgrader, 4);
        EXPECT_FALSE(upgrader->HasJob());
        EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeStop);
        EXPECT_EQ(FDevices.StepResult(kDevice), c.Step);
        EXPECT_EQ(+task->CopyRecord().Failed, 1);
        EXPECT_EQ(+task->CopyRecord().Upgrading, 0);
    }
}

// The bank a task leaves to the switch (0) is asked of switches from software version 1.5.4 on; the version is
// the record at state bytes 192..199 (build, minor, major).
TEST_F(UpgraderTest, FlashBankFollowsTaskAndSoftwareVersion) {
    // Version parts are compared from major to build: 1.4.99 is too old although 99 is above 4,
    // and 2.0.0 is new enough although its minor and build are lower. A bank named by the task (2)
    // is written even on 1.0.0, and -1 writes nothing even on 1.6.0.
    const struct {
        std::int32_t Bank;
        std::uint16_t Major, Minor;
        std::uint32_t Build;
        const char* Written; // value set at 13.7.8.0, empty: not written
    } cases[] = {
        {-1, 1, 6, 0, ""}, {2, 1, 0, 0, "2"}, {0, 1, 5, 3, ""},   {0, 1, 5, 4, "3"},
        {0, 2, 0, 0, "3"}, {0, 1, 4, 99, ""}, {0, 0, 9, 999, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bank << " " << c.Major << "." << c.Minor << "." << c.Build);
        // The last argument is the bank the switch answers with, which is why the cases with bank
        // 0 expect "3" once the version is high enough.
        PlayFirmwareSwitch(*FSnmpd, {1}, 3);
        FDevices.Update(kDevice, [&c](TDeviceStateRec& r) {
            TVersionRec v;
            v.Build = c.Build;
            v.Minor = c.Minor;
            v.Major = c.Major;
            std::memcpy(r.SWVersion, &v, sizeof(v));
        });
        TFirmwareTaskRec rec = MakeTask(10, 1);
        rec.FlashBank = c.Bank;
        auto task = std::make_shared<TThreadSafeTaskData>(rec);
        auto upgrader = MakeUpgrader();
        upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
        Tick(*FClock, {upgrader.get()});
        EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgrading);
        EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidBank), QLatin1String(c.Written));
        // One tick leaves the job upgrading, so it is stopped before the next case uses the same
        // device.
        upgrader->StopJob();
    }
}

// A reboot-only task waits in "Reboot StandBy(Reboot Only)" until the time of day lies in the reboot window and
// the day is in the task's day set. Monday is day 1.
TEST_F(UpgraderTest, RebootWindowsAndDays) {
    // Times are seconds since midnight, and -1 means no limit. A start above the end wraps over
    // midnight: for 82800 to 3600, 23:30 (84600) lies after the start and 00:30 (1800) before the
    // end, while 12:00 (43200) is neither. Day n is bit n of Days, so 0xFE holds days 1 to 7 and
    // taking out Monday (2) leaves 0xFC.
    const struct {
        const char* Name;
        std::int32_t Now, Start, End;
        std::uint8_t Days;
        bool Reboots;
    } cases[] = {
        {"no window", 10 * 3600, -1, -1, 0xFE, true},
        {"inside", 10 * 3600, 9 * 3600, 11 * 3600, 0xFE, true},
        {"before", 8 * 3600, 9 * 3600, 11 * 3600, 0xFE, false},
        {"after", 12 * 3600, 9 * 3600, 11 * 3600, 0xFE, false},
        {"across midnight, late", 23 * 3600 + 1800, 23 * 3600, 1 * 3600, 0xFE, true},
        {"across midnight, early", 1800, 23 * 3600, 1 * 3600, 0xFE, true},
        {"across midnight, outside", 12 * 3600, 23 * 3600, 1 * 3600, 0xFE, false},
        {"Monday in the days", 10 * 3600, -1, -1, 1 << 1, true},
        {"Monday not in the days", 10 * 3600, -1, -1, 0xFE & ~(1 << 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PlayFirmwareSwitch(*FSnmpd, {});
        // Replaced before MakeUpgrader, which passes the current clock on.
        FClock = std::make_shared<FirmwareClock>(c.Now);
        // The day cases below only mean something if the fake date is a Monday.
        ASSERT_EQ(DayOfWeek(FClock->LocalTime64()), 1);
        TFirmwareTaskRec rec = MakeTask(11, 1);
        rec.RebootOnly = 1;
        // A reboot-only task has to work without an image name.
        rec.ImageFile[0] = '\0';
        rec.RebootStart = c.Start;
        rec.RebootEnd = c.End;
        rec.RebootDays = c.Days;
        auto task = std::make_shared<TThreadSafeTaskData>(rec);
        auto upgrader = MakeUpgrader();
        upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
        // The first tick only enters the standby state; window and days decide on the second, so
        // even a task without a window reboots one tick later.
        Tick(*FClock, {upgrader.get()});
        EXPECT_EQ(FDevices.JobState(kDevice), fjsRebootStandByOnly);
        Tick(*FClock, {upgrader.get()});
        EXPECT_EQ(FDevices.JobState(kDevice), c.Reboots ? fjsRebootingOnly : fjsRebootStandByOnly);
        // Reboot only: the boot bank is left alone.
        EXPECT_EQ(SetOids(*FSnmpd), c.Reboots ? QStringList{kFwOidReboot} : QStringList{});
        upgrader->StopJob();
    }
}

TEST_F(UpgraderTest, RebootWaitsForTheSwitchToGoAndComeBack) {
    PlayFirmwareSwitch(*FSnmpd, {1, 2}, 1);
    TFirmwareTaskRec rec = MakeTask(12, 1);
    // Keeps the job alive after the successful upgrade, where it would otherwise end.
    rec.RebootAfter = 1;
    rec.FlashBank = 1;
    auto task = std::make_shared<TThreadSafeTaskData>(rec);
    auto upgrader = MakeUpgrader();
    upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
    Ticks(*upgrader, 4); // 2 -> 3 -> 4 -> 7 -> 9
    EXPECT_EQ(FDevices.JobState(kDevice), fjsRebooting);
    EXPECT_EQ(+task->CopyRecord().Rebooting, 1);
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidBootBank), QStringLiteral("1"));
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidReboot), QStringLiteral("1"));

    Tick(*FClock, {upgrader.get()}); // still running: nothing changes
    // A switch that has just been told to reboot may still look alive for a while. That must not
    // count as having come back, so the step result stays until the switch was seen gone.
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrUpgradeSuccess);
    FDevices.Update(kDevice, [](TDeviceStateRec& r) {
        r.AgentState = asDisconnect;
        r.SNMPState = kSNMPStateNoResponse;
    });
    Tick(*FClock, {upgrader.get()});
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrRebooting);
    // SNMPState is left at no response, so the return is recognised from AgentState alone.
    FDevices.Update(kDevice, [](TDeviceStateRec& r) { r.AgentState = asRunning; });
    Tick(*FClock, {upgrader.get()});
    EXPECT_FALSE(upgrader->HasJob());
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrRebootCompleted);
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeRebootComplete);
    const TFirmwareTaskRec done = task->CopyRecord();
    EXPECT_EQ(+done.Completed, 1);
    EXPECT_EQ(+done.Rebooting, 0);
    EXPECT_EQ(+done.Upgrading, 0);
}

TEST_F(UpgraderTest, ThreeTicksWithoutNormalSnmpStateStopTheJob) {
    PlayFirmwareSwitch(*FSnmpd, {1});
    // Only the device record says that SNMP is down; snmpd itself still runs. The empty set log at
    // the end shows that the upgrader goes by the record and sends nothing.
    FDevices.Update(kDevice, [](TDeviceStateRec& r) { r.SNMPState = kSNMPStateNoResponse; });
    auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(13, 1));
    auto upgrader = MakeUpgrader();
    upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
    Tick(*FClock, {upgrader.get()});
    Tick(*FClock, {upgrader.get()});
    EXPECT_TRUE(upgrader->HasJob());
    Tick(*FClock, {upgrader.get()});
    EXPECT_FALSE(upgrader->HasJob());
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeStop);
    EXPECT_EQ(FDevices.StepResult(kDevice), fsrSnmpRequestError);
    EXPECT_TRUE(FSnmpd->SetLog().isEmpty());
}

// A switch without the firmware objects refuses the first set: three failed steps end the job.
TEST_F(UpgraderTest, SwitchThatRefusesTheSetsFailsAfterThreeSteps) {
    FSnmpd->SetValues({});
    auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(14, 1));
    auto upgrader = MakeUpgrader();
    upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
    Tick(*FClock, {upgrader.get()});
    Tick(*FClock, {upgrader.get()});
    EXPECT_TRUE(upgrader->HasJob());
    // A refused step leaves the job in its state, so the next tick tries the same step again until
    // the third failure.
    EXPECT_EQ(FDevices.JobState(kDevice), fjsStartUpgrade);
    Tick(*FClock, {upgrader.get()});
    EXPECT_FALSE(upgrader->HasJob());
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeStop);
    EXPECT_EQ(+task->CopyRecord().Failed, 1);
}

// An SNMPv3 switch: the job discovers its engine, and finds it again when the switch comes back with another.
TEST_F(UpgraderTest, SnmpV3SwitchIsUpgradedAndFoundAgainAfterItsEngineChanges) {
    // The extra 1s keep the upgrade unfinished across the restart, so the job must reach the
    // switch again to see the 2.
    PlayFirmwareSwitch(*FSnmpd, {1, 1, 1, 2});
    TFirmwareDeviceLink& link = FDevices.Link(kDevice);
    // The link is changed before StartJob, and its profile is built from the same user snmpd is
    // set up with, as authentication and encryption need matching keys on both sides.
    link.SNMPVersion = 3;
    link.Profile = std::make_shared<const TSNMPUserProfile>(ProfileOf(SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES)));
    auto task = std::make_shared<TThreadSafeTaskData>(MakeTask(15, 1));
    auto upgrader = MakeUpgrader();
    upgrader->StartJob(*FDevices.DeviceOf(kDevice), task);
    Tick(*FClock, {upgrader.get()});
    ASSERT_EQ(FDevices.JobState(kDevice), fjsUpgrading);
    EXPECT_EQ(SetValueOf(*FSnmpd, kFwOidStart), QStringLiteral("1"));

    // SNMPv3 ties keys and message times to the engine, so what the job learned from the old one
    // no longer fits. It has to discover the new engine within the ticks below, without giving up
    // the running upgrade.
    ASSERT_TRUE(FSnmpd->Restart(true)) << FSnmpd->Error().toStdString();
    Ticks(*upgrader, 8);
    EXPECT_FALSE(upgrader->HasJob());
    EXPECT_EQ(FDevices.JobState(kDevice), fjsUpgradeComplete);
    EXPECT_EQ(+task->CopyRecord().Completed, 1);
}

} // namespace
} // namespace kro::test
