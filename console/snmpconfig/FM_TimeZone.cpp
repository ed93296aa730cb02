#include "console/snmpconfig/FM_TimeZone.h"

namespace kro::console {

TFM_TimeZone::TFM_TimeZone(QWidget* Owner, const QString& Caption, const QString& Label, const QString& Choices,
                           const QString& Current)
    : TValueDialog(Owner), FCurrent(Current) {
    setWindowTitle(Caption);
    La_NodeName->setText(Label);
    cb_TimeZone = new QComboBox(this);
    cb_TimeZone->setObjectName(QStringLiteral("cb_TimeZone"));
    cb_TimeZone->setEditable(false);
    cb_TimeZone->addItems(Choices.split(QLatin1Char(',')));
    cb_TimeZone->setCurrentIndex(cb_TimeZone->findText(Current));
    Body->addWidget(cb_TimeZone);
    BTN_New->setEnabled(false);
    connect(cb_TimeZone, &QComboBox::currentIndexChanged, this,
            [this] { BTN_New->setEnabled(cb_TimeZone->currentText() != FCurrent); });
}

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
