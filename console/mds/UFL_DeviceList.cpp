/*
 * Runs a dialog that copies the device list's tree into its own item model, lets the operator tick
 * devices, and moves the chosen ones as rows into a grid model owned by the caller. A changed
 * check box goes through ItemChanged to SetTick, which brings ancestors and descendants into line,
 * and Recount then switches the Select button. FUpdating is raised while the dialog writes ticks
 * itself, so those writes do not enter the same path again. AddTicked and AddOne both end in
 * MoveToTarget, and PutBack reverses such a move. Showing the dialog first drops devices the grid
 * already holds.
 */
#include "console/mds/UFL_DeviceList.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMImages.h"

#include "common/U_KROVersion.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>

namespace kro::console {
namespace {

constexpr int kRunning = 4;
constexpr int kAgentConnected = 1;
// Marks a node of a device (groups lack it).
constexpr int kDeviceRole = Qt::UserRole + 1;

// A value that is neither kChecked nor kPartly falls through to unchecked, so kUnchecked needs no
// case of its own. TickOf maps the other way.
Qt::CheckState StateOf(int Value) {
    return Value == TFM_DeviceList::kChecked  ? Qt::Checked
           : Value == TFM_DeviceList::kPartly ? Qt::PartiallyChecked
                                              : Qt::Unchecked;
}

} // namespace

// The copy takes sizeof version bytes, so GetFirmwareVersion has to deliver at least that many,
// laid out as TVersionRec. CopyTree leaves a device out of the picker when one of the four tests
// fails.
bool PermitEligible(const TKRODevice& Device) {
    TVersionRec version{};
    const auto bytes = Device.GetFirmwareVersion();
    std::memcpy(&version, bytes.data(), sizeof version);
    return VersionAtLeast(version, 0, 14, 0) && Device.LinkState() == kRunning &&
           Device.AgentState() == kAgentConnected && !Device.IsPXModel();
}

void AppendDeviceRow(QStandardItemModel& Grid, int ParentID, const TKRODevice& Device) {
    QList<QStandardItem*> row;
    // The cells stand in the order of TDeviceGridColumn. RemoveAlradyAddedDevice reads the id back
    // at dgID, so a new column needs its cell at the matching place here. The two apply columns
    // start as dashes.
    const QString cells[dgCount] = {QString::number(ParentID),
                                    QString::number(Device.DEVICE_ID),
                                    Device.Manage_Name,
                                    Device.GetModelName(),
                                    Device.IP(),
                                    Device.MAC,
                                    QStringLiteral("--------"),
                                    QStringLiteral("--------")};
    for (const QString& c : cells) {
        auto* item = new QStandardItem(c);
        item->setEditable(false);
        row << item;
    }
    // The items have no owner until this call; from here on the grid model deletes them.
    Grid.appendRow(row);
}

TDeviceStateDelegate::TDeviceStateDelegate(const TDeviceList* Devices, const TDMImages* Images, QObject* Parent)
    : QStyledItemDelegate(Parent), FDevices(Devices), FImages(Images) {}

// The object is looked up again at each call, so the delegate keeps ids and no pointers to devices
// that may have gone since the last paint.
int TDeviceStateDelegate::ImageIndexOf(int ID) const {
    const TManageObj* object = FDevices != nullptr ? FDevices->GetObjectByID(ID) : nullptr;
    if (object == nullptr) {
        return -1;
    }
    // An id seen for the first time gets the entry 0, which NodeImageIndex then receives as the
    // picture shown before.
    int& shown = FShown[ID];
    shown = NodeImageIndex(*object, shown);
    return shown;
}

void TDeviceStateDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    // The base class fills the option from the model first; the picture set below would otherwise
    // be overwritten.
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (Index.column() != TFM_DeviceList::Col_Name || FImages == nullptr) {
        return;
    }
    const int image = ImageIndexOf(Index.siblingAtColumn(TFM_DeviceList::Col_ID).data().toInt());
    const TDMImageList& pictures = FImages->ImgList_DeviceState2();
    // An unknown id gives -1 and fails this test, as does an index past the end of the list; the
    // cell is then drawn with its text alone.
    if (image >= 0 && image < pictures.Count()) {
        Option->icon = QIcon(QPixmap::fromImage(pictures.Image(image)));
        Option->decorationSize = pictures.Size();
        Option->features |= QStyleOptionViewItem::HasDecoration;
    }
}

