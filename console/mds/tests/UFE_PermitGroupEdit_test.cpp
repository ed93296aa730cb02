// The group editor on each engine: a save writes the group, its marks and assignments in one transaction and
// then sends its notices; Cancel puts back exactly the edited group's rules; a failed save keeps the dialog
// open, changes nothing and sends nothing.

#include "console/mds/UFE_PermitGroupEdit.h"

#include "console/mds/UFE_MDSPermitRuleEdit.h"
#include "console/mds/UFL_DeviceList.h"
#include "console/mds/tests/PermitFixture.h"

#include "console/core/U_AppOptions.h"
#include "console/services/U_BoxCharset.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace kro::console {
namespace {

using test::TNotice;

// Drives the group editor against a permit database that Open seeds anew for each engine row, or
// for sqlite alone in the font case. An editor gets its data through D.PermitContext() and puts
// its group's node into Tree, so a case can save in one dialog and hand the node to the next.
// Results are read outside the dialog: tables through D.Rows, sent notices in D.PermitNotices,
// message boxes in D.Boxes. Rules reach the table as soon as they are added, while the group,
// device marks and assignments wait for Save; the cancel and failure cases rest on that
// difference.
class UFE_PermitGroupEditTest : public QObject {
    Q_OBJECT
    test::TPermitDatabase D;
    // Owns the group nodes. A pointer from GroupNode() therefore stays valid after its dialog is
    // gone, until Open removes the rows.
    QStandardItemModel Tree{0, ptCount};

    // Returns false when the engine can't be opened, and callers then skip. Tree and the notices
    // are emptied first because both members outlive a single data row, and notices are compared
    // as whole lists.
    bool Open(const QString& Engine) {
        Tree.removeRows(0, Tree.rowCount());
        D.PermitNotices.clear();
        if (!D.OpenPermit(Engine.toStdString())) {
            return false;
        }
        D.AddGroup(0, QStringLiteral("Root"), 0);
        for (const int id : {1001, 1002, 1003}) {
            D.AddSwitch(id, QStringLiteral("sw%1").arg(id), 0, QStringLiteral("1.0.0"));
        }
        // Comes after the last switch, since the pickers take their nodes from D.Devices and must
        // find all three under Root.
        D.Devices.RebuildTree();
        return true;
    }
    // A rule through the rule editor, as "&Add Rule" makes it.
    void AddRule(TFM_PermitGroupEdit& E, const QString& Name, const QString& IP) {
        // Row -1 stands for a new rule. The rule is stored under the editor's group code even
        // though a new group has no row of its own yet. A QVERIFY that fails in here leaves only
        // this helper; the calling case runs on.
        TFM_MDSPermitRuleEdit r(&E, D.PermitContext(), E.RuleGrid(), -1, E.GroupCode());
        r.EB_RuleName->setText(Name);
        r.Ra_ProtocolTCP->click();
        r.EB_SIP->setText(IP);
        QVERIFY(r.Save());
    }
    // Puts the devices not yet in the grid into it: those already there leave the picker first,
    // then the tick on node 0 (Root) spreads down to every switch below it.
    void TickAll(TFM_PermitGroupEdit& E) {
        E.DevicePicker()->RemoveAlradyAddedDevice();
        E.DevicePicker()->SetTick(E.DevicePicker()->FindNode(0), TFM_DeviceList::kChecked);
        E.DevicePicker()->AddTicked();
    }
    // Sorted by Rule_ID, so the expected lists depend on the order of the ids, not on the order in
    // which an engine happens to return rows.
    QStringList RuleNames(int Group) {
        return D.Rows(
            QStringLiteral("SELECT RuleName FROM PermitRule WHERE Group_ID = %1 ORDER BY Rule_ID").arg(Group));
    }

private Q_SLOTS:
    // Supplies the Engine column for the cases that delegate to it. Qt Test takes a slot ending in
    // _data as a data function, so this one doesn't run as a case.
    void Engines_data() { test::EngineRows(); }

