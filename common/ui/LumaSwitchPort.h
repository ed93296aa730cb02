#pragma once
// The port controls of the front panels: one control per copper jack, SFP cage, QSFP cage or radio, an LED
// control, and the shared look of the ports (picture sets with their colours and outlines, LED geometries).
// Many ports share one picture set; a set or geometry that goes away leaves its ports painting without it.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class QPainter;

namespace kro::ports {

enum TPortState : std::uint8_t { pst_Down, pst_Off, pst_10, pst_100, pst_1G, pst_24G, pst_5G, pst_10G, pst_40G };
enum TUpDnState : std::uint8_t { uds_Up, uds_Down };
enum TInterfaceType : std::uint8_t { it_fe, it_ge, it_xe };
enum TPortType : std::uint8_t { pt_UTP, pt_SFP, pt_SFPX, pt_Wifi };
enum TPortStyle : std::uint8_t { ps_Up, ps_Down };
enum TLedShape : std::uint8_t { led_Retc, led_Circle, led_TriAngleUp, led_TriAngleDn };
enum TLedOption : std::uint8_t { lo_Speed = 1, lo_Link = 2, lo_POE = 4 };
using TLedOptions = std::uint8_t; // an or of TLedOption bits
enum TPoELedState : std::uint8_t { pls_Unknown, pls_ON, pls_OFF };
using TDrawPointAry = std::vector<QPoint>;

// Names of TUpDnState and TInterfaceType values.
extern const std::array<const char*, 2> UpDnStateNames;
extern const std::array<const char*, 3> InterfaceTypeNames;

// pst_10 to pst_40G: link up at that speed.
constexpr bool HasLink(TPortState State) {
    return State >= pst_10;
}

// Sets every pixel of exactly colour From to To, row by row.
void ReplaceColor(QImage& Image, const QColor& From, const QColor& To);
// A copy that draws with the pixels of exactly colour Key left out.
QImage KeyedTransparent(const QImage& Image, const QColor& Key);

// Parses "x,y" lines: a blank line gives (0, 0), a part that is not a number 0, a line without comma x 0 and
// y the whole line.
TDrawPointAry ParseOutline(const QStringList& Lines);

class TPortImages;
class TCustomPort;

// The ports that use a shared set or geometry, under a lock of its own (the lock guards the list only).
template <typename TPort> class TPortRegistry {
public:
    void Register(TPort* Port) {
        std::lock_guard lock(FLock);
        if (std::find(FPorts.begin(), FPorts.end(), Port) == FPorts.end()) {
            FPorts.push_back(Port);
        }
    }
    void Unregister(TPort* Port) {
        std::lock_guard lock(FLock);
        FPorts.erase(std::remove(FPorts.begin(), FPorts.end(), Port), FPorts.end());
    }
    std::vector<TPort*> Snapshot() const {
        std::lock_guard lock(FLock);
        return FPorts;
    }
    // Empties the list and gives what it held.
    std::vector<TPort*> Take() {
        std::lock_guard lock(FLock);
        return std::exchange(FPorts, {});
    }
    int Count() const {
        std::lock_guard lock(FLock);
        return static_cast<int>(FPorts.size());
    }
    // Runs Action on every port while the list is locked.
    template <typename F> void ForEach(F&& Action) const {
        std::lock_guard lock(FLock);
        for (TPort* port : FPorts) {
            Action(port);
        }
    }

private:
    mutable std::mutex FLock;
    std::vector<TPort*> FPorts;
};

// A port LED outside the port: an owner-drawn shape or a picture of the picture set by speed.
class TSpeedLed : public QWidget {
    Q_OBJECT
public:
    explicit TSpeedLed(QWidget* Owner = nullptr);

    TPortImages* PortImages() const { return FPortImages; }
    void SetPortImages(TPortImages* Images);
    TPortState Speed() const { return FSpeed; }
    void SetSpeed(TPortState Value) { Store(FSpeed, Value); }
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value) { Store(FOwnerDraw, Value); }
    TLedShape Shape() const { return FShape; }
    void SetShape(TLedShape Value) { Store(FShape, Value); }
    bool Led_ON() const { return HasLink(FSpeed); }
    void SetLed_ON(bool Value) { SetSpeed(Value ? pst_100 : pst_Down); }

