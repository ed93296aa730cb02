/*
 * Gives a few faceplate classes behaviour of their own at fixed points of a form's life: creation,
 * painting, back panel, state display and after a refresh. Each Run function tests the class name
 * in the form's plan and leaves the form alone when the class is not one it serves. Some tests go
 * through FaceplateInherits and so cover child classes too, while those for KQ147 and PX407
 * compare the exact name. LEDs and painted port groups are reached by object name, so the names
 * here must match those the plans produce.
 */
#include "console/visual/faceplates/UVF_Hooks.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_SpeedStates.h"
#include "console/visual/faceplates/UVF_Faceplate.h"
#include "console/visual/faceplates/UVF_iKQ201.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"

#include "common/U_ExceptionLog.h"

#include <QPainter>
#include <QtEndian>

#include <exception>

namespace kro::console {
namespace {

using namespace kro::ports;

// Searches the form's whole child tree and gives null when no port has that name; callers test for
// it.
TCustomPort* Named(const QWidget& Form, const QString& Name) {
    return Form.findChild<TCustomPort*>(Name);
}

// From (first left - 1, first top) to (last left + last width + 1, last top + last height).
void FillGroup(QPainter& Canvas, const QWidget& Form, const QBrush& Brush, const QString& First, const QString& Last) {
    const TCustomPort* a = Named(Form, First);
    const TCustomPort* b = Named(Form, Last);
    if (a != nullptr && b != nullptr) {
        // A QRect made from two points includes both corners. With First at (100, 14) and Last at
        // (300, 44) sized 20 by 24, the fill runs from (99, 14) to (321, 68), which is 223 by 55
        // pixels.
        Canvas.fillRect(QRect(QPoint(a->x() - 1, a->y()), QPoint(b->x() + b->width() + 1, b->y() + b->height())),
                        Brush);
    }
}

void PaintGroupBackgrounds(TVFM_Faceplate1& Form, QPainter& Canvas) {
    const TCustomPort* first = Named(Form, QStringLiteral("UTP_01"));
    // The first copper port's image list sets the colour for the three groups; without that port
    // or its images they are light grey.
    const QColor colour = first != nullptr && first->Images() != nullptr ? first->Images()->Color_State().BackGround()
                                                                         : QColor(192, 192, 192);
    FillGroup(Canvas, Form, colour, QStringLiteral("UTP_01"), QStringLiteral("UTP_48"));
    FillGroup(Canvas, Form, colour, QStringLiteral("SFP_49"), QStringLiteral("SFP_50"));
    FillGroup(Canvas, Form, colour, QStringLiteral("SFP_51"), QStringLiteral("SFP_52"));
}

void Log(const QString& Where, const std::exception& E) {
    WriteExceptionLog(LogError, Where, QString::fromStdString(E.what()));
}

// Copper ports get their state and pass link and flags on to a combo partner. Other ports numbered
// 25 to 28 show their speed through one of two LEDs. While the device is not connected,
// RefreshPort replaces the whole port loop.
void PX407DisplayState(TVFM_Faceplate1& Form) {
    TKRODevice* device = Form.Device();
    if (device == nullptr) {
        return;
    }
    try {
        const TKRODevice& d = *device;
        if (d.LinkState() != kLinkStateConnected) {
            Form.RefreshPort();
            return;
        }
        // The low half from network order, sign-extended, whatever the port count.
        const std::uint32_t low = static_cast<std::uint32_t>(d.GetPortLinkMask() & 0xFFFFFFFFu);
        // Going through int32_t copies bit 31 into bits 32 to 63. Mask bytes 00 00 00 05 in memory
        // become 5, while 80 00 00 00 becomes 0xFFFFFFFF80000000.
        const auto mask = static_cast<std::uint64_t>(static_cast<std::int64_t>(
            static_cast<std::int32_t>(qFromBigEndian<std::uint32_t>(reinterpret_cast<const uchar*>(&low)))));
        for (int n = 1; n <= d.GetPortCount(); ++n) {
            TCustomPort* p = Form.GetPort(n);
            if (p == nullptr) {
                continue;
            }
            p->SetIsUplink(UplinkBit(mask, n));
            const std::int32_t value = d.GetPortState(n);
            const bool up = LinkOf(value) == 1;
            const TPortState state = up ? SpeedState(TSpeedLayout::Plain, SpeedCodeOf(value)) : pst_Off;
            if (qobject_cast<TSwitchPort*>(p) != nullptr) {
                // A failure on one copper port is logged here and the loop goes on with the next
                // port; a failure elsewhere in the loop ends it in the outer handler.
                try {
                    p->SetPortState(state);
                    if (TCustomPort* combo = p->ComboPort(); combo != nullptr) {
                        // Flag bytes count from 1 within the SFP range: with a range that starts
                        // at 25, combo port 27 asks for byte 27 - 25 + 1 = 3.
                        Form.Set_ComboPortState(
                            p, combo, LinkOf(value),
                            d.GetPortFlagByte(combo->PortID() - RangeOf(d.ModelRecord().SFPRange).First + 1));
                    }
                } catch (const std::exception& e) {
                    Log(QStringLiteral("FM_PX407.DisplayState - 1 : "), e);
                }
                continue;
            }
            // Outside 25 to 28 both pointers stay null, so the LED choice further down is skipped
            // for those ports.
            TSpeedLed* tenG = n >= 25 && n <= 28 ? NamedLed(Form, QStringLiteral("SpeedLed%1_10G").arg(n)) : nullptr;
            TSpeedLed* link = n >= 25 && n <= 28 ? NamedLed(Form, QStringLiteral("Link_Led%1").arg(n)) : nullptr;
            if (!up) {
                p->SetPortState(pst_Off);
                TFM_VisualSwitch::SetLedOn(tenG, false);
                TFM_VisualSwitch::SetLedOn(link, false);
                continue;
            }
            if (tenG != nullptr || link != nullptr) {
                // The port is given the LED that fits its speed before SetPortState runs. The
                // other LED is put out, so a port that moves from 1G to 10G does not leave both
                // lit.
                if (state == pst_10G) {
                    p->SetSpeedLED(tenG);
                    TFM_VisualSwitch::SetLedOn(link, false);
                } else {
                    p->SetSpeedLED(link);
                    TFM_VisualSwitch::SetLedOn(tenG, false);
                }
            }
            p->SetPortState(state);
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("FM_PX407.DisplayState : "), e);
    }
}

} // namespace

// The chain begins with the class itself, so a class counts as inheriting from itself. A name
// without a plan gives false, and the comparison is case-sensitive.
bool FaceplateInherits(const QString& ClassName, const QString& Ancestor) {
    const TFaceplatePlan* plan = FindFaceplate(ClassName);
    return plan != nullptr && plan->ParentChain().contains(Ancestor);
}

void RunPaintHook(TVFM_Faceplate1& Form, QPainter& Canvas) {
    const QString& name = Form.Plan().ClassName;
    if (name == QLatin1String("TVFM_KQ147")) {
        const TCustomPort* a = Named(Form, QStringLiteral("SFPQ_49"));
        const TCustomPort* b = Named(Form, QStringLiteral("SFPQ_51"));
        if (a != nullptr && b != nullptr) {
            // The bottom edge lies a fixed 44 pixels below the top of SFPQ_51, whatever that
            // port's height. With the ports at (600, 14) and (640, 14), the latter 28 wide, the
            // fill runs from (599, 15) to (669, 58).
            Canvas.fillRect(QRect(QPoint(a->x() - 1, a->y() + 1), QPoint(b->x() + b->width() + 1, b->y() + 44)),
                            QColor(192, 192, 192));
        }
    } else if (FaceplateInherits(name, QStringLiteral("TVFM_KQ158")) ||
               FaceplateInherits(name, QStringLiteral("TVFM_KQ162"))) {
        PaintGroupBackgrounds(Form, Canvas);
    }
}

void RunBackPanelHook(TVFM_Faceplate1& Form) {
    if (FaceplateInherits(Form.Plan().ClassName, QStringLiteral("TVFM_KQ162"))) {
        Form.SetSlot2Top(86);
    }
}

bool RunDisplayStateHook(TVFM_Faceplate1& Form) {
    if (Form.Plan().ClassName != QLatin1String("TVFM_PX407")) {
        return false;
    }
    // The result is true even when this returns early for want of a device: it tells that the
    // class has its own display, not that something was drawn.
    PX407DisplayState(Form);
    return true;
}

void SetUplinkSpeedLeds(const TKRODevice& Device, int Port, TSpeedLed* Led1G, TSpeedLed* Led10G) {
    const std::int32_t value = Device.GetPortState(Port);
    if (LinkOf(value) == 0) {
        TFM_VisualSwitch::SetLedOn(Led1G, false);
        TFM_VisualSwitch::SetLedOn(Led10G, false);
        if (Led1G != nullptr) {
            Led1G->SetSpeed(pst_Off);
        }
        if (Led10G != nullptr) {
            Led10G->SetSpeed(pst_Off);
        }
        return;
    }
    // With link and code 3 the 1G LED gets pst_Off and the 10G LED pst_10G. Either LED may be
    // null, and the other is still set.
    const int speed = SpeedCodeOf(value);
    if (speed == 2) {
        if (Led1G != nullptr) {
            Led1G->SetSpeed(pst_1G);
        }
        if (Led10G != nullptr) {
            Led10G->SetSpeed(pst_Off);
        }
    } else if (speed == 3) {
        if (Led1G != nullptr) {
            Led1G->SetSpeed(pst_Off);
        }
        if (Led10G != nullptr) {
            Led10G->SetSpeed(pst_10G);
        }
    }
}

void RunAfterRefreshHook(TVFM_Faceplate2& Form) {
    if (!FaceplateInherits(Form.Plan().ClassName, QStringLiteral("TVFM_KQ166")) || Form.Device() == nullptr) {
        return;
    }
    for (int port : {25, 26}) {
        SetUplinkSpeedLeds(*Form.Device(), port, NamedLed(Form, QStringLiteral("SLed_%1_1G").arg(port)),
                           NamedLed(Form, QStringLiteral("SLed_%1_10G").arg(port)));
    }
}

void RunIKQCreateHook(TVFM_iKQ201& Form) {
    if (FaceplateInherits(Form.Plan().ClassName, QStringLiteral("TVFM_iKQ211"))) {
        // The iKQ constructor calls this after building its controls; earlier the search by name
        // would find no LED.
        if (TSpeedLed* sys = NamedLed(Form, QStringLiteral("Led_sys")); sys != nullptr) {
            sys->SetSpeed(pst_100);
        }
    }
}

} // namespace kro::console
