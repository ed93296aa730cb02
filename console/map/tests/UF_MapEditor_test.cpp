// The map editor over a real data module (the server's listener in this process, the server's database on each
// engine): taking the diagram over and giving it back, the caption, saving and the close question (also a save
// that fails), the gallery per map mode, the link list, adding shapes with their lamps, "Place All", and the
// editing commands on the diagram (keys, drags, the clipboard, the background picture, the preview), and the
// popups of a connection and of its points.

#include "console/map/UF_MapEditor.h"

#include "ui_UF_MapEditor.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapEditCommands.h"
#include "console/map/U_MapFormatDialogs.h"
#include "console/map/U_MapRuler.h"
#include "console/map/U_MapScene.h"
#include "testing/console/MainScreenWorld.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"
#include "testing/FreezeMeter.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace kro::console {
namespace {

using test::TScreenWorld;

// The site of the data module, an editor on a diagram of its own, and what the editor asked and showed.
struct TEditorWorld {
    explicit TEditorWorld(const std::string& Engine = "sqlite") : World(Engine) {}
    // The editor's database when not the data module's (a test's own settings).
    TKroDatabase* Database = nullptr;

    bool Start() {
        if (!World.Database.Ok() || !World.Start() || !World.LogIn(kAdminLevel)) {
            return false;
        }
        MapItemsStartUp(QString());
        return World.DM->Devices()->LoadDeviceList(false, -1) != nullptr;
    }
    TMapEditorHooks Hooks() {
        TMapEditorHooks hooks;
        hooks.Database = Database != nullptr ? Database : &World.DM->Sessions()->Server();
        hooks.Options = &World.DM->Options();
        hooks.Devices = World.DM->DeviceList();
        return hooks;
    }
    TFM_MapEditor& Open(qint64 MapID) {
        Editor.reset();
        TMapEditorHooks hooks = Hooks();
        hooks.AskYesNoCancel = [this](const QString& Caption, const QString& Text) {
            Questions << Caption + QLatin1Char('|') + Text;
            return Answer;
        };
        hooks.ShowError = [this](const QString&, const QString& Text) { Errors << Text; };
        hooks.ChoosePicture = [this](QWidget*, const QString& Filter) {
            Filters << Filter;
            return Picture;
        };
        hooks.AskSearch = [this](QWidget*) { return Search; };
        hooks.AskConnectionText = [this](QWidget*, const QString&) { return ConnectionText; };
        hooks.AskGradient = [this](QWidget*, const map::TMapGradient&) { return Gradient; };
        hooks.AskShadow = [this](QWidget*, const map::TMapShadow&) { return Shadow; };
        hooks.AskColor = [this](QWidget*, const QColor&) { return Colour; };
        hooks.AskTextFont = [this](QWidget*, const map::TMapFont& Current, const QFont&) {
            FontAsked = Current;
            return TextFont;
        };
        hooks.AskPoints = [this](QWidget*, const std::vector<map::TMapPointRecord>& Current) {
            PointsAsked = Current;
            return Points;
        };
        // A popup is answered by the item Choose names ("F&ormat/&Text..."), none when empty.
        hooks.RunPopup = [this](QMenu& Menu, const QPoint&) {
            Popups << Menu.objectName();
            if (QAction* a = ActionOf(Menu, Choose)) {
                a->trigger();
            }
        };
        Scene.AllowDelete = true;
        Scene.SetDesignMode(true);
        Editor = std::make_unique<TFM_MapEditor>(nullptr, Scene, MapID, std::move(hooks));
        Editor->resize(1000, 700);
        return *Editor;
    }
    QByteArray Stored(int ID) {
        TKroQuery q(World.Database.Db(), QStringLiteral("read a map"));
        if (!q.Prepare(QStringLiteral("SELECT MAP_DATA FROM Device WHERE DEVICE_ID = :pID")) ||
            !q.Bind(QStringLiteral("pID"), ID) || !q.Exec() || !q.Next()) {
            return QByteArray("none");
        }
        return q.Value(0).toByteArray();
    }
    TKRODevice* AddDevice(int ID, const QString& Name, std::uint8_t Type, int Model, int Parent = 5) {
        auto d = std::make_unique<TKRODevice>(Parent, 0, 0, ID, Name);
        d->SetDeviceType(Type);
        if (Model > 0) {
            d->SetModelCode(static_cast<std::uint8_t>(Model));
        }
        TKRODevice* raw = d.get();
        World.DM->DeviceList()->AddObject(std::move(d));
        return raw;
    }
    TManagementShape* ShapeOf(int ID) {
        for (TManagementShape* s : Scene.ManagementShapes()) {
            if (s->DeviceID == ID) {
                return s;
            }
        }
        return nullptr;
    }

    TScreenWorld World;
    TMapScene Scene;
    std::unique_ptr<TFM_MapEditor> Editor;
    QStringList Questions;
    QStringList Errors;
    QStringList Filters;
    int Answer = mrCancel;
    QString Picture;
    QString Search;
    std::optional<QString> ConnectionText;
    std::optional<map::TMapGradient> Gradient;
    std::optional<map::TMapShadow> Shadow;
    QColor Colour; // invalid: cancelled
    std::optional<map::TMapFont> TextFont;
    map::TMapFont FontAsked;
    std::optional<std::vector<map::TMapPointRecord>> Points;
    std::vector<map::TMapPointRecord> PointsAsked;
    QStringList Popups;
    QString Choose;

    // The item of a popup by its path of texts ("F&ormat/&Text..."); none when there is no such item.
    static QAction* ActionOf(QMenu& Menu, const QString& Path) {
        QMenu* menu = &Menu;
        const QStringList parts = Path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->text() == parts.at(i)) {
                    found = a;
                }
            }
            if (found == nullptr || i + 1 == parts.size()) {
                return found;
            }
            menu = found->menu();
            if (menu == nullptr) {
                return nullptr;
            }
        }
        return nullptr;
    }
    // The item of the editor's menu bar by its path ("F&ormat/Clip &Text").
    static QAction* MenuItem(TFM_MapEditor& Editor, const QString& Path) {
        auto* bar = Editor.findChild<QMenuBar*>();
        const qsizetype slash = Path.indexOf(QLatin1Char('/'));
        for (QAction* a : bar != nullptr ? bar->actions() : QList<QAction*>()) {
            if (a->text() == Path.left(slash) && a->menu() != nullptr) {
                return ActionOf(*a->menu(), Path.mid(slash + 1));
            }
        }
        return nullptr;
    }
    // The texts of a popup's items, submenus as "name/item".
    static QStringList ItemTexts(const QMenu& Menu, const QString& Prefix = QString()) {
        QStringList texts;
        for (QAction* a : Menu.actions()) {
            if (a->isSeparator()) {
                continue;
            }
            if (a->menu() != nullptr) {
                texts << ItemTexts(*a->menu(), Prefix + a->text() + QLatin1Char('/'));
            } else {
                texts << Prefix + a->text();
            }
        }
        return texts;
    }
};

// Refuses every update of table Device (a save that fails on the engine itself).
// "&Save" to its end: true when the map was stored.
bool SaveAndWait(TFM_MapEditor& Editor) {
    QSignalSpy saved(&Editor, &TFM_MapEditor::SaveFinished);
    return Editor.Save() && saved.wait(30000) && saved.takeFirst().at(0).toBool();
}

void RefuseUpdates(TKroDatabase& Db) {
    TKroQuery q(Db, QStringLiteral("refuse updates"));
    if (Db.Engine() == TDbEngine::Postgres) {
        QVERIFY2(q.Exec(QStringLiteral("CREATE FUNCTION refuse_map() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                       "'maps are read-only'; END $$ LANGUAGE plpgsql")),
                 qPrintable(q.LastError()));
        QVERIFY2(q.Exec(QStringLiteral("CREATE TRIGGER refuse_map BEFORE UPDATE ON %1 FOR EACH ROW EXECUTE "
                                       "FUNCTION refuse_map()")
                            .arg(Db.Quote(QStringLiteral("Device")))),
                 qPrintable(q.LastError()));
    } else {
        QVERIFY2(q.Exec(QStringLiteral("CREATE TRIGGER refuse_map BEFORE UPDATE ON Device BEGIN SELECT "
                                       "RAISE(ABORT, 'maps are read-only'); END")),
                 qPrintable(q.LastError()));
    }
}

class UF_MapEditorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // EditMap: design mode and deleting on while the modal editor runs, with every shape visible and movable;
    // the caption names the map ("ROOT" for 0); closing gives the diagram back (design off, shapes fixed).
    void EditMapTakesTheDiagramAndGivesItBack() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TMapScene scene;
        auto router = CreateMapShape(QStringLiteral("TRouter"));
        router->setVisible(false);
        TNetworkShape* shown = router.get();
        scene.addItem(router.release());
        for (const auto& [id, caption] :
             std::vector<std::pair<qint64, QString>>{{5, QStringLiteral("Network Map Editing - Floor 1")},
                                                     {0, QStringLiteral("Network Map Editing - ROOT")}}) {
            // What the editor shows is noted and the editor closed first: a failed check must not leave a
            // modal window open.
            struct TSeen {
                QString Caption;
                bool Design = false, Delete = false, Grid = false, Visible = false, Movable = false, Scene = false;
            } seen;
            bool inside = false;
            TMapEditorHooks hooks = w.Hooks();
            hooks.Shown = [&](TFM_MapEditor& Editor) {
                inside = true;
                seen = {Editor.windowTitle(),
                        scene.DesignMode(),
                        scene.AllowDelete,
                        scene.ShowGrid,
                        shown->isVisible(),
                        shown->flags().testFlag(QGraphicsItem::ItemIsMovable),
                        Editor.View()->scene() == &scene};
                Editor.close();
            };
            EditMap(nullptr, scene, id, hooks);
            QVERIFY(inside);
            QCOMPARE(seen.Caption, caption);
            QVERIFY(seen.Design && seen.Delete && seen.Grid && seen.Visible && seen.Movable && seen.Scene);
            QVERIFY(!scene.DesignMode());
            QVERIFY(!scene.AllowDelete);
            QVERIFY(!scene.ShowGrid);
            QVERIFY(!shown->flags().testFlag(QGraphicsItem::ItemIsMovable));
        }
    }

    // On each engine: Yes saves (the stored map is the diagram) and closes once saved, No closes without saving,
    // Cancel stays; the question names the map. A save the database refuses is shown, and the editor stays open
    // and modified.
    void CloseQuestionAndSave() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            TEditorWorld w(engine);
            QVERIFY2(w.Start(), engine.c_str());
            struct TCase {
                int Answer;
                bool Closes;
                bool Saved;
                bool Modified;
            };
            for (const TCase& c : {TCase{mrCancel, false, false, true}, TCase{mrNo, true, false, false},
                                   TCase{mrYes, true, true, false}}) {
                TFM_MapEditor& e = w.Open(5);
                QVERIFY(e.FormCloseQuery()); // nothing changed: no question
                QVERIFY(w.Questions.isEmpty());
                e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
                QCOMPARE(e.StatusPanel(4)->text(), QStringLiteral("Modified"));
                w.Answer = c.Answer;
                QSignalSpy saved(&e, &TFM_MapEditor::SaveFinished);
                bool closedAfterSave = false;
                const bool closes = e.FormCloseQuery([&] { closedAfterSave = true; });
                if (c.Saved) {
                    QVERIFY(!closes);
                    QVERIFY(saved.wait(30000));
                    QVERIFY(closedAfterSave);
                } else {
                    QCOMPARE(closes, c.Closes);
                }
                QCOMPARE(w.Questions.size(), 1);
                QCOMPARE(w.Questions.takeFirst(),
                         QStringLiteral(" KRO - Map Editor |   Do you want to save Floor 1?          "));
                QCOMPARE(e.Modified(), c.Modified);
                const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
                QVERIFY(stored.Document.has_value());
                QCOMPARE(stored.Document->Shapes.size(), c.Saved ? w.Scene.Shapes().size() : std::size_t{0});
                w.Scene.ClearMap();
            }
            QVERIFY(w.Errors.isEmpty());

            RefuseUpdates(w.World.Database.Db());
            TFM_MapEditor& e = w.Open(5);
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(40, 40));
            w.Answer = mrYes;
            QSignalSpy saved(&e, &TFM_MapEditor::SaveFinished);
            bool closedAfterSave = false;
            QVERIFY(!e.FormCloseQuery([&] { closedAfterSave = true; }));
            QVERIFY(saved.wait(30000));
            QVERIFY(!closedAfterSave);
            QVERIFY(e.Modified());
            QCOMPARE(e.StatusPanel(4)->text(), QStringLiteral("Modified"));
            QCOMPARE(w.Errors.size(), 1);
            QVERIFY2(w.Errors.first().contains(QLatin1String("read-only")), qPrintable(w.Errors.first()));
        }
    }

    // On each engine: another program holds the map's row locked. "&Save" keeps the window free while the write
    // waits for the lock, then says why it failed and the map stays modified; once the lock is gone it saves.
    void SaveWhileAnotherHoldsTheLock() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            TEditorWorld w(engine);
            QVERIFY2(w.Start(), engine.c_str());
            TDbSettings settings = w.World.DM->Sessions()->Server().Settings();
            settings.BusyTimeoutMs = 2000;
            settings.LockTimeoutMs = 2000;
            TKroDatabase editorDb(settings);
            TKroDatabase holder(settings);
            QSqlQuery hold(holder.Connection());
            QVERIFY2(hold.exec(QStringLiteral("BEGIN")), qPrintable(hold.lastError().text()));
            TKroQuery lockRow(holder, QStringLiteral("hold the row"));
            QVERIFY2(lockRow.Prepare(QStringLiteral("UPDATE Device SET MAP_DATA = MAP_DATA WHERE DEVICE_ID = 5"),
                                     QStringLiteral("Device")) &&
                         lockRow.Exec(),
                     qPrintable(lockRow.LastError()));

            w.Database = &editorDb;
            TFM_MapEditor& e = w.Open(5);
            QSignalSpy saved(&e, &TFM_MapEditor::SaveFinished);
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
            const std::chrono::milliseconds gap =
                kro::test::LargestGapOver([&] { QVERIFY(e.Save()); }, [&] { return saved.count() > 0; });
            qInfo("largest gap: %lld ms", static_cast<long long>(gap.count()));
            QVERIFY2(gap < std::chrono::milliseconds(500), qPrintable(QStringLiteral("%1 ms").arg(gap.count())));
            QCOMPARE(saved.count(), 1);
            QCOMPARE(saved.takeFirst().at(0).toBool(), false);
            QCOMPARE(w.Errors.size(), 1);
            QVERIFY2(w.Errors.first().startsWith(QLatin1String("The map could not be saved: ")),
                     qPrintable(w.Errors.first()));
            QVERIFY(e.Modified());

            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
            QVERIFY(SaveAndWait(e));
            QVERIFY(!e.Modified());
        }
    }

    // "&New" asks first: Cancel keeps the drawing, No clears it and sets the default selection colours.
    void NewAsksFirst() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.AddGalleryShape(*e.GalleryButton(QStringLiteral("THub")), QPointF(40, 40));
        w.Scene.SelectedTextColor = Qt::black;
        w.Answer = mrCancel;
        e.NewMap();
        QCOMPARE(w.Questions.size(), 1);
        QCOMPARE(w.Scene.Shapes().size(), 2);
        w.Answer = mrNo;
        e.NewMap();
        QCOMPARE(w.Questions.size(), 2);
        QVERIFY(w.Scene.Shapes().isEmpty());
        QCOMPARE(e.Form().NodeTree->topLevelItemCount(), 0);
        QCOMPARE(w.Scene.SelectedColor, QColor(179, 217, 255));
        QCOMPARE(w.Scene.SelectedTextColor, QColor(0, 0, 255));
        QVERIFY(!e.Modified());
        QVERIFY(!e.ZoomAllowed());
    }
};

