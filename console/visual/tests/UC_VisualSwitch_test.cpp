/*
 * Checks the port and PoE name tables and the loading of device pictures: which folder a picture
 * comes from, which files are listed as missing, and which code's picture stands in for another in
 * each mode. The picture tests write solid JPG files into temporary home and program folders, load
 * them through TDevicePictures and read one pixel back. The colour of that pixel tells which code
 * and which folder the picture came from.
 */
#include "console/visual/UC_VisualSwitch.h"

#include "common/CU_Utils.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <set>
#include <vector>

namespace kro::console {
namespace {

// Code indexes the model table unchecked, so it must be a valid row; a negative one would turn
// into a huge index.
QString PictureName(int Code) {
    return QString::fromLatin1(ModelTable()[static_cast<std::size_t>(Code)].PictureName);
}

// A solid picture whose colour tells the code it was made for.
QColor CodeColor(int Code, bool Site = false) {
    // Red carries the code, so it has to stay within 0 to 255. Code 30 gives (30, 200, 30) for the
    // program's file and (30, 40, 220) for the site's, which differ clearly in green and blue.
    return QColor(Code, Site ? 40 : 200, Site ? 220 : 30);
}

// JPG does not keep colours exactly, so each channel may be off by up to 7. The red values of 121
// and 129 are 8 apart, enough to count as different.
bool Near(const QColor& A, const QColor& B) {
    return std::abs(A.red() - B.red()) < 8 && std::abs(A.green() - B.green()) < 8 && std::abs(A.blue() - B.blue()) < 8;
}

// Folder must end in a slash because the file name is appended directly. A failed save marks the
// running test as failed but returns only from this helper, not from the test.
void WritePicture(const QString& Folder, int Code, const QColor& Color) {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Color);
    QDir().mkpath(Folder);
    QVERIFY(image.save(Folder + PictureName(Code) + QStringLiteral(".JPG"), "JPG", 100));
}

// Every code whose file the load asks for, in mode 0.
std::vector<int> FileCodes() {
    std::vector<int> codes;
    for (int code = 0; code <= 132; ++code) {
        codes.push_back(code);
    }
    // 135 is the one code above 132 with a file, which makes 134 codes in all.
    codes.push_back(135);
    return codes;
}

QColor PixelOf(const QImage& Image) {
    // A null image gives an invalid colour whose channels read 0, and that is not near any
    // CodeColor, so a missing picture fails the comparison.
    return Image.isNull() ? QColor() : Image.pixelColor(2, 2);
}

class VisualSwitchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nameTables() {
        struct Case {
            const TNameTable* Table;
            int Index;
            const char* Expected;
        };
        // The cases sit at the ends of the tables and in their gaps: speed 8 is empty although 13
        // is named, and PoE status -1 has a text while -100 has none.
        const std::vector<Case> cases = {
            {&AutonegNames, 1, "ON"},       {&AutonegNames, 2, ""},
            {&EnableNames, 0, "Disable"},   {&PortLinkNames, 1, "Up"},
            {&PortSpeedNames, 6, "2.5G"},   {&PortSpeedNames, 8, ""},
            {&PortSpeedNames, 13, "5G"},    {&PortSpeedNames, 14, ""},
            {&PortDuplexNames, 0, "Half"},  {&PoEEnableNames, -1, ""},
            {&PoEEnableNames, 2, "Yes[F]"}, {&PoEEnableNames, -2, ""},
            {&PoELimitNames, -2, ""},       {&PoELimitNames, 0, "None"},
            {&PoELimitNames, 2, "User"},    {&PoEPriorityNames, 3, "Critical"},
            {&PoEPriorityNames, 4, ""},     {&PoEStatusNames, -1, "None"},
            {&PoEStatusNames, 7, "None"},   {&PoEStatusNames, 11, "PWR. Denied"},
            {&PoEStatusNames, 12, ""},      {&PoEStatusNames, -100, ""},
        };
        for (const Case& c : cases) {
            QCOMPARE((*c.Table)[c.Index], QString::fromLatin1(c.Expected));
        }
    }

    void missingFilesAreListed() {
        QTemporaryDir home;
        QTemporaryDir program;
        const TDevicePictureFolders folders{home.filePath("Map/"), program.filePath("Map/")};
        // Only the program's Map folder is created here, so opening the list in the home's Map
        // folder further down also shows that the load created that folder.
        WritePicture(folders.ProgramMap, 0, CodeColor(0));
        TDevicePictures pictures;
        pictures.LoadDevicePictures(folders, 0);
        QVERIFY(pictures.Loaded());
        QCOMPARE(pictures.WorkBitmap().size(), QSize(800, 200));
        QFile list(folders.HomeMap + "NotFindImage.Txt");
        QVERIFY(list.open(QIODevice::ReadOnly));
        // Skipping empty parts drops the piece after a final line break, so the count is of paths
        // alone: 134 codes less code 0 gives 133.
        const QStringList lines = QString::fromLocal8Bit(list.readAll()).split('\n', Qt::SkipEmptyParts);
        // Every code asked for but code 0, named in the home's folder, in the order they were looked for.
        QCOMPARE(lines.size(), static_cast<int>(FileCodes().size()) - 1);
        QCOMPARE(lines.first(), folders.HomeMap + PictureName(1) + ".JPG");
        QCOMPARE(lines.last(), folders.HomeMap + PictureName(135) + ".JPG");
        QVERIFY(!lines.contains(folders.HomeMap + PictureName(0) + ".JPG"));
        QVERIFY(Near(PixelOf(pictures.Picture(0)), CodeColor(0)));
        QVERIFY(pictures.Picture(1).isNull());
        // Codes without a picture, negative ones included, must answer with a null image.
        QVERIFY(pictures.Picture(139).isNull());
        QVERIFY(pictures.Picture(-1).isNull());
        pictures.FreeDevicePictures();
        QVERIFY(pictures.Picture(0).isNull());
        QVERIFY(pictures.WorkBitmap().isNull());
    }

