#include "server/U_TcpListener.h"

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_EventSpooler2.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserAccount.h"
#include "server/U_UserManager.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "common/CU_Net.h"
#include "common/U_AgentPacket.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::FakeSwitchAgent;
using test::TestMac;

constexpr int kWaitMs = 20000; // generous: a loaded CI machine may be slow, a passing test never waits this long

// Polls Condition until it holds or kWaitMs pass.
bool Eventually(const std::function<bool()>& Condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A console's session as small as the listener needs: it owns the account it was made for and answers every
// management frame with the frame itself until the connection ends.
class EchoSession : public TConnectionSession, public TAccountSession {
public:
    explicit EchoSession(TTcpConnection& Connection) : FConnection(Connection) {}
    QString Execute() override {
        for (;;) {
            char header[MgmtHeaderSize];
            if (!FConnection.ReadExact(header, MgmtHeaderSize)) {
                return FConnection.LastErrorText();
            }
            const std::uint32_t total = qFromLittleEndian<std::uint32_t>(header + 20);
            if (MgmtLengthCheck(total) != mcNoError) {
                return QStringLiteral("bad length");
            }
            QByteArray frame(header, MgmtHeaderSize);
            frame.resize(static_cast<qsizetype>(total));
            if (!FConnection.ReadExact(frame.data() + MgmtHeaderSize, total - MgmtHeaderSize) ||
                !FConnection.Write(frame)) {
                return FConnection.LastErrorText();
            }
        }
    }
    QString PeerAddress() const override { return FConnection.PeerAddress(); }
    void LoseAccount() override { Lost = true; }
    void SetSessionValues(std::uint32_t, std::uint32_t) override {}
    std::atomic<bool> Lost{false};

private:
    TTcpConnection& FConnection;
};

// A console on a plain socket: the agent helper's socket serves for management frames as well.
class Console {
public:
    bool Connect(int Port) { return FSocket.Connect(Port); }
    bool Send(const TMgmtPacket& Frame) { return FSocket.SendRaw(Frame.Bytes()); }
    // The next frame, or an empty one when none came.
    TMgmtPacket Receive() {
        QByteArray header = FSocket.Read(MgmtHeaderSize, kWaitMs);
        if (header.size() != MgmtHeaderSize) {
            return {};
        }
        const std::uint32_t total = qFromLittleEndian<std::uint32_t>(header.constData() + 20);
        if (total < MgmtHeaderSize || total > 1000000) {
            return {};
        }
        return TMgmtPacket(header + FSocket.Read(static_cast<int>(total) - MgmtHeaderSize, kWaitMs));
    }
    TMgmtPacket Ask(const TMgmtPacket& Frame) { return Send(Frame) ? Receive() : TMgmtPacket(); }
    bool WaitClosed() { return FSocket.WaitClosed(kWaitMs); }
    FakeSwitchAgent& Socket() { return FSocket; }

private:
    FakeSwitchAgent FSocket{TestMac(0)};
};

struct Settings {
    int Slots = 8;
    int MaxConnections = 50;
    int DisconnectWaitTime = 0;
    int SpoolCapacity = 100;
    int IdleTimeoutMs = kListenerIdleTimeoutMs;
    int MaxPendingLoginsPerAddress = kDefaultMaxPendingLoginsPerAddress;
    int MaxConsoles = kDefaultMaxConsoles;
    std::function<std::thread(std::function<void()>)> StartThread;
};

// A real server with real spoolers (their drains never tick) and a listener on a free loopback port.
class ListenerTest : public ::testing::Test {
protected:
    void Start(const Settings& S = {}) {
        FHome.WriteFile(QStringLiteral("KRO_SVC.INI"),
                        QStringLiteral("[Alert]\nDisconnectWaitTime=%1\n[Init]\nDebug=1\nIPM=1\n")
                            .arg(S.DisconnectWaitTime)
                            .toUtf8());
        Options = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path());
        Options->ReadServerOptions();
        Options->SetDebug(true);
        FSystemBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return std::int64_t{3955000000}; }, test::UniqueBlockName("WatchDogFlag"),
            test::UniqueBlockName("KROServerState"));
        Monitors = std::make_unique<TSystemMonitors>(*FSystemBlocks, FHome.Path(), kReportSlots, 10, 1,
                                                     TSystemSources::Host(), false);
        TKRO_ServerParts parts;
        parts.Options = Options.get();
        parts.SystemBlocks = FSystemBlocks.get();
        parts.Monitors = Monitors.get();
        parts.TimerClock = FClock;
        const int capacity = S.SpoolCapacity;
        parts.MakeEventSpooler = [this, capacity](const QString& Name, int, TOnThreadTimerEvent Drain) {
            TEventSpoolerSupport support;
            support.TimerClock = FClock;
            support.DeviceIDOf = [this](const TDeviceDataRec* Data) {
                const TDeviceDataRec* first = FFirstData.load();
                return first != nullptr ? DeviceIDOfBlock(first, FSlotCount)(Data) : 0;
            };
            auto spooler = TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), false, 1,
                                                    capacity, support);
            Spoolers[Name] = spooler.get();
            return spooler;
        };
        auto config = std::make_unique<TConfigSpooler>();
        ConfigSpool = config.get();
        parts.ConfigSpool = std::move(config);
        parts.BlockSuffix = test::UniqueBlockName("");
        FSlotCount = S.Slots;
        Server = std::make_unique<TKRO_Server>(S.Slots, 0, 300000, true, TKRO_ServerEvents{}, std::move(parts));
        FFirstData.store(Server->GetDeviceDataPtr(1001));

        Users = std::make_unique<TUserManager>([this](std::int32_t, std::uint32_t) { ++AccountChanges; }, 9,
                                               [] { return QStringLiteral("127.0.0.1"); });
        TListenerParts listener;
        listener.Intake.Server = Server.get();
        listener.Intake.Options = Options.get();
        listener.Intake.Monitors = Monitors.get();
        listener.Intake.ConfigSpool = ConfigSpool;
        listener.Intake.OnMessage = [this](const QString& Text) {
            std::lock_guard lock(FLock);
            Messages << Text;
        };
        listener.Users = Users.get();
        // The database holds the rows of the accounts the manager holds.
        listener.ReloadAccount = [this](std::uint32_t Key) {
            Reloaded.push_back(Key);
            return Users->FindByKey(Key);
        };
        listener.MakeSession = [this](TTcpConnection& Connection, const std::shared_ptr<TUserAccount>& Account) {
            auto session = std::make_shared<EchoSession>(Connection);
            Account->AttachSession(session);
            ++Sessions;
            return session;
        };
        listener.MaxConnections = S.MaxConnections;
        listener.IdleTimeoutMs = S.IdleTimeoutMs;
        listener.MaxPendingLoginsPerAddress = S.MaxPendingLoginsPerAddress;
        listener.MaxConsoles = S.MaxConsoles;
        listener.StartThread = S.StartThread;
        Listener = std::make_unique<TKRO_Listener>(std::move(listener));
        ASSERT_TRUE(Listener->Start(0, QStringLiteral("127.0.0.1")));
        ASSERT_GT(Listener->Port(), 0);
    }

    void TearDown() override {
        if (Listener) {
            Listener->Stop();
        }
        Listener.reset();
        Server.reset();
    }

    // The events in a spooler: (device identifier, code, payload).
    struct Event {
        std::int32_t DeviceID;
        std::int32_t Code;
        QByteArray Payload;
    };
    std::vector<Event> Events(const char* Name = "EventSpooler") {
        TServerEventSpooler* spooler = Spoolers.at(QString::fromLatin1(Name));
        std::vector<Event> out;
        const int count = spooler->TakeBatch();
        for (int i = 0; i < count; ++i) {
            const TEventSpoolerItem* item = spooler->GetItem(i);
            out.push_back({item->DeviceID, item->EventCode, item->Data().toByteArray()});
        }
        spooler->KeepFrom(0); // looked at, not consumed
        spooler->EndBatch();
        return out;
    }
    // The agent messages and registrations among them, without the agent-state changes.
    std::size_t AgentEvents() {
        std::size_t n = 0;
        for (const Event& e : Events()) {
            n += e.Code != kEventAgentState ? 1 : 0;
        }
        return n;
    }
    std::vector<std::int32_t> Codes(const char* Name = "EventSpooler") {
        std::vector<std::int32_t> out;
        for (const Event& e : Events(Name)) {
            out.push_back(e.Code);
        }
        return out;
    }

    // An agent that has registered and been answered (its echo proves the server has handled the registration).
    std::unique_ptr<FakeSwitchAgent> Registered(std::uint32_t N, const QString& Name = QStringLiteral("sw")) {
        auto agent = std::make_unique<FakeSwitchAgent>(TestMac(N));
        EXPECT_TRUE(agent->Connect(Listener->Port()));
        EXPECT_TRUE(agent->Register(Name, QStringLiteral("KQ106"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_TRUE(agent->Echo());
        return agent;
    }

    TKRO_Device* DeviceOf(std::uint32_t N) {
        const auto mac = TestMac(N);
        return Server->MacOf1(mac.data(), false);
    }

    std::shared_ptr<TUserAccount> AddAccount(std::uint32_t Key, const QString& Password) {
        auto account = std::make_shared<TUserAccount>(Key, nullptr);
        TAccountSettings settings;
        settings.UserID = QStringLiteral("op%1").arg(Key);
        settings.PasswordHash = TUserAccount::HashPassword(Password);
        account->SetSettings(settings);
        return Users->Add(account);
    }

    test::TempHome FHome;
    TAppConfigData FBlock{};
    std::unique_ptr<TApp_Options> Options;
    std::shared_ptr<test::TickClock> FClock = std::make_shared<test::TickClock>();
    std::unique_ptr<TSystemInfoBlocks> FSystemBlocks;
    std::unique_ptr<TSystemMonitors> Monitors;
    std::map<QString, TServerEventSpooler*> Spoolers;
    TConfigSpooler* ConfigSpool = nullptr;
    std::atomic<const TDeviceDataRec*> FFirstData{nullptr};
    int FSlotCount = 0;
    std::unique_ptr<TKRO_Server> Server;
    std::unique_ptr<TUserManager> Users;
    std::unique_ptr<TKRO_Listener> Listener;
    std::mutex FLock;
    QStringList Messages;
    std::vector<std::uint32_t> Reloaded;
    std::atomic<int> Sessions{0};
    std::atomic<int> AccountChanges{0};
};

// ---- switch agents ------------------------------------------------------------------------------------------

TEST_F(ListenerTest, AgentRegistersOnTheFirstSlotAndItsEventsReachTheSpooler) {
    Start();
    auto agent = Registered(1, QStringLiteral("core-1"));
    TKRO_Device* device = DeviceOf(1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetID(), 1001);
    EXPECT_EQ(device->GetDeviceName(), QStringLiteral("core-1"));
    EXPECT_EQ(device->GetModelName(), QStringLiteral("KQ106"));
    EXPECT_EQ(device->GetMacAddr(), QStringLiteral("02-00-00-00-00-01"));
    EXPECT_EQ(device->GetDevState(), asRunning);
    EXPECT_EQ(device->GetDeviceKind(), 1);
    EXPECT_TRUE(device->GetActive());
    EXPECT_EQ(device->GetRegIPPstr(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Server->RegisteredCount(), 1);
    const TDeviceStateRec state = device->GetDeviceState();
    EXPECT_EQ(+state.AgentByteA, 1);
    EXPECT_EQ(+state.AgentByteF, 10);
    EXPECT_EQ(test::ReadLE<std::int32_t>(QByteArray(reinterpret_cast<const char*>(&state), sizeof(state)), 225),
              qFromLittleEndian<std::int32_t>("\x04\x05\x06\x07"));

    ASSERT_TRUE(agent->SendMessage(3, 0x42));
    ASSERT_TRUE(agent->Echo());
    const auto events = Events();
    // The registration with event kind 1 (a fresh slot), agent-state changes, then the message as it came.
    const auto registration = std::find_if(events.begin(), events.end(), [](const Event& E) { return E.Code == 1; });
    ASSERT_NE(registration, events.end());
    EXPECT_EQ(registration->DeviceID, 1001);
    EXPECT_EQ(registration->Payload.size(), AgentRegisterSize);
    EXPECT_EQ(registration->Payload.mid(1, 6), QByteArray("core-1"));
    EXPECT_EQ(events.back().Code, 3);
    EXPECT_EQ(events.back().DeviceID, 1001);
    EXPECT_EQ(events.back().Payload, BuildAgentMessage(3, 0x42));
    EXPECT_EQ(static_cast<std::int32_t>(FSystemBlocks->ServerStateSnapshot()->ConnectedCount), 1);

    // A second switch takes the next slot; the first one reconnecting keeps its own.
    auto second = Registered(2);
    EXPECT_EQ(DeviceOf(2)->GetID(), 1002);
    agent->Disconnect();
    ASSERT_TRUE(Eventually([&] { return device->GetContext() == nullptr; }));
    EXPECT_EQ(device->GetDevState(), asDisconnect);
    auto again = Registered(1, QStringLiteral("core-1"));
    EXPECT_EQ(DeviceOf(1), device);
    EXPECT_NE(device->GetContext(), nullptr);
    EXPECT_EQ(Server->RegisteredCount(), 2);
}

TEST_F(ListenerTest, RegistrationTextsMayFillTheirFields) {
    Start();
    QByteArray message = BuildRegisterMessage(QString(), QString());
    message.replace(AgentRegNameOffset, AgentRegNameSize, QByteArray(AgentRegNameSize, 'N'));
    message.replace(AgentRegModelOffset, AgentRegModelSize, QByteArray(AgentRegModelSize, 'M'));
    FakeSwitchAgent agent(TestMac(3));
    ASSERT_TRUE(agent.Connect(Listener->Port()));
    ASSERT_TRUE(agent.SendFrameOf(message));
    ASSERT_TRUE(agent.Echo());
    TKRO_Device* device = DeviceOf(3);
    ASSERT_NE(device, nullptr);
    // The data record keeps what its 60-byte name field holds; the model is kept whole.
    EXPECT_EQ(device->GetDeviceName(), QString(59, QLatin1Char('N')));
    EXPECT_EQ(device->GetModelName(), QString(AgentRegModelSize, QLatin1Char('M')));

    // A name equal to the model's display name is told apart by the peer address.
    FakeSwitchAgent named(TestMac(4));
    ASSERT_TRUE(named.Connect(Listener->Port()));
    ASSERT_TRUE(named.Register(QStringLiteral("kq106"), QStringLiteral("KQ106")));
    ASSERT_TRUE(named.Echo());
    EXPECT_EQ(DeviceOf(4)->GetDeviceName(), QStringLiteral("kq106 - 127.0.0.1"));
}

TEST_F(ListenerTest, NewSwitchTakesTheServerDefaultsOrItsWaitingConfiguration) {
    Start();
    auto manager1 = AddAccount(11, QStringLiteral("a"));
    auto manager2 = AddAccount(12, QStringLiteral("b"));
    TSNMPUserProfile record{};
    record.ProfileIDX = 7;
    Server->AddSNMPUserProfile(record);
    Server->SetDefaultSNMPProfile(Server->GetSNMPUserProfile(7));
    Server->SetGroupManagers(manager1, manager2);
    Server->SetReadCommunity(QStringLiteral("ro-default"));
    Server->SetWriteCommunity(QStringLiteral("rw-default"));

    // Without a waiting configuration: the defaults, SNMPv3 with the default profile, no groups.
    auto plain = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    ASSERT_NE(device->GetUserProfile(), nullptr);
    EXPECT_EQ(device->GetUserProfile()->ProfileIDX, 7);
    EXPECT_EQ(device->GetManager1(), manager1);
    EXPECT_EQ(device->GetManager2(), manager2);
    EXPECT_EQ(device->GetCommunityR(), QStringLiteral("ro-default"));
    EXPECT_EQ(device->GetCommunityW(), QStringLiteral("rw-default"));
    EXPECT_EQ(device->GetPIDLogical(), 0);

    // A switch whose configuration request waits (relayed as kind 71): its groups and community, and the
    // request is gone once it has registered.
    QByteArray request = BuildAgentMessage(71);
    const auto mac = TestMac(2);
    std::memcpy(request.data() + 1, mac.data(), 6);
    ASSERT_TRUE(ConfigSpool->Add(request, 1001).has_value());
    const std::int64_t key = MacBytesToInt64(MacBytes(mac.data(), 6));
    ConfigSpool->Lock();
    TConfigItem* item = ConfigSpool->FindInList(MacBytes(mac.data(), 6));
    if (item == nullptr) {
        ConfigSpool->Unlock();
        FAIL() << "the request is not waiting";
    }
    QByteArray answer(kConfigAnswerSize, '\0');
    const auto put = [&](int Offset, std::int32_t Value) {
        qToLittleEndian<std::int32_t>(Value, answer.data() + Offset - kConfigAnswerOffset);
    };
    put(kConfigItemGroup, 21);
    std::memcpy(answer.data() + kConfigItemCommunity - kConfigAnswerOffset, "ro-item", 7);
    EXPECT_TRUE(item->SetAnswer(answer));
    ConfigSpool->Unlock();
    auto configured = Registered(2);
    TKRO_Device* second = DeviceOf(2);
    EXPECT_EQ(second->GetPIDLogical(), 21);
    EXPECT_EQ(second->GetPIDNetClass(), 21);
    EXPECT_EQ(second->GetPIDDepartment(), 21);
    EXPECT_EQ(second->GetCommunityR(), QStringLiteral("ro-item"));
    EXPECT_EQ(second->GetCommunityW(), QStringLiteral("rw-default"));
    EXPECT_FALSE(ConfigSpool->FindByKey(key).has_value());
}

TEST_F(ListenerTest, EchoComesBackByteForByte) {
    Start();
    FakeSwitchAgent agent(TestMac(7));
    ASSERT_TRUE(agent.Connect(Listener->Port()));
    // Echo works before registration too; every fill value makes a different checksum.
    for (int fill : {0x00, 0x5A, 0xFF}) {
        EXPECT_TRUE(agent.Echo(static_cast<std::uint8_t>(fill))) << fill;
    }
}

TEST_F(ListenerTest, BadChecksumClosesTheConnectionWithAgentStateRxErr) {
    Start();
    auto agent = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    const std::size_t before = AgentEvents();
    QByteArray frame = BuildAgentFrame(TestMac(1), BuildAgentMessage(3, 1));
    frame[25] = static_cast<char>(frame[25] + 1);
    ASSERT_TRUE(agent->SendRaw(frame));
    EXPECT_TRUE(agent->WaitClosed(kWaitMs));
    ASSERT_TRUE(Eventually([&] { return device->GetContext() == nullptr; }));
    EXPECT_EQ(device->GetDevState(), asRxErr);
    EXPECT_EQ(AgentEvents(), before);
}

TEST_F(ListenerTest, InactiveDevicesAgentIsRefused) {
    Start();
    auto agent = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    device->SetActive(false); // puts it on the not-active list
    agent->Disconnect();
    ASSERT_TRUE(Eventually([&] { return device->GetContext() == nullptr; }));
    const std::size_t before = AgentEvents();
    const std::uint8_t stateBefore = device->GetDevState();

    FakeSwitchAgent again(TestMac(1));
    ASSERT_TRUE(again.Connect(Listener->Port()));
    ASSERT_TRUE(again.Register(QStringLiteral("sw")));
    EXPECT_TRUE(again.WaitClosed(kWaitMs));
    EXPECT_EQ(device->GetDevState(), stateBefore);
    EXPECT_EQ(device->GetContext(), nullptr);
    EXPECT_EQ(AgentEvents(), before);
}

TEST_F(ListenerTest, SilentAndDribblingConnectionsAreClosed) {
    Settings s;
    s.IdleTimeoutMs = 300;
    Start(s);
    FakeSwitchAgent silent(TestMac(1));
    ASSERT_TRUE(silent.Connect(Listener->Port()));
    EXPECT_TRUE(silent.WaitClosed(kWaitMs));

    // A byte now and then never makes a frame: the read time-out bounds the whole read.
    FakeSwitchAgent dribbler(TestMac(2));
    ASSERT_TRUE(dribbler.Connect(Listener->Port()));
    const QByteArray frame = BuildAgentFrame(TestMac(2), BuildAgentMessage(3));
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !dribbler.SendRaw(frame.mid(i % 4, 1)) || dribbler.WaitClosed(100);
    }
    EXPECT_TRUE(closed);

    // After SessionConnect a console that says nothing more is closed too.
    Console console;
    ASSERT_TRUE(console.Connect(Listener->Port()));
    EXPECT_EQ(console.Ask(TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0)).Code(), cmdSessionConnectReply);
    EXPECT_TRUE(console.WaitClosed());
}

// A stranger that trickles the bytes of a frame, an agent's or a console's, never sends a whole valid one: it is
// closed one read time-out after it came, however the bytes are spread over the reads of the frame's parts.
TEST_F(ListenerTest, ATricklingStrangerIsClosedAtTheReadTimeOut) {
    constexpr int kTimeoutMs = 1000;
    constexpr int kByteEveryMs = 300; // the first part of a frame, its four-byte prefix, comes within the time-out
    Settings s;
    s.IdleTimeoutMs = kTimeoutMs;
    Start(s);
    const std::vector<std::pair<const char*, QByteArray>> frames{
        {"agent", BuildAgentFrame(TestMac(3), BuildAgentMessage(3))},
        {"console", TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0).Bytes()},
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        FakeSwitchAgent stranger(TestMac(3));
        ASSERT_TRUE(stranger.Connect(Listener->Port()));
        const auto came = std::chrono::steady_clock::now();
        bool closed = false;
        for (qsizetype i = 0; i < frame.size() - 1 && !closed; ++i) {
            closed = !stranger.SendRaw(frame.mid(i, 1)) || stranger.WaitClosed(kByteEveryMs);
        }
        ASSERT_TRUE(closed);
        const auto after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - came).count();
        // Read part by part, each with a time-out of its own, it would last past the prefix's 900 ms and a whole
        // time-out more.
        EXPECT_GE(after, kTimeoutMs - 50);
        EXPECT_LT(after, kTimeoutMs + 600);
    }
}

