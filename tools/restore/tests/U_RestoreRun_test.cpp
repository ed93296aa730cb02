#include "tools/restore/U_RestoreCli.h"
#include "tools/restore/U_RestoreRun.h"
#include "tools/restore/tests/RestoreTestSupport.h"
#include "tools/restore/tests/ServerService.h"

#include "common/CU_IniFile.h"
#include "common/CU_InstanceLock.h"
#include "common/CU_Service.h"
#include "common/db/KroQuery.h"
#include "testing/PgConsoleAccount.h"
#include "testing/SchemaOptions.h"
#include "testing/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace kro::test {
namespace {

const QString kStop = QStringLiteral("stop --no-block -- KRO_SERVER.service");
const QString kStart = QStringLiteral("start --no-block -- KRO_SERVER.service");

class RestoreRun : public RestoreTest {
protected:
    // The base tables with one schedule row, backed up; then the row changed.
    QString SeededBackup() {
        BaseTables();
        Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, UserID) VALUES (7, 1, 'daily', :p0)"),
             {QStringLiteral("backup-row")});
        const QString file = MakeBackup(QStringLiteral("KRO_2026-12-13.bak"));
        Exec(QStringLiteral("UPDATE Schedule SET UserID = :p0"), {QStringLiteral("changed")});
        return file;
    }
    QString ScheduleUser() { return Scalar(QStringLiteral("SELECT UserID FROM Schedule WHERE ID = 7")).toString(); }
    // The lines that name a restored table.
    QStringList RestoredLines() const {
        QStringList lines;
        for (const QString& line : FMemo) {
            if (line.startsWith(QLatin1String("[Restore] : "))) {
                lines << line;
            }
        }
        return lines;
    }
};

TEST_P(RestoreRun, AllWellStopsThenStartsAndSaysCompleted) {
    const QString file = SeededBackup();
    FSystemctl.ClearCalls();
    const TRestoreOutcome outcome = Run(file);
    EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    EXPECT_EQ(FSystemctl.Controls(), (QStringList{kStop, kStart}));
    EXPECT_TRUE(FMemo.last().contains(QLatin1String("completed"))) << qPrintable(FMemo.last());
    EXPECT_TRUE(FMemo.contains(QStringLiteral("[Reload] Schedule ...... OK")));
    EXPECT_EQ(ScheduleUser(), QStringLiteral("backup-row"));
    EXPECT_EQ(FSystemctl.UnitState(QStringLiteral("KRO_SERVER.service")), QStringLiteral("active"));
}

// The restored operator rows carry the signatures of the backup's day, and the proofs' mark goes back to that day
// with the database: the ledger of later signatures and the login proofs' file go, a restore that changed nothing
// keeps them.
TEST_P(RestoreRun, ARestoreForgetsTheSignaturesMadeAfterTheBackup) {
    const QString file = SeededBackup();
    const QString ledger = QDir(FHome.Path()).filePath(QStringLiteral("Data/server.accounts"));
    const QString proofs = QDir(FHome.Path()).filePath(QStringLiteral("Data/server.proofs"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ledger).absolutePath()));
    const auto write = [&](const QString& Name, const QByteArray& Bytes) {
        QFile f(Name);
        return f.open(QIODevice::WriteOnly) && f.write(Bytes) > 0;
    };
    ASSERT_TRUE(write(ledger, "1 2 abc\n"));
    ASSERT_TRUE(write(proofs, "login-proofs 3 7\n"));
    FSystemctl.FailStop(true);
    EXPECT_FALSE(Run(file).Completed);
    EXPECT_TRUE(QFile::exists(ledger));
    EXPECT_TRUE(QFile::exists(proofs));
    FSystemctl.FailStop(false);
    const TRestoreOutcome outcome = Run(file);
    EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    for (const QString& gone : {ledger, proofs}) {
        EXPECT_FALSE(QFile::exists(gone)) << qPrintable(gone);
        EXPECT_TRUE(std::any_of(FMemo.begin(), FMemo.end(), [&](const QString& Line) {
            return Line.startsWith(QLatin1String("[Restore] ") + gone + QLatin1String(" removed"));
        })) << qPrintable(FMemo.join('\n'));
    }
}

