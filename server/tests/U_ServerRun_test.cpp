// The server proper started and stopped in one process, on each database engine: switch agents register and
// report over the management port, a console logs in and reads their states, the stop writes its lines in order
// and a second start finds every device again. A database that cannot be reached stops the start cleanly.

#include "server/U_ServerRun.h"

#include "server/U_AppOptions.h"
#include "server/U_KROServer.h"
#include "server/tests/ServerTestSupport.h"

#include "common/CU_IniFile.h"
#include "common/U_AccountRequest.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/SmtpSink.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace kro {
namespace {

using test::UniqueBlockName;

using test::FakeSwitchAgent;
using test::TestMac;
using test::TTestConsole;

// Default limit in milliseconds for each wait. The waits end as soon as their condition holds, so
// a generous value only costs time when a test is about to fail.
constexpr int kTimeoutMs = 10000;
// Set by the operator in the first run and used to log in to the second, so that login also shows
// the changed password survived the restart.
const QString kAdminPassword = QStringLiteral("first real pw");

// A port nobody listens on right now (the system's choice of a free one).
template <typename F> bool WaitUntil(F Condition, int TimeoutMs = kTimeoutMs) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (Condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. With a TimeoutMs of 0 the loop is skipped and the condition is checked exactly once.
    return Condition();
}

// The parameter is the engine name. Home folder, port and scratch database belong to the fixture
// and not to a Process, which is how a second start within one test meets the files and tables of
// the first.
class ServerRunTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        SetExceptionLogFolder(FHome.FilePath(QStringLiteral("Log")));
        FPort = test::FreeListenPort();
        // Without a [Database] section the settings fall back to what TDbSettings::FromIni
        // chooses; only the postgres case adds one. Both mail switches are on because the test
        // looks for the start mail and the stop mail.
        QByteArray ini = "[Init]\nMaxDeviceCount=16\n[Port]\nMgmtPort=" + QByteArray::number(FPort) +
                         "\n[Alert]\nServerStartMail=1\nServerShutdownMail=1\n";
        if (GetParam() == "postgres") {
            const auto server = test::PostgresFromEnv();
            if (!server) {
                // Skipping returns from SetUp at once, and GoogleTest then leaves out the test
                // body, so the INI file not yet written is not missed.
                GTEST_SKIP() << "PostgreSQL fixture not running";
            }
            FPg = std::make_unique<test::ScratchPgDatabase>(*server);
            ASSERT_TRUE(FPg->Ok());
            ini += "[Database]\nDriver=postgres\nHost=" + server->Host.toUtf8() +
                   "\nPort=" + QByteArray::number(server->Port) + "\nUser=" + server->User.toUtf8() +
                   "\nName=" + FPg->Name().toUtf8() + "\n";
        }
        // Written last, when the engine's section is complete. The server and the test's own
        // database connections both take their settings from this file.
        FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), ini);
    }

    // One process run of the server: options on a block of its own, the run, started.
    struct Process {
        // Options works on the memory of Block, so Block has to be declared, and thus built,
        // before it. A fresh block name for each Process means a second start gets nothing from
        // the first through shared memory, only through the home folder and the database.
        explicit Process(const test::TempHome& Home)
            : Block(false, QStringLiteral("ShareMem_AppConfigData") + UniqueBlockName("")),
              Options(Block.Data(), Home.FilePath(QStringLiteral("KRO_Server")), Home.Path()) {
            TServerRunParts parts;
            parts.ListenAddress = QStringLiteral("127.0.0.1");
            parts.BlockSuffix = UniqueBlockName("");
            // The callbacks capture this, so a Process must stay at its address for as long as Run
            // can call them.
            parts.Progress = [this](const QString& Text) { Lines << Text; };
            parts.StopLine = [this](const QString& Text) { StopLines << Text; };
            Run = std::make_unique<TKRO_ServerRun>(Options, parts);
        }
        TAppConfigBlock Block;
        TApp_Options Options;
        std::unique_ptr<TKRO_ServerRun> Run;
        QStringList Lines;
        QStringList StopLines;
    };

    // N fixes both the MAC address and the name, so calling this again with the same N plays the
    // same switch coming back. The checks are EXPECT because ASSERT needs a function returning
    // void. The caller has to keep the returned agent for as long as the switch should stay
    // connected.
    std::unique_ptr<FakeSwitchAgent> Agent(std::uint32_t N) {
        auto agent = std::make_unique<FakeSwitchAgent>(TestMac(N));
        EXPECT_TRUE(agent->Connect(FPort));
        EXPECT_TRUE(agent->Register(QStringLiteral("sw-%1").arg(N)));
        EXPECT_TRUE(agent->Echo());
        return agent;
    }

    // The state records the console reads with the state block.
    std::vector<TDeviceStateRec> StateBlock(TTestConsole& Console, int Records) {
        // Any failure gives an empty or short list, so callers check the size before they index
        // into it.
        std::vector<TDeviceStateRec> out;
        const std::optional<TMgmtPacket> block =
            Console.Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 3), kTimeoutMs, 1132);
        EXPECT_TRUE(block) << Console.LastError().toStdString();
        if (!block) {
            return out;
        }
        const std::optional<QByteArray> bytes = block->Inflate();
        EXPECT_TRUE(bytes);
        // Stops at the wanted count or at the last whole record, whichever comes first. With
        // Records 3 and a reply of two and a half records, i = 2 would need three full records, so
        // two are returned and nothing is read past the end.
        for (int i = 0; bytes && i < Records && (i + 1) * static_cast<qsizetype>(kDeviceStateSize) <= bytes->size();
             ++i) {
            TDeviceStateRec r;
            // Copied rather than cast, as the byte array promises no alignment for the record. The
            // step is kDeviceStateSize while the copy takes sizeof(r), so the two have to be
            // equal.
            std::memcpy(&r, bytes->constData() + i * kDeviceStateSize, sizeof(r));
            out.push_back(r);
        }
        return out;
    }

    QString DailyLog() {
        // Flushed first so that lines still held back reach the file before it is read. A file
        // that cannot be opened gives an empty text, in which every later search returns -1.
        FlushExceptionLog();
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The first operator's row holds a change date: its password change was stored.
    bool PasswordChanged() {
        QString err;
        // Reads the table over a connection of its own, past the server, so it sees what was
        // really stored. Missing settings, a failed query and a missing row all count as not yet,
        // which lets WaitUntil simply ask again.
        std::optional<TDbSettings> settings = TDbSettings::FromIni(
            TIniFile(FHome.FilePath(QStringLiteral("KRO_SVC.INI"))), FHome.FilePath(QStringLiteral("Data")), &err);
        if (!settings) {
            return false;
        }
        TKroDatabase db(*settings);
        TKroQuery q(db);
        return q.Exec(QStringLiteral("SELECT PWChangeDate FROM Manager WHERE UserIDX=0")) && q.Next() &&
               q.Value(0).toLongLong() != 0;
    }

    test::TempHome FHome;
    // Stays null for engines other than postgres.
    std::unique_ptr<test::ScratchPgDatabase> FPg;
    int FPort = 0;
};

