// The IP user list on each engine: how groups, users and their hosts are put together whatever order the tables
// give them in, which deletes and drops it takes (and that a refused or failed one changes nothing), a group
// rename with its users, and the export lines.

#include "console/ipm/UL_IPUser.h"

#include "console/ipm/UE_IPUser.h"

#include "console/ipm/tests/FreedRowWatch.h"
#include "console/ipm/tests/IpmFixture.h"
#include "console/services/FM_Prograss.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace kro::console {
namespace {

using L = TFL_IPUser;

// The tree as text: "name[child,child],name"; a host row shows as "@" and its address.
QString Dump(const QStandardItemModel& Model, const QModelIndex& Parent = {}) {
    QStringList rows;
    for (int r = 0; r < Model.rowCount(Parent); ++r) {
        const QModelIndex row = Model.index(r, 0, Parent);
        QString text = L::NodeType(row) == L::ntAddress ? u'@' + row.siblingAtColumn(L::c_IP).data().toString()
                                                        : row.data().toString();
        if (Model.rowCount(row) > 0) {
            text += u'[' + Dump(Model, row) + u']';
        }
        rows << text;
    }
    return rows.join(u',');
}

// The first row bearing Name in the name column (groups and users).
QModelIndex RowOf(const TFL_IPUser& List, const QString& Name) {
    return List.FindRowLocked(Name, L::c_Name);
}

// Clicks Cancel on the loading window once it reads Caption (the window stays over both reads of a load), or with
// AtEnd once it has counted all its rows.
class TCancelAt : public QObject {
public:
    explicit TCancelAt(QString Caption, bool AtEnd = false) : FCaption(std::move(Caption)) {
        connect(&FPoll, &QTimer::timeout, this, [this, AtEnd] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TFM_Prograss*>(w);
                const auto* caption =
                    form != nullptr ? form->findChild<QLabel*>(QStringLiteral("La_Caption")) : nullptr;
                if (caption != nullptr && form->isVisible() && caption->text().contains(FCaption) &&
                    (!AtEnd || form->Value() >= form->MaxValue())) {
                    FPoll.stop();
                    ++FClicks;
                    form->findChild<QPushButton*>(QStringLiteral("BTN_Cancel"))->click();
                    return;
                }
            }
        });
        FPoll.start(0);
    }
    int Clicks() const { return FClicks; }

private:
    QString FCaption;
    QTimer FPoll;
    int FClicks = 0;
};

class UL_IPUserTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    // Groups: B (code 10) read before its parent A (code 1); C; a group whose parent is missing; a permit-rule
    // group the list never shows. Users: U1 in A, U2 in B, T at the top, X in a group no row names, U1 again in
    // C. Hosts: two of U1 (one without VLAN and port), one without user, one of a user that does not exist.
    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        D.Beeps = 0;
        D.Answer = true;
        if (!D.Open(Engine.toStdString())) {
            return false;
        }
        return D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode, Descript) "
                                     "VALUES (30, 10, 'B', 1, 'bee'), (30, 1, 'A', 0, 'ay'), (30, 3, 'C', 0, ''), "
                                     "(30, 5, 'Orphan', 99, ''), (80, 7, 'Rules', 0, '')")) &&
               D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, Phone, EMail, Descript) "
                                     "VALUES (1, 'U1', 'A', '010', 'u1@x', 'one'), (2, 'U2', 'B', '', '', ''), "
                                     "(3, 'T', '', '', '', ''), (4, 'X', 'Missing', '', '', ''), "
                                     "(5, 'U1', 'C', '', '', '')")) &&
               D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UserCode, UserName, IP_Addr, "
                                     "MAC_Addr, VLAN, RX_Port, PhoneNo, Descript) VALUES "
                                     "(1, 167772161, 1, 1, 'U1', '10.0.0.1', '00-00-00-00-00-01', 5, 7, '11', 'pc'), "
                                     "(2, 167772162, 2, 1, 'U1', '10.0.0.2', '00-00-00-00-00-02', -1, -1, '', ''), "
                                     "(3, 167772163, 3, -1, '', '10.0.0.3', '00-00-00-00-00-03', 1, 1, '', ''), "
                                     "(4, 167772164, 4, 999, 'Gone', '10.0.0.4', '00-00-00-00-00-04', 1, 1, '', '')"));
    }

    std::unique_ptr<TFL_IPUser> List(bool MayChange = true, bool ShowEMail = false) {
        auto list = std::make_unique<TFL_IPUser>(nullptr, D.Context(MayChange), ShowEMail);
        list->Reload();
        return list;
    }

