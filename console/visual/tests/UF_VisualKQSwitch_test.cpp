/*
 * Checks how a switch front panel turns a device's raw records into what its port controls show.
 * The first three classes call the free functions for speed codes, uplink masks and port names
 * directly; the last two build a panel from a list of planned controls, bind a device made from a
 * model record, and read the controls back by name. The ranges in the model record decide which
 * controls go into which port array, and bits of Flags[1] pick the layout: 0x10 for GF, 0x80 for
 * XQ, neither for plain. Binding comes first; a later change to the device's state reaches the
 * controls through Refresh or GetState.
 */
#include "console/visual/UF_VisualKQSwitch.h"

#include "console/visual/U_PanelStates.h"
#include "console/visual/U_PortNames.h"
#include "console/visual/U_SpeedStates.h"
#include "console/visual/tests/PanelFixtures.h"
#include "testing/WidgetTest.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace kro::console {
namespace {

using namespace kro::ports;
using namespace kro::console::paneltest;

// The speed-code tables: plain ports show each code at its own speed, the GF, XQ and combo readings take the code
// itself, and a code beyond a table shows pst_100.
class SpeedStatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Enums travel as int columns, because QFETCH needs the exact type the column was declared
    // with; Tables casts the layout back. The same code reads differently by layout: code 3 is
    // pst_1G in the plain table but pst_100 in the GF and combo readings.
    void Tables_data() {
        QTest::addColumn<int>("Layout");
        QTest::addColumn<int>("Code");
        QTest::addColumn<int>("State");
        const int plain = static_cast<int>(TSpeedLayout::Plain);
        const int gf = static_cast<int>(TSpeedLayout::GF);
        const int xq = static_cast<int>(TSpeedLayout::XQ);
        const int combo = static_cast<int>(TSpeedLayout::Combo);
        QTest::newRow("plain none") << plain << 0 << int(pst_Off);
        QTest::newRow("plain 100M") << plain << 2 << int(pst_100);
        QTest::newRow("plain 1G") << plain << 3 << int(pst_1G);
        QTest::newRow("plain 10G") << plain << 4 << int(pst_10G);
        QTest::newRow("plain 40G") << plain << 5 << int(pst_40G);
        QTest::newRow("plain 2.5G") << plain << 6 << int(pst_24G);
        QTest::newRow("plain 5G") << plain << 7 << int(pst_5G);
        QTest::newRow("plain beyond") << plain << 8 << int(pst_100);
        // Code 11 lies past the plain table's last entry, 7, so it falls back to pst_100 just as
        // code 8 does.
        QTest::newRow("plain 2.4G radio") << plain << 11 << int(pst_100);
        QTest::newRow("GF 1G") << gf << 3 << int(pst_100);
        QTest::newRow("GF 10G") << gf << 4 << int(pst_1G);
        // The GF reading reaches one code further than the plain table: 8 still gives pst_40G
        // here, while plain 8 is already beyond.
        QTest::newRow("GF last") << gf << 8 << int(pst_40G);
        QTest::newRow("GF beyond") << gf << 9 << int(pst_100);
        QTest::newRow("XQ 10G") << xq << 4 << int(pst_1G);
        // The lower bound counts too: a negative code takes the same fallback as one past the end.
        QTest::newRow("XQ negative") << xq << -1 << int(pst_100);
        QTest::newRow("combo 1G") << combo << 3 << int(pst_100);
    }
    void Tables() {
        QFETCH(int, Layout);
        QFETCH(int, Code);
        QFETCH(int, State);
        QCOMPARE(int(SpeedState(static_cast<TSpeedLayout>(Layout), Code)), State);
    }
};

