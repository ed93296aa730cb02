/*
 * Lets an operator watch, start, retry, pause and delete firmware upgrade tasks, with the image
 * store and the upgrade log on further tabs. A timer asks for the task list; the answer is merged
 * into FTasks and the tree rows, tied together by the task id in a hidden column. New and Retry
 * pick devices and settings, submit the task and go on in TaskAnswered, which sends the devices
 * and then stores the task. FBusy covers that whole way and holds back polls and buttons.
 * CreatePages has to run before the window is shown, as the other tabs are empty until then.
 */
#include "console/fwupgrade/UF_FWUpgrade.h"

#include "console/fwupgrade/U_FWUpgradePages.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"

#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {

namespace {

// Set on the state cells by PollAnswered; a cell without it is drawn as Qt would draw it.
constexpr int kToneRole = Qt::UserRole + 2;
const QString kCaption = QStringLiteral("Firmware upgrade.");

// Draws the state cells: tones as the rows carry them, the done tone yellow and bold on the focused row of the
// focused list; nothing of its own while the rows are being built.
class TStateDelegate final : public QStyledItemDelegate {
public:
    TStateDelegate(QTreeWidget* Tree, const bool& Loading)
        : QStyledItemDelegate(Tree), FTree(Tree), FLoading(Loading) {}

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        if (FLoading || !Index.data(kToneRole).isValid()) {
            return;
        }
        const auto tone = static_cast<TStateCell::Tone>(Index.data(kToneRole).toInt());
        // Row and parent are compared, not the indexes, because the current cell may be in another
        // column. The parent is needed since device rows of different tasks share row numbers.
        const bool focused = FTree->hasFocus() && FTree->currentIndex().row() == Index.row() &&
                             FTree->currentIndex().parent() == Index.parent();
        const QColor colour = ToneColour(tone, focused, Option->palette.color(QPalette::Text));
        Option->palette.setColor(QPalette::Text, colour);
        // Selected rows are drawn with the highlighted text colour; left alone, it would hide the
        // tone there.
        Option->palette.setColor(QPalette::HighlightedText, colour);
        if (focused && tone == TStateCell::Tone::Done) {
            Option->font.setBold(true);
        }
    }

private:
    QTreeWidget* FTree;
    const bool& FLoading;
};

// A task's record once the server no longer lists it: nothing works on it any more, and its state is the one the
// server stored as its devices ended, or the one its last counts give.
void EndTask(TFirmwareTaskRec& Task, const TFirmwareTaskOutcome& Stored) {
    Task.Upgrading = Task.Rebooting = 0;
    // The stored state counts only when it lies from fusUpgradeFail to fusSuccess, which relies on
    // the order of those constants. With any other value the last counts of the record decide
    // below.
    if (Stored.TaskState >= fusUpgradeFail && Stored.TaskState <= fusSuccess) {
        Task.TaskState = Stored.TaskState;
        Task.Completed = Stored.Success;
        Task.Failed = Stored.Fail;
        Task.NotStarted = Stored.Unable;
        return;
    }
    // For 5 devices, 5 completed give fusSuccess, 3 failed and 2 not started give fusUpgradeFail,
    // and 3 completed with 2 failed give fusCompleted. A task with no devices and no counts takes
    // the first branch.
    Task.TaskState = Task.Completed == Task.DeviceCount                  ? fusSuccess
                     : Task.Failed + Task.NotStarted == Task.DeviceCount ? fusUpgradeFail
                                                                         : fusCompleted;
}

} // namespace

