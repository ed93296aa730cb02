/*
 * Shows the permit groups as a tree with their rules as leaves and, below it, the devices that
 * hold the focused rule. The tree model is the shared state: LoadGroups builds the group rows,
 * LoadRules hangs the rules under them, and hidden id and node-kind columns tell the other methods
 * what a row stands for. Moving the focus refills the device grid, while creating and editing go
 * to TFM_PermitGroupEdit and then reread the rules of that group. Groups have to be loaded before
 * rules, because a rule finds its place through its group's node.
 */
#include "console/mds/UF_MDSPermitGroupList.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMImages.h"
#include "console/mds/UFE_PermitGroupEdit.h"
#include "console/mds/U_PermitStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

// The resources of a static library are registered by name, outside any namespace.
static void InitPermitPictures() {
    // The linker can drop resource data of a static library that no code refers to. This reference
    // keeps it, and without it the ":/mds/" path used by NodePictures would not be found.
    Q_INIT_RESOURCE(PermitPictures);
}

namespace kro::console {
namespace {

// Both the number of pictures cut from the sheet and the upper bound of the delegate's range
// check, so a new row kind needs a wider sheet as well as a new number here.
constexpr int kNodeKinds = 3;

// The row kinds' pictures, drawn once.
const TDMImageList& NodePictures() {
    // A function-local static is built on the first call, which puts the resource registration
    // before the load that depends on it.
    static const TDMImageList pictures = [] {
        InitPermitPictures();
        return LoadImageSheet(QStringLiteral("Img_PermitNode"), QStringLiteral(":/mds/Img_PermitNode.svg"),
                              QSize(16, 16), kNodeKinds);
    }();
    return pictures;
}

constexpr int kHeaderHeight = 50;
// The AgentState value at which LoadDevices shows a device's apply index and time.
constexpr int kAgentConnected = 1;

// Builds the row of one rule. The cells stand in the order of the pt columns, so a change of that
// enum has to be made here too. The node kind is RuleType + 1 because kind 0 is the group's: type
// 0 becomes kind 1 (deny) and type 1 becomes kind 2 (permit).
QList<QStandardItem*> RuleRow(const TPermitRule& R) {
    QList<QStandardItem*> row = MakeTreeRow();
    const QVariant cells[ptCount] = {
        R.RuleName, R.RuleID,     0,       QString(), R.RuleType + 1, PermitProtocolText(R.Protocol),
        R.SrcMac,   R.SrcMacWild, R.SrcIP, R.SrcPort, R.DstMac,       R.DstMacWild,
        R.DstIP,    R.DstPort};
    for (int c = 0; c < ptCount; ++c) {
        row[c]->setData(cells[c], Qt::DisplayRole);
    }
    return row;
}

} // namespace

QImage PermitNodePicture(int Kind) {
    return NodePictures().Image(Kind);
}

// The base call comes first since it fills the option from the model; run afterwards, it would
// overwrite the text set here. The model keeps the raw port number, and just the drawn text
// differs. An empty port cell stays empty, because toInt would turn it into 0 and a port would be
// drawn.
void TPermitTreeDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (Index.column() == ptName) {
        const int kind = Index.siblingAtColumn(ptNodeType).data().toInt();
        if (kind >= 0 && kind < kNodeKinds) {
            Option->icon = QIcon(QPixmap::fromImage(NodePictures().Image(kind)));
            Option->decorationSize = NodePictures().Size();
            Option->features |= QStyleOptionViewItem::HasDecoration;
        }
    } else if ((Index.column() == ptSPort || Index.column() == ptDPort) && !Index.data().toString().isEmpty()) {
        Option->text = PermitPortText(Index.data().toInt());
    }
}

