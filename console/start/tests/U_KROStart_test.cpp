// The console program's start against the real KRO_Server (with fake switch agents) on each database engine, its
// dialogs the real dialog library's, answered from a timer as an operator would.

#include "console/start/U_KROStart.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/main/UF_KRO_Main.h"
#include "console/snmpconfig/U_ObserverKeeper.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/ui/CU_MsgDlg.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/ChildProcess.h"
#include "testing/ConsoleSession.h"
#include "testing/FreezeMeter.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestBlocks.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace kro::console {
namespace {

using test::ConsoleHome;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::DialogDriver;
using test::LoginSteps;
using test::ServerOperator;
using test::ServerProcess;
using test::SnmpdFixture;

const QString kLoopback = QStringLiteral("127.0.0.1");

// The server with its two operators only.
ConsoleSessionOptions OperatorsOnly() {
    ConsoleSessionOptions options;
    options.SeedSite = false;
    options.ConnectAgents = false;
    return options;
}

// The two operators, "oper" with a password changed DaysAgo (never changed when negative), signed as the server
// signs the row an administrator saved: a row aged past the server would be refused at login.
ConsoleSessionOptions OperatorsWithAgedPassword(int DaysAgo) {
    ConsoleSessionOptions options = OperatorsOnly();
    options.BeforeStart = [DaysAgo](ServerProcess& Server) {
        const int age = DaysAgo < 0 ? static_cast<int>(DateToDayNumber(QDate::currentDate())) : DaysAgo;
        ServerOperator oper{ConsoleSession::kOperKey, QStringLiteral("oper"), ConsoleSession::kOperPassword, 1,
                            QStringLiteral("Operator")};
        oper.PasswordAgeDays = age;
        if (!Server.AddOperator(oper)) {
            qWarning("cannot age the operator's password: %s", qPrintable(Server.Error()));
        }
    };
    return options;
}

// The management connections the server holds (established on its port), from the kernel's table.
int ServerConnections(pid_t Server, int Port) {
    int count = 0;
    for (const char* table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(Server).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
            // "sl local rem st ...": the local address ends with the port in hex; 01 is ESTABLISHED.
            if (fields.size() > 3 && fields[1].section(QLatin1Char(':'), -1).toInt(nullptr, 16) == Port &&
                fields[3] == QLatin1String("01")) {
                ++count;
            }
        }
    }
    return count;
}

// The server's answer to a fresh login of the operator "oper" with Password, from a connection of its own.
QString LoginReply(ConsoleSession& Session, const QString& Password) {
    test::TTestConsole console;
    if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Session.Server().MgmtPort()), 10000) ||
        !console.SessionConnect(30000)) {
        return QStringLiteral("no connection");
    }
    const std::optional<TMgmtPacket> login =
        console.Login(ConsoleSession::kOperKey, QStringLiteral("oper"), Password, 30000);
    return login ? login->Text() : QStringLiteral("no reply");
}

// Nanoseconds the calling thread has run on a processor or waited in the run queue for one, or -1 when the kernel
// keeps no scheduler statistics. What is left of a stretch of wall time is the time the thread slept or was blocked.
qint64 ThreadBusyNs() {
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    bool runOk = false;
    bool waitOk = false;
    const qint64 run = fields.value(0).toLongLong(&runOk);
    const qint64 wait = fields.value(1).toLongLong(&waitOk);
    return runOk && waitOk ? run + wait : -1;
}

// The logouts the session's server stored today, once it stored one (none after a generous wait).
QStringList StoredLogouts(ConsoleSession& Session) {
    QStringList logouts;
    ConsoleSession::WaitUntil([&] {
        TKroDatabase db(Session.Server().Database());
        TKroQuery q(db, QStringLiteral("read the operators' log"));
        logouts.clear();
        if (q.Prepare(QStringLiteral("SELECT MSG FROM [TableName] WHERE UserAction = 2"),
                      TableNames::Dated(QStringLiteral("UserLog_"), QDateTime::currentDateTime().date())) &&
            q.Exec()) {
            while (q.Next()) {
                logouts << q.Value(0).toString();
            }
        }
        return !logouts.isEmpty();
    });
    return logouts;
}

// A console process (this program run again as U_KROStartSignalledConsole) logged in to Session's server, waiting
// at Stage for a signal; the lines it told once there.
struct ConsoleRun {
    std::unique_ptr<test::ChildProcess> Console = std::make_unique<test::ChildProcess>();
    std::unique_ptr<QTemporaryDir> Work = std::make_unique<QTemporaryDir>();
    QString Prefix;
    bool Reached = false;
    int Blocks = 0;
    QStringList Told;
    QString Output;
};

// User: the console's own settings file (a new one in the run's folder when empty); Screen: the size of the
// offscreen platform's one screen (its default when empty); Place: given to the main window once shown.
ConsoleRun RunConsoleProcess(ConsoleSession& Session, const char* Stage, const QString& User, QSize Screen = {},
                             const QString& Place = {}) {
    ConsoleRun run;
    run.Prefix = test::UniqueBlockPrefix("KROSIGNAL");
    const QString shown = run.Work->filePath(QStringLiteral("shown"));
    test::ChildProcess::Options o;
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_HOME"), Session.Setup().Home);
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_BLOCKS"), run.Prefix);
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_SHOWN"), shown);
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_USER"),
                         User.isEmpty() ? run.Work->filePath(QStringLiteral("KRO.INI")) : User);
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_STAGE"), QLatin1String(Stage));
    o.Environment.insert(QStringLiteral("KRO_SIGNAL_CONSOLE_PLACE"), Place);
    if (!Screen.isEmpty()) {
        const QString config = run.Work->filePath(QStringLiteral("screen.json"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                   "\"height\": %2}]}")
                        .arg(Screen.width())
                        .arg(Screen.height())
                        .toUtf8());
        }
        o.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    }
    o.OutputFile = run.Work->filePath(QStringLiteral("console.out"));
    o.EndWithParent = true;
    const auto output = [&] {
        QFile f(o.OutputFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(3000) : QString();
    };
    if (!run.Console->Start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("U_KROStartSignalledConsole"), QStringLiteral("ConsoleUntilStopped")}, o)) {
        run.Output = run.Console->Error();
        return run;
    }
    ConsoleSession::WaitUntil([&] { return QFile::exists(shown) || !run.Console->Running(); }, 120000);
    run.Reached = QFile::exists(shown) && run.Console->Running();
    run.Blocks = test::CountBlocksWithPrefix(run.Prefix);
    QFile told(shown);
    if (told.open(QIODevice::ReadOnly)) {
        run.Told = QString::fromUtf8(told.readAll()).split(QLatin1Char('\n'));
    }
    run.Output = output();
    return run;
}

