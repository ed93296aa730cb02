/*
 * Turns database rows of devices and groups into objects in the shared device list and writes
 * edits back one statement or transaction at a time. A load reads the whole result first, builds
 * an object per row, hands it to the list, and ends by resetting the refresh timing, even after a
 * failure. Profiles have to be in the list before the devices, because a device takes its profile
 * by lookup while it is built. Writes go to the database first; the notice to the server and the
 * change to the list follow once the row is stored. Database errors are logged and returned as
 * results, not thrown to the caller.
 */
#include "console/data/UD_DMDevices.h"

#include "common/CU_Cp949.h"
#include "common/CU_Secret.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/ColumnOps.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/SeedRows.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"

#include <QApplication>
#include <QMessageBox>
#include <QSqlRecord>

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TDMDevices");

// Groups load as few as 50 objects in one refresh loop; larger lists spread the device-state reads over four.
constexpr int kShortLoopObjects = 50;
constexpr int kLongLoopStateRefresh = 5;

// The name of a device that registered itself before anyone named it.
const QString kUnnamedDevice = QStringLiteral("BW601-");

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

// A widget can be made only under a QApplication. With a plain core application, or none, the cast
// gives null and the text goes to the log instead.
void ShowPlainBox(const QString& Text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox::information(nullptr, QString(), Text);
    } else {
        Log(QStringLiteral("ShowMessage"), Text);
    }
}

// Default covers three cases alike: a column the row lacks, a NULL, and text that is no number. A
// NULL Manager1 read with Default -1 therefore stays apart from a stored 0.
int IntOf(const QSqlRecord& Row, const char* Column, int Default = 0) {
    const QVariant v = Row.value(QLatin1String(Column));
    bool ok = false;
    const int n = v.toInt(&ok);
    return v.isNull() || !ok ? Default : n;
}

QString TextOf(const QSqlRecord& Row, const char* Column) {
    return Row.value(QLatin1String(Column)).toString();
}

// Reads every row of a statement first: on PostgreSQL a statement sent while a result is still being read would
// cut that result short, and the load writes (the root row, the list's change events) as it goes.
std::vector<QSqlRecord> ReadRows(TKroQuery& Query) {
    std::vector<QSqlRecord> rows;
    while (Query.Next()) {
        rows.push_back(Query.Record());
    }
    // Ends the result before the caller starts using the rows, so its own statements find the
    // connection free.
    Query.Close();
    return rows;
}

// Decides whether the interface-index list is spread over two columns. The load and SaveSnmpIndex
// both ask here, so they must keep using the same test or a stored list would be put together
// wrongly.
bool IsChassisSwitch(const TKRODevice& Device) {
    return Device.IsTVEDevice() && Device.IsBackboneModel();
}

} // namespace

// A view mode with no case of its own falls back to the logical tree's column, so the result is a
// usable column name for any input.
QString ParentColumn(std::uint8_t ViewMode) {
    switch (ViewMode) {
    case ViewNetClass:
        return QStringLiteral("PID_NetClass");
    case ViewDepartment:
        return QStringLiteral("PID_Department");
    default:
        return QStringLiteral("PID_Logical");
    }
}

// Without a site key an encrypted value comes back empty, so cipher text is not taken for a
// community or password; other text passes unchanged. With a key, a value that does not open also
// gives empty text, and that case is logged. Callers can't tell either from a secret that was
// stored empty.
QString OpenSecret(const TDMSessions& Sessions, const QString& Stored) {
    const std::optional<TSiteKey>& key = Sessions.SiteKey();
    if (!key) {
        return IsEncryptedSecret(Stored) ? QString() : Stored;
    }
    std::optional<QString> plain = key->Decrypt(Stored);
    if (!plain) {
        WriteExceptionLog(LogError, QStringLiteral("TDMSessions.OpenSecret"),
                          QStringLiteral("a stored secret does not open with the site key"));
        return {};
    }
    return *plain;
}

