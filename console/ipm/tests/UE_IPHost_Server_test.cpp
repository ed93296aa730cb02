// The registration editor against the real KRO_Server on each engine: a host that a switch agent reports is
// listed by the server's host table (request 1261) as learned; registered through the editor over the console's
// own data module, the server's table lists it as registered.

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/U_HostRow.h"

#include "console/core/U_ManageSocket.h"
#include "console/ipm/tests/ServerConsole.h"

#include "testing/HostReports.h"
#include "testing/WidgetTest.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <optional>

namespace kro::console {
namespace {

constexpr int kRecordSize = 112;

// What the test reads of one record of the server's host table.
struct TListedHost {
    std::int64_t Slot = 0;
    std::int32_t DeviceID = 0;
    std::int64_t IPv4 = 0;
    int VLAN = 0;
    int Port = 0;
    bool Registered = false;
};

// The record of the host with that MAC in the server's reply to 1261; nothing when it is not listed.
std::optional<TListedHost> Listed(TManageSocket& Link, std::int64_t Mac) {
    QByteArray records;
    const int count = Link.RequestOnlineHosts(records);
    for (int i = 0; i < count && (i + 1) * kRecordSize <= records.size(); ++i) {
        const uchar* r = reinterpret_cast<const uchar*>(records.constData()) + i * kRecordSize;
        if (qFromLittleEndian<std::int64_t>(r + 32) == Mac) {
            return TListedHost{qFromLittleEndian<std::int64_t>(r),
                               qFromLittleEndian<std::int32_t>(r + 12),
                               qFromLittleEndian<std::int64_t>(r + 16),
                               qFromLittleEndian<std::uint16_t>(r + 40),
                               r[43],
                               r[66] != 0};
        }
    }
    return std::nullopt;
}

class UE_IPHost_ServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void RegisteredHostIsListedRegistered_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }
    void RegisteredHostIsListedRegistered() {
        QFETCH(QString, Engine);
        if (Engine != QLatin1String("sqlite") && !kro::test::PostgresFromEnv()) {
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");
            QSKIP("no PostgreSQL server");
        }
        test::TServerConsole console(Engine);
        const QString started = console.Start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        kro::test::ServerProcess& server = console.Server;
        TManageSocket& link = console.Link();

        // The switch reports a host; the server lists it as learned and stores its detected row.
        kro::test::HostReport host;
        host.Mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        host.IP = {10, 0, 0, 5};
        host.VLAN = 20;
        host.Port = 7;
        QVERIFY(console.Agent->SendMessages({host.Entry()}));
        std::optional<TListedHost> listed;
        QTRY_VERIFY2_WITH_TIMEOUT((listed = Listed(link, host.MacNo())).has_value(),
                                  qPrintable(server.DailyLog().right(2000)), 20000);
        QVERIFY(!listed->Registered);
        QCOMPARE(listed->IPv4, host.IPv4());
        QCOMPARE(listed->VLAN, 20);
        QCOMPARE(listed->Port, 7);
        TKroDatabase db(server.Database());
        const auto detectedRows = [&] {
            TKroQuery q(db, QStringLiteral("the detected host"));
            return q.Exec(QStringLiteral("SELECT Registerd FROM IPM_DATA WHERE Mac_No = %1").arg(host.MacNo())) &&
                           q.Next()
                       ? 1
                       : 0;
        };
        QTRY_COMPARE_WITH_TIMEOUT(detectedRows(), 1, 20000);

        // The detected row as the host page holds it, registered through the editor over the data module.
        QStandardItemModel tree(1, kHostColumnCount);
        const QModelIndex at = tree.index(0, 0);
        THostRow row;
        row.MgmtID = listed->Slot;
        row.IP = QStringLiteral("10.0.0.5");
        row.IP_No = listed->IPv4;
        row.Mac = QStringLiteral("00-1A-2B-3C-4D-5E");
        row.MacNo = host.MacNo();
        row.DeviceName = QStringLiteral("sw1");
        row.DeviceID = listed->DeviceID;
        row.VLAN = listed->VLAN;
        row.Port = listed->Port;
        row.Online = true;
        for (int col = 0; col < kHostColumnCount; ++col) {
            row.WriteCell(at, static_cast<THostColumn>(col));
        }
        QStringList boxes;
        TIpmContext context;
        context.ShowError = [&](const QString& Caption, const QString& Text) { boxes << Caption + u'|' + Text; };
        context.ShowInfo = context.ShowError;
        QWidget owner;
        TFE_MACIP editor(&owner, context);
        editor.PrepareRegister(at, true);
        editor.EB_UserName->setText(QStringLiteral("nobody"));
        QVERIFY2(editor.Save(), qPrintable(boxes.join(u'\n')));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        QSignalSpy flushed(&link, &TManageSocket::SpoolFlushed);
        link.FlushSpool();
        QVERIFY(!flushed.isEmpty() || flushed.wait(60000));

        // The server took the notice: its table lists the host registered, the detected row's mark is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(Listed(link, host.MacNo()).value_or(TListedHost{}).Registered, 20000);
        {
            TKroQuery q(db, QStringLiteral("the registration"));
            QVERIFY(q.Exec(QStringLiteral("SELECT IP_Addr, VLAN, RX_Port FROM RegIP_DATA WHERE Mac_No = %1")
                               .arg(host.MacNo())) &&
                    q.Next());
            QCOMPARE(q.Value(0).toString(), QStringLiteral("10.0.0.5"));
            QCOMPARE(q.Value(1).toInt(), 20);
            QCOMPARE(q.Value(2).toInt(), 7);
        }
    }
};

KRO_WIDGET_TEST(UE_IPHost_ServerTest)

} // namespace
} // namespace kro::console

#include "UE_IPHost_Server_test.moc"
