#pragma once
// The device picker of the permit group editor: the console's device tree reduced to the devices that take
// permit rules, with a three-state tick per node. The ticked devices are appended to the editor's device grid
// and leave the picker; a device the editor removes comes back.

#include <QDialog>
#include <QStyledItemDelegate>

#include <unordered_map>

class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QTreeView;

namespace kro::console {

class TDMImages;
class TDeviceList;
class TKRODevice;
class TManageObj;
struct TTreeNode;

// Columns of the editor's device grid.
enum TDeviceGridColumn : int { dgParentID, dgID, dgName, dgModel, dgIP, dgMac, dgApplyIndex, dgApplyTime, dgCount };

// Firmware 0.14.0 or later, running with its agent connected, not of the PX series.
bool PermitEligible(const TKRODevice& Device);

// Appends a device to the editor's device grid under the parent group id.
void AppendDeviceRow(QStandardItemModel& Grid, int ParentID, const TKRODevice& Device);

// Draws the picker's name cells with the state picture of their device or group, read from the device list at
// each paint, as the console's device tree shows it.
class TDeviceStateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TDeviceStateDelegate(const TDeviceList* Devices, const TDMImages* Images, QObject* Parent);
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
    // The picture a node of this id shows now (an index into the state pictures); -1 for an unknown id.
    int ImageIndexOf(int ID) const;

private:
    const TDeviceList* FDevices;
    const TDMImages* FImages;
    // The picture each node showed last, for the states that keep it.
    mutable std::unordered_map<int, int> FShown;
};

class TFM_DeviceList : public QDialog {
    Q_OBJECT
public:
    enum TColumn : int { Col_Name, Col_ID, col_Select, Col_Ver };
    // Tick values of col_Select.
    static constexpr int kChecked = 1;
    static constexpr int kUnchecked = -1;
    static constexpr int kPartly = 0;

    // Half a second between repaints of the tree while the picker is shown: the state pictures follow the devices.
    static constexpr int kRepaintInterval = 500;

    // The tree is copied from Devices' group tree; chosen devices go to Target. Images draws the state pictures.
    TFM_DeviceList(QWidget* Owner, TDeviceList* Devices, QStandardItemModel& Target, const TDMImages* Images = nullptr);

    // Before showing: devices already in the target grid leave the tree.
    void RemoveAlradyAddedDevice();
    // Sets a node's tick (1 or -1), its descendants' and its ancestors' combined states.
    void SetTick(QStandardItem* Node, int Value);
    int TickOf(const QStandardItem* Node) const;
    int CheckedCount() const { return FChecked; }
    // "Select": every ticked device to the target, then the picker closes.
    void AddTicked();
    // Double click: that one device to the target; the picker stays open.
    void AddOne(QStandardItem* Node);
    // A device removed from the editor's grid comes back under its group (under the first top node for "0");
    // false when the group is not in the tree.
    bool PutBack(int ParentID, int DeviceID);
    // The node of an id (group or device); null when none.
    QStandardItem* FindNode(int ID) const;

    QStandardItemModel* Model() const { return FModel; }

    QTreeView* Tree_Device = nullptr;
    QPushButton* BTN_Add = nullptr;
    QPushButton* BTN_Cancel = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // The width the name column needs for the widest name of the tree.
    int NameColumnWidth() const;
    void CopyTree(const TTreeNode& Source, QStandardItem* Target);
    QStandardItem* AddNode(QStandardItem* Parent, const TManageObj& Object);
    void Combine(QStandardItem* Node);
    void SetSubtree(QStandardItem* Node, int Value);
    void Recount();
    bool IsDeviceNode(const QStandardItem* Node) const;
    void MoveToTarget(QStandardItem* Node);
    void ItemChanged(QStandardItem* Item);

    TDeviceList* FDevices;
    QStandardItemModel& FTarget;
    QStandardItemModel* FModel;
    int FChecked = 0;
    bool FUpdating = false;
};

} // namespace kro::console
