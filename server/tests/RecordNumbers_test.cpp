// Record numbers that the real KRO_Server hands out (request 1060) beside writers past it, on each engine: rows
// that the consoles' account adds without a number, or with one at the top of the range, never make a console's
// add with a number from the server fail, and never stop a counter, also across a restart of the server.

#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/PgConsoleAccount.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace kro {
namespace {

constexpr int kNumbersReplyMs = 20000;
const test::ServerOperator kBoss{1, QStringLiteral("boss"), QStringLiteral("boss pw 1"), 1, {}};

// A counted kind's table as a console adds to it, the row's number bound as :pN.
struct KindTable {
    std::int32_t Kind;
    const char* Table;
    const char* Column;
    const char* Insert;
};
const KindTable kKinds[] = {
    {11, "RegIP_DATA", "Mgmt_ID", "INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, Registerd) VALUES (:pN, :pN, 7, 1)"},
    {8, "MgmtGroup", "GroupCode",
     "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, :pN, 'g', 0)"},
    {9, "PermitRule", "Rule_ID", "INSERT INTO PermitRule (Rule_ID) VALUES (:pN)"},
    {10, "PermitDevice", "Mgmt_ID", "INSERT INTO PermitDevice (Mgmt_ID) VALUES (:pN)"},
    {31, "Schedule", "ID", "INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (:pN, 1, 's')"},
    {21, "SNMPUserProfile", "ProfileIDX", "INSERT INTO SNMPUserProfile (ProfileIDX, UserName) VALUES (:pN, 'p')"},
    {42, "FWUpgradeProfile", "TaskID", "INSERT INTO FWUpgradeProfile (TaskID) VALUES (:pN)"},
    {6, "IP_Users", "IPUserCode", "INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (:pN, 'u')"},
};

class RecordNumbersTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::optional<test::PgServer> pg = test::PostgresFromEnv();
        if (GetParam() == "postgres" && !pg) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        Server = std::make_unique<test::ServerProcess>(GetParam());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        if (GetParam() == "postgres") {
            Account = std::make_unique<test::PgConsoleAccount>(*pg, Server->Database().Name);
            ASSERT_TRUE(Account->Ok()) << Account->Error().toStdString();
            Server->SetConsoleRole(Account->Name());
        }
        ASSERT_TRUE(Server->AddOperator(kBoss)) << Server->Error().toStdString();
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
        LogIn();
    }

    void TearDown() override {
        Console.reset();
        if (Server) {
            EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
    }

    void LogIn() {
        Console = std::make_unique<test::TTestConsole>();
        ASSERT_TRUE(Console->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort())));
        ASSERT_TRUE(Console->SessionConnect(kNumbersReplyMs));
        const auto reply = Console->Login(kBoss.Key, kBoss.UserID, kBoss.Password, kNumbersReplyMs);
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->Text(48, 254), QStringLiteral("Login OK"));
    }

    void Restart() {
        Console.reset();
        ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
        LogIn();
    }

    // Request 1060 of a kind: the number the server hands out, -1 for no answer.
    std::int32_t Next(std::int32_t Kind) {
        const auto reply =
            Console->Request(TMgmtPacket::Standard(cmdRequestNextID, 0, Kind, 0), kNumbersReplyMs, cmdRequestNextID);
        return reply ? reply->I32(40) : -1;
    }

    // A statement as a writer past the server runs it: the consoles' account on PostgreSQL, a connection of the
    // test's own to the server's file on SQLite. Empty, or the engine's refusal.
    QString Past(const QString& Sql, qint64 N = 0) {
        QString sql = Sql;
        sql.replace(QLatin1String(":pN"), QString::number(N));
        if (Account) {
            QString error;
            return Account->Run(Server->Database().Name, {sql}, &error) ? QString() : error;
        }
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        return q.Exec(sql) ? QString() : q.LastError();
    }

    qint64 Scalar(const QString& Sql) {
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        EXPECT_TRUE(q.Exec(Sql) && q.Next()) << qPrintable(q.LastError());
        return q.Value(0).toLongLong();
    }

    // Every row of a kind's table holds a number of its own.
    void ExpectNoneTwice(const KindTable& K) {
        const QString table = QString::fromLatin1(K.Table);
        const QString column = QString::fromLatin1(K.Column);
        const QString where = K.Kind == 8 ? QStringLiteral(" WHERE GroupType = 80") : QString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(DISTINCT %1) FROM %2%3").arg(column, table, where)),
                  Scalar(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(table, where)))
            << K.Table;
    }

    std::unique_ptr<test::ServerProcess> Server;
    std::unique_ptr<test::PgConsoleAccount> Account;
    std::unique_ptr<test::TTestConsole> Console;
};

// The consoles' editor and import take IP user codes from the server while rows come in without a code (the
// README allows it): each code the server hands out is still free when the console adds its row, a batch drawn
// for an import too, and so after a restart.
TEST_P(RecordNumbersTest, IpUserCodesBesideRowsAddedWithoutOne) {
    const QString unnumbered = QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('past')");
    const QString add = QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (:pN, 'console')");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "after a restart");
        // The editor: a code, rows past the server meanwhile, the console's row.
        const std::int32_t code = Next(6);
        ASSERT_GT(code, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Past(unnumbered), QString());
        }
        EXPECT_EQ(Past(add, code), QString()) << code;
        // The import: codes drawn first, rows past the server between the draws, the rows written afterwards.
        std::set<std::int32_t> drawn;
        for (int i = 0; i < 5; ++i) {
            const std::int32_t c = Next(6);
            ASSERT_GT(c, 0);
            EXPECT_TRUE(drawn.insert(c).second) << c;
            ASSERT_EQ(Past(unnumbered), QString());
        }
        for (std::int32_t c : drawn) {
            EXPECT_EQ(Past(add, c), QString()) << c;
        }
        ASSERT_EQ(Past(unnumbered), QString());
        if (round == 0) {
            Restart();
        }
    }
    ExpectNoneTwice(kKinds[7]);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM IP_Users")), 2 * (1 + 3 + 5 + 5 + 1));
}

// Rows that a console's account adds past the server with the numbers the server would hand out next, and with
// the top number of the range: the server skips the taken numbers, and after a restart the top number is no
// counter's start (every request used to answer 1).
TEST_P(RecordNumbersTest, ATopNumberInAnyTableLeavesTheNextNumbersFree) {
    for (const KindTable& k : kKinds) {
        SCOPED_TRACE(k.Table);
        const QString insert = QString::fromLatin1(k.Insert);
        const std::int32_t first = Next(k.Kind);
        ASSERT_GT(first, 0);
        ASSERT_EQ(Past(insert, first), QString());
        for (qint64 n : {qint64{first} + 1, qint64{first} + 2, qint64{2147483647}}) {
            ASSERT_EQ(Past(insert, n), QString()) << n;
        }
        const std::int32_t next = Next(k.Kind);
        EXPECT_EQ(next, first + 3);
        EXPECT_EQ(Past(insert, next), QString()) << next;
    }
    Restart();
    for (const KindTable& k : kKinds) {
        SCOPED_TRACE(k.Table);
        const QString insert = QString::fromLatin1(k.Insert);
        std::set<std::int32_t> handed;
        for (int i = 0; i < 3; ++i) {
            const std::int32_t n = Next(k.Kind);
            ASSERT_GT(n, 0);
            EXPECT_LT(n, 1000) << "a counter started at the top";
            EXPECT_TRUE(handed.insert(n).second) << n;
            EXPECT_EQ(Past(insert, n), QString()) << n;
        }
        ExpectNoneTwice(k);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordNumbersTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

} // namespace
} // namespace kro
