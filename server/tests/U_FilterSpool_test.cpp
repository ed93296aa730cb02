#include "server/U_FilterSpool.h"

#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"
#include "testing/DetectionMessages.h"

#include "common/U_PeerConst.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace kro {
namespace {

using test::Detection;
using test::KindTail;
using test::Message;

// Half an hour after midnight: a detection an hour old belongs to the day before.
const QDateTime kNow(QDate(2025, 4, 7), QTime(0, 30, 0));
const QDateTime kSwitchTime(QDate(2025, 3, 2), QTime(12, 0, 0));

// A field of a packed record as a value: the test macros take references, which a packed field cannot give.
template <typename T> T Copy(T Value) {
    return Value;
}

std::int64_t Time64Of(const QDateTime& T) {
    return DateTimeToSeconds(ToDateValue(T));
}

class FilterSpoolTest : public ::testing::Test {
protected:
    test::TempHome Home;
    test::HandClock Clock{kNow};
};

TEST_F(FilterSpoolTest, EachKindKeepsItsBytesFlowActionTimeBaseAndDay) {
    const auto sent = static_cast<std::int32_t>(kSwitchTime.toSecsSinceEpoch());
    const auto hourAgo = static_cast<std::int32_t>(kNow.toSecsSinceEpoch() - 3600);
    struct Case {
        std::uint8_t Kind;
        KindTail Tail;
        std::uint8_t Flow;
        std::int32_t Duration;
        std::int32_t ActionValue;
        std::int32_t Time; // seconds since 1970
        QDate Day;
        const char* Tables;
    };
    const std::vector<Case> cases = {
        {11, {}, 0, 0, 0, sent, kSwitchTime.date(), "20250302"},
        {15, {}, 0, 0, 0, sent, kNow.date(), "20250407"}, // the server's day, whatever the switch's time
        {17, {0, 3, 0}, 3, 0, 0, sent, kSwitchTime.date(), "20250302"},
        {18, {3600, 4, 1234}, 4, 3600, 1234, hourAgo, QDate(2025, 4, 6), "20250406"},
    };
    TFilterSpooler spool(Clock.Clock());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        const TMDSDetectionRec meant = Detection(100 + c.Kind, sent);
        spool.Lock();
        const TMDS_Filter* f = spool.AddDetection(1001, Message(c.Kind, meant, c.Tail));
        ASSERT_NE(f, nullptr);
        const QByteArray area = f->AreaBytes();
        const TMDS_Filter copy = *f;
        spool.Unlock();

        // Bytes 1-88 and 93 as the switch meant them: texts readable again for the scrambled kinds.
        const QByteArray meantBytes(reinterpret_cast<const char*>(&meant), sizeof(meant));
        EXPECT_EQ(area.mid(1, 88), meantBytes.mid(1, 88));
        EXPECT_EQ(QByteArray(copy.Area().SigName, 16), QByteArray("SYN flood to web"));
        EXPECT_EQ(copy.Area().Kind, c.Kind);
        EXPECT_EQ(copy.Area().Spoofing, 1);
        EXPECT_EQ(copy.GetFlowAction(), c.Flow);
        EXPECT_EQ(copy.GetDuration(), c.Duration);
        EXPECT_EQ(Copy(copy.Area().ActionValue), c.ActionValue);
        EXPECT_EQ(copy.GetDetectTime(), c.Time);
        EXPECT_EQ(copy.GetDetectDay(), static_cast<std::int32_t>(ToDateValue(c.Day)));
        EXPECT_EQ(copy.MDSTable(), QStringLiteral("MDS_") + QLatin1String(c.Tables));
        EXPECT_EQ(copy.MDSLTable(), QStringLiteral("MDSL_") + QLatin1String(c.Tables));
        EXPECT_EQ(copy.MDSSTable(), QStringLiteral("MDSS_") + QLatin1String(c.Tables));
        EXPECT_EQ(copy.DayText(), QLatin1String(c.Tables));
        // Fresh state of every kind.
        EXPECT_EQ(copy.GetState(), fsNew);
        EXPECT_EQ(copy.GetDeviceID(), 1001);
        EXPECT_EQ(copy.GetDropSum(), 0);
        EXPECT_EQ(copy.GetLogCount(), 0);
        EXPECT_EQ(copy.GetCreated(), ToDateValue(kNow));
        EXPECT_EQ(copy.GetLastSeen(), static_cast<std::uint32_t>(DateTimeToPackedTime(ToDateValue(kNow))));
        EXPECT_EQ(copy.GetMinuteIndex(), copy.GetLastSeen() / 60);
        EXPECT_EQ(copy.GetExpireTime(), static_cast<std::int64_t>(copy.GetLastSeen()) + 180);
        EXPECT_EQ(copy.LogData(), spool.LogData());
    }
    // The kind whose day is the server's needs no time from the switch.
    spool.Lock();
    const TMDS_Filter* undated = spool.AddDetection(1001, Message(15, Detection(200, 0), {}));
    const QString undatedTable = undated != nullptr ? undated->MDSLTable() : QString();
    spool.Unlock();
    EXPECT_EQ(undatedTable, QStringLiteral("MDSL_20250407"));
    EXPECT_EQ(spool.Count(), 5);
}

