/*
 * Tests drive the SNMP event module end to end: a device state or buffer is handed to the server's
 * events, the spooler queues it, a drain by hand stores it, and the test reads the tables back.
 * The fixture wires server and module in a circle, so the events look the module up when they
 * fire. Since no timer runs the spooler, an event's effect shows in the tables after DrainSNMP and
 * not before. Firmware and permit saves go straight to the database and need no drain. Devices,
 * stores, clock and captured mail come from the base fixture.
 */
#include "server/DM_SNMPEvent.h"

#include "server/CU_ThreadSafe.h"
#include "server/tests/DataModuleFixture.h"
#include "server/tests/FirmwareTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Zlib.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMP_Const.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace kro {
namespace {

using test::DataModuleTest;

// The SNMP event storage behind a server whose "SNMPEventSpooler" is real and drained by hand, with the
// server's events bound to the module as the start-up binds them.
class SNMPEventTest : public DataModuleTest {
protected:
    // The order matters: the base's server is dropped, events and parts are filled, the server
    // takes both over, MakeStores fills Alerts again, and the module is built last because it
    // needs all of them.
    void SetUp() override {
        DataModuleTest::SetUp();
        FOptions->SetDebug(true);
        Alerts.reset();
        Detections.reset();
        Server.reset();
        TKRO_ServerEvents events;
        // The lambda reads Snmp when an event fires. At this point the pointer is still empty,
        // since the module cannot be built before the server that takes these events.
        TDM_SNMPEvent::BindServerEvents(events, [this] { return Snmp.get(); });
        TKRO_ServerParts parts;
        parts.SystemBlocks = FSysBlocks.get();
        auto filters = std::make_unique<TFilterSpooler>(Clock.Clock());
        // The raw pointer is taken before ownership moves into the parts; afterwards the local
        // unique_ptr is empty.
        Filters = filters.get();
        parts.FilterSpool = std::move(filters);
        parts.TimerClock = std::make_shared<StillClock>();
        parts.Time64 = [] { return 3955000000; };
        parts.BlockSuffix = test::UniqueBlockName("");
        // The server calls this factory for its spoolers. Each gets a clock that stands still, so
        // its Drain callback does not run on a thread behind the test's back.
        parts.MakeEventSpooler = [this](const QString& Name, int Capacity, TOnThreadTimerEvent Drain) {
            TEventSpoolerSupport support;
            support.TimerClock = std::make_shared<test::TickClock>(); // never ticked: drained by hand
            support.Clock = Clock.Clock();
            // The spooler under test gets a capacity of 64 here, while the others keep the
            // capacity the server asks for.
            return TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), false, 1,
                                            Name == QStringLiteral("SNMPEventSpooler") ? 64 : Capacity,
                                            std::move(support));
        };
        Server = std::make_unique<TKRO_Server>(4, 0, 300000, false, std::move(events), std::move(parts));
        MakeStores();
        Snmp = std::make_unique<TDM_SNMPEvent>(
            TDM_SNMPEventParts{Db(), *Server, *FOptions, *FIDs, *Alerts, [this] { return Clock.Now(); }});
    }
    void TearDown() override {
        // The module was built on the server, options and stores, so it has to go before the base
        // takes those down.
        Snmp.reset();
        DataModuleTest::TearDown();
    }

    // Runs on the calling thread, so the tables can be read as soon as it returns. The time passed
    // is one above the fixed Time64 value of the server.
    void DrainSNMP() { Server->ProcessSNMPEventSpoolingData(3955000001); }

    // A device of the given kind, agent state, model and SNMP state.
    TKRO_Device* Prepare(std::int32_t ID, std::uint8_t Kind, std::uint8_t AgentState, std::uint8_t Model,
                         std::uint8_t SNMPState, const std::shared_ptr<TUserAccount>& Manager = nullptr) {
        // Sets the starting point without raising an event: the state is written on the device,
        // and nothing is reported until a test does so.
        TKRO_Device* d = Device(ID, Manager);
        d->UpdateState([&](TDeviceStateRec& S) {
            S.DeviceKind = Kind;
            S.AgentState = AgentState;
            S.ModelID = Model;
        });
        d->SetSNMPState(SNMPState);
        return d;
    }
    // The SNMP state changed: the observer's event, queued and drained.
    void ReportState(std::int32_t ID, std::uint8_t State) {
        // The event carries the device data but no state argument, so the new state must be on the
        // device before the event is raised.
        Server->ID_Of(ID)->SetSNMPState(State);
        Server->Events().OnAgentStateChanged(Data(ID));
        DrainSNMP();
    }
    std::vector<QVariantMap> Open() { return Rows(QStringLiteral("CurrentAlert"), QStringLiteral("TicketNo")); }
    // Released alerts are looked up in the table dated by the fixture's clock, the same clock the
    // module was given.
    std::vector<QVariantMap> History() { return Rows(AlertTable(Clock.Now().date()), QStringLiteral("TicketNo")); }
    // March 2025 is the month of the fixture's clock; log rows written in these tests are stamped
    // 2025.03.14.
    QString LogTable() const { return TableNames::Dated(QStringLiteral("KROLog_"), QDate(2025, 3, 1)); }
    // A firmware task of Devices targets with its FWUpgradeProfile row in State, logging to this month's table.
    std::shared_ptr<TThreadSafeTaskData> StoredTask(std::int32_t TaskID, int State, std::int32_t Devices) {
        // The table name is set first, so that each log row of the task lands where LogTable()
        // looks.
        Snmp->SetTblName_FWUpgradeLog(LogTable());
        // State goes into the database row alone. The task object returned below is not given it,
        // so a test that needs a running task must call SetTaskState itself.
        Exec(QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID, TaskState) VALUES(:pID, :pState)"),
             {{QStringLiteral("pID"), TaskID}, {QStringLiteral("pState"), State}});
        TFirmwareTaskRec r{};
        r.TaskID = TaskID;
        r.DeviceCount = Devices;
        return std::make_shared<TThreadSafeTaskData>(r);
    }

    std::unique_ptr<TDM_SNMPEvent> Snmp;
};

