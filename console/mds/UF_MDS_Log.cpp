/*
 * Shows the detail log of one detection: a grid of the packets sampled for it and a chart of its
 * dropped packets per second. Execute reads both on a background job through ReadLogData and opens
 * the window when the rows have arrived; LoadDetailLog and Load_DropSum read one part each,
 * directly. ShowDetailLog decodes the sample blobs into rows and lays out the columns by
 * signature, and ShowDropSum turns the minute sums into a TDropChart that DrawChart paints. The
 * log kind is taken from the first sample, so the columns can be set up just after decoding.
 */
#include "console/mds/UF_MDS_Log.h"

#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/mds/UF_Whois.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/U_CommonConst.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>

namespace kro::console {

namespace {

// The role that Cell fills and the model sorts by; it keeps the sort value apart from the
// displayed text.
constexpr int kSortRole = Qt::UserRole + 1;

// A cell whose sort value is its number when it reads as one, else its text.
QStandardItem* Cell(const QString& Text) {
    auto* item = new QStandardItem(Text);
    bool number = false;
    const qint64 value = Text.toLongLong(&number);
    // Port "80" thus sorts before "443", while as text it would come after it. A MAC address or a
    // protocol name does not read as a number and sorts as text.
    item->setData(number ? QVariant(value) : QVariant(Text), kSortRole);
    return item;
}

// Captions by column index. SetUpColumns starts from them and replaces them for the signatures
// that have a layout of their own.
const char* const kDesignCaptions[TFM_MDS_Log::lcColumnCount] = {
    "", "Source Addr", " Dest IP", "Source Port", "  Dest Port", "Duplicate", ""};

void LogLoad(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogDebug, Where, Text);
}

// DetectDate counts days from 30 December 1899, so 45292 is 1 January 2024. The constructor
// derives both table names from this day.
QDate DetectionDay(int DetectDate) {
    return QDate(1899, 12, 30).addDays(DetectDate);
}

// How many minutes' times the area chart names below it.
constexpr qsizetype kAreaTimeLabels = 6;

// A whole 1-2-5 step that divides 0..Top into at most five intervals.
double WholeTickStep(double Top) {
    // Tries 1, 2, 5, 10, 20, 50 and so on until at most five steps cover Top. For 990, step 100
    // gives 9.9 intervals and step 200 gives 4.95, so the result is 200. A Top of 5 or less gives
    // 1.
    double step = 1;
    for (double decade = 1;; decade *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            step = m * decade;
            if (Top / step <= 5) {
                return step;
            }
        }
    }
}

} // namespace

// Turns sums per minute into chart values in a common unit. The unit is chosen by the peak, so the
// values share one suffix and stay comparable.
TDropChart MakeDropChart(const std::vector<std::pair<QString, qint64>>& Minutes) {
    TDropChart chart;
    double peak = 0;
    for (const auto& [label, sum] : Minutes) {
        chart.Labels << label;
        // The sum of a minute becomes a rate per second by whole division: 150 packets give 2, and
        // fewer than 60 give 0.
        chart.Values.push_back(static_cast<double>(sum / 60));
        peak = std::max(peak, chart.Values.back());
    }
    // Up to ten minutes are drawn as bars, more as an area.
    chart.Bars = Minutes.size() <= 10;
    double unit = 1;
    // The limits are exclusive: a peak of exactly 1000 keeps plain numbers, and 1001 is the first
    // to be shown in K.
    if (peak > 1e9) {
        unit = 1e9;
        chart.Suffix = QStringLiteral("G");
    } else if (peak > 1e6) {
        unit = 1e6;
        chart.Suffix = QStringLiteral("M");
    } else if (peak > 1000) {
        unit = 1000;
        chart.Suffix = QStringLiteral("K");
    }
    for (double& v : chart.Values) {
        v /= unit;
    }
    // Leaves a tenth of headroom above the peak. A peak of 2,500,000 has the unit 1e6 and gives
    // 2.5 with the suffix M and an axis up to 2.75. Without minutes the result is 0, which
    // DrawChart raises to 1.
    chart.AxisMax = peak / unit * 1.1;
    return chart;
}

