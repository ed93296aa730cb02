/*
 * Turns the raw host records, the registrations and the device snapshots into rows of an item
 * model. DecodeHostRecords yields the records and AddHostTops the two parent rows; FillHostTree
 * then filters each record, looks up its registration and passes both to THostTreeBuilder, which
 * creates or refreshes the row and counts it. The registration pointers lead into the
 * TRegistrationIndex, which must outlive the fill. The builder remembers row numbers, so the model
 * must not be sorted or lose rows until the fill ends.
 */
#include "console/ipm/U_DetectedHosts.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_HostStore.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QtEndian>

#include <algorithm>

namespace kro::console {
namespace {

// Moves the ports of a WanPorts device to -20 and below, where they cannot meet a plain port
// number, which is one byte (0 to 255).
constexpr int kWirelessPortBase = 20;

// Reads at unaligned offsets too, which the record needs (an 8-byte value starts at 46). There is
// no bounds check: the caller must have a whole record.
template <typename T> T At(const uchar* Record, int Offset) {
    return qFromLittleEndian<T>(Record + Offset);
}

// "%.3d.%.3d.%.3d.%.3d" of the low 32 bits, first octet first.
QString PaddedIPv4(std::int64_t Value) {
    const auto v = static_cast<std::uint32_t>(Value);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(v >> 24, 3, 10, QLatin1Char('0'))
        .arg((v >> 16) & 0xFF, 3, 10, QLatin1Char('0'))
        .arg((v >> 8) & 0xFF, 3, 10, QLatin1Char('0'))
        .arg(v & 0xFF, 3, 10, QLatin1Char('0'));
}

// Twelve digits without separators, the form FillHostTree brings the search text to: 0x1A2B3C
// gives 0000001A2B3C.
QString HexMac(std::int64_t Mac) {
    return QStringLiteral("%1").arg(static_cast<quint64>(Mac) & 0xFFFFFFFFFFFFULL, 12, 16, QLatin1Char('0')).toUpper();
}

// A row of empty cells in the host row layout.
QList<QStandardItem*> NewRow() {
    // The cells belong to no model yet; the row they are appended to takes ownership. Each column
    // gets an item because later code indexes the cells by THostColumn without a check.
    QList<QStandardItem*> cells;
    cells.reserve(kHostColumnCount);
    for (int c = 0; c < kHostColumnCount; ++c) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        cells << item;
    }
    return cells;
}

// A row of empty cells appended to Parent.
QList<QStandardItem*> AppendRow(QStandardItem& Parent) {
    QList<QStandardItem*> cells = NewRow();
    Parent.appendRow(cells);
    return cells;
}

// Works only on a row already in the tree with all its cells, as child() returns null for a
// missing one.
void Set(QStandardItem& Parent, int Row, THostColumn Column, const QVariant& Value) {
    Parent.child(Row, Column)->setData(Value, Qt::EditRole);
}

// The text of an address the record holds (IPv6 from both halves).
QString AddressOf(const TDetectedHost& Host) {
    return Host.IsIPv6() ? HostAddressText(Host.IP_No, Host.IP_No_v6) : IPv4Text(Host.IP_No);
}

bool Listed(const QSet<std::int32_t>& Set, std::int32_t ID) {
    return Set.contains(ID);
}

// The fill's state: the class rows and host rows by key, the duplicates of online addresses.
class THostTreeBuilder {
public:
    explicit THostTreeBuilder(const THostTops& Tops) : FTops(Tops) {}