// FStore reads the database from FContext, not from the parameter, which has been moved from;
// FContext must therefore be declared ahead of FStore.
TFM_FWUpgrade::TFM_FWUpgrade(QWidget* Owner, TFWUpgradeContext Context)
    : TFM_BaseWin(Owner, 760, 560), FContext(std::move(Context)), FStore(FContext.Database) {
    setObjectName(QStringLiteral("FM_FWUpgrade"));
    setWindowTitle(QStringLiteral("  Firmware Upgrade Management"));
    SetHeaderHeight(53);
    QWidget* body = AddBody(53);
    cxPageControl1 = new QTabWidget(body);
    cxPageControl1->setObjectName(QStringLiteral("cxPageControl1"));

    auto* progress = new QWidget;
    TL_InPrograss = new QTreeWidget(progress);
    TL_InPrograss->setObjectName(QStringLiteral("TL_InPrograss"));
    TL_InPrograss->setHeaderLabels(
        {QString(), QStringLiteral("    Task Name ( Device )"), QStringLiteral("Group"), QStringLiteral("State")});
    // The hidden columns are working data: the task id on a top row or the device id on a child
    // row, and the flag by which PollAnswered tells the rows the server still lists.
    TL_InPrograss->setColumnHidden(TLp1_Col_DeviceID, true);
    TL_InPrograss->setColumnHidden(TLp1_Col_UpateFlag, true);
    TL_InPrograss->header()->setSectionResizeMode(TLp1_Col_Device, QHeaderView::Stretch);
    // A state is read whole, a failure's reason too.
    TL_InPrograss->header()->setSectionResizeMode(TLp1_Col_State, QHeaderView::ResizeToContents);
    TL_InPrograss->header()->setStretchLastSection(false);
    TL_InPrograss->setItemDelegateForColumn(TLp1_Col_State, new TStateDelegate(TL_InPrograss, FLoading));
    connect(TL_InPrograss, &QTreeWidget::currentItemChanged, this, [this] { FocusedNodeChanged(); });

    auto* state = new QGroupBox(QStringLiteral("[ State ]"), progress);
    auto* stateGrid = new QGridLayout(state);
    const auto label = [&](QLabel*& Value, const QString& Caption, int Row, int Column) {
        stateGrid->addWidget(new QLabel(Caption, state), Row, Column);
        Value = new QLabel(state);
        stateGrid->addWidget(Value, Row, Column + 1);
    };
    label(La_State, QStringLiteral("State : "), 0, 0);
    label(La_Selected, QStringLiteral("All :"), 1, 0);
    label(La_Success, QStringLiteral("Success  : "), 1, 2);
    label(La_Fail, QStringLiteral("Fail : "), 2, 0);
    label(La_Unable, QStringLiteral("Unable : "), 2, 2);
    label(La_InProgress, QStringLiteral("Upgrading : "), 3, 0);
    label(La_Rebooting, QStringLiteral("Rebooting : "), 3, 2);

    auto* setting = new QGroupBox(QStringLiteral("[ Setting property ]"), progress);
    auto* settingGrid = new QGridLayout(setting);
    CB_Reboot = new QCheckBox(QStringLiteral("A reboot after the upgrade"), setting);
    settingGrid->addWidget(CB_Reboot, 0, 0, 1, 4);
    auto* days = new QHBoxLayout;
    // cb_Days starts with Monday at index 0; FocusedNodeChanged relies on this order when it reads
    // the day bits.
    const char* dayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int d = 0; d < 7; ++d) {
        cb_Days[d] = new QCheckBox(QLatin1String(dayNames[d]), setting);
        days->addWidget(cb_Days[d]);
    }
    settingGrid->addLayout(days, 1, 0, 1, 4);
    const auto time = [&](QTimeEdit*& Edit) {
        Edit = new QTimeEdit(setting);
        Edit->setDisplayFormat(QStringLiteral("HH:mm"));
        return Edit;
    };
    settingGrid->addWidget(new QLabel(QStringLiteral("Rebooting Time"), setting), 2, 0);
    settingGrid->addWidget(time(EB_RebootTime1), 2, 1);
    settingGrid->addWidget(time(EB_RebootTime2), 2, 2);
    settingGrid->addWidget(new QLabel(QStringLiteral("Update Time"), setting), 3, 0);
    settingGrid->addWidget(time(EB_UpgradeTime1), 3, 1);
    settingGrid->addWidget(time(EB_UpgradeTime2), 3, 2);
    const auto edit = [&](QLineEdit*& Edit, const QString& Caption, int Row) {
        settingGrid->addWidget(new QLabel(Caption, setting), Row, 0);
        Edit = new QLineEdit(setting);
        settingGrid->addWidget(Edit, Row, 1, 1, 3);
    };
    edit(EB_Comments, QStringLiteral("Comments"), 4);
    edit(EB_ImageFile, QStringLiteral("Firmware Image"), 5);
    edit(EB_NewVersion, QStringLiteral("Version"), 6);
    // The panel only shows the settings of the selected task. The loop must come after the last
    // field has been added, as it reaches only the children there are by now.
    for (QWidget* w : setting->findChildren<QWidget*>()) {
        w->setEnabled(false);
    }

    BTN_New = new QPushButton(QStringLiteral("&New"), progress);
    BTN_Retry = new QPushButton(QStringLiteral("&Retry"), progress);
    BTN_Pause = new QPushButton(QStringLiteral("&Pause"), progress);
    BTN_Delete = new QPushButton(QStringLiteral("&Delete"), progress);
    // Close belongs to the body, not to the task tab, so it stays in view on the other tabs.
    BTN_Close = new QPushButton(QStringLiteral("&Close"), body);
    BTN_New->setObjectName(QStringLiteral("BTN_New"));
    BTN_Retry->setObjectName(QStringLiteral("BTN_Retry"));
    BTN_Pause->setObjectName(QStringLiteral("BTN_Pause"));
    BTN_Delete->setObjectName(QStringLiteral("BTN_Delete"));
    BTN_Close->setObjectName(QStringLiteral("BTN_Close"));
    BTN_Retry->setEnabled(false);
    BTN_Pause->setEnabled(false);
    BTN_Delete->setEnabled(false);
    connect(BTN_New, &QPushButton::clicked, this, [this] { BTN_RetryClick(false); });
    connect(BTN_Retry, &QPushButton::clicked, this, [this] { BTN_RetryClick(true); });
    connect(BTN_Pause, &QPushButton::clicked, this, &TFM_FWUpgrade::BTN_PauseClick);
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_FWUpgrade::BTN_DeleteClick);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::accept);

    auto* side = new QVBoxLayout;
    side->addWidget(state);
    side->addWidget(setting);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {BTN_New, BTN_Retry, BTN_Pause, BTN_Delete}) {
        buttons->addWidget(b);
    }
    side->addLayout(buttons);
    auto* progressLayout = new QHBoxLayout(progress);
    progressLayout->addWidget(TL_InPrograss, 3);
    progressLayout->addLayout(side, 2);

    // The order of the tabs must match pgInProgress, pgImages and pgLog, which are used as tab
    // indexes. The two empty sheets are filled by CreatePages.
    cxPageControl1->addTab(progress, QStringLiteral(" In progress List  "));
    cxPageControl1->addTab(new QWidget, QStringLiteral(" Firmware image file management "));
    cxPageControl1->addTab(new QWidget, QStringLiteral(" Upgrade Log "));
    connect(cxPageControl1, &QTabWidget::currentChanged, this, [this](int Page) {
        // The log shows what ended since it was read.
        if (Page == pgLog && UpgradeLog != nullptr) {
            UpgradeLog->Refresh();
        }
        UpdateHeader();
    });

    auto* layout = new QVBoxLayout(body);
    layout->addWidget(cxPageControl1, 1);
    auto* close = new QHBoxLayout;
    close->addStretch(1);
    close->addWidget(BTN_Close);
    layout->addLayout(close);

    Timer1.setInterval(3000);
    connect(&Timer1, &QTimer::timeout, this, &TFM_FWUpgrade::Timer1Timer);
    ClearPanel();
    UpdateHeader();
}

