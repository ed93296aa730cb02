// Management port: agent messages per second from many switch connections through the listener into the event
// spooler, beside a plain loopback TCP echo of the same frames over as many connections (a thread per connection,
// as the listener has). The argument is the number of connections. Each iteration every connection sends one
// frame of ten event messages; the iteration ends when the spooler holds all of them (then it is emptied), or
// for the echo when every frame has come back.
#include "server/U_AppOptions.h"
#include "server/U_EventSpooler2.h"
#include "server/U_KROServer.h"
#include "server/U_TcpListener.h"

#include "common/CU_AppHome.h"
#include "common/U_AgentPacket.h"
#include "common/U_ExceptionLog.h"
#include "testing/FakeSwitchAgent.h"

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

// A server with room for every connection, its listener on a free loopback port, and registered agents.
struct ListenerRig {
    explicit ListenerRig(int Connections) {
        kro::AppHome::Set(Folder().path());
        kro::SetExceptionLogFolder(QDir(Folder().path()).filePath(QStringLiteral("Log")));
        Options = std::make_unique<kro::TApp_Options>(
            Block, QDir(Folder().path()).filePath(QStringLiteral("KRO_Server")), Folder().path());
        kro::TKRO_ServerParts parts;
        parts.Options = Options.get();
        const int capacity = Connections * kMessagesPerFrame + 16;
        parts.MakeEventSpooler = [this, capacity](const QString& Name, int, kro::TOnThreadTimerEvent) {
            // No drain: the benchmark empties the spooler itself after each iteration.
            auto spooler =
                kro::TEventSpooler::CreateNew(Name, kro::TThreadPriority::tpNormal, {}, false, 3600, capacity);
            if (Name == QStringLiteral("EventSpooler")) {
                Spooler = spooler.get();
            }
            return spooler;
        };
        Server = std::make_unique<kro::TKRO_Server>(Connections, 0, 300000, false, kro::TKRO_ServerEvents{},
                                                    std::move(parts));
        kro::TListenerParts listener;
        listener.Intake.Server = Server.get();
        listener.Intake.Options = Options.get();
        listener.MaxConnections = Connections;
        Listener = std::make_unique<kro::TKRO_Listener>(std::move(listener));
        Ok = Listener->Start(0, QStringLiteral("127.0.0.1"));
        for (int n = 0; Ok && n < Connections; ++n) {
            auto agent =
                std::make_unique<kro::test::FakeSwitchAgent>(kro::test::TestMac(static_cast<std::uint32_t>(n + 1)));
            Ok = agent->Connect(Listener->Port()) && agent->Register(QStringLiteral("bench")) && agent->Echo();
            Frames.push_back(FrameOf(agent->Mac()));
            Agents.push_back(std::move(agent));
        }
        Empty();
    }
    ~ListenerRig() {
        Agents.clear();
        Listener->Stop();
    }
    int Count() {
        const int count = Spooler->Lock();
        Spooler->Unlock();
        return count;
    }
    void Empty() {
        Spooler->Lock();
        Spooler->SetCount(0);
        Spooler->Unlock();
    }

    kro::TAppConfigData Block{};
    std::unique_ptr<kro::TApp_Options> Options;
    kro::TServerEventSpooler* Spooler = nullptr;
    std::unique_ptr<kro::TKRO_Server> Server;
    std::unique_ptr<kro::TKRO_Listener> Listener;
    std::vector<std::unique_ptr<kro::test::FakeSwitchAgent>> Agents;
    std::vector<QByteArray> Frames;
    bool Ok = false;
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
        for (int n = 0; n < connections; ++n) {
            rig.Agents[static_cast<std::size_t>(n)]->SendRaw(rig.Frames[static_cast<std::size_t>(n)]);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rig.Count() < expected) {
            if (std::chrono::steady_clock::now() > deadline) {
                State.SkipWithError("messages did not arrive");
                return;
            }
            // Not a busy loop: the count is read under the spooler's lock, which the producers need.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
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
