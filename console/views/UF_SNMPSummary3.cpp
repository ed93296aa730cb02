/*
 * Shows the selected device on tabbed pages: a tree of views with a result list and status strip,
 * then traffic, host, configuration and chassis pages. A tab change runs through TabChangeMsg to
 * ActivatePage, which loads the page in front; on the summary page that leads to SetViewIndex,
 * which clears the list, sets its columns and lets ReadView post the SNMP read to the observer's
 * worker. The outcome returns in a callback, where ApplyView fills the list. FGeneration rises
 * when the device or view changes, so a late outcome is recognised and dropped, while FPending
 * counts the reads under way so that the destructor can close them. Much of what the form needs
 * from the console comes through the functions of TSummarySources.
 */
#include "console/views/UF_SNMPSummary3.h"

#include "ui_UF_SNMPSummary3.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMP_Const.h"
#include "common/db/KroQuery.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/views/UF_TrafficTrendAllPort.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace kro::console {

namespace {

// Holds the row's image number in column 0; the value -1 marks the totals row, which
// TL_ResultCustomDrawCell paints itself.
constexpr int kImageRole = kResultImageRole;
// Holds the view index on a tree node. The root is renamed after the device, so its text no longer
// tells which view it stands for.
constexpr int kViewRole = Qt::UserRole + 2;
// sysUpTime.0 of the standard MIB-2 system group. ReadView walks it before the view's own
// requests, which tells a switch that does not answer from a view that has no rows.
const QString kReachability = QStringLiteral("1.3.6.1.2.1.1.3.0");
const QString kSwitchVersion = QStringLiteral("0.9.6.000");

// The views' SNMP access on the observer's worker.
class TObserverSummaryAgent final : public ISummaryAgent {
public:
    explicit TObserverSummaryAgent(TNetDeviceObserver& Observer) : FObserver(Observer) {}
    // Asks for the given OIDs in one request and replaces Rows with the answer. False means that
    // the request failed or that the observer is stopping; in the second case Rows may still hold
    // values.
    bool Get(const QStringList& Oids, std::vector<TSNMPObject>& Rows) override {
        // The request list belongs to the observer and is used again by later requests, so it is
        // emptied before the OIDs go in.
        TSNMP_Info& request = FObserver.RequestList();
        request.Clear();
        for (const QString& oid : Oids) {
            // A GET names its variables with a null value; the agent's answer carries the real
            // type and value.
            request.Add(oid, QString(), SnmpNull);
        }
        const bool ok = FObserver.RequestAlt(kObserverPduGet);
        // A failed request leaves Rows empty, so a caller cannot take the rows of an earlier
        // request for this answer.
        Rows = ok ? FObserver.ResultRows() : std::vector<TSNMPObject>{};
        // A stopping observer makes a good answer count as failed, which lets a view of several
        // requests end early.
        return ok && !FObserver.Stopping();
    }
    // Keeps the same contract as Get: Rows is replaced in either case, and a stop in progress
    // turns success into false.
    bool Walk(const QString& Oid, std::vector<TSNMPObject>& Rows) override {
        const bool ok = FObserver.Walk(Oid);
        Rows = ok ? FObserver.ResultRows() : std::vector<TSNMPObject>{};
        return ok && !FObserver.Stopping();
    }
    // Sleeps on the worker that runs the view, so the window stays responsive. The sleep is not
    // cut short when the observer is asked to stop.
    void Pause(int Milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

private:
    // Not owned. The agent lives inside one worker job of ReadView, which the observer itself
    // runs, so the observer outlives it.
    TNetDeviceObserver& FObserver;
};

// Column alignment by kind and the cell colours of the result list.
class TResultDelegate final : public QStyledItemDelegate {
public:
    TResultDelegate(TFM_SNMPSummary& Form, const std::vector<TResultColumn>& Columns)
        : QStyledItemDelegate(&Form), FForm(Form), FColumns(Columns) {}

    // The base fills the option from the model first and the alignment is set afterwards; in the
    // other order the base would overwrite it. A column beyond FColumns keeps the base's
    // alignment, which happens when a view has no columns, as the model still keeps one.
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        const int column = Index.column();
        if (column >= 0 && column < static_cast<int>(FColumns.size())) {
            Option->displayAlignment = ColumnAlignment(FColumns[static_cast<std::size_t>(column)].Kind);
        }
    }

    // The form's own drawing first; the list's for what it leaves.
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // A copy, because TL_ResultCustomDrawCell changes palette and font in it, and the base
        // drawing below has to get those changes.
        QStyleOptionViewItem option = Option;
        if (!FForm.TL_ResultCustomDrawCell(Painter, option, Index)) {
            QStyledItemDelegate::paint(Painter, option, Index);
        }
    }

private:
    TFM_SNMPSummary& FForm;
    // Refers to the form's own FColumns, so SetupResultColumns can change the columns without a
    // new delegate.
    const std::vector<TResultColumn>& FColumns;
};

} // namespace

// ---- Sources

TSummarySources ConsoleSummarySources() {
    // The functions set here look the data module up when they are called and keep no pointer to
    // it. Without a module they give a null selection, an empty version or false, or do nothing.
    TSummarySources s;
    s.Traffic = ConsoleTrafficSources();
    s.SNMPWork = s.Traffic.SNMPWork;
    s.PortAdminStatusRead = [](int DeviceID) {
        if (TeDM* dm = eDM(); dm != nullptr && dm->Bus() != nullptr) {
            dm->Bus()->Post(&TConsoleBus::PortAdminStatusRead, DeviceID);
        }
    };
    s.SelectedObject = []() -> TManageObj* {
        TeDM* dm = eDM();
        return dm != nullptr && dm->DeviceList() != nullptr ? dm->DeviceList()->Selection() : nullptr;
    };
    s.Version = [] {
        TeDM* dm = eDM();
        return dm != nullptr ? dm->Options().Version : QString();
    };
    s.IPMEnabled = [] {
        TeDM* dm = eDM();
        return dm != nullptr && dm->Options().IPMEnabled;
    };
    s.Paused = [] {
        TeDM* dm = eDM();
        return dm != nullptr && dm->Options().IsPaused();
    };
    s.Closing = s.Traffic.Closing;
    s.Connected = s.Traffic.Connected;
    s.MonitorTimer = [](bool Enabled) {
        if (ConsoleServices().PortMonitor) {
            ConsoleServices().PortMonitor->SetTimerEnabled(Enabled);
        }
    };
    s.ReloadDevice = [](int DeviceID) {
        if (TeDM* dm = eDM(); dm != nullptr && dm->Devices() != nullptr) {
            dm->Devices()->LoadDeviceList(false, DeviceID);
        }
    };
    // The database function is captured by value, since the lambda outlives the local s.
    s.LoadPortDescriptions = [db = s.Traffic.Database](TKRODevice& Device) {
        TKroDatabase* database = db ? db() : nullptr;
        if (database == nullptr) {
            return;
        }
        TKroQuery q(*database, QStringLiteral("read the port descriptions"));
        // The steps are chained so that the first failure skips the rest and q.LastError() is
        // logged once, whichever step it came from.
        if (!q.Prepare(QStringLiteral("SELECT Port_No, Desc_1 FROM PortDescript WHERE (Device_ID=:pDevice_ID)")) ||
            !q.Bind(QStringLiteral("pDevice_ID"), Device.DEVICE_ID) || !q.Exec()) {
            WriteExceptionLogText(QStringLiteral("FM_SNMPSummary.LoadPortDescriptions"), q.LastError());
            return;
        }
        while (q.Next()) {
            // Nothing is reset before this loop, so a port without a row in PortDescript keeps the
            // description the device already had.
            Device.SetPortDescript(q.Value(0).toInt(), q.Value(1).toString());
        }
    };
    s.OpenTerminal = [] {
        if (TeDM* dm = eDM(); dm != nullptr && dm->DeviceList() != nullptr) {
            dm->DeviceList()->OpenTerminal();
        }
    };
    s.OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
    s.ShowMessage = s.Traffic.ShowMessage;
    s.Now = [] { return QDateTime::currentDateTime(); };
    return s;
}

