// The MAC vendor list: lookups by the leading digits of an address in a file of the shipped layout, and the
// text copy it is built on.

#include "console/ipm/CU_MyClass.h"

#include "testing/WidgetTest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace kro::console {
namespace {

class CU_MyClassTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void VendorsOfAddresses() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("MAC-COMPANY.TXT"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Out of order on purpose: the list sorts itself.
        out.write("[MacCompany]\r\nFCFBFB=Last Maker\r\n001A2B=Some Vendor\r\n000000=Zero Maker\r\n"
                  "A0B1C2=Letters Maker\r\n001A2C=\r\nNOEQUALS\r\n");
        out.close();
        TSortedList list;
        QVERIFY(list.LoadFromFile(file));
        QCOMPARE(list.Count(), 7);

        struct TCase {
            const char* Mac;
            const char* Vendor;
        };
        for (const TCase& c : {
                 TCase{"00-1A-2B-3C-4D-5E", "Some Vendor"},
                 TCase{"001A2B3C4D5E", "Some Vendor"},
                 TCase{"00:1A:2B:3C:4D:5E", "Some Vendor"},
                 TCase{"00-1a-2b-3c-4d-5e", ""}, // lower-case digits find no upper-case entry
                 TCase{"00-00-00-00-00-01", "Zero Maker"},
                 TCase{"FC-FB-FB-00-00-01", "Last Maker"},
                 TCase{"A0-B1-C2-00-00-01", "Letters Maker"},
                 TCase{"00-1A-2C-00-00-01", ""}, // listed without a name
                 TCase{"12-34-56-00-00-01", ""},
                 TCase{"", ""},
             }) {
            QCOMPARE(list.GetVendor(QString::fromLatin1(c.Mac)), QString::fromLatin1(c.Vendor));
        }

        int index = -1;
        QVERIFY(list.FindPrefix(QStringLiteral("001A2B"), index));
        QCOMPARE(list.ValueAt(index), QStringLiteral("Some Vendor"));
        QVERIFY(!list.FindPrefix(QStringLiteral("001A2A"), index));
        QCOMPARE(list.At(index).left(6), QStringLiteral("001A2B")); // where the key would stand
        QVERIFY(list.FindPrefix(QStringLiteral("NOEQ"), index));
        QCOMPARE(list.ValueAt(index), QString());
        QCOMPARE(list.ValueAt(-1), QString());
        QCOMPARE(list.ValueAt(list.Count()), QString());
    }

    void MissingFileAndEmptyList() {
        TSortedList list;
        QVERIFY(list.LoadFromFile(QStringLiteral("/nonexistent/MAC-COMPANY.TXT")));
        QCOMPARE(list.Count(), 0);
        QCOMPARE(list.GetVendor(QStringLiteral("00-1A-2B-3C-4D-5E")), QString());
        int index = -1;
        QVERIFY(!list.FindPrefix(QStringLiteral("001A2B"), index));
        QCOMPARE(index, 0);
        list.Add(QStringLiteral("001A2B=Some Vendor"));
        list.Add(QStringLiteral("001A2B=Some Vendor"));
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.GetVendor(QStringLiteral("00-1A-2B-00-00-00")), QStringLiteral("Some Vendor"));
    }

    // The list the build writes from the IEEE registry reads with the same lookups (digits and letters alike).
    void ShippedList() {
        const QString file = qEnvironmentVariable("KRO_TEST_BINARY_DIR") + QStringLiteral("/Report/MAC-COMPANY.TXT");
        if (!QFile::exists(file)) {
            QSKIP("the build found no IEEE registry (package ieee-data)");
        }
        TSortedList list;
        QVERIFY(list.LoadFromFile(file));
        QVERIFY(list.Count() > 10000);
        // In order with the section line among the entries (the file has it on top of its sorted entries).
        for (int i = 1; i < list.Count(); ++i) {
            const int folded = QString::compare(list.At(i - 1), list.At(i), Qt::CaseInsensitive);
            QVERIFY2(folded < 0 || (folded == 0 && list.At(i - 1) < list.At(i)), qPrintable(list.At(i)));
        }
        int section = -1;
        QVERIFY(list.FindPrefix(QStringLiteral("[MacCompany]"), section));
        QCOMPARE(list.GetVendor(QStringLiteral("00-00-0C-12-34-56")), QStringLiteral("Cisco Systems, Inc"));
        QCOMPARE(list.GetVendor(QStringLiteral("FC-00-12-00-00-01")),
                 QStringLiteral("Toshiba Samsung Storage Technolgoy Korea Corporation"));
        QCOMPARE(list.GetVendor(QStringLiteral("fc-00-12-00-00-01")), QString());
    }

    void CopyTextCases() {
        struct TCase {
            const char* Text;
            int Start;
            int Count;
            const char* Result;
        };
        for (const TCase& c : {
                 TCase{"abcdef", 1, 3, "abc"}, TCase{"abcdef", 4, 10, "def"}, // cut at the end
                 TCase{"abcdef", 7, 2, ""},                                   // beyond the end
                 TCase{"abcdef", 0, 2, "keep"},                               // start below 1
                 TCase{"abcdef", 2, 0, "keep"},                               // count below 1
                 TCase{"", 1, 2, "keep"},                                     // empty text
             }) {
            QString result = QStringLiteral("keep");
            CopyText(QString::fromLatin1(c.Text), c.Start, c.Count, result);
            QCOMPARE(result, QString::fromLatin1(c.Result));
        }
    }
};

KRO_WIDGET_TEST(CU_MyClassTest)

} // namespace
} // namespace kro::console

#include "CU_MyClass_test.moc"
