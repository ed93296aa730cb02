#include "testing/ServerProcess.h"

#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace kro::test {
namespace {

class ServerProcessTest : public ::testing::TestWithParam<std::string> {};

std::optional<QString> LoginAnswer(const ServerProcess& Server, std::uint32_t Key, const QString& ID,
                                   const QString& Password) {
    TTestConsole console;
    if (!console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server.MgmtPort()), 10000) ||
        !console.SessionConnect(30000)) {
        return std::nullopt;
    }
    const std::optional<TMgmtPacket> reply = console.Login(Key, ID, Password, 30000);
    return reply ? std::optional<QString>(reply->Text()) : std::nullopt;
}

TEST_P(ServerProcessTest, ServerReadsTheOperatorsServesAgentsAndStopsOnSigterm) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({2, QStringLiteral("viewer"), QStringLiteral("look only"), 2, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    struct Case {
        std::uint32_t Key;
        const char* ID;
        const char* Password;
        const char* Answer;
    };
    for (const Case& c : {Case{1, "oper", "Pa55 word", "Login OK"}, Case{2, "viewer", "look only", "Login OK"},
                          Case{1, "oper", "pa55 word", "Unknown User"}, Case{3, "nobody", "x", "Unknown User"}}) {
        const std::optional<QString> answer =
            LoginAnswer(server, c.Key, QString::fromLatin1(c.ID), QString::fromLatin1(c.Password));
        ASSERT_TRUE(answer) << c.ID << "\n" << server.DailyLog().toStdString();
        EXPECT_EQ(*answer, QString::fromLatin1(c.Answer)) << c.ID << "/" << c.Password;
    }

    std::unique_ptr<FakeSwitchAgent> agent = server.ConnectAgent(1, QStringLiteral("sw-1"));
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->Echo());

    // Operators are read at the start: none is written under a running server.
    EXPECT_FALSE(server.AddOperator({4, QStringLiteral("late"), QStringLiteral("late"), 1, {}}));

    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
    EXPECT_FALSE(server.Running());
    TTestConsole after;
    EXPECT_FALSE(after.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(server.MgmtPort()), 2000));
    EXPECT_TRUE(agent->WaitClosed(10000));
}

TEST_P(ServerProcessTest, OperatorAddedBetweenRunsIsReadByTheNextStart) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    EXPECT_EQ(LoginAnswer(server, 5, QStringLiteral("later"), QStringLiteral("w0rd")), QStringLiteral("Unknown User"));
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(server.AddOperator({5, QStringLiteral("later"), QStringLiteral("w0rd"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    EXPECT_EQ(LoginAnswer(server, 5, QStringLiteral("later"), QStringLiteral("w0rd")), QStringLiteral("Login OK"));
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerProcessTest, ::testing::ValuesIn(DatabaseEngines()),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

TEST(ServerProcess, DestructionEndsARunningServer) {
    pid_t pid = 0;
    {
        ServerProcess server;
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        pid = server.Pid();
        ASSERT_GT(pid, 0);
    }
    // Collected: no such process is left, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ServerProcess, UnknownEngineOrMissingFixtureIsAClearError) {
    ServerProcess unknown("oracle");
    EXPECT_FALSE(unknown.Ok());
    EXPECT_TRUE(unknown.Error().contains(QStringLiteral("oracle"))) << unknown.Error().toStdString();
    EXPECT_FALSE(unknown.Start());
    EXPECT_FALSE(unknown.AddOperator({1, QStringLiteral("a"), QStringLiteral("b"), 1, {}}));
}

} // namespace
} // namespace kro::test
