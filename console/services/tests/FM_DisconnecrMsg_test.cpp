// The disconnect notice: its blinking line, Retry and Application terminate.

#include "console/services/FM_DisconnecrMsg.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include "ui_FM_DisconnecrMsg.h"

namespace kro::console {
namespace {

// Each test gets fresh options and builds the notice through ShowDisconnectNotice. The unique_ptr
// destroys the notice even when a failed check returns early from the test. The link is null where
// a test needs no socket behind the notice.
class FM_DisconnecrMsgTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
    // Borrowed from Fixture, so valid only between init and cleanup.
    TAppOptions* Options = nullptr;

private Q_SLOTS:
    void init() {
        Fixture = std::make_unique<test::TestOptions>("[Init]\nHost=127.0.0.1\n");
        Options = &Fixture->Options();
    }
    void cleanup() {
        Options = nullptr;
        Fixture.reset();
    }

    void NoticeBlinksUntilTheConsoleCloses() {
        QWidget owner;
        owner.resize(400, 300);
        owner.show();
        // Declared after owner, so the notice is destroyed first and owner does not delete it a
        // second time as its child.
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(&owner, *Options, nullptr));
        QVERIFY(notice->isVisible());
        QVERIFY(notice->Timer1.isActive());
        QCOMPARE(notice->Timer1.interval(), 500);
        QCOMPARE(notice->windowTitle(), QStringLiteral("Check Network state..."));
        QCOMPARE(notice->ui->La_Msg->text(), QStringLiteral("Disconnected : KRO Server ..."));
        kro::test::SaveWidgetShot(*notice, QStringLiteral("FM_DisconnecrMsg"));
        QVERIFY(notice->ui->La_Msg->isVisible());
        // The ticks below are the test's own: the running timer would blink the line between them on a busy machine.
        notice->Timer1.stop();
        // The buttons stay where they are while the line blinks.
        const QPoint retryAt = notice->ui->BTN_Retry->pos();
        const QPoint terminateAt = notice->ui->BTN_AppTerminate->pos();
        notice->Timer1Timer();
        // isVisible is also false when a parent is hidden; the check means something because the
        // notice itself was seen visible above.
        QVERIFY(!notice->ui->La_Msg->isVisible());
        // Lets a pending layout run, so that a button moved by the hidden line would show up in
        // the positions.
        QCoreApplication::processEvents();
        QCOMPARE(notice->ui->BTN_Retry->pos(), retryAt);
        QCOMPARE(notice->ui->BTN_AppTerminate->pos(), terminateAt);
        notice->Timer1Timer();
        QVERIFY(notice->ui->La_Msg->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(notice->ui->BTN_Retry->pos(), retryAt);
        // The line is visible at this point, so an ordinary tick would hide it. That it is still
        // visible after the next tick shows that closing ends the blinking.
        Options->SetClosing(true);
        notice->Timer1Timer();
        QVERIFY(notice->ui->La_Msg->isVisible());
    }

