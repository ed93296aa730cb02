/*
 * Shows the IP users as a tree of groups, users and the hosts registered to them, and turns edits,
 * deletes and drops into statements on the server's tables. A full load runs in a fixed order:
 * groups, then the links between them, then users, which name their group, and last the hosts,
 * which name their user's code. What a row is, and its key, stands in hidden cells that the rest
 * of the code reads back. A user is tied to a group by the group's name, a group to its parent by
 * code, so a rename has to reach the users' table too. A delete, a drop or a group edit is
 * committed first and shown in the tree afterwards, so that a failure leaves the rows as they
 * were.
 */
#include "console/ipm/UL_IPUser.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_Func.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMExport.h"
#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_FindUser.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/UF_IpGroupEditDlg.h"
#include "console/ipm/U_ChangedFields.h"
#include "console/ipm/U_ListButtons.h"
#include "console/ipm/U_ListCell.h"
#include "console/ipm/U_ListExport.h"
#include "console/ipm/U_ListLoadProgress.h"
#include "console/ipm/U_SortedRowFill.h"

#include "common/CU_CsvWriter.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QAction>
#include <QDateTime>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <unordered_map>

namespace kro::console {
namespace {

// Bound wherever a group is inserted, changed, deleted or read singly. LoadGroups and
// LinkGroupParents spell the same 30 inside their SQL text, so the number has to change in both
// places together.
constexpr int kIpUserGroupType = 30;
// The key the tree sorts by: the name's text in lower case, the IP column's numeric address, else the text.
constexpr int kSortRole = kListSortRole;

// The name the dialogs use for the top level. No row stands for it: NewGroup and EditGroup turn it
// back into a null parent and the parent code 0.
const QString kRoot = QStringLiteral("Root");
// The hosts r of RegIP_DATA the list can show: those of a user that IP_Users holds.
const QString kOwnedHost = QStringLiteral("EXISTS (SELECT 1 FROM Ip_Users u WHERE u.IpUserCode = r.UserCode)");

// Cells are not editable in place, because changes go through the dialogs. Every cell allows drag
// and drop; whether a given row may be dropped somewhere is decided by CanDrop.
constexpr Qt::ItemFlags kCellFlags =
    Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;

// One bit for a column, so that a set of columns fits one number: column 3 gives 8. Column has to
// stay below 32, the width of the result.
constexpr std::uint32_t Bit(int Column) {
    return 1U << Column;
}
// The cells a row holds: every one for a group; a user and a host only those they fill (a missing cell reads empty,
// like an empty one, and a third fewer cells fill and free faster).
constexpr std::uint32_t kAllColumns = (1U << TFL_IPUser::kColumnCount) - 1;
// Must cover each column WriteUser sets. PlaceAllUsers writes straight through the cell list, so a
// column written but left out here would be a null pointer.
constexpr std::uint32_t kUserColumns =
    kAllColumns & ~(Bit(TFL_IPUser::c_IP) | Bit(TFL_IPUser::c_Mac) | Bit(TFL_IPUser::c_VLAN) | Bit(TFL_IPUser::c_Port) |
                    Bit(TFL_IPUser::c_IP_No));
// The same rule ties this set to WriteHost. The e-mail cell is left out and added by PlaceAllHosts
// when the owner's e-mail is to be shown.
constexpr std::uint32_t kHostColumns = kAllColumns & ~(Bit(TFL_IPUser::c_eMail) | Bit(TFL_IPUser::c_Code) |
                                                       Bit(TFL_IPUser::c_Groupname) | Bit(TFL_IPUser::c_GrpCode));

void Log(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogError, QStringLiteral("TFL_IPUser.") + Where, Text);
}

// Reads the shown text of another cell in the same row. An invalid Row, like a missing cell, gives
// an empty text, so callers need no test of their own.
QString CellText(const QModelIndex& Row, int Column) {
    return Row.siblingAtColumn(Column).data().toString();
}

// A cell of Parent's row Row, read without a search for the row's place.
QVariant CellAt(const QStandardItem* Parent, int Row, int Column) {
    // The child is null where the row was made without that cell, which is normal for users and
    // hosts.
    const QStandardItem* cell = Parent->child(Row, Column);
    return cell != nullptr ? cell->data(Qt::DisplayRole) : QVariant();
}

// The tree that hands its drag and drop to the list: a drop moves rows through the list's own rules (and its
// database transaction), never through the model's row copying.
class TUserTree final : public QTreeView {
public:
    // The tree is made inside the list's own constructor, so the reference is just stored here and
    // first used when a drag arrives.
    TUserTree(QWidget* Parent, TFL_IPUser& List) : QTreeView(Parent), FList(List) {}

protected:
    // Entering says only that the drag began in this tree. The place under the pointer is judged
    // later, on each move.
    void dragEnterEvent(QDragEnterEvent* Event) override {
        if (Event->source() == this) {
            Event->acceptProposedAction();
        } else {
            Event->ignore();
        }
    }
    void dragMoveEvent(QDragMoveEvent* Event) override {
        // CanDrop is asked for the row under the pointer at each move, so the cursor already tells
        // the operator whether letting go there would be taken.
        if (Event->source() == this && FList.CanDrop(indexAt(Event->position().toPoint()))) {
            Event->setDropAction(Qt::CopyAction);
            Event->accept();
        } else {
            Event->ignore();
        }
    }
    void dropEvent(QDropEvent* Event) override {
        if (Event->source() != this) {
            Event->ignore();
            return;
        }
        // DropOn tests the place again and beeps when it refuses. Its answer is not used: the
        // event is accepted in both cases, since the tree has nothing further to do.
        FList.DropOn(indexAt(Event->position().toPoint()));
        // A copy action: the view must not remove the dragged rows itself, the list has moved them.
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    }

private:
    TFL_IPUser& FList;
};

// Runs Sql with the bound values; false with Error set.
bool Run(TKroDatabase& Database, const QString& Sql, const std::vector<std::pair<QString, QVariant>>& Values,
         QString* Error) {
    // The query object lives for this one statement, on the caller's connection. Called within a
    // TKroTransaction on the same database, the change is meant to be committed or rolled back
    // with the others.
    TKroQuery q(Database, QStringLiteral("IP user list"));
    bool ok = q.Prepare(Sql);
    for (const auto& [name, value] : Values) {
        // Once a step has failed, the remaining binds are skipped and the statement is not run, so
        // LastError below still tells of the step that failed.
        ok = ok && q.Bind(name, StoredValue(value));
    }
    if (!ok || !q.Exec()) {
        *Error = q.LastError();
        return false;
    }
    return true;
}

} // namespace