    void allPresentSiteWinsAndCopies() {
        QTemporaryDir home;
        QTemporaryDir program;
        const TDevicePictureFolders folders{home.filePath("Map/"), program.filePath("Map/")};
        for (int code : FileCodes()) {
            WritePicture(folders.ProgramMap, code, CodeColor(code));
        }
        WritePicture(folders.HomeMap, 30, CodeColor(30, true));
        // A load that misses nothing must leave an existing list as it is, neither emptied nor
        // removed. The text written here is compared after each load.
        QFile old(folders.HomeMap + "NotFindImage.Txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier list\n");
        old.close();

        for (const std::uint8_t mode : {std::uint8_t(0), std::uint8_t(1)}) {
            // A new object for each mode keeps the pictures of mode 0 from showing up in the
            // checks of mode 1.
            TDevicePictures pictures;
            pictures.LoadDevicePictures(folders, mode);
            QVERIFY(pictures.Missing().isEmpty());
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("an earlier list\n"));
            old.close();
            // The site's file wins, and it is the one copied on.
            QVERIFY(Near(PixelOf(pictures.Picture(30)), CodeColor(30, true)));
            QVERIFY(Near(PixelOf(pictures.Picture(38)), CodeColor(38)));
            // 38 to 41 go on to 134 to 137; no file of their own.
            QVERIFY(Near(PixelOf(pictures.Picture(134)), CodeColor(38)));
            QVERIFY(Near(PixelOf(pictures.Picture(137)), CodeColor(41)));
            // 133 and 138 lie on either side of the copied range 134 to 137 and must stay empty.
            QVERIFY(pictures.Picture(133).isNull());
            QVERIFY(pictures.Picture(138).isNull());
            // 135 shows its own file (red 135), not a copy of 39 (red 39), in both modes.
            QVERIFY(Near(PixelOf(pictures.Picture(135)), CodeColor(135)));
            if (mode == 0) {
                QVERIFY(Near(PixelOf(pictures.Picture(121)), CodeColor(121)));
                QVERIFY(Near(PixelOf(pictures.Picture(126)), CodeColor(126)));
            } else {
                // The alternates: 121 to 123 from 129 to 131, 125 from 40; 126 keeps the copy of 25.
                QVERIFY(Near(PixelOf(pictures.Picture(121)), CodeColor(129)));
                QVERIFY(Near(PixelOf(pictures.Picture(123)), CodeColor(131)));
                QVERIFY(Near(PixelOf(pictures.Picture(125)), CodeColor(40)));
                QVERIFY(Near(PixelOf(pictures.Picture(126)), CodeColor(25)));
                // A file for 124 was written too, yet mode 1 leaves this code without a picture.
                QVERIFY(pictures.Picture(124).isNull());
            }
        }
    }

    void modelPictureByMapMode() {
        struct Case {
            int Mode;
            int Code;
            int Source;
        };
        // A source of -1 means that the mode has no picture for the code. Mode 1 sends 18 to 129
        // but has nothing for 57, while modes 2 and 3 let 57 stand for itself. Modes 4 and 255
        // give -1 even for codes that mode 0 accepts.
        const std::vector<Case> cases = {
            {0, 57, 57}, {0, 139, -1},  {0, -1, -1},   {1, 18, 129}, {1, 122, 130}, {1, 23, 132},
            {1, 57, -1}, {2, 115, 30},  {2, 110, 25},  {2, 120, 35}, {2, 124, 21},  {2, 107, 22},
            {2, 57, 57}, {3, 129, 121}, {3, 130, 122}, {3, 57, 57},  {4, 57, -1},   {255, 0, -1},
        };
        for (const Case& c : cases) {
            QCOMPARE(TDevicePictures::PictureSource(c.Code, static_cast<std::uint8_t>(c.Mode)), c.Source);
        }

        QTemporaryDir home;
        QTemporaryDir program;
        const TDevicePictureFolders folders{home.filePath("Map/"), program.filePath("Map/")};
        WritePicture(folders.ProgramMap, 30, CodeColor(30));
        WritePicture(folders.ProgramMap, 57, CodeColor(57));
        TDevicePictures pictures;
        pictures.LoadDevicePictures(folders, 2);
        QLabel image;
        // No file was written for 115, so the picture can only come from its mode 2 source, 30.
        // The mode passed here picks the source for this call; the calls below use other modes on
        // the same loaded pictures.
        QVERIFY(pictures.SetModelPicture(115, image, 2));
        QVERIFY(Near(image.pixmap().toImage().pixelColor(2, 2), CodeColor(30)));
        // Mode 1 names no source for 57: the image keeps the picture it shows.
        QVERIFY(!pictures.SetModelPicture(57, image, 1));
        QVERIFY(Near(image.pixmap().toImage().pixelColor(2, 2), CodeColor(30)));
        QVERIFY(pictures.SetModelPicture(57, image, 0));
        QVERIFY(Near(image.pixmap().toImage().pixelColor(2, 2), CodeColor(57)));
        QVERIFY(!pictures.SetModelPicture(200, image, 0));
        // A named source without a picture clears the image.
        QVERIFY(pictures.SetModelPicture(1, image, 0));
        QVERIFY(image.pixmap().isNull());
    }
};

} // namespace
} // namespace kro::console

using kro::console::VisualSwitchTest;
// The moc include below brings in the meta-object code of the Q_OBJECT class defined in this
// source file; without it the test would not link.
KRO_WIDGET_TEST(VisualSwitchTest)
#include "UC_VisualSwitch_test.moc"