TFM_DeviceList::TFM_DeviceList(QWidget* Owner, TDeviceList* Devices, QStandardItemModel& Target,
                               const TDMImages* Images)
    : QDialog(Owner), FDevices(Devices), FTarget(Target), FModel(new QStandardItemModel(0, 4, this)) {
    setObjectName(QStringLiteral("FM_DeviceList"));
    setWindowTitle(QStringLiteral(" Registerd Device List"));
    FModel->setHorizontalHeaderLabels({QStringLiteral(" Registerd Group & Device"), QStringLiteral("ID"),
                                       QStringLiteral("Select"), QStringLiteral("S/W Ver")});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral(" Double-clicking the rule can be select. "), this));
    Tree_Device = new QTreeView(this);
    Tree_Device->setModel(FModel);
    Tree_Device->setItemDelegate(new TDeviceStateDelegate(FDevices, Images, Tree_Device));
    Tree_Device->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click chooses a device here, so it must not open or close the branch as well.
    Tree_Device->setExpandsOnDoubleClick(false);
    Tree_Device->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Hiding a column needs its header section, which exists only after setModel above. The ids
    // stay readable in the hidden column, where FindNode and the delegate look them up.
    Tree_Device->setColumnHidden(Col_ID, true);
    Tree_Device->setColumnHidden(Col_Ver, true);
    layout->addWidget(Tree_Device);
    auto* buttons = new QHBoxLayout;
    BTN_Add = new QPushButton(QStringLiteral("Select"), this);
    BTN_Add->setDefault(true);
    BTN_Add->setEnabled(false);
    BTN_Cancel = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch();
    buttons->addWidget(BTN_Add);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    connect(BTN_Add, &QPushButton::clicked, this, &TFM_DeviceList::AddTicked);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Tree_Device, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& Index) { AddOne(FModel->itemFromIndex(Index.siblingAtColumn(Col_Name))); });
    connect(FModel, &QStandardItemModel::itemChanged, this, &TFM_DeviceList::ItemChanged);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kRepaintInterval);
    // A repaint is enough to follow the devices, because the delegate asks for the current picture
    // each time it draws a name.
    connect(Timer1, &QTimer::timeout, Tree_Device->viewport(), qOverload<>(&QWidget::update));

    if (FDevices != nullptr) {
        // The source tree is walked under the list's lock. CopyTree takes over names, ids and the
        // device mark, so the dialog holds no source node after Unlock. The top node itself is not
        // copied; its children become the top rows.
        FDevices->Lock();
        for (const TTreeNode* top : FDevices->TopNode()->Children) {
            CopyTree(*top, FModel->invisibleRootItem());
        }
        FDevices->Unlock();
    }
}

// A node without an object, or a device that is not eligible, gets no row, and its children move
// up to the nearest copied ancestor. With group A holding an ineligible device whose child is
// group B, B appears directly under A.
void TFM_DeviceList::CopyTree(const TTreeNode& Source, QStandardItem* Target) {
    QStandardItem* under = Target;
    if (Source.Object != nullptr) {
        const auto* device = dynamic_cast<const TKRODevice*>(Source.Object);
        if (device == nullptr || PermitEligible(*device)) {
            under = AddNode(Target, *Source.Object);
        }
    }
    for (const TTreeNode* child : Source.Children) {
        CopyTree(*child, under);
    }
}

// Children hang on the name item, which also carries the device mark, so the name item stands for
// the whole row in the other methods and is the one returned.
QStandardItem* TFM_DeviceList::AddNode(QStandardItem* Parent, const TManageObj& Object) {
    auto* name = new QStandardItem(Object.Manage_Name);
    name->setData(Object.IsDevice, kDeviceRole);
    auto* id = new QStandardItem(QString::number(Object.DEVICE_ID));
    auto* select = new QStandardItem;
    select->setCheckable(true);
    select->setCheckState(Qt::Unchecked);
    auto* ver = new QStandardItem;
    for (QStandardItem* i : {name, id, ver}) {
        i->setEditable(false);
    }
    // The earlier value is put back rather than false, so a caller that has already raised the
    // flag keeps it raised.
    const bool was = FUpdating;
    FUpdating = true;
    Parent->appendRow({name, id, select, ver});
    FUpdating = was;
    return name;
}

