#include "console/snmpconfig/FM_TimeSync.h"

#include <QGridLayout>

namespace kro::console {

TFM_TimeSync::TFM_TimeSync(QWidget* Owner, TClock Clock) : TValueDialog(Owner), FClock(std::move(Clock)) {
    setWindowTitle(QStringLiteral("  Set Time"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Date"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Time"), this), 1, 0);
    const QDateTime now = Now();
    DE_Date = new QDateEdit(now.date(), this);
    DE_Date->setObjectName(QStringLiteral("DE_Date"));
    DE_Date->setCalendarPopup(true);
    TE_Time = new QTimeEdit(now.time(), this);
    TE_Time->setObjectName(QStringLiteral("TE_Time"));
    TE_Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grid->addWidget(DE_Date, 0, 1);
    grid->addWidget(TE_Time, 1, 1);
    cb_Sync = new QCheckBox(QStringLiteral("Sync"), this);
    cb_Sync->setObjectName(QStringLiteral("cb_Sync"));
    cb_Sync->setChecked(true);
    grid->addWidget(cb_Sync, 0, 2);
    Body->addLayout(grid);
    BTN_New->setEnabled(true);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TFM_TimeSync::Timer1Timer);
    Timer1.start();
}

QDateTime TFM_TimeSync::Now() const {
    return FClock ? FClock() : QDateTime::currentDateTime();
}

void TFM_TimeSync::Timer1Timer() {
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
    return TE_Time->time().toString(QStringLiteral("HH:mm:ss")) +
           QStringLiteral(" %1 %2 %3").arg(date.day()).arg(date.month()).arg(date.year(), 4, 10, QLatin1Char('0'));
}

std::optional<QString> TFM_TimeSync::Execute(QWidget* Owner, TClock Clock) {
    TFM_TimeSync dialog(Owner, std::move(Clock));
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
