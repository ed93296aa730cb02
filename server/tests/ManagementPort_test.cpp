// The management port as a console meets it: the listener takes the connection, checks the login and hands the
// connection to a real session, which answers from the server's records.

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"
#include "server/U_SystemInfo.h"
#include "server/U_TcpListener.h"
#include "server/U_UserManager.h"
#include "server/tests/ManagementTestSupport.h"
#include "server/tests/ServerTestSupport.h"

#include "common/U_MgmtCommands.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kro {
namespace {

constexpr int kTimeoutMs = 30000;
constexpr std::uint32_t kAdminKey = 1;
constexpr std::uint32_t kOperatorKey = 2;
constexpr std::uint32_t kLoopback = 0x0100007Fu; // 127.0.0.1, first octet in the lowest byte

class ManagementPortTest : public test::ManagementTest {
protected:
    void SetUp() override {
        MakeManagementParts(8, true);
        AddAccount(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"), kPowerLevelAdministrator);
        Operator = AddAccount(kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass"), 0);
        Context.SetSiteName = [this](const QString& Name) {
            std::lock_guard lock(FLock);
            SiteNames << Name;
            FChanged.notify_all();
        };

        ASSERT_TRUE(StartListener());
    }

    void TearDown() override { StopServer(); }

    // A console that has connected and read the connect reply.
    std::unique_ptr<test::TTestConsole> Connected() {
        auto console = std::make_unique<test::TTestConsole>();
        EXPECT_TRUE(console->Connect(QStringLiteral("127.0.0.1"), ManagementListener->Port()))
            << console->LastError().toStdString();
        const std::optional<TMgmtPacket> reply = console->SessionConnect(kTimeoutMs);
        EXPECT_TRUE(reply) << console->LastError().toStdString();
        return console;
    }

    QString LoginAnswer(test::TTestConsole& Console, std::uint32_t Key, const QString& ID, const QString& Password) {
        const std::optional<TMgmtPacket> reply = Console.Login(Key, ID, Password, kTimeoutMs);
        return reply ? reply->Text(MgmtTextOffset, MgmtTextSize)
                     : QStringLiteral("<no answer: %1>").arg(Console.LastError());
    }

    bool WaitForSiteName(const QString& Name) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return SiteNames.contains(Name); });
    }

    std::shared_ptr<TUserAccount> Operator;
    std::mutex FLock;
    std::condition_variable FChanged;
    QStringList SiteNames;
};

// Wrong, empty and unknown logins get "Unknown User" and no session; the right password gets one, whose replies
// come from the server's records.
TEST_F(ManagementPortTest, OnlyTheRightPasswordOpensASession) {
    struct Case {
        std::uint32_t Key;
        const char* Password;
    };
    for (const Case& c : {Case{kOperatorKey, "wrong"}, Case{kOperatorKey, ""}, Case{77, "op pass"}}) {
        auto console = Connected();
        EXPECT_EQ(LoginAnswer(*console, c.Key, QStringLiteral("op"), QString::fromLatin1(c.Password)),
                  QStringLiteral("Unknown User"))
            << c.Key << " " << c.Password;
        EXPECT_FALSE(Operator->LoggedIn());
    }

    Server->ID_Of(1001)->SetDeviceKind(1);
    Server->Add(Server->ID_Of(1001));
    auto console = Connected();
    ASSERT_EQ(LoginAnswer(*console, kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass")),
              QStringLiteral("Login OK"));
    const std::optional<TMgmtPacket> block =
        console->Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 3), kTimeoutMs, 1132);
    ASSERT_TRUE(block) << console->LastError().toStdString();
    const std::optional<QByteArray> records = block->Inflate();
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, QByteArray(reinterpret_cast<const char*>(Server->Blocks().State(0)), kDeviceStateSize));
    EXPECT_TRUE(Operator->LoggedIn());
}

// Before a login nothing but connect and login is served: a queued setting sent first is dropped, the same
// setting after the login is applied.
TEST_F(ManagementPortTest, CommandsBeforeLoginAreNotServed) {
    auto console = Connected();
    ASSERT_TRUE(console->Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("too early"))));
    ASSERT_EQ(LoginAnswer(*console, kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin")),
              QStringLiteral("Login OK"));
    ASSERT_TRUE(console->Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("after login"))));
    ASSERT_TRUE(WaitForSiteName(QStringLiteral("after login")));
    std::lock_guard lock(FLock);
    EXPECT_EQ(SiteNames, QStringList{QStringLiteral("after login")});
}

// A second console of the same operator takes the account over: it is told so, and the first console's marked
// replies carry the second console's address from then on.
TEST_F(ManagementPortTest, SecondLoginTakesTheAccountOver) {
    auto first = Connected();
    ASSERT_EQ(LoginAnswer(*first, kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass")),
              QStringLiteral("Login OK"));
    const TMgmtPacket sync = TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0);
    std::optional<TMgmtPacket> reply = first->Request(sync, kTimeoutMs, cmdLiveSync);
    ASSERT_TRUE(reply) << first->LastError().toStdString();
    EXPECT_EQ(reply->SessionValue1(), 0u);

    auto second = Connected();
    ASSERT_EQ(LoginAnswer(*second, kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass")),
              QStringLiteral("Another user is already logged."));
    reply = first->Request(sync, kTimeoutMs, cmdLiveSync);
    ASSERT_TRUE(reply) << first->LastError().toStdString();
    EXPECT_EQ(reply->SessionValue1(), kLoopback);
    reply = second->Request(sync, kTimeoutMs, cmdLiveSync);
    ASSERT_TRUE(reply) << second->LastError().toStdString();
    EXPECT_EQ(reply->SessionValue1(), 0u);
}

} // namespace
} // namespace kro
