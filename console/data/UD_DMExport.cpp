/*
 * Writes a Qt item model out as an Excel, HTML, XML, text or CSV file under a name the operator
 * chooses. ExportGrid and ExportTreeList both go through Export, which asks for the name, maps the
 * dialog's filter index to a format and calls WriteFile. WriteFile first copies the whole model
 * into one flat table, and the writers work from that copy alone. Tree depth travels as a number
 * on each row, which a writer shows in its own way or drops. The filter list, TExportFormat and
 * the dialog code share one 1-based order, so a new format has to be added to them together.
 */
#include "console/data/UD_DMExport.h"

#include "common/CU_CsvWriter.h"
#include "common/U_ExceptionLog.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QVariant>
#include <QXmlStreamWriter>

#include <xlsxwriter.h>

#include <algorithm>
#include <vector>

namespace kro::console {

namespace {

// One row of the export: its depth in the tree (0 for a grid row) and its cells in column order.
struct TExportRow {
    int Level = 0;
    QVariantList Cells;
};

// Snapshot of a model that the writers share. Captions fixes the number of columns: CollectRows
// gives every row exactly that many cells, so a cell's position can index the captions and the
// column widths.
struct TExportTable {
    QStringList Captions;
    std::vector<TExportRow> Rows;

    int ColumnCount() const { return static_cast<int>(Captions.size()); }
    static QString Text(const QVariant& Cell) { return Cell.toString(); }
};

// Walks depth first and appends a row before its children, so Level rises by at most one from a
// row to the next but can fall by several. For A with child B, followed by C, the levels are 0, 1,
// 0. XmlBytes needs this order to rebuild the nesting.
void CollectRows(const QAbstractItemModel& Model, const QModelIndex& Parent, int Level, bool Tree, TExportTable& Into) {
    const int columns = Into.ColumnCount();
    for (int row = 0; row < Model.rowCount(Parent); ++row) {
        TExportRow r;
        r.Level = Level;
        for (int column = 0; column < columns; ++column) {
            // The cell stays a variant instead of becoming text here, so that WriteXlsx can still
            // tell numbers apart.
            r.Cells << Model.data(Model.index(row, column, Parent), Qt::DisplayRole);
        }
        Into.Rows.push_back(std::move(r));
        // Children are looked up under column 0, where Qt's tree models hang them by convention.
        const QModelIndex first = Model.index(row, 0, Parent);
        if (Tree && Model.hasChildren(first)) {
            CollectRows(Model, first, Level + 1, Tree, Into);
        }
    }
}

// The captions must be filled before CollectRows runs, because it takes its column count from
// them; the other way round every row would come out without cells.
TExportTable ReadModel(const QAbstractItemModel& Model, bool Tree) {
    TExportTable table;
    for (int column = 0; column < Model.columnCount(); ++column) {
        table.Captions << Model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().trimmed();
    }
    CollectRows(Model, QModelIndex(), 0, Tree, table);
    return table;
}

// Decides by the stored type, not by the content: the string "007" stays text and keeps its zeros,
// while an int 7 becomes a numeric cell. Booleans and dates count as text.
bool IsNumber(const QVariant& Cell) {
    switch (Cell.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

// Text formats go through QSaveFile: the file appears under its name only when it was written whole.
bool SaveText(const QString& FileName, const QByteArray& Bytes, QString* Error) {
    QSaveFile file(FileName);
    // The checks stop at the first failure, so commit, which moves the temporary file onto
    // FileName, is reached only after all bytes were accepted. Without a commit QSaveFile discards
    // the temporary file, and an earlier file of that name stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() || !file.commit()) {
        SetError(Error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(FileName), file.errorString()));
        return false;
    }
    return true;
}

// Title, captions and cells are all escaped, so a cell holding a<b shows as typed instead of
// opening a tag.
QByteArray HtmlBytes(const TExportTable& Table, const QString& Title) {
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>") +
            Title.toHtmlEscaped() + QStringLiteral("</title>\r\n</head>\r\n<body>\r\n<table border=\"1\">\r\n<tr>");
    for (const QString& caption : Table.Captions) {
        html += QStringLiteral("<th>") + caption.toHtmlEscaped() + QStringLiteral("</th>");
    }
    html += QStringLiteral("</tr>\r\n");
    for (const TExportRow& row : Table.Rows) {
        html += QStringLiteral("<tr>");
        for (int column = 0; column < row.Cells.size(); ++column) {
            // Tree levels are shown by the first cell's indent.
            html += column == 0 && row.Level > 0 ? QStringLiteral("<td style=\"padding-left:%1em\">").arg(row.Level)
                                                 : QStringLiteral("<td>");
            html += TExportTable::Text(row.Cells[column]).toHtmlEscaped() + QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>\r\n");
    }
    html += QStringLiteral("</table>\r\n</body>\r\n</html>\r\n");
    return html.toUtf8();
}

// Rows nest as in the tree: a child's Row element sits inside its parent's.
QByteArray XmlBytes(const TExportTable& Table) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Export"));
    xml.writeStartElement(QStringLiteral("Columns"));
    for (const QString& caption : Table.Captions) {
        xml.writeTextElement(QStringLiteral("Column"), caption);
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Rows"));
    // Number of Row elements still open. With levels 0, 1, 0 the first row opens one, the second
    // opens inside it and makes two, and the third closes both before it opens its own.
    int open = 0;
    for (const TExportRow& row : Table.Rows) {
        for (; open > row.Level; --open) {
            xml.writeEndElement();
        }
        xml.writeStartElement(QStringLiteral("Row"));
        ++open;
        for (int column = 0; column < row.Cells.size(); ++column) {
            xml.writeStartElement(QStringLiteral("Cell"));
            // The caption is an attribute value, where spaces and other characters that an XML
            // element name cannot hold are allowed.
            xml.writeAttribute(QStringLiteral("Column"), Table.Captions.value(column));
            xml.writeCharacters(TExportTable::Text(row.Cells[column]));
            xml.writeEndElement();
        }
    }
    // The last row and its ancestors are still open here. They must be closed before Rows and
    // Export, since writeEndElement closes whichever element is innermost.
    for (; open > 0; --open) {
        xml.writeEndElement();
    }
    xml.writeEndElement(); // Rows
    xml.writeEndElement(); // Export
    xml.writeEndDocument();
    return bytes;
}

// Columns a text takes in a fixed-width font: Hangul, CJK and full-width forms take two.
qsizetype DisplayWidth(const QString& Text) {
    qsizetype width = 0;
    // Code points are counted, not QChar units, so a surrogate pair is one character. A Hangul
    // syllable followed by the letter A gives 2 + 1 = 3.
    for (const char32_t c : Text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// Columns padded with spaces to their widest text (no separator); tree levels indent the first column.
QByteArray TextBytes(const TExportTable& Table) {
    // Captions and rows become one list of finished strings, so that the captions count towards
    // the widths and the indent is part of the measured text.
    std::vector<QStringList> lines;
    lines.push_back(Table.Captions);
    for (const TExportRow& row : Table.Rows) {
        QStringList cells;
        for (int column = 0; column < row.Cells.size(); ++column) {
            const QString text = TExportTable::Text(row.Cells[column]);
            cells << (column == 0 ? QString(row.Level * 2, QLatin1Char(' ')) + text : text);
        }
        lines.push_back(cells);
    }
    std::vector<qsizetype> widths(static_cast<std::size_t>(Table.ColumnCount()), 0);
    // The widest text of each column must be known before the first line can be padded, hence two
    // passes.
    for (const QStringList& cells : lines) {
        for (int column = 0; column < cells.size(); ++column) {
            widths[static_cast<std::size_t>(column)] =
                std::max(widths[static_cast<std::size_t>(column)], DisplayWidth(cells[column]));
        }
    }
    QString text;
    for (const QStringList& cells : lines) {
        QString line;
        for (int column = 0; column < cells.size(); ++column) {
            // The extra 1 keeps a space after the widest cell: in a column of width 6 the caption
            // Name gets 6 + 1 - 4 = 3 spaces. Padding by string length instead would shift the
            // columns that follow Hangul text.
            const qsizetype pad = widths[static_cast<std::size_t>(column)] + 1 - DisplayWidth(cells[column]);
            line += cells[column] + QString(pad, QLatin1Char(' '));
        }
        // Drops the padding of the last column, and with it any spaces that end the text itself.
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
        text += line + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

// Rows come out flat in depth-first order. The level is not written, so a tree's nesting cannot be
// read back from the CSV.
bool WriteCsv(const TExportTable& Table, const QString& FileName, QString* Error) {
    TCsvWriter csv;
    csv.AddRow(Table.Captions);
    for (const TExportRow& row : Table.Rows) {
        QStringList cells;
        for (const QVariant& cell : row.Cells) {
            cells << TExportTable::Text(cell);
        }
        csv.AddRow(cells);
    }
    return csv.SaveToFile(FileName, Error);
}

// The workbook is written beside the file under a temporary name and put in place when complete.
bool WriteXlsx(const TExportTable& Table, const QString& FileName, const QString& SheetName, QString* Error) {
    const QString partName = FileName + QStringLiteral(".part");
    const QByteArray partPath = QFile::encodeName(partName);
    lxw_workbook* workbook = workbook_new(partPath.constData());
    if (workbook == nullptr) {
        SetError(Error, QStringLiteral("%1: the workbook cannot be made").arg(QDir::toNativeSeparators(FileName)));
        return false;
    }
    // Sheet names are at most 31 characters and hold none of []:*?/\ .
    QString sheet = TDMExporter::CleanFileName(SheetName).remove(QLatin1Char('[')).remove(QLatin1Char(']')).left(31);
    // A title of nothing but spaces or removed characters leaves no usable sheet name.
    if (sheet.trimmed().isEmpty()) {
        sheet = QStringLiteral("Sheet1");
    }
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.toUtf8().constData());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    // From here on this holds the first error. The loops test it and stop, and control still
    // reaches workbook_close.
    lxw_error failed = worksheet == nullptr ? LXW_ERROR_MEMORY_MALLOC_FAILED : LXW_NO_ERROR;
    for (int column = 0; failed == LXW_NO_ERROR && column < Table.ColumnCount(); ++column) {
        failed = worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(column),
                                        Table.Captions[column].toUtf8().constData(), bold);
    }
    // Sheet row 0 holds the captions.
    lxw_row_t sheetRow = 1;
    for (const TExportRow& row : Table.Rows) {
        if (failed != LXW_NO_ERROR) {
            break;
        }
        for (int column = 0; failed == LXW_NO_ERROR && column < row.Cells.size(); ++column) {
            const QVariant& cell = row.Cells[column];
            const auto col = static_cast<lxw_col_t>(column);
            // Numbers become numeric cells so that Excel can sort and add them. An empty text
            // writes no cell at all.
            if (IsNumber(cell)) {
                failed = worksheet_write_number(worksheet, sheetRow, col, cell.toDouble(), nullptr);
            } else if (const QString text = TExportTable::Text(cell); !text.isEmpty()) {
                failed = worksheet_write_string(worksheet, sheetRow, col, text.toUtf8().constData(), nullptr);
            }
        }
        if (failed == LXW_NO_ERROR && row.Level > 0) {
            // Excel groups tree levels as outline levels (at most 7).
            lxw_row_col_options options{};
            // Level 3 is passed as 3, level 9 as 7. The other options are zero, so the groups
            // start expanded.
            options.level = static_cast<std::uint8_t>(std::min(row.Level, 7));
            failed = worksheet_set_row_opt(worksheet, sheetRow, LXW_DEF_ROW_HEIGHT, nullptr, &options);
        }
        ++sheetRow;
    }
    // Closing assembles the file and also frees the workbook, so it has to run after a failure
    // too. Its own error counts only when nothing failed earlier.
    const lxw_error closed = workbook_close(workbook);
    if (failed == LXW_NO_ERROR) {
        failed = closed;
    }
    if (failed != LXW_NO_ERROR) {
        QFile::remove(partName);
        SetError(Error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(FileName),
                                                     QString::fromUtf8(lxw_strerror(failed))));
        return false;
    }
    // QFile::rename does not overwrite, so a file already under the name has to go first. That
    // waits until the new workbook is complete.
    QFile::remove(FileName);
    if (!QFile::rename(partName, FileName)) {
        QFile::remove(partName);
        SetError(Error, QStringLiteral("%1: cannot be put in place").arg(QDir::toNativeSeparators(FileName)));
        return false;
    }
    return true;
}

// Case is ignored: report.XLSX stays as it is, while report.xls wanted as xlsx becomes
// report.xls.xlsx.
QString WithExtension(const QString& FileName, const QString& Extension) {
    if (FileName.endsWith(QLatin1Char('.') + Extension, Qt::CaseInsensitive)) {
        return FileName;
    }
    return FileName + QLatin1Char('.') + Extension;
}

} // namespace

TDMExporter::TDMExporter(QString ProgramFolder) : FProgramFolder(std::move(ProgramFolder)) {}

// Position plus one is the TExportFormat value: Excel at 0 is efExcel = 1, CSV at 4 is efCSV = 5.
QStringList TDMExporter::Filters() {
    return {QStringLiteral("Excel File (*.XLSX *.xlsx)"), QStringLiteral("HTML File (*.HTML *.html)"),
            QStringLiteral("XML File (*.XML *.xml)"), QStringLiteral("Text File (*.TXT *.txt)"),
            QStringLiteral("CSV File (*.CSV *.csv)")};
}

QString TDMExporter::ExportFolder() const {
    return QDir(FProgramFolder).filePath(QStringLiteral("Export"));
}

// Characters are dropped, not replaced: "Hosts 10:30?" becomes "Hosts 1030". Path separators go
// too, so a full path collapses into one name. The result can be empty. WriteXlsx uses this for
// sheet names as well.
QString TDMExporter::CleanFileName(const QString& Suggested) {
    static const QString kRemoved = QStringLiteral("*/\\:?|\"<>");
    QString name;
    for (const QChar c : Suggested) {
        if (!kRemoved.contains(c)) {
            name += c;
        }
    }
    return name;
}

QString TDMExporter::Extension(TExportFormat Format) {
    switch (Format) {
    case efExcel:
        return QStringLiteral("xlsx");
    case efHTML:
        return QStringLiteral("html");
    case efXML:
        return QStringLiteral("xml");
    case efText:
        return QStringLiteral("txt");
    case efCSV:
        return QStringLiteral("CSV");
    }
    return {};
}

// FileName goes in as the suggestion and comes out as the chosen path; when the result is -1 it is
// left unchanged.
int TDMExporter::AskExportFileName(QString& FileName) {
    const QString name = CleanFileName(FileName);
    const QString folder = ExportFolder();
    if (!QDir().mkpath(folder)) {
        WriteExceptionLog(LogError, QStringLiteral("TeDM.AskExportFileName"),
                          QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(folder)));
        return -1;
    }
    const std::optional<TSaveChoice> choice =
        FSaveDialog ? FSaveDialog(folder, name, efCSV) : ShowExportSaveDialog(nullptr, folder, name, efCSV);
    // This range check is what lets Export cast the index straight to TExportFormat.
    if (!choice || choice->FileName.isEmpty() || choice->FilterIndex < efExcel || choice->FilterIndex > efCSV) {
        return -1;
    }
    FileName = choice->FileName;
    return choice->FilterIndex;
}

int TDMExporter::ExportGrid(QString& FileName, const QAbstractItemModel& Grid, bool CSVHere, QString* Error) {
    return Export(FileName, Grid, false, CSVHere, Error);
}

int TDMExporter::ExportTreeList(QString& FileName, const QAbstractItemModel& Tree, bool CSVHere, QString* Error) {
    return Export(FileName, Tree, true, CSVHere, Error);
}

int TDMExporter::Export(QString& FileName, const QAbstractItemModel& Model, bool Tree, bool CSVHere, QString* Error) {
    const int index = AskExportFileName(FileName);
    if (index < 0) {
        return -1;
    }
    const auto format = static_cast<TExportFormat>(index);
    if (format == efCSV && !CSVHere) {
        // The caller writes its own CSV under this name.
        FileName = WithExtension(FileName, Extension(efCSV));
        return efCSV;
    }
    // The name with its extension reaches FileName only after success; after a failed write the
    // caller still has the path as it was chosen.
    const QString target = WithExtension(FileName, Extension(format));
    // Held locally so that the failure is logged even when the caller passed no Error.
    QString error;
    if (!WriteFile(Model, format, target, Tree, &error)) {
        WriteExceptionLog(LogError, QStringLiteral("TeDM.Export"), error);
        SetError(Error, error);
        return 0;
    }
    FileName = target;
    // A CSV written here leaves the caller nothing to write, so it gets the same -1 as a cancelled
    // dialog.
    return format == efCSV ? -1 : index;
}

bool TDMExporter::WriteFile(const QAbstractItemModel& Model, TExportFormat Format, const QString& FileName, bool Tree,
                            QString* Error) {
    const TExportTable table = ReadModel(Model, Tree);
    // Only the last extension is cut: Hosts.v2.xlsx gives the title Hosts.v2.
    const QString title = QFileInfo(FileName).completeBaseName();
    switch (Format) {
    case efExcel:
        return WriteXlsx(table, FileName, title, Error);
    case efHTML:
        return SaveText(FileName, HtmlBytes(table, title), Error);
    case efXML:
        return SaveText(FileName, XmlBytes(table), Error);
    case efText:
        return SaveText(FileName, TextBytes(table), Error);
    case efCSV:
        return WriteCsv(table, FileName, Error);
    }
    SetError(Error, QStringLiteral("unknown export format %1").arg(static_cast<int>(Format)));
    return false;
}

std::optional<TDMExporter::TSaveChoice> ShowExportSaveDialog(QWidget* Parent, const QString& Folder,
                                                             const QString& Name, int FilterIndex) {
    const QStringList filters = TDMExporter::Filters();
    QFileDialog dialog(Parent, QStringLiteral("Export"), QDir(Folder).filePath(Name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // The index is 1-based, so 5 picks position 4. A value outside the list falls back to the last
    // filter, CSV.
    dialog.selectNameFilter(filters.value(FilterIndex - 1, filters.last()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Turns the position back into a 1-based index. A filter that is not in the list gives -1 + 1
    // = 0, which AskExportFileName treats like a cancel.
    return TDMExporter::TSaveChoice{dialog.selectedFiles().constFirst(),
                                    static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

} // namespace kro::console
