/*
 * Pings an IPv4 host and reports the outcome as a status code with round trip time, sender, TTL
 * and size. Ping resolves the host when needed, builds the request and hands it to one of two
 * transports, chosen once in the constructor. With a datagram ICMP socket the pinger owns the
 * socket and reads the answers itself. Otherwise all pingers share one raw channel, whose thread
 * parses every message and passes it through the router to the waiter registered under the
 * request's identifier and sequence number. Both transports use the same parser and the same
 * mapping of ICMP errors to statuses.
 */
#include "common/LumaICMP.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kro {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestUnreachable = 3;
constexpr std::uint8_t kSourceQuench = 4;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kParameterProblem = 12;
constexpr int kIcmpHeader = 8;

using Clock = TIcmpReplyRouter::Clock;

std::uint32_t MilliSecondsBetween(Clock::time_point Start, Clock::time_point End) {
    // Truncates to whole milliseconds, so 1.9 ms gives 1 and an answer within the first
    // millisecond gives 0.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(End - Start).count());
}

// The Internet checksum: the ones' complement of the ones' complement sum of big-endian 16-bit
// words. A request with identifier 0x1234, sequence 1 and no data sums to 0x0800 + 0x1234 + 0x0001
// = 0x1A35, which gives 0xE5CA.
std::uint16_t Checksum(const std::uint8_t* Data, size_t Length) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i + 1 < Length; i += 2) {
        sum += static_cast<std::uint32_t>(Data[i] << 8 | Data[i + 1]);
    }
    if (Length % 2 != 0) {
        // An odd last byte counts as the high half of a word whose low half is zero.
        sum += static_cast<std::uint32_t>(Data[Length - 1] << 8);
    }
    // Carries are folded back until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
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
        // These codes all concern the network as a whole; host-related codes and those not listed
        // end in the default branch as host unreachable.
        case 0:
        case 6:
        case 9:
        case 11:
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        // Code 4 is sent by a router that would have to fragment a packet marked "do not
        // fragment".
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
    // ReadIcmpMessage lets only the four types above through, so only a report from the error
    // queue of a datagram socket can get here.
    default:
        return IP_GENERAL_FAILURE;
    }
}

// The status of a request that could not be sent.
int StatusOfSendError(int Errno) {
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

// Sends one request with its time to live as ancillary data, so that pingers sharing a socket never change
// each other's setting. 0 or the errno of the failure.
int SendEcho(int Socket, const QByteArray& Packet, std::uint32_t Address, std::uint8_t Ttl) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Address;
    iovec iov{const_cast<char*>(Packet.constData()), static_cast<size_t>(Packet.size())};
    // CMSG_SPACE includes the padding after the value while CMSG_LEN below does not; the buffer
    // needs the alignment of cmsghdr because the header is written in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_TTL;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel expects the TTL as an int, so the single byte is widened before it is copied.
    const int ttl = Ttl;
    std::memcpy(CMSG_DATA(c), &ttl, sizeof(ttl));
    for (;;) {
        if (::sendmsg(Socket, &msg, MSG_NOSIGNAL) >= 0) {
            return 0;
        }
        // A signal that interrupts the call before anything is sent is no failure of the ping; the
        // same message is simply sent again.
        if (errno != EINTR) {
            return errno;
        }
    }
}

std::uint32_t WaiterKey(std::uint16_t Ident, std::uint16_t Sequence) {
    // Identifier 0x1234 with sequence 1 gives 0x12340001, so two different pairs never share a
    // key. The cast comes before the shift to keep it in unsigned arithmetic.
    return static_cast<std::uint32_t>(Ident) << 16 | Sequence;
}

} // namespace

// The raw ICMP socket that every pinger of the process shares, with the thread that reads it and routes each
// message to its waiting ping. It lives as long as a pinger holds it and is opened in the network namespace
// of the thread that creates the first pinger.
class TIcmpRawChannel {
public:
    // The channel in use, or a new one; TICMPException when no raw socket can be opened.
    static std::shared_ptr<TIcmpRawChannel> Acquire();

