/*
 * Runs a TBackBoneObserver against a live snmpd whose rows the tests supply, and checks what it
 * stores and which events it raises. A test edits FValues, serves them, calls a poll routine and
 * compares the raw chassis block, the recorded events or the traffic areas. RunBackboneObserver
 * first has to read the chassis successfully once, without events, and then cycles through the
 * groups and reports differences. RunBackboneTrafficPoll turns counter readings into per-minute
 * differences. Clock and sleep are injected, so time passes by assigning FNow.
 */
#include "common/U_BackboneObserver_4.h"

#include "common/CU_DateUtils.h"
#include "common/tests/ChassisTestSupport.h"
#include "common/tests/SnmpTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <tuple>
#include <vector>

namespace kro {
namespace {

using test::PassValue;
using test::SharedSnmpd;
using test::SnmpdFixture;

// Needed to spell out the OIDs given to Delay. Keys in FValues are written without this base,
// except those with a leading slash, which hold a whole OID.
const QString kBase = QString::fromLatin1(kBackboneBaseOid);

using Values = test::ChassisValues;
using test::HealthyChassis;

// Takes the agent as a parameter because the restart test serves a device of its own instead of
// the shared one.
void ServeOn(SnmpdFixture& Agent, const Values& V, const QStringList& Delays = {}) {
    test::ServeChassis(Agent, V, Delays);
}

// Calling this without Delays is also how a test makes a slowed agent answer promptly again.
void Serve(const Values& V, const QStringList& Delays = {}) {
    ServeOn(SharedSnmpd(), V, Delays);
}

// One recorded OnChassisStateChanged call. The defaulted comparison lets a test compare whole
// vectors, so the order of the events is checked as well as their content.
struct Change {
    int Value;
    int Slot;
    int Kind;
    int Code;
    bool operator==(const Change&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable events on a failure; it
// must stay in the namespace of Change.
void PrintTo(const Change& C, std::ostream* Os) {
    *Os << "{value " << C.Value << ", slot " << C.Slot << ", kind " << C.Kind << ", code " << C.Code << "}";
}

// Holds the device records, the SNMP agent, the poller and what its callbacks reported. The poller
// works on FData and FState directly, so a test can set a device state between two polls and read
// the result from the same records.
class BackboneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedSnmpd().Running());
        std::memset(&FData, 0, sizeof(FData));
        std::memset(&FState, 0, sizeof(FState));
        // State 1 is Normal: the poll starts at once, without asking for sysUpTime first.
        FState.SNMPState = 1;
        FAgent.SetHostPort(SharedSnmpd().Port());
        FAgent.SetCommunityR(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        // Shorter than the 1.5 used for the delays below, so a delayed column times out. Tests
        // that want the answer to arrive raise this to 3.
        FAgent.SetTimeout(1);
        FValues = HealthyChassis();
        Serve(FValues);
        MakePoller();
    }

    void MakePoller() {
        // The clock lambda returns FNow, which a test moves by hand, and the sleep lambda adds up
        // the requested milliseconds without waiting.
        FPoller = std::make_unique<TBackBoneObserver>(
            &FData, FStateAccess, &FAgent, [this] { return FNow; }, [this](int ms) { FSlept += ms; });
        FPoller->OnChassisStateChanged = [this](TDeviceDataRec* data, std::uint8_t value, int slot, std::uint8_t kind,
                                                int code) {
            EXPECT_EQ(data, &FData);
            FChanges.push_back({value, slot, kind, code});
        };
        FPoller->OnTrafficSave = [this](TDeviceDataRec* data, int card, TTrafficSlice* area) {
            EXPECT_EQ(data, &FData);
            // The callback must receive the poller's own area for that card and not a copy of it.
            EXPECT_EQ(area, &FPoller->TrafficArea(card));
            // Hour and minute are read during the call, because later polls move the control block
            // on.
            const TTrafficControl* ctl = area->Control48();
            FSaves.push_back({card, static_cast<int>(ctl->Hour), static_cast<int>(ctl->Minute)});
        };
    }

