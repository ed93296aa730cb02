#include "common/LumaICMP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kro {
namespace {

// How a test namespace is set up.
struct NamespaceSetup {
    bool IgnoreEcho = false;    // the stack answers no echo request: a silent host
    bool AllowDatagram = false; // root's group may open datagram ICMP sockets
};

bool WriteProc(const char* Path, const char* Text) {
    std::ofstream f(Path);
    f << Text;
    return static_cast<bool>(f);
}

// Runs Body on a thread of its own inside a network namespace made for it, with only the loopback (up).
// The namespace goes away with the thread; nothing outside it is touched.
void InNetworkNamespace(const NamespaceSetup& Setup, const std::function<void()>& Body) {
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "PingNetNs");
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        ASSERT_EQ(::ioctl(s, SIOCGIFFLAGS, &ifr), 0);
        ifr.ifr_flags |= IFF_UP;
        ASSERT_EQ(::ioctl(s, SIOCSIFFLAGS, &ifr), 0);
        ::close(s);
        ASSERT_TRUE(WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", Setup.IgnoreEcho ? "1\n" : "0\n"));
        ASSERT_TRUE(WriteProc("/proc/sys/net/ipv4/ping_group_range", Setup.AllowDatagram ? "0 0\n" : "1 0\n"));
        Body();
    });
    worker.join();
}

class PingTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "ping tests need root (raw sockets and network namespaces)";
        }
    }
    NamespaceSetup Setup(bool IgnoreEcho) const { return {IgnoreEcho, GetParam()}; }
};

struct Events {
    std::vector<QString> Errors;
    int BeforeSend = 0;
    std::vector<int> Replies;

    void Attach(TICMP& Icmp) {
        Icmp.OnError = [this](TICMP&, const QString& m) { Errors.push_back(m); };
        Icmp.OnBeforeSend = [this](TICMP&) { ++BeforeSend; };
        Icmp.OnEchoReply = [this](TICMP&, int r) { Replies.push_back(r); };
    }
};

TEST_P(PingTest, LoopbackAnswers) {
    InNetworkNamespace(Setup(false), [&] {
        TICMP icmp;
        EXPECT_EQ(icmp.UsesDatagramSocket(), GetParam());
        Events events;
        events.Attach(icmp);
        icmp.SetHost(QStringLiteral("127.0.0.1"));
        icmp.SetTimeout(2000);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(icmp.Ping(), 0);
            EXPECT_EQ(icmp.LastError(), 0);
            EXPECT_EQ(icmp.Reply().Status, 0u);
        }
        EXPECT_EQ(icmp.Reply().DataSize, 33);
        EXPECT_EQ(icmp.GetErrorText(), QStringLiteral("No error"));
        EXPECT_TRUE(events.Errors.empty());
        EXPECT_EQ(events.BeforeSend, 3);
        EXPECT_EQ(events.Replies, (std::vector<int>{0, 0, 0}));
    });
}

TEST_P(PingTest, SilentHostTimesOut) {
    // With echo ignored, a raw socket still sees its own request on the loopback; it is no answer.
    InNetworkNamespace(Setup(true), [&] {
        TICMP icmp;
        Events events;
        events.Attach(icmp);
        icmp.SetHost(QStringLiteral("127.0.0.1"));
        icmp.SetTimeout(300);
        EXPECT_EQ(icmp.Ping(), IP_REQ_TIMED_OUT);
        EXPECT_EQ(icmp.LastError(), IP_REQ_TIMED_OUT);
        EXPECT_EQ(icmp.Reply().Status, static_cast<std::uint32_t>(IP_REQ_TIMED_OUT));
        EXPECT_EQ(icmp.GetErrorText(), QStringLiteral("Request timed out"));
        EXPECT_EQ(events.Replies, std::vector<int>{IP_REQ_TIMED_OUT});
    });
}

TEST_P(PingTest, NoRouteIsUnreachable) {
    // The namespace has nothing but its loopback: the request cannot leave, nothing is sent anywhere.
    InNetworkNamespace(Setup(false), [&] {
        TICMP icmp;
        icmp.SetHost(QStringLiteral("192.0.2.1"));
        icmp.SetTimeout(300);
        EXPECT_EQ(icmp.Ping(), IP_DEST_NET_UNREACHABLE);
        EXPECT_EQ(icmp.LastError(), IP_DEST_NET_UNREACHABLE);
        EXPECT_EQ(icmp.GetErrorText(), QStringLiteral("Destination network unreachable"));
    });
}