    // Rows are found again by parent and MgmtID: a second record with the same pair rewrites the
    // row instead of adding one, while Counts still grows by one, as it counts records.
    void Add(const TDetectedHost& Host, const TFillDevice& Device, const TRegisteredHost* Registration, bool NameFind,
             TFillCounts& Counts) {
        QStandardItem* parent = FTops.IPv6;
        QString key;
        if (!Host.IsIPv6()) {
            const auto v = static_cast<std::uint32_t>(Host.IP_No);
            key = PaddedIPv4(v);
            const QString classKey = PaddedIPv4(v & 0xFFFFFF00U);
            parent = FClasses.value(classKey);
            if (parent == nullptr) {
                // The count before the append is the index the new class row gets.
                const int row = FTops.IPv4->rowCount();
                AppendRow(*FTops.IPv4);
                Set(*FTops.IPv4, row, c_IP, IPv4Text(v & 0xFFFFFF00U));
                Set(*FTops.IPv4, row, c_IP_No, QVariant::fromValue<qint64>(v & 0xFFFFFF00U));
                Set(*FTops.IPv4, row, c_Index, classKey);
                Set(*FTops.IPv4, row, c_MgmtID, QVariant::fromValue<qint64>(0));
                Set(*FTops.IPv4, row, c_DeviceType, 0);
                Set(*FTops.IPv4, row, c_DeleteFlag, false);
                // Host rows hang under the class row's c_IP cell, so this cell is the parent kept
                // in FClasses.
                parent = FTops.IPv4->child(row, c_IP);
                FClasses.insert(classKey, parent);
            }
        } else {
            key = PaddedIPv4(Host.IP_No) + QLatin1Char('/') + PaddedIPv4(Host.IP_No_v6);
        }
        // A new row's cells get their values before the row joins the model (no change signals per cell).
        int row = FHostRows.value({parent, Host.MgmtID}, -1);
        // Stays empty for a row already in the tree; the steps below tell the two cases apart by
        // that.
        QList<QStandardItem*> fresh;
        if (row < 0) {
            // The row is appended only at the end of Add. The number holds because nothing else is
            // added to this parent in between.
            row = parent->rowCount();
            fresh = NewRow();
            FHostRows.insert({parent, Host.MgmtID}, row);
        }
        // A fresh row cannot be reached through parent yet, so its cells are written directly.
        const auto put = [&](THostColumn Column, const QVariant& Value) {
            (fresh.isEmpty() ? parent->child(row, Column) : fresh[Column])->setData(Value, Qt::EditRole);
        };
        if (!fresh.isEmpty()) {
            put(c_Index, key);
            put(c_MgmtID, QVariant::fromValue<qint64>(Host.MgmtID));
            put(c_RegMgmtID, QVariant::fromValue<qint64>(0));
            put(c_IP, AddressOf(Host));
        }
        const bool online = Host.State == 1;
        put(c_Dup, false);
        if (online) {
            // Only online records count as duplicates. The first one at an address is merely
            // remembered, the second marks itself and the first, and a third marks just itself.
            auto found = FDuplicates.find(key);
            if (found == FDuplicates.end()) {
                // The pointer to a fresh cell stays good after the append, since the tree takes
                // over the same item.
                FDuplicates.insert(key, {1, fresh.isEmpty() ? parent->child(row, c_Dup) : fresh[c_Dup]});
            } else {
                ++found->Count;
                put(c_Dup, true);
                if (found->Count == 2) {
                    found->First->setData(true, Qt::EditRole);
                }
            }
        }
        put(c_DeviceID, Host.DeviceID);
        put(c_DeviceName, Device.Name.isEmpty() ? QStringLiteral("**") : Device.Name);
        put(c_MacNo, QVariant::fromValue<qint64>(Host.MacNo));
        put(c_Mac, Int64ToMacStr(Host.MacNo));
        put(c_IP_No, QVariant::fromValue<qint64>(Host.IP_No));
        // Port 3 of such a device becomes -3 - 20 = -23; a find by name keeps the plain 3.
        put(c_Port, Device.WanPorts && !NameFind ? -Host.Port - kWirelessPortBase : Host.Port);
        put(c_VLAN, Host.VLAN);
        put(c_IP_Nov6, QVariant::fromValue<qint64>(Host.IP_No_v6));
        // Completed further down, once the state is known: an online host shows its start, another
        // one "start ~ end" if it has an end time, else nothing.
        QString upTime = HostTimeText(Host.UpTime);
        put(c_FlowCtrl, Host.FlowCtrl);
        put(c_Online, online);
        // Taken from the registration alone; the record's own DHCP mark is not shown.
        bool dhcp = false;
        if (Registration != nullptr) {
            const TRegisteredHost& r = *Registration;
            put(c_RegMgmtID, QVariant::fromValue<qint64>(r.MgmtID));
            // A registered type of 0 counts as not given, so the type in the record stands in.
            put(c_DeviceType, r.DeviceType != 0 ? r.DeviceType : Host.HostType);
            put(c_PhoneNo, r.PhoneNo);
            put(c_HostName, r.HostName.isEmpty() ? Host.NetBIOSName : r.HostName);
            put(c_WorkGroup, r.WorkGroup);
            put(c_NICCompany, r.MacCompany);
            put(c_UserCode, QVariant::fromValue<qint64>(r.UserCode));
            put(c_UserName, r.UserName);
            put(c_Registerd, true);
            if (!NameFind) {
                put(c_Descript, r.Descript);
            }
            dhcp = r.DHCP;
        } else {
            put(c_DeviceType, Host.HostType);
            // The row may be a reused one, so these texts are emptied explicitly.
            for (const THostColumn c : {c_PhoneNo, c_WorkGroup, c_NICCompany, c_UserName}) {
                put(c, QString());
            }
            put(c_HostName, Host.NameReadable ? Host.NetBIOSName : QString());
            put(c_UserCode, QVariant::fromValue<qint64>(0));
            put(c_Registerd, false);
        }
        put(c_DHCP, dhcp);
        put(c_DHCP_Exp, dhcp ? QStringLiteral("Yes") : QString());
        put(c_DeleteFlag, false);
        ++Counts.Total;
        if (online) {
            ++Counts.Online;
        } else if (Host.DnTime != 0) {
            upTime += QStringLiteral(" ~ ") + HostTimeText(Host.DnTime);
        } else {
            upTime.clear();
        }
        put(c_UpTime, upTime);
        if (Registration != nullptr) {
            ++Counts.Registered;
        }
        // The row joins the tree as the last step, when its cells are filled.
        if (!fresh.isEmpty()) {
            parent->appendRow(fresh);
        }
    }

private:
    // Count is the number of online records met at one address, First the c_Dup cell of the
    // earliest of them, marked later if a second one comes.
    struct TDuplicate {
        int Count = 0;
        QStandardItem* First = nullptr;
    };
    THostTops FTops;
    // Starts empty with each builder, so class rows left under the tops by an earlier fill are not
    // found and would be added again.
    QHash<QString, QStandardItem*> FClasses;
    // The value is a row number under that parent, not an item, so it is right only while rows are
    // appended and none moves.
    QHash<std::pair<QStandardItem*, std::int64_t>, int> FHostRows;
    QHash<QString, TDuplicate> FDuplicates;
};

} // namespace