    enum TLedColor { lc_Back, lc_10, lc_100, lc_1G, lc_10G, lc_40G, lc_24G, lc_5G, lc_OFF, lc_PoE, lc_Count };
    QColor Color(TLedColor Which) const { return FColors[Which]; }
    void SetColor(TLedColor Which, const QColor& Value) { Store(FColors[Which], Value); }
    QColor ColorBack() const { return Color(lc_Back); }
    void SetColorBack(const QColor& V) { SetColor(lc_Back, V); }
    QColor Color_10() const { return Color(lc_10); }
    void SetColor_10(const QColor& V) { SetColor(lc_10, V); }
    QColor Color_100() const { return Color(lc_100); }
    void SetColor_100(const QColor& V) { SetColor(lc_100, V); }
    QColor Color_1G() const { return Color(lc_1G); }
    void SetColor_1G(const QColor& V) { SetColor(lc_1G, V); }
    QColor Color_10G() const { return Color(lc_10G); }
    void SetColor_10G(const QColor& V) { SetColor(lc_10G, V); }
    QColor Color_40G() const { return Color(lc_40G); }
    void SetColor_40G(const QColor& V) { SetColor(lc_40G, V); }
    QColor Color_24G() const { return Color(lc_24G); }
    void SetColor_24G(const QColor& V) { SetColor(lc_24G, V); }
    QColor Color_5G() const { return Color(lc_5G); }
    void SetColor_5G(const QColor& V) { SetColor(lc_5G, V); }
    QColor Color_OFF() const { return Color(lc_OFF); }
    void SetColor_OFF(const QColor& V) { SetColor(lc_OFF, V); }
    QColor Color_PoE() const { return Color(lc_PoE); }
    void SetColor_PoE(const QColor& V) { SetColor(lc_PoE, V); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void PaintLed(QPainter& Painter);
    void DrawBox(QPainter& Painter);
    template <typename T> void Store(T& Field, const T& Value) {
        if (Field != Value) {
            Field = Value;
            update();
        }
    }

    QPointer<TPortImages> FPortImages;
    TPortState FSpeed = pst_Down;
    bool FOwnerDraw = true;
    TLedShape FShape = led_Circle;
    std::array<QColor, lc_Count> FColors;
    QImage FWork;
};

enum TSpeedColor { sc_Back, sc_10, sc_100, sc_1G, sc_10G, sc_40G, sc_24G, sc_5G, sc_OFF, sc_Count };

// Speed colours of a picture set.
class TPortColors {
public:
    explicit TPortColors(TPortImages& Owner);

    QColor Get(TSpeedColor Which) const { return FColors[Which]; }
    // Stores and repaints the set's ports when the colour changed.
    void Set(TSpeedColor Which, const QColor& Value);
    // The colour of a port state: each speed its own, pst_Down and pst_Off Color_OFF.
    QColor ColorOf(TPortState State) const;

    QColor ColorBack() const { return Get(sc_Back); }
    QColor Color_10() const { return Get(sc_10); }
    QColor Color_100() const { return Get(sc_100); }
    QColor Color_1G() const { return Get(sc_1G); }
    QColor Color_10G() const { return Get(sc_10G); }
    QColor Color_40G() const { return Get(sc_40G); }
    QColor Color_24G() const { return Get(sc_24G); }
    QColor Color_5G() const { return Get(sc_5G); }
    QColor Color_OFF() const { return Get(sc_OFF); }

private:
    TPortImages& FOwner;
    std::array<QColor, sc_Count> FColors;
};

enum TStateColor {
    stc_AdminState,
    stc_BackGround,
    stc_Select,
    stc_Frame,
    stc_link,
    stc_PoE,
    stc_Uplink,
    stc_UplinkOutline,
    stc_Disable,
    stc_Count
};

// State colours of a picture set; a change rebuilds the pictures derived from that colour.
class TStateColors {
public:
    explicit TStateColors(TPortImages& Owner);

