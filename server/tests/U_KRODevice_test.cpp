/*
 * Drives TKRO_Device through its public setters and checks what lands in three places: the slot's
 * shared records, the events and counters gathered by a fake server host, and the call log of a
 * fake observer. A device is built on records the fixture owns, so a test can read or preset a
 * field behind the device's back and see exactly what a call wrote. Creating and configuring a
 * device already produces log entries, so tests drain them before the step they measure. The later
 * tests run several threads on one device to check counters, record copies, lock order and the
 * agreement between observer and record. Some of those find their full value only under
 * ThreadSanitizer.
 */
#include "server/U_KRODevice.h"

#include "common/U_SNMPv3.h"
#include "server/U_AppOptions.h"
#include "server/U_UserAccount.h"
#include "server/tests/FakeDeviceHost.h"
#include "testing/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::SlotMemory;

// Stands in for a device's network connection and only remembers what was asked of it, so a test
// can tell whether the device detached it, changed its timeout or cleared its input.
class FakeConnection : public TDeviceConnection {
public:
    explicit FakeConnection(QString Peer) : FPeer(std::move(Peer)) {}
    void DetachDevice() override { Detached = true; }
    void SetReadTimeout(int Milliseconds) override { Timeout = Milliseconds; }
    void ClearInput() override { Cleared = true; }
    QString PeerAddress() const override { return FPeer; }
    bool Detached = false;
    int Timeout = 0;
    bool Cleared = false;

private:
    QString FPeer;
};

// The device is a local of each test body and so dies before these members. That order matters,
// because its destructor still logs to the observer through the host and still writes to the
// slot's records.
class DeviceTest : public ::testing::Test {
protected:
    // Builds a device with id 1001 directly on the fixture's slot. With an empty Mac the slot
    // counts as unassigned, and such a device refuses state changes, which is why most state tests
    // start from Registered() instead.
    std::unique_ptr<TKRO_Device> Make(const QString& Model = QString::fromLatin1(kDefaultModelName),
                                      const QString& Mac = QString()) {
        return std::make_unique<TKRO_Device>(&FHost, 1001, Mac, QStringLiteral("sw"), Model, nullptr, nullptr,
                                             FSlot.Records());
    }
    // A device as loading leaves it: a MAC address and a state.
    std::unique_ptr<TKRO_Device> Registered() {
        auto d = Make();
        d->SetMacAddr(QStringLiteral("00-1A-2B-3C-4D-5E"));
        // Creation and the address change may leave entries behind. Dropping them here lets a test
        // compare whole event lists and logs with just its own actions.
        FHost.TakeEvents();
        FHost.TakeObserverLog();
        return d;
    }

    test::TempHome FHome;
    test::FakeDeviceHost FHost;
    SlotMemory FSlot;
};

// An agent state event carries two bytes, the old state and then the new one. Going from 0 to
// asInit (1) gives 00 01, and from there to asRunning (4) gives 01 04.
TEST_F(DeviceTest, AgentStateChangeQueuesOneEvent) {
    auto d = Registered();
    d->SetDevState(asInit);
    d->SetDevState(asRunning);
    d->SetDevState(asRunning); // no change, no event
    d->SetDevState(asNew);     // changes without an event
    const auto events = FHost.TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Type, kEventAgentState);
    EXPECT_EQ(events[0].Data, QByteArray("\x00\x01", 2));
    EXPECT_EQ(events[1].Data, QByteArray("\x01\x04", 2));
    EXPECT_EQ(events[1].DeviceID, 1001);
    // The unary plus makes a plain value out of the record field, so EXPECT_EQ binds its reference
    // to a temporary instead of the field, and byte-sized fields print as numbers.
    EXPECT_EQ(+FSlot.State.AgentState, asNew);
    // The previous state moves on even when the change queued no event: the step to asNew still
    // leaves asRunning behind as the state before it.
    EXPECT_EQ(d->GetPrevDevState(), asRunning);
}

TEST_F(DeviceTest, StateOfASlotWithoutMacDoesNotChange) {
    auto d = Make();
    // Without a MAC address the call is dropped as a whole: neither the device's own state nor the
    // record moves, and nothing is queued.
    d->SetDevState(asRunning);
    EXPECT_EQ(d->GetDevState(), asNotAssigned);
    EXPECT_EQ(+FSlot.State.AgentState, asNotAssigned);
    EXPECT_TRUE(FHost.TakeEvents().empty());
}

TEST_F(DeviceTest, InactiveDeviceChangesStateWithoutEvent) {
    auto d = Registered();
    // Written straight into the record, so that SetActive's own event, counter reset and observer
    // call stay out of the picture. Only the event depends on this flag; the state is still
    // stored.
    FSlot.State.Active = 0;
    d->SetDevState(asRunning);
    EXPECT_EQ(+FSlot.State.AgentState, asRunning);
    EXPECT_TRUE(FHost.TakeEvents().empty());
}

// Deleting through SetDevState has many side effects, and the second identical call must repeat
// none of them. The host would otherwise count two deletions for one slot.
TEST_F(DeviceTest, DeletionEndsTheSlotsActivityOnce) {
    auto d = Registered();
    FakeConnection conn(QStringLiteral("10.0.0.9"));
    d->SetContext(&conn);
    d->SetDevState(asRunning);
    d->IncDetectCount(2);
    // The connection, the running state and the two detections have left entries in the host,
    // which would hide whether the deletion itself queues an event.
    FHost.TakeEvents();
    FHost.TakeObserverLog();

    d->SetDevState(asDeleted);
    d->SetDevState(asDeleted);
    EXPECT_EQ(FHost.DeletedCount, 1);
    // A deletion is reported through the host's deletion count and not as a state event.
    EXPECT_TRUE(FHost.TakeEvents().empty());
    EXPECT_EQ(FHost.RemovedDetections, std::vector<std::int64_t>{1001});
    EXPECT_EQ(+FSlot.Data.Deleted, 1);
    EXPECT_EQ(d->GetDetectTotal(), 0);
    EXPECT_EQ(d->GetDetectMask(), 0u);
    // The connection is released and not closed by the device: it is told to let go of the device,
    // given a read timeout of 1000 milliseconds and has its input cleared, after which the device
    // forgets it.
    EXPECT_TRUE(conn.Detached);
    EXPECT_EQ(conn.Timeout, 1000);
    EXPECT_TRUE(conn.Cleared);
    EXPECT_EQ(d->GetContext(), nullptr);
    EXPECT_EQ(FHost.TakeObserverLog(), QStringList{"SetActive 0"});
}