private Q_SLOTS:
    void Load_data() { test::EngineRows(); }
    void Load() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto list = List(true, true);
        // Names A to Z at every level; the missing group made at the top with a new key; the hosts of no (known)
        // user left out.
        QCOMPARE(Dump(*list->Model()), QStringLiteral("A[B[U2],U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing[X],Orphan,T"));
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupCode, GroupName, ParentCode FROM MgmtGroup WHERE GroupName = "
                                       "'Missing'")),
                 QStringList{QStringLiteral("100|Missing|0")});
        QCOMPARE(list->La_Count->text(), QStringLiteral("Group : 5 / User : 5 "));
        const QModelIndex u1 = RowOf(*list, QStringLiteral("U1"));
        QCOMPARE(u1.siblingAtColumn(L::c_Code).data().toInt(), 1);
        const QModelIndex full = list->Model()->index(0, 0, u1);
        const QModelIndex bare = list->Model()->index(1, 0, u1);
        // VLAN and port -1 show empty; the owner's e-mail on the host rows with the option on.
        QCOMPARE(
            (QStringList{
                full.siblingAtColumn(L::c_VLAN).data().toString(), full.siblingAtColumn(L::c_Port).data().toString(),
                full.siblingAtColumn(L::c_Phone).data().toString(), full.siblingAtColumn(L::c_eMail).data().toString(),
                full.siblingAtColumn(L::c_Descript).data().toString(),
                bare.siblingAtColumn(L::c_VLAN).data().toString(), bare.siblingAtColumn(L::c_Port).data().toString()}),
            (QStringList{"5", "7", "11", "u1@x", "pc", "", ""}));
        QVERIFY(list->BTN_Edit->isEnabled());
        QVERIFY(list->BTN_Delete->isEnabled());

        // Without the option the host rows carry no e-mail; a user whose group cannot be made (no key) stays at
        // the top level and nothing is written.
        QVERIFY(D.Exec(QStringLiteral("UPDATE IP_Users SET GroupName = 'Nowhere' WHERE IPUserCode = 4")));
        TIpmContext noKeys = D.Context();
        noKeys.NextID = [](std::int32_t) -> std::optional<std::int32_t> { return std::nullopt; };
        TFL_IPUser plain(nullptr, noKeys, false);
        plain.Reload();
        QCOMPARE(Dump(*plain.Model()), QStringLiteral("A[B[U2],U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing,Orphan,T,X"));
        QVERIFY(plain.Model()->index(0, L::c_eMail, RowOf(plain, QStringLiteral("U1"))).data().toString().isEmpty());
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE GroupName = 'Nowhere'")),
                 QStringList{QStringLiteral("0")});

        list->resize(760, 520);
        list->Tree()->expandAll();
        kro::test::SaveWidgetShot(*list, QStringLiteral("FL_IPUser"));

        // An empty list: nothing to edit, delete, find or export.
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM MgmtGroup")) && D.Exec(QStringLiteral("DELETE FROM IP_Users")));
        list->Reload();
        QCOMPARE(list->La_Count->text(), QStringLiteral("Group : 0 / User : 0 "));
        for (const QPushButton* b : {list->BTN_Edit, list->BTN_Delete, list->BTN_Export, list->BTN_Find}) {
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        }
    }

    void Delete_data() { test::EngineRows(); }
    void Delete() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto list = List();
        const QString users = QStringLiteral("SELECT IPUserCode FROM IP_Users ORDER BY IPUserCode");
        const QString hosts = QStringLiteral("SELECT Mgmt_ID, UserCode, UserName FROM RegIP_DATA ORDER BY Mgmt_ID");
        const QStringList hostsBefore = D.Rows(hosts);

        // A group with rows under it: refused before the question, nothing deleted.
        list->SelectRows({RowOf(*list, QStringLiteral("B")), RowOf(*list, QStringLiteral("T"))});
        list->Delete();
        QCOMPARE(D.Boxes,
                 QStringList{QStringLiteral(
                     "  User group Delete.: It could not be deleted \r\r  because of the subordinated group.")});
        QCOMPARE(D.Rows(users), (QStringList{"1", "2", "3", "4", "5"}));

        // Answered No: nothing.
        D.Boxes.clear();
        D.Answer = false;
        list->SelectRows({RowOf(*list, QStringLiteral("T"))});
        list->Delete();
        QCOMPARE(D.Rows(users).size(), 5);

        // A user with one of its host rows selected too: the user goes, its hosts lose their owner, the host
        // row itself deletes nothing more; an empty group goes with them.
        D.Answer = true;
        D.Boxes.clear();
        const QModelIndex u1 = RowOf(*list, QStringLiteral("U1"));
        list->SelectRows({list->Model()->index(0, 0, u1), u1, RowOf(*list, QStringLiteral("Orphan"))});
        list->Delete();
        QCOMPARE(D.Boxes.last(), QStringLiteral("  Deleted. : Deletion is completed successfully."));
        QCOMPARE(D.Rows(users), (QStringList{"2", "3", "4", "5"}));
        QCOMPARE(D.Rows(hosts), (QStringList{"1|-1|", "2|-1|", "3|-1|", "4|999|Gone"}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE GroupCode = 5")), QStringList{"0"});
        QCOMPARE(Dump(*list->Model()), QStringLiteral("A[B[U2]],C[U1],Missing[X],T"));

        // A failure in the batch (the hosts' table is gone): the empty group deleted before it comes back, the
        // tree stays, the error is shown.
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                                      "(30, 20, 'Empty', 0)")));
        list->Reload();
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE RegIP_DATA")));
        D.Boxes.clear();
        list->SelectRows({RowOf(*list, QStringLiteral("T")), RowOf(*list, QStringLiteral("Empty"))});
        list->Delete();
        QVERIFY2(D.Boxes.last().startsWith(QStringLiteral("Error: Nothing was deleted: ")), qPrintable(D.Boxes.last()));
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE GroupCode = 20")), QStringList{"1"});
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users WHERE IPUserCode = 3")), QStringList{"1"});
        QVERIFY(RowOf(*list, QStringLiteral("Empty")).isValid());
        QVERIFY(RowOf(*list, QStringLiteral("T")).isValid());

        // Below level 1 the button is off and the delete refuses.
        auto guest = List(false);
        QVERIFY(!guest->BTN_Delete->isEnabled());
        guest->SelectRows({RowOf(*guest, QStringLiteral("T"))});
        guest->Delete();
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users WHERE IPUserCode = 3")), QStringList{"1"});
    }

    void Drops_data() { test::EngineRows(); }
    void Drops() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            // The rows dragged (the first focused) and the row dropped on, by name ("@" for U1's first host).
            QStringList Dragged;
            const char* Over;
            bool Taken;
            const char* Tree; // after the drop
        };
        const QString start = QStringLiteral("A[B[U2],U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing[X],Orphan,T");
        const std::vector<TCase> cases{
            {"user onto a top-level user",
             {"U2"},
             "T",
             true,
             "A[B,U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing[X],Orphan,T,U2"},
            {"group onto a top-level user",
             {"B"},
             "T",
             true,
             "A[U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing[X],Orphan,T,B[U2]"},
            {"user into a group", {"T"}, "Orphan", true, "A[B[U2],U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing[X],Orphan[T]"},
            {"group into its own subgroup", {"A"}, "B", false, nullptr},
            {"onto a group with a child of that name", {"U1"}, "C", false, nullptr},
            {"a host row", {"@"}, "Orphan", false, nullptr},
            {"onto its own parent", {"U2"}, "B", false, nullptr},
            {"onto itself", {"T"}, "T", false, nullptr},
            {"a host row beside its user stays with it",
             {"X", "@"},
             "Orphan",
             true,
             "A[B[U2],U1[@10.0.0.1,@10.0.0.2]],C[U1],Missing,Orphan[X],T"},
        };
        for (const TCase& c : cases) {
            Open(Engine);
            auto list = List();
            QModelIndexList dragged;
            for (const QString& name : c.Dragged) {
                dragged << (name == u'@' ? list->Model()->index(0, 0, RowOf(*list, QStringLiteral("U1")))
                                         : RowOf(*list, name));
            }
            list->SelectRows(dragged);
            const QString before =
                D.Rows(QStringLiteral("SELECT IPUserCode, GroupName FROM IP_Users ORDER BY 1")).join(u';') +
                D.Rows(QStringLiteral("SELECT GroupCode, ParentCode FROM MgmtGroup ORDER BY 1")).join(u';');
            QCOMPARE(list->DropOn(RowOf(*list, QLatin1String(c.Over))), c.Taken);
            QCOMPARE(Dump(*list->Model()), c.Taken ? QString::fromLatin1(c.Tree) : start);
            const QString after =
                D.Rows(QStringLiteral("SELECT IPUserCode, GroupName FROM IP_Users ORDER BY 1")).join(u';') +
                D.Rows(QStringLiteral("SELECT GroupCode, ParentCode FROM MgmtGroup ORDER BY 1")).join(u';');
            if (!c.Taken) {
                QVERIFY2(after == before, c.Name);
            }
        }
        // What the taken drops stored.
        const auto stored = [&](const QStringList& Dragged, const char* Over, const QString& Sql) {
            Open(Engine);
            auto list = List();
            QModelIndexList rows;
            for (const QString& n : Dragged) {
                rows << RowOf(*list, n);
            }
            list->SelectRows(rows);
            list->DropOn(RowOf(*list, QLatin1String(Over)));
            return D.Rows(Sql);
        };
        QCOMPARE(stored({"U2"}, "T", QStringLiteral("SELECT GroupName FROM IP_Users WHERE IPUserCode = 2")),
                 QStringList{QString()});
        QCOMPARE(stored({"B"}, "T", QStringLiteral("SELECT ParentCode FROM MgmtGroup WHERE GroupCode = 10")),
                 QStringList{"0"});
        QCOMPARE(stored({"T"}, "Orphan", QStringLiteral("SELECT GroupName FROM IP_Users WHERE IPUserCode = 3")),
                 QStringList{"Orphan"});
        QCOMPARE(stored({"X", "T"}, "C", QStringLiteral("SELECT GroupName FROM IP_Users WHERE IPUserCode IN (3, 4)")),
                 (QStringList{"C", "C"}));

        // A failure in the batch moves nothing; below level 1 nothing is dropped.
        Open(Engine);
        auto list = List();
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE IP_Users")));
        // The group is stored first (the last selected), then the user fails.
        list->SelectRows({RowOf(*list, QStringLiteral("T")), RowOf(*list, QStringLiteral("B"))});
        QVERIFY(!list->DropOn(RowOf(*list, QStringLiteral("Orphan"))));
        QVERIFY2(D.Boxes.last().startsWith(QStringLiteral("Error: Nothing was moved: ")), qPrintable(D.Boxes.last()));
        QCOMPARE(D.Rows(QStringLiteral("SELECT ParentCode FROM MgmtGroup WHERE GroupCode = 10")), QStringList{"1"});
        QCOMPARE(Dump(*list->Model()), start);
        Open(Engine);
        auto guest = List(false);
        guest->SelectRows({RowOf(*guest, QStringLiteral("T"))});
        QVERIFY(!guest->CanDrop(RowOf(*guest, QStringLiteral("Orphan"))));
        QVERIFY(!guest->Tree()->dragEnabled());
    }

    void Groups_data() { test::EngineRows(); }
    void Groups() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto list = List();
        QString asked;
        std::function<bool(const QString&)> test;
        QString newParent;
        QString newName;
        list->GroupDialog = [&](QString& Parent, QString& Name, QString& Descript, int Mode,
                                const std::function<bool(const QString&)>& NameTest) {
            asked = QStringLiteral("%1|%2|%3|%4").arg(Mode).arg(Parent, Name, Descript);
            test = NameTest;
            Parent = newParent;
            Name = newName;
            Descript = QStringLiteral("new");
            return true;
        };

        // A rename under another parent: the row moves, the users follow the name, all stored together.
        newParent = QStringLiteral("C");
        newName = QStringLiteral("Bee");
        list->Tree()->setCurrentIndex(RowOf(*list, QStringLiteral("B")));
        list->Edit();
        QCOMPARE(asked, QStringLiteral("1|A|B|bee"));
        QVERIFY(!test(QStringLiteral("B")));  // its own name
        QVERIFY(test(QStringLiteral("C")));   // another group
        QVERIFY(!test(QStringLiteral("U1"))); // a user, no group
        QCOMPARE(Dump(*list->Model()), QStringLiteral("A[U1[@10.0.0.1,@10.0.0.2]],C[U1,Bee[U2]],Missing[X],Orphan,T"));
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupName, ParentCode, Descript FROM MgmtGroup WHERE GroupCode = 10")),
                 QStringList{"Bee|3|new"});
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupName FROM IP_Users WHERE IPUserCode = 2")), QStringList{"Bee"});
        // Loaded again, the user sits in the renamed group.
        list->Reload();
        QCOMPARE(Dump(*list->Model()), QStringLiteral("A[U1[@10.0.0.1,@10.0.0.2]],C[Bee[U2],U1],Missing[X],Orphan,T"));

        // A group into its own subgroup is refused with a box; nothing stored.
        newParent = QStringLiteral("Bee");
        newName = QStringLiteral("C");
        list->Tree()->setCurrentIndex(RowOf(*list, QStringLiteral("C")));
        list->Edit();
        QCOMPARE(D.Boxes.last(), QStringLiteral("Error: A group cannot be placed inside its own subgroups."));
        QCOMPARE(D.Rows(QStringLiteral("SELECT ParentCode, Descript FROM MgmtGroup WHERE GroupCode = 3")),
                 QStringList{"0|"});

        // A new group under the focused user's group, with the next key; its name test is every row's name.
        newParent = QStringLiteral("A");
        newName = QStringLiteral("Sub");
        list->Tree()->setCurrentIndex(list->Model()->index(0, 0, RowOf(*list, QStringLiteral("U1"))));
        list->NewGroup();
        QCOMPARE(asked, QStringLiteral("0|A||"));
        QVERIFY(test(QStringLiteral("U1")));
        QVERIFY(!test(QStringLiteral("Nobody")));
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupCode, ParentCode, Descript FROM MgmtGroup WHERE GroupName = "
                                       "'Sub'")),
                 QStringList{"101|1|new"});
        QCOMPARE(RowOf(*list, QStringLiteral("Sub")).parent(), RowOf(*list, QStringLiteral("A")));

        // A new user opens with the group of the focused row ("Root" at the top) and is loaded by its code.
        QStringList groups;
        list->NewUserDialog = [&](const QString& Group) {
            groups << Group;
            if (groups.size() == 1) {
                D.Exec(
                    QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES (50, 'New', 'A')"));
            }
            return std::int64_t(50);
        };
        list->Tree()->setCurrentIndex(RowOf(*list, QStringLiteral("U1")));
        list->NewUser();
        list->Tree()->setCurrentIndex(RowOf(*list, QStringLiteral("T")));
        list->NewUser();
        QCOMPARE(groups, (QStringList{"A", "Root"}));
        QCOMPARE(RowOf(*list, QStringLiteral("New")).parent(), RowOf(*list, QStringLiteral("A")));
        QCOMPARE(list->FindUserRow(50), RowOf(*list, QStringLiteral("New")));
    }

    // Two operators edit group B (parent A, description "bee") from their own lists; the second saves while the
    // first's editor is open. The later save writes only what its operator changed; a field both changed to
    // different values refuses it with a box and writes nothing, the users keeping the stored name.
    void TwoOperators_data() { test::EngineRows(); }
    void TwoOperators() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            const char* SecondName;
            const char* SecondDescript;
            const char* FirstName;
            const char* FirstDescript;
            const char* Refusal; // empty: saved
            const char* Stored;  // group name|parent|description|user U2's group
        };
        for (const TCase& c : {
                 TCase{"other fields", "B", "bee2", "Bee", "bee", "", "Bee|1|bee2|Bee"},
                 TCase{"same field", "Bx", "bee", "By", "bee",
                       "Error: Not saved: the group B was changed by another operator since you opened it (GROUPNAME). "
                       "Close the editor and open it again to see the stored values.",
                       "Bx|1|bee|Bx"},
             }) {
            D.Boxes.clear();
            QVERIFY(
                D.Exec(QStringLiteral("UPDATE MgmtGroup SET GroupName = 'B', Descript = 'bee' WHERE GroupCode = 10")));
            QVERIFY(D.Exec(QStringLiteral("UPDATE IP_Users SET GroupName = 'B' WHERE IPUserCode = 2")));
            auto first = List();
            auto second = List();
            second->GroupDialog = [&](QString&, QString& Name, QString& Descript, int,
                                      const std::function<bool(const QString&)>&) {
                Name = QString::fromLatin1(c.SecondName);
                Descript = QString::fromLatin1(c.SecondDescript);
                return true;
            };
            first->GroupDialog = [&](QString&, QString& Name, QString& Descript, int,
                                     const std::function<bool(const QString&)>&) {
                second->Tree()->setCurrentIndex(RowOf(*second, QStringLiteral("B")));
                second->Edit();
                Name = QString::fromLatin1(c.FirstName);
                Descript = QString::fromLatin1(c.FirstDescript);
                return true;
            };
            first->Tree()->setCurrentIndex(RowOf(*first, QStringLiteral("B")));
            first->Edit();
            const QString refusal = QString::fromLatin1(c.Refusal);
            QCOMPARE(D.Boxes, refusal.isEmpty() ? QStringList() : QStringList{refusal});
            QCOMPARE(
                D.Rows(QStringLiteral("SELECT m.GroupName, m.ParentCode, m.Descript, u.GroupName FROM MgmtGroup m, "
                                      "IP_Users u WHERE m.GroupType = 30 AND m.GroupCode = 10 AND "
                                      "u.IPUserCode = 2")),
                QStringList{QString::fromLatin1(c.Stored)});
            // A refused save leaves the first list's row as it was.
            QVERIFY(RowOf(*first, QString::fromLatin1(refusal.isEmpty() ? c.FirstName : "B")).isValid());
        }
    }

    // The user and the group editors open on the stored row, whatever the list shows: after a save refused for a
    // field another operator changed, the editor reopened from the same list shows the stored values and saves a
    // new one, and the list shows the row as stored (with the other operator's change to another field). A field
    // stored with blanks is no change while the operator leaves it, and is saved when he changes it.
    void EditorsOpenOnTheStoredRow_data() { test::EngineRows(); }
    void EditorsOpenOnTheStoredRow() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto first = List();
        auto second = List();
        // Edits user U1 from List through the real editor, which Act drives while it is shown.
        const auto editUser = [](TFL_IPUser& List, const std::function<void(TFE_IPUser&)>& Act) {
            List.Tree()->setCurrentIndex(RowOf(List, QStringLiteral("U1")));
            QTimer::singleShot(0, &List, [Act] {
                auto* editor = qobject_cast<TFE_IPUser*>(QApplication::activeModalWidget());
                QVERIFY(editor != nullptr);
                Act(*editor);
                if (editor->isVisible()) {
                    editor->reject();
                }
            });
            List.Edit();
        };
        const auto userRow = [](const TFL_IPUser& List) {
            const QModelIndex row = RowOf(List, QStringLiteral("U1"));
            return row.siblingAtColumn(L::c_Phone).data().toString() + u'|' +
                   row.siblingAtColumn(L::c_eMail).data().toString();
        };
        editUser(*first, [&](TFE_IPUser& Editor) {
            editUser(*second, [](TFE_IPUser& Other) {
                Other.EB_Phone->setText(QStringLiteral("020"));
                Other.EB_eMail->setText(QStringLiteral("new@x"));
                Other.BTN_OK->click();
            });
            Editor.EB_Phone->setText(QStringLiteral("030"));
            Editor.BTN_OK->click();
        });
        QCOMPARE(D.Boxes, QStringList{QStringLiteral("Error: Not saved: the user U1 was changed by another operator "
                                                     "since you opened it (PHONE). Close the editor and open it "
                                                     "again to see the stored values.")});
        QString shown;
        editUser(*first, [&](TFE_IPUser& Editor) {
            shown = Editor.EB_Phone->text() + u'|' + Editor.EB_eMail->text();
            Editor.EB_Phone->setText(QStringLiteral("030"));
            Editor.BTN_OK->click();
        });
        QCOMPARE(shown, QStringLiteral("020|new@x"));
        QCOMPARE(D.Rows(QStringLiteral("SELECT Phone, eMail FROM IP_Users WHERE IPUserCode = 1")),
                 QStringList{QStringLiteral("030|new@x")});
        QCOMPARE(userRow(*first), QStringLiteral("030|new@x"));
        QCOMPARE(D.Boxes.size(), 1);

        // Blanks as an import stores them: left as shown they stay, a changed field is saved.
        QVERIFY(D.Exec(QStringLiteral("UPDATE IP_Users SET Phone = ' 010-9 ', eMail = ' e@x ', Descript = ' d ' "
                                      "WHERE IPUserCode = 1")));
        editUser(*first, [](TFE_IPUser& Editor) { Editor.BTN_OK->click(); });
        QCOMPARE(D.Rows(QStringLiteral("SELECT Phone, eMail, Descript FROM IP_Users WHERE IPUserCode = 1")),
                 QStringList{QStringLiteral(" 010-9 | e@x | d ")});
        editUser(*second, [](TFE_IPUser& Editor) {
            Editor.EB_eMail->setText(QStringLiteral("other@x"));
            Editor.BTN_OK->click();
        });
        editUser(*first, [](TFE_IPUser& Editor) {
            Editor.EB_Phone->setText(QStringLiteral(" 010-7"));
            Editor.BTN_OK->click();
        });
        QCOMPARE(D.Boxes.size(), 1);
        QCOMPARE(D.Rows(QStringLiteral("SELECT Phone, eMail, Descript FROM IP_Users WHERE IPUserCode = 1")),
                 QStringList{QStringLiteral("010-7|other@x| d ")});

        // The group B (parent A, "bee"): the second operator renames it and changes its description while the
        // first's editor is open; the first's rename is refused, and saved once he opens it again.
        QStringList opened;
        second->GroupDialog = [](QString&, QString& Name, QString& Descript, int,
                                 const std::function<bool(const QString&)>&) {
            Name = QStringLiteral("Bx");
            Descript = QStringLiteral("bee2");
            return true;
        };
        first->GroupDialog = [&](QString& Parent, QString& Name, QString& Descript, int,
                                 const std::function<bool(const QString&)>&) {
            opened << Parent + u'|' + Name + u'|' + Descript;
            if (opened.size() == 1) {
                second->Tree()->setCurrentIndex(RowOf(*second, QStringLiteral("B")));
                second->Edit();
            }
            Name = QStringLiteral("By");
            return true;
        };
        D.Boxes.clear();
        first->Tree()->setCurrentIndex(RowOf(*first, QStringLiteral("B")));
        first->Edit();
        QCOMPARE(D.Boxes.size(), 1);
        QVERIFY2(D.Boxes.front().contains(QStringLiteral("(GROUPNAME)")), qPrintable(D.Boxes.front()));
        first->Tree()->setCurrentIndex(RowOf(*first, QStringLiteral("B")));
        first->Edit();
        QCOMPARE(opened, (QStringList{QStringLiteral("A|B|bee"), QStringLiteral("A|Bx|bee2")}));
        QCOMPARE(D.Boxes.size(), 1);
        QCOMPARE(D.Rows(QStringLiteral("SELECT m.GroupName, m.ParentCode, m.Descript, u.GroupName FROM MgmtGroup m, "
                                       "IP_Users u WHERE m.GroupType = 30 AND m.GroupCode = 10 AND u.IPUserCode = 2")),
                 QStringList{QStringLiteral("By|1|bee2|By")});
        const QModelIndex group = RowOf(*first, QStringLiteral("By"));
        QCOMPARE(group.parent(), RowOf(*first, QStringLiteral("A")));
        QCOMPARE(group.siblingAtColumn(L::c_Descript).data().toString(), QStringLiteral("bee2"));
    }

    // The rows join in name order at every level, as a sort of the tree would put them: a name in either case ties
    // with the other, a group read before the users comes before a user of its name, the users in the order read,
    // a group made for a user in its place among them. Two users of one name in one group share a row.
    void Order() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM MgmtGroup")) && D.Exec(QStringLiteral("DELETE FROM IP_Users")) &&
                D.Exec(QStringLiteral("DELETE FROM RegIP_DATA")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode, Descript) "
                                      "VALUES (30, 1, 'A', 0, ''), (30, 2, 'Zed', 0, ''), (30, 3, 'Sub', 1, '')")));
        QVERIFY(D.Exec(QStringLiteral(
            "INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, Phone, EMail, Descript) VALUES "
            "(1, 'bob', 'A', '', '', 'first'), (2, 'Bob', 'A', '', '', ''), (3, 'ann', 'A', '', '', ''), "
            "(4, 'sub', 'A', '', '', ''), (5, 'zed', '', '', '', ''), (6, 'missing', '', '', '', ''), "
            "(7, 'Y', 'Missing', '', '', ''), (8, 'bob', 'A', '', '', 'second'), (9, 'Élan', '', '', '', '')")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UserCode, UserName, IP_Addr, "
                                      "MAC_Addr, VLAN, RX_Port, PhoneNo, Descript) VALUES "
                                      "(1, 167772161, 1, 1, 'bob', '10.0.0.1', '', 1, 1, '', ''), "
                                      "(2, 167772162, 2, 8, 'bob', '10.0.0.2', '', 1, 1, '', ''), "
                                      "(11, 167772172, 12, 3, 'ann', '10.0.0.12', '', 1, 1, '', ''), "
                                      "(12, 167772171, 11, 3, 'ann', '10.0.0.11', '', 1, 1, '', '')")));
        auto list = List();
        const QString tree = Dump(*list->Model());
        QCOMPARE(tree, QStringLiteral("A[ann[@10.0.0.12,@10.0.0.11],bob[@10.0.0.2],Bob,Sub,sub],missing,Missing[Y],"
                                      "Zed,zed,Élan"));
        QCOMPARE(RowOf(*list, QStringLiteral("bob")).siblingAtColumn(L::c_Descript).data().toString(),
                 QStringLiteral("second"));
        QCOMPARE(list->La_Count->text(), QStringLiteral("Group : 4 / User : 8 "));
        // The first group read is focused.
        QCOMPARE(list->Tree()->currentIndex().siblingAtColumn(0), RowOf(*list, QStringLiteral("A")));
        // A sort of the tree by name finds nothing to move.
        list->Model()->sort(L::c_Name);
        QCOMPARE(Dump(*list->Model()), tree);
    }

    // A Cancel while the users are read, and one while their addresses are: the count line says how many of the
    // users and of the addresses the list holds, of as many as it shows whole (addresses of no user, or of a user
    // that is gone, count in neither), and the tree holds just that many. A Cancel once all rows are read cuts
    // nothing and says nothing.
    void CancelSaysWhatIsCut() {
        // Enough rows that reading them takes many of the list's slices on any build: the progress window, and so
        // its Cancel, comes only once a slice is over (a release build read 2,000 users within the first one).
        constexpr int kUsers = 20000;
        constexpr int kAddresses = 40000;
        QVERIFY(Open(QStringLiteral("sqlite")));
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM MgmtGroup")) && D.Exec(QStringLiteral("DELETE FROM IP_Users")) &&
                D.Exec(QStringLiteral("DELETE FROM RegIP_DATA")));
        QStringList users;
        QStringList addresses;
        for (int i = 1; i <= kUsers; ++i) {
            users << QStringLiteral("(%1, 'user %1', 'floor %2', '', '', '')").arg(i).arg(i % 10);
        }
        for (int i = 1; i <= kAddresses; ++i) {
            addresses << QStringLiteral("(%1, %2, %1, %3, '', '10.1.%4.%5', '', 1, 1, '', '')")
                             .arg(i)
                             .arg(167837696 + i)
                             .arg((i - 1) % kUsers + 1)
                             .arg(i / 256)
                             .arg(i % 256);
        }
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, Phone, EMail, "
                                      "Descript) VALUES ") +
                       users.join(u',')));
        // As many again without a user, or with one that no longer exists, between them.
        for (int i = kAddresses + 1; i <= 2 * kAddresses; ++i) {
            addresses << QStringLiteral("(%1, %2, %1, %3, '', '10.2.%4.%5', '', 1, 1, '', '')")
                             .arg(i)
                             .arg(167903232 + i)
                             .arg(i % 2 == 0 ? -1 : kUsers + 7)
                             .arg(i / 256 % 256)
                             .arg(i % 256);
        }
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UserCode, UserName, IP_Addr, "
                                      "MAC_Addr, VLAN, RX_Port, PhoneNo, Descript) VALUES ") +
                       addresses.join(u',')));
        const QRegularExpression line(QStringLiteral(
            "^Group : \\d+ / User : ([\\d,]+) of 20,000 / Address : ([\\d,]+) of 40,000 rows; cancelled$"));
        const auto number = [](const QString& Text) { return QLocale(QLocale::English).toInt(Text); };
        const auto addressRows = [](const QStandardItemModel& Model) {
            int rows = 0;
            for (int g = 0; g < Model.rowCount(); ++g) {
                const QModelIndex group = Model.index(g, 0);
                for (int u = 0; u < Model.rowCount(group); ++u) {
                    rows += Model.rowCount(Model.index(u, 0, group));
                }
            }
            return rows;
        };
        {
            TCancelAt cancel(QStringLiteral("IP User list"));
            auto list = List();
            QCOMPARE(cancel.Clicks(), 1);
            const QRegularExpressionMatch m = line.match(list->La_Count->text());
            QVERIFY2(m.hasMatch(), qPrintable(list->La_Count->text()));
            QVERIFY(number(m.captured(1)) < kUsers);
            QCOMPARE(number(m.captured(2)), 0);
            QCOMPARE(addressRows(*list->Model()), 0);
        }
        {
            TCancelAt cancel(QStringLiteral("Registerd IP list"));
            auto list = List();
            QCOMPARE(cancel.Clicks(), 1);
            const QRegularExpressionMatch m = line.match(list->La_Count->text());
            QVERIFY2(m.hasMatch(), qPrintable(list->La_Count->text()));
            QCOMPARE(number(m.captured(1)), kUsers);
            QVERIFY(number(m.captured(2)) < kAddresses);
            QCOMPARE(addressRows(*list->Model()), number(m.captured(2)));
        }
        {
            TCancelAt cancel(QStringLiteral("Registerd IP list"), true);
            auto list = List();
            QCOMPARE(cancel.Clicks(), 1);
            QCOMPARE(list->La_Count->text(), QStringLiteral("Group : 10 / User : 20,000 "));
            QCOMPARE(addressRows(*list->Model()), kAddresses);
        }
    }

    // Closing the list, opened to its addresses, frees its rows away from the GUI thread (deleting 50,000 users with
    // their addresses there would freeze the console; bench_ipm_lists measures the close): a row put among them is
    // freed on another thread.
    void CloseFreesTheRowsOffTheGuiThread() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        auto list = List();
        list->Tree()->expandAll();
        const QString fault = test::CloseFreesRowsOffThisThread(list);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A top-level group A with subgroup B holding user U with one host.
    void Export() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM MgmtGroup")) && D.Exec(QStringLiteral("DELETE FROM IP_Users")) &&
                D.Exec(QStringLiteral("DELETE FROM RegIP_DATA")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode, Descript) "
                                      "VALUES (30, 1, 'A', 0, ''), (30, 2, 'B', 1, 'b, \"two\"'), "
                                      "(30, 3, 'Lone', 0, '')")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, Phone, EMail, "
                                      "Descript) VALUES (7, 'U', 'B', '010', 'u@x', 'line1\r\nline2')")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UserCode, UserName, IP_Addr, "
                                      "MAC_Addr, VLAN, RX_Port, PhoneNo, Descript) VALUES (1, 167772161, 1, 7, 'U', "
                                      "'10.0.0.1', '00-1A-2B-3C-4D-5E', 1, 2, '011', '-pc')")));
        auto list = List(true, true);
        const std::vector<QStringList> rows = list->ExportRows();
        const std::vector<QStringList> expected{
            {"{G/0}A", "", "", "", "", "", "", ""},
            {"{G/1}B", "", "", "", "A", "", "", "b, \"two\""},
            {"U", "", "", "", "B", "010", "u@x", "line1\r\nline2"},
            {"U", "10.0.0.1", "00-1A-2B-3C-4D-5E", "", "B", "011", "u@x", "-pc"},
            {"{G/0}Lone", "", "", "", "", "", "", ""},
        };
        QCOMPARE(rows, expected);

        // The file: quoted as the import reads it, line breaks as <CR><LF>, a leading "-" kept from formulas.
        const QString file = D.Dir.filePath(QStringLiteral("list.CSV"));
        QString suggested;
        list->AskExport = [&](QString& FileName) {
            suggested = FileName;
            FileName = file;
            return 5;
        };
        QString opened;
        list->OpenInTextEditor = [&](const QString& File) { opened = File; };
        list->Export();
        QCOMPARE(opened, file);
        QVERIFY2(suggested.startsWith(QStringLiteral("IPUserList(")) && suggested.endsWith(u')'),
                 qPrintable(suggested));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines,
                 (QStringList{"{G/0}A,,,,,,,", "{G/1}B,,,,A,,,\"b, \"\"two\"\"\"", "U,,,,B,010,u@x,line1<CR><LF>line2",
                              "U,10.0.0.1,00-1A-2B-3C-4D-5E,,B,011,u@x,'-pc", "{G/0}Lone,,,,,,,", ""}));
        // Cancelled: nothing opened.
        opened.clear();
        list->AskExport = [](QString&) { return -1; };
        list->Export();
        QVERIFY(opened.isEmpty());
    }
};

KRO_WIDGET_TEST(UL_IPUserTest)

} // namespace
} // namespace kro::console

#include "UL_IPUser_test.moc"