// The gallery and the link list by map mode, adding shapes with their lamps, and "Place All".
class UF_MapEditorGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // "Other" holds the twelve styles (and the free shapes while the mode offers shapes); "Network Item" comes
    // first and active with the selection and connection buttons and the own switches the mode keeps; the lamp's
    // button is there but hidden.
    void GalleryPerMapMode() {
        TEditorWorld w;
        QVERIFY(w.Start());
        struct TCase {
            int Mode;
            QStringList Own;
        };
        const QStringList all = {QStringLiteral("TBW601"), QStringLiteral("TKQ106"), QStringLiteral("TiBW602")};
        for (const TCase& c :
             {TCase{0, all}, TCase{1, {QStringLiteral("TBW601")}}, TCase{2, {QStringLiteral("TKQ106")}},
              TCase{3, {QStringLiteral("TiBW602")}}, TCase{4, {}}}) {
            w.World.DM->Options().MapMode = static_cast<std::uint8_t>(c.Mode);
            TFM_MapEditor& e = w.Open(5);
            QTabWidget& tabs = *e.Form().PageShapes;
            for (const QString& own : all) {
                QCOMPARE(e.GalleryButton(own) != nullptr, c.Own.contains(own));
            }
            for (const char* style :
                 {"Rectangle", "Ellipse", "Triangle Top", "Triangle Bottom", "Triangle Left", "Triangle Right", "Line",
                  "Horiz.Line", "Vert.Line", "Inverted Line", "Diamond", "Round Rectangle"}) {
                QVERIFY2(e.GalleryButton(QString::fromLatin1(style)) != nullptr, style);
            }
            for (const char* free : {"Polygon", "PolyLine", "Text"}) {
                QCOMPARE(e.GalleryButton(QString::fromLatin1(free)) != nullptr, c.Mode <= 3);
            }
            if (c.Mode > 3) {
                QCOMPARE(tabs.count(), 1);
                QCOMPARE(e.GalleryButton(QStringLiteral("TRouter")), nullptr);
                continue;
            }
            QCOMPARE(tabs.tabText(0), QStringLiteral("Network Item"));
            QCOMPARE(tabs.currentIndex(), 0);
            QCOMPARE(tabs.tabText(1), QStringLiteral("Other"));
            QCOMPARE(e.Form().SpeedNormal->parentWidget(), tabs.widget(0));
            QCOMPARE(e.Form().SpeedLink->parentWidget(), tabs.widget(0));
            QCOMPARE(e.Form().SpeedLink->toolTip(), QStringLiteral("Connect nodes"));
            QVERIFY(e.GalleryButton(QStringLiteral("TStateLamp")) != nullptr);
            QVERIFY(!e.GalleryButton(QStringLiteral("TStateLamp"))->isVisibleTo(&e));
            QCOMPARE(e.GalleryButton(QStringLiteral("TStateLamp"))->PreviewRect(), QRect(4, 8, 32, 23));
            QCOMPARE(e.GalleryButton(QStringLiteral("TRouter"))->PreviewRect(), QRect(4, 4, 32, 32));
            // The internet's button shows its word whole within the preview.
            const TTreeSpeedButton& internet = *e.GalleryButton(QStringLiteral("TInternet"));
            QCOMPARE(internet.Caption(), QStringLiteral("Internet"));
            const QFontMetrics caption(internet.CaptionFont());
            QVERIFY2(caption.horizontalAdvance(internet.Caption()) <= internet.PreviewRect().width() &&
                         caption.height() <= internet.PreviewRect().height(),
                     qPrintable(QString::number(caption.horizontalAdvance(internet.Caption()))));
        }
    }

    // The list holds the children of the map's node (of the parent's node for a device without children);
    // labels follow the kind and the map mode; it is enabled for one management shape and shows its link;
    // choosing links the shape without marking the map.
    void LinkObjectList() {
        TEditorWorld w;
        QVERIFY(w.Start());
        w.AddDevice(1011, QStringLiteral("Bee"), kDeviceTypeOwnSwitch, 129);
        w.AddDevice(1012, QStringLiteral("Ivy"), kDeviceTypeOwnSwitch, 121);
        w.AddDevice(1013, QStringLiteral("Ap"), 7, 0);
        struct TCase {
            int Mode;
            qint64 Map;
            QStringList Entries;
        };
        const std::vector<TCase> cases = {
            {0,
             5,
             {QStringLiteral("[ KQ Switch] Core"), QStringLiteral("[BW Switch] Bee"),
              QStringLiteral("[iBW Switch] Ivy"), QStringLiteral("[OtherDevice] Ap")}},
            {2,
             5,
             {QStringLiteral("[KQ Switch] Core"), QStringLiteral("[KQ Switch] Bee"), QStringLiteral("[KQ Switch] Ivy"),
              QStringLiteral("[OtherDevice] Ap")}},
            {1,
             1011, // a device without children: its parent's children
             {QStringLiteral("[BW Switch] Core"), QStringLiteral("[BW Switch] Bee"), QStringLiteral("[BW Switch] Ivy"),
              QStringLiteral("[OtherDevice] Ap")}},
            {4, 5, {QStringLiteral("[OtherDevice] Ap")}},
            {0, 0, {QStringLiteral("[Group] Floor 1"), QStringLiteral("[OtherDevice] Edge")}},
        };
        for (const TCase& c : cases) {
            w.World.DM->Options().MapMode = static_cast<std::uint8_t>(c.Mode);
            TFM_MapEditor& e = w.Open(c.Map);
            QStringList entries;
            for (int i = 0; i < e.Form().CB_LinkObject->count(); ++i) {
                entries << e.Form().CB_LinkObject->itemText(i);
            }
            QCOMPARE(entries, c.Entries);
            w.Scene.ClearMap();
        }
        w.World.DM->Options().MapMode = 0;
        TFM_MapEditor& e = w.Open(5);
        QComboBox& list = *e.Form().CB_LinkObject;
        QVERIFY(!list.isEnabled());
        TNetworkShape* text = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(300, 40));
        QCoreApplication::processEvents();
        QVERIFY(text->isSelected());
        QVERIFY(!list.isEnabled());
        auto* shape = static_cast<TManagementShape*>(
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(40, 40)));
        QVERIFY(list.isEnabled());
        QCOMPARE(list.currentIndex(), -1);
        e.SetModified(false);
        e.LinkObjectChosen(3); // the access point can be linked by hand
        QCOMPARE(shape->Link(), w.World.Object(1013));
        QCOMPARE(shape->Text, QStringLiteral("Ap"));
        QVERIFY(!e.Modified());
        w.Scene.clearSelection();
        shape->setSelected(true);
        QCOMPARE(list.currentIndex(), 3);
    }

    // Every management kind gets its lamp as its child, centred across and 3 pixels above the middle (an other
    // device's exactly in the middle); a plain shape gets none; the node tree lists shapes without lamps.
    void LampCentredOnEachKind() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        for (const TGalleryEntry& entry : NetworkItemGallery()) {
            const QString kind = QString::fromLatin1(entry.Kind);
            TTreeSpeedButton* button = e.GalleryButton(kind);
            QVERIFY(button != nullptr);
            if (kind == QLatin1String("TStateLamp")) {
                continue;
            }
            TNetworkShape* shape = e.AddGalleryShape(*button, QPointF(100, 100));
            if (!shape->IsManagementShape()) {
                QVERIFY2(shape->childItems().isEmpty(), entry.Kind);
                continue;
            }
            TStateLamp* lamp = static_cast<TManagementShape*>(shape)->StateLamp();
            QVERIFY2(lamp != nullptr, entry.Kind);
            QCOMPARE(lamp->parentItem(), shape);
            const double lift = kind == QLatin1String("TOtherDevice") ? 0 : 3;
            QCOMPARE(lamp->pos().x() + lamp->Size().width() / 2, shape->Size().width() / 2);
            QCOMPARE(lamp->pos().y() + lamp->Size().height() / 2 + lift, shape->Size().height() / 2);
            QVERIFY(shape->isSelected());
            QVERIFY(!lamp->isSelected());
            QVERIFY(lamp->Text.isEmpty());
            QVERIFY(e.Form().SpeedNormal->isChecked());
        }
        int nodes = 0;
        for (int i = 0; i < e.Form().NodeTree->topLevelItemCount(); ++i) {
            nodes += 1 + e.Form().NodeTree->topLevelItem(i)->childCount();
        }
        QCOMPARE(nodes, static_cast<int>(NetworkItemGallery().size()) - 1);
        // A triangle's text stands away from its point.
        TNetworkShape* top = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Triangle Top")), QPointF(10, 10));
        QCOMPARE(top->VAlign, TTextVAlign::Bottom);
        TNetworkShape* left = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Triangle Left")), QPointF(10, 10),
                                                QRectF(10, 10, 70, 30));
        QCOMPARE(left->HAlign, TTextHAlign::Right);
        QCOMPARE(left->Size(), QSizeF(70, 30));
    }

    // "Place All": a grid 5 wide from (50, 50) on an empty map, skipped entries leaving their cells empty, the
    // chassis in the second pass on the wider grid, no shape for an access point; twice adds nothing; map mode 2
    // places a BW switch as a KQ106; a mode above 3 places nothing; new shapes go below the drawing.
    void PlaceAll() {
        TEditorWorld w;
        QVERIFY(w.Start());
        w.AddDevice(1011, QStringLiteral("Bee"), kDeviceTypeOwnSwitch, 129);
        w.AddDevice(1012, QStringLiteral("Ap"), 7, 0);
        w.AddDevice(1013, QStringLiteral("Chassis"), kDeviceTypeOwnSwitch, 133);
        w.AddDevice(1014, QStringLiteral("Ivy"), kDeviceTypeOwnSwitch, 121);
        w.AddDevice(1015, QStringLiteral("Printer"), 8, 0);
        w.AddDevice(1016, QStringLiteral("Wall"), 5, 0);
        struct TPlaced {
            int ID;
            const char* Kind;
            QPointF At;
        };
        struct TCase {
            int Mode;
            std::vector<TPlaced> Placed;
        };
        const std::vector<TCase> cases = {
            {0,
             {{1001, "TKQ106", {50, 50}},
              {1011, "TBW601", {150, 50}},
              {1013, "TKQBackbone169", {650, 50}},
              {1014, "TiBW602", {450, 50}},
              {1015, "TOtherDevice", {50, 150}},
              {1016, "TFirewall", {150, 150}}}},
            {2,
             {{1001, "TKQ106", {50, 50}},
              {1011, "TKQ106", {150, 50}},
              {1013, "TKQBackbone169", {650, 50}},
              {1014, "TKQ106", {450, 50}},
              {1015, "TOtherDevice", {50, 150}},
              {1016, "TFirewall", {150, 150}}}},
            {4, {}}, // the gallery of a mode above 3 has no shapes: nothing, and no own switch, is placed
        };
        for (const TCase& c : cases) {
            w.World.DM->Options().MapMode = static_cast<std::uint8_t>(c.Mode);
            w.Scene.ClearMap();
            TFM_MapEditor& e = w.Open(5);
            if (c.Mode <= 3) {
                QCOMPARE(e.Form().CB_LinkObject->itemText(2), QStringLiteral("[OtherDevice] Ap"));
                QVERIFY(e.Form().CB_LinkObject->itemText(3).endsWith(QLatin1String("Chassis")));
            }
            e.BTN_PlaceAllClick();
            QCOMPARE(w.Scene.ManagementShapes().size(), static_cast<qsizetype>(c.Placed.size()));
            for (const TPlaced& p : c.Placed) {
                TManagementShape* shape = w.ShapeOf(p.ID);
                QVERIFY2(shape != nullptr, qPrintable(QString::number(p.ID)));
                QCOMPARE(shape->KindName(), QString::fromLatin1(p.Kind));
                QCOMPARE(shape->scenePos(), p.At);
                QCOMPARE(shape->Link(), w.World.Object(p.ID));
                QCOMPARE(shape->Text, w.World.Object(p.ID)->Manage_Name);
                QVERIFY(shape->StateLamp() != nullptr);
            }
            QCOMPARE(w.Scene.selectedItems().size(), c.Placed.empty() ? 0 : 1);
            QCOMPARE(w.ShapeOf(1012), nullptr);
            const qsizetype count = w.Scene.Shapes().size();
            e.BTN_PlaceAllClick();
            QCOMPARE(w.Scene.Shapes().size(), count);
            QVERIFY(!w.World.DM->Options().IsLocked());
        }
        // Below what is drawn: the origin's y is the lowest bottom edge plus 50, x the leftmost edge up to 50.
        w.World.DM->Options().MapMode = 0;
        w.Scene.ClearMap();
        TFM_MapEditor& e = w.Open(5);
        TNetworkShape* drawn = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(20, 300));
        drawn->SetSize(QSizeF(40, 40));
        e.BTN_PlaceAllClick();
        QCOMPARE(w.ShapeOf(1001)->scenePos(), QPointF(20, 390));
    }
};

