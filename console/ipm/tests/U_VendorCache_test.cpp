// The MAC vendor list is read once per program: a read started in the background serves every window that asks,
// asks made at once from several threads share one read, and a file changed since is read again.
#include "console/ipm/U_VendorCache.h"

#include "testing/WidgetTest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

namespace kro::console {

class U_VendorCacheTest : public QObject {
    Q_OBJECT

    static bool Write(const QString& File, const QByteArray& Lines) {
        QFile out(File);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(Lines) == Lines.size();
    }

private Q_SLOTS:
    void OneReadServesEveryAskUntilTheFileChanges() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("MAC-COMPANY.TXT"));
        QVERIFY(Write(file, "[MacCompany]\r\n001A2B=Some Vendor\r\n"));
        PreloadVendorList(file);
        std::vector<std::shared_ptr<const TSortedList>> seen(8);
        std::vector<std::thread> askers;
        for (auto& s : seen) {
            askers.emplace_back([&s, &file] { s = SharedVendorList(file); });
        }
        for (std::thread& t : askers) {
            t.join();
        }
        const std::shared_ptr<const TSortedList> first = SharedVendorList(file);
        for (const auto& s : seen) {
            QCOMPARE(s.get(), first.get());
        }
        QCOMPARE(first->GetVendor(QStringLiteral("00-1A-2B-00-00-01")), QStringLiteral("Some Vendor"));

        // A file written again (another size) is read again; a missing one reads as an empty list.
        QVERIFY(Write(file, "[MacCompany]\r\n001A2B=Another Vendor Name\r\n"));
        const std::shared_ptr<const TSortedList> again = SharedVendorList(file);
        QVERIFY(again.get() != first.get());
        QCOMPARE(again->GetVendor(QStringLiteral("00-1A-2B-00-00-01")), QStringLiteral("Another Vendor Name"));
        QCOMPARE(SharedVendorList(dir.filePath(QStringLiteral("none.txt")))->Count(), 0);
    }
};

KRO_WIDGET_TEST(U_VendorCacheTest)

} // namespace kro::console

#include "U_VendorCache_test.moc"
