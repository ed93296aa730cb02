#pragma once
// The group tree of the device list as an item model: one row per object under its parent of the list's view
// mode, siblings in SortIDX order. The list announces every change of the tree, so views follow it without a
// reload.

#include <QAbstractItemModel>
#include <QPointer>

namespace kro::console {

class TDeviceList;
struct TTreeNode;
class TManageObj;

class TDeviceTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // DEVICE_ID
        IsDeviceRole,
        LinkStateRole,  // devices: the agent's connection state
        AgentStateRole, // devices: the device state
        AlarmBelowRole, // an object below shows an alarm
    };

    explicit TDeviceTreeModel(TDeviceList& List, QObject* Parent = nullptr);

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

    QModelIndex IndexOf(const TManageObj* Object) const;
    TManageObj* ObjectAt(const QModelIndex& Index) const;

private:
    QModelIndex IndexOfNode(const TTreeNode* Node) const;
    const TTreeNode* NodeOf(const QModelIndex& Index) const;

    // Cleared when the list goes: the model is empty from then on.
    QPointer<TDeviceList> FList;
};

} // namespace kro::console
