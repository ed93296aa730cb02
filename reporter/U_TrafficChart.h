#pragma once
// A traffic trend chart: up rates above and down rates below the zero line, over the rows' time labels.

#include "reporter/U_ReportLayout.h"
#include "reporter/U_TrafficTrend.h"

#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace kro::reporter {

// Draws Title and the series of Rows into Area; the vertical axis runs from -AxisMax to AxisMax (kbit/s). An
// AxisMax of 0 (no traffic) draws flat lines on the zero line.
void DrawTrafficChart(QPainter& Painter, const QRectF& Area, const QString& Title, const std::vector<TTrafficRow>& Rows,
                      double AxisMax, const TReportLayout& Layout);

} // namespace kro::reporter
