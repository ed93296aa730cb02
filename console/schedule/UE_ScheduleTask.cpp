/*
 * Builds the task editor and keeps FCopy in step with its controls. While the constructor fills
 * the widgets, FLoading keeps InputChanged from acting on half-loaded values. Afterwards a change
 * of name, day or time goes straight to InputChanged, while a change of period passes through
 * SchTypeChanged, which rebuilds the day list first. InputChanged has CheckInput copy the controls
 * into FCopy and decide whether OK is enabled, then refreshes the date range text. Execute runs
 * CheckInput once more before it replaces the caller's record.
 */
#include "console/schedule/UE_ScheduleTask.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>

namespace kro::console {

namespace {

constexpr int kHeaderHeight = 50;

// The position plus one is the stored DayOfWeek: Monday is 1 and Sunday is 7.
const std::array<const char*, 7> kDays{" Monday", " Tuesday",  " Wednesday", " Thursday",
                                       " Friday", " Saturday", " Sunday"};

struct TCaptions {
    const char* New;
    const char* Edit;
    const char* Comment;
};

// The phone list has an empty comment here because the constructor takes that text from
// PhoneComment. Types without a case of their own get the configuration backup wording.
TCaptions CaptionsOf(std::uint8_t Type) {
    switch (Type) {
    case ttReport:
        return {"  New the report scheduling task.", "  Edit the report scheduling task.",
                "  Set the Report scheduling task"};
    case ttPhoneList:
        return {"  New the Telephone IP List Update scheduling task.",
                "  Edit the Telephone IP List Update scheduling task.", ""};
    default:
        return {"  New the configuration backup scheduling task.", "  Edit the configuration backup scheduling task.",
                "  Set the device configuration backup scheduling task"};
    }
}

// Gives seconds since midnight, the unit of RunTime: 13:30 becomes 13 * 3600 + 30 * 60 = 48600.
int SecondsOf(const QTime& Time) {
    return Time.hour() * 3600 + Time.minute() * 60 + Time.second();
}

} // namespace

// The order matters: the widgets come first, then the record is adjusted to the task type, then
// its values go into the controls. The change signals are connected last, so one explicit
// InputChanged sets the initial state of OK and the date range.
TFE_ScheduleTask::TFE_ScheduleTask(QWidget* Owner, bool IsNew, TNameCheck NameCheck, const TScheduleTaskData& Task,
                                   const QString& PhoneComment)
    : TFM_BaseWin(Owner, 440, 224 + kHeaderHeight), FIsNew(IsNew), FNameCheck(std::move(NameCheck)), FCopy(Task) {
    setObjectName(QStringLiteral("FE_ScheduleTask"));
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    La_Comment = new QLabel(body);
    La_Comment->setObjectName(QStringLiteral("La_Comment"));
    layout->addWidget(La_Comment);
    auto* form = new QFormLayout;
    EB_Name = new QLineEdit(body);
    EB_Name->setObjectName(QStringLiteral("EB_Name"));
    EB_Name->setMaxLength(kScheduleNameMax);
    form->addRow(QStringLiteral("Name"), EB_Name);
    cb_SchType = new QComboBox(body);
    cb_SchType->setObjectName(QStringLiteral("cb_SchType"));
    // The item order must match skDaily, skWeekly and skMonthly, because the combo index is cast
    // directly to ScheduleType.
    cb_SchType->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
    form->addRow(QStringLiteral("Type"), cb_SchType);
    cb_DaySelect = new QComboBox(body);
    cb_DaySelect->setObjectName(QStringLiteral("cb_DaySelect"));
    La_DOW = new QLabel(QStringLiteral("Day of the week"), body);
    form->addRow(La_DOW, cb_DaySelect);
    te_Time = new QTimeEdit(body);
    te_Time->setObjectName(QStringLiteral("te_Time"));
    te_Time->setDisplayFormat(QStringLiteral("HH:mm"));
    te_Time->setWrapping(true);
    La_Time = new QLabel(QStringLiteral("Time"), body);
    form->addRow(La_Time, te_Time);
    layout->addLayout(form);
    PN_DateRange = new QLabel(body);
    PN_DateRange->setObjectName(QStringLiteral("PN_DateRange"));
    layout->addWidget(PN_DateRange);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_OK = new QPushButton(QStringLiteral("&OK"), body);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), body);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    if (FCopy.TaskType == ttReport) {
        BTN_OK->setText(QStringLiteral("C&ontinue"));
    }
    // The two manager fields keep their values only when an existing report task is edited; in all
    // other cases they restart at -1.
    if (!(FCopy.TaskType == ttReport && !FIsNew)) {
        FCopy.Manager01 = -1;
        FCopy.Manager02 = -1;
    }
    FCopy.OptionData = 0;
    const TCaptions captions = CaptionsOf(FCopy.TaskType);
    SetTitle(QLatin1String(FIsNew ? captions.New : captions.Edit));
    setWindowTitle(QLatin1String(FIsNew ? captions.New : captions.Edit));
    FComment = FCopy.TaskType == ttPhoneList ? PhoneComment : QLatin1String(captions.Comment);
    La_Comment->setText(FComment);
    // A new task ignores the caller's ID, period, day and time. The -1 is also the ID that
    // CheckInput hands to the name check.
    if (FIsNew) {
        FCopy.ID = -1;
        FCopy.ScheduleType = skDaily;
        FCopy.DayOfWeek = 1;
        FCopy.RunTime = 0;
        FCopy.NextRunTime = 0;
    } else {
        EB_Name->setText(FCopy.Name());
        // A RunTime of 48600 shows as 13:30. QTime wraps at midnight, so 86400 would show as
        // 00:00.
        te_Time->setTime(QTime(0, 0).addSecs(FCopy.RunTime));
    }
    const int day = FCopy.DayOfWeek;
    // A period beyond skMonthly falls back to the first entry. SchTypeChanged is called by hand
    // because its signal is not connected yet, and the day list must be filled before a day can be
    // selected.
    cb_SchType->setCurrentIndex(FCopy.ScheduleType <= skMonthly ? FCopy.ScheduleType : 0);
    SchTypeChanged();
    // Stored days count from 1 and list rows from 0: weekly day 3 selects row 2, Wednesday, and
    // monthly day 32 selects row 31, the end of the month. A day outside the list leaves the first
    // row selected.
    if (!FIsNew && FCopy.ScheduleType != skDaily && day >= 1 && day <= cb_DaySelect->count()) {
        cb_DaySelect->setCurrentIndex(day - 1);
    }
    FLoading = false;
    connect(EB_Name, &QLineEdit::textChanged, this, &TFE_ScheduleTask::InputChanged);
    connect(cb_DaySelect, &QComboBox::currentIndexChanged, this, &TFE_ScheduleTask::InputChanged);
    connect(te_Time, &QTimeEdit::timeChanged, this, &TFE_ScheduleTask::InputChanged);
    connect(cb_SchType, &QComboBox::currentIndexChanged, this, &TFE_ScheduleTask::SchTypeChanged);
    InputChanged();
}