// For a device kind such as 3 the state is stored, but the bookkeeping around it is left out: no
// event, no previous state, and on deletion no removal of detections. Marking the slot deleted and
// counting it still happen.
TEST_F(DeviceTest, OtherKindsChangeStateWithoutEvents) {
    auto d = Registered();
    d->SetDeviceKind(3);
    d->SetDevState(asRunning);
    EXPECT_EQ(+FSlot.State.AgentState, asRunning);
    EXPECT_EQ(d->GetPrevDevState(), asNotAssigned);
    d->SetDevState(asDeleted);
    EXPECT_TRUE(FHost.TakeEvents().empty());
    EXPECT_EQ(FHost.DeletedCount, 1);
    EXPECT_EQ(+FSlot.Data.Deleted, 1);
    EXPECT_TRUE(FHost.RemovedDetections.empty());
}

// SetDeleteState goes further than SetDevState(asDeleted): it also puts the state record back to
// its reset values. The setup moves several fields away from those values first, so that the reset
// can be seen.
TEST_F(DeviceTest, DeleteStateResetsTheSlot) {
    auto d = Registered();
    d->SetPIDLogical(5);
    d->SetDevState(asRunning);
    d->SetTempHigh(70);
    d->SetPower2State(2);
    d->IncDetectCount(1);
    FHost.TakeEvents();
    FHost.TakeObserverLog();

    d->SetDeleteState();
    EXPECT_TRUE(FHost.TakeEvents().empty());
    EXPECT_EQ(+FSlot.State.AgentState, asDeleted);
    // The reset value of the process ids is -1 and not 0, so a plain zero fill of the record would
    // not pass here.
    EXPECT_EQ(+FSlot.State.PID_Logical, -1);
    EXPECT_EQ(+FSlot.State.PID_NetClass, -1);
    EXPECT_EQ(+FSlot.State.TempLow, -20);
    EXPECT_EQ(+FSlot.State.TempHigh, -50);
    EXPECT_EQ(+FSlot.State.Power2State, 1);
    // One entry in the middle of the table stands for the rest. A fan state of 1 is also what a
    // newly made device reports.
    EXPECT_EQ(+FSlot.State.FanState[9], 1);
    EXPECT_EQ(+FSlot.State.DetectCount, 0);
    EXPECT_EQ(+FSlot.Data.Deleted, 1);
    EXPECT_EQ(FHost.DeletedCount, 1);
    EXPECT_EQ(FHost.TakeObserverLog(), (QStringList{"SetActive 0", "DetachTrace"}));
    // The slot is already deleted, so the host's count must stay at one.
    d->SetDeleteState();
    EXPECT_EQ(FHost.DeletedCount, 1);
}

// Switching a device off puts asInActive in the device's own state while the record keeps the last
// agent state. The two differ on purpose until the next SetDevState, which therefore always meets
// a different old value.
TEST_F(DeviceTest, ActiveChangeQueuesEventAndMakesTheNextStateAChange) {
    auto d = Registered();
    d->SetDevState(asRunning);
    FHost.TakeEvents();
    d->IncDetectCount(0);

    d->SetActive(false);
    // Repeating the value is no change, so just one event and one entry in the inactive list may
    // follow from the two calls.
    d->SetActive(false);
    auto events = FHost.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Type, kEventActive);
    EXPECT_EQ(events[0].Data, QByteArray(1, '\0'));
    ASSERT_EQ(FHost.NotActive.size(), 1u);
    EXPECT_FALSE(FHost.NotActive[0].Active);
    // The address text 00-1A-2B-3C-4D-5E is handed over as one number, with the first pair as the
    // highest byte.
    EXPECT_EQ(FHost.NotActive[0].Mac, 0x001A2B3C4D5E);
    EXPECT_EQ(d->GetDevState(), asInActive);
    EXPECT_EQ(+FSlot.State.AgentState, asRunning); // 11 is never written to the record
    // The detection counted before the switch is gone: a change of the active flag clears the
    // counters.
    EXPECT_EQ(d->GetDetectTotal(), 0);
    // No options: the SNMP state is set to Normal instead of switching the observer.
    EXPECT_EQ(+FSlot.State.SNMPState, kSNMPStateNormal);

    d->SetActive(true);
    FHost.TakeEvents();
    d->SetDevState(asRunning); // the same value as before counts as a change now
    events = FHost.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The old state in the event is 0x0b, the 11 kept in memory, and not the 4 that stood in the
    // record the whole time. Comparing with the record would have found no change and queued
    // nothing.
    EXPECT_EQ(events[0].Data, QByteArray("\x0b\x04", 2));
}

// Uses a host of its own, because the fixture's host has no options. With options present the
// observer is switched on or off with the device, and the record's SNMP state is left alone.
TEST_F(DeviceTest, ActiveFollowsOptionsAndTheFinishFlag) {
    TAppConfigData block{};
    TApp_Options options(block, FHome.FilePath("KRO_Server"), FHome.Path());
    test::FakeDeviceHost host(&options);
    auto d = std::make_unique<TKRO_Device>(&host, 1001, QStringLiteral("00-00-00-00-00-01"), QString(),
                                           QStringLiteral("KQ106"), nullptr, nullptr, FSlot.Records());
    host.TakeObserverLog();
    // While the application is finishing, a device going inactive is not reported: no event and no
    // entry in the inactive list. The observer is still stopped.
    options.SetAppFinish(true);
    d->SetActive(false);
    EXPECT_TRUE(host.TakeEvents().empty());
    EXPECT_TRUE(host.NotActive.empty());
    EXPECT_EQ(host.TakeObserverLog(), QStringList{"SetActive 0"}); // EnableSNMP is on by default
    EXPECT_EQ(+FSlot.State.SNMPState, kSNMPStateNotAssigned);
}