// A drag of the left mouse button from From to To on View's viewport.
void Drag(QGraphicsView& View, const QPoint& From, const QPoint& To) {
    QTest::mousePress(View.viewport(), Qt::LeftButton, {}, From);
    for (int i = 1; i <= 4; ++i) {
        const QPoint at = From + (To - From) * i / 4;
        QMouseEvent move(QEvent::MouseMove, at, View.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(View.viewport(), &move);
    }
    QTest::mouseRelease(View.viewport(), Qt::LeftButton, {}, To);
}

// The editing commands on the shown editor: keys, drags, the clipboard, search, the background picture, the
// preview and the shape dialog.
class UF_MapEditorEditingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // Delete never takes a lamp alone: with only a lamp selected nothing goes; a shape goes with its lamp and
    // its lines. A drag with "Connect nodes" draws a straight, solid, black line of width 1 without arrows.
    void DeleteAndConnect() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        auto* a = static_cast<TManagementShape*>(
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40)));
        TNetworkShape* b = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(300, 40));
        e.SetModified(false);
        TMapEditView& view = *e.View();
        auto centre = [&](TNetworkShape* Shape) {
            return view.mapFromScene(Shape->mapToScene(Shape->ShapeRect().center()));
        };
        e.Form().SpeedLink->setChecked(true);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(a));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(b));
        QCOMPARE(w.Scene.Connections().size(), 1);
        TMapConnection* line = w.Scene.Connections().first();
        QCOMPARE(line->From(), a);
        QCOMPARE(line->To(), b);
        QCOMPARE(line->pen().style(), Qt::SolidLine);
        QCOMPARE(line->pen().width(), 1);
        QCOMPARE(line->pen().color(), QColor(Qt::black));
        QVERIFY(line->isSelected());
        QVERIFY(e.Modified());
        // A drag that ends on empty ground draws nothing.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(a));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(600, 400));
        QCOMPARE(w.Scene.Connections().size(), 1);
        e.PressSelection();

        w.Scene.clearSelection();
        a->StateLamp()->setSelected(true);
        QTest::keyClick(&view, Qt::Key_Delete);
        QVERIFY(a->StateLamp() != nullptr);
        QCOMPARE(w.Scene.Shapes().size(), 4);
        a->setSelected(true);
        a->StateLamp()->setSelected(true);
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(w.Scene.Shapes().size(), 2); // the server and its lamp
        QVERIFY(w.Scene.Connections().isEmpty());
        QCOMPARE(e.Form().NodeTree->topLevelItemCount(), 1);
        // Without the editor's leave nothing is deleted.
        w.Scene.AllowDelete = false;
        b->setSelected(true);
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(w.Scene.Shapes().size(), 2);
        QTest::keyClick(&view, Qt::Key_F11);
        QVERIFY(e.Form().NodeTree->hasFocus());
    }

    // Shapes as "Place All" leaves them, 100 px apart with their lamps: a click on each icon's centre selects that
    // shape (or its own lamp), never a neighbour; a line dragged from one icon's centre to its right-hand or
    // left-hand neighbour's joins exactly those two.
    void ClicksAndLinksOnPlacedShapes() {
        TEditorWorld w;
        QVERIFY(w.Start());
        int id = 1041;
        for (const int type : {2, 3, 4, 6, 5, int{kDeviceTypeOwnSwitch}, 8}) {
            w.AddDevice(id, QStringLiteral("Dev %1").arg(id), static_cast<std::uint8_t>(type), 0);
            ++id;
        }
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        e.BTN_PlaceAllClick();
        const QList<TManagementShape*> placed = w.Scene.ManagementShapes();
        QVERIFY(placed.size() >= 6);
        TMapEditView& view = *e.View();
        auto centre = [&](TNetworkShape* Shape) {
            return view.mapFromScene(Shape->mapToScene(Shape->ShapeRect().center()));
        };
        for (TManagementShape* shape : placed) {
            w.Scene.clearSelection();
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(shape));
            const QList<QGraphicsItem*> selected = w.Scene.selectedItems();
            QCOMPARE(selected.size(), 1);
            QVERIFY2(selected.first() == shape || selected.first()->parentItem() == shape, qPrintable(shape->Text));
        }
        e.Form().SpeedLink->setChecked(true);
        int pairs = 0;
        for (TManagementShape* from : placed) {
            for (TManagementShape* to : placed) {
                const QPointF apart = to->scenePos() - from->scenePos();
                if (std::abs(apart.x()) != 100 || apart.y() != 0) {
                    continue;
                }
                const qsizetype before = w.Scene.Connections().size();
                QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(from));
                QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(to));
                QCOMPARE(w.Scene.Connections().size(), before + 1);
                TMapConnection* line = w.Scene.Connections().last();
                QVERIFY2(line->From() == from && line->To() == to, qPrintable(from->Text + " - " + to->Text));
                ++pairs;
            }
        }
        QVERIFY(pairs >= 8); // both ways along the first row of five
    }

    // A device shape is moved by a drag from any part of it: its centre, where its state lamp lies on top, its
    // picture beside the lamp, its name and its corner. The shape alone ends selected and its lamp goes with it.
    void ShapesMoveWhenGrabbedAnywhere() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        w.Scene.GridSnap = false;
        auto* shape = dynamic_cast<TManagementShape*>(
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(120, 120)));
        QVERIFY(shape != nullptr && shape->StateLamp() != nullptr);
        shape->Text = QStringLiteral("Server");
        TStateLamp* lamp = shape->StateLamp();
        e.PressSelection();
        TMapEditView& view = *e.View();
        const QRectF r = shape->ShapeRect();
        // The lamp covers the shape's centre and is the topmost item there.
        const QPointF centre = shape->mapToScene(r.center());
        QCOMPARE(w.Scene.items(centre).value(0), static_cast<QGraphicsItem*>(lamp));
        const struct {
            const char* Part;
            QPointF At; // in the shape's own coordinates
        } grabs[] = {
            {"centre (the lamp)", r.center()},
            {"picture beside the lamp", QPointF(r.left() + 4, r.center().y())},
            {"name", shape->TextRect().center()},
            {"corner", r.bottomLeft() + QPointF(3, -3)},
        };
        for (const auto& grab : grabs) {
            w.Scene.clearSelection();
            const QPointF before = shape->scenePos();
            const QPointF lampBefore = lamp->scenePos();
            const QPoint from = view.mapFromScene(shape->mapToScene(grab.At));
            Drag(view, from, from + QPoint(40, 24));
            QCOMPARE(shape->scenePos(), before + QPointF(40, 24));
            QCOMPARE(lamp->scenePos(), lampBefore + QPointF(40, 24));
            QCOMPARE(lamp->parentItem(), shape);
            QVERIFY2(shape->isSelected() && !lamp->isSelected(), grab.Part);
        }
    }

    // Ctrl+C and Shift+Insert (and Ctrl+Insert, Ctrl+V) copy the selection with its lamps and lines as our
    // document and paste it 10 pixels off, bound to the same objects; text that is not our document is refused
    // with a message and adds nothing. Search selects by text, case ignored.
    void ClipboardAndSearch() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.BTN_PlaceAllClick();
        TManagementShape* core = w.ShapeOf(1001);
        QVERIFY(core != nullptr);
        TNetworkShape* note = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(300, 300));
        e.ConnectNodes(core, note);
        mapedit::SelectAllShapes(w.Scene);
        TMapEditView& view = *e.View();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(mapedit::kMapMimeType)));
        e.SetModified(false);
        QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(w.Scene.Shapes().size(), 6);
        QCOMPARE(w.Scene.Connections().size(), 2);
        QVERIFY(e.Modified());
        QList<TManagementShape*> cores;
        for (TManagementShape* s : w.Scene.ManagementShapes()) {
            if (s->DeviceID == 1001) {
                cores << s;
            }
        }
        QCOMPARE(cores.size(), 2);
        QCOMPARE(cores.last()->scenePos(), cores.first()->scenePos() + QPointF(10, 10));
        QCOMPARE(cores.last()->Link(), w.World.Object(1001));
        QVERIFY(cores.last()->StateLamp() != nullptr);
        QVERIFY(cores.last()->isSelected());

        for (const QString& text : {QStringLiteral("hello"), QStringLiteral("{\"shapes\": 5}"), QString()}) {
            QGuiApplication::clipboard()->setText(text);
            w.Errors.clear();
            QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(w.Scene.Shapes().size(), 6);
            QCOMPARE(w.Errors.size(), 1);
        }

        w.Search = QStringLiteral("CORE");
        e.SearchShapes();
        QCOMPARE(mapedit::SelectedShapes(w.Scene).size(), 2);
        w.Search = QStringLiteral("nothing like it");
        e.SearchShapes();
        QVERIFY(mapedit::SelectedShapes(w.Scene).isEmpty());
    }

    // A picture loads as the background (modified); its mode is chosen (modified), the custom position shows only
    // in custom mode and does not mark the map; a file Qt cannot read leaves the background and says so; the
    // button then clears it.
    void BackgroundPicture() {
        TEditorWorld w;
        QVERIFY(w.Start());
        QTemporaryDir dir;
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QString good = dir.filePath(QStringLiteral("floor.png"));
        QVERIFY(picture.save(good));
        const QString bad = dir.filePath(QStringLiteral("floor.wmf"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        file.close();

        TFM_MapEditor& e = w.Open(5);
        auto& f = e.Form();
        QVERIFY(!f.CBImageStyle->isEnabled());
        w.Picture = good;
        e.BBackImageClick();
        QVERIFY(w.Filters.first().startsWith(QLatin1String("All (")));
        QVERIFY(w.Filters.first().contains(QLatin1String("*.png")));
        QCOMPARE(w.Scene.BackImage.size(), QSize(64, 32));
        QVERIFY(e.Modified());
        QVERIFY(f.CBImageStyle->isEnabled());
        QCOMPARE(f.BBackImage->text(), QStringLiteral("Clear &Back Image"));
        for (int mode = 0; mode < 4; ++mode) {
            e.SetModified(false);
            e.CBImageStyleChange(mode);
            QCOMPARE(static_cast<int>(w.Scene.BackImageMode), mode);
            QVERIFY(e.Modified());
            QCOMPARE(!f.BkImage_X->isHidden(), mode == 3);
        }
        e.SetModified(false);
        f.BkImage_X->setValue(120);
        f.BkImage_Y->setValue(-30);
        QCOMPARE(w.Scene.BackImagePos, QPoint(120, -30));
        QVERIFY(!e.Modified());

        QVERIFY(!e.LoadBackImage(bad));
        QCOMPARE(w.Errors.size(), 1);
        QVERIFY(w.Errors.first().contains(QLatin1String("floor.wmf")));
        QCOMPARE(w.Scene.BackImage.size(), QSize(64, 32));
        QVERIFY(!e.Modified());

        e.BBackImageClick();
        QVERIFY(w.Scene.BackImage.isNull());
        QVERIFY(e.Modified());
        QVERIFY(!f.CBImageStyle->isEnabled());
    }

    // "Preview": design mode off, so the shapes blink with their objects' states as on the map page; grid off,
    // settings and gallery disabled, the gallery collapsed and the node tree hidden; "Design" puts it all back.
    void PreviewBlinksAsTheMapPage() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TKRODevice* core = w.World.Device(1001);
        core->SetActive(true);
        core->SetLinkState(2);
        core->SetAgentState(1);
        TFM_MapEditor& e = w.Open(5);
        e.BTN_PlaceAllClick();
        w.Scene.clearSelection();
        auto render = [&] {
            QImage image(400, 300, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            w.Scene.render(&painter, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 300));
            return image;
        };
        const QImage design = render();
        w.Scene.Tick();
        QCOMPARE(render(), design); // the drawing does not blink
        e.Form().TabControl1->setCurrentIndex(1);
        QVERIFY(!w.Scene.DesignMode());
        QVERIFY(!w.Scene.ShowGrid);
        QVERIFY(!e.Form().PageTree->isEnabled());
        QVERIFY(!e.Form().PageShapes->isEnabled());
        QCOMPARE(e.Form().PageShapes->maximumHeight(), 0);
        QVERIFY(!e.Form().PanelNodes->isVisibleTo(&e));
        const QImage one = render();
        QVERIFY(one != design);
        w.Scene.Tick();
        const QImage two = render();
        QVERIFY(two != one);
        e.Form().TabControl1->setCurrentIndex(0);
        QVERIFY(w.Scene.DesignMode());
        QVERIFY(w.Scene.ShowGrid);
        QCOMPARE(e.Form().PageShapes->maximumHeight(), 80);
        QVERIFY(e.Form().PanelNodes->isVisibleTo(&e));
    }

    // The shape dialog speaks Japanese on a Japanese console, English otherwise, and writes what it shows.
    void ShapeDialogLanguage() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        TNetworkShape* shape = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Ellipse")), QPointF(10, 10));
        for (const auto& [japanese, title] :
             {std::pair{true, QStringLiteral("図形")}, std::pair{false, QStringLiteral("Shape")}}) {
            TShapeDialog dialog(*shape, japanese);
            QCOMPARE(dialog.Japanese(), japanese);
            QCOMPARE(dialog.windowTitle(), title);
        }
        TShapeDialog dialog(*shape, true);
        dialog.TextEdit()->setText(QStringLiteral("Lobby"));
        dialog.FontSizeBox()->setValue(14);
        dialog.TransparentBox()->setChecked(true);
        dialog.Apply(*shape);
        QCOMPARE(shape->Text, QStringLiteral("Lobby"));
        QCOMPARE(shape->Font.pointSize(), 14);
        QVERIFY(shape->Transparent);
    }
};

