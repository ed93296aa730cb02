// An operator's tour of the assembled console: the real main window logged in through the real dialog library to
// the real KRO_Server, with switch agents of several kinds (plain switches, a PoE switch, an access point), a
// chassis and the switches served over SNMP by snmpd on a port other than 161 (given to the server and the console
// by their INI files), and a device of another maker. The tour goes as an operator goes: it clicks the map's
// shapes, clicks each device in the tree, the page tabs and the summary's tab buttons, a line card, a port, and
// opens the windows of the command menus. At every stop it checks that the page is seen whole in the main window
// (shown, inside the window, as large as its content, not covered) and shows the device it was opened for, and
// keeps a screenshot: <widget-shots>/tour_<engine>_<stop>.png.

#include "console/admin/UE_User.h"
#include "console/admin/U_AdminContext.h"
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/map/UF_Map.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"
#include "console/start/U_KROStart.h"
#include "console/visual/UF_VisualSwitch.h"
#include "console/visual/chassis/UVF_KQ_Backbone.h"
#include "console/visual/chassis/U_CardDefinitions.h"

#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/tests/ChassisTestSupport.h"
#include "testing/ConsoleSession.h"
#include "testing/PgConsoleAccount.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"
#include "testing/console/ScreenChecks.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kro::console {
namespace {

using test::AgentPortState;
using test::AgentReport;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::SessionAgent;
using test::SnmpdFixture;

const QString kPoESwitch = QStringLiteral("poe-sw");
const QString kAccessPoint = QStringLiteral("ap-sw");
const QString kPlainSwitch = QStringLiteral("core-sw");
const QString kChassis = QStringLiteral("core-chassis");
const QString kOtherMaker = QStringLiteral("dist-switch");

// The interfaces of the switches' SNMP agent: the 26 ports of the largest switch of the tour (interface index
// 5000 + port), enabled and sending link traps, as the configuration page reads them beside the system group.
std::vector<test::PassValue> SwitchInterfaces() {
    std::vector<test::PassValue> v{
        {QStringLiteral("1.3.6.1.2.1.2.1.0"), QStringLiteral("integer"), QStringLiteral("26")}};
    for (int port = 1; port <= 26; ++port) {
        v.push_back({QStringLiteral("1.3.6.1.2.1.2.2.1.7.%1").arg(5000 + port), QStringLiteral("integer"),
                     QStringLiteral("1")});
        v.push_back({QStringLiteral("1.3.6.1.2.1.31.1.1.1.14.%1").arg(5000 + port), QStringLiteral("integer"),
                     QStringLiteral("1")});
    }
    return v;
}

// The PoE switch's ports: every other one up at 100M.
AgentReport PoEReport() {
    AgentReport r;
    for (int n = 1; n <= 8; ++n) {
        r.Ports.push_back(AgentPortState(n % 2 == 1, n % 2 == 1 ? 2 : 0));
    }
    return r;
}

// The account the tour's console used may read what the console reads, and no more: no password hash, no
// operator row written or deleted, no numbering moved, no operators' log deleted, none of the server's own
// settings touched.
void ConsoleAccountIsHeldIn(const test::PgConsoleAccount& Account, const QString& Database) {
    const QString userLog = TableNames::Dated(QStringLiteral("UserLog_"), QDate::currentDate()).toLower();
    struct TStatement {
        QString Sql;
        bool Allowed;
    };
    const TStatement cases[] = {
        {QStringLiteral("SELECT user_id, pwchangedate FROM manager"), true},
        {QStringLiteral("SELECT user_id, pw FROM manager"), false},
        {QStringLiteral("SELECT * FROM manager"), false},
        {QStringLiteral("SELECT accountmac FROM manager"), false},
        {QStringLiteral("DELETE FROM manager"), false},
        {QStringLiteral("UPDATE manager SET pwchangeterm = pwchangeterm + 1 WHERE useridx = 0"), false},
        {QStringLiteral("UPDATE manager SET username = username"), false},
        {QStringLiteral("INSERT INTO manager (useridx, user_id, idkey, username, powerlevel) VALUES (90, 'm', 'M', "
                        "'m', 1)"),
         false},
        {QStringLiteral("SELECT setval('%1_log_id_seq', 2147483647)").arg(userLog), false},
        {QStringLiteral("DELETE FROM %1").arg(userLog), false},
        {QStringLiteral("UPDATE %1 SET logcode = 0").arg(userLog), false},
        {QStringLiteral("SELECT * FROM %1").arg(userLog), false},
        {QStringLiteral("UPDATE kro_ini SET itemvalue = 'x'"), false},
        {QStringLiteral("SELECT * FROM kro_ini"), false},
        {QStringLiteral("CREATE TABLE kro_console_own (n integer)"), false},
        {QStringLiteral("CREATE TEMP TABLE kro_console_own (n integer)"), false},
    };
    for (const TStatement& c : cases) {
        QString error;
        const bool ran = Account.Run(Database, {c.Sql}, &error);
        QVERIFY2(ran == c.Allowed,
                 qPrintable(QStringLiteral("%1: %2").arg(c.Sql, ran ? QStringLiteral("ran") : error)));
        if (!c.Allowed) {
            QVERIFY2(error.contains(QLatin1String("permission denied")),
                     qPrintable(c.Sql + QStringLiteral(": ") + error));
        }
    }
}

class OperatorTour {
public:
    OperatorTour(QWidget* Window, TKROStart& Start, QString Engine, QStringList& Problems)
        : Window(Window), Main(qobject_cast<TFM_Main*>(Window)), List(*Start.DataModule()->DeviceList()),
          Problems(Problems), FEngine(std::move(Engine)) {
        // A window the tour did not open (an error box, say) is a finding: its texts are kept and it is closed,
        // so that the tour goes on.
        FStray.setInterval(50);
        QObject::connect(&FStray, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || FOpening) {
                return;
            }
            QStringList texts;
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) {
                    texts << label->text();
                }
            }
            this->Problems << QStringLiteral("a window nobody asked for: \"%1\" %2")
                                  .arg(modal->windowTitle(), texts.join(QLatin1Char('|')));
            test::SaveWidgetShot(*modal, QStringLiteral("tour_%1_stray_%2").arg(FEngine).arg(++FStrays));
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        });
        FStray.start();
    }

    TMainPages& Pages() const { return *Main->Screen()->Pages(); }
    TDeviceTreeView& Tree() const { return *Main->Screen()->Tree(); }

    void Expect(bool Holds, const QString& What) {
        if (!Holds) {
            Problems << What;
        }
    }

    // The stop's screenshot of the whole main window.
    void Shot(const QString& Stop) { test::SaveWidgetShot(*Window, QStringLiteral("tour_%1_%2").arg(FEngine, Stop)); }

    // Widget is seen whole in the main window, at least Needed large.
    void Seen(const QWidget* Widget, const QString& Stop, QSize Needed = QSize(40, 40)) {
        if (Widget == nullptr) {
            Problems << Stop + QStringLiteral(": no widget");
            return;
        }
        const QString why = test::NotSeen(*Widget, *Window, Needed);
        Expect(why.isEmpty(), Stop + QStringLiteral(": ") + why);
    }

    // Clicks Object's node in the device tree, as the operator does.
    bool Select(TManageObj* Object) {
        const QModelIndex index = Tree().TreeModel()->IndexOf(Object);
        if (!index.isValid()) {
            Problems << QStringLiteral("%1 has no node in the tree")
                            .arg(Object != nullptr ? Object->Manage_Name : QStringLiteral("?"));
            return false;
        }
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
            Tree().expand(p);
        }
        Tree().scrollTo(index);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Tree().visualRect(index).center());
        if (ConsoleSession::WaitUntil([&] { return List.Selection() == Object; }, ConsoleSession::kWaitMs)) {
            return true;
        }
        Problems << QStringLiteral("a click on %1 in the tree (enabled %2, window enabled %3, modal %4) left %5 "
                                   "selected")
                        .arg(Object->Manage_Name)
                        .arg(Tree().isEnabled())
                        .arg(Window->isEnabled())
                        .arg(QApplication::activeModalWidget() != nullptr
                                 ? QApplication::activeModalWidget()->windowTitle()
                                 : QStringLiteral("none"))
                        .arg(List.Selection() != nullptr ? List.Selection()->Manage_Name : QStringLiteral("nothing"));
        return false;
    }

    // Clicks a tab of the main page control; true once that page is the active one.
    bool OpenPage(int Page) {
        QTabBar* bar = Pages().PC_Main()->tabBar();
        const bool opened = ConsoleSession::WaitUntil(
            [&] {
                if (Pages().ActivePageIdx() == Page) {
                    return true;
                }
                if (bar->isTabEnabled(Page) && bar->isTabVisible(Page)) {
                    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Page).center());
                }
                return false;
            },
            ConsoleSession::kWaitMs);
        if (!opened) {
            Problems << QStringLiteral("page %1 does not open (tab enabled %2, page %3 active, window enabled %4)")
                            .arg(Page)
                            .arg(bar->isTabEnabled(Page))
                            .arg(Pages().ActivePageIdx())
                            .arg(Window->isEnabled());
        }
        return opened;
    }

    QPushButton* Button(const char* Name) const { return Window->findChild<QPushButton*>(QLatin1String(Name)); }

    // Clicks a button of the summary's tab row and waits until its page is the shown one.
    bool OpenSummaryTab(const char* Name, int Page) {
        QPushButton* button = Button(Name);
        auto* stack = Window->findChild<QStackedWidget*>(QStringLiteral("cxPageControl"));
        // The window is disabled while the summary reads the device; the operator clicks once it is enabled.
        const bool clickable =
            button != nullptr && ConsoleSession::WaitUntil([&] { return button->isVisible() && button->isEnabled(); },
                                                           ConsoleSession::kWaitMs);
        if (!clickable || stack == nullptr) {
            Problems << QStringLiteral("%1 cannot be clicked").arg(QLatin1String(Name));
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return ConsoleSession::WaitUntil([&] { return stack->currentIndex() == Page; }, ConsoleSession::kWaitMs);
    }

    QWidget* SummaryPage(int Page) const {
        auto* stack = Window->findChild<QStackedWidget*>(QStringLiteral("cxPageControl"));
        return stack != nullptr ? stack->widget(Page) : nullptr;
    }

    // Runs Trigger, then looks at the window it opened (modal or not): Inspect checks it, a shot is kept, and the
    // window is closed. Message boxes on the way are answered and their texts are a finding, but for those that
    // Allowed names. False when no window opened.
    bool OpenWindow(const QString& Stop, const std::function<void()>& Trigger,
                    const std::function<void(QWidget*)>& Inspect, const QStringList& Allowed = {}) {
        std::set<QWidget*> before;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) {
                before.insert(w);
            }
        }
        FOpening = true;
        const struct TOpeningEnd {
            bool& Flag;
            ~TOpeningEnd() { Flag = false; }
        } openingEnd{FOpening};
        // A window may free itself when it closes: what was seen is kept apart from the window.
        QPointer<QWidget> seen;
        bool looked = false;
        const auto look = [&](QWidget* W) {
            seen = W;
            looked = true;
            Inspect(W);
            test::SaveWidgetShot(*W, QStringLiteral("tour_%1_%2").arg(FEngine, Stop));
            if (auto* dialog = qobject_cast<QDialog*>(W)) {
                dialog->reject();
            } else {
                W->close();
            }
        };
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || before.count(modal) != 0 || modal == seen.data()) {
                return;
            }
            if (modal->objectName() == QLatin1String("GF_MsgDlg")) {
                const auto* text = modal->findChild<QLabel*>(QStringLiteral("La_Msg"));
                const QString said = text != nullptr ? text->text().trimmed() : QString();
                Expect(Allowed.contains(said), Stop + QStringLiteral(": a message box says \"%1\"").arg(said));
                static_cast<QDialog*>(modal)->reject();
                return;
            }
            if (!looked) {
                look(modal);
            }
        });
        watch.start();
        Trigger();
        if (!looked) {
            QWidget* opened = nullptr;
            ConsoleSession::WaitUntil(
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (w->isVisible() && before.count(w) == 0 && w->objectName() != QLatin1String("GF_MsgDlg")) {
                            opened = w;
                            return true;
                        }
                    }
                    return looked;
                },
                ConsoleSession::kWaitMs);
            if (opened != nullptr && !looked) {
                look(opened);
            }
        }
        watch.stop();
        Expect(looked, Stop + QStringLiteral(": no window opened"));
        return looked;
    }

    // A device of the seeded site.
    TKRODevice* Seeded(const QString& Name) const {
        return dynamic_cast<TKRODevice*>(List.GetObjectByID(ConsoleSession::Seeded(Name).ID));
    }

    QWidget* Window;
    TFM_Main* Main;
    TDeviceList& List;
    QStringList& Problems;