// The uplink mask as the panels read it.
class UplinkMaskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void Mask() {
        // Up to 32 ports: the low half in network order, sign-extended.
        auto small = MakeDevice(56, Record(32));
        // Read in network order the first four bytes give 0x80000001, so bits 0 and 31 are set:
        // ports 1 and 32. The 0xAA filler has its lowest bit clear, so port 33 can be set only by
        // extending the sign of the low half, not by reading the upper bytes.
        const std::uint8_t bytes[8] = {0x80, 0, 0, 0x01, 0xAA, 0xAA, 0xAA, 0xAA};
        std::memcpy(&small->StateRecord().PortLinkMask, bytes, 8);
        const std::uint64_t m = UplinkMask(*small);
        QVERIFY(UplinkBit(m, 1));  // lowest bit of the fourth byte
        QVERIFY(UplinkBit(m, 32)); // highest bit of the first byte
        QVERIFY(!UplinkBit(m, 2));
        QVERIFY(!UplinkBit(m, 31));
        QVERIFY(UplinkBit(m, 33)); // the sign fills the upper half
        // From 33 ports the mask counts as it is.
        auto large = MakeDevice(56, Record(48));
        // Bit N-1 stands for port N, so bits 0 and 40 are ports 1 and 41. Swapping the low half
        // here would move bit 0 to bit 24 and lose port 1.
        large->StateRecord().PortLinkMask = (1ull << 0) | (1ull << 40);
        const std::uint64_t l = UplinkMask(*large);
        QVERIFY(UplinkBit(l, 1));
        QVERIFY(UplinkBit(l, 41));
        QVERIFY(!UplinkBit(l, 32));
    }
};

// Short names and captions.
class PortNamesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // PortID is the control's own number and PortNo the number it is looked up by; several rows
    // make them differ to show which one each rule uses. Name is the expected short name, Caption
    // the expected caption with its four leading spaces.
    void Names_data() {
        QTest::addColumn<int>("Model");
        QTest::addColumn<QString>("Alias");
        QTest::addColumn<int>("PortID");
        QTest::addColumn<int>("PortNo");
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("alias #") << 56 << "#" << 3 << 3 << "3"
                                 << "    3";
        // Both # marks are replaced, and by PortNo 7 rather than PortID 5; for model codes 4 and 5
        // below, PortID is put in instead.
        QTest::newRow("alias # twice") << 56 << "ge #/#" << 5 << 7 << "ge 7/7"
                                       << "    ge 7/7";
        QTest::newRow("alias without #") << 56 << "up 1" << 25 << 25 << "up 1"
                                         << "    up 1";
        QTest::newRow("code 4 takes the own number") << 4 << "ge #" << 9 << 2 << "ge 9"
                                                     << "    ge 9";
        QTest::newRow("code 5 takes the own number") << 5 << "#" << 9 << 2 << "9"
                                                     << "    9";
        // PortNo 3 selects the fe range 1 to 10, but the number printed is PortID 30. Choosing the
        // range by 30 would have given "ge", whose range is 15 to 39.
        QTest::newRow("fe range") << 56 << "" << 30 << 3 << "fe 30"
                                  << "    fe 30";
        QTest::newRow("ge range") << 56 << "" << 25 << 25 << "ge 25"
                                  << "    ge 25";
        QTest::newRow("xe range") << 56 << "" << 41 << 41 << "xe 41"
                                  << "    xe 41";
        QTest::newRow("qe range") << 56 << "" << 50 << 50 << "qe 50"
                                  << "    qe 50";
        // Port 60 is in no range, so the short name is empty and the caption is just its leading
        // spaces.
        QTest::newRow("no range") << 56 << "" << 60 << 60 << ""
                                  << "    ";
        // Models 101 and 102 replace the caption by their own text per port, while the short name
        // still follows the ranges.
        QTest::newRow("RKQ301 1") << 101 << "" << 1 << 1 << "fe 1"
                                  << "    WAN";
        QTest::newRow("RKQ302 1") << 102 << "" << 1 << 1 << "fe 1"
                                  << "    ETH0";
        QTest::newRow("RKQ301 2") << 101 << "" << 2 << 2 << "fe 2"
                                  << "    WAN 2";
        QTest::newRow("RKQ302 2") << 102 << "" << 2 << 2 << "fe 2"
                                  << "    ETH1";
        QTest::newRow("NIC") << 101 << "" << 7 << 7 << "fe 7"
                             << "    NIC7";
        // Ports 11 to 14 fall in the gap between the fe range, which ends at 10, and the ge range,
        // which starts at 15. The short name is therefore empty, and the radio caption comes from
        // the port number alone.
        QTest::newRow("2.4G") << 102 << "" << 11 << 11 << ""
                              << "    2.4G";
        QTest::newRow("5G") << 101 << "" << 12 << 12 << ""
                            << "    5G";
        QTest::newRow("5G #2") << 102 << "" << 13 << 13 << ""
                               << "    5.0 GHz #2";
        QTest::newRow("radio beyond") << 101 << "" << 14 << 14 << ""
                                      << "    ";
    }
    void Names() {
        QFETCH(int, Model);
        QFETCH(QString, Alias);
        QFETCH(int, PortID);
        QFETCH(int, PortNo);
        QFETCH(QString, Name);
        QFETCH(QString, Caption);
        TConsoleModelRecord rec = Record(60);
        SetRange(rec.FeRange, 1, 10);
        SetRange(rec.GeRange, 15, 39);
        SetRange(rec.XeRange, 40, 48);
        SetRange(rec.QeRange, 49, 52);
        auto d = MakeDevice(Model, rec);
        TSwitchPort port;
        port.SetPortID(PortID);
        port.SetAlias(Alias);
        QCOMPARE(PortAlias(*d, port, PortNo), Name);
        // The caption is built from the expected name, not from the result of PortAlias, so this
        // checks PortCaption by itself.
        QCOMPARE(PortCaption(*d, PortNo, Name), Caption);
    }
};

