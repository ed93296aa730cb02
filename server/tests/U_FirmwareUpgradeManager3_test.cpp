/*
 * Drives the firmware upgrade manager against snmpd instances on loopback and checks its queue,
 * its upgraders, the device states and the reported events. Work goes in as a task record followed
 * by a frame with that task's device ids; RunPass then hands queued devices to free upgraders and
 * drops finished tasks, while ticks move the running jobs on. Manager and tests share a clock that
 * is moved by hand, so upgrade windows need no waiting. The snmpd instances live for the whole
 * suite, the manager and its event list for one test. The last test leaves the fixture and links a
 * manager to the slots of a server object.
 */
#include "server/U_FirmwareUpgradeManager3.h"

#include "server/U_DeviceBlocks.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/tests/FirmwareTestSupport.h"
#include "server/tests/ServerTestSupport.h"

#include "common/CU_Zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace kro::test {
namespace {

// Slot n belongs to device 1001 + n, so valid ids run from 1001 to 1040 and 1041 is the first one
// outside.
constexpr int kSlots = 40;
constexpr int kSwitches = 3; // snmpd instances on 127.0.0.2 .. 127.0.0.4

// A manager of ten upgraders over 40 slots, its thread inactive (the test runs the passes), and three switches
// on loopback addresses of their own.
class ManagerTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from here at once and leaves the later entries null; the teardown
    // still works then, since deleting a null pointer does nothing.
    static void SetUpTestSuite() {
        for (int i = 0; i < kSwitches; ++i) {
            FSwitches[i] = new SnmpdFixture(QStringLiteral("127.0.0.%1").arg(i + 2));
            ASSERT_TRUE(FSwitches[i]->Start()) << FSwitches[i]->Error().toStdString();
        }
    }
    static void TearDownTestSuite() {
        for (SnmpdFixture*& s : FSwitches) {
            delete s;
            s = nullptr;
        }
    }

    // Also called by hand from the window test to rebuild the manager, so whatever must differ,
    // such as the clock, has to be in FClock before the call.
    void SetUp() override {
        for (int i = 0; i < kSwitches; ++i) {
            PlayFirmwareSwitch(*FSwitches[i], {1, 2});
        }
        // Device 1001 + n is played by switch n mod 3.
        for (int n = 0; n < kSlots; ++n) {
            FDevices.Place(DeviceIDOfSlot(n), *FSwitches[n % kSwitches]);
        }
        FManager = std::make_unique<TFirmwareUpgradeManager>(
            FDevices,
            [] {
                return std::optional<TFTPServerInfo>(
                    TFTPServerInfo{QStringLiteral("192.0.2.10"), 21, QStringLiteral("fw"), QStringLiteral("pw"), {}});
            },
            [this](std::int32_t DeviceID, TFirmwareUpgrader& U) {
                // The test body reads FEvents under this same lock, so an event reported from
                // another thread cannot grow the vector during the read.
                std::lock_guard lock(FEventLock);
                FEvents.push_back({DeviceID, U.GetJobState()});
            },
            10, FClock);
    }

    // Members are destroyed in reverse order of declaration, which would take FEvents and
    // FEventLock away before the manager whose callback uses them. Resetting the manager here ends
    // it first.
    void TearDown() override { FManager.reset(); }

    // Counts the upgraders that hold a job, whatever the job is doing: a paused job keeps its
    // upgrader and still counts.
    int Running() {
        int n = 0;
        for (TFirmwareUpgrader* u : UpgradersOf(*FManager)) {
            n += u->HasJob() ? 1 : 0;
        }
        return n;
    }

    void TickAll() { Tick(*FClock, UpgradersOf(*FManager)); }

    // Sends the record first and the device frame second, because the frame is refused when no
    // task has its id. Returns what SetTaskDevices gives: the bytes of ids taken, four per device,
    // so 48 for twelve devices, or -1 on refusal. Adjust changes the record before it is sent; the
    // device count is already filled in by then.
    std::int32_t AddTask(std::int32_t TaskID, const std::vector<std::int32_t>& Devices,
                         const std::function<void(TFirmwareTaskRec&)>& Adjust = {}) {
        TFirmwareTaskRec rec = MakeTask(TaskID, static_cast<std::int32_t>(Devices.size()));
        if (Adjust) {
            Adjust(rec);
        }
        EXPECT_EQ(FManager->AddTask(RecordBytes(rec)), 0);
        return FManager->SetTaskDevices(DevicesFrame(TaskID, Devices));
    }

