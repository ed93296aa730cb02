/*
 * Draws the shapes of a network map and decides how they show the state of the objects linked to
 * them. DecideShapeLook and DecideLampLook turn an object's state and a blink counter into a look
 * without changing either; Tick stores the look's next counter, and paint draws the look of the
 * present one. In design mode management shapes and lamps are painted as plain shapes. A
 * management shape, its lamp and its linked object point at one another, and setters and
 * destructors keep these pointers in step. Pictures come from a folder or the built-in resources
 * through one shared cache, so MapItemsStartUp has to run before shapes are made that should use
 * the folder's pictures.
 */
#include "console/map/U_KRO_MapItems.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/map/U_MapScene.h"

#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMP_Const.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <initializer_list>

// Q_INIT_RESOURCE declares an outside function and does not work within a namespace, so this
// helper stands before kro::console is opened.
static void InitMapPictureResources() {
    Q_INIT_RESOURCE(MapPictures);
}

namespace kro::console {
namespace {

// The index is the device type's number, so the order must follow the nit_ values. The names also
// serve as picture names: SetDeviceType looks up "Router" as Router.SVG and so on, and renaming an
// entry changes the file that is searched for.
constexpr std::array<const char*, kNetworkDeviceTypeCount> kTypeNames = {
    "",           "Internet",         "Router",           "ManagementGroup", "KQ Switch", "BW Switch",
    "iBW Switch", "KQ Backbone(169)", "KQ Backbone(170)", "Switch",          "Hub",       "Firewall",
    "Server",     "State Label",      "State Lamp",       "OtherDevice",
};

const QString kNotLinked = QStringLiteral("Device Not linked !");
const QColor kInactiveGray(128, 128, 128);

// State shared by the whole unit. Cache also holds null images for names that were not found.
// Nothing here takes a lock, so the pictures must be loaded and looked up on one thread.
struct TUnitState {
    QString Folder;
    bool Loading = false;
    std::array<QImage, 4> State;
    std::array<QImage, 4> Detect;
    QHash<QString, QImage> Cache; // pictures by name, as loaded
};

// Built at the first call, so it is ready even when another static object asks for a picture
// during start-up.
TUnitState& Unit() {
    static TUnitState state;
    return state;
}

bool In(int Value, std::initializer_list<int> Set) {
    return std::find(Set.begin(), Set.end(), Value) != Set.end();
}

// Device states of an SNMP fault; device states shown for devices of other makers.
bool IsSNMPFault(int State) {
    return In(State, {0, 2, 3, 4, 6, 8, 9, 10, 11});
}
bool IsOtherShown(int State) {
    return In(State, {0, 2, 4, 6, 7, 8});
}
// Connection states of own switches: shown, down, error.
bool IsOwnShown(int State) {
    return In(State, {1, 2, 3, 5});
}
bool IsDown(int State) {
    return In(State, {2, 3, 5});
}
bool IsLinkError(int State) {
    return State == asRxErr || State == asUnknownErr;
}

// Advances a counter the way the paints do: up by one, back to 0 at 4.
int Advance(int Counter) {
    return Counter + 1 >= 4 ? 0 : Counter + 1;
}

// Gives a null image when the file cannot be read or a side is over 4096 pixels. An SVG has no
// pixels of its own and is rendered at its default size, so that size also decides how large the
// shape becomes in AutoSize.
QImage ReadPicture(const QString& File) {
    if (File.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(File);
        if (!renderer.isValid() || renderer.defaultSize().isEmpty() || renderer.defaultSize().width() > 4096 ||
            renderer.defaultSize().height() > 4096) {
            return {};
        }
        QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels; without the fill, remains of old memory would show
        // wherever the SVG draws nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }
    QImage image(File);
    return image.width() > 4096 || image.height() > 4096 ? QImage() : image;
}

// Looks in the cache, then in the folder, then in the built-in resources. In the folder SVG goes
// before BMP before JPG, each in capitals first: for "Hub" the order is Hub.SVG, Hub.svg, Hub.BMP,
// Hub.bmp, Hub.JPG, Hub.jpg.
QImage FindPicture(const QString& Name) {
    TUnitState& unit = Unit();
    auto cached = unit.Cache.constFind(Name);
    if (cached != unit.Cache.constEnd()) {
        return *cached;
    }
    QImage found;
    if (!unit.Folder.isEmpty()) {
        const QDir folder(unit.Folder);
        for (const char* ext : {".SVG", ".BMP", ".JPG"}) {
            // Both spellings are tried because file names may be case-sensitive on the platform.
            for (const QString& suffix : {QString::fromLatin1(ext), QString::fromLatin1(ext).toLower()}) {
                const QString file = folder.filePath(Name + suffix);
                if (QFileInfo::exists(file)) {
                    found = ReadPicture(file);
                    // A file that exists but cannot be read does not end the search; the next
                    // ending gets its turn.
                    if (!found.isNull()) {
                        break;
                    }
                }
            }
            if (!found.isNull()) {
                break;
            }
        }
    }
    if (found.isNull()) {
        InitMapPictureResources();
        const QString ours = QStringLiteral(":/map/%1.svg").arg(Name);
        if (QFileInfo::exists(ours)) {
            found = ReadPicture(ours);
        }
    }
    // A failed search is stored too, as a null image, which spares the disk at later calls. A
    // picture put into the folder afterwards is therefore not seen until LoadStatePictures clears
    // the cache.
    unit.Cache.insert(Name, found);
    return found;
}

// Takes the counter after it was advanced, so a run from 0 gives white (1), black (2), yellow (3)
// and red (4), after which DeviceLook starts again at 0.
QColor MarkerColour(int Counter) {
    switch (Counter) {
    case 2:
        return Qt::black;
    case 3:
        return Qt::yellow;
    case 4:
        return Qt::red;
    default:
        return Qt::white;
    }
}

// The plate under a health text of that colour: dark under white and yellow, yellow under black, white under red.
QColor HealthPlateColour(const QColor& Text) {
    if (Text == QColor(Qt::black)) {
        return Qt::yellow;
    }
    if (Text == QColor(Qt::red)) {
        return Qt::white;
    }
    return QColor(48, 48, 48);
}

// Takes the lamp's next counter, which stays within 0 to 3: a lamp at 0 shows yellow, then black,
// red and white. The numbers are shifted by one against MarkerColour, whose counter reaches 4.
QColor HealthColour(int Counter) {
    switch (Counter) {
    case 1:
        return Qt::yellow;
    case 2:
        return Qt::black;
    case 3:
        return Qt::red;
    default:
        return Qt::white;
    }
}

// The look of a device in three independent parts: the name blinks on a link error, a state text
// blinks below, and the "SNMP" marker changes colour. Even counters are the visible phase of both
// blinking parts. The counter wraps at 4 only while a marker or a link error is shown; otherwise
// it runs on.
TShapeLook DeviceLook(const TKRODevice& Device, int Counter) {
    TShapeLook look;
    const bool even = Counter % 2 == 0;
    const bool active = Device.GetActive();
    const int link = Device.LinkState();
    const int agent = Device.AgentState();
    const bool own = Device.IsTVEDevice();
    const bool error = active && IsLinkError(link);
    if (error) {
        look.NameOverride = true;
        look.NameColor = even ? QColor(Qt::red) : QColor(Qt::black);
        look.NameBold = even;
    }
    // The counter only matters by its parity and its values 1 to 4: a long run in one state keeps the parity.
    int counter = Counter + 1 >= (1 << 30) ? (Counter + 1) % 2 : Counter + 1;
    // Own switches are judged by their link state, or by agent state 0; own backbones and devices
    // of other makers by their agent state alone.
    const bool shown = own && !Device.IsBackboneModel() ? IsOwnShown(link) || agent == 0 : IsOtherShown(agent);
    if (!active || shown) {
        QString text;
        if (!active) {
            text = QStringLiteral("InActive");
        } else if (own) {
            // The link state gives an own device's text, but only once its agent state has left 0;
            // until then the text is "Init".
            text = agent != 0 ? AgentStateName(link) : QStringLiteral("Init");
        } else {
            text = SNMPStateName(agent);
        }
        // At odd counters the text stays empty, which makes it blink. An inactive device blinks in
        // grey instead of red.
        if (even) {
            look.StateText = text;
            look.StateColor = active ? QColor(Qt::red) : kInactiveGray;
        }
    }
    // The marker gives way to a state text. For another maker's active device this leaves agent
    // states 3, 9, 10 and 11, as the other fault states 0, 2, 4, 6 and 8 are already told in
    // words.
    if (!shown && active && Device.SupportSNMP && IsSNMPFault(agent)) {
        look.Marker = true;
        look.MarkerColor = MarkerColour(counter);
        // The counter may arrive here far above 4 after a long quiet run. From 57 it becomes 58,
        // which MarkerColour shows as white, and the reset to 0 then starts the regular cycle of
        // colours.
        if (counter >= 4) {
            counter = 0;
        }
    }
    if (error && counter >= 4) {
        counter = 0;
    }
    look.NextCounter = counter;
    return look;
}

// Gives a null image on failure and then the reason in Error, which may be null; on success Error
// is left as it was. The side limit is tested both before and after decoding.
QImage ReadPictureFrom(QIODevice& Device, QString* Error) {
    QImageReader reader(&Device);
    // The size is asked of the reader before the pixels are decoded, so a picture that announces
    // too large a side is refused without the memory for it being taken.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxMapPictureSide || size.height() > kMaxMapPictureSide)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("the picture is larger than %1 pixels").arg(kMaxMapPictureSide);
        }
        return {};
    }
    QImage picture = reader.read();
    // Some formats cannot tell their size in advance and pass the first test with an invalid size,
    // so the decoded picture is measured again.
    if (picture.isNull() || picture.width() > kMaxMapPictureSide || picture.height() > kMaxMapPictureSide) {
        if (Error != nullptr) {
            *Error = picture.isNull() ? reader.errorString()
                                      : QStringLiteral("the picture is larger than %1 pixels").arg(kMaxMapPictureSide);
        }
        return {};
    }
    return picture;
}

} // namespace

