/*
 * Builds each box's font from the Japanese families followed by the families the box already had,
 * so characters missing from the Japanese fonts still fall back to the former ones.
 */
#include "console/services/U_BoxCharset.h"

#include "console/core/U_AppOptions.h"

#include <QFontDatabase>
#include <QLocale>
#include <QWidget>

namespace kro::console {

QStringList JapaneseFontFamilies() {
    return QFontDatabase::families(QFontDatabase::Japanese);
}

void UseLanguageCharset(const QList<QWidget*>& Boxes, int Language) {
    if (Language != kLangJapanese) {
        return;
    }
    const QStringList japanese = JapaneseFontFamilies();
    const QLocale locale(QLocale::Japanese, QLocale::Japan);
    for (QWidget* box : Boxes) {
        if (box == nullptr) {
            continue;
        }
        QFont font = box->font();
        QStringList families = japanese;
        QStringList current = font.families();
        // An empty list would drop the box's former font from the fallback, so the single family
        // name takes its place.
        if (current.isEmpty()) {
            current << font.family();
        }
        // Japanese families A, B and current families B, C give A, B, C, so repeating the call
        // changes nothing.
        for (const QString& f : current) {
            if (!families.contains(f)) {
                families << f;
            }
        }
        font.setFamilies(families);
        box->setFont(font);
        box->setLocale(locale);
    }
}

void UseConsoleCharset(const QList<QWidget*>& Boxes) {
    const TAppOptions* options = AppOptions();
    UseLanguageCharset(Boxes, options != nullptr ? options->Language : 0);
}

} // namespace kro::console
