#include "console/snmpconfig/UF_DeviceConfig2.h"

#include "common/db/KroQuery.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/services/U_ConsoleServices.h"
#include "console/snmpconfig/tests/ConfigEditWorld.h"
#include "console/snmpconfig/tests/ShippedCatalogueValues.h"
#include "testing/ServerProcess.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/RecordingPortMonitor.h"
#include "testing/console/RecordingStandIns.h"

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

namespace kro::console {
namespace {

// The device of a snmpd fixture as an own switch with 26 ports.
std::unique_ptr<TKRODevice> FixtureSwitch(const test::SnmpdFixture& Fixture) {
    auto device = EditedSwitch();
    device->SetIP(Fixture.Host());
    device->SNMPVersion = 2;
    device->Comunity_R = QString::fromLatin1(test::SnmpdFixture::ReadCommunity);
    device->Comunity_W = QString::fromLatin1(test::SnmpdFixture::WriteCommunity);
    SetPortGroups(*device, 1, 24, 25, 26);
    TConsoleModelRecord record = device->ModelRecord();
    record.PortCount = 26;
    device->SetModelRecord(record);
    device->PortIndexNames.clear();
    for (int port = 1; port <= 26; ++port) {
        device->PortIndexNames << QString::number(port);
    }
    return device;
}

// The snmpd's own sysName.
QString SysName(const test::SnmpdFixture& Fixture) {
    QString out;
    Fixture.RunTool(QStringLiteral("snmpget"), {"-v2c", "-c", "public", "-Ovq"}, {QStringLiteral("1.3.6.1.2.1.1.5.0")},
                    out);
    out = out.trimmed();
    if (out.startsWith(QLatin1Char('"'))) {
        out = out.mid(1, out.size() - 2);
    }
    return out;
}

class UF_DeviceConfig2Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the focused node allows, by node kind, operator level and device state.
    void FocusRules() {
        TConfigEditWorld w;
        TConfigNode* backup = w.Add(nullptr, QStringLiteral("Config Backup"), QStringLiteral("Config Backup"), {});
        TConfigNode* saved = w.Add(backup, QStringLiteral("20261214120000"), QString(), QStringLiteral("TEXT"));
        TConfigNode* ntp = w.Add(nullptr, QStringLiteral("NTP"), QStringLiteral("NTP"), QStringLiteral("LIST"));
        TConfigNode* entry = w.Add(ntp, QStringLiteral("1"), QStringLiteral("NTP"), QStringLiteral("LSTR"));
        TConfigNode* full = w.Add(nullptr, QStringLiteral("SNTP"), QStringLiteral("SNTP"), QStringLiteral("LIST"));
        for (int i = 0; i < 3; ++i) {
            w.Add(full, QString::number(i + 1), QStringLiteral("SNTP"), QStringLiteral("LSTR"));
        }
        TConfigNode* vlans = w.Add(nullptr, QStringLiteral("VLAN Names"), QStringLiteral("v"), QStringLiteral("LIST"));
        TConfigNode* vlan = w.Add(vlans, QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("LSTR"));
        TConfigNode* on = w.Add(nullptr, QStringLiteral("DDoS"), QStringLiteral("DDoS"), QStringLiteral("INT_BOOL"),
                                QStringLiteral("Enable"));
        TConfigNode* off = w.Add(nullptr, QStringLiteral("Local Dhcp"), QStringLiteral("Local Dhcp"),
                                 QStringLiteral("INT_BOOL"), QStringLiteral("Disable"));
        TConfigNode* text =
            w.Add(nullptr, QStringLiteral("Running"), QStringLiteral("Running"), QStringLiteral("TEXT"));
        TConfigNode* folder = w.Add(nullptr, QStringLiteral("Folder"), QStringLiteral("Folder"), QString());
        TConfigNode* name =
            w.Add(nullptr, QStringLiteral("Host Name"), QStringLiteral("Host Name"), QStringLiteral("STR"));
        TConfigNode* fixed = w.Add(nullptr, QStringLiteral("Model"), QStringLiteral("Model"), QStringLiteral("STR"));
        fixed->ReadOnly = true;
        auto down = EditedSwitch();
        down->SetAgentState(2);

        using P = TConfigPopup;
        struct Case {
            const char* What;
            TConfigNode* Node;
            TKRODevice* Device;
            bool Admin;
            P Popup;
            bool Edit, View, Add, Remove;
        };
        TKRODevice* normal = w.Device.get();
        const Case cases[] = {
            {"saved configuration, administrator", saved, normal, true, P::View, true, true, false, false},
            {"saved configuration, level 0", saved, normal, false, P::View, false, true, false, false},
            {"saved configuration, device not normal", saved, down.get(), true, P::View, true, true, false, false},
            {"item, level 0", name, normal, false, P::None, false, false, false, false},
            {"toggle, level 0", on, normal, false, P::None, false, false, false, false},
            {"item, SNMP No Response", name, down.get(), true, P::None, false, false, false, false},
            {"item, no device", name, nullptr, true, P::None, false, false, false, false},
            {"read-only item", fixed, normal, true, P::None, false, false, false, false},
            {"plain item", name, normal, true, P::Edit, true, false, false, false},
            {"enabled toggle", on, normal, true, P::Disable, true, false, false, false},
            {"disabled toggle", off, normal, true, P::Enable, true, false, false, false},
            {"text", text, normal, true, P::View, true, true, false, false},
            {"folder", folder, normal, true, P::None, false, false, false, false},
            {"time servers with room", ntp, normal, true, P::AddRemove, false, false, true, false},
            {"three time servers", full, normal, true, P::None, false, false, false, false},
            {"time server", entry, normal, true, P::AddRemove, false, false, false, true},
            {"other list", vlans, normal, true, P::AddRemove, false, false, true, false},
            {"other list entry", vlan, normal, true, P::AddRemove, false, false, false, true},
            {"no node", nullptr, normal, true, P::None, false, false, false, false},
        };
        for (const Case& c : cases) {
            const TConfigFocusRule r = ConfigFocusRule(c.Node, backup, c.Device, c.Admin);
            QVERIFY2(r.Popup == c.Popup, c.What);
            QVERIFY2(r.Edit == c.Edit, c.What);
            QVERIFY2(!c.Edit || r.EditIsView == c.View, c.What);
            QVERIFY2(r.Add == c.Add && r.MenuAdd == c.Add, c.What);
            QVERIFY2(r.Remove == c.Remove && r.MenuRemove == c.Remove, c.What);
        }
    }

