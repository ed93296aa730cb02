/*
 * Holds the network map as graphics items, converts it to and from map documents and paints its
 * panel. Loading creates the shapes first and then the lines between them, because a line record
 * names its ends by their index in the shape list; saving builds the same indexes in the other
 * direction. A line computes its path from the centres of its two shapes and its own points, then
 * cuts it at the shapes' outlines, so Adjust must run again after any of these change. Panel
 * settings are plain scene fields, read by the background and foreground painting.
 */
#include "console/map/U_MapScene.h"

#include "console/map/U_KRO_MapItems.h"

#include <QBuffer>
#include <QGraphicsSceneHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <QRadialGradient>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace kro::console {
namespace {

constexpr QRgb kDiagramColour = qRgb(243, 243, 243);

// ApplyRecord is the counterpart: a property added here must be added there too, or it is lost
// when the map is opened again. The position is taken in scene coordinates even for a child shape,
// and AddDocumentShapes maps it back into the parent. Parent is an index into the record list, or
// -1 for none.
map::TMapShapeRecord ShapeRecord(const TNetworkShape& S, int Parent) {
    map::TMapShapeRecord r;
    r.Kind = S.KindName();
    r.Parent = Parent;
    r.DeviceID = S.DeviceID;
    r.DeviceName = S.DeviceName;
    r.DeviceType = S.DeviceType();
    r.IP = S.IP;
    r.Mac = S.Mac;
    const QPointF at = S.scenePos();
    r.X = at.x();
    r.Y = at.y();
    r.Width = S.Size().width();
    r.Height = S.Size().height();
    r.Text = S.Text;
    r.FontFamily = S.Font.family();
    // QFont gives a point size of -1 when the font was set in pixels; 10 is stored then.
    r.FontSize = S.Font.pointSize() > 0 ? S.Font.pointSize() : 10;
    r.FontBold = S.Font.bold();
    r.FontItalic = S.Font.italic();
    r.FontColor = S.FontColor.rgba();
    r.Color = S.Color.rgba();
    r.BorderColor = S.BorderColor.rgba();
    r.BorderVisible = S.BorderVisible;
    r.Transparent = S.Transparent;
    r.Style = S.Style;
    // The alignments are converted by number, here and in ApplyRecord, so both enumerations must
    // keep the same values in the same order.
    r.HAlign = static_cast<map::TMapHAlign>(S.HAlign);
    r.VAlign = static_cast<map::TMapVAlign>(S.VAlign);
    r.TextOffsetH = S.TextOffsetH;
    r.TextOffsetV = S.TextOffsetV;
    r.Gradient = S.Gradient;
    r.Pattern = S.Pattern;
    r.Shadow = S.Shadow;
    r.FontUnderline = S.Font.underline();
    r.FontStrike = S.Font.strikeOut();
    r.FontSpacing = std::clamp(static_cast<int>(std::lround(S.Font.letterSpacing())), map::kMinMapFontSpacing,
                               map::kMaxMapFontSpacing);
    r.FontGradient = S.FontGradient;
    r.ClipText = S.ClipText;
    r.ImagePng = S.OwnImage();
    // Every fully transparent colour is stored as 0, whatever its red, green and blue.
    r.BackColor = S.BackColor.alpha() != 0 ? S.BackColor.rgba() : 0;
    return r;
}

void ApplyRecord(TNetworkShape& S, const map::TMapShapeRecord& R) {
    S.SetDeviceType(R.DeviceType);
    S.DeviceID = R.DeviceID;
    S.DeviceName = R.DeviceName;
    S.IP = R.IP;
    S.Mac = R.Mac;
    S.Text = R.Text;
    // An empty family leaves the shape the one it was created with.
    if (!R.FontFamily.isEmpty()) {
        S.Font.setFamily(R.FontFamily);
    }
    S.Font.setPointSize(R.FontSize);
    S.Font.setBold(R.FontBold);
    S.Font.setItalic(R.FontItalic);
    S.FontColor = QColor::fromRgba(R.FontColor);
    S.Color = QColor::fromRgba(R.Color);
    S.BorderColor = QColor::fromRgba(R.BorderColor);
    S.BorderVisible = R.BorderVisible;
    S.Transparent = R.Transparent;
    S.Style = R.Style;
    S.HAlign = static_cast<TTextHAlign>(R.HAlign);
    S.VAlign = static_cast<TTextVAlign>(R.VAlign);
    S.TextOffsetH = R.TextOffsetH;
    S.TextOffsetV = R.TextOffsetV;
    S.Gradient = R.Gradient;
    S.Pattern = R.Pattern;
    S.Shadow = R.Shadow;
    S.Font.setUnderline(R.FontUnderline);
    S.Font.setStrikeOut(R.FontStrike);
    S.Font.setLetterSpacing(QFont::AbsoluteSpacing, R.FontSpacing);
    S.FontGradient = R.FontGradient;
    S.ClipText = R.ClipText;
    S.BackColor = QColor::fromRgba(R.BackColor);
    // A picture that Qt cannot show (or too large) leaves the shape with its kind's; the map still opens.
    S.SetOwnImage(R.ImagePng);
    // Without a positive width and height the shape keeps the size it already has.
    if (R.Width > 0 && R.Height > 0) {
        S.SetSize(QSizeF(R.Width, R.Height));
    }
}

// Shapes in the order they are stored: each top-level shape, then its lamp.
void CollectShapes(const QList<QGraphicsItem*>& Items, QList<TNetworkShape*>& Out) {
    for (QGraphicsItem* item : Items) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(item)) {
            Out.append(shape);
            QList<QGraphicsItem*> children = shape->childItems();
            CollectShapes(children, Out);
        }
    }
}

