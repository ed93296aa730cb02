/*
 * Edits the single database backup task held in the schedule store and can request an immediate
 * backup. Execute creates the dialog, has FormShow load the stored row into the controls, and only
 * then runs it. FStoredID links the steps: -1 means that no schedule is stored, and other values
 * tell BTN_OKClick which task to delete when None is chosen. For Daily or Weekly the controls are
 * copied into FTask, and SaveSchedule looks up the current row again before it writes.
 */
#include "console/schedule/UF_Backup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>

namespace kro::console {

namespace {

// The position is also the button ID in Days, one less than the stored DayOfWeek.
const std::array<const char*, 7> kDays{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

} // namespace

// The comma expression completes the context's defaults before the context is moved into FStore;
// the parameter must not be used after that. Nothing is loaded here, so FormShow has to follow.
TFM_Backup::TFM_Backup(QWidget* Owner, TDeviceEditorContext Context)
    : QDialog(Owner), FStore((Context.CompleteDefaults(), std::move(Context))),
      FTask(TScheduleTaskData::New(ttDatabaseBackup)) {
    setObjectName(QStringLiteral("FM_Backup"));
    setWindowTitle(QStringLiteral("Backup Schedule"));
    // Built on the context inside FStore, not on the moved parameter. FStore is declared before
    // FThrottle and so is destroyed after it.
    FThrottle = std::make_unique<TKeyThrottleOff>(FStore.Context());
    FTask.SetName(QLatin1String(kDataBackupTaskName));
    FTask.DayOfWeek = 1;

    auto* layout = new QVBoxLayout(this);
    La_Comment = new QLabel(this);
    layout->addWidget(La_Comment);
    cb_SchType = new QComboBox(this);
    cb_SchType->setObjectName(QStringLiteral("cb_SchType"));
    cb_SchType->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("None")});
    layout->addWidget(cb_SchType);
    rb_DaySelect = new QGroupBox(QStringLiteral(" Day of the week "), this);
    auto* days = new QGridLayout(rb_DaySelect);
    Days = new QButtonGroup(this);
    for (int i = 0; i < 7; ++i) {
        auto* b = new QRadioButton(QLatin1String(kDays[static_cast<std::size_t>(i)]), rb_DaySelect);
        Days->addButton(b, i);
        // Fills the grid down the columns, four to a column: Friday, index 4, lands in row 0 of
        // column 1.
        days->addWidget(b, i % 4, i / 4);
    }
    layout->addWidget(rb_DaySelect);
    gb_DateTime = new QGroupBox(QStringLiteral("Time "), this);
    auto* timeLayout = new QHBoxLayout(gb_DateTime);
    te_Time = new QTimeEdit(gb_DateTime);
    te_Time->setDisplayFormat(QStringLiteral("HH:mm"));
    timeLayout->addWidget(te_Time);
    layout->addWidget(gb_DateTime);
    CB_Override = new QCheckBox(QStringLiteral("OverWrite"), this);
    layout->addWidget(CB_Override);
    auto* buttons = new QHBoxLayout;
    BTN_Now = new QPushButton(QStringLiteral("&Now"), this);
    BTN_OK = new QPushButton(QStringLiteral("&OK"), this);
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    buttons->addWidget(BTN_Now);
    buttons->addStretch();
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);

    connect(cb_SchType, &QComboBox::currentIndexChanged, this, &TFM_Backup::SchTypeChanged);
    connect(Days, &QButtonGroup::idClicked, this, &TFM_Backup::UpdateOK);
    connect(BTN_OK, &QPushButton::clicked, this, &TFM_Backup::BTN_OKClick);
    connect(BTN_Now, &QPushButton::clicked, this, &TFM_Backup::BTN_NowClick);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFM_Backup::~TFM_Backup() = default;

void TFM_Backup::Execute(QWidget* Owner, const TDeviceEditorContext& Context) {
    TFM_Backup form(Owner, Context);
    form.FormShow();
    // Runs through the context's Admin, using the copy held by this form.
    form.FStore.Context().Admin.Exec(form);
}

