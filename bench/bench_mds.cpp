// The attack page's periodic update of 5,000 running detections: the server's compressed reply inflated, its
// 16-byte records decoded and the page's rows patched (with the views told which cells changed), beside the bare
// work on the same records in the same run: the inflate alone, and a plain loop that finds each record's row in
// a prepared hash and stores its drop count.
#include "bench/BenchMain.h"

#include "common/U_MgmtPacket.h"
#include "console/core/U_ManageRequests.h"
#include "console/mds/U_MdsDetectModel.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Three benchmarks draw on one shared fixture, which holds the same detections in three forms:
// rows for the model, raw little-endian records, and those records packed into a reply.
// BM_PeriodicUpdate goes the whole way from the reply through Inflated() and the record parser
// into the model, while BM_BareInflate stops after the inflate and BM_BareRecordLoop starts from
// the raw records. Each reports its items as passes times 5,000, so the rates compare per
// detection. The records have to be filled before they are packed, and the model needs its rows
// before the first patch.
constexpr int kDetections = 5000;
constexpr int kDevices = 50;
constexpr qint64 kNowPacked = 20261214120000;

struct TFixture {
    std::vector<kro::console::TDetectionRow> Rows;
    QByteArray Records; // the inflated reply: DeviceID, SeqNo, DropCount per detection
    kro::TMgmtPacket Reply;
    kro::console::TMdsDetectModel Model;

    TFixture() {
        Records.resize(qsizetype{kDetections} * kro::console::kMdsUpdateRecordSize);
        for (int i = 0; i < kDetections; ++i) {
            kro::console::TDetectionRow row;
            // The pair of device and sequence number is unique per detection: i = 0 gives 1001 and
            // 1, i = 51 gives 1002 and 2, i = 4999 gives 1050 and 100.
            row.Device_ID = 1001 + i % kDevices;
            row.SeqNo = 1 + i / kDevices;
            row.SvTime = kNowPacked - 60 - i % 600;
            row.DeviceName = QStringLiteral("sw%1").arg(row.Device_ID);
            row.Sig_Name = QStringLiteral("TCP SYN Flood");
            row.SrcAddr = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250);
            Rows.push_back(row);
            char* at = Records.data() + qsizetype{i} * kro::console::kMdsUpdateRecordSize;
            // The identifier goes to byte 0, the sequence number to byte 4 and the drop count to
            // byte 8; BM_BareRecordLoop reads by the same offsets, so both must change together.
            qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(row.Device_ID), at);
            qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(row.SeqNo), at + 4);
            qToLittleEndian<std::int64_t>(1000 + i, at + 8);
        }
        Reply = *kro::TMgmtPacket::Compressed(1133, Records, kDetections);
        Model.SetRows(Rows);
    }
};

TFixture& Fixture() {
    return kro::bench::SharedFixture<TFixture>();
}

QByteArray Inflated() {
    return *kro::console::InflateReply(Fixture().Reply, kro::MgmtCompressedOffset,
                                       qsizetype{kDetections} * kro::console::kMdsUpdateRecordSize);
}

void BM_PeriodicUpdate(benchmark::State& State) {
    TFixture& f = Fixture();
    for (auto _ : State) {
        // Kept in a named variable because the parser gets only a pointer and a size into these
        // bytes, which therefore have to outlive the Patch call.
        const QByteArray buffer = Inflated();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.constData());
        const int patched = f.Model.Patch(
            kro::console::ParseMdsUpdateRecords({bytes, static_cast<std::size_t>(buffer.size())}), kNowPacked);
        benchmark::DoNotOptimize(patched);
    }
    State.SetItemsProcessed(State.iterations() * kDetections);
}
BENCHMARK(BM_PeriodicUpdate)->Unit(benchmark::kMicrosecond);

void BM_BareInflate(benchmark::State& State) {
    for (auto _ : State) {
        benchmark::DoNotOptimize(Inflated().size());
    }
    State.SetItemsProcessed(State.iterations() * kDetections);
}
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMicrosecond);

void BM_BareRecordLoop(benchmark::State& State) {
    TFixture& f = Fixture();
    std::unordered_map<std::uint64_t, std::size_t> rowOf;
    for (std::size_t i = 0; i < f.Rows.size(); ++i) {
        // Filled before the timed loop, so only look-ups are measured. The device takes the upper
        // 32 bits of the key and the sequence number the lower ones, which the loop below must
        // mirror; record 51 is found under (1002 << 32) | 2 and stores 1051.
        rowOf.emplace(
            (static_cast<std::uint64_t>(f.Rows[i].Device_ID) << 32) | static_cast<std::uint64_t>(f.Rows[i].SeqNo), i);
    }
    std::vector<qint64> drops(f.Rows.size());
    for (auto _ : State) {
        const char* at = f.Records.constData();
        for (int i = 0; i < kDetections; ++i, at += kro::console::kMdsUpdateRecordSize) {
            const std::uint64_t key =
                (std::uint64_t{qFromLittleEndian<std::uint32_t>(at)} << 32) | qFromLittleEndian<std::uint32_t>(at + 4);
            if (const auto it = rowOf.find(key); it != rowOf.end()) {
                drops[it->second] = qFromLittleEndian<std::int64_t>(at + 8);
            }
        }
        benchmark::DoNotOptimize(drops.data());
    }
    State.SetItemsProcessed(State.iterations() * kDetections);
}
BENCHMARK(BM_BareRecordLoop)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QCoreApplication, TFixture>(argc, argv);
}