    // Use Acquire instead of constructing directly; a second instance would open another socket
    // and hand out identifiers without knowing those of the first.
    TIcmpRawChannel();
    ~TIcmpRawChannel();
    TIcmpRawChannel(const TIcmpRawChannel&) = delete;
    TIcmpRawChannel& operator=(const TIcmpRawChannel&) = delete;

    TIcmpReplyRouter& Router() { return FRouter; }
    // An identifier that no other live pinger of the channel uses; TICMPException when all are taken.
    std::uint16_t TakeIdent();
    // The identifier must come from TakeIdent, and no ping may still be waiting under it.
    void ReturnIdent(std::uint16_t Ident);
    // 0 or the errno of the failed send.
    int Send(const QByteArray& Packet, std::uint32_t Address, std::uint8_t Ttl, bool DontFragment);

private:
    void Receive();
    int DontFragmentSocket();

    int FSocket = -1;
    // Written once, by the destructor, and never read, so it stays readable until the thread has
    // seen it.
    int FStop = -1; // eventfd that ends the receive thread
    // Shared by the receive thread, which delivers, and the pinging threads, which register and
    // wait; it does its own locking.
    TIcmpReplyRouter FRouter;

    // Guards FIdentInUse and FNextIdent, as pingers may be created and destroyed on different
    // threads.
    std::mutex FIdentLock;
    std::vector<bool> FIdentInUse = std::vector<bool>(65536, false);
    std::uint16_t FNextIdent = 0;

    // Requests with the "do not fragment" flag go out through a second raw socket that receives nothing, since
    // the path MTU mode is a property of the socket and not of a single request.
    std::mutex FDontFragmentLock;
    // Stays -1 until the first request with the flag needs it. The answers to such requests still
    // arrive on FSocket, since a raw ICMP socket gets a copy of incoming messages whichever socket
    // sent the request.
    int FDontFragmentSocket = -1;

    std::thread FThread;
};

namespace {

// A raw ICMP socket that queues only the ICMP types in Accept (bit per type).
int OpenRawSocket(std::uint32_t Accept, int PmtuMode) {
    const int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) {
        return -1;
    }
    icmp_filter filter{};
    // A set bit in the kernel's filter blocks that type, hence the inversion: accepting type 0
    // alone means clearing bit 0 and setting the other 31.
    filter.data = ~Accept;
    ::setsockopt(s, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
    ::setsockopt(s, IPPROTO_IP, IP_MTU_DISCOVER, &PmtuMode, sizeof(PmtuMode));
    return s;
}

} // namespace

std::shared_ptr<TIcmpRawChannel> TIcmpRawChannel::Acquire() {
    static std::mutex lock;
    // Weak, so that this static does not keep the socket and thread alive after the last pinger is
    // gone.
    static std::weak_ptr<TIcmpRawChannel> current;
    // Held during the creation too, or two threads making their first pinger together would open
    // two channels. If the constructor throws, the pointer stays empty and the next call tries
    // again.
    const std::lock_guard guard(lock);
    std::shared_ptr<TIcmpRawChannel> channel = current.lock();
    if (!channel) {
        channel = std::make_shared<TIcmpRawChannel>();
        current = channel;
    }
    return channel;
}

TIcmpRawChannel::TIcmpRawChannel() {
    // Only answers and error reports are queued; the host's other ICMP traffic never reaches this process.
    FSocket = OpenRawSocket((1u << kEchoReply) | (1u << kDestUnreachable) | (1u << kSourceQuench) |
                                (1u << kTimeExceeded) | (1u << kParameterProblem),
                            IP_PMTUDISC_DONT);
    if (FSocket < 0) {
        throw TICMPException("Unable to get ping handle");
    }
    FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStop < 0) {
        ::close(FSocket);
        throw TICMPException("Unable to get ping handle");
    }
    // The starting point is the upper half of a 32-bit product, which puts neighbouring process
    // numbers far apart: process 1 starts at 40503 and process 2 at 15470. Raw sockets of several
    // processes see the same replies, so overlapping identifiers are to be kept unlikely.
    FNextIdent = static_cast<std::uint16_t>(static_cast<std::uint32_t>(::getpid()) * 2654435761u >> 16);
    // Started last, because the thread uses both descriptors at once.
    FThread = std::thread([this] { Receive(); });
}

