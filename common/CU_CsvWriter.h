#pragma once
// The one CSV writer of the system (report lists, the console's exports): RFC 4180 fields, UTF-8 text that
// starts with a byte-order mark, CR LF after every row.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kro {

class TCsvWriter {
public:
    // A field in quotes (inner quotes doubled) when it holds a comma, a quote, CR or LF; otherwise as it stands.
    static QString QuoteField(const QString& Field);
    // Fields quoted as needed and joined by commas, without the line end.
    static QString FormatRow(const QStringList& Fields);

    void AddRow(const QStringList& Fields);
    int RowCount() const { return static_cast<int>(FRows.size()); }
    const QStringList& Rows() const { return FRows; }
    void Clear() { FRows.clear(); }

    // The file's bytes: the byte-order mark and every row followed by CR LF; no bytes at all without rows.
    QByteArray ToBytes() const;
    // Writes ToBytes() to FileName as a whole (a failed write leaves no half file). False with Error set.
    bool SaveToFile(const QString& FileName, QString* Error) const;

private:
    QStringList FRows; // formatted rows
};

} // namespace kro