// A start report that waited in the spooler (for a database out of reach) is dated by its arrival, not by when it
// was handled: its creation, last report, minute, age-based time and server's day, across midnight.
TEST_F(FilterSpoolTest, AStartThatWaitedIsDatedByItsArrival) {
    const auto sent = static_cast<std::int32_t>(kSwitchTime.toSecsSinceEpoch());
    const QDateTime arrived(QDate(2025, 4, 6), QTime(23, 58, 30)); // before midnight; handled at 00:30
    struct Case {
        std::uint8_t Kind;
        KindTail Tail;
        std::int32_t Time; // seconds since 1970
        const char* Tables;
    };
    const std::vector<Case> cases = {
        {11, {}, sent, "20250302"},
        {15, {}, sent, "20250406"}, // the day it arrived
        {18, {60, 0, 0}, static_cast<std::int32_t>(arrived.toSecsSinceEpoch() - 60), "20250406"},
    };
    TFilterSpooler spool(Clock.Clock());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        spool.Lock();
        const TMDS_Filter* f =
            spool.AddDetection(1001, Message(c.Kind, Detection(300 + c.Kind, sent), c.Tail), ToDateValue(arrived));
        ASSERT_NE(f, nullptr);
        const TMDS_Filter copy = *f;
        spool.Unlock();
        const auto packed = static_cast<std::uint32_t>(DateTimeToPackedTime(ToDateValue(arrived)));
        EXPECT_EQ(copy.GetDetectTime(), c.Time);
        EXPECT_EQ(copy.DayText(), QLatin1String(c.Tables));
        EXPECT_EQ(copy.GetCreated(), ToDateValue(arrived));
        EXPECT_EQ(copy.GetLastSeen(), packed);
        EXPECT_EQ(copy.GetMinuteIndex(), packed / 60);
    }
}