TEST_P(RestoreRun, RefusedStopRestoresNothing) {
    const QString file = SeededBackup();
    FSystemctl.FailStop(true);
    FSystemctl.ClearCalls();
    const TRestoreOutcome outcome = Run(file);
    EXPECT_FALSE(outcome.Completed);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Stop);
    EXPECT_TRUE(outcome.DataIntact);
    EXPECT_FALSE(FSystemctl.Controls().contains(kStart));
    EXPECT_TRUE(FMemo.last().contains(QLatin1String("the previous data is intact")) &&
                FMemo.last().contains(QLatin1String("KRO_SERVER is running")))
        << qPrintable(FMemo.last());
    EXPECT_EQ(ScheduleUser(), QStringLiteral("changed"));
}

TEST_P(RestoreRun, BackupsThatCannotBeRestoredStopNothing) {
    BaseTables();
    const QString folder = BackupFolder();
    const QString foreign = QDir(folder).filePath(QStringLiteral("notes.bak"));
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text, not a backup\n");
    f.close();
    // A database file of no system table.
    const QString empty = QDir(folder).filePath(QStringLiteral("empty.krb"));
    {
        TDbSettings s;
        s.FileName = empty;
        TKroDatabase other(s);
        TKroQuery q(other);
        ASSERT_TRUE(q.Exec(QStringLiteral("CREATE TABLE Unrelated (x INTEGER)")));
        q.Close();
        other.CloseConnection();
    }
    const struct {
        QString File;
        QString Cause;
    } cases[] = {
        {QDir(folder).filePath(QStringLiteral("missing.bak")), QStringLiteral("no such file")},
        {folder, QStringLiteral("not a file")},
        {foreign, QStringLiteral("neither a SQLite database nor a PostgreSQL archive")},
        {empty, QStringLiteral("the backup holds no table of the system")},
    };
    for (const auto& c : cases) {
        FMemo.clear();
        FSystemctl.ClearCalls();
        const TRestoreOutcome outcome = Run(c.File);
        EXPECT_EQ(outcome.FailedStep, TRestoreStep::Backup) << qPrintable(c.File);
        EXPECT_TRUE(FSystemctl.Controls().isEmpty()) << qPrintable(c.File);
        EXPECT_EQ(FMemo.first(), QStringLiteral("[Restore] Fail : ") + c.File + QStringLiteral(": ") + c.Cause);
        // The service was never asked about, so the closing line says nothing of it.
        EXPECT_EQ(FMemo.last(),
                  QStringLiteral("KRO Restore failed while reading the backup; the previous data is intact."));
    }
}

TEST_P(RestoreRun, ATableThatFailsTheCheckFailsTheRestoreButTheServerStarts) {
    BaseTables();
    // An old column beside the new one: the rename cannot add the new name.
    Exec(QStringLiteral("ALTER TABLE Schedule ADD IsBackup INTEGER"));
    const QString file = MakeBackup(QStringLiteral("KRO_Overwrite.bak"));
    FSystemctl.ClearCalls();
    const TRestoreOutcome outcome = Run(file);
    EXPECT_FALSE(outcome.Completed);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Check);
    EXPECT_EQ(FSystemctl.Controls(), (QStringList{kStop, kStart}));
    EXPECT_TRUE(FMemo.last().contains(QLatin1String("checking the tables")) &&
                FMemo.last().contains(QLatin1String("KRO_SERVER is running")))
        << qPrintable(FMemo.last());
    EXPECT_TRUE(FMemo.contains(QStringLiteral("[Reload] Fail : Schedule"))) << qPrintable(FMemo.join('\n'));
    EXPECT_FALSE(FMemo.contains(QStringLiteral("[Reload] Schedule ...... OK")));
    EXPECT_TRUE(FMemo.contains(QStringLiteral("[Reload] Device ...... OK")));
}

