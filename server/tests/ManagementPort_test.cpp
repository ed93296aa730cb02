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

#include "common/U_AccountRequest.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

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

// ---- a stranger on the port ---------------------------------------------------------------------------------

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls Condition until it holds or TimeoutMs passed (the waits end at the event, not at a fixed time).
template <typename F> bool WaitUntil(F Condition, int TimeoutMs) {
    const std::int64_t end = SteadyMs() + TimeoutMs;
    while (SteadyMs() < end) {
        if (Condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Condition();
}

// The listener with short bounds, and the test's own exception log.
class ManagementPortBoundsTest : public test::ManagementTest {
protected:
    static constexpr int kShortTimeoutMs = 1500;
    const QString kStranger = QStringLiteral("127.0.0.2");
    const QString kHome = QStringLiteral("127.0.0.1");

    void SetUp() override {
        SetExceptionLogFolder(FHome.FilePath(QStringLiteral("Log")));
        MakeManagementParts(8, true);
        // The bounds are on checks that take their real time and memory.
        ProductCostHashes = true;
        AddAccount(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"), kPowerLevelAdministrator);
    }
    void TearDown() override { StopServer(); }

    std::unique_ptr<test::TTestConsole> Open(const QString& From) {
        auto console = std::make_unique<test::TTestConsole>();
        EXPECT_TRUE(console->Connect(QStringLiteral("127.0.0.1"), ManagementListener->Port(), kTimeoutMs, From))
            << console->LastError().toStdString();
        return console;
    }

    // Starts the listener with MaxChecks checks at once, FreeFailures free failures per lane and a minute's wait after
    // them. The administrator's console logs in from kStranger and keeps the proof it is given, which this returns;
    // then a guesser there claiming the administrator fails until the address waits that minute for its next check.
    QByteArray ProofThenGuesses(int MaxChecks, int FreeFailures) {
        EXPECT_TRUE(StartListener([&](TListenerParts& Parts) {
            Parts.LoginGate.MaxChecks = MaxChecks;
            Parts.LoginGate.FreeFailures = FreeFailures;
            Parts.LoginGate.BaseDelayMs = 60000;
            Parts.LoginGate.MaxDelayMs = 60000;
        }));
        auto first = Open(kStranger);
        EXPECT_TRUE(first->SessionConnect(kTimeoutMs));
        const std::optional<TMgmtPacket> granted =
            first->Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"), kTimeoutMs);
        EXPECT_TRUE(granted) << first->LastError().toStdString();
        auto guesser = Open(kStranger);
        EXPECT_TRUE(guesser->SessionConnect(kTimeoutMs));
        for (int i = 0; i <= FreeFailures; ++i) {
            const std::optional<TMgmtPacket> guess =
                guesser->Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("guess"), kTimeoutMs);
            EXPECT_TRUE(guess && guess->Text() == QLatin1String("Unknown User"));
        }
        EXPECT_GT(ManagementListener->LoginGate().DelayMs(kStranger), 50000);
        return granted ? LoginProofOf(*granted) : QByteArray();
    }

    // A login with a proof, named for a table of cases.
    struct LoginCase {
        const char* Name;
        std::uint32_t Key;
        QString OperatorID;
        QString Password;
        QByteArray Proof;
    };

    // Starts the listener with no free failure and a minute's wait after each: one wrong password makes an address
    // wait far longer than any test.
    bool StartWithAMinutesWait() {
        return StartListener([](TListenerParts& Parts) {
            Parts.LoginGate.FreeFailures = 0;
            Parts.LoginGate.BaseDelayMs = 60000;
            Parts.LoginGate.MaxDelayMs = 60000;
        });
    }
    // A login from kStranger, which waits for its next check, with Proof: it waits with the address as one without a
    // proof (and is closed then).
    void ExpectWaitsWithItsAddress(std::uint32_t Key, const QString& ID, const QString& Password,
                                   const QByteArray& Proof) {
        auto waiting = Open(kStranger);
        ASSERT_TRUE(waiting->SessionConnect(kTimeoutMs));
        ASSERT_TRUE(waiting->Send(test::TTestConsole::LoginFrame(Key, ID, Password, cmdLogin, Proof)));
        EXPECT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 1; }, kTimeoutMs));
        waiting->Close();
        EXPECT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 0; }, kTimeoutMs));
    }
    // The password hash the server holds for the operator Key.
    QString StoredHash(std::uint32_t Key) const { return Users->FindByKey(Key)->SettingsSnapshot()->PasswordHash; }

    static QString ExceptionLog() {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The counts of the log's count lines that match Pattern (the count its first group), summed.
    static qint64 Counted(const QString& Pattern) {
        qint64 sum = 0;
        QRegularExpressionMatchIterator it = QRegularExpression(Pattern).globalMatch(ExceptionLog());
        while (it.hasNext()) {
            sum += it.next().captured(1).toLongLong();
        }
        return sum;
    }
};

