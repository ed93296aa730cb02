#include "console/snmpconfig/UF_DeviceConfig2.h"

#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "common/tests/SnmpTestSupport.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/services/U_ConsoleServices.h"
#include "console/snmpconfig/U_ObserverKeeper.h"
#include "console/snmpconfig/tests/ConfigEditWorld.h"
#include "console/snmpconfig/tests/ShippedCatalogueValues.h"
#include "testing/FreezeMeter.h"
#include "testing/SchemaOptions.h"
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
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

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
        // Without the catalogue's Write Config object nothing is saved, and the operator is told why.
        QStringList failures;
        editor.OnOutcome = [&failures](const TWriteReport& Report) {
            if (Report.Outcome != TWriteReport::Written) {
                failures << Report.Text;
            }
        };
        QVERIFY(!Written([&](TEditDone d) { editor.BTN_FixConfigClick(d); }));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.last().contains(QStringLiteral("names no object")), qPrintable(failures.last()));
        TConfigNode* save =
            w.Add(nullptr, QString::fromLatin1(kWriteConfigItem), QString::fromLatin1(kWriteConfigItem), QString());
        save->OID_W = QString::fromLatin1(kWriteConfigOid);

        w.Texts = {QStringLiteral("core sw")};
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(host, d); }));
        QCOMPARE(host->Value, std::optional<QString>(QStringLiteral("coresw")));
        w.Numbers = {250};
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(threshold, d); }));
        QCOMPARE(threshold->Value, std::optional<QString>(QStringLiteral("250")));
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(toggle, d); }));
        QCOMPARE(toggle->Value, std::optional<QString>(QStringLiteral("Enable")));
        w.Texts = {QStringLiteral("Manual")};
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(mode, d); }));
        QCOMPARE(mode->Value, std::optional<QString>(QStringLiteral("Manual")));
        w.Numbers = {-1};
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(port1, d); }));
        QCOMPARE(port1->Value, std::optional<QString>(QStringLiteral("unlimited")));
        w.Picks.push_back({QStringLiteral("fe1-2,"), QStringLiteral("fe1-2,"), QString(), QString()});
        QVERIFY(Written([&](TEditDone d) { editor.EditItem(ports, d); }));
        QCOMPARE(ports->Value, std::optional<QString>(QStringLiteral("fe1-2,")));
        QVERIFY(editor.FConfigChanged);
        QVERIFY(Written([&](TEditDone d) { editor.BTN_FixConfigClick(d); }));
        QVERIFY(!editor.FConfigChanged);

        QCOMPARE(fixture.SetLog(),
                 QStringList({oid(1, 1).mid(0) + QStringLiteral(" string coresw"),
                              oid(3, 1) + QStringLiteral(" integer 250"), oid(4, 1) + QStringLiteral(" integer 1"),
                              oid(5, 1) + QStringLiteral(" integer 2"), oid(6, 1) + QStringLiteral(" integer -1"),
                              oid(6, 1) + QStringLiteral(" integer 255"), oid(2, 1) + QStringLiteral(" string fe1-2,"),
                              QString::fromLatin1(kWriteConfigOid) + QStringLiteral(" integer 1")}));

        // A failed set (an object the device does not have) leaves the value and Write Config as they were, and
        // says so; so does a failed Write Config.
        host->OID_W = base + QStringLiteral(".99.0");
        w.Texts = {QStringLiteral("other")};
        QVERIFY(!Written([&](TEditDone d) { editor.EditItem(host, d); }));
        QCOMPARE(host->Value, std::optional<QString>(QStringLiteral("coresw")));
        QVERIFY(!editor.FConfigChanged);
        QVERIFY2(failures.last().startsWith(QStringLiteral(" The change was not written: The switch refused")),
                 qPrintable(failures.last()));
        save->OID_W = base + QStringLiteral(".98.0");
        QVERIFY(!Written([&](TEditDone d) { editor.BTN_FixConfigClick(d); }));
        QVERIFY2(failures.last().startsWith(QStringLiteral(" Write Config failed: The switch refused")),
                 qPrintable(failures.last()));
        save->OID_W = QString::fromLatin1(kWriteConfigOid);

        // A device whose link is down gets no request at all.
        auto down = FixtureSwitch(fixture);
        down->SetLinkState(2);
        editor.SetDevice(down.get());
        const int sets = static_cast<int>(fixture.SetLog().size());
        QVERIFY(!Written([&](TEditDone d) { editor.BTN_FixConfigClick(d); }));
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
            // The pass reads without holding the page: its progress form shows until the values are in.
            QVERIFY(page->Reading());
            QVERIFY(page->Progress() != nullptr && page->Progress()->isVisible());
            QVERIFY(!page->BTN_Refresh->isEnabled());
            QVERIFY(QTest::qWaitFor([&] { return !page->Reading(); }, 60000));
            QVERIFY(page->Progress() == nullptr);
            QCOMPARE(page->LA_Status->text(), QString());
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
            QVERIFY(QTest::qWaitFor([&] { return !page->Busy(); }, 60000));
            const QString expected = QStringLiteral("krotest") + QString::fromStdString(engine);
            QCOMPARE(SysName(fixture), expected);
            QCOMPARE(name->Value.value_or(QString()), expected);
            // The shipped catalogue names no object that saves the configuration: Write Config stays disabled
            // and says why.
            QVERIFY(!page->BTN_FixConfig->isEnabled());
            QVERIFY(page->BTN_FixConfig->toolTip().contains(QStringLiteral("no object that saves")));
            kro::test::SaveWidgetShot(tabs, QStringLiteral("UF_DeviceConfig2_") + QString::fromStdString(engine));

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

            // A device whose link is down gets no request.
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

