/*
 * Turns a faceplate plan into child controls of a form and supplies the two panel classes that use
 * it. Both constructors build the controls first and only then look up the LEDs, since those are
 * found among the form's children. After that the overrides pass each event to the generic panel
 * and to a hook: DisplayState lets the hook take its place, the others run the hook after the
 * panel's own work.
 */
#include "console/visual/faceplates/UVF_Faceplate.h"

#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/visual/faceplates/UVF_Hooks.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>

namespace kro::console {
namespace {

using namespace kro::ports;

// The port pictures: the data module's, or the program's own set when the console has none (tools, tests).
TPortImages* ImagesNamed(const QString& Name) {
    if (Name.isEmpty()) {
        return nullptr;
    }
    // The data module may be absent, or present without pictures; both cases fall through to the
    // local set.
    if (eDM() != nullptr && eDM()->Images() != nullptr) {
        return eDM()->Images()->PortImages(Name);
    }
    // Static, because the pointer handed out comes from this set and must stay valid after the
    // call.
    static const TDMImages own;
    return own.PortImages(Name);
}

TSpeedLed* MakeLed(QWidget& Form, const QString& Name, QRect Where) {
    auto* led = new TSpeedLed(&Form);
    led->setObjectName(Name);
    led->setGeometry(Where);
    return led;
}

TCustomPort* MakePort(QWidget& Form, const TFaceplatePort& P) {
    TCustomPort* port = nullptr;
    // A new port kind needs its own case here, as port is used right after the switch.
    switch (P.Kind) {
    case TPortKind::Copper:
        port = new TSwitchPort(&Form);
        break;
    case TPortKind::Fibre:
        port = new TSFP_Port(&Form);
        break;
    case TPortKind::Quad:
        port = new TSFPQ_Port(&Form);
        break;
    case TPortKind::Wireless:
        port = new TWifi_Port(&Form);
        break;
    }
    port->setObjectName(P.Name);
    port->SetPortID(P.PortID);
    port->SetInternalNo(P.InternalNo);
    port->SetInterfaceType(P.Interface);
    port->SetPortType(P.Type);
    port->SetPortStyle(P.Style);
    port->SetImages(ImagesNamed(P.Images));
    port->SetLedOptions(P.LedOptions);
    port->SetAlias(P.Alias);
    port->setToolTip(PortHint(P));
    port->setGeometry(QRect(P.Position, P.Size));
    // Per-port LEDs sit just outside the port: above an upper port, below a lower one.
    const int y = P.Style == ps_Up ? P.Position.y() - 6 : P.Position.y() + P.Size.height() + 2;
    // The PX forms drive their fibre link LED as the port's speed LED (their 10G LED takes its place at 10G).
    if (!P.LinkLedName.isEmpty()) {
        port->SetSpeedLED(MakeLed(Form, P.LinkLedName, QRect(P.Position.x(), y, 6, 4)));
    }
    if (!P.PoELedName.isEmpty()) {
        // Set against the port's right edge, while the link LED stands at the left, so both fit on
        // one line.
        port->SetRtk_PoeLED(MakeLed(Form, P.PoELedName, QRect(P.Position.x() + P.Size.width() - 6, y, 6, 4)));
    }
    return port;
}

} // namespace

TSpeedLed* NamedLed(const QWidget& Form, const QString& Name) {
    // The search includes nested children and stops at the first match.
    for (TSpeedLed* led : Form.findChildren<TSpeedLed*>()) {
        if (led->objectName().compare(Name, Qt::CaseInsensitive) == 0) {
            return led;
        }
    }
    return nullptr;
}

QString PortHint(const TFaceplatePort& Port) {
    return QString(Port.Hint).replace(QLatin1Char('#'), QString::number(Port.PortID));
}

void BuildFaceplateControls(QWidget& Form, const TFaceplatePlan& Plan) {
    std::map<QString, TCustomPort*> made;
    for (const TFaceplatePort& p : Plan.Ports) {
        made[p.Name] = MakePort(Form, p);
    }
    // Pairs are joined in a second pass, because a partner may come later in the plan than the
    // port that names it.
    for (const TFaceplatePort& p : Plan.Ports) {
        if (!p.ComboPartner.isEmpty()) {
            made[p.Name]->SetComboPort(made[p.ComboPartner]);
        }
    }
    // Named LEDs in columns of three left of the ports, the forms' own LED fields in a row under the ports.
    for (qsizetype i = 0; i < Plan.Leds.size(); ++i) {
        // Filled from top to bottom: LED 4 is in column 1, row 1, at (17, 34).
        MakeLed(Form, Plan.Leds[i], QRect(4 + 13 * static_cast<int>(i / 3), 16 + 18 * static_cast<int>(i % 3), 9, 9));
    }
    for (qsizetype i = 0; i < Plan.ExtraLeds.size(); ++i) {
        MakeLed(Form, Plan.ExtraLeds[i], QRect(kFaceplateLeft + 12 * static_cast<int>(i), 72, 8, 6));
    }
    // Each label moves x on by 110, its width of 104 plus a gap of 6; Panel1 has a fixed place and
    // leaves x alone.
    int x = 560;
    for (const QString& name : Plan.Panels) {
        QWidget* panel = nullptr;
        if (name == QLatin1String("Panel1")) {
            auto* frame = new QFrame(&Form);
            frame->setGeometry(560, 4, 230, 80);
            panel = frame;
            // Put behind its siblings, so that it does not cover controls made earlier in the same
            // area.
            frame->lower();
        } else {
            auto* label = new QLabel(&Form);
            label->setGeometry(x, 30, 104, 20);
            label->setAlignment(Qt::AlignCenter);
            x += 110;
            panel = label;
        }
        panel->setObjectName(name);
    }
}

// ---- First generic panel

TVFM_Faceplate1::TVFM_Faceplate1(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin,
                                 TNetDeviceObserver* Observer, QWidget* ParentPanel)
    : TFM_VisualKQSwitch(Owner, EnableAdmin, Observer, ParentPanel), FPlan(Plan) {
    // FPlan is a reference, so the plan must outlive the panel.
    BuildFaceplateControls(*this, Plan);
    FindLeds();
    // Offsets that the plan leaves unset keep the values of the generic panel.
    if (Plan.OffsetX) {
        SetOffsetX(*Plan.OffsetX);
    }
    if (Plan.OffsetY) {
        SetOffsetY(*Plan.OffsetY);
    }
    if (Plan.LabelHeight > 0) {
        resize(width(), Plan.LabelHeight);
    }
}

void TVFM_Faceplate1::Set_Switch(TKRODevice* Device) {
    // The label file is read once the map folders are known (the form's creation does not know them yet).
    if (!FLabelsLoaded && FPlan.LabelCode > 0) {
        // Set before reading, so the file is read at most once per panel, however often the device
        // changes.
        FLabelsLoaded = true;
        LoadLabelIni(FPlan.LabelCode);
    }
    TFM_VisualKQSwitch::Set_Switch(Device);
}

void TVFM_Faceplate1::DisplayState() {
    // True means that the hook has done the whole display. A hook that wants the generic part
    // calls GenericDisplayState, as calling DisplayState would lead back here.
    if (!RunDisplayStateHook(*this)) {
        TFM_VisualKQSwitch::DisplayState();
    }
}

void TVFM_Faceplate1::SetBackPanelDrawRect(int ModelCode) {
    // The generic rectangle comes first, so that the hook can adjust it.
    TFM_VisualKQSwitch::SetBackPanelDrawRect(ModelCode);
    RunBackPanelHook(*this);
}

void TVFM_Faceplate1::paintEvent(QPaintEvent* Event) {
    TFM_VisualKQSwitch::paintEvent(Event);
    if (Device() != nullptr) {
        // The painter is opened only after the base has finished, as a widget takes one active
        // painter at a time; the hook thus draws on top.
        QPainter canvas(this);
        RunPaintHook(*this, canvas);
    }
}

// ---- Second generic panel

TVFM_Faceplate2::TVFM_Faceplate2(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin,
                                 TNetDeviceObserver* Observer, QWidget* ParentPanel)
    : TFM_VisualKQSwitchV2(Owner, EnableAdmin, Observer, ParentPanel), FPlan(Plan) {
    BuildFaceplateControls(*this, Plan);
    FindLeds();
    if (Plan.OffsetY) {
        // On this panel the vertical offset becomes extra height; OffsetX and LabelHeight are not
        // read here.
        FExtraHeight = *Plan.OffsetY;
    }
}

void TVFM_Faceplate2::RefreshDevice(int DeviceID) {
    // The hook runs last, once the panel has refreshed the device.
    TFM_VisualKQSwitchV2::RefreshDevice(DeviceID);
    RunAfterRefreshHook(*this);
}

} // namespace kro::console