TFL_IPUser::TFL_IPUser(QWidget* Owner, TIpmContext Context, bool ShowOwnerEMail)
    : TFM_BaseWin(Owner, 760, 520), FContext(Context.Filled()), FShowOwnerEMail(ShowOwnerEMail),
      FModel(new TListModel(0, kColumnCount, this)) {
    setObjectName(QStringLiteral("FL_IPUser"));
    setWindowTitle(QStringLiteral(" IP User List"));
    constexpr int kHeaderHeight = 55;
    SetHeaderHeight(kHeaderHeight);
    SetTitle(QStringLiteral(" This is the IP user list which was already registered."));
    SetComment(QStringLiteral(" You can change your group using Drag & Drop."));
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);

    // The trailing empty labels belong to columns the operator does not see; the loop further down
    // hides everything from c_Code on.
    FModel->setHorizontalHeaderLabels({QStringLiteral("   Name"), QStringLiteral("IP"), QStringLiteral(" MAC"),
                                       QStringLiteral("VLAN"), QStringLiteral("PORT"), QStringLiteral(" Phone No"),
                                       QStringLiteral("  eMail"), QStringLiteral("  Description"), QString(), QString(),
                                       QString(), QString(), QString()});
    FModel->setSortRole(kSortRole);
    Tree_User = new TUserTree(body, *this);
    Tree_User->setObjectName(QStringLiteral("Tree_User"));
    Tree_User->setModel(FModel);
    // Every row is one line: the view lays out many thousand rows without asking each for its height.
    Tree_User->setUniformRowHeights(true);
    Tree_User->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree_User->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree_User->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click opens the editor, connected below, so it must not fold or unfold the branch
    // as well.
    Tree_User->setExpandsOnDoubleClick(false);
    // From here on the view sorts whenever the header's mark changes. The mark set next makes the
    // name the first order; the model is still empty, so that sort costs nothing.
    Tree_User->setSortingEnabled(true);
    Tree_User->header()->setSortIndicator(c_Name, Qt::AscendingOrder);
    // Hidden, not left out: the searches, the edits and the loads read the codes and node types
    // back from the cells.
    for (int c = c_Code; c < kColumnCount; ++c) {
        Tree_User->setColumnHidden(c, true);
    }
    const bool mayChange = FContext.MayChange();
    Tree_User->setDragEnabled(mayChange);
    Tree_User->setAcceptDrops(mayChange);
    Tree_User->setDropIndicatorShown(mayChange);
    Tree_User->setDragDropMode(mayChange ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    layout->addWidget(Tree_User, 1);

    PopupM_New = new QMenu(this);
    QMenu* newMenu = PopupM_New->addMenu(QStringLiteral("New"));
    MI_NewUser = newMenu->addAction(QStringLiteral("IP User"));
    MI_NewGroup = newMenu->addAction(QStringLiteral("IP User Group"));
    BTN_NewUser = MakeListButton(body, "BTN_NewUser", QStringLiteral("&New User"));
    BTN_NewUser->setMenu(PopupM_New);
    BTN_NewGroup = MakeListButton(body, "BTN_NewGroup", QStringLiteral("&New Group"));
    // Fills the TListCommands part of this object with the shared buttons, menu actions and count
    // label. It has to come before the lines below, which already use BTN_Delete, BTN_Import and
    // their menu actions.
    static_cast<TListCommands&>(*this) = MakeListCommands(
        *this, body, *PopupM_New, {}, {BTN_NewUser, BTN_NewGroup},
        {[this] { Edit(); }, [this] { Delete(); }, [this] { Find(); }, [this] { Import(); }, [this] { Export(); }});
    layout->addLayout(ButtonRow);

    // A new user, a group, a delete, an import and a drop change the server's tables: administrators only.
    for (QPushButton* b : {BTN_NewUser, BTN_NewGroup, BTN_Delete, BTN_Import}) {
        // For the two New buttons and Import this is the only place that sets them. SetButtons and
        // FocusChanged switch Delete again later and therefore test the operator's right
        // themselves.
        b->setEnabled(mayChange);
    }
    for (QAction* a : {MI_NewUser, MI_NewGroup, MI_Delete, MI_Import}) {
        a->setEnabled(mayChange);
    }

    BindListCommand(*this, BTN_NewUser, MI_NewUser, [this] { NewUser(); });
    BindListCommand(*this, BTN_NewGroup, MI_NewGroup, [this] { NewGroup(); });
    connect(Tree_User, &QTreeView::doubleClicked, this, &TFL_IPUser::Edit);
    // The selection model exists only once the tree has its model, so this connection cannot move
    // above setModel.
    connect(Tree_User->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFL_IPUser::FocusChanged);

    // The windows are held as functions that can be replaced, and the commands call these members,
    // not the dialogs themselves. A negative code from a user dialog means there is nothing to
    // load.
    NewUserDialog = [this](const QString& Group) { return NewIPUser(this, Group, FContext); };
    EditUserDialog = [this](const QModelIndex& Row) { return EditIPUser(this, Row, FContext); };
    GroupDialog = [this](QString& Parent, QString& Name, QString& Descript, int Mode,
                         const std::function<bool(const QString&)>& NameTest) {
        return ShowIpGroupEditDlg(this, FContext.Database, Parent, Name, Descript, Mode, kIpUserGroupType, NameTest);
    };
    // Without a database there is nothing to search; the -1 is what Find takes as no user chosen.
    FindUserDialog = [this] {
        return FContext.Database != nullptr ? ShowFindUser(this, *FContext.Database, QString()).Code : -1;
    };
    ImportDialog = [this] { return ShowImportIpUser(this, true, nullptr, FContext); };
    AskExport = [this](QString& FileName) { return AskListExport(FileName, *FModel, FContext); };
    OpenInTextEditor = OpenExportedFile;
    // Comes last, because SetButtons and the FocusChanged it ends with use the model, the tree,
    // the buttons, the menu actions and the count label made above.
    SetButtons(false);
}

TFL_IPUser::~TFL_IPUser() {
    // The tree is still alive here: the base classes delete the child widgets only after this body
    // has run.
    ReleaseListModel(*Tree_User, FModel);
    FModel = nullptr;
}

void TFL_IPUser::Execute(QWidget* Owner) {
    const std::optional<TIpmContext> context = TIpmContext{}.Usable();
    if (!context) {
        return;
    }
    TeDM* dm = eDM();
    // Only the value 1 turns the owner's e-mail on. A missing entry reads as 0, and without the
    // data module the option stays off.
    const bool showEMail =
        dm != nullptr &&
        dm->Options().IniFile().ReadInteger(QStringLiteral("IP User List"), QStringLiteral("ShowOwnerEMail"), 0) == 1;
    // The list lives on the stack until exec returns. It is also the context object of the timer,
    // so the captured reference cannot be used after the list is gone.
    TFL_IPUser list(Owner, *context, showEMail);
    // The window shows at once and fills while it is shown.
    QTimer::singleShot(0, &list, [&list] { list.Reload(); });
    list.exec();
}

// ---- rows

TFL_IPUser::TNodeType TFL_IPUser::NodeType(const QModelIndex& Row) {
    // The type is kept in a hidden cell, not in the item's class, so Row may be an index of
    // whichever column. A row whose type cell is not written yet reads as 0.
    return static_cast<TNodeType>(Row.siblingAtColumn(c_NodeType).data().toInt());
}

// The item of column 0 stands for the whole row, since the rows below hang from it. An invalid
// index gives null, which callers read as not found or as the top level.
QStandardItem* TFL_IPUser::Item(const QModelIndex& Row) const {
    return Row.isValid() ? FModel->itemFromIndex(Row.siblingAtColumn(0)) : nullptr;
}

QStandardItem* TFL_IPUser::NewCell() {
    return new TListCell(kCellFlags);
}

// The list has kColumnCount entries whatever was asked for, with null for the columns left out, so
// cells[c_Name] and the like can be used directly. The new cells belong to nobody until a parent
// takes the row.
QList<QStandardItem*> TFL_IPUser::NewCells(std::uint32_t Columns) {
    QList<QStandardItem*> cells;
    cells.reserve(kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) {
        cells << ((Columns & Bit(c)) != 0 ? NewCell() : nullptr);
    }
    return cells;
}

// Adds a row with all its cells at the end of Parent, or of the top level when Parent is null, and
// gives back its first cell as the handle of the row.
QStandardItem* TFL_IPUser::AddRow(QStandardItem* Parent) {
    QList<QStandardItem*> cells = NewCells(kAllColumns);
    (Parent != nullptr ? Parent : FModel->invisibleRootItem())->appendRow(cells);
    return cells.front();
}

void TFL_IPUser::SetCell(QStandardItem* Row, int Column, const QVariant& Value) {
    // Qt reports no parent for a top-level item, though its cells hang from the invisible root;
    // the same substitution is needed in MoveRow.
    QStandardItem* parent = Row->parent() != nullptr ? Row->parent() : FModel->invisibleRootItem();
    const int row = Row->row();
    QStandardItem* cell = parent->child(row, Column);
    // Users and hosts are loaded with only the cells they fill, so a cell may have to be made
    // before it can be written.
    if (cell == nullptr) {
        cell = NewCell();
        parent->setChild(row, Column, cell);
    }
    WriteCell(cell, parent->child(row, c_IP), Column, Value);
}

// Writes the shown value and the sort key of one cell. The cell need not be in the model, so the
// bulk load and SetCell share these rules. A name such as "Kim" is shown as it is and sorted as
// "kim", which keeps upper and lower case together.
void TFL_IPUser::WriteCell(QStandardItem* Cell, QStandardItem* IpCell, int Column, const QVariant& Value) {
    Cell->setData(Value, Qt::DisplayRole);
    if (Column == c_IP) {
        return; // its sort key is the numeric address, set with c_IP_No
    }
    Cell->setData(Column == c_Name ? QVariant(Value.toString().toLower()) : Value, kSortRole);
    if (Column == c_IP_No && IpCell != nullptr) {
        IpCell->setData(Value, kSortRole);
    }
}

// Row has to be a first cell. It and everything below it keep their items, so item pointers stay
// good, but model indexes of the row do not survive the move. Nothing here stops a group from
// being moved into its own subtree: callers test that first.
QStandardItem* TFL_IPUser::MoveRow(QStandardItem* Row, QStandardItem* NewParent) {
    QStandardItem* from = Row->parent() != nullptr ? Row->parent() : FModel->invisibleRootItem();
    QStandardItem* to = NewParent != nullptr ? NewParent : FModel->invisibleRootItem();
    QList<QStandardItem*> cells = from->takeRow(Row->row());
    to->appendRow(cells);
    return cells.front();
}

QStandardItem* TFL_IPUser::GroupRowByCode(std::int32_t Code) const {
    // Only group rows bear a code other than 0 in that cell.
    return Code == 0 ? nullptr : Item(FindTreeNodeByInt(*FModel, Code, c_GrpCode));
}

