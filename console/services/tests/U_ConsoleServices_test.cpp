// The console's registry of windows that other libraries provide.

#include "console/services/U_ConsoleServices.h"

#include "testing/WidgetTest.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

class U_ConsoleServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A replaced factory stays until the registry is reset.
    void ResetPutsTheDefaultsBack() {
        ResetConsoleServices();
        bool called = false;
        ConsoleServices().Factories.IPUserList = [&](QWidget*) { called = true; };
        ConsoleServices().Factories.IPUserList(nullptr);
        QVERIFY(called);
        ResetConsoleServices();
        called = false;
        if (ConsoleServices().Factories.IPUserList) {
            ConsoleServices().Factories.IPUserList(nullptr);
        }
        QVERIFY(!called);
    }

    // Until the real views replace them, the stand-in pages say in plain words that the view is not there yet,
    // and show none of the internal names they are registered under.
    void StandInPagesSayTheViewIsNotAvailable() {
        ResetConsoleServices();
        TConsoleFactories& f = ConsoleServices().Factories;
        QWidget sheet;
        std::vector<std::shared_ptr<void>> views;
        views.emplace_back(f.MapViewer(nullptr, &sheet));
        views.emplace_back(f.SNMPSummary(nullptr, &sheet, QImage()));
        views.emplace_back(f.DetectionPage(nullptr, &sheet, QImage()));
        views.emplace_back(f.FrontPanel(QStringLiteral("TVFM_KQ107"), nullptr, true, nullptr, &sheet));
        const QList<QLabel*> labels = sheet.findChildren<QLabel*>();
        QVERIFY(!labels.isEmpty());
        for (const QLabel* label : labels) {
            QCOMPARE(label->text(), QStringLiteral("This view is not available in this version of the console yet."));
        }
        ResetConsoleServices();
    }
};

KRO_WIDGET_TEST(U_ConsoleServicesTest)

} // namespace
} // namespace kro::console

#include "U_ConsoleServices_test.moc"
