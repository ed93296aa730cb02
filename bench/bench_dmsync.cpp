// The console's device-state read: one sync tick's block read (request 1122, the reply inflated, every record
// applied to its device of a 1,000-device list and counted) against the server's own listener and session over
// loopback TCP, beside a bare loopback request that brings back the same reply bytes and only inflates them, and
// the server's packing of the records alone, in the same run. The server runs in this process: its slot count
// comes from the constructor (a KRO_Server started from its INI holds at most 700).
#include "bench/BenchMain.h"
#include "bench/BenchServer.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSync.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "server/U_AppOptions.h"
#include "server/U_UserAccount.h"

#include "common/U_MgmtCommands.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace kro;
using namespace kro::console;

// This one number sets the server's slot count, the console's device list, the range asked for in
// the request and the inflate buffer, so they all change together.
constexpr int kDevices = 1000;
constexpr std::uint32_t kKey = 1;

// Builds both sides in order: server and accounts, console link, sessions, devices, the sync
// object, then the echo peer. A failed step does not throw. It leaves Ready false or Reply empty,
// and each benchmark tests what it needs before its loop.
struct SyncFixture {
    SyncFixture() : Peer(kDevices) {
        Peer.Options().SetMaxDeviceCount(kDevices);
        bench::RegisterDevices(Peer.Server(), kDevices);
        Peer.AddAccount(kKey, QStringLiteral("admin"), QStringLiteral("bench"), kPowerLevelAdministrator);
        // The probe that fetches the sample reply logs in with an account of its own, beside the
        // console's session, which stays open for the sync benchmark.
        Peer.AddAccount(kKey + 1, QStringLiteral("probe"), QStringLiteral("bench"), kPowerLevelAdministrator);
        Side = std::make_unique<kro::console::test::TConsoleSide>(Peer.Port());
        Side->LogIn(static_cast<int>(kKey), QStringLiteral("admin"), QStringLiteral("bench"));
        Link = std::make_unique<TManageSocket>(Side->Options(), Side->State(), &Side->Bus(), &Side->Users());
        // The second connection is only tried when the first has succeeded, and Ready needs both.
        Ready = Link->Connect(true) && Link->Connect(false);

        // The console opens the server's database, which the server has made.
        QDir(Side->Options().AppPath).mkpath(QStringLiteral("Data"));
        // Opening for writing creates an empty file, which has to exist before TDMSessions::Open
        // is tried here. If it cannot be created, Sessions stays null and Ready turns false. The
        // path is joined as plain text, so AppPath must end in a slash.
        QFile database(Side->Options().AppPath + QStringLiteral("Data/KRO.sqlite3"));
        QString error;
        if (database.open(QIODevice::WriteOnly)) {
            database.close();
            Sessions = TDMSessions::Open(Side->Options(), &error);
        }
        Ready = Ready && Sessions != nullptr;

        Devices = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, kDevices);
        // The ids run from 1001 to 2000, the same first id and count as the block request below
        // asks for.
        for (int id = 1001; id < 1001 + kDevices; ++id) {
            auto device = std::make_unique<TKRODevice>(0, 0, 0, id, QStringLiteral("sw%1").arg(id));
            device->SetDeviceType(kDeviceTypeOwnSwitch);
            Devices->AddObject(std::move(device));
        }
        if (Sessions) {
            Sync = std::make_unique<TDMSync>(*Sessions, *Link, *Devices, Side->State(), nullptr);
        }