TEST_F(FilterSpoolTest, AMessageThatCannotMakeAWholeFilterAddsNothing) {
    const auto sent = static_cast<std::int32_t>(kSwitchTime.toSecsSinceEpoch());
    struct Case {
        const char* Name;
        std::int32_t DeviceID;
        QByteArray Message;
        const char* Logged;
    };
    const QByteArray k11 = Message(11, Detection(1, sent), {});
    QByteArray endReport = k11;
    endReport[0] = 12;
    const std::vector<Case> cases = {
        {"kind 11 short", 1001, k11.left(93), "refused: MDS_Filter.Create (last from"},
        {"kind 15 long", 1001, Message(15, Detection(1, sent), {}) + 'x', "refused: MDS_Filter.Create2 (last from"},
        {"kind 17 of kind 11's size", 1001, Message(17, Detection(1, sent), {}).left(94),
         "refused: MDS_Filter.Create3 (last from"},
        {"kind 18 short", 1001, Message(18, Detection(1, sent), {60, 0, 0}).left(99),
         "refused: MDS_Filter.Create4 (last from"},
        {"negative time", 1001, Message(11, Detection(1, -5), {}), "refused: MDS_Filter.Create (last from"},
        // Nothing dates these: their day would be 1970-01-01, whose tables the server never keeps.
        {"kind 11 without a time", 1001, Message(11, Detection(1, 0), {}), "refused: MDS_Filter.Create (last from"},
        {"kind 17 without a time", 1001, Message(17, Detection(1, 0), {}), "refused: MDS_Filter.Create3 (last from"},
        {"future age", 1001, Message(18, Detection(1, sent), {-60, 0, 0}), "refused: MDS_Filter.Create4 (last from"},
        {"age before 1970", 1001, Message(18, Detection(1, sent), {0x7FFFFFFF, 0, 0}),
         "refused: MDS_Filter.Create4 (last from"},
        {"no detection kind", 1001, endReport, "refused: TFilterSpooler.AddDetection (last from"},
        {"empty", 1001, QByteArray(), "refused: TFilterSpooler.AddDetection (last from"},
        {"negative device", -1, k11, "refused: TFilterSpooler.AddDetection (last from"},
    };
    TFilterSpooler spool(Clock.Clock());
    // Refusals are counted, a line per reason and second: each case's count is written before it is looked for.
    AgentRecordRefusals().Flush(true);
    for (const Case& c : cases) {
        const QByteArray before = test::DailyLogText();
        EXPECT_EQ(spool.AddDetection(c.DeviceID, c.Message), nullptr) << c.Name;
        AgentRecordRefusals().Flush(true);
        const QByteArray after = test::DailyLogText();
        EXPECT_EQ(after.count(c.Logged), before.count(c.Logged) + 1) << c.Name;
    }
    EXPECT_EQ(spool.Count(), 0);
    EXPECT_TRUE(spool.IsEmpty());
}

TEST_F(FilterSpoolTest, LookupsCountsAndRemovalGoByDeviceAndSequenceNumber) {
    const auto sent = static_cast<std::int32_t>(kSwitchTime.toSecsSinceEpoch());
    TFilterSpooler spool(Clock.Clock());
    ASSERT_NE(spool.AddDetection(1001, Message(11, Detection(7, sent), {})), nullptr);
    ASSERT_NE(spool.AddDetection(1002, Message(17, Detection(7, sent), {0, 2, 0})), nullptr); // same number
    ASSERT_NE(spool.AddDetection(1001, Message(18, Detection(8, sent), {30, 1, 0})), nullptr);
    EXPECT_FALSE(spool.IsEmpty());

    spool.Lock();
    TMDS_Filter* a = spool.FindDetection(1001, 7);
    TMDS_Filter* b = spool.FindDetection(1002, 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->GetFlowAction(), 2);
    EXPECT_EQ(spool.FindDetection(1001, 9), nullptr);
    EXPECT_EQ(spool.FindDetection(-1001, 7), nullptr);
    a->SetDropSum(0x0102030405060708);
    spool.Unlock();
    EXPECT_EQ(spool.CountOfDevice(1001), 2);
    EXPECT_EQ(spool.CountOfDevice(1002), 1);
    EXPECT_EQ(spool.CountOfDevice(1003), 0);

    // Reply 1123: device id, sequence number and drop sum of each, in list order.
    const QByteArray list = spool.ListRecords();
    ASSERT_EQ(list.size(), 3 * kDetectionListRecordSize);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, 0), 1001);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, 4), 7);
    EXPECT_EQ(test::ReadLE<std::int64_t>(list, 8), 0x0102030405060708);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, 16), 1002);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, 36), 8);

    spool.DeleteDeviceData(1001);
    EXPECT_EQ(spool.Count(), 1);
    EXPECT_EQ(spool.DeviceIDAt(0), 1002);
    spool.ClearList();
    EXPECT_EQ(spool.Count(), 0);
    EXPECT_TRUE(spool.IsEmpty());
    EXPECT_TRUE(spool.ListRecords().isEmpty());
}