// Whether the server has sent the console something it has not read yet.
bool Readable(test::TTestConsole& Console) {
    pollfd ready{Console.Descriptor(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// A management header that announces Total bytes, with a valid prefix and code.
QByteArray AnnouncedHeader(std::uint32_t Total, std::int32_t Code = 1001) {
    QByteArray header(MgmtHeaderSize, '\0');
    qToLittleEndian<std::uint32_t>(MgmtPrefix, header.data());
    qToLittleEndian<std::int32_t>(Code, header.data() + 4);
    qToLittleEndian<std::uint32_t>(Total, header.data() + 20);
    return header;
}

// Before a login, a frame longer than a standard request is refused at its header, whatever it announces; a
// read that fails part-way shows at most the first 64 bytes of what came; a standard frame is still served.
TEST_F(ManagementPortBoundsTest, LongFramesBeforeLoginAreRefusedAtTheirHeader) {
    ASSERT_TRUE(StartListener());
    for (const std::uint32_t total :
         {std::uint32_t(MgmtStandardSize + 1), std::uint32_t(4096), std::uint32_t(MgmtMaxFrameSize)}) {
        std::vector<std::unique_ptr<test::TTestConsole>> consoles;
        for (int i = 0; i < 8; ++i) {
            consoles.push_back(Open(kHome));
            ASSERT_TRUE(consoles.back()->SendBytes(AnnouncedHeader(total)));
        }
        for (auto& console : consoles) {
            EXPECT_TRUE(console->WaitClosed(kTimeoutMs)) << total;
        }
    }
    // Counted, not a line each.
    EXPECT_TRUE(WaitUntil(
        [&] { return Counted(QStringLiteral("(\\d+) refused: a frame longer than 306 bytes announced")) >= 24; },
        kTimeoutMs))
        << ExceptionLog().toStdString();

    // A frame cut short: the server's error text names 64 bytes of it and how many came.
    Options->SetDebug(true);
    auto cut = Open(kHome);
    QByteArray partial = AnnouncedHeader(MgmtStandardSize) + QByteArray(200, 'Z');
    ASSERT_TRUE(cut->SendBytes(partial));
    cut->Close();
    const QString shown = QString::fromLatin1(partial.left(64).toHex());
    ASSERT_TRUE(WaitUntil([&] { return ExceptionLog().contains(QStringLiteral("(232 bytes)")); }, kTimeoutMs))
        << ExceptionLog().toStdString();
    const QString log = ExceptionLog();
    EXPECT_TRUE(log.contains(shown + QStringLiteral(" ... (232 bytes)"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromLatin1(partial.left(65).toHex())));

    auto console = Open(kHome);
    EXPECT_TRUE(console->SessionConnect(kTimeoutMs)) << console->LastError().toStdString();
}

// Consoles that do not log in hold no place for long: a few from one address at most wait with a login under way,
// each closed one read time-out after the answer to its login however often it repeats 1001; meanwhile a switch and a
// real console get in.
TEST_F(ManagementPortBoundsTest, SlotHoldersAreClosedWhileAgentsAndConsolesGetIn) {
    const QString lateLines = QStringLiteral("(\\d+) refused: no login within 1500 ms \\(last from 127\\.0\\.0\\.2\\)");
    const qint64 lateBefore = Counted(lateLines);
    ASSERT_TRUE(StartListener([](TListenerParts& Parts) {
        Parts.IdleTimeoutMs = kShortTimeoutMs;
        Parts.MaxConnections = 2;
        Parts.MaxPendingLogins = 6;
        Parts.MaxPendingLoginsPerAddress = 4;
        Parts.LoginGate.FreeFailures = 8; // each holder's failed login is checked at once
    }));
    const auto hold = [&] {
        auto holder = Open(kStranger);
        EXPECT_TRUE(holder->SessionConnect(kTimeoutMs)) << holder->LastError().toStdString();
        const std::optional<TMgmtPacket> answer =
            holder->Login(77, QStringLiteral("nobody"), QStringLiteral("guess"), kTimeoutMs); // no costly check
        EXPECT_TRUE(answer && answer->Text() == QLatin1String("Unknown User")) << holder->LastError().toStdString();
        return holder;
    };
    std::vector<std::unique_ptr<test::TTestConsole>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(hold());
    }
    EXPECT_EQ(ManagementListener->PendingLogins(), 4);
    // A fifth from the same address takes the place of one of the four: the address never holds more.
    holders.push_back(hold());
    EXPECT_EQ(ManagementListener->PendingLogins(), 4);

    // The places of the agents are not theirs: a switch registers, a console from elsewhere logs in.
    test::FakeSwitchAgent agent(test::TestMac(7));
    ASSERT_TRUE(agent.Connect(ManagementListener->Port()));
    ASSERT_TRUE(agent.Register(QStringLiteral("sw-7"), QStringLiteral("KQ106")));
    ASSERT_TRUE(agent.Echo());
    auto console = Open(kHome);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> login =
        console->Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"), kTimeoutMs);
    ASSERT_TRUE(login) << console->LastError().toStdString();
    EXPECT_EQ(login->Text(MgmtTextOffset, MgmtTextSize), QStringLiteral("Login OK"));

    // The holders keep asking for the connect reply; each is closed all the same (1001 moves no deadline).
    const std::int64_t giveUp = SteadyMs() + 20 * kShortTimeoutMs;
    for (auto& holder : holders) {
        bool closed = false;
        while (!closed && SteadyMs() < giveUp) {
            closed = !holder->Send(TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0)) ||
                     !holder->ReadReply(kShortTimeoutMs * 2);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(WaitUntil([&] { return ManagementListener->PendingLogins() == 0; }, kTimeoutMs));
    // Each holder's close is counted once, whether its deadline ran out while it waited for a frame, during one, or
    // between two; the connection's thread counts it as it closes, after the count may have reached zero. The
    // holder that made room for the fifth was ended at once, without being counted.
    EXPECT_TRUE(WaitUntil([&] { return Counted(lateLines) - lateBefore >= 4; }, kTimeoutMs))
        << ExceptionLog().toStdString();
    EXPECT_EQ(Counted(lateLines) - lateBefore, 4) << ExceptionLog().toStdString();
    // The logged-in console and the switch are still served.
    EXPECT_TRUE(console->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs, cmdLiveSync));
    EXPECT_TRUE(agent.Echo());
}

// A login that waits for its password check beyond the check wait is closed, counted in a line of its own; the read
// time-out does not end it while it waits.
TEST_F(ManagementPortBoundsTest, ALoginWaitingForItsCheckPastTheCheckWaitIsClosed) {
    ASSERT_TRUE(StartListener([](TListenerParts& Parts) {
        Parts.IdleTimeoutMs = kShortTimeoutMs;
        Parts.LoginCheckWaitMs = 2 * kShortTimeoutMs;
        Parts.LoginGate.FreeFailures = 0;
        Parts.LoginGate.BaseDelayMs = 60000;
        Parts.LoginGate.MaxDelayMs = 60000;
    }));
    auto guesser = Open(kStranger);
    ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
    ASSERT_TRUE(guesser->Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("guess"), kTimeoutMs))
        << guesser->LastError().toStdString();
    // The failure makes the address wait a minute for its next check: far beyond its check wait. The login that
    // waits comes as the first frame of a connection of its own: a console's read time-out runs from its first frame
    // and nothing before its login moves it, and on a loaded machine the check of the guess alone may outlast it.
    auto waiting = Open(kStranger);
    ASSERT_TRUE(
        waiting->Send(test::TTestConsole::LoginFrame(kAdminKey, QStringLiteral("admin"), QStringLiteral("again"))));
    const std::int64_t sent = SteadyMs();
    EXPECT_TRUE(waiting->WaitClosed(kTimeoutMs));
    EXPECT_GE(SteadyMs() - sent, 2 * kShortTimeoutMs - 100);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ExceptionLog().contains(
                QStringLiteral("refused: no password check within 3000 ms (last from 127.0.0.2)"));
        },
        kTimeoutMs))
        << ExceptionLog().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return ManagementListener->PendingLogins() == 0; }, kTimeoutMs));
}

