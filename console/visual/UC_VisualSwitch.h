#pragma once
// The device front pictures, loaded once at start-up and handed to the front panels by model code, and the name
// tables that turn a port's and a PoE port's values into words.

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class QLabel;

namespace kro::console {

// Codes 0 to 138 have a picture place.
constexpr int kDevicePictureCount = 139;

// A constant table of texts over an index range; an index outside the range gives "".
class TNameTable {
public:
    TNameTable(int Low, std::initializer_list<const char*> Names);
    QString operator[](int Index) const;
    int Low() const { return FLow; }
    int High() const { return FLow + static_cast<int>(FNames.size()) - 1; }

private:
    int FLow;
    std::vector<const char*> FNames;
};

extern const TNameTable AutonegNames;
extern const TNameTable EnableNames;
extern const TNameTable PortLinkNames;
extern const TNameTable PortSpeedNames;
extern const TNameTable PortDuplexNames;
extern const TNameTable PoEEnableNames;
extern const TNameTable PoELimitNames;
extern const TNameTable PoEPriorityNames;
extern const TNameTable PoEStatusNames;

struct TDevicePictureFolders {
    QString HomeMap;    // the home's Map/ (site pictures, and the list of missing ones)
    QString ProgramMap; // the program folder's Map/ (the pictures the console ships)
};

// The front pictures by model code.
class TDevicePictures {
public:
    // Shown when a loaded picture cannot be copied to its alternate code (the picture name as text).
    using TMessageHook = std::function<void(const QString&)>;

    // Loads every model's picture (a site file in HomeMap wins over the shipped one), copies the shared ones,
    // takes the MapMode alternates, makes the 800 x 200 work picture and lists the names found nowhere in
    // HomeMap's "NotFindImage.Txt" (an earlier list stays when nothing is missing).
    void LoadDevicePictures(const TDevicePictureFolders& Folders, std::uint8_t MapMode, TMessageHook Message = {});
    void FreeDevicePictures();

    // Copies the picture for the model code into Image, the source chosen by MapMode; where no source is named
    // the image keeps what it shows. False when nothing was copied.
    bool SetModelPicture(int ModelCode, QLabel& Image, std::uint8_t MapMode) const;
    // The source code for a model code under a map mode; -1 for none.
    static int PictureSource(int ModelCode, std::uint8_t MapMode);

    bool Loaded() const { return FLoaded; }
    // A null image for a code without picture or outside 0 to 138.
    QImage Picture(int ModelCode) const;
    const QImage& WorkBitmap() const { return FWorkBitmap; }
    // The file names the last load did not find.
    const QStringList& Missing() const { return FMissing; }

private:
    bool LoadCode(int Code, const TDevicePictureFolders& Folders);

    std::array<QImage, kDevicePictureCount> FPictures;
    QImage FWorkBitmap;
    QStringList FMissing;
    bool FLoaded = false;
};

// The console's one table, loaded at start-up and freed at shut-down.
TDevicePictures& DevicePictures();

} // namespace kro::console
