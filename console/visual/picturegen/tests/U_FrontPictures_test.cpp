// The generated front pictures: every picture name of the model table, the overlays and label files, the
// ports drawn where the faceplates put them, and the console's picture load on the build's Map/ finding every
// picture it looks for.

#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/U_PanelLabels.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/picturegen/U_FrontPictures.h"
#include "testing/WidgetTest.h"

#include "common/CU_Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace kro::console {
namespace {

QStringList PictureNames() {
    QStringList names;
    for (const TModelRecord& m : ModelTable()) {
        if (m.PictureName != nullptr && !names.contains(QString::fromLatin1(m.PictureName))) {
            names << QString::fromLatin1(m.PictureName);
        }
    }
    return names;
}

void ExpectEveryFile(const QString& Folder) {
    for (const QString& name : PictureNames()) {
        QImage image;
        QVERIFY2(image.load(QDir(Folder).filePath(name + QStringLiteral(".JPG"))), qPrintable(name));
        QCOMPARE(image.size(), QSize(kFaceplateWidth, kFrontPictureHeight));
    }
    for (int code = 103; code <= 120; ++code) {
        const QString file = QStringLiteral("M_") + QString::fromLatin1(ModelTable()[code].PictureName) + ".JPG";
        QVERIFY2(QImage(QDir(Folder).filePath(file)).width() > 0, qPrintable(file));
    }
}

class FrontPicturesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyPictureNameOverlayAndLabelFile() {
        QTemporaryDir dir;
        QStringList written;
        QString error;
        QVERIFY2(WriteFrontPictures(dir.filePath(QStringLiteral("Map")), &written, &error), qPrintable(error));
        ExpectEveryFile(dir.filePath(QStringLiteral("Map")));
        QCOMPARE(written.size(), PictureNames().size() + 18 + 4);
        for (int code = 67; code <= 70; ++code) {
            const QString file = dir.filePath(QStringLiteral("Map/%1.ini").arg(ModelTable()[code].PictureName));
            const TTextDataAry labels = LoadLabels(file);
            QVERIFY2(labels.size() >= 3, qPrintable(file));
            QCOMPARE(labels.front().FontName, kDefaultLabelFont); // read back as UTF-8
        }
        // A folder that cannot be made is a clear error.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!WriteFrontPictures(dir.filePath(QStringLiteral("blocker/Map")), nullptr, &error));
        QVERIFY(error.startsWith(QLatin1String("cannot")));
    }

    // A jack's opening is dark where the faceplate puts the port; the front between ports is not.
    void portsSitWhereTheFaceplatePutsThem() {
        for (int code : {16, 66, 85, 101, 4}) {
            const TFaceplatePlan* plan = FindFaceplate(FaceplateClassOfCode(code));
            QVERIFY(plan != nullptr);
            const QImage picture = DrawFrontPicture(code);
            for (const TFaceplatePort& port : plan->Ports) {
                const QRect r(port.Position, port.Size);
                const QColor rim = picture.pixelColor(r.left() + 1, r.top() + r.height() / 2);
                const QByteArray where = QByteArray::number(code) + ' ' + port.Name.toUtf8();
                QVERIFY2(rim.lightness() > 80 || port.Kind == TPortKind::Wireless, where.constData());
            }
        }
        const QImage none = DrawFrontPicture(56); // no faceplate: the caption only
        QCOMPARE(none.pixelColor(kFaceplateLeft + 20, 30), DrawFrontPicture(57).pixelColor(kFaceplateLeft + 20, 30));
    }

    // The model's caption ends above the last port, not at the picture's far edge, so that a page narrower than
    // the picture shows it whole.
    void captionEndsAboveTheLastPort() {
        for (int code : {20, 16, 66}) {
            const TFaceplatePlan* plan = FindFaceplate(FaceplateClassOfCode(code));
            QVERIFY(plan != nullptr && !plan->Ports.empty());
            int lastRight = 0;
            for (const TFaceplatePort& port : plan->Ports) {
                lastRight = std::max(lastRight, port.Position.x() + port.Size.width());
            }
            const QImage picture = DrawFrontPicture(code);
            int captionLeft = picture.width();
            int captionRight = -1;
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    if (picture.pixelColor(x, y).lightness() > 150) {
                        captionLeft = std::min(captionLeft, x);
                        captionRight = std::max(captionRight, x);
                    }
                }
            }
            QVERIFY2(captionRight >= 0, qPrintable(QString::number(code)));
            QVERIFY2(captionRight < lastRight && captionLeft > kFaceplateLeft,
                     qPrintable(QStringLiteral("%1: caption %2-%3, last port ends at %4")
                                    .arg(code)
                                    .arg(captionLeft)
                                    .arg(captionRight)
                                    .arg(lastRight)));
        }
    }

    // After the build every picture name is in the console program's Map/, and loading the pictures from it
    // (an empty home Map/) lists nothing as missing.
    void theBuildFilledTheProgramsMapFolder() {
        const QString map = QFileInfo(QStringLiteral(KRO_PROGRAM)).dir().filePath(QStringLiteral("Map"));
        ExpectEveryFile(map);
        QTemporaryDir home;
        TDevicePictures pictures;
        pictures.LoadDevicePictures({home.path(), map}, 0);
        QVERIFY2(pictures.Missing().isEmpty(), qPrintable(pictures.Missing().join(QLatin1Char(' '))));
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("NotFindImage.Txt"))));
        QVERIFY(!pictures.Picture(16).isNull());
    }
};

} // namespace
} // namespace kro::console

using kro::console::FrontPicturesTest;
KRO_WIDGET_TEST(FrontPicturesTest)
#include "U_FrontPictures_test.moc"