TEST_F(DeviceTest, DetectionCountersSaturateInsteadOfWrapping) {
    auto d = Registered();
    // 300 is chosen to pass 255. A counter held in one byte would have wrapped to 44 here.
    for (int i = 0; i < 300; ++i) {
        d->IncDetectCount(5);
    }
    EXPECT_EQ(d->GetDetectCounter(5), 300u);
    EXPECT_EQ(d->GetDetectMask(), 1u << 5);
    EXPECT_EQ(+FSlot.State.DetectCount, 300);
    // After 299 steps down one detection is left, so the filter's mask bit must still be set. It
    // goes out only with the 300th.
    for (int i = 0; i < 299; ++i) {
        d->DecDetectCount(5);
    }
    EXPECT_EQ(d->GetDetectMask(), 1u << 5);
    EXPECT_EQ(d->DecDetectCount(5), 0);
    EXPECT_EQ(d->GetDetectMask(), 0u);
    EXPECT_EQ(d->DecDetectCount(5), 0); // no phantom 255 detections
    EXPECT_EQ(d->GetDetectCounter(5), 0u);
    EXPECT_EQ(+FSlot.State.DetectCount, 0); // never below zero
    // The device's own counters stop at zero, but the host hears of each call, also of the one
    // that found nothing to take away: 300 up and 301 down give -1.
    EXPECT_EQ(FHost.CurrDetectCount, 300 - 301);
}

// Filters run from 0 to 63, one per bit of the mask. An index outside that range has no counter
// and returns 0, yet the detection still counts in the device's total and in the host's.
TEST_F(DeviceTest, DetectionIndexOutsideTheFiltersStillCountsTheTotal) {
    auto d = Registered();
    EXPECT_EQ(d->IncDetectCount(64), 0);
    EXPECT_EQ(d->IncDetectCount(-1), 0);
    EXPECT_EQ(+FSlot.State.DetectCount, 2);
    EXPECT_EQ(FHost.CurrDetectCount, 2);
    EXPECT_EQ(d->GetDetectMask(), 0u);
    EXPECT_EQ(d->IncDetectCount(63), 1);
    // The one must be 64 bits wide before the shift, since shifting a plain int by 63 is
    // undefined.
    EXPECT_EQ(d->GetDetectMask(), std::uint64_t{1} << 63);
    d->ClearDetectCount();
    EXPECT_EQ(+FSlot.State.DetectCount, 0);
    EXPECT_EQ(d->GetDetectMask(), 0u);
}

