#pragma once
// The IP user list: one tree of the IP user groups (nested), the users in them and, under each user, the hosts
// registered to that user. Users and groups are made, edited, deleted, moved by drag and drop, found, imported and
// exported from here. Every change of several rows is one transaction; the tree changes only after its commit.

#include "console/ipm/U_IpmContext.h"
#include "console/ipm/U_ListButtons.h"
#include "console/ipm/U_ListRelease.h"

#include "common/ui/CU_BaseWin.h"

#include <QModelIndexList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace kro::console {

class TListLoadProgress;

class TFL_IPUser : public TFM_BaseWin, public TListCommands {
    Q_OBJECT

public:
    enum TColumn : int {
        c_Name,
        c_IP,
        c_Mac,
        c_VLAN,
        c_Port,
        c_Phone,
        c_eMail,
        c_Descript,
        c_Code,
        c_Groupname,
        c_NodeType,
        c_GrpCode,
        c_IP_No,
        kColumnCount
    };
    enum TNodeType : int { ntGroup = 0, ntUser = 1, ntAddress = 2 };

    TFL_IPUser(QWidget* Owner, TIpmContext Context, bool ShowOwnerEMail);
    ~TFL_IPUser() override;

    // Opens the list modally over the console's server database (ShowOwnerEMail from the options).
    static void Execute(QWidget* Owner);

    void Reload();
    // Whether a whole load (Reload) has ended since the list was made.
    bool Loaded() const { return FLoaded; }
    // Every group (Code -1) or one; for one group its new row, focused.
    QModelIndex LoadGroups(std::int32_t Code);
    // Puts every group row under the row of its parent code, whatever order the rows were read in.
    void LinkGroupParents(std::int32_t Code);
    // Every user with their hosts (Code -1), or one user; Row is the row to refill for an edited user, else null.
    void LoadUsers(QStandardItem* Row, std::int64_t Code);

    QModelIndex FindUserRow(std::int64_t Code) const;
    QModelIndex FindRowLocked(const QString& Text, int Column) const;
    QModelIndex FindChildLocked(const QModelIndex& Row, const QString& Text, int Column) const;
    // A group row bearing Name that is not the focused row; invalid when there is none.
    QModelIndex FindOtherGroup(const QString& Name, int Column) const;

    void NewUser();
    void NewGroup();
    void Edit();
    void EditGroup(const QModelIndex& Row);
    // Deletes the selected group and user rows (address rows are skipped) in one transaction.
    void Delete();
    void Find();
    void Import();
    void Export();

    // The group a drop over Over would move the focused and selected rows into (invalid = the top level); false
    // when the drop is refused.
    bool CanDrop(const QModelIndex& Over, QModelIndex* Target = nullptr) const;
    // Moves the focused and selected rows under the target of Over and stores it; false when refused or failed.
    bool DropOn(const QModelIndex& Over);

    void SetButtons(bool Enabled);
    // The export lines in tree order, each as its eight fields (name, IP, MAC, type, group, phone, e-mail,
    // description), before quoting.
    std::vector<QStringList> ExportRows() const;
    // Writes the export lines as CSV to FileName; false with Error set when the file could not be written.
    bool WriteCsv(const QString& FileName, QString* Error) const;

    QStandardItemModel* Model() const { return FModel; }
    QTreeView* Tree() const { return Tree_User; }
    // Focuses and selects Rows (the first one focused), as the operator would.
    void SelectRows(const QModelIndexList& Rows);
    static TNodeType NodeType(const QModelIndex& Row);

    // The dialogs this list opens; the real ones by default, tests set their own.
    std::function<std::int64_t(const QString& GroupName)> NewUserDialog;
    std::function<std::int64_t(const QModelIndex& UserRow)> EditUserDialog;
    // Mode 0 new, 1 edit; true on OK with the texts set.
    std::function<bool(QString& ParentName, QString& Name, QString& Descript, int Mode,
                       const std::function<bool(const QString&)>& NameTest)>
        GroupDialog;
    std::function<std::int64_t()> FindUserDialog;
    std::function<bool()> ImportDialog;
    // Asks for the export file: -1 cancelled, 5 CSV (FileName then the CSV file to write), else written already.
    std::function<int(QString& FileName)> AskExport;
    std::function<void(const QString& File)> OpenInTextEditor;

