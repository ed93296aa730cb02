/*
 * Starts the console's data module, TeDM, against scripted peers and real databases and checks how
 * the start ends. RecordingHooks replaces the address dialog, the stop box, the termination and
 * the date, so a start runs without a user and leaves its trace in a TStartRecord. The first tests
 * cover the connect tries and a missing database, the parameterized ones the whole start on each
 * engine, and the last one the console's own PostgreSQL account. In each of them the peer comes
 * first, because TConsoleSide takes its port, and the database, where there is one, is ready
 * before DataModuleCreate runs.
 */
#include "console/data/UD_DM.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMTables.h"
#include "console/data/U_NetDeviceObserver.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include "common/CU_IniFile.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TPgPassword;
using test::TScriptedPeer;
using test::TServerDatabase;
using test::TServerDatabaseSetup;
using test::TServerPeer;

// A fixed day keeps the names of dated tables the same whenever the tests run; the hooks hand this
// date to the module.
const QDate kToday(2026, 6, 15);

// What the start showed and asked.
struct TStartRecord {
    QStringList Offered; // texts the address dialog was given
    QStringList Boxes;   // "caption|text" of each stop box
    // The hook only counts the request and returns, so the test goes on and can inspect the module
    // after a failed start.
    int Terminates = 0;
};

// The hooks keep a reference to Record, so it must outlive the module that holds them. Answers are
// given in order, one for each dialog.
TDMStartHooks RecordingHooks(TStartRecord& Record, std::deque<TDialogAnswer> Answers = {},
                             QStringList Arguments = {QStringLiteral("KRO")}) {
    TDMStartHooks hooks;
    // Held by a shared pointer so that copies of the hook draw from one queue; with a queue in
    // each copy, an answer could be given twice.
    auto answers = std::make_shared<std::deque<TDialogAnswer>>(std::move(Answers));
    hooks.NewIPAddress = [&Record, answers](const QString& Current) {
        Record.Offered << Current;
        // A dialog beyond the scripted answers counts as cancelled, so a start that asks too often
        // ends instead of waiting for input.
        if (answers->empty()) {
            return TDialogAnswer{TDialogStatus::Cancelled, QStringLiteral("CANCEL")};
        }
        TDialogAnswer a = answers->front();
        answers->pop_front();
        return a;
    };
    hooks.StopBox = [&Record](const QString& Caption, const QString& Text) {
        Record.Boxes << Caption + QLatin1Char('|') + Text;
    };
    hooks.Terminate = [&Record] { ++Record.Terminates; };
    hooks.Arguments = std::move(Arguments);
    hooks.Today = [] { return kToday; };
    return hooks;
}

QString IniHost(TAppOptions& Options) {
    return Options.IniFile().ReadString(QStringLiteral("Init"), QStringLiteral("Host"), QString());
}

// Unlike a bare lookup, a failure is reported here as a test failure with the database's error;
// the caller then goes on with an empty list.
QStringList ColumnNames(TKroDatabase& Db, const QString& Table) {
    QStringList names;
    QString error;
    const auto columns = Db.Columns(Table, &error);
    EXPECT_TRUE(columns.has_value()) << qPrintable(error);
    for (const TColumnInfo& c : columns.value_or(std::vector<TColumnInfo>{})) {
        names << c.Name.toLower();
    }
    return names;
}

// Same lower-case form and column order as ColumnNames, so comparing the two lists checks the
// order of the columns as well as their names.
QStringList LayoutNames(const TTableDef& Def) {
    QStringList names;
    for (const TColumnDef& c : Def.Columns) {
        names << c.Name.toLower();
    }
    return names;
}

// A failed query is reported at once with the table's name, and -1 keeps it apart from an empty
// table.
qint64 Count(TKroDatabase& Db, const QString& Table) {
    TKroQuery q(Db);
    if (!q.Exec(QStringLiteral("SELECT COUNT(*) FROM ") + Db.Quote(Table)) || !q.Next()) {
        ADD_FAILURE() << qPrintable(Table) << ": " << qPrintable(q.LastError());
        return -1;
    }
    return q.Value(0).toLongLong();
}

void Exec(TKroDatabase& Db, const QString& Sql) {
    TKroQuery q(Db);
    EXPECT_TRUE(q.Exec(Sql)) << qPrintable(Sql) << ": " << qPrintable(q.LastError());
}

// ---- the connect tries ----

