// The traffic views in the logged-in console against the real KRO_Server: a switch agent sends a minute of traffic
// counters, the server keeps it in the device's current hour, and the all-port view and the port traffic window
// show it as rates (count x 8 / 60 bit/s for the maker's own switches, in kbit/s). The 48- and 52-port switches
// send their minutes in the 64-entry layout, also one of a model the server does not know; their Traffic Trend
// page in the main window draws them, and the summary's status strip shows the CPU and memory that came with the
// minute of the switch selected.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/U_MainPages.h"
#include "console/start/U_KROStart.h"
#include "console/views/UF_PortTrafficInfo.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/UF_TrafficTrendAllPort.h"
#include "console/views/U_HourBlock.h"
#include "console/views/U_TrafficSources.h"

#include "testing/AgentMessages.h"
#include "testing/ConsoleSession.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"
#include "testing/console/MainWindowSteps.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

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

// The switches that send their minutes in the 64-entry layout (kind 52), with the last port of theirs the console
// shows: a 48-port KQ111, a 52-port KQ147, and a 48-port switch of a model newer than this server's model table,
// which it takes for its default 26-port one: the switch's minutes tell their layout, and the console shows the
// 26 ports of the model it knows.
struct TWideSwitch {
    const char* Name;
    const char* Model;
    int LastPort;
};
constexpr TWideSwitch kWideSwitches[] = {
    {"floor-sw48", "KQ111", 48}, {"agg-sw52", "KQ147", 52}, {"new-sw48", "KQ199", 26}};

// A kind-52 minute: port 3 as in Minute(), the last port 4 and 2 kbit/s, with the switch's own CPU and memory.
test::AgentTrafficMinute WideMinute(int LastPort) {
    test::AgentTrafficMinute m;
    m.Ports48 = true;
    m.Ports.resize(static_cast<std::size_t>(LastPort));
    m.Ports[2] = {6 * kOneKbit, 0, 3 * kOneKbit, 0};
    m.Ports[static_cast<std::size_t>(LastPort - 1)] = {4 * kOneKbit, 0, 2 * kOneKbit, 0};
    m.CPUUsage = 25;
    m.MemTotal = 256000;
    m.MemUsed = 101000;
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

// The server holds a minute in the device's current hour with these rates at Port (as the console asks for it).
bool ServerHoldsMinute(TKROStart& Start, int DeviceID, int Port) {
    QByteArray raw;
    if (Start.DataModule()->ManageSocket()->RequestHourTraffic(DeviceID, 1, raw) <= 0) {
        return false;
    }
    const std::optional<THourBlock> hour = THourBlock::FromBlob(raw, nullptr);
    return hour && hour->Header().Hour != -1 && hour->Up(hour->Header().Minute, Port) != 0;
}

// The texts of the summary's status strip: CPU, memory used and memory figures.
QString Strip(const QWidget& Window) {
    QStringList texts;
    for (const char* name : {"La_CPU_Value", "La_UseMem", "La_TotMem"}) {
        const auto* label = Window.findChild<QLabel*>(QLatin1String(name));
        texts << (label != nullptr ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name)));
    }
    return texts.join(QLatin1Char(' '));
}

