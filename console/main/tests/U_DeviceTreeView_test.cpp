// The device tree of the main screen: the state pictures, the painting of alarms in both blink phases, the drop
// rule and the drop stored in the server's table, the reorder buttons with their one-transaction save, the lock,
// the focus change and the deletion of a node, over a data module started against a seeded server database.

#include "console/main/U_DeviceTreeView.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMImages.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TServerDatabase;
using test::TServerPeer;

// ---- objects without a list, for the picture table

struct TImageCase {
    const char* Name;
    std::uint8_t Kind; // 0: a group
    std::uint8_t Model;
    bool Active;
    std::uint8_t LinkState;
    std::uint8_t AgentState;
    std::uint8_t TreeIconFlag;
    int Current;
    int Expected;
};

std::unique_ptr<TManageObj> MakeObject(const TImageCase& Case) {
    if (Case.Kind == kDeviceTypeGroup) {
        return std::make_unique<TManageGroup>(0, 0, 0, 5, QStringLiteral("group"));
    }
    auto device = std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("device"));
    device->SetDeviceType(Case.Kind);
    device->SetModelCode(Case.Model);
    device->SetActive(Case.Active);
    device->SetLinkState(Case.LinkState);
    device->SetAgentState(Case.AgentState);
    device->StateRecord().DetectCount = Case.TreeIconFlag;
    return device;
}

// ---- a data module over a seeded server database

// A fake map that records the objects whose shapes it was told to remove.
class TRecordingMap : public IMapViewer {
public:
    QWidget* Widget() override { return nullptr; }
    void SetIsActive(bool) override {}
    void SetActiveMapItem(TManageObj*) override {}
    bool DesignMode() const override { return false; }
    void RepaintMap() override {}
    void RemoveLinkedShapes(TManageObj* Object) override { Removed.push_back(Object->DEVICE_ID); }
    void UpdateComment() override {}
    std::vector<int> Removed;
};

// The server's listener, the console's options pointing at it, the server database on SQLite and a started data
// module. Rows are seeded through the server's own connection, then loaded into the device list.
class TTreeHome {
public:
    TTreeHome() : Side(Server.Port()), Database("sqlite", Side.Options()) {
        if (!Database.Ok()) {
            Error = Database.Error();
            return;
        }
        TDMStartHooks hooks;
        hooks.StopBox = [this](const QString& Caption, const QString& Text) { Error = Caption + u": "_qs + Text; };
        hooks.Terminate = [] {};
        hooks.NewIPAddress = [](const QString&) {
            return TDialogAnswer{TDialogStatus::Cancelled, QStringLiteral("CANCEL")};
        };
        hooks.Arguments = QStringList{QStringLiteral("KRO")};
        Dm = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), hooks);
        if (Dm->DataModuleCreate() != TDMStartResult::Ready) {
            Error += Dm->LastError();
            return;
        }
        Ok = true;
    }

    bool Exec(const QString& Sql, const QList<QPair<QString, QVariant>>& Params = {}) {
        TKroQuery q(Database.Db(), QStringLiteral("seed the tree"));
        bool ok = q.Prepare(Sql);
        for (const auto& p : Params) {
            ok = ok && q.Bind(p.first, p.second);
        }
        ok = ok && q.Exec();
        if (!ok) {
            qWarning("%s: %s", qPrintable(Sql), qPrintable(q.LastError()));
        }
        return ok;
    }
    QVariant Scalar(const QString& Sql, int DeviceID) {
        TKroQuery q(Database.Db(), QStringLiteral("read the tree"));
        if (!q.Prepare(Sql) || !q.Bind(QStringLiteral("pID"), DeviceID) || !q.Exec() || !q.Next()) {
            return {};
        }
        return q.Value(0);
    }
    QVariant Column(const char* Name, int DeviceID) {
        return Scalar(QStringLiteral("SELECT %1 FROM Device WHERE DEVICE_ID = :pID").arg(QLatin1String(Name)),
                      DeviceID);
    }
    // One Device row: parent in every view is Parent unless the view's own is given.
    bool Insert(int ID, const QString& Name, int Type, int Parent, int SortIDX = 0, int Department = -1) {
        return Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                   "PID_Department, DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, SortIDX, "
                                   "ActiveDevice) VALUES (:pID, :pName, :pParent, :pParent, :pDept, :pType, 0, "
                                   ":pIP, 0, 0, :pSort, 1)"),
                    {{QStringLiteral("pID"), ID},
                     {QStringLiteral("pName"), Name},
                     {QStringLiteral("pParent"), Parent},
                     {QStringLiteral("pDept"), Department < 0 ? Parent : Department},
                     {QStringLiteral("pType"), Type},
                     {QStringLiteral("pIP"), QStringLiteral("10.0.0.%1").arg(ID % 250)},
                     {QStringLiteral("pSort"), SortIDX}});
    }
    void Load() { Dm->Devices()->LoadDeviceList(true, -1); }
    TDeviceList& List() { return *Dm->DeviceList(); }
    TManageObj* Object(int ID) { return List().GetObject(ID); }
    TKRODevice* Device(int ID) { return static_cast<TKRODevice*>(List().GetObject(ID)); }
    QStringList ChildNames(int ID) {
        QStringList names;
        for (const TTreeNode* n : List().GetNode(ID)->Children) {
            names << n->Object->Manage_Name;
        }
        return names;
    }

    bool Ok = false;
    QString Error;
    TServerPeer Server;
    TConsoleSide Side;
    TServerDatabase Database;
    std::unique_ptr<TeDM> Dm;
};

