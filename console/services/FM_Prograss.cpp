/*
 * Runs a non-blocking progress window whose caller drives it step by step. ShowProgressForm builds
 * it, StepIt raises the value and lets pending events run, and CloseProgressForm destroys it. A
 * Cancel click reaches the window only while events run, so a loop has to step, or process events
 * itself, and then check Cancelled(). That check must come before CloseProgressForm, which frees
 * the window and its flag.
 */
#include "console/services/FM_Prograss.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "ui_FM_Prograss.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kro::console {

TFM_Prograss::TFM_Prograss(QWidget* Owner, TAppOptions* Options)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TFM_Prograss>()), FOptions(Options != nullptr ? Options : AppOptions()) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("FM_Prograss"));
    setModal(false);
    if (FOptions != nullptr) {
        FOptions->SetCancelled(false);
    }
    ui->ProgressBar->setRange(0, 0);
    ui->ProgressBar->setValue(0);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &TFM_Prograss::BTN_CancelClick);
}

TFM_Prograss::~TFM_Prograss() {
    // Only a cancelled window clears the shared flag, so one that ends normally leaves a flag set
    // elsewhere alone.
    if (FCancelled && FOptions != nullptr) {
        FOptions->SetCancelled(false);
    }
}

void TFM_Prograss::SetMaxValue(int Value) {
    FMaxValue = Value;
    FMaxText = QStringLiteral(" / %1").arg(Value);
    if (Value > 0) {
        ui->ProgressBar->setRange(0, Value);
        ui->ProgressBar->setValue(std::clamp(FValue, 0, Value));
    } else {
        // Unknown length: a busy bar instead of a division by zero.
        ui->ProgressBar->setRange(0, 0);
    }
    // No ordinary percent equals -1, so SetValue redraws the bar even when the percent matches the
    // one under the old maximum.
    FPercent = -1;
    SetValue(FValue);
}

void TFM_Prograss::SetCaption(const QString& Caption) {
    ui->La_Caption->setText(Caption);
}

void TFM_Prograss::SetValue(int Value) {
    FValue = Value;
    if (FMaxValue > 0) {
        // With a maximum of 1000, value 4 gives 0.4 and rounds to 0, while 5 gives 0.5 and rounds
        // to 1, which moves the bar. Working in double keeps Value * 100 from overflowing an int.
        const int percent =
            static_cast<int>(std::lround(static_cast<double>(Value) * 100.0 / static_cast<double>(FMaxValue)));
        if (percent != FPercent) {
            FPercent = percent;
            ui->ProgressBar->setValue(std::clamp(Value, 0, FMaxValue));
        }
    } else {
        FPercent = 0;
    }
    ShowCount();
}

int TFM_Prograss::StepIt() {
    SetValue(FValue + 1);
    QCoreApplication::processEvents();
    return FValue;
}

void TFM_Prograss::ShowCount() {
    ui->La_Count->setText(QString::number(FValue) + FMaxText);
}

void TFM_Prograss::BTN_CancelClick() {
    FCancelled = true;
    if (FOptions != nullptr) {
        FOptions->SetCancelled(true);
    }
    // Rejecting hides the window but does not free it, so the loop can still read Cancelled().
    reject();
}

void TFM_Prograss::keyPressEvent(QKeyEvent* Event) {
    // QDialog's own Escape handling would only reject, leaving both cancel flags unset.
    if (Event->key() == Qt::Key_Escape) {
        BTN_CancelClick();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// The body drags the window; the cancel button stays a button.
void TFM_Prograss::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && !ui->BTN_Cancel->geometry().contains(Event->position().toPoint())) {
        // A press at (510, 320) on a window at (500, 300) stores (10, 20); moving to (610, 420)
        // then puts the window at (600, 400).
        FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
        Event->accept();
        return;
    }
    QDialog::mousePressEvent(Event);
}

void TFM_Prograss::mouseMoveEvent(QMouseEvent* Event) {
    if (FDragOffset && (Event->buttons() & Qt::LeftButton)) {
        move(Event->globalPosition().toPoint() - *FDragOffset);
        Event->accept();
        return;
    }
    QDialog::mouseMoveEvent(Event);
}

void TFM_Prograss::mouseReleaseEvent(QMouseEvent* Event) {
    FDragOffset.reset();
    QDialog::mouseReleaseEvent(Event);
}

void TFM_Prograss::showEvent(QShowEvent* Event) {
    const QWidget* owner = parentWidget();
    const QRect area =
        owner != nullptr ? owner->frameGeometry() : (screen() != nullptr ? screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        move(area.center() - rect().center());
    }
    QDialog::showEvent(Event);
}

TFM_Prograss* ShowProgressForm(const QString& Caption, QWidget* Owner, int MaxValue, TConsoleBus* Notified) {
    if (Notified != nullptr) {
        Q_EMIT Notified->ProgressWindow(true);
    }
    auto* form = new TFM_Prograss(Owner);
    form->SetNotified(Notified);
    form->SetCaption(Caption);
    form->SetMaxValue(MaxValue);
    form->show();
    return form;
}

void CloseProgressForm(TFM_Prograss*& Form) {
    if (Form == nullptr) {
        return;
    }
    // The bus is read from the form, so the signal has to go out before the delete.
    if (TConsoleBus* notified = Form->Notified()) {
        Q_EMIT notified->ProgressWindow(false);
    }
    delete Form;
    Form = nullptr;
}

} // namespace kro::console
