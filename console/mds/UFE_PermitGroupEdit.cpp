/*
 * Edits one permit group on three stores at once: the database, the two grid models and the
 * caller's tree. Rules reach the database as soon as they are added, edited or removed, so Cancel
 * must undo them there; the name, the parent and the devices stay in the dialog until OK. Load
 * fills the grids and takes the snapshot, Save builds the whole group from the grids, stores it,
 * notifies the server and only then touches the tree. The tree node is therefore the last thing to
 * change, and it is what Execute returns.
 */
#include "console/mds/UFE_PermitGroupEdit.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/ipm/UF_GroupTree.h"
#include "console/mds/UFE_MDSPermitRuleEdit.h"
#include "console/mds/UFL_DeviceList.h"
#include "console/services/U_BoxCharset.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kro::console {
namespace {

// Kinds passed to NextID: the first for the code of a new group, the second for each assignment of
// a rule to a device.
constexpr int kGroupKind = 8;
constexpr int kMemberKind = 10;

// The selected rows of a view, last first.
std::vector<int> SelectedRowsDescending(const QTableView& View) {
    // Callers remove rows while they go through this list, and removing a row shifts the ones
    // below it. With rows 2 and 5 selected the result is 5, 2: taking out 5 leaves row 2 where it
    // was.
    std::vector<int> rows;
    if (View.selectionModel() != nullptr) {
        for (const QModelIndex& i : View.selectionModel()->selectedRows()) {
            rows.push_back(i.row());
        }
        // A view can have a current cell without a selection; that row then counts as the selected
        // one. With neither, the result is empty.
        if (rows.empty() && View.currentIndex().isValid()) {
            rows.push_back(View.currentIndex().row());
        }
    }
    std::sort(rows.rbegin(), rows.rend());
    return rows;
}

} // namespace

// One item for each tree column, none editable in place. The items belong to no model until the
// caller appends the row, and their cells stay empty until SetGroupRow fills them.
QList<QStandardItem*> MakeTreeRow() {
    QList<QStandardItem*> row;
    for (int c = 0; c < ptCount; ++c) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        row << item;
    }
    return row;
}

// Codes of groups and ids of rules share the column ptID, so a match on the number alone may be a
// rule. All matches are collected (-1 means no limit) and the node type picks the group. The
// result is the item of the name column, the one that carries the children.
QStandardItem* FindGroupNode(const QStandardItemModel& Tree, int GroupCode) {
    const QModelIndexList found =
        Tree.match(Tree.index(0, ptID), Qt::DisplayRole, GroupCode, -1, Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex& i : found) {
        if (i.siblingAtColumn(ptNodeType).data().toInt() == kGroupNode) {
            return Tree.itemFromIndex(i.siblingAtColumn(ptName));
        }
    }
    return nullptr;
}

// Node must already be in Tree, because its cells are reached through its model index. Call it
// after appendRow, not before.
void SetGroupRow(QStandardItemModel& Tree, QStandardItem* Node, const TPermitGroup& Group) {
    const QModelIndex at = Tree.indexFromItem(Node);
    Tree.setData(at.siblingAtColumn(ptName), Group.GroupName);
    Tree.setData(at.siblingAtColumn(ptID), Group.GroupCode);
    Tree.setData(at.siblingAtColumn(ptParentID), Group.ParentCode);
    Tree.setData(at.siblingAtColumn(ptComment), Group.Descript);
    Tree.setData(at.siblingAtColumn(ptNodeType), kGroupNode);
}