private:
    QString FEngine;
    QTimer FStray;
    bool FOpening = false;
    int FStrays = 0;
};

// The stops of the tour, in an operator's order.

// The map: shapes a hundred pixels apart, as "Place All" places them; a click on each icon opens its own device.
void MapStops(OperatorTour& T, TKROStart& Start, const std::vector<TKRODevice*>& Devices) {
    map::TMapDocument d;
    for (std::size_t i = 0; i < Devices.size(); ++i) {
        map::TMapShapeRecord s;
        s.Kind = QStringLiteral("TKQ106");
        s.DeviceID = Devices[i]->DEVICE_ID;
        s.X = 40 + static_cast<int>(i) * 100;
        s.Y = 60;
        s.DeviceType = CreateMapShape(s.Kind)->DeviceType();
        d.Shapes.push_back(s);
    }
    TKroQuery q(Start.DataModule()->Sessions()->Server(), QStringLiteral("store the root's map"));
    QVERIFY2(q.Prepare(QStringLiteral("UPDATE Device SET MAP_DATA = :pData WHERE DEVICE_ID = 0")) &&
                 q.Bind(QStringLiteral("pData"), map::WriteMapDocument(d)) && q.Exec(),
             qPrintable(q.LastError()));
    QVERIFY(T.OpenPage(pgMap));
    auto* map = dynamic_cast<TFM_Map*>(T.Pages().MapViewer());
    QVERIFY(map != nullptr);
    // The root shows the stored map once it is chosen again.
    QVERIFY(T.Select(T.List.GetObjectByID(ConsoleSession::Seeded(QStringLiteral("Sales")).ID)));
    QVERIFY(T.Select(T.List.GetObjectByID(0)));
    QVERIFY(ConsoleSession::WaitUntil(
        [&] { return static_cast<std::size_t>(map->Scene().ManagementShapes().size()) == Devices.size(); }));
    T.Seen(map, QStringLiteral("map"));
    T.Shot(QStringLiteral("map"));
    for (TKRODevice* device : Devices) {
        QVERIFY(T.OpenPage(pgMap));
        TManagementShape* shape = nullptr;
        for (TManagementShape* s : map->Scene().ManagementShapes()) {
            if (s->DeviceID == device->DEVICE_ID) {
                shape = s;
            }
        }
        QVERIFY(shape != nullptr);
        map->Scene().clearSelection();
        const QPoint at = map->MapView()->mapFromScene(shape->mapToScene(shape->ShapeRect().center()));
        QTest::mouseClick(map->MapView()->viewport(), Qt::LeftButton, {}, at);
        const bool opened = ConsoleSession::WaitUntil(
            [&] { return T.Pages().ActivePageIdx() == pgDeviceStatus && T.List.Selection() != nullptr; },
            ConsoleSession::kWaitMs);
        TManageObj* chosen = T.List.Selection();
        T.Expect(opened && chosen == device,
                 QStringLiteral("map: a click on %1's icon opened %2")
                     .arg(device->Manage_Name, chosen != nullptr ? chosen->Manage_Name : QStringLiteral("none")));
    }
}

