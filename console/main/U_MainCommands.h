#pragma once
// The commands of the main screen: the command bar's drop-down menus, the device tree's popup menu, the
// selected-object line and the new-device list. Each command checks what it works on, opens the window of
// another part of the console (through the console's registry or the administration dialogs), writes the
// server database through the data module and queues its notice to the server only once the write is done.
// The modal windows that keep the main form disabled run under the screen's busy flag; the lists that take
// the arrow keys run with the tree's key throttle off. Main thread only.

#include "console/core/U_Call_DLL.h"
#include "console/main/U_CommandScreen.h"
#include "console/services/U_ConsoleServices.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QAction;

namespace kro::console {

class TeDM;
class TAppOptions;
class TConfigItem;
class TKRODevice;
class TManageObj;

// One control of the command bar or the tree's popup, for the rights checks.
struct TCommandControl {
    QString Name;               // object name of the button or menu item
    QObject* Control = nullptr; // QAbstractButton or QAction
    // The button or menu item that must be enabled (and, for an item, visible) to reach this one; empty for a
    // control of the command bar or of the tree's popup itself.
    QString Via;
    bool WritesServer = false; // sends a server command or writes a table of the server's database
    bool AdminOnly = false;    // enabled only for an administrator
};

// Every command control of the screen, command bar first, then the drop-down menus and the tree's popup.
std::vector<TCommandControl> CommandControls(ICommandScreen& Screen);
// True when the control and the controls it is reached through are enabled (menu items also visible).
bool CommandReachable(const std::vector<TCommandControl>& Controls, const TCommandControl& Control);

// What the commands ask of the person at the screen and of the desktop; by default the console's boxes, the
// dialog library and the administration dialogs. Tests give their own.
struct TMainCommandHooks {
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // The dialog library's rename dialog (kind 1) with the current name.
    std::function<TDialogAnswer(const QString& Name)> AskNewName;
    std::function<void()> Beep;
    // Opens a web address in the desktop's browser; false when nothing opened it.
    std::function<bool(const QUrl& Url)> OpenUrl;
    // Opens a file in the options' text editor; false (with the reason) when it could not.
    std::function<bool(const QString& File, QString* Error)> OpenTextEditor;
    // The administration dialogs: setup (true when saved), operators, SNMPv3 profiles and the new-device
    // registration (true when confirmed).
    std::function<bool(QWidget* Owner, bool FirmwarePage, int FirstPage)> ShowSetup;
    std::function<void(QWidget* Owner)> ShowUserList;
    std::function<void(QWidget* Owner)> ShowProfileList;
    std::function<bool(const std::shared_ptr<TConfigItem>& Item, QWidget* Owner)> RegisterNewDevice;
};

class TMainCommands : public QObject {
    Q_OBJECT
public:
    // Connects the screen's command controls (found by object name) to their handlers.
    TMainCommands(TeDM& DataModule, ICommandScreen& Screen);
    ~TMainCommands() override;

    TMainCommandHooks Hooks;

    // ---- Handlers
    // A group for MI_NewGroup and MN_GroupAdd, else an SNMP device of another maker.
    void MN_DeviceAddClick(const QObject* Sender);
    void MN_BackboneAddClick();
    void MN_EditClick();
    void BTN_DeleteClick();
    void MN_RenameClick();
    void MN_ActiveDeviceClick();
    void MN_ExportListClick();
    void MN_DailyReportClick();
    void MN_WeeklyReportClick();
    void MN_MonthlyReportClick();
    void MN_ReportSchedulingClick();
    void MN_ConfigBackupClick();
    void MN_IPT_InterlokingClick();
    void MN_FirmwareUpgradClick();
    void MI_RegIPnMACClick();
    void MI_IPUserClick();
    void MN_OptionsClick();
    void MN_RegisterUserClick();
    void MN_SNMPV3UserProfileClick();
    void Backup1Click();
    void BTN_TorvaneClick();
    void MN_TelnetClick();
    void MN_PingClick();
    void MN_APWebConsoleClick();
    void La_SelectedClick();
    void TL_NewDevice2DblClick();
    void Tree_DeviceDblClick();
    // Before the tree's popup shows: Telnet and Ping only for a focused device.
    void PopupM_DeviceTreePopup();

    // ---- The commands' work
    void NewObject(bool Group);
    qint64 SelectedID() const;
    void FocusSavedObject(TOperationResult Result, qint64 SelectedBefore);
    void RenameObject(TManageObj* Object);
    // The lines of Object's node and of every node below it, depth first; written to DeviceList.CSV in the data
    // folder and opened in the text editor (the file deleted when there are none). Returns the lines.
    QStringList ExportDeviceList(TManageObj* Object);
    // The CSV line of one object.
    static QString ExportLine(const TManageObj& Object);
    void ShowScheduleList(TScheduleTask Task);
    void ShowFirmwareUpgrade();
    // The setup window at Page (-1: its first); true when it was saved.
    bool OpenSetup(int Page);

    // "https://" with the address in URL form (IPv6 in brackets); an invalid address gives an invalid URL.
    static QUrl WebLoginUrl(const QString& Address);
    // The maker's page: only an http or https address.
    static QUrl MakerPageUrl(const QString& WebLink);

private:
    // Runs a command body: an exception is logged under Where and the command ends there.
    void Run(const char* Where, const std::function<void()>& Body);
    void Report(TReportTerm Term);
    // A host-management list of the registry, with the tree's key throttle off.
    void OpenHostList(const char* Where, std::function<void(QWidget*)> TConsoleFactories::*List);
    bool IsAdmin() const;
    // True for an administrator; else the refusal is logged under Where.
    bool Allowed(const char* Where) const;
    TManageObj* Focused() const;
    TKRODevice* SelectedDevice() const;
    QAction* Item(const char* Name) const;
    void Connect(const char* Name, void (TMainCommands::*Handler)());
    void ConnectButton(const char* Name, void (TMainCommands::*Handler)());
    void RefreshAfterEdit(TManageObj* Object);
    // The map's shape comments follow a renamed object or an edited group.
    void UpdateMapComment();

    TeDM& FDM;
    TAppOptions& FOptions;
    ICommandScreen& FScreen;
};

} // namespace kro::console
