/*
 * Holds what the front panels share: it builds the hover panels, port menu and timers, binds port
 * controls to a device's port numbers, and runs the refresh cycle. A tick reaches Load_PortState,
 * which requests the tables, and the answer comes back through RefreshDevice to colour the ports
 * and LEDs. Menu commands go the other way, through SetAndReadBack to the SNMP observer, and
 * update the device's tables from what the switch reports. FDevice, FIsActive and FPorts decide
 * what is shown, so a device must be taken and its ports bound before they can be looked up. FLock
 * is taken again by nested calls and must stay re-entrant.
 */
#include "console/visual/UF_VisualSwitch.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSync.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/U_PanelPicture.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_SnmpMonitor.h"

#include "common/SNMPManager.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace kro::console {
namespace {

using namespace kro::ports;

// Marks a control whose handlers are connected. TFM_VisualKQSwitchV2::ModelInit reads the same
// property by its literal text, so both must change together.
constexpr const char* kBoundProperty = "kroFrontPanelBound";
constexpr const char* kConfigWriteOid = "1.3.6.1.4.1.59046.1.1.13.1.0";
// Refresh ticks per ask for the port tables (a tick a second): a port change the server knows shows within about 3.5 s.
constexpr int kPortTableTicks = 3;
const QColor kPanelColor(54, 54, 54);

// A first PoE port of 0 means the model has no PoE ports. With a range of 1 to 8, port 8 passes
// and port 9 does not.
bool InPoERange(const TKRODevice& Device, int Port) {
    const auto& rec = Device.ModelRecord();
    return rec.PoEFirst != 0 && Port >= rec.PoEFirst && Port <= rec.PoELast;
}

// A label pair of a hover panel: the caption at the left, the value (returned) at the right.
QLabel* AddRow(QGridLayout* Grid, QWidget* Panel, int Row, int Column, const QString& Caption, const QString& Name) {
    auto* caption = new QLabel(Caption, Panel);
    caption->setObjectName(Name + QStringLiteral("Caption"));
    auto* value = new QLabel(Panel);
    value->setObjectName(Name);
    // One pair takes two grid columns: pair 0 uses columns 0 and 1, pair 2 uses 4 and 5. FitPanel
    // relies on the values sitting in the odd columns.
    Grid->addWidget(caption, Row, Column * 2);
    Grid->addWidget(value, Row, Column * 2 + 1);
    return value;
}

// The longest value of each value column of the hover panels: link states, PoE states, class and power.
const QStringList kLongestValues{QStringLiteral("Down"), QStringLiteral("Other Fault"), QStringLiteral("100.0W")};

// A panel whose label pairs read whole: every value has room for the longest value of its column, captions stand
// apart from their values, and the panel is as wide as its rows need (never narrower than Width).
void FitPanel(QWidget* Panel, QGridLayout* Grid, int Width) {
    Grid->setHorizontalSpacing(4);
    const QFontMetrics metrics = Panel->fontMetrics();
    for (int c = 0; c < Grid->columnCount(); ++c) {
        // Odd columns hold values, so column 3 gives index 1 and reserves room for "Other Fault".
        // A column beyond the list gets an empty text, hence no reserve. Reserving the room now
        // keeps the panel from being too narrow when values change on hover.
        int widest = c % 2 == 1 ? metrics.horizontalAdvance(kLongestValues.value(c / 2)) : 0;
        for (int r = 0; r < Grid->rowCount(); ++r) {
            const QLayoutItem* item = Grid->itemAtPosition(r, c);
            if (const auto* label = item != nullptr ? qobject_cast<const QLabel*>(item->widget()) : nullptr) {
                widest = std::max(widest, metrics.horizontalAdvance(label->text()));
            }
        }
        // The advance of a text, which its label's own size hint may fall short of by its last bearing.
        Grid->setColumnMinimumWidth(c, widest + 2);
    }
    Panel->setFixedWidth(std::max(Width, Panel->layout()->sizeHint().width()));
}

QWidget* MakePanel(QWidget* Parent, const QString& Name, int Width, QLabel*& Caption) {
    auto* panel = new QFrame(Parent);
    panel->setObjectName(Name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setFixedSize(Width, 76);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, kPanelColor);
    pal.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(pal);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);
    Caption = new QLabel(QStringLiteral("   State"), panel);
    Caption->setObjectName(Name + QStringLiteral("Caption"));
    box->addWidget(Caption);
    return panel;
}

} // namespace

// The parent is ParentPanel if there is one and Owner otherwise. TakeDevice shows and hides that
// parent along with the panel.
TFM_VisualSwitch::TFM_VisualSwitch(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel)
    : QWidget(ParentPanel != nullptr ? ParentPanel : Owner), FObserver(Observer), FEnableAdmin(EnableAdmin) {
    FPanelBitmap.fill(kPanelColor);
    BuildResource();
    // BuildResource makes no LEDs, so the LED pointers are null after this call. A derived class
    // that creates LED controls has to call FindLeds again afterwards.
    FindLeds();
}

TFM_VisualSwitch::~TFM_VisualSwitch() {
    std::lock_guard guard(FLock);
    FIsActive = false;
    DetectTimer.stop();
    AlarmTimer.stop();
}

