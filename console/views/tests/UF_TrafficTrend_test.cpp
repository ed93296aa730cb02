// One traffic chart: points and labels, the maxima and the symmetric axes, drawing suspended while a batch is
// added, titles by graph type, the labels along the bottom by height, zoom with its notice, and "Port Info...".

#include "console/views/UF_TrafficTrend.h"

#include "console/services/U_ConsoleServices.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>

namespace kro::console {
namespace {

class PortInfoWindow : public QWidget, public IPortInfoHost {
public:
    std::vector<TPortInfoRecord> Asked;
    void ShowPortInfo(const TPortInfoRecord& Record) override { Asked.push_back(Record); }
    void ShowBackboneUnitInfo(const TPortInfoRecord&) override {}
};

class TrafficTrendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Values are kbit/s of the rates given (divided by 1024), negatives 0, the download mirrored below zero;
    // every K-th point carries its label.
    void PointsAndLabels() {
        QWidget parent;
        TFM_TrafficTrend* chart =
            TFM_TrafficTrend::CreateTrend(nullptr, &parent, 0, false, TGraphType::gt_1Min, QString(), false, true);
        chart->resize(600, 300);
        parent.show();
        const double rates[][2] = {{1024, 2048}, {-5, 512}, {3072, -1}, {0, 0}, {10240, 1024}};
        for (int i = 0; i < 5; ++i) {
            chart->AddPoint(QStringLiteral("L%1").arg(i), 2, rates[i][0], rates[i][1]);
        }
        QCOMPARE(chart->PointCount(), 5);
        const QList<QPointF> up = chart->UpLine()->points();
        const QList<QPointF> down = chart->DownLine()->points();
        QCOMPARE(up, (QList<QPointF>{{0, 1}, {1, 0}, {2, 3}, {3, 0}, {4, 10}}));
        QCOMPARE(down, (QList<QPointF>{{0, -2}, {1, -0.5}, {2, 0}, {3, 0}, {4, -1}}));
        QCOMPARE(chart->ZeroSeries()->count(), 5);
        QCOMPARE(chart->BottomAxis()->categoriesLabels(), (QStringList{"L0", "L2", "L4"}));
        QCOMPARE(chart->LabelAt(1), QString());

        // The window scrolls: the first point goes, X goes on from the last one.
        chart->DeleteFirstPoint();
        chart->AddPoint(QStringLiteral("L5"), 2, 2048, 0);
        QCOMPARE(chart->UpLine()->points().first(), QPointF(1, 0));
        QCOMPARE(chart->UpLine()->points().last(), QPointF(5, 2));
        chart->SetPoint(0, 4096, 4096);
        QCOMPARE(chart->UpLine()->points().first(), QPointF(1, 4));
        QCOMPARE(chart->DownLine()->points().first(), QPointF(1, -4));
        QCOMPARE(chart->ZeroSeries()->points().first(), QPointF(1, 0));
    }

    // Maxima 100 and 50 kbit/s span -110 to 110 on the vertical axis, with the maxima in the comment; a clear
    // goes back to -1 to 1.
    void MaximaSetTheAxes() {
        QWidget parent;
        TFM_TrafficTrend* chart =
            TFM_TrafficTrend::CreateTrend(nullptr, &parent, 0, false, TGraphType::gt_1Min, QString(), false, true);
        chart->BeginUpdate();
        chart->AddPoint(QString(), 2, 100 * 1024, 20 * 1024);
        chart->AddPoint(QString(), 2, 30 * 1024, 50 * 1024);
        // Suspended: the series have not been touched yet.
        QCOMPARE(chart->UpLine()->count(), 0);
        chart->EndUpdate();
        QCOMPARE(chart->UpLine()->count(), 2);
        QCOMPARE(chart->MaxUp(), 100.0);
        QCOMPARE(chart->MaxDn(), 50.0);
        QCOMPARE(chart->LeftAxis()->min(), -110.0);
        QCOMPARE(chart->LeftAxis()->max(), 110.0);
        // The mirrored download is drawn on the upload's own axes: the two can never be scaled apart.
        QCOMPARE(chart->DnSeries()->attachedAxes(), chart->UpSeries()->attachedAxes());
        QCOMPARE(chart->CommentLabel()->text(),
                 QStringLiteral(" Max Up Traffic : 100 kbps      Max Down Traffic : 50 kbps"));
        // A maximum the axis already holds does not widen it.
        chart->AddPoint(QString(), 2, 105 * 1024, 0);
        chart->EndUpdate();
        QCOMPARE(chart->LeftAxis()->max(), 110.0);
        chart->AddPoint(QString(), 2, 2000 * 1024, 0);
        chart->EndUpdate();
        QCOMPARE(chart->LeftAxis()->max(), 2200.0);
        QCOMPARE(chart->CommentLabel()->text(),
                 QStringLiteral(" Max Up Traffic : 2,000 kbps      Max Down Traffic : 50 kbps"));
        chart->Clear();
        QCOMPARE(chart->PointCount(), 0);
        QCOMPARE(chart->MaxV(), 0.0);
        QCOMPARE(chart->LeftAxis()->min(), -1.0);
        QCOMPARE(chart->LeftAxis()->max(), 1.0);
    }

