/*
 * Draws the device tree and turns the operator's input into moves of its nodes. The delegate
 * paints a row from the object's state and the shared blink phase, and remembers the last picture
 * index per device. The view wraps the model of the data module's device list, reports focus, edit
 * and reload requests by signal, and starts locked or unlocked according to FLocked, which gates
 * both dragging and the reorder buttons. A drag runs from BeginNodeDrag through the move events,
 * which keep the drop target in the delegate, to EndNodeDrag, which sets the new parent.
 */
#include "console/main/U_DeviceTreeView.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMImages.h"
#include "console/services/U_ConsoleServices.h"

#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace kro::console {

// The pointer must be right of the target's indentation: a row at level 2 accepts from X = 86 on
// (2 * 20 + 45 = 85 is still refused), a top row from 46. The present parent is refused because
// dropping there would change nothing.
bool DropAllowed(const TManageObj* Dragged, const TManageObj* DraggedParent, const TManageObj* Target, int TargetLevel,
                 int X) {
    if (Target == nullptr || Target == Dragged || Target == DraggedParent) {
        return false;
    }
    return X > TargetLevel * 20 + 45;
}

namespace {

// Pictures that alternate with their left neighbour while blinking, and those whose name is shown in red.
bool IsAlternating(int Index) {
    return Index == 4 || Index == 10 || Index == 14 || Index == 18 || Index == 22 || Index == 26;
}
bool IsRedName(int Index) {
    return Index == 5 || Index == 11 || Index == 15 || Index == 19 || Index == 23 || Index == 27;
}

void ReportFailure(const char* Where, const std::exception& Error) {
    LogAssertion(__FILE__, __LINE__, QString::fromLatin1(Where) + QString::fromLocal8Bit(Error.what()), nullptr);
}

} // namespace

TDeviceTreeDelegate::TDeviceTreeDelegate(TeDM& DataModule, QObject* Parent)
    : QStyledItemDelegate(Parent), FDM(DataModule) {}

QRect TDeviceTreeDelegate::ImageRect(const QRect& Cell) {
    // One pixel is kept left of the picture: the blink fills 23 pixels, all inside the cell.
    return QRect(Cell.left() + 1, Cell.top(), kImageWidth, Cell.height());
}

// Drops the remembered picture, so that a later object with the same identifier starts again from
// index 0.
void TDeviceTreeDelegate::Forget(const TManageObj& Object) {
    FImageIndexes.erase(Object.DEVICE_ID);
}

// The last index is handed back to NodeImageIndex as the previous one; a device seen for the first
// time starts with 0. When the call throws, the assignment does not happen and the row keeps its
// last picture.
int TDeviceTreeDelegate::ImageIndexOf(const TManageObj& Object) const {
    int& last = FImageIndexes[Object.DEVICE_ID];
    try {
        last = NodeImageIndex(Object, last);
    } catch (const std::exception& e) {
        ReportFailure("FM_MainScreen.Tree_DeviceGetNodeImageIndex : ", e);
    }
    return last;
}

QString TDeviceTreeDelegate::NodeText(const TManageObj& Object, bool ShowIdentifiers) {
    QString text = Object.Manage_Name;
    if (!Object.IsDevice) {
        return text;
    }
    // The cast holds only because objects that are not devices have already returned above.
    if (static_cast<const TKRODevice&>(Object).IsIPMEnabled()) {
        text += QStringLiteral(" (IPM)");
    }
    if (ShowIdentifiers) {
        text += QStringLiteral("  [%1]").arg(Object.DEVICE_ID);
    }
    return text;
}

