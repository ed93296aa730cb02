// One fill of the detected-host page's tree from 20,000 host records of the server's table (decode, selection,
// registration lookup, rows, one sort through the page's proxy) beside a plain loop that only decodes the same
// records, in the same run. A quarter of the hosts are registered; they stand on 50 switches in 80 classes.
#include "console/ipm/U_DetectedHosts.h"
#include "console/ipm/U_HostRow.h"

#include "testing/HostTableRecords.h"

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace kro::console;

constexpr int kHosts = 20000;

// Member order has no bearing here: each part is filled by the constructor and then only read,
// through the const reference that Data() returns.
struct TFillData {
    QByteArray Records;
    TFillDevices Devices;
    TRegistrationIndex Registrations;

    TFillData() {
        std::vector<kro::test::HostTableRecord> table;
        std::vector<TRegisteredHost> registered;
        table.reserve(kHosts);
        for (int i = 0; i < kHosts; ++i) {
            kro::test::HostTableRecord r;
            r.Slot = i;
            r.DeviceID = 1001 + i % 50;
            // Spread over the classes in an order the sort has to mend.
            const int n = (i * 7919) % kHosts;
            // 7919 shares no factor with 20,000, so n takes each value from 0 to 19,999 once and
            // no address repeats. For i = 3, n is 23,757 % 20,000 = 3,757, which gives 3,757 / 250
            // = 15 and 3,757 % 250 + 1 = 8, the address 10.0.15.8. The third byte runs from 0 to
            // 79 and the last from 1 to 250.
            r.IPv4 = (10LL << 24) | (std::int64_t(n / 250) << 8) | (n % 250 + 1);
            r.Mac = 0x005056000000LL + i;
            r.State = i % 3 == 0 ? 2 : 1;
            r.Port = static_cast<std::uint8_t>(i % 24 + 1);
            r.UpTime = 1000000 + i;
            table.push_back(r);
            // Every fourth host is registered under the same MAC and IP as its record, 5,000 in
            // all. BM_Fill checks its count against this share, so change both together.
            if (i % 4 == 0) {
                TRegisteredHost h;
                h.MgmtID = i + 1;
                h.MacNo = r.Mac;
                h.IP_No = r.IPv4;
                h.UserName = QStringLiteral("user%1").arg(i);
                registered.push_back(h);
            }
        }
        Records = kro::test::HostTable(table);
        // One entry for each DeviceID the records use, 1001 to 1050.
        for (int d = 0; d < 50; ++d) {
            Devices.emplace(1001 + d, TFillDevice{QStringLiteral("sw%1").arg(d), 1, false});
        }
        Registrations = TRegistrationIndex(std::move(registered));
    }
};

// Built at the first call. Both benchmarks call it before their loops, so making the table is not
// timed.
const TFillData& Data() {
    static const TFillData data;
    return data;
}

void BM_DecodeLoop(benchmark::State& State) {
    const TFillData& d = Data();
    for (auto _ : State) {
        std::int64_t sum = 0;
        const auto* base = reinterpret_cast<const uchar*>(d.Records.constData());
        for (int i = 0; i < kHosts; ++i) {
            const uchar* r = base + static_cast<std::ptrdiff_t>(i) * kHostRecordSize;
            // The fields are read at fixed byte offsets, which must follow the record layout.
            // Some, such as 46 and 54, are not aligned for 64-bit values; qFromLittleEndian reads
            // from any address. Adding them all up keeps the reads from being optimised away.
            sum += qFromLittleEndian<std::int64_t>(r) + qFromLittleEndian<std::int32_t>(r + 12) +
                   qFromLittleEndian<std::int64_t>(r + 16) + qFromLittleEndian<std::int64_t>(r + 24) +
                   qFromLittleEndian<std::int64_t>(r + 32) + qFromLittleEndian<std::uint16_t>(r + 40) + r[43] + r[45] +
                   qFromLittleEndian<std::int64_t>(r + 46) + qFromLittleEndian<std::int64_t>(r + 54) + r[67];
        }
        benchmark::DoNotOptimize(sum);
    }
    State.SetItemsProcessed(State.iterations() * kHosts);
}

void BM_Fill(benchmark::State& State) {
    const TFillData& d = Data();
    for (auto _ : State) {
        // A new model for each pass, so every fill starts from an empty tree, and making and
        // freeing the model are part of the time.
        QStandardItemModel model(0, kHostColumnCount);
        const THostTops tops = AddHostTops(model);
        const std::vector<TDetectedHost> hosts = DecodeHostRecords(d.Records, kHosts);
        const TFillCounts counts =
            FillHostTree(hosts, d.Devices, TFillSelection{}, d.Registrations, TFillSettings{}, tops);
        QSortFilterProxyModel sorted;
        // The proxy is attached after the fill, so it sees the finished model and sorts once, not
        // while rows are being added. Declared after the model, it is also destroyed before it.
        sorted.setSourceModel(&model);
        sorted.sort(c_Index, Qt::AscendingOrder);
        benchmark::DoNotOptimize(counts.Total);
        // Guards the figure: a fill that dropped hosts or missed registrations would look faster
        // than it is. The expected counts are 20,000 listed and 5,000 registered.
        if (counts.Total != kHosts || counts.Registered != kHosts / 4) {
            State.SkipWithError("the fill did not list every host");
        }
    }
    State.SetItemsProcessed(State.iterations() * kHosts);
}

} // namespace

BENCHMARK(BM_DecodeLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which picks its platform plugin then. The
    // benchmark can so run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
