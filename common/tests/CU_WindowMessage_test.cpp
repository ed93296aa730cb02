#include "common/CU_WindowMessage.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kro {
namespace {

// A handle no other test process listens on: a fake process id above the kernel's pid range.
std::uint32_t TestHandle(std::uint32_t N) {
    return 0x40000000u + static_cast<std::uint32_t>(::getpid()) * 8u + N;
}

TEST(WindowMessageTest, MessageReachesTheHandlerAndItsResultComesBack) {
    struct Seen {
        std::int32_t Message;
        std::int64_t WParam;
        std::int64_t LParam;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    TWindowMessageReceiver receiver(TestHandle(1), [&](std::int32_t M, std::int64_t W, std::int64_t L) {
        std::lock_guard guard(lock);
        seen.push_back({M, W, L});
        return W + L;
    });
    ASSERT_TRUE(receiver.WaitListening());
    EXPECT_EQ(SendWindowMessage(TestHandle(1), 3125, 30, 1005, 5000), 1035);
    EXPECT_EQ(SendWindowMessage(TestHandle(1), 9026, -7, std::int64_t(1) << 40, 5000), (std::int64_t(1) << 40) - 7);
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Message, 3125);
    EXPECT_EQ(seen[0].WParam, 30);
    EXPECT_EQ(seen[0].LParam, 1005);
    EXPECT_EQ(seen[1].Message, 9026);
}

TEST(WindowMessageTest, NoHandleOrNoReceiverGivesNothing) {
    EXPECT_FALSE(SendWindowMessage(0, 3025, 1, 1, 1000).has_value());
    EXPECT_FALSE(SendWindowMessage(TestHandle(2), 3025, 1, 1, 1000).has_value());
}

// A receiver that never answers does not hold the sender beyond its time-out.
TEST(WindowMessageTest, HungReceiverReleasesTheSenderAtItsTimeout) {
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> calls{0};
    TWindowMessageReceiver receiver(TestHandle(3), [&](std::int32_t, std::int64_t, std::int64_t) {
        ++calls;
        std::unique_lock guard(lock);
        released.wait(guard, [&] { return release; });
        return std::int64_t(0);
    });
    ASSERT_TRUE(receiver.WaitListening());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(SendWindowMessage(TestHandle(3), 3025, 1, 1, 200).has_value());
    // Generous: the point is that the call returns at all, not how fast.
    EXPECT_LT(timer.elapsed(), 30000);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
}

} // namespace
} // namespace kro