int CompareVersionText(const QString& A, const QString& B) {
    const QStringList a = A.trimmed().split(QLatin1Char('.'));
    const QStringList b = B.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // toLongLong gives 0 for text that is no number, so a part such as 6b compares as 0 and
        // not as 6.
        const qint64 x = i < a.size() ? a[i].toLongLong() : 0;
        const qint64 y = i < b.size() ? b[i].toLongLong() : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

// Decides from the models, the console option and the version which tab buttons the device gets.
// It touches no widget; UpdateTabButtonsFor applies the result.
TTabButtons TabButtonsFor(const TKRODevice& Device, const TManageObj* Selected, bool IPMEnabled,
                          const QString& Version) {
    TTabButtons t;
    const bool own = Device.IsTVEDevice();
    const bool chassis = Device.IsBackboneModel();
    t.Traffic = !chassis;
    t.IPList = IPMEnabled && own && !chassis;
    t.Config = own && !chassis && !Device.IsIKQModel() && CompareVersionText(Version, kSwitchVersion) > 0;
    // Judged by the selected object and not by Device. The cast gives null for a missing selection
    // or one that is no device, and the settings above then stand.
    const auto* selected = dynamic_cast<const TKRODevice*>(Selected);
    if (selected != nullptr && selected->IsWirelessModel()) {
        // Web Login sits in the Configuration button's place, so the two must not be shown
        // together.
        t.Config = false;
        t.WebLogin = true;
    }
    t.Visual = chassis;
    if (t.IPList) {
        // The device's own IP-management switch beside the console's option.
        t.IPList = Device.State().IPMgmtMode != 0;
        // The two flags get the same value, so the button is enabled whenever it is shown.
        t.IPListEnabled = t.IPList;
    }
    return t;
}

// Works out what the strip shows without touching a widget; RefreshStatePanel applies it. An own
// switch is judged by its alarm flags and link state, another device by the bits of its
// SNMPOptions.
TStatusStrip StatusStripFor(const TKRODevice& Device) {
    TStatusStrip s;
    if (Device.IsTVEDevice()) {
        // Until HealthShown is set the strip returns with nothing but its defaults, and
        // RefreshStatePanel hides the panel and stops the blinking.
        s.StateVisible = Device.HealthShown;
        if (!s.StateVisible) {
            return s;
        }
        s.Blink = Device.AlarmFlags != 0;
        s.Fan = (Device.AlarmFlags & kAlarmFanOff) != 0;
        if (Device.ModelHasFeatureB()) {
            if ((Device.AlarmFlags & kAlarmPower1) != 0) {
                s.Power = true;
                s.PowerText = QStringLiteral("Power 1 Detect");
            }
            // Tested after the first supply and writes the same text, so with both flags set the
            // strip reads Power 2 Detect.
            if ((Device.AlarmFlags & kAlarmPower2) != 0) {
                s.Power = true;
                s.PowerText = QStringLiteral("Power 2 Detect");
            }
        }
        s.CPU = true;
        s.Memory = true;
        const bool temperatures = !Device.IsPXModel() && !Device.IsIKQModel();
        if (Device.LinkState() == kLinkStateConnected) {
            const qint64 total = Device.GetTotalMemory();
            const qint64 used = Device.GetUsedMemory();
            // The switch reports its load with its memory: until a total came, neither is known and the texts
            // stay empty rather than read as an idle switch without memory.
            const bool reported = total > 0 || Device.GetCPUUsage() != 0;
            // A busy processor reads 100 and shows as such: the gauge and the text give the reading itself.
            s.CPUGauge = std::clamp(Device.GetCPUUsage(), 0, 100);
            s.CPUText = reported ? QStringLiteral("%1 %").arg(s.CPUGauge) : QString();
            // Guards the division below as well: a total of 0 leaves the memory gauge and texts at
            // their defaults.
            if (total > 0) {
                // The percentage is cut, not rounded. With 131072 used of 524288 the gauge is 25
                // and the text reads 25%; the division by 1024 two lines on turns the same values
                // into (128M/512M), so the readings count in kilobytes.
                s.MemGauge = static_cast<int>(static_cast<double>(used) * 100.0 / static_cast<double>(total));
                s.UseMemText = QStringLiteral("%1%").arg(s.MemGauge);
                s.TotMemText = QStringLiteral("(%1M/%2M)").arg(used / 1024).arg(total / 1024);
            }
            s.TotMem = true;
            if (temperatures) {
                // A board temperature of 0 or less hides the label, although its text is filled in
                // regardless.
                s.Temp = Device.GetTemperature() > 0;
                s.TempText = QStringLiteral("Board Temp : %1").arg(Device.GetTemperature());
                // Here only -100 hides the reading, so an outer temperature of -5 is shown while a
                // board temperature of -5 is not.
                s.OutTemp = Device.GetOutTemperature() != -100;
                s.OutTempText = QStringLiteral("Outer Temp : %1").arg(Device.GetOutTemperature());
            }
        } else {
            // Without a link the device's last readings are not used: the strip shows zeros in
            // place of values that may be out of date.
            s.CPUText = QStringLiteral("0 %");
            s.UseMemText = QStringLiteral("0%");
            s.Temp = temperatures;
            s.TempText = QStringLiteral("Board Temp : 0");
        }
        return s;
    }
    // For other devices the bits choose the parts: 8 the processor, 16 the memory, 32 the
    // temperature. A value of 24 shows processor and memory without a temperature.
    const std::uint16_t flags = Device.SNMPOptions;
    s.StateVisible = flags != 0;
    s.CPU = (flags & 8) != 0;
    s.CPUGauge = Device.GetCPUUsage();
    s.CPUText = QStringLiteral("%1 %").arg(s.CPUGauge);
    const qint64 total = Device.GetTotalMemory();
    const qint64 used = Device.GetUsedMemory();
    // Needs a total above 0 besides the bit, which also keeps the division below from dividing by
    // zero.
    s.Memory = (flags & 16) != 0 && total > 0;
    if (s.Memory) {
        const double percent = static_cast<double>(used) * 100.0 / static_cast<double>(total);
        // Cut to a whole number: 300 used of 800 is 37.5 and shows as 37%. The text beside it
        // gives the raw pair (300/800), without the scaling used for own switches.
        s.MemGauge = static_cast<int>(percent);
        s.UseMemText = QStringLiteral("%1%").arg(s.MemGauge);
        s.TotMem = true;
        s.TotMemText = QStringLiteral("(%1/%2)").arg(used).arg(total);
    }
    s.Temp = (flags & 32) != 0;
    s.TempText = QStringLiteral("Board Temp : %1").arg(Device.GetTemperature());
    return s;
}

// ---- The form

TFM_SNMPSummary::TFM_SNMPSummary(QWidget* Screen, TSummarySources Sources)
    : QWidget(nullptr), ui(std::make_unique<Ui::TFM_SNMPSummary>()), FSources(std::move(Sources)),
      FObserver(std::make_unique<TNetDeviceObserver>()), FRadio(nullptr, FSources.RequestRadio) {
    // The initialiser of FRadio reads the member FSources, as the parameter has been moved from by
    // then. FSources therefore has to stay declared ahead of FRadio in the class.
    Q_UNUSED(Screen);
    setObjectName(QStringLiteral("FM_SNMPSummary"));
    BuildForm();
    TManageObj* selected = FSources.SelectedObject ? FSources.SelectedObject() : nullptr;
    // FDevice itself stays null until SetDevice or ActivatePage sets it; here only the radio part
    // learns of the selection. A selected group gives null.
    FRadio.SetDevice(dynamic_cast<TKRODevice*>(selected));
    // Sets the blink rate of the fan and power marks, one change each half second. The timer is
    // started by RefreshStatePanel when there is an alarm.
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &TFM_SNMPSummary::Timer1Timer);
}

TFM_SNMPSummary::~TFM_SNMPSummary() {
    Timer1.stop();
    // Reads still on their way end here: the main form gets their closing 6030 and the monitor its timer.
    ++FGeneration;
    // Makes the closing calls once for each read whose callback has not run. With two reads under
    // way SNMPWork(true) and MonitorTimer(true) are each called twice, matching the two openings
    // made in SetViewIndex.
    while (FPending > 0) {
        --FPending;
        SNMPWork(true);
        MonitorTimer(true);
    }
    FObserver->Lock();
    FObserver->Unlock();
    FObserver.reset();
    // The page views are released while the sheets they were placed on still exist; the sheets go
    // later, with the base class.
    FHostView.reset();
    FConfigView.reset();
}