TEST_P(ServerRunTest, AgentsAndConsolesAreServedAndASecondStartKeepsTheDevices) {
    {
        // The inner scope destroys the first server with its agents and consoles before the log is
        // read and the second start takes the same port.
        Process p(FHome);
        ASSERT_TRUE(p.Run->KRO_Server_Start()) << p.Run->LastError().toStdString();
        EXPECT_EQ(p.Run->ListenPort(), FPort);
        EXPECT_TRUE(p.Lines.contains(QStringLiteral("SQLConnection.Connected")));
        EXPECT_TRUE(p.Lines.contains(QStringLiteral("Load_MDSDevice")));

        std::vector<std::unique_ptr<FakeSwitchAgent>> agents;
        for (std::uint32_t n = 1; n <= 3; ++n) {
            agents.push_back(Agent(n));
        }
        TKRO_Server* server = p.Run->Server();
        ASSERT_NE(server, nullptr);
        // Polled, because the count is not assumed to be up to date the moment the last agent has
        // its answer.
        ASSERT_TRUE(WaitUntil([&] { return server->OwnSwitchCount() == 3; })) << server->OwnSwitchCount();

        TTestConsole console;
        ASSERT_TRUE(console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(FPort)));
        ASSERT_TRUE(console.SessionConnect());
        const std::optional<TMgmtPacket> wrong = console.Login(0, QStringLiteral("Admin"), QStringLiteral("nope"));
        ASSERT_TRUE(wrong);
        // The name Admin does exist, as the next login shows, yet a wrong password gets this
        // answer.
        EXPECT_EQ(wrong->Text(48, 254), QStringLiteral("Unknown User"));

        TTestConsole admin;
        ASSERT_TRUE(admin.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(FPort)));
        ASSERT_TRUE(admin.SessionConnect());
        const std::optional<TMgmtPacket> login = admin.Login(0, QStringLiteral("Admin"), QStringLiteral("jqd"));
        ASSERT_TRUE(login);
        ASSERT_EQ(login->Text(48, 254), QStringLiteral("Login OK"));
        // The built-in password has expired: the operator sets a real one before anything else, the old one given.
        ASSERT_EQ(admin.ChangeOwnPassword(0, QStringLiteral("jqd"), kAdminPassword, kTimeoutMs), arrStored)
            << admin.LastError().toStdString();
        const std::vector<TDeviceStateRec> states = StateBlock(admin, 3);
        ASSERT_EQ(states.size(), 3u);
        // The agents registered one after the other, so their numbers follow that order: i = 0 is
        // 1001 and i = 2 is 1003.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(states[static_cast<std::size_t>(i)].DeviceID, 1001 + i);
            EXPECT_EQ(states[static_cast<std::size_t>(i)].DeviceKind, 1);
            EXPECT_NE(states[static_cast<std::size_t>(i)].AgentState, 0);
        }
        // The new password is stored before the stop.
        ASSERT_TRUE(WaitUntil([&] { return PasswordChanged(); }, 6 * kTimeoutMs));

        EXPECT_TRUE(p.Run->ShutdownServer());
        EXPECT_FALSE(p.Run->Started());
        EXPECT_FALSE(p.Run->ShutdownServer()); // a second stop does nothing
        // The agents and the admin console are still connected here, so these waits show that the
        // stop closes the connections from the server's side.
        for (auto& agent : agents) {
            EXPECT_TRUE(agent->WaitClosed(kTimeoutMs));
        }
        EXPECT_TRUE(admin.WaitClosed(kTimeoutMs));
    }
    // Read before the second start, so the text holds the first run only. The positions must rise
    // strictly: a missing mail or destroy line gives -1 and fails against the one before it.
    const QString log = DailyLog();
    const qsizetype started = log.indexOf(QStringLiteral("TCP_Server Start"));
    const qsizetype mail = log.indexOf(QStringLiteral("SendServiceStartMail"));
    const qsizetype destroyed = log.indexOf(QStringLiteral("DM Destroy"));
    EXPECT_GE(started, 0);
    EXPECT_GT(mail, started);
    EXPECT_GT(destroyed, mail);

    // The operator's mail goes to a sink on this host from now on.
    test::SmtpSink sink(test::SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << sink.Error().toStdString();
    {
        QString err;
        std::optional<TDbSettings> settings = TDbSettings::FromIni(
            TIniFile(FHome.FilePath(QStringLiteral("KRO_SVC.INI"))), FHome.FilePath(QStringLiteral("Data")), &err);
        ASSERT_TRUE(settings) << err.toStdString();
        // No server is running while the row is changed, and the scope closes this connection
        // before the next start. An UPDATE that matches no row still succeeds, so it is the mails
        // arriving later that prove the row was there.
        TKroDatabase db(*settings);
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(QStringLiteral("UPDATE Manager2 SET eMail_From=:pFrom, eMail_To=:pTo, "
                                             "SMTPServer=:pServer, SMTPPort=:pPort, Authentication=0, "
                                             "DeviceAlram=1, AttackAlram=1 WHERE UserIDX=0")))
            << q.LastError().toStdString();
        q.Bind(QStringLiteral("pFrom"), QStringLiteral("kro@example.net"));
        q.Bind(QStringLiteral("pTo"), QStringLiteral("noc@example.net"));
        q.Bind(QStringLiteral("pServer"), sink.Host());
        q.Bind(QStringLiteral("pPort"), sink.Port());
        ASSERT_TRUE(q.Exec()) << q.LastError().toStdString();
    }

    // The next start finds the three switches in the table, and mails that it started and, at the stop, how
    // long it ran.
    Process again(FHome);
    ASSERT_TRUE(again.Run->KRO_Server_Start()) << again.Run->LastError().toStdString();
    // Checked before any agent connects, so the three can only come from the table.
    EXPECT_EQ(again.Run->Server()->OwnSwitchCount(), 3);
    auto agent = Agent(2);
    TTestConsole admin;
    ASSERT_TRUE(admin.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(FPort)));
    ASSERT_TRUE(admin.SessionConnect());
    ASSERT_EQ(admin.Login(0, QStringLiteral("Admin"), kAdminPassword)->Text(48, 254), QStringLiteral("Login OK"));
    EXPECT_EQ(StateBlock(admin, 3).size(), 3u);
    EXPECT_EQ(again.Run->Server()->OwnSwitchCount(), 3); // the same switch, not a fourth
    // The sink counts all mails since it was started: the start mail is the first, and the wait
    // after the stop asks for two.
    ASSERT_TRUE(sink.WaitForMails(1, kTimeoutMs));
    EXPECT_TRUE(sink.Mails().at(0).Body.contains(QStringLiteral("KRO Server Started")));
    EXPECT_TRUE(sink.Mails().at(0).Body.contains(QStringLiteral("KRO Device : 3")));
    EXPECT_EQ(sink.Mails().at(0).Recipients, QStringList{QStringLiteral("noc@example.net")});
    EXPECT_TRUE(again.Run->ShutdownServer());
    ASSERT_TRUE(sink.WaitForMails(2, kTimeoutMs));
    EXPECT_TRUE(sink.Mails().last().Body.contains(QStringLiteral("KRO Server Finished")));
    EXPECT_TRUE(sink.Mails().last().Body.contains(QStringLiteral("Running time ( ")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerRunTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

// A database that cannot be reached ends the start before any table or port is touched; nothing stays behind
// and the reason is told.
TEST(ServerRunFailure, UnreachableDatabaseEndsTheStartCleanly) {
    test::TempHome home;
    SetExceptionLogFolder(home.FilePath(QStringLiteral("Log")));
    const int port = test::FreeListenPort();
    // A free port with no listener makes the connection fail without a PostgreSQL fixture, so this
    // case needs no engine parameter.
    const int deadDb = test::FreeListenPort();
    home.WriteFile(
        QStringLiteral("KRO_SVC.INI"),
        "[Port]\nMgmtPort=" + QByteArray::number(port) +
            "\n[Database]\nDriver=postgres\nHost=127.0.0.1\nUser=nobody\nPort=" + QByteArray::number(deadDb) + "\n");
    TAppConfigBlock block(false, QStringLiteral("ShareMem_AppConfigData") + UniqueBlockName(""));
    TApp_Options options(block.Data(), home.FilePath(QStringLiteral("KRO_Server")), home.Path());
    TServerRunParts parts;
    parts.ListenAddress = QStringLiteral("127.0.0.1");
    parts.BlockSuffix = UniqueBlockName("");
    TKRO_ServerRun run(options, parts);
    EXPECT_FALSE(run.KRO_Server_Start());
    EXPECT_FALSE(run.Started());
    EXPECT_EQ(run.Server(), nullptr);
    EXPECT_TRUE(run.LastError().contains(QStringLiteral("Database"))) << run.LastError().toStdString();
    TTestConsole console;
    // The management port must refuse the console, which shows the failed start left no listener
    // behind.
    EXPECT_FALSE(console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(port), 500));
    // Stopping a server that never started returns false, just as a second stop does.
    EXPECT_FALSE(run.ShutdownServer());
}

} // namespace
} // namespace kro