int TFM_DeviceList::NameColumnWidth() const {
    // Every name at its depth, the collapsed ones too, with its picture: a device name is never cut.
    const QFontMetrics metrics(Tree_Device->font());
    const int picture = Tree_Device->iconSize().isValid() ? Tree_Device->iconSize().width() : 16;
    int widest = 0;
    std::function<void(const QStandardItem*, int)> walk = [&](const QStandardItem* Parent, int Depth) {
        for (int r = 0; r < Parent->rowCount(); ++r) {
            const QStandardItem* node = Parent->child(r, Col_Name);
            // At depth 1 with an indentation of 20, a picture of 16, a text of 100 and an average
            // character of 7, the width is 2 * 20 + 16 + 100 + 21 = 177.
            widest = std::max(widest, (Depth + 1) * Tree_Device->indentation() + picture +
                                          metrics.horizontalAdvance(node->text()) + 3 * metrics.averageCharWidth());
            walk(node, Depth + 1);
        }
    };
    walk(FModel->invisibleRootItem(), 0);
    return widest;
}

void TFM_DeviceList::showEvent(QShowEvent* Event) {
    // Done before the width is measured, so that names which leave the tree do not widen the
    // window.
    RemoveAlradyAddedDevice();
    if (FModel->rowCount() > 0) {
        Tree_Device->expand(FModel->index(0, 0));
    }
    const int name = NameColumnWidth();
    Tree_Device->setColumnWidth(Col_Name, name);
    const int wanted = name + Tree_Device->header()->sectionSizeHint(col_Select) +
                       Tree_Device->verticalScrollBar()->sizeHint().width() + 2 * Tree_Device->frameWidth() +
                       layout()->contentsMargins().left() + layout()->contentsMargins().right();
    const QScreen* shown = screen();
    // The window may take nine tenths of the screen's free width, 1728 of 1920 for instance. The
    // resize below only widens: a window already broader than that keeps its width.
    const int room = shown != nullptr ? shown->availableGeometry().width() * 9 / 10 : wanted;
    resize(std::max(width(), std::min(wanted, room)), height());
    QDialog::showEvent(Event);
    Timer1->start();
}

void TFM_DeviceList::hideEvent(QHideEvent* Event) {
    Timer1->stop();
    QDialog::hideEvent(Event);
}

bool TFM_DeviceList::IsDeviceNode(const QStandardItem* Node) const {
    return Node != nullptr && Node->data(kDeviceRole).toBool();
}

