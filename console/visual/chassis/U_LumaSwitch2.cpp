/*
 * Draws switch, management and fabric cards as widgets and converts them to and from card
 * definitions. A TKRO_Switch owns modules and a module owns its ports; Layout places the ports
 * relative to the module, and painting and mouse tests both go through RectOnCard to get card
 * coordinates. Many setters only store a value and ask the card for a repaint. While
 * LoadSwitchFromStream applies a definition, the loading flag stops painting and keeps type
 * changes from replacing the definition's geometry. BuildPortList must run after the modules
 * change so that PortByIndex finds the right ports.
 */
#include "console/visual/chassis/U_LumaSwitch2.h"

#include "common/U_ExceptionLog.h"
#include "common/ui/LumaSwitchPort.h"
#include "console/visual/chassis/U_SwitchDefinition.h"
#include "console/visual/chassis/U_SwitchImages.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kro::chassis {

namespace {

const QColor kGray(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kYellow(255, 255, 0);
const QColor kLime(0, 255, 0);

TOutlineKind OutlineKind(TPortType Type) {
    switch (Type) {
    case pt_Coper:
        return ok_Copper;
    case pt_Fiber:
        return ok_Fibre;
    case pt_FiberII:
        break;
    }
    return ok_FibreII;
}

// Outline points are relative to the port. Origin is zero when drawing on the port's own bitmap
// and the port's top left corner when drawing straight on the card.
void DrawPolyline(QPainter& Painter, const std::vector<QPoint>& Points, QPoint Origin, const QColor& Color) {
    std::vector<QPoint> moved;
    moved.reserve(Points.size());
    for (const QPoint& p : Points) {
        moved.push_back(p + Origin);
    }
    Painter.setPen(Color);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawPolyline(moved.data(), static_cast<int>(moved.size()));
}

struct TLinkLedGeometry {
    int Width;
    int Height;
    int Top;
    int Left;
    TLedShape Shape;
};

// The values stand in the field order width, height, top, left, shape. Up and down ports differ in
// the side and the direction of the triangle; the cage type has one round lamp for both styles.
TLinkLedGeometry DefaultLinkLed(TPortType Type, TPortStyle Style) {
    switch (Type) {
    case pt_Coper:
        return Style == ps_Up ? TLinkLedGeometry{8, 7, 65, 16, led_TriAngleUp}
                              : TLinkLedGeometry{8, 7, 65, 5, led_TriAngleDn};
    case pt_Fiber:
        return Style == ps_Up ? TLinkLedGeometry{5, 5, 32, 16, led_TriAngleDn}
                              : TLinkLedGeometry{5, 5, 32, 6, led_TriAngleUp};
    case pt_FiberII:
        break;
    }
    return {7, 7, 50, 48, led_Circle};
}

} // namespace

void DrawLedShape(QPainter& Painter, TLedShape Shape, const QRect& Rect) {
    if (Rect.width() <= 0 || Rect.height() <= 0) {
        return;
    }
    // Qt's drawRect and drawEllipse with a one-pixel pen cover one pixel more than the rectangle's
    // size, so a 7 by 7 lamp is drawn from a 6 by 6 rectangle.
    const QRect r(Rect.x(), Rect.y(), Rect.width() - 1, Rect.height() - 1);
    switch (Shape) {
    case led_Retc:
        Painter.drawRect(r);
        break;
    case led_Circle:
        Painter.drawEllipse(r);
        break;
    case led_TriAngleUp: {
        const QPoint points[] = {{r.left() + r.width() / 2, r.top()}, r.bottomRight(), r.bottomLeft()};
        Painter.drawPolygon(points, 3);
        break;
    }
    case led_TriAngleDn: {
        const QPoint points[] = {r.topLeft(), r.topRight(), {r.left() + r.width() / 2, r.bottom()}};
        Painter.drawPolygon(points, 3);
        break;
    }
    }
}

// ---- LEDs

void TSwitchLed::Changed() {
    FPort.Repaint();
}

// Left counts from the port's left edge, but Top counts from the top of the card. A link lamp with
// Left 16 in a port at card position 47 starts at 63, whichever row the port is in.
QRect TSwitchLed::RectOnCard() const {
    return {FPort.RectOnCard().left() + Left, Top, Width, Height};
}

TLinkLed::TLinkLed(TSwitchModulePort& Port) : TSwitchLed(Port) {
    Visible = true;
}

void TLinkLed::Draw(QPainter& Painter) const {
    if (!Visible) {
        return;
    }
    Painter.setPen(kGray);
    // The colour follows the port's state directly; the LED_On flag is not consulted here.
    Painter.setBrush(FPort.PortState() == pst_LinkOn ? Color_On : Color_Off);
    DrawLedShape(Painter, Shape, RectOnCard());
}

// Off and any value outside the listed speeds end in the off colour.
QColor TSpeedLed::SpeedColor() const {
    switch (Speed) {
    case ps_10M:
        return Color_10;
    case ps_100M:
        return Color_100;
    case ps_1G:
        return Color_1G;
    case ps_10G:
        return Color_10G;
    case ps_Off:
        break;
    }
    return Color_OFF;
}

void TSpeedLed::Draw(QPainter& Painter) const {
    if (!Visible) {
        return;
    }
    const QRect r = RectOnCard();
    // The whole rectangle gets the off colour first, so the corners around a circle or triangle
    // are covered too.
    Painter.fillRect(r, Color_OFF);
    Painter.setPen(kGray);
    Painter.setBrush(SpeedColor());
    DrawLedShape(Painter, Shape, r);
}

// The colour is stored before the callback runs, so a listener that reads the set sees the new
// value.
void TSwitchColorSet::Set(TColorCode Which, const QColor& Value) {
    FColors[Which] = Value;
    if (Onchanged) {
        Onchanged(this, Which);
    }
}

// ---- TSwitchModulePort

TSwitchModulePort::TSwitchModulePort(TKRO_Switch* Card)
    : FCard(Card), FLED_Speed(*this), FLED_Link(*this), FLED_PoE(*this) {
    // The callback holds this port's address, so a port must not move in memory. The collections
    // keep their items through unique_ptr for that reason: a growing vector moves the pointers,
    // not the ports.
    FColorSet.Onchanged = [this](TSwitchColorSet*, TSwitchColorSet::TColorCode) { Repaint(); };
    FLED_Speed.Visible = true;
    FLED_PoE.Visible = false;
    SetPortNo(1);
    ResetLinkLedGeometry();
}

// The picture list and the card both hold plain pointers to the port. Without these two calls they
// would keep pointing at a destroyed object.
TSwitchModulePort::~TSwitchModulePort() {
    if (FPortImages != nullptr) {
        FPortImages->UnregisterPort(this);
    }
    if (FCard != nullptr) {
        FCard->ForgetPort(this);
    }
}

void TSwitchModulePort::SetPortNo(int Value) {
    FPortNo = Value;
    // A new number also replaces the alias: 7 gives "Port 07". An alias of its own must therefore
    // be set after the number.
    FAlias = QStringLiteral("Port %1").arg(Value, 2, 10, QLatin1Char('0'));
    Repaint();
}

void TSwitchModulePort::SetIsUplink(bool Value) {
    FIsUplink = Value;
    Repaint();
}

void TSwitchModulePort::SetMdsDetecting(bool Value) {
    FMdsDetecting = Value;
    Repaint();
}

void TSwitchModulePort::SetModuleIndex(int Value) {
    FModuleIndex = Value;
    Repaint();
}

// The module is looked up by index on each call and not remembered, so the index has to match the
// module's position in the card. The result can be null, which RectOnCard allows for.
TSwitchPortModule* TSwitchModulePort::Module() const {
    return FCard == nullptr ? nullptr : FCard->PortModules().Items(FModuleIndex);
}

// Sets the visibility of all three lamps at once, which replaces whatever was set on a lamp
// itself.
void TSwitchModulePort::SetLedOptions(TLedOptions Value) {
    FLedOptions = Value;
    FLED_Speed.Visible = (Value & lo_Speed) != 0;
    FLED_Link.Visible = (Value & lo_Link) != 0;
    FLED_PoE.Visible = (Value & lo_POE) != 0;
    Repaint();
}

void TSwitchModulePort::SetPortState(TPortState Value) {
    FPortState = Value;
    FLED_Link.LED_On = Value == pst_LinkOn;
    // The speed lamp is lit only while the link is on. FPortSpeed keeps the speed meanwhile, so a
    // 1G port that loses its link and gets it back shows 1G again.
    FLED_Speed.Speed = FLED_Link.LED_On ? FPortSpeed : ps_Off;
    Repaint();
}

void TSwitchModulePort::SetPortStyle(TPortStyle Value) {
    FPortStyle = Value;
    Repaint();
}

void TSwitchModulePort::SetPortType(TPortType Value) {
    FPortType = Value;
    // While a definition is being read, the lamp geometry is left alone, so that places already
    // set are not replaced by the defaults of the type.
    if (FCard == nullptr || !FCard->Loading()) {
        ResetLinkLedGeometry();
    }
    Repaint();
}

// Puts the speed on the lamp without looking at the link state; the next SetPortState decides
// again whether it is shown.
void TSwitchModulePort::SetPortSpeed(TPortSpeed Value) {
    FPortSpeed = Value;
    FLED_Speed.Speed = Value;
    Repaint();
}

// The port leaves the old picture list before it joins the new one, so that it is registered with
// one list at a time. Null is allowed and only takes the pictures away.
void TSwitchModulePort::SetPortImages(TSwitchPortImages* Images) {
    if (FPortImages != nullptr) {
        FPortImages->UnregisterPort(this);
    }
    FPortImages = Images;
    if (Images != nullptr) {
        Images->RegisterPort(this);
        // A missing picture would give an empty size; the bitmap is kept at least 1 by 1 so that
        // it stays a valid image.
        FBitmap = QImage(Images->Picture(sp_Normal_UP).size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    } else if (BackgroundColor().isValid()) {
        FBitmap = QImage(28, 24, QImage::Format_ARGB32);
        FBitmap.fill(BackgroundColor());
    }
    Repaint();
}

void TSwitchModulePort::SetShowID(bool Value) {
    FShowID = Value;
    Repaint();
}

void TSwitchModulePort::SetBounds(int Left, int Top, int Width, int Height) {
    FLeft = Left;
    FTop = Top;
    FWidth = Width;
    FHeight = Height;
    // A speed lamp width of 0 means the lamps have no place yet. The first call for a port 28 wide
    // at 0 puts the speed lamp at 1 and the link lamp at 21; later calls leave both alone.
    if (FLED_Speed.Width == 0) {
        FLED_Speed.Left = FLeft + 1;
        FLED_Speed.Top = FTop + 3;
        FLED_Speed.Width = 7;
        FLED_Speed.Height = 4;
        FLED_Link.Left = FLeft + FWidth - 7;
        FLED_Link.Top = FTop + 3;
        FLED_Link.Width = 7;
        FLED_Link.Height = 4;
    }
    Repaint();
}

// Puts the link lamp back to the defaults of the present type and style, which drops any place set
// by hand.
void TSwitchModulePort::ResetLinkLedGeometry() {
    const TLinkLedGeometry g = DefaultLinkLed(FPortType, FPortStyle);
    FLED_Link.Width = g.Width;
    FLED_Link.Height = g.Height;
    FLED_Link.Top = g.Top;
    FLED_Link.Left = g.Left;
    FLED_Link.Shape = g.Shape;
}

// Left and Top count from the module's corner. A port without a module is taken to lie directly on
// the card.
QRect TSwitchModulePort::RectOnCard() const {
    QRect r(FLeft, FTop, FWidth, FHeight);
    if (const TSwitchPortModule* module = Module()) {
        r.translate(module->Geometry().Left, module->Geometry().Top);
    }
    return r;
}

void TSwitchModulePort::Repaint() const {
    if (FCard != nullptr) {
        // The whole card is marked for repainting. Qt gathers several update calls into one paint
        // event, so setters may call this freely in a row.
        FCard->update();
    }
}

// The mouse outranks the port state, and the detecting flag shows only on a port that is neither
// down nor without link.
QColor TSwitchModulePort::NumberColor() const {
    if (FHover) {
        return FColorSet.Selected();
    }
    switch (FPortState) {
    case pst_AdminDown:
        return kSilver;
    case pst_LinkOff:
        return kGray;
    case pst_LinkOn:
        break;
    }
    return FMdsDetecting ? kYellow : kSilver;
}

// Draws nested lines: inset 0 is the outer line, inset 1 the state colour, inset 2 the hover or
// inner line. A port without link gets none of them, even under the mouse. Admin down is tested
// before uplink, so a disabled uplink port shows the admin colour.
void TSwitchModulePort::DrawOutline(QPainter& Painter, QPoint Origin) const {
    if (FPortState == pst_LinkOff) {
        return;
    }
    QColor state = FColorSet.linked();
    if (FPortState == pst_AdminDown) {
        state = FColorSet.AdminState();
    } else if (FIsUplink) {
        state = FColorSet.Uplink();
    }
    const TOutlineKind kind = OutlineKind(FPortType);
    const std::vector<QPoint>& outline = PortOutline(kind, FPortStyle == ps_Up);
    // The cage type has no outer line and no uplink inner line, so it leaves before the general
    // case.
    if (FPortType == pt_FiberII) {
        DrawPolyline(Painter, InsetOutline(outline, kind, 1), Origin, state);
        if (FHover) {
            DrawPolyline(Painter, InsetOutline(outline, kind, 2), Origin, kYellow);
        }
        return;
    }
    DrawPolyline(Painter, InsetOutline(outline, kind, 0), Origin, FColorSet.Outerline());
    DrawPolyline(Painter, InsetOutline(outline, kind, 1), Origin, state);
    if (FHover) {
        DrawPolyline(Painter, InsetOutline(outline, kind, 2), Origin, kYellow);
    } else if (FPortType == pt_Coper && FIsUplink && FPortState != pst_AdminDown) {
        DrawPolyline(Painter, InsetOutline(outline, kind, 2), Origin, FColorSet.Innerline());
    }
}

void TSwitchModulePort::DrawLeds(QPainter& Painter) const {
    FLED_Link.Draw(Painter);
    FLED_Speed.Draw(Painter);
    FLED_PoE.Draw(Painter);
}

void TSwitchModulePort::DrawNumber(QPainter& Painter, const QRect& Rect) const {
    if (!FShowID) {
        return;
    }
    // The number is moved away from the centre, in opposite directions for the two kinds: on an up
    // port copper moves it 4 pixels down, any other type 2 pixels up.
    int shift = 0;
    if (FPortType == pt_Coper) {
        shift = FPortStyle == ps_Down ? -4 : 4;
    } else {
        shift = FPortStyle == ps_Down ? 2 : -2;
    }
    Painter.setPen(NumberColor());
    Painter.drawText(Rect.translated(0, shift), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     QString::number(FPortNo));
}

void TSwitchModulePort::Paint(QPainter& Card) const {
    // Without a card the port has no place, and while loading its geometry may be only half set.
    if (FCard == nullptr || FCard->Loading() || FPortType > pt_FiberII) {
        return;
    }
    const QRect rect = RectOnCard();
    if (rect.isEmpty()) {
        return;
    }
    if (BackgroundColor().isValid()) {
        Card.fillRect(rect, BackgroundColor());
    }
    // A port with pictures is put together on its own bitmap and then scaled into its rectangle on
    // the card. Cages and ports without pictures draw their outline straight on the card.
    if (FPortImages != nullptr && FPortType != pt_FiberII) {
        const QImage& picture = FPortImages->Picture(FPortStyle == ps_Up ? sp_Normal_UP : sp_Normal_DN);
        const QSize size = picture.isNull() ? rect.size() : picture.size();
        // The bitmap is kept between paints and made anew only when the picture size changes.
        if (FBitmap.size() != size) {
            FBitmap = QImage(size, QImage::Format_ARGB32);
        }
        FBitmap.fill(Qt::white);
        {
            // The inner block ends this painter before FBitmap is read again below; Qt does not
            // allow an image to be changed and used freely while a painter is still active on it.
            QPainter bitmap(&FBitmap);
            if (!picture.isNull()) {
                // Up pictures take their transparent colour from (1, 1), down pictures from (0, 0).
                const QPoint key = FPortStyle == ps_Up ? QPoint(1, 1) : QPoint(0, 0);
                bitmap.drawImage(0, 0, ports::KeyedTransparent(picture, picture.pixelColor(key)));
            }
            DrawOutline(bitmap, QPoint(0, 0));
        }
        // White is both the fill above and the key colour here, so the two must be changed
        // together.
        Card.drawImage(rect, ports::KeyedTransparent(FBitmap, Qt::white));
    } else {
        DrawOutline(Card, rect.topLeft());
    }
    DrawLeds(Card);
    DrawNumber(Card, rect);
}

// ---- collections

TSwitchPortCollectionItem& TSwitchPortCollection::Add() {
    // The number is asked for before the new item is appended, so the newcomer is not in the list
    // while its name is chosen.
    const int number = NextNumber(QStringLiteral("SwitchPort"));
    FItems.push_back(std::make_unique<TSwitchPortCollectionItem>(Card()));
    FItems.back()->SetNameUnchecked(QStringLiteral("SwitchPort%1").arg(number));
    return *FItems.back();
}

void TSwitchPortCollection::RemoveLast() {
    if (!FItems.empty()) {
        // Destroying the item runs the port's destructor, which also takes the port out of the
        // card's list.
        FItems.pop_back();
    }
}

void TSwitchPortCollection::Delete(int Index) {
    TSwitchPortCollectionItem* item = Items(Index);
    if (item == nullptr) {
        return;
    }
    item->Port().SetBounds(item->Port().Left(), item->Port().Top(), 0, 0);
    FItems.erase(FItems.begin() + Index);
    if (FModule != nullptr) {
        // Only the count is corrected and no layout runs, so the remaining ports keep their places
        // and a gap stays where the port was.
        FModule->SetPortCountUnlaid(FModule->PortCount() - 1);
    }
    if (Card() != nullptr) {
        Card()->update();
    }
}

TSwitchPortModule& TSwitchModuleCollection::Add() {
    const int number = NextNumber(QStringLiteral("SwitchPortModule"));
    // This pointer stays valid through the push_back below, because the modules are held by
    // unique_ptr and do not move.
    const TSwitchPortModule* previous = Count() > 0 ? Items(Count() - 1) : nullptr;
    // Count() is read before the module joins the list, so the index equals its future position.
    FItems.push_back(std::make_unique<TSwitchPortModule>(Card(), Count()));
    TSwitchPortModule& module = *FItems.back();
    module.SetNameUnchecked(QStringLiteral("SwitchPortModule%1").arg(number));
    if (previous != nullptr) {
        // The new module carries on from its left neighbour. After one at 44 that is 179 wide with
        // ports 1 to 12, it starts at 230 and its first port is 13.
        module.CopySettings(*previous);
        TSwitchPortModule::TGeometry g = module.Geometry();
        g.Left = previous->Geometry().Left + previous->Geometry().Width + 7;
        module.SetGeometry(g);
        module.SetFirstNo(previous->FirstNo() + previous->PortCount());
    } else {
        TSwitchPortModule::TGeometry g;
        g.Left = 300;
        g.Top = 20;
        g.PortWidth = 28;
        g.PortHeight = 24;
        g.PortSpaceW = 1;
        g.PortSpaceH = 5;
        module.SetGeometry(g);
        module.SetLinkLED_Top(62);
        module.SetLinkLED_Up_Left(16);
        module.SetLinkLED_Dn_Left(6);
    }
    // The ports are created last, so they take the geometry, type and numbers set above. A
    // definition being loaded then changes the eight to its own count.
    module.SetPortCount(8);
    return module;
}

void TSwitchModuleCollection::Delete(int Index) {
    if (Items(Index) == nullptr) {
        return;
    }
    FItems.erase(FItems.begin() + Index);
    for (int i = 0; i < Count(); ++i) {
        // Modules behind the deleted one move down one place. Ports find their module by index, so
        // the indexes must match the positions again before the next paint.
        Items(i)->SetIndex(i);
    }
    if (Card() != nullptr) {
        Card()->update();
    }
}

// ---- TSwitchPortModule

TSwitchPortModule::TSwitchPortModule(TKRO_Switch* Card, int Index) : FCard(Card), FIndex(Index), FPorts(Card, this) {
    if (Card != nullptr) {
        FGeometry.TopFirst = Card->TopFirst();
    }
}

// Changes the number alone, for a caller that has already removed the port itself.
void TSwitchPortModule::SetPortCountUnlaid(int Value) {
    FPortCount = std::max(0, Value);
}

// Adds or removes ports at the end, so the ones that stay keep their state. A negative count is
// taken as 0.
void TSwitchPortModule::SetPortCount(int Value) {
    Value = std::max(0, Value);
    while (FPorts.Count() < Value) {
        const int i = FPorts.Count();
        TSwitchModulePort& port = FPorts.Add().Port();
        port.SetModuleIndex(FIndex);
        port.SetPortImages(FPortImages);
        // The position is only provisional; Layout at the end gives each port its real place.
        port.SetBounds(0, 0, FGeometry.PortWidth, FGeometry.PortHeight);
        port.SetPortNo(FFirstNo + i);
        port.SetPortState(pst_LinkOff);
        port.SetLedOptions(lo_Link);
        port.SetPortType(FPortType);
        if (FBackColor.isValid()) {
            port.ColorSet().Set(TSwitchColorSet::cc_Background, FBackColor);
        }
    }
    while (FPorts.Count() > Value) {
        FPorts.RemoveLast();
    }
    // The field is set after the loops because they go by the real number of items, which
    // SetPortCountUnlaid does not touch.
    FPortCount = Value;
    Layout();
}

// Port i gets Value + i. As this goes through SetPortNo, the ports' aliases are rewritten too.
void TSwitchPortModule::SetFirstNo(int Value) {
    FFirstNo = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        FPorts.Items(i)->Port().SetPortNo(Value + i);
    }
}

void TSwitchPortModule::SetPortType(TPortType Value) {
    FPortType = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        FPorts.Items(i)->Port().SetPortType(Value);
    }
    // A definition being read brings its own geometry.
    if (FCard != nullptr && FCard->Loading()) {
        return;
    }
    switch (Value) {
    case pt_Coper:
        FGeometry.PortWidth = 28;
        FGeometry.PortSpaceW = -1;
        FGeometry.PortSpaceH = 5;
        FLinkLED_Top = 63;
        FLinkLED_Up_Left = 16;
        FLinkLED_Dn_Left = 6;
        break;
    case pt_Fiber:
        FGeometry.PortWidth = 28;
        FGeometry.PortHeight = 21;
        FGeometry.PortSpaceW = 0;
        FLinkLED_Top = 32;
        FLinkLED_Up_Left = 16;
        FLinkLED_Dn_Left = 6;
        break;
    case pt_FiberII:
        FGeometry.PortWidth = 40;
        FGeometry.PortHeight = 19;
        // The spacing leaves room for the lamp: a cage is 40 wide, its lamp starts at 49, and the
        // next cage follows at 89.
        FGeometry.PortSpaceW = 49;
        FLinkLED_Top = 50;
        FLinkLED_Up_Left = 49;
        FLinkLED_Dn_Left = 49;
        break;
    }
    // Port width and spacing have changed, so the module's size and the places of its ports are
    // worked out again.
    Layout();
}