// A login that waits for its check longer than the read time-out was sent in time: it is answered, it is not
// counted as a login that never came, and its connection takes the operator's next try. A connection that then says
// nothing is closed a read time-out after the answer, and counted.
TEST_F(ManagementPortBoundsTest, ALoginAnsweredAfterTheReadTimeOutKeepsItsConnection) {
    const QString lateLines = QStringLiteral("(\\d+) refused: no login within 1500 ms \\(last from 127\\.0\\.0\\.2\\)");
    const qint64 lateBefore = Counted(lateLines);
    ASSERT_TRUE(StartListener([](TListenerParts& Parts) {
        Parts.IdleTimeoutMs = kShortTimeoutMs;
        Parts.LoginGate.FreeFailures = 0;
        Parts.LoginGate.BaseDelayMs = 2 * kShortTimeoutMs;
        Parts.LoginGate.MaxDelayMs = 2 * kShortTimeoutMs;
    }));
    auto console = Open(kStranger);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    // The first guess is checked at once; after it, each login of the address waits twice the read time-out.
    const auto answer = [&](const QString& Password, std::int64_t& Waited) {
        const std::int64_t sent = SteadyMs();
        const std::optional<TMgmtPacket> reply =
            console->Login(kAdminKey, QStringLiteral("admin"), Password, kTimeoutMs);
        Waited = SteadyMs() - sent;
        return reply ? reply->Text() : QStringLiteral("<no answer: %1>").arg(console->LastError());
    };
    std::int64_t waited = 0;
    ASSERT_EQ(answer(QStringLiteral("guess"), waited), QStringLiteral("Unknown User"));
    ASSERT_EQ(answer(QStringLiteral("s3cret admim"), waited), QStringLiteral("Unknown User"));
    EXPECT_GT(waited, kShortTimeoutMs);
    EXPECT_EQ(answer(QStringLiteral("s3cret admin"), waited), QStringLiteral("Login OK"));
    EXPECT_GT(waited, kShortTimeoutMs);

    auto quiet = Open(kStranger);
    ASSERT_TRUE(quiet->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> guess =
        quiet->Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("guess"), kTimeoutMs);
    ASSERT_TRUE(guess && guess->Text() == QLatin1String("Unknown User")) << quiet->LastError().toStdString();
    EXPECT_TRUE(quiet->WaitClosed(kTimeoutMs));
    // The stop writes every count held back.
    ManagementListener->Stop();
    ASSERT_TRUE(FlushExceptionLog());
    EXPECT_EQ(Counted(lateLines) - lateBefore, 1) << ExceptionLog().toStdString();
}

