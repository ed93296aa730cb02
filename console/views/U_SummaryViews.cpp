/*
 * Builds the summary tables of a switch from SNMP answers and turns them into rows of a Qt item
 * model. SummaryDeviceInfo copies what the views need from the device, RunSummaryView picks the
 * reader for a view index, and the reader returns a TSummaryResult of rows and error texts that
 * AppendResultRows puts into the model. Columns of one SNMP table are joined by the OID part
 * behind the column, which OidIndexOf cuts out and TIndexedTable maps to a row. Cells are matched
 * to headings by position alone, so a reader and its list in SummaryColumns have to change
 * together.
 */
#include "console/views/U_SummaryViews.h"

#include "common/CU_Net.h"
#include "common/U_SNMPv3.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_SpeedStates.h"

#include <QLocale>
#include <QStandardItemModel>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kro::console {

// The position is the view index, so the order has to follow the sv constants. SummaryViewIndexOf
// compares these texts exactly: whoever looks a view up by its text must pass the spelling used
// here.
const std::array<const char*, kSummaryViewCount> SummaryViewNames = {
    "Sytems",     "Tables",    "NIC", "ARP",  "IP Address", "Route", "PoE",
    "Statistics", "Interface", "IP",  "ICMP", "TCP",        "UDP",
};

namespace {

// Ends with a dot because a column number is appended to it; kIfHighSpeed is a whole column and
// gets a dot and an index instead.
const QString kIfTable = QStringLiteral("1.3.6.1.2.1.2.2.1.");
const QString kIfHighSpeed = QStringLiteral("1.3.6.1.2.1.31.1.1.1.15");
constexpr int kChassisWalkPause = 300;

// Index is not checked here and must lie within 0 to kSummaryViewCount - 1; a negative one would
// become a huge array position.
QString Name(int Index) {
    return QString::fromLatin1(SummaryViewNames[static_cast<std::size_t>(Index)]);
}

// An SNMP reply can succeed as a whole and still carry "no such object" for a single OID, so a
// true result from Get or Walk does not replace this test.
bool IsValue(const TSNMPObject& Row) {
    switch (Row.ValueType) {
    case SnmpNull:
    case SnmpNoSuchObject:
    case SnmpNoSuchInstance:
    case SnmpEndOfMibView:
        return false;
    default:
        return true;
    }
}

// The text of a value; empty for a missing object.
QString CellText(const TSNMPObject& Row) {
    return IsValue(Row) ? Row.Value : QString();
}

// Formats the raw bytes of the address; a value of another type, including a missing object, gives
// an empty cell.
QString MacText(const TSNMPObject& Row) {
    return Row.ValueType == SnmpOctetString ? MacBinToStr(Row.Raw) : QString();
}

// The input counts tenths of a watt: 154 becomes "15.4W" and 0 becomes "0.0W".
QString OneDecimalWatts(qint64 Tenths) {
    return QString::number(static_cast<double>(Tenths) / 10.0, 'f', 1) + QStringLiteral("W");
}

// Both ends belong to the range, and a first port of 0 marks it as unused. {25, 28} takes ports 25
// to 28, while {0, 0} takes none, not even port 0.
bool InRange(const std::uint8_t (&Range)[2], int Port) {
    return Range[0] > 0 && Port >= Range[0] && Port <= Range[1];
}

// One get of each OID; a failed get leaves its value empty.
QString GetOne(ISummaryAgent& Agent, const QString& Oid) {
    std::vector<TSNMPObject> rows;
    // The empty test has to come before front(), since a get may succeed and bring no row.
    if (!Agent.Get({Oid}, rows) || rows.empty()) {
        return {};
    }
    return CellText(rows.front());
}

// Labelled gets of Prefix + n + ".0" as 64-bit numbers.
TSummaryResult ScalarRows(ISummaryAgent& Agent, const QString& Prefix,
                          std::initializer_list<std::pair<int, const char*>> Items) {
    TSummaryResult r;
    // Each item is a request of its own, so one object the device refuses leaves just its own
    // value empty and the row keeps its label. Prefix "1.3.6.1.2.1.4." with item 3 asks for
    // 1.3.6.1.2.1.4.3.0.
    for (const auto& [n, label] : Items) {
        std::vector<TSNMPObject> rows;
        QString value;
        if (Agent.Get({Prefix + QString::number(n) + QStringLiteral(".0")}, rows) && !rows.empty() &&
            IsValue(rows.front())) {
            value = QString::number(RowNumber(rows.front()));
        }
        r.Rows.push_back({{QString::fromLatin1(label), value}, 5, {}});
    }
    return r;
}

// Reads one ifTable column: a walk for chassis switches, a get of each port's index for other devices.
bool ReadIfColumn(ISummaryAgent& Agent, const TSummaryDeviceInfo& Info, int Column, std::vector<TSNMPObject>& Rows) {
    const QString oid = kIfTable + QString::number(Column);
    Rows.clear();
    if (Info.Chassis) {
        return Agent.Walk(oid, Rows);
    }
    // All ports go into one get, so the answer covers the listed interfaces and not others the
    // device may have, unlike the walk above.
    QStringList oids;
    for (const QString& index : Info.PortIndexes) {
        oids << oid + QLatin1Char('.') + index.trimmed();
    }
    // Without port indexes nothing is sent and the column counts as failed, which the callers
    // report as "not read".
    return !oids.isEmpty() && Agent.Get(oids, Rows);
}

// The port number of an interface index (its place in the device's list), 0 for none.
int PortOfIndex(const TSummaryDeviceInfo& Info, const QString& Index) {
    // Ports count from 1 in list order: with the indexes "1", "2", "49" the index "49" is port 3.
    // If an index stands in the list twice, the first place wins.
    for (int k = 0; k < Info.PortIndexes.size(); ++k) {
        if (Info.PortIndexes[k].trimmed() == Index) {
            return k + 1;
        }
    }
    return 0;
}

} // namespace

// The IP-level views are hidden on IKQ devices, and a wireless device hides PoE even if it
// supports it. Indexes without a rule of their own are shown when they are in range, so a new view
// appears on all devices until it gets a case here.
bool SummaryViewShown(int Index, bool IKQ, bool PoE, bool Wireless) {
    switch (Index) {
    case svIPAddress:
    case svRoute:
    case svIP:
    case svICMP:
        return !IKQ;
    case svPoE:
        return PoE && !Wireless;
    default:
        return Index >= 0 && Index < kSummaryViewCount;
    }
}

