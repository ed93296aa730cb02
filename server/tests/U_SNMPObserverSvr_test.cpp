/*
 * Drives TNetDeviceObserver through its polls and checks what it leaves in the device record and
 * which server events it raises. In most tests the fixture's agent answers with scripted values,
 * Make builds a device and an observer on it, and each Step or At calls Tick with a time of the
 * test's choosing, so state changes follow counted polls rather than real waiting. The observer's
 * own timer thread reads StepClock, which stands still until a test moves it; a few tests do that
 * instead of calling Tick. EventHost collects the events under one lock, because handlers may run
 * on another thread than the checks.
 */
#include "server/U_SNMPObserverSvr.h"

#include "common/LumaICMP.h"
#include "common/U_KROCommProtocols.h"
#include "common/tests/ChassisTestSupport.h"
#include "server/U_KROServer.h"
#include "server/tests/FakeDeviceHost.h"
#include "server/tests/RuleTestSupport.h"
#include "server/tests/ServerTestSupport.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/ThreadWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::PassValue;

// 2026-12-13 10:00:00 local as whole seconds since 1899-12-30: day 46369.
constexpr std::int64_t kDay = 46369;
constexpr std::int64_t kHour = 10;
// Comes to 4006317600, which needs more than 32 bits; kDay is 64 bits wide, so the product is
// computed that way. The time is a whole hour, so kT0 + m * 60 falls exactly on minute m.
constexpr std::int64_t kT0 = kDay * 86400 + kHour * 3600;
// SNMP time-outs in seconds: of a request that the test expects an answer to, and of one it expects none to.
constexpr int kAnswerTimeout = 10;
// Kept short because an unanswered request blocks its step for as long as this: the paused agent
// below costs four such steps.
constexpr int kNoAnswerTimeout = 1;

// Octet counters of the standard interface tables, in and out, first the 32-bit columns and then
// the 64-bit ones. The trailing dot waits for the port's interface index: kIn + "1" is what port 1
// received.
const QString kIn = QStringLiteral("1.3.6.1.2.1.2.2.1.10.");
const QString kOut = QStringLiteral("1.3.6.1.2.1.2.2.1.16.");
const QString kHCIn = QStringLiteral("1.3.6.1.2.1.31.1.1.1.6.");
const QString kHCOut = QStringLiteral("1.3.6.1.2.1.31.1.1.1.10.");
const QString kUpTime = QStringLiteral("1.3.6.1.2.1.1.3.0");
// Lies outside the standard tables, so the agent answers it with what a test passes to SetValues.
const QString kCpuOid = QStringLiteral("1.3.6.1.4.1.59046.9.1.0");

// A timer clock that stands still (tests call Tick themselves) unless moved.
class StepClock : public TTimerClock {
public:
    // Both readings come from one counter, so a step moves steady and local time together and they
    // cannot drift apart.
    std::int64_t SteadySeconds() override { return FSeconds.load(); }
    std::int64_t LocalTime64() override { return kT0 + FSeconds.load(); }
    void Step() { ++FSeconds; }

private:
    // Atomic because the observers' timer threads read it while the test thread steps it.
    std::atomic<std::int64_t> FSeconds{0};
};

// A device host whose server handlers the observers copy.
class EventHost : public test::FakeDeviceHost {
public:
    // The handlers keep a pointer to this host, which therefore has to outlive each observer that
    // holds them. Rules is copied as it stands at this call, so a test that wants rule events
    // fills it in before Make.
    TDeviceObserverEvents ObserverEvents() override {
        TDeviceObserverEvents e;
        e.OnAgentStateChanged = [this](TDeviceDataRec*) {
            std::lock_guard lock(SaveLock);
            ++StateEvents;
            // The state is read while the event is being handled, so two changes within one step
            // leave two entries. Without a device the entry is -1.
            States.push_back(Device != nullptr ? Device->GetSNMPState() : -1);
        };
        e.OnTrafficSave = [this](TDeviceDataRec*, int Card, TTrafficSlice* Slice) {
            std::lock_guard lock(SaveLock);
            Cards.push_back(Card);
            // A copy, so the saved hour stays as it was at the save even when the observer goes on
            // to fill its slice with the next one.
            Saved.push_back(std::make_unique<TTrafficSlice>(*Slice));
        };
        e.OnChassisStateChanged = [this](TDeviceDataRec*, std::uint8_t Value, int Slot, std::uint8_t Kind, int Code) {
            std::lock_guard lock(SaveLock);
            ChassisChanges.push_back({Value, Slot, Kind, Code});
        };
        e.Rules = Rules;
        return e;
    }
    // Hands over the changes and leaves the list empty, so each check sees those since the
    // previous call.
    std::vector<std::array<int, 4>> TakeChassisChanges() {
        std::lock_guard lock(SaveLock);
        return std::exchange(ChassisChanges, {});
    }
    std::vector<int> TakeStates() {
        std::lock_guard lock(SaveLock);
        return std::exchange(States, {});
    }
    // Not owned; Make points it at the fixture's device.
    TKRO_Device* Device = nullptr;
    TMDSRuleEvents Rules;
    std::atomic<int> StateEvents{0};
    std::mutex SaveLock;
    std::vector<int> States;
    std::vector<int> Cards;
    std::vector<std::unique_ptr<TTrafficSlice>> Saved;
    std::vector<std::array<int, 4>> ChassisChanges; // value, slot, unit kind, change code
};

using test::SlotMemory;

