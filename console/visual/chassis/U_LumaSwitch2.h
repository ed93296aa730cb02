#pragma once
// The drawn cards of a chassis switch: a line card with its port modules and ports, a management-processor card
// with three lamps and a switch-fabric card with a row of link lamps. A card's look is read from its card
// definition; the chassis view then only sets states.

#include "console/visual/chassis/U_SwitchUtils.h"

#include <QColor>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace kro::chassis {

class TSwitchPortImages;
class TSwitchModulePort;
class TSwitchPortModule;
class TKRO_Switch;

enum TPortState : std::uint8_t { pst_AdminDown, pst_LinkOff, pst_LinkOn };
enum TPortStyle : std::uint8_t { ps_Up, ps_Down };
enum TPortType : std::uint8_t { pt_Coper, pt_Fiber, pt_FiberII };
enum TPortSpeed : std::uint8_t { ps_Off, ps_10M, ps_100M, ps_1G, ps_10G };
enum TLedShape : std::uint8_t { led_Retc, led_Circle, led_TriAngleUp, led_TriAngleDn };
enum TLedOption : std::uint8_t { lo_Speed = 1, lo_Link = 2, lo_POE = 4 };
using TLedOptions = std::uint8_t;

// The most ports a line card's flat list holds.
constexpr int kMaxCardPorts = 64;

// Draws Shape within Rect: filled with the painter's brush, outlined with its pen.
void DrawLedShape(QPainter& Painter, TLedShape Shape, const QRect& Rect);

// A lamp drawn on a canvas it is given.
class TCustom_LED {
public:
    virtual ~TCustom_LED() = default;

    TLedShape Shape = led_Circle;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = false;
    QColor Color_On{0, 255, 0};
    QColor Color_Off{182, 206, 170};
    bool LED_On = false;

    // Asks for a repaint of whatever shows the lamp.
    virtual void Changed() {}
};

// An LED of one port: its rectangle on the card is the port's left on the card + Left, and Top.
class TSwitchLed : public TCustom_LED {
public:
    explicit TSwitchLed(TSwitchModulePort& Port) : FPort(Port) {}
    void Changed() override;
    QRect RectOnCard() const;
    virtual void Draw(QPainter& Painter) const = 0;

protected:
    TSwitchModulePort& FPort;
};

class TLinkLed : public TSwitchLed {
public:
    explicit TLinkLed(TSwitchModulePort& Port);
    void Draw(QPainter& Painter) const override;
};

class TPoE_Led : public TLinkLed {
public:
    using TLinkLed::TLinkLed;
    bool PowerON = false;
};

class TSpeedLed : public TSwitchLed {
public:
    using TSwitchLed::TSwitchLed;
    void Draw(QPainter& Painter) const override;
    QColor SpeedColor() const;

    TPortSpeed Speed = ps_Off;
    QColor Color_OFF{192, 192, 192};
    QColor Color_10{255, 255, 230};
    QColor Color_100{0, 255, 0};
    QColor Color_1G{255, 255, 0};
    QColor Color_10G{255, 0, 0};
};

// The colours of one port; every change repaints it.
class TSwitchColorSet {
public:
    enum TColorCode {
        cc_Uplink,
        cc_linked,
        cc_AdminState,
        cc_Outerline,
        cc_Selected,
        cc_Background,
        cc_Frame,
        cc_Innerline
    };
    using TOnColorChanged = std::function<void(TSwitchColorSet*, TColorCode)>;

    QColor Get(TColorCode Which) const { return FColors[Which]; }
    void Set(TColorCode Which, const QColor& Value);
    QColor Uplink() const { return Get(cc_Uplink); }
    QColor linked() const { return Get(cc_linked); }
    QColor AdminState() const { return Get(cc_AdminState); }
    QColor Outerline() const { return Get(cc_Outerline); }
    QColor Selected() const { return Get(cc_Selected); }
    // Invalid: none.
    QColor Background() const { return Get(cc_Background); }
    QColor Frame() const { return Get(cc_Frame); }
    QColor Innerline() const { return Get(cc_Innerline); }

