/*
 * Shows the network map stored for an object of the device tree as a diagram, in a form that sits
 * in a tab sheet or floats as its own window. An object handed to SetActiveMapItem is turned into
 * a map ID, SetMapID drops repeats, and LoadMap reads the stored bytes, fills the scene and ties
 * its shapes to live device objects. In the other direction, a selection in the scene passes
 * through SelectionChanged to MapViewSelectShape, which reports it to the bus or to the tree. Both
 * directions share FSelected and FSelectAttached, which decide what counts as a new selection and
 * whether it is reported. Database, options, bus and device list come in as hooks and may be null,
 * so they are tested before use.
 */
#include "console/map/UF_Map.h"

#include "ui_UF_Map.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSessions.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"
#include "common/ui/CU_ScreenFit.h"

#include <QCloseEvent>
#include <QIcon>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kro::console {
namespace {

const QString kSection = QStringLiteral("Map");

// Clears the options' key throttle for the editor and sets it again on every way out.
class TKeyThrottleOff {
public:
    explicit TKeyThrottleOff(TAppOptions* Options) : FOptions(Options) {
        if (FOptions != nullptr) {
            FOptions->KeyThrottle = false;
        }
    }
    ~TKeyThrottleOff() {
        if (FOptions != nullptr) {
            // The flag becomes true whatever it was before, so nested use would switch the
            // throttle back on when the inner object ends.
            FOptions->KeyThrottle = true;
        }
    }
    TKeyThrottleOff(const TKeyThrottleOff&) = delete;
    TKeyThrottleOff& operator=(const TKeyThrottleOff&) = delete;

private:
    TAppOptions* FOptions;
};

// Lowers the loading flag and puts the diagram back in viewing state, also when reading failed.
class TLoadEnd {
public:
    explicit TLoadEnd(TMapScene& Scene) : FScene(Scene) { SetMapLoading(true); }
    ~TLoadEnd() {
        // The scene's selectionChanged reaches the form through a queued connection, so by the
        // time it is handled the selection is already empty and nothing is reported.
        FScene.clearSelection();
        FScene.SetDesignMode(false);
        SetMapLoading(false);
    }
    TLoadEnd(const TLoadEnd&) = delete;
    TLoadEnd& operator=(const TLoadEnd&) = delete;

private:
    TMapScene& FScene;
};

} // namespace

std::function<void(QWidget*, TMapScene&, qint64)>& MapEditor() {
    // A local static is built on first use, so an editor can be assigned through the returned
    // reference at any stage of start-up. It is empty until then, and callers must test it before
    // calling.
    static std::function<void(QWidget*, TMapScene&, qint64)> editor;
    return editor;
}

// ---- TMapView

TMapView::TMapView(QWidget* Parent) : QGraphicsView(Parent) {
    setObjectName(QStringLiteral("MapView"));
    setRenderHint(QPainter::Antialiasing);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::NoDrag);
    viewport()->setMouseTracking(true); // hot-tracking follows the mouse without a button down
}

void TMapView::wheelEvent(QWheelEvent* Event) {
    Event->accept(); // handled: the map neither scrolls nor zooms by the wheel
}

void TMapView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::MiddleButton) {
        // The base class does not see this press, so starting a pan neither selects nor deselects
        // items in the scene.
        FPanning = true;
        FPanFrom = Event->position().toPoint();
        Event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(Event);
}

