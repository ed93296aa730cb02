// Screenshots of the shared pictures: every image list in its order and every port picture set, rendered from
// the data module's resources by a plain widget, so that their look can be checked by eye.

#include "console/data/UD_DMImages.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QFileInfo>
#include <QPainter>
#include <QTest>
#include <QWidget>

namespace kro::console {
namespace {

constexpr int kMargin = 6;
constexpr int kCaption = 180;
constexpr int kZoom = 2;

// Draws each list on a row (zoomed, with the index grid) and each picture set below.
class TPictureSheet : public QWidget {
public:
    explicit TPictureSheet(const TDMImages& Images) : FImages(Images) {
        int width = 0;
        int height = kMargin;
        for (const TDMImageList& list : FImages.Lists()) {
            width = std::max(width, kCaption + list.Count() * (list.Size().width() * kZoom + 2));
            height += list.Size().height() * kZoom + kMargin;
        }
        height += static_cast<int>(FImages.PictureSets().size()) * (28 * kZoom + kMargin);
        resize(width + kMargin, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(236, 233, 216));
        int y = kMargin;
        for (const TDMImageList& list : FImages.Lists()) {
            p.setPen(Qt::black);
            p.drawText(QRect(kMargin, y, kCaption, list.Size().height() * kZoom), Qt::AlignVCenter,
                       QStringLiteral("%1 %2x%3").arg(list.Name()).arg(list.Size().width()).arg(list.Size().height()));
            for (int i = 0; i < list.Count(); ++i) {
                const QRect cell(kCaption + i * (list.Size().width() * kZoom + 2), y, list.Size().width() * kZoom,
                                 list.Size().height() * kZoom);
                p.drawImage(cell, list.Image(i));
            }
            y += list.Size().height() * kZoom + kMargin;
        }
        for (const TPortPictureSet& set : FImages.PictureSets()) {
            p.drawText(QRect(kMargin, y, kCaption, 28 * kZoom), Qt::AlignVCenter, set.Name);
            int x = kCaption;
            for (const QImage* picture : {&set.Normal_UP, &set.Selected_UP, &set.Normal_DN, &set.Selected_DN,
                                          &set.LED_10, &set.LED_100, &set.LED_1G, &set.LED_10G, &set.LED_40G,
                                          &set.LED_24G, &set.LED_5G, &set.PortDown, &set.PortOff, &set.AttckFlag}) {
                if (!picture->isNull()) {
                    p.drawImage(QRect(x, y, picture->width() * kZoom, picture->height() * kZoom), *picture);
                    x += picture->width() * kZoom + 4;
                }
            }
            y += 28 * kZoom + kMargin;
        }
    }

private:
    const TDMImages& FImages;
};

class TDMImagesShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void Sheet() {
        const TDMImages images;
        TPictureSheet sheet(images);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const QString file = test::SaveWidgetShot(sheet, QStringLiteral("DataModulePictures"));
        QVERIFY(QFileInfo::exists(file));
        // The shot shows every list's last picture (nothing cut off at the right or bottom).
        const QImage shot = test::RenderWidget(sheet);
        QCOMPARE(shot.size(), sheet.size());
        QVERIFY(shot.width() >= kCaption + 46 * (16 * kZoom + 2));
    }

    // The glyphs as buttons take them: each of the three lists on the button face colour.
    void Glyphs() {
        const TDMImages images;
        QImage excel;
        QImage image16;
        QImage okCancel;
        QVERIFY(images.GetExcelImage(excel, 0, QBrush(QColor(236, 233, 216))));
        QVERIFY(images.GetImage16(image16, 18, QBrush(QColor(236, 233, 216))));
        QVERIFY(images.GetOkCancelImage(okCancel, 7, QBrush(QColor(236, 233, 216))));
        QCOMPARE(excel.size(), QSize(22, 22));
        QCOMPARE(image16.size(), QSize(16, 16));
        QCOMPARE(okCancel.size(), QSize(16, 16));
    }
};

KRO_WIDGET_TEST(TDMImagesShots)

} // namespace
} // namespace kro::console

#include "UD_DMImages_shots.moc"
