// The IP user editor, the user finder, the group picker and the group editor on each engine: which names a group
// takes, how the picker nests groups whatever order the table gives them in, and which texts the finder matches.

#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_FindUser.h"
#include "console/ipm/UF_GroupTree.h"
#include "console/ipm/UF_IpGroupEditDlg.h"

#include "console/ipm/tests/IpmFixture.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace kro::console {
namespace {

// The tree as text: "name[child,child],name".
QString Dump(const QTreeWidgetItem* Node) {
    // Column 0 holds the group name. A leaf prints as the bare name, because brackets are added
    // only when there are children.
    QString text = Node->text(0);
    if (Node->childCount() > 0) {
        QStringList children;
        for (int i = 0; i < Node->childCount(); ++i) {
            children << Dump(Node->child(i));
        }
        text += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return text;
}
// Joins the top-level items in their tree order, so a comparison with this text checks the order
// of the groups as well as their nesting.
QString Dump(const QTreeWidget& Tree) {
    QStringList top;
    for (int i = 0; i < Tree.topLevelItemCount(); ++i) {
        top << Dump(Tree.topLevelItem(i));
    }
    return top.join(QLatin1Char(','));
}

// D is shared by the cases and by their data rows, since Qt Test runs them on one object, so a
// case has to call Open before it touches the database or reads the recorded boxes and beeps. A
// Q_OBJECT class in a .cpp also needs the .moc include at the end of the file.
class UE_IPUserTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    // Gives a case its starting state: empty recorders and the groups and users below. The result
    // is false when the engine does not open or when one of the two inserts fails.
    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        // UserNames compares the beep count with an exact number, so a count left by an earlier
        // data row would break it.
        D.Beeps = 0;
        if (!D.Open(Engine.toStdString())) {
            return false;
        }
        // Children before their parents; codes 1 and 10 side by side; a group whose parent does not exist; a
        // permit-rule group of the same code that the user groups never show.
        return D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                                     "(30, 2, 'Two', 10), (30, 10, 'Ten', 1), (30, 1, 'One', 0), "
                                     "(30, 5, 'Orphan', 99), (30, 11, 'Eleven', 0), (80, 3, 'Rules', 0)")) &&
               D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES "
                                     "(5, 'Kim', 'One'), (6, 'Lee', ''), (7, '50%_off', 'Ten')"));
    }

