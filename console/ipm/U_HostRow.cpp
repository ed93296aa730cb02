/*
 * Carries one host between a Qt model row and the typed fields of THostRow, and turns host type
 * numbers into names and icons. Reading and writing both find their cell through HostCell, which
 * refuses a row or column the model does not have. Read pulls text, numbers and flags through
 * small helpers that turn such a gap into a zero value. Cell is the reverse mapping, and WriteCell
 * puts its result back one field at a time.
 */
#include "console/ipm/U_HostRow.h"

#include "console/data/UD_DMImages.h"

#include <QIcon>
#include <QPixmap>

#include <array>

namespace kro::console {
namespace {

// Ordered by type value minus 1, so "PC" is type 1 and "Unknown" at index 8 is type 9, which must
// stay equal to kHostTypeUnknown.
const std::array<const char*, kHostTypeCount> kHostTypeNames{"PC",      "Phone",     "Server", "Router",  "Hub",
                                                             "Printer", "BlackUser", "Other",  "Unknown", "Firewall"};

// Reads Qt::EditRole, the same role WriteCell stores under, so a written field reads back from the
// same place.
QVariant Raw(const QModelIndex& Row, THostColumn Column) {
    const QModelIndex cell = HostCell(Row, Column);
    return cell.isValid() ? cell.data(Qt::EditRole) : QVariant();
}

QString Text(const QModelIndex& Row, THostColumn Column) {
    const QVariant v = Raw(Row, Column);
    return v.isValid() ? v.toString() : QString();
}

// toLongLong gives 0 for an invalid variant and for text that is no number, so missing and empty
// cells need no test of their own.
std::int64_t Int(const QModelIndex& Row, THostColumn Column) {
    return Raw(Row, Column).toLongLong();
}

// A text cell is tested by its words because "true" converts to the number 0. Text is true just
// for "1" or "true" in any case, so the text "2" is false while the number 2 is true.
bool Flag(const QModelIndex& Row, THostColumn Column) {
    const QVariant v = Raw(Row, Column);
    return v.typeId() == QMetaType::QString ? (v.toString() == QLatin1String("1") ||
                                               v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                                            : v.toLongLong() != 0;
}

} // namespace

QString HostTypeName(int Type) {
    // Normalising first keeps the index within 0 to 9: type 0 becomes 9 and gives index 8,
    // "Unknown".
    return QString::fromLatin1(kHostTypeNames.at(NormalHostType(Type) - 1));
}

int NormalHostType(int Type) {
    return Type >= 1 && Type <= kHostTypeCount ? Type : kHostTypeUnknown;
}

QIcon HostTypeIcon(const TDMImages* Images, int Type) {
    if (Images == nullptr) {
        return QIcon();
    }
    const QImage picture = Images->Img_HostType().Image(NormalHostType(Type) - 1);
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

QModelIndex HostCell(const QModelIndex& Row, THostColumn Column) {
    // The column count is asked for the row's own parent, since a tree model may give different
    // counts under different parents.
    if (!Row.isValid() || Row.model() == nullptr || Column >= Row.model()->columnCount(Row.parent())) {
        return QModelIndex();
    }
    return Row.siblingAtColumn(Column);
}

THostRow THostRow::Read(const QModelIndex& Row) {
    THostRow r;
    r.IP = Text(Row, c_IP);
    r.Mac = Text(Row, c_Mac);
    r.DeviceName = Text(Row, c_DeviceName);
    r.VLAN = static_cast<int>(Int(Row, c_VLAN));
    r.Port = static_cast<int>(Int(Row, c_Port));
    r.UserName = Text(Row, c_UserName);
    r.HostName = Text(Row, c_HostName);
    r.WorkGroup = Text(Row, c_WorkGroup);
    r.NICCompany = Text(Row, c_NICCompany);
    r.Descript = Text(Row, c_Descript);
    r.MgmtID = Int(Row, c_MgmtID);
    r.MacNo = Int(Row, c_MacNo);
    r.IP_No = Int(Row, c_IP_No);
    r.UserCode = Int(Row, c_UserCode);
    r.UpTime = Text(Row, c_UpTime);
    r.FlowCtrl = static_cast<int>(Int(Row, c_FlowCtrl));
    r.Index = Text(Row, c_Index);
    r.DeviceID = static_cast<std::int32_t>(Int(Row, c_DeviceID));
    r.IPClass = Text(Row, c_IPClass);
    r.DeleteFlag = static_cast<int>(Int(Row, c_DeleteFlag));
    r.Dup = Flag(Row, c_Dup);
    r.DHCP = Flag(Row, c_DHCP);
    r.Registerd = Flag(Row, c_Registerd);
    r.Online = Flag(Row, c_Online);
    // An empty cell reads as 0, which becomes Unknown here, so a row that was read holds a type
    // from 1 to 10.
    r.DeviceType = NormalHostType(static_cast<int>(Int(Row, c_DeviceType)));
    r.RegMgmtID = Int(Row, c_RegMgmtID);
    r.DHCP_Exp = Text(Row, c_DHCP_Exp);
    r.IP_Nov6 = Int(Row, c_IP_Nov6);
    r.PhoneNo = Text(Row, c_PhoneNo);
    r.Detect_ID = Int(Row, c_Detect_ID);
    r.GroupName = Text(Row, c_GroupName);
    return r;
}

// The 64-bit fields are wrapped explicitly as qint64, because std::int64_t is long on some
// platforms and QVariant has no plain constructor for it. A new column needs its case here and its
// line in Read.
QVariant THostRow::Cell(THostColumn Column) const {
    switch (Column) {
    case c_IP:
        return IP;
    case c_Mac:
        return Mac;
    case c_DeviceName:
        return DeviceName;
    case c_VLAN:
        return VLAN;
    case c_Port:
        return Port;
    case c_UserName:
        return UserName;
    case c_HostName:
        return HostName;
    case c_WorkGroup:
        return WorkGroup;
    case c_NICCompany:
        return NICCompany;
    case c_Descript:
        return Descript;
    case c_MgmtID:
        return QVariant::fromValue<qint64>(MgmtID);
    case c_MacNo:
        return QVariant::fromValue<qint64>(MacNo);
    case c_IP_No:
        return QVariant::fromValue<qint64>(IP_No);
    case c_UserCode:
        return QVariant::fromValue<qint64>(UserCode);
    case c_UpTime:
        return UpTime;
    case c_FlowCtrl:
        return FlowCtrl;
    case c_Index:
        return Index;
    case c_DeviceID:
        return DeviceID;
    case c_IPClass:
        return IPClass;
    case c_DeleteFlag:
        return DeleteFlag;
    case c_Dup:
        return Dup;
    case c_DHCP:
        return DHCP;
    case c_Registerd:
        return Registerd;
    case c_Online:
        return Online;
    case c_DeviceType:
        return DeviceType;
    case c_RegMgmtID:
        return QVariant::fromValue<qint64>(RegMgmtID);
    case c_DHCP_Exp:
        return DHCP_Exp;
    case c_IP_Nov6:
        return QVariant::fromValue<qint64>(IP_Nov6);
    case c_PhoneNo:
        return PhoneNo;
    case c_Detect_ID:
        return QVariant::fromValue<qint64>(Detect_ID);
    case c_GroupName:
        return GroupName;
    // The count is an enumerator but no column; listing it without a default lets the compiler
    // warn when a new column has no case.
    case kHostColumnCount:
        break;
    }
    return QVariant();
}

void THostRow::WriteCell(const QModelIndex& Row, THostColumn Column) const {
    const QModelIndex cell = HostCell(Row, Column);
    if (cell.isValid()) {
        // An index hands out its model as const, so the cast is what makes setData callable.
        const_cast<QAbstractItemModel*>(cell.model())->setData(cell, Cell(Column), Qt::EditRole);
    }
}

} // namespace kro::console