// A right click in the diagram's view, as the operator gives it.
void RightClick(TMapEditView& View, const QPointF& ScenePoint) {
    const QPoint at = View.mapFromScene(ScenePoint);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, View.viewport()->mapToGlobal(at));
    QApplication::sendEvent(View.viewport(), &event);
}

class UF_MapEditorConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // A right click on a line opens the connection popup and selects the line; its items set the line style
    // (the corners it runs through), add a point where the click was, put arrows at either end and a text on
    // it, and each marks the map modified. The stored map keeps all of it.
    void ConnectionPopup() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* a = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
        TNetworkShape* b = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(400, 240));
        e.ConnectNodes(a, b);
        TMapConnection* line = w.Scene.Connections().first();
        const QPointF s = line->StartPoint();
        const QPointF t = line->EndPoint();
        const QPointF middle = (s + t) / 2;
        w.Scene.clearSelection();
        e.SetModified(false);

        RightClick(*e.View(), middle);
        QCOMPARE(w.Popups, QStringList{QStringLiteral("PopupConnection")});
        QVERIFY(line->isSelected());
        QVERIFY(!e.Modified());
        std::unique_ptr<QMenu> menu = e.ConnectionPopup(*line, middle);
        QCOMPARE(
            TEditorWorld::ItemTexts(*menu),
            (QStringList{"&Edit Connection...", "&Delete Connection", "&Automatic", "&Lines", "&Sides",
                         "&Inverted sides", "&Curve", "&Add new point", "F&ormat/&Border...", "F&ormat/&Font...",
                         "F&ormat/From &Arrow...", "F&ormat/&Points...", "F&ormat/&Text...", "F&ormat/T&o Arrow..."}));
        QVERIFY(TEditorWorld::ActionOf(*menu, QStringLiteral("&Automatic"))->isChecked());

        struct TStyleCase {
            const char* Item;
            map::TMapLineStyle Style;
            QPolygonF Route;
        };
        const TStyleCase styles[] = {
            {"&Sides", map::TMapLineStyle::Sides, QPolygonF{s, QPointF(t.x(), s.y()), t}},
            {"&Inverted sides", map::TMapLineStyle::InvertedSides, QPolygonF{s, QPointF(s.x(), t.y()), t}},
            {"&Curve", map::TMapLineStyle::Curve, QPolygonF{s, t}},
            {"&Lines", map::TMapLineStyle::Lines, QPolygonF{s, t}},
        };
        for (const TStyleCase& c : styles) {
            e.SetModified(false);
            w.Choose = QString::fromUtf8(c.Item);
            RightClick(*e.View(), line->path().pointAtPercent(0.5));
            QCOMPARE(w.Popups.last(), QStringLiteral("PopupConnection"));
            QVERIFY2(line->LineStyle == c.Style, c.Item);
            QCOMPARE(line->Route(), c.Route);
            QVERIFY2(e.Modified(), c.Item);
        }
        // A curve is drawn with curves, the other styles with straight stretches.
        w.Choose = QStringLiteral("&Curve");
        RightClick(*e.View(), middle);
        QCOMPARE(line->path().elementAt(1).type, QPainterPath::CurveToElement);
        w.Choose = QStringLiteral("&Lines");
        RightClick(*e.View(), line->path().pointAtPercent(0.5));
        QCOMPARE(line->path().elementAt(1).type, QPainterPath::LineToElement);

        // A point where the click was: the line now runs through it.
        const QPointF bend = middle + QPointF(0, 1);
        w.Choose = QStringLiteral("&Add new point");
        RightClick(*e.View(), bend);
        QCOMPARE(line->Points.size(), std::size_t{1});
        QCOMPARE(line->Points[0].Mode, map::TMapPointMode::Fixed);
        QCOMPARE(line->PointPosition(0), bend);
        QCOMPARE(line->Route(), (QPolygonF{s, bend, t}));

        for (const char* item : {"F&ormat/From &Arrow...", "F&ormat/T&o Arrow..."}) {
            w.Choose = QString::fromUtf8(item);
            RightClick(*e.View(), (s + bend) / 2);
        }
        QVERIFY(line->ArrowFrom);
        QVERIFY(line->ArrowTo);
        w.ConnectionText = QStringLiteral("uplink 10G");
        w.Choose = QStringLiteral("F&ormat/&Text...");
        RightClick(*e.View(), (s + bend) / 2);
        QCOMPARE(line->Text, QStringLiteral("uplink 10G"));
        // Cancelling the text keeps it and marks nothing.
        e.SetModified(false);
        w.ConnectionText.reset();
        RightClick(*e.View(), (s + bend) / 2);
        QCOMPARE(line->Text, QStringLiteral("uplink 10G"));
        QVERIFY(!e.Modified());
        e.View()->centerOn(line);
        QVERIFY(!kro::test::SaveWidgetShot(*e.View(), QStringLiteral("MapEditor-connection")).isEmpty());

        // The connection dialog shows and writes the same fields.
        TConnectionDialog dialog(*line);
        QCOMPARE(dialog.StyleBox()->currentIndex(), int(map::TMapLineStyle::Lines));
        QVERIFY(dialog.ArrowFromBox()->isChecked() && dialog.ArrowToBox()->isChecked());
        QCOMPARE(dialog.TextEdit()->text(), QStringLiteral("uplink 10G"));
        dialog.StyleBox()->setCurrentIndex(int(map::TMapLineStyle::Sides));
        dialog.ArrowFromBox()->setChecked(false);
        dialog.Apply(*line);
        QCOMPARE(line->LineStyle, map::TMapLineStyle::Sides);
        QVERIFY(!line->ArrowFrom);

        // Saved and read back into another diagram, the line keeps its style, arrows, text and point.
        const map::TMapReadResult read = map::ReadMapDocument(map::WriteMapDocument(w.Scene.SaveDocument()));
        QVERIFY2(read.Document, qPrintable(read.Error));
        TMapScene other;
        other.LoadDocument(*read.Document);
        QCOMPARE(other.Connections().size(), 1);
        const TMapConnection* back = other.Connections().first();
        QCOMPARE(back->LineStyle, map::TMapLineStyle::Sides);
        QVERIFY(!back->ArrowFrom && back->ArrowTo);
        QCOMPARE(back->Text, QStringLiteral("uplink 10G"));
        QCOMPARE(back->Route(), line->Route());

        // "&Delete Connection" only while the editor allows deleting.
        w.Scene.AllowDelete = false;
        QVERIFY(!TEditorWorld::ActionOf(*e.ConnectionPopup(*line, middle), QStringLiteral("&Delete Connection"))
                     ->isEnabled());
        w.Scene.AllowDelete = true;
        e.SetModified(false);
        w.Choose = QStringLiteral("&Delete Connection");
        RightClick(*e.View(), line->path().pointAtPercent(0.25)); // the line now runs in right angles
        QVERIFY(w.Scene.Connections().isEmpty());
        QVERIFY(e.Modified());
        // A click on empty ground opens the panel's popup, one on a shape the shape's.
        RightClick(*e.View(), QPointF(700, 20));
        QCOMPARE(w.Popups.last(), QStringLiteral("PopupPanel"));
        RightClick(*e.View(), a->mapToScene(a->ShapeRect().center()));
        QCOMPARE(w.Popups.last(), QStringLiteral("PopupShape"));
    }

    // The connection popup's "&Font..." gives the line's text its font and colour, "&Points..." sets its points
    // as typed; a cancelled dialog changes nothing, and the stored map keeps both.
    void ConnectionFontAndPoints() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* a = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
        TNetworkShape* b = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(400, 240));
        e.ConnectNodes(a, b);
        TMapConnection* line = w.Scene.Connections().first();
        line->Text = QStringLiteral("uplink");
        line->AddPoint(line->path().pointAtPercent(0.5));
        line->Adjust();
        const std::vector<map::TMapPointRecord> before = line->Points;
        const QPointF on = line->path().pointAtPercent(0.25);
        w.Scene.clearSelection();

        // Cancelled: nothing changes.
        e.SetModified(false);
        w.Choose = QStringLiteral("F&ormat/&Font...");
        RightClick(*e.View(), on);
        QVERIFY(w.FontAsked == map::TMapFont{});
        w.Choose = QStringLiteral("F&ormat/&Points...");
        RightClick(*e.View(), on);
        QVERIFY(w.PointsAsked == before);
        QVERIFY(line->Font == map::TMapFont{} && line->Points == before);
        QVERIFY(!e.Modified());

        const map::TMapFont font{QStringLiteral("DejaVu Sans"), 16, true, false, true, false, 0xFFC00000};
        w.TextFont = font;
        w.Choose = QStringLiteral("F&ormat/&Font...");
        RightClick(*e.View(), on);
        QVERIFY(line->Font == font);
        QVERIFY(e.Modified());

        // Two points: one fixed where typed, one kept 30 pixels right of the end shape's centre.
        e.SetModified(false);
        const QPointF end = b->mapToScene(b->ShapeRect().center());
        w.Points = std::vector<map::TMapPointRecord>{{300, 60, map::TMapPointMode::Fixed},
                                                     {30, 0, map::TMapPointMode::FromEnd}};
        w.Choose = QStringLiteral("F&ormat/&Points...");
        RightClick(*e.View(), line->path().pointAtPercent(0.1));
        QCOMPARE(line->Points.size(), std::size_t{2});
        QCOMPARE(line->PointPosition(0), QPointF(300, 60));
        QCOMPARE(line->PointPosition(1), end + QPointF(30, 0));
        QVERIFY(e.Modified());
        // The dialog itself shows the points as stored and gives back what is typed.
        TPointsDialog dialog(line->Points);
        QCOMPARE(dialog.Table()->rowCount(), 2);
        auto* x = static_cast<QDoubleSpinBox*>(dialog.Table()->cellWidget(0, 0));
        auto* mode = static_cast<QComboBox*>(dialog.Table()->cellWidget(1, 2));
        QCOMPARE(x->value(), 300.0);
        QCOMPARE(mode->currentText(), QStringLiteral("Relative to end node"));
        x->setValue(310);
        mode->setCurrentIndex(1);
        const std::vector<map::TMapPointRecord> typed = dialog.Points();
        QCOMPARE(typed.at(0).X, 310.0);
        QCOMPARE(typed.at(1).Mode, map::TMapPointMode::Fixed);
        // The font dialog starts from the line's font and gives back the colour chosen.
        TTextFontDialog fonts(font, e.font());
        QCOMPARE(fonts.Chooser()->currentFont().pointSize(), 16);
        QVERIFY(fonts.Chooser()->currentFont().bold());
        fonts.SetColor(QColor(0, 128, 0));
        QCOMPARE(fonts.TextFont().Color, QColor(0, 128, 0).rgba());
        QCOMPARE(fonts.TextFont().Size, 16);

        QVERIFY(SaveAndWait(e));
        const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
        QVERIFY2(stored.Document, qPrintable(stored.Error));
        QCOMPARE(stored.Document->Connections.size(), std::size_t{1});
        QVERIFY(stored.Document->Connections[0].Font == font);
        QVERIFY(stored.Document->Connections[0].Points == line->Points);
    }

    // A right click on a point of the selected line opens the point popup: the point's position mode decides
    // whether it stays where it is, moves with the start or the end shape, or goes to its even place on the
    // line; points are added halfway to the next one and deleted.
    void PointPopup() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* a = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
        TNetworkShape* b = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(400, 240));
        e.ConnectNodes(a, b);
        TMapConnection* line = w.Scene.Connections().first();
        const QPointF bend(200, 60);
        line->AddPoint(bend);
        line->setSelected(true);
        e.SetModified(false);

        RightClick(*e.View(), bend + QPointF(2, 1));
        QCOMPARE(w.Popups, QStringList{QStringLiteral("PopupPoint")});
        QCOMPARE(TEditorWorld::ItemTexts(*e.PointPopup(*line, 0, bend)),
                 (QStringList{"&Position/&Automatic", "&Position/Fixed", "&Position/Relative to start node",
                              "&Position/Relative to end node", "&Delete point", "&Add new point"}));
        QVERIFY(TEditorWorld::ActionOf(*e.PointPopup(*line, 0, bend), QStringLiteral("&Position/Fixed"))->isChecked());

        // Each mode, then a shape moved by (30, 20): where the point is afterwards.
        struct TModeCase {
            const char* Item;
            map::TMapPointMode Mode;
            TNetworkShape* Moved;
            QPointF Shift; // of the point
        };
        const QPointF move(30, 20);
        const TModeCase modes[] = {
            {"&Position/Relative to start node", map::TMapPointMode::FromStart, a, move},
            {"&Position/Relative to end node", map::TMapPointMode::FromEnd, a, QPointF()},
            {"&Position/Relative to end node", map::TMapPointMode::FromEnd, b, move},
            {"&Position/Fixed", map::TMapPointMode::Fixed, b, QPointF()},
        };
        for (const TModeCase& c : modes) {
            const QPointF before = line->PointPosition(0);
            w.Choose = QString::fromUtf8(c.Item);
            RightClick(*e.View(), before);
            QCOMPARE(w.Popups.last(), QStringLiteral("PopupPoint"));
            QVERIFY2(line->Points[0].Mode == c.Mode, c.Item);
            QCOMPARE(line->PointPosition(0), before); // a new mode keeps the point where it is
            c.Moved->moveBy(move.x(), move.y());
            mapedit::AdjustConnections(w.Scene);
            QCOMPARE(line->PointPosition(0), before + c.Shift);
            QCOMPARE(line->Route().at(1), before + c.Shift);
        }
        QVERIFY(e.Modified());
        w.Choose = QStringLiteral("&Position/&Automatic");
        RightClick(*e.View(), line->PointPosition(0));
        QCOMPARE(line->PointPosition(0), (line->StartPoint() + line->EndPoint()) / 2);

        // A new point halfway to the end, then the first one deleted: the new one is left.
        const QPointF first = line->PointPosition(0);
        w.Choose = QStringLiteral("&Add new point");
        RightClick(*e.View(), first);
        QCOMPARE(line->Points.size(), std::size_t{2});
        const QPointF second = (first + line->EndPoint()) / 2;
        QCOMPARE(line->PointPosition(1), second);
        QCOMPARE(line->PointPosition(0), first); // the automatic point was fixed where it stood
        w.Choose = QStringLiteral("&Delete point");
        RightClick(*e.View(), first);
        QCOMPARE(line->Points.size(), std::size_t{1});
        QCOMPARE(line->PointPosition(0), second);
        // The points are drawn on the selected line.
        e.View()->centerOn(line);
        QVERIFY(!kro::test::SaveWidgetShot(*e.View(), QStringLiteral("MapEditor-points")).isEmpty());
    }
};

