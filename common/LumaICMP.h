#pragma once
// One ICMP echo to a host and its outcome. TICMP sends on a datagram ICMP socket of its own where the system
// allows it (net.ipv4.ping_group_range; the kernel then hands each socket only its own answers), else through
// the one raw ICMP socket that all pingers of the process share (root or CAP_NET_RAW): a raw socket receives
// every ICMP message of the host, so one socket with one receive thread hands each answer to the ping waiting
// for it, matched by identifier, sequence number and address, instead of every pinger reading every answer.
// Names that do not resolve, time-outs and unreachable hosts are failures.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace kro {

class TICMPException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Outcome codes of a ping (LastError, Reply.Status); 0 = answered.
inline constexpr int IP_SUCCESS = 0;
inline constexpr int IP_BUF_TOO_SMALL = 11001;
inline constexpr int IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr int IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr int IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr int IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr int IP_NO_RESOURCES = 11006;
inline constexpr int IP_BAD_OPTION = 11007;
inline constexpr int IP_HW_ERROR = 11008;
inline constexpr int IP_PACKET_TOO_BIG = 11009;
inline constexpr int IP_REQ_TIMED_OUT = 11010;
inline constexpr int IP_BAD_REQ = 11011;
inline constexpr int IP_BAD_ROUTE = 11012;
inline constexpr int IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr int IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr int IP_PARAM_PROBLEM = 11015;
inline constexpr int IP_SOURCE_QUENCH = 11016;
inline constexpr int IP_OPTION_TOO_BIG = 11017;
inline constexpr int IP_BAD_DESTINATION = 11018;
inline constexpr int IP_ADDR_DELETED = 11019;
inline constexpr int IP_SPEC_MTU_CHANGE = 11020;
inline constexpr int IP_MTU_CHANGE = 11021;
inline constexpr int IP_GENERAL_FAILURE = 11050;
inline constexpr int IP_PENDING = 11255;

// IP flag of the request: do not fragment.
inline constexpr std::uint8_t IP_FLAG_DF = 2;

#pragma pack(push, 1)
// The last failed echo reply (28 bytes). Address is the responder's IPv4 address in network byte order; the
// two address fields of the record's original form are written as 0.
struct TIcmpEchoReply {
    std::uint32_t Address;
    std::uint32_t Status;
    std::uint32_t RoundTripTime; // milliseconds
    std::uint16_t DataSize;
    std::uint16_t Reserved;
    std::uint32_t DataAddr; // 0
    std::uint8_t Ttl;
    std::uint8_t Tos;
    std::uint8_t Flags;
    std::uint8_t OptionsSize;
    std::uint32_t OptionsAddr; // 0
};
#pragma pack(pop)
static_assert(sizeof(TIcmpEchoReply) == 28);
static_assert(offsetof(TIcmpEchoReply, Status) == 4);
static_assert(offsetof(TIcmpEchoReply, RoundTripTime) == 8);
static_assert(offsetof(TIcmpEchoReply, DataSize) == 12);
static_assert(offsetof(TIcmpEchoReply, DataAddr) == 16);
static_assert(offsetof(TIcmpEchoReply, Ttl) == 20);
static_assert(offsetof(TIcmpEchoReply, OptionsAddr) == 24);

// What a received ICMP message says about the echo request (Ident, Sequence) sent to Address, or nothing when it
// is about something else. WithIpHeader: the bytes begin with the IP header (raw socket); without it (datagram
// socket) only echo replies arrive and their identifier is the kernel's. Addresses in network byte order.
struct TIcmpAnswer {
    int Status = IP_SUCCESS;
    std::uint16_t DataSize = 0;
    std::uint8_t Ttl = 0;
    std::uint8_t Tos = 0;
};
std::optional<TIcmpAnswer> MatchIcmpAnswer(const std::uint8_t* Bytes, std::size_t Length, bool WithIpHeader,
                                           std::uint16_t Ident, std::uint16_t Sequence, std::uint32_t Address,
                                           std::uint32_t From);

// The echo request (Ident, Sequence, sent to Address) that a received ICMP message answers or reports on, and
// what it says; nothing when it is neither an echo reply nor an error report quoting an echo request. From is
// the sender of the message; Ident is the kernel's on a datagram socket (no IP header).
struct TIcmpMessage {
    std::uint16_t Ident = 0;
    std::uint16_t Sequence = 0;
    std::uint32_t Address = 0;
    TIcmpAnswer Answer;
};
std::optional<TIcmpMessage> ReadIcmpMessage(const std::uint8_t* Bytes, std::size_t Length, bool WithIpHeader,
                                            std::uint32_t From);

// Hands each ICMP message read from a shared raw socket (IP header in front) to the one ping that waits for it,
// by identifier, sequence number and pinged address. Messages no ping waits for (late answers of a ping that
// timed out, other programs' traffic, duplicates) are dropped and wake nobody.
class TIcmpReplyRouter {
public:
    using Clock = std::chrono::steady_clock;

