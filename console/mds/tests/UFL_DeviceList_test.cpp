// The device picker: which devices it offers, how ticks spread to descendants and combine in ancestors, when
// "Select" is enabled, and devices leaving for the group editor's grid and coming back.

#include "console/mds/UFL_DeviceList.h"

#include "console/mds/tests/PermitFixture.h"

#include "console/data/UD_DMImages.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace kro::console {
namespace {

// The tree as text: "name[child,child]", a tick as "+" (1), "~" (0) or nothing (-1) after the name.
QString Dump(const TFM_DeviceList& Picker, const QStandardItem* Node) {
    const int tick = Picker.TickOf(Node);
    QString text = Node->text() + (tick == 1 ? QStringLiteral("+") : tick == 0 ? QStringLiteral("~") : QString());
    if (Node->rowCount() > 0) {
        QStringList children;
        for (int r = 0; r < Node->rowCount(); ++r) {
            children << Dump(Picker, Node->child(r));
        }
        text += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return text;
}
QString Dump(const TFM_DeviceList& Picker) {
    QStringList top;
    for (int r = 0; r < Picker.Model()->rowCount(); ++r) {
        top << Dump(Picker, Picker.Model()->item(r));
    }
    return top.join(QLatin1Char(','));
}

class UFL_DeviceListTest : public QObject {
    Q_OBJECT
    test::TPermitDatabase D;

    // Root[A[sw1 1.0.0, sw2 0.14.0, old 0.13.9], B[B1[sw6, sw7], idle (agent 0), px (PX), sw8]].
    void Fill() {
        QVERIFY(D.OpenPermit("sqlite"));
        D.AddGroup(0, QStringLiteral("Root"), 0);
        D.AddGroup(1, QStringLiteral("A"), 0);
        D.AddGroup(2, QStringLiteral("B"), 0);
        D.AddGroup(3, QStringLiteral("B1"), 2);
        D.AddSwitch(1001, QStringLiteral("sw1"), 1, QStringLiteral("1.0.0"));
        D.AddSwitch(1002, QStringLiteral("sw2"), 1, QStringLiteral("0.14.0"));
        D.AddSwitch(1003, QStringLiteral("old"), 1, QStringLiteral("0.13.9"));
        D.AddSwitch(1004, QStringLiteral("idle"), 2, QStringLiteral("1.0.0"), 0);
        D.AddSwitch(1005, QStringLiteral("px"), 2, QStringLiteral("1.0.0"), 1, 90);
        D.AddSwitch(1006, QStringLiteral("sw6"), 3, QStringLiteral("1.0.0"));
        D.AddSwitch(1007, QStringLiteral("sw7"), 3, QStringLiteral("1.0.0"));
        D.AddSwitch(1008, QStringLiteral("sw8"), 2, QStringLiteral("1.0.0"));
        D.AddSwitch(1009, QStringLiteral("odd"), 2, QStringLiteral("0.13.1000"));
        D.Devices.RebuildTree();
    }

private Q_SLOTS:
    void OffersEligibleDevices() {
        Fill();
        QStandardItemModel grid;
        TFM_DeviceList picker(nullptr, &D.Devices, grid);
        QCOMPARE(Dump(picker), QStringLiteral("Root[A[sw1,sw2],B[B1[sw6,sw7],sw8]]"));
        QVERIFY(!picker.BTN_Add->isEnabled());
        kro::test::SaveWidgetShot(picker, QStringLiteral("FM_DeviceList"));
    }

    // The picker opens wide enough for its longest device name: the name's cell holds the whole text and lies
    // inside the list, next to its Select box.
    void LongNamesAreSeenWhole() {
        Fill();
        const QString name = QStringLiteral("distribution-switch-building-7-floor-3");
        D.AddSwitch(1010, name, 1, QStringLiteral("1.0.0"));
        D.Devices.RebuildTree();
        QStandardItemModel grid;
        TFM_DeviceList picker(nullptr, &D.Devices, grid);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        picker.Tree_Device->expandAll();
        const QModelIndex cell = picker.FindNode(1010)->index();
        const QRect place = picker.Tree_Device->visualRect(cell);
        const int text = QFontMetrics(picker.Tree_Device->font()).horizontalAdvance(name);
        QVERIFY2(place.width() >= text + 16, qPrintable(QStringLiteral("%1 < %2").arg(place.width()).arg(text)));
        QVERIFY(picker.Tree_Device->viewport()->rect().contains(place));
        const QRect select = picker.Tree_Device->visualRect(cell.siblingAtColumn(TFM_DeviceList::col_Select));
        QVERIFY(picker.Tree_Device->viewport()->rect().contains(select.topLeft()));
        QVERIFY(picker.width() > 230);
        kro::test::SaveWidgetShot(picker, QStringLiteral("FM_DeviceList_long_names"));
    }

    // The name cells show the state pictures of the console's device tree, read from the device at each paint;
    // while the picker is shown the tree is painted again every half second, so a device whose state changed
    // shows its new picture without any action.
    void StatePicturesFollowTheDevices() {
        Fill();
        const TDMImages images;
        const TDMImageList& states = images.ImgList_DeviceState2();
        QStandardItemModel grid;
        TFM_DeviceList picker(nullptr, &D.Devices, grid, &images);
        auto* delegate = qobject_cast<TDeviceStateDelegate*>(picker.Tree_Device->itemDelegate());
        QVERIFY(delegate != nullptr);
        const auto shown = [&](int ID) {
            QStyleOptionViewItem option;
            delegate->initStyleOption(&option, picker.Model()->indexFromItem(picker.FindNode(ID)));
            return option.features.testFlag(QStyleOptionViewItem::HasDecoration)
                       ? option.icon.pixmap(states.Size()).toImage().convertToFormat(QImage::Format_ARGB32)
                       : QImage();
        };
        const auto picture = [&](int Index) { return states.Image(Index).convertToFormat(QImage::Format_ARGB32); };
        auto* sw1 = dynamic_cast<TKRODevice*>(D.Devices.GetObjectByID(1001));
        sw1->SetActive(true);
        const int answering = NodeImageIndex(*sw1, 0);
        QCOMPARE(shown(1001), picture(answering));
        QCOMPARE(shown(1), picture(NodeImageIndex(*D.Devices.GetObjectByID(1), 0))); // a group
        sw1->SetAgentState(6);
        const int blocked = NodeImageIndex(*sw1, answering);
        QVERIFY(picture(blocked) != picture(answering));
        QCOMPARE(shown(1001), picture(blocked));

        // The repaints: counted on the tree's viewport once the shown picker has settled.
        struct TPaintCounter : QObject {
            int Paints = 0;
            bool eventFilter(QObject* Watched, QEvent* Event) override {
                Paints += Event->type() == QEvent::Paint ? 1 : 0;
                return QObject::eventFilter(Watched, Event);
            }
        } counter;
        QVERIFY(!picker.Timer1->isActive());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QCOMPARE(picker.Timer1->interval(), TFM_DeviceList::kRepaintInterval);
        QVERIFY(picker.Timer1->isActive());
        picker.Tree_Device->viewport()->installEventFilter(&counter);
        QTRY_VERIFY_WITH_TIMEOUT(counter.Paints >= 3, 20000);
        picker.hide();
        QVERIFY(!picker.Timer1->isActive());
    }

    // Each step ticks or unticks a node; the tree's ticks and "Select" follow.
    void TicksSpreadAndCombine() {
        Fill();
        QStandardItemModel grid;
        TFM_DeviceList picker(nullptr, &D.Devices, grid);
        const struct {
            int ID;
            int Value;
            const char* Tree;
            int Count;
        } steps[] = {
            {1, 1, "Root~[A+[sw1+,sw2+],B[B1[sw6,sw7],sw8]]", 2},
            {1001, -1, "Root~[A~[sw1,sw2+],B[B1[sw6,sw7],sw8]]", 1},
            {1006, 1, "Root+[A~[sw1,sw2+],B~[B1~[sw6+,sw7],sw8]]", 2}, // partly children: checked
            {2, 1, "Root+[A~[sw1,sw2+],B+[B1+[sw6+,sw7+],sw8+]]", 4},
            {3, -1, "Root+[A~[sw1,sw2+],B~[B1[sw6,sw7],sw8+]]", 2},
            {0, -1, "Root[A[sw1,sw2],B[B1[sw6,sw7],sw8]]", 0},
            {1007, 1, "Root~[A[sw1,sw2],B~[B1~[sw6,sw7+],sw8]]", 1},
        };
        for (const auto& s : steps) {
            picker.SetTick(picker.FindNode(s.ID), s.Value);
            QCOMPARE(Dump(picker), QString::fromLatin1(s.Tree));
            QCOMPARE(picker.CheckedCount(), s.Count);
            QCOMPARE(picker.BTN_Add->isEnabled(), s.Count > 0);
        }
        // A click on the tick box goes the same way.
        const QModelIndex sw8 =
            picker.Model()->indexFromItem(picker.FindNode(1008)).siblingAtColumn(TFM_DeviceList::col_Select);
        QVERIFY(picker.Model()->setData(sw8, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(Dump(picker), QStringLiteral("Root~[A[sw1,sw2],B+[B1~[sw6,sw7+],sw8+]]"));
        QCOMPARE(picker.CheckedCount(), 2);

        picker.AddTicked();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QStringList added;
        for (int r = 0; r < grid.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < dgCount; ++c) {
                cells << grid.data(grid.index(r, c)).toString();
            }
            added << cells.join(QLatin1Char('|'));
        }
        QCOMPARE(added.size(), 2);
        QVERIFY(added[0].startsWith(QStringLiteral("3|1007|sw7|")));
        QVERIFY(added[0].endsWith(QStringLiteral("|10.1.0.7|00-1A-2B-00-00-07|--------|--------")));
        QVERIFY(added[1].startsWith(QStringLiteral("2|1008|sw8|")));
        QCOMPARE(Dump(picker), QStringLiteral("Root[A[sw1,sw2],B[B1[sw6]]]"));
        QCOMPARE(picker.CheckedCount(), 0);
    }

    // Devices in the grid are not offered; one removed from the grid comes back under its group; a double click
    // moves one device and leaves the picker open.
    void AddedDevicesLeaveAndComeBack() {
        Fill();
        QStandardItemModel grid;
        AppendDeviceRow(grid, 1, *static_cast<TKRODevice*>(D.Devices.GetObjectByID(1001)));
        AppendDeviceRow(grid, 3, *static_cast<TKRODevice*>(D.Devices.GetObjectByID(1006)));
        TFM_DeviceList picker(nullptr, &D.Devices, grid);
        picker.RemoveAlradyAddedDevice();
        QCOMPARE(Dump(picker), QStringLiteral("Root[A[sw2],B[B1[sw7],sw8]]"));
        QVERIFY(picker.PutBack(1, 1001));
        QVERIFY(!picker.PutBack(1, 1001));  // already there
        QVERIFY(!picker.PutBack(77, 1006)); // no such group
        QVERIFY(picker.PutBack(0, 1006));   // "0": under the first top node
        QCOMPARE(Dump(picker), QStringLiteral("Root[A[sw2,sw1],B[B1[sw7],sw8],sw6]"));
        picker.SetTick(picker.FindNode(1002), 1);
        picker.AddOne(picker.FindNode(1002));
        QCOMPARE(picker.CheckedCount(), 0);
        QVERIFY(!picker.BTN_Add->isEnabled());
        QCOMPARE(grid.rowCount(), 3);
        QCOMPARE(grid.data(grid.index(2, dgID)).toInt(), 1002);
        picker.AddOne(picker.FindNode(2)); // a group: nothing
        QCOMPARE(grid.rowCount(), 3);
    }
};

KRO_WIDGET_TEST(UFL_DeviceListTest)

} // namespace
} // namespace kro::console

#include "UFL_DeviceList_test.moc"