std::vector<TDetectedHost> DecodeHostRecords(QByteArrayView Buffer, int Count) {
    const int whole = static_cast<int>(Buffer.size() / kHostRecordSize);
    // The smaller of the announced and the held count wins: 250 bytes with a Count of 5 hold two
    // whole 112-byte records, so two are read and the last 26 bytes ignored. A negative Count
    // gives none.
    const int n = std::clamp(Count, 0, whole);
    std::vector<TDetectedHost> hosts;
    hosts.reserve(static_cast<std::size_t>(n));
    const auto* data = reinterpret_cast<const uchar*>(Buffer.data());
    for (int i = 0; i < n; ++i) {
        const uchar* r = data + static_cast<std::ptrdiff_t>(i) * kHostRecordSize;
        TDetectedHost h;
        // Offsets are bytes from the start of the record. Bytes 8 to 11, 42, 68 to 71 and those
        // from 92 on are not read.
        h.MgmtID = At<std::int64_t>(r, 0);
        h.DeviceID = At<std::int32_t>(r, 12);
        h.IP_No = At<std::int64_t>(r, 16);
        h.IP_No_v6 = At<std::int64_t>(r, 24);
        h.MacNo = At<std::int64_t>(r, 32);
        h.VLAN = At<std::uint16_t>(r, 40);
        h.Port = r[43];
        h.FlowCtrl = r[44];
        h.State = r[45];
        h.UpTime = At<std::int64_t>(r, 46);
        h.DnTime = At<std::int64_t>(r, 54);
        h.HostType = At<std::int32_t>(r, 62);
        h.Registered = r[66] != 0;
        h.DHCP = r[67] != 0;
        const char* name = reinterpret_cast<const char*>(r + 72);
        // The length stops at a zero byte or at 20, so a name that fills its field without a
        // terminator does not run on into the next bytes.
        h.NetBIOSName = QString::fromLatin1(name, static_cast<qsizetype>(qstrnlen(name, 20)));
        // The byte is unsigned, so values from 0x80 up count as readable; an empty name, starting
        // with 0, does not.
        h.NameReadable = r[72] >= 0x20;
        hosts.push_back(std::move(h));
    }
    return hosts;
}