// Walks one device through pairs of agent state and polled SNMP state, and checks both the alert
// row and the state left on the device, because a report without an alert can still change the
// latter.
TEST_P(SNMPEventTest, PolledStatesBecomeAlertsOrNot) {
    struct Case {
        const char* Name;
        std::uint8_t Kind;
        std::uint8_t Agent;
        std::uint8_t Model;
        std::uint8_t State;
        int LogType;     // -1: no alert
        const char* Msg; // none: the state's name
        // Usually the reported state itself. The exception is the own switch in Init reported
        // dead, where the state must read 0 afterwards.
        int SNMPStateAfter;
    };
    // Neighbouring rows differ in one input to show what decides. Dead in Init gives no alert for
    // model 0 but "Sleep(S)" for model 133; dead while running gives " Blocked.". Devices of kind
    // 2 expect log type 1, those of kind 1 that alert expect 0.
    const Case cases[] = {
        {"other device, no response", 2, asInit, 0, kSNMPStateNoResponse, 1, nullptr, kSNMPStateNoResponse},
        {"other device, new", 2, asInit, 0, kSNMPStateNew, 1, nullptr, kSNMPStateNew},
        {"own switch in Init, dead", 1, asInit, 0, kSNMPStateDead, -1, "", 0},
        {"own chassis in Init, dead", 1, asInit, 133, kSNMPStateDead, 0, "Sleep(S)", kSNMPStateDead},
        {"own switch running, dead", 1, asRunning, 0, kSNMPStateDead, 0, " Blocked.", kSNMPStateDead},
        {"own switch not connected, no response", 1, asNotConnect, 0, kSNMPStateNoResponse, -1, "",
         kSNMPStateNoResponse},
        {"own switch asleep, blocked", 1, asSleep, 0, kSNMPStateBlocked, -1, "", kSNMPStateBlocked},
        {"own switch running, new", 1, asRunning, 0, kSNMPStateNew, -1, "", kSNMPStateNew},
        {"own switch running, query error", 1, asRunning, 0, kSNMPStateQueryError, 0, nullptr, kSNMPStateQueryError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one device, so an alert left open by the case before would be counted in
        // this one.
        Exec(QStringLiteral("DELETE FROM CurrentAlert"));
        Prepare(kDevice, c.Kind, c.Agent, c.Model, kSNMPStateNormal);
        ReportState(kDevice, c.State);
        const auto open = Open();
        if (c.LogType < 0) {
            EXPECT_TRUE(open.empty());
        } else {
            ASSERT_EQ(open.size(), 1u);
            const QString want = c.Msg != nullptr ? QString::fromLatin1(c.Msg) : SNMPStateName(c.State);
            EXPECT_EQ(open[0].value(QStringLiteral("msg")).toString(), want);
            EXPECT_EQ(open[0].value(QStringLiteral("logtype")).toInt(), c.LogType);
            // The log code holds the reported state, while the two further codes are 200 for each
            // state alert.
            EXPECT_EQ(open[0].value(QStringLiteral("logcode")).toInt(), c.State);
            EXPECT_EQ(open[0].value(QStringLiteral("logcode2")).toInt(), 200);
            EXPECT_EQ(open[0].value(QStringLiteral("logcode3")).toInt(), 200);
            EXPECT_EQ(open[0].value(QStringLiteral("device_id")).toInt(), kDevice);
        }
        EXPECT_EQ(Server->ID_Of(kDevice)->GetSNMPState(), c.SNMPStateAfter);
    }
}

// Two devices get the same alert and one recovers. This shows that the release is bound to the
// device and that the released row moves from the open table to the dated one.
TEST_P(SNMPEventTest, NormalReleasesTheDevicesAlertsAndMovesEveryReleasedAlert) {
    auto op = Account(7);
    Prepare(kDevice, 2, asInit, 0, kSNMPStateNormal, op);
    Prepare(kOtherDevice, 2, asInit, 0, kSNMPStateNormal);
    ReportState(kDevice, kSNMPStateNoResponse);
    ReportState(kOtherDevice, kSNMPStateNoResponse);
    ASSERT_EQ(Open().size(), 2u);
    // Both devices raised an alert, but op manages kDevice alone, so the text must reach op once
    // and not twice.
    EXPECT_EQ(MailText(*op).join(QString()).count(QStringLiteral("SNMP Query")), 1);

    ReportState(kDevice, kSNMPStateNormal);
    const auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value(QStringLiteral("device_id")).toInt(), kOtherDevice);
    const auto moved = History();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].value(QStringLiteral("device_id")).toInt(), kDevice);
    // The row is not merely copied: it has left the open table, and its state column reads 4 in
    // the dated table.
    EXPECT_EQ(moved[0].value(QStringLiteral("state")).toInt(), 4);

    // Reported again, Normal finds nothing more to release.
    ReportState(kDevice, kSNMPStateNormal);
    EXPECT_EQ(Open().size(), 1u);
    EXPECT_EQ(History().size(), 1u);
}