// When the system has no thread to give, the connection that needed it is refused with a log line, and the port
// goes on for the next one.
TEST_F(ListenerTest, AConnectionWithoutAThreadIsRefusedAndThePortGoesOn) {
    std::atomic<int> starts{0};
    Settings s;
    s.StartThread = [&starts](std::function<void()> Body) {
        if (starts++ == 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(Body));
    };
    Start(s);
    FakeSwitchAgent refused(TestMac(4));
    ASSERT_TRUE(refused.Connect(Listener->Port()));
    EXPECT_TRUE(refused.WaitClosed(kWaitMs));
    EXPECT_EQ(Listener->RefusedCount(), 1);
    FlushExceptionLog();
    EXPECT_TRUE(test::DailyLogText().contains("refused, no thread for the connection"));

    auto agent = Registered(5, QStringLiteral("sw5"));
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->Echo());
    EXPECT_EQ(Listener->ConnectCount(), 1);
}

TEST_F(ListenerTest, MultiMessageFrameWithAnUnknownThirdKindHandsOnTwo) {
    Start();
    auto agent = Registered(1);
    const std::size_t before = Events().size();
    ASSERT_TRUE(agent->SendMessages(
        {BuildAgentMessage(3, 1), BuildAgentMessage(9, 2), QByteArray("\x04zzzz"), BuildAgentMessage(54, 3)}));
    ASSERT_TRUE(agent->Echo()); // the connection stays open
    const auto codes = Codes();
    ASSERT_EQ(codes.size(), before + 2);
    EXPECT_EQ(codes[before], 3);
    EXPECT_EQ(codes[before + 1], 9);
    EXPECT_EQ(DeviceOf(1)->GetLastUnknownMsg(),
              QStringLiteral("--------> PNo : 2 / CMD : 04 = 127.0.0.1 : Unknown Protocol 01(%1 Bytes)")
                  .arg(AgentMinFrameSize + 9 + 3 + 5 + 2));
}

