#pragma once
// The device summary in the lower half of the main screen's device status page: five pages behind a row of tab
// buttons (the SNMP views of the device, the all-port traffic trend, the hosts detected on the device, the device
// configuration and the chassis panel), with a status strip of CPU, memory, temperatures, fan and power.
//
// Every SNMP read of a view runs as one job of the summary's own observer: the job tests the device reachable
// (sysUpTime) and reads the whole view, and the GUI thread puts the rows into the result list. A result that
// arrives after the device or the view changed is dropped. The main form is told of each read by 6030 (before and
// after), also when the read fails, is dropped or the summary is freed first.

#include "console/services/U_ConsoleServices.h"
#include "console/views/U_APStateInfo.h"
#include "console/views/U_SummaryViews.h"
#include "console/views/U_TrafficSources.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QStyleOptionViewItem;
class QToolButton;
class QTreeView;

namespace Ui {
class TFM_SNMPSummary;
}

namespace kro::console {

class TFM_TrafficTrendPort;
class TManageObj;
class TNetDeviceObserver;

// What the summary reads from and tells the rest of the console. The console's own come from the data module;
// tests give theirs.
struct TSummarySources {
    std::function<void(int Source, bool After)> SNMPWork;  // 6030
    std::function<void(int DeviceID)> PortAdminStatusRead; // 6034
    std::function<TManageObj*()> SelectedObject;
    std::function<QString()> Version;
    std::function<bool()> IPMEnabled;
    std::function<bool()> Paused;
    std::function<bool()> Closing;
    std::function<bool()> Connected;
    std::function<void(bool Enabled)> MonitorTimer;
    // Loads the device's row from the Device table again.
    std::function<void(int DeviceID)> ReloadDevice;
    std::function<void(TKRODevice& Device)> LoadPortDescriptions;
    std::function<void()> OpenTerminal;
    std::function<bool(const QUrl& Url)> OpenUrl;
    std::function<void(const QString& Text)> ShowMessage;
    TAP_StateInfo::TRequest RequestRadio;
    std::function<QDateTime()> Now;
    int AgentPort = 0; // 0: the programs' default
    int Timeout = 0;   // seconds; 0: the agent's
    TTrafficSources Traffic;
};
TSummarySources ConsoleSummarySources();

// Program versions compared as numbers part by part ("0.10" is above "0.9"); -1, 0 or 1.
int CompareVersionText(const QString& A, const QString& B);

// The tab buttons a device gives.
struct TTabButtons {
    bool Traffic = false;
    bool IPList = false;
    bool Config = false;
    bool WebLogin = false;
    bool Visual = false;
    bool IPListEnabled = false;
};
TTabButtons TabButtonsFor(const TKRODevice& Device, const TManageObj* Selected, bool IPMEnabled,
                          const QString& Version);

// What the status strip shows for a device.
struct TStatusStrip {
    bool StateVisible = false;
    bool CPU = false, Memory = false, Temp = false, OutTemp = false, TotMem = false;
    bool Fan = false, Power = false, Blink = false;
    int CPUGauge = 0, MemGauge = 0;
    QString CPUText, UseMemText, TotMemText, TempText, OutTempText, PowerText;
};
TStatusStrip StatusStripFor(const TKRODevice& Device);

class TFM_SNMPSummary : public QWidget, public ISNMPSummary {
    Q_OBJECT
public:
    // Tab pages.
    enum { pgSummary = 0, pgTraffic = 1, pgIPList = 2, pgConfiguration = 3, pgVisual = 4 };

    explicit TFM_SNMPSummary(QWidget* Screen, TSummarySources Sources = ConsoleSummarySources());
    ~TFM_SNMPSummary() override;
    // The summary in Panel, borderless and shown.
    static std::unique_ptr<TFM_SNMPSummary> CreateInPanel(QWidget* Screen, QWidget* Panel,
                                                          TSummarySources Sources = ConsoleSummarySources());

    // ISNMPSummary
    QWidget* Widget() override { return this; }
    void SetDevice(TKRODevice* Device) override;
    TKRODevice* Device() const override { return FDevice; }
    void RefreshActivePage() override;
    void RefreshSummaryPage() override;
    void ShowFirstTab() override;
    void SetFrontPanelTabCaption(const QString& Caption) override;
    QWidget* BackbonePanel() override { return PN_Backbone; }
    void SetTrafficTabEnabled(bool Enabled) override;
    void SetTrafficTabCaption(const QString& Caption) override;
    // The traffic tab as a device without a chosen line card has it: its own caption, enabled, no slot.
    void ResetTrafficTab();
    void SetTrafficDeviceSlot(TKRODevice* Device, int Slot) override;
    void SetAllPortTrafficEnabled(bool Enabled) override;
    void StopTimer() override;

    void FormShow();
    void SetViewIndex(int Index);
    int ViewIndex() const { return FViewIndex; }
    int ActivePage() const;
    // 3052: makes a page the active one.
    void TabChangeMsg(int Page);
    void ActivatePage();
    void UpdateTabButtons();
    void RefreshStatePanel();
    void Timer1Timer();
    void BTN_HOMPAGEClick();
    void sSpeedButton1Click();
    void BTN_RefreshClick() { RefreshActivePage(); }
    void BTN_OidRescanClick() { RefreshActivePage(); }