TFM_PermitGroupEdit::TFM_PermitGroupEdit(QWidget* Owner, TPermitContext Context, QStandardItemModel& Tree,
                                         QStandardItem* GroupNode, QStandardItem* ParentNode)
    : QDialog(Owner), FContext(std::move(Context)), FTree(Tree), FGroupNode(GroupNode),
      FRules(new QStandardItemModel(0, rgCount, this)), FDevices(new QStandardItemModel(0, dgCount, this)),
      FIsNew(GroupNode == nullptr) {
    // Build comes first: the lines below write into its widgets, and its signal connections keep
    // the buttons current while Load inserts rows.
    setObjectName(QStringLiteral("FM_PermitGroupEdit"));
    Build();
    // Without a parent node the code stays -1 and the button keeps the text "Root" from Build.
    if (ParentNode != nullptr) {
        FParentCode = Tree.data(Tree.indexFromItem(ParentNode).siblingAtColumn(ptID)).toInt();
        FParentAtOpen = FParentCode;
        PE_Parent->setText(ParentNode->text());
    }
    if (FIsNew) {
        setWindowTitle(QStringLiteral("  Registration new ") + FContext.Title + QStringLiteral(" rule group."));
    } else {
        setWindowTitle(QStringLiteral("  Edit ") + FContext.Title + QStringLiteral(" rule group."));
        FOwnName = GroupNode->text();
        FGroupCode = Tree.data(Tree.indexFromItem(GroupNode).siblingAtColumn(ptID)).toInt();
        EB_Name->setText(FOwnName);
    }
    // FOwnName has to be set by now, since an edited group passes its own name to the parent
    // picker.
    FGroupTree = CreateGroupTree(this, FContext.Database);
    FGroupTree->LoadFromTree(Tree, FIsNew ? QString() : FOwnName);
    PE_Parent->setEnabled(FGroupTree->NodeCount() > 1);
    connect(FGroupTree, &TFM_GroupTree::CloseUp, this, &TFM_PermitGroupEdit::ParentPicked);
    FPicker = new TFM_DeviceList(this, FContext.Devices, *FDevices, FContext.Images);
    // Load runs last and may already show an error; the result is kept for Ready(), as a
    // constructor can't return it.
    FReady = Load();
    UpdateButtons();
}

TFM_PermitGroupEdit::~TFM_PermitGroupEdit() = default;

QStandardItem* TFM_PermitGroupEdit::Execute(QWidget* Owner, const TPermitContext& Context, QStandardItemModel& Tree,
                                            QStandardItem* GroupNode, QStandardItem* ParentNode) {
    // The dialog lives on the stack, but the node it returns belongs to Tree and outlives it. For
    // a new group GroupNode() is null until a successful Save has put the node into the tree.
    TFM_PermitGroupEdit dialog(Owner, Context, Tree, GroupNode, ParentNode);
    if (!dialog.Ready() || dialog.exec() != QDialog::Accepted) {
        return nullptr;
    }
    return dialog.GroupNode();
}