// A 24-port panel with four fibre ports 25 to 28, copper 21 to 24 paired with them.
std::vector<TPortPlan> Ports24() {
    // The order of the entries matters: Combos24 refers to them by position, so a port inserted
    // before the end would shift its pairs.
    std::vector<TPortPlan> ports = Row("UTP_", 1, 24, false);
    for (const TPortPlan& s : Row("SFP_", 25, 28, true)) {
        ports.push_back(s);
    }
    return ports;
}
// Pairs are zero-based positions in Ports24: {20, 24} joins UTP_21 and SFP_25. Copper comes first
// here, whereas GFLayout puts the fibre port first.
std::vector<std::pair<int, int>> Combos24() {
    return {{20, 24}, {21, 25}, {22, 26}, {23, 27}};
}

using PanelCase = TCase1;

// DisplayState over state and model records.
class VisualKQSwitchStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Plain layout: the code's own speed inside model codes 16 to 132, pst_100 outside; link down is off; the
    // admin value 2 is down on the port and its partner; uplink bits from the byte-swapped mask.
    void PlainPorts_data() {
        // The model rows sit on both edges of the range: 16 and 132 read the speed table, 15 and
        // 133 do not. Code 3 is thus pst_1G on model 132 but pst_100 on 15. Link values 2 and 0
        // both count as down, and that holds outside the range as well.
        QTest::addColumn<int>("Model");
        QTest::addColumn<int>("Link");
        QTest::addColumn<int>("Speed");
        QTest::addColumn<int>("State");
        QTest::newRow("inside, 1G") << 56 << 1 << 3 << int(pst_1G);
        QTest::newRow("inside, 100M") << 56 << 1 << 2 << int(pst_100);
        QTest::newRow("inside, 10G") << 56 << 1 << 4 << int(pst_10G);
        QTest::newRow("inside, link down") << 56 << 2 << 3 << int(pst_Off);
        QTest::newRow("code 16") << 16 << 1 << 1 << int(pst_10);
        QTest::newRow("code 132") << 132 << 1 << 3 << int(pst_1G);
        QTest::newRow("code 15") << 15 << 1 << 3 << int(pst_100);
        QTest::newRow("code 133") << 133 << 1 << 1 << int(pst_100);
        QTest::newRow("code 133, link down") << 133 << 0 << 1 << int(pst_Off);
    }
    void PlainPorts() {
        QFETCH(int, Model);
        QFETCH(int, Link);
        QFETCH(int, Speed);
        QFETCH(int, State);
        PanelCase c(Ports24());
        auto d = MakeDevice(Model, Record(28));
        SetPort(*d, 5, Link, Speed);
        d->SetPortAdminState(5, 2);
        // 0x10 in the fourth byte is bit 4 of the swapped mask, which is port 5. The top bit stays
        // clear, so no sign spreads into the upper half.
        const std::uint8_t mask[8] = {0, 0, 0, 0x10, 0, 0, 0, 0};
        std::memcpy(&d->StateRecord().PortLinkMask, mask, 8);
        c.Bind(d.get());
        c.Refresh();
        TCustomPort* p = c.P("UTP_05");
        QCOMPARE(int(p->PortState()), State);
        QCOMPARE(p->AdminState(), uds_Down);
        QCOMPARE(c.P("UTP_04")->AdminState(), uds_Up);
        // The uplink mark of port 5 is checked just for the rows with link up.
        if (Link == 1) {
            QVERIFY(p->IsUplink());
        }
        QVERIFY(!c.P("UTP_04")->IsUplink());
        // A fibre primary adds one whatever the model.
        SetPort(*d, 25, 1, 3);
        // The new record shows after another Refresh. Code 3 becomes pst_1G, one state above the
        // code, even in the rows for models 15 and 133 where copper port 5 falls back to pst_100.
        c.Refresh();
        QCOMPARE(c.P("SFP_25")->PortState(), pst_1G);
    }

    // Combo pairs of the plain layout: models 35, 36, 44 and 45 pick the medium by the flag byte and show the
    // fibre port's own code; others move the copper state to the fibre port on flag 2; nothing while the
    // device does not report its health.
    void ComboPairs_data() {
        // In all rows copper 21 has code 2, pst_100 in the plain reading, and fibre 25 has code 4.
        // Copper and Fibre are the states expected after the pair is resolved.
        QTest::addColumn<int>("Model");
        QTest::addColumn<bool>("Health");
        QTest::addColumn<int>("Flag");
        QTest::addColumn<int>("Copper");
        QTest::addColumn<int>("Fibre");
        QTest::addColumn<bool>("FibreUplink");
        // Fibre code 4 gives pst_1G because the combo reading takes the code itself; the plain
        // table would make it pst_10G.
        QTest::newRow("35 flag 2") << 35 << true << 2 << int(pst_Off) << int(pst_1G) << true;
        // With the copper medium picked, the copper port shows the fibre port's code: pst_1G from
        // code 4, not pst_100 from its own code 2. Flag 0 on model 45 below gives the same result
        // as flag 1.
        QTest::newRow("36 flag 1") << 36 << true << 1 << int(pst_1G) << int(pst_Off) << true;
        QTest::newRow("44 flag 2") << 44 << true << 2 << int(pst_Off) << int(pst_1G) << true;
        QTest::newRow("45 flag 0") << 45 << true << 0 << int(pst_1G) << int(pst_Off) << true;
        // Here the fibre port takes over the copper state, pst_100 from code 2, and its own code 4
        // is not used.
        QTest::newRow("other flag 2") << 56 << true << 2 << int(pst_Off) << int(pst_100) << true;
        // Rows without a change leave the fibre port as the bound panel showed it (off).
        QTest::newRow("other flag 1") << 56 << true << 1 << int(pst_100) << int(pst_Off) << false;
        QTest::newRow("35 without health") << 35 << false << 2 << int(pst_100) << int(pst_Off) << false;
        QTest::newRow("other without health") << 56 << false << 2 << int(pst_100) << int(pst_Off) << false;
    }
    void ComboPairs() {
        QFETCH(int, Model);
        QFETCH(bool, Health);
        QFETCH(int, Flag);
        QFETCH(int, Copper);
        QFETCH(int, Fibre);
        QFETCH(bool, FibreUplink);
        PanelCase c(Ports24(), Combos24());
        TConsoleModelRecord rec = Record(24);
        // The SFP range sets where a fibre port's flag byte is: PortTail is indexed from the first
        // port of the range, so 25 reads entry 0.
        SetRange(rec.SFPRange, 25, 28);
        auto d = MakeDevice(Model, rec);
        d->HealthShown = Health;
        SetPort(*d, 21, 1, 2);                                    // copper 21 at 100M
        SetPort(*d, 25, 1, 4);                                    // its fibre partner's own code
        d->PortTail[0] = static_cast<std::uint8_t>(Flag);         // fibre 25: first of the SFP range
        // 0x10 in the second byte is bit 20 after the swap. Port 25 has no bit of its own, so an
        // uplink mark on SFP_25 must have come from its copper partner.
        const std::uint8_t mask[8] = {0, 0x10, 0, 0, 0, 0, 0, 0}; // port 21
        std::memcpy(&d->StateRecord().PortLinkMask, mask, 8);
        c.Bind(d.get());
        c.Refresh();
        QVERIFY(c.P("UTP_21")->IsUplink());
        QCOMPARE(int(c.P("UTP_21")->PortState()), Copper);
        QCOMPARE(int(c.P("SFP_25")->PortState()), Fibre);
        QCOMPARE(c.P("SFP_25")->IsUplink(), FibreUplink);
        // Copper link down turns both off.
        SetPort(*d, 21, 2, 0);
        // The fibre port's own record still says link up with code 4; the copper link alone
        // decides that both go off.
        c.Refresh();
        QCOMPARE(c.P("UTP_21")->PortState(), pst_Off);
        QCOMPARE(c.P("SFP_25")->PortState(), pst_Off);
    }

    // GF layout: fibre ports 21 to 24 with copper partners of the same numbers; the flag byte of the copper
    // range position picks the medium (1: copper); the code itself is shown.
    void GFLayout() {
        // Numbers 21 to 24 exist twice, as UTP_ and as SFP_ controls. The copper ones hold
        // positions 20 to 23 and the fibre ones 24 to 27, which the pairs below rely on.
        std::vector<TPortPlan> ports = Row("UTP_", 1, 24, false);
        for (const auto& s : Row("SFP_", 21, 24, true)) {
            ports.push_back(s);
        }
        PanelCase c(ports, {{24, 20}, {25, 21}, {26, 22}, {27, 23}});
        TConsoleModelRecord rec = Record(24);
        SetRange(rec.CopperRange, 21, 24);
        SetRange(rec.SFPRange, 21, 24);
        // This bit selects the GF layout; without it the plain reading would turn code 4 into
        // pst_10G.
        rec.Flags[1] |= 0x10;
        auto d = MakeDevice(56, rec);
        // Both controls of number 21 share one port record, as do those of 22, so the medium byte
        // has to decide which of the two shows it.
        for (int n : {3, 21, 22}) {
            SetPort(*d, n, 1, 4);
        }
        d->PortTail[0] = 1;                                       // port 21: copper medium
        d->PortTail[1] = 0;                                       // port 22: fibre medium
        const std::uint8_t mask[8] = {0, 0x10, 0, 0, 0, 0, 0, 0}; // port 21
        std::memcpy(&d->StateRecord().PortLinkMask, mask, 8);
        c.Bind(d.get());
        c.Refresh();
        // The medium not picked is turned off, not left as it was: SFP_21 for flag 1, UTP_22 for
        // flag 0.
        QCOMPARE(c.P("SFP_21")->PortState(), pst_Off);
        QCOMPARE(c.P("UTP_21")->PortState(), pst_1G);
        QVERIFY(c.P("UTP_21")->IsUplink());
        QCOMPARE(c.P("SFP_22")->PortState(), pst_1G);
        QCOMPARE(c.P("UTP_22")->PortState(), pst_Off);
        QCOMPARE(c.P("UTP_03")->PortState(), pst_1G); // outside the ranges: the code itself
        QCOMPARE(c.P("UTP_04")->PortState(), pst_Off);
    }

    // XQ layout: only the second SFP and SFPQ ranges take their code; other ports keep what they showed.
    void XQLayout() {
        std::vector<TPortPlan> ports = Row("UTP_", 1, 4, false);
        for (const auto& s : Row("SFP_", 5, 6, true)) {
            ports.push_back(s);
        }
        for (const auto& s : Row("SFPQ_", 7, 8, true)) {
            ports.push_back(s);
        }
        PanelCase c(ports);
        TConsoleModelRecord rec = Record(8);
        SetRange(rec.SFP2Range, 5, 6);
        SetRange(rec.SFPQRange, 7, 8);
        // This bit selects the XQ layout, where code 5 is shown as pst_24G; the plain table would
        // give pst_40G.
        rec.Flags[1] |= 0x80;
        auto d = MakeDevice(56, rec);
        for (int n = 1; n <= 8; ++n) {
            // The copper ports get link and a code too, so UTP_01 still being off at the end shows
            // that the refresh did not write to it.
            SetPort(*d, n, 1, 5);
        }
        SetPort(*d, 8, 2, 5);
        c.Bind(d.get());
        c.Refresh();
        QCOMPARE(c.P("SFP_05")->PortState(), pst_24G);
        QCOMPARE(c.P("SFPQ_07")->PortState(), pst_24G);
        QCOMPARE(c.P("SFPQ_08")->PortState(), pst_Off);
        // The XQ lookup finds no copper port: those stay as bound.
        QCOMPARE(c.P("UTP_01")->PortState(), pst_Off);
    }

    // Wireless ports 11 to 13 show 1G with link, whatever their speed code.
    void WirelessPorts() {
        std::vector<TPortPlan> ports = Row("UTP_", 1, 10, false);
        // The first number belongs to the control's name and the second is the port it answers
        // for: Wifi_24 shows port 11.
        ports.push_back({"Wifi_", 24, 11, 0});
        ports.push_back({"Wifi_", 51, 12, 11});
        ports.push_back({"Wifi_", 52, 13, 12});
        PanelCase c(ports);
        TConsoleModelRecord rec = Record(13);
        rec.Flags[4] |= 0x01;
        auto d = MakeDevice(101, rec);
        // Neither code would give 1G by the plain table: 12 is beyond it and 0 means off. With
        // link up both ports still show pst_1G, and port 13 is off for lack of link despite its
        // code 3.
        SetPort(*d, 11, 1, 12);
        SetPort(*d, 12, 1, 0);
        SetPort(*d, 13, 2, 3);
        c.Bind(d.get());
        c.Refresh();
        QCOMPARE(c.P("Wifi_24")->PortState(), pst_1G);
        QCOMPARE(c.P("Wifi_51")->PortState(), pst_1G);
        QCOMPARE(c.P("Wifi_52")->PortState(), pst_Off);
    }

    // PoE marks of the copper ports by group.
    void PoEMarks() {
        // SetPoE takes the port, its PoE status and its power. For model 56, status 2 with power
        // marks the port on and status 3 marks it off.
        PanelCase c(Row("UTP_", 1, 4, false));
        TConsoleModelRecord rec = Record(4);
        SetRange(rec.CopperRange, 1, 3);
        rec.Flags[1] |= 0x08;
        auto d = MakeDevice(56, rec);
        SetPoE(*d, 1, 2, 40);
        SetPoE(*d, 2, 3, 0);
        // Port 4 has the same values as port 1 but lies outside the copper range 1 to 3, so its
        // mark stays pls_Unknown.
        SetPoE(*d, 4, 2, 40); // outside the copper range
        c.Bind(d.get());
        c.Panel->GetState();
        const auto mark = [&](const char* Name) { return qobject_cast<TSwitchPort*>(c.P(Name))->POEPowerEnable(); };
        QCOMPARE(mark("UTP_01"), pls_ON);
        QCOMPARE(mark("UTP_02"), pls_OFF);
        QCOMPARE(mark("UTP_04"), pls_Unknown);
        // PX group: delivering with power is on, without power off.
        auto px = MakeDevice(90, rec, 1002);
        // Status 2 is not enough for the PX group: port 1 delivers with power 0 and reads off,
        // port 2 with power 15 reads on.
        SetPoE(*px, 1, 2, 0);
        SetPoE(*px, 2, 2, 15);
        // The same panel changes device, so both marks must turn over: port 1 was on and port 2
        // off for the device before.
        c.Panel->Set_Switch(px.get());
        c.Panel->GetState();
        QCOMPARE(mark("UTP_01"), pls_OFF);
        QCOMPARE(mark("UTP_02"), pls_ON);
        // Agent not answering: every mark off.
        px->SetAgentState(2);
        c.Panel->GetState();
        QCOMPARE(mark("UTP_02"), pls_ON); // running PX: delivering still shows
        // Agent state 2 alone leaves the mark on. It goes off once the link state is 3 as well,
        // and after another GetState.
        px->SetLinkState(3);
        c.Panel->GetState();
        QCOMPARE(mark("UTP_02"), pls_OFF);
    }
};

