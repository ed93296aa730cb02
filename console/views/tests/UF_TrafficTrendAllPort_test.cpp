// The all-port traffic view: the layout table, the previous hour from the day table on each engine, the current
// hour from the server with its age rule, the refresh across the hour, wireless and chassis charts, the zoomed
// chart on resize, and no busy notice around a device change, also when the request fails or throws.

#include "console/views/UF_TrafficTrendAllPort.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMDevices.h"
#include "console/views/UF_TrafficTrend.h"
#include "console/views/tests/ChartTexts.h"
#include "console/views/tests/TrafficViewFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QValueAxis>

namespace kro::console {
namespace {

using test::OwnSwitch;
using test::TrafficWorld;

// Rates of own switches: a count of 7680 bytes a minute is 1 kbit/s.
constexpr qint64 kOneKbit = 7680;

QStringList VisibleTitles(const TFM_TrafficTrendPort& View) {
    QStringList titles;
    for (int p = 1; p <= TFM_TrafficTrendPort::kCharts; ++p) {
        if (View.Chart(p)->isVisibleTo(&View)) {
            titles << View.Chart(p)->ChartTitle();
        }
    }
    return titles;
}

class TrafficTrendAllPortTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void GridTable() {
        const std::pair<int, TChartGrid> cases[] = {
            {4, {2, 2}},  {6, {2, 3}},  {8, {4, 2}},  {10, {3, 4}}, {12, {3, 4}}, {20, {5, 4}},
            {24, {5, 5}}, {26, {6, 5}}, {27, {5, 5}}, {28, {6, 5}}, {30, {6, 5}}, {44, {8, 6}},
            {48, {8, 6}}, {49, {5, 5}}, {50, {8, 7}}, {56, {8, 7}}, {57, {5, 5}}, {0, {5, 5}},
        };
        for (const auto& [ports, grid] : cases) {
            QCOMPARE(ChartGridFor(ports).Rows, grid.Rows);
            QCOMPARE(ChartGridFor(ports).Columns, grid.Columns);
        }
    }

    // Charts take their cells in port order; ports beyond the count are hidden.
    void LayoutPlacesTheCharts() {
        TrafficWorld world;
        world.Fail = true;
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(500, 600);
        auto sw = OwnSwitch(1001, 28);
        view.SetDevice(sw.get());
        QCOMPARE(view.PortCount(), 28);
        QCOMPARE(VisibleTitles(view).size(), 28);
        QCOMPARE(view.Chart(1)->geometry(), QRect(0, 0, 100, 100));
        QCOMPARE(view.Chart(6)->geometry(), QRect(0, 100, 100, 100));
        QCOMPARE(view.Chart(28)->geometry(), QRect(200, 500, 100, 100));
        auto eight = OwnSwitch(1002, 8);
        view.SetDevice(eight.get());
        QCOMPARE(VisibleTitles(view), (QStringList{"Port # 1", "Port # 2", "Port # 3", "Port # 4", "Port # 5",
                                                   "Port # 6", "Port # 7", "Port # 8"}));
        QCOMPARE(view.Chart(8)->geometry(), QRect(250, 450, 250, 150));
    }

    // Opened at 10:20: minutes 21 to 59 of 09:00 from the day table, then 0 to 20 from the server.
    void PreviousAndCurrentHour_data() { test::EngineRows(); }
    void PreviousAndCurrentHour() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        kro::test::TrafficHour stored;
        stored.SetAll(2, 3 * kOneKbit, kOneKbit);
        world.StoreHour(world.Now.date(), 1001, -1, 9, *ZlibCompress(stored.Wide()));
        kro::test::TrafficHour current;
        current.SetAll(2, 5 * kOneKbit, 2 * kOneKbit);
        world.Reply = TrafficWorld::ReplyAt(current, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(600, 600);
        auto sw = OwnSwitch(1001, 24);
        view.SetDevice(sw.get());
        TFM_TrafficTrend* chart = view.Chart(2);
        QCOMPARE(chart->PointCount(), 39 + 21);
        QCOMPARE(chart->UpAt(0), 3.0);
        QCOMPARE(chart->DownAt(38), 1.0);
        QCOMPARE(chart->UpAt(39), 5.0);
        QCOMPARE(chart->DownAt(59), 2.0);
        QCOMPARE(chart->LabelAt(0), QStringLiteral("09:21:"));
        QCOMPARE(chart->LabelAt(40), QStringLiteral("10:01:"));
        QCOMPARE(view.LastTime(), 20);
        QCOMPARE(view.Chart(1)->UpAt(0), 0.0);
        // The whole switch is asked with slot 0 (-1 + 1).
        QCOMPARE(world.Asked.front(), std::make_pair(1001, 0));
    }

