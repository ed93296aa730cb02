#pragma once
// The alert log view of the main screen's alert page: the open tickets of CurrentAlert and the fixed tickets of
// a chosen day (Alert_yyyyMMdd), each ticket with its management summaries (AlertMgmt_yyyyMMdd) as child rows;
// a pie of the tickets' messages and a bar chart of the tickets per hour; export of the lists; the alarm sound
// switch. It keeps the alert manager's count of tickets nobody has touched yet. Main thread only.

#include "console/alerts/UF_AlertEditor.h"
#include "console/services/U_ConsoleServices.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;
class QTreeView;

QT_BEGIN_NAMESPACE
class QBarSet;
class QChart;
class QPieSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace Ui {
class FM_AlertLogView;
}

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TAlertManager;
class TAppOptions;
class TConsoleBus;
class TDMExporter;
class TDMImages;
class TUserObj;

// The tickets of one list: top-level rows, each with its summaries as child rows. Columns as TAlertColumn.
class TAlertTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TAlertTreeModel(QObject* Parent = nullptr);
    ~TAlertTreeModel() override;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

    static QString Caption(int Column);
    static bool Hidden(int Column);

    void Clear();
    int TicketCount() const { return static_cast<int>(FTickets.size()); }
    // The row of the ticket, or -1.
    int FindTicket(qint64 TicketNo) const;
    // The ticket's row, added at the end when the list has none.
    int FindOrAddTicket(qint64 TicketNo);
    void SetTicket(int Row, const TAlertRow& Cells);
    void SetTicketCell(int Row, int Column, const QVariant& Value);
    void RemoveTicket(int Row);
    const TAlertRow& Ticket(int Row) const;
    // Summaries of a ticket.
    int ChildCount(int Row) const;
    const TAlertRow& Child(int Row, int ChildRow) const;
    bool HasChild(int Row, int SNo) const;
    void AddChild(int Row, const TAlertRow& Cells);
    // The cells of a row of any level.
    const TAlertRow* RowAt(const QModelIndex& Index) const;

private:
    struct TNode;
    TNode* NodeOf(const QModelIndex& Index) const;
    void Reindex();

    std::vector<std::unique_ptr<TNode>> FTickets;
    std::unordered_map<qint64, int> FRowOfTicket;
};

// What the view uses of the console; a test gives its own. Empty members take the console's (the data module,
// the main screen's alert manager, the logged-in operator, the clock).
struct TAlertLogViewHooks {
    TKroDatabase* Database = nullptr;
    TAppOptions* Options = nullptr;
    TConsoleBus* Bus = nullptr;
    TDMExporter* Exporter = nullptr;
    const TDMImages* Images = nullptr;
    std::function<TAlertManager*()> Manager;
    std::function<const TUserObj*()> Operator;
    std::function<bool()> Connected;
    std::function<QDate()> Today;
    // A device's name for the lists: the device list's, else the name of table Device marked "**".
    std::function<QString(int DeviceID)> DeviceName;
    std::function<bool(const QString& File)> OpenInTextEditor;
    std::function<void(const QString& Text)> MessageBox;
    std::function<void()> Beep;
    // Passed to the ticket editor.
    TAlertEditorHooks Editor;
};

class TFM_AlertLogView : public QWidget, public IAlertView {
    Q_OBJECT
public:
    enum TTab { tabCurrent = 0, tabFixed = 1 };
    // The bar chart's radio buttons.
    enum TTimeFilter { tfAll, tfSleep, tfDisconnect, tfHW, tfNoResponse };

    // Made borderless inside Sheet; Screen is the main screen (its alert manager is the view's).
    TFM_AlertLogView(QWidget* Screen, QWidget* Sheet, TAlertLogViewHooks Hooks = {});
    ~TFM_AlertLogView() override;

    // IAlertView
    QWidget* Widget() override { return this; }
    void Refresh() override;
    void SetDateToToday() override;
    void RepaintView() override;
    void ShowSoundState() override;