    QTreeView* Tree_User;
    QPushButton* BTN_NewUser;
    QPushButton* BTN_NewGroup;
    QMenu* PopupM_New;
    QAction* MI_NewUser;
    QAction* MI_NewGroup;

private:
    struct TUserRecord {
        std::int64_t Code;
        QString Name, GroupName, Phone, EMail, Descript;
    };
    struct THostRecord {
        std::int64_t UserCode;
        QVariant IP, Mac, VLan, Port, IP_No, Phone, Descript;
    };
    // The rows a user or a group is found by while users are placed: groups by name, rows by parent and name.
    struct TPlacedRows;
    // A group's row of MgmtGroup as stored.
    struct TGroupRecord {
        QString Name;
        std::int32_t ParentCode = 0;
        QString Descript;
    };
    // The stored row of the group of that code; nothing when there is none or the read failed (Error set).
    std::optional<TGroupRecord> ReadGroup(std::int32_t Code, QString* Error) const;
    // Shows a group's stored row in its list row (name, description, parent); the row, moved when its parent
    // changed.
    QStandardItem* ShowStoredGroup(QStandardItem* Row, std::int32_t Code);

    // The users (every one for Code -1) or every host of a user, a chunk at a time; false when the read failed
    // (logged). Cancelled, the rows read so far are kept and Whole, when given, is set false.
    bool ReadUsers(std::int64_t Code, TListLoadProgress& Progress, std::vector<TUserRecord>& Users,
                   bool* Whole = nullptr);
    bool ReadHosts(TListLoadProgress& Progress, std::vector<THostRecord>& Hosts, bool& Whole);
    // The group row a user belongs to, made (stored and listed) when no row names it; null for the top level.
    QStandardItem* GroupOfUser(const TUserRecord& User, TPlacedRows& Rows);
    // Every user with their hosts into a list holding only its groups: the rows are made away from the model and
    // join it in name order.
    void LoadAllUsers();
    // Places every user's new row (the cells of each by the user's code into ByCode); false when a Cancel left
    // users out.
    bool PlaceAllUsers(TPlacedRows& Rows, std::unordered_map<std::int64_t, QList<QStandardItem*>>& ByCode,
                       TListLoadProgress& Progress);
    // Puts every host below its user's new row; Placed counts the address rows put there. False when a Cancel left
    // hosts out (or the read failed).
    bool PlaceAllHosts(const std::unordered_map<std::int64_t, QList<QStandardItem*>>& ByCode,
                       TListLoadProgress& Progress, int& Placed);
    // The number of hosts of each user code that IP_Users holds: the only hosts the list shows. False when the
    // count failed (Error set).
    bool CountOwnedHosts(std::unordered_map<std::int64_t, int>& PerUser, QString* Error) const;
    TPlacedRows PlacedRows() const;
    static QStandardItem* NewCell();
    // The cells of a new row, not in the model yet: those of the Columns bits, the others none.
    static QList<QStandardItem*> NewCells(std::uint32_t Columns);
    // Writes Value into Cell, the Column cell of a row whose IP cell is IpCell, with its sort key.
    static void WriteCell(QStandardItem* Cell, QStandardItem* IpCell, int Column, const QVariant& Value);
    // A user's or a host's fields through Set(Column, Value).
    static void WriteUser(const std::function<void(int, const QVariant&)>& Set, const TUserRecord& User);
    static void WriteHost(const std::function<void(int, const QVariant&)>& Set, const THostRecord& Host);
    QStandardItem* Item(const QModelIndex& Row) const;
    QStandardItem* AddRow(QStandardItem* Parent);
    void SetCell(QStandardItem* Row, int Column, const QVariant& Value);
    // Moves Row (its first cell) to the end of NewParent's children (the top level for null); the moved row.
    QStandardItem* MoveRow(QStandardItem* Row, QStandardItem* NewParent);
    QStandardItem* GroupRowByCode(std::int32_t Code) const;
    // The group row a user or address row sits in (itself for a group row); null at the top level.
    QStandardItem* NearestGroup(const QModelIndex& Row) const;
    // The selected rows, the focused one last (rows are handled from the last selected to the first).
    QModelIndexList MovedRows() const;
    std::optional<std::int32_t> InsertGroup(std::int32_t ParentCode, const QString& Name, const QString& Descript);
    void FocusChanged();
    // The group rows and the user rows of the tree.
    std::pair<int, int> CountGroupsAndUsers() const;
    // Every row in tree order, a row then the rows below it, as its parent (the root item for the top level) and
    // its number there: a row's cells are read without a search for its place.
    void ForEachRow(const std::function<void(QStandardItem* Parent, int Row)>& Visit) const;
    // The group rows by their code, the first in tree order for each: one walk instead of a search per row.
    std::unordered_map<std::int32_t, QStandardItem*> GroupRowsByCode() const;

    TIpmContext FContext;
    bool FShowOwnerEMail;
    bool FLoaded = false;
    TListModel* FModel;
};

} // namespace kro::console