    // Returns the block as plain bytes, so the tests check offsets and sizes and not just named
    // fields.
    QByteArray Block() const {
        TBackboneChassisBlock b;
        FPoller->CopyChassisBlock(b);
        return QByteArray(reinterpret_cast<const char*>(&b), sizeof(b));
    }
    // Copies with memcpy since many offsets are not multiples of four, such as 6 + 33 = 39.
    static std::int32_t Int32At(const QByteArray& B, int Offset) {
        std::int32_t v = 0;
        std::memcpy(&v, B.constData() + Offset, 4);
        return v;
    }

    // Runs the poll routine until it has been through the whole cycle once.
    void FirstCycle() {
        // The first run reads the groups and must end in cycle polling. The twelve runs after it
        // bring the cycle round, so that the next run is step 0, on which
        // ChangesOfUnitsRaiseTheirEvents depends.
        FPoller->RunBackboneObserver();
        ASSERT_TRUE(FPoller->InCyclePoll());
        for (int i = 0; i < 12; ++i) {
            FPoller->RunBackboneObserver();
        }
    }

    test::TempHome FHome;
    TDeviceDataRec FData;
    TDeviceStateRec FState;
    // Wraps FState itself, so direct writes to FState in a test are seen by the poller.
    TLockedDeviceState FStateAccess{FState};
    std::vector<std::uint8_t> FCodes;
    // What the device observer does with an answer: the device is Normal.
    TSimpleSNMPAgent FAgent{QStringLiteral("127.0.0.1"), 161, [this](std::uint8_t code) {
                                // Logged for each progress report of the agent; an empty FCodes
                                // later serves as proof that no request was made.
                                FCodes.push_back(code);
                                if (code == kSnmpProgressAnswer) {
                                    FStateAccess.UpdateState([](TDeviceStateRec& State) { State.SNMPState = 1; });
                                }
                            }};
    Values FValues;
    // 10:05 is minute 605 of the day, the figure the traffic test adds to day x 1440.
    QDateTime FNow{QDate(2024, 5, 4), QTime(10, 5, 0)};
    int FSlept = 0;
    // Declared after the records and the agent it points to, so it is destroyed before them.
    std::unique_ptr<TBackBoneObserver> FPoller;
    std::vector<Change> FChanges;
    std::vector<std::tuple<int, int, int>> FSaves; // card, hour, minute
};

TEST(TBackboneUnitIDStrList, KindsOfTypeNumbers) {
    EXPECT_EQ(TBackboneUnitIDStrList().size(), 29);
    // Entries read "type number=kind".
    EXPECT_EQ(TBackboneUnitIDStrList().front(), QStringLiteral("629346304=1"));
    EXPECT_EQ(TBackboneUnitIDStrList()[5], QStringLiteral("=6"));
    // The sixth entry has an empty number, which is why an empty type text gives kind 6 below and
    // not 0.
    const struct {
        const char* Text;
        int Kind;
    } cases[] = {{"629346304", 1},  {"648104240", 9}, {"57", 23}, {"648104216", 7},
                 {"648231176", 11}, {"12345", 0},     {" 57", 0}, {"", 6}};
    for (const auto& c : cases) {
        // The whole text must match: " 57" with its leading blank gives 0, the kind of an unknown
        // unit, although "57" gives 23.
        EXPECT_EQ(GetUnitKind(QString::fromLatin1(c.Text)), c.Kind) << c.Text;
    }
}

TEST_F(BackboneTest, BlockBytesAfterAFullCycle) {
    FirstCycle();
    EXPECT_EQ(FState.SNMPState, 1);
    EXPECT_EQ(FState.AgentState, 4);
    EXPECT_TRUE(FChanges.empty()); // the first read of a group raises nothing
    const std::uint32_t chassisAddr = FData.ChassisAddr;
    EXPECT_EQ(chassisAddr, 0u);

    const QByteArray b = Block();
    // Must hold before the offsets below are used. Management and fabric units take 40 bytes each
    // from 6, cards 111 each from 166, power units 51 each from 1068; the fan follows at 1272,
    // where 1068 + 4 x 51 ends.
    ASSERT_EQ(b.size(), 1309);
    const struct {
        int Offset;
        int Size; // 1 or 4
        std::int64_t Expected;
        const char* What;
    } layout[] = {
        {0, 1, 0, "byte 0"},
        {1, 1, 1, "MP flag"},
        {2, 1, 1, "fabric flag"},
        {3, 1, 1, "line card flag"},
        {4, 1, 1, "power flag"},
        {5, 1, 1, "fan flag"},
        {6 + 0, 1, 12, "MP0 CPU"},
        {6 + 14, 1, 1, "MP0 master"},
        {6 + 15, 1, 9, "MP0 type length"},
        {6 + 31, 1, 1, "MP0 kind"},
        {6 + 32, 1, 1, "MP0 state"},
        {6 + 33, 4, 1, "MP0 value"},
        {6 + 37, 1, 1, "MP0 working"},
        {6 + 38, 1, 1, "MP0 power"},
        {6 + 39, 1, 0, "MP0 alarm"},
        {46 + 14, 1, 0, "MP1 master"},
        {46 + 31, 1, 2, "MP1 kind"},
        {46 + 32, 1, 0, "MP1 state"},
        {86 + 31, 1, 3, "SF0 kind"},
        {126 + 31, 1, 4, "SF1 kind"},
        {126 + 33, 4, 1, "SF1 value"},
        {166 + 0, 1, 37, "card 1 CPU"},
        {166 + 1, 1, 5, "card 1 CPU 2 (261 cut to 8 bits)"},
        {166 + 2, 4, 524288, "card 1 free memory"},
        {166 + 6, 4, 1048576, "card 1 total memory"},
        {166 + 10, 4, 45, "card 1 temperature"},
        {166 + 30, 1, 5, "card 1 kind"},
        {166 + 32, 4, 1, "card 1 value"},
        {166 + 36, 1, 1, "card 1 working"},
        {166 + 37, 1, 1, "card 1 power"},
        {166 + 39, 4, 48, "card 1 ports"},
        {166 + 43, 1, 1, "card 1 port 1"},
        {166 + 44, 1, 2, "card 1 port 2"},
        {166 + 107, 4, 0, "card 1 traffic address"},
        {277 + 30, 1, 8, "card 2 kind"},
        {277 + 39, 4, 24, "card 2 ports"},
        {277 + 43 + 23, 1, 3, "card 2 port 24"},
        {277 + 43 + 29, 1, 0, "card 2 port 30"},
        {388 + 30, 1, 0, "card 3 kind"},
        {388 + 32, 4, -1, "card 3 value"},
        {1068, 4, 123456, "power 0 type"},
        {1068 + 20, 1, 24, "power 0 kind"},
        {1068 + 22, 4, 1, "power 0 value"},
        {1068 + 26, 1, 1, "power 0 working"},
        {1068 + 28, 1, 0, "power 0 alarm"},
        {1119, 4, 654321, "power 1 type"},
        {1170 + 20, 1, 0, "power 2 kind"},
        {1272 + 16, 1, 23, "fan kind"},
        {1272 + 18, 4, 1, "fan value"},
        {1297, 4, 4, "fan count"},
        {1301, 4, 0b1011, "fan mask"},
        {1305, 4, 0, "tail"},
    };
    for (const auto& f : layout) {
        // Single bytes are read unsigned and four-byte fields signed, which is how the empty card
        // slot 3 can show -1 as its value.
        const std::int64_t got = f.Size == 1 ? static_cast<std::uint8_t>(b[f.Offset]) : Int32At(b, f.Offset);
        EXPECT_EQ(got, f.Expected) << f.What << " at " << f.Offset;
    }
    // The text starts one byte after its length, which the table above expects to be 9.
    EXPECT_EQ(b.mid(6 + 16, 9), QByteArray("629346304"));
}

TEST_F(BackboneTest, ChangesOfUnitsRaiseTheirEvents) {
    FirstCycle();
    ASSERT_TRUE(FChanges.empty());
    FValues[QStringLiteral("2.1.1.17.34")].second = QStringLiteral("2"); // MP 1 powered off
    // The type row goes together with the card's other unit columns below, since a pulled card
    // answers in none of them.
    FValues.erase(QStringLiteral("3.1.1.2.2"));                          // card 2 pulled
    for (const char* c : {"3.1.1.11.2", "3.1.1.12.2", "3.1.1.13.2"}) {
        FValues.erase(QString::fromLatin1(c));
    }
    FValues[QStringLiteral("3.1.1.2.3")] = {QStringLiteral("string"), QStringLiteral("648104240")}; // card 3 in
    FValues[QStringLiteral("3.1.1.11.3")] = {QStringLiteral("integer"), QStringLiteral("1")};
    FValues[QStringLiteral("3.1.1.12.3")] = {QStringLiteral("integer"), QStringLiteral("1")};
    FValues[QStringLiteral("3.1.1.13.3")] = {QStringLiteral("integer"), QStringLiteral("1")};
    FValues[QStringLiteral("7.1.1.10.50")].second = QStringLiteral("2"); // power 1 alarm
    Serve(FValues);
    FPoller->RunBackboneObserver(); // step 0: management, fan and power units
    // The slot is the last number of the OID: 34 for the second management unit, 50 for the second
    // power unit. Management events come before power events within the step.
    EXPECT_EQ(FChanges, (std::vector<Change>{{1, 34, 2, kChassisPowerChanged}, {1, 50, 24, kChassisAlarmChanged}}));
    FChanges.clear();
    FPoller->RunBackboneObserver(); // step 1: cards
    // Events carry the kind known before the poll: the pulled card 2 still reports 8 and the new
    // card 3 reports 0, while the block already holds 0 and 9. A card that appears raises three
    // events but no kChassisUnitChanged.
    EXPECT_EQ(FChanges, (std::vector<Change>{{1, 2, 8, kChassisUnitChanged},
                                             {0, 3, 0, kChassisPowerChanged},
                                             {0, 3, 0, kChassisValueChanged},
                                             {0, 3, 0, kChassisWorkingChanged}}));
    const QByteArray b = Block();
    EXPECT_EQ(static_cast<int>(b[277 + 30]), 0);
    EXPECT_EQ(static_cast<int>(b[388 + 30]), 9);
}

TEST_F(BackboneTest, ATimeOutMidPollLeavesTheBlockAsItWas) {
    FirstCycle();
    const QByteArray before = Block();
    // The device now reports changes, but stops answering in the middle of each poll.
    FValues[QStringLiteral("2.1.1.17.33")].second = QStringLiteral("2");
    // Each changed value belongs to a group with one delayed column, so part of a group's answers
    // can arrive before the time-out.
    FValues[QStringLiteral("3.1.1.13.1")].second = QStringLiteral("2");
    FValues[QStringLiteral("5.1.1.4.1.1")].second = QStringLiteral("12");
    FValues[QStringLiteral("7.1.1.10.49")].second = QStringLiteral("2");
    FValues[QStringLiteral("8.1.1.7.57")].second = QStringLiteral("5");
    Serve(FValues, {SnmpdFixture::Delay(kBase + QStringLiteral(".2.1.1.16"), 1.5),
                    SnmpdFixture::Delay(kBase + QStringLiteral(".3.1.1.12"), 1.5),
                    SnmpdFixture::Delay(kBase + QStringLiteral(".7.1.1.9"), 1.5),
                    SnmpdFixture::Delay(kBase + QStringLiteral(".8.1.1.8"), 1.5)});
    // Called bare because a time-out in PollMPUnits does not reach the caller, while the other
    // three let ESNMPStackError through.
    FPoller->PollMPUnits();
    EXPECT_THROW(FPoller->PollCards(), ESNMPStackError);
    EXPECT_THROW(FPoller->PollPowerUnits(), ESNMPStackError);
    EXPECT_THROW(FPoller->PollFanUnit(), ESNMPStackError);
    // Compared byte by byte: answers that came in before the time-out must not have been stored.
    // Otherwise the next poll would find no difference and the change would raise no event.
    EXPECT_EQ(Block(), before);
    EXPECT_TRUE(FChanges.empty());

    // Once it answers again, the changes come through as real changes.
    Serve(FValues);
    // Leaves more room for the answers now that the changes are expected to arrive.
    FAgent.SetTimeout(3);
    FPoller->PollMPUnits();
    FPoller->PollCards();
    FPoller->PollPowerUnits();
    EXPECT_EQ(FChanges, (std::vector<Change>{{1, 33, 1, kChassisPowerChanged},
                                             {1, 1, 5, kChassisPowerChanged},
                                             {1, 49, 24, kChassisAlarmChanged}}));
    // Card 1's port count moves from 48 to the 12 served above, without an event of its own.
    EXPECT_EQ(Int32At(Block(), 166 + 39), 12);
}

TEST_F(BackboneTest, AGroupIsReadOnlyOnceEveryRequestOfItSucceeded) {
    Serve(FValues, {SnmpdFixture::Delay(kBase + QStringLiteral(".2.1.1.15"), 1.5),
                    SnmpdFixture::Delay(kBase + QStringLiteral(".3.1.1.11"), 1.5)});
    FPoller->RunBackboneObserver();
    // One failed group is enough to keep the observer out of cycle polling; the next run tries the
    // opening read again.
    EXPECT_FALSE(FPoller->InCyclePoll());
    QByteArray b = Block();
    // The five flags stay 0, even those of the power and fan groups, whose requests are not
    // delayed.
    EXPECT_EQ(b.mid(1, 5), QByteArray(5, '\0'));
    EXPECT_EQ(static_cast<int>(b[6 + 31]), 0); // no MP unit recorded
    EXPECT_EQ(Int32At(b, 166 + 39), 0);        // nor a port count

    Serve(FValues);
    FAgent.SetTimeout(3);
    FPoller->RunBackboneObserver();
    EXPECT_TRUE(FPoller->InCyclePoll());
    EXPECT_TRUE(FChanges.empty()); // still the first successful read of every group
    b = Block();
    EXPECT_EQ(b.mid(1, 5), QByteArray(5, '\1'));
}

TEST_F(BackboneTest, CountsAndKindsFromTheDeviceAreBounded) {
    // 500 ports must be cut to 64, the number of port bytes in a card record, and -3 raised to 0.
    FValues[QStringLiteral("5.1.1.4.1.1")].second = QStringLiteral("500");
    FValues[QStringLiteral("5.1.1.4.2.1")].second = QStringLiteral("-3");
    FValues[QStringLiteral("3.1.1.2.1")].second = QStringLiteral("a type text far longer than fifteen");
    // A single management unit: the get-bulk runs on into the next column, which is no type text.
    FValues.erase(QStringLiteral("2.1.1.2.34"));
    for (const char* c : {"2.1.1.14.34", "2.1.1.15.34", "2.1.1.16.34", "2.1.1.17.34"}) {
        FValues.erase(QString::fromLatin1(c));
    }
    // Port 69 of 70 would land on 166 + 43 + 68 = 277, the first byte of card 2, if the port
    // number were not limited to 64.
    for (int port = 1; port <= 70; ++port) {
        FValues[QStringLiteral("6.1.1.5.1.1.%1").arg(port)] = {QStringLiteral("integer"), QStringLiteral("1")};
    }
    Serve(FValues);
    FirstCycle();
    const QByteArray b = Block();
    EXPECT_EQ(Int32At(b, 166 + 39), 64);
    EXPECT_EQ(Int32At(b, 277 + 39), 0);
    // The text field has 15 bytes from +15 and the kind follows at +30, so a longer text would run
    // into it.
    EXPECT_EQ(static_cast<int>(b[166 + 14]), 15);
    EXPECT_EQ(b.mid(166 + 15, 15), QByteArray("a type text far"));
    // The cut text matches no type number, hence kind 0.
    EXPECT_EQ(static_cast<int>(b[166 + 30]), 0);
    EXPECT_EQ(b.mid(166 + 43, 64), QByteArray(64, '\1'));
    EXPECT_EQ(static_cast<int>(b[277]), 0); // the byte after card 1's ports belongs to card 2
    EXPECT_EQ(static_cast<int>(b[6 + 31]), 1);
    EXPECT_EQ(b.mid(6 + 16, 9), QByteArray("629346304"));
    // The second management unit stays without a kind: the value from the next column was not
    // taken for its type.
    EXPECT_EQ(static_cast<int>(b[46 + 31]), 0);
}

TEST_F(BackboneTest, NothingHappensWhileStoppedOrPaused) {
    // State 6 stops the observer completely: it does not even ask for sysUpTime, as it does in
    // state 2 below.
    FState.SNMPState = 6;
    FPoller->RunBackboneObserver();
    EXPECT_TRUE(FCodes.empty());
    EXPECT_EQ(Block().mid(1, 5), QByteArray(5, '\0'));

    FAgent.SetPaused(1);
    FState.SNMPState = 1;
    FPoller->RunBackboneObserver();
    EXPECT_TRUE(FCodes.empty());
    FAgent.SetPaused(0);

    // Any other state first asks for sysUpTime; an answer makes the device Normal and the poll goes on.
    SharedSnmpd().SetValues({});
    FState.SNMPState = 2;
    // A start value far above the limit checked below, so the test fails if the up time is not
    // written.
    FState.SysUpTime = UINT64_MAX;
    FPoller->RunBackboneObserver();
    EXPECT_EQ(FState.SNMPState, 1);
    const std::uint64_t upTime = FState.SysUpTime;
    // 100 x 3600 hundredths of a second is one hour.
    EXPECT_LT(upTime, 100u * 3600); // snmpd's own uptime, in hundredths of a second
    EXPECT_EQ(FCodes.front(), kSnmpProgressAnswer);
}

TEST_F(BackboneTest, UnansweredUpTimeBecomesUnknown) {
    // Nothing can be sent without a community: the device stays not Normal and its up time is unknown.
    FState.SNMPState = 2;
    // A known up time that must not survive the failed request; 0 stands for unknown.
    FState.SysUpTime = 123456;
    FAgent.SetCommunityR(QString());
    FPoller->RunBackboneObserver();
    const TDeviceStateRec state = FStateAccess.CopyState();
    EXPECT_EQ(state.SNMPState, 2);
    const std::uint64_t upTime = state.SysUpTime; // a copy: the packed field is not aligned for a reference
    EXPECT_EQ(upTime, 0u);
    EXPECT_EQ(Block().mid(1, 5), QByteArray(5, '\0'));
}

TEST_F(BackboneTest, TrafficCountsWrapsAndHours) {
    FirstCycle();
    // Opening step at 10:05: the counters become the base, minute 5 is zero.
    FPoller->RunBackboneTrafficPoll();
    ASSERT_TRUE(FPoller->TrafficOpened());
    // The opening step asked for 500 ms of sleep in total, which the injected sleep merely added
    // up.
    EXPECT_EQ(FSlept, 500);
    const std::int64_t day = static_cast<std::int64_t>(ToDateValue(QDate(2024, 5, 4)));
    const TTrafficControl* ctl = FPoller->TrafficArea(8).Control48();
    // The unary plus makes a temporary value of each field, since make_tuple takes its arguments
    // by reference. Card 8 is looked at to show that the opening step sets up the last area too.
    EXPECT_EQ(std::make_tuple(+ctl->Hour, +ctl->TotalMinutes, +ctl->Minute, +ctl->Day),
              std::make_tuple(std::int64_t{10}, day * 1440 + 605, std::int64_t{5}, day));

    // 10:06: card 1 port 1 wrapped its 32-bit counter; card 2 port 2 counted on.
    const auto counters = [this](int If, const char* In, const char* Out, const char* Type = "counter") {
        FValues[QStringLiteral("/1.3.6.1.2.1.2.2.1.10.%1").arg(If)] = {QString::fromLatin1(Type),
                                                                       QString::fromLatin1(In)};
        FValues[QStringLiteral("/1.3.6.1.2.1.2.2.1.16.%1").arg(If)] = {QString::fromLatin1(Type),
                                                                       QString::fromLatin1(Out)};
    };
    counters(1, "4294967000", "4294967295");
    counters(2, "1000", "2000");
    Serve(FValues);
    FNow = QDateTime(QDate(2024, 5, 4), QTime(10, 5, 30));
    FPoller->RunBackboneTrafficPoll(); // a second step within minute 5: the new base
    counters(1, "200", "10");
    counters(2, "1500", "2600");
    Serve(FValues);
    FNow = QDateTime(QDate(2024, 5, 4), QTime(10, 6, 0));
    FPoller->RunBackboneTrafficPoll();
    const TTrafficPortEntry* p1 = FPoller->TrafficArea(1).Entry48(6, 1);
    const TTrafficPortEntry* p2 = FPoller->TrafficArea(2).Entry48(6, 2);
    // 200 - 4294967000 + 2^32 = 496, and for the outbound side 10 - 4294967295 + 2^32 = 11.
    // Counters[0] is inbound and Counters[2] outbound.
    EXPECT_EQ(+p1->Counters[0], 496);
    EXPECT_EQ(+p1->Counters[2], 11);
    EXPECT_EQ(+p2->Counters[0], 500);
    EXPECT_EQ(+p2->Counters[2], 600);

    // One inbound row fewer than the names: nothing stored, the control blocks stay.
    Values partial = FValues;
    partial.erase(QStringLiteral("/1.3.6.1.2.1.2.2.1.10.4"));
    Serve(partial);
    FNow = QDateTime(QDate(2024, 5, 4), QTime(10, 7, 0));
    FPoller->RunBackboneTrafficPoll();
    // The minute stays at 6 although the clock says 10:07, so the incomplete step leaves no trace
    // in the areas.
    EXPECT_EQ(+FPoller->TrafficArea(1).Control48()->Minute, 6);
    EXPECT_EQ(+FPoller->TrafficArea(1).Entry48(7, 1)->Counters[0], 0);

    // A 64-bit counter that went down was reset: no traffic, never a negative count.
    counters(2, "100", "100", "counter64");
    Serve(FValues);
    FNow = QDateTime(QDate(2024, 5, 4), QTime(10, 8, 0));
    FPoller->RunBackboneTrafficPoll();
    EXPECT_EQ(+FPoller->TrafficArea(2).Entry48(8, 2)->Counters[0], 0);
    EXPECT_EQ(+FPoller->TrafficArea(2).Entry48(8, 2)->Counters[2], 0);

    // The next step in another hour starts that hour afresh: minute 6 of 10 o'clock is not saved with it.
    FNow = QDateTime(QDate(2024, 5, 4), QTime(11, 58, 0));
    FPoller->RunBackboneTrafficPoll();
    EXPECT_EQ(+FPoller->TrafficArea(1).Entry48(6, 1)->Counters[0], 0);
    EXPECT_EQ(+FPoller->TrafficArea(2).Entry48(6, 2)->Counters[0], 0);
    EXPECT_TRUE(FSaves.empty());

    // 12:00 with the areas still at 11:58: the counts become minute 59 of 11 o'clock; the first card with a
    // unit is saved before and after the store, every card after it.
    counters(1, "300", "20");
    Serve(FValues);
    FNow = QDateTime(QDate(2024, 5, 4), QTime(12, 0, 10));
    FPoller->RunBackboneTrafficPoll();
    // Nine saves in total, card 1 twice. All carry 11:59, not the 12:00 at which the step ran.
    std::vector<std::tuple<int, int, int>> expected{{1, 11, 59}};
    for (int c = 1; c <= 8; ++c) {
        expected.emplace_back(c, 11, 59);
    }
    EXPECT_EQ(FSaves, expected);
    // 300 less the 200 read before, stored under minute 59 and not under minute 0 of the new hour.
    EXPECT_EQ(+FPoller->TrafficArea(1).Entry48(59, 1)->Counters[0], 100);
}

// A chassis that restarts begins its counters again: the step that sees its up time drop counts no traffic,
// however its counters moved, and the next one counts from the new readings.
TEST_F(BackboneTest, ARestartedChassisShowsNoPhantomTraffic) {
    SnmpdFixture device; // its sysUpTime comes from the values file, so that it can drop
    // Set before Start; snmpd's own up time, used by the shared agent, could not be made to fall.
    device.SetUpTimeFromValues(true);
    ASSERT_TRUE(device.Start()) << device.Error().toStdString();
    FAgent.SetHostPort(device.Port());
    // Serves one complete reading. A null UpTime removes the row, so the request for it goes
    // unanswered while the counters still arrive.
    const auto serve = [&](const char* UpTime, const char* In1, const char* Out1, const char* In2) {
        if (UpTime != nullptr) {
            FValues[QStringLiteral("/1.3.6.1.2.1.1.3.0")] = {QStringLiteral("timeticks"), QString::fromLatin1(UpTime)};
        } else {
            FValues.erase(QStringLiteral("/1.3.6.1.2.1.1.3.0"));
        }
        FValues[QStringLiteral("/1.3.6.1.2.1.2.2.1.10.1")] = {QStringLiteral("counter"), QString::fromLatin1(In1)};
        FValues[QStringLiteral("/1.3.6.1.2.1.2.2.1.16.1")] = {QStringLiteral("counter"), QString::fromLatin1(Out1)};
        FValues[QStringLiteral("/1.3.6.1.2.1.2.2.1.10.2")] = {QStringLiteral("counter"), QString::fromLatin1(In2)};
        ServeOn(device, FValues);
    };
    serve("500000", "1000", "2000", "1000");
    FirstCycle();
    // The chassis cycle has stored the up time in the device state, before the first traffic step.
    const std::uint64_t cycleUpTime = FStateAccess.CopyState().SysUpTime;
    EXPECT_EQ(cycleUpTime, 500000u);
    FPoller->RunBackboneTrafficPoll(); // opening step at 10:05: the base
    ASSERT_TRUE(FPoller->TrafficOpened());

    // The steps build on each other: the readings of one are the base of the next, so a row cannot
    // be moved or dropped alone. At minute 7 the up time rises, so 300 after 5000 is a wrap: 300 -
    // 5000 + 2^32 = 4294962596. At minute 8 the up time falls from 506100 to 3000, and even the
    // rise from 1600 to 40000 counts 0. At minute 11 the previous up time is missing, so 10 after
    // 800 gives 0, while 510 after 500 still counts 10.
    const struct {
        int Minute;
        const char* UpTime; // null: not answered
        const char* In1;
        const char* Out1;
        const char* In2;
        std::int64_t DeltaIn1;
        std::int64_t DeltaOut1;
        std::int64_t DeltaIn2;
        const char* What;
    } steps[] = {
        {6, "506000", "5000", "9000", "1500", 4000, 7000, 500, "running: counts"},
        {7, "506100", "300", "9100", "1600", 4294962596, 100, 100, "running: a 32-bit wrap"},
        {8, "3000", "100", "50", "40000", 0, 0, 0, "restarted: no delta, whether counters fell or rose"},
        {9, "9000", "700", "450", "40500", 600, 400, 500, "after the restart: counts from the new base"},
        {10, nullptr, "800", "500", "40600", 100, 50, 100, "up time unanswered: counters that rose count"},
        {11, "15000", "10", "510", "40700", 0, 10, 100, "up time unknown before: a fall is no wrap"},
        {12, "21000", "20", "520", "40800", 10, 10, 100, "up times known again: counts"},
    };
    for (const auto& step : steps) {
        serve(step.UpTime, step.In1, step.Out1, step.In2);
        FNow = QDateTime(QDate(2024, 5, 4), QTime(10, step.Minute, 0));
        FPoller->RunBackboneTrafficPoll();
        const TTrafficPortEntry* p1 = FPoller->TrafficArea(1).Entry48(step.Minute, 1);
        const TTrafficPortEntry* p2 = FPoller->TrafficArea(2).Entry48(step.Minute, 2);
        EXPECT_EQ(+p1->Counters[0], step.DeltaIn1) << step.What;
        EXPECT_EQ(+p1->Counters[2], step.DeltaOut1) << step.What;
        EXPECT_EQ(+p2->Counters[0], step.DeltaIn2) << step.What;
        // The control block moves on in the steps that count nothing too, unlike after the
        // incomplete answer in the test above.
        EXPECT_EQ(+FPoller->TrafficArea(1).Control48()->Minute, step.Minute) << step.What;
    }
}

} // namespace
} // namespace kro
