// The shared pictures: every list has its size and count, its pictures are drawn and told apart, the known
// places hold what the forms take from them, and the port picture sets and LED geometries carry their settings.

#include "common/ui/LumaSwitchPort.h"
#include "console/data/UD_DMImages.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <map>
#include <set>
#include <tuple>

namespace kro::console {
namespace {

// The function-local static is built on the first call and then shared by the tests, so pointers
// and references taken from it in separate calls can be compared by address.
const TDMImages& Images() {
    static const TDMImages images;
    return images;
}

// A pixel counts as soon as its alpha is above 0, so half-transparent edges count too. A null
// image has no rows and gives 0.
int OpaquePixels(const QImage& Image) {
    int count = 0;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < Image.width(); ++x) {
            count += qAlpha(Image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

// The mask drops the alpha byte from both sides, so only red, green and blue are compared. Alpha
// is then tested apart: a pixel that is not fully opaque does not count, even when its colour
// matches.
int PixelsOf(const QImage& Image, QRgb Color) {
    int count = 0;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < Image.width(); ++x) {
            count += (Image.pixel(x, y) & 0xFFFFFFu) == (Color & 0xFFFFFFu) && qAlpha(Image.pixel(x, y)) == 255 ? 1 : 0;
        }
    }
    return count;
}

// Which of red, green and blue leads among the picture's strongly coloured pixels.
char DominantHue(const QImage& Image) {
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < Image.width(); ++x) {
            const QColor c = QColor::fromRgba(Image.pixel(x, y));
            // Faint and greyish pixels have no say. The saturation test also keeps pure greys out:
            // Qt gives them hue -1, which the red test below would accept as being under 20.
            if (c.alpha() < 200 || c.hsvSaturation() < 120) {
                continue;
            }
            const int hue = c.hsvHue();
            // Red lies across the point where the hue circle wraps, so it needs two ranges joined
            // by "or": 350 and 10 both count. Hues between the bands, such as yellow at 60, count
            // for none of the three.
            red += (hue < 20 || hue > 340) ? 1 : 0;
            green += (hue > 90 && hue < 150) ? 1 : 0;
            blue += (hue > 200 && hue < 250) ? 1 : 0;
        }
    }
    // Red must lead strictly. A picture without strongly coloured pixels leaves all three counts
    // at 0 and falls through to 'b', so a blank picture cannot pass a check for 'g' or 'r'.
    if (red > green && red > blue) {
        return 'r';
    }
    return green > blue ? 'g' : 'b';
}

// The table is keyed by list name and holds width, height and picture count. The order of the
// lists is not checked here.
TEST(DMImages, ListsHaveTheirSizesAndCounts) {
    const std::map<QString, std::tuple<int, int, int>> expected = {
        {QStringLiteral("ImageList"), {16, 16, 46}},       {QStringLiteral("ImgList_16"), {16, 16, 39}},
        {QStringLiteral("IL_PlayBtn"), {19, 19, 2}},       {QStringLiteral("Img_Speaker"), {32, 32, 2}},
        {QStringLiteral("ImgList_Excel_22"), {22, 22, 3}}, {QStringLiteral("Img_OkCancel"), {16, 16, 8}},
        {QStringLiteral("Img_HostType"), {16, 16, 10}},    {QStringLiteral("ImgList_DeviceState2"), {18, 18, 36}},
        {QStringLiteral("Img_Config"), {16, 16, 14}},      {QStringLiteral("Img_MainTab"), {18, 18, 14}},
        {QStringLiteral("Wifi_image"), {48, 48, 2}},
    };
    // The loop walks the lists that exist, so it would not notice a missing one; comparing the
    // totals first does.
    ASSERT_EQ(Images().Lists().size(), expected.size());
    for (const TDMImageList& list : Images().Lists()) {
        const auto it = expected.find(list.Name());
        // This must stop the test, because the iterator is dereferenced on the next line.
        ASSERT_NE(it, expected.end()) << list.Name().toStdString();
        const auto [width, height, count] = it->second;
        EXPECT_EQ(list.Size(), QSize(width, height)) << list.Name().toStdString();
        EXPECT_EQ(list.Count(), count) << list.Name().toStdString();
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list.Image(i).size(), QSize(width, height)) << list.Name().toStdString() << " " << i;
        }
        // An index just outside either end gives a null image. For a list of 46 the valid indexes
        // are 0 to 45, so -1 and 46 are tried.
        EXPECT_TRUE(list.Image(-1).isNull());
        EXPECT_TRUE(list.Image(count).isNull());
    }
    // Comparing addresses shows that the named accessor and the lookup by index hand out the same
    // list object, not equal copies.
    EXPECT_EQ(&Images().Img_OkCancel(), &Images().List(ilImg_OkCancel));
    EXPECT_EQ(Images().Wifi_image().Name(), QStringLiteral("Wifi_image"));
}

