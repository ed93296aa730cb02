/*
 * Builds the still image of a front panel in layers: fill colour, front picture, label texts and,
 * for some models, a caption picture looked up in the Map folders. A caption picture that cannot
 * be loaded does not stop the work; its path goes back beside the bitmap.
 */
#include "console/visual/U_PanelPicture.h"

#include "console/core/U_AppOptions.h"

#include "common/CU_Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace kro::console {

QPoint ModelImageOffset(int ModelCode, QPoint Current) {
    switch (ModelCode) {
    case 103:
        // Model 103 with Current at (7, 20) gives (7, 35).
        return {Current.x(), 35};
    case 104:
    case 106:
    case 108:
        return {Current.x(), 14};
    case 105:
        return {Current.x(), 39};
    case 107:
        return {Current.x(), 17};
    case 109:
        return {2, 13};
    case 110:
    case 115:
        return {5, 15};
    case 111:
    case 113:
    case 114:
        return {8, 15};
    case 116:
        return {6, 13};
    case 118:
        return {8, 12};
    default:
        return {2, 14};
    }
}

QString MapFile(const QStringList& Folders, const QString& File) {
    for (const QString& folder : Folders) {
        const QString path = QDir(folder).filePath(File);
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    // With no folders the bare name is returned, which then resolves against the current
    // directory.
    return Folders.isEmpty() ? File : QDir(Folders.front()).filePath(File);
}

QStringList DefaultMapFolders() {
    QStringList folders;
    if (const TAppOptions* options = AppOptions(); options != nullptr && !options->MapPath.isEmpty()) {
        // MapFile takes the first hit, so a picture here wins over one of the same name beside the
        // program.
        folders << options->MapPath;
    }
    folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Map"));
    return folders;
}

QString ImageNotFoundText(const QString& FileName) {
    return QStringLiteral(" Image Not Found \r   (") + FileName + QStringLiteral(" )");
}

TComposedPicture ComposeFrontPicture(QImage Work, const QImage& Front, const QColor& Fill, const TTextDataAry& Labels,
                                     int ModelCode, const QStringList& Folders, QPoint Offset) {
    TComposedPicture out;
    if (!Front.isNull()) {
        Work = QImage(Front.size(), QImage::Format_RGB32);
    }
    // A QImage made from a size starts with undefined pixels, and a front picture with transparent
    // parts lets this colour show through.
    Work.fill(Fill);
    {
        // The inner block ends the painter before its image is moved out below.
        QPainter canvas(&Work);
        if (!Front.isNull()) {
            canvas.drawImage(0, 0, Front);
        }
        DrawLabels(canvas, Labels);
        // The overlay test already rules out negative codes; the size test guards the index, as
        // the overlay range may reach past the table.
        if (IsOverlayModel(ModelCode) && ModelCode < static_cast<int>(ModelTable().size())) {
            const char* name = ModelTable()[static_cast<std::size_t>(ModelCode)].PictureName;
            const QString file =
                MapFile(Folders, QStringLiteral("M_") + QString::fromLatin1(name == nullptr ? "" : name) +
                                     QStringLiteral(".JPG"));
            QImage overlay;
            if (QFileInfo::exists(file) && overlay.load(file)) {
                canvas.drawImage(Offset, overlay);
            } else {
                out.MissingOverlay = file;
            }
        }
    }
    out.Bitmap = std::move(Work);
    return out;
}

} // namespace kro::console