    // Consecutive ids: Ids(1001, 3) gives 1001, 1002, 1003.
    static std::vector<std::int32_t> Ids(int First, int Count) {
        std::vector<std::int32_t> ids;
        for (int i = 0; i < Count; ++i) {
            ids.push_back(First + i);
        }
        return ids;
    }

    static SnmpdFixture* FSwitches[kSwitches];
    std::shared_ptr<FirmwareClock> FClock = std::make_shared<FirmwareClock>();
    // Declared before FManager, which is built on it, so the devices outlive the manager.
    FirmwareDevices FDevices{kSlots};
    std::unique_ptr<TFirmwareUpgradeManager> FManager;
    std::mutex FEventLock;
    std::vector<std::pair<std::int32_t, std::uint8_t>> FEvents;
};
// Static storage shared by the tests of the suite; the empty braces start each entry at null.
SnmpdFixture* ManagerTest::FSwitches[kSwitches] = {};

// Twelve devices meet ten upgraders: the first pass starts ten and leaves two queued, which start
// in later passes as upgraders come free.
TEST_F(ManagerTest, TwelveDevicesRunTenAtATimeUntilTheTaskCompletes) {
    const std::vector<std::int32_t> devices = Ids(1001, 12);
    ASSERT_EQ(AddTask(100, devices), 12 * 4);
    EXPECT_EQ(FManager->PendingDevices().size(), 12u);
    EXPECT_FALSE(FManager->Active());

    FManager->RunPass();
    EXPECT_EQ(Running(), 10);
    EXPECT_EQ(FManager->PendingDevices().size(), 2u);
    int peak = Running();
    // The limit of twelve turns keeps a job that never ends from hanging the test; the assertion
    // on Running() after the loop then reports it.
    for (int turn = 0; turn < 12 && (Running() > 0 || !FManager->PendingDevices().empty()); ++turn) {
        TickAll();
        // Once nothing runs and nothing is queued the pass is left out, since it would remove the
        // completed task and FindTask(100) below would return null.
        if (Running() + FManager->PendingDevices().size() > 0) {
            FManager->RunPass();
        }
        peak = std::max(peak, Running());
        EXPECT_LE(Running(), 10);
    }
    EXPECT_EQ(peak, 10);
    ASSERT_EQ(Running(), 0);
    const TFirmwareTaskRec done = FManager->FindTask(100)->CopyRecord();
    // The unary plus turns the field into a value, so the macro's reference binds to a temporary
    // and not to the record. It also promotes a one-byte field to int, which prints as a number.
    EXPECT_EQ(+done.Completed, 12);
    EXPECT_EQ(+done.Upgrading, 0);
    EXPECT_EQ(+done.Failed, 0);
    for (const std::int32_t id : devices) {
        EXPECT_EQ(FDevices.JobState(id), fjsUpgradeComplete) << id;
        EXPECT_EQ(FDevices.StepResult(id), fsrUpgradeSuccess) << id;
    }
    // The completed task leaves at the next pass and its devices' upgrade bytes go back to 0.
    FManager->RunPass();
    EXPECT_EQ(FManager->FindTask(100), nullptr);
    for (const std::int32_t id : devices) {
        EXPECT_EQ(FDevices.JobState(id), fjsWait) << id;
    }
    // Every device went 2 -> 3 -> 4, each change reported once.
    std::lock_guard lock(FEventLock);
    for (const std::int32_t id : devices) {
        std::vector<std::uint8_t> states;
        for (const auto& e : FEvents) {
            if (e.first == id) {
                states.push_back(e.second);
            }
        }
        EXPECT_EQ(states, (std::vector<std::uint8_t>{fjsStartUpgrade, fjsUpgrading, fjsUpgradeComplete})) << id;
    }
    // Devices 1001 to 1012 spread over three switches, four to each, so each switch must have
    // received the start command.
    for (int i = 0; i < kSwitches; ++i) {
        EXPECT_EQ(SetValueOf(*FSwitches[i], kFwOidStart), QStringLiteral("1"));
    }
}