    // New: 2 rules x 3 devices, one notice 40. Edit: one device removed, name changed; 43 then 40.
    void SaveNewThenEdit_data() { Engines_data(); }
    void SaveNewThenEdit() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // Declared outside the block because the second dialog edits the node that the first one
        // created.
        QStandardItem* node = nullptr;
        {
            // The fourth argument is the node of the group to edit, null for a new group; the
            // fifth is the parent node to start with.
            TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
            QVERIFY(e.Ready());
            // The code is fixed before anything is saved, so that rules added in the meantime can
            // already carry it.
            QCOMPARE(e.GroupCode(), 100);
            QCOMPARE(e.windowTitle(), QStringLiteral("  Registration new MDS rule group."));
            QVERIFY(!e.PE_Parent->isEnabled()); // only "Root" to pick
            AddRule(e, QStringLiteral("R1"), QStringLiteral("10.0.0.1"));
            AddRule(e, QStringLiteral("R2"), QStringLiteral("10.0.0.2"));
            e.cxPageControl1->setCurrentIndex(1);
            QCOMPARE(e.BTN_Add->text(), QStringLiteral("&Add Device"));
            TickAll(e);
            QCOMPARE(e.DeviceGrid().rowCount(), 3);
            e.EB_Name->setText(QStringLiteral(" Office A  1"));
            // The leading space is dropped and each inner space becomes one underscore, so the two
            // spaces before "1" give two underscores.
            e.NameExit();
            QCOMPARE(e.EB_Name->text(), QStringLiteral("Office_A__1"));
            kro::test::SaveWidgetShot(e, QStringLiteral("FM_PermitGroupEdit"));
            QVERIFY(e.Save());
            node = e.GroupNode();
        }
        // Comparing the whole vector also proves that no second notice was sent.
        QCOMPARE(D.PermitNotices, (std::vector<TNotice>{{1113, 40, 100, QStringLiteral("Office_A__1")}}));
        // The name fills both GroupName and Descript. With no parent node given, ParentCode is -1.
        QCOMPARE(D.Rows(QStringLiteral(
                     "SELECT GroupCode, GroupName, Descript, ParentCode FROM MgmtGroup WHERE GroupType = 80")),
                 QStringList{QStringLiteral("100|Office_A__1|Office_A__1|-1")});
        // 2 rules x 3 devices give 6 rows, each with its own Mgmt_ID, and all of them share one
        // SaveTime.
        QCOMPARE(D.Rows(QStringLiteral(
                     "SELECT COUNT(*), COUNT(DISTINCT Mgmt_ID), COUNT(DISTINCT SaveTime) FROM PermitDevice")),
                 QStringList{QStringLiteral("6|6|1")});
        QCOMPARE(D.Rows(QStringLiteral("SELECT DISTINCT LastPermit FROM Device")), QStringList{QStringLiteral("0")});
        QVERIFY(node != nullptr);
        QCOMPARE(node->text(), QStringLiteral("Office_A__1"));

        // Notices accumulate, so without this the 40 of the first save would head the list
        // compared below.
        D.PermitNotices.clear();
        {
            TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, node, nullptr);
            QVERIFY(e.Ready());
            QCOMPARE(e.RuleGrid().rowCount(), 2);
            QCOMPARE(e.DeviceGrid().rowCount(), 3);
            // RemoveSelected works on the page in front: here a device goes, while in the cancel
            // case, with the page left as it opens, rules go.
            e.cxPageControl1->setCurrentIndex(1);
            // Row 0 is device 1001, which is why 1002 and 1003 are the ones left in the table.
            e.gtv_Device->setCurrentIndex(e.DeviceGrid().index(0, dgName));
            e.RemoveSelected();
            QCOMPARE(e.DeviceGrid().rowCount(), 2);
            QVERIFY(e.DevicePicker()->FindNode(1001) != nullptr); // offered again
            e.EB_Name->setText(QStringLiteral("Lab"));
            QVERIFY(e.Save());
        }
        // Order counts here: 43 comes before 40, and both already carry the new name with the
        // unchanged code 100.
        QCOMPARE(D.PermitNotices, (std::vector<TNotice>{{1113, 43, 100, QStringLiteral("Lab")},
                                                        {1113, 40, 100, QStringLiteral("Lab")}}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT DISTINCT Device_ID FROM PermitDevice ORDER BY Device_ID")),
                 (QStringList{"1002", "1003"}));
        // Each rule's Comment holds the group name, so a rename has to rewrite all the group's
        // rules; one distinct value shows that none kept "Office_A__1".
        QCOMPARE(D.Rows(QStringLiteral("SELECT DISTINCT Comment FROM PermitRule")), QStringList{QStringLiteral("Lab")});
        // The edit updates the existing tree item in place; the pointer from the first dialog
        // shows the new name.
        QCOMPARE(node->text(), QStringLiteral("Lab"));
    }

