#include "console/ipm/U_ImportFile.h"

#include "console/ipm/U_HostRow.h"

#include "common/CU_Cp949.h"
#include "common/CU_Net.h"

#include <QStringDecoder>

#include <optional>
#include <vector>

namespace kro::console {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LeBom("\xFF\xFE", 2);
const QByteArray kUtf16BeBom("\xFE\xFF", 2);

// Code page 949 with its NUL bytes kept as U+0000, so that the line holding one is named and the lines after it
// are still read (a NUL is never part of a double-byte character).
QString Cp949WithNuls(QByteArrayView Bytes) {
    QString text;
    qsizetype start = 0;
    while (start <= Bytes.size()) {
        qsizetype nul = Bytes.indexOf('\0', start);
        if (nul < 0) {
            nul = Bytes.size();
        }
        text += Cp949ToString(Bytes.sliced(start, nul - start));
        if (nul < Bytes.size()) {
            text += QChar(0);
        }
        start = nul + 1;
    }
    return text;
}

QString Utf16Text(const QByteArray& Bytes, QStringDecoder::Encoding Encoding) {
    QStringDecoder decode(Encoding);
    return decode(QByteArrayView(Bytes).sliced(kUtf16LeBom.size()));
}

// Where each line of Bytes starts.
std::vector<qsizetype> LineStarts(const QByteArray& Bytes) {
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < Bytes.size();) {
        starts.push_back(start);
        const qsizetype end = Bytes.indexOf('\n', start);
        start = end < 0 ? Bytes.size() : end + 1;
    }
    return starts;
}

QByteArrayView LineAt(const QByteArray& Bytes, const std::vector<qsizetype>& Lines, std::size_t I) {
    const qsizetype end = I + 1 < Lines.size() ? Lines[I + 1] : Bytes.size();
    return QByteArrayView(Bytes).sliced(Lines[I], end - Lines[I]);
}

// A file without a byte-order mark, as editors and spreadsheets save it: UTF-8, this system's own, when the whole
// file is valid UTF-8, else code page 949. Where the file does not write back to its bytes in code page 949 (a byte
// the code page lacks may decode to a stand-in character instead of a replacement one), it is read line by line: a
// line that code page 949 cannot read but UTF-8 can is read as UTF-8, and a line that neither reads is marked with a
// replacement character, which the reader names.
QString UnmarkedText(const QByteArray& Bytes) {
    if (std::optional<QString> utf8 = StrictUtf8(Bytes)) {
        return *utf8;
    }
    QString text = Cp949WithNuls(Bytes);
    if (StringToCp949(text) == Bytes) {
        return text;
    }
    text.clear();
    const std::vector<qsizetype> lines = LineStarts(Bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QByteArrayView line = LineAt(Bytes, lines, i);
        const QString cp949 = Cp949WithNuls(line);
        if (StringToCp949(cp949) == line) {
            text += cp949;
        } else if (std::optional<QString> utf8 = StrictUtf8(line)) {
            text += *utf8;
        } else {
            text += QChar::ReplacementCharacter + cp949;
        }
    }
    return text;
}

// The file's text by its byte-order mark: UTF-8 or UTF-16 (as spreadsheets save "Unicode text"); without one, UTF-8
// or code page 949.
QString FileText(const QByteArray& Bytes) {
    if (Bytes.startsWith(kUtf8Bom)) {
        return QString::fromUtf8(Bytes.mid(kUtf8Bom.size()));
    }
    if (Bytes.startsWith(kUtf16LeBom)) {
        return Utf16Text(Bytes, QStringDecoder::Utf16LE);
    }
    if (Bytes.startsWith(kUtf16BeBom)) {
        return Utf16Text(Bytes, QStringDecoder::Utf16BE);
    }
    return UnmarkedText(Bytes);
}

// The exports put an apostrophe before a text a spreadsheet would take for a formula; it is not part of the text.
QString WithoutFormulaGuard(const QString& Field) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    if (Field.size() >= 2 && Field.front() == QLatin1Char('\'') && kFormulaStarts.contains(Field.at(1))) {
        return Field.mid(1);
    }
    return Field;
}

QString CellText(QString Field) {
    Field.replace(QLatin1String("<CR>"), QLatin1String("\r")).replace(QLatin1String("<LF>"), QLatin1String("\n"));
    if (Field.startsWith(QLatin1Char(','))) {
        Field.remove(0, 1);
    }
    return WithoutFormulaGuard(Field);
}

// Splits the text into records of fields. A record that breaks the quoting rules is reported and skipped up to
// the end of its line.
class TCsvReader {
public:
    explicit TCsvReader(const QString& Text) : FText(Text) {}

