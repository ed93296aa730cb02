/*
 * Builds the configuration tree from catalogue rows in the database and shows it to Qt views as an
 * item model. BuildTree reads the rows level by level, hangs each below its parent and notes in
 * FScalar or FList which nodes are to be read from the device. Nodes are owned by their parent's
 * Children, while the read lists, the two lookup caches, FBackup and the model indexes hold plain
 * pointers to them. Code that removes or reorders nodes must therefore also update the lists and
 * drop the caches. Between BeginUpdate and EndUpdate the single row and value signals are withheld
 * in favour of one model reset.
 */
#include "console/snmpconfig/U_ConfigTree.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "console/core/U_KRO_Func.h"
#include "console/core/U_KRO_OBJ.h"

#include <QColor>
#include <QSize>

#include <algorithm>

namespace kro::console {

namespace {

// Rows that a switch of the PX group named with "KQ" does not show.
bool IsSecurityItem(const QString& ConfigName) {
    // Compared with the row's ConfigName column, not with the DisplayName that the view shows, and
    // the match is exact and case-sensitive.
    static const QStringList names = {
        QStringLiteral("ICMP redirect attack"),
        QStringLiteral("DDoS"),
        QStringLiteral("If Packet Loss"),
        QStringLiteral("Ports"),
        QStringLiteral("Threshold"),
        QStringLiteral("Local DHCP"),
        QStringLiteral("MAC Flooding"),
        QStringLiteral("IPM Server"),
        QStringLiteral("Web Alert"),
    };
    return names.contains(ConfigName);
}

// A null column becomes an empty string, so a missing text never fails a row, unlike a missing
// number.
QString Text(const QVariant& Value) {
    return Value.isNull() ? QString() : Value.toString();
}

// A whole number of a row; a value that is no number fails the row.
int Number(const QVariant& Value, const char* Column) {
    // ok stays false for null, since toInt is then not called, so a null value throws just as a
    // non-numeric text does. Columns that may be null have to be tested by the caller first, as
    // LoadCatalogueLevel does for ImageIdx and NewFlag.
    bool ok = false;
    const int number = Value.isNull() ? 0 : Value.toInt(&ok);
    if (!ok) {
        throw std::runtime_error(std::string(Column) + " is no number");
    }
    return number;
}

// The logged file and line are those of this helper, so the level and message are what identify
// the failure.
void LogRowFailure(int Level, const QString& Message) {
    LogAssertion(__FILE__, __LINE__,
                 QStringLiteral("2. FM_DeviceConfig.Add_Node : [Level : %1] / %2").arg(Level).arg(Message), nullptr);
}

} // namespace

// Gives the stored value of a column, without the "not read" text that TConfigTree::data puts in
// its place. The two optional fields, ImageIDX and Value, yield an invalid QVariant when unset,
// which keeps "no value" distinct from an empty text.
QVariant TConfigNode::Cell(int Column) const {
    switch (Column) {
    case col_Name:
        return Name;
    case col_Parent:
        return Parent;
    case col_Index:
        return Index;
    case col_ImageIDX:
        return ImageIDX ? QVariant(*ImageIDX) : QVariant();
    case col_ReadOnly:
        return ReadOnly;
    case col_CurrValues:
        return Value ? QVariant(*Value) : QVariant();
    case col_OID_R:
        return OID_R;
    case col_OID_W:
        return OID_W;
    case col_OID_D:
        return OID_D;
    case col_OID_Refresh:
        return OID_Refresh;
    case col_Discript:
        return Discript;
    case col_DataType:
        return DataType;
    case col_RemoveType:
        return RemoveType;
    case col_OID_AddRemoveBuf:
        return OID_AddRemoveBuf;
    case col_Oid_Values:
        return Oid_Values;
    case col_IsNewMib:
        return IsNewMib;
    case col_IndexName:
        return IndexName;
    default:
        return {};
    }
}

// Maps a catalogue data type to the value type of a set request. The whole name must match:
// "PortA_INT" gives 2 and "MEMO" gives 4, while any name in neither list, an empty one included,
// gives 5.
int DataTypeToValueType(const QString& DataType) {
    static const QStringList integers = {QStringLiteral("INT"), QStringLiteral("INT_BOOL"), QStringLiteral("PortA_INT"),
                                         QStringLiteral("INT32")};
    static const QStringList texts = {QStringLiteral("STR"), QStringLiteral("LSTR"), QStringLiteral("LIST"),
                                      QStringLiteral("MEMO"), QStringLiteral("PR")};
    if (integers.contains(DataType)) {
        return 2;
    }
    if (texts.contains(DataType)) {
        return 4;
    }
    return 5;
}

// Three cases: no image number means no picture, a number other than -1 is used as it is, and -1
// lets the node's state decide. With -1, a node that has children gets the folder image even if it
// is read-only. As this is worked out on each call, the picture follows when children are added or
// deleted.
std::optional<int> ConfigNodeImage(const TConfigNode& Node) {
    if (!Node.ImageIDX) {
        return std::nullopt;
    }
    if (*Node.ImageIDX != -1) {
        return *Node.ImageIDX;
    }
    if (!Node.Children.empty()) {
        return kConfigImageFolder;
    }
    return Node.ReadOnly ? kConfigImageReadOnly : kConfigImageEditable;
}

TConfigTree::TConfigTree(QObject* Parent) : QAbstractItemModel(Parent) {}

TConfigTree::~TConfigTree() = default;

// The read lists and FBackup point into the nodes, so they are emptied along with them. No model
// signals are sent here, which is why BuildTree calls this inside an update.
void TConfigTree::Clear() {
    FByReadOidValid = false;
    FByIndexValid = false;
    FScalar.clear();
    FList.clear();
    FBackup = nullptr;
    FRoot.Children.clear();
}

void TConfigTree::BuildTree(TKroDatabase& Database, const QString& Table, const TKRODevice* Device) {
    BeginUpdate();
    Clear();
    // Parents must be in the tree before their children, because a row is placed by looking up its
    // parent's index. Hence the levels go upwards from 0, one query each. A level that fails is
    // reported through OnError and the next ones are still tried.
    for (int level = 0; level <= 4; ++level) {
        LoadCatalogueLevel(Database, Table, level, Device);
    }
    // Sorting moves only the owning pointers, not the nodes themselves, so the entries already in
    // FScalar and FList remain valid.
    SortChildren(FRoot);
    FBackup = FindNode(QStringLiteral("Config Backup"), col_Name);
    EndUpdate();
}

// Returns the node that a row belongs under, or null when the row is to be left out. Leaving out a
// row also drops the rows below it, since their parent index is then not found. For example, on a
// PX device whose Manage_Name lacks "KQ", the top item "MDS" is refused and rows naming its index
// as PARENT find no place, unless another node carries the same index.
TConfigNode* TConfigTree::PlaceOf(int Level, int ParentIndex, const QString& ConfigName, const TKRODevice* Device) {
    const bool px = Device != nullptr && Device->IsPXModel();
    const bool kqNamed = px && Device->Manage_Name.contains(QStringLiteral("KQ"));
    // Top items go under the root whatever their PARENT says, so the security filter further down
    // does not apply to them.
    if (Level == 0) {
        return px && !kqNamed && ConfigName == QLatin1String("MDS") ? nullptr : &FRoot;
    }
    if (px && Level == 1 &&
        (ConfigName == QLatin1String("NetBIOS Filter") || ConfigName == QLatin1String("DHCP Filter"))) {
        return nullptr;
    }
    if (kqNamed && IsSecurityItem(ConfigName)) {
        return nullptr;
    }
    return FindByIndex(ParentIndex);
}

bool TConfigTree::LoadCatalogueLevel(TKroDatabase& Database, const QString& Table, int Level,
                                     const TKRODevice* Device) {
    TKroQuery query(Database, QStringLiteral("TFM_DeviceConfig.LoadCatalogueLevel"));
    // A table name cannot be a bound parameter, so it is quoted into the text, while the level is
    // bound.
    const bool opened = query.Prepare(QStringLiteral("SELECT * FROM %1\nWHERE NodeLevel=:pNodeLevel\nOrder By IndexNo")
                                          .arg(Database.Quote(Table))) &&
                        query.Bind(QStringLiteral("pNodeLevel"), Level) && query.Exec();
    if (!opened) {
        if (OnError) {
            OnError(query.LastError());
        }
        return false;
    }
    while (query.Next()) {
        auto node = std::make_unique<TConfigNode>();
        // A bad number costs only its own row: the failure is logged, the half-filled node is
        // freed and the loop goes on. Rows below the skipped one then find no parent and are left
        // out too.
        try {
            node->Index = Number(query.Value(QStringLiteral("IndexNo")), "IndexNo");
            // A top item needs no parent; every other row is placed below its parent.
            const QVariant parent = query.Value(QStringLiteral("PARENT"));
            // Null is accepted only at level 0. A null PARENT on a lower level reaches Number,
            // which throws, so that row is skipped.
            node->Parent = Level == 0 && parent.isNull() ? 0 : Number(parent, "PARENT");
            const QVariant image = query.Value(QStringLiteral("ImageIdx"));
            if (!image.isNull()) {
                node->ImageIDX = Number(image, "ImageIdx");
            }
            node->Name = Text(query.Value(QStringLiteral("DisplayName")));
            node->ReadOnly = query.Value(QStringLiteral("ReadOnly")).toBool();
            node->OID_R = Text(query.Value(QStringLiteral("Oid_R")));
            node->OID_W = Text(query.Value(QStringLiteral("Oid_Add")));
            node->OID_D = Text(query.Value(QStringLiteral("Oid_Remove")));
            node->OID_Refresh = Text(query.Value(QStringLiteral("OID_Refresh")));
            node->Discript = Text(query.Value(QStringLiteral("Discript")));
            node->DataType = Text(query.Value(QStringLiteral("DataType")));
            node->RemoveType = Text(query.Value(QStringLiteral("RemoveType")));
            node->OID_AddRemoveBuf = Text(query.Value(QStringLiteral("Oid_AddRemoveBuf")));
            const QVariant isNew = query.Value(QStringLiteral("NewFlag"));
            node->IsNewMib = isNew.isNull() ? 0 : Number(isNew, "NewFlag");
            node->IndexName = Text(query.Value(QStringLiteral("ConfigName")));
        } catch (const std::exception& e) {
            LogRowFailure(Level, QString::fromStdString(e.what()));
            continue;
        }
        TConfigNode* place = PlaceOf(Level, node->Parent, node->IndexName, Device);
        if (place == nullptr) {
            continue; // filtered out, or its parent is not in the tree
        }
        // Ownership passes to the tree here, so node is empty afterwards and the work goes on
        // through the returned pointer. AddChild expects null for the root.
        TConfigNode* added = AddChild(place == &FRoot ? nullptr : place, std::move(node));
        if (!added->OID_R.isEmpty()) {
            RegisterForReading(*added, Device);
        }
    }
    return true;
}

// Decides how a node with a read OID is read. A "LIST" goes to FList, other types go to FScalar,
// and a per-port type is split into one child per port. The per-port node itself is not
// registered, only its children are; on a device that is not a TVE device, or with no device, it
// gets neither children nor an entry.
void TConfigTree::RegisterForReading(TConfigNode& Node, const TKRODevice* Device) {
    if (Node.DataType.contains(QStringLiteral("PortA"))) {
        if (Device == nullptr || !Device->IsTVEDevice()) {
            return;
        }
        const int ports = Device->GetPortCount();
        for (int i = 1; i <= ports; ++i) {
            auto child = std::make_unique<TConfigNode>();
            const QString index = Device->GetPortName(0, i);
            // The operator knows a port by the number on the panel; its interface index stands beside it.
            child->Name = index == QString::number(i) ? QStringLiteral("Port %1").arg(i)
                                                      : QStringLiteral("Port %1 (%2)").arg(i).arg(index);
            child->PortNo = i;
            child->IndexName = index;
            child->Parent = Node.Index;
            // Replaces the last two digits of the parent's index by the port's position counted
            // from 0, so that sorting by index keeps the ports in order. Below a node with index
            // 1234, port 1 gets 1200 and port 5 gets 1204.
            child->Index = (Node.Index / 100) * 100 + (i - 1);
            child->ReadOnly = false;
            child->ImageIDX = kConfigImageEditable;
            // The port's name from the device, not the loop number, is the last part of the OID.
            // If port 3 is named "103", the child reads and writes the parent's OID followed by
            // ".103" and is shown as "Port 3 (103)".
            child->OID_R = Node.OID_R + QLatin1Char('.') + index;
            child->OID_W = child->OID_R;
            child->Discript = Node.Discript;
            child->DataType = Node.DataType;
            TConfigNode* added = AddChild(&Node, std::move(child));
            FScalar.push_back({index, added->OID_R, added});
        }
        return;
    }
    if (Node.DataType == QLatin1String("LIST")) {
        FList.push_back({Node.IndexName, Node.OID_R, &Node});
    } else {
        FScalar.push_back({Node.IndexName, Node.OID_R, &Node});
    }
}

void TConfigTree::LoadBackupList(TKroDatabase& Database, const TKRODevice* Device) {
    // Looked up again before the device check, so FBackup is current even when no device is given.
    FBackup = FindNode(QStringLiteral("Config Backup"), col_Name);
    if (Device == nullptr) {
        return;
    }
    TKroQuery query(Database, QStringLiteral("TFM_DeviceConfig.LoadBackupList"));
    // Ordered by the save date, so that the last rows are the newest.
    if (!query.Prepare(
            QStringLiteral("SELECT SaveDate FROM StartupCFG\nWHERE DeviceID=:pDeviceID\nORDER BY SaveDate")) ||
        !query.Bind(QStringLiteral("pDeviceID"), Device->DEVICE_ID) || !query.Exec()) {
        if (OnError) {
            OnError(query.LastError());
        }
        return;
    }
    std::vector<qint64> dates;
    while (query.Next()) {
        dates.push_back(query.Value(0).toLongLong());
    }
    if (dates.empty() || FBackup == nullptr) {
        return;
    }
    BeginUpdate();
    DeleteChildren(FBackup);
    int added = 0;
    // Goes backwards from the newest date and stops after ten. With 12 saved rows, the 12th comes
    // first and the 3rd last. These children are not sorted afterwards, so the order of adding is
    // the order shown.
    for (auto it = dates.rbegin(); it != dates.rend() && added < 10; ++it, ++added) {
        auto child = std::make_unique<TConfigNode>();
        child->Name = QString::number(*it);
        child->ImageIDX = kConfigImageSaved;
        child->DataType = QStringLiteral("TEXT");
        AddChild(FBackup, std::move(child));
    }
    EndUpdate();
}

void TConfigTree::SortChildren(TConfigNode& Node) {
    // Both caches keep the first match in depth-first order, and a new order can change which of
    // several equal keys comes first.
    FByReadOidValid = false;
    FByIndexValid = false;
    // The stable sort keeps rows with equal indexes in the order they were added. No layout
    // signals are sent, so a call needs an update around it, as in BuildTree.
    std::stable_sort(Node.Children.begin(), Node.Children.end(),
                     [](const auto& A, const auto& B) { return A->Index < B->Index; });
    for (auto& child : Node.Children) {
        SortChildren(*child);
    }
}

TConfigNode* TConfigTree::NodeOf(const QModelIndex& Index) const {
    // The internal pointer is a node only in an index made by this model. One from another model,
    // such as a proxy, must be mapped to this one first, otherwise the result is null.
    if (!Index.isValid() || Index.model() != this) {
        return nullptr;
    }
    return static_cast<TConfigNode*>(Index.internalPointer());
}

// Searches the parent's children one by one, so the cost grows with the number of siblings.
// Returns -1 for the root and for a node that its parent does not hold.
int TConfigTree::RowOf(const TConfigNode* Node) const {
    const TConfigNode* up = Node->Up != nullptr ? Node->Up : &FRoot;
    for (std::size_t i = 0; i < up->Children.size(); ++i) {
        if (up->Children[i].get() == Node) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QModelIndex TConfigTree::IndexOf(const TConfigNode* Node, int Column) const {
    // Qt stands for the root by an invalid index, so null and FRoot both give one. Row insertions
    // and removals at the top level rely on this.
    if (Node == nullptr || Node == &FRoot) {
        return {};
    }
    const int row = RowOf(Node);
    return row < 0 ? QModelIndex() : createIndex(row, Column, const_cast<TConfigNode*>(Node));
}

TConfigNode* TConfigTree::FindNode(const QString& Text, int Column) const {
    return NodeOf(FindTreeNode(*this, Text, Column));
}

// Looks the OID up in a cache that is rebuilt on the first call after a change of structure. Of
// several nodes with the same OID, the first in depth-first order wins. Nodes without a read OID
// share the empty key, so an empty Oid finds the first of them. Changing a node's OID_R in place
// does not drop the cache.
TConfigNode* TConfigTree::FindByReadOid(const QString& Oid) const {
    if (!FByReadOidValid) {
        FByReadOid.clear();
        ForEach([this](TConfigNode& Node) {
            if (!FByReadOid.contains(Node.OID_R)) {
                FByReadOid.insert(Node.OID_R, &Node);
            }
            return true;
        });
        FByReadOidValid = true;
    }
    return FByReadOid.value(Oid, nullptr);
}

// Works like FindByReadOid, but AddChild keeps this cache up to date for new keys. Loading the
// catalogue therefore need not walk the whole tree for each row's parent.
TConfigNode* TConfigTree::FindByIndex(int Index) const {
    if (!FByIndexValid) {
        FByIndex.clear();
        ForEach([this](TConfigNode& Node) {
            if (!FByIndex.contains(Node.Index)) {
                FByIndex.insert(Node.Index, &Node);
            }
            return true;
        });
        FByIndexValid = true;
    }
    return FByIndex.value(Index, nullptr);
}

// Visits parents before their children and leaves out the root. A false from Visit ends the whole
// walk, not just the current branch. Visit must not add or delete nodes, because the child lists
// are being iterated.
void TConfigTree::ForEach(const std::function<bool(TConfigNode&)>& Visit) const {
    const std::function<bool(const TConfigNode&)> walk = [&](const TConfigNode& Node) {
        for (const auto& child : Node.Children) {
            if (!Visit(*child) || !walk(*child)) {
                return false;
            }
        }
        return true;
    };
    walk(FRoot);
}

void TConfigTree::SetValue(TConfigNode* Node, std::optional<QString> Value) {
    if (Node == nullptr) {
        return;
    }
    Node->Value = std::move(Value);
    // During an update no cell signal is needed, as the reset at its end makes the views fetch
    // everything again.
    if (FUpdateDepth == 0) {
        const QModelIndex cell = IndexOf(Node, col_CurrValues);
        Q_EMIT dataChanged(cell, cell);
    }
}

// Appends Child as the last child of Parent, or of the root when Parent is null, and takes
// ownership. The returned pointer stays valid when siblings are added later, because the list
// moves only the owning pointers.
TConfigNode* TConfigTree::AddChild(TConfigNode* Parent, std::unique_ptr<TConfigNode> Child) {
    FByReadOidValid = false;
    // A key not yet in the index stays correct when added; a repeated one may come first depth first.
    if (FByIndexValid && !FByIndex.contains(Child->Index)) {
        // Must come before Child is moved into the list, since both its index and its address are
        // taken here.
        FByIndex.insert(Child->Index, Child.get());
    } else {
        FByIndexValid = false;
    }
    TConfigNode* up = Parent != nullptr ? Parent : &FRoot;
    Child->Up = Parent != nullptr ? Parent : &FRoot;
    const int row = static_cast<int>(up->Children.size());
    if (FUpdateDepth == 0) {
        // Qt wants the announcement before the list changes, with the row that the new node will
        // have, hence the size taken beforehand.
        beginInsertRows(IndexOf(Parent), row, row);
    }
    up->Children.push_back(std::move(Child));
    if (FUpdateDepth == 0) {
        endInsertRows();
    }
    return up->Children.back().get();
}

void TConfigTree::DeleteChildren(TConfigNode* Node) {
    if (Node == nullptr || Node->Children.empty()) {
        return;
    }
    FByReadOidValid = false;
    FByIndexValid = false;
    if (FUpdateDepth == 0) {
        beginRemoveRows(IndexOf(Node), 0, static_cast<int>(Node->Children.size()) - 1);
    }
    // Climbs from a node to the root to see whether it lies in Node's subtree. It follows the Up
    // pointers of nodes about to be deleted, so the read lists and FBackup have to be cleaned
    // before Children is cleared.
    const auto inside = [Node](const TConfigNode* N) {
        for (; N != nullptr; N = N->Up) {
            if (N == Node) {
                return true;
            }
        }
        return false;
    };
    // Read entries of the deleted nodes go with them.
    std::erase_if(FScalar, [&](const TReadEntry& E) { return E.Node != Node && inside(E.Node); });
    // Node itself stays in the tree, so its own entry is kept. A list item whose children are
    // replaced thus remains registered for reading.
    std::erase_if(FList, [&](const TReadEntry& E) { return E.Node != Node && inside(E.Node); });
    if (FBackup != nullptr && FBackup != Node && inside(FBackup)) {
        FBackup = nullptr;
    }
    Node->Children.clear();
    if (FUpdateDepth == 0) {
        endRemoveRows();
    }
}

void TConfigTree::DeleteNode(TConfigNode* Node) {
    if (Node == nullptr || Node == &FRoot) {
        return;
    }
    // The children go first, with a removal signal of their own, so that the second signal covers
    // just the node's single row.
    DeleteChildren(Node);
    TConfigNode* up = Node->Up != nullptr ? Node->Up : &FRoot;
    const int row = RowOf(Node);
    if (row < 0) {
        return;
    }
    if (FUpdateDepth == 0) {
        beginRemoveRows(IndexOf(up), row, row);
    }
    std::erase_if(FScalar, [&](const TReadEntry& E) { return E.Node == Node; });
    std::erase_if(FList, [&](const TReadEntry& E) { return E.Node == Node; });
    if (FBackup == Node) {
        FBackup = nullptr;
    }
    FByReadOidValid = false;
    FByIndexValid = false;
    // This frees Node, so the pointer the caller passed in is dangling from here on.
    up->Children.erase(up->Children.begin() + row);
    if (FUpdateDepth == 0) {
        endRemoveRows();
    }
}

// Updates may nest, and only the outermost pair resets the model. When a caller that has begun an
// update calls LoadBackupList, the depth goes 1, 2, 1 and the reset ends with the caller's own
// EndUpdate. Each call needs its matching EndUpdate, otherwise the model stays in reset.
void TConfigTree::BeginUpdate() {
    if (FUpdateDepth++ == 0) {
        beginResetModel();
    }
}

void TConfigTree::EndUpdate() {
    // An extra call at depth 0 is ignored, so the counter cannot become negative.
    if (FUpdateDepth > 0 && --FUpdateDepth == 0) {
        endResetModel();
    }
}

QModelIndex TConfigTree::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Column < 0 || Column >= kConfigColumnCount || Row < 0) {
        return {};
    }
    const TConfigNode* up = Parent.isValid() ? NodeOf(Parent) : &FRoot;
    if (up == nullptr || Row >= static_cast<int>(up->Children.size())) {
        return {};
    }
    return createIndex(Row, Column, up->Children[static_cast<std::size_t>(Row)].get());
}

QModelIndex TConfigTree::parent(const QModelIndex& Child) const {
    const TConfigNode* node = NodeOf(Child);
    // Top items have FRoot as Up, but for Qt their parent is the invalid index, so they end here.
    if (node == nullptr || node->Up == nullptr || node->Up == &FRoot) {
        return {};
    }
    return IndexOf(node->Up);
}

int TConfigTree::rowCount(const QModelIndex& Parent) const {
    // Only column 0 carries children, as is usual for Qt tree models. Without this a view could
    // find the same children again under each other column.
    if (Parent.isValid() && Parent.column() != 0) {
        return 0;
    }
    const TConfigNode* node = Parent.isValid() ? NodeOf(Parent) : &FRoot;
    return node == nullptr ? 0 : static_cast<int>(node->Children.size());
}

int TConfigTree::columnCount(const QModelIndex&) const {
    return kConfigColumnCount;
}

QVariant TConfigTree::data(const QModelIndex& Index, int Role) const {
    const TConfigNode* node = NodeOf(Index);
    if (node == nullptr) {
        return {};
    }
    // An object the switch did not return shows so, never as an empty text that it might hold.
    const bool notRead = Index.column() == col_CurrValues && node->NotRead && node->Value.value_or(QString()).isEmpty();
    switch (Role) {
    case Qt::DisplayRole:
        // A value that is present wins over the NotRead flag: the replacement text, grey colour
        // and tooltip appear only while the value is unset or empty.
        return notRead ? QVariant(QString::fromLatin1(kConfigNotReadText)) : node->Cell(Index.column());
    case Qt::ForegroundRole:
        return notRead ? QVariant(QColor(Qt::gray)) : QVariant();
    case Qt::ToolTipRole:
        return notRead ? QVariant(QStringLiteral("The switch did not return this object when it was read."))
                       : QVariant();
    case Qt::DecorationRole:
        if (Index.column() == col_Name && FImages) {
            // No picture is given when the node has no image number or FImages returns a null
            // image.
            if (const std::optional<int> image = ConfigNodeImage(*node)) {
                const QImage picture = FImages(*image);
                if (!picture.isNull()) {
                    return picture;
                }
            }
        }
        return {};
    case Qt::SizeHintRole:
        return QSize(-1, kConfigRowHeight);
    default:
        return {};
    }
}

QVariant TConfigTree::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
        return {};
    }
    if (Section == col_Name) {
        return QStringLiteral("   Config Name");
    }
    if (Section == col_CurrValues) {
        return QStringLiteral("   Value");
    }
    return {};
}

} // namespace kro::console
