/*
 * Carries a numbered message with two arguments to another process over a local socket and brings
 * a 64-bit result back. SendWindowMessage opens a connection for each call, writes one fixed-size
 * request and blocks for the reply, all charged to one timer. The receiver's own thread serves
 * connections one after another, so a slow handler delays the senders queued behind it. Both sides
 * must agree on the socket name and the little-endian layout.
 */
#include "common/CU_WindowMessage.h"

#include "common/U_ExceptionLog.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace kro {

namespace {

// The message number sits at offset 0, WParam at 4 and LParam at 12, 20 bytes with no padding;
// sender and receiver both use these offsets.
constexpr int kMessageSize = 4 + 8 + 8;
constexpr int kAnswerSize = 8;
// How long the receiver waits for the rest of a message that has begun to arrive.
constexpr int kReceiveTimeoutMs = 2000;

// Clamped at 0 because Qt's wait functions take -1 as no time limit: 2000 ms allowed and 2300
// elapsed gives 0, not -300.
int Remaining(const QElapsedTimer& Timer, int TimeoutMs) {
    return std::max(0, TimeoutMs - static_cast<int>(Timer.elapsed()));
}

// Reads exactly Size bytes within the time left; false on a time-out or a closed socket.
bool ReadAll(QLocalSocket& Socket, char* Into, int Size, const QElapsedTimer& Timer, int TimeoutMs) {
    int got = 0;
    while (got < Size) {
        // Waits only when nothing is buffered, so bytes that have already arrived are still read
        // after the time has run out.
        if (Socket.bytesAvailable() == 0) {
            const int left = Remaining(Timer, TimeoutMs);
            if (left == 0 || !Socket.waitForReadyRead(left)) {
                return false;
            }
        }
        const qint64 n = Socket.read(Into + got, Size - got);
        if (n < 0) {
            return false;
        }
        got += static_cast<int>(n);
    }
    return true;
}

} // namespace

QString WindowSocketName(std::uint32_t Handle) {
    return QStringLiteral("kro-%1").arg(Handle);
}

std::optional<std::int64_t> SendWindowMessage(std::uint32_t Handle, std::int32_t Message, std::int64_t WParam,
                                              std::int64_t LParam, int TimeoutMs) {
    if (Handle == 0) {
        return std::nullopt;
    }
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    socket.connectToServer(WindowSocketName(Handle));
    if (!socket.waitForConnected(std::max(1, Remaining(timer, TimeoutMs)))) {
        return std::nullopt;
    }
    char bytes[kMessageSize];
    qToLittleEndian(Message, bytes);
    qToLittleEndian(WParam, bytes + 4);
    qToLittleEndian(LParam, bytes + 12);
    if (socket.write(bytes, kMessageSize) != kMessageSize) {
        return std::nullopt;
    }
    // write() only queues the bytes; no event loop runs here, so these waits push them out.
    while (socket.bytesToWrite() > 0) {
        const int left = Remaining(timer, TimeoutMs);
        if (left == 0 || !socket.waitForBytesWritten(left)) {
            return std::nullopt;
        }
    }
    char answer[kAnswerSize];
    if (!ReadAll(socket, answer, kAnswerSize, timer, TimeoutMs)) {
        // No answer does not prove the message was not handled: the handler may have run, or may
        // still be running.
        socket.abort();
        return std::nullopt;
    }
    socket.disconnectFromServer();
    return qFromLittleEndian<std::int64_t>(answer);
}

TWindowMessageReceiver::TWindowMessageReceiver(std::uint32_t Handle, THandler Handler)
    : FHandle(Handle), FHandler(std::move(Handler)) {
    FThread.reset(QThread::create([this] { Run(); }));
    FThread->start();
}

TWindowMessageReceiver::~TWindowMessageReceiver() {
    // An idle thread notices the flag within about 50 ms, but a running handler and the
    // connections already pending are finished first.
    FStop = true;
    FThread->wait();
    (void)FEnded.load(std::memory_order_acquire);
}

bool TWindowMessageReceiver::WaitListening() {
    // 500 rounds of 10 ms give about 5 seconds; a failed listen sets -1 and ends the wait early.
    for (int i = 0; i < 500 && FListening.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return FListening.load() == 1;
}

void TWindowMessageReceiver::Run() {
    // Declared first so that it is destroyed last, after the server, and on the early return too.
    struct EndMark {
        std::atomic<bool>& Ended;
        ~EndMark() { Ended.store(true, std::memory_order_release); }
    } endMark{FEnded};
    pthread_setname_np(pthread_self(), "WindowMessages");
    QLocalServer server;
    const QString name = WindowSocketName(FHandle);
    // A socket file left by a process that died would make listen() fail.
    QLocalServer::removeServer(name);
    if (!server.listen(name)) {
        WriteExceptionLog(LogError, QStringLiteral("WindowMessageReceiver.Listen"), server.errorString());
        FListening = -1;
        return;
    }
    FListening = 1;
    while (!FStop.load()) {
        if (!server.waitForNewConnection(50)) {
            continue;
        }
        while (std::unique_ptr<QLocalSocket> socket{server.nextPendingConnection()}) {
            QElapsedTimer timer;
            timer.start();
            char bytes[kMessageSize];
            if (ReadAll(*socket, bytes, kMessageSize, timer, kReceiveTimeoutMs)) {
                // The handler runs on this thread, not the one that created the receiver. An empty
                // handler answers 0.
                const std::int64_t result = FHandler ? FHandler(qFromLittleEndian<std::int32_t>(bytes),
                                                                qFromLittleEndian<std::int64_t>(bytes + 4),
                                                                qFromLittleEndian<std::int64_t>(bytes + 12))
                                                     : 0;
                char answer[kAnswerSize];
                qToLittleEndian(result, answer);
                socket->write(answer, kAnswerSize);
                socket->waitForBytesWritten(kReceiveTimeoutMs);
            }
            socket->disconnectFromServer();
        }
    }
    server.close();
}

} // namespace kro
