#include "tools/restore/U_BackupFile.h"
#include "tools/restore/tests/RestoreTestSupport.h"

#include <QDir>
#include <QFile>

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

INSTANTIATE_TEST_SUITE_P(Engines, BackupFiles, ::testing::ValuesIn(DatabaseEngines()), RestoreEngineName);

} // namespace
} // namespace kro::test
