#include "common/db/ServerLockKeeper.h"

#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kro {
namespace {

// The process id of the session that holds the server lock; 0 for none.
qint64 LockHolder(TKroDatabase& Admin) {
    TKroQuery q(Admin);
    EXPECT_TRUE(q.Prepare(QStringLiteral("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                         "objid = :p AND database = (SELECT oid FROM pg_database WHERE datname = "
                                         "current_database())")));
    q.Bind(QStringLiteral("p"), TKroDatabase::ServerLockKey);
    EXPECT_TRUE(q.Exec()) << qPrintable(q.LastError());
    return q.Next() ? q.Value(0).toLongLong() : 0;
}

bool Terminate(TKroDatabase& Admin, qint64 Pid) {
    TKroQuery q(Admin);
    EXPECT_TRUE(q.Prepare(QStringLiteral("SELECT pg_terminate_backend(:p)")));
    q.Bind(QStringLiteral("p"), Pid);
    if (!q.Exec() || !q.Next() || !q.Value(0).toBool()) {
        return false;
    }
    // The session is gone once the server lists it no more.
    for (int i = 0; i < 3000; ++i) {
        TKroQuery left(Admin);
        EXPECT_TRUE(left.Prepare(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = :p")));
        left.Bind(QStringLiteral("p"), Pid);
        if (left.Exec() && left.Next() && left.Value(0).toInt() == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ServerLockKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        FTest = std::make_unique<test::TestDatabase>("postgres");
        if (!FTest->Ok()) {
            if (test::PostgresRequired()) {
                FAIL() << qPrintable(FTest->Error());
            }
            GTEST_SKIP() << qPrintable(FTest->Error());
        }
        Server = FTest->Settings();
        Server.ApplicationName = QStringLiteral("KRO_Server");
    }

    TKroDatabase& Admin() { return FTest->Db(); }

    std::unique_ptr<test::TestDatabase> FTest;
    TDbSettings Server;
};

// The lock session ends: the keeper takes the lock again on a new session, or, when another server took it
// first, tells its handler once that this server must stop.
TEST_F(ServerLockKeeperTest, EndedLockSessionIsTakenAgainOrTheServerIsToldToStop) {
    TKroDatabase running(Server);
    std::atomic<int> lost{0};
    QString lostText;
    // Checks only when asked: each case decides when the keeper looks.
    TServerLockKeeper keeper(running, 3600000, [&](const QString& Text) {
        lostText = Text;
        ++lost;
    });
    QString err;
    ASSERT_TRUE(keeper.Start(&err)) << qPrintable(err);
    const qint64 first = LockHolder(Admin());
    ASSERT_NE(first, 0);

    // Nothing happened: still held, by the same session.
    keeper.CheckNow();
    EXPECT_EQ(LockHolder(Admin()), first);

    // Ended by an administrator: a new session holds it again.
    ASSERT_TRUE(Terminate(Admin(), first));
    EXPECT_EQ(LockHolder(Admin()), 0);
    keeper.CheckNow();
    const qint64 second = LockHolder(Admin());
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(lost.load(), 0);
    {
        TKroDatabase another(Server);
        EXPECT_FALSE(another.LockForServer(&err)); // a second server is still refused
    }

    // Ended again, and another server takes the lock before the keeper looks.
    ASSERT_TRUE(Terminate(Admin(), second));
    TKroDatabase other(Server);
    ASSERT_TRUE(other.LockForServer(&err)) << qPrintable(err);
    keeper.CheckNow();
    EXPECT_EQ(lost.load(), 1);
    EXPECT_TRUE(lostText.contains(QLatin1String("another server took the lock"))) << qPrintable(lostText);
    EXPECT_TRUE(lostText.contains(QLatin1String("this server stops"))) << qPrintable(lostText);
    keeper.CheckNow(); // told once
    EXPECT_EQ(lost.load(), 1);
}

TEST_F(ServerLockKeeperTest, SecondKeeperIsRefusedWhileTheFirstHoldsTheLock) {
    TKroDatabase first(Server);
    TServerLockKeeper keeper(first, 100, {});
    QString err;
    ASSERT_TRUE(keeper.Start(&err)) << qPrintable(err);
    TKroDatabase second(Server);
    TServerLockKeeper refused(second, 100, {});
    EXPECT_FALSE(refused.Start(&err));
    EXPECT_TRUE(err.contains(QLatin1String("another server is running"))) << qPrintable(err);
}

} // namespace
} // namespace kro
