/*
 * Checks how stored traffic hours become the rows and the peak of a trend chart, once per database
 * engine. A test creates day tables, inserts hour blobs for a device, calls Build and compares the
 * rows read back from the memory connection with labels and rates worked out by hand. A rate is
 * bytes times 8, divided by the seconds of the interval and by 1024. Rows hold it cut to a whole
 * number, with the down direction negative, while the peak is positive and keeps its fraction.
 */
#include "reporter/U_TrafficTrend.h"

#include "reporter/tests/ReportTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace kro::reporter {
namespace {

using test::TrafficHour;

// The hour blob's decoding is common's (common/tests/CU_TrafficHour_test.cpp); here only what the reporter
// adds: labels of day numbers and the trend rows built from stored hours.
TEST(TrafficTrendLabels, MonthFirstThenHourAndMinute) {
    const qint64 day = DateToDayNumber(QDate(2026, 3, 15));
    EXPECT_EQ(HourLabel(day, 7), QStringLiteral("03.15 - 07"));
    EXPECT_EQ(FiveMinuteLabel(day, 7, 35), QStringLiteral("03.15 - 07:35"));
    EXPECT_EQ(FiveMinuteLabel(day, 23, 55), QStringLiteral("03.15 - 23:55"));
}

// Two connections are at work: FDb holds the day tables that are read, and FMemory receives the
// trend rows. FTrend is given both and is declared last, so it is destroyed before either of them.
class TrafficTrendTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        FDb = std::make_unique<test::TestDatabase>(GetParam());
        // A failed assertion ends SetUp before FTrend exists; GoogleTest then skips the test body,
        // so no test runs with a null FTrend.
        ASSERT_TRUE(FDb->Ok()) << qPrintable(FDb->Error());
        FTrend = std::make_unique<TTrafficTrend>(FDb->Db(), FMemory.Db());
    }
    TKroDatabase& Db() { return FDb->Db(); }
    static TDateTime At(const QDate& Day, int Hour = 12) { return ToDateValue(Day, QTime(Hour, 0)); }
    void Table(const QDate& Day) { test::CreateTrafficTable(Db(), Day); }
    void Hour(const QDate& Day, int HH, const QByteArray& Blob, qint64 ID = kDevice) {
        test::InsertTraffic(Db(), Day, ID, HH, Blob);
    }
    std::vector<TTrafficRow> Rows() {
        QString error;
        auto rows = ReadTrafficRows(FMemory.Db(), &error);
        EXPECT_TRUE(rows.has_value()) << qPrintable(error);
        return rows.value_or(std::vector<TTrafficRow>());
    }
    // The rows that carry traffic, as "label up/down".
    QStringList NonZero() {
        QStringList out;
        for (const TTrafficRow& r : Rows()) {
            if (r.Trf_Up != 0 || r.Trf_Dn != 0) {
                out.append(QStringLiteral("%1 %2/%3").arg(r.sTime).arg(r.Trf_Up).arg(r.Trf_Dn));
            }
        }
        return out;
    }
    // End comes before Start here, in the order BuildTrafficTable takes them. A failed build gives
    // -1, which none of the tests expects as a peak, so the caller's own comparison fails too.
    double Build(const std::vector<int>& Ports, int Term, TDateTime End, TDateTime Start, int PortCount = 28) {
        QString error;
        const auto peak = FTrend->BuildTrafficTable({kDevice, PortCount}, Ports, Term, End, Start, &error);
        EXPECT_TRUE(peak.has_value()) << qPrintable(error);
        return peak.value_or(-1);
    }

    static constexpr qint64 kDevice = 1001;
    const QDate FDay{2026, 3, 15};
    test::TempHome FHome;
    test::MemoryConnection FMemory;
    std::unique_ptr<test::TestDatabase> FDb;
    std::unique_ptr<TTrafficTrend> FTrend;
};

TEST_P(TrafficTrendTest, HourlyRateOfFourHundredFiftyMillionBytesIs976) {
    // 7 days apart: a span above 5 days gives hourly rows.
    const QDate start = FDay.addDays(-7);
    // Both ends count: 03.08 to 03.15 is eight days, hence the 8 * 24 = 192 hourly rows expected
    // below.
    for (QDate d = start; d <= FDay; d = d.addDays(1)) {
        Table(d);
    }
    TrafficHour hour;
    hour.SetAll(2, 7500000, 3750000); // 450,000,000 and 225,000,000 bytes in the hour
    Hour(FDay.addDays(-3), 9, *ZlibCompress(hour.Wide()));
    const double peak = Build({2}, 1, At(FDay), At(start));
    EXPECT_EQ(Rows().size(), 8u * 24u);
    EXPECT_EQ(Rows().front().sTime, QStringLiteral("03.08 - 00"));
    EXPECT_EQ(NonZero(), QStringList{QStringLiteral("03.12 - 09 976/-488")});
    // The row shows 976, but the peak is the uncut 976.5625.
    EXPECT_DOUBLE_EQ(peak, 450000000.0 * 8 / 3600 / 1024);
}