// The view with its drag handlers in reach: a synthetic drag event sent to a widget is not delivered outside a
// drag that the platform runs.
class TDragProbeView : public TDeviceTreeView {
public:
    using TDeviceTreeView::dragMoveEvent;
    using TDeviceTreeView::dropEvent;
    using TDeviceTreeView::TDeviceTreeView;
};

// The view shown at a fixed size, with its reorder controls and lock item.
struct TTreeWindow {
    explicit TTreeWindow(TeDM& Dm) : View(Dm) {
        Panel.setObjectName(QStringLiteral("PN_UPDN"));
        Up.setObjectName(QStringLiteral("BTN_UP"));
        Down.setObjectName(QStringLiteral("BTN_Down"));
        Lock.setObjectName(QStringLiteral("MN_lockDeviceTree"));
        View.BindControls(&Panel, &Up, &Down, &Lock);
        View.resize(320, 260);
        View.show();
        Tester = std::make_unique<QAbstractItemModelTester>(View.TreeModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QModelIndex IndexOf(const TManageObj* Object) const { return View.TreeModel()->IndexOf(Object); }
    QRect Cell(const TManageObj* Object) const { return View.visualRect(IndexOf(Object)); }

    QWidget Panel;
    QPushButton Up;
    QPushButton Down;
    QAction Lock{nullptr};
    TDragProbeView View;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

bool IsRed(QRgb Pixel) {
    return qRed(Pixel) > 200 && qGreen(Pixel) < 60 && qBlue(Pixel) < 60;
}
bool IsYellow(QRgb Pixel) {
    return qRed(Pixel) > 200 && qGreen(Pixel) > 200 && qBlue(Pixel) < 60;
}
int CountPixels(const QImage& Image, const QRect& Area, bool (*Test)(QRgb)) {
    int n = 0;
    const QRect area = Area.intersected(Image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += Test(Image.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}
int CountDark(const QImage& Image, const QRect& Area) {
    return CountPixels(Image, Area, [](QRgb p) { return qGray(p) < 100; });
}

class U_DeviceTreeViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The picture of every kind of object in every state; the states that keep the picture answer the view's
    // own value.
    void NodeImageFollowsKindActivityAndState() {
        std::vector<TImageCase> cases = {
            {"group", 0, 0, true, 4, 1, 0, 9, 0},
            {"own switch inactive", 1, 138, false, 4, 1, 0, 9, 7},
            {"own switch connection 12", 1, 138, true, 12, 1, 0, 9, 1},
            {"own switch init", 1, 138, true, 1, 1, 0, 9, 1},
            {"own switch not assigned", 1, 138, true, 0, 1, 0, 9, 1},
            {"own switch deleted", 1, 138, true, 8, 1, 0, 9, 1},
            {"own switch 10", 1, 138, true, 10, 1, 0, 9, 1},
            {"own switch running", 1, 138, true, 4, 1, 0, 9, 3},
            {"own switch new", 1, 138, true, 9, 1, 0, 9, 3},
            {"own switch running, tree icon", 1, 138, true, 4, 1, 1, 9, 4},
            {"own switch new, tree icon", 1, 138, true, 9, 1, 2, 9, 4},
            {"chassis inactive", 1, 133, false, 4, 1, 0, 9, 7},
            {"chassis 134 inactive", 1, 134, false, 4, 1, 0, 9, 7},
            {"chassis init", 1, 133, true, 4, 0, 0, 9, 1},
            {"chassis new", 1, 134, true, 4, 8, 0, 9, 1},
            {"chassis dead", 1, 133, true, 4, 6, 0, 9, 6},
            {"chassis service stop", 1, 133, true, 4, 7, 0, 9, 6},
            {"chassis blocked keeps current", 1, 133, true, 4, 3, 0, 25, 25},
            {"chassis 12 keeps current", 1, 134, true, 4, 12, 0, 17, 17},
            {"AP service stop", 7, 138, true, 4, 7, 0, 9, 31},
            {"other kind inactive", 8, 138, false, 4, 1, 0, 9, 34},
        };
        for (const int state : {0, 2, 3, 4, 5, 6, 7}) {
            cases.push_back({"own switch down", 1, 138, true, 0, 1, 0, 9, state >= 2 && state != 4 ? 6 : -1});
            cases.back().LinkState = static_cast<std::uint8_t>(state);
            if (cases.back().Expected < 0) {
                cases.pop_back();
            }
        }
        for (const int state : {1, 2, 4, 5, 9, 10, 11}) {
            cases.push_back({"chassis other state", 1, 133, true, 4, static_cast<std::uint8_t>(state), 0, 9, 3});
        }
        // Every SNMP kind through every device state.
        static const std::vector<std::pair<int, int>> offsets = {{0, 0},  {8, 0},  {1, 1},   {2, 1},   {9, 1},
                                                                 {10, 1}, {11, 1}, {4, 2},   {5, 2},   {6, 3},
                                                                 {7, 3},  {3, -1}, {12, -1}, {200, -1}};
        for (std::uint8_t kind = 2; kind <= 8; ++kind) {
            cases.push_back({"SNMP device inactive", kind, 138, false, 4, 1, 0, 99, 4 * kind + 2});
            for (const auto& [state, offset] : offsets) {
                cases.push_back({"SNMP device", kind, 138, true, 4, static_cast<std::uint8_t>(state), 0, 99,
                                 offset < 0 ? 99 : 4 * kind + offset});
            }
        }
        for (const TImageCase& c : cases) {
            const auto object = MakeObject(c);
            const int got = NodeImageIndex(*object, c.Current);
            if (got != c.Expected) {
                QFAIL(qPrintable(QStringLiteral("%1 (kind %2, link %3, state %4): %5, not %6")
                                     .arg(QLatin1String(c.Name))
                                     .arg(c.Kind)
                                     .arg(c.LinkState)
                                     .arg(c.AgentState)
                                     .arg(got)
                                     .arg(c.Expected)));
            }
        }
    }

    // Every picture the table can name exists in the data module's list.
    void EveryNamedPictureIsInTheList() {
        TDMImages images;
        QCOMPARE(images.ImgList_DeviceState2().Count(), 36);
        QVERIFY(!images.ImgList_DeviceState2().Image(4 * 8 + 3).isNull());
    }

    // A drop is refused on the dragged node, on its parent, on no node and left of the target's indentation.
    void DropRuleRefusesOwnParentItselfAndTheIndentation() {
        TManageGroup parent(0, 0, 0, 5, QStringLiteral("parent"));
        TManageGroup other(0, 0, 0, 6, QStringLiteral("other"));
        TKRODevice dragged(5, 5, 5, 1002, QStringLiteral("dragged"));
        struct TCase {
            const char* Name;
            const TManageObj* Target;
            int Level;
            int X;
            bool Allowed;
        };
        const TCase cases[] = {
            {"another group, right of the indentation", &other, 1, 66, true},
            {"another group, at the indentation's edge", &other, 1, 65, false},
            {"another group, left of it", &other, 1, 10, false},
            {"level 0 edge", &other, 0, 45, false},
            {"level 0 past the edge", &other, 0, 46, true},
            {"level 3 edge", &other, 3, 105, false},
            {"level 3 past the edge", &other, 3, 106, true},
            {"its own parent", &parent, 1, 200, false},
            {"itself", &dragged, 2, 200, false},
            {"no node", nullptr, 0, 200, false},
        };
        for (const TCase& c : cases) {
            QVERIFY2(DropAllowed(&dragged, &parent, c.Target, c.Level, c.X) == c.Allowed, c.Name);
        }
        // A node from the tree's top has no parent object: any other node takes it.
        QVERIFY(DropAllowed(&dragged, nullptr, &parent, 0, 100));
    }

    // The display texts: " (IPM)" for a device with IP management, the identifier only while shown.
    void DisplayTextsCarryIPMAndIdentifier() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("Floor"), 0, 0));
        QVERIFY(home.Insert(1002, QStringLiteral("Edge"), 2, 5));
        home.Load();
        home.Side.Options().IPMEnabled = true;
        struct TCase {
            int ID;
            bool IPM;
            bool Identifiers;
            const char* Text;
        };
        const TCase cases[] = {
            {5, false, true, "Floor"},
            {1002, false, false, "Edge"},
            {1002, true, false, "Edge (IPM)"},
            {1002, false, true, "Edge  [1002]"},
            {1002, true, true, "Edge (IPM)  [1002]"},
        };
        for (const TCase& c : cases) {
            home.Device(1002)->StateRecord().IPMgmtMode = c.IPM ? 1 : 0;
            QCOMPARE(TDeviceTreeDelegate::NodeText(*home.Object(c.ID), c.Identifiers), QString::fromUtf8(c.Text));
        }
        // The counter's double click toggles the flag; the rows widen for the longer text.
        TTreeWindow window(*home.Dm);
        window.View.expandAll();
        home.Device(1002)->StateRecord().IPMgmtMode = 0;
        QStyleOptionViewItem option;
        option.font = window.View.font();
        const QModelIndex edge = window.IndexOf(home.Object(1002));
        const auto width = [&] { return window.View.Delegate()->sizeHint(option, edge).width(); };
        const int narrow = width();
        QVERIFY(!window.View.ShowIdentifiers());
        window.View.ToggleShowIdentifiers();
        QVERIFY(window.View.ShowIdentifiers());
        QVERIFY(width() > narrow);
        window.View.ToggleShowIdentifiers();
        QVERIFY(!window.View.ShowIdentifiers());
    }

    // The cells in both blink phases, rendered from a real data module's tree: hidden pictures of alarmed cells,
    // alternating pictures, red names, the fault and the own switch's triangles.
    void CellsPaintAlarmsInBothBlinkPhases() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("Core room"), 0, 0));
        QVERIFY(home.Insert(6, QStringLiteral("Closed"), 0, 0));
        QVERIFY(home.Insert(1001, QStringLiteral("Own switch"), 1, 5, 1));
        QVERIFY(home.Insert(1002, QStringLiteral("Query error"), 2, 5, 2));
        QVERIFY(home.Insert(1003, QStringLiteral("Stopped router"), 2, 5, 3));
        QVERIFY(home.Insert(1004, QStringLiteral("AP stopped"), 7, 5, 4));
        QVERIFY(home.Insert(1005, QStringLiteral("Dead server"), 3, 5, 5));
        QVERIFY(home.Insert(1006, QStringLiteral("Off switch"), 1, 5, 6));
        QVERIFY(home.Insert(1007, QStringLiteral("Hidden dead"), 4, 6, 7));
        QVERIFY(home.Insert(1008, QStringLiteral("Fault SNMP"), 2, 5, 8));
        home.Load();
        const auto set = [&](int ID, std::uint8_t Link, std::uint8_t Agent, bool Snmp) {
            TKRODevice* d = home.Device(ID);
            d->SetActive(true);
            d->SetLinkState(Link);
            d->SetAgentState(Agent);
            d->SupportSNMP = Snmp;
        };
        set(1001, 4, 1, false);
        home.Device(1001)->SetAlarmFlags(kAlarmHot);
        set(1002, 4, 4, false); // 10: alternates with 9
        set(1003, 4, 7, false); // 11: red name
        set(1004, 4, 7, false); // 31: plain
        set(1005, 4, 6, false); // dead: alarmed
        set(1006, 4, 1, false);
        home.Device(1006)->SetActive(false); // 7: nothing but the picture
        home.Device(1006)->SetAlarmFlags(kAlarmFanOff);
        set(1007, 4, 6, false); // alarms its collapsed group
        set(1008, 4, 1, true);
        home.Device(1008)->SetAgentState(2); // 9 with the fault triangle

        TTreeWindow window(*home.Dm);
        TDeviceTreeView& view = window.View;
        view.expand(window.IndexOf(home.List().RootNode()->Object));
        view.expand(window.IndexOf(home.Object(5)));
        QVERIFY(!view.isExpanded(window.IndexOf(home.Object(6))));
        view.setCurrentIndex(window.IndexOf(home.Object(1004)));
        QCOMPARE(window.Cell(home.Object(1002)).height(), 19);

        TAppOptions& options = home.Side.Options();
        options.SetBlinkPhase(true);
        const QImage on = kro::test::RenderWidget(view).convertToFormat(QImage::Format_RGB32);
        kro::test::SaveWidgetShot(view, QStringLiteral("DeviceTree_BlinkOn"));
        options.SetBlinkPhase(false);
        const QImage off = kro::test::RenderWidget(view).convertToFormat(QImage::Format_RGB32);
        kro::test::SaveWidgetShot(view, QStringLiteral("DeviceTree_BlinkOff"));

        const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
        const TDMImageList& pictures = home.Dm->Images()->ImgList_DeviceState2();
        const QColor base = view.palette().color(QPalette::Base);
        const auto imageRect = [&](int ID) {
            return TDeviceTreeDelegate::ImageRect(window.Cell(home.Object(ID))).translated(origin);
        };
        const auto pictureRect = [&](int ID) {
            const QRect r = imageRect(ID);
            return QRect(r.left() + 1, r.top() + 1, 18, 18);
        };
        const auto textRect = [&](int ID) {
            const QRect cell = window.Cell(home.Object(ID)).translated(origin);
            return QRect(imageRect(ID).right() + 1, cell.top(), cell.right() - imageRect(ID).right(), cell.height());
        };
        // The picture as the list draws it on the content colour.
        const auto expected = [&](int Index) {
            QImage image(18, 18, QImage::Format_RGB32);
            image.fill(base);
            QPainter p(&image);
            pictures.Draw(p, 0, 0, Index);
            return image;
        };
        const auto shown = [&](const QImage& Shot, int ID) { return Shot.copy(pictureRect(ID)); };
        const auto blank = [&](const QImage& Shot, int ID) {
            const QRect r = imageRect(ID).adjusted(-1, 0, 0, 0);
            return CountPixels(Shot, r, [](QRgb) { return true; }) ==
                   CountPixels(Shot, r, [](QRgb p) { return qGray(p) > 245; });
        };

        // Alternating picture: 10 while on, 9 while off.
        QCOMPARE(shown(on, 1002), expected(10));
        QCOMPARE(shown(off, 1002), expected(9));
        // Dead SNMP device and the collapsed group with a dead device below: hidden while on, shown while off.
        for (const int id : {1005, 6}) {
            QVERIFY2(blank(on, id), qPrintable(QString::number(id)));
            QVERIFY2(!blank(off, id), qPrintable(QString::number(id)));
        }
        QCOMPARE(shown(off, 1005), expected(4 * 3 + 3));
        QCOMPARE(shown(off, 6), expected(0));
        // The expanded group draws its picture in both phases: its alarm shows on the node below.
        QCOMPARE(shown(on, 5), expected(0));
        // Red name for 11, in both phases; an AP in Service Stop (31) is neither blinked nor red.
        for (const QImage* shot : {&on, &off}) {
            QVERIFY(CountPixels(*shot, textRect(1003), IsRed) > 10);
            QCOMPARE(CountPixels(*shot, textRect(1004), IsRed), 0);
            QCOMPARE(CountPixels(*shot, textRect(1004), IsYellow), 0);
            QCOMPARE(shown(*shot, 1004), expected(31));
            // The inactive own switch: its picture and no triangle, although its fan alarm is set.
            QCOMPARE(CountPixels(*shot, imageRect(1006), IsRed) + CountPixels(*shot, imageRect(1006), IsYellow), 0);
        }
        // The fault triangle at the picture's top left, the own switch's at its top right.
        const QRect fault = imageRect(1008);
        QVERIFY(IsRed(on.pixel(fault.left() + 3, fault.top() + 3)));
        QVERIFY(IsYellow(off.pixel(fault.left() + 3, fault.top() + 3)));
        const QRect own = imageRect(1001);
        const int r = own.right() + 1;
        QVERIFY(IsRed(on.pixel(r - 4, own.top() + 3)));
        QVERIFY(IsYellow(off.pixel(r - 4, own.top() + 3)));
        QVERIFY(CountDark(on, QRect(r - 7, own.top(), 8, 8)) > 3); // the black outline
        // No triangle where no fault: the alternating device does not support SNMP.
        QVERIFY(!IsRed(on.pixel(imageRect(1002).left() + 3, imageRect(1002).top() + 3)));
        QVERIFY(!IsYellow(off.pixel(imageRect(1002).left() + 3, imageRect(1002).top() + 3)));

        // The drop target's name is bold.
        const int regular = CountDark(on, textRect(1005));
        view.Delegate()->SetDropTarget(home.Object(1005));
        options.SetBlinkPhase(true);
        const QImage bold = kro::test::RenderWidget(view).convertToFormat(QImage::Format_RGB32);
        view.Delegate()->SetDropTarget(nullptr);
        QVERIFY2(CountDark(bold, textRect(1005)) > regular, qPrintable(QStringLiteral("%1").arg(regular)));

        // The red name turns yellow on the selected node of the focused tree.
        view.setCurrentIndex(window.IndexOf(home.Object(1003)));
        QApplication::setActiveWindow(&view);
        view.setFocus();
        if (QTest::qWaitFor([&] { return view.hasFocus(); }, 5000)) {
            const QImage focused = kro::test::RenderWidget(view).convertToFormat(QImage::Format_RGB32);
            QVERIFY(CountPixels(focused, textRect(1003), IsYellow) > 10);
            QCOMPARE(CountPixels(focused, textRect(1003), IsRed), 0);
        }
    }

    // A drag while unlocked: the move over rows sets the drop target by the rule; the drop moves the object in
    // the current view, stores that view's column in table Device and re-sorts; a top-level node gets parent 0.
    void DropStoresTheNewParentOfTheCurrentView() {
        struct TCase {
            TViewMode Mode;
            const char* Column;
        };
        for (const TCase c : {TCase{ViewLogical, "PID_Logical"}, TCase{ViewNetClass, "PID_NetClass"},
                              TCase{ViewDepartment, "PID_Department"}}) {
            TTreeHome home;
            QVERIFY2(home.Ok, qPrintable(home.Error));
            QVERIFY(home.Insert(5, QStringLiteral("A"), 0, 0));
            QVERIFY(home.Insert(6, QStringLiteral("B"), 0, 0));
            QVERIFY(home.Insert(1002, QStringLiteral("moved"), 2, 5, 50));
            QVERIFY(home.Insert(1003, QStringLiteral("b first"), 2, 6, 10));
            QVERIFY(home.Insert(1004, QStringLiteral("b last"), 2, 6, 90));
            // Its group is not listed: it waits at the tree's top.
            QVERIFY(home.Insert(1009, QStringLiteral("orphan"), 2, 77, 0));
            home.Load();
            home.List().SetViewMode(c.Mode);
            TTreeWindow window(*home.Dm);
            TDragProbeView& view = window.View;
            view.expandAll();

            const auto moveOver = [&](const TManageObj* Target, int X) {
                const QRect cell = window.Cell(Target);
                QMimeData data;
                QDragMoveEvent move(QPoint(X, cell.center().y()), Qt::MoveAction, &data, Qt::LeftButton,
                                    Qt::NoModifier);
                view.dragMoveEvent(&move);
                return move.isAccepted();
            };
            const auto drop = [&] {
                QMimeData data;
                QDropEvent event(QPointF(100, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
                view.dropEvent(&event);
            };

            // Locked: no drag starts.
            view.FocusObject(home.Object(1002));
            view.BeginNodeDrag();
            QCOMPARE(view.DraggedObject(), nullptr);
            view.MN_lockDeviceTreeClick();
            QVERIFY(!view.Locked());
            view.FocusObject(home.Object(1002));
            view.BeginNodeDrag();
            QCOMPARE(view.DraggedObject(), home.Object(1002));

            // Refused: its own parent, itself, left of B's indentation (B is at level 1).
            QVERIFY(!moveOver(home.Object(5), 200));
            QVERIFY(!moveOver(home.Object(1002), 200));
            QVERIFY(!moveOver(home.Object(6), 1 * 20 + 45));
            QCOMPARE(view.DropTarget(), nullptr);
            QVERIFY(moveOver(home.Object(6), 1 * 20 + 46));
            QCOMPARE(view.DropTarget(), home.Object(6));
            home.Dm->ManageSocket()->Spool().TakeAll();
            drop();
            // The server hears of the device's new parent in that view.
            const std::vector<TSpoolMsg> sent = home.Dm->ManageSocket()->Spool().TakeAll();
            QCOMPARE(sent.size(), std::size_t(1));
            QCOMPARE(
                (std::vector<int>{sent[0].Code, sent[0].Value8, sent[0].Value12, sent[0].Value16, sent[0].Value20}),
                (std::vector<int>{cmdDeviceChanged, dcParentChanged, 6, 1002, int(c.Mode)}));
            QCOMPARE(view.DraggedObject(), nullptr);
            QCOMPARE(view.DropTarget(), nullptr);
            QCOMPARE(home.Object(1002)->GetParentID(c.Mode), 6);
            QCOMPARE(home.Column(c.Column, 1002).toInt(), 6);
            // Only the shown view's column is written.
            for (const char* other : {"PID_Logical", "PID_NetClass", "PID_Department"}) {
                if (QByteArray(other) != c.Column) {
                    QCOMPARE(home.Column(other, 1002).toInt(), 5);
                }
            }
            QCOMPARE(home.ChildNames(6), (QStringList{"b first", "moved", "b last"}));
            QCOMPARE(view.FocusedObject(), home.Object(1002));

            // A node from the tree's top goes to parent 0 (under the root group), wherever it is dropped.
            QCOMPARE(home.Object(1009)->TreeNode.Parent, home.List().TopNode());
            view.FocusObject(home.Object(1009));
            view.BeginNodeDrag();
            QVERIFY(moveOver(home.Object(6), 1 * 20 + 60));
            drop();
            QCOMPARE(home.Object(1009)->GetParentID(c.Mode), 0);
            QCOMPARE(home.Column(c.Column, 1009).toInt(), 0);
            QCOMPARE(home.Object(1009)->TreeNode.Parent, home.List().RootNode());

            // A drop without a target changes nothing and ends the drag.
            view.FocusObject(home.Object(1003));
            view.BeginNodeDrag();
            QVERIFY(!moveOver(home.Object(6), 200)); // its parent
            drop();
            QCOMPARE(view.DraggedObject(), nullptr);
            QCOMPARE(home.Column(c.Column, 1003).toInt(), 6);
        }
    }

    // Up and down exchange the sort indexes of two siblings in table Device, in one transaction; a refused
    // second row leaves both rows and both objects as they were. BTN_UP on a first child stays disabled.
    void ReorderWritesBothRowsOrNeither() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("A"), 0, 0));
        QVERIFY(home.Insert(1002, QStringLiteral("one"), 2, 5));
        QVERIFY(home.Insert(1003, QStringLiteral("two"), 2, 5));
        QVERIFY(home.Insert(1004, QStringLiteral("three"), 2, 5, 1010));
        home.Load();
        TTreeWindow window(*home.Dm);
        TDeviceTreeView& view = window.View;
        view.expandAll();
        QCOMPARE(home.ChildNames(5), (QStringList{"one", "two", "three"}));
        const auto sorts = [&] {
            return QList<int>{home.Column("SortIDX", 1002).toInt(), home.Column("SortIDX", 1003).toInt(),
                              home.Column("SortIDX", 1004).toInt()};
        };
        const auto buttons = [&] { return std::pair(window.Up.isEnabled(), window.Down.isEnabled()); };

        // Locked: nothing moves.
        view.FocusObject(home.Object(1003));
        view.MoveFocused(true);
        QCOMPARE(sorts(), (QList<int>{0, 0, 1010}));
        QVERIFY(window.Panel.isHidden());

        view.MN_lockDeviceTreeClick();
        QVERIFY(!window.Panel.isHidden());
        QCOMPARE(buttons(), std::pair(true, true));
        // Unset sort indexes count as the objects' own identifiers.
        view.MoveFocused(true);
        QCOMPARE(sorts(), (QList<int>{1003, 1002, 1010}));
        QCOMPARE(home.ChildNames(5), (QStringList{"two", "one", "three"}));
        QCOMPARE(view.FocusedObject(), home.Object(1003));
        QCOMPARE(buttons(), std::pair(false, true));
        view.MoveFocused(true); // the first child: nothing
        QCOMPARE(sorts(), (QList<int>{1003, 1002, 1010}));
        QCOMPARE(buttons(), std::pair(false, true));

        view.FocusObject(home.Object(1004));
        QCOMPARE(buttons(), std::pair(true, false));
        view.MoveFocused(false); // the last child: nothing
        QCOMPARE(sorts(), (QList<int>{1003, 1002, 1010}));

        // The neighbour's row is refused: the focused row written first is rolled back with it.
        QVERIFY(home.Exec(QStringLiteral("CREATE TRIGGER refuse_sort BEFORE UPDATE OF SortIDX ON Device "
                                         "WHEN NEW.DEVICE_ID = 1003 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        view.FocusObject(home.Object(1002));
        view.MoveFocused(true);
        QCOMPARE(sorts(), (QList<int>{1003, 1002, 1010}));
        QCOMPARE(home.Object(1002)->SortIDX(), 1003);
        QCOMPARE(home.Object(1003)->SortIDX(), 1002);
        QCOMPARE(home.ChildNames(5), (QStringList{"two", "one", "three"}));
        QVERIFY(home.Exec(QStringLiteral("DROP TRIGGER refuse_sort")));
        view.MoveFocused(false);
        QCOMPARE(sorts(), (QList<int>{1010, 1002, 1003}));
        QCOMPARE(home.ChildNames(5), (QStringList{"two", "three", "one"}));

        // The root group at the tree's top keeps its place.
        view.FocusObject(home.List().RootNode()->Object);
        QCOMPARE(buttons(), std::pair(false, false));
    }

    // The lock's captions, the reorder panel and the drag mode.
    void LockTogglesCaptionPanelAndDragMode() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        home.Load();
        TTreeWindow window(*home.Dm);
        TDeviceTreeView& view = window.View;
        struct TState {
            bool Locked;
            const char* Caption;
        };
        for (const TState s : {TState{true, "Unlock Device Tree"}, TState{false, "Lock Device Tree"},
                               TState{true, "Unlock Device Tree"}}) {
            QCOMPARE(view.Locked(), s.Locked);
            QCOMPARE(window.Lock.text(), QString::fromLatin1(s.Caption));
            QCOMPARE(window.Panel.isHidden(), s.Locked);
            QCOMPARE(view.dragEnabled(), !s.Locked);
            view.MN_lockDeviceTreeClick();
            view.MN_lockDeviceTreeClick();
            QCOMPARE(view.Locked(), s.Locked);
            view.MN_lockDeviceTreeClick();
        }
    }

    // A new focused node: the receivers run with the tree disabled under a busy cursor; afterwards the tree is
    // enabled again, the cursor restored and, unlocked, the reorder buttons follow the node.
    void FocusChangeDisablesTheTreeWhileReceiversRun() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("A"), 0, 0));
        QVERIFY(home.Insert(1002, QStringLiteral("one"), 2, 5));
        QVERIFY(home.Insert(1003, QStringLiteral("two"), 2, 5));
        home.Load();
        TTreeWindow window(*home.Dm);
        TDeviceTreeView& view = window.View;
        view.expandAll();
        view.MN_lockDeviceTreeClick();
        std::vector<std::pair<bool, bool>> during; // enabled, busy cursor
        std::vector<TManageObj*> seen;
        connect(&view, &TDeviceTreeView::FocusedObjectChanged, this, [&](TManageObj* Object) {
            seen.push_back(Object);
            const QCursor* cursor = QApplication::overrideCursor();
            during.emplace_back(view.isEnabled(), cursor != nullptr && cursor->shape() == Qt::WaitCursor);
        });
        view.FocusObject(home.Object(1003));
        view.FocusObject(home.Object(1002));
        QCOMPARE(seen, (std::vector<TManageObj*>{home.Object(1003), home.Object(1002)}));
        for (const auto& d : during) {
            QCOMPARE(d, std::pair(false, true));
        }
        QVERIFY(view.isEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(std::pair(window.Up.isEnabled(), window.Down.isEnabled()), std::pair(false, true));
    }

    // The keyboard filter acts while the tree has the focus; F5 asks for a reload; a double click asks for the
    // edit and does not expand the node.
    void KeysFocusAndDoubleClick() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("A"), 0, 0));
        QVERIFY(home.Insert(1002, QStringLiteral("one"), 2, 5));
        home.Load();
        TTreeWindow window(*home.Dm);
        TDeviceTreeView& view = window.View;
        TAppOptions& options = home.Side.Options();
        options.KeyThrottle = false;
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&view, &in);
        QVERIFY(options.KeyThrottle);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&view, &out);
        QVERIFY(!options.KeyThrottle);

        QSignalSpy reload(&view, &TDeviceTreeView::ReloadRequested);
        QTest::keyClick(&view, Qt::Key_F5);
        QCOMPARE(reload.count(), 1);

        view.expand(window.IndexOf(home.List().RootNode()->Object));
        std::vector<TManageObj*> edit;
        connect(&view, &TDeviceTreeView::EditRequested, this, [&](TManageObj* Object) { edit.push_back(Object); });
        const QModelIndex group = window.IndexOf(home.Object(5));
        QVERIFY(!view.isExpanded(group));
        const QPoint at = window.Cell(home.Object(5)).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(edit, std::vector<TManageObj*>{home.Object(5)});
        QVERIFY(!view.isExpanded(group));
    }

    // Deleting a node: the map removes the shapes of an object that has one, then the object leaves the list.
    void DeleteRemovesMapShapesThenTheObject() {
        TTreeHome home;
        QVERIFY2(home.Ok, qPrintable(home.Error));
        QVERIFY(home.Insert(5, QStringLiteral("A"), 0, 0));
        QVERIFY(home.Insert(1002, QStringLiteral("on the map"), 2, 5));
        QVERIFY(home.Insert(1003, QStringLiteral("not on it"), 2, 5));
        home.Load();
        TTreeWindow window(*home.Dm);
        TRecordingMap map;
        int shape = 0;
        home.Object(1002)->MapShape = &shape;
        const int before = home.List().GetCount();
        QVERIFY(window.View.NodeHasChildren(home.Object(5)));
        QVERIFY(!window.View.NodeHasChildren(home.Object(1002)));
        QVERIFY(!window.View.NodeHasChildren(nullptr));
        window.View.DeleteObject(home.Object(1002), &map);
        window.View.DeleteObject(home.Object(1003), &map);
        window.View.DeleteObject(nullptr, &map);
        QCOMPARE(map.Removed, std::vector<int>{1002});
        QCOMPARE(home.Object(1002), nullptr);
        QCOMPARE(home.Object(1003), nullptr);
        QCOMPARE(home.List().GetCount(), before - 2);
        QCOMPARE(home.ChildNames(5), QStringList{});
        QVERIFY(!window.View.NodeHasChildren(home.Object(5)));
    }
};

KRO_WIDGET_TEST(U_DeviceTreeViewTest)

} // namespace
} // namespace kro::console

#include "U_DeviceTreeView_test.moc"
