#pragma once
// The attack detections page of the main screen: the running detections ("Detecting...", kept up to date from
// the server's update records) or those of a date range ("History") of the device tree's selection, with the
// top-ten views of the history below (a ranked grid and a pie), the export of the list, whois queries on its
// addresses and the detail log of a detection. Main thread only.

#include "console/core/U_BackgroundJob.h"
#include "console/data/UD_DMQueries.h"
#include "console/mds/U_MdsDetectModel.h"
#include "console/services/U_ConsoleServices.h"

#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QStandardItemModel;
class QTabBar;
class QTableView;

QT_BEGIN_NAMESPACE
class QChartView;
class QPieSeries;
QT_END_NAMESPACE

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TAppOptions;
class TDMExporter;
class TDMSite;
class TManageObj;
class TManageSocket;

// The list's filter: rows whose cells equal every condition (column, raw value as text).
class TMdsFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void AddCondition(int Column, const QString& Value);
    void ClearConditions();
    bool Active() const { return !FConditions.empty(); }

protected:
    bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;

private:
    std::vector<std::pair<int, QString>> FConditions;
};

// What the page uses of the console; a test gives its own. Empty members take the data module's.
struct TMdsPageHooks {
    TDMQueries* Queries = nullptr;
    TKroDatabase* Memory = nullptr; // holds MDS_Detect and MDS_History
    TManageSocket* Link = nullptr;
    TAppOptions* Options = nullptr;
    TDMSite* Site = nullptr;
    TDMExporter* Exporter = nullptr;
    std::function<QDateTime()> Clock;
    std::function<bool()> IsAdmin;
    std::function<bool()> Connected;
    // A device's name for the top ten: the device list's, else the stored name marked "**".
    std::function<QString(qint64 DeviceID)> DeviceName;
    std::function<bool(qint64 DeviceID)> IsWireless;
    // The tree's selected object's name ("Root" when none), for export file names.
    std::function<QString()> SelectedName;
    std::function<void(QWidget* Page, const QString& Host)> Whois;
    std::function<void(QWidget* Page, const TDetectionRow& Row)> DetailLog;
    // The permit group list.
    std::function<void(QWidget* Page)> PermitList;
    std::function<bool(const QString& File)> OpenInTextEditor;
    std::function<void(const QString& Text)> MessageBox;
};

// What one read of the page asks and what it found. History: the day tables of the dates (read again unless
// they are built already, or Force); TopTen: the top ten rebuilt from them; Current: MDS_Tmp.
struct TMdsPageRead {
    bool History = false;
    bool Force = false;
    bool TopTen = false;
    bool Current = false;
    std::optional<TDetectionRead> HistoryRows;
    std::optional<TDetectionRead> CurrentRows;
};

class TFM_MDS : public QWidget, public IDetectionPage {
    Q_OBJECT
public:
    // Top-ten tabs and sort orders.
    enum TTopTab { ttDevice, ttSignature, ttSource, ttDestination, ttPort };
    enum TTopOrder { toDropCount, toPacketPerSec, toDuration, toDetectCount };
    // Columns of the top-ten grid.
    enum TTopColumn {
        tcNo,
        tcHost,
        tcStartTime,
        tcEndTime,
        tcDuration,
        tcDropCount,
        tcPktPerSec,
        tcSGSID,
        tcSigCode,
        tcSigName,
        tcSeqNo,
        tcDetTime,
        tcDetCount,
        tcSTime,
        tcDurationValue,
        tcCount
    };

    TFM_MDS(QWidget* Screen, QWidget* Sheet, TMdsPageHooks Hooks = {});
    ~TFM_MDS() override;
    // Made borderless inside Sheet with both dates set to today.
    static std::unique_ptr<TFM_MDS> CreateInSheet(QWidget* Screen, QWidget* Sheet, TMdsPageHooks Hooks = {});

    // IDetectionPage
    QWidget* Widget() override { return this; }
    void SetActiveItem(TManageObj* Object) override;
    bool RefreshOK() const override;
    void RefreshDetections(bool FullReload) override;

    TManageObj* ActiveItem() const { return FActiveItem; }
    void Btn_RefreshClick();
    void LoadHistory(bool Force);
    void Load_MdsDetectList();
    void Ra_DetectClick();
    void RA_HistoClick();
    // Writes every loaded row, in detection-time order, with the visible columns; false when nothing was written.
    bool GetMdsDetectList(const QString& FileName, QString* Error = nullptr);
    void BTN_ExportClick();
    void BuildTopTen();
    void FilterByKey(const QString& Key);
    void ClearGridFilter();
    // A left click on a top-ten row or slice: History first, then the list narrowed to the key.
    void TopTenKeyClicked(const QString& Key);
    void SetTopTab(TTopTab Tab);
    void SetTopOrder(TTopOrder Order);
    bool HistoryMode() const;
    // A read of the server's detection tables runs: the list shows the rows it had until the read ends.
    bool Reading() const { return FReadJob.Running(); }
    QString CountText() const;