QImage ReadMapPicture(const QByteArray& Bytes, QString* Error) {
    QBuffer buffer;
    // The bytes go in before the buffer is opened, because QBuffer ignores setData while it is
    // open.
    buffer.setData(Bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadPictureFrom(buffer, Error);
}

QImage ReadMapPictureFile(const QString& File, qsizetype MaxBytes, QString* Error) {
    QFile file(File);
    if (!file.open(QIODevice::ReadOnly)) {
        if (Error != nullptr) {
            *Error = file.errorString();
        }
        return {};
    }
    // The limit applies to the file's bytes and is tested before anything is decoded; a file of
    // exactly MaxBytes is accepted. The limit on the sides follows in ReadPictureFrom, as a small
    // file can hold a large picture.
    if (file.size() > MaxBytes) {
        if (Error != nullptr) {
            *Error = QStringLiteral("the file is larger than %1 bytes").arg(MaxBytes);
        }
        return {};
    }
    return ReadPictureFrom(file, Error);
}

// A number outside the table gives an empty name instead of reading past its end.
QString NetworkDeviceTypeName(int Type) {
    return Type >= 0 && Type < kNetworkDeviceTypeCount ? QString::fromLatin1(kTypeNames[Type]) : QString();
}

const QString& MapPictureFolder() {
    return Unit().Folder;
}

bool MapLoading() {
    return Unit().Loading;
}

// While the flag is set, SetLinkObj leaves a shape's text alone, so that linking during a load
// does not replace it with the object's name. The caller has to clear the flag when loading ends.
void SetMapLoading(bool Loading) {
    Unit().Loading = Loading;
}

const std::array<QImage, 4>& StatePictures() {
    return Unit().State;
}

const std::array<QImage, 4>& DetectPictures() {
    return Unit().Detect;
}

// Picture is changed only on success. A caller that wants no picture for an unknown name has to
// pass an empty one, as SetDeviceType and LoadStatePictures do.
bool LoadShapePicture(QImage& Picture, const QString& Name) {
    const QImage found = FindPicture(Name);
    if (found.isNull()) {
        return false;
    }
    Picture = found;
    return true;
}

// The folder is set and the cache cleared before the first look-up, or the pictures of the earlier
// folder would be found again. Shapes that exist already keep the picture they hold.
void LoadStatePictures(const QString& Folder) {
    TUnitState& unit = Unit();
    unit.Folder = Folder;
    unit.Cache.clear();
    // The detection frames alternate with the plain picture: frames 0 and 2 are Event_0, frames 1
    // and 3 have pictures of their own.
    const std::array<const char*, 4> detect = {"Event_0", "Detect_1", "Event_0", "Detect_3"};
    for (int i = 0; i < 4; ++i) {
        // Emptied first because a failed load leaves its target unchanged, and a frame of the
        // earlier folder would stay among the new ones.
        unit.State[static_cast<std::size_t>(i)] = QImage();
        unit.Detect[static_cast<std::size_t>(i)] = QImage();
        LoadShapePicture(unit.State[static_cast<std::size_t>(i)], QStringLiteral("Event_%1").arg(i));
        LoadShapePicture(unit.Detect[static_cast<std::size_t>(i)],
                         QString::fromLatin1(detect[static_cast<std::size_t>(i)]));
    }
}

void MapItemsStartUp(const QString& Folder) {
    SetMapLoading(false);
    LoadStatePictures(Folder);
}

// The shared state lives until the program ends, so its images are released here explicitly. The
// loading flag is not touched; MapItemsStartUp resets it.
void MapItemsShutDown() {
    TUnitState& unit = Unit();
    unit.State = {};
    unit.Detect = {};
    unit.Cache.clear();
    unit.Folder.clear();
}

// Without a link the "not linked" text shows at counters 0 and 2 and is hidden at 1 and 3. A
// linked object that is no device only makes its name blink, while it has an alarm below it.
TShapeLook DecideShapeLook(const TManageObj* Link, int Counter) {
    TShapeLook look;
    if (Link == nullptr) {
        look.NotLinked = Counter % 2 == 0;
        look.NextCounter = Advance(Counter);
        return look;
    }
    if (Link->IsDevice) {
        // The cast is unchecked: IsDevice may be set only on objects that really are a TKRODevice.
        return DeviceLook(static_cast<const TKRODevice&>(*Link), Counter);
    }
    if (Link->HasAlarmBelow()) {
        const bool even = Counter % 2 == 0;
        look.NameOverride = true;
        look.NameColor = even ? QColor(Qt::red) : QColor(Qt::black);
        look.NameBold = even;
        look.NextCounter = Advance(Counter);
        return look;
    }
    // With no alarm the counter stands still, so blinking later resumes in the phase where it
    // stopped.
    look.NextCounter = Counter;
    return look;
}

// Picks the lamp's frame and the health texts beside it. When no case applies, Frame keeps its
// default and no state picture is meant. For devices of other makers and for groups the counter
// moves only while there is a fault or alarm.
TLampLook DecideLampLook(const TManageObj* Link, int Counter) {
    TLampLook look;
    look.NextCounter = Counter;
    if (Link == nullptr) {
        return look;
    }
    // The frame indexes arrays of four pictures, so a counter from outside 0 to 3 is brought into
    // range.
    const int frame = std::clamp(Counter, 0, 3);
    if (!Link->IsDevice) {
        if (Link->HasAlarmBelow()) {
            look.Frame = frame;
            look.NextCounter = Advance(Counter);
        }
        return look;
    }
    const auto& device = static_cast<const TKRODevice&>(*Link);
    if (device.IsTVEDevice()) {
        // The order is the priority: an alarm hides a detection, and a detection hides a link that
        // is down. Only the detection uses the second set of pictures.
        if (device.HasAlarmBelow()) {
            look.Frame = frame;
        } else if (device.AlarmMask != 0) {
            look.Frame = frame;
            look.Detect = true;
        } else if (IsDown(device.LinkState())) {
            look.Frame = frame;
        }
        // An own device's counter moves on even without a fault, because the health colour below
        // is taken from it and would otherwise stand still.
        look.NextCounter = Advance(Counter);
        // Health texts belong to a device that is active and running; once its link is in another
        // state they disappear, whatever flags are still set.
        if (device.HealthShown && device.LinkState() == asRunning && device.GetActive() && device.AlarmFlags != 0) {
            look.HealthColor = HealthColour(look.NextCounter);
            look.HealthPlate = HealthPlateColour(look.HealthColor);
            // Each text is added together with its offset, as paint reads both lists with the same
            // index. The offsets are baselines below the shape's top edge, one fixed row for each
            // kind. Flags 0x1A, for example, give the "Hot" text at 19 and "Power(1)" at 28, and
            // row 9 stays free.
            const std::uint8_t flags = device.AlarmFlags;
            if ((flags & 0x01) != 0) {
                look.HealthTexts << QStringLiteral("FAN OFF");
                look.HealthOffsets.push_back(9);
            }
            if ((flags & 0x02) != 0) {
                look.HealthTexts << QStringLiteral("Hot %1C").arg(device.GetTemperature());
                look.HealthOffsets.push_back(19);
            }
            // Both power texts share row 28, so only one can be listed: with both bits set it is
            // "Power(1)".
            if ((flags & 0x08) != 0) {
                look.HealthTexts << QStringLiteral("Power(1)");
                look.HealthOffsets.push_back(28);
            } else if ((flags & 0x10) != 0) {
                look.HealthTexts << QStringLiteral("Power(2)");
                look.HealthOffsets.push_back(28);
            }
        }
        return look;
    }
    if (IsSNMPFault(device.AgentState())) {
        look.Frame = frame;
        look.NextCounter = Advance(Counter);
    }
    return look;
}

// ---- TNetworkShape

TNetworkShape::TNetworkShape() {
    Font.setPointSize(10);
    setFlag(ItemIsSelectable);
}

TNetworkShape::~TNetworkShape() = default;

// A real change of type replaces the picture and also the size, so a size of one's own has to be
// set afterwards. Setting the same type again leaves both alone. A type without a picture gets its
// size from the text.
void TNetworkShape::SetDeviceType(std::uint8_t Type) {
    if (Type == FDeviceType) {
        return;
    }
    FDeviceType = Type;
    if (Type == nit_None) {
        SetPicture(QImage());
    } else {
        QImage picture;
        LoadShapePicture(picture, NetworkDeviceTypeName(Type));
        SetPicture(picture);
    }
    AutoSize();
}

// Only repaints. The size stays as it is until AutoSize or SetSize is called.
void TNetworkShape::SetPicture(const QImage& Picture) {
    FPicture = Picture;
    update();
}

// Empty bytes remove the shape's own picture. Other bytes are decoded before anything is stored,
// so on false the earlier picture and its bytes remain and still belong together.
bool TNetworkShape::SetOwnImage(const QByteArray& Png) {
    QImage image;
    if (!Png.isEmpty()) {
        image = ReadMapPicture(Png);
        if (image.isNull()) {
            return false;
        }
    }
    FOwnImage = image;
    FOwnImagePng = Png;
    update();
    return true;
}

void TNetworkShape::SetSize(const QSizeF& Size) {
    // Must come before the size changes: Qt needs the old bounds to keep its item index right and
    // to repaint the area the shape leaves.
    prepareGeometryChange();
    FSize = Size;
}

// The type's picture decides the size; the shape's own image plays no part. Without a picture the
// text does, with 8 pixels added and at least 32 each way: a text 50 wide and 16 high gives 58 by
// 32.
void TNetworkShape::AutoSize() {
    const QFontMetricsF metrics(Font);
    QSizeF size(std::max(32.0, metrics.horizontalAdvance(Text) + 8), std::max(32.0, metrics.height() + 8));
    if (!FPicture.isNull()) {
        size = FPicture.size();
    }
    SetSize(size);
}

// False for a shape that is in no scene or in one that is not a TMapScene.
bool TNetworkShape::DesignMode() const {
    const auto* map = dynamic_cast<const TMapScene*>(scene());
    return map != nullptr && map->DesignMode();
}

// The metrics are passed in because the name may be drawn in another font than the shape's, such
// as the bold one of an alarm, and must be aligned by that font's width. A name wider than the
// shape hangs over: 50 pixels centred on a shape from 0 to 32 run from -9 to 41.
QRectF TNetworkShape::NameRect(const QFontMetricsF& Metrics) const {
    const QRectF r = ShapeRect();
    const qreal tw = Metrics.horizontalAdvance(Text);
    const qreal th = Metrics.height();
    qreal x = r.left() + (r.width() - tw) / 2;
    if (HAlign == TTextHAlign::Left) {
        x = r.left();
    } else if (HAlign == TTextHAlign::Right) {
        x = r.right() - tw;
    }
    // A bottom-aligned name with the default offset (22) sits right below the picture.
    qreal y = r.bottom() - 22;
    if (VAlign == TTextVAlign::Top) {
        y = r.top();
    } else if (VAlign == TTextVAlign::Center) {
        y = r.top() + (r.height() - th) / 2;
    }
    return QRectF(x + TextOffsetH, y + TextOffsetV, tw, th);
}

// Must cover whatever DrawKit paints, or traces stay on the view when the shape moves. The shadow
// counts with its offset, and the margin of 4 takes in the selection frame, which lies one pixel
// outside the shape.
QRectF TNetworkShape::boundingRect() const {
    const QFontMetricsF metrics(Font);
    QRectF r = ShapeRect().united(NameRect(metrics));
    if (Shadow.Visible) {
        r = r.united(ShapeRect().translated(Shadow.X, Shadow.Y));
    }
    return r.adjusted(-4, -4, 4, 4);
}

namespace {

// The polygon of a closed polygonal style (triangles, diamond, polygon); empty for the other styles.
QPolygonF StylePolygon(const QRectF& r, int Style) {
    const QPointF c = r.center();
    switch (Style) {
    case ss_TriangleTop:
        return QPolygonF({QPointF(c.x(), r.top()), r.bottomRight(), r.bottomLeft()});
    case ss_TriangleBottom:
        return QPolygonF({r.topLeft(), r.topRight(), QPointF(c.x(), r.bottom())});
    case ss_TriangleLeft:
        return QPolygonF({QPointF(r.left(), c.y()), r.topRight(), r.bottomRight()});
    case ss_TriangleRight:
        return QPolygonF({r.topLeft(), QPointF(r.right(), c.y()), r.bottomLeft()});
    case ss_Diamond:
        return QPolygonF(
            {QPointF(c.x(), r.top()), QPointF(r.right(), c.y()), QPointF(c.x(), r.bottom()), QPointF(r.left(), c.y())});
    case ss_Polygon:
        // In a rectangle of 100 by 100 the corners are (50,0), (100,40), (80,100), (20,100) and
        // (0,40).
        return QPolygonF({QPointF(c.x(), r.top()), QPointF(r.right(), r.top() + r.height() * 0.4),
                          QPointF(r.right() - r.width() * 0.2, r.bottom()),
                          QPointF(r.left() + r.width() * 0.2, r.bottom()),
                          QPointF(r.left(), r.top() + r.height() * 0.4)});
    default:
        return {};
    }
}

constexpr qreal kRoundRectRadius = 6;

Qt::BrushStyle PatternStyle(map::TMapPattern Pattern) {
    switch (Pattern) {
    case map::TMapPattern::Horizontal:
        return Qt::HorPattern;
    case map::TMapPattern::Vertical:
        return Qt::VerPattern;
    case map::TMapPattern::FDiagonal:
        return Qt::FDiagPattern;
    case map::TMapPattern::BDiagonal:
        return Qt::BDiagPattern;
    case map::TMapPattern::Cross:
        return Qt::CrossPattern;
    case map::TMapPattern::DiagCross:
        return Qt::DiagCrossPattern;
    case map::TMapPattern::Solid:
        break;
    }
    return Qt::SolidPattern;
}

// Draws with the painter's current pen and brush, which lets DrawKit use it for shadow, back
// colour and fill alike. The line styles use the pen alone, so a pass without a pen draws nothing
// for them. A style not listed is drawn as a rounded rectangle.
void DrawOutline(QPainter& Painter, const QRectF& r, int Style) {
    const QPointF c = r.center();
    if (const QPolygonF polygon = StylePolygon(r, Style); !polygon.isEmpty()) {
        Painter.drawPolygon(polygon);
        return;
    }
    switch (Style) {
    case ss_Rectangle:
        Painter.drawRect(r);
        break;
    case ss_Ellipse:
        Painter.drawEllipse(r);
        break;
    case ss_Line:
        Painter.drawLine(r.topLeft(), r.bottomRight());
        break;
    case ss_HorizLine:
        Painter.drawLine(QPointF(r.left(), c.y()), QPointF(r.right(), c.y()));
        break;
    case ss_VertLine:
        Painter.drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), r.bottom()));
        break;
    case ss_InvertedLine:
        Painter.drawLine(r.bottomLeft(), r.topRight());
        break;
    case ss_PolyLine:
        Painter.drawPolyline(QPolygonF({r.bottomLeft(), QPointF(r.left() + r.width() / 3, r.top()),
                                        QPointF(r.left() + 2 * r.width() / 3, r.bottom()), r.topRight()}));
        break;
    default:
        Painter.drawRoundedRect(r, kRoundRectRadius, kRoundRectRadius);
        break;
    }
}

} // namespace

