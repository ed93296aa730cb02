// The real KRO_Server on PostgreSQL while its database is out of reach for a while (no session can be had, and
// the sessions it held are ended): new hosts, a detection start and drops per minute that a switch sends then are
// stored once the database is back, without any further report of the switch, and the detection that started
// then keeps the drops sent for it later. The log says once that the events, the hosts and the server lock wait
// and once that they are back, in a few lines, none of which calls a record that waited refused.

#include "common/CU_DateUtils.h"
#include "server/tests/OutageTestSupport.h"
#include "testing/DetectionMessages.h"
#include "testing/HostReports.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDateTime>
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
        QString error;
        FBlocked = test::SetPgDatabaseReachable(FPg, Server->Database().Name, false, &error);
        EXPECT_TRUE(FBlocked) << qPrintable(error);
        return FBlocked;
    }
    bool Unblock() {
        QString error;
        const bool ok = test::SetPgDatabaseReachable(FPg, Server->Database().Name, true, &error);
        EXPECT_TRUE(ok) << qPrintable(error);
        FBlocked = !ok;
        return ok;
    }

    qint64 Number(const QString& Sql) { return test::NumberOf(Server->Database(), Sql); }
    qint64 HostRows(int Third, int From, int To) {
        const qint64 base = (qint64(10) << 24) | (qint64(9) << 16) | (qint64(Third) << 8);
        return Number(QStringLiteral("SELECT COUNT(*) FROM IPM_DATA WHERE IP_No BETWEEN %1 AND %2")
                          .arg(base + From)
                          .arg(base + To));
    }
    qint64 OpenDetections(std::int32_t Seq) { return test::OpenDetections(Server->Database(), Seq); }
    int LogCount(const QString& Text) const { return static_cast<int>(Entries(Text).size()); }
    QSet<QString> Entries(const QString& Text = QString()) const {
        return test::LogEntryTimes(Server->DailyLog(), Text);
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
    static std::int32_t Now32() { return static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch()); }
    static QByteArray DetectionStart(std::int32_t Seq, std::int32_t Time) {
        return test::Message(11, test::Detection(Seq, Time), {});
    }
    qint64 MinuteRows(std::int32_t Seq) { return test::MinuteRows(Server->Database(), Seq); }
    qint64 MinuteDrops(std::int32_t Seq) { return test::MinuteDrops(Server->Database(), Seq); }
    qint64 OpenDrops(std::int32_t Seq) { return test::OpenDrops(Server->Database(), Seq); }
    // The minute of packed seconds now, as the server counts the minutes of drops.
    static qint64 MinuteNow() { return DateTimeToPackedTime(ToDateValue(QDateTime::currentDateTime())) / 60; }

    test::PgServer FPg;
    std::unique_ptr<test::ServerProcess> Server;
    bool FBlocked = false;
};

