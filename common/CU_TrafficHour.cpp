/*
 * Unpacks a stored traffic hour, brings it to the wide port layout and adds up its counters per
 * time slot. TrafficHourTo64Ports gets its bytes from TrafficHourRaw, and SumTrafficHour accepts
 * only the wide size, with ports chosen through TrafficPortSet. The bytes run minute by minute,
 * then port by port, each entry holding little-endian 64-bit counters.
 */
#include "common/CU_TrafficHour.h"

#include "common/CU_Zlib.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace kro {

namespace {

constexpr qsizetype kMinute64Size = qsizetype{kTrafficPorts64} * kTrafficEntrySize;
constexpr qsizetype kMinute30Size = qsizetype{kTrafficPorts30} * kTrafficEntrySize;
constexpr int kDownOffset = 16;

bool IsLayoutSize(qsizetype Size) {
    return Size == kTrafficHour64Size || Size == kTrafficHour30Size;
}

// The two header bytes of a zlib stream (RFC 1950: deflate, and a check value that makes them a multiple of 31).
bool HasZlibHeader(QByteArrayView Blob) {
    if (Blob.size() < 2) {
        return false;
    }
    const auto cmf = static_cast<unsigned char>(Blob[0]);
    const auto flg = static_cast<unsigned char>(Blob[1]);
    // For example 0x78 0x9C passes: the low nibble is 8, the high one 7, and 120 * 256 + 156 =
    // 30876 = 31 * 996.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

qint64 ReadCounter(const char* Entry, int Offset) {
    return qFromLittleEndian<qint64>(Entry + Offset);
}

void AddSaturated(qint64& Sum, qint64 Value) {
    // Overflow needs two operands of the same sign, so the sign of Value tells which limit was
    // passed.
    if (__builtin_add_overflow(Sum, Value, &Sum)) {
        Sum = Value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
}

} // namespace

std::optional<QByteArray> TrafficHourRaw(QByteArrayView Blob, QString* Error) {
    std::optional<QByteArray> raw;
    if (HasZlibHeader(Blob)) {
        if (auto inflated = ZlibDecompress(Blob, kTrafficHour64Size); inflated && IsLayoutSize(inflated->size())) {
            raw = std::move(inflated);
        }
    }
    // Plain counters can happen to start like a zlib header, so a failed inflation still falls
    // back to the size test.
    if (!raw && IsLayoutSize(Blob.size())) {
        raw = Blob.toByteArray();
    }
    if (!raw) {
        if (Error != nullptr) {
            *Error = QStringLiteral("traffic data of %1 bytes is neither an hour nor a stream that inflates to one")
                         .arg(Blob.size());
        }
    }
    return raw;
}

std::optional<QByteArray> TrafficHourTo64Ports(QByteArrayView Blob, QString* Error) {
    std::optional<QByteArray> raw = TrafficHourRaw(Blob, Error);
    if (!raw) {
        return std::nullopt;
    }
    if (raw->size() == kTrafficHour64Size) {
        return raw;
    }
    QByteArray wide(kTrafficHour64Size, '\0');
    for (int m = 0; m < kTrafficMinutes; ++m) {
        // The minute strides differ, so each minute is copied on its own; the added ports stay
        // zero.
        std::memcpy(wide.data() + m * kMinute64Size, raw->constData() + m * kMinute30Size, kMinute30Size);
    }
    return wide;
}

TTrafficPortSet TrafficPortSet(const std::vector<int>& Ports) {
    TTrafficPortSet set;
    for (int port : Ports) {
        // Ports count from 1 and bits from 0, so port 3 sets bit 2; numbers out of range are
        // ignored.
        if (port >= 1 && port <= kTrafficPorts64) {
            set.set(static_cast<std::size_t>(port - 1));
        }
    }
    return set;
}

std::vector<TTrafficSum> SumTrafficHour(const QByteArray& Hour64, const TTrafficPortSet& Ports, int SlotMinutes) {
    if (Hour64.size() != kTrafficHour64Size || SlotMinutes <= 0 || kTrafficMinutes % SlotMinutes != 0) {
        return {};
    }
    std::vector<TTrafficSum> sums(static_cast<std::size_t>(kTrafficMinutes / SlotMinutes));
    for (int minute = 0; minute < kTrafficMinutes; ++minute) {
        // With SlotMinutes 5, minute 12 adds to slot 2.
        TTrafficSum& sum = sums[static_cast<std::size_t>(minute / SlotMinutes)];
        const char* block = Hour64.constData() + minute * kMinute64Size;
        for (int port = 0; port < kTrafficPorts64; ++port) {
            if (Ports.test(static_cast<std::size_t>(port))) {
                const char* entry = block + port * kTrafficEntrySize;
                AddSaturated(sum.Up, ReadCounter(entry, 0));
                AddSaturated(sum.Down, ReadCounter(entry, kDownOffset));
            }
        }
    }
    return sums;
}

QString TrafficHourLabel(const QDate& Day, int Hour) {
    // Hour 7 on 5 March gives "03.05 - 07".
    return Day.toString(QStringLiteral("MM.dd - ")) + QStringLiteral("%1").arg(Hour, 2, 10, QLatin1Char('0'));
}

QString TrafficFiveMinuteLabel(const QDate& Day, int Hour, int Minute) {
    return TrafficHourLabel(Day, Hour) + QStringLiteral(":%1").arg(Minute, 2, 10, QLatin1Char('0'));
}

} // namespace kro
