// The real KRO_Server's daily log under strangers and operators: hellos and frames refused before login from several
// addresses add count lines, not a line each; so do the requests that logged-in level-0 consoles send to be refused,
// as fast as they can, and operators' logouts; a console whose account another console took over is closed; failed
// logins after such a flood are logged, also when the day is near its limit; and a day that has reached its limit
// still records what operators and the server do, within the room the limit gives.

#include "common/U_AccountRequest.h"
#include "common/U_DayBook.h"
#include "common/U_MgmtCommands.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace kro {
namespace {
namespace logbudget {

constexpr int kTimeoutMs = 30000;
const QString kLoopback = QStringLiteral("127.0.0.1");
constexpr int kAddresses = 4;

// The level-0 operators of the floods, and what they send that only an administrator may (no reply is expected).
constexpr std::uint32_t kFirstViewer = 2;
constexpr int kViewers = 4;
const std::vector<TMgmtPacket>& RefusedFrames() {
    static const std::vector<TMgmtPacket> frames = {
        TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("taken")),
        TMgmtPacket::Standard(cmdSetAlertMailInterval, 5, 0, 0),
        TMgmtPacket::Standard(cmdSetServerRestart, 0, 1, 600),
        TMgmtPacket::Standard(1221, 0, 0, 0),
        TMgmtPacket::Standard(4242, 0, 0, 0), // no request of the protocol
    };
    return frames;
}

// The refusals and unknown codes of one operator, as the count lines give them.
QString RefusedCounts(std::uint32_t Key) {
    return QStringLiteral("KRO_Linker.Refused / (\\d+) refused: operator %1: administrators only").arg(Key);
}
QString UnknownCounts(std::uint32_t Key) {
    return QStringLiteral("KRO : Unknown protocol / (\\d+) frames: operator %1 ").arg(Key);
}

class ManagementLogBudgetTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString();
        ASSERT_TRUE(Server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
            << Server.Error().toStdString();
    }