QString SealSecret(const TDMSessions& Sessions, const QString& Plain) {
    const std::optional<TSiteKey>& key = Sessions.SiteKey();
    return key ? key->Encrypt(Plain) : Plain;
}

// ShowMessage gets a default because the load calls it without testing it; whoever replaces it
// must give a callable one. OnLoaded and OnLoopCount start empty and are tested before use.
TDMDevices::TDMDevices(TDMSessions& Sessions, TDeviceList& Devices, TManageSocket* Link)
    : ShowMessage(ShowPlainBox), FSessions(Sessions), FDevices(Devices), FLink(Link) {}

int TDMDevices::LoopCount() const {
    TOptionsLockGuard guard(FSessions);
    return FLoopCount;
}

// Posts the notice and does not wait for an answer. What the two values hold depends on Kind: most
// callers put the device's identifier in Value36, but dcParentChanged carries the parent there and
// the device in Value40. Callers run this after their write succeeded, so the server does not hear
// of a change that was not stored.
void TDMDevices::Notify(std::int32_t Kind, std::int32_t Value36, std::int32_t Value40, std::int32_t View) {
    if (FLink == nullptr) {
        Log(QStringLiteral("Notify"), QStringLiteral("no server link: notice %1 dropped").arg(Kind));
        return;
    }
    TSpoolMsg msg;
    msg.Code = cmdDeviceChanged;
    msg.Value8 = Kind;
    msg.Value12 = Value36;
    msg.Value16 = Value40;
    msg.Value20 = View;
    FLink->PostRequest(std::move(msg));
}

// ---- load

void TDMDevices::EnsureRootRow() {
    try {
        TKroQuery q(FSessions.Server(), QStringLiteral("look for the root row"));
        if (!q.Exec(QStringLiteral("SELECT DEVICE_ID FROM Device\r\nWHERE DEVICE_ID = 0"))) {
            throw EDbError(q.LastError());
        }
        const bool found = q.Next();
        // Closed before the insert below, which runs on the same connection.
        q.Close();
        if (found) {
            return;
        }
        // The settings are read only when the row is missing; an existing root row keeps its
        // community whatever the settings file says.
        TSchemaOptions seed;
        seed.ReadSeedSettings(FSessions.Options().IniFile());
        InsertRootRow(FSessions.Server(), SealSecret(FSessions, seed.RootCommunity));
    } catch (const EDbError& e) {
        Log(QStringLiteral("EnsureRootRow"), e.Text());
    }
}

// Run this before a device load: a device looks its profile up by ProfileIDX while it is built and
// is left without one if the profile is not listed yet.
void TDMDevices::LoadSNMPProfiles() {
    TKroQuery q(FSessions.Server(), QStringLiteral("read the SNMPv3 profiles"));
    if (!q.Exec(QStringLiteral("SELECT * FROM SNMPUserProfile"))) {
        Log(QStringLiteral("LoadSNMPProfiles"), q.LastError());
        return;
    }
    for (const QSqlRecord& row : ReadRows(q)) {
        const QString name = TextOf(row, "UserName");
        // Starts zeroed because the whole record is compared byte by byte below; leftover bytes
        // would make an unchanged profile look changed.
        TSNMPUserProfile record{};
        record.ProfileIDX = IntOf(row, "ProfileIDX");
        WriteCp949Field(record.UserName, sizeof record.UserName, name);
        record.AuthProtocol = static_cast<std::uint8_t>(IntOf(row, "AuthProtocol"));
        record.EncrAlgorithm = static_cast<std::uint8_t>(IntOf(row, "EncrAlgorithm"));
        WriteCp949Field(record.AuthPW, sizeof record.AuthPW, OpenSecret(FSessions, TextOf(row, "AuthPW")));
        WriteCp949Field(record.EncrPW, sizeof record.EncrPW, OpenSecret(FSessions, TextOf(row, "EncrPW")));
        // A listed profile takes the row's values in place (its devices keep it); none is ever dropped here.
        const std::shared_ptr<const TSNMPUserProfile> listed = FDevices.FindProfile(record.ProfileIDX);
        if (listed) {
            if (std::memcmp(listed.get(), &record, sizeof record) != 0) {
                FDevices.ReplaceProfile(record);
            }
        } else if (!FDevices.FindProfileByName(name)) {
            FDevices.AddProfile(record);
        }
    }
}

