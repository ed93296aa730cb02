// The port traffic window: the two hours of the minute chart from the day table and the server (switch and line
// card, one rate across the hour), the chosen hour's age cases, the day in five-minute steps without the server
// and stopped by Esc, and the description: administrators only, insert then update, a failed save, 20 characters.

#include "console/views/UF_PortTrafficInfo.h"

#include "ui_UF_PortTrafficInfo.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/tests/ChartTexts.h"
#include "console/views/tests/TrafficViewFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace kro::console {
namespace {

using test::OwnSwitch;
using test::TrafficWorld;

// A count of 7680 bytes a minute is 1 kbit/s on an own switch.
constexpr qint64 kOneKbit = 7680;
constexpr int kPort = 3;

int DescriptRows(TKroDatabase& Db, QString* Text) {
    TKroQuery q(Db);
    int rows = 0;
    if (q.Exec(QStringLiteral("SELECT Desc_1 FROM PortDescript WHERE Device_ID = 1001 AND Port_No = 3"))) {
        while (q.Next()) {
            ++rows;
            *Text = q.Value(0).toString();
        }
    }
    return rows;
}

class PortTrafficInfoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Opened at 10:20: 09:21 to 09:59 from the table, 10:00 to 10:20 from the server, zeros to 10:59.
    void OpenedAtTwentyPast_data() { test::EngineRows(); }
    void OpenedAtTwentyPast() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        kro::test::TrafficHour stored;
        stored.SetAll(kPort, 2 * kOneKbit, kOneKbit);
        world.StoreHour(world.Now.date(), 1001, -1, 9, *ZlibCompress(stored.Narrow()));
        kro::test::TrafficHour current;
        current.SetAll(kPort, 6 * kOneKbit, 3 * kOneKbit);
        current.Set(5, kPort, 6 * kOneKbit, 3 * kOneKbit);
        current.SetCheck(5, kPort, 9'000'000'001LL, 0);
        world.Reply = TrafficWorld::ReplyAt(current, world.Now, 0, true);
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QStringLiteral("sw1001 : # 3"), kPort, nullptr, device.get(), -1,
                             world.Sources());
        form.show();
        TFM_TrafficTrend* chart = form.MinuteChart();
        QCOMPARE(chart->PointCount(), 39 + 21 + 39);
        QCOMPARE(chart->LabelAt(0), QStringLiteral("09:21:"));
        QCOMPARE(chart->UpAt(0), 2.0);
        QCOMPARE(chart->DownAt(38), 1.0);
        QCOMPARE(chart->UpAt(39), 6.0);
        QCOMPARE(chart->UpAt(39 + 5), 0.0); // its check value says no count
        QCOMPARE(chart->DownAt(39 + 5), 3.0);
        QCOMPARE(chart->UpAt(59), 6.0);
        QCOMPARE(chart->UpAt(60), 0.0);
        QCOMPARE(chart->LabelAt(60), QStringLiteral("10:21:"));
        QCOMPARE(world.Asked, (std::vector<std::pair<int, int>>{{1001, 0}}));
        QCOMPARE(form.SlotNo(), -1);
        QVERIFY(form.Form().EB_Descript->isEnabled());
    }

    // Card 3 of a chassis reads the rows of SlotNo 4 and asks the server for slot 4 (twice when it fails); the
    // table and the server give the same rate for the same counts.
    void ChassisCardOneRate_data() { test::EngineRows(); }
    void ChassisCardOneRate() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        kro::test::TrafficHour hour;
        hour.SetAll(kPort, 4 * kOneKbit, kOneKbit);
        world.StoreHour(world.Now.date(), 1001, 4, 9, hour.Wide());
        world.StoreHour(world.Now.date(), 1001, 3, 9, kro::test::TrafficHour().Wide());
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        auto chassis = OwnSwitch(1001, 0, 133);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, chassis.get(), 3, world.Sources());
        form.show();
        QCOMPARE(form.SlotNo(), 3);
        TFM_TrafficTrend* chart = form.MinuteChart();
        QCOMPARE(chart->UpAt(38), 4.0);
        QCOMPARE(chart->UpAt(39), 4.0);
        QCOMPARE(world.Asked, (std::vector<std::pair<int, int>>{{1001, 4}}));
        world.Asked.clear();
        world.Fail = true;
        form.LoadCurrentHour();
        QCOMPARE(world.Asked, (std::vector<std::pair<int, int>>{{1001, 4}, {1001, 4}}));
    }

    // The chosen hour's age: earlier hours come from the tables only, the current and the next ask the server.
    void ChosenHourAge() {
        struct Case {
            int DaysBack;
            int Hour;
            int Points;
            std::size_t Asked;
            double FirstUp;
        };
        // Hours 8 to 11 of today and 14 of yesterday hold 1 to 4 and 7 kbit/s.
        const Case cases[] = {
            {1, 14, 78, 0, 7.0}, // yesterday: 13:21.. of yesterday then 14:21..
            {0, 9, 78, 0, 1.0},  // an hour back: 08:21.. then 09:21..
            {0, 10, 99, 1, 2.0}, // now: 09:21.. then the server
            {0, 11, 99, 1, 5.0}, // next hour: the server first, then 11:21..
            {0, 12, 78, 0, 0.0}, // later: no rows
        };
        TrafficWorld world;
        QVERIFY(world.Ok());
        const QDate today = world.Now.date();
        for (int h = 8; h <= 11; ++h) {
            kro::test::TrafficHour hour;
            hour.SetAll(kPort, (h - 7) * kOneKbit, 0);
            world.StoreHour(today, 1001, -1, h, hour.Wide());
        }
        kro::test::TrafficHour yesterday;
        yesterday.SetAll(kPort, 7 * kOneKbit, 0);
        world.StoreHour(today.addDays(-1), 1001, -1, 13, yesterday.Wide());
        kro::test::TrafficHour current;
        current.SetAll(kPort, 5 * kOneKbit, 0);
        world.Reply = TrafficWorld::ReplyAt(current, world.Now, 0);
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        for (const Case& c : cases) {
            world.Asked.clear();
            {
                const QSignalBlocker quiet(form.Form().DE_Date);
                form.Form().DE_Date->setDate(today.addDays(-c.DaysBack));
            }
            form.Form().TE_Time->setTime(QTime(c.Hour, 20));
            form.Form().Btn_Refresh->click();
            QCOMPARE(form.MinuteChart()->PointCount(), c.Points);
            QCOMPARE(world.Asked.size(), c.Asked);
            QCOMPARE(form.MinuteChart()->UpAt(0), c.FirstUp);
            QVERIFY(form.Form().Btn_Refresh->isEnabled());
        }
    }

    // Yesterday on the day page: 288 points from the table, the server not asked; a row that is no hour is left
    // out; the five-minute rule closes a point on every fifth minute.
    void YesterdayWithoutTheServer_data() { test::EngineRows(); }
    void YesterdayWithoutTheServer() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        const QDate yesterday = world.Now.date().addDays(-1);
        kro::test::TrafficHour hour;
        hour.SetAll(kPort, kOneKbit, 2 * kOneKbit);
        world.StoreHour(yesterday, 1001, -1, 13, *ZlibCompress(hour.Wide()));
        world.StoreHour(yesterday, 1001, -1, 14, QByteArray(1000, 'x'));
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        world.Asked.clear();
        QSignalSpy loaded(&form, &TFM_TrafficInfo::DayLoaded);
        {
            const QSignalBlocker quiet(form.Form().DE_Date);
            form.Form().DE_Date->setDate(yesterday);
        }
        form.Form().PC_Traffic->setCurrentIndex(1);
        QVERIFY(!form.Form().DE_Date->isEnabled());
        QVERIFY(loaded.wait(10000));
        TFM_TrafficTrend* chart = form.DayChart();
        QCOMPARE(chart->PointCount(), 288);
        QCOMPARE(chart->LabelAt(0), QStringLiteral("00:00"));
        QCOMPARE(chart->LabelAt(5), QStringLiteral("00:25"));
        QCOMPARE(chart->UpAt(13 * 12), 0.8); // the hour's first point sums four minutes
        QCOMPARE(chart->UpAt(13 * 12 + 1), 1.0);
        QCOMPARE(chart->DownAt(13 * 12 + 11), 2.0);
        QCOMPARE(chart->UpAt(14 * 12 + 1), 0.0);
        QVERIFY(world.Asked.empty());
        QCOMPARE(form.Form().PC_Traffic->tabText(1),
                 QStringLiteral("   5 Min Averages - ") + yesterday.toString(QStringLiteral("yyyy.MM.dd   ")));
        QVERIFY(form.Form().DE_Date->isEnabled());
        QVERIFY(form.Form().PC_Traffic->isTabEnabled(0));
        // A day without a table keeps its zero points and the caption.
        const QString caption = form.Form().PC_Traffic->tabText(1);
        form.Form().DE_Date->setDate(yesterday.addDays(-30));
        QVERIFY(loaded.wait(10000));
        QCOMPARE(form.DayChart()->PointCount(), 288);
        QCOMPARE(form.DayChart()->MaxUp(), 0.0);
        QCOMPARE(form.Form().PC_Traffic->tabText(1), caption);
    }

    // Esc stops a day between rows; the window stays open and the controls come back.
    void EscStopsADay() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        const QDate yesterday = world.Now.date().addDays(-1);
        for (int h = 0; h < 24; ++h) {
            kro::test::TrafficHour hour;
            hour.SetAll(kPort, kOneKbit, 0);
            world.StoreHour(yesterday, 1001, -1, h, hour.Wide());
        }
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        QSignalSpy loaded(&form, &TFM_TrafficInfo::DayLoaded);
        {
            const QSignalBlocker quiet(form.Form().DE_Date);
            form.Form().DE_Date->setDate(yesterday);
        }
        form.Form().PC_Traffic->setCurrentIndex(1);
        QVERIFY(form.DayLoading());
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(loaded.wait(10000));
        QVERIFY(form.isVisible());
        QCOMPARE(form.DayChart()->UpAt(12 * 1), 0.0); // hour 1 never applied
        QCOMPARE(form.DayChart()->UpAt(23 * 12 + 5), 0.0);
        QVERIFY(form.Form().Btn_Refresh->isEnabled());
        QVERIFY(form.Form().PC_Traffic->isTabEnabled(0));
        // The next page change clears the stop: the whole day now.
        form.Form().PC_Traffic->setCurrentIndex(0);
        form.Form().PC_Traffic->setCurrentIndex(1);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(form.DayChart()->UpAt(23 * 12 + 5), 1.0);
    }

    void NonAdministratorCannotEdit() {
        TrafficWorld world;
        world.Admin = false;
        world.Fail = true;
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        QVERIFY(!form.Form().EB_Descript->isEnabled());
        QVERIFY(!form.Form().BTN_Apply->isEnabled());
    }

    // A first save inserts the row, the next updates it; the edit takes 20 characters, no more, and says so.
    void InsertThenUpdate_data() { test::EngineRows(); }
    void InsertThenUpdate() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        world.Fail = true;
        auto device = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        QLineEdit* edit = form.Form().EB_Descript;
        QPushButton* apply = form.Form().BTN_Apply;
        edit->setText(QStringLiteral("uplink"));
        QVERIFY(apply->isEnabled());
        edit->setText(QString());
        QVERIFY(!apply->isEnabled());
        edit->setText(QStringLiteral("uplink"));
        apply->click();
        QVERIFY(!apply->isEnabled());
        QString stored;
        QCOMPARE(DescriptRows(world.Db(), &stored), 1);
        QCOMPARE(stored, QStringLiteral("uplink"));
        QCOMPARE(device->GetPortDescript(kPort), QStringLiteral("uplink"));
        edit->clear();
        QLabel* length = form.Form().La_DescriptLength;
        QCOMPARE(length->text(), QStringLiteral("0/20"));
        QCOMPARE(edit->placeholderText(), QStringLiteral("at most 20 characters"));
        QTest::keyClicks(edit, QStringLiteral("abcdefghijklmnopqrstu"));
        QCOMPARE(edit->text(), QStringLiteral("abcdefghijklmnopqrst"));
        // The key that found the edit full is not taken silently: the count beside it reads full, whole and red.
        QCOMPARE(length->text(), QStringLiteral("20/20 full"));
        form.layout()->activate();
        QVERIFY(length->isVisible() && length->width() >= length->sizeHint().width());
        const QImage shot = length->grab().toImage();
        bool red = false;
        for (int y = 0; y < shot.height() && !red; ++y) {
            for (int x = 0; x < shot.width() && !red; ++x) {
                const QColor c = shot.pixelColor(x, y);
                red = c.red() > 150 && c.green() < 60 && c.blue() < 60;
            }
        }
        QVERIFY(red);
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("port_description_full")).isEmpty());
        apply->click();
        QCOMPARE(DescriptRows(world.Db(), &stored), 1);
        QCOMPARE(stored, QStringLiteral("abcdefghijklmnopqrst"));
        QVERIFY(world.Messages.empty());

        // A new window reads the stored text when the device has none.
        auto fresh = OwnSwitch(1001, 24, 0);
        TFM_TrafficInfo again(nullptr, QString(), kPort, nullptr, fresh.get(), -1, world.Sources());
        again.show();
        QCOMPARE(again.Form().EB_Descript->text(), QStringLiteral("abcdefghijklmnopqrst"));
        QCOMPARE(fresh->GetPortDescript(kPort), QStringLiteral("abcdefghijklmnopqrst"));
    }

    // A save the database refuses shows its message; the device keeps the old text.
    void FailedSaveKeepsTheOldText() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        world.Fail = true;
        auto device = OwnSwitch(1001, 24, 0);
        device->SetPortDescript(kPort, QStringLiteral("old"));
        TFM_TrafficInfo form(nullptr, QString(), kPort, nullptr, device.get(), -1, world.Sources());
        form.show();
        TKroQuery drop(world.Db());
        QVERIFY(drop.Exec(QStringLiteral("DROP TABLE PortDescript")));
        form.Form().EB_Descript->setText(QStringLiteral("new"));
        form.Form().BTN_Apply->click();
        QCOMPARE(world.Messages.size(), std::size_t{1});
        QVERIFY(world.Messages[0].startsWith(QStringLiteral("The port description could not be saved.")));
        QVERIFY(world.Messages[0].contains(QStringLiteral("PortDescript"), Qt::CaseInsensitive));
        QCOMPARE(device->GetPortDescript(kPort), QStringLiteral("old"));
        QVERIFY(!form.Form().BTN_Apply->isEnabled());
    }

    void Shots() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        const QDate today = world.Now.date();
        for (int h = 0; h <= 10; ++h) {
            kro::test::TrafficHour hour;
            for (int m = 0; m < 60; ++m) {
                hour.Set(m, kPort, (20 + (h * 60 + m) % 37) * kOneKbit, (10 + (h * 7 + m) % 23) * kOneKbit);
            }
            world.StoreHour(today, 1001, -1, h, hour.Wide());
            if (h == 10) {
                world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
            }
        }
        auto device = OwnSwitch(1001, 24, 0);
        device->SetPortDescript(kPort, QStringLiteral("server room"));
        TFM_TrafficInfo form(nullptr, QStringLiteral("sw1001(10.0.0.1) : # 3"), kPort, nullptr, device.get(), -1,
                             world.Sources());
        form.resize(1000, 600);
        form.show();
        QCoreApplication::processEvents();
        // The time axis shows whole times, as many as fit, and nothing drawn is cut short.
        const QStringList drawn = test::DrawnTexts(*form.MinuteChart());
        QVERIFY2(drawn.filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))).size() >= 8,
                 qPrintable(drawn.join(QLatin1Char('|'))));
        for (const QString& text : drawn) {
            QVERIFY2(!test::CutShort(text), qPrintable(text));
        }
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("port_traffic_minutes")).isEmpty());
        QSignalSpy loaded(&form, &TFM_TrafficInfo::DayLoaded);
        form.Form().PC_Traffic->setCurrentIndex(1);
        QVERIFY(loaded.wait(10000));
        QCoreApplication::processEvents();
        for (const QString& text : test::DrawnTexts(*form.DayChart())) {
            QVERIFY2(!test::CutShort(text), qPrintable(text));
        }
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("port_traffic_day")).isEmpty());
    }
};

KRO_WIDGET_TEST(PortTrafficInfoTest)

} // namespace
} // namespace kro::console

#include "UF_PortTrafficInfo_test.moc"