void TFM_PermitGroupEdit::Build() {
    auto* layout = new QVBoxLayout(this);
    auto* names = new QHBoxLayout;
    PE_Parent = new QToolButton(this);
    PE_Parent->setText(QStringLiteral("Root"));
    PE_Parent->setToolButtonStyle(Qt::ToolButtonTextOnly);
    EB_Name = new QLineEdit(this);
    EB_Name->setMaxLength(50);
    names->addWidget(new QLabel(QStringLiteral("Parent Rule Group Name"), this));
    names->addWidget(PE_Parent, 1);
    names->addWidget(new QLabel(QStringLiteral("Rule Group Name"), this));
    names->addWidget(EB_Name, 1);
    layout->addLayout(names);

    cxPageControl1 = new QTabWidget(this);
    gTV_Rule = new QTableView(cxPageControl1);
    gTV_Rule->setModel(FRules);
    // The view does not own its delegate, so the view is given as parent to have it deleted along
    // with it.
    gTV_Rule->setItemDelegate(new TRuleGridDelegate(gTV_Rule));
    gTV_Rule->setSelectionBehavior(QAbstractItemView::SelectRows);
    gTV_Rule->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The labels follow the order of TRuleGridColumn, one for each column up to rgCount; a new
    // column needs a label at the same position.
    FRules->setHorizontalHeaderLabels(
        {QStringLiteral("No"), QStringLiteral("  Rule Name"), QStringLiteral("  Comment"), QStringLiteral("Type"),
         QStringLiteral("Protocol"), QStringLiteral("Source MAC"), QStringLiteral("WildCard"),
         QStringLiteral("Source IP"), QStringLiteral("Src Port"), QStringLiteral("Dest MAC"),
         QStringLiteral("WildCard"), QStringLiteral("Dest IP"), QStringLiteral("Dest Port"), QString()});
    gTV_Rule->setColumnHidden(rgComment, true);
    gTV_Rule->setColumnHidden(rgProtocolNo, true);
    gtv_Device = new QTableView(cxPageControl1);
    gtv_Device->setModel(FDevices);
    gtv_Device->setSelectionBehavior(QAbstractItemView::SelectRows);
    gtv_Device->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FDevices->setHorizontalHeaderLabels({QString(), QStringLiteral("ID"), QStringLiteral("Device Name"),
                                         QStringLiteral("Model"), QStringLiteral("IP Address"), QStringLiteral("MAC"),
                                         QStringLiteral("Index"), QStringLiteral("Apply Time")});
    // Hidden columns still hold data: Save reads dgID, and RemoveSelected needs dgID and
    // dgParentID to hand a device back to the picker.
    for (const int c : {int(dgParentID), int(dgID), int(dgApplyIndex), int(dgApplyTime)}) {
        gtv_Device->setColumnHidden(c, true);
    }
    cxPageControl1->addTab(gTV_Rule, QStringLiteral("  ") + FContext.Title + QStringLiteral(" Rule  "));
    cxPageControl1->addTab(gtv_Device, QStringLiteral("   Device "));
    layout->addWidget(cxPageControl1, 1);

    auto* buttons = new QHBoxLayout;
    BTN_Add = new QPushButton(QStringLiteral("&Add Rule"), this);
    BTN_Edit = new QPushButton(QStringLiteral("&Edit Rule"), this);
    BTN_Delete = new QPushButton(QStringLiteral("&Remove Rule"), this);
    BTN_OK = new QPushButton(QStringLiteral("&OK"), this);
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    permit_progress = new QProgressBar(this);
    permit_progress->setObjectName(QStringLiteral("permit_progress"));
    permit_progress->hide();
    for (QPushButton* b : {BTN_Add, BTN_Edit, BTN_Delete}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    buttons->addWidget(permit_progress, 1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    // In a Japanese console the name boxes prefer Japanese fonts (the comment box of older forms is not shown).
    UseConsoleCharset({PE_Parent, EB_Name});

    // Connected only after the tabs and buttons exist. Adding the first tab already emits
    // currentChanged, and UpdateButtons would then use buttons that were not yet created.
    connect(cxPageControl1, &QTabWidget::currentChanged, this, &TFM_PermitGroupEdit::UpdateButtons);
    connect(BTN_Add, &QPushButton::clicked, this, &TFM_PermitGroupEdit::AddClicked);
    connect(BTN_Edit, &QPushButton::clicked, this, &TFM_PermitGroupEdit::EditClicked);
    connect(gTV_Rule, &QTableView::doubleClicked, this, &TFM_PermitGroupEdit::EditClicked);
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_PermitGroupEdit::RemoveSelected);
    connect(EB_Name, &QLineEdit::editingFinished, this, &TFM_PermitGroupEdit::NameExit);
    // FGroupTree is still null here and is created later in the constructor; capturing this makes
    // the click read the pointer as it is by then.
    connect(PE_Parent, &QToolButton::clicked, this, [this] { FGroupTree->DropDown(PE_Parent); });
    connect(BTN_OK, &QPushButton::clicked, this, [this] {
        if (Save()) {
            accept();
        }
    });
    // The rules are put back before the dialog closes. If that fails the error is shown and the
    // dialog closes all the same.
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] {
        CancelEdit();
        reject();
    });
    // The rule editor and the device picker work on these models directly, so the buttons follow
    // the models and not the clicks.
    for (QAbstractItemModel* m :
         {static_cast<QAbstractItemModel*>(FRules), static_cast<QAbstractItemModel*>(FDevices)}) {
        connect(m, &QAbstractItemModel::rowsInserted, this, &TFM_PermitGroupEdit::UpdateButtons);
        connect(m, &QAbstractItemModel::rowsRemoved, this, &TFM_PermitGroupEdit::UpdateButtons);
    }
}