    // A new group without rules or devices gets its row and 40; a taken or empty name is refused in a box.
    void EmptyGroupAndNames_data() { Engines_data(); }
    void EmptyGroupAndNames() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_PermitGroupEdit first(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
        first.EB_Name->setText(QStringLiteral("Lab"));
        QVERIFY(first.Save());
        QCOMPARE(D.PermitNotices, (std::vector<TNotice>{{1113, 40, 100, QStringLiteral("Lab")}}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitDevice")), QStringList{"0"});

        TFM_PermitGroupEdit second(nullptr, D.PermitContext(), Tree, nullptr, first.GroupNode());
        QCOMPARE(second.PE_Parent->text(), QStringLiteral("Lab"));
        QVERIFY(second.PE_Parent->isEnabled());
        second.EB_Name->setText(QStringLiteral("Lab"));
        // The new group would sit below "Lab", not beside it, and is still refused: a name is
        // taken even when the parents differ.
        QVERIFY(!second.Save());
        // A name of spaces alone counts as empty, even though NameExit has not run.
        second.EB_Name->setText(QStringLiteral("   "));
        QVERIFY(!second.Save());
        QCOMPARE(D.Boxes, (QStringList{QStringLiteral("Error: \"Lab\" is already registered. "),
                                       QStringLiteral("Error:  Please type the group name.")}));
        second.EB_Name->setText(QStringLiteral("Sub"));
        QVERIFY(second.Save());
        // The tree and the table must agree on the parent: the node hangs below the first group's
        // node, and ParentCode is that group's code, 100.
        QCOMPARE(second.GroupNode()->parent(), first.GroupNode());
        QCOMPARE(D.Rows(QStringLiteral("SELECT ParentCode FROM MgmtGroup WHERE GroupName = 'Sub'")),
                 QStringList{"100"});
        // One notice for each of the two successful saves; the two refused ones added none.
        QCOMPARE(D.PermitNotices.size(), std::size_t(2));
    }

    // Cancel of a new group removes its rules; Cancel of an edit puts back exactly its own rules, also after
    // another group was edited; removing two selected rules asks once.
    void CancelRestoresTheGroupsRules_data() { Engines_data(); }
    void CancelRestoresTheGroupsRules() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        {
            TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
            AddRule(e, QStringLiteral("Gone"), QStringLiteral("10.0.0.9"));
            // The rule is in the table before any save, so Cancel has to delete it and can't
            // merely drop it from the grid.
            QCOMPARE(RuleNames(e.GroupCode()), QStringList{QStringLiteral("Gone")});
            e.BTN_Cancel->click();
            QCOMPARE(RuleNames(e.GroupCode()), QStringList());
        }
        QVERIFY(D.PermitNotices.empty());
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                                      "(80, 1, 'G1', 0), (80, 2, 'G2', 0)")));
        TPermitStore store(*D.Db);
        // Writes straight to the store with chosen ids, so that the groups hold known rules
        // without an editor having been open.
        const auto rule = [&](int ID, int Group, const char* Name) {
            TPermitRule r;
            r.RuleID = ID;
            r.GroupID = Group;
            r.RuleName = QString::fromLatin1(Name);
            r.SrcIP = QStringLiteral("10.0.0.1");
            QVERIFY(store.InsertRule(r, QString::number(Group)));
        };
        rule(11, 1, "A1");
        rule(12, 1, "A2");
        rule(13, 1, "A3");
        rule(21, 2, "B1");
        QList<QStandardItem*> g1 = MakeTreeRow();
        QList<QStandardItem*> g2 = MakeTreeRow();
        Tree.appendRow(g1);
        Tree.appendRow(g2);
        // The editor finds its group through the tree node, so rows inserted by SQL need matching
        // nodes with the same codes, 1 and 2.
        SetGroupRow(Tree, g1.first(), {1, 0, QStringLiteral("G1"), QStringLiteral("G1")});
        SetGroupRow(Tree, g2.first(), {2, 0, QStringLiteral("G2"), QStringLiteral("G2")});
        {
            // Opening and saving G2 first would expose rules carried over from one edit to the
            // next: B1 must neither enter G1's snapshot nor vanish when G1 is cancelled.
            TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, g2.first(), nullptr);
            QVERIFY(e.Save());
        }
        {
            TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, g1.first(), nullptr);
            QCOMPARE(e.Snapshot().size(), std::size_t(3));
            AddRule(e, QStringLiteral("New"), QStringLiteral("10.0.0.5"));
            // The grid holds A1, A2, A3, New, and rows 0 and 2 are picked with a gap between them.
            // Once row 0 is gone, A3 moves to row 1 and New to row 2, so a removal using the old
            // row numbers would delete New instead of A3.
            e.gTV_Rule->selectionModel()->select(e.RuleGrid().index(0, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            e.gTV_Rule->selectionModel()->select(e.RuleGrid().index(2, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            D.Boxes.clear();
            e.RemoveSelected();
            QCOMPARE(D.Boxes, QStringList{QStringLiteral("Delete.?  Do you want to delete selected rules?")});
            // The deletion is in the table at once, so the cancel below must both bring back A1
            // and A3 and delete New.
            QCOMPARE(RuleNames(1), (QStringList{"A2", "New"}));
            QCOMPARE(e.RuleGrid().rowCount(), 2);
            e.CancelEdit();
        }
        QCOMPARE(RuleNames(1), (QStringList{"A1", "A2", "A3"}));
        QCOMPARE(RuleNames(2), QStringList{"B1"});
    }

    // OK shows the save's steps: the bar appears at 0 with one step per device mark and per assignment, OK and
    // Cancel stay disabled throughout, and afterwards the bar is hidden and reset and the buttons work again.
    void SaveShowsItsSteps_data() { Engines_data(); }
    void SaveShowsItsSteps() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
        AddRule(e, QStringLiteral("R1"), QStringLiteral("10.0.0.1"));
        AddRule(e, QStringLiteral("R2"), QStringLiteral("10.0.0.2"));
        TickAll(e);
        e.EB_Name->setText(QStringLiteral("Lab"));
        QVERIFY(e.permit_progress->isHidden());
        struct TStep {
            int Value, Maximum;
            bool Shown, ButtonsOff;
            QString Assigned; // assignment rows the save's transaction holds at the step
            bool operator==(const TStep&) const = default;
        };
        std::vector<TStep> steps;
        // The slot runs inside Save, at the moment the bar moves, so it sees the buttons and the
        // row count as they are at that step.
        connect(e.permit_progress, &QProgressBar::valueChanged, &e, [&](int Value) {
            // Resetting the bar sets its value to minimum - 1, here -1, and that signals too; it
            // is not a step.
            if (Value >= 0) {
                steps.push_back({Value, e.permit_progress->maximum(), !e.permit_progress->isHidden(),
                                 !e.BTN_OK->isEnabled() && !e.BTN_Cancel->isEnabled(),
                                 D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitDevice")).value(0)});
            }
        });
        QVERIFY(e.Save());
        // 3 device marks, then 2 rules x 3 devices: 9 steps after the 0.
        std::vector<TStep> expected;
        // Steps 1 to 3 mark devices and leave the count at 0; from step 4 each adds one
        // assignment, so step 4 expects 1 row and step 9 expects 6.
        for (int v = 0; v <= 9; ++v) {
            expected.push_back({v, 9, true, true, QString::number(std::max(0, v - 3))});
        }
        // Turns the steps into text so that a failed comparison prints them; step 5, for example,
        // reads "5/9 shown off:2".
        const auto text = [](const std::vector<TStep>& List) {
            QStringList out;
            for (const TStep& t : List) {
                out << QStringLiteral("%1/%2%3%4:%5")
                           .arg(t.Value)
                           .arg(t.Maximum)
                           .arg(t.Shown ? QStringLiteral(" shown") : QString())
                           .arg(t.ButtonsOff ? QStringLiteral(" off") : QString())
                           .arg(t.Assigned);
            }
            return out.join(QLatin1Char(','));
        };
        QCOMPARE(text(steps), text(expected));
        QVERIFY(e.permit_progress->isHidden());
        // This is the value QProgressBar::reset() leaves, distinct from a bar standing at 0.
        QCOMPARE(e.permit_progress->value(), e.permit_progress->minimum() - 1);
        QVERIFY(e.BTN_OK->isEnabled() && e.BTN_Cancel->isEnabled());
    }

    // In a Japanese console the parent and name boxes prefer the Japanese fonts and take the Japanese locale; in
    // a Korean or English one they stay as any box is.
    void JapaneseConsoleBoxes_data() {
        QTest::addColumn<QByteArray>("Lang");
        QTest::addColumn<bool>("Japanese");
        QTest::newRow("JAP") << QByteArray("JAP") << true;
        QTest::newRow("KOR") << QByteArray("KOR") << false;
        QTest::newRow("ENG") << QByteArray("ENG") << false;
    }
    void JapaneseConsoleBoxes() {
        QFETCH(QByteArray, Lang);
        QFETCH(bool, Japanese);
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("engine not available");
        }
        // The language must be in place before the editor is built, because the boxes are checked
        // right after construction.
        test::TestOptions options("[Init]\nHost=127.0.0.1\nLang=" + Lang + "\n");
        QCOMPARE(AppOptions()->Language == kLangJapanese, Japanese);
        TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
        const QStringList japanese = JapaneseFontFamilies();
        for (QWidget* box : {static_cast<QWidget*>(e.PE_Parent), static_cast<QWidget*>(e.EB_Name)}) {
            QCOMPARE(box->locale().language() == QLocale::Japanese, Japanese);
            // Qt sets this attribute when a widget is given a font of its own, not when it
            // inherits the dialog's, so it tells the two apart.
            QCOMPARE(box->testAttribute(Qt::WA_SetFont), Japanese);
            if (Japanese) {
                // Only the head of the list is compared; further families may follow the Japanese
                // ones.
                QCOMPARE(box->font().families().mid(0, japanese.size()), japanese);
            }
        }
        // The grids and buttons keep the dialog's own font.
        QVERIFY(!e.gTV_Rule->testAttribute(Qt::WA_SetFont));
    }

    // The database fails in the middle of the save: the tables stay as they were, nothing is sent, the error is
    // shown and the dialog stays open. No identifier from the server: nothing written either.
    void FailedSaveChangesNothing_data() { Engines_data(); }
    void FailedSaveChangesNothing() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_PermitGroupEdit e(nullptr, D.PermitContext(), Tree, nullptr, nullptr);
        AddRule(e, QStringLiteral("R1"), QStringLiteral("10.0.0.1"));
        TickAll(e);
        e.EB_Name->setText(QStringLiteral("Lab"));
        // Covers what a save would change apart from PermitDevice, which is left out because that
        // table is dropped below and could no longer be queried.
        const auto state = [&] {
            return D.Rows(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup")) +
                   D.Rows(QStringLiteral("SELECT DEVICE_ID, LastPermit FROM Device ORDER BY DEVICE_ID")) +
                   D.Rows(QStringLiteral("SELECT Rule_ID, Comment FROM PermitRule"));
        };
        // Taken after AddRule, so the rule already stored belongs to the state that a failed save
        // must leave alone.
        const QStringList was = state();
        D.NoKeyOf = 10;
        QVERIFY(!e.Save());
        QCOMPARE(state(), was);
        D.NoKeyOf = 0;
        // Device marks come before assignments in a save, so the missing table stops it after rows
        // have been changed; an equal state then proves the rollback.
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE PermitDevice")));
        // Drops whatever the first failure showed, so the count below belongs to the second one
        // alone.
        D.Boxes.clear();
        QVERIFY(!e.Save());
        QCOMPARE(D.Boxes.size(), 1);
        QCOMPARE(state(), was);
        QVERIFY(D.PermitNotices.empty());
        QVERIFY(e.BTN_OK->isEnabled() && e.BTN_Cancel->isEnabled());
        QVERIFY(e.permit_progress->isHidden());
        // A new group gets its node only when a save succeeds.
        QCOMPARE(e.GroupNode(), nullptr);
    }
};

KRO_WIDGET_TEST(UFE_PermitGroupEditTest)

} // namespace
} // namespace kro::console

#include "UFE_PermitGroupEdit_test.moc"
