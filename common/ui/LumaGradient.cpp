/*
 * Paints colour gradients as solid bands into an image kept by the widget, then copies the image
 * to the screen. The setters store style, colours, steps and light point; paintEvent resolves the
 * colours, sizes the image and calls the routine for the style. The horizontal styles end in
 * PaintHorizontalRect, and the ellipse, pyramid and mount styles in PaintConcentric. These two and
 * PaintVertical take band edges from RoundHalfEven and shades from BandColours, so a change to
 * either helper shows in all the gradients.
 */
#include "common/ui/LumaGradient.h"

#include "common/U_ExceptionLog.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kro {

namespace {

// Nearest integer, halves to the even neighbour; the band arithmetic depends on it.
long long RoundHalfEven(double Value) {
    // With floor, rest lies between 0 and 1 for negative values too, so one test serves both
    // signs: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    double whole = std::floor(Value);
    const double rest = Value - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
        whole += 1.0;
    }
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<long long>(std::clamp(whole, lo, hi));
}

int ToInt(long long Value) {
    return static_cast<int>(
        std::clamp<long long>(Value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Colour of band i of n: each channel is Round(i * slope + start) with the slope (end - start) / n.
class BandColours {
public:
    // Channel 0 is the lowest byte and becomes red in At. N divides, so it must not be 0; the
    // callers replace a 0 beforehand.
    BandColours(TColor Start, TColor End, int N) {
        for (int c = 0; c < 3; ++c) {
            FStart[c] = (Start >> (8 * c)) & 0xFF;
            FSlope[c] = (static_cast<double>((End >> (8 * c)) & 0xFF) - FStart[c]) / N;
        }
    }
    QColor At(int I) const {
        int v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = static_cast<int>(std::clamp<long long>(RoundHalfEven(I * FSlope[c] + FStart[c]), 0, 255));
        }
        return QColor(v[0], v[1], v[2]);
    }

private:
    double FStart[3] = {};
    double FSlope[3] = {};
};

// Fills left..right x top..bottom (right and bottom exclusive); an empty or inverted area fills nothing.
void FillArea(QPainter& Canvas, long long Left, long long Top, long long Right, long long Bottom,
              const QColor& Colour) {
    if (Right <= Left || Bottom <= Top) {
        return;
    }
    Canvas.fillRect(QRect(ToInt(Left), ToInt(Top), ToInt(Right - Left), ToInt(Bottom - Top)), Colour);
}

enum class Shape { Ellipse, Rectangle, RoundRect };

// The concentric styles: a fill in the start colour, then shapes shrinking towards the centre.
void PaintConcentric(QPainter& Canvas, Shape Kind, TColor StartColor, TColor EndColor, int Steps, int Width,
                     int Height) {
    FillArea(Canvas, 0, 0, Width, Height, TColorToQColor(StartColor));
    // At most half of each side, so that a step moves each edge in by at least a pixel, and at
    // least 1, since n divides below. An area of 100 x 40 with 64 steps gets n = 20, with insets
    // of 2.5 and 1 pixel a step.
    int n = Steps;
    if (n > Width / 2) {
        n = static_cast<int>(std::trunc(Width / 2.0));
    }
    if (n > Height / 2) {
        n = static_cast<int>(std::trunc(Height / 2.0));
    }
    if (n < 1) {
        n = 1;
    }
    const double qx = static_cast<double>(Width) / n / 2;
    const double qy = static_cast<double>(Height) / n / 2;
    const BandColours colours(StartColor, EndColor, n);
    Canvas.save();
    // Each shape covers the middle of the one before, so the loop must go from the outside in.
    for (int i = 0; i <= n; ++i) {
        const long long x1 = RoundHalfEven(qx * i);
        const long long y1 = RoundHalfEven(qy * i);
        const long long x2 = Width - x1;
        const long long y2 = Height - y1;
        const QColor colour = colours.At(i);
        if (Kind == Shape::Rectangle) {
            FillArea(Canvas, x1, y1, x2, y2, colour);
            continue;
        }
        // Rounding can close or even cross the edges at the centre: a side of 3 has n = 1, and at
        // i = 1 the inset 1.5 rounds to 2, giving x1 = 2 and x2 = 1.
        if (x2 - x1 <= 0 || y2 - y1 <= 0) {
            continue;
        }
        Canvas.setPen(QPen(colour, 1));
        Canvas.setBrush(colour);
        // A one-pixel outline around (w - 1) x (h - 1) covers exactly x1..x2 - 1 and y1..y2 - 1.
        const QRect box(ToInt(x1), ToInt(y1), ToInt(x2 - x1 - 1), ToInt(y2 - y1 - 1));
        if (Kind == Shape::Ellipse) {
            Canvas.drawEllipse(box);
        } else {
            // Corner ellipses of (x2 - x1) div 2 by (y2 - y1) div 2, i.e. half of that as radii.
            Canvas.drawRoundedRect(box, ((x2 - x1) / 2) / 2.0, ((y2 - y1) / 2) / 2.0, Qt::AbsoluteSize);
        }
    }
    Canvas.restore();
}

} // namespace

TLumaGradient::TLumaGradient(QWidget* Parent) : QWidget(Parent) {
    // paintEvent copies the image over the whole widget, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // In a layout the widget stretches sideways and keeps the height of sizeHint, the same 60 as
    // set below.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(width(), 60);
}

QSize TLumaGradient::sizeHint() const {
    return QSize(100, 60);
}

void TLumaGradient::SetStyle(TLumaGradientStyle Value) {
    Assign(FStyle, Value);
}

void TLumaGradient::SetStartColor(TColor Value) {
    Assign(FStartColor, Value);
}

void TLumaGradient::SetEndColor(TColor Value) {
    Assign(FEndColor, Value);
}

void TLumaGradient::SetStartColor2(TColor Value) {
    Assign(FStartColor2, Value);
}

void TLumaGradient::SetEndColor2(TColor Value) {
    Assign(FEndColor2, Value);
}

void TLumaGradient::SetSteps(std::uint16_t Value) {
    Assign(FSteps, Value);
}

void TLumaGradient::SetTowToneHeight(std::int32_t Value) {
    Assign(FTowToneHeight, Value);
}

void TLumaGradient::SetLightPoint(TLightPointValue Value) {
    // A value above the limit is not stored; the light point stays as it was.
    if (Value > MaxLightPoint) {
        KRO_ASSERT(false, QStringLiteral("LumaGradient.SetLightPoint : light point %1 is above 100").arg(Value));
        return;
    }
    Assign(FLightPoint, Value);
}

void TLumaGradient::PaintFilled(QPainter& Canvas, TColor Color, int Width, int Height) {
    FillArea(Canvas, 0, 0, Width, Height, TColorToQColor(Color));
}

void TLumaGradient::PaintEllipse(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width,
                                 int Height) {
    PaintConcentric(Canvas, Shape::Ellipse, StartColor, EndColor, Steps, Width, Height);
}

void TLumaGradient::PaintPyramid(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width,
                                 int Height) {
    PaintConcentric(Canvas, Shape::Rectangle, StartColor, EndColor, Steps, Width, Height);
}

void TLumaGradient::PaintMount(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width, int Height) {
    PaintConcentric(Canvas, Shape::RoundRect, StartColor, EndColor, Steps, Width, Height);
}

// The right edge of a band and the left edge of the next come from the same rounded product, so
// the bands leave no gap and do not overlap. A width of 200 with 64 steps gives 3.125 pixels a
// band, and band 1 runs from 3 to 6.
void TLumaGradient::PaintHorizontalRect(QPainter& Canvas, TColor StartColor, TColor EndColor, std::uint16_t Steps,
                                        const QRect& Rect) {
    const long long left = Rect.x();
    const long long width = Rect.width();
    long long n = Steps;
    if (width < n) {
        n = width;
    }
    // Never fewer than 30 bands, narrow rectangles included.
    if (n < 30) {
        // With more bands than pixels some have no width and FillArea skips them: at 10 wide, band
        // 0 runs from 0 to 0 and band 1 from 0 to 1.
        n = 30;
    }
    const double band = static_cast<double>(width) / n;
    const BandColours colours(StartColor, EndColor, static_cast<int>(n));
    // Band n starts at the right edge; it is cut there, so nothing is painted beside the rectangle.
    const long long right = left + width;
    // The last shade seen is that of band n - 1, one step short of EndColor: 0 to 255 in 30 bands
    // ends at 246.
    for (int i = 0; i <= n; ++i) {
        FillArea(Canvas, left + RoundHalfEven(i * band), Rect.y(),
                 std::min(right, left + RoundHalfEven((i + 1) * band)),
                 static_cast<long long>(Rect.y()) + Rect.height(), colours.At(i));
    }
}

// Works like PaintHorizontalRect from top to bottom, but without the minimum of 30 bands: a height
// of 100 in 8 steps has edges at 0, 12, 25 and 38.
void TLumaGradient::PaintVertical(QPainter& Canvas, TColor StartColor, TColor EndColor, std::uint16_t Steps,
                                  const QRect& Rect) {
    const long long top = Rect.y();
    const long long height = Rect.height();
    long long n = Steps;
    if (height < n) {
        n = height;
    }
    // Zero steps or zero height would otherwise divide by zero below.
    if (n == 0) {
        n = 1;
    }
    const double band = static_cast<double>(height) / n;
    const BandColours colours(StartColor, EndColor, static_cast<int>(n));
    const long long bottom = top + height;
    for (int i = 0; i <= n; ++i) {
        FillArea(Canvas, Rect.x(), top + RoundHalfEven(i * band), static_cast<long long>(Rect.x()) + Rect.width(),
                 std::min(bottom, top + RoundHalfEven((i + 1) * band)), colours.At(i));
    }
}

void TLumaGradient::PaintHorizontal(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width,
                                    int Height) {
    PaintHorizontalRect(Canvas, StartColor, EndColor, static_cast<std::uint16_t>(Steps), QRect(0, 0, Width, Height));
}

// A Height of 60 with TowToneHeight 20 puts the first pair of colours on rows 0 to 39 and the
// second on rows 40 to 59. A part whose height comes out at 0 or less is not painted.
void TLumaGradient::PaintHorizontal2Tone(QPainter& Canvas, TColor StartColor, TColor EndColor, TColor StartColor2,
                                         TColor EndColor2, int Steps, int Width, int Height, int TowToneHeight) {
    const auto steps = static_cast<std::uint16_t>(Steps);
    PaintHorizontalRect(Canvas, StartColor, EndColor, steps, QRect(0, 0, Width, Height - TowToneHeight));
    PaintHorizontalRect(Canvas, StartColor2, EndColor2, steps, QRect(0, Height - TowToneHeight, Width, TowToneHeight));
}

// The lower part runs from StartColor2 to EndColor2 at the light point and back again; the upper
// part is a plain gradient.
void TLumaGradient::PaintHorizontalTwingcle(QPainter& Canvas, TColor StartColor, TColor EndColor, TColor StartColor2,
                                            TColor EndColor2, int Steps, int Width, int Height, int TowToneHeight,
                                            int LightPoint) {
    const auto steps = static_cast<std::uint16_t>(Steps);
    const int p = std::clamp(LightPoint, 0, static_cast<int>(MaxLightPoint));
    const int top = Height - TowToneHeight;
    PaintHorizontalRect(Canvas, StartColor, EndColor, steps, QRect(0, 0, Width, top));
    // At 0 and at 100 one side of the light point has no width, so a single gradient spans the
    // whole width.
    if (p == 0) {
        PaintHorizontalRect(Canvas, EndColor2, StartColor2, steps, QRect(0, top, Width, TowToneHeight));
        return;
    }
    if (p == 100) {
        PaintHorizontalRect(Canvas, StartColor2, EndColor2, steps, QRect(0, top, Width, TowToneHeight));
        return;
    }
    // The light point, where EndColor2 is reached, sits at p per cent of the width.
    const int w = ToInt(RoundHalfEven(Width / 100.0));
    const int split = p * w;
    // The steps are shared out by p: 64 steps at p = 25 give 16 on the left and 48 on the right,
    // and PaintHorizontalRect then raises the 16 to 30.
    const auto leftSteps = static_cast<std::uint16_t>(Steps - RoundHalfEven(Steps / 100.0 * (100 - p)));
    const auto rightSteps = static_cast<std::uint16_t>(Steps - RoundHalfEven(Steps / 100.0 * p));
    PaintHorizontalRect(Canvas, StartColor2, EndColor2, leftSteps, QRect(0, top, split, TowToneHeight));
    // Painted second and from one pixel inside the left part, so that the two meet at EndColor2,
    // which the left part stops one step short of.
    PaintHorizontalRect(Canvas, EndColor2, StartColor2, rightSteps,
                        QRect(split - 1, top, Width - (split - 1), TowToneHeight));
}

void TLumaGradient::SizeBitmap(int Width, int Height) {
    if (FBitmap.width() == Width && FBitmap.height() == Height) {
        return;
    }
    // A resized bitmap keeps what it held; new area starts white.
    QImage next(Width, Height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    next.fill(Qt::white);
    if (!FBitmap.isNull()) {
        QPainter copy(&next);
        copy.drawImage(0, 0, FBitmap);
    }
    FBitmap = std::move(next);
}

void TLumaGradient::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const TColor start = ColorToRGB(FStartColor);
    const TColor end = ColorToRGB(FEndColor);
    const TColor start2 = ColorToRGB(FStartColor2);
    const TColor end2 = ColorToRGB(FEndColor2);
    // Must come before the painter is opened, as it may replace FBitmap.
    SizeBitmap(w, h);
    {
        // This painter ends with the block, before FBitmap is drawn on the widget.
        QPainter canvas(&FBitmap);
        switch (FStyle) {
        // Paints nothing, so the image keeps its last picture, or white where there was none.
        case grNone:
            break;
        case grFilled:
            PaintFilled(canvas, FStartColor, w, h);
            break;
        case grEllipse:
            PaintEllipse(canvas, start, end, FSteps, w, h);
            break;
        case grHorizontal:
            PaintHorizontal(canvas, start, end, FSteps, w, h);
            break;
        case grHorizontal2Tone:
            PaintHorizontal2Tone(canvas, start, end, start2, end2, FSteps, w, h, FTowToneHeight);
            break;
        case grHorizontalTwingcle:
            PaintHorizontalTwingcle(canvas, start, end, start2, end2, FSteps, w, h, FTowToneHeight, FLightPoint);
            break;
        case grVertical:
            PaintVertical(canvas, start, end, FSteps, QRect(0, 0, w, h));
            break;
        case grPyramid:
            PaintPyramid(canvas, start, end, FSteps, w, h);
            break;
        case grMount:
            PaintMount(canvas, start, end, FSteps, w, h);
            break;
        }
    }
    QPainter(this).drawImage(0, 0, FBitmap);
}

} // namespace kro