QStandardItem* TFL_IPUser::NearestGroup(const QModelIndex& Row) const {
    // The row itself counts when it is a group. From a host the walk goes to its user and then to
    // the user's group; a user at the top level has none, and the result is null.
    for (QModelIndex r = Row.siblingAtColumn(0); r.isValid(); r = r.parent()) {
        if (NodeType(r) == ntGroup) {
            return Item(r);
        }
    }
    return nullptr;
}

void TFL_IPUser::SelectRows(const QModelIndexList& Rows) {
    QItemSelectionModel* selection = Tree_User->selectionModel();
    selection->clearSelection();
    for (const QModelIndex& r : Rows) {
        Tree_User->scrollTo(r);
        selection->select(r, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (!Rows.isEmpty()) {
        // NoUpdate moves the focus without replacing the selection of several rows just made.
        selection->setCurrentIndex(Rows.front(), QItemSelectionModel::NoUpdate);
    }
}

// Delete, CanDrop and DropOn all take their rows from here, so what was tested for a drop is what
// is moved. The focus can stand on a row that is not selected; that row is added at the end.
QModelIndexList TFL_IPUser::MovedRows() const {
    QModelIndexList rows = Tree_User->selectionModel()->selectedRows(0);
    const QModelIndex focused = Tree_User->currentIndex().siblingAtColumn(0);
    if (focused.isValid() && !rows.contains(focused)) {
        rows << focused;
    }
    return rows;
}

// ---- searches

QModelIndex TFL_IPUser::FindUserRow(std::int64_t Code) const {
    // Groups hold -1 in this column and hosts have no such cell, so a code from 0 up can match a
    // user only.
    return FindTreeNode(*FModel, QString::number(Code), c_Code);
}

QModelIndex TFL_IPUser::FindRowLocked(const QString& Text, int Column) const {
    return FindTreeNode(*FModel, Text, Column);
}

QModelIndex TFL_IPUser::FindChildLocked(const QModelIndex& Row, const QString& Text, int Column) const {
    // An invalid Row stands for the top level, which CanDrop needs when the target of a drop is no
    // group at all.
    return Row.isValid() ? FindChildNode(Row.siblingAtColumn(0), Text, Column)
                         : FindTreeChildNode(*FModel, QModelIndex(), Text, Column);
}

QModelIndex TFL_IPUser::FindOtherGroup(const QString& Name, int Column) const {
    const QModelIndex found = FindTreeNode(*FModel, Name, Column);
    // The focused row is passed over, so a group under edit may keep its own name.
    if (!found.isValid() || NodeType(found) != ntGroup || found == Tree_User->currentIndex().siblingAtColumn(0)) {
        return {};
    }
    return found;
}

// ---- loading

void TFL_IPUser::Reload() {
    // Everything goes first, because LoadGroups and the bulk load of users add rows without
    // looking for ones already listed.
    FModel->removeRows(0, FModel->rowCount());
    LoadGroups(-1);
    // A group can be read before its parent. With group 5 under 9 and 5 read first, 5 lands at the
    // top, and this second pass moves it below 9.
    LinkGroupParents(-1);
    LoadUsers(nullptr, -1);
    // The widths are fitted at the first load only, so that a later reload keeps those the
    // operator has set.
    if (!FLoaded) {
        SizeColumnsToContents(*Tree_User);
    }
    FLoaded = true;
}

// With -1 reads every user group, otherwise the one with that code. It adds rows and does not
// refresh them, so a single code must not be listed yet. An index comes back for a single code
// only; it is invalid when the group was not found or the read failed.
QModelIndex TFL_IPUser::LoadGroups(std::int32_t Code) {
    TKroQuery q(*FContext.Database, QStringLiteral("IP user groups"));
    QString sql =
        QStringLiteral("SELECT GroupCode, GroupName, ParentCode, Descript FROM MgmtGroup WHERE (GroupType = 30)");
    if (Code != -1) {
        sql += QStringLiteral(" and (GROUPCODE=:pGROUPCODE)");
    }
    // The code is bound only when its condition was added above; the statement has no such
    // parameter otherwise.
    if (!q.Prepare(sql) || (Code != -1 && !q.Bind(QStringLiteral("pGROUPCODE"), Code)) || !q.Exec()) {
        Log(QStringLiteral("LoadGroups"), q.LastError());
        return {};
    }
    std::unordered_map<std::int32_t, QStandardItem*> groups = GroupRowsByCode();
    QStandardItem* row = nullptr;
    while (q.Next()) {
        const std::int32_t code = q.Value(0).toInt();
        const std::int32_t parentCode = q.Value(2).toInt();
        // A parent code of 0 means the top level. A parent not listed so far is treated alike for
        // now, and LinkGroupParents corrects it once all the groups are there.
        const auto parent = parentCode != 0 ? groups.find(parentCode) : groups.end();
        row = AddRow(parent != groups.end() ? parent->second : nullptr);
        SetCell(row, c_Name, q.Value(1).toString());
        // The name stands in two cells: the first is shown, this one is how users find their
        // group. Users leave it empty, so a user cannot be taken for a group of that name.
        SetCell(row, c_Groupname, q.Value(1).toString());
        SetCell(row, c_Descript, q.Value(3).toString());
        // No user's code, so a search for a user does not stop at a group.
        SetCell(row, c_Code, -1);
        SetCell(row, c_NodeType, int(ntGroup));
        SetCell(row, c_GrpCode, code);
        // Groups read later in this same result can now find this one as their parent.
        groups.try_emplace(code, row);
    }
    const bool any = FModel->rowCount() > 0;
    BTN_Edit->setEnabled(any);
    BTN_Delete->setEnabled(any && FContext.MayChange());
    if (Code != -1 && row != nullptr) {
        Tree_User->setCurrentIndex(row->index());
        return row->index();
    }
    return {};
}

// Puts groups that were read before their parents in their place. The rows must be listed already;
// it moves them and adds none.
void TFL_IPUser::LinkGroupParents(std::int32_t Code) {
    TKroQuery q(*FContext.Database, QStringLiteral("IP user group parents"));
    QString sql = QStringLiteral("SELECT GroupCode, ParentCode FROM MgmtGroup WHERE (GroupType = 30)");
    if (Code != -1) {
        sql += QStringLiteral(" and (GROUPCODE=:pGROUPCODE)");
    }
    if (!q.Prepare(sql) || (Code != -1 && !q.Bind(QStringLiteral("pGROUPCODE"), Code)) || !q.Exec()) {
        Log(QStringLiteral("LinkGroupParents"), q.LastError());
        return;
    }
    // Moving a row keeps its item, so the index stays right while the groups are linked.
    const std::unordered_map<std::int32_t, QStandardItem*> groups = GroupRowsByCode();
    const auto group = [&](std::int32_t GroupCode) -> QStandardItem* {
        const auto found = GroupCode != 0 ? groups.find(GroupCode) : groups.end();
        return found != groups.end() ? found->second : nullptr;
    };
    while (q.Next()) {
        QStandardItem* row = group(q.Value(0).toInt());
        QStandardItem* parent = group(q.Value(1).toInt());
        // A parent that is 0 or not listed leaves the row where it is, and rows that LoadGroups
        // already placed rightly are not moved again.
        if (row == nullptr || parent == nullptr || row->parent() == parent) {
            continue;
        }
        // Two groups that name each other (or a longer loop) stay where they are: the tree stays a tree.
        bool loop = false;
        // Walks up from the future parent, itself included. With group 1 under 2 and 2 under 1,
        // loading sets 2 below 1; moving 1 below 2 would then meet 1 on the way up, so 1 stays at
        // the top.
        for (QStandardItem* p = parent; p != nullptr; p = p->parent()) {
            loop = loop || p == row;
        }
        if (loop) {
            Log(QStringLiteral("LinkGroupParents"),
                QStringLiteral("group %1 would sit inside itself; left where it is").arg(row->text()));
            continue;
        }
        MoveRow(row, parent);
    }
}

// Writes the group to the database only and gives back its new code. The tree row is the caller's
// part: NewGroup adds it directly, GroupOfUser reads it back with LoadGroups. Both kinds of
// failure are logged here and give no code.
std::optional<std::int32_t> TFL_IPUser::InsertGroup(std::int32_t ParentCode, const QString& Name,
                                                    const QString& Descript) {
    const std::optional<std::int32_t> code = FContext.NextID(kGroupKeyKind);
    if (!code) {
        Log(QStringLiteral("InsertGroup"), QStringLiteral("no group code came from the server"));
        return std::nullopt;
    }
    QString error;
    if (!Run(*FContext.Database,
             QStringLiteral("INSERT INTO MgmtGroup (GroupType, GROUPCODE, GROUPNAME, DESCRIPT, PARENTCODE) "
                            "Values(:pGroupType, :pGROUPCODE, :pGROUPNAME, :pDESCRIPT, :pPARENTCODE)"),
             {{QStringLiteral("pGroupType"), kIpUserGroupType},
              {QStringLiteral("pGROUPCODE"), *code},
              {QStringLiteral("pGROUPNAME"), Name},
              {QStringLiteral("pDESCRIPT"), Descript},
              {QStringLiteral("pPARENTCODE"), ParentCode}},
             &error)) {
        Log(QStringLiteral("InsertGroup"), error);
        return std::nullopt;
    }
    return code;
}

bool TFL_IPUser::ReadUsers(std::int64_t Code, TListLoadProgress& Progress, std::vector<TUserRecord>& Users,
                           bool* Whole) {
    // The limits pLast and pCount are not among the values collected here: they belong to
    // ReadInChunks, and the order by key lets a chunk go on after the last code of the one before.
    QString sql = QStringLiteral("SELECT IpUserCode, IpUserName, GroupName, Phone, EMail, Descript FROM Ip_Users "
                                 "WHERE (IpUserCode > :pLast)");
    std::vector<std::pair<QString, QVariant>> values;
    if (Code != -1) {
        sql += QStringLiteral(" AND (IpUserCode = :pIpUserCode)");
        values.emplace_back(QStringLiteral("pIpUserCode"), qint64(Code));
    }
    sql += QStringLiteral(" ORDER BY IpUserCode LIMIT :pCount");
    QString error;
    // There are three ends: all rows read, an error with its text, and a cancel, which is a false
    // result with an empty text. A cancel still counts as success for the return value and shows
    // in Whole only.
    const bool read = ReadInChunks(
        *FContext.Database, sql, Progress,
        [&Users](const TKroQuery& q) {
            Users.push_back({q.Value(0).toLongLong(), q.Value(1).toString(), q.Value(2).toString(),
                             q.Value(3).toString(), q.Value(4).toString(), q.Value(5).toString()});
        },
        &error, values);
    // Cancelled, the rows read so far are placed.
    if (!read && !error.isEmpty()) {
        Log(QStringLiteral("LoadUsers"), error);
        return false;
    }
    if (Whole != nullptr) {
        *Whole = read;
    }
    return true;
}

// Ends in the same three ways as ReadUsers. The hosts are collected first and placed afterwards,
// so the query is over before rows are made.
bool TFL_IPUser::ReadHosts(TListLoadProgress& Progress, std::vector<THostRecord>& Hosts, bool& Whole) {
    QString error;
    const bool read = ReadInChunks(
        *FContext.Database,
        QStringLiteral("SELECT r.Mgmt_ID, r.UserCode, r.IP_Addr, r.MAC_Addr, r.VLan, r.RX_PORT, r.IP_No, r.PhoneNo, "
                       "r.Descript FROM RegIP_DATA r WHERE (r.Mgmt_ID > :pLast) AND ") +
            kOwnedHost + QStringLiteral(" ORDER BY r.Mgmt_ID LIMIT :pCount"),
        Progress,
        [&Hosts](const TKroQuery& q) {
            // Column 0, the key that orders the chunks, is not kept in the record, so the fields
            // start with column 1.
            Hosts.push_back({q.Value(1).toLongLong(), q.Value(2), q.Value(3), q.Value(4), q.Value(5), q.Value(6),
                             q.Value(7), q.Value(8)});
        },
        &error);
    if (!read && !error.isEmpty()) {
        Log(QStringLiteral("LoadUserAddresses"), error);
        return false;
    }
    Whole = read;
    return true;
}

// A row's parent and name, hashed: tens of thousands of users are looked up by them.
struct TRowNameHash {
    // The parent is part of the key because the same name may stand in several groups. It is null
    // for the top level, which hashes like another pointer.
    std::size_t operator()(const std::pair<QStandardItem*, QString>& Key) const {
        return qHashMulti(0, Key.first, Key.second);
    }
};

// An index of the tree for one load, built once so that placing a user costs a lookup and not a
// walk over the tree. It holds item pointers, not model indexes, because the items outlive a move
// of their rows. Rows made during the load have to be entered by whoever makes them.
struct TFL_IPUser::TPlacedRows {
    // Each the first in tree order, as a search of the tree would find it.
    std::unordered_map<QString, QStandardItem*> Groups;
    std::unordered_map<std::pair<QStandardItem*, QString>, QStandardItem*, TRowNameHash> Children;
    // The fill a group made meanwhile joins, when the users are placed away from the model.
    TSortedRowFill* Fill = nullptr;
};

TFL_IPUser::TPlacedRows TFL_IPUser::PlacedRows() const {
    TPlacedRows rows;
    ForEachRow([&](QStandardItem* Parent, int Row) {
        QStandardItem* row = Parent->child(Row, 0);
        const QString groupName = CellAt(Parent, Row, c_Groupname).toString();
        // Only group rows fill this cell, so the test also sorts out users and hosts.
        if (!groupName.isEmpty()) {
            rows.Groups.try_emplace(groupName, row);
        }
        // For a top-level row the parent is null, the same null GroupOfUser gives for a user
        // without a group, so both sides build the same key.
        rows.Children.try_emplace(std::pair(row->parent(), row->text()), row);
    });
    return rows;
}

// Gives the row of the user's group, or null for the top level, and creates a group that the tree
// lacks. This may write to the database in the middle of a load, so no result may still be open on
// the connection.
QStandardItem* TFL_IPUser::GroupOfUser(const TUserRecord& User, TPlacedRows& Rows) {
    if (User.GroupName.isEmpty()) {
        return nullptr;
    }
    const auto found = Rows.Groups.find(User.GroupName);
    if (found != Rows.Groups.end()) {
        return found->second;
    }
    // The user's record holds just a name, so the new group has no known parent and goes to the
    // top level. Reading it back gives the row the same cells as any other group.
    const std::optional<std::int32_t> code = InsertGroup(0, User.GroupName, QString());
    QStandardItem* group = code ? Item(LoadGroups(*code)) : nullptr;
    if (group == nullptr) {
        Log(QStringLiteral("LoadUsers"), QStringLiteral("the group \"%1\" of user %2 could not be made; the user stays "
                                                        "at the top")
                                             .arg(User.GroupName, User.Name));
        return nullptr;
    }
    // Entered at once, so that the next user of this group finds it and no second group of that
    // name is inserted.
    Rows.Groups.try_emplace(User.GroupName, group);
    Rows.Children.try_emplace(std::pair(group->parent(), group->text()), group);
    // LoadGroups has put the row into the model on its own, so the fill must be told before users
    // are placed below it.
    if (Rows.Fill != nullptr) {
        Rows.Fill->Joined(group->parent(), group);
    }
    return group;
}

// The one list of a user's fields. Set decides where they go: through SetCell for a row in the
// model, through WriteCell for cells that are not in it yet.
void TFL_IPUser::WriteUser(const std::function<void(int, const QVariant&)>& Set, const TUserRecord& User) {
    Set(c_Name, User.Name);
    Set(c_Phone, User.Phone);
    Set(c_eMail, User.EMail);
    Set(c_Descript, User.Descript);
    Set(c_Code, qint64(User.Code));
    // The 0 and the empty group name below keep the user out of searches for a group by code or by
    // name.
    Set(c_GrpCode, 0);
    Set(c_Groupname, QString());
    Set(c_NodeType, int(ntUser));
}

// The name stays empty because the host is shown below its user. The owner's e-mail is not part of
// the record; PlaceAllHosts adds it.
void TFL_IPUser::WriteHost(const std::function<void(int, const QVariant&)>& Set, const THostRecord& Host) {
    // A stored -1 stands for no VLAN or port and is shown as an empty cell. Other values, 0
    // included, are shown as they are.
    const auto shown = [](const QVariant& Value) { return Value.toInt() == -1 ? QVariant() : Value; };
    Set(c_Name, QString());
    Set(c_IP, Host.IP.toString());
    Set(c_Mac, Host.Mac.toString());
    Set(c_VLAN, shown(Host.VLan));
    Set(c_Port, shown(Host.Port));
    Set(c_IP_No, Host.IP_No.toLongLong());
    Set(c_NodeType, int(ntAddress));
    Set(c_Phone, Host.Phone.toString());
    Set(c_Descript, Host.Descript.toString());
}

// Brings one user's row up to date, or all users with -1. Row is the row known to belong to the
// user; with null it is looked up by group and name, and made when missing. Hosts are not read for
// a single user: those already listed stay below the row, even when it moves.
void TFL_IPUser::LoadUsers(QStandardItem* Row, std::int64_t Code) {
    if (Code == -1) {
        LoadAllUsers();
        return;
    }
    TListLoadProgress progress(QStringLiteral("  Loading... IP User list "), this, 1);
    // All rows first: a missing group is written and read while the users are placed, and some engines drop a
    // pending result when the connection runs another statement.
    std::vector<TUserRecord> users;
    if (!ReadUsers(Code, progress, users)) {
        return;
    }
    TPlacedRows rows = PlacedRows();
    QStandardItem* focused = nullptr;
    for (const TUserRecord& u : users) {
        QStandardItem* group = GroupOfUser(u, rows);
        QStandardItem* user = Row;
        if (user == nullptr) {
            const auto child = rows.Children.find(std::pair(group, u.Name));
            // A group may bear the same name at the same place; it must not be overwritten with a
            // user's fields.
            if (child != rows.Children.end() && NodeType(child->second->index()) != ntGroup) {
                user = child->second;
            }
        }
        if (user == nullptr) {
            user = AddRow(group);
            rows.Children.try_emplace(std::pair(group, u.Name), user);
        } else if (user->parent() != group) {
            // The stored group differs from the one the row sits in, as after an edit that changed
            // it. The hosts below come along.
            user = MoveRow(user, group);
        }
        WriteUser([this, user](int Column, const QVariant& Value) { SetCell(user, Column, Value); }, u);
        focused = user;
        if (!progress.Step()) {
            break;
        }
    }
    if (focused != nullptr) {
        Tree_User->setCurrentIndex(focused->index());
    }
    SetButtons(FModel->rowCount() > 0);
}

// Builds the users and their hosts in rows outside the model and hands them over at the end,
// sorted by name, so the view does not follow every single row. It expects a tree of groups only,
// as Reload leaves it.
void TFL_IPUser::LoadAllUsers() {
    QString error;
    const std::optional<int> users =
        RowCountOf(*FContext.Database, QStringLiteral("SELECT COUNT(*) FROM Ip_Users"), &error);
    if (!users) {
        Log(QStringLiteral("LoadUsers"), error);
        return;
    }
    TSortedRowFill fill(*FModel, c_Name, kSortRole);
    fill.HoldModelRows();
    TPlacedRows rows = PlacedRows();
    rows.Fill = &fill;
    // Leads from a user's code to the cells of his row, which is how the hosts find their owner
    // later.
    std::unordered_map<std::int64_t, QList<QStandardItem*>> byCode;
    QStandardItem* focused = nullptr;
    bool cut = false;
    int shownHosts = 0;
    int placedHosts = 0;
    {
        // One progress window over both reads: the console behind it is disabled and enabled again once, not twice.
        TListLoadProgress progress(QStringLiteral("  Loading... IP User list "), this, *users);
        const bool usersWhole = PlaceAllUsers(rows, byCode, progress);
        // The first row of the top level is focused, wherever the order puts it.
        focused = fill.FirstTopRow();
        // Counted also when the users were cut short: the count line says how many addresses the list lacks.
        std::unordered_map<std::int64_t, int> owned;
        const bool counted = CountOwnedHosts(owned, &error);
        if (!counted) {
            Log(QStringLiteral("LoadUserAddresses"), error);
        }
        // What a whole list shows: the hosts of the users placed (a user whose row an earlier user of its name and
        // group took shows none), or of every user when the users were cut short.
        int readHosts = 0;
        for (const auto& [code, count] : owned) {
            // Two totals are needed, one for the progress and one for the count line. If users 1
            // and 2 share name and group, with 3 and 2 hosts, user 2 has taken over the row: 5
            // hosts are read, 2 can be shown.
            readHosts += count;
            shownHosts += !usersWhole || byCode.contains(code) ? count : 0;
        }
        progress.Restart(QStringLiteral("  Loading... Registerd IP list "), readHosts);
        // The hosts are not read at all when the users were cut short or the count failed.
        const bool hostsWhole = usersWhole && counted && PlaceAllHosts(byCode, progress, placedHosts);
        // Runs after a cancel or an error too, so the rows placed until then do appear in the
        // list.
        fill.Finish([&progress] { progress.Pause(); });
        // A Cancel that came once both reads were through cut nothing.
        cut = progress.Cancelled() && !(usersWhole && hostsWhole);
    }
    if (focused != nullptr) {
        Tree_User->setCurrentIndex(focused->index());
    }
    // Has to precede the text for a cut load, because SetButtons writes the count label itself.
    SetButtons(FModel->rowCount() > 0);
    if (cut) {
        // Users are read before addresses: both say how much of them is there.
        const auto [groups, shown] = CountGroupsAndUsers();
        const QLocale english(QLocale::English);
        La_Count->setText(QStringLiteral("Group : %1 / User : %2 of %3 / Address : %4")
                              .arg(english.toString(groups), english.toString(shown), english.toString(*users),
                                   CutShortText(placedHosts, shownHosts)));
    }
    // The fill has ordered the rows by name, so the header must say so even if the operator had
    // sorted by another column before the reload.
    Tree_User->header()->setSortIndicator(c_Name, Qt::AscendingOrder);
}

// Gives true only when all users were read and placed without a cancel. On false, the rows placed
// so far still stand in the fill and in ByCode.
bool TFL_IPUser::PlaceAllUsers(TPlacedRows& Rows, std::unordered_map<std::int64_t, QList<QStandardItem*>>& ByCode,
                               TListLoadProgress& Progress) {
    std::vector<TUserRecord> users;
    bool whole = false;
    if (!ReadUsers(-1, Progress, users, &whole)) {
        return false;
    }
    // The new rows by their first cell: a second user of one name in one group takes the first one's row.
    std::unordered_map<QStandardItem*, QList<QStandardItem*>> made;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const TUserRecord& u = users[i];
        QStandardItem* group = GroupOfUser(u, Rows);
        const auto child = Rows.Children.find(std::pair(group, u.Name));
        // Looks among the rows of this run, not just among the children: a group of the same name
        // is found as a child too, but is not in made, so the user gets a row of his own.
        const auto same = child != Rows.Children.end() ? made.find(child->second) : made.end();
        QList<QStandardItem*> cells;
        if (same != made.end()) {
            cells = same->second;
            // The row is about to change its user. The old code is read from the cell before
            // WriteUser replaces it, and dropped, so that the first user's hosts do not land below
            // the second.
            ByCode.erase(cells[c_Code]->data(Qt::DisplayRole).toLongLong());
        } else {
            cells = NewCells(kUserColumns);
            // This key has to equal the one WriteCell stores for the name, or the fill would order
            // the rows differently from a later sort of the model.
            Rows.Fill->Place(group, cells, u.Name.toLower());
            made.emplace(cells.front(), cells);
            Rows.Children.try_emplace(std::pair(group, u.Name), cells.front());
        }
        // The address cell is null in a user's row. That does no harm, as it is touched for
        // c_IP_No only, which WriteUser does not set.
        WriteUser([&cells](int Column, const QVariant& Value) { WriteCell(cells[Column], cells[c_IP], Column, Value); },
                  u);
        ByCode.insert_or_assign(u.Code, cells);
        // A Cancel at the last user leaves none out.
        if (!Progress.Step() && i + 1 < users.size()) {
            return false;
        }
    }
    return whole && Progress.Pause();
}

bool TFL_IPUser::CountOwnedHosts(std::unordered_map<std::int64_t, int>& PerUser, QString* Error) const {
    TKroQuery q(*FContext.Database, QStringLiteral("count the hosts of the IP users"));
    // Uses the same condition as ReadHosts, so the sum of these counts is the number of hosts that
    // read will go through, apart from changes made in between.
    if (!q.Exec(QStringLiteral("SELECT r.UserCode, COUNT(*) FROM RegIP_DATA r WHERE ") + kOwnedHost +
                QStringLiteral(" GROUP BY r.UserCode"))) {
        *Error = q.LastError();
        return false;
    }
    while (q.Next()) {
        PerUser[q.Value(0).toLongLong()] += q.Value(1).toInt();
    }
    return true;
}

// Hangs the hosts below the user rows in ByCode and counts in Placed those that got a row. Gives
// true only when every host was read and gone through.
bool TFL_IPUser::PlaceAllHosts(const std::unordered_map<std::int64_t, QList<QStandardItem*>>& ByCode,
                               TListLoadProgress& Progress, int& Placed) {
    std::vector<THostRecord> hosts;
    bool whole = false;
    if (!ReadHosts(Progress, hosts, whole)) {
        return false;
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const THostRecord& h = hosts[i];
        // No owner is found for a user whose row was taken over by another of the same name and
        // group. His hosts are passed over, but still count as steps, because the progress total
        // includes them.
        const auto owner = ByCode.find(h.UserCode);
        if (owner != ByCode.end()) {
            // The e-mail cell has to be made here when it will be filled below, since set writes
            // through the list without a test for null.
            const QList<QStandardItem*> cells = NewCells(FShowOwnerEMail ? kHostColumns | Bit(c_eMail) : kHostColumns);
            const auto set = [&cells](int Column, const QVariant& Value) {
                WriteCell(cells[Column], cells[c_IP], Column, Value);
            };
            WriteHost(set, h);
            if (FShowOwnerEMail) {
                set(c_eMail, owner->second[c_eMail]->data(Qt::DisplayRole));
            }
            // The user's row is not in the model yet: its hosts join it without a word to the view.
            owner->second.front()->appendRow(cells);
            // Counts the hosts that got a row, not those gone through; the count line compares it
            // with the hosts a whole list would show.
            ++Placed;
        }
        // A Cancel at the last host leaves none out.
        if (!Progress.Step() && i + 1 < hosts.size()) {
            return false;
        }
    }
    return whole;
}

// Visits a row before the rows below it, from top to bottom, so whoever keeps the first match
// keeps the first in tree order. Visit gets the parent and the row number, as CellAt wants them.
// It must not add, move or remove rows, because the walk goes on by number.
void TFL_IPUser::ForEachRow(const std::function<void(QStandardItem* Parent, int Row)>& Visit) const {
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* Parent) {
        for (int r = 0; r < Parent->rowCount(); ++r) {
            Visit(Parent, r);
            walk(Parent->child(r, 0));
        }
    };
    walk(FModel->invisibleRootItem());
}

