/*
 * Reads traffic counts out of an hour's raw bytes, finding each record by minute and port, and
 * turns counts into rates.
 */
#include "console/views/U_HourBlock.h"

#include <QtEndian>

namespace kro::console {

namespace {
// Each count's check value follows 8 bytes on: upload at 0 and 8, download at 16 and 24.
constexpr int kCheckOffset = 8;
}

std::optional<THourBlock> THourBlock::FromBlob(QByteArrayView Blob, QString* Error) {
    std::optional<QByteArray> raw = TrafficHourRaw(Blob, Error);
    if (!raw) {
        return std::nullopt;
    }
    // The size alone tells the layout, and with it the record stride.
    const int ports = raw->size() == kTrafficHour64Size ? kTrafficPorts64 : kTrafficPorts30;
    return THourBlock(std::move(*raw), ports);
}

qint64 THourBlock::Count(int Minute, int Port, int Offset) const {
    if (Minute < 0 || Minute >= kTrafficMinutes || Port < 1 || Port > FPorts) {
        return 0;
    }
    // Minute 2, port 5 of a 30-port block is record 2 x 30 + 4 = 64.
    const char* record = FBytes.constData() + (qsizetype{Minute} * FPorts + Port - 1) * kTrafficEntrySize;
    if (qFromLittleEndian<qint64>(record + Offset + kCheckOffset) > kTrafficCheckLimit) {
        return 0;
    }
    return qFromLittleEndian<qint64>(record + Offset);
}

THourHeader THourBlock::Header() const {
    const char* record = FBytes.constData() + qsizetype{FPorts - 1} * kTrafficEntrySize;
    return {qFromLittleEndian<qint32>(record), qFromLittleEndian<qint32>(record + 8),
            qFromLittleEndian<qint32>(record + 16)};
}

// A minute's 7,500,000 bytes give 1,000,000 bit/s; for other devices a count of 6000 gives 100.
double TrafficRate(qint64 Count, bool OwnKind) {
    return OwnKind ? static_cast<double>(Count) * 8.0 / 60.0 : static_cast<double>(Count) / 60.0;
}

} // namespace kro::console
