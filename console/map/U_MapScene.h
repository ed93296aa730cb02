#pragma once
// The map's diagram: the shapes and connection lines of one stored map, the diagram's colours and background
// picture, and design mode (the editor's), in which shapes paint without their states. Built from a stored
// document and written back to one; Tick advances every shape's blink counter once per repaint of the map.

#include "console/map/U_MapDocument.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPolygonF>

#include <optional>

namespace kro::console {

class TNetworkShape;
class TManagementShape;

// A line between two shapes that follows them: from the start shape's centre through its points to the end
// shape's centre, straight, in right angles or curved, with an arrow at either end and a text at its middle. It is
// drawn from where it leaves the start shape's outline to where it meets the end shape's, so that its arrows
// stand outside the shapes.
class TMapConnection : public QGraphicsPathItem {
public:
    enum { Type = UserType + 170 };
    TMapConnection(TNetworkShape* From, TNetworkShape* To);
    int type() const override { return Type; }
    TNetworkShape* From() const { return FFrom; }
    TNetworkShape* To() const { return FTo; }
    // Rebuilds the line from where its shapes and points are now.
    void Adjust();

    map::TMapLineStyle LineStyle = map::TMapLineStyle::Automatic;
    bool ArrowFrom = false;
    bool ArrowTo = false;
    QString Text;
    // The text's font; the view's where it names none.
    map::TMapFont Font;
    // Gives the text another font (its bounds change with it).
    void SetFont(const map::TMapFont& NewFont) {
        prepareGeometryChange();
        Font = NewFont;
    }
    QFont TextFont(const QFont& ViewFont) const;
    // Where the text stands: centred above the middle of the line.
    QRectF TextRect(const QFontMetricsF& Metrics) const;
    // Each point as its mode keeps it (Adjust after a change).
    std::vector<map::TMapPointRecord> Points;

    QPointF StartPoint() const;
    QPointF EndPoint() const;
    // Where point Index stands now.
    QPointF PointPosition(int Index) const;
    // The corners the line runs through: the start, the points (and the right-angle corners of the side
    // styles), the end. A curve passes through the same points.
    QPolygonF Route() const;
    // The corners as drawn (straight styles): the route cut where it leaves the start shape's outline and where
    // it meets the end shape's (an end whose whole route stays inside its shape is not cut).
    QPolygonF DrawnRoute() const;
    // The point within Tolerance of ScenePos; -1 for none.
    int PointAt(const QPointF& ScenePos, qreal Tolerance = 5) const;
    // Adds a fixed point at ScenePos into the stretch of the line nearest to it; its index.
    int AddPoint(const QPointF& ScenePos);
    void DeletePoint(int Index);
    // Gives point Index another mode; it stays where it is now (an automatic point goes to its even place).
    void SetPointMode(int Index, map::TMapPointMode Mode);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

private:
    TNetworkShape* FFrom;
    TNetworkShape* FTo;
};

class TMapScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit TMapScene(QObject* Parent = nullptr);

    bool DesignMode() const { return FDesignMode; }
    void SetDesignMode(bool Design);
    QColor SelectedColor{179, 217, 255};
    QColor SelectedTextColor{0, 0, 255};
    map::TMapBackImageMode BackImageMode = map::TMapBackImageMode::Custom;
    QPoint BackImagePos;
    QImage BackImage;
    bool ShowGrid = false;
    int GridStep = 10;
    QColor GridColor{128, 128, 128};
    Qt::PenStyle GridStyle = Qt::DotLine;
    // Moved shapes snap to the grid (the editor's).
    bool GridSnap = false;
    // The panel: bevel and border around the diagram (the views follow PanelChanged), a gradient behind it, a
    // frame around the shape under the mouse outside design mode, and the shapes' texts as hints.
    map::TMapBevel Bevel = map::TMapBevel::None;
    bool Border = false;
    map::TMapGradient Gradient;
    bool HotTrack = false;
    bool ShowHints = false;
    // After a change of the panel's settings: the views take the bevel and border, the diagram is repainted.
    void NotifyPanelChanged();
    // The editor allows deleting only while it runs.
    bool AllowDelete = false;

    // Every shape, in the order the map stores them (lamps after their shape).
    QList<TNetworkShape*> Shapes() const;
    QList<TManagementShape*> ManagementShapes() const;
    QList<TMapConnection*> Connections() const;
    // Removes every item and puts the diagram's settings back to a new diagram's.
    void ClearMap();
    // Builds the diagram of a document (after ClearMap); shapes get their kind, fields, geometry and look.
    void LoadDocument(const map::TMapDocument& Document);
    // Adds the shapes and lines of a document moved by Offset (a paste); the shapes made, in document order.
    QList<TNetworkShape*> AddDocumentShapes(const map::TMapDocument& Document, const QPointF& Offset);
    map::TMapDocument SaveDocument() const;
    // The document of the given shapes (with their lamps) and the lines between them, without diagram settings.
    map::TMapDocument SaveShapes(const QList<TNetworkShape*>& Shapes) const;
    // One repaint tick: every shape's counter advances once, then everything is repainted.
    void Tick();

    // The shape at ScenePos (a lamp's management shape for its lamp); none over empty ground.
    TNetworkShape* ShapeAt(const QPointF& ScenePos) const;
    // Where the mouse is over the diagram; none when it left the view.
    void SetMousePos(const std::optional<QPointF>& ScenePos);
    // The shape framed by hot-tracking: under the mouse while hot-tracking is on, outside design mode.
    TNetworkShape* HotShape() const;
    // The hint at ScenePos: the text of the shape there while hints are shown; empty for none.
    QString HintAt(const QPointF& ScenePos) const;

Q_SIGNALS:
    void PanelChanged();

protected:
    void drawBackground(QPainter* Painter, const QRectF& Rect) override;
    void drawForeground(QPainter* Painter, const QRectF& Rect) override;
    void helpEvent(QGraphicsSceneHelpEvent* Event) override;

private:
    void DrawBackImage(QPainter& Painter);
    bool FDesignMode = false;
    std::optional<QPointF> FMousePos;
    // Only compared, never followed: the shape may be gone.
    const void* FHotShape = nullptr;
};

// ViewFont with what Font sets: its family and size where it names them, its styles.
QFont ApplyMapFont(const map::TMapFont& Font, QFont ViewFont);

// A brush that paints Gradient across Area.
QBrush GradientBrush(const map::TMapGradient& Gradient, const QRectF& Area);

// Gives View the frame of the diagram's panel: its bevel lowered or raised, with or without the border.
void ApplyPanelFrame(QFrame& View, const TMapScene& Scene);

} // namespace kro::console
