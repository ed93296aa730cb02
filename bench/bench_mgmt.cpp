// Management frames: build and check of the 306-byte request and of a 100 KB compressed state reply, and the
// compression of the device-state block of 700 devices (unchanged between requests, and with a record changed
// before each), each beside a plain memcpy or a plain compress2 of the same bytes in the same run.
#include "bench/BenchServer.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"

#include "common/CU_AppHome.h"
#include "common/U_MgmtPacket.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Frames are built and checked, and a server's state block is compressed, next to baselines that
// copy or compress bytes of the same size. One StateFixture supplies the server, a copy of its
// whole state block and the leading part of that copy as the reply payload; Compress2 is the
// baseline for both lengths. The benchmarks share that server and the changed-record one writes to
// it, but the copied bytes stay as first taken. Throughput counts uncompressed bytes, so a packing
// run and its plain counterpart compare directly.
constexpr int kDevices = 700;
constexpr qsizetype kReplyBytes = 100 * 1024;

// A server of 700 registered devices whose state records differ the way live ones do.
struct StateFixture {
    StateFixture() {
        // Set first, so that the temporary directory is already the application home while the
        // server is being made.
        kro::AppHome::Set(Home.path());
        Server = kro::bench::MakeRegisteredServer(kDevices);
        const auto* block = reinterpret_cast<const char*>(Server->Blocks().StateBlock());
        // QByteArray copies the bytes, so later changes to a device's record do not reach
        // StateBytes. The length relies on the 700 records lying back to back.
        StateBytes =
            QByteArray(block, static_cast<qsizetype>(kDevices) * static_cast<qsizetype>(kro::kDeviceStateSize));
        // left() returns the whole block if that is shorter, so the payload reaches its full
        // 102,400 bytes only while a state record has at least 147 bytes (700 * 147 = 102,900).
        ReplyBytes = StateBytes.left(kReplyBytes);
    }

    // Declared before Server because members are destroyed in reverse order: the directory is
    // removed only after the server is gone.
    QTemporaryDir Home;
    std::unique_ptr<kro::TKRO_Server> Server;
    QByteArray StateBytes;
    QByteArray ReplyBytes;
};

StateFixture& Fixture() {
    // Built on the first call and kept for the rest of the run. The benchmarks make that call
    // before their timed loop, so the setup is not measured.
    static StateFixture fixture;
    return fixture;
}

void BM_StandardFrameBuildAndCheck(benchmark::State& state) {
    const QString text = QStringLiteral("10.0.0.1\tadmin\tsecret");
    QString message;
    for (auto _ : state) {
        const kro::TMgmtPacket frame = kro::TMgmtPacket::Standard(1010, 50, 1005, 1, text);
        benchmark::DoNotOptimize(kro::CheckMgmtPacket(frame.Bytes(), kro::MgmtSuffix, message));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kro::MgmtStandardSize);
}
BENCHMARK(BM_StandardFrameBuildAndCheck);

void BM_StandardFrameMemcpy(benchmark::State& state) {
    const QByteArray source = kro::TMgmtPacket::Standard(1010, 50, 1005, 1).Bytes();
    char target[kro::MgmtStandardSize];
    for (auto _ : state) {
        std::memcpy(target, source.constData(), sizeof target);
        benchmark::DoNotOptimize(target);
        // Forces the copied bytes to count as written to memory on every pass; otherwise the
        // compiler could drop the repeated copies.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kro::MgmtStandardSize);
}
BENCHMARK(BM_StandardFrameMemcpy);

void BM_CompressedReplyBuildAndCheck(benchmark::State& state) {
    const QByteArray& raw = Fixture().ReplyBytes;
    QString message;
    for (auto _ : state) {
        const auto frame = kro::TMgmtPacket::Compressed(1132, raw, 441);
        benchmark::DoNotOptimize(kro::CheckMgmtPacket(frame->Bytes(), kro::MgmtSuffix, message));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * raw.size());
}
BENCHMARK(BM_CompressedReplyBuildAndCheck);

void Compress2(benchmark::State& state, const QByteArray& raw) {
    std::vector<Bytef> out(compressBound(static_cast<uLong>(raw.size())));
    for (auto _ : state) {
        // Reset on every pass because compress2 reads the buffer's capacity from it and leaves the
        // packed size in it; the second pass would otherwise be offered only the size of the first
        // result.
        uLongf length = out.size();
        benchmark::DoNotOptimize(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(raw.constData()),
                                           static_cast<uLong>(raw.size()), 9));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * raw.size());
}

void BM_CompressedReplyPlainCompress2(benchmark::State& state) {
    Compress2(state, Fixture().ReplyBytes);
}
BENCHMARK(BM_CompressedReplyPlainCompress2);

void BM_CompressedReplyMemcpy(benchmark::State& state) {
    const QByteArray& raw = Fixture().ReplyBytes;
    std::vector<char> target(static_cast<size_t>(raw.size()));
    for (auto _ : state) {
        std::memcpy(target.data(), raw.constData(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * raw.size());
}
BENCHMARK(BM_CompressedReplyMemcpy);

void BM_CompressStateData700(benchmark::State& state) {
    kro::TKRO_Server& server = *Fixture().Server;
    QByteArray packed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.CompressStateData(packed));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * Fixture().StateBytes.size());
    // A plain value, not a rate: the packed size left by the last pass, to be set against the size
    // of StateBytes.
    state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_CompressStateData700);

// The same with one record changed before every request (the last one, so that no shortcut finds it early):
// every request packs the block again.
void BM_CompressStateData700Changed(benchmark::State& state) {
    kro::TKRO_Server& server = *Fixture().Server;
    kro::TKRO_Device* last = server.ID_Of(1000 + kDevices);
    // The identifier looked up is 1000 + 700 = 1700; without that device there is no record to
    // change, so the run ends before the timed loop.
    if (last == nullptr) {
        state.SkipWithError("no device of the last identifier");
        return;
    }
    QByteArray packed;
    std::uint8_t load = 0;
    for (auto _ : state) {
        // The counter wraps from 255 to 0, so each pass writes a value different from the one
        // before it. The update itself is part of the measured time.
        last->UpdateState([&](kro::TDeviceStateRec& S) { S.CPUUsage = ++load; });
        benchmark::DoNotOptimize(server.CompressStateData(packed));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * Fixture().StateBytes.size());
}
BENCHMARK(BM_CompressStateData700Changed);

void BM_StateBlockPlainCompress2(benchmark::State& state) {
    Compress2(state, Fixture().StateBytes);
}
BENCHMARK(BM_StateBlockPlainCompress2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever is left is a mistyped or
    // foreign argument and ends the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
