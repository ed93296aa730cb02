// The generic front panels in the logged-in console against the real KRO_Server: a PoE switch agent reports its
// port-state and PoE tables, uplink ports, module slots and power supplies; the panels ask the server for the
// tables (every third refresh tick) and show the ports, the PoE marks and the uplinks as the agent reported them,
// with the port descriptions stored in the server's database as hints.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSync.h"
#include "console/start/U_KROStart.h"
#include "console/visual/tests/PanelFixtures.h"

#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/AgentMessages.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"

#include <QTest>

#include <functional>
#include <memory>

namespace kro::console {
namespace {

using namespace paneltest;
using test::AgentPortState;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::SessionAgent;

const QString kPoESwitch = QStringLiteral("poe-sw");
constexpr int kPorts = 8;
const QStringList kBackLeds{"LED_Slot1", "LED_Slot2", "LED_Power1", "Led_Power2", "LED_Run", "Led_sys", "LED_PoE"};

// A session whose server also has a PoE switch of the maker's own kind.
ConsoleSessionOptions WithPoESwitch() {
    ConsoleSessionOptions o;
    o.ExtraAgents.push_back({60, kPoESwitch, SessionAgent::State::Running, QStringLiteral("KQ110")});
    return o;
}

// The live device of the PoE switch, running, with a model record that gives it a back row (two module slots,
// two supplies): the shared model table does not hold the panels' flag bytes yet.
TKRODevice* LiveSwitch(TKROStart& Start, const ConsoleSession& S) {
    TKRODevice* d = test::LiveAgentDevice(Start, S, kPoESwitch);
    if (d == nullptr) {
        return nullptr;
    }
    // The modules' ports take the last four port numbers, beyond the faceplate's eight.
    TConsoleModelRecord rec = d->ModelRecord();
    if (rec.PortCount < kPorts + 4) {
        return nullptr;
    }
    SetRange(rec.SFP2Range, rec.PortCount - 3, rec.PortCount);
    rec.Flags[2] |= 0x40 | 0x80 | 0x02;
    d->SetModelRecord(rec);
    return d;
}

// A test faceplate on the live console: the panel asks the real data module for the port tables; only the page
// kind (the panel is not on the main page here), the error box and the picture folder are the test's.
template <class TFace>
std::unique_ptr<TFace> LivePanel(THost& Host, const TDMImages& Images, QStringList& Errors, const QString& Folder,
                                 QStringList Leds = {}) {
    auto panel =
        std::make_unique<TFace>(&Host, Row("UTP_", 1, kPorts, false), std::vector<std::pair<int, int>>{}, Leds);
    panel->Hooks.MainPageKind = [] { return 1; };
    panel->Hooks.ShowErrorText = [&Errors](const QString& Text) { Errors << Text; };
    panel->Hooks.MapFolders = QStringList{Folder};
    int x = 10;
    for (TCustomPort* p : panel->All) {
        p->SetImages(Images.PortImages(QStringLiteral("CooperImages")));
        p->SetInnerLedPos(Images.InnerLedPos(QStringLiteral("LedPos_28x24")));
        p->setGeometry(x, 30, 28, 24);
        x += 30;
    }
    return panel;
}

// Stores a port description in the server's database, as a console's port traffic window does.
bool StoreDescript(ConsoleSession& S, int DeviceID, int PortNo, const QString& Text) {
    TKroDatabase db(S.Server().Database());
    TKroQuery q(db, QStringLiteral("store a port description"));
    return q.Prepare(QStringLiteral("INSERT INTO PortDescript (Device_ID, Port_No, Desc_1) VALUES (:d, :p, :t)")) &&
           q.Bind(QStringLiteral("d"), DeviceID) && q.Bind(QStringLiteral("p"), PortNo) &&
           q.Bind(QStringLiteral("t"), Text) && q.Exec();
}

// The port descriptions the panel's ports 1 to 8 show.
QStringList Descripts(TFM_VisualSwitch& Panel) {
    QStringList texts;
    for (int n = 1; n <= kPorts; ++n) {
        texts << (Panel.PortAt(n) == nullptr ? QStringLiteral("-") : Panel.PortAt(n)->Descript());
    }
    return texts;
}

struct Shown {
    TPortState State;
    bool Uplink;
    TPoELedState PoE;
};

QString Describe(TFM_VisualSwitch& Panel) {
    QStringList parts;
    for (int n = 1; n <= kPorts; ++n) {
        auto* p = qobject_cast<TSwitchPort*>(Panel.PortAt(n));
        parts << (p == nullptr ? QStringLiteral("-")
                               : QStringLiteral("%1/%2/%3/%4")
                                     .arg(int(p->PortState()))
                                     .arg(int(p->IsUplink()))
                                     .arg(int(p->POEPowerEnable()))
                                     .arg(int(p->AdminState())));
    }
    return parts.join(QLatin1Char(' '));
}

bool Shows(TFM_VisualSwitch& Panel, const std::vector<Shown>& Expected) {
    for (std::size_t i = 0; i < Expected.size(); ++i) {
        auto* p = qobject_cast<TSwitchPort*>(Panel.PortAt(static_cast<int>(i) + 1));
        if (p == nullptr || p->PortState() != Expected[i].State || p->IsUplink() != Expected[i].Uplink ||
            p->POEPowerEnable() != Expected[i].PoE) {
            return false;
        }
    }
    return true;
}

// Ports 1 to 8: up at 10, 100 and 1000 Mbit/s, down, PoE delivering on 1 and 3 (with power) and on 5 (none drawn).
test::AgentReport FirstReport() {
    test::AgentReport r;
    r.Ports = {AgentPortState(true, 2), AgentPortState(false, 0), AgentPortState(true, 3),  AgentPortState(true, 1),
               AgentPortState(true, 2), AgentPortState(false, 0), AgentPortState(false, 2), AgentPortState(true, 3)};
    r.PoE = {{2, 15400}, {0, 0}, {2, 6500}, {0, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}};
    r.Uplinks = 1u << 7;
    r.Slot1 = 1;
    r.Slot2 = 0;
    r.Power1 = 1;
    r.Power2 = 2;
    return r;
}

const std::vector<Shown> kFirstShown{
    {pst_100, false, pls_ON},  {pst_Off, false, pls_OFF}, {pst_1G, false, pls_ON},   {pst_10, false, pls_OFF},
    {pst_100, false, pls_OFF}, {pst_Off, false, pls_OFF}, {pst_Off, false, pls_OFF}, {pst_1G, true, pls_OFF},
};

class GenericPanelsLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // Both panels bound to the agent's switch show its ports, PoE marks and uplink as the server holds them (the
    // first one with its back row), and the switch's own stored port descriptions.
    void BothPanelsShowTheAgentsPorts() {
        ConsoleSession session("sqlite", WithPoESwitch());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::FakeSwitchAgent* agent = session.Agent(kPoESwitch);
        QVERIFY(agent != nullptr);
        const int id = session.AgentDeviceID(kPoESwitch);
        const test::AgentReport report = FirstReport();
        QVERIFY(test::SendReport(*agent, report));
        QVERIFY(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, report); }));
        // Stored descriptions of ports 3 and 30 (beyond the faceplate) of this switch, and of port 2 of another.
        QVERIFY(StoreDescript(session, id, 3, QStringLiteral("to the core")));
        QVERIFY(StoreDescript(session, id, 30, QStringLiteral("no such port")));
        QVERIFY(StoreDescript(session, session.AgentDeviceID(QStringLiteral("core-sw")), 2, QStringLiteral("other")));
        const QStringList stored{"", "", "to the core", "", "", "", "", ""};

        session.Run([&](QWidget*, TKROStart& Start) {
            TKRODevice* d = LiveSwitch(Start, session);
            QVERIFY(d != nullptr);
            QVERIFY2(d->SupportsPoE() && d->GetPortCount() >= kPorts,
                     qPrintable(QStringLiteral("model %1 ports %2").arg(d->ModelCode()).arg(d->GetPortCount())));
            QTemporaryDir folder;
            QStringList errors;
            TDMImages images;

            THost host1;
            host1.resize(1000, 180);
            auto first = LivePanel<TFace1>(host1, images, errors, folder.path(), kBackLeds);
            first->Set_Switch(d);
            host1.show();
            QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*first, kFirstShown); }),
                     qPrintable(Describe(*first)));
            // Binding read the switch's own stored descriptions into the port hints.
            QCOMPARE(Descripts(*first), stored);
            QCOMPARE(first->PortAt(3)->toolTip(), QStringLiteral("to the core"));
            first->resize(980, 175);
            QVERIFY(!test::SaveWidgetShot(host1, QStringLiteral("generic_panel_live_first")).isEmpty());

            THost host2;
            host2.resize(1000, 120);
            auto second = LivePanel<TFace2>(host2, images, errors, folder.path());
            second->Set_Switch(d);
            host2.show();
            QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*second, kFirstShown); }),
                     qPrintable(Describe(*second)));
            QCOMPARE(Descripts(*second), stored);
            QVERIFY(!test::SaveWidgetShot(host2, QStringLiteral("generic_panel_live_second")).isEmpty());
        });
    }
};