bool TFM_PermitGroupEdit::Load() {
    if (FContext.Database == nullptr) {
        return false;
    }
    if (FIsNew) {
        // The code is needed at opening, not at OK: rules added meanwhile are written under it. An
        // unset NextID is treated like a server that gave no code.
        const std::optional<std::int32_t> code = FContext.NextID ? FContext.NextID(kGroupKind) : std::nullopt;
        if (!code) {
            FContext.ShowError(QStringLiteral("Error"), QStringLiteral("No group code came from the server."));
            return false;
        }
        FGroupCode = *code;
        return true;
    }
    TPermitStore store(*FContext.Database);
    QString error;
    const auto rules = store.Rules(FGroupCode, &error);
    // The devices are read only when the rules were, so the one check of devices below covers a
    // failure of either read.
    const auto devices = rules ? store.DevicesOfGroup(FGroupCode, &error) : std::nullopt;
    if (!devices) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return false;
    }
    // The snapshot is the edited group's rules as they are now, whatever an earlier edit held.
    FSnapshot = *rules;
    for (const TPermitRule& r : FSnapshot) {
        const int row = FRules->rowCount();
        FRules->insertRow(row);
        WriteGridRow(*FRules, row, r);
    }
    for (const int id : *devices) {
        const TManageObj* object = FContext.Devices != nullptr ? FContext.Devices->GetObjectByID(id) : nullptr;
        // The cast gives null both for an id that was not found and for an object that is no
        // device; neither gets a row.
        if (const auto* device = dynamic_cast<const TKRODevice*>(object)) {
            AppendDeviceRow(*FDevices, device->GetParentID(), *device);
        }
    }
    return true;
}

// Page 0 holds the rules, the other page the devices; both share the Add and Remove buttons, while
// Edit exists for rules alone. Enabling depends on the row count, not on a selection, so the click
// handlers must cope with nothing being selected.
void TFM_PermitGroupEdit::UpdateButtons() {
    const bool rulesPage = cxPageControl1->currentIndex() == 0;
    BTN_Add->setText(rulesPage ? QStringLiteral("&Add Rule") : QStringLiteral("&Add Device"));
    BTN_Delete->setText(rulesPage ? QStringLiteral("&Remove Rule") : QStringLiteral("&Remove Device"));
    BTN_Edit->setVisible(rulesPage);
    BTN_Edit->setEnabled(rulesPage && FRules->rowCount() > 0);
    BTN_Delete->setEnabled((rulesPage ? FRules : FDevices)->rowCount() > 0);
}

void TFM_PermitGroupEdit::AddClicked() {
    if (cxPageControl1->currentIndex() == 0) {
        // Row -1 asks the rule editor for a new rule, which it stores under FGroupCode and appends
        // to the grid.
        TFM_MDSPermitRuleEdit::Execute(this, FContext, *FRules, -1, FGroupCode);
    } else {
        FPicker->exec();
    }
    UpdateButtons();
}

// Serves the button and the double click alike, and works on the current row even when several are
// selected.
void TFM_PermitGroupEdit::EditClicked() {
    const QModelIndex current = gTV_Rule->currentIndex();
    if (current.isValid()) {
        TFM_MDSPermitRuleEdit::Execute(this, FContext, *FRules, current.row(), FGroupCode);
    }
}

