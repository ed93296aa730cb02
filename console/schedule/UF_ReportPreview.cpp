/*
 * Shows a report input as printed pages in a window and sends the same pages to a printer or a PDF
 * file. The preview widget asks for its content through a signal, and PaintRequested answers by
 * having the reporter draw the input; printing takes the same path with the same printer object,
 * while the PDF export calls the reporter directly. All of them share FInput and FLayout. The
 * input is held by reference, so the caller must keep it alive and unchanged while the window
 * exists.
 */
#include "console/schedule/UF_ReportPreview.h"

#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {

namespace {

const QString kPreviewWhere = QStringLiteral("TFM_ReportPreview");
const QString kPreviewCaption = QStringLiteral("Report");

} // namespace

// Fills only the hooks that were left empty. The constructor calls it before it stores them, so
// the click handlers can call each one without a check.
void TReportPreviewHooks::CompleteDefaults() {
    if (!ChoosePdfFile) {
        ChoosePdfFile = [](QWidget* Owner) {
            return QFileDialog::getSaveFileName(Owner, QStringLiteral("Export to PDF"), QStringLiteral("Report.pdf"),
                                                QStringLiteral("PDF file (*.pdf)"));
        };
    }
    if (!ChoosePrinter) {
        ChoosePrinter = [](QWidget* Owner, QPrinter& Printer) {
            QPrintDialog dialog(&Printer, Owner);
            return dialog.exec() == QDialog::Accepted;
        };
    }
    if (!ShowInfo) {
        ShowInfo = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };
    }
    if (!ShowError) {
        ShowError = [](const QString& Caption, const QString& Text) { GF_ShowStop(Caption, Text); };
    }
}

