#pragma once
// The text boxes of the host, user and device dialogs in a Japanese console show Japanese text in a Japanese
// font: the boxes' fonts try the installed fonts that write Japanese first (kanji then take their Japanese forms
// rather than those of a Korean or Chinese font), and the boxes' locale is Japanese, which input methods follow.

#include <QList>
#include <QStringList>

class QWidget;

namespace kro::console {

// The families of the installed fonts that write Japanese, in the font database's order.
QStringList JapaneseFontFamilies();

// With Language kLangJapanese the boxes take the Japanese fonts first and the Japanese locale; any other language
// leaves them as they are.
void UseLanguageCharset(const QList<QWidget*>& Boxes, int Language);
// The same with the console's language (none without the console's options).
void UseConsoleCharset(const QList<QWidget*>& Boxes);

} // namespace kro::console