// The Device Status page of a switch of the maker's own kind: its front panel above the summary, each seen whole
// and showing the device; then the summary's tabs.
void SwitchStops(OperatorTour& T, TKRODevice* Device, const QString& Stop, const QString& SysName) {
    QVERIFY(T.Select(Device));
    QVERIFY(T.OpenPage(pgDeviceStatus));
    auto* panel = dynamic_cast<TFM_VisualSwitch*>(T.Pages().CurrentPanel());
    T.Expect(panel != nullptr && panel->Device() == Device, Stop + QStringLiteral(": no front panel of the device"));
    if (panel != nullptr) {
        const QRect content = panel->childrenRect();
        T.Seen(panel, Stop + QStringLiteral(" front panel"),
               QSize(content.right() + 1, std::max(content.bottom() + 1, panel->GetFrontPanelHeight())));
    }
    ISNMPSummary* summary = T.Pages().SNMPSummary();
    QVERIFY(summary != nullptr);
    T.Expect(summary->Device() == Device, Stop + QStringLiteral(": the summary shows another device"));
    T.Seen(summary->Widget(), Stop + QStringLiteral(" summary"), QSize(200, 150));
    T.Shot(Stop + QStringLiteral("_status"));

    // The summary's first view: the agent's model among the device's rows.
    auto* result = T.Window->findChild<QTreeView*>(QStringLiteral("TL_Result"));
    QVERIFY(result != nullptr && result->model() != nullptr);
    T.Expect(ConsoleSession::WaitUntil([&] { return test::ModelShows(*result->model(), Device->ModelName()); }, 20000),
             Stop + QStringLiteral(": the summary does not show the model ") + Device->ModelName() +
                 QStringLiteral(": ") + test::ModelTexts(*result->model()).join(QLatin1Char('|')));

    // Traffic, then configuration (read from snmpd), then back to the summary.
    if (T.Button("BTN_Tab_Traffic")->isVisible()) {
        T.Expect(T.OpenSummaryTab("BTN_Tab_Traffic", 1), Stop + QStringLiteral(": traffic tab"));
        T.Seen(T.SummaryPage(1), Stop + QStringLiteral(" traffic"), QSize(200, 100));
        T.Shot(Stop + QStringLiteral("_traffic"));
    }
    if (T.Button("BTN_Tab_Config")->isVisible()) {
        T.Expect(T.OpenSummaryTab("BTN_Tab_Config", 3), Stop + QStringLiteral(": configuration tab"));
        QWidget* page = T.SummaryPage(3);
        T.Seen(page, Stop + QStringLiteral(" configuration"), QSize(200, 100));
        QWidget* config = page != nullptr ? page->findChild<QWidget*>(QStringLiteral("FM_DeviceConfig")) : nullptr;
        auto* list = config != nullptr ? config->findChild<QTreeView*>() : nullptr;
        T.Expect(list != nullptr &&
                     ConsoleSession::WaitUntil([&] { return test::ModelShows(*list->model(), SysName); }, 60000),
                 Stop + QStringLiteral(": the configuration does not show the switch's name \"%1\" read by SNMP: %2")
                            .arg(SysName, list != nullptr
                                              ? test::ModelTexts(*list->model()).join(QLatin1Char('|')).left(300)
                                              : QStringLiteral("no list")));
        T.Shot(Stop + QStringLiteral("_configuration"));
    }
    T.Expect(T.OpenSummaryTab("BTN_Tab_Summary", 0), Stop + QStringLiteral(": summary tab"));
}