    // The result list's own cell drawing: the total row is drawn here (true); a cell with colours of its own gets
    // them in Option and is drawn by the list, like every other cell (false).
    bool TL_ResultCustomDrawCell(QPainter* Painter, QStyleOptionViewItem& Option, const QModelIndex& Index) const;

    // For tests and the shots.
    QTreeView* TL_List = nullptr;
    QTreeView* TL_Result = nullptr;
    QStandardItemModel* ListModel() const { return FListModel; }
    QStandardItemModel* ResultModel() const { return FResultModel; }
    QPushButton* TabButton(int Tag) const;
    QPushButton* BTN_HOMPAGE = nullptr;
    QPushButton* BTN_Refresh = nullptr;
    QToolButton* sSpeedButton1 = nullptr;
    QWidget* sPanel3 = nullptr;
    QWidget* PN_State = nullptr;
    QLabel *La_CPU = nullptr, *La_CPU_Value = nullptr, *La_Mem = nullptr, *La_UseMem = nullptr, *La_TotMem = nullptr,
           *La_Temp = nullptr, *Img_Temp = nullptr, *La_OutTemp = nullptr, *Img_outTemp = nullptr,
           *PN_FanState = nullptr, *PN_Power = nullptr;
    QProgressBar *CPU_Gauge = nullptr, *Mem_Gauge = nullptr, *ProgressBar = nullptr;
    QStackedWidget* cxPageControl = nullptr;
    QWidget* PN_Backbone = nullptr;
    QTimer Timer1;
    TFM_TrafficTrendPort* TrendView() const { return FTrend; }
    TAP_StateInfo& RadioStates() { return FRadio; }
    // True while a view's read is on its way.
    bool Reading() const { return FPending > 0; }
    // The root's text.
    QString RootText() const;

Q_SIGNALS:
    // A view's read ended (Applied false: dropped or failed).
    void ViewRead(int Index, bool Applied);

private:
    void BuildForm();
    void BuildStatusStrip();
    // The strip's values in one row where it has room, else the temperatures, fan and power on a second row.
    void PlaceStateStrip();
    // The strip's panel shown for the devices that have one in their present state.
    void ShowStripPanel(const TKRODevice& Device);
    // The result list's columns at their given widths where the list has room; in a narrower list they give up, in
    // proportion, the room their captions and cells do not need, so that the last column is seen.
    void FitResultColumns();
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void BuildListTree(TKRODevice* Device);
    QStandardItem* FindListNode(int Index) const;
    int GetViewIndex(const QModelIndex& Node) const;
    void FocusNode(QStandardItem* Node);
    void TL_ListFocusedNodeChanged(const QModelIndex& Current);
    void SetResultListColunmCaption(int Index);
    // The result list's columns: captions (shown after one blank), alignment by kind, widths.
    void SetupResultColumns(const std::vector<TResultColumn>& Columns);
    // The one row of a view whose device did not answer its reachability test.
    void ShowNoAnswer();
    // A view that is not read while the device's SNMP state is not Normal says so, instead of staying empty.
    void ShowNotRead(const TKRODevice& Device);
    // One row that reads across the whole list, whatever the view's first column is.
    void ShowWhyEmpty(const QString& Text);
    void AddInfoRow(const QString& Name, const QString& Value, int Image);
    void AddRows(const std::vector<TResultRow>& Rows);
    void SetRootText(const QString& Text);
    bool Readable(const TKRODevice& Device) const;
    void ReadView(int Index, TKRODevice& Device);
    void ApplyView(int Index, TSummaryResult Result);
    void EndRead(int Index, bool Applied);
    void ShowRadioStates();
    void MakeConfigView(TKRODevice* Device);
    void UpdateTabButtonsFor(TKRODevice* Device, const TManageObj* Selected);
    bool OwnKind() const { return FDevice != nullptr && FDevice->IsTVEDevice(); }
    void SNMPWork(bool After) const;
    void MonitorTimer(bool Enabled) const;

    std::unique_ptr<Ui::TFM_SNMPSummary> ui;
    TSummarySources FSources;
    TKRODevice* FDevice = nullptr;
    std::unique_ptr<TNetDeviceObserver> FObserver;
    TAP_StateInfo FRadio;
    TFM_TrafficTrendPort* FTrend = nullptr;
    std::unique_ptr<IHostPage> FHostView;
    std::unique_ptr<IDeviceConfigView> FConfigView;
    int FViewIndex = 0;
    bool FShown = false;
    bool FRefreshing = false;
    // The fan and power alarms blink in the strip: their room is kept in its layout while the alarm stands, so that
    // the blink never moves the strip between one row and two.
    bool FFanInStrip = false;
    bool FPowerInStrip = false;
    // The strip's rows as last placed (none yet: -1).
    int FStripRows = -1;
    // A read's result is applied only while this stays the same: a new device or view changes it.
    quint64 FGeneration = 0;
    int FPending = 0;
    QStandardItemModel* FListModel = nullptr;
    QStandardItemModel* FResultModel = nullptr;
    QStandardItem* FRoot = nullptr;
    std::vector<TResultColumn> FColumns;
    QButtonGroup* FTabs = nullptr;
    QWidget* TS_Smry = nullptr;
    QWidget* TS_Traffic = nullptr;
    QWidget* TS_IPList = nullptr;
    QWidget* Ts_Configuration = nullptr;
    QWidget* TS_VisualForm = nullptr;
};

} // namespace kro::console
