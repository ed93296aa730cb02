#include "console/visual/chassis/tests/BackboneFixture.h"

#include "console/visual/chassis/ALed.h"
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QLabel>
#include <QTest>

namespace kro::console {
namespace {

using namespace backbonetest;

void Click(QWidget* Card) {
    QTest::mouseClick(Card, Qt::LeftButton, {}, QPoint(5, 5));
}

// ---- the rows of the two models

class BackboneRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Code 133 shows the two half-width management cards and four line-card rows, labelled 0 to 3, which are the
    // form's rows 0, 1, 4 and 5; the refresh numbers them 0 to 3 and a click reports that number.
    void Code133ShowsFourLineCardsNumberedZeroToThree() {
        TWorld w(133);
        QVERIFY(w.Connected);
        TBlock b = FullChassis();
        b.Section(0, 1).Section(1, 1).Section(2, 2).Section(3, 2).Card(3, 7).Card(4, 9);
        w.Show(b);
        TVFM_KQBackbone& v = *w.View;
        QVERIFY(v.PN_MP01->isVisible());
        for (QWidget* hidden : {v.PN_MP0, v.PN_MP1, v.PN_LP[2], v.PN_LP[3], v.PN_LP[6], v.PN_LP[7]}) {
            QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
        }
        const std::array<int, 4> rows{0, 1, 4, 5};
        for (int s = 1; s <= 4; ++s) {
            TKRO_Switch* card = v.LineCard(s);
            QCOMPARE(card, v.KRO_Switch[rows[s - 1]]);
            QVERIFY(card->isVisible());
            QCOMPARE(card->SlotNo, s - 1);
            QVERIFY(v.Img_LP[rows[s - 1]]->text().endsWith(QString::number(s - 1)));
        }
        QCOMPARE(v.LineCard(5), nullptr);
        for (int s = 1; s <= 4; ++s) {
            Click(v.LineCard(s));
            QCOMPARE(w.Host.Reported.back().Number, s - 1);
            QCOMPARE(w.Host.Reported.back().Device, w.Device.get());
        }
        QCOMPARE(w.Host.Reported.size(), std::size_t(4));
        // Line cards 5 to 8 of the block are not shown: no tree rows for them.
        QCOMPARE(w.Children(QStringLiteral("Resource/Interface")),
                 QStringList({"Slot #0", "Slot #1", "Slot #2", "Slot #3"}));
        QCOMPARE(w.Value(QStringLiteral("Operating State/FAN")), QStringLiteral("KQ169 FAN"));
    }

    void Code134ShowsEightLineCards() {
        TWorld w(134);
        w.Show(FullChassis());
        TVFM_KQBackbone& v = *w.View;
        QVERIFY(!v.PN_MP01->isVisible());
        QVERIFY(v.PN_MP0->isVisible() && v.PN_MP1->isVisible());
        for (int s = 1; s <= 8; ++s) {
            QCOMPARE(v.LineCard(s), v.KRO_Switch[s - 1]);
            QVERIFY(v.PN_LP[s - 1]->isVisible());
            QCOMPARE(v.LineCard(s)->SlotNo, s - 1);
        }
        for (int s : {1, 2, 5}) {
            QVERIFY(!v.LineCard(s)->IsBlank());
        }
        for (int s : {3, 4, 6, 7, 8}) {
            QVERIFY(v.LineCard(s)->IsBlank());
        }
        Click(v.LineCard(5));
        QCOMPARE(w.Host.Reported.back().Number, 4);
        QCOMPARE(w.Children(QStringLiteral("Resource/Interface")), QStringList({"Slot #0", "Slot #1", "Slot #4"}));
        QCOMPARE(w.Value(QStringLiteral("Resource/Interface/Slot #4")), QStringLiteral("KQ198 4XG-E"));
        QCOMPARE(w.Value(QStringLiteral("Operating State/FAN")), QStringLiteral("KQ170 FAN"));
        QCOMPARE(w.Value(QStringLiteral("Resource/Management/MP #0/CPU/Untilization(C1/C2)")),
                 QStringLiteral("10 / 20"));
    }