TFM_ReportPreview::TFM_ReportPreview(QWidget* Owner, const reporter::TReportInput& Input, TReportPreviewHooks Hooks)
    : QDialog(Owner), FInput(Input), FHooks((Hooks.CompleteDefaults(), std::move(Hooks))),
      FPrinter(std::make_unique<QPrinter>()) {
    setObjectName(QStringLiteral("FM_ReportPreview"));
    setWindowTitle(Input.Options.Title);
    resize(900, 1000);
    // The window's detail groups close their frame nearer the page's foot than the mailed report's.
    FLayout.DetailCloseThreshold = 5;
    // Full page with zero margins puts the origin at the paper's corner. At 96 dots per inch an A4
    // sheet is about 794 by 1123 units, the scale in which the report is drawn.
    FPrinter->setPageSize(QPageSize(QPageSize::A4));
    FPrinter->setPageOrientation(QPageLayout::Portrait);
    FPrinter->setFullPage(true);
    FPrinter->setPageMargins(QMarginsF(0, 0, 0, 0));
    FPrinter->setResolution(96);
    FPrinter->setDocName(Input.Options.Title);

    Preview = new QPrintPreviewWidget(FPrinter.get(), this);
    Preview->setObjectName(QStringLiteral("Preview"));
    TB_Preview = new QToolBar(this);
    TB_Preview->setObjectName(QStringLiteral("TB_Preview"));
    TB_Preview->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The action is passed by reference to its pointer, so the new action lands in the window's
    // member. UpdatePaging uses four of these members and must not run before all of them and
    // LB_Page are set.
    const auto command = [this](QAction*& Action, const char* Name, const QString& Text, QKeySequence Key,
                                const std::function<void()>& Run) {
        Action = TB_Preview->addAction(Text);
        Action->setObjectName(QLatin1String(Name));
        Action->setShortcut(Key);
        connect(Action, &QAction::triggered, this, Run);
    };
    command(AC_Print, "AC_Print", QStringLiteral("&Print..."), QKeySequence::Print, [this] { PrintClick(); });
    command(AC_ExportPdf, "AC_ExportPdf", QStringLiteral("Export to P&DF..."), QKeySequence::Save,
            [this] { ExportPdfClick(); });
    TB_Preview->addSeparator();
    command(AC_ZoomIn, "AC_ZoomIn", QStringLiteral("Zoom &In"), QKeySequence::ZoomIn, [this] { Preview->zoomIn(); });
    command(AC_ZoomOut, "AC_ZoomOut", QStringLiteral("Zoom &Out"), QKeySequence::ZoomOut,
            [this] { Preview->zoomOut(); });
    command(AC_FitWidth, "AC_FitWidth", QStringLiteral("Fit &Width"), QKeySequence(),
            [this] { Preview->fitToWidth(); });
    command(AC_FitPage, "AC_FitPage", QStringLiteral("Whole Pa&ge"), QKeySequence(), [this] { Preview->fitInView(); });
    TB_Preview->addSeparator();
    command(AC_FirstPage, "AC_FirstPage", QStringLiteral("|<"), QKeySequence(Qt::CTRL | Qt::Key_Home),
            [this] { ShowPage(1); });
    // Page 0 or a page past the end may be asked for here, because ShowPage brings the number back
    // into range.
    command(AC_PrevPage, "AC_PrevPage", QStringLiteral("<"), QKeySequence(Qt::Key_PageUp),
            [this] { ShowPage(CurrentPage() - 1); });
    LB_Page = new QLabel(TB_Preview);
    LB_Page->setObjectName(QStringLiteral("LB_Page"));
    LB_Page->setMargin(4);
    TB_Preview->addWidget(LB_Page);
    command(AC_NextPage, "AC_NextPage", QStringLiteral(">"), QKeySequence(Qt::Key_PageDown),
            [this] { ShowPage(CurrentPage() + 1); });
    command(AC_LastPage, "AC_LastPage", QStringLiteral(">|"), QKeySequence(Qt::CTRL | Qt::Key_End),
            [this] { ShowPage(PageCount()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TB_Preview);
    layout->addWidget(Preview, 1);
    // The signals are connected before updatePreview, which requests the first painting; connected
    // later, the first pages would stay empty.
    connect(Preview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* Printer) { PaintRequested(Printer); });
    connect(Preview, &QPrintPreviewWidget::previewChanged, this, &TFM_ReportPreview::UpdatePaging);
    Preview->updatePreview();
    Preview->fitToWidth();
    UpdatePaging();
}

TFM_ReportPreview::~TFM_ReportPreview() {
    // As a child widget the view would otherwise be deleted by the base class, after the members
    // and so after the printer it draws on. Deleting it here keeps the printer alive for longer
    // than the view.
    delete Preview;
}

int TFM_ReportPreview::PageCount() const {
    return Preview->pageCount();
}

int TFM_ReportPreview::CurrentPage() const {
    return Preview->currentPage();
}

void TFM_ReportPreview::ShowPage(int Page) {
    // clamp needs its lower bound not to exceed the upper, so a preview without pages is left out.
    // With 7 pages, 0 becomes 1 and 8 becomes 7.
    if (PageCount() > 0) {
        Preview->setCurrentPage(std::clamp(Page, 1, PageCount()));
    }
    UpdatePaging();
}

void TFM_ReportPreview::UpdatePaging() {
    const int pages = PageCount();
    // Without pages the label reads "Page 0 / 0", and both comparisons below are false, which
    // disables all four paging actions. On page 1 of 3 only the two forward ones are enabled.
    const int page = pages > 0 ? CurrentPage() : 0;
    LB_Page->setText(QStringLiteral("Page %1 / %2").arg(page).arg(pages));
    AC_FirstPage->setEnabled(page > 1);
    AC_PrevPage->setEnabled(page > 1);
    AC_NextPage->setEnabled(page < pages);
    AC_LastPage->setEnabled(page < pages);
}

// Runs for the screen and for printing alike. The printer settings are set again each time because
// the print dialog works on the same printer and may have changed them. A failure goes to the log
// only, with no message box.
void TFM_ReportPreview::PaintRequested(QPrinter* Printer) {
    // A4 at 96 dots per inch whatever device the preview prints to; the layout keeps its own margins.
    Printer->setFullPage(true);
    Printer->setResolution(96);
    QPainter painter;
    if (!painter.begin(Printer)) {
        WriteExceptionLogText(kPreviewCaption, kPreviewWhere, QStringLiteral("cannot paint the report"));
        return;
    }
    QString error;
    if (!reporter::DrawReport(FInput, *Printer, painter, &error, FLayout)) {
        WriteExceptionLogText(kPreviewCaption, kPreviewWhere, error);
    }
    painter.end();
}

// Passes the window's own layout, so the file breaks its detail groups at the same place as the
// screen does.
bool TFM_ReportPreview::ExportPdf(const QString& FileName, QString* Error) {
    return reporter::WriteReportPdf(FInput, FileName, Error, FLayout);
}

void TFM_ReportPreview::ExportPdfClick() {
    QString file = FHooks.ChoosePdfFile(this);
    if (file.isEmpty()) {
        return;
    }
    // The ending is compared without regard to case: "Daily" becomes "Daily.pdf", while
    // "Daily.PDF" stays as it is. The message below names the completed file.
    if (!file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        file += QStringLiteral(".pdf");
    }
    QString error;
    if (ExportPdf(file, &error)) {
        FHooks.ShowInfo(kPreviewCaption, QStringLiteral("The report was written to %1.").arg(file));
    } else {
        WriteExceptionLogText(kPreviewCaption, kPreviewWhere, error);
        FHooks.ShowError(kPreviewCaption, QStringLiteral("The report was not written to %1: %2").arg(file, error));
    }
}

// The dialog sets up the printer that the preview already uses, and print then sends the pages
// through PaintRequested. Cancelling leaves without a message.
void TFM_ReportPreview::PrintClick() {
    if (!FHooks.ChoosePrinter(this, *FPrinter)) {
        return;
    }
    Preview->print();
    // print returns nothing, so the outcome is read from the printer afterwards. A success shows
    // no box.
    if (!FPrinter->isValid() || FPrinter->printerState() == QPrinter::Error) {
        FHooks.ShowError(kPreviewCaption, QStringLiteral("The report was not printed."));
    }
}

} // namespace kro::console
