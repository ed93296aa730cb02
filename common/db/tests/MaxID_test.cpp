#include "common/db/MaxID.h"
#include "common/db/tests/SchemaTestFixture.h"

namespace kro {
namespace {

// The last number the server's counters hand out.
constexpr qint64 kLastNumber = 2147483646;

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
    Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID) VALUES (6)"));
    Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName) VALUES (2, 'p')"));
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (12, 1, 's')"));
    Exec(QStringLiteral("INSERT INTO SL_AlertProfile (ProfileID) VALUES (3)"));
    Exec(QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID) VALUES (8)"));
    Exec(QStringLiteral("INSERT INTO Alert_20241230 (TicketNo, LogDate, LogTime, DEVICE_ID) VALUES (77, 1, 1, 1)"));
    Schema().Columns().CreateTable(QStringLiteral("Alert_20241229"));
    Exec(QStringLiteral("INSERT INTO Alert_20241229 (TicketNo, LogDate, LogTime, DEVICE_ID) VALUES (99, 1, 1, 1)"), {});

    const std::map<int, qint64> want{{1, 7},   {5, 9},  {6, 6},   {8, 33}, {9, 4}, {10, 6},
                                     {11, 11}, {21, 2}, {31, 12}, {41, 3}, {42, 8}};
    auto load = [&](const char* Step) {
        const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
        ASSERT_TRUE(ids.has_value()) << qPrintable(err);
        EXPECT_EQ(ids->Counters, want) << Step;
        EXPECT_EQ(ids->MaxSwitchID, 1350) << Step;
        EXPECT_EQ(ids->TicketBase, 77) << Step;
        EXPECT_EQ(RaisedMaxDeviceCount(ids->MaxSwitchID, 300), 550) << Step;
    };
    load("lower half");
    // Numbers that writers gave in the upper half of the range, the top among them, and past it: no counter
    // starts there (the numbers handed out are looked up free where they are taken).
    for (const char* sql : {
             "INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName) VALUES (2147483647, 'v', 'V', 'v')",
             "INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (2147483647, 'top')",
             "INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No) VALUES (2147483647, 2, 2)",
             "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, 2147483647, 'g', 0)",
             "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, 1073741824, 'g', 0)",
             "INSERT INTO PermitRule (Rule_ID, RuleName) VALUES (2147483647, 't')",
             "INSERT INTO PermitDevice (Mgmt_ID) VALUES (6000000000)",
             "INSERT INTO SNMPUserProfile (ProfileIDX, UserName) VALUES (2147483647, 'p')",
             "INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (2147483647, 1, 's')",
             "INSERT INTO SL_AlertProfile (ProfileID) VALUES (2147483647)",
             "INSERT INTO FWUpgradeProfile (TaskID) VALUES (2147483647)",
         }) {
        Exec(QString::fromLatin1(sql));
    }
    load("upper half");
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

// What a writer past the server may insert into each counted kind's table, numbered :pN.
struct KindRow {
    int Kind;
    const char* Insert;
};
const KindRow kKindRows[] = {
    {1, "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, DeviceType, "
        "IPMGMTMODE, IP, Is_PoE, DELETED) VALUES (:pN, 'x', 0, 0, 0, 0, 0, 'ip', 0, 0)"},
    {5, "INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName) VALUES (:pN, 'u', 'U', 'u')"},
    {6, "INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (:pN, 'u')"},
    {11, "INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No) VALUES (:pN, :pN, 1)"},
    {8, "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, :pN, 'g', 0)"},
    {9, "INSERT INTO PermitRule (Rule_ID) VALUES (:pN)"},
    {10, "INSERT INTO PermitDevice (Mgmt_ID) VALUES (:pN)"},
    {21, "INSERT INTO SNMPUserProfile (ProfileIDX, UserName) VALUES (:pN, 'p')"},
    {31, "INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (:pN, 1, 's')"},
    {41, "INSERT INTO SL_AlertProfile (ProfileID) VALUES (:pN)"},
    {42, "INSERT INTO FWUpgradeProfile (TaskID) VALUES (:pN)"},
};

// The number the server hands out next of each kind is free in its table: rows taken past the server right
// above the last number handed out are skipped, a number given at the top does not matter, and past the top the
// free numbers from 1 come. A group code of another group type is no group code of type 80.
TEST_P(MaxIDTest, TheNextNumberOfEveryKindIsFreeInItsTable) {
    BaseRun();
    QString err;
    // The number handed out after After; -1 for none.
    auto Next = [&](int Kind, qint64 After) -> qint64 {
        const auto free = Take_Free_ID(Db(), Kind, After, kLastNumber, &err);
        return free ? free->Number : -1;
    };
    for (const KindRow& k : kKindRows) {
        const QString insert = QString::fromLatin1(k.Insert);
        for (qint64 n : {11, 12, 14, 2147483646}) {
            Exec(insert, {{QStringLiteral("pN"), n}});
        }
        // IP users: the table's own next number, above the mark that the given 14 moved.
        EXPECT_EQ(Next(k.Kind, 10), k.Kind == 6 ? 15 : 13) << k.Kind << ": " << qPrintable(err);
        EXPECT_TRUE(HasNumberTable(k.Kind));
        if (k.Kind == 6) {
            continue; // the table's own numbering, from its mark: cases of their own
        }
        EXPECT_FALSE(Take_Free_ID(Db(), k.Kind, 10, kLastNumber, &err).value_or(TFreeID{0, true}).Reserved);
        EXPECT_EQ(Next(k.Kind, 0), 1) << k.Kind;
        EXPECT_EQ(Next(k.Kind, 13), 13 + 2) << k.Kind;
        // Past the top: from 1 again.
        EXPECT_EQ(Next(k.Kind, 2147483645), 1) << k.Kind;
    }
    Exec(QStringLiteral(
        "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (81, 13, 'other', 0)"));
    EXPECT_EQ(Next(8, 10), 13);
    for (int kind : {2, 3, 4, 7, 15, 0}) {
        EXPECT_FALSE(HasNumberTable(kind)) << kind;
        EXPECT_FALSE(Take_Free_ID(Db(), kind, 10, kLastNumber, &err).has_value()) << kind;
    }
    // A table that cannot be read hands out nothing.
    Exec(QStringLiteral("DROP TABLE Schedule"));
    EXPECT_FALSE(Take_Free_ID(Db(), 31, 10, kLastNumber, &err).has_value());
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
