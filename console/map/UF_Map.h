#pragma once
// The page "  Map  " of the main screen: the topology map of the group selected in the device tree, with every
// management shape bound to its live object. The operator drills into a group or opens a device from the map,
// goes one level up, and (an administrator) opens the map editor. Maps are stored per group (and per device with
// child nodes) in MAP_DATA of the object's row of table Device. Docked into its tab sheet, or floating. Main
// thread only.

#include "console/services/U_ConsoleServices.h"

#include <QGraphicsView>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class FM_Map;
}

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TAppOptions;
class TConsoleBus;
class TDeviceList;
class TMapScene;
class TNetworkShape;
class TUserObj;

// The diagram's view: the wheel does nothing, the middle button scrolls.
class TMapView : public QGraphicsView {
    Q_OBJECT
public:
    explicit TMapView(QWidget* Parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    bool FPanning = false;
    QPoint FPanFrom;
};

// What the viewer reaches of the console; the data module's parts unless a test gives its own.
struct TMapViewHooks {
    TKroDatabase* Database = nullptr;
    TAppOptions* Options = nullptr;
    TConsoleBus* Bus = nullptr;
    TDeviceList* Devices = nullptr;
    // Focuses an object's node in the device tree (the main screen's tree by default).
    std::function<void(TManageObj* Object)> FocusObject;
    std::function<const TUserObj*()> Operator;
    // The map editor on the shown diagram for a map identifier; none until the editor registers.
    std::function<void(QWidget* Owner, TMapScene& Scene, qint64 MapID)> EditMap;
    // A map that cannot be read is reported here (a message box by default).
    std::function<void(const QString& Text)> Message;
};

// The map editor, when a library provides one (the viewer opens it from "Edit...").
std::function<void(QWidget* Owner, TMapScene& Scene, qint64 MapID)>& MapEditor();

class TFM_Map : public QWidget, public IMapViewer {
    Q_OBJECT
public:
    // Made inside Sheet (the map page's tab sheet) and docked or floating as the section Map's Dock says.
    static std::unique_ptr<TFM_Map> CreateInSheet(QWidget* Screen, QWidget* Sheet, bool Show, TMapViewHooks Hooks = {});
    ~TFM_Map() override;

    // IMapViewer
    QWidget* Widget() override { return this; }
    void SetIsActive(bool Active) override;
    void SetActiveMapItem(TManageObj* Object) override;
    bool DesignMode() const override;
    void RepaintMap() override;
    void RemoveLinkedShapes(TManageObj* Object) override;
    void UpdateComment() override;

    qint64 MapID() const { return FMapID; }
    void SetMapID(qint64 ID);
    TManageObj* ActiveMapItem() const { return FActiveMapItem; }
    bool IsActive() const { return FIsActive; }
    bool Import() const { return FImport; }
    void SetImport(bool Dock);
    QWidget* ParentTab() const { return FParentTab; }

    void ClearMap();
    void LoadMap();
    void MapViewSelectShape(TNetworkShape* Shape);
    void BTN_GoParentClick();
    void BTN_MapEditClick();

    TMapScene& Scene() const { return *FScene; }
    TMapView* MapView() const { return FMapView; }
    Ui::FM_Map& Form() const { return *ui; }
    // The viewer's own answer to a selection on the map (off while the editor has the diagram).
    bool SelectAttached() const { return FSelectAttached; }
    void SetSelectAttached(bool Attached) { FSelectAttached = Attached; }
    // How many times a stored map was read (a test tells a reload from none).
    int LoadCount() const { return FLoadCount; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    TFM_Map(QWidget* Screen, QWidget* Sheet, TMapViewHooks Hooks);
    void FormShow();
    void SelectionChanged();
    void SetTabVisible(bool Visible);
    void MakeTabCurrent();
    QByteArray ReadStoredMap(bool& Ok);

    std::unique_ptr<Ui::FM_Map> ui;
    TMapViewHooks FHooks;
    TMapScene* FScene = nullptr;
    TMapView* FMapView = nullptr;
    QWidget* FParentTab = nullptr;
    QWidget* FScreen = nullptr;
    TManageObj* FActiveMapItem = nullptr;
    qint64 FMapID = -1;
    bool FIsActive = false;
    bool FImport = true;
    bool FSelectAttached = true;
    bool FInSelect = false;
    int FLoadCount = 0;
    QList<TNetworkShape*> FSelected;
};

} // namespace kro::console