TFM_MDSPermitList::TFM_MDSPermitList(QWidget* Owner, TPermitContext Context)
    : TFM_BaseWin(Owner, 900, 600), FContext(std::move(Context)), FTree(new QStandardItemModel(0, ptCount, this)),
      FDeviceRows(new QStandardItemModel(0, gCount, this)) {
    setObjectName(QStringLiteral("FM_MDSPermitList"));
    setWindowTitle(QLatin1Char(' ') + FContext.Title + QStringLiteral(" Rule Group List"));
    SetHeaderHeight(kHeaderHeight);
    SetTitle(QStringLiteral(" This is a list of ") + FContext.Title +
             QStringLiteral(" rules group. that are already registered"));
    SetComment(QStringLiteral(" Double-clicking the rule can be modified. "));
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    auto* split = new QSplitter(Qt::Vertical, body);
    Tree_Selected = new QTreeView(split);
    Tree_Selected->setModel(FTree);
    Tree_Selected->setItemDelegate(new TPermitTreeDelegate(Tree_Selected));
    Tree_Selected->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree_Selected->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click opens the group editor, so it must not fold or unfold the row as well.
    Tree_Selected->setExpandsOnDoubleClick(false);
    FTree->setHorizontalHeaderLabels(
        {QStringLiteral("  Group & Rule"), QString(), QString(), QStringLiteral("  Comment"), QString(),
         QStringLiteral("Protocol"), QStringLiteral("Src MAC"), QStringLiteral("Src Mac WildCard"),
         QStringLiteral("Src IP"), QStringLiteral("Src Port"), QStringLiteral("Dest MAC"),
         QStringLiteral("Dest Mac WildCard"), QStringLiteral("Dest IP"), QStringLiteral("Dest Port")});
    // These columns are hidden but not spare: IsGroup, LoadDevices and the edit and delete methods
    // read the ids and the node kind from them.
    for (const int c : {int(ptID), int(ptParentID), int(ptComment), int(ptNodeType)}) {
        Tree_Selected->setColumnHidden(c, true);
    }
    gtv_Device = new QTableView(split);
    gtv_Device->setModel(FDeviceRows);
    gtv_Device->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FDeviceRows->setHorizontalHeaderLabels(
        {QStringLiteral("DeviceName"), QStringLiteral("Model"), QStringLiteral("IP Address"), QStringLiteral("MAC"),
         QStringLiteral("Index"), QStringLiteral("Apply Time"), QString(), QString()});
    gtv_Device->setColumnHidden(gCol_ID, true);
    gtv_Device->setColumnHidden(gCol_ParentID, true);
    layout->addWidget(split, 1);
    auto* buttons = new QHBoxLayout;
    BTN_NewGroup = new QPushButton(QStringLiteral("&New Group"), body);
    BTN_Edit = new QPushButton(QStringLiteral("&Edit Group"), body);
    BTN_Delete = new QPushButton(QStringLiteral("&Delete Group"), body);
    BTN_Cancel = new QPushButton(QStringLiteral("&Close"), body);
    for (QPushButton* b : {BTN_NewGroup, BTN_Edit, BTN_Delete}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    connect(BTN_NewGroup, &QPushButton::clicked, this, &TFM_MDSPermitList::NewGroup);
    connect(BTN_Edit, &QPushButton::clicked, this, &TFM_MDSPermitList::EditGroup);
    connect(Tree_Selected, &QTreeView::doubleClicked, this, &TFM_MDSPermitList::EditGroup);
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_MDSPermitList::DeleteGroup);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would hang on the replaced one.
    connect(Tree_Selected->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFM_MDSPermitList::LoadDevices);
    // Has to stay last: it fills both models, expands the tree and switches buttons that are
    // created above.
    Reload();
}

// Leftovers are removed on closing as well as on each Reload, so that rows left while the window
// was open do not wait for the next opening.
TFM_MDSPermitList::~TFM_MDSPermitList() {
    RemoveLeftovers();
}

void TFM_MDSPermitList::Execute(QWidget* Page, const TPermitContext& Context) {
    // Usable gives the context to work with, or nothing, in which case no window is built.
    const std::optional<TPermitContext> c = Context.Usable();
    if (!c) {
        return;
    }
    TFM_MDSPermitList list(Page, *c);
    list.exec();
}

void TFM_MDSPermitList::RemoveLeftovers() {
    if (FContext.Database != nullptr) {
        TPermitStore(*FContext.Database).RemoveLeftovers();
    }
}

// The order matters. Leftovers go first so that they are not loaded, and groups come before rules.
// LoadRules(-1) adds rules without removing old ones and relies on LoadGroups having emptied the
// tree; calling it twice in a row would double the rule rows.
void TFM_MDSPermitList::Reload() {
    RemoveLeftovers();
    LoadGroups();
    LoadRules(-1);
    Tree_Selected->expandAll();
    UpdateButtons();
}

// Looks up the node-kind cell in the row of Node, so an item of another column of that row gives
// the same answer. Null counts as no group.
bool TFM_MDSPermitList::IsGroup(const QStandardItem* Node) const {
    return Node != nullptr && FTree->data(FTree->indexFromItem(Node).siblingAtColumn(ptNodeType)).toInt() == kGroupNode;
}