    QString LogFolder() const { return Server.FilePath(QStringLiteral("Log")); }
    // Every entry written so far: the journal holds each from the moment it is written.
    QString Journal() const {
        QFile f(TodaysLog() + QStringLiteral(".journal"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    qint64 JournalBytes() const { return QFileInfo(TodaysLog() + QStringLiteral(".journal")).size(); }
    QString TodaysLog() const {
        return QDir(LogFolder())
            .filePath(
                QStringLiteral("KRO_SERVER-%1.Log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    }
    // What the log folder holds, every file under it.
    qint64 FolderBytes() const {
        qint64 total = 0;
        QDirIterator it(LogFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            total += QFileInfo(it.next()).size();
        }
        return total;
    }
    // The entries of a journal's text (each is a record that starts a line with "E").
    static qint64 Entries(const QString& Text) { return Text.count(QRegularExpression(QStringLiteral("(?m)^E "))); }
    // The counts of the count lines whose detail matches Pattern (its first group is the count), summed.
    static qint64 Counted(const QString& Text, const QString& Pattern) {
        qint64 sum = 0;
        QRegularExpressionMatchIterator it = QRegularExpression(Pattern).globalMatch(Text);
        while (it.hasNext()) {
            sum += it.next().captured(1).toLongLong();
        }
        return sum;
    }

    // Strangers from 127.0.0.2 on: each connects, says hello (1001), sends a request that is refused before login,
    // reads its error reply and closes, Rounds times per address. Returns the hellos answered.
    int HelloLoop(int Rounds) {
        std::atomic<int> done{0};
        std::vector<std::thread> loops;
        for (int a = 0; a < kAddresses; ++a) {
            loops.emplace_back([&, a] {
                const QString from = QStringLiteral("127.0.0.%1").arg(2 + a);
                for (int i = 0; i < Rounds; ++i) {
                    test::TTestConsole c;
                    if (c.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, from) &&
                        c.SessionConnect(kTimeoutMs) &&
                        c.Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs)) {
                        ++done;
                    }
                }
            });
        }
        for (auto& t : loops) {
            t.join();
        }
        return done.load();
    }

    // A console of the server logged in as operator Key (none, with a failure added, when that did not work).
    std::unique_ptr<test::TTestConsole> LoggedIn(std::uint32_t Key, const QString& ID, const QString& Password,
                                                 const QString& From = QString()) {
        auto console = std::make_unique<test::TTestConsole>();
        if (!console->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, From) ||
            !console->SessionConnect(kTimeoutMs)) {
            ADD_FAILURE() << console->LastError().toStdString();
            return nullptr;
        }
        const std::optional<TMgmtPacket> reply = console->Login(Key, ID, Password, kTimeoutMs);
        const bool in = reply && (reply->Text() == QLatin1String("Login OK") ||
                                  reply->Text() == QLatin1String("Another user is already logged."));
        if (!in) {
            ADD_FAILURE() << "operator " << Key << ": " << (reply ? reply->Text() : console->LastError()).toStdString();
            return nullptr;
        }
        return console;
    }
    static QString ViewerID(std::uint32_t Key) { return QStringLiteral("viewer%1").arg(Key); }
    static QString ViewerPassword(std::uint32_t Key) { return QStringLiteral("look %1").arg(Key); }
    void AddViewers() {
        for (std::uint32_t key = kFirstViewer; key < kFirstViewer + kViewers; ++key) {
            ASSERT_TRUE(Server.AddOperator({key, ViewerID(key), ViewerPassword(key), 0, {}}))
                << Server.Error().toStdString();
        }
    }
    // Fills the day's journal up to a little below the room of ordinary entries that LimitKB gives.
    void FillDay(qint64 LimitKB) {
        ASSERT_TRUE(QDir().mkpath(LogFolder()));
        QFile journal(TodaysLog() + QStringLiteral(".journal"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        QByteArray fill;
        for (int i = 0; fill.size() < LimitKB * 1024 / 3 - 512; ++i) {
            fill += DayJournalEntry('E', "00:00:00:000", "Filler", QByteArray::number(i) + ' ' + QByteArray(100, 'f'));
        }
        ASSERT_EQ(journal.write(fill), fill.size());
    }
    // Sends the refused frames round and round on Console until Until; returns how many of each went out.
    static std::vector<std::int64_t> Flood(test::TTestConsole& Console, std::chrono::steady_clock::time_point Until) {
        const std::vector<TMgmtPacket>& frames = RefusedFrames();
        std::vector<std::int64_t> sent(frames.size(), 0);
        for (std::size_t i = 0; std::chrono::steady_clock::now() < Until; i = (i + 1) % frames.size()) {
            if (!Console.Send(frames[i])) {
                break;
            }
            ++sent[i];
        }
        return sent;
    }
    // Logged-in level-0 operators flood refused requests at once for FloodMs; then a stranger at a new address fails
    // six logins. The journal must show the failed logins, and (DayHasRoom) the flood's refusals as a few counted
    // lines whose counts add up to every refusal.
    void FloodThenFailedLogins(int FloodMs, bool DayHasRoom) {
        std::vector<std::unique_ptr<test::TTestConsole>> consoles;
        for (std::uint32_t key = kFirstViewer; key < kFirstViewer + kViewers; ++key) {
            consoles.push_back(LoggedIn(key, ViewerID(key), ViewerPassword(key)));
            ASSERT_NE(consoles.back(), nullptr);
        }
        const QString before = Journal();
        const qint64 bytesBefore = JournalBytes();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FloodMs);
        std::vector<std::vector<std::int64_t>> sent(kViewers);
        std::vector<std::thread> floods;
        for (int v = 0; v < kViewers; ++v) {
            floods.emplace_back([&, v] { sent[v] = Flood(*consoles[v], until); });
        }
        for (auto& t : floods) {
            t.join();
        }
        // Answered after every frame before it was refused; and the sessions are still served.
        for (int v = 0; v < kViewers; ++v) {
            ASSERT_TRUE(consoles[v]->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs, cmdLiveSync))
                << consoles[v]->LastError().toStdString();
        }
        const qint64 addedBytes = JournalBytes() - bytesBefore;
        const qint64 addedLines = Entries(Journal()) - Entries(before);
        std::int64_t total = 0;
        for (const auto& s : sent) {
            for (const std::int64_t n : s) {
                total += n;
            }
        }
        RecordProperty("refused_frames", static_cast<int>(total));
        RecordProperty("journal_lines_added", static_cast<int>(addedLines));
        RecordProperty("journal_bytes_added", static_cast<int>(addedBytes));
        EXPECT_GT(total, 100);
        // The first refusal and the first unknown code of each operator have their lines at once; the rest wait for
        // the minute's end.
        EXPECT_LE(addedLines, 2 * kViewers + 4) << total << " refusals\n" << Journal().toStdString();
        EXPECT_EQ(Journal().contains(QStringLiteral("has reached its limit")), !DayHasRoom);

        // A stranger at a new address guesses: the first failure has its line at once.
        auto guesser = std::make_unique<test::TTestConsole>();
        ASSERT_TRUE(guesser->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs,
                                     QStringLiteral("127.0.0.9")));
        ASSERT_TRUE(guesser->SessionConnect(kTimeoutMs));
        for (int i = 0; i < 6; ++i) {
            const std::optional<TMgmtPacket> answer =
                guesser->Login(1, QStringLiteral("oper"), QStringLiteral("guess %1").arg(i), kTimeoutMs);
            ASSERT_TRUE(answer) << guesser->LastError().toStdString();
            EXPECT_EQ(answer->Text(), QStringLiteral("Unknown User"));
        }
        ASSERT_TRUE(test::WaitUntil(
            [&] { return Journal().contains(QStringLiteral("Login failures / 127.0.0.9 : 1 failed logins")); },
            kTimeoutMs))
            << Journal().toStdString();

        // The stop writes what was counted: every refusal, and no more than a line or two per operator and reason.
        consoles.clear();
        guesser.reset();
        ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
        const QString journal = Journal();
        EXPECT_TRUE(journal.contains(QStringLiteral("Login failures / 127.0.0.9 : 5 failed logins, 6 in a row")))
            << journal.toStdString();
        EXPECT_FALSE(journal.contains(QStringLiteral("used its reserve")));
        for (int v = 0; v < kViewers && DayHasRoom; ++v) {
            const std::uint32_t key = kFirstViewer + v;
            const std::int64_t unknown = sent[v].back();
            const std::int64_t refused = std::accumulate(sent[v].begin(), sent[v].end(), std::int64_t{0}) - unknown;
            EXPECT_EQ(Counted(journal, RefusedCounts(key)), refused) << key;
            EXPECT_EQ(Counted(journal, UnknownCounts(key)), unknown) << key;
            EXPECT_LE(journal.count(QRegularExpression(RefusedCounts(key))), 2) << key;
            EXPECT_LE(journal.count(QRegularExpression(UnknownCounts(key))), 2) << key;
        }
        EXPECT_FALSE(journal.contains(QStringLiteral("operator none")));
    }

    test::ServerProcess Server{GetParam()};
};

const QString kHelloCounts = QStringLiteral("Connect MGMT / (\\d+) connect requests: 1001 before login");
const QString kRefusedCounts = QStringLiteral("Refused before login / (\\d+) refused: not logged in");

// Hundreds of hellos and refused requests from four addresses: the log gains a count line per reason and second,
// whose counts add up to every hello and every refusal.
TEST_P(ManagementLogBudgetTest, HelloLoopAddsCountLinesOnly) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    const qint64 before = JournalBytes();
    const auto begin = std::chrono::steady_clock::now();
    constexpr int kRounds = 100;
    const int hellos = HelloLoop(kRounds);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(hellos, kAddresses * kRounds);
    // The last second's counts are written within a second.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const QString journal = Journal();
            return Counted(journal, kHelloCounts) >= hellos && Counted(journal, kRefusedCounts) >= hellos;
        },
        kTimeoutMs))
        << Journal().toStdString();
    const QString journal = Journal();
    EXPECT_EQ(Counted(journal, kHelloCounts), hellos);
    EXPECT_EQ(Counted(journal, kRefusedCounts), hellos);
    EXPECT_LE(journal.count(QStringLiteral("Connect MGMT")), seconds + 2) << seconds;
    EXPECT_LE(journal.count(QStringLiteral("Refused before login")), seconds + 2) << seconds;
    // A line each would have been some 70 bytes of the journal per hello and per refusal.
    EXPECT_LT(JournalBytes() - before, (seconds + 2) * 2 * 300) << seconds;
}