// The panel's settings from its popup and from the settings tabs: the view's bevel and border, the gradient,
// hot-tracking and hints; each marks the map modified and goes into the stored map, which the map page shows.
class UF_MapEditorPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // The format menu gives the selected shapes a gradient, a shadow and (plain shapes) a pattern; the pattern
    // button is disabled while one network shape is selected; the stored map keeps each.
    void ShapeFillFromTheFormatMenu() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* box =
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(40, 40), QRectF(40, 40, 90, 50));
        box->Transparent = false;
        TNetworkShape* hub = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("THub")), QPointF(240, 40));
        QCoreApplication::processEvents();
        QVERIFY(!e.PatternButton()->isEnabled());
        w.Scene.clearSelection();
        box->setSelected(true);
        QCoreApplication::processEvents();
        QVERIFY(e.PatternButton()->isEnabled());
        QCOMPARE(e.PatternButton()->menu(), e.PatternMenu());
        QCOMPARE(e.PatternMenu()->actions().size(), 7);

        // Both selected: the pattern goes to the plain shape only.
        hub->setSelected(true);
        QCoreApplication::processEvents();
        QVERIFY(e.PatternButton()->isEnabled());
        e.SetModified(false);
        e.PatternMenu()->actions().at(5)->trigger(); // "Cross"
        QCOMPARE(box->Pattern, map::TMapPattern::Cross);
        QCOMPARE(hub->Pattern, map::TMapPattern::Solid);
        QVERIFY(e.Modified());

        const map::TMapGradient gradient{true, 0xFFFFFFFF, 0xFF2080FF, map::TMapGradientDirection::TopBottom};
        const map::TMapShadow shadow{true, 0xFF404040, 4, 4};
        e.SetModified(false);
        w.Gradient.reset();
        e.EditShapeGradient();
        QVERIFY(!box->Gradient.Visible);
        QVERIFY(!e.Modified());
        w.Gradient = gradient;
        e.EditShapeGradient();
        QVERIFY(box->Gradient == gradient && hub->Gradient == gradient);
        QVERIFY(e.Modified());
        e.SetModified(false);
        w.Shadow = shadow;
        e.EditShapeShadow();
        QVERIFY(box->Shadow == shadow && hub->Shadow == shadow);
        QVERIFY(e.Modified());
        e.SetModified(false);
        e.EditShapeShadow(); // the same shadow again changes nothing
        QVERIFY(!e.Modified());
        w.Scene.clearSelection();
        e.View()->centerOn(QPointF(150, 80));
        QVERIFY(!kro::test::SaveWidgetShot(*e.View(), QStringLiteral("MapEditor-fill")).isEmpty());

        QVERIFY(SaveAndWait(e));
        const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
        QVERIFY2(stored.Document, qPrintable(stored.Error));
        const map::TMapShapeRecord* plain = nullptr;
        for (const map::TMapShapeRecord& s : stored.Document->Shapes) {
            if (s.Kind == QLatin1String("TTreeNodeShape")) {
                plain = &s;
            }
        }
        QVERIFY(plain != nullptr);
        QCOMPARE(plain->Pattern, map::TMapPattern::Cross);
        QVERIFY(plain->Gradient == gradient);
        QVERIFY(plain->Shadow == shadow);
    }

    // The format menu and the font toolbar: clipped text, a picture of the shape's own (a file that is no picture
    // is said and changes nothing), the colour behind the pattern, the text's gradient and the spacing between
    // its characters. Each marks the map modified, a cancelled dialog nothing; the stored map keeps each and the
    // map page shows it after the save.
    void TextAndPictureFromTheFormatMenu() {
        TEditorWorld w;
        QVERIFY(w.Start());
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("rack.png"));
        QImage rack(24, 24, QImage::Format_ARGB32);
        rack.fill(Qt::magenta);
        QVERIFY(rack.save(picture));
        const QString bad = dir.filePath(QStringLiteral("rack.emf"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        file.close();

        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* box =
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(40, 40), QRectF(40, 40, 90, 50));
        box->Text = QStringLiteral("Machine room north wing");
        box->Transparent = false;
        box->Pattern = map::TMapPattern::DiagCross;
        TNetworkShape* hub = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("THub")), QPointF(240, 40));
        box->setSelected(true);
        hub->setSelected(true);
        QCoreApplication::processEvents();

        struct TItem {
            const char* Path;
            std::function<bool()> Done;
        };
        QAction* clip = TEditorWorld::MenuItem(e, QStringLiteral("F&ormat/Clip &Text"));
        QVERIFY(clip != nullptr && clip->isCheckable() && !clip->isChecked());
        w.Picture = picture;
        w.Colour = QColor(Qt::yellow);
        const TItem items[] = {
            {"F&ormat/Clip &Text", [&] { return box->ClipText && hub->ClipText && clip->isChecked(); }},
            {"F&ormat/&Image...",
             [&] { return hub->ShownPicture().pixelColor(5, 5) == QColor(Qt::magenta) && !box->OwnImage().isEmpty(); }},
            {"F&ormat/Bac&k Color...", [&] { return box->BackColor == QColor(Qt::yellow); }},
        };
        for (const TItem& item : items) {
            e.SetModified(false);
            QAction* a = TEditorWorld::MenuItem(e, QString::fromUtf8(item.Path));
            QVERIFY2(a != nullptr, item.Path);
            a->trigger();
            QVERIFY2(item.Done(), item.Path);
            QVERIFY2(e.Modified(), item.Path);
        }
        // Cancelled or refused: nothing changes, nothing is marked.
        e.SetModified(false);
        w.Colour = QColor();
        TEditorWorld::MenuItem(e, QStringLiteral("F&ormat/Bac&k Color..."))->trigger();
        QCOMPARE(box->BackColor, QColor(Qt::yellow));
        w.Picture.clear();
        TEditorWorld::MenuItem(e, QStringLiteral("F&ormat/&Image..."))->trigger();
        w.Picture = bad;
        TEditorWorld::MenuItem(e, QStringLiteral("F&ormat/&Image..."))->trigger();
        QCOMPARE(w.Errors.size(), 1);
        QVERIFY(w.Errors.first().contains(QLatin1String("rack.emf")));
        QCOMPARE(hub->ShownPicture().pixelColor(5, 5), QColor(Qt::magenta));
        QVERIFY(!e.Modified());

        // The font toolbar: the text's gradient (cancelled first) and the spacing between characters.
        auto* gradientButton = e.findChild<QToolButton*>(QStringLiteral("PaintBox1"));
        auto* spacing = e.findChild<QSpinBox*>(QStringLiteral("EditFontInter"));
        QVERIFY(gradientButton != nullptr && spacing != nullptr);
        w.Gradient.reset();
        gradientButton->click();
        QVERIFY(!box->FontGradient.Visible);
        QVERIFY(!e.Modified());
        const map::TMapGradient gradient{true, 0xFFFF0000, 0xFF0000FF, map::TMapGradientDirection::LeftRight};
        w.Gradient = gradient;
        gradientButton->click();
        QVERIFY(box->FontGradient == gradient && hub->FontGradient == gradient);
        QVERIFY(e.Modified());
        e.SetModified(false);
        spacing->setValue(3);
        QCOMPARE(box->Font.letterSpacing(), 3.0);
        QCOMPARE(hub->Font.letterSpacing(), 3.0);
        QVERIFY(e.Modified());
        // Selecting a shape shows its own settings; clipping goes off for the hub alone.
        w.Scene.clearSelection();
        hub->setSelected(true);
        QCoreApplication::processEvents();
        QCOMPARE(spacing->value(), 3);
        QVERIFY(clip->isChecked());
        clip->trigger();
        QVERIFY(!hub->ClipText && box->ClipText);
        TEditorWorld::MenuItem(e, QStringLiteral("F&ormat/Clear I&mage"))->trigger();
        QVERIFY(hub->OwnImage().isEmpty());
        QVERIFY(!box->OwnImage().isEmpty());
        w.Scene.clearSelection();
        e.View()->centerOn(QPointF(150, 80));
        QVERIFY(!kro::test::SaveWidgetShot(*e.View(), QStringLiteral("MapEditor-text")).isEmpty());

        QVERIFY(SaveAndWait(e));
        const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
        QVERIFY2(stored.Document, qPrintable(stored.Error));
        const map::TMapShapeRecord* plain = nullptr;
        const map::TMapShapeRecord* device = nullptr;
        for (const map::TMapShapeRecord& s : stored.Document->Shapes) {
            if (s.Kind == QLatin1String("TTreeNodeShape")) {
                plain = &s;
            } else if (s.Kind == QLatin1String("THub")) {
                device = &s;
            }
        }
        QVERIFY(plain != nullptr && device != nullptr);
        QVERIFY(plain->ClipText && !device->ClipText);
        QCOMPARE(plain->BackColor, QColor(Qt::yellow).rgba());
        QVERIFY(plain->FontGradient == gradient);
        QCOMPARE(plain->FontSpacing, 3);
        QCOMPARE(ReadMapPicture(plain->ImagePng).pixelColor(1, 1), QColor(Qt::magenta));
        QVERIFY(device->ImagePng.isEmpty());
    }

    // A right click on a shape opens its popup (the shape becomes the selection unless it is part of it); its
    // items and its format items act on the selection and mark the map.
    void ShapePopup() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        TNetworkShape* box =
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(40, 40), QRectF(40, 40, 90, 50));
        box->Text = QStringLiteral("Wiring closet");
        TNetworkShape* other =
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Ellipse")), QPointF(60, 60), QRectF(60, 60, 90, 50));
        const QPointF onBox = box->mapToScene(QPointF(5, 5));
        w.Scene.clearSelection();
        other->setSelected(true);

        RightClick(*e.View(), onBox);
        QCOMPARE(w.Popups, QStringList{QStringLiteral("PopupShape")});
        QCOMPARE(w.Scene.selectedItems(), QList<QGraphicsItem*>{box});
        QStringList expected{"&Edit...",
                             "C&ut",
                             "&Copy",
                             "&Paste",
                             "&Delete",
                             "Bring to &Front",
                             "Send to &Back",
                             "Ali&gn to grid",
                             "F&ormat/&Autosize",
                             "F&ormat/Bac&k Color...",
                             "F&ormat/&Border...",
                             "F&ormat/C&lip text",
                             "F&ormat/&Color...",
                             "F&ormat/&Font...",
                             "F&ormat/&Gradient...",
                             "F&ormat/&Image..."};
        for (const QString& pattern : PatternNames()) {
            expected << QStringLiteral("F&ormat/&Pattern.../") + pattern;
        }
        expected << "F&ormat/S&hadow..."
                 << "F&ormat/&Transparent";
        QCOMPARE(TEditorWorld::ItemTexts(*e.ShapePopup(*box)), expected);

        struct TCase {
            const char* Item;
            std::function<bool()> Done;
        };
        w.Colour = QColor(0, 200, 200);
        const TCase cases[] = {
            {"F&ormat/&Color...", [&] { return box->Color == QColor(0, 200, 200) && !box->Transparent; }},
            {"F&ormat/&Pattern.../Cross", [&] { return box->Pattern == map::TMapPattern::Cross; }},
            {"F&ormat/Bac&k Color...", [&] { return box->BackColor == QColor(0, 200, 200); }},
            {"F&ormat/C&lip text", [&] { return box->ClipText; }},
            {"F&ormat/&Autosize", [&] { return box->Size() != QSizeF(90, 50); }},
            {"F&ormat/&Transparent", [&] { return box->Transparent; }},
            {"Bring to &Front", [&] { return box->zValue() > other->zValue(); }},
        };
        for (const TCase& c : cases) {
            e.SetModified(false);
            w.Choose = QString::fromUtf8(c.Item);
            RightClick(*e.View(), box->mapToScene(QPointF(5, 5)));
            QVERIFY2(c.Done(), c.Item);
            QVERIFY2(e.Modified(), c.Item);
        }
        // A shape of a larger selection keeps it: both get the shadow.
        other->setSelected(true);
        w.Shadow = map::TMapShadow{true, 0xFF202020, 3, 3};
        w.Choose = QStringLiteral("F&ormat/S&hadow...");
        RightClick(*e.View(), box->mapToScene(QPointF(5, 5)));
        QCOMPARE(w.Scene.selectedItems().size(), 2);
        QVERIFY(box->Shadow.Visible && other->Shadow.Visible);
        // Deleting only while the editor allows it.
        w.Scene.AllowDelete = false;
        QVERIFY(!TEditorWorld::ActionOf(*e.ShapePopup(*box), QStringLiteral("&Delete"))->isEnabled());
        w.Scene.AllowDelete = true;
        w.Choose = QStringLiteral("&Delete");
        RightClick(*e.View(), box->mapToScene(QPointF(5, 5)));
        QVERIFY(w.Scene.Shapes().isEmpty());
    }

    void PanelPopupAndSettings() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            TEditorWorld w(engine);
            QVERIFY2(w.Start(), engine.c_str());
            TFM_MapEditor& e = w.Open(5);
            e.show();
            QVERIFY(QTest::qWaitForWindowExposed(&e));
            TNetworkShape* hub = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("THub")), QPointF(60, 60));
            hub->Text = QStringLiteral("Hub of floor 1");
            auto& f = e.Form();
            QGraphicsView& view = *e.View();
            const QPointF ground(600, 400);
            QCOMPARE(view.frameShape(), QFrame::NoFrame);

            RightClick(*e.View(), ground);
            QCOMPARE(w.Popups, QStringList{QStringLiteral("PopupPanel")});
            QCOMPARE(TEditorWorld::ItemTexts(*e.PanelPopup()),
                     (QStringList{"Back &Image...", "Be&vel/&Lowered", "Be&vel/&Raised", "Be&vel/&None", "&Border",
                                  "&Color...", "&Gradient...", "&HotTrack", "&Show Hints"}));
            QVERIFY(TEditorWorld::ActionOf(*e.PanelPopup(), QStringLiteral("Be&vel/&None"))->isChecked());

            // Each item of the popup: what the diagram and its view show afterwards, the map marked modified.
            struct TCase {
                const char* Item;
                map::TMapBevel Bevel;
                bool Border;
                bool HotTrack;
                bool Hints;
                QFrame::Shape Shape;
                QFrame::Shadow Shadow;
            };
            const TCase cases[] = {
                {"Be&vel/&Lowered", map::TMapBevel::Lowered, false, false, false, QFrame::Panel, QFrame::Sunken},
                {"&Border", map::TMapBevel::Lowered, true, false, false, QFrame::WinPanel, QFrame::Sunken},
                {"Be&vel/&Raised", map::TMapBevel::Raised, true, false, false, QFrame::WinPanel, QFrame::Raised},
                {"&HotTrack", map::TMapBevel::Raised, true, true, false, QFrame::WinPanel, QFrame::Raised},
                {"&Show Hints", map::TMapBevel::Raised, true, true, true, QFrame::WinPanel, QFrame::Raised},
                {"&Border", map::TMapBevel::Raised, false, true, true, QFrame::Panel, QFrame::Raised},
            };
            for (const TCase& c : cases) {
                e.SetModified(false);
                w.Choose = QString::fromLatin1(c.Item);
                RightClick(*e.View(), ground);
                QVERIFY2(w.Scene.Bevel == c.Bevel && w.Scene.Border == c.Border && w.Scene.HotTrack == c.HotTrack &&
                             w.Scene.ShowHints == c.Hints,
                         c.Item);
                QCOMPARE(view.frameShape(), c.Shape);
                QCOMPARE(view.frameShadow(), c.Shadow);
                QCOMPARE(f.CBBorder->isChecked(), c.Border);
                QCOMPARE(f.CBHotTrack->isChecked(), c.HotTrack);
                QCOMPARE(f.CBShowHints->isChecked(), c.Hints);
                QVERIFY2(e.Modified(), c.Item);
            }
            // The same bevel again changes nothing.
            e.SetModified(false);
            w.Choose = QStringLiteral("Be&vel/&Raised");
            RightClick(*e.View(), ground);
            QVERIFY(!e.Modified());

            // The gradient: a cancelled dialog changes nothing; the popup's item and the panel tab's button set it.
            const map::TMapGradient gradient{true, 0xFFFFFFFF, 0xFF3060C0, map::TMapGradientDirection::LeftRight};
            w.Gradient.reset();
            w.Choose = QStringLiteral("&Gradient...");
            RightClick(*e.View(), ground);
            QVERIFY(!w.Scene.Gradient.Visible);
            QVERIFY(!e.Modified());
            w.Gradient = gradient;
            RightClick(*e.View(), ground);
            QVERIFY(w.Scene.Gradient == gradient);
            QVERIFY(e.Modified());
            e.SetModified(false);
            w.Gradient->Direction = map::TMapGradientDirection::FromCenter;
            f.BGradPanel->click();
            QCOMPARE(w.Scene.Gradient.Direction, map::TMapGradientDirection::FromCenter);
            QVERIFY(e.Modified());

            // The tabs' boxes set the same settings.
            e.SetModified(false);
            f.PageTree->setCurrentWidget(f.TabMouse);
            f.CBShowHints->click();
            QVERIFY(!w.Scene.ShowHints);
            QVERIFY(e.Modified());
            f.CBShowHints->click();
            f.PageTree->setCurrentWidget(f.TabPanel);
            f.CBBorder->click();
            QVERIFY(w.Scene.Border);
            QCOMPARE(view.frameShape(), QFrame::WinPanel);
            view.centerOn(hub);
            QVERIFY(!kro::test::SaveWidgetShot(e, QStringLiteral("MapEditor-panel")).isEmpty());

            // Hot-tracking frames a shape in "Preview" only; the hint is the shape's text.
            const QPointF onHub = hub->mapToScene(hub->ShapeRect().center());
            e.ShowMouseAt(onHub);
            QVERIFY(w.Scene.HotShape() == nullptr);
            e.Form().TabControl1->setCurrentIndex(1);
            e.ShowMouseAt(onHub);
            QCOMPARE(w.Scene.HotShape(), hub);
            QCOMPARE(w.Scene.HintAt(onHub), QStringLiteral("Hub of floor 1"));
            e.Form().TabControl1->setCurrentIndex(0);

            // Saved, the stored map holds the panel as drawn.
            QVERIFY(SaveAndWait(e));
            const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
            QVERIFY2(stored.Document, qPrintable(stored.Error));
            QCOMPARE(stored.Document->Bevel, map::TMapBevel::Raised);
            QVERIFY(stored.Document->Border);
            QVERIFY(stored.Document->HotTrack && stored.Document->ShowHints);
            map::TMapGradient centred = gradient;
            centred.Direction = map::TMapGradientDirection::FromCenter;
            QVERIFY(stored.Document->Gradient == centred);

            // "&New" puts the panel back to a new diagram's.
            w.Answer = mrNo;
            e.NewMap();
            QCOMPARE(w.Scene.Bevel, map::TMapBevel::None);
            QVERIFY(!w.Scene.Gradient.Visible && !w.Scene.HotTrack && !w.Scene.ShowHints);
            QCOMPARE(view.frameShape(), QFrame::NoFrame);
            QVERIFY(!f.CBBorder->isChecked());
        }
    }
};

