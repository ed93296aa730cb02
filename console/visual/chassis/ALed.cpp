/*
 * Draws a small lamp and swaps between two ready-made pictures of it. Each picture starts as a
 * template with a lime face on silver, and flood fills then put the wanted colours in. A change of
 * colour, style or border rebuilds both pictures, while a change of value only picks the other
 * one: index 0 is on, index 1 is off. FCurrent therefore has to follow FValue, which SetValue and
 * SetBlink see to through ShowImage.
 */
#include "console/visual/chassis/ALed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <vector>

namespace kro::chassis {

namespace {

const QColor kLime(0, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

bool IsRound(TLEDStyle Style) {
    return Style == LEDSmall || Style == LEDLarge;
}

} // namespace

QSize LedStyleSize(TLEDStyle Style) {
    switch (Style) {
    case LEDLarge:
    case LEDSqLarge:
        return {22, 22};
    case LEDVertical:
        return {16, 22};
    case LEDHorizontal:
        return {22, 16};
    case LEDSmall:
    case LEDSqSmall:
        break;
    }
    return {16, 16};
}

QImage LedTemplate(TLEDStyle Style, bool Bordered) {
    const QSize size = LedStyleSize(Style);
    const int w = size.width();
    const int h = size.height();
    QImage image(size, QImage::Format_RGB32);
    image.fill(kSilver);
    QPainter painter(&image);
    // Blended edge pixels would not match in FloodFill, which compares exact colours, and would
    // stay behind as a fringe.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (Bordered) {
        painter.setPen(kWhite);
        painter.drawLine(0, 0, w - 1, 0);
        painter.drawLine(0, 0, 0, h - 1);
        painter.setPen(kGrey);
        painter.drawLine(0, h - 1, w - 1, h - 1);
        painter.drawLine(w - 1, 1, w - 1, h - 1);
    }
    // The face: a bar keeps a margin of 5 on its long sides, the others 3.
    QRect face(3, 3, w - 6, h - 6);
    if (Style == LEDVertical) {
        face = QRect(5, 3, w - 10, h - 6);
    } else if (Style == LEDHorizontal) {
        face = QRect(3, 5, w - 6, h - 10);
    }
    painter.setPen(kBlack);
    painter.setBrush(kLime);
    // With a one-pixel pen Qt draws one pixel beyond the rectangle's width and height, so the
    // outline is shrunk by one: a face 10 wide from x 3 gets its outline on 3 and 12.
    const QRect outline = face.adjusted(0, 0, -1, -1);
    if (IsRound(Style)) {
        painter.drawEllipse(outline);
    } else {
        painter.drawRect(outline);
    }
    // Shade along the lower right inside the outline, highlight near the upper left.
    painter.setPen(kGrey);
    if (IsRound(Style)) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock; -80
        // plus 70 ends at -10, within the lower right quarter.
        painter.drawArc(outline.adjusted(1, 1, -1, -1), -80 * 16, 70 * 16);
    } else {
        painter.drawLine(face.left() + 2, face.bottom() - 1, face.right() - 1, face.bottom() - 1);
        painter.drawLine(face.right() - 1, face.top() + 2, face.right() - 1, face.bottom() - 1);
    }
    painter.setPen(kWhite);
    // The highlight has to miss the centre, where RebuildImages starts its fill: in the 16 by 16
    // styles it begins at (6, 6) and the fill at (8, 8).
    const QPoint hl = face.topLeft() + QPoint(face.width() / 4 + 1, face.height() / 4 + 1);
    painter.drawPoint(hl);
    painter.drawPoint(hl + QPoint(1, 0));
    painter.drawPoint(hl + QPoint(0, 1));
    return image;
}

void FloodFill(QImage& Image, QPoint Seed, const QColor& Color) {
    if (!Image.rect().contains(Seed)) {
        return;
    }
    const QRgb from = Image.pixel(Seed);
    const QRgb to = Color.rgb();
    // Without this test the loop would never end, since filled pixels would still match the colour
    // looked for.
    if (from == to) {
        return;
    }
    std::vector<QPoint> stack{Seed};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        if (!Image.rect().contains(p) || Image.pixel(p) != from) {
            continue;
        }
        Image.setPixel(p, to);
        stack.emplace_back(p.x() + 1, p.y());
        stack.emplace_back(p.x() - 1, p.y());
        stack.emplace_back(p.x(), p.y() + 1);
        stack.emplace_back(p.x(), p.y() - 1);
    }
}

TLed::TLed(QWidget* Parent) : QWidget(Parent), FBorderColor(palette().color(QPalette::Button)) {
    resize(16, 16);
    RebuildImages();
}

void TLed::RebuildImages() {
    const QSize size = LedStyleSize(FLEDStyle);
    resize(size);
    const QPoint centre(size.width() / 2, size.height() / 2);
    for (int i = 0; i < 2; ++i) {
        QImage image = LedTemplate(FLEDStyle, FBordered);
        FloodFill(image, centre, i == 0 ? FTrueColor : FFalseColor);
        // With a frame the corner pixel belongs to the frame, so the surround is recoloured only
        // without one.
        if (!FBordered) {
            FloodFill(image, QPoint(0, 0), FBorderColor);
        }
        FImages[static_cast<std::size_t>(i)] = std::move(image);
    }
}

void TLed::ShowImage(int Index) {
    FCurrent = Index;
    ++FShowCount;
    repaint();
}

void TLed::SetValue(bool Value) {
    if (FValue == Value) {
        return;
    }
    FValue = Value;
    ShowImage(Value ? 0 : 1);
}

void TLed::SetBlink(bool Value) {
    if (FBlink == Value) {
        return;
    }
    ShowImage(FValue ? 0 : 1);
    FBlink = Value;
}

void TLed::SetBordered(bool Value) {
    if (FBordered != Value) {
        FBordered = Value;
        RebuildImages();
        update();
    }
}

void TLed::SetLEDStyle(TLEDStyle Value) {
    if (FLEDStyle != Value) {
        FLEDStyle = Value;
        RebuildImages();
        update();
    }
}

void TLed::SetColor(QColor& Field, const QColor& Value) {
    if (Field == Value) {
        return;
    }
    // Taking blink off and on again calls ShowImage before and after the rebuild, so a lamp with
    // blink set adds two to FShowCount.
    const bool blink = FBlink;
    if (blink) {
        SetBlink(false);
    }
    Field = Value;
    RebuildImages();
    SetBlink(blink);
    update();
}

void TLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), FImages[FCurrent]);
}

void TLed::enterEvent(QEnterEvent* Event) {
    QWidget::enterEvent(Event);
    Q_EMIT OnMouseEnter(this);
}

void TLed::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    Q_EMIT OnMouseLeave(this);
}

void TLed::mouseReleaseEvent(QMouseEvent* Event) {
    QWidget::mouseReleaseEvent(Event);
    // A press that is dragged off the lamp before the release is no click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) {
        Q_EMIT OnClick(this);
    }
}

} // namespace kro::chassis
