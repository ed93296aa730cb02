// The map's diagram: lines end at their shapes' outlines so that their arrows stand outside the shapes, and the
// panel's settings (gradient, hot-tracking, hints, the bevel and border of the views) as the diagram draws them.

#include "console/map/U_MapScene.h"

#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"

#include "testing/WidgetTest.h"

#include <QBuffer>
#include <QGraphicsView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace kro::console {
namespace {

// A plain shape of Style at At, Size large, filled white with a black border (so that it hides what lies under it).
TNetworkShape* AddPlain(TMapScene& Scene, int Style, const QPointF& At, const QSizeF& Size = QSizeF(60, 40)) {
    std::unique_ptr<TNetworkShape> shape = CreateMapShape(QStringLiteral("TTreeNodeShape"));
    shape->Style = Style;
    shape->Transparent = false;
    shape->BorderVisible = true;
    shape->SetSize(Size);
    shape->setPos(At);
    TNetworkShape* raw = shape.get();
    Scene.addItem(shape.release());
    return raw;
}

TMapConnection* Connect(TMapScene& Scene, TNetworkShape* From, TNetworkShape* To) {
    auto* line = new TMapConnection(From, To);
    Scene.addItem(line);
    return line;
}

bool Near(const QPointF& A, const QPointF& B, qreal Tolerance = 0.6) {
    return QLineF(A, B).length() <= Tolerance;
}

QString Text(const QPointF& P) {
    return QStringLiteral("(%1, %2)").arg(P.x()).arg(P.y());
}

// The scene drawn at 1:1 over Area.
QImage Render(TMapScene& Scene, const QRectF& Area) {
    QImage image(Area.size().toSize(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Scene.render(&painter, QRectF(QPointF(), Area.size()), Area);
    return image;
}

bool Reddish(QRgb Pixel) {
    return qRed(Pixel) > 160 && qGreen(Pixel) < 110 && qBlue(Pixel) < 110;
}

class U_MapSceneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MapItemsStartUp(QString()); }
    void cleanupTestCase() { MapItemsShutDown(); }

    // A line is drawn from where it leaves its start shape's outline to where it meets its end shape's, for each
    // outline (rectangle, ellipse, diamond, triangle, a picture's box) and each line style; the corners between
    // stay where the route puts them. A line whose ends overlap is cut only where it leaves a shape.
    void LinesEndAtTheOutlines() {
        const qreal ex =
            1 / std::sqrt(std::pow(200.0 / 30, 2) + std::pow(100.0 / 20, 2)); // ellipse exit along (200, 100)
        struct TCase {
            const char* Name;
            int FromStyle;
            QRectF From;
            int ToStyle;
            QRectF To;
            map::TMapLineStyle Line;
            QPointF Start;
            QPointF End;
        };
        const TCase cases[] = {
            {"rectangles side by side",
             ss_Rectangle,
             {0, 0, 60, 40},
             ss_Rectangle,
             {200, 0, 60, 40},
             map::TMapLineStyle::Automatic,
             {60, 20},
             {200, 20}},
            {"ellipses across",
             ss_Ellipse,
             {0, 0, 60, 40},
             ss_Ellipse,
             {200, 100, 60, 40},
             map::TMapLineStyle::Lines,
             QPointF(30, 20) + QPointF(200, 100) * ex,
             QPointF(230, 120) - QPointF(200, 100) * ex},
            {"diamond to rectangle",
             ss_Diamond,
             {0, 0, 60, 40},
             ss_Rectangle,
             {200, 100, 60, 40},
             map::TMapLineStyle::Lines,
             QPointF(30, 20) + QPointF(200, 100) / (200.0 / 30 + 100.0 / 20),
             {200, 105}},
            {"triangles down",
             ss_TriangleTop,
             {0, 0, 60, 40},
             ss_TriangleTop,
             {0, 200, 60, 40},
             map::TMapLineStyle::Lines,
             {30, 40},
             {30, 200}},
            {"round rectangles down",
             ss_RoundRectangle,
             {0, 0, 60, 40},
             ss_RoundRectangle,
             {0, 200, 60, 40},
             map::TMapLineStyle::Lines,
             {30, 40},
             {30, 200}},
            {"sides",
             ss_Rectangle,
             {0, 0, 60, 40},
             ss_Rectangle,
             {200, 200, 60, 40},
             map::TMapLineStyle::Sides,
             {60, 20},
             {230, 200}},
            {"inverted sides",
             ss_Rectangle,
             {0, 0, 60, 40},
             ss_Rectangle,
             {200, 200, 60, 40},
             map::TMapLineStyle::InvertedSides,
             {30, 40},
             {200, 220}},
            {"a shape inside another",
             ss_Rectangle,
             {0, 0, 200, 200},
             ss_Rectangle,
             {50, 50, 40, 40},
             map::TMapLineStyle::Lines,
             {100, 100},
             {90, 90}},
        };
        for (const TCase& c : cases) {
            TMapScene scene;
            TNetworkShape* a = AddPlain(scene, c.FromStyle, c.From.topLeft(), c.From.size());
            TNetworkShape* b = AddPlain(scene, c.ToStyle, c.To.topLeft(), c.To.size());
            TMapConnection* line = Connect(scene, a, b);
            line->LineStyle = c.Line;
            line->Adjust();
            const QPainterPath path = line->path();
            const QPointF start = path.pointAtPercent(0);
            const QPointF end = path.pointAtPercent(1);
            QVERIFY2(Near(start, c.Start), qPrintable(QStringLiteral("%1: starts at %2").arg(c.Name, Text(start))));
            QVERIFY2(Near(end, c.End), qPrintable(QStringLiteral("%1: ends at %2").arg(c.Name, Text(end))));
            // The route itself still runs between the centres: points and their modes keep their meaning.
            QCOMPARE(line->Route().first(), c.From.center());
            QCOMPARE(line->Route().last(), c.To.center());
        }

        // The side styles keep their corner; a point between stays a corner of the drawn line.
        TMapScene scene;
        TNetworkShape* a = AddPlain(scene, ss_Rectangle, QPointF(0, 0));
        TNetworkShape* b = AddPlain(scene, ss_Rectangle, QPointF(200, 200));
        TMapConnection* line = Connect(scene, a, b);
        line->LineStyle = map::TMapLineStyle::Sides;
        line->Adjust();
        QCOMPARE(line->DrawnRoute(), (QPolygonF{{60, 20}, {230, 20}, {230, 200}}));
        line->LineStyle = map::TMapLineStyle::Lines;
        line->Points = {{300, 20, map::TMapPointMode::Fixed}};
        line->Adjust();
        QCOMPARE(line->DrawnRoute(), (QPolygonF{{60, 20}, {300, 20}, {237, 200}}));

        // A picture's box: the line meets a router's picture at its edge.
        TMapScene pictures;
        auto router = CreateMapShape(QStringLiteral("TRouter"));
        auto server = CreateMapShape(QStringLiteral("TServer"));
        TNetworkShape* r = router.get();
        TNetworkShape* s = server.get();
        pictures.addItem(router.release());
        pictures.addItem(server.release());
        QVERIFY(!r->Picture().isNull());
        r->setPos(0, 0);
        s->setPos(300, r->Size().height() / 2 - s->Size().height() / 2);
        TMapConnection* wire = Connect(pictures, r, s);
        QVERIFY(Near(wire->path().pointAtPercent(0), QPointF(r->Size().width(), r->Size().height() / 2)));
        QVERIFY(Near(wire->path().pointAtPercent(1), QPointF(300, r->Size().height() / 2)));

        // A curve leaves and meets the outlines too.
        TMapScene curves;
        TMapConnection* curve =
            Connect(curves, AddPlain(curves, ss_Rectangle, QPointF(0, 0)), AddPlain(curves, ss_Rectangle, {200, 100}));
        curve->LineStyle = map::TMapLineStyle::Curve;
        curve->Adjust();
        QCOMPARE(curve->path().elementAt(1).type, QPainterPath::CurveToElement);
        const QPointF from = curve->path().pointAtPercent(0);
        const QPointF to = curve->path().pointAtPercent(1);
        QVERIFY2(std::abs(from.x() - 60) < 0.5 && from.y() >= 0 && from.y() <= 40, qPrintable(Text(from)));
        QVERIFY2(std::abs(to.x() - 200) < 0.5 && to.y() >= 100 && to.y() <= 140, qPrintable(Text(to)));

        // Moving a shape moves the line's end to its new outline.
        b->setPos(0, 200);
        line->Points.clear();
        line->Adjust();
        QVERIFY(Near(line->path().pointAtPercent(0), QPointF(30, 40)));
        QVERIFY(Near(line->path().pointAtPercent(1), QPointF(30, 200)));
    }

    // Arrow heads at both ends stand outside the filled shapes they point at, where they can be seen.
    void ArrowHeadsStandOutsideTheShapes() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        TNetworkShape* a = AddPlain(scene, ss_Rectangle, QPointF(20, 20));
        TNetworkShape* b = AddPlain(scene, ss_Ellipse, QPointF(220, 20));
        TMapConnection* line = Connect(scene, a, b);
        line->setPen(QPen(Qt::red, 1));
        line->ArrowFrom = true;
        line->ArrowTo = true;
        line->Adjust();
        const QImage image = Render(scene, QRectF(0, 0, 320, 100));
        // Across the line just outside each shape, the head is several pixels high; the line alone is one.
        auto redAcross = [&image](int X) {
            int count = 0;
            for (int y = 30; y < 70; ++y) {
                count += Reddish(image.pixel(X, y)) ? 1 : 0;
            }
            return count;
        };
        QVERIFY2(redAcross(85) >= 3, "the head at the start shape");
        QVERIFY2(redAcross(214) >= 3, "the head at the end shape");
        QVERIFY2(redAcross(150) <= 2, "the line between");
    }