// Builds by code the parts common to the faceplates. The two hover panels are alternatives: the
// plain one has four values, the PoE one adds six, and PlacePortStatePanel picks between them by
// the device.
void TFM_VisualSwitch::BuildResource() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPanelColor);
    setPalette(pal);
    resize(1186, 126);
    // This label stays hidden: it is the place where DevicePictures puts the model's picture, and
    // ComposePanelPicture reads it back from there.
    Img_FrontPannel = new QLabel(this);
    Img_FrontPannel->setObjectName(QStringLiteral("Img_FrontPannel"));
    Img_FrontPannel->hide();

    PN_PortState = MakePanel(this, QStringLiteral("PN_PortState"), 201, PN_PortStateCaption);
    auto* grid = new QGridLayout;
    static_cast<QVBoxLayout*>(PN_PortState->layout())->addLayout(grid);
    La_PortLink = AddRow(grid, PN_PortState, 0, 0, QStringLiteral("Link :"), QStringLiteral("La_PortLink"));
    La_PortSpeed = AddRow(grid, PN_PortState, 1, 0, QStringLiteral("Speed :"), QStringLiteral("La_PortSpeed"));
    La_PortDuplex = AddRow(grid, PN_PortState, 2, 0, QStringLiteral("Duplex :"), QStringLiteral("La_PortDuplex"));
    La_Autoneg = AddRow(grid, PN_PortState, 3, 0, QStringLiteral("Autoneg :"), QStringLiteral("La_Autoneg"));

    PN_PoEPortState = MakePanel(this, QStringLiteral("PN_PoEPortState"), 315, PN_PoEPortStateCaption);
    auto* grid2 = new QGridLayout;
    static_cast<QVBoxLayout*>(PN_PoEPortState->layout())->addLayout(grid2);
    La_PortLink2 = AddRow(grid2, PN_PoEPortState, 0, 0, QStringLiteral("Link :"), QStringLiteral("La_PortLink2"));
    La_PortSpeed2 = AddRow(grid2, PN_PoEPortState, 1, 0, QStringLiteral("Speed :"), QStringLiteral("La_PortSpeed2"));
    La_PortDuplex2 = AddRow(grid2, PN_PoEPortState, 2, 0, QStringLiteral("Duplex :"), QStringLiteral("La_PortDuplex2"));
    La_Autoneg2 = AddRow(grid2, PN_PoEPortState, 3, 0, QStringLiteral("Autoneg :"), QStringLiteral("La_Autoneg2"));
    La_PowerEnable =
        AddRow(grid2, PN_PoEPortState, 0, 1, QStringLiteral("Power Enable :"), QStringLiteral("La_PowerEnable"));
    La_LimitType = AddRow(grid2, PN_PoEPortState, 1, 1, QStringLiteral("Limit Type :"), QStringLiteral("La_LimitType"));
    La_Priority = AddRow(grid2, PN_PoEPortState, 2, 1, QStringLiteral("Priority :"), QStringLiteral("La_Priority"));
    La_Status = AddRow(grid2, PN_PoEPortState, 3, 1, QStringLiteral("Status :"), QStringLiteral("La_Status"));
    La_PowerClass =
        AddRow(grid2, PN_PoEPortState, 0, 2, QStringLiteral("Power Class :"), QStringLiteral("La_PowerClass"));
    La_Power = AddRow(grid2, PN_PoEPortState, 1, 2, QStringLiteral("Power :"), QStringLiteral("La_Power"));
    // AddRow named the caption of the Power row "La_PowerCaption". It is renamed here, so
    // La_PowerValue is the caption "Power :" and La_Power is the label that receives the watts.
    La_PowerValue = PN_PoEPortState->findChild<QLabel*>(QStringLiteral("La_PowerCaption"));
    La_PowerValue->setObjectName(QStringLiteral("La_PowerValue"));
    for (QLabel* label : PN_PortState->findChildren<QLabel*>() + PN_PoEPortState->findChildren<QLabel*>()) {
        label->setStyleSheet(QStringLiteral("color: white"));
    }
    // Has to follow the style sheet and the filling of the grids, because the widths are measured
    // from the labels' texts and font.
    FitPanel(PN_PortState, grid, 201);
    FitPanel(PN_PoEPortState, grid2, 315);
    PN_PoEPortState->hide();

    DetectTimer.setInterval(500);
    connect(&DetectTimer, &QTimer::timeout, this, &TFM_VisualSwitch::DetectTimerTimer);
    // Runs from construction on, with or without a device; DetectTimerTimer returns early without
    // one. The alarm timer, by contrast, is started by SetAlarm.
    DetectTimer.start();
    AlarmTimer.setInterval(300);
    connect(&AlarmTimer, &QTimer::timeout, this, &TFM_VisualSwitch::AlarmTimerTimer);

    Popup_Menu = new QMenu(this);
    Popup_Menu->setObjectName(QStringLiteral("Popup_Menu"));
    MI_TrafficTrend = Popup_Menu->addAction(QStringLiteral("Traffic Trend"));
    MI_TrafficTrend->setObjectName(QStringLiteral("MI_TrafficTrend"));
    N1 = Popup_Menu->addSeparator();
    MI_AdminState = Popup_Menu->addAction(QStringLiteral("Port Down"));
    MI_AdminState->setObjectName(QStringLiteral("MI_AdminState"));
    MI_AdminState->setVisible(false);
    N2 = Popup_Menu->addSeparator();
    MI_PowerOnOff = Popup_Menu->addAction(QStringLiteral("Power Enable"));
    MI_PowerOnOff->setObjectName(QStringLiteral("MI_PowerOnOff"));
    connect(MI_TrafficTrend, &QAction::triggered, this, &TFM_VisualSwitch::MI_TrafficTrendClick);
    connect(MI_AdminState, &QAction::triggered, this, &TFM_VisualSwitch::MN_PortUpDownClick);
    connect(MI_PowerOnOff, &QAction::triggered, this, &TFM_VisualSwitch::MI_PowerOnOffClick);
}

// ---- Hooks of the running console

bool TFM_VisualSwitch::LinkUp() const {
    if (Hooks.LinkUp) {
        return Hooks.LinkUp();
    }
    return eDM() != nullptr && eDM()->ManageSocket() != nullptr && eDM()->ManageSocket()->GetConnected();
}

bool TFM_VisualSwitch::Closing() const {
    if (Hooks.Closing) {
        return Hooks.Closing();
    }
    const TAppOptions* options = AppOptions();
    return options != nullptr && options->IsClosing();
}

// Without options the answer is 1, the one value at which RefreshShownDevice lets a refresh
// through.
int TFM_VisualSwitch::MainPageKind() const {
    if (Hooks.MainPageKind) {
        return Hooks.MainPageKind();
    }
    const TAppOptions* options = AppOptions();
    return options == nullptr ? 1 : options->MainPageKind;
}

QStringList TFM_VisualSwitch::MapFolders() const {
    return Hooks.MapFolders.isEmpty() ? DefaultMapFolders() : Hooks.MapFolders;
}

void TFM_VisualSwitch::ShowErrorText(const QString& Text) {
    if (Hooks.ShowErrorText) {
        Hooks.ShowErrorText(Text);
    } else {
        GF_ShowErrorText(Text);
    }
}

// Does nothing if the console runs no monitor of this type. The panel is the connection's context
// object, so Qt drops the connection when the panel is destroyed. The handler is virtual, which
// lets a panel repaint on new values.
void TFM_VisualSwitch::BecomeMonitorTarget() {
    if (auto* monitor = dynamic_cast<TPortAdminStateMonitor*>(ConsoleServices().PortMonitor.get())) {
        connect(monitor, &TPortAdminStateMonitor::PoEAdminValues, this, [this] { PoEAdminValuesArrived(); });
    }
}

void TFM_VisualSwitch::Fail(const QString& Where, const QString& Message) {
    WriteExceptionLog(LogError, Where, Message);
}

// Tells the caller whether there is a new device to set up. It returns false for the device
// already shown and also for null, but null still clears FDevice and hides the panel and its
// parent. The device is not owned here.
bool TFM_VisualSwitch::TakeDevice(TKRODevice* Device) {
    if (Device == FDevice) {
        return false;
    }
    FDevice = Device;
    if (parentWidget() != nullptr) {
        parentWidget()->setVisible(Device != nullptr);
    }
    setVisible(Device != nullptr);
    updateGeometry();
    return Device != nullptr;
}

// Matches the end of the class name, so a namespace or prefix in front does no harm. Other
// faceplates keep the height they have.
void TFM_VisualSwitch::ApplyFaceplateOffset() {
    const QString name = FaceplateClass();
    if (name.endsWith(QLatin1String("TVFM_KQ103")) || name.endsWith(QLatin1String("TVFM_KQ104"))) {
        FExtraHeight = 4;
    }
}