    // A blank card clears the selection and reports no device and slot -1; a management card is no line card.
    // Selecting a card opens its tree paths and closes those of the card before.
    void SelectionReportsSlotsAndOpensTreePaths() {
        TWorld w(134);
        w.Show(FullChassis());
        TVFM_KQBackbone& v = *w.View;
        Click(v.LineCard(1));
        QCOMPARE(v.SelectedCard(), v.LineCard(1));
        QVERIFY(v.LineCard(1)->Selected());
        QVERIFY(w.Node(QStringLiteral("Operating State/Interface/LP Slot #0"))->isExpanded());
        QVERIFY(w.Node(QStringLiteral("Operating State/Interface"))->isExpanded());
        QVERIFY(w.Node(QStringLiteral("Resource/Interface/Slot #0"))->isExpanded());
        QVERIFY(w.Node(QStringLiteral("Resource/Interface/Slot #0/CPU"))->isExpanded());

        Click(v.MP_170_1);
        QVERIFY(!v.LineCard(1)->Selected());
        QVERIFY(!w.Node(QStringLiteral("Operating State/Interface/LP Slot #0"))->isExpanded());
        QVERIFY(!w.Node(QStringLiteral("Resource/Interface/Slot #0"))->isExpanded());
        QVERIFY(w.Node(QStringLiteral("Operating State/Management/MP #0"))->isExpanded());
        QCOMPARE(w.Host.Reported.back().Number, -1);
        QCOMPARE(w.Host.Reported.back().Device, nullptr);

        Click(v.LineCard(2));
        const std::size_t reports = w.Host.Reported.size();
        Click(v.LineCard(3)); // blank
        QCOMPARE(v.SelectedCard(), nullptr);
        QVERIFY(!v.LineCard(2)->Selected());
        QCOMPARE(w.Host.Reported.size(), reports + 1);
        QCOMPARE(w.Host.Reported.back().Number, -1);
        QCOMPARE(w.Host.Reported.back().Device, nullptr);
        // The selected card clicked again changes nothing.
        Click(v.LineCard(1));
        Click(v.LineCard(1));
        QCOMPARE(w.Host.Reported.size(), reports + 2);
    }
};

// ---- what a chassis block shows

class BackboneBlockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A fabric lamp per slot is on only for a card that is there, online (1) and working; a port shows its link
    // only when its byte AND the card's online state is 1, so a card in state 2 shows every port off.
    void FabricLampsAndPortLinks() {
        TWorld w(134);
        TBlock b = FullChassis();
        b.Card(3, 8, 2, 1, 4, {1, 1, 3, 2}); // offline
        b.Card(4, 8, 1, 0, 4, {1});          // not working
        b.Card(6, 0, 1, 1, 4, {1});          // empty slot
        b.Card(7, 8, 3, 1, 4, {1, 3, 2});    // an online state outside the table
        w.Show(b);
        TVFM_KQBackbone& v = *w.View;
        const std::array<bool, 8> lamps{true, true, false, false, true, false, false, false};
        for (int s = 0; s < 8; ++s) {
            QCOMPARE(v.SwitchFabric_1->LedState(s), lamps[s]);
            QCOMPARE(v.SwitchFabric_2->LedState(s), lamps[s]);
        }
        struct TRow {
            int Slot;
            std::vector<TPortState> States;
        };
        const std::vector<TRow> rows{
            {1, {pst_LinkOn, pst_LinkOff, pst_LinkOn, pst_LinkOn, pst_LinkOff}},
            {3, {pst_LinkOff, pst_LinkOff, pst_LinkOff, pst_LinkOff}}, // x AND 2 is never 1
            {7, {pst_LinkOn, pst_LinkOff, pst_LinkOff}},               // 3 AND 3 = 3
        };
        for (const TRow& row : rows) {
            for (std::size_t j = 0; j < row.States.size(); ++j) {
                QCOMPARE(v.LineCard(row.Slot)->PortByIndex(static_cast<int>(j))->PortState(), row.States[j]);
            }
        }
        // Bays: a supply that is there shows its picture and a lamp on while working; an empty bay hides it.
        QVERIFY(v.PowerLED[0]->isVisible() && v.PowerLED[0]->Value());
        QVERIFY(v.PowerLED[1]->isVisible() && !v.PowerLED[1]->Value());
        QVERIFY(!v.PowerLED[2]->isVisible() && !v.PowerLED[3]->isVisible());
        QVERIFY(v.MP_170_1->IsMaster() && !v.MP_170_2->IsMaster());
        QVERIFY(v.MP_170_1->PowerOn());
    }

