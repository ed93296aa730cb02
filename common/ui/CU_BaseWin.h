#pragma once
// TFM_BaseWin: the base form of the console's editors, lists and setup dialogs. It paints a header band with a
// colour gradient and a thin gradient line under it, and shows a bold title and a comment line in that band.

#include "common/ui/LumaGradient.h"
#include "common/ui/UiColor.h"

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QPainter;

namespace kro {

class TFM_BaseWin : public QDialog {
    Q_OBJECT
public:
    // Width and Height: the derived form's designed size; the gradient step starts at a third of the width.
    explicit TFM_BaseWin(QWidget* Owner = nullptr, int Width = 400, int Height = 300);

    using TPaintGradient = std::function<void(QPainter& Canvas)>;

    QWidget* Bevel_Header = nullptr; // invisible spacer at the top; its height is the header height
    QLabel* La_Title = nullptr;
    QLabel* La_Comment = nullptr;

    // A widget for the derived form's controls that fills the form below Top pixels (the header's room).
    QWidget* AddBody(int Top);

    void SetTitle(const QString& Text);
    void SetComment(const QString& Text);

    TLumaGradientStyle GradientStyle() const { return FGradientStyle; }
    void SetGradientStyle(TLumaGradientStyle Value);
    std::int32_t GradientStep() const { return FGradientStep; }
    void SetGradientStep(std::int32_t Value);
    std::int32_t GetHeaderHeight() const;
    void SetHeaderHeight(std::int32_t Value);
    bool HeaderVisible() const;
    TColor HeaderColorStart() const { return FHeaderColorStart; }
    // Stored only; it shows at the next repaint.
    void SetHeaderColorStart(TColor Value);
    TColor HeaderColorEnd() const { return FHeaderColorEnd; }
    void SetHeaderColorEnd(TColor Value);
    TColor LineColorStart() const { return FLineColorStart; }
    void SetLineColorStart(TColor Value);
    TColor LineColorEnd() const { return FLineColorEnd; }
    void SetLineColorEnd(TColor Value);
    std::int32_t LineWidth() const { return FLineWidth; }
    void SetLineWidth(std::int32_t Value);
    // The painter of the current style; empty while the header is hidden.
    const TPaintGradient& OnPaintGradient() const { return FOnPaintGradient; }

protected:
    void showEvent(QShowEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void FormPaint(QPainter& Canvas);

    TLumaGradientStyle FGradientStyle = TLumaGradient::grHorizontal2Tone;
    std::int32_t FGradientStep = 0;
    TColor FHeaderColorStart = clSilver;
    TColor FHeaderColorEnd = clWhite;
    TColor FLineColorStart = 10052864;
    TColor FLineColorEnd = clWhite;
    std::int32_t FLineWidth = 4;
    TPaintGradient FOnPaintGradient;
};

} // namespace kro
