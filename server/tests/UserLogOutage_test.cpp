// The real KRO_Server on each database engine, with consoles logging in and out over TCP: every login and logout
// has its row in the operators' log, also those made while the database takes no writes (PostgreSQL: out of reach,
// no session to be had and the server's sessions ended; SQLite: a trigger refuses the rows as a full disk would).
// Those rows wait in the server and are stored once the database takes writes again, each with its own time.

#include "server/U_StopSpool.h"
#include "server/tests/OutageTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kro {
namespace {
namespace userlog {

// A loaded machine's bound for a step of the server.
constexpr int kStepMs = 60000;
// How long the database takes no writes at least: longer than the drain's second, so that a row stored with the
// time of its storing instead of its own would show.
constexpr int kOutageSecs = 4;
const test::ServerOperator kAnnOp{1, QStringLiteral("ann"), QStringLiteral("ann pw 1"), 1, {}};
const test::ServerOperator kBenOp{2, QStringLiteral("ben"), QStringLiteral("ben pw 1"), 0, {}};

// A row of the operators' log as the server stored it.
struct TLogRow {
    QString UserID;
    int Action = 0; // 1 login, 2 logout
    QDateTime Time;
};

// A login or logout the test made, with the times before and after it.
struct TDone {
    QString UserID;
    int Action = 0;
    QDateTime From;
    QDateTime To;
};

class UserLogOutageTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres") {
            const auto pg = test::PostgresFromEnv();
            if (!pg) {
                if (test::PostgresRequired()) {
                    FAIL() << "no PostgreSQL fixture";
                }
                GTEST_SKIP() << "no PostgreSQL fixture";
            }
            FPg = *pg;
        }
        Server = std::make_unique<test::ServerProcess>(GetParam());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        for (const test::ServerOperator& o : {kAnnOp, kBenOp}) {
            ASSERT_TRUE(Server->AddOperator(o)) << Server->Error().toStdString();
        }
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    }

    void TearDown() override {
        if (FRefusing) {
            Takes(true);
        }
        if (Server) {
            EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
    }

    bool Postgres() const { return GetParam() == "postgres"; }
    static QString Table() {
        return TableNames::Dated(QStringLiteral("UserLog_"), QDateTime::currentDateTime().date());
    }

    // The database stops (false) or starts again (true) taking the server's rows of the operators' log.
    bool Takes(bool Writes) {
        QString error;
        bool ok = false;
        if (Postgres()) {
            ok = test::SetPgDatabaseReachable(FPg, Server->Database().Name, Writes, &error);
        } else {
            TKroDatabase db(Server->Database());
            TKroQuery q(db);
            ok = Writes ? q.Exec(QStringLiteral("DROP TRIGGER refuse_rows"))
                        : q.Exec(QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON [TableName] BEGIN "
                                                "SELECT RAISE(ABORT, 'database or disk is full'); END"),
                                 Table());
            error = q.LastError();
        }
        EXPECT_TRUE(ok) << error.toStdString();
        FRefusing = ok ? !Writes : FRefusing;
        return ok;
    }

    std::vector<TLogRow> Rows() {
        std::vector<TLogRow> rows;
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        if (!q.Exec(QStringLiteral("SELECT User_ID, UserAction, LogDate, LogTime FROM [TableName] ORDER BY Log_ID"),
                    Table())) {
            return rows;
        }
        while (q.Next()) {
            rows.push_back(
                {q.Value(0).toString().trimmed(), q.Value(1).toInt(),
                 QDateTime(DayNumberToDate(q.Value(2).toLongLong()), QTime(0, 0)).addSecs(q.Value(3).toLongLong())});
        }
        return rows;
    }

    // A console logged in as Op (Done records it); none when the login was not answered "Login OK".
    std::unique_ptr<test::TTestConsole> LogIn(const test::ServerOperator& Op) {
        TDone done{Op.UserID, 1, Now(), {}};
        auto console = std::make_unique<test::TTestConsole>();
        const bool ok =
            console->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort()), kStepMs) &&
            console->SessionConnect(kStepMs);
        const auto reply = ok ? console->Login(Op.Key, Op.UserID, Op.Password, kStepMs) : std::nullopt;
        EXPECT_TRUE(reply) << console->LastError().toStdString();
        if (!reply) {
            return nullptr;
        }
        done.To = Now();
        Done.push_back(done);
        return console;
    }
    void LogOut(std::unique_ptr<test::TTestConsole>& Console, const test::ServerOperator& Op) {
        ASSERT_NE(Console, nullptr);
        TDone done{Op.UserID, 2, Now(), {}};
        EXPECT_TRUE(Console->Request(TMgmtPacket::Standard(cmdLogout, 0, 0, 0), kStepMs, cmdLogout))
            << Console->LastError().toStdString();
        EXPECT_TRUE(Console->WaitClosed(kStepMs));
        done.To = Now();
        Done.push_back(done);
        Console.reset();
    }
    // The log's seconds: a row's time is its second.
    static QDateTime Now() {
        QDateTime now = QDateTime::currentDateTime();
        now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
        return now;
    }

    // The rows stored are those of Done, in order, each with a time within its own login or logout.
    void ExpectRowsOfDone() {
        const std::vector<TLogRow> rows = Rows();
        ASSERT_EQ(rows.size(), Done.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].UserID, Done[i].UserID);
            EXPECT_EQ(rows[i].Action, Done[i].Action);
            EXPECT_GE(rows[i].Time, Done[i].From);
            EXPECT_LE(rows[i].Time, Done[i].To);
        }
    }

    test::PgServer FPg;
    std::unique_ptr<test::ServerProcess> Server;
    bool FRefusing = false;
    std::vector<TDone> Done;
};