// Builds the form, puts it into Panel and loads its first page. The returned pointer owns the form
// although Panel becomes its Qt parent, so the caller must destroy the form before the panel,
// which would otherwise delete it too.
std::unique_ptr<TFM_SNMPSummary> TFM_SNMPSummary::CreateInPanel(QWidget* Screen, QWidget* Panel,
                                                                TSummarySources Sources) {
    auto form = std::make_unique<TFM_SNMPSummary>(Screen, std::move(Sources));
    // Has to come before FormShow: SetViewIndex returns without loading anything while the form
    // has no parent.
    form->setParent(Panel);
    if (Panel != nullptr) {
        if (Panel->layout() == nullptr) {
            // Made only when the panel has no layout; an existing one is kept, since a widget
            // cannot take a second.
            auto* layout = new QVBoxLayout(Panel);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        Panel->layout()->addWidget(form.get());
    }
    TManageObj* selected = form->FSources.SelectedObject ? form->FSources.SelectedObject() : nullptr;
    // FDevice is still null here and UpdateTabButtons would return at once, so the selected device
    // is passed directly.
    if (auto* device = dynamic_cast<TKRODevice*>(selected)) {
        form->UpdateTabButtonsFor(device, selected);
    }
    form->show();
    form->FormShow();
    return form;
}

void TFM_SNMPSummary::BuildForm() {
    ui->setupUi(this);
    FTabs = new QButtonGroup(this);
    FTabs->setExclusive(true);
    // The position in this array becomes the button's tag, and TabChangeMsg uses the tag as the
    // page index of cxPageControl. The order here and the order of the pages must therefore change
    // together.
    const QPushButton* const buttons[] = {ui->BTN_Tab_Summary, ui->BTN_Tab_Traffic, ui->BTN_IpList, ui->BTN_Tab_Config,
                                          ui->BTN_Tab_Visual};
    for (int tag = 0; tag < 5; ++tag) {
        FTabs->addButton(const_cast<QPushButton*>(buttons[tag]), tag);
    }
    // Every tab button posts 3052 with its tag.
    connect(FTabs, &QButtonGroup::idClicked, this, [this](int Tag) {
        // Queued, so that the button's click handling ends before the page switch with its wait
        // cursor and reads begins. As the form is the context, a call still waiting is dropped
        // when the form is destroyed.
        QMetaObject::invokeMethod(
            this, [this, Tag] { TabChangeMsg(Tag); }, Qt::QueuedConnection);
    });
    // Web Login shares the Configuration button's place.
    BTN_HOMPAGE = ui->BTN_HOMPAGE;
    BTN_HOMPAGE->hide();
    connect(BTN_HOMPAGE, &QPushButton::clicked, this, &TFM_SNMPSummary::BTN_HOMPAGEClick);
    cxPageControl = ui->cxPageControl;

    // Summary page: the view tree, the status strip and the result list.
    TS_Smry = ui->TS_Smry;
    TL_List = ui->TL_List;
    FListModel = new QStandardItemModel(this);
    TL_List->setModel(FListModel);
    BuildStatusStrip();
    TL_Result = ui->TL_Result;
    FResultModel = new QStandardItemModel(this);
    TL_Result->setModel(FResultModel);
    TL_Result->setItemDelegate(new TResultDelegate(*this, FColumns));
    // Lets eventFilter see the viewport's resizes, on which the column widths depend.
    TL_Result->viewport()->installEventFilter(this);
    ProgressBar = ui->ProgressBar;
    ProgressBar->hide();
    ui->cxSplitter2->setSizes({180, 800});
    // Has to follow setModel, which gives the tree the selection model connected here. Code that
    // moves the current node itself blocks this model's signals, or the move would start a read of
    // its own.
    connect(TL_List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& Current) { TL_ListFocusedNodeChanged(Current); });

    // Traffic trend page with the all-port view.
    TS_Traffic = ui->TS_Traffic;
    FTrend = TFM_TrafficTrendPort::CreateInSheet(this, TS_Traffic, FSources.Traffic);

    // Host view page.
    TS_IPList = ui->TS_IPList;
    // Without a registered factory FHostView stays null, and ActivatePage then skips the host
    // page.
    if (ConsoleServices().Factories.HostViewForDevice) {
        TManageObj* selected = FSources.SelectedObject ? FSources.SelectedObject() : nullptr;
        THostViewPlace place;
        place.Owner = this;
        place.Sheet = TS_IPList;
        place.Port = -1;
        place.DeviceID = selected != nullptr && selected->IsDevice ? selected->DEVICE_ID : 0;
        FHostView = ConsoleServices().Factories.HostViewForDevice(place);
    }

    Ts_Configuration = ui->Ts_Configuration;
    TS_VisualForm = ui->TS_VisualForm;
    PN_Backbone = ui->PN_Backbone;

    // Hidden until UpdateTabButtonsFor knows the device and can tell which of them apply.
    for (int tag : {pgTraffic, pgIPList, pgConfiguration, pgVisual}) {
        TabButton(tag)->hide();
    }
}

void TFM_SNMPSummary::BuildStatusStrip() {
    sPanel3 = ui->sPanel3;
    QPalette p = sPanel3->palette();
    p.setColor(QPalette::Window, Qt::black);
    sPanel3->setPalette(p);
    sSpeedButton1 = ui->sSpeedButton1;
    connect(sSpeedButton1, &QToolButton::clicked, this, &TFM_SNMPSummary::sSpeedButton1Click);
    BTN_Refresh = ui->BTN_Refresh;
    connect(BTN_Refresh, &QPushButton::clicked, this, &TFM_SNMPSummary::BTN_RefreshClick);
    PN_State = ui->PN_State;
    La_CPU = ui->La_CPU;
    CPU_Gauge = ui->CPU_Gauge;
    La_CPU_Value = ui->La_CPU_Value;
    La_Mem = ui->La_Mem;
    Mem_Gauge = ui->Mem_Gauge;
    La_UseMem = ui->La_UseMem;
    La_TotMem = ui->La_TotMem;
    La_Temp = ui->La_Temp;
    Img_Temp = ui->Img_Temp;
    La_OutTemp = ui->La_OutTemp;
    Img_outTemp = ui->Img_outTemp;
    PN_FanState = ui->PN_FanState;
    PN_Power = ui->PN_Power;
    PN_FanState->hide();
    PN_Power->hide();
    // The strip never widens the page: its values go on two rows when it is narrow.
    PN_State->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Passes the strip's resizes and layout requests to PlaceStateStrip through eventFilter.
    PN_State->installEventFilter(this);
}

// Lays the strip out in one row, or in two when its shown widgets need more than the strip's
// width. Processor and memory form the first group; temperatures, fan and power form the second,
// which moves down.
void TFM_SNMPSummary::PlaceStateStrip() {
    auto* grid = qobject_cast<QGridLayout*>(PN_State->layout());
    if (grid == nullptr) {
        return;
    }
    const std::array<QWidget*, 7> first{La_CPU, CPU_Gauge, La_CPU_Value, La_Mem, Mem_Gauge, La_UseMem, La_TotMem};
    const std::array<QWidget*, 6> second{La_Temp, Img_Temp, La_OutTemp, Img_outTemp, PN_FanState, PN_Power};
    const auto rowWidth = [this, grid](auto Widgets) {
        int width = 0;
        for (QWidget* w : Widgets) {
            // Timer1Timer hides and shows the fan and power marks as they blink. They are counted
            // even while hidden, or the strip could jump between one row and two with the
            // blinking.
            if (!w->isHidden() || (w == PN_FanState && FFanInStrip) || (w == PN_Power && FPowerInStrip)) {
                // Spacing is added between widgets but not before the first: three of 40 with a
                // spacing of 6 make 132. The larger of the two hints is taken so that no widget is
                // counted below its minimum.
                width += (width > 0 ? grid->horizontalSpacing() : 0) +
                         std::max(w->sizeHint().width(), w->minimumSizeHint().width());
            }
        }
        return width;
    };
    // With groups of 300 and 200 and a spacing of 6 one row needs 506, so a strip 480 wide takes
    // two rows and one 520 wide takes a single row.
    const int one = rowWidth(first) + grid->horizontalSpacing() + rowWidth(second);
    // A width of 0 means the strip has not been laid out yet; that counts as one row.
    const bool twoRows = one > PN_State->width() && PN_State->width() > 0;
    // Placing the widgets again asks the layout anew, which calls this again: only a change of rows is placed.
    if (FStripRows == (twoRows ? 2 : 1)) {
        return;
    }
    FStripRows = twoRows ? 2 : 1;
    int column = 0;
    for (QWidget* w : first) {
        // addWidget takes a widget the grid already holds out of its old cell, so nothing has to
        // be removed first.
        grid->addWidget(w, 0, column++);
    }
    // In one row the second group goes on at column 7, after the first; in two rows it starts
    // again at column 0.
    if (twoRows) {
        column = 0;
    }
    for (QWidget* w : second) {
        grid->addWidget(w, twoRows ? 1 : 0, column++);
    }
}

