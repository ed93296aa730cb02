// The real KRO_Server on PostgreSQL while its database is out of reach for a while (no session can be had, and
// the sessions it held are ended): new hosts and a detection start that a switch sends then are stored once the
// database is back, without any further report of the switch, and the log says once that the events and the hosts
// waited and once that they are stored.

#include "common/db/KroQuery.h"
#include "testing/DetectionMessages.h"
#include "testing/HostReports.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kro {
namespace {

// A loaded machine's bound for a step of the server.
constexpr int kStepMs = 60000;
// New hosts of 10.9.1.x that a switch reports while the database is away.
constexpr int kHostsDuring = 25;
constexpr std::int32_t kSeqBefore = 700;
constexpr std::int32_t kSeqDuring = 701;

class ServerDatabaseOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto pg = test::PostgresFromEnv();
        if (!pg) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        FPg = *pg;
        Server = std::make_unique<test::ServerProcess>("postgres");
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
    }

    void TearDown() override {
        if (FBlocked) {
            Unblock();
        }
    }

    // The database stops taking sessions and the server's sessions end: to the server it is out of reach.
    bool Block() {
        const QString name = Server->Database().Name;
        QString error;
        FBlocked = test::RunOnPgMaintenance(
            FPg,
            {QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS false").arg(name),
             QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(name)},
            &error);
        EXPECT_TRUE(FBlocked) << qPrintable(error);
        return FBlocked;
    }
    bool Unblock() {
        QString error;
        const bool ok = test::RunOnPgMaintenance(
            FPg, {QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS true").arg(Server->Database().Name)}, &error);
        EXPECT_TRUE(ok) << qPrintable(error);
        FBlocked = !ok;
        return ok;
    }

    // The single number a statement gives; -1 when it cannot be read.
    qint64 Number(const QString& Sql) {
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        return q.Exec(Sql) && q.Next() ? q.Value(0).toLongLong() : -1;
    }
    qint64 HostRows(int Third, int From, int To) {
        const qint64 base = (qint64(10) << 24) | (qint64(9) << 16) | (qint64(Third) << 8);
        return Number(QStringLiteral("SELECT COUNT(*) FROM IPM_DATA WHERE IP_No BETWEEN %1 AND %2")
                          .arg(base + From)
                          .arg(base + To));
    }
    qint64 OpenDetections(std::int32_t Seq) {
        return Number(QStringLiteral("SELECT COUNT(*) FROM MDS_Tmp WHERE SeqNo = %1").arg(Seq));
    }
    // Entries of the daily log that hold Text. The log is kept in more than one form: an entry is told by its
    // time (to the millisecond).
    int LogCount(const QString& Text) const {
        static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d"));
        QSet<QString> entries;
        for (const QString& line : Server->DailyLog().split(QLatin1Char('\n'))) {
            if (line.contains(Text)) {
                entries.insert(time.match(line).captured());
            }
        }
        return static_cast<int>(entries.size());
    }

    static std::vector<QByteArray> Hosts(int Third, int From, int To) {
        std::vector<QByteArray> entries;
        for (int n = From; n <= To; ++n) {
            test::HostReport h;
            h.Mac = {0x00, 0x50, 0x56, 0x09, static_cast<std::uint8_t>(Third), static_cast<std::uint8_t>(n)};
            h.IP = {10, 9, static_cast<std::uint8_t>(Third), static_cast<std::uint8_t>(n)};
            h.Port = static_cast<std::uint8_t>(1 + n % 8);
            entries.push_back(h.Entry());
        }
        return entries;
    }
    static QByteArray DetectionStart(std::int32_t Seq) {
        return test::Message(11, test::Detection(Seq, static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch())),
                             {});
    }

    test::PgServer FPg;
    std::unique_ptr<test::ServerProcess> Server;
    bool FBlocked = false;
};

TEST_F(ServerDatabaseOutageTest, HostsAndDetectionsThatCameDuringAnOutageAreStoredAfterIt) {
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    const auto agent = Server->ConnectAgent(1, QStringLiteral("outage-sw"));
    ASSERT_NE(agent, nullptr);
    // With the database there: a host and a detection stored as they come.
    ASSERT_TRUE(agent->SendMessages(Hosts(0, 1, 1)) && agent->SendMessages({DetectionStart(kSeqBefore)}) &&
                agent->Echo());
    ASSERT_TRUE(test::WaitUntil([&] { return HostRows(0, 1, 1) == 1 && OpenDetections(kSeqBefore) == 1; }, kStepMs))
        << Server->DailyLog().toStdString();

    ASSERT_TRUE(Block());
    ASSERT_TRUE(agent->SendMessages(Hosts(1, 1, kHostsDuring)));
    ASSERT_TRUE(agent->SendMessages({DetectionStart(kSeqDuring)}));
    ASSERT_TRUE(agent->Echo()); // the switch is served all the while
    // Both met the outage and said so.
    const QString hostsWait = QStringLiteral("new hosts wait (one per host slot) until it is back");
    const QString eventsWait = QStringLiteral("writes wait for the next drain");
    // The outage lasts until the server's lock check has found the database away twice (some seconds).
    const QString lockAway = QStringLiteral("cannot check the server lock");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return LogCount(hostsWait) >= 1 && LogCount(eventsWait) >= 1 && LogCount(lockAway) >= 2; }, kStepMs))
        << Server->DailyLog().toStdString();
    EXPECT_TRUE(Server->Running());
    ASSERT_TRUE(Unblock());

    // Stored with no further report of the switch.
    const QString hostsBack =
        QStringLiteral("the database is back: %1 new hosts that came while it was away are stored").arg(kHostsDuring);
    const QString eventsBack = QStringLiteral("the database is back: the events that waited are stored");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return HostRows(1, 1, kHostsDuring) == kHostsDuring && OpenDetections(kSeqDuring) == 1 &&
                   LogCount(hostsBack) == 1 && LogCount(eventsBack) == 1;
        },
        kStepMs))
        << Server->DailyLog().toStdString();
    EXPECT_EQ(HostRows(1, 1, kHostsDuring), kHostsDuring);
    EXPECT_EQ(OpenDetections(kSeqDuring), 1);
    EXPECT_EQ(OpenDetections(kSeqBefore), 1);
    EXPECT_EQ(HostRows(0, 1, 1), 1);
    // Said once each, not once a drain.
    EXPECT_EQ(LogCount(hostsWait), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(eventsWait), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(hostsBack), 1);
    EXPECT_EQ(LogCount(eventsBack), 1);
    EXPECT_TRUE(agent->Echo());
    EXPECT_TRUE(Server->Stop()) << Server->Output().toStdString();
}

} // namespace
} // namespace kro
