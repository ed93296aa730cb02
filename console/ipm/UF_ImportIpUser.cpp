/*
 * Loads CSV files of users and addresses into an editable table and hands its rows to
 * TIpUserImporter. ShowImportIpUser asks for a file before it shows the dialog; OpenFile checks
 * the file, BeforeImoprt parses it and appends its rows, and ImportRows collects them again
 * through Lines. Loading and importing both drive TImportProgress, which lets console events run,
 * so FBusy keeps Open, Delete Row and Apply from starting in the middle of either. Lines that
 * could not be parsed wait in FReadErrors for the import summary.
 */
#include "console/ipm/UF_ImportIpUser.h"

#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_VendorCache.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSite.h"
#include "console/services/FM_Prograss.h"

#include "common/CU_AppHome.h"
#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kro::console {
namespace {

// The console's progress window over a loop, closed with this object. Step shows one more step done and lets the
// window's events run; false once the operator cancelled through this window.
class TImportProgress {
public:
    TImportProgress(const QString& Caption, QWidget* Owner, int Maximum) {
        TeDM* dm = eDM();
        FForm = ShowProgressForm(Caption, Owner, Maximum, dm != nullptr ? dm->Bus() : nullptr);
    }
    ~TImportProgress() {
        TFM_Prograss* form = FForm.data();
        CloseProgressForm(form);
    }
    // A copy would close the same progress window a second time from its own destructor.
    TImportProgress(const TImportProgress&) = delete;
    TImportProgress& operator=(const TImportProgress&) = delete;

    bool Step(int Done, int Maximum) {
        if (FForm != nullptr) {
            // The maximum may change under an open window: BeforeImoprt starts with 0 while
            // parsing and passes the number of lines once it is known.
            if (FForm->MaxValue() != Maximum) {
                FForm->SetMaxValue(Maximum);
            }
            // The value is set one short so that StepIt makes the last step itself: for Done 3 it
            // is set to 2 first.
            FForm->SetValue(Done - 1);
            FForm->StepIt();
        }
        // A window that is gone counts as not cancelled, so the work goes on without it.
        return FForm == nullptr || !FForm->Cancelled();
    }

private:
    // Turns null when the window is destroyed elsewhere, which is what Step tests for.
    QPointer<TFM_Prograss> FForm;
};

// How long the file is read before the console's events run again.
constexpr qint64 kReadSliceMs = 20;

// The host-type cell keeps the file's value under this role and shows the type's picture and name.
constexpr int kValueRole = Qt::UserRole + 1;

// Writes all roles of the cell together, so that value, name, picture and tip agree. Blanks around
// a number are ignored for display but kept in the stored value; an empty text is no number and
// gives an empty cell without a picture.
void ShowHostType(QAbstractItemModel& Model, const QModelIndex& Cell, const QString& Value, const TDMImages* Images) {
    bool number = false;
    const int type = Value.trimmed().toInt(&number);
    Model.setData(Cell, Value, kValueRole);
    // A value that is no number is shown as it stands: the import leaves that host out.
    Model.setData(Cell, number ? HostTypeName(type) : Value, Qt::DisplayRole);
    Model.setData(Cell, number ? HostTypeIcon(Images, type) : QIcon(), Qt::DecorationRole);
    Model.setData(Cell, number ? HostTypeName(type) : QString(), Qt::ToolTipRole);
}

// Edits the host-type cell with a box of the host types.
class THostTypeDelegate final : public QStyledItemDelegate {
public:
    THostTypeDelegate(const TDMImages* Images, QObject* Parent) : QStyledItemDelegate(Parent), FImages(Images) {}

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* box = new QComboBox(Parent);
        for (int t = 1; t <= kHostTypeCount; ++t) {
            // The type number travels as the item's data, so setModelData does not depend on the
            // item's text or position.
            box->addItem(HostTypeIcon(FImages, t), HostTypeName(t), t);
        }
        return box;
    }
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        // Item 0 of the box holds type 1, hence the -1: type 3 selects item 2.
        static_cast<QComboBox*>(Editor)->setCurrentIndex(NormalHostType(Index.data(kValueRole).toInt()) - 1);
    }
    // The base class would write one edit value; going through ShowHostType also renews the stored
    // number that Lines reads, along with the picture and the tip.
    void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
        ShowHostType(*Model, Index, QString::number(static_cast<QComboBox*>(Editor)->currentData().toInt()), FImages);
    }

private:
    const TDMImages* FImages;
};

} // namespace

