// The management port of the real KRO_Server against a crowd: strangers that hold sockets without a word, guess
// passwords from many addresses or take every switch slot; consoles and switches still get in, and the log stays
// bounded.

#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtEndian>

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {
namespace crowd {

constexpr int kTimeoutMs = 30000;
const QString kLoopback = QStringLiteral("127.0.0.1");

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = kTimeoutMs) {
    return test::WaitUntil(Condition, TimeoutMs);
}

// The n-th stranger's address: 127.0.1.n (n below 250).
QString Stranger(int N) {
    return QStringLiteral("127.0.1.%1").arg(N + 1);
}

class ManagementAdmissionTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString();
        ASSERT_TRUE(Server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
            << Server.Error().toStdString();
    }

    // A console from From that connects and logs in (as operator 1, or As), presenting Proof when it holds one;
    // the login's answer, or why there was none. Proof becomes the one the answer carries.
    QString ConsoleLogin(const QString& From = QString(), std::unique_ptr<test::TTestConsole>* Kept = nullptr,
                         const std::optional<test::ServerOperator>& As = std::nullopt, QByteArray* Proof = nullptr) {
        auto console = std::make_unique<test::TTestConsole>();
        if (!console->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, From)) {
            return QStringLiteral("<no connection: %1>").arg(console->LastError());
        }
        if (!console->SessionConnect(kTimeoutMs)) {
            return QStringLiteral("<no connect reply: %1>").arg(console->LastError());
        }
        const std::optional<TMgmtPacket> reply =
            As ? console->Login(As->Key, As->UserID, As->Password, kTimeoutMs, Proof != nullptr ? *Proof : QByteArray())
               : console->Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), kTimeoutMs);
        if (!reply) {
            return QStringLiteral("<no login answer: %1>").arg(console->LastError());
        }
        if (Proof != nullptr) {
            *Proof = LoginProofOf(*reply);
        }
        if (Kept != nullptr) {
            *Kept = std::move(console);
        }
        return reply->Text();
    }
    static bool LoggedIn(const QString& Answer) {
        return Answer == QLatin1String("Login OK") || Answer == QLatin1String("Another user is already logged.");
    }

    QString Journal() const { return Server.Journal(); }
    // The counts of the journal's count lines that match Pattern (the count its first group), summed.
    qint64 Counted(const QString& Pattern) const {
        qint64 sum = 0;
        const QRegularExpression line(Pattern);
        for (QRegularExpressionMatchIterator it = line.globalMatch(Journal()); it.hasNext();) {
            sum += it.next().captured(1).toLongLong();
        }
        return sum;
    }
    qint64 JournalBytes() const {
        qint64 size = 0;
        const QDir dir(Server.FilePath(QStringLiteral("Log")));
        for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.journal")}, QDir::Files)) {
            size += info.size();
        }
        return size;
    }

    // Operator 2, whose password the guessers of the crowd tests guess, hashed at the product's cost.
    static test::ServerOperator Target() {
        test::ServerOperator target{2, QStringLiteral("target"), QStringLiteral("Target pw"), 0, {}};
        target.ProductCost = true;
        return target;
    }
    // One login of the target's console from 127.0.0.1 with Password and Proof: its answer within 10 s, or none.
    std::optional<TMgmtPacket> TargetLogin(const QString& Password, const QByteArray& Proof) {
        const test::ServerOperator target = Target();
        test::TTestConsole console;
        if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs) ||
            !console.SessionConnect(kTimeoutMs)) {
            return std::nullopt;
        }
        return console.Login(target.Key, target.UserID, Password, 10000, Proof);
    }
    // Ten logins of the target's console, each with the proof the last one gave: how many were granted.
    int TenTargetLogins(QByteArray& Proof) {
        int granted = 0;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::optional<TMgmtPacket> reply = TargetLogin(Target().Password, Proof);
            if (reply && LoggedIn(reply->Text())) {
                ++granted;
                Proof = LoginProofOf(*reply);
            }
        }
        return granted;
    }

    // Settings of [Security]: the fixture's own lines end in that section, and a second one would not be read.
    void AddSecurity(const QByteArray& Lines) { Server.AddIni(Lines); }

    test::ServerProcess Server{GetParam()};
};

