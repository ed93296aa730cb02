/*
 * Paints a scale along one edge of a QGraphicsView and converts between ruler pixels and scene
 * coordinates. Both conversions go through global screen coordinates, so they hold wherever the
 * two widgets sit relative to each other. Painting asks for the scene values at both ends of the
 * ruler, walks the multiples of the tick step between them and turns each back into a pixel. The
 * view is held by reference and must outlive any painting or conversion.
 */
#include "console/map/U_MapRuler.h"

#include <QGraphicsView>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace kro::console {
namespace {

constexpr int kRulerThickness = 20;

} // namespace

TMapRuler::TMapRuler(Qt::Orientation Orientation, QGraphicsView& View, QWidget* Parent)
    : QWidget(Parent), FOrientation(Orientation), FView(View) {
    setObjectName(Orientation == Qt::Horizontal ? QStringLiteral("HorizRuler") : QStringLiteral("VertRuler"));
    if (Orientation == Qt::Horizontal) {
        setFixedHeight(kRulerThickness);
    } else {
        setFixedWidth(kRulerThickness);
    }
    QFont small = font();
    small.setPointSize(7);
    setFont(small);
    // Scrolling moves the diagram under the ruler.
    for (QScrollBar* bar : {View.horizontalScrollBar(), View.verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
}

QSize TMapRuler::sizeHint() const {
    return FOrientation == Qt::Horizontal ? QSize(100, kRulerThickness) : QSize(kRulerThickness, 100);
}

int TMapRuler::PixelOf(double Value) const {
    const QPointF scene = FOrientation == Qt::Horizontal ? QPointF(Value, 0) : QPointF(0, Value);
    const QPoint inViewport = FView.mapFromScene(scene);
    // View and ruler share no coordinate system, so the point goes from viewport to screen and
    // from screen to ruler; ValueAt takes the same path backwards.
    const QPoint inRuler = mapFromGlobal(FView.viewport()->mapToGlobal(inViewport));
    return FOrientation == Qt::Horizontal ? inRuler.x() : inRuler.y();
}

double TMapRuler::ValueAt(int Pixel) const {
    const QPoint inRuler = FOrientation == Qt::Horizontal ? QPoint(Pixel, 0) : QPoint(0, Pixel);
    const QPointF scene = FView.mapToScene(FView.viewport()->mapFromGlobal(mapToGlobal(inRuler)));
    return FOrientation == Qt::Horizontal ? scene.x() : scene.y();
}

int TMapRuler::TickStep() const {
    // Ticks at least 5 pixels apart.
    const double scale = std::max(FView.transform().m11(), 1e-3);
    int step = 10;
    // At scale 0.1 a step of 10 covers 1 pixel, so it grows to 100, which covers 10.
    while (step * scale < 5) {
        step *= 10;
    }
    return step;
}

void TMapRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    const bool horizontal = FOrientation == Qt::Horizontal;
    const int length = horizontal ? width() : height();
    const int thickness = horizontal ? height() : width();
    const int step = TickStep();
    // Starting on a multiple of the step ties ticks to the diagram and not to the ruler's edge:
    // with step 10 and 37 at the edge, the first tick is 30.
    const double first = std::floor(std::min(ValueAt(0), ValueAt(length)) / step) * step;
    const double last = std::max(ValueAt(0), ValueAt(length));
    for (double v = first; v <= last; v += step) {
        const int at = PixelOf(v);
        // Every tenth multiple is major: with step 100 the labels stand at 0, 1000, 2000.
        const bool major = std::lround(v) % (step * 10) == 0;
        const int tick = major ? thickness : thickness / 4;
        if (horizontal) {
            painter.drawLine(at, thickness - tick, at, thickness - 1);
        } else {
            painter.drawLine(thickness - tick, at, thickness - 1, at);
        }
        if (major) {
            const QString label = QString::number(std::lround(v));
            if (horizontal) {
                painter.drawText(at + 2, 9, label);
            } else {
                painter.save();
                // Moving the origin first makes the label turn about its own start beside the
                // tick.
                painter.translate(9, at + 2);
                painter.rotate(90);
                painter.drawText(0, 0, label);
                painter.restore();
            }
        }
    }
    painter.drawLine(horizontal ? QLine(0, thickness - 1, length, thickness - 1)
                                : QLine(thickness - 1, 0, thickness - 1, length));
}

} // namespace kro::console