// A shape's outline in scene coordinates, curves flattened.
QPolygonF SceneOutline(const TNetworkShape* Shape) {
    return Shape != nullptr ? Shape->mapToScene(Shape->Outline()).toFillPolygon() : QPolygonF();
}

bool Inside(const QPolygonF& Outline, const QPointF& Point) {
    return Outline.containsPoint(Point, Qt::OddEvenFill);
}

// Where the stretch from Inner to Outer crosses Outline last (nearest Outer); Inner when it does not cross.
QPointF Exit(const QPolygonF& Outline, const QPointF& Inner, const QPointF& Outer) {
    const QLineF stretch(Inner, Outer);
    QPointF at = Inner;
    // Starting below zero lets a crossing exactly at Inner, at distance 0, count as well.
    qreal farthest = -1;
    for (qsizetype i = 0; i < Outline.size(); ++i) {
        // The index wraps round, so the edge from the last point to the first is tested too.
        const QLineF edge(Outline.at(i), Outline.at((i + 1) % Outline.size()));
        QPointF cross;
        if (stretch.intersects(edge, &cross) == QLineF::BoundedIntersection) {
            const qreal along = QLineF(Inner, cross).length();
            if (along > farthest) {
                farthest = along;
                at = cross;
            }
        }
    }
    return at;
}

// Corners with the first stretches cut where they leave Outline; as they are when no corner lies outside.
QPolygonF CutStart(const QPolygonF& Corners, const QPolygonF& Outline) {
    for (qsizetype k = 1; k < Corners.size(); ++k) {
        if (!Inside(Outline, Corners.at(k))) {
            QPolygonF cut;
            cut << Exit(Outline, Corners.at(k - 1), Corners.at(k));
            for (qsizetype i = k; i < Corners.size(); ++i) {
                cut << Corners.at(i);
            }
            return cut;
        }
    }
    return Corners;
}

QPolygonF Reversed(QPolygonF Corners) {
    std::reverse(Corners.begin(), Corners.end());
    return Corners;
}

// One stretch of a curve.
struct TCubic {
    QPointF P0, P1, P2, P3;

    QPointF At(qreal t) const {
        const qreal u = 1 - t;
        return u * u * u * P0 + 3 * u * u * t * P1 + 3 * u * t * t * P2 + t * t * t * P3;
    }
    // The part from t to the end (de Casteljau).
    TCubic From(qreal t) const {
        const QPointF a = P0 + (P1 - P0) * t, b = P1 + (P2 - P1) * t, c = P2 + (P3 - P2) * t;
        const QPointF ab = a + (b - a) * t, bc = b + (c - b) * t;
        return TCubic{ab + (bc - ab) * t, bc, c, P3};
    }
    TCubic Reversed() const { return TCubic{P3, P2, P1, P0}; }
};

// Curve stretches with the first ones cut where the curve leaves Outline for the first time.
std::vector<TCubic> CutCurveStart(std::vector<TCubic> Curve, const QPolygonF& Outline) {
    constexpr int kSamples = 64;
    for (std::size_t k = 0; k < Curve.size(); ++k) {
        const TCubic& c = Curve[k];
        for (int i = 1; i <= kSamples; ++i) {
            if (Inside(Outline, c.At(static_cast<qreal>(i) / kSamples))) {
                continue;
            }
            // The previous sample was inside, or is the stretch's start, so the crossing lies
            // between these two.
            qreal in = static_cast<qreal>(i - 1) / kSamples;
            qreal out = static_cast<qreal>(i) / kSamples;
            // Each pass halves the interval and keeps one end inside and one outside; after 30
            // passes the 1/64 has shrunk far below a pixel.
            for (int n = 0; n < 30; ++n) {
                const qreal middle = (in + out) / 2;
                (Inside(Outline, c.At(middle)) ? in : out) = middle;
            }
            std::vector<TCubic> cut{c.From(out)};
            cut.insert(cut.end(), Curve.begin() + static_cast<std::ptrdiff_t>(k) + 1, Curve.end());
            return cut;
        }
    }
    return Curve;
}

// Both the order of the stretches and each stretch itself must turn, or they would no longer join:
// A to B, B to C becomes C to B, B to A.
std::vector<TCubic> ReversedCurve(std::vector<TCubic> Curve) {
    std::reverse(Curve.begin(), Curve.end());
    for (TCubic& c : Curve) {
        c = c.Reversed();
    }
    return Curve;
}

} // namespace