// Strangers hold idle sockets from many addresses, more than the port keeps for connections that have not said
// what they are, and more than each address may hold: every console and a new switch still get in, and the
// strangers' sockets are closed in turn.
TEST_P(ManagementAdmissionTest, ConsolesAndSwitchesGetInWhileStrangersHoldIdleSockets) {
    AddSecurity("MaxUnidentifiedConnections=48\nMaxUnidentifiedPerAddress=8\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    std::vector<std::unique_ptr<test::TTestConsole>> idle;
    for (int address = 0; address < 12; ++address) {
        for (int i = 0; i < 10; ++i) {
            auto socket = std::make_unique<test::TTestConsole>();
            ASSERT_TRUE(socket->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs,
                                        Stranger(address)))
                << socket->LastError().toStdString();
            idle.push_back(std::move(socket));
        }
    }
    std::vector<std::unique_ptr<test::TTestConsole>> consoles(6);
    for (auto& console : consoles) {
        EXPECT_TRUE(LoggedIn(ConsoleLogin(QString(), &console)));
    }
    auto agent = Server.ConnectAgent(7, QStringLiteral("sw-7"));
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->Echo());
    // The crowd went over its bound: the surplus of each address and the displaced were closed, and the lines
    // that say so are counts.
    int closed = 0;
    for (auto& socket : idle) {
        closed += socket->WaitClosed(1) ? 1 : 0;
    }
    EXPECT_GE(closed, 120 - 48);
    const QString journal = Journal();
    EXPECT_TRUE(journal.contains(QStringLiteral("ended for a newcomer of their address, which held all its 8 places")))
        << journal.toStdString();
    EXPECT_TRUE(journal.contains(
        QStringLiteral("ended for a newcomer: the 48 places of connections that have not logged in or registered")))
        << journal.toStdString();
    EXPECT_LT(journal.count(QStringLiteral("Connection limit")), 20) << journal.toStdString();
}

// Guessers from many addresses keep every place of the consoles waiting for their login taken, and holders send
// 1001 and wait to be closed: real logins still go through, each of them.
TEST_P(ManagementAdmissionTest, ConsolesGetInWhileStrangersGuessFromManyAddresses) {
    AddSecurity("MaxPendingLogins=8\nMaxPendingLoginsPerAddress=2\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    std::vector<std::thread> guessers;
    for (int address = 0; address < 24; ++address) {
        guessers.emplace_back([&, address] {
            while (!stop.load()) {
                test::TTestConsole guesser;
                if (!guesser.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs,
                                     Stranger(address)) ||
                    !guesser.SessionConnect(kTimeoutMs)) {
                    continue;
                }
                ++attempts;
                if (address % 3 == 0) {
                    guesser.WaitClosed(kTimeoutMs); // a holder: it waits until it is closed
                } else {
                    guesser.Login(1, QStringLiteral("oper"), QStringLiteral("guess"), 2000);
                }
            }
        });
    }
    // The guessing is under way: every guessing address has failed, and the holders have held their places a while.
    ASSERT_TRUE(WaitUntil([&] { return Journal().count(QStringLiteral("Login failures")) >= 16; }));
    ASSERT_TRUE(WaitUntil([&] { return attempts.load() > 200; }));
    int inside = 0;
    for (int i = 0; i < 5; ++i) {
        const QString answer = ConsoleLogin();
        inside += LoggedIn(answer) ? 1 : 0;
        EXPECT_TRUE(LoggedIn(answer)) << answer.toStdString();
    }
    // The holders wait until the server closes them.
    stop.store(true);
    EXPECT_TRUE(Server.Stop()) << Server.Output().toStdString();
    for (auto& t : guessers) {
        t.join();
    }
    EXPECT_EQ(inside, 5);
    EXPECT_TRUE(Journal().contains(QStringLiteral("the 8 places of consoles waiting for their login were all taken")));
}

