/*
 * Paints a gradient band across the top of a dialog and lays a bold title and a comment line over
 * it. The header height lives in the geometry of Bevel_Header, and the painter for the current
 * style sits in FOnPaintGradient, which is empty while the header is hidden. Construction leaves
 * the header at height 0; a show event opens it to 50 pixels and so installs the painter, which
 * paintEvent then runs. The painters read colours, step and line width at paint time, so a changed
 * value needs a repaint but no new painter.
 */
#include "common/ui/CU_BaseWin.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kro {
namespace {

// The light point of the two-tone style with a light point, as the console's forms use it.
constexpr int kTwingcleLightPoint = 20;

// Disabled captions on the silver window.
QColor DisabledCaption() {
    return QColor(96, 96, 96);
}

} // namespace

TFM_BaseWin::TFM_BaseWin(QWidget* Owner, int Width, int Height) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_BaseWin"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    setFont(font);
    // The form is not visible yet, so Qt holds the resize event back until the show. Delivered
    // here, it would reach resizeEvent before the next line has created Bevel_Header.
    resize(Width, Height);
    Bevel_Header = new QWidget(this);
    Bevel_Header->setObjectName(QStringLiteral("Bevel_Header"));
    Bevel_Header->setAttribute(Qt::WA_TransparentForMouseEvents);
    Bevel_Header->setGeometry(0, 0, Width, 0);
    La_Title = new QLabel(this);
    La_Title->setObjectName(QStringLiteral("La_Title"));
    QFont bold = La_Title->font();
    bold.setBold(true);
    La_Title->setFont(bold);
    La_Title->move(28, 8);
    La_Comment = new QLabel(this);
    La_Comment->setObjectName(QStringLiteral("La_Comment"));
    La_Comment->move(41, 28);
    for (QLabel* l : {La_Title, La_Comment}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(pal);
    }
    FGradientStep = Width / 3;
    SetHeaderHeight(0);
}

void TFM_BaseWin::SetTitle(const QString& Text) {
    La_Title->setText(Text);
    // No layout manages the label, so it is sized to its text here; a longer text would be cut at
    // the old width. repaint draws at once, even if the caller then keeps the event loop busy.
    La_Title->adjustSize();
    La_Title->repaint();
}

void TFM_BaseWin::SetComment(const QString& Text) {
    La_Comment->setText(Text);
    La_Comment->adjustSize();
    La_Comment->repaint();
}

void TFM_BaseWin::SetGradientStyle(TLumaGradientStyle Value) {
    FGradientStyle = Value;
    if (!HeaderVisible()) {
        FOnPaintGradient = nullptr;
    } else {
        switch (Value) {
        case TLumaGradient::grHorizontal:
            FOnPaintGradient = [this](QPainter& c) {
                TLumaGradient::PaintHorizontal(c, FHeaderColorStart, FHeaderColorEnd, FGradientStep, width(),
                                               GetHeaderHeight());
            };
            break;
        case TLumaGradient::grHorizontal2Tone:
            FOnPaintGradient = [this](QPainter& c) {
                TLumaGradient::PaintHorizontal2Tone(c, FHeaderColorStart, FHeaderColorEnd, FLineColorStart,
                                                    FLineColorEnd, FGradientStep, width(), GetHeaderHeight(),
                                                    FLineWidth);
            };
            break;
        case TLumaGradient::grHorizontalTwingcle:
            FOnPaintGradient = [this](QPainter& c) {
                TLumaGradient::PaintHorizontalTwingcle(c, FHeaderColorStart, FHeaderColorEnd, FLineColorStart,
                                                       FLineColorEnd, FGradientStep, width(), GetHeaderHeight(),
                                                       FLineWidth, kTwingcleLightPoint);
            };
            break;
        default:
            // No form of the console selects the other styles for its header: nothing is painted.
            FOnPaintGradient = nullptr;
            break;
        }
    }
    update();
}

void TFM_BaseWin::SetGradientStep(std::int32_t Value) {
    FGradientStep = Value;
    update();
}

QWidget* TFM_BaseWin::AddBody(int Top) {
    // A widget holds one layout, so call this once per form. Top is a fixed margin that does not
    // follow later calls of SetHeaderHeight.
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, Top, 0, 0);
    layout->addWidget(body);
    return body;
}

std::int32_t TFM_BaseWin::GetHeaderHeight() const {
    return Bevel_Header->height();
}

void TFM_BaseWin::SetHeaderHeight(std::int32_t Value) {
    // Height and visibility come before the style, because SetGradientStyle asks HeaderVisible,
    // which reads both. A Value of -5 gives height 0 and a hidden header.
    Bevel_Header->setGeometry(0, 0, width(), std::max(Value, 0));
    Bevel_Header->setVisible(Value > 0);
    // Applying the style again gives a hidden header no painter.
    SetGradientStyle(FGradientStyle);
}

bool TFM_BaseWin::HeaderVisible() const {
    // isHidden tells whether the header itself was hidden. isVisible would also be false while the
    // form is not shown yet, and a style set in that time would get no painter.
    return !Bevel_Header->isHidden() && Bevel_Header->height() > 0;
}

void TFM_BaseWin::SetHeaderColorStart(TColor Value) {
    FHeaderColorStart = Value;
}

void TFM_BaseWin::SetHeaderColorEnd(TColor Value) {
    FHeaderColorEnd = Value;
    update();
}

void TFM_BaseWin::SetLineColorStart(TColor Value) {
    FLineColorStart = Value;
    update();
}

void TFM_BaseWin::SetLineColorEnd(TColor Value) {
    FLineColorEnd = Value;
    update();
}

void TFM_BaseWin::SetLineWidth(std::int32_t Value) {
    FLineWidth = Value;
    update();
}

void TFM_BaseWin::showEvent(QShowEvent* Event) {
    // Runs at every show, so a height set before it gives way to 50.
    SetHeaderHeight(50);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TColorToQColor(clSilver));
    // The style greys disabled captions to about the silver of the window, where they vanish: a darker grey keeps
    // them readable and still tells them apart.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, DisabledCaption());
    }
    setPalette(pal);
    QDialog::showEvent(Event);
}

void TFM_BaseWin::paintEvent(QPaintEvent* Event) {
    QDialog::paintEvent(Event);
    // The band goes over the base form's own painting. Child widgets are painted after their
    // parent, so title and comment stay on top of it.
    QPainter canvas(this);
    FormPaint(canvas);
}

void TFM_BaseWin::resizeEvent(QResizeEvent* Event) {
    Bevel_Header->resize(width(), Bevel_Header->height());
    QDialog::resizeEvent(Event);
}

void TFM_BaseWin::FormPaint(QPainter& Canvas) {
    if (FOnPaintGradient) {
        FOnPaintGradient(Canvas);
    }
}

} // namespace kro
