// One repaint pass of a topology map of 700 management shapes, each linked to a device of a device list and
// carrying its state lamp, in a mix of live states (running, disconnected, SNMP faults, inactive, detections),
// rendered offscreen; beside it, the same pictures and names drawn at the same places by one bare QPainter.

#include "BenchMain.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapScene.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace {

using namespace kro::console;

constexpr int kShapes = 700;
constexpr int kColumns = 35;
constexpr QSize kCell(110, 110);

struct MapFixture {
    TDeviceList List{{}, kShapes + 10};
    TMapScene Scene;
    QImage Target;
    struct TPlain {
        QPointF At;
        QImage Picture;
        QString Name;
    };
    std::vector<TPlain> Plain;

    MapFixture() {
        MapItemsStartUp(QString());
        List.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        const QRectF area(0, 0, kColumns * kCell.width(), (kShapes / kColumns) * kCell.height());
        Scene.setSceneRect(area);
        Target = QImage(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < kShapes; ++i) {
            const int id = 1001 + i;
            auto device = std::make_unique<TKRODevice>(0, 0, 0, id, QStringLiteral("Switch %1").arg(i));
            const bool own = i % 4 != 3;
            device->SetDeviceType(own ? kDeviceTypeOwnSwitch : 3);
            device->SetModelCode(own ? 0 : 136);
            TKRODevice* raw = device.get();
            List.AddObject(std::move(device));
            raw->SetActive(i % 11 != 0);
            raw->SetLinkState(static_cast<std::uint8_t>(i % 6));
            raw->SetAgentState(static_cast<std::uint8_t>(i % 12));
            raw->SupportSNMP = i % 2 == 0;
            raw->AlarmMask = i % 7 == 0 ? 1 : 0;
            std::unique_ptr<TNetworkShape> shape =
                CreateMapShape(own ? QStringLiteral("TKQ106") : QStringLiteral("TServer"));
            auto* managed = static_cast<TManagementShape*>(shape.release());
            Scene.addItem(managed);
            managed->setPos((i % kColumns) * kCell.width() + 20, (i / kColumns) * kCell.height() + 20);
            auto* lamp = new TStateLamp;
            managed->SetStateLamp(lamp);
            lamp->setPos(-8, -8);
            managed->SetLinkObj(raw);
            Plain.push_back({managed->pos(), managed->Picture(), managed->Text});
        }
        Scene.clearSelection();
    }
};

MapFixture& Fixture() {
    return kro::bench::SharedFixture<MapFixture>();
}

void BM_MapRepaint700LinkedShapes(benchmark::State& State) {
    MapFixture& f = Fixture();
    for (auto _ : State) {
        f.Scene.Tick();
        f.Target.fill(Qt::transparent);
        QPainter painter(&f.Target);
        f.Scene.render(&painter, QRectF(QPointF(), f.Target.size()), f.Scene.sceneRect());
        benchmark::DoNotOptimize(f.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kShapes);
}
BENCHMARK(BM_MapRepaint700LinkedShapes)->Unit(benchmark::kMillisecond);

// The bare library: the same pictures and names drawn at the same places by one painter.
void BM_PlainPainterSamePictures(benchmark::State& State) {
    MapFixture& f = Fixture();
    const QImage& lamp = StatePictures()[2];
    for (auto _ : State) {
        f.Target.fill(Qt::transparent);
        QPainter painter(&f.Target);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const MapFixture::TPlain& p : f.Plain) {
            painter.drawImage(p.At, p.Picture);
            painter.drawImage(QRectF(p.At - QPointF(8, 8), QSizeF(16, 16)), lamp);
            painter.drawText(QPointF(p.At.x(), p.At.y() + p.Picture.height() + 14), p.Name);
        }
        benchmark::DoNotOptimize(f.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kShapes);
}
BENCHMARK(BM_PlainPainterSamePictures)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, MapFixture>(argc, argv);
}
