/*
 * Runs the server's status window as a whole, with real options, real log files and, in some
 * tests, a real listening server. WindowFixture prepares a temporary home folder, writes the INI
 * file, fills the options from it and creates the window; the tests then press its buttons or post
 * events and read the result from controls, options and files. Most tests name an unreachable
 * database, which makes the start fail and keeps them off a running server, while the shutdown
 * tests leave the database settings at their defaults and need a start that succeeds. The
 * application options and the log are global to the process, so only one fixture may exist at a
 * time.
 */
#include "server/FM_SvrMain.h"

#include "common/AppConfigData.h"
#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"
#include "server/U_AppOptions.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {

// A database the start cannot reach: a PostgreSQL port where nothing listens.
QByteArray UnreachableDatabase() {
    // The port is picked as free at this moment and nobody is set to listen on it, so the
    // connection fails without depending on the machine's own database.
    return "[Database]\nDriver=postgres\nHost=127.0.0.1\nPort=" + QByteArray::number(test::FreeListenPort()) +
           "\nUser=kro\n";
}

// The status window over options of a home folder of its own (a plain configuration block, blocks of the
// server with a suffix of their own, the listener on a free loopback port).
class WindowFixture {
public:
    // The order counts: the INI file has to exist before the options read it, and the home folder
    // must be set before the log is opened in it. The window comes last because it takes the
    // finished options.
    WindowFixture(const QByteArray& Ini, bool ServiceMode, bool Debug) {
        QFile ini(FHome.filePath(QStringLiteral("KRO_SVC.INI")));
        if (ini.open(QIODevice::WriteOnly)) {
            // Start and shutdown mails are turned off for each test. The given text follows inside
            // the Alert section, so it must open with a section header of its own, as the
            // unreachable database does.
            ini.write("[Alert]\nServerStartMail=0\nServerShutdownMail=0\n" + Ini);
            ini.close();
        }
        AppHome::Set(FHome.path());
        InitExceptionLog();
        // The block is a plain structure with no values of its own, so it is cleared before the
        // options start to work on it.
        std::memset(&FBlock, 0, sizeof(FBlock));
        Options = std::make_unique<TApp_Options>(FBlock, FHome.filePath(QStringLiteral("KRO_Server")), FHome.path());
        SetAppOption(Options.get());
        Options->SetServerServiceName(QStringLiteral("KRO_SERVER"));
        Options->SetServiceMode(ServiceMode);
        Options->SetDebug(Debug);
        Options->ReadServerOptions();
        // Set after the options are read, or the port from the file or its default would replace
        // it. Port 0 lets the system choose a free one, which the tests then get from ListenPort.
        Options->SetMgmtPort(0);
        TServerRunParts parts;
        parts.ListenAddress = QStringLiteral("127.0.0.1");
        // The watchdog's block outlives the server: named so, it goes when the program ends.
        parts.BlockSuffix = test::UniqueBlockName("_fm");
        Form = std::make_unique<TFM_SvrMain>(*Options, parts);
    }
    ~WindowFixture() {
        // The window uses the options, so it goes first. The global pointer is cleared next,
        // before the options it points to are destroyed with the members.
        Form.reset();
        SetAppOption(nullptr);
    }