// The page on the shipped catalogue against snmpd, as an operator uses it: every writable row, a switch that lacks
// an object, a wrong SNMPv3 password and a silent switch.
class UF_DeviceConfig2SnmpdTest : public QObject {
    Q_OBJECT

    // The objects of the shipped catalogue with the system and IP groups from the values file, so that snmpd's
    // set log shows their sets.
    static std::vector<test::PassValue> Values(bool WithPort5Traps = true) {
        std::vector<test::PassValue> v;
        for (const test::PassValue& p : ShippedCatalogueValues()) {
            if (WithPort5Traps || p.Oid != QLatin1String("1.3.6.1.2.1.31.1.1.1.14.5")) {
                v.push_back(p);
            }
        }
        const auto text = [&v](const char* Oid, const char* Value) {
            v.push_back({QLatin1String(Oid), QStringLiteral("string"), QLatin1String(Value)});
        };
        text("1.3.6.1.2.1.1.1.0", "KQ test switch");
        v.push_back(
            {QStringLiteral("1.3.6.1.2.1.1.2.0"), QStringLiteral("objectid"), QStringLiteral(".1.3.6.1.4.1.59046")});
        v.push_back({QStringLiteral("1.3.6.1.2.1.1.3.0"), QStringLiteral("timeticks"), QStringLiteral("12345")});
        text("1.3.6.1.2.1.1.4.0", "noc");
        text("1.3.6.1.2.1.1.5.0", "edge1");
        text("1.3.6.1.2.1.1.6.0", "hall");
        v.push_back({QStringLiteral("1.3.6.1.2.1.4.1.0"), QStringLiteral("integer"), QStringLiteral("2")});
        v.push_back({QStringLiteral("1.3.6.1.2.1.4.2.0"), QStringLiteral("integer"), QStringLiteral("64")});
        return v;
    }

    struct TRig {
        test::SnmpdFixture Fixture;
        std::unique_ptr<test::TestDatabase> Db;
        TConfigEditWorld Answers;
        std::unique_ptr<TFM_DeviceConfig> Page;
        std::unique_ptr<TKRODevice> Device;