// One row of the model table: the name to set and the four bytes expected in the state record
// afterwards.
struct ModelCase {
    const char* Name;
    int Code;
    std::uint8_t Kind;
    std::uint8_t PX;
    std::uint8_t Wireless;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ModelCase. Without
// it a failing case is printed as raw bytes, including the value of the name pointer.
void PrintTo(const ModelCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class DeviceModelTest : public DeviceTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(DeviceModelTest, ModelNameSetsCodeAndKindBytes) {
    const ModelCase& c = GetParam();
    auto d = Make();
    // 7 and 9 are marks that no model writes. A row that expects 7, 9, 9 thus proves that the
    // bytes were left alone, and a row that expects 0 proves that a zero was written.
    d->SetDeviceKind(7);
    FSlot.State.IsPXModel = 9;
    FSlot.State.IsWirelessModel = 9;
    d->SetModelID(0); // leave the default model so that every case is a change
    d->SetModelName(QString::fromLatin1(c.Name));
    EXPECT_EQ(+FSlot.State.ModelID, c.Code);
    EXPECT_EQ(+FSlot.State.DeviceKind, c.Kind);
    EXPECT_EQ(+FSlot.State.IsPXModel, c.PX);
    EXPECT_EQ(+FSlot.State.IsWirelessModel, c.Wireless);
}

// Cases are named by model code, because test names allow letters, digits and underscores and a
// name such as RKQ-301 has a hyphen. Codes must therefore differ between rows.
INSTANTIATE_TEST_SUITE_P(Models, DeviceModelTest,
                         ::testing::Values(ModelCase{"KQ111", 23, 1, 0, 0}, ModelCase{"PX401", 88, 1, 1, 0},
                                           ModelCase{"RKQ-301", 101, 1, 0, 1}, ModelCase{"KQ169", 133, 1, 0, 0},
                                           // below 16 and from 135 only the model byte changes
                                           ModelCase{"IKQ202", 0, 7, 9, 9}, ModelCase{"DV501", 135, 7, 9, 9}),
                         [](const auto& info) { return std::to_string(info.param.Code); });

// Blanks alone count as empty, so the name falls back to the default model. Starting from KQ111
// makes the fallback a real change of code and port layout.
TEST_F(DeviceTest, EmptyModelNameIsTheDefaultModel) {
    auto d = Make(QStringLiteral("KQ111"));
    d->SetModelName(QStringLiteral("   "));
    EXPECT_EQ(d->GetModelName(), "KQ106");
    EXPECT_EQ(+FSlot.State.ModelID, 18);
    EXPECT_TRUE(d->Get_Is24Port());
    EXPECT_FALSE(d->Get_Is48Port());
    EXPECT_EQ(d->GetIfIndexBase(), 5000);
}

// Entering a backbone model tells the observer first and then clears the chassis traffic. Leaving
// it only tells the observer.
TEST_F(DeviceTest, BackboneModelGetsAChassisPollerAndClearsItsAreas) {
    auto d = Make();
    FHost.TakeObserverLog();
    d->SetModelName(QStringLiteral("KQ169"));
    EXPECT_TRUE(d->Get_IsBackbone());
    EXPECT_EQ(FHost.TakeObserverLog(), (QStringList{"SetChassisModel 1", "ClearChassisTraffic"}));
    d->SetModelName(QStringLiteral("KQ111"));
    EXPECT_EQ(FHost.TakeObserverLog(), QStringList{"SetChassisModel 0"});
}

TEST_F(DeviceTest, TrafficClearMarksTheControlBlockOfTheLayout) {
    auto d = Make(QStringLiteral("KQ111")); // 48-port layout
    TTrafficSlice& t = *FSlot.Traffic;
    // A non-zero fill makes any byte the clear skips visible, up to the last byte of the slice
    // checked below.
    std::memset(&t, 0x11, sizeof(t));
    d->ClearTrafficBuf();
    // A cleared control block is not all zeros: hour and minute become -1, so it can't be taken
    // for midnight. Only the block of the current port layout is marked; the other one's place is
    // ordinary data and reads 0.
    EXPECT_EQ(+t.Control48()->Hour, -1);
    EXPECT_EQ(+t.Control48()->Minute, -1);
    EXPECT_EQ(+t.Control48()->TotalMinutes, 0);
    EXPECT_EQ(+t.Control24()->Hour, 0);
    EXPECT_EQ(t.Bytes[kTrafficSliceSize - 1], 0);

    d->SetModelName(QStringLiteral("KQ106")); // 24-port layout; ClearBuf sets both
    std::memset(&t, 0x11, sizeof(t));
    d->ClearTrafficBuf();
    EXPECT_EQ(+t.Control24()->Hour, -1);
    EXPECT_EQ(+t.Control24()->Minute, -1);
    EXPECT_EQ(+t.Control48()->Hour, 0);

    // ClearBuf covers the port table too, so that is filled first and its very last byte checked.
    std::memset(&FSlot.Ports, 0x22, sizeof(FSlot.Ports));
    d->ClearBuf();
    EXPECT_EQ(+t.Control24()->Hour, -1);
    EXPECT_EQ(+t.Control48()->Minute, -1);
    EXPECT_EQ(FSlot.Ports.Ports[63].Bytes[3], 0);
}

// The server's slots are zero-filled blocks: a device made on one leaves its traffic slice unwritten (beyond the
// page of its hour marks) and as a clear would leave it, and clears it fully afterwards.
TEST_F(DeviceTest, ADeviceOnAZeroFilledSlotLeavesItsTrafficSliceUnwritten) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages, since protection works by page. With pages of 4096 bytes,
    // 5000 would become 8192.
    const std::size_t length = (sizeof(TTrafficSlice) + page - 1) / page * page;
    // An anonymous mapping starts out zero-filled, which is the condition Zeroed promises to the
    // device below.
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* slice = static_cast<TTrafficSlice*>(mapped);
    ASSERT_LT(kTrafficControl48Offset + sizeof(TTrafficControl), page); // both hour marks lie in the first page
    // A write anywhere past the first page ends the test program.
    ASSERT_EQ(::mprotect(static_cast<char*>(mapped) + page, length - page, PROT_READ), 0);
    TDeviceSlotRecords records = FSlot.Records();
    records.Traffic = slice;
    // Tells the device that the memory is already zero, so that creation may skip the fill and
    // write just the hour marks. Setting it on a used slot would leave old traffic in place.
    records.Zeroed = true;
    auto d = std::make_unique<TKRO_Device>(&FHost, 1001, QString(), QStringLiteral("sw"),
                                           QString::fromLatin1(kDefaultModelName), nullptr, nullptr, records);
    // The expected picture: zeros with the hour marks of both layouts set, which is what ClearBuf
    // leaves. The same picture serves for creation and for the later full clear.
    TTrafficSlice cleared{};
    ClearTrafficSlice(cleared, true, true);
    EXPECT_EQ(std::memcmp(slice, &cleared, sizeof(cleared)), 0);

    // The pages must be writable again before the fill below. From here on the device has to clear
    // in full, whatever Zeroed said at creation.
    ASSERT_EQ(::mprotect(mapped, length, PROT_READ | PROT_WRITE), 0);
    std::memset(slice, 0x11, sizeof(TTrafficSlice));
    d->ClearBuf();
    EXPECT_EQ(std::memcmp(slice, &cleared, sizeof(cleared)), 0);
    // The device still points into the mapping and its destructor works on the slot, so it has to
    // go before the memory is unmapped.
    d.reset();
    ::munmap(mapped, length);
}

TEST_F(DeviceTest, TemperatureLimits) {
    auto d = Make();
    d->SetTempHigh(50);
    // The lower limit has to be strictly below the upper one, so equal values are refused and the
    // old limit of 0 stays.
    d->SetTempLow(50); // not below the upper limit: ignored
    EXPECT_EQ(d->GetTempLow(), 0);
    d->SetTempLow(60);
    EXPECT_EQ(d->GetTempLow(), 0);
    d->SetTempLow(-5);
    EXPECT_EQ(d->GetTempLow(), -5);
    // 3 does not bring the maximum below 5, while 8 is taken as it is.
    d->SetHWMax(3);
    EXPECT_EQ(d->GetHWMax(), 5);
    d->SetHWMax(8);
    EXPECT_EQ(d->GetHWMax(), 8);
}

// Fans are numbered from 1 to 20 and stored from index 0, so fan 20 is FanState[19]. Auxiliary
// states run from 1 to 24.
TEST_F(DeviceTest, FanAndAuxiliaryStatesAreBounded) {
    auto d = Make();
    EXPECT_EQ(d->GetFanState(1), 1);
    EXPECT_EQ(d->GetFan1Present(), 1);
    d->SetFanState(1, 2);
    EXPECT_EQ(d->GetFanState(1), 2);
    // The present flag is derived from the fan state: 1 reads as present and 2 as absent.
    EXPECT_EQ(d->GetFan1Present(), 0);
    d->SetFanState(20, 0);
    EXPECT_EQ(+FSlot.State.FanState[19], 0);
    // Comparing the whole record with this copy shows not only that the bad numbers are refused
    // but also that they don't spill into a neighbouring field.
    const TDeviceStateRec before = FSlot.State;
    d->SetFanState(21, 0);
    d->SetFanState(0, 0);
    d->SetAuxState(25, 1);
    EXPECT_EQ(std::memcmp(&before, &FSlot.State, sizeof(before)), 0);
    d->SetAuxState(2, 7);
    d->SetAuxState(24, 9);
    EXPECT_EQ(+FSlot.State.AuxState2, 7);
    EXPECT_EQ(d->GetAuxState(24), 9);
}

// Each record is exactly one byte below its smallest accepted size: 407, 849, 243, 23 and, for a
// radio block, the 7-byte header. A short record must be dropped as a whole, not applied as far as
// it goes.
TEST_F(DeviceTest, ShortAgentRecordsChangeNothing) {
    auto d = Make();
    const TDeviceStateRec before = FSlot.State;
    d->SetHW_Staus(QByteArray(406, '\x07'));
    d->SetHW_Staus48(QByteArray(848, '\x07'));
    d->SetWirelessInfo(QByteArray(242, '\x07'));
    d->SetAgentInfo166(QByteArray(22, '\x07'));
    d->SetRadioBlock(QByteArray(6, '\x0a'));
    EXPECT_EQ(std::memcmp(&before, &FSlot.State, sizeof(before)), 0);
    EXPECT_EQ(FSlot.Ports.Ports[0].Bytes[0], 0);
    // Starts at 1 so that the getter is seen to write the 0 itself.
    std::uint16_t v = 1;
    EXPECT_EQ(d->GetWirelessInfo(v), QByteArray(240, '\0'));
    EXPECT_EQ(v, 0);
}

// Layout of the record: byte 0 is the maximum, 16 to 271 are the port table (64 entries of 4
// bytes) and 273 to 848 the 576 bytes of the PoE table. Byte 272 belongs to neither.
TEST_F(DeviceTest, HardwareStatus48FillsTheWholeTables) {
    auto d = Make(QStringLiteral("KQ111"));
    QByteArray rec(849, '\0');
    rec[0] = 6;
    rec[11] = 3; // not an auxiliary state in this layout
    // Neighbouring bytes differ, so a copy that starts one byte off fails the comparison.
    for (int i = 16; i < 272; ++i) {
        rec[i] = static_cast<char>(i);
    }
    for (int i = 273; i < 849; ++i) {
        rec[i] = static_cast<char>(i * 3);
    }
    d->SetHW_Staus48(rec);
    EXPECT_EQ(+FSlot.State.HWMax, 6);
    EXPECT_EQ(+FSlot.State.AuxState1, 0);
    EXPECT_EQ(std::memcmp(&FSlot.Ports, rec.constData() + 16, 256), 0);
    EXPECT_EQ(std::memcmp(&FSlot.PoE, rec.constData() + 273, 576), 0);
}

// Builds a radio record: type byte, selector, block number, a 32-bit length at offset 3 and the
// data. Length is given apart from Data so that a test can claim more than it sends. The length is
// copied bytewise because offset 3 is not aligned.
QByteArray RadioRecord(int Selector, int Block, std::uint32_t Length, const QByteArray& Data) {
    QByteArray r(7, '\0');
    r[0] = 59;
    r[1] = static_cast<char>(Selector);
    r[2] = static_cast<char>(Block);
    std::memcpy(r.data() + 3, &Length, 4);
    return r + Data;
}

// Selectors 10 to 12 name three areas of ten blocks with 1024 bytes each, and selector 0 clears
// them. Block 2 thus starts at byte 2048.
TEST_F(DeviceTest, RadioBlocksAreBoundedByTheBlockAndTheRecord) {
    auto d = Make();
    // Before its first block a switch's radio areas read as zeros, and a clear finds nothing to clear.
    EXPECT_EQ(d->GetRadioArea(10), QByteArray(10 * 1024, '\0'));
    d->SetRadioBlock(RadioRecord(0, 0, 0, {}));
    EXPECT_EQ(d->GetRadioArea(12), QByteArray(10 * 1024, '\0'));
    d->SetRadioBlock(RadioRecord(11, 2, 5, "hello"));
    QByteArray area = d->GetRadioArea(11);
    ASSERT_EQ(+area.size(), 10 * 1024);
    // The sixth byte must still be zero: exactly the five bytes given by the length were copied.
    EXPECT_EQ(area.mid(2048, 6), QByteArray("hello\0", 6));

    // Ignored: an unknown selector, a block beyond 9, a length beyond the block or beyond the record.
    d->SetRadioBlock(RadioRecord(13, 0, 1, "x"));
    d->SetRadioBlock(RadioRecord(10, 10, 1, "x"));
    // The data really is there, but 1025 bytes don't fit in a block. As block 9 is the last one,
    // the extra byte would fall behind the area.
    d->SetRadioBlock(RadioRecord(12, 9, 1025, QByteArray(1025, 'y')));
    // This length reads as -16 in a signed 32-bit integer, so a signed comparison against the
    // limits would let it pass.
    d->SetRadioBlock(RadioRecord(12, 9, 0xFFFFFFF0u, QByteArray(16, 'y')));
    d->SetRadioBlock(RadioRecord(12, 9, 100, QByteArray(99, 'y')));
    EXPECT_EQ(d->GetRadioArea(10), QByteArray(10 * 1024, '\0'));
    EXPECT_EQ(d->GetRadioArea(12), QByteArray(10 * 1024, '\0'));
    EXPECT_TRUE(d->GetRadioArea(13).isEmpty());

    // The largest block at the last place is accepted: 9 * 1024 + 1024 is just the size of the
    // area.
    d->SetRadioBlock(RadioRecord(12, 9, 1024, QByteArray(1024, 'z')));
    EXPECT_EQ(d->GetRadioArea(12).right(1024), QByteArray(1024, 'z'));

    d->SetRadioBlock(RadioRecord(0, 0, 0, {}));
    EXPECT_EQ(d->GetRadioArea(11), QByteArray(10 * 1024, '\0'));
    EXPECT_EQ(d->GetRadioArea(12), QByteArray(10 * 1024, '\0'));
}

// Both records start with a byte that is not part of the data and end with a 16-bit value, low
// byte first. Bytes 34 12 give 0x1234, and 01 02 give 0x0201.
TEST_F(DeviceTest, WirelessAndKind166Records) {
    auto d = Make();
    QByteArray w(243, '\0');
    w[1] = 0x42;
    w[240] = 0x43;
    w[241] = 0x34;
    w[242] = 0x12;
    d->SetWirelessInfo(w);
    std::uint16_t v = 0;
    const QByteArray info = d->GetWirelessInfo(v);
    EXPECT_EQ(info[0], 0x42);
    // Record byte 240 is the last of the 240 data bytes and comes back at index 239.
    EXPECT_EQ(info[239], 0x43);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(+FSlot.State.WirelessInfo, 0x42);

    QByteArray k(23, '\0');
    k[1] = 1;
    k[20] = 2;
    k[21] = 0x01;
    k[22] = 0x02;
    d->SetAgentInfo166(k);
    const QByteArray r = d->GetAgentInfo166(v);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[19], 2);
    EXPECT_EQ(v, 0x0201);
}

