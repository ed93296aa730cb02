// The chassis view in the logged-in console against the real KRO_Server, on each engine. Two chassis switches of
// the site, the seeded KQ169 (model code 133) and a KQ170 (code 134), are played by snmpd on their own loopback
// addresses at the port the server polls ([SNMP] AgentPort) and answer the community stored in their rows. The
// server's chassis poller reads them; on the device page the main screen makes the chassis view for each, and
// the view shows the fixture's management, fabric and line cards with every port's link, the power bays, and the
// units' resources and states in its tree. A click on a line card names the card's slot and kind on the summary's
// traffic tab.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/start/U_KROStart.h"
#include "console/visual/chassis/ALed.h"
#include "console/visual/chassis/UVF_KQ_Backbone.h"
#include "console/visual/chassis/U_CardDefinitions.h"

#include "common/tests/ChassisTestSupport.h"
#include "testing/ConsoleSession.h"
#include "testing/SnmpdFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <memory>
#include <vector>

namespace kro::console {
namespace {

using namespace kro::chassis;
using test::ChassisValues;
using test::ConsoleSession;
using test::ConsoleSessionOptions;
using test::SeededObject;
using test::SnmpdFixture;

// The chassis poller reaches the whole chassis only after several of its five-second steps.
constexpr int kChassisWaitMs = 240000;

// Every unit reports this memory: half of it free.
constexpr int kFreeMemory = 524288;
constexpr int kTotalMemory = 1048576;

// A line card as the chassis reports it.
struct TCardPlan {
    int Slot;         // 1 to 8
    const char* Type; // the type number the card reports
    const char* Kind; // how the view names its kind
    const char* File; // the card definition the view loads for it
    int Ports;
    bool Online; // the online column reads 1, else 2
};

struct TChassisPlan {
    SeededObject Row;
    int Code;
    const char* MPType;
    const char* MPFile;
    const char* SFType;
    const char* SFFile;
    std::vector<TCardPlan> Cards;
    std::vector<int> Powers; // bays 0 to 3 with a supply; the last one of them does not work
    std::vector<bool> Fans;  // fan i runs
};

// Port p of a line card reports up (1), every third one down (2).
bool PortUp(int Port) {
    return Port % 3 != 0;
}

int CpuOf(int Slot) {
    return 10 + Slot;
}
int SecondCpuOf(int Slot) {
    return 50 + Slot;
}
int TemperatureOf(int Slot) {
    return 30 + Slot;
}

// The seeded KQ169: both management and both fabric cards, line cards in slots 1, 2 and 4 (slot 3 empty), two
// supplies, three fans of which the second stopped.
TChassisPlan Chassis169() {
    const SeededObject& row = ConsoleSession::Seeded(QStringLiteral("core-chassis"));
    return {row,
            133,
            "629346304",
            "KQ169-MP.KRO",
            "629477376",
            "KQ169-SF.KRO",
            {{1, "648102704", "KQ198 24T24F-E", "KQ198-24T24F-E.KRO", 48, true},
             {2, "648101936", "KQ198 48T-E", "KQ198-48T-E.KRO", 48, true},
             {4, "648229124", "KQ198 4XG-E", "KQ198-4XG-E.KRO", 4, true}},
            {0, 1},
            {true, false, true}};
}

// A KQ170 beside it: line cards in five of the eight slots, the one in slot 7 offline, three supplies, four fans.
TChassisPlan Chassis170() {
    return {{1007, QStringLiteral("core-chassis-2"), 1, 2, 4, 5, true, QStringLiteral("KQ170"),
             QStringLiteral("127.0.0.27")},
            134,
            "629350401",
            "KQ170-MP.KRO",
            "629547009",
            "KQ170-SF.KRO",
            {{1, "612453168", "KQ198 24T24F-H", "KQ198-24T24F-H.KRO", 48, true},
             {3, "648229128", "KQ198 8XG-E", "KQ198-8XG-E.KRO", 8, true},
             {6, "648104240", "KQ198 48F-E", "KQ198-48F-E.KRO", 48, true},
             {7, "648101936", "KQ198 48T-E", "KQ198-48T-E.KRO", 48, false},
             {8, "648102168", "KQ198 24F-E", "KQ198-24F-E.KRO", 24, true}},
            {0, 1, 3},
            {true, true, true, true}};
}

// The chassis MIB's rows of the plan, as snmpd serves them.
ChassisValues ValuesOf(const TChassisPlan& Plan) {
    ChassisValues v;
    const auto put = [&v](const QString& Oid, const char* Type, const QString& Value) {
        v[Oid] = {QString::fromLatin1(Type), Value};
    };
    const auto number = [&put](const QString& Oid, qint64 Value) { put(Oid, "integer", QString::number(Value)); };
    const auto resources = [&](int Slot, bool TwoCpus) {
        number(QStringLiteral("9.1.1.3.%1.1").arg(Slot), CpuOf(Slot));
        if (TwoCpus) {
            number(QStringLiteral("9.1.1.3.%1.2").arg(Slot), SecondCpuOf(Slot));
        }
        number(QStringLiteral("9.2.1.2.%1").arg(Slot), TemperatureOf(Slot));
        number(QStringLiteral("10.1.1.9.%1").arg(Slot), kTotalMemory);
        number(QStringLiteral("10.1.1.2.%1").arg(Slot), kFreeMemory);
    };
    // Management units 33 (the master) and 34.
    for (int slot : {33, 34}) {
        put(QStringLiteral("2.1.1.2.%1").arg(slot), "string", QString::fromLatin1(Plan.MPType));
        put(QStringLiteral("2.1.1.14.%1").arg(slot), "string", slot == 33 ? QStringLiteral("1") : QStringLiteral("2"));
        for (const char* column : {"2.1.1.15", "2.1.1.16", "2.1.1.17"}) {
            number(QStringLiteral("%1.%2").arg(QLatin1String(column)).arg(slot), 1);
        }
        resources(slot, true);
    }
    // Fabric units 35 and 36, then the line cards: type, online, working and power columns.
    const auto unit = [&](int Slot, const char* Type, bool Online) {
        put(QStringLiteral("3.1.1.2.%1").arg(Slot), "string", QString::fromLatin1(Type));
        number(QStringLiteral("3.1.1.11.%1").arg(Slot), Online ? 1 : 2);
        number(QStringLiteral("3.1.1.12.%1").arg(Slot), 1);
        number(QStringLiteral("3.1.1.13.%1").arg(Slot), 1);
    };
    for (int slot : {35, 36}) {
        unit(slot, Plan.SFType, true);
        resources(slot, false);
    }
    for (const TCardPlan& c : Plan.Cards) {
        unit(c.Slot, c.Type, c.Online);
        resources(c.Slot, false);
        number(QStringLiteral("5.1.1.4.%1.1").arg(c.Slot), c.Ports);
        for (int p = 1; p <= c.Ports; ++p) {
            number(QStringLiteral("6.1.1.5.%1.1.%2").arg(c.Slot).arg(p), PortUp(p) ? 1 : 2);
        }
    }
    // Power supplies: type number, online, working (the last one not), no alarm.
    for (int bay : Plan.Powers) {
        const int slot = 49 + bay;
        number(QStringLiteral("7.1.1.2.%1").arg(slot), 700 + bay);
        number(QStringLiteral("7.1.1.8.%1").arg(slot), 1);
        number(QStringLiteral("7.1.1.9.%1").arg(slot), bay == Plan.Powers.back() ? 2 : 1);
        number(QStringLiteral("7.1.1.10.%1").arg(slot), 1);
    }
    // The fan unit and its fans.
    put(QStringLiteral("8.1.1.1.57"), "string", Plan.Code == 133 ? QStringLiteral("56") : QStringLiteral("57"));
    for (const char* column : {"8.1.1.7", "8.1.1.8", "8.1.1.9"}) {
        number(QStringLiteral("%1.57").arg(QLatin1String(column)), 1);
    }
    for (std::size_t i = 0; i < Plan.Fans.size(); ++i) {
        number(QStringLiteral("8.2.1.3.57.%1").arg(i + 1), Plan.Fans[i] ? 1 : 2);
    }
    return v;
}

const TCardPlan* CardAt(const TChassisPlan& Plan, int Slot) {
    for (const TCardPlan& c : Plan.Cards) {
        if (c.Slot == Slot) {
            return &c;
        }
    }
    return nullptr;
}

QString TreeValue(const QTreeWidget& Tree, const QString& Key) {
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&Tree)); *it != nullptr; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == Key) {
            return (*it)->text(1).trimmed();
        }
    }
    return QStringLiteral("<none>");
}

