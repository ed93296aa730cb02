// The summary form against a real snmpd: the device switch, the frame of every read (6030 pairs, the monitor,
// dropped late results, the refresh guard), each view for an own switch and another device over v2c and v3,
// Web Login and the shots.

#include "console/views/UF_SNMPSummary3.h"
#include "console/views/UF_TrafficTrendAllPort.h"
#include "console/views/tests/SummaryFixture.h"

#include "common/U_KROCommProtocols.h"
#include "common/tests/SnmpTestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <cstring>
#include <tuple>

namespace kro::console {
namespace {

using test::MakeSummaryDevice;
using test::SetOperState;
using test::SummaryRecorder;
using test::WaitUntil;

// A summary in a panel over a recorder, with the agent port of the snmpd fixture.
struct SummaryRig {
    SummaryRecorder Rec;
    QWidget Panel;
    std::unique_ptr<TFM_SNMPSummary> Form;
    explicit SummaryRig(int AgentPort, TManageObj* Selected = nullptr) {
        Rec.Selected = Selected;
        Panel.resize(1100, 520);
        Form = TFM_SNMPSummary::CreateInPanel(nullptr, &Panel, Rec.Sources(AgentPort));
        Panel.show();
    }
    // Shows Device and waits until the read it started has ended.
    void Show(TKRODevice* Device) {
        Rec.Selected = Device;
        Form->SetDevice(Device);
        QVERIFY(WaitUntil([&] { return !Form->Reading(); }, 120000));
    }
    // Shows a view and waits for its read.
    bool View(int Index) {
        QSignalSpy read(Form.get(), &TFM_SNMPSummary::ViewRead);
        Form->SetViewIndex(Index);
        return !Form->Reading() || read.wait(120000);
    }
    QStandardItemModel& Result() { return *Form->ResultModel(); }
    QStringList Row(int Row) const {
        QStringList cells;
        for (int c = 0; c < Form->ResultModel()->columnCount(); ++c) {
            cells << Form->ResultModel()->index(Row, c).data().toString();
        }
        return cells;
    }
    QStringList Column(int Column) const {
        QStringList cells;
        for (int r = 0; r < Form->ResultModel()->rowCount(); ++r) {
            cells << Form->ResultModel()->index(r, Column).data().toString();
        }
        return cells;
    }
};

// A radio-state text as the server hands it over: one interface's block, the rest of the ten blocks empty.
QByteArray RadioStateText(const QByteArray& Block) {
    QByteArray text(10240, '\0');
    text.replace(0, Block.size(), Block);
    return text;
}

// The snmpd fixture serving the switch's MIB-II; skips the test when snmpd cannot run.
std::unique_ptr<kro::test::SnmpdFixture> StartAgent() {
    auto agent = std::make_unique<kro::test::SnmpdFixture>();
    agent->SetMib2FromValues(true);
    agent->SetValues(test::SwitchMib2());
    if (!agent->Start()) {
        qWarning("snmpd: %s", qPrintable(agent->Error()));
        return nullptr;
    }
    return agent;
}

class SNMPSummaryFormTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kro::test::SnmpdFixture> Agent;

private Q_SLOTS:
    void initTestCase() {
        Agent = StartAgent();
        QVERIFY(Agent != nullptr);
    }
    void cleanupTestCase() { Agent.reset(); }
    void init() { Agent->Resume(); }

