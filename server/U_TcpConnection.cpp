#include "server/U_TcpConnection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro {

namespace {

// A read without a time-limit still wakes this often, so an Abort that raced the poll is seen.
constexpr int kUnlimitedSlice = 1000;

} // namespace

QString TcpErrorText(TTcpError Error) {
    switch (Error) {
    case TTcpError::None:
        return {};
    case TTcpError::TimedOut:
        return QStringLiteral("Read timed out.");
    case TTcpError::ClosedByPeer:
        return QStringLiteral("Connection Closed Gracefully.");
    case TTcpError::Reset:
        return QStringLiteral("Connection reset by peer.");
    case TTcpError::ClosedHere:
        return QStringLiteral("Disconnected.");
    case TTcpError::Failed:
        break;
    }
    return QStringLiteral("Socket error.");
}

TTcpConnection::TTcpConnection(int Descriptor) : FDescriptor(Descriptor) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(Descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
            // s_addr is in network order, so its first byte in memory is the first octet.
            FPeerIPv4 = 0;
            const auto* octets = reinterpret_cast<const unsigned char*>(&v4->sin_addr.s_addr);
            for (int i = 3; i >= 0; --i) {
                FPeerIPv4 = (FPeerIPv4 << 8) | octets[i];
            }
        } else if (peer.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        }
        FPeerAddress = QString::fromLatin1(text);
    }
}

TTcpConnection::~TTcpConnection() {
    Close();
}

bool TTcpConnection::WaitFor(short Events, std::optional<std::chrono::steady_clock::time_point> Deadline,
                             TTcpError& Error) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (FAborted.load()) {
            Error = TTcpError::ClosedHere;
            return false;
        }
        int slice = kUnlimitedSlice;
        if (Deadline) {
            // Rounded up: a wait that reports a time-out has reached its deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - Clock::now()).count();
            if (left <= 0) {
                Error = TTcpError::TimedOut;
                return false;
            }
            slice = static_cast<int>(std::min<long long>(left, kUnlimitedSlice));
        }
        pollfd entry{FDescriptor, Events, 0};
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0) {
            return true; // errors and hang-ups are reported by the following recv or send
        }
        if (ready < 0 && errno != EINTR) {
            Error = TTcpError::Failed;
            return false;
        }
    }
}

