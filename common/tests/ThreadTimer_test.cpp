#include "common/ThreadTimer.h"

#include "testing/ThreadWait.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

// A hand-set clock. Each pass of an enabled timer reads SteadySeconds once, so the reads tell the test when the
// loop has seen a value: two reads after a change, the pass that saw it has finished.
class FakeClock final : public TTimerClock {
public:
    std::int64_t SteadySeconds() override {
        std::lock_guard lock(FLock);
        ++FReads;
        FChanged.notify_all();
        return FSteady;
    }
    std::int64_t LocalTime64() override {
        std::lock_guard lock(FLock);
        return FLocal;
    }
    // Moves both clocks; returns the read count at that moment.
    std::uint64_t Advance(std::int64_t Seconds, std::int64_t WallStep = 0) {
        std::lock_guard lock(FLock);
        FSteady += Seconds;
        FLocal += Seconds + WallStep;
        return FReads;
    }
    std::uint64_t Reads() {
        std::lock_guard lock(FLock);
        return FReads;
    }
    // True once the loop has finished a pass over the clock as it was at Since.
    bool PassesAfter(std::uint64_t Since) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return FReads >= Since + 2; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::int64_t FSteady = 1000;
    std::int64_t FLocal = 3155846400; // 2000-01-01 00:00:00
    std::uint64_t FReads = 0;
};

// What a handler saw, waited for without sleeping.
class Calls {
public:
    void Add(std::int64_t Stamp) {
        std::lock_guard lock(FLock);
        FStamps.push_back(Stamp);
        FChanged.notify_all();
    }
    std::vector<std::int64_t> Stamps() {
        std::lock_guard lock(FLock);
        return FStamps;
    }
    bool WaitCount(std::size_t Count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return FStamps.size() >= Count; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::int64_t> FStamps;
};

constexpr std::int64_t kStart = 3155846400;

class ThreadTimerTest : public ::testing::Test {
protected:
    std::unique_ptr<TThread_Timer> Make(int Interval, bool DelayFirst, bool StartDisabled = false) {
        return std::make_unique<TThread_Timer>(
            QStringLiteral("TestTimer"), TThreadPriority::tpNormal, [this](std::int64_t t) { FCalls.Add(t); },
            DelayFirst, Interval, StartDisabled, FClock);
    }
    // Moves the clock and waits until the loop has looked at it.
    void Step(std::int64_t Seconds, std::int64_t WallStep = 0) {
        ASSERT_TRUE(FClock->PassesAfter(FClock->Advance(Seconds, WallStep)));
    }

    std::shared_ptr<FakeClock> FClock = std::make_shared<FakeClock>();
    Calls FCalls;
};

TEST_F(ThreadTimerTest, WithoutDelayFirstFiresAtTheFirstSecondChange) {
    auto timer = Make(5, false);
    ASSERT_TRUE(FClock->PassesAfter(FClock->Reads()));
    EXPECT_TRUE(FCalls.Stamps().empty()); // not within the second of creation
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), std::vector<std::int64_t>{kStart + 1});
    Step(4);
    EXPECT_EQ(FCalls.Stamps().size(), 1u);
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 1, kStart + 6}));
}

TEST_F(ThreadTimerTest, DelayFirstWaitsOneIntervalAndMissedRunsAreNotMadeUp) {
    auto timer = Make(3, true);
    Step(1);
    Step(1);
    EXPECT_TRUE(FCalls.Stamps().empty());
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), std::vector<std::int64_t>{kStart + 3});
    Step(10); // three intervals pass in one step: one run
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 3, kStart + 13}));
    Step(2);
    EXPECT_EQ(FCalls.Stamps().size(), 2u);
    Step(1);
    EXPECT_EQ(FCalls.Stamps().size(), 3u);
}

TEST_F(ThreadTimerTest, IntervalOfZeroFiresEverySecondAtMostOnce) {
    auto timer = Make(0, false);
    for (int i = 1; i <= 3; ++i) {
        Step(1);
        ASSERT_TRUE(FClock->PassesAfter(FClock->Reads())); // more passes in the same second
        EXPECT_EQ(FCalls.Stamps().size(), static_cast<std::size_t>(i));
    }
}

TEST_F(ThreadTimerTest, WallClockStepsNeitherSilenceNorHurryTheTimer) {
    auto timer = Make(2, true);
    Step(2, -3600); // the wall clock is set back an hour
    ASSERT_EQ(FCalls.Stamps(), std::vector<std::int64_t>{kStart + 2 - 3600});
    Step(1, 7200); // and forward two hours: not due yet
    EXPECT_EQ(FCalls.Stamps().size(), 1u);
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 2 - 3600, kStart + 4 + 3600}));
}

TEST_F(ThreadTimerTest, AFailingHandlerKeepsTheTimerRunning) {
    auto timer = Make(2, false);
    timer->SetOnTimer([this](std::int64_t t) {
        FCalls.Add(t);
        throw std::runtime_error("handler failed");
    });
    Step(1);
    ASSERT_EQ(FCalls.Stamps().size(), 1u);
    Step(1);
    EXPECT_EQ(FCalls.Stamps().size(), 1u); // due again two seconds after the failed run started
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 1, kStart + 3}));
}