void TSwitchPortModule::SetBackColor(const QColor& Value) {
    FBackColor = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        FPorts.Items(i)->Port().ColorSet().Set(TSwitchColorSet::cc_Background, Value);
    }
}

void TSwitchPortModule::SetPortImages(TSwitchPortImages* Images) {
    // Kept as well as passed on, so that ports added later get the same pictures.
    FPortImages = Images;
    for (int i = 0; i < FPorts.Count(); ++i) {
        FPorts.Items(i)->Port().SetPortImages(Images);
    }
}

// Writes straight into the lamps and asks for no repaint. In a module of two rows Layout puts the
// default places back, so this has to be called after the last Layout.
void TSwitchPortModule::SetLinkLED_Top(int Value) {
    FLinkLED_Top = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        FPorts.Items(i)->Port().LED_Link().Top = Value;
    }
}

void TSwitchPortModule::SetLinkLED_Up_Left(int Value) {
    FLinkLED_Up_Left = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        TSwitchModulePort& port = FPorts.Items(i)->Port();
        // Layout decides which ports are up and which are down, so the ports must have been laid
        // out before this can pick the right ones.
        if (port.PortStyle() == ps_Up) {
            port.LED_Link().Left = Value;
        }
    }
}

void TSwitchPortModule::SetLinkLED_Dn_Left(int Value) {
    FLinkLED_Dn_Left = Value;
    for (int i = 0; i < FPorts.Count(); ++i) {
        TSwitchModulePort& port = FPorts.Items(i)->Port();
        if (port.PortStyle() == ps_Down) {
            port.LED_Link().Left = Value;
        }
    }
}