// Devices that cannot start count as not started, so the task still completes.
TEST_F(ManagerTest, DevicesThatCannotStartAreCountedAndTheTaskFinishes) {
    FDevices.Update(1002, [](TDeviceStateRec& r) { r.AgentState = asNotAssigned; });
    FDevices.Update(1003, [](TDeviceStateRec& r) { r.AgentState = asDeleted; });
    FDevices.Update(1004, [](TDeviceStateRec& r) { r.AgentState = asInActive; });
    // 0, a slot outside the blocks, a device twice and a device queued by another task.
    ASSERT_EQ(AddTask(200, {1005}), 4);
    // Of the eight ids only the first 1001 can be queued. Ids 1002, 1003 and 1004 are in the wrong
    // state, 0 and 1041 have no slot, the second 1001 is a repeat and 1005 already waits for task
    // 200: seven not started.
    ASSERT_EQ(AddTask(201, {1001, 1002, 1003, 1004, 0, 1000 + kSlots + 1, 1001, 1005}), 8 * 4);
    const TFirmwareTaskRec rec = FManager->FindTask(201)->CopyRecord();
    EXPECT_EQ(+rec.NotStarted, 7);
    // One queued device is enough to keep the task on standby; with none left it would be idle, as
    // the next test shows.
    EXPECT_EQ(+rec.TaskState, fusStandBy);
    EXPECT_EQ(FManager->PendingDevices(), (std::vector<std::int32_t>{1005, 1001}));

    for (int turn = 0; turn < 6 && (FManager->FindTask(200) || FManager->FindTask(201)); ++turn) {
        FManager->RunPass();
        TickAll();
    }
    // A tick can finish a job, but the task itself leaves only in a pass, so one more pass follows
    // the last tick.
    FManager->RunPass();
    EXPECT_EQ(FManager->FindTask(200), nullptr);
    EXPECT_EQ(FManager->FindTask(201), nullptr);
}

TEST_F(ManagerTest, TaskWhoseDevicesAreAllBusyIsIdleAndLeavesAtOnce) {
    ASSERT_EQ(AddTask(300, {1001, 1002}), 8);
    FManager->RunPass();
    ASSERT_EQ(Running(), 2);
    // Both devices already have jobs from task 300, so task 301 gets nothing to queue. It turns
    // idle when the device frame arrives, before any pass, and the next pass removes it without
    // touching task 300.
    ASSERT_EQ(AddTask(301, {1001, 1002}), 8);
    EXPECT_EQ(+FManager->FindTask(301)->CopyRecord().TaskState, fusIdle);
    FManager->RunPass();
    EXPECT_EQ(FManager->FindTask(301), nullptr);
    EXPECT_NE(FManager->FindTask(300), nullptr);
}