void TMapView::mouseMoveEvent(QMouseEvent* Event) {
    if (auto* map = qobject_cast<TMapScene*>(scene())) {
        // The position is passed on in scene coordinates, and during a pan as well, before the
        // scroll bars move.
        map->SetMousePos(mapToScene(Event->position().toPoint()));
    }
    if (FPanning) {
        const QPoint at = Event->position().toPoint();
        // The bars move against the mouse so that the picture follows it: from x 100 to x 130 a
        // bar at 50 goes to 20. FPanFrom then moves on to the new point, so the next event adds
        // only its own step. The scroll bar itself keeps the value within its range.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (at.x() - FPanFrom.x()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() - (at.y() - FPanFrom.y()));
        FPanFrom = at;
        Event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(Event);
}

void TMapView::leaveEvent(QEvent* Event) {
    if (auto* map = qobject_cast<TMapScene*>(scene())) {
        // Without this the scene would keep the last point inside the view as the mouse position.
        map->SetMousePos(std::nullopt);
    }
    QGraphicsView::leaveEvent(Event);
}

void TMapView::mouseReleaseEvent(QMouseEvent* Event) {
    // Releasing another button during a pan goes to the base class and leaves the pan running.
    if (FPanning && Event->button() == Qt::MiddleButton) {
        FPanning = false;
        Event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(Event);
}

// ---- TFM_Map

TFM_Map::TFM_Map(QWidget* Screen, QWidget* Sheet, TMapViewHooks Hooks)
    : QWidget(Sheet), ui(std::make_unique<Ui::FM_Map>()), FHooks(std::move(Hooks)), FParentTab(Sheet), FScreen(Screen) {
    ui->setupUi(this);
    setWindowFlag(Qt::FramelessWindowHint);
    TeDM* dm = eDM();
    // Hooks given by the caller win; only the empty ones are filled from the data module. With no
    // data module the pointers stay null, and the methods below then skip the work that needs
    // them.
    if (FHooks.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        FHooks.Database = &dm->Sessions()->Server();
    }
    if (FHooks.Options == nullptr && dm != nullptr) {
        FHooks.Options = &dm->Options();
    }
    if (FHooks.Bus == nullptr && dm != nullptr) {
        FHooks.Bus = dm->Bus();
    }
    if (FHooks.Devices == nullptr && dm != nullptr) {
        FHooks.Devices = dm->DeviceList();
    }
    if (!FHooks.FocusObject) {
        FHooks.FocusObject = [this](TManageObj* Object) {
            // If the screen is of another class or has no tree yet, the cast or the test fails and
            // the request is dropped.
            auto* screen = dynamic_cast<TFM_MainScreen*>(FScreen);
            if (screen != nullptr && screen->Tree() != nullptr) {
                screen->Tree()->FocusObject(Object);
            }
        };
    }
    if (!FHooks.Operator) {
        FHooks.Operator = []() -> const TUserObj* {
            TeDM* m = eDM();
            return m != nullptr && m->UserList() != nullptr ? m->UserList()->LogInUser() : nullptr;
        };
    }
    if (!FHooks.EditMap) {
        FHooks.EditMap = [](QWidget* Owner, TMapScene& Scene, qint64 MapID) {
            // The editor is looked up at the click, not when the form is built, so one registered
            // later is still found.
            if (MapEditor()) {
                MapEditor()(Owner, Scene, MapID);
            } else {
                GF_ShowInfo(QStringLiteral("Network Map"),
                            QStringLiteral("The map editor is not available in this version of the console."));
            }
        };
    }
    if (!FHooks.Message) {
        FHooks.Message = [](const QString& Text) { GF_ShowInfo(QStringLiteral("Network Map"), Text); };
    }
    // The picture folder is shared by all maps, so it is set up only while it is still empty.
    if (FHooks.Options != nullptr && MapPictureFolder().isEmpty()) {
        MapItemsStartUp(FHooks.Options->MapPath);
    }

    // Scene and view are Qt children of the form. They are deleted after the destructor body has
    // run, which is why that body can still use them.
    FScene = new TMapScene(this);
    FMapView = new TMapView(this);
    FMapView->setScene(FScene);
    // The view is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted view.
    connect(FScene, &TMapScene::PanelChanged, FMapView, [this] { ApplyPanelFrame(*FMapView, *FScene); });
    ui->MainLayout->addWidget(FMapView, 1);
    // Queued, so the handler runs from the event loop after the scene has finished its own change.
    // The handler alters the selection itself, which would otherwise happen in the middle of that
    // change.
    connect(FScene, &QGraphicsScene::selectionChanged, this, &TFM_Map::SelectionChanged, Qt::QueuedConnection);
    connect(ui->BTN_GoParent, &QAbstractButton::clicked, this, &TFM_Map::BTN_GoParentClick);
    connect(ui->BTN_MapEdit, &QAbstractButton::clicked, this, &TFM_Map::BTN_MapEditClick);
    connect(ui->CB_Import, &QAbstractButton::clicked, this, [this](bool Checked) { SetImport(Checked); });

    // FormCreate.
    const TUserObj* op = FHooks.Operator();
    // Editing is for the admin level only. A null operator, meaning nobody is logged in, leaves
    // the button disabled.
    ui->BTN_MapEdit->setEnabled(op != nullptr && op->Level == kAdminLevel);
    if (dm != nullptr && dm->Images() != nullptr) {
        QImage glyph;
        if (dm->Images()->GetOkCancelImage(glyph, 4)) {
            ui->BTN_MapEdit->setIcon(QIcon(QPixmap::fromImage(glyph)));
        }
    }
    ui->BTN_MapEdit->setVisible(true);
    ui->BTN_GoParent->setEnabled(false);
    FormShow();
}

// The caller owns the form, yet while docked it is also a Qt child of Sheet. It must be destroyed
// before the sheet, or both would delete it.
std::unique_ptr<TFM_Map> TFM_Map::CreateInSheet(QWidget* Screen, QWidget* Sheet, bool Show, TMapViewHooks Hooks) {
    std::unique_ptr<TFM_Map> form(new TFM_Map(Screen, Sheet, std::move(Hooks)));
    form->FImport = false;
    form->SetImport(true);
    const int dock = form->FHooks.Options != nullptr
                         ? form->FHooks.Options->IniFile().ReadInteger(kSection, QStringLiteral("Dock"), 1)
                         : 1;
    form->SetImport(dock == 1);
    form->ui->CB_Import->setChecked(form->FImport);
    if (Show) {
        form->show();
    }
    return form;
}

TFM_Map::~TFM_Map() {
    // FormDestroy: the scroll offsets are kept for the next start.
    if (FHooks.Options != nullptr) {
        // Read before the scene is cleared, since emptying it can shrink the scroll ranges and
        // pull the values down. The options must outlive the form.
        FHooks.Options->SetMapOffsetH(FMapView->horizontalScrollBar()->value());
        FHooks.Options->SetMapOffsetV(FMapView->verticalScrollBar()->value());
    }
    FSelectAttached = false;
    FScene->ClearMap();
}

void TFM_Map::FormShow() {
    ClearMap();
    FScene->SelectedColor = QColor(179, 217, 255);
    FScene->SelectedTextColor = QColor(0, 0, 255);
    FScene->SetDesignMode(false);
}

void TFM_Map::SetIsActive(bool Active) {
    FIsActive = Active;
    if (FActiveMapItem != nullptr) {
        SetMapID(FActiveMapItem->DEVICE_ID);
    }
}

void TFM_Map::SetActiveMapItem(TManageObj* Object) {
    if (Object == FActiveMapItem) {
        return;
    }
    FActiveMapItem = Object;
    // A null object only disables the parent button; the map last shown stays.
    if (Object == nullptr) {
        ui->BTN_GoParent->setEnabled(false);
        return;
    }
    // Groups and objects with children have a map of their own; a leaf is shown on its parent's.
    // Group 12 opens map 12, and so does its childless device 40, while a leaf with no parent
    // object opens map 0.
    if (!Object->TreeNode.Children.empty() || Object->IsGroup()) {
        SetMapID(Object->DEVICE_ID);
    } else {
        const TTreeNode* parent = Object->TreeNode.Parent;
        SetMapID(parent != nullptr && parent->Object != nullptr ? parent->Object->DEVICE_ID : 0);
    }
    ui->BTN_GoParent->setEnabled(Object->TreeNode.Parent != nullptr && Object->TreeNode.Parent->Object != nullptr);
}

void TFM_Map::SetMapID(qint64 ID) {
    // Going from one leaf to its sibling gives the same parent ID, so the diagram is kept and not
    // read again.
    if (ID == FMapID) {
        return;
    }
    FMapID = ID;
    LoadMap();
}

bool TFM_Map::DesignMode() const {
    return FScene->DesignMode();
}

void TFM_Map::RepaintMap() {
    FScene->Tick();
}

void TFM_Map::ClearMap() {
    const bool attached = FSelectAttached;
    // Reporting is switched off while the shapes go, and the earlier state is put back afterwards,
    // so LoadMap can call this without losing its setting.
    FSelectAttached = false;
    // The list holds bare pointers to shapes the scene is about to delete. A new shape could get
    // the address of an old one and would then pass for already selected.
    FSelected.clear();
    FScene->ClearMap();
    FSelectAttached = attached;
}

void TFM_Map::UpdateComment() {
    // An ID with no object, or an object outside any list, gives an empty caption.
    TManageObj* object = FHooks.Devices != nullptr ? FHooks.Devices->GetObjectByID(FMapID) : nullptr;
    ui->La_Comment->setText(object != nullptr && object->List() != nullptr ? TDMDevices::GetObjectPath(*object, false)
                                                                           : QString());
    ui->La_Comment->update();
}

QByteArray TFM_Map::ReadStoredMap(bool& Ok) {
    // Ok stays false when there is no database or the query fails. A missing row or an empty
    // column gives true with an empty array, so the two cases can be told apart.
    Ok = false;
    if (FHooks.Database == nullptr) {
        return {};
    }
    TKroQuery q(*FHooks.Database, QStringLiteral("read a map"));
    // The chain stops at the first step that fails, so LastError belongs to that step.
    if (!q.Prepare(QStringLiteral("SELECT Map_DATA FROM Device WHERE DEVICE_ID = :pDEVICE_ID")) ||
        !q.Bind(QStringLiteral("pDEVICE_ID"), FMapID) || !q.Exec()) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_Map.LoadMap"), q.LastError());
        return {};
    }
    Ok = true;
    QByteArray blob;
    if (q.Next()) {
        blob = q.Value(QStringLiteral("Map_DATA")).toByteArray();
    }
    q.Close();
    return blob;
}

void TFM_Map::LoadMap() {
    if (!FIsActive) {
        return;
    }
    ++FLoadCount;
    const bool attached = FSelectAttached;
    // Declared before the first early return, so the loading flag is lowered on all paths out of
    // here.
    TLoadEnd end(*FScene);
    // Cleared before reading, so a failed read leaves an empty diagram and not the previous
    // object's map.
    ClearMap();
    UpdateComment();
    bool ok = false;
    const QByteArray blob = ReadStoredMap(ok);
    if (blob.isEmpty()) {
        FScene->SelectedTextColor = Qt::black;
        FScene->SelectedColor = QColor(179, 217, 255);
        return;
    }
    const map::TMapReadResult read = map::ReadMapDocument(blob);
    if (!read.Document) {
        // Unreadable map data is logged and also shown to the operator, while a failed query is
        // only logged by ReadStoredMap.
        WriteExceptionLog(LogError, QStringLiteral("TFM_Map.LoadMap"),
                          QStringLiteral("map %1: %2").arg(FMapID).arg(read.Error));
        FHooks.Message(read.Error);
        return;
    }
    FSelectAttached = false;
    FScene->LoadDocument(*read.Document);
    FScene->ShowGrid = false;
    for (TManagementShape* shape : FScene->ManagementShapes()) {
        // A negative DeviceID is not looked up, and an ID the device list does not know yields
        // null. Such shapes stay on the map with a null link, which MapViewSelectShape allows for.
        TManageObj* object = FHooks.Devices != nullptr && shape->DeviceID >= 0
                                 ? FHooks.Devices->GetObjectByID(shape->DeviceID)
                                 : nullptr;
        shape->SetLinkObj(object);
    }
    FSelectAttached = attached;
    if (FHooks.Options != nullptr) {
        // This has to follow LoadDocument: a scroll bar cuts a value to its current range, which
        // depends on what the scene holds.
        FMapView->horizontalScrollBar()->setValue(FHooks.Options->MapOffsetH);
        FMapView->verticalScrollBar()->setValue(FHooks.Options->MapOffsetV);
    }
}

// Takes an object's shapes off the map. Call it while the object is still alive, because its
// MapShape is read and written here.
void TFM_Map::RemoveLinkedShapes(TManageObj* Object) {
    if (Object == nullptr) {
        return;
    }
    // This is a separate list, so deleting shapes in the loop does not disturb the iteration.
    const QList<TManagementShape*> shapes = FScene->ManagementShapes();
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
        if ((*it)->Link() == Object) {
            // The shape must leave FSelected before it is deleted, or the next SelectionChanged
            // would compare against a dangling pointer.
            FSelected.removeAll(*it);
            delete *it;
        }
    }
    if (Object->MapShape != nullptr) {
        Object->MapShape = nullptr;
    }
}

