/*
 * Drives device and group objects through their setters, raw reply tables and state record, and
 * checks what they report afterwards. The state record is the shared piece: setters such as SetIP
 * write into it, while a test that plays an incoming reply fills it through StateRecord() and must
 * then call UpdateFromStateRecord or SyncAlarmMask before the device's own fields follow. Two
 * helpers build own switches and generic devices, because the two kinds answer many calls
 * differently. Tests of repaint signals and of alarms seen from groups put their devices into a
 * TDeviceList and reach them by ID.
 */
#include "console/core/U_KRO_OBJ.h"

#include "common/CU_Utils.h"
#include "testing/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>

namespace kro::console {
namespace {

// Uses one parent for the logical, department and net class trees alike. Without a model argument
// SetModelCode is not called and the device keeps the code its constructor gave it.
std::unique_ptr<TKRODevice> OwnSwitch(int ID, int Parent = 0, int Model = -1) {
    auto d = std::make_unique<TKRODevice>(Parent, Parent, Parent, ID, QStringLiteral("sw%1").arg(ID));
    // The type is set before the model code, so the device already counts as an own switch when
    // the code arrives.
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    if (Model >= 0) {
        d->SetModelCode(static_cast<std::uint8_t>(Model));
    }
    return d;
}

// Builds a device of another type, for the cases where own switches and other devices must behave
// differently.
std::unique_ptr<TKRODevice> Generic(int ID, int Parent = 0) {
    auto d = std::make_unique<TKRODevice>(Parent, Parent, Parent, ID, QStringLiteral("dev%1").arg(ID));
    d->SetDeviceType(3);
    return d;
}

// The first model code whose shared layout has the property, -1 when none has.
int FindModel(const std::function<bool(const TPortLayoutProfile&)>& Wanted) {
    // Looking a model up by its layout keeps tests independent of a particular code. Callers
    // assert that the result is not negative before they use it.
    for (int code = 0; code < 133; ++code) {
        if (Wanted(ModelLayout(code))) {
            return code;
        }
    }
    return -1;
}

TEST(KRODeviceTest, NewObjectsAndSortKeys) {
    TKRODevice d(1, 2, 3, 1005, QStringLiteral("edge"));
    EXPECT_TRUE(d.IsDevice);
    EXPECT_FALSE(d.IsGroup());
    EXPECT_EQ(d.ModelCode(), 138);
    EXPECT_EQ(d.PortCount, 26);
    EXPECT_EQ(d.LinkState(), 1);
    EXPECT_EQ(d.AgentState(), 0);
    EXPECT_EQ(d.TotMemory, -1);
    EXPECT_EQ(d.SNMPVersion, 2);
    EXPECT_EQ(d.PID_Logical(), 1);
    EXPECT_EQ(d.PID_Department(), 2);
    EXPECT_EQ(d.PID_NetClass(), 3);
    // Without an argument the parent is that of the logical tree.
    EXPECT_EQ(d.GetParentID(), 1);
    // Until a sort index is set, the ID 1005 stands in for it. Zero means "not set", so setting 0
    // further down brings the ID back.
    EXPECT_EQ(d.SortIDX(), 1005);
    d.SetSortIDX(17);
    EXPECT_EQ(d.SortIDX(), 17);
    d.SetSortIDX(0);
    EXPECT_EQ(d.SortIDX(), 1005);
    d.SetMaxChildSortIDX(9);
    // The largest child index only grows: 4 after 9 leaves it at 9.
    d.SetMaxChildSortIDX(4);
    EXPECT_EQ(d.MaxChildSortIDX, 9);
    EXPECT_FALSE(d.IsTVEDevice());
    EXPECT_TRUE(d.GetPortDescript(1).isEmpty());

    TManageGroup g(0, 0, 0, 12, QStringLiteral("floor"));
    EXPECT_TRUE(g.IsGroup());
    EXPECT_FALSE(g.IsRoot);
}

TEST(KRODeviceTest, ParentSettersFireOnChangeOnlyOnChange) {
    TManageGroup g(0, 0, 0, 12, QStringLiteral("floor"));
    int changes = 0;
    g.OnChange = [&](TManageObj&) { ++changes; };
    // The logical parent is already 0, so nothing has changed and the callback must stay silent.
    g.SetPIDLogical(0);
    EXPECT_EQ(changes, 0);
    g.SetPIDLogical(5);
    g.SetPIDNetClass(6);
    g.SetPIDDepartment(7);
    // This replaces the logical parent 5 by 8 and counts as the fourth change after 5, 6 and 7.
    // The other two parents keep their values.
    g.SetParentID(8); // the logical tree without a list
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(g.PID_Logical(), 8);
    EXPECT_EQ(g.GetParentID(ViewNetClass), 6);
    EXPECT_EQ(g.GetParentID(ViewDepartment), 7);
}

TEST(KRODeviceTest, ModelTestsByCode) {
    struct Case {
        int Code;
        bool IKQ, KQ14x, PX, Wireless, Backbone;
        int IfIndexBase;
    };
    // The codes sit on both sides of each range border: 0 to 15, 71 to 82, 88 to 100, 101 to 102
    // and 133 to 134. Only the first range has the interface index base 1000000, so its port 1 has
    // index 1000001, while the others here start from 5000.
    const std::vector<Case> cases = {
        {0, true, false, false, false, false, 1000000}, {15, true, false, false, false, false, 1000000},
        {16, false, false, false, false, false, 5000},  {70, false, false, false, false, false, 5000},
        {71, false, true, false, false, false, 5000},   {82, false, true, false, false, false, 5000},
        {83, false, false, false, false, false, 5000},  {88, false, false, true, false, false, 5000},
        {100, false, false, true, false, false, 5000},  {101, false, false, false, true, false, 5000},
        {102, false, false, false, true, false, 5000},  {103, false, false, false, false, false, 5000},
        {133, false, false, false, false, true, 5000},  {134, false, false, false, false, true, 5000},
        {135, false, false, false, false, false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        auto d = OwnSwitch(1001, 0, c.Code);
        EXPECT_EQ(d->IsIKQModel(), c.IKQ);
        EXPECT_EQ(d->IsKQ14xModel(), c.KQ14x);
        EXPECT_EQ(d->IsPXModel(), c.PX);
        EXPECT_EQ(d->IsWirelessModel(), c.Wireless);
        EXPECT_EQ(d->IsBackboneModel(), c.Backbone);
        EXPECT_EQ(d->GetIfIndexBase(), c.IfIndexBase);
        EXPECT_EQ(d->GetModelName(), ModelDisplayName(c.Code));
        // The chassis block is allocated for backbone models only and is empty for the rest.
        EXPECT_EQ(d->ChassisBlock.size(), c.Backbone ? std::size_t(kChassisBlockSize) : 0u);
        if (c.Backbone) {
            EXPECT_TRUE(d->IsLargePortView());
        }
    }
    // Not an own switch: always the large view, port count of its own.
    auto g = Generic(1002);
    EXPECT_TRUE(g->IsLargePortView());
    EXPECT_EQ(g->GetPortCount(), 26);
}

TEST(KRODeviceTest, FeatureBitsOfTheModelRecord) {
    auto d = OwnSwitch(1001, 0, 0);
    const std::array<std::uint8_t, 5> none{};
    // This is a copy, so a changed flag takes effect only once the record is handed back through
    // SetModelRecord.
    TConsoleModelRecord rec = d->ModelRecord();
    struct Case {
        int Byte, Bit;
        std::function<bool(const TKRODevice&)> Test;
    };
    // Byte and Bit name one flag of the record, with bit 0 the lowest. HasGeXePorts answers to bit
    // 5 as well as bit 6 of byte 1, while the bit 6 case expects HasXePorts too.
    const std::vector<Case> cases = {
        {0, 1, [](const TKRODevice& x) { return x.ModelHasFeatureA(); }},
        {1, 3, [](const TKRODevice& x) { return x.SupportsPoE(); }},
        {1, 5, [](const TKRODevice& x) { return x.HasGeXePorts(); }},
        {1, 6, [](const TKRODevice& x) { return x.HasXePorts() && x.HasGeXePorts(); }},
        {2, 0, [](const TKRODevice& x) { return x.SupportsSSH(); }},
        {2, 1, [](const TKRODevice& x) { return x.ModelHasFeatureB(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "F" << c.Byte << " bit " << c.Bit);
        // Clearing removes the bit left by the previous case. The test must then fail on an empty
        // record and pass with its own bit alone.
        std::fill(std::begin(rec.Flags), std::end(rec.Flags), 0);
        d->SetModelRecord(rec);
        EXPECT_FALSE(c.Test(*d));
        rec.Flags[c.Byte] = static_cast<std::uint8_t>(1 << c.Bit);
        d->SetModelRecord(rec);
        EXPECT_TRUE(c.Test(*d));
    }
    // What the shared tables give: port count, PoE range and the PoE bit; the console's own bytes are 0.
    const int poe =
        FindModel([](const TPortLayoutProfile& l) { return l.IsPoE() && l.PoEFirst > 0 && l.PortCount > 0; });
    ASSERT_GE(poe, 0);
    auto p = OwnSwitch(1003, 0, poe);
    const TPortLayoutProfile& layout = ModelLayout(poe);
    EXPECT_TRUE(p->SupportsPoE());
    EXPECT_FALSE(p->SupportsSSH());
    EXPECT_EQ(p->GetPortCount(), layout.PortCount);
    EXPECT_EQ(p->ModelRecord().PoEFirst, layout.PoEFirst);
    EXPECT_EQ(p->ModelRecord().FeRange[0], 0);
    const auto flags = p->GetModelFlags();
    EXPECT_EQ(flags[0], 0);
    // 0x08 is bit 3 of byte 1, the PoE bit, and here it comes from the shared layout without the
    // test setting it.
    EXPECT_EQ(flags[1], 0x08);
    EXPECT_EQ(p->PortIndexNames.size(), layout.PortCount);
    EXPECT_EQ(p->PortIndexNames.first(), QString::number(p->GetIfIndexBase() + 1));
    // The PoE range includes both ends, hence the + 1: ports 1 to 24 would give 24 names.
    EXPECT_EQ(p->PoEIndexNames.size(), layout.PoELast - layout.PoEFirst + 1);
    EXPECT_EQ(p->PoEIndexNames.first(), QString::number(p->GetIfIndexBase() + layout.PoEFirst));
    // The first argument picks the list, 0 for all ports and 1 for PoE ports. The second is the
    // port number even for the PoE list, so port PoEFirst gives that list's first name.
    EXPECT_EQ(p->GetPortName(1, layout.PoEFirst), p->PoEIndexNames.first());
    EXPECT_EQ(p->GetPortName(0, 1), p->PortIndexNames.first());
    EXPECT_TRUE(p->GetPortName(0, layout.PortCount + 1).isEmpty());
    // The names are joined by commas, so n ports leave n - 1 of them.
    EXPECT_EQ(p->GetPortNameText(0).count(QLatin1Char(',')), layout.PortCount - 1);
    (void)none;
}

TEST(KRODeviceTest, ModelCode20Beeps) {
    int beeps = 0;
    // The handler outlives the devices and captures a local by reference, so it has to be taken
    // out again before the test returns.
    SetModelBeepHandler([&] { ++beeps; });
    // The helper goes through SetModelCode as well, so codes 19, 20 and 21 are all set with the
    // handler in place and only 20 may beep.
    auto d = OwnSwitch(1001, 0, 19);
    d->SetModelCode(20);
    d->SetModelCode(21);
    SetModelBeepHandler({});
    EXPECT_EQ(beeps, 1);
}

TEST(KRODeviceTest, ModelNamesThroughTheParserAndTheAliases) {
    // The site's own name is mapped to a display name taken from the model table. The expected
    // code then comes from the parser, so the test holds whatever that entry is called.
    const QString aliased = QString::fromLatin1(ModelTable()[40].DisplayName);
    test::TestOptions env(QStringLiteral("[Special Models]\nSite-Switch-A=%1\n").arg(aliased).toUtf8());
    TModelOptions opts;
    auto d = OwnSwitch(1001);
    d->SetModelName(QStringLiteral("  Site-Switch-A "));
    // The device keeps the trimmed name as given, and the alias serves only to find the code.
    EXPECT_EQ(d->ModelName(), QStringLiteral("Site-Switch-A"));
    EXPECT_EQ(d->ModelCode(), ParseSwitchModel(aliased, opts));
    // A name that can't be resolved gives an own switch another code than a generic device, which
    // becomes unregistered as seen below.
    d->SetModelName(QStringLiteral("no such switch"));
    EXPECT_EQ(d->ModelCode(), kModelUnknownName);

    auto g = Generic(1002);
    g->SetModelName(QString::fromLatin1(ModelTable()[kModelAppliance].DisplayName));
    EXPECT_EQ(g->ModelCode(), kModelAppliance);
    g->SetModelName(QStringLiteral("printer"));
    EXPECT_EQ(g->ModelCode(), kModelUnregistered);
}

TEST(KRODeviceTest, PortsPastTheCountReadAsNoneAndAreNotWritten) {
    const int model = FindModel([](const TPortLayoutProfile& l) { return l.PortCount == 24; });
    ASSERT_GE(model, 0);
    auto d = OwnSwitch(1001, 0, model);
    // The first and last port of a 24-port model.
    for (const int port : {1, 24}) {
        d->SetPortAdminState(port, 2);
        d->SetPortPoEState(port, 3);
        EXPECT_EQ(d->GetPortAdminState(port), 2);
        EXPECT_EQ(d->GetPortPoEState(port), 3);
    }
    // The bound is the device's port count and not the 64 ports that descriptions can hold, so 64
    // is refused like 25. A refused admin state reads as -1 and a PoE state as 0.
    for (const int port : {0, 25, 64, -1}) {
        SCOPED_TRACE(port);
        d->SetPortAdminState(port, 2);
        d->SetPortPoEState(port, 3);
        EXPECT_EQ(d->GetPortAdminState(port), -1);
        EXPECT_EQ(d->GetPortPoEState(port), 0);
    }
    // Generic devices: the interface index list gives the count; own switches keep the model's.
    auto g = Generic(1002);
    // A generic device starts with 26 ports, so 26 reads as the initial 0 and 27 as outside.
    EXPECT_EQ(g->GetPortAdminState(26), 0);
    EXPECT_EQ(g->GetPortAdminState(27), -1);
    g->SetSNMPIndexList(0, QStringLiteral("11, 12,13"));
    // List 1 holds the PoE names and must not touch the port count, which stays at the three
    // entries of list 0.
    g->SetSNMPIndexList(1, QStringLiteral("12"));
    EXPECT_EQ(g->PortCount, 3);
    EXPECT_EQ(g->GetPortCount(), 3);
    EXPECT_EQ(g->GetPortNameText(0), QStringLiteral("11,12,13"));
    EXPECT_EQ(g->GetPortAdminState(4), -1);
    EXPECT_EQ(g->GetPortAdminState(3), 0);
    d->SetSNMPIndexList(0, QStringLiteral("1,2"));
    EXPECT_EQ(d->PortIndexNames.size(), 24);
}

TEST(KRODeviceTest, PortDescriptionsAreTrimmedAndCut) {
    TKRODevice d(0, 0, 0, 1001, QStringLiteral("x"));
    d.SetPortDescript(3, QStringLiteral("  uplink to core  "));
    EXPECT_EQ(d.GetPortDescript(3), QStringLiteral("uplink to core"));
    // Port 64 is the last one with a description, and 255 is the limit in UTF-8 bytes.
    d.SetPortDescript(64, QString(300, QLatin1Char('a')));
    EXPECT_EQ(d.GetPortDescript(64).size(), 255);
    // Multi-byte characters are cut whole.
    d.SetPortDescript(5, QString(200, QChar(0xD55C)));
    const QString korean = d.GetPortDescript(5);
    EXPECT_EQ(korean, QString(korean.size(), QChar(0xD55C)));
    EXPECT_LE(korean.toUtf8().size(), 255);
    d.SetPortDescript(0, QStringLiteral("no"));
    // Ports 0 and 65 lie just outside the range, and writing to them has no effect.
    d.SetPortDescript(65, QStringLiteral("no"));
    EXPECT_TRUE(d.GetPortDescript(65).isEmpty());
    d.ClearPortStates();
    EXPECT_TRUE(d.GetPortDescript(3).isEmpty());
}

TEST(KRODeviceTest, ReplyTablesAreBoundedAndRead) {
    TKRODevice d(0, 0, 0, 1001, QStringLiteral("x"));
    std::vector<std::uint8_t> table(kPortStateSize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Each byte holds its own offset, so a value read back tells which bytes it came from.
        table[i] = static_cast<std::uint8_t>(i);
    }
    // A table one byte short is refused as a whole, and port 1 still reads 0 afterwards.
    EXPECT_FALSE(d.SetPortTable(std::span(table).first(255)));
    EXPECT_EQ(d.GetPortState(1), 0);
    EXPECT_TRUE(d.SetPortTable(table));
    // A port has four bytes with the lowest first: port 2 takes bytes 4 to 7, which gives
    // 0x07060504.
    EXPECT_EQ(d.GetPortState(2), 0x07060504);
    EXPECT_EQ(d.GetPortState(65), 0);
    std::vector<std::uint8_t> shortTable(kPortTableShortSize, 0xEE);
    EXPECT_TRUE(d.SetPortTableShort(shortTable));
    EXPECT_EQ(d.GetPortState(30), static_cast<std::int32_t>(0xEEEEEEEE));
    // The short table covers 30 ports. Port 31 keeps bytes 120 to 123, 0x78 to 0x7B, from the full
    // table before it.
    EXPECT_EQ(d.GetPortState(31), 0x7B7A7978);

    std::vector<std::uint8_t> poe(kPoEStateSize, 0);
    const std::int32_t a = 15400, b = -3;
    // A PoE entry is nine bytes long, two 32-bit values and one byte, so port 2 starts at offset
    // 9, its second value at 13 and its last byte at 17. memcpy is used because these offsets are
    // not aligned for an integer.
    std::memcpy(poe.data() + 9, &a, 4);
    std::memcpy(poe.data() + 13, &b, 4);
    poe[17] = 2;
    EXPECT_FALSE(d.SetPoETableShort(std::span(poe).first(268)));
    EXPECT_TRUE(d.SetPoETable(poe));
    const auto entry = d.GetPoEPortEntry(2);
    EXPECT_EQ(entry.Value1, 15400);
    EXPECT_EQ(entry.Value2, -3);
    EXPECT_EQ(entry.Value3, 2);

    std::vector<std::uint8_t> tail(kPortTailSize);
    tail[0] = 9;
    // The tail has one byte per port for 24 ports: byte 0 is port 1 and byte 23 is port 24.
    tail[23] = 7;
    EXPECT_FALSE(d.SetPortTail(std::span(tail).first(10)));
    EXPECT_TRUE(d.SetPortTail(tail));
    EXPECT_EQ(d.GetPortFlagByte(1), 9);
    EXPECT_EQ(d.GetPortFlagByte(24), 7);
    EXPECT_EQ(d.GetPortFlagByte(25), 0);

    d.SetPortLinkMask(0x11223344, 0x55667788);
    // The first argument fills the low 32 bits and the second the high ones.
    EXPECT_EQ(d.GetPortLinkMask(), 0x5566778811223344ull);
}

// The fan bytes are scanned in order; the first 0 or 2 decides. Power and temperature bits beside them.
TEST(KRODeviceTest, AlarmFlagsFromTheStateRecord) {
    struct Case {
        std::vector<std::uint8_t> Fans;
        std::uint8_t Power1, Power2, TempStatus;
        std::uint8_t Flags;
    };
    // In the first case the 2 comes before the 0, so no fan alarm is raised. In the second the 0
    // comes first and raises it. Bytes of 1 decide nothing, so a row of them ends without an
    // alarm.
    const std::vector<Case> cases = {
        {{1, 1, 2, 0}, 1, 1, 1, 0}, {{1, 0, 2}, 1, 1, 1, kAlarmFanOff},
        {{1, 1, 1}, 1, 1, 1, 0},    {{}, 1, 1, 1, kAlarmFanOff}, // 20 fan bytes of 0
        {{2, 0}, 1, 1, 1, 0},       {{1}, 2, 1, 1, kAlarmPower1},
        {{1}, 1, 2, 1, 0}, // no second supply in the model record
        {{1}, 1, 1, 0, kAlarmHot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "power " << int(c.Power1) << "/" << int(c.Power2));
        auto d = OwnSwitch(1001, 0, 0);
        TDeviceStateRec& rec = d->StateRecord();
        // Any other value here would leave the flags at 0, as the link state test below shows.
        rec.AgentState = 4;
        // Padding with 1 leaves the decision to the bytes listed in the case. The empty case fills
        // the whole array with 0 instead.
        std::fill(std::begin(rec.FanState), std::end(rec.FanState), c.Fans.empty() ? 0 : 1);
        std::copy(c.Fans.begin(), c.Fans.end(), rec.FanState);
        rec.Power1State = c.Power1;
        rec.Power2State = c.Power2;
        rec.TempStatus = c.TempStatus;
        d->UpdateFromStateRecord();
        EXPECT_EQ(d->AlarmFlags, c.Flags);
    }
    // With the second supply in the record, its fault counts.
    auto d = OwnSwitch(1001, 0, 0);
    TConsoleModelRecord rec = d->ModelRecord();
    // This is bit 1 of byte 2. Without it the same fault in Power2State gave no flag in the table
    // above.
    rec.Flags[2] = 0x02;
    d->SetModelRecord(rec);
    d->StateRecord().AgentState = 4;
    // Fans and temperature are set to 1 because a 0 in either would add its own flag, and the
    // result must be the second supply's flag alone.
    std::fill(std::begin(d->StateRecord().FanState), std::end(d->StateRecord().FanState), 1);
    d->StateRecord().TempStatus = 1;
    d->StateRecord().Power2State = 2;
    d->UpdateFromStateRecord();
    EXPECT_EQ(d->AlarmFlags, kAlarmPower2);
    // Generic devices have no alarm flags.
    auto g = Generic(1002);
    g->StateRecord().AgentState = 4;
    // The same value raises kAlarmPower1 on an own switch.
    g->StateRecord().Power1State = 2;
    g->UpdateFromStateRecord();
    EXPECT_EQ(g->AlarmFlags, 0);
}

// Only a running agent (link state 4) brings the address and the device state; otherwise the link state alone.
TEST(KRODeviceTest, LinkStateDecidesWhatTheRecordGives) {
    for (const std::uint8_t link : {0, 1, 2, 3, 4, 5, 11}) {
        SCOPED_TRACE(int(link));
        auto d = OwnSwitch(1001, 0, 0);
        d->SetIP(QStringLiteral("10.0.0.9"));
        // A flag is set beforehand, so that its removal can be seen for the link states other than
        // 4.
        d->AlarmFlags = kAlarmHot;
        TDeviceStateRec& rec = d->StateRecord();
        const std::uint8_t addr[4] = {192, 168, 7, 1};
        std::memcpy(rec.IPAddress, addr, 4);
        // The record's names are shifted against the device's: AgentState supplies LinkState(),
        // and SNMPState supplies AgentState().
        rec.AgentState = link;
        rec.SNMPState = 6;
        rec.TempStatus = 1;
        rec.HWMax = 7;
        d->UpdateFromStateRecord();
        EXPECT_EQ(d->LinkState(), link);
        // Both fields follow the record for every link state tried, unlike the address and the
        // agent state.
        EXPECT_TRUE(d->HealthShown);
        EXPECT_TRUE(d->StateLevel6);
        if (link == 4) {
            EXPECT_EQ(d->IP(), QStringLiteral("192.168.7.1"));
            EXPECT_EQ(d->AgentState(), 6);
        } else {
            EXPECT_EQ(d->IP(), QStringLiteral("10.0.0.9"));
            EXPECT_EQ(d->AgentState(), 0);
            EXPECT_EQ(d->AlarmFlags, 0);
        }
    }
    auto v6 = OwnSwitch(1001, 0, 0);
    v6->StateRecord().AgentState = 4;
    const std::uint8_t addr6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    std::memcpy(v6->StateRecord().IPAddress, addr6, 16);
    v6->UpdateFromStateRecord();
    // All 16 bytes are read as one IPv6 address, written in capitals with the run of zeros
    // shortened.
    EXPECT_EQ(v6->IP(), QStringLiteral("2001:DB8::42"));
}

TEST(KRODeviceTest, WritersOfTheStateRecord) {
    test::TestOptions env;
    auto d = OwnSwitch(1001, 0, 0);
    d->SetIP(QStringLiteral("10.1.2.3"));
    // An IPv4 address fills the first four bytes of the field.
    EXPECT_EQ(d->State().IPAddress[0], 10);
    EXPECT_EQ(d->State().IPAddress[3], 3);
    d->SetIP(QStringLiteral("fe80::1"));
    EXPECT_EQ(d->State().IPAddress[0], 0xfe);
    EXPECT_EQ(d->State().IPAddress[15], 1);
    // The 3 left by the IPv4 address must be gone, since the IPv6 form covers that byte too.
    EXPECT_EQ(d->State().IPAddress[3], 0);
    // The flag is worked out from the version text each time, so a text without "L3" clears it
    // again.
    d->SetOSVersion(QStringLiteral("KQ 4.2 L3"));
    EXPECT_TRUE(d->IsL3);
    d->SetOSVersion(QStringLiteral("KQ 4.2"));
    EXPECT_FALSE(d->IsL3);

    // The request is dropped while the option is off. It has to be made again once the option is
    // on.
    d->SetIPMgmtMode(true);
    EXPECT_EQ(d->State().IPMgmtMode, 0);
    EXPECT_FALSE(d->IsIPMEnabled());
    env.Options().SetIPMEnabled(true);
    d->SetIPMgmtMode(true);
    EXPECT_EQ(d->State().IPMgmtMode, 1);
    EXPECT_TRUE(d->IsIPMEnabled());

    d->SetActive(true);
    EXPECT_TRUE(d->GetActive());
    d->SetTempMin(-20);
    d->SetTempMax(60);
    // The unary plus makes a plain integer copy, so EXPECT_EQ takes its reference to that copy and
    // not to the record field.
    EXPECT_EQ(+d->State().TempLow, -20);
    EXPECT_EQ(+d->State().TempHigh, 60);
    d->SetTotalMemory(4096);
    EXPECT_EQ(d->GetTotalMemory(), 4096);
    EXPECT_EQ(+d->State().MemTotal, 4096u);
    auto g = Generic(1002);
    g->SetTotalMemory(512);
    EXPECT_EQ(g->GetTotalMemory(), 512);
    // A generic device keeps its memory size outside the record, so the record field stays 0.
    EXPECT_EQ(+g->State().MemTotal, 0u);
}

TEST(KRODeviceTest, StateChangesAskForRepaintsAndSummaries) {
    TDeviceList list({}, 100);
    QSignalSpy repaint(&list, &TDeviceList::NodeChanged);
    QSignalSpy selected(&list, &TDeviceList::SelectedStateChanged);
    // If adding fails, ID 0 is looked up, which this list does not hold, and the null checks below
    // stop the test. The list owns the devices, and the raw pointers are good only as long as it
    // lives.
    auto* own = static_cast<TKRODevice*>(list.GetObject(list.AddObject(OwnSwitch(1001, 0, 0)) > 0 ? 1001 : 0));
    auto* gen = static_cast<TKRODevice*>(list.GetObject(list.AddObject(Generic(1002)) > 0 ? 1002 : 0));
    ASSERT_NE(own, nullptr);
    ASSERT_NE(gen, nullptr);

    own->SetLinkState(4);
    // A count of exactly 1 also means that adding the two devices sent no repaint.
    EXPECT_EQ(repaint.count(), 1);
    EXPECT_EQ(selected.count(), 0);
    // Setting the state it already has must not repaint again.
    own->SetLinkState(4);
    EXPECT_EQ(repaint.count(), 1);
    own->SetAgentState(1); // own switches repaint on the link state only
    EXPECT_EQ(repaint.count(), 1);
    gen->SetAgentState(2);
    EXPECT_EQ(repaint.count(), 2);

    // From here on a change of link state or agent state is also reported for the selected device,
    // with its ID first and the new value second. The agent state of an own switch is reported
    // too, although it asks for no repaint.
    list.SetSelected(own);
    own->SetLinkState(3);
    own->SetAgentState(2);
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toInt(), 1001);
    EXPECT_EQ(selected[0][1].toInt(), 3);
    EXPECT_EQ(selected[1][1].toInt(), 2);

    // A changed alarm mask repaints once.
    repaint.clear();
    own->StateRecord().DetectMask = 0x5;
    own->StateRecord().AgentState = 3;
    own->SyncAlarmMask();
    // The mask was taken over by the first call, so the second finds no difference and sends
    // nothing.
    own->SyncAlarmMask();
    EXPECT_EQ(own->AlarmMask, 0x5u);
    EXPECT_EQ(repaint.count(), 1);
}

TEST(KRODeviceTest, AlarmWalkBelowGroups) {
    struct Case {
        bool OwnSwitch;
        std::uint8_t Link, Agent, Flags;
        std::uint64_t Mask;
        bool Alarm;
    };
    // Own switches raise an alarm by link state, agent state, alarm flags or a positive mask.
    // Generic devices go by the agent state alone: link state 2 with agent state 0 is quiet, and
    // so are set flags with a mask of 5.
    const std::vector<Case> cases = {
        {true, 4, 1, 0, 0, false},
        {true, 2, 1, 0, 0, true},
        {true, 10, 1, 0, 0, true},
        {true, 4, 0, 0, 0, true},
        {true, 4, 11, 0, 0, true},
        {true, 4, 5, 0, 0, false},
        {true, 4, 1, kAlarmHot, 0, true},
        {true, 4, 1, 0, 1, true},
        {true, 4, 1, 0, 0x8000000000000000ull, false}, // negative as a signed mask
        {false, 2, 1, 0, 0, false},
        {false, 4, 2, 0, 0, true},
        {false, 4, 7, 0, 0, true},
        {false, 4, 0, kAlarmHot, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.OwnSwitch << " " << int(c.Link) << " " << int(c.Agent));
        TDeviceList list({}, 100);
        list.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        list.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 10, QStringLiteral("building")));
        list.AddObject(std::make_unique<TManageGroup>(10, 10, 10, 11, QStringLiteral("floor")));
        // The device hangs three levels below the root, so an alarm has to climb through floor and
        // building to be seen at the top.
        list.AddObject(c.OwnSwitch ? OwnSwitch(1001, 11, 0) : Generic(1001, 11));
        auto* d = static_cast<TKRODevice*>(list.GetObject(1001));
        ASSERT_NE(d, nullptr);
        d->SetLinkState(c.Link);
        d->SetAgentState(c.Agent);
        // Flags and mask are written directly, without a state record, so each case controls them
        // independently of the two states.
        d->AlarmFlags = c.Flags;
        d->AlarmMask = c.Mask;
        EXPECT_EQ(list.GetObject(10)->HasAlarmBelow(), c.Alarm);
        EXPECT_EQ(list.GetObject(0)->HasAlarmBelow(), c.Alarm);
        // The device has nothing below it, so it answers false even when it is the one in alarm.
        EXPECT_FALSE(d->HasAlarmBelow());
    }
}

} // namespace
} // namespace kro::console