// What the view shows that differs from the plan, one line each; empty once it shows the whole chassis.
QStringList Differences(const TVFM_KQBackbone& View, const TChassisPlan& Plan) {
    QStringList d;
    const auto expect = [&d](bool Holds, const QString& What) {
        if (!Holds) {
            d << What;
        }
    };
    const auto loaded = [](const TCustomSwitch* Card, const char* File) {
        return Card != nullptr && !Card->IsBlank() && Card->ClassImageName.endsWith(QString::fromLatin1(File));
    };
    const bool is134 = Plan.Code == 134;
    TBackboneMP* mp0 = is134 ? View.MP_170_1 : View.MP_169_1;
    TBackboneMP* mp1 = is134 ? View.MP_170_2 : View.MP_169_2;
    expect(loaded(mp0, Plan.MPFile) && loaded(mp1, Plan.MPFile), QStringLiteral("management cards"));
    expect(mp0->IsMaster() && !mp1->IsMaster() && mp0->PowerOn() && mp1->PowerOn(), QStringLiteral("MP lamps"));
    for (TBackboneFabric* fabric : {View.SwitchFabric_1, View.SwitchFabric_2}) {
        expect(loaded(fabric, Plan.SFFile), fabric->objectName());
        for (int s = 1; s <= kChassisCardCount; ++s) {
            const TCardPlan* c = CardAt(Plan, s);
            expect(fabric->LedState(s - 1) == (c != nullptr && c->Online),
                   QStringLiteral("%1 lamp of slot %2").arg(fabric->objectName()).arg(s));
        }
    }

    const int shown = is134 ? 8 : 4;
    for (int s = 1; s <= kChassisCardCount; ++s) {
        TKRO_Switch* card = View.LineCard(s);
        if (s > shown) {
            expect(card == nullptr, QStringLiteral("slot %1 is not shown").arg(s));
            continue;
        }
        const TCardPlan* c = CardAt(Plan, s);
        if (card == nullptr || c == nullptr) {
            expect(card != nullptr && card->IsBlank(), QStringLiteral("slot %1 blank").arg(s));
            continue;
        }
        if (!loaded(card, c->File) || card->PortListCount() != c->Ports || card->SlotNo != s - 1) {
            d << QStringLiteral("slot %1: %2 with %3 ports, number %4")
                     .arg(s)
                     .arg(card->ClassImageName)
                     .arg(card->PortListCount())
                     .arg(card->SlotNo);
            continue;
        }
        QString ports;
        bool portsRight = true;
        for (int p = 1; p <= c->Ports; ++p) {
            const TPortState state = card->PortByIndex(p - 1)->PortState();
            ports += state == pst_LinkOn ? QLatin1Char('1') : QLatin1Char('0');
            portsRight = portsRight && state == (PortUp(p) && c->Online ? pst_LinkOn : pst_LinkOff);
        }
        expect(portsRight, QStringLiteral("slot %1 ports %2").arg(s).arg(ports));
        const QString state = QStringLiteral("Operating State/Interface/LP Slot #%1").arg(s - 1);
        expect(TreeValue(*View.cxTreeList1, state) == QLatin1String(c->Kind), state);
        expect(TreeValue(*View.cxTreeList1, state + QStringLiteral("/Online")) ==
                   (c->Online ? QLatin1String("Online") : QLatin1String("Offline")),
               state + QStringLiteral(" online"));
        const QString resource = QStringLiteral("Resource/Interface/Slot #%1").arg(s - 1);
        expect(TreeValue(*View.cxTreeList1, resource + QStringLiteral("/CPU/Untilization")) ==
                   QString::number(CpuOf(s)),
               resource + QStringLiteral(" CPU"));
        expect(TreeValue(*View.cxTreeList1, resource + QStringLiteral("/CPU/Temperature")) ==
                   QString::number(TemperatureOf(s)),
               resource + QStringLiteral(" temperature"));
        expect(TreeValue(*View.cxTreeList1, resource + QStringLiteral("/Memory")) == QLatin1String("50.0  Free"),
               resource + QStringLiteral(" memory"));
    }

    // The management units' resources: code 134 shows both processors.
    const QString cpu = is134 ? QStringLiteral("Resource/Management/MP #0/CPU/Untilization(C1/C2)")
                              : QStringLiteral("Resource/Management/MP #0/CPU/Untilization");
    const QString cpuText =
        is134 ? QStringLiteral("%1 / %2").arg(CpuOf(33)).arg(SecondCpuOf(33)) : QString::number(CpuOf(33));
    expect(TreeValue(*View.cxTreeList1, cpu) == cpuText, cpu);
    expect(TreeValue(*View.cxTreeList1, QStringLiteral("Resource/Management/MP #1/Memory/Total")) ==
               QLatin1String("1,048,576"),
           QStringLiteral("MP #1 total memory"));
    expect(TreeValue(*View.cxTreeList1, QStringLiteral("Operating State/Management/MP #1/Master")) ==
               QLatin1String("No"),
           QStringLiteral("MP #1 master"));

    // Power bays: a lamp for each supply, lit while it works.
    for (int k = 0; k < 4; ++k) {
        const bool present = std::find(Plan.Powers.begin(), Plan.Powers.end(), k) != Plan.Powers.end();
        const bool working = present && k != Plan.Powers.back();
        expect(View.PowerLED[k]->isVisibleTo(const_cast<TVFM_KQBackbone*>(&View)) == present &&
                   (!present || View.PowerLED[k]->Value() == working),
               QStringLiteral("power bay %1").arg(k));
        const QString bay = QStringLiteral("Operating State/Power/Power #%1").arg(k);
        QString workingText = QStringLiteral("<none>");
        if (present) {
            workingText = working ? QStringLiteral("Working") : QStringLiteral("Not Working");
        }
        expect(TreeValue(*View.cxTreeList1, bay + QStringLiteral("/Working")) == workingText, bay);
    }
    // Fans.
    for (std::size_t i = 0; i < Plan.Fans.size(); ++i) {
        const QString fan = QStringLiteral("Operating State/FAN/ # %1").arg(i);
        expect(TreeValue(*View.cxTreeList1, fan) == (Plan.Fans[i] ? QLatin1String("Ok") : QLatin1String("Fail")), fan);
    }
    expect(TreeValue(*View.cxTreeList1, QStringLiteral("Operating State/FAN/ # %1").arg(Plan.Fans.size())) ==
               QLatin1String("<none>"),
           QStringLiteral("no further fan"));
    return d;
}

