// The sync with the server: the refresh tick against the server's own listener and sessions with switch agents
// registered on it, and against a scripted peer where a request's fields or a failed reply matter. The clock is
// moved by hand, so no test waits for an interval.

#include "console/data/UD_DMSync.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/ConsoleTestSupport.h"

#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_UserAccount.h"

#include "common/CU_ShareMem.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/ServerProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace kro::console {
namespace {

using kro::test::FakeSwitchAgent;
using kro::test::TestMac;
using test::TConsoleSide;
using test::TScriptedPeer;
using test::TServerPeer;

constexpr std::uint32_t kAdminKey = 1;
constexpr std::int64_t kStart = 3955000000; // whole local seconds since 1899-12-30

// Local time that the test sets.
class HandClock : public TTimerClock {
public:
    std::int64_t SteadySeconds() override { return Now; }
    std::int64_t LocalTime64() override { return Now; }
    std::int64_t Now = kStart;
};

// What the alert manager was given, one entry per call of each kind.
class RecordingAlerts : public TAlertCounters {
public:
    void SetDetectionCount(int Count) override { Detections.push_back(Count); }
    void SetDisconnectCount(int Count) override { Down.push_back(Count); }
    void SetWarningCount(int Count) override { Warn.push_back(Count); }
    void SetInactiveCount(int Count) override { Inactive.push_back(Count); }
    std::vector<int> Detections, Down, Warn, Inactive;
};

// Lets the posted bus messages arrive.
void Deliver() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

bool Eventually(const std::function<bool()>& Condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One tick of the refresh timer, then the replies it asked for, taken as they arrive.
void Tick(TDMSync& Sync, TManageSocket& Link) {
    Sync.SyncWithServer();
    EXPECT_TRUE(Eventually([&] { return !Link.Outstanding(); }));
    Deliver();
}

// The server's database as the server leaves it at its start: the console only opens it.
void MakeServerDatabase(TAppOptions& Options) {
    QDir(Options.AppPath).mkpath(QStringLiteral("Data"));
    QFile file(Options.AppPath + QStringLiteral("Data/KRO.sqlite3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

std::unique_ptr<TDMSessions> OpenSessions(TAppOptions& Options) {
    MakeServerDatabase(Options);
    QString error;
    std::unique_ptr<TDMSessions> sessions = TDMSessions::Open(Options, &error);
    EXPECT_TRUE(sessions) << error.toStdString();
    return sessions;
}

TKRODevice& AddDevice(TDeviceList& List, int ID, std::uint8_t Type = kDeviceTypeOwnSwitch) {
    auto device = std::make_unique<TKRODevice>(0, 0, 0, ID, QStringLiteral("sw%1").arg(ID));
    device->SetDeviceType(Type);
    TKRODevice& made = *device;
    EXPECT_GT(List.AddObject(std::move(device)), 0);
    return made;
}

void AddGroups(TDeviceList& List, int From, int To) {
    for (int id = From; id <= To; ++id) {
        EXPECT_GT(List.AddObject(std::make_unique<TManageGroup>(0, 0, 0, id, QStringLiteral("g%1").arg(id))), 0);
    }
}

// ---- against the server's own listener and sessions ---------------------------------------------------------

class SyncServerTest : public ::testing::Test {
protected:
    SyncServerTest() : Side(Peer.Port()) {
        Account = Peer.AddAccount(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"),
                                  kPowerLevelAdministrator);
        Side.LogIn(static_cast<int>(kAdminKey), QStringLiteral("admin"), QStringLiteral("s3cret admin"));
        Link = std::make_unique<TManageSocket>(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
        Sessions = OpenSessions(Side.Options());
    }

    // The agents' connections end before the server's home goes, so that their log lines land in it.
    ~SyncServerTest() override {
        for (const auto& agent : Agents) {
            agent->Disconnect();
        }
        for (int id = 1001; id <= 1008; ++id) {
            EXPECT_TRUE(Eventually([&] { return ServerDevice(id).GetContext() == nullptr; })) << id;
        }
        FlushExceptionLog();
    }

    // Logs in and makes the device list of the server's size with the sync over it.
    void LoggedIn() {
        ASSERT_TRUE(Link->Connect(true));
        ASSERT_TRUE(Link->Connect(false));
        Devices = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, Side.Options().MaxDeviceCount);
        Link->SetDeviceHooks(LinkDeviceHooks(*Devices));
        Sync = std::make_unique<TDMSync>(*Sessions, *Link, *Devices, Side.State(), &Side.Bus(), Clock);
        Sync->SetAlertCounters(&Alerts);
        Deliver(); // the link's "up"
    }

    // A switch agent registered on the server; the N-th registered one gets identifier 1000 + N.
    FakeSwitchAgent& Register(std::uint32_t N) {
        Agents.push_back(std::make_unique<FakeSwitchAgent>(TestMac(N)));
        FakeSwitchAgent& agent = *Agents.back();
        EXPECT_TRUE(agent.Connect(Peer.Port()));
        EXPECT_TRUE(agent.Register(QStringLiteral("sw%1").arg(N)));
        EXPECT_TRUE(agent.Echo()); // the registration has been handled
        return agent;
    }

    TKRO_Device& ServerDevice(int ID) { return *Peer.Server().ID_Of(ID); }

    void Disconnect(FakeSwitchAgent& Agent, int ID) {
        Agent.Disconnect();
        ASSERT_TRUE(Eventually([&] { return ServerDevice(ID).GetDevState() == asDisconnect; }));
    }

    TServerPeer Peer;
    TConsoleSide Side;
    std::shared_ptr<TUserAccount> Account;
    std::unique_ptr<TManageSocket> Link;
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TDeviceList> Devices;
    std::shared_ptr<HandClock> Clock = std::make_shared<HandClock>();
    RecordingAlerts Alerts;
    std::unique_ptr<TDMSync> Sync;
    std::vector<std::unique_ptr<FakeSwitchAgent>> Agents;
};

// The server sends its records from slot 0 whatever the first identifier: with 1005 the lowest device of the
// list, record 4 is the one of 1005, and the records before it land in their own slots untouched by any device.
TEST_F(SyncServerTest, RecordsApplyFromSlotZeroToTheirOwnDevices) {
    for (std::uint32_t n = 1; n <= 5; ++n) {
        Register(n);
    }
    Disconnect(*Agents[3], 1004);
    LoggedIn();
    TKRODevice& device = AddDevice(*Devices, 1005);
    ASSERT_EQ(Devices->GetMinDeviceID(), 1005);

    Sync->GetDeviceStateBlockRead();
    EXPECT_EQ(device.State().DeviceID, 1005);
    EXPECT_EQ(device.LinkState(), asRunning);
    EXPECT_EQ(device.IP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Devices->StateBlock()[3].DeviceID, 1004);
    EXPECT_EQ(Devices->StateBlock()[3].AgentState, asDisconnect);
    EXPECT_EQ(Devices->DownCount, 0);
    EXPECT_TRUE(Link->GetConnected());
}

// Every read hands the counters over, also while the device with the highest identifier is inactive; a device
// coming back is counted out at the next read.
TEST_F(SyncServerTest, CountersReachTheAlertManagerAfterEveryRead) {
    Register(1);
    FakeSwitchAgent& second = Register(2);
    Register(3);
    Disconnect(second, 1002);
    ServerDevice(1003).SetActive(false);
    LoggedIn();
    for (int id = 1001; id <= 1003; ++id) {
        AddDevice(*Devices, id);
    }
    QSignalSpy ticks(&Side.Bus(), &TConsoleBus::StateBlockRead);

    Sync->GetDeviceStateBlockRead();
    EXPECT_EQ(Devices->DownCount, 1);
    EXPECT_EQ(Alerts.Down, std::vector<int>{1});
    EXPECT_EQ(Alerts.Warn, std::vector<int>{0});
    EXPECT_EQ(Alerts.Inactive, std::vector<int>{0});
    EXPECT_EQ(Alerts.Detections, std::vector<int>{0});

    Register(2);
    Sync->GetDeviceStateBlockRead();
    EXPECT_EQ(Devices->DownCount, 0);
    EXPECT_EQ(Alerts.Down, (std::vector<int>{1, 0}));
    Deliver();
    EXPECT_EQ(ticks.count(), 2);
}

// A device deleted on the server leaves the console's list and tree at the next read; the others stay.
TEST_F(SyncServerTest, DeviceDeletedOnTheServerLeavesTheList) {
    Register(1);
    Register(2);
    LoggedIn();
    AddDevice(*Devices, 1001);
    AddDevice(*Devices, 1002);
    Sync->GetDeviceStateBlockRead();
    ASSERT_EQ(Devices->GetDeviceCount(), 2);

    ASSERT_TRUE(Peer.Server().DeleteByID(1002));
    QSignalSpy removed(Devices.get(), &TDeviceList::TreeAboutToRemove);
    Sync->GetDeviceStateBlockRead();
    EXPECT_EQ(Devices->GetObject(1002), nullptr);
    EXPECT_NE(Devices->GetObject(1001), nullptr);
    EXPECT_EQ(Devices->GetDeviceCount(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(Alerts.Down.back(), 0);
}

// Up to 100 objects the block is read when 3 whole seconds have passed since the last read and the server state
// when 2 have; from 101 objects 5 and 4. The count is taken at every tick.
TEST_F(SyncServerTest, IntervalsFollowTheObjectCount) {
    Register(1);
    LoggedIn();
    AddDevice(*Devices, 1001);
    AddGroups(*Devices, 1, 99);
    struct Case {
        int Objects;
        std::int64_t ReadGap;
        std::int64_t SyncGap;
    };
    for (const Case& c : {Case{100, 4, 3}, Case{101, 6, 5}}) {
        if (Devices->GetCount() < c.Objects) {
            AddGroups(*Devices, Devices->GetCount(), c.Objects - 1);
        }
        ASSERT_EQ(Devices->GetCount(), c.Objects);
        Sync = std::make_unique<TDMSync>(*Sessions, *Link, *Devices, Side.State(), &Side.Bus(), Clock);
        Sync->SetAlertCounters(&Alerts);
        Alerts.Detections.clear();
        QSignalSpy syncs(&Side.Bus(), &TConsoleBus::RefreshPage);
        std::vector<std::int64_t> reads, lives;
        const std::int64_t start = Clock->Now;
        for (; Clock->Now < start + 3 * c.ReadGap; ++Clock->Now) {
            for (int tick = 0; tick < 3; ++tick) { // about 300 ms apart within the second
                const std::size_t before = Alerts.Detections.size();
                Tick(*Sync, *Link);
                Deliver();
                if (Alerts.Detections.size() != before) {
                    reads.push_back(Clock->Now - start);
                }
                const auto refreshes = std::count_if(syncs.begin(), syncs.end(), [](const QList<QVariant>& Args) {
                    return Args.at(0).toInt() == static_cast<int>(RefreshPageKind::ConfigList);
                });
                if (refreshes > static_cast<qsizetype>(lives.size())) {
                    EXPECT_EQ(syncs.back().at(1).toInt(), 4);
                    lives.push_back(Clock->Now - start);
                }
            }
        }
        EXPECT_EQ(reads, (std::vector<std::int64_t>{0, c.ReadGap, 2 * c.ReadGap})) << c.Objects;
        std::vector<std::int64_t> expected;
        for (std::int64_t t = 0; t < 3 * c.ReadGap; t += c.SyncGap) {
            expected.push_back(t);
        }
        EXPECT_EQ(lives, expected) << c.Objects;
        Clock->Now += 100;
    }
    EXPECT_TRUE(Link->GetConnected());
}

// The live sync names the selected device, which the server then keeps as the one this operator watches.
TEST_F(SyncServerTest, LiveSyncNamesTheSelectedDevice) {
    Register(1);
    LoggedIn();
    Devices->SetSelected(&AddDevice(*Devices, 1001));
    Tick(*Sync, *Link);
    // The session answers first and stores the device after.
    EXPECT_TRUE(Eventually([&] { return Account->ShownDevice() == 1001; }));
}

// With the link down the tick logs in again only while the reconnect flag is set; a reload running or the
// console closing stops the reads.
TEST_F(SyncServerTest, LinkDownLogsInAgainOnlyWhenAsked) {
    Register(1);
    LoggedIn();
    AddDevice(*Devices, 1001);
    Link->SetReplyTimeout(10000);
    Link->SendToServer(cmdLogout); // the server ends the session and closes the connection
    ASSERT_TRUE(Eventually([&] { return !Account->LoggedIn(); }));
    Tick(*Sync, *Link); // the read finds the connection gone
    EXPECT_FALSE(Link->GetConnected());
    EXPECT_TRUE(Alerts.Down.empty());

    Clock->Now += 10;
    Tick(*Sync, *Link);
    EXPECT_FALSE(Link->GetConnected());
    EXPECT_FALSE(Account->LoggedIn());
    Link->SetReconnect(true);
    Tick(*Sync, *Link);
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_TRUE(Account->LoggedIn());
    // Logged in again, the tick asks for no further login.
    EXPECT_FALSE(Link->GetReconnect());

    const std::size_t reads = Alerts.Detections.size();
    int reloads = 1;
    Sync->ReloadCount = [&reloads] { return reloads; };
    Clock->Now += 10;
    Tick(*Sync, *Link);
    EXPECT_EQ(Alerts.Detections.size(), reads);
    reloads = 0;
    Side.Options().SetClosing(true);
    Tick(*Sync, *Link);
    Sync->GetDeviceStateBlockRead();
    EXPECT_EQ(Alerts.Detections.size(), reads);
    Side.Options().SetClosing(false);
    Tick(*Sync, *Link);
    EXPECT_EQ(Alerts.Detections.size(), reads + 1);
    EXPECT_EQ(Alerts.Down, std::vector<int>{0});
}

// The port tables of a 48-port PoE switch: 1125 without a completion, then 1127 whose completion tells the
// panel, once the server's tables have arrived.
TEST_F(SyncServerTest, PortDataArrivesForThePanel) {
    Register(1);
    LoggedIn();
    TKRODevice& device = AddDevice(*Devices, 1001);
    TConsoleModelRecord model{};
    model.PortCount = 48;
    model.Flags[1] = 1 << 3; // PoE
    device.SetModelRecord(model);
    std::vector<std::int32_t> done;
    Sync->RequestPortData(&device, [&done](std::int32_t ID) { done.push_back(ID); });
    ASSERT_EQ(Link->Spool().Count(), 2);
    Tick(*Sync, *Link); // the tick flushes the spool
    ASSERT_TRUE(Eventually([&] { return !done.empty() && !Link->FlushRunning(); }));
    EXPECT_EQ(done, std::vector<std::int32_t>{1001});
    EXPECT_EQ(Link->Spool().Count(), 0);
    EXPECT_TRUE(Link->GetConnected());
}

// ---- the rules that need no server ---------------------------------------------------------------------------

class SyncRulesTest : public ::testing::Test {
protected:
    SyncRulesTest() {
        Sessions = OpenSessions(Options.Options());
        Link = std::make_unique<TManageSocket>(Options.Options(), State, nullptr, nullptr);
        Sync = std::make_unique<TDMSync>(*Sessions, *Link, Devices, State, nullptr);
    }

    test::TestOptions Options;
    TServerState State;
    TDeviceList Devices{TDeviceList::TTickEvent{}, 300};
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TManageSocket> Link;
    std::unique_ptr<TDMSync> Sync;
};

TEST_F(SyncRulesTest, CountDeviceStateByKindAndState) {
    struct Case {
        const char* Name;
        std::uint8_t Type;
        std::uint8_t Model;
        bool Active;
        std::uint8_t Link;
        std::uint8_t Agent;
        std::uint8_t Alarms;
        int Down, Warn, Inactive;
    };
    constexpr std::uint8_t own = kDeviceTypeOwnSwitch;
    constexpr std::uint8_t other = 2;
    const Case cases[] = {
        {"own running", own, 60, true, asRunning, 1, 0, 0, 0, 0},
        {"own not connected", own, 60, true, asNotConnect, 1, 0, 1, 0, 0},
        {"own disconnected", own, 60, true, asDisconnect, 1, 0, 1, 0, 0},
        {"own asleep", own, 60, true, asSleep, 1, 0, 1, 0, 0},
        {"own receive error", own, 60, true, asRxErr, 1, 0, 0, 1, 0},
        {"own unknown error", own, 60, true, asUnknownErr, 1, 0, 0, 1, 0},
        {"own inactive state", own, 60, true, asInActive, 1, 0, 0, 0, 1},
        {"own shut down", own, 60, true, asShutdown, 1, 0, 0, 0, 0},
        {"own dead but connected", own, 60, true, asRunning, kSNMPStateDead, 0, 0, 0, 0},
        {"own with an alarm", own, 60, true, asRunning, 1, kAlarmHot, 0, 1, 0},
        {"own disconnected with an alarm", own, 60, true, asDisconnect, 1, kAlarmFanOff, 1, 1, 0},
        {"chassis inactive state", own, 133, true, asInActive, kSNMPStateDead, 0, 0, 0, 1},
        {"chassis dead", own, 134, true, asDisconnect, kSNMPStateDead, 0, 1, 0, 0},
        {"chassis disconnected, alive", own, 133, true, asDisconnect, 1, 0, 0, 0, 0},
        {"other dead", other, 138, true, asRunning, kSNMPStateDead, 0, 1, 0, 0},
        {"other disconnected, alive", other, 138, true, asDisconnect, 1, 0, 0, 0, 0},
        {"other with an alarm", other, 138, true, asRunning, 1, kAlarmPower1, 0, 1, 0},
        {"not active", own, 60, false, asDisconnect, kSNMPStateDead, kAlarmHot, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TKRODevice device(0, 0, 0, 1001, QStringLiteral("d"));
        device.SetDeviceType(c.Type);
        device.SetModelCode(c.Model);
        device.SetActive(c.Active);
        device.SetLinkState(c.Link);
        device.SetAgentState(c.Agent);
        device.SetAlarmFlags(c.Alarms);
        Devices.DownCount = Devices.WarnCount = Devices.InactiveCount = 0;
        Sync->CountDeviceState(device);
        EXPECT_EQ(Devices.DownCount, c.Down) << c.Name;
        EXPECT_EQ(Devices.WarnCount, c.Warn) << c.Name;
        EXPECT_EQ(Devices.InactiveCount, c.Inactive) << c.Name;
    }
}

// The panel's tables: the short ones up to 32 ports, the long ones above; a PoE model asks for the port table
// first without a completion, then the PoE table with it. No device, no request.
TEST_F(SyncRulesTest, PortDataRequestsByPortCountAndPoE) {
    struct Case {
        int Ports;
        bool PoE;
        std::vector<std::int32_t> Codes;
    };
    const Case cases[] = {
        {26, false, {1124}},
        {32, true, {1124, 1126}},
        {33, false, {1125}},
        {48, true, {1125, 1127}},
    };
    int id = 1001;
    for (const Case& c : cases) {
        TKRODevice& device = AddDevice(Devices, id);
        TConsoleModelRecord model{};
        model.PortCount = c.Ports;
        model.Flags[1] = c.PoE ? 1 << 3 : 0;
        device.SetModelRecord(model);
        int told = 0;
        Sync->RequestPortData(&device, [&told](std::int32_t) { ++told; });
        const std::vector<TSpoolMsg> queued = Link->Spool().TakeAll();
        ASSERT_EQ(queued.size(), c.Codes.size()) << c.Ports;
        for (std::size_t i = 0; i < queued.size(); ++i) {
            EXPECT_EQ(queued[i].Code, c.Codes[i]) << c.Ports;
            EXPECT_EQ(queued[i].Value12, id) << c.Ports;
            // Only the last request tells the panel.
            EXPECT_EQ(static_cast<bool>(queued[i].Done), i + 1 == queued.size()) << c.Ports;
        }
        queued.back().Done(id);
        EXPECT_EQ(told, 1);
        ++id;
    }
    Sync->RequestPortData(nullptr, [](std::int32_t) {});
    EXPECT_EQ(Link->Spool().Count(), 0);
}

// ---- against a scripted peer -----------------------------------------------------------------------------

QByteArray StateRecords(int Count) {
    QByteArray block(Count * static_cast<int>(kDeviceStateSize), '\0');
    for (int i = 0; i < Count; ++i) {
        TDeviceStateRec rec{};
        rec.DeviceID = 1001 + i;
        rec.DeviceKind = 1;
        rec.AgentState = i % 2 == 0 ? asRunning : asDisconnect;
        rec.Active = 1;
        rec.TempStatus = 1; // no alarm: temperature normal, fans on
        std::memset(rec.FanState, 1, sizeof rec.FanState);
        rec.IPAddress[0] = 10;
        rec.IPAddress[3] = static_cast<std::uint8_t>(1 + i);
        std::memcpy(block.data() + i * static_cast<int>(kDeviceStateSize), &rec, sizeof rec);
    }
    return block;
}

class SyncScriptedTest : public ::testing::Test {
protected:
    // Answers 1001 with a connect reply, 1090 with a live block, and 1122 by Block (per call, from 0).
    void Start(std::function<QByteArray(int Call)> Block) {
        FBlock = std::move(Block);
        Peer = std::make_unique<TScriptedPeer>([this](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
            switch (Request.Code()) {
            case cmdSessionConnect: {
                TMgmtPacket reply = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
                reply.SetI32(213, 300);
                reply.StampChecksum();
                return {reply.Bytes()};
            }
            case cmdLiveSync:
                return {test::LiveSyncReply(QByteArray(kLiveStateSize, '\0')).Bytes()};
            case cmdRequestDeviceStateData_Block:
                return {FBlock(FBlockCalls++)};
            default:
                return {};
            }
        });
        Side = std::make_unique<TConsoleSide>(Peer->Port());
        Link = std::make_unique<TManageSocket>(Side->Options(), Side->State(), &Side->Bus(), &Side->Users());
        ASSERT_TRUE(Link->Connect(true));
        Sessions = OpenSessions(Side->Options());
        Sync = std::make_unique<TDMSync>(*Sessions, *Link, Devices, Side->State(), &Side->Bus(), Clock);
        Sync->SetAlertCounters(&Alerts);
    }

    std::vector<TMgmtPacket> Sent(std::int32_t Code) const {
        std::vector<TMgmtPacket> out;
        for (const TMgmtPacket& p : Peer->Requests()) {
            if (p.Code() == Code) {
                out.push_back(p);
            }
        }
        return out;
    }

    static QByteArray BlockReply(const QByteArray& Records) {
        return TMgmtPacket::Compressed(1132, Records, static_cast<std::uint32_t>(Records.size() / kDeviceStateSize))
            ->Bytes();
    }

    std::function<QByteArray(int)> FBlock;
    std::atomic<int> FBlockCalls{0};
    std::unique_ptr<TScriptedPeer> Peer;
    std::unique_ptr<TConsoleSide> Side;
    std::unique_ptr<TManageSocket> Link;
    std::unique_ptr<TDMSessions> Sessions;
    TDeviceList Devices{TDeviceList::TTickEvent{}, 300};
    std::shared_ptr<HandClock> Clock = std::make_shared<HandClock>();
    RecordingAlerts Alerts;
    std::unique_ptr<TDMSync> Sync;
};

// With 1005 the lowest identifier and 300 slots the request asks for 296 records from 1005; the reply's
// records count from slot 0, so the fifth is 1005's.
TEST_F(SyncScriptedTest, RequestAsksFromTheLowestIdentifierAndRecordsCountFromSlotZero) {
    Start([](int) { return BlockReply(StateRecords(6)); });
    TKRODevice& device = AddDevice(Devices, 1005);
    Sync->GetDeviceStateBlockRead();
    const std::vector<TMgmtPacket> asked = Sent(cmdRequestDeviceStateData_Block);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].I32(32), 1005);
    EXPECT_EQ(asked[0].I32(40), 296);
    EXPECT_EQ(device.IP(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(device.LinkState(), asRunning);
    EXPECT_EQ(Devices.StateBlock()[5].DeviceID, 1006); // a slot no device of the list holds
}

// A reply that does not inflate is asked for once more; two failures leave the alert manager with the counts of
// the last good read, and the tick still reaches the main form.
TEST_F(SyncScriptedTest, FailedBlockIsAskedForOnceMore) {
    Start([](int Call) {
        if (Call == 1 || Call == 3 || Call == 4) {
            TMgmtPacket bad = TMgmtPacket::Create(1132, MgmtCompressedOffset + 8 + MgmtSuffixSize, 8);
            bad.SetField(MgmtCompressedOffset, QByteArray("notzlib!"));
            bad.StampChecksum();
            return bad.Bytes();
        }
        return BlockReply(StateRecords(2));
    });
    AddDevice(Devices, 1001);
    AddDevice(Devices, 1002);
    QSignalSpy ticks(&Side->Bus(), &TConsoleBus::StateBlockRead);

    Sync->GetDeviceStateBlockRead(); // call 0: good
    EXPECT_EQ(Alerts.Down, std::vector<int>{1});
    Sync->GetDeviceStateBlockRead(); // call 1 fails, call 2 good
    EXPECT_EQ(Sent(cmdRequestDeviceStateData_Block).size(), 3u);
    EXPECT_EQ(Alerts.Down, (std::vector<int>{1, 1}));
    Sync->GetDeviceStateBlockRead(); // calls 3 and 4 fail
    EXPECT_EQ(Sent(cmdRequestDeviceStateData_Block).size(), 5u);
    EXPECT_EQ(Alerts.Down, (std::vector<int>{1, 1}));
    EXPECT_EQ(Alerts.Detections.size(), 3u);
    EXPECT_TRUE(Link->GetConnected());
    Deliver();
    EXPECT_EQ(ticks.count(), 3);
}

// A server that owes its reply: the tick returns with the request outstanding, later ticks send nothing more
// while it is due, and the reply time-out drops the link; an operator's request meanwhile waits for the reply
// that is due first and then gets its own.
TEST_F(SyncScriptedTest, TickNeverWaitsForAReplyTheServerOwes) {
    Start([](int Call) { return Call == 0 ? QByteArray() : BlockReply(StateRecords(2)); });
    AddDevice(Devices, 1001);
    Link->SetReplyTimeout(3000);
    Sync->SyncWithServer();
    EXPECT_TRUE(Link->Outstanding());
    ASSERT_TRUE(Peer->WaitForRequests(2)); // 1001 and the block request
    for (int tick = 0; tick < 3; ++tick) {
        Clock->Now += 10;
        Sync->SyncWithServer();
    }
    EXPECT_EQ(Sent(cmdRequestDeviceStateData_Block).size(), 1u);
    EXPECT_TRUE(Sent(cmdLiveSync).empty());
    EXPECT_TRUE(Eventually([&] { return !Link->GetConnected(); }));
    EXPECT_FALSE(Link->Outstanding());
    EXPECT_TRUE(Alerts.Down.empty());

    // Connected again: the block due (call 1) is read by the operator's 1090 before its own reply.
    ASSERT_TRUE(Link->Connect(true));
    Clock->Now += 10;
    Sync->SyncWithServer();
    EXPECT_TRUE(Link->Outstanding());
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    EXPECT_FALSE(Link->Outstanding());
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_EQ(Alerts.Down.size(), 1u);
}

// The live sync carries the selected device's identifier, and 0 for a group or no selection.
TEST_F(SyncScriptedTest, LiveSyncCarriesTheSelectedDeviceOrZero) {
    Start([](int) { return BlockReply(StateRecords(2)); });
    TKRODevice& device = AddDevice(Devices, 1002);
    AddGroups(Devices, 0, 1);
    for (TManageObj* selected : std::vector<TManageObj*>{&device, Devices.GetObject(1), nullptr}) {
        Devices.SetSelected(selected);
        Clock->Now += 10;
        Tick(*Sync, *Link);
    }
    const std::vector<TMgmtPacket> syncs = Sent(cmdLiveSync);
    ASSERT_EQ(syncs.size(), 3u);
    EXPECT_EQ(syncs[0].I32(32), 1002);
    EXPECT_EQ(syncs[1].I32(32), 0);
    EXPECT_EQ(syncs[2].I32(32), 0);
}

// The selected switch's alarm flags, or whether it reports its health, changing with a read tell the main form (3325
// with 0, 0); a read that leaves them as they were does not.
TEST_F(SyncScriptedTest, SelectedSwitchAlarmChangeIsPosted) {
    std::mutex lock; // the peer's thread reads the records
    QByteArray records = StateRecords(1);
    Start([&](int) {
        std::lock_guard guard(lock);
        return BlockReply(records);
    });
    TKRODevice& device = AddDevice(Devices, 1001);
    Devices.SetSelected(&device);
    QSignalSpy changed(&Side->Bus(), &TConsoleBus::SelectedDeviceStateChanged);
    Sync->GetDeviceStateBlockRead();
    Deliver();
    const int before = changed.count(); // the link state's own notices
    Sync->GetDeviceStateBlockRead();
    Deliver();
    EXPECT_EQ(changed.count(), before);

    {
        std::lock_guard guard(lock);
        reinterpret_cast<TDeviceStateRec*>(records.data())->Power1State = 2;
    }
    Sync->GetDeviceStateBlockRead();
    Deliver();
    ASSERT_EQ(changed.count(), before + 1);
    EXPECT_EQ(changed.back().at(0).toInt(), 0);
    EXPECT_EQ(changed.back().at(1).toInt(), 0);
    EXPECT_EQ(device.AlarmFlags, kAlarmPower1);
    EXPECT_EQ(Alerts.Warn.back(), 1);

    // Its first hardware state: it reports its health from now on, with no alarm changed.
    const bool health = device.HealthShown;
    {
        std::lock_guard guard(lock);
        reinterpret_cast<TDeviceStateRec*>(records.data())->HWMax = health ? 0 : 7;
    }
    Sync->GetDeviceStateBlockRead();
    Deliver();
    EXPECT_NE(device.HealthShown, health);
    EXPECT_EQ(device.AlarmFlags, kAlarmPower1);
    EXPECT_EQ(changed.count(), before + 2);
}

// ---- the data module against the real server program ----------------------------------------------------------

// The console's options in the server's own home (a console on the server host shares its database file and site
// key), pointed at its management port; the instance block is removed again at the end.
class ConsoleInServerHome {
public:
    explicit ConsoleInServerHome(kro::test::ServerProcess& Server) {
        TAppOptionsSetup setup;
        setup.UserIniFile = Server.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix =
            QStringLiteral("KROSYNCTEST%1-%2/").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        QFile ini(Server.FilePath(QStringLiteral("KRO.INI")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Init]\nHost=127.0.0.1\n");
        ini.close();
        FOptions = std::make_unique<TAppOptions>(Server.Home(), setup);
        FOptions->SetMgmtPort(Server.MgmtPort());
        FBlockName = FOptions->BlockName();
    }
    ~ConsoleInServerHome() {
        FOptions.reset();
        shm_unlink(TSharedMem::SystemName(FBlockName).c_str());
        shm_unlink(TSharedMem::SystemName(FBlockName + QStringLiteral("_Lock")).c_str());
    }
    TAppOptions& Options() { return *FOptions; }

private:
    std::unique_ptr<TAppOptions> FOptions;
    QString FBlockName;
};

// The data module started against KRO_Server: the device list's timer event reads the server's state block into
// the devices, and a device that an operator deletes on the server leaves the list at a later read.
TEST(SyncProgramTest, DeviceListTimerReadsTheRunningServer) {
    kro::test::ServerProcess server;
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 1, QString()}));
    ASSERT_TRUE(server.Start()) << server.Error().toStdString() << server.Output().toStdString();
    std::vector<std::unique_ptr<FakeSwitchAgent>> agents;
    for (std::uint32_t n = 1; n <= 2; ++n) {
        agents.push_back(server.ConnectAgent(n, QStringLiteral("sw%1").arg(n)));
        ASSERT_TRUE(agents.back() && agents.back()->Echo());
    }

    ConsoleInServerHome console(server);
    TConsoleBus bus;
    bus.SetMainFormOpen(true);
    TServerState state(&bus);
    QStringList stops;
    TDMStartHooks hooks;
    hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, QString()}; };
    hooks.StopBox = [&stops](const QString& Caption, const QString& Text) {
        stops << Caption + QStringLiteral(": ") + Text;
    };
    hooks.Terminate = [] {};
    hooks.Arguments = QStringList();
    TeDM dm(console.Options(), state, &bus, hooks);
    ASSERT_EQ(dm.DataModuleCreate(), TDMStartResult::Ready)
        << dm.LastError().toStdString() << stops.join(u'\n').toStdString();
    ASSERT_NE(dm.Sync(), nullptr);

    auto user = std::make_unique<TUserObj>();
    user->UserKey = 1;
    user->UserID = QStringLiteral("admin");
    user->Level = kAdminLevel;
    dm.UserList()->SetLogInUser(dm.UserList()->Add(std::move(user)), QStringLiteral("s3cret admin"));
    ASSERT_TRUE(dm.ManageSocket()->Connect(false));
    TDeviceList& list = *dm.DeviceList();
    TKRODevice& first = AddDevice(list, 1001);
    AddDevice(list, 1002);
    QSignalSpy ticks(&bus, &TConsoleBus::StateBlockRead);

    ASSERT_TRUE(list.EventTimer().OnTimer);
    list.EventTimer().OnTimer();
    // The tick's reply is taken when it arrives.
    EXPECT_TRUE(Eventually([&] { return !dm.ManageSocket()->Outstanding(); }));
    EXPECT_EQ(first.LinkState(), asRunning);
    EXPECT_EQ(first.IP(), QStringLiteral("127.0.0.1"));
    Deliver();
    EXPECT_EQ(ticks.count(), 1);

    dm.ManageSocket()->SendToServer(cmdDeviceChanged, 30, 1002);
    EXPECT_TRUE(Eventually([&] {
        dm.Sync()->GetDeviceStateBlockRead();
        return list.GetObject(1002) == nullptr;
    }));
    EXPECT_EQ(list.GetObject(1001), &first);
    EXPECT_TRUE(dm.ManageSocket()->GetConnected());
    dm.DataModuleDestroy();
}

} // namespace
} // namespace kro::console
