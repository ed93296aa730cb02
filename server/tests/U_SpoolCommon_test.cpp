#include "server/U_SpoolCommon.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace kro {
namespace {

// The spool clock without a set clock is the local time, as the C library gives it.
TEST(SpoolClockTest, TheSystemClockReadsTheLocalTime) {
    for (int i = 0; i < 3; ++i) {
        const TDateTime before = ToDateValue(QDateTime::currentDateTime());
        const TDateTime now = SpoolDateNow({});
        const TDateTime after = ToDateValue(QDateTime::currentDateTime());
        // A millisecond of slack each side: the date value is a double of days.
        EXPECT_GE(now, before - 1.0 / MSecsPerDay);
        EXPECT_LE(now, after + 1.0 / MSecsPerDay);
    }
    const QDateTime set(QDate(2025, 4, 7), QTime(10, 30, 15, 250));
    EXPECT_EQ(SpoolDateNow([&] { return set; }), ToDateValue(set));
}

// The offset is asked again when the second moves: a new zone or a daylight-saving change shows within a second.
TEST(SpoolClockTest, TheLocalOffsetFollowsTheZoneAndDaylightSaving) {
    const QByteArray saved = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const std::int64_t winter = QDateTime(QDate(2025, 1, 15), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const std::int64_t summer = QDateTime(QDate(2025, 7, 15), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const struct {
        const char* Zone;
        std::int64_t Second;
        int Offset;
    } cases[] = {
        {"Europe/Berlin", winter, 3600},
        {"Asia/Seoul", winter, 3600}, // within the same second the kept offset answers
        {"Asia/Seoul", winter + 1, 32400},
        {"Europe/Berlin", summer, 7200},
        {"Asia/Seoul", summer + 1, 32400},
        {"UTC", summer + 2, 0},
        {"Europe/Berlin", winter + 1, 3600},
    };
    TLocalOffsetCache cache;
    for (const auto& c : cases) {
        qputenv("TZ", c.Zone);
        ::tzset();
        EXPECT_EQ(cache.OffsetAt(c.Second), c.Offset) << c.Zone << " " << c.Second;
    }
    if (hadZone) {
        qputenv("TZ", saved);
    } else {
        qunsetenv("TZ");
    }
    ::tzset();
}

} // namespace
} // namespace kro