std::unordered_map<std::int32_t, QStandardItem*> TFL_IPUser::GroupRowsByCode() const {
    std::unordered_map<std::int32_t, QStandardItem*> groups;
    ForEachRow([&](QStandardItem* Parent, int Row) {
        // The type is tested and not just the code, since users hold a 0 in the code cell and
        // hosts have none.
        if (CellAt(Parent, Row, c_NodeType).toInt() == ntGroup) {
            groups.try_emplace(CellAt(Parent, Row, c_GrpCode).toInt(), Parent->child(Row, 0));
        }
    });
    return groups;
}

// ---- buttons

std::pair<int, int> TFL_IPUser::CountGroupsAndUsers() const {
    int groups = 0;
    int users = 0;
    // Only groups hold groups and users: the hosts below a user are not walked.
    std::function<void(const QStandardItem*)> walk = [&](const QStandardItem* Parent) {
        for (int r = 0; r < Parent->rowCount(); ++r) {
            const int type = CellAt(Parent, r, c_NodeType).toInt();
            if (type == ntGroup) {
                ++groups;
                walk(Parent->child(r, 0));
            } else if (type == ntUser) {
                ++users;
            }
        }
    };
    walk(FModel->invisibleRootItem());
    return {groups, users};
}

// Enabled tells whether there are rows to work on. Besides switching the commands this counts
// groups and users anew, so it is called after each change of the rows that can alter the count
// line.
void TFL_IPUser::SetButtons(bool Enabled) {
    const bool mayChange = FContext.MayChange();
    BTN_Edit->setEnabled(Enabled);
    BTN_Delete->setEnabled(Enabled && mayChange);
    BTN_Export->setEnabled(Enabled);
    MI_Export->setEnabled(Enabled);
    BTN_Find->setEnabled(Enabled);
    MI_Edit->setEnabled(Enabled);
    MI_Delete->setEnabled(Enabled && mayChange);
    const QLocale english(QLocale::English);
    const auto [groups, users] = CountGroupsAndUsers();
    La_Count->setText(QStringLiteral("Group : %1 / User : %2 ").arg(english.toString(groups), english.toString(users)));
    // Comes last because it settles Edit and Delete once more by the focused row.
    FocusChanged();
}