// A key the server does not hold is read again from the database only when a login's check runs: while its address
// waits for its next check, a stranger sending logins with other unknown keys makes no read per login.
TEST_F(ManagementPortBoundsTest, UnknownKeysAreReadAgainOnlyAtThePaceOfTheChecks) {
    std::atomic<int> reads{0};
    ASSERT_TRUE(StartListener([&](TListenerParts& Parts) {
        Parts.LoginGate.FreeFailures = 0;
        Parts.LoginGate.BaseDelayMs = 60000;
        Parts.LoginGate.MaxDelayMs = 60000;
        Parts.ReloadAccount = [&](std::uint32_t) {
            ++reads;
            return std::shared_ptr<TUserAccount>();
        };
    }));
    auto first = Open(kStranger);
    ASSERT_TRUE(first->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> answer =
        first->Login(9001, QStringLiteral("nobody"), QStringLiteral("guess"), kTimeoutMs);
    ASSERT_TRUE(answer) << first->LastError().toStdString();
    EXPECT_EQ(answer->Text(), QStringLiteral("Unknown User"));
    EXPECT_EQ(reads.load(), 1);
    // The address now waits a minute for its next check: the next logins wait for it.
    std::vector<std::unique_ptr<test::TTestConsole>> waiting;
    for (std::uint32_t key = 9002; key < 9005; ++key) {
        auto console = Open(kStranger);
        ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
        ASSERT_TRUE(
            console->Send(test::TTestConsole::LoginFrame(key, QStringLiteral("nobody"), QStringLiteral("guess"))));
        waiting.push_back(std::move(console));
    }
    ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 3; }, kTimeoutMs));
    EXPECT_EQ(reads.load(), 1);
}

