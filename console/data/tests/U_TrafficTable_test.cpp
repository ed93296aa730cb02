/*
 * Tests how stored hours of port traffic become the rows of a table, from reading a single blob up
 * to a range of days. TrafficHour builds an hour minute by minute, AsServerStores turns it into
 * the compressed form, and Days wraps the result as the reader that BuildTrafficRows asks for a
 * day's hours. The expected sums can be worked out by hand from the minute values. Upward traffic
 * is counted positive and downward traffic negative, while the peak is a magnitude.
 */
#include "console/data/U_TrafficTable.h"

#include "server/DM_Traffic.h"

#include "common/CU_Zlib.h"
#include "testing/TrafficHourBuilder.h"

#include <gtest/gtest.h>

#include <map>

namespace kro::console {
namespace {

using kro::test::TrafficHour;

// The hour as the server stores it: its slice image compressed.
QByteArray AsServerStores(const QByteArray& Image) {
    const auto stream = CompressTrafficData(reinterpret_cast<const std::uint8_t*>(Image.constData()),
                                            static_cast<std::size_t>(Image.size()), {});
    // A failed compression becomes an empty array. The reader refuses that as an hour, so the
    // failure shows up in the expectations of the calling test.
    return stream.value_or(QByteArray());
}

// Days of stored hours; a day that is not listed has no table.
TTrafficDayReader Days(std::map<QDate, std::vector<TTrafficHourRow>> Stored) {
    // The lambda owns the map, so the reader stays valid after Days returns. Its nullopt means
    // that the day has no table, which differs from a table holding no hours.
    return [Stored = std::move(Stored)](const QDate& Day) -> std::optional<std::vector<TTrafficHourRow>> {
        const auto it = Stored.find(Day);
        if (it == Stored.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

const QDate kDay(2026, 3, 15);

TEST(TrafficTable, FiveMinuteRowsUpToFiveDaysApartHourlyRowsBeyond) {
    struct Case {
        QDate Start, End;
        std::size_t Rows;
        const char* First;
        const char* Last;
    };
    // March 1 to March 6 is five days apart and gives 6 days of 288 five-minute rows, 1728 in all.
    // One more day switches to 7 times 24, or 168, hourly rows. The February case crosses a month
    // end: 27, 28, 1 and 2 make four days. A reversed range or an invalid date gives no rows.
    const Case cases[] = {
        {QDate(2026, 3, 1), QDate(2026, 3, 6), 6 * 288, "03.01 - 00:00", "03.06 - 23:55"},
        {QDate(2026, 3, 1), QDate(2026, 3, 7), 7 * 24, "03.01 - 00", "03.07 - 23"},
        {kDay, kDay, 288, "03.15 - 00:00", "03.15 - 23:55"},
        {QDate(2026, 2, 27), QDate(2026, 3, 2), 4 * 288, "02.27 - 00:00", "03.02 - 23:55"},
        {kDay, kDay.addDays(-1), 0, "", ""},
        {QDate(), kDay, 0, "", ""},
    };
    for (const Case& c : cases) {
        // The reader knows no day at all, so the full set of rows must come from the date range
        // alone.
        const TTrafficTable table = BuildTrafficRows(c.Start, c.End, TrafficPortSet({1}), Days({}));
        ASSERT_EQ(table.Rows.size(), c.Rows) << c.First;
        EXPECT_EQ(table.Peak, 0);
        if (c.Rows > 0) {
            EXPECT_EQ(table.Rows.front().sTime, QLatin1String(c.First));
            EXPECT_EQ(table.Rows.back().sTime, QLatin1String(c.Last));
        }
        for (const TTrafficRow& row : table.Rows) {
            ASSERT_EQ(row.Trf_Up + row.Trf_Dn + row.Trf_Zero, 0) << row.sTime.toStdString();
        }
    }
}

TEST(TrafficTable, HourBlobsRawOrCompressedAreReadWrongSizesAreRefused) {
    TrafficHour hour;
    hour.SetAll(24, 10, 20); // a 24-port switch's last port: in both layouts
    const QByteArray narrow = hour.Narrow();
    const QByteArray wide = hour.Wide();
    // The two layouts hold 60 minutes for 30 or 64 ports; both sizes work out at 32 bytes for a
    // port and minute. A blob's size is what tells them apart.
    ASSERT_EQ(narrow.size(), 57600);
    ASSERT_EQ(wide.size(), 122880);

    struct Case {
        const char* Name;
        QByteArray Blob;
        bool Read;
    };
    // The refused blobs miss a valid size by one byte on either side, inflate to a wrong size, end
    // in mid-stream or are empty.
    const Case cases[] = {
        {"57,600 bytes raw", narrow, true},
        {"122,880 bytes raw", wide, true},
        {"30-port hour compressed by the server", AsServerStores(narrow), true},
        {"64-port hour compressed by the server", AsServerStores(wide), true},
        {"20,000 bytes that inflate to no hour", *ZlibCompress(QByteArray(20000, '\x05')), false},
        {"57,599 bytes", narrow.left(57599), false},
        {"122,881 bytes", wide + QByteArray(1, '\0'), false},
        {"a stream cut short", AsServerStores(wide).left(40), false},
        {"no bytes", QByteArray(), false},
    };
    for (const Case& c : cases) {
        qint64 peak = 0;
        QString error;
        // Fresh hourly rows for every case keep a refused blob's zeros from being hidden by an
        // earlier sum. Hour 7 belongs at index 7.
        std::vector<TTrafficRow> rows = TrafficDayRows(kDay, true);
        const bool read = AddTrafficHour(rows, true, {7, c.Blob}, TrafficPortSet({24}), peak, &error);
        EXPECT_EQ(read, c.Read) << c.Name;
        EXPECT_EQ(error.isEmpty(), c.Read) << c.Name;
        // Sixty minutes of 10 up and 20 down give 600 and -1200, and the peak is the larger
        // magnitude, 1200. A refused hour must leave rows and peak untouched.
        EXPECT_EQ(rows[7].Trf_Up, c.Read ? 600 : 0) << c.Name;
        EXPECT_EQ(rows[7].Trf_Dn, c.Read ? -1200 : 0) << c.Name;
        EXPECT_EQ(peak, c.Read ? 1200 : 0) << c.Name;
    }
}

TEST(TrafficTable, FirstAndLastIntervalsOfTheDayHaveTheirRows) {
    TrafficHour first;
    // Minutes 0 and 4 share the first five-minute row: 1 + 3 = 4 up and 2 + 4 = 6 down. Minute 5
    // already opens the second row.
    first.Set(0, 1, 1, 2); // 00:00 .. 00:04
    first.Set(4, 1, 3, 4);
    first.Set(5, 1, 100, 100); // 00:05
    TrafficHour last;
    // Minute 54 of hour 23 falls in row 23 * 12 + 10 = 286. Minutes 55 and 59 fall in row 287,
    // with 5 + 10 = 15 up and 6 + 20 = 26 down.
    last.Set(54, 1, 7, 7); // 23:50 .. 23:54
    last.Set(55, 1, 5, 6); // 23:55 .. 23:59
    last.Set(59, 1, 10, 20);
    // One hour is raw and the other compressed, so both forms are read within the same day.
    const auto read = Days({{kDay, {{0, first.Wide()}, {23, AsServerStores(last.Wide())}}}});

    const TTrafficTable five = BuildTrafficRows(kDay, kDay, TrafficPortSet({1}), read);
    ASSERT_EQ(five.Rows.size(), 288u);
    EXPECT_TRUE(five.Skipped.isEmpty()) << five.Skipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(five.Rows[0].sTime, QStringLiteral("03.15 - 00:00"));
    EXPECT_EQ(five.Rows[0].Trf_Up, 4);
    EXPECT_EQ(five.Rows[0].Trf_Dn, -6);
    EXPECT_EQ(five.Rows[1].Trf_Up, 100);
    EXPECT_EQ(five.Rows[286].sTime, QStringLiteral("03.15 - 23:50"));
    EXPECT_EQ(five.Rows[286].Trf_Up, 7);
    EXPECT_EQ(five.Rows[287].sTime, QStringLiteral("03.15 - 23:55"));
    EXPECT_EQ(five.Rows[287].Trf_Up, 15);
    EXPECT_EQ(five.Rows[287].Trf_Dn, -26);
    EXPECT_EQ(five.Peak, 100);

    // Six days apart is beyond the five-minute limit, so the same blobs are now summed by hour: 4
    // + 100 = 104 up for hour 0, and 7 + 15 = 22 up for hour 23.
    const TTrafficTable hourly = BuildTrafficRows(kDay, kDay.addDays(6), TrafficPortSet({1}), read);
    ASSERT_EQ(hourly.Rows.size(), 7u * 24);
    EXPECT_EQ(hourly.Rows[0].sTime, QStringLiteral("03.15 - 00"));
    EXPECT_EQ(hourly.Rows[0].Trf_Up, 104);
    EXPECT_EQ(hourly.Rows[0].Trf_Dn, -106);
    EXPECT_EQ(hourly.Rows[23].sTime, QStringLiteral("03.15 - 23"));
    EXPECT_EQ(hourly.Rows[23].Trf_Up, 22);
    EXPECT_EQ(hourly.Rows[23].Trf_Dn, -33);
    EXPECT_EQ(hourly.Rows[24].sTime, QStringLiteral("03.16 - 00"));
    EXPECT_EQ(hourly.Rows[24].Trf_Up, 0);
    EXPECT_EQ(hourly.Peak, 106);
}

TEST(TrafficTable, PortsAreSummedOnlyWhenChosenAndBadHoursAreSkipped) {
    TrafficHour hour;
    hour.SetAll(1, 1, 0);
    hour.SetAll(2, 10, 0);
    hour.SetAll(3, 100, 0);
    hour.SetAll(64, 1000, 0);
    const QByteArray blob = hour.Wide();
    // Just hour 5 is usable. Hours 24 and -1 lie outside the day, "x" is no number and the blob of
    // hour 6 is no hour, which makes the four skipped entries expected below.
    const auto read = Days({{kDay, {{5, blob}, {24, blob}, {-1, blob}, {QStringLiteral("x"), blob}, {6, "bad"}}}});

    struct Case {
        std::vector<int> Ports;
        qint64 HourSum;
    };
    // The sums are 60 minutes times the chosen ports' values: ports 2 and 3 give 60 * 110 = 6600,
    // ports 1 and 64 give 60 * 1001 = 60060. Ports 0 and 65 lie outside 1 to 64 and add nothing.
    const Case cases[] = {
        {{1}, 60}, {{2, 3}, 6600}, {{1, 64}, 60060}, {{}, 0}, {{0, 65}, 0},
    };
    for (const Case& c : cases) {
        const TTrafficTable table = BuildTrafficRows(kDay, kDay.addDays(6), TrafficPortSet(c.Ports), read);
        ASSERT_EQ(table.Rows.size(), 7u * 24);
        EXPECT_EQ(table.Rows[5].Trf_Up, c.HourSum);
        EXPECT_EQ(table.Peak, c.HourSum);
        // Bad hours are reported whichever ports are chosen, even when the selection is empty.
        EXPECT_EQ(table.Skipped.size(), 4) << table.Skipped.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
} // namespace kro::console