        // The baseline's peer answers every request-sized read with the bytes of a real reply.
        Request = TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1001, 0, kDevices);
        kro::test::TTestConsole probe;
        if (probe.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Peer.Port())) &&
            probe.SessionConnect() && probe.Login(kKey + 1, QStringLiteral("probe"), QStringLiteral("bench"))) {
            // Reply is only filled when connecting and logging in both succeed; otherwise it stays
            // empty and the echo benchmark skips itself.
            Reply = probe.Request(Request, 10000, 1132).value_or(TMgmtPacket()).Bytes();
        }
        // Connecting before accepting on the same thread does not block, because the kernel
        // completes the handshake for a socket that is already listening.
        Echo.Connect(QStringLiteral("127.0.0.1"), Echoes.Port());
        EchoServer = Echoes.Accept();
        // The thread gets its own copies of the descriptor, the reply and the size, so it never
        // touches the fixture's members while it runs.
        EchoThread = std::thread([fd = EchoServer, reply = Reply, size = Request.Size()] {
            std::vector<char> buffer(static_cast<std::size_t>(size));
            for (;;) {
                int got = 0;
                // TCP may deliver a request in pieces. The loop collects exactly one request's
                // length before it answers, so a request split in two still draws one reply and
                // not two.
                while (got < size) {
                    const ssize_t n = ::recv(fd, buffer.data() + got, static_cast<std::size_t>(size - got), 0);
                    // Zero means that the other end has closed and a negative value is an error;
                    // both end the thread. The destructor relies on the first.
                    if (n <= 0) {
                        return;
                    }
                    got += static_cast<int>(n);
                }
                // MSG_NOSIGNAL turns a send to a closed peer into an error return. Without it the
                // process could be killed by SIGPIPE.
                if (::send(fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL) < 0) {
                    return;
                }
            }
        });
    }

    // The order matters. Closing the client end makes the thread's recv return, so the join can
    // finish; joining first would wait for ever. The thread's descriptor is closed last, when
    // nothing reads from it any more. A thread left unjoined would end the process in its
    // destructor.
    ~SyncFixture() {
        Echo.Close();
        EchoThread.join();
        ::close(EchoServer);
    }

    // Declared first and so destroyed last: the server outlives the console's link and sessions.
    // Sync, made from Sessions, Link and Devices, is declared after them and goes before they do.
    kro::console::test::TServerPeer Peer;
    std::unique_ptr<kro::console::test::TConsoleSide> Side;
    std::unique_ptr<TManageSocket> Link;
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TDeviceList> Devices;
    std::unique_ptr<TDMSync> Sync;
    bool Ready = false;
    TMgmtPacket Request;
    QByteArray Reply;
    kro::test::TLoopbackListener Echoes;
    kro::test::TTestConsole Echo;
    int EchoServer = -1;
    std::thread EchoThread;
};

void BM_SyncTickStateRead1000(benchmark::State& state) {
    SyncFixture& f = bench::SharedFixture<SyncFixture>();
    if (!f.Ready || !f.Sync) {
        state.SkipWithError("no session with the server");
        return;
    }
    for (auto _ : state) {
        f.Sync->GetDeviceStateBlockRead();
        // The read's outcome is not taken from the call itself, so a lost connection is noticed
        // here. Without this test the loop would go on timing reads on a dead link.
        if (!f.Link->GetConnected()) {
            state.SkipWithError("the link dropped");
            break;
        }
        benchmark::DoNotOptimize(f.Devices->DownCount);
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
    state.counters["down"] = f.Devices->DownCount;
    // The size is that of the probe's reply fetched during set-up, not of the reply to the last
    // tick.
    state.counters["reply_bytes"] = static_cast<double>(f.Reply.size());
}
BENCHMARK(BM_SyncTickStateRead1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LoopbackSameBytesInflated(benchmark::State& state) {
    SyncFixture& f = bench::SharedFixture<SyncFixture>();
    if (f.Reply.isEmpty()) {
        state.SkipWithError("no reply to echo");
        return;
    }
    // Room for 1,000 records of 232 bytes, 232,000 in all, allocated once outside the timing. A
    // longer stream makes uncompress return an error instead of writing past the end.
    std::vector<Bytef> records(static_cast<std::size_t>(kDevices) * 232);
    for (auto _ : state) {
        const std::optional<TMgmtPacket> reply = f.Echo.Request(f.Request, 10000);
        if (!reply) {
            state.SkipWithError("no echo");
            break;
        }
        // uncompress reads the buffer's capacity from size and writes the inflated length back
        // into it, so it must be set anew at each pass. Kept from the last pass, it would offer
        // only that pass's length as room.
        uLongf size = static_cast<uLongf>(records.size());
        // The named copy keeps the bytes alive while uncompress reads through a raw pointer into
        // them.
        const QByteArray bytes = reply->Bytes();
        const int rc = ::uncompress(records.data(), &size,
                                    reinterpret_cast<const Bytef*>(bytes.constData()) + MgmtCompressedOffset,
                                    static_cast<uLong>(reply->PayloadLength()));
        if (rc != Z_OK) {
            state.SkipWithError("the reply did not inflate");
            break;
        }
        benchmark::DoNotOptimize(size);
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_LoopbackSameBytesInflated)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The server's share of a tick: packing its 1,000 state records into the reply's stream.
void BM_ServerPacksStateRecords1000(benchmark::State& state) {
    SyncFixture& f = bench::SharedFixture<SyncFixture>();
    QByteArray stream;
    for (auto _ : state) {
        // Called directly on the server object in this process, so neither the network nor
        // inflating is part of this time.
        benchmark::DoNotOptimize(f.Peer.Server().CompressStateData(stream));
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_ServerPacksStateRecords1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QCoreApplication, SyncFixture>(argc, argv);
}
