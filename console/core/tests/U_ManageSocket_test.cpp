// The server link against the server's own listener and sessions, and against a scripted peer for the faults
// a real server never makes: every request is answered in step or the link is dropped and opened afresh.

#include "console/core/U_ManageSocket.h"

#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_LoginProofFile.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_TcpListener.h"
#include "server/U_UserAccount.h"

#include "common/CU_Zlib.h"
#include "common/U_MgmtCommands.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TScriptedPeer;
using test::TServerPeer;

constexpr std::uint32_t kLoopback = 0x0100007Fu;

// Lets the posted bus messages arrive.
void Deliver() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class ManageSocketServerTest : public ::testing::Test, protected test::TAdminOnServer {
protected:
    void LoggedIn() { ASSERT_TRUE(LogInAdmin()); }
};

// A session opens with the connect reply taken into the options and the server state; the PC clock is only
// compared, never set.
TEST_F(ManageSocketServerTest, SessionConnectTakesTheServersSettings) {
    QSignalSpy link(&Side.Bus(), &TConsoleBus::LinkStateChanged);
    ASSERT_TRUE(Link->Connect(true));
    EXPECT_TRUE(Side.Options().SessionConnected);
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_EQ(Side.Options().MaxDeviceCount, Peer.Options().GetMaxDeviceCount());
    EXPECT_LT(std::abs(Side.State().ClockSkewSeconds()), 600);
    Deliver();
    ASSERT_EQ(link.count(), 1);
    EXPECT_TRUE(link.at(0).at(0).toBool());
}

// Only the right password opens a session; the refusals are "Unknown User" and do not count as a login.
TEST_F(ManageSocketServerTest, LoginAcceptedOnlyWithThePassword) {
    for (const QString& password : {QStringLiteral("wrong"), QString()}) {
        TManageSocket link(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
        ASSERT_TRUE(link.Connect(true));
        const QString answer = link.Login(kAdminKey, QStringLiteral("admin"), password);
        EXPECT_EQ(answer, QStringLiteral("Unknown User")) << password.toStdString();
        EXPECT_FALSE(TManageSocket::IsLoginAccepted(answer));
    }
    EXPECT_FALSE(Account->LoggedIn());
    Side.LogIn(static_cast<int>(kAdminKey), QStringLiteral("admin"), QStringLiteral("s3cret admin"));
    ASSERT_TRUE(Link->Connect(true));
    EXPECT_TRUE(Link->Connect(false));
    EXPECT_TRUE(Account->LoggedIn());
}

// Each accepted login leaves the console the server's proof for its next one, kept per server and operator; the
// next login presents it (the server spends it and gives the next). A mistyped password keeps it, and the next
// right login with it is proven; only the third wrong password in a row spends it, and the console forgets it.
TEST_F(ManageSocketServerTest, ALoginPresentsTheProofOfTheLastAndKeepsTheNext) {
    TLoginProofFile kept(Side.Options().LoginProofFileName());
    const QString server = Side.Options().ServerName();
    const TLoginProofs& proofs = Peer.Listener().LoginProofs();
    Side.LogIn(static_cast<int>(kAdminKey), kAdminID, kAdminPassword);
    ASSERT_TRUE(Link->Connect(true));
    ASSERT_TRUE(Link->Connect(false));
    const QByteArray first = kept.Proof(server, kAdminKey);
    ASSERT_TRUE(IsLoginProofForm(first));
    EXPECT_TRUE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, first));

    TManageSocket next(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
    ASSERT_TRUE(next.Connect(true));
    ASSERT_TRUE(TManageSocket::IsLoginAccepted(next.Login(kAdminKey, kAdminID, kAdminPassword)));
    const QByteArray second = kept.Proof(server, kAdminKey);
    EXPECT_TRUE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, second));
    EXPECT_FALSE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, first))
        << "presented, so spent";

    const auto wrongLogin = [&] {
        TManageSocket refused(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
        ASSERT_TRUE(refused.Connect(true));
        EXPECT_EQ(refused.Login(kAdminKey, kAdminID, QStringLiteral("wrong")), QStringLiteral("Unknown User"));
    };
    wrongLogin();
    EXPECT_EQ(kept.Proof(server, kAdminKey), second) << "a typo";
    EXPECT_TRUE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, second));
    TManageSocket right(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
    ASSERT_TRUE(right.Connect(true));
    ASSERT_TRUE(TManageSocket::IsLoginAccepted(right.Login(kAdminKey, kAdminID, kAdminPassword)));
    EXPECT_FALSE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, second))
        << "presented with the right password, so spent";
    const QByteArray third = kept.Proof(server, kAdminKey);
    ASSERT_TRUE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, third));

    for (int typo = 0; typo < 2; ++typo) {
        wrongLogin();
        EXPECT_EQ(kept.Proof(server, kAdminKey), third) << typo;
    }
    wrongLogin();
    EXPECT_TRUE(kept.Proof(server, kAdminKey).isEmpty());
    EXPECT_FALSE(proofs.Holds(kAdminKey, kAdminID, Account->SettingsSnapshot()->PasswordHash, third));
}