TEST_P(RestoreRun, TheBackupsRowsAndTablesComeBackAndLaterTablesGo) {
    BaseTables();
    Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (30, 1, "
                        ":p0, 0)"),
         {QStringLiteral("kept")});
    QString err;
    const auto atBackup = Db().TableNames(&err);
    ASSERT_TRUE(atBackup) << qPrintable(err);
    const QString file = MakeBackup(QStringLiteral("KRO_2026-12-12.bak"));
    Exec(QStringLiteral("CREATE TABLE SiteNotes (Note VARCHAR(40))"));
    Exec(QStringLiteral("DELETE FROM MgmtGroup"));
    Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (30, 2, "
                        ":p0, 0)"),
         {QStringLiteral("after")});
    {
        TDM_Create schema(Db(), kro::test::QuickSchemaOptions());
        QString err;
        ASSERT_TRUE(schema.CreateDateTables(&err)) << qPrintable(err);
    }
    const auto before = Db().TableNames(&err);
    ASSERT_TRUE(before);
    // The dated tables made after the backup are among them.
    ASSERT_TRUE(std::any_of(before->begin(), before->end(),
                            [](const QString& n) { return n.startsWith(QLatin1String("Alert_")); }));
    ASSERT_FALSE(atBackup->contains(QStringLiteral("SiteNotes"), Qt::CaseInsensitive));
    const TRestoreOutcome outcome = Run(file);
    EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    EXPECT_EQ(Column(QStringLiteral("SELECT GroupName FROM MgmtGroup")), QStringList{QStringLiteral("kept")});
    const auto after = Db().TableNames(&err);
    ASSERT_TRUE(after);
    // The system's tables are those of the backup; a table that is not the system's is left alone.
    QStringList expected = *atBackup;
    expected << QStringLiteral("SiteNotes");
    QStringList got = *after;
    for (QString& name : got) {
        if (name.compare(QLatin1String("SiteNotes"), Qt::CaseInsensitive) == 0) {
            name = QStringLiteral("SiteNotes");
        }
    }
    expected.sort(Qt::CaseInsensitive);
    got.sort(Qt::CaseInsensitive);
    EXPECT_EQ(got, expected);
    for (const QString& name : *before) {
        if (!atBackup->contains(name) && name.compare(QLatin1String("SiteNotes"), Qt::CaseInsensitive) != 0) {
            EXPECT_TRUE(FMemo.contains(QStringLiteral("[Restore] removed (made after the backup) : ") + name))
                << qPrintable(name) << qPrintable(FMemo.join('\n'));
        }
    }
}

// On PostgreSQL the consoles' account holds its rights on what the restore gives back, the tables the check makes
// afresh (MDS_Tmp) among them, as soon as the restore is done: the consoles work before the server starts again.
TEST_P(RestoreRun, TheConsolesHoldTheirRightsOnWhatTheRestoreGivesBack) {
    if (GetParam() != "postgres") {
        GTEST_SKIP() << "the consoles' account is PostgreSQL's";
    }
    const PgConsoleAccount console(*PostgresFromEnv(), Db().Settings().Name);
    ASSERT_TRUE(console.Ok()) << qPrintable(console.Error());
    ASSERT_TRUE(TIniFile(Options().IniFile())
                    .WriteString(QStringLiteral("Database"), QStringLiteral("ConsoleRole"), console.Name()));
    {
        TSchemaOptions options = QuickSchemaOptions();
        options.ReadConsoleRole(TIniFile(Options().IniFile()));
        TDM_Create schema(Db(), options);
        QString err;
        ASSERT_TRUE(schema.CreateBaseTables(&err)) << qPrintable(err);
    }
    // The engine's text when the account is refused, empty when it went through.
    const auto asConsole = [&](const QString& Sql) {
        QString error;
        return console.Run(Db().Settings().Name, {Sql}, &error) ? std::string() : error.toStdString();
    };
    const QStringList consoleWork{
        QStringLiteral("SELECT COUNT(*) FROM mds_tmp"),
        QStringLiteral("DELETE FROM mds_tmp WHERE device_id = -1"),
        QStringLiteral("SELECT COUNT(*) FROM device"),
        QStringLiteral("UPDATE siteinfo SET alias = alias"),
    };
    for (const QString& sql : consoleWork) {
        ASSERT_EQ(asConsole(sql), std::string()) << qPrintable(sql);
    }
    const QString file = MakeBackup(QStringLiteral("KRO_2026-12-14.bak"));

    const TRestoreOutcome outcome = Run(file);
    ASSERT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    ASSERT_TRUE(FMemo.contains(QStringLiteral("[Reload] MDS_Tmp ...... OK"))) << qPrintable(FMemo.join('\n'));
    for (const QString& sql : consoleWork) {
        EXPECT_EQ(asConsole(sql), std::string()) << qPrintable(sql);
    }
    // What it must not do stays refused: the operators' password hashes, a table of any kind.
    for (const QString& sql : {QStringLiteral("SELECT pw FROM manager"), QStringLiteral("CREATE TABLE own (a integer)"),
                               QStringLiteral("CREATE TEMP TABLE own (a integer)")}) {
        EXPECT_NE(asConsole(sql).find("(42501)"), std::string::npos) << qPrintable(sql);
    }
}

