/*
 * Checks the conversions between calendar dates, day values counted from 1899-12-30 with the time
 * as a fraction, seconds from that same origin, packed times and month indexes, and the formatting
 * of such values. Expected results are mostly literals in tables, so an error shared by two
 * inverse conversions still shows. Two small helpers build the input values and turn results into
 * readable text; the first test pins the day numbers that the others build on. The test of the
 * logged failure reads the exception log back as an INI file.
 */
#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kro {
namespace {

// Time parts left out mean midnight, so At with a date alone gives a whole number of days.
TDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int Ms = 0) {
    return ToDateValue(QDate(Y, M, D), QTime(H, N, S, Ms));
}

// Shows whole seconds only, so a comparison through Text does not see a difference in
// milliseconds.
QString Text(TDateTime Value) {
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), Value);
}

TEST(DateUtils, DayNumbersAroundTheOriginAndLeapDays) {
    // Day 0 is 1899-12-30, so 1900-01-01 is 2, 1900-02-01 is 33 and, with 28 days in February,
    // 1900-03-01 is 61. A leap day in 1900 would make it 62 and shift every later date.
    const struct {
        QDate Date;
        double Expected;
    } cases[] = {
        {QDate(1899, 12, 30), 0},   {QDate(1899, 12, 31), 1},    {QDate(1900, 3, 1), 61}, // 1900 is no leap year
        {QDate(2000, 1, 1), 36526}, {QDate(2000, 2, 29), 36585}, {QDate(2024, 2, 29), 45351},
        {QDate(2024, 3, 1), 45352}, {QDate(1899, 12, 29), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToDateValue(c.Date), c.Expected) << c.Date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(ToQDateTime(c.Expected).date(), c.Date) << c.Expected;
        const auto day = static_cast<std::int64_t>(c.Expected);
        EXPECT_EQ(DateToDayNumber(c.Date), day);
        EXPECT_EQ(DayNumberToDate(day), c.Date);
        EXPECT_EQ(SecondsToDayNumber(day * SecsPerDay), day);
        // First and last second of a day must give the same day. For day -1 these are -86400 and
        // -1, so the division has to round down; cutting toward zero would put -1 into day 0.
        EXPECT_EQ(SecondsToDayNumber(day * SecsPerDay + SecsPerDay - 1), day);
    }
    EXPECT_EQ(SecondsToDayNumber(-1), -1);
    // An invalid date gives 0, which is also the number of 1899-12-30, so the result alone does
    // not tell the two apart.
    EXPECT_EQ(DateToDayNumber(QDate()), 0);
    // Before the origin the fraction still counts forward from midnight.
    EXPECT_EQ(At(1899, 12, 29, 6), -1.25);
    // The whole part picks the day and the size of the fraction the time: -1.25 is day -1 plus a
    // quarter of a day, 06:00. Hence -0.5 is noon of day 0, the same moment as 0.5.
    EXPECT_EQ(ToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(ToQDateTime(-0.5), QDateTime(QDate(1899, 12, 30), QTime(12, 0)));
    EXPECT_EQ(ToDateValue(QDateTime()), 0);
}

// The dates lie on both sides of 1970, and the last one is a millisecond before midnight, where a
// rounding error would change the day.
TEST(DateUtils, QtDateTimesRoundTripToTheMillisecond) {
    for (const QDateTime& dt :
         {QDateTime(QDate(2026, 3, 4), QTime(13, 5, 7, 89)), QDateTime(QDate(1963, 5, 17), QTime(3, 33, 20)),
          QDateTime(QDate(2036, 2, 5), QTime(23, 59, 59, 999))}) {
        EXPECT_EQ(ToQDateTime(ToDateValue(dt)), dt) << dt.toString(Qt::ISODateWithMs).toStdString();
    }
    // A time that rounds up to midnight belongs to the next day.
    EXPECT_EQ(ToQDateTime(1.0 - 0.0001 / 86400.0), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
}

// A half goes to the even neighbour: 0.5 gives 0, but 1.5 and 2.5 both give 2. The negative half
// follows the same rule, -1.5 giving -2.
TEST(DateUtils, RoundingTakesTheNearestWithHalvesToEven) {
    const struct {
        double Seconds;
        std::int64_t Expected;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {43200.5, 43200}, {0.25, 0}, {0.75, 1}, {-1.5, -2}};
    for (const auto& c : cases) {
        const TDateTime value = c.Seconds / 86400.0;
        ASSERT_EQ(value * 86400.0, c.Seconds); // the case is exact in binary
        EXPECT_EQ(RoundToSeconds(value), c.Expected) << c.Seconds;
    }
    // Neither value has a 64-bit count of seconds, and converting such a double to an integer is
    // undefined in C++, so the range must be checked before the conversion.
    EXPECT_THROW(RoundToSeconds(1e300), EIntOverflow);
    EXPECT_THROW(RoundToSeconds(std::numeric_limits<double>::quiet_NaN()), EIntOverflow);
    EXPECT_EQ(Text(1e300), QString()); // no date to show
}

TEST(DateUtils, SecondsAndPackedTimes) {
    EXPECT_EQ(DateTimeToSeconds(0), 0);
    EXPECT_EQ(DateTimeToSeconds(0.5), 43200);
    // 2000-01-01 is day 36526, and 36526 * 86400 = 3155846400. The packed time is that count less
    // 2000000000, so 1155846400, and the origin itself packs to -2000000000.
    EXPECT_EQ(DateTimeToSeconds(At(2000, 1, 1)), 3155846400);
    EXPECT_EQ(DateTimeToPackedTime(At(2000, 1, 1)), 1155846400);
    EXPECT_EQ(DateTimeToPackedTime(0), -2000000000);

    // Packed 0 stands for 2000000000 seconds: 23148 whole days and 12800 seconds, which is
    // 03:33:20.
    EXPECT_EQ(Text(PackedTimeToDateTime(0)), QStringLiteral("1963-05-17 03:33:20"));
    EXPECT_EQ(Text(PackedTimeToDateTime(MaxPackedTime32)), QStringLiteral("2036-02-05 06:28:15"));
    EXPECT_EQ(MaxPackedTime32, 2294967295u);
    // The limit is 4294967295 - 2000000000 = 2294967295. One more would carry the seconds past the
    // unsigned 32-bit range, and must throw instead of wrapping around to a date near 1899.
    EXPECT_THROW(PackedTimeToDateTime(MaxPackedTime32 + 1), EIntOverflow);
    EXPECT_THROW(PackedTimeToDateTime(0xFFFFFFFFu), EIntOverflow);
    EXPECT_THROW(PackedTimeToStr(QStringLiteral("yyyy"), MaxPackedTime32 + 1), EIntOverflow);
    EXPECT_EQ(PackedTimeToStr(QStringLiteral("yyyy.MM.dd HH:mm:ss"), 1155846400),
              QStringLiteral("2000.01.01 00:00:00"));

    // The 64-bit form reaches beyond 2036 and before 1963.
    EXPECT_EQ(Text(PackedTime64ToDateTime(MaxPackedTime32 + 1LL)), QStringLiteral("2036-02-05 06:28:16"));
    EXPECT_EQ(Text(PackedTime64ToDateTime(-2000000000)), QStringLiteral("1899-12-30 00:00:00"));
    EXPECT_EQ(PackedTime64ToStr(QStringLiteral("yyyymmdd"), 1155846400), QStringLiteral("20000101"));
    // Adding the 2000000000 seconds to the largest 64-bit value would overflow, so this has to be
    // caught before the addition.
    EXPECT_THROW(PackedTime64ToDateTime(std::numeric_limits<std::int64_t>::max()), EIntOverflow);

    // The end of the unsigned 32-bit seconds range is the same moment as the last 32-bit packed time.
    EXPECT_EQ(Text(SecondsToDateTime(0xFFFFFFFFu)), QStringLiteral("2036-02-05 06:28:15"));
    EXPECT_EQ(DateTimeToSeconds(SecondsToDateTime(0xFFFFFFFFu)), 4294967295LL);
    EXPECT_EQ(SecondsToDateTime(0), 0);

    // Both ends of the range and their neighbours must come back unchanged, although the value
    // passes through a floating-point day count on the way.
    for (const std::uint32_t packed : {0u, 1u, 1155846400u, MaxPackedTime32 - 1, MaxPackedTime32}) {
        EXPECT_EQ(DateTimeToPackedTime(PackedTimeToDateTime(packed)), static_cast<std::int64_t>(packed)) << packed;
    }
}

TEST(DateUtils, TimesOfTheDay) {
    EXPECT_EQ(SecondsToTimeStr(3725), QStringLiteral("01:02:05"));
    EXPECT_EQ(SecondsToTimeStr(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(SecondsToTimeStr(86399), QStringLiteral("23:59:59"));
    // A time of day runs from 0 to 86399 seconds; 86400 is already the next midnight and is
    // refused, not wrapped to 00:00:00.
    EXPECT_THROW(SecondsToTime(86400), EConvertError);
    EXPECT_THROW(SecondsToTimeStr(-1), EConvertError);
    EXPECT_EQ(SecondsToTime(43200), 0.5);

    EXPECT_EQ(TimeToSeconds(At(2024, 2, 29, 13, 5, 7, 999)), 13 * 3600 + 5 * 60 + 7); // milliseconds dropped
    // The day value here is -1.25, and its time is still 06:00, not 18:00.
    EXPECT_EQ(TimeToSeconds(At(1899, 12, 29, 6)), 6 * 3600);
    EXPECT_EQ(TimeToSeconds(0), 0);
}

TEST(DateUtils, MonthIndexes) {
    // The index is year * 12 + month with the month from 1 to 12: 2024 * 12 + 1 = 24289. December
    // therefore leaves a remainder of 0 and needs the year before: 24288 is December 2023, not a
    // month of 2024.
    EXPECT_EQ(DateToMonthIndex(At(2024, 1, 15)), 24289);
    EXPECT_EQ(MonthIndexToDate(2024 * 12), At(2023, 12, 1)); // month part 0
    EXPECT_EQ(MonthIndexToDate(24289), At(2024, 1, 1));
    EXPECT_EQ(MonthIndexToDate(2024 * 12 + 12), At(2024, 12, 1));
    // The index holds no day, so the way back lands on the first of the month.
    EXPECT_EQ(MonthIndexToDate(DateToMonthIndex(At(2024, 2, 29))), At(2024, 2, 1));
    EXPECT_THROW(MonthIndexToDate(0), EConvertError);
    EXPECT_THROW(MonthIndexToDate(-5), EConvertError);

    // Year and month must both match, while day and time do not count. The pairs stand on either
    // side of a month's end and in the same month of different years.
    const struct {
        TDateTime A;
        TDateTime B;
        bool Expected;
    } cases[] = {
        {At(2024, 2, 29, 23, 59), At(2024, 2, 1), true}, {At(2024, 3, 1), At(2024, 2, 10), false},
        {At(2024, 2, 1), At(2024, 2, 29), true},         {At(2024, 1, 31, 23, 59, 59), At(2024, 2, 1), false},
        {At(2023, 2, 28, 12), At(2023, 2, 1), true},     {At(2023, 2, 15), At(2024, 2, 15), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDateInMonth(c.A, c.B), c.Expected) << Text(c.A).toStdString() << " / " << Text(c.B).toStdString();
    }
}

TEST(DateUtils, IntToDateTimeLogsANegativeValueAndGivesZero) {
    test::TempHome home;
    SetExceptionLogClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
    // 90061 is 86400 + 3600 + 60 + 1, one day and 01:01:01.
    EXPECT_EQ(Text(IntToDateTime(90061)), QStringLiteral("1899-12-31 01:01:01"));
    EXPECT_EQ(IntToDateTime(0), 0);
    EXPECT_EQ(IntToDateTime(3155846400), At(2000, 1, 1));
    // -90061 leaves -3661 seconds after the whole day, which cannot be encoded as a time; the call
    // logs this and gives 0 without throwing. -86400 leaves nothing over and converts normally.
    EXPECT_EQ(IntToDateTime(-90061), 0);
    EXPECT_EQ(IntToDateTime(-86400), -1); // whole days need no time encoding

    TIniFile log(ExceptionLogFileName());
    bool found = false;
    // Searches all sections and keys, so the test depends only on the end of the logged text and
    // not on how entries are named.
    for (const QString& section : log.ReadSections()) {
        for (const QString& key : log.ReadSection(section)) {
            found = found ||
                    log.ReadString(section, key, QString())
                        .endsWith(QStringLiteral("/ CU_DateUtils.IntToDateTime : Invalid argument to time encode"));
        }
    }
    EXPECT_TRUE(found);
}

TEST(DateUtils, FormatLetters) {
    // Day, month, hour, minute and second all differ, so mixed-up letters show, and all but the
    // hour have one digit, which tells d from dd.
    const TDateTime afternoon = At(2024, 2, 9, 13, 5, 7, 42);
    const struct {
        const char* Format;
        const char* Expected;
    } cases[] = {
        {"yyyy.MM.dd hh:nn:ss", "2024.02.09 13:05:07"},
        {"yyyy.MM.dd HH:mm:ss", "2024.02.09 13:05:07"}, // m after an hour is minutes
        {"hh:nn:ss dd.mm.yyyy", "13:05:07 09.02.2024"}, // other letters between: a month again
        {"hh dd mm", "13 09 02"},
        {"hh \"x\" mm", "13 x 05"}, // quoted text does not count
        {"yyyyMMdd", "20240209"},
        {"yy/m/d h:n:s.zzz", "24/2/9 13:5:7.042"},
        {"ddd dddd mmm mmmm", "Fri Friday Feb February"},
        {"h:nn am/pm", "1:05 pm"},
        {"hh:nn AMPM", "01:05 PM"},
        {"\"Days \" hh\" h,\" nn\" m,\" ss \"s ) ", "Days  13 h, 05 m, 07 s ) "},
        {"'yyyy' yyyy", "yyyy 2024"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.Format), afternoon).toStdString(), c.Expected) << c.Format;
    }
    // On the 12-hour clock both midnight and noon are written 12, never 0.
    EXPECT_EQ(FormatDateTime(QStringLiteral("h am/pm"), At(2024, 1, 1, 0)), QStringLiteral("12 am"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("h a/p"), At(2024, 1, 1, 12)), QStringLiteral("12 p"));
}

TEST(DateUtils, LocalTime64AndDayNames) {
    // The clock is read on both sides of the call, so the bounds hold however long the call takes.
    const std::int64_t before = DateTimeToSeconds(ToDateValue(QDateTime::currentDateTime()));
    const std::int64_t now = GetLocalTime64();
    const std::int64_t after = DateTimeToSeconds(ToDateValue(QDateTime::currentDateTime()));
    // Whole seconds of the same clock: never below the second before (seconds are cut, not rounded).
    EXPECT_GE(now + 1, before);
    EXPECT_LE(now, after);

    // Index 0 is Monday and 6 is Sunday; an index outside that range gives an empty text.
    EXPECT_EQ(ShortDayName(0), QStringLiteral("Mon"));
    EXPECT_EQ(ShortDayName(6), QStringLiteral("Sun"));
    EXPECT_EQ(ShortDayName(7), QString());
    EXPECT_EQ(ShortDayName(-1), QString());
}

} // namespace
} // namespace kro
