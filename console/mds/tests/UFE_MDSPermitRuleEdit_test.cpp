// The rule editor on each engine: which fields pass, the first problem it names, what it stores and what it
// writes into the group editor's grid.

#include "console/mds/UFE_MDSPermitRuleEdit.h"

#include "console/mds/tests/PermitFixture.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

namespace kro::console {
namespace {

// Drives the editor through its widgets and compares the PermitRule table and the grid with what
// was entered. The three tests share the database D, and each opens it first; that also resets the
// identifier counters, so the first rule saved gets 100. Validation and ProtocolsAndAddresses use
// sqlite alone, while NamesAndSaving runs once per engine row.
class UFE_MDSPermitRuleEditTest : public QObject {
    Q_OBJECT
    test::TPermitDatabase D;

    bool Open(const QString& Engine) { return D.OpenPermit(Engine.toStdString()); }
    // The columns come in the order of this SELECT, with the IP before the MAC, unlike the order
    // in PermitValuesText. Fields are joined by "|", so an empty wildcard shows as "||".
    QStringList Stored() {
        return D.Rows(QStringLiteral("SELECT Rule_ID, Group_ID, RuleName, RuleType, Protocol, Src_IP, Src_Mac, "
                                     "Src_MacWild, Src_Port, Dst_IP, Dst_Mac, Dst_MacWild, Dst_Port, Comment "
                                     "FROM PermitRule ORDER BY Rule_ID"));
    }

private Q_SLOTS:
    // Supplies the Engine column that NamesAndSaving fetches. Qt Test does not run a slot ending
    // in _data as a test of its own.
    void Engines_data() { test::EngineRows(); }

    // Each row sets some fields on a fresh TCP rule named "R1"; OK is enabled exactly when the fields pass, and
    // La_Msg names the first problem.
    void Validation() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        const struct {
            const char* Name;
            std::function<void(TFM_MDSPermitRuleEdit&)> Set;
            const char* Message; // nullptr: passes
        } cases[] = {
            {"all addresses empty", [](auto&) {}, " Please, input an IP or MAC address."},
            {"only a port", [](auto& E) { E.EB_DPort->setValue(80); }, " Please, input an IP or MAC address."},
            {"source IP", [](auto& E) { E.EB_SIP->setText(QStringLiteral("10.0.0.1")); }, nullptr},
            {"bad source IP", [](auto& E) { E.EB_SIP->setText(QStringLiteral("10.0.0.300")); },
             "'10.0.0.300' is invalid \n   source IP address."},
            {"12-digit MAC", [](auto& E) { E.EB_SMac->setText(QStringLiteral("0011.2233.4455")); }, nullptr},
            {"11-digit MAC", [](auto& E) { E.EB_SMac->setText(QStringLiteral("0011.2233.445")); },
             "'0011.2233.445' is invalid \n   source MAC address."},
            {"MAC with G", [](auto& E) { E.EB_DMAC->setText(QStringLiteral("0011.2233.445G")); },
             "'0011.2233.445G' is invalid \n   destination MAC address."},
            {"12-character wildcard",
             [](auto& E) {
                 // A valid address comes first, so the wildcard is the only field left that could
                 // be refused.
                 E.EB_SIP->setText(QStringLiteral("10.0.0.1"));
                 E.CB_SMacWild->setChecked(true);
                 // The twelve characters are counted without the dots.
                 E.TE_SMacWild->setText(QStringLiteral("FFFF.FFFF.0000"));
             },
             nullptr},
            {"11-character wildcard",
             [](auto& E) {
                 E.EB_SIP->setText(QStringLiteral("10.0.0.1"));
                 E.CB_DMacWild->setChecked(true);
                 E.TE_DMacWild->setText(QStringLiteral("FFFF.FFFF.000"));
             },
             "'FFFF.FFFF.000' is invalid \n   destination MAC WildCard."},
            {"ticked wildcard left empty",
             [](auto& E) {
                 E.EB_SIP->setText(QStringLiteral("10.0.0.1"));
                 // Ticking the box makes the wildcard mandatory; unticked, the empty field passes,
                 // as the "source IP" row shows.
                 E.CB_SMacWild->setChecked(true);
             },
             "'' is invalid \n   source MAC WildCard."},
            {"Other without a protocol",
             [](auto& E) {
                 E.EB_SIP->setText(QStringLiteral("10.0.0.1"));
                 E.Ra_ProtocolOther->click();
             },
             " Unacceptable Parameter \n   (Protocol)."},
            {"Other with a protocol",
             [](auto& E) {
                 E.EB_SIP->setText(QStringLiteral("10.0.0.1"));
                 E.Ra_ProtocolOther->click();
                 E.cb_Protocol->setCurrentIndex(1);
             },
             nullptr},
            {"no name",
             [](auto& E) {
                 // The address is bad as well, yet the message expected is the one about the name:
                 // this row pins the order of the checks. A name of blanks counts as none.
                 E.EB_SIP->setText(QStringLiteral("10.0.0.300"));
                 E.EB_RuleName->setText(QStringLiteral("  "));
             },
             " Please, input rule name."},
        };
        for (const auto& c : cases) {
            QStandardItemModel grid;
            // Row -1 opens the editor for a new rule, a row from 0 up for editing that grid row; 7
            // is the group code.
            TFM_MDSPermitRuleEdit e(nullptr, D.PermitContext(), grid, -1, 7);
            // Name and protocol are set before the case's own changes, so that a row can override
            // them. Nothing is saved in this test, so "R1" is never a duplicate.
            e.EB_RuleName->setText(QStringLiteral("R1"));
            e.Ra_ProtocolTCP->click();
            c.Set(e);
            QVERIFY2(e.BTN_New->isEnabled() == (c.Message == nullptr), c.Name);
            QCOMPARE(e.La_Msg->text(), c.Message == nullptr ? QString() : QString::fromLatin1(c.Message));
        }
    }