TEST_P(RestoreRun, ARestoreThatFailsHalfWayLeavesTheDatabaseAsItWas) {
    BaseTables();
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, UserID) VALUES (7, 1, 'daily', :p0)"),
         {QStringLiteral("backup-row")});
    const QString file = MakeBackup(QStringLiteral("KRO_2026-12-11.bak"));
    Exec(QStringLiteral("UPDATE Schedule SET UserID = :p0"), {QStringLiteral("changed")});
    // A view where the backup has a table: its replacement fails after others were replaced.
    Exec(QStringLiteral("DROP TABLE FWUpgradeProfile"));
    Exec(QStringLiteral("CREATE VIEW FWUpgradeProfile AS SELECT 1 AS x"));
    const TRestoreOutcome outcome = Run(file);
    EXPECT_FALSE(outcome.Completed);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Database);
    EXPECT_TRUE(outcome.DataIntact);
    EXPECT_TRUE(FMemo.last().contains(QLatin1String("the previous data is intact"))) << qPrintable(FMemo.last());
    EXPECT_EQ(ScheduleUser(), QStringLiteral("changed"));
    EXPECT_EQ(FSystemctl.Controls(), (QStringList{kStop, kStart}));
    // No table is named as restored: none stayed.
    EXPECT_TRUE(RestoredLines().isEmpty()) << qPrintable(RestoredLines().join('\n'));
}

TEST_P(RestoreRun, WithoutTheServiceAStoppedServersHomeIsRestoredAndHeldMeanwhile) {
    const QString file = SeededBackup();
    FSystemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QString());
    FSystemctl.ClearCalls();
    // While the tables are checked, a server's start would find its home taken.
    QStringList heldAt;
    const TRestoreOutcome outcome = Run(file, [&](const QString& Line) {
        if (Line.startsWith(QLatin1String("[Reload] "))) {
            TInstanceLock lock(FHome.Path(), QString::fromLatin1(kServerLockName));
            if (!lock.Acquire() && lock.HeldByOther() && lock.HolderPid() == ::getpid()) {
                heldAt << Line;
            }
        }
    });
    EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    EXPECT_FALSE(heldAt.isEmpty());
    EXPECT_EQ(heldAt.size(), std::count_if(FMemo.begin(), FMemo.end(), [](const QString& Line) {
                  return Line.startsWith(QLatin1String("[Reload] "));
              }));
    EXPECT_FALSE(outcome.ServiceInstalled);
    EXPECT_TRUE(FSystemctl.Controls().isEmpty()) << qPrintable(FSystemctl.Controls().join('\n'));
    EXPECT_TRUE(std::any_of(FMemo.begin(), FMemo.end(), [this](const QString& Line) {
        return Line.contains(QLatin1String("KRO_SERVER is not installed and the server of ") + FHome.Path() +
                             QLatin1String(" is not running"));
    })) << qPrintable(FMemo.join('\n'));
    EXPECT_TRUE(FMemo.last().contains(QLatin1String("completed"))) << qPrintable(FMemo.last());
    EXPECT_EQ(ScheduleUser(), QStringLiteral("backup-row"));
    EXPECT_FALSE(RestoredLines().isEmpty());
    // The home's lock is free again for the server.
    TInstanceLock lock(FHome.Path(), QString::fromLatin1(kServerLockName));
    EXPECT_TRUE(lock.Acquire()) << qPrintable(lock.Error());
}