TFM_FWUpgrade::~TFM_FWUpgrade() {
    Timer1.stop();
}

// A false return means the site names no image server; the log page is then not made.
bool TFM_FWUpgrade::CreatePages() {
    ImageStore = TFM_FTPClient::CreateInSheet(cxPageControl1->widget(pgImages), FContext.Ftp);
    if (ImageStore == nullptr) {
        return false;
    }
    // A task takes its image from the store: New waits for the store's list.
    FNewReady = ImageStore->Connected();
    BTN_New->setEnabled(FNewReady);
    connect(ImageStore, &TFM_FTPClient::ListChanged, this, [this] {
        FNewReady = true;
        BTN_New->setEnabled(!FBusy);
        UpdateHeader();
    });
    // An image server that cannot be reached closes the window as if it had never opened; the set-up follows
    // unless the server is set and only did not answer (the operator was told where).
    connect(ImageStore, &TFM_FTPClient::ConnectFailed, this, [this](bool Silent) {
        const int end = Silent ? kImageServerSilent : kImageServerUnreachable;
        if (!isVisible()) {
            // The list failed while the pages were still being made (the log page's read lets events through): a
            // dialog ended before its exec would be shown again by it and wait for a close that never comes.
            FEndedUnshown = end;
        }
        done(end);
    });
    // Made after the store's signals are connected: events run during its first read, and a list
    // or a failure that came then would otherwise be missed.
    UpgradeLog = TFM_FWUpgradeLog::CreateInSheet(cxPageControl1->widget(pgLog), FContext.Log);
    connect(UpgradeLog, &TFM_FWUpgradeLog::RefreshDone, this, &TFM_FWUpgrade::UpdateHeader);
    UpdateHeader();
    return true;
}

