// The chassis view in the logged-in console while the real KRO_Server hangs (SIGSTOP): the view's refreshes and a
// click on a line card never hold the window, the click still names the card's slot on the traffic tab, and once
// the server goes on the view shows its chassis again. The tree's columns are as wide as the texts they hold.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/start/U_KROStart.h"
#include "console/views/UF_SNMPSummary3.h"
#include "console/visual/chassis/UVF_KQ_Backbone.h"
#include "console/visual/chassis/U_CardDefinitions.h"

#include "common/tests/ChassisTestSupport.h"
#include "testing/ConsoleSession.h"
#include "testing/FreezeMeter.h"
#include "testing/SnmpdFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <chrono>

namespace kro::console {
namespace {

using namespace std::chrono_literals;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::SnmpdFixture;

const QString kChassis = QStringLiteral("core-chassis");

// The chassis poller reaches the line cards only after several of its five-second steps.
constexpr int kChassisWaitMs = 240000;
// What an operator takes for a frozen window.
constexpr auto kFrozen = 500ms;

// The texts of the tree's column that do not fit it: every shown item's text with its indentation and icon.
QStringList CutTexts(const QTreeWidget& Tree, int Column) {
    QStringList cut;
    const int width = Tree.columnWidth(Column);
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&Tree)); *it != nullptr; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->isHidden() || (item->parent() != nullptr && !item->parent()->isExpanded())) {
            continue;
        }
        int depth = 0;
        for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) {
            ++depth;
        }
        const int indent = Column == 0 ? (depth + 1) * Tree.indentation() + Tree.iconSize().width() : 0;
        const int needed = indent + QFontMetrics(item->font(Column)).horizontalAdvance(item->text(Column));
        if (needed > width) {
            cut << QStringLiteral("%1 (%2 of %3 px)").arg(item->text(Column)).arg(needed).arg(width);
        }
    }
    return cut;
}

class ChassisHungServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void ViewAndClickNeverWaitForTheServer() {
        SnmpdFixture chassisAgent(ConsoleSession::Seeded(kChassis).IP);
        test::ServeChassis(chassisAgent, test::KQ169WithUnitKinds());
        QVERIFY2(chassisAgent.Start(), qPrintable(chassisAgent.Error()));
        ConsoleSessionOptions o;
        o.SeededCommunity = QString::fromLatin1(SnmpdFixture::ReadCommunity);
        const QByteArray agentPort = "[SNMP]\nAgentPort=" + QByteArray::number(chassisAgent.Port()) + "\n";
        o.BeforeStart = [&](test::ServerProcess& Server) { Server.AddIni(agentPort); };
        ConsoleSession session("sqlite", o);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        QString error;
        QVERIFY2(chassis::WriteCardDefinitions(QDir(session.Server().Home()).filePath(QStringLiteral("Model")), nullptr,
                                               &error),
                 qPrintable(error));

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr && Start.DataModule() != nullptr);
            Window->resize(1600, 1000);
            TMainPages* pages = main->Screen()->Pages();
            TDeviceList& list = *Start.DataModule()->DeviceList();
            TKRODevice* device = nullptr;
            QVERIFY(ConsoleSession::WaitUntil([&] {
                device = dynamic_cast<TKRODevice*>(list.GetObjectByID(ConsoleSession::Seeded(kChassis).ID));
                return device != nullptr && device->IsBackboneModel();
            }));
            main->Screen()->Tree()->FocusObject(device);
            QVERIFY(ConsoleSession::WaitUntil([&] {
                pages->SetActivePageIdx(pgDeviceStatus);
                return pages->ActivePageIdx() == pgDeviceStatus;
            }));
            auto* view = dynamic_cast<TVFM_KQBackbone*>(pages->CurrentPanel());
            QVERIFY(view != nullptr);
            auto* visual = Window->findChild<QPushButton*>(QStringLiteral("BTN_Tab_Visual"));
            QVERIFY(visual != nullptr);
            QVERIFY(ConsoleSession::WaitUntil([&] {
                if (!view->isVisible()) {
                    QTest::mouseClick(visual, Qt::LeftButton);
                }
                return view->isVisible();
            }));
            // The server's poller fills the block; the main screen's timer brings it to the view.
            QVERIFY2(ConsoleSession::WaitUntil(
                         [&] { return view->LineCard(2) != nullptr && !view->LineCard(2)->IsBlank(); }, kChassisWaitMs),
                     "the line card of slot 2 never showed");

            // Every root, group and value of the tree reads whole, without the operator widening a column.
            for (int column : {0, 1}) {
                const QStringList cut = CutTexts(*view->cxTreeList1, column);
                QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("column %1: %2").arg(column).arg(cut.join(", "))));
            }
            QVERIFY(!test::SaveWidgetShot(*view, QStringLiteral("chassis_hung_before")).isEmpty());

            // The server hangs. The view's next two refreshes find it so and wait for nothing: the window keeps
            // its pace over them (a refresh sets the view's counter back to 1).
            session.Server().Pause();
            int refreshes = 0;
            int last = view->RefreshCounter();
            const auto twoRefreshes = [&] {
                const int now = view->RefreshCounter();
                if (now == 1 && last != 1) {
                    ++refreshes;
                }
                last = now;
                return refreshes >= 2;
            };
            const std::chrono::milliseconds timerGap = test::LargestGapOver([] {}, twoRefreshes, 20s);
            QVERIFY2(refreshes >= 2, "the view did not refresh while the server hung");
            QVERIFY2(timerGap < kFrozen, qPrintable(QStringLiteral("refresh: %1 ms").arg(timerGap.count())));
            qInfo("chassis refresh with the server hung: largest gap %lld ms",
                  static_cast<long long>(timerGap.count()));

            // A click on a line card names its slot on the traffic tab at once.
            auto* traffic = Window->findChild<QPushButton*>(QStringLiteral("BTN_Tab_Traffic"));
            QVERIFY(traffic != nullptr);
            const std::chrono::milliseconds clickGap =
                test::LargestGapOver([&] { QTest::mouseClick(view->LineCard(2), Qt::LeftButton, {}, QPoint(5, 5)); },
                                     [&] { return traffic->text().startsWith(QStringLiteral(" Slot #1 [")); }, 10s);
            QVERIFY2(traffic->text().startsWith(QStringLiteral(" Slot #1 [")), qPrintable(traffic->text()));
            QVERIFY2(clickGap < kFrozen, qPrintable(QStringLiteral("click: %1 ms").arg(clickGap.count())));
            qInfo("line-card click with the server hung: largest gap %lld ms",
                  static_cast<long long>(clickGap.count()));

            // The server goes on: a block asked of it comes and the view shows it.
            const int taken = view->BlocksTaken();
            session.Server().Resume();
            QVERIFY2(ConsoleSession::WaitUntil([&] { return view->BlocksTaken() > taken; }, 30000),
                     "no chassis block came once the server went on");
            QVERIFY(!view->LineCard(2)->IsBlank());
            QVERIFY(!test::SaveWidgetShot(*view, QStringLiteral("chassis_hung_after")).isEmpty());
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(ChassisHungServerTest)

} // namespace
} // namespace kro::console

#include "ChassisHungServer_session_test.moc"