int SummaryViewIndexOf(const QString& Text) {
    for (int i = 0; i < kSummaryViewCount; ++i) {
        if (Text == Name(i)) {
            return i;
        }
    }
    // An unknown text falls back to the first view, so the caller gets a usable index but cannot
    // tell a miss from a hit on view 0.
    return 0;
}

// Gives the tree of views: the system view is the root with parent -1, and the two groups hang
// below it. An index out of range also gives -1.
int SummaryViewParent(int Index) {
    if (Index <= 0 || Index >= kSummaryViewCount) {
        return -1;
    }
    if (Index == svTables || Index == svStatistics) {
        return svSystem;
    }
    // Relies on the numeric order of the sv constants: views below svStatistics belong to the
    // tables, those above it to the statistics. A new view therefore has to be inserted on the
    // right side of svStatistics, or it lands in the wrong group.
    return Index < svStatistics ? svTables : svStatistics;
}

// These texts fill the second cell of the rows made by ShowGroupInfo. The root and the two groups
// have none and give an empty text.
QString SummaryViewDescription(int Index) {
    switch (Index) {
    case svNIC:
        return QStringLiteral("A list of interface entries. The number of entries is given by the value of ifNumber.");
    case svARP:
        return QStringLiteral(
            "The Address Translation tables contain the NetworkAddress to 'physical' address equivalences.");
    case svIPAddress:
        return QStringLiteral("The table of addressing information relevant to this entity's IP addresses.");
    case svRoute:
        return QStringLiteral("This entity's IP Routing table.");
    case svPoE:
        return QStringLiteral("A table of objects that display and control the power characteristics of power "
                              "Ethernet ports on a Power Source Entity(PSE) device.");
    case svInterface:
        return QStringLiteral("Ethernet statistics information");
    case svIP:
        return QStringLiteral("IP protocol information");
    case svICMP:
        return QStringLiteral("ICMP protocol information");
    case svTCP:
        return QStringLiteral("TCP protocol information");
    case svUDP:
        return QStringLiteral("UDP protocol information");
    default:
        return {};
    }
}

// The place in the list is the cell number used by the readers, and Kind goes to ColumnAlignment.
// ResultCellStyle finds its columns by the captions "Speed", "Admin Status" and "Oper Status", so
// renaming one of these turns its colours off.
std::vector<TResultColumn> SummaryColumns(int Index, bool Wireless, bool IKQ) {
    auto c = [](const char* Caption, int Kind, int Width) {
        return TResultColumn{QString::fromLatin1(Caption), Kind, Width};
    };
    switch (Index) {
    case svSystem:
        return {c("Name", 0, 170), c("Value", 0, 750)};
    case svTables:
    case svStatistics:
        return {c("Name", 0, 100), c("Description", 0, 650)};
    case svNIC:
        // A wireless device gets another set of seventeen headings, for which RunSummaryView
        // returns no rows; they do not fit the seven cells built by GetInterfaceTable.
        if (Wireless) {
            return {c("Interface", 0, 110),      c("ESSID", 4, 90),
                    c("Access Point", 4, 115),   c("Mode", 4, 45),
                    c("Channel", 4, 90),         c("Tx-Power", 4, 60),
                    c("Link Quality", 4, 60),    c("Signal", 4, 55),
                    c("Noise", 4, 55),           c("Bit Rate", 4, 60),
                    c("Encryption", 4, 120),     c("Type", 4, 50),
                    c("HW Mode(s)", 4, 80),      c("Hardware", 4, 100),
                    c("TX power offset", 4, 90), c("Frequency offset", 4, 60),
                    c("Supports VAPs", 4, 60)};
        }
        return {c("Interface", 0, 160), c("MAC Address", 4, 140), c("Speed", 3, 60),      c("Index", 4, IKQ ? 80 : 50),
                c("Type", 0, 145),      c("Admin Status", 4, 80), c("Oper Status", 4, 80)};
    case svARP:
        return {c("IP Address", 0, 180), c("MAC Address", 0, 150)};
    case svIPAddress:
        return {c("IP Address", 0, 250), c("Netmask", 0, 250)};
    case svRoute:
        return {c("Network Destination", 0, 150), c("Netmask", 0, 150), c("Gateway", 0, 150),
                c("Interface(Description)", 4, 130)};
    case svPoE:
        return {c("Port", 0, 85),     c("Power Enable", 4, 85),      c("Limit Type", 4, 80),
                c("Priority", 4, 70), c("Detection Status", 4, 120), c("Power Class", 4, 90),
                c("Power", 4, 70)};
    case svInterface:
        // The rows of ShowInterfaceStatistics carry five cells; the last two hold keys and have no
        // heading, so AppendResultRows leaves them out.
        return {c("Interface Description", 0, 180), c("Received", 1, 180), c("Sent", 1, 180)};
    case svIP:
        // The third column is filled by ShowIPInterfaceStatistics alone. ShowIPStatistics returns
        // two cells a row, and AppendResultRows pads the rest with an empty item.
        return {c("IP Description", 0, 300), c("Value", 1, 100), c("Oid", 0, 500)};
    case svICMP:
        return {c("ICMP Description", 0, 180), c("Received", 1, 110), c("Sent", 1, 110)};
    case svTCP:
        return {c("TCP Description", 0, 200), c("Value", 1, 110)};
    case svUDP:
        return {c("UDP Description", 0, 200), c("Value", 1, 110)};
    default:
        return {};
    }
}