// The shape's area rather than its drawing: a shown picture counts as its full rectangle,
// see-through parts included, and so do the line styles.
QPainterPath TNetworkShape::Outline() const {
    const QRectF r = ShapeRect();
    QPainterPath path;
    if (!ShownPicture().isNull()) {
        path.addRect(r);
        return path;
    }
    if (const QPolygonF polygon = StylePolygon(r, Style); !polygon.isEmpty()) {
        path.addPolygon(polygon);
        // The polygon does not repeat its first corner, and without closing the path its last side
        // would be open.
        path.closeSubpath();
        return path;
    }
    switch (Style) {
    case ss_Ellipse:
        path.addEllipse(r);
        break;
    case ss_RoundRectangle:
        path.addRoundedRect(r, kRoundRectRadius, kRoundRectRadius);
        break;
    default:
        path.addRect(r);
        break;
    }
    return path;
}

// Paints from back to front: shadow, back colour, fill and border, picture, name, selection frame.
// Colour and font of the name are parameters so that a management shape can pass its alarm look
// without changing the stored settings.
void TNetworkShape::DrawKit(QPainter& Painter, const QColor& TextColor, const QFont& TextFont) const {
    const QRectF r = ShapeRect();
    if (!Transparent && Shadow.Visible) {
        Painter.save();
        Painter.translate(Shadow.X, Shadow.Y);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor::fromRgba(Shadow.Color));
        DrawOutline(Painter, r, Style);
        Painter.restore();
    }
    // The back colour is needed only behind a pattern with gaps; a gradient or a solid fill would
    // cover it completely.
    if (!Transparent && !Gradient.Visible && Pattern != map::TMapPattern::Solid && BackColor.alpha() != 0) {
        // The pattern's lines are drawn over the back colour.
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(BackColor);
        DrawOutline(Painter, r, Style);
    }
    // A transparent shape with a border still gets its outline, but with an empty brush.
    if (!Transparent || BorderVisible) {
        Painter.setPen(BorderVisible ? QPen(BorderColor) : QPen(Qt::NoPen));
        QBrush fill(Qt::NoBrush);
        if (!Transparent) {
            fill = Gradient.Visible ? GradientBrush(Gradient, r) : QBrush(Color, PatternStyle(Pattern));
        }
        Painter.setBrush(fill);
        DrawOutline(Painter, r, Style);
    }
    if (const QImage& picture = ShownPicture(); !picture.isNull()) {
        // A picture larger than the shape is scaled down into it, keeping its proportions.
        const QSizeF size = picture.width() > r.width() || picture.height() > r.height()
                                ? QSizeF(picture.size()).scaled(r.size(), Qt::KeepAspectRatio)
                                : QSizeF(picture.size());
        const QRectF at(r.left() + (r.width() - size.width()) / 2, r.top() + (r.height() - size.height()) / 2,
                        size.width(), size.height());
        Painter.drawImage(at, picture);
    }
    const auto* map = dynamic_cast<const TMapScene*>(scene());
    if (!Text.isEmpty()) {
        // Saved so that the clip ends with the name; otherwise it would also cut off the selection
        // frame, which lies outside the shape.
        Painter.save();
        if (ClipText) {
            Painter.setClipRect(r, Qt::IntersectClip);
        }
        Painter.setFont(TextFont);
        const QRectF text = NameRect(QFontMetricsF(TextFont));
        QPen pen(TextColor);
        // A selected name takes the scene's selection colours, which go before both alarm colour
        // and gradient. Outside a TMapScene there are no such colours, and the name is drawn as if
        // it were not selected.
        if (isSelected() && map != nullptr) {
            Painter.fillRect(text, map->SelectedColor);
            pen.setColor(map->SelectedTextColor);
        } else if (FontGradient.Visible && TextColor == FontColor) {
            // The gradient is used only while the name has its own colour, so that it does not
            // hide an alarm colour passed by the caller.
            pen.setBrush(GradientBrush(FontGradient, text));
        }
        Painter.setPen(pen);
        Painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, Text);
        Painter.restore();
    }
    if (isSelected()) {
        Painter.setPen(QPen(QColor(0, 0, 128), 1, Qt::DotLine, Qt::SquareCap));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(r.adjusted(-1, -1, 1, 1));
    }
}

