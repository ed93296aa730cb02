#pragma once
// The stored form of a topology map (column MAP_DATA of table Device): a versioned JSON document behind a short
// binary header, optionally zlib-compressed, read into plain records from which the map's scene is built. Any
// administrator's console writes it, so the reader trusts nothing: every kind is checked against the known
// shape kinds and every size, count and number against a bound; a blob that fails gives no map and a reason.
// Qt Core only (the fuzz target builds it alone).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kro::console::map {

// The header: magic, format version, flags (bit 0: the JSON that follows is one zlib stream).
inline constexpr char kMapMagic[] = "KROMAP";
inline constexpr int kMapMagicSize = 6;
inline constexpr std::uint8_t kMapVersion = 1;
inline constexpr std::uint8_t kMapFlagZlib = 0x01;

// Bounds of what a stored map may hold.
inline constexpr qsizetype kMaxMapBlob = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxMapJson = 32 * 1024 * 1024;
inline constexpr int kMaxMapShapes = 5000;
inline constexpr int kMaxMapConnections = 10000;
inline constexpr int kMaxMapConnectionPoints = 64;
inline constexpr int kMaxMapText = 1024;
inline constexpr double kMaxMapCoordinate = 100000.0;
inline constexpr double kMaxMapSize = 10000.0;
inline constexpr int kMaxMapFontSize = 200;
inline constexpr int kMinMapGridStep = 2;
inline constexpr int kMaxMapGridStep = 200;
inline constexpr qsizetype kMaxMapBackImage = 8 * 1024 * 1024;
inline constexpr qsizetype kMaxMapShapeImage = 1024 * 1024;
// Extra pixels between the characters of a text.
inline constexpr int kMinMapFontSpacing = -20;
inline constexpr int kMaxMapFontSpacing = 100;

// Horizontal and vertical text alignment of a shape.
enum class TMapHAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class TMapVAlign : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

// How a gradient runs: from the start colour at the top, bottom, left or right side to the end colour at the
// opposite side, or from the start colour in the centre out to the end colour at the edges.
enum class TMapGradientDirection : std::uint8_t {
    TopBottom = 0,
    BottomTop = 1,
    LeftRight = 2,
    RightLeft = 3,
    FromCenter = 4
};

struct TMapGradient {
    bool Visible = false;
    std::uint32_t StartColor = 0xFFFFFFFF;
    std::uint32_t EndColor = 0xFFF3F3F3;
    TMapGradientDirection Direction = TMapGradientDirection::TopBottom;

    bool operator==(const TMapGradient&) const = default;
};

// The shadow of a filled shape: its outline in Color, X and Y pixels down and to the right.
inline constexpr int kMaxMapShadowOffset = 20;
struct TMapShadow {
    bool Visible = false;
    std::uint32_t Color = 0xFF808080;
    int X = 2;
    int Y = 2;

    bool operator==(const TMapShadow&) const = default;
};

// The pattern a filled shape's colour is drawn in.
enum class TMapPattern : std::uint8_t {
    Solid = 0,
    Horizontal = 1,
    Vertical = 2,
    FDiagonal = 3,
    BDiagonal = 4,
    Cross = 5,
    DiagCross = 6
};

// One shape: its kind (the class name), what it publishes and how it looks. Parent is the index of the shape
// that owns it (a state lamp's management shape), -1 for none.
struct TMapShapeRecord {
    QString Kind;
    int Parent = -1;
    std::int32_t DeviceID = -1;
    QString DeviceName;
    std::uint8_t DeviceType = 0;
    QString IP;
    QString Mac;
    double X = 0, Y = 0, Width = 0, Height = 0;
    QString Text;
    QString FontFamily;
    int FontSize = 10;
    bool FontBold = false;
    bool FontItalic = false;
    std::uint32_t FontColor = 0xFF000000;
    std::uint32_t Color = 0xFFFFFFFF;
    std::uint32_t BorderColor = 0xFF000000;
    bool BorderVisible = false;
    bool Transparent = true;
    int Style = 0; // the basic style of a plain shape (0 rectangle); the network shapes draw their picture
    TMapHAlign HAlign = TMapHAlign::Center;
    TMapVAlign VAlign = TMapVAlign::Bottom;
    int TextOffsetH = 0;
    int TextOffsetV = 22;
    // The fill of a filled shape: a gradient instead of the colour, a pattern, a shadow. Left out, none.
    TMapGradient Gradient;
    TMapPattern Pattern = TMapPattern::Solid;
    TMapShadow Shadow;
    // Left out by older maps: underline and strike-out, extra pixels between characters, the text painted in a
    // gradient, the text cut at the shape's edge, a picture of the shape's own (PNG, instead of its kind's), and
    // the colour behind a pattern's lines (alpha 0: none, the diagram shows through).
    bool FontUnderline = false;
    bool FontStrike = false;
    int FontSpacing = 0;
    TMapGradient FontGradient;
    bool ClipText = false;
    QByteArray ImagePng;
    std::uint32_t BackColor = 0;

