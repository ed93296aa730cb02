#include "console/views/U_RadioText.h"

namespace kro::console {

const QStringList& RadioStateKeys() {
    static const QStringList keys = [] {
        QStringList k;
        for (const char* caption :
             {"ESSID", "Access Point", "Mode", "Channel", "Tx-Power", "Link Quality", "Signal", "Noise", "Bit Rate",
              "Encryption", "Type", "HW Mode(s)", "Hardware", "TX power offset", "Frequency offset", "Supports VAPs"}) {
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
            continue;
        }
        const qsizetype nul = block.indexOf('\0');
        QString text = QString::fromLatin1(nul < 0 ? block : block.left(nul));
        text.replace(QStringLiteral("  "), QStringLiteral("\n"));
        text.remove(QLatin1Char(' '));
        text.remove(QLatin1Char('\r'));
        const QStringList lines = text.split(QLatin1Char('\n'));
        const QString section = lines[0].trimmed();
        // The block's last line is not read.
        for (qsizetype l = 1; l <= lines.size() - 2; ++l) {
            const QString line = lines[l].trimmed();
            const QStringList parts = line.split(QLatin1Char(':'));
            if (parts.size() < 2) {
                continue;
            }
            const QString key = parts[0].toLower().remove(QLatin1Char(' '));
            const QString value = parts.size() > 2 ? line.mid(line.indexOf(QLatin1Char(':')) + 1) : parts[1];
            Store[section][key] = value;
        }
    }
}

} // namespace kro::console
