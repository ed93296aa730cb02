// The disconnect notice: its blinking line, Retry and Application terminate.

#include "console/services/FM_DisconnecrMsg.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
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

class FM_DisconnecrMsgTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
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
        QVERIFY(!notice->ui->La_Msg->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(notice->ui->BTN_Retry->pos(), retryAt);
        QCOMPARE(notice->ui->BTN_AppTerminate->pos(), terminateAt);
        notice->Timer1Timer();
        QVERIFY(notice->ui->La_Msg->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(notice->ui->BTN_Retry->pos(), retryAt);
        Options->SetClosing(true);
        notice->Timer1Timer();
        QVERIFY(notice->ui->La_Msg->isVisible());
    }

    void RetryAsksTheLinkToLogInAgain() {
        TConsoleBus bus;
        TServerState state(&bus);
        TUser_List users;
        TManageSocket link(*Options, state, &bus, &users);
        QVERIFY(!link.GetReconnect());
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, *Options, &link));
        notice->ui->BTN_Retry->click();
        QVERIFY(link.GetReconnect());
        QVERIFY(!Options->IsTerminating());
    }

    void ApplicationTerminateStopsTheBlinkAndClosesTheConsole() {
        std::unique_ptr<TFM_DisconnecrMsg> notice(ShowDisconnectNotice(nullptr, *Options, nullptr));
        QSignalSpy close(Options, &TAppOptions::CloseRequested);
        notice->ui->BTN_AppTerminate->click();
        QVERIFY(!notice->Timer1.isActive());
        QVERIFY(Options->IsTerminating());
        QVERIFY(Options->IsClosing());
        QTRY_COMPARE(close.count(), 1);
    }
};

KRO_WIDGET_TEST(FM_DisconnecrMsgTest)

} // namespace
} // namespace kro::console

#include "FM_DisconnecrMsg_test.moc"