TFM_ImportIpUser::TFM_ImportIpUser(QWidget* Owner, TIpmContext Context, bool KeepUsers, const TSortedList* Vendors,
                                   const QString& AppPath)
    : TFM_BaseWin(Owner, 760, 480), FContext(Context.Filled()), FKeepUsers(KeepUsers), FVendors(Vendors),
      FAppPath(AppPath) {
    setObjectName(QStringLiteral("FM_ImportIpUser"));
    setWindowTitle(QStringLiteral(" Import Ip Users"));
    constexpr int kHeaderHeight = 50;
    SetHeaderHeight(kHeaderHeight);
    SetTitle(QStringLiteral(" Batchprocess the pre-established user-IP list."));
    SetComment(QString());
    // A list passed in stays the caller's and must live as long as the dialog. Without one,
    // FOwnVendors holds the shared list so that the plain pointer in FVendors remains valid.
    if (FVendors == nullptr) {
        FOwnVendors = SharedVendorList(MacCompanyFile(FAppPath));
        FVendors = FOwnVendors.get();
    }
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    La_ImportFile = new QLabel(QStringLiteral(" Selected Import data : "), body);
    La_RecCount = new QLabel(QStringLiteral("Record Count :"), body);
    auto* labels = new QHBoxLayout;
    labels->addWidget(La_ImportFile, 1);
    labels->addWidget(La_RecCount);
    layout->addLayout(labels);
    cxDataList = new QTableWidget(0, kColumnCount, body);
    cxDataList->setHorizontalHeaderLabels(
        {QStringLiteral(" User Name"), QStringLiteral("  IP"), QStringLiteral("  MAC"), QStringLiteral("Host Type"),
         QStringLiteral("  User Group"), QStringLiteral("  Phone"), QStringLiteral(" eMail"),
         QStringLiteral("  Description"), QString(), QString()});
    cxDataList->setColumnHidden(colUserCode, true);
    // The line number from the file travels with its row, so it still fits after other rows are
    // deleted.
    cxDataList->setColumnHidden(colLineNo, true);
    cxDataList->horizontalHeader()->setStretchLastSection(true);
    // One line per record: a MAC or an address is never broken over two.
    cxDataList->setWordWrap(false);
    // The view does not take ownership of a column delegate; making the table its parent gets it
    // deleted.
    cxDataList->setItemDelegateForColumn(icHostType, new THostTypeDelegate(FContext.Images, cxDataList));
    layout->addWidget(cxDataList, 1);
    BTN_Open = new QPushButton(QStringLiteral("Open"), body);
    BTN_Delete = new QPushButton(QStringLiteral("Delete Row"), body);
    BTN_Apply = new QPushButton(QStringLiteral("Apply"), body);
    BTN_Apply->setObjectName(QStringLiteral("BTN_Apply"));
    BTN_Cancel = new QPushButton(QStringLiteral("Cancel"), body);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BTN_Open);
    buttons->addWidget(BTN_Delete);
    buttons->addStretch(1);
    buttons->addWidget(BTN_Apply);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    BTN_Apply->setEnabled(FContext.MayChange());
    connect(BTN_Open, &QPushButton::clicked, this, &TFM_ImportIpUser::OpenFile);
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_ImportIpUser::DeleteRow);
    connect(BTN_Apply, &QPushButton::clicked, this, &TFM_ImportIpUser::ImportRows);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // OpenFile reaches the file dialog through this member alone, so another function stored here
    // replaces the choice of file. An empty name means that none was chosen.
    PickFile = [this](QWidget* Parent) {
        return QFileDialog::getOpenFileName(Parent, QStringLiteral("Import User list"),
                                            QDir(FAppPath).filePath(QStringLiteral("Export/*.CSV")),
                                            QStringLiteral("comma separated value (*.CSV *.csv)"));
    };
}

// True means that a file was chosen and read, not that rows were added: a load cancelled in
// BeforeImoprt also ends in true.
bool TFM_ImportIpUser::OpenFile() {
    if (FBusy) {
        return false;
    }
    const QString name = PickFile(this);
    // The suffix is compared in upper case, so list.csv and LIST.CSV both pass.
    if (name.isEmpty() || QFileInfo(name).suffix().toUpper() != QLatin1String("CSV")) {
        return false;
    }
    QFile file(name);
    // The size is checked before readAll, which takes the whole file into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxImportFileBytes) {
        const QString text = QStringLiteral("The file %1 cannot be read.").arg(name);
        WriteExceptionLog(LogError, QStringLiteral("FM_ImportIpUser.OpenFile"), text);
        FContext.ShowError(QStringLiteral("Error"), text);
        return false;
    }
    BeforeImoprt(name, file.readAll());
    return true;
}