void TNetworkShape::paint(QPainter* Painter, const QStyleOptionGraphicsItem*, QWidget*) {
    DrawKit(*Painter, FontColor, Font);
}

// ---- TInternet

TInternet::TInternet() {
    SetDeviceType(nit_Internet);
    VAlign = TTextVAlign::Center;
    // The offset is added to every alignment. The default of 22 is meant for names below the shape
    // and would push a centred one off the middle.
    TextOffsetV = 0;
}

// ---- TStateLamp

TStateLamp::TStateLamp() {
    SetDeviceType(nit_StateLamp);
    // A press on the lamp is meant for the shape it lies on: it passes through to that shape, which the editor then
    // moves and the viewer opens.
    setAcceptedMouseButtons(Qt::NoButton);
    Font = QFont(QStringLiteral("Tahoma"), 9);
    HAlign = TTextHAlign::Left;
    VAlign = TTextVAlign::Top;
    // Together with the top alignment this starts the lamp's name 21 pixels above its upper edge.
    TextOffsetV = -21;
}

TStateLamp::~TStateLamp() {
    // Reached with a shape only when the lamp is deleted on its own. When the shape goes first,
    // its destructor has already cleared FShape, and no call is made into a half-destroyed object.
    if (FShape != nullptr) {
        FShape->LampGone(this);
    }
}

