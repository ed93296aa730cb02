#pragma once
// The shapes of the topology map. A management shape is bound to one object of the device list (a group or a
// device) and paints that object's live state: state texts below itself, a blinking "SNMP" marker, a blinking
// name for a group with an alarm below it, and a small animated state lamp (a child item). The shapes read the
// objects and never change them. Counters that make the marks blink advance once per repaint tick of the map
// (TMapScene::Tick), never per paint: Qt also paints on its own (exposure, scrolling).

#include "console/map/U_MapDocument.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kro::console {

class TManageObj;

// Device kinds of a shape; the table of names gives both the gallery name and the picture's base name.
enum TNetworkDeviceTypes : std::uint8_t {
    nit_None = 0,
    nit_Internet = 1,
    nit_Router = 2,
    nit_ManagementGroup = 3,
    nit_KQ106 = 4,
    nit_BW601 = 5,
    nit_iBW602 = 6,
    nit_KQBackbone169 = 7,
    nit_KQBackbone170 = 8,
    nit_Switch = 9,
    nit_Hub = 10,
    nit_Firewall = 11,
    nit_Server = 12,
    nit_StateLabel = 13,
    nit_StateLamp = 14,
    nit_OtherDevice = 15,
};
inline constexpr int kNetworkDeviceTypeCount = 16;
// The gallery and picture name of a kind; empty for nit_None and for values outside the table.
QString NetworkDeviceTypeName(int Type);

// ---- Unit state -----------------------------------------------------------------------------------------------

// The map picture folder (the home's "Map/"), copied at start-up.
const QString& MapPictureFolder();
// Raised by the viewer while it binds the shapes of a freshly loaded map: linking then keeps the stored text.
bool MapLoading();
void SetMapLoading(bool Loading);
// Frames 0 to 3 of the alarm and of the detection animation.
const std::array<QImage, 4>& StatePictures();
const std::array<QImage, 4>& DetectPictures();
// Copies Folder as the picture folder and loads the eight animation frames.
void LoadStatePictures(const QString& Folder);
// The unit's start-up (loading flag lowered, pictures loaded) and shut-down (pictures and folder dropped).
void MapItemsStartUp(const QString& Folder);
void MapItemsShutDown();

// Loads the picture of Name: the first of the picture folder's Name + ".SVG", ".BMP", ".JPG" (also in lower
// case) that can be read, else our own drawing of that name. Picture is left as it is when there is neither;
// the result says whether a picture was loaded.
bool LoadShapePicture(QImage& Picture, const QString& Name);

// The largest picture a map shows, in pixels per side.
inline constexpr int kMaxMapPictureSide = 4096;
// Decodes a picture of the map (PNG and the other formats Qt reads), checking its size before decoding it; a null
// image, with the reason in Error, for bytes that are no picture or one larger than kMaxMapPictureSide.
QImage ReadMapPicture(const QByteArray& Bytes, QString* Error = nullptr);
// The same for a file, which may hold at most MaxBytes bytes.
QImage ReadMapPictureFile(const QString& File, qsizetype MaxBytes, QString* Error = nullptr);

// ---- What a shape paints for the state of its object -------------------------------------------------------

// The decision of one paint of a management shape with Counter (pure, for the repaint and the tests).
struct TShapeLook {
    bool NameOverride = false; // the name is drawn in NameColor, bold when NameBold
    QColor NameColor;
    bool NameBold = false;
    bool NotLinked = false; // "Device Not linked !" below the shape
    QString StateText;      // drawn one line below the name when not empty
    QColor StateColor;
    bool Marker = false; // "SNMP" to the right
    QColor MarkerColor;
    int NextCounter = 0;
};
TShapeLook DecideShapeLook(const TManageObj* Link, int Counter);

// The decision of one paint of a state lamp whose management shape holds Link.
struct TLampLook {
    int Frame = -1;      // the animation frame drawn, -1 for none
    bool Detect = false; // from the detection frames rather than the alarm frames
    QStringList HealthTexts;
    std::vector<int> HealthOffsets; // y of each text below the parent's top
    QColor HealthColor;
    QColor HealthPlate; // under the texts, so that each colour of the cycle reads on any map
    int NextCounter = 0;
};
TLampLook DecideLampLook(const TManageObj* Link, int Counter);

// ---- Shapes -----------------------------------------------------------------------------------------------------

