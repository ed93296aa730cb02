// The detected-host tree without a window: the server's records cut to whole records, which records each kind of
// fill selects, and the rows it makes (duplicates, port names, times, counts).

#include "console/ipm/U_DetectedHosts.h"

#include "console/ipm/UF_IPDetectList.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_HostStore.h"

#include "testing/HostTableRecords.h"
#include "testing/WidgetTest.h"

#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>

namespace kro::console {
namespace {

using kro::test::HostTableRecord;

// The three MACs differ where the MAC finds look. Only kMacA holds 1A2B, and kMacE and kMacF part
// at the eleventh hex digit, so the find text ending in "e" takes E's two hosts and leaves F's
// out.
constexpr std::int64_t kMacA = 0x001A2B3C4D5E;
constexpr std::int64_t kMacE = 0x0050560000E0;
constexpr std::int64_t kMacF = 0x0050560000F0;

std::int64_t IPv4(int A, int B, int C, int D) {
    return (std::int64_t(A) << 24) | (B << 16) | (C << 8) | D;
}

// Slot comes back from the decoder as MgmtID, which is how the tests name a host. State is 1 for
// online, 2 for offline and 0 for a free slot. Fields not set here keep the record's defaults, so
// a test that needs a VLAN, a DHCP flag or a name sets it afterwards.
HostTableRecord Rec(std::int64_t Slot, std::int32_t Device, std::int64_t IP, std::int64_t Mac, int State,
                    int Port = 9) {
    HostTableRecord r;
    r.Slot = Slot;
    r.DeviceID = Device;
    r.IPv4 = IP;
    r.Mac = Mac;
    r.State = static_cast<std::uint8_t>(State);
    r.Port = static_cast<std::uint8_t>(Port);
    return r;
}

// Keyed by device id, with the name first and the group second: sw3 alone is in group 5. The last
// flag is set for the unnamed 1004, whose ports are shown by name and not by number. Ids 4242 and
// 0 are left out on purpose, as the table has hosts that point to them.
TFillDevices Devices() {
    return {{1001, {QStringLiteral("sw1"), 1, false}},
            {1002, {QStringLiteral("sw2"), 1, false}},
            {1003, {QStringLiteral("sw3"), 5, false}},
            {1004, {QString(), 1, true}}};
}

// UserCode is kept 100 above the registration's id, so a row that mixed up the two columns would
// fail: Kim has id 1 and code 101.
TRegisteredHost Reg(std::int64_t ID, std::int64_t Mac, std::int64_t IP, bool DHCP, const QString& User,
                    const QString& Phone) {
    TRegisteredHost r;
    r.MgmtID = ID;
    r.MacNo = Mac;
    r.IP_No = IP;
    r.DHCP = DHCP;
    r.UserName = User;
    r.PhoneNo = Phone;
    r.UserCode = ID + 100;
    return r;
}

// Hosts: 1 A online registered (Kim), 2 offline, 3 on the inactive sw2, 4 on sw3 (group 5), 5 and 6 two addresses
// of E, registered by DHCP (the server flags only 5 as DHCP), 7 F whose MAC is registered with another address.
std::vector<HostTableRecord> Table() {
    // Ports 3 and 4 belong to hosts 1 and 2 alone and the rest take 9, which lets a port filter of
    // 3 pick a single host. Slots 8 to 10 must not be listed: an unknown device, device 0 and a
    // free slot.
    std::vector<HostTableRecord> t{
        Rec(1, 1001, IPv4(10, 0, 0, 5), kMacA, 1, 3),       Rec(2, 1001, IPv4(10, 0, 0, 6), 0x0050560000B0, 2, 4),
        Rec(3, 1002, IPv4(10, 0, 0, 7), 0x005056000C00, 1), Rec(4, 1003, IPv4(10, 0, 1, 9), 0x00505600D000, 1),
        Rec(5, 1001, IPv4(10, 0, 2, 1), kMacE, 1),          Rec(6, 1001, IPv4(10, 0, 2, 2), kMacE, 2),
        Rec(7, 1001, IPv4(10, 0, 2, 3), kMacF, 1),          Rec(8, 4242, IPv4(10, 0, 2, 4), 0x0050560000AA, 1),
        Rec(9, 0, IPv4(10, 0, 2, 5), 0x0050560000AB, 1),    Rec(10, 1001, IPv4(10, 0, 2, 6), 0x0050560000AC, 0)};
    // Index 4 is slot 5. Slot 6 has the same MAC but stays unflagged, which is what separates the
    // "registered only" filter from the name find for Park.
    t[4].DHCP = 1;
    return t;
}

TRegistrationIndex Registrations() {
    return TRegistrationIndex({Reg(1, kMacA, IPv4(10, 0, 0, 5), false, QStringLiteral("Kim"), QStringLiteral("0101")),
                               Reg(2, kMacE, 0, true, QStringLiteral("Park"), QString()),
                               Reg(3, kMacF, IPv4(10, 0, 2, 99), false, QStringLiteral("Lee"), QString())});
}

// The fill tests get their hosts through the byte form and the real decoder, so they start from
// what a server reply would give rather than from hand-made structs.
std::vector<TDetectedHost> Decoded(const std::vector<HostTableRecord>& Records) {
    const QByteArray bytes = kro::test::HostTable(Records);
    return DecodeHostRecords(bytes, static_cast<int>(Records.size()));
}

// Every host row below the tops, depth first: (detected id, row).
std::vector<std::pair<std::int64_t, QModelIndex>> HostRows(const QStandardItemModel& Model) {
    // The indexes are plain QModelIndex values, good only while the model is unchanged. Callers
    // fill the tree first and then walk it.
    std::vector<std::pair<std::int64_t, QModelIndex>> out;
    // A std::function is used because the lambda calls itself by name.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& Parent) {
        for (int r = 0; r < Model.rowCount(Parent); ++r) {
            const QModelIndex row = Model.index(r, 0, Parent);
            // A row without a detected id, such as an address class, reads as 0 here. It is not
            // collected, but the walk still goes below it to reach its hosts.
            const std::int64_t id = row.siblingAtColumn(c_MgmtID).data(Qt::EditRole).toLongLong();
            if (Parent.isValid() && id != 0) {
                out.emplace_back(id, row);
            }
            walk(row);
        }
    };
    walk(QModelIndex());
    // Tree order depends on addresses and classes, so the result is sorted by id to compare with
    // the ascending lists in the test data.
    std::sort(out.begin(), out.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    return out;
}

QString Shown(const QModelIndex& Row, THostColumn Column) {
    return HostCellText(Row.siblingAtColumn(Column));
}

// Qt Test runs each private slot as a test, and Selection once for each row of Selection_data. The
// slots share no members: each builds its own records and model, so their order does not matter.
class U_DetectedHostsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only whole records within the count are read, little-endian, whatever the reply claims.
    void RecordsAreWholeAndLittleEndian() {
        // Every byte of the slot number is different, so a swapped or shifted byte changes the
        // result. The VLAN 0x1234 does the same for a two-byte field.
        HostTableRecord r = Rec(0x0102030405060708LL, 1001, IPv4(192, 168, 1, 20), kMacA, 2, 12);
        r.VLAN = 0x1234;
        r.UpTime = 1234567;
        r.DnTime = 7654321;
        r.HostType = 4;
        r.DHCP = 1;
        r.NetBIOS = "PC-01";
        std::vector<HostTableRecord> ten(10, r);
        const QByteArray bytes = kro::test::HostTable(ten);
        // The smaller of the claimed count and the whole records present wins. Ten records with a
        // claim of 1000 give 10, one byte less gives 9 because the last record is cut, and a claim
        // of 3 gives 3. A negative claim or an empty reply gives none.
        QCOMPARE(DecodeHostRecords(bytes, 1000).size(), std::size_t{10});
        QCOMPARE(DecodeHostRecords(bytes.left(bytes.size() - 1), 1000).size(), std::size_t{9});
        QCOMPARE(DecodeHostRecords(bytes, 3).size(), std::size_t{3});
        QCOMPARE(DecodeHostRecords(bytes, -1).size(), std::size_t{0});
        QCOMPARE(DecodeHostRecords(QByteArray(), 5).size(), std::size_t{0});
        const TDetectedHost h = DecodeHostRecords(bytes, 1).front();
        QCOMPARE(h.MgmtID, 0x0102030405060708LL);
        QCOMPARE(h.DeviceID, 1001);
        QCOMPARE(h.IP_No, IPv4(192, 168, 1, 20));
        QCOMPARE(h.MacNo, kMacA);
        QCOMPARE(h.VLAN, 0x1234);
        QCOMPARE(h.Port, 12);
        QCOMPARE(h.State, 2);
        QCOMPARE(h.UpTime, 1234567);
        QCOMPARE(h.DnTime, 7654321);
        QCOMPARE(h.HostType, 4);
        QVERIFY(h.DHCP);
        QCOMPARE(h.NetBIOSName, QStringLiteral("PC-01"));
        QVERIFY(h.NameReadable);
        QVERIFY(!h.IsIPv6());
    }