// Every picture is drawn (a blank cell would mean a sheet out of step with its list) and no two pictures of a
// list are the same, so that an index always means one picture.
TEST(DMImages, EveryPictureIsDrawnAndDistinct) {
    for (const TDMImageList& list : Images().Lists()) {
        std::set<QByteArray> seen;
        for (int i = 0; i < list.Count(); ++i) {
            // One common format makes the bytes comparable. At 32 bits a pixel the rows need no
            // padding, so the bytes hold nothing but pixels.
            const QImage image = list.Image(i).convertToFormat(QImage::Format_ARGB32);
            // More than a tenth of the cell must be drawn. For 16x16 that is 256 / 10 = 25 after
            // integer division, so at least 26 pixels.
            EXPECT_GT(OpaquePixels(image), list.Size().width() * list.Size().height() / 10)
                << list.Name().toStdString() << " " << i;
            // This constructor copies the bytes, which the set needs because the image is gone at
            // the end of the pass.
            const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
            // The insert reports false when equal bytes are already there. The set starts empty
            // for each list, so two different lists may share a picture.
            EXPECT_TRUE(seen.insert(bytes).second) << list.Name().toStdString() << " " << i << " repeats a picture";
        }
    }
}

// The places the forms name: OK is green, Cancel red; play green, stop red; the device states run through the
// same colours for each kind of object.
TEST(DMImages, KnownPlacesHoldTheirPictures) {
    EXPECT_EQ(DominantHue(Images().Img_OkCancel().Image(0)), 'g');
    EXPECT_EQ(DominantHue(Images().Img_OkCancel().Image(2)), 'r');
    EXPECT_EQ(DominantHue(Images().IL_PlayBtn().Image(0)), 'g');
    EXPECT_EQ(DominantHue(Images().IL_PlayBtn().Image(1)), 'r');
    // Each kind takes a block of eight pictures, with the green state at its start and the red one
    // two places on: indexes 0, 8, 16 and 24 are green, 2, 10, 18 and 26 are red.
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(DominantHue(Images().ImgList_DeviceState2().Image(kind * 8)), 'g') << kind;
        EXPECT_EQ(DominantHue(Images().ImgList_DeviceState2().Image(kind * 8 + 2)), 'r') << kind;
    }
}

// Gives the list that a getter draws from, so that the expected glyph can be built independently.
// Any name not tested for ends at Img_OkCancel, so a further getter in the case table needs its
// own branch here.
const TDMImageList& ImageOf(const char* Getter) {
    const QString name = QString::fromLatin1(Getter);
    if (name == QStringLiteral("GetExcelImage")) {
        return Images().ImgList_Excel_22();
    }
    return name == QStringLiteral("GetImage16") ? Images().ImgList_16() : Images().Img_OkCancel();
}

// One row for each glyph getter. The member pointer lets a single loop run them all; Size is the
// side of the square, and Count is the first index past the end of the list.
struct TGlyphCase {
    const char* Name;
    bool (TDMImages::*Get)(QImage&, int, const QBrush&) const;
    int Size;
    int Count;
};