TEST_F(ManageSocketServerTest, StateBlockComesFromTheServersRecords) {
    Peer.Server().ID_Of(1001)->SetDeviceKind(1);
    Peer.Server().Add(Peer.Server().ID_Of(1001));
    LoggedIn();
    QByteArray block;
    const int size = Link->RequestDeviceStateData_Block(1, 8, block);
    ASSERT_GE(size, kDeviceStateRecordSize);
    EXPECT_EQ(size % kDeviceStateRecordSize, 0);
    EXPECT_EQ(block.left(kDeviceStateRecordSize),
              QByteArray(reinterpret_cast<const char*>(Peer.Server().Blocks().State(0)), kDeviceStateRecordSize));
}

// The server's identifier when it has one; its refusal (0) is a failure, never an identifier.
TEST_F(ManageSocketServerTest, NextIDOrFailure) {
    LoggedIn();
    EXPECT_EQ(Link->RequestNextID(4), 0);
    EXPECT_TRUE(Link->GetConnected());
    TAccountHandlers handlers;
    handlers.NextID = [](std::int32_t Kind) { return Kind * 100 + 1; };
    Account->SetHandlers(handlers);
    EXPECT_EQ(Link->RequestNextID(4), 401);
    EXPECT_EQ(Link->RequestNextID(21), 2101);
}

// Data of a device the server does not have: the error echo gives -1 and the device is not touched; a device
// it has gets its tables.
TEST_F(ManageSocketServerTest, DeviceDataOfKnownAndUnknownDevices) {
    Peer.Server().ID_Of(1001)->SetDeviceKind(1);
    Peer.Server().Add(Peer.Server().ID_Of(1001));
    LoggedIn();
    std::vector<std::pair<std::int32_t, std::int32_t>> applied;
    TLinkDeviceHooks hooks;
    hooks.Exists = [](std::int32_t) { return true; };
    hooks.Apply = [&](std::int32_t ID, const TDeviceDataReply& Data) { applied.emplace_back(ID, Data.Code); };
    Link->SetDeviceHooks(hooks);
    EXPECT_EQ(Link->RequestDeviceData(5000, 1124), -1);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_EQ(Link->RequestDeviceData(1001, 1124), 0);
    EXPECT_EQ(Link->RequestDeviceData(1001, 1126), 0);
    EXPECT_EQ(applied, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1001, 1134}, {1001, 1136}}));
}

// The port tables of a device of the console's list come from the server's records of that device.
TEST_F(ManageSocketServerTest, PortTablesReachTheDeviceObject) {
    Peer.Server().ID_Of(1001)->SetDeviceKind(1);
    Peer.Server().Add(Peer.Server().ID_Of(1001));
    std::memset(Peer.Server().Blocks().PortState(0), 0x5A, 120);
    LoggedIn();
    TDeviceList list({}, 8);
    ASSERT_GT(list.AddObject(std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("core"))), 0);
    Link->SetDeviceHooks(LinkDeviceHooks(list));
    EXPECT_EQ(Link->RequestDeviceData(1001, 1124), 0);
    const auto* device = dynamic_cast<const TKRODevice*>(list.GetObject(1001));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(device->PortTable.data()), 120), QByteArray(120, '\x5A'));
    // A device the list does not hold is not asked for.
    EXPECT_EQ(Link->RequestDeviceData(1002, 1124), -1);
}

// Direct requests whose replies the server refuses or has nothing for: each gives its neutral result and the
// link stays up and in step.
TEST_F(ManageSocketServerTest, EmptyAndRefusedRepliesKeepTheLinkInStep) {
    Peer.Server().ID_Of(1001)->SetDeviceKind(1);
    Peer.Server().Add(Peer.Server().ID_Of(1001));
    LoggedIn();
    QByteArray buffer;
    EXPECT_EQ(Link->RequestBackboneData(1001, buffer), 0); // not a chassis switch: refused
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_LE(Link->Request_MdsDetectData(buffer), 0);
    EXPECT_EQ(Link->RequestOnlineHosts(buffer), -1);
    const int traffic = Link->RequestHourTraffic(1001, 0, buffer);
    EXPECT_GT(traffic, 0);
    EXPECT_EQ(buffer.size(), traffic);
    // An item the server no longer lists goes when the list is read.
    TConfigSpooler spool;
    QByteArray record(kConfigRecordSize, '\0');
    record[82] = 9;
    ASSERT_EQ(spool.Update(record, 1), 1);
    Link->SetConfigSpooler(&spool);
    EXPECT_EQ(Link->RequestAutoConfigList(), -1);
    EXPECT_TRUE(spool.isEmpty());
    EXPECT_EQ(spool.GetCount(), 0);
    Link->SetConfigSpooler(nullptr);
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
}