TEST_P(UserLogOutageTest, EveryLoginAndLogoutHasItsRowAlsoThoseOfAnOutage) {
    // With the database there: a login and a logout, and a login that stays.
    auto ann = LogIn(kAnnOp);
    LogOut(ann, kAnnOp);
    auto ben = LogIn(kBenOp);
    ASSERT_TRUE(test::WaitUntil([&] { return Rows().size() == Done.size(); }, kStepMs))
        << Server->DailyLog().toStdString();
    ExpectRowsOfDone();

    // While it takes no writes: a login, a logout of the login before it, and a takeover of an account by a second
    // console, which then logs out.
    ASSERT_TRUE(Takes(false));
    const std::size_t before = Done.size();
    ann = LogIn(kAnnOp);
    LogOut(ben, kBenOp);
    auto annAgain = LogIn(kAnnOp);
    LogOut(annAgain, kAnnOp);
    ASSERT_EQ(Done.size(), before + 4);
    const QString waits = QStringLiteral("rows of the operators' log wait until it is back");
    ASSERT_TRUE(test::WaitUntil([&] { return Server->DailyLog().contains(waits); }, kStepMs))
        << Server->DailyLog().toStdString();
    if (!Postgres()) {
        EXPECT_EQ(Rows().size(), before);
    }
    // Long enough that the time of storing differs from each row's own.
    const QDateTime end = Done.back().To.addSecs(kOutageSecs);
    ASSERT_TRUE(test::WaitUntil([&] { return QDateTime::currentDateTime() >= end; }, kStepMs));
    EXPECT_TRUE(Server->Running());
    ASSERT_TRUE(Takes(true));

    // Stored without any further login.
    EXPECT_TRUE(test::WaitUntil([&] { return Rows().size() >= Done.size(); }, kStepMs))
        << Server->DailyLog().toStdString();
    ExpectRowsOfDone();
    const QString log = Server->DailyLog();
    EXPECT_TRUE(log.contains(QStringLiteral("the database is back: 4 rows of the operators' log that waited are "
                                            "stored")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("rows of the operators' log not stored"))) << log.toStdString();
}

// A clean stop right after logins and a logout, before the drain's next second: the stop's last pass stores their
// rows, and the connections it ends add no row of their own.
TEST_P(UserLogOutageTest, AStopRightAfterALoginStoresItsRow) {
    auto ann = LogIn(kAnnOp);
    LogOut(ann, kAnnOp);
    auto ben = LogIn(kBenOp);
    ASSERT_NE(ben, nullptr);
    ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    ExpectRowsOfDone();
}

// A clean stop while the database takes no writes: the rows that still wait are kept in the Data folder and stored,
// each with its own time, once the database and the server are back. When they cannot be kept (the file cannot be
// written), they are lost with the server, and its daily log says how many.
TEST_P(UserLogOutageTest, AStopDuringAnOutageKeepsTheRowsOrTellsThoseItLoses) {
    const QString kept = StopSpoolFileName(Server->FilePath(QStringLiteral("Data")));
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "kept" : "lost");
        ASSERT_TRUE(Takes(false));
        auto ann = LogIn(kAnnOp);
        LogOut(ann, kAnnOp);
        auto ben = LogIn(kBenOp);
        ASSERT_NE(ben, nullptr);
        const QString waits = QStringLiteral("rows of the operators' log wait until it is back");
        ASSERT_TRUE(test::WaitUntil(
            [&] { return test::LogEntryTimes(Server->DailyLog(), waits).size() >= (writable ? 1 : 2); }, kStepMs))
            << Server->DailyLog().toStdString();
        if (!writable) {
            // A folder where the file goes: it cannot be written, as on a full disk.
            ASSERT_TRUE(QDir().mkpath(kept));
        }
        ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        ben.reset();
        const QString log = Server->DailyLog();
        if (!writable) {
            EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("lost at the stop: 3 operators' log rows \\("))))
                << log.toStdString();
            ASSERT_TRUE(Takes(true));
            EXPECT_EQ(Rows().size(), Done.size() - 3);
            return;
        }
        EXPECT_TRUE(log.contains(QStringLiteral("for the next start: 3 operators' log rows"))) << log.toStdString();
        ASSERT_TRUE(Takes(true));
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
        ASSERT_TRUE(test::WaitUntil([&] { return Rows().size() == Done.size(); }, kStepMs))
            << Server->DailyLog().toStdString();
        ExpectRowsOfDone();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, UserLogOutageTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace userlog
} // namespace
} // namespace kro
