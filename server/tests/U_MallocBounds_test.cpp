#include "server/U_MallocBounds.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>

#include <barrier>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

// A sanitizer brings an allocator of its own, without glibc's arenas and thresholds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRO_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KRO_OWN_ALLOCATOR 1
#endif
#endif

namespace kro {
namespace {

constexpr int kThreads = 16;
constexpr std::size_t kLargeBlock = std::size_t{512} << 10;

// What a case measures, run in a program of its own (a fresh allocator) with the bounds or without them; the exit
// code is the figure.
[[noreturn]] void ExitWith(bool Bounded, const std::function<int()>& Measure) {
    if (Bounded && !BoundMalloc()) {
        std::_Exit(200);
    }
    std::_Exit(Measure());
}

// Threads that allocate for the first time all at once, each holding its block until every one holds one, as the
// server's connection threads do: the arenas made by then.
int ArenasOfBusyThreads() {
    std::barrier allHold(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&allHold] {
            void* block = std::malloc(4096);
            allHold.arrive_and_wait();
            std::free(block);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return MallocArenaCount();
}

// A large passing buffer freed and made again, as a reply or a compressed record is: 1 when the second one is a
// mapping of its own (handed back whole when freed), 0 when it was cut from an arena.
int LargeBlockMappedAgain() {
    void* first = std::malloc(kLargeBlock);
    std::free(first);
    void* second = std::malloc(kLargeBlock);
    const int mapped = mallinfo2().hblks > 0 ? 1 : 0;
    std::free(second);
    return mapped;
}

auto ExitCodeIn(int Low, int High) {
    return [Low, High](int Status) {
        return WIFEXITED(Status) && WEXITSTATUS(Status) >= Low && WEXITSTATUS(Status) <= High;
    };
}

class MallocBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KRO_OWN_ALLOCATOR
        GTEST_SKIP() << "the sanitizer's allocator has no arenas or thresholds";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// The bound holds however many threads allocate at once; the threads alone would make more arenas than it allows.
TEST_F(MallocBoundsTest, BusyThreadsShareTheBoundArenas) {
    const int bound = TMallocBounds{}.Arenas;
    EXPECT_EXIT(ExitWith(false, ArenasOfBusyThreads), ExitCodeIn(bound + 1, kThreads + 1), "");
    EXPECT_EXIT(ExitWith(true, ArenasOfBusyThreads), ExitCodeIn(1, bound), "");
}

// A large buffer is mapped on its own however often one was freed before; left alone, glibc cuts the next one from
// an arena.
TEST_F(MallocBoundsTest, LargeBuffersStayMappedOnTheirOwn) {
    EXPECT_EXIT(ExitWith(false, LargeBlockMappedAgain), ExitCodeIn(0, 0), "");
    EXPECT_EXIT(ExitWith(true, LargeBlockMappedAgain), ExitCodeIn(1, 1), "");
}

} // namespace
} // namespace kro