// The shapes are only pointed at, not owned, so the line has to go before they do. The path built
// here has no points of its own yet; whoever sets the public fields afterwards calls Adjust again.
TMapConnection::TMapConnection(TNetworkShape* From, TNetworkShape* To) : FFrom(From), FTo(To) {
    // Below the default 0, so that lines pass under items left at that level.
    setZValue(-1);
    setFlag(QGraphicsItem::ItemIsSelectable);
    Adjust();
}

QPointF TMapConnection::StartPoint() const {
    return FFrom != nullptr ? FFrom->mapToScene(FFrom->ShapeRect().center()) : QPointF();
}

QPointF TMapConnection::EndPoint() const {
    return FTo != nullptr ? FTo->mapToScene(FTo->ShapeRect().center()) : QPointF();
}

// Index must be valid, since at() throws otherwise. Automatic points share the straight line
// between the centres evenly, so their places depend on the number of points: with three points
// between x = 0 and x = 400, index 1 stands at 2/4, x = 200. Points stored from the start or the
// end follow that shape when it moves; fixed ones stay in the scene.
QPointF TMapConnection::PointPosition(int Index) const {
    const map::TMapPointRecord& p = Points.at(static_cast<std::size_t>(Index));
    const QPointF at(p.X, p.Y);
    switch (p.Mode) {
    case map::TMapPointMode::Automatic: {
        const QPointF s = StartPoint();
        return s + (EndPoint() - s) * (Index + 1) / static_cast<qreal>(Points.size() + 1);
    }
    case map::TMapPointMode::FromStart:
        return StartPoint() + at;
    case map::TMapPointMode::FromEnd:
        return EndPoint() + at;
    case map::TMapPointMode::Fixed:
        break;
    }
    return at;
}

// Runs from centre to centre and therefore has at least two corners, which Adjust relies on. For
// the side styles each stretch gets an extra corner: from (0,0) to (100,50) Sides goes over
// (100,0), across first, and InvertedSides over (0,50), down first.
QPolygonF TMapConnection::Route() const {
    QPolygonF through;
    through << StartPoint();
    for (int i = 0; i < static_cast<int>(Points.size()); ++i) {
        through << PointPosition(i);
    }
    through << EndPoint();
    if (LineStyle != map::TMapLineStyle::Sides && LineStyle != map::TMapLineStyle::InvertedSides) {
        return through;
    }
    QPolygonF route;
    route << through.first();
    for (int i = 1; i < through.size(); ++i) {
        const QPointF a = through.at(i - 1);
        const QPointF b = through.at(i);
        route << (LineStyle == map::TMapLineStyle::Sides ? QPointF(b.x(), a.y()) : QPointF(a.x(), b.y())) << b;
    }
    return route;
}

// CutStart only works on the front, so the route is turned round to cut the end at the other shape
// and then turned back.
QPolygonF TMapConnection::DrawnRoute() const {
    const QPolygonF start = CutStart(Route(), SceneOutline(FFrom));
    return Reversed(CutStart(Reversed(start), SceneOutline(FTo)));
}

// Tolerance is a distance in scene units. Where several points are in reach, the one with the
// lowest index is returned.
int TMapConnection::PointAt(const QPointF& ScenePos, qreal Tolerance) const {
    for (int i = 0; i < static_cast<int>(Points.size()); ++i) {
        if (QLineF(PointPosition(i), ScenePos).length() <= Tolerance) {
            return i;
        }
    }
    return -1;
}

int TMapConnection::AddPoint(const QPointF& ScenePos) {
    // The stretch between two neighbours (the ends included) nearest to the new point takes it.
    std::vector<QPointF> through{StartPoint()};
    for (int i = 0; i < static_cast<int>(Points.size()); ++i) {
        through.push_back(PointPosition(i));
    }
    through.push_back(EndPoint());
    int best = 0;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (std::size_t i = 1; i < through.size(); ++i) {
        const QPointF a = through[i - 1];
        const QPointF ab = through[i] - a;
        const qreal length2 = QPointF::dotProduct(ab, ab);
        // The share of the stretch at which the new point's foot falls, held between the two ends.
        // Neighbours on the same spot have length 0 and would divide by zero, so their common
        // place is used.
        const qreal t = length2 > 0 ? std::clamp(QPointF::dotProduct(ScenePos - a, ab) / length2, 0.0, 1.0) : 0.0;
        const qreal distance = QLineF(a + ab * t, ScenePos).length();
        if (distance < bestDistance) {
            bestDistance = distance;
            // Stretch i ends at Points[i - 1], because the start comes first in the list, so
            // inserting at i - 1 puts the new point between its neighbours. With one point and the
            // second stretch nearest, best is 1 and the new point follows the old.
            best = static_cast<int>(i) - 1;
        }
    }
    // Automatic points would move once another point joins: they are fixed where they stand.
    for (int i = 0; i < static_cast<int>(Points.size()); ++i) {
        if (Points[static_cast<std::size_t>(i)].Mode == map::TMapPointMode::Automatic) {
            SetPointMode(i, map::TMapPointMode::Fixed);
        }
    }
    Points.insert(Points.begin() + best, map::TMapPointRecord{ScenePos.x(), ScenePos.y(), map::TMapPointMode::Fixed});
    Adjust();
    return best;
}