// Guessers that send wrong passwords for operator Key (ID), each on connections from its own addresses: every
// connection sends 1001, then guesses until it is closed or has guessed Rounds times, then the next connection
// comes from the thread's next address. Connections counts the connections that sent 1001, Answers the guesses
// answered.
class Guessers {
public:
    Guessers(int Port, std::uint32_t Key, QString ID, int Threads,
             std::function<QString(int Thread, int Connection)> Address, int Rounds)
        : FPort(Port), FKey(Key), FID(std::move(ID)) {
        for (int t = 0; t < Threads; ++t) {
            FThreads.emplace_back([this, t, Address, Rounds] {
                for (int n = 0; !FStop.load(); ++n) {
                    test::TTestConsole guesser;
                    if (!guesser.Connect(kLoopback, static_cast<std::uint16_t>(FPort), kTimeoutMs, Address(t, n)) ||
                        !guesser.SessionConnect(kTimeoutMs)) {
                        continue;
                    }
                    ++FConnections;
                    for (int round = 0; round < Rounds && Guess(guesser, QStringLiteral("guess %1").arg(n)); ++round) {
                        ++FAnswers;
                    }
                }
            });
        }
    }
    ~Guessers() {
        FStop.store(true);
        for (auto& t : FThreads) {
            t.join();
        }
    }
    int Answers() const { return FAnswers.load(); }
    int Connections() const { return FConnections.load(); }

private:
    // One wrong login, answered; false when the connection was closed or the guessers stop first.
    bool Guess(test::TTestConsole& Guesser, const QString& Password) {
        if (!Guesser.Send(test::TTestConsole::LoginFrame(FKey, FID, Password))) {
            return false;
        }
        while (!FStop.load()) {
            pollfd ready{Guesser.Descriptor(), POLLIN, 0};
            const int n = ::poll(&ready, 1, 100);
            if (n != 0) {
                return n > 0 && Guesser.ReadReply(kTimeoutMs).has_value();
            }
        }
        return false;
    }

    const int FPort;
    const std::uint32_t FKey;
    const QString FID;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAnswers{0};
    std::atomic<int> FConnections{0};
    std::vector<std::thread> FThreads;
};

