// The main screen's pages: the page switch, the reaction to a new selection, the device panel and the refreshes.

#include "console/main/U_MainPages.h"

#include "console/main/U_ConsoleStubs.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

class U_MainPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every slot of the registry holds a stand-in that records its calls.
    void StandInsRecordTheirCalls() {
        ResetConsoleServices();
        ClearStubCalls();
        auto map = ConsoleServices().Factories.MapViewer(nullptr, nullptr);
        map->SetIsActive(true);
        QCOMPARE(StubCalls(), QStringList({"MapViewer.Create", "MapViewer.SetIsActive(1)"}));
    }
};

KRO_WIDGET_TEST(U_MainPagesTest)

} // namespace
} // namespace kro::console

#include "U_MainPages_test.moc"
