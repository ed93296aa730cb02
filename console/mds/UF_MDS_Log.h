#pragma once
// The detail log of one detection: the packet samples the switch reported (MDSL_yyyyMMdd), decoded into a list
// whose columns change meaning with the signature, and the drops per second over time (MDSS_yyyyMMdd) as bars
// or, for more than ten minutes, an area. Modal; main thread only, its reads off it.

#include "console/core/U_BackgroundJob.h"
#include "console/data/UD_DMQueries.h"
#include "console/mds/U_MdsLogDecode.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QStandardItemModel;
class QTableView;

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace kro {
class TKroDatabase;
}

namespace kro::console {

// What the window uses of the console; empty members take the data module's server session and plain boxes.
struct TMdsLogHooks {
    TKroDatabase* Database = nullptr;
    std::function<void(const QString& Caption, const QString& Text)> Info;
    std::function<void(QWidget* Owner, const QString& Host)> Whois;
};

// The drop chart's points after scaling: values divided by the unit (1, 1000, 1e6 or 1e9) named by Suffix.
struct TDropChart {
    QStringList Labels;
    std::vector<double> Values;
    QString Suffix; // "", "K", "M" or "G"
    bool Bars = true;
    double AxisMax = 0;
};
// Per-minute drop sums (label, sum) as drops per second: bars up to 10 points, an area beyond.
TDropChart MakeDropChart(const std::vector<std::pair<QString, qint64>>& Minutes);

class TFM_MDS_Log : public QDialog {
    Q_OBJECT
public:
    enum TLogColumn { lcProtocol, lcSrcIP, lcDestIP, lcSrcPort, lcDestPort, lcCount, lcIP, lcColumnCount };

    TFM_MDS_Log(QWidget* Owner, const TDetectionRow& Detection, TMdsLogHooks Hooks = {});
    ~TFM_MDS_Log() override;

    // What the window reads of the server's tables: the detection's samples (type, data) and its drop sums
    // (packed time, sum). Read on any thread.
    struct TLogData {
        std::vector<std::pair<int, QByteArray>> Samples;
        std::vector<std::pair<qint64, qint64>> DropSums;
    };

    // Reads the detection's tables off the GUI thread, then shows the window (modal to Owner) when it has detail
    // rows, otherwise the information box only; nothing once Owner is gone. The window deletes itself when closed.
    static void Execute(QWidget* Owner, const TDetectionRow& Detection, TMdsLogHooks Hooks = {});
    // A read of the tables runs.
    bool Reading() const { return FLoadJob.Running(); }

    // Fills the list from the day's sample table; false when the detection has no samples (or they cannot be
    // read: logged).
    bool LoadDetailLog();
    void Load_DropSum();

    QStandardItemModel& Model() const { return *FModel; }
    const std::vector<TMdsLogRow>& Rows() const { return FRows; }
    const TDropChart& Chart() const { return FChart; }
    int Kind() const { return FType.Kind; }
    bool ColumnHidden(int Column) const;
    QString ColumnCaption(int Column) const;

    QLabel* La_Signature = nullptr;
    QLabel* La_DetectTime = nullptr;
    QLabel* La_EndTime = nullptr;
    QLabel* La_SourceAddr = nullptr;
    QLabel* La_SrcIP = nullptr;
    QTableView* cxGrid1 = nullptr;
    // Below the grid: "Count : " with the row count, and the sum of the count column.
    QLabel* La_Footer = nullptr;
    QChartView* Chart1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* WhoisSourceIP = nullptr; // shown while the mouse is over an address
    QAction* WhoisDestIP = nullptr;
    QAction* Copy_SrcIP = nullptr;

    // The mouse over a cell: an address there offers "Who is-" with it.
    void CellHovered(const QModelIndex& Index);
    void WhoisSourceIPClick();
    // The focused cell's text to the clipboard.
    void Copy_SrcIPClick();

private:
    static TLogData ReadLogData(TKroDatabase& Database, const QString& LogTable, const QString& SumTable,
                                qint64 DeviceID, qint64 SeqNo, bool Samples, bool Sums);
    bool ShowDetailLog(const TLogData& Data);
    void ShowDropSum(const TLogData& Data);
    void SetUpColumns();
    void BandRows();
    void DrawChart();

    TDetectionRow FDetection;
    TMdsLogHooks FHooks;
    QStandardItemModel* FModel = nullptr;
    std::vector<TMdsLogRow> FRows;
    TMdsLogType FType;
    TDropChart FChart;
    QString FLogTable;
    QString FSumTable;
    QString FWhoisAddress;
    TBackgroundJob<TLogData> FLoadJob{this};
};

} // namespace kro::console