    // " R1 " is stored as "R1" with the group code as comment and appended to the grid; a second "R1" is refused;
    // editing R1 and keeping its name passes.
    void NamesAndSaving_data() { Engines_data(); }
    void NamesAndSaving() {
        QFETCH(QString, Engine);
        // An engine that cannot be opened skips its row instead of failing it.
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // The grid outlives the three editors below, each of which is gone before the next opens;
        // the later ones rely on the row the first appended.
        QStandardItemModel grid;
        {
            TFM_MDSPermitRuleEdit e(nullptr, D.PermitContext(), grid, -1, 7);
            QCOMPARE(e.windowTitle(), QStringLiteral("  New MDS Rule"));
            e.EB_RuleName->setText(QStringLiteral(" R1 "));
            e.Ra_ProtocolTCP->click();
            // Entered in lower case on purpose: the table must hold "0011.2233.AABB".
            e.EB_SMac->setText(QStringLiteral("0011.2233.aabb"));
            e.CB_SMacWild->setChecked(true);
            e.TE_SMacWild->setText(QStringLiteral("FFFF.FF00.0000"));
            e.CB_SMacWild->setChecked(false); // unticked: stored empty
            e.EB_DPort->setValue(443);
            QVERIFY(e.Save());
            QCOMPARE(e.RuleID(), 100);
            kro::test::SaveWidgetShot(e, QStringLiteral("FM_MDSPermitRuleEdit"));
        }
        // Read as rule 100, group 7, permit (1), TCP (6); the source port was left alone and is
        // stored as -1, and the final 7 is the comment.
        QCOMPARE(Stored(), QStringList{QStringLiteral("100|7|R1|1|6|any|0011.2233.AABB||-1|any|any||443|7")});
        QCOMPARE(grid.rowCount(), 1);
        TPermitRule shown = RuleOfGridRow(grid, 0);
        shown.GroupID = 7; // the grid does not hold the group
        // The text carries neither identifier, so the comparison of the whole rules that follows
        // is what covers RuleID and GroupID.
        QCOMPARE(PermitValuesText(shown), PermitValuesText((*TPermitStore(*D.Db).Rules(7))[0]));
        QCOMPARE(shown, (*TPermitStore(*D.Db).Rules(7))[0]);
        {
            TFM_MDSPermitRuleEdit e(nullptr, D.PermitContext(), grid, -1, 7);
            e.EB_RuleName->setText(QStringLiteral("R1"));
            e.Ra_ProtocolUDP->click();
            e.EB_SIP->setText(QStringLiteral("10.0.0.1"));
            // The duplicate is refused twice, by the disabled button and by Save itself; the
            // single table row and grid row checked at the end show that nothing was added.
            QVERIFY(!e.BTN_New->isEnabled());
            QCOMPARE(e.La_Msg->text(), QStringLiteral(" rule name is already registered. "));
            QVERIFY(!e.Save());
        }
        {
            // Grid row 0 is R1 itself, so its own name must not count as taken.
            TFM_MDSPermitRuleEdit e(nullptr, D.PermitContext(), grid, 0, 7);
            QCOMPARE(e.windowTitle(), QStringLiteral("  Edit MDS Rule"));
            QVERIFY(e.Ra_ProtocolTCP->isChecked());
            QCOMPARE(e.EB_SMac->text(), QStringLiteral("0011.2233.AABB"));
            // The field shows "ANY" although the table holds "any"; saving it untouched must leave
            // "any" in the table.
            QCOMPARE(e.EB_SIP->text(), QStringLiteral("ANY"));
            QVERIFY(!e.CB_SMacWild->isChecked());
            QVERIFY(e.BTN_New->isEnabled());
            // Index 0 is deny: the rule type goes from 1 to 0 in the table and in the grid.
            e.cb_ApplyCase->setCurrentIndex(0);
            QVERIFY(e.Save());
        }
        // Still identifier 100 and one row: an edit updates the rule in place.
        QCOMPARE(Stored(), QStringList{QStringLiteral("100|7|R1|0|6|any|0011.2233.AABB||-1|any|any||443|7")});
        QCOMPARE(grid.rowCount(), 1);
        QCOMPARE(grid.data(grid.index(0, rgType)).toInt(), 0);
    }