        bool Start(QString& Error) {
            Fixture.SetMib2FromValues(true);
            Fixture.SetValues(Values());
            if (!Fixture.Start()) {
                Error = Fixture.Error();
                return false;
            }
            Db = std::make_unique<test::TestDatabase>("sqlite");
            TSchemaOptions options = kro::test::QuickSchemaOptions();
            TDM_Create schema(Db->Db(), options);
            if (!Db->Ok() || !schema.CreateBaseTables(&Error)) {
                return false;
            }
            TDeviceConfigContext c;
            c.Database = &Db->Db();
            c.IsAdmin = [] { return true; };
            c.AgentPort = Fixture.Port();
            c.Hooks = Answers.Hooks();
            Page = std::make_unique<TFM_DeviceConfig>(nullptr, c);
            Page->FPageActive = true;
            Page->resize(800, 600);
            Page->show();
            Device = FixtureSwitch(Fixture);
            return true;
        }
        // Loads Device (a read pass) and waits for its end.
        bool Load(TKRODevice* Shown) {
            Page->SetDevice(Shown);
            return QTest::qWaitFor([&] { return !Page->Reading(); }, 60000);
        }
        TConfigNode* Node(const QString& Name, const QString& Port = QString()) {
            TConfigNode* n = Page->Tree().FindNode(Name, col_Name);
            if (n != nullptr && !Port.isEmpty()) {
                for (const auto& child : n->Children) {
                    if (child->IndexName == Port) {
                        return child.get();
                    }
                }
                return nullptr;
            }
            return n;
        }
        QString Shown(const QString& Name, const QString& Port = QString()) {
            const TConfigNode* n = Node(Name, Port);
            return n == nullptr ? QStringLiteral("<none>") : n->Value.value_or(QStringLiteral("<null>"));
        }
        // What snmpd holds for Oid.
        QString Held(const QString& Oid) const {
            QString out;
            Fixture.RunTool(QStringLiteral("snmpget"), {"-v2c", "-c", "public", "-Oqv"}, {Oid}, out);
            out = out.trimmed();
            return out.startsWith(QLatin1Char('"')) ? out.mid(1, out.size() - 2) : out;
        }
    };

private Q_SLOTS:
    void initTestCase() { ConsoleServices().PortMonitor = std::make_shared<kro::test::TRecordingPortMonitor>(); }

