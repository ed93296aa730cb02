/*
 * Passes callables from any thread to the owner's event loop through a locked queue and a wake-up
 * signal. Post appends and then signals; the notifier calls RunNext on the owner's thread, which
 * takes one piece and signals again while others wait. Without a usable eventfd, a queued Qt call
 * leads to the same RunNext.
 */
#include "common/CU_ThreadHandOver.h"

#include "common/U_ExceptionLog.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace kro {

TThreadHandOver::TThreadHandOver() {
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) {
        WriteExceptionLog(
            LogError, QStringLiteral("TThreadHandOver.Create"),
            QStringLiteral("no eventfd (%1); woken through Qt").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    FNotifier = std::make_unique<QSocketNotifier>(FWakeFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, &FOwner, [this] { RunNext(); });
}

TThreadHandOver::~TThreadHandOver() {
    // The notifier must go before the descriptor it watches is closed.
    FNotifier.reset();
    if (FWakeFd >= 0) {
        ::close(FWakeFd);
    }
}

void TThreadHandOver::Post(std::function<void()> Work) {
    if (!Work) {
        return;
    }
    {
        std::lock_guard guard(FLock);
        FWork.push_back(std::move(Work));
    }
    Wake();
}

void TThreadHandOver::Wake() {
    if (FWakeFd >= 0 && ::eventfd_write(FWakeFd, 1) == 0) {
        return;
    }
    // Only the wake-up goes through Qt here; the work itself still waits under FLock.
    QMetaObject::invokeMethod(
        &FOwner, [this] { RunNext(); }, Qt::QueuedConnection);
}

void TThreadHandOver::RunNext() {
    if (FWakeFd >= 0) {
        // One read resets the whole counter, so two posts may give a single activation; the
        // repeated Wake below makes up for it. Reading before looking at the queue keeps a later
        // Post's signal intact.
        eventfd_t pending = 0;
        ::eventfd_read(FWakeFd, &pending);
    }
    std::function<void()> work;
    bool more = false;
    {
        std::lock_guard guard(FLock);
        if (FWork.empty()) {
            return;
        }
        work = std::move(FWork.front());
        FWork.pop_front();
        more = !FWork.empty();
    }
    // Woken again before the piece runs: a nested event loop inside it runs the next one.
    if (more) {
        Wake();
    }
    // An exception must not escape into Qt's event dispatch.
    try {
        work();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TThreadHandOver.Run"), QString::fromStdString(e.what()));
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("TThreadHandOver.Run"), QStringLiteral("unknown exception"));
    }
}

} // namespace kro
