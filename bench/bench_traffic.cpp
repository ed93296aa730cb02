// One hour of port traffic for a 52-port switch: a device selection on the all-port view (the stored hour, the
// server's block inflated and decoded when it answers, 52 charts filled) and the view's paint, beside bare zlib
// uncompress of the same block, a plain loop over the same records and a bare paint of the same points.

#include "BenchMain.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/UF_TrafficTrendAllPort.h"
#include "console/views/U_HourBlock.h"

#include "common/CU_Zlib.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using namespace kro;
using namespace kro::console;

constexpr int kPorts = 52;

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
        // The link's answer, inflated as the link hands it over.
        sources.RequestHour = [this](int, int, TTrafficSources::THourDone Done) {
            const std::optional<QByteArray> block = ZlibDecompress(Compressed, kTrafficHour64Size);
            Done(block ? static_cast<int>(block->size()) : -1, block.value_or(QByteArray()));
            return true;
        };
        sources.Now = [this] { return Now; };
        sources.Connected = [] { return false; };
        sources.Closing = [] { return false; };
        View = std::make_unique<TFM_TrafficTrendPort>(nullptr, sources);
        View->resize(1000, 560);
        View->show();
    }
};

TrafficFixture& Fixture() {
    return kro::bench::SharedFixture<TrafficFixture>();
}

// A device selection of the Traffic Trend page: ask, inflate, decode, and 60 points into each of the 52 charts,
// with the layout it sets off.
void BM_DeviceSelection52(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    for (auto _ : State) {
        f.View->SetDevice(f.Device.get());
        while (f.View->Drawing()) {
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(f.View->Chart(kPorts)->PointCount());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_DeviceSelection52)->Unit(benchmark::kMillisecond);

// The filled view painted offscreen, as a repaint of the page paints it.
void BM_AllPortViewPaint52(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    f.View->SetDevice(f.Device.get());
    while (f.View->Drawing()) {
        QCoreApplication::processEvents();
    }
    for (auto _ : State) {
        const QPixmap shot = f.View->grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_AllPortViewPaint52)->Unit(benchmark::kMillisecond);

// The bare paint: the same 52 x 60 points as two filled polygons per cell with QPainter on a pixmap of the view's
// size.
void BM_BarePaint52(benchmark::State& State) {
    TrafficFixture& f = Fixture();
    const std::optional<THourBlock> block = THourBlock::FromBlob(f.Compressed, nullptr);
    const QSize size = f.View->size();
    const int columns = 7;
    const int rows = 8;
    const double cellW = static_cast<double>(size.width()) / columns;
    const double cellH = static_cast<double>(size.height()) / rows;
    for (auto _ : State) {
        QPixmap pixmap(size);
        pixmap.fill(Qt::white);
        QPainter painter(&pixmap);
        for (int p = 0; p < kPorts; ++p) {
            const double left = (p % columns) * cellW;
            const double middle = (p / columns) * cellH + cellH / 2;
            QPolygonF up;
            QPolygonF down;
            up << QPointF(left, middle);
            down << QPointF(left, middle);
            for (int m = 0; m < kTrafficMinutes; ++m) {
                const double x = left + m * cellW / kTrafficMinutes;
                up << QPointF(x, middle - TrafficRate(block->Up(m, p + 1), true) / 4096.0);
                down << QPointF(x, middle + TrafficRate(block->Down(m, p + 1), true) / 4096.0);
            }
            up << QPointF(left + cellW, middle);
            down << QPointF(left + cellW, middle);
            painter.setBrush(QColor(255, 96, 96, 204));
            painter.drawPolygon(up);
            painter.setBrush(QColor(64, 128, 255, 204));
            painter.drawPolygon(down);
            painter.drawText(QPointF(left + 4, middle - cellH / 2 + 12), QStringLiteral("Port # %1").arg(p + 1));
        }
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
    State.SetItemsProcessed(State.iterations() * kPorts * kTrafficMinutes);
}
BENCHMARK(BM_BarePaint52)->Unit(benchmark::kMillisecond);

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
