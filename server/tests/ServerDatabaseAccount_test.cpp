// The real server on PostgreSQL with an account that does not own the database, set up as the README says (CREATE
// on the schema public): the rights it cannot take back are told once per start in the daily log, and the server's
// notices never reach standard error, where a service's output holds only why it failed.

#include "testing/PgConsoleAccount.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(ServerDatabaseAccount, AnAccountThatDoesNotOwnTheDatabasePrintsNoNotices) {
    const std::optional<test::PgServer> pg = test::PostgresFromEnv();
    if (!pg) {
        GTEST_SKIP() << "no PostgreSQL fixture";
    }
    test::ServerProcess server("postgres");
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    const QString database = server.Database().Name;
    const test::PgConsoleAccount account(*pg, database);
    const test::PgConsoleAccount consoles(*pg, database);
    ASSERT_TRUE(account.Ok()) << qPrintable(account.Error());
    ASSERT_TRUE(consoles.Ok()) << qPrintable(consoles.Error());
    QString error;
    ASSERT_TRUE(test::RunOnPgAs(*pg, database, pg->User, QString(),
                                {QStringLiteral("GRANT CREATE ON SCHEMA public TO %1").arg(account.Name())}, &error))
        << qPrintable(error);
    server.SetConsoleRole(consoles.Name());
    server.SetDatabaseAccount(account.Name(), account.Password());

    constexpr int kStarts = 3;
    QString output; // each start writes its own
    for (int start = 0; start < kStarts; ++start) {
        ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
        ASSERT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
        output += server.Output();
    }
    EXPECT_FALSE(output.contains(QLatin1String("WARNING"))) << qPrintable(output);
    EXPECT_FALSE(output.contains(QLatin1String("NOTICE"))) << qPrintable(output);
    EXPECT_EQ(server.DayFiles().count(QLatin1String("still open on the database")), kStarts)
        << qPrintable(server.DayFiles());

    // What the account made goes before its role does.
    test::RunOnPgAs(*pg, database, pg->User, QString(),
                    {QStringLiteral("DROP OWNED BY %1, %2").arg(account.Name(), consoles.Name())}, &error);
}

} // namespace
} // namespace kro
