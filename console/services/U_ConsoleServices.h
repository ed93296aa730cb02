#pragma once
// What the main form and the main screen call of the console's other windows: the topology map, the SNMP summary,
// the front panels and the chassis panel, the alert view, the attack-detection and detected-host pages, the
// device editors and the list dialogs. Each is an interface; the windows that implement them register a factory
// here when their library is linked in. Until then the factories give stand-ins that only record their calls, so
// the main screen works (and is tested) without them.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QImage;
class QTabWidget;
class QWidget;

namespace kro::console {

class TKRODevice;
class TManageObj;
class TNetDeviceObserver;

// ---- Device configuration and operations ---------------------------------------------------------------------

// What an operations window asks of its caller when it closes.
enum class TOperationResult {
    Ok,
    Cancel,
    OpenSetupTelephony, // the IP-table update needs the telephony server's settings: open setup page 5
    OpenSetupFirmware,  // the firmware image store could not be made: open setup page 4
};

enum class TEditMode { New = 0, Edit = 1 };

// Report terms.
enum class TReportTerm { Day = 0, Week = 1, Month = 2 };

// Scheduled task types.
enum class TScheduleTask { ConfigBackup = 1, Report = 2, IPTableUpdate = 3 };

// The device-configuration view inside a sheet of the SNMP summary.
class IDeviceConfigView {
public:
    virtual ~IDeviceConfigView() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetDevice(TKRODevice* Device) = 0;
    // Set while the summary's configuration page is the active one; the view reads a device only then.
    virtual void SetShown(bool Shown) = 0;
};

// The operations of device configuration, in four groups that different libraries provide: the device editors
// and the SNMPv3 profile editor, the device-configuration view, reports with schedules and the backup, and the
// firmware upgrade. Every call is modal and runs on the main thread; Owner is the window the editor belongs to.
// Tree editors work on the main screen's focused object and update the device list (and so the tree) themselves.
class IDeviceEditorOperations {
public:
    virtual ~IDeviceEditorOperations() = default;
    // Group editor: a new group below Focused, or Focused itself.
    virtual TOperationResult EditGroup(QWidget* Owner, TEditMode Mode, TManageObj* Focused) = 0;
    // SNMP device of another maker: a new one below Focused, or Focused itself.
    virtual TOperationResult EditDevice(QWidget* Owner, TEditMode Mode, TManageObj* Focused) = 0;
    // The focused own switch.
    virtual TOperationResult EditOwnSwitch(QWidget* Owner, TKRODevice* Device) = 0;
    // Chassis switch ("New KQ Backbone Registration." / "Edit KQ Backbone Infomation.").
    virtual TOperationResult EditBackbone(QWidget* Owner, TEditMode Mode, TManageObj* Focused) = 0;
    // SNMPv3 profile editor: the new profile's index (> 0), or 0 when cancelled.
    virtual int NewSNMPV3UserProfile(QWidget* ListForm) = 0;
    // Edits the profile of Index; true on OK. Index 0 (no row) beeps and gives false.
    virtual bool EditSNMPV3UserProfile(QWidget* ListForm, int Index) = 0;
};

class IDeviceConfigOperations {
public:
    virtual ~IDeviceConfigOperations() = default;
    // The device-configuration view, made borderless inside Sheet and loaded with Device; none while no
    // configuration page is registered.
    virtual std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget* Owner, QWidget* Sheet,
                                                                  TKRODevice* Device) = 0;
};

class IReportOperations {
public:
    virtual ~IReportOperations() = default;
    virtual TOperationResult Report(QWidget* Owner, TManageObj* Object, TReportTerm Term) = 0;
    virtual TOperationResult ShowSchedulingList(QWidget* Owner, TScheduleTask Task) = 0;
    virtual TOperationResult Backup(QWidget* Owner) = 0;
};

class IFirmwareOperations {
public:
    virtual ~IFirmwareOperations() = default;
    virtual TOperationResult FirmwareUpgrade(QWidget* Owner) = 0;
};

