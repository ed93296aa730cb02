/*
 * Edits, splits and formats texts, and builds parameterised SQL from checked names.
 * CommaTextToList, SplitString and SplitAnsiString all run through ReadDelimited and differ in
 * whether a blank ends an item and whether double-byte characters are stepped over. Both statement
 * builders pass their names through CheckedFields before they write any line. The functions keep
 * no state between calls apart from the two compiled patterns.
 */
#include "common/CU_Str.h"

#include <QRegularExpression>

namespace kro {

namespace {

bool IsCp949LeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

unsigned CodeOf(QChar c) {
    return c.unicode();
}
// A plain char may be signed; without this cast a byte such as 0xB0 would become a huge value and
// match no range.
unsigned CodeOf(char c) {
    return static_cast<unsigned char>(c);
}

// Shared reader of delimited texts. With BlankEndsItem the blank also ends an unquoted item (comma text);
// without it only control characters and the delimiter do.
template <typename Str, typename Ch, typename Emit, typename IsLead>
void ReadDelimited(const Str& Text, Ch Delimiter, bool BlankEndsItem, Emit emit, IsLead isLead) {
    const qsizetype n = Text.size();
    // Reads past the end give 0, so looking one place ahead needs no bounds check and isSkip stops
    // there.
    auto code = [&](qsizetype i) -> unsigned { return i < n ? CodeOf(Text[i]) : 0u; };
    auto isSkip = [&](qsizetype i) {
        unsigned c = code(i);
        return c >= 1 && c <= (BlankEndsItem ? 32u : 31u);
    };
    const unsigned quote = '"';
    const unsigned delim = CodeOf(Delimiter);
    qsizetype p = 0;
    if (n == 0) {
        return;
    }
    while (isSkip(p)) {
        ++p;
    }
    // A zero character ends the whole text, even when more follows it.
    while (p < n && code(p) != 0) {
        Str item;
        if (code(p) == quote) {
            ++p;
            while (p < n) {
                if (code(p) == quote) {
                    // Inside quotes the delimiter and blanks are plain text. The input "a""b" in
                    // its outer quotes gives a"b: the doubled quote adds one quote and moves on by
                    // two. A missing closing quote takes the rest of the text.
                    if (code(p + 1) == quote) {
                        item.append(Text[p]);
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item.append(Text[p]);
                ++p;
            }
        } else {
            const qsizetype start = p;
            const unsigned limit = BlankEndsItem ? 32u : 31u;
            while (p < n && code(p) > limit && code(p) != delim) {
                p += (isLead(code(p)) && p + 1 < n) ? 2 : 1;
            }
            item = Text.mid(start, p - start);
        }
        // The item goes out even when empty, so a,,b gives three items. Text that directly follows
        // a closing quote starts a new item, as no delimiter is required between them.
        emit(item);
        while (isSkip(p)) {
            ++p;
        }
        if (p < n && code(p) == delim) {
            // A delimiter at the very end stands for one more, empty item: "a,b," gives a, b and
            // an empty text. The loop would stop before it could emit that one.
            if (p + 1 >= n || code(p + 1) == 0) {
                emit(Str());
            }
            ++p;
            while (isSkip(p)) {
                ++p;
            }
        }
    }
}

const QRegularExpression& FieldNamePattern() {
    // The quotes must come as a pair or not at all, so a name with only one of them fails.
    static const QRegularExpression re(QStringLiteral("^(?:[A-Za-z_][A-Za-z0-9_]*|\"[A-Za-z_][A-Za-z0-9_]*\")$"));
    return re;
}

const QRegularExpression& TableNamePattern() {
    // Dots and square brackets are allowed for names with a schema, such as dbo.Orders or
    // [dbo].[Orders]; blanks and quotes are not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_\\[][A-Za-z0-9_.\\[\\]]*$"));
    return re;
}

// Splits a blank-free field list and checks every name; empty when any name is not an identifier.
QStringList CheckedFields(const QString& FieldList, const QString& TableName) {
    if (!TableNamePattern().match(TableName).hasMatch()) {
        return {};
    }
    // An empty field list splits into one empty name, which the pattern refuses, so it too ends as
    // an empty result.
    const QStringList fields = RemoveSpaces(FieldList).split(QLatin1Char(','));
    for (const QString& f : fields) {
        if (!FieldNamePattern().match(f).hasMatch()) {
            return {};
        }
    }
    return fields;
}

} // namespace

// Looks at the characters only, not at their order: "1..2" passes, and so does an empty or
// all-blank text.
bool IsDigitDotString(const QString& Text) {
    for (QChar c : Text) {
        if (c == QLatin1Char(' ')) {
            continue;
        }
        if (c != QLatin1Char('.') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            return false;
        }
    }
    return true;
}

QString RemoveChar(const QString& Text, QChar C) {
    QString r = Text;
    r.remove(C);
    return r;
}

QString RemoveChars(const QString& Text, const QList<QChar>& Chars) {
    QString r = Text;
    for (QChar c : Chars) {
        r.remove(c);
    }
    return r;
}

QString RemoveSpaces(const QString& Text) {
    return RemoveChar(Text, QLatin1Char(' '));
}

QString ReplaceChar(const QString& Text, QChar OldChar, QChar NewChar) {
    QString r = Text;
    r.replace(OldChar, NewChar);
    return r;
}

QString ReplaceChars(const QString& Text, const QList<QChar>& Chars, QChar NewChar) {
    QString r = Text;
    for (QChar c : Chars) {
        r.replace(c, NewChar);
    }
    return r;
}

QString ReplaceAll(const QString& Text, const QString& OldText, const QString& NewText) {
    // Qt would match an empty search text at every position and insert NewText between all
    // characters.
    if (OldText.isEmpty()) {
        return Text;
    }
    QString r = Text;
    r.replace(OldText, NewText, Qt::CaseSensitive);
    return r;
}

QString ReplaceStrings(const QString& Text, const QStringList& OldTexts, const QString& NewText) {
    QString r = Text;
    // The replacements run one after the other on the same text, so a later entry can also match
    // what an earlier one put in. The order of OldTexts therefore matters.
    for (const QString& old : OldTexts) {
        r = ReplaceAll(r, old, NewText);
    }
    return r;
}

QString RemoveSubStr(const QString& Text, const QString& SubStr) {
    if (Text.isEmpty()) {
        return {};
    }
    qsizetype i = 0;
    // Zero characters at the front are dropped first; those further inside stay.
    while (i < Text.size() && Text[i].unicode() == 0) {
        ++i;
    }
    return ReplaceAll(Text.mid(i), SubStr, QString());
}

bool ContainsAny(const QString& Text, const QStringList& Items) {
    for (const QString& item : Items) {
        // Every text contains the empty text, so an empty item would make the answer true for any
        // input.
        if (!item.isEmpty() && Text.contains(item)) {
            return true;
        }
    }
    return false;
}

QString ExtractHexDigits(const QString& Text) {
    QString r;
    r.reserve(Text.size());
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f')) {
            r.append(c);
        }
    }
    return r;
}

QStringList CommaTextToList(const QString& CommaList) {
    QStringList items;
    ReadDelimited(
        CommaList, QLatin1Char(','), true, [&](const QString& s) { items.append(s); }, [](unsigned) { return false; });
    return items;
}

int IndexOfCommaText(const QString& CommaList, const QString& Item) {
    const QStringList items = CommaTextToList(CommaList);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Case is ignored and the first match wins when an item occurs twice.
        if (items[i].compare(Item, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int SplitString(const QString& Text, QStringList& Parts, QChar Delimiter) {
    Parts.clear();
    ReadDelimited(
        Text, Delimiter, false, [&](const QString& s) { Parts.append(s); }, [](unsigned) { return false; });
    return static_cast<int>(Parts.size());
}

int SplitAnsiString(const QByteArray& Text, std::vector<QByteArray>& Parts, char Delimiter) {
    Parts.clear();
    ReadDelimited(
        Text, Delimiter, false, [&](const QByteArray& s) { Parts.push_back(s); },
        [](unsigned c) { return IsCp949LeadByte(static_cast<unsigned char>(c)); });
    return static_cast<int>(Parts.size());
}

QString SecondsToDurationStr(qint32 Seconds, QChar Style) {
    // Below ten seconds, negative values included, the result is the bare number without a unit.
    if (Seconds < 10) {
        return QString::number(Seconds);
    }
    const qint32 days = Seconds / 86400;
    const qint32 hours = (Seconds % 86400) / 3600;
    const qint32 minutes = (Seconds % 3600) / 60;
    const qint32 secs = Seconds % 60;
    QString s = QString::asprintf("%2dd %2dh%2dm%2ds", days, hours, minutes, secs);
    // Only at zero days is the day part cut off. The test is needed because "0d " also occurs
    // inside "10d ".
    if (days == 0) {
        const qsizetype at = s.indexOf(QLatin1String("0d "));
        if (at >= 0) {
            s.remove(0, at + 3);
        }
    }
    qsizetype lead = 0;
    // Drops leading zero units up to the first digit that counts. For 3725 seconds " 1h 2m 5s"
    // becomes "1h 2m 5s", and the next step fills the blanks to "1h02m05s"; 45 seconds leave
    // "45s".
    while (lead < s.size() && QStringLiteral(" 0hms").contains(s[lead])) {
        ++lead;
    }
    s.remove(0, lead);
    s.replace(QLatin1Char(' '), QLatin1Char('0'));
    // The blank after the day was filled with a zero as well; this turns it back, so 90061 seconds
    // read "1d 01h01m01s" and not "1d001h01m01s".
    s.replace(QLatin1String("d0"), QLatin1String("d "));
    if (Style != QLatin1Char(' ')) {
        for (const char* unit : {"d", "h", "m", "s"}) {
            s.replace(QLatin1String(unit), QLatin1String(":"));
        }
    }
    return s;
}

QString StringOfCharN(QChar C, int Count) {
    return Count <= 0 ? QString() : QString(Count, C);
}

QString PadLeft(const QString& Text, QChar Pad, int Length) {
    // A text already long enough comes back whole; it is never cut to Length.
    if (Text.size() >= Length) {
        return Text;
    }
    return QString(Length - Text.size(), Pad) + Text;
}

QString LeftChars(const QString& Text, qsizetype MaxChars) {
    qsizetype units = 0;
    for (qsizetype chars = 0; units < Text.size() && chars < MaxChars; ++chars) {
        // Counts a surrogate pair as one character but moves two units. With MaxChars 2, a pair
        // followed by "ab" gives three units: the pair and "a". A lone surrogate counts as one
        // character.
        units += Text[units].isHighSurrogate() && units + 1 < Text.size() && Text[units + 1].isLowSurrogate() ? 2 : 1;
    }
    return Text.left(units);
}

QString VariantToStr(const QVariant& Value) {
    if (!Value.isValid() || Value.isNull()) {
        return {};
    }
    return Value.toString();
}

void BuildInsertSQL(QStringList& Lines, const QString& TableName, const QString& ReturningField, QString& SQLText,
                    const QString& FieldList) {
    // Both outputs are emptied first, so a refused name leaves no statement from an earlier call
    // behind.
    Lines.clear();
    SQLText.clear();
    const QString f = RemoveSpaces(FieldList);
    if (f.isEmpty() || CheckedFields(f, TableName).isEmpty()) {
        return;
    }
    Lines << QStringLiteral("INSERT INTO ") + TableName;
    Lines << QStringLiteral("(") + f + QStringLiteral(")");
    QString values = QStringLiteral(",") + f + QStringLiteral(")");
    // Each comma gains the parameter prefix, and the comma put in front serves the first field.
    // For A,"B" the text ,A,"B") becomes ,:pA,:p"B") and then ,:pA,:"pB"), with the prefix moved
    // inside the quotes; removing the first comma leaves :pA,:"pB").
    values.replace(QLatin1String(","), QLatin1String(",:p"));
    values.replace(QLatin1String(",:p\""), QLatin1String(",:\"p"));
    values.remove(0, 1);
    Lines << QStringLiteral("VALUES(") + values;
    if (!ReturningField.isEmpty()) {
        Lines << QStringLiteral("returning ") + ReturningField;
    }
    for (const QString& line : Lines) {
        SQLText += line + QStringLiteral("\r\n");
    }
}

void BuildUpdateSQL(QStringList& Lines, const QString& TableName, const QString& FieldList, QString& SQLText) {
    Lines.clear();
    SQLText.clear();
    const QStringList fields = CheckedFields(FieldList, TableName);
    if (RemoveSpaces(FieldList).isEmpty() || fields.isEmpty()) {
        return;
    }
    Lines << QStringLiteral("UPDATE ") + TableName;
    QString set;
    for (const QString& item : fields) {
        set += QStringLiteral(",") + item + QStringLiteral("=:p") + item;
    }
    set.remove(0, 1);
    set.replace(QLatin1String(":p\""), QLatin1String(":\"p"));
    // Unlike the INSERT builder, SQLText receives the SET line alone while Lines holds both lines.
    // Neither contains a WHERE clause. For A,"B" the line is SET A=:pA,"B"=:"pB".
    SQLText = QStringLiteral("SET ") + set;
    Lines << SQLText;
}

} // namespace kro
