// Making the largest faceplate from its entry and binding a switch to it (the main screen makes a new panel at
// each selection): ports, LEDs, combo pairs and the form's resource, then Set_Switch; beside it, making and
// freeing the same number of bare QWidget children.

#include "BenchMain.h"

#include "console/core/U_ConsoleModelRecord.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/faceplates/U_ModelLayout.h"
#include "console/visual/tests/PanelFixtures.h"

#include <QApplication>
#include <QWidget>

#include <memory>

namespace {

using namespace kro::console;
using namespace kro::console::paneltest;

struct FaceplateFixture {
    QString ClassName;
    int Code = 0;
    int Controls = 0;
    THost Host;
    std::unique_ptr<TKRODevice> Device;
    QTemporaryDir Dir;

    FaceplateFixture() {
        InstallModelLayout(QString());
        std::size_t most = 0;
        for (const auto& [name, plan] : BuiltInFaceplates()) {
            if (!plan.Abstract && plan.Ports.size() > most) {
                most = plan.Ports.size();
                ClassName = name;
                Code = plan.Codes.front();
                Controls = static_cast<int>(plan.Ports.size() + plan.Leds.size() + plan.ExtraLeds.size());
            }
        }
        Device = MakeDevice(Code, ConsoleModelRecord(Code));
        for (int n = 1; n <= Device->GetPortCount(); ++n) {
            SetPort(*Device, n, 1, n % 4);
        }
    }
};

FaceplateFixture& Fixture() {
    return kro::bench::SharedFixture<FaceplateFixture>();
}

void BM_Faceplate_MakeAndBind(benchmark::State& State) {
    FaceplateFixture& f = Fixture();
    for (auto _ : State) {
        std::unique_ptr<IFrontPanel> panel = MakeFaceplate(f.ClassName, &f.Host, true, nullptr, &f.Host);
        auto* form = dynamic_cast<TFM_VisualSwitch*>(panel.get());
        Prepare(*form, nullptr, f.Dir.path());
        form->Set_Switch(f.Device.get());
        benchmark::DoNotOptimize(form->GetPort(1));
    }
    State.SetLabel(f.ClassName.toStdString() + ", " + std::to_string(f.Controls) + " controls");
    State.SetItemsProcessed(State.iterations() * f.Controls);
}
BENCHMARK(BM_Faceplate_MakeAndBind)->Unit(benchmark::kMicrosecond);

// The bare library: as many plain child widgets made and freed.
void BM_BareWidgets(benchmark::State& State) {
    FaceplateFixture& f = Fixture();
    for (auto _ : State) {
        QWidget parent(&f.Host);
        for (int i = 0; i < f.Controls; ++i) {
            auto* child = new QWidget(&parent);
            child->setGeometry(i, 0, 28, 24);
        }
        benchmark::DoNotOptimize(parent.children().size());
    }
    State.SetItemsProcessed(State.iterations() * f.Controls);
}
BENCHMARK(BM_BareWidgets)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, FaceplateFixture>(argc, argv);
}