TEST_F(DeviceTest, ObserverIsMadeAndSetUpAtCreation) {
    // A value left over from an earlier use of the slot; creation has to wipe it.
    FSlot.State.FirmwareBuild = 77;
    auto d = Make();
    EXPECT_EQ(FHost.ObserverFlags, std::vector<int>{kObserverAgent});
    EXPECT_EQ(+FSlot.State.FirmwareBuild, 0);
    // Compares the full list, so a new observer call during creation, or a changed order, has to
    // be entered here as well.
    EXPECT_EQ(FHost.TakeObserverLog(),
              (QStringList{"SetPingInterval 10", "SetNormalInterval 30", "SetDeviceName sw", "ClearPortList",
                           "SetInterval 30", "SetDeviceState 15", "SetManagers", "BindServerEvents 1"}));
    d.reset();
    EXPECT_EQ(FHost.TakeObserverLog(), QStringList{"SetActive 0"});
    // Destruction also takes the traffic address out of the slot's record, so no stale address
    // stays behind.
    EXPECT_EQ(+FSlot.Data.TrafficAddr, 0u);
}

TEST_F(DeviceTest, BackboneObserverIsSNMPOnly) {
    auto d = Make(QStringLiteral("KQ169"));
    EXPECT_EQ(FHost.ObserverFlags, std::vector<int>{kObserverSNMPOnly});
}

