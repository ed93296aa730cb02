// Device observer: N device slots, each with its own observer, polled against a real snmpd on the loopback
// (up time, CPU and the link states and speeds of four ports: four requests per poll), polls per second beside
// a bare Net-SNMP loop that sends the same four requests through the same library from as many threads.
#include "common/SNMPManager.h"
#include "server/U_KRODevice.h"
#include "server/U_SNMPObserverSvr.h"
#include "testing/SnmpdFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

kro::test::SnmpdFixture* g_snmpd = nullptr;

const QString kCpuOid = QStringLiteral("1.3.6.1.4.1.59046.9.1.0");
const QStringList kPorts = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};

// A clock that stands still: the benchmark threads tick their observers themselves.
class StillClock : public kro::TTimerClock {
public:
    std::int64_t SteadySeconds() override { return 0; }
    std::int64_t LocalTime64() override { return 3955000000; }
    // The slots' own timer threads idle as they do on the system clock (a wake-up a second).
    std::chrono::milliseconds UntilNextSecond() override { return std::chrono::seconds(1); }
};

// One slot's records and its device, as the server's blocks would hold them.
struct Slot {
    kro::TDeviceDataRec Data{};
    kro::TDeviceStateRec State{};
    kro::TPortStateTable Ports{};
    kro::TPoEStateTable PoE{};
    std::unique_ptr<kro::TTrafficSlice> Traffic = std::make_unique<kro::TTrafficSlice>();
    std::unique_ptr<kro::TKRO_Device> Device;
    Slot() {
        std::memset(Traffic.get(), 0, sizeof(kro::TTrafficSlice));
        Device = std::make_unique<kro::TKRO_Device>(
            nullptr, 1001, QString(), QStringLiteral("bench"), QString::fromLatin1(kro::kDefaultModelName), nullptr,
            nullptr, kro::TDeviceSlotRecords{&Data, &State, &Ports, &PoE, Traffic.get()});
        Device->SetDeviceKind(0);
        Device->SetCommunityR(QString::fromLatin1(kro::test::SnmpdFixture::ReadCommunity));
    }
};

// A bare single session of the library towards the fixture.
void* OpenBareSession() {
    static QByteArray peer = "udp:" + g_snmpd->Host().toLatin1() + ":" + QByteArray::number(g_snmpd->Port());
    static QByteArray community = kro::test::SnmpdFixture::ReadCommunity;
    netsnmp_session s;
    snmp_sess_init(&s);
    s.peername = peer.data();
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = static_cast<size_t>(community.size());
    s.timeout = 3000000;
    s.retries = 0;
    return snmp_sess_open(&s);
}

// The four requests of an observer's poll (up time, CPU, link states and speeds of the ports) as OID arcs.
std::vector<std::vector<std::vector<oid>>> PollRequests() {
    const auto parse = [](const QStringList& Oids) {
        std::vector<std::vector<oid>> names;
        for (const QString& o : Oids) {
            names.emplace_back();
            kro::ParseOid(o, names.back());
        }
        return names;
    };
    std::vector<std::vector<std::vector<oid>>> requests = {
        parse({QStringLiteral("1.3.6.1.2.1.1.3.0")}),
        parse({kCpuOid}),
    };
    for (const char* column : {"1.3.6.1.2.1.2.2.1.8.", "1.3.6.1.2.1.2.2.1.5."}) {
        QStringList oids;
        for (const QString& p : kPorts) {
            oids << QString::fromLatin1(column) + p;
        }
        requests.push_back(parse(oids));
    }
    return requests;
}

// Sends one poll's requests on a bare session; false when one failed.
bool BarePoll(void* Session, const std::vector<std::vector<std::vector<oid>>>& Requests) {
    bool ok = true;
    for (const auto& names : Requests) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& name : names) {
            snmp_add_null_var(pdu, name.data(), name.size());
        }
        netsnmp_pdu* response = nullptr;
        const int status = snmp_sess_synch_response(Session, pdu, &response);
        ok = ok && status == STAT_SUCCESS && response != nullptr && response->errstat == 0;
        if (response != nullptr) {
            snmp_free_pdu(response);
        }
    }
    return ok;
}