// The upgrade window decides when a queued device starts; a reboot-only task starts in its reboot window.
TEST_F(ManagerTest, DevicesStartInsideTheirTaskWindow) {
    const struct {
        const char* Name;
        // Seconds after midnight; -1 for both ends means no window. The end itself still counts as
        // inside: 10800 starts, 10801 does not. A start later than the end wraps over midnight, so
        // 23:00-01:00 holds both 84600 (23:30) and 1800 (00:30).
        std::int32_t Now, Start, End;
        bool RebootOnly;
        bool Starts;
    } cases[] = {
        {"no window", 10 * 3600, -1, -1, false, true},
        {"before 02:00-03:00", 3600, 2 * 3600, 3 * 3600, false, false},
        {"inside 02:00-03:00", 2 * 3600 + 1800, 2 * 3600, 3 * 3600, false, true},
        {"at the end", 3 * 3600, 2 * 3600, 3 * 3600, false, true},
        {"after 02:00-03:00", 3 * 3600 + 1, 2 * 3600, 3 * 3600, false, false},
        {"23:00-01:00 at 00:30", 1800, 23 * 3600, 3600, false, true},
        {"23:00-01:00 at 23:30", 23 * 3600 + 1800, 23 * 3600, 3600, false, true},
        {"23:00-01:00 at noon", 12 * 3600, 23 * 3600, 3600, false, false},
        {"reboot only, inside", 2 * 3600 + 1800, 2 * 3600, 3 * 3600, true, true},
        {"reboot only, outside", 12 * 3600, 2 * 3600, 3 * 3600, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Assigning a new manager would build it before the old one is destroyed; the reset avoids
        // having two at once over the same devices.
        FManager.reset();
        FClock = std::make_shared<FirmwareClock>(c.Now);
        SetUp();
        ASSERT_EQ(AddTask(400, {1001},
                          [&c](TFirmwareTaskRec& t) {
                              t.RebootOnly = c.RebootOnly ? 1 : 0;
                              // The other window is closed, so only the one that counts can open.
                              const std::int32_t open[2] = {c.Start, c.End};
                              // From 5 to 6 seconds after midnight: no case sets its clock there,
                              // so a start through this window would show that the wrong one was
                              // consulted.
                              const std::int32_t closed[2] = {5, 6};
                              const std::int32_t* upgrade = c.RebootOnly ? closed : open;
                              const std::int32_t* reboot = c.RebootOnly ? open : closed;
                              t.UpgradeStart = upgrade[0];
                              t.UpgradeEnd = upgrade[1];
                              t.RebootStart = reboot[0];
                              t.RebootEnd = reboot[1];
                          }),
                  4);
        FManager->RunPass();
        // No tick has run since the pass, so a started job cannot have finished yet and is still
        // counted.
        EXPECT_EQ(Running(), c.Starts ? 1 : 0);
        EXPECT_EQ(FManager->PendingDevices().size(), c.Starts ? 0u : 1u);
    }
}

TEST_F(ManagerTest, MalformedDeviceFramesChangeNothing) {
    ASSERT_EQ(FManager->AddTask(RecordBytes(MakeTask(500, 3))), 0);
    // The record is accepted even though it names 41 devices for 40 slots; the refusal comes with
    // its device frame.
    TFirmwareTaskRec tooMany = MakeTask(501, kSlots + 1);
    ASSERT_EQ(FManager->AddTask(RecordBytes(tooMany)), 0);
    QByteArray wrongCode = DevicesFrame(500, Ids(1001, 3));
    // The code is stored low byte first from byte 4: 0x06 here and 0x05 in the next byte make
    // 0x0506, which is 1286.
    wrongCode[4] = 0x06; // 1286
    QByteArray beyond = DevicesFrame(500, Ids(1001, 3));
    // The length field at byte 24 claims the size of the whole frame, header included, so the
    // payload would run past the end by the length of everything before it.
    const quint32 bigPayload = qToLittleEndian<quint32>(static_cast<quint32>(beyond.size()));
    std::memcpy(beyond.data() + 24, &bigPayload, 4);
    QByteArray cut = *ZlibCompress(DeviceIds(Ids(1001, 3)));
    // A zlib stream ends in a four-byte checksum, so this cut leaves the ids themselves intact and
    // only the end of the stream missing.
    cut.chop(3);
    // The ragged array holds three ids and two stray bytes, 14 in all, which is no multiple of
    // four. The id with a high half has 500 in its lower 32 bits, so cutting it to 32 bits would
    // wrongly find task 500.
    const struct {
        const char* Name;
        QByteArray Frame;
    } cases[] = {
        {"short array", DevicesFrame(500, Ids(1001, 2))},
        {"ragged array", DevicesFrame(500, *ZlibCompress(DeviceIds(Ids(1001, 3)) + "xy"))},
        {"bad zlib", DevicesFrame(500, QByteArray("not a zlib stream at all"))},
        {"truncated zlib", DevicesFrame(500, cut)},
        {"oversize", DevicesFrame(500, Ids(1001, kSlots + 1))},
        {"more devices than slots", DevicesFrame(501, Ids(1001, kSlots + 1))},
        {"payload beyond the frame", beyond},
        {"wrong code", wrongCode},
        {"no such task", DevicesFrame(502, Ids(1001, 3))},
        {"task id in the high half", DevicesFrame((std::int64_t{1} << 32) | 500, Ids(1001, 3))},
        {"header only", QByteArray(20, '\0')},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FManager->SetTaskDevices(c.Frame), -1);
        EXPECT_TRUE(FManager->PendingDevices().empty());
        // Task 500 serves all the cases, so a refused frame must leave it without devices; a
        // partial effect would also spoil the cases after it.
        EXPECT_FALSE(FManager->FindTask(500)->HasDevices());
    }
    // More ids than the task names: the task's count is taken.
    EXPECT_EQ(FManager->SetTaskDevices(DevicesFrame(500, Ids(1001, 5))), 5 * 4);
    // The return value covers all five ids received, 20 bytes, while the task keeps just the first
    // three.
    EXPECT_EQ(FManager->FindTask(500)->GetDevices(), Ids(1001, 3));
}