TRegistrationIndex::TRegistrationIndex(std::vector<TRegisteredHost> Rows) : FRows(std::move(Rows)) {
    // Lookups find the first row of a MAC in key order, as a locate on the table would.
    std::stable_sort(FRows.begin(), FRows.end(),
                     [](const TRegisteredHost& A, const TRegisteredHost& B) { return A.MgmtID < B.MgmtID; });
    FByMac.reserve(FRows.size());
    // Stores positions in FRows rather than pointers, so a moved or copied index still finds its
    // own rows. The container promises no order by MgmtID among equal MACs, which is why the
    // lookups compare MgmtID themselves.
    for (std::size_t i = FRows.size(); i-- > 0;) {
        FByMac.emplace(FRows[i].MacNo, i);
    }
}

// An empty table gives an empty index, which differs from nothing: with it, hosts simply count as
// unregistered. Error is left alone on success.
std::optional<TRegistrationIndex> TRegistrationIndex::Read(TKroDatabase& Database, QString* Error) {
    TKroQuery q(Database, QStringLiteral("the registered hosts"));
    if (!q.Exec(QStringLiteral("SELECT Mgmt_ID, Mac_No, IP_No, IP_No_v6, IsDHCP, DEVICETYPE, PhoneNo, HOSTNAME, "
                               "WorkGroup, MacCompany, UserCode, UserName, Descript FROM RegIP_DATA"))) {
        if (Error != nullptr) {
            *Error = q.LastError();
        }
        return std::nullopt;
    }
    std::vector<TRegisteredHost> rows;
    while (q.Next()) {
        TRegisteredHost r;
        // The numbers follow the order of the SELECT list, so a column added in its middle shifts
        // those after it.
        r.MgmtID = q.Value(0).toLongLong();
        r.MacNo = q.Value(1).toLongLong();
        r.IP_No = q.Value(2).toLongLong();
        r.IP_No_v6 = q.Value(3).toLongLong();
        r.DHCP = q.Value(4).toInt() == 1;
        r.DeviceType = q.Value(5).toInt();
        r.PhoneNo = q.Value(6).toString();
        r.HostName = q.Value(7).toString();
        r.WorkGroup = q.Value(8).toString();
        r.MacCompany = q.Value(9).toString();
        r.UserCode = q.Value(10).toLongLong();
        r.UserName = q.Value(11).toString();
        r.Descript = q.Value(12).toString();
        rows.push_back(std::move(r));
    }
    return TRegistrationIndex(std::move(rows));
}

