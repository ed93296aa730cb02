/*
 * Draws one switch as a faceplate picture with a back row beneath it and keeps its port, module
 * and supply indicators in step with the bound device. Set_Switch binds a device: ModelInit sizes
 * the port arrays, then Set_BackplainState builds the pluggable module slots, whose ports enter
 * those arrays through RegisterModulePort. DisplayState later re-reads the device, and finds the
 * control for each port number through GetPort. Painting works from the same device state but
 * separately from the child widgets. The form lock guards display updates, label loading and
 * teardown.
 */
#include "console/visual/UF_VisualKQSwitch.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/U_PanelPicture.h"
#include "console/visual/U_PanelStates.h"
#include "console/visual/U_PortNames.h"
#include "console/visual/U_SpeedStates.h"

#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <exception>

// Stands at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitBackRowResources() {
    Q_INIT_RESOURCE(BackRow);
}

namespace kro::console {
namespace {

using namespace kro::ports;

QString What(const std::exception& E) {
    return QString::fromStdString(E.what());
}

// Renders an embedded SVG at its own default size. A picture that cannot be read is logged and
// comes back as a null image, which QPainter draws as nothing, so the panel still opens without
// it.
QImage BackRowPicture(const char* Name) {
    InitBackRowResources();
    QSvgRenderer renderer(QStringLiteral(":/visual/backrow/%1.svg").arg(QString::fromLatin1(Name)));
    if (!renderer.isValid()) {
        WriteExceptionLog(LogError, QStringLiteral("VisualKQSwitch.Create : "),
                          QStringLiteral("picture %1 cannot be read").arg(QString::fromLatin1(Name)));
        return {};
    }
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before the SVG is drawn; areas the
    // SVG leaves open then stay transparent over whatever lies below.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

constexpr int kModelDV501 = 135;

// Reads the device's state record as raw bytes. Offset counts from the start of that record and is
// not checked, so a change to the record's layout also changes what the callers' offsets 75 and 96
// read.
std::uint8_t StateByte(const TKRODevice& Device, int Offset) {
    return reinterpret_cast<const std::uint8_t*>(&Device.State())[Offset];
}

// Models whose back row is drawn from the rectangles.
bool FixedBackRow(int Code) {
    return Code == 75 || Code == 76 || Code == 81 || Code == 82;
}

// Qt does not show a child that is added to an already visible parent, hence the explicit show().
// Owner becomes the parent and deletes the LED if nobody does so earlier.
TSpeedLed* MakeLed(QWidget* Owner, int X, int Y, int W, int H) {
    auto* led = new TSpeedLed(Owner);
    led->setGeometry(X, Y, W, H);
    led->show();
    return led;
}

} // namespace

// ---- TSwitchBackPlainSlot

TSwitchBackPlainSlot::TSwitchBackPlainSlot(TFM_VisualKQSwitch& Panel, std::uint8_t ModuleType, int SlotIndex)
    : FPanel(Panel), FSlotIndex(SlotIndex) {
    // Builds the two fibre ports of a module, plus two copper partners for type 3, as children of
    // the panel. Type 0 creates no widgets, so FFibre and FCopper stay empty and Place() is not
    // called.
    TKRODevice* device = Panel.Device();
    const bool group = device != nullptr && device->IsKQ14xModel();
    // Left edge of the slot in panel pixels. On KQ14x models the slots start at 183 and 370, on
    // the others at 0 and 183.
    FXBase = group ? (SlotIndex == 0 ? 183 : 370) : (SlotIndex == 0 ? 0 : 183);
    const int y0 = kYBase;
    if (ModuleType != 0) {
        TPortImages* sfpImages = eDM() != nullptr && eDM()->Images() != nullptr
                                     ? eDM()->Images()->PortImages(QStringLiteral("SFP_Images"))
                                     : nullptr;
        for (std::size_t i = 0; i < 2; ++i) {
            auto* port = new TSFP_Port(&Panel);
            port->SetPortState(pst_Down);
            if (sfpImages != nullptr) {
                port->SetImages(sfpImages);
            }
            port->SetSmallType(true);
            port->SetPortType(pt_SFPX);
            // The first port grows by 2 pixels. On the second pass FFibre[0] already has that
            // height, so copying it keeps the pair equal instead of adding 2 again.
            port->resize(port->width(), i == 0 ? port->height() + 2 : FFibre[0]->height());
            port->SetSpeedLED(MakeLed(&Panel, 0, 0, 6, 6));
            FFibre[i] = port;
        }
        if (group) {
            TSFP_Port* a = FFibre[0];
            TSFP_Port* b = FFibre[1];
            // Traced for slot 0: FXBase is 183, so the first port starts at x 254, the second at
            // 254 + 28 + 23 = 305, and both LEDs at 305 + 48 = 353. For slot 1 the same sums give
            // 451, 502 and 550.
            a->setGeometry((SlotIndex == 0 ? 71 : 81) + FXBase, Panel.GetOffsetY() + (SlotIndex == 0 ? 47 : 46) + y0,
                           28, 19);
            b->setGeometry(a->x() + a->width() + 23, a->y() - 1, 28, 19);
            a->SpeedLED()->move(b->x() + 48, 132);
            b->SpeedLED()->move(b->x() + 48, 142);
        }
        if (ModuleType == 3) {
            TPortImages* copperImages = eDM() != nullptr && eDM()->Images() != nullptr
                                            ? eDM()->Images()->PortImages(QStringLiteral("CooperImages"))
                                            : nullptr;
            for (std::size_t i = 0; i < 2; ++i) {
                auto* port = new TSwitchPort(&Panel);
                if (copperImages != nullptr) {
                    port->SetImages(copperImages);
                }
                port->SetLedOptions({});
                // The copper port shares the LED of its fibre partner instead of having its own.
                // The LED therefore belongs to the fibre port, and the destructor deletes it
                // through that side alone.
                port->SetSpeedLED(FFibre[i]->SpeedLED());
                port->SetPortState(pst_Down);
                port->hide();
                // The link must exist before RegisterModulePort runs below, since that method
                // reaches the copper port through ComboPort() to bind it.
                FFibre[i]->SetComboPort(port);
                FCopper[i] = port;
            }
        }
    }
    if (device != nullptr) {
        // Each slot takes two consecutive numbers from the model's SFP2 range. If the range starts
        // at 25, slot 0 gets 25 and 26 with aliases "up 1" and "up 2", and slot 1 gets 27 and 28
        // with "up 3" and "up 4".
        const int first = RangeOf(device->ModelRecord().SFP2Range).First + 2 * SlotIndex;
        for (std::size_t i = 0; i < 2; ++i) {
            const int number = first + static_cast<int>(i);
            const QString alias = QStringLiteral("up %1").arg(2 * SlotIndex + 1 + static_cast<int>(i));
            if (TSFP_Port* f = FFibre[i]) {
                f->SetPortID(number);
                f->SetInternalNo(number);
                f->setObjectName(QStringLiteral("SFPX_%1").arg(number, 2, 10, QLatin1Char('0')));
                f->SetAlias(alias);
                // Needs the port number set above, because the panel derives the array index from
                // it.
                Panel.RegisterModulePort(f);
            }
            if (TSwitchPort* c = FCopper[i]) {
                c->SetPortID(number);
                c->SetInternalNo(number);
                c->setObjectName(QStringLiteral("UTP_%1").arg(number, 2, 10, QLatin1Char('0')));
                c->SetAlias(alias);
            }
        }
    }
    // Place() chooses its layout by FModuleType, so the field has to be set before that call.
    FModuleType = ModuleType;
    SetInstalled(ModuleType != 0);
    if (FInstalled) {
        Place();
    }
}

// Positions and shows the module's widgets. Both fibre ports must exist, which the constructor
// ensures by calling this for non-zero types alone. On KQ14x models, types other than 3 keep the
// geometry the constructor gave them.
void TSwitchBackPlainSlot::Place() {
    TSFP_Port* a = FFibre[0];
    TSFP_Port* b = FFibre[1];
    const int y0 = kYBase;
    const bool group = FPanel.Device() != nullptr && FPanel.Device()->IsKQ14xModel();
    if (FModuleType == 3) {
        a->move(FXBase + 98, y0 + 43);
        b->move(a->x() + a->width() + 6, a->y());
        // These positions last until the copper block below, which moves the shared LEDs under the
        // copper sockets.
        a->SpeedLED()->move(40, 66);
        b->SpeedLED()->move(74, 66);
    } else if (!group) {
        a->move(FXBase + 42, y0 + 45);
        b->move(a->x() + a->width() + 23, a->y());
        a->SpeedLED()->move(FXBase + 140, y0 + 48);
        b->SpeedLED()->move(FXBase + 140, y0 + 58);
    }
    for (TSFP_Port* f : {a, b}) {
        TSpeedLed* led = f->SpeedLED();
        // One colour is set for all four speeds, so a lit LED looks the same whatever the link
        // speed.
        for (const QColor& c : {QColor(Qt::green)}) {
            led->SetColor_10(c);
            led->SetColor_100(c);
            led->SetColor_1G(c);
            led->SetColor_10G(c);
        }
        f->show();
        led->show();
    }
    if (FModuleType == 3 && FCopper[0] != nullptr && FCopper[1] != nullptr) {
        TSwitchPort* c1 = FCopper[0];
        TSwitchPort* c2 = FCopper[1];
        c1->move(FXBase + 28, y0 + 39);
        c2->move(c1->x() + c1->width() + 8, c1->y());
        for (std::size_t i = 0; i < 2; ++i) {
            TSwitchPort* c = FCopper[i];
            c->show();
            // LED i serves both halves of combo pair i. It becomes a 6 by 4 mark, 12 pixels in
            // from the copper socket's left edge and 2 pixels below it.
            TSpeedLed* led = FFibre[i]->SpeedLED();
            led->SetShape(led_Retc);
            led->setGeometry(c->x() + 12, c->y() + c->height() + 2, 6, 4);
        }
    }
}

TSwitchBackPlainSlot::~TSwitchBackPlainSlot() {
    // The copper ports go first and their LED is left alone, because it is shared with the fibre
    // port and is deleted once, in the next loop.
    for (auto& c : FCopper) {
        delete c.data();
    }
    for (auto& f : FFibre) {
        if (f != nullptr) {
            // The LED is reachable only through its port, so it has to be deleted before the port.
            delete f->SpeedLED();
            delete f.data();
        }
    }
}

void TSwitchBackPlainSlot::SetInstalled(bool Value) {
    // InstalledChanged() runs on a real change, not on a repeated value.
    if (FInstalled != Value) {
        FInstalled = Value;
        InstalledChanged();
    }
}

// ---- Creation

TFM_VisualKQSwitch::TFM_VisualKQSwitch(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                                       QWidget* ParentPanel)
    : TFM_VisualSwitch(Owner, EnableAdmin, Observer, ParentPanel) {
    // Qt::Widget without a frame lets the panel sit inside a parent window. The two menu entries
    // that change the device are enabled only when EnableAdmin is set.
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    MI_AdminState->setEnabled(EnableAdmin);
    MI_PowerOnOff->setEnabled(EnableAdmin);
    // These images must remain members for the life of the panel, because FModulePictures below
    // stores their addresses, indexed by module type.
    Img_BackPanel = BackRowPicture("Img_BackPanel");
    Img_FanModule = BackRowPicture("Img_FanModule");
    Img_FanModule02 = BackRowPicture("Img_FanModule02");
    Img_FanModule03 = BackRowPicture("Img_FanModule03");
    Img_Slot_UM2SFP = BackRowPicture("Img_Slot_UM2SFP");
    Img_Slot_UM2FC = BackRowPicture("Img_Slot_UM2FC");
    Img_Slot_UM2SFPX = BackRowPicture("Img_Slot_UM2SFPX");
    Img_Slot_Blank = BackRowPicture("Img_Slot_Blank");
    Image_24Serise = BackRowPicture("Image_24Serise");
    Img_Blank_R = BackRowPicture("Img_Blank_R");
    Img_Blank_Slot = BackRowPicture("Img_Blank_Slot");
    // Module types 1 (two SFP), 2 (two SFP+) and 3 (two SFP with copper combo ports); others have none.
    FModulePictures = {nullptr, &Img_Slot_UM2SFP, &Img_Slot_UM2SFPX, &Img_Slot_UM2FC};
    FormCreate();
}

TFM_VisualKQSwitch::~TFM_VisualKQSwitch() {
    FormDestroy();
}

void TFM_VisualKQSwitch::FormCreate() {
    BecomeMonitorTarget();
    // The bitmap is filled at once because a new QImage has undefined pixels and FormPaint draws
    // it as soon as a device is set.
    FPanelBitmap = QImage(800, 82, QImage::Format_RGB32);
    FPanelBitmap.fill(palette().color(QPalette::Window));
    SetAlarm(false);
    FOffsetX = 0;
    FExtraHeight = 0;
    FModelOffset = QPoint(0, 0);
}

void TFM_VisualKQSwitch::FormDestroy() {
    // The slots are destroyed here, while the panel is still whole, and not left to member
    // destruction. Their destructors delete widgets that are children of this panel.
    std::lock_guard guard(FormLock());
    FSlots[0].reset();
    FSlots[1].reset();
    FLabels.clear();
}

bool TFM_VisualKQSwitch::Running() const {
    return FDevice != nullptr && FDevice->LinkState() == kLinkStateConnected;
}

// ---- Binding

void TFM_VisualKQSwitch::Set_Switch(TKRODevice* Device) {
    // When TakeDevice refuses the device, nothing below runs and the panel stays as it is.
    if (!TakeDevice(Device)) {
        return;
    }
    try {
        ApplyFaceplateOffset();
        // The order matters: ModelInit clears and resizes FSFP2, and the slots built by
        // Set_BackplainState then write their ports into it. The other way round, the module ports
        // would be cleared from the array again.
        ModelInit(Device);
        Set_BackplainState();
        BindPorts(Device);
        PointObserverAt(*Device);
        SetModelImageOffset(Device);
        ComposePanelPicture(*Device, FLabels, FModelOffset);
        PlacePortStatePanel();
        update();
        LoadDeviceDescript(Device);
        RefreshPort();
        // A panel under a hidden parent skips this state refresh; a panel without a parent counts
        // as visible.
        if (parentWidget() == nullptr || parentWidget()->isVisible()) {
            RefreshPortState();
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.Set_Switch : "), What(e));
    }
}

// A number without a control still gets a null entry, so the index stays number minus First. For
// 25 to 28, entry 2 is port 27 even if port 26 was not found.
std::vector<QPointer<TCustomPort>> TFM_VisualKQSwitch::FindRange(const QString& Prefix, int First, int Last) {
    std::vector<QPointer<TCustomPort>> ports;
    for (int n = First; n <= Last; ++n) {
        ports.emplace_back(FindPort(Prefix, n));
    }
    return ports;
}

void TFM_VisualKQSwitch::ClearArrays() {
    FCopper.clear();
    FSFP.clear();
    FSFP2.clear();
    FSFPQ.clear();
    FWifi.clear();
}

// Fills the port arrays from the ranges in the model record and puts the LEDs in their starting
// state. A null device or a closing panel leaves everything untouched.
void TFM_VisualKQSwitch::ModelInit(TKRODevice* Device) {
    if (Device == nullptr || Closing()) {
        return;
    }
    try {
        const TKRODevice& d = *Device;
        const TConsoleModelRecord& rec = d.ModelRecord();
        SetBackPanelDrawRect(d.ModelCode());
        TFM_VisualSwitch::ModelInit(Device);
        // Needed on every rebind: FWifi is appended to, and the SFP arrays are assigned only when
        // their range is usable, so entries of the previous model would otherwise remain.
        ClearArrays();
        if (ModelFlag(d, 4, 0)) {
            // The order fixes the numbering: these controls land at index 0, 1 and 2, which
            // GetPort serves as ports 11, 12 and 13.
            for (int n : {24, 51, 52}) {
                FWifi.emplace_back(FindPort(QStringLiteral("Wifi_"), n));
            }
        }
        // A range that runs backwards or past the port count is bad data: its array stays empty.
        const int ports = d.GetPortCount();
        const auto usable = [ports](TPortRange R) { return R.First <= R.Last && R.Last <= ports; };
        const TPortRange sfp = RangeOf(rec.SFPRange);
        if (sfp.Last != 0 && usable(sfp)) {
            FSFP = FindRange(QStringLiteral("SFP_"), sfp.First, sfp.Last);
        }
        const TPortRange sfp2 = RangeOf(rec.SFP2Range);
        // SFP2 is taken only if neither of its ends lies inside the SFP range. With SFP at 21 to
        // 24, an SFP2 range of 23 to 26 is refused and FSFP2 stays empty.
        if (!sfp2.Empty() && usable(sfp2) && !sfp.Contains(sfp2.First) && !sfp.Contains(sfp2.Last)) {
            FSFP2 = FindRange(QStringLiteral("SFP_"), sfp2.First, sfp2.Last);
        }
        const TPortRange sfpq = RangeOf(rec.SFPQRange);
        if (!sfpq.Empty() && usable(sfpq) && !sfp.Contains(sfpq.First) && !sfp2.Contains(sfpq.Last)) {
            FSFPQ = FindRange(QStringLiteral("SFPQ_"), sfpq.First, sfpq.Last);
        }
        const int count = std::clamp(d.GetPortCount(), 0, kMaxPorts);
        // Sized by the port count and not by the copper range. Port n sits at index n - 1, and
        // numbers without a UTP control stay null, which GetPort uses to fall through to the fibre
        // arrays.
        FCopper.assign(static_cast<std::size_t>(count), nullptr);
        const TPortRange poe{rec.PoEFirst, rec.PoELast};
        for (int n = 1; n <= count; ++n) {
            TCustomPort* port = FindPort(QStringLiteral("UTP_"), n);
            if (port == nullptr) {
                continue;
            }
            if (d.IsPXModel()) {
                port->SetLedOptions(port->LedOptions());
                port->update();
            } else if (d.SupportsPoE()) {
                // Sets the PoE option inside PoEFirst to PoELast and clears it outside, leaving
                // the port's other options as they were.
                port->SetLedOptions(poe.Contains(n) ? port->LedOptions() | lo_POE : port->LedOptions() & ~lo_POE);
            }
            FCopper[static_cast<std::size_t>(n - 1)] = port;
            port->SetStateColor(stc_AdminState, QColor(0x80, 0x80, 0x80));
        }
        if (!Running()) {
            SetLedOn(FLedRun, false);
            SetLedOn(FLedSys, false);
            SetLedOn(FLedPower1, false);
            SetLedOn(FLedPower2, false);
        } else if (d.IsPXModel()) {
            for (const QPointer<TCustomPort>& p : FCopper) {
                if (auto* sw = qobject_cast<TSwitchPort*>(p.data())) {
                    // PoE is shown as unknown at this point; GetState later replaces that with on
                    // or off.
                    sw->SetPOEPowerEnable(pls_Unknown);
                    if (sw->Rtk_PoeLED() != nullptr) {
                        sw->Rtk_PoeLED()->SetSpeed(pst_Off);
                    }
                }
            }
            if (FLedRun != nullptr) {
                SetLedOn(FLedRun, false);
                SetLedOn(FLedSys, false);
            }
        } else {
            SetLedOn(FLedPower1, false);
            const bool fault1 = d.GetPower1State() == 2;
            const bool fault2 = d.GetPower2State() == 2;
            // State 2 counts as a fault. The LED goes off when supply 2 is faulty and supply 1 is
            // either faulty too or has no LED on this model. With states 2 and 1 it stays lit.
            SetLedOn(FLedSys, !((FLedPower1 == nullptr || fault1) && fault2));
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.ModelInit: "), What(e));
    }
}

// Numbers are padded to two digits, so prefix "UTP_" and 7 look up "UTP_07". A control that is
// found is also bound to the panel here, so this is more than a lookup.
TCustomPort* TFM_VisualKQSwitch::FindPort(const QString& Prefix, int Number) {
    TCustomPort* port = FindPortByName(Prefix + QStringLiteral("%1").arg(Number, 2, 10, QLatin1Char('0')));
    if (port != nullptr) {
        BindOne(port);
    }
    return port;
}

// Called by a slot's constructor for each fibre port. It binds the port and its copper partner,
// then stores the fibre port in FSFP2.
void TFM_VisualKQSwitch::RegisterModulePort(TCustomPort* Port) {
    if (FDevice == nullptr || Port == nullptr) {
        return;
    }
    BindOne(Port);
    if (TCustomPort* combo = Port->ComboPort()) {
        BindOne(combo);
    }
    const int index = Port->PortID() - RangeOf(FDevice->ModelRecord().SFP2Range).First;
    // With SFP2 starting at 25, port 28 goes to index 3. If ModelInit refused the range the array
    // is empty, and the port is bound but not stored.
    if (index >= 0 && index < static_cast<int>(FSFP2.size())) {
        FSFP2[static_cast<std::size_t>(index)] = Port;
    }
}

// Finds the port that names Slave as its combo partner. Slave must not be null: ports without a
// partner return null from ComboPort(), so the first of them would match.
TCustomPort* TFM_VisualKQSwitch::ComboMaster(TCustomPort* Slave) const {
    for (TCustomPort* port : PortControls()) {
        if (port->ComboPort() == Slave) {
            return port;
        }
    }
    return nullptr;
}

void TFM_VisualKQSwitch::SetModelImageOffset(TKRODevice* Device) {
    if (Device != nullptr) {
        FModelOffset = ModelImageOffset(Device->ModelCode(), FModelOffset);
    }
}

void TFM_VisualKQSwitch::SetBackPanelDrawRect(int ModelCode) {
    try {
        if (!FixedBackRow(ModelCode)) {
            return;
        }
        // The corners include FExtraHeight as it is now, so a later change to it takes effect only
        // when this runs again. QRect counts both corners: x 1 to 211 is 211 pixels wide and y 81
        // to 162 is 82 high. Other models return above and leave the rectangles unchanged.
        const int y = FExtraHeight;
        FPower1Rect = QRect(QPoint(1, y + 81), QPoint(211, y + 162));
        FSlot2Rect = QRect(QPoint(411, y + 81), QPoint(591, y + 162));
        FPower2Rect = QRect(QPoint(592, y + 81), QPoint(800, y + 162));
    } catch (const std::exception& e) {
        Fail(QStringLiteral("FM_VisualKQSwitch.SetBackPanelDrawRect : "), What(e));
    }
}

// ---- Labels

void TFM_VisualKQSwitch::LoadLabelIni(int ModelCode) {
    std::lock_guard guard(FormLock());
    // The model code is the index into the table. A code outside it, or an entry without a picture
    // name, ends with no labels, since the previous model's labels are cleared before the test.
    const char* name = ModelCode >= 0 && ModelCode < static_cast<int>(ModelTable().size())
                           ? ModelTable()[static_cast<std::size_t>(ModelCode)].PictureName
                           : nullptr;
    FLabels.clear();
    if (name == nullptr) {
        return;
    }
    FLabels = LoadLabels(MapFile(MapFolders(), QString::fromLatin1(name) + QStringLiteral(".ini")));
}

void TFM_VisualKQSwitch::DrawLabels(QPainter& Canvas) const {
    // The qualified name is required: a plain DrawLabels would find this member, which hides the
    // free function.
    kro::console::DrawLabels(Canvas, FLabels);
}

// ---- Back row

void TFM_VisualKQSwitch::Set_BackplainState() {
    // Runs on binding and again on each DisplayState. Repeats cost little because the slot and
    // supply setters return early when the type or state has not changed.
    if (FDevice == nullptr) {
        return;
    }
    try {
        const TKRODevice& d = *FDevice;
        if (ModelFlag(d, 2, 7)) {
            Init_BackplainSlot(FDevice);
        }
        const bool supplies = ModelFlag(d, 2, 1) || ModelFlag(d, 3, 0);
        const bool fans = ModelFlag(d, 3, 1) || ModelFlag(d, 3, 5) || ModelFlag(d, 3, 6);
        // Models with one of the fan flags get no supply update here, even if they have a supply
        // flag. PaintBackRow fills their back row with a fan picture.
        if (supplies && !fans) {
            SetPowerState1(d.GetPower1State());
            SetPowerState2(d.GetPower2State());
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.Set_BackplainState : "), What(e));
    }
}

void TFM_VisualKQSwitch::Init_BackplainSlot(TKRODevice* Device) {
    // Set_BackplainState has already tested flag (2, 7); a model needs (2, 6) as well before slots
    // are built, the same flag that lets FormPaint draw the back row.
    if (Device == nullptr || !ModelFlag(*Device, 2, 6)) {
        return;
    }
    try {
        const int code = Device->ModelCode();
        if (Device->IsKQ14xModel()) {
            // On KQ14x models slot 1 has the fixed type 1. Slot 2 is empty on codes 75 and 76 and
            // otherwise follows state byte 96. The remaining models read both types from the
            // device, bytes 75 and 96.
            SetSlotType1(1);
            SetSlotType2(code == 75 || code == 76 ? 0 : StateByte(*Device, 96));
        } else {
            SetSlotType1(StateByte(*Device, 75));
            SetSlotType2(StateByte(*Device, 96));
        }
        if (code == 36 || code == 45) {
            SetLedOn(FLedPoE, Running());
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.Init_BackplainSlot : "), What(e));
    }
}

void TFM_VisualKQSwitch::SetSlotType1(std::uint8_t Type) {
    try {
        // The flag, not the pointer, records that the search was made, so a model without this LED
        // is not searched again on every refresh.
        if (!FSlotLedLooked[0]) {
            FSlotLedLooked[0] = true;
            FSlotLeds[0] = FindLed(QStringLiteral("LED_Slot1"));
        }
        if (Type == FSlotTypes[0]) {
            return;
        }
        // The old slot is destroyed before the new one is built. Assigning the new object directly
        // would create its ports while the old ones, with the same numbers, still existed.
        FSlots[0].reset();
        FSlotTypes[0] = Type;
        if (Type != 0) {
            FSlots[0] = std::make_unique<TSwitchBackPlainSlot>(*this, Type, 0);
            if (Running()) {
                SetLedOn(FSlotLeds[0], true);
            }
        } else {
            SetLedOn(FSlotLeds[0], false);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.SetSlotType1 [%1] : %2")
                 .arg(FDevice == nullptr ? QString() : FDevice->IP(), What(e)),
             QString());
    }
}

void TFM_VisualKQSwitch::SetSlotType2(std::uint8_t Type) {
    try {
        if (!FSlotLedLooked[1]) {
            FSlotLedLooked[1] = true;
            FSlotLeds[1] = FindLed(QStringLiteral("LED_Slot2"));
        }
        if (Type == FSlotTypes[1]) {
            return;
        }
        FSlots[1].reset();
        FSlotTypes[1] = Type;
        // Slot 2 always has its object; a type-0 module has no ports.
        FSlots[1] = std::make_unique<TSwitchBackPlainSlot>(*this, Type, 1);
        if (Running()) {
            SetLedOn(FSlotLeds[1], true);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.SetSlotType2 : "), What(e));
    }
}

// Supply is 1 or 2 and Index 0 or 1; anything else gives null. Valid arguments also give null
// while SetPowerState has not created the LEDs or after state 0 removed them.
TSpeedLed* TFM_VisualKQSwitch::SupplyLed(int Supply, int Index) const {
    if (Supply < 1 || Supply > 2 || Index < 0 || Index > 1) {
        return nullptr;
    }
    return FSupplyLeds[static_cast<std::size_t>(Supply - 1)][static_cast<std::size_t>(Index)];
}

// Supply must be 1 or 2, because it indexes the arrays without a check. Without a connection only
// the supply's front LED is switched off, and the stored state is left alone.
void TFM_VisualKQSwitch::SetPowerState(int Supply, int State) {
    const std::size_t s = static_cast<std::size_t>(Supply - 1);
    TSpeedLed* powerLed = Supply == 1 ? FLedPower1 : FLedPower2;
    auto& leds = FSupplyLeds[s];
    if (!Running()) {
        SetLedOn(powerLed, false);
        return;
    }
    if (State == FPowerStates[s]) {
        return;
    }
    FPowerStates[s] = State;
    if (State == 0) {
        SetLedOn(powerLed, false);
        // For state 0 PaintBackRow covers the bay with a blank plate, so the two LEDs there are
        // deleted and not just switched off. The next non-zero state creates them again.
        for (auto& led : leds) {
            delete led.data();
            led = nullptr;
        }
        return;
    }
    // The LEDs are created when the supply first reports a non-zero state. On KQ14x models they
    // stand at x 30 or 619, on the others at 393 or 602, with the pair 25 pixels apart vertically.
    if (leds[0] == nullptr) {
        const bool group = FDevice->IsKQ14xModel();
        const int y = FExtraHeight;
        const int x = Supply == 1 ? (group ? 30 : 393) : (group ? 619 : 602);
        const int top1 = group ? y + 103 : 107;
        const int top2 = group ? y + 128 : 132;
        leds[0] = MakeLed(this, x, top1, 8, 8);
        leds[1] = MakeLed(this, x, top2, 8, 8);
        for (auto& led : leds) {
            // Supply 1 has red as its off colour, supply 2 as its 10 colour. That is why state 2
            // of supply 2 needs its own branch below, which sets pst_10 explicitly.
            if (Supply == 1) {
                led->SetColor_OFF(Qt::red);
            } else {
                led->SetColor_10(Qt::red);
            }
            led->SetColor_100(Qt::green);
        }
    }
    if (Supply == 2 && State == 2) {
        SetLedOn(powerLed, false);
        for (auto& led : leds) {
            led->SetSpeed(pst_10);
        }
        return;
    }
    // Supply 1 is on in state 1 only. Supply 2 is on in whatever state gets this far, since 0 and
    // 2 have already returned: state 3 gives off for supply 1 and on for supply 2.
    const bool on = Supply == 1 ? State == 1 : Running();
    SetLedOn(powerLed, on);
    for (auto& led : leds) {
        SetLedOn(led, on);
    }
}

void TFM_VisualKQSwitch::SetPowerState1(int State) {
    try {
        SetPowerState(1, State);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.SetPowerState1 : "), What(e));
    }
}

void TFM_VisualKQSwitch::SetPowerState2(int State) {
    try {
        SetPowerState(2, State);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.SetPowerState2 [%1] : %2")
                 .arg(FDevice == nullptr ? QString() : FDevice->IP(), What(e)),
             QString());
    }
}

// ---- Painting

void TFM_VisualKQSwitch::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    FormPaint(canvas);
}

void TFM_VisualKQSwitch::FormPaint(QPainter& Canvas) {
    if (FDevice == nullptr) {
        return;
    }
    try {
        // The faceplate goes first, then the back row 81 pixels below its top edge, and the frame
        // last so that neither picture covers it.
        Canvas.drawImage(FOffsetX, FExtraHeight, FPanelBitmap);
        if (ModelFlag(*FDevice, 2, 6)) {
            PaintBackRow(Canvas);
        }
        DrawFrameRect(Canvas, QColor(192, 192, 192),
                      QPoint(FPanelBitmap.width() + 1, FPanelBitmap.height() + FExtraHeight), QPoint(-1, -3), 1);
    } catch (const std::exception&) {
        // The exception ends here because Qt does not support exceptions leaving an event handler,
        // and paintEvent calls this directly.
        QApplication::beep();
    }
}

// Draws one of three layouts: KQ14x models, other models with module slots, or a fan picture.
// FDevice must be set, which FormPaint checks. Device state is read afresh, so the picture follows
// it at the next repaint.
void TFM_VisualKQSwitch::PaintBackRow(QPainter& Canvas) {
    const TKRODevice& d = *FDevice;
    const int top = FExtraHeight + 81;
    const auto at = [&](int Column) { return QPoint(FOffsetX + Column, top); };
    if (ModelFlag(d, 2, 7)) {
        if (d.IsKQ14xModel()) {
            Canvas.drawImage(at(1), Image_24Serise);
            // The base picture shows the full back row, and each absent part is then covered.
            // Passing a rectangle stretches the plate to fill it; passing a point, as for slot 2,
            // keeps the picture's own size.
            if (d.GetPower1State() == 0) {
                Canvas.drawImage(FPower1Rect, Img_Slot_Blank);
            }
            const int code = d.ModelCode();
            // The same rule by which Init_BackplainSlot gives slot 2 the type 0, so the cover
            // appears exactly where no module ports are built.
            if (code == 75 || code == 76 || StateByte(d, 96) == 0) {
                Canvas.drawImage(FSlot2Rect.topLeft(), Img_Blank_Slot);
            }
            if (d.GetPower2State() == 0) {
                Canvas.drawImage(FPower2Rect, Img_Slot_Blank);
                // The right edge of FPower2Rect is x 800, so this strip starts at 779.
                Canvas.drawImage(QPoint(FPower2Rect.right() - 21, FPower2Rect.top()), Img_Blank_R);
            }
            return;
        }
        Canvas.drawImage(at(1), Img_BackPanel);
        const std::uint8_t type1 = StateByte(d, 75);
        const std::uint8_t type2 = StateByte(d, 96);
        // The type comes from the device and is checked before it is used as an index. A type
        // without a picture leaves the bare back panel visible. Columns 1 and 183 go with the slot
        // origins 0 and 183 used for the ports.
        if (type1 != 0 && type1 < FModulePictures.size() && FModulePictures[type1] != nullptr) {
            Canvas.drawImage(at(1), *FModulePictures[type1]);
        }
        if (type2 != 0 && type2 < FModulePictures.size() && FModulePictures[type2] != nullptr) {
            Canvas.drawImage(at(183), *FModulePictures[type2]);
        }
        const int blankWidth = Img_Slot_Blank.width();
        if (d.GetPower1State() == 0) {
            // Both corners count, so the plate is stretched to its own width plus 8 and to 83
            // rows. A picture 200 pixels wide would cover x 367 to 574.
            Canvas.drawImage(QRect(QPoint(367, 81), QPoint(367 + blankWidth + 7, 163)), Img_Slot_Blank);
        }
        if (d.GetPower2State() == 0) {
            Canvas.drawImage(QRect(QPoint(580, 81), QPoint(580 + blankWidth + 7, 163)), Img_Slot_Blank);
        }
        return;
    }
    // The flags are tested in order and the first match wins, so one fan picture at most is drawn.
    if (ModelFlag(d, 3, 1)) {
        Canvas.drawImage(at(1), Img_FanModule);
    } else if (ModelFlag(d, 3, 5)) {
        Canvas.drawImage(at(1), Img_FanModule02);
    } else if (ModelFlag(d, 3, 6)) {
        Canvas.drawImage(at(1), Img_FanModule03);
    }
}

// ---- Refresh

void TFM_VisualKQSwitch::RefreshDevice(int DeviceID) {
    // The callback uses FDevice without a check and relies on RefreshShownDevice to call it only
    // while a device is bound.
    RefreshShownDevice(DeviceID, QStringLiteral("VisualKQSwitch.RefreshDevice : "), [this] {
        if (ModelFlag(*FDevice, 2, 1)) {
            SetPowerState1(FDevice->GetPower1State());
            SetPowerState2(FDevice->GetPower2State());
        }
        SetPowerOn(true);
    });
}

void TFM_VisualKQSwitch::DisplayState() {
    std::lock_guard guard(FormLock());
    if (FDevice == nullptr) {
        return;
    }
    BeforeDisplayState();
    try {
        const TKRODevice& d = *FDevice;
        const int n = d.GetPortCount();
        // Must precede the port loop: a changed module type replaces that slot's ports, and
        // GetPort should already return the new ones.
        Set_BackplainState();
        const std::uint64_t mask = UplinkMask(d);
        const int code = d.ModelCode();
        const int sfpFirst = RangeOf(d.ModelRecord().SFPRange).First;
        for (int i = 1; i <= n; ++i) {
            TCustomPort* p = GetPort(i);
            if (p == nullptr) {
                continue;
            }
            // Admin state 2 means down; every other value is shown as up. A combo partner receives
            // the same state.
            const TUpDnState admin = d.GetPortAdminState(i) == 2 ? uds_Down : uds_Up;
            p->SetAdminState(admin);
            TCustomPort* combo = p->ComboPort();
            if (combo != nullptr) {
                combo->SetAdminState(admin);
            }
            SetPortPoEState(p, i);
            const std::int32_t value = d.GetPortState(i);
            const int link = LinkOf(value);
            // Without a link both halves of a combo pair go off, and no layout-specific code runs
            // for the port.
            if (link != 1) {
                p->SetPortState(pst_Off);
                if (combo != nullptr) {
                    combo->SetPortState(pst_Off);
                }
            } else if (ModelFlag(d, 4, 0) && i >= 11 && i <= 13) {
                p->SetPortState(pst_1G);
            } else if (IsGFLayout(d)) {
                DisplayState_GF(p, i, mask);
            } else if (IsXQLayout(d)) {
                DisplayState_XQ(p, i, mask);
            } else {
                p->SetIsUplink(UplinkBit(mask, i));
                const TPortState s = SpeedState(TSpeedLayout::Plain, SpeedCodeOf(value));
                const bool copper = qobject_cast<TSwitchPort*>(p) != nullptr;
                if (copper) {
                    // For model codes below 16 or above 132, a linked copper port here shows 100
                    // whatever speed was decoded. Code 135, for example, takes this path, while 16
                    // to 132 use the decoded speed.
                    p->SetPortState(code < 16 || code > 132 ? pst_100 : s);
                } else {
                    p->SetPortState(s);
                }
                if (combo != nullptr) {
                    // The flag bytes are numbered from 1 at the first SFP port. With that range
                    // starting at 25, combo port 26 reads flag 2.
                    const int flag = d.GetPortFlagByte(combo->PortID() - sfpFirst + 1);
                    // The copper half is passed first, whichever half GetPort returned.
                    if (copper) {
                        Set_ComboPortState(p, combo, link, flag);
                    } else {
                        Set_ComboPortState(combo, p, link, flag);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("4. VisualKQSwitch.DisplayState [%1/%2] : %3")
                 .arg(FDevice->Manage_Name, FDevice->IP(), What(e)),
             QString());
    }
    // Stands outside the try block so that it also runs after a failure and the earlier
    // BeforeDisplayState call keeps its counterpart.
    AfterDisplayState();
}

void TFM_VisualKQSwitch::DisplayState_GF(TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    // DisplayState already holds this lock when it calls here, as it does for DisplayState_XQ, so
    // FormLock() has to be a recursive mutex.
    std::lock_guard guard(FormLock());
    try {
        if (FDevice != nullptr) {
            GFPortState(*FDevice, Port, PortNo, Mask);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.DisplayState_GF : "), What(e));
    }
}

void TFM_VisualKQSwitch::DisplayState_XQ(TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    std::lock_guard guard(FormLock());
    try {
        if (FDevice != nullptr) {
            XQPortState(*FDevice, Port, PortNo, Mask);
        }
        update();
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.DisplayState_XQ : "), What(e));
    }
}

void TFM_VisualKQSwitch::Set_ComboPortState(TCustomPort* First, TCustomPort* Second, int Link, int Flag) {
    try {
        if (FDevice != nullptr) {
            ComboPortState(*FDevice, First, Second, Link, Flag);
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.Set_ComboPortState : "), What(e));
    }
}

// Updates the PoE indicators on the copper ports, by one of three routes that depend on the agent
// state, PoE support and the model family.
void TFM_VisualKQSwitch::GetState() {
    if (FDevice == nullptr) {
        return;
    }
    try {
        const TKRODevice& d = *FDevice;
        const bool poe = d.SupportsPoE();
        const auto mark = [](TCustomPort* P, TPoELedState State, bool Led) {
            // The cast yields null for an empty array entry as well as for another port type, so
            // callers can pass FCopper entries unchecked.
            auto* sw = qobject_cast<TSwitchPort*>(P);
            if (sw == nullptr) {
                return;
            }
            sw->SetPOEPowerEnable(State);
            if (sw->Rtk_PoeLED() != nullptr) {
                sw->Rtk_PoeLED()->SetSpeed(Led ? pst_100 : pst_Off);
            }
        };
        const int count = static_cast<int>(FCopper.size());
        if (d.AgentState() != 1 || !poe) {
            // With the agent state other than 1, a connected PX model with PoE still shows its
            // per-port status. In all other cases on this route every port is marked off.
            const bool px = Running() && poe && d.IsPXModel();
            for (int n = 1; n <= count; ++n) {
                const bool on = px && PoEEntry(d, n).Status == 2;
                mark(FCopper[static_cast<std::size_t>(n - 1)], on ? pls_ON : pls_OFF, on);
            }
        } else if (d.IsPXModel()) {
            for (int n = 1; n <= count; ++n) {
                const TPoEEntry e = PoEEntry(d, n);
                // The port state needs status 2 and some power drawn, while the LED needs status 2
                // alone. Status 2 with power 0 therefore gives pls_OFF with the LED lit.
                mark(FCopper[static_cast<std::size_t>(n - 1)], e.Status == 2 && e.Power > 0 ? pls_ON : pls_OFF,
                     e.Status == 2);
            }
        } else {
            const TPortRange copper = RangeOf(d.ModelRecord().CopperRange);
            for (int n = 1; n <= d.GetPortCount() && n <= count; ++n) {
                auto* sw = qobject_cast<TSwitchPort*>(FCopper[static_cast<std::size_t>(n - 1)].data());
                // Ports outside the model's copper range keep the indication they had, and the
                // separate PoE LED is not touched on this route.
                if (copper.Contains(n) && sw != nullptr) {
                    sw->SetPOEPowerEnable(PoEEntry(d, n).Status == 2 ? pls_ON : pls_OFF);
                }
            }
        }
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.GetState : "), What(e));
    }
}

// ---- Names and lookup

QString TFM_VisualKQSwitch::GetPortAlias(TCustomPort* Port, int PortNo) {
    std::lock_guard guard(FormLock());
    if (FDevice == nullptr || Port == nullptr) {
        return QString();
    }
    return PortAlias(*FDevice, *Port, PortNo);
}

QString TFM_VisualKQSwitch::GetPortCaption(TCustomPort* Port, int PortNo) {
    if (FDevice == nullptr) {
        return QString();
    }
    // No lock is taken here; GetPortAlias takes it for its own part.
    return PortCaption(*FDevice, PortNo, GetPortAlias(Port, PortNo));
}

// Maps a port number to its control, with an order of arrays that depends on the model's layout.
// Returns null when no device is bound, when the panel is inactive, or when nothing matches.
TCustomPort* TFM_VisualKQSwitch::GetPort(int PortNo) {
    try {
        if (FDevice == nullptr || !IsActive()) {
            return nullptr;
        }
        const TKRODevice& d = *FDevice;
        const TConsoleModelRecord& rec = d.ModelRecord();
        const auto element = [](const std::vector<QPointer<TCustomPort>>& Array, int Index) -> TCustomPort* {
            return Index >= 0 && Index < static_cast<int>(Array.size()) ? Array[static_cast<std::size_t>(Index)].data()
                                                                        : nullptr;
        };
        const TPortRange sfp = RangeOf(rec.SFPRange);
        const TPortRange sfp2 = RangeOf(rec.SFP2Range);
        const TPortRange sfpq = RangeOf(rec.SFPQRange);
        const TPortRange copper = RangeOf(rec.CopperRange);
        TCustomPort* found = nullptr;
        if (IsGFLayout(d)) {
            // SFP takes precedence over copper in this layout. Copper counts only if its control
            // exists; otherwise the number can still be served by SFP2.
            if (sfp.Contains(PortNo)) {
                found = element(FSFP, PortNo - sfp.First);
            } else if (copper.Contains(PortNo) && element(FCopper, PortNo - 1) != nullptr) {
                found = element(FCopper, PortNo - 1);
            } else if (sfp2.Contains(PortNo)) {
                found = element(FSFP2, PortNo - sfp2.First);
            }
        } else if (IsXQLayout(d)) {
            if (sfp2.Contains(PortNo)) {
                found = element(FSFP2, PortNo - sfp2.First);
            } else if (sfpq.Contains(PortNo)) {
                found = element(FSFPQ, PortNo - sfpq.First);
            }
        } else if (ModelFlag(d, 4, 0)) {
            // Port 11 becomes FWifi index 0 and port 13 index 2. Port 14 gives index 3, which
            // element() rejects, so the lookup moves on to the base's entry.
            found = PortNo >= 1 && PortNo <= 10 ? element(FCopper, PortNo - 1) : element(FWifi, PortNo - 11);
        } else if (element(FCopper, PortNo - 1) != nullptr) {
            found = element(FCopper, PortNo - 1);
        } else if (sfp.Contains(PortNo)) {
            found = element(FSFP, PortNo - sfp.First);
        } else if (sfp2.Contains(PortNo)) {
            found = element(FSFP2, PortNo - sfp2.First);
        }
        if (found != nullptr) {
            return found;
        }
        // Otherwise the base's entry, when it shows this port number (DV501 numbers its ports from 0).
        TCustomPort* entry = PortAt(PortNo);
        return entry != nullptr && (entry->PortID() == PortNo || d.ModelCode() == kModelDV501) ? entry : nullptr;
    } catch (const std::exception& e) {
        Fail(QStringLiteral("VisualKQSwitch.GetPort : "), What(e));
        return nullptr;
    }
}

} // namespace kro::console