    // The edits against snmpd: each writes the device's object and shows what the device reads back; Write Config
    // after switching to a device whose link is down reaches no agent.
    void EditsAgainstSnmpd() {
        test::SnmpdFixture fixture;
        QVERIFY2(fixture.Start(), qPrintable(fixture.Error()));
        const QString base = QStringLiteral("1.3.6.1.4.1.59046.1.3.3.9");
        const auto oid = [&base](int Item, int Kind) {
            return QStringLiteral("%1.%2.%3.0").arg(base).arg(Item).arg(Kind);
        };
        std::vector<test::PassValue> values;
        for (int item = 1; item <= 6; ++item) {
            for (int kind = 1; kind <= 3; ++kind) {
                values.push_back({oid(item, kind), item <= 2 ? QStringLiteral("string") : QStringLiteral("integer"),
                                  item <= 2 ? QStringLiteral("x") : QStringLiteral("0")});
            }
        }
        values.push_back({QString::fromLatin1(kWriteConfigOid), QStringLiteral("integer"), QStringLiteral("0")});
        values.push_back({QString::fromLatin1(kDetectPortsOid), QStringLiteral("string"), QString()});
        fixture.SetValues(values);
        TConfigEditWorld w;
        auto device = FixtureSwitch(fixture);
        TNetDeviceObserver observer;
        TConfigEditor editor(w.Tree, w.Reader, w.Hooks(), ObserverJobRunner(observer, nullptr));
        editor.AgentPort = fixture.Port();
        editor.SetDevice(device.get());
        const auto item = [&](int Item, const QString& Name, const QString& Kind, const QString& Value,
                              TConfigNode* Parent = nullptr) {
            TConfigNode* n = w.Add(Parent, Name, Name, Kind, Value);
            n->OID_R = oid(Item, 1);
            n->OID_W = Kind == QLatin1String("INT_BOOL") ? oid(Item, 1) : oid(Item, 1);
            n->OID_D = oid(Item, 3);
            w.Tree.OidsChanged();
            return n;
        };
        // Sets write the read object, so that what is written is what is read back.
        TConfigNode* host = item(1, QStringLiteral("Host Name"), QStringLiteral("STR"), QStringLiteral("x"));
        TConfigNode* ports = item(2, QStringLiteral("Ports"), QStringLiteral("PR"), QString());
        TConfigNode* threshold = item(3, QStringLiteral("Threshold"), QStringLiteral("INT"), QStringLiteral("0"));
        TConfigNode* toggle = item(4, QStringLiteral("DDoS"), QStringLiteral("INT_BOOL"), QStringLiteral("Disable"));
        toggle->Discript = QStringLiteral("0=Disable,1=Enable");
        TConfigNode* mode = item(5, QStringLiteral("Mode"), QStringLiteral("SELECT"), QStringLiteral("Auto"));
        mode->Discript = QStringLiteral("1=Auto,2=Manual");
        TConfigNode* maxMac = w.Add(nullptr, QStringLiteral("Max MAC"), QStringLiteral("Max MAC"), {});
        TConfigNode* port1 =
            item(6, QStringLiteral("5001"), QStringLiteral("PortA_INT"), QStringLiteral("100"), maxMac);

        w.Texts = {QStringLiteral("core sw")};
        QVERIFY(editor.EditItem(host));
        QCOMPARE(host->Value, std::optional<QString>(QStringLiteral("coresw")));
        w.Numbers = {250};
        QVERIFY(editor.EditItem(threshold));
        QCOMPARE(threshold->Value, std::optional<QString>(QStringLiteral("250")));
        QVERIFY(editor.EditItem(toggle));
        QCOMPARE(toggle->Value, std::optional<QString>(QStringLiteral("Enable")));
        w.Texts = {QStringLiteral("Manual")};
        QVERIFY(editor.EditItem(mode));
        QCOMPARE(mode->Value, std::optional<QString>(QStringLiteral("Manual")));
        w.Numbers = {-1};
        QVERIFY(editor.EditItem(port1));
        QCOMPARE(port1->Value, std::optional<QString>(QStringLiteral("unlimited")));
        w.Picks.push_back({QStringLiteral("fe1-2,"), QStringLiteral("fe1-2,"), QString(), QString()});
        QVERIFY(editor.EditItem(ports));
        QCOMPARE(ports->Value, std::optional<QString>(QStringLiteral("fe1-2,")));
        QVERIFY(editor.FConfigChanged);
        QVERIFY(editor.BTN_FixConfigClick());
        QVERIFY(!editor.FConfigChanged);

        QCOMPARE(fixture.SetLog(),
                 QStringList({oid(1, 1).mid(0) + QStringLiteral(" string coresw"),
                              oid(3, 1) + QStringLiteral(" integer 250"), oid(4, 1) + QStringLiteral(" integer 1"),
                              oid(5, 1) + QStringLiteral(" integer 2"), oid(6, 1) + QStringLiteral(" integer -1"),
                              oid(6, 1) + QStringLiteral(" integer 255"), oid(2, 1) + QStringLiteral(" string fe1-2,"),
                              QString::fromLatin1(kWriteConfigOid) + QStringLiteral(" integer 1")}));

        // A failed set (an object the device does not have) leaves the value and Write Config as they were.
        host->OID_W = base + QStringLiteral(".99.0");
        w.Texts = {QStringLiteral("other")};
        QVERIFY(!editor.EditItem(host));
        QCOMPARE(host->Value, std::optional<QString>(QStringLiteral("coresw")));
        QVERIFY(!editor.FConfigChanged);

        // A device whose link is down gets no request at all.
        auto down = FixtureSwitch(fixture);
        down->SetLinkState(2);
        editor.SetDevice(down.get());
        const int sets = static_cast<int>(fixture.SetLog().size());
        QVERIFY(!editor.BTN_FixConfigClick());
        QCOMPARE(static_cast<int>(fixture.SetLog().size()), sets);
    }

