#pragma once
// The build of the attack and traffic report: which band is printed when, the report variables before each
// band, the totals, the per-signature summary, the five top-10 sections, the five detail lists, the traffic
// charts and, for a CSV report, the detail lists as CSV rows. The scheduled run writes the result as a PDF file
// (A4) or a CSV file; the console's report window reuses the same build.

#include "reporter/U_BandEngine.h"
#include "reporter/U_ReportLayout.h"

#include "common/CU_DateUtils.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kro {
class TCsvWriter;
}

namespace kro::reporter {

class TDetailRows;
enum class TDetectionColumn : int;

// Report kinds of the top-10 sections and detail lists, in build order; bit (1 << kind) in QueryMethods and
// DetailMethods.
enum TReportKind : int { KindDevice = 0, KindSignature = 1, KindSource = 2, KindDestination = 3, KindDestPort = 4 };
inline constexpr int kReportKinds = 5;

// What the build reads of the schedule's report options.
struct TReportOptions {
    int Term = 0; // 0 Daily, 1 Weekly, 2 Monthly, 3 Manually, 4 Manually Complete
    QString Title;
    bool ToCSV = false;
    int QueryMethods = 0;              // top-10 sections
    int DetailMethods = 0;             // detail lists
    int SortOrder = 0;                 // 0 drop count, 1 packets per second, 2 duration, 3 detect count
    std::array<bool, 64> PortSelect{}; // element n: port n + 1 has a chart
};

// Everything the build needs besides the tables of Memory.
struct TReportInput {
    // The run's in-memory connection: RepTemp1 and RepTemp3 are (re)made here, RepTemp2 by BuildPortTraffic.
    QSqlDatabase Memory;
    // The detections when the caller holds them already (the scheduled run reads them straight from the day
    // tables); when unset, the build reads HistoryTable of Memory once.
    std::shared_ptr<TDetailRows> Detections;
    TReportOptions Options;
    TDateTime Start = 0;
    TDateTime End = 0;
    QDateTime PrintTime; // when the report was made
    bool TargetIsRoot = false;
    QString TargetName;
    // Devices the target covers: for the root, the count of undeleted own switches; else the device nodes of
    // the target's subtree.
    qint64 AllDevCnt = 0;
    // MANAGE_NAME by Device_ID (every row of table Device) for the device top 10.
    QHash<qint64, QString> DeviceNames;
    bool TrafficPart = false;
    bool AttackPart = false;
    double TrafficPeak = 0; // peak of the summed traffic already in RepTemp2
    // Fills RepTemp2 for one port and returns its peak; nothing with Error set on failure (ends the port charts).
    // Called for each port of PortSelect when the traffic part is present.
    std::function<std::optional<double>(int Port, QString* Error)> BuildPortTraffic;
    // The pause of 3 ms per detail row on the Monthly term; off unless the site asks for it.
    bool Pauses = false;
    // Rows a detail list shows on paper; the rest are counted in one line and left to the CSV file of the full
    // lists. A month of a large site would otherwise fill thousands of pages.
    int MaxDetailRows = 500;
    // Where the full lists are, in the line that counts the rows the paper leaves out ("… N more rows in ...").
    QString FullListsPlace = QStringLiteral("the CSV attachment");

    // What the console's report window sets differently; the defaults are the scheduled report's.
    // The in-memory detection table the build reads (the window's has the same columns and an ssid).
    QString HistoryTable = QStringLiteral("MDS_History");
    // The site's name of the detection filters: the title corner and the signature sections' heads.
    QString MDSTitle = QStringLiteral("MDS");
    QString TrafficTitle = QStringLiteral("Total Traffic Trend");
    // A port chart's title; "Port # " and the number when unset.
    std::function<QString(int Port)> PortTitle;
    // The Phy cell of a detail row from the row's device, port and ssid; the port number when unset.
    std::function<QString(qint64 DeviceID, int PortNo, const QString& Ssid)> PhyText;
};

// One detection of a detail list as the list prints it: read once from the query, then drawn and written.
struct TDetailRow {
    QString DeviceName; // "Deleted Device" when the device has no name any more
    QString SigName;
    QString DetectTime;
    QString EndTime;
    QString Protocol;
    QString SrcAddr;
    QString SrcPort;
    QString DestIP;
    qint64 DropCount = 0;
    qint64 PktPerSec = 0;
    int PortNo = 0;
    int DPort = 0; // host order
    QString Phy;   // set only when the input gives PhyText
};

// The top-10 placement rule: what happens around one Band_TopN given the free space F, the blank band's height B
// and the section's height T, and whether another section follows.
struct TTopTenPlacement {
    bool FillBefore = false; // blank bands to the end of the page first
    bool TopLine = false;
    bool BottomLine = false;
    bool FillAfter = false; // blank bands to the end of the page after it
    bool operator==(const TTopTenPlacement&) const = default;
};
TTopTenPlacement PlaceTopTen(double Free, double Blank, double TopN, bool MoreFollow);

struct TDetailTable;

class TReportBuild {
public:
    // Engine is null for a CSV report (nothing is drawn).
    TReportBuild(const TReportInput& Input, const TReportLayout& Layout, TBandEngine* Engine, TCsvWriter* Csv);
    ~TReportBuild();