// Raises and ends one condition per event type and compares the texts. The position picks the
// unit's number: positions 2 and 3 give "LP Slot #1" and "LP Slot #2", 34 gives "FAN #1" and 50
// gives "Power #1".
TEST_P(SNMPEventTest, ChassisUnitEventsRaiseAndReleaseWithTheirTexts) {
    auto op = Account(8);
    Prepare(kDevice, 1, asRunning, 133, kSNMPStateNormal, op);
    struct Case {
        std::int32_t Position;
        int UnitType;
        int EventType;
        const char* Raised;
        const char* Released;
    };
    // Spacing is part of the expected text, such as the three blanks before ": Power On". Unit
    // type 5 at position 40 yields no unit name, so its text starts with a blank. An empty
    // Released text means that no release mail is looked for.
    const Case cases[] = {
        {3, 8, 2, "LP Slot #2 / KQ198 48T-E Online Status  : offline",
         "LP Slot #2 / KQ198 48T-E Online Status  : online"},
        {34, 22, 3, "KQ169 FAN #1 Working Status : Not Working", "KQ169 FAN #1 Working Status : Working"},
        {50, 24, 1, "Power #1 / KQ198 ACPWR Power Status : Power off",
         "Power #1 / KQ198 ACPWR Power Status   : Power On"},
        {56, 25, 4, "KQ198 NAM Alarm Status : abnormal", "KQ198 NAM Alarm Status : Normal"},
        {40, 5, 1, " Power Status : Power off", " Power Status   : Power On"},
        {2, 6, 0, " Remove backbone Unit : LP Slot #1 / KQ198 8POE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Raised);
        Exec(QStringLiteral("DELETE FROM CurrentAlert"));
        // Raised by the chassis poller through the server's event, as the start-up binds it.
        Server->Events().OnChassisStateChanged(Data(kDevice), 1, c.Position, static_cast<std::uint8_t>(c.UnitType),
                                               c.EventType);
        DrainSNMP();
        // The second argument of the event was 1, which raises the condition; the calls with 0
        // below end it.
        auto open = Open();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].value(QStringLiteral("msg")).toString(), QString::fromLatin1(c.Raised));
        EXPECT_EQ(open[0].value(QStringLiteral("logtype")).toInt(), 200);
        EXPECT_EQ(open[0].value(QStringLiteral("logcode")).toInt(), c.UnitType);
        EXPECT_EQ(open[0].value(QStringLiteral("logcode2")).toInt(), c.Position);
        EXPECT_EQ(open[0].value(QStringLiteral("logcode3")).toInt(), c.EventType);

        // The end of another unit's condition releases nothing.
        Snmp->OnBackboneUnitStateChanged(Data(kDevice), 0, c.Position, c.UnitType + 1, c.EventType);
        DrainSNMP();
        EXPECT_EQ(Open().size(), 1u);

        Server->Events().OnChassisStateChanged(Data(kDevice), 0, c.Position, static_cast<std::uint8_t>(c.UnitType),
                                               c.EventType);
        DrainSNMP();
        EXPECT_TRUE(Open().empty());
        // The removal case has no release text, yet its alert must still close, which the line
        // above has checked.
        if (*c.Released != '\0') {
            EXPECT_TRUE(MailText(*op).join(QString()).contains(QString::fromLatin1(c.Released)));
        }
    }
    // The dated table is not emptied between cases, so it gathers one released row for each of
    // them.
    EXPECT_EQ(History().size(), std::size(cases));
}