void TSwitchPortModule::SetGeometry(const TGeometry& Geometry) {
    FGeometry = Geometry;
    // The ports are placed at once only when there is no card or the card is loading. Otherwise
    // the new values wait for the next Layout, which SetPortCount for example runs.
    if (FCard == nullptr || FCard->Loading()) {
        Layout();
    }
}

// Computes the module's size from its ports and then gives each port its style and its place
// inside the module. It works from the real number of items, not from FPortCount.
void TSwitchPortModule::Layout() {
    TGeometry& g = FGeometry;
    const int n = FPorts.Count();
    const int pitch = g.PortWidth + g.PortSpaceW;
    if (g.SingleLine) {
        // No gap follows the last port, so one spacing is taken off: 8 cages give 2 * 3 + 8 * 89 -
        // 49 = 669.
        g.Width = 2 * g.BorderW + n * pitch - g.PortSpaceW;
        g.Height = 2 * g.BorderH + g.PortHeight;
    } else {
        g.Width = (n / 2) * pitch + 2 * g.BorderW - g.PortSpaceW;
        // Two rows of ports 24 high with borders of 3 and a gap of 5 give 6 + 48 + 5 = 59.
        g.Height = 2 * g.BorderH + 2 * g.PortHeight + g.PortSpaceH;
    }
    for (int i = 0; i < n; ++i) {
        TSwitchModulePort& port = FPorts.Items(i)->Port();
        if (g.SingleLine) {
            port.SetPortStyle(ps_Up);
            port.SetBounds(i * pitch + g.BorderW, g.BorderH, g.PortWidth, g.PortHeight);
        } else {
            // Ports alternate between the rows and each pair shares a column. With TopFirst the
            // ports 0, 2, 4 stand in the upper row, without it in the lower one.
            const bool upper = (i % 2 == 0) == g.TopFirst;
            port.SetPortStyle(upper ? ps_Up : ps_Down);
            port.SetBounds((i / 2) * pitch + g.BorderW, upper ? g.BorderH : g.BorderH + g.PortHeight + g.PortSpaceH,
                           g.PortWidth, g.PortHeight);
            // SetPortStyle does not move the lamp, so its side and triangle are fetched again for
            // the new style.
            port.ResetLinkLedGeometry();
        }
    }
    if (FCard != nullptr) {
        FCard->update();
    }
}