// The PoE switch in a 1280x800 window: its panel and the PoE state beside or below it are seen whole, and the Device
// Status page does not scroll sideways.
void NarrowWindowStop(OperatorTour& T, TKRODevice* Device) {
    const QSize wide = T.Window->size();
    T.Window->resize(1280, 800);
    QVERIFY(T.Select(Device));
    QVERIFY(T.OpenPage(pgDeviceStatus));
    auto* panel = dynamic_cast<TFM_VisualSwitch*>(T.Pages().CurrentPanel());
    QWidget* poe = panel != nullptr ? panel->findChild<QWidget*>(QStringLiteral("PN_PoEPortState")) : nullptr;
    auto* box = T.Window->findChild<QScrollArea*>(QStringLiteral("ScrollBox1"));
    QVERIFY(poe != nullptr && box != nullptr);
    const bool seen = ConsoleSession::WaitUntil(
        [&] {
            return test::NotSeen(*poe, *T.Window, poe->size()).isEmpty() && box->horizontalScrollBar()->maximum() == 0;
        },
        5000);
    T.Expect(seen, QStringLiteral("1280x800: the PoE state: %1; the page scrolls sideways by %2 px")
                       .arg(test::NotSeen(*poe, *T.Window, poe->size()))
                       .arg(box->horizontalScrollBar()->maximum()));
    T.Shot(QStringLiteral("poe_switch_1280x800"));
    T.Window->resize(wide);
}

// Why Label does not show its whole text, empty when it does: its text is wider than the label, or the label
// reaches out of Within.
QString TextCut(const QLabel& Label, const QWidget& Within) {
    if (Label.isHidden() || Label.text().isEmpty()) {
        return {};
    }
    const int wide = Label.fontMetrics().horizontalAdvance(Label.text());
    const QRect at(Label.mapTo(&Within, QPoint(0, 0)), Label.size());
    if (wide > Label.contentsRect().width() || !Within.rect().contains(at)) {
        return QStringLiteral("\"%1\" (%2 px of text in %3 px at %4,%5)")
            .arg(Label.text())
            .arg(wide)
            .arg(Label.contentsRect().width())
            .arg(at.x())
            .arg(at.y());
    }
    return {};
}

