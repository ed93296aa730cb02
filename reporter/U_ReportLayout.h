#pragma once
// The look of the report: page, band heights, fonts and colours. The bands keep the names the build prints
// them by; their contents are drawn in code (U_ReportBuild).

#include <QColor>
#include <QFont>
#include <QString>

namespace kro::reporter {

struct TReportLayout {
    // A4 at 96 units per inch: 794 x 1123, less the margins.
    double PageWidth = 794;
    double PageHeight = 1123;
    double MarginLeft = 38;
    double MarginRight = 38;
    double MarginTop = 38;
    double MarginBottom = 30;
    double PageFooterHeight = 22;
    double ColumnFooterHeight = 0;

    double Band_Title = 96;
    double Band_Traffic = 210;
    double Band_TotalCount = 78;
    double Band_AttackSmry = 44;
    double Band_AttackSmryDetail = 18;
    double Band_TopN = 216;
    double Band_Blank = 20;
    double Band_ListTitle = 30;
    double Band_ColumnHead = 20; // Band_DeteilColHD_Device, Band_DeteilColHDMDSFilter
    double Band_DetailRow = 16;  // Band_DeteilDevice, Band_DeteilMDSFilter
    double PercentBarWidth = 120;
    // Below this much free space (beyond the footer bands) a detail group's frame is closed.
    double DetailCloseThreshold = 20;

    // Fonts: Latin text in FontFamily, Hangul from HangulFamily. The Nanum fonts' blank has no outline, which
    // leaves no space in the PDF's text layer, so they only serve the characters the first family lacks.
    QString FontFamily = QStringLiteral("DejaVu Sans");
    QString HangulFamily = QStringLiteral("NanumGothic");
    int TitlePointSize = 16;
    int TextPointSize = 8;
    int HeadPointSize = 9;

    QColor LineColor = QColor(90, 90, 90);
    QColor HeadFill = QColor(226, 232, 240);
    QColor BarColor = QColor(200, 40, 40); // the colour of the leading signatures' bars
    QColor BarGrey = QColor(128, 128, 128);
    QColor TrafficUp = QColor(32, 96, 200);
    QColor TrafficDown = QColor(220, 110, 30);

    // The report's font. Ligatures stay off so that the PDF's text reads back as written ("ffi" stays three
    // letters).
    QFont Font(int PointSize, bool Bold = false) const {
        QFont f(FontFamily);
        f.setFamilies({FontFamily, HangulFamily, QStringLiteral("NanumBarunGothic")});
        f.setPointSize(PointSize);
        f.setBold(Bold);
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }

    double ContentWidth() const { return PageWidth - MarginLeft - MarginRight; }
    double ContentHeight() const { return PageHeight - MarginTop - MarginBottom; }
    double FooterHeight() const { return PageFooterHeight + ColumnFooterHeight; }
};

} // namespace kro::reporter