    // The current hour is not waited for: the previous hour shows at once, the view says it waits for the
    // server, a refresh meanwhile asks nothing more, and the answer is drawn when it comes. A busy link is tried
    // again until it takes the request; a view gone before the answer drops it.
    void CurrentHourComesLater() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        kro::test::TrafficHour current;
        current.SetAll(2, 5 * kOneKbit, 2 * kOneKbit);
        world.Reply = TrafficWorld::ReplyAt(current, world.Now, 0);
        world.Held = true;
        auto view = std::make_unique<TFM_TrafficTrendPort>(nullptr, world.Sources());
        view->resize(600, 600);
        view->show();
        auto sw = OwnSwitch(1001, 24);
        view->SetDevice(sw.get());
        QCOMPARE(view->Chart(2)->PointCount(), 39);
        QVERIFY(view->CurrentHourPending());
        QTRY_VERIFY(view->Notice()->isVisible());
        QCOMPARE(view->Notice()->text(), QStringLiteral("Waiting for the server's current hour..."));
        QVERIFY(view->rect().contains(view->Notice()->geometry()));
        view->Refresh();
        QCOMPARE(world.Asked.size(), std::size_t{1});
        world.Release();
        QVERIFY(!view->CurrentHourPending());
        QVERIFY(!view->Notice()->isVisible());
        QCOMPARE(view->Chart(2)->PointCount(), 39 + 21);
        QCOMPARE(view->Chart(2)->UpAt(39), 5.0);

        // Busy: asked again once the link is free.
        world.Busy = true;
        world.Held = false;
        world.Asked.clear();
        view->SetDevice(sw.get());
        QVERIFY(view->CurrentHourPending());
        QVERIFY(world.Asked.empty());
        world.Busy = false;
        QTRY_VERIFY(!view->CurrentHourPending());
        QCOMPARE(world.Asked.size(), std::size_t{1});
        QCOMPARE(view->Chart(2)->PointCount(), 39 + 21);

        // Gone before the answer.
        world.Held = true;
        view->SetDevice(sw.get());
        view.reset();
        world.Release();
    }

    // LastTime 58, then the server's minute 0 of the next hour adds and removes nothing; minute 1 goes on.
    void RefreshAcrossTheHour() {
        TrafficWorld world;
        world.Now = QDateTime(QDate(2026, 6, 15), QTime(10, 58, 10));
        kro::test::TrafficHour hour;
        hour.SetAll(1, kOneKbit, kOneKbit);
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        auto sw = OwnSwitch(1001, 8);
        view.SetDevice(sw.get());
        QCOMPARE(view.LastTime(), 58);
        TFM_TrafficTrend* chart = view.Chart(1);
        QCOMPARE(chart->PointCount(), 1 + 59);

        world.Now = QDateTime(QDate(2026, 6, 15), QTime(11, 0, 5));
        kro::test::TrafficHour next;
        next.Set(1, 1, 4 * kOneKbit, 0);
        world.Reply = TrafficWorld::ReplyAt(next, world.Now, 0);
        view.BTN_RefreshClick();
        QCOMPARE(view.LastTime(), 0);
        QCOMPARE(chart->PointCount(), 60);
        QCOMPARE(chart->LabelAt(58), QStringLiteral("10:57:"));

        world.Now = QDateTime(QDate(2026, 6, 15), QTime(11, 1, 5));
        world.Reply = TrafficWorld::ReplyAt(next, world.Now, 0);
        view.Refresh();
        QCOMPARE(view.LastTime(), 1);
        QCOMPARE(chart->PointCount(), 60);
        QCOMPARE(chart->UpAt(59), 4.0);

        // The timer refreshes on every 60th tick, and only while the link is up.
        const std::size_t asked = world.Asked.size();
        world.Connected = false;
        for (int i = 0; i < 120; ++i) {
            view.Timer1Timer();
        }
        QCOMPARE(world.Asked.size(), asked);
        world.Connected = true;
        for (int i = 0; i < 59; ++i) {
            view.Timer1Timer();
        }
        QCOMPARE(world.Asked.size(), asked);
        view.Timer1Timer();
        QCOMPARE(world.Asked.size(), asked + 1);
    }

