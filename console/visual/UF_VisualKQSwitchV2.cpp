/*
 * Shows one switch's ports on a panel whose port controls come from the base's table by internal
 * number. Set_Switch takes a device, prepares ports and LEDs, composes the front picture and asks
 * for port data. The answer returns through RefreshDevice, where the base chooses between
 * DisplayState, which colours the ports from the device's tables, and blanking them. Painting
 * copies the finished bitmap and frames it, so a change to labels or offsets shows after the next
 * composition. The form lock covers the labels, ModelInit, DisplayState and painting.
 */
#include "console/visual/UF_VisualKQSwitchV2.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/U_PanelPicture.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_PortNames.h"
#include "console/visual/U_SpeedStates.h"

#include "common/U_ExceptionLog.h"

#include <QPainter>

#include <exception>

namespace kro::console {
namespace {

using namespace kro::ports;

QString What(const std::exception& E) {
    return QString::fromStdString(E.what());
}

} // namespace

TFM_VisualKQSwitchV2::TFM_VisualKQSwitchV2(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                                           QWidget* ParentPanel)
    : TFM_VisualSwitch(Owner, EnableAdmin, Observer, ParentPanel) {
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    MI_AdminState->setEnabled(EnableAdmin);
    MI_PowerOnOff->setEnabled(EnableAdmin);
    resize(1284, 100);
    // Neither timer has a handler here: attack marks stay steady; SetAlarm gives the alarm timer its own.
    disconnect(&DetectTimer, &QTimer::timeout, this, nullptr);
    FindLeds();
    FormCreate();
}

TFM_VisualKQSwitchV2::~TFM_VisualKQSwitchV2() {
    FormDestroy();
}

// Both offsets start at zero here; ApplyFaceplateOffset may raise FExtraHeight later, once a
// device is taken.
void TFM_VisualKQSwitchV2::FormCreate() {
    BecomeMonitorTarget();
    SetAlarm(false);
    FOffsetX = 0;
    FExtraHeight = 0;
    FModelOffset = QPoint(0, 0);
}

void TFM_VisualKQSwitchV2::FormDestroy() {
    std::lock_guard guard(FormLock());
    FLabels.clear();
}

bool TFM_VisualKQSwitchV2::Running() const {
    return FDevice != nullptr && FDevice->LinkState() == kLinkStateConnected;
}

// Stores the labels without drawing them. Set_Switch merges them into the bitmap, so a set that
// arrives after it stays unseen until another device is shown.
void TFM_VisualKQSwitchV2::SetLabels(TTextDataAry Labels) {
    std::lock_guard guard(FormLock());
    FLabels = std::move(Labels);
}

void TFM_VisualKQSwitchV2::paintEvent(QPaintEvent*) {
    ++FRepaints;
    QPainter canvas(this);
    FormPaint(canvas);
}

void TFM_VisualKQSwitchV2::FormPaint(QPainter& Canvas) {
    std::lock_guard guard(FormLock());
    if (FDevice == nullptr) {
        return;
    }
    try {
        Canvas.drawImage(FOffsetX, FExtraHeight, FPanelBitmap);
        // The first corner lies outside the widget, at -1 and -3, so the left and top edges are
        // clipped and the frame shows as a line along the right and bottom of the picture.
        DrawFrameRect(Canvas, QColor(192, 192, 192), QPoint(-1, -3),
                      QPoint(FPanelBitmap.width() + 1, FPanelBitmap.height() + FExtraHeight), 1);
    } catch (const std::exception& e) {
        // The exception is logged here because it must not leave a paint event: Qt does not carry
        // exceptions through its event delivery.
        Fail(QStringLiteral("FM_VisualKQSwitchV2.FormPaint : "), What(e));
    }
}

QString TFM_VisualKQSwitchV2::GetPortAlias(TCustomPort* Port, int PortNo) {
    if (FDevice == nullptr || Port == nullptr) {
        return QString();
    }
    return PortAlias(*FDevice, *Port, PortNo);
}

// Goes through the virtual GetPortAlias, so a faceplate that overrides the alias changes its
// captions too.
QString TFM_VisualKQSwitchV2::GetPortCaption(TCustomPort* Port, int PortNo) {
    if (FDevice == nullptr) {
        return QString();
    }
    return PortCaption(*FDevice, PortNo, GetPortAlias(Port, PortNo));
}

void TFM_VisualKQSwitchV2::SetModelImageOffset(TKRODevice* Device) {
    if (Device != nullptr) {
        FModelOffset = ModelImageOffset(Device->ModelCode(), FModelOffset);
    }
}

// Needs FDevice set and the form active, because PortAt returns null otherwise and the port loop
// then does nothing. Set_Switch therefore calls it after TakeDevice.
void TFM_VisualKQSwitchV2::ModelInit(TKRODevice* Device) {
    std::lock_guard guard(FormLock());
    if (Device == nullptr || Closing()) {
        return;
    }
    try {
        const TKRODevice& d = *Device;
        TFM_VisualSwitch::ModelInit(Device);
        const TPortRange poe{d.ModelRecord().PoEFirst, d.ModelRecord().PoELast};
        for (int n = 1; n <= d.GetPortCount(); ++n) {
            TCustomPort* port = PortAt(n);
            if (port == nullptr) {
                continue;
            }
            port->SetDropdownMenu(Popup_Menu);
            if (d.SupportsPoE() && !d.IsPXModel()) {
                // Sets or clears the PoE LED bit and keeps the other options. With a PoE range of
                // 1 to 8 on a ten-port model, ports 1 to 8 gain the bit and ports 9 and 10 lose
                // it.
                port->SetLedOptions(poe.Contains(n) ? port->LedOptions() | lo_POE : port->LedOptions() & ~lo_POE);
            }
            port->SetStateColor(stc_AdminState, QColor(128, 128, 128));
        }
        if (!Running()) {
            SetLedOn(FLedRun, false);
            SetLedOn(FLedSys, false);
            SetLedOn(FLedPower1, false);
            SetLedOn(FLedPower2, false);
        } else if (d.IsPXModel()) {
            for (TCustomPort* port : PortControls()) {
                // The property name has to match the base's kBoundProperty, which BindOne sets.
                // Controls that were not bound to a port number are passed over.
                if (auto* sw = qobject_cast<TSwitchPort*>(port);
                    sw != nullptr && port->property("kroFrontPanelBound").toBool()) {
                    sw->SetPOEPowerEnable(pls_Unknown);
                    if (sw->Rtk_PoeLED() != nullptr) {
                        sw->Rtk_PoeLED()->SetSpeed(pst_Off);
                    }
                }
            }
            SetLedOn(FLedRun, false);
            SetLedOn(FLedSys, false);
        } else {
            SetLedOn(FLedRun, true);
            SetLedOn(FLedPower1, false);
            const bool sysOff = FLedPower1 == nullptr || (d.GetPower1State() == 2 && d.GetPower2State() == 2);
            SetLedOn(FLedSys, !sysOff);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.ModelInit: "), What(e));
    }
}

// The order matters. The image offset must be known before the picture is composed, the state
// panel is placed by the new bitmap's width, and LoadDeviceDescript clears the port states, so it
// has to run before fresh ones are requested.
void TFM_VisualKQSwitchV2::Set_Switch(TKRODevice* Device) {
    if (!TakeDevice(Device)) {
        return;
    }
    try {
        ApplyFaceplateOffset();
        ModelInit(Device);
        SetModelImageOffset(Device);
        PointObserverAt(*Device);
        TTextDataAry labels;
        {
            // Copies the labels in a short lock of their own, so the lock is not held by this
            // block while the picture is composed.
            std::lock_guard guard(FormLock());
            labels = FLabels;
        }
        ComposePanelPicture(*Device, labels, FModelOffset);
        PlacePortStatePanel();
        update();
        LoadDeviceDescript(Device);
        RefreshPort();
        // Under a hidden parent the request is left out, and the ports stay as they are until a
        // later refresh cycle asks.
        if (parentWidget() == nullptr || parentWidget()->isVisible()) {
            RefreshPortState();
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.Set_Switch : "), What(e));
    }
}

void TFM_VisualKQSwitchV2::RefreshDevice(int DeviceID) {
    // The lambda may use FDevice unchecked: the base runs it after its own null check, under its
    // lock, and just for a connected device of the own kind.
    RefreshShownDevice(DeviceID, QStringLiteral("VisualKQSwitchV2.RefreshDevice : "), [this] {
        if (ModelFlag(*FDevice, 2, 1)) {
            SetPowerState1(FDevice->GetPower1State());
            SetPowerState2(FDevice->GetPower2State());
        } else {
            SetPowerOn(true);
        }
    });
}

// Supply is 1 or 2 and indexes FPowerStates one lower. State 1 lights the LED; other values turn
// it off.
void TFM_VisualKQSwitchV2::SetPowerState(int Supply, int State) {
    TSpeedLed* led = Supply == 1 ? FLedPower1 : FLedPower2;
    if (!Running()) {
        SetLedOn(led, false);
        return;
    }
    int& shown = FPowerStates[static_cast<std::size_t>(Supply - 1)];
    if (State != shown) {
        shown = State;
        SetLedOn(led, State == 1);
    }
}

void TFM_VisualKQSwitchV2::SetPowerState1(int State) {
    try {
        SetPowerState(1, State);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.SetPowerState1 : "), What(e));
    }
}

void TFM_VisualKQSwitchV2::SetPowerState2(int State) {
    try {
        SetPowerState(2, State);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.SetPowerState2 [%1] : %2")
                 .arg(FDevice == nullptr ? QString() : FDevice->IP(), What(e)),
             QString());
    }
}

// Without a device neither hook runs. With one, FinishDisplayState runs even after a port failed,
// because the exception is caught before it, so a faceplate can rely on the pair.
void TFM_VisualKQSwitchV2::DisplayState() {
    std::lock_guard guard(FormLock());
    if (FDevice == nullptr) {
        return;
    }
    PrepareDisplayState();
    try {
        const TKRODevice& d = *FDevice;
        const std::uint64_t mask = UplinkMask(d);
        const int code = d.ModelCode();
        const int sfpFirst = RangeOf(d.ModelRecord().SFPRange).First;
        for (int n = 1; n <= d.GetPortCount(); ++n) {
            TCustomPort* p = GetPort(n);
            if (p == nullptr) {
                continue;
            }
            TCustomPort* combo = p->ComboPort();
            // Admin value 2 means down and anything else shows as up, a value not yet read
            // included.
            const TUpDnState admin = d.GetPortAdminState(n) == 2 ? uds_Down : uds_Up;
            p->SetAdminState(admin);
            if (combo != nullptr) {
                combo->SetAdminState(admin);
            }
            SetPortPoEState(p, n);
            const std::int32_t value = d.GetPortState(n);
            const int link = LinkOf(value);
            // Both halves of a combo pair go dark first, so the branches below need to colour just
            // what they know about.
            if (link != 1) {
                p->SetPortState(pst_Off);
                if (combo != nullptr) {
                    combo->SetPortState(pst_Off);
                }
            }
            p->SetIsUplink(UplinkBit(mask, n));
            // These three ports of a wireless model show pst_Down instead of pst_Off without a
            // link, so this test has to come after the general one above.
            if (d.IsWirelessModel() && n >= 11 && n <= 13) {
                p->SetPortState(link == 1 ? pst_1G : pst_Down);
            } else if (IsGFLayout(d)) {
                DisplayState_GF(p, n, mask);
            } else if (IsXQLayout(d)) {
                DisplayState_XQ(p, n, mask);
            } else if (link == 1) {
                const TPortState s = SpeedState(TSpeedLayout::Plain, SpeedCodeOf(value));
                const bool copper = qobject_cast<TSwitchPort*>(p) != nullptr;
                // Copper ports of model codes below 16 or above 132 show pst_100 at whatever speed
                // they link. Code 10 takes that path, while code 20 shows the speed from the port
                // value; fibre ports show the real speed in both cases.
                p->SetPortState(copper && (code < 16 || code > 132) ? pst_100 : s);
                if (combo != nullptr) {
                    // The flag byte is counted from the first SFP port, starting at 1. With SFP
                    // ports from 25 on, a combo control of port 26 reads flag byte 2.
                    const int flag = d.GetPortFlagByte(combo->PortID() - sfpFirst + 1);
                    // Keeps the copper control as the first argument, whichever half of the pair
                    // is the bound master.
                    if (copper) {
                        Set_ComboPortState(p, combo, link, flag);
                    } else {
                        Set_ComboPortState(combo, p, link, flag);
                    }
                }
            } else if (combo != nullptr) {
                Set_ComboPortState(p, combo, link, 0);
            }
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.DisplayState [%1/%2] : %3")
                 .arg(FDevice->Manage_Name, FDevice->IP(), What(e)),
             QString());
    }
    FinishDisplayState();
}

void TFM_VisualKQSwitchV2::DisplayState_GF(TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    try {
        if (FDevice != nullptr) {
            GFPortState(*FDevice, Port, PortNo, Mask);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.DisplayState_GF : "), What(e));
    }
}

// Also schedules a repaint of the panel, which the GF variant leaves out.
void TFM_VisualKQSwitchV2::DisplayState_XQ(TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    try {
        if (FDevice != nullptr) {
            XQPortState(*FDevice, Port, PortNo, Mask);
        }
        update();
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.DisplayState_XQ : "), What(e));
    }
}

void TFM_VisualKQSwitchV2::Set_ComboPortState(TCustomPort* First, TCustomPort* Second, int Link, int Flag) {
    try {
        if (FDevice != nullptr) {
            ComboPortState(*FDevice, First, Second, Link, Flag);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitchV2.Set_ComboPortState : "), What(e));
    }
}

} // namespace kro::console