// The drawn outline of a shape (Style): the editor's basic styles, and the free shapes of its gallery.
enum TShapeStyle : std::uint8_t {
    ss_RoundRectangle = 0,
    ss_Rectangle = 1,
    ss_Ellipse = 2,
    ss_TriangleTop = 3,
    ss_TriangleBottom = 4,
    ss_TriangleLeft = 5,
    ss_TriangleRight = 6,
    ss_Line = 7,
    ss_HorizLine = 8,
    ss_VertLine = 9,
    ss_InvertedLine = 10,
    ss_Diamond = 11,
    ss_Polygon = 12,
    ss_PolyLine = 13,
};

enum class TTextHAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class TTextVAlign : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

// A shape of the map: a picture of its kind, a text, and the published fields that are stored with the map.
class TNetworkShape : public QGraphicsItem {
public:
    enum { Type = UserType + 160 };
    TNetworkShape();
    ~TNetworkShape() override;

    int type() const override { return Type; }
    // The class name, under which the map stores the shape.
    virtual QString KindName() const { return QStringLiteral("TNetworkShape"); }
    virtual bool IsManagementShape() const { return false; }

    std::uint8_t DeviceType() const { return FDeviceType; }
    // A change reloads the picture (none for kind 0) and sizes the shape to it.
    void SetDeviceType(std::uint8_t Type);

    QString DeviceName;
    std::int32_t DeviceID = -1;
    QString IP;
    QString Mac;
    QString Text;
    QFont Font;
    QColor FontColor = Qt::black;
    QColor Color = Qt::white;
    QColor BorderColor = Qt::black;
    bool BorderVisible = false;
    bool Transparent = true;
    int Style = 0;
    TTextHAlign HAlign = TTextHAlign::Center;
    TTextVAlign VAlign = TTextVAlign::Bottom;
    int TextOffsetH = 0;
    int TextOffsetV = 22;
    // The fill of a filled (not transparent) shape; a change of the shadow changes the shape's bounds
    // (TextChanged after it).
    map::TMapGradient Gradient;
    map::TMapPattern Pattern = map::TMapPattern::Solid;
    map::TMapShadow Shadow;
    // The colour behind a pattern's lines; alpha 0 for none.
    QColor BackColor = QColor(0, 0, 0, 0);
    // The text in a gradient instead of FontColor (the live states' colours still win), and cut at the shape's
    // edge. Underline, strike-out and the spacing between characters are Font's.
    map::TMapGradient FontGradient;
    bool ClipText = false;

    const QImage& Picture() const { return FPicture; }
    // A picture of the shape's own (PNG), shown instead of its kind's; empty for none. The shape keeps its size
    // (a larger picture is scaled down into it). False, and nothing changed, for bytes that are no picture.
    bool SetOwnImage(const QByteArray& Png);
    const QByteArray& OwnImage() const { return FOwnImagePng; }
    // What the shape shows: its own picture, else its kind's.
    const QImage& ShownPicture() const { return FOwnImage.isNull() ? FPicture : FOwnImage; }
    void SetPicture(const QImage& Picture);
    QRectF ShapeRect() const { return QRectF(QPointF(0, 0), FSize); }
    // Where the text stands, in the shape's own coordinates.
    QRectF TextRect() const { return NameRect(QFontMetricsF(Font)); }
    // Where lines to the shape end, in its own coordinates: the drawn outline of a closed style; the rectangle
    // of a picture, a text or a line style.
    QPainterPath Outline() const;
    QSizeF Size() const { return FSize; }
    void SetSize(const QSizeF& Size);
    // The text's size first, then the picture's when there is one.
    void AutoSize();
    // Called once per repaint tick of the map.
    virtual void Tick() {}
    // The text or font changed: the name's area is measured again.
    void TextChanged() {
        prepareGeometryChange();
        update();
    }

    QRectF boundingRect() const override;
    void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

protected:
    bool DesignMode() const;
    // The shape as drawn without state: back, border, picture, text (in TextColor, bold or not).
    void DrawKit(QPainter& Painter, const QColor& TextColor, const QFont& TextFont) const;
    QRectF NameRect(const QFontMetricsF& Metrics) const;

private:
    std::uint8_t FDeviceType = nit_None;
    QImage FPicture;
    QImage FOwnImage;
    QByteArray FOwnImagePng;
    QSizeF FSize{32, 32};
};