    // Reloads a tab's list; nothing while a reload runs or the ticket editor is open.
    void RefreshAlerts(int Tab);
    // The day of DE_Date was changed or Refresh pressed.
    void DateChanged();
    // The ticket editor for the focused row of the active list.
    void AddMgmtSummary();
    void BTN_ExportClick();
    void BTN_SoundOnClick();
    // Writes the list's visible columns as the CSV export does; false with Error set when it cannot.
    static bool ExportCSV(const QTreeView& List, const QString& FileName, QString* Error);

    // The left axis's top for the highest hour bar, and the whole-number step of its ticks.
    static int TimeChartAxisMax(int Highest);
    static int TimeChartTickStep(int AxisMax);
    static constexpr int kMaxTimeChartSteps = 10;
    // The pie's label of a message, and its title for a total.
    static QString MessageLabel(const QString& Msg);
    static QString TotalCountText(qint64 Total);

    QTreeView* CurrentList() const;
    QTreeView* FixedList() const;
    TAlertTreeModel& CurrentModel() const { return *FCurrentModel; }
    TAlertTreeModel& FixedModel() const { return *FFixedModel; }
    QAction* AddMgmtSmryAction() const { return MN_AddMgmtSmry; }
    QMenu* Popup() const { return PopupMenu1; }
    // The charts' contents.
    QChart* TimeChart() const;
    QChart* PieChart() const;
    std::vector<int> HourCounts() const;
    QStringList PieLabels() const;
    std::vector<double> PieValues() const;
    int AxisMax() const;
    // The values of the left axis's ticks, from 0 to its top.
    QStringList AxisTickLabels() const;
    const QDate& LastLoadedDate() const { return FLastDate; }
    bool Editing() const { return FEditing; }
    void SetTimeFilter(TTimeFilter Filter);

    std::unique_ptr<Ui::FM_AlertLogView> ui;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TTicketRecord;
    struct TSummaryRecord;

    QTreeView* ActiveList() const;
    TAlertTreeModel& ModelOf(const QTreeView* List) const;
    TAlertManager* Manager() const;
    const TUserObj* Operator() const;
    bool Connected() const;
    QDate Today() const;
    void SendLoad(bool Loaded);

    void LoadCurrentTickets();
    void LoadFixedTickets(const QDate& Day);
    void LoadAlertMgmtData(const QDate& Day);
    void LoadCurrentAlertMgmtData();
    // Fills the pie from Table's messages; the total, or nothing when the table cannot be read.
    std::optional<qint64> LoadMessageSummary(const QString& Table);
    std::optional<std::vector<TTicketRecord>> ReadTickets(const QString& Table, bool Filtered);
    void FillTicketRow(TAlertRow& Row, const TTicketRecord& Record, bool Current);
    static TAlertRow SummaryRow(const TSummaryRecord& Record);
    void ResetTimeChart();
    void SetTimeAxis(int Highest);
    void FillTimeChart(const TAlertTreeModel& Model);
    void UpdateMenuState(const QTreeView* List);
    void ApplyRowChange(TAlertTreeModel& Model, qint64 TicketNo, const TAlertRowChange& Change);
    void SetUpList(QTreeView* List, TAlertTreeModel* Model);
    void SetUpCharts();
    void PC_AlertChange(int Index);
    void ShowContextMenu(QTreeView* List, const QPoint& At);

    TAlertLogViewHooks FHooks;
    QWidget* FScreen = nullptr;
    TAlertTreeModel* FCurrentModel = nullptr;
    TAlertTreeModel* FFixedModel = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* MN_AddMgmtSmry = nullptr;
    QBarSet* Series1 = nullptr;
    QValueAxis* FLeftAxis = nullptr;
    QPieSeries* PieSeries1 = nullptr;
    TTimeFilter FFilter = tfAll;
    bool FRunning = false;
    bool FEditing = false;
    QDate FLastDate;
};

// The view made for the alert page of the main screen.
std::unique_ptr<IAlertView> MakeAlertLogView(QWidget* Screen, QWidget* Sheet);
// Registers that view in ConsoleServices() for the main screen's alert page.
void RegisterAlertLogView();

} // namespace kro::console
