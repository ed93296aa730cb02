#include "tools/restore/U_BackupFile.h"
#include "tools/restore/tests/RestoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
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

// A SQLite file of 2,000 rows with bytes from Offset on overwritten; empty when it could not be made.
QString DamagedSQLiteFile(const QTemporaryDir& Folder, const QString& Name, qint64 Offset, qint64 Count) {
    const QString file = Folder.filePath(Name);
    const QString connection = QStringLiteral("damaged-") + Name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        bool ok = db.open() && q.exec(QStringLiteral("CREATE TABLE Device (DEVICE_ID INTEGER, NAME TEXT)")) &&
                  db.transaction() && q.prepare(QStringLiteral("INSERT INTO Device VALUES (?, ?)"));
        for (int i = 0; ok && i < 2000; ++i) {
            q.addBindValue(i);
            q.addBindValue(QString(200, QLatin1Char('x')));
            ok = q.exec();
        }
        ok = ok && db.commit();
        db.close();
        if (!ok) {
            return QString();
        }
    }
    QSqlDatabase::removeDatabase(connection);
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