TEST_P(RestoreRun, WithoutTheServiceARunningServerIsNamedAndNothingIsRestored) {
    const QString file = SeededBackup();
    FSystemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QString());
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    const TRestoreOptions options(server.Home(), QStringLiteral("KRO"));
    FMemo.clear();
    FSystemctl.ClearCalls();
    TRestoreRun run(
        options, [this](const QString& Line) { FMemo << Line; }, [](int) {});
    const TRestoreOutcome outcome = run.Run(file);
    EXPECT_FALSE(outcome.Completed);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Home);
    EXPECT_TRUE(outcome.DataIntact);
    const QString runs =
        QStringLiteral("the server of %1 runs as process %2 (KRO_Server)").arg(server.Home()).arg(server.Pid());
    EXPECT_TRUE(FMemo.contains(QStringLiteral("[Service] %1; stop it first. Nothing was restored.").arg(runs)))
        << qPrintable(FMemo.join('\n'));
    // Nothing was stopped: the closing line names the server that runs, not a stop.
    EXPECT_EQ(FMemo.last(), QStringLiteral("KRO Restore failed while taking the server's home folder (%1); the "
                                           "previous data is intact.")
                                .arg(runs));
    EXPECT_TRUE(RestoredLines().isEmpty());
    EXPECT_TRUE(FSystemctl.Controls().isEmpty());
    EXPECT_TRUE(server.Running());
    EXPECT_TRUE(server.Stop());
}

TEST_P(RestoreRun, ASlowStopIsWaitedForAsLongAsTheUnitAllowsAndTheServiceComesBack) {
    const QString file = SeededBackup();
    int waited = 0;
    SetServiceWaiter([&waited](int Milliseconds) { waited += Milliseconds; });
    // A stop of 17 s (the stop request and 34 checks of 500 ms): done; one that outlasts the unit's stop time-out:
    // given up.
    FSystemctl.SlowStop(35);
    FSystemctl.ClearCalls();
    TRestoreOutcome outcome = Run(file);
    EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
    EXPECT_EQ(FSystemctl.Controls(), (QStringList{kStop, kStart}));
    EXPECT_EQ(waited, 17000);
    EXPECT_EQ(ScheduleUser(), QStringLiteral("backup-row"));

    Exec(QStringLiteral("UPDATE Schedule SET UserID = :p0"), {QStringLiteral("changed")});
    waited = 0;
    FSystemctl.SlowStop(1000);
    FSystemctl.ClearCalls();
    outcome = Run(file);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Stop);
    EXPECT_TRUE(outcome.DataIntact);
    EXPECT_EQ(waited, (kServiceStopTimeoutSeconds + kServiceStopGraceSeconds) * 1000);
    // Asked to stop, so asked to start again.
    EXPECT_EQ(FSystemctl.Controls(), (QStringList{kStop, kStart}));
    EXPECT_EQ(ScheduleUser(), QStringLiteral("changed"));
    EXPECT_TRUE(RestoredLines().isEmpty());
}

TEST_P(RestoreRun, ADamagedBackupIsRefusedBeforeAnythingIsStopped) {
    const QString file = SeededBackup();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    if (GetParam() == "sqlite") {
        // The page after the schema page: the first table's.
        ASSERT_TRUE(f.seek(4096));
        f.write(QByteArray(4096, '\x5a'));
    } else {
        // An archive cut after its header.
        ASSERT_TRUE(f.resize(200));
    }
    f.close();
    FSystemctl.ClearCalls();
    const TRestoreOutcome outcome = Run(file);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Backup);
    EXPECT_TRUE(outcome.DataIntact);
    EXPECT_TRUE(FSystemctl.Controls().isEmpty()) << qPrintable(FSystemctl.Controls().join('\n'));
    EXPECT_TRUE(FMemo.first().startsWith(QLatin1String("[Restore] Fail : "))) << qPrintable(FMemo.join('\n'));
    EXPECT_TRUE(RestoredLines().isEmpty());
    EXPECT_EQ(ScheduleUser(), QStringLiteral("changed"));
}

