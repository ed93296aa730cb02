/*
 * Converts between date values, whole seconds, packed times, day numbers and Qt's dates, and
 * formats date values as text. Two helpers carry much of the work: RoundToSeconds goes straight to
 * whole seconds, while SplitDateValue separates day and milliseconds, which Decode turns into
 * calendar fields for FormatDateTime, TimeToSeconds and the month functions. Beyond constant
 * tables there is no shared state, so calls need no order. A number that does not fit throws
 * EIntOverflow; FormatDateTime catches it while decoding and returns an empty text.
 */
#include "common/CU_DateUtils.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kro {

namespace {

// Day 0 of every day count here; 2000-01-01, for example, is day 36526.
const QDate kOrigin(1899, 12, 30);

// Month names are English whatever the system's locale, and are indexed by month - 1.
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Sunday first, as QDate::dayOfWeek() % 7 indexes them.
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Nearest whole number with halves to even, independent of the thread's current rounding mode.
double NearestEven(double Value) {
    const double lower = std::floor(Value);
    // floor keeps the difference in 0 to 1 for negative values too: -2.5 gives -3 and 0.5.
    const double diff = Value - lower;
    if (diff < 0.5) {
        return lower;
    }
    if (diff > 0.5) {
        return lower + 1.0;
    }
    // An exact half goes to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// The range is checked before the cast because converting a double that does not fit is undefined
// in C++. -2^63 itself still fits and passes.
std::int64_t ToInt64(double Value) {
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(Value) || Value >= kLimit || Value < -kLimit) {
        throw EIntOverflow();
    }
    return static_cast<std::int64_t>(Value);
}

struct Decoded {
    QDate Date;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MSec = 0;
};

// Splits first and then cuts the milliseconds into fields, so rounding up can never show as 60
// seconds or 24 hours. A day beyond QDate's range leaves Date invalid without an exception, which
// callers have to check where it matters.
Decoded Decode(TDateTime Value) {
    std::int64_t days = 0;
    int ms = 0;
    SplitDateValue(Value, days, ms);
    Decoded d;
    d.Date = kOrigin.addDays(days);
    d.Hour = ms / 3600000;
    // With ms = 45296789 the fields come out as 12, 34, 56 and 789: each division drops the
    // smaller units, each remainder the larger ones.
    d.Minute = ms / 60000 % 60;
    d.Second = ms / 1000 % 60;
    d.MSec = ms % 1000;
    return d;
}

// Width is a minimum: longer numbers are not cut, so a five-digit year keeps its five digits.
QString Pad(int Value, int Width) {
    return QStringLiteral("%1").arg(Value, Width, 10, QLatin1Char('0'));
}

// Length of the run of Letter (case ignored) starting at Pos.
int RunLength(const QString& Format, int Pos, QChar Letter) {
    int n = 0;
    while (Pos + n < Format.size() && Format[Pos + n].toLower() == Letter) {
        ++n;
    }
    return n;
}

// A rest shorter than Text simply compares unequal, so callers need no length check near the end
// of the format.
bool StartsWithCi(const QString& Format, int Pos, QLatin1StringView Text) {
    return QStringView(Format).mid(Pos, Text.size()).compare(Text, Qt::CaseInsensitive) == 0;
}

// The whole format has to be searched before formatting starts, because the marker usually stands
// after the hour it changes. Quoted text is skipped, so a quoted "am/pm" does not switch the hour.
bool HasAmPm(const QString& Format) {
    QChar quote;
    for (int i = 0; i < Format.size(); ++i) {
        const QChar c = Format[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (StartsWithCi(Format, i, QLatin1StringView("am/pm")) ||
                   StartsWithCi(Format, i, QLatin1StringView("a/p")) ||
                   StartsWithCi(Format, i, QLatin1StringView("ampm"))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::int64_t RoundToSeconds(TDateTime Value) {
    return ToInt64(NearestEven(Value * static_cast<double>(SecsPerDay)));
}

void SplitDateValue(TDateTime Value, std::int64_t& Days, int& MSecOfDay) {
    // Truncating toward zero and taking the fraction's absolute value makes the time count forward
    // before the origin: -1.25 gives day -1 and 21600000 ms, 06:00.
    const double whole = std::trunc(Value);
    Days = ToInt64(whole);
    auto ms = static_cast<std::int64_t>(NearestEven(std::fabs(Value - whole) * static_cast<double>(MSecsPerDay)));
    if (ms >= MSecsPerDay) {
        // 23:59:59.9995 and later show as the next midnight, forward in time on either side of the origin.
        ms -= MSecsPerDay;
        Days += 1;
    }
    MSecOfDay = static_cast<int>(ms);
}

TDateTime ToDateValue(const QDate& Date, const QTime& Time) {
    if (!Date.isValid()) {
        return 0;
    }
    const double days = static_cast<double>(kOrigin.daysTo(Date));
    // An invalid time counts as midnight, so the date still gets through.
    const double time =
        Time.isValid() ? static_cast<double>(Time.msecsSinceStartOfDay()) / static_cast<double>(MSecsPerDay) : 0.0;
    // The inverse of SplitDateValue: before the origin the time enlarges the negative number, so
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    return days < 0 ? days - time : days + time;
}

TDateTime ToDateValue(const QDateTime& Value) {
    if (!Value.isValid()) {
        return 0;
    }
    // Date values hold local time, so a value in UTC or another zone is converted before its date
    // and time are taken.
    const QDateTime local = Value.toLocalTime();
    return ToDateValue(local.date(), local.time());
}

TDateTime LocalMSecsToDateValue(std::int64_t LocalMSecs) {
    constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30
    return kUnixEpochDays + static_cast<double>(LocalMSecs) / static_cast<double>(MSecsPerDay);
}

QDateTime ToQDateTime(TDateTime Value) {
    const Decoded d = Decode(Value);
    return QDateTime(d.Date, QTime(d.Hour, d.Minute, d.Second, d.MSec));
}

std::int64_t GetLocalTime64() {
    // Date and time come from one reading of the clock; two readings could fall on either side of
    // midnight and be a day apart.
    const QDateTime now = QDateTime::currentDateTime();
    return kOrigin.daysTo(now.date()) * SecsPerDay + now.time().msecsSinceStartOfDay() / 1000;
}

std::int64_t DateToDayNumber(const QDate& Date) {
    return Date.isValid() ? kOrigin.daysTo(Date) : 0;
}

QDate DayNumberToDate(std::int64_t Day) {
    return kOrigin.addDays(Day);
}

std::int64_t SecondsToDayNumber(std::int64_t Seconds) {
    const std::int64_t day = Seconds / SecsPerDay;
    // Division truncates toward zero, so a negative remainder means one day earlier: -1 gives day
    // -1, and -86400, without remainder, also gives -1.
    return (Seconds % SecsPerDay < 0) ? day - 1 : day;
}

std::int64_t DateTimeToPackedTime(TDateTime Value) {
    const std::int64_t seconds = RoundToSeconds(Value);
    // Tested ahead of the subtraction, since signed overflow is undefined and could not be
    // detected afterwards.
    if (seconds < std::numeric_limits<std::int64_t>::min() + PackedTimeOffset) {
        throw EIntOverflow();
    }
    return seconds - PackedTimeOffset;
}

TDateTime PackedTimeToDateTime(std::uint32_t Value) {
    if (Value > MaxPackedTime32) {
        throw EIntOverflow();
    }
    // Widened to 64 bits before the offset is added, so the sum cannot wrap.
    return static_cast<double>(static_cast<std::int64_t>(Value) + PackedTimeOffset) / static_cast<double>(SecsPerDay);
}

TDateTime PackedTime64ToDateTime(std::int64_t Value) {
    if (Value > std::numeric_limits<std::int64_t>::max() - PackedTimeOffset) {
        throw EIntOverflow();
    }
    return static_cast<double>(Value + PackedTimeOffset) / static_cast<double>(SecsPerDay);
}

// The value is converted before FormatDateTime is entered, so EIntOverflow from the conversion
// reaches the caller instead of becoming an empty text.
QString PackedTimeToStr(const QString& Format, std::uint32_t Value) {
    return FormatDateTime(Format, PackedTimeToDateTime(Value));
}

QString PackedTime64ToStr(const QString& Format, std::int64_t Value) {
    return FormatDateTime(Format, PackedTime64ToDateTime(Value));
}

std::int64_t DateTimeToSeconds(TDateTime Value) {
    return RoundToSeconds(Value);
}

TDateTime SecondsToDateTime(std::uint32_t Value) {
    return static_cast<double>(Value) / static_cast<double>(SecsPerDay);
}

TDateTime IntToDateTime(std::int64_t Value) {
    const std::int64_t days = Value / SecsPerDay;
    const std::int64_t rest = Value % SecsPerDay;
    if (rest < 0) {
        KRO_ASSERT(false, QStringLiteral("CU_DateUtils.IntToDateTime : Invalid argument to time encode"));
        return 0;
    }
    return static_cast<double>(days) + static_cast<double>(rest) / static_cast<double>(SecsPerDay);
}

// Rounding to the millisecond comes first, so a time just short of midnight that rounds up to it
// gives 0, not 86399.
int TimeToSeconds(TDateTime Value) {
    const Decoded d = Decode(Value);
    return d.Hour * 3600 + d.Minute * 60 + d.Second;
}

TDateTime SecondsToTime(int Value) {
    if (Value < 0 || Value >= SecsPerDay) {
        throw EConvertError("Invalid argument to time encode");
    }
    return static_cast<double>(Value) / static_cast<double>(SecsPerDay);
}

QString SecondsToTimeStr(int Value) {
    return FormatDateTime(QStringLiteral("hh:nn:ss"), SecondsToTime(Value));
}

int DateToMonthIndex(TDateTime Value) {
    const QDate date = Decode(Value).Date;
    // March 2024 gives 2024 x 12 + 3 = 24291. December 2024 gives 24300, which divides evenly by
    // 12; MonthIndexToDate therefore has to treat remainder 0 as a December.
    return date.year() * 12 + date.month();
}

TDateTime MonthIndexToDate(int Index) {
    int year = Index / 12;
    int month = Index % 12;
    if (month <= 0) {
        // Month part 0 is December of the year before (and a negative remainder counts back from it).
        month += 12;
        // For 24300 the division gives year 2025 and month 0, corrected here to December 2024.
        year -= 1;
    }
    if (year < 1 || year > 9999) {
        throw EConvertError("Invalid argument to date encode");
    }
    return ToDateValue(QDate(year, month, 1));
}

bool IsDateInMonth(TDateTime A, TDateTime B) {
    const QDate day = Decode(A).Date;
    const QDate month = Decode(B).Date;
    if (!day.isValid() || !month.isValid()) {
        return false;
    }
    const QDate first(month.year(), month.month(), 1);
    // Stepping back a day from the next month's first finds the last day in leap years too. Only
    // dates are compared, so the time of day on that last day does not matter.
    return day >= first && day <= first.addMonths(1).addDays(-1);
}

// Walks the format once; each pass handles a quoted text, an am/pm marker, a run of one letter or
// a single copied character, and moves i past what it used.
QString FormatDateTime(const QString& Format, TDateTime Value) {
    Decoded d;
    try {
        d = Decode(Value);
    } catch (const EIntOverflow&) {
        return QString();
    }
    if (!d.Date.isValid()) {
        return QString();
    }
    const bool twelveHour = HasAmPm(Format);
    QString out;
    bool afterHour = false; // an m run whose last letter before it is an hour is minutes
    int i = 0;
    while (i < Format.size()) {
        const QChar c = Format[i];
        const QChar lc = c.toLower();
        if (lc != QLatin1Char('h') && lc != QLatin1Char('m') && c.isLetter()) {
            // Any other letter between an hour and an m makes the m a month again ("hh:nn:ss dd.mm.yyyy").
            afterHour = false;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int end = Format.indexOf(c, i + 1);
            // A quote that is never closed takes the rest of the format as text.
            const int stop = end < 0 ? Format.size() : end;
            out += QStringView(Format).mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // An "a" that begins none of the three markers falls through to the end of the chain and
        // is copied like any other character.
        if (lc == QLatin1Char('a')) {
            const bool pm = d.Hour >= 12;
            if (StartsWithCi(Format, i, QLatin1StringView("am/pm"))) {
                out += pm ? QStringLiteral("pm") : QStringLiteral("am");
                i += 5;
                continue;
            }
            if (StartsWithCi(Format, i, QLatin1StringView("a/p"))) {
                out += pm ? QStringLiteral("p") : QStringLiteral("a");
                i += 3;
                continue;
            }
            if (StartsWithCi(Format, i, QLatin1StringView("ampm"))) {
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
                i += 4;
                continue;
            }
        }
        const int n = RunLength(Format, i, lc);
        if (lc == QLatin1Char('y')) {
            out += n <= 2 ? Pad(d.Date.year() % 100, 2) : Pad(d.Date.year(), 4);
        } else if (lc == QLatin1Char('m')) {
            // Separators leave afterHour set, so "hh:mm" gives minutes, while three or more
            // letters after an hour still give the month's name.
            if (afterHour && n <= 2) {
                out += n == 1 ? QString::number(d.Minute) : Pad(d.Minute, 2);
            } else if (n == 1) {
                out += QString::number(d.Date.month());
            } else if (n == 2) {
                out += Pad(d.Date.month(), 2);
            } else {
                out += QLatin1String(n == 3 ? kShortMonths[d.Date.month() - 1] : kLongMonths[d.Date.month() - 1]);
            }
            // One hour claims one m run: in "hh:mm mm" the second run is the month.
            afterHour = false;
        } else if (lc == QLatin1Char('d')) {
            // Qt numbers Monday 1 to Sunday 7; the remainder puts Sunday at 0, as the day tables
            // need.
            const int dow = d.Date.dayOfWeek() % 7;
            if (n == 1) {
                out += QString::number(d.Date.day());
            } else if (n == 2) {
                out += Pad(d.Date.day(), 2);
            } else {
                out += QLatin1String(n == 3 ? kShortDays[dow] : kLongDays[dow]);
            }
        } else if (lc == QLatin1Char('h')) {
            int hour = d.Hour;
            if (twelveHour) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                hour = hour % 12 == 0 ? 12 : hour % 12;
            }
            out += n == 1 ? QString::number(hour) : Pad(hour, 2);
            afterHour = true;
            // Takes at most two letters and skips the common advance below, whose limit for this
            // letter would be three.
            i += std::min(n, 2);
            continue;
        } else if (lc == QLatin1Char('n')) {
            out += n == 1 ? QString::number(d.Minute) : Pad(d.Minute, 2);
        } else if (lc == QLatin1Char('s')) {
            out += n == 1 ? QString::number(d.Second) : Pad(d.Second, 2);
        } else if (lc == QLatin1Char('z')) {
            out += n < 3 ? QString::number(d.MSec) : Pad(d.MSec, 3);
        } else {
            out += c;
            ++i;
            continue;
        }
        // Runs longer than the longest form are taken in that form's length.
        const int maxRun = lc == QLatin1Char('y') || lc == QLatin1Char('m') || lc == QLatin1Char('d') ? 4 : 3;
        // Letters beyond the limit start a new run: "yyyyy" in 2024 gives "2024" and then "24".
        i += std::min(n, lc == QLatin1Char('n') || lc == QLatin1Char('s') ? 2 : maxRun);
    }
    return out;
}

QString ShortDayName(int Index) {
    // Index counts from Monday, unlike kShortDays above, which starts with Sunday; the two tables
    // cannot share an index.
    if (Index < 0 || Index >= static_cast<int>(ShortDayNames.size())) {
        return QString();
    }
    return QString::fromLatin1(ShortDayNames[static_cast<std::size_t>(Index)]);
}

} // namespace kro