    // Every writable row of the shipped catalogue opens the dialog of its kind, writes the switch's object and
    // shows what the switch reads back; no other row offers Edit; one object the switch lacks leaves only its own
    // item unread.
    void ShippedRowsEditedAndReadBack() {
        TRig rig;
        QString error;
        QVERIFY2(rig.Start(error), qPrintable(error));
        QVERIFY(rig.Load(rig.Device.get()));
        QCOMPARE(rig.Page->LA_Status->text(), QString());
        struct Row {
            const char* Name;
            const char* Port; // a port's item of a per-port row
            const char* Before;
            const char* Answer; // text typed or choice taken; a number for a number row
            const char* Dialog; // the dialog asked, as the answers record it
            const char* Oid;
            const char* SetSeen; // snmpd's set log; empty for snmpd's own object
            const char* After;
        };
        const Row rows[] = {
            {"System Name", nullptr, "edge1", "core sw2", "dialog|Change System Name|System Name", "1.3.6.1.2.1.1.5.0",
             "string coresw2", "coresw2"},
            {"System Contact", nullptr, "noc", "ops desk", "dialog|Change System Contact|System Contact",
             "1.3.6.1.2.1.1.4.0", "string ops desk", "ops desk"},
            {"System Location", nullptr, "hall", "rack 4", "dialog|Change System Location|System Location",
             "1.3.6.1.2.1.1.6.0", "string rack 4", "rack 4"},
            {"Authentication Traps", nullptr, nullptr, nullptr,
             "Confirmation|Would you like to %1 the Authentication Traps?", "1.3.6.1.2.1.11.30.0", "", nullptr},
            {"Port Admin Status", "3", "Down", "Up",
             "choose|  Set Port Admin Status (port 3)|Port Admin Status (port "
             "3)|Up,Down,Testing",
             "1.3.6.1.2.1.2.2.1.7.3", "integer 1", "Up"},
            {"Port Link Traps", "7", "Enable", "Disable",
             "choose|  Set Port Link Traps (port 7)|Port Link Traps (port 7)|Enable,Disable",
             "1.3.6.1.2.1.31.1.1.1.14.7", "integer 2", "Disable"},
            {"STP Priority", nullptr, "32768", "4096", "int|  Set STP Priority||65535|0", "1.3.6.1.2.1.17.2.2.0",
             "integer 4096", "4096"},
            {"Bridge Max Age", nullptr, "2000", "1800", "int|  Set Bridge Max Age||4000|0", "1.3.6.1.2.1.17.2.12.0",
             "integer 1800", "1800"},
            {"Bridge Hello Time", nullptr, "200", "300", "int|  Set Bridge Hello Time||1000|0", "1.3.6.1.2.1.17.2.13.0",
             "integer 300", "300"},
            {"Bridge Forward Delay", nullptr, "1500", "1000", "int|  Set Bridge Forward Delay||3000|0",
             "1.3.6.1.2.1.17.2.14.0", "integer 1000", "1000"},
            {"Aging Time", nullptr, "300", "600", "int|  Set Aging Time||1000000|0", "1.3.6.1.2.1.17.4.2.0",
             "integer 600", "600"},
            {"GVRP", nullptr, "Disable", nullptr, "Confirmation|Would you like to enable the GVRP?",
             "1.3.6.1.2.1.17.7.1.1.5.0", "integer 1", "Enable"},
            {"Default TTL", nullptr, "64", "128", "int|  Set Default TTL||255|0", "1.3.6.1.2.1.4.2.0", "integer 128",
             "128"},
        };
        TFM_DeviceConfig& page = *rig.Page;
        for (const Row& r : rows) {
            const QString name = QLatin1String(r.Name);
            const QString port = r.Port != nullptr ? QLatin1String(r.Port) : QString();
            TConfigNode* node = rig.Node(name, port);
            QVERIFY2(node != nullptr, r.Name);
            QString before = rig.Shown(name, port);
            QString after = r.After != nullptr ? QLatin1String(r.After) : QString();
            QString dialog = QLatin1String(r.Dialog);
            QString setSeen = QLatin1String(r.SetSeen);
            if (r.Before != nullptr) {
                QCOMPARE(before, QLatin1String(r.Before));
            } else {
                // snmpd's own switch: whichever way it stands, it is turned over.
                QVERIFY2(before == QLatin1String("Enable") || before == QLatin1String("Disable"), qPrintable(before));
                after = before == QLatin1String("Enable") ? QStringLiteral("Disable") : QStringLiteral("Enable");
                dialog = dialog.arg(after.toLower());
            }
            page.FocusNode(node);
            QVERIFY2(page.BTN_Edit->isEnabled(), r.Name);
            QVERIFY2(page.Popup() != nullptr, r.Name);
            rig.Answers.Asked.clear();
            rig.Answers.Texts.clear();
            rig.Answers.Numbers.clear();
            if (r.Answer != nullptr) {
                bool isNumber = false;
                const int n = QString::fromLatin1(r.Answer).toInt(&isNumber);
                if (isNumber) {
                    rig.Answers.Numbers = {n};
                } else {
                    rig.Answers.Texts = {QLatin1String(r.Answer)};
                }
            }
            const qsizetype sets = rig.Fixture.SetLog().size();
            page.BTN_Edit->click();
            QVERIFY(QTest::qWaitFor([&] { return !page.Busy(); }, 60000));
            QVERIFY2(!rig.Answers.Asked.isEmpty() && rig.Answers.Asked.front().startsWith(dialog),
                     qPrintable(name + QStringLiteral(": ") + rig.Answers.Asked.join(QLatin1Char(';'))));
            QVERIFY2(page.LA_Status->text() == QLatin1String(" The change was written."),
                     qPrintable(name + page.LA_Status->text()));
            if (!setSeen.isEmpty()) {
                QCOMPARE(rig.Fixture.SetLog().mid(sets),
                         QStringList{QLatin1String(r.Oid) + QLatin1Char(' ') + setSeen});
            }
            QCOMPARE(rig.Shown(name, port), after);
        }
        // snmpd's own object took the set as well.
        QCOMPARE(rig.Held(QStringLiteral("1.3.6.1.2.1.11.30.0")),
                 rig.Shown(QStringLiteral("Authentication Traps")) == QLatin1String("Enable") ? QStringLiteral("1")
                                                                                              : QStringLiteral("2"));

        // Edit is offered on exactly the writable rows and their ports; the shipped catalogue has no Write
        // Config object, so the edits leave Write Config disabled, saying why.
        QStringList editable;
        page.Tree().ForEach([&](TConfigNode& Node) {
            page.FocusNode(&Node);
            if (page.BTN_Edit->isEnabled() && Node.Up != nullptr &&
                !Node.Up->DataType.contains(QStringLiteral("PortA"))) {
                editable << Node.Name;
            } else if (page.BTN_Edit->isEnabled() && Node.Up != nullptr) {
                editable << Node.Up->Name;
            }
            return true;
        });
        editable.removeDuplicates();
        QStringList writable;
        for (const Row& r : rows) {
            writable << QLatin1String(r.Name);
        }
        editable.sort();
        writable.sort();
        QCOMPARE(editable, writable);
        QVERIFY(!page.BTN_FixConfig->isEnabled());
        QVERIFY(!page.BTN_FixConfig->toolTip().isEmpty());

        // One object the switch lacks: its item alone stays unread, its request group's others show.
        rig.Fixture.SetValues(Values(false));
        page.BTN_Refresh->click();
        QVERIFY(QTest::qWaitFor([&] { return !page.Reading(); }, 60000));
        QCOMPARE(rig.Shown(QStringLiteral("Port Link Traps"), QStringLiteral("5")), QString());
        // The row says that the object was not read; a row read whole does not.
        const TConfigNode* lacking = rig.Node(QStringLiteral("Port Link Traps"), QStringLiteral("5"));
        const TConfigNode* read = rig.Node(QStringLiteral("Port Link Traps"), QStringLiteral("4"));
        QCOMPARE(page.Tree().IndexOf(lacking, col_CurrValues).data().toString(), QLatin1String(kConfigNotReadText));
        QCOMPARE(page.Tree().IndexOf(read, col_CurrValues).data().toString(), QStringLiteral("Enable"));
        // Per-port rows are named by the port's number on the panel.
        QCOMPARE(page.Tree().IndexOf(lacking, col_Name).data().toString(), QStringLiteral("Port 5"));
        QCOMPARE(rig.Shown(QStringLiteral("Port Link Traps"), QStringLiteral("4")), QStringLiteral("Enable"));
        QCOMPARE(rig.Shown(QStringLiteral("Port Link Traps"), QStringLiteral("6")), QStringLiteral("Enable"));
        for (const char* n : {"STP Priority", "Bridge Max Age", "Aging Time", "GVRP", "Default TTL", "System Name"}) {
            QVERIFY2(!rig.Shown(QLatin1String(n)).isEmpty(), n);
        }
        QCOMPARE(page.LA_Status->text(), QString());
        kro::test::SaveWidgetShot(page, QStringLiteral("UF_DeviceConfig2_shipped_rows"));
    }