// The event messages of a frame reach the spooler in order around the frame's other messages; a full buffer cuts
// the frame at the first event that does not fit, and only the spooler's count line tells of it.
TEST_F(ListenerTest, AFrameIsCutWhereTheEventBufferEndsAndOnlyTheCountIsLogged) {
    Settings settings;
    settings.SpoolCapacity = 40;
    Start(settings);
    auto agent = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    auto* spooler = dynamic_cast<TEventSpooler*>(Spoolers.at(QStringLiteral("EventSpooler")));
    ASSERT_NE(spooler, nullptr);
    std::uint16_t info = 0;

    const std::size_t before = Events().size();
    ASSERT_TRUE(agent->SendMessages({BuildAgentMessage(3, 1), BuildAgentMessage(166, 0x21), BuildAgentMessage(9, 2)}));
    ASSERT_TRUE(agent->Echo());
    std::vector<std::int32_t> codes = Codes();
    ASSERT_EQ(codes.size(), before + 2);
    EXPECT_EQ(codes[before], 3);
    EXPECT_EQ(codes[before + 1], 9);
    device->GetAgentInfo166(info);
    EXPECT_EQ(info, 0x2121);

    // Room for one more event: the second event of the next frame is cut, and with it the rest of the frame.
    spooler->TakeBatch();
    spooler->EndBatch();
    while (spooler->GetCount() < spooler->Capacity() - 1) {
        ASSERT_TRUE(spooler->Add(nullptr, 0, 99, "filler"));
    }
    const std::int64_t cutBefore = spooler->CutFrames();
    ASSERT_TRUE(agent->SendMessages(
        {BuildAgentMessage(3, 4), BuildAgentMessage(54, 5), BuildAgentMessage(166, 0x33), BuildAgentMessage(9, 6)}));
    ASSERT_TRUE(agent->Echo()); // the connection stays open
    codes = Codes();
    ASSERT_EQ(static_cast<int>(codes.size()), spooler->Capacity());
    EXPECT_EQ(codes.back(), 3);
    EXPECT_EQ(spooler->CutFrames(), cutBefore + 1);
    device->GetAgentInfo166(info);
    EXPECT_EQ(info, 0x2121) << "a message after the cut was handled";
    SpoolerCuts().Flush(true); // a line of this second may still be due
    const QByteArray log = test::DailyLogText();
    EXPECT_TRUE(log.contains("EventSpooler Buffer / 1 cut: EventSpooler, Max Buffer : 40 (last from device "))
        << log.constData();
    EXPECT_FALSE(log.contains("PNo : ")) << log.constData();
    EXPECT_FALSE(log.contains(kErrEventBuffer)) << log.constData();
}