TEST_F(ThreadTimerTest, AnOverrunningHandlerRunsOnceRightAfterward) {
    auto timer = Make(2, false);
    bool first = true;
    timer->SetOnTimer([this, &first](std::int64_t t) {
        FCalls.Add(t);
        if (first) {
            first = false;
            FClock->Advance(5); // the run takes five seconds
        }
    });
    Step(1);
    ASSERT_TRUE(FCalls.WaitCount(2));
    ASSERT_TRUE(FClock->PassesAfter(FClock->Reads()));
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 1, kStart + 6}));
}

TEST_F(ThreadTimerTest, DisabledTimerIsSilentAndFiresSoonAfterItIsEnabledAgain) {
    auto timer = Make(10, false, true);
    EXPECT_FALSE(timer->Enabled());
    FClock->Advance(30);
    timer->SetEnabled(true);
    Step(0);
    EXPECT_EQ(FCalls.Stamps(), std::vector<std::int64_t>{kStart + 30});
    timer->SetEnabled(false);
    FClock->Advance(30);
    timer->SetEnabled(true);
    Step(0);
    EXPECT_EQ(FCalls.Stamps(), (std::vector<std::int64_t>{kStart + 30, kStart + 60}));
}

TEST_F(ThreadTimerTest, ATimerCreatedDisabledHoldsNoThreadUntilItIsFirstEnabled) {
    std::vector<std::unique_ptr<TThread_Timer>> slots;
    for (int i = 0; i < 50; ++i) {
        slots.push_back(std::make_unique<TThread_Timer>(
            QStringLiteral("IdleSlot-%1").arg(i), TThreadPriority::tpNormal, [this](std::int64_t t) { FCalls.Add(t); },
            false, 1, true, FClock));
    }
    EXPECT_EQ(test::ThreadsNamed("IdleSlot-"), 0);
    slots[0]->SetEnabled(true);
    Step(1);
    EXPECT_EQ(FCalls.Stamps(), std::vector<std::int64_t>{kStart + 1});
    EXPECT_EQ(test::ThreadsNamed("IdleSlot-"), 1);
    // Stopped before it was ever enabled: enabling it later starts nothing.
    slots[1]->Stop();
    slots[1]->SetEnabled(true);
    Step(1);
    EXPECT_EQ(FCalls.Stamps().size(), 2u);
    EXPECT_EQ(test::ThreadsNamed("IdleSlot-"), 1);
    slots.clear();
    // A joined thread's entry may outlive the join by a moment.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::ThreadsNamed("IdleSlot-") != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(test::ThreadsNamed("IdleSlot-"), 0);
}

TEST_F(ThreadTimerTest, HandlerMaySwitchItsOwnTimer) {
    auto timer = Make(1, false);
    TThread_Timer* self = timer.get();
    timer->SetOnTimer([this, self](std::int64_t t) {
        FCalls.Add(t);
        self->SetInterval(4);
        self->SetOnTimer([this, self](std::int64_t u) {
            FCalls.Add(u);
            self->SetEnabled(false);
        });
    });
    Step(1);
    Step(3);
    EXPECT_EQ(FCalls.Stamps().size(), 1u); // the new interval counts from this run
    FClock->Advance(1);
    ASSERT_TRUE(FCalls.WaitCount(2));
    timer->Stop();
    EXPECT_EQ(FCalls.Stamps().size(), 2u);
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 4);
}