    QString Home() const { return FHome.path(); }
    // Finds a control by its object name and gives null if there is none of that name and type.
    // The tests use the result unchecked, so renaming a control in the window means changing the
    // name here too.
    template <typename T> T* Control(const char* Name) const { return Form->findChild<T*>(QLatin1String(Name)); }
    QString UpTime() const { return Control<QLineEdit>("EB_UpTime")->text(); }
    QString DailyLog() const {
        // Log lines may still wait to be written, so they are flushed before the file is read. A
        // file that cannot be opened gives an empty text.
        FlushExceptionLog();
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The memo files under Log: a day number with six decimals and ".Txt".
    QStringList MemoFiles() const {
        // A name such as 45730.416667.Txt matches. The daily log and other files in the same
        // folder do not, so they are left out of the count.
        static const QRegularExpression name(QStringLiteral("^\\d+\\.\\d{6}\\.Txt$"));
        QStringList files;
        for (const QString& f : QDir(FHome.filePath(QStringLiteral("Log"))).entryList(QDir::Files)) {
            if (name.match(f).hasMatch()) {
                files << FHome.filePath(QStringLiteral("Log/") + f);
            }
        }
        return files;
    }

    std::unique_ptr<TApp_Options> Options;
    std::unique_ptr<TFM_SvrMain> Form;

private:
    QTemporaryDir FHome;
    TAppConfigData FBlock;
};

bool Accepts(int Port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Port));
    // Waits up to ten seconds for the connection, while a refused one returns false without using
    // up that time. The socket closes when the function ends.
    return socket.waitForConnected(10000);
}

// Clicks Button; the confirmation box it opens is answered with Answer. Returns the box's text, empty when
// no box opened.
QString ClickAnswering(QPushButton* Button, QMessageBox::StandardButton Answer) {
    QString text;
    // Queued before the click, because the click does not return while the box is open. The box
    // runs an event loop of its own, and that loop fires this timer.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        text = box->text();
        // The box must offer the given button, as its pointer is used unchecked. The text is read
        // first because the click closes the box.
        box->button(Answer)->click();
    });
    Button->click();
    // If no box opened, the timer is still waiting and refers to local variables. Processing
    // events here lets it run before they go out of scope.
    QCoreApplication::processEvents();
    return text;
}

} // namespace