bool TFE_ScheduleTask::Execute(QWidget* Owner, bool IsNew, const TNameCheck& NameCheck, TScheduleTaskData& Task,
                               const TExec& Exec, const QString& PhoneComment) {
    TFE_ScheduleTask form(Owner, IsNew, NameCheck, Task, PhoneComment);
    // CheckInput runs only after acceptance and rereads the controls, so a blank or taken name is
    // still refused if Exec reports Accepted by another route than the OK button. On false, Task
    // is left untouched.
    if (Exec(form) != QDialog::Accepted || !form.CheckInput()) {
        return false;
    }
    Task = form.FCopy;
    return true;
}

void TFE_ScheduleTask::InputChanged() {
    if (FLoading) {
        return;
    }
    BTN_OK->setEnabled(CheckInput());
    ShowDateRange();
}

// Validates and stores in one pass, so a false result can leave FCopy partly updated. An empty
// name returns before period, day and time are stored; a taken name still lets them through.
bool TFE_ScheduleTask::CheckInput() {
    const QString name = EB_Name->text().trimmed().left(kScheduleNameMax);
    FCopy.SetName(name);
    if (name.isEmpty()) {
        La_Comment->setText(QStringLiteral("Please, input Schedule name."));
        return false;
    }
    // Another task of the list with this name: OK stays disabled, and the operator is told why.
    const bool taken = FNameCheck && FNameCheck(FCopy.ID, name) != 0;
    // An empty FNameCheck counts as "not taken", so names are then not compared at all.
    bool result = !taken;
    const int type = cb_SchType->currentIndex();
    if (type < 0) {
        La_Comment->setText(QStringLiteral(" Select Schedule Type."));
        return false;
    }
    La_Comment->setText(taken ? QStringLiteral(" A task named \"%1\" exists already; choose another name.").arg(name)
                              : FComment);
    FCopy.ScheduleType = static_cast<std::uint8_t>(type);
    if (type == skWeekly || type == skMonthly) {
        // A weekly or monthly task without a chosen day cannot be saved.
        const int day = cb_DaySelect->currentIndex();
        // With no row selected, currentIndex is -1: the result turns false and DayOfWeek becomes
        // 0. A daily task skips this block and keeps its previous DayOfWeek.
        result = result && day >= 0;
        FCopy.DayOfWeek = day + 1;
    }
    FCopy.RunTime = SecondsOf(te_Time->time());
    return result;
}

