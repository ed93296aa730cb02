/*
 * Builds a detection report as a sequence of bands, on paper through a TBandEngine or as CSV lists
 * through a TCsvWriter. The entry functions at the end create a TReportBuild and run its pages; a
 * section reads its rows, fills a temporary table where it needs one, puts texts into FVars and
 * passes PrintBand a drawing closure. FVars is overwritten from section to section, so the
 * closures copy what they draw. ShowTotalCount must run before ShowAttackSummary, which reads its
 * table and total. A null engine or writer switches that output off.
 */
#include "reporter/U_ReportBuild.h"

#include "reporter/ReportTempTables.h"
#include "reporter/U_DetailRows.h"
#include "reporter/U_TrafficChart.h"
#include "reporter/U_TrafficTrend.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_Net.h"
#include "common/CU_Str.h"
#include "common/CU_Trace.h"
#include "common/U_ExceptionLog.h"
#include "common/db/SqlDialect.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kro::reporter {

namespace {

QString V(const char* Name) {
    return QString::fromLatin1(Name);
}
QString VN(const char* Name, int N) {
    return QString::fromLatin1(Name) + QString::number(N);
}

// The dotted text of a stored IPv4 address: its least significant byte first.
QString DottedText(qint64 Stored) {
    const auto v = static_cast<quint32>(Stored);
    return QStringLiteral("%1.%2.%3.%4").arg(v & 0xFF).arg((v >> 8) & 0xFF).arg((v >> 16) & 0xFF).arg((v >> 24) & 0xFF);
}

QString PackedText(qint64 Packed) {
    return FormatDateTime(QStringLiteral("mm\"/\"dd hh:nn:ss"), PackedTime64ToDateTime(Packed));
}

struct TKindInfo {
    const char* Column; // the column the top-10 section groups by (TCP and UDP rows only for the port)
    const char* Title;  // top-10 section title
    const char* QueryType;
    const char* ListOrder; // the column the detail list is ordered by
    const char* SortOrder; // detail list head
};
// The index is the report kind and also the bit number in QueryMethods and DetailMethods, so the
// row order must stay in step with both: the source IP row has index 2 and is chosen by bit value
// 4.
const TKindInfo kKinds[kReportKinds] = {
    {"Device_ID", "Attack Device Top 10 ", " Device", "DeviceName", "Order by Device"},
    {"Sig_Name", "Top 10 Attack", " MDS Filter", "SIG_Name", "Order by MDS Filter"},
    {"sIP", "Source IP Top 10 ", " Source IP", "SrcAddr", "Order by Source Address"},
    {"dIP", "Destination IP Top 10 ", " Dest IP", "DestIP", "Order by Destination IP"},
    {"Protocol, dPort", "Destination Port Top 10 ", " Dest Port", "DPort", "Order by Destination Port"},
};

QFont Font(const TReportLayout& L, int PointSize, bool Bold = false) {
    return L.Font(PointSize, Bold);
}

using TLines = QVarLengthArray<QLineF, 64>;

// The lines of Frame around R.
void AddFrameLines(const QRectF& R, const TFrameLines& Frame, TLines& Lines) {
    if (Frame.Left) {
        Lines.append(QLineF(R.topLeft(), R.bottomLeft()));
    }
    if (Frame.Right) {
        Lines.append(QLineF(R.topRight(), R.bottomRight()));
    }
    if (Frame.Top) {
        Lines.append(QLineF(R.topLeft(), R.topRight()));
    }
    if (Frame.Bottom) {
        Lines.append(QLineF(R.bottomLeft(), R.bottomRight()));
    }
}

// Lines in the table's line colour, then the pen back to black for the text.
void DrawLines(QPainter& P, const TLines& Lines, const QColor& Line) {
    // The pen is set even without lines, because Cell and the callers of CellText draw their text
    // right after and rely on leaving here with a black pen.
    P.setPen(QPen(Line, 0.6));
    if (!Lines.isEmpty()) {
        P.drawLines(Lines.constData(), static_cast<int>(Lines.size()));
    }
    P.setPen(Qt::black);
}

constexpr double kCellPadding = 2; // each side of a cell's text

// How a text wider than its column breaks: where the text layout may break a line (after a blank or a hyphen) when
// no piece between such places is wider than the column, so that a name keeps its pieces whole; anywhere otherwise.
int WrapFlags(const QFontMetricsF& Metrics, const QString& Text, double Width) {
    // The height of 1e6 leaves only the width as a limit. A result wider than Width means that one
    // unbreakable piece sticks out, for example a piece of 80 in a column of 56, and then breaking
    // anywhere is needed to keep the text inside its cell.
    const QRectF laidOut = Metrics.boundingRect(QRectF(0, 0, Width, 1e6), Qt::TextWordWrap, Text);
    return laidOut.width() <= Width ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
}

// The height of Text in a column of Width (less the padding): one line when it fits, else its wrapped lines.
double TextHeight(const QFontMetricsF& Metrics, const QString& Text, double Advance, double Width) {
    // Advance has to be measured with the same Metrics; callers pass it in because they need it
    // for the choice of wrap as well. A Width of 60 leaves 56 for the text. An empty text still
    // counts as one line, so blank cells do not make a row collapse.
    const double inner = Width - 2 * kCellPadding;
    if (Text.isEmpty() || Advance <= inner) {
        return Metrics.height();
    }
    return Metrics.boundingRect(QRectF(0, 0, inner, 1e6), WrapFlags(Metrics, Text, inner), Text).height();
}

// The text of a cell; Wrap (from WrapFlags, measured when the row was made tall enough) for a text wider than the
// cell, 0 for one that fits.
void CellText(QPainter& P, const QRectF& R, const QString& Text, Qt::Alignment Align, int Wrap = 0) {
    if (Text.isEmpty()) {
        return;
    }
    // Wrap is combined into the alignment flags and must come from the same font and inner width
    // as the row height, or the text can break into more lines than the row has room for.
    P.drawText(R.adjusted(kCellPadding, 0, -kCellPadding, 0), static_cast<int>(Align | Qt::AlignVCenter) | Wrap, Text);
}

// One cell of a band of fixed height: text in a rectangle with the lines of Frame, cut with an ellipsis only when
// even the fitted columns leave it too narrow.
void Cell(QPainter& P, const QRectF& R, const QString& Text, const TFrameLines& Frame, Qt::Alignment Align,
          const QColor& Line) {
    TLines lines;
    AddFrameLines(R, Frame, lines);
    DrawLines(P, lines, Line);
    if (Text.isEmpty()) {
        return;
    }
    const QRectF inner = R.adjusted(kCellPadding, 0, -kCellPadding, 0);
    P.drawText(inner, static_cast<int>(Align | Qt::AlignVCenter),
               QFontMetricsF(P.font(), P.device()).elidedText(Text, Qt::ElideRight, inner.width()));
}

const TFrameLines kAllLines{true, true, true, true};

// Columns of a table band: relative widths spread over the band's width.
std::vector<QRectF> Columns(const QRectF& Area, std::initializer_list<double> Weights) {
    double total = 0;
    for (double w : Weights) {
        total += w;
    }
    std::vector<QRectF> cols;
    double x = Area.left();
    for (double w : Weights) {
        const double width = Area.width() * w / total;
        cols.emplace_back(x, Area.top(), width, Area.height());
        x += width;
    }
    return cols;
}

// Columns of given widths from the band's left edge.
std::vector<QRectF> ColumnsOf(const QRectF& Area, const std::vector<double>& Widths) {
    std::vector<QRectF> cols;
    double x = Area.left();
    for (const double w : Widths) {
        cols.emplace_back(x, Area.top(), w, Area.height());
        x += w;
    }
    return cols;
}

// Column widths for a table of Width: each column as wide as its widest text (Need, at most Limit); room left
// over goes to the columns in proportion to their need. When the needs exceed Width, the Flexible columns give
// way first, down to MinFlexible, then every column in proportion; their texts wrap.
std::vector<double> FitColumns(std::vector<double> Need, double Width, const std::vector<bool>& Flexible, double Limit,
                               double MinFlexible) {
    double total = 0;
    for (double& n : Need) {
        n = std::min(n, Limit);
        total += n;
    }
    // With nothing to measure the columns share the width equally, and the lower bound of 1 avoids
    // dividing by zero for an empty list.
    if (total <= 0) {
        return std::vector<double>(Need.size(), Width / std::max<double>(1, static_cast<double>(Need.size())));
    }
    if (total <= Width) {
        for (double& n : Need) {
            // The total stays the sum of the original needs during the loop. For needs 50, 100 and
            // 150 in a width of 600, the 300 left over is shared as 50, 100 and 150, giving 100,
            // 200 and 300.
            n += (Width - total) * n / total;
        }
        return Need;
    }
    double reducible = 0;
    for (std::size_t c = 0; c < Need.size(); ++c) {
        // Flexible may be shorter than Need or empty; a column without an entry is not flexible. A
        // flexible column already below MinFlexible gives nothing.
        if (c < Flexible.size() && Flexible[c]) {
            reducible += std::max(0.0, Need[c] - MinFlexible);
        }
    }
    // Takes back no more than is missing. With flexible needs 160 and 110, MinFlexible 60 and 75
    // missing, the columns can give 100 and 50, so they give 50 and 25 and end at 110 and 85.
    const double give = std::min(reducible, total - Width);
    if (reducible > 0) {
        for (std::size_t c = 0; c < Need.size(); ++c) {
            if (c < Flexible.size() && Flexible[c]) {
                Need[c] -= give * std::max(0.0, Need[c] - MinFlexible) / reducible;
            }
        }
        total -= give;
    }
    // Still too wide after the flexible columns reached their minimum: now all columns shrink by
    // one factor, which can take the flexible ones below MinFlexible.
    if (total > Width) {
        for (double& n : Need) {
            n *= Width / total;
        }
    }
    return Need;
}

// The width each text of Texts needs in a cell: its advance plus the padding and a little for rounding.
std::vector<double> TextNeeds(const QFontMetricsF& Metrics, const QStringList& Texts) {
    std::vector<double> need;
    for (const QString& t : Texts) {
        // A text with an advance of 40 asks for 46: 4 of padding and 2 so that a rounded width
        // does not push it into wrapping.
        need.push_back(Metrics.horizontalAdvance(t) + 2 * kCellPadding + 2);
    }
    return need;
}

QFontMetricsF MetricsOn(const QFont& Font, QPaintDevice* Device) {
    // PlaceReport works without a device; the font's own metrics then stand in, so its wraps and
    // heights can differ from those measured for the PDF.
    return Device != nullptr ? QFontMetricsF(Font, Device) : QFontMetricsF(Font);
}

// Detail columns: No, group column, the other name column, Phy, times, protocol, addresses, ports, counts.
constexpr std::size_t kDetailColumns = 13;
using TDetailCells = std::array<QString, kDetailColumns>;
const char* const kDetailHeads[kDetailColumns] = {"No",       "DeviceName", "MDS Filter", "Phy",    "Detect Time",
                                                  "End Time", "Proto",      "Src Addr",   "S-Port", "Dest IP",
                                                  "D-Port",   "Drop",       "Pkt/Sec"};
// Only the two name columns give way (and wrap) when the row is wider than the page: they share what the other
// columns leave, each down to this width.
constexpr double kNameColumnMin = 60;

// The cells of one detail row in column order. GroupText stands in the list's group column (the first name
// column), left blank where a group repeats.
TDetailCells DetailCells(const TDetailRow& Row, qint64 No, bool ByFilter, const QString& GroupText, bool OwnPhy) {
    // The order must match kDetailHeads, with the two name heads swapped for the signature list.
    // ShowDetailList passes the full group text here and blanks repeats later in a copy, because
    // it still measures and compares the full text.
    return {QString::number(No),
            GroupText,
            ByFilter ? Row.DeviceName : Row.SigName,
            OwnPhy ? Row.Phy : QString::number(Row.PortNo),
            Row.DetectTime,
            Row.EndTime,
            Row.Protocol,
            Row.SrcAddr,
            Row.SrcPort,
            Row.DestIP,
            QString::number(Row.DPort),
            BytesToStrDecimal(Row.DropCount),
            BytesToStrDecimal(Row.PktPerSec)};
}

} // namespace