    QColor Get(TStateColor Which) const { return FColors[Which]; }
    void Set(TStateColor Which, const QColor& Value);

    QColor AdminState() const { return Get(stc_AdminState); }
    QColor BackGround() const { return Get(stc_BackGround); }
    QColor Select() const { return Get(stc_Select); }
    QColor Frame() const { return Get(stc_Frame); }
    QColor link() const { return Get(stc_link); }
    QColor PoE() const { return Get(stc_PoE); }
    QColor Uplink() const { return Get(stc_Uplink); }
    QColor UplinkOutline() const { return Get(stc_UplinkOutline); }
    QColor Disable() const { return Get(stc_Disable); }

private:
    TPortImages& FOwner;
    std::array<QColor, stc_Count> FColors;
};

struct TLed_Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    bool operator==(const TLed_Rect&) const = default;
};

struct TInnerLed_Pair {
    TLed_Rect Led_L;
    TLed_Rect Led_R;
    bool operator==(const TInnerLed_Pair&) const = default;
};

// Places the two LED windows of a jack outline: Led_L spans the two smallest distinct x values, Led_R starts
// at the fifth, both span the second and third distinct y values. An empty outline changes nothing.
void FitToOutline(TInnerLed_Pair& Pair, const TDrawPointAry& Outline);

// The outline mode of a picture set: the port is drawn as its picture plus a polyline in the state colours.
class TPortPainter {
public:
    explicit TPortPainter(TPortImages& Owner);

    const QStringList& Draw_Up() const { return FDraw_Up; }
    void SetDraw_Up(const QStringList& Lines);
    const QStringList& Draw_Dn() const { return FDraw_Dn; }
    void SetDraw_Dn(const QStringList& Lines);
    bool Enable() const { return FEnable; }
    void SetEnable(bool Value);
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    int Width() const { return FWidth; }
    void SetWidth(int Value);
    int ImgOffsetX() const { return FImgOffsetX; }
    void SetImgOffsetX(int Value);
    int ImgOffsetY() const { return FImgOffsetY; }
    void SetImgOffsetY(int Value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);
    const TInnerLed_Pair& Led_UpPort() const { return FLed_UpPort; }
    void SetLed_UpPort(const TInnerLed_Pair& Pair);
    const TInnerLed_Pair& Led_DnPort() const { return FLed_DnPort; }
    void SetLed_DnPort(const TInnerLed_Pair& Pair);

    const TDrawPointAry& UpOutline() const { return FUp; }
    const TDrawPointAry& DnOutline() const { return FDn; }
    QPoint FlagPlace() const { return FFlag; }

    // Recomputes the flag place, parses both outlines (an empty down outline mirrors the up one) and fits the
    // LED pairs when the set's first port is a copper jack.
    void RebuildOutline();
    void ComputeFlagPlace();
    // Draws the LED pair, the outline in the state colours and the attack flag of Port onto its work picture.
    void DrawOutline(QPainter& Painter, const TCustomPort& Port) const;

private:
    void RepaintIfEnabled();
    // Stores a changed value and repaints the ports when the painter is on.
    void SetRepainting(int& Field, int Value);

    TPortImages& FOwner;
    QStringList FDraw_Up;
    QStringList FDraw_Dn;
    bool FEnable = false;
    int FHeight = 30;
    int FWidth = 35;
    int FImgOffsetX = 0;
    int FImgOffsetY = 0;
    bool FStretch = false;
    TInnerLed_Pair FLed_UpPort;
    TInnerLed_Pair FLed_DnPort;
    TDrawPointAry FUp;
    TDrawPointAry FDn;
    QPoint FFlag;
};