    // False at the end. Error is set (and Fields incomplete) for a broken record.
    bool Next(QStringList& Fields, int& LineNo, QString& Error) {
        Fields.clear();
        Error.clear();
        while (FPos < FText.size() && (FText.at(FPos) == QLatin1Char('\n') || FText.at(FPos) == QLatin1Char('\r'))) {
            NewLine();
        }
        if (FPos >= FText.size()) {
            return false;
        }
        LineNo = FLine;
        const qsizetype start = FPos;
        QString field;
        bool quoted = false;
        bool wasQuoted = false;
        while (FPos < FText.size()) {
            const QChar c = FText.at(FPos);
            if (c.isNull()) {
                return Broken(QStringLiteral("a NUL byte"), start, LineNo, Error);
            }
            // Bytes that decode to no character: the line is skipped rather than stored with a replacement
            // character.
            if (c == QChar::ReplacementCharacter) {
                return Broken(QStringLiteral("bytes that are neither UTF-8 nor code page 949"), start, LineNo, Error);
            }
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    if (FPos + 1 < FText.size() && FText.at(FPos + 1) == QLatin1Char('"')) {
                        field += c;
                        FPos += 2;
                        continue;
                    }
                    quoted = false;
                    ++FPos;
                    continue;
                }
                if (c == QLatin1Char('\n')) {
                    ++FLine;
                }
                field += c;
                ++FPos;
                continue;
            }
            if (c == QLatin1Char(',')) {
                Fields << field;
                field.clear();
                wasQuoted = false;
                ++FPos;
                continue;
            }
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                break;
            }
            if (c == QLatin1Char('"')) {
                if (!field.isEmpty() || wasQuoted) {
                    return Broken(QStringLiteral("a quote inside an unquoted field"), start, LineNo, Error);
                }
                quoted = true;
                wasQuoted = true;
                ++FPos;
                continue;
            }
            if (wasQuoted) {
                return Broken(QStringLiteral("text after a closing quote"), start, LineNo, Error);
            }
            field += c;
            ++FPos;
        }
        if (quoted) {
            return Broken(QStringLiteral("a quote that is never closed"), start, LineNo, Error);
        }
        Fields << field;
        return true;
    }

private:
    // Only the broken record's first line is given up; the lines after it are read again as records.
    bool Broken(const QString& Why, qsizetype Start, int LineNo, QString& Error) {
        Error = Why;
        FPos = Start;
        FLine = LineNo;
        SkipLine();
        return true;
    }
    void NewLine() {
        if (FText.at(FPos) == QLatin1Char('\r') && FPos + 1 < FText.size() && FText.at(FPos + 1) == QLatin1Char('\n')) {
            ++FPos;
        }
        ++FPos;
        ++FLine;
    }
    void SkipLine() {
        while (FPos < FText.size() && FText.at(FPos) != QLatin1Char('\n') && FText.at(FPos) != QLatin1Char('\r')) {
            ++FPos;
        }
    }

    const QString& FText;
    qsizetype FPos = 0;
    int FLine = 1;
};

} // namespace

bool ParseGroupLine(const QString& Cell, int& Level, QString& Name) {
    if (!Cell.startsWith(QLatin1String("{G/"))) {
        return false;
    }
    const auto close = Cell.indexOf(QLatin1Char('}'));
    const QString level = close < 0 ? QString() : Cell.mid(3, close - 3);
    bool ok = false;
    const int value = level.trimmed().toInt(&ok);
    Level = ok && value >= 0 ? value : -1;
    Name = close < 0 ? QString() : Cell.mid(close + 1);
    return true;
}

TImportFile ParseImportFile(const QByteArray& Bytes, const std::function<bool()>& Going) {
    TImportFile file;
    if (Bytes.size() > kMaxImportFileBytes) {
        file.Errors << QStringLiteral("the file is larger than %1 bytes").arg(kMaxImportFileBytes);
        return file;
    }
    const QString text = FileText(Bytes);
    TCsvReader reader(text);
    QStringList fields;
    int lineNo = 0;
    QString error;
    while (reader.Next(fields, lineNo, error)) {
        if (Going && !Going()) {
            file.Stopped = true;
            break;
        }
        if (!error.isEmpty()) {
            file.Errors << QStringLiteral("line %1: %2").arg(lineNo).arg(error);
            continue;
        }
        TImportLine line;
        line.LineNo = lineNo;
        for (int i = 0; i < kImportCellCount; ++i) {
            line.Cells << (i < fields.size() ? CellText(fields.at(i)) : QString());
        }
        if (line.Cells.at(icHostType).trimmed().isEmpty()) {
            line.Cells[icHostType] = QString::number(kHostTypeUnknown);
        }
        const qint64 mac = MacStrToInt64(line.Cells.at(icMac).trimmed());
        if (mac > 0) {
            line.Cells[icMac] = Int64ToMacStr(mac);
        }
        file.Lines.push_back(std::move(line));
    }
    return file;
}

} // namespace kro::console
