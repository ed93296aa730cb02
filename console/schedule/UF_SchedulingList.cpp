/*
 * Shows the scheduled tasks of one type in a dialog and passes the operator's changes on to
 * TScheduleStore. ShowSchedulingList builds the window, lets the phone list check its download
 * server first, loads the rows and then runs the dialog. FTasks and the rows of TL_ScheduleList
 * run in parallel, so row N of the tree is FTasks[N] and both must change together. An edit works
 * on a copy of a task, goes through one or two dialogs and reaches FTasks only after the store has
 * accepted it. The task type picks the texts, the visible columns and the edit path.
 */
#include "console/schedule/UF_SchedulingList.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/schedule/UE_ScheduleTask.h"
#include "console/schedule/UFE_ReportOption.h"

#include "common/U_MgmtCommands.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace kro::console {

namespace {

constexpr int kHeaderHeight = 50;
// Indexed directly by the ScheduleType value, so the order must follow the values of the period
// kinds.
const std::array<const char*, 5> kTypeNames{"Daily", "Weekly", "Monthly", "Manually", "Manually Complete"};
const std::array<const char*, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 7> kPhoneServerTypes{"None",         "LG",          "Pelvoxv2", "PelvoxE",
                                                   "TestPelvoxv2", "TestPelvoxE", "Dazavo2"};

// Holds pointers to string literals only, so the texts stay valid after the switch that fills
// them.
struct TListTexts {
    const char* Caption;
    const char* Comment;
};

} // namespace

// An unknown kind is shown as its number instead of reading past the table: 5 gives "5", while 0
// gives "Daily".
QString ScheduleTypeName(std::uint8_t Type) {
    return Type < kTypeNames.size() ? QLatin1String(kTypeNames[Type]) : QString::number(Type);
}

// Days count from 1, so 1 is "Mon" and 7 is "Sun". Any other value, 0 included, comes back as its
// number and never reaches the table.
QString ShortDayName(std::int32_t Day) {
    return Day >= 1 && Day <= 7 ? QLatin1String(kShortDays[static_cast<std::size_t>(Day - 1)]) : QString::number(Day);
}

// ---- context ----------------------------------------------------------------------------------------------

TSchedulingContext TSchedulingContext::FromDataModule() {
    TSchedulingContext c;
    c.Editor = TDeviceEditorContext::FromDataModule();
    c.CompleteDefaults();
    return c;
}

// Fills only the hooks the caller left empty, so a preset Focused or AskDownloadServer survives,
// and a second call does not replace them. The constructor and ShowSchedulingList both call it,
// each on its own copy.
void TSchedulingContext::CompleteDefaults() {
    Editor.CompleteDefaults();
    if (!Focused) {
        // Read after Editor has its own defaults. The lambda keeps this pointer, not the context,
        // so a device list set in Editor later is not seen by it; the context itself can be copied
        // or moved freely.
        TDeviceList* devices = Editor.Admin.Devices;
        Focused = [devices]() -> TManageObj* { return devices != nullptr ? devices->Selection() : nullptr; };
    }
    if (!AskDownloadServer) {
        TManageSocket* link = Editor.Admin.Link;
        // True means only that there is a link and that its answer does not begin with the network
        // error text. It does not say that a download address is set; CheckDownloadServer tests
        // that separately.
        AskDownloadServer = [link] {
            return link != nullptr &&
                   !link->SendToServer(cmdGetIPTListDownloadURL).startsWith(QLatin1String("Network Error"));
        };
    }
}

// ---- list -------------------------------------------------------------------------------------------------

