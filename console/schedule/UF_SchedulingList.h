#pragma once
// TFM_Scheduling: the list of the scheduled tasks of one type (configuration backups, reports of the focused node,
// updates of the IP table from the phone-system server). It adds, edits and deletes tasks in table Schedule,
// tells the server of every change and asks it to run the job once.

#include "common/ui/CU_BaseWin.h"

#include "console/schedule/U_ScheduleStore.h"
#include "console/services/U_ConsoleServices.h"

#include "common/ScheduleRecords.h"

#include <QString>

#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kro::console {

class TManageObj;

struct TSchedulingContext {
    TDeviceEditorContext Editor;
    // The node focused in the main screen's device tree (the report's target); none: the root.
    std::function<TManageObj*()> Focused;
    // The server's answer to 1611 into the options: false when no answer came.
    std::function<bool()> AskDownloadServer;

    static TSchedulingContext FromDataModule();
    void CompleteDefaults();
};

class TFM_Scheduling : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    enum TColumn { Col_ID, Col_Name, col_NodeName, Col_Type, Col_DayOfWeek, Col_Time, ColumnCount };

    TFM_Scheduling(QWidget* Owner, std::uint8_t TaskType, TSchedulingContext Context);
    ~TFM_Scheduling() override;

    std::uint8_t TaskType() const { return FTaskType; }
    // The list's tasks in row order.
    const std::vector<TStoredTask>& Tasks() const { return FTasks; }

    // Type 3: the phone-system server's settings; false (the error box shown) when no download address is set.
    bool CheckDownloadServer();
    void LoadTasks();
    void ShowTask(int Row);
    // 0 when no other task of the list has exactly Name; else 1 for a new task (ID -1), 2 for a stored one.
    int NameInUse(std::int32_t ID, const QString& Name) const;
    bool EditConfigBackupTask(bool IsNew);
    bool EditReportTask(bool IsNew);
    bool EditIPUpdateTask(bool IsNew);
    void BTN_NewClick(bool IsNew);
    void BTN_DeleteClick();
    void BTN_NowClick();
    int FocusedRow() const;
    void FocusRow(int Row);
    void UpdateButtons();

    QTreeWidget* TL_ScheduleList = nullptr;
    QLabel* La_Comment = nullptr;
    QPushButton* BTN_New = nullptr;
    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* BTN_Now = nullptr;
    QPushButton* BTN_Close = nullptr;

private:
    // Runs the editor on Task (a copy of the focused task when editing); true when the operator confirmed.
    bool EditTask(bool IsNew, TStoredTask& Task);
    // Stores the edit with Data as its blob (none: the record itself) and adds its row (new) or redraws the
    // focused one; false (the list unchanged) when it was not stored.
    bool SaveTask(bool IsNew, TStoredTask& Task, const std::optional<QByteArray>& Data);
    QString PhoneComment() const;

    std::uint8_t FTaskType;
    TSchedulingContext FContext;
    TScheduleStore FStore;
    std::unique_ptr<TKeyThrottleOff> FThrottle;
    std::vector<TStoredTask> FTasks;
};

// Opens the list of Type modally. OpenSetupTelephony: the IP-table list needs the download server's settings.
TOperationResult ShowSchedulingList(QWidget* Owner, std::uint8_t Type, const TSchedulingContext& Context);

// The names of the period kinds and the short day names.
QString ScheduleTypeName(std::uint8_t Type);
QString ShortDayName(std::int32_t Day);

} // namespace kro::console