// Takes over the look and the geometry, but not the name, index, first number or ports. Existing
// ports are not updated; Add calls this while the module still has none.
void TSwitchPortModule::CopySettings(const TSwitchPortModule& Other) {
    FGeometry = Other.FGeometry;
    FPortType = Other.FPortType;
    FBackColor = Other.FBackColor;
    FPortImages = Other.FPortImages;
    FLinkLED_Top = Other.FLinkLED_Top;
    FLinkLED_Up_Left = Other.FLinkLED_Up_Left;
    FLinkLED_Dn_Left = Other.FLinkLED_Dn_Left;
    FrameColor = Other.FrameColor;
    DropdownMenu = Other.DropdownMenu;
}

// ---- TCustomSwitch

TCustomSwitch::TCustomSwitch(QWidget* Owner) : QWidget(Owner) {
    resize(800, 138);
    // Without tracking, Qt sends move events only while a button is held, and ports would not
    // react to the bare mouse.
    setMouseTracking(true);
}

void TCustomSwitch::SetIsBlank(bool Value) {
    FIsBlank = Value;
    update();
}

void TCustomSwitch::SetSelected(bool Value) {
    FSelected = Value;
    update();
}

void TCustomSwitch::DrawFront(QPainter& Painter) const {
    if (!FrontImage.isNull()) {
        if (ImageStretch) {
            Painter.drawImage(rect(), FrontImage);
        } else {
            Painter.drawImage(0, 0, FrontImage);
        }
    }
    // A blank card never gets a frame. On others selection outranks the mouse: FrameColor when
    // selected, lime when only hovered.
    if (FIsBlank || !(FSelected || FMouseOn)) {
        return;
    }
    QPen pen(FSelected ? FrameColor : kLime);
    pen.setWidth(FrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    Painter.setPen(pen);
    Painter.setBrush(Qt::NoBrush);
    // The drawn rectangle reaches one pixel beyond its size, so taking 2 off the far side leaves
    // the same margin of one pixel as on the near side.
    Painter.drawRect(rect().adjusted(1, 1, -2, -2));
    Painter.setPen(QPen(Qt::black, 1));
}

void TCustomSwitch::enterEvent(QEnterEvent* Event) {
    QWidget::enterEvent(Event);
    FMouseOn = true;
    update();
    // The signal comes last, so that a receiver finds the card's hover flag already changed.
    Q_EMIT OnMouseEnter(this);
}

void TCustomSwitch::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    FMouseOn = false;
    update();
    Q_EMIT OnMouseLeave(this);
}