    TOnColorChanged Onchanged;

private:
    std::array<QColor, 8> FColors{QColor(0, 0, 255),   QColor(0, 255, 0), QColor(255, 0, 0), QColor(0, 0, 0),
                                  QColor(255, 255, 0), QColor(),          QColor(0, 0, 0),   QColor(192, 192, 192)};
};

// One port of a card, in a module or on its own.
class TSwitchModulePort {
public:
    explicit TSwitchModulePort(TKRO_Switch* Card);
    ~TSwitchModulePort();
    TSwitchModulePort(const TSwitchModulePort&) = delete;
    TSwitchModulePort& operator=(const TSwitchModulePort&) = delete;

    const QString& Alias() const { return FAlias; }
    void SetAlias(const QString& Value) { FAlias = Value; }
    int PortNo() const { return FPortNo; }
    // Also names the port "Port " and the number in at least two digits.
    void SetPortNo(int Value);
    QString Descript;
    QString SNMP_Index;
    QPointer<QMenu> DropdownMenu;
    QPointer<QMenu> PopupMenu;
    TSwitchColorSet& ColorSet() { return FColorSet; }
    const TSwitchColorSet& ColorSet() const { return FColorSet; }
    bool IsUplink() const { return FIsUplink; }
    void SetIsUplink(bool Value);
    bool MdsDetecting() const { return FMdsDetecting; }
    void SetMdsDetecting(bool Value);
    int ModuleIndex() const { return FModuleIndex; }
    void SetModuleIndex(int Value);
    TLedOptions LedOptions() const { return FLedOptions; }
    void SetLedOptions(TLedOptions Value);
    TSpeedLed& LED_Speed() { return FLED_Speed; }
    const TSpeedLed& LED_Speed() const { return FLED_Speed; }
    TLinkLed& LED_Link() { return FLED_Link; }
    const TLinkLed& LED_Link() const { return FLED_Link; }
    TPoE_Led& LED_PoE() { return FLED_PoE; }
    const TPoE_Led& LED_PoE() const { return FLED_PoE; }
    bool POEPowerON = false;
    TPortState PortState() const { return FPortState; }
    void SetPortState(TPortState Value);
    TPortStyle PortStyle() const { return FPortStyle; }
    void SetPortStyle(TPortStyle Value);
    TPortType PortType() const { return FPortType; }
    void SetPortType(TPortType Value);
    TPortSpeed PortSpeed() const { return FPortSpeed; }
    void SetPortSpeed(TPortSpeed Value);
    TSwitchPortImages* PortImages() const { return FPortImages; }
    void SetPortImages(TSwitchPortImages* Images);
    TSwitchModulePort* PairPort = nullptr;
    bool ShowID() const { return FShowID; }
    void SetShowID(bool Value);
    bool Transparent = false;
    QColor TransparentColor{255, 255, 255};
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetBounds(int Left, int Top, int Width, int Height);
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    // The fill of the port's rectangle; invalid for none.
    QColor BackgroundColor() const { return FColorSet.Background(); }

    std::function<void(TSwitchModulePort*)> OnChange;
    std::function<void(TSwitchModulePort*)> OnGetPopupText;

    TKRO_Switch* Card() const { return FCard; }
    TSwitchPortModule* Module() const;
    // The rectangle on the card: the module's left and top plus the port's own.
    QRect RectOnCard() const;
    bool Hovered() const { return FHover; }
    void SetHovered(bool Value) { FHover = Value; }
    // Resets the link LED's size, top, left and shape by type and latch side.
    void ResetLinkLedGeometry();
    // Draws the port onto the card's canvas.
    void Paint(QPainter& Card) const;
    QColor NumberColor() const;
    void Repaint() const;

private:
    void DrawOutline(QPainter& Painter, QPoint Origin) const;
    void DrawLeds(QPainter& Painter) const;
    void DrawNumber(QPainter& Painter, const QRect& Rect) const;