    // The panel's gradient is drawn behind the diagram in its direction; hidden, the plain colour shows.
    void GradientBehindTheDiagram() {
        TMapScene scene;
        scene.setSceneRect(0, 0, 200, 200);
        const QColor start(255, 0, 0);
        const QColor end(0, 0, 255);
        scene.Gradient = {true, start.rgba(), end.rgba(), map::TMapGradientDirection::TopBottom};
        struct TCase {
            map::TMapGradientDirection Direction;
            QPointF StartSide;
            QPointF EndSide;
        };
        const TCase cases[] = {
            {map::TMapGradientDirection::TopBottom, {100, 1}, {100, 198}},
            {map::TMapGradientDirection::BottomTop, {100, 198}, {100, 1}},
            {map::TMapGradientDirection::LeftRight, {1, 100}, {198, 100}},
            {map::TMapGradientDirection::RightLeft, {198, 100}, {1, 100}},
            {map::TMapGradientDirection::FromCenter, {100, 100}, {100, 1}},
        };
        auto near = [](QRgb Pixel, const QColor& Colour) {
            return std::abs(qRed(Pixel) - Colour.red()) < 20 && std::abs(qBlue(Pixel) - Colour.blue()) < 20;
        };
        for (const TCase& c : cases) {
            scene.Gradient.Direction = c.Direction;
            const QImage image = Render(scene, QRectF(0, 0, 200, 200));
            QVERIFY(near(image.pixel(c.StartSide.toPoint()), start));
            QVERIFY(near(image.pixel(c.EndSide.toPoint()), end));
        }
        scene.Gradient.Visible = false;
        const QImage plain = Render(scene, QRectF(0, 0, 200, 200));
        QCOMPARE(QColor(plain.pixel(100, 1)), QColor(243, 243, 243));
        QCOMPARE(QColor(plain.pixel(100, 198)), QColor(243, 243, 243));
    }