TFM_MDS_Log::TFM_MDS_Log(QWidget* Owner, const TDetectionRow& Detection, TMdsLogHooks Hooks)
    : QDialog(Owner), FDetection(Detection), FHooks(std::move(Hooks)) {
    setObjectName(QStringLiteral("FM_MDS_Log"));
    // Without a given database the data module's server database is used. With no data module or
    // session it stays null, and the load methods then show nothing.
    if (FHooks.Database == nullptr) {
        TeDM* dm = eDM();
        if (dm != nullptr && dm->Sessions() != nullptr) {
            FHooks.Database = &dm->Sessions()->Server();
        }
    }
    if (!FHooks.Info) {
        // The message belongs to the parent widget, because Execute reports a missing log before
        // this window has been opened.
        FHooks.Info = [this](const QString& Caption, const QString& Text) {
            QApplication::beep();
            QMessageBox::information(parentWidget(), Caption, Text);
        };
    }
    if (!FHooks.Whois) {
        FHooks.Whois = [](QWidget* Owner, const QString& Host) {
            TWhoisHooks hooks;
            // The data module is looked up when the query is asked for, not when the hook is made,
            // and may be missing by then.
            TeDM* dm = eDM();
            hooks.Options = dm != nullptr ? &dm->Options() : nullptr;
            TFM_Whois::Execute(Owner, Host, hooks);
        };
    }
    const QDate day = DetectionDay(Detection.DetectDate);
    // Samples and drop sums lie in tables by day, so the detection's own day picks the pair to
    // read, not today's date.
    FLogTable = TableNames::Dated(QStringLiteral("MDSL_"), day);
    FSumTable = TableNames::Dated(QStringLiteral("MDSS_"), day);
    setWindowTitle(QStringLiteral("  ") + Detection.DeviceName + QStringLiteral(" / ") + Detection.Sig_Name +
                   QStringLiteral(" log"));

    auto* layout = new QVBoxLayout(this);
    auto* header = new QGridLayout;
    La_Signature = new QLabel(Detection.Sig_Name, this);
    La_DetectTime = new QLabel(Detection.DetectTime, this);
    La_EndTime = new QLabel(Detection.EndTime, this);
    La_SourceAddr = new QLabel(QStringLiteral("Source Addr :"), this);
    La_SrcIP = new QLabel(this);
    header->addWidget(new QLabel(QStringLiteral("Signature :"), this), 0, 0);
    header->addWidget(La_Signature, 0, 1);
    header->addWidget(new QLabel(QStringLiteral("Detect Time :"), this), 0, 2);
    header->addWidget(La_DetectTime, 0, 3);
    header->addWidget(La_SourceAddr, 1, 0);
    header->addWidget(La_SrcIP, 1, 1);
    header->addWidget(new QLabel(QStringLiteral("End Time :"), this), 1, 2);
    header->addWidget(La_EndTime, 1, 3);
    layout->addLayout(header);
    // For these signatures the source is identified by its MAC address. Otherwise the IP address
    // is shown, and hidden together with its caption when it reads "ANY". The label text is set in
    // both cases, because ShowDetailLog hands it to the decoder.
    if (IsMacSourceSignature(Detection.Sig_code)) {
        La_SrcIP->setText(Detection.SrcMac);
    } else {
        La_SrcIP->setText(Detection.SrcAddr);
        const bool any = Detection.SrcAddr.toUpper() == QLatin1String("ANY");
        La_SourceAddr->setVisible(!any);
        La_SrcIP->setVisible(!any);
    }

    FModel = new QStandardItemModel(0, lcColumnCount, this);
    cxGrid1 = new QTableView(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setModel(FModel);
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->verticalHeader()->hide();
    // Column 1 sorts by the hidden address number, the others by their own values.
    FModel->setSortRole(kSortRole);
    cxGrid1->setSortingEnabled(true);
    // No sort column at the start: the rows keep the order in which they were read until a header
    // is clicked.
    cxGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sorting moves the items together with their backgrounds, so the bands have to be laid anew
    // for the new order.
    connect(FModel, &QStandardItemModel::layoutChanged, this, [this] { BandRows(); });
    // The view reports the cell under the mouse without a pressed button just while tracking is
    // on; the whois entry of the menu depends on it.
    cxGrid1->setMouseTracking(true);
    connect(cxGrid1, &QTableView::entered, this, [this](const QModelIndex& Index) { CellHovered(Index); });
    PopupMenu1 = new QMenu(this);
    WhoisSourceIP = PopupMenu1->addAction(QStringLiteral("Who is-Source IP"));
    WhoisSourceIP->setObjectName(QStringLiteral("WhoisSourceIP"));
    WhoisSourceIP->setVisible(false);
    connect(WhoisSourceIP, &QAction::triggered, this, [this] { WhoisSourceIPClick(); });
    WhoisDestIP = PopupMenu1->addAction(QStringLiteral("Who is-Destination IP"));
    WhoisDestIP->setObjectName(QStringLiteral("WhoisDestIP"));
    PopupMenu1->addSeparator();
    Copy_SrcIP = PopupMenu1->addAction(QStringLiteral("Copy"));
    Copy_SrcIP->setObjectName(QStringLiteral("Copy_SrcIP"));
    connect(Copy_SrcIP, &QAction::triggered, this, [this] { Copy_SrcIPClick(); });
    cxGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cxGrid1, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& At) { PopupMenu1->popup(cxGrid1->viewport()->mapToGlobal(At)); });
    layout->addWidget(cxGrid1, 1);
    La_Footer = new QLabel(this);
    La_Footer->setObjectName(QStringLiteral("La_Footer"));
    layout->addWidget(La_Footer);
    Chart1 = new QChartView(new QChart, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->chart()->setTitle(QStringLiteral("Drop Packet / Sec"));
    Chart1->chart()->legend()->hide();
    Chart1->setMinimumHeight(220);
    layout->addWidget(Chart1);
    resize(760, 600);
}