TEST_P(PingTest, RequestCarriesThePayloadCutToDataSize) {
    InNetworkNamespace(Setup(false), [&] {
        // A second raw socket watches the loopback for the echo request.
        const int watch = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        ASSERT_GE(watch, 0);
        TICMP icmp;
        icmp.SetHost(QStringLiteral("127.0.0.1"));
        icmp.SetDataSize(32);
        EXPECT_EQ(icmp.Ping(), 0);
        QByteArray seen;
        std::uint8_t buffer[1500];
        pollfd p{watch, POLLIN, 0};
        while (seen.isEmpty() && ::poll(&p, 1, 1000) > 0) {
            const ssize_t n = ::recv(watch, buffer, sizeof(buffer), 0);
            const int ip = (buffer[0] & 0x0F) * 4;
            if (n >= ip + 8 && buffer[ip] == 8) {
                seen = QByteArray(reinterpret_cast<const char*>(buffer + ip + 8), static_cast<int>(n) - ip - 8);
            }
        }
        ::close(watch);
        EXPECT_EQ(seen, TICMP::Payload().left(32));
        EXPECT_EQ(QByteArray(seen.constData(), 4), QByteArray("\x06\x06\x05\x00", 4));
    });
}

INSTANTIATE_TEST_SUITE_P(Socket, PingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Datagram" : "Raw");
                         });

TEST(TICMP, UnresolvableNameFailsWithoutSending) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for the raw socket";
    }
    // Inside a namespace of its own, so that no name query leaves the host.
    InNetworkNamespace({}, [] {
        TICMP icmp;
        Events events;
        events.Attach(icmp);
        icmp.SetHost(QStringLiteral("no-such-host.invalid"));
        EXPECT_EQ(icmp.Ping(), 0);
        EXPECT_EQ(icmp.LastError(), IP_BAD_DESTINATION);
        EXPECT_EQ(icmp.GetErrorText(), QStringLiteral("Bad Destination"));
        EXPECT_EQ(events.Errors, (std::vector<QString>{QStringLiteral("Unable to resolve no-such-host.invalid"),
                                                       QStringLiteral("Invalid host address")}));
        EXPECT_EQ(events.BeforeSend, 0);
        EXPECT_TRUE(events.Replies.empty());
        EXPECT_FALSE(icmp.Resolved());
        EXPECT_EQ(icmp.Address(), -1);
    });
}

TEST(TICMP, HostResolutionIsKeptUntilTheHostChanges) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for the raw socket";
    }
    InNetworkNamespace({}, [] {
        TICMP icmp;
        EXPECT_EQ(icmp.DataSize(), 33);
        EXPECT_EQ(icmp.Timeout(), 4000);
        EXPECT_EQ(icmp.TTL(), 64);
        EXPECT_EQ(icmp.Address(), -1);
        icmp.SetHost(QStringLiteral("localhost"));
        icmp.ResolveHost();
        ASSERT_TRUE(icmp.Resolved());
        EXPECT_EQ(icmp.Address(), static_cast<std::int64_t>(htonl(INADDR_LOOPBACK)));
        EXPECT_FALSE(icmp.ResolvedName().isEmpty());
        icmp.SetHost(QStringLiteral("localhost"));
        EXPECT_TRUE(icmp.Resolved());
        icmp.SetHost(QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(icmp.Resolved());
        EXPECT_EQ(icmp.Ping(), 0);
        EXPECT_TRUE(icmp.Resolved());
        EXPECT_EQ(icmp.ResolvedName(), QStringLiteral("127.0.0.1"));
        icmp.SetDataSize(99);
        EXPECT_EQ(icmp.DataSize(), 33);
        icmp.SetDataSize(-1);
        EXPECT_EQ(icmp.DataSize(), 0);
    });
}

// An IPv4 header (20 bytes) from Source to Dest with the given protocol payload behind it.
QByteArray IpPacket(std::uint32_t Source, std::uint32_t Dest, const QByteArray& Payload, std::uint8_t Ttl = 64) {
    QByteArray p(20, '\0');
    p[0] = 0x45;
    p[8] = static_cast<char>(Ttl);
    p[9] = 1;
    std::memcpy(p.data() + 12, &Source, 4);
    std::memcpy(p.data() + 16, &Dest, 4);
    return p + Payload;
}

QByteArray Icmp(std::uint8_t Type, std::uint8_t Code, std::uint16_t Ident, std::uint16_t Sequence,
                const QByteArray& Data) {
    QByteArray m(8, '\0');
    m[0] = static_cast<char>(Type);
    m[1] = static_cast<char>(Code);
    m[4] = static_cast<char>(Ident >> 8);
    m[5] = static_cast<char>(Ident & 0xFF);
    m[6] = static_cast<char>(Sequence >> 8);
    m[7] = static_cast<char>(Sequence & 0xFF);
    return m + Data;
}

