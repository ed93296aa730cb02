// One hour of port traffic for 57 ports: the all-port view inflating the server's block, decoding it and filling
// its 57 charts offscreen (and once more with a paint), beside bare zlib uncompress of the same block and a plain
// loop over the same records.

#include "BenchMain.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/UF_TrafficTrendAllPort.h"
#include "console/views/U_HourBlock.h"

#include "common/CU_Zlib.h"

#include <QApplication>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using namespace kro;
using namespace kro::console;

constexpr int kPorts = 57;

struct TrafficFixture {
    QByteArray Raw;
    QByteArray Compressed;
    std::unique_ptr<TKRODevice> Device;
    std::unique_ptr<TFM_TrafficTrendPort> View;
    QDateTime Now = QDateTime(QDate(2026, 6, 15), QTime(10, 59, 0));

    TrafficFixture() : Raw(kTrafficHour64Size, '\0') {
        for (int m = 0; m < kTrafficMinutes; ++m) {
            for (int p = 0; p < kTrafficPorts64; ++p) {
                char* record = Raw.data() + (m * kTrafficPorts64 + p) * kTrafficEntrySize;
                qToLittleEndian<qint64>(1000LL * (p + 1) + m * 37, record);
                qToLittleEndian<qint64>(500LL * (p + 1) + m * 11, record + 16);
            }
        }
        // The reply's header: the current hour, minute 59, stamped now.
        char* header = Raw.data() + (kTrafficPorts64 - 1) * kTrafficEntrySize;
        std::memset(header, 0, kTrafficEntrySize);
        qToLittleEndian<qint32>(10, header);
        qToLittleEndian<qint32>(TrafficStamp(Now), header + 8);
        qToLittleEndian<qint32>(59, header + 16);
        Compressed = *ZlibCompress(Raw);
        Device = std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("sw"));
        Device->SetDeviceType(kDeviceTypeOwnSwitch);
        Device->SetModelCode(0);
        TConsoleModelRecord record = Device->ModelRecord();
        record.PortCount = kPorts;
        Device->SetModelRecord(record);
        TTrafficSources sources;
        sources.TableExists = [](const QString&) { return false; };
        sources.RequestHour = [this](int, int, QByteArray& Block) {
            Block = Compressed;
            return static_cast<int>(Block.size());
        };
        sources.Now = [this] { return Now; };
        sources.Connected = [] { return false; };
        sources.Closing = [] { return false; };
        View = std::make_unique<TFM_TrafficTrendPort>(nullptr, sources);
        View->resize(1600, 1000);
    }
};

TrafficFixture& Fixture() {
    return kro::bench::SharedFixture<TrafficFixture>();
}

// The view's whole pass: ask, inflate, decode, and 60 points into each of the 57 charts drawn once.
void BM_AllPortViewFill(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    for (auto _ : State) {
        f.View->SetDevice(f.Device.get());
        benchmark::DoNotOptimize(f.View->Chart(kPorts)->PointCount());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_AllPortViewFill)->Unit(benchmark::kMillisecond);

// The same, and the view painted offscreen.
void BM_AllPortViewFillAndPaint(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    for (auto _ : State) {
        f.View->SetDevice(f.Device.get());
        const QPixmap shot = f.View->grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_AllPortViewFillAndPaint)->Unit(benchmark::kMillisecond);

// Inflating and decoding only, through the hour block.
void BM_HourBlockDecode(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    for (auto _ : State) {
        const std::optional<THourBlock> block = THourBlock::FromBlob(f.Compressed, nullptr);
        double sum = 0;
        for (int m = 0; m < kTrafficMinutes; ++m) {
            for (int p = 1; p <= kPorts; ++p) {
                sum += TrafficRate(block->Up(m, p), true) + TrafficRate(block->Down(m, p), true);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_HourBlockDecode)->Unit(benchmark::kMicrosecond);

// The bare library: zlib's uncompress of the same block.
void BM_BareUncompress(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    std::vector<Bytef> out(static_cast<std::size_t>(kTrafficHour64Size));
    for (auto _ : State) {
        uLongf length = static_cast<uLongf>(out.size());
        const int rc = uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(f.Compressed.constData()),
                                  static_cast<uLong>(f.Compressed.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_BareUncompress)->Unit(benchmark::kMicrosecond);

// A plain loop over the same records of the raw block.
void BM_PlainRecordLoop(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    for (auto _ : State) {
        double sum = 0;
        const char* data = f.Raw.constData();
        for (int m = 0; m < kTrafficMinutes; ++m) {
            for (int p = 0; p < kPorts; ++p) {
                const char* record = data + (m * kTrafficPorts64 + p) * kTrafficEntrySize;
                qint64 up = 0;
                qint64 down = 0;
                std::memcpy(&up, record, 8);
                std::memcpy(&down, record + 16, 8);
                sum += static_cast<double>(up + down) * 8.0 / 60.0;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_PlainRecordLoop)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, TrafficFixture>(argc, argv);
}
