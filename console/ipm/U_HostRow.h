#pragma once
// A host row of the host lists (the detected-host tree, the registered-host list) as typed fields. Both lists
// keep a host in one model row whose cells are addressed by the column indexes below, so the registration
// editor reads and writes a caller's row without knowing which list it belongs to.

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include <cstdint>

// Declared only: the rows are read without Qt Gui (the import file's parser), the pictures are the views'.
class QIcon;

namespace kro::console {

class TDMImages;

enum THostColumn : int {
    c_IP = 0,
    c_Mac = 1,
    c_DeviceName = 2,
    c_VLAN = 3,
    c_Port = 4,
    c_UserName = 5,
    c_HostName = 6,
    c_WorkGroup = 7,
    c_NICCompany = 8,
    c_Descript = 9,
    c_MgmtID = 10,
    c_MacNo = 11,
    c_IP_No = 12,
    c_UserCode = 13,
    c_UpTime = 14,
    c_FlowCtrl = 15,
    c_Index = 16,
    c_DeviceID = 17,
    c_IPClass = 18,
    c_DeleteFlag = 19,
    c_Dup = 20,
    c_DHCP = 21,
    c_Registerd = 22,
    c_Online = 23,
    c_DeviceType = 24,
    c_RegMgmtID = 25,
    c_DHCP_Exp = 26,
    c_IP_Nov6 = 27,
    c_PhoneNo = 28,
    c_Detect_ID = 29,
    c_GroupName = 30, // the registered list only: the group of the host's user
    kHostColumnCount = 31,
};

// Host types: the value is the item index of the type box + 1; anything not positive is Unknown.
inline constexpr int kHostTypeCount = 10;
inline constexpr int kHostTypeUnknown = 9;
// The names of the host types 1 to 10 (index 0 is type 1).
QString HostTypeName(int Type);
// Type itself when it is 1 .. kHostTypeCount, else Unknown.
int NormalHostType(int Type);
// The picture of a host type (Unknown's for any other value) from the data module's host-type list, whose picture
// i is type i + 1; a null icon without pictures.
QIcon HostTypeIcon(const TDMImages* Images, int Type);

struct THostRow {
    QString IP;
    QString Mac;
    QString DeviceName;
    int VLAN = 0;
    int Port = 0;
    QString UserName;
    QString HostName;
    QString WorkGroup;
    QString NICCompany;
    QString Descript;
    std::int64_t MgmtID = 0;
    std::int64_t MacNo = 0;
    std::int64_t IP_No = 0;
    std::int64_t UserCode = 0;
    QString UpTime;
    int FlowCtrl = 0;
    QString Index;
    std::int32_t DeviceID = 0;
    QString IPClass;
    int DeleteFlag = 0;
    bool Dup = false;
    bool DHCP = false;
    bool Registerd = false;
    bool Online = false;
    int DeviceType = kHostTypeUnknown;
    std::int64_t RegMgmtID = 0;
    QString DHCP_Exp;
    std::int64_t IP_Nov6 = 0;
    QString PhoneNo;
    std::int64_t Detect_ID = 0;
    QString GroupName;

    // The row's cells (an empty cell gives the field's zero value; a cell past the model's columns is empty).
    static THostRow Read(const QModelIndex& Row);
    // The value of one field as a cell holds it.
    QVariant Cell(THostColumn Column) const;
    // Writes one field into its cell of Row's model row (a column the model lacks is skipped).
    void WriteCell(const QModelIndex& Row, THostColumn Column) const;
};

// The cell of Row's model row in Column (invalid when the model has no such column).
QModelIndex HostCell(const QModelIndex& Row, THostColumn Column);

} // namespace kro::console
