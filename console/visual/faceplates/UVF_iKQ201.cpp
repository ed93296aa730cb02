/*
 * Runs the iKQ faceplates: it builds the controls from a plan, ties them to a device and shows
 * link, admin, PoE and uplink state per port. Set_Switch comes first for a device; it binds the
 * ports and composes the panel picture that paintEvent later draws. RefreshDevice then brings the
 * form up to date through DisplayState. Ports are looked up through GetPort, which gives nothing
 * while the form is inactive or has no device, so the display loop skips them. Captions mix two
 * numbers: the internal number picks the range and the port's own number is printed.
 */
#include "console/visual/faceplates/UVF_iKQ201.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/U_PanelPicture.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_SpeedStates.h"
#include "console/visual/faceplates/UVF_Hooks.h"

#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace kro::console {
namespace {

using namespace kro::ports;

QString What(const std::exception& E) {
    return QString::fromStdString(E.what());
}

bool InRange(const std::uint8_t (&Range)[2], int PortNo) {
    return RangeOf(Range).Contains(PortNo);
}

} // namespace

// Plan is kept by reference and must outlive the form. The controls come first, since the steps
// after them search the children. FExtraHeight keeps its inherited value unless the plan gives a y
// offset, and an offset of 0 counts as given.
TVFM_iKQ201::TVFM_iKQ201(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                         QWidget* ParentPanel)
    : TFM_VisualKQSwitchV2(Owner, EnableAdmin, Observer, ParentPanel), FPlan(Plan) {
    BuildFaceplateControls(*this, Plan);
    MarkFibreNumbers();
    FindLeds();
    if (Plan.OffsetY) {
        FExtraHeight = *Plan.OffsetY;
    }
    RunIKQCreateHook(*this);
}

void TVFM_iKQ201::MarkFibreNumbers() {
    // These models number their copper and fibre ports each from 1 (ge 1, xe 1): a fibre port whose number a copper
    // port also shows reads "F1", so that no two ports of the panel show the same number.
    const QList<TCustomPort*> ports = findChildren<TCustomPort*>();
    for (TCustomPort* fibre : ports) {
        // Whatever is not copper counts as fibre here. Fibre 1 beside copper 1 gets the prefix,
        // while fibre 25 beside copper 1 to 24 does not.
        if (fibre->PortType() == pt_UTP) {
            continue;
        }
        const bool shared = std::any_of(ports.begin(), ports.end(), [fibre](const TCustomPort* Other) {
            return Other != fibre && Other->PortType() == pt_UTP && Other->PortID() == fibre->PortID();
        });
        if (shared) {
            fibre->SetNumberPrefix(QStringLiteral("F"));
        }
    }
}

void TVFM_iKQ201::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    if (Device() == nullptr) {
        return;
    }
    try {
        canvas.drawImage(0, FExtraHeight, FPanelBitmap);
        DrawFrameRect(canvas, QColor(192, 192, 192),
                      QPoint(FPanelBitmap.width() + 1, FPanelBitmap.height() + FExtraHeight), QPoint(-1, -3), 1);
    } catch (const std::exception&) {
        QApplication::beep();
    }
}

TCustomPort* TVFM_iKQ201::GetPort(int PortNo) {
    if (Device() == nullptr || !IsActive()) {
        return nullptr;
    }
    return PortAt(PortNo);
}