    // The device switch: the root's texts by kind and state, the rows an unanswering agent state gives, and an
    // inactive device.
    void SetDeviceTexts() {
        struct Case {
            const char* Name;
            bool Own;
            int Link;
            int AgentState;
            bool SupportSNMP;
            bool Active;
            const char* Root;
            bool SnmpRows;
        };
        const Case cases[] = {
            {"normal", true, 4, 1, true, true, "Switch 3", true},
            {"SNMP No Response", true, 4, 2, true, true, "Switch 3", false},
            {"not connected", true, 3, 0, true, true, "Normal state is not.(SNMP)", false},
            {"other, no SNMP", false, 4, 1, false, true, "SNMP Not Supported.", false},
            {"inactive", true, 4, 1, true, false, "Inactive Device.", false},
        };
        for (const Case& c : cases) {
            SummaryRig rig(Agent->Port());
            auto d = MakeSummaryDevice(56, c.Own);
            d->SetLinkState(static_cast<std::uint8_t>(c.Link));
            d->SetAgentState(static_cast<std::uint8_t>(c.AgentState));
            d->SupportSNMP = c.SupportSNMP;
            d->SetActive(c.Active);
            rig.Show(d.get());
            QVERIFY2(rig.Form->RootText() == QString::fromLatin1(c.Root),
                     qPrintable(QString::fromLatin1(c.Name) + QStringLiteral(": ") + rig.Form->RootText()));
            const bool snmp = rig.Column(0).contains(QStringLiteral("Description"));
            QVERIFY2(snmp == c.SnmpRows, c.Name);
            QVERIFY2(rig.Rec.Before() == rig.Rec.After(), c.Name);
            if (QString::fromLatin1(c.Name) == QStringLiteral("SNMP No Response")) {
                QVERIFY(rig.Column(0).contains(QStringLiteral("Not Normal state.")));
                QVERIFY(rig.Column(1).contains(QStringLiteral("SNMP No Response")));
            }
            if (!c.Active) {
                QVERIFY(!rig.Form->PN_State->isVisibleTo(rig.Form.get()));
            }
        }
    }

    // The status strip on the form: a PX switch shows it only while connected; the fan panel blinks with the
    // timer while the server link is up, and the alarm panels go with the link.
    void StatusStripOnTheForm() {
        SummaryRig rig(Agent->Port());
        TFM_SNMPSummary* form = rig.Form.get();
        auto px = MakeSummaryDevice(90);
        rig.Show(px.get());
        QVERIFY(form->sPanel3->isVisibleTo(form));
        auto pxDown = MakeSummaryDevice(90);
        pxDown->DEVICE_ID = 1004;
        pxDown->SetLinkState(3);
        rig.Show(pxDown.get());
        QVERIFY(!form->sPanel3->isVisibleTo(form));

        auto fan = MakeSummaryDevice(56);
        fan->DEVICE_ID = 1005;
        fan->AlarmFlags = kAlarmFanOff;
        rig.Show(fan.get());
        QVERIFY(form->sPanel3->isVisibleTo(form));
        // From here the test ticks the timer itself.
        form->RefreshStatePanel();
        QVERIFY(form->Timer1.isActive());
        form->Timer1.stop();
        QVERIFY(form->PN_FanState->isVisibleTo(form));
        form->Timer1Timer();
        QVERIFY(!form->PN_FanState->isVisibleTo(form));
        form->Timer1Timer();
        QVERIFY(form->PN_FanState->isVisibleTo(form));
        rig.Rec.Linked = false;
        form->Timer1Timer();
        QVERIFY(!form->PN_FanState->isVisibleTo(form));
        QVERIFY(!form->PN_Power->isVisibleTo(form));
        form->Timer1Timer();
        QVERIFY(!form->PN_FanState->isVisibleTo(form));
        rig.Rec.Linked = true;
        // The alarm gone: no blink.
        fan->AlarmFlags = 0;
        form->RefreshStatePanel();
        QVERIFY(!form->Timer1.isActive());
        QVERIFY(!form->PN_FanState->isVisibleTo(form));
    }

