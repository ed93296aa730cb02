#pragma once
// The group picker: a tree of groups shown as the drop-down of an editor's group box. Each editor makes its own
// picker and reads the pick when the drop-down closes; an empty name means nothing was picked.

#include <QString>
#include <QWidget>

class QAbstractItemModel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TFM_GroupTree : public QWidget {
    Q_OBJECT

public:
    enum TColumn : int { c_GrpName, c_GrpParentCode, c_GrpCode, c_UpdateCount };

    TFM_GroupTree(QWidget* Owner, TKroDatabase* Database);

    // The groups of one type from MgmtGroup under "Root" (code 0); without ListAll the group named OwnName is
    // left out (its subgroups then stand at the top level).
    void LoadGroups(int GroupType, const QString& OwnName, bool ListAll);
    // The groups of another tree (column 0 name, 1 code, 2 parent code, 4 row kind: 0 for a group) beside "Root"
    // (code -1); rows of another kind, and the row named OwnName, are left out with their subtrees.
    void LoadFromTree(const QAbstractItemModel& Source, const QString& OwnName);

    // Shows the picker for Anchor's field, beside its editor (DropDownPlace).
    void DropDown(QWidget* Anchor);
    // Where a picker of Size opens for Anchor: beside Anchor's window, level with it, on the screen.
    static QPoint DropDownPlace(const QWidget& Anchor, QSize Size);
    // "&Select": the focused group becomes the pick (nothing without one); "&Cancel" clears the pick.
    void Select();
    void Cancel();

    const QString& GroupName() const { return FGroupName; }
    int GroupCode() const { return FGroupCode; }
    // The number of groups shown, "Root" included.
    int NodeCount() const;

    QWidget* Panel1;
    QTreeWidget* Tree_UserGroup;
    QPushButton* BTN_OK;
    QPushButton* BTN_Cancel;

Q_SIGNALS:
    // The drop-down closed (after Select or Cancel).
    void CloseUp();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QTreeWidgetItem* AddNode(QTreeWidgetItem* Parent, const QString& Name, int Code, int ParentCode, int Updates);
    void Finish();

    TKroDatabase* FDatabase;
    QString FGroupName;
    int FGroupCode = 0;
};

// A picker owned by Owner that reads its groups through Database.
TFM_GroupTree* CreateGroupTree(QWidget* Owner, TKroDatabase* Database);

} // namespace kro::console
