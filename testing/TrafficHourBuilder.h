#pragma once
// Test data of the traffic tables: one hour of 60 minutes of 64 port entries (first counter up, second counter
// at offset 16 down), in the 64-port layout or cut to the 30-port one.

#include <QByteArray>

namespace kro::test {

class TrafficHour {
public:
    TrafficHour();
    // Sets counters of one port (1-based) in one minute.
    void Set(int Minute, int Port, qint64 Up, qint64 Down);
    // Every minute of a port the same.
    void SetAll(int Port, qint64 UpPerMinute, qint64 DownPerMinute);
    QByteArray Wide() const { return FBytes; } // 122880 bytes
    QByteArray Narrow() const;                 // 57600 bytes: ports 1 to 30

private:
    QByteArray FBytes;
};

} // namespace kro::test
