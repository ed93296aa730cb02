// The main screen over a real data module: the console's data module started against the server's own listener
// in this process, on a server database made by the server's schema code, with the stand-ins of the windows that
// other libraries provide.

#include "console/main/UF_MainScreen.h"

#include "ui_UF_MainScreen.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSite.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_KeyThrottle.h"
#include "console/main/U_MainPages.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"
#include "testing/console/MainScreenWorld.h"
#include "testing/console/RecordingStandIns.h"

#include "common/U_KROCommProtocols.h"
#include "common/db/KroQuery.h"
#include "common/db/SeedRows.h"
#include "server/U_UserAccount.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <QtEndian>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

using test::ConfigRecord;
using test::TConsoleSide;
using test::TScreenWorld;
using test::TServerDatabase;
using test::TServerPeer;

// An alert manager whose counts a test chooses.
class TFixedAlertManager final : public IAlertManager {
public:
    TFixedAlertManager(int Disconnect, int Warning) : FDisconnect(Disconnect), FWarning(Warning) {}
    ~TFixedAlertManager() override { RecordStubCall(QStringLiteral("AlertManager.Destroy")); }
    int DisconnectCount() const override { return FDisconnect; }
    int WarningCount() const override { return FWarning; }

private:
    int FDisconnect;
    int FWarning;
};

// A key press of Key with the time stamp Timestamp, sent to Target the way the application delivers it.
bool SendKey(QWidget& Target, int Key, quint64 Timestamp) {
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
    press.setTimestamp(Timestamp);
    QApplication::sendEvent(&Target, &press);
    return press.isAccepted();
}

