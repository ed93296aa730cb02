/*
 * Cuts a radio text into fixed-size blocks and stores each one's values under its interface name.
 * RadioStateKeys lists the keys in display order, folded the same way as the parser folds its
 * labels, so lookups match.
 */
#include "console/views/U_RadioText.h"

namespace kro::console {

const QStringList& RadioStateKeys() {
    static const QStringList keys = [] {
        QStringList k;
        for (const char* caption :
             {"ESSID", "Access Point", "Mode", "Channel", "Tx-Power", "Link Quality", "Signal", "Noise", "Bit Rate",
              "Encryption", "Type", "HW Mode(s)", "Hardware", "TX power offset", "Frequency offset", "Supports VAPs"}) {
            // "HW Mode(s)" becomes "hwmode(s)"; change this only together with the folding in
            // ParseRadioText.
            k << QString::fromLatin1(caption).toLower().remove(QLatin1Char(' '));
        }
        return k;
    }();
    return keys;
}

void ParseRadioText(const QByteArray& Text, TRadioStore& Store) {
    for (int b = 0; b < kRadioBlockCount; ++b) {
        const qsizetype start = static_cast<qsizetype>(b) * kRadioBlockSize;
        if (start >= Text.size()) {
            break;
        }
        const QByteArray block = Text.mid(start, kRadioBlockSize);
        if (block.isEmpty() || block[0] == '\0') {
            // An empty block is passed over, not taken as the end, since later ones may be filled.
            continue;
        }
        const qsizetype nul = block.indexOf('\0');
        QString text = QString::fromLatin1(nul < 0 ? block : block.left(nul));
        // Two blanks separate pairs on one line: "Mode: Master  Channel: 6" becomes two lines.
        text.replace(QStringLiteral("  "), QStringLiteral("\n"));
        text.remove(QLatin1Char('\r'));
        const QStringList lines = text.split(QLatin1Char('\n'));
        const QString section = lines[0].trimmed();
        // Every line after the name, the last one too; a value keeps its inner blanks ("54 Mb/s", "My AP").
        for (qsizetype l = 1; l < lines.size(); ++l) {
            const QString line = lines[l].trimmed();
            // Only the first colon splits, so a value may contain colons itself.
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                continue;
            }
            const QString key = line.left(colon).toLower().remove(QLatin1Char(' '));
            Store[section][key] = line.mid(colon + 1).trimmed();
        }
    }
}

} // namespace kro::console