// Leaves the panel alone unless it is active, the main page is kind 1 and DeviceID is the device
// shown, so a late answer for another device changes nothing. OwnRunningPower lets a derived panel
// set its own power LEDs, and is called just for a connected device of the own kind.
void TFM_VisualSwitch::RefreshShownDevice(int DeviceID, const QString& Where,
                                          const std::function<void()>& OwnRunningPower) {
    std::lock_guard guard(FLock);
    if (FDevice == nullptr || !FIsActive || MainPageKind() != 1 || FDevice->DEVICE_ID != DeviceID) {
        return;
    }
    setCursor(Qt::WaitCursor);
    try {
        const TKRODevice& d = *FDevice;
        const bool own = d.IsTVEDevice();
        const bool running = d.LinkState() == kLinkStateConnected;
        // Devices of other makes are judged by their agent state and own devices by their link
        // state. The same split decides below whether ports are shown: agent state 1 or a
        // connected link.
        if (!own) {
            SetPowerOn(d.AgentState() != 6 && d.AgentState() != 15);
        } else if (running) {
            OwnRunningPower();
        } else {
            SetPowerOn(false);
        }
        if ((own && running) || (!own && d.AgentState() == 1)) {
            DisplayState();
        } else {
            RefreshPort();
        }
        if (own) {
            Load_DetectingFilter();
        }
        SetAlarm(FDevice->AlarmFlags != 0);
        // Comes after Load_DetectingFilter and has the last word on the MDS LED, since both of
        // them write it.
        SetStatusLeds();
    } catch (const std::exception& e) {
        Fail(Where, QString::fromStdString(e.what()));
    }
    // Stands after the catch block, so the wait cursor is removed on a standard exception as well.
    unsetCursor();
}

void TFM_VisualSwitch::PointObserverAt(const TKRODevice& Device) {
    if (FObserver == nullptr) {
        return;
    }
    // Without SNMP settings there is no target and the observer stays as it was. The target is
    // captured by value because the posted job runs later, when the optional is gone.
    if (const std::optional<TObserverTarget> target = ApplySNMPSettings(Device, Hooks.AgentPort)) {
        FObserver->Post([target = *target](TNetDeviceObserver& O) { O.PointAt(target); });
    }
}

void TFM_VisualSwitch::ComposePanelPicture(const TKRODevice& Device, const TTextDataAry& Labels, QPoint Offset) {
    const TAppOptions* options = AppOptions();
    // The picture goes through the hidden label: it is loaded into it and then read back as an
    // image. The existing bitmap and the window colour are passed in as the ground for the new
    // one.
    DevicePictures().SetModelPicture(Device.ModelCode(), *Img_FrontPannel, options == nullptr ? 0 : options->MapMode);
    const TComposedPicture composed =
        ComposeFrontPicture(FPanelBitmap, Img_FrontPannel->pixmap().toImage(), palette().color(QPalette::Window),
                            Labels, Device.ModelCode(), MapFolders(), Offset);
    FPanelBitmap = composed.Bitmap;
    // A missing overlay is reported after the bitmap is stored, so the panel keeps a usable
    // picture behind the message.
    if (!composed.MissingOverlay.isEmpty()) {
        ShowErrorText(ImageNotFoundText(composed.MissingOverlay));
    }
}

// The internal number wins when it is above 0; a control with internal number 0 is looked up by
// its port ID.
int TFM_VisualSwitch::HoverPortNo(TCustomPort* Port) const {
    return Port->InternalNo() > 0 ? Port->InternalNo() : Port->PortID();
}

// Works because a combo slave carries its master's internal number, and BindPorts enters the
// master under that number and skips the slave.
TCustomPort* TFM_VisualSwitch::ComboMaster(TCustomPort* Slave) const {
    return PortAt(Slave->InternalNo());
}

bool TFM_VisualSwitch::AskYesNo(const QString& Caption, const QString& Text) const {
    return Hooks.AskYesNo ? Hooks.AskYesNo(Caption, Text) : GF_AskYesNo(Caption, Text);
}