void TFM_Map::SelectionChanged() {
    QList<TNetworkShape*> now;
    for (QGraphicsItem* item : FScene->selectedItems()) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(item)) {
            now.append(shape);
        }
    }
    TNetworkShape* added = nullptr;
    for (TNetworkShape* shape : now) {
        // Only a shape absent from the previous selection counts. With A selected before and A and
        // B now, B is reported; if A is merely deselected, nothing is. When several are new, the
        // first one found is taken.
        if (!FSelected.contains(shape)) {
            added = shape;
            break;
        }
    }
    // Stored even while reporting is off, so shapes selected in that time are not reported later
    // as new. It is also stored before the call below, whose hooks may lead to the map being
    // cleared.
    FSelected = now;
    if (FSelectAttached && !FInSelect && added != nullptr) {
        MapViewSelectShape(added);
    }
}

void TFM_Map::MapViewSelectShape(TNetworkShape* Shape) {
    if (Shape == nullptr) {
        return;
    }
    FInSelect = true;
    if (Shape->IsManagementShape()) {
        auto* shape = static_cast<TManagementShape*>(Shape);
        const QString kind = shape->KindName();
        // For kinds other than these three, a shape placed inside another item selects that item
        // along with itself.
        if (kind != QLatin1String("TBW601") && kind != QLatin1String("TKQ106") && kind != QLatin1String("TiBW602") &&
            shape->parentItem() != nullptr) {
            shape->parentItem()->setSelected(true);
        }
        FInSelect = false;
        TManageObj* link = shape->Link();
        // A shape without a link can be selected, but there is nothing to report.
        if (link == nullptr) {
            return;
        }
        // IsDevice is what makes the cast below valid. A device goes out on the bus only if it is
        // a TVE device or supports SNMP, and otherwise nothing happens; objects that are not
        // devices get the focus in the tree.
        if (link->IsDevice) {
            const auto* device = static_cast<const TKRODevice*>(link);
            if ((device->IsTVEDevice() || device->SupportSNMP) && FHooks.Bus != nullptr) {
                Q_EMIT FHooks.Bus->MapSelectDevice(device->DEVICE_ID);
            }
        } else if (FHooks.FocusObject) {
            FHooks.FocusObject(link);
        }
        return;
    }
    if (auto* lamp = dynamic_cast<TStateLamp*>(Shape); lamp != nullptr && lamp->parentItem() != nullptr) {
        // The selection moves from the lamp to its parent. FInSelect is lowered first, so the
        // queued SelectionChanged can find the parent as newly selected and bring it back to this
        // method, which then reports the parent's link.
        lamp->setSelected(false);
        FInSelect = false;
        lamp->parentItem()->setSelected(true);
        return;
    }
    FInSelect = false;
}

