// "Place All" in the map editor for a group of 700 objects (shapes, lamps, links, node tree), beside adding as many
// bare QGraphicsRectItems to a scene. And one repaint pass of a topology map of 700 management shapes, each linked to a
// device of a device list and carrying its state lamp, in a mix of live states (running, disconnected, SNMP faults,
// inactive, detections), rendered offscreen; beside it, the same pictures and names drawn at the same places by one
// bare QPainter.

#include "BenchMain.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/map/UF_MapEditor.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapScene.h"

#include <QApplication>
#include <QGraphicsRectItem>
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

// A group of 700 devices below the root and the editor on the root's empty map.
struct PlaceFixture {
    TDeviceList List{{}, kShapes + 10};
    TMapScene Scene;
    std::unique_ptr<TFM_MapEditor> Editor;

    PlaceFixture() {
        MapItemsStartUp(QString());
        List.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        for (int i = 0; i < kShapes; ++i) {
            auto device = std::make_unique<TKRODevice>(0, 0, 0, 1001 + i, QStringLiteral("Device %1").arg(i));
            device->SetDeviceType(i % 3 == 0 ? kDeviceTypeOwnSwitch : static_cast<std::uint8_t>(2 + i % 5));
            List.AddObject(std::move(device));
        }
        TMapEditorHooks hooks;
        hooks.Devices = &List;
        Scene.AllowDelete = true;
        Scene.SetDesignMode(true);
        Editor = std::make_unique<TFM_MapEditor>(nullptr, Scene, 0, std::move(hooks));
    }
};

// Both fixtures, freed before the application.
struct Fixtures {
    std::unique_ptr<MapFixture> Map;
    std::unique_ptr<PlaceFixture> Place;
};

MapFixture& Fixture() {
    Fixtures& all = kro::bench::SharedFixture<Fixtures>();
    if (!all.Map) {
        all.Map = std::make_unique<MapFixture>();
    }
    return *all.Map;
}

PlaceFixture& Placing() {
    Fixtures& all = kro::bench::SharedFixture<Fixtures>();
    if (!all.Place) {
        all.Place = std::make_unique<PlaceFixture>();
    }
    return *all.Place;
}

void BM_PlaceAll700Objects(benchmark::State& State) {
    PlaceFixture& f = Placing();
    for (auto _ : State) {
        State.PauseTiming();
        f.Scene.ClearMap();
        State.ResumeTiming();
        f.Editor->BTN_PlaceAllClick();
        benchmark::DoNotOptimize(f.Scene.items().size());
    }
    State.SetItemsProcessed(State.iterations() * kShapes);
}
BENCHMARK(BM_PlaceAll700Objects)->Unit(benchmark::kMillisecond);

// The bare library: as many plain rectangles added to a scene on the same grid.
void BM_Bare700RectItems(benchmark::State& State) {
    QGraphicsScene scene;
    for (auto _ : State) {
        State.PauseTiming();
        scene.clear();
        State.ResumeTiming();
        for (int i = 0; i < kShapes; ++i) {
            auto* item = new QGraphicsRectItem(0, 0, 32, 32);
            item->setPos(50 + (i % 5) * 100, 50 + (i / 5) * 100);
            item->setFlag(QGraphicsItem::ItemIsSelectable);
            scene.addItem(item);
        }
        benchmark::DoNotOptimize(scene.items().size());
    }
    State.SetItemsProcessed(State.iterations() * kShapes);
}
BENCHMARK(BM_Bare700RectItems)->Unit(benchmark::kMillisecond);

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
    return kro::bench::RunInApplication<QApplication, Fixtures>(argc, argv);
}
