#include "tools/restore/UF_Restore.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace kro {
namespace {

// A SQLite database file holding the named tables.
bool MakeSQLiteBackup(const QString& FileName, const QStringList& Tables) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shot"));
        db.setDatabaseName(FileName);
        ok = db.open();
        for (const QString& t : Tables) {
            ok = ok && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE \"%1\" (x INTEGER)").arg(t));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shot"));
    return ok;
}

class RestoreWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ListsBackupsAndShowsTheChosenOnesTables() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString backups = QDir(home.path()).filePath(QStringLiteral("Data_backup"));
        QVERIFY(QDir().mkpath(backups));
        QVERIFY(MakeSQLiteBackup(QDir(backups).filePath(QStringLiteral("KRO_2026-12-12.bak")),
                                 {QStringLiteral("SiteInfo"), QStringLiteral("Device"), QStringLiteral("Schedule")}));
        QVERIFY(
            MakeSQLiteBackup(QDir(backups).filePath(QStringLiteral("KRO_Overwrite.bak")), {QStringLiteral("Other")}));
        QFile notes(QDir(backups).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        TFM_Restore window(TRestoreOptions(home.path(), QStringLiteral("KRO")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* files = window.findChild<QTreeView*>(QStringLiteral("TL_BackupFile"));
        auto* tables = window.findChild<QTreeView*>(QStringLiteral("TL_DBList"));
        auto* restore = window.findChild<QPushButton*>(QStringLiteral("btn_Restore"));
        QVERIFY(files && tables && restore);
        QCOMPARE(files->model()->rowCount(), 2);
        QCOMPARE(files->model()->index(0, 0).data().toString(), QStringLiteral("KRO_2026-12-12.bak"));
        QVERIFY(!restore->isEnabled());

        // A backup without tables of the system leaves Restore off.
        files->setCurrentIndex(files->model()->index(1, 0));
        QCOMPARE(tables->model()->rowCount(), 0);
        QVERIFY(!restore->isEnabled());

        files->setCurrentIndex(files->model()->index(0, 0));
        QCOMPARE(tables->model()->rowCount(), 3);
        QCOMPARE(tables->model()->index(1, 0).data().toString(), QStringLiteral("Device"));
        QVERIFY(restore->isEnabled());
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("La_DBName"))->text(), QStringLiteral("KRO_2026-12-12.bak"));
        QCOMPARE(window.BackupPath(), QDir(backups).filePath(QStringLiteral("KRO_2026-12-12.bak")));
        QVERIFY(!test::SaveWidgetShot(window, QStringLiteral("TFM_Restore")).isEmpty());
    }
};

KRO_WIDGET_TEST(RestoreWindowTest)

} // namespace
} // namespace kro

#include "UF_Restore_test.moc"