// The day has reached its limit once the server has started. The strangers' count lines are dropped (and counted
// in the line that says how many entries were dropped), but an operator's login, password change and logout and the
// server's start and stop are all recorded, and the log folder holds no more than the limit and its reserve.
TEST_P(ManagementLogBudgetTest, OperatorsAndTheServerAreLoggedPastTheLimit) {
    constexpr qint64 kLimitKB = 300;
    Server.AddIni("[Init]\nDailyLogLimitKB=" + QByteArray::number(kLimitKB) + "\n");
    // The room of ordinary entries, less a little: the server's first lines fill it.
    const qint64 ordinary = kLimitKB * 1024 / 3;
    ASSERT_TRUE(QDir().mkpath(LogFolder()));
    {
        QFile journal(TodaysLog() + QStringLiteral(".journal"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        QByteArray fill;
        for (int i = 0; fill.size() < ordinary - 512; ++i) {
            fill += DayJournalEntry('E', "00:00:00:000", "Filler", QByteArray::number(i) + ' ' + QByteArray(100, 'f'));
        }
        ASSERT_EQ(journal.write(fill), fill.size());
    }
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    ASSERT_TRUE(
        test::WaitUntil([&] { return Journal().contains(QStringLiteral("has reached its limit")); }, kTimeoutMs))
        << Journal().toStdString();
    ASSERT_EQ(HelloLoop(25), kAddresses * 25);

    auto console = std::make_unique<test::TTestConsole>();
    ASSERT_TRUE(console->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
    ASSERT_TRUE(console->SessionConnect(kTimeoutMs));
    const std::optional<TMgmtPacket> login =
        console->Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), kTimeoutMs);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->Text(), QStringLiteral("Login OK"));
    ASSERT_EQ(console->ChangeOwnPassword(1, QStringLiteral("Pa55 word"), QStringLiteral("N3w pass"), kTimeoutMs),
              arrStored)
        << console->LastError().toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return Journal().contains(QStringLiteral("Password changed")); }, kTimeoutMs))
        << Journal().toStdString();
    ASSERT_TRUE(console->Send(TMgmtPacket::Standard(cmdLogout, 0, 0, 0)));
    ASSERT_TRUE(test::WaitUntil([&] { return Journal().contains(QStringLiteral("Disconnect Success")); }, kTimeoutMs));
    console.reset();
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();

    const QString journal = Journal();
    for (const char* kept : {"TCP_Server Start", "Login / operator 1 from 127.0.0.1", "Password changed",
                             "Disconnect MGMT", "DM Destroy"}) {
        EXPECT_TRUE(journal.contains(QLatin1String(kept))) << kept << "\n" << journal.toStdString();
    }
    EXPECT_FALSE(journal.contains(QStringLiteral("used its reserve"))) << journal.toStdString();
    EXPECT_FALSE(journal.contains(QStringLiteral("Connect MGMT /"))) << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("entries dropped past the limit of 300 KB")));
    // The journal, the sections and the day file together: the limit and its reserve, and the few lines that
    // say what the limit dropped.
    EXPECT_LE(FolderBytes(), kLimitKB * 1024 * 11 / 10 + 4096);
}