// The look of one detail list on paper, shared by the drawing of its bands (which happens when the report ends).
struct TDetailTable {
    // Widths, Heads and HeadWraps share the column index. ShowDetailList fills the table
    // completely and then hands it on as const, since the closures of many bands read it through
    // one shared pointer.
    std::vector<double> Widths;
    QStringList Heads;
    std::vector<int> HeadWraps; // how each head wraps when its column is narrower than the head
    QFont HeadFont;
    QFont RowFont;
    double HeadHeight = 0;
    int FramedColumn = 1;
    QColor Line;
    QColor HeadFill;
};

TTopTenPlacement PlaceTopTen(double Free, double Blank, double TopN, bool MoreFollow) {
    TTopTenPlacement p;
    // The order of the tests matters. With Blank 20 and TopN 200: 15 free asks for a top line; 150
    // free is first filled with blank bands; 210 free takes the section but no blank band after
    // it, so the section closes its own frame; 300 free has no room for a second section, so the
    // rest is filled even when more follow; 500 free leaves the rest to the next section and is
    // filled only after the last one.
    if (Free <= Blank) {
        p.TopLine = true;
        p.FillAfter = !MoreFollow;
    } else if (Free <= TopN) {
        p.FillBefore = true;
        p.TopLine = true;
        p.FillAfter = !MoreFollow;
    } else if (Free > Blank + TopN && Free > 2 * TopN) {
        p.FillAfter = !MoreFollow;
    } else if (Free > Blank + TopN) {
        p.FillAfter = true;
    } else {
        p.BottomLine = true;
    }
    return p;
}

// Either pointer may be null: BuildReportCsv passes no engine, and PlaceReport passes no writer.
// The methods test for this, so both outputs share one build path.
TReportBuild::TReportBuild(const TReportInput& Input, const TReportLayout& Layout, TBandEngine* Engine, TCsvWriter* Csv)
    : FInput(Input), FLayout(Layout), FEngine(Engine), FCsv(Csv), FBarColor(Layout.BarColor) {}

TReportBuild::~TReportBuild() = default;

bool TReportBuild::LoadDetailRows() {
    // Loads once per build; the sections and lists share the rows. Detections already supplied
    // with the input are used instead of reading the history table. After a failed load FRows
    // stays empty, and Load is given FError for its message.
    if (FRows) {
        return true;
    }
    if (FInput.Detections) {
        FRows = FInput.Detections;
        return true;
    }
    auto rows = std::make_shared<TDetailRows>();
    if (!rows->Load(FInput.Memory, FInput.HistoryTable, FInput.PhyText, &FError)) {
        return false;
    }
    FRows = std::move(rows);
    return true;
}

// Needs FRows, so LoadDetailRows must have succeeded first. Without an engine the lists go to the
// writer whatever their length; with one, they go there as soon as a single chosen list is longer
// than the paper limit. With a limit of 1000 and chosen lists of 800 and 1001 rows, both lists are
// written in full.
bool TReportBuild::WritesLists() {
    if (FCsv == nullptr) {
        return false;
    }
    if (FEngine == nullptr) {
        return true;
    }
    for (int kind = 0; kind < kReportKinds; ++kind) {
        if ((FInput.Options.DetailMethods & (1 << kind)) != 0 &&
            FRows->Count(kind) > static_cast<std::size_t>(std::max(1, FInput.MaxDetailRows))) {
            return true;
        }
    }
    return false;
}

