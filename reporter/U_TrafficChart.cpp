/*
 * Paints one chart in a single pass over the caller's painter, from the frame inwards: title, plot
 * area, grid, axis numbers, time labels, curves and legend. The ticks are worked out first, and
 * the grid, numbers and curves share one mapping built from the top tick, so they stay aligned.
 * Later strokes cover earlier ones, so the drawing order matters. The painter's pen, font and
 * brush are left as last set.
 */
#include "reporter/U_TrafficChart.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kro::reporter {

std::array<std::int64_t, 5> TrafficAxisTicks(double AxisMax) {
    // An infinite or NaN peak counts as 0. The upper bound lies below 2^53, so the cast cannot
    // overflow and the ticks convert back to double exactly.
    const double peak = std::isfinite(AxisMax) ? std::clamp(AxisMax, 0.0, 9.0e15) : 0.0;
    std::int64_t top = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil(peak)));
    // A peak of 8.3 becomes 9 above and 10 here, so the ticks are -10, -5, 0, 5, 10.
    top += top % 2;
    return {-top, -top / 2, 0, top / 2, top};
}

void DrawTrafficChart(QPainter& Painter, const QRectF& Area, const QString& Title, const std::vector<TTrafficRow>& Rows,
                      double AxisMax, const TReportLayout& Layout) {
    const QFont titleFont = Layout.Font(Layout.HeadPointSize, true);
    const QFont textFont = Layout.Font(Layout.TextPointSize - 1);

    const QRectF frame = Area.adjusted(1, 2, -1, -4);
    Painter.setPen(QPen(Layout.LineColor, 1));
    Painter.drawRect(frame);
    Painter.setFont(titleFont);
    const QRectF titleRect(frame.left(), frame.top() + 2, frame.width(), 18);
    Painter.drawText(titleRect, Qt::AlignCenter, Title);

    // Plot area: room for the axis texts on the left, the time labels below and the legend on the right, as wide as
    // its longest text.
    const std::pair<QString, QColor> legend[] = {{QStringLiteral("Up (kbps)"), Layout.TrafficUp},
                                                 {QStringLiteral("Down (kbps)"), Layout.TrafficDown}};
    // Measured for the painter's own device, since text widths depend on its resolution.
    const QFontMetricsF textMetrics(textFont, Painter.device());
    double legendText = 0;
    for (const auto& entry : legend) {
        legendText = std::max(legendText, textMetrics.horizontalAdvance(entry.first) + 4);
    }
    // Gap, line sample, text and right margin; the legend drawing at the end relies on the same 8
    // and 15.
    const double legendWidth = 8 + 15 + legendText + 4;
    const QRectF plot(frame.left() + 52, titleRect.bottom() + 6, frame.width() - 52 - legendWidth,
                      frame.height() - 18 - 6 - 34);
    Painter.setFont(textFont);
    const std::array<std::int64_t, 5> ticks = TrafficAxisTicks(AxisMax);
    const double range = static_cast<double>(ticks.back());
    const double zeroY = plot.center().y();
    // Half the plot height stands for range, which is at least 2, so the division is defined. With
    // range 10 and a plot 146 high, the value 5 lies 36.5 above zeroY.
    auto yOf = [&](double Value) { return zeroY - Value / range * (plot.height() / 2); };

    Painter.setPen(QPen(QColor(210, 210, 210), 0.5));
    for (double f : {-1.0, -0.5, 0.5, 1.0}) {
        Painter.drawLine(QPointF(plot.left(), yOf(f * range)), QPointF(plot.right(), yOf(f * range)));
    }
    Painter.setPen(QPen(Layout.LineColor, 0.8));
    Painter.drawRect(plot);
    for (const std::int64_t tick : ticks) {
        const double y = yOf(static_cast<double>(tick));
        Painter.drawText(QRectF(frame.left() + 2, y - 7, 46, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(tick));
    }

    const std::size_t n = Rows.size();
    auto xOf = [&](std::size_t I) {
        // A single row sits at the left edge; n - 1 would divide by zero.
        return n <= 1 ? plot.left() : plot.left() + plot.width() * static_cast<double>(I) / static_cast<double>(n - 1);
    };
    // Time labels: about eight along the axis.
    if (n > 0) {
        // Rounded up, so no more than eight labels appear: 288 rows give a step of 36, 168 rows
        // one of 21.
        const std::size_t step = std::max<std::size_t>(1, (n + 7) / 8);
        for (std::size_t i = 0; i < n; i += step) {
            const double x = xOf(i);
            Painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 3));
            Painter.drawText(QRectF(x - 40, plot.bottom() + 4, 80, 14), Qt::AlignHCenter | Qt::AlignTop, Rows[i].sTime);
        }
    }

    auto series = [&](auto ValueOf, const QColor& Colour) {
        if (n == 0) {
            return;
        }
        QPainterPath path;
        for (std::size_t i = 0; i < n; ++i) {
            // Rows beyond the axis are held at its ends so that the curve stays inside the plot.
            const QPointF p(xOf(i), yOf(std::clamp(static_cast<double>(ValueOf(Rows[i])), -range, range)));
            if (i == 0) {
                path.moveTo(p);
            } else {
                path.lineTo(p);
            }
        }
        Painter.setPen(QPen(Colour, 1.0));
        // drawPath would otherwise fill the curve with a brush the caller left set.
        Painter.setBrush(Qt::NoBrush);
        Painter.drawPath(path);
    };
    Painter.setPen(QPen(Qt::black, 0.6));
    Painter.drawLine(QPointF(plot.left(), zeroY), QPointF(plot.right(), zeroY)); // Trf_Zero
    series([](const TTrafficRow& R) { return R.Trf_Up; }, Layout.TrafficUp);
    series([](const TTrafficRow& R) { return R.Trf_Dn; }, Layout.TrafficDown);

    // Legend.
    const double lx = plot.right() + 8;
    double ly = plot.top() + 4;
    for (const auto& [text, colour] : legend) {
        Painter.setPen(QPen(colour, 2));
        Painter.drawLine(QPointF(lx, ly + 6), QPointF(lx + 12, ly + 6));
        Painter.setPen(QPen(Layout.LineColor));
        Painter.drawText(QRectF(lx + 15, ly, legendText, 12), Qt::AlignLeft | Qt::AlignVCenter, text);
        ly += 14;
    }
}

} // namespace kro::reporter
