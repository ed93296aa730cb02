/*
 * Shows wireless switches: port states, wireless mode, mesh state, and power and PoE as painted
 * boxes. Data arrives in two ways: port states, mode and mesh are read from the device's state,
 * while power and PoE class come from WirelessBytes, which GetState picks up once a wireless
 * information request has been answered. Load_PortState starts that request, and its callback
 * leads back to GetState. The second model builds on the first, moves the mode and mesh reading
 * into BeforeRefresh and uses GetState for power and the copper ports' PoE. The setters compare
 * with the stored value first, so captions and boxes are redrawn only on a change.
 */
#include "console/visual/faceplates/UVF_Wireless.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSync.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_SpeedStates.h"

#include "common/U_ExceptionLog.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QtEndian>

#include <exception>

namespace kro::console {
namespace {

using namespace kro::ports;

QString What(const std::exception& E) {
    return QString::fromStdString(E.what());
}

// Reads one raw byte of the device's state record. The offsets 146 and 147 used below depend on
// the memory layout of that record, so a changed field order or packing there changes what they
// read. The caller must keep Offset within the record.
std::uint8_t StateByte(const TKRODevice& Device, int Offset) {
    return reinterpret_cast<const std::uint8_t*>(&Device.State())[Offset];
}

void SetCaption(QLabel* Label, const QString& Text, const QColor* Colour) {
    if (Label == nullptr) {
        return;
    }
    Label->setText(Text);
    // A null Colour leaves the label in whatever colour it had before; only the text changes.
    if (Colour != nullptr) {
        QPalette palette = Label->palette();
        palette.setColor(QPalette::WindowText, *Colour);
        Label->setPalette(palette);
    }
    Label->update();
}

const QColor kLime(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kSilver(192, 192, 192);

} // namespace

// Plan is kept by reference and must outlive the form. The controls are built first, because
// FindLeds and findChild look for children that exist only afterwards.
TVFM_RKQ301::TVFM_RKQ301(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                         QWidget* ParentPanel)
    : TFM_VisualKQSwitch(Owner, EnableAdmin, Observer, ParentPanel), FPlan(Plan) {
    BuildFaceplateControls(*this, Plan);
    FindLeds();
    PN_WiFIMode = findChild<QLabel*>(QStringLiteral("PN_WiFIMode"));
    FWifiMode = 0;
    // Set directly, since SetWifiMode(0) would return at once with FWifiMode already 0.
    SetCaption(PN_WiFIMode, QString(), nullptr);
    RequestWirelessInfo = [](const TKRODevice* Device, std::function<void(std::int32_t)> Done) {
        // Without a data module or its sync object nothing is asked and Done is dropped, so the
        // form keeps its last wireless values.
        if (eDM() != nullptr && eDM()->Sync() != nullptr) {
            eDM()->Sync()->RequestWirelessInfo(Device, std::move(Done));
        }
    };
}

bool TVFM_RKQ301::DeviceRunning() const {
    return Device() != nullptr && Device()->LinkState() == kLinkStateConnected;
}

bool TVFM_RKQ301::Load_PortState() {
    if (!TFM_VisualKQSwitch::Load_PortState()) {
        return false;
    }
    if (Device() == nullptr || !RequestWirelessInfo) {
        return false;
    }
    // The answer may come after the form was destroyed or has moved on to another device. The
    // QPointer turns null in the first case and the DEVICE_ID comparison catches the second, so a
    // late answer is not shown for the wrong device.
    QPointer<TVFM_RKQ301> self(this);
    RequestWirelessInfo(Device(), [self](std::int32_t DeviceID) {
        if (self && self->Device() != nullptr && self->Device()->DEVICE_ID == DeviceID) {
            self->GetState();
        }
    });
    return true;
}

void TVFM_RKQ301::SetWifiMode(std::uint32_t Mode) {
    if (Mode == FWifiMode) {
        return;
    }
    // While the device is not connected the mode is stored as 0. Mode 2 then gives an empty
    // caption, and the same 2 passes the comparison above once the device is connected and shows
    // ROUTER.
    FWifiMode = DeviceRunning() ? Mode : 0;
    if (FWifiMode == 1) {
        SetCaption(PN_WiFIMode, QStringLiteral("AP"), &kLime);
    } else if (FWifiMode == 2) {
        SetCaption(PN_WiFIMode, QStringLiteral("ROUTER"), &kYellow);
    } else {
        SetCaption(PN_WiFIMode, QString(), nullptr);
    }
}

// Repaints only on a change; update() queues the paint event, so both values are stored before it
// runs.
void TVFM_RKQ301::SetWirelessStatus(std::uint32_t Power, std::uint32_t PoEClass) {
    const bool changed = Power != FPower || PoEClass != FPoEClass;
    FPower = Power;
    FPoEClass = PoEClass;
    if (changed) {
        update();
    }
}

void TVFM_RKQ301::GetState() {
    if (Device() == nullptr) {
        return;
    }
    SetWifiMode(StateByte(*Device(), 146));
    SetWirelessStatus(Device()->WirelessBytes[0], Device()->WirelessBytes[1]);
}

void TVFM_RKQ301::DisplayState() {
    // The form lock is held for the whole pass, including the before and after steps.
    std::lock_guard guard(FormLock());
    TKRODevice* device = Device();
    if (device == nullptr) {
        return;
    }
    BeforeDisplayState();
    try {
        const TKRODevice& d = *device;
        if (d.LinkState() == kLinkStateConnected) {
            const std::uint32_t low = static_cast<std::uint32_t>(d.GetPortLinkMask() & 0xFFFFFFFFu);
            // The mask is in network byte order: bytes 00 00 00 04 become 4, so bit 2 is set and
            // port 3 is marked as an uplink.
            const std::uint32_t mask = qFromBigEndian<std::uint32_t>(reinterpret_cast<const uchar*>(&low));
            for (int n = 1; n <= d.GetPortCount(); ++n) {
                TCustomPort* p = GetPort(n);
                if (p == nullptr) {
                    continue;
                }
                try {
                    if (ShowsAdminState()) {
                        p->SetAdminState(d.GetPortAdminState(n) == 2 ? uds_Down : uds_Up);
                    }
                    const std::int32_t value = d.GetPortState(n);
                    const bool up = LinkOf(value) == 1;
                    // Ports 11 to 13 ignore the speed code: link shows as 1G, and no link as
                    // pst_Down, not the pst_Off of the copper ports.
                    if (n >= 11 && n <= 13) {
                        p->SetPortState(up ? pst_1G : pst_Down);
                    } else if (qobject_cast<TSwitchPort*>(p) != nullptr) {
                        p->SetPortState(up ? SpeedState(TSpeedLayout::Plain, SpeedCodeOf(value)) : pst_Off);
                        // The mask has 32 bits, and shifting by 32 or more is undefined in C++, so
                        // the test on n must come before the shift.
                        p->SetIsUplink(n <= 32 && (mask >> (n - 1) & 1) != 0);
                    }
                } catch (const std::exception& e) {
                    WriteExceptionLog(LogError, QStringLiteral("VisualKQSwitch.DisplayState - 1 : "), What(e));
                }
            }
        } else {
            RefreshPort();
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(
            LogError,
            QStringLiteral("VisualKQSwitch.DisplayState [%1/%2] : %3").arg(device->Manage_Name, device->IP(), What(e)),
            QString());
    }
    // Runs after a logged failure too, so it stays paired with BeforeDisplayState.
    AfterDisplayState();
}

// ---- The second model

TVFM_RKQ302::TVFM_RKQ302(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                         QWidget* ParentPanel)
    : TVFM_RKQ301(Plan, Owner, EnableAdmin, Observer, ParentPanel) {
    PN_MeshStatus = findChild<QLabel*>(QStringLiteral("PN_MeshStatus"));
    Panel1 = findChild<QWidget*>(QStringLiteral("Panel1"));
    FMesh = 0;
    SetCaption(PN_MeshStatus, QStringLiteral("N/A"), nullptr);
}

void TVFM_RKQ302::SetMeshStatus(std::uint32_t State) {
    if (State == FMesh) {
        return;
    }
    // As with the wireless mode, a device that is not connected is stored as 0. Value 0 turns the
    // caption silver, while an unknown value such as 5 shows the same N/A in the colour already
    // there.
    FMesh = DeviceRunning() ? State : 0;
    switch (FMesh) {
    case 0:
        SetCaption(PN_MeshStatus, QStringLiteral("N/A"), &kSilver);
        break;
    case 1:
        SetCaption(PN_MeshStatus, QStringLiteral("ROOT"), &kLime);
        break;
    case 2:
        SetCaption(PN_MeshStatus, QStringLiteral("REPEATER"), &kYellow);
        break;
    default:
        SetCaption(PN_MeshStatus, QStringLiteral("N/A"), nullptr);
        break;
    }
}

// Mode and mesh are read here on each refresh, because this model's GetState leaves them out.
void TVFM_RKQ302::BeforeRefresh() {
    if (Device() != nullptr) {
        SetWifiMode(StateByte(*Device(), 146));
        SetMeshStatus(StateByte(*Device(), 147));
    }
}

void TVFM_RKQ302::GetState() {
    TKRODevice* device = Device();
    if (device == nullptr) {
        return;
    }
    try {
        SetWirelessStatus(device->WirelessBytes[0], device->WirelessBytes[1]);
        for (int n = 1; n <= device->GetPortCount(); ++n) {
            auto* copper = qobject_cast<TSwitchPort*>(GetPort(n));
            if (copper == nullptr) {
                continue;
            }
            if (device->AgentState() == 1) {
                // The value goes through pls_Unknown first, so that an ON or OFF equal to the last
                // one still arrives as a change.
                copper->SetPOEPowerEnable(pls_Unknown);
                copper->SetPOEPowerEnable(PoEEntry(*device, n).Status == 2 ? pls_ON : pls_OFF);
            } else {
                copper->SetPOEPowerEnable(pls_OFF);
                SetLedOn(copper->Rtk_PoeLED(), false);
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("VisualKQSwitch.GetState : "), What(e));
    }
}

void TVFM_RKQ302::paintEvent(QPaintEvent*) {
    // The form's own pictures and labels show the device: no work bitmap here.
    QPainter canvas(this);
    PaintStatusBoxes(canvas);
}

// The boxes start at Panel1's left edge, or at 0 without that panel. With x = 200, POWER spans 200
// to 246, DC 248 to 276 and PoE 278 to 349. Each box sets its own pen and brush, since the text
// drawn before it has changed the pen.
void TVFM_RKQ302::PaintStatusBoxes(QPainter& Canvas) const {
    const int x = Panel1 != nullptr ? Panel1->x() : 0;
    const auto box = [&Canvas](int X1, int X2, const QColor& Pen, const QColor& Fill, int Corner) {
        Canvas.setPen(QPen(Pen, 1));
        Canvas.setBrush(Fill);
        Canvas.drawRoundedRect(QRect(QPoint(X1, 61), QPoint(X2, 77)), Corner, Corner);
    };
    const auto text = [&Canvas](int X, const QColor& Colour, const QString& Text) {
        Canvas.setPen(Colour);
        // drawText takes the baseline, so the ascent is added to put the top of the text at y 62.
        Canvas.drawText(QPoint(X, 62 + Canvas.fontMetrics().ascent()), Text);
    };
    box(x, x + 46, kSilver, Qt::black, 3);
    text(x + 7, Qt::white, QStringLiteral("POWER"));
    if (FPower != 0) {
        box(x + 48, x + 76, Qt::white, QColor(0, 128, 0), 5);
        text(x + 56, kLime, QStringLiteral("DC"));
    } else {
        box(x + 48, x + 76, QColor(128, 128, 128), QColor(128, 128, 128), 5);
        text(x + 56, kSilver, QStringLiteral("DC"));
    }
    if (FPoEClass != 0) {
        box(x + 78, x + 149, Qt::white, QColor(0, 128, 0), 5);
        static const char* const kTexts[] = {"", "PoE BT(15W)", "PoE BT(30W)", "PoE BT(60W)"};
        // Class 0 does not get this far, and a class above 3 has no text in the table: it gets the
        // lit box alone.
        if (FPoEClass <= 3) {
            text(x + 83, kLime, QString::fromLatin1(kTexts[FPoEClass]));
        }
    }
}

} // namespace kro::console