    // The page handler: "Page1" (summary) or "Page4" (detail lists). False with Error set when a query fails.
    bool ReportManualBuild(const QString& Page);

    bool ShowTotalCount();
    bool ShowAttackSummary();
    bool MakeTopTen(int Kind, bool MoreFollow, int Order);
    bool ShowDetailList(int Kind, bool PageBreak);
    // True when a detail list had more rows than the input lets the paper show.
    bool ListsCut() const { return FListsCut; }
    void FillWithBlankBands();

    const QString& LastError() const { return FError; }
    const QHash<QString, QString>& Vars() const { return FVars; }

private:
    bool CountPerSignature(TDetectionColumn Column, const QString& Field);
    bool ShowTrafficChart();
    void PrintBand(const QString& Name, double Height, const TBandEngine::TDrawBand& Draw,
                   const TFrameLines& Frame = {}, const QStringList& Cells = {});
    void PrintDetailHead(int Kind, const QString& Title, const std::shared_ptr<const TDetailTable>& Table);
    bool Fail(const QString& Text);
    // The detections, read at the first part that needs them; false with the error set when the read fails.
    bool LoadDetailRows();
    // Whether the detail lists go to the CSV writer: always for a CSV report; beside a PDF only when a chosen
    // list has more rows than the paper shows, since the file is kept only then.
    bool WritesLists();

    const TReportInput& FInput;
    const TReportLayout& FLayout;
    TBandEngine* FEngine;
    TCsvWriter* FCsv;
    QHash<QString, QString> FVars;
    double FBarWidth = 0;
    QColor FBarColor;
    double FAxisMax = 0;
    qint64 FTotal = 0;           // detections of the attack part
    int FDropCountPointSize = 9; // mmt_DropCount
    bool FListsCut = false;
    std::shared_ptr<TDetailRows> FRows;
    QString FError;
};

// What a PDF build gives besides the file.
struct TPdfOutput {
    // When set, every chosen detail list goes here in full, as the CSV report holds them.
    TCsvWriter* FullLists = nullptr;
    bool ListsCut = false; // a detail list had more rows than the paper shows
    int Pages = 0;
};

// Draws the whole report into FileName (PDF, A4): the summary page and, when the attack part is present and
// detail lists are chosen, the detail pages. The file is written whole or not at all. False with Error set.
bool WriteReportPdf(const TReportInput& Input, const QString& FileName, QString* Error,
                    const TReportLayout& Layout = TReportLayout(), TPdfOutput* Output = nullptr);
// Draws the whole report on Device, whose pages are A4 at 96 dots per inch without margins (the layout keeps its
// own), with Painter begun on it; the caller ends the painter. False with Error set.
bool DrawReport(const TReportInput& Input, QPagedPaintDevice& Device, QPainter& Painter, QString* Error,
                const TReportLayout& Layout = TReportLayout(), TPdfOutput* Output = nullptr);
// Places the bands of the whole report on pages of the given size without drawing (for checks and previews).
std::optional<std::vector<TPrintedBand>> PlaceReport(const TReportInput& Input, const TReportLayout& Layout,
                                                     QString* Error);
// The CSV report: the chosen detail lists as rows. False with Error set when a query fails.
bool BuildReportCsv(const TReportInput& Input, TCsvWriter& Csv, QString* Error);

} // namespace kro::reporter
