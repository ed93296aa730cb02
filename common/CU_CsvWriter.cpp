#include "common/CU_CsvWriter.h"

#include <QSaveFile>

namespace kro {

QString TCsvWriter::QuoteField(const QString& Field) {
    const bool quote = Field.contains(QLatin1Char(',')) || Field.contains(QLatin1Char('"')) ||
                       Field.contains(QLatin1Char('\r')) || Field.contains(QLatin1Char('\n'));
    if (!quote) {
        return Field;
    }
    QString inner = Field;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString TCsvWriter::FormatRow(const QStringList& Fields) {
    QStringList quoted;
    quoted.reserve(Fields.size());
    for (const QString& field : Fields) {
        quoted.append(QuoteField(field));
    }
    return quoted.join(QLatin1Char(','));
}

void TCsvWriter::AddRow(const QStringList& Fields) {
    FRows.append(FormatRow(Fields));
}

QByteArray TCsvWriter::ToBytes() const {
    QByteArray bytes;
    if (FRows.isEmpty()) {
        return bytes;
    }
    bytes.append("\xEF\xBB\xBF");
    for (const QString& row : FRows) {
        bytes.append(row.toUtf8());
        bytes.append("\r\n");
    }
    return bytes;
}

bool TCsvWriter::SaveToFile(const QString& FileName, QString* Error) const {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot write %1: %2").arg(FileName, file.errorString());
        }
        return false;
    }
    const QByteArray bytes = ToBytes();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot write %1: %2").arg(FileName, file.errorString());
        }
        return false;
    }
    return true;
}

} // namespace kro