TEST_F(ManagerTest, PauseHoldsRunningJobs) {
    ASSERT_EQ(AddTask(600, {1001, 1002}), 8);
    FManager->RunPass();
    TickAll(); // both upgrading
    ASSERT_EQ(FDevices.JobState(1001), fjsUpgrading);
    // The switch outlives single tests, so its log is compared with its length at this point and
    // not with zero. Switch 0 plays device 1001.
    const int setsBefore = FSwitches[0]->SetLog().size();
    EXPECT_TRUE(FManager->PauseTask(600));
    EXPECT_FALSE(FManager->PauseTask(699));
    TickAll();
    TickAll();
    EXPECT_EQ(FDevices.JobState(1001), fjsUpgrading);
    EXPECT_EQ(FDevices.StepResult(1001), fsrUpgrading);
    EXPECT_EQ(FSwitches[0]->SetLog().size(), setsBefore);
    const TFirmwareTaskRec rec = FManager->FindTask(600)->CopyRecord();
    EXPECT_EQ(+rec.Paused, 1);
    EXPECT_EQ(+rec.TaskState, fusPause);
    EXPECT_EQ(Running(), 2);
}

TEST_F(ManagerTest, DeleteStopsJobsResetsDevicesAndEmptiesTheQueue) {
    ASSERT_EQ(AddTask(700, Ids(1001, 12)), 48);
    ASSERT_EQ(AddTask(701, {1020}), 4);
    FManager->RunPass();
    TickAll();
    // The walk goes from the last queued device back: 1020, then 1012 down to 1004.
    ASSERT_EQ(Running(), 10);
    ASSERT_EQ(FManager->PendingDevices(), (std::vector<std::int32_t>{1001, 1002, 1003}));
    EXPECT_TRUE(FManager->DeleteTask(700));
    EXPECT_FALSE(FManager->DeleteTask(700));
    EXPECT_EQ(FManager->FindTask(700), nullptr);
    EXPECT_TRUE(FManager->PendingDevices().empty());
    // Task 700 held nine of the ten upgraders and all three queued devices; what remains is the
    // job of task 701 on device 1020.
    EXPECT_EQ(Running(), 1);
    EXPECT_NE(FManager->FindUpgraderOfDevice(1020), nullptr);
    for (const std::int32_t id : Ids(1001, 12)) {
        EXPECT_EQ(FDevices.JobState(id), fjsWait) << id;
        EXPECT_EQ(FDevices.StepResult(id), fsrWait) << id;
    }
    // A tick of a stopped job changes nothing any more.
    TickAll();
    EXPECT_EQ(FDevices.JobState(1001), fjsWait);
}