TEST(TICMP, AnswersAreMatchedByIdentifierSequenceAndAddress) {
    const std::uint32_t us = htonl(0x0A000001);
    const std::uint32_t host = htonl(0x0A000002);
    const std::uint32_t router = htonl(0x0A0000FE);
    const QByteArray data = TICMP::Payload();
    const QByteArray request = Icmp(8, 0, 0x1234, 7, data);
    const auto quoting = [&](std::uint8_t Type, std::uint8_t Code, const QByteArray& Quoted) {
        return IpPacket(router, us, Icmp(Type, Code, 0, 0, IpPacket(us, host, Quoted)));
    };
    const struct {
        const char* What;
        QByteArray Bytes;
        bool Raw;
        std::uint32_t From;
        int Status; // -1: not an answer to the request
    } cases[] = {
        {"echo reply", IpPacket(host, us, Icmp(0, 0, 0x1234, 7, data), 63), true, host, 0},
        {"other identifier", IpPacket(host, us, Icmp(0, 0, 0x1235, 7, data)), true, host, -1},
        {"other sequence", IpPacket(host, us, Icmp(0, 0, 0x1234, 6, data)), true, host, -1},
        {"other host", IpPacket(router, us, Icmp(0, 0, 0x1234, 7, data)), true, router, -1},
        {"own request on the loopback", IpPacket(us, host, request), true, us, -1},
        {"host unreachable", quoting(3, 1, request), true, router, IP_DEST_HOST_UNREACHABLE},
        {"network unreachable", quoting(3, 0, request), true, router, IP_DEST_NET_UNREACHABLE},
        {"port unreachable", quoting(3, 3, request), true, router, IP_DEST_PORT_UNREACHABLE},
        {"ttl expired", quoting(11, 0, request), true, router, IP_TTL_EXPIRED_TRANSIT},
        {"reassembly expired", quoting(11, 1, request), true, router, IP_TTL_EXPIRED_REASSEM},
        {"parameter problem", quoting(12, 0, request), true, router, IP_PARAM_PROBLEM},
        {"report about another request", quoting(3, 1, Icmp(8, 0, 0x1234, 8, {})), true, router, -1},
        {"report cut short", quoting(3, 1, request).left(20 + 8 + 20 + 4), true, router, -1},
        {"no ICMP header", IpPacket(host, us, QByteArray(4, '\0')), true, host, -1},
        {"header length beyond the bytes", QByteArray("\x4f", 1) + QByteArray(30, '\0'), true, host, -1},
        {"datagram echo reply", Icmp(0, 0, 0x9999, 7, data), false, host, 0},
        {"datagram other sequence", Icmp(0, 0, 0x9999, 8, data), false, host, -1},
        {"datagram short", QByteArray(5, '\0'), false, host, -1},
    };
    for (const auto& c : cases) {
        const std::optional<TIcmpAnswer> a =
            MatchIcmpAnswer(reinterpret_cast<const std::uint8_t*>(c.Bytes.constData()),
                            static_cast<size_t>(c.Bytes.size()), c.Raw, 0x1234, 7, host, c.From);
        EXPECT_EQ(a ? a->Status : -1, c.Status) << c.What;
    }
    const std::optional<TIcmpAnswer> reply =
        MatchIcmpAnswer(reinterpret_cast<const std::uint8_t*>(cases[0].Bytes.constData()),
                        static_cast<size_t>(cases[0].Bytes.size()), true, 0x1234, 7, host, host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->DataSize, 33);
    EXPECT_EQ(reply->Ttl, 63);
}

TEST(TICMP, ErrorTexts) {
    const struct {
        int Code;
        const char* Text;
    } cases[] = {
        {0, "No error"},
        {11001, "Buffer too small"},
        {11003, "Destination host unreachable"},
        {11010, "Request timed out"},
        {11013, "TTL expired in transit"},
        {11018, "Bad Destination"},
        {11050, "General failure"},
        {11255, "Pending"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TICMP::ErrorText(c.Code), QString::fromLatin1(c.Text)) << c.Code;
    }
    EXPECT_TRUE(TICMP::ErrorText(11100).startsWith(QStringLiteral("ICMP error #11100 : ")));
    EXPECT_EQ(TICMP::Payload().size(), 33);
}

} // namespace
} // namespace kro
