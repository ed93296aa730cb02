#pragma once
// The static picture of a front panel, composed once per bound device: the model's front picture, the label
// texts and, for the overlay models, the model caption picture "M_<picture name>.JPG" of the Map folders.

#include "console/visual/U_PanelLabels.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QStringList>

namespace kro::console {

// Where the model caption picture goes: by model code; X keeps Current's value where the table names only Y.
QPoint ModelImageOffset(int ModelCode, QPoint Current);

// Models 103 to 120 carry a model caption picture.
inline bool IsOverlayModel(int ModelCode) {
    return ModelCode >= 103 && ModelCode <= 120;
}

// The first folder holding File; the first folder's path when none does.
QString MapFile(const QStringList& Folders, const QString& File);

// The home's Map folder first, then the program's.
QStringList DefaultMapFolders();

struct TComposedPicture {
    QImage Bitmap;
    // The overlay model's caption picture that was not found (full file name), else empty.
    QString MissingOverlay;
};

// Fills Work with Fill, takes Front's size and picture when there is one, writes the labels and, for overlay
// models, draws the caption picture at Offset.
TComposedPicture ComposeFrontPicture(QImage Work, const QImage& Front, const QColor& Fill, const TTextDataAry& Labels,
                                     int ModelCode, const QStringList& Folders, QPoint Offset);

// The text of the box shown for a missing caption picture.
QString ImageNotFoundText(const QString& FileName);

} // namespace kro::console
