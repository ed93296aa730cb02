// The summary's text rules without a device: tab buttons, the status strip, speed texts, PoE rows, index-matched
// columns, a short ICMP walk and the cell colours.

#include "console/views/U_SummaryViews.h"
#include "console/views/tests/SummaryFixture.h"

#include "testing/WidgetTest.h"

#include <QTest>

#include <map>

namespace kro::console {
namespace {

using test::MakeSummaryDevice;

// An agent that answers from a map of OIDs: gets in request order (missing objects as noSuchInstance), walks of
// the objects below a column in map order.
class MapAgent final : public ISummaryAgent {
public:
    std::map<QString, TSNMPObject> Objects;
    QStringList Asked;
    void Put(const QString& Oid, const QString& Value, int Type = SnmpCounter32) {
        Objects[Oid] = TSNMPObject{Oid, Value, Type, Value.toLatin1()};
    }
    bool Get(const QStringList& Oids, std::vector<TSNMPObject>& Rows) override {
        Rows.clear();
        for (const QString& oid : Oids) {
            Asked << oid;
            auto it = Objects.find(oid);
            Rows.push_back(it != Objects.end() ? it->second : TSNMPObject{oid, QString(), SnmpNoSuchInstance, {}});
        }
        return true;
    }
    bool Walk(const QString& Oid, std::vector<TSNMPObject>& Rows) override {
        Asked << QStringLiteral("walk ") + Oid;
        Rows.clear();
        for (const auto& [oid, object] : Objects) {
            if (!OidIndexOf(Oid, oid).isEmpty()) {
                Rows.push_back(object);
            }
        }
        return true;
    }
    void Pause(int) override {}
};

class SummaryRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Which tab buttons a device gives: chassis, iKQ, wireless, PX, IP management, and the program version
    // compared as numbers.
    void TabButtons() {
        struct Case {
            const char* Name;
            int Model;
            bool Own;
            bool IPM;
            const char* Version;
            TTabButtons Want;
        };
        const Case cases[] = {
            {"switch", 56, true, false, "1.0.0", {true, false, true, false, false, false}},
            {"chassis", 133, true, true, "1.0.0", {false, false, false, false, true, false}},
            {"iKQ", 5, true, false, "1.0.0", {true, false, false, false, false, false}},
            {"wireless", 101, true, false, "1.0.0", {true, false, false, true, false, false}},
            {"PX", 90, true, false, "1.0.0", {true, false, true, false, false, false}},
            {"other maker", 56, false, true, "1.0.0", {true, false, false, false, false, false}},
            {"IP management", 56, true, true, "1.0.0", {true, true, true, false, false, true}},
            {"version 0.10.0", 56, true, false, "0.10.0", {true, false, true, false, false, false}},
            {"version 0.9.5", 56, true, false, "0.9.5", {true, false, false, false, false, false}},
            {"version 0.9.6.000", 56, true, false, "0.9.6.000", {true, false, false, false, false, false}},
        };
        for (const Case& c : cases) {
            auto d = MakeSummaryDevice(c.Model, c.Own);
            d->StateRecord().IPMgmtMode = 1;
            const TTabButtons t = TabButtonsFor(*d, d.get(), c.IPM, QString::fromLatin1(c.Version));
            QVERIFY2(t.Traffic == c.Want.Traffic && t.IPList == c.Want.IPList && t.Config == c.Want.Config &&
                         t.WebLogin == c.Want.WebLogin && t.Visual == c.Want.Visual &&
                         t.IPListEnabled == c.Want.IPListEnabled,
                     c.Name);
        }
        QCOMPARE(CompareVersionText(QStringLiteral("0.10.0"), QStringLiteral("0.9.6.000")), 1);
        QCOMPARE(CompareVersionText(QStringLiteral("0.9.6"), QStringLiteral("0.9.6.000")), 0);
    }

