// Management port: agent messages per second from many switch connections through the listener into the event
// spooler, beside a plain loopback TCP echo of the same frames over as many connections (a thread per connection,
// as the listener has). The argument is the number of connections. Each iteration every connection sends one
// frame of ten event messages; the iteration ends when the spooler holds all of them (then it is emptied), or
// for the echo when every frame has come back. BM_EchoAfterFlood times an echo that each switch sends right after
// it has flooded the port against a full spooler for a while: the time to its answer, median and longest.
#include "bench/BenchAgents.h"
#include "bench/BenchEcho.h"

#include "common/U_AgentPacket.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kMessagesPerFrame = 10;

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

QByteArray FrameOf(const std::array<std::uint8_t, 6>& Mac) {
    std::vector<QByteArray> messages(kMessagesPerFrame, kro::BuildAgentMessage(3, 0x11));
    return kro::test::FakeSwitchAgent::Frame(Mac, messages);
}

// A server with room for every connection, its listener and registered agents, each with its frame.
struct ListenerRig : kro::bench::AgentListenerRig {
    explicit ListenerRig(int Connections)
        : AgentListenerRig(Folder().path(), Connections, Connections * kMessagesPerFrame + 16) {
        for (const auto& agent : Agents) {
            Frames.push_back(FrameOf(agent->Mac()));
        }
        Empty();
    }
    void Empty() {
        Spooler->TakeBatch();
        Spooler->EndBatch();
    }

    std::vector<QByteArray> Frames;
};

void BM_ListenerAgentMessages(benchmark::State& State) {
    const int connections = static_cast<int>(State.range(0));
    ListenerRig rig(connections);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    const int expected = connections * kMessagesPerFrame;
    for (auto _ : State) {
        if (!rig.SendAndWait(rig.Frames, expected)) {
            State.SkipWithError("messages did not arrive");
            return;
        }
        rig.Empty();
    }
    State.SetItemsProcessed(State.iterations() * expected);
    State.SetBytesProcessed(State.iterations() * connections * rig.Frames[0].size());
}

void BM_PlainLoopbackEcho(benchmark::State& State) {
    const int connections = static_cast<int>(State.range(0));
    const QByteArray frame = FrameOf(kro::test::TestMac(1));
    kro::bench::EchoRig rig(connections, static_cast<int>(frame.size()));
    if (!rig.Ok) {
        State.SkipWithError("echo server failed to start");
        return;
    }
    const std::vector<QByteArray> frames(static_cast<std::size_t>(connections), frame);
    for (auto _ : State) {
        if (!rig.RoundTrip(frames)) {
            State.SkipWithError("echo did not come back");
            return;
        }
    }
    State.SetItemsProcessed(State.iterations() * connections * kMessagesPerFrame);
    State.SetBytesProcessed(State.iterations() * connections * frame.size());
}

// Every switch floods frames of ten events for FloodMs (the spooler is full at once and cuts them), then sends an
// echo; the time from the echo's write to its answer. The iteration's time is the longest of them. The third
// argument is the switches' send buffer: a switch's small one (what it has not sent waits in the server), or 0 for
// the system's own, which grows to megabytes that no server can answer ahead of.
void BM_EchoAfterFlood(benchmark::State& State) {
    const int connections = static_cast<int>(State.range(0));
    const auto flood = std::chrono::milliseconds(State.range(1));
    kro::bench::AgentListenerRig rig(Folder().path(), connections, 16, {}, static_cast<int>(State.range(2)));
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    std::vector<double> all;
    for (auto _ : State) {
        std::vector<double> waits(static_cast<std::size_t>(connections), -1.0);
        std::vector<std::thread> agents;
        for (int n = 0; n < connections; ++n) {
            agents.emplace_back([&, n] {
                kro::test::FakeSwitchAgent& agent = *rig.Agents[static_cast<std::size_t>(n)];
                const QByteArray frame = FrameOf(agent.Mac());
                const QByteArray echo =
                    kro::test::FakeSwitchAgent::Frame(agent.Mac(), {kro::BuildAgentMessage(kro::akEcho, 0x5A)});
                const auto end = std::chrono::steady_clock::now() + flood;
                while (std::chrono::steady_clock::now() < end) {
                    if (!agent.SendRaw(frame)) {
                        return;
                    }
                }
                if (!agent.SendRaw(echo)) {
                    return;
                }
                const auto sent = std::chrono::steady_clock::now();
                if (agent.Read(static_cast<int>(echo.size()), 60000) == echo) {
                    waits[static_cast<std::size_t>(n)] =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                }
            });
        }
        for (auto& agent : agents) {
            agent.join();
        }
        if (std::any_of(waits.begin(), waits.end(), [](double Wait) { return Wait < 0; })) {
            State.SkipWithError("an echo did not come back");
            return;
        }
        State.SetIterationTime(*std::max_element(waits.begin(), waits.end()));
        all.insert(all.end(), waits.begin(), waits.end());
    }
    std::sort(all.begin(), all.end());
    State.counters["median_ms"] = all[all.size() / 2] * 1000;
    State.counters["max_ms"] = all.back() * 1000;
}

} // namespace

BENCHMARK(BM_EchoAfterFlood)
    ->Args({16, 2000, 16384})
    ->Args({64, 2000, 16384})
    ->Args({16, 2000, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListenerAgentMessages)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopbackEcho)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