// One agent, one device and one observer per test. Make has to come before Step or State, which
// use the device and observer it creates.
class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FSnmpd.Start()) << FSnmpd.Error().toStdString(); }

    // An observer of a generic SNMP device (or of the maker's switch) polling the fixture. A test that expects its
    // requests to go unanswered gives a short time-out; an answer is waited for as long as a loaded machine needs.
    void Make(bool MakerSwitch, std::uint16_t Options, int AgentTimeout = kAnswerTimeout) {
        if (AgentTimeout < kAnswerTimeout) {
            // The handler of the test's values starts at the first request for one of them, which a loaded
            // machine can make longer than a short time-out.
            EXPECT_TRUE(FSnmpd.StartHandlers({kCpuOid})) << FSnmpd.Error().toStdString();
        }
        FDevice =
            std::make_unique<TKRO_Device>(&FHost, 1001, QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("sw"),
                                          QString::fromLatin1(kDefaultModelName), nullptr, nullptr, FSlot.Records());
        // Kind 1 is the maker's switch and 0 a generic device; the tests below expect the first to
        // become Normal after one answer and the second after two.
        FDevice->SetDeviceKind(MakerSwitch ? 1 : 0);
        FHost.Device = FDevice.get();
        FDevice->SetCommunityR(QString::fromLatin1(test::SnmpdFixture::ReadCommunity));
        TNetObserverParts parts;
        parts.Clock = FClock;
        parts.AgentPort = FSnmpd.Port();
        parts.AgentTimeout = AgentTimeout;
        // Replaces the real ping. The flags are read at each call, so a test can change the
        // outcome between steps, and they are atomic because a timer thread may be the caller.
        parts.Ping = [this](const QString&) {
            if (FPingThrows.load()) {
                throw TICMPException("Unable to get ping handle");
            }
            return FPingAnswers.load();
        };
        FObserver = std::make_unique<TNetDeviceObserver>(*FDevice, FSnmpd.Host(), &FSlot.Data, &FSlot.Ports, parts);
        FObserver->SetPingInterval(10);
        FObserver->SetNormalInterval(30);
        FObserver->SetOptions(Options);
        FObserver->SetCPUOid(kCpuOid);
        FObserver->SetPortList({QStringLiteral("1"), QStringLiteral("2")});
        // The communities, port and options are set before this call. A test that changes a
        // community afterwards has to call it again, as the rule writer's test does for the write
        // community.
        FObserver->ApplySNMPSettings();
        FObserver->BindServerEvents(true);
        // The handlers are bound before the first state is set, so tests that count state events
        // take their starting figure after Make.
        FObserver->SetDeviceState(kSNMPStateInit);
        FObserver->SetActive(true);
    }

    // One work step: the next due time is passed by a whole poll interval.
    void Step() {
        // 60 seconds exceed both the ping interval of 10 and the normal interval of 30, so a poll
        // is due at each call whichever is in force. FNow is a plain number: one thread at a time
        // may call Step.
        FNow += 60;
        FObserver->Tick(FNow);
    }
    std::uint8_t State() const { return FDevice->GetSNMPState(); }

    // The order of these members matters, since they are destroyed from the last to the first: the
    // observer goes before the device, slot memory and host it works on.
    test::TempHome FHome;
    test::SnmpdFixture FSnmpd;
    std::shared_ptr<StepClock> FClock = std::make_shared<StepClock>();
    EventHost FHost;
    SlotMemory FSlot;
    std::unique_ptr<TKRO_Device> FDevice;
    std::unique_ptr<TNetDeviceObserver> FObserver;
    std::atomic<bool> FPingAnswers{true};
    std::atomic<bool> FPingThrows{false};
    std::int64_t FNow = kT0;
};