// Switches sending frames at once, each on its own connection thread: every event reaches the spooler, and each
// switch's events keep the order it sent them in.
TEST_F(ListenerTest, SwitchesSendingAtOnceLoseNoEventAndKeepTheirOrder) {
    constexpr int kSwitches = 4;
    constexpr int kFrames = 30;
    constexpr int kPerFrame = 8;
    Settings settings;
    settings.SpoolCapacity = kSwitches * kFrames * kPerFrame + 64;
    Start(settings);
    std::vector<std::unique_ptr<FakeSwitchAgent>> agents;
    for (int n = 1; n <= kSwitches; ++n) {
        agents.push_back(Registered(static_cast<std::uint32_t>(n)));
    }
    const std::size_t before = Events().size();
    std::vector<std::thread> senders;
    std::atomic<int> failed{0};
    for (int n = 0; n < kSwitches; ++n) {
        senders.emplace_back([&, n] {
            FakeSwitchAgent& agent = *agents[static_cast<std::size_t>(n)];
            for (int f = 0; f < kFrames; ++f) {
                std::vector<QByteArray> messages;
                for (int m = 0; m < kPerFrame; ++m) {
                    messages.push_back(BuildAgentMessage(3, static_cast<std::uint8_t>(f * kPerFrame + m)));
                }
                failed += agent.SendMessages(messages) ? 0 : 1;
            }
            failed += agent.Echo() ? 0 : 1;
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    ASSERT_EQ(failed.load(), 0);
    std::map<std::int32_t, std::vector<std::uint8_t>> fills;
    const auto events = Events();
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i].Code == 3) {
            fills[events[i].DeviceID].push_back(static_cast<std::uint8_t>(events[i].Payload.at(1)));
        }
    }
    ASSERT_EQ(fills.size(), static_cast<std::size_t>(kSwitches));
    for (const auto& [device, got] : fills) {
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames * kPerFrame)) << device;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], static_cast<std::uint8_t>(i)) << device;
        }
    }
}