TFM_MDS_Log::~TFM_MDS_Log() = default;

void TFM_MDS_Log::Execute(QWidget* Owner, const TDetectionRow& Detection, TMdsLogHooks Hooks) {
    // The window is modal only once its read ended: a detection asked for before then replaces the one still read,
    // so that the windows do not open one over the other.
    if (Owner != nullptr) {
        // Just direct children that are still reading are deleted; a window whose read has ended
        // is left alone. findChildren returns a list of its own, so deleting while walking it does
        // not disturb the loop.
        for (TFM_MDS_Log* earlier : Owner->findChildren<TFM_MDS_Log*>(Qt::FindDirectChildrenOnly)) {
            if (earlier->Reading()) {
                delete earlier;
            }
        }
    }
    auto* form = new TFM_MDS_Log(Owner, Detection, std::move(Hooks));
    form->setAttribute(Qt::WA_DeleteOnClose);
    // Without a database there is nothing to read: ShowDetailLog returns false without a message
    // and the form is discarded unopened.
    if (form->FHooks.Database == nullptr) {
        form->ShowDetailLog({});
        form->deleteLater();
        return;
    }
    // A database object of the read's own: a read that outlives the console does not use the data module's.
    auto db = std::make_shared<TKroDatabase>(form->FHooks.Database->Settings());
    // The work function captures copies and the shared database object but not the form, so the
    // reading thread touches no widget. The second function gets the result and fills the window.
    form->FLoadJob.Start([db, log = form->FLogTable, sums = form->FSumTable, device = Detection.Device_ID,
                          seq = Detection.SeqNo] { return ReadLogData(*db, log, sums, device, seq, true, true); },
                         [form](TLogData Data) {
                             // No samples means that the window is not opened. The form is deleted
                             // later rather than at once, because this runs in a callback of the
                             // job that the form itself holds.
                             if (!form->ShowDetailLog(Data)) {
                                 form->deleteLater();
                                 return;
                             }
                             form->ShowDropSum(Data);
                             // Opened after the grid and the chart are filled; open() makes the
                             // window modal and returns at once.
                             form->open();
                         });
}