// Rows without an object go to the standard painting. For the rest the order matters: background,
// highlight, picture, corner marks, then the name in the colour chosen on the way.
void TDeviceTreeDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    const auto* model = qobject_cast<const TDeviceTreeModel*>(Index.model());
    const TManageObj* object = model != nullptr ? model->ObjectAt(Index) : nullptr;
    if (object == nullptr) {
        QStyledItemDelegate::paint(Painter, Option, Index);
        return;
    }
    // Paired with the restore after the catch, so the painter goes back unchanged even when
    // drawing a row throws. The exception is logged here and does not travel into Qt's paint code.
    Painter->save();
    try {
        const int image = ImageIndexOf(*object);
        const bool blinkOn = FDM.Options().GetBlinkPhase();
        const bool selected = (Option.state & QStyle::State_Selected) != 0;
        // The widget is asked first because Qt sets State_HasFocus for the current item and not
        // for the tree as a whole.
        const bool treeFocused =
            Option.widget != nullptr ? Option.widget->hasFocus() : (Option.state & QStyle::State_HasFocus) != 0;
        const QRect imageRect = ImageRect(Option.rect);
        // QRect::right() is the last pixel inside the rectangle. The name therefore starts one
        // pixel after the picture, and its width ends it exactly on the cell's last pixel.
        const QRect textRect(imageRect.right() + 1, Option.rect.top(), Option.rect.right() - imageRect.right(),
                             Option.rect.height());
        const QColor content = Option.palette.color(QPalette::Base);
        const TDMImageList* pictures = FDM.Images() != nullptr ? &FDM.Images()->ImgList_DeviceState2() : nullptr;
        const auto drawPicture = [&](int Picture) {
            if (pictures != nullptr) {
                pictures->Draw(*Painter, imageRect.left() + 1, imageRect.top() + 1, Picture);
            }
        };

        // The whole cell is cleared first and the highlight covers the text part alone. The
        // picture's area keeps the content colour, which is what shows when a blinking picture is
        // left out.
        Painter->fillRect(Option.rect, content);
        if (selected) {
            Painter->fillRect(textRect, Option.palette.color(QPalette::Highlight));
        }
        QFont font = Option.font;
        font.setBold(object == FDropTarget);
        Painter->setFont(font);
        QColor textColor = Option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

        const TKRODevice* device = object->IsDevice ? static_cast<const TKRODevice*>(object) : nullptr;
        if (image == 7) {
            // An inactive own switch or chassis: the picture and the name, nothing of the alarms.
            drawPicture(image);
        } else {
            bool alarmed = false;
            const auto* tree = qobject_cast<const QTreeView*>(Option.widget);
            // A collapsed node answers for the alarms below it; once expanded, its children's own
            // rows show them. When the painting widget is not a tree view, the node is treated as
            // collapsed.
            if (!object->TreeNode.Children.empty() && (tree == nullptr || !tree->isExpanded(Index))) {
                alarmed = object->HasAlarmBelow();
            }
            // TVE devices are left out here; their alarms appear as the mark at the picture's
            // right edge below.
            if (device != nullptr && !device->IsTVEDevice() && device->AgentState() == 6) {
                alarmed = true;
            }
            if (alarmed || image == 6) {
                // Blink on hides the picture (23 pixels of content colour), blink off shows it.
                if (!blinkOn) {
                    drawPicture(image);
                }
            } else if (IsAlternating(image)) {
                // Picture 10, for example, is drawn as 10 while blink is on and as 9 while it is
                // off.
                drawPicture(blinkOn ? image : image - 1);
            } else {
                drawPicture(image);
                if (IsRedName(image)) {
                    // A selected row in the focused tree gets yellow in place of red; selected
                    // without focus, the name stays red.
                    textColor = selected && treeFocused ? QColor(Qt::yellow) : QColor(Qt::red);
                }
            }
            const QColor mark = blinkOn ? QColor(Qt::red) : QColor(Qt::yellow);
            const int l = imageRect.left();
            const int t = imageRect.top();
            // One past the picture's last pixel, which is also where the text area begins.
            const int r = imageRect.right() + 1;
            // The mark at the left corner can appear together with the picture and any blinking
            // above: it depends on the agent state alone, not on alarmed.
            if (device != nullptr && device->SupportSNMP && IsSNMPFaultState(device->AgentState())) {
                const QPoint corners[] = {{l, t + 4}, {l + 4, t}, {l + 6, t + 6}};
                Painter->setPen(Qt::NoPen);
                Painter->setBrush(mark);
                Painter->drawPolygon(corners, 3);
            }
            // For a TVE device alarmed can only come from a collapsed node's children, since the
            // agent test above skips it; AlarmFlags adds the device's own alarms.
            if (device != nullptr && device->IsTVEDevice() && (alarmed || device->AlarmFlags != 0)) {
                const QPoint corners[] = {{r, t + 4}, {r - 4, t}, {r - 7, t + 7}};
                Painter->setPen(QPen(Qt::black));
                Painter->setBrush(mark);
                Painter->drawPolygon(corners, 3);
            }
        }
        // The pen is set again here because the corner marks may have changed it. The 2 pixels of
        // inset are counted in sizeHint as well.
        Painter->setPen(textColor);
        Painter->drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          NodeText(*object, FShowIdentifiers));
    } catch (const std::exception& e) {
        ReportFailure("FM_MainScreen.Tree_DeviceCustomDrawCell : ", e);
    }
    Painter->restore();
}

