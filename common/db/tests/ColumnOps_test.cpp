/*
 * Runs the column and table operations against real databases, each test once for every engine
 * that DatabaseEngines() gives. A test starts from a Schedule table with two rows, calls
 * TColumnOps, and then looks at the return value, at the table itself and at the lines logged into
 * FLog. Failures come in two kinds that the tests keep apart: some calls throw EDbError, others
 * return false or just carry on and log a line. The counts of FLog cover the whole test so far, so
 * an added call that logs changes them.
 */
#include "common/db/ColumnOps.h"
#include "common/db/tests/SchemaTestFixture.h"

namespace kro {
namespace {

class ColumnOpsTest : public test::SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // asked for here before the database is used.
        if (HasFatalFailure()) {
            return;
        }
        FOps = std::make_unique<TColumnOps>(Db(), [this](const QString& Line) { FLog << Line; });
        Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Old INTEGER)"));
        // The values 11 and 12 add up to 23, the sum the tests below look for to show that the
        // column kept the values of both rows.
        Exec(QStringLiteral("INSERT INTO Schedule VALUES (1, 'a', 11)"));
        Exec(QStringLiteral("INSERT INTO Schedule VALUES (2, 'b', 12)"));
    }
    std::unique_ptr<TColumnOps> FOps;
};

// Table and column names match in any case. A missing column is a plain false, but a missing table
// or a text that is no table name throws. GetFieldSize does not throw for a missing table: it
// gives -1, as it does for a missing column and for a type without a length.
TEST_P(ColumnOpsTest, FieldExistsAndSize) {
    EXPECT_TRUE(FOps->FieldExists(QStringLiteral("Schedule"), QStringLiteral("name")));
    EXPECT_TRUE(FOps->FieldExists(QStringLiteral("SCHEDULE"), QStringLiteral("OLD")));
    EXPECT_FALSE(FOps->FieldExists(QStringLiteral("Schedule"), QStringLiteral("Nothing")));
    EXPECT_THROW(FOps->FieldExists(QStringLiteral("Device"), QStringLiteral("ID")), EDbError);
    EXPECT_THROW(FOps->FieldExists(QStringLiteral("x;y"), QStringLiteral("ID")), EDbError);
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("NAME")), 20);
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("Old")), -1);
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("Nothing")), -1);
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Device"), QStringLiteral("ID")), -1);
}

TEST_P(ColumnOpsTest, AddFieldToATableWithRows) {
    EXPECT_TRUE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("Count INTEGER DEFAULT 7")));
    EXPECT_TRUE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("Day INTEGER NOT NULL")));
    // limit and Values are key words of SQL, so these two calls work only when the names reach the
    // engine in quotes.
    EXPECT_TRUE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("limit LARGEINT")));
    EXPECT_TRUE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("Values VARCHAR(200)")));
    // Both old rows took the default of 7, which makes 14; Day has no default in its definition,
    // and the old rows got 0.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SUM(Count) FROM Schedule")).toInt(), 14);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Schedule WHERE Day = 0")).toInt(), 2);
    EXPECT_TRUE(FLog.isEmpty()) << qPrintable(FLog.join('|'));
    // The NOT NULL holds for what comes later.
    TKroQuery q(Db());
    // The ID is new, so only the NULL in Day can make this insert fail. It goes through a query of
    // its own because a failure is wanted.
    EXPECT_FALSE(q.Exec(QStringLiteral("INSERT INTO Schedule (ID, Day) VALUES (3, NULL)")));

    // A column that exists, a type the notation does not know and a missing table: each returns
    // false and logs one line, which gives the three lines counted below.
    EXPECT_FALSE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("Count INTEGER")));
    EXPECT_FALSE(FOps->Add_Field(QStringLiteral("Schedule"), QStringLiteral("Bad TEXT")));
    EXPECT_FALSE(FOps->Add_Field(QStringLiteral("Device"), QStringLiteral("X INTEGER")));
    ASSERT_EQ(FLog.size(), 3);
    for (const QString& line : FLog) {
        EXPECT_TRUE(line.startsWith(QLatin1String("Add_Field : "))) << qPrintable(line);
    }
}