void TFL_IPUser::FocusChanged() {
    const QModelIndex row = Tree_User->currentIndex();
    const bool any = FModel->rowCount() > 0;
    const bool mayChange = FContext.MayChange();
    BTN_Edit->setEnabled(any);
    // A host cannot be deleted from this list, so Delete is off while one is focused. With rows
    // listed but none focused it stays on, and Delete itself decides what there is to do.
    BTN_Delete->setEnabled(any && mayChange && !(row.isValid() && NodeType(row) == ntAddress));
    MI_Edit->setEnabled(BTN_Edit->isEnabled());
    MI_Delete->setEnabled(BTN_Delete->isEnabled());
}

// ---- new, edit

void TFL_IPUser::NewUser() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    QStandardItem* group = NearestGroup(Tree_User->currentIndex());
    // The new user is offered the group around the focus. At the top level, or in a group without
    // a name, it is the root.
    const QString groupName = group != nullptr ? CellText(group->index(), c_Groupname) : kRoot;
    const std::int64_t code = NewUserDialog(groupName.isEmpty() ? kRoot : groupName);
    if (code >= 0) {
        // The user is read back from the database, so the row shows what was stored and not what
        // was typed, in the group it was stored with.
        LoadUsers(nullptr, code);
    }
}

void TFL_IPUser::NewGroup() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    QStandardItem* group = NearestGroup(Tree_User->currentIndex());
    QString parentName = group != nullptr ? CellText(group->index(), c_Groupname) : QString();
    QString name;
    QString descript;
    // Looks through all rows, so the name of a listed user counts as taken as well, not only that
    // of a group.
    const auto taken = [this](const QString& Name) { return FindRowLocked(Name, c_Name).isValid(); };
    if (GroupDialog(parentName, name, descript, 0, taken)) {
        QStandardItem* parent = parentName == kRoot ? nullptr : Item(FindRowLocked(parentName, c_Name));
        // The name may have led to a user's row. Nothing can be put below a user here, so the
        // group goes to the top level instead.
        if (parent != nullptr && NodeType(parent->index()) != ntGroup) {
            parent = nullptr;
        }
        const std::int32_t parentCode =
            parent != nullptr ? parent->index().siblingAtColumn(c_GrpCode).data().toInt() : 0;
        const std::optional<std::int32_t> code = InsertGroup(parentCode, name, descript);
        if (code) {
            // The row is made only after the insert has succeeded, so the tree does not show a
            // group the database lacks. The cells are the ones LoadGroups would fill.
            QStandardItem* row = AddRow(parent);
            SetCell(row, c_GrpCode, *code);
            SetCell(row, c_Code, -1);
            SetCell(row, c_Name, name);
            SetCell(row, c_Groupname, name);
            SetCell(row, c_Descript, descript);
            SetCell(row, c_NodeType, int(ntGroup));
            Tree_User->setCurrentIndex(row->index());
        } else {
            FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The group \"%1\" was not saved.").arg(name));
        }
    }
    SetButtons(FModel->rowCount() > 0);
}

