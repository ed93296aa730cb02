/*
 * Shows the device list's node tree to Qt views without copying it: each model index carries the
 * address of a TTreeNode, so index, parent and data read the live nodes. The list signals before
 * and after a tree change, and the constructor turns each pair into the matching begin and end
 * calls of QAbstractItemModel. The list's top node is never a row; it stands for the invalid root
 * index.
 */
#include "console/core/U_DeviceTreeModel.h"

#include "console/core/U_KRO_OBJ.h"

namespace kro::console {

TDeviceTreeModel::TDeviceTreeModel(TDeviceList& List, QObject* Parent) : QAbstractItemModel(Parent), FList(&List) {
    connect(&List, &TDeviceList::TreeAboutToInsert, this,
            [this](TTreeNode* P, int Row) { beginInsertRows(IndexOfNode(P), Row, Row); });
    connect(&List, &TDeviceList::TreeInserted, this, [this] { endInsertRows(); });
    connect(&List, &TDeviceList::TreeAboutToRemove, this,
            [this](TTreeNode* P, int Row) { beginRemoveRows(IndexOfNode(P), Row, Row); });
    connect(&List, &TDeviceList::TreeRemoved, this, [this] { endRemoveRows(); });
    // ToRow follows beginMoveRows: the row in front of which the node lands, numbered before the
    // move. Moving row 1 behind row 3 of the same parent takes ToRow 4.
    connect(&List, &TDeviceList::TreeAboutToMove, this, [this](TTreeNode* From, int FromRow, TTreeNode* To, int ToRow) {
        beginMoveRows(IndexOfNode(From), FromRow, FromRow, IndexOfNode(To), ToRow);
    });
    connect(&List, &TDeviceList::TreeMoved, this, [this] { endMoveRows(); });
    connect(&List, &TDeviceList::TreeAboutToReset, this, [this] { beginResetModel(); });
    connect(&List, &TDeviceList::TreeReset, this, [this] { endResetModel(); });
    // An object outside the tree has no valid index and is passed over. No roles are named, so
    // views read them all again.
    connect(&List, &TDeviceList::NodeChanged, this, [this](TManageObj* Object) {
        const QModelIndex i = IndexOf(Object);
        if (i.isValid()) {
            Q_EMIT dataChanged(i, i);
        }
    });
}

const TTreeNode* TDeviceTreeModel::NodeOf(const QModelIndex& Index) const {
    // Tested before the index is used, because its pointer may outlive the nodes once the list is
    // gone.
    if (FList == nullptr) {
        return nullptr;
    }
    return Index.isValid() ? static_cast<const TTreeNode*>(Index.internalPointer()) : FList->TopNode();
}

QModelIndex TDeviceTreeModel::IndexOfNode(const TTreeNode* Node) const {
    // Both the top node and a node not hung into the tree map to the invalid index.
    if (Node == nullptr || FList == nullptr || Node == FList->TopNode() || Node->Parent == nullptr) {
        return {};
    }
    return createIndex(Node->Row(), 0, const_cast<TTreeNode*>(Node));
}

QModelIndex TDeviceTreeModel::IndexOf(const TManageObj* Object) const {
    return Object != nullptr ? IndexOfNode(&Object->TreeNode) : QModelIndex();
}

TManageObj* TDeviceTreeModel::ObjectAt(const QModelIndex& Index) const {
    // NodeOf would turn an invalid index into the top node, which is no row.
    const TTreeNode* node = Index.isValid() ? NodeOf(Index) : nullptr;
    return node != nullptr ? node->Object : nullptr;
}

QModelIndex TDeviceTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    const TTreeNode* parent = NodeOf(Parent);
    if (parent == nullptr || Column != 0 || Row < 0 || Row >= static_cast<int>(parent->Children.size())) {
        return {};
    }
    return createIndex(Row, Column, parent->Children[static_cast<std::size_t>(Row)]);
}

QModelIndex TDeviceTreeModel::parent(const QModelIndex& Child) const {
    const TTreeNode* node = NodeOf(Child);
    if (!Child.isValid() || node == nullptr) {
        return {};
    }
    return IndexOfNode(node->Parent);
}

int TDeviceTreeModel::rowCount(const QModelIndex& Parent) const {
    const TTreeNode* node = NodeOf(Parent);
    // Only column 0 has children; the root index has column -1 and passes.
    if (Parent.column() > 0 || node == nullptr) {
        return 0;
    }
    return static_cast<int>(node->Children.size());
}

int TDeviceTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TDeviceTreeModel::data(const QModelIndex& Index, int Role) const {
    const TManageObj* object = ObjectAt(Index);
    if (object == nullptr) {
        return {};
    }
    switch (Role) {
    case Qt::DisplayRole:
        return object->Manage_Name;
    case IdRole:
        return object->DEVICE_ID;
    case IsDeviceRole:
        return object->IsDevice;
    case LinkStateRole:
        // The cast holds only for devices, so other objects answer an empty value.
        return object->IsDevice ? QVariant(static_cast<const TKRODevice*>(object)->LinkState()) : QVariant();
    case AgentStateRole:
        return object->IsDevice ? QVariant(static_cast<const TKRODevice*>(object)->AgentState()) : QVariant();
    case AlarmBelowRole:
        return object->HasAlarmBelow();
    default:
        return {};
    }
}

} // namespace kro::console