void TFM_Map::BTN_GoParentClick() {
    TManageObj* selected = FHooks.Devices != nullptr ? FHooks.Devices->Selection() : nullptr;
    // The start is the device list's selection, not FActiveMapItem. This only moves the focus
    // through the hook and does not change the map itself.
    if (selected != nullptr && selected->TreeNode.Parent != nullptr && selected->TreeNode.Parent->Object != nullptr &&
        FHooks.FocusObject) {
        FHooks.FocusObject(selected->TreeNode.Parent->Object);
    }
}

void TFM_Map::BTN_MapEditClick() {
    // Lives until the method returns, so the throttle is off during both the editing and the
    // reload.
    TKeyThrottleOff throttle(FHooks.Options);
    if (FHooks.Devices == nullptr || FHooks.Devices->GetCount() < 1) {
        return;
    }
    FHooks.EditMap(this, *FScene, FMapID);
    // Called directly because the ID has not changed and SetMapID would return at once. The editor
    // worked on the scene shown here, and on an active form this replaces its contents with what
    // is stored.
    LoadMap();
}

void TFM_Map::SetImport(bool Dock) {
    TIniFile* ini = FHooks.Options != nullptr ? &FHooks.Options->IniFile() : nullptr;
    if (Dock) {
        if (ini != nullptr) {
            // Taken before setParent, as the sheet's layout will change position and size.
            ini->WriteInteger(kSection, QStringLiteral("Left"), x());
            ini->WriteInteger(kSection, QStringLiteral("Width"), width());
            ini->WriteInteger(kSection, QStringLiteral("Top"), y());
            ini->WriteInteger(kSection, QStringLiteral("Height"), height());
        }
        // Must be worked out before setParent, which hides the widget, and while FImport still
        // holds the old state. A form coming back from floating is shown even if its window was
        // hidden.
        const bool wasVisible = isVisible() || !FImport;
        setParent(FParentTab);
        setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
        // The test keeps a form that is already in the layout from being added twice.
        if (FParentTab != nullptr && FParentTab->layout() != nullptr && FParentTab->layout()->indexOf(this) < 0) {
            FParentTab->layout()->addWidget(this);
        }
        if (wasVisible) {
            show();
        }
        MakeTabCurrent();
    } else {
        // Kept from before the parent changes, to stand in for place values the ini file does not
        // have.
        const QRect current = geometry();
        setParent(nullptr);
        setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        if (ini != nullptr) {
            // A place stored on a larger screen, or on a monitor since removed, is fitted to the screen of now.
            setGeometry(FitToScreen(QRect(ini->ReadInteger(kSection, QStringLiteral("Left"), current.x()),
                                          ini->ReadInteger(kSection, QStringLiteral("Top"), current.y()),
                                          ini->ReadInteger(kSection, QStringLiteral("Width"), current.width()),
                                          ini->ReadInteger(kSection, QStringLiteral("Height"), current.height()))));
        }
        show();
        FitShownWindow(*this); // with its frame, known now
    }
    FImport = Dock;
    if (ini != nullptr) {
        ini->WriteInteger(kSection, QStringLiteral("Dock"), Dock ? 1 : 0);
    }
    // While the form floats its sheet is empty, so the tab is hidden, not removed, and keeps its
    // index.
    SetTabVisible(Dock);
    // setChecked does not emit clicked, the signal the box is connected by, so this does not call
    // SetImport again.
    ui->CB_Import->setChecked(Dock);
}

