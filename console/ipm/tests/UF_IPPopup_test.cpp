// The address map of a class: what it counts and shows of the page's rows (an address seen twice, the
// "Unregistered" formula, a host ending in .0), and what its cells look like (one pixel per cell state and the
// corner marks of DHCP and registered hosts).

#include "console/ipm/UF_IPPopup.h"

#include "console/ipm/U_DetectedHosts.h"
#include "console/ipm/U_HostRow.h"

#include "testing/HostTableRecords.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>

namespace kro::console {
namespace {

using kro::test::HostTableRecord;

std::int64_t Host(int D) {
    return (10LL << 24) | (7 << 8) | D;
}

HostTableRecord Rec(std::int64_t Slot, int D, std::int64_t Mac, int State, int Port) {
    HostTableRecord r;
    r.Slot = Slot;
    r.IPv4 = Host(D);
    r.Mac = Mac;
    r.State = static_cast<std::uint8_t>(State);
    r.Port = static_cast<std::uint8_t>(Port);
    return r;
}

class UF_IPPopupTest : public QObject {
    Q_OBJECT

    QStandardItemModel Model{0, kHostColumnCount};

    // Class 10.0.7.0: .5 online twice (two MACs, ports 1 and 2), .9 offline and registered, .10 online and
    // registered by DHCP, .0 offline.
    QModelIndex FillClass() {
        Model.clear();
        Model.setColumnCount(kHostColumnCount);
        const THostTops tops = AddHostTops(Model);
        const std::vector<HostTableRecord> table{Rec(1, 5, 0x0050560000A1, 1, 1), Rec(2, 5, 0x0050560000A2, 1, 2),
                                                 Rec(3, 9, 0x0050560000A9, 2, 3), Rec(4, 10, 0x0050560000AA, 1, 4),
                                                 Rec(5, 0, 0x0050560000A0, 2, 5)};
        TRegisteredHost nine;
        nine.MgmtID = 1;
        nine.MacNo = 0x0050560000A9;
        nine.IP_No = Host(9);
        nine.UserName = QStringLiteral("Kim");
        TRegisteredHost ten;
        ten.MgmtID = 2;
        ten.MacNo = 0x0050560000AA;
        ten.DHCP = true;
        const QByteArray bytes = kro::test::HostTable(table);
        FillHostTree(DecodeHostRecords(bytes, 5), {{1001, {QStringLiteral("sw1"), 1, false}}}, TFillSelection{},
                     TRegistrationIndex({nine, ten}), TFillSettings{}, tops);
        return Model.index(0, 0, Model.index(0, 0));
    }

private Q_SLOTS:
    void FillAndCounts() {
        TFM_PopupEditor map;
        QVERIFY(!map.LoadClass(Model.index(0, 0)));
        const QModelIndex klass = FillClass();
        QVERIFY(!map.LoadClass(Model.index(0, 0, klass)));
        QVERIFY(map.LoadClass(klass));
        QCOMPARE(map.Prefix(), QStringLiteral("10.0.7."));
        // Both hosts of .5 count; the cell is a duplicate with the first host's MAC and the last one's port.
        QCOMPARE(map.Counts().Online, 3);
        QCOMPARE(map.Counts().Offline, 2);
        QCOMPARE(map.Counts().Duplicate, 1);
        QCOMPARE(map.Counts().Registered, 2);
        QCOMPARE(map.Counts().DHCP, 1);
        QCOMPARE(map.La_UnAsgn->text(), QStringLiteral("Unregistered : 3"));
        QCOMPARE(map.La_Online->text(), QStringLiteral("Online : 3"));
        QCOMPARE(map.La_Dupli->text(), QStringLiteral("Duplicate : 1"));
        const TFM_PopupEditor::TEntry& five = map.Entry(5);
        QCOMPARE(five.Mac, QStringLiteral("00-50-56-00-00-A1"));
        QCOMPARE(five.Port, 2);
        QVERIFY(five.Duplicate && five.Online);
        // The host ending in .0 has an entry but no cell.
        QCOMPARE(map.Entry(0).Number, 0);
        QCOMPARE(map.Entry(0).Mac, QStringLiteral("00-50-56-00-00-A0"));
        // Number 1 holds no host: the class's title.
        QCOMPARE(map.Selected(), 1);
        QCOMPARE(map.La_Title->text(), QStringLiteral("Net Class : 10.0.7.0"));
        QCOMPARE(map.La_Comment->text(), QString());
        map.IP_Grid->setCurrentCell(0, 8);
        QCOMPARE(map.Selected(), 9);
        QCOMPARE(map.La_Title->text(), QStringLiteral("IP : 10.0.7.9     MAC : 00-50-56-00-00-A9"));
        QCOMPARE(map.La_Comment->text(), QStringLiteral("User : Kim      Device : sw1    Port : 3"));
    }

    // One pixel per cell state and the corner marks.
    void Cells() {
        TFM_PopupEditor map;
        QVERIFY(map.LoadClass(FillClass()));
        map.adjustSize();
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        const QImage shot = map.IP_Grid->viewport()->grab().toImage();
        const auto cell = [&](int N) {
            return map.IP_Grid->visualRect(map.IP_Grid->model()->index((N - 1) / 15, (N - 1) % 15));
        };
        const auto background = [&](int N) { return shot.pixelColor(cell(N).left() + 1, cell(N).bottom() - 1); };
        const auto corner = [&](int N) { return shot.pixelColor(cell(N).left() + 3, cell(N).top() + 1); };
        QCOMPARE(background(5), QColor::fromRgb(kMapDuplicate));
        QCOMPARE(background(9), QColor::fromRgb(kMapOffline));
        QCOMPARE(background(10), QColor::fromRgb(kMapOnline));
        QCOMPARE(corner(5), QColor::fromRgb(kMapDuplicate));
        QCOMPARE(corner(9), QColor(Qt::green));
        QCOMPARE(corner(10), QColor(Qt::blue));
        // The selected cell wears a blue frame.
        QCOMPARE(shot.pixelColor(cell(1).left() + 1, cell(1).top() + 5), QColor(Qt::blue));
        kro::test::SaveWidgetShot(map, QStringLiteral("FM_PopupEditor"));
    }
};

KRO_WIDGET_TEST(UF_IPPopupTest)

} // namespace
} // namespace kro::console

#include "UF_IPPopup_test.moc"
