// The scheduled tasks across the link: a logged-in console against the real KRO_Server on each database engine.
// A data backup that the console stores and tells the server of is run by the server's schedule at its time,
// and a run-once request is run at the next check, both without a restart of the server. So are a configuration
// backup stored in the task list and a phone-list update run once, whose programs the argument recorder stands
// in for.

#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/schedule/UE_ScheduleTask.h"
#include "console/schedule/UF_Backup.h"
#include "console/schedule/UF_SchedulingList.h"
#include "console/start/U_KROStart.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ArgRecorder.h"
#include "testing/ConsoleSession.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// Everything the console queued for the server has been sent.
bool AllSent(TManageSocket& Link) {
    return Link.Spool().Count() == 0 && !Link.FlushRunning();
}

// The windows' questions are answered yes; their error boxes are kept in Shown.
void AnswerYesKeepErrors(TAdminContext& Admin, QStringList& Shown) {
    Admin.AskYesNo = [](const QString&, const QString&) { return true; };
    Admin.ShowError = [&Shown](const QString& Caption, const QString& Text) {
        Shown << Caption + QLatin1Char('|') + Text;
    };
}

// A logged-in console on Engine against a server without switch agents, whose settings get the lines Ini makes for
// its home: Body runs with the main window shown and the console's link, then the window closes.
void RunSession(const QString& Engine, const std::function<QByteArray(test::ServerProcess&)>& Ini,
                const std::function<void(ConsoleSession& Session, TManageSocket& Link)>& Body) {
    test::ConsoleSessionOptions options;
    options.ConnectAgents = false;
    options.BeforeStart = [Ini](test::ServerProcess& Server) { Server.AddIni(Ini(Server)); };
    ConsoleSession session(Engine.toStdString(), options);
    QVERIFY2(session.Ok(), qPrintable(session.Error()));
    const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
        QVERIFY(Window != nullptr && Start.DataModule() != nullptr);
        Body(session, *Start.DataModule()->ManageSocket());
    });
    QCOMPARE(end, TKROStartEnd::Closed);
}

// Whether the tests have Engine ("postgres") to run on.
bool HasEngine(const char* Engine) {
    const std::vector<std::string> engines = test::DatabaseEngines();
    return std::find(engines.begin(), engines.end(), Engine) != engines.end();
}