// Checks that the module keeps its own copy of the buffer, that device and card hours go to
// different tables, and that a repeated hour is refused without harm to the stored one.
TEST_P(SNMPEventTest, ObservedHoursAreStoredFromTheCopyHandedOver) {
    Prepare(kDevice, 1, asRunning, 0, kSNMPStateNormal);
    const QDate day(2025, 3, 14);
    auto slice = std::make_unique<TTrafficSlice>();
    ClearTrafficSlice(*slice, false, true);
    // Each value names its place: minute 2, entry 5 holds 2005 in one counter and -2005 in
    // another. A shifted or swapped block therefore shows up in the comparison, as does a lost
    // sign.
    for (int m = 0; m < 60; ++m) {
        for (int p = 0; p < 63; ++p) {
            slice->Entry48(m, p)->Counters[0] = m * 1000 + p;
            slice->Entry48(m, p)->Counters[2] = -(m * 1000 + p);
        }
    }
    TTrafficControl* c = slice->Control48();
    c->Day = DateToDayNumber(day);
    c->Hour = 9;
    c->Minute = 59;
    // Minutes since day 0: the day times 1440 plus, for 9:59, another 599. Day, Hour and
    // TotalMinutes must agree on the same moment.
    c->TotalMinutes = c->Day * 1440 + 9 * 60 + 59;
    // A deep copy, taken once the control block is filled. It stays intact when the first 4096
    // bytes of the slice, minutes 0 and 1 at 2048 bytes each, are overwritten below.
    const QByteArray handed(reinterpret_cast<const char*>(slice->Bytes), sizeof(slice->Bytes));

    // The second argument picks the target: 0 stores the device's own hour in the Trf_ table, 2
    // stores a card's hour in TrfB_ with slot number 2.
    Server->Events().OnTrafficSave(Data(kDevice), 0, slice.get());
    Server->Events().OnTrafficSave(Data(kDevice), 2, slice.get());
    // The observer writes the next hour into its buffer before the drain runs.
    std::memset(slice->Bytes, 0x5A, 4096);
    // The copies wait in the module until the drain, which must bring the count back to 0 so that
    // no buffer is left behind.
    EXPECT_EQ(Snmp->PendingTrafficCount(), 2);
    DrainSNMP();
    EXPECT_EQ(Snmp->PendingTrafficCount(), 0);

    const auto rows = Rows(TableNames::Dated(QStringLiteral("Trf_"), day));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("id")).toInt(), kDevice);
    EXPECT_EQ(rows[0].value(QStringLiteral("hh")).toInt(), 9);
    const auto image = ZlibDecompress(rows[0].value(QStringLiteral("traffic")).toByteArray(), 1 << 20);
    ASSERT_TRUE(image.has_value());
    // 60 minutes of 2048 bytes each.
    ASSERT_EQ(image->size(), 122880);
    // Comparing minute by minute lets a failure name the block that differs. Minutes 0 and 1 are
    // the telling ones, since the source buffer was overwritten there before the drain.
    for (int m = 0; m < 60; ++m) {
        EXPECT_EQ(image->mid(m * 2048, 2048), handed.mid(m * 2048, 2048)) << "minute " << m;
    }
    const auto cards = Rows(TableNames::Dated(QStringLiteral("TrfB_"), day));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].value(QStringLiteral("slotno")).toInt(), 2);
    // The card image is compared with the whole snapshot. If decompression fails, the empty
    // fallback makes this a failed comparison instead of an access to a missing value.
    EXPECT_EQ(ZlibDecompress(cards[0].value(QStringLiteral("traffic")).toByteArray(), 1 << 20).value_or(QByteArray()),
              handed);

    // A second row for the same hour fails on the key and leaves the first.
    const auto failures = [] { return test::DailyLogText().count(" Save SNMP Device Traffic Data : 1001 / 9 / "); };
    // The log may already hold such lines, so the check below looks at the increase and not at the
    // total.
    const auto before = failures();
    // Puts back the two overwritten minutes, so the same hour is handed over a second time with
    // its original content.
    std::memcpy(slice->Bytes, handed.constData(), 4096);
    Server->Events().OnTrafficSave(Data(kDevice), 0, slice.get());
    DrainSNMP();
    EXPECT_EQ(Count(TableNames::Dated(QStringLiteral("Trf_"), day)), 1);
    EXPECT_EQ(failures(), before + 1);
}