    // The status strip takes a second row when its values need it, whenever that happens: here when a value's
    // text grows, and it keeps it while the fan alarm blinks (the blinking panel's room is kept while the alarm
    // stands, so that the strip does not jump between one row and two).
    void StatusStripRowsFollowItsValues() {
        SummaryRig rig(Agent->Port());
        TFM_SNMPSummary* form = rig.Form.get();
        auto* grid = qobject_cast<QGridLayout*>(form->PN_State->layout());
        QVERIFY(grid != nullptr);
        const auto rowOf = [grid](QWidget* W) {
            int row = -1, column = -1, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(W), &row, &column, &rows, &columns);
            return row;
        };
        auto fan = MakeSummaryDevice(56);
        fan->AlarmFlags = kAlarmFanOff;
        rig.Show(fan.get());
        form->RefreshStatePanel();
        form->Timer1.stop();
        QVERIFY(form->PN_FanState->isVisibleTo(form));
        QTRY_COMPARE(rowOf(form->PN_FanState), 0);
        const QString before = form->La_UseMem->text();
        QString longer = before;
        while (form->La_UseMem->fontMetrics().horizontalAdvance(longer) < form->PN_State->width() * 3 / 4) {
            longer += QStringLiteral(" of a memory reported at length");
        }
        form->La_UseMem->setText(longer);
        QTRY_COMPARE(rowOf(form->PN_FanState), 1);
        const int cpuText = form->La_CPU->fontMetrics().horizontalAdvance(form->La_CPU->text());
        QTRY_VERIFY(form->La_CPU->contentsRect().width() >= cpuText);
        for (int tick = 0; tick < 4; ++tick) {
            form->Timer1Timer();
            QTest::qWait(0);
            QCOMPARE(rowOf(form->PN_FanState), 1);
        }
        form->La_UseMem->setText(before);
        QTRY_COMPARE(rowOf(form->PN_FanState), 0);
    }

    // The view is kept across devices that have it (ARP) and goes back to the root when the new device's tree
    // does not hold it (the iKQ series has no address table).
    void ViewKeptAcrossDevices() {
        SummaryRig rig(Agent->Port());
        auto a = MakeSummaryDevice(56);
        auto b = MakeSummaryDevice(57);
        b->DEVICE_ID = 1004;
        auto ikq = MakeSummaryDevice(5);
        ikq->DEVICE_ID = 1005;
        rig.Show(a.get());
        QVERIFY(rig.View(svARP));
        rig.Show(b.get());
        QCOMPARE(rig.Form->ViewIndex(), int(svARP));
        QCOMPARE(rig.Column(0), QStringList({"10.0.0.7", "10.0.0.9"}));
        QVERIFY(rig.View(svIPAddress));
        rig.Show(ikq.get());
        QCOMPARE(rig.Form->ViewIndex(), int(svSystem));
        QCOMPARE(rig.Form->RootText(), QStringLiteral("Switch 3"));
    }