enum TPortPicture {
    pp_Normal_UP,
    pp_Normal_DN,
    pp_Selected_UP,
    pp_Selected_DN,
    pp_LED_10,
    pp_LED_100,
    pp_LED_1G,
    pp_LED_10G,
    pp_LED_40G,
    pp_LED_24G,
    pp_LED_5G,
    pp_PortDown,
    pp_PortOff,
    pp_AttckFlag,
    pp_Count
};

enum TDerivedPicture { dp_LinkUp, dp_LinkDn, dp_UplinkUp, dp_UplinkDn, dp_PoEUp, dp_PoEDn, dp_Count };

// One shared set of port pictures. Selected_UP and Selected_DN mark with pure green the area that the link,
// uplink and PoE colours replace. Ports register themselves; the set repaints them when it changes.
class TPortImages : public QObject {
    Q_OBJECT
public:
    explicit TPortImages(QObject* Parent = nullptr);
    ~TPortImages() override;

    TPortColors& Color_Speed() { return FColor_Speed; }
    const TPortColors& Color_Speed() const { return FColor_Speed; }
    TStateColors& Color_State() { return FColor_State; }
    const TStateColors& Color_State() const { return FColor_State; }
    TPortPainter& PortPainter() { return FPortPainter; }
    const TPortPainter& PortPainter() const { return FPortPainter; }

    const QImage& Picture(TPortPicture Which) const { return FPictures[Which]; }
    // The picture as it is drawn (its transparent colour left out).
    const QImage& Drawable(TPortPicture Which) const { return FDrawable[Which]; }
    const QImage& Derived(TDerivedPicture Which) const { return FDerivedDrawable[Which]; }
    const QImage& DerivedSource(TDerivedPicture Which) const { return FDerived[Which]; }
    // Copies the picture and repaints the ports; Selected_UP, Selected_DN and AttckFlag rebuild what hangs on
    // them.
    void SetPicture(TPortPicture Which, const QImage& Image);
    // The LED picture of a state: PortDown, PortOff or the speed's LED picture.
    const QImage* LedPicture(TPortState Speed) const;

    int Width() const { return FPictures[pp_Normal_UP].width(); }
    int Height() const { return FPictures[pp_Normal_UP].height(); }

    // Completes a set whose pictures and colours were all given: size, flag place, derived pictures, outline.
    void Loaded();
    void ApplyStateColor(TStateColor Which);

    void RegisterPort(TCustomPort* Port);
    void UnregisterPort(TCustomPort* Port);
    std::vector<TCustomPort*> Ports() const;
    void RepaintPorts() const;

private:
    void SetKeyed(TPortPicture Which, const QImage& Image, const QColor& Key);
    void SetDerived(TDerivedPicture Which, QImage Image);
    void BuildDerived(bool Up, bool FromCorner);

    TPortColors FColor_Speed;
    TStateColors FColor_State;
    TPortPainter FPortPainter;
    std::array<QImage, pp_Count> FPictures;
    std::array<QImage, pp_Count> FDrawable;
    std::array<QImage, dp_Count> FDerived;
    std::array<QImage, dp_Count> FDerivedDrawable;
    TPortRegistry<TCustomPort> FPorts;
};

// Where ports draw their own two LEDs.
class TInnerLedPos : public QObject {
    Q_OBJECT
public:
    explicit TInnerLedPos(QObject* Parent = nullptr);
    ~TInnerLedPos() override;

    int Height() const { return FHeight; }
    void SetHeight(int Value) { SetField(FHeight, Value); }
    int Width() const { return FWidth; }
    void SetWidth(int Value) { SetField(FWidth, Value); }
    int Left_X() const { return FLeft_X; }
    void SetLeft_X(int Value) { SetField(FLeft_X, Value); }
    int Right_X() const { return FRight_X; }
    void SetRight_X(int Value) { SetField(FRight_X, Value); }
    int Up_Top() const { return FUp_Top; }
    void SetUp_Top(int Value) { SetField(FUp_Top, Value); }
    int Dn_Top() const { return FDn_Top; }
    void SetDn_Top(int Value) { SetField(FDn_Top, Value); }
    int PortCount() const;

