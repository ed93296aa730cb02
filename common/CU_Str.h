#pragma once
// Text toolbox shared by every program: character and substring edits, splitting, duration texts,
// padding, variant texts and the builders of parameterised INSERT and UPDATE statements.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace kro {

bool IsDigitDotString(const QString& Text);
QString RemoveChar(const QString& Text, QChar C);
QString RemoveChars(const QString& Text, const QList<QChar>& Chars);
QString RemoveSpaces(const QString& Text);
QString ReplaceChar(const QString& Text, QChar OldChar, QChar NewChar);
QString ReplaceChars(const QString& Text, const QList<QChar>& Chars, QChar NewChar);
QString ReplaceAll(const QString& Text, const QString& OldText, const QString& NewText);
QString ReplaceStrings(const QString& Text, const QStringList& OldTexts, const QString& NewText);
QString RemoveSubStr(const QString& Text, const QString& SubStr);
bool ContainsAny(const QString& Text, const QStringList& Items);
QString ExtractHexDigits(const QString& Text);
int IndexOfCommaText(const QString& CommaList, const QString& Item);

// Splits at Delimiter; double quotes group an element (a doubled quote inside reads as one quote),
// characters below 32 end an element and are skipped between elements. Returns the element count.
int SplitString(const QString& Text, QStringList& Parts, QChar Delimiter);
// The same on code page 949 bytes: a double-byte character is stepped over whole, so its trail byte
// never ends an element.
int SplitAnsiString(const QByteArray& Text, std::vector<QByteArray>& Parts, char Delimiter);

// Reads a comma text the way list controls do: blanks separate items too unless quoted.
QStringList CommaTextToList(const QString& CommaList);

QString SecondsToDurationStr(qint32 Seconds, QChar Style);
QString StringOfCharN(QChar C, int Count);
QString PadLeft(const QString& Text, QChar Pad, int Length);
// The text cut to at most MaxChars characters, counted as the databases count a text column's length (code points),
// never between the two halves of a character outside the basic plane.
QString LeftChars(const QString& Text, qsizetype MaxChars);
QString VariantToStr(const QVariant& Value);

// Statement builders. Table and field names must be the caller's own identifiers (plain or double-quoted);
// values only ever appear as ":p" parameters. A field list holding anything else gives no statement.
void BuildInsertSQL(QStringList& Lines, const QString& TableName, const QString& ReturningField, QString& SQLText,
                    const QString& FieldList);
void BuildUpdateSQL(QStringList& Lines, const QString& TableName, const QString& FieldList, QString& SQLText);

} // namespace kro
