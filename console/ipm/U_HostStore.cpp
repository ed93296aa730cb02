/*
 * Reads and writes registered hosts in RegIP_DATA, marks the matching detected rows in IPM_DATA,
 * and finds users in IP_Users. Typed addresses become a pair of 64-bit numbers, and these numbers,
 * not the texts, are what the duplicate check and the marking compare. InsertHost and UpdateHost
 * each open a transaction, write the host row, mark the detected rows and commit, stopping at the
 * first step that fails. Queries share the one database reference, and failures are reported
 * through an optional Error string.
 */
#include "console/ipm/U_HostStore.h"

#include "console/ipm/U_ChangedFields.h"
#include "console/ipm/U_IpmContext.h"

#include "common/CU_Net.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QtEndian>

#include <array>

namespace kro::console {
namespace {

// Answers false so that a caller can record the text and leave in one statement; callers that
// return something else ignore the answer.
bool Failed(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
    return false;
}

// Fetches columns by name from the row the query stands on, so Next must have succeeded and the
// SELECT must name these five columns.
TIpUserRef UserOf(const TKroQuery& Q) {
    TIpUserRef u;
    u.Code = Q.Value(QStringLiteral("IPUserCode")).toLongLong();
    u.Name = Q.Value(QStringLiteral("IPUserName")).toString();
    u.GroupName = Q.Value(QStringLiteral("GroupName")).toString();
    u.Phone = Q.Value(QStringLiteral("Phone")).toString();
    u.EMail = Q.Value(QStringLiteral("eMail")).toString();
    return u;
}

} // namespace

// A colon decides the family: with one the text is parsed as IPv6, without one as IPv4.
// Surrounding blanks are dropped first, and text that fails leaves Ok false with both numbers 0.
THostAddress ParseHostAddress(const QString& Text) {
    THostAddress a;
    const QString text = Text.trimmed();
    if (!text.contains(QLatin1Char(':'))) {
        a.Ok = IsValidIPAddress(text);
        a.IP_No = a.Ok ? StrToIPv4(text, true) : 0;
        return a;
    }
    std::array<quint8, 16> bytes{};
    if (!StrToIPv6(text, bytes)) {
        return a;
    }
    // Each half is read little-endian on every machine, so stored numbers do not depend on the
    // host's byte order. For "::1" the first half is 0 and the last byte becomes the top byte of
    // the second half, giving 2 to the power 56.
    a.IP_No = qFromLittleEndian<qint64>(bytes.data());
    a.IP_No_v6 = qFromLittleEndian<qint64>(bytes.data() + 8);
    a.Ok = true;
    return a;
}

QString HostAddressText(std::int64_t IP_No, std::int64_t IP_No_v6) {
    if (IP_No_v6 == 0) {
        return IPv4ToStr(IP_No, true);
    }
    // The exact reverse of the split in ParseHostAddress; the two must change together, or stored
    // addresses would show as different ones.
    std::array<quint8, 16> bytes{};
    qToLittleEndian<qint64>(IP_No, bytes.data());
    qToLittleEndian<qint64>(IP_No_v6, bytes.data() + 8);
    return IPv6ToStr(bytes);
}

// A MAC may have several rows as long as none involves DHCP and their addresses differ. A DHCP
// host therefore clashes with every row of its MAC, while a fixed one clashes with a DHCP row or
// with the same address.
QString THostStore::DuplicateMessage(std::int64_t MacNo, const QString& MacText, const QString& IPText, bool DHCP,
                                     std::optional<std::int64_t> OwnMgmtID, QString* Error) {
    TKroQuery q(FDatabase, QStringLiteral("look for a registered MAC"));
    // When an existing host is edited, its own row is left out, since it would otherwise count as
    // its own duplicate. The extra placeholder exists just in this form, so its bind below hangs
    // on the same condition.
    const QString where = OwnMgmtID ? QStringLiteral("WHERE (Mgmt_ID <> :pMgmt_ID) AND (MAC_No=:pMAC_No)")
                                    : QStringLiteral("WHERE (MAC_No=:pMAC_No)");
    if (!q.Prepare(QStringLiteral("SELECT Mgmt_ID, DEVICE_ID, MAC_No, Ip_No, Ip_No_V6, IsDHCP FROM RegIP_DATA\r\n") +
                   where) ||
        (OwnMgmtID && !q.Bind(QStringLiteral("pMgmt_ID"), static_cast<qint64>(*OwnMgmtID))) ||
        !q.Bind(QStringLiteral("pMAC_No"), static_cast<qint64>(MacNo)) || !q.Exec()) {
        // An empty answer also means no duplicate, so a caller has to look at Error to tell a
        // failed read from a free MAC.
        Failed(Error, q.LastError());
        return QString();
    }
    // Parsed once before the loop; text that is no address leaves Ok false and so cannot match a
    // row by address, though the DHCP tests still apply.
    const THostAddress typed = ParseHostAddress(IPText);
    while (q.Next()) {
        if (DHCP) {
            return MacText + QStringLiteral("(DHCP) is already registrated. ");
        }
        if (q.Value(QStringLiteral("IsDHCP")).toInt() == 1) {
            return MacText + QStringLiteral(" is already registrated. (DHCP)");
        }
        if (typed.Ok && q.Value(QStringLiteral("Ip_No")).toLongLong() == typed.IP_No &&
            q.Value(QStringLiteral("Ip_No_V6")).toLongLong() == typed.IP_No_v6) {
            return IPText + QLatin1Char('(') + MacText + QStringLiteral(") is already registrated.");
        }
    }
    return QString();
}

// Opens no transaction itself, so a caller can join it with other writes, as InsertHost does with
// the marks.
bool THostStore::InsertRow(const TRegHost& Host, QString* Error) {
    TKroQuery q(FDatabase, QStringLiteral("register a host"), true);
    bool ok = q.Prepare(
        QStringLiteral("INSERT INTO RegIP_DATA \r\n"
                       "            (Mgmt_ID, Device_ID,IP_No, IP_No_v6, MAC_No, IsDHCP,Registerd,DeviceType,VLAN,"
                       "RX_UNIT,RX_PORT,FLOW_CTRL,UPTIME,DNTIME,\r\n"
                       "             On_line,IP_ADDR,MAC_ADDR,RegTime,UserCode,UserName,HostName, PhoneNo, MACCOMPANY, "
                       "Changed, WorkGroup, DESCRIPT)\r\n"
                       "      VALUES(:pMgmt_ID, :pDevice_ID,:pIP_No,:pIP_No_v6,:pMAC_No, :pIsDHCP,:pRegisterd,"
                       ":pDeviceType,:pVLAN,:pRX_UNIT,:pRX_PORT,:pFLOW_CTRL,:pUPTIME,:pDNTIME,\r\n"
                       "             :pOn_line,:pIP_ADDR,:pMAC_ADDR,:pRegTime, :pUserCode,:pUserName,:pHostName, "
                       ":pPhoneNo, :pMACCOMPANY, :pChanged, :pWorkGroup, :pDESCRIPT)"));
    // Once Prepare or a bind has failed, ok stays false, the remaining binds are skipped and Exec
    // is not reached. Names must match the placeholders above; the order of the calls does not
    // matter.
    const auto bind = [&](const char* Name, const QVariant& Value) {
        ok = ok && q.Bind(QString::fromLatin1(Name), StoredValue(Value));
    };
    bind("pMgmt_ID", static_cast<qint64>(Host.MgmtID));
    bind("pDevice_ID", Host.DeviceID);
    bind("pIP_No", static_cast<qint64>(Host.IP_No));
    bind("pIP_No_v6", static_cast<qint64>(Host.IP_No_v6));
    bind("pMAC_No", static_cast<qint64>(Host.MacNo));
    bind("pIsDHCP", Host.DHCP ? 1 : 0);
    // Fixed here and not taken from Host, as are Changed and the two times below: a row written by
    // this method counts as registered from the start.
    bind("pRegisterd", 1);
    bind("pDeviceType", Host.DeviceType);
    bind("pIP_ADDR", Host.IPText);
    bind("pMAC_ADDR", Host.MacText);
    bind("pUserCode", static_cast<qint64>(Host.UserCode));
    bind("pUserName", Host.UserName);
    bind("pHostName", Host.HostName);
    bind("pPhoneNo", Host.PhoneNo);
    bind("pWorkGroup", Host.WorkGroup);
    bind("pDESCRIPT", Host.Descript);
    bind("pChanged", kHostAdded);
    bind("pVLAN", Host.VLAN);
    bind("pRX_UNIT", Host.RxUnit);
    bind("pRX_PORT", Host.RxPort);
    bind("pFLOW_CTRL", Host.FlowCtrl);
    bind("pUPTIME", 0);
    bind("pDNTIME", 0);
    bind("pOn_line", Host.Online);
    bind("pRegTime", static_cast<qint64>(Host.RegTime));
    bind("pMACCOMPANY", Host.MacCompany);
    if (!ok || !q.Exec()) {
        return Failed(Error, q.LastError());
    }
    return true;
}

// Collects pairs of opened and new values and leaves it to TChangedFields to build the UPDATE. A
// field left out here would not be saved by an edit.
bool THostStore::UpdateRow(const TRegHost& Opened, const TRegHost& Host, QString* Error) {
    TChangedFields fields;
    // An address and a MAC are compared by their numbers; their texts follow them.
    fields.Field({{QStringLiteral("Ip_No"), qint64{Opened.IP_No}, qint64{Host.IP_No}},
                  {QStringLiteral("Ip_No_V6"), qint64{Opened.IP_No_v6}, qint64{Host.IP_No_v6}}},
                 {{QStringLiteral("Ip_Addr"), Host.IPText}});
    fields.Field({{QStringLiteral("MAC_No"), qint64{Opened.MacNo}, qint64{Host.MacNo}}},
                 {{QStringLiteral("MAC_Addr"), Host.MacText}});
    fields.Field(QStringLiteral("IsDHCP"), Opened.DHCP ? 1 : 0, Host.DHCP ? 1 : 0);
    fields.Field(QStringLiteral("DeviceType"), Opened.DeviceType, Host.DeviceType);
    // The name is handed over beside the code in the same way as the address and MAC texts, so the
    // code is what gets compared.
    fields.Field({{QStringLiteral("UserCode"), qint64{Opened.UserCode}, qint64{Host.UserCode}}},
                 {{QStringLiteral("UserName"), Host.UserName}});
    fields.Field(QStringLiteral("HostName"), Opened.HostName, Host.HostName);
    fields.Field(QStringLiteral("PhoneNo"), Opened.PhoneNo, Host.PhoneNo);
    fields.Field(QStringLiteral("WorkGroup"), Opened.WorkGroup, Host.WorkGroup);
    fields.Field(QStringLiteral("Descript"), Opened.Descript, Host.Descript);
    // These two do not depend on a difference between Opened and Host; they are set with every
    // update that is written.
    fields.Always(QStringLiteral("Registerd"), 1);
    fields.Always(QStringLiteral("Changed"), kHostChanged);
    QString error;
    // The row is found by Host's MgmtID, so Host must keep the id of the host that was opened.
    // Every outcome but Written becomes a message and a false answer.
    const TChangedSave outcome = fields.Update(FDatabase, QStringLiteral("RegIP_DATA"),
                                               {{QStringLiteral("Mgmt_ID"), qint64{Host.MgmtID}}}, &error);
    if (outcome != TChangedSave::Written) {
        return Failed(Error,
                      ChangedSaveText(outcome, QStringLiteral("the registered host %1").arg(Host.MgmtID), error));
    }
    return true;
}

bool THostStore::InsertHost(const TRegHost& Host, QString* Error) {
    TKroTransaction tx(FDatabase);
    if (!tx.Active()) {
        return Failed(Error, tx.LastError());
    }
    // The marking answers an optional count, and the test asks whether there is a count, not
    // whether it is above 0. A host that was never detected changes 0 rows and is still
    // registered. Returning early leaves the transaction uncommitted.
    if (!InsertRow(Host, Error) ||
        !MarkDetectedRegistered(Host.MacNo, Host.IP_No, Host.IP_No_v6, Host.DHCP, kHostRegistered, Error)) {
        return false;
    }
    if (!tx.Commit()) {
        return Failed(Error, tx.LastError());
    }
    return true;
}

bool THostStore::UpdateHost(const TRegHost& Opened, const TRegHost& Host, QString* Error) {
    TKroTransaction tx(FDatabase);
    if (!tx.Active()) {
        return Failed(Error, tx.LastError());
    }
    // The row goes first, so a save refused over another operator's change ends before any
    // detected row is touched. As in InsertHost, 0 marked rows is a success.
    if (!UpdateRow(Opened, Host, Error) ||
        !MarkDetectedRegistered(Host.MacNo, Host.IP_No, Host.IP_No_v6, Host.DHCP, kHostChanged, Error)) {
        return false;
    }
    if (!tx.Commit()) {
        return Failed(Error, tx.LastError());
    }
    return true;
}

// With DHCP the address may change, so the MAC alone picks the rows; otherwise MAC and both
// address halves must match. IsDHCP is set to agree with the registration, and Code goes into
// Changed.
std::optional<int> THostStore::MarkDetectedRegistered(std::int64_t MacNo, std::int64_t IP_No, std::int64_t IP_No_v6,
                                                      bool DHCP, std::int32_t Code, QString* Error) {
    TKroQuery q(FDatabase, QStringLiteral("mark detected hosts registered"));
    const QString sql =
        DHCP ? QStringLiteral(
                   "UPDATE IPM_DATA\r\nSET IsDHCP=1, Registerd=1, Changed =:pChanged\r\nWHERE Mac_No=:pMac_No")
             : QStringLiteral("UPDATE IPM_DATA\r\nSET IsDHCP=0, Registerd=1, Changed =:pChanged\r\n"
                              "WHERE (Mac_No=:pMac_No) AND (IP_No=:pIP_No) AND (IP_No_V6=:pIP_No_V6)");
    bool ok = q.Prepare(sql) && q.Bind(QStringLiteral("pChanged"), Code) &&
              q.Bind(QStringLiteral("pMac_No"), static_cast<qint64>(MacNo));
    // The DHCP statement has no address placeholders, so these values are bound just for the other
    // one.
    if (!DHCP) {
        ok = ok && q.Bind(QStringLiteral("pIP_No"), static_cast<qint64>(IP_No)) &&
             q.Bind(QStringLiteral("pIP_No_V6"), static_cast<qint64>(IP_No_v6));
    }
    if (!ok || !q.Exec()) {
        Failed(Error, q.LastError());
        return std::nullopt;
    }
    // 0 is a valid answer here, meaning that no detected row matched; failure is the empty
    // optional above.
    return q.NumRowsAffected();
}

// Values are taken by position, so the SELECT list and the indexes 0 to 21 below must be changed
// together.
std::optional<TRegHost> THostStore::ReadHost(std::int64_t MgmtID, QString* Error) {
    TKroQuery q(FDatabase, QStringLiteral("read a registered host"));
    if (!q.Prepare(
            QStringLiteral("SELECT Mgmt_ID, Device_ID, IP_No, IP_No_v6, MAC_No, IsDHCP, DeviceType, VLAN, RX_UNIT, "
                           "RX_PORT, FLOW_CTRL, On_line, IP_ADDR, MAC_ADDR, RegTime, UserCode, UserName, "
                           "HostName, PhoneNo, MACCOMPANY, WorkGroup, DESCRIPT FROM RegIP_DATA "
                           "WHERE Mgmt_ID = :pMgmt_ID")) ||
        !q.Bind(QStringLiteral("pMgmt_ID"), static_cast<qint64>(MgmtID)) || !q.Exec()) {
        Failed(Error, q.LastError());
        return std::nullopt;
    }
    // Error is left untouched here, which lets a caller tell a missing row from a failed read.
    if (!q.Next()) {
        return std::nullopt;
    }
    TRegHost h;
    h.MgmtID = q.Value(0).toLongLong();
    h.DeviceID = q.Value(1).toInt();
    h.IP_No = q.Value(2).toLongLong();
    h.IP_No_v6 = q.Value(3).toLongLong();
    h.MacNo = q.Value(4).toLongLong();
    h.DHCP = q.Value(5).toInt() != 0;
    // Kept as stored, without NormalHostType, so a later comparison against this row uses the
    // value the table really holds.
    h.DeviceType = q.Value(6).toInt();
    h.VLAN = q.Value(7).toInt();
    h.RxUnit = q.Value(8).toInt();
    h.RxPort = q.Value(9).toInt();
    h.FlowCtrl = q.Value(10).toInt();
    h.Online = q.Value(11).toInt();
    h.IPText = q.Value(12).toString();
    h.MacText = q.Value(13).toString();
    h.RegTime = q.Value(14).toLongLong();
    h.UserCode = q.Value(15).toLongLong();
    h.UserName = q.Value(16).toString();
    h.HostName = q.Value(17).toString();
    h.PhoneNo = q.Value(18).toString();
    h.MacCompany = q.Value(19).toString();
    h.WorkGroup = q.Value(20).toString();
    h.Descript = q.Value(21).toString();
    return h;
}

// One query matches either the code or the name, and the first row it returns is the answer.
std::optional<TIpUserRef> THostStore::LookupUser(std::int64_t Code, const QString& Name, QString* Error) {
    const QString name = Name.trimmed();
    // A blank name ends the search even when Code is set, so clearing the name box finds no user.
    if (name.isEmpty()) {
        return std::nullopt;
    }
    TKroQuery q(FDatabase, QStringLiteral("look up an IP user"));
    if (!q.Prepare(QStringLiteral("SELECT IPUserCode, IPUserName, GroupName, Phone, eMail FROM IP_Users\r\n"
                                  "Where (IPUserCode =:pIPUserCode) or (IPUserName=:pIPUserName)")) ||
        !q.Bind(QStringLiteral("pIPUserCode"), static_cast<qint64>(Code)) ||
        !q.Bind(QStringLiteral("pIPUserName"), name) || !q.Exec()) {
        Failed(Error, q.LastError());
        return std::nullopt;
    }
    if (!q.Next()) {
        return std::nullopt;
    }
    return UserOf(q);
}

// The condition is added just when there is text, and its value is bound under the same test
// below, so an empty box lists all users.
std::vector<TIpUserRef> THostStore::SearchUsers(const QString& Text, QString* Error) {
    std::vector<TIpUserRef> found;
    const QString text = Text.trimmed();
    TKroQuery q(FDatabase, QStringLiteral("find IP users"));
    QString sql = QStringLiteral("SELECT IPUserCode, IPUserName, GroupName, Phone, eMail  FROM IP_Users ");
    if (!text.isEmpty()) {
        // Any case of the text, on both engines (PostgreSQL's LIKE counts case, SQLite's does not).
        sql += QStringLiteral("\r\nWhere (LOWER(IPUserName) Like :pText ESCAPE '\\')");
    }
    // The code settles the order of users with equal names, so the list comes out the same each
    // time.
    sql += QStringLiteral("\r\nORDER BY IPUserName, IPUserCode");
    bool ok = q.Prepare(sql);
    if (!text.isEmpty()) {
        ok = ok && q.Bind(QStringLiteral("pText"), ContainsPattern(text.toLower()));
    }
    if (!ok || !q.Exec()) {
        // The list is empty both on failure and when nobody matches; Error tells the two apart.
        Failed(Error, q.LastError());
        return found;
    }
    while (q.Next()) {
        found.push_back(UserOf(q));
    }
    return found;
}

} // namespace kro::console