// Many connections guessing passwords at once: at most a few checks run at a time, the guessing address waits
// longer and longer, its failures make one log line, and a real login from elsewhere does not queue behind the
// guesses: while it is checked, the guessing address gets at most the answers of the checks it was already running
// or started alongside (its address checks one password at a time, each after a wait).
TEST_F(ManagementPortBoundsTest, GuessedPasswordsAreBoundedAndARealLoginGoesThrough) {
    ASSERT_TRUE(StartListener([](TListenerParts& Parts) {
        Parts.MaxConnections = 128;
        Parts.MaxPendingLogins = 128;
        Parts.MaxPendingLoginsPerAddress = 128;
        Parts.MaxUnidentifiedPerAddress = 128;
        Parts.LoginGate.MaxChecks = 2;
        Parts.LoginGate.FreeFailures = 2;
        Parts.LoginGate.BaseDelayMs = 50;
        Parts.LoginGate.MaxDelayMs = 400;
    }));
    constexpr int kGuessers = 64;
    // The address's logins are checked in the order they came, one at a time, each after its wait: a guesser that
    // gave up sooner than a loaded machine takes to reach it would never see an answer.
    constexpr int kGuessWaitMs = kTimeoutMs / 3;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> mostRunning{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuessers; ++i) {
        guessers.emplace_back([&, i] {
            while (!stop.load()) {
                test::TTestConsole guesser;
                if (!guesser.Connect(QStringLiteral("127.0.0.1"), ManagementListener->Port(), kTimeoutMs, kStranger) ||
                    !guesser.SessionConnect(kTimeoutMs)) {
                    continue;
                }
                if (guesser.Login(kAdminKey, QStringLiteral("admin"), QStringLiteral("guess %1").arg(i),
                                  kGuessWaitMs)) {
                    ++answered;
                }
            }
        });
    }
    std::thread sampler([&] {
        while (!stop.load()) {
            const int running = ManagementListener->LoginGate().Running();
            int seen = mostRunning.load();
            while (running > seen && !mostRunning.compare_exchange_weak(seen, running)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The guessing has gone on long enough that its address waits before each check.
    ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().DelayMs(kStranger) > 0; }, kTimeoutMs));

    auto console = Open(kHome);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const int answeredBefore = answered.load();
    ASSERT_TRUE(console->Send(
        test::TTestConsole::LoginFrame(kAdminKey, QStringLiteral("admin"), QStringLiteral("s3cret admin"))));
    const std::optional<TMgmtPacket> login = console->ReadReply(kTimeoutMs);
    const int answeredMeanwhile = answered.load() - answeredBefore;
    // Guesses are answered, only later and later: on a busy machine the first answer may come after the login.
    EXPECT_TRUE(WaitUntil([&] { return answered.load() > 0; }, kTimeoutMs));
    stop.store(true);
    for (auto& t : guessers) {
        t.join();
    }
    sampler.join();
    ASSERT_TRUE(login) << console->LastError().toStdString();
    EXPECT_EQ(login->Text(MgmtTextOffset, MgmtTextSize), QStringLiteral("Login OK"));
    // A check as long as the login's own, begun before it, and the next one begun alongside it after the address's
    // wait; one more for an answer read just after the login was sent. A login queued behind the guesses would see
    // one answer for each check it waited for.
    EXPECT_LE(answeredMeanwhile, 3);
    EXPECT_LE(mostRunning.load(), 2);
    // One line for the guessing address in this minute, not one per guess.
    EXPECT_EQ(ExceptionLog().count(QStringLiteral("failed logins")), 1) << ExceptionLog().toStdString();
    EXPECT_TRUE(ExceptionLog().contains(QStringLiteral("127.0.0.2 : 1 failed logins")));
}

// Only the proof that this server gave a console after a right password gets its login past the wait its
// address earned: the proven login is answered at once, spends its proof for the next and leaves the guessers'
// wait as it was. A proof replayed, presented for another operator or given by another server is no proof: that
// login waits with the address, and elsewhere it is judged by its password as one without a proof.
TEST_F(ManagementPortBoundsTest, OnlyAProofOfAnEarlierLoginGetsPastTheWaitOfItsAddress) {
    ASSERT_TRUE(StartWithAMinutesWait());
    AddAccount(kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass"), 0);
    const QString admin = QStringLiteral("admin");
    const QString password = QStringLiteral("s3cret admin");
    // The console's first login gives it a proof.
    auto first = Open(kStranger);
    ASSERT_TRUE(first->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> granted = first->Login(kAdminKey, admin, password, kTimeoutMs);
    ASSERT_TRUE(granted) << first->LastError().toStdString();
    ASSERT_EQ(granted->Text(), QStringLiteral("Login OK"));
    const QByteArray spent = LoginProofOf(*granted);
    ASSERT_TRUE(IsLoginProofForm(spent));
    // A guesser of its address claims the console's operator: the address waits a minute for its next check.
    auto guesser = Open(kStranger);
    ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
    ASSERT_EQ(guesser->Login(kAdminKey, admin, QStringLiteral("guess"), kTimeoutMs)->Text(),
              QStringLiteral("Unknown User"));
    ASSERT_GT(ManagementListener->LoginGate().DelayMs(kStranger), 0);

    auto console = Open(kStranger);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> proven = console->Login(kAdminKey, admin, password, kTimeoutMs, spent);
    ASSERT_TRUE(proven) << console->LastError().toStdString();
    EXPECT_TRUE(proven->Text() == QLatin1String("Another user is already logged.")) << proven->Text().toStdString();
    const QByteArray next = LoginProofOf(*proven);
    EXPECT_TRUE(IsLoginProofForm(next));
    EXPECT_NE(next, spent);
    EXPECT_GT(ManagementListener->LoginGate().DelayMs(kStranger), 50000);
    EXPECT_EQ(ManagementListener->LoginGate().Failures(kStranger), 1);

    TLoginProofs otherServer;
    const LoginCase refused[] = {
        {"replayed", kAdminKey, admin, password, spent},
        {"for another operator", kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass"), next},
        {"from another server", kAdminKey, admin, password,
         otherServer.Renew(kAdminKey, admin, StoredHash(kAdminKey), {})},
    };
    for (const LoginCase& c : refused) {
        SCOPED_TRACE(c.Name);
        // Behind the waiting address it waits too.
        ExpectWaitsWithItsAddress(c.Key, c.OperatorID, c.Password, c.Proof);
        // From an address that has not failed, its password decides, and it gets a proof of its own.
        auto elsewhere = Open(QStringLiteral("127.0.0.3"));
        ASSERT_TRUE(elsewhere->SessionConnect(kTimeoutMs));
        const std::optional<TMgmtPacket> judged =
            elsewhere->Login(c.Key, c.OperatorID, c.Password, kTimeoutMs, c.Proof);
        ASSERT_TRUE(judged) << elsewhere->LastError().toStdString();
        EXPECT_NE(judged->Text(), QStringLiteral("Unknown User"));
        EXPECT_TRUE(IsLoginProofForm(LoginProofOf(*judged)));
    }
    // The proof presented for another operator was not spent: it still gets its own console in.
    auto again = Open(kStranger);
    ASSERT_TRUE(again->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> last = again->Login(kAdminKey, admin, password, kTimeoutMs, next);
    ASSERT_TRUE(last) << again->LastError().toStdString();
    EXPECT_NE(last->Text(), QStringLiteral("Unknown User"));
    EXPECT_TRUE(ManagementListener->LoginProofs().Holds(kAdminKey, admin, StoredHash(kAdminKey), LoginProofOf(*last)));
}

// A change of an operator's password leaves his proofs given before it worth nothing: after the operator's own change
// (1041) and after an administrator's (1005), a login with such a proof and the new password waits with its address
// as one without a proof. The console that changed its own password keeps its proof, which still gets it past the
// wait.
TEST_F(ManagementPortBoundsTest, AProofGivenBeforeAPasswordChangeWaitsWithItsAddress) {
    ASSERT_TRUE(StartWithAMinutesWait());
    AddAccount(kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass"), 0);
    const QString admin = QStringLiteral("admin");
    const QString newAdminPassword = QStringLiteral("n3w admin pw");
    const QString newOperatorPassword = QStringLiteral("n3w op pw");
    // The proof a first login from kStranger gets.
    const auto proofOf = [&](std::uint32_t Key, const QString& ID, const QString& Password,
                             std::unique_ptr<test::TTestConsole>* Kept = nullptr) {
        auto console = Open(kStranger);
        EXPECT_TRUE(console->SessionConnect(kTimeoutMs));
        const std::optional<TMgmtPacket> granted = console->Login(Key, ID, Password, kTimeoutMs);
        EXPECT_TRUE(granted && granted->Text() != QLatin1String("Unknown User")) << console->LastError().toStdString();
        if (Kept != nullptr) {
            *Kept = std::move(console);
        }
        return granted ? LoginProofOf(*granted) : QByteArray();
    };
    const QByteArray desk = proofOf(kAdminKey, admin, QStringLiteral("s3cret admin"));
    const QByteArray operatorDesk = proofOf(kOperatorKey, QStringLiteral("op"), QStringLiteral("op pass"));
    std::unique_ptr<test::TTestConsole> changer;
    const QByteArray changers = proofOf(kAdminKey, admin, QStringLiteral("s3cret admin"), &changer);
    ASSERT_TRUE(IsLoginProofForm(desk) && IsLoginProofForm(operatorDesk) && IsLoginProofForm(changers));
    // A guesser makes the address wait a minute for its next check.
    auto guesser = Open(kStranger);
    ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
    ASSERT_EQ(guesser->Login(kAdminKey, admin, QStringLiteral("guess"), kTimeoutMs)->Text(),
              QStringLiteral("Unknown User"));

    TAccountRequest own;
    own.Kind = arkOwnPassword;
    own.Key = kAdminKey;
    own.OldPassword = QStringLiteral("s3cret admin");
    own.Password = newAdminPassword;
    const std::optional<TMgmtPacket> stored = changer->Request(MakeAccountRequest(own), kTimeoutMs, cmdSaveAccount);
    ASSERT_TRUE(stored) << changer->LastError().toStdString();
    ASSERT_EQ(stored->I32(kAccountResultOffset), arrStored);
    const QString operatorHash = StoredHash(kOperatorKey);
    ASSERT_TRUE(changer->Send(TMgmtPacket::Standard(cmdUpdateUserData, 0, kOperatorKey, 0, newOperatorPassword)));
    ASSERT_TRUE(WaitUntil([&] { return StoredHash(kOperatorKey) != operatorHash; }, kTimeoutMs));

    const LoginCase unproven[] = {
        {"the operator's own change", kAdminKey, admin, newAdminPassword, desk},
        {"an administrator's change", kOperatorKey, QStringLiteral("op"), newOperatorPassword, operatorDesk},
    };
    for (const LoginCase& c : unproven) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(ManagementListener->LoginProofs().Holds(c.Key, c.OperatorID, StoredHash(c.Key), c.Proof));
        ExpectWaitsWithItsAddress(c.Key, c.OperatorID, c.Password, c.Proof);
    }
    // The changing console's proof gets it in at once, with the new password.
    auto again = Open(kStranger);
    ASSERT_TRUE(again->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> proven = again->Login(kAdminKey, admin, newAdminPassword, kTimeoutMs, changers);
    ASSERT_TRUE(proven) << again->LastError().toStdString();
    EXPECT_NE(proven->Text(), QStringLiteral("Unknown User"));
    EXPECT_TRUE(IsLoginProofForm(LoginProofOf(*proven)));
    EXPECT_GT(ManagementListener->LoginGate().DelayMs(kStranger), 50000) << "the address still waits";
}

// With one place per address among the waiting logins, the login that waits for its check there stays: it takes the
// place of a login that was answered, a newcomer of its address without a proof is turned away and counted, and the
// waiting login is checked when the address's wait is over.
TEST_F(ManagementPortBoundsTest, TheLoginWaitingLongestAtItsAddressStaysForANewcomer) {
    ASSERT_TRUE(StartListener([](TListenerParts& Parts) {
        Parts.MaxPendingLoginsPerAddress = 1;
        Parts.LoginGate.FreeFailures = 0;
        Parts.LoginGate.BaseDelayMs = 3000;
        Parts.LoginGate.MaxDelayMs = 3000;
    }));
    const QString admin = QStringLiteral("admin");
    auto guesser = Open(kStranger);
    ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
    ASSERT_EQ(guesser->Login(kAdminKey, admin, QStringLiteral("guess"), kTimeoutMs)->Text(),
              QStringLiteral("Unknown User"));
    auto console = Open(kStranger);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    ASSERT_TRUE(console->Send(test::TTestConsole::LoginFrame(kAdminKey, admin, QStringLiteral("s3cret admin"))));
    EXPECT_TRUE(guesser->WaitClosed(kTimeoutMs)) << "answered, so it gave up its place";
    ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 1; }, kTimeoutMs));
    auto newcomer = Open(kStranger);
    ASSERT_TRUE(newcomer->SessionConnect(kTimeoutMs));
    ASSERT_TRUE(newcomer->Send(test::TTestConsole::LoginFrame(kAdminKey, admin, QStringLiteral("guess"))));
    EXPECT_TRUE(newcomer->WaitClosed(kTimeoutMs));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ExceptionLog().contains(
                QStringLiteral("every place of consoles waiting for their login that it could take is held"));
        },
        kTimeoutMs))
        << ExceptionLog().toStdString();
    const std::optional<TMgmtPacket> reply = console->ReadReply(kTimeoutMs);
    ASSERT_TRUE(reply) << console->LastError().toStdString();
    EXPECT_EQ(reply->Text(), QStringLiteral("Login OK"));
}