// A switch's burst holds echoes behind more frames than the dispatch takes at once: the echoes come back in their
// order, whether answered ahead or in turn, and every event reaches the spooler once, in the order sent.
TEST_F(ListenerTest, EchoesInABurstKeepTheirOrderAndTheEventsTheirs) {
    constexpr int kEchoes = 4;
    constexpr int kFramesPerEcho = 240;
    constexpr int kPerFrame = 8;
    Settings settings;
    settings.SpoolCapacity = kEchoes * kFramesPerEcho * kPerFrame + 64;
    Start(settings);
    auto agent = Registered(1);
    const std::size_t before = Events().size();
    QByteArray burst;
    std::vector<QByteArray> echoes;
    int sequence = 0;
    for (int e = 0; e < kEchoes; ++e) {
        for (int f = 0; f < kFramesPerEcho; ++f) {
            std::vector<QByteArray> messages;
            for (int m = 0; m < kPerFrame; ++m) {
                messages.push_back(BuildAgentMessage(3, static_cast<std::uint8_t>(sequence++)));
            }
            burst += FakeSwitchAgent::Frame(agent->Mac(), messages);
        }
        echoes.push_back(
            FakeSwitchAgent::Frame(agent->Mac(), {BuildAgentMessage(akEcho, static_cast<std::uint8_t>(e))}));
        burst += echoes.back();
    }
    ASSERT_GT(burst.size() / kEchoes, kEchoAheadDistance);
    ASSERT_TRUE(agent->SendRaw(burst));
    for (const QByteArray& echo : echoes) {
        EXPECT_EQ(agent->Read(static_cast<int>(echo.size()), 20000), echo);
    }
    std::vector<std::uint8_t> fills;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            fills.clear();
            const auto events = Events();
            for (std::size_t i = before; i < events.size(); ++i) {
                if (events[i].Code == 3) {
                    fills.push_back(static_cast<std::uint8_t>(events[i].Payload.at(1)));
                }
            }
            return fills.size() >= static_cast<std::size_t>(sequence);
        },
        20000));
    ASSERT_EQ(fills.size(), static_cast<std::size_t>(sequence));
    for (std::size_t i = 0; i < fills.size(); ++i) {
        ASSERT_EQ(fills[i], static_cast<std::uint8_t>(i)) << i;
    }
    EXPECT_TRUE(agent->Echo());
}