    // The page in a tab sheet through the registry, on the database of a real server (both engines): it reads the
    // device, edits its name on snmpd, saves, shows saved configurations to administrators only and follows the
    // shown device with Write Config.
    void PageInATabSheet() {
        test::SnmpdFixture fixture;
        QVERIFY2(fixture.Start(), qPrintable(fixture.Error()));
        std::vector<test::PassValue> values = ShippedCatalogueValues();
        values.push_back({QString::fromLatin1(kWriteConfigOid), QStringLiteral("integer"), QStringLiteral("0")});
        fixture.SetValues(values);
        for (const std::string& engine : test::DatabaseEngines()) {
            test::ServerProcess server(engine);
            QVERIFY2(server.Ok(), qPrintable(server.Error()));
            QVERIFY2(server.Start(), qPrintable(server.Error()));
            TKroDatabase db(server.Database());
            {
                // The server's start seeded the catalogue.
                TKroQuery q(db);
                QVERIFY(q.Exec(QStringLiteral("SELECT COUNT(*) FROM CONFIG_9916")) && q.Next());
                QVERIFY(q.Value(0).toInt() > 0);
                TKroQuery put(db);
                QVERIFY(put.Prepare(QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) "
                                                   "VALUES (:pDeviceID, :pSaveDate, :pData)")));
                put.Bind(QStringLiteral("pDeviceID"), 5);
                put.Bind(QStringLiteral("pSaveDate"), 1765713600);
                put.Bind(QStringLiteral("pData"), QByteArray("hostname core\ninterface ge1\n"));
                QVERIFY2(put.Exec(), qPrintable(put.LastError()));
            }