// Appends to the rows already in the table, so several files can be loaded one after another and
// imported together.
void TFM_ImportIpUser::BeforeImoprt(const QString& FileName, const QByteArray& Bytes) {
    FFileName = FileName.toUpper();
    La_ImportFile->setText(QStringLiteral(" Selected Import data : ") + FileName);
    // Reset on each way out, the early return for a cancelled read included.
    const QScopedValueRollback<bool> busy(FBusy, true);
    // The window is up while the file is read: the console's events run between its records.
    TImportProgress progress(QStringLiteral("  Loading... Import data "), this, 0);
    QElapsedTimer slice;
    slice.start();
    const TImportFile file = ParseImportFile(Bytes, [&] {
        // Most calls return here without touching the window, so its cost depends on the time
        // spent and not on the number of records. A false from Step asks the parser to stop.
        if (slice.elapsed() < kReadSliceMs) {
            return true;
        }
        slice.restart();
        return progress.Step(0, 0);
    });
    if (file.Stopped) {
        WriteExceptionLog(LogLog, QStringLiteral("FM_ImportIpUser.BeforeImoprt"),
                          QStringLiteral("loading %1 was cancelled").arg(FileName));
        return;
    }
    for (const QString& e : file.Errors) {
        WriteExceptionLog(LogError, QStringLiteral("FM_ImportIpUser.BeforeImoprt : ") + e);
    }
    FReadErrors += file.Errors;
    // A load stopped half-way adds none of the file's rows: the list holds whole files only.
    const int first = cxDataList->rowCount();
    const int count = static_cast<int>(file.Lines.size());
    // Step runs events within the loop; with updates off the table is not repainted for each
    // inserted row.
    cxDataList->setUpdatesEnabled(false);
    for (const TImportLine& line : file.Lines) {
        const int row = cxDataList->rowCount();
        // Counts within this file: with 40 rows already present, the third new one has row 42 and
        // is shown as 42 - 40 + 1 = 3.
        if (!progress.Step(row - first + 1, count)) {
            // Cuts the table back to its length before this file, for example to 40 rows. The
            // break, unlike a return, still turns the updates on again and renews the record
            // count.
            cxDataList->setRowCount(first);
            WriteExceptionLog(LogLog, QStringLiteral("FM_ImportIpUser.BeforeImoprt"),
                              QStringLiteral("loading %1 was cancelled").arg(FileName));
            break;
        }
        cxDataList->insertRow(row);
        for (int c = 0; c < kImportCellCount; ++c) {
            if (c == icHostType) {
                cxDataList->setItem(row, c, new QTableWidgetItem);
                ShowHostType(*cxDataList->model(), cxDataList->model()->index(row, c), line.Cells.at(c),
                             FContext.Images);
            } else {
                cxDataList->setItem(row, c, new QTableWidgetItem(line.Cells.at(c)));
            }
        }
        cxDataList->setItem(row, colLineNo, new QTableWidgetItem(QString::number(line.LineNo)));
    }
    cxDataList->setUpdatesEnabled(true);
    // The key columns as wide as what they hold (the view measures the first thousand rows).
    for (const int c : {int(icUserName), int(icIP), int(icMac)}) {
        cxDataList->resizeColumnToContents(c);
    }
    La_RecCount->setText(QStringLiteral(" - Record Count : ") +
                         QLocale(QLocale::English).toString(cxDataList->rowCount()));
}