void TCustomSwitch::mouseMoveEvent(QMouseEvent* Event) {
    QWidget::mouseMoveEvent(Event);
    const QPoint at = Event->position().toPoint();
    // The event's position is relative to this widget, the same coordinates that RectOnCard uses.
    MouseOverAt(at.x(), at.y());
}

// ---- TKRO_Switch

TKRO_Switch::TKRO_Switch(QWidget* Owner) : TCustomSwitch(Owner), FPortModules(this), FSwitchPorts(this, nullptr) {}

TKRO_Switch::~TKRO_Switch() {
    // The ports forget themselves in the port list, which must still be there.
    FPortModules.Clear();
    FSwitchPorts.Clear();
}

void TKRO_Switch::SetTopFirst(bool Value) {
    FTopFirst = Value;
    for (int i = 0; i < FPortModules.Count(); ++i) {
        TSwitchPortModule* module = FPortModules.Items(i);
        TSwitchPortModule::TGeometry g = module->Geometry();
        g.TopFirst = Value;
        module->SetGeometry(g);
    }
}

void TKRO_Switch::EndUpdate() {
    FUpdating = false;
    // Paint events during the update drew nothing, so one is asked for now.
    update();
}

// Lists the module ports in module order: with two modules of 12, index 12 is the first port of
// the second. The ports that stand directly on the card are not included. The list does not own
// the ports; ForgetPort removes them when they are destroyed.
void TKRO_Switch::BuildPortList() {
    FPortList.clear();
    int total = 0;
    for (int m = 0; m < FPortModules.Count(); ++m) {
        const TSwitchPortCollection& ports = FPortModules.Items(m)->Ports();
        for (int i = 0; i < ports.Count(); ++i) {
            // Counting goes on past the limit so that the log can tell the real number.
            ++total;
            if (static_cast<int>(FPortList.size()) < kMaxCardPorts) {
                FPortList.push_back(&ports.Items(i)->Port());
            }
        }
    }
    // The flag keeps the message to one for each card object, however often the list is rebuilt.
    if (total > kMaxCardPorts && !FCapLogged) {
        FCapLogged = true;
        WriteExceptionLog(LogError, QStringLiteral("TKRO_Switch.BuildPortList"),
                          QStringLiteral("card %1 has %2 ports; the first %3 are shown")
                              .arg(ModelName)
                              .arg(total)
                              .arg(kMaxCardPorts));
    }
}

// Index is the position in the list built by BuildPortList, counted from 0, and not the port
// number.
TSwitchModulePort* TKRO_Switch::PortByIndex(int Index) const {
    if (Index < 0 || Index >= PortListCount()) {
        return nullptr;
    }
    return FPortList[static_cast<std::size_t>(Index)];
}

// Called from the port's destructor, so the pointer is only compared and never followed. Besides
// the list, the hover and focus pointers must let go of the port too.
void TKRO_Switch::ForgetPort(const TSwitchModulePort* Port) {
    FPortList.erase(std::remove(FPortList.begin(), FPortList.end(), Port), FPortList.end());
    if (FHovered == Port) {
        FHovered = nullptr;
    }
    if (FocusedPort == Port) {
        FocusedPort = nullptr;
    }
}

void TKRO_Switch::MouseOverAt(int X, int Y) {
    const QPoint at(X, Y);
    TSwitchModulePort* found = nullptr;
    for (int m = 0; m < FPortModules.Count(); ++m) {
        TSwitchPortModule* module = FPortModules.Items(m);
        // Skips the ports of modules the mouse is not over, so a port is found only where it lies
        // inside its module's rectangle.
        if (!module->Rect().contains(at)) {
            continue;
        }
        for (int i = 0; i < module->Ports().Count(); ++i) {
            TSwitchModulePort& port = module->Ports().Items(i)->Port();
            if (port.RectOnCard().contains(at)) {
                // The search goes on after a hit, so where ports overlap the last one wins, which
                // is also the one painted on top.
                found = &port;
            }
        }
    }
    if (found == nullptr) {
        if (FHovered != nullptr) {
            FHovered->SetHovered(false);
            FHovered = nullptr;
        }
        return;
    }
    // Moves within the same port change nothing and cause no repaint.
    if (found != FHovered) {
        if (FHovered != nullptr) {
            FHovered->SetHovered(false);
        }
        FHovered = found;
        found->SetHovered(true);
        update();
    }
}

void TKRO_Switch::paintEvent(QPaintEvent*) {
    // Nothing is drawn in between; the end of the update or of the load asks for the next paint.
    if (Loading() || FUpdating) {
        return;
    }
    QPainter painter(this);
    DrawFront(painter);
    if (IsBlank()) {
        return;
    }
    for (int m = 0; m < FPortModules.Count(); ++m) {
        const TSwitchPortCollection& ports = FPortModules.Items(m)->Ports();
        for (int i = 0; i < ports.Count(); ++i) {
            ports.Items(i)->Port().Paint(painter);
        }
    }
    // These ports belong to no module and are painted last, so they lie above the module ports.
    for (int i = 0; i < FSwitchPorts.Count(); ++i) {
        FSwitchPorts.Items(i)->Port().Paint(painter);
    }
}

// ---- TBackboneMP

TBackboneMP::TBackboneMP(QWidget* Owner) : TCustomSwitch(Owner) {
    SetIsKQ170(true);
}

void TBackboneMP::SetIsKQ170(bool Value) {
    FIsKQ170 = Value;
    // Replaces the lamp position, so a position from a definition has to be applied after this
    // call. A KQ169 definition, for example, then changes 337 to its own 344.
    FLeds.LED_PosX = Value ? 644 : 337;
    FLeds.LED_PosY = Value ? 34 : 35;
    update();
}

// Index is not checked and must be valid for FStates; painting uses 0 to 2.
void TBackboneMP::SetState(int Index, bool Value) {
    FStates[static_cast<std::size_t>(Index)] = Value;
    update();
}

// The lamps stand one below the other: with a top of 34 and a spacing of 10, lamp 2 is at 54.
QRect TBackboneMP::LedRect(int Index) const {
    return {FLeds.LED_PosX, FLeds.LED_PosY + Index * FLeds.LED_Space, FLeds.LED_Width, FLeds.LED_Height};
}

void TBackboneMP::paintEvent(QPaintEvent*) {
    if (Loading()) {
        return;
    }
    QPainter painter(this);
    DrawFront(painter);
    if (IsBlank()) {
        return;
    }
    painter.setPen(LED_LineColor);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(FStates[static_cast<std::size_t>(i)] ? FLeds.LED_OnColor : FLeds.LED_OffColor);
        DrawLedShape(painter, led_Circle, LedRect(i));
    }
}

