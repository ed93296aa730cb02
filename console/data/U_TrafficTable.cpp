/*
 * Builds the rows of a traffic table between two dates from hour records that a callback reads day
 * by day. BuildTrafficRows chooses hourly or five-minute rows once for the whole range, gets each
 * day's labelled rows from TrafficDayRows and lets AddTrafficHour fill in the sums. Hours without
 * a record keep their labelled rows, and refused records are listed with the reason.
 */
#include "console/data/U_TrafficTable.h"

#include <algorithm>
#include <limits>

namespace kro::console {

// daysTo counts steps, not days covered: one date gives 0, and the 1st to the 8th gives 7. A
// distance equal to the limit still gets five-minute rows.
bool IsHourlyTrafficRange(const QDate& Start, const QDate& End) {
    return Start.daysTo(End) > kTrafficFiveMinuteDays;
}

std::vector<TTrafficRow> TrafficDayRows(const QDate& Day, bool Hourly) {
    std::vector<TTrafficRow> rows;
    rows.reserve(Hourly ? kTrafficHourRows : kTrafficFiveMinuteRows);
    for (int hour = 0; hour < kTrafficHourRows; ++hour) {
        if (Hourly) {
            rows.push_back({TrafficHourLabel(Day, hour)});
            continue;
        }
        for (int minute = 0; minute < 60; minute += 5) {
            rows.push_back({TrafficFiveMinuteLabel(Day, hour, minute)});
        }
    }
    return rows;
}

bool AddTrafficHour(std::vector<TTrafficRow>& DayRows, bool Hourly, const TTrafficHourRow& Hour,
                    const TTrafficPortSet& Ports, qint64& Peak, QString* Error) {
    bool ok = false;
    const int hour = Hour.HH.toInt(&ok);
    if (!ok || hour < 0 || hour >= kTrafficHourRows) {
        if (Error != nullptr) {
            *Error = QStringLiteral("hour %1 is out of range").arg(Hour.HH.toString());
        }
        return false;
    }
    const auto wide = TrafficHourTo64Ports(Hour.Traffic, Error);
    if (!wide) {
        return false;
    }
    const std::vector<TTrafficSum> sums = SumTrafficHour(*wide, Ports, Hourly ? 60 : 5);
    // Each hour fills as many rows as it has sums: with 12 five-minute sums, hour 3 starts at row
    // 36; with one hourly sum, at row 3.
    const std::size_t first = static_cast<std::size_t>(hour) * sums.size();
    // Checked before anything is written, so a refused hour changes neither the rows nor Peak.
    if (first + sums.size() > DayRows.size()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("the day has %1 rows").arg(DayRows.size());
        }
        return false;
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        TTrafficRow& row = DayRows[first + i];
        row.Trf_Up = sums[i].Up;
        // The saturated minimum has no negation; the largest value stands in for it.
        row.Trf_Dn =
            sums[i].Down == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -sums[i].Down;
        // Down is compared before its sign is turned, so Peak covers both directions as positive
        // amounts.
        Peak = std::max({Peak, sums[i].Up, sums[i].Down});
    }
    return true;
}

TTrafficTable BuildTrafficRows(const QDate& Start, const QDate& End, const TTrafficPortSet& Ports,
                               const TTrafficDayReader& ReadDay) {
    TTrafficTable table;
    if (!Start.isValid() || !End.isValid() || End < Start) {
        return table;
    }
    const bool hourly = IsHourlyTrafficRange(Start, End);
    for (QDate day = Start; day <= End; day = day.addDays(1)) {
        std::vector<TTrafficRow> rows = TrafficDayRows(day, hourly);
        // Without a reader, or when it returns nothing, the day still adds its labelled rows.
        const auto hours = ReadDay ? ReadDay(day) : std::nullopt;
        for (const TTrafficHourRow& hour : hours.value_or(std::vector<TTrafficHourRow>{})) {
            QString why;
            if (!AddTrafficHour(rows, hourly, hour, Ports, table.Peak, &why)) {
                table.Skipped << day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(" hour ") +
                                     hour.HH.toString() + QStringLiteral(": ") + why;
            }
        }
        table.Rows.insert(table.Rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return table;
}

} // namespace kro::console