// Among several matches the lowest MgmtID wins. An absent IPv6 leaves that half unchecked, whereas
// 0 is a value the row must hold. The result points into FRows, and is null when nothing fits.
const TRegisteredHost* TRegistrationIndex::Exact(std::int64_t Mac, std::int64_t IP,
                                                 std::optional<std::int64_t> IPv6) const {
    const TRegisteredHost* best = nullptr;
    auto [from, to] = FByMac.equal_range(Mac);
    for (auto it = from; it != to; ++it) {
        const TRegisteredHost& r = FRows[it->second];
        if (r.IP_No == IP && (!IPv6 || r.IP_No_v6 == *IPv6) && (best == nullptr || r.MgmtID < best->MgmtID)) {
            best = &r;
        }
    }
    return best;
}

const TRegisteredHost* TRegistrationIndex::ForList(const TDetectedHost& Host) const {
    const TRegisteredHost* first = nullptr;
    auto [from, to] = FByMac.equal_range(Host.MacNo);
    for (auto it = from; it != to; ++it) {
        if (first == nullptr || FRows[it->second].MgmtID < first->MgmtID) {
            first = &FRows[it->second];
        }
    }
    // Only the registration with the lowest MgmtID is asked for DHCP. If number 5 is DHCP, it
    // covers the host at any address; if 5 is not but 9 is, 9 counts only when its address
    // matches.
    if (first == nullptr || first->DHCP) {
        return first;
    }
    // For an IPv4 host the registration's IPv6 half may hold anything.
    return Host.IsIPv6() ? Exact(Host.MacNo, Host.IP_No, Host.IP_No_v6) : Exact(Host.MacNo, Host.IP_No, std::nullopt);
}

const TRegisteredHost* TRegistrationIndex::ForFind(const TDetectedHost& Host) const {
    // Here the server's DHCP mark decides, not the registration's. Both halves are compared in
    // either case, so an IPv4 host needs a registration whose IPv6 half is 0.
    return Host.DHCP ? Exact(Host.MacNo, 0, 0) : Exact(Host.MacNo, Host.IP_No, Host.IP_No_v6);
}

// Copies what the fill needs while the list is locked, so the fill itself runs without the lock.
// Any new way out of the loop must still reach Unlock.
TFillDevices SnapshotDevices(TDeviceList& Devices) {
    TFillDevices out;
    const auto& objects = Devices.Lock();
    for (const auto& o : objects) {
        // IsDevice is checked before the cast, because the list also holds objects that may not be
        // a TKRODevice.
        if (o != nullptr && o->IsDevice) {
            const auto& d = static_cast<const TKRODevice&>(*o);
            out.emplace(d.DEVICE_ID, TFillDevice{d.Manage_Name, d.GetParentID(), d.ModelCode() == kModelRKQ301});
        }
    }
    Devices.Unlock();
    return out;
}

TFillSelection SnapshotSelection(const TDeviceList& Devices) {
    TFillSelection s;
    for (const QString& id : Devices.SubtreeIDs()) {
        s.Ids.insert(id.toInt());
    }
    for (const QString& id : Devices.InactiveIDs()) {
        s.Inactive.insert(id.toInt());
    }
    // An empty subtree means no restriction, not an empty tree; this must follow the loop that
    // fills Ids.
    s.All = s.Ids.isEmpty();
    return s;
}

// The two missing numbers come by subtraction: Total 10, Registered 4 and Online 7 give 6
// unregistered and 3 offline.
QString HostHeaderLine(const TFillCounts& Counts) {
    return QStringLiteral("Total : %1   Registered : %2   Unregistered : %3  /  Online : %4   Offline : %5")
        .arg(Counts.Total)
        .arg(Counts.Registered)
        .arg(Counts.Total - Counts.Registered)
        .arg(Counts.Online)
        .arg(Counts.Total - Counts.Online);
}

THostTops AddHostTops(QStandardItemModel& Model) {
    THostTops tops;
    // The order matters: the first row made goes to tops.IPv4 because that is still null, the
    // second to tops.IPv6. Both pointers last only as long as the model keeps these rows.
    for (const char* caption : {"IP v4", "IP v6"}) {
        QList<QStandardItem*> cells;
        for (int c = 0; c < kHostColumnCount; ++c) {
            auto* item = new QStandardItem;
            item->setEditable(false);
            cells << item;
        }
        cells[c_IP]->setData(QString::fromLatin1(caption), Qt::EditRole);
        cells[c_Index]->setData(QString::fromLatin1(caption), Qt::EditRole);
        Model.appendRow(cells);
        (tops.IPv4 == nullptr ? tops.IPv4 : tops.IPv6) = cells[c_IP];
    }
    return tops;
}

