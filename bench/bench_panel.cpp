// The generic front panel's refresh of a 52-port switch (48 copper jacks, 4 fibre cages): the port table is
// applied to the controls (DisplayState) and the panel is painted once offscreen, with a quarter of the ports
// changing state every pass; beside it, plain QPainter::drawImage of the same port pictures at the same places.

#include "BenchMain.h"

#include "console/data/UD_DMImages.h"
#include "console/visual/tests/PanelFixtures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace {

using namespace kro::ports;
using namespace kro::console;
using namespace kro::console::paneltest;

constexpr int kPorts = 52;

struct PanelFixture {
    TDMImages Images;
    std::unique_ptr<TCase1> Panel;
    std::unique_ptr<TKRODevice> Device;
    std::vector<std::pair<QPoint, const QImage*>> Pictures;
    QImage Target;

    PanelFixture() {
        std::vector<TPortPlan> ports = Row("UTP_", 1, 48, false);
        for (const TPortPlan& s : Row("SFP_", 49, 52, true)) {
            ports.push_back(s);
        }
        Panel = std::make_unique<TCase1>(ports);
        TConsoleModelRecord rec = Record(kPorts);
        SetRange(rec.GeRange, 1, 52);
        SetRange(rec.SFPRange, 49, 52);
        Device = MakeDevice(56, rec);
        int i = 0;
        for (TCustomPort* p : Panel->Panel->All) {
            const bool fibre = p->PortID() > 48;
            TPortImages* images =
                Images.PortImages(fibre ? QStringLiteral("SFP_Images") : QStringLiteral("CooperImages"));
            p->SetImages(images);
            p->setGeometry(4 + (i % 26) * 30, 8 + (i / 26) * 30, 28, 24);
            Pictures.emplace_back(p->pos(), &images->Drawable(pp_Selected_UP));
            ++i;
        }
        for (int n = 1; n <= kPorts; ++n) {
            SetPort(*Device, n, 1, 1 + n % 4);
        }
        Panel->Host->resize(1000, 100);
        Panel->Panel->Set_Switch(Device.get());
        Target = QImage(Panel->Panel->size(), QImage::Format_ARGB32_Premultiplied);
    }
};

PanelFixture& Fixture() {
    return kro::bench::SharedFixture<PanelFixture>();
}

void BM_GenericPanel_RefreshDevice(benchmark::State& State) {
    PanelFixture& f = Fixture();
    int pass = 0;
    for (auto _ : State) {
        ++pass;
        for (int n = 1 + pass % 4; n <= kPorts; n += 4) {
            SetPort(*f.Device, n, pass % 2 == 0 ? 1 : 2, 1 + (n + pass) % 4);
        }
        f.Panel->Panel->RefreshDevice(f.Device->DEVICE_ID);
        f.Target.fill(Qt::transparent);
        QPainter painter(&f.Target);
        f.Panel->Panel->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        benchmark::DoNotOptimize(f.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kPorts);
}
BENCHMARK(BM_GenericPanel_RefreshDevice)->Unit(benchmark::kMicrosecond);

// The bare library: the same port pictures drawn at the same places by one painter.
void BM_PlainDrawImage(benchmark::State& State) {
    PanelFixture& f = Fixture();
    for (auto _ : State) {
        f.Target.fill(Qt::transparent);
        QPainter painter(&f.Target);
        for (const auto& [at, picture] : f.Pictures) {
            painter.drawImage(at, *picture);
        }
        benchmark::DoNotOptimize(f.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kPorts);
}
BENCHMARK(BM_PlainDrawImage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, PanelFixture>(argc, argv);
}