// Two producer threads add hours while this thread drains, to show that no hour is lost, doubled
// or mixed up between devices.
TEST_P(SNMPEventTest, HoursHandedOverFromSeveralThreadsWhileTheDrainRunsAreAllStored) {
    Prepare(kDevice, 1, asRunning, 0, kSNMPStateNormal);
    Prepare(kOtherDevice, 1, asRunning, 0, kSNMPStateNormal);
    const QDate day(2025, 3, 15);
    // Counts the producers still at work and must start at the number of threads below.
    std::atomic<int> running{2};
    const auto observer = [&](std::int32_t ID) {
        auto slice = std::make_unique<TTrafficSlice>();
        for (int h = 0; h < 24; ++h) {
            // The buffer is reused for the next hour as soon as the event returns, so each stored
            // image depends on the copy taken during the hand-over.
            ClearTrafficSlice(*slice, false, true);
            // The hour also picks the minute block, and the value names its origin: device 1001 at
            // hour 9 writes 100109 into minute 9.
            slice->Entry48(h, 1)->Counters[0] = ID * 100 + h;
            TTrafficControl* c = slice->Control48();
            c->Day = DateToDayNumber(day);
            c->Hour = h;
            c->Minute = 59;
            c->TotalMinutes = c->Day * 1440 + h * 60 + 59;
            Server->Events().OnTrafficSave(Data(ID), 0, slice.get());
        }
        // Lowered after the last hand-over, so once the count reaches 0 nothing more will be
        // queued.
        --running;
    };
    std::thread a(observer, kDevice);
    std::thread b(observer, kOtherDevice);
    while (running.load() > 0) {
        DrainSNMP();
    }
    // The threads hold references to locals of this test, so both must end before it returns; no
    // assertion that could leave early stands before the joins.
    a.join();
    b.join();
    // Picks up hours that were added after the last pass of the loop had emptied the queue.
    DrainSNMP();
    const auto rows = Rows(TableNames::Dated(QStringLiteral("Trf_"), day), QStringLiteral("ID, HH"));
    // Two devices with 24 hours each.
    ASSERT_EQ(rows.size(), 48u);
    for (const QVariantMap& r : rows) {
        const int id = r.value(QStringLiteral("id")).toInt();
        const int h = r.value(QStringLiteral("hh")).toInt();
        const auto image = ZlibDecompress(r.value(QStringLiteral("traffic")).toByteArray(), 1 << 20);
        ASSERT_TRUE(image.has_value());
        std::int64_t value = 0;
        // Reads the first counter of entry 1 in minute h, which for h = 9 is at byte 9 * 2048 + 32
        // = 18464. Copying the bytes avoids a cast to a pointer that may not be aligned.
        std::memcpy(&value, image->constData() + h * 2048 + 32, sizeof(value));
        EXPECT_EQ(value, id * 100 + h);
    }
    EXPECT_EQ(Snmp->PendingTrafficCount(), 0);
}