void TFM_Map::SetTabVisible(bool Visible) {
    if (FParentTab == nullptr) {
        return;
    }
    // QTabWidget keeps its pages in an inner stacked widget, so the sheet's direct parent is not
    // the tab widget and the chain has to be climbed. The climb ends at the nearest tab widget,
    // even if the sheet is not one of its pages.
    for (QWidget* w = FParentTab->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            const int index = tabs->indexOf(FParentTab);
            if (index >= 0) {
                tabs->setTabVisible(index, Visible);
            }
            return;
        }
    }
}

void TFM_Map::MakeTabCurrent() {
    if (FParentTab == nullptr) {
        return;
    }
    for (QWidget* w = FParentTab->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            if (tabs->currentWidget() != FParentTab) {
                tabs->setCurrentWidget(FParentTab);
            }
            return;
        }
    }
}

void TFM_Map::closeEvent(QCloseEvent* Event) {
    // Applies whether docked or floating. FImport is left as it was, and SetImport(true) makes the
    // tab visible again.
    SetTabVisible(false);
    QWidget::closeEvent(Event);
}

void TFM_Map::keyPressEvent(QKeyEvent* Event) {
    // Accepting also keeps the event from travelling on to the parent widgets.
    Event->accept(); // keys on the map do nothing
}

} // namespace kro::console
