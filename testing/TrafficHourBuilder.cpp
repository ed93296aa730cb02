#include "testing/TrafficHourBuilder.h"

namespace kro::test {

TrafficHour::TrafficHour() : FBytes(122880, '\0') {}

void TrafficHour::Set(int Minute, int Port, qint64 Up, qint64 Down) {
    char* record = FBytes.data() + Minute * 2048 + (Port - 1) * 32;
    for (int i = 0; i < 8; ++i) {
        record[i] = static_cast<char>((static_cast<quint64>(Up) >> (8 * i)) & 0xFF);
        record[16 + i] = static_cast<char>((static_cast<quint64>(Down) >> (8 * i)) & 0xFF);
    }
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
    return narrow;
}

} // namespace kro::test
