#pragma once
// The on-screen report: the pages of a built report as the printer draws them, with what an operator expects of a
// report on screen: print, export to PDF, zoom, and paging with the page shown of the page count.

#include "reporter/U_ReportBuild.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QPrintPreviewWidget;
class QPrinter;
class QToolBar;

namespace kro::console {

// The preview's boxes; the running console's by default, tests give their own.
struct TReportPreviewHooks {
    // The PDF file to write; empty when cancelled.
    std::function<QString(QWidget* Owner)> ChoosePdfFile;
    // The print dialog over the printer; false when cancelled.
    std::function<bool(QWidget* Owner, QPrinter& Printer)> ChoosePrinter;
    // The outcome of an export or a print.
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;

    void CompleteDefaults();
};

class TFM_ReportPreview : public QDialog {
    Q_OBJECT
public:
    TFM_ReportPreview(QWidget* Owner, const reporter::TReportInput& Input, TReportPreviewHooks Hooks = {});
    ~TFM_ReportPreview() override;

    QPrinter& Printer() { return *FPrinter; }

    // The report written as a PDF file; false with Error set.
    bool ExportPdf(const QString& FileName, QString* Error);
    // The toolbar's commands.
    void PrintClick();
    void ExportPdfClick();
    void ShowPage(int Page);
    int PageCount() const;
    int CurrentPage() const;

    QPrintPreviewWidget* Preview = nullptr;
    QToolBar* TB_Preview = nullptr;
    QAction* AC_Print = nullptr;
    QAction* AC_ExportPdf = nullptr;
    QAction* AC_ZoomIn = nullptr;
    QAction* AC_ZoomOut = nullptr;
    QAction* AC_FitWidth = nullptr;
    QAction* AC_FitPage = nullptr;
    QAction* AC_FirstPage = nullptr;
    QAction* AC_PrevPage = nullptr;
    QAction* AC_NextPage = nullptr;
    QAction* AC_LastPage = nullptr;
    QLabel* LB_Page = nullptr;

private:
    void PaintRequested(QPrinter* Printer);
    void UpdatePaging();

    const reporter::TReportInput& FInput;
    TReportPreviewHooks FHooks;
    reporter::TReportLayout FLayout;
    std::unique_ptr<QPrinter> FPrinter; // made before the view that draws on it, and freed after it
};

} // namespace kro::console