// The width adds up what paint uses: the free pixel on the left, the picture, the inset of 2, the
// text and 4 spare pixels. A name 100 pixels wide asks for kImageWidth + 107.
QSize TDeviceTreeDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    const auto* model = qobject_cast<const TDeviceTreeModel*>(Index.model());
    const TManageObj* object = model != nullptr ? model->ObjectAt(Index) : nullptr;
    QFont font = Option.font;
    font.setBold(true); // the drop target's bold name must fit as well
    const int text = object != nullptr ? QFontMetrics(font).horizontalAdvance(NodeText(*object, FShowIdentifiers)) : 0;
    return QSize(kImageWidth + 1 + 2 + text + 4, 19);
}

// ---- the view

TDeviceTreeView::TDeviceTreeView(TeDM& DataModule, QWidget* Parent)
    : QTreeView(Parent), FDM(DataModule), FOptions(DataModule.Options()) {
    setObjectName(QStringLiteral("Tree_Device"));
    FDelegate = new TDeviceTreeDelegate(FDM, this);
    setItemDelegate(FDelegate);
    setHeaderHidden(true);
    // Qt then takes one row's height for the whole tree, which holds because sizeHint returns 19
    // for every row.
    setUniformRowHeights(true);
    // A double click asks for the edit window, so it must not also open or close the node.
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // DropAllowed counts 20 pixels per level as well; the two values must change together.
    setIndentation(20);
    setFrameShape(QFrame::NoFrame);
    header()->setStretchLastSection(false);
    setDragDropMode(QAbstractItemView::InternalMove);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    // Manual drag mode while locked: a drag starts only once the menu unlocks the tree.
    setDragEnabled(false);
    // Without a device list there is no model, hence the FModel checks in the methods below. The
    // connection comes after setModel because setModel gives the view a new selection model.
    if (FDM.DeviceList() != nullptr) {
        FModel = new TDeviceTreeModel(*FDM.DeviceList(), this);
        setModel(FModel);
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& Current) { CurrentNodeChanged(Current); });
    }
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
        if (TManageObj* object = FModel != nullptr ? FModel->ObjectAt(Index) : nullptr; object != nullptr) {
            Q_EMIT EditRequested(object);
        }
    });
}

TDeviceTreeView::~TDeviceTreeView() = default;

TManageObj* TDeviceTreeView::FocusedObject() const {
    return FModel != nullptr ? FModel->ObjectAt(currentIndex()) : nullptr;
}

// The ancestors are expanded first, otherwise the row would be hidden in a closed branch. Making
// it current also runs CurrentNodeChanged. An object that is not in the model leaves the focus as
// it is.
void TDeviceTreeView::FocusObject(TManageObj* Object) {
    if (FModel == nullptr) {
        return;
    }
    const QModelIndex index = FModel->IndexOf(Object);
    if (!index.isValid()) {
        return;
    }
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
        expand(p);
    }
    scrollTo(index);
    setCurrentIndex(index);
}

