#pragma once
// The second step of a new or retried firmware task: its name and comments, the image (only those of the image
// store that fit the task's model) or a reboot only, the flash bank, the upgrade window, and the optional reboot
// with its week days and window.

#include "console/fwupgrade/UF_FTPClient.h"

#include "common/FirmwareRecords.h"
#include "common/ui/CU_BaseWin.h"

#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace kro::console {

struct TFWUpgradeSetupContext {
    std::vector<TImageGroup> Images;
    QString OperatorID;
    // The options' default upgrade window, seconds after midnight (an end of 0: none).
    int DefaultFrom = 0;
    int DefaultTo = 0;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<void()> Beep;
};

class TFM_FWUpgradeSetup : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    static inline const QString kSelectImage = QStringLiteral("-- Select Firmware Image --");
    static inline const QString kRebootOnly = QStringLiteral("-- Reboot Only --");

    // True unless cancelled; Task then holds the settings.
    static bool Execute(QWidget* Owner, TFWUpgradeSetupContext Context, TFirmwareTaskRec& Task);

    TFM_FWUpgradeSetup(QWidget* Owner, TFWUpgradeSetupContext Context, const TFirmwareTaskRec& Task);

    // The input check of every change: whether Ok may be pressed.
    void InputChanged();
    // True when the settings are complete; they are then in Task().
    bool CheckAndStore();
    void BTN_OkClick();
    const TFirmwareTaskRec& Task() const { return FTask; }

    QLineEdit* EB_TaskName = nullptr;
    QLineEdit* EB_Comments = nullptr;
    QComboBox* CB_ImageFile = nullptr;
    QComboBox* CB_UpgradeFlash = nullptr;
    QLabel* La_Flash = nullptr;
    QTimeEdit* EB_UpgradeTime1 = nullptr;
    QTimeEdit* EB_UpgradeTime2 = nullptr;
    QCheckBox* CB_Reboot = nullptr;
    QCheckBox* cb_Days[7] = {};
    QTimeEdit* EB_RebootTime1 = nullptr;
    QTimeEdit* EB_RebootTime2 = nullptr;
    QPushButton* BTN_Ok = nullptr;
    QPushButton* BTN_Cancel = nullptr;

private:
    bool RebootSettingsValid() const;
    void Error(const QString& Text) const;

    TFWUpgradeSetupContext FContext;
    TFirmwareTaskRec FTask;
};

} // namespace kro::console
