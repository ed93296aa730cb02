// The host row: every field goes into its own cell and comes back, a short model row reads as empty, and the
// stored address halves give back the typed text.

#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_HostStore.h"

#include "testing/WidgetTest.h"

#include <QStandardItemModel>
#include <QTest>

namespace kro::console {
namespace {

class U_HostRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void FieldsRoundTrip() {
        QStandardItemModel model(1, kHostColumnCount);
        const QModelIndex row = model.index(0, 0);
        THostRow r;
        r.IP = QStringLiteral("10.0.0.1");
        r.Mac = QStringLiteral("00-1A-2B-3C-4D-5E");
        r.VLAN = -1;
        r.MgmtID = 7'000'000'000;
        r.MacNo = 0x001A2B3C4D5E;
        r.IP_Nov6 = -5;
        r.DHCP = true;
        r.Online = true;
        r.DeviceType = 10;
        r.GroupName = QStringLiteral("Office");
        r.PhoneNo = QStringLiteral("010");
        for (int c = 0; c < kHostColumnCount; ++c) {
            r.WriteCell(row, static_cast<THostColumn>(c));
        }
        QCOMPARE(model.index(0, c_MacNo).data().toLongLong(), 0x001A2B3C4D5E);
        QCOMPARE(model.index(0, c_GroupName).data().toString(), QStringLiteral("Office"));
        const THostRow back = THostRow::Read(row);
        QCOMPARE(back.IP, r.IP);
        QCOMPARE(back.VLAN, -1);
        QCOMPARE(back.MgmtID, r.MgmtID);
        QCOMPARE(back.IP_Nov6, -5);
        QVERIFY(back.DHCP && back.Online && !back.Registerd);
        QCOMPARE(back.DeviceType, 10);
        QCOMPARE(back.PhoneNo, QStringLiteral("010"));

        // A list with fewer columns: the missing cells read empty and are not written.
        QStandardItemModel narrow(1, c_MgmtID + 1);
        r.WriteCell(narrow.index(0, 0), c_GroupName);
        QCOMPARE(THostRow::Read(narrow.index(0, 0)).GroupName, QString());
        // Types outside 1 .. 10 read as Unknown.
        model.setData(model.index(0, c_DeviceType), 0);
        QCOMPARE(THostRow::Read(row).DeviceType, kHostTypeUnknown);
        QCOMPARE(HostTypeName(-3), QStringLiteral("Unknown"));
        QCOMPARE(HostTypeName(7), QStringLiteral("BlackUser"));
    }

    void AddressHalves() {
        struct TCase {
            const char* Text;
            bool Ok;
            const char* Back;
        };
        for (const TCase& c : {
                 TCase{"10.1.2.3", true, "10.1.2.3"},
                 TCase{" 192.168.0.255 ", true, "192.168.0.255"},
                 TCase{"2001:DB8::1", true, "2001:DB8::1"},
                 TCase{"fe80::1:2", true, "FE80::1:2"},
                 TCase{"10.1.2", false, ""},
                 TCase{"1.2.3.256", false, ""},
                 TCase{"2001:::1", false, ""},
             }) {
            const THostAddress a = ParseHostAddress(QString::fromLatin1(c.Text));
            QVERIFY2(a.Ok == c.Ok, c.Text);
            if (c.Ok) {
                QCOMPARE(HostAddressText(a.IP_No, a.IP_No_v6), QString::fromLatin1(c.Back));
            }
        }
        // IPv4 in the low 32 bits, first octet most significant.
        QCOMPARE(ParseHostAddress(QStringLiteral("10.1.2.3")).IP_No, 0x0A010203);
        QCOMPARE(ParseHostAddress(QStringLiteral("10.1.2.3")).IP_No_v6, 0);
    }
};

KRO_WIDGET_TEST(U_HostRowTest)

} // namespace
} // namespace kro::console

#include "U_HostRow_test.moc"
