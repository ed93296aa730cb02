#pragma once
// The export of the user and host lists: the data module's export dialog, the own CSV in the import format and
// the opening of the written file in the text editor.

#include <QStringList>

#include <vector>

class QAbstractItemModel;

namespace kro::console {

struct TIpmContext;

// Asks for the export file of Model: -1 cancelled, 5 CSV (FileName then the CSV file to write), else written
// already; a failed write is shown.
int AskListExport(QString& FileName, const QAbstractItemModel& Model, const TIpmContext& Context);
// Writes the rows in the import format (line breaks as "<CR>"/"<LF>", fields quoted by the CSV writer).
bool WriteImportCsv(const std::vector<QStringList>& Rows, const QString& FileName, QString* Error);
// Opens the written file in the text editor of the console options (a failure is logged).
void OpenExportedFile(const QString& File);

} // namespace kro::console
