#include "testing/ServerProcess.h"

#include "common/AppConfigData.h"
#include "common/CU_Password.h"
#include "common/CU_ShareMem.h"
#include "common/ChassisRecords.h"
#include "common/U_AgentPacket.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "common/tests/ChassisTestSupport.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace kro::test {
namespace {

class ServerProcessTest : public ::testing::TestWithParam<std::string> {};

// True once Done holds, asked every 200 ms; false when TimeoutMs passed first.
bool Eventually(const std::function<bool()>& Done, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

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
    // Where it listens, on standard output: the wildcard and the host's addresses, the loopback among them. The
    // line follows the opening of the port.
    const QString where = QStringLiteral("KRO_Server listens on port %1 of 0.0.0.0 (").arg(server.MgmtPort());
    const auto printed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.Output().contains(where) && std::chrono::steady_clock::now() < printed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const QString output = server.Output();
    ASSERT_TRUE(output.contains(where)) << output.toStdString();
    EXPECT_TRUE(
        output.mid(output.indexOf(where)).section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("127.0.0.1")))
        << output.toStdString();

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

// The local address (kind 7) of agent N's Nth message: 10.N.0.Seq.
QByteArray LocalAddressMessage(std::uint8_t Agent, std::uint8_t Seq) {
    QByteArray m = BuildAgentMessage(7, 0);
    const std::uint32_t address = 0x0A000000u | (std::uint32_t{Agent} << 16) | Seq;
    qToBigEndian<std::uint32_t>(address, m.data() + 1);
    return m;
}

// Device name -> stored local address; nothing when the rows cannot be read.
std::optional<std::map<QString, QString>> StoredAddresses(TKroDatabase& Db) {
    TKroQuery q(Db, QStringLiteral("read the agents' local addresses"));
    if (!q.Exec(QStringLiteral("SELECT MANAGE_NAME, LocalIP FROM Device"))) {
        return std::nullopt;
    }
    std::map<QString, QString> rows;
    while (q.Next()) {
        rows[q.Value(0).toString()] = q.Value(1).toString();
    }
    return rows;
}

// Another session holds the database's write lock for 15 s. The intake never waits for the database: the agents
// keep their echo meanwhile, a new agent registers, and once the lock is gone every registration and every
// message is stored, in order (the last address sent is the one kept).
TEST_P(ServerProcessTest, AgentsKeepTheirEchoUnderADatabaseLockAndEverythingIsStoredAfterIt) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TKroDatabase reader(server.Database());
    const auto waitFor = [&](const std::function<bool(const std::map<QString, QString>&)>& Done, int Seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto rows = StoredAddresses(reader);
            if (rows && Done(*rows)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    std::unique_ptr<FakeSwitchAgent> first = server.ConnectAgent(1, QStringLiteral("before-lock"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitFor([](const auto& Rows) { return Rows.count(QStringLiteral("before-lock")) == 1; }, 60))
        << server.DailyLog().toStdString();

    DeviceTableLock lock(server.Database());
    ASSERT_TRUE(lock.Held()) << lock.Error().toStdString();
    std::unique_ptr<FakeSwitchAgent> second = server.ConnectAgent(2, QStringLiteral("under-lock"));
    ASSERT_NE(second, nullptr);
    constexpr int kEchoMs = 3000; // the lock lasts five times as long
    std::uint8_t seq = 0;
    int slowEchoes = 0;
    const auto lockEnd = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < lockEnd) {
        ++seq;
        ASSERT_TRUE(first->SendMessages({LocalAddressMessage(1, seq)}));
        ASSERT_TRUE(second->SendMessages({LocalAddressMessage(2, seq)}));
        slowEchoes += first->Echo(0x5A, kEchoMs) ? 0 : 1;
        slowEchoes += second->Echo(0x5A, kEchoMs) ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(slowEchoes, 0) << "echoes not answered within " << kEchoMs << " ms while the database was locked";
    // Nothing of the load was stored while the lock held.
    const auto during = StoredAddresses(reader);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->count(QStringLiteral("under-lock")), 0u);
    lock.Release();

    const QString last1 = QStringLiteral("10.1.0.%1").arg(seq);
    const QString last2 = QStringLiteral("10.2.0.%1").arg(seq);
    EXPECT_TRUE(waitFor(
        [&](const auto& Rows) {
            const auto a = Rows.find(QStringLiteral("before-lock"));
            const auto b = Rows.find(QStringLiteral("under-lock"));
            return a != Rows.end() && b != Rows.end() && a->second == last1 && b->second == last2;
        },
        60))
        << server.DailyLog().toStdString();
    EXPECT_TRUE(first->Echo());
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerProcessTest, ::testing::ValuesIn(DatabaseEngines()),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

// What the running program wires for the consoles: the site name a console sets greets the next console, and
// the chassis block (1129) and a line card's traffic area (1128) of a backbone device come from its observer's
// chassis poller (snmpd plays the chassis).
TEST(ServerProcessChassis, TheProgramAnswersTheSiteNameAndTheChassisCommands) {
    SnmpdFixture snmpd;
    ServeChassis(snmpd, HealthyChassis());
    ASSERT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    ServerProcess server;
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    server.AddIni("[SNMP]\nAgentPort=" + QByteArray::number(snmpd.Port()) + "\n");
    // An administrator whose password is current: the built-in one must be changed before anything else.
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    const auto port = static_cast<std::uint16_t>(server.MgmtPort());
    TTestConsole admin;
    ASSERT_TRUE(admin.Connect(QStringLiteral("127.0.0.1"), port, 10000) && admin.SessionConnect(30000));
    const std::optional<TMgmtPacket> login = admin.Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 30000);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->Text(48, 254), QStringLiteral("Login OK"));

    // Queued commands run in the order sent: once the site name greets, new switches read with snmpd's community.
    ASSERT_TRUE(
        admin.Send(TMgmtPacket::Standard(cmdSetGroupManagers, 2, 0, 0,
                                         QStringLiteral("%1\t%2").arg(QLatin1String(SnmpdFixture::ReadCommunity),
                                                                      QLatin1String(SnmpdFixture::WriteCommunity)))));
    ASSERT_TRUE(admin.Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("chassis site"))));
    const auto greeting = [&] {
        TTestConsole console;
        if (!console.Connect(QStringLiteral("127.0.0.1"), port, 10000)) {
            return QString();
        }
        const std::optional<TMgmtPacket> reply = console.SessionConnect(30000);
        return reply ? reply->Text(offsetof(TSessionConnectReply, SiteName), 100) : QString();
    };
    EXPECT_TRUE(Eventually([&] { return greeting() == QStringLiteral("chassis site"); }, 30000))
        << server.DailyLog().toStdString();

    std::unique_ptr<FakeSwitchAgent> chassis =
        server.ConnectAgent(1, QStringLiteral("chassis"), QStringLiteral("KQ169"));
    ASSERT_NE(chassis, nullptr);
    constexpr std::int32_t kChassisID = 1001;
    const auto block = [&]() -> std::optional<TBackboneChassisBlock> {
        const std::optional<TMgmtPacket> reply =
            admin.Request(TMgmtPacket::Standard(cmdRequestBackboneData, kChassisID, 0, 0, QString()), 30000);
        if (!reply || reply->Code() != 1139) {
            return std::nullopt;
        }
        const std::optional<QByteArray> bytes = reply->Inflate();
        if (!bytes || bytes->size() != static_cast<qsizetype>(sizeof(TBackboneChassisBlock))) {
            return std::nullopt;
        }
        TBackboneChassisBlock b{};
        std::memcpy(&b, bytes->constData(), sizeof(b));
        return b;
    };
    // The block and the line cards' traffic areas are there from the device's registration on, as the chassis
    // poller holds them.
    ASSERT_TRUE(Eventually([&] { return block().has_value(); }, 30000)) << server.DailyLog().toStdString();
    // The chassis poll of the new device reads snmpd's line cards into the block.
    EXPECT_TRUE(Eventually(
        [&] {
            const auto b = block();
            return b && b->ReadFlags[kChassisFlagCards - 1] != 0;
        },
        90000))
        << server.DailyLog().toStdString();
    const std::optional<TMgmtPacket> traffic =
        admin.Request(TMgmtPacket::Standard(cmdRequestHourTraffic, kChassisID, 1, 0, QString()), 30000);
    ASSERT_TRUE(traffic);
    EXPECT_EQ(traffic->Code(), 1138);
    const std::optional<QByteArray> area = traffic->Inflate();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->size(), static_cast<qsizetype>(kTrafficSliceSize));
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

