// Management port: agent messages per second from many switch connections through the listener into the event
// spooler, beside a plain loopback TCP echo of the same frames over as many connections (a thread per connection,
// as the listener has). The argument is the number of connections. Each iteration every connection sends one
// frame of ten event messages; the iteration ends when the spooler holds all of them (then it is emptied), or
// for the echo when every frame has come back.
#include "bench/BenchAgents.h"

#include "common/U_AgentPacket.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A plain echo server: one thread per connection reads a frame's bytes and writes them back.
struct EchoRig {
    EchoRig(int Connections, int FrameSize) {
        Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Ok = ::bind(Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(Listen, 4096) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(Listen, reinterpret_cast<sockaddr*>(&address), &length);
        for (int n = 0; Ok && n < Connections; ++n) {
            auto client =
                std::make_unique<kro::test::FakeSwitchAgent>(kro::test::TestMac(static_cast<std::uint32_t>(n + 1)));
            Ok = client->Connect(ntohs(address.sin_port));
            const int served = ::accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
            Ok = Ok && served >= 0;
            Clients.push_back(std::move(client));
            Threads.emplace_back([served, FrameSize] {
                std::vector<char> buffer(static_cast<std::size_t>(FrameSize));
                for (;;) {
                    int done = 0;
                    while (done < FrameSize) {
                        const ssize_t got =
                            ::recv(served, buffer.data() + done, static_cast<size_t>(FrameSize - done), 0);
                        if (got <= 0) {
                            ::close(served);
                            return;
                        }
                        done += static_cast<int>(got);
                    }
                    if (::send(served, buffer.data(), static_cast<size_t>(FrameSize), MSG_NOSIGNAL) != FrameSize) {
                        ::close(served);
                        return;
                    }
                }
            });
        }
    }
    ~EchoRig() {
        Clients.clear(); // the server threads see the close and end
        for (auto& t : Threads) {
            t.join();
        }
        ::close(Listen);
    }
    int Listen = -1;
    std::vector<std::unique_ptr<kro::test::FakeSwitchAgent>> Clients;
    std::vector<std::thread> Threads;
    bool Ok = false;
};

void BM_PlainLoopbackEcho(benchmark::State& State) {
    const int connections = static_cast<int>(State.range(0));
    const QByteArray frame = FrameOf(kro::test::TestMac(1));
    EchoRig rig(connections, static_cast<int>(frame.size()));
    if (!rig.Ok) {
        State.SkipWithError("echo server failed to start");
        return;
    }
    for (auto _ : State) {
        for (auto& client : rig.Clients) {
            client->SendRaw(frame);
        }
        for (auto& client : rig.Clients) {
            if (client->Read(static_cast<int>(frame.size()), 30000).size() != frame.size()) {
                State.SkipWithError("echo did not come back");
                return;
            }
        }
    }
    State.SetItemsProcessed(State.iterations() * connections * kMessagesPerFrame);
    State.SetBytesProcessed(State.iterations() * connections * frame.size());
}

} // namespace

BENCHMARK(BM_ListenerAgentMessages)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopbackEcho)->Arg(100)->Arg(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