    // The status strip: a CPU reading of 100 reads 100, total memory 0 (no memory text), nothing reported yet (no
    // texts), temperatures hidden for PX and iKQ, the outer sensor missing, a device that is not connected, other
    // devices by their gathering flags, the blink.
    void StatusStrip() {
        struct Case {
            const char* Name;
            int Model;
            bool Own;
            int Link;
            int Cpu;
            unsigned Total, Used;
            int Temp, Out;
            std::uint16_t Flags;
            std::uint8_t Alarm;
            const char* CpuText;
            const char* MemText;
            bool Temps, OutTemp, Blink, Fan;
        };
        const Case cases[] = {
            {"CPU 100", 56, true, 4, 100, 2048, 1024, 40, 30, 0, 0, "100 %", "50%", true, true, false, false},
            {"total 0", 56, true, 4, 7, 0, 1024, 40, -100, 0, 0, "7 %", "", true, false, false, false},
            {"nothing reported yet", 56, true, 4, 0, 0, 0, 40, -100, 0, 0, "", "", true, false, false, false},
            {"PX", 90, true, 4, 7, 2048, 1024, 40, 30, 0, 0, "7 %", "50%", false, false, false, false},
            {"iKQ", 5, true, 4, 7, 2048, 1024, 40, 30, 0, 0, "7 %", "50%", false, false, false, false},
            {"not connected", 56, true, 2, 7, 2048, 1024, 40, 30, 0, 0, "0 %", "0%", true, false, false, false},
            {"fan off", 56, true, 4, 7, 2048, 1024, 0, -100, 0, 1, "7 %", "50%", false, false, true, true},
            {"other, CPU only", 56, false, 4, 100, 0, 0, 40, 30, 8, 0, "100 %", "", false, false, false, false},
        };
        for (const Case& c : cases) {
            auto d = MakeSummaryDevice(c.Model, c.Own);
            d->SetLinkState(static_cast<std::uint8_t>(c.Link));
            d->StateRecord().CPUUsage = c.Cpu;
            d->StateRecord().MemTotal = c.Total;
            d->StateRecord().MemUsed = c.Used;
            d->StateRecord().TempCurrent = c.Temp;
            d->StateRecord().TempOutside = c.Out;
            d->SNMPOptions = c.Flags;
            d->AlarmFlags = c.Alarm;
            const TStatusStrip s = StatusStripFor(*d);
            QVERIFY2(s.StateVisible, c.Name);
            QVERIFY2(s.CPUText == QString::fromLatin1(c.CpuText), qPrintable(QString::fromLatin1(c.Name) + s.CPUText));
            QVERIFY2(s.UseMemText == QString::fromLatin1(c.MemText),
                     qPrintable(QString::fromLatin1(c.Name) + s.UseMemText));
            QVERIFY2(s.Temp == c.Temps && s.OutTemp == c.OutTemp && s.Blink == c.Blink && s.Fan == c.Fan, c.Name);
        }
        auto other = MakeSummaryDevice(56, false);
        QVERIFY(!StatusStripFor(*other).StateVisible);
    }

    // ifSpeed texts, and which ports go on to ifHighSpeed.
    void SpeedTexts() {
        struct Case {
            qint64 Speed;
            bool Chassis;
            const char* Text;
            bool High;
        };
        const Case cases[] = {
            {100000000, false, "100 M", false},    {1000000000, false, "1 G", false},
            {2500000000LL, false, "2.5 G", false}, {1410065408, false, "10 G", false},
            {4294967295LL, false, "", true},       {2147483647, false, "", true},
            {2147483647, true, "", false},         {10000000, false, "10 M", false},
        };
        for (const Case& c : cases) {
            bool high = false;
            QCOMPARE(SpeedText(c.Speed, c.Chassis, &high), QString::fromLatin1(c.Text));
            QCOMPARE(high, c.High);
        }
        QCOMPARE(HighSpeedText(40000, true), QStringLiteral("40 G"));
        QCOMPARE(HighSpeedText(40000, false), QStringLiteral("0 M"));
        // Oper Status reads the link byte of the port's state value: 10G up, 1G down, an unknown link byte.
        QCOMPARE(OperStatusText(0x0401), QStringLiteral("Up"));
        QCOMPARE(OperStatusText(0x0300), QStringLiteral("Down"));
        QCOMPARE(OperStatusText(0x0402), QString());
    }

    // PoE rows: names by the port ranges, the entry's texts, the class only while delivering, "0.0W" outside the
    // PoE range, values outside their lists empty, and the total.
    void PoERows() {
        auto d = MakeSummaryDevice(56);
        TConsoleModelRecord rec = d->ModelRecord();
        rec.GeRange[0] = 1;
        rec.GeRange[1] = 3;
        rec.XeRange[0] = 4;
        rec.XeRange[1] = 4;
        rec.PoEFirst = 1;
        rec.PoELast = 3;
        rec.Flags[1] |= 0x08;
        d->SetModelRecord(rec);
        auto entry = [&](int Port, int Limit, int Priority, int Status, int Class, int Power) {
            std::uint8_t* p = d->PoETable.data() + (Port - 1) * kPoEEntrySize;
            p[1] = static_cast<std::uint8_t>(Limit);
            p[2] = static_cast<std::uint8_t>(Priority);
            p[3] = static_cast<std::uint8_t>(Status);
            p[4] = static_cast<std::uint8_t>(Class);
            const std::int32_t power = Power;
            std::memcpy(p + 5, &power, 4);
        };
        entry(1, 1, 3, 2, 4, 153);
        entry(2, 2, 0, 1, 4, 0);
        entry(3, 7, 9, 0xFF, 0, 12);
        d->PortPoEStates = {1, 2, 1, 0};
        const TSummaryResult r = ShowPoETable(SummaryDeviceInfo(*d));
        QCOMPARE(r.Rows.size(), std::size_t(5));
        QCOMPARE(r.Rows[0].Cells, QStringList({"ge 1", "Yes", "Class", "Critical", "Delivering", "4", "15.3W"}));
        QCOMPARE(r.Rows[1].Cells, QStringList({"ge 2", "No", "User", "Low", "Searching", "N/A", "0.0W"}));
        QCOMPARE(r.Rows[2].Cells, QStringList({"ge 3", "Yes", "", "", "None", "N/A", "1.2W"}));
        QCOMPARE(r.Rows[3].Cells, QStringList({"xe 4", "N/A", "None", "Low", "Disabled", "N/A", "0.0W"}));
        QCOMPARE(r.Rows[4].Cells.first(), QStringLiteral("Total"));
        QCOMPARE(r.Rows[4].Cells[6], QStringLiteral("16.5W"));
        QCOMPARE(r.Rows[4].Image, -1);
        // Not while the device is not connected; nothing for a device without PoE.
        d->SetLinkState(3);
        QVERIFY(ShowPoETable(SummaryDeviceInfo(*d)).Rows.empty());
    }

