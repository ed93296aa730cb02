// The console program's start against the real KRO_Server (with fake switch agents) on each database engine, its
// dialogs the real dialog library's, answered from a timer as an operator would.

#include "console/main/U_KROStart.h"

#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_AppOptions.h"
#include "console/main/U_Call_DLL.h"
#include "console/main/U_ManageSocket.h"
#include "console/main/U_UserList.h"

#include "common/CU_IniFile.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

#include <memory>

#include <sys/mman.h>

namespace kro::console {
namespace {

// The switches the server has stored in its Device table so far.
int StoredSwitches(const QString& ServerHome) {
    // Each call reads the connection settings afresh from the server's own KRO_SVC.INI and opens
    // its own connection, so a caller that polls sees what the server has stored by then. Settings
    // or a query that fail give -1, which stays apart from a true count of 0.
    QString error;
    const std::optional<TDbSettings> settings =
        TDbSettings::FromIni(TIniFile(QDir(ServerHome).filePath(QStringLiteral("KRO_SVC.INI"))),
                             QDir(ServerHome).filePath(QStringLiteral("Data")), &error);
    if (!settings) {
        return -1;
    }
    // The query borrows this connection, so it is declared after it and destroyed before it.
    TKroDatabase db(*settings);
    TKroQuery q(db, QStringLiteral("count the stored switches"));
    // COUNT gives one row even when no switch matches, so a missing row means failure, not an
    // empty table. Rows flagged as deleted are left out.
    if (!q.Exec(QStringLiteral("SELECT COUNT(*) AS n FROM Device WHERE DELETED = 0 AND DEVICE_ID >= 1001")) ||
        !q.Next()) {
        return -1;
    }
    return q.Value(0).toInt();
}

using test::DialogDriver;
using test::ServerProcess;

// Serves both as the address typed into the dialogs and as the last part of the shared block's
// name, so the two have to agree.
const QString kLoopback = QStringLiteral("127.0.0.1");

// Steps of the login dialog: the operator picked by his ID, the password typed, Login clicked.
std::vector<DialogDriver::Step> LoginSteps(const QString& ID, const QString& Password) {
    // The order matters: the operator is picked before the password is typed, and the click comes
    // last because it ends the dialog. The ID is captured by value because the steps run long
    // after this function has returned.
    return {DialogDriver::Inspect(QStringLiteral("FM_Login"),
                                  [ID](QWidget* Form) {
                                      auto* box = Form->findChild<QComboBox*>(QStringLiteral("CB_User"));
                                      QVERIFY(box != nullptr);
                                      const int index = box->findText(ID);
                                      // findText gives -1 for an operator the list doesn't hold.
                                      // The failed check leaves just this lambda, but it marks the
                                      // test as failed and prints the ID that was sought.
                                      QVERIFY2(index >= 0, qPrintable(ID));
                                      box->setCurrentIndex(index);
                                  }),
            DialogDriver::Type(QStringLiteral("FM_Login"), QStringLiteral("EB_PW"), Password),
            DialogDriver::Click(QStringLiteral("FM_Login"), QStringLiteral("BTN_Login"))};
}

// A console home: KRO.INI naming the management port and the database, an instance block of the test's own.
struct ConsoleHome {
    // Writes the INI file first and then points the start at the folder. The object has to outlive
    // the TKROStart that uses its Setup, so the tests declare it first.
    ConsoleHome(const QString& Folder, int Port, const QByteArray& DatabaseIni) : Home(Folder) {
        QFile ini(QDir(Folder).filePath(QStringLiteral("KRO.INI")));
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // DatabaseIni lands behind the [Port] section, so it has to bring its own section
            // header or its keys would count as port settings. An empty one leaves a file with
            // just the host and the port.
            ini.write("[Init]\nHost=127.0.0.1\n[Port]\nMgmtPort=" + QByteArray::number(Port) + "\n" + DatabaseIni);
        }
        Setup.Home = Folder;
        Setup.Arguments = {QStringLiteral("KRO")};
        // The process id and eight hex digits of a fresh UUID keep this block apart from those of
        // parallel runs and of the other tests. Process 4711 gets, for example,
        // KROSTARTTEST4711-1a2b3c4d/.
        Setup.Options.BlockPrefix = QStringLiteral("KROSTARTTEST%1-%2/")
                                        .arg(::getpid())
                                        .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        Setup.Options.UserIniFile = FUser.filePath(QStringLiteral("KRO.INI"));
        Setup.Options.ListenForMessages = false;
        // The start's pauses are recorded instead of slept, so the tests can check their lengths
        // without spending the time. The lambda keeps this object's address.
        Setup.Wait = [this](int Milliseconds) { Waits << Milliseconds; };
    }
    ~ConsoleHome() {
        // The block is unlinked by its owner; a failed test may leave it.
        const QByteArray name = "/" + (Setup.Options.BlockPrefix + kLoopback).toUtf8();
        ::shm_unlink(name.constData());
        ::shm_unlink((name + "_Lock").constData());
    }
    QString Home;
    // The per-user INI file goes into a temporary folder of its own, apart from Home, and is
    // removed with this object.
    QTemporaryDir FUser;
    TKROStartSetup Setup;
    // The requested pauses in milliseconds, in the order they were asked for.
    QList<int> Waits;
};

// The server with two operators and two registered switches.
std::unique_ptr<ServerProcess> ServerWithOperators(const std::string& Engine) {
    auto server = std::make_unique<ServerProcess>(Engine);
    // The operators are added before the server starts. The chain stops at the first step that
    // fails, so the error printed below belongs to that step; callers then get null and must check
    // it before use.
    if (!server->Ok() || !server->AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}) ||
        !server->AddOperator({2, QStringLiteral("viewer"), QStringLiteral("look only"), 2, {}}) || !server->Start()) {
        qWarning("%s", qPrintable(server->Error()));
        return nullptr;
    }
    return server;
}