// Uses its arguments and no member, so it can run on another thread with a database object of its
// own. Samples and Sums choose the parts to read. A failed query is logged and leaves its list
// empty, without stopping the other part.
TFM_MDS_Log::TLogData TFM_MDS_Log::ReadLogData(TKroDatabase& Database, const QString& LogTable, const QString& SumTable,
                                               qint64 DeviceID, qint64 SeqNo, bool Samples, bool Sums) {
    TLogData data;
    if (Samples) {
        TKroQuery q(Database, QStringLiteral("read the samples of a detection"));
        // The table name changes by day and SQL cannot bind a name as a parameter, so it goes to
        // Prepare apart from the bound values. The order by iNo decides which sample comes first,
        // and that one sets the log kind.
        const QString sql = QStringLiteral("SELECT LogType, LogDATA FROM [TableName]"
                                           " WHERE (DEVICE_ID=:pDEVICE_ID) AND (SeqNo=:pSeqNo) ORDER BY iNo");
        if (!q.Prepare(sql, LogTable) || !q.Bind(QStringLiteral("pDEVICE_ID"), DeviceID) ||
            !q.Bind(QStringLiteral("pSeqNo"), SeqNo) || !q.Exec()) {
            LogLoad(QStringLiteral("FM_MDS_Log.LoadDetailLog"), q.LastError());
        } else {
            while (q.Next()) {
                data.Samples.emplace_back(q.Value(QStringLiteral("LogType")).toInt(),
                                          q.Value(QStringLiteral("LogDATA")).toByteArray());
            }
        }
    }
    if (Sums) {
        TKroQuery q(Database, QStringLiteral("read the drop sums of a detection"));
        // Ordered by time, since the chart places the sums by their position in the list.
        const QString sql = QStringLiteral("SELECT SvTime, DropSum FROM [TableName]"
                                           " WHERE (DEVICE_ID=:pDEVICE_ID) AND (SeqNo=:pSeqNo) ORDER BY SvTime");
        if (!q.Prepare(sql, SumTable) || !q.Bind(QStringLiteral("pDEVICE_ID"), DeviceID) ||
            !q.Bind(QStringLiteral("pSeqNo"), SeqNo) || !q.Exec()) {
            WriteExceptionLog(LogError, QStringLiteral("FM_MDS_Log.Load_DropSum : ") + q.LastError());
        } else {
            while (q.Next()) {
                data.DropSums.emplace_back(q.Value(QStringLiteral("SvTime")).toLongLong(),
                                           q.Value(QStringLiteral("DropSum")).toLongLong());
            }
        }
    }
    return data;
}

// Reads the samples alone, on the calling thread, and shows them. The result is false when there
// is no database or no sample.
bool TFM_MDS_Log::LoadDetailLog() {
    return ShowDetailLog(FHooks.Database != nullptr ? ReadLogData(*FHooks.Database, FLogTable, FSumTable,
                                                                  FDetection.Device_ID, FDetection.SeqNo, true, false)
                                                    : TLogData{});
}

// Replaces the former rows. False means that there is nothing to show; with a database present the
// operator is told so, without one the method returns silently.
bool TFM_MDS_Log::ShowDetailLog(const TLogData& Data) {
    FRows.clear();
    FModel->removeRows(0, FModel->rowCount());
    if (FHooks.Database == nullptr) {
        return false;
    }
    // Declared outside the loop, so that one counter serves the samples of the whole log instead
    // of starting again with each blob.
    int counter = 0;
    bool first = true;
    for (const auto& [type, blob] : Data.Samples) {
        if (first) {
            // The first row decides the kind and the header for all.
            FType = MdsLogTypeOf(type);
            first = false;
        }
        // The decoder gets a view of the blob's bytes, not a copy; the blob stays alive in Data
        // during the call.
        AppendMdsLogRows(
            FRows, FDetection.Sig_code, FType,
            {reinterpret_cast<const std::uint8_t*>(blob.constData()), static_cast<std::size_t>(blob.size())}, counter,
            La_SrcIP->text());
    }
    if (Data.Samples.empty()) {
        FHooks.Info(La_Signature->text() + QStringLiteral(" log view"), QStringLiteral("There is no detail log."));
        return false;
    }
    // Comes after the decoding loop, because the layout for signature 5 depends on the log kind
    // found there.
    SetUpColumns();
    for (const TMdsLogRow& r : FRows) {
        QList<QStandardItem*> items;
        // The items are appended in the order of the grid's columns: five texts, then the count,
        // then the address number that stays hidden.
        for (const QString& text : {r.Protocol, r.SrcIP, r.DestIP, r.SrcPort, r.DestPort}) {
            items << Cell(text);
        }
        items << Cell(MdsLogCountText(FType.Kind, r.DupCount));
        items << Cell(QString::number(r.IP));
        items[lcSrcIP]->setData(r.IP, kSortRole);
        FModel->appendRow(items);
    }
    // Appending rows does not signal a layout change, so the banding is called here by hand.
    BandRows();
    // The grid's footer: the row count and the sum of the count column.
    qint64 sum = 0;
    // Sums the counts of the decoded rows, not the cell texts, so the total also holds where the
    // count column is hidden.
    for (const TMdsLogRow& r : FRows) {
        sum += r.DupCount;
    }
    const QLocale english(QLocale::English);
    La_Footer->setText(
        QStringLiteral("Count : %1     Sum : %2").arg(english.toString(qint64(FRows.size())), english.toString(sum)));
    return true;
}