enum class TPeerKind { Server, Silent };

// One row describes a start: the peer and address it meets, the dialog answers in order, and what
// must be seen afterwards.
struct TConnectCase {
    const char* Name;
    TPeerKind Peer;
    const char* StartHost;
    bool InstallSwitch;
    std::deque<TDialogAnswer> Answers;
    TDMStartResult Result;
    // The text each dialog opened with, not what was typed into it.
    QStringList Offered;
    int Boxes;           // stop boxes shown (each "Server Connection fail...")
    const char* IniHost; // [Init] Host after the start
};

TDialogAnswer Typed(const char* Text) {
    return {TDialogStatus::Ok, QString::fromLatin1(Text)};
}

// A start makes at most three connect tries, with a dialog after the first and the second failure.
// Only when the third fails too does the stop box appear; a cancelled dialog ends the start
// without one.
TEST(DataModuleConnectTest, TriesDialogsAndBoxes) {
    const TDialogAnswer cancel{TDialogStatus::Cancelled, QStringLiteral("CANCEL")};
    const std::vector<TConnectCase> cases{
        {"first try answers", TPeerKind::Server, "127.0.0.1", false, {}, TDMStartResult::Ready, {}, 0, "127.0.0.1"},
        {"new address after a failure",
         TPeerKind::Server,
         "127.0.0.2",
         false,
         {Typed("127.0.0.1")},
         TDMStartResult::Ready,
         {"127.0.0.2"},
         0,
         "127.0.0.1"},
        {"install switch offers the loopback",
         TPeerKind::Server,
         "127.0.0.2",
         true,
         {Typed("127.0.0.1")},
         TDMStartResult::Ready,
         {"127.0.0.1"},
         0,
         "127.0.0.1"},
        {"three failures, one box",
         TPeerKind::Server,
         "127.0.0.2",
         false,
         {Typed("127.0.0.3"), Typed("127.0.0.4")},
         TDMStartResult::ServerUnreachable,
         {"127.0.0.2", "127.0.0.3"},
         1,
         "127.0.0.4"},
        {"a peer that ends every session",
         TPeerKind::Silent,
         "127.0.0.1",
         false,
         {Typed("127.0.0.1"), Typed("127.0.0.1")},
         TDMStartResult::ServerUnreachable,
         {"127.0.0.1", "127.0.0.1"},
         1,
         "127.0.0.1"},
        {"cancel ends silently",
         TPeerKind::Server,
         "127.0.0.2",
         false,
         {cancel},
         TDMStartResult::Cancelled,
         {"127.0.0.2"},
         0,
         "127.0.0.2"},
    };
    for (const TConnectCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TServerPeer> server;
        std::unique_ptr<TScriptedPeer> silent;
        if (c.Peer == TPeerKind::Server) {
            server = std::make_unique<TServerPeer>();
        } else {
            // This peer accepts the connection but ends the session with no answer, so the try
            // fails after the connect and not because nobody listens.
            silent = std::make_unique<TScriptedPeer>([](const TMgmtPacket&) -> TScriptedPeer::TAnswer {
                return {QByteArray(), true};
            });
        }
        // Exactly one of the two peers exists in a case, and the console is pointed at its port.
        TConsoleSide side(server ? server->Port() : silent->Port());
        TServerDatabase database("sqlite", side.Options());
        ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
        // Set after the fixtures are built, so the start reads the address of the case.
        side.Options().SetHost(QString::fromLatin1(c.StartHost));

        TStartRecord record;
        QStringList args{QStringLiteral("KRO")};
        if (c.InstallSwitch) {
            args << QStringLiteral("/kro_install");
        }
        TeDM dm(side.Options(), side.State(), &side.Bus(), RecordingHooks(record, c.Answers, args));
        EXPECT_EQ(dm.DataModuleCreate(), c.Result);
        EXPECT_EQ(record.Offered, c.Offered);
        EXPECT_EQ(record.Boxes.size(), c.Boxes);
        for (const QString& box : record.Boxes) {
            EXPECT_TRUE(box.startsWith(QStringLiteral("Server Connection fail...|"))) << qPrintable(box);
        }
        // A typed address is stored even if it does not answer, while a cancelled dialog leaves
        // the old one in place.
        EXPECT_EQ(IniHost(side.Options()), QString::fromLatin1(c.IniHost));
        const bool ready = c.Result == TDMStartResult::Ready;
        // Every start that is not Ready asks for termination exactly once, a cancelled one
        // included.
        EXPECT_EQ(record.Terminates, ready ? 0 : 1);
        EXPECT_EQ(dm.Terminated(), !ready);
        EXPECT_EQ(dm.Sessions() != nullptr, ready);
        // The shared observer is made before the server is tried.
        EXPECT_NE(dm.SharedObserver(), nullptr);
        if (ready) {
            // The console data folder is named after the address that answered.
            const QString folder = TeDM::DataFolderOf(side.Options().AppPath, QString::fromLatin1(c.IniHost));
            EXPECT_EQ(side.Options().GetDataPath(), folder);
            EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("KRO_Local.sqlite3"))));
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(dm.ManageSocket(), nullptr);
            EXPECT_TRUE(dm.ManageSocket()->GetConnected());
            EXPECT_NE(dm.DeviceList(), nullptr);
            EXPECT_NE(dm.UserList(), nullptr);
        }
        if (silent) {
            // One connection for the start address and one for each of the two typed answers.
            EXPECT_EQ(silent->Connections(), 3);
        }
    }
}