// A console that logged in before is checked before every guesser waiting for its check, the guessers claiming
// the console's own operator: from many guessing addresses, and from guessers behind the console's own address
// (its proof gives it a lane that waits for none of their failures, and its waiting login is not ended for
// theirs). One check at a time, so the guesses answered while the console waits count the checks that went
// before it.
TEST_P(ManagementAdmissionTest, ConsoleThatLoggedInBeforeIsCheckedBeforeTheGuessers) {
    // Each guess costs a check at the product's cost, long beside the time a frame takes to be read.
    const test::ServerOperator target = Target();
    ASSERT_TRUE(Server.AddOperator(target)) << Server.Error().toStdString();
    AddSecurity("PasswordChecksAtOnce=1\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    QByteArray proof;
    ASSERT_TRUE(LoggedIn(ConsoleLogin(QString(), nullptr, target, &proof)));
    struct Crowd {
        const char* Name;
        int Threads;
        std::function<QString(int, int)> Address;
        int Rounds;
        int Connections; // connections and guesses answered before the console comes
        int Answered;
    };
    const std::vector<Crowd> crowds = {
        // 24 at once, each connection from a new address of 200, so that no address fails often enough to wait:
        // every one of them waits for its check. Each check costs the product's hash, seconds apart on a loaded
        // machine: the crowd is under way once a few were answered and all of them wait.
        {"many addresses", 24, [](int T, int N) { return Stranger((T + 24 * N) % 200); }, 2, 24, 4},
        // 32 from the console's own address, which holds 24 places among the pending logins: each newcomer ends
        // the one that came last.
        {"the console's own address", 32, [](int, int) { return kLoopback; }, 1000, 64, 0},
    };
    for (const Crowd& crowd : crowds) {
        SCOPED_TRACE(crowd.Name);
        Guessers guessers(Server.MgmtPort(), target.Key, target.UserID, crowd.Threads, crowd.Address, crowd.Rounds);
        ASSERT_TRUE(WaitUntil([&] {
            return guessers.Connections() >= crowd.Connections && guessers.Answers() >= crowd.Answered;
        })) << guessers.Connections()
            << " " << guessers.Answers();
        for (int attempt = 0; attempt < 3; ++attempt) {
            test::TTestConsole console;
            ASSERT_TRUE(console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
            ASSERT_TRUE(console.SessionConnect(kTimeoutMs));
            const int before = guessers.Answers();
            // The goal: within 10 s.
            const std::optional<TMgmtPacket> reply =
                console.Login(target.Key, target.UserID, target.Password, 10000, proof);
            const int passed = guessers.Answers() - before;
            ASSERT_TRUE(reply) << console.LastError().toStdString();
            EXPECT_TRUE(LoggedIn(reply->Text())) << reply->Text().toStdString();
            proof = LoginProofOf(*reply);
            // The check that ran as the console came, and a reply under way (a console in a random place waits
            // for half of the guessers).
            EXPECT_LE(passed, 3) << attempt;
        }
    }
}

// 16 guessers at the console's own address claim its own operator with wrong passwords, each connection sending
// 1001 first, while the console, which logged in before, logs in 10 times with the proof each login gave it: at
// least 8 of the 10 are granted, each within 10 s.
TEST_P(ManagementAdmissionTest, SixteenGuessersAtTheConsolesAddressClaimingItsOperatorDoNotLockItOut) {
    const test::ServerOperator target = Target();
    ASSERT_TRUE(Server.AddOperator(target)) << Server.Error().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    QByteArray proof;
    ASSERT_TRUE(LoggedIn(ConsoleLogin(QString(), nullptr, target, &proof)));
    Guessers guessers(
        Server.MgmtPort(), target.Key, target.UserID, 16, [](int, int) { return kLoopback; }, 1000);
    // The guessing is under way: every guesser waits among the pending logins, and the address waits before each
    // check (3 free failures, then 0.5 s, 1 s, 2 s).
    ASSERT_TRUE(WaitUntil([&] { return guessers.Connections() >= 16 && guessers.Answers() >= 6; }))
        << guessers.Connections() << " " << guessers.Answers();
    EXPECT_GE(TenTargetLogins(proof), 8);
}

// The guessers' case again, where a console is most easily kept out: after the server restarts, and after the
// console's operator mistypes his password. The proof the console kept outlives both: after the restart at least 8
// of 10 logins are granted, each within 10 s; a typo's answer gives the proof back, and the next right login with it
// is granted the same way. The guessers' own logins are checked in turn, and the log counts their failures.
TEST_P(ManagementAdmissionTest, AConsoleWithItsProofGetsInAfterARestartAndATypoBesideSixteenGuessers) {
    const test::ServerOperator target = Target();
    ASSERT_TRUE(Server.AddOperator(target)) << Server.Error().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    QByteArray proof;
    ASSERT_TRUE(LoggedIn(ConsoleLogin(QString(), nullptr, target, &proof)));
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    Guessers guessers(
        Server.MgmtPort(), target.Key, target.UserID, 16, [](int, int) { return kLoopback; }, 1000);
    ASSERT_TRUE(WaitUntil([&] { return guessers.Connections() >= 16 && guessers.Answers() >= 6; }))
        << guessers.Connections() << " " << guessers.Answers();
    EXPECT_GE(TenTargetLogins(proof), 8);

    const std::optional<TMgmtPacket> typo = TargetLogin(QStringLiteral("Target pv"), proof);
    ASSERT_TRUE(typo);
    EXPECT_EQ(typo->Text(), QStringLiteral("Unknown User"));
    EXPECT_EQ(LoginProofOf(*typo), proof);
    const std::optional<TMgmtPacket> right = TargetLogin(target.Password, proof);
    ASSERT_TRUE(right);
    EXPECT_TRUE(LoggedIn(right->Text())) << right->Text().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("Login failures")); }))
        << Journal().toStdString();
    EXPECT_TRUE(Journal().contains(QStringLiteral("127.0.0.1 : "))) << Journal().toStdString();
}