void TDeviceTreeView::RepaintNode(const TManageObj* Object) {
    if (FModel != nullptr) {
        const QModelIndex index = FModel->IndexOf(Object);
        if (index.isValid()) {
            update(index);
        }
    }
}

bool TDeviceTreeView::NodeHasChildren(const TManageObj* Object) const {
    return Object != nullptr && !Object->TreeNode.Children.empty();
}

// Each control may be null and is then skipped. The present lock state is applied at once, so the
// controls match it before the first click.
void TDeviceTreeView::BindControls(QWidget* PN_UPDN, QAbstractButton* BTN_UP, QAbstractButton* BTN_Down,
                                   QAction* MN_Lock) {
    FPN_UPDN = PN_UPDN;
    FBTN_UP = BTN_UP;
    FBTN_Down = BTN_Down;
    FMN_Lock = MN_Lock;
    if (FMN_Lock != nullptr) {
        FMN_Lock->setText(FLocked ? QStringLiteral("Unlock Device Tree") : QStringLiteral("Lock Device Tree"));
    }
    if (FPN_UPDN != nullptr) {
        FPN_UPDN->setVisible(!FLocked);
    }
    UpdateReorderButtons();
}

// The menu text names what the next click will do, not the present state. The buttons are
// refreshed on unlocking because focus changes do not update them while the tree is locked.
void TDeviceTreeView::MN_lockDeviceTreeClick() {
    FLocked = !FLocked;
    setDragEnabled(!FLocked);
    if (FMN_Lock != nullptr) {
        FMN_Lock->setText(FLocked ? QStringLiteral("Unlock Device Tree") : QStringLiteral("Lock Device Tree"));
    }
    if (FPN_UPDN != nullptr) {
        FPN_UPDN->setVisible(!FLocked);
    }
    if (!FLocked) {
        UpdateReorderButtons();
    }
}

// Swaps the sort indexes of the focused node and its neighbour. With 30 on the focused node and 20
// on the one above, moving up stores 20 for the first and 30 for the second.
void TDeviceTreeView::MoveFocused(bool Up) {
    TManageObj* focused = FocusedObject();
    if (focused == nullptr || FLocked) {
        return;
    }
    const TTreeNode* parent = focused->TreeNode.Parent;
    if (parent != nullptr && FDM.Devices() != nullptr) {
        const int row = focused->TreeNode.Row();
        const int other = Up ? row - 1 : row + 1;
        // At either end there is no neighbour: row 0 moved up gives -1, and the last row moved
        // down gives the number of children. Both become null and nothing is saved.
        TManageObj* neighbour = other >= 0 && other < static_cast<int>(parent->Children.size())
                                    ? parent->Children[static_cast<std::size_t>(other)]->Object
                                    : nullptr;
        if (neighbour != nullptr) {
            // SortIDX already reads an unset (0) value as the object's own identifier.
            const int mine = focused->SortIDX();
            // Both values are read before either setter runs, since the first setter already
            // overwrites one of them.
            const int theirs = neighbour->SortIDX();
            // The rows first: when the database refuses, neither object changes.
            if (FDM.Devices()->SaveSortIDXPair(focused->DEVICE_ID, theirs, neighbour->DEVICE_ID, mine)) {
                // Setting a sort index moves the node to its place among its siblings: the tree stays sorted.
                focused->SetSortIDX(theirs);
                neighbour->SetSortIDX(mine);
                // The current index follows the moved node, so this keeps it in sight.
                scrollTo(currentIndex());
            }
        }
    }
    UpdateReorderButtons();
}

// Of three siblings, the first can only go down, the last only up, and the middle one both ways.
// An only child has both buttons off.
void TDeviceTreeView::UpdateReorderButtons() {
    if (FBTN_UP == nullptr || FBTN_Down == nullptr) {
        return;
    }
    const TManageObj* focused = FocusedObject();
    const TTreeNode* parent = focused != nullptr ? focused->TreeNode.Parent : nullptr;
    // The nodes at the tree's top (the root group) keep their place.
    if (parent == nullptr || FDM.DeviceList() == nullptr || parent == FDM.DeviceList()->TopNode()) {
        FBTN_UP->setEnabled(false);
        FBTN_Down->setEnabled(false);
        return;
    }
    const int row = focused->TreeNode.Row();
    FBTN_UP->setEnabled(row > 0);
    FBTN_Down->setEnabled(row + 1 < static_cast<int>(parent->Children.size()));
}

