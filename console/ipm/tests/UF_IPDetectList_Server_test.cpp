// The detected-host page against the real KRO_Server on each engine: the hosts a switch agent reports reach the
// server's table and show on the page filled over the console's own data module; a registration from the page
// reaches the server; a registration deleted in the registered-host list leaves the detected host listed; an
// offline host deleted on the page leaves the server's table.

#include "console/ipm/UF_IPDetectList.h"

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/tests/ServerConsole.h"

#include "console/data/UD_DMDevices.h"

#include "testing/HostReports.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <optional>

namespace kro::console {
namespace {

// The server's record of the host with that MAC; nothing when it is not listed.
std::optional<TDetectedHost> Listed(TManageSocket& Link, std::int64_t Mac) {
    QByteArray records;
    const int count = Link.RequestOnlineHosts(records);
    for (const TDetectedHost& h : DecodeHostRecords(records, count)) {
        if (h.MacNo == Mac && h.State != 0) {
            return h;
        }
    }
    return std::nullopt;
}

void Flush(TManageSocket& Link) {
    QSignalSpy flushed(&Link, &TManageSocket::SpoolFlushed);
    Link.FlushSpool();
    QVERIFY(!flushed.isEmpty() || flushed.wait(60000));
}

void Focus(TFM_IPMgmt2& Page, std::int64_t ID) {
    const QModelIndex row = Page.ViewRowOf(ID);
    QVERIFY(row.isValid());
    Page.Tree_MAC->selectionModel()->setCurrentIndex(row,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Page.FocusedRowChanged();
}

class UF_IPDetectList_ServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void HostsFromTheServer_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }
    void HostsFromTheServer() {
        QFETCH(QString, Engine);
        if (Engine != QLatin1String("sqlite") && !kro::test::PostgresFromEnv()) {
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");
            QSKIP("no PostgreSQL server");
        }
        test::TServerConsole console(Engine);
        const QString started = console.Start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        TManageSocket& link = console.Link();

        // Two hosts behind the switch: A to be registered, B to go offline.
        kro::test::HostReport a;
        a.Mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        a.IP = {10, 0, 0, 5};
        a.VLAN = 20;
        a.Port = 7;
        kro::test::HostReport b;
        b.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0xB0};
        b.IP = {10, 0, 0, 6};
        b.Port = 8;
        QVERIFY(console.Agent->SendMessages({a.Entry(), b.Entry()}));
        QTRY_VERIFY_WITH_TIMEOUT(Listed(link, a.MacNo()) && Listed(link, b.MacNo()), 20000);
        const std::int64_t slotA = Listed(link, a.MacNo())->MgmtID;
        const std::int64_t slotB = Listed(link, b.MacNo())->MgmtID;

        // The console's device list, as the main screen loads it.
        console.Dm->Devices()->LoadDeviceList(false, -1);
        QStringList boxes;
        TIpmContext context;
        context.Ask = [](const QString&, const QString&) { return true; };
        context.ShowError = [&](const QString& Caption, const QString& Text) { boxes << Caption + u'|' + Text; };
        context.ShowInfo = context.ShowError;
        TFM_IPMgmt2 page(nullptr, 0, THostPageSource{}, context);
        page.resize(1000, 300);
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Total, 2);
        QCOMPARE(page.Counts().Online, 2);
        const QModelIndex rowA = page.SourceRow(page.ViewRowOf(slotA));
        QCOMPARE(rowA.siblingAtColumn(c_Mac).data().toString(), QStringLiteral("00-1A-2B-3C-4D-5E"));
        QCOMPARE(rowA.siblingAtColumn(c_IP_No).data().toLongLong(), a.IPv4());
        QCOMPARE(rowA.siblingAtColumn(c_VLAN).data().toInt(), 20);
        QCOMPARE(rowA.siblingAtColumn(c_Port).data().toInt(), 7);
        QCOMPARE(rowA.siblingAtColumn(c_DeviceName).data().toString(), QStringLiteral("sw1"));
        QCOMPARE(HostCellText(page.Sorted()->index(0, 0, page.Sorted()->index(0, 0))), QStringLiteral("10.0.0.0"));

        // A registered from the page: the editor saves, the page tells the server (1221) after the batch.
        page.RegisterDialog = [&](const QModelIndex& Row) -> std::int64_t {
            TFE_MACIP editor(&page, TIpmContext{});
            editor.PrepareRegister(Row, true);
            editor.EB_UserName->setText(QStringLiteral("nobody"));
            return editor.Save() ? Row.siblingAtColumn(c_MgmtID).data().toLongLong() : 0;
        };
        Focus(page, slotA);
        page.MI_IPRegClick();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        Flush(link);
        QTRY_VERIFY_WITH_TIMEOUT(Listed(link, a.MacNo()).value_or(TDetectedHost{}).Registered, 20000);
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Registered, 1);
        page.Tree_MAC->expandAll();
        kro::test::SaveWidgetShot(page, QStringLiteral("FM_IPMgmt2_Server"));

        // Its registration deleted in the registered-host list: the server still lists the detected host.
        {
            TFL_IPMgmt list(nullptr, context, QString(), false);
            list.LoadList();
            QCOMPARE(list.Model()->rowCount(), 1);
            list.Tree()->setCurrentIndex(list.Model()->index(0, 0));
            list.Tree()->selectionModel()->select(list.Model()->index(0, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            list.Delete();
            QCOMPARE(list.Model()->rowCount(), 0);
        }
        Flush(link);
        QTRY_VERIFY_WITH_TIMEOUT(!Listed(link, a.MacNo()).value_or(TDetectedHost{}).Registered, 20000);
        QVERIFY(Listed(link, a.MacNo()).has_value());
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Registered, 0);
        QCOMPARE(page.Counts().Total, 2);

        // B goes offline; deleted on the page, it leaves the server's table, A stays.
        b.Status = 1;
        QVERIFY(console.Agent->SendMessages({b.Entry()}));
        QTRY_COMPARE_WITH_TIMEOUT(Listed(link, b.MacNo()).value_or(TDetectedHost{}).State, 2, 20000);
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Online, 1);
        Focus(page, slotB);
        QVERIFY(page.MI_IpDelete->isEnabled());
        page.MI_IpDeleteClick();
        QVERIFY(!page.ViewRowOf(slotB).isValid());
        Flush(link);
        QTRY_VERIFY_WITH_TIMEOUT(!Listed(link, b.MacNo()).has_value(), 20000);
        QVERIFY(Listed(link, a.MacNo()).has_value());
    }
};

KRO_WIDGET_TEST(UF_IPDetectList_ServerTest)

} // namespace
} // namespace kro::console

#include "UF_IPDetectList_Server_test.moc"
