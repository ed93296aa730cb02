// A large front panel repainted offscreen (the host is never shown, so the blink flips paint nothing by
// themselves): 700 port controls (copper jacks, SFP and QSFP cages) on the data
// module's picture sets, in the picture mode and in the outline mode, half of them under attack with the blink
// flipping every pass; beside it, plain QPainter::drawImage of the same pictures at the same places.

#include "BenchMain.h"

#include "common/ui/LumaSwitchPort.h"
#include "console/data/UD_DMImages.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

using namespace kro::ports;

constexpr int kPorts = 700;
constexpr int kColumns = 35;

struct TPanel {
    QWidget Host;
    std::vector<TCustomPort*> Ports;
    // What a plain painter draws for each port: picture and place.
    std::vector<std::pair<QPoint, const QImage*>> Pictures;
    QImage Target;
};

struct PortsFixture {
    kro::console::TDMImages Images;
    TPanel Picture;
    TPanel Outline;

    PortsFixture() {
        Build(Picture, Images.PortImages(QStringLiteral("CooperImages")),
              Images.PortImages(QStringLiteral("SFP_Images")));
        Build(Outline, Images.PortImages(QStringLiteral("CooperImages_35")),
              Images.PortImages(QStringLiteral("SFP_G_Images_35")));
    }

    // Every fifth port an SFP cage, every tenth (of the rest) a QSFP cage; states cycle, half are attacked.
    static void Build(TPanel& Panel, TPortImages* Copper, TPortImages* Fibre) {
        const QSize cell(52, 32);
        Panel.Host.resize(kColumns * cell.width(), (kPorts / kColumns) * cell.height());
        Panel.Target = QImage(Panel.Host.size(), QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < kPorts; ++i) {
            TCustomPort* port = nullptr;
            TPortImages* images = Copper;
            if (i % 5 == 4) {
                port = new TSFP_Port(&Panel.Host);
                images = Fibre;
            } else if (i % 10 == 3) {
                port = new TSFPQ_Port(&Panel.Host);
            } else {
                port = new TSwitchPort(&Panel.Host);
                if (Copper->PortPainter().Enable()) {
                    port->resize(35, 30);
                }
            }
            port->move((i % kColumns) * cell.width(), (i / kColumns) * cell.height());
            port->SetImages(images);
            port->SetPortStyle(i % 2 == 0 ? ps_Up : ps_Down);
            port->SetPortState(static_cast<TPortState>(i % 9));
            port->SetMdsDetecting(i % 2 == 1);
            Panel.Ports.push_back(port);
            const bool link = HasLink(port->PortState());
            const TPortPicture picture =
                link ? (i % 2 == 0 ? pp_Selected_UP : pp_Selected_DN) : (i % 2 == 0 ? pp_Normal_UP : pp_Normal_DN);
            Panel.Pictures.emplace_back(port->pos(), &images->Drawable(picture));
        }
    }
};

PortsFixture& Fixture() {
    return kro::bench::SharedFixture<PortsFixture>();
}

void RepaintPanel(benchmark::State& State, TPanel& Panel) {
    for (auto _ : State) {
        for (TCustomPort* port : Panel.Ports) {
            port->ToggleBlink();
        }
        Panel.Target.fill(Qt::transparent);
        QPainter painter(&Panel.Target);
        Panel.Host.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(Panel.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kPorts);
}

void BM_PortControls_PictureMode(benchmark::State& State) {
    RepaintPanel(State, Fixture().Picture);
}
BENCHMARK(BM_PortControls_PictureMode)->Unit(benchmark::kMillisecond);

void BM_PortControls_OutlineMode(benchmark::State& State) {
    RepaintPanel(State, Fixture().Outline);
}
BENCHMARK(BM_PortControls_OutlineMode)->Unit(benchmark::kMillisecond);

// The bare library: the same pictures drawn at the same places by one painter.
void BM_PlainDrawImage(benchmark::State& State) {
    TPanel& panel = Fixture().Picture;
    for (auto _ : State) {
        panel.Target.fill(Qt::transparent);
        QPainter painter(&panel.Target);
        for (const auto& [at, picture] : panel.Pictures) {
            painter.drawImage(at, *picture);
        }
        benchmark::DoNotOptimize(panel.Target.constBits());
    }
    State.SetItemsProcessed(State.iterations() * kPorts);
}
BENCHMARK(BM_PlainDrawImage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, PortsFixture>(argc, argv);
}
