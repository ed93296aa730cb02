/*
 * Keeps one picture slot per model code, filled from JPG files or from other slots, and turns port
 * values into words through constant tables. LoadDevicePictures has to run first; until then, and
 * after FreeDevicePictures, each slot is a null image. SetModelPicture asks PictureSource which
 * slot to show and copies that slot into a label. The map mode is passed separately to loading and
 * to showing and is not stored, so the caller keeps the two in step.
 */
#include "console/visual/UC_VisualSwitch.h"

#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>

#include <algorithm>

namespace kro::console {

TNameTable::TNameTable(int Low, std::initializer_list<const char*> Names) : FLow(Low), FNames(Names) {}

QString TNameTable::operator[](int Index) const {
    // High() follows from the number of names: PoEEnableNames starts at -1 with four names, so it
    // ends at 2, and index 2 reads slot 3, "Yes[F]".
    if (Index < FLow || Index > High()) {
        return {};
    }
    return QString::fromLatin1(FNames[static_cast<std::size_t>(Index - FLow)]);
}

const TNameTable AutonegNames(0, {"OFF", "ON"});
const TNameTable EnableNames(0, {"Disable", "Enable"});
const TNameTable PortLinkNames(0, {"Down", "Up"});
// The position is the value, so the empty texts at 8 to 10 must stay to keep "2.4G" at 11. Values
// 7, 12 and 13 all read "5G".
const TNameTable PortSpeedNames(0, {"None", "10M", "100M", "1G", "10G", "40G", "2.5G", "5G", "", "", "", "2.4G", "5G",
                                    "5G"});
const TNameTable PortDuplexNames(0, {"Half", "Full"});
const TNameTable PoEEnableNames(-1, {"", "No", "Yes", "Yes[F]"});
const TNameTable PoELimitNames(-2, {"", "", "None", "Class", "User"});
const TNameTable PoEPriorityNames(-1, {"", "Low", "Normal", "High", "Critical"});
// Runs from -1 to 11, and both -1 and 7 read "None".
const TNameTable PoEStatusNames(-1, {"None", "Disabled", "Searching", "Delivering", "Test Mode", "Fault", "Other Fault",
                                     "Requesting", "None", "MPS Absent", "Short", "Overload", "PWR. Denied"});

namespace {

QString PictureName(int Code) {
    const char* name = ModelTable()[static_cast<std::size_t>(Code)].PictureName;
    return name == nullptr ? QString() : QString::fromLatin1(name);
}

QString WithSlash(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

} // namespace

bool TDevicePictures::LoadCode(int Code, const TDevicePictureFolders& Folders) {
    const QString file = PictureName(Code) + QStringLiteral(".JPG");
    const QString site = WithSlash(Folders.HomeMap) + file;
    const QString shipped = WithSlash(Folders.ProgramMap) + file;
    // A site file that exists but does not decode is logged, and the shipped file is still tried.
    for (const QString& path : {site, shipped}) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        QImage image;
        if (image.load(path)) {
            FPictures[static_cast<std::size_t>(Code)] = std::move(image);
            return true;
        }
        WriteExceptionLog(LogError, QStringLiteral("UC_VisualSwitch.LoadDevicePictures"),
                          QStringLiteral("%1 is not a readable picture").arg(path));
    }
    // Reached also when a file existed but could not be read; only the site path is recorded. The
    // slot keeps what it held, which may be a copy made earlier in the load.
    FMissing << site;
    return false;
}

void TDevicePictures::LoadDevicePictures(const TDevicePictureFolders& Folders, std::uint8_t MapMode,
                                         TMessageHook Message) {
    // Emptying the slots first keeps a picture from an earlier load from surviving where this load
    // finds none.
    FreeDevicePictures();
    FMissing.clear();
    const auto copy = [&](int From, int To) {
        FPictures[static_cast<std::size_t>(To)] = FPictures[static_cast<std::size_t>(From)];
        if (FPictures[static_cast<std::size_t>(To)].isNull()) {
            const QString name = PictureName(From);
            WriteExceptionLog(LogError, QStringLiteral("UC_VisualSwitch.LoadDevicePictures"),
                              QStringLiteral("picture %1 could not be copied").arg(name));
            if (Message) {
                Message(name);
            }
        }
    };
    for (int code = 0; code <= 17; ++code) {
        LoadCode(code, Folders);
    }
    for (int code = 18; code <= 120; ++code) {
        // Without its own picture a code has nothing to share, so its partner slot is left alone.
        if (!LoadCode(code, Folders)) {
            continue;
        }
        // Codes 25 to 31 fill 126 to 132, and 38 to 41 fill 134 to 137. The loads further down
        // overwrite some of these, so a code's own file wins and the copy remains where that file
        // is missing.
        if (code >= 25 && code <= 31) {
            copy(code, code + 101);
        } else if (code >= 38 && code <= 41) {
            copy(code, code + 96);
        }
    }
    for (int code = 129; code <= 132; ++code) {
        LoadCode(code, Folders);
    }
    // Has to follow the loading of 40 and 129 to 131, which are the sources here. In mode 0 the
    // codes 121 to 128 use their own files instead.
    if (MapMode != 0) {
        FPictures[121] = FPictures[129];
        FPictures[122] = FPictures[130];
        FPictures[123] = FPictures[131];
        FPictures[125] = FPictures[40];
    } else {
        for (int code = 121; code <= 128; ++code) {
            LoadCode(code, Folders);
        }
    }
    LoadCode(135, Folders);
    FWorkBitmap = QImage(800, 200, QImage::Format_RGB32);
    // A new QImage of a given size has undefined pixels until it is filled.
    FWorkBitmap.fill(Qt::white);
    FLoaded = true;
    if (FMissing.isEmpty()) {
        return;
    }
    QDir().mkpath(Folders.HomeMap);
    // QSaveFile replaces the target only on commit, so a failed write leaves the earlier list
    // intact.
    QSaveFile list(WithSlash(Folders.HomeMap) + QStringLiteral("NotFindImage.Txt"));
    bool written = list.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        list.write((FMissing.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit());
        written = list.commit();
    }
    if (!written) {
        WriteExceptionLog(LogError, QStringLiteral("UC_VisualSwitch.LoadDevicePictures"),
                          QStringLiteral("cannot write %1").arg(list.fileName()));
    }
}

void TDevicePictures::FreeDevicePictures() {
    for (QImage& picture : FPictures) {
        picture = QImage();
    }
    FWorkBitmap = QImage();
    FLoaded = false;
}

// Mode 0 gives the code itself. Mode 1 knows only the listed codes and gives -1 for others, while
// modes 2 and 3 fall back to the code itself. In mode 2, code 112 gives 112 - 85 = 27.
int TDevicePictures::PictureSource(int ModelCode, std::uint8_t MapMode) {
    if (ModelCode < 0 || ModelCode >= kDevicePictureCount) {
        return -1;
    }
    const auto in = [&](std::initializer_list<int> Codes) {
        return std::find(Codes.begin(), Codes.end(), ModelCode) != Codes.end();
    };
    switch (MapMode) {
    case 0:
        return ModelCode;
    case 1:
        if (in({18, 121, 129})) {
            return 129;
        }
        if (in({19, 123, 131})) {
            return 131;
        }
        if (in({20, 122, 130})) {
            return 130;
        }
        if (in({23, 132})) {
            return 132;
        }
        return -1;
    case 2:
        if (in({103, 121, 129})) {
            return 18;
        }
        if (in({104, 123, 131})) {
            return 19;
        }
        if (in({105, 122, 130})) {
            return 20;
        }
        if (in({106, 124})) {
            return 21;
        }
        if (ModelCode == 107) {
            return 22;
        }
        if (in({108, 132})) {
            return 23;
        }
        if (ModelCode >= 110 && ModelCode <= 120) {
            return ModelCode - 85;
        }
        return ModelCode;
    case 3:
        if (in({18, 121, 129})) {
            return 121;
        }
        if (in({19, 123, 131})) {
            return 123;
        }
        if (in({20, 122, 130})) {
            return 122;
        }
        return ModelCode;
    default:
        return -1;
    }
}

bool TDevicePictures::SetModelPicture(int ModelCode, QLabel& Image, std::uint8_t MapMode) const {
    const int source = PictureSource(ModelCode, MapMode);
    if (source < 0) {
        return false;
    }
    const QImage& picture = FPictures[static_cast<std::size_t>(source)];
    // An empty slot clears the label and still returns true; false means only that no source was
    // named.
    Image.setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
    return true;
}

QImage TDevicePictures::Picture(int ModelCode) const {
    if (ModelCode < 0 || ModelCode >= kDevicePictureCount) {
        return {};
    }
    return FPictures[static_cast<std::size_t>(ModelCode)];
}

TDevicePictures& DevicePictures() {
    static TDevicePictures pictures;
    return pictures;
}

} // namespace kro::console
