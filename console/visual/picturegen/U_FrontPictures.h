#pragma once
// Schematic front pictures of the switch models, drawn from the faceplates: a dark front with a cage or jack
// where each port sits, LED windows where the named LEDs sit, and the model's caption. Also the caption
// overlays of the models that share one front ("M_" pictures) and the label files of the models whose forms
// read one. We ship no picture of any product; the console's Map/ is filled with these.

#include <QImage>
#include <QString>
#include <QStringList>

namespace kro::console {

inline constexpr int kFrontPictureHeight = 82;

// The front of a model code (its faceplate's ports and LEDs, or only the caption for a code without one).
QImage DrawFrontPicture(int ModelCode);
// The caption picture laid over a shared front (codes 103 to 120).
QImage DrawOverlayPicture(int ModelCode);
// The label file of a model code: one section per named LED, its caption beside the LED (UTF-8 INI).
QByteArray LabelFileText(int ModelCode);

// Writes into Folder every picture name of the model table as <name>.JPG, the overlays M_<name>.JPG of codes
// 103 to 120 and the label files <name>.ini of codes 67 to 70; false (and Error) when a file cannot be written.
bool WriteFrontPictures(const QString& Folder, QStringList* Written, QString* Error);

} // namespace kro::console
