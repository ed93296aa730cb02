#include "server/U_NextID.h"

#include "server/U_AppOptions.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace kro {
namespace {

class NextIDTest : public ::testing::Test {
protected:
    NextIDTest() : FOptions(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path()), FIDs(FOptions) {}

    // The counter field of the packed block, read by value.
    std::int32_t Ticket() const { return FBlock.NextIDCounter; }

    test::TempHome FHome;
    TAppConfigData FBlock{};
    TApp_Options FOptions;
    TNextIDManager FIDs;
};

TEST_F(NextIDTest, CountersOfEveryKind) {
    for (std::int32_t kind : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 21, 31, 41, 42}) {
        EXPECT_TRUE(TNextIDManager::HasCounter(kind)) << kind;
        EXPECT_EQ(FIDs.NextID(kind), 1) << kind;
        EXPECT_EQ(FIDs.NextID(kind), 2) << kind;
    }
    for (std::int32_t kind : {0, 4, 12, 14, 16, 43, -1}) {
        EXPECT_FALSE(TNextIDManager::HasCounter(kind)) << kind;
        EXPECT_EQ(FIDs.NextID(kind), 0) << kind;
        EXPECT_FALSE(FIDs.SetCounter(kind, 5)) << kind;
    }
    // Loaded from the highest key: the next one follows it.
    ASSERT_TRUE(FIDs.SetCounter(nkSchedule, 77));
    EXPECT_EQ(FIDs.NextID(nkSchedule), 78);
    EXPECT_EQ(FIDs.Counter(nkSchedule), 78);
    // No groups in the table: loaded as 0, one number drawn at start, the first group then gets 2.
    FIDs.SetCounter(nkGroup, 0);
    EXPECT_EQ(FIDs.NextGroupID(), 1);
    EXPECT_EQ(FIDs.NextGroupID(), 2);
    EXPECT_EQ(FIDs.NextAlertProfileID(), 3); // kind 41 drew two above
    FIDs.SetMaxSwitchID(1350);
    EXPECT_EQ(FIDs.MaxSwitchID(), 1350);
}

TEST_F(NextIDTest, MaxSwitchIDBelowTheSwitchesIsRefused) {
    FIDs.SetMaxSwitchID(1350);
    for (std::int32_t bad : {999, 1, -1, std::numeric_limits<std::int32_t>::min()}) {
        FIDs.SetMaxSwitchID(bad);
        EXPECT_EQ(FIDs.MaxSwitchID(), 1350) << bad;
    }
    FIDs.SetMaxSwitchID(1000);
    EXPECT_EQ(FIDs.MaxSwitchID(), 1000);
    FIDs.SetMaxSwitchID(0); // a table without switches
    EXPECT_EQ(FIDs.MaxSwitchID(), 0);
}

TEST_F(NextIDTest, LastNumberComesBackAsOne) {
    FIDs.SetCounter(nkPermitRule, 2147483646);
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 1); // 2147483647
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 1); // wrapped negative
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 1);
    FIDs.SetCounter(nkPermitRule, -2);
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 1); // -1
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 0); // 0: a counter that went all the way round
    EXPECT_EQ(FIDs.NextID(nkPermitRule), 1);
}

TEST_F(NextIDTest, TicketsLiveInTheSharedBlock) {
    EXPECT_EQ(Ticket(), 0);
    FIDs.SetTicketBase(41);
    EXPECT_EQ(Ticket(), 41);
    EXPECT_EQ(FIDs.NextTicket(), 42);
    EXPECT_EQ(FIDs.NextID(nkAlertTicket), 43);
    EXPECT_EQ(Ticket(), 43);
    EXPECT_EQ(FIDs.Counter(nkAlertTicket), 43);
    FIDs.SetTicketBase(2147483647);
    EXPECT_EQ(FIDs.NextTicket(), 1);
    EXPECT_EQ(FIDs.NextTicket(), 2);
    // A manager made afresh starts the tickets again from 0.
    TNextIDManager again(FOptions);
    EXPECT_EQ(Ticket(), 0);
}

TEST_F(NextIDTest, ThreadsNeverShareANumber) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<std::int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                got[t].push_back(t % 2 == 0 ? FIDs.NextID(nkManager) : FIDs.NextTicket());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::int32_t> managers;
    std::set<std::int32_t> tickets;
    for (int t = 0; t < kThreads; ++t) {
        (t % 2 == 0 ? managers : tickets).insert(got[t].begin(), got[t].end());
    }
    EXPECT_EQ(managers.size(), 2u * kEach);
    EXPECT_EQ(tickets.size(), 2u * kEach);
    EXPECT_EQ(*managers.rbegin(), 2 * kEach);
    EXPECT_EQ(*tickets.rbegin(), 2 * kEach);
}

} // namespace
} // namespace kro
