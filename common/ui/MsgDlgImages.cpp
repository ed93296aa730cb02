/*
 * Turns a message kind number into a pixmap. Kinds 0 to 3 take an icon from the given style, and
 * kinds 5 to 9 are painted on the spot: the switch hands a draw function and its design grid to
 * one helper, which prepares a transparent pixmap, scales the painter from grid units to pixels
 * and calls the function. An empty size, a kind without a picture and an icon the style lacks give
 * a null pixmap, so callers must be ready for one. Nothing is cached between calls.
 */
#include "common/ui/MsgDlgImages.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyle>

#include <cmath>
#include <numbers>

namespace kro {

namespace {

// Every drawn picture uses a 100 x 100 design grid (100 x 150 for the hand) scaled to the requested size.
using Drawer = void (*)(QPainter&);

void DrawCloseQuery(QPainter& P) {
    P.setPen(QPen(QColor(0x1F, 0x3F, 0x7F), 4));
    P.setBrush(Qt::white);
    P.drawRoundedRect(QRectF(8, 12, 84, 78), 6, 6);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(0x2A, 0x5D, 0xB0));
    P.drawRect(QRectF(10, 14, 80, 18));
    P.setBrush(QColor(0xD9, 0x34, 0x2B));
    P.drawRect(QRectF(72, 17, 14, 12));
    P.setPen(QPen(Qt::white, 3));
    P.drawLine(QPointF(75, 20), QPointF(83, 26));
    P.drawLine(QPointF(83, 20), QPointF(75, 26));
    QFont f;
    f.setBold(true);
    f.setPixelSize(50);
    P.setFont(f);
    P.setPen(QColor(0x2A, 0x5D, 0xB0));
    P.drawText(QRectF(10, 32, 80, 58), Qt::AlignCenter, QStringLiteral("?"));
}

// R reaches the corners, not the sides. Starting at 22.5 degrees turns the figure so that flat
// sides face up, down, left and right; with R 48 the top side lies at 50 - 48 x cos(22.5) = 5.65.
QPolygonF Octagon(double Cx, double Cy, double R) {
    QPolygonF poly;
    for (int i = 0; i < 8; ++i) {
        const double a = std::numbers::pi / 8 + i * std::numbers::pi / 4;
        poly << QPointF(Cx + R * std::cos(a), Cy + R * std::sin(a));
    }
    return poly;
}

void DrawStop(QPainter& P) {
    // Without a pen, the order of painting makes the border: radii 48, 44 and 40 leave a dark ring
    // and then a white one around the red face.
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(0x8B, 0x10, 0x10));
    P.drawPolygon(Octagon(50, 50, 48));
    P.setBrush(Qt::white);
    P.drawPolygon(Octagon(50, 50, 44));
    P.setBrush(QColor(0xD0, 0x1F, 0x1F));
    P.drawPolygon(Octagon(50, 50, 40));
    P.setBrush(Qt::white);
    P.drawRoundedRect(QRectF(20, 42, 60, 16), 3, 3);
}

void DrawHandStop(QPainter& P) {
    // A raised open hand, palm forward, on a 100 x 150 grid.
    QPainterPath hand;
    hand.addRoundedRect(QRectF(14, 70, 72, 70), 22, 22);
    const double fingerLeft[4] = {16, 34, 52, 70};
    const double fingerTop[4] = {30, 14, 10, 24};
    for (int i = 0; i < 4; ++i) {
        // The height takes the top off again, so all four fingers end at y 78. That is 8 units
        // inside the palm, which starts at 70, and leaves no gap when the shapes are merged.
        hand.addRoundedRect(QRectF(fingerLeft[i], fingerTop[i], 16, 78 - fingerTop[i]), 8, 8);
    }
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-8, -8, 16, 52), 8, 8);
    QTransform turn;
    turn.translate(84, 84);
    turn.rotate(-35);
    hand.addPath(turn.map(thumb));
    // Merges the overlapping parts into one silhouette; otherwise the pen would also stroke the
    // finger and thumb edges inside the palm.
    hand = hand.simplified();
    P.setPen(QPen(QColor(0x7A, 0x3E, 0x10), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(QColor(0xF6, 0xC3, 0x8E));
    P.drawPath(hand);
}

void DrawUserKey(QPainter& P) {
    const QColor gold(0xE0, 0xA8, 0x1E);
    const QPen outline(QColor(0x7A, 0x55, 0x05), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath key;
    key.addEllipse(QPointF(28, 50), 22, 22);
    key.addRect(QRectF(44, 44, 52, 12));
    key.addRect(QRectF(78, 54, 8, 18));
    key.addRect(QRectF(88, 54, 8, 12));
    key = key.simplified();
    QPainterPath hole;
    hole.addEllipse(QPointF(22, 50), 7, 7);
    P.setPen(outline);
    P.setBrush(gold);
    // Cutting the hole out of the path keeps it transparent and gives it an outline of its own.
    P.drawPath(key.subtracted(hole));
}

void DrawCaution(QPainter& P) {
    const QPolygonF triangle({QPointF(50, 6), QPointF(96, 90), QPointF(4, 90)});
    P.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(QColor(0xFF, 0xD2, 0x00));
    P.drawPolygon(triangle);
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::black);
    P.drawRoundedRect(QRectF(45, 32, 10, 36), 4, 4);
    P.drawEllipse(QPointF(50, 78), 6, 6);
}

QPixmap Drawn(Drawer Draw, QSize Size, QSizeF Grid) {
    QPixmap image(Size);
    // A new pixmap has undefined contents, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The axes scale separately: 28 x 42 pixels on the 100 x 150 grid give 0.28 both ways, while a
    // size of another shape distorts the picture.
    p.scale(Size.width() / Grid.width(), Size.height() / Grid.height());
    Draw(p);
    return image;
}

QPixmap StyleIcon(const QStyle& Style, QStyle::StandardPixmap Which, QSize Size) {
    const QIcon icon = Style.standardIcon(Which);
    if (icon.isNull()) {
        return {};
    }
    // Icons come square; stretch to the image's size as a stretched image would.
    return icon.pixmap(Size).scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QPixmap MsgDlgKindImage(std::uint8_t Kind, QSize Size, const QStyle& Style) {
    if (Size.isEmpty()) {
        return {};
    }
    switch (Kind) {
    case 0:
        return StyleIcon(Style, QStyle::SP_MessageBoxWarning, Size);
    case 1:
        return StyleIcon(Style, QStyle::SP_MessageBoxCritical, Size);
    case 2:
        return StyleIcon(Style, QStyle::SP_MessageBoxInformation, Size);
    case 3:
        return StyleIcon(Style, QStyle::SP_MessageBoxQuestion, Size);
    case 5:
        return Drawn(DrawCloseQuery, Size, QSizeF(100, 100));
    case 6:
        return Drawn(DrawStop, Size, QSizeF(100, 100));
    case 7:
        return Drawn(DrawHandStop, Size, QSizeF(100, 150));
    case 8:
        return Drawn(DrawUserKey, Size, QSizeF(100, 100));
    case 9:
        return Drawn(DrawCaution, Size, QSizeF(100, 100));
    default:
        return {};
    }
}

} // namespace kro