// Automatic points that remain spread out anew: of three at 1/4, 1/2 and 3/4, two are left at 1/3
// and 2/3. An index out of range is ignored.
void TMapConnection::DeletePoint(int Index) {
    if (Index < 0 || Index >= static_cast<int>(Points.size())) {
        return;
    }
    Points.erase(Points.begin() + Index);
    Adjust();
}

// Changes what the point is measured from without moving it; only Automatic gives up its place for
// the even spacing. With the start at (100,100), a point at (130,90) switched to FromStart stores
// (30,-10).
void TMapConnection::SetPointMode(int Index, map::TMapPointMode Mode) {
    if (Index < 0 || Index >= static_cast<int>(Points.size())) {
        return;
    }
    // Read before the record is overwritten, since the position depends on the old mode.
    const QPointF at = PointPosition(Index);
    map::TMapPointRecord& p = Points[static_cast<std::size_t>(Index)];
    QPointF stored = at;
    if (Mode == map::TMapPointMode::FromStart) {
        stored = at - StartPoint();
    } else if (Mode == map::TMapPointMode::FromEnd) {
        stored = at - EndPoint();
    } else if (Mode == map::TMapPointMode::Automatic) {
        stored = QPointF();
    }
    p = map::TMapPointRecord{stored.x(), stored.y(), Mode};
    Adjust();
}

// Rebuilds the path from the shapes' present places, the points and the line style. It has to be
// called after a change to any of them; the fields do not trigger it themselves. Without both
// shapes the path stays as it was.
void TMapConnection::Adjust() {
    if (FFrom == nullptr || FTo == nullptr) {
        return;
    }
    // The text and the arrows lie outside the path's own bounds.
    prepareGeometryChange();
    QPainterPath path;
    if (LineStyle == map::TMapLineStyle::Curve) {
        // Each stretch leaves and enters its points across, as an S; the ends are cut at the outlines.
        const QPolygonF route = Route();
        std::vector<TCubic> curve;
        for (int i = 1; i < route.size(); ++i) {
            const QPointF a = route.at(i - 1);
            const QPointF b = route.at(i);
            // Both control points stand halfway across, at the height of their own end, so the
            // curve leaves and arrives horizontally: from (0,0) to (100,60) they are (50,0) and
            // (50,60).
            const qreal middle = (a.x() + b.x()) / 2;
            curve.push_back(TCubic{a, QPointF(middle, a.y()), QPointF(middle, b.y()), b});
        }
        curve = CutCurveStart(std::move(curve), SceneOutline(FFrom));
        // Turned round to cut at the target shape, then turned back so that the path still runs
        // from start to end, as the arrows and the text expect.
        curve = ReversedCurve(CutCurveStart(ReversedCurve(std::move(curve)), SceneOutline(FTo)));
        path.moveTo(curve.front().P0);
        for (const TCubic& c : curve) {
            path.cubicTo(c.P1, c.P2, c.P3);
        }
    } else {
        const QPolygonF route = DrawnRoute();
        path.moveTo(route.first());
        for (int i = 1; i < route.size(); ++i) {
            path.lineTo(route.at(i));
        }
    }
    setPath(path);
}

namespace {

// The length of the arrow's sides in scene units; boundingRect uses it as its margin, so a larger
// arrow widens the repainted area too.
constexpr qreal kArrowSize = 10;

// A filled arrow head with its tip at the path's end (AtEnd) or start, along the path there.
QPolygonF ArrowHead(const QPainterPath& Path, bool AtEnd) {
    const qreal percent = AtEnd ? 1.0 : 0.0;
    const QPointF tip = Path.pointAtPercent(percent);
    // The angle of the path runs along it; the head points out of the line at either end.
    const qreal angle = Path.angleAtPercent(percent) + (AtEnd ? 180.0 : 0.0);
    // The two sides spread 25 degrees from the line. On a path running to the right, the head at
    // the end has its back corners about 9 units left of the tip and 4 above and below it.
    QLineF a = QLineF::fromPolar(kArrowSize, angle + 25).translated(tip);
    QLineF b = QLineF::fromPolar(kArrowSize, angle - 25).translated(tip);
    return QPolygonF{tip, a.p2(), b.p2()};
}

} // namespace

// An empty family or a size of 0 keeps that part of the view's font, while bold, italic, underline
// and strike-out are taken over in either state.
QFont ApplyMapFont(const map::TMapFont& Font, QFont ViewFont) {
    if (!Font.Family.isEmpty()) {
        ViewFont.setFamily(Font.Family);
    }
    if (Font.Size > 0) {
        ViewFont.setPointSize(Font.Size);
    }
    ViewFont.setBold(Font.Bold);
    ViewFont.setItalic(Font.Italic);
    ViewFont.setUnderline(Font.Underline);
    ViewFont.setStrikeOut(Font.Strike);
    return ViewFont;
}

QFont TMapConnection::TextFont(const QFont& ViewFont) const {
    return ApplyMapFont(Font, ViewFont);
}