TEST_F(ManagerTest, RetryReplacesTheTaskWithAFreshCopy) {
    ASSERT_EQ(AddTask(800, {1001, 1002}), 8);
    FManager->RunPass();
    TickAll();
    ASSERT_EQ(+FManager->FindTask(800)->CopyRecord().Upgrading, 2);
    TFirmwareTaskRec sent = MakeTask(800, 2);
    // A different image name tells the new record from the old one when it is read back below.
    WriteCp949Field(sent.ImageFile, sizeof(sent.ImageFile), QStringLiteral("other.bin"));
    EXPECT_TRUE(FManager->RetryTask(RecordBytes(sent)));
    EXPECT_FALSE(FManager->RetryTask(RecordBytes(MakeTask(899, 1)))) << "no task to retry";
    EXPECT_EQ(FManager->FindTask(899), nullptr);
    EXPECT_FALSE(FManager->RetryTask(QByteArray(100, '\0')));
    const std::shared_ptr<TThreadSafeTaskData> task = FManager->FindTask(800);
    ASSERT_NE(task, nullptr);
    const TFirmwareTaskRec rec = task->CopyRecord();
    EXPECT_EQ(+rec.TaskState, fusStandBy);
    EXPECT_EQ(+rec.Paused, 0);
    EXPECT_EQ(+rec.Upgrading + rec.Rebooting + rec.Completed + rec.Failed + rec.NotStarted, 0);
    EXPECT_EQ(ReadCp949Field(rec.ImageFile, sizeof(rec.ImageFile)), QStringLiteral("other.bin"));
    EXPECT_FALSE(task->HasDevices());
    // The old jobs must be stopped and their devices back in the wait state, or the device frame
    // sent next would find both devices busy and queue neither.
    EXPECT_EQ(Running(), 0);
    EXPECT_EQ(FDevices.JobState(1001), fjsWait);
    EXPECT_EQ(FManager->SetTaskDevices(DevicesFrame(800, std::vector<std::int32_t>{1001, 1002})), 8);
    FManager->RunPass();
    EXPECT_EQ(Running(), 2);
}

TEST_F(ManagerTest, TaskStatesRoundTrip) {
    // Both outputs start with values that an empty task list must overwrite: the bytes are cleared
    // and the count becomes 0.
    QByteArray packed("stale");
    int count = -1;
    ASSERT_TRUE(FManager->GetTaskStates(packed, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(packed.isEmpty());

    ASSERT_EQ(AddTask(900, {1001, 1002, 1003}), 12);
    TFirmwareTaskRec second = MakeTask(901, 1);
    second.RebootOnly = 1;
    second.RebootStart = 100;
    second.RebootEnd = 200;
    ASSERT_EQ(FManager->AddTask(RecordBytes(second)), 0);
    EXPECT_EQ(FManager->AddTask(QByteArray(322, '\0')), -1) << "a record one byte short";
    FManager->PauseTask(901);
    FManager->RunPass();
    TickAll();

    ASSERT_TRUE(FManager->GetTaskStates(packed, count));
    ASSERT_EQ(count, 2);
    const std::optional<QByteArray> raw = ZlibDecompress(packed, 2 * kFirmwareTaskRecSize);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), static_cast<qsizetype>(2 * kFirmwareTaskRecSize));
    const TFirmwareTaskRec a = *TaskRecOf(QByteArrayView(*raw).first(kFirmwareTaskRecSize));
    const TFirmwareTaskRec b = *TaskRecOf(QByteArrayView(*raw).sliced(kFirmwareTaskRecSize));
    EXPECT_EQ(+a.TaskID, 900);
    EXPECT_EQ(+a.DeviceCount, 3);
    EXPECT_EQ(+a.Upgrading, 3);
    // A task with jobs running still reports standby; its progress shows in the counters.
    EXPECT_EQ(+a.TaskState, fusStandBy);
    EXPECT_EQ(+a.DeviceArray, 0u) << "no reference leaves the server";
    // The job changes of the last tick stamped the task, and the clock has not moved since. Task
    // 901 had no job, so its time stays the one it was sent with.
    EXPECT_EQ(+a.ChangeTime, FClock->LocalTime64());
    EXPECT_EQ(ReadCp949Field(a.TaskName, sizeof(a.TaskName)), QStringLiteral("task 900"));
    EXPECT_EQ(+b.TaskID, 901);
    EXPECT_EQ(+b.Paused, 1);
    EXPECT_EQ(+b.TaskState, fusPause);
    EXPECT_EQ(+b.RebootStart, 100);
    EXPECT_EQ(+b.RebootEnd, 200);
    EXPECT_EQ(+b.ChangeTime, 1234) << "as received until a job changes";
}