// A lamp without a shape passes a null link, for which the counter stays as it is. No repaint is
// requested here.
void TStateLamp::Tick() {
    FCounter = DecideLampLook(FShape != nullptr ? FShape->Link() : nullptr, FCounter).NextCounter;
}

QRectF TStateLamp::boundingRect() const {
    QRectF r = TNetworkShape::boundingRect();
    if (FShape != nullptr) {
        // The health texts stand to the right of the management shape.
        const QRectF parent = mapRectFromItem(FShape, FShape->ShapeRect());
        // The area of 90 by 40 is reserved whether or not texts are shown, so the bounds need not
        // change with the device's health. The lowest baseline is 28.
        r = r.united(QRectF(parent.right(), parent.top(), 90, 40));
    }
    return r;
}

// Only the lamp's own rectangle counts as hit; the name and the area of the health texts do not.
QPainterPath TStateLamp::shape() const {
    QPainterPath path;
    path.addRect(ShapeRect());
    return path;
}

void TStateLamp::paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) {
    if (DesignMode()) {
        TNetworkShape::paint(Painter, Option, Widget);
        return;
    }
    // Outside design mode a lamp with no linked object draws nothing at all.
    if (FShape == nullptr || FShape->Link() == nullptr) {
        return;
    }
    const TLampLook look = DecideLampLook(FShape->Link(), FCounter);
    if (look.Frame >= 0) {
        const QImage& frame = (look.Detect ? DetectPictures() : StatePictures())[static_cast<std::size_t>(look.Frame)];
        if (!frame.isNull()) {
            Painter->drawImage(ShapeRect(), frame);
        }
    }
    if (!look.HealthTexts.isEmpty()) {
        const QRectF parent = mapRectFromItem(FShape, FShape->ShapeRect());
        QFont font = Font;
        font.setPointSize(8);
        Painter->setFont(font);
        const QFontMetricsF metrics(font);
        for (qsizetype i = 0; i < look.HealthTexts.size(); ++i) {
            // The offsets are baselines, so the text stands above this point, and the plate
            // therefore starts one ascent higher.
            const QPointF baseline(parent.right() + 2, parent.top() + look.HealthOffsets[static_cast<std::size_t>(i)]);
            const QRectF plate(baseline.x() - 1, baseline.y() - metrics.ascent(),
                               metrics.horizontalAdvance(look.HealthTexts[i]) + 2, metrics.ascent() + 1);
            Painter->fillRect(plate, look.HealthPlate);
            Painter->setPen(look.HealthColor);
            Painter->drawText(baseline, look.HealthTexts[i]);
        }
    }
}

