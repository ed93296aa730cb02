#include "reporter/U_TrafficTrend.h"

#include "reporter/ReportTempTables.h"

#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kro::reporter {

namespace {

constexpr int kMinutes = 60;
constexpr int kPorts64 = 64;
constexpr int kPorts30 = 30;
constexpr int kPortRecordSize = 32;
constexpr qsizetype kMinute64Size = kPorts64 * kPortRecordSize;
constexpr qsizetype kMinute30Size = kPorts30 * kPortRecordSize;
static_assert(kTrafficHour64Size == kMinutes * kMinute64Size);
static_assert(kTrafficHour30Size == kMinutes * kMinute30Size);

constexpr int kFiveMinuteRows = 288;
constexpr int kHourRows = 24;

qint64 ReadCounter(const char* Record, int Index) {
    const auto* p = reinterpret_cast<const unsigned char*>(Record) + Index * 8;
    quint64 v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return static_cast<qint64>(v);
}

// Sums that saturate: a damaged hour must not overflow into a negative total.
void AddSaturated(qint64& Sum, qint64 Value) {
    if (__builtin_add_overflow(Sum, Value, &Sum)) {
        Sum = Value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
}

double RateOf(qint64 Sum, int Seconds) {
    return Sum > 0 ? static_cast<double>(Sum) * 8.0 / Seconds / 1024.0 : 0.0;
}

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

std::optional<QByteArray> TrafficHourTo64Ports(const QByteArray& Blob, QString* Error) {
    QByteArray raw;
    if (Blob.size() == kTrafficHour64Size || Blob.size() == kTrafficHour30Size) {
        raw = Blob;
    } else {
        auto inflated = ZlibDecompress(Blob, kTrafficHour64Size);
        if (!inflated) {
            if (Error != nullptr) {
                *Error = QStringLiteral("traffic data of %1 bytes does not inflate").arg(Blob.size());
            }
            return std::nullopt;
        }
        raw = std::move(*inflated);
    }
    if (raw.size() == kTrafficHour64Size) {
        return raw;
    }
    if (raw.size() == kTrafficHour30Size) {
        QByteArray wide(kTrafficHour64Size, '\0');
        for (int m = 0; m < kMinutes; ++m) {
            std::memcpy(wide.data() + m * kMinute64Size, raw.constData() + m * kMinute30Size, kMinute30Size);
        }
        return wide;
    }
    if (Error != nullptr) {
        *Error = QStringLiteral("traffic data of %1 bytes has no known layout").arg(raw.size());
    }
    return std::nullopt;
}

QString HourLabel(qint64 Day, int Hour) {
    return DayNumberToDate(Day).toString(QStringLiteral("MM.dd - ")) +
           QStringLiteral("%1").arg(Hour, 2, 10, QLatin1Char('0'));
}

QString FiveMinuteLabel(qint64 Day, int Hour, int Minute) {
    return HourLabel(Day, Hour) + QStringLiteral(":%1").arg(Minute, 2, 10, QLatin1Char('0'));
}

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
    const int portCount = std::min(Device.PortCount, kPorts64);
    std::vector<bool> selected(kPorts64 + 1, false);
    for (int port : Ports) {
        if (port >= 1 && port <= portCount) {
            selected[static_cast<std::size_t>(port)] = true;
        }
    }
    const auto endDay = static_cast<qint64>(std::floor(End));
    const auto startDay = static_cast<qint64>(std::floor(Start));
    double peak = 0;
    if (Term == 0) {
        const auto dayPeak = BuildDay(Device, selected, endDay, false, false, Error);
        if (!dayPeak) {
            return std::nullopt;
        }
        peak = *dayPeak;
    } else if (Term == 1 || Term == 2) {
        const bool hourly = endDay - startDay > 5;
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

std::optional<double> TTrafficTrend::BuildDay(const TTrafficDevice& Device, const std::vector<bool>& Selected,
                                              qint64 Day, bool Hourly, bool PauseRows, QString* Error) {
    std::vector<TSlot> slots(Hourly ? kHourRows : kFiveMinuteRows);
    double peak = 0;
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), DayNumberToDate(Day));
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
            if (!hourData) {
                ++FSkippedHours;
                WriteExceptionLog(LogError, QStringLiteral("TrafficTrend.BuildDay"),
                                  QStringLiteral("%1 device %2 hour %3 skipped: %4")
                                      .arg(table)
                                      .arg(Device.ID)
                                      .arg(q.Value(QStringLiteral("HH")).toString(), why));
                continue;
            }
            const char* data = hourData->constData();
            qint64 up = 0;
            qint64 down = 0;
            // The 5-minute sums go to the row of the interval's start: minutes 0-4 to :00, 55-59 to :55.
            for (int minute = 0; minute < kMinutes; ++minute) {
                const char* block = data + minute * kMinute64Size;
                for (int port = 1; port <= kPorts64; ++port) {
                    if (Selected[static_cast<std::size_t>(port)]) {
                        const char* record = block + (port - 1) * kPortRecordSize;
                        AddSaturated(up, ReadCounter(record, 0));
                        AddSaturated(down, ReadCounter(record, 2));
                    }
                }
                if (!Hourly && minute % 5 == 4) {
                    TSlot& slot = slots[static_cast<std::size_t>(hour * 12 + minute / 5)];
                    slot = {RateOf(up, 300), RateOf(down, 300)};
                    peak = std::max({peak, slot.Up, slot.Down});
                    up = 0;
                    down = 0;
                }
            }
            if (Hourly) {
                TSlot& slot = slots[static_cast<std::size_t>(hour)];
                slot = {RateOf(up, 3600), RateOf(down, 3600)};
                peak = std::max({peak, slot.Up, slot.Down});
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
        const QString label = Hourly ? HourLabel(Day, index) : FiveMinuteLabel(Day, index / 12, index % 12 * 5);
        ins.addBindValue(label);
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