// The cost part of an Argon2id hash ("argon2id$v=19$m=...,t=...,p=..."): what a check of the password costs.
QString HashCost(const QString& Hash) {
    return Hash.section(QLatin1Char('$'), 1, 3);
}

// The server as a site runs it, without the test servers' shortcuts: the server's own count of device slots (300)
// and every password hashed at the product's cost. One operator's console and one switch log in.
TEST(ServerProcessDefaults, TheProductsDefaultsTakeAConsoleAndASwitch) {
    ServerProcess server;
    server.UseProductDefaults();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    TSharedMem block(QString::fromLatin1(kAppConfigBlockName) + server.BlockSuffix(), ShareMemMode::OpenReadOnly, false,
                     sizeof(TAppConfigData));
    std::int32_t slots = 0;
    std::memcpy(&slots, block.Data() + offsetof(TAppConfigData, MaxDeviceCount), sizeof(slots));
    EXPECT_EQ(qFromLittleEndian(slots), 300);

    const QString productCost = HashCost(HashPassword(QStringLiteral("any")));
    ASSERT_FALSE(productCost.isEmpty());
    TKroDatabase reader(server.Database());
    TKroQuery q(reader);
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT User_ID, PW FROM Manager ORDER BY UserIDX")))
        << q.LastError().toStdString();
    QStringList operators;
    while (q.Next()) {
        operators << q.Value(0).toString();
        EXPECT_EQ(HashCost(q.Value(1).toString()), productCost) << q.Value(0).toString().toStdString();
    }
    q.Close();
    EXPECT_EQ(operators, (QStringList{QStringLiteral("Admin"), QStringLiteral("oper")}));

    EXPECT_EQ(LoginAnswer(server, 1, QStringLiteral("oper"), QStringLiteral("Pa55 word")), QStringLiteral("Login OK"))
        << server.DailyLog().toStdString();
    std::unique_ptr<FakeSwitchAgent> agent = server.ConnectAgent(1, QStringLiteral("sw-1"));
    ASSERT_NE(agent, nullptr) << server.DailyLog().toStdString();
    EXPECT_TRUE(agent->Echo());
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

// The state letter of each thread of a process, read from /proc.
QString ThreadStates(pid_t Pid) {
    QString states;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(Pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue; // a thread that ended meanwhile
        }
        // "pid (name) S ...": the state follows the name, which may hold spaces.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        states += close >= 0 && close + 2 < line.size() ? QChar::fromLatin1(line.at(close + 2)) : QLatin1Char('?');
    }
    return states;
}

