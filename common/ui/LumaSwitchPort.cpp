/*
 * Draws network ports and their LEDs as Qt widgets. A shared TPortImages keeps the source
 * pictures, the recoloured pictures derived from them, the colours and an optional outline
 * painter; ports register with it, and it asks them to repaint when something changes. State
 * enters through SetPortState, which passes it on to attached LEDs, emits signals and repaints. A
 * paint goes through Paint, which in the base class picks the outline or the picture path and in
 * some port kinds is replaced; the port is composed in FWork and then copied to the screen. Loaded
 * works on stored pictures and outline lines, so it has to run after these are set.
 */
#include "common/ui/LumaSwitchPort.h"

#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace kro::ports {

const std::array<const char*, 2> UpDnStateNames = {"Up", "Down"};
const std::array<const char*, 3> InterfaceTypeNames = {"fe", "ge", "xe"};

namespace {

const QColor kGreen(0, 255, 0);
const QColor kGray(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
// Under a port's number: dark enough for the grey, silver and yellow digits on any port picture.
const QColor kNumberPlate(32, 32, 32);

// Types from QEvent::User upwards are reserved for applications, so this one cannot clash with
// Qt's own events. TCustomPort::event compares against it.
const QEvent::Type kToggleBlinkEvent = static_cast<QEvent::Type>(QEvent::User + kMsgToggleBlink);

// A filled rectangle of exactly Rect's pixels with a one-pixel outline in Pen.
void FillFramed(QPainter& Painter, const QRect& Rect, const QColor& Pen, const QBrush& Brush) {
    // An empty rectangle must stop here, because the size minus one used below would turn negative
    // for it.
    if (Rect.width() <= 0 || Rect.height() <= 0) {
        return;
    }
    // Pen and brush stay set on the painter after the return. TSpeedLed::DrawBox relies on this:
    // its shape is outlined with the grey pen left by this call.
    Painter.setPen(Pen);
    Painter.setBrush(Brush);
    // With a one-pixel pen drawRect covers one pixel more than the width and height it is given. A
    // 28 by 24 rectangle at 0,0 is therefore passed as 27 by 23 and fills columns 0 to 27 and rows
    // 0 to 23.
    Painter.drawRect(Rect.x(), Rect.y(), Rect.width() - 1, Rect.height() - 1);
}

// Drawing of frames and shapes: a failure is reported through the assertion hook, never raised.
template <typename F> void DrawBoxGuarded(F&& Draw) {
    // Only std::exception is caught here; anything else travels on to the PaintGuarded around the
    // paint event.
    try {
        Draw();
    } catch (const std::exception& e) {
        KRO_ASSERT(false, QStringLiteral("CustomPort.DrawBox : ") + QString::fromLocal8Bit(e.what()));
    }
}

// Any other painting failure is answered with a beep.
template <typename F> void PaintGuarded(F&& Draw) {
    // Everything is caught, because Qt does not support exceptions that leave an event handler
    // such as paintEvent.
    try {
        Draw();
    } catch (...) {
        QApplication::beep();
    }
}

QImage NewWork(QSize Size) {
    // QPainter cannot paint on a null image, so an empty size is raised to 1 by 1. The pixels of a
    // new QImage are uninitialised, hence the fill before it is returned.
    QImage work(Size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    work.fill(Qt::transparent);
    return work;
}

// The top left pixel stands for the background of a picture. A null image gives an invalid colour,
// which KeyedTransparent takes as "no key".
QColor Corner(const QImage& Image) {
    return Image.isNull() ? QColor() : Image.pixelColor(0, 0);
}

// Brings a picture into plain, not premultiplied ARGB so that colours can be compared exactly
// later. An alpha channel that is already there is kept; formats without one come out with alpha
// 255.
QImage Opaque(const QImage& Image) {
    if (Image.isNull()) {
        return Image;
    }
    return Image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Swaps one exact colour for another in place. Alpha is part of the comparison, so a
// half-transparent green does not match opaque green, and neither does a slightly different shade
// at a smoothed edge.
void ReplaceColor(QImage& Image, const QColor& From, const QColor& To) {
    if (Image.isNull()) {
        return;
    }
    // Only in this format is each pixel one QRgb value, which the cast of the scan line below
    // depends on.
    if (Image.format() != QImage::Format_ARGB32) {
        Image = Image.convertToFormat(QImage::Format_ARGB32);
    }
    const QRgb from = From.rgba();
    const QRgb to = To.rgba();
    for (int y = 0; y < Image.height(); ++y) {
        // The non-const scanLine detaches shared image data first. Callers can therefore copy a
        // QImage cheaply and recolour the copy while the source keeps its colours, as SetPicture
        // and BuildDerived do.
        auto* line = reinterpret_cast<QRgb*>(Image.scanLine(y));
        for (int x = 0; x < Image.width(); ++x) {
            if (line[x] == from) {
                line[x] = to;
            }
        }
    }
}

// Returns a copy in which pixels of the key colour are fully transparent. A null picture comes
// back as it is, and an invalid key changes only the format.
QImage KeyedTransparent(const QImage& Image, const QColor& Key) {
    if (Image.isNull()) {
        return Image;
    }
    // Keying has to happen in plain ARGB, before the conversion at the end: premultiplying changes
    // the colour values of half-transparent pixels, while the premultiplied format is the one
    // QPainter blends fastest.
    QImage keyed = Image.convertToFormat(QImage::Format_ARGB32);
    if (Key.isValid()) {
        ReplaceColor(keyed, Key, Qt::transparent);
    }
    return keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Turns text lines into points, one point per line, so the order and number of lines are kept. "3,
// 7" gives (3,7), an empty line gives (0,0), and a part that is not a number counts as 0.
TDrawPointAry ParseOutline(const QStringList& Lines) {
    TDrawPointAry points;
    points.reserve(static_cast<std::size_t>(Lines.size()));
    for (const QString& raw : Lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            points.emplace_back(0, 0);
            continue;
        }
        // A line without a comma is read as y alone: "12" becomes (0,12), because toInt of the
        // empty x text is 0.
        const int comma = line.indexOf(QLatin1Char(','));
        const QString xText = comma < 0 ? QString() : line.left(comma);
        const QString yText = comma < 0 ? line : line.mid(comma + 1);
        points.emplace_back(xText.trimmed().toInt(), yText.trimmed().toInt());
    }
    return points;
}

// Derives the two inner LED rectangles from the corners of a port outline. It needs an outline
// with six different x values and four different y values. With x 2, 5, 9, 18, 22, 25 and y 2, 5,
// 8, 20 the left LED starts at 2 and is 4 wide, the right one starts at 22, and both have top 5
// and height 4. An empty outline leaves the pair as it was.
void FitToOutline(TInnerLed_Pair& Pair, const TDrawPointAry& Outline) {
    if (Outline.empty()) {
        return;
    }
    std::array<int, 6> xs;
    std::array<int, 4> ys;
    xs.fill(-1);
    ys.fill(-1);
    std::size_t nx = 0;
    std::size_t ny = 0;
    for (const QPoint& p : Outline) {
        // Keeps the first six different x values and, below, the first four different y values;
        // repeated corners and further values are passed over, so the arrays cannot overflow.
        if (nx < xs.size() &&
            std::find(xs.begin(), xs.begin() + static_cast<long>(nx), p.x()) == xs.begin() + static_cast<long>(nx)) {
            xs[nx++] = p.x();
        }
        if (ny < ys.size() &&
            std::find(ys.begin(), ys.begin() + static_cast<long>(ny), p.y()) == ys.begin() + static_cast<long>(ny)) {
            ys[ny++] = p.y();
        }
    }
    // The points arrive in drawing order around the shape, while the indices below count from left
    // to right and from top to bottom.
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    Pair.Led_L.Left = xs[0];
    // The plus one is there because both edge columns belong to the LED: from 2 to 5 are four
    // pixels.
    Pair.Led_L.Width = xs[1] - xs[0] + 1;
    Pair.Led_R.Left = xs[4];
    // The right LED copies the width of the left one, so the sixth x value does not influence the
    // result.
    Pair.Led_R.Width = Pair.Led_L.Width;
    Pair.Led_L.Top = ys[1];
    Pair.Led_L.Height = ys[2] - ys[1] + 1;
    Pair.Led_R.Top = Pair.Led_L.Top;
    Pair.Led_R.Height = Pair.Led_L.Height;
}

// ---- TSpeedLed

TSpeedLed::TSpeedLed(QWidget* Owner) : QWidget(Owner), FWork(NewWork(QSize(20, 20))) {
    resize(10, 10);
    // Qt no longer clears the widget before a paint, so DrawBox begins by filling the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Indexed by TLedColor, so the order of the entries has to follow that enum. DrawBox gets the
    // index from its state table.
    FColors = {kBlack,  QColor(255, 255, 230), kGreen, kYellow, kRed, kBlack, kBlack, kBlack,
               kSilver, QColor(255, 128, 128)};
}

void TSpeedLed::SetPortImages(TPortImages* Images) {
    if (FPortImages != Images) {
        FPortImages = Images;
        update();
    }
}

void TSpeedLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintGuarded([&] { PaintLed(painter); });
}

// Shows the LED either as a drawn shape, when owner drawing is on or no image set is attached, or
// as the picture the image set holds for the current speed.
void TSpeedLed::PaintLed(QPainter& Painter) {
    if (FOwnerDraw || FPortImages == nullptr) {
        DrawBoxGuarded([&] { DrawBox(Painter); });
        return;
    }
    const QImage* picture = FPortImages->LedPicture(FSpeed);
    // The pictures have transparent pixels, through which the picture of the previous speed would
    // still show without this clearing.
    FWork.fill(Qt::transparent);
    QSize size(0, 0);
    if (picture != nullptr && !picture->isNull()) {
        QPainter work(&FWork);
        work.drawImage(0, 0, *picture);
        size = picture->size();
    }
    // The size stays 0 by 0 when the set has no picture for this speed, and then nothing is drawn.
    if (!size.isEmpty()) {
        // Only the part of FWork covered by the picture is taken, and it is scaled to the whole
        // widget: an 8 by 8 picture fills a 10 by 10 LED.
        Painter.drawImage(rect(), FWork, QRect(QPoint(0, 0), size));
    }
}

void TSpeedLed::DrawBox(QPainter& Painter) {
    // Lays the background over the whole widget first, since circle and triangles leave corners
    // free.
    FillFramed(Painter, rect(), kGray, ColorBack());
    static constexpr std::array<TLedColor, 9> kByState = {lc_OFF, lc_OFF, lc_10,  lc_100, lc_1G,
                                                          lc_24G, lc_5G,  lc_10G, lc_40G};
    // The table is indexed by the port state and yields the colour slot. The first two states
    // share lc_OFF. A new state needs an entry here and in the similar tables of ColorOf and
    // LedPicture.
    Painter.setBrush(FColors[kByState[FSpeed]]);
    const int w = width();
    const int bottom = height() - 1;
    switch (FShape) {
    case led_Retc:
        Painter.drawRect(0, 0, w - 1, bottom);
        break;
    case led_Circle:
        Painter.drawEllipse(0, 0, w - 1, bottom);
        break;
    case led_TriAngleUp: {
        // Coordinates run to size minus one to stay inside the widget: at 10 by 10 the corners are
        // (0,9), (5,0) and (9,9).
        const QPoint points[] = {{0, bottom}, {w / 2, 0}, {w - 1, bottom}};
        Painter.drawPolygon(points, 3);
        break;
    }
    case led_TriAngleDn: {
        const QPoint points[] = {{0, 0}, {w / 2, bottom}, {w - 1, 0}};
        Painter.drawPolygon(points, 3);
        break;
    }
    }
}

// ---- colours

TPortColors::TPortColors(TPortImages& Owner)
    : FOwner(Owner), FColors{kGray,  kRed,   kGreen, QColor(255, 128, 0), kYellow, QColor(0, 0, 255),
                             kBlack, kBlack, kGray} {}

// Speed colours are looked up while painting and are not worked into any picture, so a repaint is
// enough after a change.
void TPortColors::Set(TSpeedColor Which, const QColor& Value) {
    if (FColors[Which] != Value) {
        FColors[Which] = Value;
        FOwner.RepaintPorts();
    }
}

QColor TPortColors::ColorOf(TPortState State) const {
    static constexpr std::array<TSpeedColor, 9> kByState = {sc_OFF, sc_OFF, sc_10,  sc_100, sc_1G,
                                                            sc_24G, sc_5G,  sc_10G, sc_40G};
    return FColors[kByState[State]];
}

TStateColors::TStateColors(TPortImages& Owner)
    : FOwner(Owner),
      FColors{kRed, kGray, kYellow, kBlack, kGreen, QColor(255, 128, 0), QColor(0, 0, 255), QColor(0, 0, 255), kBlack} {
}

// The colour must be stored before the call, because ApplyStateColor reads it back from this
// object to recolour the pictures.
void TStateColors::Set(TStateColor Which, const QColor& Value) {
    FColors[Which] = Value;
    FOwner.ApplyStateColor(Which);
}

// ---- TPortPainter

TPortPainter::TPortPainter(TPortImages& Owner) : FOwner(Owner) {}

// Outline settings have no effect on ports while the outline mode is off, so the repaint is saved
// then.
void TPortPainter::RepaintIfEnabled() {
    if (FEnable) {
        FOwner.RepaintPorts();
    }
}

void TPortPainter::SetDraw_Up(const QStringList& Lines) {
    FDraw_Up = Lines;
    // The whole outline is rebuilt rather than just the upper one, because the lower outline is a
    // mirror of it when no lines of its own are given.
    RebuildOutline();
}

void TPortPainter::SetDraw_Dn(const QStringList& Lines) {
    FDraw_Dn = Lines;
    FDn = ParseOutline(FDraw_Dn);
    RepaintIfEnabled();
}

void TPortPainter::SetEnable(bool Value) {
    if (FEnable != Value) {
        FEnable = Value;
        // Calls RepaintPorts directly: when the mode has just been switched off, RepaintIfEnabled
        // would do nothing and the ports would keep showing the outline.
        FOwner.RepaintPorts();
    }
}

void TPortPainter::SetRepainting(int& Field, int Value) {
    if (Field != Value) {
        Field = Value;
        RepaintIfEnabled();
    }
}

void TPortPainter::SetHeight(int Value) {
    SetRepainting(FHeight, Value);
}

void TPortPainter::SetWidth(int Value) {
    SetRepainting(FWidth, Value);
}

void TPortPainter::SetImgOffsetX(int Value) {
    SetRepainting(FImgOffsetX, Value);
}

void TPortPainter::SetImgOffsetY(int Value) {
    SetRepainting(FImgOffsetY, Value);
}

void TPortPainter::SetStretch(bool Value) {
    if (FStretch != Value) {
        FStretch = Value;
        RebuildOutline();
        RepaintIfEnabled();
    }
}

// A pair set by hand lasts until the next RebuildOutline, which recomputes it when the first
// registered port is a TSwitchPort and the outline is not empty.
void TPortPainter::SetLed_UpPort(const TInnerLed_Pair& Pair) {
    FLed_UpPort = Pair;
    RepaintIfEnabled();
}

void TPortPainter::SetLed_DnPort(const TInnerLed_Pair& Pair) {
    FLed_DnPort = Pair;
    RepaintIfEnabled();
}

// Centres the flag in the port, one pixel to the right. For a 28 by 24 set and a 10 by 10 flag
// this gives x = 14 - 5 + 1 = 10 and y = 12 - 5 = 7. It has to be repeated when the flag picture
// changes.
void TPortPainter::ComputeFlagPlace() {
    const QImage& flag = FOwner.Picture(pp_AttckFlag);
    FFlag = QPoint(FOwner.Width() / 2 - flag.width() / 2 + 1, FOwner.Height() / 2 - flag.height() / 2);
}

// Recomputes what depends on the outline lines, in this order: flag place, upper outline, lower
// outline, and last the LED rectangles, which are fitted to the two finished outlines.
void TPortPainter::RebuildOutline() {
    if (FOwner.Picture(pp_AttckFlag).width() > 0) {
        ComputeFlagPlace();
    }
    FUp = ParseOutline(FDraw_Up);
    if (FDraw_Dn.isEmpty()) {
        FDn = FUp;
        for (QPoint& p : FDn) {
            // Mirrors top to bottom within the picture height. At height 24, y = 3 becomes 20 and
            // y = 0 becomes 23; the minus one keeps the result on the last row.
            p.setY(FOwner.Height() - p.y() - 1);
        }
    } else {
        FDn = ParseOutline(FDraw_Dn);
    }
    const std::vector<TCustomPort*> ports = FOwner.Ports();
    // The first registered port decides for the whole set. If it is another kind of port, or none
    // is registered yet, the LED pairs keep their values.
    if (!ports.empty() && qobject_cast<TSwitchPort*>(ports.front()) != nullptr) {
        FitToOutline(FLed_UpPort, FUp);
        FitToOutline(FLed_DnPort, FDn);
    }
}

// Draws the LEDs, then the outline, then the blinking flag, so later parts lie on top. Without a
// link only the grey LEDs can appear.
void TPortPainter::DrawOutline(QPainter& Painter, const TCustomPort& Port) const {
    if (!FEnable) {
        return;
    }
    const TStateColors& colors = FOwner.Color_State();
    const auto* jack = qobject_cast<const TSwitchPort*>(&Port);
    const QColor frame = colors.Frame();
    // Uplink wins over PoE, and PoE over the plain link colour. The PoE state exists only on a
    // TSwitchPort, hence the check of the cast pointer.
    QColor state = colors.link();
    if (Port.IsUplink()) {
        state = colors.Uplink();
    } else if (jack != nullptr && jack->POEPowerEnable() == pls_ON) {
        state = colors.PoE();
    }
    const bool down = Port.PortStyle() == ps_Down;
    const TDrawPointAry& outline = down ? FDn : FUp;
    const TInnerLed_Pair& pair = down ? FLed_DnPort : FLed_UpPort;
    const bool link = Port.HasLink();
    const QPoint offset(FImgOffsetX, FImgOffsetY);

    // Inner LEDs are left out when a separate link LED widget shows the link already, or when
    // lo_Link is not among the options.
    if (jack != nullptr && Port.LinkLED() == nullptr && (Port.LedOptions() & lo_Link) != 0) {
        const auto ledRect = [&](const TLed_Rect& r) {
            return QRect(r.Left, r.Top, r.Width, r.Height).translated(offset);
        };
        if (link) {
            FillFramed(Painter, ledRect(pair.Led_L), frame, kGreen);
        } else {
            FillFramed(Painter, ledRect(pair.Led_L), kSilver, kGray);
        }
        if (!link) {
            // Without a link the right LED is grey like the left one. With a link it shows the
            // speed colour, but only if lo_POE or lo_Speed is set; otherwise its place stays
            // empty.
            FillFramed(Painter, ledRect(pair.Led_R), kSilver, kGray);
        } else if ((Port.LedOptions() & (lo_POE | lo_Speed)) != 0) {
            FillFramed(Painter, ledRect(pair.Led_R), frame, FOwner.Color_Speed().ColorOf(Port.PortState()));
        }
    }
    if (link && !outline.empty()) {
        const int cx = FOwner.Width() / 2;
        const int cy = FOwner.Height() / 2;
        Painter.setBrush(Qt::NoBrush);
        // Draws three nested lines: the outermost in the frame colour, the two inside it in the
        // state colour, which together give a coloured border two pixels wide.
        for (int inset = 0; inset <= 2; ++inset) {
            std::vector<QPoint> moved;
            moved.reserve(outline.size());
            for (const QPoint& p : outline) {
                // Each point moves towards the centre. With a width of 28 the centre is 14, so at
                // inset 2 the point x = 25 becomes 23 and x = 2 becomes 4. A point exactly on the
                // centre counts as left or top and moves right or down.
                const int x = p.x() > cx ? p.x() - inset : p.x() + inset;
                const int y = p.y() > cy ? p.y() - inset : p.y() + inset;
                moved.emplace_back(QPoint(x, y) + offset);
            }
            Painter.setPen(inset == 0 ? frame : state);
            // A polyline is not closed by Qt, so the outline has to repeat its first point at the
            // end if the shape should be closed.
            Painter.drawPolyline(moved.data(), static_cast<int>(moved.size()));
        }
    }
    if (link && Port.MdsDetecting() && Port.BlinkPhase()) {
        // The flag is nudged off the centre according to the port's direction: from (10,7) it goes
        // to (11,6) for a down port and to (9,9) for an up port.
        const QPoint at = down ? FFlag + QPoint(1, -1) : FFlag + QPoint(-1, 2);
        Painter.drawImage(at, FOwner.Drawable(pp_AttckFlag));
    }
}

// ---- TPortImages

TPortImages::TPortImages(QObject* Parent)
    : QObject(Parent), FColor_Speed(*this), FColor_State(*this), FPortPainter(*this) {}

TPortImages::~TPortImages() {
    // The ports keep painting, without this set.
    RepaintPorts();
}

// Keeps two versions of each picture: FPictures with its colours intact, as the source for later
// recolouring and rekeying, and FDrawable with the key colour transparent, for painting.
void TPortImages::SetKeyed(TPortPicture Which, const QImage& Image, const QColor& Key) {
    FPictures[Which] = Opaque(Image);
    FDrawable[Which] = KeyedTransparent(FPictures[Which], Key);
}

void TPortImages::SetDerived(TDerivedPicture Which, QImage Image) {
    FDerived[Which] = std::move(Image);
    FDerivedDrawable[Which] = KeyedTransparent(FDerived[Which], Qt::white);
}

// The table follows the order of the port states. The pointer leads into this set, so it is valid
// only as long as the set lives, and the picture behind it may be null.
const QImage* TPortImages::LedPicture(TPortState Speed) const {
    static constexpr std::array<TPortPicture, 9> kByState = {pp_PortDown, pp_PortOff, pp_LED_10,  pp_LED_100, pp_LED_1G,
                                                             pp_LED_24G,  pp_LED_5G,  pp_LED_10G, pp_LED_40G};
    return &FDrawable[kByState[Speed]];
}

// Stores a picture and everything computed from it. A selected picture also yields the link,
// uplink and PoE variants of its direction, and the flag gets a new place.
void TPortImages::SetPicture(TPortPicture Which, const QImage& Image) {
    // Equal cache keys mean the same shared image data, so there is nothing to do. A null picture
    // goes through even then, and an equal picture held in separate memory is processed again.
    if (Image.cacheKey() == FPictures[Which].cacheKey() && !Image.isNull()) {
        return;
    }
    switch (Which) {
    case pp_Selected_UP:
    case pp_Selected_DN: {
        const bool up = Which == pp_Selected_UP;
        SetKeyed(Which, Image, Qt::white);
        QImage link = FPictures[Which];
        // The down pictures of uplink and PoE start from the new picture itself, the up ones from the link
        // picture with its corner in the background colour.
        QImage base = link;
        if (!link.isNull()) {
            ReplaceColor(link, Corner(link), FColor_State.BackGround());
            if (up) {
                base = link;
            }
        }
        QImage uplink = base;
        QImage poe = base;
        if (!Image.isNull()) {
            // Pure green (0,255,0) in the selected picture marks the area that takes the state
            // colour. Each variant is recoloured from its own copy.
            ReplaceColor(link, kGreen, FColor_State.link());
            ReplaceColor(uplink, kGreen, FColor_State.Uplink());
            ReplaceColor(poe, kGreen, FColor_State.PoE());
        }
        SetDerived(up ? dp_LinkUp : dp_LinkDn, link);
        SetDerived(up ? dp_UplinkUp : dp_UplinkDn, uplink);
        SetDerived(up ? dp_PoEUp : dp_PoEDn, poe);
        break;
    }
    case pp_AttckFlag:
        // The flag is keyed by its own corner colour instead of white, and its place depends on
        // its size, so it is recomputed at once.
        SetKeyed(Which, Image, Corner(Image));
        FPortPainter.ComputeFlagPlace();
        break;
    default:
        SetKeyed(Which, Image, Qt::white);
        break;
    }
    RepaintPorts();
}

// Rebuilds the derived pictures of one direction from the stored selected picture. If that is
// missing, the derived ones stay as they are.
void TPortImages::BuildDerived(bool Up, bool FromCorner) {
    const QImage& selected = FPictures[Up ? pp_Selected_UP : pp_Selected_DN];
    if (selected.isNull()) {
        return;
    }
    QImage link = selected;
    if (FromCorner) {
        ReplaceColor(link, Corner(link), FColor_State.BackGround());
    }
    QImage uplink = link;
    QImage poe = link;
    ReplaceColor(uplink, kGreen, FColor_State.Uplink());
    ReplaceColor(poe, kGreen, FColor_State.PoE());
    SetDerived(Up ? dp_LinkUp : dp_LinkDn, link);
    SetDerived(Up ? dp_UplinkUp : dp_UplinkDn, uplink);
    SetDerived(Up ? dp_PoEUp : dp_PoEDn, poe);
}

// Brings everything derived up to date once pictures, colours and outline lines are in place.
// Passing the stored pictures back to SetKeyed keeps their colours and renews only the transparent
// versions.
void TPortImages::Loaded() {
    SetKeyed(pp_AttckFlag, FPictures[pp_AttckFlag], Corner(FPictures[pp_AttckFlag]));
    FPortPainter.ComputeFlagPlace();
    BuildDerived(true, true);
    BuildDerived(false, true);
    FPortPainter.RebuildOutline();
    // In the outline mode the corner colour of the normal pictures becomes transparent instead of
    // white, so that the background DrawPortOutline fills in first shows through.
    if (FPortPainter.Enable()) {
        SetKeyed(pp_Normal_UP, FPictures[pp_Normal_UP], Corner(FPictures[pp_Normal_UP]));
        SetKeyed(pp_Normal_DN, FPictures[pp_Normal_DN], Corner(FPictures[pp_Normal_DN]));
    }
}

void TPortImages::ApplyStateColor(TStateColor Which) {
    const auto rebuild = [&](TDerivedPicture Up, TDerivedPicture Down, const QColor& Color) {
        for (const bool up : {true, false}) {
            // Starts from the selected picture and not from the last derived one, because there
            // the green marking has already been replaced and could not be found again.
            QImage picture = FPictures[up ? pp_Selected_UP : pp_Selected_DN];
            ReplaceColor(picture, kGreen, Color);
            SetDerived(up ? Up : Down, picture);
        }
    };
    switch (Which) {
    case stc_BackGround:
        for (const TPortPicture normal : {pp_Normal_UP, pp_Normal_DN}) {
            QImage picture = FPictures[normal];
            // The recoloured picture is stored as the new source. Its corner then holds the
            // current background colour, so the next change finds the right pixels through the
            // corner again.
            ReplaceColor(picture, Corner(picture), FColor_State.BackGround());
            // In the outline mode the corner stays the transparent colour.
            SetKeyed(normal, picture, FPortPainter.Enable() ? Corner(picture) : QColor(Qt::white));
        }
        break;
    case stc_link:
        rebuild(dp_LinkUp, dp_LinkDn, FColor_State.link());
        break;
    case stc_Uplink:
        rebuild(dp_UplinkUp, dp_UplinkDn, FColor_State.Uplink());
        break;
    case stc_PoE:
        rebuild(dp_PoEUp, dp_PoEDn, FColor_State.PoE());
        break;
    // The remaining state colours are read while painting and are not part of these pictures, so
    // the repaint below is all they need.
    default:
        break;
    }
    RepaintPorts();
}

void TPortImages::RegisterPort(TCustomPort* Port) {
    FPorts.Register(Port);
}

void TPortImages::UnregisterPort(TCustomPort* Port) {
    FPorts.Unregister(Port);
}

std::vector<TCustomPort*> TPortImages::Ports() const {
    return FPorts.Snapshot();
}

void TPortImages::RepaintPorts() const {
    FPorts.ForEach([](TCustomPort* Port) { Port->update(); });
}

// ---- TInnerLedPos

TInnerLedPos::TInnerLedPos(QObject* Parent) : QObject(Parent) {}

TInnerLedPos::~TInnerLedPos() {
    for (TCustomPort* port : FPorts.Take()) {
        // update only queues a paint, so the ports are drawn later and not in the middle of this
        // destructor.
        port->update();
    }
}

int TInnerLedPos::PortCount() const {
    return FPorts.Count();
}

void TInnerLedPos::RegisterPort(TCustomPort* Port) {
    FPorts.Register(Port);
}

void TInnerLedPos::UnregisterPort(TCustomPort* Port) {
    FPorts.Unregister(Port);
}

// The ports repaint outside the lock.
void TInnerLedPos::SetField(int& Field, int Value) {
    if (Field == Value) {
        return;
    }
    Field = Value;
    for (TCustomPort* port : FPorts.Snapshot()) {
        port->update();
    }
}

// ---- TCustomPort

TCustomPort::TCustomPort(QWidget* Parent) : QWidget(Parent), FWork(NewWork(QSize(28, 24))) {
    resize(28, 24);
    // The picture area matches the start size of the widget and of FWork; SetImages replaces it
    // with the size of the image set.
    FPictureRect = QRect(0, 0, 28, 24);
    // The number reads at the panel's normal size: digits about 8 pixels high, bold.
    QFont small = font();
    small.setPixelSize(11);
    small.setBold(true);
    setFont(small);
}

// Leaves both registers, since they hold plain pointers and would otherwise call update on a
// destroyed port.
TCustomPort::~TCustomPort() {
    if (FInnerLedPos != nullptr) {
        FInnerLedPos->UnregisterPort(this);
    }
    if (FImages != nullptr) {
        FImages->UnregisterPort(this);
    }
}

void TCustomPort::SetAdminState(TUpDnState Value) {
    StoreAndRepaint(FAdminState, Value);
}

void TCustomPort::SetDescript(const QString& Value) {
    FDescript = Value;
    setToolTip(Value);
}

void TCustomPort::SetPortID(int Value) {
    if (FPortID == Value) {
        return;
    }
    FPortID = Value;
    // The internal number takes the first port number set while it is still below 1 and then keeps
    // it: from 0, setting 5 and later 7 leaves it at 5.
    if (FInternalNo < 1) {
        FInternalNo = Value;
    }
    update();
}

// Finds the highest number among the sibling ports of the same kind and adds one. Gaps are not
// filled: 1, 2 and 5 give 6. Without siblings or without a parent the result is 1. SameKind
// decides which ports count.
int TCustomPort::NextOfKind() const {
    int largest = 0;
    if (parentWidget() != nullptr) {
        for (QObject* child : parentWidget()->children()) {
            const auto* port = qobject_cast<const TCustomPort*>(child);
            if (port != nullptr && port != this && SameKind(*port)) {
                largest = std::max(largest, port->FPortID);
            }
        }
    }
    return largest + 1;
}

void TCustomPort::SetSpeedLED(TSpeedLed* Led) {
    FSpeedLED = Led;
    if (Led != nullptr) {
        Led->SetSpeed(FPortState);
        Led->update();
    }
    // The port itself changes too, because a switch port leaves out its inner speed LED while a
    // separate one is attached.
    update();
}

void TCustomPort::SetLinkLED(TSpeedLed* Led) {
    FLinkLED = Led;
    if (Led != nullptr) {
        Led->SetSpeed(FPortState);
        Led->update();
    }
}

void TCustomPort::SetRtk_PoeLED(TSpeedLed* Led) {
    FRtk_PoeLED = Led;
    if (Led != nullptr) {
        Led->update();
    }
}

// Takes over a new state and announces it twice: OnChange comes with the state stored but the port
// not yet redrawn, OnChanged after the redraw. There is no test for an equal value, so both
// signals are sent on every call.
void TCustomPort::SetPortState(TPortState Value) {
    FPortState = Value;
    if (FSpeedLED != nullptr) {
        FSpeedLED->SetSpeed(Value);
    }
    Q_EMIT OnChange(this);
    if (FLinkLED != nullptr) {
        // The link LED tells only link from no link: a port with a link shows pst_100 there
        // whatever its real speed, a port without one pst_Down.
        FLinkLED->SetSpeed(kro::ports::HasLink(Value) ? pst_100 : pst_Down);
    }
    if (Value == pst_Down) {
        raise();
    }
    // repaint draws at once instead of queueing, so a visible port already shows the new state
    // when OnChanged arrives.
    repaint();
    Q_EMIT OnChanged(this);
}

// Asks the image set for the colour; a port without a set falls back to the fixed colours below.
QColor TCustomPort::StateColor(TStateColor Which) const {
    if (FImages != nullptr) {
        return FImages->Color_State().Get(Which);
    }
    switch (Which) {
    case stc_AdminState:
        return kRed;
    case stc_BackGround:
        return kGray;
    case stc_Frame:
        return kBlack;
    case stc_link:
        return kGreen;
    case stc_Uplink:
    case stc_UplinkOutline:
        return QColor(0, 0, 255);
    case stc_Select:
        return kYellow;
    case stc_PoE:
        return QColor(255, 127, 39);
    case stc_Disable:
    case stc_Count:
        break;
    }
    return kGray;
}

// The colour belongs to the image set, so a change reaches all ports registered there. Without a
// set the call has no effect.
void TCustomPort::SetStateColor(TStateColor Which, const QColor& Value) {
    if (FImages != nullptr) {
        FImages->Color_State().Set(Which, Value);
    }
}

void TCustomPort::SetInnerLedPos(TInnerLedPos* Pos) {
    if (FInnerLedPos != nullptr) {
        FInnerLedPos->UnregisterPort(this);
    }
    FInnerLedPos = Pos;
    if (Pos != nullptr) {
        Pos->RegisterPort(this);
    }
    update();
}

void TCustomPort::SetLedOptions(TLedOptions Value) {
    StoreAndRepaint(FLedOptions, Value);
}

void TCustomPort::SetComboPort(TCustomPort* Port) {
    if (FComboPort != nullptr) {
        // The old partner is released before the new one is marked. In this order, setting the
        // same port again leaves it marked as slave.
        FComboPort->FIsComboSlave = false;
    }
    FComboPort = Port;
    if (Port != nullptr) {
        Port->FIsComboSlave = true;
    }
}

void TCustomPort::SetImages(TPortImages* Images) {
    if (FImages != nullptr) {
        FImages->UnregisterPort(this);
    }
    FImages = Images;
    if (Images != nullptr) {
        Images->RegisterPort(this);
        FPictureRect = QRect(0, 0, Images->Width(), Images->Height());
        // The work image follows the picture size here; the paint methods that need the widget
        // size instead check it and replace the image.
        FWork = NewWork(FPictureRect.size());
    } else {
        FWork.fill(ColorBack());
    }
    update();
}

void TCustomPort::SetMdsDetecting(bool Value) {
    FMdsDetecting = Value;
    // Starting detection shows the mark at once instead of waiting for the first toggle, and
    // ending it hides the mark.
    FBlink = Value;
    update();
}

void TCustomPort::SetIsUplink(bool Value) {
    FIsUplink = Value;
    update();
}

void TCustomPort::ToggleBlink() {
    if (FMdsDetecting) {
        FBlink = !FBlink;
        repaint();
    }
}

bool TCustomPort::event(QEvent* Event) {
    // The toggle comes in as an event, which may be posted from another thread; the repaint still
    // runs in the widget's own thread.
    if (Event->type() == kToggleBlinkEvent) {
        ToggleBlink();
        return true;
    }
    return QWidget::event(Event);
}

void TCustomPort::enterEvent(QEnterEvent* Event) {
    QWidget::enterEvent(Event);
    FHover = true;
    Q_EMIT PortMouseEnter(FPortID, this);
    update();
}

void TCustomPort::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    FHover = false;
    // Leaving reports port number 0, entering the real one, so a listener can tell "no port" from
    // the number alone.
    Q_EMIT PortMouseLeave(0, this);
    update();
}

void TCustomPort::mousePressEvent(QMouseEvent* Event) {
    QWidget::mousePressEvent(Event);
    if (Event->button() == Qt::LeftButton || Event->button() == Qt::MiddleButton) {
        setFocus();
    } else if (Event->button() == Qt::RightButton) {
        setFocus();
        PopupAtPort();
    }
}

void TCustomPort::PopupAtPort() {
    if (FDropdownMenu == nullptr) {
        return;
    }
    QPoint at(x() + width(), y());
    if (QWidget* parent = parentWidget()) {
        at = parent->mapToGlobal(QPoint(x() + width() + parent->x(), parent->y() + y()));
    }
    // Listeners get two chances to fill the menu: before the port number is stored in its Tag
    // property, and after, when they can read it from there.
    Q_EMIT OnGetPopupText(this);
    update();
    FDropdownMenu->setProperty("Tag", FPortID);
    Q_EMIT PopupPreparing(this);
    // The menu is tested again because a slot of the signals above may have taken it away from the
    // port.
    if (FDropdownMenu != nullptr) {
        FDropdownMenu->popup(at);
    }
}

// The first matching rule wins: shut down, then mouse over the port, then no link, then detection
// running, and silver for a normal linked port.
QColor TCustomPort::NumberColor(const QColor& AdminDown) const {
    if (FAdminState == uds_Down) {
        return AdminDown;
    }
    if (FHover) {
        return kYellow;
    }
    if (!HasLink()) {
        return kGray;
    }
    return FMdsDetecting ? kYellow : kSilver;
}

void TCustomPort::DrawNumber(QPainter& Painter, const QRect& Rect, const QColor& AdminDown) const {
    if (!FShowID || NumberHidden()) {
        return;
    }
    const QString text = NumberText();
    // The digits sit on a plate of their own, so that they read the same on every picture and link colour; a port
    // that is shut down has a plate of the admin-down colour with white digits.
    const QFontMetrics metrics(font());
    // The plate is two pixels larger than the digits on each side: a text 14 wide with capitals 8
    // high gets a plate of 18 by 12.
    const QSize plateSize(metrics.horizontalAdvance(text) + 4, metrics.capHeight() + 4);
    QRect plate(QPoint(0, 0), plateSize);
    plate.moveCenter(Rect.center());
    // Callers pass a rectangle moved by some pixels, so the plate may reach past the widget and is
    // cut at its edge. TextDontClip below keeps the digits whole even then.
    plate = plate.intersected(rect());
    const bool down = FAdminState == uds_Down;
    Painter.save();
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(down ? AdminDown : kNumberPlate);
    Painter.drawRect(plate);
    Painter.setPen(down ? QColor(Qt::white) : NumberColor(AdminDown));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawText(plate, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    Painter.restore();
}

// The frame appears under the mouse in any case; keyboard focus counts only when the caller asks
// for it.
void TCustomPort::DrawFocusFrame(QPainter& Painter, const QRect& Rect, bool WithFocus) const {
    if (FHover || (WithFocus && hasFocus())) {
        DrawBoxGuarded([&] { FillFramed(Painter, Rect, ColorSelect(), Qt::NoBrush); });
    }
}

QColor TCustomPort::SpeedColor() const {
    if (FImages != nullptr) {
        return FImages->Color_Speed().ColorOf(FPortState);
    }
    switch (FPortState) {
    case pst_10:
        return QColor(255, 255, 230);
    case pst_100:
        return QColor(255, 128, 0);
    case pst_1G:
    case pst_24G:
    case pst_5G:
        return kGreen;
    case pst_10G:
        return kYellow;
    case pst_40G:
        return QColor(255, 127, 39);
    case pst_Down:
    case pst_Off:
        break;
    }
    return kSilver;
}

bool TCustomPort::PainterEnabled() const {
    return FImages != nullptr && FImages->PortPainter().Enable();
}

void TCustomPort::paintEvent(QPaintEvent*) {
    QPainter screen(this);
    PaintGuarded([&] { Paint(screen); });
}

void TCustomPort::Paint(QPainter& Screen) {
    // PainterEnabled is true only with an image set attached, which is why DrawPortOutline can use
    // FImages without a test of its own.
    if (PainterEnabled()) {
        DrawPortOutline(Screen);
    } else {
        DrawPortPicture(Screen);
    }
}

// ---- TSwitchPort

TSwitchPort::TSwitchPort(QWidget* Parent) : TCustomPort(Parent) {
    FPortStyle = ps_Down;
    FInterfaceType = it_fe;
    FPortID = NextPortID();
}

bool TSwitchPort::SameKind(const TCustomPort& Other) const {
    return qobject_cast<const TSwitchPort*>(&Other) != nullptr;
}

void TSwitchPort::resizeEvent(QResizeEvent* Event) {
    TCustomPort::resizeEvent(Event);
    FWork = NewWork(size());
}

// Draws the link LED on the left and the speed or PoE LED on the right into FWork. Each is skipped
// when a separate LED widget is attached for it or its option is off. Positions come from
// FInnerLedPos if there is one, otherwise from the size of FWork.
void TSwitchPort::DrawOwnLeds(QPainter& Painter) {
    const bool link = HasLink();
    const bool down = FPortStyle == ps_Down;
    const int w = FWork.width();
    const int h = FWork.height();
    const QColor outline = link ? kBlack : kGray;
    if (FLinkLED == nullptr && (FLedOptions & lo_Link) != 0) {
        QRect r;
        if (FInnerLedPos != nullptr) {
            r = QRect(FInnerLedPos->Left_X(), down ? FInnerLedPos->Dn_Top() : FInnerLedPos->Up_Top(),
                      FInnerLedPos->Width(), FInnerLedPos->Height());
        } else {
            int left = 1;
            int right = 8;
            const int top = down ? h - 8 : 3;
            // The LED is 6 by 5 pixels either way and sits one pixel further right without a link:
            // columns 1 to 6 with a link, 2 to 7 without. In a 24 pixel high down port its top is
            // 16.
            if (link) {
                right -= 1;
            } else {
                left += 1;
            }
            r = QRect(QPoint(left, top), QPoint(right - 1, top + 4));
        }
        FillFramed(Painter, r, outline, SpeedColor());
    }
    if (FSpeedLED == nullptr && (FLedOptions & (lo_POE | lo_Speed)) != 0) {
        QRect r;
        if (FInnerLedPos != nullptr) {
            r = QRect(FInnerLedPos->Right_X() + FOffset_R_Led_X, down ? FInnerLedPos->Dn_Top() : FInnerLedPos->Up_Top(),
                      FInnerLedPos->Width(), FInnerLedPos->Height());
        } else {
            int top = down ? h - 8 : 3;
            // Without a link the LED moves one pixel towards the middle: at height 24 from 16 to
            // 15 in a down port, from 3 to 4 in an up port.
            if (!link) {
                top += down ? -1 : 1;
            }
            r = QRect(w - 7 + FOffset_R_Led_X, top, 5, 4);
        }
        QColor fill = SpeedColor();
        // lo_POE takes precedence over lo_Speed: the LED then shows the PoE colour while the port
        // has a link and its power is on, and grey otherwise.
        if ((FLedOptions & lo_POE) != 0) {
            fill = link && FPOEPowerEnable == pls_ON ? ColorPoE() : kGray;
            FillFramed(Painter, r, ColorFrame(), Qt::NoBrush);
        }
        FillFramed(Painter, r, outline, fill);
    }
}

void TSwitchPort::DrawPortPicture(QPainter& Screen) {
    const QRect client = rect();
    if (FImages == nullptr) {
        Screen.fillRect(client, ColorBack());
        return;
    }
    // SetImages gives FWork the picture size. Here it must match the widget, because DrawOwnLeds
    // measures from the edges of FWork and the result is copied unscaled.
    if (FWork.size() != size()) {
        FWork = NewWork(size());
    }
    FWork.fill(Qt::transparent);
    const bool down = FPortStyle == ps_Down;
    {
        // The inner block ends this painter before FWork is drawn to the screen.
        QPainter work(&FWork);
        const QImage* picture = nullptr;
        // Without a link the normal picture is used; with one, uplink goes before PoE and PoE
        // before the plain link, the same order as in the outline mode.
        if (!HasLink()) {
            picture = &FImages->Drawable(down ? pp_Normal_DN : pp_Normal_UP);
        } else if (FIsUplink) {
            picture = &FImages->Derived(down ? dp_UplinkDn : dp_UplinkUp);
        } else if (FPOEPowerEnable == pls_ON) {
            picture = &FImages->Derived(down ? dp_PoEDn : dp_PoEUp);
        } else {
            picture = &FImages->Derived(down ? dp_LinkDn : dp_LinkUp);
        }
        if (!picture->isNull()) {
            work.drawImage(client, *picture);
        }
        if (HasLink() && FMdsDetecting && FBlink) {
            work.drawImage(down ? QPoint(10, 4) : QPoint(8, 7), FImages->Drawable(pp_PortDown));
        }
        DrawOwnLeds(work);
    }
    Screen.drawImage(0, 0, FWork);
    // The number moves away from the LED row: up by 4 in a down port, whose LEDs sit at the
    // bottom, and down by 4 in an up port.
    DrawNumber(Screen, client.translated(0, down ? -4 : 4), kRed);
    DrawFocusFrame(Screen, client);
}

void TSwitchPort::DrawPortOutline(QPainter& Screen) {
    const QRect client = rect();
    if (FWork.size() != size()) {
        FWork = NewWork(size());
    }
    const TPortPainter& painter = FImages->PortPainter();
    const bool down = FPortStyle == ps_Down;
    // The fill shows wherever the normal picture is transparent or, unstretched, does not reach.
    FWork.fill(ColorBack());
    {
        QPainter work(&FWork);
        const QImage& picture = FImages->Drawable(down ? pp_Normal_DN : pp_Normal_UP);
        if (!picture.isNull()) {
            if (painter.Stretch()) {
                work.drawImage(client, picture);
            } else {
                work.drawImage(painter.ImgOffsetX(), painter.ImgOffsetY(), picture);
            }
        }
        painter.DrawOutline(work, *this);
        // A number of one digit is moved one pixel to the right.
        QRect number = client.translated(FPortID < 10 ? 1 : 0, down ? -4 : 5);
        DrawNumber(work, number, kRed);
        DrawFocusFrame(work, client);
    }
    Screen.drawImage(client, FWork);
}

// ---- TSFP_Port

TSFP_Port::TSFP_Port(QWidget* Parent) : TCustomPort(Parent) {
    resize(28, 19);
    FPortType = pt_SFP;
    FInterfaceType = it_ge;
    FPortID = NextPortID();
}

bool TSFP_Port::SameKind(const TCustomPort& Other) const {
    return qobject_cast<const TSFP_Port*>(&Other) != nullptr;
}

// Goes straight to the picture, so this kind of port ignores the outline mode even when the image
// set has it switched on.
void TSFP_Port::Paint(QPainter& Screen) {
    DrawPortPicture(Screen);
}

void TSFP_Port::DrawPortPicture(QPainter& Screen) {
    const QRect client = rect();
    if (FImages == nullptr) {
        DrawBoxGuarded([&] { FillFramed(Screen, client, kBlack, ColorBack()); });
        return;
    }
    const bool down = FPortStyle == ps_Down;
    // Composes at picture size and scales at the end, for example from 28 by 24 to a widget of 28
    // by 19. The minimum of 1 matches NewWork; with a size of 0 the comparison below would fail on
    // every paint and create a new image each time.
    const QSize size(std::max(1, FImages->Width()), std::max(1, FImages->Height()));
    if (FWork.size() != size) {
        FWork = NewWork(size);
    }
    FWork.fill(Qt::transparent);
    {
        QPainter work(&FWork);
        const QImage* picture = nullptr;
        if (!HasLink()) {
            picture = &FImages->Drawable(down ? pp_Normal_DN : pp_Normal_UP);
        } else if (FIsUplink) {
            picture = &FImages->Derived(down ? dp_UplinkDn : dp_UplinkUp);
        } else {
            picture = &FImages->Drawable(down ? pp_Selected_DN : pp_Selected_UP);
        }
        if (!picture->isNull()) {
            work.drawImage(0, 0, *picture);
        }
        if (HasLink() && FMdsDetecting && FBlink) {
            work.drawImage(down ? QPoint(10, 4) : QPoint(8, 4), FImages->Drawable(pp_PortDown));
        }
    }
    Screen.drawImage(client, FWork);
    const int shift = FSmallType ? 0 : (down ? -4 : 4);
    // Number and frame are drawn after the scaling, directly on the screen, so the digits are not
    // squeezed.
    DrawNumber(Screen, client.translated(0, shift), kRed);
    DrawFocusFrame(Screen, client);
}

// ---- TSFPQ_Port

TSFPQ_Port::TSFPQ_Port(QWidget* Parent) : TCustomPort(Parent) {
    resize(50, 24);
    FInterfaceType = it_xe;
    FPortID = NextPortID();
}

bool TSFPQ_Port::SameKind(const TCustomPort& Other) const {
    return qobject_cast<const TSFPQ_Port*>(&Other) != nullptr;
}

// A number already used by a sibling TSFP_Port is not accepted: the port beeps and takes
// NextPortID instead. Without a parent, or for the number it already has, nothing happens.
void TSFPQ_Port::SetPortID(int Value) {
    if (parentWidget() == nullptr || Value == FPortID) {
        return;
    }
    for (QObject* child : parentWidget()->children()) {
        const auto* sfp = qobject_cast<const TSFP_Port*>(child);
        if (sfp != nullptr && sfp->PortID() == Value) {
            QApplication::beep();
            Value = NextPortID();
            break;
        }
    }
    TCustomPort::SetPortID(Value);
}

// Draws this port from lines alone: an outer frame, and with a link a second frame inside it in
// the uplink or link colour. The image set is needed only for the blinking mark, so a port without
// one still works.
void TSFPQ_Port::Paint(QPainter& Screen) {
    const QRect client = rect();
    if (FWork.size() != size()) {
        FWork = NewWork(size());
    }
    FWork.fill(ColorBack());
    const bool down = FPortStyle == ps_Down;
    {
        QPainter work(&FWork);
        DrawBoxGuarded([&] { FillFramed(work, client, ColorFrame(), Qt::NoBrush); });
        if (HasLink()) {
            const QColor inner = FIsUplink ? ColorUplink() : Colorlink();
            // Each side moves in by one pixel: a 50 by 24 port gets an inner frame of 48 by 22 at
            // (1,1), which leaves the outer frame visible.
            DrawBoxGuarded([&] { FillFramed(work, client.adjusted(1, 1, -1, -1), inner, Qt::NoBrush); });
            if (FMdsDetecting && FBlink && FImages != nullptr) {
                work.drawImage(down ? QPoint(10, 4) : QPoint(8, 4), FImages->Drawable(pp_PortDown));
            }
        }
        DrawNumber(work, client, ColorAdminState());
    }
    Screen.drawImage(0, 0, FWork);
    DrawFocusFrame(Screen, client);
}

// ---- TWifi_Port

TWifi_Port::TWifi_Port(QWidget* Parent) : TCustomPort(Parent) {
    FPortID = NextPortID();
}

bool TWifi_Port::SameKind(const TCustomPort&) const {
    // Every port counts as the same kind here, so the next number lies above those of all sibling
    // ports, whatever their class.
    return true;
}

void TWifi_Port::SetPortID(int Value) {
    if (parentWidget() == nullptr || Value == FPortID) {
        return;
    }
    for (QObject* child : parentWidget()->children()) {
        const auto* port = qobject_cast<const TCustomPort*>(child);
        // Unlike the check in TSFPQ_Port, this one covers sibling ports of any class. The port
        // itself has to be skipped, because it is among the parent's children.
        if (port != nullptr && port != this && port->PortID() == Value) {
            QApplication::beep();
            Value = NextPortID();
            break;
        }
    }
    TCustomPort::SetPortID(Value);
}

void TWifi_Port::SetAttackFlagImage(QLabel* Image) {
    FAttackFlagImage = Image;
    if (Image != nullptr) {
        const QSize flag = Image->pixmap().size();
        // The mark is centred by the port's size at this moment, so the port should have its final
        // size before the call. A 10 by 10 flag in a 28 by 24 port goes to (9,7).
        FMark = QPoint(width() / 2 - flag.width() / 2, height() / 2 - flag.height() / 2);
    }
    update();
}

void TWifi_Port::SetLinkOnImage(QLabel* Image) {
    FLinkOnImage = Image;
    update();
}

void TWifi_Port::SetLinkOffImage(QLabel* Image) {
    FLinkOffImage = Image;
    update();
}

void TWifi_Port::DrawRadio(QPainter& Painter, bool On) const {
    // Without pictures of the form the radio draws itself: a mast sending green waves while its link is up, a grey
    // mast struck through in red while it is down, so that the two read apart at a glance.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // After the margin of 2 on each side a widget below 8 pixels in width or height has no room
    // for the drawing.
    if (r.width() < 4 || r.height() < 4) {
        return;
    }
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    // The head of the mast lies 45 per cent down the area: in a 28 by 24 port the area is 24 by 20
    // and the head is at (14,11).
    const QPointF head(r.center().x(), r.top() + r.height() * 0.45);
    Painter.setPen(QPen(On ? QColor(0, 200, 0) : QColor(150, 150, 150), 2));
    Painter.drawLine(QPointF(head.x(), r.bottom()), head);
    Painter.setBrush(Painter.pen().color());
    Painter.drawEllipse(head, 2, 2);
    Painter.setBrush(Qt::NoBrush);
    if (On) {
        const qreal step = std::min(r.width(), r.height()) / 6;
        for (int k = 1; k <= 2; ++k) {
            // Each wave is an arc of a circle around the head with radius k times step. For an
            // area of 24 by 20 the step is 20 / 6, so the radii are about 3.3 and 6.7.
            const QRectF wave(head.x() - k * step, head.y() - k * step, 2 * k * step, 2 * k * step);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // The arc runs from 30 to 150 degrees, which is centred above the head.
            Painter.drawArc(wave, 30 * 16, 120 * 16);
        }
    } else {
        Painter.setPen(QPen(QColor(220, 0, 0), 2));
        Painter.drawLine(r.topLeft(), r.bottomRight());
    }
    Painter.restore();
}

// Shows the picture for the current link state, or the drawn radio if its label or pixmap is
// missing. During detection the mark blinks on top, only while there is a link.
void TWifi_Port::Paint(QPainter& Screen) {
    const QRect client = rect();
    if (FWork.size() != size()) {
        FWork = NewWork(size());
    }
    FWork.fill(Qt::transparent);
    QColor key = Qt::white;
    if (FLinkOffImage != nullptr && !FLinkOffImage->pixmap().isNull()) {
        // The corner of the link-off picture is the transparent colour for both pictures; without
        // that picture white is used.
        key = FLinkOffImage->pixmap().toImage().pixelColor(0, 0);
    }
    {
        QPainter work(&FWork);
        const auto copyIn = [&](QLabel* Label) {
            if (Label != nullptr && !Label->pixmap().isNull()) {
                // Source and target rectangle are the same, so the picture is drawn at its own
                // scale from the top left corner and cut at the widget's edge.
                work.drawImage(client, KeyedTransparent(Label->pixmap().toImage(), key), client);
            } else {
                DrawRadio(work, HasLink());
            }
        };
        if (HasLink()) {
            copyIn(FLinkOnImage);
            if (FMdsDetecting && FBlink) {
                // The form's own flag picture is preferred; the port-down picture of the image set
                // stands in when there is none.
                if (FAttackFlagImage != nullptr && !FAttackFlagImage->pixmap().isNull()) {
                    work.drawImage(FMark, FAttackFlagImage->pixmap().toImage());
                } else if (FImages != nullptr) {
                    work.drawImage(FMark, FImages->Drawable(pp_PortDown));
                }
            }
        } else {
            copyIn(FLinkOffImage);
        }
    }
    Screen.drawImage(0, 0, FWork);
    // The last argument turns off the focus frame, so this port is framed only under the mouse.
    DrawFocusFrame(Screen, client, false);
}

} // namespace kro::ports
