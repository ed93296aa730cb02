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
#include <mutex>

namespace kro::test {

// Local time that moves only when a test moves it. Readers get a copy of one date-time, so that threads
// reading it never convert times themselves.
class HandClock {
public:
    explicit HandClock(const QDateTime& Start) : FNow(Start) {}
    QDateTime Now() const {
        std::lock_guard lock(FLock);
        return FNow;
    }
    void Advance(std::int64_t Seconds) {
        std::lock_guard lock(FLock);
        FNow = FNow.addSecs(Seconds);
    }
    TSpoolClock Clock() const {
        return [this] { return Now(); };
    }

private:
    mutable std::mutex FLock;
    QDateTime FNow;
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