TFillCounts FillHostTree(const std::vector<TDetectedHost>& Hosts, const TFillDevices& Devices,
                         const TFillSelection& Selection, const TRegistrationIndex& Registrations,
                         const TFillSettings& Settings, const THostTops& Tops) {
    TFillCounts counts;
    THostTreeBuilder builder(Tops);
    // A find skips the display flags, the port filter and the device selection, so it also reaches
    // hosts of inactive devices.
    const bool find = !Settings.FindText.isEmpty();
    const QString text = Settings.FindText;
    // Brings a typed MAC to the form of HexMac: 00-1a:2b becomes 001A2B.
    QString macText = text.toUpper();
    macText.remove(QLatin1Char('-')).remove(QLatin1Char('.')).remove(QLatin1Char(':'));
    for (const TDetectedHost& host : Hosts) {
        const auto device = Devices.find(host.DeviceID);
        // Applies to finds as well: free records and those of devices outside the snapshot get no
        // row.
        if (device == Devices.end() || host.State == 0 || host.DeviceID == 0) {
            continue;
        }
        const TRegisteredHost* registration = nullptr;
        if (!find) {
            // The flags decide on states 1 and 2 only.
            if ((host.State == 2 && !(Settings.Flags & hfOffline)) ||
                (host.State == 1 && !(Settings.Flags & hfOnline))) {
                continue;
            }
            if (Settings.PortFilter != -1 && host.Port != Settings.PortFilter) {
                continue;
            }
            if (Listed(Selection.Inactive, host.DeviceID)) {
                continue;
            }
            // A device also passes when its direct parent is selected; the check goes up one
            // level, no further.
            if (!Selection.All && !Listed(Selection.Ids, host.DeviceID) &&
                !Listed(Selection.Ids, device->second.ParentID)) {
                continue;
            }
            registration = Registrations.ForList(host);
            // The registration is looked up first because its presence picks the flag to test.
            if (!(Settings.Flags & (registration != nullptr ? hfRegistered : hfUnregistered))) {
                continue;
            }
        } else if (Settings.FindKind == 0) {
            // The empty check is needed because each text contains the empty one: a search for "-"
            // leaves macText empty and would otherwise list each host. A search for 10.1 matches
            // addresses with that text and also MACs with the digits 101.
            if (!AddressOf(host).contains(text) && (macText.isEmpty() || !HexMac(host.MacNo).contains(macText))) {
                continue;
            }
            registration = Registrations.ForFind(host);
        } else {
            registration = Registrations.ForFind(host);
            // Name and phone number exist only in a registration, so a host without one cannot
            // match. The comparison is case-sensitive.
            if (registration == nullptr ||
                (!registration->UserName.contains(text) && !registration->PhoneNo.contains(text))) {
                continue;
            }
        }
        builder.Add(host, device->second, registration, find && Settings.FindKind != 0, counts);
    }
    return counts;
}

QString IPv4Text(std::int64_t IP_No) {
    // Only the low 32 bits count: 3232235777 is 0xC0A80101 and gives 192.168.1.1.
    const auto v = static_cast<std::uint32_t>(IP_No);
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

QString HostTimeText(std::int64_t Packed) {
    if (Packed == 0) {
        return QString();
    }
    // A value the conversion rejects by a standard exception shows as empty, so one odd record
    // does not end the whole fill.
    try {
        return PackedTime64ToStr(QStringLiteral("yy\"/\"mm\"/\"dd  hh:nn:ss"), Packed);
    } catch (const std::exception&) {
        return QString();
    }
}

} // namespace kro::console