    // One ping waiting for its answer, registered from construction to destruction. Register before the
    // request is sent, so that an answer faster than the sender cannot be missed.
    class TWaiter {
    public:
        TWaiter(TIcmpReplyRouter& Router, std::uint16_t Ident, std::uint16_t Sequence, std::uint32_t Address);
        ~TWaiter();
        TWaiter(const TWaiter&) = delete;
        TWaiter& operator=(const TWaiter&) = delete;

        // False when another waiter holds the same identifier and sequence; this one then gets no answer.
        bool Registered() const { return FRegistered; }
        // The answer, or nothing when Deadline passes first.
        std::optional<TIcmpAnswer> Wait(Clock::time_point Deadline);
        // Sender and arrival of the answer; valid once Wait returned one.
        std::uint32_t From() const { return FFrom; }
        Clock::time_point ReceivedAt() const { return FReceivedAt; }

    private:
        friend class TIcmpReplyRouter;
        TIcmpReplyRouter& FRouter;
        std::uint32_t FKey;
        std::uint32_t FAddress;
        bool FRegistered = false;
        std::optional<TIcmpAnswer> FAnswer; // guarded by FRouter.FLock
        std::uint32_t FFrom = 0;
        Clock::time_point FReceivedAt;
        std::condition_variable FWoken;
    };

    // True when a waiting ping took the message; only that ping is woken.
    bool Deliver(const std::uint8_t* Bytes, std::size_t Length, std::uint32_t From, Clock::time_point ReceivedAt);
    std::size_t WaiterCount() const;

private:
    mutable std::mutex FLock;
    std::unordered_map<std::uint32_t, TWaiter*> FWaiters;
};

class TIcmpRawChannel;

class TICMP {
public:
    using TOnErrorEvent = std::function<void(TICMP& Sender, const QString& Message)>;
    using TNotifyEvent = std::function<void(TICMP& Sender)>;
    using TOnEchoReplyEvent = std::function<void(TICMP& Sender, int Result)>;

    // The data of every request: 06 06 05 00 and " Ping from Management Packet " (33 bytes).
    static constexpr int kMaxDataSize = 33;
    static QByteArray Payload();

    // Opens the ICMP socket; TICMPException "Unable to get ping handle" when neither kind can be opened.
    TICMP();
    ~TICMP();
    TICMP(const TICMP&) = delete;
    TICMP& operator=(const TICMP&) = delete;

    const QString& Host() const { return FHost; }
    // A different text forgets the resolved address.
    void SetHost(const QString& Host);
    bool Resolved() const { return FResolved; }
    // IPv4 address in network byte order, -1 when not resolved.
    std::int64_t Address() const { return FAddress; }
    const QString& ResolvedName() const { return FResolvedName; }
    int DataSize() const { return FDataSize; }
    // Kept between 0 and kMaxDataSize.
    void SetDataSize(int Bytes);
    int Timeout() const { return FTimeout; }
    void SetTimeout(int MilliSeconds) { FTimeout = MilliSeconds < 0 ? 0 : MilliSeconds; }
    std::uint8_t TTL() const { return FTTL; }
    void SetTTL(std::uint8_t Value) { FTTL = Value; }
    std::uint8_t Flags() const { return FFlags; }
    void SetFlags(std::uint8_t Value) { FFlags = Value; }
    int LastError() const { return FLastError; }
    const TIcmpEchoReply& Reply() const { return FReply; }
    bool UsesDatagramSocket() const { return FDatagram; }

    TOnErrorEvent OnError;
    TNotifyEvent OnBeforeSend;
    TOnEchoReplyEvent OnEchoReply;

    void ResolveHost();
    // One echo; 0 when answered, else the outcome code (also in LastError); IP_BAD_DESTINATION, with nothing
    // sent, when the host does not resolve.
    int Ping();
    QString GetErrorText() const;
    static QString ErrorText(int Code);

private:
    QByteArray EchoRequest(std::uint16_t Sequence, const QByteArray& Data) const;
    int Echo(const QByteArray& Data);
    int EchoOnDatagramSocket(const QByteArray& Packet, std::uint16_t Sequence);
    int EchoOnSharedSocket(const QByteArray& Packet, std::uint16_t Sequence);
    int WaitForAnswer(std::uint16_t Sequence, std::chrono::steady_clock::time_point Deadline);
    void RaiseError(const QString& Message);

    int FSocket = -1; // the datagram socket, -1 when the shared raw socket is used
    bool FDatagram = false;
    std::shared_ptr<TIcmpRawChannel> FChannel;
    std::uint16_t FIdent = 0;
    std::uint16_t FSequence = 0;

    QString FHost;
    bool FResolved = false;
    std::int64_t FAddress = -1;
    QString FResolvedName;
    int FDataSize = kMaxDataSize;
    int FTimeout = 4000;
    std::uint8_t FTTL = 64;
    std::uint8_t FFlags = 0;
    int FLastError = 0;
    TIcmpEchoReply FReply{};
};

} // namespace kro