// Level-0 operators' consoles send what is refused as fast as they can: the day's log of 2 MiB gains a few counted
// lines, and a stranger's failed logins afterwards have theirs.
TEST_P(ManagementLogBudgetTest, RefusedRequestsAreCountedAndFailedLoginsStayLogged) {
    AddViewers();
    Server.AddIni("[Init]\nDailyLogLimitKB=2048\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    FloodThenFailedLogins(3000, true);
}

// The same when the day is near its limit already: the failed logins go into the reserve.
TEST_P(ManagementLogBudgetTest, FailedLoginsAfterAFloodGoIntoTheReserveOfAFullDay) {
    constexpr qint64 kLimitKB = 300;
    AddViewers();
    Server.AddIni("[Init]\nDailyLogLimitKB=" + QByteArray::number(kLimitKB) + "\n");
    FillDay(kLimitKB);
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    ASSERT_TRUE(
        test::WaitUntil([&] { return Journal().contains(QStringLiteral("has reached its limit")); }, kTimeoutMs))
        << Journal().toStdString();
    FloodThenFailedLogins(1000, false);
    EXPECT_LE(FolderBytes(), kLimitKB * 1024 * 11 / 10 + 4096);
}

// An operator logs in again and again, each console taking the account over from the one before, and the older ones
// go on sending what is refused: each is closed once its time to hear of the newer console is up, the newest is
// served on, and the log gains a few counted lines.
TEST_P(ManagementLogBudgetTest, TakenOverConsolesAreClosed) {
    AddViewers();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    constexpr int kConsoles = 8;
    const qint64 linesBefore = Entries(Journal());
    std::vector<std::unique_ptr<test::TTestConsole>> consoles;
    std::vector<std::thread> floods;
    std::atomic<int> closed{0};
    const auto begin = std::chrono::steady_clock::now();
    const auto until = begin + std::chrono::seconds(120);
    for (int i = 0; i < kConsoles; ++i) {
        consoles.push_back(LoggedIn(kFirstViewer, ViewerID(kFirstViewer), ViewerPassword(kFirstViewer)));
        ASSERT_NE(consoles.back(), nullptr);
        if (i > 0) {
            // The one before is taken over: it floods until the server closes it.
            test::TTestConsole* older = consoles[i - 1].get();
            floods.emplace_back([&, older] {
                Flood(*older, until);
                closed += older->WaitClosed(kTimeoutMs) ? 1 : 0;
            });
        }
    }
    for (auto& t : floods) {
        t.join();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(closed.load(), kConsoles - 1);
    EXPECT_LT(seconds, 100);
    const std::optional<TMgmtPacket> reply =
        consoles.back()->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs, cmdLiveSync);
    ASSERT_TRUE(reply) << consoles.back()->LastError().toStdString();
    EXPECT_EQ(reply->SessionValue1(), 0u);
    const qint64 added = Entries(Journal()) - linesBefore;
    RecordProperty("journal_lines_added", static_cast<int>(added));
    // A Login line a second, the first refusal and unknown code, their counts when the minute is over.
    EXPECT_LE(added, seconds + 8) << Journal().toStdString();
    EXPECT_FALSE(Journal().contains(QStringLiteral("operator none")));
}

// A hundred logins and logouts of one operator: the logout lines, like the login lines, come at most once a second,
// the further ones counted, and the counts add up to every logout.
TEST_P(ManagementLogBudgetTest, LogoutLinesAreBounded) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    constexpr int kRounds = 100;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        auto console = LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
        ASSERT_NE(console, nullptr);
        const std::optional<TMgmtPacket> bye =
            console->Request(TMgmtPacket::Standard(cmdLogout, 0, 1, 0), kTimeoutMs, cmdLogout);
        ASSERT_TRUE(bye) << console->LastError().toStdString();
        EXPECT_EQ(bye->Text(), QStringLiteral("Logout OK"));
        EXPECT_TRUE(console->WaitClosed(kTimeoutMs));
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    const QString more = QStringLiteral("Disconnect MGMT / operator 1: (\\d+) more logouts within a second");
    const auto logouts = [&](const QString& Journal) {
        return Journal.count(QStringLiteral("Disconnect MGMT : 127.0.0.1")) + Counted(Journal, more);
    };
    ASSERT_TRUE(test::WaitUntil([&] { return logouts(Journal()) >= kRounds; }, kTimeoutMs)) << Journal().toStdString();
    const QString journal = Journal();
    EXPECT_EQ(logouts(journal), kRounds);
    const int own = static_cast<int>(journal.count(QStringLiteral("Disconnect MGMT : 127.0.0.1")));
    EXPECT_EQ(journal.count(QStringLiteral("Disconnect Success")), own);
    EXPECT_LE(own, seconds + 2) << seconds;
    EXPECT_LE(journal.count(QRegularExpression(more)), seconds + 2) << seconds;
    RecordProperty("disconnect_lines", static_cast<int>(journal.count(QStringLiteral("Disconnect"))));
    RecordProperty("seconds", static_cast<int>(seconds));
}

INSTANTIATE_TEST_SUITE_P(Engines, ManagementLogBudgetTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace logbudget
} // namespace
} // namespace kro