// A speed has a code when it matches one of the known rates exactly: 2.5 Gbit/s lies between codes
// 3 and 4 and still gives -1. Zero is a known value with code 0, not an unknown speed.
TEST(SpeedCode, IfSpeedValues) {
    const struct {
        std::uint64_t Bits;
        int Code;
    } cases[] = {{0, 0},
                 {10'000'000, 1},
                 {100'000'000, 2},
                 {1'000'000'000, 3},
                 {10'000'000'000ULL, 4},
                 {25'000'000'000ULL, 5},
                 {2'500'000'000ULL, -1},
                 {1'000, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedCodeOf(c.Bits), c.Code) << c.Bits;
    }
}

TEST_F(ObserverTest, PortStatesAndSpeedCodesComeFromBothInterfaceTables) {
    // Port 3's speed is none of the codes: its byte keeps what it held.
    FSnmpd.SetValues({
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.1"), QStringLiteral("gauge"), QStringLiteral("100000000")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.2"), QStringLiteral("gauge"), QStringLiteral("4294967295")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.3"), QStringLiteral("gauge"), QStringLiteral("1234")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.4"), QStringLiteral("gauge"), QStringLiteral("4294967295")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.1"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.2"), QStringLiteral("integer"), QStringLiteral("2")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.3"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.4"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.31.1.1.1.15.2"), QStringLiteral("gauge"), QStringLiteral("10000")},
        {QStringLiteral("1.3.6.1.2.1.31.1.1.1.15.4"), QStringLiteral("gauge"), QStringLiteral("40000")},
    });
    // The 32-bit speed gauge ends at 4294967295 bit/s, so ports 2 and 4 stand at that limit and
    // their speed has to come from the other table, which counts in Mbit/s: 10000 there is 10
    // Gbit/s, code 4.
    Make(false, kPollPorts);
    // Seeds port 3 with 9, a value none of the codes has, so a byte that was left alone can be
    // told from one that was written as 0 or -1.
    FDevice->UpdatePortState([](TPortStateTable& T) { T.Ports[2].Bytes[1] = 9; });
    // Replaces the two ports that Make sets; the list has to be in place before the step that
    // reads them.
    FObserver->SetPortList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    Step();
    const TPortStateTable t = FDevice->GetPortState();
    // Byte 0 is the link: an operational status of 1 (up) is stored as 1 and 2 (down) as 0.
    const int link[] = {1, 0, 1, 1};
    const int speed[] = {2, 4, 9, 5};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(t.Ports[p].Bytes[0], link[p]) << "port " << p + 1;
        EXPECT_EQ(t.Ports[p].Bytes[1], speed[p]) << "port " << p + 1;
    }
}

TEST_F(ObserverTest, NormalStoppedDeadAndRecover) {
    FSnmpd.SetValues({{kCpuOid, QStringLiteral("integer"), QStringLiteral("42")}});
    // The short time-out is for the paused agent further down; the steps before it expect answers
    // within the same second.
    Make(false, kPollCPU, kNoAnswerTimeout);

    // A generic device needs two answers in a row before it is Normal.
    Step();
    EXPECT_EQ(State(), kSNMPStateInit);
    Step();
    EXPECT_EQ(State(), kSNMPStateNormal);
    FObserver->SetOptions(kPollUpTime | kPollCPU);
    Step();
    EXPECT_EQ(FObserver->GetCurrentInterval(), 30);
    // The unary plus makes a plain value of the record's field: gtest takes its arguments by
    // reference, which a packed field does not allow, and a one-byte number then prints as a
    // number.
    EXPECT_EQ(+FDevice->GetDeviceState().CPUUsage, 42);
    EXPECT_GT(+FDevice->GetDeviceState().SysUpTime, 0u);

    // Stopped: the third failure in a row gives "SNMP No Response" once, the ones after it no more events.
    FObserver->SetOptions(kPollCPU); // one request a step while nothing answers
    FSnmpd.Pause();
    // Taken after the changes to Normal, so the difference below counts just what the four failing
    // steps raise.
    const int before = FHost.StateEvents.load();
    for (int i = 0; i < 4; ++i) {
        Step();
    }
    // Resumed before the checks, so the agent is reachable again in the ping part and a failing
    // ping alone has to lead to Dead.
    FSnmpd.Resume();
    EXPECT_EQ(State(), kSNMPStateNoResponse);
    EXPECT_EQ(FHost.StateEvents.load(), before + 1);

    // Dead: the third unanswered ping, spread over steps; the interval becomes the ping interval.
    FPingAnswers = false;
    Step();
    Step();
    EXPECT_EQ(State(), kSNMPStateNoResponse);
    Step();
    EXPECT_EQ(State(), kSNMPStateDead);
    EXPECT_EQ(FObserver->GetCurrentInterval(), 10);

    // Recover at the first answer (and the normal interval), Normal again after two SNMP answers.
    FHost.TakeStates();
    // With two values to read, one step brings two SNMP answers. That is why the single step below
    // passes through Recover and reaches Normal.
    FObserver->SetOptions(kPollUpTime | kPollCPU);
    FPingAnswers = true;
    Step();
    EXPECT_EQ(FHost.TakeStates(), (std::vector<int>{kSNMPStateRecover, kSNMPStateNormal}));
    EXPECT_EQ(FObserver->GetCurrentInterval(), 30);
}

TEST_F(ObserverTest, BlockedWhenTheAgentConnectionRuns) {
    Make(true, kPollUpTime);
    // With the agent connection running, the device is evidently alive, so three unanswered pings
    // from No Response end in Blocked where the test above ends in Dead.
    FDevice->UpdateState([](TDeviceStateRec& S) { S.AgentState = asRunning; });
    FObserver->SetDeviceState(kSNMPStateNoResponse);
    FPingAnswers = false;
    for (int i = 0; i < 3; ++i) {
        Step();
    }
    EXPECT_EQ(State(), kSNMPStateBlocked);
}

TEST_F(ObserverTest, APingerThatFailsIsNoAnswer) {
    Make(false, 0);
    // The exception must not leave Tick, and it counts as an unanswered ping. Only the pinger
    // changes between the two steps, so it alone accounts for Dead and then Normal. Starting from
    // Init, one failure is enough; the three in a row apply after No Response.
    FPingThrows = true;
    Step();
    EXPECT_EQ(State(), kSNMPStateDead);
    FPingThrows = false;
    Step();
    EXPECT_EQ(State(), kSNMPStateNormal);
}

TEST_F(ObserverTest, MakersSwitchIsNormalAtTheFirstAnswerAndReadsItsFirmwareVersion) {
    FSnmpd.SetValues(
        {{QStringLiteral("1.3.6.1.4.1.59046.1.1.16.1.0"), QStringLiteral("string"), QStringLiteral("KQ106 v.3.17")}});
    Make(true, kPollUpTime);
    FDevice->UpdateState([](TDeviceStateRec& S) { S.AgentState = asRunning; });
    Step();
    EXPECT_EQ(State(), kSNMPStateNormal);
    Step(); // the version is read in the step after the change
    const TDeviceStateRec s = FDevice->GetDeviceState();
    std::int32_t version[2];
    // Copied out as two 32-bit numbers, major and then minor: "KQ106 v.3.17" gives 3 and 17.
    // memcpy avoids reading the byte field through a pointer of another type.
    std::memcpy(version, s.Reserved184, sizeof(version));
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1], 17);
}

TEST_F(ObserverTest, EventsFollowTheServerBinding) {
    Make(false, 0);
    const int before = FHost.StateEvents.load();
    FObserver->SetDeviceState(kSNMPStateNormal);
    EXPECT_EQ(FHost.StateEvents.load(), before + 1);
    // Unbinding silences the event but not the change itself: the observer still accepts the new
    // state, and the count stays where it was.
    FObserver->BindServerEvents(false);
    FObserver->SetDeviceState(kSNMPStateDead);
    EXPECT_EQ(FHost.StateEvents.load(), before + 1);
}

