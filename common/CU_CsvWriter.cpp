/*
 * Builds CSV rows and either keeps them in memory or streams them to a file. Without an open file
 * the rows gather in FRows for ToBytes and SaveToFile; after Open they go straight to a QSaveFile,
 * which replaces the target only at Commit. The first failed write sets FWriteFailed; later rows
 * are then counted but not written, and Commit reports the failure. FRowCount also decides when
 * the byte order mark is written, so it must be raised before WriteRow.
 */
#include "common/CU_CsvWriter.h"

#include <QSaveFile>

namespace kro {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

void SetWriteError(QString* Error, const QString& FileName, const QString& Why) {
    if (Error != nullptr) {
        *Error = QStringLiteral("cannot write %1: %2").arg(FileName, Why);
    }
}

// An optional sign, digits, and an optional fraction: what a spreadsheet reads as a number, not a formula.
bool IsPlainNumber(const QString& Text) {
    // "-12.5" and "+3" pass; "-1+2", "5." and a sign alone do not.
    qsizetype i = 0;
    if (i < Text.size() && (Text[i] == QLatin1Char('-') || Text[i] == QLatin1Char('+'))) {
        ++i;
    }
    const qsizetype digits = i;
    // isDigit also accepts digits of other scripts, so the range check limits it to 0 to 9.
    while (i < Text.size() && Text[i].isDigit() && Text[i].unicode() < 0x80) {
        ++i;
    }
    if (i == digits) {
        return false;
    }
    if (i < Text.size() && Text[i] == QLatin1Char('.')) {
        const qsizetype fraction = ++i;
        while (i < Text.size() && Text[i].isDigit() && Text[i].unicode() < 0x80) {
            ++i;
        }
        if (i == fraction) {
            return false;
        }
    }
    return i == Text.size();
}

} // namespace

TCsvWriter::TCsvWriter() = default;

TCsvWriter::~TCsvWriter() {
    Cancel();
}

QString TCsvWriter::SafeText(const QString& Field) {
    if (Field.isEmpty()) {
        return Field;
    }
    const char16_t first = Field.front().unicode();
    const bool formula =
        first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
    if (!formula || IsPlainNumber(Field)) {
        return Field;
    }
    // The apostrophe makes a spreadsheet show the field as text: "=A1" becomes "'=A1", while "-5"
    // stays a number.
    return QLatin1Char('\'') + Field;
}

