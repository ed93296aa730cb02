/*
 * Runs TDMTables against live databases, once for each engine that DatabaseEngines() lists. The
 * fixture sets up a server database, opens the console's sessions with the same options, adds the
 * local database and last builds TDMTables on those sessions. Between calls the tests insert rows
 * or drop a column, then read back row counts and column names, so they judge the tables
 * themselves and not just the return values. A test has to call Open() first, because Sessions and
 * Tables are null until then.
 */
#include "console/data/UD_DMTables.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include "common/CU_IniFile.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <gtest/gtest.h>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TServerDatabase;
using test::TServerDatabaseSetup;

class DMTablesTest : public ::testing::TestWithParam<std::string> {
protected:
    DMTablesTest() : Side(0) {}

    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void and hands its results over through the members.
    void Open(TServerDatabaseSetup Setup = {}) {
        Database = std::make_unique<TServerDatabase>(GetParam(), Side.Options(), Setup);
        ASSERT_TRUE(Database->Ok()) << qPrintable(Database->Error());
        QString error;
        Sessions = TDMSessions::Open(Side.Options(), &error);
        ASSERT_NE(Sessions, nullptr) << qPrintable(error);
        ASSERT_TRUE(
            Sessions->OpenLocal(TeDM::DataFolderOf(Side.Options().AppPath, QStringLiteral("127.0.0.1")), &error))
            << qPrintable(error);
        Tables = std::make_unique<TDMTables>(*Sessions);
    }

    // Names are lower-cased because PostgreSQL folds unquoted names to lower case while SQLite
    // keeps the spelling of the CREATE statement. A failed lookup gives an empty list, which
    // cannot equal a list of expected names.
    static QStringList Columns(TKroDatabase& Db, const QString& Table) {
        QStringList names;
        for (const TColumnInfo& c : Db.Columns(Table, nullptr).value_or(std::vector<TColumnInfo>{})) {
            names << c.Name.toLower();
        }
        return names;
    }
    // Returns -1 when the query fails, so a missing table is never taken for an empty one in a
    // check against 0.
    static qint64 Count(TKroDatabase& Db, const QString& Table) {
        TKroQuery q(Db);
        if (!q.Exec(QStringLiteral("SELECT COUNT(*) FROM ") + Db.Quote(Table)) || !q.Next()) {
            return -1;
        }
        return q.Value(0).toLongLong();
    }
    static bool Exec(TKroDatabase& Db, const QString& Sql) {
        TKroQuery q(Db);
        return q.Exec(Sql);
    }

    // Members are destroyed in reverse order: Tables goes before the sessions it was built on, and
    // Side, whose options the others were given, goes last.
    TConsoleSide Side;
    std::unique_ptr<TServerDatabase> Database;
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TDMTables> Tables;
};

// Each text is one column definition such as "PortNo INTEGER". The parse result is dereferenced
// directly, so every text passed in must be a valid definition.
TTableDef ResultLayout(const char* Name, std::initializer_list<const char*> Columns) {
    TTableDef def;
    def.Name = QString::fromLatin1(Name);
    for (const char* c : Columns) {
        def.Columns.push_back(*ParseColumnDef(QString::fromLatin1(c)));
    }
    return def;
}

