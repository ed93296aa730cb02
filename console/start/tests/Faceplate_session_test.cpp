// One faceplate of each engine in the logged-in console against the real KRO_Server: switch agents registered
// under a model of each (KQ103 the first generic panel, KQ166 the second, iKQ203 the iKQ form, RKQ-302 the
// wireless form) report their ports. Each faceplate is made by the console's front-panel factory for the model
// the server gave the switch, asks the server for the port tables as the main screen's panel does, and shows the
// agent's states, first when bound and then at the refresh after the agent reported a change. The wireless form
// also asks for the wireless information (1857) and shows the agent's power and PoE class, and the mesh state the
// server keeps in the device's state record.

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "console/start/U_KROStart.h"
#include "console/visual/faceplates/UVF_Wireless.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/tests/PanelFixtures.h"

#include "common/DeviceRecords.h"
#include "common/U_MgmtCommands.h"
#include "testing/AgentMessages.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"

#include <QTest>

#include <cstddef>
#include <memory>

namespace kro::console {
namespace {

using namespace paneltest;
using test::AgentPortState;
using test::AgentReport;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::SessionAgent;

// What a port shows for its link and speed code (1 10M, 2 100M, 3 1G).
using TShownFor = TPortState (*)(int PortNo, bool Up, int Speed);

TPortState PlainShown(int, bool Up, int Speed) {
    constexpr TPortState kSpeeds[] = {pst_Off, pst_10, pst_100, pst_1G};
    return Up ? kSpeeds[Speed] : pst_Off;
}
// The iKQ forms show one colour for every link.
TPortState IKQShown(int, bool Up, int) {
    return Up ? pst_100 : pst_Off;
}
// The wireless forms' radios (ports 11 to 13) show 1G or down; their copper ports as the plain panels.
TPortState WirelessShown(int PortNo, bool Up, int Speed) {
    if (PortNo >= 11 && PortNo <= 13) {
        return Up ? pst_1G : pst_Down;
    }
    return PlainShown(PortNo, Up, Speed);
}

struct TEngineCase {
    const char* Agent;
    std::uint32_t N; // the agent's MAC number
    const char* Model;
    int Code;
    const char* ClassName;
    int Ports;
    int Shown; // ports the faceplate shows
    TShownFor ShownFor;
};

const TEngineCase kCases[] = {
    {"kq103-sw", 61, "KQ103", 16, "TVFM_KQ103", 10, 10, PlainShown},
    {"kq166-sw", 62, "KQ166", 85, "TVFM_KQ166", 26, 26, PlainShown},
    {"ikq203-sw", 63, "IKQ203", 2, "TVFM_iKQ203", 10, 10, IKQShown},
    {"rkq302-sw", 64, "RKQ-302", 102, "TVFM_RKQ302", 13, 4, WirelessShown},
};

// Port n of the first report: down on every fourth port, else up at speed code 1, 2 or 3 in turn.
bool FirstUp(int PortNo) {
    return PortNo % 4 != 0;
}
int FirstSpeed(int PortNo) {
    return 1 + PortNo % 3;
}

struct TPortPlanState {
    bool Up;
    int Speed;
};

std::vector<TPortPlanState> FirstStates(int Ports) {
    std::vector<TPortPlanState> states;
    for (int n = 1; n <= Ports; ++n) {
        states.push_back({FirstUp(n), FirstUp(n) ? FirstSpeed(n) : 0});
    }
    return states;
}

// The change the agents report next: port 1 goes down, port 2 drops to 10M, and port 4 and port 12 (the wireless
// form's second radio) come up at 1G.
std::vector<TPortPlanState> SecondStates(int Ports) {
    std::vector<TPortPlanState> states = FirstStates(Ports);
    states[0] = {false, 0};
    states[1] = {true, 1};
    states[3] = {true, 3};
    if (Ports >= 12) {
        states[11] = {true, 3};
    }
    return states;
}

AgentReport ReportOf(const std::vector<TPortPlanState>& States) {
    AgentReport r;
    for (const TPortPlanState& s : States) {
        r.Ports.push_back(AgentPortState(s.Up, static_cast<std::uint32_t>(s.Speed)));
    }
    return r;
}

ConsoleSessionOptions WithEngineSwitches() {
    ConsoleSessionOptions o;
    for (const TEngineCase& c : kCases) {
        o.ExtraAgents.push_back(
            {c.N, QString::fromLatin1(c.Agent), SessionAgent::State::Running, QString::fromLatin1(c.Model)});
    }
    return o;
}

// Each shown port as "port:state".
QString Describe(TFM_VisualSwitch& Form, const TEngineCase& Case) {
    QStringList parts;
    for (int n = 1; n <= Case.Ports; ++n) {
        if (const auto* p = qobject_cast<TCustomPort*>(Form.GetPort(n))) {
            parts << QStringLiteral("%1:%2").arg(n).arg(int(p->PortState()));
        }
    }
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(Case.ClassName), parts.join(QLatin1Char(' ')));
}

// The faceplate shows every one of its ports as States say, and shows as many ports as the case names.
bool Shows(TFM_VisualSwitch& Form, const TEngineCase& Case, const std::vector<TPortPlanState>& States) {
    int shown = 0;
    for (int n = 1; n <= Case.Ports; ++n) {
        const auto* p = qobject_cast<TCustomPort*>(Form.GetPort(n));
        if (p == nullptr) {
            continue;
        }
        ++shown;
        const TPortPlanState& s = States[static_cast<std::size_t>(n - 1)];
        if (p->PortState() != Case.ShownFor(n, s.Up, s.Speed)) {
            return false;
        }
    }
    return shown == Case.Shown;
}

// The wireless information and power the server answers for the device (request 1857).
bool ServerHoldsWireless(const ConsoleSession& Session, int DeviceID, std::uint8_t Mesh, std::uint8_t Power,
                         std::uint8_t PoEClass) {
    const std::optional<TMgmtPacket> reply = Session.ServerDeviceData(cmdRequestWirelessInfo, DeviceID);
    return reply && reply->U8(36) == Mesh && reply->U8(278) == Power && reply->U8(279) == PoEClass;
}

bool SendWireless(test::FakeSwitchAgent& Agent, std::uint8_t Mesh, std::uint8_t Power, std::uint8_t PoEClass) {
    return Agent.SendMessages({test::WirelessPowerMessage(Power, PoEClass), test::WirelessInfoMessage(Mesh)}) &&
           Agent.Echo();
}

std::uint8_t StateByte(const TKRODevice& Device, std::size_t Offset) {
    return reinterpret_cast<const std::uint8_t*>(&Device.State())[Offset];
}

class FaceplateEnginesLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void eachEngineShowsTheAgentsPorts() {
        ConsoleSession session("sqlite", WithEngineSwitches());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        for (const TEngineCase& c : kCases) {
            test::FakeSwitchAgent* agent = session.Agent(QString::fromLatin1(c.Agent));
            QVERIFY2(agent != nullptr, c.Agent);
            const int id = session.AgentDeviceID(QString::fromLatin1(c.Agent));
            const AgentReport report = ReportOf(FirstStates(c.Ports));
            QVERIFY2(test::SendReport(*agent, report), c.Agent);
            QVERIFY2(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, report); }), c.Agent);
        }
        // The wireless switch: mesh root, DC power present, PoE class 3.
        const QString radio = QString::fromLatin1(kCases[3].Agent);
        const int radioID = session.AgentDeviceID(radio);
        QVERIFY(SendWireless(*session.Agent(radio), 1, 1, 3));
        QVERIFY(ConsoleSession::WaitUntil([&] { return ServerHoldsWireless(session, radioID, 1, 1, 3); }));

        session.Run([&](QWidget*, TKROStart& Start) {
            QVERIFY(ConsoleServices().Factories.FrontPanel);
            QTemporaryDir folder;
            QStringList errors;
            for (const TEngineCase& c : kCases) {
                TKRODevice* d = test::LiveAgentDevice(Start, session, QString::fromLatin1(c.Agent));
                QVERIFY2(d != nullptr, c.Agent);
                QCOMPARE(int(d->ModelCode()), c.Code);
                QCOMPARE(d->GetPortCount(), c.Ports);
                const QString className = FaceplateClassOfCode(d->ModelCode());
                QCOMPARE(className, QString::fromLatin1(c.ClassName));

                THost host;
                host.resize(820, 130);
                std::unique_ptr<IFrontPanel> panel =
                    ConsoleServices().Factories.FrontPanel(className, &host, true, nullptr, &host);
                auto* form = dynamic_cast<TFM_VisualSwitch*>(panel.get());
                QVERIFY2(form != nullptr, c.ClassName);
                // The panel is not on the main page here: only the page kind, the error box and the picture
                // folder are the test's.
                form->Hooks.MainPageKind = [] { return 1; };
                form->Hooks.ShowErrorText = [&errors](const QString& Text) { errors << Text; };
                form->Hooks.MapFolders = QStringList{folder.path()};
                form->Set_Switch(d);
                host.show();
                const std::vector<TPortPlanState> first = FirstStates(c.Ports);
                QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*form, c, first); }),
                         qPrintable(Describe(*form, c)));
                auto* wireless = dynamic_cast<TVFM_RKQ302*>(form);
                if (wireless != nullptr) {
                    QVERIFY(ConsoleSession::WaitUntil(
                        [&] { return wireless->PowerFlag() == 1 && wireless->PoEClass() == 3; }));
                }
                QVERIFY(
                    !test::SaveWidgetShot(host, QStringLiteral("faceplate_live_%1").arg(className.mid(5))).isEmpty());

                // The agent reports a change; the third refresh tick asks the server again.
                const std::vector<TPortPlanState> second = SecondStates(c.Ports);
                const AgentReport report = ReportOf(second);
                const int id = session.AgentDeviceID(QString::fromLatin1(c.Agent));
                QVERIFY(test::SendReport(*session.Agent(QString::fromLatin1(c.Agent)), report));
                QVERIFY(ConsoleSession::WaitUntil([&] { return test::ServerHoldsReport(session, id, report); }));
                if (wireless != nullptr) {
                    // Mesh repeater, no DC power, no PoE class; the mesh state reaches the console's device in its
                    // state record.
                    QVERIFY(SendWireless(*session.Agent(radio), 2, 0, 0));
                    QVERIFY(ConsoleSession::WaitUntil([&] { return ServerHoldsWireless(session, id, 2, 0, 0); }));
                    QVERIFY(ConsoleSession::WaitUntil(
                        [&] { return StateByte(*d, offsetof(TDeviceStateRec, WirelessInfo)) == 2; }));
                }
                for (int tick = 1; tick <= 3; ++tick) {
                    form->RefreshTick();
                }
                QVERIFY2(ConsoleSession::WaitUntil([&] { return Shows(*form, c, second); }),
                         qPrintable(Describe(*form, c)));
                if (wireless != nullptr) {
                    QCOMPARE(wireless->MeshStatus(), 2u);
                    QVERIFY(ConsoleSession::WaitUntil(
                        [&] { return wireless->PowerFlag() == 0 && wireless->PoEClass() == 0; }));
                    QVERIFY(!test::SaveWidgetShot(host, QStringLiteral("faceplate_live_RKQ302_refreshed")).isEmpty());
                }
                form->Set_Switch(nullptr);
            }
        });
    }
};

KRO_WIDGET_TEST(FaceplateEnginesLiveTest)

} // namespace
} // namespace kro::console

#include "Faceplate_session_test.moc"