class UF_MainScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The set-up: the site loaded into the tree, the alert manager made, the pages set up on the map, the counters
    // from the device list and the alert manager (thousands separated), Timer2 running; the menu as the options
    // and rights say; the counters written by the main form's notice.
    void SetUpFillsTheScreen() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        world.Side.Options().FWU = false;
        ConsoleServices().Factories.AlertManager = [](QWidget*) -> std::unique_ptr<IAlertManager> {
            return std::make_unique<TFixedAlertManager>(1234, 56789);
        };
        TFM_MainScreen& screen = world.MakeScreen();
        QVERIFY(screen.Ready());
        Ui::FM_MainScreen& ui = *screen.Form();

        QVERIFY(world.Object(5) != nullptr);
        QVERIFY(world.Device(1001) != nullptr);
        QCOMPARE(ui.sLa_Total->text(), QString::number(world.DM->DeviceList()->GetDeviceCount()));
        QCOMPARE(ui.sLa_ErrCount->text(), QStringLiteral("1,234"));
        QCOMPARE(ui.sLa_WarCount->text(), QStringLiteral("56,789"));
        QVERIFY(screen.AlertManager() != nullptr);
        QVERIFY(screen.Pages()->MapViewer() != nullptr);
        QCOMPARE(screen.Pages()->ActivePageIdx(), int(pgMap));

        struct TCount {
            int Value;
            const char* Text;
        };
        for (const TCount& c : {TCount{0, "0"}, TCount{999, "999"}, TCount{1234, "1,234"}, TCount{1234567, "1,234,567"},
                                TCount{-1234, "-1,234"}}) {
            screen.SetTotalCount(c.Value);
            screen.SetDisconnectCount(c.Value);
            screen.SetWarningCount(c.Value);
            for (QLabel* label : {ui.sLa_Total, ui.sLa_ErrCount, ui.sLa_WarCount}) {
                QCOMPARE(label->text(), QString::fromLatin1(c.Text));
            }
        }

        QVERIFY(!screen.MenuItem("MN_IPT_Interloking")->isVisible());
        QVERIFY(!screen.MenuItem("MN_FirmwareUpgrad")->isVisible());
        QCOMPARE(screen.TreePopup()->findChild<QAction*>(QStringLiteral("MN_APWebConsole"))->text(),
                 QStringLiteral("Web Login"));
        QCOMPARE(ui.BTN_FindDevice->toolTip(), QStringLiteral("Find Object"));
        QCOMPARE(ui.La_DeviceTreeHeader->text(), QStringLiteral("  Device"));
        QCOMPARE(ui.Pn_NewDeviceTreeHeader->text(), QStringLiteral("   New Device"));
        QVERIFY(!ui.PN_UPDN->isVisibleTo(&screen));
    }

    // Only a logged-in operator gets the working screen: without one nothing is set up (no first-operator stand-in).
    void NoLoggedInOperatorIsNotReady() {
        TScreenWorld world;
        QVERIFY(world.Start());
        world.DM->UserList()->SetLogInUser(nullptr);
        TFM_MainScreen& screen = world.MakeScreen();
        QVERIFY(!screen.Ready());
        QCOMPARE(world.DM->UserList()->LogInUser(), nullptr);
        QVERIFY(!StubCalls().contains(QStringLiteral("AlertManager.Create")));
        QVERIFY(!StubCalls().contains(QStringLiteral("MapViewer.Create")));
        QCOMPARE(screen.AlertManager(), nullptr);
        QCOMPARE(screen.Form()->sLa_Total->text(), QStringLiteral("0"));
    }

    // The rights: adding objects, the tree's changes and its lock are an administrator's.
    void RightsFollowTheOperatorLevel() {
        struct TCase {
            int Level;
            bool Lock;
        };
        for (const TCase& c : {TCase{kAdminLevel, true}, TCase{2, false}, TCase{3, false}}) {
            TScreenWorld world;
            QVERIFY(world.Start());
            QVERIFY(world.LogIn(c.Level));
            world.Side.Options().FWU = true;
            TFM_MainScreen& screen = world.MakeScreen();
            QVERIFY(screen.Ready());
            QMenu* menu = screen.TreePopup();
            QCOMPARE(menu->findChild<QAction*>(QStringLiteral("MN_lockDeviceTree"))->isEnabled(), c.Lock);
            QVERIFY(screen.MenuItem("MN_FirmwareUpgrad")->isVisible());
            Ui::FM_MainScreen& ui = *screen.Form();
            QCOMPARE(ui.BTN_New->isEnabled(), c.Level == kAdminLevel);
            for (QWidget* b : {static_cast<QWidget*>(ui.BTN_New), static_cast<QWidget*>(ui.BTN_Edit),
                               static_cast<QWidget*>(ui.BTN_Delete), static_cast<QWidget*>(ui.BTN_IpMgmt)}) {
                QCOMPARE(b->isEnabled(), ui.BTN_New->isEnabled());
            }
            for (const char* name : {"MN_New", "MN_Edit", "MN_Delete", "MN_ActiveDevice", "MN_Rename"}) {
                QCOMPARE(menu->findChild<QAction*>(QString::fromLatin1(name))->isEnabled(), ui.BTN_New->isEnabled());
            }
        }
    }

    // The selected-object line: path, kind or model, colour and the debug prefix.
    void SelectedLineTexts() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        QLabel* line = screen.Form()->La_Selected;
        QCOMPARE(line->text(), QStringLiteral("Root"));

        struct TCase {
            const char* Name;
            int ID;
            std::uint8_t AgentState;
            bool Debug;
            const char* Text;
            QColor Color;
        };
        const QColor white(Qt::white);
        const QColor silver(0xC0, 0xC0, 0xC0);
        const std::vector<TCase> cases = {
            {"root at the top", 0, asRunning, false, "Root", white},
            {"group path", 5, asRunning, false, "Root / Floor 1", white},
            {"own switch running", 1001, asRunning, false, "Root / Floor 1 / Core   [10.0.0.1 / KQ104]", white},
            {"own switch disconnected", 1001, asDisconnect, false, "Root / Floor 1 / Core   [10.0.0.1 / KQ104]",
             silver},
            {"other device kind", 1002, asDisconnect, false, "Root / Edge   [10.0.0.2 / Router]", white},
            {"debug prefix", 1002, asRunning, true, "[1002]  Root / Edge   [10.0.0.2 / Router]", white},
        };
        for (const TCase& c : cases) {
            TManageObj* object = world.Object(c.ID);
            QVERIFY2(object != nullptr, c.Name);
            if (object->IsDevice) {
                world.Device(c.ID)->StateRecord().AgentState = c.AgentState;
            }
            world.Side.Options().Debug = c.Debug;
            world.DM->DeviceList()->SetSelected(object);
            screen.UpdateSelectedLabel();
            QCOMPARE(line->text(), QString::fromLatin1(c.Text));
            QVERIFY2(line->palette().color(QPalette::WindowText) == c.Color, c.Name);
        }
    }

    // Timer1 toggles the blink phase; with the link up it repaints the active page, with the link down it does
    // nothing more, and once closing it stops itself.
    void Timer1BlinksAndRepaintsWhileLinked() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        TAppOptions& options = world.Side.Options();

        const bool phase = options.GetBlinkPhase();
        ClearStubCalls();
        screen.Timer1Timer();
        QCOMPARE(options.GetBlinkPhase(), !phase);
        QCOMPARE(StubCalls(), QStringList{QStringLiteral("MapViewer.RepaintMap")});
        QVERIFY(!options.IsLocked());

        world.StopServer();
        QVERIFY(!world.DM->ManageSocket()->GetConnected());
        ClearStubCalls();
        screen.Timer1Timer();
        QCOMPARE(options.GetBlinkPhase(), phase);
        QVERIFY2(StubCalls().isEmpty(), qPrintable(StubCalls().join(QLatin1Char(','))));
        QVERIFY(!options.IsLocked());
    }

    void Timer1StopsOnceClosing() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        ClearStubCalls();
        world.Side.Options().SetClosing(true);
        screen.Timer1Timer();
        QVERIFY(StubCalls().isEmpty());
        screen.SetRepaintTimerEnabled(true);
        screen.Timer1Timer();
        QVERIFY(StubCalls().isEmpty());
        world.Side.Options().SetClosing(false);
    }

    // Timer2 ticks the shown panel only with the link up, on page 1, with a panel, and not while the options are
    // locked or the console is closing.
    void Timer2TicksThePanelOnPageOne() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        TMainPages& pages = *screen.Pages();
        TAppOptions& options = world.Side.Options();

        struct TCase {
            const char* Name;
            int Page;
            bool Panel;
            bool Locked;
            bool Ticks;
        };
        const std::vector<TCase> cases = {
            {"page 1 with a panel", pgDeviceStatus, true, false, true},
            {"page 1 without a panel", pgDeviceStatus, false, false, false},
            {"map page", pgMap, false, false, false},
            {"page 1 while locked", pgDeviceStatus, true, true, false},
        };
        for (const TCase& c : cases) {
            pages.SetActivePageIdx(c.Page);
            QCOMPARE(pages.ActivePageIdx(), c.Page);
            if (c.Panel) {
                pages.SetActiveVisualForm(ConsoleServices().Factories.FrontPanel(QStringLiteral("TVFM_Test"), &screen,
                                                                                 true, nullptr, &screen));
            } else {
                pages.SetActiveVisualForm(nullptr);
            }
            ClearStubCalls();
            if (c.Locked) {
                options.Lock();
            }
            screen.Timer2Timer();
            if (c.Locked) {
                options.Unlock();
            }
            QVERIFY2(StubCalls().contains(QStringLiteral("FrontPanel.RefreshTick")) == c.Ticks, c.Name);
        }

        // Closing: no tick; the link down: no tick either.
        pages.SetActivePageIdx(pgDeviceStatus);
        pages.SetActiveVisualForm(
            ConsoleServices().Factories.FrontPanel(QStringLiteral("TVFM_Test"), &screen, true, nullptr, &screen));
        ClearStubCalls();
        options.SetClosing(true);
        screen.Timer2Timer();
        options.SetClosing(false);
        QVERIFY(!StubCalls().contains(QStringLiteral("FrontPanel.RefreshTick")));
        world.StopServer();
        ClearStubCalls();
        screen.Timer2Timer();
        QVERIFY(!StubCalls().contains(QStringLiteral("FrontPanel.RefreshTick")));
    }

    // The throttle's rule on given time stamps: a throttled key earlier than the throttle time is dropped, the
    // throttle time moves to the stamp + 100 either way; other keys and an unset option pass untouched.
    void KeyThrottleRule() {
        TScreenWorld world;
        TAppOptions& options = world.Side.Options();
        struct TPress {
            int Key;
            quint64 Stamp;
            bool Option;
            bool Dropped;
            quint64 ThrottleAfter;
        };
        const quint64 t = 500000;
        const std::vector<TPress> presses = {
            {Qt::Key_Down, t, true, false, t + 100},          {Qt::Key_Down, t + 30, true, true, t + 130},
            {Qt::Key_Down, t + 60, true, true, t + 160},      {Qt::Key_A, t + 70, true, false, t + 160},
            {Qt::Key_Down, t + 161, true, false, t + 261},    {Qt::Key_PageUp, t + 170, true, true, t + 270},
            {Qt::Key_PageDown, t + 180, true, true, t + 280}, {Qt::Key_Left, t + 190, true, true, t + 290},
            {Qt::Key_Right, t + 200, true, true, t + 300},    {Qt::Key_Up, t + 210, true, true, t + 310},
            {Qt::Key_Up, t + 220, false, false, t + 310},     {Qt::Key_Up, t + 311, true, false, t + 411},
        };
        TKeyThrottle throttle(options, 0);
        for (const TPress& p : presses) {
            options.KeyThrottle = p.Option;
            QCOMPARE(throttle.Drop(p.Key, p.Stamp), p.Dropped);
            QCOMPARE(throttle.ThrottleTime(), p.ThrottleAfter);
        }
    }

    // Auto-repeated arrows reaching the tree through the application move its selection once; a press more than
    // 100 ms after the last repeat moves it again.
    void HeldArrowMovesTheTreeOnce() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        screen.show();
        TDeviceTreeView& tree = *screen.Tree();
        tree.expandAll();
        world.Side.Options().KeyThrottle = true;
        const QModelIndex first = tree.model()->index(0, 0);
        QVERIFY(first.isValid());
        tree.setCurrentIndex(first);
        const auto row = [&tree] { return tree.visualRect(tree.currentIndex()).top(); };
        const int start = row();

        const quint64 t = 900000;
        SendKey(tree, Qt::Key_Down, t);
        const int moved = row();
        QVERIFY(moved > start);
        SendKey(tree, Qt::Key_Down, t + 30);
        SendKey(tree, Qt::Key_Down, t + 60);
        QCOMPARE(row(), moved);
        SendKey(tree, Qt::Key_Down, t + 60 + 101);
        QVERIFY(row() > moved);
    }

    // Find Object: by name, by address, none (the box names the text), and an empty answer does nothing.
    void FindObjectByNameOrAddress() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();

        struct TCase {
            const char* Text;
            int Found; // -1: none
            const char* Box;
        };
        const std::vector<TCase> cases = {
            {"Floor", 5, nullptr},   {"10.0.0.2", 1002, nullptr},
            {"core", 1001, nullptr}, {"no-such", -1, " Find Object| Not Find Object : no-such"},
            {"", -1, nullptr},
        };
        for (const TCase& c : cases) {
            world.Boxes.clear();
            screen.Tree()->FocusObject(world.Object(0));
            const QString text = QString::fromLatin1(c.Text);
            screen.AskFindText = [text] { return text; };
            screen.BTN_FindDeviceClick();
            QVERIFY(screen.NewDeviceList()->isVisibleTo(&screen));
            if (c.Found >= 0) {
                QCOMPARE(screen.Tree()->FocusedObject(), world.Object(c.Found));
                QVERIFY(world.Boxes.isEmpty());
            } else {
                QCOMPARE(screen.Tree()->FocusedObject(), world.Object(0));
                QCOMPARE(world.Boxes, c.Box != nullptr ? QStringList{QString::fromLatin1(c.Box)} : QStringList{});
            }
        }
    }

    // F5 adds the rows new in table Device, whether pressed on the screen or asked by the tree.
    void F5LoadsNewRows() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        world.InsertDevice(1003, QStringLiteral("Late"), 3, QStringLiteral("10.0.0.3"), 5);
        QCOMPARE(world.Object(1003), nullptr);
        QTest::keyClick(&screen, Qt::Key_F5);
        QVERIFY(world.Object(1003) != nullptr);
        world.InsertDevice(1004, QStringLiteral("Later"), 3, QStringLiteral("10.0.0.4"), 5);
        Q_EMIT screen.Tree()->ReloadRequested();
        QVERIFY(world.Object(1004) != nullptr);
    }

    // Ctrl + wheel changes the window's opacity in steps of 5 within 30 .. 255.
    void CtrlWheelChangesOpacity() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        struct TStep {
            int Notches;
            int Alpha;
        };
        const std::vector<TStep> steps = {{-1, 250}, {-2, 240}, {+1, 245}, {+1, 255}, {-100, 30}, {+1, 35}, {-1, 30}};
        for (const TStep& s : steps) {
            screen.ChangeOpacity(s.Notches);
            QCOMPARE(screen.AlphaBlend(), s.Alpha);
        }
        // The wheel itself, with Ctrl alone.
        const QPointF at(10, 10);
        QWheelEvent up(at, screen.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&screen, &up);
        QCOMPARE(screen.AlphaBlend(), 35);
        QWheelEvent plain(at, screen.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&screen, &plain);
        QCOMPARE(screen.AlphaBlend(), 35);
    }

    // The new-device list shows the spool's switches: the MAC with the count at 72 of the record, picture 4.
    void NewDeviceListShowsTheSpool() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        TConfigSpooler& spool = *screen.ConfigSpooler();
        QCOMPARE(spool.Update(ConfigRecord(0x01, "edge-1", 3) + ConfigRecord(0x02, "edge-2", 12), 2), 2);
        QAbstractItemModel& model = *screen.NewDeviceList()->model();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0, 0)).toString(), spool.Item(0)->MACText + QStringLiteral(" (3)"));
        QCOMPARE(model.data(model.index(1, 0)).toString(), spool.Item(1)->MACText + QStringLiteral(" (12)"));
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("edge-2"));
        QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).value<QImage>().isNull());
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("      Device"));
    }

    // The close logs the operator out at the server (1003) after the pause; with the link down nothing is sent.
    void CloseLogsOutAfterThePause() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        QVERIFY(world.Account->LoggedIn());
        TFM_MainScreen& screen = world.MakeScreen();
        screen.CloseScreen();
        QCOMPARE(world.Waits, std::vector<int>{300});
        // The server answers the logout first and then ends the operator's session on its own thread.
        QTRY_VERIFY_WITH_TIMEOUT(!world.Account->LoggedIn(), 30000);

        world.Waits.clear();
        world.StopServer();
        screen.CloseScreen();
        QVERIFY(world.Waits.empty());
    }

    // The show starts the device list's periodic refresh and hides the Syslog tab.
    void ShowStartsTheRefresh() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        TKROEventTimer& refresh = world.DM->DeviceList()->EventTimer();
        refresh.SetEnabled(false);
        QVERIFY(screen.Pages()->PC_Main()->isTabVisible(pgSyslog));
        screen.show();
        QVERIFY(refresh.Enabled());
        QVERIFY(!screen.Pages()->PC_Main()->isTabVisible(pgSyslog));
        QVERIFY(screen.Pages()->PC_Main()->isTabVisible(pgMap));
    }

    // The end: the port monitor stopped, closing set, the panels' sizes saved (the next screen gets them back),
    // the map viewer freed before the alert manager.
    void DestroyStopsSavesAndFreesInOrder() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        ConsoleServices().Factories.AlertManager = [](QWidget*) -> std::unique_ptr<IAlertManager> {
            return std::make_unique<TFixedAlertManager>(0, 0);
        };
        TFM_MainScreen& screen = world.MakeScreen();
        screen.resize(1000, 700);
        screen.show();
        screen.Form()->cxSplitter1->setSizes({310, 690});
        const int width = screen.DeviceTreePanel()->width();
        const int height = screen.Form()->PN_NewDevice->height();
        ClearStubCalls();
        world.Screen.reset();
        QVERIFY(world.Side.Options().IsClosing());
        QCOMPARE(StubCalls(),
                 (QStringList{QStringLiteral("PortMonitor.SetTimerEnabled(0)"),
                              QStringLiteral("PortMonitor.SetDevice(null)"), QStringLiteral("MapViewer.Destroy"),
                              QStringLiteral("AlertManager.Destroy"), QStringLiteral("AlertView.Destroy")}));

        world.Side.Options().SetClosing(false);
        const auto rows = world.DM->Site()->ReadWindowProperties(QStringLiteral("MainWindow"));
        QVERIFY(rows.has_value());
        QMap<QString, int> saved;
        for (const TDMSite::TFormProperty& r : *rows) {
            saved[r.ItemName + QLatin1Char('.') + r.Property] = r.Value;
        }
        QCOMPARE(saved.value(QStringLiteral("PN_DeviceTree.W"), -1), width);
        QCOMPARE(saved.value(QStringLiteral("PN_NewDevice.H"), -1), height);

        TFM_MainScreen& again = world.MakeScreen();
        again.resize(1000, 700);
        again.show();
        QCOMPARE(again.DeviceTreePanel()->width(), width);
    }

    // The whole screen with the site, for the eye.
    void Screenshot() {
        TScreenWorld world;
        QVERIFY(world.Start());
        QVERIFY(world.LogIn(kAdminLevel));
        TFM_MainScreen& screen = world.MakeScreen();
        screen.SetDisconnectCount(1);
        screen.SetWarningCount(1234);
        screen.resize(1100, 720);
        screen.show();
        world.DM->DeviceList()->SetSelected(world.Object(1001));
        screen.UpdateSelectedLabel();
        QVERIFY(!kro::test::SaveWidgetShot(screen, QStringLiteral("MainScreen")).isEmpty());
    }
};

KRO_WIDGET_TEST(UF_MainScreenTest)

} // namespace
} // namespace kro::console

#include "UF_MainScreen_test.moc"