TEST_P(TrafficTrendTest, ThirtyAndSixtyFourPortFormsGiveTheSameRows) {
    Table(FDay);
    TrafficHour hour;
    for (int port = 1; port <= 30; ++port) {
        for (int m = 0; m < 60; ++m) {
            hour.Set(m, port, 1000 * port + m * 17, 500 * port + m);
        }
    }
    std::vector<int> all;
    for (int port = 1; port <= 30; ++port) {
        all.push_back(port);
    }
    std::vector<QStringList> results;
    for (const QByteArray& blob :
         {hour.Wide(), hour.Narrow(), *ZlibCompress(hour.Wide()), *ZlibCompress(hour.Narrow())}) {
        // The four forms share one day table and one hour, so the hour of the previous round has
        // to go before the next form is stored.
        TKroQuery(Db()).Exec(QStringLiteral("DELETE FROM [TableName]"),
                             TableNames::Dated(QStringLiteral("Trf_"), FDay));
        Hour(FDay, 4, blob);
        Build(all, 0, At(FDay), At(FDay), 30);
        results.push_back(NonZero());
    }
    // One stored hour covers twelve 5-minute intervals, and each of them carries traffic. In the
    // first, the 30 ports send 2,330,100 bytes up, which is 60.68 kbit/s.
    ASSERT_EQ(results[0].size(), 12);
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i], results[0]) << "form " << i;
    }
}

TEST_P(TrafficTrendTest, FiveMinuteSumsLandOnTheIntervalStartAndKeepTheDayEnd) {
    Table(FDay);
    TrafficHour last;
    for (int m = 55; m < 60; ++m) {
        last.Set(m, 1, 384000, 0); // 1,920,000 bytes in 5 minutes: 50 kbit/s
    }
    TrafficHour first;
    for (int m = 0; m < 5; ++m) {
        first.Set(m, 1, 0, 768000); // 100 kbit/s down
    }
    Hour(FDay, 23, *ZlibCompress(last.Wide()));
    Hour(FDay, 0, *ZlibCompress(first.Wide()));
    // Daily: only the end day, whatever the start.
    const double peak = Build({1}, 0, At(FDay, 18), At(FDay.addDays(-10)));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 288u);
    EXPECT_EQ(rows.front().sTime, QStringLiteral("03.15 - 00:00"));
    EXPECT_EQ(rows.back().sTime, QStringLiteral("03.15 - 23:55"));
    EXPECT_EQ(NonZero(), (QStringList{QStringLiteral("03.15 - 00:00 0/-100"), QStringLiteral("03.15 - 23:55 50/0")}));
    // The down rate wins over the 50 kbit/s up: the peak is taken by size, without the minus sign
    // that the row carries.
    EXPECT_DOUBLE_EQ(peak, 100.0);
}

TEST_P(TrafficTrendTest, SpanDecidesBetweenFiveMinuteAndHourlyRows) {
    struct Case {
        int Term;
        int SpanDays;
        std::size_t Rows;
        const char* Last;
    };
    const Case cases[] = {
        {1, 5, 6u * 288u, "03.15 - 23:55"}, // 5 days apart: 5-minute rows, 1728 of them
        {2, 6, 7u * 24u, "03.15 - 23"},     // above 5 days: hourly rows
        {1, 7, 8u * 24u, "03.15 - 23"},     // a week
        {1, -1, 0u, nullptr},               // an end before the start fills nothing
        {3, 2, 0u, nullptr},                // other terms fill nothing
        {4, 0, 0u, nullptr},
    };
    for (const Case& c : cases) {
        // This test creates no day table, so the peak is 0 in each case and the number of rows
        // alone tells which form was chosen. A span or term that fills nothing still succeeds with
        // 0; it is not an error.
        EXPECT_DOUBLE_EQ(Build({1}, c.Term, At(FDay), At(FDay.addDays(-c.SpanDays))), 0.0) << c.Term;
        const auto rows = Rows();
        EXPECT_EQ(rows.size(), c.Rows) << c.Term << "/" << c.SpanDays;
        if (c.Last != nullptr && !rows.empty()) {
            EXPECT_EQ(rows.back().sTime, QString::fromLatin1(c.Last));
        }
    }
}