TEST_F(ListenerTest, WholeFrameKindsAndTheirLimits) {
    Start();
    auto agent = Registered(1);
    DeviceOf(1)->SetIPMgmtMode(1);
    // Kinds 31 and 101 starting a frame are handed on with the whole frame.
    const QByteArray detection = BuildAgentFrame(TestMac(1), BuildAgentMessage(31, 7));
    ASSERT_TRUE(agent->SendRaw(detection));
    const QByteArray host = BuildAgentFrame(TestMac(1), BuildAgentMessage(101, 8));
    ASSERT_TRUE(agent->SendRaw(host));
    ASSERT_TRUE(agent->Echo());
    EXPECT_EQ(Events().back().Payload, detection);
    ASSERT_EQ(Events("IPMDataSpooler").size(), 1u);
    EXPECT_EQ(Events("IPMDataSpooler")[0].Payload, host);
    // Kind 71 of an unregistered switch waits in the configuration spooler.
    QByteArray request = BuildAgentMessage(71);
    const auto asking = TestMac(99);
    std::memcpy(request.data() + 1, asking.data(), 6);
    ASSERT_TRUE(agent->SendMessages({request}));
    ASSERT_TRUE(agent->Echo());
    EXPECT_EQ(ConfigSpool->Count(), 1);

    // A whole kind-31 frame larger than a spooler slot is named as such and ends the connection.
    const std::size_t before = AgentEvents();
    ASSERT_TRUE(agent->SendRaw(BuildAgentFrame(TestMac(1), 1, BuildAgentMessage(31) + QByteArray(2100, 'x'))));
    EXPECT_TRUE(agent->WaitClosed(kWaitMs));
    EXPECT_EQ(AgentEvents(), before);
    EXPECT_TRUE(test::DailyLogText().contains("exceeds the event slot of 2062 bytes"));
}

TEST_F(ListenerTest, RegistrationWithEverySlotInUseFailsAndSetsTheDeviceLimitFlag) {
    Settings s;
    s.Slots = 1;
    Start(s);
    auto first = Registered(1);
    EXPECT_FALSE(Monitors->GetSlotsFull());
    auto second = Registered(2); // answered: the connection stays open
    EXPECT_EQ(DeviceOf(2), nullptr);
    EXPECT_TRUE(Monitors->GetSlotsFull());
    // Its other messages are dropped; the first switch goes on.
    const std::size_t before = AgentEvents();
    ASSERT_TRUE(second->SendMessage(3));
    ASSERT_TRUE(second->Echo());
    EXPECT_EQ(AgentEvents(), before);
    EXPECT_TRUE(first->Echo());
    EXPECT_EQ(static_cast<std::int32_t>(FSystemBlocks->ServerStateSnapshot()->ConnectedCount), 2);
}

TEST_F(ListenerTest, ResetByPeerDisconnectsAtOnceWithoutAWait) {
    Start();
    auto agent = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    device->SetSNMPState(kSNMPStateNormal);
    agent->ResetConnection();
    ASSERT_TRUE(Eventually([&] { return device->GetContext() == nullptr; }));
    EXPECT_EQ(device->GetDevState(), asDisconnect);
    EXPECT_TRUE(device->GetLastError().contains(QStringLiteral("Connection reset by peer.")));
    EXPECT_EQ(Server->ErrDeviceCount(), 0);
}

TEST_F(ListenerTest, ResetByPeerWaitsForTheDisconnectDecision) {
    Settings s;
    s.DisconnectWaitTime = 30;
    Start(s);
    auto agent = Registered(1);
    TKRO_Device* device = DeviceOf(1);
    device->SetSNMPState(kSNMPStateNormal);
    agent->ResetConnection();
    ASSERT_TRUE(Eventually([&] { return device->GetContext() == nullptr; }));
    EXPECT_EQ(device->GetDevState(), asRunning);
    EXPECT_EQ(Server->ErrDeviceCount(), 1);
    EXPECT_EQ(device->GetPendingErrorState(), asDisconnect);
    EXPECT_EQ(device->GetPendingErrorText(), QStringLiteral("Connection reset by peer."));
    Server->ApplyErrDeviceState(device->GetErrorDueTime() + 1);
    EXPECT_EQ(device->GetDevState(), asDisconnect);

    // A switch whose SNMP state says it is gone anyway takes the state at once.
    auto other = Registered(2);
    TKRO_Device* second = DeviceOf(2);
    second->SetSNMPState(kSNMPStateDead);
    other->ResetConnection();
    ASSERT_TRUE(Eventually([&] { return second->GetContext() == nullptr; }));
    EXPECT_EQ(second->GetDevState(), asDisconnect);
    EXPECT_EQ(Server->ErrDeviceCount(), 0);
}

// The switches' slots are held by switches bound to their devices: connections that sent no registration hold
// none, and a registered switch beyond the slots is closed at once.
TEST_F(ListenerTest, SwitchSlotLimitClosesTheSurplusSwitch) {
    Settings s;
    s.MaxConnections = 2;
    Start(s);
    FakeSwitchAgent idle(TestMac(9));
    ASSERT_TRUE(idle.Connect(Listener->Port()));
    ASSERT_TRUE(idle.Echo());
    auto a = Registered(1);
    auto b = Registered(2);
    FakeSwitchAgent c(TestMac(3));
    ASSERT_TRUE(c.Connect(Listener->Port()));
    ASSERT_TRUE(c.Register(QStringLiteral("sw-3")));
    EXPECT_TRUE(c.WaitClosed(kWaitMs));
    EXPECT_EQ(Listener->RefusedCount(), 1);
    EXPECT_TRUE(a->Echo());
    EXPECT_TRUE(idle.Echo());
    // A closed connection frees its slot.
    a->Disconnect();
    ASSERT_TRUE(Eventually([&] { return Listener->Admission().Count(TAdmissionClass::Agent) == 1; }));
    auto d = Registered(4);
    EXPECT_TRUE(d->Echo());
}

// A switch that registers again on a new connection leaves its old connection without a device: that connection
// gives up its slot to the next switch instead of holding it until its read time-out.
TEST_F(ListenerTest, AConnectionThatLostItsSwitchGivesUpTheSlot) {
    Settings s;
    s.MaxConnections = 2;
    Start(s);
    auto first = Registered(1);
    auto again = Registered(1); // the same switch on a second connection
    ASSERT_TRUE(Eventually([&] { return DeviceOf(1)->GetContext() != nullptr; }));
    EXPECT_EQ(Listener->Admission().Count(TAdmissionClass::Agent), 2);
    auto other = Registered(2);
    EXPECT_TRUE(first->WaitClosed(kWaitMs));
    EXPECT_TRUE(other->Echo());
    EXPECT_TRUE(again->Echo());
    EXPECT_EQ(Listener->Admission().Count(TAdmissionClass::Agent), 2);
    EXPECT_EQ(Listener->RefusedCount(), 0);
}