TEST_F(DeviceTest, ContextGivesTheRegisteredAddressAndDetachesTheOldOne) {
    auto d = Make();
    FHost.TakeObserverLog();
    FakeConnection a(QStringLiteral("192.168.1.2"));
    FakeConnection b(QStringLiteral("192.168.1.3"));
    d->SetContext(&a);
    EXPECT_EQ(d->GetRegIPPstr(), "192.168.1.2");
    EXPECT_EQ(d->GetPeerIPstr(), "192.168.1.2");
    EXPECT_EQ(FHost.TakeObserverLog(), QStringList{"SetHost 192.168.1.2"});
    // A second connection replaces the first: the old one is detached, the new one is not, and the
    // address in the record follows, with 3 as its last part.
    d->SetContext(&b);
    EXPECT_TRUE(a.Detached);
    EXPECT_FALSE(b.Detached);
    EXPECT_EQ(+FSlot.State.IPAddress[3], 3);
}

TEST_F(DeviceTest, UserProfileSwitchesTheSNMPVersion) {
    auto d = Make();
    TSNMPUserProfile record{};
    record.ProfileIDX = 42;
    const auto profile = std::make_shared<const TSNMPUserProfile>(record);
    d->SetUserProfile(profile);
    EXPECT_EQ(+FSlot.Data.SNMPVersion, 3);
    EXPECT_EQ(+FSlot.Data.UserProfileID, 42);
    // The profile's id goes into the record but its address does not. The device holds the profile
    // itself through the shared pointer.
    EXPECT_EQ(+FSlot.Data.UserProfileAddr, 0u);
    EXPECT_EQ(d->GetUserProfile(), profile);
    d->SetUserProfile(nullptr);
    EXPECT_EQ(+FSlot.Data.SNMPVersion, 2);
    EXPECT_EQ(+FSlot.Data.UserProfileID, -1);
}

// Fields differ in length. The name keeps 59 characters, with the terminating zero at index 59;
// community, serial number and error text keep 99, 64 and 60.
TEST_F(DeviceTest, TextsAreCutToTheirFields) {
    auto d = Make();
    d->SetDeviceName(QString(100, QLatin1Char('n')));
    EXPECT_EQ(d->GetDeviceName(), QString(59, QLatin1Char('n')));
    EXPECT_EQ(+FSlot.Data.DeviceName[59], '\0');
    d->SetCommunityR(QString(150, QLatin1Char('c')));
    EXPECT_EQ(d->GetCommunityR().size(), 99);
    d->SetSerialNo(QString(80, QLatin1Char('s')));
    EXPECT_EQ(d->GetSerialNo().size(), 64);
    d->SetPendingError(5, asSleep, QString(70, QLatin1Char('e')));
    EXPECT_EQ(d->GetPendingErrorText().size(), 60);
}

// Eight threads work one device as the connection, observer, spooler and session threads do.
TEST_F(DeviceTest, ConcurrentSettersStayConsistent) {
    auto d = Registered();
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            QByteArray hw(407, '\0');
            hw[0] = static_cast<char>(10 + t);
            for (int i = 0; i < kRounds; ++i) {
                d->IncDetectCount(t);
                // Index 70 has no filter, so this touches only the total, and the matching
                // decrement at the end of the round takes it back.
                d->IncDetectCount(70);
                d->SetDevState(static_cast<std::uint8_t>(i % 2 == 0 ? asRunning : asSleep));
                d->SetHWMax(t * 100 + i);
                d->SetFanState(1 + t, static_cast<std::uint8_t>(i & 1));
                d->SetHW_Staus(hw);
                d->SetTempCurrent(i);
                (void)d->GetFanState(1);
                (void)d->GetDetectMask();
                (void)d->GetModelID();
                d->SetActive(true); // no change: the counters stay
                d->DecDetectCount(70);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(d->GetDetectCounter(t), static_cast<std::uint32_t>(kRounds)) << t;
    }
    EXPECT_EQ(d->GetDetectMask(), 0xFFu);
    // The largest value offered is 7 * 100 + 399 = 1099. Smaller ones arrive after it, even from
    // the same thread through SetHW_Staus, so this holds only if the maximum is never lowered.
    EXPECT_EQ(+FSlot.State.HWMax, (kThreads - 1) * 100 + kRounds - 1);
    // Every queued state event records a real transition between the two states used.
    for (const auto& e : FHost.TakeEvents()) {
        if (e.Type == kEventAgentState) {
            ASSERT_EQ(e.Data.size(), 2);
            EXPECT_NE(e.Data[0], e.Data[1]);
        }
    }
}

