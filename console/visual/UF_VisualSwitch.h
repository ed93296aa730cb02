#pragma once
// The base form of every front panel: the picture of one device with live port states, shown borderless inside
// the main screen. It binds the form's port controls into a port array, shows a port's link, speed, duplex,
// autonegotiation and PoE details on hover, offers the port menu (traffic trend, port up/down, PoE power), asks
// the server for the device's port tables every third refresh tick and right after a port command went through,
// and drives the device LEDs and the blinking of attack marks. Descendants fill in the model-specific parts (captions,
// applying the tables, Set_Switch).
//
// Main thread only. The port commands run their SET and read-back as one job of the device observer; the GUI
// thread never waits on the network.

#include "console/services/U_ConsoleServices.h"
#include "console/visual/U_PanelLabels.h"

#include "common/ui/LumaSwitchPort.h"

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QLabel;
class QFrame;
class QPainter;

namespace kro::console {

class TKRODevice;
class TNetDeviceObserver;

using kro::ports::TCustomPort;
using kro::ports::TSpeedLed;

// What the form asks of the running console; unset members fall back to the data module, the options and the
// message dialogs.
struct TFrontPanelHooks {
    // The question of a port command (GF_AskYesNo).
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // Spools the device's port-table requests; Done runs with the device identifier once they arrived.
    std::function<void(const TKRODevice* Device, std::function<void(std::int32_t DeviceID)> Done)> RequestPortData;
    // The server link is up.
    std::function<bool()> LinkUp;
    // The console is closing.
    std::function<bool()> Closing;
    // The error box (GF_ShowErrorText).
    std::function<void(const QString& Text)> ShowErrorText;
    // The options' main page kind (1: a device's front panel is shown).
    std::function<int()> MainPageKind;
    // Folders searched for the panels' picture and label files, first match wins (the home's and the
    // program's Map folders when empty).
    QStringList MapFolders;
    // UDP port of the devices' agents (0: the programs' default).
    int AgentPort = 0;
};

class TFM_VisualSwitch : public QWidget, public IFrontPanel {
    Q_OBJECT

public:
    TFM_VisualSwitch(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel);
    ~TFM_VisualSwitch() override;

    // ---- IFrontPanel
    QWidget* Widget() override { return this; }
    void SetIsActive(bool Active) override;
    TKRODevice* Device() const override { return FDevice; }
    QWidget* GetPort(int Index) override { return PortAt(Index); }
    void RefreshTick() override { TimerRefresh(); }
    bool IsBackbone() const override { return false; }

    // ---- The operations descendants fill in or extend
    virtual bool Load_PortState();
    virtual void ModelInit(TKRODevice* Device) { BindPorts(Device); }
    virtual QString GetPortCaption(TCustomPort* Port, int PortNo) = 0;
    virtual TCustomPort* GetDetectPort(int PortNo) { return PortAt(PortNo); }
    virtual void DisplayState() = 0;
    virtual void RefreshDevice(int DeviceID) = 0;
    virtual void BeforeRefresh() {}
    virtual void GetState() {}
    // The port-state panel beside the picture where the page it lies in has room for both, else below the picture.
    virtual void PlacePortStatePanel();
    virtual void BindPorts(TKRODevice* Device);
    virtual void TimerRefresh();
    virtual void BeforeDisplayState() {}
    virtual void AfterDisplayState() {}
    // The port number whose tables the hover panels show for Port.
    virtual int HoverPortNo(TCustomPort* Port) const;
    // The port whose combo partner Slave is (it takes Slave's admin state after a port command).
    virtual TCustomPort* ComboMaster(TCustomPort* Slave) const;
    // The faceplate's form class (a faceplate made from data names the class it stands for).
    virtual QString FaceplateClass() const { return QString::fromLatin1(metaObject()->className()); }

    // ---- Shared routines
    TCustomPort* PortAt(int Index) const;
    bool IsActive() const;
    bool RefreshPortState();
    void RefreshPort();
    void PortOff(TCustomPort* Port);
    int GetFrontPanelHeight() const;
    // The page lays the panel out by these: the picture's rows high (GetFrontPanelHeight) and as wide as the
    // picture and the controls placed beside it. A panel with a layout of its own (the chassis) keeps its layout's.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void SetPortDetecting(int PortNo, bool Detecting);
    void SetPortDescript(int PortNo, const QString& Text);
    TCustomPort* FindPortByName(const QString& Name) const;
    TSpeedLed* FindLed(const QString& Name) const;
    static void SetLedOn(TSpeedLed* Led, bool On);
    static void DrawFrameRect(QPainter& Canvas, const QColor& Color, const QPoint& A, const QPoint& B, int Width);
    void LoadDeviceDescript(TKRODevice* Device);
    void Load_DetectingFilter();
    void SetStatusLeds();
    void SetPortPoEState(TCustomPort* Port, int PortNo);
    void SetPowerOn(bool On);
    void SetAlarm(bool On);
    void ShowPortInfo(TCustomPort* Port);

    // Hover, menu and commands (the handlers of the port signals and menu items).
    void Port_MouseEnter(TCustomPort* Port);
    void Port_MouseLeave(TCustomPort* Port);
    void PortMenuDropDown(TCustomPort* Port);
    void MN_PortUpDownClick();
    void MI_PowerOnOffClick();
    void MI_TrafficTrendClick();

    TFrontPanelHooks Hooks;

