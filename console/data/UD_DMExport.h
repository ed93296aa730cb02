#pragma once
// Export of the console's grids and tree lists to files the operator picks: Excel (XLSX), HTML, XML, plain text
// and CSV. The save dialog opens in the Export folder below the home folder with a name cleaned of the
// characters a file name cannot hold; the chosen format decides the writer. Every file is written whole or not
// at all (a failed export leaves no half file).

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAbstractItemModel;
class QModelIndex;
class QWidget;

namespace kro::console {

// Filter indexes of the save dialog, in the dialog's order.
enum TExportFormat : int {
    efExcel = 1,
    efHTML = 2,
    efXML = 3,
    efText = 4,
    efCSV = 5,
};

class TDMExporter {
public:
    // The dialog's answer: the chosen path and filter index; nothing when cancelled.
    struct TSaveChoice {
        QString FileName;
        int FilterIndex = efCSV;
    };
    // Shows the save dialog in Folder proposing Name with the filter index FilterIndex preselected.
    using TSaveDialog =
        std::function<std::optional<TSaveChoice>(const QString& Folder, const QString& Name, int FilterIndex)>;

    // ProgramFolder: the home folder; the Export folder is made below it when needed.
    explicit TDMExporter(QString ProgramFolder);

    // Replaces the save dialog (tests, or a caller with a dialog of its own).
    void SetSaveDialog(TSaveDialog Dialog) { FSaveDialog = std::move(Dialog); }
    // The dialog's filter texts in filter-index order.
    static QStringList Filters();
    QString ExportFolder() const;
    // The suggested name without *, /, \, :, ?, |, ", < and >.
    static QString CleanFileName(const QString& Suggested);

    // Asks for the file: -1 when cancelled (or the Export folder cannot be made), else the filter index with
    // FileName set to the chosen path.
    int AskExportFileName(QString& FileName);

    // Asks for the file and writes the model in the chosen format (a tree list depth first, children below
    // their parent). CSV with CSVHere is written here and gives -1; CSV without it only appends ".CSV" to
    // FileName and gives 5, for the caller to write. Otherwise the chosen index, with FileName the written file;
    // -1 when cancelled; 0 when writing failed (Error set, the failure logged, no file left).
    int ExportGrid(QString& FileName, const QAbstractItemModel& Grid, bool CSVHere, QString* Error = nullptr);
    int ExportTreeList(QString& FileName, const QAbstractItemModel& Tree, bool CSVHere, QString* Error = nullptr);

    // Writes Model to FileName in Format (the name as given). Tree: the rows' children are written too. False,
    // with Error set, when the file could not be written; nothing is left under FileName then.
    static bool WriteFile(const QAbstractItemModel& Model, TExportFormat Format, const QString& FileName, bool Tree,
                          QString* Error);
    // The extension each format gives a file name that lacks it.
    static QString Extension(TExportFormat Format);

private:
    int Export(QString& FileName, const QAbstractItemModel& Model, bool Tree, bool CSVHere, QString* Error);

    QString FProgramFolder;
    TSaveDialog FSaveDialog;
};

// The save dialog of the data module over QFileDialog (overwrite prompt on); needs a widgets application.
std::optional<TDMExporter::TSaveChoice> ShowExportSaveDialog(QWidget* Parent, const QString& Folder,
                                                             const QString& Name, int FilterIndex);

} // namespace kro::console
