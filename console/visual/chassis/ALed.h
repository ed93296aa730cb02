#pragma once
// A lamp of fixed shape and size that shows one of two colours (the chassis view's power bays). Its two faces
// are built from a drawn template whose lime face and silver surround are recoloured by flood fill.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>

namespace kro::chassis {

enum TLEDStyle : std::uint8_t { LEDSmall, LEDLarge, LEDSqSmall, LEDSqLarge, LEDVertical, LEDHorizontal };

// The template of a style, bordered (raised white and grey frame) or not (silver to the corner). Lime face
// connected to the centre, black outline, white highlight towards the upper left, grey shade to the lower right.
QImage LedTemplate(TLEDStyle Style, bool Bordered);
QSize LedStyleSize(TLEDStyle Style);
// Fills the 4-connected region of Seed's colour around Seed with Color.
void FloodFill(QImage& Image, QPoint Seed, const QColor& Color);

class TLed : public QWidget {
    Q_OBJECT
public:
    explicit TLed(QWidget* Parent = nullptr);

    QColor TrueColor() const { return FTrueColor; }
    void SetTrueColor(const QColor& Value) { SetColor(FTrueColor, Value); }
    QColor FalseColor() const { return FFalseColor; }
    void SetFalseColor(const QColor& Value) { SetColor(FFalseColor, Value); }
    QColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(const QColor& Value) { SetColor(FBorderColor, Value); }
    bool Blink() const { return FBlink; }
    void SetBlink(bool Value);
    bool Bordered() const { return FBordered; }
    void SetBordered(bool Value);
    bool Value() const { return FValue; }
    void SetValue(bool Value);
    TLEDStyle LEDStyle() const { return FLEDStyle; }
    void SetLEDStyle(TLEDStyle Value);

    // The face now on screen and the faces built for on and off.
    const QImage& CurrentImage() const { return FImages[FCurrent]; }
    const QImage& OnImage() const { return FImages[0]; }
    const QImage& OffImage() const { return FImages[1]; }
    // How many times a face was put on screen by a setter.
    int ShowCount() const { return FShowCount; }

Q_SIGNALS:
    void OnMouseEnter(TLed* Sender);
    void OnMouseLeave(TLed* Sender);
    void OnClick(TLed* Sender);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void SetColor(QColor& Field, const QColor& Value);
    void RebuildImages();
    void ShowImage(int Index);

    QColor FTrueColor{0, 255, 0};
    QColor FFalseColor{192, 192, 192};
    QColor FBorderColor;
    bool FBlink = true;
    bool FBordered = true;
    bool FValue = false;
    TLEDStyle FLEDStyle = LEDSmall;
    std::array<QImage, 2> FImages;
    int FCurrent = 1;
    int FShowCount = 0;
};

} // namespace kro::chassis