// ---- TBackboneFabric

TBackboneFabric::TBackboneFabric(QWidget* Owner) : TCustomSwitch(Owner) {
    FLeds.LED_Space = 20;
}

void TBackboneFabric::SetLeds(const TCardLeds& Leds) {
    FLeds = Leds;
    update();
}

void TBackboneFabric::SetIsKQ170(bool Value) {
    FIsKQ170 = Value;
    // The number of lamps painted depends on the model. The states of the others are kept and show
    // again when the count rises.
    FCount = Value ? 16 : 8;
    FLeds.LED_PosX = Value ? 562 : 651;
    FLeds.LED_PosY = Value ? 51 : 50;
    update();
}

void TBackboneFabric::SetLedState(int Index, bool On) {
    // The limit is the size of the state table and not FCount, so a lamp that is not shown at
    // present can be set as well.
    if (Index < 0 || Index >= kMaxLeds) {
        return;
    }
    FStates[static_cast<std::size_t>(Index)] = On;
    update();
}

bool TBackboneFabric::LedState(int Index) const {
    return Index >= 0 && Index < kMaxLeds && FStates[static_cast<std::size_t>(Index)];
}

// The lamps stand side by side: with a left of 560 and a spacing of 14, lamp 15 is at 770.
QRect TBackboneFabric::LedRect(int Index) const {
    return {FLeds.LED_PosX + Index * FLeds.LED_Space, FLeds.LED_PosY, FLeds.LED_Width, FLeds.LED_Height};
}

void TBackboneFabric::paintEvent(QPaintEvent*) {
    if (Loading()) {
        return;
    }
    QPainter painter(this);
    DrawFront(painter);
    if (IsBlank()) {
        return;
    }
    painter.setPen(kGray);
    for (int i = 0; i < FCount; ++i) {
        painter.setBrush(FStates[static_cast<std::size_t>(i)] ? FLeds.LED_OnColor : FLeds.LED_OffColor);
        DrawLedShape(painter, led_Circle, LedRect(i));
    }
}

} // namespace kro::chassis

// ---- card definitions

