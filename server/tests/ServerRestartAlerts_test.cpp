// Alert tickets of the real KRO_Server over two starts in one day: a switch that dropped its connection leaves an
// open alert when the server stops; the next start closes it into the day's history, and the tickets handed out
// from then on are new numbers, so every later alert reaches that history too.

#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDate>

#include <gtest/gtest.h>

#include <functional>

namespace kro {
namespace {

// A loaded machine's bound for a step of the server.
constexpr int kStepMs = 60000;

bool WaitFor(const std::function<bool()>& Condition) {
    return test::WaitUntil(Condition, kStepMs);
}

class ServerRestartAlertsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString(); }

    // The single number a statement gives; -1 when it cannot be read (the table may not be made yet).
    qint64 Number(const QString& Sql) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        return q.Exec(Sql) && q.Next() ? q.Value(0).toLongLong() : -1;
    }
    qint64 OpenAlerts() { return Number(QStringLiteral("SELECT COUNT(*) FROM CurrentAlert WHERE State = 0")); }
    qint64 AlertRows() { return Number(QStringLiteral("SELECT COUNT(*) FROM CurrentAlert")); }
    QString DayTable() const { return TableNames::Dated(QStringLiteral("Alert_"), QDate::currentDate()); }

    // The switch connects (its open alerts close) and drops again (a new alert opens).
    void ConnectAndDrop() {
        auto agent = Server.ConnectAgent(1, QStringLiteral("sw1"));
        ASSERT_NE(agent, nullptr) << Server.DailyLog().toStdString();
        ASSERT_TRUE(WaitFor([&] { return OpenAlerts() == 0; })) << Server.DailyLog().toStdString();
        agent->Disconnect();
        ASSERT_TRUE(WaitFor([&] { return OpenAlerts() == 1; })) << Server.DailyLog().toStdString();
    }

    test::ServerProcess Server{GetParam()};
};

TEST_P(ServerRestartAlertsTest, TicketsOfASecondStartInOneDayAreNewNumbers) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    ConnectAndDrop();
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    ASSERT_EQ(OpenAlerts(), 1);

    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    for (int i = 0; i < 3; ++i) {
        ConnectAndDrop();
    }
    auto agent = Server.ConnectAgent(1, QStringLiteral("sw1"));
    ASSERT_NE(agent, nullptr);
    // Every alert of both runs is closed and in the day's history, each under a ticket of its own.
    EXPECT_TRUE(WaitFor([&] { return AlertRows() == 0; })) << Server.DailyLog().toStdString();
    const QString table = DayTable();
    const qint64 rows = Number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    EXPECT_GE(rows, 4);
    EXPECT_EQ(Number(QStringLiteral("SELECT COUNT(DISTINCT TicketNo) FROM %1").arg(table)), rows);
    EXPECT_FALSE(Server.DailyLog().contains(QStringLiteral("stays closed in CurrentAlert")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerRestartAlertsTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace
} // namespace kro