namespace {

std::optional<std::chrono::steady_clock::time_point> DeadlineIn(int Milliseconds) {
    if (Milliseconds <= 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
}

} // namespace

bool TTcpConnection::ReadExact(char* Buffer, std::int64_t Size, std::int64_t* Received) {
    // The time-out bounds the whole read, so a peer that sends a byte now and then cannot hold it open.
    return ReadUntil(Buffer, Size, Received, DeadlineIn(FReadTimeout.load()));
}

bool TTcpConnection::ReadUntil(char* Buffer, std::int64_t Size, std::int64_t* Received,
                               std::optional<std::chrono::steady_clock::time_point> Deadline) {
    std::int64_t done = 0;
    if (Received != nullptr) {
        *Received = 0;
    }
    if (FDescriptor < 0 || FAborted.load()) {
        FLastError = TTcpError::ClosedHere;
        return false;
    }
    ApplyDropInput();
    while (done < Size) {
        if (FInputBegin < FInputEnd) {
            const std::int64_t part = std::min(FInputEnd - FInputBegin, Size - done);
            std::memcpy(Buffer + done, FInput.get() + FInputBegin, static_cast<std::size_t>(part));
            FInputBegin += part;
            FInputOffset += part;
            done += part;
            if (Received != nullptr) {
                *Received = done;
            }
            continue;
        }
        // A long remainder goes straight to the caller; a short one takes what else has come along.
        const bool direct = Size - done >= kInputSize;
        if (!direct) {
            ReserveInput(kInputSize);
        }
        char* into = direct ? Buffer + done : FInput.get();
        const std::int64_t room = direct ? Size - done : FInputCapacity;
        // Tried first, waited for only when nothing is there: a busy peer's frames cost no wait each.
        const ssize_t got = ::recv(FDescriptor, into, static_cast<std::size_t>(room), MSG_DONTWAIT);
        if (got > 0) {
            if (direct) {
                done += got;
                FInputOffset += got;
                if (Received != nullptr) {
                    *Received = done;
                }
            } else {
                FInputBegin = 0;
                FInputEnd = got;
            }
            continue;
        }
        if (got == 0) {
            FLastError = FAborted.load() ? TTcpError::ClosedHere : TTcpError::ClosedByPeer;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(POLLIN, Deadline, FLastError)) {
                return false;
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        FLastError = errno == ECONNRESET ? TTcpError::Reset : TTcpError::Failed;
        return false;
    }
    FLastError = TTcpError::None;
    return true;
}

void TTcpConnection::ApplyDropInput() {
    if (FDropInput.load(std::memory_order_relaxed)) {
        FDropInput.store(false, std::memory_order_relaxed);
        FInputOffset += FInputEnd - FInputBegin;
        FInputBegin = FInputEnd = 0;
    }
}

void TTcpConnection::ReserveInput(std::int64_t Size) {
    const std::int64_t held = FInputEnd - FInputBegin;
    if (FInputCapacity < Size) {
        auto grown = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(Size));
        if (held > 0) {
            std::memcpy(grown.get(), FInput.get() + FInputBegin, static_cast<std::size_t>(held));
        }
        FInput = std::move(grown);
        FInputCapacity = Size;
    } else if (FInputBegin > 0 && FInputCapacity - FInputEnd < kInputSize) {
        std::memmove(FInput.get(), FInput.get() + FInputBegin, static_cast<std::size_t>(held));
    } else {
        return;
    }
    FInputBegin = 0;
    FInputEnd = held;
}

void TTcpConnection::ReadAhead(std::int64_t Limit) {
    ApplyDropInput();
    if (FInputEnd - FInputBegin >= Limit || (FAheadAsked && FInputOffset - FAheadAt < kInputSize)) {
        return;
    }
    FAheadAsked = true;
    FAheadAt = FInputOffset;
    if (FDescriptor < 0 || FAborted.load()) {
        return;
    }
    ReserveInput(Limit);
    for (;;) {
        const std::int64_t room = std::min(FInputCapacity - FInputEnd, Limit - (FInputEnd - FInputBegin));
        if (room <= 0) {
            return;
        }
        const ssize_t got = ::recv(FDescriptor, FInput.get() + FInputEnd, static_cast<std::size_t>(room), MSG_DONTWAIT);
        if (got > 0) {
            FInputEnd += got;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return; // nothing more for now, a close or a failure: the next read sees it
        }
    }
}

QByteArrayView TTcpConnection::Buffered() const {
    return FInputBegin < FInputEnd ? QByteArrayView(FInput.get() + FInputBegin, FInputEnd - FInputBegin)
                                   : QByteArrayView();
}

void TTcpConnection::SetReceiveBuffer(int Bytes) {
    std::lock_guard lock(FCloseLock);
    if (FDescriptor >= 0) {
        ::setsockopt(FDescriptor, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof(Bytes));
    }
}

bool TTcpConnection::ReadAppend(QByteArray& Buffer, std::int64_t Size) {
    // A peer may announce far more than it sends: the buffer grows by a bounded step per received piece.
    constexpr std::int64_t kStep = 64 * 1024;
    const auto deadline = DeadlineIn(FReadTimeout.load());
    std::int64_t left = Size;
    while (left > 0) {
        const std::int64_t part = std::min(left, kStep);
        const qsizetype at = Buffer.size();
        Buffer.resize(at + static_cast<qsizetype>(part));
        std::int64_t got = 0;
        const bool ok = ReadUntil(Buffer.data() + at, part, &got, deadline);
        Buffer.resize(at + static_cast<qsizetype>(got));
        if (!ok) {
            return false;
        }
        left -= part;
    }
    return true;
}

bool TTcpConnection::Write(QByteArrayView Bytes) {
    std::lock_guard lock(FWriteLock);
    if (FDescriptor < 0 || FAborted.load()) {
        FLastError = TTcpError::ClosedHere;
        return false;
    }
    const TTcpError error = WriteAll(Bytes, FWriteTimeout);
    if (error != TTcpError::None) {
        FLastError = error;
    }
    return error == TTcpError::None;
}

bool TTcpConnection::Send(QByteArrayView Frame) {
    std::lock_guard writing(FWriteLock);
    // Held for the write, so the owner's Close cannot free the descriptor under it; the wait is short.
    std::lock_guard open(FCloseLock);
    return FDescriptor >= 0 && !FAborted.load() && WriteAll(Frame, kSendTimeoutMs) == TTcpError::None;
}

TTcpError TTcpConnection::WriteAll(QByteArrayView Bytes, int TimeoutMs) {
    const auto deadline = DeadlineIn(TimeoutMs);
    qsizetype done = 0;
    TTcpError error = TTcpError::None;
    while (done < Bytes.size() && error == TTcpError::None) {
        const ssize_t sent = ::send(FDescriptor, Bytes.data() + done, static_cast<size_t>(Bytes.size() - done),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += sent;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitFor(POLLOUT, deadline, error);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            error = (sent < 0 && (errno == ECONNRESET || errno == EPIPE)) ? TTcpError::Reset : TTcpError::Failed;
        }
    }
    if (error != TTcpError::None && done > 0) {
        // Part of a frame is on the wire: whatever followed would be read as the rest of it, so the connection
        // ends here and the peer sees a hang-up instead of a frame made of two.
        FAborted.store(true);
        ::shutdown(FDescriptor, SHUT_RDWR);
    }
    return error;
}

void TTcpConnection::Close() {
    std::lock_guard lock(FCloseLock);
    FAborted.store(true);
    if (FDescriptor >= 0) {
        ::shutdown(FDescriptor, SHUT_RDWR);
        ::close(FDescriptor);
        FDescriptor = -1;
    }
}

void TTcpConnection::Abort() {
    std::lock_guard lock(FCloseLock);
    FAborted.store(true);
    if (FDescriptor >= 0) {
        ::shutdown(FDescriptor, SHUT_RDWR);
    }
}

bool TTcpConnection::PeerClosed() const {
    std::lock_guard lock(FCloseLock);
    if (FDescriptor < 0) {
        return true;
    }
    pollfd entry{FDescriptor, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TTcpConnection::Connected() const {
    std::lock_guard lock(FCloseLock);
    return FDescriptor >= 0 && !FAborted.load();
}

void TTcpConnection::DetachDevice() {
    FDevice.store(nullptr);
}

void TTcpConnection::SetReadTimeout(int Milliseconds) {
    FReadTimeout.store(std::max(0, Milliseconds));
}

void TTcpConnection::ClearInput() {
    // Also called by a device that drops its agent from another thread: the lock keeps Close from freeing the
    // descriptor meanwhile.
    FDropInput.store(true, std::memory_order_relaxed);
    std::lock_guard lock(FCloseLock);
    if (FDescriptor < 0) {
        return;
    }
    char scrap[4096];
    for (;;) {
        const ssize_t got = ::recv(FDescriptor, scrap, sizeof(scrap), MSG_DONTWAIT);
        if (got <= 0) {
            return;
        }
    }
}

} // namespace kro