    // Which hosts each kind of fill lists.
    void Selection_data() {
        // The flag bits follow from the rows below: 1 admits registered hosts, 2 unregistered, 4
        // online and 8 offline. A host needs its bit from both pairs, so 7 (1+2+4) lists online
        // hosts of either registration. Port -1 means no port filter. Kind 0 finds by address or
        // MAC, kind 1 by name or phone.
        QTest::addColumn<int>("Flags");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QList<int>>("Selected");
        QTest::addColumn<int>("Kind");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QList<qint64>>("Listed");
        const QList<int> root;
        // The root: every active device's hosts; unknown devices, device 0 and free slots never.
        QTest::newRow("root, all flags") << 15 << -1 << root << 0 << QString() << QList<qint64>{1, 2, 4, 5, 6, 7};
        // Host 3 is online too, but its device 1002 is set inactive for every row of this test.
        QTest::newRow("online only") << 7 << -1 << root << 0 << QString() << QList<qint64>{1, 4, 5, 7};
        QTest::newRow("offline only") << 11 << -1 << root << 0 << QString() << QList<qint64>{2, 6};
        // A DHCP registration covers every address of the MAC; a MAC registered with another address does not.
        QTest::newRow("registered only") << 13 << -1 << root << 0 << QString() << QList<qint64>{1, 5, 6};
        QTest::newRow("unregistered only") << 14 << -1 << root << 0 << QString() << QList<qint64>{2, 4, 7};
        QTest::newRow("port filter") << 15 << 3 << root << 0 << QString() << QList<qint64>{1};
        // Group ids and device ids go into the same selection set: 5 reaches host 4 through sw3's
        // group, while 1001 in the next row names a device directly.
        QTest::newRow("a group: its devices") << 15 << -1 << QList<int>{5} << 0 << QString() << QList<qint64>{4};
        QTest::newRow("a device") << 15 << -1 << QList<int>{1001} << 0 << QString() << QList<qint64>{1, 2, 5, 6, 7};
        // The finds pass every filter, the inactive device's hosts included.
        QTest::newRow("address find") << 4 << 3 << QList<int>{1003} << 0 << QStringLiteral("10.0.0.")
                                      << QList<qint64>{1, 2, 3};
        QTest::newRow("MAC find 1A2B") << 15 << -1 << root << 0 << QStringLiteral("1A2B") << QList<qint64>{1};
        // Case and separators do not count in a MAC find, so this row expects the same host as
        // 1A2B.
        QTest::newRow("MAC find 1a:2b") << 15 << -1 << root << 0 << QStringLiteral("1a:2b") << QList<qint64>{1};
        QTest::newRow("MAC find 00-50-56-00-00-e")
            << 15 << -1 << root << 0 << QStringLiteral("00-50-56-00-00-e") << QList<qint64>{5, 6};
        QTest::newRow("name find") << 15 << -1 << root << 1 << QStringLiteral("Kim") << QList<qint64>{1};
        // Part of the number is enough: "010" finds Kim's "0101".
        QTest::newRow("phone find") << 15 << -1 << root << 1 << QStringLiteral("010") << QList<qint64>{1};
        QTest::newRow("name find counts case") << 15 << -1 << root << 1 << QStringLiteral("kim") << QList<qint64>{};
        // The finds look a DHCP host up as (MAC, 0, 0): only the one the server flags as DHCP is found.
        QTest::newRow("name find of a DHCP user")
            << 15 << -1 << root << 1 << QStringLiteral("Park") << QList<qint64>{5};
        QTest::newRow("name find of another address")
            << 15 << -1 << root << 1 << QStringLiteral("Lee") << QList<qint64>{};
    }
    void Selection() {
        QFETCH(int, Flags);
        QFETCH(int, Port);
        QFETCH(QList<int>, Selected);
        QFETCH(int, Kind);
        QFETCH(QString, Text);
        QFETCH(QList<qint64>, Listed);
        TFillSelection selection;
        // An empty list in the test data stands for the root, which the fill takes as All and not
        // as an empty set of ids.
        selection.All = Selected.isEmpty();
        for (int id : Selected) {
            selection.Ids.insert(id);
        }
        selection.Inactive = {1002};
        TFillSettings settings;
        settings.Flags = static_cast<std::uint8_t>(Flags);
        settings.PortFilter = Port;
        settings.FindKind = Kind;
        settings.FindText = Text;
        QStandardItemModel model(0, kHostColumnCount);
        // The tops must exist before the fill, which hangs its rows below them. Row 0 of the model
        // is the IPv4 top and row 1 the IPv6 top.
        const THostTops tops = AddHostTops(model);
        const TFillCounts counts =
            FillHostTree(Decoded(Table()), Devices(), selection, Registrations(), settings, tops);
        QList<qint64> listed;
        for (const auto& [id, row] : HostRows(model)) {
            listed << id;
        }
        QCOMPARE(listed, Listed);
        // The total counts listed hosts and not table records or MACs: hosts 5 and 6 share a MAC
        // and count as two.
        QCOMPARE(counts.Total, static_cast<int>(Listed.size()));
    }