    void RegisterPort(TCustomPort* Port);
    void UnregisterPort(TCustomPort* Port);

private:
    void SetField(int& Field, int Value);

    int FHeight = 5;
    int FWidth = 6;
    int FLeft_X = 0;
    int FRight_X = 0;
    int FUp_Top = 3;
    int FDn_Top = 21;
    TPortRegistry<TCustomPort> FPorts;
};

// The message that flips the blink phase of a port's attack mark.
constexpr int kMsgToggleBlink = 3024;

// Base of the port controls. The front panel sets the state properties; the port reports hovering and its
// popup through signals, which the panel connects directly so that it hears them before the port goes on.
class TCustomPort : public QWidget {
    Q_OBJECT
public:
    ~TCustomPort() override;

    int PortID() const { return FPortID; }
    virtual void SetPortID(int Value);
    int InternalNo() const { return FInternalNo; }
    void SetInternalNo(int Value) { FInternalNo = Value; }
    TSpeedLed* SpeedLED() const { return FSpeedLED; }
    void SetSpeedLED(TSpeedLed* Led);
    TSpeedLed* LinkLED() const { return FLinkLED; }
    void SetLinkLED(TSpeedLed* Led);
    TSpeedLed* Rtk_PoeLED() const { return FRtk_PoeLED; }
    void SetRtk_PoeLED(TSpeedLed* Led);
    const QString& Alias() const { return FAlias; }
    void SetAlias(const QString& Value) { FAlias = Value; }
    TUpDnState AdminState() const { return FAdminState; }
    void SetAdminState(TUpDnState Value);
    TPortState PortState() const { return FPortState; }
    void SetPortState(TPortState Value);
    bool HasLink() const { return kro::ports::HasLink(FPortState); }

    QColor StateColor(TStateColor Which) const;
    void SetStateColor(TStateColor Which, const QColor& Value);
    QColor ColorAdminState() const { return StateColor(stc_AdminState); }
    QColor ColorBack() const { return StateColor(stc_BackGround); }
    QColor ColorFrame() const { return StateColor(stc_Frame); }
    QColor Colorlink() const { return StateColor(stc_link); }
    QColor ColorUplink() const { return StateColor(stc_Uplink); }
    QColor ColorSelect() const { return StateColor(stc_Select); }
    QColor ColorPoE() const { return StateColor(stc_PoE); }
    QColor ColorDisable() const { return StateColor(stc_Disable); }

    TInnerLedPos* InnerLedPos() const { return FInnerLedPos; }
    void SetInnerLedPos(TInnerLedPos* Pos);
    TLedOptions LedOptions() const { return FLedOptions; }
    void SetLedOptions(TLedOptions Value);
    TCustomPort* ComboPort() const { return FComboPort; }
    void SetComboPort(TCustomPort* Port);
    bool IsComboSlave() const { return FIsComboSlave; }
    QMenu* DropdownMenu() const { return FDropdownMenu; }
    void SetDropdownMenu(QMenu* Menu) { FDropdownMenu = Menu; }
    TPortImages* Images() const { return FImages; }
    void SetImages(TPortImages* Images);
    bool MdsDetecting() const { return FMdsDetecting; }
    void SetMdsDetecting(bool Value);
    bool ShowID() const { return FShowID; }
    void SetShowID(bool Value) { StoreAndRepaint(FShowID, Value); }
    // Drawn before the number (empty: the number alone), for a panel whose ports of two kinds share numbers.
    const QString& NumberPrefix() const { return FNumberPrefix; }
    void SetNumberPrefix(const QString& Value) {
        FNumberPrefix = Value;
        update();
    }
    QString NumberText() const { return FNumberPrefix + QString::number(FPortID); }
    const QString& SNMP_Index() const { return FSNMP_Index; }
    void SetSNMP_Index(const QString& Value) { FSNMP_Index = Value; }
    bool IsUplink() const { return FIsUplink; }
    void SetIsUplink(bool Value);
    bool IsUTP() const { return FIsUTP; }
    void SetIsUTP(bool Value) { StoreAndRepaint(FIsUTP, Value); }
    TInterfaceType InterfaceType() const { return FInterfaceType; }
    void SetInterfaceType(TInterfaceType Value) { FInterfaceType = Value; }
    TPortType PortType() const { return FPortType; }
    void SetPortType(TPortType Value) { StoreAndRepaint(FPortType, Value); }
    TPortStyle PortStyle() const { return FPortStyle; }
    void SetPortStyle(TPortStyle Value) { StoreAndRepaint(FPortStyle, Value); }
    const QString& Descript() const { return FDescript; }
    // The description is also the port's tool tip.
    void SetDescript(const QString& Value);