// Serves the event loop until Done holds or TimeoutMs passed.
bool ProcessUntil(const std::function<bool()>& Done, int TimeoutMs) {
    QDeadlineTimer deadline(TimeoutMs);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The current hour asked without waiting: the block comes to the completion once the reply is read, the link
// takes no second timer's request meanwhile, and a device the server does not know is answered too.
TEST_F(ManageSocketServerTest, HourTrafficInBackgroundAnswersLater) {
    Peer.Server().ID_Of(1001)->SetDeviceKind(1);
    Peer.Server().Add(Peer.Server().ID_Of(1001));
    LoggedIn();
    struct TAnswer {
        int Size = -2;
        QByteArray Block;
    };
    TAnswer known;
    TAnswer unknown;
    ASSERT_TRUE(Link->HourTrafficInBackground(1001, 0, [&](int Size, const QByteArray& Block) {
        known = {Size, Block};
    }));
    EXPECT_FALSE(Link->HourTrafficInBackground(1001, 0, [&](int, const QByteArray&) { ADD_FAILURE(); }));
    ASSERT_TRUE(ProcessUntil([&] { return known.Size != -2; }, 30000));
    EXPECT_GT(known.Size, 0);
    EXPECT_EQ(known.Block.size(), known.Size);
    QByteArray direct;
    EXPECT_EQ(Link->RequestHourTraffic(1001, 0, direct), known.Size);
    ASSERT_TRUE(Link->HourTrafficInBackground(4242, 0, [&](int Size, const QByteArray& Block) {
        unknown = {Size, Block};
    }));
    ASSERT_TRUE(ProcessUntil([&] { return unknown.Size != -2; }, 30000));
    EXPECT_TRUE(Link->GetConnected());
}

TEST_F(ManageSocketServerTest, LiveSyncReachesTheServerState) {
    LoggedIn();
    QSignalSpy accepted(&Side.Bus(), &TConsoleBus::LiveStateAccepted);
    QSignalSpy pages(&Side.Bus(), &TConsoleBus::RefreshPage);
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    // Posted: nothing runs inside the request.
    EXPECT_EQ(accepted.count(), 0);
    Deliver();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_GE(pages.count(), 1);
    EXPECT_TRUE(Link->GetConnected());
}

// A second console of the same operator: this console's next reply carries its address, and the main form
// hears of it.
TEST_F(ManageSocketServerTest, NewerLoginReachesTheBus) {
    LoggedIn();
    QSignalSpy newer(&Side.Bus(), &TConsoleBus::NewerLogin);
    kro::test::TTestConsole other;
    ASSERT_TRUE(other.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Peer.Port())));
    ASSERT_TRUE(other.SessionConnect(30000));
    const std::optional<TMgmtPacket> login =
        other.Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 30000);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Text(), QStringLiteral("Another user is already logged."));
    Link->SendToServer(cmdLiveSync);
    Deliver();
    ASSERT_EQ(newer.count(), 1);
    EXPECT_EQ(newer.at(0).at(0).value<quint32>(), kLoopback);
    EXPECT_EQ(Side.State().NewerLoginText(), QStringLiteral("127.0.0.1"));
}

// ---- faults of a scripted peer ----

QByteArray LiveBlock(std::int32_t Connections) {
    QByteArray block(kLiveStateSize, '\0');
    qToLittleEndian(Connections, block.data() + kLiveConnections);
    return block;
}

class ManageSocketFaultTest : public ::testing::Test {
protected:
    // Answers 1001 properly and 1090 by Live (per call, counting from 0); any other request by Other, or by the
    // FOther set before Start.
    explicit ManageSocketFaultTest() = default;

    void Start(std::function<TScriptedPeer::TAnswer(int Call)> Live,
               std::function<TScriptedPeer::TAnswer(const TMgmtPacket&)> Other = {}) {
        FLive = std::move(Live);
        if (Other) {
            FOther = std::move(Other);
        }
        Peer = std::make_unique<TScriptedPeer>([this](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
            if (Request.Code() == cmdSessionConnect) {
                return {test::SessionConnectReply().Bytes()};
            }
            if (Request.Code() == cmdLiveSync) {
                return FLive(FCalls++);
            }
            return FOther ? FOther(Request) : TScriptedPeer::TAnswer{};
        });
        Side = std::make_unique<TConsoleSide>(Peer->Port());
        Link = std::make_unique<TManageSocket>(Side->Options(), Side->State(), &Side->Bus(), &Side->Users());
        ASSERT_TRUE(Link->Connect(true));
    }