class TNetDeviceShape : public TNetworkShape {
public:
    QString KindName() const override { return QStringLiteral("TNetDeviceShape"); }
};

class TInternet : public TNetworkShape {
public:
    TInternet();
    QString KindName() const override { return QStringLiteral("TInternet"); }
};

class TManagementShape;

// The small animated lamp of a management shape; always that shape's child item.
class TStateLamp : public TNetworkShape {
public:
    TStateLamp();
    // Destroying a lamp unbinds its management shape and clears the shape's StateLamp.
    ~TStateLamp() override;
    QString KindName() const override { return QStringLiteral("TStateLamp"); }
    int Counter() const { return FCounter; }
    TManagementShape* Shape() const { return FShape; }
    void Tick() override;
    QRectF boundingRect() const override;
    // A hit takes the lamp's own picture only; the health texts painted beside it belong to no hit area.
    QPainterPath shape() const override;
    void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

private:
    friend class TManagementShape;
    TManagementShape* FShape = nullptr;
    int FCounter = 0;
};

// A shape bound to an object of the device list (Link, not owned) that paints the object's state.
class TManagementShape : public TNetworkShape {
public:
    TManagementShape();
    ~TManagementShape() override;
    QString KindName() const override { return QStringLiteral("TManagementShape"); }
    bool IsManagementShape() const override { return true; }

    TManageObj* Link() const { return FLink; }
    // Binds the object: unless the map is loading, the text becomes its name; DeviceID its identifier; the shape
    // is selected again. Unbinding sets DeviceID 0 and keeps the text. The same object again changes nothing.
    // The object's MapShape names this shape while it is bound.
    virtual void SetLinkObj(TManageObj* Object);
    TStateLamp* StateLamp() const { return FStateLamp; }
    // Stores the lamp and makes it this shape's child.
    void SetStateLamp(TStateLamp* Lamp);
    int Counter() const { return FCounter; }
    void Tick() override;

    // A text in Colour at Point, on a transparent background.
    static void DrawStateText(QPainter& Painter, const QPointF& Point, const QString& Text, const QColor& Colour);

    // The painted area reaches past the icon for the state texts and the "SNMP" marker.
    QRectF boundingRect() const override;
    // Clicks and line drags take the icon and its name only: shapes placed 100 px apart overlap in what they
    // paint, never in what they are hit by.
    QPainterPath shape() const override;
    void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

private:
    friend class TStateLamp;
    void LampGone(TStateLamp* Lamp);

    TManageObj* FLink = nullptr;
    int FCounter = 0;
    TStateLamp* FStateLamp = nullptr;
};

#define KRO_MANAGEMENT_SHAPE(Name, Kind)                                                                               \
    class Name : public TManagementShape {                                                                             \
    public:                                                                                                            \
        Name() { SetDeviceType(Kind); }                                                                                \
        QString KindName() const override { return QStringLiteral(#Name); }                                            \
    };
KRO_MANAGEMENT_SHAPE(TManagementGroup, nit_ManagementGroup)
KRO_MANAGEMENT_SHAPE(TKQ106, nit_KQ106)
KRO_MANAGEMENT_SHAPE(TBW601, nit_BW601)
KRO_MANAGEMENT_SHAPE(TiBW602, nit_iBW602)
KRO_MANAGEMENT_SHAPE(TKQBackbone169, nit_KQBackbone169)
KRO_MANAGEMENT_SHAPE(TKQBackbone170, nit_KQBackbone170)
KRO_MANAGEMENT_SHAPE(TRouter, nit_Router)
KRO_MANAGEMENT_SHAPE(TSwitch, nit_Switch)
KRO_MANAGEMENT_SHAPE(THub, nit_Hub)
KRO_MANAGEMENT_SHAPE(TFirewall, nit_Firewall)
KRO_MANAGEMENT_SHAPE(TServer, nit_Server)
KRO_MANAGEMENT_SHAPE(TOtherDevice, nit_OtherDevice)
#undef KRO_MANAGEMENT_SHAPE

// A shape of Kind (a class name the map stores); none for a kind that is not a map shape.
std::unique_ptr<TNetworkShape> CreateMapShape(const QString& Kind);

// The gallery tab "Network Item": class name and gallery name, in the gallery's order.
struct TGalleryEntry {
    const char* Kind;
    TNetworkDeviceTypes Type;
};
const std::vector<TGalleryEntry>& NetworkItemGallery();

} // namespace kro::console