void TFM_MDSPermitList::LoadGroups() {
    FTree->removeRows(0, FTree->rowCount());
    if (FContext.Database == nullptr) {
        return;
    }
    QString error;
    const auto groups = TPermitStore(*FContext.Database).Groups(&error);
    if (!groups) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return;
    }
    // First every group on top, then each moved under its parent: the order of the codes does not matter. A
    // parent inside the group's own subtree would close a loop; such a group stays on top.
    std::map<int, QList<QStandardItem*>> rows;
    // The map keeps the row of each group code for the second pass, which then needs no search
    // through the tree.
    for (const TPermitGroup& g : *groups) {
        QList<QStandardItem*> row = MakeTreeRow();
        FTree->appendRow(row);
        SetGroupRow(*FTree, row.first(), g);
        rows[g.GroupCode] = row;
    }
    // With group 5 under 9 listed before group 9 on top, both start on top and 5 is then moved
    // below 9. If 9 also names 5 as its parent, 5 is moved first; for 9 the walk up from 5 reaches
    // 9 itself, so 9 stays on top and 5 remains visible below it.
    for (const TPermitGroup& g : *groups) {
        const auto parent = rows.find(g.ParentCode);
        if (g.ParentCode == 0 || parent == rows.end() || parent->first == g.GroupCode) {
            continue;
        }
        QStandardItem* node = rows[g.GroupCode].first();
        bool loop = false;
        for (QStandardItem* up = parent->second.first(); up != nullptr; up = up->parent()) {
            loop = loop || up == node;
        }
        if (loop) {
            continue;
        }
        // QStandardItem reports a null parent for top-level items, hence the invisible root.
        // takeRow hands the row over without deleting it, so the subgroups already hanging below
        // the node move along with it.
        QStandardItem* from = node->parent() != nullptr ? node->parent() : FTree->invisibleRootItem();
        parent->second.first()->appendRow(from->takeRow(node->row()));
    }
}

void TFM_MDSPermitList::LoadRules(int GroupCode) {
    if (FContext.Database == nullptr) {
        return;
    }
    if (GroupCode >= 0) {
        QStandardItem* group = FindGroupNode(*FTree, GroupCode);
        if (group == nullptr) {
            return;
        }
        // Runs backwards because a removal shifts the rows behind it. Subgroups are passed over,
        // so just the rules are replaced.
        for (int r = group->rowCount() - 1; r >= 0; --r) {
            if (!IsGroup(group->child(r))) {
                group->removeRow(r);
            }
        }
    }
    QString error;
    const auto rules = TPermitStore(*FContext.Database).Rules(GroupCode, &error);
    if (!rules) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return;
    }
    for (const TPermitRule& r : *rules) {
        // A rule whose group has no node in the tree is left out.
        if (QStandardItem* group = FindGroupNode(*FTree, r.GroupID)) {
            group->appendRow(RuleRow(r));
        }
    }
    // For a single group the new rules are opened to view here; after a full load Reload expands
    // the whole tree.
    if (GroupCode >= 0) {
        Tree_Selected->expand(FTree->indexFromItem(FindGroupNode(*FTree, GroupCode)));
    }
}

// The current index may lie in another column of the row. Children hang on the item of the first
// column, so the callers' parent(), child() and rowCount() calls need that one.
QStandardItem* TFM_MDSPermitList::FocusedNode() const {
    const QModelIndex current = Tree_Selected->currentIndex();
    return current.isValid() ? FTree->itemFromIndex(current.siblingAtColumn(ptName)) : nullptr;
}

void TFM_MDSPermitList::Focus(QStandardItem* Node) {
    Tree_Selected->setCurrentIndex(Node != nullptr ? FTree->indexFromItem(Node) : QModelIndex());
}

QStandardItem* TFM_MDSPermitList::FocusedGroup() const {
    QStandardItem* node = FocusedNode();
    return node == nullptr || IsGroup(node) ? node : node->parent();
}

