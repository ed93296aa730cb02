/*
 * Checks how RunOnPgMaintenance keeps one PostgreSQL session per thread, against a real server.
 * The tests tell sessions apart by the number of the server process behind them: the same number
 * means the session was kept, another one that it was opened anew.
 */
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <thread>

namespace kro::test {
namespace {

class PgMaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto server = PostgresFromEnv();
        if (!server) {
            // Both branches leave SetUp and keep the test body from running, so the empty result
            // is not dereferenced below.
            if (PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture (KRO_TEST_PG_HOST)";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        FServer = *server;
    }

    // The server process of this thread's maintenance session; 0 when the statement failed.
    QString SessionPid() {
        QStringList pid;
        QString error;
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(RunOnPgMaintenance(FServer, {QStringLiteral("SELECT pg_backend_pid()")}, &error, &pid))
            << error.toStdString();
        return pid.value(0, QStringLiteral("0"));
    }

    PgServer FServer;
};

TEST_F(PgMaintenanceTest, ThreadKeepsItsSessionThroughAFailedStatement) {
    const QString pid = SessionPid();
    QString error;
    // The first statement succeeds and the second fails, so the error has to name the missing
    // table.
    EXPECT_FALSE(RunOnPgMaintenance(FServer, {QStringLiteral("SELECT 1"), QStringLiteral("SELECT * FROM kro_no_table")},
                                    &error));
    EXPECT_TRUE(error.contains(QStringLiteral("kro_no_table"))) << error.toStdString();
    EXPECT_EQ(SessionPid(), pid);

    // Another thread has a session of its own.
    QString other;
    // The join comes before other is read, as the thread writes it by reference.
    std::thread([&] { other = SessionPid(); }).join();
    EXPECT_NE(other, pid);
    // A failed query gives "0", which would also differ from pid and pass the check above.
    EXPECT_NE(other, QStringLiteral("0"));
}

TEST_F(PgMaintenanceTest, SessionTheServerEndedIsOpenedAgain) {
    const QString pid = SessionPid();
    QString error;
    // Ended from a session of its own; the call returns once the server process is gone.
    QStringList ended;
    ASSERT_TRUE(RunOnPgAs(FServer, QStringLiteral("postgres"), FServer.User, QString(),
                          {QStringLiteral("SELECT pg_terminate_backend(%1, 60000)").arg(pid)}, &error, &ended))
        << error.toStdString();
    ASSERT_EQ(ended, QStringList{QStringLiteral("true")});

    QStringList pidAgain;
    EXPECT_TRUE(RunOnPgMaintenance(FServer, {QStringLiteral("SELECT pg_backend_pid()")}, &error, &pidAgain))
        << error.toStdString();
    // Stops the test here on an empty list, on which front() would be undefined.
    ASSERT_EQ(pidAgain.size(), 1);
    EXPECT_NE(pidAgain.front(), pid);
}

} // namespace
} // namespace kro::test
