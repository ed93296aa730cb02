/*
 * Carries a list out to a file in steps that the caller joins: AskListExport lets the operator
 * choose, WriteImportCsv writes the rows when CSV was chosen, and OpenExportedFile shows the
 * result.
 */
#include "console/ipm/U_ListExport.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMExport.h"
#include "console/ipm/U_IpmContext.h"

#include "common/CU_CsvWriter.h"
#include "common/U_ExceptionLog.h"

namespace kro::console {

int AskListExport(QString& FileName, const QAbstractItemModel& Model, const TIpmContext& Context) {
    TeDM* dm = eDM();
    // Without an exporter the result is the same as a cancel, and no message appears.
    if (dm == nullptr || dm->Exporter() == nullptr) {
        return -1;
    }
    QString error;
    const int kind = dm->Exporter()->ExportTreeList(FileName, Model, false, &error);
    if (kind == 0) {
        Context.ShowError(QStringLiteral("Error"), error);
    }
    return kind;
}

bool WriteImportCsv(const std::vector<QStringList>& Rows, const QString& FileName, QString* Error) {
    TCsvWriter csv;
    // Each row is copied, because the replacements below change its fields.
    for (QStringList fields : Rows) {
        for (QString& f : fields) {
            // A field holding a, CR, LF, b becomes a<CR><LF>b, so no field breaks a record over
            // two lines.
            f.replace(QLatin1String("\r"), QLatin1String("<CR>")).replace(QLatin1String("\n"), QLatin1String("<LF>"));
        }
        csv.AddRow(fields);
    }
    return csv.SaveToFile(FileName, Error);
}

void OpenExportedFile(const QString& File) {
    TeDM* dm = eDM();
    QString error;
    if (dm == nullptr || !dm->Options().OpenInTextEditor(File, &error)) {
        WriteExceptionLog(LogError, QStringLiteral("OpenExportedFile"),
                          QStringLiteral("%1 not opened: %2").arg(File, error));
    }
}

} // namespace kro::console
