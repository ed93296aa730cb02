/*
 * Edits the settings of one firmware task in a dialog and gives them back through Execute. The
 * constructor fills the widgets from the context's defaults or, for a task with an identifier,
 * from the stored task. InputChanged runs on changes to the inputs and decides whether Ok is
 * enabled, while CheckAndStore does the final check and writes the widgets into FTask. The two
 * sides must agree on the stored forms: times are seconds after midnight, -1 stands for a window
 * that does not apply, and the week days are bits of one byte.
 */
#include "console/fwupgrade/UF_FWUpgradeSetup.h"

#include "console/fwupgrade/U_FirmwareImages.h"

#include "console/fwupgrade/U_FWUpgradePages.h"

#include "common/CU_Utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace kro::console {

namespace {

// An upgrade window must last this long.
constexpr int kMinimumWindowSeconds = 600;

// Gives seconds after midnight, the unit of the task record: 01:30 becomes 5400 and 23:59 becomes
// 86340.
int SecondsOf(const QTimeEdit* Edit) {
    return Edit->time().msecsSinceStartOfDay() / 1000;
}

} // namespace

TFM_FWUpgradeSetup::TFM_FWUpgradeSetup(QWidget* Owner, TFWUpgradeSetupContext Context, const TFirmwareTaskRec& Task)
    : TFM_BaseWin(Owner, 520, 420), FContext(std::move(Context)), FTask(Task) {
    setObjectName(QStringLiteral("FM_FWUpgradeSetup"));
    setWindowTitle(QStringLiteral("  Firmware upgrade task setup"));
    SetHeaderHeight(52);
    QWidget* body = AddBody(52);
    auto* grid = new QGridLayout(body);
    // Creates an editor, stores it in the member passed by reference and returns it for the grid.
    // The start value is set before the connection, so creating an editor does not call
    // InputChanged while other widgets are still null.
    const auto time = [&](QTimeEdit*& Edit, const QTime& Value) {
        Edit = new QTimeEdit(Value, body);
        Edit->setDisplayFormat(QStringLiteral("HH:mm"));
        connect(Edit, &QTimeEdit::timeChanged, this, &TFM_FWUpgradeSetup::InputChanged);
        return Edit;
    };
    EB_TaskName = new QLineEdit(body);
    EB_TaskName->setMaxLength(60);
    EB_Comments = new QLineEdit(body);
    EB_Comments->setMaxLength(60);
    CB_ImageFile = new QComboBox(body);
    CB_UpgradeFlash = new QComboBox(body);
    La_Flash = new QLabel(QStringLiteral("Upgrade Flash"), body);
    CB_Reboot = new QCheckBox(QStringLiteral(" Reboot after upgrade"), body);
    grid->addWidget(new QLabel(QStringLiteral("Task Name"), body), 0, 0);
    grid->addWidget(EB_TaskName, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Comments"), body), 1, 0);
    grid->addWidget(EB_Comments, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Firmware Image"), body), 2, 0);
    grid->addWidget(CB_ImageFile, 2, 1, 1, 3);
    grid->addWidget(La_Flash, 3, 0);
    grid->addWidget(CB_UpgradeFlash, 3, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Update Time"), body), 4, 0);
    grid->addWidget(time(EB_UpgradeTime1, QTime(0, 0)), 4, 1);
    grid->addWidget(time(EB_UpgradeTime2, QTime(23, 59)), 4, 2);
    grid->addWidget(CB_Reboot, 5, 0, 1, 4);
    auto* days = new QHBoxLayout;
    const char* names[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // The order of the names fixes the stored bits: index 0 is Monday and index 6 is Sunday.
    for (int d = 0; d < 7; ++d) {
        cb_Days[d] = new QCheckBox(QLatin1String(names[d]), body);
        connect(cb_Days[d], &QCheckBox::toggled, this, &TFM_FWUpgradeSetup::InputChanged);
        days->addWidget(cb_Days[d]);
    }
    grid->addWidget(new QLabel(QStringLiteral("Day of the week"), body), 6, 0);
    grid->addLayout(days, 6, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Rebooting Time"), body), 7, 0);
    grid->addWidget(time(EB_RebootTime1, QTime(0, 0)), 7, 1);
    grid->addWidget(time(EB_RebootTime2, QTime(23, 59)), 7, 2);
    BTN_Ok = new QPushButton(QStringLiteral("&Ok"), body);
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), body);
    BTN_Ok->setEnabled(false);
    grid->addWidget(BTN_Ok, 8, 2);
    grid->addWidget(BTN_Cancel, 8, 3);
    connect(BTN_Ok, &QPushButton::clicked, this, &TFM_FWUpgradeSetup::BTN_OkClick);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    SetTitle(QStringLiteral(" Model : ") + ModelDisplayName(FTask.ModelCode));
    SetComment(QStringLiteral("%1 %2").arg(FTask.DeviceCount).arg(FTask.DeviceCount == 1 ? "Device" : "Devices"));
    // A model without flash items gets no bank choice; hiding the box is also what makes
    // CheckAndStore store -1 as its bank.
    const QStringList banks = FlashItems(FTask.ModelCode);
    CB_UpgradeFlash->addItems(banks);
    CB_UpgradeFlash->setVisible(!banks.isEmpty());
    La_Flash->setVisible(!banks.isEmpty());
    // The images of the model's image model: its own group and the family groups that serve it.
    const int imageModel = ImageModelOf(FTask.ModelCode);
    // The prompt must stay first and the reboot entry last: index 0 counts as nothing chosen, and
    // a retry finds the reboot entry at count - 1.
    CB_ImageFile->addItem(kSelectImage);
    for (const TImageGroup& group : FContext.Images) {
        if (group.ModelCode == imageModel || FamilyServes(group.Key, imageModel)) {
            CB_ImageFile->addItems(group.Files);
        }
    }
    CB_ImageFile->addItem(kRebootOnly);
    CB_ImageFile->setCurrentIndex(0);
    // From here on, setting a time or a day can already call InputChanged, so the widgets it reads
    // must exist by now.
    EB_UpgradeTime1->setTime(TimeOfSeconds(FContext.DefaultFrom));
    // An end of 0 leaves the 23:59 the editor was created with.
    if (FContext.DefaultTo != 0) {
        EB_UpgradeTime2->setTime(TimeOfSeconds(FContext.DefaultTo));
    }

    if (FTask.TaskID != 0) {
        EB_TaskName->setText(FirmwareTaskName(FTask));
        EB_Comments->setText(FirmwareTaskComments(FTask));
        if (FTask.RebootOnly != 0) {
            CB_ImageFile->setCurrentIndex(CB_ImageFile->count() - 1);
            CB_UpgradeFlash->setCurrentIndex(0);
        } else {
            const int image = CB_ImageFile->findText(FirmwareTaskImage(FTask));
            // findText gives -1 for an image that is no longer offered. The prompt then stays
            // selected, and Ok remains disabled until the operator picks another image.
            if (image > 0) {
                CB_ImageFile->setCurrentIndex(image);
            }
            if (!banks.isEmpty()) {
                // Finds the item whose text begins with the stored bank number, and falls back to
                // the first item when none does.
                int bank = 0;
                for (int i = 0; i < banks.size(); ++i) {
                    if (banks[i].startsWith(QString::number(FTask.FlashBank))) {
                        bank = i;
                    }
                }
                CB_UpgradeFlash->setCurrentIndex(bank);
            } else {
                FTask.FlashBank = -1;
            }
            // Restored only for an image task, because a reboot-only task stores -1 for both
            // times; its editors keep the default window.
            EB_UpgradeTime1->setTime(TimeOfSeconds(FTask.UpgradeStart));
            EB_UpgradeTime2->setTime(TimeOfSeconds(FTask.UpgradeEnd));
        }
        const bool reboot = FTask.RebootAfter != 0;
        CB_Reboot->setChecked(reboot);
        for (int d = 0; d < 7; ++d) {
            // The day at index d sits in bit d + 1, the layout CheckAndStore writes.
            cb_Days[d]->setChecked(reboot && (FTask.RebootDays & (1 << (d + 1))) != 0);
        }
        // Without a stored reboot the times may be -1, so both editors go to 00:00. Equal times
        // fail RebootSettingsValid, so ticking the reboot box then also calls for a time window.
        EB_RebootTime1->setTime(reboot ? TimeOfSeconds(FTask.RebootStart) : QTime(0, 0));
        EB_RebootTime2->setTime(reboot ? TimeOfSeconds(FTask.RebootEnd) : QTime(0, 0));
    } else {
        CB_UpgradeFlash->setCurrentIndex(0);
    }
    connect(EB_TaskName, &QLineEdit::textChanged, this, &TFM_FWUpgradeSetup::InputChanged);
    connect(EB_Comments, &QLineEdit::textChanged, this, &TFM_FWUpgradeSetup::InputChanged);
    connect(CB_ImageFile, &QComboBox::currentIndexChanged, this, &TFM_FWUpgradeSetup::InputChanged);
    connect(CB_UpgradeFlash, &QComboBox::currentIndexChanged, this, &TFM_FWUpgradeSetup::InputChanged);
    connect(CB_Reboot, &QCheckBox::toggled, this, &TFM_FWUpgradeSetup::InputChanged);
    // The connections above come after the filling, so this call sets the first state of Ok from
    // the finished form.
    InputChanged();
}

// The caller's Task is replaced as a whole, and only after acceptance; on cancel the edits are
// dropped with the form.
bool TFM_FWUpgradeSetup::Execute(QWidget* Owner, TFWUpgradeSetupContext Context, TFirmwareTaskRec& Task) {
    TFM_FWUpgradeSetup form(Owner, std::move(Context), Task);
    if (form.exec() == QDialog::Rejected) {
        return false;
    }
    Task = form.Task();
    return true;
}

// Needs at least one day and two different times. The order of the times is not tested, so 23:00
// to 01:00 passes while 02:00 to 02:00 does not.
bool TFM_FWUpgradeSetup::RebootSettingsValid() const {
    bool day = false;
    for (const QCheckBox* d : cb_Days) {
        day = day || d->isChecked();
    }
    return day && EB_RebootTime1->time() != EB_RebootTime2->time();
}

void TFM_FWUpgradeSetup::InputChanged() {
    const QString image = CB_ImageFile->currentText();
    const bool rebootOnly = image == kRebootOnly;
    // A reboot-only task always reboots, so its check box is hidden and ticked below instead of
    // being offered.
    CB_Reboot->setVisible(!rebootOnly);
    bool ok = false;
    if (CB_ImageFile->currentIndex() <= 0) {
        ok = false;
    } else if (rebootOnly) {
        // If the box was not ticked, this calls InputChanged again through its toggled signal. The
        // inner call finds it ticked already, no further signal follows, and the recursion ends
        // there.
        CB_Reboot->setChecked(true);
        ok = RebootSettingsValid();
    } else {
        const int from = SecondsOf(EB_UpgradeTime1);
        const int to = SecondsOf(EB_UpgradeTime2);
        ok = from < to && to - from >= kMinimumWindowSeconds;
        if (CB_Reboot->isChecked()) {
            ok = RebootSettingsValid();
        }
    }
    BTN_Ok->setEnabled(ok);
}

// Without a ShowError hook the message is dropped, and a refused Ok is then noticed only by the
// beep.
void TFM_FWUpgradeSetup::Error(const QString& Text) const {
    if (FContext.ShowError) {
        FContext.ShowError(QStringLiteral(" Error"), Text);
    }
}

// Writes into FTask as it goes, so after a false result FTask may be partly updated and should not
// be used. An empty name does not stop the run, so one press can report the name and a further
// problem together. InputChanged does not look at the name, which makes this the place where an
// empty one is refused.
bool TFM_FWUpgradeSetup::CheckAndStore() {
    bool result = true;
    const QString name = EB_TaskName->text().trimmed();
    SetFirmwareTaskName(FTask, name);
    if (name.isEmpty()) {
        Error(QStringLiteral(" Task name must be entered."));
        result = false;
    }
    SetFirmwareTaskComments(FTask, EB_Comments->text().trimmed());
    if (CB_ImageFile->currentIndex() <= 0) {
        Error(QStringLiteral("Please, Select Image file."));
        return false;
    }
    SetFirmwareTaskUser(FTask, FContext.OperatorID);
    const bool rebootOnly = CB_ImageFile->currentText() == kRebootOnly;
    FTask.RebootOnly = rebootOnly ? 1 : 0;
    if (rebootOnly) {
        // Clears the upgrade window, image name and version, so that a retried task switched to
        // reboot only does not keep values from its earlier image.
        FTask.UpgradeStart = FTask.UpgradeEnd = -1;
        SetFirmwareTaskImage(FTask, QString());
        FTask.ImageMajor = FTask.ImageMinor = 0;
        FTask.ImageBuild = 0;
    } else {
        const QString image = CB_ImageFile->currentText().trimmed();
        const std::optional<TImageName> parsed = ParseImageName(image);
        // A file name that cannot be parsed is still accepted: its name is stored and the version
        // becomes 0.0.0.
        FTask.ImageMajor = parsed ? static_cast<std::uint16_t>(parsed->Major) : 0;
        FTask.ImageMinor = parsed ? static_cast<std::uint16_t>(parsed->Minor) : 0;
        FTask.ImageBuild = parsed ? parsed->Patch : 0;
        FTask.UpgradeStart = SecondsOf(EB_UpgradeTime1);
        FTask.UpgradeEnd = SecondsOf(EB_UpgradeTime2);
        SetFirmwareTaskImage(FTask, image);
    }
    // The bank is the first character of the item, so an item beginning with "2" stores 2, and
    // bank numbers must be single digits. isVisibleTo asks whether the box would show once the
    // dialog does, so the result does not depend on the dialog being on screen.
    FTask.FlashBank = CB_UpgradeFlash->isVisibleTo(this) && CB_UpgradeFlash->currentIndex() >= 0
                          ? CB_UpgradeFlash->currentText().left(1).toInt()
                          : -1;
    FTask.RebootAfter = CB_Reboot->isChecked() ? 1 : 0;
    if (rebootOnly && FTask.RebootAfter == 0) {
        Error(QStringLiteral("Please, set up Reboot task options."));
        return false;
    }
    // The reboot fields are reset even if the boxes still hold days and times. The result is
    // returned instead of true because the name may have failed earlier.
    if (FTask.RebootAfter == 0) {
        FTask.RebootDays = 0;
        FTask.RebootStart = FTask.RebootEnd = -1;
        return result;
    }
    std::uint8_t days = 0;
    for (int d = 0; d < 7; ++d) {
        // Monday is bit 1 and Sunday bit 7, with bit 0 unused: Monday and Wednesday give 2 + 8 =
        // 10, and the whole week gives 254, which still fits the byte.
        days |= cb_Days[d]->isChecked() ? static_cast<std::uint8_t>(1 << (d + 1)) : 0;
    }
    FTask.RebootDays = days;
    FTask.RebootStart = SecondsOf(EB_RebootTime1);
    FTask.RebootEnd = SecondsOf(EB_RebootTime2);
    if (days == 0) {
        Error(QStringLiteral(" You must select the day of the week."));
        return false;
    }
    return result;
}

// The dialog closes only after the settings have been stored. Otherwise it stays open with the
// input kept and sounds the context's beep, or the application's when no hook is set.
void TFM_FWUpgradeSetup::BTN_OkClick() {
    if (CheckAndStore()) {
        accept();
    } else if (FContext.Beep) {
        FContext.Beep();
    } else {
        QApplication::beep();
    }
}

} // namespace kro::console
