/*
 * Carries out the menu, toolbar and tree commands of the console's main screen. Construction finds
 * the controls by object name and connects them to handlers; most handler bodies go through Run,
 * which turns exceptions into log entries, and commands meant for administrators pass Allowed
 * first. The work itself is handed to the registered device operations, the data module's lists or
 * the replaceable Hooks, after which the tree, label, map or alert view is brought up to date.
 * Scope guards hold shared state such as the busy flag while a window is open and put it back
 * afterwards.
 */
#include "console/main/U_MainCommands.h"

#include "console/admin/UF_RegNewDevice.h"
#include "console/admin/UF_Setup.h"
#include "console/admin/UL_UserList.h"
#include "console/admin/UL_V3UserProfileList.h"
#include "console/admin/U_AdminContext.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"

#include "common/CU_CsvWriter.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/ui/CU_MsgDlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QTreeView>

#include <exception>

namespace kro::console {

namespace {

// Put in front of the method name in the log, so an entry from MN_EditClick reads
// "MainScreen.MN_EditClick".
const QString kClass = QStringLiteral("MainScreen.");
// A fixed name in the data path: a later export replaces the earlier one.
const QString kExportFile = QStringLiteral("DeviceList.CSV");
const QString kDeleteCaption = QStringLiteral("Delete.");
constexpr std::int32_t kRenameKind = 1;

void Log(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogError, kClass + Where, Text);
}

// Runs its restore step when the scope ends, also after an exception.
class TRestore {
public:
    // The function must not be empty: the destructor calls it without a test.
    explicit TRestore(std::function<void()> Restore) : FRestore(std::move(Restore)) {}
    // Runs during stack unwinding too, so the restore step must not throw. A destructor is
    // noexcept by default, and an exception leaving it would end the program.
    ~TRestore() { FRestore(); }
    // A copy would run the restore step twice. The helpers below can still return a guard by
    // value, because a returned temporary is built directly in the caller's variable. The caller
    // has to name that variable: a discarded result restores at once, before the work has begun.
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    std::function<void()> FRestore;
};

// The screen's busy flag for as long as a modal command window is open; the main form keeps itself disabled
// meanwhile. A nested window leaves the flag as the outer one set it.
TRestore BusyWhileOpen(ICommandScreen& Screen) {
    // With two windows nested, the outer guard remembers false and the inner one true. Closing the
    // inner window therefore sets true again, and the flag drops to false when the outer guard
    // ends.
    const bool was = Screen.Busy();
    Screen.SetBusy(true);
    return TRestore([&Screen, was] { Screen.SetBusy(was); });
}

// The tree's key throttle off while a list that takes the arrow keys itself is open.
TRestore TreeFocusOff(TAppOptions& Options) {
    // The old value is remembered instead of setting true at the end, so a throttle that was
    // already off stays off. The options are held by reference and must outlive the guard.
    const bool was = Options.KeyThrottle;
    Options.KeyThrottle = false;
    return TRestore([&Options, was] { Options.KeyThrottle = was; });
}

// A menu item disabled while its command runs.
TRestore DisabledWhileRunning(QAction* Item) {
    // An item that was already disabled stays disabled afterwards. A null item is allowed and
    // makes both steps do nothing; any other item has to live until the guard ends, since it is
    // held by plain pointer.
    const bool was = Item != nullptr && Item->isEnabled();
    if (Item != nullptr) {
        Item->setEnabled(false);
    }
    return TRestore([Item, was] {
        if (Item != nullptr) {
            Item->setEnabled(was);
        }
    });
}

// Qt keeps override cursors on a stack, so each set needs exactly one restore. Leaving that to the
// guard keeps the pair together when the command returns early or throws.
TRestore WaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return TRestore([] { QApplication::restoreOverrideCursor(); });
}

// Gives the registered operations or throws, so callers need no null test; under Run the exception
// becomes a log entry and the command ends. The local shared pointer is gone on return, so the
// reference is good only while another owner keeps the object. Use it at once and do not store it.
IDeviceOperations& Operations() {
    std::shared_ptr<IDeviceOperations> ops = ConsoleServices().Operations;
    if (!ops) {
        throw std::runtime_error("no device operations are registered");
    }
    return *ops;
}

} // namespace

// ---- The table of command controls

