#pragma once
// The label texts a front panel writes onto its picture, one INI section per label: the section name is the
// text, keys X, Y, FontName and Size. Files are UTF-8.

#include <QString>

#include <vector>

class QPainter;

namespace kro::console {

struct TTextData {
    QString Text;
    int X = 0;
    int Y = 0;
    int Size = 2;
    QString FontName;
};
using TTextDataAry = std::vector<TTextData>;

// The font every label names unless its section says otherwise (Gulim).
inline const QString kDefaultLabelFont = QStringLiteral("굴림");

// One record per section in file order; empty when the file does not exist. A section with an empty name gives
// an empty record whose keys are not read; values that are not numbers take the defaults.
TTextDataAry LoadLabels(const QString& FileName);

// The installed family for a font name: Gulim is drawn with the Korean font the console ships with.
QString LabelFontFamily(const QString& FontName);

// Writes the labels in silver, setting the font only when a label's differs from the painter's.
void DrawLabels(QPainter& Canvas, const TTextDataAry& Labels);

} // namespace kro::console