// The port arrays and the lookup order of each layout.
class VisualKQSwitchArraysTest : public QObject {
    Q_OBJECT

    static std::vector<TPortPlan> AllKinds() {
        // Numbers 5 to 8 have both a copper and an SFP control, so a lookup there shows which
        // array is asked first. Numbers 9 to 14 have no copper control.
        std::vector<TPortPlan> ports = Row("UTP_", 1, 8, false);
        for (const auto& s : Row("SFP_", 5, 12, true)) {
            ports.push_back(s);
        }
        for (const auto& s : Row("SFPQ_", 13, 14, true)) {
            ports.push_back(s);
        }
        return ports;
    }

private Q_SLOTS:
    // The first six columns are the inclusive ends of the three ranges, the last three the
    // expected array sizes: 5 to 8 gives 4. A range that is empty, runs backwards, ends past the
    // port count or overlaps one taken before it yields an empty array. The order of precedence is
    // SFP, second SFP, then quad.
    void Ranges_data() {
        QTest::addColumn<int>("Sfp1");
        QTest::addColumn<int>("Sfp2");
        QTest::addColumn<int>("Sfp2b");
        QTest::addColumn<int>("Sfp2c");
        QTest::addColumn<int>("Q1");
        QTest::addColumn<int>("Q2");
        QTest::addColumn<int>("SfpCount");
        QTest::addColumn<int>("Sfp2Count");
        QTest::addColumn<int>("QCount");
        QTest::newRow("all empty") << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("apart") << 5 << 8 << 9 << 12 << 13 << 14 << 4 << 4 << 2;
        // The shared port 9 costs the second range all its entries, not just that one; the first
        // keeps its five.
        QTest::newRow("second starts inside the first") << 5 << 9 << 9 << 12 << 13 << 14 << 5 << 0 << 2;
        QTest::newRow("second ends inside the first") << 9 << 12 << 5 << 9 << 13 << 14 << 4 << 0 << 2;
        // 5 to 13 counts nine entries although the form has no SFP_13; the quad range, sharing
        // port 13, gets none.
        QTest::newRow("quad starts inside the first") << 5 << 13 << 0 << 0 << 13 << 14 << 9 << 0 << 0;
        QTest::newRow("quad ends inside the second") << 5 << 8 << 9 << 13 << 12 << 13 << 4 << 5 << 0;
        QTest::newRow("first ends at 0") << 5 << 0 << 9 << 12 << 0 << 0 << 0 << 4 << 0;
        // With 14 ports, a range of 9 to 15 is dropped whole instead of being cut at 14.
        QTest::newRow("past the port count") << 5 << 8 << 9 << 15 << 0 << 0 << 4 << 0 << 0;
        QTest::newRow("backwards") << 8 << 5 << 9 << 12 << 14 << 13 << 0 << 4 << 0;
    }
    void Ranges() {
        QFETCH(int, Sfp1);
        QFETCH(int, Sfp2);
        QFETCH(int, Sfp2b);
        QFETCH(int, Sfp2c);
        QFETCH(int, Q1);
        QFETCH(int, Q2);
        QFETCH(int, SfpCount);
        QFETCH(int, Sfp2Count);
        QFETCH(int, QCount);
        PanelCase c(AllKinds());
        TConsoleModelRecord rec = Record(14);
        SetRange(rec.SFPRange, Sfp1, Sfp2);
        SetRange(rec.SFP2Range, Sfp2b, Sfp2c);
        SetRange(rec.SFPQRange, Q1, Q2);
        auto d = MakeDevice(56, rec);
        c.Bind(d.get());
        QCOMPARE(int(c.Panel->SFPPorts().size()), SfpCount);
        QCOMPARE(int(c.Panel->SFP2Ports().size()), Sfp2Count);
        QCOMPARE(int(c.Panel->SFPQPorts().size()), QCount);
        // The copper array follows the port count, not the controls on the form: 14 entries for
        // eight UTP_ controls. Entry N-1 belongs to port N and is null where no control has that
        // name.
        QCOMPARE(int(c.Panel->CopperPorts().size()), 14);
        QVERIFY(c.Panel->CopperPorts()[13].isNull()); // no UTP_14 on the form
        // Every control found by name has the menu.
        for (const auto& p : c.Panel->SFPPorts()) {
            // Entries may be null, since a range can name ports that have no control.
            if (p) {
                QCOMPARE(p->DropdownMenu(), c.Panel->Popup_Menu);
            }
        }
    }