    // Failures that the page shows: a wrong SNMPv3 password, a silent switch (the page stays free and the pass
    // ends with a message), and Cancel at any moment of a pass.
    void FailuresShownAndPageNeverHeld() {
        TRig rig;
        QString error;
        QVERIFY2(rig.Start(error), qPrintable(error));
        TFM_DeviceConfig& page = *rig.Page;

        auto v3 = FixtureSwitch(rig.Fixture);
        v3->SNMPVersion = 3;
        TSNMPUserProfile profile = kro::test::ProfileOf(test::SnmpdFixture::User(kSnmpAuthSHA, 0));
        std::strncpy(profile.AuthPW, "not-the-password", sizeof(profile.AuthPW));
        v3->SNMPProfile = std::make_shared<const TSNMPUserProfile>(profile);
        QVERIFY(rig.Load(v3.get()));
        QVERIFY2(page.LA_Status->text().contains(QStringLiteral("Authentication failure")),
                 qPrintable(page.LA_Status->text()));
        QCOMPARE(rig.Shown(QStringLiteral("System Name")), QString());

        // The right device reads; then the switch falls silent.
        QVERIFY(rig.Load(rig.Device.get()));
        QCOMPARE(rig.Shown(QStringLiteral("System Name")), QStringLiteral("edge1"));
        page.Reader().AgentTimeout = 2;
        rig.Fixture.Pause();
        const std::chrono::milliseconds gap =
            kro::test::LargestGapOver([&] { page.BTN_Refresh->click(); }, [&] { return !page.Reading(); });
        QVERIFY(!page.Reading());
        qInfo("largest GUI gap, read of a silent switch: %lld ms", static_cast<long long>(gap.count()));
        QVERIFY2(gap < std::chrono::milliseconds(500), qPrintable(QString::number(gap.count())));
        QVERIFY2(page.LA_Status->text().contains(QStringLiteral("did not answer")), qPrintable(page.LA_Status->text()));
        QVERIFY(page.BTN_Refresh->isEnabled());

        // An edit on the silent switch: the dialog is answered, the set waits off the GUI thread, and the page
        // says that whether the change was written is not known (the stopped switch takes it once it runs), also
        // when the switch's link to the server went down while the set waited.
        page.FocusNode(rig.Node(QStringLiteral("System Contact")));
        const QString contact = rig.Shown(QStringLiteral("System Contact"));
        rig.Answers.Texts = {QStringLiteral("nobody")};
        const std::chrono::milliseconds editGap = kro::test::LargestGapOver(
            [&] {
                page.BTN_Edit->click();
                rig.Device->SetLinkState(2);
            },
            [&] { return !page.Busy(); });
        QVERIFY(!page.Busy());
        rig.Device->SetLinkState(kLinkStateConnected);
        qInfo("largest GUI gap, edit on a silent switch: %lld ms", static_cast<long long>(editGap.count()));
        QVERIFY2(editGap < std::chrono::milliseconds(500), qPrintable(QString::number(editGap.count())));
        QVERIFY2(page.LA_Status->text().contains(
                     QStringLiteral("Whether the change was written is not known: The switch did not answer")),
                 qPrintable(page.LA_Status->text()));
        QCOMPARE(rig.Shown(QStringLiteral("System Contact")), contact);

        // Cancel while the silent switch is asked: the page is free at once.
        page.Reader().AgentTimeout = 20;
        bool cancelled = false;
        const std::chrono::milliseconds cancelGap = kro::test::LargestGapOver(
            [&] {
                page.BTN_Refresh->click();
                QTimer::singleShot(300, &page, [&] {
                    QVERIFY(page.Progress() != nullptr && page.Progress()->isVisible());
                    auto* cancel = page.Progress()->findChild<QPushButton*>(QStringLiteral("BTN_Cancel"));
                    QVERIFY(cancel != nullptr && cancel->isEnabled());
                    cancel->click();
                    cancelled = true;
                });
            },
            [&] { return cancelled; });
        QVERIFY(cancelled);
        QVERIFY(!page.Reading());
        qInfo("largest GUI gap, Cancel of a read: %lld ms", static_cast<long long>(cancelGap.count()));
        QVERIFY2(cancelGap < std::chrono::milliseconds(500), qPrintable(QString::number(cancelGap.count())));
        QVERIFY(page.LA_Status->text().contains(QStringLiteral("cancelled")));
        QVERIFY(page.BTN_Refresh->isEnabled() && page.TL_List->isEnabled());
        rig.Fixture.Resume();

        // The switch is back: a new pass reads it (the cancelled request's answer goes nowhere).
        page.Reader().AgentTimeout = 5;
        page.BTN_Refresh->click();
        QVERIFY(QTest::qWaitFor([&] { return !page.Reading(); }, 60000));
        QCOMPARE(rig.Shown(QStringLiteral("System Name")), QStringLiteral("edge1"));
        // The set that waited took effect: the page shows the contact the switch holds, and says so unless a
        // recheck of its own read it before the pass.
        QCOMPARE(rig.Held(QStringLiteral("1.3.6.1.2.1.1.4.0")), QStringLiteral("nobody"));
        QCOMPARE(rig.Shown(QStringLiteral("System Contact")), QStringLiteral("nobody"));
        QVERIFY2(page.LA_Status->text().isEmpty() ||
                     page.LA_Status->text().endsWith(QStringLiteral("System Contact holds \"nobody\".")),
                 qPrintable(page.LA_Status->text()));

        // The switch falls silent again and the console learns that it does not answer: chosen again, the page
        // reads nothing and says why, with how its last read ended.
        page.Reader().AgentTimeout = 1;
        rig.Fixture.Pause();
        page.BTN_Refresh->click();
        QVERIFY(QTest::qWaitFor([&] { return !page.Reading(); }, 30000));
        rig.Device->SetAgentState(2);
        page.SetDevice(nullptr);
        page.SetDevice(rig.Device.get());
        QVERIFY(!page.Reading());
        QVERIFY2(page.LA_Status->text().contains(QStringLiteral("\"SNMP No Response\"")) &&
                     page.LA_Status->text().contains(QStringLiteral("did not answer")),
                 qPrintable(page.LA_Status->text()));
        rig.Device->SetAgentState(1);

        // Closing the page while it asks the silent switch does not wait for the switch.
        page.Reader().AgentTimeout = 3;
        page.BTN_Refresh->click();
        QVERIFY(page.Reading());
        // Time for the worker to send its request: the stopped switch gives no event to wait for.
        QTest::qWait(500);
        const std::chrono::milliseconds closeGap =
            kro::test::LargestGapOver([&] { rig.Page.reset(); }, [] { return true; });
        qInfo("largest GUI gap, closing the page during a read: %lld ms", static_cast<long long>(closeGap.count()));
        QVERIFY2(closeGap < std::chrono::milliseconds(500), qPrintable(QString::number(closeGap.count())));
        rig.Fixture.Resume();
    }

