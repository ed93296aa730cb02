// The real KRO_Server's daily log under strangers: hellos and frames refused before login from several addresses
// add count lines, not a line each; and a day that has reached its limit still records what operators and the
// server do, within the room the limit gives.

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
#include <thread>
#include <vector>

namespace kro {
namespace {
namespace logbudget {

constexpr int kTimeoutMs = 30000;
const QString kLoopback = QStringLiteral("127.0.0.1");
constexpr int kAddresses = 4;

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

INSTANTIATE_TEST_SUITE_P(Engines, ManagementLogBudgetTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace logbudget
} // namespace
} // namespace kro
