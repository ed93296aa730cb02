// The pauses between a console's tries to log in again, read on a clock the test moves.

#include "console/core/U_ReconnectSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace kro::console {
namespace {

using std::chrono::milliseconds;
using TTime = TReconnectSchedule::TTime;

// Each try fails as soon as it is due: the moments (ms after the start) at which tries come, and the try after which
// the wait is over.
TEST(ReconnectScheduleTest, TriesComeAtOnceThenAfterGrowingPausesUntilTheBound) {
    struct Case {
        const char* Name;
        int BudgetMs;
        int TryTakesMs; // how long each failing try takes
        std::vector<int> Tries;
    };
    const std::vector<Case> cases = {
        {"tries that fail at once", 20000, 0, {0, 1000, 3000, 6000, 11000, 16000, 20000}},
        // A try of 500 ms (a connect that got no answer) adds to each pause.
        {"tries that take their connect time-out", 12000, 500, {0, 1500, 4000, 7500, 12000}},
        // A bound that falls inside a pause: the last try comes at the bound, not later.
        {"bound inside a pause", 2500, 0, {0, 1000, 2500}},
        {"no time at all", 0, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTime start{};
        TReconnectSchedule schedule;
        schedule.Start(start, milliseconds(c.BudgetMs));
        std::vector<int> tries;
        TTime now = start;
        for (int step = 0; step < 100 && schedule.Active(); ++step) {
            now += schedule.UntilNext(now);
            ASSERT_TRUE(schedule.Due(now));
            tries.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(now - start).count()));
            now += milliseconds(c.TryTakesMs);
            // Not due again before its pause.
            const bool goesOn = schedule.Failed(now);
            EXPECT_EQ(goesOn, schedule.Active());
            if (goesOn) {
                EXPECT_FALSE(schedule.Due(now));
                EXPECT_LE(schedule.Left(now), milliseconds(c.BudgetMs));
            }
        }
        EXPECT_EQ(tries, c.Tries);
        EXPECT_EQ(schedule.Attempts(), static_cast<int>(c.Tries.size()));
        EXPECT_FALSE(schedule.Due(now + milliseconds(60000)));
    }
}

// A new wait (the operator's Retry after one was over, or in the middle of one) starts from its own beginning.
TEST(ReconnectScheduleTest, ANewWaitStartsAfresh) {
    TReconnectSchedule schedule;
    EXPECT_FALSE(schedule.Active());
    EXPECT_FALSE(schedule.Due(TTime{}));
    TTime now{};
    schedule.Start(now, milliseconds(3000));
    ASSERT_TRUE(schedule.Failed(now));
    now += milliseconds(1000);
    ASSERT_TRUE(schedule.Failed(now));
    now += milliseconds(2000);
    EXPECT_FALSE(schedule.Failed(now));
    EXPECT_FALSE(schedule.Active());
    now += milliseconds(500);
    schedule.Start(now, milliseconds(10000));
    EXPECT_TRUE(schedule.Due(now));
    EXPECT_EQ(schedule.Attempts(), 0);
    EXPECT_EQ(schedule.Left(now), milliseconds(10000));
    ASSERT_TRUE(schedule.Failed(now));
    EXPECT_EQ(schedule.UntilNext(now), TReconnectSchedule::kPauses[0]);
    schedule.Stop();
    EXPECT_FALSE(schedule.Due(now + milliseconds(5000)));
}

} // namespace
} // namespace kro::console