void BM_ObserverPoll(benchmark::State& state) {
    Slot slot;
    kro::TNetObserverParts parts;
    parts.Clock = std::make_shared<StillClock>();
    parts.AgentPort = g_snmpd->Port();
    parts.Ping = [](const QString&) { return true; };
    kro::TNetDeviceObserver observer(*slot.Device, g_snmpd->Host(), &slot.Data, &slot.Ports, parts);
    observer.SetNormalInterval(30);
    observer.SetOptions(kro::kPollUpTime | kro::kPollCPU | kro::kPollPorts);
    observer.SetCPUOid(kCpuOid);
    observer.SetPortList(kPorts);
    observer.ApplySNMPSettings();
    observer.SetActive(true);
    observer.SetDeviceState(kro::kSNMPStateNormal);
    std::int64_t now = 3955000000;
    for (auto _ : state) {
        now += 30;
        observer.Tick(now);
    }
    if (slot.Device->GetSNMPState() != kro::kSNMPStateNormal) {
        state.SkipWithError("the device did not stay Normal");
    }
    observer.SetActive(false);
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObserverPoll)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The floor: the library's own single-session loop, one session per thread, the same four requests.
void BM_BareNetSnmpPoll(benchmark::State& state) {
    void* session = OpenBareSession();
    const auto requests = PollRequests();
    for (auto _ : state) {
        if (!BarePoll(session, requests)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    snmp_sess_close(session);
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareNetSnmpPoll)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// A server's cycle: 500 slots, each with its own observer, all polled once per iteration by a pool of worker
// threads, beside the bare loop doing the same 500 polls through 500 sessions. Process CPU time per cycle is
// reported by the library (MeasureProcessCPUTime); a cycle must stay well inside the 30 s poll interval.
constexpr int kCycleSlots = 500;
constexpr int kCycleWorkers = 16;

template <typename Poll> void RunCycle(int Slots, const Poll& PollSlot) {
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    for (int w = 0; w < kCycleWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < Slots; i = next++) {
                PollSlot(i);
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
}

void BM_ObserverCycle500(benchmark::State& state) {
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::unique_ptr<kro::TNetDeviceObserver>> observers;
    for (int i = 0; i < kCycleSlots; ++i) {
        slots.push_back(std::make_unique<Slot>());
        kro::TNetObserverParts parts;
        parts.Clock = std::make_shared<StillClock>();
        parts.AgentPort = g_snmpd->Port();
        parts.Ping = [](const QString&) { return true; };
        auto observer = std::make_unique<kro::TNetDeviceObserver>(*slots.back()->Device, g_snmpd->Host(),
                                                                  &slots.back()->Data, &slots.back()->Ports, parts);
        observer->SetNormalInterval(30);
        observer->SetOptions(kro::kPollUpTime | kro::kPollCPU | kro::kPollPorts);
        observer->SetCPUOid(kCpuOid);
        observer->SetPortList(kPorts);
        observer->ApplySNMPSettings();
        observer->SetActive(true);
        observer->SetDeviceState(kro::kSNMPStateNormal);
        observers.push_back(std::move(observer));
    }
    std::int64_t now = 3955000000;
    for (auto _ : state) {
        now += 30;
        RunCycle(kCycleSlots, [&](int i) { observers[static_cast<std::size_t>(i)]->Tick(now); });
    }
    for (const auto& slot : slots) {
        if (slot->Device->GetSNMPState() != kro::kSNMPStateNormal) {
            state.SkipWithError("a device did not stay Normal");
            break;
        }
    }
    for (auto& observer : observers) {
        observer->SetActive(false);
    }
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCycleSlots, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObserverCycle500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_BareNetSnmpCycle500(benchmark::State& state) {
    std::vector<void*> sessions;
    for (int i = 0; i < kCycleSlots; ++i) {
        sessions.push_back(OpenBareSession());
    }
    const auto requests = PollRequests();
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        RunCycle(kCycleSlots, [&](int i) {
            if (!BarePoll(sessions[static_cast<std::size_t>(i)], requests)) {
                failed = true;
            }
        });
    }
    if (failed.load()) {
        state.SkipWithError("request failed");
    }
    for (void* session : sessions) {
        snmp_sess_close(session);
    }
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCycleSlots, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareNetSnmpCycle500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kro::test::SnmpdFixture snmpd;
    snmpd.SetValues({
        {kCpuOid, QStringLiteral("integer"), QStringLiteral("12")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.1"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.2"), QStringLiteral("integer"), QStringLiteral("2")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.3"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.8.4"), QStringLiteral("integer"), QStringLiteral("1")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.1"), QStringLiteral("gauge"), QStringLiteral("100000000")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.2"), QStringLiteral("gauge"), QStringLiteral("1000000000")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.3"), QStringLiteral("gauge"), QStringLiteral("10000000")},
        {QStringLiteral("1.3.6.1.2.1.2.2.1.5.4"), QStringLiteral("gauge"), QStringLiteral("0")},
    });
    if (!snmpd.Start()) {
        std::fprintf(stderr, "bench_observer: snmpd did not start: %s\n", qPrintable(snmpd.Error()));
        return 1;
    }
    g_snmpd = &snmpd;
    // One agent first: it sets up the library the way the programs do, for both loops.
    kro::TSimpleSNMPAgent warmUp(snmpd.Host(), snmpd.Port(), {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
