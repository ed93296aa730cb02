#pragma once
// The list of all permit groups with their rules, opened from the attack detections page by administrators:
// a tree of groups with their rules as leaves, the devices of a selected rule with the index under which each
// took it, and the creation, editing and deletion of groups.

#include "console/mds/U_PermitContext.h"

#include "common/ui/CU_BaseWin.h"

#include <QImage>
#include <QStyledItemDelegate>

class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QTreeView;

namespace kro::console {

// The picture of a row kind of the list's tree (0 group, 1 deny rule, 2 permit rule); null for another kind.
QImage PermitNodePicture(int Kind);

// Draws the list's tree: the name cell with the picture of its row kind, the port cells with "any" for -1.
class TPermitTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
};

class TFM_MDSPermitList : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    // Columns of the device grid.
    enum TDeviceColumn : int {
        gCol_DeviceName,
        gCol_Model,
        gCol_IP,
        gCol_Mac,
        gCol_ApplyIndex,
        gCol_ApplyTime,
        gCol_ID,
        gCol_ParentID,
        gCount
    };

    TFM_MDSPermitList(QWidget* Owner, TPermitContext Context);
    ~TFM_MDSPermitList() override;

    // Opens the list modally for an administrator; refused (told) otherwise.
    static void Execute(QWidget* Page, const TPermitContext& Context = {});

    // Removes the leftovers of code -1, then loads all groups and rules.
    void Reload();
    // Groups linked to their parents whatever order their codes have; a missing parent puts a group on top.
    void LoadGroups();
    // All rules (GroupCode below 0), or those of one group after its old rule rows are removed.
    void LoadRules(int GroupCode);
    // The devices of the focused rule.
    void LoadDevices();
    // The parent of a new group by the focus: a rule's group; beside a group holding rules; else the focused
    // group; the top (null) without focus.
    QStandardItem* NewGroupParent() const;
    void NewGroup();
    void EditGroup();
    void DeleteGroup();
    void UpdateButtons();

    QStandardItemModel& Tree() const { return *FTree; }
    QStandardItemModel& Devices() const { return *FDeviceRows; }
    // The focused node (column 0), null when none.
    QStandardItem* FocusedNode() const;
    void Focus(QStandardItem* Node);

    QTreeView* Tree_Selected = nullptr;
    QTableView* gtv_Device = nullptr;
    QPushButton* BTN_NewGroup = nullptr;
    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* BTN_Cancel = nullptr;

private:
    // The group of the focused node: itself, or a rule's group.
    QStandardItem* FocusedGroup() const;
    bool IsGroup(const QStandardItem* Node) const;
    void RemoveLeftovers();

    TPermitContext FContext;
    QStandardItemModel* FTree;
    QStandardItemModel* FDeviceRows;
};

} // namespace kro::console
