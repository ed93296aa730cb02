#include "common/LumaICMP.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kro {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestUnreachable = 3;
constexpr std::uint8_t kSourceQuench = 4;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kParameterProblem = 12;
constexpr int kIcmpHeader = 8;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint16_t Checksum(const std::uint8_t* Data, size_t Length) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i + 1 < Length; i += 2) {
        sum += static_cast<std::uint32_t>(Data[i] << 8 | Data[i + 1]);
    }
    if (Length % 2 != 0) {
        sum += static_cast<std::uint32_t>(Data[Length - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Read16(const std::uint8_t* P) {
    return static_cast<std::uint16_t>(P[0] << 8 | P[1]);
}

// The outcome of an ICMP error message by type and code.
int StatusOfIcmpError(int Type, int Code) {
    switch (Type) {
    case kDestUnreachable:
        switch (Code) {
        case 0:
        case 6:
        case 9:
        case 11:
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        case 4:
            return IP_PACKET_TOO_BIG;
        case 5:
            return IP_BAD_ROUTE;
        default:
            return IP_DEST_HOST_UNREACHABLE;
        }
    case kTimeExceeded:
        return Code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem:
        return IP_PARAM_PROBLEM;
    case kSourceQuench:
        return IP_SOURCE_QUENCH;
    default:
        return IP_GENERAL_FAILURE;
    }
}

// Identifiers of raw-socket requests: different for every instance of the process.
std::uint16_t NextIdent() {
    static std::atomic<std::uint32_t> counter{static_cast<std::uint32_t>(::getpid()) * 2654435761u};
    return static_cast<std::uint16_t>(counter.fetch_add(40503u) >> 8);
}

} // namespace

QByteArray TICMP::Payload() {
    return QByteArray("\x06\x06\x05\x00", 4) + QByteArray(" Ping from Management Packet ");
}

TICMP::TICMP() {
    // A datagram ICMP socket needs no privileges where the system allows it; the kernel then picks the
    // identifier and only hands over answers to it.
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    FDatagram = FSocket >= 0;
    if (FSocket < 0) {
        FSocket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (FSocket < 0) {
        throw TICMPException("Unable to get ping handle");
    }
    if (FDatagram) {
        const int on = 1;
        ::setsockopt(FSocket, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
    } else {
        // A raw socket sees every ICMP message of the host: keep only answers and error reports.
        icmp_filter filter{};
        filter.data = ~((1u << kEchoReply) | (1u << kDestUnreachable) | (1u << kSourceQuench) | (1u << kTimeExceeded) |
                        (1u << kParameterProblem));
        ::setsockopt(FSocket, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
        FIdent = NextIdent();
    }
}

TICMP::~TICMP() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
}

void TICMP::SetHost(const QString& Host) {
    if (Host != FHost) {
        FHost = Host;
        FResolved = false;
    }
}

void TICMP::SetDataSize(int Bytes) {
    FDataSize = Bytes < 0 ? 0 : (Bytes > kMaxDataSize ? kMaxDataSize : Bytes);
}

void TICMP::RaiseError(const QString& Message) {
    if (OnError) {
        OnError(*this, Message);
    }
}

void TICMP::ResolveHost() {
    const QByteArray host = FHost.trimmed().toUtf8();
    in_addr address{};
    if (!host.isEmpty() && ::inet_pton(AF_INET, host.constData(), &address) == 1) {
        FAddress = address.s_addr;
        FResolvedName = FHost;
        FResolved = true;
        return;
    }
    FAddress = -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int rc = host.isEmpty() ? EAI_NONAME : ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        FLastError = rc == EAI_SYSTEM ? errno : rc;
        RaiseError(QStringLiteral("Unable to resolve ") + FHost);
        return;
    }
    FAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    FResolvedName = found->ai_canonname != nullptr ? QString::fromUtf8(found->ai_canonname) : FHost;
    FResolved = true;
    ::freeaddrinfo(found);
}

int TICMP::Ping() {
    FLastError = 0;
    FReply.Status = 0;
    if (!FResolved) {
        ResolveHost();
    }
    if (FAddress == -1) {
        FLastError = IP_BAD_DESTINATION;
        RaiseError(QStringLiteral("Invalid host address"));
        return 0;
    }
    int result = 0;
    try {
        QByteArray data(FDataSize, ' ');
        const QByteArray payload = Payload();
        std::memcpy(data.data(), payload.constData(), static_cast<size_t>(qMin(FDataSize, payload.size())));
        if (OnBeforeSend) {
            OnBeforeSend(*this);
        }
        result = Echo(data);
        FLastError = result;
        if (OnEchoReply) {
            OnEchoReply(*this, result);
        }
    } catch (const std::exception& e) {
        RaiseError(QString::fromLocal8Bit(e.what()));
        FLastError = IP_GENERAL_FAILURE;
        result = IP_GENERAL_FAILURE;
    }
    return result;
}

int TICMP::StatusOfSendError(int Errno) const {
    switch (Errno) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

int TICMP::Echo(const QByteArray& Data) {
    const std::uint16_t sequence = ++FSequence;
    QByteArray packet(kIcmpHeader, '\0');
    packet[0] = static_cast<char>(kEchoRequest);
    packet[4] = static_cast<char>(FIdent >> 8);
    packet[5] = static_cast<char>(FIdent & 0xFF);
    packet[6] = static_cast<char>(sequence >> 8);
    packet[7] = static_cast<char>(sequence & 0xFF);
    packet += Data;
    const std::uint16_t sum =
        Checksum(reinterpret_cast<const std::uint8_t*>(packet.constData()), static_cast<size_t>(packet.size()));
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xFF);

    const int ttl = FTTL;
    ::setsockopt(FSocket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
    const int pmtu = (FFlags & IP_FLAG_DF) != 0 ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(FSocket, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof(pmtu));

    // Answers of an earlier ping that came too late must not be taken for this one.
    std::uint8_t drain[1500];
    while (::recv(FSocket, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = static_cast<in_addr_t>(FAddress);
    const std::int64_t start = NowMs();
    FReply = TIcmpEchoReply{};
    FReply.Address = static_cast<std::uint32_t>(FAddress);
    if (::sendto(FSocket, packet.constData(), static_cast<size_t>(packet.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
        FReply.Status = static_cast<std::uint32_t>(StatusOfSendError(errno));
        return static_cast<int>(FReply.Status);
    }
    const int status = WaitForAnswer(sequence, start);
    FReply.Status = static_cast<std::uint32_t>(status);
    FReply.RoundTripTime = static_cast<std::uint32_t>(NowMs() - start);
    return status;
}

int TICMP::WaitForAnswer(std::uint16_t Sequence, std::int64_t StartMs) {
    std::uint8_t buffer[1500];
    for (;;) {
        const std::int64_t left = StartMs + FTimeout - NowMs();
        if (left <= 0) {
            return IP_REQ_TIMED_OUT;
        }
        pollfd p{FSocket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return IP_REQ_TIMED_OUT;
        }
        if (FDatagram && (p.revents & POLLERR) != 0) {
            // The kernel reports ICMP errors of a datagram ICMP socket on its error queue, with our request.
            std::uint8_t control[512];
            sockaddr_in offender{};
            iovec iov{buffer, sizeof(buffer)};
            msghdr msg{};
            msg.msg_name = &offender;
            msg.msg_namelen = sizeof(offender);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const ssize_t n = ::recvmsg(FSocket, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < kIcmpHeader || Read16(buffer + 6) != Sequence) {
                continue;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
                    sock_extended_err err{};
                    std::memcpy(&err, CMSG_DATA(c), sizeof(err));
                    if (err.ee_origin == SO_EE_ORIGIN_ICMP) {
                        const auto* from = reinterpret_cast<const sockaddr_in*>(
                            SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))));
                        FReply.Address = from->sin_addr.s_addr;
                        return StatusOfIcmpError(err.ee_type, err.ee_code);
                    }
                    return StatusOfSendError(static_cast<int>(err.ee_errno));
                }
            }
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n =
            ::recvfrom(FSocket, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) {
            continue;
        }
        const std::optional<TIcmpAnswer> answer =
            MatchIcmpAnswer(buffer, static_cast<size_t>(n), !FDatagram, FIdent, Sequence,
                            static_cast<std::uint32_t>(FAddress), from.sin_addr.s_addr);
        if (answer) {
            FReply.Address = from.sin_addr.s_addr;
            FReply.DataSize = answer->DataSize;
            FReply.Ttl = answer->Ttl;
            FReply.Tos = answer->Tos;
            return answer->Status;
        }
    }
}

std::optional<TIcmpAnswer> MatchIcmpAnswer(const std::uint8_t* Bytes, size_t Length, bool WithIpHeader,
                                           std::uint16_t Ident, std::uint16_t Sequence, std::uint32_t Address,
                                           std::uint32_t From) {
    size_t ipHeader = 0;
    TIcmpAnswer answer;
    if (WithIpHeader) {
        if (Length < 20) {
            return std::nullopt;
        }
        ipHeader = static_cast<size_t>(Bytes[0] & 0x0F) * 4;
        if (ipHeader < 20 || Length < ipHeader + kIcmpHeader) {
            return std::nullopt;
        }
        answer.Tos = Bytes[1];
        answer.Ttl = Bytes[8];
    } else if (Length < kIcmpHeader) {
        return std::nullopt;
    }
    const std::uint8_t* icmp = Bytes + ipHeader;
    const size_t icmpLength = Length - ipHeader;
    const std::uint8_t type = icmp[0];
    if (type == kEchoReply) {
        // A datagram socket only receives answers to its own identifier, which the kernel chose.
        if ((WithIpHeader && Read16(icmp + 4) != Ident) || Read16(icmp + 6) != Sequence || From != Address) {
            return std::nullopt;
        }
        answer.Status = IP_SUCCESS;
        answer.DataSize = static_cast<std::uint16_t>(icmpLength - kIcmpHeader);
        return answer;
    }
    if (!WithIpHeader) {
        return std::nullopt;
    }
    // An error report quotes the IP header and the first 8 bytes of the request it is about.
    const std::uint8_t* quoted = icmp + kIcmpHeader;
    const size_t quotedLength = icmpLength - kIcmpHeader;
    if (quotedLength < 20) {
        return std::nullopt;
    }
    const size_t quotedHeader = static_cast<size_t>(quoted[0] & 0x0F) * 4;
    if (quotedHeader < 20 || quotedLength < quotedHeader + kIcmpHeader) {
        return std::nullopt;
    }
    const std::uint8_t* request = quoted + quotedHeader;
    std::uint32_t quotedTo = 0;
    std::memcpy(&quotedTo, quoted + 16, 4);
    if (request[0] != kEchoRequest || Read16(request + 4) != Ident || Read16(request + 6) != Sequence ||
        quotedTo != Address) {
        return std::nullopt;
    }
    answer.Status = StatusOfIcmpError(type, icmp[1]);
    return answer;
}

QString TICMP::GetErrorText() const {
    return ErrorText(FLastError);
}

QString TICMP::ErrorText(int Code) {
    switch (Code) {
    case IP_SUCCESS:
        return QStringLiteral("No error");
    case IP_BUF_TOO_SMALL:
        return QStringLiteral("Buffer too small");
    case IP_DEST_NET_UNREACHABLE:
        return QStringLiteral("Destination network unreachable");
    case IP_DEST_HOST_UNREACHABLE:
        return QStringLiteral("Destination host unreachable");
    case IP_DEST_PROT_UNREACHABLE:
        return QStringLiteral("Destination protocol unreachable");
    case IP_DEST_PORT_UNREACHABLE:
        return QStringLiteral("Destination port unreachable");
    case IP_NO_RESOURCES:
        return QStringLiteral("No resources");
    case IP_BAD_OPTION:
        return QStringLiteral("Bad option");
    case IP_HW_ERROR:
        return QStringLiteral("Hardware error");
    case IP_PACKET_TOO_BIG:
        return QStringLiteral("Packet too big");
    case IP_REQ_TIMED_OUT:
        return QStringLiteral("Request timed out");
    case IP_BAD_REQ:
        return QStringLiteral("Bad request");
    case IP_BAD_ROUTE:
        return QStringLiteral("Bad route");
    case IP_TTL_EXPIRED_TRANSIT:
        return QStringLiteral("TTL expired in transit");
    case IP_TTL_EXPIRED_REASSEM:
        return QStringLiteral("TTL expired in reassembly");
    case IP_PARAM_PROBLEM:
        return QStringLiteral("Parameter problem");
    case IP_SOURCE_QUENCH:
        return QStringLiteral("Source quench");
    case IP_OPTION_TOO_BIG:
        return QStringLiteral("Option too big");
    case IP_BAD_DESTINATION:
        return QStringLiteral("Bad Destination");
    case IP_ADDR_DELETED:
        return QStringLiteral("Address deleted");
    case IP_SPEC_MTU_CHANGE:
        return QStringLiteral("Spec MTU change");
    case IP_MTU_CHANGE:
        return QStringLiteral("MTU change");
    case IP_GENERAL_FAILURE:
        return QStringLiteral("General failure");
    case IP_PENDING:
        return QStringLiteral("Pending");
    default: {
        // Other codes are the system's: resolver codes are negative, errno values positive.
        const QString text =
            Code < 0 ? QString::fromLocal8Bit(::gai_strerror(Code)) : QString::fromLocal8Bit(std::strerror(Code));
        return QStringLiteral("ICMP error #%1 : %2").arg(Code).arg(text);
    }
    }
}

} // namespace kro
