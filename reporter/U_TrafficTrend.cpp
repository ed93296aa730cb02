/*
 * Turns stored hourly traffic blobs into evenly spaced rate rows that a chart can read back.
 * BuildTrafficTable empties RepTemp2, narrows the ports, picks the row width and calls BuildDay
 * once per day, oldest first. BuildDay collects a day's rates in memory slots and then writes them
 * in one transaction, and ReadTrafficRows returns the rows in insertion order. Since each day is
 * committed on its own, a failure on a later day leaves the earlier days' rows in the table. The
 * peak travels back beside the rows, not in the table.
 */
#include "reporter/U_TrafficTrend.h"

#include "reporter/ReportTempTables.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kro::reporter {

namespace {

// 24 hours of 12 intervals each.
constexpr int kFiveMinuteRows = 288;
constexpr int kHourRows = 24;

// Average rate over the interval, with a kilobit of 1024 bits: a sum of 38400 over 300 seconds is
// 307200 / 300 / 1024 = 1.0. A sum of zero or less gives 0.
double RateOf(qint64 Sum, int Seconds) {
    return Sum > 0 ? static_cast<double>(Sum) * 8.0 / Seconds / 1024.0 : 0.0;
}

// Both rates are kept positive here so that they can be compared for the peak; the down rate is
// negated only when it is stored.
struct TSlot {
    double Up = 0;
    double Down = 0;
};

void Pause(bool On, int MSecs) {
    if (On) {
        QThread::msleep(static_cast<unsigned long>(MSecs));
    }
}

} // namespace

QString HourLabel(qint64 Day, int Hour) {
    return TrafficHourLabel(DayNumberToDate(Day), Hour);
}

QString FiveMinuteLabel(qint64 Day, int Hour, int Minute) {
    return TrafficFiveMinuteLabel(DayNumberToDate(Day), Hour, Minute);
}

// Kro is held by reference and must outlive this object. A QSqlDatabase copy is a handle to the
// same connection, so RepTemp2 is the caller's table.
TTrafficTrend::TTrafficTrend(TKroDatabase& Kro, QSqlDatabase Memory) : FKro(Kro), FMemory(std::move(Memory)) {}

std::optional<double> TTrafficTrend::BuildPortTrafficTable(const TTrafficDevice& Device, int Port, int Term,
                                                           TDateTime End, TDateTime Start, QString* Error) {
    return BuildTrafficTable(Device, std::vector<int>{Port}, Term, End, Start, Error);
}

std::optional<double> TTrafficTrend::BuildTrafficTable(const TTrafficDevice& Device, const std::vector<int>& Ports,
                                                       int Term, TDateTime End, TDateTime Start, QString* Error) {
    if (!PrepareReportTempTable(FMemory, TRepTemp::RepTemp2, Error)) {
        return std::nullopt;
    }
    // Only ports the model has are ever summed.
    std::vector<int> owned;
    for (int port : Ports) {
        // With PortCount 24, ports 1, 24 and 25 leave 1 and 24. With -1 no 1-based port passes,
        // and the set stays empty.
        if (port <= Device.PortCount) {
            owned.push_back(port);
        }
    }
    const TTrafficPortSet selected = TrafficPortSet(owned);
    // A TDateTime counts days, with the time of day as its fraction; floor leaves the day number.
    const auto endDay = static_cast<qint64>(std::floor(End));
    const auto startDay = static_cast<qint64>(std::floor(Start));
    double peak = 0;
    if (Term == 0) {
        // Start plays no part in a daily report, and its hour rows are never paused.
        const auto dayPeak = BuildDay(Device, selected, endDay, false, false, Error);
        if (!dayPeak) {
            return std::nullopt;
        }
        peak = *dayPeak;
    } else if (Term == 1 || Term == 2) {
        // Chosen once for the whole period, so that all rows are equally wide. The 1st to the 7th
        // differ by 6 and give 7 x 24 = 168 hourly rows; the 1st to the 6th differ by 5 and give 6
        // x 288 = 1728 five-minute rows.
        const bool hourly = endDay - startDay > 5;
        // Oldest day first, because the rows are later read in the order they were inserted. If
        // Start falls on a later day than End, the loop does not run and the peak stays 0.
        for (qint64 day = startDay; day <= endDay; ++day) {
            const auto dayPeak = BuildDay(Device, selected, day, hourly, FPauses, Error);
            if (!dayPeak) {
                return std::nullopt;
            }
            peak = std::max(peak, *dayPeak);
            Pause(FPauses, 100);
        }
    }
    return peak;
}