TEST_F(ServerDatabaseOutageTest, WhatCameDuringAnOutageIsStoredAfterItAndToldOnce) {
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    const auto agent = Server->ConnectAgent(1, QStringLiteral("outage-sw"));
    ASSERT_NE(agent, nullptr);
    const std::int32_t timeBefore = Now32();
    const std::int32_t timeDuring = timeBefore + 1;
    const auto drops = [&](std::uint32_t Count) {
        return agent->SendMessages({test::MinSumEntry(kSeqBefore, timeBefore, Count)}) &&
               agent->SendMessages({test::MinSumEntry(kSeqDuring, timeDuring, Count)});
    };
    // With the database there: a host and a detection stored as they come.
    ASSERT_TRUE(agent->SendMessages(Hosts(0, 1, 1)) && agent->SendMessages({DetectionStart(kSeqBefore, timeBefore)}) &&
                agent->Echo());
    ASSERT_TRUE(test::WaitUntil([&] { return HostRows(0, 1, 1) == 1 && OpenDetections(kSeqBefore) == 1; }, kStepMs))
        << Server->DailyLog().toStdString();
    const QSet<QString> before = Entries();

    ASSERT_TRUE(Block());
    ASSERT_TRUE(agent->SendMessages(Hosts(1, 1, kHostsDuring)));
    ASSERT_TRUE(agent->SendMessages({DetectionStart(kSeqDuring, timeDuring)}));
    ASSERT_TRUE(drops(3));
    ASSERT_TRUE(agent->Echo()); // the switch is served all the while
    // All of them met the outage and said so, and so did the server lock's check.
    const QString hostsWait = QStringLiteral("new hosts wait (one per host slot) until it is back");
    const QString eventsWait = QStringLiteral("writes wait for the next drain");
    const QString lockAway = QStringLiteral("cannot check the server lock");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return LogCount(hostsWait) >= 1 && LogCount(eventsWait) >= 1 && LogCount(lockAway) >= 1; }, kStepMs))
        << Server->DailyLog().toStdString();
    EXPECT_TRUE(Server->Running());
    ASSERT_TRUE(Unblock());

    // Stored with no further report of the switch.
    // (The hosts that reached the server while it was away, some or all of the 25.)
    const QString hostsBack = QStringLiteral("new hosts that came while it was away are stored");
    const QString eventsBack = QStringLiteral("the database is back: the events that waited are stored");
    const QString lockBack = QStringLiteral("the database is back: ");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return HostRows(1, 1, kHostsDuring) == kHostsDuring && OpenDetections(kSeqDuring) == 1 &&
                   LogCount(hostsBack) == 1 && LogCount(eventsBack) == 1 &&
                   LogCount(QStringLiteral("TKroDatabase.ServerLock / ") + lockBack) == 1;
        },
        kStepMs))
        << Server->DailyLog().toStdString();
    EXPECT_EQ(HostRows(1, 1, kHostsDuring), kHostsDuring);
    EXPECT_EQ(OpenDetections(kSeqDuring), 1);
    EXPECT_EQ(OpenDetections(kSeqBefore), 1);
    EXPECT_EQ(HostRows(0, 1, 1), 1);
    // Said once each, not once a drain or a check, in a few lines; nothing that waited is called refused.
    EXPECT_EQ(LogCount(hostsWait), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(eventsWait), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(lockAway), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(hostsBack), 1);
    EXPECT_EQ(LogCount(eventsBack), 1);
    EXPECT_EQ(LogCount(QStringLiteral("refused")), 0) << Server->DailyLog().toStdString();
    const QSet<QString> during = Entries() - before;
    EXPECT_LE(during.size(), 10) << Server->DailyLog().toStdString();

    // Drops per minute after the outage, the last in a later minute than the others: both detections have their
    // minutes' rows, with every drop counted once.
    ASSERT_TRUE(drops(5));
    ASSERT_TRUE(
        test::WaitUntil([&] { return OpenDrops(kSeqDuring) == 3 + 5 && OpenDrops(kSeqBefore) == 3 + 5; }, kStepMs))
        << Server->DailyLog().toStdString();
    const qint64 handled = MinuteNow();
    ASSERT_TRUE(test::WaitUntil([&] { return MinuteNow() > handled; }, 2 * kStepMs));
    ASSERT_TRUE(drops(7));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return MinuteDrops(kSeqDuring) == 3 + 5 + 7 && MinuteDrops(kSeqBefore) == 3 + 5 + 7; }, kStepMs))
        << Server->DailyLog().toStdString();
    EXPECT_GE(MinuteRows(kSeqDuring), 1);
    EXPECT_EQ(OpenDrops(kSeqDuring), 3 + 5 + 7);
    EXPECT_EQ(OpenDrops(kSeqBefore), 3 + 5 + 7);
    EXPECT_EQ(LogCount(QStringLiteral("Not Found")), 0) << Server->DailyLog().toStdString();
    EXPECT_TRUE(agent->Echo());
    EXPECT_TRUE(Server->Stop()) << Server->Output().toStdString();
}

} // namespace
} // namespace kro