    // Which control answers a port number, per layout.
    void LookupOrder_data() {
        // An empty Expected means that no control answers. Ports 5 to 8 tell the layouts apart:
        // for port 6 the plain order gives UTP_06, the GF order SFP_06.
        QTest::addColumn<int>("Layout"); // 0 plain, 1 GF, 2 XQ
        QTest::addColumn<int>("PortNo");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("plain copper first") << 0 << 6 << "UTP_06";
        QTest::newRow("plain SFP when no copper") << 0 << 9 << "SFP_09";
        QTest::newRow("plain second SFP") << 0 << 12 << "SFP_12";
        QTest::newRow("plain beyond") << 0 << 15 << "";
        QTest::newRow("GF SFP first") << 1 << 6 << "SFP_06";
        QTest::newRow("GF copper range") << 1 << 3 << "UTP_03";
        QTest::newRow("GF outside ranges: base entry of that number") << 1 << 2 << "UTP_02";
        QTest::newRow("GF second SFP") << 1 << 11 << "SFP_11";
        QTest::newRow("XQ second SFP") << 2 << 10 << "SFP_10";
        QTest::newRow("XQ quad") << 2 << 13 << "SFPQ_13";
        // GetPort still answers with the copper control in the XQ layout, although the XQ refresh
        // leaves copper ports as they were.
        QTest::newRow("XQ copper: base entry") << 2 << 3 << "UTP_03";
    }
    void LookupOrder() {
        QFETCH(int, Layout);
        QFETCH(int, PortNo);
        QFETCH(QString, Expected);
        PanelCase c(AllKinds());
        TConsoleModelRecord rec = Record(14);
        SetRange(rec.CopperRange, 1, 4);
        SetRange(rec.SFPRange, 5, 8);
        SetRange(rec.SFP2Range, 9, 12);
        SetRange(rec.SFPQRange, 13, 14);
        // Layout 0 sets neither bit and so stays plain.
        if (Layout == 1) {
            rec.Flags[1] |= 0x10;
        } else if (Layout == 2) {
            rec.Flags[1] |= 0x80;
        }
        auto d = MakeDevice(56, rec);
        c.Bind(d.get());
        TCustomPort* p = c.Panel->GetPort(PortNo);
        // A null QString compares equal to the empty string of the "plain beyond" row, so no
        // separate check for a missing control is needed.
        QCOMPARE(p == nullptr ? QString() : p->objectName(), Expected);
        // Through the main form's interface the same control answers.
        QCOMPARE(static_cast<IFrontPanel*>(c.Panel)->GetPort(PortNo), static_cast<QWidget*>(p));
        // This comes last because an inactive panel returns null for port numbers that were
        // answered a moment before.
        c.Panel->SetIsActive(false);
        QCOMPARE(c.Panel->GetPort(PortNo), nullptr);
    }
};

// The test classes are declared in a .cpp file with Q_OBJECT, so the moc file included at the end
// must stay there, after the class definitions it needs.
KRO_WIDGET_TEST(SpeedStatesTest)
KRO_WIDGET_TEST(UplinkMaskTest)
KRO_WIDGET_TEST(PortNamesTest)
KRO_WIDGET_TEST(VisualKQSwitchStateTest)
KRO_WIDGET_TEST(VisualKQSwitchArraysTest)

} // namespace
} // namespace kro::console

#include "UF_VisualKQSwitch_test.moc"