ConsoleSessionOptions WithSecondChassis(int AgentPort) {
    ConsoleSessionOptions o;
    o.ExtraSeeded.push_back(Chassis170().Row);
    o.SeededCommunity = QString::fromLatin1(SnmpdFixture::ReadCommunity);
    o.BeforeStart = [AgentPort](test::ServerProcess& Server) {
        Server.AddIni("[SNMP]\nAgentPort=" + QByteArray::number(AgentPort) + "\n");
    };
    return o;
}

class BackboneViewLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void bothChassisShowTheFixturesCards_data() { ConsoleSession::EngineRows(); }
    void bothChassisShowTheFixturesCards() {
        QFETCH(QString, engine);
        const std::vector<TChassisPlan> plans{Chassis169(), Chassis170()};
        // One snmpd per chassis, at its address; the second at the first one's port, which the server polls.
        std::vector<std::unique_ptr<SnmpdFixture>> chassis;
        for (const TChassisPlan& plan : plans) {
            chassis.push_back(std::make_unique<SnmpdFixture>(plan.Row.IP));
            test::ServeChassis(*chassis.back(), ValuesOf(plan));
            QVERIFY2(chassis.back()->Start(chassis.size() == 1 ? 0 : chassis.front()->Port()),
                     qPrintable(chassis.back()->Error()));
        }
        ConsoleSession session(engine.toStdString(), WithSecondChassis(chassis.front()->Port()));
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        // The site's card definitions in the console's home.
        QString error;
        QVERIFY2(WriteCardDefinitions(QDir(session.Server().Home()).filePath(QStringLiteral("Model")), nullptr, &error),
                 qPrintable(error));

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr && Start.DataModule() != nullptr);
            Window->resize(1900, 1700);
            TMainPages* pages = main->Screen()->Pages();
            TDeviceList& list = *Start.DataModule()->DeviceList();
            for (const TChassisPlan& plan : plans) {
                const QString name = plan.Row.Name;
                TKRODevice* device = nullptr;
                QVERIFY2(ConsoleSession::WaitUntil([&] {
                             device = dynamic_cast<TKRODevice*>(list.GetObjectByID(plan.Row.ID));
                             return device != nullptr && device->ModelCode() == plan.Code;
                         }),
                         qPrintable(name));
                // The operator picks the chassis in the tree and opens the device page, then its front view.
                main->Screen()->Tree()->FocusObject(device);
                QVERIFY(pages->PC_Main()->isTabEnabled(pgDeviceStatus));
                QVERIFY(ConsoleSession::WaitUntil([&] {
                    pages->SetActivePageIdx(pgDeviceStatus);
                    return pages->ActivePageIdx() == pgDeviceStatus;
                }));
                auto* view = dynamic_cast<TVFM_KQBackbone*>(pages->CurrentPanel());
                QVERIFY2(view != nullptr, qPrintable(name));
                QVERIFY(pages->SNMPSummary()->BackbonePanel()->isAncestorOf(view));
                auto* visual = Window->findChild<QPushButton*>(QStringLiteral("BTN_Tab_Visual"));
                QVERIFY(visual != nullptr && visual->isVisible());
                // The summary takes the click on its next turn of the event loop.
                QVERIFY(ConsoleSession::WaitUntil([&] {
                    if (!view->isVisible()) {
                        QTest::mouseClick(visual, Qt::LeftButton);
                    }
                    return view->isVisible();
                }));

                // The main screen's timer refreshes the view; the server's poller fills the chassis block.
                QStringList differences;
                const bool shown = ConsoleSession::WaitUntil(
                    [&] {
                        differences = Differences(*view, plan);
                        return differences.isEmpty();
                    },
                    kChassisWaitMs);
                QVERIFY2(shown, qPrintable(QStringLiteral("%1 (link %2, agent %3): %4")
                                               .arg(name)
                                               .arg(device->LinkState())
                                               .arg(device->AgentState())
                                               .arg(differences.join(QStringLiteral("; ")))));

                // A click on the last line card names its slot and kind on the traffic tab.
                const TCardPlan& last = plan.Cards.back();
                QTest::mouseClick(view->LineCard(last.Slot), Qt::LeftButton, {}, QPoint(5, 5));
                QCOMPARE(view->SelectedCard(), static_cast<TCustomSwitch*>(view->LineCard(last.Slot)));
                auto* traffic = Window->findChild<QPushButton*>(QStringLiteral("BTN_Tab_Traffic"));
                QVERIFY(traffic != nullptr);
                QCOMPARE(traffic->text(), QStringLiteral(" Slot #%1 [%2]  Traffic Trend   ")
                                              .arg(last.Slot - 1)
                                              .arg(QLatin1String(last.Kind)));
                QVERIFY(!test::SaveWidgetShot(*view, QStringLiteral("chassis_live_%1_%2").arg(plan.Code).arg(engine))
                             .isEmpty());
            }
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(BackboneViewLiveTest)

} // namespace
} // namespace kro::console

#include "Backbone_session_test.moc"