// Picks captions and visible columns by signature code. The cells keep their fixed places, and
// just their meaning changes: under signature 4 the source address column carries a MAC, for
// example. Codes without a case keep the design captions with six columns visible.
void TFM_MDS_Log::SetUpColumns() {
    struct TLayout {
        const char* Captions[6]; // nullptr: hidden
    };
    TLayout l{{"", kDesignCaptions[1], kDesignCaptions[2], kDesignCaptions[3], kDesignCaptions[4], kDesignCaptions[5]}};
    switch (FDetection.Sig_code) {
    case 4:
        l = {{"No", "Source MAC", nullptr, nullptr, nullptr, "Count"}};
        break;
    case 5:
        l = FType.Kind == kMdsLogKindPairs
                ? TLayout{{"No", "Victim MAC", "Spoofing IP", "IP Owner MAC", nullptr, nullptr}}
                : TLayout{{"No", "Attack MAC", "Sender IP", "Spoofing IP", "IP Owner MAC", "Opcode"}};
        break;
    case 7:
    case 9:
    case 13:
        l = {{"No", "Op Code", "Target MAC", "Sender IP", "Target IP", nullptr}};
        break;
    case 8:
        l = {{"No", " MAC", " Duplicate IP", " Owner MAC", nullptr, nullptr}};
        break;
    case 11:
        l = {{"No", "Attack MAC", "IP", nullptr, nullptr, nullptr}};
        break;
    default:
        break;
    }
    // Visibility is set for both outcomes, so a column hidden by an earlier call comes back when
    // the new layout names it.
    for (int c = 0; c < 6; ++c) {
        FModel->setHeaderData(c, Qt::Horizontal,
                              l.Captions[c] != nullptr ? QString::fromLatin1(l.Captions[c]) : QString());
        cxGrid1->setColumnHidden(c, l.Captions[c] == nullptr);
    }
    // This column has no entry in the layouts and stays hidden for each signature.
    cxGrid1->setColumnHidden(lcIP, true);
}

bool TFM_MDS_Log::ColumnHidden(int Column) const {
    return cxGrid1->isColumnHidden(Column);
}

QString TFM_MDS_Log::ColumnCaption(int Column) const {
    return FModel->headerData(Column, Qt::Horizontal).toString();
}

// The counterpart of LoadDetailLog for the chart: reads the drop sums alone, on the calling
// thread. Without a database the chart is drawn empty.
void TFM_MDS_Log::Load_DropSum() {
    ShowDropSum(FHooks.Database != nullptr ? ReadLogData(*FHooks.Database, FLogTable, FSumTable, FDetection.Device_ID,
                                                         FDetection.SeqNo, false, true)
                                           : TLogData{});
}

void TFM_MDS_Log::ShowDropSum(const TLogData& Data) {
    std::vector<std::pair<QString, qint64>> minutes;
    for (const auto& [svTime, sum] : Data.DropSums) {
        const QDateTime at = ToQDateTime(PackedTime64ToDateTime(svTime));
        // One sum a minute: the minute names it, and its label fits under its bar.
        minutes.emplace_back(at.toString(QStringLiteral("hh:mm")), sum);
    }
    FChart = MakeDropChart(minutes);
    DrawChart();
}