            TConfigEditWorld answers;
            bool admin = true;
            QStringList shown;
            RegisterDeviceConfigView([&] {
                TDeviceConfigContext c;
                c.Database = &db;
                c.IsAdmin = [&admin] { return admin; };
                c.AgentPort = fixture.Port();
                c.Hooks = answers.Hooks();
                c.ShowText = [&shown](const QString& Text, const QString& Label) {
                    shown << Label + QLatin1Char('|') + Text;
                };
                return c;
            });
            auto device = FixtureSwitch(fixture);
            QWidget owner;
            QTabWidget tabs(&owner);
            auto* sheet = new QWidget;
            tabs.addTab(new QWidget, QStringLiteral("Summary"));
            tabs.addTab(sheet, QStringLiteral("Configuration"));
            tabs.resize(700, 560);
            // The monitor's calls are recorded by a monitor that polls nothing.
            ConsoleServices().PortMonitor = std::make_shared<kro::test::TRecordingPortMonitor>();
            ClearStubCalls();
            std::unique_ptr<IDeviceConfigView> view =
                ConsoleServices().Operations->CreateDeviceConfig(&owner, sheet, device.get());
            QVERIFY(view != nullptr);
            auto* page = qobject_cast<TFM_DeviceConfig*>(view->Widget());
            QVERIFY(page != nullptr);
            QCOMPARE(page->parentWidget(), sheet);
            // Not the active page yet: nothing read.
            QVERIFY(StubCalls().filter(QStringLiteral("SetTimerEnabled")).isEmpty());
            tabs.setCurrentWidget(sheet);
            view->SetShown(true);
            view->SetDevice(device.get());
            // The monitor was paused for the pass and resumed after it.
            QCOMPARE(StubCalls().filter(QStringLiteral("SetTimerEnabled")),
                     QStringList({"PortMonitor.SetTimerEnabled(0)", "PortMonitor.SetTimerEnabled(1)"}));
            TConfigNode* name = page->Tree().FindNode(QStringLiteral("System Name"), col_Name);
            QVERIFY(name != nullptr);
            QCOMPARE(name->Value.value_or(QString()), SysName(fixture));