void TFL_IPUser::Edit() {
    QModelIndex row = Tree_User->currentIndex().siblingAtColumn(0);
    if (!row.isValid()) {
        FContext.Beep();
        return;
    }
    if (NodeType(row) == ntGroup) {
        EditGroup(row);
        return;
    }
    // A host has no editor here; opening one opens the user it belongs to.
    if (NodeType(row) == ntAddress) {
        row = row.parent();
    }
    const std::int64_t code = EditUserDialog(row);
    if (code >= 0) {
        // The row is passed along, because after a change of name or group a search by the stored
        // values would miss it and add a second row for the same user.
        LoadUsers(Item(row), code);
    }
}

// Runs in this order: read the stored group, show it, let the operator edit, test the new place,
// save what changed in one transaction, and show the stored row again. Leaving before the save
// changes nothing in the database.
void TFL_IPUser::EditGroup(const QModelIndex& Row) {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    QStandardItem* row = Item(Row);
    const std::int32_t code = Row.siblingAtColumn(c_GrpCode).data().toInt();
    // The editor opens on the stored row, read by its key: the list's row may be older than another operator's
    // change, and a save held to it would be refused until the list is read again.
    QString error;
    const std::optional<TGroupRecord> stored = ReadGroup(code, &error);
    if (!stored) {
        if (!error.isEmpty()) {
            Log(QStringLiteral("EditGroup"), error);
        }
        FContext.ShowError(QStringLiteral("Error"),
                           error.isEmpty() ? QStringLiteral("The group %1 no longer exists.").arg(CellText(Row, c_Name))
                                           : QStringLiteral("The group was not read: %1").arg(error));
        return;
    }
    // This may move the row, after which the index Row no longer points to it, so the rest of the
    // method works with the item.
    row = ShowStoredGroup(row, code);
    const QStandardItem* shownParent = row->parent();
    const QString shownParentName = shownParent != nullptr ? CellText(shownParent->index(), c_Groupname) : kRoot;
    QString parentName = shownParentName;
    QString name = stored->Name;
    QString descript = stored->Descript;
    const auto taken = [this](const QString& Name) { return FindOtherGroup(Name, c_Name).isValid(); };
    // Must come before the dialog: FindOtherGroup passes over the focused row, and unless that is
    // the edited group, its own name would count as taken.
    Tree_User->setCurrentIndex(row->index());
    if (!GroupDialog(parentName, name, descript, 1, taken)) {
        return;
    }
    // The dialog gives its texts trimmed: one left as it was shown keeps its stored value.
    name = TOpenedText{stored->Name, stored->Name.trimmed()}.Now(name);
    // A stored "Night shift " comes back from the dialog as "Night shift" and keeps its trailing
    // blank, so the field does not count as changed.
    descript = TOpenedText{stored->Descript, stored->Descript.trimmed()}.Now(descript);
    const bool sameParent = parentName == shownParentName;
    QStandardItem* newParent = sameParent            ? row->parent()
                               : parentName == kRoot ? nullptr
                                                     : Item(FindTreeNode(*FModel, parentName, c_Name));
    if (newParent != nullptr && NodeType(newParent->index()) != ntGroup) {
        newParent = nullptr;
    }
    // The walk starts with the new parent itself, so a group named as its own parent is refused
    // too.
    for (QStandardItem* p = newParent; p != nullptr; p = p->parent()) {
        if (p == row) {
            FContext.ShowError(QStringLiteral("Error"),
                               QStringLiteral("A group cannot be placed inside its own subgroups."));
            return;
        }
    }
    // An untouched parent keeps its stored code, which may name a group the list does not hold.
    // With stored parent 12 not listed, a row at the top is offered as Root; left at that, the
    // code stays 12 and does not become 0.
    const std::int32_t parentCode = sameParent ? stored->ParentCode
                                    : newParent != nullptr
                                        ? newParent->index().siblingAtColumn(c_GrpCode).data().toInt()
                                        : 0;
    const QString& oldName = stored->Name;
    // Only what the operator changed is written, each held to the value he opened: another operator's change
    // meanwhile is kept, or refuses the save when it is to the same field.
    TChangedFields fields;
    fields.Field(QStringLiteral("PARENTCODE"), stored->ParentCode, parentCode);
    fields.Field(QStringLiteral("GROUPNAME"), oldName, name);
    fields.Field(QStringLiteral("DESCRIPT"), stored->Descript, descript);
    // A rename touches two tables, because users hold their group by name. Were the group saved
    // alone, its users would still carry the old name, and the next load would create a group of
    // that name for them.
    TKroTransaction transaction(*FContext.Database);
    TChangedSave outcome = TChangedSave::Failed;
    const bool ok =
        transaction.Active() &&
        (outcome = fields.Update(*FContext.Database, QStringLiteral("MgmtGroup"),
                                 {{QStringLiteral("GroupType"), kIpUserGroupType}, {QStringLiteral("GroupCode"), code}},
                                 &error)) == TChangedSave::Written &&
        (name == oldName ||
         Run(*FContext.Database,
             QStringLiteral("UPDATE IP_Users SET GROUPNAME=:pGROUPNAME WHERE GROUPNAME=:pOldGROUPNAME"),
             {{QStringLiteral("pGROUPNAME"), name}, {QStringLiteral("pOldGROUPNAME"), oldName}}, &error)) &&
        transaction.Commit();
    if (!ok) {
        // A refusal is not a database error: the group was changed by someone else or is gone. Its
        // text explains itself and is shown without the words put before other errors.
        const bool refused = outcome == TChangedSave::ChangedMeanwhile || outcome == TChangedSave::Gone;
        if (refused) {
            error = ChangedSaveText(outcome, QStringLiteral("the group ") + oldName, error);
        } else if (error.isEmpty()) {
            error = transaction.LastError();
        }
        transaction.Rollback();
        Log(QStringLiteral("EditGroup"), error);
        FContext.ShowError(QStringLiteral("Error"),
                           refused ? error : QStringLiteral("The group was not changed: %1").arg(error));
        return;
    }
    // The row as now stored, with what another operator changed beside this save.
    row = ShowStoredGroup(row, code);
    // The group may have come under a branch that is folded, where the focus set next would not be
    // seen.
    if (row->parent() != nullptr) {
        Tree_User->expand(row->parent()->index());
    }
    Tree_User->setCurrentIndex(row->index());
}