// The search runs through the id column at all depths and stops at the first hit. Ids are compared
// as whole texts, so 1 does not find 12. The hit is then moved to the name column, which holds the
// children and the device mark.
QStandardItem* TFM_DeviceList::FindNode(int ID) const {
    const QModelIndexList found = FModel->match(FModel->index(0, Col_ID), Qt::DisplayRole, QString::number(ID), 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : FModel->itemFromIndex(found.first().siblingAtColumn(Col_Name));
}

void TFM_DeviceList::RemoveAlradyAddedDevice() {
    for (int r = 0; r < FTarget.rowCount(); ++r) {
        QStandardItem* node = FindNode(FTarget.data(FTarget.index(r, dgID)).toInt());
        if (IsDeviceNode(node)) {
            // A top row has no parent item; the model's invisible root takes its place, here and
            // wherever a neighbouring cell is needed.
            QStandardItem* parent = node->parent() != nullptr ? node->parent() : FModel->invisibleRootItem();
            parent->removeRow(node->row());
        }
    }
    Recount();
}

// The tick belongs to the select cell of the same row, which can be reached only through the
// parent.
int TFM_DeviceList::TickOf(const QStandardItem* Node) const {
    const QStandardItem* parent = Node->parent() != nullptr ? Node->parent() : FModel->invisibleRootItem();
    const Qt::CheckState s = parent->child(Node->row(), col_Select)->checkState();
    return s == Qt::Checked ? kChecked : s == Qt::PartiallyChecked ? kPartly : kUnchecked;
}

void TFM_DeviceList::ItemChanged(QStandardItem* Item) {
    // Without the flag each check state written by SetTick or Combine would come back here and
    // start another SetTick.
    if (FUpdating || Item->column() != col_Select) {
        return;
    }
    QStandardItem* parent = Item->parent() != nullptr ? Item->parent() : FModel->invisibleRootItem();
    // A click on a partly ticked group ticks it; otherwise the click's state stands.
    SetTick(parent->child(Item->row(), Col_Name), Item->checkState() == Qt::Unchecked ? kUnchecked : kChecked);
}

void TFM_DeviceList::SetTick(QStandardItem* Node, int Value) {
    FUpdating = true;
    QStandardItem* parent = Node->parent() != nullptr ? Node->parent() : FModel->invisibleRootItem();
    parent->child(Node->row(), col_Select)->setCheckState(StateOf(Value));
    // Runs from the nearest group upwards, since Combine reads the ticks of direct children and
    // each level depends on the one below. The node's own tick is already set, so the subtree can
    // follow later.
    for (QStandardItem* up = Node->parent(); up != nullptr; up = up->parent()) {
        Combine(up);
    }
    SetSubtree(Node, Value);
    FUpdating = false;
    Recount();
}

// One ticked and one unticked child give kPartly, two ticked ones give kChecked, and a group
// without children ends unticked.
void TFM_DeviceList::Combine(QStandardItem* Node) {
    bool someOff = false;
    bool someOn = false;
    for (int r = 0; r < Node->rowCount(); ++r) {
        (TickOf(Node->child(r)) == kUnchecked ? someOff : someOn) = true;
    }
    const int value = someOn && someOff ? kPartly : someOn ? kChecked : kUnchecked;
    QStandardItem* parent = Node->parent() != nullptr ? Node->parent() : FModel->invisibleRootItem();
    parent->child(Node->row(), col_Select)->setCheckState(StateOf(value));
}

// The node itself is left alone; SetTick has written it.
void TFM_DeviceList::SetSubtree(QStandardItem* Node, int Value) {
    for (int r = 0; r < Node->rowCount(); ++r) {
        Node->child(r, col_Select)->setCheckState(StateOf(Value));
        SetSubtree(Node->child(r), Value);
    }
}

// Counts from scratch after a tick, a move or a removal, so no caller has to work out a
// difference. Ticked groups do not count, only devices do.
void TFM_DeviceList::Recount() {
    int count = 0;
    const std::function<void(QStandardItem*)> walk = [&](QStandardItem* Node) {
        for (int r = 0; r < Node->rowCount(); ++r) {
            QStandardItem* child = Node->child(r);
            if (IsDeviceNode(child) && TickOf(child) == kChecked) {
                ++count;
            }
            walk(child);
        }
    };
    walk(FModel->invisibleRootItem());
    FChecked = count;
    BTN_Add->setEnabled(FChecked > 0);
}

void TFM_DeviceList::MoveToTarget(QStandardItem* Node) {
    // Ids and parent are read before removeRow, which deletes the row's items together with Node.
    const int id = FModel->data(FModel->indexFromItem(Node).siblingAtColumn(Col_ID)).toInt();
    QStandardItem* parent = Node->parent();
    // A device in a top row is recorded with parent id 0, which PutBack reads as the first top
    // node.
    const int parentID =
        parent != nullptr ? FModel->data(FModel->indexFromItem(parent).siblingAtColumn(Col_ID)).toInt() : 0;
    if (const auto* device =
            FDevices != nullptr ? dynamic_cast<const TKRODevice*>(FDevices->GetObjectByID(id)) : nullptr) {
        AppendDeviceRow(FTarget, parentID, *device);
    }
    (parent != nullptr ? parent : FModel->invisibleRootItem())->removeRow(Node->row());
    // The ticks of the groups left behind follow the devices that stay.
    FUpdating = true;
    for (QStandardItem* up = parent; up != nullptr; up = up->parent()) {
        Combine(up);
    }
    FUpdating = false;
}

void TFM_DeviceList::AddTicked() {
    // The devices are collected first and moved afterwards, because removing rows during the walk
    // would shift the row numbers it counts by.
    std::vector<QStandardItem*> ticked;
    const std::function<void(QStandardItem*)> walk = [&](QStandardItem* Node) {
        for (int r = 0; r < Node->rowCount(); ++r) {
            QStandardItem* child = Node->child(r);
            if (IsDeviceNode(child) && TickOf(child) == kChecked) {
                ticked.push_back(child);
            }
            walk(child);
        }
    };
    walk(FModel->invisibleRootItem());
    for (QStandardItem* node : ticked) {
        MoveToTarget(node);
    }
    Recount();
    accept();
}

void TFM_DeviceList::AddOne(QStandardItem* Node) {
    if (!IsDeviceNode(Node)) {
        return;
    }
    MoveToTarget(Node);
    // The device that left may have been ticked, so the count and the button are renewed.
    Recount();
}

bool TFM_DeviceList::PutBack(int ParentID, int DeviceID) {
    QStandardItem* parent = ParentID == 0 ? FModel->item(0, Col_Name) : FindNode(ParentID);
    const TManageObj* object = FDevices != nullptr ? FDevices->GetObjectByID(DeviceID) : nullptr;
    // An id already in the tree is refused, which keeps a second call from adding the device
    // twice. A device that does come back is unticked, so the count stays valid.
    if (parent == nullptr || object == nullptr || FindNode(DeviceID) != nullptr) {
        return false;
    }
    AddNode(parent, *object);
    return true;
}

} // namespace kro::console
