#pragma once
// TLumaGradient: a light panel that fills itself with a colour gradient in one of eight styles, used as a header
// or background band of forms. Its painters are static, so forms paint the same gradients on their own surfaces
// without an instance.

#include "common/ui/UiColor.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace kro {

// Light point of the two-tone style with a light point: 0 to 100 (per cent of the width).
using TLightPointValue = std::uint8_t;
constexpr TLightPointValue MaxLightPoint = 100;

class TLumaGradient : public QWidget {
    Q_OBJECT
public:
    enum TLumaGradientStyle : std::uint8_t {
        grNone = 0,
        grFilled = 1,
        grEllipse = 2,
        grHorizontal = 3,
        grHorizontal2Tone = 4,
        grHorizontalTwingcle = 5,
        grVertical = 6,
        grPyramid = 7,
        grMount = 8,
    };
    Q_ENUM(TLumaGradientStyle)

private:
    Q_PROPERTY(TLumaGradientStyle Style READ Style WRITE SetStyle)
    Q_PROPERTY(int StartColor READ StartColor WRITE SetStartColor)
    Q_PROPERTY(int EndColor READ EndColor WRITE SetEndColor)
    Q_PROPERTY(int StartColor2 READ StartColor2 WRITE SetStartColor2)
    Q_PROPERTY(int EndColor2 READ EndColor2 WRITE SetEndColor2)
    Q_PROPERTY(quint16 Steps READ Steps WRITE SetSteps)
    Q_PROPERTY(int TowToneHeight READ TowToneHeight WRITE SetTowToneHeight)
    Q_PROPERTY(quint8 LightPoint READ LightPoint WRITE SetLightPoint)

public:
    // 60 pixels high; in a layout it takes the full width and keeps its height, as a band docked at the top.
    explicit TLumaGradient(QWidget* Parent = nullptr);

    TLumaGradientStyle Style() const { return FStyle; }
    TColor StartColor() const { return FStartColor; }
    TColor EndColor() const { return FEndColor; }
    TColor StartColor2() const { return FStartColor2; }
    TColor EndColor2() const { return FEndColor2; }
    std::uint16_t Steps() const { return FSteps; }
    std::int32_t TowToneHeight() const { return FTowToneHeight; }
    TLightPointValue LightPoint() const { return FLightPoint; }

    // Each setter repaints when the value changes and does nothing for an equal value.
    void SetStyle(TLumaGradientStyle Value);
    void SetStartColor(TColor Value);
    void SetEndColor(TColor Value);
    void SetStartColor2(TColor Value);
    void SetEndColor2(TColor Value);
    void SetSteps(std::uint16_t Value);
    void SetTowToneHeight(std::int32_t Value);
    // A value above 100 is refused (logged) and the light point stays as it was.
    void SetLightPoint(TLightPointValue Value);

    QSize sizeHint() const override;

    // Painters. Rectangles are read as left, top, right = left + width and bottom = top + height (right and
    // bottom exclusive). Gradient colours come from the three low bytes of the colours given.
    static void PaintFilled(QPainter& Canvas, TColor Color, int Width, int Height);
    static void PaintEllipse(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width, int Height);
    static void PaintHorizontalRect(QPainter& Canvas, TColor StartColor, TColor EndColor, std::uint16_t Steps,
                                    const QRect& Rect);
    static void PaintHorizontal(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width, int Height);
    static void PaintHorizontal2Tone(QPainter& Canvas, TColor StartColor, TColor EndColor, TColor StartColor2,
                                     TColor EndColor2, int Steps, int Width, int Height, int TowToneHeight);
    // LightPoint outside 0..100 is taken as the nearest end of that range.
    static void PaintHorizontalTwingcle(QPainter& Canvas, TColor StartColor, TColor EndColor, TColor StartColor2,
                                        TColor EndColor2, int Steps, int Width, int Height, int TowToneHeight,
                                        int LightPoint);
    static void PaintVertical(QPainter& Canvas, TColor StartColor, TColor EndColor, std::uint16_t Steps,
                              const QRect& Rect);
    static void PaintMount(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width, int Height);
    static void PaintPyramid(QPainter& Canvas, TColor StartColor, TColor EndColor, int Steps, int Width, int Height);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    // Stores a changed value and repaints; an equal value changes nothing.
    template <typename T> void Assign(T& Field, T Value) {
        if (Value != Field) {
            Field = Value;
            update();
        }
    }
    void SizeBitmap(int Width, int Height);

    TLumaGradientStyle FStyle = grHorizontal;
    TColor FStartColor = clSilver;
    TColor FEndColor = clWhite;
    std::uint16_t FSteps = 255;
    // Off-screen bitmap: every style paints here and the control shows it in one draw.
    QImage FBitmap;
    TColor FEndColor2 = clWhite;
    TColor FStartColor2 = 0xFF0000;
    std::int32_t FTowToneHeight = 3;
    TLightPointValue FLightPoint = 3;
};

using TLumaGradientStyle = TLumaGradient::TLumaGradientStyle;

} // namespace kro