    // ICMP disables both ports and keeps their values; "Other" stores the chosen number; a grid row holding
    // "ANY" as source IP shows "ANY" and is stored as "any"; the wildcard takes only 0 and F.
    void ProtocolsAndAddresses() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        QStandardItemModel grid;
        // Protocol 2 has no radio button of its own, so the editor must open on "Other" with the
        // list set to it.
        TPermitRule r;
        r.RuleID = 55;
        r.RuleName = QStringLiteral("Old");
        r.Protocol = 2;
        r.SrcIP = QStringLiteral("ANY");
        r.DstIP = QStringLiteral("10.9.9.9");
        r.SrcPort = 22;
        grid.insertRow(0);
        WriteGridRow(grid, 0, r);
        TPermitRule stored = RuleOfGridRow(grid, 0);
        stored.GroupID = 7;
        // The rule must be in the table as well as in the grid, because saving an edited row
        // updates the stored rule.
        QVERIFY(TPermitStore(*D.Db).InsertRule(stored, QStringLiteral("7")));
        TFM_MDSPermitRuleEdit e(nullptr, D.PermitContext(), grid, 0, 7);
        QVERIFY(e.Ra_ProtocolOther->isChecked());
        // The list entry has no leading blank, unlike the text of PermitProtocolText.
        QCOMPARE(e.cb_Protocol->currentText(), QStringLiteral("002 : IGMP"));
        QCOMPARE(e.cb_Protocol->count(), 254);
        QCOMPARE(e.EB_SIP->text(), QStringLiteral("ANY"));
        e.Ra_ProtocolICMP->click();
        QVERIFY(!e.EB_SPort->isEnabled() && !e.EB_DPort->isEnabled());
        QVERIFY(!e.cb_Protocol->isEnabled());
        e.CB_DMacWild->setChecked(true);
        // Shown and focused first so that the key clicks reach the field, with the cursor at the
        // start so that typing fills the first group.
        e.show();
        e.TE_DMacWild->setFocus();
        e.TE_DMacWild->setCursorPosition(0);
        QTest::keyClicks(e.TE_DMacWild, QStringLiteral("F0G1fA"));
        // F, 0 and f are taken, f as "F"; G, 1 and A are dropped. That leaves "F0F" and the two
        // separators.
        QCOMPARE(e.TE_DMacWild->text(), QStringLiteral("F0F.."));
        // Three characters are too few for a ticked wildcard, so the box is cleared before saving
        // and the column is stored empty.
        e.CB_DMacWild->setChecked(false);
        QVERIFY(e.Save());
        // Protocol 2 became 1 for ICMP, "ANY" became "any", and source port 22 was stored although
        // its field is disabled.
        QCOMPARE(Stored(), QStringList{QStringLiteral("55|7|Old|1|1|any|any||22|10.9.9.9|any||-1|7")});
    }
};

KRO_WIDGET_TEST(UFE_MDSPermitRuleEditTest)

} // namespace
} // namespace kro::console

#include "UFE_MDSPermitRuleEdit_test.moc"
