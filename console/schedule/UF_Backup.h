#pragma once
// TFM_Backup: the schedule of the server's data backup, the one task of type 6 named "BackUpSchedule" (daily,
// weekly or none, its time, its day, overwrite), and the request for one backup now.

#include "console/schedule/U_ScheduleStore.h"

#include <QDialog>

#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace kro::console {

class TFM_Backup : public QDialog {
    Q_OBJECT
public:
    enum TChoice { Daily = 0, Weekly = 1, None = 2 };

    TFM_Backup(QWidget* Owner, TDeviceEditorContext Context);
    ~TFM_Backup() override;

    // Shows the dialog modally.
    static void Execute(QWidget* Owner, const TDeviceEditorContext& Context);

    void FormShow();
    void SchTypeChanged();
    void BTN_OKClick();
    void BTN_NowClick();
    bool SaveSchedule(TScheduleTaskData& Task);
    std::int32_t StoredID() const { return FStoredID; }

    QLabel* La_Comment = nullptr;
    QComboBox* cb_SchType = nullptr;
    QGroupBox* rb_DaySelect = nullptr;
    QButtonGroup* Days = nullptr;
    QGroupBox* gb_DateTime = nullptr;
    QTimeEdit* te_Time = nullptr;
    QCheckBox* CB_Override = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;
    QPushButton* BTN_Now = nullptr;

private:
    void UpdateOK();

    TScheduleStore FStore;
    std::unique_ptr<TKeyThrottleOff> FThrottle;
    TScheduleTaskData FTask;
    std::int32_t FStoredID = -1;
};

} // namespace kro::console