// False comes back when no image server is set or it could not be reached; a normal close and a
// silent server both give true. kImageServerUnreachable must therefore differ from the dialog's
// own results 0 and 1.
bool TFM_FWUpgrade::Execute(QWidget* Owner, TFWUpgradeContext Context) {
    TFM_FWUpgrade form(Owner, std::move(Context));
    if (!form.CreatePages()) {
        return false;
    }
    form.Timer1.start();
    // FEndedUnshown uses 0 for not ended, so both end codes have to be other than 0.
    const int end = form.FEndedUnshown != 0 ? form.FEndedUnshown : form.exec();
    return end != kImageServerUnreachable;
}

void TFM_FWUpgrade::ShowError(const QString& Text) const {
    WriteExceptionLog(LogError, QStringLiteral("FM_FWUpgrade"), Text);
    if (FContext.ShowError) {
        FContext.ShowError(QStringLiteral(" Error"), Text);
    }
}

// Runs from the constructor already, before CreatePages has made the store and the log, hence the
// null checks.
void TFM_FWUpgrade::UpdateHeader() {
    switch (cxPageControl1->currentIndex()) {
    case pgImages:
        SetTitle(QStringLiteral(" Image file naming rule : system.[model].v[Major version].[Miner version].[Patch]."
                                "encrypted"));
        SetComment(ImageStore != nullptr ? ImageStore->GetSummary() : QString());
        break;
    case pgLog:
        SetTitle(UpgradeLog != nullptr ? UpgradeLog->HeaderTitle() : QString());
        SetComment(UpgradeLog != nullptr ? UpgradeLog->HeaderComment() : QString());
        break;
    default: {
        int devices = 0;
        // The first number counts the task rows: two tasks with 3 and 4 devices give 2 Model - 7
        // Device.
        for (int i = 0; i < TL_InPrograss->topLevelItemCount(); ++i) {
            devices += TL_InPrograss->topLevelItem(i)->childCount();
        }
        SetTitle(QStringLiteral("A Task in progress."));
        SetComment(QStringLiteral("%1 Model - %2 Device").arg(TL_InPrograss->topLevelItemCount()).arg(devices));
        break;
    }
    }
}

// Only top rows are searched, since a device row keeps its device id in the same column and could
// match by chance.
QTreeWidgetItem* TFM_FWUpgrade::TaskRow(std::int32_t TaskID) const {
    const QString id = QString::number(TaskID);
    for (int i = 0; i < TL_InPrograss->topLevelItemCount(); ++i) {
        if (TL_InPrograss->topLevelItem(i)->text(TLp1_Col_DeviceID) == id) {
            return TL_InPrograss->topLevelItem(i);
        }
    }
    return nullptr;
}

// A device row stands for its task. The result points into FTasks and ends with that entry, so it
// must not be used after RemoveTaskRow.
const TFirmwareTaskRec* TFM_FWUpgrade::TaskOf(const QTreeWidgetItem* Row) const {
    if (Row == nullptr) {
        return nullptr;
    }
    const QTreeWidgetItem* task = Row->parent() != nullptr ? Row->parent() : Row;
    const auto it = FTasks.find(task->text(TLp1_Col_DeviceID).toInt());
    return it != FTasks.end() ? &it->second.Rec : nullptr;
}

TStateCell TFM_FWUpgrade::StateCellOf(const QTreeWidgetItem* Row) const {
    if (Row == nullptr) {
        return {};
    }
    if (Row->parent() == nullptr) {
        const TFirmwareTaskRec* task = TaskOf(Row);
        return task != nullptr ? TaskStateCell(*task) : TStateCell{};
    }
    const std::int32_t deviceID = Row->text(TLp1_Col_DeviceID).toInt();
    const std::int32_t taskID = Row->parent()->text(TLp1_Col_DeviceID).toInt();
    // A device of an ended task shows the state kept from the log. Without one it falls through to
    // its live record, as the devices of a running task do.
    if (const auto task = FTasks.find(taskID); task != FTasks.end() && FEnded.count(taskID) != 0) {
        if (const auto ended = task->second.EndedDevices.find(deviceID); ended != task->second.EndedDevices.end()) {
            return ended->second;
        }
    }
    auto* device =
        FContext.Devices != nullptr ? dynamic_cast<TKRODevice*>(FContext.Devices->GetObjectByID(deviceID)) : nullptr;
    if (device == nullptr) {
        return {};
    }
    return DeviceStateCell(device->StateRecord().FWJobState, device->StateRecord().SwitchUpgradeState);
}