// A button glyph: the square filled with the brush, the picture over it; a bad index leaves the bitmap alone.
TEST(DMImages, GlyphsFillThenDraw) {
    const TGlyphCase cases[] = {
        {"GetExcelImage", &TDMImages::GetExcelImage, 22, 3},
        {"GetImage16", &TDMImages::GetImage16, 16, 39},
        {"GetOkCancelImage", &TDMImages::GetOkCancelImage, 16, 8},
    };
    const QColor fill(10, 20, 30);
    for (const TGlyphCase& c : cases) {
        // The bitmap starts out null, so the getter has to create it in the glyph's size.
        QImage made;
        ASSERT_TRUE((Images().*c.Get)(made, 0, QBrush(fill))) << c.Name;
        EXPECT_EQ(made.size(), QSize(c.Size, c.Size)) << c.Name;
        // Exactly the fill with the picture drawn over it.
        QImage expected(c.Size, c.Size, QImage::Format_ARGB32_Premultiplied);
        // QImage's comparison also looks at the pixel format, so this image has to be in the
        // format the getter creates, or equal pixels would still compare as different.
        expected.fill(fill);
        {
            // The inner block ends the painter, and with it the painting, before the image is
            // compared.
            QPainter painter(&expected);
            painter.drawImage(0, 0, ImageOf(c.Name).Image(0));
        }
        EXPECT_EQ(made, expected) << c.Name;
        int background = 0;
        const QImage picture = ImageOf(c.Name).Image(0);
        for (int y = 0; y < c.Size; ++y) {
            for (int x = 0; x < c.Size; ++x) {
                // Where the picture is fully transparent, the brush colour must show unchanged.
                // Half-transparent pixels are blended and are covered by the whole-image
                // comparison above.
                if (qAlpha(picture.pixel(x, y)) == 0) {
                    ++background;
                    EXPECT_EQ(made.pixelColor(x, y), fill) << c.Name << " " << x << "," << y;
                }
            }
        }
        // Without at least one transparent pixel the loop above would have checked nothing.
        EXPECT_GT(background, 0) << c.Name;

        // A larger bitmap keeps what lies outside the square.
        QImage larger(40, 40, QImage::Format_ARGB32);
        larger.fill(Qt::blue);
        ASSERT_TRUE((Images().*c.Get)(larger, c.Count - 1, QBrush(fill))) << c.Name;
        // The square covers 0 to Size - 1, so this is the first pixel diagonally outside it: for a
        // glyph of 22 it is (22, 22), which must stay blue.
        EXPECT_EQ(larger.pixelColor(c.Size, c.Size), QColor(Qt::blue)) << c.Name;
        // The square's top right corner shows the fill, which relies on the list's last picture
        // being transparent there.
        EXPECT_EQ(larger.pixelColor(c.Size - 1, 0), fill) << c.Name;

        // The copy is taken after the successful draw, and writing to it would detach it from the
        // original. Equality afterwards shows that a refused index painted neither the fill nor a
        // picture.
        QImage untouched = larger;
        EXPECT_FALSE((Images().*c.Get)(untouched, c.Count, QBrush(fill))) << c.Name;
        EXPECT_FALSE((Images().*c.Get)(untouched, -1, QBrush(fill))) << c.Name;
        EXPECT_EQ(untouched, larger) << c.Name;
    }
    // A palette bitmap is painted on as a full-colour copy.
    QImage palette(16, 16, QImage::Format_Indexed8);
    // The colour table holds black alone, so the fill colour can be read back below only if the
    // bitmap was replaced by one that can hold it; QPainter cannot paint on an indexed image.
    palette.setColorCount(1);
    palette.setColor(0, qRgb(0, 0, 0));
    palette.fill(0);
    EXPECT_TRUE(Images().GetOkCancelImage(palette, 2, QBrush(fill)));
    EXPECT_EQ(palette.pixelColor(0, 0), fill);
}

// What is expected of one picture set: the sizes of its _UP and _DN pictures, whether its outline
// painter is enabled, and whether it has an attack flag picture.
struct TSetCase {
    const char* Name;
    QSize Up;
    QSize Down;
    bool Outline;
    bool AttackFlag;
};