Qt::Alignment ColumnAlignment(int Kind) {
    // Kinds 1, 2 and 3 are aligned alike; kind 0 and unknown kinds go to the left.
    switch (Kind) {
    case 1:
    case 2:
    case 3:
        return Qt::AlignRight | Qt::AlignVCenter;
    case 4:
        return Qt::AlignCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Takes a copy of the device's state, so that the views work on this record and do not touch the
// device object while they wait for SNMP answers.
TSummaryDeviceInfo SummaryDeviceInfo(const TKRODevice& Device) {
    TSummaryDeviceInfo i;
    i.DeviceID = Device.DEVICE_ID;
    i.OwnKind = Device.IsTVEDevice();
    i.IKQ = Device.IsIKQModel();
    i.Wireless = Device.IsWirelessModel();
    i.Chassis = Device.IsBackboneModel();
    i.PoE = Device.SupportsPoE();
    i.GeXe = Device.HasGeXePorts();
    i.LinkState = Device.LinkState();
    i.PortCount = Device.GetPortCount();
    i.Model = Device.ModelRecord();
    // This list serves as the interface indexes: ReadIfColumn appends its entries to OIDs, and
    // PortOfIndex takes the place in it as the port number.
    i.PortIndexes = Device.GetPortNameList(0);
    // Ports count from 1 and the lists from 0, so port p is found at p - 1. All three lists grow
    // in the same pass and stay equally long, which ShowPoETable relies on when it indexes
    // PoEAdmin by the length of PoEEntries.
    for (int p = 1; p <= i.PortCount; ++p) {
        i.OperStates.push_back(Device.GetPortState(p));
        const TPoEEntry e = PoEEntry(Device, p);
        // Packs the entry by fixed offsets: enable, limit, priority, status and class in bytes 0
        // to 4, then the power in bytes 5 to 8 in the machine's byte order. ShowPoETable unpacks
        // by the same offsets, so both must change together.
        QByteArray entry(kPoEEntrySize, '\0');
        entry[0] = static_cast<char>(e.Enable);
        entry[1] = static_cast<char>(e.Limit);
        entry[2] = static_cast<char>(e.Priority);
        entry[3] = static_cast<char>(e.Status);
        entry[4] = static_cast<char>(e.Class);
        // The power starts at an odd offset, so it is copied bytewise instead of being written
        // through an integer pointer, which could be misaligned.
        std::memcpy(entry.data() + 5, &e.Power, 4);
        i.PoEEntries.push_back(entry);
        i.PoEAdmin.push_back(Device.GetPortPoEState(p));
    }
    return i;
}

// ---- Text rules

QString OidIndexOf(const QString& Column, const QString& Oid) {
    // Either OID may come with a leading dot; both are brought to the form without it, since the
    // comparison below is one of plain text.
    QString column = Column;
    if (column.startsWith(QLatin1Char('.'))) {
        column.remove(0, 1);
    }
    QString oid = Oid;
    if (oid.startsWith(QLatin1Char('.'))) {
        oid.remove(0, 1);
    }
    // The length test comes first: it ensures a non-empty index and makes the access at
    // column.size() valid. The dot test keeps columns apart that share a beginning: for column
    // "1.3.6.1.2.1.2.2.1.2" the OID ending in ".2.17" gives "17", while one ending in ".20.5"
    // starts with the same text but gives an empty result.
    if (oid.size() <= column.size() + 1 || !oid.startsWith(column) || oid[column.size()] != QLatin1Char('.')) {
        return {};
    }
    return oid.mid(column.size() + 1);
}

// Turns ifSpeed, in bits per second, into the text of the speed cell. HighSpeed may be null;
// otherwise it is set on each path and tells the caller to ask ifHighSpeed for the real speed.
QString SpeedText(qint64 Speed, bool Chassis, bool* HighSpeed) {
    if (HighSpeed != nullptr) {
        *HighSpeed = false;
    }
    // Rounding to four decimals lets the comparisons with 1000.0 and 2500.0 succeed for slightly
    // uneven values: 1,000,000,049 gives 1000.000049, which rounds to 1000 and shows as "1 G".
    const double mbps = std::round(static_cast<double>(Speed) / 1000000.0 * 10000.0) / 10000.0;
    if (mbps == 1000.0) {
        return QStringLiteral("1 G");
    }
    if (mbps == 2500.0) {
        return QStringLiteral("2.5 G");
    }
    // These are the largest signed and unsigned 32-bit numbers, which an agent reports when the
    // speed does not fit into ifSpeed. The text stays empty, and only for devices other than a
    // chassis is the second query requested.
    if (Speed == 2147483647LL || Speed == 4294967295LL) {
        if (!Chassis && HighSpeed != nullptr) {
            *HighSpeed = true;
        }
        return {};
    }
    // Catches ten gigabit cut to 32 bits: 10,000,000,000 less twice 4,294,967,296 is
    // 1,410,065,408, and whole division by a million gives 1410. It has to stand before the
    // general case, which would print "1410 M".
    if (Speed / 1000000 == 1410) {
        return QStringLiteral("10 G");
    }
    return QStringLiteral("%1 M").arg(std::llround(static_cast<double>(Speed) / 1000000.0));
}

// ifHighSpeed counts in millions of bits per second and is shown in whole G: 10000 gives "10 G". A
// port without link shows "0 M" whatever speed the agent names.
QString HighSpeedText(qint64 Mbps, bool Up) {
    if (!Up) {
        return QStringLiteral("0 M");
    }
    return QStringLiteral("%1 G").arg(std::llround(static_cast<double>(Mbps) / 1000.0));
}

QString AdminStatusText(qint64 Value) {
    switch (Value) {
    case 1:
        return QStringLiteral("Up");
    case 2:
        return QStringLiteral("Down");
    case 3:
        return QStringLiteral("Test");
    // A missing value arrives here as 0 from GetInterfaceTable and gives an empty cell.
    default:
        return {};
    }
}

QString OperStatusText(std::int32_t PortStateValue) {
    // The value carries the speed code, duplex and negotiation above the link byte.
    switch (LinkOf(PortStateValue)) {
    case 0:
        return QStringLiteral("Down");
    case 1:
        return QStringLiteral("Up");
    default:
        return {};
    }
}

// The first matching range wins, so an xe or qe range goes before an overlapping ge range. With
// GeXe set, a port outside the fast ranges is named ge without looking at the fe range. Ranges ge
// {1, 24} and xe {25, 28} give "ge 3" and "xe 25"; a port that matches nothing keeps the blank
// before its number.
QString PoEPortName(const TSummaryDeviceInfo& Info, int Port) {
    QString prefix;
    if (InRange(Info.Model.XeRange, Port) || InRange(Info.Model.QeRange, Port)) {
        prefix = QStringLiteral("xe");
    } else if (InRange(Info.Model.GeRange, Port) || Info.GeXe) {
        prefix = QStringLiteral("ge");
    } else if (InRange(Info.Model.FeRange, Port)) {
        prefix = QStringLiteral("fe");
    }
    return prefix + QLatin1Char(' ') + QString::number(Port);
}

QString HexWithDash(const QByteArray& Raw) {
    QString hex = QString::fromLatin1(Raw.toHex().toUpper());
    // Six hex digits are three bytes, so the dash splits a MAC address in half: 00 1a 2b 3c 4d 5e
    // becomes "001A2B-3C4D5E". Three bytes or fewer stay without a dash.
    if (hex.size() > 6) {
        hex.insert(6, QLatin1Char('-'));
    }
    return hex;
}

QString GroupedNumber(qint64 Value) {
    // The locale is fixed, so the grouping does not follow the settings of the computer: 1234567
    // is "1,234,567" everywhere.
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(Value);
}

// Missing objects and texts that are no number both give 0. A caller that has to tell them from a
// real zero must test IsValue first, as GetInterfaceTable does.
qint64 RowNumber(const TSNMPObject& Row) {
    if (!IsValue(Row)) {
        return 0;
    }
    bool ok = false;
    const qint64 v = Row.Value.trimmed().toLongLong(&ok);
    if (ok) {
        return v;
    }
    // A 64-bit counter can exceed the signed range, so it is tried again as unsigned. Its bits are
    // kept in the signed result: 18446744073709551615 comes back as -1.
    const quint64 u = Row.Value.trimmed().toULongLong(&ok);
    return ok ? static_cast<qint64>(u) : 0;
}

// Makes the rows of the table, one for each index of this column, and has to run before
// FillColumn, which adds none. FColumns must be at least 1, since cell 0 is written without a
// test.
void TIndexedTable::AddRows(const QString& Column, const std::vector<TSNMPObject>& Values, const TFormat& Format,
                            int Image) {
    for (const TSNMPObject& v : Values) {
        const QString index = OidIndexOf(Column, v.Oid);
        // Skips an OID outside the column and an index that has a row already, so the first value
        // of an index is the one kept.
        if (index.isEmpty() || FIndex.contains(index)) {
            continue;
        }
        TResultRow row;
        row.Cells = QStringList(FColumns, QString());
        row.Cells[0] = Format(v);
        row.Image = Image;
        // Stored before the push, when the size of FRows is still the position the new row will
        // take.
        FIndex.insert(index, static_cast<int>(FRows.size()));
        FRows.push_back(std::move(row));
    }
}

void TIndexedTable::FillColumn(const QString& Column, const std::vector<TSNMPObject>& Values, int Cell,
                               const TFormat& Format) {
    if (Cell < 0 || Cell >= FColumns) {
        return;
    }
    for (const TSNMPObject& v : Values) {
        // An OID outside the column gives an empty index; AddRows stores no empty index, so the
        // lookup ends at -1 and the value is dropped.
        const int row = FIndex.value(OidIndexOf(Column, v.Oid), -1);
        if (row >= 0) {
            FRows[static_cast<std::size_t>(row)].Cells[Cell] = Format(v);
        }
    }
}

// ---- The views

TSummaryResult ShowSystemInfo(ISummaryAgent& Agent, double Now) {
    TSummaryResult r;
    // One probing get decides the branch: if the private object has a text, all six values are
    // read from the private branch, otherwise from the standard system group. Both are read with
    // the same numbers 1 to 6.
    const QString own = GetOne(Agent, QStringLiteral("1.3.6.1.4.1.59046.1.1.1.3.0"));
    const QString base = own.isEmpty() ? QStringLiteral("1.3.6.1.2.1.1.") : QStringLiteral("1.3.6.1.4.1.59046.1.1.1.");
    QStringList oids;
    for (int n = 1; n <= 6; ++n) {
        oids << base + QString::number(n) + QStringLiteral(".0");
    }
    std::vector<TSNMPObject> rows;
    if (!Agent.Get(oids, rows)) {
        r.Errors << QStringLiteral("ShowSystemInfo : no answer");
        return r;
    }
    // The labels are matched to the answers by position, k = 0 belonging to object 1. The null
    // entry is object 5, which is asked for but not shown; the get must keep it, or "Location"
    // would be put beside the wrong value.
    static const char* const kLabels[] = {"Description", "ObjectID", "UpTime", "Contact", nullptr, "Location"};
    for (std::size_t k = 0; k < rows.size() && k < 6; ++k) {
        if (kLabels[k] == nullptr) {
            continue;
        }
        const TSNMPObject& v = rows[k];
        // Only time ticks are formatted with Now; if the object comes as another type, its text is
        // shown as it is.
        const QString text =
            v.ValueType == SnmpTimeTicks ? TSimpleSNMPAgent::FormatSysUpTime(RowNumber(v), Now) : CellText(v);
        r.Rows.push_back({{QString::fromLatin1(kLabels[k]), text}, 37, {}});
    }
    return r;
}

TSummaryResult GetInterfaceTable(ISummaryAgent& Agent, const TSummaryDeviceInfo& Info) {
    TSummaryResult r;
    TIndexedTable table(7);
    QStringList highSpeed;
    // The ifTable columns of the cells that are read: ifDescr, ifPhysAddress, ifSpeed, ifAdminStatus.
    const std::array<std::pair<int, int>, 4> columns = {{{2, 0}, {6, 1}, {5, 2}, {7, 5}}};
    // The first pair creates the rows, so ifDescr has to stay at the front; the later columns only
    // fill rows that exist.
    bool first = true;
    for (const auto& [n, cell] : columns) {
        const QString column = kIfTable + QString::number(n);
        std::vector<TSNMPObject> values;
        if (!ReadIfColumn(Agent, Info, n, values)) {
            r.Errors << QStringLiteral("FM_SNMPSummary.GetInterfaceTable : %1 not read").arg(column);
            // A failed column ends the reading, so the columns after it stay empty too. The rows
            // collected so far are still returned with the error.
            break;
        }
        if (first) {
            table.AddRows(
                column, values, [](const TSNMPObject& v) { return CellText(v); }, 5);
            // The second pass over the same values fills the cells that need no further request:
            // index, type and operating state. RowOf gives -1 for values that AddRows rejected.
            for (const TSNMPObject& v : values) {
                const QString index = OidIndexOf(column, v.Oid);
                const int row = table.RowOf(index);
                if (row < 0) {
                    continue;
                }
                TResultRow& rr = table.Rows()[static_cast<std::size_t>(row)];
                // An interface without a description is kept and marked by its text and another
                // image instead of being left out.
                if (rr.Cells[0].isEmpty()) {
                    rr.Cells[0] = QStringLiteral("no switch port");
                    rr.Image = 6;
                }
                rr.Cells[3] = index;
                // A fixed text; the ifType column is not requested.
                rr.Cells[4] = QStringLiteral("ethernet-csmacd(6)");
                int port = PortOfIndex(Info, index);
                // An index that is not in the port list falls back to the row's place, counted
                // from 1. The state then comes from the device record and not from SNMP; if the
                // record has no such port, the cell stays empty.
                if (port == 0) {
                    port = row + 1;
                }
                if (port >= 1 && port <= static_cast<int>(Info.OperStates.size())) {
                    rr.Cells[6] = OperStatusText(Info.OperStates[static_cast<std::size_t>(port - 1)]);
                }
            }
            first = false;
            continue;
        }
        for (const TSNMPObject& v : values) {
            const QString index = OidIndexOf(column, v.Oid);
            const int row = table.RowOf(index);
            if (row < 0) {
                continue;
            }
            QString& text = table.Rows()[static_cast<std::size_t>(row)].Cells[cell];
            if (n == 6) {
                text = MacText(v);
            } else if (n == 5) {
                bool high = false;
                // The test keeps a missing speed apart from a real zero: the first leaves the cell
                // empty, the second shows "0 M".
                text = IsValue(v) ? SpeedText(RowNumber(v), Info.Chassis, &high) : QString();
                if (high) {
                    highSpeed << index;
                }
            } else if (n == 7) {
                const qint64 state = IsValue(v) ? RowNumber(v) : 0;
                text = AdminStatusText(state);
                // There is no fallback to the row's place here, as there is for the operating
                // state: an interface that is not in the port list changes no port's admin state.
                // A missing value is not handed on either.
                if (const int port = PortOfIndex(Info, index); port > 0 && IsValue(v)) {
                    r.AdminStates.emplace_back(port, static_cast<int>(state));
                }
            }
        }
    }
    // The interfaces whose ifSpeed was at its limit are asked for together in one get, after the
    // loop, when all rows and operating states are in place.
    if (!highSpeed.isEmpty()) {
        QStringList oids;
        for (const QString& index : highSpeed) {
            oids << kIfHighSpeed + QLatin1Char('.') + index;
        }
        std::vector<TSNMPObject> values;
        if (Agent.Get(oids, values)) {
            for (const TSNMPObject& v : values) {
                const int row = table.RowOf(OidIndexOf(kIfHighSpeed, v.Oid));
                if (row < 0) {
                    r.Errors << QStringLiteral("3. FM_SNMPSummary.GetInterfaceTable : %1 has no row").arg(v.Oid);
                    // The first answer that fits no row ends the loop; speeds filled before it
                    // stay, those after it remain empty.
                    break;
                }
                TResultRow& rr = table.Rows()[static_cast<std::size_t>(row)];
                // Cell 6 was filled along with the first column, so the link state is known here.
                // A port with an answer of 10000 shows "10 G" if it is up and "0 M" if not.
                rr.Cells[2] = IsValue(v) ? HighSpeedText(RowNumber(v), rr.Cells[6] == QStringLiteral("Up")) : QString();
            }
        } else {
            r.Errors << QStringLiteral("3. FM_SNMPSummary.GetInterfaceTable : ifHighSpeed not read");
        }
    }
    r.Rows = std::move(table.Rows());
    return r;
}

namespace {

// A table of a walked first column and further walked columns matched by index.
TSummaryResult WalkedTable(ISummaryAgent& Agent, const QString& Template, int Columns, int RowColumn,
                           const std::vector<std::pair<int, TIndexedTable::TFormat>>& More) {
    TSummaryResult r;
    TIndexedTable table(Columns);
    const auto text = [](const TSNMPObject& v) { return CellText(v); };
    std::vector<TSNMPObject> values;
    const QString first = Template + QString::number(RowColumn);
    // Without the first column there are no rows to fill, so its failure ends the table; a failure
    // further down costs just the cells of that column.
    if (!Agent.Walk(first, values)) {
        r.Errors << first + QStringLiteral(" not read");
        return r;
    }
    table.AddRows(first, values, text, 5);
    // Cell 0 belongs to the row column, and the entries of More take cells 1, 2 and so on in their
    // order. Columns has to be one more than their number, as FillColumn ignores cells beyond the
    // width.
    int cell = 1;
    for (const auto& [n, format] : More) {
        const QString column = Template + QString::number(n);
        values.clear();
        if (Agent.Walk(column, values)) {
            // An empty function object tests false, so an entry such as {3, {}} means the plain
            // text of the value.
            table.FillColumn(column, values, cell, format ? format : TIndexedTable::TFormat(text));
        } else {
            r.Errors << column + QStringLiteral(" not read");
        }
        // Counts on after a failed column too, so that the following ones keep their places under
        // the headings.
        ++cell;
    }
    r.Rows = std::move(table.Rows());
    return r;
}

} // namespace

TSummaryResult ShowARPTable(ISummaryAgent& Agent) {
    // Column 3, the IP address, makes the rows and column 2, the MAC address, fills cell 1; both
    // share the same index, so the order of the walks' answers does not matter.
    return WalkedTable(Agent, QStringLiteral("1.3.6.1.2.1.4.22.1."), 2, 3, {{2, MacText}});
}

TSummaryResult GetArpTable_iKQxxx(ISummaryAgent& Agent) {
    TSummaryResult r;
    const QString column = QStringLiteral("1.3.6.1.2.1.4.35.1.4");
    std::vector<TSNMPObject> values;
    if (!Agent.Walk(column, values)) {
        r.Errors << QStringLiteral("GetArpTable_iKQxxx : no answer");
        return r;
    }
    for (const TSNMPObject& v : values) {
        // This table has no column for the address; it is part of the index. An index
        // "3.1.4.a.b.c.d" holds interface, address type and length before the address, so its last
        // four arcs give "a.b.c.d". With fewer than four arcs the row is kept with an empty
        // address.
        const QStringList arcs = OidIndexOf(column, v.Oid).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        const QString address = arcs.size() >= 4 ? arcs.mid(arcs.size() - 4).join(QLatin1Char('.')) : QString();
        r.Rows.push_back({{address, v.ValueType == SnmpOctetString ? HexWithDash(v.Raw) : QString()}, 5, {}});
    }
    return r;
}

TSummaryResult ShowIPAddressTable(ISummaryAgent& Agent) {
    return WalkedTable(Agent, QStringLiteral("1.3.6.1.2.1.4.20.1."), 2, 1, {{3, {}}});
}

TSummaryResult ShowRouteTable(ISummaryAgent& Agent) {
    // Columns 11, 7 and 2 fill cells 1 to 3 in this order, which has to match the headings
    // Netmask, Gateway and Interface in SummaryColumns.
    return WalkedTable(Agent, QStringLiteral("1.3.6.1.2.1.4.21.1."), 4, 1, {{11, {}}, {7, {}}, {2, {}}});
}

// Sends no request: all values come from the record made by SummaryDeviceInfo, so the table is as
// old as that record.
TSummaryResult ShowPoETable(const TSummaryDeviceInfo& Info) {
    TSummaryResult r;
    // In these cases the result has no rows at all, not even the total.
    if (!Info.PoE || Info.LinkState == 2 || Info.LinkState == 3 || Info.LinkState == 5) {
        return r;
    }
    static const QStringList kLimit = {QStringLiteral("None"), QStringLiteral("Class"), QStringLiteral("User")};
    static const QStringList kPriority = {QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"),
                                          QStringLiteral("Critical")};
    static const QStringList kStatus = {QStringLiteral("None"),        QStringLiteral("Disabled"),
                                        QStringLiteral("Searching"),   QStringLiteral("Delivering"),
                                        QStringLiteral("Test Mode"),   QStringLiteral("Fault"),
                                        QStringLiteral("Other Fault"), QStringLiteral("Requesting")};
    // A code outside the list gives an empty cell, so an unknown value from the device cannot read
    // past the names.
    const auto pick = [](const QStringList& Names, int Index) {
        return Index >= 0 && Index < Names.size() ? Names[Index] : QString();
    };
    qint64 total = 0;
    const int count = std::min<int>(Info.PortCount, static_cast<int>(Info.PoEEntries.size()));
    for (int port = 1; port <= count; ++port) {
        TResultRow row;
        row.Image = 6;
        const QString name = PoEPortName(Info, port);
        // Ports outside the model's PoE range get a fixed row of neutral values, so that each port
        // has its line. A first port of 0 means that the model has no PoE ports.
        if (port >= Info.Model.PoEFirst && port <= Info.Model.PoELast && Info.Model.PoEFirst > 0) {
            const QByteArray& e = Info.PoEEntries[static_cast<std::size_t>(port - 1)];
            const int limit = static_cast<std::int8_t>(e[1]);
            const int priority = static_cast<std::int8_t>(e[2]);
            // Read as signed, so that byte 0xFF is -1. The names are picked with status + 1: -1
            // gives "None", 0 "Disabled" and 2 "Delivering".
            const int status = static_cast<std::int8_t>(e[3]);
            // Read as unsigned, unlike the codes above, so that 0xFF is 255 and fails the test for
            // at most 8 below; as -1 it would pass and be printed.
            const int cls = static_cast<std::uint8_t>(e[4]);
            std::int32_t power = 0;
            std::memcpy(&power, e.constData() + 5, 4);
            const int admin = Info.PoEAdmin[static_cast<std::size_t>(port - 1)];
            // On IKQ devices a nonzero state counts as enabled; on the others just the value 1
            // does.
            const bool enabled = Info.IKQ ? admin != 0 : admin == 1;
            // Summed in tenths and turned into watts once at the end, so the total has no rounding
            // of its own: 154 and 67 give 221, shown as "22.1W".
            total += power;
            row.Cells = {name,
                         enabled ? QStringLiteral("Yes") : QStringLiteral("No"),
                         pick(kLimit, limit),
                         pick(kPriority, priority),
                         pick(kStatus, status + 1),
                         status == 2 && cls <= 8 ? QString::number(cls) : QStringLiteral("N/A"),
                         OneDecimalWatts(power)};
        } else {
            row.Cells = {name,
                         QStringLiteral("N/A"),
                         QStringLiteral("None"),
                         QStringLiteral("Low"),
                         QStringLiteral("Disabled"),
                         QStringLiteral("N/A"),
                         OneDecimalWatts(0)};
        }
        r.Rows.push_back(std::move(row));
    }
    r.Rows.push_back({{QStringLiteral("Total"), {}, {}, {}, {}, {}, OneDecimalWatts(total)}, -1, {}});
    return r;
}

TSummaryResult ShowInterfaceStatistics(ISummaryAgent& Agent, const TSummaryDeviceInfo& Info) {
    TSummaryResult r;
    static const char* const kGroups[] = {"Bytes",    "Unicast packets", "Non-unicast packets",
                                          "Discards", "Errors",          "Unknown protocols"};
    for (int g = 0; g < 6; ++g) {
        r.Rows.push_back(
            {{QString::fromLatin1(kGroups[g]), {}, {}, QString::number(100 + g), QStringLiteral("-%1-").arg(100 + g)},
             6,
             {}});
    }
    // Received and sent columns alternate: an even i is received, an odd i sent, and i / 2 is the
    // group. So i = 3, column 17, is the sent side of "Unicast packets". The last entry, column
    // 15, has no sent side.
    static const int kColumns[] = {10, 16, 11, 17, 12, 18, 13, 19, 14, 20, 15};
    for (int i = 0; i < 11; ++i) {
        const int n = kColumns[i];
        const QString column = kIfTable + QString::number(n);
        std::vector<TSNMPObject> values;
        const bool ok = ReadIfColumn(Agent, Info, n, values);
        // The pause follows a failed walk as well, before the error is handled, so the next walk
        // does not start at once.
        if (Info.Chassis) {
            Agent.Pause(kChassisWalkPause);
        }
        if (!ok) {
            r.Errors << column + QStringLiteral(" not read");
            continue;
        }
        TResultRow& group = r.Rows[static_cast<std::size_t>(i / 2)];
        qint64 sum = 0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const TSNMPObject& v = values[k];
            const qint64 value = RowNumber(v);
            sum += value;
            const QString index = OidIndexOf(column, v.Oid);
            // The received column makes one child for each interface, so it has to be read before
            // its sent column. The last group has no children and shows just the total.
            if (i % 2 == 0 && i < 10) {
                // The key joins group and position: the fifth interface of the second group, i = 2
                // and k = 4, gets 1 * 100 + 4 + 1 = 105.
                const QString key = QString::number((i / 2) * 100 + static_cast<int>(k) + 1);
                group.Children.push_back({{index, QString::number(value), {}, {}, key}, 5, {}});
            } else if (i % 2 == 1) {
                // The sent counter goes to the child of the same interface.
                for (TResultRow& child : group.Children) {
                    if (child.Cells[0] == index) {
                        child.Cells[2] = QString::number(value);
                        break;
                    }
                }
            }
        }
        // The sum covers all values read, including sent ones without a matching child. If the
        // received column failed, the group has no children and still gets its sent total here.
        group.Cells[i % 2 == 0 ? 1 : 2] = GroupedNumber(sum);
    }
    return r;
}

TSummaryResult ShowIPStatistics(ISummaryAgent& Agent) {
    // The rows follow this list and not the OID numbers, which is why 23 stands between 10 and 11.
    // ShowIPInterfaceStatistics uses the same labels in the same order.
    return ScalarRows(Agent, QStringLiteral("1.3.6.1.2.1.4."),
                      {{3, "Packets Received"},
                       {4, "Received Header Errors"},
                       {5, "Received Address Errors"},
                       {6, "Datagrams Forwarded"},
                       {7, "Unknown Protocols Received"},
                       {8, "Received Packets Discarded"},
                       {9, "Received Packets Delivered"},
                       {10, "Output Requests"},
                       {23, "Routing Discards"},
                       {11, "Discarded Output Packets"},
                       {12, "Output Packet No Route"},
                       {14, "Reassembly Required"},
                       {15, "Reassembly Successful"},
                       {16, "Reassembly Failures"},
                       {17, "Datagrams Successfully Fragmented"},
                       {18, "Datagrams Failing Fragmentation"},
                       {19, "Fragments Created"}});
}

TSummaryResult ShowIPInterfaceStatistics(ISummaryAgent& Agent) {
    TSummaryResult r;
    static const char* const kLabels[] = {"Packets Received",
                                          "Received Header Errors",
                                          "Received Address Errors",
                                          "Datagrams Forwarded",
                                          "Unknown Protocols Received",
                                          "Received Packets Discarded",
                                          "Received Packets Delivered",
                                          "Output Requests",
                                          "Routing Discards",
                                          "Discarded Output Packets",
                                          "Output Packet No Route",
                                          "Reassembly Required",
                                          "Reassembly Successful",
                                          "Reassembly Failures",
                                          "Datagrams Successfully Fragmented",
                                          "Datagrams Failing Fragmentation",
                                          "Fragments Created"};
    // These columns belong to the first eight labels by position. The other nine rows are listed
    // with empty cells and cause no request.
    static const int kColumns[] = {3, 7, 9, 12, 10, 17, 18, 20};
    for (int i = 0; i < 17; ++i) {
        TResultRow row{{QString::fromLatin1(kLabels[i]), {}, {}}, 5, {}};
        if (i < 8) {
            std::vector<TSNMPObject> values;
            // Each column has a value for each IP version and interface, so the walk is added up
            // to one number. A failed or empty walk leaves the cells empty and adds no error.
            if (Agent.Walk(QStringLiteral("1.3.6.1.2.1.4.31.3.1.%1").arg(kColumns[i]), values) && !values.empty()) {
                qint64 sum = 0;
                QString oids;
                for (const TSNMPObject& v : values) {
                    if (IsValue(v) && !v.Value.isEmpty()) {
                        sum += RowNumber(v);
                    }
                    // Each OID is listed with a slash before it, "/first/second", including those
                    // of missing values that add nothing to the sum.
                    oids += QLatin1Char('/') + v.Oid;
                }
                row.Cells[1] = QString::number(sum);
                row.Cells[2] = oids;
            }
        }
        r.Rows.push_back(std::move(row));
    }
    return r;
}

TSummaryResult ShowICMPStatistics(ISummaryAgent& Agent) {
    TSummaryResult r;
    std::vector<TSNMPObject> values;
    // A device without ICMP counters gives an empty table and no error text.
    if (!Agent.Walk(QStringLiteral("1.3.6.1.2.1.5"), values) || values.empty()) {
        return r;
    }
    static const char* const kLabels[] = {"Messages",
                                          "Errors",
                                          "Destination Unreachable",
                                          "Time Exceeded",
                                          "Parameter Problems",
                                          "Source Quenchs",
                                          "Redirects",
                                          "Echos",
                                          "Echo Replies",
                                          "Timestamps",
                                          "Timestamp Replies",
                                          "Address Masks",
                                          "Address Mask Replies"};
    // The walk's first 26 values in order; a newer statistics table after them is not read.
    for (std::size_t i = 0; i < 13; ++i) {
        if (i >= values.size()) {
            break;
        }
        // The values are taken by their place in the walk: entry i is the received counter and
        // entry i + 13 the sent one of the same label. This holds only while the walk returns them
        // in OID order without gaps.
        TResultRow row{{QString::fromLatin1(kLabels[i]), QString::number(RowNumber(values[i])), {}}, 5, {}};
        const bool sent = i + 13 < values.size();
        if (sent) {
            row.Cells[2] = QString::number(RowNumber(values[i + 13]));
        }
        r.Rows.push_back(std::move(row));
        // A short walk ends after the first row without a sent value. With 20 values the rows 0 to
        // 6 are complete, row 7 has just its received value, and the rest is left out.
        if (!sent) {
            break;
        }
    }
    return r;
}

TSummaryResult ShowTCPStatistics(ISummaryAgent& Agent) {
    return ScalarRows(Agent, QStringLiteral("1.3.6.1.2.1.6."),
                      {{5, "Active opens"},
                       {6, "Passive opens"},
                       {7, "Failed Connection Attempts"},
                       {8, "Reset Connections"},
                       {9, "Current Connections"},
                       {10, "Segments Received"},
                       {11, "Segments Sent"},
                       {12, "Segments Retransmitted"}});
}

TSummaryResult ShowUDPStatistics(ISummaryAgent& Agent) {
    return ScalarRows(Agent, QStringLiteral("1.3.6.1.2.1.7."),
                      {{1, "Datagrams Received"}, {2, "No Ports"}, {3, "Receive Errors"}, {4, "Datagrams Sent"}});
}

TSummaryResult ShowGroupInfo(int Group, const std::vector<int>& ShownViews) {
    TSummaryResult r;
    // Lists the direct children of the group in the order of ShownViews. A view out of range has
    // parent -1, so while Group is a view index, Name is not reached with a bad one.
    for (int view : ShownViews) {
        if (SummaryViewParent(view) == Group) {
            r.Rows.push_back({{Name(view), SummaryViewDescription(view)}, 3, {}});
        }
    }
    return r;
}

TSummaryResult RunSummaryView(int Index, ISummaryAgent& Agent, const TSummaryDeviceInfo& Info, double Now) {
    switch (Index) {
    case svSystem:
        return ShowSystemInfo(Agent, Now);
    case svNIC:
        // The radio data of a wireless device does not come from ifTable, so the empty result here
        // means "nothing to read by this way" and carries no error.
        return Info.Wireless ? TSummaryResult{} : GetInterfaceTable(Agent, Info);
    case svARP:
        return Info.IKQ ? GetArpTable_iKQxxx(Agent) : ShowARPTable(Agent);
    case svIPAddress:
        return ShowIPAddressTable(Agent);
    case svRoute:
        return ShowRouteTable(Agent);
    case svPoE:
        return ShowPoETable(Info);
    case svInterface:
        return ShowInterfaceStatistics(Agent, Info);
    case svIP:
        return Info.IKQ ? ShowIPInterfaceStatistics(Agent) : ShowIPStatistics(Agent);
    case svICMP:
        return ShowICMPStatistics(Agent);
    case svTCP:
        return ShowTCPStatistics(Agent);
    case svUDP:
        return ShowUDPStatistics(Agent);
    default:
        // The two group views end here as well; their rows come from ShowGroupInfo.
        return {};
    }
}

void AppendResultRows(QStandardItemModel& Model, const std::vector<TResultRow>& Rows,
                      const std::vector<TResultColumn>& Columns) {
    // At least one column, so that the list of items is not empty and first() below is valid even
    // without headings.
    const int columns = std::max<int>(static_cast<int>(Columns.size()), 1);
    // A std::function rather than auto, because the lambda has to call itself by name for the
    // children. It captures by reference and must not outlive this call.
    const std::function<QList<QStandardItem*>(const TResultRow&)> make = [&](const TResultRow& Row) {
        QList<QStandardItem*> items;
        items.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            // Rows may be shorter or longer than the headings: missing cells become empty items,
            // and surplus ones are left out.
            auto* item = new QStandardItem(c < Row.Cells.size() ? Row.Cells[c] : QString());
            item->setEditable(false);
            if (c == 0) {
                item->setData(Row.Image, kResultImageRole);
            }
            if (c < static_cast<int>(Columns.size())) {
                item->setTextAlignment(ColumnAlignment(Columns[static_cast<std::size_t>(c)].Kind));
            }
            items << item;
        }
        for (const TResultRow& child : Row.Children) {
            // Children hang below the item of column 0, where a tree view looks for them.
            // appendRow hands the items over to their parent, and the outermost ones to the model,
            // so nothing is deleted here.
            items.first()->appendRow(make(child));
        }
        return items;
    };
    for (const TResultRow& row : Rows) {
        Model.appendRow(make(row));
    }
}