void TDeviceTreeView::ToggleShowIdentifiers() {
    FShowIdentifiers = !FShowIdentifiers;
    FDelegate->SetShowIdentifiers(FShowIdentifiers);
    // The row widths follow the longer texts.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// References to the object are cleared before the list removes it: drag state, map shapes,
// remembered picture. Forget reads the object's identifier, so it must come before RemoveObject.
void TDeviceTreeView::DeleteObject(TManageObj* Object, IMapViewer* Map) {
    if (Object == nullptr) {
        return;
    }
    // Deleting any object that takes part in a drag gives up the whole drag; the move events then
    // find no dragged node and ignore it.
    if (FDragged == Object || FDraggedParent == Object || FDelegate->DropTarget() == Object) {
        FDragged = nullptr;
        FDraggedParent = nullptr;
        FDelegate->SetDropTarget(nullptr);
    }
    if (Map != nullptr && Object->MapShape != nullptr) {
        Map->RemoveLinkedShapes(Object);
    }
    FDelegate->Forget(*Object);
    if (FDM.DeviceList() != nullptr) {
        FDM.DeviceList()->RemoveObject(Object);
    }
}

// The tree is disabled while the signal's directly connected slots run, so no further click or key
// changes the node in the middle of their work. The steps after the catch enable it again and
// restore the cursor even when a slot throws.
void TDeviceTreeView::CurrentNodeChanged(const QModelIndex& Current) {
    TManageObj* object = FModel != nullptr ? FModel->ObjectAt(Current) : nullptr;
    // Must be read before setEnabled(false), which takes the focus away.
    const bool hadFocus = hasFocus();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    try {
        Q_EMIT FocusedObjectChanged(object);
        if (object != nullptr && !FLocked) {
            UpdateReorderButtons();
        }
    } catch (const std::exception& e) {
        ReportFailure("FM_MainScreen.Tree_DeviceFocusedNodeChanged : ", e);
    }
    setEnabled(true);
    // Disabling passed the focus on; the keys keep moving in the tree.
    if (hadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
    QApplication::restoreOverrideCursor();
}

// Counts the ancestors: a top row gives 0, its child 1.
int TDeviceTreeView::LevelOf(const QModelIndex& Index) const {
    int level = 0;
    for (QModelIndex p = Index.parent(); p.isValid(); p = p.parent()) {
        ++level;
    }
    return level;
}

// A locked tree leaves the dragged node null, and startDrag then stops. A null parent object means
// that the node was taken from the tree's top.
void TDeviceTreeView::BeginNodeDrag() {
    FDragged = FLocked ? nullptr : FocusedObject();
    FDraggedParent =
        FDragged != nullptr && FDragged->TreeNode.Parent != nullptr ? FDragged->TreeNode.Parent->Object : nullptr;
    FDelegate->SetDropTarget(nullptr);
}

// The drag state is copied and cleared before SetParentID runs, so whatever the move triggers no
// longer sees a drag in progress. Without a valid target nothing is moved.
void TDeviceTreeView::EndNodeDrag() {
    TManageObj* dragged = FDragged;
    TManageObj* target = const_cast<TManageObj*>(FDelegate->DropTarget());
    const bool fromTop = FDraggedParent == nullptr;
    FDragged = nullptr;
    FDraggedParent = nullptr;
    FDelegate->SetDropTarget(nullptr);
    if (dragged != nullptr && target != nullptr) {
        // A node dragged from the tree's top goes back to the top; the parent's OnChange stores the move.
        dragged->SetParentID(fromTop ? kRootID : target->DEVICE_ID);
        FocusObject(dragged);
    }
    viewport()->update();
}

// The throttle of repeated keys is meant for this tree, so the shared flag follows its focus.
// CurrentNodeChanged passes through both handlers when it disables the tree and takes the focus
// back.
void TDeviceTreeView::focusInEvent(QFocusEvent* Event) {
    FOptions.KeyThrottle = true;
    QTreeView::focusInEvent(Event);
}

void TDeviceTreeView::focusOutEvent(QFocusEvent* Event) {
    FOptions.KeyThrottle = false;
    QTreeView::focusOutEvent(Event);
}

// Accepting the event keeps F5 from going on to the parent widgets. With a modifier held, F5 takes
// the ordinary path.
void TDeviceTreeView::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_F5 && Event->modifiers() == Qt::NoModifier) {
        Q_EMIT ReloadRequested();
        Event->accept();
        return;
    }
    QTreeView::keyPressEvent(Event);
}