// A test that pauses the server sends its request next: every thread must have stopped by then, also the one
// that was running when SIGSTOP came.
TEST(ServerProcess, PauseReturnsOnceEveryThreadHasStoppedAndResumeServesAgain) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    std::unique_ptr<FakeSwitchAgent> agent = server.ConnectAgent(1, QStringLiteral("sw-1"));
    ASSERT_NE(agent, nullptr) << server.DailyLog().toStdString();
    for (int round = 0; round < 3; ++round) {
        server.Pause();
        const QString states = ThreadStates(server.Pid());
        ASSERT_FALSE(states.isEmpty());
        EXPECT_EQ(states.count(QLatin1Char('T')), states.size()) << states.toStdString();
        server.Pause(); // a paused server stays paused; the second call returns at once
        server.Resume();
        EXPECT_TRUE(agent->Echo()) << round;
    }
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

// The shared blocks whose names contain Part.
QStringList BlocksNamedWith(const QString& Part) {
    return QDir(QStringLiteral("/dev/shm"))
        .entryList({QLatin1Char('*') + Part + QLatin1Char('*')}, QDir::Files | QDir::System);
}

TEST(ServerProcess, DestructionEndsARunningServerAndRemovesItsBlocks) {
    pid_t pid = 0;
    QString suffix;
    {
        ServerProcess server;
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        pid = server.Pid();
        ASSERT_GT(pid, 0);
        suffix = server.BlockSuffix();
        // The watchdog's block among them: the server opens it for an outside watchdog and leaves it at its end.
        EXPECT_TRUE(BlocksNamedWith(suffix).contains(QStringLiteral("WatchDogFlag") + suffix))
            << BlocksNamedWith(suffix).join(' ').toStdString();
    }
    // Collected: no such process is left, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(BlocksNamedWith(suffix), QStringList()) << BlocksNamedWith(suffix).join(' ').toStdString();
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