TEST_F(ListenerTest, StopEndsEveryConnectionPromptly) {
    Start();
    auto agent = Registered(1);
    FakeSwitchAgent silent(TestMac(2));
    ASSERT_TRUE(silent.Connect(Listener->Port()));
    AddAccount(5, QStringLiteral("pw"));
    Console console;
    ASSERT_TRUE(console.Connect(Listener->Port()));
    ASSERT_EQ(console.Ask(MakeLoginRequest(cmdLogin, 5, QStringLiteral("op5"), QStringLiteral("pw"))).Text(),
              QStringLiteral("Login OK"));
    ASSERT_TRUE(Eventually([&] { return Listener->ConnectionCount() == 3; }));
    Listener->Stop(); // joins every thread; a hang here fails the test by its time-out
    EXPECT_EQ(Listener->ConnectionCount(), 0);
    EXPECT_TRUE(agent->WaitClosed(kWaitMs));
    EXPECT_TRUE(silent.WaitClosed(kWaitMs));
    EXPECT_TRUE(console.WaitClosed());
    EXPECT_EQ(DeviceOf(1)->GetContext(), nullptr);
}

TEST_F(ListenerTest, FinishFlagEndsConnectionThreads) {
    Start();
    auto agent = Registered(1);
    Options->SetAppFinish(true);
    // The next frame is dropped and the thread ends instead of reading on.
    ASSERT_TRUE(agent->SendMessage(3));
    EXPECT_TRUE(agent->WaitClosed(kWaitMs));
    EXPECT_TRUE(Eventually([&] { return Listener->ConnectionCount() == 0; }));
}

// ---- consoles -----------------------------------------------------------------------------------------------

TEST_F(ListenerTest, SessionConnectReplyPassesTheCheck) {
    Start();
    Console console;
    ASSERT_TRUE(console.Connect(Listener->Port()));
    const TMgmtPacket reply = console.Ask(TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0));
    EXPECT_EQ(reply.Code(), cmdSessionConnectReply);
    EXPECT_EQ(reply.Size(), MgmtSessionConnectReplySize);
    EXPECT_EQ(reply.Check(), mcNoError);
    EXPECT_EQ(reply.Count(), 1u);
    EXPECT_EQ(reply.U8(offsetof(TSessionConnectReply, IPM)), 1);
    EXPECT_EQ(reply.I32(offsetof(TSessionConnectReply, MaxDeviceCount)), Options->GetMaxDeviceCount());
    EXPECT_GT(reply.F64(offsetof(TSessionConnectReply, ServerUtc)), 45000.0); // a date after 2023
}

// A login attempt and what it must bring.
struct LoginCase {
    const char* Name;
    std::int32_t Code;
    std::uint32_t Key;
    const char* Password;
    const char* Answer;
    bool Session;
};

TEST_F(ListenerTest, LoginChecksThePassword) {
    Settings s;
    s.MaxPendingLoginsPerAddress = 16; // the refused consoles stay open beside the next ones
    Start(s);
    AddAccount(5, QStringLiteral("right horse"));
    const LoginCase cases[] = {
        {"wrong password", cmdLogin, 5, "wrong", "Unknown User", false},
        {"empty password", cmdLogin, 5, "", "Unknown User", false},
        {"unknown key", cmdLogin, 77, "right horse", "Unknown User", false},
        {"relogin wrong password", cmdRelogin, 5, "wrong", "Unknown User", false},
        {"right password", cmdLogin, 5, "right horse", "Login OK", true},
        {"right password again", cmdLogin, 5, "right horse", "Another user is already logged.", true},
        {"relogin", cmdRelogin, 5, "right horse", "Login OK", true},
    };
    std::vector<std::unique_ptr<Console>> open;
    for (const LoginCase& c : cases) {
        const int sessionsBefore = Sessions.load();
        auto console = std::make_unique<Console>();
        ASSERT_TRUE(console->Connect(Listener->Port()));
        const TMgmtPacket reply =
            console->Ask(MakeLoginRequest(c.Code, c.Key, QStringLiteral("op"), QString::fromLatin1(c.Password)));
        EXPECT_EQ(reply.Code(), c.Code) << c.Name;
        EXPECT_EQ(reply.Check(), mcNoError) << c.Name;
        EXPECT_EQ(reply.Text(), QString::fromLatin1(c.Answer)) << c.Name;
        // The whole field is overwritten: nothing of the password comes back, only the answer and, for a login
        // that passed, the proof for the next one behind it.
        QByteArray expected = QByteArray(c.Answer).leftJustified(MgmtTextSize, '\0');
        if (c.Session) {
            const QByteArray proof = LoginProofOf(reply);
            EXPECT_TRUE(IsLoginProofForm(proof)) << c.Name;
            expected.replace(static_cast<qsizetype>(std::strlen(c.Answer)) + 1, 6 + proof.size(), "proof=" + proof);
        }
        EXPECT_EQ(reply.Field(MgmtTextOffset, MgmtTextSize), expected) << c.Name;
        if (c.Session) {
            EXPECT_TRUE(Eventually([&] { return Sessions.load() == sessionsBefore + 1; })) << c.Name;
            // The session reads the connection now.
            const TMgmtPacket probe = TMgmtPacket::Standard(cmdLiveSync, 1, 2, 3);
            EXPECT_EQ(console->Ask(probe).Bytes(), probe.Bytes()) << c.Name;
        } else {
            // A refused login leaves the connection at the intake, which answers the next request.
            EXPECT_EQ(console->Ask(TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0)).Code(), cmdSessionConnectReply)
                << c.Name;
            EXPECT_EQ(Sessions.load(), sessionsBefore) << c.Name;
        }
        open.push_back(std::move(console));
    }
    // A login whose password passed against the held account read its operator's row again, and so did the one of
    // a key the server does not hold; a wrong password costs no read.
    EXPECT_EQ(Reloaded, (std::vector<std::uint32_t>{77, 5, 5, 5}));
    const QByteArray log = test::DailyLogText();
    // The failures of the address make one line, with their count, not one per attempt.
    EXPECT_EQ(log.count("Login failures"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("127.0.0.1 : 1 failed logins"));
    EXPECT_FALSE(log.contains("right horse"));
    EXPECT_FALSE(log.contains("wrong"));
}