// Devices leave only the grid, without a question, and the database learns of it at OK. Rules are
// deleted from the database at once, which is why they are asked about; Cancel can still bring
// back those in the snapshot.
void TFM_PermitGroupEdit::RemoveSelected() {
    if (cxPageControl1->currentIndex() != 0) {
        for (const int row : SelectedRowsDescending(*gtv_Device)) {
            // PutBack reads both ids from the row, so it must run before the row is removed.
            FPicker->PutBack(FDevices->data(FDevices->index(row, dgParentID)).toInt(),
                             FDevices->data(FDevices->index(row, dgID)).toInt());
            FDevices->removeRow(row);
        }
        return;
    }
    const std::vector<int> rows = SelectedRowsDescending(*gTV_Rule);
    if (rows.empty()) {
        return;
    }
    const QString question = rows.size() == 1 ? QStringLiteral(" Do you want to delete this rule?")
                                              : QStringLiteral(" Do you want to delete selected rules?");
    if (!FContext.Ask(QStringLiteral("Delete."), question)) {
        return;
    }
    std::vector<int> ids;
    for (const int row : rows) {
        // The ids are gathered while the rows still exist. The rows go only after the database
        // delete succeeded, so a failure leaves the grid as it was.
        ids.push_back(FRules->data(FRules->index(row, rgNo)).toInt());
    }
    QString error;
    if (!TPermitStore(*FContext.Database).DeleteRules(ids, &error)) {
        FContext.ShowError(QStringLiteral("Delete."), error);
        return;
    }
    for (const int row : rows) {
        FRules->removeRow(row);
    }
}

void TFM_PermitGroupEdit::NameExit() {
    EB_Name->setText(PermitGroupName(EB_Name->text()));
}

// An empty name means nothing was picked, and the former parent stays. Text and code change
// together so that the button shows the parent that Save will store.
void TFM_PermitGroupEdit::ParentPicked() {
    if (!FGroupTree->GroupName().isEmpty()) {
        PE_Parent->setText(FGroupTree->GroupName());
        FParentCode = FGroupTree->GroupCode();
    }
}

bool TFM_PermitGroupEdit::NameTaken(const QString& Name) const {
    // Another node bears the name: in an edit any node but the group's own, in a new group any group.
    const std::function<bool(const QStandardItem*)> walk = [&](const QStandardItem* Node) {
        // Names are compared with case, so "Office" and "office" count as different. The group's
        // own node is passed over, but its children are still searched.
        for (int r = 0; r < Node->rowCount(); ++r) {
            const QStandardItem* child = Node->child(r);
            const bool group = Node->child(r, ptNodeType) != nullptr &&
                               Node->child(r, ptNodeType)->data(Qt::DisplayRole).toInt() == kGroupNode;
            if (child != FGroupNode && child->text() == Name && (!FIsNew || group)) {
                return true;
            }
            if (walk(child)) {
                return true;
            }
        }
        return false;
    };
    return walk(FTree.invisibleRootItem());
}