// Each set's pictures in their sizes; linked pictures carry the green area the ports recolour; white is the
// transparent colour around them.
TEST(DMImages, PictureSetsHaveTheirPictures) {
    // The rows stand in the order of PictureSets(), because the loop pairs them by index.
    const TSetCase cases[] = {
        {"CooperImages", {28, 24}, {28, 24}, false, false},    {"SFP_Images", {28, 19}, {28, 24}, false, false},
        {"SFP_G_Images", {28, 24}, {28, 24}, true, false},     {"CooperImages_35", {33, 28}, {33, 28}, true, true},
        {"CooperImages_35_G", {33, 28}, {33, 28}, true, true}, {"SFP_G_Images_35", {28, 24}, {28, 24}, true, true},
        {"CooperImages_32", {28, 24}, {28, 24}, true, false},  {"SFP_G_Images_32", {28, 24}, {28, 24}, false, false},
    };
    ASSERT_EQ(Images().PictureSets().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TSetCase& c = cases[i];
        const TPortPictureSet& set = Images().PictureSets()[i];
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(set.Name, QString::fromLatin1(c.Name));
        // The lookup by name must return the stored set itself, not a copy.
        EXPECT_EQ(Images().PictureSet(QString::fromLatin1(c.Name)), &set);
        EXPECT_EQ(set.Normal_UP.size(), c.Up);
        EXPECT_EQ(set.Selected_UP.size(), c.Up);
        EXPECT_EQ(set.Normal_DN.size(), c.Down);
        EXPECT_EQ(set.Selected_DN.size(), c.Down);
        // The set's own size follows the _UP pictures. SFP_Images shows the difference: it reports
        // 28x19 although its _DN pictures are 28x24.
        EXPECT_EQ(QSize(set.Width(), set.Height()), c.Up);
        for (const QImage* led :
             {&set.LED_10, &set.LED_100, &set.LED_1G, &set.LED_10G, &set.LED_40G, &set.LED_24G, &set.LED_5G}) {
            EXPECT_EQ(led->size(), QSize(6, 4));
        }
        EXPECT_EQ(set.PortDown.size(), QSize(12, 12));
        EXPECT_EQ(set.PortOff.size(), QSize(18, 12));
        // Checked both ways: a set without the flag must leave the picture null, which is how
        // drawing code can tell that there is none.
        EXPECT_EQ(set.AttckFlag.isNull(), !c.AttackFlag);
        if (c.AttackFlag) {
            EXPECT_EQ(set.AttckFlag.size(), QSize(12, 12));
        }
        EXPECT_EQ(set.PortPainter.Enable, c.Outline);
        for (const QImage* linked : {&set.Selected_UP, &set.Selected_DN}) {
            // Only opaque pixels of exactly this green count; a near shade would not. The unlinked
            // pictures below must have none at all.
            EXPECT_GT(PixelsOf(*linked, qRgb(0, 255, 0)), 50);
        }
        for (const QImage* plain : {&set.Normal_UP, &set.Normal_DN}) {
            EXPECT_EQ(PixelsOf(*plain, qRgb(0, 255, 0)), 0);
            EXPECT_GT(PixelsOf(*plain, qRgb(255, 255, 255)), 0);
        }
        EXPECT_EQ(set.Color_State.Disable, QColor(0, 0, 0));
    }
    EXPECT_EQ(Images().PictureSet(QStringLiteral("NoSuchSet")), nullptr);
}