bool TReportBuild::Fail(const QString& Text) {
    FError = Text;
    return false;
}

void TReportBuild::PrintBand(const QString& Name, double Height, const TBandEngine::TDrawBand& Draw,
                             const TFrameLines& Frame, const QStringList& Cells) {
    if (FEngine == nullptr) {
        return;
    }
    TPrintedBand band;
    band.Name = Name;
    band.Height = Height;
    band.Frame = Frame;
    band.BarWidth = FBarWidth;
    band.BarColor = FBarColor;
    // Copies of all variables for each band add up on a long report, so they are made only when
    // the engine keeps the printed bands; DrawReport turns that off.
    if (FEngine->KeepsPrinted()) {
        band.Vars = FVars;
        band.Cells = Cells;
    }
    FEngine->PrintBand(std::move(band), Draw);
}

bool TReportBuild::ReportManualBuild(const QString& Page) {
    // The name is tested before any section uses it to load rows; an unsuitable one ends the build
    // before a band is printed.
    if (!IsPlainIdentifier(FInput.HistoryTable)) {
        return Fail(QStringLiteral("not a table name: ") + FInput.HistoryTable);
    }
    FVars[V("Title")] = FInput.Options.Title;
    FVars[V("MDS")] = FInput.MDSTitle;
    const TReportOptions& o = FInput.Options;
    if (Page == QLatin1String("Page1") && !o.ToCSV) {
        // Term 0 prints the end date alone, 1 and 2 print start and end. Another value sets no
        // Term, and its line in the title stays empty.
        if (o.Term == 0) {
            FVars[V("Term")] = FormatDateTime(QStringLiteral("\"Date : \"yyyy.MM.dd"), FInput.End);
        } else if (o.Term == 1 || o.Term == 2) {
            FVars[V("Term")] = FormatDateTime(QStringLiteral("\"Term : \"yyyy.MM.dd  -  "), FInput.Start) +
                               FormatDateTime(QStringLiteral("yyyy.MM.dd"), FInput.End);
        }
        FVars[V("Range")] = FInput.TargetIsRoot ? QStringLiteral(" Root(ALL)") : FInput.TargetName;
        FVars[V("PrintTime")] =
            FormatDateTime(QStringLiteral("yyyy.MM.dd  hh:nn"),
                           ToDateValue(FInput.PrintTime.isValid() ? FInput.PrintTime : QDateTime::currentDateTime()));
        const QHash<QString, QString> vars = FVars;
        PrintBand(QStringLiteral("Band_Title"), FLayout.Band_Title, [this, vars](QPainter& P, const QRectF& A) {
            P.setPen(QPen(FLayout.LineColor, 1.2));
            P.drawLine(A.bottomLeft() - QPointF(0, 4), A.bottomRight() - QPointF(0, 4));
            P.setFont(Font(FLayout, FLayout.TitlePointSize, true));
            P.setPen(Qt::black);
            P.drawText(QRectF(A.left(), A.top() + 4, A.width(), 34), Qt::AlignCenter, vars.value(V("Title")));
            P.setFont(Font(FLayout, FLayout.HeadPointSize));
            P.drawText(QRectF(A.left(), A.top() + 40, A.width() / 2, 18), Qt::AlignLeft | Qt::AlignVCenter,
                       vars.value(V("Term")));
            P.drawText(QRectF(A.left(), A.top() + 60, A.width() / 2, 18), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("Range : ") + vars.value(V("Range")));
            P.drawText(QRectF(A.center().x(), A.top() + 40, A.width() / 2, 18), Qt::AlignRight | Qt::AlignVCenter,
                       vars.value(V("MDS")));
            P.drawText(QRectF(A.center().x(), A.top() + 60, A.width() / 2, 18), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("Print : ") + vars.value(V("PrintTime")));
        });
        if (FInput.TrafficPart) {
            FVars[V("Traffic_Trend")] = FInput.TrafficTitle;
            // Ten per cent above the peak, so the highest value stays below the top of the axis: a
            // peak of 200 gives an axis of 220. The title and FAxisMax have to be set before
            // ShowTrafficChart, which takes both from the members.
            FAxisMax = FInput.TrafficPeak * 1.1;
            if (!ShowTrafficChart()) {
                return false;
            }
        }
        // Port charts belong to the traffic part: a group, the root or a term without traffic rows has none.
        if (FInput.TrafficPart && FInput.BuildPortTraffic) {
            for (int port = 1; port <= 64; ++port) {
                if (!o.PortSelect[static_cast<std::size_t>(port - 1)]) {
                    continue;
                }
                QString why;
                // BuildPortTraffic runs before each port's chart, since ShowTrafficChart reads
                // whatever traffic rows FInput.Memory holds at that moment. It gives the peak, or
                // nothing and the reason in why.
                const auto peak = FInput.BuildPortTraffic(port, &why);
                if (!peak) {
                    // A port that cannot be charted ends the port charts; the rest of the report still goes out.
                    WriteExceptionLog(LogError, QStringLiteral("[Send Mail] ExceptionMsg : "), why);
                    DebugTrace(QStringLiteral("[Send Mail] ExceptionMsg : ") + why);
                    break;
                }
                FVars[V("Traffic_Trend")] =
                    FInput.PortTitle ? FInput.PortTitle(port) : QStringLiteral("Port # ") + QString::number(port);
                FAxisMax = *peak * 1.1;
                if (!ShowTrafficChart()) {
                    return false;
                }
            }
        }
        if (FInput.AttackPart) {
            // The order is fixed: ShowTotalCount fills RepTemp3 and FTotal, and ShowAttackSummary
            // adds to that table and divides by that total.
            if (!ShowTotalCount() || !ShowAttackSummary()) {
                return false;
            }
            for (int kind = 0; kind < kReportKinds; ++kind) {
                if ((o.QueryMethods & (1 << kind)) == 0) {
                    continue;
                }
                // True when a higher kind is chosen too. With QueryMethods 5, kind 0 leaves 5 >> 1
                // = 2, so more follow, and kind 2 leaves 5 >> 3 = 0, so it is the last.
                const bool more = (o.QueryMethods >> (kind + 1)) != 0;
                if (!MakeTopTen(kind, more, o.SortOrder)) {
                    return false;
                }
            }
            FillWithBlankBands();
        }
        return true;
    }
    if (Page == QLatin1String("Page4") && FInput.AttackPart) {
        // BuildPages has already opened a page, so the first list asks for no page break; the
        // later ones do.
        bool first = true;
        for (int kind = 0; kind < kReportKinds; ++kind) {
            if ((o.DetailMethods & (1 << kind)) == 0) {
                continue;
            }
            if (!ShowDetailList(kind, !first)) {
                return false;
            }
            first = false;
        }
    }
    return true;
}

bool TReportBuild::ShowTrafficChart() {
    QString error;
    const auto rows = ReadTrafficRows(FInput.Memory, &error);
    if (!rows) {
        return Fail(error);
    }
    const QString title = FVars.value(V("Traffic_Trend"));
    const double axis = FAxisMax;
    // The closure owns copies of the rows, title and axis, because the next port's chart sets the
    // title and FAxisMax anew.
    PrintBand(QStringLiteral("Band_Traffic"), FLayout.Band_Traffic,
              [this, title, axis, rows = *rows](QPainter& P, const QRectF& A) {
                  DrawTrafficChart(P, A, title, rows, axis, FLayout);
              });
    return true;
}