TFM_Scheduling::TFM_Scheduling(QWidget* Owner, std::uint8_t TaskType, TSchedulingContext Context)
    : TFM_BaseWin(Owner, 560, 330), FTaskType(TaskType), FContext((Context.CompleteDefaults(), std::move(Context))),
      FStore(FContext.Editor) {
    // The defaults are completed in the initializer list before Context is moved into FContext.
    // FStore copies FContext.Editor, so FContext must stay declared ahead of FStore in the class.
    setObjectName(QStringLiteral("FM_Scheduling"));
    // Held by the window, so it lives exactly as long as the dialog does.
    FThrottle = std::make_unique<TKeyThrottleOff>(FContext.Editor);
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    La_Comment = new QLabel(body);
    La_Comment->setObjectName(QStringLiteral("La_Comment"));
    layout->addWidget(La_Comment);
    TL_ScheduleList = new QTreeWidget(body);
    TL_ScheduleList->setObjectName(QStringLiteral("TL_ScheduleList"));
    TL_ScheduleList->setRootIsDecorated(false);
    TL_ScheduleList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TL_ScheduleList->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("  Task Name"),
                                      QStringLiteral("Target Node"), QStringLiteral("Type"),
                                      QStringLiteral("Day of the Week(Month)"), QStringLiteral("Time")});
    // The ID column is filled by ShowTask but kept out of sight; the code takes IDs from FTasks,
    // not from the cell text.
    TL_ScheduleList->setColumnHidden(Col_ID, true);
    layout->addWidget(TL_ScheduleList);
    auto* buttons = new QHBoxLayout;
    BTN_New = new QPushButton(QStringLiteral("&New"), body);
    BTN_Edit = new QPushButton(QStringLiteral("&Edit"), body);
    BTN_Delete = new QPushButton(QStringLiteral("&Delete"), body);
    BTN_Now = new QPushButton(body);
    BTN_Close = new QPushButton(QStringLiteral("&Close"), body);
    for (QPushButton* b : {BTN_New, BTN_Edit, BTN_Delete, BTN_Now}) {
        buttons->addWidget(b);
    }
    // The stretch keeps Close at the right edge, apart from the buttons that act on tasks.
    buttons->addStretch();
    buttons->addWidget(BTN_Close);
    layout->addLayout(buttons);

    TListTexts texts{};
    QString title;
    switch (FTaskType) {
    case ttConfigBackup:
        texts = {"  Device Configuration backup Scheduling Task",
                 "Add, delete and edit KRO Device Configuration backup scheduling task"};
        title = QStringLiteral("KRO Device Configuration backup Scheduling.");
        BTN_Now->setText(QStringLiteral("Backup Now !"));
        break;
    // The braces are needed because focused is initialized inside the case, and C++ does not allow
    // a jump to a later label past that initialization.
    case ttReport: {
        texts = {" KRO Report Scheduling ", "Add, delete and edit KRO report scheduling task"};
        // The node is asked for here just for the title. EditReportTask asks again, so the node
        // used for a new report is the one focused when that edit starts.
        const TManageObj* focused = FContext.Focused();
        title = QStringLiteral(" KRO Report Scheduling (Focused Node : ") +
                (focused != nullptr ? focused->Manage_Name : QString()) + QLatin1Char(')');
        // Reports have no run-once button, which is why BTN_NowClick only has to tell a
        // configuration backup from an IP table update.
        BTN_Now->setVisible(false);
        break;
    }
    default:
        texts = {" IP Table Update From IPT NMS", ""};
        title = QStringLiteral(" IP Table auto Update scheduling task");
        BTN_Now->setText(QStringLiteral("Update Now !"));
        break;
    }
    setWindowTitle(QLatin1String(texts.Caption));
    SetTitle(title);
    La_Comment->setText(QLatin1String(texts.Comment));
    // Only a report has a target node. The name column is narrower when the node column is shown,
    // 150 instead of 250.
    TL_ScheduleList->setColumnHidden(col_NodeName, FTaskType != ttReport);
    TL_ScheduleList->setColumnWidth(Col_Name, FTaskType == ttReport ? 150 : 250);

    // A double click does the same as Edit.
    connect(TL_ScheduleList, &QTreeWidget::itemDoubleClicked, this, [this] { BTN_NewClick(false); });
    // Keeps Edit and Delete in step with the current row, whether the operator or FocusRow moved
    // it.
    connect(TL_ScheduleList, &QTreeWidget::currentItemChanged, this, &TFM_Scheduling::UpdateButtons);
    connect(BTN_New, &QPushButton::clicked, this, [this] { BTN_NewClick(true); });
    connect(BTN_Edit, &QPushButton::clicked, this, [this] { BTN_NewClick(false); });
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_Scheduling::BTN_DeleteClick);
    connect(BTN_Now, &QPushButton::clicked, this, &TFM_Scheduling::BTN_NowClick);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::reject);
    // No row exists yet, so this starts the window with Edit and Delete disabled.
    UpdateButtons();
}

