#pragma once
// The one CSV writer of the system (report lists, the console's exports): RFC 4180 fields, UTF-8 text that
// starts with a byte-order mark, CR LF after every row.
//
// Two ways to use it: rows kept in memory (ToBytes, SaveToFile), or rows streamed to a file opened with Open()
// so that a long list never sits in memory whole; the streamed file appears under its name only on Commit().

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

class QSaveFile;

namespace kro {

class TCsvWriter {
public:
    TCsvWriter();
    ~TCsvWriter();
    TCsvWriter(const TCsvWriter&) = delete;
    TCsvWriter& operator=(const TCsvWriter&) = delete;

    // A text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a tab or a carriage
    // return) with a leading apostrophe, so that it shows as the text it is. Fields often come from outside
    // (names sent by switches, addresses): every field of every row goes through this. A plain decimal number
    // ("-12", "+3.5") is no formula and stays as it is, so that it still reads as a number.
    static QString SafeText(const QString& Field);
    // A field made safe, then in quotes (inner quotes doubled) when it holds a comma, a quote, CR or LF.
    static QString QuoteField(const QString& Field);
    // A field made safe and always in quotes (the device list's form).
    static QString QuotedField(const QString& Field);
    // Fields quoted as needed and joined by commas, without the line end.
    static QString FormatRow(const QStringList& Fields);

    // Kept in memory, or written to the open file.
    void AddRow(const QStringList& Fields);
    // A row formatted already (each field as QuoteField makes it, joined by commas), as UTF-8 without the line
    // end: long lists format their rows once and skip the texts' conversions.
    void AddFormattedRow(const QByteArray& Utf8Row);
    // Count rows formatted already, each followed by its CR LF: long lists hand their rows over in blocks.
    void AddFormattedRows(QByteArrayView Utf8Rows, int Count);
    int RowCount() const { return FRowCount; }
    // The kept rows (none while streaming to a file).
    const QStringList& Rows() const { return FRows; }
    void Clear() {
        FRows.clear();
        FRowCount = 0;
    }

    // The file's bytes: the byte-order mark and every row followed by CR LF; no bytes at all without rows.
    QByteArray ToBytes() const;
    // Writes ToBytes() to FileName as a whole (a failed write leaves no half file). False with Error set.
    bool SaveToFile(const QString& FileName, QString* Error) const;

    // Streams the rows added from now on to FileName; the kept rows are dropped. False with Error set when the
    // file cannot be made.
    bool Open(const QString& FileName, QString* Error);
    bool IsOpen() const { return FFile != nullptr; }
    // Puts the streamed file in place (empty without rows). False with Error set when any write failed; nothing
    // is left behind then.
    bool Commit(QString* Error);
    // Drops the streamed file.
    void Cancel();

private:
    // Writes one row and its line end to the open file (the byte-order mark before the first).
    void WriteRow(const QByteArray& Utf8Row);

    QStringList FRows; // formatted rows, when not streaming
    int FRowCount = 0;
    std::unique_ptr<QSaveFile> FFile;
    QString FFileName;
    bool FWriteFailed = false;
};

} // namespace kro