void TFM_FWUpgrade::FillDeviceRows(QTreeWidgetItem* Row, const std::vector<std::int32_t>& Devices) {
    // takeChildren only detaches the rows, so they are deleted here. The new ones have no state
    // text until the next poll fills it in.
    qDeleteAll(Row->takeChildren());
    for (const std::int32_t id : Devices) {
        auto* device = new QTreeWidgetItem(Row);
        device->setText(TLp1_Col_DeviceID, QString::number(id));
        device->setText(TLp1_Col_Device, FContext.Devices != nullptr ? FContext.Devices->GetNameByID(id) : QString());
    }
}

QTreeWidgetItem* TFM_FWUpgrade::AddTaskRow(const TTask& Task) {
    // The guard clears the flag on every way out, an exception too; left set, the tones would no
    // longer be drawn.
    const QScopeGuard loaded([this] { FLoading = false; });
    FLoading = true;
    FTasks[Task.Rec.TaskID] = Task;
    auto* row = new QTreeWidgetItem(TL_InPrograss);
    row->setText(TLp1_Col_DeviceID, QString::number(Task.Rec.TaskID));
    row->setText(TLp1_Col_Device, FirmwareTaskName(Task.Rec) + QStringLiteral(" [ Model :") +
                                      ModelDisplayName(Task.Rec.ModelCode) + QStringLiteral(" ]"));
    FillDeviceRows(row, Task.Devices);
    row->setExpanded(true);
    return row;
}

// Tells whether the row of an unlisted task stays. The first time, the record is closed with the
// stored outcome and the devices' last logged states; later polls stop at the FEnded check and
// read nothing again.
bool TFM_FWUpgrade::KeepEnded(std::int32_t TaskID, bool& EndedNow) {
    if (FEnded.count(TaskID) != 0) {
        return true;
    }
    const auto task = FTasks.find(TaskID);
    const std::optional<TFirmwareTaskOutcome> stored = FStore.Outcome(TaskID);
    if (task == FTasks.end() || !stored) {
        return false; // deleted, here or by another console
    }
    EndTask(task->second.Rec, *stored);
    // Two log tables are read, a month back and today's, since the task may have logged before the
    // table changed. addMonths keeps to valid dates: 31 March goes back to the last day of
    // February.
    const QDate today = FContext.Log.Today ? FContext.Log.Today() : QDate::currentDate();
    const std::map<std::int32_t, TLoggedDeviceState> logged = FStore.LastDeviceStates(
        TaskID, {TFM_FWUpgradeLog::LogTable(today.addMonths(-1)), TFM_FWUpgradeLog::LogTable(today)});
    task->second.EndedDevices.clear();
    for (const auto& [device, last] : logged) {
        TStateCell cell = DeviceStateCell(last.JobState, fsrWait);
        // A failure's reason is in the logged message.
        if (cell.Colour == TStateCell::Tone::Failed && !last.Message.isEmpty()) {
            cell.Text = last.Message;
        }
        task->second.EndedDevices[device] = cell;
    }
    FEnded.insert(TaskID);
    EndedNow = true;
    return true;
}

void TFM_FWUpgrade::RemoveTaskRow(QTreeWidgetItem* Row) {
    FEnded.erase(Row->text(TLp1_Col_DeviceID).toInt());
    FTasks.erase(Row->text(TLp1_Col_DeviceID).toInt());
    delete Row;
}

void TFM_FWUpgrade::Timer1Timer() {
    // One question at a time: no poll goes out while an answer is due, while a New or Retry is
    // under way, or while another tab is shown.
    if (FBusy || FPolling || cxPageControl1->currentIndex() != pgInProgress || !FContext.Poll) {
        return;
    }
    // The answer may come after the window has closed; the pointer is null then and the answer is
    // dropped.
    QPointer<TFM_FWUpgrade> self(this);
    // Set before the call, so an answer given from within it would clear the flag rather than be
    // overwritten.
    FPolling = true;
    const bool sent = FContext.Poll([self](int Count, const QByteArray& Records) {
        if (self) {
            self->PollAnswered(Count, Records);
        }
    });
    // Nothing sent means no answer will clear the flag, and without this the polling would stop
    // for good.
    if (!sent) {
        FPolling = false;
    }
}

