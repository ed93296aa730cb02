#pragma once
// Window messages between programs: a program that wants notices publishes its process id in a shared block,
// listens on the local socket "kro-<pid>" and answers each message once it has handled it. A message is its
// number and two arguments; the answer is one 64-bit result.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace kro {

// The local socket name of a window handle (a process id).
QString WindowSocketName(std::uint32_t Handle);

// Sends one message to the window of Handle and waits until it has been handled, at most TimeoutMs in all
// (connecting, writing and waiting for the answer). The handler's result, or none when Handle is 0, nobody
// listens, or the answer did not come in time.
std::optional<std::int64_t> SendWindowMessage(std::uint32_t Handle, std::int32_t Message, std::int64_t WParam,
                                              std::int64_t LParam, int TimeoutMs);

// The receiving side: a thread of its own that listens on the socket of Handle, hands each message to the
// handler and answers with its result. Stopped and joined by the destructor.
class TWindowMessageReceiver {
public:
    using THandler = std::function<std::int64_t(std::int32_t Message, std::int64_t WParam, std::int64_t LParam)>;

    TWindowMessageReceiver(std::uint32_t Handle, THandler Handler);
    ~TWindowMessageReceiver();
    TWindowMessageReceiver(const TWindowMessageReceiver&) = delete;
    TWindowMessageReceiver& operator=(const TWindowMessageReceiver&) = delete;

    // True once the socket listens (waits for the thread to get there, at most a few seconds).
    bool WaitListening();
    std::uint32_t Handle() const { return FHandle; }

private:
    void Run();

    const std::uint32_t FHandle;
    const THandler FHandler;
    std::atomic<bool> FStop{false};
    std::atomic<int> FListening{0}; // 0 not yet, 1 listening, -1 failed
    // Set as the thread's last act: QThread::wait joins through Qt's own futex, which race checkers cannot see, so
    // the owner reads this after the wait to order the thread's work before its own end.
    std::atomic<bool> FEnded{false};
    std::unique_ptr<QThread> FThread; // a Qt thread: the local server's socket notifiers need one
};

} // namespace kro