// An address's waits that its waiting logins could not all be checked within (24 x 63 s is more than the six minutes a
// login waits for its check) are lowered at the start, and the log says so.
TEST_P(ManagementAdmissionTest, LoginWaitsThatWouldCloseWaitingLoginsUncheckedAreLowered) {
    AddSecurity("MaxLoginDelay=60000\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_TRUE(WaitUntil([&] {
        return Journal().contains(QStringLiteral("MaxPendingLoginsPerAddress=24 and MaxLoginDelay=12000 are used"));
    })) << Journal().toStdString();
    EXPECT_TRUE(LoggedIn(ConsoleLogin()));
}

// A console that never logged in here comes to its address while 16 guessers crowd it, claiming its operator, each
// sending its next guess as soon as the last is answered: the logins of the address are checked one at a time in the
// order they came, each after the wait its wrong passwords earned, and none is ended for the ones that come after it.
// So the console's password is checked after at most the guesses that were waiting when it came (one each, and those
// whose checks were already running), its login is granted with a proof, and that proof gets it in at once.
TEST_P(ManagementAdmissionTest, ALoginWithoutAProofThatComesToACrowdedAddressIsCheckedInItsTurn) {
    const test::ServerOperator target = Target();
    ASSERT_TRUE(Server.AddOperator(target)) << Server.Error().toStdString();
    // The address's longest wait, a second here, stands for the product's 12 s: the order is what is checked.
    AddSecurity("MaxLoginDelay=1000\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    constexpr int kGuessers = 16;
    Guessers guessers(
        Server.MgmtPort(), target.Key, target.UserID, kGuessers, [](int, int) { return kLoopback; }, 1000000);
    // The crowd is there and its address waits its longest before each check (3 free failures, then 0.5 s and 1 s).
    ASSERT_TRUE(WaitUntil([&] { return guessers.Connections() >= kGuessers && guessers.Answers() >= 8; }, 120000))
        << guessers.Connections() << " " << guessers.Answers();
    test::TTestConsole console;
    ASSERT_TRUE(console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
    ASSERT_TRUE(console.SessionConnect(kTimeoutMs));
    const int answeredBefore = guessers.Answers();
    ASSERT_TRUE(console.Send(test::TTestConsole::LoginFrame(target.Key, target.UserID, target.Password)));
    const std::optional<TMgmtPacket> reply = console.ReadReply(kLoginCheckWaitMs);
    const int answeredMeanwhile = guessers.Answers() - answeredBefore;
    ASSERT_TRUE(reply) << console.LastError().toStdString();
    EXPECT_TRUE(LoggedIn(reply->Text())) << reply->Text().toStdString();
    // One answer for each guesser waiting ahead of the console, the two checks that may run at once, and an answer
    // read just after the login was sent; a guesser served twice before it would show more.
    EXPECT_LE(answeredMeanwhile, kGuessers + 3);
    QByteArray proof = LoginProofOf(*reply);
    ASSERT_TRUE(IsLoginProofForm(proof));
    console.Close();
    const std::optional<TMgmtPacket> again = TargetLogin(target.Password, proof);
    ASSERT_TRUE(again);
    EXPECT_TRUE(LoggedIn(again->Text())) << again->Text().toStdString();
}

// A console's logins at an address that guessers crowd wait for their checks far longer than the read time-out
// (1.5 s here, for the product's minute): each is answered, none is counted as a login that never came, and the
// connection takes the operator's next try after a typo. The read time-out still ends a connection that sends
// nothing after its answer: one read time-out after it, counted once.
TEST_P(ManagementAdmissionTest, LoginsAnsweredAfterTheReadTimeOutKeepTheirConnection) {
    constexpr int kReadTimeoutMs = 1500;
    const test::ServerOperator target = Target();
    ASSERT_TRUE(Server.AddOperator(target)) << Server.Error().toStdString();
    Server.SetIni(QStringLiteral("Port"), QStringLiteral("MgmtReadTimeout"), QString::number(kReadTimeoutMs));
    AddSecurity("MaxLoginDelay=2500\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    // Three guessers, each guessing on its connection as soon as its last guess was answered: once their failures
    // made the address wait its longest, a login that comes waits behind theirs, each after that wait.
    std::optional<Guessers> guessers;
    guessers.emplace(
        Server.MgmtPort(), target.Key, target.UserID, 3, [](int, int) { return kLoopback; }, 1000000);
    ASSERT_TRUE(WaitUntil([&] { return guessers->Answers() >= 9; }, 120000)) << guessers->Answers();

    const auto answerAfter = [](test::TTestConsole& Console, const QString& Password, std::int64_t& Waited) {
        const auto sent = std::chrono::steady_clock::now();
        std::optional<TMgmtPacket> reply;
        if (Console.Send(test::TTestConsole::LoginFrame(Target().Key, Target().UserID, Password))) {
            reply = Console.ReadReply(kLoginCheckWaitMs);
        }
        Waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        return reply ? reply->Text() : QStringLiteral("<no answer: %1>").arg(Console.LastError());
    };
    test::TTestConsole console;
    ASSERT_TRUE(console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
    ASSERT_TRUE(console.SessionConnect(kTimeoutMs));
    std::int64_t waited = 0;
    EXPECT_EQ(answerAfter(console, QStringLiteral("Target pv"), waited), QStringLiteral("Unknown User"));
    // The case played: the typo's answer came after more than the read time-out.
    ASSERT_GT(waited, kReadTimeoutMs);
    EXPECT_TRUE(LoggedIn(answerAfter(console, Target().Password, waited)));
    ASSERT_TRUE(console.Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs, cmdLiveSync))
        << console.LastError().toStdString();

    // A connection whose login was answered late and that then says nothing is closed a read time-out later.
    test::TTestConsole quiet;
    ASSERT_TRUE(quiet.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
    ASSERT_TRUE(quiet.SessionConnect(kTimeoutMs));
    EXPECT_EQ(answerAfter(quiet, QStringLiteral("guess"), waited), QStringLiteral("Unknown User"));
    EXPECT_TRUE(quiet.WaitClosed(kTimeoutMs));

    // The guessers' connections were answered late too, again and again, and none was closed for it: the stop
    // writes every count still held back, and there is the quiet connection's line alone.
    EXPECT_GT(guessers->Answers(), 9);
    guessers.reset();
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    EXPECT_EQ(Counted(QStringLiteral("(\\d+) refused: no login within 1500 ms")), 1) << Journal().toStdString();
}

// An operator of the lowest level logs in again and again from 3 addresses, 2 connections each, each login with the
// proof the last one gave: the administrator, without a proof, still gets in within 10 s, and the flood's logins are
// counted in the log, a line a second, not written a line each.
TEST_P(ManagementAdmissionTest, AnOperatorsProvenLoginsDoNotStarveTheAdministrator) {
    test::ServerOperator flooder{3, QStringLiteral("viewer"), QStringLiteral("Viewer pw"), 0, {}};
    flooder.ProductCost = true;
    test::ServerOperator admin{4, QStringLiteral("chief"), QStringLiteral("Chief pw"), 1, {}};
    admin.ProductCost = true;
    ASSERT_TRUE(Server.AddOperator(flooder)) << Server.Error().toStdString();
    ASSERT_TRUE(Server.AddOperator(admin)) << Server.Error().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    std::atomic<bool> stop{false};
    std::atomic<int> floodLogins{0};
    std::vector<std::thread> flood;
    const auto stopFlood = [&] {
        stop.store(true);
        for (auto& t : flood) {
            if (t.joinable()) {
                t.join();
            }
        }
    };
    const auto stopFloodAtTheEnd = qScopeGuard(stopFlood);
    for (int i = 0; i < 6; ++i) {
        flood.emplace_back([&, i] {
            const QString from = Stranger(i / 2);
            QByteArray proof;
            while (!stop.load()) {
                test::TTestConsole console;
                if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, from) ||
                    !console.SessionConnect(kTimeoutMs)) {
                    continue;
                }
                const std::optional<TMgmtPacket> reply =
                    console.Login(flooder.Key, flooder.UserID, flooder.Password, kTimeoutMs, proof);
                if (reply && LoggedIn(reply->Text())) {
                    proof = LoginProofOf(*reply);
                    ++floodLogins;
                }
            }
        });
    }
    const auto floodBegin = std::chrono::steady_clock::now();
    // The flood runs on proofs: each of its connections has logged in twice.
    ASSERT_TRUE(WaitUntil([&] { return floodLogins.load() >= 12; }, 120000)) << floodLogins.load();
    for (int attempt = 0; attempt < 2; ++attempt) {
        test::TTestConsole console;
        ASSERT_TRUE(console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs,
                                    QStringLiteral("127.0.2.%1").arg(attempt + 1)));
        ASSERT_TRUE(console.SessionConnect(kTimeoutMs));
        const std::optional<TMgmtPacket> reply = console.Login(admin.Key, admin.UserID, admin.Password, 10000);
        ASSERT_TRUE(reply) << console.LastError().toStdString();
        EXPECT_TRUE(LoggedIn(reply->Text())) << reply->Text().toStdString();
    }
    stopFlood();
    const auto floodSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - floodBegin).count();
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    // Every login of the flood is in the log, in a line of its own or counted in a line, and the operator has at
    // most two lines a second: the first login's and the count of the rest.
    const QString journal = Journal();
    const qint64 lines = journal.count(QRegularExpression(QStringLiteral("operator 3 from 127\\.0\\.1\\.")));
    qint64 logged = lines;
    int countLines = 0;
    const QRegularExpression counted(QStringLiteral("operator 3: (\\d+) more logins within a second"));
    for (QRegularExpressionMatchIterator it = counted.globalMatch(journal); it.hasNext(); ++countLines) {
        logged += it.next().captured(1).toLongLong();
    }
    EXPECT_EQ(logged, floodLogins.load()) << journal.toStdString();
    EXPECT_GT(countLines, 0);
    EXPECT_LE(lines + countLines, 2 * (floodSeconds + 2))
        << floodLogins.load() << " logins in " << floodSeconds << " s";
}