    // Refresh while the console does not know the switch as readable yet (its agent link just came back): nothing
    // is asked, the values read before stay, and the line says why in the words of the switch shown in that state.
    // A switch known as Normal or Recover is read.
    void RefreshOfASwitchNotReadableSaysWhy() {
        TRig rig;
        QString error;
        QVERIFY2(rig.Start(error), qPrintable(error));
        TFM_DeviceConfig& page = *rig.Page;
        QVERIFY(rig.Load(rig.Device.get()));
        QCOMPARE(rig.Shown(QStringLiteral("System Name")), QStringLiteral("edge1"));
        struct Case {
            int AgentState;
            bool Read;
            const char* Said; // what the line says after the Refresh; empty for a read
        };
        const Case cases[] = {
            {0, false, "The switch's SNMP state is \"Init\": its configuration is not read."},
            {2, false, "The switch's SNMP state is \"SNMP No Response\": its configuration is not read."},
            {1, true, ""},
            {5, true, ""},
        };
        for (const Case& c : cases) {
            const QString name = QStringLiteral("state %1: ").arg(c.AgentState);
            rig.Device->SetAgentState(c.AgentState);
            page.BTN_Refresh->click();
            QCOMPARE(page.Reading(), c.Read);
            QVERIFY(QTest::qWaitFor([&] { return !page.Reading(); }, 60000));
            const QString said = page.LA_Status->text().trimmed();
            QVERIFY2(c.Read ? said.isEmpty()
                            : said == QLatin1String(c.Said) +
                                          QStringLiteral(" The values shown are those of the last read."),
                     qPrintable(name + said));
            QVERIFY2(rig.Shown(QStringLiteral("System Name")) == QLatin1String("edge1"), qPrintable(name));
            if (!c.Read) {
                // The switch chosen in that state says the same, without values to keep.
                page.SetDevice(nullptr);
                page.SetDevice(rig.Device.get());
                QVERIFY(!page.Reading());
                QVERIFY2(page.LA_Status->text().trimmed() == QLatin1String(c.Said),
                         qPrintable(name + page.LA_Status->text()));
                rig.Device->SetAgentState(1);
                QVERIFY(rig.Load(rig.Device.get()));
            }
        }
    }