// ---- Cell colours

std::optional<TCellStyle> ResultCellStyle(int View, const QString& Caption, const QString& Text, bool Focused,
                                          bool Wireless) {
    // No style means that the cell keeps its usual look. Only the interface table of a device that
    // is not wireless is coloured.
    if (Wireless || Text.isEmpty() || View != svNIC) {
        return std::nullopt;
    }
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    const QColor red(Qt::red);
    const QColor blue(Qt::blue);
    const QColor lime(0, 255, 0);
    if (Caption == QStringLiteral("Speed")) {
        QString s = Text;
        // Compared without blanks, so "2.5 G" from SpeedText matches "2.5G". Speeds not named
        // below, such as "10 M" or "0 M", end up black.
        s.remove(QLatin1Char(' '));
        if (s == QStringLiteral("100M")) {
            return TCellStyle{blue, {}, false};
        }
        if (s == QStringLiteral("1G")) {
            return TCellStyle{red, {}, false};
        }
        if (s == QStringLiteral("10G") || s == QStringLiteral("5G") || s == QStringLiteral("2.5G")) {
            return TCellStyle{red, {}, true};
        }
        if (s == QStringLiteral("40G")) {
            return TCellStyle{lime, black, true};
        }
        return TCellStyle{black, {}, false};
    }
    if (Caption == QStringLiteral("Admin Status")) {
        if (Text != QStringLiteral("Up")) {
            return TCellStyle{red, {}, false};
        }
        // White under the focus keeps the text readable on the selection; the warning red above is
        // used with and without focus.
        return TCellStyle{Focused ? white : black, {}, false};
    }
    if (Caption == QStringLiteral("Oper Status")) {
        if (Text == QStringLiteral("Up")) {
            return TCellStyle{Focused ? lime : blue, {}, false};
        }
        return TCellStyle{Focused ? white : black, {}, false};
    }
    return std::nullopt;
}

// The total row brings its own background in both states, unlike most cell styles above, which
// leave it unset.
TCellStyle TotalRowStyle(bool Focused) {
    if (Focused) {
        return TCellStyle{QColor(Qt::white), QColor(Qt::blue), false};
    }
    return TCellStyle{QColor(Qt::black), QColor(250, 249, 245), false};
}

} // namespace kro::console