// One notch of the mouse wheel on View's viewport, forward or back, with Modifiers.
void Wheel(QGraphicsView& View, bool Forward, Qt::KeyboardModifiers Modifiers = {}) {
    const QPoint at = View.viewport()->rect().center();
    QWheelEvent event(at, View.viewport()->mapToGlobal(at), QPoint(), QPoint(0, Forward ? 120 : -120), Qt::NoButton,
                      Modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View.viewport(), &event);
}

class UF_MapEditorSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ResetConsoleServices(); }

    // The settings tabs act on the diagram: the grid's step, colour, pen and snapping (a real drag ends on the
    // grid), the selection's colours and their defaults, deleting, single selection, scrolling to a selected
    // shape, the scroll bars, and what the mouse wheel does. Diagram settings mark the map and are stored; the
    // editor's own ones are not.
    void SettingsTabs() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        auto& f = e.Form();
        QStringList tabs;
        for (int i = 0; i < f.PageTree->count(); ++i) {
            tabs << f.PageTree->tabText(i);
        }
        QCOMPARE(tabs, (QStringList{"General", "Panel", "Mouse", "Selected", "Scroll Bars", "Grid", "Text Editor"}));
        TNetworkShape* a = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(40, 40));
        TNetworkShape* b = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TServer")), QPointF(200, 40));
        TMapEditView& view = *e.View();
        e.PressSelection();

        // Grid: each control changes the diagram and marks the map.
        f.PageTree->setCurrentWidget(f.TabGrid);
        struct TGridCase {
            const char* Name;
            std::function<void()> Act;
            std::function<bool()> Done;
        };
        w.Colour = QColor(0, 160, 0);
        const TGridCase grid[] = {
            {"step", [&] { f.GridStep->setValue(25); }, [&] { return w.Scene.GridStep == 25; }},
            {"colour", [&] { f.ButtonGridColor->click(); }, [&] { return w.Scene.GridColor == QColor(0, 160, 0); }},
            {"pen",
             [&] {
                 f.CBGridStyle->setCurrentIndex(0);
                 Q_EMIT f.CBGridStyle->activated(0);
             },
             [&] { return w.Scene.GridStyle == Qt::SolidLine; }},
            {"snap", [&] { f.CBGridSnap->click(); }, [&] { return w.Scene.GridSnap; }},
        };
        for (const TGridCase& c : grid) {
            e.SetModified(false);
            c.Act();
            QVERIFY2(c.Done(), c.Name);
            QVERIFY2(e.Modified(), c.Name);
        }
        QCOMPARE(f.CBGridStyle->currentText(), QStringLiteral("Solid"));
        // A shape dragged by the mouse (by its corner: its lamp lies on its middle) lands on the grid.
        w.Scene.clearSelection();
        auto cornerOf = [&](TNetworkShape* Shape) {
            return view.mapFromScene(Shape->mapToScene(Shape->ShapeRect().bottomLeft() + QPointF(3, -3)));
        };
        auto corner = [&] { return cornerOf(a); };
        const QPoint grab = corner();
        Drag(view, grab, grab + QPoint(33, 38));
        const QPointF landed = a->scenePos();
        QVERIFY2(std::fmod(landed.x(), 25) == 0 && std::fmod(landed.y(), 25) == 0,
                 qPrintable(QStringLiteral("%1,%2").arg(landed.x()).arg(landed.y())));
        QVERIFY(landed != QPointF(40, 40));
        f.CBGridSnap->click();
        QVERIFY(!w.Scene.GridSnap);
        const QPoint again = corner();
        Drag(view, again, again + QPoint(7, 3));
        QCOMPARE(a->scenePos(), landed + QPointF(7, 3));

        // Selected: the two colours, then back to the defaults.
        f.PageTree->setCurrentWidget(f.TabSelected);
        e.SetModified(false);
        w.Colour = QColor(255, 255, 0);
        f.ButtonSelColor->click();
        w.Colour = QColor(128, 0, 0);
        f.ButtonSelTextColor->click();
        QCOMPARE(w.Scene.SelectedColor, QColor(255, 255, 0));
        QCOMPARE(w.Scene.SelectedTextColor, QColor(128, 0, 0));
        QVERIFY(e.Modified());
        e.SetModified(false);
        w.Colour = QColor(); // cancelled
        f.ButtonSelColor->click();
        QVERIFY(!e.Modified());
        f.BDefaultColors->click();
        QCOMPARE(w.Scene.SelectedColor, QColor(179, 217, 255));
        QCOMPARE(w.Scene.SelectedTextColor, QColor(0, 0, 255));
        QVERIFY(e.Modified());
        w.Colour = QColor(255, 255, 0);
        f.ButtonSelColor->click();

        // Deleting off: the Delete key leaves the shape.
        QVERIFY(f.CBAllowDelete->isChecked());
        f.CBAllowDelete->click();
        w.Scene.clearSelection();
        b->setSelected(true);
        QTest::keyClick(&view, Qt::Key_Delete);
        QVERIFY(w.Scene.Shapes().contains(b));
        f.CBAllowDelete->click();
        QVERIFY(w.Scene.AllowDelete);

        // Single selection: a Ctrl+click on a second shape selects it alone.
        f.CBSingleSelection->click();
        w.Scene.clearSelection();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cornerOf(a));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, cornerOf(b));
        QCOMPARE(w.Scene.selectedItems(), QList<QGraphicsItem*>{b});
        f.CBSingleSelection->click();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, cornerOf(a));
        QCOMPARE(w.Scene.selectedItems().size(), 2);

        // Scroll to view: selecting a shape far off brings it into the view.
        TNetworkShape* far = e.AddGalleryShape(*e.GalleryButton(QStringLiteral("THub")), QPointF(2400, 1800));
        w.Scene.clearSelection();
        view.centerOn(0, 0);
        f.CBScrollToView->click();
        far->setSelected(true);
        QVERIFY(view.mapToScene(view.viewport()->rect()).boundingRect().contains(far->sceneBoundingRect().center()));
        f.CBScrollToView->click();
        w.Scene.clearSelection();
        view.centerOn(0, 0);
        far->setSelected(true);
        QVERIFY(!view.mapToScene(view.viewport()->rect()).boundingRect().contains(far->sceneBoundingRect().center()));

        // Scroll bars: always, never, automatic.
        f.PageTree->setCurrentWidget(f.TabScrollBars);
        struct TBarCase {
            QComboBox* Box;
            int Index;
            Qt::ScrollBarPolicy Policy;
        };
        for (const TBarCase& c :
             {TBarCase{f.CBHorizScroll, 2, Qt::ScrollBarAlwaysOff}, TBarCase{f.CBVertScroll, 1, Qt::ScrollBarAlwaysOn},
              TBarCase{f.CBHorizScroll, 0, Qt::ScrollBarAsNeeded}}) {
            c.Box->setCurrentIndex(c.Index);
            Q_EMIT c.Box->activated(c.Index);
            QCOMPARE(c.Box == f.CBHorizScroll ? view.horizontalScrollBarPolicy() : view.verticalScrollBarPolicy(),
                     c.Policy);
        }
        QVERIFY(view.horizontalScrollBar()->isVisible());
        f.CBHorizScroll->setCurrentIndex(2);
        Q_EMIT f.CBHorizScroll->activated(2);
        QVERIFY(!view.horizontalScrollBar()->isVisible());

        // Mouse: Ctrl+wheel zooms by the steps; the wheel alone zooms when set so; no zoom when not allowed.
        f.PageTree->setCurrentWidget(f.TabMouse);
        e.SetZoom(100);
        QCOMPARE(e.StatusPanel(3)->text(), QStringLiteral("100%"));
        Wheel(view, true, Qt::ControlModifier);
        QCOMPARE(f.UDZoom->value(), 110);
        QCOMPARE(e.StatusPanel(3)->text(), QStringLiteral("110%"));
        f.WheelSteps->setValue(25);
        Wheel(view, false, Qt::ControlModifier);
        QCOMPARE(f.UDZoom->value(), 85);
        Wheel(view, true);
        QCOMPARE(f.UDZoom->value(), 85); // the wheel alone scrolls
        f.CBWheel->setCurrentIndex(1);
        Wheel(view, true);
        QCOMPARE(f.UDZoom->value(), 110);
        f.CBMouseZoom->click();
        QVERIFY(!e.ZoomAllowed());
        Wheel(view, true, Qt::ControlModifier);
        QCOMPARE(f.UDZoom->value(), 110);
        QCOMPARE(e.StatusPanel(3)->text(), QStringLiteral("110%"));

        // Saved: the grid and the selection colours are the map's.
        QVERIFY(SaveAndWait(e));
        const map::TMapReadResult stored = map::ReadMapDocument(w.Stored(5));
        QVERIFY2(stored.Document, qPrintable(stored.Error));
        QCOMPARE(stored.Document->GridStep, 25);
        QCOMPARE(stored.Document->GridColor, QColor(0, 160, 0).rgba());
        QCOMPARE(stored.Document->GridStyle, int(Qt::SolidLine));
        QVERIFY(!stored.Document->GridSnap);
        QCOMPARE(stored.Document->SelectedColor, QColor(255, 255, 0).rgba());
        QCOMPARE(stored.Document->SelectedTextColor, QColor(0, 0, 255).rgba());
    }

    // The text editor edits a shape's text in place: started by its key (F2 at first, any of the 108 of its list)
    // or a double click of its mouse button, in the shape's font or the tab's; Enter and leaving keep the text,
    // Escape drops it; off, nothing starts it.
    void TextEditorInPlace() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        auto& f = e.Form();
        const QList<QKeySequence> keys = TFM_MapEditor::TextEditorKeys();
        QCOMPARE(keys.size(), 108);
        QCOMPARE(QSet<QKeySequence>(keys.begin(), keys.end()).size(), 108);
        QCOMPARE(f.CBTextEditKey->count(), 108);
        QCOMPARE(f.CBTextEditKey->currentText(), QStringLiteral("F2"));
        QCOMPARE(f.CBTextEditMouse->currentText(), QStringLiteral("Left"));
        TNetworkShape* box =
            e.AddGalleryShape(*e.GalleryButton(QStringLiteral("Rectangle")), QPointF(60, 60), QRectF(60, 60, 120, 60));
        box->Text = QStringLiteral("Room");
        box->Font.setPointSize(14);
        TMapEditView& view = *e.View();
        view.centerOn(box);
        const QPoint inside = view.mapFromScene(box->mapToScene(box->ShapeRect().center()));
        w.Scene.clearSelection();
        box->setSelected(true);
        e.SetModified(false);

        // F2: typed over the selected text, Enter keeps it.
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F2);
        QLineEdit* edit = e.TextEditor();
        QVERIFY(edit != nullptr && edit->isVisible());
        QCOMPARE(edit->text(), QStringLiteral("Room"));
        QCOMPARE(edit->font().pointSize(), 14);
        QTest::keyClicks(edit, QStringLiteral("Core room"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(box->Text, QStringLiteral("Core room"));
        QVERIFY(e.TextEditor() == nullptr);
        QVERIFY(e.Modified());
        QVERIFY(!f.NodeTree->findItems(QStringLiteral("Core room"), Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
        QVERIFY(e.isVisible()); // Enter did not close the editor

        // A double click, then Escape: the text stays, nothing is marked, the editor stays open.
        e.SetModified(false);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, inside);
        QVERIFY(e.TextEditor() != nullptr);
        QTest::keyClicks(e.TextEditor(), QStringLiteral("dropped"));
        QTest::keyClick(e.TextEditor(), Qt::Key_Escape);
        QCOMPARE(box->Text, QStringLiteral("Core room"));
        QVERIFY(!e.Modified());
        QVERIFY(e.isVisible());

        // Leaving the line keeps what was typed.
        QTest::keyClick(&view, Qt::Key_F2);
        QTest::keyClicks(e.TextEditor(), QStringLiteral("Rack row"));
        f.NodeTree->setFocus();
        QCoreApplication::processEvents();
        QCOMPARE(box->Text, QStringLiteral("Rack row"));

        // Another key, the tab's font, another mouse button.
        const int ctrlAltE = static_cast<int>(
            keys.indexOf(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_E))));
        QVERIFY(ctrlAltE >= 0);
        f.CBTextEditKey->setCurrentIndex(ctrlAltE);
        f.CBTextEditNodeFormat->setChecked(false);
        f.TextEditSize->setValue(20);
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F2);
        QVERIFY(e.TextEditor() == nullptr);
        QTest::keyClick(&view, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(e.TextEditor() != nullptr);
        QCOMPARE(e.TextEditor()->font().pointSize(), 20);
        QCOMPARE(e.TextEditor()->font().family(), f.CBTextEditFont->currentFont().family());
        QVERIFY(!kro::test::SaveWidgetShot(e, QStringLiteral("MapEditor-textedit")).isEmpty());
        QTest::keyClick(e.TextEditor(), Qt::Key_Escape);
        f.CBTextEditMouse->setCurrentIndex(0); // none
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, inside);
        QVERIFY(e.TextEditor() == nullptr);
        f.CBTextEditMouse->setCurrentIndex(1);
        f.CBTextEditEnabled->setChecked(false);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, inside);
        QTest::keyClick(&view, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(e.TextEditor() == nullptr);
        QCOMPARE(box->Text, QStringLiteral("Rack row"));
    }

    // The rulers above and left of the view show diagram pixels where the view shows them, at any zoom and
    // scroll position, with a tick at each; "&Rulers" of the view menu hides and shows both.
    void Rulers() {
        TEditorWorld w;
        QVERIFY(w.Start());
        TFM_MapEditor& e = w.Open(5);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        e.AddGalleryShape(*e.GalleryButton(QStringLiteral("TRouter")), QPointF(100, 100));
        TMapEditView& view = *e.View();
        TMapRuler& top = *e.HorizRuler();
        TMapRuler& left = *e.VertRuler();
        QVERIFY(top.isVisible() && left.isVisible());
        // Where the view shows diagram point (V, V), in each ruler's own pixels.
        auto expected = [&](TMapRuler& Ruler, double V) {
            const QPoint inView = view.viewport()->mapTo(&e, view.mapFromScene(QPointF(V, V)));
            const QPoint inRuler = Ruler.mapFrom(&e, inView);
            return Ruler.Orientation() == Qt::Horizontal ? inRuler.x() : inRuler.y();
        };
        // A dark pixel of a tick at Pixel, next to the view.
        auto tickAt = [](TMapRuler& Ruler, int Pixel) {
            const QImage image = Ruler.grab().toImage();
            const bool horizontal = Ruler.Orientation() == Qt::Horizontal;
            const QPoint at = horizontal ? QPoint(Pixel, image.height() - 3) : QPoint(image.width() - 3, Pixel);
            return QColor(image.pixel(at)).lightness() < 100;
        };
        struct TCase {
            int Zoom;
            QPointF Centre;
        };
        for (const TCase& c :
             {TCase{100, QPointF(300, 300)}, TCase{200, QPointF(400, 350)}, TCase{50, QPointF(500, 500)}}) {
            e.SetZoom(c.Zoom);
            view.centerOn(c.Centre);
            QCoreApplication::processEvents();
            for (TMapRuler* ruler : {&top, &left}) {
                for (double v : {100.0, 200.0, 300.0}) {
                    QCOMPARE(ruler->PixelOf(v), expected(*ruler, v));
                    const int pixel = ruler->PixelOf(v);
                    const int length = ruler->Orientation() == Qt::Horizontal ? ruler->width() : ruler->height();
                    if (pixel >= 0 && pixel < length) {
                        QVERIFY2(tickAt(*ruler, pixel), qPrintable(QStringLiteral("zoom %1 at %2").arg(c.Zoom).arg(v)));
                    }
                }
            }
        }
        // Far out, the ticks thin to one every 100 pixels of the diagram.
        QCOMPARE(top.TickStep(), 10);
        e.SetZoom(5);
        QCOMPARE(top.TickStep(), 100);
        e.SetZoom(100);
        view.centerOn(QPointF(300, 300));
        QVERIFY(!kro::test::SaveWidgetShot(e, QStringLiteral("MapEditor-settings")).isEmpty());

        QAction* rulers = TEditorWorld::MenuItem(e, QStringLiteral("&View/&Rulers"));
        QVERIFY(rulers != nullptr && rulers->isChecked());
        rulers->trigger();
        QVERIFY(!top.isVisible() && !left.isVisible());
        rulers->trigger();
        QVERIFY(top.isVisible() && left.isVisible());
    }
};

} // namespace

KRO_WIDGET_TEST(UF_MapEditorTest)
KRO_WIDGET_TEST(UF_MapEditorPanelTest)
KRO_WIDGET_TEST(UF_MapEditorConnectionTest)
KRO_WIDGET_TEST(UF_MapEditorEditingTest)
KRO_WIDGET_TEST(UF_MapEditorGalleryTest)
KRO_WIDGET_TEST(UF_MapEditorSettingsTest)

} // namespace kro::console

#include "UF_MapEditor_test.moc"