// Watches without consuming: the event goes on to the base in either case. The null test on
// TL_Result is needed because PN_State gets its filter in BuildStatusStrip, before BuildForm sets
// the list.
bool TFM_SNMPSummary::eventFilter(QObject* Watched, QEvent* Event) {
    // A value's text, a shown or hidden value and the strip's width each may change its rows.
    if (Watched == PN_State && (Event->type() == QEvent::Resize || Event->type() == QEvent::LayoutRequest)) {
        PlaceStateStrip();
    } else if (Event->type() == QEvent::Resize && TL_Result != nullptr && Watched == TL_Result->viewport()) {
        FitResultColumns();
    }
    return QWidget::eventFilter(Watched, Event);
}

// Tags and page indexes are the same numbers. An unknown tag gives null, and the callers here use
// the result untested, so they must pass tags that BuildForm has registered.
QPushButton* TFM_SNMPSummary::TabButton(int Tag) const {
    return qobject_cast<QPushButton*>(FTabs->button(Tag));
}

int TFM_SNMPSummary::ActivePage() const {
    return cxPageControl->currentIndex();
}

QString TFM_SNMPSummary::RootText() const {
    return FRoot != nullptr ? FRoot->text() : QString();
}

// False opens a piece of work and true closes it. The two have to be paired on each way out, since
// the main window is disabled in between.
void TFM_SNMPSummary::SNMPWork(bool After) const {
    if (FSources.SNMPWork) {
        FSources.SNMPWork(1, After);
    }
}

// SetViewIndex switches the port monitor's timer off before a read, and each way out of the read
// switches it on again, including the early returns and the destructor.
void TFM_SNMPSummary::MonitorTimer(bool Enabled) const {
    if (FSources.MonitorTimer) {
        FSources.MonitorTimer(Enabled);
    }
}

void TFM_SNMPSummary::FormShow() {
    if (FTrend != nullptr) {
        FTrend->show();
    }
    // Until this is set RefreshActivePage does nothing, so refreshes that arrive while the form is
    // being built cause no reads.
    FShown = true;
    ShowFirstTab();
}

void TFM_SNMPSummary::ShowFirstTab() {
    TabButton(pgSummary)->setChecked(true);
    TabChangeMsg(pgSummary);
}

// Ignores a page outside the page control. The Summary tab is loaded again even when it is already
// in front, so a click on it reads the view anew; the other pages load when they come to the
// front.
void TFM_SNMPSummary::TabChangeMsg(int Page) {
    if (Page < 0 || Page >= cxPageControl->count()) {
        return;
    }
    if (QAbstractButton* b = FTabs->button(Page)) {
        // Needed for calls that do not come from a click. A check set by code does not send
        // idClicked, so this starts no second page change.
        b->setChecked(true);
    }
    const bool changed = cxPageControl->currentIndex() != Page;
    cxPageControl->setCurrentIndex(Page);
    if (changed || Page == pgSummary) {
        ActivatePage();
    }
}

void TFM_SNMPSummary::SetFrontPanelTabCaption(const QString& Caption) {
    TabButton(pgVisual)->setText(Caption);
}

void TFM_SNMPSummary::SetTrafficTabEnabled(bool Enabled) {
    TabButton(pgTraffic)->setEnabled(Enabled);
    TS_Traffic->setEnabled(Enabled);
    // A chassis has no traffic of its own: the button is there while a line card is chosen.
    if (FDevice != nullptr && FDevice->IsBackboneModel()) {
        TabButton(pgTraffic)->setVisible(Enabled);
    }
}

// Undoes what a chosen line card left on the traffic tab: its caption, its enabled state and the
// slot in the trend view.
void TFM_SNMPSummary::ResetTrafficTab() {
    TabButton(pgTraffic)->setText(QStringLiteral("Traffic Trend"));
    TabButton(pgTraffic)->setEnabled(true);
    TS_Traffic->setEnabled(true);
    if (FTrend != nullptr) {
        FTrend->SetDeviceSlot(nullptr, -1);
    }
}

void TFM_SNMPSummary::SetTrafficTabCaption(const QString& Caption) {
    TabButton(pgTraffic)->setText(Caption);
}

void TFM_SNMPSummary::SetTrafficDeviceSlot(TKRODevice* Device, int Slot) {
    if (FTrend == nullptr) {
        return;
    }
    // A chosen card only names the slot; its traffic is asked when the page that shows it is opened.
    FTrend->SetDeviceSlot(ActivePage() == pgTraffic ? Device : nullptr, Slot);
}

void TFM_SNMPSummary::SetAllPortTrafficEnabled(bool Enabled) {
    if (FTrend != nullptr) {
        FTrend->setEnabled(Enabled);
    }
}

// Both timers stop. The blinking comes back with the next RefreshStatePanel that finds an alarm.
void TFM_SNMPSummary::StopTimer() {
    Timer1.stop();
    if (FTrend != nullptr) {
        FTrend->Timer1().stop();
    }
}

// ---- Tree

void TFM_SNMPSummary::BuildListTree(TKRODevice* Device) {
    FRefreshing = false;
    // Clearing the model changes the current node, and that signal would call SetViewIndex in the
    // middle of the rebuild.
    const QSignalBlocker block(TL_List->selectionModel());
    // Deletes the old items, so FRoot points at a deleted node from here until it is set again
    // below; nothing in between may use it.
    FListModel->clear();
    const bool ikq = Device != nullptr && Device->IsIKQModel();
    const bool poe = Device != nullptr && Device->SupportsPoE();
    const bool wireless = Device != nullptr && Device->IsWirelessModel();
    std::array<QStandardItem*, kSummaryViewCount> nodes{};
    for (int i = 0; i < kSummaryViewCount; ++i) {
        if (!SummaryViewShown(i, ikq, poe, wireless)) {
            continue;
        }
        auto* item = new QStandardItem(QString::fromLatin1(SummaryViewNames[static_cast<std::size_t>(i)]));
        item->setData(i, kViewRole);
        item->setEditable(false);
        nodes[static_cast<std::size_t>(i)] = item;
        const int parent = SummaryViewParent(i);
        if (parent < 0) {
            FListModel->appendRow(item);
        } else {
            // The parent's item must exist by now. A view therefore needs a higher index than its
            // parent, and its parent has to be shown whenever it is.
            nodes[static_cast<std::size_t>(parent)]->appendRow(item);
        }
    }
    // Stays null when view 0 is not shown; the methods that use FRoot test for that.
    FRoot = nodes[0];
    TL_List->expandAll();
}

