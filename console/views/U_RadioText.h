#pragma once
// The radio-state text of a wireless switch as the server hands it over: ten blocks of 1,024 bytes, each the
// NUL-terminated text of one wireless interface (its name, then "label: value" lines, two blanks a line break),
// parsed into sections of keys. Kept free of the console's objects so that the fuzz target reaches it alone.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kro::console {

// A store of sections, each a map of keys to values (an INI file that is never written).
using TRadioStore = QMap<QString, QMap<QString, QString>>;

inline constexpr int kRadioBlockCount = 10;
inline constexpr int kRadioBlockSize = 1024;

// The sixteen keys of a section: the wireless columns after "Interface", lower-cased without blanks.
const QStringList& RadioStateKeys();

// Parses the blocks of Text into Store: each block up to its NUL (at most its 1,024 bytes), two blanks a line
// break, the first line the section and every line after it "key: value" (the key without blanks, lower-cased;
// the value trimmed, its inner blanks kept). Text beyond ten blocks is not read.
void ParseRadioText(const QByteArray& Text, TRadioStore& Store);

} // namespace kro::console