TEST_F(ObserverTest, TimerThreadPollsWithTheInjectedClock) {
    Make(false, 0);
    FObserver->SetDeviceState(kSNMPStateDead);
    // The name has 15 characters, the longest that Linux keeps for a thread.
    const auto named = [] { return test::ThreadsNamed("KROCustomObserv") > 0; };
    // One deadline covers both waits, for the thread to appear and for the state to change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!named() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(named());
    while (State() != kSNMPStateNormal && std::chrono::steady_clock::now() < deadline) {
        // No Tick here: the thread has to notice the moved clock by itself. Each pass advances it
        // one second for 50 milliseconds of real time, so the ping interval of a dead device
        // passes in about half a second.
        FClock->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(State(), kSNMPStateNormal);
}

TEST_F(ObserverTest, RuleWriterSharesTheAgentWhilePolling) {
    FSnmpd.SetValues({{kCpuOid, QStringLiteral("integer"), QStringLiteral("7")}});
    Make(false, kPollUpTime | kPollCPU);
    std::atomic<int> answered{0};
    std::thread writer([&] {
        for (int i = 0; i < 30; ++i) {
            // The agent is used inside the callback only, which is how the writer and the polls
            // take turns on one session. An answer that went to the wrong side would leave the
            // count below 30.
            FObserver->WithAgent([&](TSimpleSNMPAgent& Agent) {
                QString value;
                if (Agent.QueryValue(kCpuOid, value, false) && value == QStringLiteral("7")) {
                    ++answered;
                }
            });
        }
    });
    for (int i = 0; i < 30; ++i) {
        Step();
    }
    writer.join();
    EXPECT_EQ(answered.load(), 30);
    EXPECT_EQ(State(), kSNMPStateNormal);
}

// The slot's rule writer reaches the switch through the observer's agent while the observer polls, reports the
// rule's index through the server's handler, and does nothing once its observer is gone.
TEST_F(ObserverTest, TheSlotsRuleWriterWorksThroughTheObserversAgent) {
    FSnmpd.SetValues({{kCpuOid, QStringLiteral("integer"), QStringLiteral("7")}},
                     test::SnmpdFixture::RuleTable({}, false));
    std::mutex lock;
    std::vector<std::int64_t> indexes;
    // Set before Make, because the observer receives a copy of the rule handlers when it is bound.
    FHost.Rules.OnSavePermitIndex = [&](std::int32_t, std::int32_t, std::int32_t Device, std::int32_t,
                                        std::int64_t Index) {
        std::lock_guard guard(lock);
        EXPECT_EQ(Device, 1001);
        indexes.push_back(Index);
    };
    Make(false, kPollUpTime | kPollCPU);
    // Make sets the read community alone; writing a rule needs this one too, and the call after it
    // passes it to the agent.
    FDevice->SetCommunityW(QString::fromLatin1(test::SnmpdFixture::WriteCommunity));
    FObserver->ApplySNMPSettings();
    FDevice->UpdateState([](TDeviceStateRec& S) {
        const TVersionRec version = StrToVersion(QStringLiteral("1.6.8"));
        std::memcpy(S.SWVersion, &version, sizeof(version));
    });
    // The shared pointer keeps the writer alive beyond its observer, which the last part of the
    // test depends on.
    const std::shared_ptr<TMDSRuleSetter> setter = FObserver->RuleSetter();
    ASSERT_NE(setter, nullptr);
    // Without a settling time the writer does not pause between its changes, so the test takes no
    // longer than the requests do.
    setter->SetSettleTime(std::chrono::milliseconds(0));

    // From here until the join this thread alone calls Step, so FNow needs no lock while the main
    // thread writes the rule.
    std::thread poller([&] {
        for (int i = 0; i < 10; ++i) {
            Step();
        }
    });
    setter->ApplyRule(test::SampleRule(17, 301, QStringLiteral("Lab_A")));
    poller.join();

    const auto rows = FSnmpd.RuleRows();
    ASSERT_EQ(rows.size(), 1u);
    {
        std::lock_guard guard(lock);
        // One report, carrying the index of the row the agent really holds; a second report or
        // another index would fail.
        EXPECT_EQ(indexes, (std::vector<std::int64_t>{rows[0].Index}));
    }
    EXPECT_EQ(State(), kSNMPStateNormal);

    // Frees the observer while the writer is still held. Rule 302 must then find no agent to go
    // through, so the table keeps its single row.
    FObserver.reset();
    setter->ApplyRule(test::SampleRule(17, 302, QStringLiteral("Lab_A")));
    EXPECT_EQ(FSnmpd.RuleRows().size(), 1u) << "a writer whose observer is gone reaches no device";
}

// ---- traffic ------------------------------------------------------------------------------------------------

// Counters of ports 1 and 2 for one minute: 32-bit columns, optional 64-bit columns, the up time.
struct Minute {
    // 64 bits wide, so that one struct holds the full unsigned 32-bit range as well as the larger
    // figures of the 64-bit columns.
    std::int64_t In1;
    std::int64_t Out1;
    std::int64_t In2;
    std::int64_t Out2;
    // In hundredths of a second: one minute is 6000.
    std::int64_t UpTime;
};

class TrafficTest : public ObserverTest {
protected:
    void Script(const Minute& M, bool HighCapacity) {
        const QString counter = HighCapacity ? QStringLiteral("counter64") : QStringLiteral("counter");
        const QString in = HighCapacity ? kHCIn : kIn;
        const QString out = HighCapacity ? kHCOut : kOut;
        std::vector<PassValue> v = {
            {in + "1", counter, QString::number(M.In1)},
            {out + "1", counter, QString::number(M.Out1)},
            {in + "2", counter, QString::number(M.In2)},
            {out + "2", counter, QString::number(M.Out2)},
            {kUpTime, QStringLiteral("timeticks"), QString::number(M.UpTime)},
        };
        if (HighCapacity) {
            // The 32-bit columns say something else: they must not be read.
            for (const QString& c : {kIn, kOut}) {
                // Constant, so an observer that read these columns would compute a traffic of 0
                // and fail the 64-bit test.
                v.push_back({c + "1", QStringLiteral("counter"), QStringLiteral("5")});
                v.push_back({c + "2", QStringLiteral("counter"), QStringLiteral("5")});
            }
        }
        FSnmpd.SetValues(v);
    }
    void StartTraffic() {
        // SetUp has already started the agent with its real up time. It is stopped and started
        // again so that the up time comes from the script, which lets a test act out a restart.
        FSnmpd.Stop();
        FSnmpd.SetUpTimeFromValues(true);
        ASSERT_TRUE(FSnmpd.Start()) << FSnmpd.Error().toStdString();
        Make(false, kPollUpTime | kPollTraffic);
        // Puts the device in Normal at once, so the first scripted minute is not spent on earning
        // that state.
        FObserver->SetDeviceState(kSNMPStateNormal);
    }
    // The step at minute m of the hour (hour offset Hours).
    void At(int M, int Hours = 0) { FObserver->Tick(kT0 + Hours * 3600 + M * 60); }
    // P counts from 0, so port 1 is P 0. Entry48 cannot be called on a const slice; the cast is
    // for that, and nothing is written through it. Counter 0 holds the octets in and counter 2
    // those out.
    static std::int64_t In(const TTrafficSlice& S, int M, int P) {
        return const_cast<TTrafficSlice&>(S).Entry48(M, P)->Counters[0];
    }
    static std::int64_t Out(const TTrafficSlice& S, int M, int P) {
        return const_cast<TTrafficSlice&>(S).Entry48(M, P)->Counters[2];
    }
};

TEST_F(TrafficTest, AnHourOf32BitCountersWithAWrapAndARestart) {
    StartTraffic();
    std::int64_t in1 = 4294960000LL;
    std::int64_t up = 100000;
    for (int m = 0; m < 60; ++m) {
        if (m == 40) {
            // The device restarted: its counters and its up time began again.
            in1 = 10;
            // Far below the 334000 of minute 39: an up time that runs backwards is what tells a
            // restart from a counter that wrapped.
            up = 500;
        }
        // The remainder imitates a 32-bit counter. Minute 7 shows 4294967000 and minute 8 shows
        // 704; the observer has to add 4294967296 to the negative difference to get 1000.
        Script({in1 % 4294967296LL, m * 2000LL, m * 300LL, 0, up}, false);
        At(m);
        in1 += 1000;
        up += 6000;
    }
    // The hour is saved at minute 59, and once.
    ASSERT_EQ(FHost.Saved.size(), 1u);
    EXPECT_EQ(FHost.Cards[0], 0);
    const TTrafficSlice& s = *FHost.Saved[0];
    EXPECT_EQ(In(s, 0, 0), 0); // nothing to difference against
    for (int m = 1; m < 60; ++m) {
        const std::int64_t want = m == 40 ? 0 : 1000; // the wrap at minute 8 counts, the restart does not
        EXPECT_EQ(In(s, m, 0), want) << "minute " << m;
        // This counter grew by 2000 at minute 40 as in the others, yet 0 is expected: after a
        // restart the minute is dropped for all counters, not just for one that fell.
        EXPECT_EQ(Out(s, m, 0), m == 40 ? 0 : 2000) << "minute " << m;
        EXPECT_EQ(In(s, m, 1), m == 40 ? 0 : 300) << "minute " << m;
    }
    const TTrafficControl* h = s.Control48();
    EXPECT_EQ(+h->Hour, kHour);
    EXPECT_EQ(+h->Minute, 59);
    EXPECT_EQ(+h->Day, kDay);
    // Minutes since the same day zero as kDay: 46369 * 1440 + 10 * 60 + 59 = 66772019.
    EXPECT_EQ(+h->TotalMinutes, kDay * 1440 + kHour * 60 + 59);
    // The next minute goes into a fresh slice.
    Script({in1, 0, 0, 0, up}, false);
    At(0, 1);
    TTrafficSlice now;
    FDevice->GetTrafficBuf(now);
    EXPECT_EQ(+now.Control48()->Hour, kHour + 1);
    // Minute 59 of the saved hour held 1000, so 0 here shows that the new hour does not start on
    // the old figures.
    EXPECT_EQ(In(now, 59, 0), 0);
}

TEST_F(TrafficTest, SixtyFourBitCountersAreUsedWhereTheDeviceHasThem) {
    StartTraffic();
    // Both the base and the growth of 7000000000 a minute exceed 32 bits, so a value cut down to
    // 32 bits anywhere on the way would give another difference.
    const std::int64_t base = 5'000'000'000'000LL;
    for (int m = 0; m < 3; ++m) {
        Script({base + m * 7'000'000'000LL, base, 0, 0, 1000 + m * 6000}, true);
        At(m);
    }
    TTrafficSlice s;
    FDevice->GetTrafficBuf(s);
    EXPECT_EQ(In(s, 1, 0), 7'000'000'000LL);
    EXPECT_EQ(In(s, 2, 0), 7'000'000'000LL);
    EXPECT_EQ(Out(s, 2, 0), 0);
}

TEST_F(TrafficTest, SkippedMinutesAreNotDifferencedAndAMissedMinute59IsSavedOnce) {
    StartTraffic();
    std::int64_t in = 1000;
    // The up time follows the minute of the step, so a gap in the steps does not look like a
    // restart. The counter grows by 100 after each step, and the separate additions below stand
    // for the minutes left out.
    const auto step = [&](int M, int Hours = 0) {
        Script({in, 0, 0, 0, 10000 + (Hours * 60 + M) * 6000}, false);
        At(M, Hours);
        in += 100;
    };
    step(10);
    in += 100; // minute 11 is missed
    step(12);
    step(57);
    step(58);
    in += 100; // minute 59 is missed
    step(0, 1);
    step(1, 1);
    // Minute 0 of the next hour finds the old hour without its last minute, completes it and saves
    // it. Minute 1 must not save it again.
    ASSERT_EQ(FHost.Saved.size(), 1u);
    const TTrafficSlice& s = *FHost.Saved[0];
    EXPECT_EQ(In(s, 11, 0), 0);
    EXPECT_EQ(In(s, 12, 0), 0); // an older reading is no base
    // The readings of minutes 57 and 58 are 1300 and 1400. The next one, 1600 at minute 0, fills
    // the missing minute 59 with 1600 - 1400 = 200.
    EXPECT_EQ(In(s, 58, 0), 100);
    EXPECT_EQ(In(s, 59, 0), 200); // the stand-in takes both minutes
    EXPECT_EQ(+s.Control48()->Minute, 59);
    EXPECT_EQ(+s.Control48()->Hour, kHour);
    TTrafficSlice now;
    FDevice->GetTrafficBuf(now);
    EXPECT_EQ(+now.Control48()->Hour, kHour + 1);
    EXPECT_EQ(+now.Control48()->Minute, 1);
    // The reading of minute 0 also serves as the base in the new slice: 1700 - 1600 = 100.
    EXPECT_EQ(In(now, 1, 0), 100);
}

TEST(ObserverServerEvents, SetEventsCopiesTheServersHandlersIntoItsObservers) {
    test::TempHome home;
    std::atomic<int> changes{0};
    TKRO_ServerEvents events;
    events.OnAgentStateChanged = [&changes](TDeviceDataRec*) { ++changes; };
    TKRO_ServerParts parts;
    auto clock = std::make_shared<StepClock>();
    parts.TimerClock = clock;
    parts.Time64 = [] { return kT0; };
    // A name of its own keeps this server's block apart from that of another test running at the
    // same time.
    parts.BlockSuffix = test::UniqueBlockName("");
    // The factory holds its own share of the clock, since the parts are moved into the server and
    // the observers it makes need the clock later.
    parts.MakeObserver = [clock](TKRO_Device& Device, int, TPortStateTable* Ports, TDeviceDataRec* Data,
                                 const QString& Peer) -> std::unique_ptr<TDeviceObserver> {
        TNetObserverParts p;
        p.Clock = clock;
        p.Ping = [](const QString&) { return true; };
        return std::make_unique<TNetDeviceObserver>(Device, Peer, Data, Ports, p);
    };
    TKRO_Server server(2, 0, 300000, false, std::move(events), std::move(parts));
    TKRO_Device* device = server.ID_Of(kFirstDeviceID);
    ASSERT_NE(device, nullptr);
    // The server may have made the observer already; it is created here just when there is none.
    if (device->GetObserver() == nullptr) {
        device->CreateObserver();
    }
    auto* observer = dynamic_cast<TNetDeviceObserver*>(device->GetObserver());
    ASSERT_NE(observer, nullptr);
    // Starts from an unbound observer, so the event counted at the end can only come from the
    // handlers that SetEvents puts in.
    observer->BindServerEvents(false);
    observer->SetDeviceState(kSNMPStateNormal);
    EXPECT_EQ(changes.load(), 0);
    server.SetEvents();
    observer->SetDeviceState(kSNMPStateDead);
    EXPECT_EQ(changes.load(), 1);
}

TEST_F(ObserverTest, ChassisIsPolledThroughTheChassisPoller) {
    Make(true, kPollUpTime);
    FDevice->SetModelName(QStringLiteral("KQ169"));
    ASSERT_TRUE(FDevice->Get_IsBackbone());
    // The flag is set first and SetActive(true) follows, although the observer is active already;
    // the change back to the switch routine below keeps the same order.
    FObserver->SetChassisModel(true);
    FObserver->SetActive(true);
    // Set on the device itself, so Normal afterwards has to be the result of the poll.
    FDevice->SetSNMPState(kSNMPStateNoResponse);
    Step();
    EXPECT_EQ(State(), kSNMPStateNormal);
    EXPECT_GT(+FDevice->GetDeviceState().SysUpTime, 0u);
    // A model that is no chassis loses the poller: the switch routine polls it again.
    FDevice->SetModelName(QString::fromLatin1(kDefaultModelName));
    FObserver->SetChassisModel(false);
    FObserver->SetActive(true);
    Step();
    EXPECT_EQ(State(), kSNMPStateNormal);
}

// A unit change that the chassis poller finds goes out through the chassis event the observer was given: the
// first reads of the units raise nothing, a management unit that loses power raises its change once.
TEST_F(ObserverTest, ChassisUnitChangesReachTheChassisEventOfTheServer) {
    test::ChassisValues values = test::HealthyChassis();
    test::ServeChassis(FSnmpd, values);
    Make(true, kPollUpTime);
    FDevice->SetModelName(QStringLiteral("KQ169"));
    ASSERT_TRUE(FDevice->Get_IsBackbone());
    FObserver->SetChassisModel(true);
    FObserver->SetActive(true);
    for (int i = 0; i < 14; ++i) { // the opening poll and one whole cycle of the poller
        Step();
    }
    // The first reading of a unit has nothing to be compared with, so a whole cycle over a healthy
    // chassis must report nothing.
    EXPECT_TRUE(FHost.TakeChassisChanges().empty());

    values[QStringLiteral("2.1.1.17.34")].second = QStringLiteral("2"); // management unit 34 powered off
    test::ServeChassis(FSnmpd, values);
    std::vector<std::array<int, 4>> changes;
    // 13 steps are one full cycle, so the changed unit is read at some point within them; the loop
    // ends at the first report.
    for (int i = 0; i < 13 && changes.empty(); ++i) {
        Step();
        changes = FHost.TakeChassisChanges();
    }
    // Value 1, slot 34, unit kind 2 and the power change, in the order EventHost stores them. A
    // single entry means the change was raised once.
    EXPECT_EQ(changes, (std::vector<std::array<int, 4>>{{1, 34, 2, kChassisPowerChanged}}));

    // Unbound, the poller keeps polling and reports to nobody.
    FObserver->BindServerEvents(false);
    // Power comes back, which is a real change, so silence over a full cycle shows that unbinding
    // works and not that there was nothing to report.
    values[QStringLiteral("2.1.1.17.34")].second = QStringLiteral("1");
    test::ServeChassis(FSnmpd, values);
    for (int i = 0; i < 13; ++i) {
        Step();
    }
    EXPECT_TRUE(FHost.TakeChassisChanges().empty());
}

// Generic devices polled for up time and CPU load by observers of their own, on one stepped clock.
struct PolledDevices {
    // Entries with the same index in the three lists belong together. The observers keep pointers
    // into slot memory, so each slot is allocated on its own and stays in place when the list
    // grows. Observers are declared after slots and devices and are therefore destroyed before
    // them.
    std::vector<std::unique_ptr<SlotMemory>> Slots;
    std::vector<std::unique_ptr<TKRO_Device>> Devices;
    std::vector<std::unique_ptr<TNetDeviceObserver>> Observers;
    std::shared_ptr<StepClock> Clock = std::make_shared<StepClock>();

    void Add(const QString& Host, int Port, int AgentTimeout) {
        Slots.push_back(std::make_unique<SlotMemory>());
        // The number of devices is read before this one is added, so the first gets
        // kFirstDeviceID. There is no host, hence no server handlers: tests look at the device
        // state alone.
        Devices.push_back(std::make_unique<TKRO_Device>(
            nullptr, kFirstDeviceID + static_cast<std::int64_t>(Devices.size()), QString(), QStringLiteral("sw"),
            QString::fromLatin1(kDefaultModelName), nullptr, nullptr, Slots.back()->Records()));
        Devices.back()->SetDeviceKind(0);
        Devices.back()->SetCommunityR(QString::fromLatin1(test::SnmpdFixture::ReadCommunity));
        TNetObserverParts parts;
        parts.Clock = Clock;
        parts.AgentPort = Port;
        parts.AgentTimeout = AgentTimeout;
        parts.Ping = [](const QString&) { return true; };
        Observers.push_back(std::make_unique<TNetDeviceObserver>(*Devices.back(), Host, &Slots.back()->Data,
                                                                 &Slots.back()->Ports, parts));
        Observers.back()->SetOptions(kPollUpTime | kPollCPU);
        Observers.back()->SetCPUOid(kCpuOid);
        Observers.back()->ApplySNMPSettings();
        Observers.back()->SetDeviceState(kSNMPStateInit);
        Observers.back()->SetActive(true);
    }
};

// Devices on further loopback addresses, each with its own agent and values, polled side by side on their own
// timer threads.
TEST(ObserverDevices, SlotsPollTheirOwnDevicesSideBySide) {
    test::TempHome home;
    constexpr int kDevices = 3;
    std::vector<std::unique_ptr<test::SnmpdFixture>> agents;
    PolledDevices polled;
    for (int i = 0; i < kDevices; ++i) {
        agents.push_back(std::make_unique<test::SnmpdFixture>(QStringLiteral("127.0.0.%1").arg(i + 2)));
        // Each agent serves another load, 10, 11 and 12, so an answer that ended up at the wrong
        // device would show.
        agents.back()->SetValues({{kCpuOid, QStringLiteral("integer"), QString::number(10 + i)}});
        ASSERT_TRUE(agents.back()->Start()) << agents.back()->Error().toStdString();
        polled.Add(agents.back()->Host(), agents.back()->Port(), kAnswerTimeout);
    }
    const auto& devices = polled.Devices;
    const auto& clock = polled.Clock;
    const auto allNormal = [&] {
        for (const auto& d : devices) {
            if (d->GetSNMPState() != kSNMPStateNormal) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allNormal() && std::chrono::steady_clock::now() < deadline) {
        // One step moves the shared clock for all devices; their timer threads then poll
        // independently of each other.
        clock->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(devices[static_cast<size_t>(i)]->GetSNMPState(), kSNMPStateNormal) << i;
        EXPECT_EQ(+devices[static_cast<size_t>(i)]->GetDeviceState().CPUUsage, 10 + i) << i;
    }
    // Polling is switched off while the agents, devices and slots all still exist.
    for (auto& o : polled.Observers) {
        o->SetActive(false);
    }
}

// A device at a loopback address that takes requests and never answers.
class SilentDevice {
public:
    explicit SilentDevice(const QString& Host) : FFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, Host.toLatin1().constData(), &address.sin_addr);
        socklen_t size = sizeof address;
        // Port 0 lets the system choose a free port, and getsockname then tells which. If a call
        // fails, FPort stays 0, which the test checks for.
        if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            FPort = ntohs(address.sin_port);
        }
    }
    ~SilentDevice() {
        if (FFd >= 0) {
            close(FFd);
        }
    }
    // A copy would close the same descriptor a second time.
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;
    int Port() const { return FPort; }
    // True once a request has come in (it stays unread), waiting up to Ms milliseconds.
    bool Asked(int Ms) const {
        // poll reports the waiting datagram without taking it, so once this is true it stays true
        // and the later check with 0 milliseconds agrees.
        pollfd p{FFd, POLLIN, 0};
        return poll(&p, 1, Ms) == 1;
    }

private:
    int FFd;
    int FPort = 0;
};

// The server's stop switches every observer off and unbinds it while their polls wait for devices that never
// answer: neither waits for a request, and freeing the observers ends the requests under way.
TEST(ObserverDevices, StopWithEveryDevicePollingASilentDeviceWaitsForNoRequest) {
    test::TempHome home;
    constexpr int kDevices = 10;
    // Far beyond the bound of the waits below, so a stop that waits for a request fails them.
    constexpr int kSilentTimeout = 60;
    constexpr auto kBound = std::chrono::seconds(30);
    std::vector<std::unique_ptr<SilentDevice>> peers;
    PolledDevices polled;
    for (int i = 0; i < kDevices; ++i) {
        const QString host = QStringLiteral("127.0.0.%1").arg(i + 2);
        peers.push_back(std::make_unique<SilentDevice>(host));
        ASSERT_GT(peers.back()->Port(), 0) << host.toStdString();
        polled.Add(host, peers.back()->Port(), kSilentTimeout);
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (const auto& peer : peers) {
        // Each round waits up to 50 milliseconds and then moves the clock, until this device has
        // been asked. The stop below is meaningful only when every observer has sent its request.
        while (!peer->Asked(50) && std::chrono::steady_clock::now() < deadline) {
            polled.Clock->Step();
        }
        ASSERT_TRUE(peer->Asked(0));
    }

    // Run on a thread of its own so that the wait can have a bound. Without std::launch::async the
    // work could be deferred, and wait_for would then report that instead of ready.
    auto stop = std::async(std::launch::async, [&] {
        for (auto& o : polled.Observers) {
            o->SetActive(false);
            o->BindServerEvents(false);
        }
    });
    EXPECT_EQ(stop.wait_for(kBound), std::future_status::ready);
    // Ends the first task before the next one clears the list that it walks through, and passes on
    // an exception thrown in it.
    stop.get();
    auto release = std::async(std::launch::async, [&] { polled.Observers.clear(); });
    EXPECT_EQ(release.wait_for(kBound), std::future_status::ready);
}

TEST_F(ObserverTest, InactiveMakersSwitchStoresUpgradeAndNoResponseStatesSilently) {
    Make(true, kPollUpTime);
    FObserver->SetActive(false);
    const int before = FHost.StateEvents.load();
    // While inactive, these three states are stored without an event; Dead, set afterwards, is
    // still announced.
    for (int state : {kSNMPStateNoResponse, kSNMPStateUpgrading, kSNMPStateRebootUpgrade}) {
        FObserver->SetDeviceState(state);
        EXPECT_EQ(State(), state);
    }
    EXPECT_EQ(FHost.StateEvents.load(), before);
    FObserver->SetDeviceState(kSNMPStateDead);
    EXPECT_EQ(FHost.StateEvents.load(), before + 1);
}

TEST_F(ObserverTest, AnEmptyFanOidIsAnInvalidOidEvenWithTheTemperatureRead) {
    const QString temp = QStringLiteral("1.3.6.1.4.1.59046.9.2.0");
    FSnmpd.SetValues({{temp, QStringLiteral("integer"), QStringLiteral("38")}});
    Make(false, kPollTemperature | kPollFan);
    FObserver->SetTempOid(temp);
    // Text that is no OID. The temperature is read properly in the same step and stored as 38, but
    // that success must not hide the bad setting, so the state ends as invalid OID.
    FObserver->SetFanOid(QStringLiteral("not an oid"));
    FObserver->SetDeviceState(kSNMPStateNormal);
    Step();
    EXPECT_EQ(+FDevice->GetDeviceState().TempCurrent, 38);
    EXPECT_EQ(State(), kSNMPStateInvalidOid);
}

TEST_F(ObserverTest, FanStateComparesTheValueWithTheOnAndOffTexts) {
    const QString fan = QStringLiteral("1.3.6.1.4.1.59046.9.3.0");
    Make(false, kPollFan);
    FObserver->SetFanOid(fan);
    // The text before the comma means on and the one after it off. A value of 1 thus gives state
    // 1, a value of 2 gives 0, and 3 matches neither and gives 2.
    FObserver->SetFanStatusValues(QStringLiteral("1,2"));
    FObserver->SetDeviceState(kSNMPStateNormal);
    const struct {
        const char* Value;
        int State;
    } cases[] = {{"1", 1}, {"2", 0}, {"3", 2}};
    for (const auto& c : cases) {
        FSnmpd.SetValues({{fan, QStringLiteral("integer"), QString::fromLatin1(c.Value)}});
        Step();
        EXPECT_EQ(FDevice->GetDeviceState().FanState[0], c.State) << c.Value;
    }
}

TEST_F(ObserverTest, AtMost63PortsAreKept) {
    Make(false, 0);
    QStringList many;
    for (int i = 1; i <= 70; ++i) {
        many << QString::number(i);
    }
    // Of the 70 ports given, those beyond the limit are dropped; the list as a whole is not
    // refused.
    FObserver->SetPortList(many);
    EXPECT_EQ(FObserver->GetPortList().size(), kObserverMaxPorts);
}

} // namespace
} // namespace kro