// Detections come and go on the connection threads while the filter spool's saver resets the count: whatever
// the interleaving, a filter's bit is set exactly while its counter is above zero, so the next detection of a
// filter whose counters were reset sets its bit again.
TEST_F(DeviceTest, ResetDetectCountKeepsCountersAndMaskInStep) {
    auto d = Registered();
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                d->IncDetectCount(t);
                // The second filter goes up and straight down again, so its bit keeps switching
                // while resets run. That is where a counter and its bit could part.
                d->IncDetectCount(t + 8);
                d->DecDetectCount(t + 8);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Every third round passes 0, which resets the filters; the rounds between pass a
            // positive count, which changes only the total.
            d->ResetDetectCount(i % 3 == 0 ? 0 : i);
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    // Reads mask and counters in separate calls, so it makes sense only after the threads have
    // been joined.
    const auto inStep = [&d] {
        const std::uint64_t mask = d->GetDetectMask();
        for (int i = 0; i < kDetectFilters; ++i) {
            EXPECT_EQ((mask >> i) & 1u, d->GetDetectCounter(i) > 0 ? 1u : 0u) << "filter " << i;
        }
    };
    inStep();
    d->ResetDetectCount(0);
    EXPECT_EQ(d->GetDetectMask(), 0u);
    EXPECT_EQ(d->GetDetectTotal(), 0);
    d->IncDetectCount(2);
    EXPECT_EQ(d->GetDetectMask(), 1u << 2);
    EXPECT_EQ(d->GetDetectCounter(2), 1u);
    inStep();
    d->ResetDetectCount(5); // detections still queued: only the total follows the spool
    EXPECT_EQ(d->GetDetectTotal(), 5);
    EXPECT_EQ(d->GetDetectMask(), 1u << 2);
}

// Writers of every record of the slot (a poller writing the state record, an agent's hardware status, the
// traffic minutes) and readers (the consoles' copies, the hourly traffic hand-off) on one device: every write
// fills its record with one round number, so a copy that mixes two rounds is a torn read.
TEST_F(DeviceTest, RecordCopiesAreNeverTorn) {
    auto d = Make(QStringLiteral("KQ111"));
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    const auto fillTraffic = [](TTrafficSlice& Slice, std::int64_t Round) {
        for (int port = 0; port < kMaxPorts; ++port) {
            // Two counters per port are written, so a tear inside one entry shows as well as one
            // between ports.
            Slice.Entry48(0, port)->Counters[0] = Round;
            Slice.Entry48(0, port)->Counters[2] = Round;
        }
    };
    const auto trafficRound = [](TTrafficSlice& Slice) -> std::optional<std::int64_t> {
        const std::int64_t round = Slice.Entry48(0, 0)->Counters[0];
        for (int port = 0; port < kMaxPorts; ++port) {
            if (Slice.Entry48(0, port)->Counters[0] != round || Slice.Entry48(0, port)->Counters[2] != round) {
                return std::nullopt;
            }
        }
        return round;
    };
    {
        // Swaps in a uniform slice before any thread starts, so that the first reader already
        // finds a valid round.
        TTrafficSlice start{};
        fillTraffic(start, 0);
        d->SwapTrafficBuf(start);
    }

    // The poller's writes run on a thread of their own, as in the server: nothing else that thread does takes the
    // device's lock, so a write that skipped it would meet the readers unordered.
    std::thread poller([&] {
        for (int round = 1; round <= kRounds; ++round) {
            d->UpdateState([round](TDeviceStateRec& State) {
                State.SysUpTime = static_cast<std::uint64_t>(round);
                State.CPUUsage = round;
                State.MemTotal = static_cast<std::uint32_t>(round);
                State.MemUsed = static_cast<std::uint32_t>(round);
                State.FirmwareBuild = round;
            });
        }
    });
    std::thread writer([&] {
        QByteArray hw(849, '\0');
        for (int round = 1; round <= kRounds; ++round) {
            // With 200 rounds the value stays below 256, so no two rounds look alike.
            std::memset(hw.data() + 16, round & 0xFF, 256);
            d->SetHW_Staus48(hw);
            d->UpdateTrafficBuf([&](TTrafficSlice& Slice) { fillTraffic(Slice, round); });
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            auto slice = std::make_unique<TTrafficSlice>();
            // The loop tests at the end, so each reader checks at least one copy even if the
            // writers finish before it starts.
            do {
                const TDeviceStateRec state = d->GetDeviceState();
                const std::int64_t round = state.CPUUsage;
                if (static_cast<std::int64_t>(state.SysUpTime) != round || state.MemTotal != round ||
                    state.MemUsed != round || state.FirmwareBuild != round) {
                    ++torn;
                }
                const TPortStateTable ports = d->GetPortState();
                // Compares each entry with the first one to find a tear between ports, and the
                // first byte with the last to find one within an entry.
                if (std::any_of(ports.Ports, ports.Ports + kMaxPorts, [&](const TPortStateEntry& e) {
                        return std::memcmp(e.Bytes, ports.Ports[0].Bytes, sizeof(e.Bytes)) != 0 ||
                               e.Bytes[0] != e.Bytes[3];
                    })) {
                    ++torn;
                }
                d->GetTrafficBuf(*slice);
                if (!trafficRound(*slice)) {
                    ++torn;
                }
            } while (!done);
        });
    }
    // The hourly hand-off: the storage swaps in a fresh slice and gets the whole hour out.
    readers.emplace_back([&] {
        auto slice = std::make_unique<TTrafficSlice>();
        fillTraffic(*slice, 0);
        do {
            // The slice taken out goes back in on the next pass, so the device can show an older
            // round again. The readers therefore ask only whether a slice is uniform, not whether
            // rounds rise.
            d->SwapTrafficBuf(*slice);
            if (!trafficRound(*slice)) {
                ++torn;
            }
        } while (!done);
    });
    poller.join();
    writer.join();
    // Set only after both writers have ended, so the readers overlap with the whole of the
    // writing.
    done = true;
    for (auto& th : readers) {
        th.join();
    }
    EXPECT_EQ(torn, 0);
    const std::uint64_t upTime = d->GetDeviceState().SysUpTime;
    EXPECT_EQ(upTime, static_cast<std::uint64_t>(kRounds));
}

// A server whose calls take its device-list lock, as the real one may.
class ListLockingHost : public test::FakeDeviceHost {
public:
    // Recursive, because the thread that holds the list also calls SetDevState, which comes back
    // through AddDeviceEvent and takes the same lock again. A plain mutex would lock that thread
    // out.
    std::recursive_mutex ListLock;
    void AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data) override {
        std::lock_guard lock(ListLock);
        FakeDeviceHost::AddDeviceEvent(Device, EventType, Data);
    }
    void IncCurrDetectCount() override {
        std::lock_guard lock(ListLock);
        FakeDeviceHost::IncCurrDetectCount();
    }
    void UpdateNotActiveList(std::int64_t DeviceID, bool Active, std::int64_t MacValue) override {
        std::lock_guard lock(ListLock);
        FakeDeviceHost::UpdateNotActiveList(DeviceID, Active, MacValue);
    }
};

