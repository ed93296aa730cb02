#pragma once
// TFE_ScheduleTask: the editor of one scheduled task (name, period, day and time). It works on a private copy of
// the caller's record and copies it back only when the operator confirms.

#include "common/ui/CU_BaseWin.h"

#include "common/ScheduleRecords.h"

#include <QString>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace kro::console {

class TFE_ScheduleTask : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    // (task ID, name) -> 0 when no other task of the list has this name.
    using TNameCheck = std::function<int(std::int32_t ID, const QString& Name)>;
    using TExec = std::function<int(QDialog& Dialog)>;

    TFE_ScheduleTask(QWidget* Owner, bool IsNew, TNameCheck NameCheck, const TScheduleTaskData& Task,
                     const QString& PhoneComment = QString());

    // Shows the editor modally through Exec; true when the operator pressed OK: Task then holds the edit.
    static bool Execute(QWidget* Owner, bool IsNew, const TNameCheck& NameCheck, TScheduleTaskData& Task,
                        const TExec& Exec, const QString& PhoneComment = QString());

    const TScheduleTaskData& Copy() const { return FCopy; }
    bool CheckInput();
    void ShowDateRange();
    void SchTypeChanged();

    QLineEdit* EB_Name = nullptr;
    QComboBox* cb_SchType = nullptr;
    QComboBox* cb_DaySelect = nullptr;
    QLabel* La_DOW = nullptr;
    QTimeEdit* te_Time = nullptr;
    QLabel* La_Time = nullptr;
    QLabel* PN_DateRange = nullptr;
    QLabel* La_Comment = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

private:
    void InputChanged();

    bool FIsNew;
    TNameCheck FNameCheck;
    TScheduleTaskData FCopy;
    QString FComment; // the header comment, shown again once the input is complete
    bool FLoading = true;
};

} // namespace kro::console