// "x,y,w,h" as a rectangle.
QRect RectOf(const QString& Text) {
    const QStringList parts = Text.split(QLatin1Char(','));
    return parts.size() == 4 ? QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()) : QRect();
}

// What an operator meets while the server is stopped (SIGSTOP) for StoppedMs with the console logged in and a
// reply time-out of ReplyTimeoutMs: the longest sleep of the GUI thread between two beats of a 50 ms timer (a wait
// for the server would be one of a whole time-out; time spent waiting for a processor on a loaded machine does not
// count), the disconnect notice and
// its Retry, the console's own new login once the server goes on, and the connections the server is left with.
void CheckHungServer(int ReplyTimeoutMs, int StoppedMs) {
    ConsoleSession session("sqlite", OperatorsOnly());
    QVERIFY2(session.Ok(), qPrintable(session.Error()));
    const pid_t server = session.Server().Pid();
    const int port = session.Server().MgmtPort();
    // Room for a request that waits its whole time-out on a loaded machine.
    const int waitMs = ReplyTimeoutMs + ConsoleSession::kWaitMs;
    qint64 longest = 0;
    bool noticeShown = false;
    bool retryAnswered = false;
    bool relinked = false;
    bool reconnectCleared = false;
    bool oneConnection = false;
    const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
        TManageSocket* link = Start.DataModule()->ManageSocket();
        QVERIFY(link != nullptr && link->GetConnected());
        if (ReplyTimeoutMs != TManageSocket::kReplyTimeoutMs) {
            link->SetReplyTimeout(ReplyTimeoutMs);
        }
        QElapsedTimer since;
        qint64 busySince = ThreadBusyNs();
        QTimer beat;
        beat.setInterval(50);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 gap = since.nsecsElapsed();
            since.restart();
            const qint64 busy = ThreadBusyNs();
            const qint64 asleep = busy >= 0 && busySince >= 0 ? gap - (busy - busySince) : gap;
            busySince = busy;
            longest = std::max(longest, asleep / 1000000);
        });
        since.start();
        beat.start();
        QElapsedTimer stopped;
        stopped.start();
        QVERIFY(::kill(server, SIGSTOP) == 0);
        const auto notice = [Window] {
            auto* form = Window->findChild<QDialog*>(QStringLiteral("FM_DisconnecrMsg"));
            return form != nullptr && form->isVisible() ? form : nullptr;
        };
        noticeShown = ConsoleSession::WaitUntil([&] { return notice() != nullptr; }, waitMs);
        if (QDialog* form = notice()) {
            if (auto* retry = form->findChild<QPushButton*>(QStringLiteral("BTN_Retry"))) {
                QTest::mouseClick(retry, Qt::LeftButton);
                retryAnswered = link->GetReconnect();
            }
        }
        // Stopped on past the notice: the attempts to log in again each wait for their reply.
        ConsoleSession::WaitUntil([&] { return stopped.elapsed() >= StoppedMs; }, StoppedMs + waitMs);
        beat.stop();
        ::kill(server, SIGCONT);
        relinked = ConsoleSession::WaitUntil([&] { return link->GetConnected() && notice() == nullptr; }, waitMs);
        reconnectCleared = !link->GetReconnect();
        oneConnection = ConsoleSession::WaitUntil([&] { return ServerConnections(server, port) == 1; }, waitMs);
    });
    ::kill(server, SIGCONT);
    QCOMPARE(end, TKROStartEnd::Closed);
    QVERIFY(noticeShown);
    QVERIFY(retryAnswered);
    QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the GUI thread slept %1 ms between two beats").arg(longest)));
    QVERIFY(relinked);
    QVERIFY(reconnectCleared);
    QVERIFY2(oneConnection, qPrintable(QStringLiteral("%1 connections").arg(ServerConnections(server, port))));
}

class U_KROStartTest : public QObject {
    Q_OBJECT

    static void Engines() { ConsoleSession::EngineRows(); }

private Q_SLOTS:
    void initTestCase() {
        test::SharedTestHome();
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
    }
    void cleanupTestCase() { SetDialogLibraryFile(QString()); }