class FM_SvrMainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionsAndFailedStartFollowTheMode() {
        // Each mode gets a fixture of its own, as the window, the log and the options must start
        // fresh.
        for (const bool serviceMode : {false, true}) {
            WindowFixture f(UnreachableDatabase(), serviceMode, true);
            QCOMPARE(f.Form->windowTitle(), QStringLiteral("KRO_SERVER"));
            f.Form->Run(false);
            QCOMPARE(f.Form->windowTitle(), serviceMode ? QStringLiteral("  KRO Server (Service Mode)")
                                                        : QStringLiteral("  KRO Server (Application Mode)"));
            QVERIFY(!f.Form->Started());
            QCOMPARE(f.UpTime(), QStringLiteral("Stopped"));
            // The log page belongs to the application mode with Debug on.
            QCOMPARE(f.Form->LogPageVisible(), !serviceMode);
            QCOMPARE(f.Form->height(), serviceMode ? TFM_SvrMain::kDesignHeight : TFM_SvrMain::kHeightWithLog);
            if (serviceMode) {
                // In service mode the tray tip stays empty even after a failure; only the
                // application mode reports there.
                QCOMPARE(f.Form->TrayTip(), QString());
            } else {
                // The spelling is that of the window's own text, so the comparison has to keep it.
                QVERIFY2(f.Form->TrayTip().startsWith(QStringLiteral("KRO_SERVER[Error Stoped - ")),
                         qPrintable(f.Form->TrayTip()));
                QVERIFY(f.Form->TrayTip().contains(QStringLiteral("Server Starting Fail !")));
                // The tip carries the error text, which can be long, so its length is checked
                // against the limit.
                QVERIFY(f.Form->TrayTip().size() <= TFM_SvrMain::kTrayTipLength);
            }
            const QString log = f.DailyLog();
            QVERIFY2(log.contains(QStringLiteral("FM_SvrMain.Run")) &&
                         log.contains(QStringLiteral("Server Starting Fail !")),
                     qPrintable(log));
            QVERIFY(log.contains(QStringLiteral("Version= Ver ")) || log.contains(QStringLiteral("Version")));
            f.Form->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
            test::SaveWidgetShot(*f.Form, serviceMode ? QStringLiteral("FM_SvrMain-service-failed")
                                                      : QStringLiteral("FM_SvrMain-application-failed"));

            // Shutdown after a failed start asks nothing and closes the window for good.
            QSignalSpy closed(f.Form.get(), &TFM_SvrMain::FormClosed);
            bool asked = false;
            // The handler notes that it was called and answers yes. An unwanted question therefore
            // shows up in the flag and does not block the test in a dialog.
            f.Form->SetConfirmation([&](const QString&) { return asked = true; });
            if (!serviceMode) {
                f.Control<QPushButton>("BTN_Shutdown")->click();
                QVERIFY(!asked);
                QVERIFY(f.Form->Finished());
                QCOMPARE(closed.count(), 1);
                QCOMPARE(f.UpTime(), QStringLiteral("Stopped"));
                // The state follows the service name directly, with no bracket or space, unlike
                // the tips for a started or failed server.
                QCOMPARE(f.Form->TrayTip(), QStringLiteral("KRO_SERVERStopped"));
            }
        }
    }

    void applyFollowsTheEditsAndRefusesWhatCannotBeATimeOut() {
        WindowFixture f(UnreachableDatabase(), false, false);
        f.Form->Run(false);
        auto* wait = f.Control<QSpinBox>("EB_DisconnnectWTime");
        auto* offline = f.Control<QSpinBox>("EB_OfflineWaitTime");
        auto* apply = f.Control<QPushButton>("BTN_Apply");
        // The INI text of this test sets neither value, so these are the defaults, 300 and 600,
        // against which the cases below are compared.
        QCOMPARE(wait->value(), 300);
        QCOMPARE(offline->value(), 600);
        QVERIFY(!apply->isEnabled());

        struct Case {
            int Wait;
            int Offline;
            bool Enabled;
        };
        // Apply is enabled as soon as one field differs from the value in force, whether or not
        // the new value is acceptable: -1 and -5 enable it too. The pair 300 and 600 comes back
        // after changes to show that undoing an edit disables the button again.
        const Case cases[] = {
            {301, 600, true}, {300, 601, true}, {300, -1, true},  {300, 600, false},
            {-5, 600, true},  {300, 599, true}, {299, 600, true}, {300, 600, false},
        };
        for (const Case& c : cases) {
            wait->setValue(c.Wait);
            offline->setValue(c.Offline);
            QVERIFY2(apply->isEnabled() == c.Enabled, qPrintable(QStringLiteral("%1 / %2").arg(c.Wait).arg(c.Offline)));
        }

        wait->setValue(120);
        offline->setValue(900);
        QVERIFY(apply->isEnabled());
        apply->click();
        QCOMPARE(f.Options->GetWaitTime(), 120);
        QCOMPARE(f.Options->GetOfflineWaitSec(), 900);
        QVERIFY(!apply->isEnabled());
        // Read back from the INI file as well, since the values must outlast the run and not only
        // change in memory.
        QCOMPARE(f.Options->IniFile().ReadInteger(QStringLiteral("Init"), QStringLiteral("WaitTime"), 0), 120);
        QCOMPARE(f.Options->IniFile().ReadInteger(QStringLiteral("IPM"), QStringLiteral("OfflineWaitSec"), 0), 900);

        // A wait that cannot be a read time-out, or an offline wait in the future, changes nothing.
        for (const auto& [w, o] : {std::pair{10, 900}, std::pair{120, -1}, std::pair{3000000, 900}}) {
            wait->setValue(w);
            offline->setValue(o);
            QVERIFY(apply->isEnabled());
            apply->click();
            QCOMPARE(f.Options->GetWaitTime(), 120);
            QCOMPARE(f.Options->GetOfflineWaitSec(), 900);
            // After a refusal the edits go back to the values in force, which also disables the
            // button.
            QCOMPARE(wait->value(), 120);
            QCOMPARE(offline->value(), 900);
            QVERIFY(!apply->isEnabled());
        }
        // The refused values must not have reached the file either; it still holds the 120 of the
        // accepted change.
        QCOMPARE(f.Options->IniFile().ReadInteger(QStringLiteral("Init"), QStringLiteral("WaitTime"), 0), 120);
        QVERIFY(f.DailyLog().contains(QStringLiteral("FM_SvrMain.BTN_ApplyClick")));
    }

    void ctrlPressInTheCornerTogglesTheLogPageAndDebug() {
        WindowFixture f(UnreachableDatabase(), false, false);
        f.Form->Run(false);
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        QVERIFY(!f.Form->LogPageVisible());

        // Presses in the corner land on whatever control lies there.
        const auto press = [&](QPoint At, Qt::KeyboardModifiers Modifiers) {
            // childAt gives null where only the form itself lies under the point, and then the
            // form is the target. The position is converted to the target's coordinates, because
            // mouseClick expects them.
            QWidget* target = f.Form->childAt(At);
            if (target == nullptr) {
                target = f.Form.get();
            }
            QTest::mouseClick(target, Qt::LeftButton, Modifiers, target->mapFrom(f.Form.get(), At));
        };
        press(QPoint(10, 10), Qt::ControlModifier);
        QVERIFY(f.Options->GetDebug());
        // The switch must also reach the configuration block, not just the options object in front
        // of it.
        QCOMPARE(f.Options->Block().Debug, std::uint8_t{1});
        QVERIFY(f.Form->LogPageVisible() && f.Form->LogPageEnabled());
        QCOMPARE(f.Form->height(), TFM_SvrMain::kHeightWithLog);
        test::SaveWidgetShot(*f.Form, QStringLiteral("FM_SvrMain-debug"));

        // A second press inside the corner undoes the first. The points 10,10 and 2,28 lie inside
        // it.
        press(QPoint(2, 28), Qt::ControlModifier);
        QVERIFY(!f.Options->GetDebug());
        QVERIFY(!f.Form->LogPageVisible());
        QCOMPARE(f.Form->height(), TFM_SvrMain::kHeightWithoutLog);
        test::SaveWidgetShot(*f.Form, QStringLiteral("FM_SvrMain-without-log"));

        // None of these three may toggle anything: the first lacks Ctrl, the second is too far
        // right at 40, the third too low at 31. An odd number of wrong toggles would leave Debug
        // on.
        press(QPoint(10, 10), Qt::NoModifier);
        press(QPoint(40, 10), Qt::ControlModifier);
        press(QPoint(10, 31), Qt::ControlModifier);
        QVERIFY(!f.Options->GetDebug());
        QVERIFY(!f.Form->LogPageVisible());
    }

    void memoOverTheLimitIsSavedUnderLogAndCleared() {
        WindowFixture f(UnreachableDatabase(), false, true);
        auto* memo = f.Control<QPlainTextEdit>("Memo1");
        // Fills the memo exactly to the limit, which must not yet save anything. The literal 301
        // below relies on the limit being 300.
        for (int i = 1; i <= TFM_SvrMain::kMemoLineLimit; ++i) {
            f.Form->AddMemoLine(QStringLiteral("line %1").arg(i));
        }
        QCOMPARE(memo->blockCount(), TFM_SvrMain::kMemoLineLimit);
        QVERIFY(f.MemoFiles().isEmpty());

        // The line that goes over the limit is added first, then the whole memo is saved and
        // cleared. The file therefore holds 301 lines and the memo none.
        f.Form->AddMemoLine(QStringLiteral("line 301"));
        QVERIFY(memo->toPlainText().isEmpty());
        const QStringList files = f.MemoFiles();
        QCOMPARE(files.size(), 1);
        QFile saved(files.first());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Empty parts are skipped so that a line break at the end of the file does not count as
        // another line.
        const QStringList lines = QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 301);
        QCOMPARE(lines.first(), QStringLiteral("line 1"));
        QCOMPARE(lines.last(), QStringLiteral("line 301"));

        // Another program's two numbers arrive as a WM_DEBUG_MESSAGE event.
        QCoreApplication::postEvent(f.Form.get(), new TWindowMessageEvent(WM_DEBUG_MESSAGE, 7, -3));
        QCoreApplication::processEvents();
        QCOMPARE(memo->toPlainText(), QStringLiteral("7 : -3"));

        // Once the server finishes, the memo is no longer saved.
        memo->clear();
        // From here on the same 301 lines neither clear the memo nor add a second file.
        f.Options->SetAppFinish(true);
        for (int i = 1; i <= 301; ++i) {
            f.Form->AddMemoLine(QStringLiteral("late %1").arg(i));
        }
        QCOMPARE(memo->blockCount(), 301);
        QCOMPARE(f.MemoFiles().size(), 1);

        // Without Debug, or in service mode, start lines do not reach the memo.
        memo->clear();
        // The two conditions are tried one at a time: first Debug off in application mode, then
        // Debug on in service mode. Either alone must keep the line out.
        f.Options->SetDebug(false);
        f.Form->AddMemoLine(QStringLiteral("quiet"));
        f.Options->SetDebug(true);
        f.Options->SetServiceMode(true);
        f.Form->AddMemoLine(QStringLiteral("quiet"));
        QVERIFY(memo->toPlainText().isEmpty());
    }

    // The server run's threads write start lines too: they reach the memo on the window's thread, each thread's
    // lines in the order it wrote them.
    void memoLinesOfOtherThreadsArriveInOrder() {
        WindowFixture f(UnreachableDatabase(), false, true);
        auto* memo = f.Control<QPlainTextEdit>("Memo1");
        // Three writers with 40 lines make 120, well under the memo's limit, so no save clears the
        // memo during the test.
        constexpr int kLines = 40;
        std::vector<std::thread> writers;
        for (const char* name : {"a", "b", "c"}) {
            // The name is captured by value because the loop variable changes before the thread
            // may read it. The fixture can be captured by reference, since the threads are joined
            // before it goes.
            writers.emplace_back([&f, name] {
                for (int i = 0; i < kLines; ++i) {
                    f.Form->AddMemoLine(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(i));
                }
            });
        }
        for (std::thread& writer : writers) {
            // The window's thread blocks here and handles no events, so AddMemoLine must not wait
            // for it in another thread, or both would hang.
            writer.join();
        }
        // Keeps the event loop running until the queued lines have arrived, at most 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(memo->blockCount(), 3 * kLines, 30000);
        QMap<QString, int> next;
        for (const QString& line : memo->toPlainText().split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 2);
            // A missing key starts at 0, so each thread's numbers must come as 0, 1, 2 and so on.
            // Lines of different threads may mix freely; a lost, doubled or swapped line breaks
            // the count.
            QCOMPARE(parts[1].toInt(), next[parts[0]]++);
        }
        QCOMPARE(next.size(), 3);
    }

    void shutdownAnsweredNoLeavesTheServerRunning() {
        // With no database section the defaults apply, and the server really starts and listens.
        WindowFixture f(QByteArray(), false, false);
        QSignalSpy closed(f.Form.get(), &TFM_SvrMain::FormClosed);
        f.Form->Run(false);
        QVERIFY2(f.Form->Started(), qPrintable(f.Form->ServerRun().LastError() + f.DailyLog()));
        const int port = f.Form->ServerRun().ListenPort();
        QVERIFY(port > 0);
        // The options asked for port 0, so the window has to show the port actually in use.
        QCOMPARE(f.Control<QLineEdit>("EB_MgmtPort")->text(), QString::number(port));
        // Up time and tray tip are kept as they are now, so that a declined shutdown can be shown
        // to leave both unchanged.
        const QString upTime = f.UpTime();
        QVERIFY2(upTime.startsWith(QStringLiteral("Started [ ")) && upTime.endsWith(QStringLiteral(" ]")),
                 qPrintable(upTime));
        const QString tip = f.Form->TrayTip();
        QVERIFY2(tip.startsWith(QStringLiteral("KRO_SERVER[Started - ")), qPrintable(tip));
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        test::SaveWidgetShot(*f.Form, QStringLiteral("FM_SvrMain-started"));

        auto* shutdown = f.Control<QPushButton>("BTN_Shutdown");
        const QString question = ClickAnswering(shutdown, QMessageBox::No);
        QVERIFY2(question.contains(QStringLiteral("are you sure you want to stop the server ?")), qPrintable(question));
        QVERIFY(f.Form->Started());
        QVERIFY(f.Form->ServerRun().Started());
        // A real connection shows that the listener survived the declined question, and not only
        // that the window says so.
        QVERIFY(Accepts(port));
        QCOMPARE(f.UpTime(), upTime);
        QCOMPARE(f.Form->TrayTip(), tip);
        QVERIFY(!f.Form->Finished());
        QCOMPARE(closed.count(), 0);
        QVERIFY(shutdown->isEnabled());
        QVERIFY(f.DailyLog().contains(QStringLiteral("Operation aborted")));

        // The returned text is empty when no box opens, so this also proves that the question was
        // asked a second time.
        QVERIFY(!ClickAnswering(shutdown, QMessageBox::Yes).isEmpty());
        QVERIFY(!f.Form->Started());
        QVERIFY(!f.Form->ServerRun().Started());
        QCOMPARE(f.UpTime(), QStringLiteral("Stopped"));
        QCOMPARE(f.Form->TrayTip(), QStringLiteral("KRO_SERVERStopped"));
        QVERIFY(f.Form->Finished());
        QVERIFY(!f.Form->isVisible());
        QCOMPARE(closed.count(), 1);
        // The port must be closed once the shutdown is done, not merely reported as stopped.
        QVERIFY(!Accepts(port));
    }

    void serviceManagerStopNeverAsks() {
        WindowFixture f(QByteArray(), false, false);
        f.Form->Run(false);
        QVERIFY2(f.Form->Started(), qPrintable(f.Form->ServerRun().LastError()));
        bool asked = false;
        // The handler would answer yes, so a question would not stop the shutdown; only the flag
        // tells that it was asked.
        f.Form->SetConfirmation([&](const QString&) { return asked = true; });
        QSignalSpy closed(f.Form.get(), &TFM_SvrMain::FormClosed);
        // Takes the place of the Shutdown button: the posted event leads to the same stopped state
        // and the same single FormClosed signal, but without a question.
        QCoreApplication::postEvent(f.Form.get(), new TWindowMessageEvent(WM_SERVER_START_END, 2, 0));
        QCoreApplication::processEvents();
        QVERIFY(!asked);
        QVERIFY(!f.Form->Started());
        QCOMPARE(f.UpTime(), QStringLiteral("Stopped"));
        QVERIFY(f.Form->Finished());
        QCOMPARE(closed.count(), 1);
    }

    void closingTheFrameOnlyHidesTheWindow() {
        WindowFixture f(UnreachableDatabase(), false, false);
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        QSignalSpy closed(f.Form.get(), &TFM_SvrMain::FormClosed);
        // close returns false when the window refuses the close event. The form must then be
        // neither finished nor have sent FormClosed, which are kept for a real shutdown.
        QVERIFY(!f.Form->close());
        QVERIFY(!f.Form->Finished());
        QCOMPARE(closed.count(), 0);
        // The window object is still usable after the refused close, so it can be shown again.
        f.Form->Show1Click();
        QVERIFY(f.Form->isVisible());
    }
};

KRO_WIDGET_TEST(FM_SvrMainTest)

} // namespace kro

#include "FM_SvrMain_test.moc"
