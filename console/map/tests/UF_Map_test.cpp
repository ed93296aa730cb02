// The map page on the main screen over a real data module (the server's listener in this process, the server's
// database on each engine): which map shows for a selection, what a stored map binds to, what a click on a shape
// does, the shapes of a deleted object, docking and floating, the editor button, and damaged maps.

#include "console/map/UF_Map.h"

#include "ui_UF_Map.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"
#include "console/map/U_MapWindows.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/MainScreenWorld.h"

#include "common/db/KroQuery.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <stdexcept>

namespace kro::console {
namespace {

using map::TMapDocument;
using map::TMapShapeRecord;
using test::TScreenWorld;

TMapShapeRecord Shape(const char* Kind, int DeviceID, const QString& Text, double X, double Y, int Parent = -1) {
    TMapShapeRecord s;
    s.Kind = QString::fromLatin1(Kind);
    s.DeviceID = DeviceID;
    s.Text = Text;
    s.X = X;
    s.Y = Y;
    s.Parent = Parent;
    std::unique_ptr<TNetworkShape> made = CreateMapShape(s.Kind);
    s.DeviceType = made->DeviceType();
    return s;
}

// The root's map: the group "Floor 1", the router "Edge" with a lamp, a device that is gone, the internet.
TMapDocument RootMap() {
    TMapDocument d;
    d.Shapes = {Shape("TManagementGroup", 5, QStringLiteral("stored floor"), 40, 40),
                Shape("TRouter", 1002, QStringLiteral("stored edge"), 240, 40),
                Shape("TStateLamp", -1, QString(), 250, 44, 1), Shape("TServer", 1999, QStringLiteral("gone"), 40, 200),
                Shape("TInternet", -1, QStringLiteral("Internet"), 240, 200)};
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{1, 4}}) {
        map::TMapConnectionRecord line;
        line.From = from;
        line.To = to;
        d.Connections.push_back(line);
    }
    return d;
}

// The group's map: the own switch "Core" with its lamp.
TMapDocument FloorMap() {
    TMapDocument d;
    d.Shapes = {Shape("TKQ106", 1001, QStringLiteral("Core"), 60, 60), Shape("TStateLamp", -1, QString(), 70, 64, 0)};
    return d;
}

// The main screen with the real map viewer in its map page, the viewer's messages and focus requests recorded.
struct TMapWorld {
    explicit TMapWorld(const std::string& Engine) : World(Engine) {}

    bool Start(int Level = kAdminLevel) {
        if (!World.Database.Ok()) {
            return false;
        }
        if (!World.Start() || !World.LogIn(Level)) {
            return false;
        }
        ConsoleServices().Factories.MapViewer = [this](QWidget* Screen, QWidget* Sheet) -> std::unique_ptr<IMapViewer> {
            TMapViewHooks hooks;
            hooks.Message = [this](const QString& Text) { Messages << Text; };
            hooks.EditMap = [this](QWidget*, TMapScene& Scene, qint64 MapID) {
                if (Edit) {
                    Edit(Scene, MapID);
                }
            };
            return TFM_Map::CreateInSheet(Screen, Sheet, true, std::move(hooks));
        };
        Screen = &World.MakeScreen();
        Screen->resize(1100, 720);
        Screen->show();
        Map = dynamic_cast<TFM_Map*>(Screen->Pages()->MapViewer());
        return Map != nullptr;
    }

    void Store(int ID, const QByteArray& Blob) {
        TKroQuery q(World.Database.Db(), QStringLiteral("store a map"));
        QVERIFY2(q.Prepare(QStringLiteral("UPDATE Device SET MAP_DATA = :pData WHERE DEVICE_ID = :pID")) &&
                     q.Bind(QStringLiteral("pData"), Blob) && q.Bind(QStringLiteral("pID"), ID) && q.Exec(),
                 qPrintable(q.LastError()));
    }
    QByteArray Stored(int ID) {
        TKroQuery q(World.Database.Db(), QStringLiteral("read a map"));
        if (!q.Prepare(QStringLiteral("SELECT MAP_DATA FROM Device WHERE DEVICE_ID = :pID")) ||
            !q.Bind(QStringLiteral("pID"), ID) || !q.Exec() || !q.Next()) {
            return QByteArray("none");
        }
        return q.Value(0).toByteArray();
    }
    TManagementShape* ShapeOf(int DeviceID) {
        for (TManagementShape* s : Map->Scene().ManagementShapes()) {
            if (s->DeviceID == DeviceID) {
                return s;
            }
        }
        return nullptr;
    }

