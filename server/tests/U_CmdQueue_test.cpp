#include "server/U_CmdQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

TEST(CmdQueueTest, ItemKeepsTheFirst306BytesOfAFrame) {
    struct Case {
        const char* Name;
        int Size;
    };
    const Case cases[] = {{"standard", 306}, {"longer", 359}, {"short", 48}, {"empty", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray frame(c.Size, '\0');
        for (int i = 0; i < c.Size; ++i) {
            frame[i] = static_cast<char>(i * 7 + 1);
        }
        if (c.Size >= 8) {
            qToLittleEndian<std::int32_t>(1009, frame.data() + 4);
        }
        const TCmdQueueItem item(frame);
        const QByteArray copy = item.Packet().Bytes();
        ASSERT_EQ(copy.size(), MgmtStandardSize);
        const int kept = std::min(c.Size, MgmtStandardSize);
        EXPECT_EQ(copy.left(kept), frame.left(kept));
        EXPECT_EQ(copy.mid(kept), QByteArray(MgmtStandardSize - kept, '\0'));
        EXPECT_EQ(item.Code(), c.Size >= 8 ? 1009 : 0);
    }
}

TEST(CmdQueueTest, AddCountsAndLockGivesTheItemsInArrivalOrder) {
    TCMD_Queue queue;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(queue.Add(TMgmtPacket::Standard(1009, i, 0, 0).Bytes()), i + 1);
    }
    std::deque<TCmdQueueItem>& items = queue.Lock();
    ASSERT_EQ(items.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[static_cast<size_t>(i)].Packet().I32(32), i);
    }
    queue.Unlock();
    EXPECT_EQ(queue.Count(), 5);
}

// The runner calls its event again and again, never twice at once, and each call takes one item: the items run
// strictly in arrival order, also when they are added while the runner works.
TEST(CmdQueueTest, RunnerRunsQueuedItemsOneAtATimeInOrder) {
    TCMD_Queue queue;
    std::mutex lock;
    std::condition_variable done;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kItems = 40;
    TCMD_Runner runner(
        [&] {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            std::deque<TCmdQueueItem>& items = queue.Lock();
            if (!items.empty()) {
                const int value = items.front().Packet().I32(32);
                items.pop_front();
                std::lock_guard guard(lock);
                order.push_back(value);
                done.notify_all();
            }
            queue.Unlock();
            inside.fetch_sub(1);
        },
        {}, 1ms);
    for (int i = 0; i < kItems; ++i) {
        queue.Add(TMgmtPacket::Standard(1009, i, 0, 0).Bytes());
    }
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, 60s, [&] { return order.size() == kItems; }));
    for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped.load());
}

// Stop waits for a running event to end and the thread to leave: the event has returned when Stop returns, and it
// ran once (only Stop ends the hour-long pause after it).
TEST(CmdQueueTest, StopWaitsForTheRunningEventAndJoins) {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool stopping = false;
    bool returned = false;
    std::atomic<int> calls{0};
    // A pause longer than any test: only Stop ends the wait after the first call.
    TCMD_Runner runner(
        [&] {
            ++calls;
            std::unique_lock guard(lock);
            entered = true;
            changed.notify_all();
            changed.wait(guard, [&] { return stopping; });
            returned = true;
        },
        {}, std::chrono::hours(1));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return entered; }));
    }
    // The event is released as Stop starts: a Stop that did not wait would return before the event does.
    {
        std::lock_guard guard(lock);
        stopping = true;
        changed.notify_all();
    }
    runner.Stop();
    EXPECT_FALSE(runner.Running());
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(returned);
    }
    EXPECT_EQ(calls.load(), 1);
}

// The runner's loop asks Finishing once a round: rounds that pass show whether a call would have run.
TEST(CmdQueueTest, FinishingAndDisabledRunnersCallNothing) {
    std::atomic<int> calls{0};
    {
        TCMD_Runner finished([&] { ++calls; }, [] { return true; }, 1ms);
        finished.Stop();
        EXPECT_FALSE(finished.Running());
    }
    EXPECT_EQ(calls.load(), 0);
    std::mutex lock;
    std::condition_variable asked;
    int rounds = 0;
    std::atomic<bool> finishing{false};
    TCMD_Runner runner([&] { ++calls; },
                       [&] {
                           std::lock_guard guard(lock);
                           ++rounds;
                           asked.notify_all();
                           return finishing.load();
                       },
                       1ms);
    runner.SetEnabled(false);
    // Once switched off no call runs and none follows, however many rounds the loop goes.
    const int before = calls.load();
    {
        std::unique_lock guard(lock);
        const int from = rounds;
        ASSERT_TRUE(asked.wait_for(guard, 60s, [&] { return rounds >= from + 5; }));
    }
    EXPECT_EQ(calls.load(), before);
    finishing = true;
    for (int i = 0; i < 6000 && runner.Running(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(runner.Running());
}

} // namespace
} // namespace kro
