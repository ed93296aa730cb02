// SNMP agent: gets of 10 objects per request from a real snmpd on the loopback, requests per second from one
// and from sixteen threads, beside a bare Net-SNMP loop that sends the same request through the same library.
// SNMPv3: one live device's request rate alone and beside ten silent SNMPv3 devices polled from other threads
// (the two must be close: a silent device holds up no other).
#include "common/CU_Cp949.h"
#include "common/U_SNMPv3.h"
#include "testing/SnmpdFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

kro::test::SnmpdFixture* g_snmpd = nullptr;

// Ten objects that snmpd answers itself (the system group and its module table).
const char* const kObjects[10] = {
    "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0",     "1.3.6.1.2.1.1.4.0",     "1.3.6.1.2.1.1.5.0",
    "1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.8.0", "1.3.6.1.2.1.1.9.1.2.1", "1.3.6.1.2.1.1.9.1.3.1", "1.3.6.1.2.1.1.9.1.4.1",
};

void BM_AgentGet10(benchmark::State& state) {
    kro::TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), g_snmpd->Port(), {});
    agent.SetCommunityR(QString::fromLatin1(kro::test::SnmpdFixture::ReadCommunity));
    QStringList objects;
    for (const char* oid : kObjects) {
        objects << QString::fromLatin1(oid);
    }
    for (auto _ : state) {
        agent.MakeOidList(QString(), objects);
        if (!agent.SendRequest(kro::kSnmpActionGet) || agent.ResultInfo().GetCount() != 10) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AgentGet10)->Threads(1)->Threads(16)->UseRealTime();

// The floor: the library's own single-session loop, one session per thread, the same ten objects.
void BM_BareNetSnmpGet10(benchmark::State& state) {
    netsnmp_session s;
    snmp_sess_init(&s);
    QByteArray peer = "udp:127.0.0.1:" + QByteArray::number(g_snmpd->Port());
    QByteArray community = kro::test::SnmpdFixture::ReadCommunity;
    s.peername = peer.data();
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = static_cast<size_t>(community.size());
    s.timeout = 3000000;
    s.retries = 0;
    void* session = snmp_sess_open(&s);
    std::vector<std::vector<oid>> names(10);
    for (size_t i = 0; i < names.size(); ++i) {
        kro::ParseOid(QString::fromLatin1(kObjects[i]), names[i]);
    }
    for (auto _ : state) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& name : names) {
            snmp_add_null_var(pdu, name.data(), name.size());
        }
        netsnmp_pdu* response = nullptr;
        const int status = snmp_sess_synch_response(session, pdu, &response);
        const bool ok = status == STAT_SUCCESS && response != nullptr && response->errstat == 0;
        if (response != nullptr) {
            snmp_free_pdu(response);
        }
        if (!ok) {
            state.SkipWithError("request failed");
            break;
        }
    }
    snmp_sess_close(session);
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareNetSnmpGet10)->Threads(1)->Threads(16)->UseRealTime();

kro::TSNMPUserProfile V3Profile() {
    const kro::test::SnmpdUser& user = kro::test::SnmpdFixture::User(kro::kSnmpAuthSHA, kro::kSnmpPrivAES);
    kro::TSNMPUserProfile p;
    std::memset(&p, 0, sizeof(p));
    p.ProfileIDX = 1;
    kro::WriteCp949Field(p.UserName, sizeof(p.UserName), QString::fromLatin1(user.Name));
    p.AuthProtocol = kro::kSnmpAuthSHA;
    p.EncrAlgorithm = kro::kSnmpPrivAES;
    kro::WriteCp949Field(p.AuthPW, sizeof(p.AuthPW), QString::fromLatin1(user.AuthPassword));
    kro::WriteCp949Field(p.EncrPW, sizeof(p.EncrPW), QString::fromLatin1(user.PrivPassword));
    return p;
}

void LiveV3Loop(benchmark::State& state) {
    const auto profile = std::make_shared<const kro::TSNMPUserProfile>(V3Profile());
    kro::TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), g_snmpd->Port(), {});
    agent.SetUserProfile(profile);
    QStringList objects;
    for (const char* oid : kObjects) {
        objects << QString::fromLatin1(oid);
    }
    for (auto _ : state) {
        agent.MakeOidList(QString(), objects);
        if (!agent.SendRequest(kro::kSnmpActionGet) || agent.ResultInfo().GetCount() != 10) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_V3LiveAlone(benchmark::State& state) {
    LiveV3Loop(state);
}
BENCHMARK(BM_V3LiveAlone)->UseRealTime()->MinTime(3.0);

// Ten SNMPv3 devices that never answer (UDP ports held open, nothing comes back), each polled without pause from
// a thread of its own with a one-second time-out: each poll sends an engine discovery and waits for it.
class SilentPollers {
public:
    explicit SilentPollers(int Count) {
        for (int i = 0; i < Count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            FSockets.push_back(fd);
            const int port = ntohs(addr.sin_port);
            FThreads.emplace_back([this, port] {
                pthread_setname_np(pthread_self(), "SilentPoller");
                const auto profile = std::make_shared<const kro::TSNMPUserProfile>(V3Profile());
                kro::TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), port, {});
                agent.SetUserProfile(profile);
                while (!FStop.load()) {
                    agent.SetTimeout(1);
                    QString value;
                    agent.QueryValue(QString::fromLatin1(kObjects[4]), value, false);
                    ++FPolls;
                }
            });
        }
    }
    ~SilentPollers() {
        FStop = true;
        for (std::thread& t : FThreads) {
            t.join();
        }
        for (const int fd : FSockets) {
            ::close(fd);
        }
    }
    SilentPollers(const SilentPollers&) = delete;
    SilentPollers& operator=(const SilentPollers&) = delete;
    int Polls() const { return FPolls.load(); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<int> FPolls{0};
    std::vector<int> FSockets;
    std::vector<std::thread> FThreads;
};

void BM_V3LiveBesideTenSilent(benchmark::State& state) {
    const SilentPollers silent(10);
    LiveV3Loop(state);
    state.counters["silent polls"] = silent.Polls();
}
BENCHMARK(BM_V3LiveBesideTenSilent)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kro::test::SnmpdFixture snmpd;
    if (!snmpd.Start()) {
        std::fprintf(stderr, "bench_snmp: snmpd did not start: %s\n", qPrintable(snmpd.Error()));
        return 1;
    }
    g_snmpd = &snmpd;
    // One agent first: it sets up the library the way the programs do, for both loops.
    kro::TSimpleSNMPAgent warmUp(QStringLiteral("127.0.0.1"), snmpd.Port(), {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