std::vector<TCommandControl> CommandControls(ICommandScreen& Screen) {
    // Via holds the Name of the row through which the control is reached, or "" for one reached
    // directly. It has to match a row of this table, or CommandReachable reports the control as
    // unreachable. Admin goes together with the Allowed calls in the handlers below, so a change
    // to one needs the same change to the other.
    struct TRow {
        const char* Name;
        const char* Via;
        bool Writes;
        bool Admin;
    };
    // Items of a drop-down menu are reached through their button, those of a submenu through its item.
    static const TRow rows[] = {
        {"BTN_New", "", true, true},
        {"BTN_Edit", "", true, true},
        {"BTN_Delete", "", true, true},
        {"BTN_Report", "", false, false},
        {"BTN_IpMgmt", "", true, true},
        {"BTN_Setup", "", true, false},
        {"BTN_Torvane", "", false, false},
        {"MN_DeviceAdd", "BTN_New", true, true},
        {"MN_BackboneAdd", "BTN_New", true, true},
        {"MN_GroupAdd", "BTN_New", true, true},
        {"MN_DailyReport", "BTN_Report", false, false},
        {"MN_WeeklyReport", "BTN_Report", false, false},
        {"MN_MonthlyReport", "BTN_Report", false, false},
        {"MN_ReportScheduling", "BTN_Report", true, false},
        {"MI_RegIPnMAC", "BTN_IpMgmt", true, true},
        {"MI_IPUser", "BTN_IpMgmt", true, true},
        {"nm_ScheduleTask", "BTN_IpMgmt", true, true},
        {"MN_IPT_Interloking", "nm_ScheduleTask", true, true},
        {"MN_FirmwareUpgrad", "nm_ScheduleTask", true, true},
        {"MN_ConfigBackup", "nm_ScheduleTask", true, true},
        {"MN_KROOptions", "BTN_Setup", true, false},
        {"MN_RegisterUser", "BTN_Setup", true, false},
        {"MN_SNMPV3UserProfile", "BTN_Setup", true, false},
        {"Backup1", "BTN_Setup", true, false},
        {"Restore1", "BTN_Setup", false, false},
        {"MN_New", "", true, true},
        {"MI_NewGroup", "MN_New", true, true},
        {"MI_NewDevice", "MN_New", true, true},
        {"MI_Backbone", "MN_New", true, true},
        {"MN_Edit", "", true, true},
        {"MN_Delete", "", true, true},
        {"MN_Rename", "", true, true},
        {"MN_ActiveDevice", "", true, true},
        {"MN_ExportList", "", false, false},
        {"MN_lockDeviceTree", "", false, true},
        {"MN_Telnet", "", false, false},
        {"MN_Ping", "", false, false},
        {"MN_APWebConsole", "", false, false},
    };
    // The controls are looked up anew on each call. A name the screen does not have still gets an
    // entry, with a null Control, which CommandReachable counts as not reachable.
    std::vector<TCommandControl> controls;
    for (const TRow& row : rows) {
        TCommandControl c;
        c.Name = QString::fromLatin1(row.Name);
        c.Via = QString::fromLatin1(row.Via);
        c.WritesServer = row.Writes;
        c.AdminOnly = row.Admin;
        // The name's prefix decides the type searched for: "BTN_" means a button, everything else
        // a menu action. A button named without that prefix would not be found.
        if (c.Name.startsWith(QLatin1String("BTN_"))) {
            c.Control = Screen.Widget()->findChild<QAbstractButton*>(c.Name);
        } else {
            c.Control = Screen.Widget()->findChild<QAction*>(c.Name);
        }
        controls.push_back(c);
    }
    return controls;
}

