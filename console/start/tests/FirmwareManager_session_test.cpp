// The firmware upgrade manager as an operator opens it from the real main window, against the real KRO_Server and
// the FTP fixture: with the server hung its task poll never holds the window, the window keeps its place above the
// main window when the link drops, no poll is tried on the dropped link, and the disconnect notice's Retry logs in
// again while the window is open, after which the poll shows the server's tasks again. New with the server stalled
// leaves the window free and the task shows once the server goes on.

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/fwupgrade/UF_FWUpgrade.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/services/FM_DisconnecrMsg.h"
#include "console/start/U_KROStart.h"

#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/ConsoleSession.h"
#include "testing/FreezeMeter.h"
#include "testing/FtpFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/MainWindowSteps.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <chrono>

namespace kro::console {
namespace {

using namespace std::chrono_literals;
using test::ConsoleSession;

constexpr auto kFreezeLimit = 500ms;
const QString kImage = QStringLiteral("system.px1xxg.v1.2.3.encrypted");

// Which of the watched windows was raised last (ZOrderChange reaches a widget on every raise).
class TRaiseWatch final : public QObject {
public:
    explicit TRaiseWatch(QList<QWidget*> Watched) : FWatched(std::move(Watched)) { qApp->installEventFilter(this); }
    ~TRaiseWatch() override { qApp->removeEventFilter(this); }
    QWidget* Last() const { return FLast; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::ZOrderChange) {
            for (QWidget* w : FWatched) {
                if (Watched == w) {
                    FLast = w;
                }
            }
        }
        return false;
    }

private:
    QList<QWidget*> FWatched;
    QWidget* FLast = nullptr;
};

QString DayLog() {
    FlushExceptionLog();
    QFile file(ExceptionLogFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The window's part of the session, run inside its modal loop.
void HungServerInTheWindow(ConsoleSession& Session, TFM_Main& Main, TeDM& DM, TFM_FWUpgrade& Form) {
    TManageSocket& link = *DM.ManageSocket();
    // A poll every 200 ms, so that a few of them pass in a moment.
    int ticks = 0;
    const QObject counting; // the count ends with this part
    QObject::connect(&Form.Timer1, &QTimer::timeout, &counting, [&ticks] { ++ticks; });
    Form.Timer1.setInterval(200);
    QVERIFY(ConsoleSession::WaitUntil([&] { return ticks >= 2; }, 10000));
    const TRaiseWatch raises({&Main, &Form});

    // The server hung: the poll goes unanswered until the reply time-out drops the link; the window stays free.
    Session.Server().Pause();
    const auto noticeShown = [&] { return Main.DisconnectNotice() != nullptr && Main.DisconnectNotice()->isVisible(); };
    const std::chrono::milliseconds dropGap = test::LargestGapOver([] {}, noticeShown, 30s);
    qInfo("largest gap while the hung server dropped the link: %lld ms", static_cast<long long>(dropGap.count()));
    QVERIFY2(noticeShown(), "the link never dropped");
    QVERIFY2(dropGap < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms").arg(dropGap.count())));
    QVERIFY2(raises.Last() != &Main, "the main window was raised above the firmware window");
    test::SaveWidgetShot(Form, QStringLiteral("firmware_session_disconnected"));

    // Polls that come while the link is down are not tried.
    const int seen = ticks;
    QVERIFY(ConsoleSession::WaitUntil([&] { return ticks >= seen + 3; }, 10000));
    QVERIFY2(!DayLog().contains(QStringLiteral("request 1288: not connected")), "a poll was tried on a dropped link");

    // The server goes on; the notice's Retry, clicked as the operator clicks it, logs in again.
    Session.Server().Resume();
    TFM_DisconnecrMsg* notice = Main.DisconnectNotice();
    auto* retry = notice->findChild<QPushButton*>(QStringLiteral("BTN_Retry"));
    QVERIFY(retry != nullptr && notice->windowHandle() != nullptr);
    const auto relogged = [&] { return link.GetConnected() && Main.DisconnectNotice() == nullptr; };
    const std::chrono::milliseconds retryGap = test::LargestGapOver(
        [&] {
            QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, retry->mapTo(notice, retry->rect().center()));
        },
        relogged, 30s);
    qInfo("largest gap while Retry logged in again: %lld ms", static_cast<long long>(retryGap.count()));
    QVERIFY2(relogged(), "Retry did not log in again with the firmware window open");
    QVERIFY2(retryGap < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms").arg(retryGap.count())));

    // The poll follows the server again: a task that the server runs and the table holds shows.
    TFirmwareTaskRec task = NewFirmwareTask();
    task.ModelCode = 93;
    task.DeviceCount = 1;
    SetFirmwareTaskName(task, QStringLiteral("after the retry"));
    task.TaskID = link.SendToServer_FWUpgradeData(cmdFirmwareTaskNew, FirmwareTaskBytes(task));
    QVERIFY(task.TaskID > 0);
    QString error;
    QVERIFY2(TFWUpgradeStore(&DM.Sessions()->Server()).Save(task, {1}, false, QDateTime::currentDateTime(), error),
             qPrintable(error));
    QVERIFY(ConsoleSession::WaitUntil([&] { return Form.TaskRow(task.TaskID) != nullptr; }, 20000));
}

// New with the server stalled, through the console's own firmware context (its link to the server, its database)
// with the target picker and the task setup answered, for New and then Retry of the new task: the window stays free
// while the server is held, its task buttons rest, and the task shows once the server goes on.
void NewWithAStalledServer(ConsoleSession& Session, TeDM& DM) {
    TFWUpgradeContext c = TFWUpgradeContext::FromDataModule();
    c.PickTargets = [](QWidget*, TFirmwareTaskRec& Task, std::vector<std::int32_t>& Devices) {
        Task.ModelCode = 93;
        Devices = {1};
        return true;
    };
    c.SetupTask = [](QWidget*, TFirmwareTaskRec& Task, const TFM_FTPClient*) {
        SetFirmwareTaskName(Task, QStringLiteral("stalled server"));
        return true;
    };
    QStringList errors;
    c.ShowError = [&errors](const QString&, const QString& Text) { errors << Text; };
    TFM_FWUpgrade form(nullptr, c);
    form.Timer1.stop();
    form.show();
    const int rows = form.TL_InPrograss->topLevelItemCount();
    DM.ManageSocket()->SetReplyTimeout(20000);
    // New, then Retry of the task it made.
    for (QPushButton* button : {form.BTN_New, form.BTN_Retry}) {
        if (button == form.BTN_Retry) {
            form.TL_InPrograss->setCurrentItem(form.TL_InPrograss->topLevelItem(rows));
        }
        // The window's own first read may still be under way on a loaded machine: the operator clicks once the
        // button can be clicked.
        QVERIFY(ConsoleSession::WaitUntil([&] { return !form.Busy() && button->isEnabled(); }, 20000));
        Session.Server().Pause();
        QElapsedTimer held;
        held.start();
        const std::chrono::milliseconds gap = test::LargestGapOver([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                                                   [&] { return held.elapsed() > 2000; }, 10s);
        const bool resting = form.Busy() && !form.BTN_New->isEnabled() && !form.BTN_Retry->isEnabled();
        const QString seen = QStringLiteral("busy %1, New %2, Retry %3, rows %4, errors: %5")
                                 .arg(form.Busy())
                                 .arg(form.BTN_New->isEnabled())
                                 .arg(form.BTN_Retry->isEnabled())
                                 .arg(form.TL_InPrograss->topLevelItemCount())
                                 .arg(errors.join(QLatin1Char('|')));
        Session.Server().Resume();
        qInfo("largest gap, %s with the server held: %lld ms", qPrintable(button->text()),
              static_cast<long long>(gap.count()));
        QVERIFY2(gap < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms").arg(gap.count())));
        QVERIFY2(resting, qPrintable(seen));
        QVERIFY(ConsoleSession::WaitUntil([&] { return !form.Busy(); }, 20000));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('|'))));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), rows + 1);
        QVERIFY(form.BTN_New->isEnabled());
    }
    DM.ManageSocket()->SetReplyTimeout(TManageSocket::kReplyTimeoutMs);
}

class FirmwareManagerSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void PollWithAHungServer() {
        test::FtpFixture ftp;
        QVERIFY2(ftp.Start(), qPrintable(ftp.Error()));
        ftp.Put(kImage, QByteArray(2048, 'i'));
        test::ConsoleSessionOptions o;
        o.ConnectAgents = false;
        ConsoleSession session("sqlite", o);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        {
            TIniFile ini(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")));
            ini.WriteInteger(QStringLiteral("Init"), QStringLiteral("FWU"), 1);
        }
        bool ran = false;
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            TeDM* dm = Start.DataModule();
            QVERIFY(main != nullptr && dm != nullptr && dm->ManageSocket() != nullptr);
            TAppOptions& options = dm->Options();
            options.FTPServerIP = QStringLiteral("127.0.0.1");
            options.FTPServerPort = ftp.Port();
            options.FTPUserID = QLatin1String(test::FtpFixture::Reader);
            options.FTPUserPW = QLatin1String(test::FtpFixture::ReaderPassword);
            // The hung server drops the link after 2 s rather than the minute of a real site.
            dm->ManageSocket()->SetReplyTimeout(2000);
            // The window is modal: its part runs inside its loop once it shows, then closes it.
            ran = test::InModalOfMenu(
                *main, "MN_FirmwareUpgrad",
                [](QWidget& Modal) { return qobject_cast<TFM_FWUpgrade*>(&Modal) != nullptr; },
                [&](QWidget& Modal) {
                    HungServerInTheWindow(session, *main, *dm, static_cast<TFM_FWUpgrade&>(Modal));
                    NewWithAStalledServer(session, *dm);
                });
        });
        QVERIFY2(ran, "the firmware window never opened");
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(FirmwareManagerSessionTest)

} // namespace
} // namespace kro::console

#include "FirmwareManager_session_test.moc"