// No result has two meanings, told apart by Error: untouched when the group does not exist, filled
// when the read failed. The caller must therefore pass in an empty text.
std::optional<TFL_IPUser::TGroupRecord> TFL_IPUser::ReadGroup(std::int32_t Code, QString* Error) const {
    TKroQuery q(*FContext.Database, QStringLiteral("read an IP user group"));
    if (!q.Prepare(QStringLiteral("SELECT GroupName, ParentCode, Descript FROM MgmtGroup "
                                  "WHERE (GroupType = :pGroupType) AND (GroupCode = :pGroupCode)")) ||
        !q.Bind(QStringLiteral("pGroupType"), kIpUserGroupType) || !q.Bind(QStringLiteral("pGroupCode"), Code) ||
        !q.Exec()) {
        *Error = q.LastError();
        return std::nullopt;
    }
    if (!q.Next()) {
        return std::nullopt;
    }
    return TGroupRecord{q.Value(0).toString(), q.Value(1).toInt(), q.Value(2).toString()};
}

// Brings a listed group up to its stored name, place and description and returns its row, which
// callers use from then on. When the read fails or the group is gone, the row stays as it was.
QStandardItem* TFL_IPUser::ShowStoredGroup(QStandardItem* Row, std::int32_t Code) {
    QString error;
    const std::optional<TGroupRecord> stored = ReadGroup(Code, &error);
    if (!stored) {
        if (!error.isEmpty()) {
            Log(QStringLiteral("ShowStoredGroup"), error);
        }
        return Row;
    }
    // A parent the list does not hold (made since it was read) leaves the row where it is, and so does one that
    // would put the row inside itself.
    QStandardItem* parent = stored->ParentCode != 0 ? GroupRowByCode(stored->ParentCode) : nullptr;
    // A null parent alone is not enough to decide: with the stored code 0 it means the top level
    // and the row may move there, with another code it means the parent is not listed.
    bool place = stored->ParentCode == 0 || parent != nullptr;
    for (const QStandardItem* p = parent; p != nullptr; p = p->parent()) {
        place = place && p != Row;
    }
    if (place && parent != Row->parent()) {
        Row = MoveRow(Row, parent);
    }
    SetCell(Row, c_Name, stored->Name);
    // The users find their group by this cell when they are loaded again.
    SetCell(Row, c_Groupname, stored->Name);
    SetCell(Row, c_Descript, stored->Descript);
    return Row;
}

// ---- delete

void TFL_IPUser::Delete() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    const QModelIndexList rows = MovedRows();
    for (const QModelIndex& r : rows) {
        // A group must be empty before it can go, even if the rows in it are selected as well. A
        // user with hosts may be deleted; his hosts are released below.
        if (NodeType(r) == ntGroup && FModel->rowCount(r) > 0) {
            FContext.ShowError(QStringLiteral("  User group Delete."),
                               QStringLiteral("It could not be deleted \r\r  because of the subordinated group."));
            return;
        }
    }
    if (rows.isEmpty() || !FContext.Ask(QStringLiteral(" Delete User"),
                                        QStringLiteral("Are you sure to delete this selected User or User group?"))) {
        return;
    }
    // Removing one row shifts the numbers of those after it, so the rows are remembered by indexes
    // that follow such changes.
    std::vector<QPersistentModelIndex> removed;
    QString error;
    TKroTransaction transaction(*FContext.Database);
    bool ok = transaction.Active();
    // From the last selected to the first. Address rows are left alone: deleting one must not delete its user.
    for (auto r = rows.crbegin(); ok && r != rows.crend(); ++r) {
        if (NodeType(*r) == ntGroup) {
            ok = Run(*FContext.Database,
                     QStringLiteral("DELETE FROM MgmtGroup WHERE (GroupType=:pGroupType) and (GroupCode=:pGroupCode)"),
                     {{QStringLiteral("pGroupType"), kIpUserGroupType},
                      {QStringLiteral("pGroupCode"), r->siblingAtColumn(c_GrpCode).data().toInt()}},
                     &error);
            removed.emplace_back(*r);
        } else if (NodeType(*r) == ntUser) {
            // The user goes and his hosts are released together. They stay registered with the
            // owner code -1, and since this list shows only hosts with a known user, they leave it
            // with his row.
            const qint64 code = r->siblingAtColumn(c_Code).data().toLongLong();
            ok = Run(*FContext.Database, QStringLiteral("DELETE FROM Ip_Users WHERE (IpUserCode=:pIpUserCode)"),
                     {{QStringLiteral("pIpUserCode"), code}}, &error) &&
                 Run(*FContext.Database,
                     QStringLiteral(
                         "UPDATE RegIP_DATA SET UserCode =-1, UserName=:pUserName WHERE UserCode =:pUserCode"),
                     {{QStringLiteral("pUserName"), QString()}, {QStringLiteral("pUserCode"), code}}, &error);
            removed.emplace_back(*r);
        }
    }
    ok = ok && transaction.Commit();
    if (!ok) {
        // An empty text means no statement failed, so the fault lay in starting or committing the
        // transaction.
        if (error.isEmpty()) {
            error = transaction.LastError();
        }
        transaction.Rollback();
        Log(QStringLiteral("Delete"), error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Nothing was deleted: %1").arg(error));
        SetButtons(FModel->rowCount() > 0);
        return;
    }
    // Only now, after the commit, do the rows leave the tree. A user's row takes the hosts below
    // it along.
    for (const QPersistentModelIndex& r : removed) {
        if (r.isValid()) {
            FModel->removeRow(r.row(), r.parent());
        }
    }
    FContext.ShowInfo(QStringLiteral("  Deleted. "), QStringLiteral("Deletion is completed successfully."));
    SetButtons(FModel->rowCount() > 0);
}