    // ---- Form resource
    QWidget* PN_PortState = nullptr;
    QLabel* PN_PortStateCaption = nullptr;
    QLabel *La_PortLink = nullptr, *La_PortSpeed = nullptr, *La_PortDuplex = nullptr, *La_Autoneg = nullptr;
    QWidget* PN_PoEPortState = nullptr;
    QLabel* PN_PoEPortStateCaption = nullptr;
    QLabel *La_PortLink2 = nullptr, *La_PortSpeed2 = nullptr, *La_PortDuplex2 = nullptr, *La_Autoneg2 = nullptr;
    QLabel *La_PowerEnable = nullptr, *La_LimitType = nullptr, *La_Priority = nullptr, *La_Status = nullptr;
    QLabel *La_PowerClass = nullptr, *La_PowerValue = nullptr, *La_Power = nullptr;
    QTimer DetectTimer;
    QTimer AlarmTimer;
    QMenu* Popup_Menu = nullptr;
    QAction* MI_TrafficTrend = nullptr;
    QAction* N1 = nullptr;
    QAction* MI_AdminState = nullptr;
    QAction* N2 = nullptr;
    QAction* MI_PowerOnOff = nullptr;

    TCustomPort* SelectedPort() const { return FSelectedPort; }
    bool PowerOnApplied() const { return FPowerOn; }
    int RefreshCount() const { return FRefreshCount; }
    // A port command is under way (its job has not come back yet).
    bool CommandRunning() const { return FCommandRunning; }

Q_SIGNALS:
    // A port command's read-back was applied (or the command ended without one).
    void CommandDone();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void AlarmTimerTimer();
    void DetectTimerTimer();
    // The port control of the port array for the port's number in the device's port tables.
    QList<TCustomPort*> PortControls() const;

    TKRODevice* FDevice = nullptr;
    QImage FPanelBitmap{800, 82, QImage::Format_RGB32};
    int FExtraHeight = 0;
    TSpeedLed* FLedPower1 = nullptr;
    TSpeedLed* FLedPower2 = nullptr;
    TSpeedLed* FLedAlarm = nullptr;
    TSpeedLed* FLedRun = nullptr;
    TSpeedLed* FLedSys = nullptr;
    TSpeedLed* FLedPoE = nullptr;
    TSpeedLed* FLedMDS = nullptr;
    TSpeedLed* FLedCloud = nullptr;
    TNetDeviceObserver* FObserver = nullptr;
    bool FEnableAdmin = false;

    void FindLeds();
    // Gives a port the menu, the hover panels and the double-click, once per control.
    void BindOne(TCustomPort* Port);
    std::recursive_mutex& FormLock() const { return FLock; }
    // Makes this form the one the port admin-state monitor tells of new PoE values (message 5024).
    void BecomeMonitorTarget();
    virtual void PoEAdminValuesArrived() {}
    bool Closing() const;
    int MainPageKind() const;
    QStringList MapFolders() const;
    void ShowErrorText(const QString& Text);
    // Takes Device as the shown one and shows or hides the parent panel and the form; false when Device is
    // the one shown already or none (nothing more to do).
    bool TakeDevice(TKRODevice* Device);
    // The faceplates of KQ103 and KQ104 draw their picture 4 pixels lower.
    void ApplyFaceplateOffset();
    // The refresh after new port data for DeviceID: only for the shown device of an active panel on the
    // device page; the power LEDs (OwnRunningPower for a running switch of the maker's own kind), the port
    // states, the attack marks, the alarm and the status LEDs.
    void RefreshShownDevice(int DeviceID, const QString& Where, const std::function<void()>& OwnRunningPower);
    static void Fail(const QString& Where, const QString& Message);
    // Points the observer given at creation at Device (its SNMP settings), as one observer job.
    void PointObserverAt(const TKRODevice& Device);
    // Composes the panel bitmap for Device: its front picture, Labels and, for the overlay models, the model
    // caption picture at Offset (the error box when that file is missing).
    void ComposePanelPicture(const TKRODevice& Device, const TTextDataAry& Labels, QPoint Offset);
    // The model's front picture (hidden; its picture is composed into the panel bitmap).
    QLabel* Img_FrontPannel = nullptr;

    // The server link is up.
    bool LinkUp() const;

private:
    void BuildResource();
    bool AskYesNo(const QString& Caption, const QString& Text) const;
    void SetCommandBusy(bool Busy);
    void EndCommand();
    // One step of the refresh cycle of a shown panel on a live link: counts the tick, or asks for the port tables
    // on the cycle's last tick or at once (AskNow) and starts the count again.
    void StepRefreshCycle(bool AskNow);
    // Runs SET Oid := Value, 10 ms, GET Oid as one observer job; Done gets the read-back (none when the SET or
    // the GET failed). A failure of the operator's Command (its menu text; empty for none) is shown after Done.
    // Without ReadBack only the SET is made, and Done gets Value once the switch took it.
    void SetAndReadBack(const QString& Oid, int Value, const QString& Command,
                        std::function<void(std::optional<int>)> Done, bool ReadBack = true);
    void ConfigWrite();

    QPointer<TCustomPort> FSelectedPort;
    bool FIsActive = true;
    bool FPowerOn = false;
    bool FPowerOnApplied = false;
    bool FAlarmPhase = false;
    bool FCommandRunning = false;
    int FRefreshCount = 0;
    std::vector<QPointer<TCustomPort>> FPorts;
    // The view of the scroll box the panel lies in, watched for its width.
    QPointer<QWidget> FPageViewport;
    mutable std::recursive_mutex FLock;
};

} // namespace kro::console