    std::function<TScriptedPeer::TAnswer(int)> FLive;
    // Answers the other requests; set before Start.
    std::function<TScriptedPeer::TAnswer(const TMgmtPacket&)> FOther;
    std::atomic<int> FCalls{0};
    std::unique_ptr<TScriptedPeer> Peer;
    std::unique_ptr<TConsoleSide> Side;
    std::unique_ptr<TManageSocket> Link;
};

// Half a reply, then silence: the time-out drops the link; the next connection reads the next reply in step.
TEST_F(ManageSocketFaultTest, HalfReplyTimesOutAndTheNextRequestIsClean) {
    Start([](int Call) -> TScriptedPeer::TAnswer {
        const QByteArray whole = test::LiveSyncReply(LiveBlock(Call + 10)).Bytes();
        return {Call == 0 ? whole.left(100) : whole};
    });
    Link->SetReplyTimeout(300);
    Deliver(); // the link's "up" of the connect
    QSignalSpy link(&Side->Bus(), &TConsoleBus::LinkStateChanged);
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
    EXPECT_FALSE(Link->GetConnected());
    Deliver();
    ASSERT_EQ(link.count(), 1);
    EXPECT_FALSE(link.at(0).at(0).toBool());

    ASSERT_TRUE(Link->Connect(true));
    EXPECT_EQ(Peer->Connections(), 2);
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    EXPECT_TRUE(Link->GetConnected());
    EXPECT_EQ(Side->State().Current(), LiveBlock(11));
}

// A reply that fails its check is not taken: no state message, nothing kept, and the link is dropped.
TEST_F(ManageSocketFaultTest, BadChecksumIsIgnored) {
    Start([](int Call) -> TScriptedPeer::TAnswer {
        TMgmtPacket reply = test::LiveSyncReply(LiveBlock(Call + 10));
        if (Call == 0) {
            reply.SetU32(28, reply.Checksum() + 1);
        }
        return {reply.Bytes()};
    });
    QSignalSpy accepted(&Side->Bus(), &TConsoleBus::LiveStateAccepted);
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
    Deliver();
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(Side->State().Current(), QByteArray(kLiveStateSize, '\0'));
    EXPECT_FALSE(Link->GetConnected());
    ASSERT_TRUE(Link->Connect(true));
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    Deliver();
    EXPECT_EQ(accepted.count(), 1);
}

// Total lengths the link cannot read are refused from the header alone, without waiting for the rest.
TEST_F(ManageSocketFaultTest, ImpossibleLengthsAreRefusedAtOnce) {
    const std::vector<std::uint32_t> lengths = {5, 20, 17u * 1024 * 1024};
    Start([&lengths](int Call) -> TScriptedPeer::TAnswer {
        if (Call < static_cast<int>(lengths.size())) {
            return {test::HeaderClaiming(cmdLiveSync, lengths[static_cast<std::size_t>(Call)])};
        }
        return {test::LiveSyncReply(LiveBlock(1)).Bytes()};
    });
    for (const std::uint32_t length : lengths) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Link->SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
        EXPECT_FALSE(Link->GetConnected());
        ASSERT_TRUE(Link->Connect(true));
    }
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    EXPECT_EQ(Side->State().Current(), LiveBlock(1));
}

// A reply of another request is never taken for this one's.
TEST_F(ManageSocketFaultTest, ReplyOutOfStepDropsTheLink) {
    Start([](int) -> TScriptedPeer::TAnswer { return {test::StandardReply(cmdRequestNextID).Bytes()}; });
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
    EXPECT_FALSE(Link->GetConnected());
}