    // Every read is framed by 6030 before and after and pauses the monitor: when the agent does not answer, when
    // the options are paused (nothing read) and when a late result is dropped.
    void FramePairs() {
        SummaryRig rig(Agent->Port());
        auto d = MakeSummaryDevice(56);
        rig.Show(d.get());
        rig.Rec.Work.clear();
        rig.Rec.Monitor.clear();
        Agent->Pause();
        QSignalSpy read(rig.Form.get(), &TFM_SNMPSummary::ViewRead);
        rig.Form->SetViewIndex(svTCP);
        QVERIFY(read.wait(30000));
        Agent->Resume();
        QCOMPARE(read.first().at(1).toBool(), false);
        QCOMPARE(rig.Rec.Work, QStringList({"0", "1"}));
        QCOMPARE(rig.Rec.Monitor, QStringList({"0", "1"}));
        // The list says why it stays empty, in one row across its width.
        QCOMPARE(rig.Result().rowCount(), 1);
        QCOMPARE(rig.Row(0).first(),
                 QStringLiteral("The switch 127.0.0.1 does not answer SNMP: nothing could be read."));
        QVERIFY(rig.Form->findChild<QTreeView*>(QStringLiteral("TL_Result"))->isFirstColumnSpanned(0, QModelIndex()));
        QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, QStringLiteral("summary_no_answer")).isEmpty());
        QCOMPARE(rig.Result().horizontalHeaderItem(0)->text(), QStringLiteral(" TCP Description"));

        // Paused options: nothing is read, the monitor is given back.
        rig.Rec.Work.clear();
        rig.Rec.Monitor.clear();
        rig.Rec.Paused = true;
        rig.Form->SetViewIndex(svUDP);
        QVERIFY(!rig.Form->Reading());
        QVERIFY(rig.Rec.Work.isEmpty());
        QCOMPARE(rig.Rec.Monitor, QStringList({"0", "1"}));
        QCOMPARE(rig.Form->ViewIndex(), int(svTCP));
        rig.Rec.Paused = false;

        // A result that arrives after the view changed is dropped; the pairs stay balanced.
        rig.Rec.Work.clear();
        QSignalSpy reads(rig.Form.get(), &TFM_SNMPSummary::ViewRead);
        rig.Form->SetViewIndex(svTCP);
        rig.Form->SetViewIndex(svUDP);
        QVERIFY(WaitUntil([&] { return reads.size() == 2; }));
        QCOMPARE(reads.at(0).at(1).toBool(), false);
        QCOMPARE(reads.at(1).at(1).toBool(), true);
        QCOMPARE(rig.Rec.Work, QStringList({"0", "0", "1", "1"}));
        QCOMPARE(rig.Column(0), QStringList({"Datagrams Received", "No Ports", "Receive Errors", "Datagrams Sent"}));

        // A device change drops the read of the device before.
        auto other = MakeSummaryDevice(57);
        other->DEVICE_ID = 1004;
        reads.clear();
        rig.Form->SetViewIndex(svTCP);
        rig.Form->SetDevice(other.get());
        QVERIFY(WaitUntil([&] { return !rig.Form->Reading(); }));
        QCOMPARE(reads.at(0).at(1).toBool(), false);
        QCOMPARE(rig.Rec.Before(), rig.Rec.After());
    }

    // A summary freed while a read is on its way still closes its 6030 pair.
    void FreedDuringARead() {
        auto rig = std::make_unique<SummaryRig>(Agent->Port());
        auto d = MakeSummaryDevice(56);
        rig->Show(d.get());
        Agent->Pause();
        rig->Form->SetViewIndex(svUDP);
        QVERIFY(rig->Form->Reading());
        SummaryRecorder* rec = &rig->Rec;
        rig->Form.reset();
        QCOMPARE(rec->Before(), rec->After());
        QCOMPARE(rec->Monitor.last(), QStringLiteral("1"));
        Agent->Resume();
    }

    // Refresh pressed while a refresh runs does nothing: one page activation, one read.
    void RefreshGuard() {
        SummaryRig rig(Agent->Port());
        auto d = MakeSummaryDevice(56);
        rig.Show(d.get());
        rig.Rec.Work.clear();
        TFM_SNMPSummary* form = rig.Form.get();
        int presses = 0;
        rig.Rec.OnWork = [&] {
            if (presses++ == 0) {
                form->BTN_RefreshClick();
            }
        };
        QSignalSpy reads(form, &TFM_SNMPSummary::ViewRead);
        form->RefreshActivePage();
        QVERIFY(WaitUntil([&] { return !form->Reading(); }));
        rig.Rec.OnWork = {};
        QCOMPARE(reads.size(), 1);
        QCOMPARE(rig.Rec.Work, QStringList({"0", "0", "1", "1"}));
        // Once it ended, Refresh works again.
        form->BTN_RefreshClick();
        QVERIFY(WaitUntil([&] { return reads.size() == 2 && !form->Reading(); }));
    }

    // Web Login opens https and the parsed address; an address that does not parse opens nothing and says why.
    // Telnet goes to the device list's terminal.
    void WebLoginAndTelnet() {
        SummaryRig rig(Agent->Port());
        auto d = MakeSummaryDevice(101);
        rig.Show(d.get());
        QVERIFY(rig.Form->BTN_HOMPAGE->isVisibleTo(rig.Form.get()));
        QVERIFY(!rig.Form->TabButton(TFM_SNMPSummary::pgConfiguration)->isVisibleTo(rig.Form.get()));
        rig.Form->BTN_HOMPAGE->click();
        QCOMPARE(rig.Rec.Opened, QList<QUrl>({QUrl(QStringLiteral("https://127.0.0.1"))}));
        d->SetIP(QStringLiteral("127.0.0.1 & calc"));
        rig.Form->BTN_HOMPAGE->click();
        QCOMPARE(rig.Rec.Opened.size(), 1);
        QCOMPARE(rig.Rec.Messages.size(), 1);
        QVERIFY(rig.Rec.Messages.first().contains(QStringLiteral("no IP address")));
        rig.Form->sSpeedButton1->click();
        QCOMPARE(rig.Rec.Terminals, 1);
    }

    // The tab buttons post the page change; the traffic page shows the all-port view of the device.
    void TabsChangePages() {
        SummaryRig rig(Agent->Port());
        auto d = MakeSummaryDevice(56);
        rig.Show(d.get());
        QVERIFY(rig.Form->TabButton(TFM_SNMPSummary::pgTraffic)->isVisibleTo(rig.Form.get()));
        rig.Form->TabButton(TFM_SNMPSummary::pgTraffic)->click();
        QVERIFY(WaitUntil([&] { return rig.Form->ActivePage() == TFM_SNMPSummary::pgTraffic; }));
        QCOMPARE(rig.Form->TrendView()->Device(), d.get());
        rig.Form->TabButton(TFM_SNMPSummary::pgSummary)->click();
        QVERIFY(WaitUntil([&] { return rig.Form->ActivePage() == TFM_SNMPSummary::pgSummary; }));
        QCOMPARE(rig.Form->TrendView()->Device(), nullptr);
        // The summary page reads its view again.
        QVERIFY(WaitUntil([&] { return !rig.Form->Reading(); }));
        QCOMPARE(rig.Rec.Before(), rig.Rec.After());
    }
};