TEST_F(FilterSpoolTest, SetStateRefreshesTheLastReportUnlessTheDetectionEnded) {
    TFilterSpooler spool(Clock.Clock());
    spool.Lock();
    TMDS_Filter* f = spool.AddDetection(1001, Message(11, Detection(1, 1000), {}));
    ASSERT_NE(f, nullptr);
    const std::uint32_t first = f->GetLastSeen();
    Clock.Advance(100);
    f->SetState(fsReported);
    EXPECT_EQ(f->GetLastSeen(), first + 100);
    EXPECT_EQ(spool.TimeAt(0), static_cast<std::int64_t>(first) + 100 + 180 + PackedTimeOffset);
    Clock.Advance(100);
    f->SetState(fsEnded);
    EXPECT_EQ(f->GetState(), fsEnded);
    EXPECT_EQ(f->GetLastSeen(), first + 100);
    spool.Unlock();
}

// The server's "FilterSpoolSaver" over a real spool: its tick stamp comes from the same hand clock. An end that
// waits for the database keeps its detection, which the saver ends on a later turn, once.
TEST_F(FilterSpoolTest, TheSaverKeepsARefreshedDetectionAndClosesASilentOneOnce) {
    auto owned = std::make_unique<TFilterSpooler>(Clock.Clock());
    TFilterSpooler& spool = *owned;
    std::vector<std::pair<std::int32_t, std::int32_t>> closed; // device, sequence number
    std::vector<std::pair<std::int32_t, std::int32_t>> waited; // ends tried while the database was away
    bool away = false; // the end of device 1003's detection waits for the database
    TKRO_ServerEvents events;
    events.OnFilterSpoolSave = [&](TDeviceDataRec* Data, TServerFilterSpool& Spool, int I) {
        EXPECT_NE(Data, nullptr);
        const TMDS_Filter* f = static_cast<TFilterSpooler&>(Spool).Item(I);
        if (away && f->GetDeviceID() == 1003) {
            waited.emplace_back(f->GetDeviceID(), f->GetSeqNo());
            return false;
        }
        closed.emplace_back(f->GetDeviceID(), f->GetSeqNo());
        return true;
    };
    TKRO_ServerParts parts;
    parts.FilterSpool = std::move(owned);
    parts.TimerClock = std::make_shared<test::TickClock>();
    parts.Time64 = [this] { return Time64Of(Clock.Now()); };
    parts.BlockSuffix = test::UniqueBlockName("");
    TKRO_Server server(3, 0, 300000, false, std::move(events), std::move(parts));

    const auto sent = static_cast<std::int32_t>(kSwitchTime.toSecsSinceEpoch());
    // 1003 first: the saver walks the list from its end, and an end that waits leaves the rest of its pass alone.
    ASSERT_NE(spool.AddDetection(1003, Message(11, Detection(3, sent), {})), nullptr);
    ASSERT_NE(spool.AddDetection(1001, Message(11, Detection(1, sent), {})), nullptr);
    ASSERT_NE(spool.AddDetection(1002, Message(18, Detection(2, sent), {60, 0, 0})), nullptr);
    struct Pass {
        int At;      // seconds after the reports
        bool Report; // device 1001 reports detection 1 again before the pass
        bool Away;   // the database is away during the pass
        std::vector<std::pair<std::int32_t, std::int32_t>> Closed; // in total, after the pass
        int Waited;                                                // ends of 1003 that waited, in total
    };
    const std::vector<Pass> passes = {
        {5, false, false, {}, 0},
        {100, true, false, {}, 0},
        {180, false, false, {}, 0},                     // due, not past it
        {181, false, true, {{1002, 2}}, 1},             // silent for more than 180 s; 1003's end waits
        {200, false, true, {{1002, 2}}, 2},             // tried again, still waiting
        {205, false, false, {{1002, 2}, {1003, 3}}, 2}, // the database is back: ended
        {280, false, false, {{1002, 2}, {1003, 3}}, 2},
        {281, false, false, {{1002, 2}, {1003, 3}, {1001, 1}}, 2}, // 180 s after its repeat
        {600, false, false, {{1002, 2}, {1003, 3}, {1001, 1}}, 2}, // each is closed once
    };
    for (const Pass& p : passes) {
        Clock.Advance(p.At - static_cast<int>(kNow.secsTo(Clock.Now())));
        away = p.Away;
        if (p.Report) {
            spool.Lock();
            TMDS_Filter* f = spool.FindDetection(1001, 1);
            ASSERT_NE(f, nullptr);
            f->SetState(fsReported);
            spool.Unlock();
        }
        server.On_FilterSpoolSaverTimer(Time64Of(Clock.Now()));
        EXPECT_EQ(closed, p.Closed) << "pass at " << p.At;
        EXPECT_EQ(static_cast<int>(waited.size()), p.Waited) << "pass at " << p.At;
        EXPECT_EQ(spool.CountOfDevice(1003), p.Closed.size() < 2 ? 1 : 0) << "pass at " << p.At;
    }
    EXPECT_EQ(spool.Count(), 0);
    EXPECT_TRUE(spool.IsEmpty());
}