// ---- TManagementShape

TManagementShape::TManagementShape() = default;

TManagementShape::~TManagementShape() {
    if (FStateLamp != nullptr) {
        FStateLamp->FShape = nullptr; // the lamp goes with this shape (a child item); it must not call back
    }
    // Another shape may have taken the object over in the meantime; its pointer must then stay.
    if (FLink != nullptr && FLink->MapShape == this) {
        FLink->MapShape = nullptr;
    }
}

// Links both ways: the shape keeps the object, and the object's MapShape points back here. An
// object taken from another shape points to the new one, which is why each shape compares MapShape
// with itself before clearing it. Linking the same object again does nothing.
void TManagementShape::SetLinkObj(TManageObj* Object) {
    if (Object == FLink) {
        return;
    }
    if (FLink != nullptr && FLink->MapShape == this) {
        FLink->MapShape = nullptr;
    }
    FLink = Object;
    if (Object == nullptr) {
        // Unlinking resets the stored ID but keeps the text, so the shape still carries the last
        // name.
        DeviceID = 0;
        update();
        return;
    }
    try {
        // During a load the shape keeps the text it has; at other times it takes the object's
        // name.
        if (!MapLoading()) {
            Text = Object->Manage_Name;
            prepareGeometryChange();
        }
        DeviceID = Object->DEVICE_ID;
        Object->MapShape = this;
        // Selecting a shape that is selected already changes nothing in Qt, so it is first
        // deselected. This way the selection change comes in either case, and the shape ends up
        // selected.
        setSelected(false);
        setSelected(true);
    } catch (const std::exception& e) {
        KRO_ASSERT(false, QStringLiteral("ManagementShape.SetLinkObj : ") + QString::fromLocal8Bit(e.what()));
    }
    update();
}