TEST_P(TrafficTrendTest, DamagedOrMisSizedHoursAreSkippedAlone) {
    Table(FDay);
    TrafficHour good;
    good.SetAll(1, 7500000, 0);
    Hour(FDay, 3, QByteArray("\x78\x9c not zlib at all", 17));
    // This hour and the next are valid zlib streams that inflate to 122881 and 4096 bytes, so it
    // is their size that must get them skipped, not their compression.
    Hour(FDay, 4, *ZlibCompress(QByteArray(122881, '\x07')));
    Hour(FDay, 5, *ZlibCompress(QByteArray(4096, '\x07')));
    Hour(FDay, 6, *ZlibCompress(good.Wide()));
    Hour(FDay, 7, good.Wide().left(100000)); // raw bytes of no known size
    // Six days apart gives hourly rows, so the good hour shows up as a single row between the
    // skipped ones.
    Build({1}, 2, At(FDay), At(FDay.addDays(-6)));
    EXPECT_EQ(NonZero(), QStringList{QStringLiteral("03.15 - 06 976/0")});
    EXPECT_EQ(FTrend->SkippedHours(), 4);
    // Each skipped hour leaves a log line naming it.
    ASSERT_TRUE(FlushExceptionLog());
    QFile log(ExceptionLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(QStringLiteral("TrafficTrend.BuildDay")), 4) << qPrintable(text);
    for (const char* hour : {"hour 3 skipped", "hour 4 skipped", "hour 5 skipped", "hour 7 skipped"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(hour))) << hour;
    }
}

TEST_P(TrafficTrendTest, OnlyTheModelsPortsOfTheDeviceAreSummed) {
    Table(FDay);
    TrafficHour hour;
    hour.SetAll(24, 7500000, 0); // 976 kbit/s
    hour.SetAll(25, 7500000, 0); // beyond a 24-port model
    hour.SetAll(64, 7500000, 0);
    Hour(FDay, 1, *ZlibCompress(hour.Wide()));
    Hour(FDay, 2, *ZlibCompress(hour.Wide()), 1002); // another device
    const TDateTime start = At(FDay.addDays(-6));

    // Of the six ports asked for, only 24 lies within 1 to 24. The zero, the negative number and
    // those above the model's count add nothing and cause no error.
    EXPECT_NEAR(Build({24, 25, 64, 0, -3, 65}, 1, At(FDay), start, 24), 976.56, 0.01);
    EXPECT_EQ(NonZero(), QStringList{QStringLiteral("03.15 - 01 976/0")});
    Build({24, 25, 64}, 1, At(FDay), start, 64);
    // Three ports of 976.5625 make 2929.6875. The cut to 2929 comes after the adding; cutting each
    // port first would give 2928.
    EXPECT_EQ(NonZero(), QStringList{QStringLiteral("03.15 - 01 2929/0")});
    // A device that is not one of the maker's switches sums nothing, but its rows are there (a flat chart).
    EXPECT_EQ(Build({24}, 1, At(FDay), start, -1), 0.0);
    EXPECT_TRUE(NonZero().isEmpty());
    EXPECT_EQ(Rows().size(), 7u * 24u);
}

TEST_P(TrafficTrendTest, PeakOfAWeekIsTheLargestDayAndMissingDaysAreFlat) {
    // Only two of the eight days have a table.
    Table(FDay.addDays(-4));
    Table(FDay);
    TrafficHour big;
    big.SetAll(1, 0, 15000000); // 1953 kbit/s down
    TrafficHour small;
    small.SetAll(1, 750000, 0);
    Hour(FDay.addDays(-4), 10, *ZlibCompress(big.Wide()));
    Hour(FDay, 10, *ZlibCompress(small.Wide()));
    const double peak = Build({1}, 1, At(FDay), At(FDay.addDays(-7)));
    // 15,000,000 bytes a minute are 900,000,000 in the hour, and times 8 / 3600 / 1024 that is
    // 1953.125. The later day reaches only 97.65625, so the peak must come from the earlier one.
    EXPECT_NEAR(peak, 1953.125, 0.001);
    EXPECT_EQ(Rows().size(), 8u * 24u);
    EXPECT_EQ(NonZero(), (QStringList{QStringLiteral("03.11 - 10 0/-1953"), QStringLiteral("03.15 - 10 97/0")}));

    // One port alone is the same as a list of one; a second build replaces the rows.
    QString error;
    const auto portPeak = FTrend->BuildPortTrafficTable({kDevice, 28}, 1, 0, At(FDay), At(FDay), &error);
    ASSERT_TRUE(portPeak.has_value()) << qPrintable(error);
    // The rate is the same in 5-minute rows: 3,750,000 bytes * 8 / 300 / 1024 = 97.65625. The 288
    // rows checked next replace the 192 of the week, not add to them.
    EXPECT_NEAR(*portPeak, 97.66, 0.01);
    EXPECT_EQ(Rows().size(), 288u);
}

// Each TEST_P above runs once for every engine that DatabaseEngines returns, and SetUp opens a
// database of that engine.
INSTANTIATE_TEST_SUITE_P(Engines, TrafficTrendTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro::reporter
