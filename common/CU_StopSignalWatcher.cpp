/*
 * Turns stop signals into a Qt signal through a non-blocking pipe. The handler stores the first
 * signal number in gReceived and writes a byte; the notifier wakes the event loop, and ReadSignal
 * emits one StopRequested for each byte. The pipe, the saved handlers and gReceived are globals
 * because a signal handler gets no object pointer, so two watchers would overwrite each other's
 * state.
 */
#include "common/CU_StopSignalWatcher.h"

#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace kro {

namespace {

int gSignalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The handling before the watcher, given back when it ends.
struct sigaction gBefore[std::size(kStopSignals)];
// Written by the handler: a lock-free atomic is safe there.
std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int Signal) {
    // The write can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    int none = 0;
    // Only a 0 is replaced: SIGTERM followed by SIGINT leaves SIGTERM noted.
    gReceived.compare_exchange_strong(none, Signal);
    const unsigned char byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TStopSignalWatcher::TStopSignalWatcher(QObject* Parent) : QObject(Parent) {
    gReceived = 0;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        WriteExceptionLog(LogError, QStringLiteral("StopSignalWatcher"),
                          QStringLiteral("No signal pipe: %1").arg(SysErrorMessage(errno)));
        return;
    }
    // The pipe and its notifier stand before the handlers go in, so the first signal already has
    // somewhere to write.
    FNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadSignal(); });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        ::sigaction(kStopSignals[i], &action, &gBefore[i]);
    }
    FInstalled = true;
}

TStopSignalWatcher::~TStopSignalWatcher() {
    // The old handlers come back before the pipe closes; otherwise a late signal would write to a
    // closed or reused descriptor.
    if (FInstalled) {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], &gBefore[i], nullptr);
        }
    }
    FNotifier.reset();
    gReceived = 0;
    for (int& fd : gSignalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

int TStopSignalWatcher::Received() {
    return gReceived.load();
}

void TStopSignalWatcher::ReadSignal() {
    unsigned char byte = 0;
    // Empties the pipe; being non-blocking, it ends the loop with an error instead of waiting.
    while (::read(gSignalPipe[0], &byte, 1) == 1) {
        Q_EMIT StopRequested(byte);
    }
}

} // namespace kro