// Puts the stored schedule into the controls. A failed load is reported and then handled like an
// empty store, with None selected and no stored ID. If there are several rows, only the first is
// used.
void TFM_Backup::FormShow() {
    La_Comment->setText(QStringLiteral(" Set the backup configuration (Only Data Folder)"));
    cb_SchType->setCurrentIndex(Daily);
    QString error;
    const std::optional<std::vector<TStoredTask>> rows = FStore.Load(ttDatabaseBackup, &error);
    if (!rows) {
        FStore.Context().Admin.ShowError(QStringLiteral(" Error"),
                                         QStringLiteral("The backup schedule could not be read: ") + error);
    }
    if (!rows || rows->empty()) {
        cb_SchType->setCurrentIndex(None);
        BTN_OK->setText(QStringLiteral("&OK"));
        BTN_OK->setToolTip(QString());
        FStoredID = -1;
    } else {
        const TScheduleTaskData& stored = rows->front().Task;
        // Set before the combo changes, because that change can run SchTypeChanged, which reads
        // FStoredID.
        FStoredID = stored.ID;
        te_Time->setTime(QTime(0, 0).addSecs(stored.RunTime));
        // Only daily and weekly map directly to the combo. A stored monthly value, 2, would land
        // on None, so it is shown as Daily instead.
        cb_SchType->setCurrentIndex(stored.ScheduleType <= skWeekly ? int(stored.ScheduleType) : int(Daily));
        // DayOfWeek 3 selects button 2, Wednesday. A day without a button gives null and leaves
        // the selection unchanged.
        if (QAbstractButton* day = Days->button(stored.DayOfWeek - 1)) {
            day->setChecked(true);
        }
        CB_Override->setChecked(stored.Overwrite == 1);
        BTN_OK->setText(QStringLiteral("&Edit"));
        BTN_OK->setToolTip(QStringLiteral("Backup Schedule Edit"));
    }
    // The combo emits nothing when its index stays the same, as with a stored daily task, so the
    // enabled states are set explicitly.
    SchTypeChanged();
}

void TFM_Backup::SchTypeChanged() {
    const int choice = cb_SchType->currentIndex();
    rb_DaySelect->setEnabled(choice == Weekly);
    gb_DateTime->setEnabled(choice == Daily || choice == Weekly);
    te_Time->setEnabled(gb_DateTime->isEnabled());
    CB_Override->setEnabled(gb_DateTime->isEnabled());
    // With nothing stored or None chosen there is no schedule to edit, so the button loses its
    // "&Edit" caption.
    if (FStoredID < 0 || choice == None) {
        BTN_OK->setText(QStringLiteral("&OK"));
    }
    UpdateOK();
}

void TFM_Backup::UpdateOK() {
    // A weekly backup needs its day.
    BTN_OK->setEnabled(cb_SchType->currentIndex() != Weekly || Days->checkedId() >= 0);
}

void TFM_Backup::BTN_OKClick() {
    const int choice = cb_SchType->currentIndex();
    if (choice == None) {
        // With no stored task there is nothing to delete and the dialog just closes. FStoredID is
        // reset before the combo moves to Daily, so that SchTypeChanged already sees an empty
        // store.
        if (FStoredID >= 0 && FStore.Delete(FStoredID)) {
            BTN_OK->setText(QStringLiteral("&OK"));
            BTN_OK->setToolTip(QString());
            FStoredID = -1;
            te_Time->setTime(QTime(0, 0));
            cb_SchType->setCurrentIndex(Daily);
            CB_Override->setChecked(false);
        }
        accept();
        return;
    }
    // UpdateOK disables the button in this state, but the method is public and can be called
    // directly.
    if (choice == Weekly && Days->checkedId() < 0) {
        return;
    }
    FTask.ScheduleType = static_cast<std::uint8_t>(choice);
    // A daily task does not read the buttons and keeps the day already in FTask, initially 1.
    if (choice == Weekly) {
        FTask.DayOfWeek = Days->checkedId() + 1;
    }
    const QTime t = te_Time->time();
    // Seconds since midnight, in whole minutes: 02:30 gives 2 * 3600 + 30 * 60 = 9000.
    FTask.RunTime = t.hour() * 3600 + t.minute() * 60;
    FTask.Overwrite = CB_Override->isChecked() ? 1 : 0;
    if (SaveSchedule(FTask)) {
        accept();
    }
}

// Reads the store again so that the ID matches the row present now, not the one seen in FormShow.
// If that read fails, nothing is written and the dialog stays open.
bool TFM_Backup::SaveSchedule(TScheduleTaskData& Task) {
    QString error;
    const std::optional<std::vector<TStoredTask>> rows = FStore.Load(Task.TaskType, &error);
    if (!rows) {
        FStore.Context().Admin.ShowError(QStringLiteral(" Error"),
                                         QStringLiteral("The backup schedule could not be read: ") + error);
        return false;
    }
    // An existing row passes on its ID, which keeps this to one schedule; -1 marks a new task.
    Task.ID = rows->empty() ? -1 : rows->front().Task.ID;
    // The blob is the record as it is stored, its identifier included.
    if (!FStore.Save(Task, std::nullopt, true)) {
        return false;
    }
    FStoredID = Task.ID;
    return true;
}

// Independent of the controls: neither FTask nor the stored schedule is changed. The dialog closes
// only if the request succeeds, and declining the question leaves it open.
void TFM_Backup::BTN_NowClick() {
    if (!FStore.Context().Admin.AskYesNo(QStringLiteral(" Data Backup"),
                                         QStringLiteral(" Do you want to data backup now?"))) {
        return;
    }
    if (FStore.RunOnce(ttDatabaseBackup)) {
        accept();
    }
}

} // namespace kro::console
