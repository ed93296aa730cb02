#include "console/visual/UF_VisualSwitch.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/U_SnmpMonitor.h"
#include "testing/FreezeMeter.h"
#include "testing/SnmpdFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cstring>
#include <memory>

namespace kro::console {
namespace {

using namespace kro::ports;
using kro::test::PassValue;
using kro::test::SnmpdFixture;

// A front panel with a few port controls: copper ports 1 to 4, port 3 with an SFP combo partner, a port that
// claims port 2 again and one numbered beyond the model's ports; the device LEDs by their form names.
class TTestPanel final : public TFM_VisualSwitch {
public:
    TTestPanel(TNetDeviceObserver* Observer, QWidget* Parent) : TFM_VisualSwitch(Parent, true, Observer, Parent) {
        for (int i = 1; i <= 4; ++i) {
            Ports[i] = AddPort<TSwitchPort>(QStringLiteral("Port%1").arg(i), i, i);
        }
        Slave = AddPort<TSFP_Port>(QStringLiteral("Sfp3"), 3, 3);
        Ports[3]->SetComboPort(Slave);
        Again = AddPort<TSwitchPort>(QStringLiteral("PortAgain"), 6, 2);
        Beyond = AddPort<TSwitchPort>(QStringLiteral("Port30"), 30, 30);
        for (const char* name :
             {"LED_Power1", "Led_Power2", "Led_Alarm", "LED_Run", "Led_sys", "LED_PoE", "LED_MDS", "LED_Cloud"}) {
            auto* led = new TSpeedLed(this);
            led->setObjectName(QString::fromLatin1(name));
            led->SetSpeed(pst_100);
        }
        FindLeds();
    }
    template <class T> T* AddPort(const QString& Name, int ID, int Internal) {
        auto* p = new T(this);
        p->setObjectName(Name);
        p->SetInternalNo(Internal);
        p->SetPortID(ID);
        p->setGeometry(20 + 30 * ID % 600, 20, 28, 24);
        return p;
    }

    QString GetPortCaption(TCustomPort* Port, int PortNo) override {
        return QStringLiteral("Port %1/%2").arg(Port->PortID()).arg(PortNo);
    }
    void DisplayState() override {}
    void RefreshDevice(int DeviceID) override { Refreshed << DeviceID; }
    void Set_Switch(TKRODevice* Device) override {
        FDevice = Device;
        if (Device != nullptr) {
            ModelInit(Device);
            PlacePortStatePanel();
        }
    }
    TSpeedLed* Led(const char* Name) const { return findChild<TSpeedLed*>(QString::fromLatin1(Name)); }