// Each view read from snmpd, for an own switch and for another device, over v2c and v3.
class SummaryViewsSnmpTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kro::test::SnmpdFixture> Agent;

    void CheckViews(TKRODevice& Device, const QString& Shots) {
        SummaryRig rig(Agent->Port(), &Device);
        rig.Show(&Device);
        // The summary with the view just read, for the shots.
        const auto shot = [&](const QString& View) {
            if (!Shots.isEmpty()) {
                QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, Shots + View).isEmpty());
            }
        };
        // System: the device's rows, then the agent's system group.
        QVERIFY(rig.View(svSystem));
        const QStringList names = rig.Column(0);
        QVERIFY2(names.contains(QStringLiteral("Description")), qPrintable(names.join(',')));
        const int desc = static_cast<int>(names.indexOf(QStringLiteral("Description")));
        QCOMPARE(rig.Row(desc)[1], QStringLiteral("Test switch"));
        QVERIFY(rig.Row(desc + 2)[1].contains(QStringLiteral("1Days")));
        QCOMPARE(rig.Row(desc + 4), QStringList({"Location", "Rack 7"}));
        if (!Shots.isEmpty()) {
            QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, Shots + QStringLiteral("_system")).isEmpty());
        }

        QVERIFY(rig.View(svNIC));
        QCOMPARE(rig.Column(0), QStringList({"port 1", "no switch port", "port 3", "port 4"}));
        QCOMPARE(rig.Column(1), QStringList({"001A2B-3C4D01", "001A2B-3C4D02", "001A2B-3C4D03", "001A2B-3C4D04"}));
        QCOMPARE(rig.Column(2), QStringList({"100 M", "1 G", "10 G", "40 G"}));
        QCOMPARE(rig.Column(5), QStringList({"Down", "Up", "Up", "Up"}));
        // Every caption is read whole ("Admin Status" among them).
        const QHeaderView* header = rig.Form->findChild<QTreeView*>(QStringLiteral("TL_Result"))->header();
        for (int c = 0; c < header->count(); ++c) {
            const QString caption = header->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(caption) +
                                                   2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin),
                     qPrintable(caption));
        }
        // The link byte of each port's state value, whatever speed code sits above it.
        QCOMPARE(rig.Column(6).last(), QStringLiteral("Up"));
        QCOMPARE(Device.GetPortAdminState(1), 2);
        QCOMPARE(Device.GetPortAdminState(4), 1);
        QCOMPARE(rig.Rec.AdminRead.size(), 4);
        if (!Shots.isEmpty()) {
            QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, Shots + QStringLiteral("_nic")).isEmpty());
        }

        QVERIFY(rig.View(svARP));
        QCOMPARE(rig.Row(0), QStringList({"10.0.0.7", ""}));
        QCOMPARE(rig.Row(1), QStringList({"10.0.0.9", "001A2B-3C4D5E"}));
        shot(QStringLiteral("_arp"));
        QVERIFY(rig.View(svIPAddress));
        QCOMPARE(rig.Row(0), QStringList({"10.0.0.1", "255.255.255.0"}));
        shot(QStringLiteral("_ipaddress"));
        QVERIFY(rig.View(svRoute));
        QCOMPARE(rig.Row(1), QStringList({"10.0.0.0", "255.0.0.0", "10.0.0.254", "1"}));
        if (!Shots.isEmpty()) {
            QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, Shots + QStringLiteral("_route")).isEmpty());
        }

        QVERIFY(rig.View(svInterface));
        QCOMPARE(rig.Column(0).first(), QStringLiteral("Bytes"));
        QCOMPARE(rig.Row(0)[1], QStringLiteral("4,010"));
        QCOMPARE(rig.Row(0)[2], QStringLiteral("6,410"));
        const QModelIndex bytes = rig.Result().index(0, 0);
        QCOMPARE(rig.Result().rowCount(bytes), 4);
        QCOMPARE(rig.Result().index(2, 1, bytes).data().toString(), QStringLiteral("1003"));
        QCOMPARE(rig.Result().index(2, 2, bytes).data().toString(), QStringLiteral("1603"));
        if (!Shots.isEmpty()) {
            QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, Shots + QStringLiteral("_interfaces")).isEmpty());
        }

        QVERIFY(rig.View(svIP));
        QCOMPARE(rig.Row(0)[1], QStringLiteral("1003"));
        QCOMPARE(rig.Row(8), QStringList({"Routing Discards", "1023", ""}));
        shot(QStringLiteral("_ip"));
        QVERIFY(rig.View(svICMP));
        QCOMPARE(rig.Result().rowCount(), 13);
        QCOMPARE(rig.Row(0), QStringList({"Messages", "1", "14"}));
        QCOMPARE(rig.Row(12), QStringList({"Address Mask Replies", "13", "26"}));
        shot(QStringLiteral("_icmp"));
        QVERIFY(rig.View(svTCP));
        QCOMPARE(rig.Row(4), QStringList({"Current Connections", "609"}));
        shot(QStringLiteral("_tcp"));
        QVERIFY(rig.View(svUDP));
        QCOMPARE(rig.Row(3), QStringList({"Datagrams Sent", "704"}));
        shot(QStringLiteral("_udp"));
        QCOMPARE(rig.Rec.Before(), rig.Rec.After());
    }