// The base form's refresh against the server: ticks 1 and 2 ask nothing, the third asks for the port and PoE tables
// and the panel shows what the agent reported since.
class FrontPanelRefreshLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void ThirdTickShowsTheNewStates() {
        ConsoleSession session("sqlite", WithPoESwitch());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        test::FakeSwitchAgent* agent = session.Agent(kPoESwitch);
        QVERIFY(agent != nullptr);
        const int id = session.AgentDeviceID(kPoESwitch);
        const test::AgentReport before = FirstReport();
        QVERIFY(test::SendReport(*agent, before));
        QVERIFY(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, before); }));

        session.Run([&](QWidget*, TKROStart& Start) {
            TKRODevice* d = LiveSwitch(Start, session);
            QVERIFY(d != nullptr);
            QTemporaryDir folder;
            QStringList errors;
            TDMImages images;
            THost host;
            host.resize(1000, 180);
            auto panel = LivePanel<TFace1>(host, images, errors, folder.path(), kBackLeds);
            panel->Set_Switch(d);
            host.show();
            QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*panel, kFirstShown); }),
                     qPrintable(Describe(*panel)));

            // The agent turns port 1 off, brings port 2 up and stops PoE on port 3.
            test::AgentReport after = before;
            after.Ports[0] = AgentPortState(false, 0);
            after.Ports[1] = AgentPortState(true, 1);
            after.PoE[2] = {0, 0};
            QVERIFY(test::SendReport(*agent, after));
            QVERIFY(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, after); }));

            for (int tick = 1; tick <= 2; ++tick) {
                panel->RefreshTick();
            }
            // Requests go out in order: once a request posted after the ticks is answered, any request of theirs
            // would have been answered before it.
            TKRODevice* other = dynamic_cast<TKRODevice*>(
                Start.DataModule()->DeviceList()->GetObjectByID(session.AgentDeviceID(QStringLiteral("core-sw"))));
            QVERIFY(other != nullptr);
            bool marker = false;
            Start.DataModule()->Sync()->RequestPortData(other, [&](std::int32_t) { marker = true; });
            QVERIFY(ConsoleSession::WaitUntil([&] { return marker; }));
            QCOMPARE(d->GetPortState(1), std::int32_t(before.Ports[0]));
            QVERIFY2(Shows(*panel, kFirstShown), qPrintable(Describe(*panel)));

            panel->RefreshTick();
            std::vector<Shown> shown = kFirstShown;
            shown[0] = {pst_Off, false, pls_ON};
            shown[1] = {pst_10, false, pls_OFF};
            shown[2] = {pst_1G, false, pls_OFF};
            QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*panel, shown); }), qPrintable(Describe(*panel)));
            QCOMPARE(d->GetPortState(2), std::int32_t(after.Ports[1]));

            // A device in connection state 3: the third tick switches every port off at once and still asks the
            // server, whose newer port table reaches the device.
            test::AgentReport third = after;
            third.Ports[3] = AgentPortState(false, 0);
            QVERIFY(test::SendReport(*agent, third));
            QVERIFY(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, third); }));
            d->SetLinkState(3);
            for (int tick = 1; tick <= 3; ++tick) {
                panel->RefreshTick();
            }
            for (int n = 1; n <= kPorts; ++n) {
                QCOMPARE(panel->PortAt(n)->PortState(), pst_Off);
            }
            QVERIFY(ConsoleSession::WaitUntil([&] { return d->GetPortState(4) == std::int32_t(third.Ports[3]); }));
        });
    }
};

KRO_WIDGET_TEST(GenericPanelsLiveTest)
KRO_WIDGET_TEST(FrontPanelRefreshLiveTest)

} // namespace
} // namespace kro::console

#include "UF_VisualKQSwitch_session_test.moc"