bool TReportBuild::ShowTotalCount() {
    if (!PrepareReportTempTable(FInput.Memory, TRepTemp::RepTemp3, &FError) || !LoadDetailRows()) {
        return false;
    }
    // Rows of one name with several codes are merged under the first code.
    struct TSig {
        qint64 Code;
        qint64 Count;
    };
    // sigs keeps the order in which the names first appear, and byName holds positions in it,
    // which stay valid while the vector grows. Counts A 5, B 3, A 2 become A 7 and B 3, with a
    // total of 10.
    std::vector<std::pair<QString, TSig>> sigs;
    std::map<QString, std::size_t> byName;
    qint64 total = 0;
    for (const TSignatureCount& sig : FRows->SignatureCounts()) {
        total += sig.Count;
        if (const auto it = byName.find(sig.Name); it != byName.end()) {
            sigs[it->second].second.Count += sig.Count;
        } else {
            byName.emplace(sig.Name, sigs.size());
            sigs.push_back({sig.Name, {sig.Code, sig.Count}});
        }
    }
    // One row per name, with the five value counts at 0; CountPerSignature adds to them later, so
    // they must start as numbers and not as NULL.
    QSqlQuery ins(FInput.Memory);
    ins.prepare(QStringLiteral("INSERT INTO RepTemp3 (Mds_Code, MdsName, MdsCount, Device, SIP, DIP, SPort, DPort) "
                               "VALUES (?, ?, ?, 0, 0, 0, 0, 0)"));
    for (const auto& [name, sig] : sigs) {
        ins.addBindValue(sig.Code);
        ins.addBindValue(name);
        ins.addBindValue(sig.Count);
        if (!ins.exec()) {
            return Fail(QStringLiteral("RepTemp3: ") + ins.lastError().text());
        }
    }
    FTotal = total;
    FVars[V("AllDevCnt")] = QString::number(FInput.AllDevCnt);
    FVars[V("Detect_Cnt")] = QString::number(total);
    FVars[V("MDS_Cnt")] = QString::number(sigs.size());
    using C = TDetailRows::TColumn;
    const std::pair<const char*, C> groups[] = {{"DetDevCnt", C::DeviceID},
                                                {"SIP_Cnt", C::SIP},
                                                {"DIP_Cnt", C::DIP},
                                                {"SPort_Cnt", C::SrcPort},
                                                {"DPort_Cnt", C::DPort}};
    for (const auto& [var, column] : groups) {
        FVars[QString::fromLatin1(var)] = QString::number(FRows->CountValues(column));
    }
    // The copy matters here: ShowAttackSummary writes SIP_Cnt, DIP_Cnt, SPort_Cnt and DPort_Cnt
    // again for each signature, under the same names.
    const QHash<QString, QString> vars = FVars;
    PrintBand(QStringLiteral("Band_TotalCount"), FLayout.Band_TotalCount, [this, vars](QPainter& P, const QRectF& A) {
        P.setFont(Font(FLayout, FLayout.HeadPointSize, true));
        P.setPen(Qt::black);
        P.drawText(QRectF(A.left(), A.top() + 4, A.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Attack Summary"));
        const char* heads[] = {"All Devices", "Detected Devices", "Detections",  "MDS Filters",
                               "Source IP",   "Dest IP",          "Source Port", "Dest Port"};
        const char* names[] = {"AllDevCnt", "DetDevCnt", "Detect_Cnt", "MDS_Cnt",
                               "SIP_Cnt",   "DIP_Cnt",   "SPort_Cnt",  "DPort_Cnt"};
        P.setFont(Font(FLayout, FLayout.TextPointSize, true));
        // Each column as wide as its head at least; the rest of the width shared out.
        QStringList headTexts;
        for (const char* h : heads) {
            headTexts << QString::fromLatin1(h);
        }
        const std::vector<double> widths =
            FitColumns(TextNeeds(QFontMetricsF(P.font(), P.device()), headTexts), A.width(), {}, A.width(), 0);
        const auto cols = ColumnsOf(QRectF(A.left(), A.top() + 26, A.width(), 22), widths);
        for (std::size_t i = 0; i < cols.size(); ++i) {
            P.fillRect(cols[i], FLayout.HeadFill);
            Cell(P, cols[i], QString::fromLatin1(heads[i]), kAllLines, Qt::AlignCenter, FLayout.LineColor);
        }
        P.setFont(Font(FLayout, FLayout.HeadPointSize));
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // Moved down by 22, the height of the head row, so the values stand right below their
            // heads; heads and names must keep the same order.
            Cell(P, cols[i].translated(0, 22), vars.value(QString::fromLatin1(names[i])), kAllLines, Qt::AlignCenter,
                 FLayout.LineColor);
        }
    });
    return true;
}

bool TReportBuild::CountPerSignature(TDetectionColumn Column, const QString& Field) {
    if (!LoadDetailRows()) {
        return false;
    }
    QSqlQuery upd(FInput.Memory);
    // A column name cannot be a bound value, so Field goes into the statement itself;
    // ShowAttackSummary passes fixed names of RepTemp3 columns. The match by MdsName finds one row
    // because ShowTotalCount merged equal names.
    upd.prepare(QStringLiteral("UPDATE RepTemp3 SET %1 = %1 + ? WHERE MdsName = ?").arg(Field));
    for (const auto& [name, count] : FRows->CountValuesPerSignature(Column)) {
        upd.addBindValue(count);
        upd.addBindValue(name);
        if (!upd.exec()) {
            return Fail(QStringLiteral("RepTemp3: ") + upd.lastError().text());
        }
    }
    return true;
}

bool TReportBuild::ShowAttackSummary() {
    using C = TDetailRows::TColumn;
    const std::pair<C, const char*> pairs[] = {
        {C::DeviceID, "Device"}, {C::SIP, "SIP"}, {C::DIP, "DIP"}, {C::SrcPort, "SPort"}, {C::DPort, "DPort"}};
    for (const auto& [column, field] : pairs) {
        if (!CountPerSignature(column, QString::fromLatin1(field))) {
            return false;
        }
    }
    const double templateWidth = FLayout.PercentBarWidth;
    PrintBand(QStringLiteral("Band_AttackSmry"), FLayout.Band_AttackSmry, [this](QPainter& P, const QRectF& A) {
        P.setFont(Font(FLayout, FLayout.HeadPointSize, true));
        P.setPen(Qt::black);
        P.drawText(QRectF(A.left(), A.top() + 2, A.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Attack Summary by MDS Filter"));
        const auto cols = Columns(QRectF(A.left(), A.top() + 22, A.width(), 20), {4, 20, 8, 18, 8, 8, 8, 8, 8});
        const char* heads[] = {"No",     "MDS Filter", "Count",  "Percent", "Device",
                               "Src IP", "Dst IP",     "S-Port", "D-Port"};
        P.setFont(Font(FLayout, FLayout.TextPointSize, true));
        for (std::size_t i = 0; i < cols.size(); ++i) {
            P.fillRect(cols[i], FLayout.HeadFill);
            Cell(P, cols[i], QString::fromLatin1(heads[i]), kAllLines, Qt::AlignCenter, FLayout.LineColor);
        }
    });
    QSqlQuery q(FInput.Memory);
    q.setForwardOnly(true);
    // Sorted by count, so the percentages never rise from row to row; equal counts keep the order
    // of RecId.
    if (!q.exec(QStringLiteral("SELECT MdsName, MdsCount, Device, SIP, DIP, SPort, DPort FROM RepTemp3 "
                               "ORDER BY MdsCount DESC, RecId"))) {
        return Fail(QStringLiteral("RepTemp3: ") + q.lastError().text());
    }
    int no = 0;
    bool grey = false;
    while (q.next()) {
        ++no;
        const qint64 count = q.value(1).toLongLong();
        // A total of 0 gives 0 instead of a division by zero. A count of 25 out of 200 gives 12.50
        // %.
        const double per = FTotal > 0 ? static_cast<double>(count) * 100.0 / static_cast<double>(FTotal) : 0.0;
        FVars[V("No")] = QString::number(no);
        FVars[V("MDS_Name")] = q.value(0).toString();
        FVars[V("MDS_Count")] = QString::number(count);
        FVars[V("Dev_Cnt")] = q.value(2).toString();
        FVars[V("SIP_Cnt")] = q.value(3).toString();
        FVars[V("DIP_Cnt")] = q.value(4).toString();
        FVars[V("SPort_Cnt")] = q.value(5).toString();
        FVars[V("DPort_Cnt")] = q.value(6).toString();
        FVars[V("Per")] = QString::number(per, 'f', 2);
        // Once a row is past the third or below 10 %, this and every later bar is grey.
        if (no > 3 || per < 10) {
            grey = true;
        }
        if (grey) {
            FBarColor = FLayout.BarGrey;
        }
        // The percentage of the template width: 120 at 12.5 % gives 15. PrintBand also copies
        // FBarWidth into the band, so it is set before the call.
        FBarWidth = templateWidth * per / 100.0;
        const QHash<QString, QString> vars = FVars;
        const double barWidth = FBarWidth;
        const QColor barColor = FBarColor;
        PrintBand(QStringLiteral("Band_AttackSmryDetail"), FLayout.Band_AttackSmryDetail,
                  [this, vars, barWidth, barColor](QPainter& P, const QRectF& A) {
                      const auto cols = Columns(A, {4, 20, 8, 18, 8, 8, 8, 8, 8});
                      P.setFont(Font(FLayout, FLayout.TextPointSize));
                      const char* names[] = {"No",      "MDS_Name", "MDS_Count", "Per",      "Dev_Cnt",
                                             "SIP_Cnt", "DIP_Cnt",  "SPort_Cnt", "DPort_Cnt"};
                      for (std::size_t i = 0; i < cols.size(); ++i) {
                          if (i == 3) {
                              Cell(P, cols[i], QString(), kAllLines, Qt::AlignLeft, FLayout.LineColor);
                              // The cap of the column width less 40 leaves room at the right for
                              // the percentage text, even for a bar of 100 %.
                              const QRectF bar(cols[i].left() + 2, cols[i].top() + 4,
                                               std::min(barWidth, cols[i].width() - 40), cols[i].height() - 8);
                              P.fillRect(bar, barColor);
                              P.setPen(Qt::black);
                              P.drawText(cols[i].adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter,
                                         vars.value(V("Per")) + QStringLiteral(" %"));
                              continue;
                          }
                          Cell(P, cols[i], vars.value(QString::fromLatin1(names[i])), kAllLines,
                               i == 1 ? Qt::AlignLeft : Qt::AlignCenter, FLayout.LineColor);
                      }
                  });
    }
    // With top-10 sections to come, the page is filled only when a section is taller than the
    // space left; otherwise that space is kept for it. Without them the filling closes the page
    // here.
    if (FInput.Options.QueryMethods != 0) {
        if (FEngine != nullptr && FEngine->FreeSpace() < FLayout.Band_TopN) {
            FillWithBlankBands();
        }
    } else {
        FillWithBlankBands();
    }
    return true;
}

bool TReportBuild::MakeTopTen(int Kind, bool MoreFollow, int Order) {
    if (Kind < 0 || Kind >= kReportKinds) {
        return Fail(QStringLiteral("no top-10 kind %1").arg(Kind));
    }
    if (!PrepareReportTempTable(FInput.Memory, TRepTemp::RepTemp1, &FError) || !LoadDetailRows()) {
        return false;
    }
    const TKindInfo& info = kKinds[Kind];
    const std::vector<TTopTenGroup> top = FRows->TopTen(Kind, Order);

    FVars[V("QueryType")] = Kind == KindSignature ? QLatin1Char(' ') + FInput.MDSTitle + QStringLiteral(" Filter")
                                                  : QString::fromLatin1(info.QueryType);
    if (Order == 3) {
        FDropCountPointSize = 8;
        FVars[V("tt_Drop Count")] = QStringLiteral("Detect Count");
    } else {
        FDropCountPointSize = 9;
        FVars[V("tt_Drop Count")] = QStringLiteral("Drop Count");
    }
    const char* suffix[] = {"(Order by Drop Count)", "(Order by Packet/Sec)", "(Order by Duration)",
                            "(Order by Detect Count)"};
    // Another Order has no suffix, and the test keeps the index inside the array; ChartTitle then
    // keeps its former value.
    if (Order >= 0 && Order <= 3) {
        FVars[V("ChartTitle")] = QString::fromLatin1(info.Title) + QString::fromLatin1(suffix[Order]);
    }

    // No groups means no band at all: the section leaves no empty table and no blank bands.
    if (top.empty()) {
        return true;
    }
    QSqlQuery ins(FInput.Memory);
    ins.prepare(QStringLiteral("INSERT INTO RepTemp1 (No, QryMethod, STime, ETime, Duration, DropCount, PPS) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // Runs over ten lines even when there are fewer groups, since FVars may still hold the
    // numbered texts of the section before. A No of "0" marks an unused line; the drawing tests it
    // and leaves the line's cells blank.
    for (int n = 1; n <= 10; ++n) {
        if (static_cast<std::size_t>(n) > top.size()) {
            FVars[VN("No", n)] = QStringLiteral("0");
            FVars[VN("Device", n)] = QString();
            FVars[VN("S_Time", n)] = QString();
            FVars[VN("E_Time", n)] = QString();
            FVars[VN("Duration", n)] = QString();
            FVars[VN("DropCount", n)] = QStringLiteral("0");
            FVars[VN("PacketSec", n)] = QStringLiteral("0");
            continue;
        }
        const TTopTenGroup& g = top[static_cast<std::size_t>(n - 1)];
        QString name;
        switch (Kind) {
        case KindDevice:
            name = FInput.DeviceNames.value(g.Number);
            break;
        case KindSignature:
            name = g.Text;
            break;
        case KindSource:
        case KindDestination:
            name = DottedText(g.Number);
            break;
        default:
            name = g.Text + QStringLiteral(" : ") + QString::number(HostPort(g.Number));
            break;
        }
        const QString sTime = PackedText(g.StartTime);
        const QString eTime = PackedText(g.EndTime);
        // A sum beyond the duration text's range shows as its largest value.
        const qint64 dur = std::clamp<qint64>(g.Dur, 0, std::numeric_limits<qint32>::max());
        const QString duration = SecondsToDurationStr(static_cast<qint32>(dur), QLatin1Char(' '));
        const qint64 dropCnt = g.DropCnt;
        const qint64 pps = std::llround(g.PPS);
        const qint64 detCount = g.DetCount;
        for (const QVariant& v : {QVariant(n), QVariant(name), QVariant(sTime), QVariant(eTime), QVariant(duration),
                                  QVariant(dropCnt), QVariant(pps)}) {
            ins.addBindValue(v);
        }
        if (!ins.exec()) {
            return Fail(QStringLiteral("RepTemp1: ") + ins.lastError().text());
        }
        FVars[VN("No", n)] = QString::number(n);
        FVars[VN("Device", n)] = name;
        FVars[VN("S_Time", n)] = sTime;
        FVars[VN("E_Time", n)] = eTime;
        FVars[VN("Duration", n)] = duration;
        // Order 3 shows the number of detections in this column, to go with its changed head,
        // while the RepTemp1 row keeps the drop count.
        FVars[VN("DropCount", n)] = BytesToStrDecimal(Order == 3 ? detCount : dropCnt);
        FVars[VN("PacketSec", n)] = BytesToStrDecimal(pps);
    }

    const double free = FEngine != nullptr ? FEngine->FreeSpace() : 0;
    const TTopTenPlacement place = PlaceTopTen(free, FLayout.Band_Blank, FLayout.Band_TopN, MoreFollow);
    if (place.FillBefore) {
        FillWithBlankBands();
    }
    // The sides are always drawn; top and bottom are left to the neighbouring bands unless the
    // placement asks for them, so that stacked sections share one frame.
    TFrameLines frame{true, true, place.TopLine, place.BottomLine};
    const QHash<QString, QString> vars = FVars;
    const int dropCountSize = FDropCountPointSize;
    PrintBand(
        QStringLiteral("Band_TopN"), FLayout.Band_TopN,
        [this, vars, frame, dropCountSize](QPainter& P, const QRectF& A) {
            Cell(P, A, QString(), frame, Qt::AlignLeft, FLayout.LineColor); // Mm_TopNChart
            const QRectF inner = A.adjusted(8, 6, -8, -6);
            P.setFont(Font(FLayout, FLayout.HeadPointSize, true));
            P.setPen(Qt::black);
            P.drawText(QRectF(inner.left(), inner.top(), inner.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                       vars.value(V("ChartTitle")));
            const std::initializer_list<double> weights = {5, 26, 14, 14, 14, 12, 12};
            const auto head = Columns(QRectF(inner.left(), inner.top() + 22, inner.width(), 18), weights);
            const QString heads[] = {QStringLiteral("No"),         vars.value(V("QueryType")),
                                     QStringLiteral("Start Time"), QStringLiteral("End Time"),
                                     QStringLiteral("Duration"),   vars.value(V("tt_Drop Count")),
                                     QStringLiteral("Packet/Sec")};
            for (std::size_t i = 0; i < head.size(); ++i) {
                P.setFont(Font(FLayout, i == 5 ? dropCountSize : FLayout.TextPointSize, true)); // mmt_DropCount
                P.fillRect(head[i], FLayout.HeadFill);
                Cell(P, head[i], heads[i], kAllLines, Qt::AlignCenter, FLayout.LineColor);
            }
            P.setFont(Font(FLayout, FLayout.TextPointSize));
            // The title takes 22 and the column heads 18, which makes the 40 taken off; the ten
            // rows share the rest equally.
            const double rowHeight = (inner.height() - 40) / 10;
            for (int n = 1; n <= 10; ++n) {
                const auto cols = Columns(
                    QRectF(inner.left(), inner.top() + 40 + (n - 1) * rowHeight, inner.width(), rowHeight), weights);
                const bool empty = vars.value(VN("No", n)) == QLatin1String("0");
                const QString cells[] = {empty ? QString() : vars.value(VN("No", n)),
                                         vars.value(VN("Device", n)),
                                         vars.value(VN("S_Time", n)),
                                         vars.value(VN("E_Time", n)),
                                         vars.value(VN("Duration", n)),
                                         empty ? QString() : vars.value(VN("DropCount", n)),
                                         empty ? QString() : vars.value(VN("PacketSec", n))};
                for (std::size_t i = 0; i < cols.size(); ++i) {
                    Cell(P, cols[i], cells[i], kAllLines, i == 1 ? Qt::AlignLeft : Qt::AlignCenter, FLayout.LineColor);
                }
            }
        },
        frame);
    if (place.FillAfter) {
        FillWithBlankBands();
    }
    return true;
}

void TReportBuild::FillWithBlankBands() {
    if (FEngine == nullptr) {
        return;
    }
    const double height = FLayout.Band_Blank;
    // Each band takes its height from the free space. With a height of 20 and 50 free, the first
    // band leaves 30, the second sees 30 < 40 and draws the bottom line, and with 10 left the loop
    // ends.
    while (FEngine->FreeSpace() > height) {
        // The last blank band of the page closes the frame.
        const TFrameLines frame{true, true, false, FEngine->FreeSpace() < 2 * height};
        PrintBand(
            QStringLiteral("Band_Blank"), height,
            [this, frame](QPainter& P, const QRectF& A) {
                Cell(P, A, QString(), frame, Qt::AlignLeft, FLayout.LineColor);
            },
            frame);
    }
}

// Called at the start of a list and again after each page break inside it, with a title marked as
// continued. The head closure holds the shared pointer, so the table lives as long as a band still
// has to be drawn from it.
void TReportBuild::PrintDetailHead(int Kind, const QString& Title, const std::shared_ptr<const TDetailTable>& Table) {
    PrintBand(QStringLiteral("Band_ListTitle"), FLayout.Band_ListTitle, [this, Title](QPainter& P, const QRectF& A) {
        P.setFont(Font(FLayout, FLayout.HeadPointSize + 1, true));
        P.setPen(Qt::black);
        P.drawText(A.adjusted(0, 4, 0, -2), Qt::AlignLeft | Qt::AlignVCenter, Title);
    });
    const QString headBand =
        Kind == KindSignature ? QStringLiteral("Band_DeteilColHDMDSFilter") : QStringLiteral("Band_DeteilColHD_Device");
    PrintBand(
        headBand, Table->HeadHeight,
        [Table](QPainter& P, const QRectF& A) {
            const auto cols = ColumnsOf(A, Table->Widths);
            P.setFont(Table->HeadFont);
            TLines lines;
            for (std::size_t c = 0; c < cols.size(); ++c) {
                // All fills come before the lines; a fill of the next column would otherwise cover
                // part of the border it shares with this one.
                P.fillRect(cols[c], Table->HeadFill);
                AddFrameLines(cols[c], kAllLines, lines);
            }
            DrawLines(P, lines, Table->Line);
            for (std::size_t c = 0; c < cols.size(); ++c) {
                CellText(P, cols[c], Table->Heads[static_cast<qsizetype>(c)], Qt::AlignCenter, Table->HeadWraps[c]);
            }
        },
        {}, Table->Heads);
}

// Writes one detail list in two passes over the same order: first the rows to the CSV writer, if
// WritesLists says so, then up to MaxDetailRows of them to paper. The paper pass makes the texts,
// measures them, fits the columns and works out each row's height and wraps, and only then prints,
// since heads and rows need the final widths.
bool TReportBuild::ShowDetailList(int Kind, bool PageBreak) {
    if (Kind < 0 || Kind >= kReportKinds) {
        return Fail(QStringLiteral("no detail list kind %1").arg(Kind));
    }
    if (PageBreak && FEngine != nullptr) {
        FEngine->NewPage();
    }
    const TKindInfo& info = kKinds[Kind];
    FVars[V("SortOrder")] = Kind == KindSignature
                                ? QStringLiteral("Order by ") + FInput.MDSTitle + QStringLiteral(" Filter")
                                : QString::fromLatin1(info.SortOrder);
    if (!LoadDetailRows()) {
        return false;
    }
    const std::vector<std::uint32_t>& order = FRows->Order(Kind);
    if (order.empty()) {
        return true;
    }
    const QString title = QStringLiteral("Detect List ( [") + FVars.value(V("SortOrder")) + QStringLiteral("] )");
    // With Term 2 and Pauses set, the loop below waits 3 ms for each row, so 10000 rows take at
    // least 30 seconds; it does so even when no CSV is written.
    const bool monthlyPause = FInput.Pauses && FInput.Options.Term == 2;
    const bool toCsv = WritesLists();
    if (toCsv) {
        QStringList head{title};
        for (int i = 0; i < 12; ++i) {
            head.append(QString());
        }
        FCsv->AddRow(head);
        // The device list puts Phy before the filter, unlike its paper form, where Phy is the
        // fourth column. The flag given to AppendCsvLine has to choose the same order as this
        // head.
        FCsv->AddRow(
            (Kind == KindDevice
                 ? QStringLiteral("No,DeviceName,Phy,MDS Filter,Detect Time,End Time,Proto,Src Addr,S-Port,Dest IP,"
                                  "D-Port,Drop,Pkt/Sec")
                 : QStringLiteral("No,MDS Filter,DeviceName,Phy,Detect Time,End Time,Proto,Src Addr,S-Port,Dest IP,"
                                  "D-Port,Drop,Pkt/Sec"))
                .split(QLatin1Char(',')));
    }
    // Every row to the CSV lists, the first ones to the paper. The lines go to the writer in blocks.
    const qint64 count = static_cast<qint64>(order.size());
    if (toCsv || monthlyPause) {
        constexpr std::size_t blockBytes = 256 * 1024;
        std::string block;
        int blockRows = 0;
        if (toCsv) {
            // The spare 4096 is for the line that takes the block past its limit; a line of up to
            // that many bytes does not make the string grow.
            block.reserve(blockBytes + 4096);
        }
        for (qint64 n = 1; n <= count; ++n) {
            if (monthlyPause) {
                QThread::msleep(3);
            }
            if (toCsv) {
                FRows->AppendCsvLine(block, order[static_cast<std::size_t>(n - 1)], n, Kind == KindDevice);
                ++blockRows;
                // The last row forces out a block that is not full, so no line stays behind. The
                // count of rows goes with each block and starts again at 0.
                if (block.size() >= blockBytes || n == count) {
                    FCsv->AddFormattedRows(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())),
                                           blockRows);
                    block.clear();
                    blockRows = 0;
                }
            }
        }
    }
    if (FEngine == nullptr) {
        return true;
    }
    // The limit counts as at least 1, so a list with rows prints one or more. With 5000 rows and a
    // limit of 1000, 1000 are kept and 4000 are announced at the end.
    const std::size_t paperRows = static_cast<std::size_t>(std::max(1, FInput.MaxDetailRows));
    const std::size_t keptRows = std::min(paperRows, order.size());
    auto kept = [this, &order](std::size_t R) { return FRows->Row(order[R]); };
    const qint64 more = count - static_cast<qint64>(keptRows);
    if (more > 0) {
        // Set here and not reset by later lists, so DrawReport can tell its caller that some list
        // was cut.
        FListsCut = true;
    }

    // The texts of the kept rows, and the columns sized to their widest text.
    const bool byFilter = Kind == KindSignature;
    const bool grouped = Kind == KindDevice || Kind == KindSignature;
    std::vector<TDetailCells> cells;
    cells.reserve(keptRows);
    QString previousKey;
    for (std::size_t r = 0; r < keptRows; ++r) {
        const TDetailRow k = kept(r);
        const QString group = byFilter ? k.SigName : k.DeviceName;
        cells.push_back(DetailCells(k, static_cast<qint64>(r) + 1, byFilter, group, bool(FInput.PhyText)));
    }
    auto table = std::make_shared<TDetailTable>();
    table->HeadFont = Font(FLayout, FLayout.TextPointSize - 1, true);
    table->RowFont = Font(FLayout, FLayout.TextPointSize - 1);
    table->Line = FLayout.LineColor;
    table->HeadFill = FLayout.HeadFill;
    // The framed object whose lines follow the groups: the first name column for the device and signature
    // lists, the signature column of the device band for the other lists.
    table->FramedColumn = grouped ? 1 : 2;
    for (std::size_t c = 0; c < kDetailColumns; ++c) {
        // For the signature list 3 - c swaps heads 1 and 2, to match DetailCells, which gets the
        // signature name as the group text there.
        const std::size_t head = byFilter && (c == 1 || c == 2) ? 3 - c : c;
        table->Heads << QString::fromLatin1(kDetailHeads[head]);
    }
    QPaintDevice* device = FEngine->Device();
    const QFontMetricsF headMetrics = MetricsOn(table->HeadFont, device);
    const QFontMetricsF rowMetrics = MetricsOn(table->RowFont, device);
    std::vector<double> need = TextNeeds(headMetrics, table->Heads);
    // The advances are kept because the heights and wraps below need them again, once the columns
    // have their widths.
    std::vector<std::array<double, kDetailColumns>> advances(cells.size());
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < kDetailColumns; ++c) {
            advances[r][c] = rowMetrics.horizontalAdvance(cells[r][c]);
            // need starts with the heads, so a column asks for at least its head's width even when
            // its texts are short.
            need[c] = std::max(need[c], advances[r][c] + 2 * kCellPadding + 2);
        }
    }
    const double width = FEngine->Metrics().Width;
    std::vector<bool> flexible(kDetailColumns, false);
    flexible[1] = flexible[2] = true;
    // The page width is also the limit for one column, so a single long name cannot ask for more
    // than the whole page; the two name columns then give way and wrap.
    table->Widths = FitColumns(need, width, flexible, width, kNameColumnMin);
    double headText = 0;
    for (std::size_t c = 0; c < kDetailColumns; ++c) {
        const QString& head = table->Heads[static_cast<qsizetype>(c)];
        const double advance = headMetrics.horizontalAdvance(head);
        const double inner = table->Widths[c] - 2 * kCellPadding;
        headText = std::max(headText, TextHeight(headMetrics, head, advance, table->Widths[c]));
        table->HeadWraps.push_back(advance <= inner ? 0 : WrapFlags(headMetrics, head, inner));
    }
    // The band is never lower than the layout's column head; the 4 keeps wrapped text off the
    // lines.
    table->HeadHeight = std::max(FLayout.Band_ColumnHead, headText + 4);
    // Each row as tall as its most wrapped cell; how each wider cell wraps is kept for the drawing.
    std::vector<double> heights(cells.size());
    std::vector<std::array<int, kDetailColumns>> wraps(cells.size());
    for (std::size_t r = 0; r < cells.size(); ++r) {
        double h = 0;
        for (std::size_t c = 0; c < kDetailColumns; ++c) {
            // Uses the same inner width and advances as the wrap choice below, so the height fits
            // the lines that CellText later draws.
            h = std::max(h, TextHeight(rowMetrics, cells[r][c], advances[r][c], table->Widths[c]));
            const double inner = table->Widths[c] - 2 * kCellPadding;
            wraps[r][c] = advances[r][c] <= inner ? 0 : WrapFlags(rowMetrics, cells[r][c], inner);
        }
        heights[r] = std::max(FLayout.Band_DetailRow, h + 4);
    }

    const std::shared_ptr<const TDetailTable> shared = table;
    const QString rowBand = byFilter ? QStringLiteral("Band_DeteilMDSFilter") : QStringLiteral("Band_DeteilDevice");
    const double footer = FEngine->Metrics().FooterHeight;
    PrintDetailHead(Kind, title, shared);
    int i = 0; // rows on this page since the column head
    for (std::size_t r = 0; r < keptRows; ++r) {
        // A page that cannot take the row is left; the next repeats the list's name and the column heads.
        if (i > 0 && FEngine->FreeSpace() < heights[r]) {
            FEngine->NewPage();
            PrintDetailHead(Kind, title + QStringLiteral(" (continued)"), shared);
            i = 0;
        }
        const QString groupValue = grouped ? cells[r][1] : QString();
        TDetailCells rowCells = cells[r];
        // The first row of a page names its group even when the group goes on from the page
        // before. Only the copy is blanked; cells[r] is still read for the group.
        if (grouped && i > 0 && groupValue == previousKey) {
            rowCells[1].clear(); // a repeated group is left blank
        }
        const bool last = r + 1 == keptRows;
        const QString nextKey = last ? QString() : FRows->Key(order[r + 1], Kind);
        TFrameLines frame{true, true, false, last};
        // Opens and closes the frame around a group. For the groups A, A, B the first row gets the
        // top, the second the bottom because B follows, and the third both. This needs Key to give
        // the same text as the name cell.
        if (groupValue != previousKey) {
            frame.Top = true;
            if (groupValue != nextKey) {
                frame.Bottom = true;
            }
            previousKey = groupValue;
        } else if (groupValue != nextKey) {
            frame.Bottom = true;
        }
        // The last row of a page closes the frame: near the footer, or when the next row goes to the next page.
        if (FEngine->FreeSpace() < footer + FLayout.DetailCloseThreshold ||
            (!last && FEngine->FreeSpace() - heights[r] < heights[r + 1])) {
            frame.Bottom = true;
        }
        if (i == 0) {
            frame.Top = true;
        }
        QStringList printed;
        if (FEngine->KeepsPrinted()) {
            printed = QStringList(rowCells.begin(), rowCells.end());
        }
        PrintBand(
            rowBand, heights[r],
            [shared, rowCells, frame, wrap = wraps[r]](QPainter& P, const QRectF& A) {
                const auto cols = ColumnsOf(A, shared->Widths);
                P.setFont(shared->RowFont);
                // The lines of all cells in one go: one path per row instead of one per line.
                TLines lines;
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    // Only the framed column leaves out lines inside a group; the others are boxed
                    // in every row.
                    AddFrameLines(cols[c], static_cast<int>(c) == shared->FramedColumn ? frame : kAllLines, lines);
                }
                DrawLines(P, lines, shared->Line);
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    CellText(P, cols[c], rowCells[c], c == 1 || c == 2 ? Qt::AlignLeft : Qt::AlignCenter, wrap[c]);
                }
            },
            frame, printed);
        ++i;
    }
    if (more > 0) {
        const QString text = QChar(0x2026) + QStringLiteral(" %1 more rows in %2").arg(more).arg(FInput.FullListsPlace);
        PrintBand(QStringLiteral("Band_MoreRows"), FLayout.Band_ListTitle,
                  [this, text](QPainter& P, const QRectF& A) {
                      P.setFont(Font(FLayout, FLayout.TextPointSize, true));
                      P.setPen(Qt::black);
                      P.drawText(A.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
                  },
                  {}, {text});
    }
    return true;
}

namespace {

bool BuildPages(const TReportInput& Input, TReportBuild& Build, TBandEngine& Engine, QString* Error) {
    Engine.NewPage();
    bool ok = Build.ReportManualBuild(QStringLiteral("Page1"));
    // The list page is opened only when a list is chosen, so a report without lists does not get
    // an extra page.
    if (ok && Input.AttackPart && Input.Options.DetailMethods != 0) {
        Engine.NewPage();
        ok = Build.ReportManualBuild(QStringLiteral("Page4"));
    }
    // Finish runs after a failure as well, and it runs while Build still exists, which the
    // closures need because many of them hold its this pointer.
    Engine.Finish();
    if (!ok && Error != nullptr) {
        *Error = Build.LastError();
    }
    return ok;
}

// The PDF writer compresses every page through a fresh 16 MiB buffer. By default glibc gives such a buffer back to
// the system after each page and faults it in anew for the next, which on a long report costs a third of the
// drawing; the report process keeps it in its heap instead.
void KeepPageBuffersInHeap() {
#if defined(__GLIBC__)
    // A static initialiser runs once per process, also with several threads. A failure costs only
    // speed, so the result is not used. The threshold of 32 MiB lies above the 16 MiB buffer,
    // which makes malloc take it from the heap.
    static const bool tuned = [] {
        return mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1 && mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024) == 1;
    }();
    static_cast<void>(tuned);
#endif
}

TPageMetrics MetricsOf(const TReportLayout& Layout) {
    return {Layout.ContentWidth(), Layout.ContentHeight(), Layout.FooterHeight()};
}

} // namespace