private Q_SLOTS:
    void initTestCase() {
        Agent = StartAgent();
        QVERIFY(Agent != nullptr);
    }
    void cleanupTestCase() { Agent.reset(); }

    void OwnSwitchV2c() {
        auto d = MakeSummaryDevice(56);
        SetOperState(*d, 1, 1);
        SetOperState(*d, 2, 1);
        SetOperState(*d, 3, 1, 4);
        SetOperState(*d, 4, 1, 5);
        CheckViews(*d, QStringLiteral("summary"));
    }

    void OtherDeviceV2c() {
        auto d = MakeSummaryDevice(56, false);
        SetOperState(*d, 4, 1);
        CheckViews(*d, QString());
    }

    void OwnSwitchV3() {
        auto d = MakeSummaryDevice(56);
        SetOperState(*d, 4, 1);
        d->SNMPVersion = 3;
        d->Comunity_R.clear();
        d->Comunity_W.clear();
        d->SNMPProfile = std::make_shared<const TSNMPUserProfile>(
            kro::test::ProfileOf(kro::test::SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES)));
        CheckViews(*d, QString());
    }

    // The iKQ series: the ARP view takes the address from the OID, and the IP view sums the interface table.
    void IKQViews() {
        auto d = MakeSummaryDevice(5);
        SummaryRig rig(Agent->Port(), d.get());
        rig.Show(d.get());
        QVERIFY(rig.View(svARP));
        QCOMPARE(rig.Row(0), QStringList({"10.0.0.9", "001A2B-3C4D5E"}));
    }

    // A link that is down gives "0 M" for a port read through ifHighSpeed; the PoE view; a wireless switch's
    // radio states.
    void PoEAndRadioViews() {
        auto d = MakeSummaryDevice(56);
        TConsoleModelRecord rec = d->ModelRecord();
        rec.PoEFirst = 1;
        rec.PoELast = 2;
        rec.Flags[1] |= 0x08;
        d->SetModelRecord(rec);
        d->PortPoEStates = {1, 1, 0, 0};
        std::uint8_t* p = d->PoETable.data();
        p[3] = 2;
        p[4] = 3;
        const std::int32_t power = 42;
        std::memcpy(p + 5, &power, 4);
        SummaryRig rig(Agent->Port(), d.get());
        rig.Show(d.get());
        QVERIFY(rig.View(svNIC));
        QCOMPARE(rig.Column(2).last(), QStringLiteral("0 M"));
        QVERIFY(rig.View(svPoE));
        QCOMPARE(rig.Result().rowCount(), 5);
        QCOMPARE(rig.Row(0), QStringList({"ge 1", "Yes", "None", "Low", "Delivering", "3", "4.2W"}));
        QCOMPARE(rig.Row(4)[6], QStringLiteral("4.2W"));
        QVERIFY(!kro::test::SaveWidgetShot(rig.Panel, QStringLiteral("summary_poe")).isEmpty());

        auto ap = MakeSummaryDevice(101);
        ap->DEVICE_ID = 1101;
        SummaryRig wireless(Agent->Port(), ap.get());
        wireless.Rec.RadioTexts.insert(
            1850, RadioStateText("wlan0\nESSID: Office\nAccess Point: 00:1A:2B:3C:4D:5E\nChannel: 6\n"));
        wireless.Show(ap.get());
        QStandardItemModel* tree = wireless.Form->ListModel();
        const QModelIndex tables = tree->index(0, 0, tree->index(0, 0));
        wireless.Form->TL_List->setCurrentIndex(tree->index(0, 0, tables));
        QVERIFY(WaitUntil([&] { return !wireless.Form->Reading() && wireless.Form->ViewIndex() == svNIC; }));
        QVERIFY(WaitUntil([&] { return wireless.Result().rowCount() == 1; }));
        QCOMPARE(wireless.Row(0).mid(0, 5), QStringList({"wlan0", "Office", "00:1A:2B:3C:4D:5E", "", "6"}));
        QVERIFY(!kro::test::SaveWidgetShot(wireless.Panel, QStringLiteral("summary_radio")).isEmpty());
    }

    // An access point whose SNMP does not answer: its NIC page is not read (the radio texts its agent sent
    // included) and says why across the list; another view says the same; once its state is Normal again the
    // radios are shown.
    void SilentAccessPointSaysWhy() {
        auto ap = MakeSummaryDevice(102);
        ap->DEVICE_ID = 1102;
        SummaryRig rig(Agent->Port(), ap.get());
        const QByteArray text = RadioStateText("ath0\nESSID: Hall\nChannel: 11\n");
        rig.Rec.RadioTexts.insert(1850, text);
        rig.Rec.RadioTexts.insert(1851, text);
        ap->SetAgentState(2);
        rig.Show(ap.get());
        auto* result = rig.Form->findChild<QTreeView*>(QStringLiteral("TL_Result"));
        const QString why =
            QStringLiteral("The switch 127.0.0.1 is not read while its SNMP state is \"SNMP No Response\".");
        for (const int view : {int{svNIC}, int{svTCP}}) {
            QVERIFY(rig.View(view));
            QCOMPARE(rig.Form->ViewIndex(), view);
            QCOMPARE(rig.Result().rowCount(), 1);
            QCOMPARE(rig.Row(0).first(), why);
            QVERIFY(result->isFirstColumnSpanned(0, QModelIndex()));
        }
        // The system view tells the state in its own row, once.
        QVERIFY(rig.View(svSystem));
        QCOMPARE(rig.Column(0).count(QStringLiteral("Not Normal state.")), 1);
        QVERIFY(!rig.Column(0).contains(why));
        // What the switch never reported says so; what it reported is shown.
        const auto systemRow = [&](const QString& Name) {
            const qsizetype at = rig.Column(0).indexOf(Name);
            return at < 0 ? QStringLiteral("<no row>") : rig.Row(static_cast<int>(at)).value(1);
        };
        ap->SerialNo.clear();
        ap->Ver_HW = QStringLiteral("  ");
        std::memset(ap->StateRecord().SWVersion, 0, sizeof(ap->StateRecord().SWVersion));
        QVERIFY(rig.View(svSystem));
        QCOMPARE(systemRow(QStringLiteral("Serial No")), QStringLiteral("(not reported by the switch)"));
        QCOMPARE(systemRow(QStringLiteral("H/W Version")), QStringLiteral("(not reported by the switch)"));
        QCOMPARE(systemRow(QStringLiteral("S/W Version")), QStringLiteral("(not reported by the switch)"));
        ap->SerialNo = QStringLiteral("KQ7A0012");
        ap->Ver_HW = QStringLiteral("B2");
        // Version 0.0.7 (build 7 only) is a reported one: only a version of all zeros is missing.
        for (const auto& [major, minor, build, shown] :
             {std::tuple{2, 1, 30, "2.1.30"}, std::tuple{0, 0, 7, "0.0.7"}}) {
            TVersionRec version{};
            version.Major = static_cast<std::uint16_t>(major);
            version.Minor = static_cast<std::uint16_t>(minor);
            version.Build = static_cast<std::uint32_t>(build);
            std::memcpy(ap->StateRecord().SWVersion, &version, sizeof(version));
            QVERIFY(rig.View(svSystem));
            QCOMPARE(systemRow(QStringLiteral("S/W Version")), QLatin1String(shown));
        }
        QCOMPARE(systemRow(QStringLiteral("Serial No")), QStringLiteral("KQ7A0012"));
        QCOMPARE(systemRow(QStringLiteral("H/W Version")), QStringLiteral("B2"));

        ap->SetAgentState(1);
        QStandardItemModel* tree = rig.Form->ListModel();
        const QModelIndex tables = tree->index(0, 0, tree->index(0, 0));
        rig.Form->TL_List->setCurrentIndex(tree->index(0, 0, tables));
        QVERIFY(WaitUntil([&] { return !rig.Form->Reading() && rig.Form->ViewIndex() == svNIC; }));
        QVERIFY(WaitUntil([&] { return rig.Result().rowCount() == 2; }));
        QCOMPARE(rig.Column(0), QStringList({"ath0", "ath0"}));
    }
};

KRO_WIDGET_TEST(SNMPSummaryFormTest)
KRO_WIDGET_TEST(SummaryViewsSnmpTest)

} // namespace
} // namespace kro::console

#include "UF_SNMPSummary3_test.moc"
