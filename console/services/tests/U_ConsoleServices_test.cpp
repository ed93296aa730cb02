// The console's registry of windows that other libraries provide.

#include "console/services/U_ConsoleServices.h"

#include "testing/WidgetTest.h"

#include <QTest>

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
};

KRO_WIDGET_TEST(U_ConsoleServicesTest)

} // namespace
} // namespace kro::console

#include "U_ConsoleServices_test.moc"
