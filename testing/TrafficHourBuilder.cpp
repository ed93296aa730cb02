/*
 * Keeps an hour as one flat buffer of 60 minutes of 2048 bytes, each 64 records of 32 bytes, with
 * little-endian values. The setters write into it in place. The header is also kept apart, because
 * the narrow form cuts off the record that holds it in the wide one.
 */
#include "testing/TrafficHourBuilder.h"

#include <algorithm>

namespace kro::test {

TrafficHour::TrafficHour() : FBytes(122880, '\0') {}

void TrafficHour::Set(int Minute, int Port, qint64 Up, qint64 Down) {
    // Minute must be 0 to 59 and Port 1 to 64: minute 2, port 3 starts at 4096 + 64 = 4160.
    char* record = FBytes.data() + Minute * 2048 + (Port - 1) * 32;
    for (int i = 0; i < 8; ++i) {
        record[i] = static_cast<char>((static_cast<quint64>(Up) >> (8 * i)) & 0xFF);
        record[16 + i] = static_cast<char>((static_cast<quint64>(Down) >> (8 * i)) & 0xFF);
    }
}

namespace {
void PutLe(char* At, qint64 Value) {
    for (int i = 0; i < 8; ++i) {
        At[i] = static_cast<char>((static_cast<quint64>(Value) >> (8 * i)) & 0xFF);
    }
}
} // namespace

void TrafficHour::SetCheck(int Minute, int Port, qint64 UpCheck, qint64 DownCheck) {
    char* record = FBytes.data() + Minute * 2048 + (Port - 1) * 32;
    PutLe(record + 8, UpCheck);
    PutLe(record + 24, DownCheck);
}

void TrafficHour::SetHeader(qint32 Hour, qint32 Stamp, qint32 Minute) {
    FHeader = QByteArray(32, '\0');
    PutLe(FHeader.data(), Hour);
    PutLe(FHeader.data() + 8, Stamp);
    PutLe(FHeader.data() + 16, Minute);
    // Only the low 32 bits carry the fields.
    for (int at : {4, 12, 20}) {
        // PutLe wrote eight sign-extended bytes: an Hour of -1 would otherwise leave FF in bytes 4
        // to 7.
        std::fill(FHeader.data() + at, FHeader.data() + at + 4, '\0');
    }
    // This is port 64's record of minute 0, so a later Set or SetAll of that port overwrites the
    // header here, but not in FHeader.
    FBytes.replace(63 * 32, 32, FHeader);
}

void TrafficHour::SetAll(int Port, qint64 UpPerMinute, qint64 DownPerMinute) {
    for (int m = 0; m < 60; ++m) {
        Set(m, Port, UpPerMinute, DownPerMinute);
    }
}

QByteArray TrafficHour::Narrow() const {
    QByteArray narrow;
    for (int m = 0; m < 60; ++m) {
        narrow.append(FBytes.mid(m * 2048, 960));
    }
    if (!FHeader.isEmpty()) {
        narrow.replace(29 * 32, 32, FHeader);
    }
    return narrow;
}

} // namespace kro::test