// The colours and outlines that differ from a set's defaults.
TEST(DMImages, PictureSetSettings) {
    // The lookup gives null for an unknown name and the result is dereferenced at once, so the
    // names in this test must be those of existing sets.
    const TPortPictureSet& cooper = *Images().PictureSet(QStringLiteral("CooperImages"));
    EXPECT_EQ(cooper.Color_Speed.Color_10, QColor(0, 255, 0));
    EXPECT_EQ(cooper.Color_Speed.Color_5G, QColor(0, 255, 0));
    EXPECT_EQ(cooper.Color_Speed.Color_OFF, QColor(128, 128, 128));
    EXPECT_EQ(cooper.Color_State.BackGround, QColor(192, 192, 192));
    EXPECT_EQ(cooper.Color_State.PoE, QColor(255, 128, 64));
    EXPECT_EQ(cooper.Color_State.UplinkOutline, QColor(0, 128, 255));
    EXPECT_EQ(cooper.Color_State.Select, QColor(255, 255, 0)); // not listed: the constructor's

    const TPortPictureSet& sfp = *Images().PictureSet(QStringLiteral("SFP_Images"));
    EXPECT_EQ(sfp.Color_Speed.Color_10, QColor(255, 0, 0));
    EXPECT_EQ(sfp.Color_Speed.Color_100, QColor(0, 255, 0));
    EXPECT_EQ(sfp.Color_Speed.Color_1G, QColor(255, 128, 0));
    EXPECT_EQ(sfp.Color_Speed.Color_40G, QColor(0, 0, 0));
    EXPECT_EQ(sfp.Color_State.BackGround, QColor(128, 128, 128));

    const TPortPictureSet& c35 = *Images().PictureSet(QStringLiteral("CooperImages_35"));
    const TPortPictureSet& c35g = *Images().PictureSet(QStringLiteral("CooperImages_35_G"));
    // Outline entries are kept as text, two numbers joined by a comma. Checking the first and the
    // middle one of the 13 also checks that their order is kept.
    EXPECT_EQ(c35.PortPainter.Draw_Up.size(), 13);
    EXPECT_EQ(c35.PortPainter.Draw_Up.first(), QStringLiteral("1,25"));
    EXPECT_EQ(c35.PortPainter.Draw_Up.at(6), QStringLiteral("21,1"));
    EXPECT_TRUE(c35.PortPainter.Draw_Dn.isEmpty());
    EXPECT_EQ(std::pair(c35.PortPainter.ImgOffsetX, c35.PortPainter.ImgOffsetY), std::pair(1, 1));
    // The _G variant shares the outline of its sibling and differs in its speed colours, with red
    // for 10 and green for 1G.
    EXPECT_EQ(c35g.PortPainter.Draw_Up, c35.PortPainter.Draw_Up);
    EXPECT_EQ(c35g.Color_Speed.Color_10, QColor(255, 0, 0));
    EXPECT_EQ(c35g.Color_Speed.Color_1G, QColor(0, 255, 0));

    const TPortPictureSet& s35 = *Images().PictureSet(QStringLiteral("SFP_G_Images_35"));
    EXPECT_TRUE(s35.PortPainter.Stretch);
    EXPECT_EQ(s35.PortPainter.Draw_Up.size(), 9);
    EXPECT_EQ(s35.PortPainter.Draw_Dn.size(), 9);
    EXPECT_EQ(s35.PortPainter.Draw_Dn.at(3), QStringLiteral("10,25"));

    const TPortPictureSet& sfpG = *Images().PictureSet(QStringLiteral("SFP_G_Images"));
    // The size must hold before first() is called, which is not allowed on an empty list. The one
    // entry has no comma, so it is not a number pair like the others, yet it is still kept.
    ASSERT_EQ(sfpG.PortPainter.Draw_Dn.size(), 1);
    EXPECT_FALSE(sfpG.PortPainter.Draw_Dn.first().contains(QLatin1Char(',')));
    EXPECT_EQ(sfpG.Color_State.Frame, QColor(128, 128, 128));

    const TPortPictureSet& c32 = *Images().PictureSet(QStringLiteral("CooperImages_32"));
    EXPECT_EQ(std::pair(c32.PortPainter.ImgOffsetX, c32.PortPainter.ImgOffsetY), std::pair(2, 1));
    EXPECT_EQ(c32.PortPainter.Draw_Up.size(), 13);
    const TPortPictureSet& s32 = *Images().PictureSet(QStringLiteral("SFP_G_Images_32"));
    // A disabled outline keeps its entries: Enable is off while the nine of them are still stored.
    EXPECT_FALSE(s32.PortPainter.Enable);
    EXPECT_EQ(s32.PortPainter.Draw_Up.size(), 9);
}

