// The Traffic Trend page of the logged-in main window against a hung KRO_Server (SIGSTOP): a device given to the
// page keeps the window free while the server is held, the page says that it waits, and the server's current hour
// is drawn once the server goes on. A server that stays silent past the reply time-out is said on the page.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_MainPages.h"
#include "console/start/U_KROStart.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/UF_TrafficTrendAllPort.h"

#include "testing/ConsoleSession.h"
#include "testing/FreezeMeter.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/MainWindowSteps.h"
#include "testing/console/ScreenChecks.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>

namespace kro::console {
namespace {

using test::ConsoleSession;

constexpr auto kFreezeLimit = std::chrono::milliseconds(500);

// The all-port view shows Device with the server's current hour drawn after the stored one.
bool ShowsCurrentHour(const TFM_TrafficTrendPort& View, const TKRODevice* Device) {
    return View.Device() == Device && !View.CurrentHourPending() && View.Chart(1) != nullptr &&
           View.Chart(1)->PointCount() == 60;
}

class TrafficTrendFreezeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void SelectionWhileTheServerIsHeld() {
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr);
            TDeviceList& list = *Start.DataModule()->DeviceList();
            auto* core =
                dynamic_cast<TKRODevice*>(list.GetObjectByID(session.AgentDeviceID(QStringLiteral("core-sw"))));
            auto* edge =
                dynamic_cast<TKRODevice*>(list.GetObjectByID(session.AgentDeviceID(QStringLiteral("edge-sw"))));
            QVERIFY(core != nullptr && edge != nullptr);

            // The first switch's Traffic Trend page, as the operator opens it.
            QVERIFY(test::SelectInTree(*main, list, core));
            QVERIFY(test::OpenMainPage(*main, pgDeviceStatus));
            QPushButton* button = nullptr;
            QVERIFY(ConsoleSession::WaitUntil([&] {
                button = Window->findChild<QPushButton*>(QStringLiteral("BTN_Tab_Traffic"));
                return button != nullptr;
            }));
            QVERIFY(ConsoleSession::WaitUntil([&] { return button->isVisible() && button->isEnabled(); }));
            QTest::mouseClick(button, Qt::LeftButton);
            auto* view = Window->findChild<TFM_TrafficTrendPort*>();
            QVERIFY(view != nullptr);
            QVERIFY(ConsoleSession::WaitUntil([&] { return view->isVisible() && ShowsCurrentHour(*view, core); }));

            // The server held for three seconds: the page is handed the other switch meanwhile, as the summary hands
            // it a selected device (the tree's own work on a click is not the page's and is left out).
            TManageSocket& link = *Start.DataModule()->ManageSocket();
            link.SetReplyTimeout(8000);
            session.Server().Pause();
            const std::chrono::milliseconds gap =
                test::LargestGapOver([&] { view->SetDevice(edge); },
                                     [&] {
                                         return view->Device() == edge && view->Notice()->isVisible() &&
                                                view->Notice()->text().startsWith(QStringLiteral("Waiting"));
                                     },
                                     std::chrono::seconds(20));
            // The stored hour shows meanwhile (its charts are drawn a few per turn: on a loaded machine the second
            // may still hold the last device's hour a moment after the notice).
            int stored = 0;
            ConsoleSession::WaitUntil(
                [&] {
                    stored = view->Chart(1)->PointCount();
                    return stored > 0 && stored < 60;
                },
                4000);
            session.Server().Resume();
            qInfo("largest gap while the server was held: %lld ms", static_cast<long long>(gap.count()));
            QVERIFY2(gap < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms").arg(gap.count())));
            QVERIFY(stored > 0 && stored < 60);
            QVERIFY(ConsoleSession::WaitUntil([&] { return ShowsCurrentHour(*view, edge); }));
            QVERIFY(!view->Notice()->isVisible());
            test::SaveWidgetShot(*Window, QStringLiteral("traffic_freeze_after_the_hold"));

            // Held past the reply time-out: the link drops and the page says that the hour did not come.
            link.SetReplyTimeout(1500);
            session.Server().Pause();
            const std::chrono::milliseconds failed = test::LargestGapOver(
                [&] { view->SetDevice(core); },
                [&] {
                    return view->Device() == core && view->Notice()->isVisible() &&
                           view->Notice()->text().startsWith(QStringLiteral("The current hour could not be had"));
                },
                std::chrono::seconds(20));
            test::SaveWidgetShot(*Window, QStringLiteral("traffic_freeze_failure"));
            session.Server().Resume();
            link.SetReplyTimeout(TManageSocket::kReplyTimeoutMs);
            qInfo("largest gap until the failure was said: %lld ms", static_cast<long long>(failed.count()));
            QVERIFY2(failed < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms").arg(failed.count())));
            QVERIFY2(view->Notice()->text().startsWith(QStringLiteral("The current hour could not be had")),
                     qPrintable(view->Notice()->text()));
            // Where the operator sees it in the main window.
            const QString unseen = test::NotSeen(*view->Notice(), *Window, view->Notice()->sizeHint());
            QVERIFY2(unseen.isEmpty(), qPrintable(unseen));
        });
    }
};

KRO_WIDGET_TEST(TrafficTrendFreezeTest)

} // namespace
} // namespace kro::console

#include "TrafficTrend_freeze_session_test.moc"