// All four groups: what the main screen and the lists call.
class IDeviceOperations : public IDeviceEditorOperations,
                          public IDeviceConfigOperations,
                          public IReportOperations,
                          public IFirmwareOperations {};

// The registry's operations: each call goes to the group's registered provider, or to the stand-in while none is.
// A library registers its group once at start; registering none puts the stand-in back.
class TOperationsForwarder final : public IDeviceOperations {
public:
    explicit TOperationsForwarder(std::shared_ptr<IDeviceOperations> StandIn);

    void SetEditors(std::shared_ptr<IDeviceEditorOperations> Editors);
    void SetConfigView(std::shared_ptr<IDeviceConfigOperations> ConfigView);
    void SetReports(std::shared_ptr<IReportOperations> Reports);
    void SetFirmware(std::shared_ptr<IFirmwareOperations> Firmware);
    // The stand-in, for a provider that hands on what it does not do yet.
    const std::shared_ptr<IDeviceOperations>& StandIn() const { return FStandIn; }

    TOperationResult EditGroup(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override;
    TOperationResult EditDevice(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override;
    TOperationResult EditOwnSwitch(QWidget* Owner, TKRODevice* Device) override;
    TOperationResult EditBackbone(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override;
    int NewSNMPV3UserProfile(QWidget* ListForm) override;
    bool EditSNMPV3UserProfile(QWidget* ListForm, int Index) override;
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget* Owner, QWidget* Sheet, TKRODevice* Device) override;
    TOperationResult Report(QWidget* Owner, TManageObj* Object, TReportTerm Term) override;
    TOperationResult ShowSchedulingList(QWidget* Owner, TScheduleTask Task) override;
    TOperationResult Backup(QWidget* Owner) override;
    TOperationResult FirmwareUpgrade(QWidget* Owner) override;

private:
    // The providers are held as given; a group's pointer shares ownership with its provider object.
    std::shared_ptr<IDeviceOperations> FStandIn;
    std::shared_ptr<IDeviceEditorOperations> FEditors;
    std::shared_ptr<IDeviceConfigOperations> FConfigView;
    std::shared_ptr<IReportOperations> FReports;
    std::shared_ptr<IFirmwareOperations> FFirmware;
};

// ---- Host address management and attack detection ------------------------------------------------------------

// The attack-detection page.
class IDetectionPage {
public:
    virtual ~IDetectionPage() = default;
    virtual QWidget* Widget() = 0;
    // The selected device or group; a change shows that object's detections.
    virtual void SetActiveItem(TManageObj* Object) = 0;
    // True when at least 3 s passed since the last refresh.
    virtual bool RefreshOK() const = 0;
    // Full reload, or the running detections' counters only (request 1123).
    virtual void RefreshDetections(bool FullReload) = 0;
};

// The detected-host page (and the per-device and per-port host view).
class IHostPage {
public:
    virtual ~IHostPage() = default;
    virtual QWidget* Widget() = 0;
    // Rebuilds the host tree from the server's online host list (request 1261); Kind 0 = the view mode.
    virtual void LoadHostList(int Kind, const QString& Criterion) = 0;
    virtual void SetDeviceID(int DeviceID) = 0;
    virtual void ClearHostTree() = 0;
    virtual void setShowPhoneNo(bool Show) = 0;
    // What the port traffic window changes when it embeds the view.
    virtual void SetFindButtonVisible(bool Visible) = 0;
    virtual int RefreshButtonLeft() const = 0;
    virtual void MoveShowPhoneNoTo(int Right) = 0;
};

// Where a per-device host view lives.
struct THostViewPlace {
    QWidget* Owner = nullptr;
    QWidget* Sheet = nullptr;
    bool ViewFlag = false;
    bool ReadOnly = false;
    int Port = -1; // -1 for all ports
    int DeviceID = 0;
};

// ---- Pages and panels of the main screen ---------------------------------------------------------------------

// The topology map (whole login).
class IMapViewer {
public:
    virtual ~IMapViewer() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetIsActive(bool Active) = 0;
    virtual void SetActiveMapItem(TManageObj* Object) = 0;
    virtual bool DesignMode() const = 0;
    virtual void RepaintMap() = 0;
    // Removes the shapes linked to Object (its node is being deleted).
    virtual void RemoveLinkedShapes(TManageObj* Object) = 0;
    // The shapes' comments are written again (an object was renamed or a group edited).
    virtual void UpdateComment() = 0;
};

// A per-model front panel or the chassis panel.
class IFrontPanel {
public:
    virtual ~IFrontPanel() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetIsActive(bool Active) = 0;
    virtual void Set_Switch(TKRODevice* Device) = 0;
    virtual TKRODevice* Device() const = 0;
    // The port control of a port number; none when the panel has no such port.
    virtual QWidget* GetPort(int Port) = 0;
    // The one-second refresh tick (message 5025).
    virtual void RefreshTick() = 0;
    virtual bool IsBackbone() const = 0;
};

// The SNMP summary of page 1 (made when the page is entered).
class ISNMPSummary {
public:
    virtual ~ISNMPSummary() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetDevice(TKRODevice* Device) = 0;
    virtual TKRODevice* Device() const = 0;
    virtual void RefreshActivePage() = 0;
    virtual void RefreshSummaryPage() = 0;
    virtual void ShowFirstTab() = 0;
    virtual void SetFrontPanelTabCaption(const QString& Caption) = 0;
    // The panel the chassis view is made in.
    virtual QWidget* BackbonePanel() = 0;
    // The traffic tab: its button's enabled state, caption, and the all-port view's device and slot.
    virtual void SetTrafficTabEnabled(bool Enabled) = 0;
    virtual void SetTrafficTabCaption(const QString& Caption) = 0;
    virtual void SetTrafficDeviceSlot(TKRODevice* Device, int Slot) = 0;
    // The all-port traffic part, disabled while the selection changes.
    virtual void SetAllPortTrafficEnabled(bool Enabled) = 0;
    virtual void StopTimer() = 0;
};

// The alert log view of page 3 (whole login).
class IAlertView {
public:
    virtual ~IAlertView() = default;
    virtual QWidget* Widget() = 0;
    virtual void Refresh() = 0;
    virtual void SetDateToToday() = 0;
    virtual void RepaintView() = 0;
    // The sound button shows the alert manager's sound-on state again (after the setup window changed it).
    virtual void ShowSoundState() = 0;
};

// The alert manager: the alarm level and sound from the counts of tickets, detections and device states.
class IAlertManager {
public:
    virtual ~IAlertManager() = default;
    virtual int DisconnectCount() const = 0;
    virtual int WarningCount() const = 0;
};

// The alert sounds of the alert manager, as the setup window edits them. Levels are 1 to 3.
class IAlertSoundSettings {
public:
    virtual ~IAlertSoundSettings() = default;
    virtual bool SoundOn() const = 0;
    virtual void SetSoundOn(bool On) = 0;
    virtual QString SoundFile(int Level) const = 0;
    virtual void SetSoundFile(int Level, const QString& File) = 0;
    virtual bool LevelEnabled(int Level) const = 0;
    virtual void SetLevelEnabled(int Level, bool Enabled) = 0;
    virtual void ReloadLevelSound() = 0;
};

// The port admin-state monitor: polls the shown device's port admin states.
class IPortAdminStateMonitor {
public:
    virtual ~IPortAdminStateMonitor() = default;
    virtual void SetTimerEnabled(bool Enabled) = 0;
    virtual void SetDevice(TKRODevice* Device) = 0;
};

// What the front panels, the chassis panel and the traffic charts call on the main form.
struct TPortInfoRecord {
    TKRODevice* Device = nullptr;
    QWidget* PortControl = nullptr;
    int Number = 0; // port, or slot (-1 for none)
    int Slot = -1;  // the line card of a chassis port (-1: the switch itself)
};
class IPortInfoHost {
public:
    virtual ~IPortInfoHost() = default;
    virtual void ShowPortInfo(const TPortInfoRecord& Record) = 0;
    virtual void ShowBackboneUnitInfo(const TPortInfoRecord& Record) = 0;
};

// The port traffic window's opening.
struct TTrafficWindowRequest {
    QString Title;
    QWidget* Owner = nullptr;
    int Port = 0;
    QWidget* PortControl = nullptr;
    TKRODevice* Device = nullptr;
    int Slot = -1; // the line card of a chassis port (-1: the switch itself)
};

// ---- The registry ---------------------------------------------------------------------------------------------

// Made-to-order pages and panels (the map viewer's slot stays empty until the map library registers its viewer).
// Screen is the main screen (owner of what is made), Sheet or Panel the parent
// widget, ContentBitmap the tree's content-style picture.
struct TConsoleFactories {
    std::function<std::unique_ptr<IMapViewer>(QWidget* Screen, QWidget* Sheet)> MapViewer;
    std::function<std::unique_ptr<ISNMPSummary>(QWidget* Screen, QWidget* Panel, const QImage& ContentBitmap)>
        SNMPSummary;
    std::function<std::unique_ptr<IAlertView>(QWidget* Screen, QWidget* Sheet, const QImage& ContentBitmap,
                                              TManageObj* TopObject)>
        AlertView;
    std::function<std::unique_ptr<IDetectionPage>(QWidget* Screen, QWidget* Sheet, const QImage& HeaderBitmap)>
        DetectionPage;
    // None when the IP-management option is off.
    std::function<std::unique_ptr<IHostPage>(QWidget* Screen, QWidget* Sheet, const QImage& FindGlyph,
                                             const QImage& HeaderBitmap)>
        HostPage;
    std::function<std::unique_ptr<IHostPage>(const THostViewPlace& Place)> HostViewForDevice;
    // Front panel by class name (the panel class table gives the name of a model code).
    std::function<std::unique_ptr<IFrontPanel>(const QString& ClassName, QWidget* Screen, bool AdminEnable,
                                               TNetDeviceObserver* Observer, QWidget* Panel)>
        FrontPanel;
    std::function<std::unique_ptr<IFrontPanel>(QWidget* Screen, QWidget* Panel, TKRODevice* Device, bool AdminEnable,
                                               TNetDeviceObserver* Observer)>
        BackboneView;
    std::function<std::unique_ptr<IAlertManager>(QWidget* Screen)> AlertManager;
    // The port traffic window (modal).
    std::function<void(const TTrafficWindowRequest& Request)> TrafficWindow;
    // The modal lists of host management.
    std::function<void(QWidget* Owner)> IPUserList;
    std::function<void(QWidget* Owner)> IPMgmtList;
};

// The console's registry: factories, the device operations and the port admin-state monitor. Main thread only.
class TConsoleServices {
public:
    TConsoleFactories Factories;
    // The groups of device operations; Operations forwards to them unless a test puts its own in its place.
    std::shared_ptr<TOperationsForwarder> OperationGroups;
    std::shared_ptr<IDeviceOperations> Operations;
    // None until the device views register the console's monitor.
    std::shared_ptr<IPortAdminStateMonitor> PortMonitor;
};

// The registry as the console starts: the stand-ins (a page saying the view is not available yet, operations that
// open nothing) in the slots whose libraries register the real windows; the other slots empty.
TConsoleServices StandInServices();
// The one registry of the console (stand-ins installed at first use; defined beside them, in U_ConsoleStandIns).
TConsoleServices& ConsoleServices();
// Puts the stand-ins back in every slot.
void ResetConsoleServices();

} // namespace kro::console