// Switches hold every device slot: a further switch is refused, logged once for its address however often it
// tries, and shown to the consoles as the server's device-limit alert; consoles have places of their own.
TEST_P(ManagementAdmissionTest, ConsolesGetInWhileSwitchesHoldEverySlot) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    std::vector<std::unique_ptr<test::FakeSwitchAgent>> switches;
    for (int n = 1; n <= test::ServerProcess::kSlots; ++n) {
        switches.push_back(Server.ConnectAgent(static_cast<std::uint32_t>(n), QStringLiteral("sw-%1").arg(n)));
        ASSERT_NE(switches.back(), nullptr) << n;
    }
    ASSERT_TRUE(switches.back()->Echo());
    // One more switch tries three times, on three connections.
    const std::uint32_t late = test::ServerProcess::kSlots + 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        test::FakeSwitchAgent agent(test::TestMac(late));
        ASSERT_TRUE(agent.Connect(Server.MgmtPort()));
        ASSERT_TRUE(agent.Register(QStringLiteral("late")));
        ASSERT_TRUE(agent.Echo()); // handled: the registration came before the echo
    }
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("no device slot free")); }))
        << Journal().toStdString();
    const QString journal = Journal();
    EXPECT_EQ(journal.count(QStringLiteral("no device slot free")), 1) << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("from 127.0.0.1 : no device slot free (all 64 are taken)")))
        << journal.toStdString();

    std::vector<std::unique_ptr<test::TTestConsole>> consoles(4);
    for (auto& console : consoles) {
        ASSERT_TRUE(LoggedIn(ConsoleLogin(QString(), &console)));
    }
    // What a console reads: the live state says the slots are full, the alert table holds the alert.
    const std::optional<TMgmtPacket> state =
        consoles.back()->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(state) << consoles.back()->LastError().toStdString();
    EXPECT_EQ(state->U8(100), 1);
    ASSERT_TRUE(WaitUntil([&] {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        return q.Prepare(QStringLiteral("SELECT Msg FROM CurrentAlert WHERE LogType = 106")) && q.Exec() && q.Next() &&
               q.Value(0).toString() == QLatin1String("Max Device count over.");
    }));
    EXPECT_TRUE(switches.front()->Echo());
}

