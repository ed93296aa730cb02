#include "reporter/U_TrafficChart.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <set>

namespace kro::reporter {
namespace {

// Rows of the plot that hold a pixel of Colour (the legend, right of the plot, left out).
std::set<int> RowsWith(const QImage& Image, const QColor& Colour) {
    std::set<int> rows;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < 600; ++x) {
            if (Image.pixelColor(x, y) == Colour) {
                rows.insert(y);
                break;
            }
        }
    }
    return rows;
}

QImage Draw(const std::vector<TTrafficRow>& Rows, double AxisMax, const TReportLayout& Layout) {
    QImage image(700, 210, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    DrawTrafficChart(painter, QRectF(0, 0, 700, 210), QStringLiteral("Port # 1"), Rows, AxisMax, Layout);
    painter.end();
    return image;
}

// The axis reads whole numbers that differ from each other: no traffic, a fraction, odd and even peaks.
TEST(TrafficAxisTicks, WholeNumbersThatDiffer) {
    const struct {
        double AxisMax;
        std::array<std::int64_t, 5> Ticks;
    } cases[] = {
        {0, {-2, -1, 0, 1, 2}},
        {0.4, {-2, -1, 0, 1, 2}},
        {1, {-2, -1, 0, 1, 2}},
        {3, {-4, -2, 0, 2, 4}},
        {7.2, {-8, -4, 0, 4, 8}},
        {110, {-110, -55, 0, 55, 110}},
        {1000.5, {-1002, -501, 0, 501, 1002}},
        {-5, {-2, -1, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrafficAxisTicks(c.AxisMax), c.Ticks) << c.AxisMax;
    }
}

TEST(DrawTrafficChart, ZeroPeakDrawsFlatAndTrafficSpreadsAboveAndBelow) {
    TReportLayout layout;
    std::vector<TTrafficRow> flat;
    for (int i = 0; i < 24; ++i) {
        flat.push_back({QStringLiteral("03.15 - %1").arg(i, 2, 10, QLatin1Char('0')), 0, 0});
    }
    // No traffic: both series lie on the zero line (the down series drawn over the up series).
    const QImage flatImage = Draw(flat, 0, layout);
    std::set<int> flatRows = RowsWith(flatImage, layout.TrafficUp);
    flatRows.merge(RowsWith(flatImage, layout.TrafficDown));
    ASSERT_FALSE(flatRows.empty());
    EXPECT_LE(*flatRows.rbegin() - *flatRows.begin(), 2);

    // Traffic: up above the zero line, down below it, within the axis.
    std::vector<TTrafficRow> busy = flat;
    busy[6].Trf_Up = 100;
    busy[12].Trf_Dn = -100;
    const QImage image = Draw(busy, 110, layout);
    const auto up = RowsWith(image, layout.TrafficUp);
    const auto down = RowsWith(image, layout.TrafficDown);
    ASSERT_FALSE(up.empty());
    ASSERT_FALSE(down.empty());
    EXPECT_GT(*up.rbegin() - *up.begin(), 40);
    EXPECT_GT(*down.rbegin() - *down.begin(), 40);
    EXPECT_LT(*up.begin(), *down.begin());   // the up peak is above
    EXPECT_LT(*up.rbegin(), *down.rbegin()); // and the down peak below

    // Values beyond the axis are held at its ends; an empty table draws the frame alone.
    busy[3].Trf_Up = 1000000;
    EXPECT_FALSE(RowsWith(Draw(busy, 110, layout), layout.TrafficUp).empty());
    EXPECT_TRUE(RowsWith(Draw({}, 0, layout), layout.TrafficUp).empty());
}

} // namespace
} // namespace kro::reporter