// Covers the saves that write at once: the firmware build through the event and by a direct call,
// the index of a single permit, and the device's last permit.
TEST_P(SNMPEventTest, FirmwareBuildAndPermitIndexAreStored) {
    Prepare(kDevice, 1, asRunning, 0, kSNMPStateNormal);
    Exec(QStringLiteral("INSERT INTO Device (Device_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department,"
                        " DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, FW_BuildNo, LastPermit)"
                        " VALUES(:pID, 'SW-1001', 0, 0, 0, 1, 0, '10.0.0.2', 0, 0, 0, 0)"),
         {{QStringLiteral("pID"), kDevice}});
    const auto row = [this] {
        for (const QVariantMap& r : Rows(QStringLiteral("Device"))) {
            if (r.value(QStringLiteral("device_id")).toInt() == kDevice) {
                return r;
            }
        }
        // ASSERT_ macros need a void function and this lambda returns a value, so the failure is
        // recorded and an empty row is returned.
        ADD_FAILURE() << "no device row";
        return QVariantMap();
    };
    // The two permits share group and device and differ in the rule, 7 against 8, so a save that
    // matched too widely would change both.
    Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID, ApplyIndex)"
                        " VALUES(1, 5, 7, :pID, 0)"),
         {{QStringLiteral("pID"), kDevice}});
    Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID, ApplyIndex)"
                        " VALUES(2, 5, 8, :pID, 0)"),
         {{QStringLiteral("pID"), kDevice}});

    // The event names just the device, so the build number is taken from its state and has to be
    // set first. The direct call further down works the other way round and updates the state as
    // well.
    Server->ID_Of(kDevice)->UpdateState([](TDeviceStateRec& S) { S.FirmwareBuild = 4321; });
    Server->Events().OnFirmwareBuildSave(Data(kDevice));
    EXPECT_EQ(row().value(QStringLiteral("fw_buildno")).toInt(), 4321);
    Snmp->SaveFirmwareBuildNo(kDevice, 4400);
    EXPECT_EQ(row().value(QStringLiteral("fw_buildno")).toInt(), 4400);
    EXPECT_EQ(Server->ID_Of(kDevice)->CopyState().FirmwareBuild, 4400);

    // 1099511627793 needs more than 32 bits; cut to 32 it would read back as 17.
    const std::int64_t index = (std::int64_t{1} << 40) + 17;
    Snmp->SaveSnmpPermitIndex(0, 5, kDevice, 7, index);
    const auto permits = Rows(QStringLiteral("PermitDevice"), QStringLiteral("Mgmt_ID"));
    EXPECT_EQ(permits[0].value(QStringLiteral("applyindex")).toLongLong(), index);
    EXPECT_EQ(permits[1].value(QStringLiteral("applyindex")).toLongLong(), 0);
    // One more than the permit's index, so the two columns cannot be mistaken for each other.
    Snmp->Save_SnmpPermitLastTime(kDevice, index + 1);
    EXPECT_EQ(row().value(QStringLiteral("lastpermit")).toLongLong(), index + 1);

    // Nothing is written while the server finishes.
    FOptions->SetAppFinish(true);
    // The values 1 and 99 differ from the stored 4400 and 0, so a write that slipped through would
    // show in the checks below.
    Snmp->SaveFirmwareBuildNo(kDevice, 1);
    Snmp->SaveSnmpPermitIndex(0, 5, kDevice, 8, 99);
    FOptions->SetAppFinish(false);
    EXPECT_EQ(row().value(QStringLiteral("fw_buildno")).toInt(), 4400);
    EXPECT_EQ(Rows(QStringLiteral("PermitDevice"), QStringLiteral("Mgmt_ID"))[1].value(QStringLiteral("applyindex")),
              0);
}