    // A walked column is matched to its rows by the index after its OID: a sparse column leaves the row without a
    // value empty instead of shifting the values up.
    void SparseColumnMatchedByIndex() {
        MapAgent agent;
        const QString dest = QStringLiteral("1.3.6.1.2.1.4.21.1.1.");
        const QString mask = QStringLiteral("1.3.6.1.2.1.4.21.1.11.");
        const QString hop = QStringLiteral("1.3.6.1.2.1.4.21.1.7.");
        for (const char* d : {"10.0.0.0", "10.1.0.0", "10.2.0.0"}) {
            agent.Put(dest + QString::fromLatin1(d), QString::fromLatin1(d), SnmpIpAddress);
            agent.Put(hop + QString::fromLatin1(d), QStringLiteral("10.9.9.9"), SnmpIpAddress);
        }
        agent.Put(mask + QStringLiteral("10.0.0.0"), QStringLiteral("255.0.0.0"), SnmpIpAddress);
        agent.Put(mask + QStringLiteral("10.2.0.0"), QStringLiteral("255.255.0.0"), SnmpIpAddress);
        // A row that vanished between the walks.
        agent.Put(mask + QStringLiteral("10.3.0.0"), QStringLiteral("255.255.255.0"), SnmpIpAddress);
        const TSummaryResult r = ShowRouteTable(agent);
        QCOMPARE(r.Rows.size(), std::size_t(3));
        QCOMPARE(r.Rows[0].Cells, QStringList({"10.0.0.0", "255.0.0.0", "10.9.9.9", ""}));
        QCOMPARE(r.Rows[1].Cells, QStringList({"10.1.0.0", "", "10.9.9.9", ""}));
        QCOMPARE(r.Rows[2].Cells, QStringList({"10.2.0.0", "255.255.0.0", "10.9.9.9", ""}));
    }

    // A walk of the ICMP group shorter than 26 values ends at the first missing one; a longer one is read to its
    // 26th value.
    void ShortIcmpWalk() {
        MapAgent agent;
        for (int n = 1; n <= 15; ++n) {
            agent.Put(QStringLiteral("1.3.6.1.2.1.5.%1.0").arg(n, 2, 10, QLatin1Char('0')), QString::number(n));
        }
        const TSummaryResult r = ShowICMPStatistics(agent);
        QCOMPARE(r.Rows.size(), std::size_t(3));
        QCOMPARE(r.Rows[0].Cells, QStringList({"Messages", "1", "14"}));
        QCOMPARE(r.Rows[1].Cells, QStringList({"Errors", "2", "15"}));
        QCOMPARE(r.Rows[2].Cells, QStringList({"Destination Unreachable", "3", ""}));
        MapAgent empty;
        QVERIFY(ShowICMPStatistics(empty).Rows.empty());

        // An agent that also has the newer statistics table after the 26 values: its rows are not read.
        MapAgent newer;
        for (int n = 1; n <= 26; ++n) {
            newer.Put(QStringLiteral("1.3.6.1.2.1.5.%1.0").arg(n, 2, 10, QLatin1Char('0')), QString::number(n));
        }
        for (int column = 2; column <= 5; ++column) {
            newer.Put(QStringLiteral("1.3.6.1.2.1.5.29.1.%1.1").arg(column), QStringLiteral("900"));
            newer.Put(QStringLiteral("1.3.6.1.2.1.5.30.1.3.1.%1").arg(column), QStringLiteral("901"));
        }
        const TSummaryResult full = ShowICMPStatistics(newer);
        QCOMPARE(full.Rows.size(), std::size_t(13));
        QCOMPARE(full.Rows[0].Cells, QStringList({"Messages", "1", "14"}));
        QCOMPARE(full.Rows[12].Cells, QStringList({"Address Mask Replies", "13", "26"}));
    }