// ---- drag and drop

bool TFL_IPUser::CanDrop(const QModelIndex& Over, QModelIndex* Target) const {
    // The focused row stands for the drag as a whole and is tested first: hosts cannot be dragged,
    // and empty space below the rows is no place to drop. The other rows are tested one by one
    // further down.
    const QModelIndex dragged = Tree_User->currentIndex().siblingAtColumn(0);
    const QModelIndex over = Over.siblingAtColumn(0);
    if (!FContext.MayChange() || !dragged.isValid() || NodeType(dragged) == ntAddress || !over.isValid() ||
        over == dragged || over == dragged.parent()) {
        return false;
    }
    // Over a group the target is that group; over a user or a host the group it sits in (the top level).
    QStandardItem* group = NearestGroup(over);
    const QModelIndex target = group != nullptr ? group->index() : QModelIndex();
    // Two invalid indexes are equal, so dragging a top-level row onto a user at the top level is
    // refused here as well: it is there already.
    if (target == dragged || target == dragged.parent()) {
        return false;
    }
    for (const QModelIndex& row : MovedRows()) {
        if (NodeType(row) == ntAddress) {
            continue;
        }
        // No group goes into its own subtree, and no two rows of one name stand side by side.
        for (QModelIndex p = target; p.isValid(); p = p.parent()) {
            if (p == row) {
                return false;
            }
        }
        // Only the direct children of the target are compared. A user "Kim" cannot go into a group
        // that already holds a "Kim", but one deeper in a subgroup does not matter.
        if (row.parent() != target && FindChildLocked(target, CellText(row, c_Name), c_Name).isValid()) {
            return false;
        }
    }
    // A true answer can come with an invalid target, which means the top level. The caller must go
    // by the return value, not by whether the index is valid.
    if (Target != nullptr) {
        *Target = target;
    }
    return true;
}

bool TFL_IPUser::DropOn(const QModelIndex& Over) {
    QModelIndex target;
    if (!CanDrop(Over, &target)) {
        FContext.Beep();
        return false;
    }
    // At the top level the name is empty and the parent code 0, the values that the load reads as
    // no group and no parent.
    const QString groupName = target.isValid() ? CellText(target, c_Name) : QString();
    const std::int32_t parentCode = target.isValid() ? target.siblingAtColumn(c_GrpCode).data().toInt() : 0;
    const QModelIndexList rows = MovedRows();
    std::vector<QPersistentModelIndex> moved;
    QString error;
    // All rows go in one transaction: if one statement fails, none of the rows is moved, neither
    // in the database nor in the tree.
    TKroTransaction transaction(*FContext.Database);
    bool ok = transaction.Active();
    for (auto r = rows.crbegin(); ok && r != rows.crend(); ++r) {
        if (NodeType(*r) == ntAddress || r->parent() == target) {
            continue; // a host stays with its user; a row already there stays
        }
        if (NodeType(*r) == ntUser) {
            ok = Run(*FContext.Database,
                     QStringLiteral("UPDATE IP_USERS SET GroupName=:pGROUPNAME WHERE IPUserCODE=:pIPUserCODE"),
                     {{QStringLiteral("pGROUPNAME"), groupName},
                      {QStringLiteral("pIPUserCODE"), r->siblingAtColumn(c_Code).data().toLongLong()}},
                     &error);
        } else {
            // A group refers to its parent by code, where a user names his group. The groups and
            // users below it need no change, as they refer to this group itself.
            ok = Run(*FContext.Database,
                     QStringLiteral("UPDATE MgmtGroup SET ParentCode=:pParentCode "
                                    "WHERE (GroupType=:pGroupType) and (GroupCode=:pGroupCode)"),
                     {{QStringLiteral("pParentCode"), parentCode},
                      {QStringLiteral("pGroupType"), kIpUserGroupType},
                      {QStringLiteral("pGroupCode"), r->siblingAtColumn(c_GrpCode).data().toInt()}},
                     &error);
        }
        moved.emplace_back(*r);
    }
    ok = ok && transaction.Commit();
    if (!ok) {
        if (error.isEmpty()) {
            error = transaction.LastError();
        }
        transaction.Rollback();
        Log(QStringLiteral("DropOn"), error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Nothing was moved: %1").arg(error));
        return false;
    }
    // The target can shift while rows are moved: with A in row 0 and the target B in row 1, taking
    // A out makes B row 0. A plain index would then point to the wrong row.
    const QPersistentModelIndex targetRow(target);
    for (const QPersistentModelIndex& r : moved) {
        if (r.isValid()) {
            QStandardItem* row = MoveRow(Item(r), targetRow.isValid() ? Item(targetRow) : nullptr);
            Tree_User->setCurrentIndex(row->index());
        }
    }
    return true;
}

// ---- find, import, export

void TFL_IPUser::Find() {
    const std::int64_t code = FindUserDialog();
    if (code >= 0) {
        const QModelIndex row = FindUserRow(code);
        // A user that was found in the database but is not in this list, for instance one added
        // since it was read, leaves the focus where it was.
        if (row.isValid()) {
            Tree_User->scrollTo(row);
            Tree_User->setCurrentIndex(row);
            Tree_User->setFocus();
        }
    }
}

void TFL_IPUser::Import() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    // A list that imported nothing stays as it is, with its focus and open branches; an import
    // replaces all the rows.
    if (ImportDialog()) {
        Reload();
    }
}

std::vector<QStringList> TFL_IPUser::ExportRows() const {
    std::vector<QStringList> lines;
    const auto cell = [](const QModelIndex& Row, int Column) { return CellText(Row, Column); };
    // A group's line comes before the lines of what it holds, in the order shown. Depth counts the
    // groups above a row, starting from 0.
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& Parent, int Depth) {
        for (int r = 0; r < FModel->rowCount(Parent); ++r) {
            const QModelIndex row = FModel->index(r, 0, Parent);
            const QString parentGroup = Parent.isValid() ? cell(Parent, c_Name) : QString();
            QString name;
            QString group;
            switch (NodeType(row)) {
            case ntGroup:
                // The depth stands in front of the name: a top-level group "Sales" becomes
                // "{G/0}Sales", and "East" inside it "{G/1}East" with "Sales" as its group.
                name = QStringLiteral("{G/%1}").arg(Depth) + cell(row, c_Name);
                group = parentGroup;
                break;
            case ntUser:
                name = cell(row, c_Name);
                group = parentGroup;
                break;
            case ntAddress: {
                // A host's own name cell is empty, so its line carries the name of its user, and
                // the group is looked up one level higher, above the user.
                name = cell(Parent, c_Name);
                const QModelIndex userGroup = Parent.parent();
                group = userGroup.isValid() ? cell(userGroup, c_Name) : QString();
                break;
            }
            }
            // A user's line has empty address fields, since his row has no such cells. The fourth
            // field is left empty for every kind of row, and VLAN and port are not written.
            lines.push_back({name, cell(row, c_IP), cell(row, c_Mac), QString(), group, cell(row, c_Phone),
                             cell(row, c_eMail), cell(row, c_Descript)});
            // Only a group adds a level; the hosts below a user keep the user's depth.
            walk(row, NodeType(row) == ntGroup ? Depth + 1 : Depth);
        }
    };
    walk(QModelIndex(), 0);
    return lines;
}

bool TFL_IPUser::WriteCsv(const QString& FileName, QString* Error) const {
    return WriteImportCsv(ExportRows(), FileName, Error);
}

void TFL_IPUser::Export() {
    QString fileName =
        QStringLiteral("IPUserList(%1)").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-hhmm")));
    const int kind = AskExport(fileName);
    // Only 5 leaves the writing to this method, under the name that AskExport was able to change
    // in fileName. Every other answer ends here.
    if (kind != 5) {
        return;
    }
    QString error;
    if (!WriteCsv(fileName, &error)) {
        Log(QStringLiteral("Export"), error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The list was not written: %1").arg(error));
        return;
    }
    // An empty or missing file has size 0 and is not opened.
    if (QFileInfo(fileName).size() > 0) {
        OpenInTextEditor(fileName);
    }
}

} // namespace kro::console
