#pragma once
// Helpers of the spooler tests: a local clock moved by hand, a timer clock that ticks on request, and the
// daily log's text.

#include "server/U_SpoolCommon.h"

#include "common/ThreadTimer.h"
#include "common/U_ExceptionLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cstdint>

namespace kro::test {

// Local time that moves only when a test moves it.
class HandClock {
public:
    explicit HandClock(const QDateTime& Start) : FMSecs(Start.toMSecsSinceEpoch()) {}
    QDateTime Now() const { return QDateTime::fromMSecsSinceEpoch(FMSecs.load()); }
    void Advance(std::int64_t Seconds) { FMSecs += Seconds * 1000; }
    TSpoolClock Clock() const {
        return [this] { return Now(); };
    }

private:
    std::atomic<std::int64_t> FMSecs;
};

// A timer clock whose steady second moves only by Tick: a timer built on it runs its handler once per Tick.
class TickClock : public TTimerClock {
public:
    std::int64_t SteadySeconds() override { return FSeconds.load(); }
    std::int64_t LocalTime64() override { return 3955000000 + FSeconds.load(); }
    void Tick() { ++FSeconds; }

private:
    std::atomic<std::int64_t> FSeconds{0};
};

inline QByteArray DailyLogText() {
    QFile f(ExceptionLogFileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kro::test