    bool Hovered() const { return FHover; }
    bool BlinkPhase() const { return FBlink; }
    // The same as message kMsgToggleBlink: while MdsDetecting the blink phase flips and the port repaints.
    void ToggleBlink();
    virtual int NextPortID() const = 0;
    virtual void PopupAtPort();

    // The colour of the port number, and whether it is drawn at all in this blink phase.
    QColor NumberColor(const QColor& AdminDown) const;
    bool NumberHidden() const { return HasLink() && FBlink; }

Q_SIGNALS:
    void OnChange(TCustomPort* Port);
    void OnChanged(TCustomPort* Port);
    void OnGetPopupText(TCustomPort* Port);
    // The mouse-enter and mouse-leave notifications (port number or 0) and message 2024 for the parent.
    void PortMouseEnter(int PortID, TCustomPort* Port);
    void PortMouseLeave(int Zero, TCustomPort* Port);
    void PopupPreparing(TCustomPort* Port);

protected:
    explicit TCustomPort(QWidget* Parent);

    bool event(QEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

    // The painting of the kind; the default draws the outline when the set's painter is on, else the picture.
    virtual void Paint(QPainter& Screen);
    virtual void DrawOwnLeds(QPainter& Painter) = 0;
    virtual void DrawPortPicture(QPainter& Screen) = 0;
    virtual void DrawPortOutline(QPainter& Screen) = 0;
    // Counted by NextPortID.
    virtual bool SameKind(const TCustomPort& Other) const = 0;
    int NextOfKind() const;

    void DrawNumber(QPainter& Painter, const QRect& Rect, const QColor& AdminDown) const;
    void DrawFocusFrame(QPainter& Painter, const QRect& Rect, bool WithFocus = true) const;
    // The speed colour of the own LEDs: the set's, or fixed ones without a set.
    QColor SpeedColor() const;
    bool PainterEnabled() const;

    template <typename T> void StoreAndRepaint(T& Field, T Value) {
        if (Field != Value) {
            Field = Value;
            update();
        }
    }

    int FPortID = 0;
    int FInternalNo = 0;
    QPointer<TSpeedLed> FSpeedLED;
    QPointer<TSpeedLed> FLinkLED;
    QPointer<TSpeedLed> FRtk_PoeLED;
    QString FAlias;
    TUpDnState FAdminState = uds_Up;
    TPortState FPortState = pst_10;
    QPointer<TInnerLedPos> FInnerLedPos;
    TLedOptions FLedOptions = lo_Speed | lo_Link;
    QPointer<TCustomPort> FComboPort;
    bool FIsComboSlave = false;
    QPointer<QMenu> FDropdownMenu;
    QPointer<TPortImages> FImages;
    bool FMdsDetecting = false;
    bool FShowID = true;
    QString FNumberPrefix;
    QString FSNMP_Index;
    bool FIsUplink = false;
    bool FIsUTP = false;
    TInterfaceType FInterfaceType = it_fe;
    TPortType FPortType = pt_UTP;
    TPortStyle FPortStyle = ps_Up;
    QString FDescript;
    bool FHover = false;
    bool FBlink = false;
    QImage FWork;
    QRect FPictureRect;
};

// A copper jack: picture or outline mode, with its own link and speed (or PoE) LEDs.
class TSwitchPort : public TCustomPort {
    Q_OBJECT
public:
    explicit TSwitchPort(QWidget* Parent = nullptr);

