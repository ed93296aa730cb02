#include "testing/FreezeMeter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>

namespace kro::test {

TFreezeMeter::TFreezeMeter(std::chrono::milliseconds Tick) {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(Tick);
    connect(&FTimer, &QTimer::timeout, this, &TFreezeMeter::Tick);
}

void TFreezeMeter::Start() {
    FLargest = 0;
    FClock.start();
    FLast = 0;
    FTimer.start();
}

std::chrono::milliseconds TFreezeMeter::Stop() {
    if (FTimer.isActive()) {
        Tick();
        FTimer.stop();
    }
    return LargestGap();
}

void TFreezeMeter::Tick() {
    const qint64 now = FClock.elapsed();
    FLargest = std::max(FLargest, now - FLast);
    FLast = now;
}

std::chrono::milliseconds LargestGapOver(const std::function<void()>& Action, const std::function<bool()>& Done,
                                         std::chrono::milliseconds Timeout) {
    TFreezeMeter meter;
    meter.Start();
    Action();
    const QDeadlineTimer deadline(Timeout);
    while (!Done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return meter.Stop();
}

} // namespace kro::test