            // Edit the name: snmpd's own sysName changes and the page shows it.
            page->FocusNode(name);
            QVERIFY(page->BTN_Edit->isEnabled());
            QVERIFY(!page->BTN_FixConfig->isEnabled());
            answers.Texts = {QStringLiteral("kro test ") + QString::fromStdString(engine)};
            page->BTN_Edit->click();
            const QString expected = QStringLiteral("krotest") + QString::fromStdString(engine);
            QCOMPARE(SysName(fixture), expected);
            QCOMPARE(name->Value.value_or(QString()), expected);
            QVERIFY(page->BTN_FixConfig->isEnabled());
            kro::test::SaveWidgetShot(tabs, QStringLiteral("UF_DeviceConfig2_") + QString::fromStdString(engine));
            page->BTN_FixConfig->click();
            QVERIFY(!page->BTN_FixConfig->isEnabled());
            QCOMPARE(fixture.SetLog().last(), QString::fromLatin1(kWriteConfigOid) + QStringLiteral(" integer 1"));

            // Left on a top-level item moves up, not to the root.
            const QModelIndex second = page->Tree().index(1, 0);
            page->TL_List->setCurrentIndex(second);
            const QModelIndex above = page->TL_List->indexAbove(second);
            QTest::keyClick(page->TL_List, Qt::Key_Left);
            QCOMPARE(page->TL_List->currentIndex(), above);
            QVERIFY(page->TL_List->currentIndex().isValid());
            // Left below the top level goes to the parent.
            page->FocusNode(name);
            QTest::keyClick(page->TL_List, Qt::Key_Left);
            QCOMPARE(page->FocusedNode(), name->Up);

            // A saved configuration: read-only text for an administrator; nothing for level 0 or a vanished row.
            TConfigNode* backup = page->Tree().FBackupNode();
            QVERIFY(backup != nullptr);
            QCOMPARE(backup->Children.size(), std::size_t(1));
            TConfigNode* saved = backup->Children.front().get();
            page->FocusNode(saved);
            QCOMPARE(page->BTN_Edit->text(), QStringLiteral("&View"));
            page->BTN_Edit->click();
            QCOMPARE(shown, QStringList{QStringLiteral("1765713600|hostname core\ninterface ge1\n")});
            admin = false;
            page->FocusNode(name);
            page->FocusNode(saved);
            QVERIFY(!page->BTN_Edit->isEnabled());
            page->FocusNode(name);
            QVERIFY(!page->BTN_Edit->isEnabled());
            QVERIFY(page->Popup() == nullptr);
            admin = true;
            {
                TKroQuery q(db);
                QVERIFY(q.Exec(QStringLiteral("DELETE FROM StartupCFG")));
            }
            page->FocusNode(saved);
            page->BTN_Edit->click();
            QCOMPARE(shown.size(), 1);

            // Write Config follows the shown device: another device resets it, and a device whose link is down
            // gets no request.
            answers.Texts = {QStringLiteral("again")};
            page->FocusNode(name);
            page->BTN_Edit->click();
            QVERIFY(page->BTN_FixConfig->isEnabled());
            auto down = FixtureSwitch(fixture);
            down->SetLinkState(2);
            down->SetAgentState(2);
            view->SetDevice(down.get());
            QVERIFY(!page->BTN_FixConfig->isEnabled());
            const qsizetype sets = fixture.SetLog().size();
            page->BTN_FixConfigClick();
            QCOMPARE(fixture.SetLog().size(), sets);
            // "SNMP No Response": the filtered tree without values, every node locked.
            TConfigNode* again = page->Tree().FindNode(QStringLiteral("System Name"), col_Name);
            QVERIFY(again != nullptr);
            QVERIFY(!again->Value.has_value() || again->Value->isEmpty());
            page->FocusNode(again);
            QVERIFY(!page->BTN_Edit->isEnabled());

            view.reset();
            ConsoleServices().OperationGroups->SetConfigView(nullptr);
            QVERIFY(server.Stop());
        }
    }
};

KRO_WIDGET_TEST(UF_DeviceConfig2Test)

} // namespace
} // namespace kro::console

#include "UF_DeviceConfig2_test.moc"