// The host table's records: only whole records, never more than the reply carries, whatever its count says.
TEST_F(ManageSocketFaultTest, HostRecordsAreCutToWholeRecords) {
    struct Case {
        const char* Name;
        int Bytes;           // inflated payload
        std::uint32_t Count; // the header's claim
        int Records;
    };
    const std::vector<Case> cases{
        {"claims 1,000, carries 10", 10 * kHostRecordSize, 1000, 10},
        {"a record cut short at the end", 3 * kHostRecordSize + 50, 4, 3},
        // The count bounds the inflate: a stream that would grow past it is not read at all.
        {"carries more than it claims", 5 * kHostRecordSize, 2, -1},
        // A reply that lists none is read as the server's refusal.
        {"claims none", 2 * kHostRecordSize, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray payload(c.Bytes, '\0');
        for (int i = 0; i < c.Bytes; ++i) {
            payload[i] = static_cast<char>(i % 251);
        }
        const QByteArray reply = TMgmtPacket::Compressed(cmdRequestOnlineHosts, payload, c.Count)->Bytes();
        Start([](int) -> TScriptedPeer::TAnswer { return {}; },
              [&](const TMgmtPacket&) -> TScriptedPeer::TAnswer { return {reply}; });
        QByteArray buffer;
        EXPECT_EQ(Link->RequestOnlineHosts(buffer), c.Records);
        EXPECT_EQ(buffer, payload.left(std::max(c.Records, 0) * kHostRecordSize));
    }
    // A payload that does not inflate gives no records.
    TMgmtPacket broken = *TMgmtPacket::Compressed(cmdRequestOnlineHosts, QByteArray(kHostRecordSize, 'x'), 1);
    QByteArray bytes = broken.Bytes();
    for (qsizetype i = MgmtCompressedOffset + 4; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(0xFF);
    }
    Start([](int) -> TScriptedPeer::TAnswer { return {}; },
          [&](const TMgmtPacket&) -> TScriptedPeer::TAnswer { return {bytes}; });
    QByteArray buffer;
    EXPECT_EQ(Link->RequestOnlineHosts(buffer), -1);
    EXPECT_TRUE(buffer.isEmpty());
}

// The profile record from the device list for add and edit; the identifier alone for delete.
TEST_F(ManageSocketFaultTest, ProfileRequestsCarryTheListsRecord) {
    Start([](int) -> TScriptedPeer::TAnswer { return {}; });
    TDeviceList list({}, 8);
    TSNMPUserProfile profile{};
    profile.ProfileIDX = 44;
    std::memcpy(profile.UserName, "monitor", 7);
    list.AddProfile(profile);
    Link->SetDeviceHooks(LinkDeviceHooks(list));
    Link->SendSNMPUserProfile(ckEdit, 44);
    Link->SendSNMPUserProfile(ckDelete, 44);
    Link->SendSNMPUserProfile(ckAdd, 45); // no such profile: nothing sent
    ASSERT_TRUE(Peer->WaitForRequests(3));
    const std::vector<TMgmtPacket> requests = Peer->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Code(), cmdSendSNMPUserProfile);
    EXPECT_EQ(requests[1].I32(32), ckEdit);
    EXPECT_EQ(requests[1].Field(40, kProfileRecordSize),
              QByteArray(reinterpret_cast<const char*>(list.FindProfile(44).get()), kProfileRecordSize));
    EXPECT_EQ(requests[2].I32(32), ckDelete);
    EXPECT_EQ(requests[2].I32(40), 44);
    EXPECT_EQ(requests[2].Text(44, 60), QString());
}

// The task's device list goes out as one compressed frame; while closing, nothing.
TEST_F(ManageSocketFaultTest, FirmwareTaskDevices) {
    Start([](int) -> TScriptedPeer::TAnswer { return {}; });
    const std::vector<std::int32_t> ids = {1001, 1003};
    EXPECT_TRUE(Link->SendFirmwareTaskData(12, ids));
    ASSERT_TRUE(Peer->WaitForRequests(2));
    const TMgmtPacket sent = Peer->Requests().back();
    EXPECT_EQ(sent.Code(), cmdFirmwareTaskExtraData);
    EXPECT_EQ(sent.U64(8), 12u);
    EXPECT_EQ(sent.Count(), 2u);
    EXPECT_EQ(sent.Inflate(MgmtHeaderSize, 8)->size(), 8);
    Side->Options().SetClosing(true);
    EXPECT_FALSE(Link->SendFirmwareTaskData(12, ids));
    Side->Options().SetClosing(false);
    EXPECT_FALSE(Link->SendFirmwareTaskData(12, {}));
}

// The poll's reply is taken as whole records, never more than it counts: a count that its data does not hold is
// cut, and a partial record at the end is dropped.
TEST_F(ManageSocketFaultTest, FirmwarePollTakesWholeRecords) {
    std::atomic<int> counted{0};
    std::atomic<int> held{0};
    FOther = [&](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
        if (Request.Code() != cmdFirmwareUpgradeTaskState) {
            return {};
        }
        QByteArray records;
        for (int n = 0; n < held.load() / 2; ++n) {
            records += QByteArray(kFirmwareTaskSize, static_cast<char>('a' + n));
        }
        if (held.load() % 2 == 1) {
            records += QByteArray(100, 'z');
        }
        const QByteArray stream = *ZlibCompress(records);
        TMgmtPacket reply =
            TMgmtPacket::Create(cmdFirmwareUpgradeTaskState, static_cast<int>(stream.size()) + MgmtMinFrameSize,
                                static_cast<int>(stream.size()));
        reply.SetCount(static_cast<std::uint32_t>(counted.load()));
        reply.SetField(MgmtHeaderSize, stream);
        reply.StampChecksum();
        return {reply.Bytes()};
    };
    Start([](int) -> TScriptedPeer::TAnswer { return {}; });
    const struct {
        const char* Case;
        int Counted;
        int HeldTimesTwo; // whole records * 2, +1 for a partial one
        int Expected;
    } cases[] = {
        {"count and data agree", 2, 4, 2},
        {"count beyond the data", 3, 4, 2},
        {"a partial record after the whole ones", 3, 5, 2},
        {"fewer counted than held", 1, 4, 1},
        {"no tasks", 0, 0, 0},
    };
    for (const auto& c : cases) {
        counted = c.Counted;
        held = c.HeldTimesTwo;
        QByteArray buffer;
        EXPECT_EQ(Link->FirmwareUpgradeTaskState(buffer), c.Expected) << c.Case;
        EXPECT_EQ(buffer.size(), c.Expected * kFirmwareTaskSize) << c.Case;
        if (c.Expected > 0 && !buffer.isEmpty()) {
            EXPECT_EQ(buffer.back(), static_cast<char>('a' + c.Expected - 1)) << c.Case;
        }
    }
}