// A burst of connections from one address, far more than it may hold: each newcomer ends one of the address's
// older connections, and the log says so in count lines, not in a line each. Long frames before login are counted
// the same way.
TEST_P(ManagementAdmissionTest, RefusedConnectionLogStaysBoundedUnderABurst) {
    AddSecurity("MaxUnidentifiedPerAddress=2\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    constexpr int kBurst = 600;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<test::TTestConsole>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<test::TTestConsole>());
        ASSERT_TRUE(
            burst.back()->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, Stranger(0)));
    }
    const auto closed = [&] {
        int n = 0;
        for (auto& socket : burst) {
            n += socket->WaitClosed(0) ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return closed() == kBurst - 2; })) << closed();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("(last from 127.0.1.1)")); }));
    // One line per second of the burst at most, and the line after it.
    EXPECT_LE(Journal().count(QStringLiteral("Connection limit")), seconds + 2) << seconds;
    EXPECT_TRUE(ConsoleLogin() == QLatin1String("Login OK"));

    // Long frames before login: a count line per second too, which counts every one of them.
    QByteArray header(MgmtHeaderSize, '\0');
    qToLittleEndian<std::uint32_t>(MgmtPrefix, header.data());
    qToLittleEndian<std::int32_t>(cmdSessionConnect, header.data() + 4);
    qToLittleEndian<std::uint32_t>(4096, header.data() + 20);
    const qint64 before = JournalBytes();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kLong = 200;
    for (int i = 0; i < kLong; ++i) {
        test::TTestConsole socket;
        ASSERT_TRUE(socket.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
        ASSERT_TRUE(socket.SendBytes(header));
        socket.WaitClosed(kTimeoutMs);
    }
    const auto longSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    const auto counted = [&] {
        return Counted(QStringLiteral("(\\d+) refused: a frame longer than \\d+ bytes announced"));
    };
    EXPECT_TRUE(WaitUntil([&] { return counted() == kLong; })) << counted();
    EXPECT_LE(Journal().count(QStringLiteral("Refused before login")), longSeconds + 2) << longSeconds;
    EXPECT_LT(JournalBytes() - before, (longSeconds + 4) * 300) << longSeconds;
}

INSTANTIATE_TEST_SUITE_P(Engines, ManagementAdmissionTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace crowd
} // namespace
} // namespace kro