void TFE_ScheduleTask::SchTypeChanged() {
    const int type = cb_SchType->currentIndex();
    FCopy.ScheduleType = static_cast<std::uint8_t>(std::max(type, 0));
    // Clearing and refilling the combo moves its current index. Without the blocker each move
    // would run InputChanged against a half-built list.
    const QSignalBlocker block(cb_DaySelect);
    cb_DaySelect->clear();
    if (type == skWeekly) {
        for (const char* d : kDays) {
            cb_DaySelect->addItem(QLatin1String(d));
        }
        La_DOW->setText(QStringLiteral("Day of the week"));
    } else if (type == skMonthly) {
        for (int d = 1; d <= 31; ++d) {
            cb_DaySelect->addItem(QString::number(d));
        }
        cb_DaySelect->addItem(QStringLiteral("End of the month"));
        La_DOW->setText(QStringLiteral("Day of the month"));
    }
    const bool days = type == skWeekly || type == skMonthly;
    cb_DaySelect->setEnabled(days);
    La_DOW->setEnabled(days);
    // Weekly and monthly start on their first day, so a change of period drops the day chosen
    // before. Daily has no selection.
    cb_DaySelect->setCurrentIndex(days ? 0 : -1);
    La_Time->setEnabled(true);
    te_Time->setEnabled(true);
    if (FCopy.TaskType == ttConfigBackup) {
        BTN_OK->setText(QStringLiteral("&OK"));
    }
    // The blocked combo sent no signal, so the check and the date range are refreshed here.
    InputChanged();
}

// Builds the text from the controls, not from FCopy. A daily task at 02:30 reads "Last Day - 00 :
// 00 ~ 02 : 30".
void TFE_ScheduleTask::ShowDateRange() {
    const QString t = te_Time->time().toString(QStringLiteral("HH : mm"));
    QString text;
    switch (cb_SchType->currentIndex()) {
    case skDaily:
        text = QStringLiteral("Last Day - 00 : 00 ~ ") + t;
        break;
    case skWeekly:
        text = QStringLiteral("6 days ago - 00 : 00 ~ Last week ") + cb_DaySelect->currentText() + QLatin1Char(' ') + t;
        break;
    case skMonthly:
        // Row 31 follows the rows for days 1 to 31 and is the end-of-month entry, which needs its
        // own wording.
        if (cb_DaySelect->currentIndex() == 31) {
            text = QStringLiteral("The first day of the month - 00 : 00 ~ End of the month ") + t;
        } else {
            text = QStringLiteral("The first day of the month - 00 : 00 ~ The ") + cb_DaySelect->currentText() +
                   QStringLiteral("th of each month ") + t;
        }
        break;
    default:
        break;
    }
    PN_DateRange->setText(text);
}

} // namespace kro::console