QString TCsvWriter::QuotedField(const QString& Field) {
    // The apostrophe goes in before the quotes, so it ends up inside them as part of the field.
    QString inner = SafeText(Field);
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString TCsvWriter::QuoteField(const QString& Field) {
    const bool quote = Field.contains(QLatin1Char(',')) || Field.contains(QLatin1Char('"')) ||
                       Field.contains(QLatin1Char('\r')) || Field.contains(QLatin1Char('\n'));
    return quote ? QuotedField(Field) : SafeText(Field);
}

QString TCsvWriter::FormatRow(const QStringList& Fields) {
    QString row;
    // One character per field covers the commas; the spare 8 leave room for a few quotes. It is
    // only a reserve, and the row still grows when needed.
    qsizetype length = Fields.size();
    for (const QString& field : Fields) {
        length += field.size();
    }
    row.reserve(length + 8);
    for (qsizetype i = 0; i < Fields.size(); ++i) {
        if (i > 0) {
            row.append(QLatin1Char(','));
        }
        row.append(QuoteField(Fields[i]));
    }
    return row;
}

void TCsvWriter::AddRow(const QStringList& Fields) {
    // Raised before the row is written, because WriteRow recognises the first row by a count of 1.
    ++FRowCount;
    if (!FFile) {
        FRows.append(FormatRow(Fields));
        return;
    }
    if (FWriteFailed) {
        return;
    }
    WriteRow(FormatRow(Fields).toUtf8());
}

void TCsvWriter::AddFormattedRow(const QByteArray& Utf8Row) {
    ++FRowCount;
    if (!FFile) {
        FRows.append(QString::fromUtf8(Utf8Row));
        return;
    }
    if (!FWriteFailed) {
        WriteRow(Utf8Row);
    }
}

void TCsvWriter::AddFormattedRows(QByteArrayView Utf8Rows, int Count) {
    // In memory Count is not used: the rows are found and counted from the bytes, so each of them,
    // the last included, needs its closing CR LF.
    if (!FFile) {
        // Kept one by one: a row ends at a CR LF outside quotes (a quoted field may hold line ends).
        bool quoted = false;
        qsizetype start = 0;
        for (qsizetype i = 0; i + 1 < Utf8Rows.size(); ++i) {
            const char c = Utf8Rows[i];
            if (c == '"') {
                // A doubled quote inside a field flips the state twice and leaves it as it was, so
                // only real opening and closing quotes matter.
                quoted = !quoted;
            } else if (!quoted && c == '\r' && Utf8Rows[i + 1] == '\n') {
                ++FRowCount;
                FRows.append(QString::fromUtf8(Utf8Rows.sliced(start, i - start)));
                start = i + 2;
                // Together with the loop's own step this passes over both the CR and the LF.
                ++i;
            }
        }
        return;
    }
    if (Count <= 0) {
        return;
    }
    // Taken before Count is added, as a block of several rows would otherwise hide that it is the
    // first.
    const bool first = FRowCount == 0;
    FRowCount += Count;
    if (FWriteFailed) {
        return;
    }
    if ((first && FFile->write(kByteOrderMark, 3) != 3) ||
        FFile->write(Utf8Rows.data(), Utf8Rows.size()) != Utf8Rows.size()) {
        FWriteFailed = true;
    }
}

void TCsvWriter::WriteRow(const QByteArray& Utf8Row) {
    if ((FRowCount == 1 && FFile->write(kByteOrderMark, 3) != 3) || FFile->write(Utf8Row) != Utf8Row.size() ||
        FFile->write("\r\n", 2) != 2) {
        FWriteFailed = true;
    }
}

QByteArray TCsvWriter::ToBytes() const {
    QByteArray bytes;
    if (FRows.isEmpty()) {
        return bytes;
    }
    bytes.append(kByteOrderMark);
    for (const QString& row : FRows) {
        bytes.append(row.toUtf8());
        bytes.append("\r\n");
    }
    return bytes;
}

bool TCsvWriter::SaveToFile(const QString& FileName, QString* Error) const {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        SetWriteError(Error, FileName, file.errorString());
        return false;
    }
    const QByteArray bytes = ToBytes();
    // Until commit succeeds the target keeps its old content; on a failure the temporary file is
    // dropped with the object.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        SetWriteError(Error, FileName, file.errorString());
        return false;
    }
    return true;
}

bool TCsvWriter::Open(const QString& FileName, QString* Error) {
    // A file still open is discarded, not committed, so Commit must come before the next Open.
    Cancel();
    Clear();
    auto file = std::make_unique<QSaveFile>(FileName);
    if (!file->open(QIODevice::WriteOnly)) {
        SetWriteError(Error, FileName, file->errorString());
        return false;
    }
    FFile = std::move(file);
    FFileName = FileName;
    FWriteFailed = false;
    return true;
}

bool TCsvWriter::Commit(QString* Error) {
    if (!FFile) {
        SetWriteError(Error, FFileName, QStringLiteral("no file is open"));
        return false;
    }
    // Moved out first, so the writer has no open file after Commit, whether it succeeds or fails.
    std::unique_ptr<QSaveFile> file = std::move(FFile);
    if (FWriteFailed) {
        // The error text is read before cancelWriting, while it still describes the failed write.
        SetWriteError(Error, FFileName, file->errorString());
        file->cancelWriting();
        return false;
    }
    if (!file->commit()) {
        SetWriteError(Error, FFileName, file->errorString());
        return false;
    }
    return true;
}

void TCsvWriter::Cancel() {
    if (FFile) {
        FFile->cancelWriting();
        FFile.reset();
    }
}

} // namespace kro
