#pragma once
// The pictures the console's forms share: the image lists (button glyphs, tree and state icons), the port
// picture sets of the front panels with their colours and outlines, and the LED geometries of the ports. The
// pictures are our own drawings (SVG in the data module's resources); what callers rely on is each list's
// picture size and the order of its pictures.

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;

namespace kro::ports {
class TPortImages;
class TInnerLedPos;
} // namespace kro::ports

namespace kro::console {

// The image lists in the data module's order.
enum TImageListID : int {
    ilImageList,
    ilImgList_16,
    ilIL_PlayBtn,
    ilImg_Speaker,
    ilImgList_Excel_22,
    ilImg_OkCancel,
    ilImg_HostType,
    ilImgList_DeviceState2,
    ilImg_Config,
    ilImg_MainTab,
    ilWifi_image,
    ilCount
};

// Pictures of one size in a fixed order.
class TDMImageList {
public:
    TDMImageList(QString Name, QSize Size, std::vector<QImage> Images);

    const QString& Name() const { return FName; }
    QSize Size() const { return FSize; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // A null image for an index outside the list.
    QImage Image(int Index) const;
    // Draws picture Index with its top left corner at (X, Y); false (nothing drawn) for a bad index.
    bool Draw(QPainter& Painter, int X, int Y, int Index) const;

private:
    QString FName;
    QSize FSize;
    std::vector<QImage> FImages;
};

// A list from one SVG sheet (a file or resource) that holds Count pictures of size Cell left to right. A sheet of
// another size is logged and still cut into Count cells.
TDMImageList LoadImageSheet(const QString& Name, const QString& Path, QSize Cell, int Count);

class TManageObj;

// The state picture of an object in the device trees (index into ImgList_DeviceState2); Current is the tree's
// value for the states that keep it. Reads only the object's fields.
int NodeImageIndex(const TManageObj& Object, int Current);

// Speed colours of a port picture set, as the port controls read them.
struct TPortSpeedColors {
    QColor ColorBack{128, 128, 128};
    QColor Color_10{255, 0, 0};
    QColor Color_100{0, 255, 0};
    QColor Color_1G{255, 128, 0};
    QColor Color_10G{255, 255, 0};
    QColor Color_40G{0, 0, 255};
    QColor Color_24G{0, 0, 0};
    QColor Color_5G{0, 0, 0};
    QColor Color_OFF{128, 128, 128};
};

// State colours of a port picture set.
struct TPortStateColors {
    QColor AdminState{255, 0, 0};
    QColor BackGround{128, 128, 128};
    QColor Select{255, 255, 0};
    QColor Frame{0, 0, 0};
    QColor link{0, 255, 0};
    QColor PoE{255, 128, 0};
    QColor Uplink{0, 0, 255};
    QColor UplinkOutline{0, 0, 255};
    QColor Disable{0, 0, 0};
};

// Outline drawing of a picture set: one "x,y" point per line; an empty down outline mirrors the up one.
struct TPortOutline {
    bool Enable = false;
    QStringList Draw_Up;
    QStringList Draw_Dn;
    int Width = 35;
    int Height = 30;
    int ImgOffsetX = 0;
    int ImgOffsetY = 0;
    bool Stretch = false;
};

// One shared set of port pictures. Selected_UP and Selected_DN mark the area of a linked port to be recoloured
// with pure green (0, 255, 0); white is the transparent colour of every picture.
struct TPortPictureSet {
    QString Name;
    QImage Normal_UP, Normal_DN, Selected_UP, Selected_DN;
    QImage LED_10, LED_100, LED_1G, LED_10G, LED_40G, LED_24G, LED_5G;
    QImage PortDown, PortOff;
    QImage AttckFlag; // null for the sets without an outline attack flag
    TPortSpeedColors Color_Speed;
    TPortStateColors Color_State;
    TPortOutline PortPainter;

    // The size of Normal_UP.
    int Width() const { return Normal_UP.width(); }
    int Height() const { return Normal_UP.height(); }
};

// Where a port draws its own two LEDs.
struct TLedPosition {
    QString Name;
    int Width = 0;
    int Height = 0;
    int Left_X = 0;
    int Right_X = 0;
    int Up_Top = 0;
    int Dn_Top = 0;
};

class TDMImages {
public:
    // Renders every picture from the resources once.
    TDMImages();
    ~TDMImages();
    TDMImages(const TDMImages&) = delete;
    TDMImages& operator=(const TDMImages&) = delete;

    const TDMImageList& List(TImageListID ID) const { return FLists[static_cast<std::size_t>(ID)]; }
    const std::vector<TDMImageList>& Lists() const { return FLists; }
    const TDMImageList& ImageList() const { return List(ilImageList); }
    const TDMImageList& ImgList_16() const { return List(ilImgList_16); }
    const TDMImageList& IL_PlayBtn() const { return List(ilIL_PlayBtn); }
    const TDMImageList& Img_Speaker() const { return List(ilImg_Speaker); }
    const TDMImageList& ImgList_Excel_22() const { return List(ilImgList_Excel_22); }
    const TDMImageList& Img_OkCancel() const { return List(ilImg_OkCancel); }
    const TDMImageList& Img_HostType() const { return List(ilImg_HostType); }
    const TDMImageList& ImgList_DeviceState2() const { return List(ilImgList_DeviceState2); }
    const TDMImageList& Img_Config() const { return List(ilImg_Config); }
    const TDMImageList& Img_MainTab() const { return List(ilImg_MainTab); }
    const TDMImageList& Wifi_image() const { return List(ilWifi_image); }

    // Button glyphs: the square (0, 0)-(22, 22) of Bitmap (16 for the other two) is filled with Brush, then
    // picture Index of ImgList_Excel_22, ImgList_16 or Img_OkCancel is drawn at (0, 0). A null Bitmap is made
    // that size first. A bad index changes nothing and gives false.
    bool GetExcelImage(QImage& Bitmap, int Index, const QBrush& Brush = QBrush(Qt::white)) const;
    bool GetImage16(QImage& Bitmap, int Index, const QBrush& Brush = QBrush(Qt::white)) const;
    bool GetOkCancelImage(QImage& Bitmap, int Index, const QBrush& Brush = QBrush(Qt::white)) const;

    // Port picture sets in the data module's order: CooperImages, SFP_Images, SFP_G_Images, CooperImages_35,
    // CooperImages_35_G, SFP_G_Images_35, CooperImages_32, SFP_G_Images_32.
    const std::vector<TPortPictureSet>& PictureSets() const { return FSets; }
    // Null when there is no set of that name.
    const TPortPictureSet* PictureSet(const QString& Name) const;

    // LED geometries: LedPos_39x29, LedPos_37x27, LedPos_37x29, LedPos_28x24, LedPos_26x24, LedPos_32x26.
    const std::vector<TLedPosition>& LedPositions() const { return FLedPositions; }
    const TLedPosition* LedPosition(const QString& Name) const;

    // The shared picture sets and LED geometries that the port controls use, one per set and geometry above,
    // made once; null for an unknown name.
    ports::TPortImages* PortImages(const QString& Name) const;
    ports::TInnerLedPos* InnerLedPos(const QString& Name) const;

private:
    bool DrawGlyph(const TDMImageList& List, QImage& Bitmap, int Index, const QBrush& Brush) const;

    std::vector<TDMImageList> FLists;
    std::vector<TPortPictureSet> FSets;
    std::vector<TLedPosition> FLedPositions;
    std::vector<std::unique_ptr<ports::TPortImages>> FPortImages;
    std::vector<std::unique_ptr<ports::TInnerLedPos>> FInnerLedPos;
};

} // namespace kro::console