TEST_P(RestoreRun, NoRestoreAcrossEngines) {
    BaseTables();
    const QString file = MakeBackup(QStringLiteral("KRO_x.bak"));
    // The same backup offered to a site of the other engine.
    const QByteArray other = GetParam() == "sqlite" ? "postgres" : "sqlite";
    FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=" + other + "\n");
    const TRestoreOptions options(FHome.Path(), QStringLiteral("KRO"));
    FSystemctl.ClearCalls();
    TRestoreRun run(
        options, [this](const QString& Line) { FMemo << Line; }, [](int) {});
    const TRestoreOutcome outcome = run.Run(file);
    EXPECT_EQ(outcome.FailedStep, TRestoreStep::Backup);
    EXPECT_TRUE(FSystemctl.Controls().isEmpty());
    EXPECT_TRUE(FMemo.first().contains(QLatin1String("cannot be restored into"))) << qPrintable(FMemo.join('\n'));
}

TEST_P(RestoreRun, CommandLineListsAndRestoresWithItsExitCode) {
    const QString file = SeededBackup();
    QString text;
    QTextStream out(&text);
    EXPECT_EQ(RunRestoreCommand({QStringLiteral("--list")}, Options(), out, out), 0);
    EXPECT_TRUE(text.contains(QLatin1String("KRO_2026-12-13.bak\t")) && text.contains(QLatin1String("Schedule")))
        << qPrintable(text);
    text.clear();
    EXPECT_EQ(RunRestoreCommand({QStringLiteral("--restore"), file}, Options(), out, out), 0) << qPrintable(text);
    EXPECT_TRUE(text.trimmed().split(QLatin1Char('\n')).last().contains(QLatin1String("completed")))
        << qPrintable(text);
    FSystemctl.FailStop(true);
    EXPECT_EQ(RunRestoreCommand({QStringLiteral("--restore"), file}, Options(), out, out), 1);
    EXPECT_EQ(RunRestoreCommand({QStringLiteral("--restore")}, Options(), out, out), 2);
    EXPECT_EQ(RunRestoreCommand({QStringLiteral("--bogus")}, Options(), out, out), 2);
    EXPECT_FALSE(RunRestoreCommand({}, Options(), out, out).has_value());
}

