#include "common/LumaICMP.h"

#include <gtest/gtest.h>

#include <QDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <net/route.h>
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

// Routes Network/24 to the loopback without making it local: requests to it loop back and are dropped
// unanswered, the way a silent host behaves.
bool RouteToNowhere(const char* Network) {
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    dst->sin_family = AF_INET;
    ::inet_pton(AF_INET, Network, &dst->sin_addr);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(0xFFFFFF00);
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool added = ::ioctl(s, SIOCADDRT, &route) == 0;
    ::close(s);
    return added;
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

// Parameter: the socket kind, datagram (true) or the shared raw socket (false).
class PingTest : public ::testing::TestWithParam<bool> {
protected:
    // Runs Body in a network namespace of its own, which needs root.
    void InOwnNetwork(bool IgnoreEcho, const std::function<void()>& Body) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the test makes a network namespace of its own";
        }
        InNetworkNamespace({IgnoreEcho, GetParam()}, Body);
    }
    // Runs Body where the loopback answers pings: in a namespace of its own as root, else on the host when the
    // system lets this user open the socket kind under test.
    void OnLoopback(const std::function<void()>& Body) {
        if (::geteuid() == 0) {
            InNetworkNamespace({false, GetParam()}, Body);
            return;
        }
        bool datagram = false;
        try {
            datagram = TICMP().UsesDatagramSocket();
        } catch (const TICMPException&) {
            GTEST_SKIP() << "this user may open neither a datagram ICMP socket (net.ipv4.ping_group_range) nor a "
                            "raw one (root or CAP_NET_RAW)";
        }
        if (datagram != GetParam()) {
            GTEST_SKIP() << "this user gets only " << (datagram ? "datagram" : "raw") << " ICMP sockets";
        }
        Body();
    }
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
    OnLoopback([&] {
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
    InOwnNetwork(true, [&] {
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
    InOwnNetwork(false, [&] {
        TICMP icmp;
        icmp.SetHost(QStringLiteral("192.0.2.1"));
        icmp.SetTimeout(300);
        EXPECT_EQ(icmp.Ping(), IP_DEST_NET_UNREACHABLE);
        EXPECT_EQ(icmp.LastError(), IP_DEST_NET_UNREACHABLE);
        EXPECT_EQ(icmp.GetErrorText(), QStringLiteral("Destination network unreachable"));
    });
}

TEST_P(PingTest, RequestCarriesPayloadTtlAndFlags) {
    const struct {
        int DataSize;
        std::uint8_t Ttl;
        std::uint8_t Flags;
    } cases[] = {{33, 64, 0}, {32, 17, IP_FLAG_DF}, {0, 200, 0}};
    InOwnNetwork(false, [&] {
        // A second raw socket watches the loopback for the echo requests.
        const int watch = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        ASSERT_GE(watch, 0);
        TICMP icmp;
        icmp.SetHost(QStringLiteral("127.0.0.1"));
        for (const auto& c : cases) {
            icmp.SetDataSize(c.DataSize);
            icmp.SetTTL(c.Ttl);
            icmp.SetFlags(c.Flags);
            EXPECT_EQ(icmp.Ping(), 0) << c.DataSize;
            QByteArray ipHeader;
            QByteArray seen;
            std::uint8_t buffer[1500];
            pollfd p{watch, POLLIN, 0};
            while (ipHeader.isEmpty() && ::poll(&p, 1, 1000) > 0) {
                const ssize_t n = ::recv(watch, buffer, sizeof(buffer), 0);
                const int ip = (buffer[0] & 0x0F) * 4;
                if (n >= ip + 8 && buffer[ip] == 8) {
                    ipHeader = QByteArray(reinterpret_cast<const char*>(buffer), ip);
                    seen = QByteArray(reinterpret_cast<const char*>(buffer + ip + 8), static_cast<int>(n) - ip - 8);
                }
            }
            ASSERT_FALSE(ipHeader.isEmpty()) << c.DataSize;
            EXPECT_EQ(seen, TICMP::Payload().left(c.DataSize));
            EXPECT_EQ(static_cast<std::uint8_t>(ipHeader[8]), c.Ttl);
            EXPECT_EQ((ipHeader[6] & 0x40) != 0, c.Flags == IP_FLAG_DF) << "don't-fragment bit, TTL " << int(c.Ttl);
            // Let the answer pass the watch socket before the next request.
            while (::poll(&p, 1, 0) > 0 && ::recv(watch, buffer, sizeof(buffer), 0) > 0) {
            }
        }
        ::close(watch);
    });
}

// Many pingers on many threads at once: every answer reaches its own pinger, with its own address, and pings
// of a silent host beside them neither disturb them nor get an answer themselves.
TEST_P(PingTest, ManyThreadsPingAtOnce) {
    constexpr int kThreads = 64;
    constexpr int kPings = 8;
    const bool ownNetwork = ::geteuid() == 0;
    const auto body = [&] {
        // A silent network exists only in a namespace of our own.
        const bool silent = ownNetwork && RouteToNowhere("10.9.0.0");
        EXPECT_EQ(silent, ownNetwork);
        std::atomic<int> answered{0};
        std::atomic<int> timedOut{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const bool toSilentHost = silent && t % 8 == 7;
                const QString host = toSilentHost ? QStringLiteral("10.9.0.%1").arg(t)
                                     : ownNetwork ? QStringLiteral("127.0.0.%1").arg(1 + t % 4)
                                                  : QStringLiteral("127.0.0.1");
                in_addr expected{};
                ::inet_pton(AF_INET, host.toLatin1().constData(), &expected);
                TICMP icmp;
                icmp.SetHost(host);
                icmp.SetTimeout(toSilentHost ? 300 : 20000);
                for (int i = 0; i < (toSilentHost ? 2 : kPings); ++i) {
                    const auto before = std::chrono::steady_clock::now();
                    const int result = icmp.Ping();
                    const auto elapsed =
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                            .count();
                    if (toSilentHost) {
                        EXPECT_EQ(result, IP_REQ_TIMED_OUT) << host.toStdString();
                        timedOut += result == IP_REQ_TIMED_OUT ? 1 : 0;
                        continue;
                    }
                    EXPECT_EQ(result, 0) << host.toStdString();
                    EXPECT_EQ(icmp.LastError(), 0);
                    EXPECT_EQ(icmp.Reply().Status, 0u);
                    EXPECT_EQ(icmp.Reply().Address, expected.s_addr) << host.toStdString();
                    EXPECT_EQ(icmp.Reply().DataSize, 33);
                    EXPECT_LE(icmp.Reply().RoundTripTime, static_cast<std::uint32_t>(elapsed));
                    answered += result == 0 ? 1 : 0;
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        const int silentThreads = silent ? kThreads / 8 : 0;
        EXPECT_EQ(answered.load(), (kThreads - silentThreads) * kPings);
        EXPECT_EQ(timedOut.load(), silentThreads * 2);
    };
    OnLoopback(body);
}

// However many pingers there are, the raw socket is shared (one socket and one wake-up descriptor), so each
// answer is read once; datagram sockets are per pinger, and the kernel hands each only its own answers.
TEST_P(PingTest, RawSocketIsSharedByAllPingers) {
    const auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    OnLoopback([&] {
        const qsizetype before = openFiles();
        std::vector<std::unique_ptr<TICMP>> pingers;
        for (int i = 0; i < 50; ++i) {
            pingers.push_back(std::make_unique<TICMP>());
        }
        const qsizetype added = openFiles() - before;
        if (GetParam()) {
            EXPECT_EQ(added, 50);
        } else {
            EXPECT_LE(added, 2);
        }
        for (auto& icmp : pingers) {
            icmp->SetHost(QStringLiteral("127.0.0.1"));
            EXPECT_EQ(icmp->Ping(), 0);
        }
        pingers.clear();
        EXPECT_EQ(openFiles(), before) << "the shared socket closes with its last pinger";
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
        EXPECT_EQ(icmp.Ping(), IP_BAD_DESTINATION);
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

TEST(TIcmpReplyRouter, EachAnswerReachesOnlyItsOwnWaiter) {
    using Clock = TIcmpReplyRouter::Clock;
    const std::uint32_t us = htonl(0x0A000001);
    const std::uint32_t hostA = htonl(0x0A000002);
    const std::uint32_t hostB = htonl(0x0A000003);
    const std::uint32_t router = htonl(0x0A0000FE);
    const QByteArray data = TICMP::Payload();
    const auto reply = [&](std::uint32_t From, std::uint16_t Ident, std::uint16_t Sequence, std::uint8_t Ttl) {
        return IpPacket(From, us, Icmp(0, 0, Ident, Sequence, data), Ttl);
    };
    const auto deliver = [](TIcmpReplyRouter& R, const QByteArray& Bytes, std::uint32_t From) {
        return R.Deliver(reinterpret_cast<const std::uint8_t*>(Bytes.constData()), static_cast<size_t>(Bytes.size()),
                         From, Clock::now());
    };

    TIcmpReplyRouter r;
    std::optional<TIcmpAnswer> answerA;
    std::uint32_t fromA = 0;
    std::atomic<bool> waitingA{false};
    TIcmpReplyRouter::TWaiter waiterB(r, 0x2000, 5, hostB);
    std::thread a;
    {
        // A waits on a thread of its own, with a deadline it never reaches in a passing run.
        auto waiterA = std::make_unique<TIcmpReplyRouter::TWaiter>(r, 0x1000, 7, hostA);
        ASSERT_TRUE(waiterA->Registered());
        a = std::thread([&, w = std::move(waiterA)] {
            waitingA = true;
            answerA = w->Wait(Clock::now() + std::chrono::seconds(60));
            fromA = w->From();
        });
    }
    while (!waitingA) {
        std::this_thread::yield();
    }
    EXPECT_EQ(r.WaiterCount(), 2u);

    // Messages that A must not take: late answer of its previous request, another pinger's identifier, its
    // identifier and sequence from the wrong host, another program's request, an error report about another
    // sequence, bytes that are no ICMP message at all.
    const struct {
        const char* What;
        QByteArray Bytes;
        std::uint32_t From;
    } strays[] = {
        {"late answer", reply(hostA, 0x1000, 6, 11), hostA},
        {"other identifier", reply(hostA, 0x1001, 7, 12), hostA},
        {"wrong host", reply(hostB, 0x1000, 7, 13), hostB},
        {"echo request", IpPacket(hostA, us, Icmp(8, 0, 0x1000, 7, data)), hostA},
        {"report on another sequence",
         IpPacket(router, us, Icmp(3, 1, 0, 0, IpPacket(us, hostA, Icmp(8, 0, 0x1000, 8, {})))), router},
        {"report on the right request sent elsewhere",
         IpPacket(router, us, Icmp(3, 1, 0, 0, IpPacket(us, hostB, Icmp(8, 0, 0x1000, 7, {})))), router},
        {"truncated", reply(hostA, 0x1000, 7, 14).left(24), hostA},
    };
    for (const auto& c : strays) {
        EXPECT_FALSE(deliver(r, c.Bytes, c.From)) << c.What;
    }
    // B's answer goes to B alone.
    EXPECT_TRUE(deliver(r, reply(hostB, 0x2000, 5, 40), hostB));
    const std::optional<TIcmpAnswer> answerB = waiterB.Wait(Clock::now());
    ASSERT_TRUE(answerB);
    EXPECT_EQ(answerB->Ttl, 40);
    EXPECT_EQ(waiterB.From(), hostB);
    // A duplicate of an answer already taken changes nothing.
    EXPECT_FALSE(deliver(r, reply(hostB, 0x2000, 5, 41), hostB));
    EXPECT_EQ(waiterB.Wait(Clock::now())->Ttl, 40);

    // A's own answer ends its wait, with the values of that message and of none of the strays.
    EXPECT_TRUE(deliver(r, reply(hostA, 0x1000, 7, 50), hostA));
    a.join();
    ASSERT_TRUE(answerA);
    EXPECT_EQ(answerA->Status, 0);
    EXPECT_EQ(answerA->Ttl, 50);
    EXPECT_EQ(answerA->DataSize, 33);
    EXPECT_EQ(fromA, hostA);
    EXPECT_EQ(r.WaiterCount(), 1u) << "A left the router when its wait ended";
    // Its answer arriving once more finds no waiter.
    EXPECT_FALSE(deliver(r, reply(hostA, 0x1000, 7, 51), hostA));
}

TEST(TIcmpReplyRouter, ErrorReportsReachTheWaiterOfTheQuotedRequest) {
    using Clock = TIcmpReplyRouter::Clock;
    const std::uint32_t us = htonl(0x0A000001);
    const std::uint32_t host = htonl(0x0A000002);
    const std::uint32_t router = htonl(0x0A0000FE);
    TIcmpReplyRouter r;
    TIcmpReplyRouter::TWaiter waiter(r, 0x3000, 9, host);
    // A second waiter on the same identifier and sequence is refused instead of stealing the first one's answer.
    TIcmpReplyRouter::TWaiter twin(r, 0x3000, 9, host);
    EXPECT_TRUE(waiter.Registered());
    EXPECT_FALSE(twin.Registered());
    const QByteArray report =
        IpPacket(router, us, Icmp(11, 0, 0, 0, IpPacket(us, host, Icmp(8, 0, 0x3000, 9, TICMP::Payload()))));
    EXPECT_TRUE(r.Deliver(reinterpret_cast<const std::uint8_t*>(report.constData()), static_cast<size_t>(report.size()),
                          router, Clock::now()));
    const std::optional<TIcmpAnswer> answer = waiter.Wait(Clock::now());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(waiter.From(), router);
    EXPECT_FALSE(twin.Wait(Clock::now()));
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