TEST_F(FilterSpoolTest, AgentThreadsAndTheSaverShareTheListWithoutLosingADetection) {
    auto owned = std::make_unique<TFilterSpooler>(Clock.Clock());
    TFilterSpooler& spool = *owned;
    std::atomic<int> closed{0};
    TKRO_ServerEvents events;
    events.OnFilterSpoolSave = [&](TDeviceDataRec*, TServerFilterSpool&, int) {
        ++closed;
        return true;
    };
    TKRO_ServerParts parts;
    parts.FilterSpool = std::move(owned);
    parts.TimerClock = std::make_shared<test::TickClock>();
    parts.Time64 = [this] { return Time64Of(Clock.Now()); };
    parts.BlockSuffix = test::UniqueBlockName("");
    TKRO_Server server(4, 0, 300000, false, std::move(events), std::move(parts));

    constexpr int kAgents = 4;
    constexpr int kReports = 400;
    std::atomic<int> added{0};
    std::atomic<bool> reporting{true};
    // Far enough ahead that every pass closes whatever is open: the list keeps changing under the agents.
    const std::int64_t late = Time64Of(kNow) + 100000;
    std::thread saver([&] {
        while (reporting.load()) {
            server.On_FilterSpoolSaverTimer(late);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> agents;
    for (int a = 0; a < kAgents; ++a) {
        agents.emplace_back([&, a] {
            for (int n = 0; n < kReports; ++n) {
                const std::int32_t seq = n % 20;
                // As the agent handlers do: the lock from the lookup to the end of the use.
                spool.Lock();
                if (TMDS_Filter* f = spool.FindDetection(1001 + a, seq)) {
                    f->SetState(fsReported);
                } else if (spool.AddDetection(1001 + a, Message(11, Detection(seq, 1000), {})) != nullptr) {
                    ++added;
                }
                spool.Unlock();
            }
        });
    }
    for (auto& t : agents) {
        t.join();
    }
    reporting = false;
    saver.join();
    EXPECT_GT(added.load(), 0);
    EXPECT_EQ(added.load(), closed.load() + spool.Count());
}

} // namespace
} // namespace kro