// Reads the table and not the parsed file, so edits and deleted rows count. Each line gets
// kImportCellCount cells in column order, with an empty text for a missing item, so that a cell's
// position keeps its meaning.
std::vector<TImportLine> TFM_ImportIpUser::Lines() const {
    std::vector<TImportLine> lines;
    lines.reserve(static_cast<std::size_t>(cxDataList->rowCount()));
    for (int r = 0; r < cxDataList->rowCount(); ++r) {
        TImportLine line;
        const QTableWidgetItem* no = cxDataList->item(r, colLineNo);
        // A row without a stored line number falls back to its place in the table, counted from 1.
        line.LineNo = no != nullptr ? no->text().toInt() : r + 1;
        for (int c = 0; c < kImportCellCount; ++c) {
            const QTableWidgetItem* item = cxDataList->item(r, c);
            line.Cells << (item == nullptr   ? QString()
                           : c == icHostType ? item->data(kValueRole).toString()
                                             : item->text());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void TFM_ImportIpUser::DeleteRow() {
    const int row = cxDataList->currentRow();
    // The current row is -1 when nothing is chosen. During a load a removed row would shift the
    // count that BeforeImoprt cuts back to on a cancel.
    if (row < 0 || FBusy) {
        return;
    }
    const auto cell = [&](int C) {
        const QTableWidgetItem* item = cxDataList->item(row, C);
        return item != nullptr ? item->text() : QString();
    };
    const QString ip = cell(icIP);
    const QString mac = cell(icMac);
    // Names the row by address and MAC, or by whichever of the two is filled.
    const QString name = !ip.isEmpty() && !mac.isEmpty() ? ip + QStringLiteral(" / ") + mac : !ip.isEmpty() ? ip : mac;
    if (FContext.Ask(QStringLiteral("Delete ?"),
                     QStringLiteral("Do you want to delete selected row ?\r\r[") + name + QLatin1Char(']'))) {
        cxDataList->removeRow(row);
    }
}

// Returns true after a completed import, which also closes the dialog. A cancelled or failed one
// leaves the dialog open with its rows, so the operator can correct them and apply again.
bool TFM_ImportIpUser::ImportRows() {
    if (!FContext.MayChange() || FBusy) {
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Taken once, so the whole import carries one registration time.
    const std::int64_t regTime = DateTimeToPackedTime(ToDateValue(QDateTime::currentDateTime()));
    TIpUserImporter importer(*FContext.Database, FContext.NextID, FVendors, FKeepUsers);
    // A copy made before events run again: edits in the table during the import do not reach it.
    const std::vector<TImportLine> lines = Lines();
    TImportSummary summary;
    QString error;
    bool ok = false;
    {
        // The block ends before the messages below, so the progress window is closed and FBusy
        // released by the time they appear.
        const QScopedValueRollback<bool> busy(FBusy, true);
        TImportProgress progress(QStringLiteral(" Wait... Import IP Users...."), this, static_cast<int>(lines.size()));
        // The callback refers to progress, which ends with this block while the importer lives on,
        // so Import has to run inside it.
        importer.SetProgress([&progress](int Done, int Total) { return progress.Step(Done, Total); });
        ok = importer.Import(lines, regTime, summary, &error);
    }
    QApplication::restoreOverrideCursor();
    // Tested before ok, so that a cancel by the operator is logged and shown as information and
    // not as an error.
    if (importer.Stopped()) {
        WriteExceptionLog(LogLog, QStringLiteral("FM_ImportIpUser.ImportRows"), error);
        FContext.ShowInfo(QStringLiteral("Import IP & User list"), error);
        return false;
    }
    if (!ok) {
        WriteExceptionLog(LogError, QStringLiteral("FM_ImportIpUser.ImportRows"), error);
        FContext.ShowError(QStringLiteral("Import IP & User list"), QStringLiteral("Nothing was imported: ") + error);
        return false;
    }
    // The lines that could not be read are left out as well, and said so with the others.
    summary.Skipped = FReadErrors + summary.Skipped;
    FSummary = summary;
    const QString text = ImportSummaryText(summary);
    if (!text.isEmpty()) {
        FContext.ShowInfo(QStringLiteral("Import IP & User list"), text);
    }
    // Sent when the import marked at least one host; otherwise the receivers have nothing to
    // renew.
    if (summary.Marked > 0) {
        FContext.Notify(kDetectedRegistered);
    }
    accept();
    return true;
}

// Returns false without showing the dialog when the context is not usable or no file could be
// opened. The form lives on the stack and is gone on return, so Vendors is needed for the length
// of this call.
bool ShowImportIpUser(QWidget* Owner, bool KeepUsers, const TSortedList* Vendors, TIpmContext Context) {
    TeDM* dm = eDM();
    // Without a data module the application's own path takes the place of the configured one.
    const QString appPath = dm != nullptr ? dm->Options().AppPath : AppHome::Path();
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return false;
    }
    TFM_ImportIpUser form(Owner, *usable, KeepUsers, Vendors, appPath);
    if (!form.OpenFile()) {
        return false;
    }
    // ImportRows accepts the dialog at its end, so leaving by Cancel gives false.
    return form.exec() == QDialog::Accepted;
}

} // namespace kro::console