TFM_Scheduling::~TFM_Scheduling() = default;

// Builds the server type and address from the session's options at the moment of the call, so a
// later change of the options needs a new call. Without a session the result is a null string. A
// vendor number beyond the table is shown as the number, for example 9 as "9".
QString TFM_Scheduling::PhoneComment() const {
    const TAppOptions* options =
        FContext.Editor.Admin.Sessions != nullptr ? &FContext.Editor.Admin.Sessions->Options() : nullptr;
    if (options == nullptr) {
        return QString();
    }
    const std::uint8_t vendor = options->IPTVendor;
    const QString type =
        vendor < kPhoneServerTypes.size() ? QLatin1String(kPhoneServerTypes[vendor]) : QString::number(vendor);
    return QStringLiteral("  IPT Server Type : ") + type + QLatin1Char('\r') + QStringLiteral("    IPT Server IP : ") +
           options->IPTURL;
}

// The outcome depends on the address held in the options, not on the return value of
// AskDownloadServer: an address that is already there is enough even when the server gave no
// answer. An address of blanks counts as not set.
bool TFM_Scheduling::CheckDownloadServer() {
    if (FContext.AskDownloadServer) {
        // Asked before the label and the test below, because both read the options that the answer
        // may have changed.
        FContext.AskDownloadServer();
    }
    La_Comment->setText(PhoneComment());
    const bool set = FContext.Editor.Admin.Sessions != nullptr &&
                     !FContext.Editor.Admin.Sessions->Options().IPTURL.trimmed().isEmpty();
    if (!set) {
        FContext.Editor.Admin.ShowError(QStringLiteral(" Error"),
                                        QStringLiteral("Please set the properties of Download servers."));
    }
    return set;
}

// Replaces the whole list. Tree and FTasks are emptied first, so a failed read leaves both empty
// rather than showing old rows.
void TFM_Scheduling::LoadTasks() {
    TL_ScheduleList->clear();
    FTasks.clear();
    QString error;
    std::optional<std::vector<TStoredTask>> rows = FStore.Load(FTaskType, &error);
    // No value means the read failed; an empty vector means there are no tasks of this type and
    // shows no error.
    if (!rows) {
        FContext.Editor.Admin.ShowError(QStringLiteral(" Error"),
                                        QStringLiteral("The scheduled tasks could not be read: ") + error);
        UpdateButtons();
        return;
    }
    FTasks = std::move(*rows);
    for (int row = 0; row < static_cast<int>(FTasks.size()); ++row) {
        // The item is created blank and appended, so its index equals row; ShowTask then finds it
        // by that index and fills it.
        new QTreeWidgetItem(TL_ScheduleList);
        ShowTask(row);
    }
    UpdateButtons();
}

// Redraws one row from FTasks. A negative or too large Row yields no item and is ignored, and so
// is a row whose task is not in FTasks yet.
void TFM_Scheduling::ShowTask(int Row) {
    QTreeWidgetItem* item = TL_ScheduleList->topLevelItem(Row);
    if (item == nullptr || Row >= static_cast<int>(FTasks.size())) {
        return;
    }
    const TStoredTask& t = FTasks[static_cast<std::size_t>(Row)];
    item->setText(Col_ID, QString::number(t.Task.ID));
    item->setText(Col_Name, t.Task.Name());
    if (FTaskType == ttReport) {
        // The node is kept only in the report's blob, so the blob has to be decoded to show its
        // name.
        const TReportOptionData block = TReportOptionData::FromBlob(t.Data);
        const TDeviceList* devices = FContext.Editor.Admin.Devices;
        item->setText(col_NodeName, devices != nullptr ? devices->GetNameByID(block.NodeID) : QString());
    }
    item->setText(Col_Type, ScheduleTypeName(t.Task.ScheduleType));
    QString day;
    // A daily task has no day. A weekly one shows a day name, so 3 becomes "Wed"; the other kinds
    // show the plain number, so 15 becomes "15".
    switch (t.Task.ScheduleType) {
    case skDaily:
        day = QStringLiteral("-------");
        break;
    case skWeekly:
        day = ShortDayName(t.Task.DayOfWeek);
        break;
    default:
        day = QString::number(t.Task.DayOfWeek);
        break;
    }
    item->setText(Col_DayOfWeek, day);
    // RunTime counts seconds from midnight: 3661 shows as 01:01:01. QTime wraps after a day, so
    // 86400 would show as 00:00:00.
    item->setText(Col_Time, QTime(0, 0).addSecs(t.Task.RunTime).toString(QStringLiteral("HH:mm:ss")));
}