// First checks the rule that derives a task's state from its counters, then that a report stores
// the result and adds a log row.
TEST_P(SNMPEventTest, FirmwareTaskRollUp) {
    struct Case {
        const char* Name;
        std::uint8_t TaskState;
        std::int32_t Total, Success, Fail, Unable;
        std::uint8_t Job;
        int Expected; // -1: unchanged
    };
    // Success, Fail and Unable are added and compared with Total: 0 + 2 + 1 = 3 means done without
    // a success, 1 + 1 + 1 = 3 means done with mixed results, 1 of 3 means still upgrading. With
    // nothing counted, a starting job moves an idle or retried task to stand-by. A job in the
    // failure state leaves the task alone, even at 1 of 1.
    const Case cases[] = {
        {"all succeeded", fusUpgrading, 3, 3, 0, 0, fjsUpgradeComplete, fusSuccess},
        {"all failed or unable", fusUpgrading, 3, 0, 2, 1, fjsUpgradeStop, fusUpgradeFail},
        {"all done, mixed", fusUpgrading, 3, 1, 1, 1, fjsUpgrading, fusCompleted},
        {"some left", fusStandBy, 3, 1, 0, 0, fjsUpgradeComplete, fusUpgrading},
        {"stand-by from idle", fusIdle, 3, 0, 0, 0, fjsUpgradeStandBy, fusStandBy},
        {"stand-by from retry", fusRetryUpgrade, 3, 0, 0, 0, fjsStartUpgrade, fusStandBy},
        {"stand-by while upgrading", fusUpgrading, 3, 0, 0, 0, fjsStartUpgrade, -1},
        {"failure state keeps the task", fusUpgrading, 1, 0, 1, 0, fjsUpgradeFail, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFirmwareTaskRec r{};
        r.TaskID = 70;
        r.TaskState = c.TaskState;
        r.DeviceCount = c.Total;
        r.Completed = c.Success;
        r.Failed = c.Fail;
        r.NotStarted = c.Unable;
        // The rule is static and works on the record passed in, so no stored task is needed for
        // these cases.
        EXPECT_EQ(TDM_SNMPEvent::RollUpTaskState(c.Job, r), c.Expected);
    }

    // Stored: the task state, the upgrader's counters, and a log row per report.
    auto task = StoredTask(70, 2, 2);
    // Sets up the moment after the last device finished: 2 of 2 completed while the task still
    // counts as upgrading. The report that follows must turn it into success.
    task->SetTaskState(fusUpgrading);
    task->Completed() = 2;
    Snmp->SaveFirmwareJobState(*task, kDevice, fjsUpgradeComplete, fsrUpgradeSuccess);
    // The new state must arrive in both places, the shared task object and its database row.
    EXPECT_EQ(task->GetTaskState(), fusSuccess);
    const auto profile = Rows(QStringLiteral("FWUpgradeProfile"));
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].value(QStringLiteral("taskstate")).toInt(), fusSuccess);
    EXPECT_EQ(profile[0].value(QStringLiteral("successcount")).toInt(), 2);
    Snmp->SaveFirmwareJobState(*task, kOtherDevice, fjsUpgradeFail, fsrImageCheckError);
    // Rule settings share the month's log table, but they carry log type 4 and task 0 because no
    // firmware task stands behind them.
    Snmp->SaveMDSRuleSettingLog(QStringLiteral("rule 7 set"), kDevice);

    const auto log = Rows(LogTable(), QStringLiteral("LogNo"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].value(QStringLiteral("logtype")).toInt(), 2);
    EXPECT_EQ(log[0].value(QStringLiteral("logcode")).toInt(), fjsUpgradeComplete);
    EXPECT_EQ(log[0].value(QStringLiteral("logmsg")).toString(), QStringLiteral("Upgrade Complete"));
    EXPECT_EQ(log[0].value(QStringLiteral("taskid")).toInt(), 70);
    // The result is added in brackets for the failed job, whereas the successful one above logs
    // the state's name alone.
    EXPECT_EQ(log[1].value(QStringLiteral("logmsg")).toString(), QStringLiteral("Upgrade Fail(Image Check Error)"));
    EXPECT_EQ(log[1].value(QStringLiteral("deviceid")).toInt(), kOtherDevice);
    EXPECT_EQ(log[2].value(QStringLiteral("logtype")).toInt(), 4);
    EXPECT_EQ(log[2].value(QStringLiteral("taskid")).toInt(), 0);
    EXPECT_EQ(log[2].value(QStringLiteral("logmsg")).toString(), QStringLiteral("rule 7 set"));
    EXPECT_EQ(log[2].value(QStringLiteral("logdatetime")).toString(), QStringLiteral("2025.03.14 10:00:00"));

    // A name of another kind is refused and the month table stays.
    Snmp->SetTblName_FWUpgradeLog(QStringLiteral("Device"));
    EXPECT_EQ(Snmp->FWUpgradeLogTable(), LogTable());
}

