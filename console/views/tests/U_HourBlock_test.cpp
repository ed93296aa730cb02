// The hour block of the traffic views: both layouts raw and compressed, blobs that are no hour, the check value,
// the reply header at the end of minute 0 by the block's own layout, and the rates.

#include "console/views/U_HourBlock.h"

#include "testing/TrafficHourBuilder.h"
#include "testing/WidgetTest.h"

#include "common/CU_Zlib.h"

#include <QTest>

namespace kro::console {
namespace {

class HourBlockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void Decoder_data() {
        QTest::addColumn<QByteArray>("Blob");
        QTest::addColumn<int>("Ports");   // 0: no hour
        QTest::addColumn<qint64>("Up5");  // port 5, minute 7
        QTest::addColumn<qint64>("Up40"); // port 40, minute 7
        QTest::addColumn<int>("HeaderHour");
        test::TrafficHour hour;
        hour.Set(7, 5, 1200, 300);
        hour.Set(7, 40, 4000, 0);
        hour.SetHeader(10, 1000, 20);
        const QByteArray wide = hour.Wide();
        const QByteArray narrow = hour.Narrow();
        QTest::newRow("raw 122,880") << wide << 64 << qint64{1200} << qint64{4000} << 10;
        QTest::newRow("raw 57,600") << narrow << 30 << qint64{1200} << qint64{0} << 10;
        QTest::newRow("compressed large") << *ZlibCompress(wide) << 64 << qint64{1200} << qint64{4000} << 10;
        QTest::newRow("compressed small") << *ZlibCompress(narrow) << 30 << qint64{1200} << qint64{0} << 10;
        QTest::newRow("short after inflating") << *ZlibCompress(wide.left(100000)) << 0 << qint64{0} << qint64{0} << 0;
        QTest::newRow("long after inflating")
            << *ZlibCompress(wide + QByteArray(64, '\0')) << 0 << qint64{0} << qint64{0} << 0;
        QTest::newRow("another size, not compressed") << wide.left(60000) << 0 << qint64{0} << qint64{0} << 0;
        QTest::newRow("broken stream") << ZlibCompress(wide)->chopped(8) << 0 << qint64{0} << qint64{0} << 0;
        QTest::newRow("empty") << QByteArray() << 0 << qint64{0} << qint64{0} << 0;
    }
    void Decoder() {
        QFETCH(QByteArray, Blob);
        QFETCH(int, Ports);
        QFETCH(qint64, Up5);
        QFETCH(qint64, Up40);
        QFETCH(int, HeaderHour);
        QString error;
        const std::optional<THourBlock> block = THourBlock::FromBlob(Blob, &error);
        if (Ports == 0) {
            QVERIFY(!block);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(block, qPrintable(error));
        QCOMPARE(block->Ports(), Ports);
        QCOMPARE(block->Up(7, 5), Up5);
        QCOMPARE(block->Down(7, 5), qint64{300});
        QCOMPARE(block->Up(7, 40), Up40);
        QCOMPARE(block->Header().Hour, HeaderHour);
        QCOMPARE(block->Header().Stamp, 1000);
        QCOMPARE(block->Header().Minute, 20);
    }

    // A port or minute the block has no record for reads 0; a small block of a device that would have the large
    // layout keeps its header at record 30.
    void OutsideTheBlockReadsZero() {
        test::TrafficHour hour;
        hour.SetAll(30, 77, 88);
        hour.SetAll(31, 99, 99);
        hour.SetHeader(-1, 0, 0);
        const std::optional<THourBlock> small = THourBlock::FromBlob(hour.Narrow(), nullptr);
        QVERIFY(small);
        QCOMPARE(small->Header().Hour, -1);
        for (const auto& [minute, port] :
             std::vector<std::pair<int, int>>{{5, 31}, {5, 64}, {5, 0}, {60, 1}, {-1, 1}, {5, 65}}) {
            QCOMPARE(small->Up(minute, port), qint64{0});
            QCOMPARE(small->Down(minute, port), qint64{0});
        }
        QCOMPARE(small->Up(5, 30), qint64{77});
    }

    // A count whose check value exceeds 9,000,000,000 reads 0; at the limit it counts.
    void CheckValueAboveTheLimitReadsZero() {
        test::TrafficHour hour;
        hour.Set(3, 2, 500, 600);
        hour.SetCheck(3, 2, 9'000'000'001LL, 9'000'000'000LL);
        const std::optional<THourBlock> block = THourBlock::FromBlob(hour.Wide(), nullptr);
        QVERIFY(block);
        QCOMPARE(block->Up(3, 2), qint64{0});
        QCOMPARE(block->Down(3, 2), qint64{600});
    }

    void Rates() {
        QCOMPARE(TrafficRate(600, true), 80.0);
        QCOMPARE(TrafficRate(600, false), 10.0);
    }
};

KRO_WIDGET_TEST(HourBlockTest)

} // namespace
} // namespace kro::console

#include "U_HourBlock_test.moc"