bool DrawReport(const TReportInput& Input, QPagedPaintDevice& Device, QPainter& Painter, QString* Error,
                const TReportLayout& Layout, TPdfOutput* Output) {
    TBandEngine engine(MetricsOf(Layout), &Device, &Painter, QPointF(Layout.MarginLeft, Layout.MarginTop));
    engine.SetKeepPrinted(false);
    const QString printed =
        FormatDateTime(QStringLiteral("yyyy.MM.dd  hh:nn"),
                       ToDateValue(Input.PrintTime.isValid() ? Input.PrintTime : QDateTime::currentDateTime()));
    engine.SetPageFooter([&Layout, printed](QPainter& P, const QRectF& A, int Page, int Pages) {
        P.setPen(QPen(Layout.LineColor, 0.6));
        P.drawLine(A.topLeft() + QPointF(0, 3), A.topRight() + QPointF(0, 3));
        P.setFont(Font(Layout, Layout.TextPointSize - 1));
        P.setPen(Qt::black);
        P.drawText(A.adjusted(0, 5, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, printed);
        P.drawText(A.adjusted(0, 5, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Page %1 of %2").arg(Page).arg(Pages));
    });
    TReportBuild build(Input, Layout, &engine, Output != nullptr ? Output->FullLists : nullptr);
    const bool ok = BuildPages(Input, build, engine, Error);
    if (Output != nullptr) {
        Output->ListsCut = build.ListsCut();
        Output->Pages = engine.Page();
    }
    return ok;
}

bool WriteReportPdf(const TReportInput& Input, const QString& FileName, QString* Error, const TReportLayout& Layout,
                    TPdfOutput* Output) {
    // QSaveFile writes to a temporary file and replaces FileName only on commit, so a report that
    // fails leaves an existing file as it was.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot write %1: %2").arg(FileName, file.errorString());
        }
        return false;
    }
    KeepPageBuffersInHeap();
    bool ok = false;
    {
        // The inner block ends the painter and the writer before the commit, so that neither can
        // still write to the file once it is closed.
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // No margins and 96 dots per inch, so that one drawing unit is 1/96 inch; the layout's own
        // margins are added in DrawReport as the origin given to the engine.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(96);
        writer.setTitle(Input.Options.Title);
        writer.setCreator(QStringLiteral("Kroleth"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            if (Error != nullptr) {
                *Error = QStringLiteral("cannot paint on %1").arg(FileName);
            }
            file.cancelWriting();
            return false;
        }
        ok = DrawReport(Input, writer, painter, Error, Layout, Output);
        painter.end();
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot write %1: %2").arg(FileName, file.errorString());
        }
        return false;
    }
    return true;
}

std::optional<std::vector<TPrintedBand>> PlaceReport(const TReportInput& Input, const TReportLayout& Layout,
                                                     QString* Error) {
    // With neither device nor painter the bands are placed but not drawn. Unlike DrawReport, this
    // does not turn off the keeping of printed bands, since they are the result.
    TBandEngine engine(MetricsOf(Layout), nullptr, nullptr);
    TReportBuild build(Input, Layout, &engine, nullptr);
    if (!BuildPages(Input, build, engine, Error)) {
        return std::nullopt;
    }
    return engine.Printed();
}

bool BuildReportCsv(const TReportInput& Input, TCsvWriter& Csv, QString* Error) {
    const TReportLayout layout;
    // The missing engine makes WritesLists true, so the chosen lists are written in full and
    // MaxDetailRows has no effect. The default layout only satisfies the constructor; nothing is
    // drawn with it.
    TReportBuild build(Input, layout, nullptr, &Csv);
    // A CSV report holds only the detail lists: the summary page is not built.
    bool ok = true;
    if (Input.AttackPart && Input.Options.DetailMethods != 0) {
        ok = build.ReportManualBuild(QStringLiteral("Page4"));
    }
    if (!ok && Error != nullptr) {
        *Error = build.LastError();
    }
    return ok;
}

} // namespace kro::reporter