// Null only detaches the lamp. A new lamp becomes a child item, so it moves with the shape and is
// deleted with it.
void TManagementShape::SetStateLamp(TStateLamp* Lamp) {
    if (FStateLamp != nullptr && FStateLamp != Lamp) {
        FStateLamp->FShape = nullptr;
    }
    FStateLamp = Lamp;
    if (Lamp != nullptr) {
        Lamp->FShape = this;
        Lamp->setParentItem(this);
    }
}

// Called from the lamp's destructor, so the pointer is only forgotten and not used. Losing its
// lamp also unlinks the shape from its object.
void TManagementShape::LampGone(TStateLamp* Lamp) {
    if (FStateLamp == Lamp) {
        FStateLamp = nullptr;
    }
    SetLinkObj(nullptr);
}

// The counter moves only here. Repaints between two ticks decide from the same counter, so
// scrolling or exposing the view does not disturb the blinking.
void TManagementShape::Tick() {
    FCounter = DecideShapeLook(FLink, FCounter).NextCounter;
}

// Point is the text's top left corner, unlike the health texts of the lamp, which are placed by
// their baseline.
void TManagementShape::DrawStateText(QPainter& Painter, const QPointF& Point, const QString& Text,
                                     const QColor& Colour) {
    Painter.setPen(Colour);
    Painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetricsF metrics(Painter.font());
    Painter.drawText(QRectF(Point, QSizeF(metrics.horizontalAdvance(Text) + 1, metrics.height())),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, Text);
}

QRectF TManagementShape::boundingRect() const {
    // Room for the state text and "Device Not linked !" below, and the "SNMP" marker to the right.
    const QFontMetricsF metrics(Font);
    // With 160 pixels and a font 16 high the area reaches 80 to the left, 120 to the right, 24
    // above and 56 below the shape. It does not depend on the state, so blinking texts need no
    // change of geometry.
    const qreal wide = std::max<qreal>(metrics.horizontalAdvance(kNotLinked), 160);
    return TNetworkShape::boundingRect().united(
        ShapeRect().adjusted(-wide / 2, -24, wide / 2 + 40, 2 * metrics.height() + 24));
}

// Icon and name can both be clicked. State text and marker lie within the bounds but do not count
// as part of the shape.
QPainterPath TManagementShape::shape() const {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // a name over the icon is no hole in it
    path.addRect(ShapeRect());
    if (!Text.isEmpty()) {
        path.addRect(TextRect());
    }
    return path;
}