void TFM_FWUpgrade::PollAnswered(int Count, const QByteArray& Records) {
    FPolling = false;
    // PollDone goes out on every return, also when the answer is dropped.
    const QScopeGuard done([this] { Q_EMIT PollDone(); });
    // A New or Retry edits the rows meanwhile: this answer is already old.
    if (FBusy) {
        return;
    }
    // The flag sorts the rows: 0 for all at first, 1 for those the answer names, and what is still
    // 0 afterwards has left the server's list.
    for (int i = 0; i < TL_InPrograss->topLevelItemCount(); ++i) {
        TL_InPrograss->topLevelItem(i)->setText(TLp1_Col_UpateFlag, QStringLiteral("0"));
    }
    for (const TFirmwareTaskRec& rec : FirmwareTasksOf(Records, Count)) {
        QTreeWidgetItem* row = TaskRow(rec.TaskID);
        if (row != nullptr) {
            FTasks[rec.TaskID].Rec = rec;
            // A task that is listed again, as after a retry, is no longer ended and its devices
            // show their live state.
            FEnded.erase(rec.TaskID);
        } else if (const std::optional<TStoredFirmwareTask> stored = FStore.Lookup(rec)) {
            // A task that another console made, or this one before it was opened.
            row = AddTaskRow({stored->Task, stored->Devices, {}});
        }
        // Still null for a task that neither the tree nor the store knows; it is passed over.
        if (row != nullptr) {
            row->setText(TLp1_Col_UpateFlag, QStringLiteral("1"));
        }
    }
    bool ended = false;
    // Counted down, because removing a row shifts those behind it.
    for (int i = TL_InPrograss->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = TL_InPrograss->topLevelItem(i);
        if (row->text(TLp1_Col_UpateFlag) == QLatin1String("1")) {
            continue;
        }
        // A task the server dropped from a list it sent has ended: it stays with its outcome.
        if (Count >= 0 && KeepEnded(row->text(TLp1_Col_DeviceID).toInt(), ended)) {
            continue;
        }
        // Reached when the task has no stored outcome, or when Count is negative and no list came.
        RemoveTaskRow(row);
    }
    if (ended && UpgradeLog != nullptr) {
        UpgradeLog->Refresh();
    }
    // The state cells follow the records and the devices' state records.
    for (int i = 0; i < TL_InPrograss->topLevelItemCount(); ++i) {
        QTreeWidgetItem* task = TL_InPrograss->topLevelItem(i);
        // The task row and its device rows go through the same steps, so they are gathered in one
        // list; the range-for keeps that temporary list alive.
        for (QTreeWidgetItem* row : [&] {
                 QList<QTreeWidgetItem*> rows{task};
                 for (int j = 0; j < task->childCount(); ++j) {
                     rows << task->child(j);
                 }
                 return rows;
             }()) {
            const TStateCell cell = StateCellOf(row);
            row->setText(TLp1_Col_State, cell.Text);
            row->setToolTip(TLp1_Col_State, cell.Text);
            row->setData(TLp1_Col_State, kToneRole, static_cast<int>(cell.Colour));
        }
    }
    // The record may have changed under an unchanged selection, which sends no signal.
    FocusedNodeChanged();
    UpdateHeader();
}

void TFM_FWUpgrade::ClearPanel() {
    for (QLabel* l : {La_State, La_Selected, La_Success, La_Fail, La_Unable, La_InProgress, La_Rebooting}) {
        l->clear();
    }
    for (QLineEdit* e : {EB_Comments, EB_ImageFile, EB_NewVersion}) {
        e->clear();
    }
    for (QTimeEdit* t : {EB_RebootTime1, EB_RebootTime2, EB_UpgradeTime1, EB_UpgradeTime2}) {
        t->setTime(QTime(0, 0));
    }
    CB_Reboot->setChecked(false);
    for (QCheckBox* d : cb_Days) {
        d->setChecked(false);
    }
    BTN_Retry->setEnabled(false);
    BTN_Pause->setEnabled(false);
    BTN_Delete->setEnabled(false);
}

