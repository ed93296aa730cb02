// The scheduled tasks across the link: a logged-in console against the real KRO_Server on each database engine.
// A data backup that the console stores and tells the server of is run by the server's schedule at its time,
// and a run-once request is run at the next check, both without a restart of the server.

#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/schedule/UF_Backup.h"
#include "console/start/U_KROStart.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetTest.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTime>
#include <QTimeEdit>

namespace kro::console {
namespace {

using test::ConsoleSession;

// The backup files below the server's home, by file name.
QStringList BackupFiles(ConsoleSession& Session) {
    QStringList names;
    QDirIterator it(Session.Server().Home(), {QStringLiteral("*.bak")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QFileInfo(it.next()).fileName();
    }
    return names;
}

class ScheduleSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void ServerRunsTheConsolesBackupTasks_data() { ConsoleSession::EngineRows(); }
    void ServerRunsTheConsolesBackupTasks() {
        QFETCH(QString, engine);
        test::ConsoleSessionOptions options;
        options.ConnectAgents = false;
        // The backups go below the server's home.
        options.BeforeStart = [](test::ServerProcess& Server) {
            Server.AddIni("[Backup]\nData=" + QFile::encodeName(Server.FilePath(QStringLiteral("Backup"))) + "\n");
        };
        ConsoleSession session(engine.toStdString(), options);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            QVERIFY(Window != nullptr && Start.DataModule() != nullptr);
            TManageSocket& link = *Start.DataModule()->ManageSocket();
            const auto allSent = [&] { return link.Spool().Count() == 0 && !link.FlushRunning(); };
            TDeviceEditorContext context = TDeviceEditorContext::FromDataModule();
            context.Admin.AskYesNo = [](const QString&, const QString&) { return true; };
            QStringList shown;
            context.Admin.ShowError = [&shown](const QString& Caption, const QString& Text) {
                shown << Caption + QLatin1Char('|') + Text;
            };

            // One backup now: the server's next check runs it into a dated file.
            {
                TFM_Backup form(nullptr, context);
                form.FormShow();
                form.BTN_NowClick();
            }
            link.FlushSpool();
            QVERIFY(ConsoleSession::WaitUntil(allSent));
            QVERIFY(ConsoleSession::WaitUntil([&] {
                const QStringList files = BackupFiles(session);
                return files.size() == 1 && files[0].startsWith(QLatin1String("KRO_20"));
            }));

            // A daily backup that overwrites, due within 30 to 90 seconds of the server's local time (the editor
            // takes whole minutes; time enough for a loaded machine): stored, told, and run by the server into the
            // one overwritten file.
            {
                TFM_Backup form(nullptr, context);
                form.FormShow();
                form.cb_SchType->setCurrentIndex(TFM_Backup::Daily);
                const QTime due = QTime::currentTime().addSecs(90);
                form.te_Time->setTime(QTime(due.hour(), due.minute()));
                form.CB_Override->setChecked(true);
                form.BTN_OKClick();
                QCOMPARE(form.result(), int(QDialog::Accepted));
            }
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
            {
                TKroDatabase db(session.Server().Database());
                TKroQuery q(db);
                QVERIFY(q.Exec(QStringLiteral("SELECT ScheduleName, IsOverride FROM Schedule WHERE TaskType = 6")));
                QVERIFY(q.Next());
                QCOMPARE(q.Value(0).toString(), QStringLiteral("BackUpSchedule"));
                QCOMPARE(q.Value(1).toInt(), 1);
            }
            link.FlushSpool();
            QVERIFY(ConsoleSession::WaitUntil(allSent));
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return BackupFiles(session).contains(QStringLiteral("KRO_Overwrite.bak")); }, 200000));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(ScheduleSessionTest)

} // namespace
} // namespace kro::console

#include "Schedule_session_test.moc"