    TKRO_Switch* FCard;
    QString FAlias;
    int FPortNo = 1;
    TSwitchColorSet FColorSet;
    bool FIsUplink = false;
    bool FMdsDetecting = false;
    int FModuleIndex = -1;
    TLedOptions FLedOptions = lo_Speed | lo_Link;
    TSpeedLed FLED_Speed;
    TLinkLed FLED_Link;
    TPoE_Led FLED_PoE;
    TPortState FPortState = pst_LinkOff;
    TPortStyle FPortStyle = ps_Up;
    TPortType FPortType = pt_Coper;
    TPortSpeed FPortSpeed = ps_Off;
    QPointer<TSwitchPortImages> FPortImages;
    bool FShowID = true;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 28;
    int FHeight = 24;
    bool FHover = false;
    mutable QImage FBitmap;
};

class TSwitchPortCollectionItem {
public:
    explicit TSwitchPortCollectionItem(TKRO_Switch* Card) : FPort(std::make_unique<TSwitchModulePort>(Card)) {}
    const QString& Name() const { return FName; }
    void SetNameUnchecked(const QString& Name) { FName = Name; }
    TSwitchModulePort& Port() { return *FPort; }
    const TSwitchModulePort& Port() const { return *FPort; }

private:
    QString FName;
    std::unique_ptr<TSwitchModulePort> FPort;
};

class TSwitchPortCollection : public TSwtchCollection<TSwitchPortCollectionItem> {
public:
    TSwitchPortCollection(TKRO_Switch* Card, TSwitchPortModule* Module) : TSwtchCollection(Card), FModule(Module) {}
    TSwitchPortCollectionItem& Add();
    // Removes the item: its port shrinks to 0 x 0, the module counts one port less and the card repaints.
    void Delete(int Index);
    void RemoveLast();
    void Clear() { FItems.clear(); }

private:
    TSwitchPortModule* FModule;
};

// A block of ports laid out in one or two rows.
class TSwitchPortModule {
public:
    TSwitchPortModule(TKRO_Switch* Card, int Index);

    const QString& Name() const { return FName; }
    void SetNameUnchecked(const QString& Name) { FName = Name; }
    int Index() const { return FIndex; }
    void SetIndex(int Index) { FIndex = Index; }
    TSwitchPortCollection& Ports() { return FPorts; }
    const TSwitchPortCollection& Ports() const { return FPorts; }

    int PortCount() const { return FPortCount; }
    // Adds ports numbered FirstNo + i or frees the surplus from the end, then lays out.
    void SetPortCount(int Value);
    // The count alone, after a port item was deleted.
    void SetPortCountUnlaid(int Value);
    int FirstNo() const { return FFirstNo; }
    void SetFirstNo(int Value);
    TPortType PortType() const { return FPortType; }
    // Outside loading: every port takes the type, the module the type's defaults.
    void SetPortType(TPortType Value);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& Value);
    TSwitchPortImages* PortImages() const { return FPortImages; }
    void SetPortImages(TSwitchPortImages* Images);
    int LinkLED_Top() const { return FLinkLED_Top; }
    void SetLinkLED_Top(int Value);
    int LinkLED_Up_Left() const { return FLinkLED_Up_Left; }
    void SetLinkLED_Up_Left(int Value);
    int LinkLED_Dn_Left() const { return FLinkLED_Dn_Left; }
    void SetLinkLED_Dn_Left(int Value);

    // Geometry; a change lays the module out again while the card is loading.
    struct TGeometry {
        int Left = 300;
        int Top = 20;
        int Width = 0;
        int Height = 0;
        int BorderH = 3;
        int BorderW = 3;
        int Frame = 1;
        int PortHeight = 24;
        int PortWidth = 28;
        int PortSpaceH = 5;
        int PortSpaceW = 5;
        bool SingleLine = false;
        bool TopFirst = true;
    };
    const TGeometry& Geometry() const { return FGeometry; }
    void SetGeometry(const TGeometry& Geometry);
    QColor FrameColor{128, 128, 128};
    QPointer<QMenu> DropdownMenu;

    QRect Rect() const { return {FGeometry.Left, FGeometry.Top, FGeometry.Width, FGeometry.Height}; }
    // Places the ports by the module's geometry and repaints the card.
    void Layout();
    // Copies another module's settings (not its name, index or ports).
    void CopySettings(const TSwitchPortModule& Other);