// eDM() follows the object's lifetime: it is set by the constructor, without DataModuleCreate, and
// is null again once the module is destroyed at the end of the inner block.
TEST(DataModuleConnectTest, EDMIsTheLiveDataModule) {
    TServerPeer server;
    TConsoleSide side(server.Port());
    TStartRecord record;
    {
        TeDM dm(side.Options(), side.State(), &side.Bus(), RecordingHooks(record));
        EXPECT_EQ(eDM(), &dm);
    }
    EXPECT_EQ(eDM(), nullptr);
}

// The peer answers but no TServerDatabase is set up, so the connect succeeds and the database step
// fails. SQLite by default creates a missing file when it opens one, hence the last check that the
// failed start left no empty KRO.sqlite3 behind.
TEST(DataModuleConnectTest, ServerWithoutDatabaseStopsTheStartAndMakesNoFile) {
    TServerPeer server;
    TConsoleSide side(server.Port());
    TStartRecord record;
    TeDM dm(side.Options(), side.State(), &side.Bus(), RecordingHooks(record));
    EXPECT_EQ(dm.DataModuleCreate(), TDMStartResult::DatabaseFailed);
    ASSERT_EQ(record.Boxes.size(), 1);
    EXPECT_TRUE(record.Boxes.front().startsWith(QStringLiteral("DataBase Connection fail...|")));
    // The box names the cause (the missing file), not the network.
    EXPECT_TRUE(record.Boxes.front().contains(QStringLiteral("KRO.sqlite3"))) << qPrintable(record.Boxes.front());
    EXPECT_FALSE(record.Boxes.front().contains(QStringLiteral("Network"))) << qPrintable(record.Boxes.front());
    EXPECT_EQ(record.Terminates, 1);
    EXPECT_TRUE(dm.LastError().contains(QStringLiteral("KRO.sqlite3"))) << qPrintable(dm.LastError());
    EXPECT_FALSE(QFileInfo::exists(QDir(side.Options().AppPath).filePath(QStringLiteral("Data/KRO.sqlite3"))));
}

// ---- the whole start on each engine ----

class DataModuleStartTest : public ::testing::TestWithParam<std::string> {
protected:
    // Reads the port of Server, which works because Server is declared before Side and so is
    // constructed first.
    DataModuleStartTest() : Side(Server.Port()) {}

    // Starts a data module; the result is checked by the caller.
    std::unique_ptr<TeDM> Start(TDMStartResult Expected) {
        auto dm = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), RecordingHooks(Record));
        // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal
        // macros. The module comes back even after an unexpected result, and callers check its
        // pointers where they need them.
        EXPECT_EQ(dm->DataModuleCreate(), Expected) << qPrintable(dm->LastError());
        return dm;
    }

    TServerPeer Server;
    TConsoleSide Side;
    TStartRecord Record;
};

