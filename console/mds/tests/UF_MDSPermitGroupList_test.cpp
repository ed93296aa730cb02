// The permit group list on each engine: groups nest whatever the order of their codes, leftovers of code -1
// go, a group with subgroups stays, a delete with rules asks once and sends one notice, a new group's place
// follows the focus, and a device that is not connected shows the index -1.

#include "console/mds/UF_MDSPermitGroupList.h"

#include "console/mds/UFE_PermitGroupEdit.h"
#include "console/mds/tests/PermitFixture.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QImage>
#include <QMap>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace kro::console {
namespace {

using test::TNotice;

QString Dump(const QStandardItem* Node) {
    QString text = Node->text();
    if (Node->rowCount() > 0) {
        QStringList children;
        for (int r = 0; r < Node->rowCount(); ++r) {
            children << Dump(Node->child(r));
        }
        text += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return text;
}
QString Dump(const QStandardItemModel& Tree) {
    QStringList top;
    for (int r = 0; r < Tree.rowCount(); ++r) {
        top << Dump(Tree.item(r));
    }
    return top.join(QLatin1Char(','));
}

class UF_MDSPermitGroupListTest : public QObject {
    Q_OBJECT
    test::TPermitDatabase D;

    // Parent 9 holds Child 5 (a lower code) and Rules 12 with rules R1 and R2; Loop 20 and 21 name each other (the
    // second stays on top);
    // Orphan's parent is missing; a half-saved group of code -1 with a rule.
    bool Open(const QString& Engine) {
        D.PermitNotices.clear();
        if (!D.OpenPermit(Engine.toStdString())) {
            return false;
        }
        D.AddGroup(0, QStringLiteral("Root"), 0);
        D.AddSwitch(1001, QStringLiteral("sw1"), 0, QStringLiteral("1.0.0"));
        D.AddSwitch(1002, QStringLiteral("sw2"), 0, QStringLiteral("1.0.0"), 0);
        D.Devices.RebuildTree();
        return D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                                     "(80, 5, 'Child', 9), (80, 9, 'Parent', 0), (80, 12, 'Rules', 9), "
                                     "(80, 3, 'Orphan', 77), (80, 20, 'Loop1', 21), (80, 21, 'Loop2', 20), "
                                     "(80, -1, 'Half', 0), (30, 4, 'User group', 0)")) &&
               D.Exec(QStringLiteral(
                   "INSERT INTO PermitRule (Rule_ID, Group_ID, RuleName, RuleType, Protocol, Src_IP, "
                   "Src_Port, Dst_Port) VALUES (31, 12, 'R1', 1, 6, '10.0.0.1', -1, 80), "
                   "(32, 12, 'R2', 0, 17, 'any', 53, -1), (33, -1, 'Half rule', 1, 6, 'any', -1, -1)")) &&
               D.Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID, SaveTime, "
                                     "ApplyIndex) VALUES (1, 12, 31, 1001, '2026-12-14 10:30:00', 17), "
                                     "(2, 12, 31, 1002, '2026-12-14 10:30:00', 18), (3, 12, 32, 1001, NULL, 0)"));
    }
    QStandardItem* Node(TFM_MDSPermitList& L, const QString& Name) {
        const QModelIndexList found =
            L.Tree().match(L.Tree().index(0, 0), Qt::DisplayRole, Name, 1, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : L.Tree().itemFromIndex(found.first());
    }

private Q_SLOTS:
    void Engines_data() { test::EngineRows(); }

    void LoadsNestsAndShowsDevices_data() { Engines_data(); }
    void LoadsNestsAndShowsDevices() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_MDSPermitList list(nullptr, D.PermitContext());
        QCOMPARE(list.windowTitle(), QStringLiteral(" MDS Rule Group List"));
        QCOMPARE(Dump(list.Tree()), QStringLiteral("Orphan,Parent[Child,Rules[R1,R2]],Loop2[Loop1]"));
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE GroupCode = -1")), QStringList{"0"});
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitRule WHERE Group_ID = -1")), QStringList{"0"});
        const QModelIndex r2 = list.Tree().indexFromItem(Node(list, QStringLiteral("R2")));
        QCOMPARE(r2.siblingAtColumn(ptNodeType).data().toInt(), 1);
        QCOMPARE(r2.siblingAtColumn(ptProtocol).data().toString(), QStringLiteral(" 017 : UDP"));

        list.Focus(Node(list, QStringLiteral("R1")));
        QStringList rows;
        for (int r = 0; r < list.Devices().rowCount(); ++r) {
            rows << QStringLiteral("%1|%2|%3")
                        .arg(list.Devices().index(r, TFM_MDSPermitList::gCol_DeviceName).data().toString(),
                             list.Devices().index(r, TFM_MDSPermitList::gCol_ApplyIndex).data().toString(),
                             list.Devices().index(r, TFM_MDSPermitList::gCol_ApplyTime).data().toString());
        }
        QCOMPARE(rows, (QStringList{"sw1|17|2026-12-14 10:30:00", "sw2|-1|"}));
        list.Focus(Node(list, QStringLiteral("Rules")));
        QCOMPARE(list.Devices().rowCount(), 0);
        list.resize(900, 500);
        kro::test::SaveWidgetShot(list, QStringLiteral("FM_MDSPermitList"));
    }

    // Beside a group holding rules, below a rule's group, inside a group of subgroups, on top without focus.
    void NewGroupFollowsTheFocus() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        TFM_MDSPermitList list(nullptr, D.PermitContext());
        const struct {
            const char* Focus;
            const char* Parent;
        } cases[] = {
            {"Rules", "Parent"}, {"R1", "Rules"}, {"Parent", "Parent"}, {"Orphan", "Orphan"}, {nullptr, nullptr}};
        for (const auto& c : cases) {
            list.Focus(c.Focus == nullptr ? nullptr : Node(list, QString::fromLatin1(c.Focus)));
            const QStandardItem* parent = list.NewGroupParent();
            QCOMPARE(parent == nullptr ? QString() : parent->text(), QString::fromLatin1(c.Parent));
        }
    }

    // A group with subgroups stays; a delete with rules asks once (No keeps all) and sends one 31 after the
    // rules, assignments and group are gone; an empty group goes without a question.
    void Deletes_data() { Engines_data(); }
    void Deletes() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TFM_MDSPermitList list(nullptr, D.PermitContext());
        list.Focus(Node(list, QStringLiteral("Parent")));
        list.DeleteGroup();
        QCOMPARE(D.Boxes,
                 QStringList{QStringLiteral(
                     "MDS Permit group Delete.: It could not be deleted \n\n  because of the subordinated group.")});
        D.Boxes.clear();
        D.Answer = false;
        list.Focus(Node(list, QStringLiteral("R2")));
        list.DeleteGroup();
        QCOMPARE(D.Boxes, QStringList{QStringLiteral(" Delete Rule Group.?  Delete all the rules of the device.")});
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitRule")), QStringList{"2"});
        D.Answer = true;
        list.DeleteGroup();
        QCOMPARE(D.PermitNotices, (std::vector<TNotice>{{0, 31, 12, QString()}}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitRule")), QStringList{"0"});
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM PermitDevice")), QStringList{"0"});
        QCOMPARE(Dump(list.Tree()), QStringLiteral("Orphan,Parent[Child],Loop2[Loop1]"));
        D.Boxes.clear();
        list.Focus(Node(list, QStringLiteral("Child")));
        list.DeleteGroup();
        list.Focus(Node(list, QStringLiteral("Parent")));
        list.DeleteGroup();
        QVERIFY(D.Boxes.isEmpty());
        QCOMPARE(Dump(list.Tree()), QStringLiteral("Orphan,Loop2[Loop1]"));
        QCOMPARE(D.PermitNotices.size(), std::size_t(3));
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupCode FROM MgmtGroup ORDER BY GroupType, GroupCode")),
                 (QStringList{"4", "3", "20", "21"}));
    }

    // Each row shows the picture of its kind: a group the folder, a deny rule the red and a permit rule the green
    // one, as the delegate hands them to the view and as the tree is drawn.
    void NodePicturesFollowTheRowKind() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        std::vector<QImage> pictures;
        for (int k = 0; k < 3; ++k) {
            const QImage p = PermitNodePicture(k).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(p.size(), QSize(16, 16));
            QVERIFY2(qAlpha(p.pixel(8, 8)) == 255, "the picture is drawn"); // the sheet was read
            for (const QImage& other : pictures) {
                QVERIFY(p != other);
            }
            pictures.push_back(p);
        }
        QVERIFY(PermitNodePicture(3).isNull());

        TFM_MDSPermitList list(nullptr, D.PermitContext());
        list.resize(900, 500);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto* delegate = qobject_cast<TPermitTreeDelegate*>(list.Tree_Selected->itemDelegate());
        QVERIFY(delegate != nullptr);
        const QImage shot = list.Tree_Selected->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal scale = list.Tree_Selected->viewport()->devicePixelRatioF();
        // Whether a row of the drawn tree holds the main colour of a picture (its most frequent opaque colour
        // but white).
        const auto rowShows = [&](const QModelIndex& Row, const QImage& Picture) {
            const QRect r = list.Tree_Selected->visualRect(Row);
            QMap<QRgb, int> counts;
            for (int y = 0; y < Picture.height(); ++y) {
                for (int x = 0; x < Picture.width(); ++x) {
                    const QRgb c = Picture.pixel(x, y);
                    if (qAlpha(c) == 255 && c != qRgb(255, 255, 255)) {
                        ++counts[c];
                    }
                }
            }
            QRgb centre = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() > counts.value(centre)) {
                    centre = it.key();
                }
            }
            for (int y = int(r.top() * scale); y <= int(r.bottom() * scale); ++y) {
                for (int x = 0; x < int((r.left() + 40) * scale) && x < shot.width(); ++x) {
                    if (y >= 0 && y < shot.height() && shot.pixel(x, y) == centre) {
                        return true;
                    }
                }
            }
            return false;
        };
        const struct {
            const char* Node;
            int Kind;
        } cases[] = {{"Parent", 0}, {"Child", 0}, {"R1", 2}, {"R2", 1}};
        for (const auto& c : cases) {
            const QModelIndex at = list.Tree().indexFromItem(Node(list, QString::fromLatin1(c.Node)));
            QStyleOptionViewItem option;
            delegate->initStyleOption(&option, at);
            QVERIFY2(option.features.testFlag(QStyleOptionViewItem::HasDecoration), c.Node);
            QCOMPARE(option.icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32),
                     pictures[std::size_t(c.Kind)]);
            for (int k = 0; k < 3; ++k) {
                QVERIFY2(rowShows(at, pictures[std::size_t(k)]) == (k == c.Kind),
                         qPrintable(QStringLiteral("%1 with picture %2").arg(QLatin1String(c.Node)).arg(k)));
            }
        }
        // Only the name cell has a picture.
        QStyleOptionViewItem port;
        delegate->initStyleOption(&port,
                                  list.Tree().indexFromItem(Node(list, QStringLiteral("R1"))).siblingAtColumn(ptSPort));
        QVERIFY(!port.features.testFlag(QStyleOptionViewItem::HasDecoration));
        QCOMPARE(port.text, QStringLiteral("any"));
    }

    // The list is for administrators: below level 1 it does not open.
    void RefusedBelowLevelOne() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        TPermitContext c = D.PermitContext();
        c.MayChange = [] { return false; };
        QVERIFY(!c.Usable());
        QCOMPARE(D.Boxes.size(), 1);
    }
};

KRO_WIDGET_TEST(UF_MDSPermitGroupListTest)

} // namespace
} // namespace kro::console

#include "UF_MDSPermitGroupList_test.moc"
