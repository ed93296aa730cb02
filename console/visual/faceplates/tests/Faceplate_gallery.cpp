// Screenshots of every faceplate with its model codes, for review: each form made by the console's factory,
// bound to a running switch of its first model code with a few ports up.

#include "console/core/U_ConsoleModelRecord.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/faceplates/U_ModelLayout.h"
#include "console/visual/tests/PanelFixtures.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

using namespace kro::console::paneltest;

// Opens each built-in faceplate that is not abstract, binds it to a device made for its first
// model code, lights some ports and saves a picture. The model layout is installed before any
// record is read, link states are set before RefreshDevice, and the form lets go of the device
// before the device is destroyed. After the test function, cleanup replaces the record provider
// with an empty one.
class FaceplateGallery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { SetConsoleModelRecordProvider({}); }

    void everyFaceplateOpens() {
        InstallModelLayout(QString());
        int shots = 0;
        for (const auto& [name, plan] : BuiltInFaceplates()) {
            if (plan.Abstract) {
                continue;
            }
            THost host;
            host.resize(820, 120);
            std::unique_ptr<IFrontPanel> panel = MakeFaceplate(name, &host, true, nullptr, &host);
            QVERIFY2(panel != nullptr, qPrintable(name));
            auto* form = dynamic_cast<TFM_VisualSwitch*>(panel.get());
            QVERIFY2(form != nullptr, qPrintable(name));
            QTemporaryDir dir;
            QStringList errors;
            Prepare(*form, &errors, dir.path());
            const int code = plan.Codes.front();
            TConsoleModelRecord rec = ConsoleModelRecord(code);
            // The record may count fewer ports than the faceplate draws, so the device takes the
            // larger number.
            rec.PortCount = std::max<int>(rec.PortCount, static_cast<int>(plan.Ports.size()));
            auto device = MakeDevice(code, rec);
            form->Set_Switch(device.get());
            // Every third port gets a link with speed code n % 4: port 1 gets 1, port 4 gets 0,
            // port 7 gets 3.
            for (int n = 1; n <= rec.PortCount; n += 3) {
                SetPort(*device, n, 1, n % 4);
            }
            form->RefreshDevice(device->DEVICE_ID);
            host.show();
            int lit = 0;
            for (const kro::ports::TCustomPort* port : form->findChildren<kro::ports::TCustomPort*>()) {
                lit += port->HasLink() ? 1 : 0;
            }
            QVERIFY2(lit > 0, qPrintable(name));
            QStringList codes;
            for (int c : plan.Codes) {
                codes << QString::number(c);
            }
            // mid(5) drops the "TVFM_" prefix, so TVFM_KQ104 with code 17 is saved as
            // faceplate_KQ104_17.
            const QString shot = QStringLiteral("faceplate_%1_%2").arg(name.mid(5), codes.join(QLatin1Char('-')));
            QVERIFY2(!test::SaveWidgetShot(host, shot).isEmpty(), qPrintable(shot));
            ++shots;
            // The device is declared after the panel and so dies first; unbinding here keeps the
            // form from pointing at a destroyed device.
            form->Set_Switch(nullptr);
        }
        QCOMPARE(shots, 93);
    }
};

} // namespace
} // namespace kro::console

using kro::console::FaceplateGallery;
KRO_WIDGET_TEST(FaceplateGallery)
#include "Faceplate_gallery.moc"
