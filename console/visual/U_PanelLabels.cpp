/*
 * Reads label records from an INI file and paints them onto a picture through a painter.
 * LoadLabels yields the records and DrawLabels paints them in the same order, so a later label
 * lies over an earlier one. The painter's font carries over from one label to the next.
 */
#include "console/visual/U_PanelLabels.h"

#include "common/CU_IniFile.h"

#include <QFileInfo>
#include <QPainter>

namespace kro::console {

TTextDataAry LoadLabels(const QString& FileName) {
    TTextDataAry labels;
    if (!QFileInfo::exists(FileName)) {
        return labels;
    }
    const kro::TIniFile ini(FileName);
    for (const QString& section : ini.ReadSections()) {
        TTextData label;
        label.FontName = kDefaultLabelFont;
        label.Text = section;
        if (!section.isEmpty()) {
            label.X = ini.ReadInteger(section, QStringLiteral("X"), 0);
            label.Y = ini.ReadInteger(section, QStringLiteral("Y"), 0);
            label.FontName = ini.ReadString(section, QStringLiteral("FontName"), kDefaultLabelFont);
            label.Size = ini.ReadInteger(section, QStringLiteral("Size"), 2);
        }
        labels.push_back(label);
    }
    return labels;
}

QString LabelFontFamily(const QString& FontName) {
    return FontName == kDefaultLabelFont ? QStringLiteral("NanumGothic") : FontName;
}

void DrawLabels(QPainter& Canvas, const TTextDataAry& Labels) {
    Canvas.setPen(QColor(192, 192, 192));
    for (const TTextData& label : Labels) {
        QFont font = Canvas.font();
        const QString family = LabelFontFamily(label.FontName);
        if (font.family() != family || font.pointSize() != label.Size) {
            font.setFamily(family);
            // QFont takes no point size of 0 or less, so such a label is drawn in the size left by
            // the label before it.
            if (label.Size > 0) {
                font.setPointSize(label.Size);
            }
            // Must come before drawText, whose baseline is computed from the metrics of the
            // painter's current font.
            Canvas.setFont(font);
        }
        // The position is the text's top-left corner.
        Canvas.drawText(QPoint(label.X, label.Y + Canvas.fontMetrics().ascent()), label.Text);
    }
}

} // namespace kro::console