// Each test prepares a ConsoleHome, queues the operator's answers in a DialogDriver, and calls
// Run, which blocks until the start has ended. The driver must exist before Run, since nothing
// else would answer the dialogs. What the hooks recorded is compared afterwards.
class U_KROStartTest : public QObject {
    Q_OBJECT

    static void Engines() {
        // One row per engine, so a test whose _data function calls this runs once for each of
        // them, with a server of its own every time.
        QTest::addColumn<QString>("engine");
        for (const std::string& e : test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }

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
        // This driver has no steps of its own. It supplies the answer step for the message box and
        // keeps the box's text, so it has to outlive the driver that runs the step.
        DialogDriver boxes({});
        // Five steps in all: try, address, try, address, try, box. The same loopback address is
        // entered both times, so each new try meets the same silent port.
        DialogDriver driver(
            {DialogDriver::Type(QStringLiteral("FM_SetServerIP"), QStringLiteral("EB_Address"), kLoopback),
             DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_OK")),
             DialogDriver::Type(QStringLiteral("FM_SetServerIP"), QStringLiteral("EB_Address"), kLoopback),
             DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_OK")), boxes.Answer(mrOk)});
        bool loginAsked = false;
        // The assignment sets the flag and also yields true as the hook's result.
        console.Setup.LoginCheck = [&](TUser_List&, const QString&) { return loginAsked = true; };
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::ServerUnreachable);
        // Unused steps would mean that fewer dialogs came up than expected, which the end code
        // alone would not show.
        QVERIFY(driver.Finished());
        QCOMPARE(boxes.Boxes().size(), 1);
        // A recorded box is its caption, a bar and its text. Comparing up to the bar pins the
        // whole caption and leaves the text open.
        QVERIFY2(boxes.Boxes().first().startsWith(QStringLiteral("Server Connection fail...|")),
                 qPrintable(boxes.Boxes().first()));
        QVERIFY(!loginAsked);
        QCOMPARE(ExitCodeOf(TKROStartEnd::ServerUnreachable), 1);
    }

    // Cancel on the address dialog: the program ends without a word.
    void CancelledAddressDialogEndsSilently() {
        QTemporaryDir home;
        ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
        QStringList shown;
        // Takes the place of the real message box, so an unexpected message ends up in the list
        // and is printed by the check below.
        console.Setup.StopBox = [&](const QString& Caption, const QString& Text) { shown << Caption + "|" + Text; };
        DialogDriver driver({DialogDriver::Click(QStringLiteral("FM_SetServerIP"), QStringLiteral("BTN_Cancel"))});
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::Cancelled);
        QVERIFY(driver.Finished());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join('\n')));
        QCOMPARE(ExitCodeOf(TKROStartEnd::Cancelled), 0);
    }

    // Qt Test pairs this with the test of the same name without _data and runs that once per row.
    void WrongPasswordIsAnUnknownUserAndNoWindow_data() { Engines(); }
    void WrongPasswordIsAnUnknownUserAndNoWindow() {
        QFETCH(QString, engine);
        std::unique_ptr<ServerProcess> server = ServerWithOperators(engine.toStdString());
        QVERIFY(server != nullptr);
        ConsoleHome console(server->Home(), server->MgmtPort(), server->ClientIni());
        bool windowShown = false;
        // No window is expected. Should one open all the same, closing it lets Run come back, so
        // the test fails on its checks instead of hanging.
        console.Setup.MainWindowShown = [&](QWidget* Window) {
            windowShown = true;
            Window->close();
        };
        DialogDriver boxes({});
        // The stored password is "Pa55 word". Only the case of the first letter differs, so the
        // test also shows that passwords are compared case-sensitively.
        std::vector<DialogDriver::Step> steps = LoginSteps(QStringLiteral("oper"), QStringLiteral("pa55 word"));
        steps.push_back(boxes.Answer(mrOk));
        DialogDriver driver(steps);
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::UnknownUser);
        QVERIFY(driver.Finished());
        QCOMPARE(start.LoginReply(), QStringLiteral("Unknown User"));
        QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("KRO|  An Unknown User !!!  ")});
        QVERIFY(!windowShown);
    }

    void LoginCancelledOpensNoWindow() {
        // The login dialog comes after the connection, so even a cancelled login needs a running
        // server.
        std::unique_ptr<ServerProcess> server = ServerWithOperators("sqlite");
        QVERIFY(server != nullptr);
        ConsoleHome console(server->Home(), server->MgmtPort(), server->ClientIni());
        bool windowShown = false;
        console.Setup.MainWindowShown = [&](QWidget*) { windowShown = true; };
        DialogDriver driver({DialogDriver::Click(QStringLiteral("FM_Login"), QStringLiteral("BTN_Cancel"))});
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::LoginCancelled);
        QVERIFY(driver.Finished());
        // An empty reply shows that the start ended without a login answer from the server.
        QVERIFY(start.LoginReply().isEmpty());
        QVERIFY(!windowShown);
    }

    // The right password opens the main form: the switches that registered with the server in its tree and its
    // total, the operator in the status bar, the server's state (from the refresh cycle's live sync) in its state
    // line. Closing it logs the operator out.
    void RightPasswordOpensTheWindowWithDevicesAndState_data() { Engines(); }
    void RightPasswordOpensTheWindowWithDevicesAndState() {
        QFETCH(QString, engine);
        std::unique_ptr<ServerProcess> server = ServerWithOperators(engine.toStdString());
        QVERIFY(server != nullptr);
        // Both agents stay in local variables until the test ends, which keeps them alive while
        // the console loads its devices.
        auto first = server->ConnectAgent(1, QStringLiteral("core-sw"));
        auto second = server->ConnectAgent(2, QStringLiteral("edge-sw"));
        QVERIFY(first != nullptr && second != nullptr);
        QVERIFY(first->Echo() && second->Echo());
        // The server stores a registration with its next drain; the console loads what is stored.
        QElapsedTimer stored;
        stored.start();
        // Polls every 200 ms for up to a minute. A result of -1 is also below 2, so a database
        // that can't be read yet just means another round.
        while (stored.elapsed() < 60000 && StoredSwitches(server->Home()) < 2) {
            QTest::qWait(200);
        }
        // Counts once more, so a timeout fails here with the number reached, and a surplus switch
        // fails as well.
        QCOMPARE(StoredSwitches(server->Home()), 2);

        ConsoleHome console(server->Home(), server->MgmtPort(), server->ClientIni());
        // Filled while the window is open and checked after Run has returned, when the window has
        // already been closed.
        QStringList names;
        QString stateLine;
        QString loginLine;
        QString total;
        console.Setup.MainWindowShown = [&](QWidget* Window) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr);
            auto* line = main->findChild<QLabel*>(QStringLiteral("La_ServerState"));
            QVERIFY(line != nullptr);
            // The screen's refresh cycle asks for the server's state; its answer fills the state line.
            QElapsedTimer waited;
            waited.start();
            // The hook runs on the GUI thread, so the wait has to keep handling events; a plain
            // sleep would hold up the very answer it waits for. After a minute the text is taken
            // as it is, and the check after Run reports it.
            while (waited.elapsed() < 60000 && !line->text().startsWith(QStringLiteral("Server State [ Uptime : "))) {
                QTest::qWait(200);
            }
            stateLine = line->text();
            loginLine = main->findChild<QLabel*>(QStringLiteral("La_LoginUser"))->text();
            // Without this label the total stays empty and the comparison with "2" fails.
            if (auto* count = main->findChild<QLabel*>(QStringLiteral("sLa_Total"))) {
                total = count->text();
            }
            auto* tree = main->findChild<QTreeView*>(QStringLiteral("Tree_Device"));
            QVERIFY(tree != nullptr && tree->model() != nullptr);
            QAbstractItemModel* model = tree->model();
            // Walks the tree depth first and takes the name in column 0 of every row, so switches
            // are found at whatever level they hang. It is a std::function because a lambda held
            // by auto could not call itself by name.
            std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& Parent) {
                for (int row = 0; row < model->rowCount(Parent); ++row) {
                    const QModelIndex index = model->index(row, 0, Parent);
                    names << index.data().toString();
                    collect(index);
                }
            };
            // An invalid index stands for the model's root, so the walk starts with the top-level
            // rows.
            collect(QModelIndex());
            test::SaveWidgetShot(*main, QStringLiteral("KRO_main_") + QString::fromStdString(server->Engine()));
            // The close waits for the event loop, so the hook can return before the window goes.
            // With the window as context, the timer is dropped if the window is destroyed first.
            QTimer::singleShot(0, main, &QWidget::close);
        };
        DialogDriver driver(LoginSteps(QStringLiteral("viewer"), QStringLiteral("look only")));
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::Closed);
        QVERIFY(driver.Finished());
        QCOMPARE(start.LoginReply(), QStringLiteral("Login OK"));
        QVERIFY2(stateLine.startsWith(QStringLiteral("Server State [ Uptime : ")) &&
                     stateLine.contains(QStringLiteral(" ]  [ CPU : ")) &&
                     stateLine.contains(QStringLiteral("[ Free Disk Space : ")),
                 qPrintable(stateLine));
        QCOMPARE(loginLine, QStringLiteral(" Login : viewer "));
        // The tree holds the two switches the server stored, and the total counts them.
        QVERIFY2(names.contains(QStringLiteral("core-sw")) && names.contains(QStringLiteral("edge-sw")),
                 qPrintable(names.join(',')));
        QCOMPARE(total, QStringLiteral("2"));
        // The end: the logout's pause, then the window rectangle stored for the next start.
        QVERIFY(console.Waits.contains(300));
        QVERIFY(server->Running());
    }

    // The same operator logged in at another console: the login takes over and the window opens.
    void OperatorLoggedInElsewhereIsTakenOver() {
        std::unique_ptr<ServerProcess> server = ServerWithOperators("sqlite");
        QVERIFY(server != nullptr);
        // Declared ahead of the start and kept to the end of the test, so the first session is
        // still there when the second login arrives.
        test::TTestConsole other;
        QVERIFY(other.Connect(kLoopback, static_cast<std::uint16_t>(server->MgmtPort()), 10000));
        QVERIFY(other.SessionConnect(30000));
        const std::optional<TMgmtPacket> first =
            other.Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 30000);
        // Without this first login in place, the later one would be an ordinary login and prove
        // nothing about the takeover.
        QVERIFY(first && first->Text() == QStringLiteral("Login OK"));

        ConsoleHome console(server->Home(), server->MgmtPort(), server->ClientIni());
        bool windowShown = false;
        console.Setup.MainWindowShown = [&](QWidget* Window) {
            windowShown = true;
            QTimer::singleShot(0, Window, &QWidget::close);
        };
        DialogDriver driver(LoginSteps(QStringLiteral("oper"), QStringLiteral("Pa55 word")));
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::Closed);
        // This reply is not a refusal: the run still ends as Closed, and the window was shown.
        QCOMPARE(start.LoginReply(), QStringLiteral("Another user is already logged."));
        QVERIFY(windowShown);
    }

    // A second console for the same server host ends at once and asks the first to show itself.
    void SecondConsoleForTheSameHostEndsAtOnce() {
        QTemporaryDir home;
        ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
        // Built with the same home and options as the start, hence the same block prefix, so it
        // plays the first console. It has to stay alive until Run has returned.
        TAppOptions firstConsole(home.path(), console.Setup.Options);
        QVERIFY(!firstConsole.OtherInstance);
        bool asked = false;
        // A start that wrongly went on would find no server and ask for an address. The flag
        // records that, and the cancelled answer ends the run.
        console.Setup.DataModule.NewIPAddress = [&](const QString&) {
            asked = true;
            return TDialogAnswer{TDialogStatus::Cancelled, {}};
        };
        TKROStart start(console.Setup);
        QCOMPARE(start.Run(), TKROStartEnd::OtherInstance);
        QVERIFY(!asked);
        QCOMPARE(ExitCodeOf(TKROStartEnd::OtherInstance), 0);
    }

    // The install switch: the server's set-up runs only when its program lies beside the console; the pause
    // comes either way.
    void InstallSwitchRunsTheServersSetUpWhenItsProgramIsThere() {
        for (const bool present : {true, false}) {
            QTemporaryDir home;
            ConsoleHome console(home.path(), test::FreeListenPort(), QByteArray());
            if (present) {
                // An empty file is enough, because the set-up call is replaced below and the
                // program is never run. Leaving the block closes the file before the start looks
                // for it.
                QFile program(home.filePath(QStringLiteral("KRO_Server")));
                QVERIFY(program.open(QIODevice::WriteOnly));
            }
            QStringList runs;
            console.Setup.ServiceSetup = [&](const QString& Name, const QString& Program, const QString& Parameters) {
                runs << Name + "|" + Program + "|" + Parameters;
                return 1;
            };
            console.Setup.Arguments = {QStringLiteral("KRO"), QStringLiteral("/kro_install")};
            // With no server on the port the start reaches the address question, and cancelling
            // there ends it soon after the install step.
            console.Setup.DataModule.NewIPAddress = [](const QString&) {
                return TDialogAnswer{TDialogStatus::Cancelled, {}};
            };
            TKROStart start(console.Setup);
            QCOMPARE(start.Run(), TKROStartEnd::Cancelled);
            // With the home /tmp/x the expected entry is KRO_Server|/tmp/x/KRO_Server|/INSTALL
            // /silent. Without the program the list has to stay empty.
            const QStringList expected =
                present ? QStringList{QStringLiteral("KRO_Server|%1|/INSTALL /silent").arg(home.filePath("KRO_Server"))}
                        : QStringList{};
            QCOMPARE(runs, expected);
            // The whole list is compared, so the install pause has to come exactly once and no
            // other wait may be asked for, in both rounds.
            QCOMPARE(console.Waits, QList<int>{3000});
        }
    }
};

KRO_WIDGET_TEST(U_KROStartTest)

} // namespace
} // namespace kro::console

#include "U_KROStart_test.moc"