// Nobody listening: no connection within the connect time-out, and no session.
TEST(ManageSocketConnectTest, NoServerNoSession) {
    int port = 0;
    {
        TScriptedPeer closed([](const TMgmtPacket&) -> TScriptedPeer::TAnswer { return {}; });
        port = closed.Port();
    }
    TConsoleSide side(port);
    TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
    EXPECT_FALSE(link.Connect(true));
    EXPECT_FALSE(link.GetConnected());
    EXPECT_EQ(link.SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
}

// A login whose connection the server ends before answering it, or before answering the session request of the
// new connection that the login opened, goes again on a new connection, with its session request first, a bounded
// number of connections in all; a login that the server leaves unanswered on an open connection is not repeated.
// The server may check a login only after the others of its address: its answer is waited for past the time-out of
// other requests.
TEST(ManageSocketLoginTest, ALoginGoesAgainOnlyWhenTheServerEndedItsConnection) {
    struct Case {
        const char* Name;
        // The first session requests that the server reads and ends the connection without an answer. Without
        // them, the login goes on the connection opened at the login dialog; with them, the dialog's connection is
        // gone and the login opens its own.
        int EndedSessions;
        int Ended;         // the first logins that the server reads and ends the connection without an answer
        bool Silent;       // the login after those is neither answered nor ended (for the login's wait, 300 ms)
        int AnswerAfterMs; // the server's time for the answer; the other requests' time-out is 300 ms
        QString Answer;
        int Logins; // logins the server read
    };
    const std::vector<Case> cases = {
        {"ended once", 0, 1, false, 0, QStringLiteral("Login OK"), 2},
        {"ended on every connection", 0, TManageSocket::kLoginConnections, false, 0,
         QStringLiteral("Network Error - 1002"), TManageSocket::kLoginConnections},
        {"left unanswered", 0, 0, true, 0, QStringLiteral("Network Error - 1002"), 1},
        {"answered after the other requests' time-out", 0, 0, false, 1500, QStringLiteral("Login OK"), 1},
        {"session request ended once", 1, 0, false, 0, QStringLiteral("Login OK"), 1},
        {"session request ended twice", 2, 0, false, 0, QStringLiteral("Login OK"), 1},
        {"session request ended on every connection", TManageSocket::kLoginConnections, 0, false, 0,
         QStringLiteral("Network Error - 1002"), 0},
        {"session request and login ended", 1, 1, false, 0, QStringLiteral("Login OK"), 2},
        {"session request ended twice, then the login", 2, 1, false, 0, QStringLiteral("Network Error - 1002"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<int> sessionRequests{0};
        std::atomic<int> logins{0};
        TScriptedPeer peer([&](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
            if (Request.Code() == cmdSessionConnect) {
                if (sessionRequests++ < c.EndedSessions) {
                    return {QByteArray(), true};
                }
                return {test::SessionConnectReply().Bytes()};
            }
            const int n = logins++;
            if (n < c.Ended) {
                return {QByteArray(), true};
            }
            if (c.Silent) {
                return {};
            }
            // The checks of the logins that came before this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.AnswerAfterMs));
            return {test::StandardReply(MgmtReplyCode(cmdLogin), QStringLiteral("Login OK")).Bytes()};
        });
        TConsoleSide side(peer.Port());
        TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
        link.SetReplyTimeout(300);
        if (c.Silent) {
            link.SetLoginReplyTimeout(300);
        }
        if (c.EndedSessions == 0) {
            ASSERT_TRUE(link.Connect(true));
        }
        EXPECT_EQ(link.Login(1, QStringLiteral("admin"), QStringLiteral("pw")), c.Answer);
        EXPECT_EQ(logins.load(), c.Logins);
        // A login left without its answer because the server ended its connections is one the start waits for the
        // server again; one it holds unanswered on an open connection is not.
        EXPECT_EQ(link.ServerAway(), !TManageSocket::IsLoginAccepted(c.Answer) && !c.Silent);
        // Each login after the first went on a connection of its own, opened with its session request, and so did
        // each session request after one that the server ended.
        EXPECT_EQ(peer.Connections(), c.EndedSessions + c.Logins);
        int sessions = 0;
        for (const TMgmtPacket& request : peer.Requests()) {
            sessions += request.Code() == cmdSessionConnect ? 1 : 0;
        }
        EXPECT_EQ(sessions, c.EndedSessions + c.Logins);
    }
}

// ---- a crowd at the console's address, against the real KRO_Server ----

// The console opens its connection and sends its session request at its start, then shows the login dialog; the
// login goes on that connection once the operator has typed. Meanwhile strangers at the console's own address
// open bare connections: the server keeps 128 of them per address ([Security] MaxUnidentifiedPerAddress) and ends
// one of the older ones (two seconds and more) for each newcomer before any newer one, so 200 newcomers end the
// console's waiting connection. Each of 4 logins is granted all the same.
TEST(ManageSocketCrowdTest, ALoginAtTheDialogGetsInWhileBareConnectionsOfItsAddressEndItsConnection) {
    constexpr int kPlaces = 128;
    constexpr int kStrangers = 200;
    constexpr int kLogins = 4;
    // The operator's typing: long enough that the console's connection is one of the older ones.
    constexpr int kTypingMs = 2500;
    kro::test::ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // The strangers' connections still open: they hold the address's places into the next login.
    std::vector<std::unique_ptr<kro::test::TTestConsole>> held;
    int granted = 0;
    for (int login = 0; login < kLogins; ++login) {
        SCOPED_TRACE(login);
        TConsoleSide side(server.MgmtPort());
        side.LogIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
        TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
        ASSERT_TRUE(link.Connect(true));
        QTest::qWait(kTypingMs);
        std::vector<std::unique_ptr<kro::test::TTestConsole>> crowd;
        for (int n = 0; n < kStrangers; ++n) {
            auto stranger = std::make_unique<kro::test::TTestConsole>();
            ASSERT_TRUE(stranger->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(server.MgmtPort())))
                << stranger->LastError().toStdString();
            crowd.push_back(std::move(stranger));
        }
        // A newcomer ends one of its own only when no older connection is left: once that many of them were
        // ended, every older one was, the console's among them.
        std::vector<bool> ended(crowd.size(), false);
        const auto endedCount = [&] {
            for (std::size_t n = 0; n < crowd.size(); ++n) {
                ended[n] = ended[n] || crowd[n]->WaitClosed(0);
            }
            return static_cast<int>(std::count(ended.begin(), ended.end(), true));
        };
        ASSERT_TRUE(kro::test::WaitUntil([&] { return endedCount() >= kStrangers - kPlaces; }, 60000)) << endedCount();
        const QString answer = link.Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
        EXPECT_TRUE(TManageSocket::IsLoginAccepted(answer)) << answer.toStdString();
        granted += TManageSocket::IsLoginAccepted(answer) ? 1 : 0;
        std::erase_if(held, [](const auto& Stranger) { return Stranger->WaitClosed(0); });
        for (std::size_t n = 0; n < crowd.size(); ++n) {
            if (!ended[n]) {
                held.push_back(std::move(crowd[n]));
            }
        }
    }
    EXPECT_EQ(granted, kLogins);
}

// ---- a server that stops and starts again under a logged-in link, the real KRO_Server ----

// A logged-in link that the server ends by stopping (SIGTERM) waits for it by itself, says what it waits for, and logs
// the operator in again once the server has started anew, with no Retry. A link that the server ends while it keeps
// running (here after the console's own logout) is not logged into again unasked, however often the server answers.
// A server that stays away ends the wait at its bound, with the tries and the last failure told.
TEST(ManageSocketRestartTest, ALinkEndedByARestartLogsInAgainOnceTheServerIsBack) {
    kro::test::ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TConsoleSide side(server.MgmtPort());
    side.LogIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
    TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
    ASSERT_TRUE(link.Connect(true) && link.Connect(false));
    const QString server0 = QStringLiteral("KRO Server 127.0.0.1:%1").arg(server.MgmtPort());
    EXPECT_EQ(link.ReconnectStatus(), QString());
    QSignalSpy down(&side.Bus(), &TConsoleBus::LinkStateChanged);

    ASSERT_TRUE(server.Stop());
    // The next request finds the connection ended: the link goes down and the wait begins by itself.
    EXPECT_EQ(link.SendToServer(cmdLiveSync), QStringLiteral("Network Error - 1090"));
    EXPECT_FALSE(link.GetConnected());
    EXPECT_TRUE(link.GetReconnect());
    EXPECT_TRUE(link.ServerAway());
    // Tries find no server: each is told, and the next waits its pause.
    ASSERT_TRUE(
        ProcessUntil([&] { return link.ReconnectStatus().contains(QStringLiteral("Connection refused")); }, 30000))
        << link.ReconnectStatus().toStdString();
    const QString waiting = link.ReconnectStatus();
    EXPECT_TRUE(waiting.startsWith(QStringLiteral("Waiting for %1 to come back").arg(server0)))
        << waiting.toStdString();
    EXPECT_TRUE(waiting.contains(QStringLiteral("next try in"))) << waiting.toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    ASSERT_TRUE(ProcessUntil([&] { return link.GetConnected(); }, 60000)) << link.ReconnectStatus().toStdString();
    EXPECT_FALSE(link.GetReconnect());
    EXPECT_EQ(link.LastReloginReply(), QStringLiteral("Login OK"));
    EXPECT_EQ(link.ReconnectStatus(), QString());
    // Logged in on the new server: its requests are served.
    EXPECT_EQ(link.SendToServer(cmdLiveSync), QString());
    EXPECT_TRUE(link.GetConnected());
    Deliver();
    // The main form heard the link go down and come back.
    ASSERT_GE(down.size(), 2);
    EXPECT_TRUE(std::any_of(down.begin(), down.end(), [](const QList<QVariant>& Args) { return !Args.at(0).toBool(); }));
    EXPECT_EQ(down.last().at(0).toBool(), true);

    // The console's own logout: the server ends the connection and runs on.
    const TLoginProofFile proofs(side.Options().LoginProofFileName());
    const QByteArray proof = proofs.Proof(side.Options().ServerName(), 1);
    link.SetReconnectBudget(3000);
    link.SendToServer(cmdLogout);
    ASSERT_TRUE(ProcessUntil(
        [&] {
            link.SendToServer(cmdLiveSync);
            return !link.GetConnected();
        },
        30000));
    EXPECT_TRUE(link.GetReconnect());
    ASSERT_TRUE(ProcessUntil([&] { return !link.GetReconnect(); }, 60000));
    EXPECT_FALSE(link.GetConnected());
    const QString stayed = link.ReconnectStatus();
    EXPECT_TRUE(stayed.startsWith(QStringLiteral("%1 did not come back within 3 s").arg(server0)))
        << stayed.toStdString();
    EXPECT_TRUE(stayed.contains(QStringLiteral("the server that ended the session still runs")))
        << stayed.toStdString();
    // No login went out: the proof kept is the one of the login before.
    EXPECT_EQ(TLoginProofFile(side.Options().LoginProofFileName()).Proof(side.Options().ServerName(), 1), proof);
    EXPECT_EQ(link.LastReloginReply(), QStringLiteral("Login OK"));

    // Asked by the operator, the login goes again into the same server.
    link.SetReconnect(true);
    ASSERT_TRUE(ProcessUntil([&] { return link.GetConnected(); }, 60000)) << link.ReconnectStatus().toStdString();
    EXPECT_NE(TLoginProofFile(side.Options().LoginProofFileName()).Proof(side.Options().ServerName(), 1), proof);

    // A server that stays away: the wait ends at its bound and says so.
    ASSERT_TRUE(server.Stop());
    link.SendToServer(cmdLiveSync);
    EXPECT_TRUE(link.GetReconnect());
    ASSERT_TRUE(ProcessUntil([&] { return !link.GetReconnect(); }, 60000));
    const QString gaveUp = link.ReconnectStatus();
    EXPECT_TRUE(gaveUp.startsWith(QStringLiteral("%1 did not come back within 3 s").arg(server0)))
        << gaveUp.toStdString();
    EXPECT_TRUE(gaveUp.contains(QStringLiteral("last try: Connection refused"))) << gaveUp.toStdString();
    EXPECT_FALSE(link.GetConnected());
}

// While the console closes nothing is written and the reply text is empty.
TEST_F(ManageSocketFaultTest, NothingIsSentWhileClosing) {
    Start([](int) -> TScriptedPeer::TAnswer { return {test::LiveSyncReply(LiveBlock(1)).Bytes()}; });
    ASSERT_TRUE(Peer->WaitForRequests(1));
    Side->Options().SetClosing(true);
    EXPECT_EQ(Link->SendToServer(cmdLiveSync), QString());
    EXPECT_EQ(Link->RequestNextID(4), 0);
    EXPECT_FALSE(Link->Connect(true));
    Side->Options().SetClosing(false);
    EXPECT_EQ(Peer->Requests().size(), 1u);
}

} // namespace
} // namespace kro::console