private:
    TKRO_Switch* FCard;
    int FIndex;
    QString FName;
    TSwitchPortCollection FPorts;
    int FPortCount = 0;
    int FFirstNo = 1;
    TPortType FPortType = pt_Coper;
    QColor FBackColor;
    QPointer<TSwitchPortImages> FPortImages;
    int FLinkLED_Top = 62;
    int FLinkLED_Up_Left = 16;
    int FLinkLED_Dn_Left = 6;
    TGeometry FGeometry;
};

class TSwitchModuleCollection : public TSwtchCollection<TSwitchPortModule> {
public:
    using TSwtchCollection::TSwtchCollection;
    // A new module: the previous module's settings 7 pixels right of it with numbering going on; the first at
    // (300, 20). Both get 8 ports.
    TSwitchPortModule& Add();
    void Delete(int Index);
    void Clear() { FItems.clear(); }
};

// The base of the three cards: a front picture with a selection or hover frame.
class TCustomSwitch : public QWidget {
    Q_OBJECT
public:
    explicit TCustomSwitch(QWidget* Owner);

    QImage FrontImage;
    bool ImageStretch = false;
    QColor FrameColor{0, 128, 255};
    QColor ColorFrame() const { return FrameColor; }
    int FrameWidth = 2;
    QString ModelName;
    QString ClassImageName;
    bool IsBlank() const { return FIsBlank; }
    void SetIsBlank(bool Value);
    bool MouseOn() const { return FMouseOn; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool Value);
    int SlotNo = 0;

    // True while a card definition is read into the card.
    bool Loading() const { return FLoading; }
    void SetLoading(bool Value) { FLoading = Value; }
    virtual void MouseOverAt(int X, int Y) = 0;
    virtual void DrawFront(QPainter& Painter) const;
    // The card kind as card definitions name it.
    virtual QString KindName() const = 0;

Q_SIGNALS:
    // The card's own mouse crossings, and the same told to the parent.
    void OnMouseEnter(TCustomSwitch* Card);
    void OnMouseLeave(TCustomSwitch* Card);

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;

private:
    bool FIsBlank = true;
    bool FMouseOn = false;
    bool FSelected = false;
    bool FLoading = false;
};

class TKRO_Switch : public TCustomSwitch {
    Q_OBJECT
public:
    explicit TKRO_Switch(QWidget* Owner);
    ~TKRO_Switch() override;

    QImage AttackImage;
    TSwitchModuleCollection& PortModules() { return FPortModules; }
    const TSwitchModuleCollection& PortModules() const { return FPortModules; }
    TSwitchPortCollection& SwitchPorts() { return FSwitchPorts; }
    const TSwitchPortCollection& SwitchPorts() const { return FSwitchPorts; }
    TSwitchModulePort* FocusedPort = nullptr;
    bool TopFirst() const { return FTopFirst; }
    // Passed on to every module.
    void SetTopFirst(bool Value);

    void BeginUpdate() { FUpdating = true; }
    void EndUpdate();
    bool Updating() const { return FUpdating; }
    // Refills the flat list from the modules' ports in module order; beyond 64 ports the rest are left out and
    // that is logged once.
    void BuildPortList();
    int PortListCount() const { return static_cast<int>(FPortList.size()); }
    // Null outside the list.
    TSwitchModulePort* PortByIndex(int Index) const;
    TSwitchModulePort* HoveredPort() const { return FHovered; }