    // The operating-state rows of every unit kind, with the state tables' texts; fans each their own row.
    void OperatingStateRows() {
        TWorld w(134);
        TBlock b = FullChassis();
        b.Section(3, 4, 0, 5, 0, 7); // fabric unit 1: online state outside 1..2, values outside the tables
        w.Show(b);
        const QString mp = QStringLiteral("Operating State/Management/MP #0/");
        QCOMPARE(w.Value(mp + "Master"), QStringLiteral("Yes"));
        QCOMPARE(w.Value(mp + "Online"), QStringLiteral("Online"));
        QCOMPARE(w.Value(mp + "Working"), QStringLiteral("Working"));
        QCOMPARE(w.Value(mp + "Power"), QStringLiteral("ON"));
        QCOMPARE(w.Value(QStringLiteral("Operating State/Management/MP #1/Master")), QStringLiteral("No"));
        QCOMPARE(w.Children(QStringLiteral("Operating State/Switch Fabric/SF #1")), QStringList({"Working", "Power"}));
        QCOMPARE(w.Value(QStringLiteral("Operating State/Switch Fabric/SF #1/Working")), QStringLiteral("Not Working"));
        QCOMPARE(w.Value(QStringLiteral("Operating State/Switch Fabric/SF #1/Power")), QString());
        QCOMPARE(w.Value(QStringLiteral("Operating State/Power/Power #1")), QStringLiteral("KQ198 ACPWR"));
        QCOMPARE(w.Value(QStringLiteral("Operating State/Power/Power #1/Working")), QStringLiteral("Not Working"));
        QCOMPARE(w.Children(QStringLiteral("Operating State/FAN")),
                 QStringList({"Online", "Working", " # 0", " # 1", " # 2"}));
        QCOMPARE(w.Value(QStringLiteral("Operating State/FAN/ # 1")), QStringLiteral("Fail"));
        QCOMPARE(w.Node(QStringLiteral("Operating State/FAN/ # 1"))->data(0, Qt::UserRole + 1).toInt(), 23);
        QCOMPARE(w.Value(QStringLiteral("Operating State/FAN/ # 2")), QStringLiteral("Ok"));
        QCOMPARE(w.Node(QStringLiteral("Operating State/FAN/ # 2"))->data(0, Qt::UserRole + 1).toInt(), 37);
        // The roots and their groups are bold, the rows below are not.
        QVERIFY(w.Node(QStringLiteral("Operating State"))->font(0).bold());
        QVERIFY(w.Node(QStringLiteral("Operating State/FAN"))->font(0).bold());
        QVERIFY(!w.Node(QStringLiteral("Operating State/FAN/Online"))->font(0).bold());
        QCOMPARE(w.View->cxTreeList1->headerItem()->text(0), QStringLiteral("Unit"));
        QCOMPARE(w.View->cxTreeList1->headerItem()->text(1), QStringLiteral("Value"));
    }