// On one engine: the server keeps the current hour itself, and the day page reads the day table.
void ViewsShowTheAgentsTraffic(const QString& engine) {
    test::ConsoleSessionOptions o;
    std::uint32_t n = 80;
    for (const TWideSwitch& w : kWideSwitches) {
        o.ExtraAgents.push_back(
            {n++, QLatin1String(w.Name), test::SessionAgent::State::Running, QLatin1String(w.Model)});
    }
    ConsoleSession session(engine.toStdString(), o);
    QVERIFY2(session.Ok(), qPrintable(session.Error()));
    test::FakeSwitchAgent* agent = session.Agent(kSwitch);
    QVERIFY(agent != nullptr);
    QVERIFY(ConsoleSession::WaitUntil(test::MinuteStaysInCurrentHour, 100000));
    // The hardware status first: with it the summary shows the switch's health strip.
    QVERIFY(test::SendReport(*agent, test::AgentReport{}));
    QVERIFY(agent->SendMessages({test::TrafficMessage(Minute())}) && agent->Echo());
    for (const TWideSwitch& w : kWideSwitches) {
        test::FakeSwitchAgent* wide = session.Agent(QLatin1String(w.Name));
        QVERIFY(wide != nullptr);
        // As a 48-port switch reports: the minute among the 48-port hardware status and uplinks.
        test::AgentHardwareStatus status;
        status.Ports48 = true;
        status.Fans = {1, 1, 1, 1};
        status.Ports.assign(static_cast<std::size_t>(w.LastPort), test::AgentPortState(true, 2));
        QVERIFY(wide->SendMessages({test::HardwareStatusMessage(status), test::TrafficMessage(WideMinute(w.LastPort)),
                                    test::PortLinkMessage(1, true)}) &&
                wide->Echo());
    }

    session.Run([&](QWidget* Window, TKROStart& Start) {
        auto* d =
            dynamic_cast<TKRODevice*>(Start.DataModule()->DeviceList()->GetObjectByID(session.AgentDeviceID(kSwitch)));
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
        QVERIFY2(
            ConsoleSession::WaitUntil([&] {
                view.BTN_RefreshClick();
                return ShowsOnly(*view.Chart(3), 6, 3) && ShowsOnly(*view.Chart(1), 2, 1);
            }),
            qPrintable(
                QStringLiteral("port 3 has %1 points, up at the end %2")
                    .arg(view.Chart(3)->PointCount())
                    .arg(view.Chart(3)->PointCount() > 0 ? view.Chart(3)->UpAt(view.Chart(3)->PointCount() - 1) : -1)));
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
        form.close();
        view.close();

        // The main window: the first switch's summary shows its own CPU and memory.
        auto* main = qobject_cast<TFM_Main*>(Window);
        QVERIFY(main != nullptr);
        TDeviceList& list = *Start.DataModule()->DeviceList();
        QVERIFY(ConsoleSession::WaitUntil([&] { return d->GetCPUUsage() == 12; }));
        QVERIFY(test::SelectInTree(*main, list, d));
        QVERIFY(test::OpenMainPage(*main, pgDeviceStatus));
        QVERIFY(test::OpenSummaryTab(*Window, QStringLiteral("BTN_Tab_Summary"), 0));
        QCOMPARE(Strip(*Window), QStringLiteral("12 % 6% (4M/64M)"));
        for (const TWideSwitch& w : kWideSwitches) {
            TKRODevice* wide = test::LiveAgentDevice(Start, session, QLatin1String(w.Name));
            QVERIFY2(wide != nullptr, w.Name);
            QVERIFY2(ConsoleSession::WaitUntil([&] { return ServerHoldsMinute(Start, wide->DEVICE_ID, 3); }), w.Name);
            // Traffic Trend open, the switch chosen in the tree: its minute is drawn on port 3 and on its last
            // port.
            QVERIFY(test::OpenSummaryTab(*Window, QStringLiteral("BTN_Tab_Traffic"), 1));
            QVERIFY(test::SelectInTree(*main, list, wide));
            auto* trend = Window->findChild<TFM_TrafficTrendPort*>();
            QVERIFY(trend != nullptr);
            QVERIFY2(ConsoleSession::WaitUntil([&] {
                         return trend->Device() == wide && !trend->CurrentHourPending() &&
                                trend->Chart(w.LastPort) != nullptr && ShowsOnly(*trend->Chart(3), 6, 3) &&
                                ShowsOnly(*trend->Chart(w.LastPort), 4, 2);
                     }),
                     qPrintable(QStringLiteral("%1: port 3 tops at %2 kbit/s")
                                    .arg(QLatin1String(w.Name))
                                    .arg(trend->Chart(3)->MaxUp())));
            QVERIFY(ShowsOnly(*trend->Chart(1), 0, 0));
            test::SaveWidgetShot(*Window, QStringLiteral("traffic_%1_%2").arg(QLatin1String(w.Model), engine));
            // Back to the summary: the strip shows this switch's own values at once.
            QVERIFY(ConsoleSession::WaitUntil([&] { return wide->GetCPUUsage() == 25; }));
            QVERIFY(test::OpenSummaryTab(*Window, QStringLiteral("BTN_Tab_Summary"), 0));
            QCOMPARE(Strip(*Window), QStringLiteral("25 % 39% (98M/250M)"));
        }
    });
}

class TrafficViewsLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void OnSQLite() { ViewsShowTheAgentsTraffic(QStringLiteral("sqlite")); }
};

// The same on the PostgreSQL server, as a test of its own so that the two run side by side.
class TrafficViewsLivePostgresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }
    void OnPostgreSQL() {
        const std::vector<std::string> engines = test::DatabaseEngines();
        if (std::find(engines.begin(), engines.end(), "postgres") == engines.end()) {
            QSKIP("no PostgreSQL server for the tests");
        }
        ViewsShowTheAgentsTraffic(QStringLiteral("postgres"));
    }
};

KRO_WIDGET_TEST(TrafficViewsLiveTest)
KRO_WIDGET_TEST(TrafficViewsLivePostgresTest)

} // namespace
} // namespace kro::console

#include "UF_TrafficTrend_session_test.moc"