TEST_P(ColumnOpsTest, RenameAndChangeTypeKeepValues) {
    EXPECT_TRUE(FOps->RenameField(QStringLiteral("Schedule"), QStringLiteral("Old"), QStringLiteral("TaskType"),
                                  QStringLiteral("Integer")));
    EXPECT_FALSE(FOps->FieldExists(QStringLiteral("Schedule"), QStringLiteral("Old")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SUM(TaskType) FROM Schedule")).toInt(), 23);

    // The size grows from 20 to 80 while the rows keep their names, and no column NameNew may be
    // left beside Name.
    FOps->ChangeFieldType(QStringLiteral("Schedule"), QStringLiteral("Name"), QStringLiteral("VARCHAR(80)"));
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("Name")), 80);
    EXPECT_FALSE(FOps->FieldExists(QStringLiteral("Schedule"), QStringLiteral("NameNew")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Name FROM Schedule WHERE ID = 2")).toString(), QStringLiteral("b"));
    EXPECT_TRUE(FLog.isEmpty()) << qPrintable(FLog.join('|'));

    // A missing column is added.
    EXPECT_TRUE(
        FOps->ChangeFieldType(QStringLiteral("Schedule"), QStringLiteral("Fresh"), QStringLiteral("VARCHAR(10)")));
    // The size of 10 shows that the column was added with the type asked for.
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("Fresh")), 10);
    EXPECT_FALSE(FOps->FieldExists(QStringLiteral("Schedule"), QStringLiteral("FreshNew")));
    EXPECT_TRUE(FLog.isEmpty()) << qPrintable(FLog.join('|'));
}

// A rename or type change that fails on its last step (a view still reads the old column, so it cannot be
// dropped) leaves the table exactly as it was: no new column, the old one with its values.
TEST_P(ColumnOpsTest, FailedRenameOrTypeChangeLeavesNothingHalfDone) {
    Exec(QStringLiteral("CREATE VIEW ScheduleNames AS SELECT ID, Name, Old FROM Schedule"));
    // The column list taken before the failures is compared as a whole, which catches both a lost
    // column and a new one left behind.
    const QStringList before = ColumnNames(QStringLiteral("Schedule"));
    EXPECT_FALSE(FOps->RenameField(QStringLiteral("Schedule"), QStringLiteral("Old"), QStringLiteral("TaskType"),
                                   QStringLiteral("Integer")));
    EXPECT_FALSE(
        FOps->ChangeFieldType(QStringLiteral("Schedule"), QStringLiteral("Name"), QStringLiteral("VARCHAR(80)")));
    EXPECT_EQ(ColumnNames(QStringLiteral("Schedule")), before);
    EXPECT_EQ(FOps->GetFieldSize(QStringLiteral("Schedule"), QStringLiteral("Name")), 20);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SUM(Old) FROM Schedule")).toInt(), 23);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Name FROM ScheduleNames WHERE ID = 2")).toString(), QStringLiteral("b"));
    // One line for each of the two failed calls, and none from anything else.
    ASSERT_EQ(FLog.size(), 2);
    EXPECT_TRUE(FLog[0].startsWith(QLatin1String("RenameField : "))) << qPrintable(FLog[0]);
    // And the connection is usable afterwards, outside any transaction.
    Exec(QStringLiteral("DROP VIEW ScheduleNames"));
    // The same rename passes once the view is gone, which shows that the view alone made it fail.
    EXPECT_TRUE(FOps->RenameField(QStringLiteral("Schedule"), QStringLiteral("Old"), QStringLiteral("TaskType"),
                                  QStringLiteral("Integer")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SUM(TaskType) FROM Schedule")).toInt(), 23);
}

TEST_P(ColumnOpsTest, DeleteFieldWhenPresent) {
    FOps->Delete_Field(QStringLiteral("Schedule"), QStringLiteral("OLD"));
    // The column is already gone; deleting it again is no error and logs nothing. The one line
    // counted below comes from the missing table Device.
    FOps->Delete_Field(QStringLiteral("Schedule"), QStringLiteral("Old"));
    // ColumnNames gives the names in lower case, so one expected list serves both engines.
    EXPECT_EQ(ColumnNames(QStringLiteral("Schedule")), (QStringList{"id", "name"}));
    FOps->Delete_Field(QStringLiteral("Device"), QStringLiteral("Old"));
    ASSERT_EQ(FLog.size(), 1);
    EXPECT_TRUE(FLog[0].startsWith(QLatin1String("Delete Field : ")));
}

TEST_P(ColumnOpsTest, CreateTableOnlyOfTheSystemsNames) {
    // The name is given in lower case, and the table must appear in the system's spelling, as
    // TableNames::Canonical gives it.
    FOps->CreateTable(QStringLiteral("trf_20240105"));
    EXPECT_TRUE(Tables().contains(QStringLiteral("Trf_20240105")));
    EXPECT_THROW(FOps->CreateTable(QStringLiteral("Trf_20240105")), EDbError); // exists
    // "Other" is neither a fixed table nor a dated one, so it is refused although it would be a
    // valid name for the engine.
    EXPECT_THROW(FOps->CreateTable(QStringLiteral("Other")), EDbError);
    FOps->DropTableIfExists(QStringLiteral("Trf_20240105"));
    // Dropping a table that is no longer there must pass without an exception.
    FOps->DropTableIfExists(QStringLiteral("Trf_20240105"));
    EXPECT_FALSE(Tables().contains(QStringLiteral("Trf_20240105")));
}

// EngineName supplies the part of the test name that tells which engine a failure belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, ColumnOpsTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