TIcmpRawChannel::~TIcmpRawChannel() {
    // Makes FStop readable, which ends the endless poll in Receive.
    const std::uint64_t one = 1;
    while (::write(FStop, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    // The thread must be gone before the descriptors are closed; otherwise it could poll or read a
    // closed number, or one already reused for another file.
    FThread.join();
    ::close(FStop);
    ::close(FSocket);
    if (FDontFragmentSocket >= 0) {
        ::close(FDontFragmentSocket);
    }
}

std::uint16_t TIcmpRawChannel::TakeIdent() {
    const std::lock_guard guard(FIdentLock);
    for (std::uint32_t tried = 0; tried < FIdentInUse.size(); ++tried) {
        // The 16-bit counter wraps from 65535 to 0. It moves on even past identifiers in use, so a
        // returned one comes round again only after a full cycle, and late answers to its former
        // owner are unlikely to meet a new one.
        const std::uint16_t ident = FNextIdent++;
        if (!FIdentInUse[ident]) {
            FIdentInUse[ident] = true;
            return ident;
        }
    }
    throw TICMPException("Unable to get ping handle");
}

void TIcmpRawChannel::ReturnIdent(std::uint16_t Ident) {
    const std::lock_guard guard(FIdentLock);
    FIdentInUse[Ident] = false;
}

int TIcmpRawChannel::DontFragmentSocket() {
    // The lock makes concurrent first users open a single socket. A failed open leaves -1 behind,
    // so the next request tries again.
    const std::lock_guard guard(FDontFragmentLock);
    if (FDontFragmentSocket < 0) {
        FDontFragmentSocket = OpenRawSocket(0, IP_PMTUDISC_DO);
    }
    return FDontFragmentSocket;
}

int TIcmpRawChannel::Send(const QByteArray& Packet, std::uint32_t Address, std::uint8_t Ttl, bool DontFragment) {
    // Only the second socket can be missing here, because the constructor throws when FSocket
    // cannot be opened.
    const int socket = DontFragment ? DontFragmentSocket() : FSocket;
    if (socket < 0) {
        return errno;
    }
    return SendEcho(socket, Packet, Address, Ttl);
}

void TIcmpRawChannel::Receive() {
    pthread_setname_np(pthread_self(), "ICMP_Receive");
    std::uint8_t buffer[1500];
    for (;;) {
        // Polling the stop event together with the socket lets the wait have no timeout and still
        // end promptly in the destructor.
        pollfd p[2] = {{FSocket, POLLIN, 0}, {FStop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        // Everything queued is read before polling again; one poll per message would double the system calls.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n =
                ::recvfrom(FSocket, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Normally this means that the queue is empty; any other failure also leads back to
            // the poll.
            if (n <= 0) {
                break;
            }
            // The time is taken here, at the read, so a delay in waking the pinging thread does
            // not lengthen the measured round trip.
            FRouter.Deliver(buffer, static_cast<size_t>(n), from.sin_addr.s_addr, TIcmpReplyRouter::Clock::now());
        }
    }
}

TIcmpReplyRouter::TWaiter::TWaiter(TIcmpReplyRouter& Router, std::uint16_t Ident, std::uint16_t Sequence,
                                   std::uint32_t Address)
    : FRouter(Router), FKey(WaiterKey(Ident, Sequence)), FAddress(Address) {
    const std::lock_guard guard(FRouter.FLock);
    // A key already taken leaves the earlier waiter in place; this one then gets no answer and its
    // Wait runs to the deadline.
    FRegistered = FRouter.FWaiters.emplace(FKey, this).second;
}

TIcmpReplyRouter::TWaiter::~TWaiter() {
    // A waiter that was refused must not erase the key, which belongs to another. For a registered
    // one the lock ensures that Deliver is not using the object while it goes away.
    if (FRegistered) {
        const std::lock_guard guard(FRouter.FLock);
        FRouter.FWaiters.erase(FKey);
    }
}

std::optional<TIcmpAnswer> TIcmpReplyRouter::TWaiter::Wait(Clock::time_point Deadline) {
    std::unique_lock guard(FRouter.FLock);
    // The predicate is checked before sleeping, so an answer delivered between the send and this
    // call is not lost, and spurious wake-ups are ignored. At the deadline the result is empty.
    FWoken.wait_until(guard, Deadline, [this] { return FAnswer.has_value(); });
    return FAnswer;
}

bool TIcmpReplyRouter::Deliver(const std::uint8_t* Bytes, size_t Length, std::uint32_t From,
                               Clock::time_point ReceivedAt) {
    // Parsed before the lock is taken, so foreign or malformed messages do not hold up the
    // waiters.
    const std::optional<TIcmpMessage> message = ReadIcmpMessage(Bytes, Length, true, From);
    if (!message) {
        return false;
    }
    const std::lock_guard guard(FLock);
    const auto found = FWaiters.find(WaiterKey(message->Ident, message->Sequence));
    if (found == FWaiters.end()) {
        return false;
    }
    TWaiter& waiter = *found->second;
    // The address must be the one that was pinged, and the first answer wins: a duplicate reply is
    // refused. Thus From and ReceivedAt no longer change once Wait has returned an answer, and its
    // caller can read them without the lock.
    if (waiter.FAddress != message->Address || waiter.FAnswer) {
        return false;
    }
    waiter.FAnswer = message->Answer;
    waiter.FFrom = From;
    waiter.FReceivedAt = ReceivedAt;
    // Notified while the lock is held, since the waiter could otherwise time out and be destroyed
    // before this call.
    waiter.FWoken.notify_one();
    return true;
}

size_t TIcmpReplyRouter::WaiterCount() const {
    const std::lock_guard guard(FLock);
    return FWaiters.size();
}

QByteArray TICMP::Payload() {
    // The length is given because the first literal contains a zero byte, at which a plain
    // conversion would stop. The whole text is 4 + 29 = 33 bytes.
    return QByteArray("\x06\x06\x05\x00", 4) + QByteArray(" Ping from Management Packet ");
}

TICMP::TICMP() {
    // A datagram ICMP socket needs no privileges where the system allows it; the kernel then picks the
    // identifier and only hands over answers to it.
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    // Decides the transport for the life of the object: either FSocket is open and FChannel empty,
    // or the reverse.
    FDatagram = FSocket >= 0;
    if (FDatagram) {
        // Without this option the kernel would not queue the ICMP errors that WaitForAnswer reads
        // with their type, code and sender.
        const int on = 1;
        ::setsockopt(FSocket, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
        return;
    }
    // Either call can throw TICMPException, and it leaves the constructor: no pinger exists
    // without a transport.
    FChannel = TIcmpRawChannel::Acquire();
    FIdent = FChannel->TakeIdent();
}

TICMP::~TICMP() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
    if (FChannel) {
        // Has to happen while FChannel still holds the channel; releasing that member afterwards
        // may destroy the channel and end its thread.
        FChannel->ReturnIdent(FIdent);
    }
}

void TICMP::SetHost(const QString& Host) {
    // Setting the same host again keeps the resolved address; a different one is looked up by the
    // next Ping, not here.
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
    // A dotted address is taken directly, without asking the resolver.
    if (!host.isEmpty() && ::inet_pton(AF_INET, host.constData(), &address) == 1) {
        FAddress = address.s_addr;
        FResolvedName = FHost;
        FResolved = true;
        return;
    }
    // -1 marks "no address", which Ping checks. FResolved stays false on failure, so each later
    // Ping repeats the lookup.
    FAddress = -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int rc = host.isEmpty() ? EAI_NONAME : ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // EAI_SYSTEM only says that the real cause is in errno. The code is stored before the
        // handler runs, so the handler can ask for its text; Ping replaces it afterwards.
        FLastError = rc == EAI_SYSTEM ? errno : rc;
        RaiseError(QStringLiteral("Unable to resolve ") + FHost);
        return;
    }
    // The hints ask for IPv4 only, which makes the cast valid. Only the first address is used, and
    // address and name are copied before the list is freed.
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
        // Nothing is sent, and a caller that looks only at the result must not take this for an answer.
        FLastError = IP_BAD_DESTINATION;
        // After a failed lookup this is the second message the handler gets, following the one
        // from ResolveHost.
        RaiseError(QStringLiteral("Invalid host address"));
        return IP_BAD_DESTINATION;
    }
    int result = 0;
    try {
        // The data always has the chosen size: with 10 bytes only the start of the payload is
        // sent, with 64 the 33 payload bytes are followed by 31 spaces.
        QByteArray data(FDataSize, ' ');
        const QByteArray payload = Payload();
        std::memcpy(data.data(), payload.constData(), static_cast<size_t>(qMin(FDataSize, payload.size())));
        if (OnBeforeSend) {
            // The data is already built, so a size changed by this handler counts from the next
            // ping; TTL, flags and timeout are read later and still apply to this one.
            OnBeforeSend(*this);
        }
        result = Echo(data);
        FLastError = result;
        // Called for whatever Echo returns, timeouts and send errors included, not just for
        // replies.
        if (OnEchoReply) {
            OnEchoReply(*this, result);
        }
    } catch (const std::exception& e) {
        // Exceptions of the two handlers above end here as well and turn into a general failure
        // instead of leaving Ping.
        RaiseError(QString::fromLocal8Bit(e.what()));
        FLastError = IP_GENERAL_FAILURE;
        result = IP_GENERAL_FAILURE;
    }
    return result;
}

// Builds the ICMP header in network byte order, followed by the data. On a datagram socket the
// kernel puts in its own identifier and checksum, so both matter only on the raw channel.
QByteArray TICMP::EchoRequest(std::uint16_t Sequence, const QByteArray& Data) const {
    QByteArray packet(kIcmpHeader, '\0');
    packet[0] = static_cast<char>(kEchoRequest);
    packet[4] = static_cast<char>(FIdent >> 8);
    packet[5] = static_cast<char>(FIdent & 0xFF);
    packet[6] = static_cast<char>(Sequence >> 8);
    packet[7] = static_cast<char>(Sequence & 0xFF);
    packet += Data;
    // Bytes 2 and 3 must still be zero here, as the checksum is computed over a header with an
    // empty checksum field.
    const std::uint16_t sum =
        Checksum(reinterpret_cast<const std::uint8_t*>(packet.constData()), static_cast<size_t>(packet.size()));
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xFF);
    return packet;
}

int TICMP::Echo(const QByteArray& Data) {
    // A new number for each ping lets a late answer to the previous one be told apart.
    const std::uint16_t sequence = ++FSequence;
    const QByteArray packet = EchoRequest(sequence, Data);
    // Nothing of the last ping may remain; until an answer arrives the address is that of the
    // target.
    FReply = TIcmpEchoReply{};
    FReply.Address = static_cast<std::uint32_t>(FAddress);
    const int status = FDatagram ? EchoOnDatagramSocket(packet, sequence) : EchoOnSharedSocket(packet, sequence);
    FReply.Status = static_cast<std::uint32_t>(status);
    return status;
}

int TICMP::EchoOnSharedSocket(const QByteArray& Packet, std::uint16_t Sequence) {
    const auto address = static_cast<std::uint32_t>(FAddress);
    // Registered before the send, since a fast answer may reach the receive thread before this one
    // gets to Wait. The destructor removes it on each way out.
    TIcmpReplyRouter::TWaiter waiter(FChannel->Router(), FIdent, Sequence, address);
    const Clock::time_point start = Clock::now();
    const int error = FChannel->Send(Packet, address, FTTL, (FFlags & IP_FLAG_DF) != 0);
    if (error != 0) {
        return StatusOfSendError(error);
    }
    const std::optional<TIcmpAnswer> answer = waiter.Wait(start + std::chrono::milliseconds(FTimeout));
    FReply.RoundTripTime = MilliSecondsBetween(start, answer ? waiter.ReceivedAt() : Clock::now());
    if (!answer) {
        return IP_REQ_TIMED_OUT;
    }
    // For an error this is the router that reported it, not the pinged host, and TTL and TOS are
    // those of its message.
    FReply.Address = waiter.From();
    FReply.DataSize = answer->DataSize;
    FReply.Ttl = answer->Ttl;
    FReply.Tos = answer->Tos;
    return answer->Status;
}

int TICMP::EchoOnDatagramSocket(const QByteArray& Packet, std::uint16_t Sequence) {
    // Set before each ping because the flag may have changed; the socket belongs to this pinger
    // alone, so no other is affected.
    const int pmtu = (FFlags & IP_FLAG_DF) != 0 ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(FSocket, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof(pmtu));

    // Answers of an earlier ping that came too late must not be taken for this one.
    std::uint8_t drain[1500];
    while (::recv(FSocket, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
    }

    const Clock::time_point start = Clock::now();
    const int error = SendEcho(FSocket, Packet, static_cast<std::uint32_t>(FAddress), FTTL);
    if (error != 0) {
        return StatusOfSendError(error);
    }
    // The deadline counts from before the send, so time spent sending is part of the timeout.
    const int status = WaitForAnswer(Sequence, start + std::chrono::milliseconds(FTimeout));
    FReply.RoundTripTime = MilliSecondsBetween(start, Clock::now());
    return status;
}

int TICMP::WaitForAnswer(std::uint16_t Sequence, Clock::time_point Deadline) {
    std::uint8_t buffer[1500];
    for (;;) {
        // The time left is worked out anew on each pass, so signals and unrelated messages cannot
        // extend the wait beyond the deadline.
        const Clock::time_point now = Clock::now();
        if (now >= Deadline) {
            return IP_REQ_TIMED_OUT;
        }
        // Rounded up, so that the wait never ends just before the deadline and spins.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - now).count();
        pollfd p{FSocket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return IP_REQ_TIMED_OUT;
        }
        if ((p.revents & POLLERR) != 0) {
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
            // The buffer holds our request from its ICMP header on, so bytes 6 and 7 are its
            // sequence number. A report about an earlier ping is dropped, and having been read it
            // no longer blocks the queue.
            if (n < kIcmpHeader || Read16(buffer + 6) != Sequence) {
                continue;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
                    sock_extended_err err{};
                    std::memcpy(&err, CMSG_DATA(c), sizeof(err));
                    // Only a report that came in as an ICMP message has a type, a code and an
                    // offender, the host that sent it.
                    if (err.ee_origin == SO_EE_ORIGIN_ICMP) {
                        const auto* from = reinterpret_cast<const sockaddr_in*>(
                            SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))));
                        FReply.Address = from->sin_addr.s_addr;
                        return StatusOfIcmpError(err.ee_type, err.ee_code);
                    }
                    // Other entries come from the local system and carry just an errno: EMSGSIZE,
                    // for instance, becomes "packet too big".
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
        // This socket delivers no IP header, so TTL and TOS of the answer keep their defaults. A
        // message that does not match is skipped and the wait goes on.
        const std::optional<TIcmpAnswer> answer =
            MatchIcmpAnswer(buffer, static_cast<size_t>(n), false, FIdent, Sequence,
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

std::optional<TIcmpMessage> ReadIcmpMessage(const std::uint8_t* Bytes, size_t Length, bool WithIpHeader,
                                            std::uint32_t From) {
    size_t ipHeader = 0;
    TIcmpMessage message;
    if (WithIpHeader) {
        if (Length < 20) {
            return std::nullopt;
        }
        // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes, and
        // options make the header longer.
        ipHeader = static_cast<size_t>(Bytes[0] & 0x0F) * 4;
        // Also guarantees at least 8 bytes of ICMP, so the unsigned subtractions below cannot
        // wrap.
        if (ipHeader < 20 || Length < ipHeader + kIcmpHeader) {
            return std::nullopt;
        }
        message.Answer.Tos = Bytes[1];
        message.Answer.Ttl = Bytes[8];
    } else if (Length < kIcmpHeader) {
        return std::nullopt;
    }
    const std::uint8_t* icmp = Bytes + ipHeader;
    const size_t icmpLength = Length - ipHeader;
    const std::uint8_t type = icmp[0];
    if (type == kEchoReply) {
        message.Ident = Read16(icmp + 4);
        message.Sequence = Read16(icmp + 6);
        message.Address = From;
        message.Answer.Status = IP_SUCCESS;
        // The size of the echoed data alone: a packet of 61 bytes with a 20-byte IP header gives
        // 61 - 20 - 8 = 33.
        message.Answer.DataSize = static_cast<std::uint16_t>(icmpLength - kIcmpHeader);
        return message;
    }
    // Without an IP header the message comes from a datagram socket, whose errors arrive through
    // the error queue instead.
    if (!WithIpHeader) {
        return std::nullopt;
    }
    // An error report quotes the IP header and the first 8 bytes of the request it is about.
    if (type != kDestUnreachable && type != kSourceQuench && type != kTimeExceeded && type != kParameterProblem) {
        return std::nullopt;
    }
    const std::uint8_t* quoted = icmp + kIcmpHeader;
    const size_t quotedLength = icmpLength - kIcmpHeader;
    if (quotedLength < 20) {
        return std::nullopt;
    }
    const size_t quotedHeader = static_cast<size_t>(quoted[0] & 0x0F) * 4;
    // The quoted header may have options too, so its length is checked in the same way. With both
    // headers at 20 bytes an error report needs at least 20 + 8 + 20 + 8 = 56 bytes.
    if (quotedHeader < 20 || quotedLength < quotedHeader + kIcmpHeader) {
        return std::nullopt;
    }
    const std::uint8_t* request = quoted + quotedHeader;
    // Errors about other ICMP messages of the host are no answer to a ping. The same fields mean
    // something else there and could match a waiter by chance.
    if (request[0] != kEchoRequest) {
        return std::nullopt;
    }
    message.Ident = Read16(request + 4);
    message.Sequence = Read16(request + 6);
    // Offset 16 of an IP header is the destination, here the host that was pinged. It stays in
    // network byte order, like the addresses it is compared with, and is copied because the
    // position may be unaligned.
    std::memcpy(&message.Address, quoted + 16, 4);
    message.Answer.Status = StatusOfIcmpError(type, icmp[1]);
    return message;
}

std::optional<TIcmpAnswer> MatchIcmpAnswer(const std::uint8_t* Bytes, size_t Length, bool WithIpHeader,
                                           std::uint16_t Ident, std::uint16_t Sequence, std::uint32_t Address,
                                           std::uint32_t From) {
    // Applies to a single known ping the test that the router makes by key and address for many.
    const std::optional<TIcmpMessage> message = ReadIcmpMessage(Bytes, Length, WithIpHeader, From);
    // A datagram socket only receives answers to its own identifier, which the kernel chose.
    if (!message || (WithIpHeader && message->Ident != Ident) || message->Sequence != Sequence ||
        message->Address != Address) {
        return std::nullopt;
    }
    return message->Answer;
}

QString TICMP::GetErrorText() const {
    // Inside an error handler called during the lookup this is the resolver's code; after Ping has
    // returned it is the status of that ping.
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
