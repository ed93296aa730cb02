#include "tools/restore/U_BackupFile.h"
#include "tools/restore/tests/RestoreTestSupport.h"

#include "common/CU_InstanceLock.h"
#include "testing/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kro::test {
namespace {

class BackupFiles : public RestoreTest {};

TEST_P(BackupFiles, TheScheduledBackupIsListedAndReadWithItsTables) {
    BaseTables();
    const QString file = MakeBackup(QStringLiteral("KRO_2026-12-13.bak"));
    const QString folder = BackupFolder();
    for (const char* name : {"Old.BAK", "site.KRB", "notes.txt", "x.bak.tmp"}) {
        QFile f(QDir(folder).filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("folder.bak")));
    EXPECT_EQ(ListBackupFiles(folder), (QStringList{QStringLiteral("KRO_2026-12-13.bak"), QStringLiteral("Old.BAK"),
                                                    QStringLiteral("site.KRB")}));

    const TBackupHeader h = ReadBackupHeader(file);
    ASSERT_TRUE(h.Ok()) << qPrintable(h.Error);
    EXPECT_EQ(h.Kind, GetParam() == "sqlite" ? TBackupKind::SQLite : TBackupKind::PgArchive);
    EXPECT_TRUE(h.Time.isValid());
    EXPECT_LE(qAbs(h.Time.secsTo(QDateTime::currentDateTime())), 3600);
    for (const char* table : {"SiteInfo", "Device", "Manager", "Manager2", "KRO_INI", "Schedule", "RegIP_DATA"}) {
        EXPECT_TRUE(h.Tables.contains(QLatin1String(table))) << table << " in " << qPrintable(h.Tables.join(','));
    }
    EXPECT_TRUE(h.Foreign.isEmpty()) << qPrintable(h.Foreign.join(','));

    // Empty, foreign and missing files are refused.
    for (const char* name : {"Old.BAK", "missing.bak"}) {
        EXPECT_FALSE(ReadBackupHeader(QDir(folder).filePath(QLatin1String(name))).Ok()) << name;
    }
}

QByteArray FileBytes(const QString& File) {
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies of the live site's database (WAL mode) taken while it runs, as a file copy of a site's database is: the
// file alone is read in place and makes nothing beside it; with its WAL file beside it, the rows only that log holds
// are read and restored too, and the log stays as it was.
TEST_P(BackupFiles, ACopyOfTheLiveDatabaseIsReadWholeAndNothingIsMadeBesideIt) {
    if (GetParam() != "sqlite") {
        GTEST_SKIP() << "the embedded engine's files";
    }
    BaseTables();
    Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName) VALUES (77, 1, 'only in the log')"));
    const QString live = Db().Settings().FileName;
    ASSERT_GT(QFileInfo(live + QStringLiteral("-wal")).size(), 0);
    struct Case {
        const char* Name;
        bool WithLog;
        int Rows; // of the log's row, once restored
    };
    const std::vector<Case> cases{{"the file alone", false, 0}, {"with its WAL file", true, 1}};
    auto backupOf = [this](const Case& c) {
        return QDir(BackupFolder()).filePath(QStringLiteral("%1.bak").arg(c.WithLog ? "logged" : "alone"));
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QFile::copy(live, backupOf(c)));
        if (c.WithLog) {
            ASSERT_TRUE(QFile::copy(live + QStringLiteral("-wal"), backupOf(c) + QStringLiteral("-wal")));
        }
    }
    const QStringList before = EntriesBelow(BackupFolder());
    const QByteArray log = FileBytes(backupOf(cases.back()) + QStringLiteral("-wal"));
    {
        // The program's list, as a user asks for it.
        ChildProcess::Options options;
        for (const char* name : {"KRO_HOME", "DISPLAY", "WAYLAND_DISPLAY", "INVOCATION_ID", "NOTIFY_SOCKET"}) {
            options.Environment.remove(QLatin1String(name));
        }
        const ChildProcess::Captured list = ChildProcess::RunCaptured(
            QStringLiteral(KRO_RESTORE_PATH), {QStringLiteral("--home"), FHome.Path(), QStringLiteral("--list")},
            options, 60000);
        ASSERT_TRUE(list.Ended);
        EXPECT_EQ(list.ExitCode, 0) << list.Errors.toStdString();
        for (const Case& c : cases) {
            EXPECT_TRUE(list.Output.contains(QFileInfo(backupOf(c)).fileName() + QLatin1Char('\t')))
                << list.Output.toStdString();
        }
        EXPECT_EQ(EntriesBelow(BackupFolder()), before);
    }
    {
        // Refused, the server of the home running without the service: the backup was read for nothing.
        FSystemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QString());
        TInstanceLock server(FHome.Path(), QString::fromLatin1(kServerLockName));
        ASSERT_TRUE(server.Acquire()) << qPrintable(server.Error());
        for (const Case& c : cases) {
            EXPECT_EQ(Run(backupOf(c)).FailedStep, TRestoreStep::Home) << c.Name;
        }
        EXPECT_EQ(EntriesBelow(BackupFolder()), before);
        FSystemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QStringLiteral("active"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBackupHeader h = ReadBackupHeader(backupOf(c));
        ASSERT_TRUE(h.Ok()) << qPrintable(h.Error);
        EXPECT_TRUE(h.Tables.contains(QStringLiteral("Schedule"))) << qPrintable(h.Tables.join(','));
        EXPECT_EQ(EntriesBelow(BackupFolder()), before);

        Exec(QStringLiteral("DELETE FROM Schedule WHERE ID = 77"));
        const TRestoreOutcome outcome = Run(backupOf(c));
        EXPECT_TRUE(outcome.Completed) << qPrintable(FMemo.join('\n'));
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Schedule WHERE ID = 77")).toInt(), c.Rows);
        EXPECT_EQ(EntriesBelow(BackupFolder()), before);
    }
    EXPECT_EQ(FileBytes(backupOf(cases.back()) + QStringLiteral("-wal")), log);
}

// A SQLite file of 2,000 rows with bytes from Offset on overwritten; empty when it could not be made.
QString DamagedSQLiteFile(const QTemporaryDir& Folder, const QString& Name, qint64 Offset, qint64 Count) {
    const QString file = Folder.filePath(Name);
    if (!SQLiteFileOfRows(file, false)) {
        return QString();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(Offset) || f.write(QByteArray(Count, 'A')) != Count) {
        return QString();
    }
    return file;
}

// A damaged backup is refused with each problem the check finds as a text of its own, never two run together.
TEST(BackupFile, ADamagedSQLiteFileIsRefusedWithItsProblemsApart) {
    QTemporaryDir folder;
    // The schema's page: no statement reads the file.
    const QString schema = DamagedSQLiteFile(folder, QStringLiteral("schema.bak"), 100, 500);
    ASSERT_FALSE(schema.isEmpty());
    EXPECT_EQ(ReadBackupHeader(schema).Error,
              QStringLiteral("the SQLite file is damaged: database disk image is malformed"));
    // A page of the table: the check lists its problems, a line each.
    const QString rows = DamagedSQLiteFile(folder, QStringLiteral("rows.bak"), 5 * 4096, 3000);
    ASSERT_FALSE(rows.isEmpty());
    const QString error = ReadBackupHeader(rows).Error;
    EXPECT_TRUE(error.startsWith(QStringLiteral("the SQLite file is damaged: *** in database main ***; Page ")))
        << qPrintable(error);
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << qPrintable(error);
}

INSTANTIATE_TEST_SUITE_P(Engines, BackupFiles, ::testing::ValuesIn(DatabaseEngines()), RestoreEngineName);

} // namespace
} // namespace kro::test