    // The rows' values and texts: duplicates, the router's port names, times, registration, counts.
    void Rows() {
        std::vector<HostTableRecord> t;
        for (int slot : {20, 21, 22, 23}) {
            t.push_back(Rec(slot, 1001, IPv4(10, 0, 3, 1), 0x005056000100 + slot, slot == 23 ? 2 : 1));
        }
        // Slots become 30, 31, 41 and 42, each with its own address, so none of them is a
        // duplicate.
        for (int port : {0, 1, 11, 12}) {
            t.push_back(Rec(30 + port, 1004, IPv4(10, 0, 4, 10 + port), 0x005056000200 + port, 1, port));
        }
        // Index 4 is slot 30, the first record after the four duplicates. Its VLAN 0 is shown as
        // "-", while slot 31 keeps the default and shows "1".
        t[4].VLAN = 0;
        HostTableRecord off = Rec(50, 1001, IPv4(10, 0, 5, 1), 0x005056000300, 2);
        off.UpTime = 86400;      // packed seconds
        off.DnTime = 86400 + 61; // a minute and a second later
        off.NetBIOS = "NB-NAME";
        t.push_back(off);
        HostTableRecord on = Rec(51, 1001, IPv4(10, 0, 0, 5), kMacA, 1);
        on.NetBIOS = "KIMS-PC";
        on.HostType = 6;
        t.push_back(on);
        QStandardItemModel model(0, kHostColumnCount);
        const THostTops tops = AddHostTops(model);
        const TFillCounts counts =
            FillHostTree(Decoded(t), Devices(), TFillSelection{}, Registrations(), TFillSettings{}, tops);
        // Ten is four duplicates, four router hosts, and slots 50 and 51. Slots 23 and 50 are
        // offline, which leaves 8 online, and only slot 51 matches a registration.
        QCOMPARE(counts.Total, 10);
        QCOMPARE(counts.Online, 8);
        QCOMPARE(counts.Registered, 1);
        QCOMPARE(HostHeaderLine(counts),
                 QStringLiteral("Total : 10   Registered : 1   Unregistered : 9  /  Online : 8   Offline : 2"));
        std::map<std::int64_t, QModelIndex> rows;
        for (const auto& [id, row] : HostRows(model)) {
            rows[id] = row;
        }
        // Three online hosts of one address are all marked, the offline one is not.
        for (int slot : {20, 21, 22, 23}) {
            QCOMPARE(rows[slot].siblingAtColumn(c_Dup).data(Qt::EditRole).toBool(), slot != 23);
        }
        QCOMPARE(Shown(rows[30], c_Port), QStringLiteral("WAN"));
        QCOMPARE(Shown(rows[31], c_Port), QStringLiteral("WAN"));
        QCOMPARE(Shown(rows[41], c_Port), QStringLiteral("2.4GHz"));
        QCOMPARE(Shown(rows[42], c_Port), QStringLiteral("5GHz"));
        QCOMPARE(Shown(rows[30], c_VLAN), QStringLiteral("-"));
        QCOMPARE(Shown(rows[31], c_VLAN), QStringLiteral("1"));
        QCOMPARE(Shown(rows[20], c_Port), QStringLiteral("9"));
        QCOMPARE(Shown(rows[30], c_DeviceName), QStringLiteral("**"));
        // Online since and last seen joined for an offline host; its readable NetBIOS name as the host name.
        QCOMPARE(Shown(rows[50], c_UpTime), HostTimeText(86400) + QStringLiteral(" ~ ") + HostTimeText(86461));
        // Without this check the comparison above would also pass if the time text were empty on
        // both sides.
        QVERIFY(!HostTimeText(86400).isEmpty());
        QCOMPARE(Shown(rows[50], c_HostName), QStringLiteral("NB-NAME"));
        QCOMPARE(Shown(rows[20], c_UpTime), QString());
        // The registration's values; the server's name stands in for an empty host name, its type for type 0.
        const QModelIndex kim = rows[51];
        QCOMPARE(Shown(kim, c_UserName), QStringLiteral("Kim"));
        QCOMPARE(Shown(kim, c_HostName), QStringLiteral("KIMS-PC"));
        QCOMPARE(kim.siblingAtColumn(c_DeviceType).data(Qt::EditRole).toInt(), 6);
        QCOMPARE(kim.siblingAtColumn(c_RegMgmtID).data(Qt::EditRole).toLongLong(), 1);
        QCOMPARE(kim.siblingAtColumn(c_UserCode).data(Qt::EditRole).toLongLong(), 101);
        QVERIFY(kim.siblingAtColumn(c_Registerd).data(Qt::EditRole).toBool());
        QCOMPARE(Shown(kim, c_Mac), QStringLiteral("00-1A-2B-3C-4D-5E"));
        // The IP column: the class's text on level 1, three digits of the last octet on level 2.
        QCOMPARE(Shown(kim, c_IP), QStringLiteral("005"));
        const QModelIndex klass = rows[20].parent();
        QCOMPARE(Shown(klass, c_IP), QStringLiteral("10.0.3.0"));
        QCOMPARE(klass.siblingAtColumn(c_Index).data(Qt::EditRole).toString(), QStringLiteral("010.000.003.000"));
        QCOMPARE(rows[20].siblingAtColumn(c_Index).data(Qt::EditRole).toString(), QStringLiteral("010.000.003.001"));
        // Users counts host rows, so the four hosts on one address are 4. The top below counts the
        // classes 10.0.0, 10.0.3, 10.0.4 and 10.0.5.
        QCOMPARE(Shown(klass, c_Mac), QStringLiteral("   4 : Users"));
        QCOMPARE(Shown(model.index(0, 0), c_Mac), QStringLiteral("   4 : Classes"));
        QCOMPARE(model.rowCount(model.index(1, 0)), 0);
    }