// A backup run now and a daily backup due within 30 to 90 seconds, asked for by a console on Engine.
void CheckBackupTasks(const QString& Engine) {
    // The backups go below the server's home.
    const auto ini = [](test::ServerProcess& Server) {
        return "[Backup]\nData=" + QFile::encodeName(Server.FilePath(QStringLiteral("Backup"))) + "\n";
    };
    RunSession(Engine, ini, [&](ConsoleSession& session, TManageSocket& link) {
        const auto allSent = [&] { return AllSent(link); };
        TDeviceEditorContext context = TDeviceEditorContext::FromDataModule();
        QStringList shown;
        AnswerYesKeepErrors(context.Admin, shown);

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
}

// The programs of a configuration backup and a phone-list update start on the server's host, so only an
// administrator's console may ask for them ("oper" logs in). A daily configuration backup stored through the task
// list's editor, due within 30 to 90 seconds, and a phone-list update run once: the server starts the configuration
// sorter with its folder and the device list it wrote, and the phone-list updater with the password on its standard
// input instead of its command line.
void CheckProgramTasks(const QString& Engine) {
    // The server's program folder holds the recorder under the two programs' names.
    QTemporaryDir programs;
    QVERIFY(programs.isValid());
    const QString sorter = programs.filePath(QStringLiteral("Confarch"));
    const QString updater = programs.filePath(QStringLiteral("Tabwright"));
    QVERIFY(test::InstallArgRecorder(sorter));
    QVERIFY(test::InstallArgRecorder(updater));
    const auto ini = [&programs](test::ServerProcess&) {
        return "[Init]\nProgramDir=" + QFile::encodeName(programs.path()) + "\n";
    };
    RunSession(Engine, ini, [&](ConsoleSession& session, TManageSocket& link) {
        const auto allSent = [&] { return AllSent(link); };
        TSchedulingContext context = TSchedulingContext::FromDataModule();
        QStringList shown;
        AnswerYesKeepErrors(context.Editor.Admin, shown);
        const QTime due = QTime::currentTime().addSecs(90);
        context.Editor.Admin.Exec = [due](QDialog& Dialog) {
            if (auto* editor = qobject_cast<TFE_ScheduleTask*>(&Dialog)) {
                editor->EB_Name->setText(QStringLiteral("Nightly configurations"));
                editor->cb_SchType->setCurrentIndex(skDaily);
                editor->te_Time->setTime(QTime(due.hour(), due.minute()));
                if (editor->BTN_OK->isEnabled()) {
                    editor->accept();
                }
            }
            return Dialog.result();
        };
        {
            TFM_Scheduling list(nullptr, ttConfigBackup, context);
            list.LoadTasks();
            list.BTN_NewClick(true);
            QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 1);
        }
        {
            TFM_Scheduling list(nullptr, ttPhoneList, context);
            list.LoadTasks();
            list.BTN_NowClick();
        }
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
        {
            TKroDatabase db(session.Server().Database());
            TKroQuery q(db);
            QVERIFY(q.Exec(QStringLiteral("SELECT ScheduleName, ScheduleType FROM Schedule WHERE TaskType = 1")));
            QVERIFY(q.Next());
            QCOMPARE(q.Value(0).toString(), QStringLiteral("Nightly configurations"));
            QCOMPARE(q.Value(1).toInt(), int(skDaily));
        }
        link.FlushSpool();
        QVERIFY(ConsoleSession::WaitUntil(allSent));

        // The run once: at the server's next check.
        QVERIFY(ConsoleSession::WaitUntil([&] { return !test::RecordedRuns(updater).empty(); }));
        const std::vector<test::RecordedRun> updates = test::RecordedRuns(updater);
        QCOMPARE(updates.size(), std::size_t(1));
        QCOMPARE(updates[0].Arguments.size(), 5);
        QCOMPARE(updates[0].Arguments[0], QStringLiteral("--"));
        QCOMPARE(updates[0].Arguments[4], QStringLiteral("-"));
        QVERIFY(updates[0].Input.endsWith('\n'));

        // The stored task: at its time.
        QVERIFY(ConsoleSession::WaitUntil([&] { return !test::RecordedRuns(sorter).empty(); }, 200000));
        const std::vector<test::RecordedRun> backups = test::RecordedRuns(sorter);
        QCOMPARE(backups.size(), std::size_t(1));
        QCOMPARE(backups[0].Arguments.size(), 3);
        QCOMPARE(backups[0].Arguments[0], QStringLiteral("--"));
        const QString folder = backups[0].Arguments[1];
        QVERIFY2(folder.startsWith(session.Server().Home()), qPrintable(folder));
        QCOMPARE(backups[0].Arguments[2], QDir(folder).filePath(QStringLiteral("DevList.Dat")));
        QVERIFY(QFileInfo::exists(backups[0].Arguments[2]));
        // Neither task ran again in the meantime.
        QCOMPARE(test::RecordedRuns(updater).size(), std::size_t(1));
    });
}

// Each task waits up to a minute and a half for its time: each kind of task on each engine is a class of its own, so
// that the four run side by side.
class ScheduleSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void ServerRunsTheConsolesBackupTasks() { CheckBackupTasks(QStringLiteral("sqlite")); }
};

class ScheduleSessionPostgresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void ServerRunsTheConsolesBackupTasks() {
        if (!HasEngine("postgres")) {
            QSKIP("no PostgreSQL server for the tests");
        }
        CheckBackupTasks(QStringLiteral("postgres"));
    }
};

class ScheduleProgramSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void ServerRunsTheConsolesProgramTasks() { CheckProgramTasks(QStringLiteral("sqlite")); }
};

class ScheduleProgramSessionPostgresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void ServerRunsTheConsolesProgramTasks() {
        if (!HasEngine("postgres")) {
            QSKIP("no PostgreSQL server for the tests");
        }
        CheckProgramTasks(QStringLiteral("postgres"));
    }
};

KRO_WIDGET_TEST(ScheduleSessionTest)
KRO_WIDGET_TEST(ScheduleSessionPostgresTest)
KRO_WIDGET_TEST(ScheduleProgramSessionTest)
KRO_WIDGET_TEST(ScheduleProgramSessionPostgresTest)

} // namespace
} // namespace kro::console

#include "Schedule_session_test.moc"