namespace kro::chassis {

namespace {

// kNoColor stands for an invalid QColor in both directions. fromRgb ignores the alpha bits, so any
// other value becomes an opaque colour.
QColor ToColor(TColorValue Value) {
    return Value == kNoColor ? QColor() : QColor::fromRgb(static_cast<QRgb>(Value));
}

TColorValue FromColor(const QColor& Color) {
    // The alpha byte is masked off: opaque red, 0xFFFF0000, is stored as 0xFF0000.
    return Color.isValid() ? static_cast<TColorValue>(Color.rgb() & 0xFFFFFFu) : kNoColor;
}

// Searches the card's parent and everything below it for an object of type T with this name. The
// card therefore needs its parent before a definition that names pictures or menus is loaded;
// otherwise the result is null.
template <typename T> T* FindOnForm(const TCustomSwitch& Card, const std::optional<QString>& Name) {
    QWidget* form = Card.parentWidget();
    if (!Name || Name->isEmpty() || form == nullptr) {
        return nullptr;
    }
    return form->findChild<T*>(*Name);
}

// A value missing from the definition leaves the lamp as it is. The fields are written directly
// and cause no repaint, which the loader asks for at its end.
void ApplyLed(TSwitchLed& Led, const TLedDef& Def) {
    if (Def.Shape) {
        Led.Shape = static_cast<TLedShape>(*Def.Shape);
    }
    Led.Left = Def.Left.value_or(Led.Left);
    Led.Top = Def.Top.value_or(Led.Top);
    Led.Width = Def.Width.value_or(Led.Width);
    Led.Height = Def.Height.value_or(Led.Height);
    Led.Visible = Def.Visible.value_or(Led.Visible);
    if (Def.Color_On) {
        Led.Color_On = ToColor(*Def.Color_On);
    }
    if (Def.Color_Off) {
        Led.Color_Off = ToColor(*Def.Color_Off);
    }
}

// Applies only what the definition contains, and the order matters. The number goes before the
// alias it would overwrite, the lamp options before the lamps whose visibility they set, and the
// speed before the state that decides whether it is shown.
void ApplyPort(const TCustomSwitch& Card, TSwitchModulePort& Port, const TPortDef& Def) {
    if (Def.ModuleIndex) {
        Port.SetModuleIndex(*Def.ModuleIndex);
    }
    if (Def.PortImages) {
        // A name that is given but empty or not found yields null, which takes away the pictures
        // the port got from its module.
        Port.SetPortImages(FindOnForm<TSwitchPortImages>(Card, Def.PortImages));
    }
    if (Def.PortType) {
        Port.SetPortType(static_cast<TPortType>(*Def.PortType));
    }
    if (Def.PortStyle) {
        Port.SetPortStyle(static_cast<TPortStyle>(*Def.PortStyle));
    }
    // One given value is enough; the missing ones are filled from the port's present bounds.
    if (Def.Left || Def.Top || Def.Width || Def.Height) {
        Port.SetBounds(Def.Left.value_or(Port.Left()), Def.Top.value_or(Port.Top()), Def.Width.value_or(Port.Width()),
                       Def.Height.value_or(Port.Height()));
    }
    if (Def.PortNo) {
        Port.SetPortNo(*Def.PortNo);
    }
    if (Def.Alias) {
        Port.SetAlias(*Def.Alias);
    }
    Port.Descript = Def.Descript.value_or(Port.Descript);
    Port.SNMP_Index = Def.SNMP_Index.value_or(Port.SNMP_Index);
    if (Def.DropdownMenu) {
        Port.DropdownMenu = FindOnForm<QMenu>(Card, Def.DropdownMenu);
    }
    if (Def.PopupMenu) {
        Port.PopupMenu = FindOnForm<QMenu>(Card, Def.PopupMenu);
    }
    for (std::size_t i = 0; i < Def.ColorSet.size(); ++i) {
        if (Def.ColorSet[i]) {
            // The position in the array is the colour code, so the array's order must stay the
            // same as the enum's.
            Port.ColorSet().Set(static_cast<TSwitchColorSet::TColorCode>(i), ToColor(*Def.ColorSet[i]));
        }
    }
    if (Def.LedOptions) {
        Port.SetLedOptions(static_cast<TLedOptions>(*Def.LedOptions));
    }
    ApplyLed(Port.LED_Speed(), Def.LED_Speed);
    ApplyLed(Port.LED_Link(), Def.LED_Link);
    ApplyLed(Port.LED_PoE(), Def.LED_PoE);
    if (Def.PortSpeed) {
        Port.SetPortSpeed(static_cast<TPortSpeed>(*Def.PortSpeed));
    }
    if (Def.PortState) {
        Port.SetPortState(static_cast<TPortState>(*Def.PortState));
    }
    if (Def.IsUplink) {
        Port.SetIsUplink(*Def.IsUplink);
    }
    if (Def.MdsDetecting) {
        Port.SetMdsDetecting(*Def.MdsDetecting);
    }
    if (Def.ShowID) {
        Port.SetShowID(*Def.ShowID);
    }
    Port.Transparent = Def.Transparent.value_or(Port.Transparent);
    Port.POEPowerON = Def.POEPowerON.value_or(Port.POEPowerON);
    if (Def.TransparentColor) {
        Port.TransparentColor = ToColor(*Def.TransparentColor);
    }
}

// Applies module-wide values first and the single ports last, so that a port's own entry wins over
// what its module handed down.
void ApplyModule(const TCustomSwitch& Card, TSwitchPortModule& Module, const TModuleDef& Def) {
    if (Def.PortImages) {
        Module.SetPortImages(FindOnForm<TSwitchPortImages>(Card, Def.PortImages));
    }
    if (Def.PortType) {
        Module.SetPortType(static_cast<TPortType>(*Def.PortType));
    }
    // The changes are collected in a copy and set together, so the layout runs once and not with
    // half the values.
    TSwitchPortModule::TGeometry g = Module.Geometry();
    g.Left = Def.Left.value_or(g.Left);
    g.Top = Def.Top.value_or(g.Top);
    g.BorderH = Def.BorderH.value_or(g.BorderH);
    g.BorderW = Def.BorderW.value_or(g.BorderW);
    g.Frame = Def.Frame.value_or(g.Frame);
    g.PortHeight = Def.PortHeight.value_or(g.PortHeight);
    g.PortWidth = Def.PortWidth.value_or(g.PortWidth);
    g.PortSpaceH = Def.PortSpaceH.value_or(g.PortSpaceH);
    g.PortSpaceW = Def.PortSpaceW.value_or(g.PortSpaceW);
    g.SingleLine = Def.SingleLine.value_or(g.SingleLine);
    g.TopFirst = Def.TopFirst.value_or(g.TopFirst);
    Module.SetGeometry(g);
    // The first number is set before the count, so ports created by SetPortCount are numbered from
    // it at once.
    if (Def.FirstNo) {
        Module.SetFirstNo(*Def.FirstNo);
    }
    if (Def.PortCount) {
        Module.SetPortCount(*Def.PortCount);
    }
    // The lamp places must follow the count, because the layout run by SetPortCount can put the
    // lamps back to their defaults.
    if (Def.LinkLED_Top) {
        Module.SetLinkLED_Top(*Def.LinkLED_Top);
    }
    if (Def.LinkLED_Up_Left) {
        Module.SetLinkLED_Up_Left(*Def.LinkLED_Up_Left);
    }
    if (Def.LinkLED_Dn_Left) {
        Module.SetLinkLED_Dn_Left(*Def.LinkLED_Dn_Left);
    }
    if (Def.FrameColor) {
        Module.FrameColor = ToColor(*Def.FrameColor);
    }
    if (Def.BackColor) {
        Module.SetBackColor(ToColor(*Def.BackColor));
    }
    if (Def.DropdownMenu) {
        Module.DropdownMenu = FindOnForm<QMenu>(Card, Def.DropdownMenu);
    }
    for (std::size_t i = 0; i < Def.Ports.size(); ++i) {
        TSwitchPortCollectionItem* item = Module.Ports().Items(static_cast<int>(i));
        // Entries beyond the module's port count are ignored.
        if (item == nullptr) {
            break;
        }
        item->SetNameUnchecked(Def.Ports[i].Name);
        ApplyPort(Card, item->Port(), Def.Ports[i]);
    }
}

// Missing values keep what Leds already holds, which for these cards is the set chosen by
// SetIsKQ170.
void ApplyLeds(TCardLeds& Leds, const TCardDef& Def) {
    Leds.LED_PosX = Def.LED_PosX.value_or(Leds.LED_PosX);
    Leds.LED_PosY = Def.LED_PosY.value_or(Leds.LED_PosY);
    Leds.LED_Space = Def.LED_Space.value_or(Leds.LED_Space);
    Leds.LED_Width = Def.LED_Width.value_or(Leds.LED_Width);
    Leds.LED_Height = Def.LED_Height.value_or(Leds.LED_Height);
    if (Def.LED_OnColor) {
        Leds.LED_OnColor = ToColor(*Def.LED_OnColor);
    }
    if (Def.LED_OffColor) {
        Leds.LED_OffColor = ToColor(*Def.LED_OffColor);
    }
}

TLedDef LedToDef(const TSwitchLed& Led) {
    TLedDef d;
    d.Shape = Led.Shape;
    d.Left = Led.Left;
    d.Top = Led.Top;
    d.Width = Led.Width;
    d.Height = Led.Height;
    d.Visible = Led.Visible;
    d.Color_On = FromColor(Led.Color_On);
    d.Color_Off = FromColor(Led.Color_Off);
    return d;
}

// Written also when empty: a new module starts from its neighbour's references, which an empty name clears.
std::optional<QString> NameOf(const QObject* Object) {
    return Object == nullptr ? QString() : Object->objectName();
}

// Fields are written even when they hold defaults, so a reload does not depend on what a new port
// would take from its module.
TPortDef PortToDef(const QString& Name, const TSwitchModulePort& Port) {
    TPortDef d;
    d.Name = Name;
    d.PortNo = Port.PortNo();
    d.ModuleIndex = Port.ModuleIndex();
    d.LedOptions = Port.LedOptions();
    d.PortState = Port.PortState();
    d.PortStyle = Port.PortStyle();
    d.PortType = Port.PortType();
    d.PortSpeed = Port.PortSpeed();
    d.Left = Port.Left();
    d.Top = Port.Top();
    d.Width = Port.Width();
    d.Height = Port.Height();
    d.IsUplink = Port.IsUplink();
    d.MdsDetecting = Port.MdsDetecting();
    d.ShowID = Port.ShowID();
    d.Transparent = Port.Transparent;
    d.POEPowerON = Port.POEPowerON;
    d.Alias = Port.Alias();
    d.Descript = Port.Descript;
    d.SNMP_Index = Port.SNMP_Index;
    d.DropdownMenu = NameOf(Port.DropdownMenu);
    d.PopupMenu = NameOf(Port.PopupMenu);
    d.PortImages = NameOf(Port.PortImages());
    d.TransparentColor = FromColor(Port.TransparentColor);
    for (std::size_t i = 0; i < d.ColorSet.size(); ++i) {
        d.ColorSet[i] = FromColor(Port.ColorSet().Get(static_cast<TSwitchColorSet::TColorCode>(i)));
    }
    d.LED_Speed = LedToDef(Port.LED_Speed());
    d.LED_Link = LedToDef(Port.LED_Link());
    d.LED_PoE = LedToDef(Port.LED_PoE());
    return d;
}

} // namespace

TLoadResult LoadSwitchFromStream(TCustomSwitch& Card, const QByteArray& Definition) {
    TLoadResult result;
    const TCardDefResult parsed = ParseCardDefinition(Definition);
    // The kind is checked before anything on the card is touched, so a refused definition leaves
    // the card as it was. The caller gets the general error text and the log gets the detail.
    if (!parsed.Card || parsed.Card->Kind != Card.KindName()) {
        result.Error = parsed.Card ? TreeErrorText() : parsed.Error;
        WriteExceptionLog(LogError, QStringLiteral("U_LumaSwitch2.LoadSwitchFromStream"),
                          parsed.Card
                              ? QStringLiteral("a %1 definition is not a %2").arg(parsed.Card->Kind, Card.KindName())
                              : parsed.Detail);
        return result;
    }
    const TCardDef& def = *parsed.Card;
    // The former flag is put back at the end, so a load inside a longer loading phase does not end
    // that phase.
    const bool wasLoading = Card.Loading();
    Card.SetLoading(true);
    Card.resize(def.Width.value_or(Card.width()), def.Height.value_or(Card.height()));
    Card.FrameWidth = def.FrameWidth.value_or(Card.FrameWidth);
    Card.SlotNo = def.SlotNo.value_or(Card.SlotNo);
    Card.ImageStretch = def.ImageStretch.value_or(Card.ImageStretch);
    if (def.FrameColor) {
        Card.FrameColor = ToColor(*def.FrameColor);
    }
    Card.ModelName = def.ModelName.value_or(Card.ModelName);
    Card.ClassImageName = def.ClassImageName.value_or(Card.ClassImageName);
    if (!def.FrontImage.isEmpty()) {
        QImage front;
        // A picture that cannot be read is logged, but the card keeps its former one and the load
        // still succeeds.
        if (front.loadFromData(def.FrontImage)) {
            Card.FrontImage = front;
        } else {
            WriteExceptionLog(LogError, QStringLiteral("U_LumaSwitch2.LoadSwitchFromStream"),
                              QStringLiteral("the front picture of %1 cannot be read").arg(Card.ModelName));
        }
    }
    if (auto* line = qobject_cast<TKRO_Switch*>(&Card)) {
        line->SetTopFirst(def.TopFirst.value_or(line->TopFirst()));
        line->PortModules().Clear();
        line->SwitchPorts().Clear();
        for (const TModuleDef& moduleDef : def.PortModules) {
            // Add copies the settings of the module before it, so a value missing from this
            // definition comes from that neighbour and not from a fixed default.
            TSwitchPortModule& module = line->PortModules().Add();
            module.SetNameUnchecked(moduleDef.Name);
            ApplyModule(Card, module, moduleDef);
        }
        for (const TPortDef& portDef : def.SwitchPorts) {
            TSwitchPortCollectionItem& item = line->SwitchPorts().Add();
            item.SetNameUnchecked(portDef.Name);
            ApplyPort(Card, item.Port(), portDef);
        }
        // Only now do the modules have their final ports; an earlier list would lack those added
        // since.
        line->BuildPortList();
    } else if (auto* mp = qobject_cast<TBackboneMP*>(&Card)) {
        // The model goes first because it sets lamp positions, which the definition's own values
        // then replace.
        if (def.IsKQ170) {
            mp->SetIsKQ170(*def.IsKQ170);
        }
        ApplyLeds(mp->Leds(), def);
        if (def.LED_LineColor) {
            mp->LED_LineColor = ToColor(*def.LED_LineColor);
        }
    } else if (auto* fabric = qobject_cast<TBackboneFabric*>(&Card)) {
        if (def.IsKQ170) {
            fabric->SetIsKQ170(*def.IsKQ170);
        }
        // The lamps are changed in a copy and handed back whole, so that SetLeds can ask for the
        // repaint.
        TCardLeds leds = fabric->Leds();
        ApplyLeds(leds, def);
        fabric->SetLeds(leds);
    }
    if (def.IsBlank) {
        Card.SetIsBlank(*def.IsBlank);
    }
    // The flag must be restored before the next paint event, as the cards draw nothing while it is
    // set.
    Card.SetLoading(wasLoading);
    Card.move(1, 1);
    Card.update();
    result.Ok = true;
    return result;
}

// Reads a live card back into a definition, field by field. It is the counterpart of
// LoadSwitchFromStream, so a property added to one has to be added to the other or it is lost on a
// reload.
QByteArray SaveSwitchToStream(const TCustomSwitch& Card) {
    TCardDef def;
    def.Kind = Card.KindName();
    def.Width = Card.width();
    def.Height = Card.height();
    def.FrameWidth = Card.FrameWidth;
    def.SlotNo = Card.SlotNo;
    def.ImageStretch = Card.ImageStretch;
    def.IsBlank = Card.IsBlank();
    def.FrameColor = FromColor(Card.FrameColor);
    def.ModelName = Card.ModelName;
    def.ClassImageName = Card.ClassImageName;
    // Management and fabric cards share these lamp fields, so both branches below use this one
    // step.
    const auto putLeds = [&](const TCardLeds& Leds) {
        def.LED_PosX = Leds.LED_PosX;
        def.LED_PosY = Leds.LED_PosY;
        def.LED_Space = Leds.LED_Space;
        def.LED_Width = Leds.LED_Width;
        def.LED_Height = Leds.LED_Height;
        def.LED_OnColor = FromColor(Leds.LED_OnColor);
        def.LED_OffColor = FromColor(Leds.LED_OffColor);
    };
    if (const auto* line = qobject_cast<const TKRO_Switch*>(&Card)) {
        def.TopFirst = line->TopFirst();
        for (int m = 0; m < line->PortModules().Count(); ++m) {
            const TSwitchPortModule& module = *line->PortModules().Items(m);
            const TSwitchPortModule::TGeometry& g = module.Geometry();
            TModuleDef md;
            md.Name = module.Name();
            md.PortType = module.PortType();
            md.Left = g.Left;
            md.Top = g.Top;
            md.BorderH = g.BorderH;
            md.BorderW = g.BorderW;
            md.Frame = g.Frame;
            md.PortHeight = g.PortHeight;
            md.PortWidth = g.PortWidth;
            md.PortSpaceH = g.PortSpaceH;
            md.PortSpaceW = g.PortSpaceW;
            md.SingleLine = g.SingleLine;
            md.TopFirst = g.TopFirst;
            md.FirstNo = module.FirstNo();
            // The loader creates this many ports before it reads the entries below, which are
            // matched to them by position.
            md.PortCount = module.PortCount();
            md.LinkLED_Top = module.LinkLED_Top();
            md.LinkLED_Up_Left = module.LinkLED_Up_Left();
            md.LinkLED_Dn_Left = module.LinkLED_Dn_Left();
            md.FrameColor = FromColor(module.FrameColor);
            md.BackColor = FromColor(module.BackColor());
            md.PortImages = NameOf(module.PortImages());
            md.DropdownMenu = NameOf(module.DropdownMenu);
            for (int i = 0; i < module.Ports().Count(); ++i) {
                const TSwitchPortCollectionItem& item = *module.Ports().Items(i);
                md.Ports.push_back(PortToDef(item.Name(), item.Port()));
            }
            def.PortModules.push_back(std::move(md));
        }
        // Ports outside the modules have a list of their own, since the loader creates them one by
        // one and not by a count.
        for (int i = 0; i < line->SwitchPorts().Count(); ++i) {
            const TSwitchPortCollectionItem& item = *line->SwitchPorts().Items(i);
            def.SwitchPorts.push_back(PortToDef(item.Name(), item.Port()));
        }
    } else if (const auto* mp = qobject_cast<const TBackboneMP*>(&Card)) {
        def.IsKQ170 = mp->IsKQ170();
        putLeds(mp->Leds());
        def.LED_LineColor = FromColor(mp->LED_LineColor);
    } else if (const auto* fabric = qobject_cast<const TBackboneFabric*>(&Card)) {
        def.IsKQ170 = fabric->IsKQ170();
        putLeds(fabric->Leds());
    }
    return WriteCardDefinition(def);
}

} // namespace kro::chassis