// Fills the panel from the record of the selected task. A device row shows its task's figures too,
// but the task buttons are off there. With no record the panel is cleared.
void TFM_FWUpgrade::FocusedNodeChanged() {
    QTreeWidgetItem* row = TL_InPrograss->currentItem();
    const TFirmwareTaskRec* task = TaskOf(row);
    if (task == nullptr) {
        ClearPanel();
        return;
    }
    const TTaskCommands commands = TaskCommands(*task);
    // While a New or Retry waits for the server's answer the task buttons rest, whatever row the poll selects.
    const bool taskRow = row->parent() == nullptr && !FBusy;
    BTN_Retry->setEnabled(taskRow && commands.Retry);
    BTN_Delete->setEnabled(taskRow && commands.Delete);
    BTN_Pause->setEnabled(taskRow && commands.Pause);
    La_State->setText(TaskStateText(*task));
    La_InProgress->setText(QString::number(task->Upgrading));
    La_Rebooting->setText(QString::number(task->Rebooting));
    La_Selected->setText(QString::number(task->DeviceCount));
    La_Success->setText(QString::number(task->Completed));
    La_Fail->setText(QString::number(task->Failed));
    La_Unable->setText(QString::number(task->NotStarted));
    EB_Comments->setText(FirmwareTaskComments(*task));
    if (task->RebootOnly != 0) {
        EB_ImageFile->clear();
        EB_NewVersion->clear();
    } else {
        EB_ImageFile->setText(FirmwareTaskImage(*task));
        EB_UpgradeTime1->setTime(TimeOfSeconds(task->UpgradeStart));
        EB_UpgradeTime2->setTime(TimeOfSeconds(task->UpgradeEnd));
        EB_NewVersion->setText(FirmwareTaskVersion(*task));
    }
    const bool reboot = task->RebootAfter != 0;
    CB_Reboot->setChecked(reboot);
    for (int d = 0; d < 7; ++d) {
        // Day d is bit d + 1: Monday is 2, Wednesday 8, Sunday 128, so RebootDays 10 checks Monday
        // and Wednesday. Bit 0 is not read here.
        cb_Days[d]->setChecked(reboot && (task->RebootDays & (1 << (d + 1))) != 0);
    }
    EB_RebootTime1->setTime(reboot ? TimeOfSeconds(task->RebootStart) : QTime(0, 0));
    EB_RebootTime2->setTime(reboot ? TimeOfSeconds(task->RebootEnd) : QTime(0, 0));
}

// Prepares a new task or a copy of the selected one, has its devices and settings chosen, and
// submits it. The work ends in TaskAnswered, since the id comes from the server later.
void TFM_FWUpgrade::BTN_RetryClick(bool Retry) {
    if (FBusy) {
        return;
    }
    FBusy = true;
    // Each early return frees the buttons and the polling again; once the task is sent the guard
    // is dismissed, and TaskAnswered clears the flag instead.
    auto idle = qScopeGuard([this] { FBusy = false; });
    TTask task;
    std::int32_t rowTaskID = 0;
    if (Retry) {
        QTreeWidgetItem* row = TL_InPrograss->currentItem();
        if (row != nullptr && row->parent() != nullptr) {
            row = row->parent();
        }
        if (row == nullptr || TaskOf(row) == nullptr) {
            BTN_Retry->setEnabled(false);
            return;
        }
        rowTaskID = row->text(TLp1_Col_DeviceID).toInt();
        // A copy is edited, so giving up in a later step leaves the listed task as it was.
        task = FTasks[rowTaskID];
    } else {
        task.Rec = NewFirmwareTask();
    }
    // The counts of an earlier run would otherwise be sent along with the retry.
    task.Rec.Upgrading = task.Rec.Rebooting = task.Rec.Completed = task.Rec.Failed = task.Rec.NotStarted = 0;
    if (!FContext.PickTargets || !FContext.PickTargets(this, task.Rec, task.Devices) || !FContext.SetupTask ||
        !FContext.SetupTask(this, task.Rec, ImageStore)) {
        return;
    }
    // Taken from the chosen devices after both steps, so the count sent matches the list that
    // TaskAnswered sends.
    task.Rec.DeviceCount = static_cast<std::int32_t>(task.Devices.size());
    const std::int32_t code = Retry ? cmdFirmwareTaskRetry : cmdFirmwareTaskNew;
    // The answer may be long in coming from a stalled server: the window stays free, its task buttons rest.
    QPointer<TFM_FWUpgrade> self(this);
    const bool sent =
        FContext.SubmitTask &&
        FContext.SubmitTask(code, FirmwareTaskBytes(task.Rec), [self, Retry, rowTaskID, task](std::int32_t TaskID) {
            if (self) {
                self->TaskAnswered(Retry, rowTaskID, task, TaskID);
            }
        });
    if (!sent) {
        ShowError(QStringLiteral(" The task could not be sent: the server is not connected."));
        return;
    }
    idle.dismiss();
    SetTaskButtonsResting(true);
}