// The firmware manager's state event as the start-up binds it: an upgrader that takes a job reports its state,
// the task of the job is on stand-by, and the log row names the device that the event names.
TEST_P(SNMPEventTest, UpgraderStateEventsReachTheFirmwareLogThroughTheBinding) {
    auto task = StoredTask(71, 0, 1);
    test::FirmwareDevices devices(4);
    TFirmwareUpgraderEvents events;
    // The module is looked up for each event and not when the handler is made, so the binding can
    // exist before the module does.
    events.OnStateChanged = TDM_SNMPEvent::FirmwareStateEvent([this] { return Snmp.get(); });
    TFirmwareUpgrader upgrader(events, std::make_shared<test::FirmwareClock>());
    upgrader.StartJob(*devices.DeviceOf(kDevice), task);
    // No drain is called: the report is handled inside StartJob, so task state and log row are
    // there when it returns.
    EXPECT_EQ(task->GetTaskState(), fusStandBy);
    const auto log = Rows(LogTable(), QStringLiteral("LogNo"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].value(QStringLiteral("deviceid")).toInt(), kDevice);
    EXPECT_EQ(log[0].value(QStringLiteral("taskid")).toInt(), 71);
    EXPECT_EQ(log[0].value(QStringLiteral("logcode")).toInt(), upgrader.GetJobState());

    // With no module (yet) the event does nothing.
    TDM_SNMPEvent::FirmwareStateEvent([] { return nullptr; })(kDevice, upgrader);
    // The upgrader still holds its job here, so a handler that found a module would have added a
    // second row.
    EXPECT_EQ(Rows(LogTable(), QStringLiteral("LogNo")).size(), 1u);
    // Stopped after the last count, so a state reported by the stop cannot disturb the checks.
    upgrader.StopJob();
}

// Four unusable events go into the queue ahead of a good one. The spooler accepts them all, and it
// is the drain that has to skip them.
TEST_P(SNMPEventTest, BadOrUnknownEventsAreSkippedAndTheRestOfTheBatchIsStored) {
    Prepare(kDevice, 2, asInit, 0, kSNMPStateNormal);
    TServerEventSpooler* spooler = Server->SNMPEventSpooler();
    ASSERT_NE(spooler, nullptr);
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, kSNMPEventBackboneUnit, "short"));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 999, "x"));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, kSNMPEventTraffic, QByteArray(12, '\0')));
    // The payload has the right form for a state event, but there is no device to report on.
    ASSERT_TRUE(spooler->Add(nullptr, 0, kSNMPEventAgentState, QByteArray(1, '\2')));
    const char noResponse = static_cast<char>(kSNMPStateNoResponse);
    // The good event comes last, so it is stored only if the drain carries on past the others. The
    // state travels in the payload byte, as the device itself was left at Normal.
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, kSNMPEventAgentState, QByteArrayView(&noResponse, 1)));
    DrainSNMP();
    EXPECT_EQ(Open().size(), 1u);
}

// Runs each test above once for every database engine the test support lists, with the engine's
// name in the test name.
INSTANTIATE_TEST_SUITE_P(Engines, SNMPEventTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