std::optional<double> TTrafficTrend::BuildDay(const TTrafficDevice& Device, const TTrafficPortSet& Selected, qint64 Day,
                                              bool Hourly, bool PauseRows, QString* Error) {
    // Every slot starts at zero, so hours that are absent or skipped still get a row and the time
    // axis has no holes.
    std::vector<TSlot> slots(Hourly ? kHourRows : kFiveMinuteRows);
    double peak = 0;
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), DayNumberToDate(Day));
    // Two levels: an empty optional is a failed check and ends the build, while false means the
    // day has no table and yields zero rows.
    const auto exists = FKro.TableExists(table, Error);
    if (!exists) {
        return std::nullopt;
    }
    if (*exists) {
        TKroQuery q(FKro, QStringLiteral("read a day of traffic"));
        if (!q.Prepare(QStringLiteral("SELECT ID, HH, Traffic FROM [TableName] WHERE (ID=:pID)"), table) ||
            !q.Bind(QStringLiteral("pID"), Device.ID) || !q.Exec()) {
            if (Error != nullptr) {
                *Error = table + QStringLiteral(": ") + q.LastError();
            }
            return std::nullopt;
        }
        // The hours may arrive in any order, as HH decides the slot each one fills.
        while (q.Next()) {
            bool ok = false;
            const int hour = q.Value(QStringLiteral("HH")).toInt(&ok);
            QString why;
            std::optional<QByteArray> hourData;
            if (!ok || hour < 0 || hour > 23) {
                why = QStringLiteral("hour %1 out of range").arg(q.Value(QStringLiteral("HH")).toString());
            } else {
                hourData = TrafficHourTo64Ports(q.Value(QStringLiteral("Traffic")).toByteArray(), &why);
            }
            // A bad hour costs only its own slots, which stay zero; the rest of the day is still
            // read.
            if (!hourData) {
                ++FSkippedHours;
                WriteExceptionLog(LogError, QStringLiteral("TrafficTrend.BuildDay"),
                                  QStringLiteral("%1 device %2 hour %3 skipped: %4")
                                      .arg(table)
                                      .arg(Device.ID)
                                      .arg(q.Value(QStringLiteral("HH")).toString(), why));
                continue;
            }
            // The 5-minute sums go to the row of the interval's start: minutes 0-4 to :00, 55-59 to :55.
            const int slotMinutes = Hourly ? 60 : 5;
            const std::vector<TTrafficSum> sums = SumTrafficHour(*hourData, Selected, slotMinutes);
            for (std::size_t i = 0; i < sums.size(); ++i) {
                const int seconds = slotMinutes * 60;
                // sums.size() serves as the number of slots per hour, so SumTrafficHour must
                // return 60 / slotMinutes entries for the index to stay within the day. Hour 13
                // with i = 3 gives 13 * 12 + 3 = 159, the row of 13:15.
                TSlot& slot = slots[static_cast<std::size_t>(hour) * sums.size() + i];
                slot = {RateOf(sums[i].Up, seconds), RateOf(sums[i].Down, seconds)};
                peak = std::max({peak, slot.Up, slot.Down});
            }
            if (Hourly) {
                Pause(PauseRows, 2);
            }
        }
    }

    // The day's rows in time order, also for a day without data (a flat chart).
    FMemory.transaction();
    QSqlQuery ins(FMemory);
    ins.prepare(QStringLiteral("INSERT INTO RepTemp2 (sTime, Trf_Up, Trf_Dn, Trf_Zero) VALUES (?, ?, ?, 0)"));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const int index = static_cast<int>(i);
        // The inverse of the slot index above: 159 / 12 is hour 13, and 159 % 12 * 5 is minute 15.
        const QString label = Hourly ? HourLabel(Day, index) : FiveMinuteLabel(Day, index / 12, index % 12 * 5);
        ins.addBindValue(label);
        // The cast drops the fraction, so 0.9 is stored as 0, while the returned peak keeps it.
        ins.addBindValue(static_cast<qint64>(slots[i].Up));
        ins.addBindValue(-static_cast<qint64>(slots[i].Down));
        if (!ins.exec()) {
            if (Error != nullptr) {
                *Error = QStringLiteral("RepTemp2: ") + ins.lastError().text();
            }
            FMemory.rollback();
            return std::nullopt;
        }
    }
    if (!FMemory.commit()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("RepTemp2: ") + FMemory.lastError().text();
        }
        return std::nullopt;
    }
    return peak;
}

std::optional<std::vector<TTrafficRow>> ReadTrafficRows(QSqlDatabase Memory, QString* Error) {
    QSqlQuery q(Memory);
    // Must be set before exec; the rows are read once from first to last, so the result need not
    // be cached.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT sTime, Trf_Up, Trf_Dn FROM RepTemp2 ORDER BY RecId"))) {
        if (Error != nullptr) {
            *Error = QStringLiteral("RepTemp2: ") + q.lastError().text();
        }
        return std::nullopt;
    }
    std::vector<TTrafficRow> rows;
    while (q.next()) {
        rows.push_back({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toLongLong()});
    }
    return rows;
}

} // namespace kro::reporter
