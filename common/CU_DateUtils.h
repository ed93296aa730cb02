#pragma once
// Date values and the whole-second numbers that records, shared memory, database columns and frames hold.
// A date value (TDateTime) counts days since 1899-12-30 00:00 local time; its fraction is the time of day.
// Seconds count whole seconds from the same origin; a packed time is seconds - 2,000,000,000, so that the years
// 1963 to 2036 fit into an unsigned 32-bit field. Every date conversion of the programs goes through here.

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace kro {

using TDateTime = double;

inline constexpr std::int64_t SecsPerDay = 86400;
inline constexpr std::int64_t MSecsPerDay = SecsPerDay * 1000;
inline constexpr std::int64_t PackedTimeOffset = 2000000000;
// The last packed time that the unsigned 32-bit form can turn back into a date (2036-02-05 06:28:15).
inline constexpr std::uint32_t MaxPackedTime32 = 4294967295u - PackedTimeOffset;

// A number that does not fit its type (a packed time beyond the 32-bit range, a date value out of range).
class EIntOverflow : public std::overflow_error {
public:
    EIntOverflow() : std::overflow_error("Integer overflow") {}
};

// A date or time that cannot be encoded (seconds of a day of 86400 or more, a year outside 1 to 9999).
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The two roundings of this unit. Both take the nearest whole number and round halves to even.
// Whole seconds of a date value (Value x 86400); EIntOverflow when the result does not fit 64 bits.
std::int64_t RoundToSeconds(TDateTime Value);
// Day and time of day of a date value, the time rounded to the millisecond (a time that rounds up to 24:00
// moves to the next day). Before the origin the fraction is the time of day counted forward, as the date
// type defines: -1.25 is 1899-12-29 06:00.
void SplitDateValue(TDateTime Value, std::int64_t& Days, int& MSecOfDay);

// Between Qt's date-times (read and built in local time) and date values. An invalid date-time gives 0.
TDateTime ToDateValue(const QDateTime& Value);
TDateTime ToDateValue(const QDate& Date, const QTime& Time = QTime(0, 0));
// The date value of a local time given as milliseconds since 1970-01-01 00:00 (local), for times after 1899-12-30.
TDateTime LocalMSecsToDateValue(std::int64_t LocalMSecs);
QDateTime ToQDateTime(TDateTime Value);

// Local time now as whole seconds since 1899-12-30 00:00 local time; 2000-01-01 00:00:00 is 3155846400.
std::int64_t GetLocalTime64();

// Day numbers (whole days since 1899-12-30) and calendar dates. An invalid date gives 0.
std::int64_t DateToDayNumber(const QDate& Date);
QDate DayNumberToDate(std::int64_t Day);
// The day number of a local-time seconds value (GetLocalTime64 units), also before the origin.
std::int64_t SecondsToDayNumber(std::int64_t Seconds);

std::int64_t DateTimeToPackedTime(TDateTime Value);
// EIntOverflow for a value above MaxPackedTime32.
TDateTime PackedTimeToDateTime(std::uint32_t Value);
// EIntOverflow when Value + 2,000,000,000 does not fit 64 bits.
TDateTime PackedTime64ToDateTime(std::int64_t Value);
QString PackedTimeToStr(const QString& Format, std::uint32_t Value);
QString PackedTime64ToStr(const QString& Format, std::int64_t Value);

std::int64_t DateTimeToSeconds(TDateTime Value);
TDateTime SecondsToDateTime(std::uint32_t Value);
// Seconds since 1899-12-30 as a date value; a negative value is logged as a failed check and gives 0.
TDateTime IntToDateTime(std::int64_t Value);

// Seconds of the day of the time part (milliseconds dropped).
int TimeToSeconds(TDateTime Value);
// The time of day; EConvertError outside 0 to 86399.
TDateTime SecondsToTime(int Value);
// "hh:nn:ss" of SecondsToTime.
QString SecondsToTimeStr(int Value);

// Month index: year x 12 + month (1 to 12); month part 0 of a year stands for December of the year before.
int DateToMonthIndex(TDateTime Value);
// The first day of the month; EConvertError for a year outside 1 to 9999.
TDateTime MonthIndexToDate(int Index);
// True when the day of A lies between the first and the last day of B's month, both included.
bool IsDateInMonth(TDateTime A, TDateTime B);

// Formats a date value with the date-time format letters of the programs (case does not matter):
// y/yy two-digit year, yyy/yyyy four-digit year; m, mm month (minutes when they follow an hour), mmm, mmmm
// month name; d, dd day, ddd, dddd day name; h, hh hour; n, nn minute; s, ss second; z, zzz millisecond;
// am/pm, a/p and ampm switch the hour to 12-hour form; text in double or single quotes is copied as it stands.
// Every other character is copied. An invalid date gives an empty text.
QString FormatDateTime(const QString& Format, TDateTime Value);

// Short day names, Monday first.
inline constexpr std::array<const char*, 7> ShortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The name of index 0 (Monday) to 6; empty outside.
QString ShortDayName(int Index);

} // namespace kro