// The service installed and its start and stop those of the real server on the restored home, as systemd's
// are: a server that the restore starts again must be able to take its home.
class RestoreServedHome : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        FServer = std::make_unique<ServerProcess>(GetParam());
        ASSERT_TRUE(FServer->PrepareTables()) << qPrintable(FServer->Error());
        UseHome(FServer->Home());
        ASSERT_FALSE(HasFatalFailure());
        // One group row in the backup, renamed since.
        Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (30, 901, "
                            ":p0, 0)"),
             {QStringLiteral("kept")});
        // And the console's configuration file.
        Exec(QStringLiteral("INSERT INTO KRO_INI (Section, ItemName, ItemValue, Data) VALUES ('INI', 'KRO.INI', '', "
                            ":p0)"),
             {QByteArray("[Init]\nLang=KOR\n")});
        FBackup = MakeBackup(QStringLiteral("KRO_2026-12-14.bak"));
        Exec(QStringLiteral("UPDATE MgmtGroup SET GroupName = :p0 WHERE GroupCode = 901"), {QStringLiteral("after")});
        Db().CloseConnection();
        FService = std::make_unique<ServerService>(*FServer);
        ASSERT_TRUE(FServer->Start()) << qPrintable(FServer->Error());
        FFirstPid = FServer->Pid();
    }
    void TearDown() override {
        FService.reset();
        if (FServer) {
            EXPECT_TRUE(FServer->Stop()) << qPrintable(FServer->Output());
        }
        FServer.reset();
        RestoreTest::TearDown();
    }

    // The restore's command line on the server's home ends with Code and ClosingLine, having asked the service to
    // stop and to start; the server runs then, in a new process when it was Restarted, and the group row is Group.
    void ExpectRestore(int Code, const QString& ClosingLine, bool Restarted, const QString& Group) {
        Db().CloseConnection();
        QString output;
        QString errors;
        QTextStream out(&output);
        QTextStream err(&errors);
        EXPECT_EQ(RunRestoreCommand({QStringLiteral("--restore"), FBackup}, Options(), out, err), Code)
            << qPrintable(output + errors);
        out.flush();
        err.flush();
        // A failure's closing line goes to the error stream too, named by the program.
        if (Code != 0) {
            EXPECT_EQ(errors.trimmed().split(QLatin1Char('\n')).last(), QStringLiteral("KRO_Restore: ") + ClosingLine);
        }
        EXPECT_EQ(FService->Controls(), (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));
        EXPECT_EQ(output.trimmed().split(QLatin1Char('\n')).last(), ClosingLine) << qPrintable(output);
        // It holds its home and answers on its management port.
        ASSERT_TRUE(FServer->Running()) << qPrintable(FService->StartError()) << qPrintable(output);
        EXPECT_EQ(FServer->Pid() != FFirstPid, Restarted);
        TInstanceLock lock(FServer->Home(), QString::fromLatin1(kServerLockName));
        EXPECT_FALSE(lock.Acquire());
        EXPECT_EQ(lock.HolderPid(), FServer->Pid()) << qPrintable(lock.Error());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(FServer->MgmtPort()));
        EXPECT_TRUE(socket.waitForConnected(30000)) << qPrintable(socket.errorString());
        EXPECT_EQ(Scalar(QStringLiteral("SELECT GroupName FROM MgmtGroup WHERE GroupCode = 901")).toString(), Group);
        Db().CloseConnection();
    }

    std::unique_ptr<ServerProcess> FServer;
    std::unique_ptr<ServerService> FService;
    QString FBackup;
    pid_t FFirstPid = 0;
};

TEST_P(RestoreServedHome, TheServerStartedAgainTakesItsHomeAndTheRestoreEndsWell) {
    ExpectRestore(0, QStringLiteral("KRO Restore completed: the backup is restored and KRO_SERVER runs."), true,
                  QStringLiteral("kept"));
    QFile ini(QDir(FServer->Home()).filePath(QStringLiteral("KRO.INI")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("Lang=KOR"));
}

// A stop that the service accepted and did not carry out: nothing is restored, the service is asked to start
// again and the server that never stopped keeps running.
TEST_P(RestoreServedHome, AStopThatHangsLeavesTheServerRunning) {
    FService->HangStop(true);
    ExpectRestore(1,
                  QStringLiteral("KRO Restore failed while stopping the server; the previous data is intact; "
                                 "KRO_SERVER is running."),
                  false, QStringLiteral("after"));
}

// A restore that fails once the home is taken (here the configuration files, after the tables) starts the service
// again, and the server comes up on the restored tables.
TEST_P(RestoreServedHome, ARestoreThatFailsStartsTheServerAgain) {
    const QDir home(FServer->Home());
    QFile ini(home.filePath(QStringLiteral("KRO.INI")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly) && ini.write("[Init]\nLang=ENG\n") > 0);
    ini.close();
    // The copy of the file in place cannot be made.
    ASSERT_TRUE(home.mkpath(QStringLiteral("KRO.INI.old/kept")));
    ExpectRestore(1,
                  QStringLiteral("KRO Restore failed while writing the configuration files; the restored data is in "
                                 "place; KRO_SERVER is running."),
                  true, QStringLiteral("kept"));
}

INSTANTIATE_TEST_SUITE_P(Engines, RestoreServedHome, ::testing::ValuesIn(DatabaseEngines()), RestoreEngineName);

INSTANTIATE_TEST_SUITE_P(Engines, RestoreRun, ::testing::ValuesIn(DatabaseEngines()), RestoreEngineName);

} // namespace
} // namespace kro::test