// The manager's own thread runs the passes once active, and stops with the server's finish flag.
TEST_F(ManagerTest, ThreadRunsPassesWhileActive) {
    std::atomic<bool> finishing{false};
    FManager.reset();
    FManager = std::make_unique<TFirmwareUpgradeManager>(
        FDevices, [] { return std::optional<TFTPServerInfo>(); }, nullptr, 2, FClock, [&] { return finishing.load(); });
    ASSERT_EQ(AddTask(1000, {1001}), 4);
    FClock->Advance(3);
    // The manager's thread runs in real time, so the test gives it a moment to start a job wrongly
    // before checking that it did not.
    QThread::msleep(100);
    EXPECT_EQ(Running(), 0) << "inactive";
    FManager->SetActive(true);
    FClock->Advance(3);
    // The thread may already have moved the job on when this looks, and no server details are
    // supplied, so a job that has stopped again also proves that a pass ran.
    EXPECT_TRUE(WaitFor([&] { return Running() == 1 || FDevices.JobState(1001) == fjsUpgradeStop; }));
    finishing = true;
    ASSERT_EQ(AddTask(1001, {1002}), 4);
    FClock->Advance(3);
    QThread::msleep(100);
    // One job at most is running and there are two upgraders, so device 1002 stays queued because
    // passes have ended, not for want of an upgrader.
    EXPECT_EQ(FManager->PendingDevices(), (std::vector<std::int32_t>{1002}));
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// The manager over the server's own slots: the job writes land in the slot's state block, SNMP settings come
// from the device object, and a slot without a switch is not usable.
TEST(ServerFirmwareDevices, LinksTheServersSlots) {
    TKRO_ServerParts parts;
    parts.BlockSuffix = UniqueBlockName("");
    TKRO_Server server(4, 0, 300000, false, {}, std::move(parts));
    TServerFirmwareDevices devices(server);
    EXPECT_EQ(devices.MaxDeviceCount(), 4);
    // Four slots give ids 1001 to 1004; 1000 and 1005 are the nearest ids on either side.
    EXPECT_FALSE(devices.DeviceOf(1000));
    EXPECT_FALSE(devices.DeviceOf(1005));

    TKRO_Device* device = server.ID_Of(1002);
    ASSERT_NE(device, nullptr);
    device->SetCommunityR(QStringLiteral("readme"));
    device->SetCommunityW(QStringLiteral("writeme"));
    const std::optional<TFirmwareDeviceLink> link = devices.DeviceOf(1002);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->DeviceID, 1002);
    EXPECT_EQ(link->SNMPVersion, 2);
    EXPECT_EQ(link->CommunityR, QStringLiteral("readme"));
    EXPECT_EQ(link->CommunityW, QStringLiteral("writeme"));
    // Written through the link and read back through the server's blocks, which shows that both
    // reach the same state record and not a copy.
    link->State->UpdateState([](TDeviceStateRec& r) { r.FWJobState = fjsRebooting; });
    EXPECT_EQ(+server.Blocks().StateByID(1002)->FWJobState, fjsRebooting);

    TSNMPUserProfile profile{};
    profile.ProfileIDX = 3;
    device->SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
    // The link is asked for again: the first one was taken before the profile was set and gave
    // version 2.
    EXPECT_EQ(devices.DeviceOf(1002)->SNMPVersion, 3);

    // Fresh slots are "Not Assigned": the manager does not take them.
    TFirmwareUpgradeManager manager(devices, nullptr, nullptr, 1);
    // DeviceOf already returns a link for this slot; it is the manager that turns it down because
    // of its state.
    EXPECT_FALSE(manager.DeviceRecordOf(1002));
    device->SetDeviceKind(1);
    device->SetMacAddr(QStringLiteral("00-11-22-33-44-55"));
    device->SetDevState(asRunning);
    // Confirms that the running state took hold, so that a refusal on the next line could only
    // come from the manager.
    ASSERT_EQ(+device->CopyState().AgentState, asRunning);
    EXPECT_TRUE(manager.DeviceRecordOf(1002));
}

} // namespace
} // namespace kro::test