int TFM_Scheduling::NameInUse(std::int32_t ID, const QString& Name) const {
    for (const TStoredTask& t : FTasks) {
        // A stored task skips its own ID, so it can keep its name. If task 4 is "Night", then
        // checking "Night" gives 0 for ID 4, 2 for ID 7 and 1 for a new task. The comparison is
        // case sensitive, and only tasks of the loaded type are searched.
        if ((ID == -1 || ID != t.Task.ID) && t.Task.Name() == Name) {
            return ID == -1 ? 1 : 2;
        }
    }
    return 0;
}

// Returns -1 when no row is current. Callers must test for that before using the result as an
// index into FTasks.
int TFM_Scheduling::FocusedRow() const {
    QTreeWidgetItem* item = TL_ScheduleList->currentItem();
    return item != nullptr ? TL_ScheduleList->indexOfTopLevelItem(item) : -1;
}

void TFM_Scheduling::FocusRow(int Row) {
    // A row outside the list gives a null item, which clears the current row.
    TL_ScheduleList->setCurrentItem(TL_ScheduleList->topLevelItem(Row));
}

void TFM_Scheduling::UpdateButtons() {
    const bool focused = FocusedRow() >= 0;
    BTN_Edit->setEnabled(focused);
    BTN_Delete->setEnabled(focused);
}

bool TFM_Scheduling::EditTask(bool IsNew, TStoredTask& Task) {
    // The editor gets NameInUse as a callback so that it can reject a duplicate name before it
    // closes. The callback holds this window's pointer and is meant only for the duration of the
    // call.
    return TFE_ScheduleTask::Execute(
        this, IsNew, [this](std::int32_t ID, const QString& Name) { return NameInUse(ID, Name); }, Task.Task,
        FContext.Editor.Admin.Exec, PhoneComment());
}

bool TFM_Scheduling::SaveTask(bool IsNew, TStoredTask& Task, const std::optional<QByteArray>& Data) {
    // The last argument leaves the IsOverride column out of the statement. For a new task the
    // store also writes the fresh ID into Task.Task, so this call must come before the copy into
    // FTasks.
    if (!FStore.Save(Task.Task, Data, false)) {
        return false;
    }
    // Mirrors the blob choice of the store, so that a later edit or redraw has a blob without
    // loading the list again.
    Task.Data = Data ? *Data : Task.Task.ToBytes();
    if (IsNew) {
        // The task goes into FTasks before ShowTask runs, because ShowTask ignores a row that has
        // no task.
        FTasks.push_back(Task);
        new QTreeWidgetItem(TL_ScheduleList);
        ShowTask(static_cast<int>(FTasks.size()) - 1);
        FocusRow(static_cast<int>(FTasks.size()) - 1);
    } else {
        // The row is looked up again here, so the focus must still be on the task the edit began
        // with.
        const int row = FocusedRow();
        FTasks[static_cast<std::size_t>(row)] = Task;
        ShowTask(row);
    }
    UpdateButtons();
    return true;
}

// Editing needs a focused row; BTN_NewClick makes sure of that before it calls any of the three
// edit methods. Cancelling the editor drops the copy and leaves the list as it was.
bool TFM_Scheduling::EditConfigBackupTask(bool IsNew) {
    TStoredTask task{TScheduleTaskData::New(FTaskType), QByteArray()};
    if (!IsNew) {
        task = FTasks[static_cast<std::size_t>(FocusedRow())];
    }
    if (!EditTask(IsNew, task)) {
        return false;
    }
    // A configuration backup's blob is its own record.
    return SaveTask(IsNew, task, std::nullopt);
}

bool TFM_Scheduling::EditIPUpdateTask(bool IsNew) {
    TStoredTask task{TScheduleTaskData::New(FTaskType), QByteArray()};
    if (!IsNew) {
        task = FTasks[static_cast<std::size_t>(FocusedRow())];
    }
    if (!EditTask(IsNew, task)) {
        return false;
    }
    // The phone-list update has no options.
    return SaveTask(IsNew, task, QByteArray());
}

