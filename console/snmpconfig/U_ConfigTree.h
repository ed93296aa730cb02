#pragma once
// The configuration tree of one switch: the items of the configuration catalogue as typed nodes with the
// page's 17 columns, the model the page shows (columns 0 and 5), the building of the tree for a device with
// the per-model filters and the per-port items, the read lists that the read pass consumes, and the saved
// configurations that hang below "Config Backup".

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TKRODevice;

// The tree's columns, addressed by index.
enum TConfigColumn : int {
    col_Name = 0,
    col_Parent = 1,
    col_Index = 2,
    col_ImageIDX = 3,
    col_ReadOnly = 4,
    col_CurrValues = 5,
    col_OID_R = 6,
    col_OID_W = 7,
    col_OID_D = 8,
    col_OID_Refresh = 9,
    col_Discript = 10,
    col_DataType = 11,
    col_RemoveType = 12,
    col_OID_AddRemoveBuf = 13,
    col_Oid_Values = 14,
    col_IsNewMib = 15,
    col_IndexName = 16,
};
inline constexpr int kConfigColumnCount = 17;
inline constexpr int kConfigRowHeight = 22;

// Pictures of the configuration image list that the tree chooses itself.
inline constexpr int kConfigImageFolder = 4;
inline constexpr int kConfigImageEditable = 10;
inline constexpr int kConfigImageReadOnly = 11;
inline constexpr int kConfigImageSaved = 12;

// One item of the tree. Value is none while the item was never read, which differs from an empty value.
struct TConfigNode {
    QString Name;                 // 0, DisplayName
    int Parent = 0;               // 1, PARENT
    int Index = 0;                // 2, IndexNo
    std::optional<int> ImageIDX;  // 3, ImageIdx; none: no picture
    bool ReadOnly = false;        // 4
    std::optional<QString> Value; // 5, read from the device
    QString OID_R;                // 6
    QString OID_W;                // 7, Oid_Add
    QString OID_D;                // 8, Oid_Remove
    QString OID_Refresh;          // 9
    QString Discript;             // 10
    QString DataType;             // 11
    QString RemoveType;           // 12
    QString OID_AddRemoveBuf;     // 13
    QString Oid_Values;           // 14
    int IsNewMib = 0;             // 15, NewFlag
    QString IndexName;            // 16, ConfigName
    int PortNo = 0;               // the panel's port number of a per-port row; 0 for other rows
    bool NotRead = false;         // the last read pass asked for the object and the switch did not return it

    TConfigNode* Up = nullptr;
    std::vector<std::unique_ptr<TConfigNode>> Children;

    // The cell of a column as the model shows it (null for a value never read).
    QVariant Cell(int Column) const;
};

// The value column of an object that the last read pass asked for and the switch did not return.
inline constexpr const char* kConfigNotReadText = "(not read)";

// The SNMP value type of a kind: 2 integer, 4 octet string, 5 none.
int DataTypeToValueType(const QString& DataType);
// The picture of a node: none without ImageIDX; ImageIDX unless -1; else folder, read-only or editable.
std::optional<int> ConfigNodeImage(const TConfigNode& Node);

// An entry of a read list: the item's ConfigName, its OID and its node.
struct TReadEntry {
    QString Name;
    QString Oid;
    TConfigNode* Node = nullptr;
};
using TReadList = std::vector<TReadEntry>;

class TConfigTree : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit TConfigTree(QObject* Parent = nullptr);
    ~TConfigTree() override;

    // Pictures of the configuration image list by index; a null image draws nothing.
    void SetImages(std::function<QImage(int)> Images) { FImages = std::move(Images); }

    // Empties both read lists and the tree, loads levels 0 to 4 of Table from Database for Device (none: no
    // device shown) and sorts the tree by IndexNo. A level whose query fails is reported through OnError and
    // the build goes on with the next.
    void BuildTree(TKroDatabase& Database, const QString& Table, const TKRODevice* Device);
    // Adds the nodes of one level; false when its query failed (the message goes to OnError).
    bool LoadCatalogueLevel(TKroDatabase& Database, const QString& Table, int Level, const TKRODevice* Device);
    // The newest ten saved configurations of the shown device below "Config Backup"; nothing without a device.
    void LoadBackupList(TKroDatabase& Database, const TKRODevice* Device);

    // Called with the message of a query that failed (the page shows it in a box).
    std::function<void(const QString&)> OnError;

    const TReadList& FScalarOids() const { return FScalar; }
    const TReadList& FListOids() const { return FList; }
    TConfigNode* FBackupNode() const { return FBackup; }

    // ---- Nodes
    const std::vector<std::unique_ptr<TConfigNode>>& TopNodes() const { return FRoot.Children; }
    TConfigNode* NodeOf(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TConfigNode* Node, int Column = 0) const;
    // The first node, depth first, whose Column cell equals Text (compared as the tree searches compare).
    TConfigNode* FindNode(const QString& Text, int Column) const;
    // The first node, depth first, whose Oid_R is Oid, from an index that the tree's own changes renew; a caller
    // that changes a node's OID_R in place calls OidsChanged.
    TConfigNode* FindByReadOid(const QString& Oid) const;
    void OidsChanged() { FByReadOidValid = false; }
    // The first node, depth first, whose IndexNo is Index, from an index kept the same way.
    TConfigNode* FindByIndex(int Index) const;
    // Visits every node depth first; Visit returns false to stop.
    void ForEach(const std::function<bool(TConfigNode&)>& Visit) const;
    // Sets the value column of Node (none: never read).
    void SetValue(TConfigNode* Node, std::optional<QString> Value);
    // Appends Child below Parent (the top level when null) and answers it.
    TConfigNode* AddChild(TConfigNode* Parent, std::unique_ptr<TConfigNode> Child);
    void DeleteChildren(TConfigNode* Node);
    void DeleteNode(TConfigNode* Node);
    // Enters an item with an OID in its read list: a per-port item's ports (own switches only), a list, or a
    // scalar item.
    void RegisterForReading(TConfigNode& Node, const TKRODevice* Device);
    // Holds the views' updates while a batch of changes runs; the model is announced anew at the end.
    void BeginUpdate();
    void EndUpdate();

    // ---- QAbstractItemModel
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    void Clear();
    void SortChildren(TConfigNode& Node);
    int RowOf(const TConfigNode* Node) const;
    // Where a row of Level goes: its parent node (the root for the top level) or none when it is left out.
    TConfigNode* PlaceOf(int Level, int ParentIndex, const QString& ConfigName, const TKRODevice* Device);

    TConfigNode FRoot;
    TReadList FScalar;
    TReadList FList;
    TConfigNode* FBackup = nullptr;
    std::function<QImage(int)> FImages;
    int FUpdateDepth = 0;
    mutable QHash<QString, TConfigNode*> FByReadOid;
    mutable bool FByReadOidValid = false;
    mutable QHash<int, TConfigNode*> FByIndex;
    mutable bool FByIndexValid = false;
};

} // namespace kro::console
