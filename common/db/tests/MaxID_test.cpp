#include "common/db/MaxID.h"
#include "common/db/tests/SchemaTestFixture.h"

namespace kro {
namespace {

class MaxIDTest : public test::SchemaTest {};

TEST_P(MaxIDTest, FreshDatabase) {
    BaseRun();
    QString err;
    const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
    ASSERT_TRUE(ids.has_value()) << qPrintable(err);
    // The root row is the only group and the first operator the only account; today's alert table is not made.
    const std::map<int, qint64> want{{1, 0},  {5, 0},  {6, 0},  {8, 0},  {9, 0}, {10, 0},
                                     {11, 0}, {21, 0}, {31, 0}, {41, 0}, {42, 0}};
    EXPECT_EQ(ids->Counters, want);
    EXPECT_EQ(ids->MaxSwitchID, 0);
    EXPECT_EQ(ids->TicketBase, 0);
}

TEST_P(MaxIDTest, HighestKeysOfEveryTable) {
    BaseRun();
    QString err;
    ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    const QString device = QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                          "PID_Department, DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED) VALUES "
                                          "(:pID, 'x', 0, 0, 0, :pType, 0, 'ip', 0, 0)");
    for (const auto& [id, type] : std::vector<std::pair<int, int>>{{5, 0}, {7, 0}, {1001, 1}, {1350, 1}, {900, 1}}) {
        Exec(device, {{QStringLiteral("pID"), id}, {QStringLiteral("pType"), type}});
    }
    Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName) VALUES (9, 'u', 'U', 'u')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('a')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (6, 'b')"));
    Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No) VALUES (11, 1, 1)"));
    Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, 33, 'g', 0)"));
    Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (81, 99, 'g', 0)"));
    Exec(QStringLiteral("INSERT INTO PermitRule (Rule_ID, RuleName) VALUES (4, 'r')"));
    Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID) VALUES (6000000000)"));
    Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName) VALUES (2, 'p')"));
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (12, 1, 's')"));
    Exec(QStringLiteral("INSERT INTO SL_AlertProfile (ProfileID) VALUES (3)"));
    Exec(QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID) VALUES (8)"));
    Exec(QStringLiteral("INSERT INTO Alert_20241230 (TicketNo, LogDate, LogTime, DEVICE_ID) VALUES (77, 1, 1, 1)"));
    Schema().Columns().CreateTable(QStringLiteral("Alert_20241229"));
    Exec(QStringLiteral("INSERT INTO Alert_20241229 (TicketNo, LogDate, LogTime, DEVICE_ID) VALUES (99, 1, 1, 1)"), {});

    const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
    ASSERT_TRUE(ids.has_value()) << qPrintable(err);
    const std::map<int, qint64> want{{1, 7},   {5, 9},  {6, 6},   {8, 33}, {9, 4}, {10, 6000000000},
                                     {11, 11}, {21, 2}, {31, 12}, {41, 3}, {42, 8}};
    EXPECT_EQ(ids->Counters, want);
    EXPECT_EQ(ids->MaxSwitchID, 1350);
    EXPECT_EQ(ids->TicketBase, 77);
    EXPECT_EQ(RaisedMaxDeviceCount(ids->MaxSwitchID, 300), 550);
}

// Alerts an earlier run left open hold ticket numbers that today's history does not show yet: the base is the
// highest number of either.
TEST_P(MaxIDTest, TicketBaseCoversTheOpenAlertsOfAnEarlierRun) {
    BaseRun();
    QString err;
    ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    const QString open =
        QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, "
                       "LogCode, LogCode2, LogCode3, State) VALUES (:pTicket, 1, 1, 1, 1, 1, 1, 0, 0)");
    const QString closed =
        QStringLiteral("INSERT INTO Alert_20241230 (TicketNo, LogDate, LogTime, DEVICE_ID) VALUES (:pTicket, 1, 1, 1)");
    struct Case {
        const QString* Sql;
        qint64 Ticket;
        qint64 Base;
    };
    const Case cases[] = {{&closed, 40, 40}, {&open, 52, 52}, {&closed, 45, 52}, {&open, 12, 52}, {&closed, 60, 60}};
    for (const Case& c : cases) {
        Exec(*c.Sql, {{QStringLiteral("pTicket"), c.Ticket}});
        const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
        ASSERT_TRUE(ids.has_value()) << qPrintable(err);
        EXPECT_EQ(ids->TicketBase, c.Base) << c.Ticket;
    }
}

TEST_P(MaxIDTest, AFailedQueryFailsTheLoadInsteadOfStartingAtZero) {
    BaseRun();
    Exec(QStringLiteral("DROP TABLE Manager"));
    Exec(QStringLiteral("CREATE TABLE Manager (Other INTEGER)"));
    QString err;
    EXPECT_FALSE(Load_Max_ID(Db(), FNow.date(), &err).has_value());
    EXPECT_TRUE(err.contains(QLatin1String("UserIDX"))) << qPrintable(err);
    EXPECT_FALSE(Get_Max_ID(Db(), QStringLiteral("Manager"), QStringLiteral("UserIDX"), QString(), 1, {}, &err));
    // A table that is not there holds no key: its default.
    Exec(QStringLiteral("DROP TABLE Manager"));
    EXPECT_EQ(Get_Max_ID(Db(), QStringLiteral("Manager"), QStringLiteral("UserIDX"), QString(), 1), 1);
    EXPECT_FALSE(Get_Max_ID(Db(), QStringLiteral("Device"), QStringLiteral("x;y"), QString(), 1).has_value());
    // So does an AUTOINC table: the load goes on with its default.
    Exec(QStringLiteral("CREATE TABLE Manager (UserIDX INTEGER)"));
    Exec(QStringLiteral("DROP TABLE IP_Users"));
    const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
    ASSERT_TRUE(ids.has_value()) << qPrintable(err);
    EXPECT_EQ(ids->Counters.at(6), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, MaxIDTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

TEST(MaxID, RaisedMaxDeviceCount) {
    const struct {
        qint64 MaxSwitch;
        int Count;
        std::optional<int> Want;
    } cases[] = {{1350, 300, 550}, {1300, 300, 500}, {1299, 300, std::nullopt}, {0, 300, std::nullopt}, {1000, 0, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(RaisedMaxDeviceCount(c.MaxSwitch, c.Count), c.Want) << c.MaxSwitch;
    }
}

} // namespace
} // namespace kro