    // Up Time shows as the summary shows sysUpTime: when the switch started, then days and hours, not raw ticks.
    void UpTimeShownAsTheSummaryShowsIt() {
        TRig rig;
        QString error;
        QVERIFY2(rig.Start(error), qPrintable(error));
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(rig.Load(rig.Device.get()));
        const QDateTime after = QDateTime::currentDateTime();
        // snmpd answers 12345 ticks: 123 seconds.
        const QString shown = rig.Shown(QStringLiteral("Up Time"));
        QVERIFY2(shown.endsWith(QStringLiteral("(0Days 00 h, 02 m, 03 s ) ")), qPrintable(shown));
        const QDateTime started = QDateTime::fromString(shown.left(20), QStringLiteral("yyyy.MM.dd  hh:mm:ss"));
        QVERIFY2(started.isValid() && started >= before.addSecs(-125) && started <= after.addSecs(-121),
                 qPrintable(shown));
    }

    // The process's end counts the retired observers whose request still runs, after the event loop has ended: one
    // whose request has finished is not counted, though its result was never handed over and it is not yet gone.
    void RetiredObserverCountFollowsTheWorker() {
        // Observers retired by the cases before end with their requests.
        QTRY_COMPARE_WITH_TIMEOUT(RetiredObserverCount(), 0, 60000);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto observer = std::make_unique<TNetDeviceObserver>();
        QVERIFY(observer->Post([release](TNetDeviceObserver&) {
            while (!release->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }));
        RetireObserver(std::move(observer));
        QCOMPARE(RetiredObserverCount(), 1);
        release->store(true);
        // No event loop runs here, as after the console's window: the count follows the worker alone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (RetiredObserverCount() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QCOMPARE(RetiredObserverCount(), 0);
    }
};

KRO_WIDGET_TEST(UF_DeviceConfig2Test)
KRO_WIDGET_TEST(UF_DeviceConfig2SnmpdTest)

} // namespace
} // namespace kro::console

#include "UF_DeviceConfig2_test.moc"