// The PoE switch in a 1024x768 window: the Device Status page does not scroll sideways; the status strip's
// values, the NIC table's last column and the server-state line in the status bar are seen whole.
void SmallWindowStop(OperatorTour& T, TKRODevice* Device) {
    const QSize wide = T.Window->size();
    T.Window->resize(1024, 768);
    QVERIFY(T.Select(Device));
    QVERIFY(T.OpenPage(pgDeviceStatus));
    // The strip is on the summary's own tab, whichever tab an earlier stop left open.
    QVERIFY(T.OpenSummaryTab("BTN_Tab_Summary", 0));
    // The page's own parts, seen: other forms have widgets of the same names, never laid out while hidden.
    const auto shown = [&T](const char* Name) -> QWidget* {
        const QList<QWidget*> named = T.Window->findChildren<QWidget*>(QLatin1String(Name));
        for (QWidget* w : named) {
            if (w->isVisible()) {
                return w;
            }
        }
        return named.isEmpty() ? nullptr : named.first();
    };
    auto* box = qobject_cast<QScrollArea*>(shown("ScrollBox1"));
    QWidget* strip = shown("PN_State");
    auto* list = qobject_cast<QTreeView*>(shown("TL_List"));
    auto* result = qobject_cast<QTreeView*>(shown("TL_Result"));
    auto* stateLine = qobject_cast<QLabel*>(shown("La_ServerState"));
    QVERIFY(box != nullptr && strip != nullptr && list != nullptr && result != nullptr && stateLine != nullptr);
    const auto stripCut = [&] {
        QStringList cut;
        for (const QLabel* label : strip->findChildren<QLabel*>()) {
            if (const QString why = TextCut(*label, *strip); !why.isEmpty()) {
                cut << why;
            }
        }
        return cut.join(QStringLiteral("; "));
    };
    // The strip shows once the switch's hardware state came in.
    const bool page = ConsoleSession::WaitUntil(
        [&] { return strip->isVisible() && box->horizontalScrollBar()->maximum() == 0 && stripCut().isEmpty(); },
        30000);
    T.Expect(page, QStringLiteral("1024x768: the status strip is %1; the page scrolls sideways by %2 px; the status "
                                  "strip cuts %3")
                       .arg(strip->isVisible() ? QStringLiteral("shown") : QStringLiteral("not shown"))
                       .arg(box->horizontalScrollBar()->maximum())
                       .arg(stripCut()));
    T.Expect(TextCut(*stateLine, *T.Window).isEmpty(),
             QStringLiteral("1024x768: the server state is cut: ") + TextCut(*stateLine, *T.Window));
    T.Expect(stateLine->text().contains(QStringLiteral("[ Free Disk Space : ")),
             QStringLiteral("1024x768: the server state has no disk space: ") + stateLine->text());
    T.Shot(QStringLiteral("poe_switch_1024x768"));

    // The NIC view: every column, "Oper Status" the last, inside the list's width.
    auto* tree = qobject_cast<QStandardItemModel*>(list->model());
    QVERIFY(tree != nullptr);
    const QModelIndex tables = tree->index(0, 0, tree->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(tree->index(0, 0, tables)).center());
    const QHeaderView* header = result->header();
    const auto lastColumnSeen = [&] {
        const int last = header->count() - 1;
        return last >= 0 &&
               header->model()->headerData(last, Qt::Horizontal).toString().trimmed() == QLatin1String("Oper Status") &&
               header->sectionViewportPosition(last) + header->sectionSize(last) <= result->viewport()->width();
    };
    T.Expect(ConsoleSession::WaitUntil(lastColumnSeen, ConsoleSession::kWaitMs),
             QStringLiteral("1024x768: the NIC table's last column ends at %1 px of %2")
                 .arg(header->count() > 0 ? header->sectionViewportPosition(header->count() - 1) +
                                                header->sectionSize(header->count() - 1)
                                          : -1)
                 .arg(result->viewport()->width()));
    T.Shot(QStringLiteral("poe_switch_1024x768_nic"));
    // Back to the first view, read before the tour goes on; the window takes clicks once the NIC read has ended.
    const bool back = ConsoleSession::WaitUntil(
        [&] {
            if (test::ModelShows(*result->model(), Device->ModelName())) {
                return T.Window->isEnabled();
            }
            if (T.Window->isEnabled() && list->currentIndex() != tree->index(0, 0)) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(tree->index(0, 0)).center());
            }
            return false;
        },
        ConsoleSession::kWaitMs);
    T.Expect(back, QStringLiteral("1024x768: the first view does not come back"));
    T.Window->resize(wide);
    QTest::qWait(0);
}

// The chassis: its view in the summary's Visual Form page, a line card's traffic, then a plain switch again.
void ChassisStops(OperatorTour& T, TKRODevice* Chassis, TKRODevice* After) {
    QVERIFY(T.Select(Chassis));
    QVERIFY(T.OpenPage(pgDeviceStatus));
    T.Shot(QStringLiteral("chassis_first"));
    auto* view = dynamic_cast<TVFM_KQBackbone*>(T.Pages().CurrentPanel());
    QVERIFY(view != nullptr);
    T.Expect(T.OpenSummaryTab("BTN_Tab_Visual", 4), QStringLiteral("chassis: Visual Form tab"));
    T.Seen(view, QStringLiteral("chassis view"), QSize(600, 300));
    // The server's chassis poller fills the block the view shows.
    const bool card = ConsoleSession::WaitUntil(
        [&] { return view->LineCard(1) != nullptr && !view->LineCard(1)->IsBlank(); }, 240000);
    T.Expect(card, QStringLiteral("chassis: the line card of slot 1 never showed"));
    T.Shot(QStringLiteral("chassis"));
    if (card) {
        QTest::mouseClick(view->LineCard(1), Qt::LeftButton, {}, QPoint(5, 5));
        QPushButton* traffic = T.Button("BTN_Tab_Traffic");
        T.Expect(ConsoleSession::WaitUntil([&] { return traffic->isVisible() && traffic->isEnabled(); },
                                           ConsoleSession::kWaitMs),
                 QStringLiteral("chassis: a line card's traffic cannot be reached"));
        T.Expect(traffic->text().contains(QStringLiteral("Slot #0")),
                 QStringLiteral("chassis: traffic tab reads ") + traffic->text());
        if (traffic->isVisible()) {
            T.Expect(T.OpenSummaryTab("BTN_Tab_Traffic", 1), QStringLiteral("chassis: line card traffic tab"));
            T.Seen(T.SummaryPage(1), QStringLiteral("chassis line card traffic"), QSize(200, 100));
            T.Shot(QStringLiteral("chassis_card_traffic"));
        }
    }
    // The next switch's page is its own, at once.
    QVERIFY(T.Select(After));
    QPushButton* traffic = T.Button("BTN_Tab_Traffic");
    T.Expect(!traffic->text().contains(QStringLiteral("Slot")),
             QStringLiteral("after the chassis the switch's traffic tab reads ") + traffic->text());
    auto* panel = T.Pages().CurrentPanel();
    T.Expect(panel != nullptr && panel->Device() == After, QStringLiteral("after the chassis: no front panel"));
    if (panel != nullptr) {
        T.Seen(panel->Widget(), QStringLiteral("after the chassis front panel"), QSize(200, 60));
    }
    auto* stack = T.Window->findChild<QStackedWidget*>(QStringLiteral("cxPageControl"));
    T.Expect(stack != nullptr && stack->currentWidget() != nullptr && stack->currentWidget() != T.SummaryPage(4),
             QStringLiteral("after the chassis the summary still shows the chassis page"));
    T.Shot(QStringLiteral("after_chassis"));
    // Back to the chassis: its page shows at once, not blank.
    QVERIFY(T.Select(Chassis));
    T.Expect(stack != nullptr && stack->currentWidget() != nullptr && stack->currentWidget()->isVisible(),
             QStringLiteral("back on the chassis: no summary page shown"));
    T.Shot(QStringLiteral("chassis_again"));
}