// Runs at each change of the current row. The grid is emptied first, so it stays empty for a
// group, without a focus or when the query fails.
void TFM_MDSPermitList::LoadDevices() {
    FDeviceRows->removeRows(0, FDeviceRows->rowCount());
    QStandardItem* node = FocusedNode();
    if (node == nullptr || IsGroup(node) || node->parent() == nullptr || FContext.Database == nullptr) {
        return;
    }
    const int group = FTree->data(FTree->indexFromItem(node->parent()).siblingAtColumn(ptID)).toInt();
    const int rule = FTree->data(FTree->indexFromItem(node).siblingAtColumn(ptID)).toInt();
    const auto rows = TPermitStore(*FContext.Database).Assignments(group, rule);
    if (!rows) {
        return;
    }
    for (const TPermitAssignment& a : *rows) {
        // An assignment is skipped when its id is not in the device list or belongs to an object
        // that is no TKRODevice; the cast of a null object is null too, so one test covers both.
        const TManageObj* object = FContext.Devices != nullptr ? FContext.Devices->GetObjectByID(a.DeviceID) : nullptr;
        const auto* device = dynamic_cast<const TKRODevice*>(object);
        if (device == nullptr) {
            continue;
        }
        // For a device whose agent is not connected the grid shows index -1 and no time, whatever
        // the stored assignment says.
        const bool connected = device->AgentState() == kAgentConnected;
        QList<QStandardItem*> row;
        for (const QString& text : {device->Manage_Name, device->GetModelName(), device->IP(), device->MAC,
                                    connected ? QString::number(a.ApplyIndex) : QStringLiteral("-1"),
                                    connected ? a.SaveTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString(),
                                    QString::number(device->GetParentID()), QString::number(device->DEVICE_ID)}) {
            row << new QStandardItem(text);
        }
        FDeviceRows->appendRow(row);
    }
}

void TFM_MDSPermitList::UpdateButtons() {
    // Rules hang under groups, so a row at the top level means that there is a group to edit or
    // delete.
    const bool any = FTree->rowCount() > 0;
    BTN_Edit->setEnabled(any);
    BTN_Delete->setEnabled(any);
}

QStandardItem* TFM_MDSPermitList::NewGroupParent() const {
    QStandardItem* node = FocusedNode();
    if (node != nullptr && !IsGroup(node)) {
        return node->parent();
    }
    // The first child tells whether the focused group holds rules. If it does, the new group is
    // placed beside it, under the same parent; null stands for the top level.
    if (node != nullptr && node->rowCount() > 0 && !IsGroup(node->child(0))) {
        return node->parent();
    }
    return node;
}

void TFM_MDSPermitList::NewGroup() {
    if (QStandardItem* made = TFM_PermitGroupEdit::Execute(this, FContext, *FTree, nullptr, NewGroupParent())) {
        // The editor returns the node of the group, or null when there is nothing to reload. The
        // rules are read back from the database by the id in that node.
        LoadRules(FTree->data(FTree->indexFromItem(made).siblingAtColumn(ptID)).toInt());
    }
    UpdateButtons();
}

void TFM_MDSPermitList::EditGroup() {
    // A double click on a rule ends here as well, and edits the group that holds the rule.
    QStandardItem* group = FocusedGroup();
    if (group == nullptr) {
        return;
    }
    if (QStandardItem* edited = TFM_PermitGroupEdit::Execute(this, FContext, *FTree, group, group->parent())) {
        LoadRules(FTree->data(FTree->indexFromItem(edited).siblingAtColumn(ptID)).toInt());
    }
}

// A group with subgroups is refused, one with rules needs a confirmation, and an empty one is
// deleted without a question. The database comes first: if it fails, the tree keeps the group. The
// row is removed last, since the group pointer is invalid after that.
void TFM_MDSPermitList::DeleteGroup() {
    QStandardItem* group = FocusedGroup();
    if (group == nullptr || FContext.Database == nullptr) {
        return;
    }
    if (group->rowCount() > 0) {
        Tree_Selected->expand(FTree->indexFromItem(group));
        bool subgroups = false;
        for (int r = 0; r < group->rowCount(); ++r) {
            subgroups = subgroups || IsGroup(group->child(r));
        }
        if (subgroups) {
            FContext.ShowError(FContext.Title + QStringLiteral(" Permit group Delete."),
                               QStringLiteral("It could not be deleted \n\n  because of the subordinated group."));
            return;
        }
        if (!FContext.Ask(QStringLiteral(" Delete Rule Group."),
                          QStringLiteral(" Delete all the rules of the device."))) {
            return;
        }
    }
    const int code = FTree->data(FTree->indexFromItem(group).siblingAtColumn(ptID)).toInt();
    QString error;
    if (!TPermitStore(*FContext.Database).DeleteGroup(code, &error)) {
        FContext.ShowError(QStringLiteral(" Delete Rule Group."), error);
        return;
    }
    // Notify returns an empty text on success. A failure is just told, because the group is
    // already gone from the database and its row has to go too.
    const QString sent = FContext.Notify(0, kPermitGroupDeleted, code, QString());
    if (!sent.isEmpty()) {
        FContext.ShowError(QStringLiteral(" Delete Rule Group."), sent);
    }
    (group->parent() != nullptr ? group->parent() : FTree->invisibleRootItem())->removeRow(group->row());
    FDeviceRows->removeRows(0, FDeviceRows->rowCount());
    UpdateButtons();
}

} // namespace kro::console