// The width is fixed at 400 whatever the text. With the middle at (300,200) and a height of 14,
// the rectangle runs from (100,184) to (500,198).
QRectF TMapConnection::TextRect(const QFontMetricsF& Metrics) const {
    // Centred on the line's middle, its bottom 2 pixels above it.
    const QPointF middle = path().pointAtPercent(0.5);
    const qreal height = Metrics.height();
    return QRectF(middle.x() - 200, middle.y() - 2 - height, 400, height);
}

QRectF TMapConnection::boundingRect() const {
    QRectF r = path().boundingRect().adjusted(-kArrowSize, -kArrowSize, kArrowSize, kArrowSize);
    if (!Text.isEmpty()) {
        // paint must choose the same font, or the text could reach beyond the area the scene
        // repaints.
        const QFont font = TextFont(scene() != nullptr ? scene()->font() : QFont());
        r = r.united(TextRect(QFontMetricsF(font)).adjusted(0, -4, 0, 4));
    }
    return r;
}

QPainterPath TMapConnection::shape() const {
    QPainterPathStroker stroker;
    stroker.setWidth(std::max<qreal>(pen().widthF(), 1) + 6);
    return stroker.createStroke(path());
}

// The path, the points and the text are all in scene coordinates. They serve as item coordinates
// as long as the line itself stays at position (0,0).
void TMapConnection::paint(QPainter* Painter, const QStyleOptionGraphicsItem*, QWidget*) {
    QPen p = pen();
    if (isSelected()) {
        p.setColor(QColor(0, 0, 255));
    }
    Painter->setPen(p);
    Painter->setBrush(Qt::NoBrush);
    Painter->drawPath(path());
    Painter->setBrush(p.color());
    // The heads get a thin solid edge, so that a wide or dashed line does not distort them.
    Painter->setPen(QPen(p.color(), 1));
    if (ArrowFrom) {
        Painter->drawPolygon(ArrowHead(path(), false));
    }
    if (ArrowTo) {
        Painter->drawPolygon(ArrowHead(path(), true));
    }
    if (isSelected()) {
        for (int i = 0; i < static_cast<int>(Points.size()); ++i) {
            // A selected line shows its points as squares of 6 by 6 around their places.
            Painter->drawRect(QRectF(PointPosition(i) - QPointF(3, 3), QSizeF(6, 6)));
        }
    }
    if (!Text.isEmpty()) {
        Painter->setFont(TextFont(scene() != nullptr ? scene()->font() : Painter->font()));
        Painter->setPen(QColor::fromRgba(Font.Color));
        Painter->drawText(TextRect(QFontMetricsF(Painter->font())), Qt::AlignHCenter | Qt::AlignBottom, Text);
    }
}

TMapScene::TMapScene(QObject* Parent) : QGraphicsScene(Parent) {
    setBackgroundBrush(QColor(kDiagramColour));
    setSceneRect(0, 0, 1000, 1058);
}

void TMapScene::SetDesignMode(bool Design) {
    FDesignMode = Design;
    // The grid and the frame round the hot shape depend on the mode, so everything is repainted.
    update();
}

// items() also lists children, so these are filtered out first and then added by CollectShapes
// right after their parent. Ascending order goes from the bottom of the stack up; adding the
// shapes back in this order on loading keeps the stacking of those at the same level.
QList<TNetworkShape*> TMapScene::Shapes() const {
    QList<QGraphicsItem*> top;
    for (QGraphicsItem* item : items(Qt::AscendingOrder)) {
        if (item->parentItem() == nullptr) {
            top.append(item);
        }
    }
    QList<TNetworkShape*> shapes;
    CollectShapes(top, shapes);
    return shapes;
}

QList<TManagementShape*> TMapScene::ManagementShapes() const {
    QList<TManagementShape*> list;
    for (TNetworkShape* shape : Shapes()) {
        if (shape->IsManagementShape()) {
            // The cast is unchecked and rests on IsManagementShape being true for that class
            // alone.
            list.append(static_cast<TManagementShape*>(shape));
        }
    }
    return list;
}

QList<TMapConnection*> TMapScene::Connections() const {
    QList<TMapConnection*> list;
    for (QGraphicsItem* item : items(Qt::AscendingOrder)) {
        if (item->type() == TMapConnection::Type) {
            list.append(static_cast<TMapConnection*>(item));
        }
    }
    return list;
}

// Returns the scene to an empty map with default panel settings. A new panel field needs its reset
// here, or it would carry over into the next map.
void TMapScene::ClearMap() {
    // Lines first: they point at the shapes.
    for (TMapConnection* line : Connections()) {
        delete line;
    }
    clear();
    setBackgroundBrush(QColor(kDiagramColour));
    setSceneRect(0, 0, 1000, 1058);
    SelectedColor = QColor(179, 217, 255);
    SelectedTextColor = QColor(0, 0, 255);
    BackImageMode = map::TMapBackImageMode::Custom;
    BackImagePos = QPoint();
    BackImage = QImage();
    ShowGrid = false;
    GridStep = 10;
    GridColor = QColor(128, 128, 128);
    GridStyle = Qt::DotLine;
    GridSnap = false;
    Bevel = map::TMapBevel::None;
    Border = false;
    Gradient = map::TMapGradient{};
    HotTrack = false;
    ShowHints = false;
    // Only an address for comparison; left over, it could equal that of a new shape and hide a
    // change from SetMousePos.
    FHotShape = nullptr;
    NotifyPanelChanged();
}