// Why the list of a page does not fit its width, empty when it does: it scrolls sideways, or a shown column is
// narrower than its caption.
QString ColumnsCut(const QAbstractScrollArea& View, const QHeaderView& Header) {
    QStringList cut;
    if (View.horizontalScrollBar()->maximum() > 0) {
        cut << QStringLiteral("scrolls sideways by %1 px").arg(View.horizontalScrollBar()->maximum());
    }
    const int margins = 2 * Header.style()->pixelMetric(QStyle::PM_HeaderMargin);
    for (int c = 0; c < Header.count(); ++c) {
        const QString caption = Header.model()->headerData(c, Qt::Horizontal).toString().trimmed();
        const int needed = Header.fontMetrics().horizontalAdvance(caption) + margins;
        if (!Header.isSectionHidden(c) && Header.sectionSize(c) < needed) {
            cut << QStringLiteral("\"%1\" %2 of %3 px").arg(caption).arg(Header.sectionSize(c)).arg(needed);
        }
    }
    return cut.join(QStringLiteral("; "));
}

// The other pages of the main page control, each seen whole, their lists within their width.
void PageStops(OperatorTour& T, TKRODevice* Switch) {
    QVERIFY(T.Select(Switch));
    struct TPageStop {
        int Page;
        const char* Stop;
    };
    for (const TPageStop& p :
         {TPageStop{pgMDS, "detections"}, TPageStop{pgAlertLog, "alerts"}, TPageStop{pgIPMgmt, "detected_hosts"}}) {
        if (!T.Pages().PC_Main()->isTabVisible(p.Page)) {
            continue;
        }
        T.Expect(T.OpenPage(p.Page), QStringLiteral("%1: its tab does not open").arg(QLatin1String(p.Stop)));
        QWidget* sheet = T.Pages().Sheet(p.Page);
        QWidget* form = sheet != nullptr && sheet->layout() != nullptr && sheet->layout()->count() > 0
                            ? sheet->layout()->itemAt(0)->widget()
                            : nullptr;
        T.Seen(form, QLatin1String(p.Stop), QSize(300, 200));
        if (form != nullptr && (p.Page == pgMDS || p.Page == pgIPMgmt)) {
            QApplication::processEvents();
            const auto* grid = form->findChild<QTableView*>(QStringLiteral("cxGrid1"));
            const auto* hosts = form->findChild<QTreeView*>(QStringLiteral("Tree_MAC"));
            const QAbstractScrollArea* list = p.Page == pgMDS ? static_cast<const QAbstractScrollArea*>(grid) : hosts;
            const QHeaderView* header = p.Page == pgMDS ? (grid != nullptr ? grid->horizontalHeader() : nullptr)
                                                        : (hosts != nullptr ? hosts->header() : nullptr);
            T.Expect(list != nullptr && header != nullptr, QStringLiteral("%1: no list").arg(QLatin1String(p.Stop)));
            if (list != nullptr && header != nullptr) {
                qInfo("%s at %d px: columns %d px in a list %d px wide", p.Stop, T.Window->width(), header->length(),
                      list->viewport()->width());
                const QString cut = ColumnsCut(*list, *header);
                T.Expect(cut.isEmpty(),
                         QStringLiteral("%1 at %2 px: %3").arg(QLatin1String(p.Stop)).arg(T.Window->width()).arg(cut));
            }
        }
        T.Shot(QLatin1String(p.Stop));
    }
}