    // Hot-tracking frames the shape under the mouse (a lamp's shape for its lamp) outside design mode only; hints
    // give the text of the shape under the mouse while they are on.
    void HotTrackAndHints() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        auto group = CreateMapShape(QStringLiteral("TManagementGroup"));
        auto* shape = static_cast<TManagementShape*>(group.get());
        scene.addItem(group.release());
        shape->setPos(100, 100);
        shape->Text = QStringLiteral("Floor 1");
        auto* lamp = new TStateLamp();
        shape->SetStateLamp(lamp);
        lamp->setPos(4, 4);
        const QPointF over = shape->mapToScene(shape->ShapeRect().center());
        const QPointF onLamp = lamp->mapToScene(lamp->ShapeRect().center());
        const QPointF empty(20, 20);
        const QRectF framed = shape->mapRectToScene(shape->ShapeRect()).adjusted(-3, -3, 3, 3);
        auto frameDrawn = [&] {
            const QImage image = Render(scene, QRectF(0, 0, 300, 300));
            const QRgb edge = image.pixel(qRound(framed.left()), qRound(framed.center().y()));
            return qBlue(edge) > 150 && qRed(edge) < 100;
        };

        struct TCase {
            bool HotTrack;
            bool Design;
            std::optional<QPointF> Mouse;
            bool Hot;
        };
        const TCase cases[] = {
            {true, false, over, true}, {true, false, onLamp, true}, {true, false, empty, false},
            {true, false, {}, false},  {true, true, over, false},   {false, false, over, false},
        };
        for (const TCase& c : cases) {
            scene.HotTrack = c.HotTrack;
            scene.SetDesignMode(c.Design);
            scene.SetMousePos(c.Mouse);
            QCOMPARE(scene.HotShape(), c.Hot ? static_cast<TNetworkShape*>(shape) : nullptr);
            QCOMPARE(frameDrawn(), c.Hot);
        }