// The first start creates the tables, rows are then added to each kind of table, and the second
// start shows which rows survive. The inner block destroys the first module before the second one
// opens the same databases.
TEST_P(DataModuleStartTest, SecondStartKeepsLocalRowsAndServerTables) {
    TServerDatabase database(GetParam(), Side.Options());
    ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
    const QString userLog = TableNames::Dated(QStringLiteral("UserLog_"), kToday);
    // The year's log must be absent at first, or the check below could not tell that the console
    // made it.
    ASSERT_FALSE(database.Db().TableExists(userLog, nullptr).value_or(true));
    // Decides which half of the user log checks applies: on SQLite the console creates that table,
    // on PostgreSQL it must still be missing after the start.
    const bool makesServerTables = GetParam() == "sqlite";
    {
        auto dm = Start(TDMStartResult::Ready);
        ASSERT_NE(dm->Sessions(), nullptr);
        TDMSessions& s = *dm->Sessions();
        // The server's two tables, made by the console from the server's own layouts where it may create tables
        // (the server's SQLite file); the consoles' account on PostgreSQL may not: the year's operators' log is
        // the server's to make.
        if (makesServerTables) {
            EXPECT_EQ(ColumnNames(database.Db(), userLog), LayoutNames(*KroSchema::LayoutOf(userLog)));
        } else {
            EXPECT_FALSE(database.Db().TableExists(userLog, nullptr).value_or(true));
        }
        EXPECT_EQ(ColumnNames(database.Db(), QStringLiteral("PortDescript")),
                  LayoutNames(*KroSchema::LayoutOf(QStringLiteral("PortDescript"))));
        // The console's own tables, each in its database.
        for (const char* t : {"KRO_Properties", "IpUserEtcData"}) {
            EXPECT_EQ(ColumnNames(s.Local(), QString::fromLatin1(t)), LayoutNames(*TDMTables::Layout(t))) << t;
        }
        for (const char* t :
             {"TempSysLog", "MDS_History", "MDS_Detect", "MDS_HistoryRep", "MdsLog", "TBL_AlertLog", "PermitRule"}) {
            EXPECT_EQ(Count(s.Memory(), QString::fromLatin1(t)), 0) << t;
        }
        // MDS_Detect has no layout of its own in this check; it must carry the columns of
        // MDS_History.
        EXPECT_EQ(ColumnNames(s.Memory(), QStringLiteral("MDS_Detect")),
                  LayoutNames(*TDMTables::Layout("MDS_History")));
        // The two lookups go the other way round: a local table must not turn up on the server,
        // nor a memory table in the local file.
        EXPECT_FALSE(s.Server().TableExists(QStringLiteral("KRO_Properties"), nullptr).value_or(true));
        EXPECT_FALSE(s.Local().TableExists(QStringLiteral("TempSysLog"), nullptr).value_or(true));

        // One row goes into each of the two local tables because the second start treats them
        // differently: KRO_Properties keeps its row and IpUserEtcData is emptied.
        Exec(s.Local(), QStringLiteral("INSERT INTO KRO_Properties (Section, ItemName, Property, Value) "
                                       "VALUES ('FM_Main', 'Split', 'Width', 240)"));
        Exec(s.Local(), QStringLiteral("INSERT INTO IpUserEtcData (EtcCode, EtcName, OldName) VALUES (1, 'a', 'b')"));
        Exec(database.Db(),
             QStringLiteral("INSERT INTO PortDescript (Device_ID, Port_No, Desc_1) VALUES (1001, 1, 'up')"));
        if (makesServerTables) {
            // The dated table name is not a constant, so it is put in place of [TableName] before
            // the statement runs.
            Exec(database.Db(),
                 QStringLiteral("INSERT INTO [TableName] (User_ID, LogDate, LogTime) VALUES ('admin', 1, 2)")
                     .replace(QStringLiteral("[TableName]"), userLog));
        }
        Exec(s.Memory(), QStringLiteral("INSERT INTO MdsLog (SrcIP) VALUES ('10.0.0.1')"));
        EXPECT_TRUE(Record.Boxes.isEmpty()) << qPrintable(Record.Boxes.join(QLatin1Char('\n')));
    }
    // Taken between the two starts, so the later comparison shows whether the second start changed
    // the table's columns.
    const QStringList userLogColumns = ColumnNames(database.Db(), userLog);
    auto dm = Start(TDMStartResult::Ready);
    TDMSessions& s = *dm->Sessions();
    EXPECT_EQ(Count(s.Local(), QStringLiteral("KRO_Properties")), 1);
    EXPECT_EQ(Count(s.Local(), QStringLiteral("IpUserEtcData")), 0);
    EXPECT_EQ(Count(database.Db(), QStringLiteral("PortDescript")), 1);
    if (makesServerTables) {
        EXPECT_EQ(Count(database.Db(), userLog), 1);
        EXPECT_EQ(ColumnNames(database.Db(), userLog), userLogColumns);
    }
    // Rows in memory tables do not carry over from one module to the next.
    EXPECT_EQ(Count(s.Memory(), QStringLiteral("MdsLog")), 0);
    EXPECT_TRUE(Record.Boxes.isEmpty()) << qPrintable(Record.Boxes.join(QLatin1Char('\n')));
    EXPECT_EQ(Record.Terminates, 0);
}