// Waking up goes through FocusedNodeChanged, which looks at FBusy itself; the caller has to clear
// FBusy first, or the buttons stay off.
void TFM_FWUpgrade::SetTaskButtonsResting(bool Resting) {
    BTN_New->setEnabled(!Resting && FNewReady);
    if (Resting) {
        for (QPushButton* b : {BTN_Retry, BTN_Pause, BTN_Delete}) {
            b->setEnabled(false);
        }
    } else {
        FocusedNodeChanged();
    }
}

void TFM_FWUpgrade::TaskAnswered(bool Retry, std::int32_t RowTaskID, TTask Task, std::int32_t TaskID) {
    // Runs last on every way out, in the order SetTaskButtonsResting needs.
    const QScopeGuard idle([this] {
        FBusy = false;
        SetTaskButtonsResting(false);
    });
    if (TaskID == 0 || TaskID == -1) {
        ShowError(QStringLiteral(" The server did not take the task."));
        return;
    }
    Task.Rec.TaskID = TaskID;
    QString error;
    // The devices go to the server first, and a task whose devices did not go is not stored.
    const bool devicesSent = FContext.SendDevices && FContext.SendDevices(TaskID, Task.Devices);
    if (!devicesSent) {
        error = QStringLiteral("the device list was not sent");
    }
    if (devicesSent && FStore.Save(Task.Rec, Task.Devices, Retry,
                                   FContext.Now ? FContext.Now() : QDateTime::currentDateTime(), error)) {
        QTreeWidgetItem* row = Retry ? TaskRow(RowTaskID) : nullptr;
        if (Retry && row != nullptr) {
            FTasks[TaskID] = Task;
            FillDeviceRows(row, Task.Devices);
        } else {
            // Also the way for a retried task whose row is gone. Selecting it runs
            // FocusedNodeChanged while FBusy is still set; the guard enables the buttons
            // afterwards.
            TL_InPrograss->setCurrentItem(AddTaskRow(Task));
        }
        UpdateHeader();
        return;
    }
    if (!Retry) {
        // A task that the table lacks would run unseen: the server drops it again.
        if (FContext.SendTask) {
            FContext.SendTask(cmdFirmwareTaskDelete, FirmwareTaskBytes(Task.Rec));
        }
        ShowError(QStringLiteral(" The task was not stored and was removed: %1").arg(error));
    } else {
        ShowError(QStringLiteral(" The retried task was not stored: %1").arg(error));
    }
}

void TFM_FWUpgrade::BTN_PauseClick() {
    const TFirmwareTaskRec* task = TaskOf(TL_InPrograss->currentItem());
    if (task == nullptr || !FContext.AskYesNo ||
        !FContext.AskYesNo(kCaption, QStringLiteral("Do you want to Pause the work in progress?"))) {
        return;
    }
    // SendTask gives 0 when it went out. The row is not changed here: its state follows with the
    // next poll.
    if (!FContext.SendTask || FContext.SendTask(cmdFirmwareTaskPause, FirmwareTaskBytes(*task)) != 0) {
        ShowError(QStringLiteral(" The pause did not reach the server."));
    }
}

void TFM_FWUpgrade::BTN_DeleteClick() {
    QTreeWidgetItem* row = TL_InPrograss->currentItem();
    if (row != nullptr && row->parent() != nullptr) {
        row = row->parent();
    }
    const TFirmwareTaskRec* task = TaskOf(row);
    if (task != nullptr && FContext.AskYesNo &&
        FContext.AskYesNo(kCaption, QStringLiteral("You sure you want to delete this task?"))) {
        const TFirmwareTaskRec rec = *task;
        // The store is marked only after the deletion has reached the server; on a failure the row
        // stays and can be deleted again.
        if (!FContext.SendTask || FContext.SendTask(cmdFirmwareTaskDelete, FirmwareTaskBytes(rec)) != 0) {
            ShowError(QStringLiteral(" The deletion did not reach the server."));
        } else {
            QString error;
            if (!FStore.MarkDeleted(rec.TaskID, error)) {
                ShowError(QStringLiteral(" The deleted task was not marked: %1").arg(error));
            }
            RemoveTaskRow(row);
        }
    }
    if (TL_InPrograss->topLevelItemCount() == 0) {
        ClearPanel();
    }
    UpdateHeader();
}

} // namespace kro::console