QString TVFM_iKQ201::GetPortCaption(TCustomPort* Port, int PortNo) {
    if (Device() == nullptr || Port == nullptr) {
        return QString();
    }
    QString text;
    if (!Port->Alias().isEmpty()) {
        // Works on a copy, so the port keeps its '#': an alias "up #" on port 3 reads "up 3", and
        // an alias without '#' is shown as it is.
        text = QString(Port->Alias()).replace(QLatin1Char('#'), QString::number(Port->PortID()));
    } else {
        const TConsoleModelRecord& rec = Device()->ModelRecord();
        const QString number = QString::number(Port->PortID());
        if (InRange(rec.FeRange, PortNo)) {
            text = QStringLiteral("fe ") + number;
        } else if (InRange(rec.GeRange, PortNo)) {
            text = QStringLiteral("ge ") + number;
        } else if (InRange(rec.XeRange, PortNo)) {
            text = QStringLiteral("xe ") + number;
        }
        // Tested apart from the chain above, so the qe range wins when ranges overlap. Internal
        // port 26 with own number 2, in both the xe and qe ranges, reads "xle 2". A port in no
        // range has an empty caption.
        if (InRange(rec.QeRange, PortNo)) {
            text = QStringLiteral("xle ") + number;
        }
    }
    return text.isEmpty() ? text : QStringLiteral("    ") + text;
}

void TVFM_iKQ201::DisplayState() {
    // RefreshDevice already holds this lock when it calls here, so the lock must be one that the
    // same thread can take twice.
    std::lock_guard guard(FormLock());
    TKRODevice* device = Device();
    if (device == nullptr) {
        return;
    }
    PrepareDisplayState();
    try {
        const TKRODevice& d = *device;
        if (d.LinkState() != kLinkStateConnected) {
            RefreshPort();
        } else {
            const std::uint64_t mask = UplinkMask(d);
            for (int n = 1; n <= d.GetPortCount(); ++n) {
                TCustomPort* p = GetPort(n);
                if (p == nullptr) {
                    continue;
                }
                // A failure on one port is logged and the next port is still shown. The outer
                // handler catches what fails outside the ports, and FinishDisplayState runs in
                // either case.
                try {
                    const TUpDnState admin = d.GetPortAdminState(n) == 2 ? uds_Down : uds_Up;
                    p->SetAdminState(admin);
                    if (p->ComboPort() != nullptr) {
                        // The combo partner takes the admin state of the port it is paired with.
                        p->ComboPort()->SetAdminState(admin);
                    }
                    SetPortPoEState(p, n);
                    p->SetIsUplink(UplinkBit(mask, n));
                    // Any link value other than 0 counts as link; the speed code is not read.
                    p->SetPortState(LinkOf(d.GetPortState(n)) != 0 ? pst_100 : pst_Off);
                } catch (const std::exception& e) {
                    WriteExceptionLog(LogError, QStringLiteral("VisualKQSwitch.DisplayState - 1 : "), What(e));
                }
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("VisualKQSwitch.DisplayState : "), What(e));
    }
    FinishDisplayState();
}

void TVFM_iKQ201::RefreshDevice(int DeviceID) {
    std::lock_guard guard(FormLock());
    TKRODevice* device = Device();
    // A refresh meant for another device, or one that arrives while the form is inactive or the
    // main page is of another kind, is dropped.
    if (device == nullptr || !IsActive() || MainPageKind() != 1 || device->DEVICE_ID != DeviceID) {
        return;
    }
    setCursor(Qt::WaitCursor);
    SetPowerOn(device->LinkState() == kLinkStateConnected);
    DisplayState();
    Load_DetectingFilter();
    SetAlarm(device->AlarmFlags != 0);
    unsetCursor();
}

void TVFM_iKQ201::Set_Switch(TKRODevice* Device) {
    if (!TakeDevice(Device)) {
        return;
    }
    try {
        // Binds the ports to the new device before anything below reads or shows them.
        ModelInit(Device);
        PointObserverAt(*Device);
        resize(width(), 100);
        ComposePanelPicture(*Device, {}, QPoint(0, 0));
        PlacePortStatePanel();
        N1->setVisible(false);
        N2->setVisible(false);
        repaint();
        LoadDeviceDescript(Device);
        RefreshPort();
        // The port states are loaded only when the form can be seen, or when it has no parent
        // panel.
        if (parentWidget() == nullptr || parentWidget()->isVisible()) {
            RefreshPortState();
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("VF_IKQ201.Set_Switch : "), What(e));
    }
}

} // namespace kro::console
