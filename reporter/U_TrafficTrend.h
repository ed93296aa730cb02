#pragma once
// Traffic trend of a device's ports for the report: the hourly rows of the daily Trf_yyyyMMdd tables summed over
// the chosen ports and stored in RepTemp2 as 5-minute or hourly rates in kilobits per second (down rates
// negated, so a chart draws them below the zero line).

#include "common/CU_DateUtils.h"
#include "common/CU_TrafficHour.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::reporter {

struct TTrafficDevice {
    qint64 ID = 0;
    // The model's port count: only the first PortCount records of a minute are summed (at most 64); -1, a
    // device that is not one of the maker's switches, sums nothing.
    int PortCount = -1;
};

// One RepTemp2 row as the charts read it.
struct TTrafficRow {
    QString sTime;
    qint64 Trf_Up = 0;
    qint64 Trf_Dn = 0;
};

class TTrafficTrend {
public:
    // Kro holds the daily traffic tables; Memory is the run's connection that holds RepTemp2.
    TTrafficTrend(TKroDatabase& Kro, QSqlDatabase Memory);

    // Pauses between days (100 ms) and hour rows of multi-day terms (2 ms) that spare a busy database server;
    // off unless the site asks for them.
    void SetPauses(bool On) { FPauses = On; }

    // Fills RepTemp2 (emptied first) with the summed trend of Ports (1-based) over the period by Term:
    // 0 Daily: the End day in 5-minute rows; 1 Weekly, 2 Monthly: every day from Start to End, hourly rows when
    // the span is above 5 days, else 5-minute rows; other terms fill nothing. Returns the peak rate (up or down,
    // kbit/s) of the stored rows, 0 when nothing was filled; nothing with Error set when a query fails.
    // An hour whose blob is damaged or of a wrong size is skipped with a log line.
    std::optional<double> BuildTrafficTable(const TTrafficDevice& Device, const std::vector<int>& Ports, int Term,
                                            TDateTime End, TDateTime Start, QString* Error);
    // The same for one port.
    std::optional<double> BuildPortTrafficTable(const TTrafficDevice& Device, int Port, int Term, TDateTime End,
                                                TDateTime Start, QString* Error);

    // Hours skipped since this object was made (damaged or mis-sized blobs).
    int SkippedHours() const { return FSkippedHours; }

private:
    std::optional<double> BuildDay(const TTrafficDevice& Device, const TTrafficPortSet& Selected, qint64 Day,
                                   bool Hourly, bool PauseRows, QString* Error);

    TKroDatabase& FKro;
    QSqlDatabase FMemory;
    bool FPauses = false;
    int FSkippedHours = 0;
};

// RepTemp2's rows in their order; nothing with Error set when the table cannot be read.
std::optional<std::vector<TTrafficRow>> ReadTrafficRows(QSqlDatabase Memory, QString* Error);

// The row labels of a day number (TrafficHourLabel, TrafficFiveMinuteLabel).
QString HourLabel(qint64 Day, int Hour);
QString FiveMinuteLabel(qint64 Day, int Hour, int Minute);

} // namespace kro::reporter