    void TitlesAxesAndLook() {
        QWidget parent;
        const std::pair<TGraphType, QString> types[] = {
            {TGraphType::gt_None, QString()},
            {TGraphType::gt_1Min, QStringLiteral("1 Min Averages - 2 Hour")},
            {TGraphType::gt_5MinAvg, QStringLiteral("5 Min Averages - 24 Hour")},
            {TGraphType::gt_1HourAvg, QStringLiteral("Hourly Averages - 7 Days")},
            {TGraphType::gt_1DayAvg, QStringLiteral("Daily Averages - This Year")},
        };
        for (const auto& [type, title] : types) {
            TFM_TrafficTrend* chart =
                TFM_TrafficTrend::CreateTrend(nullptr, &parent, 0, false, type, QString(), false, true);
            QCOMPARE(chart->ChartTitle(), title);
            QVERIFY(chart->PopupMenu() == nullptr);
        }
        TFM_TrafficTrend* small = TFM_TrafficTrend::CreateTrend(nullptr, &parent, 7, true, TGraphType::gt_1Min,
                                                                QStringLiteral("Port # 7"), true, false);
        QCOMPARE(small->ChartTitle(), QStringLiteral("Port # 7"));
        QVERIFY(!small->Header()->isVisibleTo(small));
        QCOMPARE(small->LeftAxis()->titleText(), QStringLiteral("kbit / sec"));
        QCOMPARE(small->UpSeries()->name(), QStringLiteral("Up"));
        QCOMPARE(small->DnSeries()->name(), QStringLiteral("Down"));
        QCOMPARE(small->ZeroSeries()->name(), QStringLiteral("Zero"));
        // The zero line keeps its own colour, not the one the chart's theme gives a new series.
        QCOMPARE(small->ZeroSeries()->color(), QColor(Qt::black));
        QCOMPARE(small->UpSeries()->color(), QColor(255, 96, 96, 204));
        QCOMPARE(small->DnSeries()->color(), QColor(64, 128, 255, 204));
        QCOMPARE(small->ChartView()->chart()->animationOptions(), QChart::NoAnimation);
        QCOMPARE(small->BottomAxis()->labelsAngle(), 0);
        QCOMPARE(small->PopupMenu()->actions().size(), 2);
        // The bottom labels show only above 200 pixels.
        parent.show();
        small->resize(300, 200);
        QVERIFY(!small->BottomAxis()->labelsVisible());
        QVERIFY(!small->LeftAxis()->labelsVisible());
        QVERIFY(small->ScaleLabel()->isVisible());
        QCOMPARE(small->ScaleLabel()->text(), QStringLiteral("Port # 7  \u00B11 kbit/s"));
        small->resize(300, 201);
        QVERIFY(small->BottomAxis()->labelsVisible());
        QVERIFY(small->LeftAxis()->labelsVisible());
        QVERIFY(!small->ScaleLabel()->isVisible());
        QCOMPARE(small->ChartView()->chart()->title(), QStringLiteral("Port # 7"));
    }

    // Zoom fills the parent, shows the header and tells the owner; "Actual Size" puts it back.
    void ZoomAndPortInfo() {
        PortInfoWindow window;
        window.resize(800, 600);
        TFM_TrafficTrend* chart = TFM_TrafficTrend::CreateTrend(nullptr, &window, 9, true, TGraphType::gt_1Min,
                                                                QStringLiteral("Port # 9"), true, false);
        chart->setGeometry(10, 20, 150, 100);
        QSignalSpy zoom(chart, &TFM_TrafficTrend::ChartZoomChanged);
        chart->ZoomAction()->trigger();
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0), (QList<QVariant>{true, 9}));
        QCOMPARE(chart->geometry(), window.rect());
        QVERIFY(chart->Header()->isVisibleTo(chart));
        QCOMPARE(chart->ZoomAction()->text(), QStringLiteral("Actual Size"));
        chart->ZoomAction()->trigger();
        QCOMPARE(zoom.at(1), (QList<QVariant>{false, 9}));
        QCOMPARE(chart->geometry(), QRect(10, 20, 150, 100));
        QVERIFY(!chart->Header()->isVisibleTo(chart));
        QCOMPARE(chart->ZoomAction()->text(), QStringLiteral("Zoom"));

        chart->PortInfoAction()->trigger();
        QCOMPARE(window.Asked.size(), std::size_t{1});
        QCOMPARE(window.Asked[0].Number, 9);
        QVERIFY(window.Asked[0].PortControl == nullptr);
        // Double-clicking does nothing the operator can see.
        const QRect before = chart->geometry();
        QTest::mouseDClick(chart->ChartView()->viewport(), Qt::LeftButton);
        QCOMPARE(chart->geometry(), before);
        QCOMPARE(zoom.count(), 2);
    }
};

KRO_WIDGET_TEST(TrafficTrendTest)

} // namespace
} // namespace kro::console

#include "UF_TrafficTrend_test.moc"