// Finds the node of a view, or null when the tree has none for this device; ApplyView and
// SetDevice use that to tell which views are offered.
QStandardItem* TFM_SNMPSummary::FindListNode(int Index) const {
    if (FRoot == nullptr || Index < 0 || Index >= kSummaryViewCount) {
        return nullptr;
    }
    const QString name = QString::fromLatin1(SummaryViewNames[static_cast<std::size_t>(Index)]);
    // The root is taken directly, since SetRootText has replaced the view name that the search
    // below looks for.
    if (Index == 0) {
        return FRoot;
    }
    const QModelIndexList found =
        FListModel->match(FRoot->index(), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : FListModel->itemFromIndex(found.first());
}

// An invalid node counts as view 0. The index stored on the node is used first and the text serves
// as a fallback.
int TFM_SNMPSummary::GetViewIndex(const QModelIndex& Node) const {
    if (!Node.isValid()) {
        return 0;
    }
    const QVariant view = Node.data(kViewRole);
    return view.isValid() ? view.toInt() : SummaryViewIndexOf(Node.data().toString());
}

// Moves the focus without starting a read; the caller follows with SetViewIndex itself. A null
// node clears the current one.
void TFM_SNMPSummary::FocusNode(QStandardItem* Node) {
    const QSignalBlocker block(TL_List->selectionModel());
    TL_List->setCurrentIndex(Node != nullptr ? Node->index() : QModelIndex());
}

void TFM_SNMPSummary::TL_ListFocusedNodeChanged(const QModelIndex& Current) {
    if (!Current.isValid()) {
        return;
    }
    // A node without a parent is the root, which stands for view 0.
    SetViewIndex(Current.parent().isValid() ? GetViewIndex(Current) : 0);
}

void TFM_SNMPSummary::SetRootText(const QString& Text) {
    if (FRoot != nullptr) {
        FRoot->setText(Text);
    }
}

// ---- Device

void TFM_SNMPSummary::SetDevice(TKRODevice* Device) {
    // Setting the same device again does nothing, which keeps the open view and a running read.
    // New values for it come in through RefreshActivePage and RefreshStatePanel.
    if (Device == FDevice) {
        return;
    }
    try {
        // Set before the calls below, because UpdateTabButtons, RefreshStatePanel and ActivatePage
        // read FDevice and not the argument.
        FDevice = Device;
        ++FGeneration; // a read for the device before is dropped
        // A line card chosen on a chassis names the traffic tab of that chassis only.
        ResetTrafficTab();
        FRadio.SetDevice(Device);
        FResultModel->removeRows(0, FResultModel->rowCount());
        if (Device == nullptr) {
            return;
        }
        BuildListTree(Device);
        SetRootText(Device->Manage_Name);
        // An inactive device keeps its tree, but its pages are disabled and nothing is read.
        if (!Device->GetActive()) {
            SetRootText(QStringLiteral("Inactive Device."));
            TS_Traffic->setEnabled(false);
            TS_IPList->setEnabled(false);
            PN_State->hide();
            return;
        }
        TS_Traffic->setEnabled(true);
        TS_IPList->setEnabled(true);
        setEnabled(true);
        FResultModel->removeRows(0, FResultModel->rowCount());
        UpdateTabButtons();
        if (cxPageControl->currentWidget() == TS_IPList && !TS_IPList->isEnabledTo(this)) {
            cxPageControl->setCurrentIndex(pgSummary);
        }
        RefreshStatePanel();
        // Asked after UpdateTabButtons, which may have gone back to the summary page because this
        // device does not offer the page that was open.
        const int page = ActivePage();
        if (page == pgSummary) {
            // The state texts go on the root after the page's view, which names the root after the device.
            if (!Device->IsTVEDevice()) {
                ActivatePage();
                if (!Device->SupportSNMP) {
                    SetRootText(QStringLiteral("SNMP Not Supported."));
                }
            } else if (Device->LinkState() != kLinkStateConnected && Device->AgentState() != kSNMPStateNormal) {
                ActivatePage();
                SetRootText(QStringLiteral("Normal state is not.(SNMP)"));
            } else if (Device->AgentState() == kSNMPStateNormal) {
                // The tree has just been rebuilt, so the open view is looked up again. When the
                // new device offers it, it stays open; otherwise the root and view 0 take its
                // place.
                QStandardItem* node = FindListNode(FViewIndex);
                const int index = node != nullptr ? FViewIndex : 0;
                FocusNode(node != nullptr ? node : FRoot);
                SetViewIndex(index);
            } else {
                // The link is up but the agent is not in its normal state: view 0 is opened and
                // SetViewIndex decides what can be shown.
                FocusNode(FRoot);
                SetViewIndex(0);
            }
        } else {
            ActivatePage();
        }
    } catch (const std::exception& e) {
        WriteExceptionLogText(QStringLiteral("SNMPSummary.SetDevice"), QString::fromStdString(e.what()));
    }
}

void TFM_SNMPSummary::UpdateTabButtons() {
    TManageObj* selected = FSources.SelectedObject ? FSources.SelectedObject() : nullptr;
    UpdateTabButtonsFor(FDevice, selected);
}

void TFM_SNMPSummary::UpdateTabButtonsFor(TKRODevice* Device, const TManageObj* Selected) {
    if (Device == nullptr) {
        return;
    }
    // A missing IPMEnabled counts as false. A missing Version gives an empty text, which ranks
    // below kSwitchVersion and so hides the Configuration tab.
    const TTabButtons t = TabButtonsFor(*Device, Selected, FSources.IPMEnabled && FSources.IPMEnabled(),
                                        FSources.Version ? FSources.Version() : QString());
    TabButton(pgTraffic)->setVisible(t.Traffic);
    TabButton(pgIPList)->setVisible(t.IPList);
    TabButton(pgIPList)->setEnabled(t.IPListEnabled);
    if (t.IPList) {
        TS_IPList->setEnabled(t.IPListEnabled);
    }
    TabButton(pgConfiguration)->setVisible(t.Config);
    // A page in front whose button disappears would leave the user on a page that no tab leads to.
    // Only the page index changes here; SetDevice loads the page afterwards.
    if (!t.Config && ActivePage() == pgConfiguration) {
        cxPageControl->setCurrentIndex(pgSummary);
        TabButton(pgSummary)->setChecked(true);
    }
    BTN_HOMPAGE->setVisible(t.WebLogin);
    // Made when the first device that needs it comes, then kept for later ones; ActivatePage hands
    // it the device to show.
    if (t.Config && !FConfigView) {
        MakeConfigView(Device);
    }
    TabButton(pgVisual)->setVisible(t.Visual);
    if (!t.Visual && ActivePage() == pgVisual) {
        cxPageControl->setCurrentIndex(pgSummary);
        TabButton(pgSummary)->setChecked(true);
    }
    ShowStripPanel(*Device);
}

// The order of the tests matters: a chassis and a PX model are settled before the general test for
// own switches, which may be true for them as well. The bits for other devices are the ones
// StatusStripFor uses.
void TFM_SNMPSummary::ShowStripPanel(const TKRODevice& Device) {
    if (Device.IsBackboneModel()) {
        sPanel3->hide();
    } else if (Device.IsPXModel()) {
        sPanel3->setVisible(Device.LinkState() == kLinkStateConnected);
    } else if (Device.IsTVEDevice()) {
        sPanel3->setVisible(Device.HealthShown);
    } else {
        sPanel3->setVisible((Device.SNMPOptions & (8 | 16 | 32)) != 0);
    }
}

void TFM_SNMPSummary::MakeConfigView(TKRODevice* Device) {
    if (ConsoleServices().Operations) {
        FConfigView = ConsoleServices().Operations->CreateDeviceConfig(this, Ts_Configuration, Device);
        if (FConfigView && FConfigView->Widget() != nullptr) {
            Ts_Configuration->layout()->addWidget(FConfigView->Widget());
        }
    }
}

// Loads the page in front for the selected object. Its own SNMPWork pair covers the work done
// here, while a view read started on the way has a second pair that ends later, when the answer
// comes.
void TFM_SNMPSummary::ActivatePage() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SNMPWork(false);
    try {
        TManageObj* selected = FSources.SelectedObject ? FSources.SelectedObject() : nullptr;
        auto* device = dynamic_cast<TKRODevice*>(selected);
        // With a group selected nothing is loaded and the pages keep what they show.
        if (FDevice != nullptr && (selected == nullptr || !selected->IsGroup())) {
            if (FConfigView) {
                FConfigView->SetShown(ActivePage() == pgConfiguration);
            }
            switch (ActivePage()) {
            case pgSummary:
                if (FTrend != nullptr) {
                    // The summary page takes the device from the trend view, and the traffic page
                    // gives it back.
                    FTrend->SetDevice(nullptr);
                }
                // The selection wins over the stored device. The generation rises with it, so an
                // answer for the old device is not shown under the new one.
                if (device != nullptr && device != FDevice) {
                    FDevice = device;
                    ++FGeneration;
                }
                // The strip is drawn only while this page shows: the device may have changed, or sent new values,
                // while another page was open.
                RefreshStatePanel();
                if (FRoot != nullptr) {
                    SetViewIndex(GetViewIndex(TL_List->currentIndex()));
                }
                break;
            case pgTraffic:
                if (FTrend != nullptr) {
                    // Own switches have traffic; another device needs bit 256 in its SNMPOptions.
                    // Otherwise the trend view gets null.
                    const bool traffic =
                        device != nullptr && (device->IsTVEDevice() || (device->SNMPOptions & 256) != 0);
                    FTrend->SetDevice(traffic ? device : nullptr);
                }
                break;
            case pgIPList:
                if (FHostView && device != nullptr) {
                    FHostView->SetDeviceID(device->DEVICE_ID);
                }
                break;
            case pgConfiguration:
                // The tab's own state: the main window is disabled around this read (6030), which Qt's
                // effective state would take for the tab's.
                if (FConfigView && TabButton(pgConfiguration)->isVisibleTo(this)) {
                    FConfigView->SetDevice(TabButton(pgConfiguration)->isEnabledTo(this) ? device : nullptr);
                }
                break;
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLogText(QStringLiteral("SNMPSummary.ActivatePage"), QString::fromStdString(e.what()));
    }
    // Reached after an exception as well, since the catch above does not leave the method; the
    // work and the wait cursor are therefore ended on both ways.
    SNMPWork(true);
    QApplication::restoreOverrideCursor();
}

// Reads the page in front again, for the summary and traffic pages only. FRefreshing turns away a
// call that arrives during another, and the catch makes sure the flag is lowered again.
void TFM_SNMPSummary::RefreshActivePage() {
    if (FRefreshing) {
        return;
    }
    FRefreshing = true;
    try {
        if (FShown) {
            if (ActivePage() == pgSummary) {
                ActivatePage();
            } else if (ActivePage() == pgTraffic) {
                TManageObj* selected = FSources.SelectedObject ? FSources.SelectedObject() : nullptr;
                if (FTrend != nullptr && selected != nullptr && selected->IsDevice) {
                    FTrend->Refresh();
                }
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLogText(QStringLiteral("SNMPSummary.RefreshActivePage"), QString::fromStdString(e.what()));
    }
    FRefreshing = false;
}

void TFM_SNMPSummary::RefreshSummaryPage() {
    if (FShown && ActivePage() == pgSummary) {
        RefreshActivePage();
    }
}

// ---- The frame of a view

void TFM_SNMPSummary::SetResultListColunmCaption(int Index) {
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    const bool ikq = FDevice != nullptr && FDevice->IsIKQModel();
    SetupResultColumns(SummaryColumns(Index, wireless, ikq));
}

void TFM_SNMPSummary::SetupResultColumns(const std::vector<TResultColumn>& Columns) {
    // Stored first, because the delegate and FitResultColumns read FColumns while the model is
    // changing.
    FColumns = Columns;
    // Drops the rows together with the headers, so a view's columns have to be set before its rows
    // are added.
    FResultModel->clear();
    // At least one column stays, which leaves a cell for a message in a view that defines no
    // columns.
    FResultModel->setColumnCount(std::max<int>(static_cast<int>(FColumns.size()), 1));
    for (int c = 0; c < static_cast<int>(FColumns.size()); ++c) {
        const TResultColumn& col = FColumns[static_cast<std::size_t>(c)];
        auto* header = new QStandardItem(QLatin1Char(' ') + col.Caption);
        header->setTextAlignment(ColumnAlignment(col.Kind));
        FResultModel->setHorizontalHeaderItem(c, header);
    }
    FitResultColumns();
}

// Gives the columns their wanted widths and shrinks them when they exceed the viewport, though not
// below what their captions and cells need. It runs after new columns, new rows and a resize,
// since each of them changes the measure.
void TFM_SNMPSummary::FitResultColumns() {
    // The model may hold one column more than FColumns, so the smaller count keeps the index
    // inside both.
    const int count = std::min<int>(static_cast<int>(FColumns.size()), FResultModel->columnCount());
    const QHeaderView* header = TL_Result->header();
    // The list's own measure of its cells (the tree view keeps its override out of reach).
    const QAbstractItemView* cells = TL_Result;
    std::vector<int> widths(static_cast<std::size_t>(count));
    std::vector<int> least(static_cast<std::size_t>(count));
    int total = 0;
    int needed = 0;
    for (int c = 0; c < count; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // A column is never narrower than its caption: the header's own hint covers the text and its margins.
        widths[i] = std::max(FColumns[i].Width, header->sectionSizeHint(c));
        // The least width is what caption and cells need, capped by the wanted width, so the slack
        // of a column is not negative.
        least[i] = std::min(widths[i], std::max(header->sectionSizeHint(c), cells->sizeHintForColumn(c)));
        total += widths[i];
        needed += least[i];
    }
    const int room = TL_Result->viewport()->width();
    if (total > room && needed < total) {
        // Each column gives up its share of the excess, rounded up so that the sum fits.
        const qint64 excess = std::min<qint64>(total - room, total - needed);
        // Worked example: wanted widths 300 and 200, least widths 200 and 150, room 430. The
        // excess is 70 and the slack 150, so the columns give up 47 and 24 and end at 253 and 176,
        // together 429. When the room is smaller than the least widths, excess equals slack, each
        // column falls to its least and the list scrolls. The test needed < total keeps the slack
        // from being 0.
        const qint64 slack = total - needed;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            widths[i] -= static_cast<int>(((widths[i] - least[i]) * excess + slack - 1) / slack);
        }
    }
    for (int c = 0; c < count; ++c) {
        TL_Result->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    }
}

// True means that the cell is fully painted. False leaves the drawing to the base, with the
// colours and font that were set in Option.
bool TFM_SNMPSummary::TL_ResultCustomDrawCell(QPainter* Painter, QStyleOptionViewItem& Option,
                                              const QModelIndex& Index) const {
    const bool focused = (Option.state & QStyle::State_Selected) != 0;
    const QModelIndex first = Index.siblingAtColumn(0);
    // The mark is read from column 0, so the cells of a totals row agree on it. A row without an
    // image number reads as 0 and is drawn normally.
    if (first.data(kImageRole).toInt() == -1) {
        const TCellStyle style = TotalRowStyle(focused);
        Painter->fillRect(Option.rect, style.Background);
        Painter->setPen(style.Text);
        QString text;
        const QRect rect = Option.rect;
        if (Index.column() == 0) {
            // At the cell's own left: the list has no image column that the text could move into.
            text = QStringLiteral("Total");
        } else if (Index.column() == 6) {
            // Besides the word in column 0 this is the one figure of the totals row that is
            // painted; the other cells get the background alone.
            text = Index.data().toString();
        }
        Painter->drawText(rect.adjusted(4, 0, -4, 0), static_cast<int>(Option.displayAlignment), text);
        if (!focused) {
            Painter->setPen(QColor(Qt::lightGray));
            Painter->drawLine(Option.rect.topLeft(), Option.rect.topRight());
            Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
        }
        return true;
    }
    const int column = Index.column();
    const QString caption =
        column < static_cast<int>(FColumns.size()) ? FColumns[static_cast<std::size_t>(column)].Caption : QString();
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    const std::optional<TCellStyle> style =
        ResultCellStyle(FViewIndex, caption, Index.data().toString(), focused, wireless);
    if (!style) {
        return false;
    }
    if (style->Background.isValid()) {
        // Filled before the base draws, so that its text lands on top of the colour.
        Painter->fillRect(Option.rect, style->Background);
        Option.backgroundBrush = style->Background;
    }
    Option.palette.setColor(QPalette::Text, style->Text);
    // Set besides the normal text colour, because the style uses this one for selected rows.
    Option.palette.setColor(QPalette::HighlightedText, style->Text);
    Option.font.setBold(style->Bold);
    return false;
}

void TFM_SNMPSummary::AddInfoRow(const QString& Name, const QString& Value, int Image) {
    AddRows({TResultRow{{Name, Value}, Image, {}}});
}

void TFM_SNMPSummary::ShowNoAnswer() {
    const QString where = FDevice != nullptr ? FDevice->IP() : QString();
    ShowWhyEmpty(QStringLiteral("The switch %1 does not answer SNMP: nothing could be read.").arg(where));
}

// Says why the list is empty. A state without a name is given by its number, so the message is not
// left with empty quotes.
void TFM_SNMPSummary::ShowNotRead(const TKRODevice& Device) {
    const int state = Device.AgentState();
    const QString name = SNMPStateName(state);
    ShowWhyEmpty(
        QStringLiteral("The %1 %2 is not read while its SNMP state is \"%3\".")
            .arg(Device.DeviceType == kDeviceTypeOwnSwitch ? QStringLiteral("switch") : QStringLiteral("device"),
                 Device.IP(), name.isEmpty() ? QString::number(state) : name));
}

void TFM_SNMPSummary::ShowWhyEmpty(const QString& Text) {
    AddRows({TResultRow{{Text}, 17, {}}});
    // Spans the row that AddRows has just appended, so the whole sentence shows rather than being
    // cut at the first column's width.
    TL_Result->setFirstColumnSpanned(FResultModel->rowCount() - 1, QModelIndex(), true);
}

void TFM_SNMPSummary::AddRows(const std::vector<TResultRow>& Rows) {
    AppendResultRows(*FResultModel, Rows, FColumns);
    // Fitted after the rows are in, as their contents set the least widths.
    FitResultColumns();
    // The interface view has rows below rows, so it alone shows the branch marks and is opened
    // fully.
    TL_Result->setRootIsDecorated(FViewIndex == svInterface);
    if (FViewIndex == svInterface) {
        TL_Result->expandAll();
    }
}

// Tells whether the device is in a state to be asked. A chassis and the device types 2 to 8 are
// judged by their agent state, 1 or 2, another own switch by its link; the remaining types pass.
// SetViewIndex still asks for the normal agent state after this.
bool TFM_SNMPSummary::Readable(const TKRODevice& Device) const {
    const std::uint8_t agent = Device.AgentState();
    if (Device.DeviceType == kDeviceTypeOwnSwitch) {
        return Device.IsBackboneModel() ? agent == 1 || agent == 2 : Device.LinkState() == kLinkStateConnected;
    }
    if (Device.DeviceType >= 2 && Device.DeviceType <= 8) {
        return agent == 1 || agent == 2;
    }
    return true;
}

// Opens a view: columns first, then what is known without SNMP, then the read. An index out of
// range opens view 0. The checks are ordered so that the rows of the system view appear even for a
// device that cannot be read.
void TFM_SNMPSummary::SetViewIndex(int Index) {
    if (Index < 0 || Index >= kSummaryViewCount) {
        Index = 0;
    }
    const QSignalBlocker block(TL_List->selectionModel());
    MonitorTimer(false);
    try {
        // Left before FViewIndex and the list change, so the view on screen stays as it is while
        // the console is paused.
        if ((FSources.Paused && FSources.Paused()) || parentWidget() == nullptr) {
            MonitorTimer(true);
            return;
        }
        FViewIndex = Index;
        ++FGeneration; // a read of the view before is dropped
        FResultModel->removeRows(0, FResultModel->rowCount());
        SetResultListColunmCaption(Index);
        TKRODevice* device = FDevice;
        if (device == nullptr) {
            MonitorTimer(true);
            return;
        }
        // These rows come from what the console already holds about the device and need no request
        // to it.
        if (Index == svSystem && device->SupportSNMP && device->IsTVEDevice()) {
            QString ip = device->IP();
            if (!device->LocalIP.isEmpty()) {
                ip += QStringLiteral(" (") + device->LocalIP + QLatin1Char(')');
            }
            AddInfoRow(QStringLiteral("IP Address "), ip, 16);
            AddInfoRow(QStringLiteral("MAC Address"), device->MAC, 16);
            AddInfoRow(QStringLiteral("Model"), device->GetModelName(), 16);
            // One missing value of the three is enough to ask for the device's record again.
            if ((device->SerialNo.trimmed().isEmpty() || device->Ver_HW.trimmed().isEmpty() ||
                 device->Ver_OS().isEmpty()) &&
                FSources.ReloadDevice) {
                FSources.ReloadDevice(device->DEVICE_ID);
            }
            TVersionRec firmware{};
            const auto raw = device->GetFirmwareVersion();
            // Copied as bytes, which avoids reading the array through a pointer of another type.
            // The array must hold at least as many bytes as TVersionRec.
            std::memcpy(&firmware, raw.data(), sizeof(firmware));
            // A value the switch never gave says so, rather than leaving the row blank.
            const auto reported = [](const QString& Value) {
                return Value.trimmed().isEmpty() ? QStringLiteral("(not reported by the switch)") : Value;
            };
            AddInfoRow(QStringLiteral("Serial No"), reported(device->SerialNo), 16);
            AddInfoRow(QStringLiteral("H/W Version"), reported(device->Ver_HW), 16);
            // A version of all zeros is the state record's empty field: the switch never sent one.
            const bool firmwareReported = std::any_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b != 0; });
            AddInfoRow(QStringLiteral("S/W Version"),
                       firmwareReported ? VersionToStr(firmware, QStringLiteral("%d.%d.%d")) : reported(QString()), 16);
            if (device->AgentState() != kSNMPStateNormal) {
                const int state = device->AgentState();
                // The bound keeps an unknown state from reading past the end of the name table; it
                // is shown as a number.
                AddInfoRow(QStringLiteral("Not Normal state."),
                           state < kSNMPStateCount
                               ? QString::fromLatin1(SNMPStateNames[static_cast<std::size_t>(state)])
                               : QString::number(state),
                           17);
            }
        }
        SetRootText(device->Manage_Name);
        if (!device->GetActive()) {
            SetRootText(QStringLiteral("Inactive Device."));
            MonitorTimer(true);
            return;
        }
        if (!Readable(*device) || !device->SupportSNMP) {
            MonitorTimer(true);
            return;
        }
        // From here on each way out has to close the work: the branch for a state that is not
        // normal, the catch below, or ReadView and its callback.
        SNMPWork(false);
        if (device->AgentState() != kSNMPStateNormal) {
            // The system view has told the state in its own rows already.
            if (!(Index == svSystem && device->IsTVEDevice())) {
                ShowNotRead(*device);
            }
            SNMPWork(true);
            MonitorTimer(true);
            return;
        }
        ReadView(Index, *device);
    } catch (const std::exception& e) {
        SNMPWork(true);
        MonitorTimer(true);
        WriteExceptionLogText(QStringLiteral("SNMPSummary.SetViewIndex [%1]")
                                  .arg(FDevice != nullptr ? FDevice->IP() : QStringLiteral("Not Assigned Device")),
                              QString::fromStdString(e.what()));
    }
}

// Posts the read of one view to the worker and returns at once. Each path ends with
// SNMPWork(true), MonitorTimer(true) and a ViewRead signal, unless the form is destroyed first and
// its destructor closes the read.
void TFM_SNMPSummary::ReadView(int Index, TKRODevice& Device) {
    const std::optional<TObserverTarget> target = ApplySNMPSettings(Device, FSources.AgentPort, FSources.Timeout);
    if (!target) {
        SNMPWork(true);
        MonitorTimer(true);
        Q_EMIT ViewRead(Index, false);
        return;
    }
    // Kept with the job and compared when the answer comes; a difference means that the device or
    // view has changed since.
    const quint64 generation = FGeneration;
    // The worker gets a copied summary and not the device, which stays with the GUI thread and may
    // change during the read.
    const TSummaryDeviceInfo info = SummaryDeviceInfo(Device);
    const double now = ToDateValue(FSources.Now ? FSources.Now() : QDateTime::currentDateTime());
    // Views that read nothing from the device still wait for the reachability test, as the others do.
    const bool reads =
        Index != svTables && Index != svStatistics && Index != svPoE && !(Index == svNIC && info.Wireless);
    struct TOutcome {
        bool Reached = false;
        TSummaryResult Result;
    };
    // Raised before posting, so the count is already right when the callback lowers it. A refused
    // post lowers it below.
    ++FPending;
    const bool posted = FObserver->Post<TOutcome>(
        [target = *target, info, Index, now, reads](TNetDeviceObserver& O) {
            TOutcome out;
            // Leaving here keeps Reached false, which the callback turns into the message that the
            // switch does not answer.
            if (!O.PointAt(target) || !O.Walk(kReachability)) {
                return out;
            }
            out.Reached = true;
            O.PortIfIndexList() = info.PortIndexes;
            if (reads) {
                TObserverSummaryAgent agent(O);
                out.Result = RunSummaryView(Index, agent, info, now);
            }
            return out;
        },
        this,
        [this, generation, Index](TOutcome Out) {
            --FPending;
            // Both must match: the generation catches a change of device or a view opened again,
            // the index a change of view.
            const bool current = generation == FGeneration && FViewIndex == Index;
            if (current && Out.Reached) {
                ApplyView(Index, std::move(Out.Result));
            } else if (current) {
                ShowNoAnswer();
            }
            // Called for a dropped answer as well, since its SNMPWork(false) still waits to be
            // closed; the signal then reports that nothing was applied.
            EndRead(Index, current && Out.Reached);
        });
    if (!posted) {
        --FPending;
        EndRead(Index, false);
    }
}

// The signal goes last, so a listener finds the work closed and the monitor running and may start
// the next read.
void TFM_SNMPSummary::EndRead(int Index, bool Applied) {
    SNMPWork(true);
    MonitorTimer(true);
    Q_EMIT ViewRead(Index, Applied);
}

// Fills the list on the GUI thread from the worker's outcome. Errors of single requests go to the
// log, and the rows that did arrive are still shown.
void TFM_SNMPSummary::ApplyView(int Index, TSummaryResult Result) {
    if (FDevice == nullptr) {
        return;
    }
    for (const QString& error : Result.Errors) {
        WriteExceptionLogText(QStringLiteral("FM_SNMPSummary"), error);
    }
    switch (Index) {
    case svTables:
    case svStatistics: {
        // Only views that have a node in the tree are passed on, so the group page does not list
        // views this device lacks.
        std::vector<int> shown;
        for (int i = 0; i < kSummaryViewCount; ++i) {
            if (FindListNode(i) != nullptr) {
                shown.push_back(i);
            }
        }
        AddRows(ShowGroupInfo(Index, shown).Rows);
        return;
    }
    case svNIC:
        // A wireless device shows its radios here; ReadView asked it for nothing beyond the
        // reachability test.
        if (FDevice->IsWirelessModel()) {
            ShowRadioStates();
            return;
        }
        if (FSources.LoadPortDescriptions) {
            FSources.LoadPortDescriptions(*FDevice);
        }
        // The admin states read are the GUI thread's to store.
        for (const auto& [port, state] : Result.AdminStates) {
            FDevice->SetPortAdminState(port, state);
            if (FSources.PortAdminStatusRead) {
                FSources.PortAdminStatusRead(FDevice->DEVICE_ID);
            }
        }
        break;
    case svPoE:
        // Built from the device as it stands when the answer arrives, in place of the worker's
        // empty result.
        Result = ShowPoETable(SummaryDeviceInfo(*FDevice));
        break;
    default:
        break;
    }
    AddRows(Result.Rows);
}

void TFM_SNMPSummary::ShowRadioStates() {
    if (!TL_List->currentIndex().isValid()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set again, because ActivatePage can change FDevice without telling FRadio.
    FRadio.SetDevice(FDevice);
    FRadio.RequestRadioStates();
    std::vector<TResultRow> rows;
    for (const QStringList& cells : FRadio.FillTree()) {
        rows.push_back({cells, 45, {}});
    }
    AddRows(rows);
    QApplication::restoreOverrideCursor();
}

// ---- Status strip

void TFM_SNMPSummary::RefreshStatePanel() {
    // Nothing is drawn while another page is open; ActivatePage calls this again when the summary
    // page returns.
    if (FDevice == nullptr || ActivePage() != pgSummary) {
        return;
    }
    // The panel too: a switch shown before its first hardware state came reports its health only later.
    ShowStripPanel(*FDevice);
    const TStatusStrip s = StatusStripFor(*FDevice);
    PN_State->setVisible(s.StateVisible);
    if (!s.StateVisible) {
        Timer1.stop();
        return;
    }
    if (s.Blink) {
        // Starting a running timer begins its interval anew, so a refresh also restarts the blink
        // from the shown state set below.
        Timer1.start();
    } else {
        Timer1.stop();
    }
    PN_FanState->setVisible(s.Fan);
    PN_Power->setVisible(s.Power);
    // Remembers that the marks belong to the strip, apart from their blinking visibility, for the
    // width count in PlaceStateStrip.
    FFanInStrip = s.Fan;
    FPowerInStrip = s.Power;
    if (s.Power) {
        PN_Power->setText(s.PowerText);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{La_CPU, CPU_Gauge, La_CPU_Value}) {
        w->setVisible(s.CPU);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{La_Mem, Mem_Gauge, La_UseMem}) {
        w->setVisible(s.Memory);
    }
    CPU_Gauge->setValue(s.CPUGauge);
    La_CPU_Value->setText(s.CPUText);
    Mem_Gauge->setValue(s.MemGauge);
    La_UseMem->setText(s.UseMemText);
    La_TotMem->setVisible(s.TotMem);
    La_TotMem->setText(s.TotMemText);
    La_Temp->setVisible(s.Temp);
    Img_Temp->setVisible(s.Temp);
    La_Temp->setText(s.TempText);
    La_OutTemp->setVisible(s.OutTemp);
    Img_outTemp->setVisible(s.OutTemp);
    La_OutTemp->setText(s.OutTempText);
    // Last, because the visibility and texts set above decide how much width the strip needs.
    PlaceStateStrip();
}

void TFM_SNMPSummary::Timer1Timer() {
    // A missing device or a closing console ends the blinking for good, while a lost connection
    // below only hides the marks and lets the timer run on, so they return with the connection.
    if ((FSources.Closing && FSources.Closing()) || FDevice == nullptr) {
        Timer1.stop();
        return;
    }
    if (FSources.Connected && FSources.Connected()) {
        if ((FDevice->AlarmFlags & kAlarmFanOff) != 0) {
            // isHidden gives the mark's own setting. isVisible would also be false when a parent
            // is hidden, and the blinking would stick.
            PN_FanState->setVisible(PN_FanState->isHidden());
        }
        if (FDevice->ModelHasFeatureB() && (FDevice->AlarmFlags & (8 | 16 | 32 | 64)) != 0) {
            PN_Power->setVisible(PN_Power->isHidden());
        }
    } else {
        PN_FanState->hide();
        PN_Power->hide();
    }
}

// ---- Buttons

void TFM_SNMPSummary::BTN_HOMPAGEClick() {
    const QString text = FDevice != nullptr ? FDevice->IP().trimmed() : QString();
    QHostAddress address;
    // Accepts a literal IP address and nothing else, so a host name or stray text ends in the
    // message and does not reach the browser.
    if (text.isEmpty() || !address.setAddress(text)) {
        if (FSources.ShowMessage) {
            FSources.ShowMessage(QStringLiteral("The device's address \"%1\" is no IP address; the web page cannot be "
                                                "opened.")
                                     .arg(text));
        }
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(address.toString());
    // A missing opener and one that reports failure end in the same message.
    if (!FSources.OpenUrl || !FSources.OpenUrl(url)) {
        if (FSources.ShowMessage) {
            FSources.ShowMessage(QStringLiteral("No web browser could open %1.").arg(url.toString()));
        }
    }
}

void TFM_SNMPSummary::sSpeedButton1Click() {
    if (FSources.OpenTerminal) {
        FSources.OpenTerminal();
    }
}

} // namespace kro::console