// To be called once the fields are set, since whoever handles the signal may read them at once, as
// ApplyPanelFrame does.
void TMapScene::NotifyPanelChanged() {
    Q_EMIT PanelChanged();
    update();
}

// Replaces the panel settings but adds the shapes to those already there; to open a map in place
// of another, call ClearMap first.
void TMapScene::LoadDocument(const map::TMapDocument& D) {
    setBackgroundBrush(QColor::fromRgba(D.Color));
    SelectedColor = QColor::fromRgba(D.SelectedColor);
    SelectedTextColor = QColor::fromRgba(D.SelectedTextColor);
    ShowGrid = D.ShowGrid;
    GridStep = D.GridStep;
    GridColor = QColor::fromRgba(D.GridColor);
    GridStyle = static_cast<Qt::PenStyle>(D.GridStyle);
    GridSnap = D.GridSnap;
    BackImageMode = D.BackImageMode;
    BackImagePos = QPoint(D.BackImageX, D.BackImageY);
    BackImage = D.BackImagePng.isEmpty() ? QImage() : ReadMapPicture(D.BackImagePng);
    Bevel = D.Bevel;
    Border = D.Border;
    Gradient = D.Gradient;
    HotTrack = D.HotTrack;
    ShowHints = D.ShowHints;
    AddDocumentShapes(D, QPointF());
    NotifyPanelChanged();
}

// Adds the document's shapes and lines moved by Offset and returns the new shapes in record order.
// Parent, From and To are used directly as indexes, so they must lie within D.Shapes, and a parent
// must stand before its child to be found.
QList<TNetworkShape*> TMapScene::AddDocumentShapes(const map::TMapDocument& D, const QPointF& Offset) {
    // One place per record, left null for a kind that cannot be created, so the indexes in later
    // records still fit.
    std::vector<TNetworkShape*> made(D.Shapes.size(), nullptr);
    QList<TNetworkShape*> added;
    // The scene only grows here: it covers what it had, the default area and every new shape.
    QRectF bounds = sceneRect().united(QRectF(0, 0, 1000, 1058));
    for (std::size_t i = 0; i < D.Shapes.size(); ++i) {
        const map::TMapShapeRecord& r = D.Shapes[i];
        std::unique_ptr<TNetworkShape> shape = CreateMapShape(r.Kind);
        if (!shape) {
            continue;
        }
        ApplyRecord(*shape, r);
        TNetworkShape* raw = shape.get();
        TNetworkShape* parent = r.Parent >= 0 ? made[static_cast<std::size_t>(r.Parent)] : nullptr;
        auto* lamp = dynamic_cast<TStateLamp*>(raw);
        const QPointF at = QPointF(r.X, r.Y) + Offset;
        if (lamp != nullptr && parent != nullptr && parent->IsManagementShape()) {
            // The lamp is handed to its shape before release gives up ownership; any other shape,
            // or a lamp without such a parent, goes into the scene by itself.
            static_cast<TManagementShape*>(parent)->SetStateLamp(lamp);
            shape.release();
            // A child's position counts from its parent, so this comes after the lamp has one: for
            // an unrotated parent at (100,100), a stored (110,105) becomes (10,5).
            raw->setPos(parent->mapFromScene(at));
        } else {
            addItem(shape.release());
            raw->setPos(at);
        }
        bounds = bounds.united(raw->sceneBoundingRect());
        made[i] = raw;
        added.append(raw);
    }
    for (const map::TMapConnectionRecord& c : D.Connections) {
        TNetworkShape* from = made[static_cast<std::size_t>(c.From)];
        TNetworkShape* to = made[static_cast<std::size_t>(c.To)];
        // A line that has lost an end to an unknown kind is left out.
        if (from == nullptr || to == nullptr) {
            continue;
        }
        auto* line = new TMapConnection(from, to);
        // In records 0 means a solid line, though in Qt it is NoPen; SaveShapes writes it the same
        // way.
        line->setPen(QPen(QColor::fromRgba(c.Color), c.Width,
                          c.Style == 0 ? Qt::SolidLine : static_cast<Qt::PenStyle>(c.Style)));
        line->LineStyle = c.LineStyle;
        line->ArrowFrom = c.ArrowFrom;
        line->ArrowTo = c.ArrowTo;
        line->Text = c.Text;
        line->Font = c.Font;
        line->Points = c.Points;
        // A pasted line's own points move with its shapes.
        for (map::TMapPointRecord& p : line->Points) {
            // The other modes need no shift: they are offsets from shapes already moved, or
            // computed from them.
            if (p.Mode == map::TMapPointMode::Fixed) {
                p.X += Offset.x();
                p.Y += Offset.y();
            }
        }
        addItem(line);
        // The constructor built the path before the style and the points were set.
        line->Adjust();
    }
    setSceneRect(bounds);
    return added;
}