// The first start writes below the console's home only: the working folder gets nothing (no folder ":" from the
// in-memory databases).
TEST_P(DataModuleStartTest, FirstStartLeavesTheWorkingFolderAlone) {
    TServerDatabase database(GetParam(), Side.Options());
    ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
    QTemporaryDir working;
    ASSERT_TRUE(working.isValid());
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process. No ASSERT may stand between here and the
    // line that restores it, since an early return would leave later tests in a folder that is
    // deleted with the QTemporaryDir.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    QStringList left;
    {
        std::unique_ptr<TeDM> dm = Start(TDMStartResult::Ready);
        // Listed while the module is still alive, so files that vanish when the databases close
        // are caught as well; hidden entries count too.
        left = QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QDir::setCurrent(before);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char(',')));
}

TEST_P(DataModuleStartTest, SharedObserverHasNoDeviceAndEndsWithTheModule) {
    TServerDatabase database(GetParam(), Side.Options());
    ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
    std::unique_ptr<TeDM> dm = Start(TDMStartResult::Ready);
    ASSERT_NE(dm->SharedObserver(), nullptr);
    // Both values start as "unset", so finding them empty proves that the function ran and that
    // the observer really reported nothing.
    QString host = QStringLiteral("unset");
    QStringList indexes{QStringLiteral("unset")};
    // The function captures locals by reference and they are read right after, so this relies on
    // Call returning only when the function has finished.
    ASSERT_TRUE(dm->SharedObserver()->Call([&](TNetDeviceObserver& O) {
        host = O.Agent().HostIP();
        indexes = O.PortIfIndexList();
    }));
    EXPECT_TRUE(host.isEmpty()) << qPrintable(host);
    EXPECT_TRUE(indexes.isEmpty());
    // Destroying by hand while the object still exists makes it possible to ask for the observer
    // afterwards.
    dm->DataModuleDestroy();
    EXPECT_EQ(dm->SharedObserver(), nullptr);
}

TEST_P(DataModuleStartTest, YearTableOfTheServerKeepsItsColumns) {
    TServerDatabaseSetup setup;
    setup.DatedTables = true;
    // The fixture and the start must use the same date; otherwise the console would look for
    // another year's table and this one would stay untouched for the wrong reason.
    setup.Today = kToday;
    TServerDatabase database(GetParam(), Side.Options(), setup);
    ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
    const QString userLog = TableNames::Dated(QStringLiteral("UserLog_"), kToday);
    Exec(database.Db(), QStringLiteral("INSERT INTO [TableName] (User_ID) VALUES ('admin')")
                            .replace(QStringLiteral("[TableName]"), userLog));
    const QStringList before = ColumnNames(database.Db(), userLog);
    ASSERT_FALSE(before.isEmpty());
    auto dm = Start(TDMStartResult::Ready);
    EXPECT_EQ(ColumnNames(database.Db(), userLog), before);
    EXPECT_EQ(Count(database.Db(), userLog), 1);
}

