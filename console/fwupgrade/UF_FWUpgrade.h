#pragma once
// The firmware upgrade manager: the server's upgrade tasks with their target devices and live states (polled
// every 3 seconds), the commands that create, retry, pause and delete tasks, and the pages of the image store and
// of the upgrade log.

#include "console/fwupgrade/UF_FTPClient.h"
#include "console/fwupgrade/UF_FWUpgradeLog.h"
#include "console/fwupgrade/U_FWUpgradeStates.h"
#include "console/fwupgrade/U_FWUpgradeStore.h"

#include "common/FirmwareRecords.h"
#include "common/ui/CU_BaseWin.h"

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kro::console {

class TDeviceList;

// What the window works with; the running console's by default, tests give their own.
struct TFWUpgradeContext {
    // 1283 and 1284 with the record, written without an answer: 0, or -1 when it was not written.
    std::function<std::int32_t(std::int32_t Code, const QByteArray& Task)> SendTask;
    // 1281 and 1282 with the record, without waiting: Done gets, later and on the GUI thread, the task identifier
    // the server gave (0 when it refused, -1 when no answer came). False when the request could not be written:
    // Done is not called then.
    using TTaskDone = std::function<void(std::int32_t TaskID)>;
    std::function<bool(std::int32_t Code, const QByteArray& Task, TTaskDone Done)> SubmitTask;
    // 1285; false when it was not written.
    std::function<bool(std::int32_t TaskID, const std::vector<std::int32_t>& Devices)> SendDevices;
    // Starts 1288; Done gets the number of records (-1 on a failure) and the records, later or at once. False
    // when nothing was sent (the link is down or busy): that poll is skipped.
    using TPollDone = std::function<void(int Count, const QByteArray& Records)>;
    std::function<bool(TPollDone Done)> Poll;
    TKroDatabase* Database = nullptr;
    TDeviceList* Devices = nullptr;
    // The logged-in operator's identifier.
    QString OperatorID;
    TFtpClientContext Ftp;
    TFWUpgradeLogHooks Log;
    // The target picker and the task setup; true when confirmed, the record filled.
    std::function<bool(QWidget* Owner, TFirmwareTaskRec& Task, std::vector<std::int32_t>& Devices)> PickTargets;
    std::function<bool(QWidget* Owner, TFirmwareTaskRec& Task, const TFM_FTPClient* Images)> SetupTask;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    std::function<QDateTime()> Now;

    static TFWUpgradeContext FromDataModule();
};

class TFM_FWUpgrade : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    enum TColumn { TLp1_Col_DeviceID = 0, TLp1_Col_Device, TLp1_Col_UpateFlag, TLp1_Col_State };
    enum TPage { pgInProgress = 0, pgImages, pgLog };

    // The window's result when its image server cannot be reached (mrAbort), and when it is set but did not
    // answer (mrRetry).
    static constexpr int kImageServerUnreachable = 3;
    static constexpr int kImageServerSilent = 4;

    // Shows the window modally; false when the site names no image server, or the window closed because its image
    // server could not be reached for its settings (the set-up is to be shown). A server that is set and did not
    // answer closes the window too, told to the operator, and gives true.
    static bool Execute(QWidget* Owner, TFWUpgradeContext Context);

    TFM_FWUpgrade(QWidget* Owner, TFWUpgradeContext Context);
    ~TFM_FWUpgrade() override;

    // Makes the image store and log pages; false when the site names no image server.
    bool CreatePages();

    // The poll (Timer1): started here, its answer taken when it comes; one at a time.
    void Timer1Timer();
    bool Polling() const { return FPolling; }
    // New (Retry false) and Retry: the task goes to the server without waiting; the window's task buttons rest until
    // its answer came (Busy).
    void BTN_RetryClick(bool Retry);
    void BTN_PauseClick();
    void BTN_DeleteClick();
    void FocusedNodeChanged();
    void UpdateHeader();

    // The state cell of a row, as the list draws it.
    TStateCell StateCellOf(const QTreeWidgetItem* Row) const;
    // The task of a task row or of its device row; none for none.
    const TFirmwareTaskRec* TaskOf(const QTreeWidgetItem* Row) const;
    QTreeWidgetItem* TaskRow(std::int32_t TaskID) const;
    bool Busy() const { return FBusy; }

    QTabWidget* cxPageControl1 = nullptr;
    QTreeWidget* TL_InPrograss = nullptr;
    QLabel* La_State = nullptr;
    QLabel* La_Selected = nullptr;
    QLabel* La_Success = nullptr;
    QLabel* La_Fail = nullptr;
    QLabel* La_Unable = nullptr;
    QLabel* La_InProgress = nullptr;
    QLabel* La_Rebooting = nullptr;
    QCheckBox* CB_Reboot = nullptr;
    QCheckBox* cb_Days[7] = {};
    QTimeEdit* EB_RebootTime1 = nullptr;
    QTimeEdit* EB_RebootTime2 = nullptr;
    QTimeEdit* EB_UpgradeTime1 = nullptr;
    QTimeEdit* EB_UpgradeTime2 = nullptr;
    QLineEdit* EB_Comments = nullptr;
    QLineEdit* EB_ImageFile = nullptr;
    QLineEdit* EB_NewVersion = nullptr;
    QPushButton* BTN_New = nullptr;
    QPushButton* BTN_Retry = nullptr;
    QPushButton* BTN_Pause = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* BTN_Close = nullptr;
    QTimer Timer1;
    TFM_FTPClient* ImageStore = nullptr;
    TFM_FWUpgradeLog* UpgradeLog = nullptr;

Q_SIGNALS:
    // A poll's answer was taken (or dropped while a New or Retry was under way).
    void PollDone();

private:
    struct TTask {
        TFirmwareTaskRec Rec;
        std::vector<std::int32_t> Devices;
        // Once the task ended: the state cell of each device as the server last logged it (the server resets the
        // devices' upgrade state when it drops a completed task).
        std::map<std::int32_t, TStateCell> EndedDevices;
    };
    QTreeWidgetItem* AddTaskRow(const TTask& Task);
    void FillDeviceRows(QTreeWidgetItem* Row, const std::vector<std::int32_t>& Devices);
    void RemoveTaskRow(QTreeWidgetItem* Row);
    void PollAnswered(int Count, const QByteArray& Records);
    // The rest of New or Retry once the server answered with the task's identifier (RowTaskID: the retried row's).
    void TaskAnswered(bool Retry, std::int32_t RowTaskID, TTask Task, std::int32_t TaskID);
    // The task buttons rest while a New or Retry waits for the server.
    void SetTaskButtonsResting(bool Resting);
    // True when the task, no longer listed by the server, ended rather than was deleted: its row stays with the
    // outcome (EndedNow set when it ended just now).
    bool KeepEnded(std::int32_t TaskID, bool& EndedNow);
    void ClearPanel();
    void ShowError(const QString& Text) const;

    TFWUpgradeContext FContext;
    TFWUpgradeStore FStore;
    std::map<std::int32_t, TTask> FTasks;
    std::set<std::int32_t> FEnded; // tasks the server no longer lists, shown with their outcome
    bool FBusy = false;
    bool FLoading = false;
    bool FPolling = false;
    bool FNewReady = true; // the image store has its list: New may open a task
    // The window's end when its image server failed before the window was shown (0: none).
    int FEndedUnshown = 0;
};

} // namespace kro::console