    TSwitchPort* Ports[5] = {};
    TSFP_Port* Slave = nullptr;
    TSwitchPort* Again = nullptr;
    TSwitchPort* Beyond = nullptr;
    QList<int> Refreshed;
};

// A switch of the maker's own kind with four ports (PoE ports 3 and 4 when PoE) and its interface indexes.
std::unique_ptr<TKRODevice> MakeSwitch(int ModelCode, bool PoE, const QString& Host = QStringLiteral("127.0.0.1")) {
    auto d = std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("sw"));
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    d->SetModelCode(static_cast<std::uint8_t>(ModelCode));
    TConsoleModelRecord rec{};
    rec.PortCount = 4;
    if (PoE) {
        rec.PoEFirst = 3;
        rec.PoELast = 4;
        rec.Flags[1] |= 0x08;
    }
    d->SetModelRecord(rec);
    d->PortAdminStates.assign(4, 1);
    d->PortPoEStates.assign(4, 0);
    d->PortIndexNames = QStringList{"5001", "5002", "5003", "5004"};
    d->PoEIndexNames = QStringList{"13", "14"};
    d->SetIP(Host);
    d->Comunity_R = QString::fromLatin1(SnmpdFixture::ReadCommunity);
    d->Comunity_W = QString::fromLatin1(SnmpdFixture::WriteCommunity);
    d->SetLinkState(kLinkStateConnected);
    d->SetAgentState(1);
    return d;
}

// Port state value: link, speed code, duplex, autonegotiation.
void SetPortState(TKRODevice& D, int Port, int Link, int Speed, int Duplex, int Autoneg) {
    const std::int32_t v = Link | Speed << 8 | Duplex << 16 | Autoneg << 24;
    std::memcpy(D.PortTable.data() + (Port - 1) * 4, &v, 4);
}

void SetPoEEntry(TKRODevice& D, int Port, int Enable, int Limit, int Priority, int Status, int Class, int Power) {
    std::uint8_t* p = D.PoETable.data() + (Port - 1) * kPoEEntrySize;
    p[0] = static_cast<std::uint8_t>(Enable);
    p[1] = static_cast<std::uint8_t>(Limit);
    p[2] = static_cast<std::uint8_t>(Priority);
    p[3] = static_cast<std::uint8_t>(Status);
    p[4] = static_cast<std::uint8_t>(Class);
    const std::int32_t power = Power;
    std::memcpy(p + 5, &power, 4);
}

template <class Pred> bool WaitFor(Pred Done) {
    QDeadlineTimer deadline(60000);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

class VisualSwitchFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SnmpdFixture> Agent;
    std::unique_ptr<TNetDeviceObserver> Observer;
    std::unique_ptr<QWidget> Host;
    TTestPanel* Panel = nullptr;
    QStringList Questions;
    QStringList Errors;
    bool Answer = true;
    // The panel's asks for the port tables, and how many had been made when the last question was put.
    int Asks = 0;
    int AsksAtQuestion = 0;

    void MakePanel(TKRODevice* Device) {
        Host = std::make_unique<QWidget>();
        Host->resize(1200, 140);
        Panel = new TTestPanel(Observer.get(), Host.get());
        Panel->Hooks.AgentPort = Agent->Port();
        Panel->Hooks.LinkUp = [] { return true; };
        Panel->Hooks.Closing = [] { return false; };
        Panel->Hooks.AskYesNo = [this](const QString& Caption, const QString& Text) {
            Questions << Caption + QLatin1Char('|') + Text;
            AsksAtQuestion = Asks;
            return Answer;
        };
        Panel->Hooks.ShowErrorText = [this](const QString& Text) { Errors << Text; };
        Panel->Hooks.RequestPortData = [this](const TKRODevice*, std::function<void(std::int32_t)>) { ++Asks; };
        Panel->Set_Switch(Device);
        Host->show();
        Questions.clear();
        Answer = true;
        Asks = 0;
    }

    // The port command of the selected port, run to its end.
    void Run(void (TFM_VisualSwitch::*Command)(), TCustomPort* Port) {
        Panel->PortMenuDropDown(Port);
        QSignalSpy done(Panel, &TFM_VisualSwitch::CommandDone);
        (Panel->*Command)();
        QVERIFY(WaitFor([&] { return done.count() >= 1; }));
    }

private Q_SLOTS:
    void initTestCase() {
        Agent = std::make_unique<SnmpdFixture>();
        QVERIFY2(Agent->Start(), qPrintable(Agent->Error()));
        Observer = std::make_unique<TNetDeviceObserver>();
    }
    void cleanupTestCase() {
        Host.reset();
        Observer.reset();
        Agent.reset();
    }
    void cleanup() { Host.reset(); }

    // Combo slaves, numbers beyond the port count and a second claim of a number are not bound.
    void BindingTable() {
        auto sw = MakeSwitch(56, false);
        MakePanel(sw.get());
        QCOMPARE(Panel->PortAt(0), nullptr);
        for (int i = 1; i <= 4; ++i) {
            QCOMPARE(Panel->PortAt(i), Panel->Ports[i]);
            QCOMPARE(Panel->Ports[i]->DropdownMenu(), Panel->Popup_Menu);
            QCOMPARE(Panel->Ports[i]->PortState(), pst_Down);
        }
        QCOMPARE(Panel->PortAt(5), nullptr);
        // The combo partner of port 3 goes with it; the others stay unbound.
        QCOMPARE(Panel->Slave->DropdownMenu(), Panel->Popup_Menu);
        QCOMPARE(Panel->Again->DropdownMenu(), nullptr);
        QCOMPARE(Panel->Beyond->DropdownMenu(), nullptr);
        QCOMPARE(Panel->FindPortByName(QStringLiteral("port3")), Panel->Ports[3]);
        // An inactive panel gives no ports.
        Panel->SetIsActive(false);
        QCOMPARE(Panel->PortAt(1), nullptr);
    }

    // Over fifteen ticks the port tables are spooled on ticks 3, 6, 9, 12 and 15 and on no other; completions reach
    // only this panel's device.
    void RefreshCycle() {
        auto sw = MakeSwitch(56, false);
        MakePanel(sw.get());
        std::vector<std::function<void(std::int32_t)>> completions;
        Panel->Hooks.RequestPortData = [&](const TKRODevice* D, std::function<void(std::int32_t)> Done) {
            QCOMPARE(D, sw.get());
            completions.push_back(std::move(Done));
        };
        std::vector<int> askedAt;
        for (int tick = 1; tick <= 15; ++tick) {
            const std::size_t before = completions.size();
            Panel->RefreshTick();
            if (completions.size() != before) {
                askedAt.push_back(tick);
            }
        }
        QCOMPARE(askedAt, std::vector<int>({3, 6, 9, 12, 15}));
        QCOMPARE(completions.size(), std::size_t(5));
        completions[0](1002);
        QVERIFY(Panel->Refreshed.isEmpty());
        completions[0](1001);
        QCOMPARE(Panel->Refreshed, QList<int>({1001}));

        // Connection state 3: the ports go off, and the tables are still asked for.
        for (TSwitchPort* p : {Panel->Ports[1], Panel->Ports[2]}) {
            p->SetPortState(pst_1G);
        }
        sw->SetLinkState(3);
        QVERIFY(!Panel->RefreshPortState());
        QCOMPARE(completions.size(), std::size_t(6));
        QCOMPARE(Panel->Ports[1]->PortState(), pst_Off);
        QCOMPARE(Panel->Ports[2]->PortState(), pst_Off);

        // A completion after the panel is gone changes nothing.
        Host.reset();
        completions.back()(1001);
    }

    // A panel that is hidden, inactive, on a link that is down or in a closing console asks nothing however many
    // ticks pass, and its count stands still.
    void RefreshCycleHeld() {
        struct Case {
            const char* Name;
            std::function<void(TTestPanel&)> Hold;
        };
        const QList<Case> cases{
            {"hidden", [](TTestPanel& P) { P.hide(); }},
            {"inactive", [](TTestPanel& P) { P.SetIsActive(false); }},
            {"link down", [](TTestPanel& P) { P.Hooks.LinkUp = [] { return false; }; }},
            {"closing", [](TTestPanel& P) { P.Hooks.Closing = [] { return true; }; }},
        };
        for (const Case& c : cases) {
            auto sw = MakeSwitch(56, false);
            MakePanel(sw.get());
            Panel->RefreshTick();
            c.Hold(*Panel);
            for (int tick = 1; tick <= 7; ++tick) {
                Panel->RefreshTick();
            }
            QVERIFY2(Asks == 0, c.Name);
            QVERIFY2(Panel->RefreshCount() == 1, c.Name);
        }
    }

    // The hover panels: names by value, the PoE rows by range (by PoE LED for the PX group), power and class.
    void HoverPanels() {
        auto poe = MakeSwitch(56, true);
        SetPortState(*poe, 3, 1, 3, 1, 1);
        SetPoEEntry(*poe, 3, 1, 1, 2, 2, 4, 153);
        SetPortState(*poe, 1, 0, 3, 1, 1);
        SetPoEEntry(*poe, 1, 0, 0, 0, 1, 3, 0);
        MakePanel(poe.get());
        QVERIFY(Panel->PN_PoEPortState->isVisible());
        QVERIFY(!Panel->PN_PortState->isVisible());
        QCOMPARE(Panel->PN_PoEPortState->pos(), QPoint(820, 1));
        Panel->Port_MouseEnter(Panel->Ports[3]);
        QCOMPARE(Panel->PN_PoEPortStateCaption->text(), QStringLiteral("Port 3/3 State"));
        const QStringList shown{Panel->La_PortLink2->text(),   Panel->La_PortSpeed2->text(),
                                Panel->La_PortDuplex2->text(), Panel->La_Autoneg2->text(),
                                Panel->La_PowerEnable->text(), Panel->La_LimitType->text(),
                                Panel->La_Priority->text(),    Panel->La_Status->text(),
                                Panel->La_PowerClass->text(),  Panel->La_Power->text()};
        QCOMPARE(shown, QStringList({"Up", "1G", "Full", "ON", "Yes", "Class", "High", "Delivering", "4", "15.3W"}));
        // Each caption reads whole and ends before its value begins; every label lies inside the panel.
        Panel->PN_PoEPortState->layout()->activate();
        for (QLabel* value : {Panel->La_PortLink2, Panel->La_PowerEnable, Panel->La_LimitType, Panel->La_Priority,
                              Panel->La_Status, Panel->La_PowerClass, Panel->La_Power}) {
            const QLabel* caption =
                value == Panel->La_Power
                    ? Panel->La_PowerValue
                    : Panel->PN_PoEPortState->findChild<QLabel*>(value->objectName() + QStringLiteral("Caption"));
            QVERIFY(caption != nullptr);
            const QString pair = caption->text() + value->text();
            QVERIFY2(caption->width() >= caption->fontMetrics().horizontalAdvance(caption->text()), qPrintable(pair));
            QVERIFY2(value->width() >= value->fontMetrics().horizontalAdvance(value->text()), qPrintable(pair));
            QVERIFY2(caption->geometry().right() < value->geometry().left(), qPrintable(pair));
            QVERIFY2(Panel->PN_PoEPortState->rect().contains(value->geometry()), qPrintable(pair));
        }
        // The page that holds the panel makes room for the whole hover panel beside the picture.
        QVERIFY(Panel->sizeHint().width() > Panel->PN_PoEPortState->geometry().right());
        kro::test::SaveWidgetShot(*Host, QStringLiteral("front_panel_hover_poe"));
        // Port 1: no link, outside the PoE range (rows hidden, no class), "0.0W".
        Panel->Port_MouseEnter(Panel->Ports[1]);
        QCOMPARE(Panel->La_PortLink2->text(), QStringLiteral("Down"));
        QCOMPARE(Panel->La_PortSpeed2->text(), QStringLiteral("None"));
        QCOMPARE(Panel->La_Autoneg2->text(), QStringLiteral("OFF"));
        QVERIFY(Panel->La_Power->isHidden());
        QCOMPARE(Panel->La_PowerClass->text(), QString());
        QCOMPARE(Panel->La_Power->text(), QStringLiteral("0.0W"));
        Panel->Port_MouseLeave(Panel->Ports[1]);
        QCOMPARE(Panel->La_PortLink2->text(), QString());

        // A device not running shows nothing.
        auto plain = MakeSwitch(135, false);
        SetPortState(*plain, 2, 1, 2, 0, 1);
        MakePanel(plain.get());
        QVERIFY(Panel->PN_PortState->isVisible());
        // Model 135 reads the state of the next port.
        Panel->Port_MouseEnter(Panel->Ports[1]);
        QCOMPARE(QStringList({Panel->PN_PortStateCaption->text(), Panel->La_PortLink->text(),
                              Panel->La_PortSpeed->text(), Panel->La_PortDuplex->text(), Panel->La_Autoneg->text()}),
                 QStringList({"Port 1/1 State", "Up", "100M", "Half", "ON"}));
        kro::test::SaveWidgetShot(*Host, QStringLiteral("front_panel_hover"));
        plain->SetLinkState(3);
        Panel->Port_MouseLeave(Panel->Ports[1]);
        Panel->Port_MouseEnter(Panel->Ports[1]);
        QCOMPARE(Panel->La_PortLink->text(), QString());
    }

    // Menu captions and visibility by group, agent state and PoE values.
    void MenuCaptions() {
        struct Case {
            const char* Name;
            int Model;
            bool PoE;
            int Agent;
            int Port;
            int PoEValue;
            bool AdminVisible;
            bool PowerVisible;
            QString Trend;
            QString Power;
        };
        const QList<Case> cases{
            {"plain", 56, false, 1, 2, 0, true, false, "#2 - Traffic Trend", "Power Enable"},
            {"agent 2", 56, true, 2, 3, 0, false, false, "#3 - Traffic Trend", "Power Enable"},
            {"PoE other 1", 56, true, 1, 3, 1, true, true, "#3 - Traffic Trend", "#3 - Power Disable"},
            {"PoE other 2", 56, true, 1, 3, 2, true, true, "#3 - Traffic Trend", "#3 - Power Enable"},
            {"PoE iKQ 2", 5, true, 1, 4, 2, true, true, "#4 - Traffic Trend", "#4 - Power Disable"},
            {"PoE iKQ 0", 5, true, 1, 4, 0, true, true, "#4 - Traffic Trend", "#4 - Power Enable"},
            {"outside PoE", 56, true, 1, 1, 1, true, false, "#1 - Traffic Trend", "Power Enable"},
            {"wireless 1", 101, false, 1, 1, 0, false, false, "WAN - Traffic Trend", "Power Enable"},
        };
        for (const Case& c : cases) {
            auto sw = MakeSwitch(c.Model, c.PoE);
            sw->SetAgentState(static_cast<std::uint8_t>(c.Agent));
            sw->SetPortPoEState(c.Port, c.PoEValue);
            MakePanel(sw.get());
            Panel->PortMenuDropDown(Panel->Ports[c.Port]);
            QVERIFY2(Panel->MI_AdminState->isVisible() == c.AdminVisible, c.Name);
            QVERIFY2(Panel->MI_PowerOnOff->isVisible() == c.PowerVisible, c.Name);
            QVERIFY2(Panel->N2->isVisible() == c.PowerVisible, c.Name);
            QCOMPARE(Panel->MI_TrafficTrend->text(), c.Trend);
            QCOMPARE(Panel->MI_PowerOnOff->text(), c.Power);
            QCOMPARE(Panel->SelectedPort(), Panel->Ports[c.Port]);
        }
        // A wireless port 5 keeps the caption before it; an admin-down port offers "Up".
        auto wifi = MakeSwitch(101, false);
        MakePanel(wifi.get());
        Panel->PortMenuDropDown(Panel->Ports[1]);
        Panel->PortMenuDropDown(Panel->Ports[2]);
        QCOMPARE(Panel->MI_TrafficTrend->text(), QStringLiteral("WAN - Traffic Trend"));
        Panel->Ports[2]->SetAdminState(uds_Down);
        Panel->PortMenuDropDown(Panel->Ports[2]);
        QCOMPARE(Panel->MI_AdminState->text(), QStringLiteral("#2 - Port Up"));
        Panel->PortMenuDropDown(nullptr);
        QCOMPARE(Panel->SelectedPort(), nullptr);
    }

    // Port up and down against snmpd: up without a question, down asks; the OID by group; the read-back. A command
    // that went through asks for the port tables at once and starts the refresh count again; one refused or failed
    // asks nothing.
    void PortUpDown() {
        struct Case {
            const char* Name;
            int Model;
            QString Oid; // the port whose InternalNo is 2 and PortID is 6 (the second claim of 2)
        };
        const QString admin = QString::fromLatin1(kIfAdminStatusOid);
        std::vector<PassValue> values;
        for (int i = 5001; i <= 5004; ++i) {
            values.push_back({admin + QString::number(i), QStringLiteral("integer"), QStringLiteral("1")});
        }
        values.push_back({QStringLiteral("1.3.6.1.4.1.59046.1.1.13.1.0"), QStringLiteral("integer"), "0"});

        // Down asks; No changes nothing and asks nothing more.
        Errors.clear();
        Agent->SetValues(values);
        auto sw = MakeSwitch(56, false, Agent->Host());
        MakePanel(sw.get());
        Answer = false;
        Run(&TFM_VisualSwitch::MN_PortUpDownClick, Panel->Ports[2]);
        QCOMPARE(Questions, QStringList({"Confirmation|Do you want to port down now ?"}));
        QVERIFY(Agent->SetLog().isEmpty());
        QCOMPARE(Panel->Ports[2]->AdminState(), uds_Up);
        QCOMPARE(Asks, 0);

        // Yes: SET 2, read back, stored; the combo partner follows; the port tables are asked for before the
        // config write is asked (Yes sends it). Two ticks into the cycle, the count starts again.
        Panel->RefreshTick();
        Panel->RefreshTick();
        QCOMPARE(Asks, 0);
        Questions.clear();
        Answer = true;
        Run(&TFM_VisualSwitch::MN_PortUpDownClick, Panel->Ports[3]);
        QCOMPARE(Questions, QStringList({"Confirmation|Do you want to port down now ?",
                                         "Config Write| Do you want Config write ?"}));
        QCOMPARE(Asks, 1);
        QCOMPARE(AsksAtQuestion, 1);
        QCOMPARE(Panel->RefreshCount(), 0);
        Panel->RefreshTick();
        Panel->RefreshTick();
        QCOMPARE(Asks, 1);
        Panel->RefreshTick();
        QCOMPARE(Asks, 2);
        QVERIFY(WaitFor([&] { return Agent->SetLog().size() >= 2; }));
        QCOMPARE(Agent->SetLog(), QStringList({admin + "5003 integer 2", "1.3.6.1.4.1.59046.1.1.13.1.0 integer 1"}));
        QCOMPARE(sw->GetPortAdminState(3), 2);
        QCOMPARE(Panel->Ports[3]->AdminState(), uds_Down);
        QCOMPARE(Panel->Slave->AdminState(), uds_Down);

        // Up again: no question before the SET; config write No.
        Questions.clear();
        Answer = false;
        Run(&TFM_VisualSwitch::MN_PortUpDownClick, Panel->Ports[3]);
        QCOMPARE(Questions, QStringList({"Config Write| Do you want Config write ?"}));
        QCOMPARE(Agent->SetLog().last(), admin + "5003 integer 1");
        QCOMPARE(Panel->Ports[3]->AdminState(), uds_Up);
        QCOMPARE(sw->GetPortAdminState(3), 1);
        QVERIFY(Errors.isEmpty());
        QCOMPARE(Asks, 3);

        // A switch that refuses the save: the port goes down, and the refused Config write is said on screen as
        // the port command's own failures are.
        QVERIFY(Agent->Settle());
        Agent->SetValues(std::vector<PassValue>(values.begin(), values.end() - 1));
        Questions.clear();
        Answer = true;
        Run(&TFM_VisualSwitch::MN_PortUpDownClick, Panel->Ports[3]);
        QCOMPARE(Questions, QStringList({"Confirmation|Do you want to port down now ?",
                                         "Config Write| Do you want Config write ?"}));
        QVERIFY(WaitFor([&] { return !Errors.isEmpty(); }));
        QCOMPARE(Errors.size(), 1);
        QVERIFY2(Errors.front().startsWith(QStringLiteral("Config Write failed: the switch did not carry it out")) &&
                     Errors.front().contains(QStringLiteral("notWritable")),
                 qPrintable(Errors.front()));
        QCOMPARE(Panel->Ports[3]->AdminState(), uds_Down);
        // The port command itself went through: its ask stands.
        QCOMPARE(Asks, 4);
        Errors.clear();

        // The OID follows InternalNo for the iKQ and PX groups, PortID for others.
        for (const Case& c :
             {Case{"other", 56, admin + "5004"}, Case{"iKQ", 5, admin + "5002"}, Case{"PX", 90, admin + "5002"}}) {
            QVERIFY(Agent->Settle());
            Agent->SetValues(values);
            auto d = MakeSwitch(c.Model, false, Agent->Host());
            MakePanel(d.get());
            auto* port = Panel->AddPort<TSwitchPort>(QStringLiteral("Odd"), 4, 2);
            Answer = true;
            Run(&TFM_VisualSwitch::MN_PortUpDownClick, port);
            // Under load the agent may take a SET of the case before twice (the client sent it again after its
            // time-out), logging the copy after the log was cleared: this case's SET is the last one on the port
            // table, and the configuration write may follow it.
            const QStringList sets = Agent->SetLog().filter(admin);
            QVERIFY2(!sets.isEmpty(), c.Name);
            QCOMPARE(sets.last(), c.Oid + QStringLiteral(" integer 2"));
        }

        // A failed SET (no such object) changes nothing and asks nothing more.
        QVERIFY(Agent->Settle());
        Agent->SetValues({});
        auto failing = MakeSwitch(56, false, Agent->Host());
        MakePanel(failing.get());
        Answer = true;
        Run(&TFM_VisualSwitch::MN_PortUpDownClick, Panel->Ports[1]);
        QCOMPARE(Questions, QStringList({"Confirmation|Do you want to port down now ?"}));
        QCOMPARE(failing->GetPortAdminState(1), 1);
        QCOMPARE(Panel->Ports[1]->AdminState(), uds_Up);
        QCOMPARE(Asks, 0);
    }

    // A switch whose agent does not answer: "Port Down" waits off the GUI thread, the port menu stays off until
    // the answer, and the failure is said on screen; the port keeps its state.
    void PortDownOnASilentSwitch() {
        const QString admin = QString::fromLatin1(kIfAdminStatusOid);
        Agent->SetValues({{admin + "5002", QStringLiteral("integer"), QStringLiteral("1")}});
        QVERIFY(Agent->Settle());
        auto sw = MakeSwitch(56, false, Agent->Host());
        MakePanel(sw.get());
        Errors.clear();
        Agent->Pause();
        Panel->PortMenuDropDown(Panel->Ports[2]);
        QSignalSpy done(Panel, &TFM_VisualSwitch::CommandDone);
        const std::chrono::milliseconds gap = kro::test::LargestGapOver(
            [&] {
                Panel->MN_PortUpDownClick();
                QVERIFY(!Panel->MI_AdminState->isEnabled());
            },
            [&] { return !Errors.isEmpty(); }, std::chrono::seconds(60));
        Agent->Resume();
        // The agent carries out the SET and the client's copies of it that waited while it was held, each writing
        // the values file: the next test's values must not be written under them.
        QVERIFY(Agent->Settle());
        qInfo("largest gap: %lld ms", static_cast<long long>(gap.count()));
        QVERIFY2(gap < std::chrono::milliseconds(500), qPrintable(QStringLiteral("%1 ms").arg(gap.count())));
        QCOMPARE(done.count(), 1);
        QCOMPARE(Errors.size(), 1);
        QVERIFY2(Errors.front().startsWith(QStringLiteral("#2 - Port Down failed: the switch did not carry it out")),
                 qPrintable(Errors.front()));
        QVERIFY(Panel->MI_AdminState->isEnabled());
        QCOMPARE(Panel->Ports[2]->AdminState(), uds_Up);
        QCOMPARE(sw->GetPortAdminState(2), 1);
        QCOMPARE(Asks, 0);
    }

    // PoE power per group: value, question, OID and the read-back; the port tables are asked for once it went
    // through, never when the operator says No.
    void PowerOnOff() {
        struct Case {
            const char* Name;
            int Model;
            int Stored;
            QString Question;
            QString Set;
            int StoredAfter; // the agent reads back what was set
            TPoELedState Led;
        };
        const QString peth = QString::fromLatin1(kPethPsePortAdminOid);
        const QString ikq = QString::fromLatin1(kIKQPoEAdminOid);
        // The iKQ group writes 2 to enable and counts a port as powered only on a read-back of 1; the others
        // count any value but 0.
        const QList<Case> cases{
            {"iKQ enable", 5, 0, "Would you like power enable the port 3 ?", ikq + "13 integer 2", 2, pls_OFF},
            {"iKQ disable", 5, 1, "Would you like power disable the port 3 ?", ikq + "13 integer 0", 0, pls_OFF},
            {"other enable", 56, 2, "Would you like power enable the port 3 ?", peth + "13 integer 1", 1, pls_ON},
            {"other disable", 56, 1, "Would you like power disable the port 3 ?", peth + "13 integer 2", 2, pls_ON},
        };
        for (const Case& c : cases) {
            const QString oid = c.Set.section(QLatin1Char(' '), 0, 0);
            // A SET the agent still has to carry out (a client's copy sent again after its time-out) would write
            // the values file back over this case's values.
            QVERIFY(Agent->Settle());
            Agent->SetValues({{oid, QStringLiteral("integer"), QString::number(c.Stored)}});
            auto sw = MakeSwitch(c.Model, true, Agent->Host());
            sw->SetPortPoEState(3, c.Stored);
            MakePanel(sw.get());
            Panel->Ports[3]->SetPortState(pst_1G);
            Panel->Ports[3]->SetPOEPowerEnable(pls_Unknown);
            Panel->RefreshTick();
            Run(&TFM_VisualSwitch::MI_PowerOnOffClick, Panel->Ports[3]);
            QCOMPARE(Questions, QStringList({QStringLiteral("Confirmation|") + c.Question}));
            QCOMPARE(Agent->SetLog(), QStringList({c.Set}));
            QVERIFY2(sw->GetPortPoEState(3) == c.StoredAfter, c.Name);
            QVERIFY2(Panel->Ports[3]->POEPowerEnable() == c.Led, c.Name);
            QVERIFY2(Asks == 1, c.Name);
            QVERIFY2(Panel->RefreshCount() == 0, c.Name);
        }
        // No: nothing is sent.
        QVERIFY(Agent->Settle());
        Agent->SetValues({});
        auto sw = MakeSwitch(56, true, Agent->Host());
        MakePanel(sw.get());
        Answer = false;
        Panel->PortMenuDropDown(Panel->Ports[3]);
        Panel->MI_PowerOnOffClick();
        QVERIFY(!Panel->CommandRunning());
        QVERIFY(Agent->SetLog().isEmpty());
        QCOMPARE(Asks, 0);
    }

    // The LEDs: names found, two-supply flag, alarm blink, cloud and MDS bytes, detecting mask.
    void Leds() {
        auto sw = MakeSwitch(56, false);
        MakePanel(sw.get());
        for (const char* name : {"LED_Power1", "Led_Alarm", "LED_Run", "Led_sys", "LED_PoE", "LED_MDS", "LED_Cloud"}) {
            QVERIFY2(Panel->Led(name)->Speed() == pst_Off, name);
        }
        Panel->SetPowerOn(true);
        QCOMPARE(Panel->Led("LED_Power1")->Speed(), pst_100);
        QCOMPARE(Panel->Led("LED_Run")->Speed(), pst_100);
        QCOMPARE(Panel->Led("LED_PoE")->Speed(), pst_100);
        // Two power supplies: power LED 1 is left to the supply states.
        auto two = MakeSwitch(56, false);
        TConsoleModelRecord rec = two->ModelRecord();
        rec.Flags[2] |= 0x02;
        two->SetModelRecord(rec);
        MakePanel(two.get());
        Panel->SetPowerOn(true);
        QCOMPARE(Panel->Led("LED_Power1")->Speed(), pst_Off);
        QCOMPARE(Panel->Led("LED_Run")->Speed(), pst_100);

        // Cloud and MDS from bytes 148 and 149 of the state record.
        auto* record = reinterpret_cast<std::uint8_t*>(&two->StateRecord());
        record[148] = 1;
        Panel->SetStatusLeds();
        QCOMPARE(Panel->Led("LED_Cloud")->Speed(), pst_100);
        QCOMPARE(Panel->Led("LED_MDS")->Speed(), pst_Off);

        // Detecting: bit N for port N, bit 0 unused.
        two->StateRecord().DetectMask = (1ULL << 0) | (1ULL << 2);
        Panel->Load_DetectingFilter();
        QVERIFY(!Panel->Ports[1]->MdsDetecting());
        QVERIFY(Panel->Ports[2]->MdsDetecting());
        QCOMPARE(Panel->Led("LED_MDS")->Speed(), pst_100);
        two->StateRecord().DetectMask = 1ULL;
        Panel->Load_DetectingFilter();
        QVERIFY(!Panel->Ports[2]->MdsDetecting());
        QCOMPARE(Panel->Led("LED_MDS")->Speed(), pst_Down);

        // The alarm blinks between off and 1G while running, and is off once switched off.
        Panel->SetAlarm(true);
        QVERIFY(WaitFor([&] { return Panel->Led("Led_Alarm")->Speed() == pst_1G; }));
        QVERIFY(WaitFor([&] { return Panel->Led("Led_Alarm")->Speed() == pst_Off; }));
        Panel->SetAlarm(false);
        QCOMPARE(Panel->Led("Led_Alarm")->Speed(), pst_Off);

        // The panel height: one row, or two with a back row.
        QCOMPARE(Panel->GetFrontPanelHeight(), 87);
        rec.Flags[2] |= 0x40;
        two->SetModelRecord(rec);
        QCOMPARE(Panel->GetFrontPanelHeight(), 169);
    }

    // The device page lays the panel out: in a layout the panel is as high as its picture's rows (two with a back
    // row) and as wide as what is placed on it, however the page around it is sized.
    void LayoutGivesThePanelItsRows() {
        for (const bool backRow : {false, true}) {
            auto sw = MakeSwitch(56, false);
            if (backRow) {
                TConsoleModelRecord rec = sw->ModelRecord();
                rec.Flags[2] |= 0x40;
                sw->SetModelRecord(rec);
            }
            MakePanel(sw.get());
            auto* box = new QVBoxLayout(Host.get());
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(Panel);
            box->addStretch();
            Host->resize(1400, 400);
            QVERIFY(WaitFor([&] { return Panel->height() == (backRow ? 169 : 87); }));
            QVERIFY(Panel->width() >= Panel->childrenRect().right() + 1);
            QCOMPARE(Panel->GetFrontPanelHeight(), Panel->height());
        }
    }

    // The port menu as the operator sees it.
    void MenuShot() {
        auto sw = MakeSwitch(56, true);
        sw->SetPortPoEState(3, 1);
        MakePanel(sw.get());
        Panel->PortMenuDropDown(Panel->Ports[3]);
        Panel->Popup_Menu->popup(Panel->mapToGlobal(QPoint(40, 40)));
        QVERIFY(WaitFor([&] { return Panel->Popup_Menu->isVisible(); }));
        kro::test::SaveWidgetShot(*Panel->Popup_Menu, QStringLiteral("front_panel_menu"));
        Panel->Popup_Menu->hide();
    }
};

KRO_WIDGET_TEST(VisualSwitchFormTest)

} // namespace
} // namespace kro::console

#include "UF_VisualSwitch_test.moc"
