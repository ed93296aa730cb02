/*
 * Offers a comma-separated list of choices in a combo box and returns the chosen text. The button
 * stays disabled until the selection differs from the current value.
 */
#include "console/snmpconfig/FM_TimeZone.h"

#include "ui_FM_TimeZone.h"

namespace kro::console {

TFM_TimeZone::TFM_TimeZone(QWidget* Owner, const QString& Caption, const QString& Label, const QString& Choices,
                           const QString& Current)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFM_TimeZone>()), FCurrent(Current) {
    SetUpForm(*ui);
    cb_TimeZone = ui->cb_TimeZone;
    setWindowTitle(Caption);
    La_NodeName->setText(Label);
    // The parts are not trimmed: "A, B" gives "A" and " B", and the second would not match a
    // current value of "B".
    cb_TimeZone->addItems(Choices.split(QLatin1Char(',')));
    // A current value that is not in the list gives index -1, so the box opens with nothing
    // selected.
    cb_TimeZone->setCurrentIndex(cb_TimeZone->findText(Current));
    BTN_New->setEnabled(false);
    connect(cb_TimeZone, &QComboBox::currentIndexChanged, this,
            [this] { BTN_New->setEnabled(cb_TimeZone->currentText() != FCurrent); });
}

TFM_TimeZone::~TFM_TimeZone() = default;

std::optional<QString> TFM_TimeZone::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    return cb_TimeZone->currentText();
}

std::optional<QString> TFM_TimeZone::Execute(QWidget* Owner, const QString& Caption, const QString& Label,
                                             const QString& Choices, const QString& Current) {
    TFM_TimeZone dialog(Owner, Caption, Label, Choices, Current);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