private Q_SLOTS:
    // Supplies the Engine column that the tests fetch. Qt Test does not run a slot ending in _data
    // as a test, so the other _data slots can call it.
    void Engines_data() { test::EngineRows(); }

    void PickerNesting_data() { Engines_data(); }
    void PickerNesting() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        QWidget owner;
        TFM_GroupTree* picker = CreateGroupTree(&owner, D.Db.get());
        struct TCase {
            const char* OwnName;
            bool ListAll;
            const char* Tree;
        };
        // One and Eleven have parent 0 and hang under Root; Orphan names parent 99, which no row
        // has, so it stands beside Root. With Ten left out, Two (parent 10) loses its parent in
        // the same way and also goes to the top. The own name counts only when ListAll is false,
        // and "Nobody" matches no group, so nothing is left out. Rules has type 80 and is filtered
        // out by the 30 passed below.
        for (const TCase& c : {
                 TCase{"", true, "Root[One[Ten[Two]],Eleven],Orphan"},
                 TCase{"Ten", true, "Root[One[Ten[Two]],Eleven],Orphan"},
                 TCase{"Ten", false, "Root[One,Eleven],Two,Orphan"}, // the own group's children move up
                 TCase{"Nobody", false, "Root[One[Ten[Two]],Eleven],Orphan"},
             }) {
            // The same picker is loaded again for each case, so a load has to replace the previous
            // tree; otherwise the dump would hold the groups twice.
            picker->LoadGroups(30, QString::fromLatin1(c.OwnName), c.ListAll);
            QCOMPARE(Dump(*picker->Tree_UserGroup), QString::fromLatin1(c.Tree));
        }
        QVERIFY(picker->BTN_OK->isEnabled());
        // Picking: a group, "Root" (0), then Cancel clears the pick.
        picker->Tree_UserGroup->setCurrentItem(picker->Tree_UserGroup->topLevelItem(0)->child(0)->child(0));
        // The current item is Root > One > Ten, a path that exists because the last case above
        // loaded the full tree. Select turns the current item into GroupName and GroupCode.
        picker->Select();
        QCOMPARE(picker->GroupName(), QStringLiteral("Ten"));
        QCOMPARE(picker->GroupCode(), 10);
        picker->Tree_UserGroup->setCurrentItem(picker->Tree_UserGroup->topLevelItem(0));
        picker->Select();
        QCOMPARE(picker->GroupName(), QStringLiteral("Root"));
        QCOMPARE(picker->GroupCode(), 0);
        // After Cancel the code is 0, the same as for a picked "Root"; only the empty name tells
        // the two apart.
        picker->Cancel();
        QCOMPARE(picker->GroupName(), QString());
        QCOMPARE(picker->GroupCode(), 0);
        picker->show();
        kro::test::SaveWidgetShot(*picker, QStringLiteral("FM_GroupTree"));

        // From another tree: rows of another kind and the own row are left out with their subtrees.
        QStandardItemModel source(0, 5);
        // Builds one row of five cells: name, code, parent code, an empty cell and the kind. The
        // values go in as variants, so the codes stay numbers and do not become text.
        const auto row = [](const QString& Name, int Code, int Parent, int Kind) {
            QList<QStandardItem*> cells;
            for (const QVariant& v : {QVariant(Name), QVariant(Code), QVariant(Parent), QVariant(), QVariant(Kind)}) {
                // The model takes ownership of the cells once the row is appended, so nothing here
                // deletes them.
                auto* cell = new QStandardItem;
                cell->setData(v, Qt::DisplayRole);
                cells << cell;
            }
            return cells;
        };
        source.appendRow(row(QStringLiteral("G1"), 1, 0, 0));
        source.item(0)->appendRow(row(QStringLiteral("G2"), 2, 1, 0));
        source.item(0)->appendRow(row(QStringLiteral("rule"), 9, 1, 1));
        // child(1) is "rule". This row has kind 0 and would be listed on its own merits; it must
        // vanish only because the row above it is left out.
        source.item(0)->child(1)->appendRow(row(QStringLiteral("under rule"), 3, 9, 0));
        source.appendRow(row(QStringLiteral("Own"), 4, 0, 0));
        source.item(1)->appendRow(row(QStringLiteral("under own"), 5, 4, 0));
        picker->LoadFromTree(source, QStringLiteral("Own"));
        // Unlike the tree from LoadGroups, G1 stands beside "Root" here and not under it.
        QCOMPARE(Dump(*picker->Tree_UserGroup), QStringLiteral("Root,G1[G2]"));
        picker->Tree_UserGroup->setCurrentItem(picker->Tree_UserGroup->topLevelItem(0));
        picker->Select();
        // "Root" gives -1 after LoadFromTree but 0 after LoadGroups, so code that reads the pick
        // has to know which load filled the tree.
        QCOMPARE(picker->GroupCode(), -1);
    }

    void UserNames_data() { Engines_data(); }
    void UserNames() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            const char* Group;
            std::int64_t EditCode; // -1: a new user
            const char* Refusal;
            const char* Stored; // the row of the saved code
        };
        // A name must be unique within its group, not in the whole table. The cases share one
        // database and build on each other: the first adds a second Kim in Ten, while user 5 stays
        // in One and causes the refusal of the second. In the fifth, the only Kim in One is the
        // edited user itself, which must not count as a duplicate. " Lee " shows that the name is
        // trimmed before the check, and "  " that blanks alone count as no name.
        for (const TCase& c : {
                 TCase{"Kim", "Ten", -1, "", "Kim|Ten"}, // taken in another group
                 TCase{"Kim", "One", -1, "registered.: Kim is already registered.", ""},
                 TCase{"Lee", "Root", -1, "registered.: Lee is already registered.", ""}, // "Root" is the empty group
                 TCase{"Park", "Root", -1, "", "Park|"},
                 TCase{"Kim", "One", 5, "", "Kim|One"}, // an edit without a rename
                 TCase{" Lee ", "Root", 5, "registered.: Lee is already registered.", ""},
                 TCase{"  ", "One", -1, "Error: Please, Input Name.", ""},
             }) {
            // The refusal check below compares the whole list of boxes, so it may hold only those
            // of this case.
            D.Boxes.clear();
            TFE_IPUser editor(nullptr, D.Context());
            editor.SetIpUserCode(c.EditCode);
            QCOMPARE(editor.windowTitle(), c.EditCode == -1 ? QStringLiteral(" Register IP User Info...")
                                                            : QStringLiteral(" Edit IP User Info..."));
            if (c.EditCode != -1) {
                // Opened as the list opens Kim: the stored name and group.
                editor.SetIpUserName(QStringLiteral("Kim"));
                // These setters give the values the editor was opened with; the EB_ fields filled
                // next hold what the operator leaves in them.
                editor.SetGroupName(QStringLiteral("One"));
            }
            editor.EB_Group->setText(QString::fromLatin1(c.Group));
            editor.EB_Name->setText(QString::fromLatin1(c.Name));
            // The blanks around the number must not reach the table: the row is expected to end in
            // "|010".
            editor.EB_Phone->setText(QStringLiteral(" 010 "));
            const bool saved = editor.Save();
            QVERIFY2(saved == (c.Refusal[0] == 0), c.Name);
            if (!saved) {
                // A refusal shows exactly one box. There is no saved row to look up, so the rest
                // of the loop body is skipped.
                QCOMPARE(D.Boxes, QStringList{QString::fromLatin1(c.Refusal)});
                continue;
            }
            // For a new user the code is known only after the save, so it is read from the editor
            // and not from the case.
            QCOMPARE(D.Rows(QStringLiteral("SELECT IPUserName, GroupName, PHONE FROM IP_Users WHERE IPUserCode = %1")
                                .arg(editor.IpUserCode())),
                     QStringList{QString::fromLatin1(c.Stored) + QStringLiteral("|010")});
            // This holds for new users too: a successful save moves the editor from registering to
            // editing.
            QCOMPARE(editor.EditMode(), TFE_IPUser::em_Edit);
        }
        // The picker of an edited user leaves out the user's present group.
        TFE_IPUser editor(nullptr, D.Context());
        editor.SetIpUserCode(5);
        editor.SetGroupName(QStringLiteral("One"));
        editor.EB_Group->setText(QStringLiteral("One"));
        editor.DropGroups();
        // Splitting at commas works only because no group in this tree has two children; a comma
        // inside brackets would cut an entry in two. With One left out, Eleven remains under Root
        // and Ten moves to the top, taking Two with it.
        QStringList top = Dump(*editor.GroupPicker()->Tree_UserGroup).split(QLatin1Char(','));
        QCOMPARE(top.takeFirst(), QStringLiteral("Root[Eleven]"));
        // Root must come first, but the order of the remaining top groups is not part of this
        // check.
        top.sort();
        QCOMPARE(top, (QStringList{QStringLiteral("Orphan"), QStringLiteral("Ten[Two]")}));
        QTreeWidget& groups = *editor.GroupPicker()->Tree_UserGroup;
        // Without a recursive flag, findItems looks at top-level items only. Ten is found because
        // leaving out One moved it there.
        groups.setCurrentItem(groups.findItems(QStringLiteral("Ten"), Qt::MatchExactly).value(0));
        editor.GroupPicker()->Select();
        QCOMPARE(editor.EB_Group->text(), QStringLiteral("Ten"));
        QCOMPARE(editor.ParentCode(), 10);
        // Cancel clears the picker's own pick, as PickerNesting shows, but the group already taken
        // over by the editor must stay.
        editor.GroupPicker()->Cancel();
        QCOMPARE(editor.EB_Group->text(), QStringLiteral("Ten"));
        editor.AddAddress(QStringLiteral("10.0.0.1"), QStringLiteral("00-1A-2B-3C-4D-5E"));
        editor.show();
        kro::test::SaveWidgetShot(editor, QStringLiteral("FE_IPUser"));
        // A user row of the list without a user beeps and opens nothing.
        QStandardItemModel list(1, 11);
        // Column 8 is the only filled cell, and its -1 means no user. The index passed on is that
        // of column 0 in the same row.
        list.setData(list.index(0, 8), -1);
        QCOMPARE(EditIPUser(nullptr, list.index(0, 0), D.Context()), -1);
        QCOMPARE(EditIPUserData(nullptr, TIpUserData{}, QString(), QString(), D.Context()), -1);
        // One beep for each of the two refused calls; the count started at 0 in Open.
        QCOMPARE(D.Beeps, 2);
        QCOMPARE(ReadIpUserData(*D.Db, 7).IpUserName, QStringLiteral("50%_off"));
        // A code without a row reads back as -1 and not as the code asked for.
        QCOMPARE(ReadIpUserData(*D.Db, 70).IpUserCode, -1);
    }

    // The group picker opens from the editor's button beside the editor, level with the group field: it covers
    // none of the editor's fields or buttons, and lies on the screen.
    void PickerCoversNoField() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("engine not available");
        }
        TFE_IPUser editor(nullptr, D.Context());
        // Placed near the left edge, which leaves the width to the right of the editor for the
        // picker.
        editor.move(20, 150);
        editor.show();
        // Global positions are reliable only once the window is on the screen, so the click and
        // the measuring wait for it.
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::mouseClick(editor.BTN_Group, Qt::LeftButton);
        TFM_GroupTree* picker = editor.GroupPicker();
        QTRY_VERIFY(picker->isVisible());
        // The frame geometry includes the title bar and borders, so the window frame may not cover
        // a field either.
        const QRect shown = picker->frameGeometry();
        QVERIFY(qAbs(picker->pos().y() - editor.EB_Group->mapToGlobal(QPoint(0, 0)).y()) <= 4);
        // findChildren goes through the whole object tree and can also return widgets that belong
        // to another window. The window() test below drops those, so the picker is not compared
        // with its own buttons and tree.
        for (QWidget* field : editor.findChildren<QWidget*>()) {
            if (!field->isVisible() || field->window() != &editor ||
                !(qobject_cast<QLineEdit*>(field) != nullptr || qobject_cast<QAbstractButton*>(field) != nullptr ||
                  qobject_cast<QTreeWidget*>(field) != nullptr)) {
                continue;
            }
            // A widget's own position is relative to its parent, so it is mapped to the screen to
            // be comparable with the picker's frame.
            const QRect place(field->mapToGlobal(QPoint(0, 0)), field->size());
            QVERIFY2(!shown.intersects(place), qPrintable(field->objectName()));
        }
        if (const QScreen* screen = editor.screen()) {
            // The available geometry leaves out space reserved by the desktop, such as a task bar.
            QVERIFY(screen->availableGeometry().contains(shown));
        }
        kro::test::SaveWidgetShot(*picker, QStringLiteral("FM_GroupTree_beside_editor"));
        picker->Cancel();
    }

    void Finder_data() { Engines_data(); }
    void Finder() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_FindUser finder(nullptr, *D.Db);
        struct TCase {
            const char* Text;
            const char* Users;
        };
        // "%" and "_" are wildcards in SQL LIKE but must match only themselves here, and a lone
        // quote must find nothing without breaking the query. "kI" shows that case is ignored. "e"
        // finds only Lee, although Kim's group One and the group Ten of 50%_off contain an e, so
        // group names are not searched. The empty text lists the three users by name, not in the
        // order they were inserted.
        for (const TCase& c : {TCase{"", "50%_off,Kim,Lee"}, TCase{"%", "50%_off"}, TCase{"_", "50%_off"},
                               TCase{"kI", "Kim"}, TCase{"'", ""}, TCase{"e", "Lee"}}) {
            finder.EB_Find->setText(QString::fromLatin1(c.Text));
            // A search replaces the list of the one before, so the rows read below belong to this
            // text alone.
            finder.Search();
            QStringList users;
            for (int i = 0; i < finder.TL_FindList->topLevelItemCount(); ++i) {
                users << finder.TL_FindList->topLevelItem(i)->text(TFM_FindUser::colUser);
            }
            QCOMPARE(users.join(QLatin1Char(',')), QString::fromLatin1(c.Users));
        }
        finder.EB_Find->setText(QStringLiteral("Kim"));
        finder.Search();
        // Nothing was selected after the search, so the single hit has to be the focused row by
        // itself.
        QCOMPARE(finder.Focused().Code, 5);
        QCOMPARE(finder.Focused().GroupName, QStringLiteral("One"));
        finder.show();
        kro::test::SaveWidgetShot(finder, QStringLiteral("FM_FindUser"));
        finder.TL_FindList->clear();
        // With an empty list there is no focused row, and the code is -1.
        QCOMPARE(finder.Focused().Code, -1);
    }

    // Two operators edit user Kim (group One, phone "010"): the second saves first. The later save writes only what
    // its operator changed; a field both changed to different values refuses it with a box and writes nothing.
    void TwoOperators_data() { Engines_data(); }
    void TwoOperators() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            const char* SecondGroup;
            const char* SecondPhone;
            const char* FirstPhone;
            const char* FirstEMail;
            const char* Refusal; // empty: saved
            const char* Stored;  // name|group|phone|e-mail
        };
        // In the first case the first operator leaves the phone at 010, so the stored 020 must
        // survive while the e-mail k@x is written. In the second the first editor still shows One,
        // and writing it back would undo the move to Ten. In the third 010 became 020 in the table
        // and 030 in the editor, so the save is refused and 020 stays.
        for (const TCase& c : {
                 TCase{"other fields", "One", "020", "010", "k@x", "", "Kim|One|020|k@x"},
                 TCase{"group beside the phone", "Ten", "010", "030", "", "", "Kim|Ten|030|"},
                 TCase{"same field", "One", "020", "030", "",
                       "Error: Not saved: the user Kim was changed by another operator since you opened it (PHONE). "
                       "Close the editor and open it again to see the stored values.",
                       "Kim|One|020|"},
             }) {
            // The cases before have changed this row, so Kim is put back to the values both
            // editors are opened with.
            QVERIFY(D.Exec(QStringLiteral(
                "UPDATE IP_Users SET GroupName = 'One', Phone = '010', eMail = '' WHERE IPUserCode = 5")));
            D.Boxes.clear();
            // Each editor filled as the list fills it from its row of the user.
            const auto open = [](TFE_IPUser& Editor) {
                // The setters fix the opened values, and a save tells from them which fields the
                // operator changed. They have to match the row as reset above, or a field nobody
                // touched would look changed.
                Editor.SetIpUserCode(5);
                Editor.SetIpUserName(QStringLiteral("Kim"));
                Editor.SetGroupName(QStringLiteral("One"));
                Editor.EB_Group->setText(QStringLiteral("One"));
                Editor.SetPhoneNo(QStringLiteral("010"));
                Editor.SetEMail(QString());
                Editor.SetDescript(QString());
            };
            TFE_IPUser first(nullptr, D.Context());
            // The first editor has to be filled before the second one saves; that is what makes
            // its opened values out of date when its own save runs.
            open(first);
            {
                TFE_IPUser second(nullptr, D.Context());
                open(second);
                second.EB_Group->setText(QString::fromLatin1(c.SecondGroup));
                second.EB_Phone->setText(QString::fromLatin1(c.SecondPhone));
                // If this save fails, the recorded boxes are printed as the reason.
                QVERIFY2(second.Save(), qPrintable(D.Boxes.join(QLatin1Char('\n'))));
            }
            first.EB_Phone->setText(QString::fromLatin1(c.FirstPhone));
            first.EB_eMail->setText(QString::fromLatin1(c.FirstEMail));
            const QString refusal = QString::fromLatin1(c.Refusal);
            QVERIFY2(first.Save() == refusal.isEmpty(), c.Name);
            // A save that merges the changes of both operators must not show a box.
            QCOMPARE(D.Boxes, refusal.isEmpty() ? QStringList() : QStringList{refusal});
            // The row is read after a refusal as well, which proves that the refused save wrote
            // nothing.
            QCOMPARE(D.Rows(QStringLiteral("SELECT IPUserName, GroupName, Phone, eMail FROM IP_Users "
                                           "WHERE IPUserCode = 5")),
                     QStringList{QString::fromLatin1(c.Stored)});
        }
    }

    void GroupEditor() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        // The list's test in edit mode: only another group of the name counts.
        const auto otherGroup = [](const QString& Name) {
            // Stands for the other groups of the list. The edited group's own name, Ten, is not
            // among them, so keeping it is allowed.
            return Name == QLatin1String("One") || Name == QLatin1String("Eleven");
        };
        TFM_IpGroupEditDlg edit(nullptr, D.Db.get(), QStringLiteral("One"), QStringLiteral("Ten"), QStringLiteral("d"),
                                1, 30, otherGroup);
        QCOMPARE(edit.windowTitle(), QStringLiteral("Edit user group."));
        QCOMPARE(edit.PE_Parent->text(), QStringLiteral("One"));
        QVERIFY(edit.BTN_OK->isEnabled());
        // The group being edited cannot be its own parent, so the picker is loaded without it, and
        // its child Two moves to the top as in PickerNesting.
        QCOMPARE(Dump(*edit.Picker()->Tree_UserGroup), QStringLiteral("Root[One,Eleven],Two,Orphan"));
        // An empty name, blanks alone and the name of another group must each switch OK off as
        // soon as the text changes, without a click.
        for (const char* name : {"", "   ", "Eleven"}) {
            edit.EB_Name->setText(QString::fromLatin1(name));
            QVERIFY(!edit.BTN_OK->isEnabled());
        }
        edit.EB_Name->setText(QStringLiteral("Ten"));
        QVERIFY(edit.BTN_OK->isEnabled());
        edit.show();
        kro::test::SaveWidgetShot(edit, QStringLiteral("FM_IpGroupEditDlg"));

        // No group but "Root": no parent to choose.
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM MgmtGroup")));
        // The empty name makes this a registration, and the parent code 0 stands for "Root".
        TFM_IpGroupEditDlg fresh(nullptr, D.Db.get(), QString(), QString(), QString(), 0, 30, {});
        QCOMPARE(fresh.windowTitle(), QStringLiteral("Registration new user group."));
        QCOMPARE(fresh.PE_Parent->text(), QStringLiteral("Root"));
        QVERIFY(!fresh.PE_Parent->isEnabled());
        // OK starts disabled because the name is still empty.
        QVERIFY(!fresh.BTN_OK->isEnabled());
    }
};

KRO_WIDGET_TEST(UE_IPUserTest)

} // namespace
} // namespace kro::console

#include "UE_IPUser_test.moc"