    // Values of other types, empty or missing give empty cells; a value that is no number counts 0.
    void MissingAndOtherValues() {
        MapAgent agent;
        agent.Put(QStringLiteral("1.3.6.1.2.1.7.1.0"), QStringLiteral("12"));
        agent.Put(QStringLiteral("1.3.6.1.2.1.7.2.0"), QStringLiteral("text"), SnmpOctetString);
        agent.Put(QStringLiteral("1.3.6.1.2.1.7.3.0"), QString(), SnmpNull);
        const TSummaryResult r = ShowUDPStatistics(agent);
        QCOMPARE(r.Rows.size(), std::size_t(4));
        QCOMPARE(r.Rows[0].Cells[1], QStringLiteral("12"));
        QCOMPARE(r.Rows[1].Cells[1], QStringLiteral("0"));
        QCOMPARE(r.Rows[2].Cells[1], QString());
        QCOMPARE(r.Rows[3].Cells[1], QString());
        // An ARP address of another type gives an empty cell.
        agent.Put(QStringLiteral("1.3.6.1.2.1.4.35.1.4.1.1.4.10.0.0.9"), QStringLiteral("5"), SnmpInteger);
        const TSummaryResult arp = GetArpTable_iKQxxx(agent);
        QCOMPARE(arp.Rows.size(), std::size_t(1));
        QCOMPARE(arp.Rows[0].Cells, QStringList({"10.0.0.9", ""}));
    }

    // The tree of a device: iKQ and PoE leave views out; names find their indexes.
    void ViewTree() {
        QVERIFY(!SummaryViewShown(svIPAddress, true, false, false));
        QVERIFY(!SummaryViewShown(svICMP, true, false, false));
        QVERIFY(SummaryViewShown(svARP, true, false, false));
        QVERIFY(SummaryViewShown(svPoE, false, true, false));
        QVERIFY(!SummaryViewShown(svPoE, false, true, true));
        QCOMPARE(SummaryViewIndexOf(QStringLiteral("ARP")), 3);
        QCOMPARE(SummaryViewIndexOf(QStringLiteral("Switch 3")), 0);
        const TSummaryResult tables = ShowGroupInfo(svTables, {0, 1, 2, 3, 6, 7, 8});
        QCOMPARE(tables.Rows.size(), std::size_t(3));
        QCOMPARE(tables.Rows[2].Cells[0], QStringLiteral("PoE"));
        QVERIFY(tables.Rows[2].Cells[1].startsWith(QStringLiteral("A table of objects")));
    }

    // Cell colours of the interface table.
    void CellColours() {
        struct Case {
            const char* Caption;
            const char* Text;
            bool Focused;
            QColor Colour;
            bool Bold;
            QColor Background;
        };
        const Case cases[] = {
            {"Speed", "100 M", false, Qt::blue, false, {}},
            {"Speed", "1 G", false, Qt::red, false, {}},
            {"Speed", "2.5 G", false, Qt::red, true, {}},
            {"Speed", "40 G", false, QColor(0, 255, 0), true, Qt::black},
            {"Speed", "10 M", false, Qt::black, false, {}},
            {"Admin Status", "Down", true, Qt::red, false, {}},
            {"Admin Status", "Up", true, Qt::white, false, {}},
            {"Oper Status", "Up", false, Qt::blue, false, {}},
            {"Oper Status", "Up", true, QColor(0, 255, 0), false, {}},
            {"Oper Status", "Down", false, Qt::black, false, {}},
        };
        for (const Case& c : cases) {
            const auto style =
                ResultCellStyle(svNIC, QString::fromLatin1(c.Caption), QString::fromLatin1(c.Text), c.Focused, false);
            QVERIFY2(style.has_value(), c.Text);
            QVERIFY2(style->Text == c.Colour && style->Bold == c.Bold && style->Background == c.Background, c.Text);
        }
        QVERIFY(!ResultCellStyle(svNIC, QStringLiteral("Speed"), QStringLiteral("1 G"), false, true));
        QVERIFY(!ResultCellStyle(svARP, QStringLiteral("Speed"), QStringLiteral("1 G"), false, false));
        QCOMPARE(TotalRowStyle(false).Background, QColor(250, 249, 245));
        QCOMPARE(TotalRowStyle(true).Background, QColor(Qt::blue));
    }
};

KRO_WIDGET_TEST(SummaryRulesTest)

} // namespace
} // namespace kro::console

#include "U_SummaryViews_test.moc"