    // Three connect tries with the address dialog between them, then one box; the start ends without a login.
    void ServerThatDoesNotAnswerEndsWithOneBox() {
        QTemporaryDir home;
        ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
        DialogDriver boxes({});
        DialogDriver driver(
            {DialogDriver::Type(QStringLiteral("FM_SetServerIP"), QStringLiteral("EB_Address"), kLoopback),
             DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_OK")),
             DialogDriver::Type(QStringLiteral("FM_SetServerIP"), QStringLiteral("EB_Address"), kLoopback),
             DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_OK")), boxes.Answer(mrOk)});
        bool loginAsked = false;
        console.Setup.LoginCheck = [&](TUser_List&, const QString&) { return loginAsked = true; };
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::ServerUnreachable);
        QVERIFY(driver.Finished());
        QCOMPARE(boxes.Boxes().size(), 1);
        QVERIFY2(boxes.Boxes().first().startsWith(QStringLiteral("Server Connection fail...|")),
                 qPrintable(boxes.Boxes().first()));
        QVERIFY(!loginAsked);
        QCOMPARE(ExitCodeOf(TKROStartEnd::ServerUnreachable), 1);
    }

    // A dialog library that is not where the console looks: the box names the file and the folder searched.
    void MissingDialogLibraryNamesTheFolderSearched() {
        QTemporaryDir folder;
        SetDialogLibraryFile(folder.filePath(QStringLiteral("libKRO01.so")));
        DialogDriver boxes({});
        DialogDriver driver({boxes.Answer(mrOk)});
        TUser_List users;
        QVERIFY(!CallLoginCheck(users, kLoopback));
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
        QVERIFY(driver.Finished());
        QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("DLL Loading Error...|\"libKRO01.so\" Not Found. Folder "
                                                           "searched: ") +
                                            folder.path()});
    }

    // The files the console reads from its home, which is its program's folder unless told otherwise, are put
    // there by the build: the dialog library and the MAC vendor list.
    void TheBuildPutsTheConsolesFilesBesideIt() {
        const QDir folder = QFileInfo(QStringLiteral(KRO_PROGRAM)).dir();
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("libKRO01.so"))));
        QFile vendors(folder.filePath(QStringLiteral("Report/MAC-COMPANY.TXT")));
        QVERIFY2(vendors.open(QIODevice::ReadOnly), qPrintable(vendors.fileName()));
        QVERIFY(vendors.readLine().startsWith("[MacCompany]"));
    }

    // Cancel on the address dialog: the program ends without a word.
    void CancelledAddressDialogEndsSilently() {
        QTemporaryDir home;
        ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
        QStringList shown;
        console.Setup.StopBox = [&](const QString& Caption, const QString& Text) { shown << Caption + "|" + Text; };
        DialogDriver driver({DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_Cancel"))});
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::Cancelled);
        QVERIFY(driver.Finished());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join('\n')));
        QCOMPARE(ExitCodeOf(TKROStartEnd::Cancelled), 0);
    }

    void WrongPasswordIsAnUnknownUserAndNoWindow_data() { Engines(); }
    void WrongPasswordIsAnUnknownUserAndNoWindow() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString(), OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        bool windowShown = false;
        session.Setup().MainWindowShown = [&](QWidget* Window) {
            windowShown = true;
            Window->close();
        };
        DialogDriver boxes({});
        std::vector<DialogDriver::Step> steps = LoginSteps(QStringLiteral("oper"), QStringLiteral("pa55 word"));
        steps.push_back(boxes.Answer(mrOk));
        DialogDriver driver(steps);
        TKROStart start(session.Setup());
        QCOMPARE(start.Run(), TKROStartEnd::UnknownUser);
        QVERIFY(driver.Finished());
        QCOMPARE(start.LoginReply(), QStringLiteral("Unknown User"));
        QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("KRO|  An Unknown User !!!  ")});
        QVERIFY(!windowShown);
        // A refused login is not remembered.
        QVERIFY(!TIniFile(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")))
                     .ValueExists(QStringLiteral("LastUser"), QStringLiteral("ID")));
    }

    void LoginCancelledOpensNoWindow() {
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        bool windowShown = false;
        session.Setup().MainWindowShown = [&](QWidget*) { windowShown = true; };
        DialogDriver driver({DialogDriver::Click(QStringLiteral("FM_Login"), QStringLiteral("BTN_Cancel"))});
        TKROStart start(session.Setup());
        QCOMPARE(start.Run(), TKROStartEnd::LoginCancelled);
        QVERIFY(driver.Finished());
        QVERIFY(start.LoginReply().isEmpty());
        QVERIFY(!windowShown);
    }

    // The right password opens the main form: the site the server holds (groups, devices, the switches that
    // registered) in its tree and its total, the operator in the status bar, the server's state (from the refresh
    // cycle's live sync) in its state line. Closing it logs the operator out.
    void RightPasswordOpensTheWindowWithDevicesAndState_data() { Engines(); }
    void RightPasswordOpensTheWindowWithDevicesAndState() {
        QFETCH(QString, engine);
        ConsoleSessionOptions options;
        options.OperatorID = QStringLiteral("viewer");
        ConsoleSession session(engine.toStdString(), options);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        QStringList names;
        QString stateLine;
        QString loginLine;
        QString total;
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart&) {
            QVERIFY(qobject_cast<TFM_Main*>(Window) != nullptr);
            auto* state = ConsoleSession::Find<QLabel>(Window, QStringLiteral("La_ServerState"));
            auto* login = ConsoleSession::Find<QLabel>(Window, QStringLiteral("La_LoginUser"));
            auto* tree = ConsoleSession::Find<QTreeView>(Window, QStringLiteral("Tree_Device"));
            QVERIFY(state != nullptr && login != nullptr && tree != nullptr && tree->model() != nullptr);
            // The screen's refresh cycle asks for the server's state; its answer fills the state line.
            ConsoleSession::WaitUntil(
                [&] { return state->text().startsWith(QStringLiteral("Server State [ Uptime : ")); });
            stateLine = state->text();
            loginLine = login->text();
            if (auto* count = ConsoleSession::Find<QLabel>(Window, QStringLiteral("sLa_Total"))) {
                total = count->text();
            }
            for (const QString& path : ConsoleSession::TreePaths(*tree->model())) {
                names << path.section(QLatin1Char('/'), -1);
            }
            test::SaveWidgetShot(*Window, QStringLiteral("KRO_main_") + engine);
        });
        QCOMPARE(end, TKROStartEnd::Closed);
        QCOMPARE(session.LoginReply(), QStringLiteral("Login OK"));
        QVERIFY2(stateLine.startsWith(QStringLiteral("Server State [ Uptime : ")) &&
                     stateLine.contains(QStringLiteral(" ]  [ CPU : ")) &&
                     stateLine.contains(QStringLiteral("[ Free Disk Space : ")),
                 qPrintable(stateLine));
        QCOMPARE(loginLine, QStringLiteral(" Login : viewer "));
        QCOMPARE(TIniFile(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")))
                     .ReadString(QStringLiteral("LastUser"), QStringLiteral("ID"), QString()),
                 QStringLiteral("viewer"));
        // The tree holds every object the server stored, and the total counts the devices.
        QStringList expected;
        int devices = 0;
        for (const test::SeededObject& o : ConsoleSession::SeededSite()) {
            expected << o.Name;
            devices += o.Type != 0 ? 1 : 0;
        }
        for (const test::SessionAgent& a : ConsoleSession::SessionAgents()) {
            expected << a.Name;
            ++devices;
        }
        for (const QString& name : expected) {
            QVERIFY2(names.contains(name), qPrintable(name + " not in " + names.join(',')));
        }
        QCOMPARE(total, QString::number(devices));
        // The end: the logout's pause, then the window rectangle stored for the next start.
        QVERIFY(session.Waits().contains(300));
        QVERIFY(session.Server().Running());
    }

    // A stop signal (a desktop's logout) ends the console as its closed window does: the window closes, the
    // operator is logged out at the server, the program's end is a normal one (exit code 0) and the console's
    // instance block and its lock are gone from /dev/shm.
    void StopSignalEndsTheConsoleAsAClosedWindow() {
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const QString prefix = session.Setup().Options.BlockPrefix;
        bool closed = false;
        int blocks = 0;
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart&) {
            QVERIFY(Window->isVisible());
            // The console holds its block while it runs.
            blocks = test::CountBlocksWithPrefix(prefix);
            QVERIFY(::kill(::getpid(), SIGTERM) == 0);
            closed = ConsoleSession::WaitUntil([&] { return !Window->isVisible(); }, 30000);
        });
        QVERIFY(closed);
        QCOMPARE(end, TKROStartEnd::Closed);
        QCOMPARE(ExitCodeOf(end), 0);
        QVERIFY(blocks > 0);
        QCOMPARE(test::CountBlocksWithPrefix(prefix), 0);
        // The server stored the operator's logout.
        const QStringList logouts = StoredLogouts(session);
        QVERIFY2(!logouts.isEmpty() && logouts.front().startsWith(QStringLiteral("Logout : oper(")),
                 qPrintable(logouts.join(QLatin1Char('|'))));
        QVERIFY(session.Waits().contains(300));
    }

    // The same for a console that is a process of its own, ended by the signal from outside: this program run
    // again as that console (the test below), logged in to the session's server through its home; its exit status
    // is the program's end, 0 as after a closed window, not death by the signal. A stop signal at the login
    // dialog, or at the change of an expired password, ends the console as their Cancel does: exit 0, and its
    // block and lock gone.
    void StopSignalEndsAConsoleProcess() {
        struct Case {
            const char* Stage;
            int Signal;
        };
        const std::vector<Case> cases{
            {"window", SIGTERM}, {"window", SIGHUP}, {"window", SIGINT},    {"login", SIGTERM},
            {"login", SIGHUP},   {"login", SIGINT},  {"password", SIGTERM},
        };
        for (const Case& c : cases) {
            const QString name = QStringLiteral("%1, signal %2").arg(QLatin1String(c.Stage)).arg(c.Signal);
            const bool aged = QLatin1String(c.Stage) == QLatin1String("password");
            ConsoleSession session("sqlite", aged ? OperatorsWithAgedPassword(-1) : OperatorsOnly());
            QVERIFY2(session.Ok(), qPrintable(session.Error()));
            const ConsoleRun run = RunConsoleProcess(session, c.Stage, {});
            QVERIFY2(run.Reached, qPrintable(name + QStringLiteral(": ") + run.Output));
            QVERIFY2(run.Blocks > 0, qPrintable(name));
            run.Console->Signal(c.Signal);
            QVERIFY2(run.Console->WaitForFinished(60000), qPrintable(name + QStringLiteral(": ") + run.Output));
            QVERIFY2(
                run.Console->ExitCode() == 0,
                qPrintable(QStringLiteral("%1: exit %2: %3").arg(name).arg(run.Console->ExitCode()).arg(run.Output)));
            QVERIFY2(test::CountBlocksWithPrefix(run.Prefix) == 0, qPrintable(name));
            if (QLatin1String(c.Stage) == QLatin1String("window")) {
                const QStringList logouts = StoredLogouts(session);
                QVERIFY2(!logouts.isEmpty() && logouts.front().startsWith(QStringLiteral("Logout : oper(")),
                         qPrintable(name + QStringLiteral(": ") + logouts.join(QLatin1Char('|'))));
            }
        }
    }

    // A console closed at 1600x1000 starts on a 1024x768 screen with its whole window on that screen; closed there,
    // it starts on the large screen at the size it had.
    void WindowClosedOnALargeScreenFitsASmallOne() {
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        QTemporaryDir work;
        const QString user = work.filePath(QStringLiteral("KRO.INI"));
        const auto runAt = [&](QSize Screen, const QString& Place) {
            ConsoleRun run = RunConsoleProcess(session, "window", user, Screen, Place);
            if (run.Reached) {
                run.Console->Signal(SIGTERM);
                run.Reached = run.Console->WaitForFinished(60000) && run.Console->ExitCode() == 0;
            }
            return run;
        };
        const ConsoleRun large = runAt(QSize(1600, 1000), QStringLiteral("0,0,1600,1000"));
        QVERIFY2(large.Reached, qPrintable(large.Output));
        TIniFile ini(user);
        QCOMPARE(ini.ReadInteger(QStringLiteral("MainWin"), QStringLiteral("Width"), 0), 1600);
        QCOMPARE(ini.ReadInteger(QStringLiteral("MainWin"), QStringLiteral("Height"), 0), 1000);

        const ConsoleRun small = runAt(QSize(1024, 768), QString());
        QVERIFY2(small.Reached, qPrintable(small.Output));
        const QRect frame = RectOf(small.Told.value(0));
        const QRect room = RectOf(small.Told.value(1));
        QCOMPARE(room, QRect(0, 0, 1024, 768));
        QVERIFY2(room.contains(frame), qPrintable(small.Told.join(QLatin1Char('|'))));
        // Fitted, not merely moved: it fills the small screen.
        QVERIFY2(frame.width() > 1000 && frame.height() > 740, qPrintable(small.Told.join(QLatin1Char('|'))));
    }

    // Closing the main window while a page's request waits for a switch that does not answer (a configuration
    // write to a stopped switch, which ends only at its time-out two minutes later): the process ends at once,
    // with exit 0, and its log says that the outcome is not known.
    void ClosingWhileARequestWaitsEndsAtOnce() {
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const ConsoleRun run = RunConsoleProcess(session, "write", {});
        QVERIFY2(run.Reached, qPrintable(run.Output));
        run.Console->Signal(SIGTERM);
        // Half the request's time-out: a process that waited for it would still run.
        QVERIFY2(run.Console->WaitForFinished(60000), qPrintable(run.Output));
        QCOMPARE(run.Console->ExitCode(), 0);
        QCOMPARE(test::CountBlocksWithPrefix(run.Prefix), 0);
        QFile log(run.Told.value(2));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(run.Told.join(QLatin1Char('|'))));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("whether a write among them was done is not known")), qPrintable(text));
    }

    // A password never changed (date 0) or past its term is changed before the main window opens. "Later" logs
    // the operator out and ends the start (the server holds no session of his afterwards); a new password is
    // stored with today's date, the window opens, and the server logs in with the new password only.
    void ExpiredPasswordIsChangedBeforeTheWindowOpens() {
        struct Case {
            const char* Name;
            int DaysAgo; // -1: never changed
            bool Change;
        };
        const std::vector<Case> cases{
            {"never changed, later", -1, false},
            {"past its term, later", 30, false},
            {"never changed, a new password", -1, true},
        };
        const QString fresh = QStringLiteral("N3w pa55 word");
        for (const Case& c : cases) {
            ConsoleSession session("sqlite", OperatorsWithAgedPassword(c.DaysAgo));
            QVERIFY2(session.Ok(), qPrintable(session.Error()));
            const qint64 today = DateToDayNumber(QDate::currentDate());
            {
                // The row as the server signed it holds the age asked for.
                TKroDatabase db(session.Server().Database());
                TKroQuery q(db, QStringLiteral("read the aged date"));
                QVERIFY(q.Prepare(QStringLiteral("SELECT PWChangeDate FROM Manager WHERE UserIDX = 1")) && q.Exec() &&
                        q.Next());
                QCOMPARE(q.Value(QStringLiteral("PWChangeDate")).toLongLong(), c.DaysAgo < 0 ? 0 : today - c.DaysAgo);
            }
            std::vector<DialogDriver::Step> steps;
            if (c.Change) {
                steps = {DialogDriver::Type(QStringLiteral("FM_NewPW"), QStringLiteral("EB_Password"), fresh),
                         DialogDriver::Type(QStringLiteral("FM_NewPW"), QStringLiteral("EB_Password2"), fresh),
                         DialogDriver::Click(QStringLiteral("FM_NewPW"), QStringLiteral("BTN_OK"))};
            } else {
                steps = {DialogDriver::Click(QStringLiteral("FM_NewPW"), QStringLiteral("BTN_Cancel"))};
            }
            DialogDriver driver(steps);
            bool windowShown = false;
            const TKROStartEnd end = session.Run([&](QWidget*, TKROStart&) { windowShown = true; });
            QVERIFY2(driver.Finished(), c.Name);
            QVERIFY2(windowShown == c.Change, c.Name);
            QVERIFY2(end == (c.Change ? TKROStartEnd::Closed : TKROStartEnd::PasswordNotChanged), c.Name);
            QCOMPARE(ExitCodeOf(TKROStartEnd::PasswordNotChanged), 0);

            if (!c.Change) {
                // Later left no session of the operator behind.
                QCOMPARE(LoginReply(session, ConsoleSession::kOperPassword), QStringLiteral("Login OK"));
            } else {
                // The server applies the change from its queue and says so in its log; from then on the new
                // password logs in and the old one no longer does (one refusal: no guessing guard is met).
                const QString applied =
                    QStringLiteral("operator %1 by operator %1 from ").arg(ConsoleSession::kOperKey);
                QVERIFY2(ConsoleSession::WaitUntil([&] { return session.Server().DailyLog().contains(applied); }),
                         qPrintable(session.Server().DailyLog()));
                QCOMPARE(LoginReply(session, fresh), QStringLiteral("Login OK"));
                QCOMPARE(LoginReply(session, ConsoleSession::kOperPassword), QStringLiteral("Unknown User"));
            }
            TKroDatabase db(session.Server().Database());
            TKroQuery q(db, QStringLiteral("read the change date"));
            QVERIFY(q.Prepare(QStringLiteral("SELECT PWChangeDate FROM Manager WHERE UserIDX = 1")) && q.Exec() &&
                    q.Next());
            QVERIFY2((q.Value(QStringLiteral("PWChangeDate")).toLongLong() == today) == c.Change, c.Name);
        }
    }

    // The server stopped (SIGSTOP) for 10 s while the operator is logged in, with a reply time-out of 3 s: the
    // window's own timer keeps its pace, the reply time-out brings the notice up and its Retry answers; once the
    // server goes on the console logs in again, and the server is left holding the console's one connection.
    void HungServerLeavesTheWindowAnswering() { CheckHungServer(3000, 10000); }

    // The same operator logged in at another console: the login takes over and the window opens.
    void OperatorLoggedInElsewhereIsTakenOver() {
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::TTestConsole other;
        QVERIFY(other.Connect(kLoopback, static_cast<std::uint16_t>(session.Server().MgmtPort()), 10000));
        QVERIFY(other.SessionConnect(30000));
        const std::optional<TMgmtPacket> first =
            other.Login(ConsoleSession::kOperKey, QStringLiteral("oper"), ConsoleSession::kOperPassword, 30000);
        QVERIFY(first && first->Text() == QStringLiteral("Login OK"));

        bool windowShown = false;
        QCOMPARE(session.Run([&](QWidget*, TKROStart&) { windowShown = true; }), TKROStartEnd::Closed);
        QCOMPARE(session.LoginReply(), QStringLiteral("Another user is already logged."));
        QVERIFY(windowShown);
    }

    // The agent port of the console's KRO.INI: after the start every SNMP request of the console (a device's target
    // as the views, editors, configuration page and monitors make it, sent through the console's observer) goes to
    // that port, where snmpd answers; nothing listens on 161.
    void SnmpRequestsGoToTheIniAgentPort() {
        SnmpdFixture agent(QStringLiteral("127.0.0.7"));
        QVERIFY2(agent.Start(), qPrintable(agent.Error()));
        agent.SetValues({{QStringLiteral("1.3.6.1.4.1.59046.1.1.1.0"), QStringLiteral("string"),
                          QStringLiteral("answered at the INI's port")}});
        QVERIFY(agent.Settle());
        QVERIFY(agent.Port() != 161);
        ConsoleSession session("sqlite", OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        TIniFile(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")))
            .WriteInteger(QStringLiteral("SNMP"), QStringLiteral("AgentPort"), agent.Port());
        SetSNMPAgentDefaults({});
        const auto restore = qScopeGuard([] { SetSNMPAgentDefaults({}); });
        bool answered = false;
        TNetDeviceObserver::TRows rows;
        int port = 0;
        const TKROStartEnd end = session.Run([&](QWidget*, TKROStart&) {
            port = SNMPAgentDefaults().Port;
            TKRODevice device(0, 0, 0, 9001, QStringLiteral("ini-port-sw"));
            device.SetIP(agent.Host());
            device.SetLinkState(kLinkStateConnected);
            device.Comunity_R = QString::fromLatin1(SnmpdFixture::ReadCommunity);
            // Port 0, as every console user of a device asks: the programs' default. Room for a loaded machine.
            const std::optional<TObserverTarget> target = ApplySNMPSettings(device, 0, 10);
            QVERIFY(target.has_value());
            TNetDeviceObserver observer;
            bool done = false;
            QVERIFY(observer.RequestAsync(*target, kObserverPduGet,
                                          {{QStringLiteral("1.3.6.1.4.1.59046.1.1.1.0"), {}, SnmpOctetString, {}}},
                                          false, nullptr, [&](bool Ok, const TNetDeviceObserver::TRows& Rows) {
                                              done = true;
                                              answered = Ok;
                                              rows = Rows;
                                          }));
            QVERIFY(ConsoleSession::WaitUntil([&] { return done; }));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
        QCOMPARE(port, agent.Port());
        QVERIFY(answered);
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(rows.front().Value, QStringLiteral("answered at the INI's port"));
    }

    // A second console for the same server host ends at once and asks the first to show itself.
    void SecondConsoleForTheSameHostEndsAtOnce() {
        QTemporaryDir home;
        ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
        TAppOptions firstConsole(home.path(), console.Setup.Options);
        QVERIFY(!firstConsole.OtherInstance);
        bool asked = false;
        console.Setup.DataModule.NewIPAddress = [&](const QString&) {
            asked = true;
            return TDialogAnswer{TDialogStatus::Cancelled, {}};
        };
        QStringList shown;
        console.Setup.StopBox = [&](const QString& Caption, const QString& Text) { shown << Caption + "|" + Text; };
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::OtherInstance);
        QVERIFY(!asked);
        QCOMPARE(ExitCodeOf(TKROStartEnd::OtherInstance), 0);
        // The start says why it ended.
        QCOMPARE(shown, QStringList{QStringLiteral("KRO|Another console for the server 127.0.0.1 (port %1) is "
                                                   "already running; it has been brought to the front.")
                                        .arg(console.Port)});
    }

    // The install switch: the server's set-up runs only when its program lies beside the console; the pause
    // comes either way.
    void InstallSwitchRunsTheServersSetUpWhenItsProgramIsThere() {
        for (const bool present : {true, false}) {
            QTemporaryDir home;
            ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
            if (present) {
                QFile program(home.filePath(QStringLiteral("KRO_Server")));
                QVERIFY(program.open(QIODevice::WriteOnly));
            }
            QStringList runs;
            console.Setup.ServiceSetup = [&](const QString& Name, const QString& Program, const QString& Parameters) {
                runs << Name + "|" + Program + "|" + Parameters;
                return 1;
            };
            console.Setup.Arguments = {QStringLiteral("KRO"), QStringLiteral("/kro_install")};
            console.Setup.DataModule.NewIPAddress = [](const QString&) {
                return TDialogAnswer{TDialogStatus::Cancelled, {}};
            };
            TKROStart start(console.Setup);
            QCOMPARE(start.Run(), TKROStartEnd::Cancelled);
            const QStringList expected =
                present ? QStringList{QStringLiteral("KRO_Server|%1|/INSTALL /silent").arg(home.filePath("KRO_Server"))}
                        : QStringList{};
            QCOMPARE(runs, expected);
            QCOMPARE(console.Waits, QList<int>{3000});
        }
    }
};

KRO_WIDGET_TEST(U_KROStartTest)

// The console process of StopSignalEndsAConsoleProcess and of the tests beside it: nothing to do when run by
// itself.
class U_KROStartSignalledConsole : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Logs in to the server of the home it is given and runs until it ends. The stage it is given says where it
    // waits for the signal: "window" (the main window), "login" (the login dialog) or "password" (the change of an
    // expired password); "write" runs the main window with a request to a switch that does not answer (it takes
    // two minutes) left behind by a closed page. The file it is given says when that place is reached; a place
    // "x,y,w,h" is given to the main window once shown; the file then holds the window's frame, its screen's
    // available area and the console's log file, a line each.
    void ConsoleUntilStopped() {
        const QString home = qEnvironmentVariable("KRO_SIGNAL_CONSOLE_HOME");
        if (home.isEmpty()) {
            QSKIP("run as the console of StopSignalEndsAConsoleProcess");
        }
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
        TKROStartSetup setup;
        setup.Home = home;
        setup.Arguments = {QStringLiteral("KRO")};
        setup.Options.BlockPrefix = qEnvironmentVariable("KRO_SIGNAL_CONSOLE_BLOCKS");
        setup.Options.UserIniFile = qEnvironmentVariable("KRO_SIGNAL_CONSOLE_USER");
        setup.Options.ListenForMessages = false;
        setup.Wait = [](int) {};
        const QString shown = qEnvironmentVariable("KRO_SIGNAL_CONSOLE_SHOWN");
        const QString stage = qEnvironmentVariableIsSet("KRO_SIGNAL_CONSOLE_STAGE")
                                  ? qEnvironmentVariable("KRO_SIGNAL_CONSOLE_STAGE")
                                  : QStringLiteral("window");
        const QStringList place = qEnvironmentVariable("KRO_SIGNAL_CONSOLE_PLACE").split(QLatin1Char(','));
        bool told = false;
        const auto tell = [shown, &told](const QStringList& Lines) {
            if (told) {
                return;
            }
            told = true;
            QFile f(shown + QStringLiteral(".part"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Lines.join(QLatin1Char('\n')).toUtf8());
            f.close();
            QVERIFY(QFile::rename(shown + QStringLiteral(".part"), shown));
        };
        setup.MainWindowShown = [&](QWidget* Window) {
            if (stage == QLatin1String("write")) {
                // A page's request to a silent switch: it ends only at its time-out, after the page has gone.
                auto observer = std::make_unique<TNetDeviceObserver>();
                observer->Post([](TNetDeviceObserver&) {
                    for (int i = 0; i < 1200; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                RetireObserver(std::move(observer));
            }
            if (place.size() == 4) {
                Window->setGeometry(place[0].toInt(), place[1].toInt(), place[2].toInt(), place[3].toInt());
                QCoreApplication::processEvents();
            }
            const QRect frame = Window->frameGeometry();
            const QRect room = Window->screen()->availableGeometry();
            const auto text = [](const QRect& R) {
                return QStringLiteral("%1,%2,%3,%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
            };
            tell({text(frame), text(room), ExceptionLogFileName()});
        };
        const auto reached = [&](QWidget*) {
            tell({});
            return false; // the form stays open until the signal
        };
        std::vector<DialogDriver::Step> steps;
        TKROStartEnd expected = TKROStartEnd::Closed;
        if (stage == QLatin1String("login")) {
            steps = {[reached](QWidget* Modal) {
                return Modal->objectName() == QLatin1String("FM_Login") && reached(Modal);
            }};
            expected = TKROStartEnd::LoginCancelled;
        } else {
            steps = LoginSteps(QStringLiteral("oper"), ConsoleSession::kOperPassword);
            if (stage == QLatin1String("password")) {
                steps.push_back([reached](QWidget* Modal) {
                    return Modal->objectName() == QLatin1String("FM_NewPW") && reached(Modal);
                });
                expected = TKROStartEnd::PasswordNotChanged;
            }
        }
        DialogDriver driver(steps);
        int code = 0;
        {
            TKROStart start(setup);
            const TKROStartEnd end = start.Run();
            QCOMPARE(end, expected);
            code = ExitCodeOf(end);
        }
        QCOMPARE(EndConsoleProcess(code), code);
    }
};

KRO_WIDGET_TEST(U_KROStartSignalledConsole)

// A server restarted during the console's login, as an operator meets it: the real KRO_Server stopped with SIGTERM
// once the operator has pressed Login (before the console sends the login, or at the moment it does) and started
// again in the same home. The console waits for it under a window that says what it waits for, with pauses between
// its tries and the window answering, and is logged in once the server is back, with no box; a server that stays
// away past the console's bound ends the start with a box that says so.
class U_KROStartRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::SharedTestHome();
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
    }
    void cleanupTestCase() { SetDialogLibraryFile(QString()); }

    void RestartDuringTheLoginLogsInOnceTheServerIsBack_data() {
        QTest::addColumn<QString>("engine");
        // Stopped and waited for before the login goes out, or signalled as it goes out (the server may then
        // answer, end the connection before its answer, or refuse the next one).
        QTest::addColumn<bool>("beforeLogin");
        QTest::addColumn<bool>("comesBack");
        for (const std::string& engine : test::DatabaseEngines()) {
            const QString e = QString::fromStdString(engine);
            QTest::newRow(qPrintable(e + QStringLiteral(" stopped before the login, back"))) << e << true << true;
        }
        QTest::newRow("sqlite stopped as the login goes out, back") << QStringLiteral("sqlite") << false << true;
        QTest::newRow("sqlite stopped before the login, stays away") << QStringLiteral("sqlite") << true << false;
    }
    void RestartDuringTheLoginLogsInOnceTheServerIsBack() {
        QFETCH(QString, engine);
        QFETCH(bool, beforeLogin);
        QFETCH(bool, comesBack);
        // The bound of a server that stays away, kept short for the test; one that comes back has the product's.
        constexpr int kStaysAwayBudgetMs = 6000;
        ConsoleSession session(engine.toStdString(), OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::ServerProcess& server = session.Server();
        const int port = server.MgmtPort();
        DialogDriver driver(LoginSteps(QStringLiteral("oper"), ConsoleSession::kOperPassword));
        TKROStartSetup setup = session.Setup();
        TKROStart* running = nullptr;
        QStringList boxes;
        setup.StopBox = [&](const QString& Caption, const QString& Text) {
            boxes << Caption + QLatin1Char('|') + Text;
        };
        bool stopped = false;
        setup.LoginCheck = [&](TUser_List& Users, const QString& Address) {
            const bool chosen = CallLoginCheck(Users, Address);
            if (chosen) {
                TManageSocket* link = running->DataModule()->ManageSocket();
                if (!comesBack) {
                    link->SetReconnectBudget(kStaysAwayBudgetMs);
                }
                // The operator has pressed Login: the server goes.
                if (beforeLogin) {
                    stopped = server.Stop();
                } else {
                    stopped = ::kill(server.Pid(), SIGTERM) == 0;
                }
            }
            return chosen;
        };
        // The window that waits for the server, while it is shown, and what it says.
        const auto waitWindow = []() -> QWidget* {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1String("FM_ServerWait") && window->isVisible()) {
                    return window;
                }
            }
            return nullptr;
        };
        const auto waitText = [&] {
            QWidget* window = waitWindow();
            auto* caption = window != nullptr ? window->findChild<QLabel*>(QStringLiteral("La_Caption")) : nullptr;
            return window == nullptr ? QString() : caption != nullptr ? caption->text() : QStringLiteral("(none)");
        };
        QStringList seen;
        // How long the GUI thread could not serve its events while the console waited for the server.
        test::TFreezeMeter meter;
        std::chrono::milliseconds longest{0};
        bool restarted = false;
        QString restartError;
        QTimer beat;
        beat.setInterval(50);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const QString text = waitText();
            if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text)) {
                seen << text;
                if (!meter.Running() && !restarted) {
                    // Measured until the server is started again, or the wait ends.
                    meter.Start();
                    QObject::connect(waitWindow(), &QObject::destroyed, &meter, [&] {
                        if (meter.Running()) {
                            longest = meter.Stop();
                        }
                    });
                }
            }
            // Back once the console has waited through two tries (or, signalled as the login went out, as soon as
            // the server has ended: the login may have been answered before).
            const bool due = beforeLogin ? text.contains(QStringLiteral("2 tries so far")) : !server.Running();
            if (comesBack && stopped && !restarted && due) {
                if (meter.Running()) {
                    longest = meter.Stop();
                }
                restarted = true;
                if (!server.Start()) {
                    restartError = server.Error();
                }
            }
        });
        beat.start();
        bool relinked = false;
        int connections = 0;
        setup.MainWindowShown = [&](QWidget* Window) {
            TManageSocket* link = running->DataModule()->ManageSocket();
            // Logged in on the server that started again: its one connection is the console's.
            relinked = ConsoleSession::WaitUntil(
                [&] {
                    const auto* notice = Window->findChild<QDialog*>(QStringLiteral("FM_DisconnecrMsg"));
                    return restarted && link->GetConnected() && (notice == nullptr || !notice->isVisible());
                },
                2 * ConsoleSession::kWaitMs);
            ConsoleSession::WaitUntil([&] { return ServerConnections(server.Pid(), port) == 1; },
                                      ConsoleSession::kWaitMs);
            connections = ServerConnections(server.Pid(), port);
            QTimer::singleShot(0, Window, &QWidget::close);
        };
        TKROStartEnd end = TKROStartEnd::Cancelled;
        QString reply;
        {
            TKROStart start(setup);
            running = &start;
            end = start.Run();
            reply = start.LoginReply();
        }
        beat.stop();
        QVERIFY(driver.Finished());
        QVERIFY(stopped);
        QVERIFY2(restartError.isEmpty(), qPrintable(restartError));
        const QString server0 = QStringLiteral("KRO Server 127.0.0.1:%1").arg(port);
        if (beforeLogin) {
            // The window said what the console waited for, and how long still.
            QVERIFY2(!seen.isEmpty(), "no window told of the wait");
            QVERIFY2(std::any_of(seen.begin(), seen.end(),
                                 [&](const QString& Text) {
                                     return Text.startsWith(QStringLiteral("Waiting for %1 to come back").arg(server0));
                                 }),
                     qPrintable(seen.join(QLatin1Char('\n'))));
            QVERIFY2(seen.join(QLatin1Char('\n')).contains(QStringLiteral("Connection refused")),
                     qPrintable(seen.join(QLatin1Char('\n'))));
            QVERIFY2(seen.join(QLatin1Char('\n')).contains(QStringLiteral("giving up in")),
                     qPrintable(seen.join(QLatin1Char('\n'))));
            QVERIFY2(longest.count() < 1000,
                     qPrintable(QStringLiteral("the GUI thread stood still for %1 ms").arg(longest.count())));
        }
        if (!comesBack) {
            QCOMPARE(end, TKROStartEnd::LoginFailed);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(
                         QStringLiteral("KRO|Network Error - 1002: the login of oper was not answered. %1 did not "
                                        "come back within 6 s (")
                             .arg(server0)),
                     qPrintable(boxes.first()));
            QVERIFY2(boxes.first().contains(QStringLiteral("last try: Connection refused")), qPrintable(boxes.first()));
            QVERIFY2(boxes.first().endsWith(QStringLiteral("Start the console again once the server runs.")),
                     qPrintable(boxes.first()));
            return;
        }
        QCOMPARE(end, TKROStartEnd::Closed);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        QVERIFY2(TManageSocket::IsLoginAccepted(reply), qPrintable(reply));
        QVERIFY(relinked);
        QCOMPARE(connections, 1);
    }

    // The server restarted under the main window: the disconnect notice says what the console waits for (never an
    // empty area) and goes by itself once the console has logged in again on the server that started anew; no Retry,
    // and the window answers meanwhile.
    void RestartUnderTheMainWindowLogsInAgainWithoutRetry_data() { ConsoleSession::EngineRows(); }
    void RestartUnderTheMainWindowLogsInAgainWithoutRetry() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString(), OperatorsOnly());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::ServerProcess& server = session.Server();
        const int port = server.MgmtPort();
        const QString server0 = QStringLiteral("KRO Server 127.0.0.1:%1").arg(port);
        QStringList told;
        std::chrono::milliseconds longest{0};
        bool relinked = false;
        bool reconnectCleared = false;
        int connections = 0;
        QString restartError;
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            TManageSocket* link = Start.DataModule()->ManageSocket();
            QVERIFY(link != nullptr && link->GetConnected());
            const auto notice = [Window]() -> QDialog* {
                auto* form = Window->findChild<QDialog*>(QStringLiteral("FM_DisconnecrMsg"));
                return form != nullptr && form->isVisible() ? form : nullptr;
            };
            const auto noticeText = [&] {
                QDialog* form = notice();
                auto* label = form != nullptr ? form->findChild<QLabel*>(QStringLiteral("La_Wait")) : nullptr;
                return label != nullptr ? label->text() : QString();
            };
            QVERIFY(server.Stop());
            test::TFreezeMeter meter;
            meter.Start();
            QTimer beat;
            beat.setInterval(50);
            QObject::connect(&beat, &QTimer::timeout, [&] {
                if (notice() != nullptr && (told.isEmpty() || told.last() != noticeText())) {
                    told << noticeText();
                }
            });
            beat.start();
            // The link finds the server gone at its next live sync, and waits through two tries.
            QVERIFY(ConsoleSession::WaitUntil([&] { return noticeText().contains(QStringLiteral("2 tries so far")); },
                                              ConsoleSession::kWaitMs));
            beat.stop();
            longest = meter.Stop();
            if (!server.Start()) {
                restartError = server.Error();
                return;
            }
            relinked = ConsoleSession::WaitUntil([&] { return link->GetConnected() && notice() == nullptr; },
                                                 ConsoleSession::kWaitMs);
            reconnectCleared = !link->GetReconnect();
            ConsoleSession::WaitUntil([&] { return ServerConnections(server.Pid(), port) == 1; },
                                      ConsoleSession::kWaitMs);
            connections = ServerConnections(server.Pid(), port);
        });
        QVERIFY2(restartError.isEmpty(), qPrintable(restartError));
        QCOMPARE(end, TKROStartEnd::Closed);
        const QString all = told.join(QLatin1Char('\n'));
        QVERIFY2(!told.isEmpty() &&
                     std::none_of(told.begin(), told.end(), [](const QString& T) { return T.isEmpty(); }),
                 qPrintable(all));
        QVERIFY2(std::any_of(told.begin(), told.end(),
                             [&](const QString& T) {
                                 return T.startsWith(QStringLiteral("Waiting for %1 to come back").arg(server0));
                             }),
                 qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("Connection refused")), qPrintable(all));
        QVERIFY2(longest.count() < 1000,
                 qPrintable(QStringLiteral("the GUI thread stood still for %1 ms").arg(longest.count())));
        QVERIFY(relinked);
        QVERIFY(reconnectCleared);
        QCOMPARE(connections, 1);
    }
};

KRO_WIDGET_TEST(U_KROStartRestartTest)

// The hung server as an operator meets it: stopped for 90 s, past the console's own 60 s reply time-out (and the
// server's own read time-out of its sessions). A class of its own, so that it runs beside the others.
class U_KROStartHungServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::SharedTestHome();
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
    }
    void cleanupTestCase() { SetDialogLibraryFile(QString()); }

    void StoppedPastTheConsolesOwnReplyTimeout() { CheckHungServer(TManageSocket::kReplyTimeoutMs, 90000); }
};

KRO_WIDGET_TEST(U_KROStartHungServerTest)

} // namespace
} // namespace kro::console

#include "U_KROStart_test.moc"