// Each case removes one required column from a fresh server database and expects the start to stop
// with a box that names it as table.column, for example "Manager.IDKey".
TEST_P(DataModuleStartTest, MissingServerColumnStopsTheStartNamingIt) {
    struct TCase {
        const char* Table; // "" for the detection table of the day
        const char* Column;
    };
    const TCase cases[] = {
        {"SiteInfo", "PWChangeTerm"}, {"Manager", "IDKey"}, {"Manager", "PWChangeDate"}, {"", "ssid"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        TServerDatabaseSetup setup;
        // Only the case with the empty table name needs the dated tables, as it removes a column
        // from the detection table of the day.
        setup.DatedTables = *c.Table == '\0';
        TServerDatabase database(GetParam(), Side.Options(), setup);
        ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
        const QString table =
            *c.Table != '\0' ? QString::fromLatin1(c.Table) : TableNames::Dated(QStringLiteral("MDS_"), setup.Today);
        TColumnOps ops(database.Db(), {});
        ops.Delete_Field(table, QString::fromLatin1(c.Column));
        ASSERT_TRUE(ops.TakeFailures().isEmpty());
        // Record is shared by all cases of this test, so it is cleared first; boxes and
        // terminations of the previous case would otherwise be counted again.
        Record = {};
        auto dm = Start(TDMStartResult::Failed);
        ASSERT_EQ(Record.Boxes.size(), 1);
        const QString named = table + QLatin1Char('.') + QString::fromLatin1(c.Column);
        EXPECT_TRUE(Record.Boxes.front().contains(named)) << qPrintable(Record.Boxes.front());
        EXPECT_EQ(Record.Terminates, 1);
        // Nothing was added to the server's table, and the start ended before the console's own tables.
        EXPECT_FALSE(ColumnNames(database.Db(), table).contains(QString::fromLatin1(c.Column).toLower()));
        // The local database file would be the first trace of the console's own tables, so its
        // absence shows how early the start ended.
        EXPECT_FALSE(QFileInfo::exists(QDir(TeDM::DataFolderOf(Side.Options().AppPath, QStringLiteral("127.0.0.1")))
                                           .filePath("KRO_Local.sqlite3")));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DataModuleStartTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         test::EngineParamName);

// ---- the console's own account on PostgreSQL ----

class DataModulePgAccountTest : public ::testing::Test {
protected:
    // Without a PostgreSQL fixture the test is skipped, but it fails where the environment demands
    // one, so a broken setup there cannot pass as a skip.
    void SetUp() override {
        if (!kro::test::PostgresFromEnv()) {
            if (kro::test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
    }
};

TEST_F(DataModulePgAccountTest, ConsoleConnectsWithItsOwnAccount) {
    struct TCase {
        const char* Name;
        TPgPassword Password;
        TDMStartResult Result;
    };
    // Two ways of supplying the right password must lead to a working start; the wrong one must
    // end in the database stop box and not in a connect failure, because the peer itself answers.
    const TCase cases[] = {
        {"encrypted password", TPgPassword::Encrypted, TDMStartResult::Ready},
        {"password file", TPgPassword::PassFile, TDMStartResult::Ready},
        {"wrong password", TPgPassword::Wrong, TDMStartResult::DatabaseFailed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerPeer server;
        TConsoleSide side(server.Port());
        TServerDatabaseSetup setup;
        setup.Password = c.Password;
        TServerDatabase database("postgres", side.Options(), setup);
        ASSERT_TRUE(database.Ok()) << qPrintable(database.Error());
        TStartRecord record;
        TeDM dm(side.Options(), side.State(), &side.Bus(), RecordingHooks(record));
        EXPECT_EQ(dm.DataModuleCreate(), c.Result) << qPrintable(dm.LastError());
        if (c.Result != TDMStartResult::Ready) {
            ASSERT_EQ(record.Boxes.size(), 1);
            EXPECT_TRUE(record.Boxes.front().startsWith(QStringLiteral("DataBase Connection fail...|")));
            // The checks below query through the module's server session, which needs a start that
            // succeeded.
            continue;
        }
        // Asks the server who is connected, so the answer comes from the live session and not from
        // the console's settings.
        TKroQuery q(dm.Sessions()->Server());
        ASSERT_TRUE(q.Exec(QStringLiteral("SELECT current_user, current_setting('application_name')")));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Value(0).toString(), database.ConsoleUser());
        EXPECT_TRUE(q.Value(1).toString().startsWith(QStringLiteral("KRO/"))) << qPrintable(q.Value(1).toString());
        // The year's operator log, which the server had not made yet, is not made by the console: an account
        // that owned it could erase it.
        TKroQuery owner(database.Db());
        // The name is lower-cased because PostgreSQL stores unquoted names that way and the
        // comparison with tablename is case-sensitive. With the mixed-case name the query would
        // find no row even if the table existed.
        ASSERT_TRUE(owner.Exec(QStringLiteral("SELECT tableowner FROM pg_tables WHERE tablename = '%1'")
                                   .arg(TableNames::Dated(QStringLiteral("UserLog_"), kToday).toLower())));
        EXPECT_FALSE(owner.Next());
        EXPECT_TRUE(dm.Sessions()->SiteKey().has_value());
    }
}

} // namespace
} // namespace kro::console
