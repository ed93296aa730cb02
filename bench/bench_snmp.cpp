// SNMP agent: gets of 10 objects per request from a real snmpd on the loopback, requests per second from one
// and from sixteen threads, beside a bare Net-SNMP loop that sends the same request through the same library.
#include "common/U_SNMPv3.h"
#include "testing/SnmpdFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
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