// A row is inserted before each repeated call, so a count of 0 afterwards shows that the call
// removed it.
TEST_P(DMTablesTest, OpenEmptyTableMakesEmptiesOrRemakes) {
    Open();
    const TTableDef traffic = ResultLayout("TrafficTable", {"PortNo INTEGER", "InOctets LARGEINT", "Name VARCHAR(30)"});
    const TTableDef widened =
        ResultLayout("TrafficTable", {"PortNo INTEGER", "InOctets LARGEINT", "OutOctets LARGEINT", "Name VARCHAR(30)"});
    // Memory has to come first: its pass checks that the local database has no TrafficTable, and
    // the Local pass then creates one there.
    for (const TResultPlace place : {TResultPlace::Memory, TResultPlace::Local}) {
        TKroDatabase& db = place == TResultPlace::Memory ? Sessions->Memory() : Sessions->Local();
        QString error;
        ASSERT_TRUE(Tables->OpenEmptyTable(traffic, place, &error)) << qPrintable(error);
        EXPECT_EQ(Columns(db, traffic.Name), (QStringList{"portno", "inoctets", "name"}));
        if (place == TResultPlace::Memory) {
            EXPECT_FALSE(Sessions->Local().TableExists(traffic.Name, nullptr).value_or(true));
        }
        // value_or(true) counts a failed lookup as "the table exists", so an error fails the check
        // instead of passing as absence.
        EXPECT_FALSE(Sessions->Server().TableExists(traffic.Name, nullptr).value_or(true));
        ASSERT_TRUE(Exec(db, QStringLiteral("INSERT INTO TrafficTable (PortNo, InOctets) VALUES (1, 2)")));
        // The same layout again: emptied.
        ASSERT_TRUE(Tables->OpenEmptyTable(traffic, place, &error)) << qPrintable(error);
        EXPECT_EQ(Count(db, traffic.Name), 0);
        ASSERT_TRUE(Exec(db, QStringLiteral("INSERT INTO TrafficTable (PortNo, InOctets) VALUES (1, 2)")));
        // Another layout under the same name: made again with it.
        ASSERT_TRUE(Tables->OpenEmptyTable(widened, place, &error)) << qPrintable(error);
        EXPECT_EQ(Columns(db, traffic.Name), (QStringList{"portno", "inoctets", "outoctets", "name"}));
        EXPECT_EQ(Count(db, traffic.Name), 0);
    }
    // Names that are no table name, and a layout without columns, change nothing.
    for (const char* bad : {"Traffic; DROP TABLE SiteInfo", "", "2026Traffic"}) {
        TTableDef def = traffic;
        def.Name = QString::fromLatin1(bad);
        QString error;
        EXPECT_FALSE(Tables->OpenEmptyTable(def, TResultPlace::Memory, &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(Tables->OpenEmptyTable(ResultLayout("NoColumns", {}), TResultPlace::Local, &error));
    // SiteInfo is the table that the first bad name would drop if its text reached the database as
    // SQL.
    EXPECT_TRUE(Sessions->TableExists(QStringLiteral("SiteInfo")));
}

TEST_P(DMTablesTest, CreateOrEmptyRules) {
    Open();
    QString error;
    ASSERT_TRUE(Tables->CreateTables(QDate(2026, 6, 15), &error)) << qPrintable(error);
    TKroDatabase& memory = Sessions->Memory();
    ASSERT_TRUE(Exec(memory, QStringLiteral("INSERT INTO TempSysLog (HostName) VALUES ('h')")));
    ASSERT_TRUE(Exec(memory, QStringLiteral("INSERT INTO MdsLog (SrcIP) VALUES ('10.0.0.1')")));
    ASSERT_TRUE(Exec(memory, QStringLiteral("INSERT INTO PermitRule (Rule_ID, RuleName) VALUES (1, 'r')")));
    // Each of the four tables now holds one row, so the counts below tell which call emptied which
    // table.
    ASSERT_TRUE(Exec(memory, QStringLiteral("INSERT INTO MDS_Detect (Device_ID, iDetectTime, SeqNo, DetectDate) "
                                            "VALUES (1001, 1, 1, 1)")));
    // The detection log view empties its table before each listing; the others are emptied by the start.
    Tables->CreateMdsLogTable();
    EXPECT_EQ(Count(memory, QStringLiteral("MdsLog")), 0);
    // PermitRule still has its row here, which shows that emptying MdsLog leaves its neighbours
    // alone.
    EXPECT_EQ(Count(memory, QStringLiteral("PermitRule")), 1);
    ASSERT_TRUE(Tables->CreateTempSysLogTable(&error)) << qPrintable(error);
    EXPECT_EQ(Count(memory, QStringLiteral("TempSysLog")), 0);
    ASSERT_TRUE(Tables->CreatePermitRuleTable(&error)) << qPrintable(error);
    EXPECT_EQ(Count(memory, QStringLiteral("PermitRule")), 0);
    ASSERT_TRUE(Tables->CreateMDSHistoryTable(QStringLiteral("MDS_Detect"), &error)) << qPrintable(error);
    EXPECT_EQ(Count(memory, QStringLiteral("MDS_Detect")), 0);
    // The numbering of the syslog rows starts again with the table.
    ASSERT_TRUE(Exec(memory, QStringLiteral("INSERT INTO TempSysLog (HostName) VALUES ('h')")));
    // This is the second row ever inserted into TempSysLog, but the first since it was emptied. A
    // counter that survived the emptying would give LogID 2; a restarted one gives 1.
    TKroQuery q(memory);
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT LogID FROM TempSysLog")) && q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 1);

    // Names outside the lists make nothing anywhere.
    EXPECT_FALSE(Tables->CreateMDSHistoryTable(QStringLiteral("SiteInfo"), &error));
    // CreateUserLogTable is called without a result to check, so the refusal of both names is
    // judged by looking at the tables afterwards.
    Tables->CreateUserLogTable(QStringLiteral("Device"));
    Tables->CreateUserLogTable(QStringLiteral("UserLog_26"));
    EXPECT_FALSE(Sessions->TableExists(QStringLiteral("UserLog_26")));
    EXPECT_EQ(Columns(Sessions->Server(), QStringLiteral("Device")),
              Columns(Database->Db(), QStringLiteral("Device"))); // untouched
}

TEST_P(DMTablesTest, TableHasFieldAndServerColumns) {
    TServerDatabaseSetup setup;
    // Makes the fixture create the dated tables too; the day's MDS_ table is needed below to lose
    // its "ssid" column.
    setup.DatedTables = true;
    Open(setup);
    QString error;
    // The lookup ignores case. Its result has three states: true, false for a table without the
    // column, and no value when the table cannot be examined, so a caller can tell "no such
    // column" from "could not look".
    EXPECT_EQ(Tables->TableHasField(QStringLiteral("Manager"), QStringLiteral("idkey"), &error), true);
    EXPECT_EQ(Tables->TableHasField(QStringLiteral("Manager"), QStringLiteral("Nope"), &error), false);
    EXPECT_FALSE(Tables->TableHasField(QStringLiteral("NoTable"), QStringLiteral("A"), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("NoTable"))) << qPrintable(error);
    EXPECT_FALSE(Tables->TableHasField(QStringLiteral("a;b"), QStringLiteral("A"), &error).has_value());
    ASSERT_TRUE(Tables->CheckServerColumns(&error)) << qPrintable(error);

    // A detection table without "ssid" stops the start, unless the options say the tables were converted.
    const QString day = TableNames::Dated(QStringLiteral("MDS_"), setup.Today);
    TColumnOps ops(Database->Db(), {});
    ops.Delete_Field(day, QStringLiteral("ssid"));
    // Delete_Field reports through the collected failures. Without this check a column that was
    // not removed would show up later as a wrong result of CheckServerColumns.
    ASSERT_TRUE(ops.TakeFailures().isEmpty());
    EXPECT_FALSE(Tables->CheckServerColumns(&error));
    EXPECT_TRUE(error.contains(day + QStringLiteral(".ssid"))) << qPrintable(error);
    // The setting takes effect on the next CheckServerColumns call without reopening the sessions.
    // It lifts the demand for "ssid" while the table stays as it is.
    Side.Options().IniFile().WriteString(QStringLiteral("Init"), QStringLiteral("MDSTableConveted"),
                                         QStringLiteral("1"));
    EXPECT_TRUE(Tables->CheckServerColumns(&error)) << qPrintable(error);
    EXPECT_FALSE(Columns(Database->Db(), day).contains(QStringLiteral("ssid"))); // never added by the console
}

INSTANTIATE_TEST_SUITE_P(Engines, DMTablesTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         test::EngineParamName);

} // namespace
} // namespace kro::console