    // A fan count of 0 leaves only the fan unit's own rows; a unit of kind 0 gets no rows and its group keeps the
    // value of the last unit shown.
    void NoFansAndEmptyUnits() {
        TWorld w(134);
        TBlock b = FullChassis();
        b.Fan(1, 1, 0, 0xFFFFFFFF);
        b.Section(0, 3).Section(1, 1); // management: KQ170 MP, then KQ169 MP
        w.Show(b);
        QCOMPARE(w.Children(QStringLiteral("Operating State/FAN")), QStringList({"Online", "Working"}));
        QCOMPARE(w.Value(QStringLiteral("Operating State/Management")), QStringLiteral("KQ169 MP"));
        TBlock later = b;
        later.Section(1, 0);
        w.Show(later);
        // Unit 1 is gone: nothing new for it, its old rows stay, and the group shows unit 0's kind.
        QCOMPARE(w.Value(QStringLiteral("Operating State/Management")), QStringLiteral("KQ170 MP"));
        TWorld fresh(134);
        TBlock one = FullChassis();
        one.Section(1, 0);
        fresh.Show(one);
        QCOMPARE(fresh.Children(QStringLiteral("Operating State/Management")), QStringList({"MP #0"}));
        QCOMPARE(fresh.Children(QStringLiteral("Resource/Management")), QStringList({"MP #0"}));
        QVERIFY(fresh.View->MP_170_2->IsBlank());
    }

    // The resource rows: CPU, temperature and memory, "07.5  Free" for 7.5 per cent, amounts padded to 15.
    void ResourceRows() {
        TWorld w(133);
        TBlock b = FullChassis();
        b.Section(0, 1).Section(1, 1).Memory(0, 300, 4000);
        w.Show(b);
        const QString mp = QStringLiteral("Resource/Management/MP #0/");
        QCOMPARE(w.Value(mp + "CPU/Untilization"), QStringLiteral("10"));
        QCOMPARE(w.Value(mp + "CPU/Temperature"), QStringLiteral("40"));
        QCOMPARE(w.Value(mp + "Memory"), QStringLiteral("07.5  Free"));
        QCOMPARE(w.Value(mp + "Memory/Free"), QStringLiteral("            300"));
        QCOMPARE(w.Value(mp + "Memory/Total"), QStringLiteral("          4,000"));
        QCOMPARE(w.Value(QStringLiteral("Resource/Management")), QStringLiteral("KQ169 MP"));
        QCOMPARE(w.Value(QStringLiteral("Resource/Interface/Slot #0/Memory")), QStringLiteral("50.0  Free"));
        QCOMPARE(w.Node(QStringLiteral("Resource"))->data(0, Qt::UserRole + 1).toInt(), 14);
        QCOMPARE(w.Node(mp + "Memory")->data(0, Qt::UserRole + 1).toInt(), 41);
    }

    // Agent states 0, 2 and 6 ask the server for nothing and show the last block; a reply shorter than the block
    // keeps the last block too.
    void NoFetchKeepsTheLastBlock() {
        TWorld w(134);
        w.Show(FullChassis());
        QCOMPARE(w.Server.Asked(), 1);
        TBlock other = FullChassis();
        other.Section(0, 0);
        for (int state : {0, 2, 6}) {
            w.Device->SetAgentState(static_cast<std::uint8_t>(state));
            w.Show(other);
            QCOMPARE(w.Server.Asked(), 1);
            QVERIFY(!w.View->MP_170_1->IsBlank());
        }
        w.Device->SetAgentState(1);
        w.Server.SetReply(other.Bytes().left(1308));
        w.Refresh();
        QCOMPARE(w.Server.Asked(), 2);
        QVERIFY(!w.View->MP_170_1->IsBlank());
        w.Show(other);
        QCOMPARE(w.Server.Asked(), 3);
        QVERIFY(w.View->MP_170_1->IsBlank());
        QVERIFY(w.Boxes.isEmpty());
    }

