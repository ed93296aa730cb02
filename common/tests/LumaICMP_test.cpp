#include "common/LumaICMP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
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
    bool IgnoreEcho = false;     // the stack answers no echo request: a silent host
    bool AllowDatagram = false;  // root's group may open datagram ICMP sockets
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