// The device-list lock comes before a device's lock: a thread that holds the list and works a device, and a
// device that calls back into the server, never wait for each other (ThreadSanitizer reports any inversion).
TEST(DeviceLockOrderTest, ServerCallsAreMadeOutsideTheDevicesLock) {
    test::TempHome home;
    ListLockingHost host;
    SlotMemory slot;
    TKRO_Device d(&host, 1001, QStringLiteral("00-00-00-00-00-07"), QString(), QStringLiteral("KQ106"), nullptr,
                  nullptr, slot.Records());
    std::thread listHolder([&] {
        for (int i = 0; i < 300; ++i) {
            // Takes the list lock first and the device's lock inside the calls. The other thread
            // enters through the device, so if the device kept its lock during a server call, each
            // thread could hold what the other waits for.
            std::lock_guard lock(host.ListLock);
            d.SetDevState(static_cast<std::uint8_t>(i % 2 == 0 ? asRunning : asSleep));
            (void)d.GetDetectTotal();
        }
    });
    std::thread deviceUser([&] {
        for (int i = 0; i < 300; ++i) {
            d.IncDetectCount(1);
            d.SetDevState(static_cast<std::uint8_t>(i % 2 == 0 ? asDisconnect : asRunning));
            // Switches the flag in each round, so that the inactive list is also reached from
            // inside a device call.
            d.SetActive(i % 2 == 0);
        }
    });
    listHolder.join();
    deviceUser.join();
    EXPECT_FALSE(host.TakeEvents().empty());
    EXPECT_FALSE(host.NotActive.empty());
}

// An observer that keeps the last value each setter handed it, and lingers before taking it, so that a setter
// that runs behind another one overtakes it when nothing keeps them in order.
class LastValueObserver : public test::FakeObserver {
public:
    // The base class receives these addresses before the two members are constructed, so its
    // constructor may store them but not use them.
    LastValueObserver() : FakeObserver(&FLog, &FLogLock) {}
    void SetHost(const QString& Host) override {
        Take([&] { LastHost = Host; });
    }
    void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) override {
        Take([&] { LastProfile = std::move(Profile); });
    }
    void SetChassisModel(bool Backbone) override {
        Take([&] { LastBackbone = Backbone; });
    }

    std::mutex Lock;
    QString LastHost;
    std::shared_ptr<const TSNMPUserProfile> LastProfile;
    bool LastBackbone = false;

private:
    // The pause comes before the lock on purpose. Inside it, the calls would be taken in the order
    // of their locking; outside, a later call can overtake an earlier one unless the device itself
    // keeps them in order.
    template <typename Body> void Take(Body&& body) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(Lock);
        body();
    }
    QStringList FLog;
    std::mutex FLogLock;
};

// Two threads set the same device's model, peer address and profile at once; once both are done, the
// observer holds what the device's record holds. Run under ThreadSanitizer as well.
TEST_F(DeviceTest, RacingSettersLeaveTheObserverWithTheRecordsValue) {
    auto d = Registered();
    auto owned = std::make_unique<LastValueObserver>();
    // The device owns the observer from the next line on. This reference stays valid as long as
    // the device lives and gets no other observer.
    LastValueObserver& observer = *owned;
    d->SetObserver(std::move(owned));
    TSNMPUserProfile record{};
    record.ProfileIDX = 1;
    const auto first = std::make_shared<const TSNMPUserProfile>(record);
    record.ProfileIDX = 2;
    const auto second = std::make_shared<const TSNMPUserProfile>(record);
    struct Values {
        QString Model;
        QString Host;
        std::shared_ptr<const TSNMPUserProfile> Profile;
    };
    // Literal texts: their data is never freed, so ThreadSanitizer has no reference counts inside the Qt
    // library to follow.
    const Values sides[2] = {{QStringLiteral("KQ169"), QStringLiteral("10.0.0.1"), first},
                             {QStringLiteral("KQ111"), QStringLiteral("10.0.0.2"), second}};
    int mismatches = 0;
    for (int round = 0; round < 100; ++round) {
        // Lets both threads go at the same moment. A latch can be used only once, so each round
        // has its own.
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // Each round begins from the other side's values, so that both setters change something.
            const Values& mine = sides[(t + round) % 2];
            threads.emplace_back([&] {
                start.arrive_and_wait();
                d->SetModelName(mine.Model);
                d->SetPeerIPstr(mine.Host);
                d->SetUserProfile(mine.Profile);
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        std::lock_guard lock(observer.Lock);
        // Either side may win the race. What counts is that the observer and the device name the
        // same winner for each of the three values.
        const bool agree = observer.LastBackbone == d->Get_IsBackbone() && observer.LastHost == d->GetPeerIPstr() &&
                           observer.LastProfile == d->GetUserProfile();
        mismatches += agree ? 0 : 1;
        EXPECT_TRUE(agree) << "round " << round;
        // Stops after the fourth mismatch, so that a broken order does not fill the output with a
        // hundred failures.
        if (mismatches > 3) {
            break;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// An operator removed from the account list while a device still names it as manager: the device keeps the
// account alive, and a new manager replaces it while another thread reads.
TEST_F(DeviceTest, ManagersOutliveTheirRemovalFromTheAccountList) {
    auto d = Registered();
    auto account = std::make_shared<TUserAccount>(7, nullptr);
    d->SetManager1(account, 7);
    // Watches the account without owning it, so the test can tell when the last owner has let go.
    std::weak_ptr<TUserAccount> watch = account;
    account.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(d->GetManager1()->Key(), 7u);

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // The local copy keeps the account alive while its key is read, even if the other
            // thread replaces the manager in between.
            if (const auto m = d->GetManager1()) {
                EXPECT_TRUE(m->Key() == 7u || m->Key() == 8u);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        d->SetManager1(std::make_shared<TUserAccount>(i % 2 == 0 ? 8 : 7, nullptr), 8);
    }
    stop = true;
    // The reader may still hold a copy of an account, so it must have ended before the expiry
    // check below.
    reader.join();
    d->SetManager1(nullptr, 0);
    EXPECT_TRUE(watch.expired());
    // Without a manager the record holds -1, although the call passed 0 as the id.
    EXPECT_EQ(d->GetDeviceData()->Manager1ID, -1);
}

} // namespace
} // namespace kro