    int NextPortID() const override { return NextOfKind(); }
    TPoELedState POEPowerEnable() const { return FPOEPowerEnable; }
    void SetPOEPowerEnable(TPoELedState Value) { StoreAndRepaint(FPOEPowerEnable, Value); }
    int Offset_R_Led_X() const { return FOffset_R_Led_X; }
    void SetOffset_R_Led_X(int Value) { StoreAndRepaint(FOffset_R_Led_X, Value); }
    bool Frame() const { return FFrame; }
    void SetFrame(bool Value) { StoreAndRepaint(FFrame, Value); }

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void DrawOwnLeds(QPainter& Painter) override;
    void DrawPortPicture(QPainter& Screen) override;
    void DrawPortOutline(QPainter& Screen) override;
    bool SameKind(const TCustomPort& Other) const override;

private:
    TPoELedState FPOEPowerEnable = pls_Unknown;
    int FOffset_R_Led_X = 0;
    bool FFrame = false;
};

// An SFP cage: always the picture mode, no own LEDs.
class TSFP_Port : public TCustomPort {
    Q_OBJECT
public:
    explicit TSFP_Port(QWidget* Parent = nullptr);

    int NextPortID() const override { return NextOfKind(); }
    bool SmallType() const { return FSmallType; }
    void SetSmallType(bool Value) { StoreAndRepaint(FSmallType, Value); }
    bool Is_10G() const { return FPortType == pt_SFPX; }

protected:
    void Paint(QPainter& Screen) override;
    void DrawOwnLeds(QPainter&) override {}
    void DrawPortPicture(QPainter& Screen) override;
    void DrawPortOutline(QPainter& Screen) override { DrawPortPicture(Screen); }
    bool SameKind(const TCustomPort& Other) const override;

private:
    bool FSmallType = false;
};

// A QSFP cage, drawn as rectangles; its number may not clash with an SFP port of the same panel.
class TSFPQ_Port : public TCustomPort {
    Q_OBJECT
public:
    explicit TSFPQ_Port(QWidget* Parent = nullptr);

    void SetPortID(int Value) override;
    int NextPortID() const override { return NextOfKind(); }

protected:
    void Paint(QPainter& Screen) override;
    void DrawOwnLeds(QPainter&) override {}
    void DrawPortPicture(QPainter& Screen) override { Paint(Screen); }
    void DrawPortOutline(QPainter& Screen) override { Paint(Screen); }
    bool SameKind(const TCustomPort& Other) const override;
};

// A radio of a wireless model: pictures of the form's image controls, no number.
class TWifi_Port : public TCustomPort {
    Q_OBJECT
public:
    explicit TWifi_Port(QWidget* Parent = nullptr);

    void SetPortID(int Value) override;
    int NextPortID() const override { return NextOfKind(); }
    QLabel* AttackFlagImage() const { return FAttackFlagImage; }
    void SetAttackFlagImage(QLabel* Image);
    QLabel* LinkOnImage() const { return FLinkOnImage; }
    void SetLinkOnImage(QLabel* Image);
    QLabel* LinkOffImage() const { return FLinkOffImage; }
    void SetLinkOffImage(QLabel* Image);
    QPoint MarkPlace() const { return FMark; }

protected:
    void Paint(QPainter& Screen) override;
    void DrawOwnLeds(QPainter&) override {}
    void DrawPortPicture(QPainter& Screen) override { Paint(Screen); }
    void DrawPortOutline(QPainter& Screen) override { Paint(Screen); }
    bool SameKind(const TCustomPort& Other) const override;

private:
    void DrawRadio(QPainter& Painter, bool On) const;

    QPointer<QLabel> FAttackFlagImage;
    QPointer<QLabel> FLinkOnImage;
    QPointer<QLabel> FLinkOffImage;
    QPoint FMark{20, 20};
};

} // namespace kro::ports