    TMdsDetectModel& Model() const { return *FModel; }
    TMdsFilterProxy& Proxy() const { return *FProxy; }
    QStandardItemModel& TopModel() const { return *FTopModel; }
    QPieSeries* Pie() const { return Series1; }
    QString ChartTitle() const;

    // Controls, named as the form's.
    QLabel* La_Header = nullptr;
    QDateEdit* DE_Date1 = nullptr;
    QDateEdit* DE_Date2 = nullptr;
    QPushButton* Btn_Refresh = nullptr;
    QCheckBox* cb_AutoRefresh = nullptr;
    QTableView* cxGrid1 = nullptr;
    QWidget* Panel3 = nullptr; // the count bar
    QLabel* La_Count = nullptr;
    QPushButton* BTN_Permit = nullptr;
    QPushButton* BTN_Export = nullptr;
    QPushButton* BTN_WhoIS = nullptr;
    QRadioButton* RA_Histo = nullptr;
    QRadioButton* Ra_Detect = nullptr;
    QCheckBox* cb_ShowAttackerMac = nullptr;
    QSplitter* Splitter1 = nullptr; // the list above, the top ten below
    QWidget* PN_TopN = nullptr;
    QTabBar* TC_TopN = nullptr;
    QRadioButton* ck_DropCount = nullptr;
    QRadioButton* ck_PacketPerSec = nullptr;
    QRadioButton* ck_Duration = nullptr;
    QRadioButton* ck_DetectCount = nullptr;
    QTableView* cxGrid_TopN = nullptr;
    QChartView* Chart_TopN = nullptr;
    QSpinBox* UD_Rotate = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* WhoisSourceIP = nullptr;
    QAction* WhoisDestIP = nullptr;
    QAction* MI_Copy = nullptr;

    // A column's width, also while it is hidden (the width it shows with again): what the page keeps over a restart.
    int KeptColumnWidth(int Column) const;
    // The top-ten panel's height as the operator left it (what the page keeps over a restart); -1 before either
    // set one. The panel keeps it when the page changes size, as far as the list keeps its minimum.
    int KeptTopHeight() const { return FKeptTopHeight; }
    // The operator moved the splitter between the list and the top ten.
    void Splitter1Moved();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The server's tables are read off the GUI thread and shown when the read ends; what is asked while a read runs
    // is done, once, after it.
    void StartRead(TMdsPageRead Request);
    void ReadDone(TMdsPageRead Read);

    void BuildForm();
    void FillDefaults();
    void ShowRows(const QString& Table);
    bool Connected() const;
    QDateTime Now() const;
    void SetModeColumns();
    // Narrows the columns of free texts, down to what their titles need, while the list is narrower than its
    // columns: the page fits its width without a sideways scroll bar whatever widths were kept.
    void FitColumnsToList();
    void FitColumnsLater();
    void UpdateCount();
    void UpdateMenu();
    void FormDestroy();
    void RestoreLostColumns();
    void PlaceTopPanel();
    void Date1Changed();
    void Date2Changed();

    TMdsPageHooks FHooks;
    QWidget* FScreen = nullptr;
    int FRefusedRows = 0;
    TMdsDetectModel* FModel = nullptr;
    TMdsFilterProxy* FProxy = nullptr;
    QStandardItemModel* FTopModel = nullptr;
    QPieSeries* Series1 = nullptr;
    TManageObj* FActiveItem = nullptr;
    TTopOrder FOrder = toDropCount;
    qint64 FLastRefresh = 0;
    std::optional<TMdsPageRead> FReadAgain;
    // The widths wanted for the free texts, which FitColumnsToList narrows (FFitting) while the list is too narrow.
    std::map<int, int> FWantedWidths;
    bool FFitting = false;
    // The reads' own database object: a read still running when the console closes keeps it.
    std::shared_ptr<TKroDatabase> FReadDatabase;
    // The running detections were read once: later updates patch them.
    bool FDetectionsLoaded = false;
    int FKeptTopHeight = -1;
    QString FChartTitle;
    TBackgroundJob<TMdsPageRead> FReadJob{this};
};

// Registers the page in ConsoleServices() for the main screen's detections tab.
void RegisterDetectionWindows();

} // namespace kro::console
