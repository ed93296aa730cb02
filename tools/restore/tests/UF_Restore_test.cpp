/*
 * Drives the restore window through its widgets, found by object name, and checks what the lists,
 * the button and the memo show. The tests share one path: backups are laid in a temporary home, a
 * row of the file list is selected, the window reads that file in the background, and the tables
 * it finds decide whether Restore can be clicked. Reading and restoring both go on after the call
 * that starts them, so the tests wait on Reading() or RunFinished before they look at results. The
 * command runner, the service waiter and TMPDIR belong to the whole process, so a test that
 * replaces one puts it back at its end.
 */
#include "tools/restore/UF_Restore.h"

#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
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
        // The inner scope makes sure db is destroyed before removeDatabase; Qt warns that a
        // connection is still in use when a handle outlives it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shot"));
        db.setDatabaseName(FileName);
        ok = db.open();
        for (const QString& t : Tables) {
            // After a first failure ok short-circuits, so no later statement runs and the result
            // tells whether every table was made.
            ok = ok && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE \"%1\" (x INTEGER)").arg(t));
        }
        db.close();
    }
    // Frees the connection name, which the next call takes again.
    QSqlDatabase::removeDatabase(QStringLiteral("shot"));
    return ok;
}

// Selection alone, without a run: what the lists hold and when Restore is enabled.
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
        // An empty file with another suffix; the folder then holds three files, of which the list
        // must show two.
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
        // Later steps choose by row: 0 is the dated backup with three tables, 1 is
        // KRO_Overwrite.bak with only "Other".
        QCOMPARE(files->model()->index(0, 0).data().toString(), QStringLiteral("KRO_2026-12-12.bak"));
        QVERIFY(!restore->isEnabled());

        // A backup without tables of the system leaves Restore off.
        files->setCurrentIndex(files->model()->index(1, 0));
        // The table list is filled by a read that ends later; checked before that, the row count
        // could be the one from before the selection.
        QTRY_VERIFY(!window.Reading());
        QCOMPARE(tables->model()->rowCount(), 0);
        QVERIFY(!restore->isEnabled());

        files->setCurrentIndex(files->model()->index(0, 0));
        QTRY_VERIFY(!window.Reading());
        QCOMPARE(tables->model()->rowCount(), 3);
        // The tables come in the order they were created, SiteInfo, Device, Schedule, so Device is
        // row 1; sorted by name it would be row 0.
        QCOMPARE(tables->model()->index(1, 0).data().toString(), QStringLiteral("Device"));
        QVERIFY(restore->isEnabled());
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("La_DBName"))->text(), QStringLiteral("KRO_2026-12-12.bak"));
        // The label shows the bare file name, while BackupPath() gives the full path.
        QCOMPARE(window.BackupPath(), QDir(backups).filePath(QStringLiteral("KRO_2026-12-12.bak")));
        QVERIFY(!test::SaveWidgetShot(window, QStringLiteral("TFM_Restore")).isEmpty());
    }
};

// The run works on its own thread; the window shows its lines and ends with the closing one.
class RestoreWindowRunTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void RunsOffTheWindowsThreadAndShowsTheClosingLine() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const TRestoreOptions options(home.path(), QStringLiteral("KRO"));
        QVERIFY(QDir().mkpath(options.BackupFolder()));
        {
            QString err;
            auto settings = options.DatabaseSettings(&err);
            QVERIFY2(settings.has_value(), qPrintable(err));
            // The block closes this connection before the window exists, so the run does not meet
            // one the test still holds.
            TKroDatabase db(*settings);
            TDM_Create schema(db, TSchemaOptions());
            QVERIFY2(schema.CreateBaseTables(&err), qPrintable(err));
            TKroQuery q(db);
            // VACUUM INTO writes the open database to a new single file, which gives a backup with
            // the real tables and no log beside it.
            QVERIFY(q.Prepare(QStringLiteral("VACUUM INTO :pFile")));
            q.Bind(QStringLiteral("pFile"), QDir(options.BackupFolder()).filePath(QStringLiteral("KRO_Overwrite.bak")));
            QVERIFY2(q.Exec(), qPrintable(q.LastError()));
            q.Close();
            db.CloseConnection();
        }
        // systemctl as a table of unit states, asked from the run's thread.
        QMutex lock;
        QString state = QStringLiteral("active");
        QStringList controls;
        SetSystemCommandRunner([&](const QString&, const QStringList& Args) {
            QMutexLocker locker(&lock);
            // A state query is answered but not recorded, so controls holds only the commands that
            // change the unit.
            if (Args.value(0) == QLatin1String("show")) {
                return CommandResult{true, 0, "LoadState=loaded\nActiveState=" + state.toUtf8() + "\n", 0, {}};
            }
            controls << Args.value(0);
            // Later queries see the effect of each command: "stop" turns the state to inactive,
            // "start" back to active.
            state = Args.value(0) == QLatin1String("stop") ? QStringLiteral("inactive") : QStringLiteral("active");
            return CommandResult{true, 0, {}, 0, {}};
        });
        // Waiting returns at once, so the run spends no real time between its state queries.
        SetServiceWaiter([](int) {});

        TFM_Restore window(options);
        window.show();
        auto* files = window.findChild<QTreeView*>(QStringLiteral("TL_BackupFile"));
        auto* restore = window.findChild<QPushButton*>(QStringLiteral("btn_Restore"));
        files->setCurrentIndex(files->model()->index(0, 0));
        QTRY_VERIFY(restore->isEnabled());
        // Made before the click, so the signal cannot be missed however soon the run ends.
        QSignalSpy finished(&window, &TFM_Restore::RunFinished);
        restore->click();
        // Checked with no event loop in between: the click itself must mark the run as started and
        // disable the button.
        QVERIFY(window.Running());
        QVERIFY(!restore->isEnabled());
        QVERIFY(finished.wait(120000));
        // The signal's first argument is the run's success.
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!window.Running());
        QVERIFY(restore->isEnabled());
        const QString memo = window.findChild<QPlainTextEdit*>(QStringLiteral("Result_Memo"))->toPlainText();
        // Trimmed first, since a trailing newline would make the last piece of the split empty.
        QVERIFY2(memo.trimmed().split(QLatin1Char('\n')).last().contains(QLatin1String("completed")), qPrintable(memo));
        QVERIFY(memo.contains(QLatin1String("[Reload] Device ...... OK")));
        {
            QMutexLocker locker(&lock);
            // Exactly one stop followed by one start; a repeated or swapped command fails the
            // comparison.
            QCOMPARE(controls, (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));
        }
        QVERIFY(!test::SaveWidgetShot(window, QStringLiteral("TFM_Restore_after_run")).isEmpty());
        // The runner refers to lock, state and controls, which end with this function.
        SetSystemCommandRunner({});
        SetServiceWaiter({});
    }
};

