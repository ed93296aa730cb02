#pragma once
// The editor of one permit group: its name, its parent, its rules (through the rule editor, written at once)
// and its devices (through the device picker). OK saves the group, its device marks and its assignments in one
// transaction and then tells the server; Cancel puts the group's rules back as they were at opening.

#include "console/mds/U_PermitContext.h"
#include "console/mds/U_PermitStore.h"

#include <QDialog>

#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QToolButton;

namespace kro::console {

class TFM_DeviceList;
class TFM_GroupTree;

// Columns of the permit group list's tree: groups with their rules as children.
enum TPermitTreeColumn : int {
    ptName,
    ptID,       // group code or rule id
    ptParentID, // parent code of a group, 0 for a rule
    ptComment,
    ptNodeType, // 0 group, 1 deny rule, 2 permit rule
    ptProtocol,
    ptSMac,
    ptSMacWild,
    ptSIP,
    ptSPort,
    ptDMac,
    ptDMacWild,
    ptDIP,
    ptDPort,
    ptCount
};
inline constexpr int kGroupNode = 0;

// The group node of a code in the tree; null when none.
QStandardItem* FindGroupNode(const QStandardItemModel& Tree, int GroupCode);
// Sets a tree row's cells (a group row, or a rule row under its group).
void SetGroupRow(QStandardItemModel& Tree, QStandardItem* Node, const TPermitGroup& Group);
QList<QStandardItem*> MakeTreeRow();

class TFM_PermitGroupEdit : public QDialog {
    Q_OBJECT
public:
    // GroupNode null: a new group under ParentNode (null: the top). Check Ready() before showing.
    TFM_PermitGroupEdit(QWidget* Owner, TPermitContext Context, QStandardItemModel& Tree, QStandardItem* GroupNode,
                        QStandardItem* ParentNode);
    ~TFM_PermitGroupEdit() override;

    // Shows the editor modally; the group's node after OK, null after Cancel or when it could not open.
    static QStandardItem* Execute(QWidget* Owner, const TPermitContext& Context, QStandardItemModel& Tree,
                                  QStandardItem* GroupNode, QStandardItem* ParentNode);

    // The editor could open (a new group got its code, an edited group's rules and devices were read).
    bool Ready() const { return FReady; }
    // OK: false (shown, the dialog stays open) when a check or the save failed.
    bool Save();
    // Cancel: a new group's rules go, an edited group's rules are put back.
    void CancelEdit();
    // Removes the selected rules (asked once) or the selected devices (back into the picker).
    void RemoveSelected();
    // The name field left: trimmed, blanks as "_".
    void NameExit();
    // The picker's pick becomes the parent.
    void ParentPicked();
    void UpdateButtons();

    int GroupCode() const { return FGroupCode; }
    int ParentCode() const { return FParentCode; }
    QStandardItem* GroupNode() const { return FGroupNode; }
    QStandardItemModel& RuleGrid() const { return *FRules; }
    QStandardItemModel& DeviceGrid() const { return *FDevices; }
    TFM_DeviceList* DevicePicker() const { return FPicker; }
    TFM_GroupTree* GroupPicker() const { return FGroupTree; }
    const std::vector<TPermitRule>& Snapshot() const { return FSnapshot; }

    QToolButton* PE_Parent = nullptr;
    QLineEdit* EB_Name = nullptr;
    QTabWidget* cxPageControl1 = nullptr;
    QTableView* gTV_Rule = nullptr;
    QTableView* gtv_Device = nullptr;
    QPushButton* BTN_Add = nullptr;
    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;
    // Shown while OK saves: one step per device mark and per assignment.
    QProgressBar* permit_progress = nullptr;

private:
    void Build();
    bool Load();
    void AddClicked();
    void EditClicked();
    bool NameTaken(const QString& Name) const;
    void UpdateTree(const TPermitGroup& Group);

    TPermitContext FContext;
    QStandardItemModel& FTree;
    QStandardItem* FGroupNode;
    QStandardItemModel* FRules;
    QStandardItemModel* FDevices;
    TFM_GroupTree* FGroupTree = nullptr;
    TFM_DeviceList* FPicker = nullptr;
    bool FIsNew;
    bool FReady = false;
    int FGroupCode = -1;
    QString FOwnName;
    int FParentCode = -1;
    int FParentAtOpen = -1;
    std::vector<TPermitRule> FSnapshot;
};

} // namespace kro::console
