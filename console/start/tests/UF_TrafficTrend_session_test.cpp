// The traffic views in the logged-in console against the real KRO_Server: a switch agent sends a minute of traffic
// counters, the server keeps it in the device's current hour, and the all-port view and the port traffic window
// show it as rates (count x 8 / 60 bit/s for the maker's own switches, in kbit/s).

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/start/U_KROStart.h"
#include "console/views/UF_PortTrafficInfo.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/UF_TrafficTrendAllPort.h"
#include "console/views/U_HourBlock.h"
#include "console/views/U_TrafficSources.h"

#include "testing/AgentMessages.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "ui_UF_PortTrafficInfo.h"

namespace kro::console {
namespace {

using test::ConsoleSession;

const QString kSwitch = QStringLiteral("core-sw");
// A count of this many bytes in a minute is 1 kbit/s.
constexpr std::int64_t kOneKbit = 1024 * 60 / 8;

// The minute the agent sends: port 1 2 and 1 kbit/s, port 2 nothing, port 3 6 and 3 kbit/s (in, out).
test::AgentTrafficMinute Minute() {
    test::AgentTrafficMinute m;
    m.Ports = {{2 * kOneKbit, 0, kOneKbit, 0}, {0, 0, 0, 0}, {6 * kOneKbit, 0, 3 * kOneKbit, 0}};
    m.CPUUsage = 12;
    m.MemTotal = 65536;
    m.MemUsed = 4096;
    return m;
}

// The chart has a point of these rates, and none other than zero.
bool ShowsOnly(const TFM_TrafficTrend& Chart, double Up, double Down) {
    bool seen = false;
    for (int i = 0; i < Chart.PointCount(); ++i) {
        const double up = Chart.UpAt(i);
        const double down = Chart.DownAt(i);
        if (up == Up && down == Down) {
            seen = true;
        } else if (up != 0 || down != 0) {
            return false;
        }
    }
    return seen || (Up == 0 && Down == 0);
}

class TrafficViewsLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // On each engine: the server keeps the current hour itself, and the day page reads the day table.
    void BothViewsShowTheAgentsTraffic_data() { ConsoleSession::EngineRows(); }
    void BothViewsShowTheAgentsTraffic() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::FakeSwitchAgent* agent = session.Agent(kSwitch);
        QVERIFY(agent != nullptr);
        QVERIFY(ConsoleSession::WaitUntil(test::MinuteStaysInCurrentHour, 100000));
        QVERIFY(agent->SendMessages({test::TrafficMessage(Minute())}) && agent->Echo());

        session.Run([&](QWidget*, TKROStart& Start) {
            auto* d = dynamic_cast<TKRODevice*>(
                Start.DataModule()->DeviceList()->GetObjectByID(session.AgentDeviceID(kSwitch)));
            QVERIFY(d != nullptr);
            // The echo answers once the server has read the frame; the minute itself is stored by the server's
            // event queue. The view opens once the server holds it: a refresh adds only the minutes after those
            // already shown, so a minute read before it was stored stays at zero.
            QVERIFY(ConsoleSession::WaitUntil([&] {
                QByteArray raw;
                if (Start.DataModule()->ManageSocket()->RequestHourTraffic(d->DEVICE_ID, 1, raw) <= 0) {
                    return false;
                }
                const std::optional<THourBlock> hour = THourBlock::FromBlob(raw, nullptr);
                return hour && hour->Header().Hour != -1 && hour->Up(hour->Header().Minute, 3) != 0;
            }));

            // The all-port view: one chart per port, the minute where the server stored it.
            TFM_TrafficTrendPort view;
            view.resize(1600, 1000);
            view.show();
            view.SetDevice(d);
            QVERIFY2(ConsoleSession::WaitUntil([&] {
                         view.BTN_RefreshClick();
                         return ShowsOnly(*view.Chart(3), 6, 3) && ShowsOnly(*view.Chart(1), 2, 1);
                     }),
                     qPrintable(QStringLiteral("port 3 has %1 points, up at the end %2")
                                    .arg(view.Chart(3)->PointCount())
                                    .arg(view.Chart(3)->PointCount() > 0
                                             ? view.Chart(3)->UpAt(view.Chart(3)->PointCount() - 1)
                                             : -1)));
            QVERIFY(ShowsOnly(*view.Chart(2), 0, 0));
            QVERIFY(view.Chart(3)->MaxUp() >= 6);
            QVERIFY(ConsoleSession::WaitUntil([&] { return !view.Drawing(); }));
            QVERIFY(!test::SaveWidgetShot(view, QStringLiteral("traffic_all_ports_live_%1").arg(engine)).isEmpty());

            // The port window of port 3: the minutes of this hour from the server, and the day.
            TFM_TrafficInfo form(nullptr, QStringLiteral("%1 : # 3").arg(kSwitch), 3, nullptr, d, -1);
            form.resize(1000, 600);
            form.show();
            QVERIFY2(ConsoleSession::WaitUntil(
                         [&] { return !form.CurrentHourPending() && ShowsOnly(*form.MinuteChart(), 6, 3); }),
                     qPrintable(QStringLiteral("%1 points").arg(form.MinuteChart()->PointCount())));
            QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("port_traffic_minutes_live_%1").arg(engine)).isEmpty());
            QSignalSpy loaded(&form, &TFM_TrafficInfo::DayLoaded);
            form.Form().PC_Traffic->setCurrentIndex(1);
            QVERIFY(loaded.wait(30000));
            // A five-minute point of this hour appears once its five minutes are over; any shown has the rates'
            // proportion.
            for (int i = 0; i < form.DayChart()->PointCount(); ++i) {
                QCOMPARE(form.DayChart()->UpAt(i), 2 * form.DayChart()->DownAt(i));
            }
            QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("port_traffic_day_live_%1").arg(engine)).isEmpty());
        });
    }
};

KRO_WIDGET_TEST(TrafficViewsLiveTest)

} // namespace
} // namespace kro::console

#include "UF_TrafficTrend_session_test.moc"
