#include "testing/FreezeMeter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cstdio>

namespace kro::test {

namespace {

// Nanoseconds the calling thread has spent ready to run but waiting for a processor (the second figure of the
// kernel's schedstat); 0 where the kernel does not tell.
qint64 RunQueueWaitNs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr) {
        return 0;
    }
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? static_cast<qint64>(waiting) : 0;
}

} // namespace

TFreezeMeter::TFreezeMeter(std::chrono::milliseconds Tick) {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(Tick);
    connect(&FTimer, &QTimer::timeout, this, &TFreezeMeter::Tick);
}

void TFreezeMeter::Start() {
    FLargest = 0;
    FClock.start();
    FLast = 0;
    FLastWaitNs = RunQueueWaitNs();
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
    const qint64 waitNs = RunQueueWaitNs();
    // Time the thread stood ready while the machine ran other work is the machine's load, not the program's.
    const qint64 starved = (waitNs - FLastWaitNs) / 1000000;
    FLargest = std::max(FLargest, now - FLast - starved);
    FLast = now;
    FLastWaitNs = waitNs;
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
