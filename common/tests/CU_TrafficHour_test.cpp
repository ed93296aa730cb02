/*
 * Checks how one stored hour of traffic counters is brought to the 64-port layout, summed over
 * chosen ports and labelled. TrafficHour builds an hour in memory and writes it out in the wide or
 * the narrow layout, which then serve as input and as expected result. Both layouts take 32 bytes
 * for each minute and port: 60 x 64 x 32 = 122,880 and 60 x 30 x 32 = 57,600. Conversion comes
 * before summing, because the sums accept only the wide layout.
 */
#include "common/CU_TrafficHour.h"

#include "common/CU_Zlib.h"
#include "testing/TrafficHourBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace kro {
namespace {

using test::TrafficHour;

TEST(TrafficHourTo64Ports, ReadsBothLayoutsRawOrCompressedAndRefusesTheRest) {
    TrafficHour hour;
    hour.SetAll(1, 1000, 2000);
    hour.SetAll(30, 3, 4);
    hour.SetAll(31, 5, 6); // beyond the 30-port layout
    const QByteArray wide = hour.Wide();
    const QByteArray narrow = hour.Narrow();
    // What a narrow hour must become once widened: the same counters, with port 31 at zero because
    // the 30-port layout has no room for it.
    TrafficHour narrowAsWide = hour;
    narrowAsWide.SetAll(31, 0, 0);
    // A raw hour whose first bytes happen to read as a zlib header is still the hour.
    TrafficHour zlibLike;
    // Stored with the low byte first, 0x9C78 begins with 78 9C, a common zlib header. The size
    // must therefore decide before the header does, and the assertion below makes sure the trap is
    // really set.
    zlibLike.Set(0, 1, 0x9C78, 0);
    ASSERT_EQ(zlibLike.Narrow().left(2), QByteArray("\x78\x9C", 2));

    struct Case {
        const char* Name;
        QByteArray Blob;
        // Without a value the blob must be refused.
        std::optional<QByteArray> Expected;
    };
    const Case cases[] = {
        {"64-port raw, 122,880 bytes", wide, wide},
        {"30-port raw, 57,600 bytes", narrow, narrowAsWide.Wide()},
        {"64-port compressed", *ZlibCompress(wide), wide},
        {"30-port compressed", *ZlibCompress(narrow), narrowAsWide.Wide()},
        {"raw hour that starts like a stream", zlibLike.Narrow(), zlibLike.Wide()},
        {"not a stream", QByteArray("\x01\x02garbage", 9), std::nullopt},
        {"one byte short of the 30-port layout", narrow.left(kTrafficHour30Size - 1), std::nullopt},
        {"one byte over the 64-port layout", wide + QByteArray(1, '\0'), std::nullopt},
        {"truncated stream", ZlibCompress(wide)->left(100), std::nullopt},
        {"stream followed by extra bytes", *ZlibCompress(narrow) + QByteArray("xx"), std::nullopt},
        {"inflates beyond the 64-port layout", *ZlibCompress(QByteArray(kTrafficHour64Size + 1, '\x01')), std::nullopt},
        {"inflates to no layout", *ZlibCompress(QByteArray(1000, '\x01')), std::nullopt},
        {"inflates to 30-port layout less one byte", *ZlibCompress(narrow.left(kTrafficHour30Size - 1)), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        QString error;
        const auto got = TrafficHourTo64Ports(c.Blob, &error);
        EXPECT_EQ(got.has_value(), c.Expected.has_value()) << c.Name;
        if (got && c.Expected) {
            // Compared inside EXPECT_TRUE, so a mismatch does not print two blobs of 122,880
            // bytes.
            EXPECT_TRUE(*got == *c.Expected) << c.Name;
        }
        // The error text must be set exactly when there is no result.
        EXPECT_EQ(error.isEmpty(), got.has_value()) << c.Name;
    }
}

TEST(SumTrafficHour, GroupsMinutesFromTheIntervalStartAndCountsOnlyTheChosenPorts) {
    // The upward counts are different powers of two, so a sum reveals which entries went into it.
    TrafficHour hour;
    hour.Set(0, 1, 1, 10);    // first minute of the first 5-minute interval
    hour.Set(4, 1, 2, 20);    // its last minute
    hour.Set(5, 1, 4, 40);    // first minute of the second interval
    hour.Set(59, 2, 8, 80);   // last minute of the hour, port 2
    hour.Set(30, 3, 16, 160); // a port that is not chosen
    hour.Set(30, 64, 32, 320);
    const QByteArray wide = hour.Wide();
    const TTrafficPortSet ports = TrafficPortSet({1, 2, 64, 0, 65, -3});
    EXPECT_EQ(ports.count(), 3u) << "numbers outside 1 to 64 are left out";

    const auto five = SumTrafficHour(wide, ports, 5);
    ASSERT_EQ(five.size(), 12u);
    // Minutes 0 and 4 share the first interval: 1 + 2 = 3. Minute 5 already opens the next one.
    EXPECT_EQ(five[0].Up, 3);
    EXPECT_EQ(five[0].Down, 30);
    EXPECT_EQ(five[1].Up, 4);
    // Minute 30 falls into interval 30 / 5 = 6, where the 16 of port 3 must be missing.
    EXPECT_EQ(five[6].Up, 32);
    EXPECT_EQ(five[11].Up, 8);
    EXPECT_EQ(five[11].Down, 80);
    EXPECT_EQ(five[2].Up, 0);

    const auto hourly = SumTrafficHour(wide, ports, 60);
    ASSERT_EQ(hourly.size(), 1u);
    EXPECT_EQ(hourly[0].Up, 1 + 2 + 4 + 8 + 32);
    EXPECT_EQ(hourly[0].Down, 10 + 20 + 40 + 80 + 320);

    // 7 does not divide the 60 minutes evenly, and 0 is no interval at all; both give an empty
    // result.
    EXPECT_TRUE(SumTrafficHour(wide, ports, 7).empty());
    EXPECT_TRUE(SumTrafficHour(wide, ports, 0).empty());
    EXPECT_TRUE(SumTrafficHour(hour.Narrow(), ports, 5).empty()) << "only the 64-port layout is summed";
}

TEST(SumTrafficHour, SaturatesInsteadOfWrapping) {
    TrafficHour hour;
    // Two minutes at half the maximum reach only the limit less one, so it takes a third to pass
    // it.
    hour.SetAll(1, std::numeric_limits<qint64>::max() / 2, std::numeric_limits<qint64>::min() / 2);
    const auto sums = SumTrafficHour(hour.Wide(), TrafficPortSet({1}), 60);
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0].Up, std::numeric_limits<qint64>::max());
    EXPECT_EQ(sums[0].Down, std::numeric_limits<qint64>::min());
}

TEST(TrafficLabels, MonthFirstThenHourAndMinute) {
    // A day above 12 cannot be taken for a month, so the order of the two is plain to see.
    const QDate day(2026, 3, 15);
    EXPECT_EQ(TrafficHourLabel(day, 0), QStringLiteral("03.15 - 00"));
    EXPECT_EQ(TrafficHourLabel(day, 23), QStringLiteral("03.15 - 23"));
    EXPECT_EQ(TrafficFiveMinuteLabel(day, 0, 0), QStringLiteral("03.15 - 00:00"));
    EXPECT_EQ(TrafficFiveMinuteLabel(day, 23, 55), QStringLiteral("03.15 - 23:55"));
}

} // namespace
} // namespace kro