// A port command waits for the switch off the GUI thread: the panel shows it busy and its port commands stay off
// until the answer, while the rest of the main window stays usable.
void TFM_VisualSwitch::SetCommandBusy(bool Busy) {
    if (Busy) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

// ---- State

void TFM_VisualSwitch::SetIsActive(bool Active) {
    std::lock_guard guard(FLock);
    FIsActive = Active;
}

bool TFM_VisualSwitch::IsActive() const {
    std::lock_guard guard(FLock);
    return FIsActive;
}

// Returns null without a device, on an inactive panel, for an index outside the table, and for a
// control that was deleted since, as the table holds guarded pointers. Callers have to test the
// result. IsActive locks FLock, also when a caller such as RefreshShownDevice's DisplayState holds
// it already.
TCustomPort* TFM_VisualSwitch::PortAt(int Index) const {
    try {
        if (FDevice == nullptr || !IsActive() || Index < 0 || Index >= static_cast<int>(FPorts.size())) {
            return nullptr;
        }
        return FPorts[static_cast<std::size_t>(Index)].data();
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualSwitch.GetPort : "), QString::fromStdString(e.what()));
        return nullptr;
    }
}

QList<TCustomPort*> TFM_VisualSwitch::PortControls() const {
    return findChildren<TCustomPort*>();
}

// The menu, tooltip and state are reset for each device, while the handlers are connected once per
// control. Without the property test, every change of device would add another set of connections,
// and one hover would fill the panel several times.
void TFM_VisualSwitch::BindOne(TCustomPort* Port) {
    Port->SetDropdownMenu(Popup_Menu);
    Port->setToolTip(QString());
    Port->SetPortState(pst_Down);
    if (Port->property(kBoundProperty).toBool()) {
        return; // bound for an earlier device: the handlers are there
    }
    Port->setProperty(kBoundProperty, true);
    Port->installEventFilter(this);
    connect(Port, &TCustomPort::PortMouseEnter, this, [this](int, TCustomPort* P) { Port_MouseEnter(P); });
    connect(Port, &TCustomPort::PortMouseLeave, this, [this](int, TCustomPort* P) { Port_MouseLeave(P); });
    // The direct connection runs PortMenuDropDown inside the signal, so the menu's texts and
    // visibility are settled before the emitting control goes on.
    connect(
        Port, &TCustomPort::PopupPreparing, this, [this](TCustomPort* P) { PortMenuDropDown(P); },
        Qt::DirectConnection);
}

// Rebuilds the table from the controls found now. It has one entry more than the device has ports,
// so internal numbers serve as indexes directly: 24 ports give indexes 0 to 24. A null device
// empties it.
void TFM_VisualSwitch::BindPorts(TKRODevice* Device) {
    FPorts.assign(Device == nullptr ? 0 : static_cast<std::size_t>(Device->GetPortCount() + 1), nullptr);
    for (TCustomPort* port : PortControls()) {
        const int no = port->InternalNo();
        // Combo slaves are left out here and bound through their master below. Of two controls
        // with the same number the first one found stays, and numbers outside the table are
        // ignored, so such controls get no handlers.
        if (port->IsComboSlave() || no < 0 || no >= static_cast<int>(FPorts.size()) ||
            !FPorts[static_cast<std::size_t>(no)].isNull()) {
            continue;
        }
        FPorts[static_cast<std::size_t>(no)] = port;
        BindOne(port);
        if (TCustomPort* combo = port->ComboPort()) {
            BindOne(combo);
        }
    }
}

bool TFM_VisualSwitch::eventFilter(QObject* Watched, QEvent* Event) {
    // The viewport's event is not consumed: it goes on to the default handling after the state
    // panel has been moved.
    if (Watched == FPageViewport && Event->type() == QEvent::Resize && FDevice != nullptr) {
        PlacePortStatePanel();
    }
    if (Event->type() == QEvent::MouseButtonDblClick) {
        if (auto* port = qobject_cast<TCustomPort*>(Watched)) {
            ShowPortInfo(port);
            // Consumes the double click, so the port control does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFM_VisualSwitch::FindLeds() {
    // The result is dropped, but the call has an effect: FindLed switches off the LED it finds. An
    // LED of this name goes dark even when a run LED exists and the fallback below is not used.
    FindLed(QStringLiteral("LED_Power"));
    FLedAlarm = FindLed(QStringLiteral("Led_Alarm"));
    FLedPower1 = FindLed(QStringLiteral("LED_Power1"));
    FLedPower2 = FindLed(QStringLiteral("Led_Power2"));
    FLedSys = FindLed(QStringLiteral("Led_sys"));
    FLedRun = FindLed(QStringLiteral("LED_Run"));
    // Names compare without regard to case, so this finds the same control as "LED_Power". A
    // faceplate without a run LED uses its power LED in that role.
    if (FLedRun == nullptr) {
        FLedRun = FindLed(QStringLiteral("Led_Power"));
    }
    FLedPoE = FindLed(QStringLiteral("LED_PoE"));
    FLedMDS = FindLed(QStringLiteral("LED_MDS"));
    FLedCloud = FindLed(QStringLiteral("LED_Cloud"));
}

// Finding an LED also turns it off, so calling this on a live panel darkens the LED until the next
// refresh. A faceplate without the LED gives null, which SetLedOn accepts.
TSpeedLed* TFM_VisualSwitch::FindLed(const QString& Name) const {
    for (TSpeedLed* led : findChildren<TSpeedLed*>()) {
        if (led->objectName().compare(Name, Qt::CaseInsensitive) == 0) {
            led->SetSpeed(pst_Off);
            return led;
        }
    }
    return nullptr;
}

TCustomPort* TFM_VisualSwitch::FindPortByName(const QString& Name) const {
    for (TCustomPort* port : PortControls()) {
        if (port->objectName().compare(Name, Qt::CaseInsensitive) == 0) {
            return port;
        }
    }
    return nullptr;
}

void TFM_VisualSwitch::SetLedOn(TSpeedLed* Led, bool On) {
    if (Led != nullptr) {
        Led->SetSpeed(On ? pst_100 : pst_Off);
    }
}

void TFM_VisualSwitch::DrawFrameRect(QPainter& Canvas, const QColor& Color, const QPoint& A, const QPoint& B,
                                     int Width) {
    Canvas.setPen(QPen(Color, Width));
    // Four sides need five points, as a polyline does not close itself: bottom right, bottom left,
    // top left, top right and back to the start.
    const QPoint points[] = {{B.x(), B.y()}, {A.x(), B.y()}, {A.x(), A.y()}, {B.x(), A.y()}, {B.x(), B.y()}};
    Canvas.drawPolyline(points, 5);
}

void TFM_VisualSwitch::SetPortDetecting(int PortNo, bool Detecting) {
    // Uses the virtual GetDetectPort instead of the table, so a panel that finds its ports by port
    // number marks the right control.
    if (TCustomPort* port = GetDetectPort(PortNo)) {
        port->SetMdsDetecting(Detecting);
    }
}

void TFM_VisualSwitch::SetPortDescript(int PortNo, const QString& Text) {
    // The stored descriptions are by port number: the panel's own lookup finds the control that shows the port.
    if (auto* port = qobject_cast<TCustomPort*>(GetPort(PortNo))) {
        port->SetDescript(Text);
    }
}

// ---- Refresh cycle

bool TFM_VisualSwitch::RefreshPortState() {
    BeforeRefresh();
    const bool result = Load_PortState();
    if (result) {
        GetState();
    }
    return result;
}

bool TFM_VisualSwitch::Load_PortState() {
    bool result = true;
    try {
        const int state = FDevice == nullptr ? 0 : FDevice->LinkState();
        // An unusable link or one of these link states blanks the ports at once, except while the
        // console closes. The request below is still made as long as there is a device, so the
        // panel can recover when an answer arrives.
        if (FDevice == nullptr || Closing() || !LinkUp() || state == 1 || state == 2 || state == 3 || state == 5) {
            if (!Closing()) {
                RefreshPort();
            }
            result = false;
        }
        if (FDevice == nullptr) {
            return result;
        }
        // The answer may come after the panel is gone, so the callback holds a guarded pointer
        // instead of a plain this.
        QPointer<TFM_VisualSwitch> self(this);
        auto done = [self](std::int32_t DeviceID) {
            // A freed form, or a form that shows another device by now, takes nothing.
            if (self && self->FDevice != nullptr && self->FDevice->DEVICE_ID == DeviceID) {
                self->RefreshDevice(DeviceID);
            }
        };
        if (Hooks.RequestPortData) {
            Hooks.RequestPortData(FDevice, done);
        } else if (eDM() != nullptr && eDM()->Sync() != nullptr) {
            eDM()->Sync()->RequestPortData(FDevice, done);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("FM_VisualSwitch.Load_PortState : "), QString::fromStdString(e.what()));
    }
    return result;
}

// Blanks the ports, but leaves them as they are when the console is not linked, is closing, or the
// panel is hidden or inactive.
void TFM_VisualSwitch::RefreshPort() {
    try {
        if (!LinkUp() || Closing() || !IsActive() || !isVisible()) {
            return;
        }
        if (FDevice != nullptr && !ModelFlag(*FDevice, 2, 7)) {
            SetPowerOn(false);
        }
        for (TCustomPort* port : PortControls()) {
            PortOff(port);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.RefreshPort : "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::PortOff(TCustomPort* Port) {
    try {
        Port->SetMdsDetecting(false);
        Port->SetPortState(pst_Off);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.PortOff: "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::TimerRefresh() {
    StepRefreshCycle(false);
}

// Asks on every third tick: the counter goes from 0 to 1 to 2, and the tick that finds 2 resets it
// and asks. AskNow skips the wait and resets the counter too, so after a command the next regular
// request is a full period away.
void TFM_VisualSwitch::StepRefreshCycle(bool AskNow) {
    if (!LinkUp() || Closing() || !isVisible() || !IsActive()) {
        return;
    }
    TAppOptions* options = AppOptions();
    if (options != nullptr) {
        // Lock and Unlock are paired by hand, so a return added between them would leave the
        // options locked.
        options->Lock();
    }
    if (AskNow || FRefreshCount >= kPortTableTicks - 1) {
        FRefreshCount = 0;
        if (FDevice != nullptr) {
            RefreshPortState();
        }
    } else {
        ++FRefreshCount;
    }
    if (options != nullptr) {
        options->Unlock();
    }
}

void TFM_VisualSwitch::PlacePortStatePanel() {
    const bool poe = FDevice != nullptr && FDevice->SupportsPoE();
    PN_PoEPortState->setVisible(poe);
    PN_PortState->setVisible(!poe);
    // A page that scrolls offers its view's width; a panel on its own lays the state panel beside the picture.
    QScrollArea* box = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr && box == nullptr; w = w->parentWidget()) {
        box = qobject_cast<QScrollArea*>(w);
    }
    // The filter moves along when the panel gets another scroll page. Watching the old viewport as
    // well would re-place the panel on resizes that no longer concern it.
    if (box != nullptr && FPageViewport != box->viewport()) {
        if (FPageViewport) {
            FPageViewport->removeEventFilter(this);
        }
        FPageViewport = box->viewport();
        FPageViewport->installEventFilter(this);
    }
    const QWidget* shown = poe ? PN_PoEPortState : PN_PortState;
    const int beside = FPanelBitmap.width() + 20;
    // A picture 1000 pixels wide puts the state panel at 1020. With a panel of 315 the row needs
    // 1335 pixels, so a viewport of 1300 sends it below the picture, while one of 1400 leaves it
    // beside.
    const bool below = box != nullptr && beside + shown->width() > box->viewport()->width();
    const QPoint at = below ? QPoint(1, GetFrontPanelHeight()) : QPoint(beside, 1);
    // Both panels are moved, the hidden one too, so that they share one place whichever is shown
    // for the next device.
    PN_PortState->move(at);
    PN_PoEPortState->move(at);
    // The page's layout sizes the panel from its size hint.
    updateGeometry();
}

QSize TFM_VisualSwitch::sizeHint() const {
    if (layout() != nullptr) {
        return QWidget::sizeHint();
    }
    // Hidden children do not count in childrenRect, so the unused hover panel adds no size. The
    // right and bottom of a QRect are inclusive, hence the 1: a child 200 wide at 0 ends at 199.
    const QRect content = childrenRect();
    return {std::max(content.right() + 1, FPanelBitmap.width()), std::max(content.bottom() + 1, GetFrontPanelHeight())};
}

QSize TFM_VisualSwitch::minimumSizeHint() const {
    if (layout() != nullptr) {
        return QWidget::minimumSizeHint();
    }
    // A narrow page may cut the picture's empty right-hand part, never a port, a lamp or the state panel.
    const QRect content = childrenRect();
    return {content.isEmpty() ? FPanelBitmap.width() : content.right() + 1,
            std::max(content.bottom() + 1, GetFrontPanelHeight())};
}

int TFM_VisualSwitch::GetFrontPanelHeight() const {
    try {
        // Models with this flag get a second picture height for the back row. A picture 80 high
        // with an extra height of 4 gives 2 * 80 + 4 + 5 = 169 with the row and 89 without it.
        const bool backRow = FDevice != nullptr && ModelFlag(*FDevice, 2, 6);
        return (backRow ? 2 : 1) * FPanelBitmap.height() + FExtraHeight + 5;
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.GetFrontPanelHeight : "), QString::fromStdString(e.what()));
        return 0;
    }
}

// ---- Hover panels

void TFM_VisualSwitch::Port_MouseEnter(TCustomPort* Port) {
    try {
        if (FDevice == nullptr || FDevice->LinkState() != kLinkStateConnected || Port == nullptr) {
            return;
        }
        const TKRODevice& d = *FDevice;
        const int n = HoverPortNo(Port);
        const auto fill = [](std::int32_t Value, QLabel* Link, QLabel* Speed, QLabel* Duplex, QLabel* Autoneg,
                             bool Details) {
            // A port value packs four bytes: link in the lowest, then speed, duplex and
            // autonegotiation. 0x01020301 means link 1, speed code 3, duplex code 2 and
            // autonegotiation code 1. Without a link the upper bytes are not read.
            const int link = Value & 0xFF;
            Link->setText(PortLinkNames[link == 1 ? 1 : 0]);
            if (link == 1) {
                Speed->setText(PortSpeedNames[Value >> 8 & 0xFF]);
                Duplex->setText(Details ? PortDuplexNames[Value >> 16 & 0xFF] : QString());
                Autoneg->setText(Details ? AutonegNames[Value >> 24 & 0xFF] : QString());
            } else {
                Speed->setText(QStringLiteral("None"));
                Duplex->setText(QString());
                Autoneg->setText(QStringLiteral("OFF"));
            }
        };
        if (d.SupportsPoE()) {
            PN_PoEPortStateCaption->setText(GetPortCaption(Port, n) + QStringLiteral(" State"));
            // PX models decide by whether the control has a PoE LED, the others by the model's PoE
            // range. The six PoE labels are filled in either case but hidden for a port without
            // PoE.
            const bool rows = d.IsPXModel() ? Port->Rtk_PoeLED() != nullptr : InPoERange(d, Port->PortID());
            fill(d.GetPortState(n), La_PortLink2, La_PortSpeed2, La_PortDuplex2, La_Autoneg2, true);
            for (QLabel* label : {La_PowerEnable, La_LimitType, La_Priority, La_Status, La_PowerClass, La_Power}) {
                label->setVisible(rows);
            }
            const TPoEEntry e = PoEEntry(d, n);
            La_PowerEnable->setText(PoEEnableNames[e.Enable]);
            La_LimitType->setText(PoELimitNames[e.Limit]);
            La_Priority->setText(PoEPriorityNames[e.Priority]);
            La_Status->setText(PoEStatusNames[e.Status]);
            // Power is stored in tenths of a watt: 153 shows as "15.3W".
            La_Power->setText(QString::number(e.Power / 10.0, 'f', 1) + QStringLiteral("W"));
            // A class is shown as a number just at PoE status 2; other states give "N/A", and a
            // port outside the PoE range gives an empty text.
            La_PowerClass->setText(!InPoERange(d, n) ? QString()
                                   : e.Status == 2   ? QString::number(e.Class)
                                                     : QStringLiteral("N/A"));
        } else {
            PN_PortStateCaption->setText(GetPortCaption(Port, n) + QStringLiteral(" State"));
            // Model code 135 keeps its states one index higher, so hovering port 3 reads entry 4.
            // The caption still uses 3.
            const int at = d.ModelCode() == 135 ? n + 1 : n;
            fill(d.GetPortState(at), La_PortLink, La_PortSpeed, La_PortDuplex, La_Autoneg, d.IsTVEDevice());
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.Port_MouseEnter : "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::Port_MouseLeave(TCustomPort* Port) {
    if (Port == nullptr) {
        return;
    }
    // Chooses the panel by the same PoE test as Port_MouseEnter, so the labels cleared are the
    // ones that were filled.
    if (FDevice != nullptr && FDevice->SupportsPoE()) {
        for (QLabel* label : {PN_PoEPortStateCaption, La_PortLink2, La_PortSpeed2, La_PortDuplex2, La_Autoneg2,
                              La_PowerEnable, La_LimitType, La_Priority, La_Status, La_PowerClass, La_Power}) {
            label->clear();
        }
    } else {
        for (QLabel* label : {PN_PortStateCaption, La_PortLink, La_PortSpeed, La_PortDuplex, La_Autoneg}) {
            label->clear();
        }
    }
}

// ---- Port menu

void TFM_VisualSwitch::PortMenuDropDown(TCustomPort* Port) {
    try {
        if (Port == nullptr) {
            FSelectedPort = nullptr;
            return;
        }
        if (FDevice == nullptr) {
            return;
        }
        const TKRODevice& d = *FDevice;
        MI_AdminState->setVisible(d.AgentState() == 1 && !d.IsWirelessModel());
        FSelectedPort = Port;
        // The exact comparison of the meta object shuts out classes derived from TSwitchPort,
        // which the cast alone would let through. The power item therefore needs a plain copper
        // port inside the PoE range, on an own device with agent state 1.
        const bool power = d.IsTVEDevice() && d.AgentState() == 1 && d.SupportsPoE() &&
                           qobject_cast<TSwitchPort*>(Port) != nullptr &&
                           Port->metaObject() == &TSwitchPort::staticMetaObject && InPoERange(d, Port->PortID());
        MI_PowerOnOff->setVisible(power);
        N2->setVisible(power);
        // The text names the action, not the present state: port 5 that is administratively down
        // offers "#5 - Port Up".
        MI_AdminState->setText(
            QStringLiteral("#%1 - Port %2")
                .arg(Port->PortID())
                .arg(Port->AdminState() == uds_Down ? QStringLiteral("Up") : QStringLiteral("Down")));
        if (d.IsWirelessModel()) {
            switch (Port->PortID()) {
            case 1:
                MI_TrafficTrend->setText(QStringLiteral("WAN - Traffic Trend"));
                break;
            case 11:
                MI_TrafficTrend->setText(QStringLiteral("2.4 GHz - Traffic Trend"));
                break;
            case 12:
                MI_TrafficTrend->setText(QStringLiteral("5 GHz - Traffic Trend"));
                break;
            case 13:
                MI_TrafficTrend->setText(QStringLiteral("5 GHz #2 - Traffic Trend"));
                break;
            default:
                break; // other ports keep the caption
            }
        } else {
            MI_TrafficTrend->setText(QStringLiteral("#%1 - Traffic Trend").arg(Port->PortID()));
        }
        // The separator was shown or hidden together with the power item above, so it tells
        // whether the power text is needed.
        if (N2->isVisible()) {
            bool disable = false;
            if (d.IsPXModel()) {
                disable = PoEEntry(d, Port->PortID()).Enable != 0;
            } else {
                const int v = d.GetPortPoEState(Port->PortID());
                // The iKQ models count any value but 0 as powered, the others just the value 1, so
                // a state of 2 offers "Disable" on iKQ and "Enable" elsewhere.
                disable = d.IsIKQModel() ? v != 0 : v == 1;
            }
            MI_PowerOnOff->setText(QStringLiteral("#%1 - Power %2")
                                       .arg(Port->PortID())
                                       .arg(disable ? QStringLiteral("Disable") : QStringLiteral("Enable")));
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.PortMenuDropDown : "), QString::fromStdString(e.what()));
    }
}

// Sends one integer SET to the shown device, then reads the same object again unless ReadBack is
// false. Done receives the value read, or nothing on failure; it also runs when nothing could be
// posted, so callers can end their command there. An empty Command keeps failures out of the
// user's sight, though errors from the job are still logged.
void TFM_VisualSwitch::SetAndReadBack(const QString& Oid, int Value, const QString& Command,
                                      std::function<void(std::optional<int>)> Done, bool ReadBack) {
    const std::optional<TObserverTarget> target =
        FDevice == nullptr ? std::nullopt : ApplySNMPSettings(*FDevice, Hooks.AgentPort, 5);
    if (FObserver == nullptr || !target) {
        Done(std::nullopt);
        if (!Command.isEmpty()) {
            ShowErrorText(QStringLiteral("%1 failed: the switch has no SNMP settings.").arg(Command));
        }
        return;
    }
    struct TOutcome {
        std::optional<int> Value;
        QString Error;
    };
    const bool posted = FObserver->Post<TOutcome>(
        [target = *target, Oid, Value, ReadBack](TNetDeviceObserver& O) {
            TOutcome out;
            // Points the observer again for each command, so the SET does not depend on where an
            // earlier job left it.
            if (!O.PointAt(target)) {
                out.Error = QStringLiteral("the agent could not be pointed at %1").arg(target.Host);
                return out;
            }
            // On a failed request the first result row carries the error text; with no row at all
            // the text is "no answer".
            const auto firstError = [&O] {
                const TNetDeviceObserver::TRows rows = O.ResultRows();
                return rows.empty() ? QStringLiteral("no answer") : rows.front().Value;
            };
            TSNMP_Info& request = O.RequestList();
            request.Clear();
            request.Add(Oid, QString::number(Value), SnmpInteger);
            if (!O.Request(kObserverPduSet)) {
                out.Error = QStringLiteral("SET %1 = %2 failed: %3").arg(Oid).arg(Value).arg(firstError());
                return out;
            }
            // Without a read-back, an accepted SET counts as the result and Done gets the value
            // that was sent.
            if (!ReadBack) {
                out.Value = Value;
                return out;
            }
            // The pause before the read-back blocks the observer's job and not the GUI.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            request.Clear();
            request.Add(Oid, QString(), SnmpInteger);
            if (!O.Request(kObserverPduGet)) {
                out.Error = QStringLiteral("GET %1 failed: %2").arg(Oid, firstError());
                return out;
            }
            for (const TSNMPObject& row : O.ResultRows()) {
                bool number = false;
                const int v = row.Value.trimmed().toInt(&number);
                // A row counts when it has the same OID, is an integer and parses as a number. If
                // no row does, Value stays empty and Done receives nothing.
                if (row.Oid == Oid && row.ValueType == SnmpInteger && number) {
                    out.Value = v;
                }
            }
            return out;
        },
        this,
        [this, Done, Command](TOutcome Out) {
            if (!Out.Error.isEmpty()) {
                Fail(QStringLiteral("VisualKQSwitch.PortCommand : "), Out.Error);
            }
            // Done runs before the message, so a port command has already ended and the wait
            // cursor is gone when the error text appears.
            Done(Out.Value);
            if (!Out.Error.isEmpty() && !Command.isEmpty()) {
                ShowErrorText(
                    QStringLiteral("%1 failed: the switch did not carry it out (%2).").arg(Command, Out.Error));
            }
        });
    if (!posted) {
        Done(std::nullopt);
        if (!Command.isEmpty()) {
            ShowErrorText(QStringLiteral("%1 failed: the switch cannot be reached.").arg(Command));
        }
    }
}

// Closes a port command: it takes back the busy state, makes the admin item usable again and emits
// CommandDone. Each way out of a command that has set FCommandRunning must come through here, or
// the panel stays busy.
void TFM_VisualSwitch::EndCommand() {
    FCommandRunning = false;
    if (MI_AdminState->isVisible()) {
        MI_AdminState->setEnabled(true);
    }
    SetCommandBusy(false);
    Q_EMIT CommandDone();
}

void TFM_VisualSwitch::ConfigWrite() {
    // The console goes on at once: the switch saves its configuration by itself, and only a save that it refuses
    // (or never got) is told, as the port command's own failures are. The object reads back nothing of the save.
    SetAndReadBack(
        QString::fromLatin1(kConfigWriteOid), 1, QStringLiteral("Config Write"), [](std::optional<int>) {}, false);
}

// Toggles the administrative state of the selected port. The change goes to the switch first, and
// the table and controls follow the value read back, so a refused command leaves the display as it
// was.
void TFM_VisualSwitch::MN_PortUpDownClick() {
    SetCommandBusy(true);
    FCommandRunning = true;
    try {
        TCustomPort* port = FSelectedPort.data();
        if (port == nullptr || FDevice == nullptr || FDevice->AgentState() != 1) {
            EndCommand();
            return;
        }
        MI_AdminState->setEnabled(false);
        int value = 1;
        // Values follow the standard ifAdminStatus: 1 is up, 2 is down. Taking a port down asks
        // first, because it cuts the traffic; bringing one up goes ahead without a question.
        if (port->AdminState() != uds_Down) {
            if (!AskYesNo(QStringLiteral("Confirmation"), QStringLiteral("Do you want to port down now ?"))) {
                EndCommand();
                return;
            }
            value = 2;
        }
        TKRODevice* device = FDevice;
        // The iKQ and PX models number their ports by internal number, the others by port ID. The
        // same number must be used for the OID and for SetPortAdminState below, or the table would
        // change for another port.
        const int number = device->IsIKQModel() || device->IsPXModel() ? port->InternalNo() : port->PortID();
        const QString oid = QString::fromLatin1(kIfAdminStatusOid) + device->GetPortName(0, number);
        QPointer<TCustomPort> guard(port);
        SetAndReadBack(oid, value, MI_AdminState->text(), [this, device, number, guard](std::optional<int> Back) {
            // The answer arrives later, so the panel may show another device or the control may be
            // gone. The device pointer is compared before it is used, as nothing here keeps the
            // device alive.
            if (Back && FDevice == device && guard) {
                device->SetPortAdminState(number, *Back);
                const TUpDnState state = *Back == 1 ? uds_Up : uds_Down;
                guard->SetAdminState(state);
                // A combo pair is one port with two controls, so both take the new state: the
                // master reaches its slave through ComboPort, and the slave its master through
                // ComboMaster.
                if (TCustomPort* combo = guard->ComboPort()) {
                    combo->SetAdminState(state);
                }
                if (guard->IsComboSlave()) {
                    if (TCustomPort* master = ComboMaster(guard)) {
                        master->SetAdminState(state);
                    }
                }
                StepRefreshCycle(true);
                if (AskYesNo(QStringLiteral("Config Write"), QStringLiteral(" Do you want Config write ?"))) {
                    ConfigWrite();
                }
            }
            EndCommand();
        });
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.MN_PortUpDownClick : "), QString::fromStdString(e.what()));
        EndCommand();
    }
}

// Toggles the PoE power of the selected port, with a question in both directions. The checks come
// before the busy state is set, so these returns need no EndCommand.
void TFM_VisualSwitch::MI_PowerOnOffClick() {
    TCustomPort* port = FSelectedPort.data();
    if (!IsActive() || FDevice == nullptr || FDevice->AgentState() != 1 || port == nullptr) {
        return;
    }
    SetCommandBusy(true);
    FCommandRunning = true;
    try {
        TKRODevice* device = FDevice;
        const int n = port->PortID();
        int value = 1;
        bool enabling = true;
        // The value to write depends on the model family. PX goes from 1 to 2 and from anything
        // else to 1, judged by the PoE entry. An iKQ port at 0 gets 2, and at any other value gets
        // 0. The rest go from 1 to 2 and otherwise to 1, judged by the port's PoE state.
        if (device->IsPXModel()) {
            value = PoEEntry(*device, n).Enable == 1 ? 2 : 1;
            enabling = value == 1;
        } else if (device->IsIKQModel()) {
            value = device->GetPortPoEState(n) != 0 ? 0 : 2;
            enabling = value == 2;
        } else {
            value = device->GetPortPoEState(n) == 1 ? 2 : 1;
            enabling = value == 1;
        }
        const QString question = enabling ? QStringLiteral("Would you like power enable the port %1 ?")
                                          : QStringLiteral("Would you like power disable the port %1 ?");
        if (!AskYesNo(QStringLiteral("Confirmation"), question.arg(n))) {
            EndCommand();
            return;
        }
        const bool ikq = device->IsIKQModel();
        const QString oid = PoEAdminOidPrefix(ikq) + device->GetPortName(1, n);
        QPointer<TCustomPort> guard(port);
        SetAndReadBack(oid, value, MI_PowerOnOff->text(), [this, device, n, ikq, guard](std::optional<int> Back) {
            // The device's table is updated even if the control has been deleted meanwhile; the
            // cast of an empty guard gives null, and just the LED step is left out.
            if (Back && FDevice == device) {
                device->SetPortPoEState(n, *Back);
                auto* sw = qobject_cast<TSwitchPort*>(guard.data());
                if (sw != nullptr && sw->HasLink()) {
                    const bool on = ikq ? *Back == 1 : *Back != 0;
                    sw->SetPOEPowerEnable(on ? pls_ON : pls_OFF);
                }
                if (eDM() != nullptr && eDM()->Bus() != nullptr) {
                    eDM()->Bus()->Post(&TConsoleBus::SelectedDeviceStateChanged, device->DEVICE_ID,
                                       static_cast<int>(device->LinkState()));
                }
                StepRefreshCycle(true);
            }
            EndCommand();
        });
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.MI_PowerOnOffClick : "), QString::fromStdString(e.what()));
        EndCommand();
    }
}

void TFM_VisualSwitch::MI_TrafficTrendClick() {
    if (TCustomPort* port = FSelectedPort.data()) {
        ShowPortInfo(port);
    }
}

void TFM_VisualSwitch::ShowPortInfo(TCustomPort* Port) {
    // The window that holds the panel shows the details if it implements IPortInfoHost. Inside
    // another window the call does nothing.
    if (auto* host = dynamic_cast<IPortInfoHost*>(window())) {
        host->ShowPortInfo(TPortInfoRecord{FDevice, Port, Port == nullptr ? 0 : Port->PortID()});
    }
}

// ---- Device data and LEDs

void TFM_VisualSwitch::LoadDeviceDescript(TKRODevice* Device) {
    if (Device == nullptr) {
        return;
    }
    try {
        Device->ClearPortStates();
        if (eDM() == nullptr || eDM()->Sessions() == nullptr) {
            return;
        }
        TKroQuery q(eDM()->Sessions()->Server(), QStringLiteral("read a device's port descriptions"));
        if (!q.Prepare(QStringLiteral("SELECT * FROM PortDescript WHERE Device_ID=:pDevice_ID")) ||
            !q.Bind(QStringLiteral("pDevice_ID"), Device->DEVICE_ID) || !q.Exec()) {
            Fail(QStringLiteral("FM_VisualSwitch.LoadDeviceDescript : "), q.LastError());
            return;
        }
        while (q.Next()) {
            SetPortDescript(q.Value(QStringLiteral("Port_No")).toInt(), q.Value(QStringLiteral("Desc_1")).toString());
        }
        q.Close();
    } catch (const std::exception& e) {
        Fail(QStringLiteral("FM_VisualSwitch.LoadDeviceDescript : "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::Load_DetectingFilter() {
    if (FDevice == nullptr) {
        return;
    }
    try {
        if (FLedMDS != nullptr) {
            FLedMDS->SetSpeed(pst_Down);
        }
        const std::uint64_t mask = FDevice->State().DetectMask;
        bool any = false;
        for (int n = 1; n <= FDevice->GetPortCount(); ++n) {
            // Bit n of the mask stands for port n, and bit 0 is unused: a mask of 10, binary 1010,
            // marks ports 1 and 3. The limit of 63 keeps the shift inside the 64-bit value, so
            // higher ports count as not detecting.
            const bool detecting = n <= 63 && (mask >> n & 1) != 0;
            SetPortDetecting(n, detecting);
            any = any || detecting;
        }
        if (FLedMDS != nullptr) {
            FLedMDS->SetSpeed(any ? pst_100 : pst_Down);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualSwitch.Load_DetectingFilter : "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::SetStatusLeds() {
    if (FDevice == nullptr) {
        return;
    }
    // The two flags are read by byte offset, 148 for the cloud LED and 149 for the MDS LED. They
    // depend on the layout of the state record, so a field inserted or resized before them would
    // change what the LEDs show.
    const auto* record = reinterpret_cast<const std::uint8_t*>(&FDevice->State());
    if (FLedCloud != nullptr) {
        FLedCloud->SetSpeed(record[148] != 0 ? pst_100 : pst_Off);
    }
    if (FLedMDS != nullptr) {
        FLedMDS->SetSpeed(record[149] != 0 ? pst_100 : pst_Off);
    }
}

// Acts on copper controls. A device without PoE support, or of another make, gets its PoE
// indication switched off, while a port outside the PoE range of a PoE model is left untouched.
void TFM_VisualSwitch::SetPortPoEState(TCustomPort* Port, int PortNo) {
    auto* sw = qobject_cast<TSwitchPort*>(Port);
    if (sw == nullptr || FDevice == nullptr) {
        return;
    }
    const TKRODevice& d = *FDevice;
    if (!d.IsTVEDevice() || !d.SupportsPoE()) {
        sw->SetPOEPowerEnable(pls_OFF);
        return;
    }
    if (!InPoERange(d, PortNo)) {
        return;
    }
    const TPoEEntry e = PoEEntry(d, PortNo);
    // Status 2 alone is not enough: the port must also draw power, so status 2 with a power of 0
    // shows as off.
    sw->SetPOEPowerEnable(e.Status == 2 && e.Power > 0 ? pls_ON : pls_OFF);
}

void TFM_VisualSwitch::SetPowerOn(bool On) {
    // A repeated value returns at once. FPowerOnApplied lets the first call through whatever
    // FPowerOn holds at the start, so the LEDs are set at least once.
    if (FPowerOnApplied && On == FPowerOn) {
        return;
    }
    FPowerOnApplied = true;
    FPowerOn = On;
    try {
        const bool running = FDevice != nullptr && FDevice->LinkState() == kLinkStateConnected;
        const bool twoSupplies = FDevice != nullptr && ModelFlag(*FDevice, 2, 1);
        // On models with two supplies the first power LED reports that supply's own state, so this
        // general step leaves it alone.
        if (!twoSupplies) {
            SetLedOn(FLedPower1, running);
        }
        SetLedOn(FLedRun, running);
        SetLedOn(FLedSys, running);
        SetLedOn(FLedPoE, running);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualSwitch.SetPowerOn : "), QString::fromStdString(e.what()));
    }
}

void TFM_VisualSwitch::SetAlarm(bool On) {
    // The timer itself is the record of whether the alarm is on. A repeated refresh with the same
    // alarm does not restart it, which keeps the blinking even.
    if (On == AlarmTimer.isActive()) {
        return;
    }
    if (On) {
        AlarmTimer.start(300);
    } else {
        AlarmTimer.stop();
        if (FLedAlarm != nullptr) {
            FLedAlarm->SetSpeed(pst_Off);
        }
    }
}

void TFM_VisualSwitch::AlarmTimerTimer() {
    std::lock_guard guard(FLock);
    if (FLedAlarm == nullptr || !isVisible()) {
        return;
    }
    // A lost connection darkens the LED but leaves the timer running, so the blinking resumes by
    // itself once the device is connected again.
    if (FDevice == nullptr || FDevice->LinkState() != kLinkStateConnected) {
        FLedAlarm->SetSpeed(pst_Off);
        return;
    }
    FAlarmPhase = !FAlarmPhase;
    FLedAlarm->SetSpeed(FAlarmPhase ? pst_1G : pst_Off);
}

// Each tick of 500 ms tells the port controls to toggle their blink, so a full on and off period
// takes a second. TFM_VisualKQSwitchV2 disconnects this handler to keep its marks steady.
void TFM_VisualSwitch::DetectTimerTimer() {
    std::lock_guard guard(FLock);
    if (FDevice == nullptr) {
        return;
    }
    try {
        for (TCustomPort* port : PortControls()) {
            port->ToggleBlink();
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualSwitch.DetectTimerTimer : "), QString::fromStdString(e.what()));
    }
}

} // namespace kro::console
