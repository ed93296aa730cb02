#include "server/U_NextID.h"

#include "server/U_AppOptions.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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

// 2147483647 is never handed out: past the last number the counter starts again from 1 and counts on from there,
// so a counter that reached the top (or was loaded there) never stops at one number.
TEST_F(NextIDTest, PastTheLastNumberTheCountStartsAgain) {
    const struct {
        std::int64_t Loaded;
        std::vector<std::int32_t> Next;
    } cases[] = {
        {2147483645, {2147483646, 1, 2, 3}},
        {2147483646, {1, 2, 3}},
        {2147483647, {1, 2}},
        {-2, {1, 2}}, // a counter that went all the way round
        {-1, {1, 2}},
        {0, {1, 2}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(FIDs.SetCounter(nkPermitRule, static_cast<std::int32_t>(c.Loaded)));
        for (std::int32_t want : c.Next) {
            EXPECT_EQ(FIDs.NextID(nkPermitRule), want) << c.Loaded;
        }
    }
}

// A stand-in for the tables: numbers that rows took past the server, looked up as the database would be (the
// lowest free above After, from 1 again past the last number), with how often it was asked.
class TakenNumbers {
public:
    explicit TakenNumbers(std::set<std::int64_t> Taken) : FTaken(std::move(Taken)) {}
    std::optional<TFreeID> operator()(std::int32_t, std::int64_t After) {
        std::lock_guard lock(FLock);
        ++FLookups;
        for (std::int64_t n = After + 1; n <= TNextIDManager::kLastNumber; ++n) {
            if (!FTaken.count(n)) {
                return TFreeID{n, false};
            }
        }
        for (std::int64_t n = 1; n <= After; ++n) {
            if (!FTaken.count(n)) {
                return TFreeID{n, false};
            }
        }
        return std::nullopt;
    }
    int Lookups() {
        std::lock_guard lock(FLock);
        return FLookups;
    }

private:
    std::mutex FLock;
    std::set<std::int64_t> FTaken;
    int FLookups = 0;
};

TEST_F(NextIDTest, NumbersTakenInTheTableAreSkipped) {
    auto taken = std::make_shared<TakenNumbers>(std::set<std::int64_t>{5, 6, 8, 2147483645, 2147483646, 1, 2});
    FIDs.SetFreeNumberLookup([taken](std::int32_t Kind, std::int64_t After) { return (*taken)(Kind, After); });
    ASSERT_TRUE(FIDs.SetCounter(nkSchedule, 3));
    const std::vector<std::int32_t> want{4, 7, 9, 10};
    for (std::int32_t w : want) {
        EXPECT_EQ(FIDs.NextID(nkSchedule), w);
    }
    EXPECT_EQ(FIDs.Counter(nkSchedule), 10);
    // At the top: the free numbers from 1 again, past those taken there.
    ASSERT_TRUE(FIDs.SetCounter(nkSchedule, 2147483644));
    EXPECT_EQ(FIDs.NextID(nkSchedule), 3);
    EXPECT_EQ(FIDs.NextID(nkSchedule), 4);
    // A kind whose lookup fails hands out nothing, and no ticket asks the tables.
    const int asked = taken->Lookups();
    FIDs.SetFreeNumberLookup([](std::int32_t, std::int64_t) { return std::optional<TFreeID>(); });
    EXPECT_EQ(FIDs.NextID(nkSchedule), 0);
    FIDs.NextTicket();
    EXPECT_EQ(taken->Lookups(), asked);
}

// A number the table reserved for the caller (its mark moved to it) is handed out as it is.
TEST_F(NextIDTest, AReservedNumberIsHandedOutAsItIs) {
    FIDs.SetFreeNumberLookup([](std::int32_t, std::int64_t After) { return TFreeID{After + 40, true}; });
    ASSERT_TRUE(FIDs.SetCounter(nkIPUser, 10));
    EXPECT_EQ(FIDs.NextID(nkIPUser), 50);
    EXPECT_EQ(FIDs.Counter(nkIPUser), 50);
    EXPECT_EQ(FIDs.NextID(nkIPUser), 90);
}

// Callers on several threads, with every third number taken past the server: each number goes to one caller
// only, and none of them is taken.
TEST_F(NextIDTest, ThreadsNeverShareASkippedNumber) {
    std::set<std::int64_t> every3;
    for (std::int64_t n = 3; n < 20000; n += 3) {
        every3.insert(n);
    }
    auto taken = std::make_shared<TakenNumbers>(every3);
    FIDs.SetFreeNumberLookup([taken](std::int32_t Kind, std::int64_t After) { return (*taken)(Kind, After); });
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::vector<std::vector<std::int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                got[t].push_back(FIDs.NextID(nkPermitDevice));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::int32_t> all;
    for (const auto& g : got) {
        for (std::int32_t n : g) {
            EXPECT_GT(n, 0);
            EXPECT_NE(n % 3, 0) << n;
            all.insert(n);
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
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
