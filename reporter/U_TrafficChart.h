#pragma once
// A traffic trend chart: up rates above and down rates below the zero line, over the rows' time labels.

#include "reporter/U_ReportLayout.h"
#include "reporter/U_TrafficTrend.h"

#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QPainter;

namespace kro::reporter {

// The five ticks of the vertical axis, from the bottom: whole numbers, the top at least AxisMax and even, so that
// its half is whole too; 2 when there is no traffic, so that no two ticks read alike.
std::array<std::int64_t, 5> TrafficAxisTicks(double AxisMax);

// Draws Title and the series of Rows into Area; the vertical axis runs from the lowest to the highest of
// TrafficAxisTicks(AxisMax) (kbit/s). An AxisMax of 0 (no traffic) draws flat lines on the zero line.
void DrawTrafficChart(QPainter& Painter, const QRectF& Area, const QString& Title, const std::vector<TTrafficRow>& Rows,
                      double AxisMax, const TReportLayout& Layout);

} // namespace kro::reporter
