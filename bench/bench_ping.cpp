// Ping of the loopback: answers per second from one pinger and from 64 pingers on threads of their own, and one
// pinger's round trip while many idle pingers exist beside it (the cost that per-pinger raw sockets made grow
// with the number of devices). Needs root, CAP_NET_RAW or datagram ICMP sockets allowed for the user.
#include "common/LumaICMP.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A pinger of the loopback, or nothing with the reason given to the benchmark.
std::unique_ptr<kro::TICMP> LoopbackPinger(benchmark::State& State) {
    try {
        auto icmp = std::make_unique<kro::TICMP>();
        icmp->SetHost(QStringLiteral("127.0.0.1"));
        icmp->SetTimeout(5000);
        return icmp;
    } catch (const kro::TICMPException& e) {
        State.SkipWithError(e.what());
        return nullptr;
    }
}

void PingLoop(benchmark::State& State, kro::TICMP& Icmp) {
    for (auto _ : State) {
        if (Icmp.Ping() != 0) {
            State.SkipWithError("the loopback did not answer");
            break;
        }
    }
    State.SetItemsProcessed(State.iterations());
    State.SetLabel(Icmp.UsesDatagramSocket() ? "datagram sockets" : "shared raw socket");
}

void BM_PingLoopback(benchmark::State& State) {
    std::unique_ptr<kro::TICMP> icmp = LoopbackPinger(State);
    if (icmp) {
        PingLoop(State, *icmp);
    }
}
BENCHMARK(BM_PingLoopback)->Threads(1)->Threads(64)->UseRealTime();

void BM_PingBesideIdlePingers(benchmark::State& State) {
    std::unique_ptr<kro::TICMP> icmp = LoopbackPinger(State);
    if (!icmp) {
        return;
    }
    std::vector<std::unique_ptr<kro::TICMP>> idle;
    for (std::int64_t i = 0; i < State.range(0); ++i) {
        idle.push_back(std::make_unique<kro::TICMP>());
    }
    PingLoop(State, *icmp);
}
BENCHMARK(BM_PingBesideIdlePingers)->Arg(0)->Arg(700)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