// The windows of the command menus and the tree, each opened as the operator opens it, seen whole and closed.
void WindowStops(OperatorTour& T, TKRODevice* Switch, TKRODevice* Chassis, TKRODevice* Other) {
    QVERIFY(T.OpenPage(pgMap));
    const auto seenWhole = [&T](const QString& Stop) {
        return [&T, Stop](QWidget* W) {
            const QString why = test::NotSeen(*W, *W, QSize(200, 100));
            T.Expect(why.isEmpty(), Stop + QStringLiteral(": ") + why);
        };
    };
    struct TMenuStop {
        const char* Item;
        const char* Stop;
    };
    QVERIFY(T.Select(Switch));
    for (const TMenuStop& m :
         {TMenuStop{"MN_DailyReport", "daily_report"}, TMenuStop{"MN_ReportScheduling", "schedules"},
          TMenuStop{"MN_ConfigBackup", "config_backup"}, TMenuStop{"MN_FirmwareUpgrad", "firmware"},
          TMenuStop{"MI_RegIPnMAC", "registered_hosts"}, TMenuStop{"MI_IPUser", "ip_users"}}) {
        QAction* item = T.Main->Screen()->MenuItem(m.Item);
        T.Expect(item != nullptr && item->isVisible() && item->isEnabled(),
                 QStringLiteral("%1 is not in the menu").arg(QLatin1String(m.Item)));
        if (item != nullptr && item->isEnabled()) {
            // The firmware window asks its FTP server for the images; the site has none set.
            T.OpenWindow(QLatin1String(m.Stop), [item] { item->trigger(); }, seenWhole(QLatin1String(m.Stop)),
                         {QStringLiteral("Make sure to set the FTP Server.")});
        }
    }
    // The editors: a double click on a node.
    struct TEditStop {
        TKRODevice* Device;
        const char* Stop;
    };
    for (const TEditStop& e : {TEditStop{Switch, "switch_editor"}, TEditStop{Chassis, "chassis_editor"},
                               TEditStop{Other, "device_editor"}}) {
        QVERIFY(T.Select(e.Device));
        const QModelIndex index = T.Tree().TreeModel()->IndexOf(e.Device);
        T.OpenWindow(
            QLatin1String(e.Stop),
            [&] { QTest::mouseDClick(T.Tree().viewport(), Qt::LeftButton, {}, T.Tree().visualRect(index).center()); },
            seenWhole(QLatin1String(e.Stop)));
    }
    // A port's traffic: a double click on port 1 of the front panel.
    QVERIFY(T.Select(Switch));
    QVERIFY(T.OpenPage(pgDeviceStatus));
    IFrontPanel* panel = T.Pages().CurrentPanel();
    QWidget* port = panel != nullptr ? panel->GetPort(1) : nullptr;
    T.Expect(port != nullptr, QStringLiteral("the front panel has no port 1"));
    if (port != nullptr) {
        T.OpenWindow(
            QStringLiteral("port_traffic"),
            [port] { QTest::mouseDClick(port, Qt::LeftButton, {}, port->rect().center()); },
            seenWhole(QStringLiteral("port_traffic")));
    }
}

// The operator editor and the password change as the operators use them: the server writes the rows (the
// consoles' database account may write none), and refuses a level-0 session another operator's row.
void OperatorStops(OperatorTour& T, ConsoleSession& Session, TKROStart& Start) {
    TAdminContext c = TAdminContext::FromDataModule();
    c.ShowError = [&T](const QString& Caption, const QString& Text) {
        T.Expect(false, QStringLiteral("operators: %1 %2").arg(Caption, Text));
    };
    std::function<void(TFE_User&)> fill;
    c.Exec = [&fill](QDialog& Dialog) {
        auto* form = qobject_cast<TFE_User*>(&Dialog);
        if (form != nullptr && fill) {
            fill(*form);
            form->findChild<QPushButton*>(QStringLiteral("BTN_OK"))->click();
        }
        return Dialog.result();
    };
    TKroDatabase db(Session.Server().Database());
    const auto row = [&db](const QString& ID, const char* Column) {
        TKroQuery q(db);
        const bool read =
            q.Prepare(QStringLiteral("SELECT %1 FROM Manager WHERE User_ID = :pID").arg(QLatin1String(Column))) &&
            q.Bind(QStringLiteral("pID"), ID) && q.Exec() && q.Next();
        return read ? q.Value(0) : QVariant();
    };
    const QString id = QStringLiteral("tourop");
    fill = [&id](TFE_User& Form) {
        Form.findChild<QLineEdit*>(QStringLiteral("EB_ID"))->setText(id);
        Form.findChild<QLineEdit*>(QStringLiteral("EB_Name"))->setText(QStringLiteral("Tour Operator"));
        Form.findChild<QLineEdit*>(QStringLiteral("EB_PW"))->setText(QStringLiteral("tour pw 1"));
        Form.findChild<QLineEdit*>(QStringLiteral("EB_PW02"))->setText(QStringLiteral("tour pw 1"));
        Form.findChild<QComboBox*>(QStringLiteral("CB_UserLevel"))->setCurrentIndex(0);
    };
    TUserObj* added = NewManager(T.Window, c);
    T.Expect(added != nullptr && row(id, "PowerLevel") == QVariant(0),
             QStringLiteral("operators: the new operator was not stored"));
    if (added != nullptr) {
        fill = [](TFE_User& Form) { Form.findChild<QComboBox*>(QStringLiteral("CB_UserLevel"))->setCurrentIndex(1); };
        T.Expect(EditManager(T.Window, c, added, false) >= 0 && row(id, "PowerLevel").toInt() == kAdminLevel,
                 QStringLiteral("operators: the new operator's level was not stored"));
    }
    TUserObj* me = Start.DataModule()->UserList()->LogInUser();
    const QString before = row(QStringLiteral("oper"), "PW").toString();
    me->SetPW(QStringLiteral("oper pw 2"));
    T.Expect(Start.DataModule()->Site()->SaveUserPassword(me) &&
                 VerifyPasswordHash(row(QStringLiteral("oper"), "PW").toString(), QStringLiteral("oper pw 2")) &&
                 row(QStringLiteral("oper"), "PW").toString() != before,
             QStringLiteral("operators: the own password change was not stored"));

    // A level-0 operator's session asks for another operator's row.
    test::TTestConsole viewer;
    std::optional<TMgmtPacket> login;
    if (viewer.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Session.Server().MgmtPort())) &&
        viewer.SessionConnect()) {
        login = viewer.Login(ConsoleSession::kViewerKey, QStringLiteral("viewer"), ConsoleSession::kViewerPassword);
    }
    T.Expect(login && login->Text(48, 254) == QStringLiteral("Login OK"),
             QStringLiteral("operators: the viewer did not log in"));
    TAccountRequest raise;
    raise.Kind = arkEdit;
    raise.Key = ConsoleSession::kOperKey;
    raise.UserID = QStringLiteral("oper");
    raise.UserName = QStringLiteral("Operator");
    raise.PowerLevel = 0;
    raise.PWChangeTerm = 30;
    const auto reply = viewer.Request(MakeAccountRequest(raise), ConsoleSession::kWaitMs, cmdSaveAccount);
    T.Expect(reply && reply->I32(kAccountResultOffset) == arrNotAllowed &&
                 row(QStringLiteral("oper"), "PowerLevel") == QVariant(1),
             QStringLiteral("operators: a level-0 session changed another operator's row"));
}

