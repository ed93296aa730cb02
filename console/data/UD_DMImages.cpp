/*
 * Builds the console's shared pictures from SVG resources when a TDMImages object is made, and
 * hands them out by list, name or index afterwards. The constructor registers the resources, cuts
 * each icon sheet into a TDMImageList, draws the port picture sets and then turns those sets into
 * the objects the port controls use. Lookups by name ignore case and return pointers to objects
 * that TDMImages keeps. A picture that cannot be read is logged and replaced by a plain one of the
 * same size, so loading carries on. NodeImageIndex works without any of this: it picks a managed
 * object's tree icon from its state.
 */
#include "console/data/UD_DMImages.h"

#include "console/core/U_KRO_OBJ.h"

#include "common/U_ExceptionLog.h"
#include "common/ui/LumaSwitchPort.h"

#include <QPainter>
#include <QSvgRenderer>

#include <array>

// The resources of a static library are registered by name, outside any namespace.
static void InitDataModuleResources() {
    // The linker can leave out a static library's resource initializer when nothing refers to it;
    // this macro makes that reference. It has to run before the first :/datamodule/ path is
    // opened.
    Q_INIT_RESOURCE(DataModule);
}

namespace kro::console {

namespace {

// One icon sheet: Count cells of Width x Height side by side in a single row. ImageList with 46
// cells of 16 x 16 therefore expects a sheet of 736 x 16. Name is both the list's name and the
// SVG's file name.
struct TListLayout {
    const char* Name;
    int Width;
    int Height;
    int Count;
};

// Sizes and counts that the forms rely on, in TImageListID order.
constexpr std::array<TListLayout, ilCount> kLists = {{
    {"ImageList", 16, 16, 46},
    {"ImgList_16", 16, 16, 39},
    {"IL_PlayBtn", 19, 19, 2},
    {"Img_Speaker", 32, 32, 2},
    {"ImgList_Excel_22", 22, 22, 3},
    {"Img_OkCancel", 16, 16, 8},
    {"Img_HostType", 16, 16, 10},
    {"ImgList_DeviceState2", 18, 18, 36},
    {"Img_Config", 16, 16, 14},
    {"Img_MainTab", 18, 18, 14},
    {"Wifi_image", 48, 48, 2},
}};

QString ResourcePath(const QString& Relative) {
    return QStringLiteral(":/datamodule/") + Relative;
}

// Renders an SVG file or resource at Size; Background fills first (transparent by default).
QImage RenderSvg(const QString& Path, QSize Size, const QColor& Background = Qt::transparent) {
    QImage image(Size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before anything can return or paint it.
    image.fill(Background);
    QSvgRenderer renderer(Path);
    if (!renderer.isValid()) {
        // The caller still gets an image of the requested size in the background colour, and needs
        // no check of its own.
        WriteExceptionLog(LogError, QStringLiteral("TDMImages.Create"),
                          QStringLiteral("picture %1 cannot be read").arg(Path));
        return image;
    }
    QPainter painter(&image);
    // The drawing is scaled to fill the whole rectangle, so Size alone sets the proportions of the
    // result.
    renderer.render(&painter, QRectF(0, 0, Size.width(), Size.height()));
    return image;
}

TDMImageList LoadList(const TListLayout& Layout) {
    const QString name = QString::fromLatin1(Layout.Name);
    return LoadImageSheet(name, ResourcePath(QStringLiteral("lists/%1.svg").arg(name)),
                          QSize(Layout.Width, Layout.Height), Layout.Count);
}

// Port pictures get a white ground, unlike the icon sheets, which stay transparent where nothing
// is drawn.
QImage PortPicture(const char* File, QSize Size) {
    return RenderSvg(ResourcePath(QStringLiteral("ports/%1.svg").arg(QLatin1String(File))), Size, Qt::white);
}

enum class TPortKind { Copper, SFP };

// The pictures of a set: the port pictures in the set's sizes, LEDs 6 x 4, PortDown 12 x 12, PortOff 18 x 12,
// and the attack flag 12 x 12 where the set has one.
TPortPictureSet MakeSet(const char* Name, TPortKind Kind, QSize Up, QSize Down, bool AttackFlag) {
    TPortPictureSet set;
    set.Name = QString::fromLatin1(Name);
    const bool copper = Kind == TPortKind::Copper;
    // A short SFP cage (19 pixels) has its own drawing; a stretched tall one would squash the latch.
    const bool shortUp = !copper && Up.height() < 24;
    // Only the up pictures have a short variant. SFP_Images, with an up size of 28 x 19, takes
    // sfp_short_up; a set with 28 x 24 takes sfp_up, since 24 is not below the limit.
    set.Normal_UP = PortPicture(copper ? "copper_up" : (shortUp ? "sfp_short_up" : "sfp_up"), Up);
    set.Selected_UP = PortPicture(copper ? "copper_sel_up" : (shortUp ? "sfp_short_sel_up" : "sfp_sel_up"), Up);
    set.Normal_DN = PortPicture(copper ? "copper_dn" : "sfp_dn", Down);
    set.Selected_DN = PortPicture(copper ? "copper_sel_dn" : "sfp_sel_dn", Down);
    const QSize led(6, 4);
    set.LED_10 = PortPicture("led_10", led);
    set.LED_100 = PortPicture("led_100", led);
    set.LED_1G = PortPicture("led_1G", led);
    set.LED_10G = PortPicture("led_10G", led);
    set.LED_40G = PortPicture("led_40G", led);
    set.LED_24G = PortPicture("led_24G", led);
    set.LED_5G = PortPicture("led_5G", led);
    set.PortDown = PortPicture("port_down", QSize(12, 12));
    set.PortOff = PortPicture("port_off", QSize(18, 12));
    // Without the flag AttckFlag stays a null image, and MakePortImages passes it on like that.
    if (AttackFlag) {
        set.AttckFlag = PortPicture("attack_flag", QSize(12, 12));
    }
    return set;
}

// Sets the seven link speeds only; ColorBack and Color_OFF keep what the structure started with.
void AllSpeeds(TPortSpeedColors& Colors, const QColor& Color) {
    Colors.Color_10 = Colors.Color_100 = Colors.Color_1G = Colors.Color_10G = Color;
    Colors.Color_40G = Colors.Color_24G = Colors.Color_5G = Color;
}

// 10M red, 1G orange, the faster ones black; 100M keeps green.
void FibreSpeeds(TPortSpeedColors& Colors) {
    Colors.Color_10 = QColor(255, 0, 0);
    Colors.Color_1G = QColor(255, 128, 0);
    Colors.Color_10G = Colors.Color_40G = Colors.Color_24G = Colors.Color_5G = QColor(0, 0, 0);
}

// Writes each point as a line of its own, so {1, 25} becomes "1,25". The port painter's outlines
// take their points in this form.
QStringList Points(std::initializer_list<std::pair<int, int>> Points) {
    QStringList lines;
    for (const auto& [x, y] : Points) {
        lines << QStringLiteral("%1,%2").arg(x).arg(y);
    }
    return lines;
}

// Builds the sets one by one. A colour or outline value that is not assigned here keeps the
// default of its structure. Each set is moved into the list when finished and must not be read
// after that.
std::vector<TPortPictureSet> MakeSets() {
    const QSize port(28, 24);
    const QSize port35(33, 28);
    const QColor black(0, 0, 0);
    const QColor green(0, 255, 0);
    const QColor silver(192, 192, 192);
    const QColor gray(128, 128, 128);
    const QColor uplink(0, 128, 255);
    std::vector<TPortPictureSet> sets;

    TPortPictureSet cooper = MakeSet("CooperImages", TPortKind::Copper, port, port, false);
    AllSpeeds(cooper.Color_Speed, green);
    cooper.Color_State.BackGround = silver;
    cooper.Color_State.Frame = gray;
    cooper.Color_State.PoE = QColor(255, 128, 64);
    cooper.Color_State.Uplink = cooper.Color_State.UplinkOutline = uplink;
    cooper.Color_State.Disable = black;
    sets.push_back(std::move(cooper));

    TPortPictureSet sfp = MakeSet("SFP_Images", TPortKind::SFP, QSize(28, 19), port, false);
    FibreSpeeds(sfp.Color_Speed);
    sfp.Color_State.Disable = black;
    sets.push_back(std::move(sfp));

    TPortPictureSet sfpG = MakeSet("SFP_G_Images", TPortKind::SFP, port, port, false);
    sfpG.PortPainter.Enable = true;
    // One line without a comma: no down outline point can be read from it.
    sfpG.PortPainter.Draw_Dn = QStringList{QStringLiteral("0")};
    AllSpeeds(sfpG.Color_Speed, green);
    sfpG.Color_State.Frame = gray;
    sfpG.Color_State.Uplink = sfpG.Color_State.UplinkOutline = uplink;
    sfpG.Color_State.Disable = black;
    sets.push_back(std::move(sfpG));

    // The last point repeats the first, which closes the outline. The steps between 8,8 and 24,8
    // form the narrower top of the jack.
    const QStringList cooper35Up = Points({{1, 25},
                                           {31, 25},
                                           {31, 8},
                                           {24, 8},
                                           {24, 4},
                                           {21, 4},
                                           {21, 1},
                                           {11, 1},
                                           {11, 4},
                                           {8, 4},
                                           {8, 8},
                                           {1, 8},
                                           {1, 25}});
    TPortPictureSet cooper35 = MakeSet("CooperImages_35", TPortKind::Copper, port35, port35, true);
    cooper35.PortPainter.Enable = true;
    // The offsets equal the smallest x and y of the outline, so the picture offset and the
    // outline's upper left corner agree. CooperImages_32 keeps to the same rule with 2 and 1.
    cooper35.PortPainter.ImgOffsetX = 1;
    cooper35.PortPainter.ImgOffsetY = 1;
    cooper35.PortPainter.Draw_Up = cooper35Up;
    AllSpeeds(cooper35.Color_Speed, green);
    cooper35.Color_State.BackGround = silver;
    cooper35.Color_State.Disable = black;
    // Copied before the move below, because CooperImages_35_G uses the same outline and cooper35
    // can no longer be read by then.
    const TPortOutline outline35 = cooper35.PortPainter;
    sets.push_back(std::move(cooper35));

    TPortPictureSet cooper35G = MakeSet("CooperImages_35_G", TPortKind::Copper, port35, port35, true);
    cooper35G.PortPainter = outline35;
    AllSpeeds(cooper35G.Color_Speed, green);
    // Has to follow AllSpeeds, which would paint 10M green again.
    cooper35G.Color_Speed.Color_10 = QColor(255, 0, 0);
    cooper35G.Color_State.Disable = black;
    sets.push_back(std::move(cooper35G));

    TPortPictureSet sfpG35 = MakeSet("SFP_G_Images_35", TPortKind::SFP, port, port, true);
    sfpG35.PortPainter.Enable = true;
    // The pictures of this set are 28 x 24, while its outline reaches 33,28.
    sfpG35.PortPainter.Stretch = true;
    sfpG35.PortPainter.Draw_Up =
        Points({{1, 6}, {1, 28}, {33, 28}, {33, 6}, {24, 6}, {24, 4}, {11, 4}, {11, 6}, {1, 6}});
    // The heights are those of the up outline turned over as 29 - y: 28 becomes 1, 6 becomes 23
    // and 4 becomes 25.
    sfpG35.PortPainter.Draw_Dn =
        Points({{1, 1}, {1, 23}, {10, 23}, {10, 25}, {24, 25}, {24, 23}, {33, 23}, {33, 1}, {1, 1}});
    FibreSpeeds(sfpG35.Color_Speed);
    sfpG35.Color_State.Disable = black;
    sets.push_back(std::move(sfpG35));

    TPortPictureSet cooper32 = MakeSet("CooperImages_32", TPortKind::Copper, port, port, false);
    cooper32.PortPainter.Enable = true;
    cooper32.PortPainter.ImgOffsetX = 2;
    cooper32.PortPainter.ImgOffsetY = 1;
    cooper32.PortPainter.Draw_Up = Points({{2, 21},
                                           {25, 21},
                                           {25, 7},
                                           {19, 7},
                                           {19, 4},
                                           {17, 4},
                                           {17, 1},
                                           {10, 1},
                                           {10, 4},
                                           {8, 4},
                                           {8, 7},
                                           {2, 7},
                                           {2, 21}});
    FibreSpeeds(cooper32.Color_Speed);
    cooper32.Color_State.Disable = black;
    sets.push_back(std::move(cooper32));

    TPortPictureSet sfpG32 = MakeSet("SFP_G_Images_32", TPortKind::SFP, port, port, false);
    sfpG32.PortPainter.Draw_Up =
        Points({{1, 5}, {1, 29}, {31, 29}, {31, 6}, {25, 6}, {25, 5}, {11, 5}, {11, 5}, {1, 5}});
    FibreSpeeds(sfpG32.Color_Speed);
    sfpG32.Color_State.Disable = black;
    sets.push_back(std::move(sfpG32));
    return sets;
}

// A port control's picture set made from a set's pictures, in the order a stored set is read: colours and
// outline, then pictures, then the completion step.
std::unique_ptr<ports::TPortImages> MakePortImages(const TPortPictureSet& Set) {
    using namespace ports;
    auto images = std::make_unique<TPortImages>();
    // FindByName compares this object name, so it is what makes the set reachable through
    // TDMImages::PortImages.
    images->setObjectName(Set.Name);
    const TPortSpeedColors& speed = Set.Color_Speed;
    // Each value is paired with its enumerator, so the order of the rows does not matter, but
    // their number does. If sc_Count grew without a new row, the array would end in a zeroed pair,
    // and the loop would set an invalid colour for enumerator 0.
    const std::array<std::pair<TSpeedColor, QColor>, sc_Count> speeds = {{
        {sc_Back, speed.ColorBack},
        {sc_10, speed.Color_10},
        {sc_100, speed.Color_100},
        {sc_1G, speed.Color_1G},
        {sc_10G, speed.Color_10G},
        {sc_40G, speed.Color_40G},
        {sc_24G, speed.Color_24G},
        {sc_5G, speed.Color_5G},
        {sc_OFF, speed.Color_OFF},
    }};
    for (const auto& [which, color] : speeds) {
        images->Color_Speed().Set(which, color);
    }
    const TPortStateColors& state = Set.Color_State;
    const std::array<std::pair<TStateColor, QColor>, stc_Count> states = {{
        {stc_AdminState, state.AdminState},
        {stc_BackGround, state.BackGround},
        {stc_Select, state.Select},
        {stc_Frame, state.Frame},
        {stc_link, state.link},
        {stc_PoE, state.PoE},
        {stc_Uplink, state.Uplink},
        {stc_UplinkOutline, state.UplinkOutline},
        {stc_Disable, state.Disable},
    }};
    for (const auto& [which, color] : states) {
        images->Color_State().Set(which, color);
    }
    TPortPainter& painter = images->PortPainter();
    painter.SetEnable(Set.PortPainter.Enable);
    painter.SetWidth(Set.PortPainter.Width);
    painter.SetHeight(Set.PortPainter.Height);
    painter.SetImgOffsetX(Set.PortPainter.ImgOffsetX);
    painter.SetImgOffsetY(Set.PortPainter.ImgOffsetY);
    painter.SetStretch(Set.PortPainter.Stretch);
    painter.SetDraw_Dn(Set.PortPainter.Draw_Dn);
    // The pointers refer to images inside Set and are used only during this call. Each of the
    // pp_Count entries needs its row: one left out would be a null pointer that the loop below
    // dereferences.
    const std::array<std::pair<TPortPicture, const QImage*>, pp_Count> pictures = {{
        {pp_Normal_UP, &Set.Normal_UP},
        {pp_Normal_DN, &Set.Normal_DN},
        {pp_Selected_UP, &Set.Selected_UP},
        {pp_Selected_DN, &Set.Selected_DN},
        {pp_LED_10, &Set.LED_10},
        {pp_LED_100, &Set.LED_100},
        {pp_LED_1G, &Set.LED_1G},
        {pp_LED_10G, &Set.LED_10G},
        {pp_LED_40G, &Set.LED_40G},
        {pp_LED_24G, &Set.LED_24G},
        {pp_LED_5G, &Set.LED_5G},
        {pp_PortDown, &Set.PortDown},
        {pp_PortOff, &Set.PortOff},
        {pp_AttckFlag, &Set.AttckFlag},
    }};
    for (const auto& [which, picture] : pictures) {
        images->SetPicture(which, *picture);
    }
    // The up outline last: its parse needs the picture height for the mirrored down outline.
    painter.SetDraw_Up(Set.PortPainter.Draw_Up);
    images->Loaded();
    // Our sets carry no stored LED windows: they are fitted to the outlines here, as a jack using the set would.
    TInnerLed_Pair up = painter.Led_UpPort();
    // Both pairs are local copies, so the fitted values take effect only through the two setters
    // below. The fitting reads the painter's outlines and therefore has to come after SetDraw_Up
    // and Loaded.
    TInnerLed_Pair down = painter.Led_DnPort();
    FitToOutline(up, painter.UpOutline());
    FitToOutline(down, painter.DnOutline());
    painter.SetLed_UpPort(up);
    painter.SetLed_DnPort(down);
    return images;
}

// Copies a plain position record into the object form the port controls take, under the same name
// so that FindByName can find it.
std::unique_ptr<ports::TInnerLedPos> MakeInnerLedPos(const TLedPosition& Position) {
    auto pos = std::make_unique<ports::TInnerLedPos>();
    pos->setObjectName(Position.Name);
    pos->SetWidth(Position.Width);
    pos->SetHeight(Position.Height);
    pos->SetLeft_X(Position.Left_X);
    pos->SetRight_X(Position.Right_X);
    pos->SetUp_Top(Position.Up_Top);
    pos->SetDn_Top(Position.Dn_Top);
    return pos;
}

// Returns the first match without regard to case, or null. The pointer is a loan: Items still owns
// the object.
template <typename T> T* FindByName(const std::vector<std::unique_ptr<T>>& Items, const QString& Name) {
    for (const auto& item : Items) {
        if (item->objectName().compare(Name, Qt::CaseInsensitive) == 0) {
            return item.get();
        }
    }
    return nullptr;
}

} // namespace

// Gives the tree icon's index for a managed object. Current is the icon the node shows now, and it
// comes back unchanged for the agent states that should not alter the picture. The order of the
// tests counts: inactive devices are settled first, then TVE devices that are not backbone models,
// then backbone models, then the rest by device type.
int NodeImageIndex(const TManageObj& Object, int Current) {
    if (!Object.IsDevice) {
        return 0;
    }
    // The cast relies on IsDevice being set only for TKRODevice objects, so the test above must
    // stay in front of it.
    const auto& device = static_cast<const TKRODevice&>(Object);
    if (!device.GetActive()) {
        if (device.IsTVEDevice() && !device.IsBackboneModel()) {
            return 7;
        }
        // Ordinary devices have four icons per type, starting at 4 * DeviceType. An inactive
        // device of type 2 shows 4 * 2 + 2 = 10, the same picture as agent states 4 and 5.
        return device.IsBackboneModel() ? 7 : 4 * device.DeviceType + 2;
    }
    if (device.IsTVEDevice() && !device.IsBackboneModel()) {
        switch (device.LinkState()) {
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
            return 6;
        case 4:
        case 9:
            // For these two link states the device's icon flag chooses between two pictures.
            return device.GetTreeIconFlag() != 0 ? 4 : 3;
        default: // 0 Not Assigned, 1 Init, 8 Deleted and anything above 9
            return 1;
        }
    }
    const int state = device.AgentState();
    // State 3 and anything above 11 keep the icon the node already has.
    if (state == 3 || state > 11) {
        return Current;
    }
    // Backbone models use fixed indexes and ignore DeviceType. A TVE device that is also a
    // backbone model ends up here as well, since the branch above excludes it.
    if (device.IsBackboneModel()) {
        switch (state) {
        case 0:
        case 8:
            return 1;
        case 6:
        case 7:
            return 6;
        default:
            return 3;
        }
    }
    // For type 3 the base is 12: states 0 and 8 give 12, state 1 gives 13, state 4 gives 14 and
    // state 6 gives 15.
    const int base = 4 * device.DeviceType;
    switch (state) {
    case 0:
    case 8:
        return base;
    case 4:
    case 5:
        return base + 2;
    case 6:
    case 7:
        return base + 3;
    default: // 1, 2, 9, 10, 11
        return base + 1;
    }
}

TDMImageList LoadImageSheet(const QString& Name, const QString& Path, QSize Cell, int Count) {
    {
        QSvgRenderer probe(Path);
        const QSize sheet = probe.defaultSize();
        // A mismatch is logged but does not stop the load. A sheet that cannot be read has no
        // matching size either, so it is logged here and once more by RenderSvg.
        if (sheet != QSize(Cell.width() * Count, Cell.height())) {
            // A replaced sheet of another layout: the list keeps its size and count, the cells show what is there.
            WriteExceptionLog(LogError, QStringLiteral("TDMImages.Create"),
                              QStringLiteral("picture sheet %1 is %2 x %3, not %4 pictures of %5 x %6")
                                  .arg(Path)
                                  .arg(sheet.width())
                                  .arg(sheet.height())
                                  .arg(Count)
                                  .arg(Cell.width())
                                  .arg(Cell.height()));
        }
    }
    // Drawn at the expected size whatever the file's own size is, so every cell cut below lies
    // inside the sheet.
    const QImage sheet = RenderSvg(Path, QSize(Cell.width() * Count, Cell.height()));
    std::vector<QImage> images;
    images.reserve(static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        // Cell i starts at i * width: with 16-pixel cells, picture 3 is cut from x = 48. Each copy
        // has its own pixels, so the sheet can go when the function returns.
        images.push_back(sheet.copy(i * Cell.width(), 0, Cell.width(), Cell.height()));
    }
    return TDMImageList(Name, Cell, std::move(images));
}

TDMImageList::TDMImageList(QString Name, QSize Size, std::vector<QImage> Images)
    : FName(std::move(Name)), FSize(Size), FImages(std::move(Images)) {}

// An index outside the list gives a null image and is not logged.
QImage TDMImageList::Image(int Index) const {
    if (Index < 0 || Index >= Count()) {
        return {};
    }
    return FImages[static_cast<std::size_t>(Index)];
}

// Paints with the picture's upper left corner at X, Y. An index outside the list paints nothing
// and returns false.
bool TDMImageList::Draw(QPainter& Painter, int X, int Y, int Index) const {
    if (Index < 0 || Index >= Count()) {
        return false;
    }
    Painter.drawImage(X, Y, FImages[static_cast<std::size_t>(Index)]);
    return true;
}

TDMImages::TDMImages() {
    // Must come first: every picture loaded below is read from these resources.
    InitDataModuleResources();
    FLists.reserve(kLists.size());
    for (const TListLayout& layout : kLists) {
        // Lists are added in the order of kLists, which follows TImageListID, so an identifier is
        // also a position in FLists.
        FLists.push_back(LoadList(layout));
    }
    FSets = MakeSets();
    FLedPositions = {
        {QStringLiteral("LedPos_39x29"), 10, 6, 1, 28, 4, 19}, {QStringLiteral("LedPos_37x27"), 10, 5, 1, 26, 4, 18},
        {QStringLiteral("LedPos_37x29"), 8, 5, 1, 23, 4, 17},  {QStringLiteral("LedPos_28x24"), 7, 4, 1, 20, 4, 16},
        {QStringLiteral("LedPos_26x24"), 7, 5, 1, 18, 3, 16},  {QStringLiteral("LedPos_32x26"), 8, 5, 1, 23, 4, 17},
    };
    // Reads the finished sets, so FSets must be complete by now. The same holds for the LED
    // positions in the next loop.
    for (const TPortPictureSet& set : FSets) {
        FPortImages.push_back(MakePortImages(set));
    }
    for (const TLedPosition& position : FLedPositions) {
        FInnerLedPos.push_back(MakeInnerLedPos(position));
    }
}

// Port images and LED positions are owned here, so pointers obtained from PortImages and
// InnerLedPos end with this object.
TDMImages::~TDMImages() = default;

ports::TPortImages* TDMImages::PortImages(const QString& Name) const {
    return FindByName(FPortImages, Name);
}

ports::TInnerLedPos* TDMImages::InnerLedPos(const QString& Name) const {
    return FindByName(FInnerLedPos, Name);
}

// Paints one picture over a brushed background into the caller's bitmap. The index is checked
// before Bitmap is touched, so a failed call leaves it as it was.
bool TDMImages::DrawGlyph(const TDMImageList& List, QImage& Bitmap, int Index, const QBrush& Brush) const {
    if (Index < 0 || Index >= List.Count()) {
        WriteExceptionLog(LogError, QStringLiteral("TeDM.") + List.Name(),
                          QStringLiteral("no picture %1 (the list has %2)").arg(Index).arg(List.Count()));
        return false;
    }
    if (Bitmap.isNull()) {
        // An empty bitmap is created in the list's cell size; one that already has a size keeps
        // it.
        Bitmap = QImage(List.Size(), QImage::Format_ARGB32_Premultiplied);
        Bitmap.fill(Qt::transparent);
    } else if (Bitmap.format() == QImage::Format_Indexed8 || Bitmap.format() == QImage::Format_Mono ||
               Bitmap.format() == QImage::Format_MonoLSB) {
        // Palette pictures cannot be painted on.
        Bitmap = Bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QPainter painter(&Bitmap);
    // Only the cell's area in the upper left corner is filled: for a 16 x 16 list on a 32 x 32
    // bitmap the rest keeps its pixels.
    painter.fillRect(QRect(QPoint(0, 0), List.Size()), Brush);
    List.Draw(painter, 0, 0, Index);
    return true;
}

// This and the next two getters only choose the list; DrawGlyph checks the index and logs a bad
// one under that list's name.
bool TDMImages::GetExcelImage(QImage& Bitmap, int Index, const QBrush& Brush) const {
    return DrawGlyph(ImgList_Excel_22(), Bitmap, Index, Brush);
}

bool TDMImages::GetImage16(QImage& Bitmap, int Index, const QBrush& Brush) const {
    return DrawGlyph(ImgList_16(), Bitmap, Index, Brush);
}

bool TDMImages::GetOkCancelImage(QImage& Bitmap, int Index, const QBrush& Brush) const {
    return DrawGlyph(Img_OkCancel(), Bitmap, Index, Brush);
}

// Returns the plain picture record, where PortImages gives the object built from it. The pointer
// leads into FSets and holds while this object lives and FSets is not changed; an unknown name
// gives null.
const TPortPictureSet* TDMImages::PictureSet(const QString& Name) const {
    for (const TPortPictureSet& set : FSets) {
        if (set.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            return &set;
        }
    }
    return nullptr;
}

// Works like PictureSet, but on the LED position records.
const TLedPosition* TDMImages::LedPosition(const QString& Name) const {
    for (const TLedPosition& position : FLedPositions) {
        if (position.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            return &position;
        }
    }
    return nullptr;
}

} // namespace kro::console