    bool operator==(const TMapShapeRecord&) const = default;
};

// How a connection runs from its start shape through its points to its end shape: straight (Automatic and
// Lines), in right angles across first (Sides) or down first (InvertedSides), or as a smooth curve.
enum class TMapLineStyle : std::uint8_t { Automatic = 0, Lines = 1, Sides = 2, InvertedSides = 3, Curve = 4 };

// Where a point of a connection stays when its shapes move: spread evenly on the line between the shapes
// (Automatic), where it was put (Fixed), or at its offset from the start or the end shape's centre.
enum class TMapPointMode : std::uint8_t { Automatic = 0, Fixed = 1, FromStart = 2, FromEnd = 3 };

// One point: a scene position (Fixed), an offset from the start or end shape's centre, or unused (Automatic).
struct TMapPointRecord {
    double X = 0, Y = 0;
    TMapPointMode Mode = TMapPointMode::Fixed;

    bool operator==(const TMapPointRecord&) const = default;
};

// The font of a connection's text; an empty family and size 0 are the view's own.
struct TMapFont {
    QString Family;
    int Size = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    std::uint32_t Color = 0xFF000000;

    bool operator==(const TMapFont&) const = default;
};

// A connection line between two shapes (indices into the shapes).
struct TMapConnectionRecord {
    int From = 0;
    int To = 0;
    std::uint32_t Color = 0xFF000000;
    int Width = 1;
    int Style = 0; // Qt::PenStyle of a solid line is 1; 0 is stored as solid too
    TMapLineStyle LineStyle = TMapLineStyle::Automatic;
    bool ArrowFrom = false;
    bool ArrowTo = false;
    QString Text;
    TMapFont Font; // left out by older maps
    std::vector<TMapPointRecord> Points;

    bool operator==(const TMapConnectionRecord&) const = default;
};

// Where the background picture stands.
enum class TMapBackImageMode : std::uint8_t { Stretch = 0, Tile = 1, Center = 2, Custom = 3 };

// The bevel around the diagram's panel.
enum class TMapBevel : std::uint8_t { None = 0, Lowered = 1, Raised = 2 };

struct TMapDocument {
    std::uint32_t Color = 0xFFF3F3F3;             // the diagram's colour (243, 243, 243)
    std::uint32_t SelectedColor = 0xFFB3D9FF;     // selection colour (179, 217, 255)
    std::uint32_t SelectedTextColor = 0xFF0000FF; // selection text colour (0, 0, 255)
    bool ShowGrid = false;
    QByteArray BackImagePng; // empty for none
    TMapBackImageMode BackImageMode = TMapBackImageMode::Custom;
    int BackImageX = 0;
    int BackImageY = 0;
    // The panel: its bevel and border, a gradient instead of the plain colour, a frame around the shape under
    // the mouse (hot-tracking), and the shapes' texts as hints. Maps stored without them have none.
    TMapBevel Bevel = TMapBevel::None;
    bool Border = false;
    TMapGradient Gradient;
    bool HotTrack = false;
    bool ShowHints = false;
    // The editor's grid: its step in pixels, colour and pen (a Qt::PenStyle from solid to dash-dot-dot), and
    // whether moved shapes snap to it. Maps stored without them have the dotted grey 10-pixel grid, no snap.
    int GridStep = 10;
    std::uint32_t GridColor = 0xFF808080;
    int GridStyle = 3;
    bool GridSnap = false;
    std::vector<TMapShapeRecord> Shapes;
    std::vector<TMapConnectionRecord> Connections;

    bool operator==(const TMapDocument&) const = default;
};

// The kinds a stored map may name: the network shapes and the plain shape of the editor.
bool IsKnownMapKind(const QString& Kind);

struct TMapReadResult {
    std::optional<TMapDocument> Document; // none when the blob was refused
    QString Error;                        // why, for the operator and the log
};

// Reads a stored map. An empty blob is an empty map (no error).
TMapReadResult ReadMapDocument(QByteArrayView Blob);
// The JSON part alone (the clipboard carries it without the header).
TMapReadResult ReadMapJson(QByteArrayView Json);
// Writes the document with the header; compressed unless told otherwise.
QByteArray WriteMapDocument(const TMapDocument& Document, bool Compress = true);
QByteArray WriteMapJson(const TMapDocument& Document);

} // namespace kro::console::map
