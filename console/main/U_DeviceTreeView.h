#pragma once
// The device tree of the main screen: a view over the device list's group tree with one delegate that draws each
// node's state picture, the blinking of alarms and the alarm triangles; siblings in SortIDX order; a node moved
// into another group by dragging (while unlocked), two reorder buttons, the identifier display and the deletion of
// a node. Main thread only.

#include "console/data/UD_DMImages.h"

#include <QStyledItemDelegate>
#include <QTreeView>

#include <cstdint>
#include <unordered_map>

class QAbstractButton;
class QAction;

namespace kro::console {

class TeDM;
class TAppOptions;
class TDeviceTreeModel;
class TManageObj;
class TKRODevice;
class IMapViewer;

// The drop rule: a drop on Target is allowed when it is neither the dragged node nor its parent and the mouse is
// right of the target's indentation (X > Level * 20 + 45).
bool DropAllowed(const TManageObj* Dragged, const TManageObj* DraggedParent, const TManageObj* Target, int TargetLevel,
                 int X);

class TDeviceTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TDeviceTreeDelegate(TeDM& DataModule, QObject* Parent = nullptr);
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

    // The current drop target (drawn bold), none outside a drag.
    void SetDropTarget(const TManageObj* Target) { FDropTarget = Target; }
    const TManageObj* DropTarget() const { return FDropTarget; }
    void SetShowIdentifiers(bool Value) { FShowIdentifiers = Value; }

    // The picture of Object as the tree shows it: NodeImageIndex with the value it showed last as Current
    // (0 before the first). Failures are reported through the assertion hook and keep the last value.
    int ImageIndexOf(const TManageObj& Object) const;
    // An object's node forgets its last picture (its node is gone).
    void Forget(const TManageObj& Object);
    // The name, " (IPM)" for a device with IP management on, and "  [identifier]" when identifiers are shown.
    static QString NodeText(const TManageObj& Object, bool ShowIdentifiers);

    // Geometry of a cell: the state picture's rectangle is the 22 pixels left of the text.
    static constexpr int kImageWidth = 22;
    static QRect ImageRect(const QRect& Cell);

private:
    TeDM& FDM;
    const TManageObj* FDropTarget = nullptr;
    bool FShowIdentifiers = false;
    // The value each node showed last, by identifier: the states that keep the picture read it.
    mutable std::unordered_map<int, int> FImageIndexes;
};

class TDeviceTreeView : public QTreeView {
    Q_OBJECT
public:
    // Over the data module's device list (its tree model made here); object name "Tree_Device".
    explicit TDeviceTreeView(TeDM& DataModule, QWidget* Parent = nullptr);
    ~TDeviceTreeView() override;

    TDeviceTreeModel* TreeModel() const { return FModel; }
    TManageObj* FocusedObject() const;
    // Makes Object's node visible and focused (runs the focus change).
    void FocusObject(TManageObj* Object);
    void RepaintNode(const TManageObj* Object);
    bool NodeHasChildren(const TManageObj* Object) const;

    // The reorder panel and buttons (PN_UPDN, BTN_UP, BTN_Down) and the lock's menu item (MN_lockDeviceTree).
    void BindControls(QWidget* PN_UPDN, QAbstractButton* BTN_UP, QAbstractButton* BTN_Down, QAction* MN_Lock);
    bool Locked() const { return FLocked; }
    void MN_lockDeviceTreeClick();
    // Up (true) or down for the focused node.
    void MoveFocused(bool Up);
    void UpdateReorderButtons();

    bool ShowIdentifiers() const { return FShowIdentifiers; }
    void ToggleShowIdentifiers(); // double click on the total counter

    // The node of Object goes: the map's shapes linked to it, then the object from the device list.
    void DeleteObject(TManageObj* Object, IMapViewer* Map);

    // The steps of a drag of a node inside the tree (while unlocked): the start takes the focused node and its
    // parent; the end moves the dragged object under the drop target in the current view and clears the state.
    void BeginNodeDrag();
    void EndNodeDrag();
    TManageObj* DraggedObject() const { return FDragged; }
    const TManageObj* DropTarget() const { return FDelegate->DropTarget(); }
    TDeviceTreeDelegate* Delegate() const { return FDelegate; }

Q_SIGNALS:
    // The focused node changed (the tree is disabled with a busy cursor while the receivers run).
    void FocusedObjectChanged(kro::console::TManageObj* Object);
    // A double click on a node (the edit command).
    void EditRequested(kro::console::TManageObj* Object);
    // F5 on the tree.
    void ReloadRequested();

protected:
    void focusInEvent(QFocusEvent* Event) override;  // KeyThrottle on
    void focusOutEvent(QFocusEvent* Event) override; // KeyThrottle off
    void keyPressEvent(QKeyEvent* Event) override;   // F5: ReloadRequested
    void startDrag(Qt::DropActions Actions) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dragLeaveEvent(QDragLeaveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void CurrentNodeChanged(const QModelIndex& Current);
    int LevelOf(const QModelIndex& Index) const;

    TeDM& FDM;
    TAppOptions& FOptions;
    TDeviceTreeModel* FModel = nullptr;
    TDeviceTreeDelegate* FDelegate = nullptr;
    QWidget* FPN_UPDN = nullptr;
    QAbstractButton* FBTN_UP = nullptr;
    QAbstractButton* FBTN_Down = nullptr;
    QAction* FMN_Lock = nullptr;
    bool FLocked = true;
    bool FShowIdentifiers = false;
    TManageObj* FDragged = nullptr;
    TManageObj* FDraggedParent = nullptr;
};

} // namespace kro::console
