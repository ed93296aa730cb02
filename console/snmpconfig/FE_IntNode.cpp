/*
 * Asks for a whole number in a modal dialog and gives it back only if it was accepted, differs
 * from the current one and is not above the maximum. Each change of the box goes through
 * SE_NewValueChange, which refuses or accepts the value and sets the button and the check box to
 * match. Execute runs the dialog from opening to result.
 */
#include "console/snmpconfig/FE_IntNode.h"

#include "ui_FE_IntNode.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <limits>

namespace kro::console {

TFE_IntNode::TFE_IntNode(QWidget* Owner, const QString& Caption, const QString& Label, const QString& CheckCaption,
                         int Default, int Minimum, int Maximum, int Current, bool CheckShown)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFE_IntNode>()), FDefault(Default), FMaximum(Maximum),
      FCurrent(Current), FLastGood(Current) {
    SetUpForm(*ui);
    SE_NewValue = ui->SE_NewValue;
    cb_Default = ui->cb_Default;
    setWindowTitle(QStringLiteral("  ") + Caption);
    La_NodeName->setText(Label);
    // Values above the maximum can be typed so that they are refused with a beep, not silently.
    SE_NewValue->setRange(Minimum, std::numeric_limits<int>::max());
    // Set before the signals are connected, so the starting value is neither refused nor treated
    // as a change.
    SE_NewValue->setValue(Current);
    cb_Default->setText(CheckCaption);
    cb_Default->setVisible(CheckShown);
    BTN_New->setEnabled(false);
    connect(SE_NewValue, &QSpinBox::valueChanged, this, &TFE_IntNode::SE_NewValueChange);
    connect(cb_Default, &QCheckBox::clicked, this, &TFE_IntNode::cb_DefaultClick);
    connect(SE_NewValue->findChild<QLineEdit*>(), &QLineEdit::returnPressed, this, [this] {
        if (BTN_New->isEnabled()) {
            BTN_New->click();
        }
    });
}

TFE_IntNode::~TFE_IntNode() = default;

void TFE_IntNode::cb_DefaultClick() {
    if (cb_Default->isChecked()) {
        // Runs SE_NewValueChange if the value differs, so a default above the maximum is refused
        // like a typed one.
        SE_NewValue->setValue(FDefault);
    }
}

void TFE_IntNode::SE_NewValueChange() {
    const int value = SE_NewValue->value();
    if (value > FMaximum) {
        // Refused: the box goes back to the last value within the range.
        Beep()();
        // Keeps the correction from running this method again. With a maximum of 100 and 15
        // accepted last, 150 puts 15 back; button and check box still match 15.
        const QSignalBlocker block(SE_NewValue);
        SE_NewValue->setValue(FLastGood);
        return;
    }
    FLastGood = value;
    BTN_New->setEnabled(value != FCurrent);
    cb_Default->setChecked(value == FDefault);
}

std::optional<int> TFE_IntNode::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    const int value = SE_NewValue->value();
    // No value means there is nothing to change, whether the dialog was cancelled or the number
    // stayed the same.
    return value != FCurrent && value <= FMaximum ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> TFE_IntNode::Execute(QWidget* Owner, const QString& Caption, const QString& Label,
                                        const QString& CheckCaption, int Default, int Minimum, int Maximum, int Current,
                                        bool CheckShown) {
    TFE_IntNode dialog(Owner, Caption, Label, CheckCaption, Default, Minimum, Maximum, Current, CheckShown);
    if (Owner != nullptr) {
        dialog.move(Owner->geometry().center() - dialog.rect().center());
    }
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
