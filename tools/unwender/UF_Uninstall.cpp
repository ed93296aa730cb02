/*
 * Shows the uninstall run in a small window of fixed size. Step messages from FUnwender reach
 * La_Msg through the callback set in the constructor, while the edition's text is painted directly
 * on the widget.
 */
#include "tools/unwender/UF_Uninstall.h"

#include "ui_UF_Uninstall.h"

#include <QPainter>
#include <QScreen>

namespace kro {

TFM_Uninstall::TFM_Uninstall(const QString& Folder, QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      FUi(std::make_unique<Ui::TFM_Uninstall>()), FUnwender(Folder) {
    FUi->setupUi(this);
    setFixedSize(266, 82);
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    TUnwenderEvents events;
    events.Message = [this](const QString& Text) {
        FUi->La_Msg->setText(Text);
        // UninstallAll does not return to the event loop between steps, so the label is painted at
        // once; a queued update would appear too late.
        FUi->La_Msg->repaint();
    };
    FUnwender.SetEvents(events);
}

TFM_Uninstall::~TFM_Uninstall() = default;

void TFM_Uninstall::showEvent(QShowEvent* Event) {
    FPaintText = FUnwender.ShownText();
    QWidget::showEvent(Event);
}

void TFM_Uninstall::paintEvent(QPaintEvent* Event) {
    QWidget::paintEvent(Event);
    if (FPaintText.isEmpty()) {
        FPaintText = FUnwender.ShownText();
    }
    QPainter painter(this);
    painter.drawText(QPoint(11, 16 + painter.fontMetrics().ascent()), FPaintText);
    FDrawnText = FPaintText;
    // The first paint uses ShownText, later ones this text: for KRO "Kroleth Uninstalling....",
    // then "KRO Uninstalling...".
    FPaintText = FUnwender.RepaintText();
}

std::vector<TUninstallResult> TFM_Uninstall::UninstallAll() {
    std::vector<TUninstallResult> results = FUnwender.UninstallAll();
    FDone = true;
    return results;
}

} // namespace kro