// Logged-in consoles have places of their own: a console beyond them is told so after its password passed, and
// the place of a console that leaves is free again.
TEST_F(ListenerTest, ConsolesBeyondTheirPlacesAreToldSo) {
    Settings s;
    s.MaxConsoles = 2;
    Start(s);
    for (std::uint32_t key = 5; key <= 7; ++key) {
        AddAccount(key, QStringLiteral("pw"));
    }
    const auto login = [](Console& C, std::uint32_t Key) {
        return C.Ask(MakeLoginRequest(cmdLogin, Key, QStringLiteral("op%1").arg(Key), QStringLiteral("pw"))).Text();
    };
    std::vector<std::unique_ptr<Console>> in;
    for (std::uint32_t key = 5; key <= 6; ++key) {
        in.push_back(std::make_unique<Console>());
        ASSERT_TRUE(in.back()->Connect(Listener->Port()));
        ASSERT_EQ(login(*in.back(), key), QStringLiteral("Login OK"));
    }
    Console third;
    ASSERT_TRUE(third.Connect(Listener->Port()));
    EXPECT_EQ(login(third, 7), QString::fromLatin1(kLoginNoPlace));
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(Sessions.load(), 2);

    in.front()->Socket().Disconnect();
    ASSERT_TRUE(Eventually([&] { return Listener->Admission().Count(TAdmissionClass::Console) == 1; }));
    Console fourth;
    ASSERT_TRUE(fourth.Connect(Listener->Port()));
    EXPECT_EQ(login(fourth, 7), QStringLiteral("Login OK"));
}

TEST_F(ListenerTest, NothingButConnectAndLoginIsServedBeforeLogin) {
    Start();
    Console console;
    ASSERT_TRUE(console.Connect(Listener->Port()));
    // A command with a reply gets its error reply.
    const TMgmtPacket logout = console.Ask(TMgmtPacket::Standard(cmdLogout, 0, 0, 0));
    EXPECT_EQ(logout.Code(), cmdLogout);
    EXPECT_EQ(logout.Check(), mcNoError);
    EXPECT_EQ(logout.I32(40), FindMgmtCommand(cmdLogout)->ErrorCode);
    const TMgmtPacket next = console.Ask(TMgmtPacket::Standard(cmdRequestNextID, 0, 0, 0));
    EXPECT_EQ(next.Code(), cmdRequestNextID);
    EXPECT_EQ(next.Check(), mcNoError);
    // Commands without a reply (1040 among them) are dropped; the connection stays served.
    ASSERT_TRUE(console.Send(TMgmtPacket::Standard(cmdAccountChanged, 1, 5, 0)));
    ASSERT_TRUE(console.Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("site"))));
    EXPECT_EQ(console.Ask(TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0)).Code(), cmdSessionConnectReply);
    EXPECT_EQ(AccountChanges.load(), 0);
    EXPECT_EQ(Sessions.load(), 0);
    // Counted as the other refusals before login are, not a line each.
    EXPECT_TRUE(
        test::WaitUntil([] { return test::DailyLogText().contains("refused: not logged in (last from"); }, 10000));
}

// ---- broken frames ------------------------------------------------------------------------------------------

QByteArray WithU16(QByteArray Frame, int Offset, std::uint16_t Value) {
    qToLittleEndian<std::uint16_t>(Value, Frame.data() + Offset);
    return Frame;
}
QByteArray WithU32(QByteArray Frame, int Offset, std::uint32_t Value) {
    qToLittleEndian<std::uint32_t>(Value, Frame.data() + Offset);
    return Frame;
}

struct BrokenCase {
    const char* Name;
    QByteArray Bytes;
    bool Closes; // the server must close the connection (else the sender hangs up itself)
};

TEST_F(ListenerTest, BrokenFramesNeverCrashAndNeverBlockOthers) {
    Settings s;
    s.IdleTimeoutMs = 2000;
    Start(s);
    auto keeper = Registered(1);
    const auto mac = TestMac(9);
    const QByteArray good = BuildAgentFrame(mac, BuildAgentMessage(3));
    const TMgmtPacket standard = TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0);
    QByteArray badMgmtSum = standard.Bytes();
    badMgmtSum[40] = 9;
    const BrokenCase cases[] = {
        {"agent total 5", WithU16(good, 15, 5), true},
        {"agent total below the header", WithU16(good, 15, 10), true},
        {"agent total 24", WithU16(good, 15, 24) + QByteArray(8, '\0'), true},
        {"agent body beyond the total", WithU16(good, 17, 500), true},
        {"agent bad suffix", good.left(good.size() - 1) + "x", true},
        {"agent count beyond the body", BuildAgentFrame(mac, 255, BuildAgentMessage(3)), false},
        {"agent unknown first kind", BuildAgentFrame(mac, 2, QByteArray("\xEE\x01\x02", 3)), false},
        {"agent message cut", BuildAgentFrame(mac, 1, BuildAgentMessage(8).left(100)), false},
        {"agent truncated body", WithU16(good, 15, 300).left(40), true},
        {"agent oversize total", BuildAgentFrame(mac, 1, QByteArray(AgentMaxFrameSize - AgentMinFrameSize, '\0')),
         false},
        {"agent empty body", BuildAgentFrame(mac, 3, QByteArray()), false},
        {"mgmt total 5", WithU32(standard.Bytes(), 20, 5), true},
        {"mgmt total below the header", WithU32(standard.Bytes(), 20, 20), true},
        {"mgmt oversize total", WithU32(standard.Bytes(), 20, MgmtMaxFrameSize + 1), true},
        {"mgmt truncated", standard.Bytes().left(100), true},
        {"mgmt bad checksum", badMgmtSum, true},
        {"mgmt unknown code", TMgmtPacket::Standard(4242, 0, 0, 0).Bytes(), false},
        {"unknown prefix", QByteArray("GET / HTTP/1.0\r\n\r\n"), true},
        {"three bytes", QByteArray("\x5E\x2D\x2D", 3), true},
    };
    for (const BrokenCase& c : cases) {
        FakeSwitchAgent sender(mac);
        ASSERT_TRUE(sender.Connect(Listener->Port())) << c.Name;
        ASSERT_TRUE(sender.SendRaw(c.Bytes)) << c.Name;
        // Meanwhile the registered switch is served.
        EXPECT_TRUE(keeper->Echo()) << c.Name;
        EXPECT_TRUE(keeper->SendMessage(5)) << c.Name;
        if (c.Closes) {
            EXPECT_TRUE(sender.WaitClosed(kWaitMs)) << c.Name;
        } else {
            EXPECT_TRUE(sender.Echo()) << c.Name; // the frame was dropped, the connection goes on
        }
    }
    EXPECT_TRUE(keeper->Echo());
    EXPECT_EQ(DeviceOf(9), nullptr);
    EXPECT_EQ(DeviceOf(1)->GetDevState(), asRunning);
}

} // namespace
} // namespace kro