void TDMDevices::ReloadDevices() {
    LoadSNMPProfiles();
    LoadDeviceList(true, -1);
}

// Only adds: an object already listed is neither refreshed from its row nor removed when the row
// is gone. Errors do not leave this method, so an empty result can mean a failed query as well as
// nothing new. The returned node is part of an object the list owns and is valid only as long as
// that object.
TTreeNode* TDMDevices::LoadDeviceList(bool CheckRoot, int Device) {
    FLoaded.clear();
    TTreeNode* last = nullptr;
    try {
        if (CheckRoot) {
            EnsureRootRow();
        }
        TKroQuery q(FSessions.Server(), QStringLiteral("load the devices"));
        QString sql = QStringLiteral("Select * FROM Device\r\n");
        sql += Device == -1 ? QStringLiteral("WHERE DELETED = 0")
                            : QStringLiteral("WHERE (DELETED = 0) and (Device_id=:pDevice_Id)");
        sql += QStringLiteral("\r\nORDER BY Device_id");
        // The parameter exists only in the statement for a single device, so with Device -1 the
        // bind is skipped.
        if (!q.Prepare(sql) || (Device != -1 && !q.Bind(QStringLiteral("pDevice_Id"), Device)) || !q.Exec()) {
            throw EDbError(q.LastError());
        }
        const std::vector<QSqlRecord> rows = ReadRows(q);
        const TAppOptions& options = FSessions.Options();
        for (const QSqlRecord& row : rows) {
            const int id = IntOf(row, "DEVICE_ID", -1);
            if (FDevices.GetObjectByID(id) != nullptr) {
                continue;
            }
            // Each row has its own guard: one that throws is reported and passed over, and the
            // rows after it still load.
            try {
                const int pidLogical = IntOf(row, "PID_Logical");
                const int pidNetClass = IntOf(row, "PID_NetClass");
                const int pidDepartment = IntOf(row, "PID_Department");
                const int deviceType = IntOf(row, "DeviceType");
                const QString name = TextOf(row, "MANAGE_NAME");
                std::unique_ptr<TManageObj> object;
                if (deviceType != kDeviceTypeGroup) {
                    auto device = std::make_unique<TKRODevice>(pidLogical, pidDepartment, pidNetClass, id, name);
                    TKRODevice& d = *device;
                    d.SetDeviceType(static_cast<std::uint8_t>(deviceType));
                    d.SetModelName(TextOf(row, "MODELNAME").trimmed());
                    d.SetOSVersion(TextOf(row, "Ver_OS"));
                    d.SetIP(TextOf(row, "IP"));
                    // Must follow SetIP, since the shown name is built from the address. Only the
                    // object is renamed; the row keeps the placeholder, so the next load of it
                    // comes through here again.
                    if (name == kUnnamedDevice) {
                        d.SetName(QStringLiteral("New-") + d.IP());
                    }
                    d.SetActive(IntOf(row, "ActiveDevice") == 1);
                    d.SetIPMgmtMode(IntOf(row, "IpMgmtMode") != 0);
                    d.EnterpriseID = TextOf(row, "EnterpriseID");
                    d.Comunity_R = OpenSecret(FSessions, TextOf(row, "Comunity_R"));
                    d.Comunity_W = OpenSecret(FSessions, TextOf(row, "Comunity_W"));
                    d.LocalIP = TextOf(row, "LocalIP");
                    // A local address equal to the main one is dropped, so a non-empty LocalIP
                    // means a second, different address.
                    if (d.LocalIP == d.IP()) {
                        d.LocalIP.clear();
                    }
                    d.MAC = TextOf(row, "Mac");
                    d.Memo = TextOf(row, "Memo");
                    d.SetTempMin(options.TempMin);
                    d.SetTempMax(options.TempMax);
                    d.Manager1 = IntOf(row, "Manager1", -1);
                    d.Manager2 = IntOf(row, "Manager2", -1);
                    // SNMPIndex2 holds the start of the list and SNMPIndex the remainder, hence
                    // the reversed column order; SaveSnmpIndex splits it the same way. An own
                    // switch that is no chassis gets no list from its row.
                    if (IsChassisSwitch(d)) {
                        d.SetSNMPIndexList(0, TextOf(row, "SNMPIndex2") + TextOf(row, "SNMPIndex"));
                    } else if (!d.IsTVEDevice()) {
                        d.SetSNMPIndexList(0, TextOf(row, "SNMPIndex"));
                        d.SetSNMPIndexList(1, TextOf(row, "SNMPPoEIndex"));
                    }
                    d.Ver_HW = TextOf(row, "Ver_HW");
                    d.SerialNo = TextOf(row, "SerialNo");
                    d.SupportSNMP = IntOf(row, "SupportSNMP") == 1;
                    if (d.IsTVEDevice()) {
                        d.SetLinkState(1);
                        d.SupportVisualForm = true;
                    } else {
                        d.SetAgentState(0);
                        d.SNMPOptions = ParseSNMPOptions(TextOf(row, "SNMPOptions"));
                        d.Oid_CPU = TextOf(row, "Oid_CPU");
                        d.Oid_Mem = TextOf(row, "Oid_Mem");
                        d.Oid_TotMem = TextOf(row, "Oid_TotMem");
                        d.Oid_Temp = TextOf(row, "Oid_Temp");
                        d.Oid_FAN = TextOf(row, "Oid_FAN");
                        d.Oid_Traf = TextOf(row, "Oid_Traf");
                        d.SetTotalMemory(IntOf(row, "TotMemory", -1));
                        d.SetFanStatusValue(TextOf(row, "FanStatusValue"));
                        d.SupportVisualForm = row.value(QStringLiteral("SupportVisualForm")).toBool();
                    }
                    object = std::move(device);
                } else {
                    auto group = std::make_unique<TManageGroup>(pidLogical, pidDepartment, pidNetClass, id, name);
                    group->Memo = TextOf(row, "Memo");
                    group->Comunity_R = OpenSecret(FSessions, TextOf(row, "Comunity_R"));
                    group->Comunity_W = OpenSecret(FSessions, TextOf(row, "Comunity_W"));
                    group->Manager1 = IntOf(row, "Manager1", -1);
                    group->Manager2 = IntOf(row, "Manager2", -1);
                    object = std::move(group);
                }
                // The column counts from 0 and the object from 1: a stored 0 becomes version 1 and
                // a stored 2 becomes version 3, the one that works with user profiles and so the
                // only one given a profile. A missing value reads as 1, which makes version 2.
                const int snmpVer = IntOf(row, "SNMP_Ver", 1);
                object->SNMPVersion = static_cast<std::uint8_t>(snmpVer + 1);
                object->SNMPProfile = snmpVer == 2 ? FDevices.FindProfile(IntOf(row, "ProfileIDX")) : nullptr;
                // The sort index places the node among its siblings, so it is set before the object is listed.
                object->SetSortIDX(IntOf(row, "SortIDX"));
                // Kept because the move below empties the owning pointer. It may be used only
                // after AddObject accepted the object.
                TManageObj* made = object.get();
                if (FDevices.AddObject(std::move(object)) == 0) {
                    continue; // refused and logged by the list
                }
                FLoaded << QString::number(id);
                last = &made->TreeNode;
                // Reports the new child's sort index to its parent. A parent node without an
                // object, such as the tree's invisible top, is passed over.
                if (TTreeNode* parent = made->TreeNode.Parent; parent != nullptr && parent->Object != nullptr) {
                    parent->Object->SetMaxChildSortIDX(made->SortIDX());
                }
            } catch (const std::exception& e) {
                ShowMessage(QString::fromUtf8(e.what()));
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLogText(QStringLiteral("DM"), QStringLiteral("Load_DeviceList"), QString::fromUtf8(e.what()));
    }
    // Runs after a failed load too, so the counters and refresh timing match whatever the list now
    // holds.
    AfterLoad();
    return last;
}

// Sets the timing from the number of listed objects. With 40 objects the loop length is 40 and the
// state refresh equals AlertRefresh; with 203 the length is 203 / 4 = 50, rounded down, and the
// refresh is 5. At exactly 50 the long form applies and gives 12. An empty list gives 0, so users
// of the length must cope with that.
void TDMDevices::AfterLoad() {
    TAppOptions& options = FSessions.Options();
    const int count = FDevices.GetCount();
    const bool shortLoop = count < kShortLoopObjects;
    {
        // The lock covers just the assignment and is released before OnLoopCount runs, because the
        // receiver stores the length under the same lock.
        TOptionsLockGuard guard(FSessions);
        FLoopCount = shortLoop ? count : count / 4;
    }
    if (OnLoopCount) {
        OnLoopCount(shortLoop ? count : count / 4);
    }
    // Written to KRO.INI: outside the lock.
    options.SetStateRefresh(shortLoop ? options.AlertRefresh : kLongLoopStateRefresh);
    if (OnLoaded) {
        OnLoaded(FDevices.GetDeviceCount());
    }
}

// A node without a parent is not placed in the tree and counts as not found, the same test
// GetObjectPath makes.
TTreeNode* TDMDevices::FindNodeByID(int DeviceID) const {
    TTreeNode* node = FDevices.GetNode(DeviceID);
    return node != nullptr && node->Parent != nullptr ? node : nullptr;
}

// ---- writes

bool TDMDevices::Update(const QString& Where, const QString& Field, const QVariant& Value, const QString& KeyParam,
                        int DeviceID) {
    QStringList lines;
    QString sql;
    BuildUpdateSQL(lines, QStringLiteral("Device"), Field, sql);
    // Both markers take the same text, so KeyParam Device_ID gives "WHERE Device_ID =
    // :pDevice_ID". The binds below build their names by the same "p" rule and must stay in step
    // with it.
    lines << QStringLiteral("WHERE %1 = :p%1").arg(KeyParam);
    sql = lines.join(QStringLiteral("\r\n"));
    TKroQuery q(FSessions.Server(), Where);
    if (!q.Prepare(sql) || !q.Bind(QStringLiteral("p") + Field, Value) ||
        !q.Bind(QStringLiteral("p") + KeyParam, DeviceID) || !q.Exec()) {
        Log(Where, QStringLiteral("device %1: %2").arg(DeviceID).arg(q.LastError()));
        return false;
    }
    return true;
}

bool TDMDevices::DeleteObject(TManageObj* Object) {
    if (Object == nullptr) {
        return false;
    }
    // Both facts are copied before the object is taken off the list, after which the pointer must
    // not be used.
    const int id = Object->DEVICE_ID;
    const bool own = Object->IsDevice && Object->IsTVEDevice();
    try {
        TKroTransaction transaction(FSessions.Server());
        if (!transaction.Active()) {
            throw EDbError(transaction.LastError());
        }
        // Throws on failure, which leaves the block before Commit; the unfinished transaction then
        // rolls back and the catch returns false with the list untouched.
        const auto run = [&](const QString& Sql) {
            TKroQuery q(FSessions.Server(), QStringLiteral("delete an object"));
            if (!q.Prepare(Sql) || !q.Bind(QStringLiteral("pDEVICE_ID"), id) || !q.Exec()) {
                throw EDbError(q.LastError());
            }
        };
        // An own switch stays as a deleted row: the server keeps its history under the identifier.
        run(own ? QStringLiteral("UPDATE Device\r\nSET DELETED=1\r\nWHERE DEVICE_ID=:pDEVICE_ID")
                : QStringLiteral("DELETE FROM Device\r\nWHERE DEVICE_ID=:pDEVICE_ID"));
        if (own) {
            run(QStringLiteral("DELETE FROM MDS_Tmp\r\nWHERE DEVICE_ID=:pDEVICE_ID"));
        }
        if (!transaction.Commit()) {
            throw EDbError(transaction.LastError());
        }
    } catch (const EDbError& e) {
        Log(QStringLiteral("DeleteObject"), QStringLiteral("object %1: %2").arg(id).arg(e.Text()));
        return false;
    }
    FDevices.RemoveObject(Object);
    // Identifiers at or below this bound go without a notice, though their row and object are
    // removed just the same.
    if (id > kFirstGroupIDAbove) {
        Notify(dcDeleted, id, 0);
    }
    return true;
}

// Test the result for a value before reading it: an optional holding false still counts as true in
// a plain condition. Letter case is compared as the database does it.
std::optional<bool> TDMDevices::NameTaken(int DeviceID, const QString& Name) {
    TKroQuery q(FSessions.Server(), QStringLiteral("look for an object's name"));
    if (!q.Prepare(QStringLiteral("SELECT Manage_Name FROM Device\r\nWHERE (DEVICE_ID <> :pDEVICE_ID) AND "
                                  "(Manage_Name=:pManage_Name) and (DELETED=0)")) ||
        !q.Bind(QStringLiteral("pDEVICE_ID"), DeviceID) || !q.Bind(QStringLiteral("pManage_Name"), Name) || !q.Exec()) {
        Log(QStringLiteral("NameTaken"), QStringLiteral("object %1: %2").arg(DeviceID).arg(q.LastError()));
        return std::nullopt;
    }
    const bool taken = q.Next();
    q.Close();
    return taken;
}

bool TDMDevices::RenameObject(TManageObj& Object, const QString& Name) {
    const int id = Object.DEVICE_ID;
    TKroQuery q(FSessions.Server(), QStringLiteral("rename an object"));
    if (!q.Prepare(QStringLiteral("UPDATE Device\r\nSET Manage_Name=:pManage_Name\r\nWHERE DEVICE_ID=:pDEVICE_ID")) ||
        !q.Bind(QStringLiteral("pManage_Name"), Name) || !q.Bind(QStringLiteral("pDEVICE_ID"), id) || !q.Exec()) {
        Log(QStringLiteral("RenameObject"), QStringLiteral("object %1: %2").arg(id).arg(q.LastError()));
        return false;
    }
    if (q.NumRowsAffected() != 1) {
        // A row another console deleted meanwhile: the list keeps the name it shows.
        Log(QStringLiteral("RenameObject"), QStringLiteral("object %1: no such row").arg(id));
        return false;
    }
    // An object outside any list has no view of its own and is reported under the logical one, as
    // in SaveParentIDs.
    const std::uint8_t view = Object.List() != nullptr ? Object.List()->ViewMode() : std::uint8_t(ViewLogical);
    Notify(dcChanged, id, 0, view);
    {
        // The timers read names under the options' lock; the database write above runs without it.
        const TOptionsLockGuard lock(FSessions);
        Object.SetName(Name);
    }
    return true;
}

// The object must already carry its new parent; this stores what it finds there. In the department
// view, for example, PID_Department alone is written and the object's places in the other two
// trees stay as they are.
bool TDMDevices::SaveParentIDs(TManageObj& Object) {
    const std::uint8_t view = Object.List() != nullptr ? Object.List()->ViewMode() : std::uint8_t(ViewLogical);
    const int parent = Object.GetParentID(view);
    if (!Update(QStringLiteral("SaveParentIDs"), ParentColumn(view), parent, QStringLiteral("DEVICE_ID"),
                Object.DEVICE_ID)) {
        return false;
    }
    // A moved group is stored without a notice. For a device the notice names the parent first and
    // the device second.
    if (!Object.IsGroup()) {
        Notify(dcParentChanged, parent, Object.DEVICE_ID, view);
    }
    return true;
}

// Stores the state the object already has, so change it with SetActive before calling. If this
// returns false, the object and its row may differ.
bool TDMDevices::SaveActiveDevice(TKRODevice& Device) {
    const int active = Device.GetActive() ? 1 : 0;
    if (!Update(QStringLiteral("SaveActiveDevice"), QStringLiteral("ActiveDevice"), active, QStringLiteral("Device_ID"),
                Device.DEVICE_ID)) {
        return false;
    }
    Notify(dcActivation, Device.DEVICE_ID, active);
    return true;
}

// Writes the row alone: no notice goes out, and the object's own sort index is the caller's to
// set.
bool TDMDevices::SaveSortIDX(int DeviceID, int SortIDX) {
    return Update(QStringLiteral("SaveSortIDX"), QStringLiteral("SortIDX"), SortIDX, QStringLiteral("Device_ID"),
                  DeviceID);
}

// Needed because half an exchange would leave two siblings with one index: swapping 3 and 4 and
// losing the second write would leave both at 4. The objects in the list are not touched here.
bool TDMDevices::SaveSortIDXPair(int FirstID, int FirstSortIDX, int SecondID, int SecondSortIDX) {
    const QString where = QStringLiteral("SaveSortIDXPair");
    TKroTransaction transaction(FSessions.Server());
    if (!transaction.Active()) {
        Log(where, QStringLiteral("devices %1 and %2: %3").arg(FirstID).arg(SecondID).arg(transaction.LastError()));
        return false;
    }
    // Update logs its own failure; the transaction's end rolls the first row back.
    if (!Update(where, QStringLiteral("SortIDX"), FirstSortIDX, QStringLiteral("Device_ID"), FirstID) ||
        !Update(where, QStringLiteral("SortIDX"), SecondSortIDX, QStringLiteral("Device_ID"), SecondID)) {
        return false;
    }
    if (!transaction.Commit()) {
        Log(where, QStringLiteral("devices %1 and %2: %3").arg(FirstID).arg(SecondID).arg(transaction.LastError()));
        return false;
    }
    return true;
}

bool TDMDevices::UpdateDeviceOSVersion(int DeviceID, const QString& Text) {
    return Update(QStringLiteral("UpdateDeviceOSVersion"), QStringLiteral("Ver_OS"), Text, QStringLiteral("DEVICE_ID"),
                  DeviceID);
}

// The result does not tell success from failure; a failed write shows only in the log, at debug
// level.
int TDMDevices::SaveSnmpIndex(TKRODevice& Device, bool PoE) {
    const bool chassis = !PoE && IsChassisSwitch(Device);
    QString sql = QStringLiteral("UPDATE Device\r\n");
    if (PoE) {
        sql += QStringLiteral("SET SNMPPoEIndex=:pIndex");
    } else if (chassis) {
        sql += QStringLiteral("SET SNMPIndex=:pIndex, SNMPIndex2=:pIndex2");
    } else {
        sql += QStringLiteral("SET SNMPIndex=:pIndex");
    }
    sql += QStringLiteral("\r\nWHERE Device_ID=:pDeviceID");
    const QString list = Device.GetPortNameText(PoE ? 1 : 0);
    // For a chassis the first SNMPIndexHeadSize characters go to SNMPIndex2 and the rest to
    // SNMPIndex. A list no longer than that fits in the head and leaves the rest empty, which also
    // clears what an earlier, longer list left there.
    const QString head = chassis ? list.left(KroSchema::SNMPIndexHeadSize) : QString();
    const QString rest = chassis ? list.mid(KroSchema::SNMPIndexHeadSize) : list;
    const auto fail = [&](const QString& Text) {
        WriteExceptionLog(LogDebug, QStringLiteral("Save_SnmpIndex"),
                          QStringLiteral("device %1: %2").arg(Device.DEVICE_ID).arg(Text));
    };
    // A list that is too long is refused whole, not cut, so the row keeps its earlier list. For a
    // chassis the limit applies to the part after the head.
    if (!PoE && rest.size() > KroSchema::SNMPIndexColumnSize) {
        fail(QStringLiteral("an index list of %1 characters does not fit").arg(list.size()));
        return 1;
    }
    TKroQuery q(FSessions.Server(), QStringLiteral("store a device's interface indexes"));
    if (!q.Prepare(sql) || !q.Bind(QStringLiteral("pIndex"), rest) ||
        (chassis && !q.Bind(QStringLiteral("pIndex2"), head)) ||
        !q.Bind(QStringLiteral("pDeviceID"), Device.DEVICE_ID) || !q.Exec()) {
        fail(q.LastError());
    }
    return 1;
}

// ---- texts

std::uint16_t TDMDevices::ParseSNMPOptions(const QString& Text) {
    const QString t = Text.toUpper();
    std::uint16_t flags = 0;
    const struct {
        const char* Word;
        std::uint16_t Flag;
    } words[] = {
        {"CPU", kGatherCPU}, {"MEM", kGatherMEM}, {"TEMP", kGatherTEMP}, {"FAN", kGatherFAN}, {"TRAF", kGatherTRAF}};
    for (const auto& w : words) {
        if (t.contains(QLatin1String(w.Word))) {
            flags |= w.Flag;
        }
    }
    return flags;
}

// Builds the path from the object upwards, putting each ancestor's name in front. For D in G under
// Root, the plain form grows from "D / " to "Root / G / D / " and loses its last three characters.
QString TDMDevices::GetObjectPath(const TManageObj& Object, bool CSV) {
    if (Object.TreeNode.Parent == nullptr) {
        return {};
    }
    const QString cell = QStringLiteral("\",\"");
    QString text = CSV ? cell + Object.Manage_Name : Object.Manage_Name + QStringLiteral(" / ");
    // The tree's invisible top carries no object: the walk ends below it.
    for (const TTreeNode* n = Object.TreeNode.Parent; n != nullptr && n->Object != nullptr; n = n->Parent) {
        text.prepend(n->Object->Manage_Name + (CSV ? QStringLiteral("/") : QStringLiteral(" / ")));
    }
    if (CSV) {
        // The CSV walk leaves a slash between the last group and the cell break, as in
        // Root/G/","D; this removes it to give Root/G","D. An object directly below the invisible
        // top has no ancestors to add and starts with the cell break, so its path cell is empty.
        text.replace(QStringLiteral("/") + cell, cell);
    } else {
        text.chop(3);
    }
    return text;
}

// The query does not filter on DELETED, so an own switch that was marked deleted still gives its
// name, while a device whose row was removed gives empty text. A failed query also gives empty
// text, but is logged.
QString TDMDevices::GetDeviceNameMarked(int DeviceID) {
    TKroQuery q(FSessions.Server(), QStringLiteral("read a device's name"));
    if (!q.Prepare(QStringLiteral("Select MANAGE_NAME FROM Device\r\nWHERE DEVICE_ID = :pDEVICE_ID")) ||
        !q.Bind(QStringLiteral("pDEVICE_ID"), DeviceID) || !q.Exec()) {
        Log(QStringLiteral("GetDeviceNameMarked"), q.LastError());
        return {};
    }
    return q.Next() ? QStringLiteral("**") + q.Value(0).toString() : QString();
}

} // namespace kro::console
