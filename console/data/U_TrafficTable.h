#pragma once
// The rows of the console's traffic tables (report screen): a device's stored traffic hours of a range of days,
// summed over the chosen ports into one row per 5 minutes (ranges of up to 6 days) or per hour (longer ranges).
// Pure functions over the stored hour rows, so that every rule can be checked without a database.

#include "common/CU_TrafficHour.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace kro::console {

// A row of the result table: sTime is the label, Trf_Up the first counters' sum, Trf_Dn the second counters' sum
// negated (so that a chart draws it below the zero line), Trf_Zero always 0.
struct TTrafficRow {
    QString sTime;
    qint64 Trf_Up = 0;
    qint64 Trf_Dn = 0;
    qint64 Trf_Zero = 0;
};

// One stored row of a day's Trf_ table of the device.
struct TTrafficHourRow {
    QVariant HH;
    QByteArray Traffic;
};

// The hour rows of one day; nothing when the day has no traffic table.
using TTrafficDayReader = std::function<std::optional<std::vector<TTrafficHourRow>>(const QDate& Day)>;

struct TTrafficTable {
    std::vector<TTrafficRow> Rows;
    qint64 Peak = 0;     // the largest up or down sum of a row
    QStringList Skipped; // one text per stored hour that was left out (bad hour number or blob)
};

inline constexpr int kTrafficFiveMinuteRows = 288;
inline constexpr int kTrafficHourRows = 24;
inline constexpr int kTrafficFiveMinuteDays = 5; // day difference up to which rows are 5-minute rows

// True when End - Start is above 5 days: hourly rows.
bool IsHourlyTrafficRange(const QDate& Start, const QDate& End);

// The empty rows of one day: 288 rows "MM.dd - HH:mm" (00:00 to 23:55) or 24 rows "MM.dd - HH".
std::vector<TTrafficRow> TrafficDayRows(const QDate& Day, bool Hourly);

// Adds one stored hour of Day into its rows: the sums of minutes HH:m to HH:m+4 go to the row labelled HH:m, an
// hour's sums to the row of that hour. Peak grows to the largest sum stored. False, with Error set and the rows
// untouched, for an hour number outside 0 to 23 or a blob that is not an hour.
bool AddTrafficHour(std::vector<TTrafficRow>& DayRows, bool Hourly, const TTrafficHourRow& Hour,
                    const TTrafficPortSet& Ports, qint64& Peak, QString* Error);

// The rows of every day from Start to End (none when End is before Start or a date is invalid), each day read
// through ReadDay; a day without a table keeps its rows at 0.
TTrafficTable BuildTrafficRows(const QDate& Start, const QDate& End, const TTrafficPortSet& Ports,
                               const TTrafficDayReader& ReadDay);

} // namespace kro::console