// Tells whether an operator could get to the control now: it must be present, enabled and not
// hidden, and so must every control on the way to it. MN_ConfigBackup, for instance, is tested
// itself, then nm_ScheduleTask, then BTN_IpMgmt, whose empty Via ends the chain. One disabled link
// makes the answer false.
bool CommandReachable(const std::vector<TCommandControl>& Controls, const TCommandControl& Control) {
    if (Control.Control == nullptr) {
        return false;
    }
    if (auto* item = qobject_cast<QAction*>(Control.Control)) {
        if (!item->isEnabled() || !item->isVisible()) {
            return false;
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(Control.Control)) {
        // The button's own state: the screen itself may not be shown.
        if (!button->isEnabled() || button->isHidden()) {
            return false;
        }
    }
    if (Control.Via.isEmpty()) {
        return true;
    }
    // Follows Via by name, one level per call. The chain must not lead back to itself, because the
    // recursion ends only at an empty Via, an unknown name or a control that fails its own test.
    for (const TCommandControl& c : Controls) {
        if (c.Name == Control.Via) {
            return CommandReachable(Controls, c);
        }
    }
    return false;
}

// ---- Construction

TMainCommands::TMainCommands(TeDM& DataModule, ICommandScreen& Screen)
    : QObject(Screen.Widget()), FDM(DataModule), FOptions(DataModule.Options()), FScreen(Screen) {
    // The screen's widget was given as QObject parent, so this object is deleted with it. The data
    // module and the screen are used by the handlers for that whole time and have to stay alive as
    // long.
    setObjectName(QStringLiteral("MainCommands"));
    // Dialogs, the beep, the browser and the text editor are reached through these replaceable
    // functions, so a command can run without opening a window when a caller puts its own in their
    // place. These are the defaults.
    Hooks.ShowError = [](const QString& Caption, const QString& Text) { GF_ShowError(Caption, Text); };
    Hooks.AskYesNo = [](const QString& Caption, const QString& Text) { return GF_AskYesNo(Caption, Text); };
    Hooks.AskNewName = [](const QString& Name) { return CallRenameDlg(Name, kRenameKind); };
    Hooks.Beep = [] { QApplication::beep(); };
    Hooks.OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
    Hooks.OpenTextEditor = [this](const QString& File, QString* Error) {
        return FOptions.OpenInTextEditor(File, Error);
    };
    Hooks.ShowSetup = [this](QWidget* Owner, bool FirmwarePage, int FirstPage) {
        // The context is filled on each opening, not once at construction, so the setup window
        // gets the connection and the logged-in operator of that moment. The operator is null when
        // there is no user list.
        TSetupContext context;
        context.Options = &FOptions;
        context.State = &FDM.ServerState();
        context.Link = FDM.ManageSocket();
        context.Operator = FDM.UserList() != nullptr ? FDM.UserList()->LogInUser() : nullptr;
        // The alert manager edits its sounds here when it offers them.
        context.Sounds = dynamic_cast<IAlertSoundSettings*>(FScreen.AlertManager());
        return TFM_Setup::ShowSetup(Owner, FirmwarePage, FirstPage, context);
    };
    Hooks.ShowUserList = [](QWidget* Owner) { ShowUserList(Owner, TAdminContext::FromDataModule()); };
    Hooks.ShowProfileList = [](QWidget* Owner) {
        TFL_V3UserProfileList::Execute(Owner, TAdminContext::FromDataModule());
    };
    Hooks.RegisterNewDevice = [this](const std::shared_ptr<TConfigItem>& Item, QWidget* Owner) {
        // Built per call as well, so the dialog works with the device list the data module has at
        // that time.
        TRegNewDeviceContext context;
        context.Options = &FOptions;
        context.Devices = FDM.DeviceList();
        return TFM_RegNewDevice::Execute(Item, Owner, context);
    };

    // The group entries of the two "New" menus share the device handler, which tells them by their sender.
    for (const char* name : {"MN_DeviceAdd", "MN_GroupAdd", "MI_NewGroup", "MI_NewDevice"}) {
        // The lambda hands over the item itself, since the handler chooses between group and
        // device by the sender's object name. That is why these four do not go through Connect,
        // whose handlers take no argument.
        if (QAction* item = Item(name)) {
            connect(item, &QAction::triggered, this, [this, item] { MN_DeviceAddClick(item); });
        }
    }
    Connect("MN_BackboneAdd", &TMainCommands::MN_BackboneAddClick);
    Connect("MI_Backbone", &TMainCommands::MN_BackboneAddClick);
    Connect("MN_Edit", &TMainCommands::MN_EditClick);
    Connect("MN_Delete", &TMainCommands::BTN_DeleteClick);
    Connect("MN_Rename", &TMainCommands::MN_RenameClick);
    Connect("MN_ActiveDevice", &TMainCommands::MN_ActiveDeviceClick);
    Connect("MN_ExportList", &TMainCommands::MN_ExportListClick);
    Connect("MN_DailyReport", &TMainCommands::MN_DailyReportClick);
    Connect("MN_WeeklyReport", &TMainCommands::MN_WeeklyReportClick);
    Connect("MN_MonthlyReport", &TMainCommands::MN_MonthlyReportClick);
    Connect("MN_ReportScheduling", &TMainCommands::MN_ReportSchedulingClick);
    Connect("MN_ConfigBackup", &TMainCommands::MN_ConfigBackupClick);
    Connect("MN_IPT_Interloking", &TMainCommands::MN_IPT_InterlokingClick);
    Connect("MN_FirmwareUpgrad", &TMainCommands::MN_FirmwareUpgradClick);
    Connect("MI_RegIPnMAC", &TMainCommands::MI_RegIPnMACClick);
    Connect("MI_IPUser", &TMainCommands::MI_IPUserClick);
    Connect("MN_KROOptions", &TMainCommands::MN_OptionsClick);
    Connect("MN_RegisterUser", &TMainCommands::MN_RegisterUserClick);
    Connect("MN_SNMPV3UserProfile", &TMainCommands::MN_SNMPV3UserProfileClick);
    Connect("Backup1", &TMainCommands::Backup1Click);
    Connect("MN_Telnet", &TMainCommands::MN_TelnetClick);
    Connect("MN_Ping", &TMainCommands::MN_PingClick);
    Connect("MN_APWebConsole", &TMainCommands::MN_APWebConsoleClick);

    ConnectButton("BTN_Edit", &TMainCommands::MN_EditClick);
    ConnectButton("BTN_Delete", &TMainCommands::BTN_DeleteClick);
    ConnectButton("BTN_Torvane", &TMainCommands::BTN_TorvaneClick);
    // The popup, the tree and the list of new devices are taken from the screen once, here. The
    // screen must have created them before this object, and one that replaces them later would not
    // be connected.
    connect(FScreen.TreePopup(), &QMenu::aboutToShow, this, &TMainCommands::PopupM_DeviceTreePopup);
    connect(FScreen.Tree(), &TDeviceTreeView::EditRequested, this, &TMainCommands::Tree_DeviceDblClick);
    connect(FScreen.NewDeviceList(), &QAbstractItemView::doubleClicked, this, &TMainCommands::TL_NewDevice2DblClick);
}

TMainCommands::~TMainCommands() = default;

// Searches the widget's children by object name on every call and gives null when there is no such
// action, so callers test the result.
QAction* TMainCommands::Item(const char* Name) const {
    return FScreen.Widget()->findChild<QAction*>(QString::fromLatin1(Name));
}

// The signal's checked argument is dropped, as the handlers take none. An unknown name is logged
// and the remaining controls are still connected, so a renamed menu item costs one command and not
// the whole screen.
void TMainCommands::Connect(const char* Name, void (TMainCommands::*Handler)()) {
    if (QAction* item = Item(Name)) {
        connect(item, &QAction::triggered, this, Handler);
    } else {
        Log(QStringLiteral("Connect"), QStringLiteral("no menu item %1").arg(QString::fromLatin1(Name)));
    }
}

void TMainCommands::ConnectButton(const char* Name, void (TMainCommands::*Handler)()) {
    if (auto* button = FScreen.Widget()->findChild<QAbstractButton*>(QString::fromLatin1(Name))) {
        connect(button, &QAbstractButton::clicked, this, Handler);
    } else {
        Log(QStringLiteral("Connect"), QStringLiteral("no button %1").arg(QString::fromLatin1(Name)));
    }
}

// The outer frame of a command. Qt does not support exceptions passing through its signal
// delivery, so they are stopped here and logged under Where. Guards created inside Body have
// already restored their state when the log entry is written. Body runs before Run returns, which
// is why the lambdas may capture locals by reference.
void TMainCommands::Run(const char* Where, const std::function<void()>& Body) {
    try {
        Body();
    } catch (const std::exception& e) {
        Log(QString::fromLatin1(Where), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Log(QString::fromLatin1(Where), QStringLiteral("unknown exception"));
    }
}

// Without a user list or a logged-in operator the answer is false, so administrator commands stay
// closed until somebody has logged in.
bool TMainCommands::IsAdmin() const {
    const TUserObj* op = FDM.UserList() != nullptr ? FDM.UserList()->LogInUser() : nullptr;
    return op != nullptr && op->IsAdmin();
}

// A refusal leaves a log entry. Handlers therefore test first whether there is an object to work
// on, so that a click on nothing is not logged as a refusal.
bool TMainCommands::Allowed(const char* Where) const {
    // The controls of these commands are disabled for other operators; a command reached anyway does nothing.
    if (IsAdmin()) {
        return true;
    }
    Log(QString::fromLatin1(Where), QStringLiteral("refused: the operator is no administrator"));
    return false;
}

// The object of the tree's focused node, which may be a group. SelectedDevice below asks the
// device list instead and gives devices only; the two come from different places, and each can be
// null by itself.
TManageObj* TMainCommands::Focused() const {
    return FScreen.Tree() != nullptr ? FScreen.Tree()->FocusedObject() : nullptr;
}

TKRODevice* TMainCommands::SelectedDevice() const {
    return FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetSelectedDevice() : nullptr;
}

// A null object skips the repaint but still renews the label, which is what is needed when nothing
// has the focus any more.
void TMainCommands::RefreshAfterEdit(TManageObj* Object) {
    if (Object != nullptr) {
        FScreen.RepaintNode(Object);
    }
    FScreen.UpdateSelectedLabel();
}

// ---- New, edit, delete, rename, active flag

void TMainCommands::MN_DeviceAddClick(const QObject* Sender) {
    // MN_GroupAdd and MI_NewGroup ask for a group; any other sender, or none, means a device.
    const bool group = Sender != nullptr && (Sender->objectName() == QLatin1String("MI_NewGroup") ||
                                             Sender->objectName() == QLatin1String("MN_GroupAdd"));
    Run("MN_DeviceAddClick", [&] {
        if (Allowed("MN_DeviceAddClick")) {
            NewObject(group);
        }
    });
}

void TMainCommands::NewObject(bool Group) {
    // The editors make the node and the object themselves, below the focused one.
    const qint64 before = SelectedID();
    const TOperationResult result = Group ? Operations().EditGroup(FScreen.Widget(), TEditMode::New, Focused())
                                          : Operations().EditDevice(FScreen.Widget(), TEditMode::New, Focused());
    FocusSavedObject(result, before);
}

void TMainCommands::MN_BackboneAddClick() {
    Run("MN_BackboneAddClick", [&] {
        if (Allowed("MN_BackboneAddClick")) {
            const qint64 before = SelectedID();
            FocusSavedObject(Operations().EditBackbone(FScreen.Widget(), TEditMode::New, Focused()), before);
        }
    });
}

// The -1 stands for "no device list" and lets callers compare ids without a null test.
qint64 TMainCommands::SelectedID() const {
    return FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetSelectedID() : -1;
}

// A saved new object is the device list's selection (its editor selects it); the tree's focus follows, so the
// operator sees the node he has just made and its pages.
void TMainCommands::FocusSavedObject(TOperationResult Result, qint64 SelectedBefore) {
    TDeviceList* list = FDM.DeviceList();
    if (Result != TOperationResult::Ok || list == nullptr || FScreen.Tree() == nullptr) {
        return;
    }
    // With 12 selected before and 57 after a successful save, object 57 gets the focus. If the id
    // is still 12, the focus stays where the operator left it.
    const qint64 selected = list->GetSelectedID();
    if (selected == SelectedBefore) {
        return;
    }
    if (TManageObj* made = list->GetObjectByID(selected)) {
        FScreen.Tree()->FocusObject(made);
    }
}

void TMainCommands::MN_EditClick() {
    Run("MN_EditClick", [&] {
        // The busy test keeps a second editor from opening over a modal command window. Allowed
        // comes last, so neither a missing focus nor a busy screen produces a refusal in the log.
        TManageObj* object = Focused();
        if (object == nullptr || FScreen.Busy() || !Allowed("MN_EditClick")) {
            return;
        }
        {
            // The inner block ends the guard before the repaint below, so the tree is refreshed
            // with the busy flag already restored.
            const TRestore busy = BusyWhileOpen(FScreen);
            if (object->IsGroup()) {
                Operations().EditGroup(FScreen.Widget(), TEditMode::Edit, object);
                UpdateMapComment();
            } else {
                // Whatever is not a group is a device here, which is what makes the cast valid.
                // The editor then follows from the device: not IsTVEDevice gets the general device
                // editor, a backbone model the backbone editor, and the rest the switch editor.
                auto* device = static_cast<TKRODevice*>(object);
                if (!device->IsTVEDevice()) {
                    Operations().EditDevice(FScreen.Widget(), TEditMode::Edit, object);
                } else if (device->IsBackboneModel()) {
                    Operations().EditBackbone(FScreen.Widget(), TEditMode::Edit, object);
                } else {
                    Operations().EditOwnSwitch(FScreen.Widget(), device);
                }
            }
        }
        // The editor may have changed the focus; the node shown now is the one repainted.
        RefreshAfterEdit(Focused());
    });
}

void TMainCommands::Tree_DeviceDblClick() {
    // Tested here as well as in MN_EditClick, so that a double click by another operator is
    // ignored without a refusal being logged.
    if (IsAdmin()) {
        MN_EditClick();
    }
}

void TMainCommands::BTN_DeleteClick() {
    Run("BTN_DeleteClick", [&] {
        TManageObj* object = Focused();
        if (object == nullptr || !Allowed("BTN_DeleteClick")) {
            return;
        }
        // Only a node without children may go, so a group has to be emptied first. This and the
        // root test come before the question, so the operator is not asked to confirm something
        // that will be turned down.
        if (FScreen.Tree()->NodeHasChildren(object)) {
            Hooks.ShowError(kDeleteCaption,
                            QStringLiteral("It could not be deleted because of the subordinated group or Device."));
            return;
        }
        if (object->IsGroup() && static_cast<const TManageGroup*>(object)->IsRoot) {
            Hooks.ShowError(kDeleteCaption, QStringLiteral("It could not be deleted.\r\r   because of Selected Node "
                                                           "is RootNode."));
            return;
        }
        if (!Hooks.AskYesNo(kDeleteCaption, QStringLiteral(" Do you really want to delete selected node?"))) {
            return;
        }
        TMainPages* pages = FScreen.Pages();
        if (IMapViewer* map = pages != nullptr ? pages->MapViewer() : nullptr; map != nullptr && object->MapShape) {
            map->RemoveLinkedShapes(object);
        }
        if (FDM.Devices() == nullptr) {
            return;
        }
        // Copied before the delete call, so the log line below does not have to read the object
        // after it.
        const int id = object->DEVICE_ID;
        // The row, the object and its node go together, or (the database refused) none of them.
        FScreen.Tree()->Delegate()->Forget(*object);
        // After a true result the object and its node no longer exist and the pointer must not be
        // used. The count and the alert view are renewed only in that case; after a false one they
        // still hold.
        if (!FDM.Devices()->DeleteObject(object)) {
            Log(QStringLiteral("BTN_DeleteClick"), QStringLiteral("object %1 was not deleted").arg(id));
            return;
        }
        FScreen.SetTotalCount(FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetDeviceCount() : 0);
        if (IAlertView* alerts = pages != nullptr ? pages->AlertView() : nullptr) {
            alerts->Refresh();
        }
    });
}

void TMainCommands::MN_RenameClick() {
    Run("MN_RenameClick", [&] {
        if (TManageObj* object = Focused(); object != nullptr && Allowed("MN_RenameClick")) {
            RenameObject(object);
        }
    });
}

void TMainCommands::RenameObject(TManageObj* Object) {
    if (Object == nullptr || FDM.Devices() == nullptr) {
        return;
    }
    // A cancelled dialog shows in two ways: the answer is not Ok, or its text is the marker
    // "-CANCEL-". Both leave the object alone, so the marker cannot itself be given as a name.
    const TDialogAnswer answer = Hooks.AskNewName(Object->Manage_Name);
    if (!answer.Ok() || answer.Text == QLatin1String("-CANCEL-")) {
        return;
    }
    const QString name = answer.Text;
    // Another live object with that name: nothing changes, nothing is said. A deleted device's name is free.
    const std::optional<bool> taken = FDM.Devices()->NameTaken(Object->DEVICE_ID, name);
    // An empty optional is no answer at all and is treated like a taken name. The rename goes
    // ahead only on a definite "not taken".
    if (!taken.has_value() || *taken) {
        return;
    }
    if (FDM.Devices()->RenameObject(*Object, name)) {
        FScreen.RepaintNode(Object);
        FScreen.UpdateSelectedLabel();
    }
    UpdateMapComment();
}

// Does nothing when the screen has no pages or no map viewer, so callers need not check.
void TMainCommands::UpdateMapComment() {
    TMainPages* pages = FScreen.Pages();
    if (IMapViewer* map = pages != nullptr ? pages->MapViewer() : nullptr) {
        map->UpdateComment();
    }
}

void TMainCommands::MN_ActiveDeviceClick() {
    Run("MN_ActiveDeviceClick", [&] {
        QAction* item = Item("MN_ActiveDevice");
        TManageObj* object = Focused();
        TKRODevice* device = SelectedDevice();
        // The item toggles its own mark when clicked: the device's flag is what it shows until the change is made.
        if (item != nullptr) {
            item->setChecked(device != nullptr && device->GetActive());
        }
        // The order matters: nothing selected ends the command silently, another operator is
        // refused before being asked, and the question appears only when the change could really
        // be made. Every way out here leaves the mark at the device's present state, set just
        // above.
        if (object == nullptr || device == nullptr || !Allowed("MN_ActiveDeviceClick") ||
            !Hooks.AskYesNo(QStringLiteral("Confirmation"), QStringLiteral("Do you want to state change?"))) {
            return;
        }
        // The change is shown first and stored second. For an active device the flag and the mark
        // go to off and the node is repainted; if SaveActiveDevice then fails, or there is no
        // device data, all three are taken back to on.
        const bool was = device->GetActive();
        device->SetActive(!was);
        if (item != nullptr) {
            item->setChecked(!was);
        }
        FScreen.RepaintNode(device);
        if (FDM.Devices() == nullptr || !FDM.Devices()->SaveActiveDevice(*device)) {
            // Not stored: the console keeps showing what the server has.
            device->SetActive(was);
            if (item != nullptr) {
                item->setChecked(was);
            }
            FScreen.RepaintNode(device);
            return;
        }
        // The pages are told only after the change has been stored, so they never have to take
        // back a state that was undone.
        if (TMainPages* pages = FScreen.Pages()) {
            pages->SelectionChanged(Focused());
        }
    });
}

// ---- Export

QString TMainCommands::ExportLine(const TManageObj& Object) {
    // The path's two cells as the tree gives them (the parents joined by "/", then the name), each cell quoted
    // and made safe on its own: names come from operators and from switches.
    const QString path = TDMDevices::GetObjectPath(Object, true);
    // Cuts the name and three more characters off the end; what remains is the cell with the
    // parents. A path of 20 characters with a name of 6 is cut at 11. The 3 depends on how
    // GetObjectPath builds its text when given true, so the two must change together. If the path
    // is too short for this, the result is negative and the whole path becomes one cell.
    const qsizetype nameAt = path.size() - Object.Manage_Name.size() - 3;
    QStringList cells = nameAt >= 0 ? QStringList{path.left(nameAt), Object.Manage_Name} : QStringList{path};
    if (Object.IsDevice) {
        // Own switches and SNMP devices of other makers alike: the address and the MAC address.
        const auto& device = static_cast<const TKRODevice&>(Object);
        // Devices get two cells more than groups, so rows differ in length: normally four cells
        // against two.
        cells << device.IP() << device.MAC;
    }
    QStringList quoted;
    for (const QString& cell : cells) {
        quoted << TCsvWriter::QuotedField(cell);
    }
    return quoted.join(QLatin1Char(','));
}

void TMainCommands::MN_ExportListClick() {
    Run("MN_ExportListClick", [&] {
        if (FDM.DeviceList() != nullptr) {
            ExportDeviceList(FDM.DeviceList()->Selection());
        }
    });
}

// Writes the object and everything below it to the CSV file and opens that in the text editor. The
// lines are returned even when writing or opening fails; such failures show only in the log.
QStringList TMainCommands::ExportDeviceList(TManageObj* Object) {
    QStringList lines;
    if (Object == nullptr) {
        return lines;
    }
    // Goes depth first, a parent's line before those of its children. A node without a parent gets
    // no line, nor does one without an object, but their children are still visited. The lambda is
    // kept in a named std::function so that it can call itself.
    const std::function<void(const TTreeNode&)> walk = [&](const TTreeNode& Node) {
        if (Node.Object != nullptr && Node.Object->TreeNode.Parent != nullptr) {
            lines << ExportLine(*Node.Object);
        }
        for (const TTreeNode* child : Node.Children) {
            walk(*child);
        }
    };
    walk(Object->TreeNode);

    const QString file = QDir(FOptions.GetDataPath()).filePath(kExportFile);
    // Happens when a topmost node without children is exported. The earlier file is removed so
    // that an old list is not taken for the present one, and no editor is opened.
    if (lines.isEmpty()) {
        QFile::remove(file);
        return lines;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves the previous list as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        Log(QStringLiteral("ExportDeviceList"), file + QStringLiteral(": ") + out.errorString());
        return lines;
    }
    // UTF-8 with a byte-order mark and CRLF line ends, as spreadsheet programs read CSV.
    QByteArray text("\xEF\xBB\xBF");
    for (const QString& line : lines) {
        text += line.toUtf8() + "\r\n";
    }
    // The result needs no test here: QSaveFile remembers a write error, and commit then returns
    // false.
    out.write(text);
    if (!out.commit()) {
        Log(QStringLiteral("ExportDeviceList"), file + QStringLiteral(": ") + out.errorString());
        return lines;
    }
    QString error;
    if (!Hooks.OpenTextEditor(file, &error)) {
        Log(QStringLiteral("ExportDeviceList"), error);
    }
    return lines;
}

// ---- Reports, scheduled tasks, firmware, setup, lists

void TMainCommands::Report(TReportTerm Term) {
    // The day, week and month commands share this body, so their failures appear in the log under
    // the one name "Report".
    Run("Report", [&] {
        TManageObj* object = FDM.DeviceList() != nullptr ? FDM.DeviceList()->Selection() : nullptr;
        if (object == nullptr) {
            return;
        }
        const TRestore busy = BusyWhileOpen(FScreen);
        Operations().Report(FScreen.Widget(), object, Term);
    });
}

void TMainCommands::MN_DailyReportClick() {
    Report(TReportTerm::Day);
}

void TMainCommands::MN_WeeklyReportClick() {
    Report(TReportTerm::Week);
}

void TMainCommands::MN_MonthlyReportClick() {
    Report(TReportTerm::Month);
}

void TMainCommands::ShowScheduleList(TScheduleTask Task) {
    // The result is declared outside the block because it is needed after the guard has ended.
    // OpenSetup sets its own busy guard, so the setup window follows the list instead of being
    // nested in it.
    TOperationResult result = TOperationResult::Ok;
    {
        const TRestore busy = BusyWhileOpen(FScreen);
        result = Operations().ShowSchedulingList(FScreen.Widget(), Task);
    }
    // The IP-table update needs the telephony server's settings first.
    if (Task == TScheduleTask::IPTableUpdate && result == TOperationResult::OpenSetupTelephony) {
        OpenSetup(TFM_Setup::pgData);
    }
}

void TMainCommands::MN_ConfigBackupClick() {
    Run("MN_ConfigBackupClick", [&] {
        if (Allowed("MN_ConfigBackupClick")) {
            ShowScheduleList(TScheduleTask::ConfigBackup);
        }
    });
}

void TMainCommands::MN_ReportSchedulingClick() {
    Run("MN_ReportSchedulingClick", [&] { ShowScheduleList(TScheduleTask::Report); });
}

void TMainCommands::MN_IPT_InterlokingClick() {
    Run("MN_IPT_InterlokingClick", [&] {
        if (Allowed("MN_IPT_InterlokingClick")) {
            ShowScheduleList(TScheduleTask::IPTableUpdate);
        }
    });
}

void TMainCommands::ShowFirmwareUpgrade() {
    TOperationResult result = TOperationResult::Ok;
    {
        const TRestore busy = BusyWhileOpen(FScreen);
        // Guards end in reverse order: the menu item is enabled again first, then the busy flag
        // restored, both before the setup window may open below.
        const TRestore running = DisabledWhileRunning(Item("MN_FirmwareUpgrad"));
        result = Operations().FirmwareUpgrade(FScreen.Widget());
    }
    // The firmware image store could not be made: the setup's firmware page.
    if (result == TOperationResult::OpenSetupFirmware) {
        // Opened after the upgrade window has closed; the upgrade is not started again by itself
        // once the setup is done.
        OpenSetup(TFM_Setup::pgFirmware);
    }
}

void TMainCommands::MN_FirmwareUpgradClick() {
    Run("MN_FirmwareUpgradClick", [&] {
        if (Allowed("MN_FirmwareUpgradClick")) {
            ShowFirmwareUpgrade();
        }
    });
}

bool TMainCommands::OpenSetup(int Page) {
    bool saved = false;
    {
        const TRestore busy = BusyWhileOpen(FScreen);
        const QAction* firmware = Item("MN_FirmwareUpgrad");
        // The setup offers its firmware page only while the firmware menu item is visible.
        // Visibility is asked and not the enabled state, so an item that is merely disabled does
        // not hide the page.
        saved = Hooks.ShowSetup(FScreen.Widget(), firmware != nullptr && firmware->isVisible(), Page);
    }
    if (saved) {
        // The caption comes from the options, which the setup may have changed. window() is needed
        // because the screen's widget may sit inside a top-level window, and the title belongs to
        // that one.
        FScreen.Widget()->window()->setWindowTitle(FOptions.GetCaption());
        if (IAlertView* alerts = FScreen.Pages() != nullptr ? FScreen.Pages()->AlertView() : nullptr) {
            alerts->ShowSoundState();
        }
    }
    return saved;
}

void TMainCommands::MN_OptionsClick() {
    Run("MN_OptionsClick", [&] { OpenSetup(-1); });
}

void TMainCommands::MN_RegisterUserClick() {
    Run("MN_RegisterUserClick", [&] {
        const TRestore busy = BusyWhileOpen(FScreen);
        Hooks.ShowUserList(FScreen.Widget());
    });
}

void TMainCommands::MN_SNMPV3UserProfileClick() {
    Run("MN_SNMPV3UserProfileClick", [&] { Hooks.ShowProfileList(FScreen.Widget()); });
}

void TMainCommands::Backup1Click() {
    Run("Backup1Click", [&] {
        // Back in force when Backup returns or throws.
        const TRestore keys = TreeFocusOff(FOptions);
        Operations().Backup(FScreen.Widget());
    });
}

// Shared by the two host lists. List is a pointer to a member of the factories, so the caller
// names which function to use and it is read only when the command runs. An empty function means
// no such window is registered, and nothing opens.
void TMainCommands::OpenHostList(const char* Where, std::function<void(QWidget*)> TConsoleFactories::*List) {
    Run(Where, [&] {
        if (!Allowed(Where)) {
            return;
        }
        const TRestore keys = TreeFocusOff(FOptions);
        if (const std::function<void(QWidget*)>& open = ConsoleServices().Factories.*List) {
            open(FScreen.Widget());
        }
    });
}

void TMainCommands::MI_RegIPnMACClick() {
    OpenHostList("MI_RegIPnMACClick", &TConsoleFactories::IPMgmtList);
}

void TMainCommands::MI_IPUserClick() {
    OpenHostList("MI_IPUserClick", &TConsoleFactories::IPUserList);
}

// ---- Web pages, terminal, ping

QUrl TMainCommands::MakerPageUrl(const QString& WebLink) {
    // Strict mode refuses malformed text instead of repairing it. A file link fails for want of a
    // host, an ftp link because of its scheme, and a bare host name because without a scheme it is
    // read as a path.
    const QUrl url(WebLink.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {};
    }
    return url;
}

QUrl TMainCommands::WebLoginUrl(const QString& Address) {
    // The address is reported by or entered for a device, so it must be a literal IP address; a
    // host name parses to null and gives an invalid URL. Brackets are taken off first, because
    // QHostAddress does not read an IPv6 address inside them.
    QString text = Address.trimmed();
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        text = text.mid(1, text.size() - 2);
    }
    const QHostAddress address(text);
    // An IPv6 address with a scope id is refused, since the id means something only on one
    // machine's own interfaces.
    if (address.isNull() || !address.scopeId().isEmpty()) {
        return {};
    }
    // The URL is made from the parsed address and not from the text that came in, so nothing else
    // in that text can reach it. IPv6 needs the brackets, as its colons would otherwise be read as
    // the start of a port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    // Reads the host back out of the finished URL and compares it with the address, so a URL is
    // returned only if it leads to exactly that host.
    if (!url.isValid() || QHostAddress(url.host()) != address) {
        return {};
    }
    return url;
}

void TMainCommands::BTN_TorvaneClick() {
    Run("BTN_TorvaneClick", [&] {
        const QUrl url = MakerPageUrl(FOptions.WebLink);
        if (!url.isValid()) {
            Log(QStringLiteral("BTN_TorvaneClick"),
                QStringLiteral("not an http or https address: \"%1\"").arg(FOptions.WebLink));
            return;
        }
        if (!Hooks.OpenUrl(url)) {
            Log(QStringLiteral("BTN_TorvaneClick"), QStringLiteral("nothing opened ") + url.toString());
        }
    });
}

void TMainCommands::MN_APWebConsoleClick() {
    Run("MN_APWebConsoleClick", [&] {
        const TKRODevice* device = SelectedDevice();
        if (device == nullptr) {
            return;
        }
        const QUrl url = WebLoginUrl(device->IP());
        if (!url.isValid()) {
            Log(QStringLiteral("MN_APWebConsoleClick"),
                QStringLiteral("device %1: not an address \"%2\"").arg(device->DEVICE_ID).arg(device->IP()));
            return;
        }
        if (!Hooks.OpenUrl(url)) {
            Log(QStringLiteral("MN_APWebConsoleClick"), QStringLiteral("nothing opened ") + url.toString());
        }
    });
}

void TMainCommands::MN_TelnetClick() {
    Run("MN_TelnetClick", [&] {
        QString error;
        // Without a device list the command ends silently. Otherwise a failure is logged and also
        // shown, as the operator is waiting for a window.
        if (FDM.DeviceList() != nullptr && !FDM.DeviceList()->OpenTerminal(&error)) {
            Log(QStringLiteral("MN_TelnetClick"), error);
            Hooks.ShowError(QStringLiteral("Error !"), error);
        }
    });
}

void TMainCommands::MN_PingClick() {
    Run("MN_PingClick", [&] {
        // Declared before the call so that the cursor also comes back if PingSelected throws.
        const TRestore wait = WaitCursor();
        QString error;
        if (FDM.DeviceList() != nullptr && !FDM.DeviceList()->PingSelected(&error)) {
            Log(QStringLiteral("MN_PingClick"), error);
            Hooks.ShowError(QStringLiteral("Error !"), error);
        }
    });
}

void TMainCommands::PopupM_DeviceTreePopup() {
    const TManageObj* object = Focused();
    // The kind is told by the id: from kFirstDeviceID upward it is a device, below that it is not.
    // With nothing focused both items are disabled. This runs just before the menu appears, so the
    // state fits the node it is opened on.
    const bool device = object != nullptr && object->DEVICE_ID >= kFirstDeviceID;
    for (const char* name : {"MN_Telnet", "MN_Ping"}) {
        if (QAction* item = Item(name)) {
            item->setEnabled(device);
        }
    }
}

// ---- Selected-object line and new devices

void TMainCommands::La_SelectedClick() {
    Run("La_SelectedClick", [&] {
        // Without a connection the click does nothing. The message is moved into the request and
        // must not be used afterwards.
        if (TManageSocket* link = FDM.ManageSocket()) {
            TSpoolMsg msg;
            msg.Code = cmdSelectionNotice;
            link->PostRequest(std::move(msg));
        }
    });
}

void TMainCommands::TL_NewDevice2DblClick() {
    Run("TL_NewDevice2DblClick", [&] {
        QTreeView* list = FScreen.NewDeviceList();
        TConfigSpooler* spooler = FScreen.ConfigSpooler();
        const QModelIndex current = list->currentIndex();
        // Held for the whole command: a new list from the server may drop the item meanwhile.
        const std::shared_ptr<TConfigItem> item =
            spooler != nullptr && current.isValid() ? spooler->Item(current.row()) : nullptr;
        if (!IsAdmin() || !item) {
            Hooks.Beep();
            return;
        }
        bool confirmed = false;
        {
            const TRestore busy = BusyWhileOpen(FScreen);
            confirmed = Hooks.RegisterNewDevice(item, FScreen.Widget());
        }
        // The list may have been renewed while the dialog was open. If it has no current row any
        // more, nothing is sent, even though the operator confirmed.
        if (!confirmed || !list->currentIndex().isValid()) {
            return;
        }
        if (TManageSocket* link = FDM.ManageSocket()) {
            TSpoolMsg msg;
            msg.Code = cmdSet_AutoCFG_Data;
            // The request shares ownership of the item, so it stays alive until the message is
            // done with, whatever happens to the list.
            msg.Item = item;
            link->PostRequest(std::move(msg));
        }
        // Redraws the visible rows, since the dialog may have changed the item without the list
        // being told.
        list->viewport()->update();
    });
}

} // namespace kro::console