        scene.ShowHints = true;
        QCOMPARE(scene.HintAt(over), QStringLiteral("Floor 1"));
        QCOMPARE(scene.HintAt(onLamp), QStringLiteral("Floor 1"));
        QCOMPARE(scene.HintAt(empty), QString());
        scene.ShowHints = false;
        QCOMPARE(scene.HintAt(over), QString());
    }

    // A filled shape is drawn with its shadow below it, its gradient or its pattern; a transparent one with none;
    // the diagram stores and loads each.
    void ShapeFill() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        TNetworkShape* shape = AddPlain(scene, ss_Rectangle, QPointF(20, 20));
        shape->Color = Qt::red;
        shape->BorderVisible = false;
        const QRectF area(0, 0, 120, 100);
        auto colourAt = [&](int X, int Y) { return QColor(Render(scene, area).pixel(X, Y)); };
        const QColor white(Qt::white);

        QCOMPARE(colourAt(84, 64), white);
        shape->Shadow = {true, qRgb(0, 0, 0), 6, 6};
        shape->TextChanged();
        QCOMPARE(colourAt(84, 64), QColor(Qt::black)); // right of and below the shape
        QCOMPARE(colourAt(50, 40), QColor(Qt::red));   // the shape covers its own shadow
        shape->Shadow.X = -6;
        shape->TextChanged();
        QCOMPARE(colourAt(84, 64), white);
        QCOMPARE(colourAt(16, 64), QColor(Qt::black));

        shape->Gradient = {true, qRgb(255, 0, 0), qRgb(0, 0, 255), map::TMapGradientDirection::LeftRight};
        QVERIFY(Reddish(colourAt(21, 40).rgb()));
        QVERIFY(colourAt(78, 40).blue() > 200 && colourAt(78, 40).red() < 40);
        shape->Gradient.Visible = false;

        // A horizontal pattern leaves rows of what lies below between its lines; solid leaves none.
        shape->Shadow.Visible = false;
        shape->TextChanged();
        auto whiteInColumn = [&] {
            const QImage image = Render(scene, area);
            int count = 0;
            for (int y = 22; y < 58; ++y) {
                count += QColor(image.pixel(50, y)) == white ? 1 : 0;
            }
            return count;
        };
        QCOMPARE(whiteInColumn(), 0);
        shape->Pattern = map::TMapPattern::Horizontal;
        shape->update();
        QVERIFY(whiteInColumn() > 10);

        // A transparent shape draws no fill and no shadow.
        shape->Transparent = true;
        QCOMPARE(colourAt(50, 40), white);
        QCOMPARE(colourAt(16, 64), white);

        shape->Transparent = false;
        shape->Gradient.Visible = true;
        shape->Shadow.Visible = true;
        const map::TMapDocument saved = scene.SaveDocument();
        TMapScene other;
        other.LoadDocument(saved);
        QCOMPARE(other.Shapes().size(), 1);
        const TNetworkShape* back = other.Shapes().first();
        QVERIFY(back->Gradient == shape->Gradient);
        QCOMPARE(back->Pattern, map::TMapPattern::Horizontal);
        QVERIFY(back->Shadow == shape->Shadow);
    }

    // Behind a pattern's lines lies the shape's back colour; without one (alpha 0) the diagram shows through, and a
    // gradient fills the whole shape.
    void BackColorBehindThePattern() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        TNetworkShape* shape = AddPlain(scene, ss_Rectangle, QPointF(20, 20));
        shape->Color = Qt::red;
        shape->BorderVisible = false;
        shape->Pattern = map::TMapPattern::Horizontal;
        const QRectF area(0, 0, 120, 100);
        // How many pixels of a column through the shape are of Colour.
        auto inColumn = [&](const QColor& Colour) {
            const QImage image = Render(scene, area);
            int count = 0;
            for (int y = 22; y < 58; ++y) {
                count += QColor(image.pixel(50, y)) == Colour ? 1 : 0;
            }
            return count;
        };
        QVERIFY(inColumn(Qt::white) > 10);
        QCOMPARE(inColumn(Qt::green), 0);
        shape->BackColor = Qt::green;
        shape->update();
        QCOMPARE(inColumn(Qt::white), 0);
        QVERIFY(inColumn(Qt::green) > 10);
        QVERIFY(inColumn(Qt::red) > 2); // the pattern's lines stay on top
        shape->Gradient = {true, qRgb(0, 0, 255), qRgb(0, 0, 255), map::TMapGradientDirection::TopBottom};
        shape->update();
        QCOMPARE(inColumn(Qt::green), 0);
        QCOMPARE(inColumn(QColor(0, 0, 255)), 36);
        shape->Gradient.Visible = false;

        TMapScene other;
        other.LoadDocument(scene.SaveDocument());
        QCOMPARE(other.Shapes().first()->BackColor, QColor(Qt::green));
        // A shape without one stores none and reads back without one.
        shape->BackColor = QColor(0, 0, 0, 0);
        QCOMPARE(scene.SaveDocument().Shapes.at(0).BackColor, 0u);
    }

    // A shape's text: cut at the shape's edge when clipped, painted in its gradient, spaced by the font's extra
    // pixels between characters, underlined; the diagram stores each and reads it back.
    void TextLooks() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        TNetworkShape* shape = AddPlain(scene, ss_Rectangle, QPointF(250, 20));
        shape->Transparent = true;
        shape->BorderVisible = false;
        shape->Text = QStringLiteral("MMMMMMMMMMMM");
        shape->Font.setPointSize(20);
        shape->Font.setBold(true);
        shape->VAlign = TTextVAlign::Center;
        shape->TextOffsetV = 0;
        shape->TextChanged();
        const QRectF area(0, 0, 600, 100);
        // The columns in which the text left a dark or a coloured pixel: first and last.
        auto inkColumns = [&](int FromX, int ToX) {
            const QImage image = Render(scene, area);
            int first = -1;
            int last = -1;
            for (int x = FromX; x < ToX; ++x) {
                for (int y = 20; y < 60; ++y) {
                    if (QColor(image.pixel(x, y)).lightness() < 200) {
                        first = first < 0 ? x : first;
                        last = x;
                        break;
                    }
                }
            }
            return std::make_pair(first, last);
        };
        const auto wide = inkColumns(0, 600);
        QVERIFY2(wide.first < 245 && wide.second > 315,
                 qPrintable(QStringLiteral("%1..%2").arg(wide.first).arg(wide.second)));
        shape->ClipText = true;
        shape->update();
        const auto clipped = inkColumns(0, 600);
        QVERIFY2(clipped.first >= 250 && clipped.second < 310 && clipped.second > 250,
                 qPrintable(QStringLiteral("%1..%2").arg(clipped.first).arg(clipped.second)));
        shape->ClipText = false;

        // Spacing: ten more pixels between each of the twelve characters.
        shape->Font.setLetterSpacing(QFont::AbsoluteSpacing, 10);
        shape->TextChanged();
        const auto spaced = inkColumns(0, 600);
        QVERIFY2((spaced.second - spaced.first) - (wide.second - wide.first) >= 100,
                 qPrintable(QStringLiteral("%1..%2").arg(spaced.first).arg(spaced.second)));
        shape->Font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        shape->TextChanged();

        // The gradient runs from red at the text's left to blue at its right; black without it.
        auto tint = [&](int FromX, int ToX) {
            const QImage image = Render(scene, area);
            int red = 0;
            int blue = 0;
            int black = 0;
            for (int x = FromX; x < ToX; ++x) {
                for (int y = 20; y < 60; ++y) {
                    const QColor c(image.pixel(x, y));
                    red += c.red() > 150 && c.blue() < 100 && c.green() < 100 ? 1 : 0;
                    blue += c.blue() > 150 && c.red() < 100 && c.green() < 100 ? 1 : 0;
                    black += c.lightness() < 60 ? 1 : 0;
                }
            }
            return std::array<int, 3>{red, blue, black};
        };
        const int left = wide.first;
        const int right = wide.second;
        const int third = (right - left) / 3;
        QCOMPARE(tint(left, right)[0], 0);
        QVERIFY(tint(left, right)[2] > 50);
        shape->FontGradient = {true, qRgb(255, 0, 0), qRgb(0, 0, 255), map::TMapGradientDirection::LeftRight};
        shape->update();
        const std::array<int, 3> start = tint(left, left + third);
        const std::array<int, 3> end = tint(right - third, right + 1);
        QVERIFY2(start[0] > 20 && start[1] == 0, qPrintable(QStringLiteral("%1 %2").arg(start[0]).arg(start[1])));
        QVERIFY2(end[1] > 20 && end[0] == 0, qPrintable(QStringLiteral("%1 %2").arg(end[0]).arg(end[1])));
        QCOMPARE(tint(left, right)[2], 0);
        // Selected, the text takes the selection's colours instead.
        shape->setSelected(true);
        QCOMPARE(tint(left + 5, right - 5)[0], 0);
        shape->setSelected(false);

        shape->ClipText = true;
        shape->Font.setUnderline(true);
        shape->Font.setStrikeOut(true);
        shape->Font.setLetterSpacing(QFont::AbsoluteSpacing, -2);
        TMapScene other;
        other.LoadDocument(map::ReadMapDocument(map::WriteMapDocument(scene.SaveDocument())).Document.value());
        const TNetworkShape* back = other.Shapes().first();
        QVERIFY(back->ClipText);
        QVERIFY(back->FontGradient == shape->FontGradient);
        QVERIFY(back->Font.underline() && back->Font.strikeOut());
        QCOMPARE(back->Font.letterSpacing(), -2.0);
        QCOMPARE(back->Font.letterSpacingType(), QFont::AbsoluteSpacing);
    }

    // A shape's own picture replaces its kind's, scaled down into the shape when larger; bytes that are no picture
    // or a picture larger than 4096 pixels a side change nothing, and a stored map with such a picture still opens
    // with the kind's picture.
    void OwnPicture() {
        auto png = [](const QSize& Size, const QColor& Colour) {
            QImage image(Size, QImage::Format_ARGB32);
            image.fill(Colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        std::unique_ptr<TNetworkShape> made = CreateMapShape(QStringLiteral("THub"));
        TNetworkShape* hub = made.get();
        scene.addItem(made.release());
        hub->setPos(20, 20);
        const QImage kind = hub->Picture();
        QVERIFY(!kind.isNull());
        const QSizeF size = hub->Size();
        const QRectF area(0, 0, 200, 200);
        auto magentaPixels = [&] {
            const QImage image = Render(scene, area);
            int inside = 0;
            int outside = 0;
            const QRect box = QRectF(hub->scenePos(), size).toRect();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (QColor(image.pixel(x, y)) == QColor(Qt::magenta)) {
                        (box.contains(x, y) ? inside : outside) += 1;
                    }
                }
            }
            return std::make_pair(inside, outside);
        };
        QCOMPARE(magentaPixels().first, 0);
        QVERIFY(hub->SetOwnImage(png(QSize(10, 10), Qt::magenta)));
        QCOMPARE(magentaPixels(), std::make_pair(100, 0));
        QCOMPARE(hub->Size(), size);
        // Larger than the shape: scaled into it, nothing outside.
        QVERIFY(hub->SetOwnImage(png(QSize(400, 400), Qt::magenta)));
        const auto scaled = magentaPixels();
        QVERIFY2(scaled.first > 200 && scaled.second == 0,
                 qPrintable(QStringLiteral("%1 %2").arg(scaled.first).arg(scaled.second)));

        QString why;
        QVERIFY(ReadMapPicture(png(QSize(kMaxMapPictureSide + 1, 1), Qt::red), &why).isNull());
        QVERIFY2(why.contains(QLatin1String("larger than")), qPrintable(why));
        QVERIFY(ReadMapPicture(QByteArray("GIF89a broken"), &why).isNull());
        QVERIFY(!hub->SetOwnImage(QByteArray("not a picture")));
        QVERIFY(!hub->SetOwnImage(png(QSize(kMaxMapPictureSide + 1, 1), Qt::red)));
        QCOMPARE(hub->OwnImage(), png(QSize(400, 400), Qt::magenta));

        map::TMapDocument saved = scene.SaveDocument();
        QCOMPARE(saved.Shapes.at(0).ImagePng, hub->OwnImage());
        TMapScene other;
        other.LoadDocument(saved);
        QCOMPARE(other.Shapes().first()->ShownPicture().size(), QSize(400, 400));
        saved.Shapes[0].ImagePng = QByteArray("\x89PNG\r\n\x1a\n broken", 15);
        TMapScene broken;
        broken.LoadDocument(saved);
        QCOMPARE(broken.Shapes().size(), 1);
        QVERIFY(broken.Shapes().first()->OwnImage().isEmpty());
        QCOMPARE(broken.Shapes().first()->ShownPicture(), kind);
        // Cleared, the kind's picture is back.
        QVERIFY(hub->SetOwnImage(QByteArray()));
        QCOMPARE(hub->ShownPicture(), kind);
        QVERIFY(scene.SaveDocument().Shapes.at(0).ImagePng.isEmpty());
    }

    // A connection's text in its own font and colour: larger text stands higher above the line, the bounds hold
    // it, and the font goes into the stored map and back.
    void ConnectionFont() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        TNetworkShape* a = AddPlain(scene, ss_Rectangle, QPointF(20, 100), QSizeF(20, 20));
        TNetworkShape* b = AddPlain(scene, ss_Rectangle, QPointF(260, 100), QSizeF(20, 20));
        TMapConnection* line = Connect(scene, a, b);
        line->Text = QStringLiteral("uplink");
        line->Adjust();
        const QRectF area(0, 0, 300, 200);
        auto count = [&](auto Test) {
            const QImage image = Render(scene, area);
            int n = 0;
            int top = 1000;
            for (int y = 0; y < 108; ++y) {
                for (int x = 60; x < 240; ++x) {
                    if (Test(QColor(image.pixel(x, y)))) {
                        ++n;
                        top = std::min(top, y);
                    }
                }
            }
            return std::make_pair(n, top);
        };
        auto red = [](const QColor& C) { return C.red() > 150 && C.green() < 90 && C.blue() < 90; };
        auto dark = [](const QColor& C) { return C.lightness() < 100; };
        QCOMPARE(count(red).first, 0);
        const auto plain = count(dark);
        QVERIFY(plain.first > 10);

        map::TMapFont font;
        font.Size = 28;
        font.Bold = true;
        font.Color = qRgb(220, 0, 0);
        line->SetFont(font);
        line->update();
        const auto big = count(red);
        QVERIFY2(big.first > plain.first, qPrintable(QStringLiteral("%1 %2").arg(big.first).arg(plain.first)));
        QVERIFY(big.second < plain.second);
        QVERIFY(line->boundingRect().contains(line->TextRect(QFontMetricsF(line->TextFont(scene.font())))));

        TMapScene other;
        other.LoadDocument(map::ReadMapDocument(map::WriteMapDocument(scene.SaveDocument())).Document.value());
        QVERIFY(other.Connections().first()->Font == font);
    }

    // The grid in design mode: every step pixels in its colour, solid or dotted; off the map page; a cleared
    // diagram has the dotted grey one again.
    void GridAsSet() {
        TMapScene scene;
        scene.setBackgroundBrush(Qt::white);
        scene.SetDesignMode(true);
        scene.ShowGrid = true;
        scene.GridStep = 20;
        scene.GridColor = Qt::red;
        scene.GridStyle = Qt::SolidLine;
        const QRectF area(0, 0, 100, 100);
        auto redInColumn = [&](int X) {
            const QImage image = Render(scene, area);
            int count = 0;
            for (int y = 0; y < 100; ++y) {
                count += Reddish(image.pixel(X, y)) ? 1 : 0;
            }
            return count;
        };
        QCOMPARE(redInColumn(40), 100);
        QCOMPARE(redInColumn(50), 5); // only where the rows cross it
        scene.GridStyle = Qt::DotLine;
        const int dotted = redInColumn(40);
        QVERIFY2(dotted > 20 && dotted < 80, qPrintable(QString::number(dotted)));
        scene.SetDesignMode(false);
        QCOMPARE(redInColumn(40), 0);
        scene.SetDesignMode(true);

        scene.GridSnap = true;
        TMapScene other;
        other.LoadDocument(scene.SaveDocument());
        QCOMPARE(other.GridStep, 20);
        QCOMPARE(other.GridColor, QColor(Qt::red));
        QCOMPARE(other.GridStyle, Qt::DotLine);
        QVERIFY(other.GridSnap);
        other.ClearMap();
        QCOMPARE(other.GridStep, 10);
        QCOMPARE(other.GridColor, QColor(128, 128, 128));
        QCOMPARE(other.GridStyle, Qt::DotLine);
        QVERIFY(!other.GridSnap);
    }

    // The views take the panel's bevel and border as their frame; loading a map and clearing the diagram tell
    // them, and the cleared diagram has none of the panel's settings.
    void PanelFrameFollowsTheDiagram() {
        TMapScene scene;
        struct TCase {
            map::TMapBevel Bevel;
            bool Border;
            int Shape;
            int Shadow;
        };
        const TCase cases[] = {
            {map::TMapBevel::None, false, QFrame::NoFrame, QFrame::Plain},
            {map::TMapBevel::None, true, QFrame::Box, QFrame::Plain},
            {map::TMapBevel::Lowered, false, QFrame::Panel, QFrame::Sunken},
            {map::TMapBevel::Raised, false, QFrame::Panel, QFrame::Raised},
            {map::TMapBevel::Lowered, true, QFrame::WinPanel, QFrame::Sunken},
            {map::TMapBevel::Raised, true, QFrame::WinPanel, QFrame::Raised},
        };
        QGraphicsView view(&scene);
        for (const TCase& c : cases) {
            scene.Bevel = c.Bevel;
            scene.Border = c.Border;
            ApplyPanelFrame(view, scene);
            QCOMPARE(static_cast<int>(view.frameShape()), c.Shape);
            QCOMPARE(static_cast<int>(view.frameShadow()), c.Shadow);
        }

        QSignalSpy told(&scene, &TMapScene::PanelChanged);
        map::TMapDocument d;
        d.Bevel = map::TMapBevel::Lowered;
        d.Border = true;
        d.Gradient.Visible = true;
        d.HotTrack = true;
        d.ShowHints = true;
        scene.ClearMap();
        scene.LoadDocument(d);
        QCOMPARE(told.count(), 2);
        QVERIFY(scene.SaveDocument() == d);
        scene.ClearMap();
        QCOMPARE(told.count(), 3);
        QVERIFY(scene.SaveDocument() == map::TMapDocument{});
    }
};

KRO_WIDGET_TEST(U_MapSceneTest)

} // namespace
} // namespace kro::console

#include "U_MapScene_test.moc"
