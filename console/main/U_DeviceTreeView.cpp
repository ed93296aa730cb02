#include "console/main/U_DeviceTreeView.h"

#include "console/main/UD_DM.h"
#include "console/main/UD_DMDevices.h"
#include "console/main/UD_DMImages.h"
#include "console/main/U_AppOptions.h"
#include "console/main/U_ConsoleServices.h"
#include "console/main/U_DeviceTreeModel.h"
#include "console/main/U_KRO_OBJ.h"

#include "common/U_ExceptionLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPainter>

#include <exception>

namespace kro::console {

int NodeImageIndex(const TManageObj& Object, int Current) {
    if (!Object.IsDevice) {
        return 0;
    }
    const auto& device = static_cast<const TKRODevice&>(Object);
    if (!device.GetActive()) {
        if (device.IsTVEDevice() && !device.IsBackboneModel()) {
            return 7;
        }
        return device.IsBackboneModel() ? 7 : 4 * device.DeviceType + 2;
    }
    if (device.IsTVEDevice() && !device.IsBackboneModel()) {
        switch (device.LinkState()) {
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
            return 6;
        case 4:
        case 9:
            return device.GetTreeIconFlag() != 0 ? 4 : 3;
        default: // 0 Not Assigned, 1 Init, 8 Deleted and anything above 9
            return 1;
        }
    }
    const int state = device.AgentState();
    if (state == 3 || state > 11) {
        return Current;
    }
    if (device.IsBackboneModel()) {
        switch (state) {
        case 0:
        case 8:
            return 1;
        case 6:
        case 7:
            return 6;
        default:
            return 3;
        }
    }
    const int base = 4 * device.DeviceType;
    switch (state) {
    case 0:
    case 8:
        return base;
    case 4:
    case 5:
        return base + 2;
    case 6:
    case 7:
        return base + 3;
    default: // 1, 2, 9, 10, 11
        return base + 1;
    }
}

bool DropAllowed(const TManageObj* Dragged, const TManageObj* DraggedParent, const TManageObj* Target, int TargetLevel,
                 int X) {
    if (Target == nullptr || Target == Dragged || Target == DraggedParent) {
        return false;
    }
    return X > TargetLevel * 20 + 45;
}

TDeviceTreeDelegate::TDeviceTreeDelegate(TeDM& DataModule, QObject* Parent)
    : QStyledItemDelegate(Parent), FDM(DataModule) {}

void TDeviceTreeDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyledItemDelegate::paint(Painter, Option, Index);
}

QSize TDeviceTreeDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(19);
    return size;
}

TDeviceTreeView::TDeviceTreeView(TeDM& DataModule, QWidget* Parent)
    : QTreeView(Parent), FDM(DataModule), FOptions(DataModule.Options()) {
    setObjectName(QStringLiteral("Tree_Device"));
    if (FDM.DeviceList() != nullptr) {
        FModel = new TDeviceTreeModel(*FDM.DeviceList(), this);
        setModel(FModel);
    }
    FDelegate = new TDeviceTreeDelegate(FDM, this);
    setItemDelegate(FDelegate);
    setHeaderHidden(true);
    setExpandsOnDoubleClick(false);
}

TDeviceTreeView::~TDeviceTreeView() = default;

TManageObj* TDeviceTreeView::FocusedObject() const {
    return FModel != nullptr ? FModel->ObjectAt(currentIndex()) : nullptr;
}

void TDeviceTreeView::FocusObject(TManageObj* Object) {
    if (FModel == nullptr) {
        return;
    }
    const QModelIndex index = FModel->IndexOf(Object);
    if (index.isValid()) {
        scrollTo(index);
        setCurrentIndex(index);
    }
}

void TDeviceTreeView::RepaintNode(const TManageObj* Object) {
    if (FModel != nullptr) {
        update(FModel->IndexOf(Object));
    }
}

bool TDeviceTreeView::NodeHasChildren(const TManageObj* Object) const {
    return Object != nullptr && !Object->TreeNode.Children.empty();
}

void TDeviceTreeView::BindControls(QWidget* PN_UPDN, QAbstractButton* BTN_UP, QAbstractButton* BTN_Down,
                                   QAction* MN_Lock) {
    FPN_UPDN = PN_UPDN;
    FBTN_UP = BTN_UP;
    FBTN_Down = BTN_Down;
    FMN_Lock = MN_Lock;
}

void TDeviceTreeView::MN_lockDeviceTreeClick() {
    FLocked = !FLocked;
}

void TDeviceTreeView::MoveFocused(bool) {}

void TDeviceTreeView::UpdateReorderButtons() {}

void TDeviceTreeView::ToggleShowIdentifiers() {
    FShowIdentifiers = !FShowIdentifiers;
    viewport()->update();
}

void TDeviceTreeView::DeleteObject(TManageObj* Object, IMapViewer* Map) {
    if (Object == nullptr) {
        return;
    }
    if (Map != nullptr && Object->MapShape != nullptr) {
        Map->RemoveLinkedShapes(Object);
    }
    if (FDM.DeviceList() != nullptr) {
        FDM.DeviceList()->RemoveObject(Object);
    }
}

void TDeviceTreeView::focusInEvent(QFocusEvent* Event) {
    FOptions.KeyThrottle = true;
    QTreeView::focusInEvent(Event);
}

void TDeviceTreeView::focusOutEvent(QFocusEvent* Event) {
    FOptions.KeyThrottle = false;
    QTreeView::focusOutEvent(Event);
}

void TDeviceTreeView::startDrag(Qt::DropActions Actions) {
    QTreeView::startDrag(Actions);
}

void TDeviceTreeView::dragMoveEvent(QDragMoveEvent* Event) {
    QTreeView::dragMoveEvent(Event);
}

void TDeviceTreeView::dropEvent(QDropEvent* Event) {
    Event->ignore();
}

void TDeviceTreeView::resizeEvent(QResizeEvent* Event) {
    QTreeView::resizeEvent(Event);
}

} // namespace kro::console