// A handler that enables its own timer while another thread stops it (and waits for it): the enable must not wait
// for the stop, which waits for the handler.
TEST_F(ThreadTimerTest, AHandlerEnablingItsTimerWhileAnotherThreadStopsItDoesNotHang) {
    auto timer = Make(1, false);
    TThread_Timer* self = timer.get();
    std::atomic<bool> stopped{false};
    std::atomic<pid_t> stopperTid{0};
    std::atomic<bool> stopperSlept{false};
    timer->SetOnTimer([&, self](std::int64_t t) {
        FCalls.Add(t);
        while (stopperTid.load() == 0) {
            std::this_thread::yield();
        }
        // The stopper waits for this handler to return before the enable comes.
        stopperSlept = test::WaitUntilThreadSleeps(
            stopperTid.load(), [&] { return stopped.load(); }, std::chrono::seconds(30));
        self->SetEnabled(true);
    });
    FClock->Advance(1);
    ASSERT_TRUE(FCalls.WaitCount(1));
    std::thread stopper([&] {
        stopperTid = static_cast<pid_t>(::syscall(SYS_gettid));
        timer->Stop();
        stopped = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stopped.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (!stopped.load()) {
        // The two threads wait for each other: nothing left to join or free.
        std::fprintf(stderr, "the stop and the handler's enable wait for each other\n");
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_TRUE(stopperSlept.load()); // the enable came while the stop waited
    EXPECT_EQ(FCalls.Stamps().size(), 1u);
}

TEST_F(ThreadTimerTest, StopWaitsForARunningHandlerAndIsIdempotent) {
    std::mutex gate;
    std::unique_lock hold(gate);
    auto timer = Make(1, false);
    timer->SetOnTimer([this, &gate](std::int64_t t) {
        FCalls.Add(t);
        std::lock_guard wait(gate); // blocks until the test lets go
    });
    FClock->Advance(1);
    ASSERT_TRUE(FCalls.WaitCount(1));

    std::atomic<bool> stopped{false};
    std::atomic<pid_t> stopperTid{0};
    std::thread stopper([&] {
        stopperTid = static_cast<pid_t>(::syscall(SYS_gettid));
        timer->Stop();
        stopped = true;
    });
    // The time comes due again only once Stop has been asked and waits for the handler: a run after the handler
    // returns would be a run after the stop.
    while (stopperTid.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(test::WaitUntilThreadSleeps(
        stopperTid.load(), [&] { return stopped.load(); }, std::chrono::seconds(30)))
        << "Stop returned while the handler still ran";
    FClock->Advance(5);
    hold.unlock();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(FCalls.Stamps().size(), 1u); // no run after the stop
    timer->Stop();
    timer->Stop();
}

TEST_F(ThreadTimerTest, HandlerMayStopOrFreeItsOwnTimer) {
    auto stopping = Make(1, false);
    TThread_Timer* self = stopping.get();
    stopping->SetOnTimer([this, self](std::int64_t t) {
        self->Stop(); // must not wait for itself
        FCalls.Add(t);
    });
    FClock->Advance(1);
    ASSERT_TRUE(FCalls.WaitCount(1));
    stopping.reset(); // joins the ended thread

    Calls freed;
    auto owner = std::make_unique<std::unique_ptr<TThread_Timer>>();
    *owner = std::make_unique<TThread_Timer>(QStringLiteral("SelfFree"), TThreadPriority::tpNormal, nullptr, false, 1,
                                             false, FClock);
    (*owner)->SetOnTimer([&owner, &freed](std::int64_t t) {
        owner->reset();
        freed.Add(t);
    });
    FClock->Advance(1);
    ASSERT_TRUE(freed.WaitCount(1));
    EXPECT_EQ(*owner, nullptr);
}

TEST_F(ThreadTimerTest, ThreadCarriesTheTimerName) {
    std::string name;
    Calls seen;
    auto timer = std::make_unique<TThread_Timer>(
        QStringLiteral("KROCustomObserver-1001"), TThreadPriority::tpNormal,
        [&](std::int64_t t) {
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            name = buf;
            seen.Add(t);
        },
        false, 1, false, FClock);
    FClock->Advance(1);
    ASSERT_TRUE(seen.WaitCount(1));
    timer->Stop();
    EXPECT_EQ(name, "KROCustomObserv");
}

TEST(SimpleThreadTimer, StartsDisabledCallsStartOnceAndTicksWhenEnabled) {
    Calls started;
    Calls ticks;
    TSimpleThreadTimer timer(
        QStringLiteral("Simple"), [&](TSimpleThreadTimer&) { ticks.Add(0); },
        [&](TSimpleThreadTimer& Sender) {
            EXPECT_EQ(Sender.Name(), QStringLiteral("Simple"));
            started.Add(0);
        },
        true);
    ASSERT_TRUE(started.WaitCount(1));
    EXPECT_TRUE(ticks.Stamps().empty());
    timer.SetEnabled(true);
    ASSERT_TRUE(ticks.WaitCount(3));
    timer.SetOnTick([&](TSimpleThreadTimer& Sender) {
        Sender.SetEnabled(false); // switches itself off from inside
        throw std::runtime_error("dropped");
    });
    timer.Stop();
    EXPECT_EQ(started.Stamps().size(), 1u);
}

TEST(SimpleThreadTimer, HandlerMayStopItsOwnTimer) {
    Calls ticks;
    TSimpleThreadTimer timer(
        QStringLiteral("Simple"),
        [&](TSimpleThreadTimer& Sender) {
            ticks.Add(0);
            Sender.Stop();
        },
        nullptr, false);
    ASSERT_TRUE(ticks.WaitCount(1));
    timer.Stop();
    EXPECT_EQ(ticks.Stamps().size(), 1u);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// The system clock lets an idle timer sleep up to its next second, never past it; clocks moved by hand keep
// the short poll so that a step is seen at once.
TEST(TimerClock, SleepEndsJustAfterTheNextSecond) {
    const auto clock = SystemTimerClock();
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = clock->SteadySeconds();
        const auto wait = clock->UntilNextSecond();
        EXPECT_GE(wait.count(), 1);
        EXPECT_LE(wait.count(), 1001);
        std::this_thread::sleep_for(wait);
        EXPECT_GT(clock->SteadySeconds(), before);
    }
    FakeClock handDriven;
    EXPECT_EQ(handDriven.UntilNextSecond(), std::chrono::milliseconds(20));
}

} // namespace
} // namespace kro