    void MouseOverAt(int X, int Y) override;
    QString KindName() const override { return QStringLiteral("TKRO_Switch"); }
    // Whether the card paints its ports now.
    bool PaintsPorts() const { return !Loading(); }
    // Forgets a port that is going away.
    void ForgetPort(const TSwitchModulePort* Port);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TSwitchModuleCollection FPortModules;
    TSwitchPortCollection FSwitchPorts;
    bool FTopFirst = true;
    bool FUpdating = false;
    bool FCapLogged = false;
    std::vector<TSwitchModulePort*> FPortList;
    TSwitchModulePort* FHovered = nullptr;
};

// The lamp row shared by the management-processor and switch-fabric cards.
struct TCardLeds {
    int LED_PosX = 651;
    int LED_PosY = 30;
    int LED_Space = 10;
    int LED_Width = 7;
    int LED_Height = 7;
    QColor LED_OnColor{0, 255, 0};
    QColor LED_OffColor{182, 206, 170};
};

class TBackboneMP : public TCustomSwitch {
    Q_OBJECT
public:
    explicit TBackboneMP(QWidget* Owner);

    TCardLeds& Leds() { return FLeds; }
    const TCardLeds& Leds() const { return FLeds; }
    QColor LED_LineColor{128, 128, 128};
    bool SystemOn() const { return FStates[0]; }
    void SetSystemOn(bool Value) { SetState(0, Value); }
    bool IsMaster() const { return FStates[1]; }
    void SetIsMaster(bool Value) { SetState(1, Value); }
    bool PowerOn() const { return FStates[2]; }
    void SetPowerOn(bool Value) { SetState(2, Value); }
    bool IsKQ170() const { return FIsKQ170; }
    void SetIsKQ170(bool Value);
    // LED i: (LED_PosX, LED_PosY + i x LED_Space), LED_Width x LED_Height.
    QRect LedRect(int Index) const;

    void MouseOverAt(int, int) override {}
    QString KindName() const override { return QStringLiteral("TBackboneMP"); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void SetState(int Index, bool Value);

    TCardLeds FLeds;
    std::array<bool, 3> FStates{};
    bool FIsKQ170 = false;
};

class TBackboneFabric : public TCustomSwitch {
    Q_OBJECT
public:
    static constexpr int kMaxLeds = 16;
    explicit TBackboneFabric(QWidget* Owner);

    TCardLeds& Leds() { return FLeds; }
    const TCardLeds& Leds() const { return FLeds; }
    // Recomputes the rectangles and repaints.
    void SetLeds(const TCardLeds& Leds);
    int LED_Count() const { return FCount; }
    bool IsKQ170() const { return FIsKQ170; }
    void SetIsKQ170(bool Value);
    // Index 0 to 15; another index changes nothing.
    void SetLedState(int Index, bool On);
    bool LedState(int Index) const;
    // LED i: (LED_PosX + i x LED_Space, LED_PosY), LED_Width x LED_Height.
    QRect LedRect(int Index) const;

    void MouseOverAt(int, int) override {}
    QString KindName() const override { return QStringLiteral("TBackboneFabric"); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TCardLeds FLeds;
    int FCount = 8;
    std::array<bool, kMaxLeds> FStates{};
    bool FIsKQ170 = false;
};

struct TLoadResult {
    bool Ok = false;
    QString Error; // the text for the operator; the detail went to the log
};

// Reads a card definition into Card: names of menus and picture sets resolve on the card's hosting form (or
// stay empty), the card is placed at (1, 1). A refused definition leaves the card as it was.
TLoadResult LoadSwitchFromStream(TCustomSwitch& Card, const QByteArray& Definition);
// The card's definition as LoadSwitchFromStream reads it.
QByteArray SaveSwitchToStream(const TCustomSwitch& Card);

} // namespace kro::chassis
