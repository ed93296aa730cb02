/*
 * Lets the user pick a date and time, or follow a clock. Now() supplies the moment for both the
 * opening values and the one-second timer, so a clock passed in governs the whole dialog. Result
 * formats whatever the two boxes hold when the dialog is accepted.
 */
#include "console/snmpconfig/FM_TimeSync.h"

#include "ui_FM_TimeSync.h"

namespace kro::console {

TFM_TimeSync::TFM_TimeSync(QWidget* Owner, TClock Clock)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFM_TimeSync>()), FClock(std::move(Clock)) {
    SetUpForm(*ui);
    DE_Date = ui->DE_Date;
    TE_Time = ui->TE_Time;
    cb_Sync = ui->cb_Sync;
    const QDateTime now = Now();
    DE_Date->setDate(now.date());
    TE_Time->setTime(now.time());
    BTN_New->setEnabled(true);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TFM_TimeSync::Timer1Timer);
    Timer1.start();
}

TFM_TimeSync::~TFM_TimeSync() = default;

QDateTime TFM_TimeSync::Now() const {
    return FClock ? FClock() : QDateTime::currentDateTime();
}

void TFM_TimeSync::Timer1Timer() {
    // The timer keeps running while unticked, so ticking again takes effect within a second and
    // typed values stay until then.
    if (!cb_Sync->isChecked()) {
        return;
    }
    const QDateTime now = Now();
    if (DE_Date->date() != now.date()) {
        DE_Date->setDate(now.date());
    }
    TE_Time->setTime(now.time());
}

std::optional<QString> TFM_TimeSync::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QDate date = DE_Date->date();
    // Day and month are not padded: 7 March 2024 at 14:05:09 gives "14:05:09 7 3 2024".
    return TE_Time->time().toString(QStringLiteral("HH:mm:ss")) +
           QStringLiteral(" %1 %2 %3").arg(date.day()).arg(date.month()).arg(date.year(), 4, 10, QLatin1Char('0'));
}

std::optional<QString> TFM_TimeSync::Execute(QWidget* Owner, TClock Clock) {
    TFM_TimeSync dialog(Owner, std::move(Clock));
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