// One proof admits one login at a time: of two logins presenting it together, only one goes past the wait of its
// address; the other is one without a proof and waits with the address. A proven login that hangs up before its
// check gives its proof back.
TEST_F(ManagementPortBoundsTest, TwoLoginsPresentingOneProofAtOnceOneIsProven) {
    const QByteArray proof = ProofThenGuesses(1, 0);
    const QString admin = QStringLiteral("admin");
    const QString password = QStringLiteral("s3cret admin");
    ASSERT_TRUE(IsLoginProofForm(proof));

    // The only check is held: the logins wait for it, each with the proof it presented.
    std::optional<TLoginGate::TTicket> held = ManagementListener->LoginGate().Enter(
        QStringLiteral("10.9.9.9"), 99, false, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(held);
    auto gaveUp = Open(kStranger);
    ASSERT_TRUE(gaveUp->SessionConnect(kTimeoutMs));
    ASSERT_TRUE(gaveUp->Send(test::TTestConsole::LoginFrame(kAdminKey, admin, password, cmdLogin, proof)));
    ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 1; }, kTimeoutMs));
    gaveUp->Close();
    ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == 0; }, kTimeoutMs));

    std::vector<std::unique_ptr<test::TTestConsole>> twins;
    for (int i = 0; i < 2; ++i) {
        twins.push_back(Open(kStranger));
        ASSERT_TRUE(twins.back()->SessionConnect(kTimeoutMs));
        ASSERT_TRUE(twins.back()->Send(test::TTestConsole::LoginFrame(kAdminKey, admin, password, cmdLogin, proof)));
        ASSERT_TRUE(WaitUntil([&] { return ManagementListener->LoginGate().Waiting() == i + 1; }, kTimeoutMs));
    }
    held->Done(true);
    // The proven one is answered at once and spends the proof; the other waits the address's minute.
    const auto answered = [&] {
        int n = 0;
        for (auto& twin : twins) {
            n += Readable(*twin) ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return answered() >= 1; }, kTimeoutMs));
    EXPECT_EQ(ManagementListener->LoginGate().Waiting(), 1);
    EXPECT_EQ(answered(), 1);
    EXPECT_FALSE(ManagementListener->LoginProofs().Holds(kAdminKey, admin, StoredHash(kAdminKey), proof));
    for (auto& twin : twins) {
        if (Readable(*twin)) {
            const std::optional<TMgmtPacket> reply = twin->ReadReply(kTimeoutMs);
            ASSERT_TRUE(reply);
            EXPECT_NE(reply->Text(), QStringLiteral("Unknown User"));
        }
    }
}