// Rebuilds the chart from FChart, so it can be called again after new data. Series and axes have
// to be added to the chart before a series is attached to an axis, which sets the order of the
// calls in both branches.
void TFM_MDS_Log::DrawChart() {
    QChart* chart = Chart1->chart();
    chart->removeAllSeries();
    // removeAllSeries deletes the series, but removeAxis hands the axis back to the caller, so it
    // has to be deleted here.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* left = new QValueAxis;
    // A detection without drops has an axis maximum of 0, and a range from 0 to 0 could not be
    // drawn.
    const double top = std::max(FChart.AxisMax, 1.0);
    left->setRange(0, top);
    left->setLabelFormat(FChart.Suffix.isEmpty() ? QStringLiteral("%.0f") : QStringLiteral("%.2f ") + FChart.Suffix);
    if (FChart.Suffix.isEmpty()) {
        // Packets per second as whole numbers: ticks a whole step apart, so that no two labels read alike.
        const double step = WholeTickStep(top);
        // The top is rounded up to a whole step: a peak of 900 gives 990, step 200 and an axis
        // that ends at 1000, so the last tick lies on the upper edge.
        left->setRange(0, std::ceil(top / step) * step);
        left->setTickType(QValueAxis::TicksDynamic);
        left->setTickAnchor(0);
        left->setTickInterval(step);
    }
    if (FChart.Bars) {
        auto* set = new QBarSet(QStringLiteral("Drop"));
        for (const double v : FChart.Values) {
            *set << v;
        }
        auto* series = new QBarSeries;
        series->append(set);
        chart->addSeries(series);
        // At most ten bars: their times read across, where turned labels had no room below the chart.
        auto* bottom = new QBarCategoryAxis;
        bottom->append(FChart.Labels);
        chart->addAxis(bottom, Qt::AlignBottom);
        chart->addAxis(left, Qt::AlignLeft);
        series->attachAxis(bottom);
        series->attachAxis(left);
    } else {
        auto* series = new QAreaSeries;
        // The area does not own its line.
        auto* upper = new QLineSeries(series);
        for (std::size_t i = 0; i < FChart.Values.size(); ++i) {
            upper->append(static_cast<double>(i), FChart.Values[i]);
        }
        series->setUpperSeries(upper);
        chart->addSeries(series);
        // The minutes' times under the area, as many as read side by side.
        auto* bottom = new QCategoryAxis;
        // The points lie at 0, 1, 2 and so on, so the last is at the count minus one. The lower
        // limit of 1 keeps the range from collapsing.
        bottom->setRange(0, std::max<double>(1, static_cast<double>(FChart.Values.size()) - 1));
        bottom->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        // Rounds up, so that no more than six labels come out: 61 minutes give 66 / 6 = 11 and
        // labels at 0, 11, 22, 33, 44 and 55. The step in the loop is at least 1, so the loop
        // ends.
        const qsizetype every = (FChart.Labels.size() + kAreaTimeLabels - 1) / kAreaTimeLabels;
        for (qsizetype i = 0; i < FChart.Labels.size(); i += std::max<qsizetype>(every, 1)) {
            bottom->append(FChart.Labels[i], static_cast<double>(i));
        }
        chart->addAxis(bottom, Qt::AlignBottom);
        chart->addAxis(left, Qt::AlignLeft);
        series->attachAxis(bottom);
        series->attachAxis(left);
    }
}

void TFM_MDS_Log::BandRows() {
    // Bands of five rows as shown, whatever the order: light grey, then white.
    static const QColor kGrey(239, 238, 229);
    for (int row = 0; row < FModel->rowCount(); ++row) {
        // Rows 0 to 4 are grey, 5 to 9 white, 10 to 14 grey again.
        const QBrush band = (row / 5) % 2 == 0 ? QBrush(kGrey) : QBrush(Qt::white);
        for (int column = 0; column < FModel->columnCount(); ++column) {
            // Cells that already have the right colour are skipped, which saves a change signal
            // for each of them.
            if (QStandardItem* item = FModel->item(row, column); item != nullptr && item->background() != band) {
                item->setBackground(band);
            }
        }
    }
}

// Keeps the menu's whois entry in step with the cell under the mouse. A valid address, from
// whatever column, is remembered and named in the entry; another text clears it and hides the
// entry.
void TFM_MDS_Log::CellHovered(const QModelIndex& Index) {
    const QString text = Index.isValid() ? Index.data().toString() : QString();
    if (IsValidIPAddress(text)) {
        FWhoisAddress = text;
        WhoisSourceIP->setText(QStringLiteral("Who is-") + text);
        WhoisSourceIP->setVisible(true);
    } else {
        FWhoisAddress.clear();
        WhoisSourceIP->setVisible(false);
    }
}

// Asks about the address remembered from the last hovered cell, which need not be the current cell
// of the grid.
void TFM_MDS_Log::WhoisSourceIPClick() {
    if (!FWhoisAddress.isEmpty() && FHooks.Whois) {
        FHooks.Whois(this, FWhoisAddress);
    }
}

// Copies the shown text of the current cell, whatever its column; without a current cell the
// clipboard stays as it is.
void TFM_MDS_Log::Copy_SrcIPClick() {
    const QModelIndex current = cxGrid1->currentIndex();
    if (current.isValid()) {
        QApplication::clipboard()->setText(current.data().toString());
    }
}

} // namespace kro::console