    TScreenWorld World;
    TFM_MainScreen* Screen = nullptr;
    TFM_Map* Map = nullptr;
    QStringList Messages;
    std::function<void(TMapScene&, qint64)> Edit;
};

class UF_MapTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // A device without child nodes shows its parent's map, one with child nodes and a group their own; the same
    // object again does not reload; while the page is hidden a change is stored, not loaded; IsActive loads the
    // object's own map. The up button follows the tree.
    void WhichMapShows() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        TFM_Map& map = *w.Map;
        struct TCase {
            int Select;
            qint64 MapID;
            bool Up;
        };
        for (const TCase& c : std::vector<TCase>{{1001, 5, true}, {1002, 0, true}, {5, 5, true}, {0, 0, false}}) {
            map.SetActiveMapItem(w.World.Object(c.Select));
            QCOMPARE(map.MapID(), c.MapID);
            QCOMPARE(map.Form().BTN_GoParent->isEnabled(), c.Up);
        }
        // The device list places no node below a device; a device node given a child by hand shows its own map.
        TTreeNode child;
        w.World.Object(1002)->TreeNode.Children.push_back(&child);
        map.SetActiveMapItem(w.World.Object(1002));
        w.World.Object(1002)->TreeNode.Children.clear();
        QCOMPARE(map.MapID(), 1002);
        map.SetActiveMapItem(w.World.Object(0));
        const int loads = map.LoadCount();
        map.SetActiveMapItem(w.World.Object(0));
        QCOMPARE(map.LoadCount(), loads);

        map.SetIsActive(false);
        map.SetActiveMapItem(w.World.Object(5));
        QCOMPARE(map.MapID(), 5);
        QCOMPARE(map.LoadCount(), loads);
        QVERIFY(!MapLoading());
        map.SetActiveMapItem(w.World.Object(1001));
        QCOMPARE(map.MapID(), 5);
        map.SetIsActive(true); // the object's own identifier, as the page's open point has it
        QCOMPARE(map.MapID(), 1001);
        QCOMPARE(map.LoadCount(), loads + 1);

        // Up: the tree's selection moves to the parent, and the map with it.
        w.Screen->Tree()->FocusObject(w.World.Object(1001));
        QTRY_COMPARE(map.ActiveMapItem(), w.World.Object(1001));
        map.BTN_GoParentClick();
        QTRY_COMPARE(map.ActiveMapItem(), w.World.Object(5));
        QCOMPARE(map.MapID(), 5);
    }

    // A map stored with its panel's settings shows them on the map page: the view's bevel, a frame around the
    // shape under the mouse, the shape's text as its hint; the next map, stored without them, shows none.
    void StoredPanelShows() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        TMapDocument panel = FloorMap();
        panel.Bevel = map::TMapBevel::Lowered;
        panel.Border = true;
        panel.Gradient = {true, 0xFFFFFFFF, 0xFF3060C0, map::TMapGradientDirection::TopBottom};
        panel.HotTrack = true;
        panel.ShowHints = true;
        w.Store(5, map::WriteMapDocument(panel));
        w.Store(0, map::WriteMapDocument(RootMap()));
        w.Map->SetActiveMapItem(w.World.Object(5));
        QCOMPARE(w.Map->MapID(), 5);
        TMapView& view = *w.Map->MapView();
        TMapScene& scene = w.Map->Scene();
        QCOMPARE(view.frameShape(), QFrame::WinPanel);
        QCOMPARE(view.frameShadow(), QFrame::Sunken);
        QVERIFY(scene.Gradient == panel.Gradient);
        TManagementShape* core = w.ShapeOf(1001);
        QVERIFY(core != nullptr);
        const QPoint over = view.mapFromScene(core->mapToScene(core->ShapeRect().center()));
        QMouseEvent move(QEvent::MouseMove, over, view.viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        QCOMPARE(scene.HotShape(), static_cast<TNetworkShape*>(core));
        QCOMPARE(scene.HintAt(view.mapToScene(over)), QStringLiteral("Core"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&view, &leave);
        QVERIFY(scene.HotShape() == nullptr);
        QVERIFY(!kro::test::SaveWidgetShot(view, QStringLiteral("Map-panel")).isEmpty());

        w.Map->SetActiveMapItem(w.World.Object(0));
        QCOMPARE(w.Map->MapID(), 0);
        QCOMPARE(view.frameShape(), QFrame::NoFrame);
        QVERIFY(!scene.Gradient.Visible && !scene.HotTrack && !scene.ShowHints);
        QVERIFY(w.Messages.isEmpty());
    }

    // A group without a stored map: an empty diagram with the default selection colours.
    void EmptyMapDefaults() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        w.Map->SetActiveMapItem(w.World.Object(5));
        QVERIFY(w.Map->Scene().items().isEmpty());
        QCOMPARE(w.Map->Scene().SelectedColor, QColor(179, 217, 255));
        QCOMPARE(w.Map->Scene().SelectedTextColor, QColor(Qt::black));
        QCOMPARE(w.Map->Scene().backgroundBrush().color(), QColor(243, 243, 243));
        QVERIFY(w.Messages.isEmpty());
    }

    // On each engine: a stored map loads with its shapes bound by DeviceID (stored texts kept, MapShape set), a
    // shape whose object is gone unbound, lamps under their shapes, the lines; it saves back as stored.
    void StoredMapBinds() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            TMapWorld w(engine);
            QVERIFY2(w.Start(), engine.c_str());
            const TMapDocument stored = RootMap();
            w.Store(0, map::WriteMapDocument(stored));
            w.Map->SetActiveMapItem(w.World.Object(5));
            w.Map->SetActiveMapItem(w.World.Object(0));
            QCOMPARE(w.Map->MapID(), 0);
            TMapScene& scene = w.Map->Scene();
            QCOMPARE(scene.Shapes().size(), 5);
            QCOMPARE(scene.Connections().size(), 2);
            TManagementShape* floor = w.ShapeOf(5);
            TManagementShape* edge = w.ShapeOf(1002);
            TManagementShape* gone = w.ShapeOf(1999);
            QVERIFY(floor && edge && gone);
            QCOMPARE(floor->Link(), w.World.Object(5));
            QCOMPARE(floor->Text, QStringLiteral("stored floor"));
            QCOMPARE(w.World.Object(5)->MapShape, static_cast<void*>(floor));
            QCOMPARE(edge->Link(), w.World.Object(1002));
            QVERIFY(edge->StateLamp() != nullptr);
            QCOMPARE(edge->StateLamp()->parentItem(), edge);
            QCOMPARE(gone->Link(), nullptr);
            QVERIFY(DecideShapeLook(gone->Link(), gone->Counter()).NotLinked);
            QVERIFY(scene.selectedItems().isEmpty());
            QVERIFY(!scene.DesignMode());
            QVERIFY(!MapLoading());
            const TMapDocument again = scene.SaveDocument();
            QCOMPARE(again.Shapes.size(), stored.Shapes.size());
            for (std::size_t i = 0; i < stored.Shapes.size(); ++i) {
                QCOMPARE(again.Shapes[i].Kind, stored.Shapes[i].Kind);
                QCOMPARE(again.Shapes[i].Text, stored.Shapes[i].Text);
                QCOMPARE(again.Shapes[i].Parent, stored.Shapes[i].Parent);
                QCOMPARE(again.Shapes[i].X, stored.Shapes[i].X);
                QCOMPARE(again.Shapes[i].Y, stored.Shapes[i].Y);
            }
            QCOMPARE(again.Connections, stored.Connections);
        }
    }

    // On each engine: a blob of the old kit, garbage and an unknown kind each give an empty map and a message.
    void DamagedMapsGiveAnEmptyMap() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            TMapWorld w(engine);
            QVERIFY2(w.Start(), engine.c_str());
            const QByteArray unknown = map::WriteMapDocument(RootMap()).replace("TRouter", "TRxuter");
            for (const QByteArray& blob : {QByteArray("TPF0\x0bTTree", 10), QByteArray(300, '\x7f'),
                                           map::WriteMapDocument(RootMap(), false).replace("TRouter", "TRxuter")}) {
                w.Messages.clear();
                w.Store(5, blob);
                w.Map->SetActiveMapItem(w.World.Object(0));
                w.Map->SetActiveMapItem(w.World.Object(5));
                QVERIFY(w.Map->Scene().items().isEmpty());
                QCOMPARE(w.Messages.size(), 1);
                QVERIFY(!MapLoading());
            }
            QVERIFY(w.Messages.first().contains(QLatin1String("does not know")));
        }
    }

    // Clicking a group shape drills into the group; an own switch or an SNMP device opens its page (3084); a
    // device without SNMP is only selected; a lamp selects its shape.
    void ClicksOnShapes() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        w.Store(0, map::WriteMapDocument(RootMap()));
        w.Store(5, map::WriteMapDocument(FloorMap()));
        w.Screen->Tree()->FocusObject(w.World.Object(0));
        QTRY_COMPARE(w.Map->MapID(), 0);
        QSignalSpy opened(w.World.DM->Bus(), &TConsoleBus::MapSelectDevice);
        TMapView& view = *w.Map->MapView();
        auto click = [&](TNetworkShape* Shape) {
            w.Map->Scene().clearSelection();
            QCoreApplication::processEvents();
            const QPoint at = view.mapFromScene(Shape->mapToScene(Shape->ShapeRect().center()));
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        };

        auto* edge = static_cast<TKRODevice*>(w.World.Object(1002));
        edge->SupportSNMP = false;
        click(w.ShapeOf(1002));
        QTRY_VERIFY(w.ShapeOf(1002)->isSelected());
        w.Map->MapViewSelectShape(w.ShapeOf(1002)); // handled at once: nothing sent
        QCOMPARE(opened.count(), 0);

        edge->SupportSNMP = true;
        w.Map->MapViewSelectShape(w.ShapeOf(1002)->StateLamp());
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toInt(), 1002);
        QVERIFY(w.ShapeOf(1002)->isSelected());

        click(w.ShapeOf(5));
        QTRY_COMPARE(w.Map->MapID(), 5);
        QCOMPARE(w.Screen->Tree()->FocusedObject(), w.World.Object(5));
        QCOMPARE(w.ShapeOf(1001)->Link(), w.World.Object(1001));
        click(w.ShapeOf(1001));
        QTRY_COMPARE(opened.count(), 2);
        QCOMPARE(opened.at(1).at(0).toInt(), 1001);
    }

    // Own switches in a row 100 px apart with their lamps, as "Place All" leaves them: a click on each icon's centre
    // opens that switch, not its right-hand neighbour; a click between two icons, where only paint reaches,
    // selects nothing.
    void ClicksOnNeighboursInARow() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        const std::vector<int> ids{1031, 1032, 1033, 1034, 1035};
        TMapDocument row;
        const QSizeF lamp = TStateLamp().Size();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto device = std::make_unique<TKRODevice>(0, 0, 0, ids[i], QStringLiteral("Row %1").arg(i));
            device->SetDeviceType(kDeviceTypeOwnSwitch);
            w.World.DM->DeviceList()->AddObject(std::move(device));
            const double x = 50 + 100.0 * static_cast<double>(i);
            TMapShapeRecord switchShape = Shape("TKQ106", ids[i], QStringLiteral("Row %1").arg(i), x, 50);
            const QSizeF size = CreateMapShape(switchShape.Kind)->Size();
            row.Shapes.push_back(switchShape);
            row.Shapes.push_back(Shape("TStateLamp", -1, QString(), x + size.width() / 2 - lamp.width() / 2,
                                       50 + size.height() / 2 - lamp.height() / 2 - 3,
                                       static_cast<int>(row.Shapes.size()) - 1));
        }
        w.Store(0, map::WriteMapDocument(row));
        w.Screen->Tree()->FocusObject(w.World.Object(0));
        QTRY_COMPARE(w.Map->MapID(), 0);
        QSignalSpy opened(w.World.DM->Bus(), &TConsoleBus::MapSelectDevice);
        TMapView& view = *w.Map->MapView();
        TMapScene& scene = w.Map->Scene();
        for (const int id : ids) {
            TManagementShape* shape = w.ShapeOf(id);
            QVERIFY(shape != nullptr && shape->StateLamp() != nullptr);
            scene.clearSelection();
            QCoreApplication::processEvents();
            opened.clear();
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                              view.mapFromScene(shape->mapToScene(shape->ShapeRect().center())));
            QTRY_COMPARE(opened.count(), 1);
            QCOMPARE(opened.at(0).at(0).toInt(), id);
            QVERIFY(shape->isSelected());
        }
        TManagementShape* first = w.ShapeOf(ids[0]);
        scene.clearSelection();
        const QPointF gap = first->mapToScene(QPointF(first->ShapeRect().right() + 2, first->ShapeRect().center().y()));
        QVERIFY(w.ShapeOf(ids[1])->mapToScene(w.ShapeOf(ids[1])->ShapeRect()).boundingRect().left() > gap.x());
        QCOMPARE(scene.ShapeAt(gap), nullptr);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(gap));
        QVERIFY(scene.selectedItems().isEmpty());
    }

    // The shapes of an object whose node goes leave the shown map, not the stored one; MapShape is cleared.
    void RemoveLinkedShapesKeepsTheStoredMap() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        const QByteArray blob = map::WriteMapDocument(RootMap());
        w.Store(0, blob);
        w.Map->SetActiveMapItem(w.World.Object(0));
        QVERIFY(w.ShapeOf(1002) != nullptr);
        w.Map->RemoveLinkedShapes(w.World.Object(1002));
        QCOMPARE(w.ShapeOf(1002), nullptr);
        QCOMPARE(w.World.Object(1002)->MapShape, nullptr);
        QCOMPARE(w.Map->Scene().Shapes().size(), 3); // the router's lamp went with it
        QCOMPARE(w.Stored(0), blob);
        for (int i = 0; i < 3; ++i) {
            w.Map->RepaintMap(); // what is left paints on
        }
    }

    // Floating keeps section Map's bounds and hides the tab; docking writes them back and shows the tab again.
    void DockAndFloat() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        TFM_Map& map = *w.Map;
        TIniFile& ini = w.World.DM->Options().IniFile();
        auto* tabs = w.Screen->Pages()->PC_Main();
        const int index = tabs->indexOf(map.ParentTab());
        QVERIFY(index >= 0);
        QVERIFY(map.Import());
        ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Left"), 30);
        ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Top"), 40);
        ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Width"), 500);
        ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Height"), 300);
        map.SetImport(false);
        QVERIFY(map.isWindow());
        QCOMPARE(map.geometry().size(), QSize(500, 300));
        QCOMPARE(ini.ReadInteger(QStringLiteral("Map"), QStringLiteral("Dock"), -1), 0);
        QVERIFY(!tabs->isTabVisible(index));
        QVERIFY(map.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        map.resize(520, 310);
        map.SetImport(true);
        QVERIFY(!map.isWindow());
        QCOMPARE(map.parentWidget(), map.ParentTab());
        QCOMPARE(ini.ReadInteger(QStringLiteral("Map"), QStringLiteral("Dock"), -1), 1);
        QCOMPARE(ini.ReadInteger(QStringLiteral("Map"), QStringLiteral("Width"), -1), 520);
        QVERIFY(tabs->isTabVisible(index));
        QVERIFY(map.Form().CB_Import->isChecked());
    }

    // A floating map stored on a larger screen, or on a monitor since removed, opens whole, frame and all, on the
    // screen of now; one that fits opens where it was.
    void FloatingMapFitsTheScreen() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        TFM_Map& map = *w.Map;
        TIniFile& ini = w.World.DM->Options().IniFile();
        const QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        const QRect room = screen->availableGeometry();
        const struct {
            const char* What;
            QRect Stored;
            bool Kept;
        } cases[] = {
            {"a place that fits", QRect(room.topLeft() + QPoint(30, 40), QSize(300, 200)), true},
            {"on a monitor since removed", QRect(room.right() + 2000, room.bottom() + 2000, 300, 200), false},
            {"larger than the screen", QRect(room.topLeft(), room.size() * 3), false},
        };
        for (const auto& c : cases) {
            ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Left"), c.Stored.left());
            ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Top"), c.Stored.top());
            ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Width"), c.Stored.width());
            ini.WriteInteger(QStringLiteral("Map"), QStringLiteral("Height"), c.Stored.height());
            map.SetImport(false);
            QVERIFY2(map.isWindow(), c.What);
            QVERIFY2(room.contains(map.geometry()), qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                                                                   .arg(QLatin1String(c.What))
                                                                   .arg(map.geometry().x())
                                                                   .arg(map.geometry().y())
                                                                   .arg(map.geometry().width())
                                                                   .arg(map.geometry().height())));
            if (c.Kept) {
                QCOMPARE(map.geometry(), c.Stored);
            }
            map.SetImport(true);
            QVERIFY2(!map.isWindow(), c.What);
        }
    }

    // "Edit..." only for administrators; the key throttle is off while the editor runs and on again afterwards,
    // also after an error; the view then shows what is stored.
    void EditButton() {
        {
            TMapWorld viewer("sqlite");
            QVERIFY(viewer.Start(0));
            QVERIFY(!viewer.Map->Form().BTN_MapEdit->isEnabled());
        }
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        QVERIFY(w.Map->Form().BTN_MapEdit->isEnabled());
        w.Store(5, map::WriteMapDocument(FloorMap()));
        w.Map->SetActiveMapItem(w.World.Object(5));
        TAppOptions& options = w.World.DM->Options();
        bool throttleInside = true;
        w.Edit = [&](TMapScene& Scene, qint64 MapID) {
            throttleInside = options.KeyThrottle;
            QCOMPARE(MapID, 5);
            Scene.ClearMap(); // unsaved edits
        };
        w.Map->Form().BTN_MapEdit->click();
        QVERIFY(!throttleInside);
        QVERIFY(options.KeyThrottle);
        QCOMPARE(w.Map->Scene().Shapes().size(), 2);

        w.Edit = [](TMapScene&, qint64) { throw std::runtime_error("editor failed"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.Map->BTN_MapEditClick());
        QVERIFY(options.KeyThrottle);
    }

    // The wheel does nothing over the map; the scroll offsets are kept in the options when the viewer goes.
    void WheelAndOffsets() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        TMapDocument wide = FloorMap();
        wide.Shapes[0].X = 3000;
        wide.Shapes[1].X = 3010;
        w.Store(5, map::WriteMapDocument(wide));
        w.Map->SetActiveMapItem(w.World.Object(5));
        QScrollBar* h = w.Map->MapView()->horizontalScrollBar();
        QVERIFY(h->maximum() > 0);
        h->setValue(120);
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w.Map->MapView()->viewport(), &wheel);
        QCOMPARE(h->value(), 120);
        w.Screen->Pages()->FreeMapViewer();
        QCOMPARE(w.World.DM->Options().MapOffsetH, 120);
    }

    // The map page with groups and devices in several live states, in both blink phases.
    void Screenshots() {
        TMapWorld w("sqlite");
        QVERIFY(w.Start());
        w.Store(0, map::WriteMapDocument(RootMap()));
        w.Map->SetActiveMapItem(w.World.Object(0));
        w.World.Device(1001)->SetLinkState(2); // the group below has an alarm
        w.World.Device(1002)->SupportSNMP = true;
        w.World.Device(1002)->SetAgentState(2);
        QVERIFY(!kro::test::SaveWidgetShot(*w.Map, QStringLiteral("MapPage-1")).isEmpty());
        w.Map->RepaintMap();
        QVERIFY(!kro::test::SaveWidgetShot(*w.Map, QStringLiteral("MapPage-2")).isEmpty());
    }
};

KRO_WIDGET_TEST(UF_MapTest)

} // namespace
} // namespace kro::console

#include "UF_Map_test.moc"