// A mistyped password presented with a valid proof costs the console nothing: the answer carries the proof back, and
// the next login with it and the right password still goes past the wait that guessers earned for its address.
TEST_F(ManagementPortBoundsTest, AMistypedPasswordWithAProofKeepsTheProof) {
    // One free failure: the console's typo makes its own lane wait no more than the guessers' made theirs.
    const QByteArray proof = ProofThenGuesses(2, 1);
    ASSERT_TRUE(IsLoginProofForm(proof));
    const QString admin = QStringLiteral("admin");
    const QString password = QStringLiteral("s3cret admin");

    auto console = Open(kStranger);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> typo =
        console->Login(kAdminKey, admin, QStringLiteral("s3cret admln"), 10000, proof);
    ASSERT_TRUE(typo) << console->LastError().toStdString();
    EXPECT_EQ(typo->Text(), QStringLiteral("Unknown User"));
    EXPECT_EQ(LoginProofOf(*typo), proof);
    const std::optional<TMgmtPacket> right = console->Login(kAdminKey, admin, password, 10000, proof);
    ASSERT_TRUE(right) << console->LastError().toStdString();
    EXPECT_NE(right->Text(), QStringLiteral("Unknown User"));
    EXPECT_TRUE(IsLoginProofForm(LoginProofOf(*right)));
    // A login that does not present the proof gets nothing of it back.
    auto stranger = Open(QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(stranger->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> bare = stranger->Login(kAdminKey, admin, QStringLiteral("guess"), kTimeoutMs);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(LoginProofOf(*bare).isEmpty());
}

// A console mistypes now and then: eight times a typo, then the right password, each login presenting the proof the
// last answer carried, with the port's own settings and checks of their real cost. No right login waits: a right
// password ends the run of its console's typos, so after each typo the console's lane has no wait to serve (with the
// failures adding up, the eighth right login would wait 8 s). The logins' times are recorded.
TEST_F(ManagementPortBoundsTest, AConsoleThatMistypesNowAndThenIsNotMadeToWait) {
    ASSERT_TRUE(StartListener());
    const QString admin = QStringLiteral("admin");
    const QString password = QStringLiteral("s3cret admin");
    auto first = Open(kHome);
    ASSERT_TRUE(first->SessionConnect(kTimeoutMs));
    std::optional<TMgmtPacket> granted = first->Login(kAdminKey, admin, password, kTimeoutMs);
    ASSERT_TRUE(granted) << first->LastError().toStdString();
    QByteArray proof = LoginProofOf(*granted);
    ASSERT_TRUE(IsLoginProofForm(proof));
    std::vector<std::int64_t> waits;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto typo = Open(kHome);
        ASSERT_TRUE(typo->SessionConnect(kTimeoutMs));
        const std::optional<TMgmtPacket> wrong =
            typo->Login(kAdminKey, admin, QStringLiteral("s3cret admln"), kTimeoutMs, proof);
        ASSERT_TRUE(wrong) << typo->LastError().toStdString();
        ASSERT_EQ(wrong->Text(), QStringLiteral("Unknown User"));
        ASSERT_EQ(LoginProofOf(*wrong), proof);

        EXPECT_EQ(ManagementListener->LoginGate().ProvenDelayMs(kHome, kAdminKey), 0);
        auto console = Open(kHome);
        ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
        const std::int64_t sent = SteadyMs();
        const std::optional<TMgmtPacket> right = console->Login(kAdminKey, admin, password, kTimeoutMs, proof);
        waits.push_back(SteadyMs() - sent);
        ASSERT_TRUE(right) << console->LastError().toStdString();
        // The console of the round before still holds the account: it is taken over.
        EXPECT_TRUE(right->Text() == QLatin1String("Login OK") ||
                    right->Text() == QLatin1String("Another user is already logged."))
            << right->Text().toStdString();
        proof = LoginProofOf(*right);
        ASSERT_TRUE(IsLoginProofForm(proof));
    }
    RecordProperty("longest_right_login_ms", static_cast<int>(*std::max_element(waits.begin(), waits.end())));
}

// A logged-in session's check of its operator's old password is bounded as a login's check: it waits for a free check
// of the port's gate, and a run of wrong old passwords waits as a run of wrong logins of one lane does (30 of each take
// at least the waits that the gate's settings give 30 failures in a row), logged in a counted line, not a line each.
// The right old password after them is checked like a right login and changes the password.
TEST_F(ManagementPortBoundsTest, WrongOldPasswordsWaitAsWrongLoginsDo) {
    TLoginGateSettings gate;
    gate.FreeFailures = 2;
    gate.BaseDelayMs = 20;
    gate.MaxDelayMs = 100;
    ASSERT_TRUE(StartListener([&](TListenerParts& Parts) { Parts.LoginGate = gate; }));
    constexpr int kTries = 30;
    // What the gate makes 30 failures in a row wait in all: the waits after the first 29.
    std::int64_t leastMs = 0;
    for (int failure = 1; failure < kTries; ++failure) {
        const int over = failure - gate.FreeFailures;
        if (over > 0) {
            leastMs += std::min<std::int64_t>(std::int64_t(gate.BaseDelayMs) << (over - 1), gate.MaxDelayMs);
        }
    }
    // Checks of the least cost: the gate's waits, not the checks, make the time.
    ProductCostHashes = false;
    const QString op = QStringLiteral("op");
    const QString password = QStringLiteral("op pass");
    AddAccount(kOperatorKey, op, password, 0);
    auto console = Open(kHome);
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> granted = console->Login(kOperatorKey, op, password, kTimeoutMs);
    ASSERT_TRUE(granted) << console->LastError().toStdString();
    ASSERT_EQ(granted->Text(), QStringLiteral("Login OK"));
    const auto ownPassword = [&](const QString& Old, const QString& New) {
        return console->ChangeOwnPassword(kOperatorKey, Old, New, kTimeoutMs);
    };

    // Every check of the gate runs: the session's check waits for one.
    TLoginGate& checks = ManagementListener->LoginGate();
    std::vector<TLoginGate::TTicket> held;
    for (int i = 0; i < gate.MaxChecks; ++i) {
        std::optional<TLoginGate::TTicket> ticket = checks.Enter(
            QStringLiteral("10.9.9.%1").arg(i), 77, false, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        ASSERT_TRUE(ticket);
        held.push_back(std::move(*ticket));
    }
    ASSERT_TRUE(console->Send(
        test::TTestConsole::OwnPasswordFrame(kOperatorKey, QStringLiteral("guess 0"), QStringLiteral("taken over"))));
    ASSERT_TRUE(WaitUntil([&] { return checks.Waiting() == 1; }, kTimeoutMs));
    for (TLoginGate::TTicket& ticket : held) {
        ticket.Done(true);
    }
    const std::optional<TMgmtPacket> first = console->ReadReply(kTimeoutMs);
    ASSERT_TRUE(first) << console->LastError().toStdString();
    EXPECT_EQ(first->I32(kAccountResultOffset), arrWrongPassword);

    const std::int64_t oldStart = SteadyMs();
    for (int i = 1; i <= kTries; ++i) {
        ASSERT_EQ(ownPassword(QStringLiteral("guess %1").arg(i), QStringLiteral("taken over")), arrWrongPassword) << i;
    }
    const std::int64_t oldMs = SteadyMs() - oldStart;

    auto guesser = Open(kStranger);
    ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
    const std::int64_t loginStart = SteadyMs();
    for (int i = 0; i < kTries; ++i) {
        const std::optional<TMgmtPacket> guess =
            guesser->Login(kOperatorKey, op, QStringLiteral("guess %1").arg(i), kTimeoutMs);
        ASSERT_TRUE(guess) << guesser->LastError().toStdString();
        ASSERT_EQ(guess->Text(), QStringLiteral("Unknown User"));
    }
    const std::int64_t loginMs = SteadyMs() - loginStart;
    RecordProperty("wrong_old_passwords_ms", static_cast<int>(oldMs));
    RecordProperty("wrong_logins_ms", static_cast<int>(loginMs));
    EXPECT_GE(loginMs, leastMs);
    EXPECT_GE(oldMs, leastMs) << "30 wrong logins took " << loginMs << " ms";

    // One counted line for the session's wrong old passwords, as for the address's wrong logins.
    const QString log = ExceptionLog();
    EXPECT_EQ(log.count(QStringLiteral("127.0.0.1 (operator 2, session) : ")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("127.0.0.1 (operator 2, session) : 1 wrong passwords, 1 in a row")))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("127.0.0.2 : ")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("(request 50)"))) << log.toStdString();

    // The right old password still changes it, and ends the session's run.
    EXPECT_EQ(ownPassword(password, QStringLiteral("n3w op pass")), arrStored);
    EXPECT_EQ(checks.SessionDelayMs(kHome, kOperatorKey), 0);
    auto again = Open(QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(again->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> login = again->Login(kOperatorKey, op, QStringLiteral("n3w op pass"), kTimeoutMs);
    ASSERT_TRUE(login) << again->LastError().toStdString();
    EXPECT_NE(login->Text(), QStringLiteral("Unknown User"));

    // The stop writes what the lines above did not count yet: every failure is in the log.
    StopServer();
    const QString stopped = ExceptionLog();
    EXPECT_TRUE(stopped.contains(QStringLiteral("127.0.0.1 (operator 2, session) : 30 wrong passwords, 0 in a row")))
        << stopped.toStdString();
    EXPECT_TRUE(stopped.contains(QStringLiteral("127.0.0.2 : 29 failed logins, 30 in a row"))) << stopped.toStdString();
}

} // namespace
} // namespace kro