// Two dialogs run in turn: first the schedule, then the report options. Nothing is stored until
// both are confirmed, so cancelling the second also drops the changes made in the first.
bool TFM_Scheduling::EditReportTask(bool IsNew) {
    TManageObj* focused = FContext.Focused();
    TStoredTask task{TScheduleTaskData::New(FTaskType), QByteArray()};
    TReportOptionData block = TReportOptionData::New();
    if (IsNew) {
        // A new report is bound to the node focused now, or to 0 when there is none. An existing
        // report keeps the node from its blob, whatever is focused.
        block.NodeID = focused != nullptr ? focused->DEVICE_ID : 0;
    } else {
        task = FTasks[static_cast<std::size_t>(FocusedRow())];
        block = TReportOptionData::FromBlob(task.Data);
    }
    if (!EditTask(IsNew, task)) {
        return false;
    }
    // Set after the schedule editor, since the operator may just have changed the period kind
    // there.
    block.Term = task.Task.ScheduleType;
    if (IsNew) {
        // Only a new report takes its title from the task name, cut to the maximum length.
        // Renaming a stored task leaves its report title alone.
        block.Title = task.Task.Name().left(kReportTitleMax);
    }
    const QString mds = FContext.Editor.Admin.Sessions != nullptr
                            ? FContext.Editor.Admin.Sessions->Options().GetMDSTitle()
                            : QStringLiteral("MDS");
    if (!TFM_ReportOptions::Execute(this, IsNew, block, focused, FContext.Editor.Admin.Devices, mds,
                                    FContext.Editor.Admin.Exec)) {
        return false;
    }
    return SaveTask(IsNew, task, block.ToBlob());
}

void TFM_Scheduling::BTN_NewClick(bool IsNew) {
    // The edit methods index FTasks with the focused row, so an edit without one must stop here.
    if (!IsNew && FocusedRow() < 0) {
        return;
    }
    switch (FTaskType) {
    case ttConfigBackup:
        EditConfigBackupTask(IsNew);
        break;
    case ttReport:
        EditReportTask(IsNew);
        break;
    default:
        EditIPUpdateTask(IsNew);
        break;
    }
}

void TFM_Scheduling::BTN_DeleteClick() {
    const int row = FocusedRow();
    if (row < 0 ||
        !FContext.Editor.Admin.AskYesNo(QStringLiteral("Delete."), QStringLiteral(" Do you want to delete Task ?"))) {
        return;
    }
    // A row that could not be deleted stays in the list.
    if (!FStore.Delete(FTasks[static_cast<std::size_t>(row)].Task.ID)) {
        return;
    }
    FTasks.erase(FTasks.begin() + row);
    // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
    delete TL_ScheduleList->takeTopLevelItem(row);
    UpdateButtons();
}

void TFM_Scheduling::BTN_NowClick() {
    const bool backup = FTaskType == ttConfigBackup;
    if (!FContext.Editor.Admin.AskYesNo(backup ? QStringLiteral(" Configuration Backup")
                                               : QStringLiteral(" IP Table Update"),
                                        backup ? QStringLiteral(" Do you want to config backup now?")
                                               : QStringLiteral(" Do you want to update now?"))) {
        return;
    }
    // The list is not reloaded, because a run-once request adds no row to the table.
    FStore.RunOnce(FTaskType);
}

// The form keeps its context private, so a second completed copy supplies the Exec hook that runs
// the dialog. When the phone list has no download address, the window is never shown and the
// caller is told to open the telephony setup instead.
TOperationResult ShowSchedulingList(QWidget* Owner, std::uint8_t Type, const TSchedulingContext& Context) {
    TFM_Scheduling form(Owner, Type, Context);
    TSchedulingContext c = Context;
    c.CompleteDefaults();
    if (Type == ttPhoneList && !form.CheckDownloadServer()) {
        return TOperationResult::OpenSetupTelephony;
    }
    form.LoadTasks();
    c.Editor.Admin.Exec(form);
    return TOperationResult::Ok;
}

} // namespace kro::console