bool TFM_PermitGroupEdit::Save() {
    // Normalised again here because Save can run without the name field having lost the focus.
    const QString name = PermitGroupName(EB_Name->text());
    EB_Name->setText(name);
    if (name.isEmpty()) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral(" Please type the group name."));
        return false;
    }
    // An edited group that keeps its name skips the search. In a new group FOwnName is empty, so
    // the name is always checked.
    if (name != FOwnName && NameTaken(name)) {
        FContext.ShowError(QStringLiteral("Error"),
                           QLatin1Char('"') + name + QStringLiteral("\" is already registered. "));
        return false;
    }
    // A group picked as its own parent falls back to the parent it had at opening; UpdateTree
    // could not hang a node under itself.
    if (!FIsNew && FParentCode == FGroupCode) {
        FParentCode = FParentAtOpen;
    }
    TPermitGroupSave save;
    save.IsNew = FIsNew;
    // The name fills both text fields of the group, so the tree shows it as the comment too.
    save.Group = {FGroupCode, FParentCode, name, name};
    for (int r = 0; r < FRules->rowCount(); ++r) {
        save.Rules.push_back(RuleOfGridRow(*FRules, r));
    }
    for (int r = 0; r < FDevices->rowCount(); ++r) {
        save.Devices.push_back(FDevices->data(FDevices->index(r, dgID)).toInt());
    }
    // One assignment for each pair of rule and device: 3 rules on 4 devices need 12 identifiers,
    // and with the 4 device marks the bar runs to 16. Without devices the range is 0 to 0, which
    // Qt shows as a busy bar.
    const std::size_t members = save.Rules.size() * save.Devices.size();
    // OK and Cancel are disabled and the bar shows the steps until the save ended, however it ended.
    QString error;
    bool saved = false;
    {
        BTN_OK->setEnabled(false);
        BTN_Cancel->setEnabled(false);
        permit_progress->setRange(0, static_cast<int>(members + save.Devices.size()));
        permit_progress->show();
        permit_progress->setValue(0);
        // The guard also covers the early return below. The enclosing block ends before the save
        // error is shown and the server is notified, so the buttons are usable again by then.
        const auto done = qScopeGuard([this] {
            BTN_OK->setEnabled(true);
            BTN_Cancel->setEnabled(true);
            permit_progress->hide();
            permit_progress->reset();
        });
        // The identifiers come before the transaction: no transaction stays open while the server is asked.
        for (std::size_t i = 0; i < members; ++i) {
            const std::optional<std::int32_t> id = FContext.NextID(kMemberKind);
            if (!id) {
                // Nothing has been written to the database at this point, so giving up needs no
                // rollback.
                FContext.ShowError(QStringLiteral("Error"), QStringLiteral("No identifier came from the server."));
                return false;
            }
            save.MemberIDs.push_back(*id);
        }
        // One time for the whole save, taken after the identifiers have arrived.
        save.SaveTime = QDateTime::currentDateTime();
        // The bar is painted at once after each step; no events are handled while the transaction is open.
        saved = TPermitStore(*FContext.Database).SaveGroup(save, &error, [this] {
            permit_progress->setValue(permit_progress->value() + 1);
            permit_progress->repaint();
        });
    }
    if (!saved) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return false;
    }
    // The server hears of the group only once it is stored.
    QString sent;
    if (!FIsNew) {
        // An edited group sends two messages, changed and then saved, the second only if the first
        // returned no error text. A new group sends only saved.
        sent = FContext.Notify(kPermitEditorMark, kPermitGroupChanged, FGroupCode, name);
    }
    if (sent.isEmpty()) {
        sent = FContext.Notify(kPermitEditorMark, kPermitGroupSaved, FGroupCode, name);
    }
    if (!sent.isEmpty()) {
        // A failed notification is shown but does not fail the save: the group is already stored,
        // so the tree is still updated and the dialog closes.
        FContext.ShowError(QStringLiteral("Error"), sent);
    }
    UpdateTree(save.Group);
    FSnapshot.clear();
    return true;
}

void TFM_PermitGroupEdit::UpdateTree(const TPermitGroup& Group) {
    // A parent code that no group bears, such as -1, puts the group at the top level.
    QStandardItem* parentNode = FindGroupNode(FTree, Group.ParentCode);
    QStandardItem* parent = parentNode != nullptr ? parentNode : FTree.invisibleRootItem();
    if (FGroupNode == nullptr) {
        QList<QStandardItem*> row = MakeTreeRow();
        parent->appendRow(row);
        FGroupNode = row.first();
    } else if (FGroupNode->parent() != parentNode) {
        // A top-level item reports a null parent, not the invisible root. That is why the
        // condition above compares with parentNode, which is null for the top as well, and why the
        // root has to be substituted here before a row can be taken from it.
        QStandardItem* from = FGroupNode->parent() != nullptr ? FGroupNode->parent() : FTree.invisibleRootItem();
        // takeRow removes the row without deleting it, so the group keeps its children and
        // pointers to its node stay valid.
        QList<QStandardItem*> row = from->takeRow(FGroupNode->row());
        parent->appendRow(row);
        FGroupNode = row.first();
    }
    SetGroupRow(FTree, FGroupNode, Group);
}

// Undoes only the rules, since nothing else was written before OK. A new group loses all rules
// stored under its code; an edited one gets the snapshot from Load back. Without a database or a
// code, as after a failed opening, there is nothing to undo.
void TFM_PermitGroupEdit::CancelEdit() {
    if (FContext.Database == nullptr || FGroupCode < 0) {
        return;
    }
    TPermitStore store(*FContext.Database);
    QString error;
    const bool ok =
        FIsNew ? store.DeleteRulesOfGroup(FGroupCode, &error) : store.RestoreRules(FGroupCode, FSnapshot, &error);
    if (!ok) {
        FContext.ShowError(QStringLiteral("Error"), error);
    }
}

} // namespace kro::console