    // IPv6 hosts hang below "IP v6" with their address text and a key of both halves.
    void IPv6Host() {
        // The field that holds an IPv4 address carries the first half of an IPv6 one, and the IPv6
        // field the second half.
        HostTableRecord r = Rec(60, 1001, 0x000000000000FE80LL, 0x005056000400, 1);
        r.IPv6 = 0x0100000000000000LL;
        QStandardItemModel model(0, kHostColumnCount);
        const THostTops tops = AddHostTops(model);
        FillHostTree(Decoded({r}), Devices(), TFillSelection{}, TRegistrationIndex{}, TFillSettings{}, tops);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QCOMPARE(model.rowCount(model.index(1, 0)), 1);
        // The host is a direct child of the IPv6 top, with no class row between them as there is
        // for IPv4.
        const QModelIndex row = model.index(0, 0, model.index(1, 0));
        QCOMPARE(row.siblingAtColumn(c_IP_Nov6).data(Qt::EditRole).toLongLong(), 0x0100000000000000LL);
        QCOMPARE(Shown(row, c_IP), HostAddressText(0x000000000000FE80LL, 0x0100000000000000LL));
        // In this key 0xFE80 is written as 254.128 at the end of the first half. The second half
        // has its only set bit in the top byte, and its four octets here are the low ones, all
        // zero.
        QCOMPARE(row.siblingAtColumn(c_Index).data(Qt::EditRole).toString(),
                 QStringLiteral("000.000.254.128/000.000.000.000"));
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the .moc include at the end is needed
// to bring in its meta-object code.
KRO_WIDGET_TEST(U_DetectedHostsTest)

} // namespace
} // namespace kro::console

#include "U_DetectedHosts_test.moc"
