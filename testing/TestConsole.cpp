/*
 * Speaks the management protocol as a client over one non-blocking TCP socket, with poll and a
 * steady-clock deadline bounding each wait. Connect hands its finished socket to Adopt; from there
 * Request sends a frame through SendBytes and takes the answer through ReadReply, which fills its
 * buffer with ReadExact, and the login and password calls are built on Request. These methods
 * share FDescriptor, where -1 means no connection, and FLastError, which is written on failure and
 * not cleared on success, so it counts only after a failed call. A separate listener supplies the
 * accepting end for tests that need one.
 */
#include "testing/TestConsole.h"

#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kro::test {

namespace {

// Deadlines use the steady clock, so a change of the system time during a test neither shortens
// nor stretches a wait.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TTestConsole::~TTestConsole() {
    Close();
}

TMgmtPacket TTestConsole::LoginFrame(std::uint32_t Key, const QString& OperatorID, const QString& Password,
                                     std::int32_t Code, const QByteArray& Proof) {
    return MakeLoginRequest(Code, Key, OperatorID, Password, Proof);
}

bool TTestConsole::Connect(const QString& Host, std::uint16_t Port, int TimeoutMs, const QString& From) {
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    if (inet_pton(AF_INET, Host.toLatin1().constData(), &address.sin_addr) != 1) {
        FLastError = QStringLiteral("not an IPv4 address: ") + Host;
        return false;
    }
    // Non-blocking from the start, so that connect returns at once and the poll below can apply
    // TimeoutMs.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        FLastError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!From.isEmpty()) {
        sockaddr_in local{};
        // The local port stays 0, so the system picks one and only the address is fixed.
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, From.toLatin1().constData(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            FLastError = QStringLiteral("cannot bind to ") + From;
            ::close(fd);
            return false;
        }
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        FLastError = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // A refused connection makes the socket writable too, so SO_ERROR has to tell success from
    // failure. When poll runs out, error is still 0 and the message becomes the time-out text.
    if (::poll(&p, 1, TimeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        FLastError = error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("connect timed out");
        ::close(fd);
        return false;
    }
    Adopt(fd);
    return true;
}

// Takes ownership: Close and the destructor close Descriptor from now on. It must not be the one
// already held, since Close runs first.
void TTestConsole::Adopt(int Descriptor) {
    Close();
    FDescriptor = Descriptor;
    // A socket from elsewhere may be blocking, and then recv or send could wait past the
    // deadlines.
    const int flags = ::fcntl(FDescriptor, F_GETFL);
    ::fcntl(FDescriptor, F_SETFL, flags | O_NONBLOCK);
    // Small frames leave at once instead of waiting for earlier data to be acknowledged.
    const int one = 1;
    ::setsockopt(FDescriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void TTestConsole::Close() {
    if (FDescriptor >= 0) {
        ::close(FDescriptor);
        // Forgetting the number makes a second Close harmless; the system may already have given
        // it to another file.
        FDescriptor = -1;
    }
}

QString TTestConsole::LocalAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (FDescriptor < 0 || ::getsockname(FDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

std::optional<TMgmtPacket> TTestConsole::SessionConnect(int TimeoutMs) {
    return Request(TMgmtPacket::Standard(1001, 0, 0, 0), TimeoutMs, 3000);
}

std::optional<TMgmtPacket> TTestConsole::Login(std::uint32_t Key, const QString& OperatorID, const QString& Password,
                                               int TimeoutMs, const QByteArray& Proof) {
    // The code is fixed to 1002 both ways; a 1004 login goes through LoginFrame and Request.
    return Request(LoginFrame(Key, OperatorID, Password, 1002, Proof), TimeoutMs, 1002);
}

TMgmtPacket TTestConsole::OwnPasswordFrame(std::uint32_t Key, const QString& Old, const QString& New) {
    TAccountRequest request;
    request.Kind = arkOwnPassword;
    request.Key = Key;
    request.OldPassword = Old;
    request.Password = New;
    return MakeAccountRequest(request);
}

std::int32_t TTestConsole::ChangeOwnPassword(std::uint32_t Key, const QString& Old, const QString& New, int TimeoutMs) {
    const std::optional<TMgmtPacket> reply = Request(OwnPasswordFrame(Key, Old, New), TimeoutMs, cmdSaveAccount);
    // The -1 covers a failed send, a time-out and a reply with another code alike; LastError tells
    // them apart.
    return reply ? reply->I32(kAccountResultOffset) : -1;
}

bool TTestConsole::SendBytes(QByteArrayView Bytes) {
    qsizetype sent = 0;
    // One limit of 10 seconds for the whole call, however many parts the data goes out in.
    const std::int64_t deadline = SteadyMs() + 10000;
    while (sent < Bytes.size()) {
        if (FDescriptor < 0) {
            FLastError = QStringLiteral("not connected");
            return false;
        }
        // Continues behind what was taken: if 60 of 100 bytes went out, the next call offers the
        // 40 from offset 60. MSG_NOSIGNAL turns a write to a closed connection into an error
        // instead of a SIGPIPE that would end the test program.
        const ssize_t n =
            ::send(FDescriptor, Bytes.data() + sent, static_cast<size_t>(Bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{FDescriptor, POLLOUT, 0};
            const std::int64_t left = deadline - SteadyMs();
            if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) >= 0) {
                continue;
            }
        }
        FLastError = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("send failed");
        return false;
    }
    return true;
}

// Bytes received before a failure are not put back, so after a time-out inside a frame the next
// read starts in the middle of it.
bool TTestConsole::ReadExact(char* Into, qsizetype Size, std::int64_t Deadline) {
    qsizetype got = 0;
    while (got < Size) {
        if (FDescriptor < 0) {
            FLastError = QStringLiteral("not connected");
            return false;
        }
        // Reads before looking at the deadline, so data that has already arrived is still taken
        // when the time is up.
        const ssize_t n = ::recv(FDescriptor, Into + got, static_cast<size_t>(Size - got), 0);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n == 0) {
            FLastError = QStringLiteral("connection closed");
            return false;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            FLastError = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const std::int64_t left = Deadline - SteadyMs();
        pollfd p{FDescriptor, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            FLastError = QStringLiteral("timed out");
            return false;
        }
    }
    return true;
}

std::optional<TMgmtPacket> TTestConsole::ReadReply(int TimeoutMs) {
    // Header and body share this deadline: if the header takes 3000 of 5000 ms, 2000 are left for
    // the rest.
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    QByteArray bytes(MgmtHeaderSize, '\0');
    if (!ReadExact(bytes.data(), MgmtHeaderSize, deadline)) {
        return std::nullopt;
    }
    // The length at offset 20 counts the whole frame, header included. It is checked before it
    // sizes the buffer and before the header size is subtracted from it.
    const std::uint32_t total = qFromLittleEndian<std::uint32_t>(bytes.constData() + 20);
    if (MgmtLengthCheck(total) != mcNoError) {
        FLastError = QStringLiteral("bad frame length %1").arg(total);
        return std::nullopt;
    }
    bytes.resize(static_cast<qsizetype>(total));
    if (!ReadExact(bytes.data() + MgmtHeaderSize, total - MgmtHeaderSize, deadline)) {
        return std::nullopt;
    }
    TMgmtPacket frame(std::move(bytes));
    QString message;
    if (!CheckMgmtPacket(frame.Bytes(), MgmtSuffix, message)) {
        FLastError = message;
        return std::nullopt;
    }
    return frame;
}

std::optional<TMgmtPacket> TTestConsole::Request(const TMgmtPacket& Frame, int TimeoutMs,
                                                 std::optional<std::int32_t> Expected) {
    if (!Send(Frame)) {
        return std::nullopt;
    }
    // The time-out starts only after sending, which has its own 10 seconds, so a call with 5000
    // can last about 15 seconds.
    std::optional<TMgmtPacket> reply = ReadReply(TimeoutMs);
    if (reply && Expected && reply->Code() != *Expected) {
        FLastError = QStringLiteral("reply code %1, expected %2").arg(reply->Code()).arg(*Expected);
        return std::nullopt;
    }
    return reply;
}

// Also true when there is no connection. The descriptor stays open, so Connected() remains true
// until Close.
bool TTestConsole::WaitClosed(int TimeoutMs) {
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    char scratch[4096];
    while (FDescriptor >= 0) {
        const ssize_t n = ::recv(FDescriptor, scratch, sizeof(scratch), 0);
        if (n == 0) {
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return true; // reset
        }
        if (n > 0) {
            continue;
        }
        const std::int64_t left = deadline - SteadyMs();
        pollfd p{FDescriptor, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            return false;
        }
    }
    return true;
}

TLoopbackListener::TLoopbackListener(int Backlog) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left 0 for bind to choose; getsockname then writes the chosen one into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(FSocket, Backlog) != 0) {
        // Port() stays 0 after a failed step, which is how a caller can notice it.
        return;
    }
    FPort = ntohs(address.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
}

// The returned descriptor belongs to the caller; the listener closes only its own socket.
int TLoopbackListener::Accept() const {
    const int fd = FSocket >= 0 ? ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return fd;
}

} // namespace kro::test