    // Values out of range: a port count above the record's 64 port bytes or below 0, a kind without a name, a
    // total memory of 0 (logged, the unit's remaining rows skipped, the other units shown).
    void OutOfRangeValuesAreBounded() {
        TWorld w(134);
        TBlock b = FullChassis();
        b.Card(1, 5, 1, 1, 255, {1, 1, 1});
        b.Card(8, 5, 1, 1, 0x7FFFFFFF, {1});
        b.Card(2, 8, 1, 1, -1, {1});
        b.Card(3, 200, 1, 1, 4, {1});
        b.Section(2, 4).Memory(2, 10, 0);
        b.Fan(1, 1, 1000000, 0xFFFFFFFF);
        w.Show(b);
        TVFM_KQBackbone& v = *w.View;
        QCOMPARE(v.LineCard(1)->PortByIndex(2)->PortState(), pst_LinkOn);
        QCOMPARE(v.LineCard(1)->PortByIndex(3)->PortState(), pst_LinkOff);
        QCOMPARE(v.LineCard(8)->PortByIndex(0)->PortState(), pst_LinkOn);
        QCOMPARE(v.LineCard(2)->PortByIndex(0)->PortState(), pst_LinkOff);
        QVERIFY(v.LineCard(3)->IsBlank());
        QVERIFY(w.Node(QStringLiteral("Resource/Interface/Slot #2")) == nullptr);
        QVERIFY(!v.SwitchFabric_1->LedState(2));
        QCOMPARE(w.Children(QStringLiteral("Resource/Switch Fabric/SF #0")), QStringList({"CPU"}));
        QCOMPARE(w.Children(QStringLiteral("Resource/Switch Fabric/SF #1/Memory")), QStringList({"Free", "Total"}));
        QCOMPARE(w.Logged.size(), 1);
        QVERIFY(w.Logged[0].contains(QStringLiteral("SF #0")));
        QCOMPARE(w.Children(QStringLiteral("Operating State/FAN")).size(), 2 + kChassisMaxFans);
        QVERIFY(w.Boxes.isEmpty());
    }
};

// ---- the refresh timer

class BackboneTimerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first message after creation refreshes at once; four more are skipped before the next refresh; nothing
    // while the link is down or the console closes.
    void EveryFifthMessageRefreshes() {
        TWorld w(134);
        w.Server.SetReply(FullChassis().Bytes());
        const std::vector<int> asked{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3};
        for (std::size_t i = 0; i < asked.size(); ++i) {
            w.Tick();
            QCOMPARE(w.Server.Asked(), asked[i]);
        }
        bool up = false;
        w.View->Hooks.LinkUp = [&] { return up; };
        for (int i = 0; i < 6; ++i) {
            w.View->RefreshTick();
        }
        QCOMPARE(w.Server.Asked(), 3);
        QCOMPARE(w.View->RefreshCounter(), 1);
        up = true;
        w.View->Hooks.Closing = [] { return true; };
        for (int i = 0; i < 6; ++i) {
            w.View->RefreshTick();
        }
        QCOMPARE(w.Server.Asked(), 3);
    }
};

// ---- shots of both views

class BackboneShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both chassis with every group filled, a card selected and its tree paths open.
    void BothViews() {
        for (int code : {133, 134}) {
            TWorld w(code);
            TBlock b = FullChassis();
            if (code == 133) {
                b.Section(0, 1, 1).Section(1, 1).Section(2, 2).Section(3, 2).Card(3, 7, 1, 1, 24, {1, 1, 0, 1});
            }
            b.Card(4, 16, 1, 1, 48, {1, 0, 0, 1, 1, 1});
            w.Show(b);
            Click(w.View->LineCard(2));
            QVERIFY(w.Boxes.isEmpty());
            QVERIFY(!kro::test::SaveWidgetShot(w.Host, QStringLiteral("chassis_view_%1").arg(code)).isEmpty());
        }
    }
};

} // namespace
} // namespace kro::console

using kro::console::BackboneBlockTest;
using kro::console::BackboneRowsTest;
using kro::console::BackboneShots;
using kro::console::BackboneTimerTest;
KRO_WIDGET_TEST(BackboneRowsTest)
KRO_WIDGET_TEST(BackboneBlockTest)
KRO_WIDGET_TEST(BackboneTimerTest)
KRO_WIDGET_TEST(BackboneShots)

#include "UVF_KQ_Backbone_test.moc"
