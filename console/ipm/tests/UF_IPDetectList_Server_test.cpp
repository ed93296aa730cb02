// The detected-host page against the real KRO_Server on each engine: the hosts a switch agent reports reach the
// server's table and show on the page filled over the console's own data module; a registration from the page
// reaches the server; a registration deleted in the registered-host list leaves the detected host listed; an
// offline host deleted on the page leaves the server's table.

#include "console/ipm/UF_IPDetectList.h"

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/U_DetectedHosts.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/tests/ServerConsole.h"

#include "console/data/UD_DMDevices.h"

#include "testing/HostReports.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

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

// The server's records of the hosts with that MAC, by slot.
std::vector<TDetectedHost> AllOf(TManageSocket& Link, std::int64_t Mac) {
    QByteArray records;
    const int count = Link.RequestOnlineHosts(records);
    std::vector<TDetectedHost> out;
    for (const TDetectedHost& h : DecodeHostRecords(records, count)) {
        if (h.MacNo == Mac && h.State != 0) {
            out.push_back(h);
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& A, const auto& B) { return A.MgmtID < B.MgmtID; });
    return out;
}

// Every record of the MAC carries the server's registration and DHCP marks as given.
bool MarkedAs(const std::vector<TDetectedHost>& Hosts, bool Registered, bool DHCP) {
    return !Hosts.empty() && std::all_of(Hosts.begin(), Hosts.end(), [&](const TDetectedHost& h) {
        return h.Registered == Registered && (!Registered || h.DHCP == DHCP);
    });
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

// What a page that listed too few hosts was given: the link, the server's hosts and the console's devices.
QString WhatThePageSaw(test::TServerConsole& Console, const TFM_IPMgmt2& Page) {
    QString seen = QStringLiteral("listed %1, link %2; the server's hosts:")
                       .arg(Page.Counts().Total)
                       .arg(Console.Link().GetConnected() ? QStringLiteral("up") : QStringLiteral("down"));
    QByteArray records;
    const int count = Console.Link().RequestOnlineHosts(records);
    for (const TDetectedHost& h : DecodeHostRecords(records, count)) {
        seen += QStringLiteral(" [device %1 state %2]").arg(h.DeviceID).arg(h.State);
    }
    seen += QStringLiteral("; the console's devices:");
    for (const auto& [id, device] : SnapshotDevices(*Console.Dm->DeviceList())) {
        seen += QStringLiteral(" %1").arg(id);
    }
    const TFillSelection selection = SnapshotSelection(*Console.Dm->DeviceList());
    seen += QStringLiteral("; selected %1, inactive %2").arg(selection.Ids.size()).arg(selection.Inactive.size());
    return seen;
}

// The page over the console's own data module, as the main screen makes it, with its message boxes recorded and
// every question answered yes.
struct TServerPage {
    QStringList Boxes;
    TIpmContext Context;
    std::unique_ptr<TFM_IPMgmt2> Page;

    explicit TServerPage(test::TServerConsole& Console) {
        Console.Dm->Devices()->LoadDeviceList(false, -1);
        Context.Ask = [](const QString&, const QString&) { return true; };
        Context.ShowError = [this](const QString& Caption, const QString& Text) { Boxes << Caption + u'|' + Text; };
        Context.ShowInfo = Context.ShowError;
        Page = std::make_unique<TFM_IPMgmt2>(nullptr, 0, THostPageSource{}, Context);
        Page->resize(1000, 300);
        Page->LoadHostList(0, QString());
    }
    // Registrations from the page go through the host editor, for a user the site does not know.
    void RegisterThroughTheEditor(bool DHCP) {
        TFM_IPMgmt2* page = Page.get();
        Page->RegisterDialog = [page, DHCP](const QModelIndex& Row) -> std::int64_t {
            TFE_MACIP editor(page, TIpmContext{});
            editor.PrepareRegister(Row, true);
            editor.cb_DHCP->setChecked(DHCP);
            editor.EB_UserName->setText(QStringLiteral("nobody"));
            return editor.Save() ? Row.siblingAtColumn(c_MgmtID).data().toLongLong() : 0;
        };
    }
};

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

        TServerPage on(console);
        TFM_IPMgmt2& page = *on.Page;
        const QStringList& boxes = on.Boxes;
        QVERIFY2(page.Counts().Total == 2, qPrintable(WhatThePageSaw(console, page)));
        QCOMPARE(page.Counts().Online, 2);
        const QModelIndex rowA = page.SourceRow(page.ViewRowOf(slotA));
        QCOMPARE(rowA.siblingAtColumn(c_Mac).data().toString(), QStringLiteral("00-1A-2B-3C-4D-5E"));
        QCOMPARE(rowA.siblingAtColumn(c_IP_No).data().toLongLong(), a.IPv4());
        QCOMPARE(rowA.siblingAtColumn(c_VLAN).data().toInt(), 20);
        QCOMPARE(rowA.siblingAtColumn(c_Port).data().toInt(), 7);
        QCOMPARE(rowA.siblingAtColumn(c_DeviceName).data().toString(), QStringLiteral("sw1"));
        QCOMPARE(HostCellText(page.Sorted()->index(0, 0, page.Sorted()->index(0, 0))), QStringLiteral("10.0.0.0"));

        // A registered from the page: the editor saves, the page tells the server (1221) after the batch.
        on.RegisterThroughTheEditor(false);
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
            TFL_IPMgmt list(nullptr, on.Context, QString(), false);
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

    // Two hosts answering on one address are both marked as duplicates; a MAC seen at two addresses and
    // registered by DHCP from the page is registered at both on the server, and unregistering both rows deletes
    // its one registration and clears both.
    void DhcpAndDuplicateHostsFromTheServer_data() { HostsFromTheServer_data(); }
    void DhcpAndDuplicateHostsFromTheServer() {
        QFETCH(QString, Engine);
        if (Engine != QLatin1String("sqlite") && !kro::test::PostgresFromEnv()) {
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");
            QSKIP("no PostgreSQL server");
        }
        test::TServerConsole console(Engine);
        const QString started = console.Start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        TManageSocket& link = console.Link();

        kro::test::HostReport c1;
        c1.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0xC1};
        c1.IP = {10, 0, 0, 9};
        c1.Port = 9;
        kro::test::HostReport c2 = c1;
        c2.Mac[5] = 0xC2;
        c2.Port = 10;
        kro::test::HostReport d1;
        d1.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0xD0};
        d1.IP = {10, 0, 0, 20};
        d1.Port = 11;
        kro::test::HostReport d2 = d1;
        d2.IP = {10, 0, 0, 21};
        QVERIFY(console.Agent->SendMessages({c1.Entry(), c2.Entry(), d1.Entry(), d2.Entry()}));
        QTRY_VERIFY_WITH_TIMEOUT(
            Listed(link, c1.MacNo()) && Listed(link, c2.MacNo()) && AllOf(link, d1.MacNo()).size() == 2, 20000);
        const std::int64_t slotC1 = Listed(link, c1.MacNo())->MgmtID;
        const std::int64_t slotC2 = Listed(link, c2.MacNo())->MgmtID;
        const std::vector<TDetectedHost> d = AllOf(link, d1.MacNo());

        TServerPage on(console);
        TFM_IPMgmt2& page = *on.Page;
        const QStringList& boxes = on.Boxes;
        QCOMPARE(page.Counts().Total, 4);
        for (const std::int64_t slot : {slotC1, slotC2}) {
            QVERIFY(page.SourceRow(page.ViewRowOf(slot)).siblingAtColumn(c_Dup).data(Qt::EditRole).toBool());
        }
        QVERIFY(!page.SourceRow(page.ViewRowOf(d[0].MgmtID)).siblingAtColumn(c_Dup).data(Qt::EditRole).toBool());

        // The first address of the MAC registered by DHCP: the server marks both of its records.
        on.RegisterThroughTheEditor(true);
        Focus(page, d[0].MgmtID);
        page.MI_IPRegClick();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        Flush(link);
        QTRY_VERIFY_WITH_TIMEOUT(MarkedAs(AllOf(link, d1.MacNo()), true, true), 20000);
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Registered, 2);
        for (const TDetectedHost& h : d) {
            const QModelIndex row = page.SourceRow(page.ViewRowOf(h.MgmtID));
            QVERIFY(row.siblingAtColumn(c_Registerd).data(Qt::EditRole).toBool());
            QVERIFY(row.siblingAtColumn(c_DHCP).data(Qt::EditRole).toBool());
        }
        page.Tree_MAC->expandAll();
        kro::test::SaveWidgetShot(page, QStringLiteral("FM_IPMgmt2_Server_DHCP"));

        // Both rows unregistered in one batch: the one registration goes, the server clears both records.
        QItemSelectionModel* selection = page.Tree_MAC->selectionModel();
        selection->clearSelection();
        for (const TDetectedHost& h : d) {
            selection->select(page.ViewRowOf(h.MgmtID), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        selection->setCurrentIndex(page.ViewRowOf(d[0].MgmtID), QItemSelectionModel::NoUpdate);
        page.FocusedRowChanged();
        page.MI_IPUnRegClick();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        Flush(link);
        QTRY_VERIFY_WITH_TIMEOUT(MarkedAs(AllOf(link, d1.MacNo()), false, false), 20000);
        QCOMPARE(AllOf(link, d1.MacNo()).size(), std::size_t{2});
        {
            TFL_IPMgmt list(nullptr, on.Context, QString(), false);
            list.LoadList();
            QCOMPARE(list.Model()->rowCount(), 0);
        }
        page.LoadHostList(0, QString());
        QCOMPARE(page.Counts().Registered, 0);
        QCOMPARE(page.Counts().Total, 4);
    }
};

KRO_WIDGET_TEST(UF_IPDetectList_ServerTest)

} // namespace
} // namespace kro::console

#include "UF_IPDetectList_Server_test.moc"
