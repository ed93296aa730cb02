/*
 * Plays a switch over one non-blocking TCP socket. After Connect, the sending methods build frames
 * around the agent's MAC and pass them to SendRaw, while Read and WaitClosed take what comes back,
 * waiting in poll against a steady-clock deadline. FSocket is the state they share: -1 means not
 * connected, and the send and read loops then end at once. The local address and send buffer size
 * take effect in Connect only.
 */
#include "testing/FakeSwitchAgent.h"

#include "common/U_AgentPacket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro::test {

// Only the low 24 bits of N are used: 0x012345 gives 02:00:00:01:23:45, and numbers 0x1000000
// apart share one MAC.
std::array<std::uint8_t, 6> TestMac(std::uint32_t N) {
    return {0x02,
            0x00,
            0x00,
            static_cast<std::uint8_t>(N >> 16),
            static_cast<std::uint8_t>(N >> 8),
            static_cast<std::uint8_t>(N)};
}

FakeSwitchAgent::FakeSwitchAgent(std::array<std::uint8_t, 6> Mac) : FMac(Mac) {}

FakeSwitchAgent::~FakeSwitchAgent() {
    Disconnect();
}

bool FakeSwitchAgent::Connect(int Port, int TimeoutMs) {
    Disconnect();
    FWriteTimedOut = false;
    // Non-blocking from the start: the connect and every write wait in poll with a bound.
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FSocket < 0) {
        return false;
    }
    const int one = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (FSendBuffer > 0) {
        ::setsockopt(FSocket, SOL_SOCKET, SO_SNDBUF, &FSendBuffer, sizeof(FSendBuffer));
    }
    if (!FLocalAddress.isEmpty()) {
        // The port stays 0, so the system picks a free one and only the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, FLocalAddress.toLatin1().constData(), &local.sin_addr) != 1 ||
            ::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            Disconnect();
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS) {
            Disconnect();
            return false;
        }
        // The socket turns writable when the connect fails as well as when it succeeds, so
        // SO_ERROR has to tell which it was.
        pollfd entry{FSocket, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        if (::poll(&entry, 1, TimeoutMs) != 1 || ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0) {
            Disconnect();
            return false;
        }
    }
    return true;
}

void FakeSwitchAgent::Disconnect() {
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
}

void FakeSwitchAgent::ResetConnection() {
    if (FSocket >= 0) {
        // Linger switched on with zero seconds makes close drop unsent data and send a reset, so
        // it must be set before Disconnect.
        const linger abort{1, 0};
        ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    Disconnect();
}

QByteArray FakeSwitchAgent::Frame(const std::array<std::uint8_t, 6>& Mac, const std::vector<QByteArray>& Messages,
                                  int Count) {
    QByteArray body;
    for (const QByteArray& m : Messages) {
        body += m;
    }
    // A Count of 0 or more goes out as given, even when it differs from the number of messages. It
    // is cut to one byte, so 256 would become 0.
    const int count = Count >= 0 ? Count : static_cast<int>(Messages.size());
    return BuildAgentFrame(Mac, static_cast<std::uint8_t>(count), body);
}

bool FakeSwitchAgent::Register(const QString& DeviceName, const QString& ModelName,
                               const std::array<std::uint8_t, 10>& AgentBytes) {
    return SendFrameOf(BuildRegisterMessage(DeviceName, ModelName, AgentBytes));
}

bool FakeSwitchAgent::SendMessage(std::uint8_t Kind, std::uint8_t Fill) {
    const QByteArray message = BuildAgentMessage(Kind, Fill);
    return !message.isEmpty() && SendFrameOf(message);
}

bool FakeSwitchAgent::SendMessages(const std::vector<QByteArray>& Messages, int Count) {
    return SendRaw(Frame(FMac, Messages, Count));
}

bool FakeSwitchAgent::SendFrameOf(QByteArrayView Message) {
    return SendRaw(BuildAgentFrame(FMac, Message));
}

// The next bytes read are compared with the whole frame sent, so input left unread from earlier
// messages makes this false.
bool FakeSwitchAgent::Echo(std::uint8_t Fill, int TimeoutMs) {
    const QByteArray frame = BuildAgentFrame(FMac, BuildAgentMessage(akEcho, Fill));
    return SendRaw(frame) && Read(static_cast<int>(frame.size()), TimeoutMs) == frame;
}

bool FakeSwitchAgent::SendRaw(QByteArrayView Bytes) {
    using Clock = std::chrono::steady_clock;
    FWriteTimedOut = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(FWriteTimeoutMs);
    qsizetype done = 0;
    while (FSocket >= 0 && done < Bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would by default end the test process.
        const ssize_t sent =
            ::send(FSocket, Bytes.data() + done, static_cast<size_t>(Bytes.size() - done), MSG_NOSIGNAL);
        if (sent > 0) {
            done += sent;
            // Progress restarts the clock, so the limit is on silence and not on the whole write:
            // at 30000 ms, a server taking some bytes every 20 s never times out.
            deadline = Clock::now() + std::chrono::milliseconds(FWriteTimeoutMs);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                FWriteTimedOut = true;
                Disconnect();
                return false;
            }
            pollfd entry{FSocket, POLLOUT, 0};
            ::poll(&entry, 1, static_cast<int>(left));
            continue;
        }
        return false;
    }
    return FSocket >= 0;
}

QByteArray FakeSwitchAgent::Read(int Size, int TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    QByteArray out;
    while (FSocket >= 0 && out.size() < Size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return {};
        }
        pollfd entry{FSocket, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        // Asks for no more than is still missing, so bytes of a following message stay in the
        // socket: for a Size of 5000, at most 4096 and then the rest.
        const ssize_t got = ::recv(FSocket, buffer, std::min<size_t>(sizeof(buffer), Size - out.size()), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // Bytes already read are dropped here, as on a time-out, so the caller never gets a
        // partial answer.
        if (got <= 0) {
            return {};
        }
        out.append(buffer, got);
    }
    return out;
}

bool FakeSwitchAgent::WaitClosed(int TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (FSocket >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{FSocket, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(FSocket, buffer, sizeof(buffer), 0);
        // Zero is an orderly close; a reset arrives as an error and counts as closed too. FSocket
        // is left as it is, so Connected stays true until Disconnect.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return true;
}

} // namespace kro::test
