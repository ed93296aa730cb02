/*
 * Exercises the database side of scheduled tasks against real databases and real files, once per
 * database engine. The fixture builds the schema, fixes the current time and creates the actions
 * object; each test then runs a task and judges it by log rows, backup files or exported files
 * rather than by inner state. Time enters through one shared variable, so assigning it moves the
 * actions to another day. Log rows go to the month table that was last named, so an actions object
 * needs that name before its rows can be checked. Backups are proved by restoring them into a
 * separate database and querying that.
 */
#include "server/DM_ScheduleActions.h"

#include "server/U_AppOptions.h"
#include "server/U_KROServer.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"
#include "common/db/tests/SchemaTestFixture.h"
#include "testing/ArgRecorder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace kro {
namespace {

// Reads one column of every row of a query, in order.
QStringList Column(TKroDatabase& Db, const QString& Sql) {
    TKroQuery q(Db);
    QStringList values;
    if (!q.Exec(Sql)) {
        // A failed query is recorded without ending the test, and the caller gets an empty list.
        // Values come back as strings, so numeric and text columns are compared in the same way on
        // both engines.
        ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        return values;
    }
    while (q.Next()) {
        values << q.Value(0).toString();
    }
    return values;
}

// The marker text for a file that cannot be opened keeps a missing file apart from an empty one in
// a comparison.
QByteArray FileBytes(const QString& FileName) {
    QFile f(FileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The value initialisation leaves every field not set here at zero. Overwrite stays 0 unless the
// caller asks for the single overwritten backup file.
TScheduleTask Task(std::int32_t ID, std::uint8_t Type, std::uint8_t Kind, const QString& Name, int Overwrite = 0) {
    TScheduleTask t{};
    t.ID = ID;
    t.TaskType = Type;
    t.ScheduleType = Kind;
    t.Overwrite = Overwrite;
    t.SetName(Name);
    return t;
}

// The schema of 2025-01-31 on each engine, the server's options in the same home folder and the actions on both.
class ScheduleActionsTest : public test::SchemaTest {
protected:
    // The base set-up has to run first, since the database, the schema and the home folder used
    // below come from it. The time is fixed before the options are given their day number, which
    // is computed from it. A failed ASSERT here makes the framework skip the test body.
    void SetUp() override {
        test::SchemaTest::SetUp();
        FNow = QDateTime(QDate(2025, 1, 31), QTime(10, 0, 0));
        BaseRun();
        QString err;
        ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
        std::memset(&FBlock, 0, sizeof(FBlock));
        Options = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path());
        Options->SetDebug(true);
        Options->SetToday(static_cast<int>(DateToDayNumber(FNow.date())));
        Actions = MakeActions(Db());
        // The table name matches the month of the fixed time. It belongs to this one actions
        // object, so a test that makes another and checks its rows must name the table again.
        Actions->SetTblName_ScheduleTaskLog(QStringLiteral("KROLog_202501"));
    }

    // The lambda reads the fixture's time at each call instead of capturing a value, so a later
    // assignment to FNow reaches an existing actions object. Without a server argument the actions
    // get a null server, which is enough for the tests that list no devices.
    std::unique_ptr<TDM_ScheduleActions> MakeActions(TKroDatabase& Database, TKRO_Server* Server = nullptr) {
        return std::make_unique<TDM_ScheduleActions>(Database, *Options, Server, [this] { return FNow; });
    }

    QString BackupFolder() const { return Options->GetBackupFolder(); }
    // Hidden files are included, so a temporary file left behind under a dot name also breaks the
    // exact list comparisons.
    QStringList BackupFolderEntries() const {
        return QDir(BackupFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Opens a backup as a database of its own: a copy of the SQLite file, or the dump restored into a fresh
    // database of the PostgreSQL fixture.
    std::unique_ptr<TKroDatabase> Restore(const QString& Backup) {
        // Starting from the settings of the engine under test keeps host, port and user; only the
        // file or database name is changed.
        TDbSettings s = FDb->Settings();
        if (s.Engine == TDbEngine::SQLite) {
            // QFile::copy refuses to overwrite, so the counter gives each restore its own file:
            // restored-1.sqlite3, then restored-2.sqlite3.
            s.FileName = FHome.FilePath(QStringLiteral("restored-%1.sqlite3").arg(++FRestores));
            EXPECT_TRUE(QFile::copy(Backup, s.FileName));
        } else {
            // The fixture owns the scratch database, so it outlives the connection returned to the
            // test, which is a local of the test body.
            FScratch.push_back(std::make_unique<test::ScratchPgDatabase>(*test::PostgresFromEnv()));
            EXPECT_TRUE(FScratch.back()->Ok());
            s.Name = FScratch.back()->Name();
            const QString target =
                QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(s.Host).arg(s.Port).arg(s.User, s.Name);
            // Stopping at the first error turns a partly restorable dump into a failed exit status
            // instead of a half-filled database. Ownership is dropped so the objects belong to the
            // connecting user.
            const CommandResult r =
                RunCommand(QStringLiteral("pg_restore"), {"--no-owner", "--exit-on-error", "--dbname", target, Backup});
            EXPECT_TRUE(r.Succeeded()) << r.Output.toStdString();
        }
        s.ApplicationName = QStringLiteral("restore-check");
        return std::make_unique<TKroDatabase>(s);
    }

    // Declared before the options that are built on it, so it is destroyed after them.
    TAppConfigData FBlock;
    std::unique_ptr<TApp_Options> Options;
    std::unique_ptr<TDM_ScheduleActions> Actions;
    std::vector<std::unique_ptr<test::ScratchPgDatabase>> FScratch;
    int FRestores = 0;
};

// The kind of schedule decides what a row says. The daily task gives DeviceID 0, LogCode 0 and its
// own name as the message; the manual one gives nonzero codes and the fixed text "Manual backup",
// so its name "Phones" does not appear.
TEST_P(ScheduleActionsTest, TaskRunsAreLoggedInTheMonthTable) {
    Actions->SaveScheduleTaskLog(Task(7, ttBackupProgram, skDaily, QStringLiteral("Nightly backup")));
    Actions->SaveScheduleTaskLog(Task(8, ttPhoneList, skManually, QStringLiteral("Phones")));
    // Ordering by LogNo returns the rows in the order they were written. arg() returns a new
    // string, so the pattern can be reused for each column.
    const QString columns = QStringLiteral("SELECT %1 FROM KROLog_202501 ORDER BY LogNo");
    EXPECT_EQ(Column(Db(), columns.arg("TaskID")), (QStringList{"7", "8"}));
    EXPECT_EQ(Column(Db(), columns.arg("LogType")), (QStringList{"3", "3"}));
    EXPECT_EQ(Column(Db(), columns.arg("DeviceID")), (QStringList{"0", "3"}));
    EXPECT_EQ(Column(Db(), columns.arg("LogCode")), (QStringList{"0", "3"}));
    const QString today = QString::number(DateToDayNumber(QDate(2025, 1, 31)));
    EXPECT_EQ(Column(Db(), columns.arg("LogDate")), (QStringList{today, today}));
    // LogTime counts seconds since midnight: 10:00:00 is 10 * 3600 = 36000.
    EXPECT_EQ(Column(Db(), columns.arg("LogTime")), (QStringList{"36000", "36000"}));
    EXPECT_EQ(Column(Db(), columns.arg("LogDateTime")), (QStringList{"2025.01.31 10:00:00", "2025.01.31 10:00:00"}));
    EXPECT_EQ(Column(Db(), columns.arg("LogMsg")), (QStringList{"Nightly backup", "Manual backup"}));

    // The first run of a new month goes into that month's table once the data module names it.
    FNow = QDateTime(QDate(2025, 2, 1), QTime(0, 0, 5));
    // The name is accepted whatever its letter case and stored in the canonical spelling, as the
    // next check shows. Nothing here creates the February table, so it must already exist from the
    // set-up.
    Actions->SetTblName_ScheduleTaskLog(QStringLiteral("kROlog_202502"));
    EXPECT_EQ(Actions->ScheduleTaskLogTable(), QStringLiteral("KROLog_202502"));
    Actions->SaveScheduleTaskLog(Task(9, ttJob4, skWeekly, QStringLiteral("Weekly job")));
    EXPECT_EQ(Column(Db(), "SELECT LogMsg FROM KROLog_202502"), QStringList{"Weekly job"});
    EXPECT_EQ(Column(Db(), "SELECT LogTime FROM KROLog_202502"), QStringList{"5"});
    EXPECT_EQ(Count("KROLog_202501"), 2);

    // Other names are refused and the table stays.
    for (const char* bad : {"Device", "KROLog_2025", "KROLog_202502; DROP TABLE Device", "Alert_20250201"}) {
        // The names fail in different ways: an unrelated table, a month with too few digits, a
        // valid name with more SQL behind it, and a dated table of another kind. The third shows
        // that the whole string has to match, not just its start.
        Actions->SetTblName_ScheduleTaskLog(QLatin1String(bad));
        EXPECT_EQ(Actions->ScheduleTaskLogTable(), QStringLiteral("KROLog_202502")) << bad;
    }
    EXPECT_TRUE(test::DailyLogText().contains("not a task-log table: Device"));

    // A row that cannot be written is noted in the debug log.
    Actions->SetTblName_ScheduleTaskLog(QStringLiteral("KROLog_209912"));
    Actions->SaveScheduleTaskLog(Task(10, ttJob5, skDaily, QStringLiteral("lost")));
    EXPECT_TRUE(test::DailyLogText().contains("Save OnScheduled Task Event Log : [10] "));
}

// Rows inserted between runs act as markers: which names a restored backup holds tells which run
// produced the file.
TEST_P(ScheduleActionsTest, BackupRestoresWithEveryTableAndReplacesOnlyWhenComplete) {
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (1, 6, 'first')"));
    Actions->DatabaseBackup(Task(41, ttDatabaseBackup, skDaily, QStringLiteral("Daily backup")));
    const QString daily = QDir(BackupFolder()).filePath(QStringLiteral("KRO_2025-01-31.bak"));
    // The path depends on the overwrite flag and the current date, not on the task name, which is
    // empty here.
    EXPECT_EQ(Actions->BackupFileName(Task(41, ttDatabaseBackup, skDaily, QString())), daily);
    ASSERT_TRUE(QFile::exists(daily));
    // Masking with the two read bits and comparing with no permissions requires both to be off: a
    // backup holds the whole database, so only its owner may read it.
    EXPECT_EQ(QFile::permissions(daily) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_EQ(Column(Db(), "SELECT LogMsg FROM KROLog_202501"), QStringList{"Daily backup"});

    QString err;
    const auto tables = Db().TableNames(&err);
    ASSERT_TRUE(tables.has_value()) << qPrintable(err);
    {
        auto restored = Restore(daily);
        const auto restoredTables = restored->TableNames(&err);
        ASSERT_TRUE(restoredTables.has_value()) << qPrintable(err);
        // The order of table names may differ between the two databases, so both lists are sorted
        // before they are compared.
        QStringList a = *tables, b = *restoredTables;
        a.sort();
        b.sort();
        EXPECT_EQ(a, b);
        // Equal lists alone would not show that tables created per month are part of the backup,
        // so one of them is checked by name.
        EXPECT_TRUE(a.contains(QStringLiteral("KROLog_202501")));
        EXPECT_EQ(Column(*restored, "SELECT ScheduleName FROM Schedule"), QStringList{"first"});
        restored->CloseConnection();
    }

    // The overwrite flag keeps one file, replaced by each run; another day's file stays beside it.
    Actions->DatabaseBackup(Task(42, ttDatabaseBackup, skDaily, QStringLiteral("One file"), 1));
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (2, 6, 'second')"));
    // Moving to 1 February between the two runs shows that the overwrite name does not depend on
    // the date; otherwise a third file would appear.
    FNow = FNow.addDays(1);
    Actions->DatabaseBackup(Task(42, ttDatabaseBackup, skDaily, QStringLiteral("One file"), 1));
    EXPECT_EQ(BackupFolderEntries(), (QStringList{"KRO_2025-01-31.bak", "KRO_Overwrite.bak"}));
    {
        auto restored = Restore(QDir(BackupFolder()).filePath(QStringLiteral("KRO_Overwrite.bak")));
        EXPECT_EQ(Column(*restored, "SELECT ScheduleName FROM Schedule ORDER BY ID"), (QStringList{"first", "second"}));
        restored->CloseConnection();
    }
    // A second run on the same day replaces that day's file.
    Actions->DatabaseBackup(Task(43, ttDatabaseBackup, skDaily, QStringLiteral("Daily backup")));
    // Inserted between two runs of the same day: the file of the first run holds two schedules,
    // that of the second holds three, so a count of 3 proves the replacement.
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (3, 6, 'third')"));
    Actions->DatabaseBackup(Task(43, ttDatabaseBackup, skDaily, QStringLiteral("Daily backup")));
    EXPECT_EQ(BackupFolderEntries(), (QStringList{"KRO_2025-01-31.bak", "KRO_2025-02-01.bak", "KRO_Overwrite.bak"}));
    auto restored = Restore(QDir(BackupFolder()).filePath(QStringLiteral("KRO_2025-02-01.bak")));
    EXPECT_EQ(Column(*restored, "SELECT COUNT(*) FROM Schedule"), QStringList{"3"});
    restored->CloseConnection();
}

TEST_P(ScheduleActionsTest, AFailedBackupLeavesThePreviousFileAndWritesNoLogRow) {
    const QString previous = QDir(BackupFolder()).filePath(QStringLiteral("KRO_Overwrite.bak"));
    // The old content sits exactly where a task with the overwrite flag puts its result. WriteFile
    // is given a path relative to the home folder, hence the conversion.
    FHome.WriteFile(QDir(FHome.Path()).relativeFilePath(previous), "previous backup");
    const TScheduleTask task = Task(51, ttDatabaseBackup, skDaily, QStringLiteral("One file"), 1);

    if (GetParam() == "sqlite") {
        // A database file that is no database: the backup cannot read it.
        FHome.WriteFile(QStringLiteral("broken.sqlite3"), QByteArray(8192, 'x'));
        TDbSettings s;
        s.FileName = FHome.FilePath(QStringLiteral("broken.sqlite3"));
        TKroDatabase broken(s);
        auto actions = MakeActions(broken);
        EXPECT_THROW(actions->DatabaseBackup(task), EBackupError);
        broken.CloseConnection();
    } else {
        // A dump program that writes part of a dump and fails; it also shows what it was given.
        const QString bin = FHome.FilePath(QStringLiteral("bin"));
        const QString seen = FHome.FilePath(QStringLiteral("dump-seen"));
        // The script takes the argument after --file as its output path and cuts the password
        // file's path out of the quoted passfile='...' part of the connection string. It saves
        // that file's mode, its content and the argument list beside the test's files, because the
        // password file will be gone once the backup call returns. It then writes a few bytes of
        // output and exits with 1.
        const QByteArray script = "#!/bin/sh\n"
                                  "out=''; prev=''\n"
                                  "for a in \"$@\"; do\n"
                                  "  [ \"$prev\" = --file ] && out=\"$a\"\n"
                                  "  case \"$a\" in *passfile=*) f=${a#*passfile=\\'}; f=${f%%\\'*}\n"
                                  "    stat -c %a \"$f\" > '" +
                                  QFile::encodeName(seen) + ".mode'; cat \"$f\" > '" + QFile::encodeName(seen) +
                                  ".pass';; esac\n"
                                  "  prev=\"$a\"\n"
                                  "done\n"
                                  "printf '%s\\n' \"$@\" > '" +
                                  QFile::encodeName(seen) +
                                  ".args'\n"
                                  "printf 'PGDMP partial' > \"$out\"\n"
                                  "exit 1\n";
        FHome.WriteFile(QStringLiteral("bin/pg_dump"), script);
        QFile::setPermissions(bin + QStringLiteral("/pg_dump"), QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Putting the folder first makes the lookup find this pg_dump before an installed one.
        // EXPECT_THROW does not end the test on failure, so the line that restores PATH is reached
        // and later tests get the real program back.
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        TDbSettings s = FDb->Settings();
        // The colon is deliberate: it separates the fields of a password file, so it must arrive
        // there with a backslash before it.
        s.Password = QStringLiteral("Sekr3t:pw");
        TKroDatabase withPassword(s);
        auto actions = MakeActions(withPassword);
        EXPECT_THROW(actions->DatabaseBackup(task), EBackupError);
        qputenv("PATH", path);
        withPassword.CloseConnection();

        const QByteArray args = FileBytes(seen + QStringLiteral(".args"));
        EXPECT_TRUE(args.contains("passfile=")) << args.toStdString();
        // Command lines can be seen by other processes, so the arguments may name the password
        // file but not contain the password.
        EXPECT_FALSE(args.contains("Sekr3t")) << args.toStdString();
        // The PostgreSQL client library ignores a password file that group or others can access,
        // so it must have mode 600 while the dump runs.
        EXPECT_EQ(FileBytes(seen + QStringLiteral(".mode")), QByteArray("600\n"));
        EXPECT_EQ(FileBytes(seen + QStringLiteral(".pass")), QByteArray("*:*:*:*:Sekr3t\\:pw\n"));
        // The password file is gone with the run.
        const qsizetype at = args.indexOf("passfile='") + 10;
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(args.mid(at, args.indexOf('\'', at) - at))));
    }
    EXPECT_EQ(FileBytes(previous), QByteArray("previous backup"));
    // The dump program did write partial output, so this also proves that the output went to
    // another path than the final file and was removed after the failure.
    EXPECT_EQ(BackupFolderEntries(), QStringList{"KRO_Overwrite.bak"});
    EXPECT_EQ(Count(QStringLiteral("KROLog_202501")), 0);
}

// Follows one configuration backup from the schedule manager through the actions' handlers to the
// device list, the started program, the exported files and the log row. Devices and stored rows
// are chosen so that each reason for leaving something out occurs once.
TEST_P(ScheduleActionsTest, ConfigurationBackupListsOwnSwitchesAndExportsTheirStartupConfigs) {
    // A server of four slots: two switches of the maker's own, one of another maker.
    class StillClock : public TTimerClock {
    public:
        // Both clocks stand still, so the server sees no time pass during the test.
        std::int64_t SteadySeconds() override { return 0; }
        std::int64_t LocalTime64() override { return 3955000000; }
    };
    TKRO_ServerParts parts;
    parts.Options = Options.get();
    parts.TimerClock = std::make_shared<StillClock>();
    parts.BlockSuffix = test::UniqueBlockName("");
    auto server = std::make_unique<TKRO_Server>(4, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
    const struct {
        std::int64_t ID;
        std::uint8_t Kind;
        const char* Name;
    } devices[] = {{1001, 1, "Core A"}, {1002, 2, "Other maker"}, {1003, 1, "Edge 3"}};
    for (const auto& d : devices) {
        TKRO_Device* device = server->ID_Of(d.ID);
        ASSERT_NE(device, nullptr);
        device->SetDeviceKind(d.Kind);
        // The last two digits of the ID end the address, padded with a zero: 1003 % 100 = 3 gives
        // 00-11-22-33-44-03.
        device->SetMacAddr(QStringLiteral("00-11-22-33-44-%1").arg(d.ID % 100, 2, 10, QLatin1Char('0')));
        device->SetDeleted(false);
        device->SetDeviceName(QString::fromUtf8(d.Name));
        server->Add(device);
    }
    // Stored configurations: two of 1001, one of the other maker's device, none of 1003.
    const QString insert =
        QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (:pID, :pDate, :pData)");
    // The explicit length 16 counts 13 characters of text, the line feed and two control bytes,
    // which checks that the data is written out as raw bytes and not as text. SaveDate becomes
    // part of the exported file name.
    for (const auto& [id, date, data] :
         std::vector<std::tuple<int, int, QByteArray>>{{1001, 45600, QByteArray("hostname core\n\x01\x02", 16)},
                                                       {1001, 45687, QByteArray("hostname core-a\n")},
                                                       {1002, 45687, QByteArray("other\n")}}) {
        Exec(insert, {{"pID", id}, {"pDate", date}, {"pData", data}});
    }

    // The trailing slash matters because file names are appended directly. The space checks that
    // the folder reaches the program as a single argument.
    const QString cfg = FHome.FilePath(QStringLiteral("Cfg folder/"));
    Options->SetCfgFolder(cfg);
    ASSERT_TRUE(test::InstallArgRecorder(FHome.FilePath(QLatin1String(TScheduleManager::kConfigProgram))));
    // The fixture's own actions have no server to list devices from, so this test makes another
    // object and names its log table itself.
    auto actions = MakeActions(Db(), server.get());
    actions->SetTblName_ScheduleTaskLog(QStringLiteral("KROLog_202501"));

    // The whole task as the schedule manager runs it with the data module's handlers.
    auto clock = std::make_shared<test::TickClock>();
    TScheduleManagerParts managerParts;
    managerParts.Options = Options.get();
    managerParts.Clock = clock;
    // The manager calls back into the actions through these events, so the actions must outlive
    // it.
    auto manager = TScheduleManager::CreateNew(actions->ScheduleEvents(), managerParts);
    ASSERT_NE(manager, nullptr);
    manager->AddTask(Task(61, ttConfigBackup, skManually, QStringLiteral("Configs")));
    manager->ExecuteTasks();

    EXPECT_EQ(FileBytes(cfg + QStringLiteral("DevList.Dat")), QByteArray("1001=Core A\n1003=Edge 3\n"));
    // The program runs as a process of its own, so its record may appear only after ExecuteTasks
    // has returned.
    const auto runs = test::WaitForRecordedRuns(FHome.FilePath(QLatin1String(TScheduleManager::kConfigProgram)), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Arguments, (QStringList{QStringLiteral("--"), cfg, cfg + QStringLiteral("DevList.Dat")}));
    // Files are named DeviceID-SaveDate. Device 1002 has a stored configuration but is not in the
    // list, and 1003 is in the list but has nothing stored, so neither gets a file.
    EXPECT_EQ(QDir(cfg).entryList(QStringList{"*.CFG"}, QDir::Files, QDir::Name),
              (QStringList{"1001-45600.CFG", "1001-45687.CFG"}));
    EXPECT_EQ(FileBytes(cfg + QStringLiteral("1001-45600.CFG")), QByteArray("hostname core\n\x01\x02", 16));
    EXPECT_EQ(FileBytes(cfg + QStringLiteral("1001-45687.CFG")), QByteArray("hostname core-a\n"));
    EXPECT_EQ(Column(Db(), "SELECT LogMsg FROM KROLog_202501"), QStringList{"Manual backup"});
    EXPECT_EQ(Column(Db(), "SELECT DeviceID FROM KROLog_202501"), QStringList{"1"});

    // An export replaces an existing file; a device list without devices exports nothing.
    FHome.WriteFile(QDir(FHome.Path()).relativeFilePath(cfg + QStringLiteral("1001-45687.CFG")), "stale");
    QStringList list;
    // Filling the list also exports the configurations of the listed devices, which is why the
    // stale file is replaced by this call alone.
    actions->On_GetDeviceList(list);
    EXPECT_EQ(list, (QStringList{"1001=Core A", "1003=Edge 3"}));
    EXPECT_EQ(FileBytes(cfg + QStringLiteral("1001-45687.CFG")), QByteArray("hostname core-a\n"));
    QDir(cfg).removeRecursively();
    // The entry holds no numeric ID before the equals sign, so there is nothing to export and the
    // removed folder is not created again.
    actions->ExportStartupConfigs(QStringList{"x=y"});
    EXPECT_FALSE(QDir(cfg).exists());
    manager.reset();
}

TEST_P(ScheduleActionsTest, TrafficSlotRowsAreDeletedOneAtATime) {
    const QString trf = QStringLiteral("Trf_20250131");
    const QString trfB = QStringLiteral("TrfB_20250131");
    // One ID occurs with two hours and one hour with two IDs, so a delete that matched on only one
    // of the columns would remove too many rows.
    for (const auto& [id, hh] : std::vector<std::pair<qint64, int>>{{1001, 5}, {1001, 6}, {1002, 5}}) {
        Exec(QStringLiteral("INSERT INTO Trf_20250131 (ID, HH, Traffic) VALUES (:pID, :pHH, :pT)"),
             {{"pID", id}, {"pHH", hh}, {"pT", QByteArray("x")}});
        Exec(QStringLiteral("INSERT INTO TrfB_20250131 (ID, SlotNo, HH, Traffic) VALUES (:pID, 1, :pHH, :pT)"),
             {{"pID", id}, {"pHH", hh}, {"pT", QByteArray("x")}});
    }
    EXPECT_TRUE(Actions->DeleteOldTrafficData(trf, 1001, 5));
    // Joining both key columns into one string, such as 1001/6, lets a single-column query show
    // which rows are left.
    EXPECT_EQ(Column(Db(), "SELECT ID || '/' || HH FROM Trf_20250131 ORDER BY ID, HH"),
              (QStringList{"1001/6", "1002/5"}));
    EXPECT_TRUE(Actions->DeleteOldTrafficData(trfB, 1002, 5));
    EXPECT_EQ(Column(Db(), "SELECT ID || '/' || HH FROM TrfB_20250131 ORDER BY ID, HH"),
              (QStringList{"1001/5", "1001/6"}));
    // Nothing to delete is no failure.
    EXPECT_TRUE(Actions->DeleteOldTrafficData(trf, 1003, 5));

    EXPECT_FALSE(Actions->DeleteOldTrafficData(QStringLiteral("Device"), 1001, 6));
    // This name has the form of a traffic table but the table does not exist, so the statement
    // itself fails. That gives false, unlike a delete that runs and matches no row.
    EXPECT_FALSE(Actions->DeleteOldTrafficData(QStringLiteral("Trf_20990101"), 1001, 6));
    // The refused calls named ID 1001 and hour 6, a row still present in this table, so the count
    // of 2 shows that it was left alone.
    EXPECT_EQ(Count(trf), 2);
    EXPECT_TRUE(test::DailyLogText().contains("not a traffic table: Device"));
}

// Runs every test of the fixture once per available engine. The parameter is the engine's name,
// which the failed-backup test compares with "sqlite" to choose how to make the backup fail.
INSTANTIATE_TEST_SUITE_P(Engines, ScheduleActionsTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