    void RetryAsksTheLinkToLogInAgain() {
        TConsoleBus bus;
        TServerState state(&bus);
        TUser_List users;
        // The link uses options, state, bus and users, so it is declared after them and destroyed
        // before them. The notice comes later still, for the same reason.
        TManageSocket link(*Options, state, &bus, &users);
        QVERIFY(!link.GetReconnect());
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, *Options, &link));
        notice->ui->BTN_Retry->click();
        // Read right after the click, without running the event loop: Retry must set the flag at
        // once.
        QVERIFY(link.GetReconnect());
        QVERIFY(!Options->IsTerminating());
    }

    // Below the blinking line the notice says what the console does to get the link back: how many tries failed and
    // how, when it tries next and gives up; once it gave up, that and what Retry does. Never an empty area.
    void WaitTextTellsWhatTheLinkWaitsFor() {
        {
            // Without a link there is no address to name, so the text speaks of the server in
            // general.
            std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, *Options, nullptr));
            QCOMPARE(notice->ui->La_Wait->text(),
                     QStringLiteral("The link to KRO Server is down: Retry logs in again."));
        }
        // Nobody listens on the port: every try is refused.
        const int port = kro::test::FreeListenPort();
        QVERIFY(port > 0);
        // Options of its own, because the fixture's do not set the port that refuses.
        test::TestOptions away("[Init]\nHost=127.0.0.1\n[Port]\nMgmtPort=" + QByteArray::number(port) + "\n");
        TConsoleBus bus;
        TServerState state(&bus);
        TUser_List users;
        auto user = std::make_unique<TUserObj>();
        user->UserKey = 1;
        user->UserID = QStringLiteral("oper");
        users.SetLogInUser(users.Add(std::move(user)), QStringLiteral("pw"));
        TManageSocket link(away.Options(), state, &bus, &users);
        // In milliseconds: 2000 here is the "2 s" in the text expected at the end.
        link.SetReconnectBudget(2000);
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, away.Options(), &link));
        const QString server = QStringLiteral("KRO Server 127.0.0.1:%1").arg(port);
        QCOMPARE(notice->ui->La_Wait->text(),
                 QStringLiteral("The link to %1 is down: Retry logs in again.").arg(server));
        // Taken while the text is short, to compare once the longer texts have been shown.
        const QSize size = notice->size();
        notice->ui->BTN_Retry->click();
        // Polls while events run, for up to 30 s. Only the start of the text is compared, because
        // the seconds after "next try in" depend on when it is read.
        QTRY_VERIFY_WITH_TIMEOUT(notice->ui->La_Wait->text().startsWith(
                                     QStringLiteral("Waiting for %1 to come back: 1 try so far (last: Connection "
                                                    "refused); next try in ")
                                         .arg(server)),
                                 30000);
        QVERIFY(notice->ui->La_Wait->text().contains(QStringLiteral("giving up in")));
        // The last text holds no running countdown, so it can be compared whole. The 30 s are only
        // the limit for a slow machine; the link itself gives up after its 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(notice->ui->La_Wait->text(),
                                  QStringLiteral("%1 did not come back within 2 s (3 tries; last try: Connection "
                                                 "refused). Retry tries again.")
                                      .arg(server),
                                  30000);
        // Giving up clears the flag that Retry set, so the check after the second click proves
        // that the click set it again.
        QVERIFY(!link.GetReconnect());
        // The notice must not grow or shrink with its text.
        QCOMPARE(notice->size(), size);
        kro::test::SaveWidgetShot(*notice, QStringLiteral("FM_DisconnecrMsg_gave_up"));
        // Retry begins a wait of its own.
        notice->ui->BTN_Retry->click();
        QVERIFY(link.GetReconnect());
        // Either text is right: it depends on whether the new login is still under way or has
        // already failed when the text is read.
        QVERIFY(notice->ui->La_Wait->text().startsWith(QStringLiteral("Waiting for %1 to come back").arg(server)) ||
                notice->ui->La_Wait->text().startsWith(QStringLiteral("Logging in again to %1").arg(server)));
    }

    void ApplicationTerminateStopsTheBlinkAndClosesTheConsole() {
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, *Options, nullptr));
        // Listens before the click, so that a signal sent during the click is counted too.
        QSignalSpy close(Options, &TAppOptions::CloseRequested);
        notice->ui->BTN_AppTerminate->click();
        QVERIFY(!notice->Timer1.isActive());
        QVERIFY(Options->IsTerminating());
        QVERIFY(Options->IsClosing());
        // Waits, since the request may arrive only after the click has returned; exactly one is
        // expected.
        QTRY_COMPARE(close.count(), 1);
    }
};

KRO_WIDGET_TEST(FM_DisconnecrMsgTest)

} // namespace
} // namespace kro::console

#include "FM_DisconnecrMsg_test.moc"
