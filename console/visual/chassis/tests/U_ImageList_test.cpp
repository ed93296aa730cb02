/*
 * Exercises the image collection inside an image list: automatic names, look-up by index and by
 * name, copying and deleting. It is one running scenario, so the later counts and names depend on
 * the renames and additions before them.
 */
#include "console/visual/chassis/U_ImageList.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::chassis {
namespace {

class ImageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesAndLookUps() {
        TKR_ImageList list;
        TImageCollection& images = list.Images();
        for (int i = 0; i < 3; ++i) {
            images.Add();
        }
        QCOMPARE(images.ImageAt(0)->ImageName, QStringLiteral("Image_1"));
        QCOMPARE(images.ImageAt(1)->ImageName, QStringLiteral("Image_2"));
        QCOMPARE(images.ImageAt(2)->ImageName, QStringLiteral("Image_3"));
        QCOMPARE(images.ImageAt(3), nullptr);
        QCOMPARE(images.ImageAt(-1), nullptr);

        // A taken name is skipped: with "Image_4" already there, a new item is "Image_5".
        images.ImageAt(0)->ImageName = QStringLiteral("Image_4");
        // As the fourth item it would be "Image_4", which is taken. "Image_1" became free through
        // the rename but is not reused.
        QCOMPARE(images.Add().ImageName, QStringLiteral("Image_5"));

        QPixmap first(4, 4);
        first.fill(Qt::red);
        QPixmap second(4, 4);
        second.fill(Qt::blue);
        images.ImageAt(1)->ImageName = QStringLiteral("Img_Header");
        images.ImageAt(1)->Image = first;
        images.ImageAt(2)->ImageName = QStringLiteral("Img_Header");
        images.ImageAt(2)->Image = second;
        // Two items now share this name, and the look-up returns the one with the lower index. It
        // is case-sensitive, and a miss gives null.
        const TImageCollectionItem* found = images.ImageByName(QStringLiteral("Img_Header"));
        QVERIFY(found != nullptr);
        QCOMPARE(found, images.ImageAt(1));
        QCOMPARE(images.ImageByName(QStringLiteral("img_header")), nullptr);

        // Assigning a collection copies its items.
        TKR_ImageList copy;
        copy.SetImages(images);
        // The source is emptied before the copy is checked, so the copy must hold its own items
        // and pictures.
        images.Clear();
        QCOMPARE(copy.Images().Count(), 4);
        QCOMPARE(copy.Images().ImageByName(QStringLiteral("Img_Header"))->Image.toImage().pixelColor(0, 0),
                 QColor(Qt::red));
        copy.Images().Delete(0);
        QCOMPARE(copy.Images().Count(), 3);
        // "Image_1" and "Image_2" are free as well, yet the answer is 3, equal to the number of
        // items left.
        QCOMPARE(copy.Images().NextImageNumber(QStringLiteral("Image_")), QStringLiteral("3"));
    }
};

} // namespace
} // namespace kro::chassis

using kro::chassis::ImageListTest;
KRO_WIDGET_TEST(ImageListTest)
#include "U_ImageList_test.moc"