// A backup copied with its WAL file to be read, in the temporary folder that TMPDIR names: read off the window's
// thread, its copy removed when read and when the window closes in the middle of the copy.
class RestoreWindowReadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ClosingTheWindowGivesUpTheReadingAndLeavesNoCopy() {
        QTemporaryDir home;
        QTemporaryDir temp;
        QVERIFY(home.isValid() && temp.isValid());
        const QByteArray tmpBefore = qgetenv("TMPDIR");
        // Set before the window is built, so its copies land in a folder that this test alone
        // watches.
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const TRestoreOptions options(home.path(), QStringLiteral("KRO"));
        const QString backups = options.BackupFolder();
        QVERIFY(QDir().mkpath(backups));
        // Copies of a live WAL-mode database with its log; "big" with a hole of 2 GiB that the copy writes out.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("live"));
            db.setDatabaseName(QDir(home.path()).filePath(QStringLiteral("live.sqlite3")));
            QSqlQuery q(db);
            // The connection stays open while the files are copied: SQLite folds the log into the
            // database and deletes it when the last connection closes.
            QVERIFY(db.open() && q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                    q.exec(QStringLiteral("CREATE TABLE Device (x INTEGER)")) &&
                    q.exec(QStringLiteral("INSERT INTO Device VALUES (1)")));
            for (const char* name : {"big.bak", "small.bak"}) {
                const QString file = QDir(backups).filePath(QLatin1String(name));
                QVERIFY(QFile::copy(db.databaseName(), file));
                QVERIFY(QFile::copy(db.databaseName() + QStringLiteral("-wal"), file + QStringLiteral("-wal")));
            }
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("live"));
        // The qint64 keeps the product from overflowing: 2 * 1024 * 1024 * 1024 is 2147483648, one
        // more than a 32-bit int holds.
        QVERIFY(QFile(QDir(backups).filePath(QStringLiteral("big.bak"))).resize(qint64(2) * 1024 * 1024 * 1024));
        auto copies = [&temp] {
            return QDir(temp.path()).entryList({QStringLiteral("KRO_Restore-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        };

        // Held by pointer so that the test can destroy the window at a chosen moment.
        auto window = std::make_unique<TFM_Restore>(options);
        auto* files = window->findChild<QTreeView*>(QStringLiteral("TL_BackupFile"));
        auto* tables = window->findChild<QTreeView*>(QStringLiteral("TL_DBList"));
        QCOMPARE(files->model()->rowCount(), 2);
        // Row 1 is small.bak, read to its end first to show that a finished read also removes its
        // copy.
        files->setCurrentIndex(files->model()->index(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Reading(), 60000);
        QCOMPARE(tables->model()->rowCount(), 1);
        QVERIFY(copies().isEmpty());

        files->setCurrentIndex(files->model()->index(0, 0));
        // Reading() must be true as soon as the selection changes, before any event is handled.
        QVERIFY(window->Reading());
        // The window stays live while the copy fills.
        QTRY_VERIFY_WITH_TIMEOUT(
            !copies().isEmpty() &&
                QFileInfo(QDir(temp.filePath(copies().constFirst())).filePath(QStringLiteral("backup.sqlite3")))
                        .size() > 0,
            60000);
        // The next line looks without waiting, so the destructor must have ended the copy and
        // removed its folder by the time it returns.
        window.reset();
        QVERIFY2(copies().isEmpty(), qPrintable(copies().join(QLatin1Char(' '))));
        qputenv("TMPDIR", tmpBefore);
    }
};

KRO_WIDGET_TEST(RestoreWindowTest)
KRO_WIDGET_TEST(RestoreWindowRunTest)
KRO_WIDGET_TEST(RestoreWindowReadTest)

} // namespace
} // namespace kro

#include "UF_Restore_test.moc"
