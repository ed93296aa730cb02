#pragma once
// A ruler beside the map editor's view: ticks and labels in diagram pixels, following the view's zoom and
// scrolling (every 10 diagram pixels a tick, a longer one with its value every 100, fewer when zoomed far out).

#include <QWidget>

class QGraphicsView;

namespace kro::console {

class TMapRuler : public QWidget {
    Q_OBJECT
public:
    // Stands above (horizontal) or to the left of (vertical) View, aligned with its frame.
    TMapRuler(Qt::Orientation Orientation, QGraphicsView& View, QWidget* Parent);
    Qt::Orientation Orientation() const { return FOrientation; }
    // The ruler's pixel at which the diagram coordinate Value stands in the view.
    int PixelOf(double Value) const;
    // The diagram distance between two ticks at the view's zoom.
    int TickStep() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    // The diagram coordinate at the ruler's Pixel.
    double ValueAt(int Pixel) const;
    Qt::Orientation FOrientation;
    QGraphicsView& FView;
};

} // namespace kro::console