map::TMapDocument TMapScene::SaveDocument() const {
    map::TMapDocument d;
    d.Color = backgroundBrush().color().rgba();
    d.SelectedColor = SelectedColor.rgba();
    d.SelectedTextColor = SelectedTextColor.rgba();
    d.ShowGrid = ShowGrid;
    d.GridStep = GridStep;
    d.GridColor = GridColor.rgba();
    d.GridStyle = static_cast<int>(GridStyle);
    d.GridSnap = GridSnap;
    d.BackImageMode = BackImageMode;
    d.BackImageX = BackImagePos.x();
    d.BackImageY = BackImagePos.y();
    d.Bevel = Bevel;
    d.Border = Border;
    d.Gradient = Gradient;
    d.HotTrack = HotTrack;
    d.ShowHints = ShowHints;
    // Without a picture the bytes stay empty, which LoadDocument reads as none.
    if (!BackImage.isNull()) {
        QBuffer buffer(&d.BackImagePng);
        buffer.open(QIODevice::WriteOnly);
        BackImage.save(&buffer, "PNG");
    }
    // SaveShapes fills only shapes and lines, so these two lists are moved over and the panel
    // settings above stay.
    map::TMapDocument shapes = SaveShapes(Shapes());
    d.Shapes = std::move(shapes.Shapes);
    d.Connections = std::move(shapes.Connections);
    return d;
}

// Also serves for a part of the map. A shape whose parent is not earlier in the list is saved with
// parent -1: the list A, A's lamp, B gives -1, 0, -1, and the lamp alone gives -1. Lines are kept
// only when both their ends are in the list, so no record points outside it.
map::TMapDocument TMapScene::SaveShapes(const QList<TNetworkShape*>& Shapes) const {
    map::TMapDocument d;
    std::unordered_map<const TNetworkShape*, int> index;
    for (TNetworkShape* shape : Shapes) {
        int parent = -1;
        if (auto* owner = dynamic_cast<TNetworkShape*>(shape->parentItem())) {
            auto found = index.find(owner);
            parent = found != index.end() ? found->second : -1;
        }
        index.emplace(shape, static_cast<int>(d.Shapes.size()));
        d.Shapes.push_back(ShapeRecord(*shape, parent));
    }
    for (TMapConnection* line : Connections()) {
        auto from = index.find(line->From());
        auto to = index.find(line->To());
        if (from == index.end() || to == index.end()) {
            continue;
        }
        map::TMapConnectionRecord c;
        c.From = from->second;
        c.To = to->second;
        c.Color = line->pen().color().rgba();
        c.Width = line->pen().width();
        c.Style = line->pen().style() == Qt::SolidLine ? 0 : static_cast<int>(line->pen().style());
        c.LineStyle = line->LineStyle;
        c.ArrowFrom = line->ArrowFrom;
        c.ArrowTo = line->ArrowTo;
        c.Text = line->Text;
        c.Font = line->Font;
        c.Points = line->Points;
        d.Connections.push_back(std::move(c));
    }
    return d;
}

void TMapScene::Tick() {
    for (TNetworkShape* shape : Shapes()) {
        shape->Tick();
    }
    update();
}

// Items come topmost first, and lines are passed over. A lamp answers with the shape it belongs
// to, so pointing at either gives the same result.
TNetworkShape* TMapScene::ShapeAt(const QPointF& ScenePos) const {
    for (QGraphicsItem* item : items(ScenePos)) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(item)) {
            auto* owner = dynamic_cast<TNetworkShape*>(shape->parentItem());
            return owner != nullptr ? owner : shape;
        }
    }
    return nullptr;
}

// No value means the pointer is not over the map. The scene is repainted only when the hot shape
// changes, not at each mouse move.
void TMapScene::SetMousePos(const std::optional<QPointF>& ScenePos) {
    FMousePos = ScenePos;
    const void* hot = HotShape();
    if (hot != FHotShape) {
        FHotShape = hot;
        update();
    }
}

// Looked up afresh on each call, so painting does not depend on the stored address of a shape that
// may be gone.
TNetworkShape* TMapScene::HotShape() const {
    return HotTrack && !FDesignMode && FMousePos ? ShapeAt(*FMousePos) : nullptr;
}

QString TMapScene::HintAt(const QPointF& ScenePos) const {
    if (!ShowHints) {
        return {};
    }
    const TNetworkShape* shape = ShapeAt(ScenePos);
    return shape != nullptr ? shape->Text : QString();
}

void TMapScene::helpEvent(QGraphicsSceneHelpEvent* Event) {
    const QString hint = HintAt(Event->scenePos());
    if (hint.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(Event->screenPos(), hint, Event->widget());
    }
    // Without a hint the event is left unaccepted.
    Event->setAccepted(!hint.isEmpty());
}

void TMapScene::drawForeground(QPainter* Painter, const QRectF& Rect) {
    QGraphicsScene::drawForeground(Painter, Rect);
    if (const TNetworkShape* hot = HotShape()) {
        Painter->setPen(QPen(QColor(0, 120, 215), 2));
        Painter->setBrush(Qt::NoBrush);
        Painter->drawRect(hot->mapRectToScene(hot->ShapeRect()).adjusted(-3, -3, 3, 3));
    }
}