void TManagementShape::paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) {
    if (DesignMode()) {
        TNetworkShape::paint(Painter, Option, Widget);
        return;
    }
    const TShapeLook look = DecideShapeLook(FLink, FCounter);
    QFont nameFont = Font;
    QColor nameColour = FontColor;
    // An alarm replaces the name's colour and all its font styles, so that only the blinking
    // decides whether it is bold; the family and size stay.
    if (look.NameOverride) {
        nameFont.setBold(look.NameBold);
        nameFont.setItalic(false);
        nameFont.setUnderline(false);
        nameFont.setStrikeOut(false);
        nameColour = look.NameColor;
    }
    DrawKit(*Painter, nameColour, nameFont);
    const QRectF r = ShapeRect();
    if (look.NotLinked) {
        Painter->setFont(Font);
        // Placed 20 pixels below the shape whatever the alignment and offsets of the name are.
        DrawStateText(*Painter, QPointF(r.left(), r.bottom() + 20), kNotLinked, Qt::red);
    }
    if (!look.StateText.isEmpty()) {
        QFont plain = Font;
        plain.setBold(false);
        plain.setItalic(false);
        plain.setUnderline(false);
        plain.setStrikeOut(false);
        Painter->setFont(plain);
        const QFontMetricsF metrics(plain);
        const qreal tw = metrics.horizontalAdvance(look.StateText);
        const qreal th = metrics.height();
        qreal x = r.left() + r.width() / 2 - tw / 2;
        if (HAlign == TTextHAlign::Left) {
            x = r.left();
        } else if (HAlign == TTextHAlign::Right) {
            x = r.left() - tw;
        }
        // Placed to follow a name at the bottom: with the default offset of 22 and a text 16 high
        // it starts at bottom - 16 + 10 + 22, which is 16 below the edge and so directly under a
        // name of that height.
        qreal y = r.bottom() - th + 10;
        if (VAlign == TTextVAlign::Center) {
            // For a centred name the text starts one line height and 5 pixels below the middle,
            // clear of the name's lower half.
            y = r.top() + r.height() / 2 + th + 5;
        } else if (VAlign == TTextVAlign::Top) {
            y = r.top() + th + 10;
        }
        DrawStateText(*Painter, QPointF(x + TextOffsetH, y + TextOffsetV), look.StateText, look.StateColor);
    }
    if (look.Marker) {
        QFont small = Font;
        small.setPointSize(8);
        small.setBold(false);
        small.setItalic(false);
        Painter->setFont(small);
        // Above the icon's top right corner: the health texts of the state lamp begin at the corner.
        const qreal above = QFontMetricsF(small).height() + 3;
        DrawStateText(*Painter, QPointF(r.right() + 2, r.top() - above), QStringLiteral("SNMP"), look.MarkerColor);
    }
}

// ---- Factory and gallery

namespace {

// A plain shape of the editor's basic styles.
class TPlainShape : public TNetworkShape {
public:
    // Unlike the device shapes these have no picture, so fill and border have to be switched on
    // for anything to be seen.
    TPlainShape() {
        Transparent = false;
        BorderVisible = true;
        VAlign = TTextVAlign::Center;
        TextOffsetV = 0;
    }
    // Not the class's own name: CreateMapShape knows this class by the same string, and the two
    // must stay equal for a shape to be made again from its kind.
    QString KindName() const override { return QStringLiteral("TTreeNodeShape"); }
};

// Gives the classes one common function type, so that the factory can keep them in a table.
template <typename T> std::unique_ptr<TNetworkShape> Make() {
    return std::make_unique<T>();
}

} // namespace

// Gives a new shape that the caller owns and has to put into a scene, or null for an unknown kind.
// The comparison is exact, including capitals.
std::unique_ptr<TNetworkShape> CreateMapShape(const QString& Kind) {
    using TMaker = std::unique_ptr<TNetworkShape> (*)();
    static const QHash<QString, TMaker> makers = {
        {QStringLiteral("TNetworkShape"), &Make<TNetworkShape>},
        {QStringLiteral("TNetDeviceShape"), &Make<TNetDeviceShape>},
        {QStringLiteral("TManagementShape"), &Make<TManagementShape>},
        {QStringLiteral("TInternet"), &Make<TInternet>},
        {QStringLiteral("TStateLamp"), &Make<TStateLamp>},
        {QStringLiteral("TManagementGroup"), &Make<TManagementGroup>},
        {QStringLiteral("TKQ106"), &Make<TKQ106>},
        {QStringLiteral("TBW601"), &Make<TBW601>},
        {QStringLiteral("TiBW602"), &Make<TiBW602>},
        {QStringLiteral("TKQBackbone169"), &Make<TKQBackbone169>},
        {QStringLiteral("TKQBackbone170"), &Make<TKQBackbone170>},
        {QStringLiteral("TRouter"), &Make<TRouter>},
        {QStringLiteral("TSwitch"), &Make<TSwitch>},
        {QStringLiteral("THub"), &Make<THub>},
        {QStringLiteral("TFirewall"), &Make<TFirewall>},
        {QStringLiteral("TServer"), &Make<TServer>},
        {QStringLiteral("TOtherDevice"), &Make<TOtherDevice>},
        {QStringLiteral("TTreeNodeShape"), &Make<TPlainShape>},
    };
    const auto maker = makers.constFind(Kind);
    return maker == makers.constEnd() ? nullptr : (*maker)();
}

// Each kind here is also a key of CreateMapShape. A new device type needs an entry in both tables
// and a name at its number in kTypeNames, or its button has no shape or no picture to show.
const std::vector<TGalleryEntry>& NetworkItemGallery() {
    static const std::vector<TGalleryEntry> gallery = {
        {"TInternet", nit_Internet},
        {"TManagementGroup", nit_ManagementGroup},
        {"TRouter", nit_Router},
        {"TBW601", nit_BW601},
        {"TKQ106", nit_KQ106},
        {"TiBW602", nit_iBW602},
        {"TKQBackbone169", nit_KQBackbone169},
        {"TKQBackbone170", nit_KQBackbone170},
        {"TSwitch", nit_Switch},
        {"THub", nit_Hub},
        {"TFirewall", nit_Firewall},
        {"TServer", nit_Server},
        {"TOtherDevice", nit_OtherDevice},
        {"TStateLamp", nit_StateLamp},
    };
    return gallery;
}

} // namespace kro::console