// Compares the LED geometries with the table by position, so the rows must stand in the order of
// LedPositions().
TEST(DMImages, LedPositions) {
    const struct {
        const char* Name;
        // In the order width, height, left x, right x, upper top, lower top. The arrays built from
        // the records must follow the same order, as they are compared element by element.
        int Values[6];
    } cases[] = {
        {"LedPos_39x29", {10, 6, 1, 28, 4, 19}}, {"LedPos_37x27", {10, 5, 1, 26, 4, 18}},
        {"LedPos_37x29", {8, 5, 1, 23, 4, 17}},  {"LedPos_28x24", {7, 4, 1, 20, 4, 16}},
        {"LedPos_26x24", {7, 5, 1, 18, 3, 16}},  {"LedPos_32x26", {8, 5, 1, 23, 4, 17}},
    };
    ASSERT_EQ(Images().LedPositions().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TLedPosition& p = Images().LedPositions()[i];
        EXPECT_EQ(p.Name, QString::fromLatin1(cases[i].Name));
        EXPECT_EQ(Images().LedPosition(p.Name), &p);
        const int values[6] = {p.Width, p.Height, p.Left_X, p.Right_X, p.Up_Top, p.Dn_Top};
        EXPECT_TRUE(std::equal(std::begin(values), std::end(values), std::begin(cases[i].Values))) << cases[i].Name;
    }
    EXPECT_EQ(Images().LedPosition(QStringLiteral("LedPos_1x1")), nullptr);
}

// The port controls' shared instances carry the sets' pictures, colours and outlines, and the geometries.
TEST(DMImages, SharedPortInstances) {
    using namespace kro::ports;
    for (const TPortPictureSet& set : Images().PictureSets()) {
        TPortImages* images = Images().PortImages(set.Name);
        ASSERT_NE(images, nullptr) << set.Name.toStdString();
        // The lookup ignores case and returns the same shared instance, not a second one.
        EXPECT_EQ(Images().PortImages(set.Name.toUpper()), images);
        EXPECT_EQ(QSize(images->Width(), images->Height()), set.Normal_UP.size()) << set.Name.toStdString();
        EXPECT_EQ(images->Color_State().BackGround(), set.Color_State.BackGround) << set.Name.toStdString();
        EXPECT_EQ(images->Color_Speed().Color_1G(), set.Color_Speed.Color_1G) << set.Name.toStdString();
        EXPECT_EQ(images->PortPainter().Enable(), set.PortPainter.Enable) << set.Name.toStdString();
        EXPECT_EQ(images->Picture(pp_LED_10).size(), QSize(6, 4));
        // The link picture: the selected one with its corner in the background colour.
        const QImage& link = images->DerivedSource(dp_LinkUp);
        // Stops here on a null image, which has no pixel to read on the next line.
        ASSERT_FALSE(link.isNull());
        EXPECT_EQ(link.pixelColor(0, 0), set.Color_State.BackGround) << set.Name.toStdString();
    }
    TPortImages* copper35 = Images().PortImages(QStringLiteral("CooperImages_35"));
    const TInnerLed_Pair expected{{1, 4, 5, 8}, {24, 4, 5, 8}};
    EXPECT_TRUE(copper35->PortPainter().Led_UpPort() == expected);
    // The place of the 12x12 flag in the middle of a 33x28 picture, with half its size taken off
    // and one pixel added across. In integers, 33 / 2 - 6 + 1 = 11 and 28 / 2 - 6 = 8, so the
    // point is (11, 8).
    EXPECT_EQ(copper35->PortPainter().FlagPlace(), QPoint(33 / 2 - 6 + 1, 28 / 2 - 6));
    EXPECT_EQ(Images().PortImages(QStringLiteral("NoSuchSet")), nullptr);

    for (const TLedPosition& p : Images().LedPositions()) {
        TInnerLedPos* pos = Images().InnerLedPos(p.Name);
        ASSERT_NE(pos, nullptr);
        const int values[6] = {pos->Width(),   pos->Height(), pos->Left_X(),
                               pos->Right_X(), pos->Up_Top(), pos->Dn_Top()};
        // The expected numbers come from the record itself, so this checks only that the shared
        // instance carries them over; the numbers themselves are checked in LedPositions.
        const int stored[6] = {p.Width, p.Height, p.Left_X, p.Right_X, p.Up_Top, p.Dn_Top};
        EXPECT_TRUE(std::equal(std::begin(values), std::end(values), std::begin(stored))) << p.Name.toStdString();
        // Nothing here ties a port to the geometry, so its count is still zero.
        EXPECT_EQ(pos->PortCount(), 0);
    }
    EXPECT_EQ(Images().InnerLedPos(QStringLiteral("LedPos_1x1")), nullptr);
}

} // namespace
} // namespace kro::console
