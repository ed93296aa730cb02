#include "server/U_AgentIntake.h"

#include "server/tests/FakeDeviceHost.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/LoopbackListener.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

namespace kro {
namespace {

using test::FakeSwitchAgent;

// Two connections of one switch, accepted on a loopback port from two addresses of their own: the older one the
// switch has left and the newer one it registered on since.
class AgentIntakeBindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(FListen.Port(), 0);
        Older = Accept(FOlderAgent, QStringLiteral("127.0.0.2"));
        Newer = Accept(FNewerAgent, QStringLiteral("127.0.0.3"));
        Device =
            std::make_unique<TKRO_Device>(&FHost, 1001, QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("sw"),
                                          QString::fromLatin1(kDefaultModelName), nullptr, nullptr, FSlot.Records());
    }
    void TearDown() override {
        if (Older && Newer) {
            Intake.Release(*Older);
            Intake.Release(*Newer);
        }
    }

    std::unique_ptr<TTcpConnection> Accept(FakeSwitchAgent& Agent, const QString& From) {
        Agent.SetLocalAddress(From);
        EXPECT_TRUE(Agent.Connect(FListen.Port()));
        const int accepted = FListen.Accept();
        EXPECT_GE(accepted, 0);
        auto connection = std::make_unique<TTcpConnection>(accepted);
        EXPECT_EQ(connection->PeerAddress(), From);
        return connection;
    }

    // The last address the device handed to its poller.
    QString PollerAddress() {
        QString last;
        for (const QString& line : FHost.TakeObserverLog()) {
            if (line.startsWith(QStringLiteral("SetHost "))) {
                last = line.mid(8);
            }
        }
        return last;
    }

    test::LoopbackListener FListen;
    FakeSwitchAgent FOlderAgent{test::TestMac(1)};
    FakeSwitchAgent FNewerAgent{test::TestMac(1)};
    test::FakeDeviceHost FHost;
    test::SlotMemory FSlot;
    TAgentIntake Intake{TAgentIntakeParts{}};
    std::unique_ptr<TTcpConnection> Older;
    std::unique_ptr<TTcpConnection> Newer;
    std::unique_ptr<TKRO_Device> Device;
};

TEST_F(AgentIntakeBindTest, TheConnectionThatHoldsTheDeviceGivesItsAddress) {
    ASSERT_TRUE(Older && Newer);
    Intake.Bind(*Older, Device.get());
    EXPECT_EQ(Device->GetRegIPPstr(), QStringLiteral("127.0.0.2"));
    Intake.Bind(*Newer, Device.get());
    EXPECT_EQ(Older->Device(), nullptr) << "the older connection still names the device";
    EXPECT_EQ(Device->GetContext(), Newer.get());
    EXPECT_EQ(Device->GetRegIPPstr(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(Device->GetPeerIPstr(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(PollerAddress(), QStringLiteral("127.0.0.3"));
    // The older connection's release leaves the newer one's device and address alone.
    Intake.Release(*Older);
    EXPECT_EQ(Device->GetContext(), Newer.get());
    EXPECT_EQ(Device->AdoptContextAddress(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(Device->GetPeerIPstr(), QStringLiteral("127.0.0.3"));
}

// Both connections of the switch bind at once, again and again: whichever binds last holds the device, and the
// address that the device keeps and hands to its poller is always that connection's, never the other's.
TEST_F(AgentIntakeBindTest, TwoConnectionsOfOneSwitchBindingAtOnceLeaveTheHoldersAddress) {
    ASSERT_TRUE(Older && Newer);
    constexpr int kRounds = 500;
    int mismatches = 0;
    QString first;
    for (int round = 0; round < kRounds; ++round) {
        std::latch start(3);
        std::thread older([&] {
            start.arrive_and_wait();
            Intake.Bind(*Older, Device.get());
        });
        std::thread newer([&] {
            start.arrive_and_wait();
            Intake.Bind(*Newer, Device.get());
        });
        // The spooler's address-change save reads the holder's address meanwhile.
        start.arrive_and_wait();
        Device->AdoptContextAddress();
        older.join();
        newer.join();
        TDeviceConnection* holder = Device->GetContext();
        if (holder == nullptr) {
            ++mismatches;
            first = first.isEmpty() ? QStringLiteral("round %1: no connection holds the device").arg(round) : first;
            continue;
        }
        const QString expected = holder->PeerAddress();
        const QString kept = Device->GetRegIPPstr();
        const QString peer = Device->GetPeerIPstr();
        const QString poller = PollerAddress();
        if (kept != expected || peer != expected || (!poller.isEmpty() && poller != expected)) {
            ++mismatches;
            if (first.isEmpty()) {
                first = QStringLiteral("round %1: held by %2, registered %3, peer %4, poller %5")
                            .arg(round)
                            .arg(expected, kept, peer, poller);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "the first: " << first.toStdString();
}

} // namespace
} // namespace kro