    // An hour older than 60 minutes, or one the server has no data for (hour -1), draws zeros.
    void StaleHourDrawsZeros() {
        for (const int age : {60, 200, -1}) {
            TrafficWorld world;
            kro::test::TrafficHour hour;
            hour.SetAll(1, kOneKbit, kOneKbit);
            if (age < 0) {
                hour.SetHeader(-1, 0, 0);
                world.Reply = hour.Wide();
            } else {
                world.Reply = TrafficWorld::ReplyAt(hour, world.Now, age);
            }
            TFM_TrafficTrendPort view(nullptr, world.Sources());
            auto sw = OwnSwitch(1001, 8);
            view.SetDevice(sw.get());
            TFM_TrafficTrend* chart = view.Chart(1);
            QCOMPARE(chart->PointCount(), 39 + 21);
            QCOMPARE(chart->MaxUp(), 0.0);
        }
        // 59 minutes old still counts.
        TrafficWorld world;
        kro::test::TrafficHour hour;
        hour.SetAll(1, kOneKbit, kOneKbit);
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 59);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        auto sw = OwnSwitch(1001, 8);
        view.SetDevice(sw.get());
        QCOMPARE(view.Chart(1)->MaxUp(), 1.0);
    }

    // Code 101 shows the "WAN", "2.4 GHz" and "5.0 GHz" charts side by side; code 102 also "ETH1".
    void WirelessCharts() {
        TrafficWorld world;
        world.Fail = true;
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(500, 500);
        auto ap = OwnSwitch(1004, 13, 101);
        view.SetDevice(ap.get());
        QCOMPARE(VisibleTitles(view), (QStringList{"WAN", "2.4 GHz", "5.0 GHz"}));
        QCOMPARE(view.Chart(11)->geometry(), QRect(100, 0, 100, 100));
        QCOMPARE(view.Chart(3)->ChartTitle(), QStringLiteral("NIC 3"));
        auto ap2 = OwnSwitch(1005, 13, 102);
        view.SetDevice(ap2.get());
        QCOMPARE(VisibleTitles(view), (QStringList{"ETH0", "ETH1", "2.4 GHz", "5.0 GHz"}));
    }

    // A line card's charts: its port count from the chassis block (bounded to 64), titles from 0, the card's rows
    // of TrfB_ with SlotNo = slot + 1, and the request with slot + 1.
    void ChassisCard_data() { test::EngineRows(); }
    void ChassisCard() {
        QFETCH(QString, Engine);
        KRO_TRAFFIC_WORLD(world, Engine)
        kro::test::TrafficHour card;
        card.SetAll(1, 2 * kOneKbit, 0);
        world.StoreHour(world.Now.date(), 1005, 4, 9, card.Wide());
        world.StoreHour(world.Now.date(), 1005, 3, 9, kro::test::TrafficHour().Wide());
        world.Fail = true;
        auto chassis = OwnSwitch(1005, 0, 133);
        chassis->ChassisBlock.assign(kChassisBlockSize, 0);
        const auto setPorts = [&](int Slot, qint32 Ports) {
            qToLittleEndian<qint32>(Ports, chassis->ChassisBlock.data() + 205 + 111 * Slot);
        };
        setPorts(3, 24);
        setPorts(5, 255);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.SetDeviceSlot(chassis.get(), 3);
        QCOMPARE(view.PortCount(), 24);
        QCOMPARE(view.Chart(1)->ChartTitle(), QStringLiteral("Port # 0"));
        QCOMPARE(view.Chart(1)->UpAt(0), 2.0);
        QCOMPARE(world.Asked, (std::vector<std::pair<int, int>>{{1005, 4}, {1005, 3}}));
        // A damaged count: 64 ports at most, and the reset clears every chart in use.
        view.SetSlotNo(5);
        QCOMPARE(view.PortCount(), 64);
        for (int p = 1; p <= TFM_TrafficTrendPort::kCharts; ++p) {
            QCOMPARE(view.Chart(p)->MaxUp(), 0.0);
        }
        QCOMPARE(VisibleTitles(view).size(), 57);
        view.SetSlotNo(-1);
        QCOMPARE(view.PortCount(), 0);
    }

    // A zoomed chart stays zoomed over a resize and only keeps its new cell; a new device restores it.
    void ZoomedChartKeptOnResize() {
        TrafficWorld world;
        world.Reply = TrafficWorld::ReplyAt(kro::test::TrafficHour(), world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(500, 500);
        auto sw = OwnSwitch(1001, 24);
        view.SetDevice(sw.get());
        view.show();
        TFM_TrafficTrend* chart = view.Chart(7);
        chart->ZoomAction()->trigger();
        QCOMPARE(view.ZoomedChart(), 7);
        view.resize(1000, 500);
        QCOMPARE(chart->geometry(), view.rect());
        QCOMPARE(chart->KeptRect(), QRect(200, 100, 200, 100));
        QCOMPARE(view.Chart(8)->geometry(), QRect(400, 100, 200, 100));
        chart->ZoomAction()->trigger();
        QCOMPARE(view.ZoomedChart(), -1);
        QCOMPARE(chart->geometry(), QRect(200, 100, 200, 100));
        chart->ZoomAction()->trigger();
        view.SetDevice(sw.get());
        QVERIFY(!chart->Zoomed());
        QCOMPARE(view.ZoomedChart(), -1);
        QCOMPARE(chart->geometry(), QRect(200, 100, 200, 100));
    }

    // A device change sends the main form no busy notice (nothing waits), also when the request fails (asked twice)
    // or throws; the failure is said on the view.
    void BusyNoticePairAlsoWhenTheRequestFails() {
        TrafficWorld world;
        world.Fail = true;
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        auto sw = OwnSwitch(1001, 8);
        view.SetDevice(sw.get());
        QVERIFY(world.Work.empty());
        QCOMPARE(world.Asked, (std::vector<std::pair<int, int>>{{1001, 0}, {1001, -1}}));
        QCOMPARE(view.LastTime(), -1);
        QCOMPARE(view.Notice()->text(),
                 QStringLiteral("The current hour could not be had: the server did not answer."));
        world.Work.clear();
        // A request that throws is a failure said on screen, and the next ask is made again.
        world.Throw = true;
        view.SetDevice(sw.get());
        QVERIFY(world.Work.empty());
        QCOMPARE(view.Notice()->text(), QStringLiteral("The current hour could not be had: the request failed."));
        QVERIFY(!view.CurrentHourPending());
        // A device of another maker without the traffic option has no charts and stops the timer.
        auto other = std::make_unique<TKRODevice>(0, 0, 0, 2001, QStringLiteral("router"));
        view.SetDevice(other.get());
        QCOMPARE(view.PortCount(), 0);
        QVERIFY(!view.Timer1().isActive());
        other->SNMPOptions = kGatherTRAF;
        world.Throw = false;
        view.SetDevice(other.get());
        QCOMPARE(view.PortCount(), 26);
        QVERIFY(view.Timer1().isActive());
    }

    // Another maker's device with the traffic option: counts / 60, no factor 8.
    void OtherDevicesRate() {
        TrafficWorld world;
        kro::test::TrafficHour hour;
        hour.SetAll(3, 60 * 1024, 0);
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        auto other = std::make_unique<TKRODevice>(0, 0, 0, 2001, QStringLiteral("router"));
        other->SNMPOptions = kGatherTRAF;
        view.SetDevice(other.get());
        QCOMPARE(view.Chart(3)->UpAt(39), 1.0);
    }

    // 48 charts in the summary's size: none has room for axis labels, so each says its title and scale in one
    // line that fits, and nothing drawn is cut short. Zoomed, a chart shows its labels whole, and its header covers
    // the charts behind it.
    void SmallChartsSayTitleAndScale() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        kro::test::TrafficHour hour;
        for (int port = 1; port <= 48; ++port) {
            for (int m = 0; m < 60; ++m) {
                hour.Set(m, port, (port * 40 + m) * kOneKbit, (port * 20 + m) * kOneKbit);
            }
        }
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(1000, 560);
        view.show();
        auto sw = OwnSwitch(1001, 48);
        view.SetDevice(sw.get());
        // Drawn a few charts per turn: the window answers between them.
        QVERIFY(view.Drawing());
        QTRY_VERIFY(!view.Drawing());
        QCoreApplication::processEvents();
        for (int p = 1; p <= 48; ++p) {
            TFM_TrafficTrend* chart = view.Chart(p);
            QVERIFY(!chart->Labelled());
            const QLabel* line = chart->ScaleLabel();
            QVERIFY(line->isVisible());
            QVERIFY2(line->text() == QStringLiteral("Port # %1  \u00B1%2 kbit/s")
                                         .arg(p)
                                         .arg(QLocale(QLocale::English).toString(chart->LeftAxis()->max(), 'f', 0)),
                     qPrintable(line->text()));
            QVERIFY(line->geometry().right() < chart->width());
            for (const QString& text : test::DrawnTexts(*chart)) {
                QVERIFY2(!test::CutShort(text), qPrintable(QStringLiteral("port %1 draws \"%2\"").arg(p).arg(text)));
            }
        }
        QVERIFY(!kro::test::SaveWidgetShot(view, QStringLiteral("traffic_all_ports_48")).isEmpty());

        TFM_TrafficTrend* zoomed = view.Chart(20);
        zoomed->ZoomAction()->trigger();
        QCoreApplication::processEvents();
        QVERIFY(zoomed->Labelled());
        QVERIFY(!zoomed->ScaleLabel()->isVisible());
        const QStringList drawn = test::DrawnTexts(*zoomed);
        QVERIFY(drawn.contains(QLocale::c().toString(zoomed->LeftAxis()->max(), 'f', 0)));
        QVERIFY2(drawn.filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))).size() >= 3,
                 qPrintable(drawn.join('|')));
        for (const QString& text : drawn) {
            QVERIFY2(!test::CutShort(text), qPrintable(text));
        }
        // The header's band shows no area of the charts behind it.
        const QImage shot = kro::test::RenderWidget(view);
        const QRect band = zoomed->Header()->geometry().translated(zoomed->pos());
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                const bool area = (c.red() > 200 && c.green() < 170 && c.blue() < 170) ||
                                  (c.blue() > 200 && c.red() < 150 && c.green() < 190);
                QVERIFY2(!area, qPrintable(QStringLiteral("a chart behind shows at %1,%2").arg(x).arg(y)));
            }
        }
        QVERIFY(!kro::test::SaveWidgetShot(view, QStringLiteral("traffic_all_ports_zoomed")).isEmpty());
    }

    // Twenty live minutes after an opening at 10:20, as the view's timer asks them: every small chart draws blue
    // (the download) only between its zero line and its own download, and none where a port sent nothing down.
    void LiveMinutesDrawOnlyTheData() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        kro::test::TrafficHour hour;
        for (int port = 1; port <= 48; ++port) {
            for (int m = 0; m < 60; ++m) {
                const qint64 down = port % 3 == 0 ? 0 : (port * 20 + m % 30) * kOneKbit;
                hour.Set(m, port, (port * 40 + m % 7) * kOneKbit, down);
            }
        }
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(1000, 560);
        view.show();
        auto sw = OwnSwitch(1001, 48);
        view.SetDevice(sw.get());
        QTRY_VERIFY(!view.Drawing());
        for (int minute = 0; minute < 20; ++minute) {
            world.Now = world.Now.addSecs(60);
            world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
            view.Refresh();
            QTRY_VERIFY(!view.Drawing());
            QCoreApplication::processEvents();
        }
        QCOMPARE(view.LastTime(), 40);
        const QImage shot = kro::test::RenderWidget(view);
        kro::test::SaveWidgetShot(view, QStringLiteral("traffic_all_ports_live"));
        for (int p = 1; p <= 48; ++p) {
            TFM_TrafficTrend* chart = view.Chart(p);
            QCOMPARE(chart->PointCount(), 60);
            // The drawn series hold the kept points, the lower and upper bounds of each area in step.
            const QList<QPointF> down = chart->DownLine()->points();
            const QList<QPointF> zero = chart->ZeroSeries()->points();
            QCOMPARE(down.size(), 60);
            double deepest = 0;
            for (int i = 0; i < 60; ++i) {
                QCOMPARE(down[i].y(), -chart->DownAt(i));
                QCOMPARE(down[i].x(), zero[i].x());
                deepest = std::max(deepest, chart->DownAt(i));
            }
            QCOMPARE(chart->BottomAxis()->min(), down.first().x());
            QCOMPARE(chart->BottomAxis()->max(), down.last().x());
            // The lowest row blue may reach: the deepest download, with a pixel for rounding.
            QChart* drawn = chart->ChartView()->chart();
            const QPointF floor = drawn->mapToPosition(QPointF(down.first().x(), -deepest), chart->DnSeries());
            const QRectF plot = drawn->plotArea();
            const QPoint origin = chart->ChartView()->mapTo(&view, QPoint(0, 0));
            for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y) {
                for (int x = static_cast<int>(plot.left()); x < static_cast<int>(plot.right()); ++x) {
                    const QColor c = shot.pixelColor(origin + QPoint(x, y));
                    const bool blue = c.blue() > 200 && c.red() < 150 && c.green() < 190;
                    QVERIFY2(!blue || (deepest > 0 && y <= floor.y() + 1),
                             qPrintable(QStringLiteral("port %1 draws blue at %2,%3 below its download (row %4)")
                                            .arg(p)
                                            .arg(x)
                                            .arg(y)
                                            .arg(floor.y())));
                }
            }
        }
    }

    // Live minutes as the operator sees them: 26 small charts on a page that another page hides now and then, the
    // window resized, the maxima growing every minute and some ports sending nothing down for half an hour. After
    // each minute the page shows, every chart's download maps to the pixels its mirrored upload would, and neither
    // the window's pixels on screen nor a fresh rendering has blue below a chart's lowest download (none at all
    // without one): a repaint that leaves an earlier minute's strokes, or a download scaled apart from the upload,
    // draws traffic that is not in the data.
    void LiveMinutesOnScreenDrawOnlyTheData() {
        TrafficWorld world;
        QVERIFY(world.Ok());
        constexpr int kPorts = 26;
        const QDateTime opened = world.Now;
        // Every minute since the opening adds to every rate; ports 4, 8, ... send nothing down for 30 minutes.
        const auto replyAt = [&](const QDateTime& At) {
            kro::test::TrafficHour hour;
            const QDateTime hourStart(At.date(), QTime(At.time().hour(), 0));
            const int before = static_cast<int>(opened.secsTo(hourStart) / 60);
            for (int port = 1; port <= kPorts; ++port) {
                for (int m = 0; m < 60; ++m) {
                    const int since = std::max(0, before + m);
                    const qint64 down = port % 4 == 0 && since < 30 ? 0 : (port * 20 + m % 30 + since * 5) * kOneKbit;
                    hour.Set(m, port, (port * 40 + m % 7 + since * 3) * kOneKbit, down);
                }
            }
            return TrafficWorld::ReplyAt(hour, At, 0);
        };
        world.Reply = replyAt(world.Now);
        QTabWidget window;
        auto* view = new TFM_TrafficTrendPort(nullptr, world.Sources());
        window.addTab(view, QStringLiteral("Traffic Trend"));
        window.addTab(new QLabel(QStringLiteral("another page")), QStringLiteral("Other"));
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto sw = OwnSwitch(1001, kPorts);
        view->SetDevice(sw.get());
        QTRY_VERIFY(!view->Drawing());
        const auto isBlue = [](QRgb C) { return qBlue(C) > 200 && qRed(C) < 150 && qGreen(C) < 190; };
        for (int minute = 1; minute <= 45; ++minute) {
            if (minute % 9 == 3) {
                window.setCurrentIndex(1);
            } else if (minute % 9 == 6) {
                window.setCurrentIndex(0);
            }
            if (minute % 17 == 5) {
                window.resize(1000 + (minute % 3) * 100, 600 + (minute % 2) * 200);
            }
            world.Now = world.Now.addSecs(60);
            world.Reply = replyAt(world.Now);
            view->Refresh();
            QTRY_VERIFY(!view->Drawing());
            if (window.currentIndex() != 0) {
                continue;
            }
            // What the window shows now: its pending repaints done.
            QTest::qWait(20);
            const QImage screen =
                window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            for (int p = 1; p <= kPorts; ++p) {
                TFM_TrafficTrend* chart = view->Chart(p);
                QChart* drawn = chart->ChartView()->chart();
                const QList<QPointF> down = chart->DownLine()->points();
                QCOMPARE(down.size(), chart->PointCount());
                double deepest = 0;
                for (const QPointF& point : down) {
                    const QPointF asDown = drawn->mapToPosition(point, chart->DnSeries());
                    const QPointF asUp = drawn->mapToPosition(point, chart->UpSeries());
                    QVERIFY2(std::abs(asDown.y() - asUp.y()) < 0.5 && std::abs(asDown.x() - asUp.x()) < 0.5,
                             qPrintable(QStringLiteral("minute %1 port %2: download at %3 drawn at row %4, the "
                                                       "upload's scale puts it at %5")
                                            .arg(minute)
                                            .arg(p)
                                            .arg(point.x())
                                            .arg(asDown.y())
                                            .arg(asUp.y())));
                    deepest = std::max(deepest, -point.y());
                }
                const int floor = static_cast<int>(
                    drawn->mapToPosition(QPointF(down.first().x(), -deepest), chart->UpSeries()).y() + 1);
                const QImage fresh = chart->ChartView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QPoint origin = chart->ChartView()->mapTo(&window, QPoint(0, 0));
                const QRect plot = drawn->plotArea().toRect();
                for (int y = deepest > 0 ? floor + 1 : plot.top(); y < plot.bottom(); ++y) {
                    for (int x = plot.left(); x < plot.right(); ++x) {
                        const bool onScreen = isBlue(screen.pixel(origin + QPoint(x, y)));
                        if (!onScreen && !isBlue(fresh.pixel(x, y))) {
                            continue;
                        }
                        QVERIFY2(false, qPrintable(QStringLiteral("minute %1 port %2 draws blue %3 at %4,%5 below its "
                                                                  "download (row %6)")
                                                       .arg(minute)
                                                       .arg(p)
                                                       .arg(onScreen ? QStringLiteral("on screen")
                                                                     : QStringLiteral("when rendered"))
                                                       .arg(x)
                                                       .arg(y)
                                                       .arg(deepest > 0 ? floor : -1)));
                    }
                }
            }
        }
    }

    void Shot() {
        TrafficWorld world;
        world.Now = QDateTime(QDate(2026, 6, 15), QTime(10, 40, 0));
        kro::test::TrafficHour hour;
        for (int port = 1; port <= 28; ++port) {
            for (int m = 0; m < 60; ++m) {
                hour.Set(m, port, (port * 40 + (m * 7 + port * 3) % 50) * kOneKbit, (port * 20 + m % 30) * kOneKbit);
            }
        }
        world.StoreHour(world.Now.date(), 1001, -1, 9, hour.Wide());
        world.Reply = TrafficWorld::ReplyAt(hour, world.Now, 0);
        TFM_TrafficTrendPort view(nullptr, world.Sources());
        view.resize(1400, 1000);
        auto sw = OwnSwitch(1001, 28);
        view.SetDevice(sw.get());
        view.show();
        QTRY_VERIFY(!view.Drawing());
        QVERIFY(!kro::test::SaveWidgetShot(view, QStringLiteral("traffic_all_ports")).isEmpty());
    }
};

KRO_WIDGET_TEST(TrafficTrendAllPortTest)

} // namespace
} // namespace kro::console

#include "UF_TrafficTrendAllPort_test.moc"