// Later layers cover earlier ones: the plain colour, the gradient, the picture, then the grid.
void TMapScene::drawBackground(QPainter* Painter, const QRectF& Rect) {
    QGraphicsScene::drawBackground(Painter, Rect);
    if (Gradient.Visible) {
        // Only the exposed part is filled, but the gradient spans the whole scene, so pieces
        // painted at different times fit together.
        Painter->fillRect(sceneRect().intersected(Rect), GradientBrush(Gradient, sceneRect()));
    }
    DrawBackImage(*Painter);
    // A step of 0 would keep the loops below from advancing; a step of 1 draws no grid either.
    if (ShowGrid && FDesignMode && GridStep > 1) {
        // Width 0 is a cosmetic pen: one pixel at any zoom.
        Painter->setPen(QPen(GridColor, 0, GridStyle));
        // Lines lie on multiples of the step whichever part is exposed: with step 10, a left edge
        // of 37 starts at 30 and one of -3 at -10.
        const double left = std::floor(Rect.left() / GridStep) * GridStep;
        const double top = std::floor(Rect.top() / GridStep) * GridStep;
        for (double x = left; x < Rect.right(); x += GridStep) {
            Painter->drawLine(QPointF(x, Rect.top()), QPointF(x, Rect.bottom()));
        }
        for (double y = top; y < Rect.bottom(); y += GridStep) {
            Painter->drawLine(QPointF(Rect.left(), y), QPointF(Rect.right(), y));
        }
    }
}

// The colours are placed in Area's own coordinates, so the brush must be used in the same system.
QBrush GradientBrush(const map::TMapGradient& Gradient, const QRectF& Area) {
    QLinearGradient linear;
    switch (Gradient.Direction) {
    case map::TMapGradientDirection::TopBottom:
        linear = QLinearGradient(Area.topLeft(), Area.bottomLeft());
        break;
    case map::TMapGradientDirection::BottomTop:
        linear = QLinearGradient(Area.bottomLeft(), Area.topLeft());
        break;
    case map::TMapGradientDirection::LeftRight:
        linear = QLinearGradient(Area.topLeft(), Area.topRight());
        break;
    case map::TMapGradientDirection::RightLeft:
        linear = QLinearGradient(Area.topRight(), Area.topLeft());
        break;
    case map::TMapGradientDirection::FromCenter: {
        // The radius is half the longer side, 529 for an area of 1000 by 1058; whatever lies
        // farther out, such as the corners, has the end colour.
        QRadialGradient radial(Area.center(), std::max(Area.width(), Area.height()) / 2);
        radial.setColorAt(0, QColor::fromRgba(Gradient.StartColor));
        radial.setColorAt(1, QColor::fromRgba(Gradient.EndColor));
        return QBrush(radial);
    }
    }
    linear.setColorAt(0, QColor::fromRgba(Gradient.StartColor));
    linear.setColorAt(1, QColor::fromRgba(Gradient.EndColor));
    return QBrush(linear);
}

// Takes the frame from the scene's present settings, so it has to be called again after they
// change. Without a bevel, the border alone decides between a plain box and no frame.
void ApplyPanelFrame(QFrame& View, const TMapScene& Scene) {
    switch (Scene.Bevel) {
    case map::TMapBevel::None:
        View.setFrameShape(Scene.Border ? QFrame::Box : QFrame::NoFrame);
        View.setFrameShadow(QFrame::Plain);
        break;
    case map::TMapBevel::Lowered:
    case map::TMapBevel::Raised:
        // A bevelled panel with its border is drawn twice as deep.
        View.setFrameShape(Scene.Border ? QFrame::WinPanel : QFrame::Panel);
        View.setFrameShadow(Scene.Bevel == map::TMapBevel::Lowered ? QFrame::Sunken : QFrame::Raised);
        break;
    }
    View.setLineWidth(1);
}

void TMapScene::DrawBackImage(QPainter& Painter) {
    QPainter* P = &Painter;
    if (BackImage.isNull()) {
        return;
    }
    const QRectF area = sceneRect();
    switch (BackImageMode) {
    case map::TMapBackImageMode::Stretch:
        // Fills the whole area, without keeping the picture's proportions.
        P->drawImage(area, BackImage);
        break;
    case map::TMapBackImageMode::Tile:
        P->drawTiledPixmap(area, QPixmap::fromImage(BackImage));
        break;
    case map::TMapBackImageMode::Center:
        // A picture of 200 by 100 in an area centred on (500,529) has its top left corner at
        // (400,479).
        P->drawImage(area.center() - QPointF(BackImage.width() / 2.0, BackImage.height() / 2.0), BackImage);
        break;
    case map::TMapBackImageMode::Custom:
        // Drawn in its own size at a position in scene coordinates, and not limited to the scene's
        // area.
        P->drawImage(BackImagePos, BackImage);
        break;
    }
}

} // namespace kro::console