// Replaces Qt's own startDrag, which can remove the dragged rows from the model after a move; here
// the objects themselves are moved by EndNodeDrag.
void TDeviceTreeView::startDrag(Qt::DropActions Actions) {
    BeginNodeDrag();
    if (FDragged == nullptr) {
        return;
    }
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The identifier gives the drag a payload; the drop itself works from FDragged and does not
    // read it back.
    data->setData(QStringLiteral("application/x-kroleth-tree-node"), QByteArray::number(FDragged->DEVICE_ID));
    drag->setMimeData(data);
    // Does not return until the drag is over; the move and drop events of this view arrive during
    // the call.
    drag->exec(Actions & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
    // A drag that ended outside the tree (or was cancelled) leaves no state behind.
    FDragged = nullptr;
    FDraggedParent = nullptr;
    FDelegate->SetDropTarget(nullptr);
    viewport()->update();
}

void TDeviceTreeView::dragEnterEvent(QDragEnterEvent* Event) {
    // Only a drag that this tree started (it set the dragged node) is taken.
    if (FDragged != nullptr && !FLocked) {
        Event->acceptProposedAction();
    } else {
        Event->ignore();
    }
}

// Works out the target afresh at each move and repaints only when it changed, since the target's
// name is drawn bold.
void TDeviceTreeView::dragMoveEvent(QDragMoveEvent* Event) {
    if (FDragged == nullptr || FLocked) {
        Event->ignore();
        return;
    }
    const QPoint point = Event->position().toPoint();
    const QModelIndex hit = indexAt(point);
    TManageObj* target = FModel != nullptr ? FModel->ObjectAt(hit) : nullptr;
    const TManageObj* before = FDelegate->DropTarget();
    if (DropAllowed(FDragged, FDraggedParent, target, LevelOf(hit), point.x())) {
        FDelegate->SetDropTarget(target);
        Event->acceptProposedAction();
    } else {
        FDelegate->SetDropTarget(nullptr);
        Event->ignore();
    }
    if (before != FDelegate->DropTarget()) {
        viewport()->update();
    }
}

// Only the target is cleared. The dragged node stays set, so the drag goes on when the pointer
// comes back into the tree.
void TDeviceTreeView::dragLeaveEvent(QDragLeaveEvent* Event) {
    FDelegate->SetDropTarget(nullptr);
    viewport()->update();
    Event->accept();
}

// The target is the one the last move event left in the delegate; the drop position is not tested
// again. Qt's own handler is not called, so the move goes through SetParentID alone.
void TDeviceTreeView::dropEvent(QDropEvent* Event) {
    if (FDragged == nullptr) {
        Event->ignore();
        return;
    }
    Event->setDropAction(Qt::MoveAction);
    Event->accept();
    EndNodeDrag();
}

// The single column follows the view's width less 21 pixels: 300 gives 279, and a view narrower
// than 21 gives 0 and not a negative width.
void TDeviceTreeView::resizeEvent(QResizeEvent* Event) {
    QTreeView::resizeEvent(Event);
    setColumnWidth(0, std::max(0, width() - 21));
}

} // namespace kro::console