// The whole tour on one database engine.
void RunTour(const QString& engine) {
    // The switches at 127.0.0.1 and the chassis at its own address, on one port that is not 161.
    SnmpdFixture switchAgent;
    switchAgent.SetValues(SwitchInterfaces());
    QVERIFY2(switchAgent.Start(), qPrintable(switchAgent.Error()));
    SnmpdFixture chassisAgent(ConsoleSession::Seeded(kChassis).IP);
    test::ServeChassis(chassisAgent, test::KQ169WithUnitKinds());
    QVERIFY2(chassisAgent.Start(switchAgent.Port()), qPrintable(chassisAgent.Error()));
    QVERIFY(switchAgent.Port() != 161);
    const QByteArray agentPort = "[SNMP]\nAgentPort=" + QByteArray::number(switchAgent.Port()) + "\n";

    ConsoleSessionOptions o;
    o.SeededCommunity = QString::fromLatin1(SnmpdFixture::ReadCommunity);
    o.BeforeStart = [&](test::ServerProcess& Server) { Server.AddIni(agentPort); };
    o.ExtraAgents.push_back({70, kPoESwitch, SessionAgent::State::Running, QStringLiteral("KQ110")});
    o.ExtraAgents.push_back({71, kAccessPoint, SessionAgent::State::Running, QStringLiteral("RKQ-302")});
    ConsoleSession session(engine.toStdString(), o);
    QVERIFY2(session.Ok(), qPrintable(session.Error()));
    QString error;
    QVERIFY2(
        chassis::WriteCardDefinitions(QDir(session.Server().Home()).filePath(QStringLiteral("Model")), nullptr, &error),
        qPrintable(error));
    {
        // The console reads the agent port from its own INI; the firmware upgrade is in its menu with FWU.
        TIniFile ini(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")));
        ini.WriteInteger(QStringLiteral("SNMP"), QStringLiteral("AgentPort"), switchAgent.Port());
        ini.WriteInteger(QStringLiteral("Init"), QStringLiteral("FWU"), 1);
    }
    QVERIFY(test::SendReport(*session.Agent(kPoESwitch), PoEReport()));
    const QString sysName = QHostInfo::localHostName();

    QStringList problems;
    const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
        OperatorTour t(Window, Start, engine, problems);
        QVERIFY(t.Main != nullptr && t.Main->Screen() != nullptr);
        Window->resize(1600, 1000);
        QTest::qWait(0);
        std::vector<TKRODevice*> switches;
        for (const QString& name : {kPlainSwitch, kPoESwitch, kAccessPoint}) {
            TKRODevice* d = test::LiveAgentDevice(Start, session, name);
            QVERIFY2(d != nullptr, qPrintable(name));
            switches.push_back(d);
        }
        TKRODevice* chassisDevice = t.Seeded(kChassis);
        TKRODevice* other = t.Seeded(kOtherMaker);
        QVERIFY(chassisDevice != nullptr && other != nullptr);

        MapStops(t, Start, switches);
        SwitchStops(t, switches[0], QStringLiteral("switch"), sysName);
        SwitchStops(t, switches[1], QStringLiteral("poe_switch"), sysName);
        NarrowWindowStop(t, switches[1]);
        SmallWindowStop(t, switches[1]);
        SwitchStops(t, switches[2], QStringLiteral("access_point"), sysName);
        ChassisStops(t, chassisDevice, switches[0]);
        PageStops(t, switches[0]);
        WindowStops(t, switches[0], chassisDevice, other);
        OperatorStops(t, session, Start);
    });
    for (const QString& p : problems) {
        qWarning("tour: %s", qPrintable(p));
    }
    QCOMPARE(end, TKROStartEnd::Closed);
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 findings (above)").arg(problems.size())));
    if (const test::PgConsoleAccount* account = session.ConsoleAccount()) {
        ConsoleAccountIsHeldIn(*account, session.Server().Database().Name);
    }
}

class OperatorTourTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void TourOnSQLite() { RunTour(QStringLiteral("sqlite")); }
};

// The same tour on the PostgreSQL server, as a test of its own so that the two run side by side.
class OperatorTourPostgresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void TourOnPostgreSQL() {
        const std::vector<std::string> engines = test::DatabaseEngines();
        if (std::find(engines.begin(), engines.end(), "postgres") == engines.end()) {
            QSKIP("no PostgreSQL server for the tests");
        }
        RunTour(QStringLiteral("postgres"));
    }
};

KRO_WIDGET_TEST(OperatorTourTest)
KRO_WIDGET_TEST(OperatorTourPostgresTest)

} // namespace
} // namespace kro::console

#include "OperatorTour_test.moc"
