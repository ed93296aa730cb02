// Console sessions: device-state block requests (1122) per second with 1, 10 and 50 consoles asking in parallel
// over loopback TCP (also while a switch changes its record a thousand times a second), each answered by its own
// session on the server side, beside a plain loopback TCP echo that moves the same request and reply bytes without any
// server work, and the packing of the state records alone, in the same run.
#include "bench/BenchServer.h"
#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"
#include "server/U_TcpConnection.h"
#include "server/U_UserManager.h"

#include "common/CU_AppHome.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kDevices = 300;
constexpr int kConsoles = 50;

// One console and the session that serves it.
struct ConsoleSession {
    std::unique_ptr<kro::TTcpConnection> Connection;
    std::shared_ptr<kro::TKRO_Linker> Linker;
    kro::test::TTestConsole Console;
    std::thread Thread;
};

// The plain baseline: a console whose server end sends Reply back for every Request-sized read.
struct EchoPair {
    kro::test::TTestConsole Console;
    int Server = -1;
    std::thread Thread;
};

struct SessionFixture {
    SessionFixture() {
        kro::AppHome::Set(Home.path());
        Server = kro::bench::MakeRegisteredServer(kDevices);
        Users = std::make_unique<kro::TUserManager>(kro::TUserManager::TChangeHandler{}, 9,
                                                    [] { return QStringLiteral("127.0.0.1"); });
        Context.Server = Server.get();
        Request = kro::TMgmtPacket::Short(kro::cmdRequestDeviceStateData_Block, 1, 0, 1);
        for (int i = 0; i < kConsoles; ++i) {
            auto session = std::make_unique<ConsoleSession>();
            session->Console.Connect(QStringLiteral("127.0.0.1"), Sessions.Port());
            session->Connection = std::make_unique<kro::TTcpConnection>(Sessions.Accept());
            const auto account = Users->Add(std::make_shared<kro::TUserAccount>(100 + i, nullptr));
            session->Linker = kro::TKRO_Linker::Create(Context, *session->Connection, account);
            ConsoleSession* raw = session.get();
            session->Thread = std::thread([raw] { raw->Linker->Execute(); });
            Consoles.push_back(std::move(session));
        }
        // The echo sends back the bytes of a real reply.
        Reply = Consoles.front()->Console.Request(Request).value_or(kro::TMgmtPacket()).Bytes();
        for (int i = 0; i < kConsoles; ++i) {
            auto pair = std::make_unique<EchoPair>();
            pair->Console.Connect(QStringLiteral("127.0.0.1"), Echoes.Port());
            pair->Server = Echoes.Accept();
            const int fd = pair->Server;
            const QByteArray reply = Reply;
            const int requestSize = Request.Size();
            pair->Thread = std::thread([fd, reply, requestSize] {
                std::vector<char> buffer(static_cast<size_t>(requestSize));
                for (;;) {
                    int got = 0;
                    while (got < requestSize) {
                        const ssize_t n = ::recv(fd, buffer.data() + got, static_cast<size_t>(requestSize - got), 0);
                        if (n <= 0) {
                            return;
                        }
                        got += static_cast<int>(n);
                    }
                    if (::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL) < 0) {
                        return;
                    }
                }
            });
            EchoPairs.push_back(std::move(pair));
        }
    }

    ~SessionFixture() {
        for (auto& session : Consoles) {
            session->Console.Close();
            session->Thread.join();
        }
        for (auto& pair : EchoPairs) {
            pair->Console.Close();
            pair->Thread.join();
            ::close(pair->Server);
        }
    }

    QTemporaryDir Home;
    std::unique_ptr<kro::TKRO_Server> Server;
    std::unique_ptr<kro::TUserManager> Users;
    kro::TLinkerContext Context;
    kro::test::TLoopbackListener Sessions{kConsoles * 2};
    kro::test::TLoopbackListener Echoes{kConsoles * 2};
    kro::TMgmtPacket Request;
    QByteArray Reply;
    std::vector<std::unique_ptr<ConsoleSession>> Consoles;
    std::vector<std::unique_ptr<EchoPair>> EchoPairs;
};

SessionFixture& Fixture() {
    static SessionFixture fixture;
    return fixture;
}

// The timed loop of one console: a state-block request and its reply per iteration.
void AskForStateBlocks(benchmark::State& state, SessionFixture& f) {
    kro::test::TTestConsole& console = f.Consoles[static_cast<size_t>(state.thread_index())]->Console;
    for (auto _ : state) {
        const std::optional<kro::TMgmtPacket> reply = console.Request(f.Request, 10000);
        if (!reply || reply->Code() != 1132) {
            state.SkipWithError("no state block reply");
            break;
        }
        benchmark::DoNotOptimize(reply->Size());
    }
}

void BM_StateBlockRequests(benchmark::State& state) {
    SessionFixture& f = Fixture();
    AskForStateBlocks(state, f);
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(f.Reply.size()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_StateBlockRequests)->Threads(1)->Threads(10)->Threads(kConsoles)->UseRealTime();

// The same while one switch's record changes every millisecond (a plain write of its processor load, nothing
// else): the stream is packed again after each change.
void BM_StateBlockRequestsWhileChanging(benchmark::State& state) {
    SessionFixture& f = Fixture();
    std::atomic<bool> changing{true};
    std::thread writer;
    if (state.thread_index() == 0) {
        writer = std::thread([&] {
            kro::TKRO_Device* device = f.Server->ID_Of(1001);
            for (std::int32_t t = 0; changing.load(); ++t) {
                device->UpdateState([t](kro::TDeviceStateRec& S) { S.CPUUsage = static_cast<std::uint8_t>(t % 100); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    AskForStateBlocks(state, f);
    if (writer.joinable()) {
        changing = false;
        writer.join();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateBlockRequestsWhileChanging)->Threads(1)->Threads(10)->Threads(kConsoles)->UseRealTime();

void BM_LoopbackEchoSameBytes(benchmark::State& state) {
    SessionFixture& f = Fixture();
    kro::test::TTestConsole& console = f.EchoPairs[static_cast<size_t>(state.thread_index())]->Console;
    for (auto _ : state) {
        const std::optional<kro::TMgmtPacket> reply = console.Request(f.Request, 10000);
        if (!reply) {
            state.SkipWithError("no echo");
            break;
        }
        benchmark::DoNotOptimize(reply->Size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackEchoSameBytes)->Threads(1)->Threads(10)->Threads(kConsoles)->UseRealTime();

// The server work of one reply alone: packing the 300 state records.
void BM_CompressStateData300(benchmark::State& state) {
    SessionFixture& f = Fixture();
    QByteArray stream;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Server->CompressStateData(stream));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressStateData300)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
