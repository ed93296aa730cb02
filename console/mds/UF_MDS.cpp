/*
 * Shows the detections reported by the devices as a list, either the running ones or the history
 * of a date range, with a top ten and a pie chart ranked from the history. StartRead fetches rows
 * through FReadJob and ReadDone hands them to the query object; the list and the ranking are then
 * filled from the memory database. A request that comes during a read waits, merged, in
 * FReadAgain. A filter proxy lies between the row model and the grid, and clicks in the top ten
 * set its conditions. Outside services are reached through FHooks, whose gaps FillDefaults closes
 * before the form is built.
 */
#include "console/mds/UF_MDS.h"

#include "console/admin/U_AdminContext.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMExport.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "console/mds/UF_MDSPermitGroupList.h"
#include "console/mds/UF_MDS_Log.h"
#include "console/mds/UF_Whois.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace kro::console {

namespace {

// Settings are loaded and saved under this one section name; with a different text the widths and
// switches already stored would no longer be found.
const QString kSection = QStringLiteral("MDS_Window");
// Room beside a column's widest text or title for the cell's margins and the sort mark.
constexpr int kTitleMargin = 16;
// The columns of free texts, in the order they give way to a narrow list.
constexpr int kFreeTextColumns[] = {mcFlowAction, mcSigName, mcDeviceName};
constexpr int kTopTen = 10;
// Wireless models show the network name or the radio in the port column.
constexpr int kWirelessModels[] = {101, 102};

void LogDebug(const QString& Where, const QString& Text) {
    // The kro:: qualifier is needed, because the bare name would find this function itself.
    WriteExceptionLog(kro::LogDebug, Where, Text);
}

// Component names of the list's columns, under which their widths are stored.
const char* const kColumnNames[mcColumnCount] = {
    "cxGDBTVDeviceID",   "cxGDBTVDeviceName",  "cxGDBTVPortNo",    "cxGDBTMdsCode",     "cxGDBTVMDS_Filter",
    "cxGDBTVDetectTime", "cxGDBTVDuration",    "cxGDBTVEndTime",   "cxGDBTVgrp_Name",   "cxGDBTVSrcMAC",
    "cxGDBTVSrcIP",      "cxGDBTVDestIP",      "cxGDBTVProtocol",  "cxGDBTVSrcPort",    "cxGDBTVDestPort",
    "cxGDBTVDropCount",  "cxGDBTViDetectTime", "cxGDBTVPktPerSec", "cxGDBTVFlowAction", "cxGDBTVSeqNo",
    "cxGDBTVssid",
};

const char* const kTopCaptions[TFM_MDS::tcCount] = {
    "No", " Attack Host", "Start Time", "End Time", "Duration", "DropCount", "Pkt/Sec", "", "", "", "",
    "",   "Detect Count", "",           ""};

// Key is an SQL column list used for both the select and the grouping, so it may name two columns,
// as the port tab does. Caption heads the host column and Title begins the chart's title.
struct TTabText {
    const char* Key;
    const char* Caption;
    const char* Title;
};
// Indexed by the current tab, so the order has to match the tabs added in BuildForm. The signature
// entry has no caption because BuildTopTen composes it from the configured title.
const TTabText kTabs[] = {
    {"Device_ID", " Attack Device", "Attack Switch Top 10 "}, {"Sig_Name", "", "Attack Type Top 10 "},
    {"SrcAddr", " Src IP/MAC", "Attack Source Top 10 "},      {"DestIP", " Dest IP", "Attack Destination Top 10 "},
    {"Protocol, dPort", " Dest Port", "Attack Port Top 10 "},
};

struct TOrderText {
    const char* Sql;
    const char* Suffix;
    const char* Field;
    int Column;
};
// Indexed by FOrder. The sort buttons in BuildForm and SetTopOrder and the measures array in
// BuildTopTen have to keep the same order, otherwise the chart would show another measure than the
// one ranked by.
const TOrderText kOrders[] = {
    {" ORDER BY DropCnt DESC", "(Order by Drop Count)", "DropCnt", TFM_MDS::tcDropCount},
    {" ORDER BY PPS DESC", "(Order by Packet/Sec)", "PPS", TFM_MDS::tcPktPerSec},
    {" ORDER BY Dur DESC", "(Order by Duration)", "Dur", TFM_MDS::tcDurationValue},
    {" ORDER BY DetCount DESC", "(Order by Detect Count)", "DetCount", TFM_MDS::tcDetCount},
};

// The English locale is fixed, so 12345 reads 12,345 whatever the system's language.
QString CountNumber(qint64 N) {
    return QLocale(QLocale::English).toString(N);
}

QString PackedText(qint64 Packed) {
    return ToQDateTime(PackedTime64ToDateTime(Packed)).toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
}

// The 16-bit port of the table, stored in network byte order.
int SwappedPort(int Stored) {
    // Port 80 is 0x0050 and is stored as 0x5000, which is 20480: the low byte 0x00 goes up, the
    // high byte 0x50 comes down, and 80 results. Bits above the sixteenth are masked away.
    return ((Stored & 0xFF) << 8) | ((Stored >> 8) & 0xFF);
}

// Reads the whole table into memory in the order ViewSql gives. A failed query is logged and
// yields no rows, so to the caller it looks like an empty table.
std::vector<TDetectionRow> ReadRows(TKroDatabase& Memory, const QString& Table) {
    std::vector<TDetectionRow> rows;
    TKroQuery q(Memory, QStringLiteral("read the detections of ") + Table);
    if (!q.Exec(TDMQueries::ViewSql(Table))) {
        LogDebug(QStringLiteral("FM_MDS.ReadRows"), q.LastError());
        return rows;
    }
    while (q.Next()) {
        TDetectionRow r;
        // Values are fetched by column name, so the order of columns in the view's SQL does not
        // matter, but their names do.
        r.Device_ID = q.Value(QStringLiteral("Device_ID")).toLongLong();
        r.iDetectTime = q.Value(QStringLiteral("iDetectTime")).toLongLong();
        r.SeqNo = q.Value(QStringLiteral("SeqNo")).toLongLong();
        r.DetectDate = q.Value(QStringLiteral("DetectDate")).toInt();
        r.DeviceName = q.Value(QStringLiteral("DeviceName")).toString();
        r.SvTime = q.Value(QStringLiteral("SvTime")).toLongLong();
        r.DetectTime = q.Value(QStringLiteral("DetectTime")).toString();
        r.Duration = q.Value(QStringLiteral("Duration")).toLongLong();
        r.EndTime = q.Value(QStringLiteral("EndTime")).toString();
        r.grp_Name = q.Value(QStringLiteral("grp_Name")).toString();
        r.ssid = q.Value(QStringLiteral("ssid")).toString();
        r.Sig_code = q.Value(QStringLiteral("Sig_code")).toInt();
        r.Sig_Name = q.Value(QStringLiteral("Sig_Name")).toString();
        r.Protocol = q.Value(QStringLiteral("Protocol")).toString();
        r.SrcAddr = q.Value(QStringLiteral("SrcAddr")).toString();
        r.SrcMac = q.Value(QStringLiteral("SrcMac")).toString();
        r.DestIP = q.Value(QStringLiteral("DestIP")).toString();
        r.SrcPort = q.Value(QStringLiteral("SrcPort")).toString();
        r.dPort = q.Value(QStringLiteral("dPort")).toInt();
        r.DestPort = q.Value(QStringLiteral("DestPort")).toString();
        r.PortNo = q.Value(QStringLiteral("PortNo")).toInt();
        r.DropCount = q.Value(QStringLiteral("DropCount")).toLongLong();
        r.PktPerSec = q.Value(QStringLiteral("PktPerSec")).toLongLong();
        r.FlowAction = q.Value(QStringLiteral("FlowAction")).toString();
        rows.push_back(std::move(r));
    }
    return rows;
}

// Headers of the list with the component names under which the column widths are stored.
class TNamedColumns : public TMdsFilterProxy {
public:
    using TMdsFilterProxy::TMdsFilterProxy;
    // Answers one additional role with the stored name of the column; other roles, and sections
    // outside the name table, go to the base class.
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation == Qt::Horizontal && Role == TDMSite::kColumnNameRole && Section >= 0 &&
            Section < mcColumnCount) {
            return QString::fromLatin1(kColumnNames[Section]);
        }
        return TMdsFilterProxy::headerData(Section, Orientation, Role);
    }
};

// The list's visible columns, for the export formats the exporter writes.
class TVisibleColumns : public QSortFilterProxyModel {
public:
    // The view is held by reference and must outlive this proxy. BTN_ExportClick creates the proxy
    // on the stack for a single export, so hiding a column later need not be followed.
    TVisibleColumns(QAbstractItemModel* Source, const QTableView& View) : FView(View) { setSourceModel(Source); }

protected:
    // Column numbers agree because the source of this proxy is the same model the view shows.
    bool filterAcceptsColumn(int Column, const QModelIndex&) const override { return !FView.isColumnHidden(Column); }

private:
    const QTableView& FView;
};

} // namespace

// ---- the list's filter -----------------------------------------------------------------------------------------

void TMdsFilterProxy::AddCondition(int Column, const QString& Value) {
    // Conditions add up and a row has to meet each of them; the port tab relies on this to ask for
    // protocol and port together.
    FConditions.emplace_back(Column, Value);
    invalidateFilter();
}

void TMdsFilterProxy::ClearConditions() {
    FConditions.clear();
    invalidateFilter();
}

// The raw value has to equal the condition's text exactly, with case. Without conditions the loop
// does not run and the row passes.
bool TMdsFilterProxy::filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const {
    for (const auto& [column, value] : FConditions) {
        const QModelIndex cell = sourceModel()->index(SourceRow, column, SourceParent);
        if (cell.data(TMdsDetectModel::RawRole).toString() != value) {
            return false;
        }
    }
    return true;
}

// Sorting goes by the raw values and not by the shown text, so a value held as a number puts 9
// before 10. Two values that cannot be compared count as not less in either direction.
bool TMdsFilterProxy::lessThan(const QModelIndex& Left, const QModelIndex& Right) const {
    const QVariant a = Left.data(TMdsDetectModel::RawRole);
    const QVariant b = Right.data(TMdsDetectModel::RawRole);
    return QVariant::compare(a, b) == QPartialOrdering::Less;
}

// ---- the page ----------------------------------------------------------------------------------------------------

TFM_MDS::TFM_MDS(QWidget* Screen, QWidget* Sheet, TMdsPageHooks Hooks)
    : QWidget(Sheet), FHooks(std::move(Hooks)), FScreen(Screen) {
    setObjectName(QStringLiteral("FM_MDS"));
    // Has to come before BuildForm, which passes the wireless test on to the model.
    FillDefaults();
    BuildForm();
    if (FHooks.Site != nullptr) {
        // The panel's stored height comes back through its size; the splitter places it once laid out.
        const int built = PN_TopN->height();
        // A height of 0 serves as a mark: if it is still 0 after loading, no height was stored and
        // the built one returns.
        PN_TopN->resize(PN_TopN->width(), 0);
        FHooks.Site->LoadWindowProperties(*this, kSection);
        if (PN_TopN->height() > 0) {
            FKeptTopHeight = PN_TopN->height();
        } else {
            PN_TopN->resize(PN_TopN->width(), built);
        }
    }
    // Needs the loaded widths, so it follows LoadWindowProperties.
    RestoreLostColumns();
    // The administrator's right is asked once, when the page is made; a later change of the right
    // does not reach this button.
    BTN_Permit->setEnabled(FHooks.IsAdmin && FHooks.IsAdmin());
    SetModeColumns();
    UpdateMenu();
}

TFM_MDS::~TFM_MDS() {
    // Runs first because it reads sizes and check marks from widgets that are still alive here.
    FormDestroy();
    // The list goes after the wanted widths: its last resizes are not noted.
    disconnect(cxGrid1->horizontalHeader(), nullptr, this, nullptr);
}

// The caller owns the page through the returned pointer although Sheet is also its Qt parent, and
// a Qt parent deletes its children. The pointer therefore has to be released before Sheet goes.
std::unique_ptr<TFM_MDS> TFM_MDS::CreateInSheet(QWidget* Screen, QWidget* Sheet, TMdsPageHooks Hooks) {
    auto page = std::make_unique<TFM_MDS>(Screen, Sheet, std::move(Hooks));
    page->setWindowFlags(Qt::Widget);
    // Today comes from the page's clock, so a clock supplied through the hooks also decides the
    // starting range.
    const QDate today = page->Now().date();
    page->DE_Date1->setDate(today);
    page->DE_Date2->setDate(today);
    page->show();
    return page;
}

// Fills only the hooks the caller left empty. The pointers are taken from the data module now and
// stay null when there is none, so their users test them. The function hooks that need the data
// module ask for it again at each call.
void TFM_MDS::FillDefaults() {
    TeDM* dm = eDM();
    if (dm != nullptr) {
        if (FHooks.Queries == nullptr) {
            FHooks.Queries = dm->Queries();
        }
        if (FHooks.Memory == nullptr && dm->Sessions() != nullptr) {
            FHooks.Memory = &dm->Sessions()->Memory();
        }
        if (FHooks.Link == nullptr) {
            FHooks.Link = dm->ManageSocket();
        }
        if (FHooks.Options == nullptr) {
            FHooks.Options = &dm->Options();
        }
        if (FHooks.Site == nullptr) {
            FHooks.Site = dm->Site();
        }
        if (FHooks.Exporter == nullptr) {
            FHooks.Exporter = dm->Exporter();
        }
    }
    if (!FHooks.Clock) {
        FHooks.Clock = [] { return QDateTime::currentDateTime(); };
    }
    if (!FHooks.IsAdmin) {
        FHooks.IsAdmin = [] {
            TeDM* m = eDM();
            return m != nullptr && LoggedInIsAdmin(m->UserList());
        };
    }
    if (!FHooks.Connected) {
        // Reads FHooks.Link at the time of the call, so the result follows the link's present
        // state.
        FHooks.Connected = [this] { return FHooks.Link != nullptr && FHooks.Link->GetConnected(); };
    }
    if (!FHooks.DeviceName) {
        FHooks.DeviceName = [](qint64 DeviceID) {
            TeDM* m = eDM();
            if (m == nullptr) {
                return QString();
            }
            // The device list is asked first; when it has no name for the id, the device records
            // supply their marked name instead.
            QString name = m->DeviceList() != nullptr ? m->DeviceList()->GetNameByID(DeviceID) : QString();
            if (name.isEmpty() && m->Devices() != nullptr) {
                name = m->Devices()->GetDeviceNameMarked(static_cast<int>(DeviceID));
            }
            return name;
        };
    }
    if (!FHooks.IsWireless) {
        FHooks.IsWireless = [](qint64 DeviceID) {
            TeDM* m = eDM();
            const auto* device = m != nullptr && m->DeviceList() != nullptr
                                     ? dynamic_cast<const TKRODevice*>(m->DeviceList()->GetObject(DeviceID))
                                     : nullptr;
            // An id that is unknown, or that belongs to something other than a device, counts as
            // not wireless.
            return device != nullptr && std::find(std::begin(kWirelessModels), std::end(kWirelessModels),
                                                  device->ModelCode()) != std::end(kWirelessModels);
        };
    }
    if (!FHooks.SelectedName) {
        FHooks.SelectedName = [] {
            TeDM* m = eDM();
            const QString name =
                m != nullptr && m->DeviceList() != nullptr ? m->DeviceList()->GetSelectedName() : QString();
            // Without a selected node the name is Root, so an export's file name is never left
            // with a gap there.
            return name.isEmpty() ? QStringLiteral("Root") : name;
        };
    }
    if (!FHooks.Whois) {
        FHooks.Whois = [this](QWidget* Page, const QString& Host) {
            TWhoisHooks hooks;
            hooks.Options = FHooks.Options;
            TFM_Whois::Execute(Page, Host, hooks);
        };
    }
    if (!FHooks.DetailLog) {
        FHooks.DetailLog = [](QWidget* Page, const TDetectionRow& Row) { TFM_MDS_Log::Execute(Page, Row); };
    }
    if (!FHooks.PermitList) {
        FHooks.PermitList = [](QWidget* Page) { TFM_MDSPermitList::Execute(Page); };
    }
    if (!FHooks.OpenInTextEditor) {
        FHooks.OpenInTextEditor = [this](const QString& File) {
            // The reason for a failure goes to the log, and the caller learns only the result.
            QString error;
            const bool ok = FHooks.Options != nullptr && FHooks.Options->OpenInTextEditor(File, &error);
            if (!ok) {
                LogDebug(QStringLiteral("FM_MDS.BTN_ExportClick"), error);
            }
            return ok;
        };
    }
    if (!FHooks.MessageBox) {
        FHooks.MessageBox = [this](const QString& Text) { QMessageBox::warning(this, QString(), Text); };
    }
}

void TFM_MDS::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    La_Header = new QLabel(QStringLiteral(" MDS"), this);
    La_Header->setObjectName(QStringLiteral("La_Header"));
    top->addWidget(La_Header);
    top->addStretch(1);
    top->addWidget(new QLabel(QStringLiteral("Range"), this));
    DE_Date1 = new QDateEdit(this);
    DE_Date1->setObjectName(QStringLiteral("DE_Date1"));
    DE_Date2 = new QDateEdit(this);
    DE_Date2->setObjectName(QStringLiteral("DE_Date2"));
    for (QDateEdit* e : {DE_Date1, DE_Date2}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        top->addWidget(e);
    }
    Btn_Refresh = new QPushButton(QStringLiteral("Refresh"), this);
    Btn_Refresh->setObjectName(QStringLiteral("Btn_Refresh"));
    top->addWidget(Btn_Refresh);
    cb_AutoRefresh = new QCheckBox(QStringLiteral("Auto Refresh"), this);
    cb_AutoRefresh->setObjectName(QStringLiteral("cb_AutoRefresh"));
    cb_AutoRefresh->setChecked(true);
    top->addWidget(cb_AutoRefresh);
    layout->addLayout(top);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    QSplitter* splitter = Splitter1;
    auto* panel2 = new QWidget(splitter);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* listLayout = new QVBoxLayout(panel2);
    listLayout->setContentsMargins(0, 0, 0, 0);
    FModel = new TMdsDetectModel(this);
    // The model gets its own copy of the test, which is why the hook must be set before the form
    // is built.
    FModel->SetWirelessTest(FHooks.IsWireless);
    FProxy = new TNamedColumns(this);
    FProxy->setSourceModel(FModel);
    cxGrid1 = new QTableView(panel2);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setModel(FProxy);
    // Unsorted until the operator sorts: the rows stay in detection-time order.
    cxGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Switching sorting on sorts at once by the header's indicator, so the indicator has to be at
    // -1 before this call.
    cxGrid1->setSortingEnabled(true);
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    cxGrid1->verticalHeader()->hide();
    cxGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int c = 0; c < mcColumnCount; ++c) {
        cxGrid1->setColumnHidden(c, !TMdsDetectModel::ShownAtDesign(c));
    }
    // The columns of addresses and times as wide as what they show; the widths the operator kept come after.
    const QFontMetrics cellText(cxGrid1->font());
    const QFontMetrics titleText(cxGrid1->horizontalHeader()->font());
    const auto fit = [&](int Column, const QString& Widest) {
        const QString title = FProxy->headerData(Column, Qt::Horizontal).toString();
        // A text of 110 and a title of 60 give 110 + 16 = 126. Below, fit raises this to the
        // header's default size if that is larger, whereas fitShort may go under it.
        const int width =
            std::max(cellText.horizontalAdvance(Widest), titleText.horizontalAdvance(title)) + kTitleMargin;
        cxGrid1->setColumnWidth(Column, std::max(width, cxGrid1->horizontalHeader()->defaultSectionSize()));
    };
    fit(mcSrcMac, QStringLiteral("00-AA-BB-00-00-00"));
    fit(mcSrcAddr, QStringLiteral("255.255.255.255"));
    fit(mcDestIP, QStringLiteral("=255.255.255.255"));
    fit(mcDetectTime, QStringLiteral("2026/12/31 23:59:59"));
    fit(mcEndTime, QStringLiteral("2026/12/31 23:59:59"));
    // The short values get their own width rather than the common one, so that the list fits a wide screen
    // without scrolling sideways; the last column takes what is left.
    const auto fitShort = [&](int Column, const QString& Widest) {
        const QString title = FProxy->headerData(Column, Qt::Horizontal).toString();
        cxGrid1->setColumnWidth(
            Column, std::max(cellText.horizontalAdvance(Widest), titleText.horizontalAdvance(title)) + kTitleMargin);
    };
    fitShort(mcPortNo, QStringLiteral("Port 52"));
    fitShort(mcDuration, QStringLiteral("99d 23:59:59"));
    fitShort(mcProtocol, QStringLiteral("ICMP"));
    fitShort(mcSrcPort, QStringLiteral("65535"));
    fitShort(mcDestPort, QStringLiteral("65535"));
    fitShort(mcDropCount, QStringLiteral("999,999,999"));
    fitShort(mcPktPerSec, QStringLiteral("9,999,999"));
    fitShort(mcFlowAction, QStringLiteral("Forward"));
    cxGrid1->horizontalHeader()->setStretchLastSection(true);
    // A free text's width that the operator or the kept settings gave, and not a narrow list, is the one wanted.
    connect(cxGrid1->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int Column, int, int Size) {
        // FFitting leaves out the widths FitColumnsToList sets. A size of 0 comes from hiding a
        // column and says nothing about the width wanted. The signal is connected after the widths
        // above are set, so those are not noted either.
        if (!FFitting && Size > 0 && std::ranges::find(kFreeTextColumns, Column) != std::end(kFreeTextColumns)) {
            FWantedWidths[Column] = Size;
        }
    });
    cxGrid1->installEventFilter(this);
    listLayout->addWidget(cxGrid1, 1);

    // The count bar is a panel of its own: a click on it with Shift and Ctrl shows or hides the sequence numbers.
    Panel3 = new QWidget(panel2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->installEventFilter(this);
    auto* countBar = new QHBoxLayout(Panel3);
    countBar->setContentsMargins(0, 0, 0, 0);
    La_Count = new QLabel(QStringLiteral("Count :"), Panel3);
    La_Count->setObjectName(QStringLiteral("La_Count"));
    // Room for "Count : 12,345 / 67,890  (18.2 %)" without waiting for a new layout.
    La_Count->setMinimumWidth(280);
    countBar->addWidget(La_Count);
    countBar->addStretch(1);
    BTN_Permit = new QPushButton(QStringLiteral("Permit/Deny"), Panel3);
    BTN_Permit->setObjectName(QStringLiteral("BTN_Permit"));
    BTN_Export = new QPushButton(QStringLiteral("Export List"), Panel3);
    BTN_Export->setObjectName(QStringLiteral("BTN_Export"));
    BTN_WhoIS = new QPushButton(QStringLiteral("Who is ?"), Panel3);
    BTN_WhoIS->setObjectName(QStringLiteral("BTN_WhoIS"));
    for (QPushButton* b : {BTN_Permit, BTN_Export, BTN_WhoIS}) {
        countBar->addWidget(b);
    }
    // Radio buttons exclude each other within one parent. These two sit in Panel3 and the four
    // sort orders in PN_TopN, so the two groups stay independent without a button group.
    RA_Histo = new QRadioButton(QStringLiteral("History"), Panel3);
    RA_Histo->setObjectName(QStringLiteral("RA_Histo"));
    Ra_Detect = new QRadioButton(QStringLiteral("Detecting..."), Panel3);
    Ra_Detect->setObjectName(QStringLiteral("Ra_Detect"));
    Ra_Detect->setChecked(true);
    cb_ShowAttackerMac = new QCheckBox(QStringLiteral("Show Attacker MAC"), Panel3);
    cb_ShowAttackerMac->setObjectName(QStringLiteral("cb_ShowAttackerMAC"));
    for (QWidget* w : std::initializer_list<QWidget*>{RA_Histo, Ra_Detect, cb_ShowAttackerMac}) {
        countBar->addWidget(w);
    }
    listLayout->addWidget(Panel3);

    PN_TopN = new QWidget(splitter);
    PN_TopN->setObjectName(QStringLiteral("PN_TopN"));
    auto* topLayout = new QVBoxLayout(PN_TopN);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* tabRow = new QHBoxLayout;
    TC_TopN = new QTabBar(PN_TopN);
    TC_TopN->setObjectName(QStringLiteral("TC_TopN"));
    // The position of a tab is its index in kTabs and its case in FilterByKey and BuildTopTen, so
    // a new tab needs its place in all of them.
    for (const char* tab : {" Device ", " MDS Filter ", " Src IP/MAC ", " Dest IP", " Dest Port "}) {
        TC_TopN->addTab(QString::fromLatin1(tab));
    }
    tabRow->addWidget(TC_TopN);
    tabRow->addStretch(1);
    tabRow->addWidget(new QLabel(QStringLiteral("Sort Order :"), PN_TopN));
    ck_DropCount = new QRadioButton(QStringLiteral("Drop Count"), PN_TopN);
    ck_PacketPerSec = new QRadioButton(QStringLiteral("Packet / Sec"), PN_TopN);
    ck_Duration = new QRadioButton(QStringLiteral("Duration"), PN_TopN);
    ck_DetectCount = new QRadioButton(QStringLiteral("Detect Count"), PN_TopN);
    ck_DropCount->setChecked(true);
    const QRadioButton* orders[] = {ck_DropCount, ck_PacketPerSec, ck_Duration, ck_DetectCount};
    for (int i = 0; i < 4; ++i) {
        auto* b = const_cast<QRadioButton*>(orders[i]);
        tabRow->addWidget(b);
        // The clicked signal is used because setChecked does not emit it; SetTopOrder can set the
        // button without calling itself again.
        connect(b, &QRadioButton::clicked, this, [this, i] { SetTopOrder(static_cast<TTopOrder>(i)); });
    }
    topLayout->addLayout(tabRow);
    auto* topBody = new QHBoxLayout;
    FTopModel = new QStandardItemModel(0, tcCount, this);
    for (int c = 0; c < tcCount; ++c) {
        FTopModel->setHeaderData(c, Qt::Horizontal, QString::fromLatin1(kTopCaptions[c]));
    }
    cxGrid_TopN = new QTableView(PN_TopN);
    cxGrid_TopN->setObjectName(QStringLiteral("cxGrid_TopN"));
    cxGrid_TopN->setModel(FTopModel);
    cxGrid_TopN->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid_TopN->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid_TopN->verticalHeader()->hide();
    // These columns carry plain values, such as the start time and the duration in numbers, beside
    // the formatted ones shown.
    for (int c : {tcSGSID, tcSigCode, tcSigName, tcSeqNo, tcDetTime, tcSTime, tcDurationValue}) {
        cxGrid_TopN->setColumnHidden(c, true);
    }
    // A time on one line: the columns as wide as a time in the grid's font, with the cell's margins.
    cxGrid_TopN->setWordWrap(false);
    // With a focus margin of 2 the addition is 2 * (2 + 1) + 4 = 10 beside the text.
    const int timeWidth =
        cxGrid_TopN->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00 00:00:00")) +
        2 * (cxGrid_TopN->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cxGrid_TopN) + 1) + 4;
    for (int c : {tcStartTime, tcEndTime}) {
        cxGrid_TopN->setColumnWidth(c, std::max(cxGrid_TopN->columnWidth(c), timeWidth));
    }
    // Mouse events of an item view arrive at its viewport, so the filter is installed there and
    // not on the view; the chart view is treated alike.
    cxGrid_TopN->viewport()->installEventFilter(this);
    topBody->addWidget(cxGrid_TopN, 1);
    auto* chartSide = new QVBoxLayout;
    Series1 = new QPieSeries(this);
    // Room around the pie for the labels outside it.
    Series1->setPieSize(0.55);
    // Ownership passes along: the chart takes the series and the chart view takes the chart, so
    // neither is deleted by hand.
    auto* chart = new QChart;
    chart->addSeries(Series1);
    chart->legend()->hide();
    chart->setTitle(QStringLiteral("Top 10"));
    Chart_TopN = new QChartView(chart, PN_TopN);
    Chart_TopN->setObjectName(QStringLiteral("Chart_TopN"));
    Chart_TopN->setMinimumWidth(360);
    Chart_TopN->viewport()->installEventFilter(this);
    chartSide->addWidget(Chart_TopN, 1);
    auto* rotateRow = new QHBoxLayout;
    rotateRow->addWidget(new QLabel(QStringLiteral("Rotate"), PN_TopN));
    UD_Rotate = new QSpinBox(PN_TopN);
    UD_Rotate->setObjectName(QStringLiteral("UD_Rotate"));
    UD_Rotate->setRange(0, 360);
    UD_Rotate->setSingleStep(10);
    rotateRow->addWidget(UD_Rotate);
    rotateRow->addStretch(1);
    chartSide->addLayout(rotateRow);
    topBody->addLayout(chartSide);
    topLayout->addLayout(topBody, 1);
    layout->addWidget(splitter, 1);
    // A taller or shorter page changes the list; the top ten keeps the height it was left with.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    // The splitter's resize events lead to PlaceTopPanel, which sets the panel's height again for
    // the new room.
    splitter->installEventFilter(this);
    connect(splitter, &QSplitter::splitterMoved, this, &TFM_MDS::Splitter1Moved);

    PopupMenu1 = new QMenu(this);
    WhoisSourceIP = PopupMenu1->addAction(QStringLiteral("Who is-Source IP"));
    WhoisDestIP = PopupMenu1->addAction(QStringLiteral("Who is-Destination IP"));
    PopupMenu1->addSeparator();
    MI_Copy = PopupMenu1->addAction(QStringLiteral("&Copy"));

    connect(Btn_Refresh, &QPushButton::clicked, this, &TFM_MDS::Btn_RefreshClick);
    connect(Ra_Detect, &QRadioButton::clicked, this, &TFM_MDS::Ra_DetectClick);
    connect(RA_Histo, &QRadioButton::clicked, this, &TFM_MDS::RA_HistoClick);
    connect(DE_Date1, &QDateEdit::dateChanged, this, &TFM_MDS::Date1Changed);
    connect(DE_Date2, &QDateEdit::dateChanged, this, &TFM_MDS::Date2Changed);
    connect(cb_ShowAttackerMac, &QCheckBox::toggled, this, [this](bool On) {
        cxGrid1->setColumnHidden(mcSrcMac, !On);
        FitColumnsLater();
    });
    connect(cxGrid1, &QTableView::doubleClicked, this, [this](const QModelIndex& Index) {
        if (Connected() && Index.isValid()) {
            // The index belongs to the sorted and filtered proxy and has to be mapped back,
            // otherwise the log of another row would open.
            FHooks.DetailLog(this, FModel->Row(FProxy->mapToSource(Index).row()));
        }
    });
    // The selection model comes into being with setModel, so this connection must follow it; a
    // later change of model would need a new one.
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TFM_MDS::UpdateMenu);
    connect(cxGrid1, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& At) { PopupMenu1->popup(cxGrid1->viewport()->mapToGlobal(At)); });
    connect(FProxy, &QAbstractItemModel::layoutChanged, this, [this] {
        // After a change of sorting the first row is the focused one.
        if (FProxy->rowCount() > 0) {
            cxGrid1->setCurrentIndex(FProxy->index(0, mcDeviceName));
        }
    });
    // The address travels in the action's tool tip, where UpdateMenu puts it for the current row.
    connect(WhoisSourceIP, &QAction::triggered, this, [this] { FHooks.Whois(this, WhoisSourceIP->toolTip()); });
    connect(WhoisDestIP, &QAction::triggered, this, [this] { FHooks.Whois(this, WhoisDestIP->toolTip()); });
    connect(BTN_WhoIS, &QPushButton::clicked, this, [this] { FHooks.Whois(this, QString()); });
    connect(BTN_Permit, &QPushButton::clicked, this, [this] { FHooks.PermitList(this); });
    connect(BTN_Export, &QPushButton::clicked, this, &TFM_MDS::BTN_ExportClick);
    connect(MI_Copy, &QAction::triggered, this, [this] {
        const QModelIndex cell = cxGrid1->currentIndex();
        if (cell.isValid()) {
            QApplication::clipboard()->setText(cell.data().toString());
        }
    });
    // Connected this late because adding the first tab already makes it current and emits the
    // signal, while BuildTopTen needs the chart, the series and the top-ten model.
    connect(TC_TopN, &QTabBar::currentChanged, this, [this] { BuildTopTen(); });
    connect(cxGrid_TopN, &QTableView::clicked, this, [this](const QModelIndex& Index) {
        if (Index.isValid()) {
            TopTenKeyClicked(FTopModel->index(Index.row(), tcHost).data().toString());
        }
    });
    connect(Series1, &QPieSeries::clicked, this, [this](QPieSlice* Slice) {
        // A slice's label begins with its rank, so the rank is rebuilt from the slice's position
        // and cut off: the third slice's "3 : TCP : 80" becomes "TCP : 80", the same text the
        // grid's host column holds.
        const QString number = QString::number(Series1->slices().indexOf(Slice) + 1) + QStringLiteral(" : ");
        TopTenKeyClicked(QString(Slice->label()).replace(number, QString()));
    });
    connect(UD_Rotate, &QSpinBox::valueChanged, this, [this](int Angle) {
        // The end angle moves with the start to keep a full circle, 30 to 390 for a turn of 30.
        Series1->setPieStartAngle(Angle);
        Series1->setPieEndAngle(Angle + 360);
    });
}

// A result of true consumes the event, so the widget does not handle it as well. The resize
// branches only react and let the event go on to its widget.
bool TFM_MDS::eventFilter(QObject* Watched, QEvent* Event) {
    // Two hidden switches for support: Ctrl+F11 in the list shows or hides the signature codes, a left click with
    // Shift and Ctrl on the count bar the sequence numbers.
    if (Watched == cxGrid1 && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        // The modifiers are compared for equality, so F11 with Ctrl and a further key does not
        // count.
        if (key->key() == Qt::Key_F11 && key->modifiers() == Qt::ControlModifier) {
            cxGrid1->setColumnHidden(mcSigCode, !cxGrid1->isColumnHidden(mcSigCode));
            return true;
        }
    }
    if (Watched == Panel3 && Event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier)) {
            cxGrid1->setColumnHidden(mcSeqNo, !cxGrid1->isColumnHidden(mcSeqNo));
            return true;
        }
    }
    // The list and the count bar are watched while the rest of the form is still being built.
    const bool topGrid = cxGrid_TopN != nullptr && Watched == cxGrid_TopN->viewport();
    const bool chart = Chart_TopN != nullptr && Watched == Chart_TopN->viewport();
    if ((topGrid || chart) && Event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton) {
        // Another than the left button only clears the list's filter.
        ClearGridFilter();
        return true;
    }
    // The first click of a double click may already have set a filter through the slice it hit;
    // the second press takes it away again.
    if (chart && Event->type() == QEvent::MouseButtonDblClick) {
        ClearGridFilter();
        return true;
    }
    if (Watched == Splitter1 && Event->type() == QEvent::Resize) {
        PlaceTopPanel();
    }
    if (Watched == cxGrid1 && Event->type() == QEvent::Resize) {
        FitColumnsLater();
    }
    return QWidget::eventFilter(Watched, Event);
}

// Gives the top ten its kept height as far as the list's minimum allows. With a room of 600, a
// list minimum of 200 and a kept height of 450 it gets 400, and with 250 kept it gets 250.
// FKeptTopHeight itself is not changed, so a page that grows again gives the full height back.
void TFM_MDS::PlaceTopPanel() {
    if (FKeptTopHeight < 0 || !Splitter1->isVisible()) {
        return;
    }
    const int room = Splitter1->height() - Splitter1->handleWidth();
    const int listMinimum = Splitter1->widget(0)->minimumSizeHint().height();
    const int top = std::max(0, std::min(FKeptTopHeight, room - listMinimum));
    Splitter1->setSizes({room - top, top});
}

void TFM_MDS::Splitter1Moved() {
    // Only a drag of the handle gets here, since setSizes does not emit splitterMoved; the
    // squeezed height of a small page is therefore not taken for the operator's choice. A missing
    // second entry gives -1, which PlaceTopPanel reads as no height.
    FKeptTopHeight = Splitter1->sizes().value(1, -1);
}

bool TFM_MDS::Connected() const {
    return FHooks.Connected && FHooks.Connected();
}

QDateTime TFM_MDS::Now() const {
    return FHooks.Clock();
}

bool TFM_MDS::HistoryMode() const {
    return RA_Histo->isChecked();
}

void TFM_MDS::SetActiveItem(TManageObj* Object) {
    // The object already active causes no new read. The pointer is only compared and stored here;
    // what is read follows from the query object's current selection.
    if (Object == FActiveItem) {
        return;
    }
    FActiveItem = Object;
    Btn_RefreshClick();
}

bool TFM_MDS::RefreshOK() const {
    // After a refresh at second 100, second 103 is still too early and 104 is accepted.
    return RoundToSeconds(ToDateValue(Now())) > FLastRefresh + 3;
}

void TFM_MDS::RefreshDetections(bool FullReload) {
    // An update while a read runs adds nothing: the read's rows replace those it would patch. A full reload is
    // read once after it, since the read may have passed the running detections before the change it announces.
    if (!cb_AutoRefresh->isChecked() || !cb_AutoRefresh->isEnabled() || !Connected() || (Reading() && !FullReload) ||
        (FHooks.Options != nullptr && FHooks.Options->IsLocked())) {
        return;
    }
    // Stamped on leaving, whichever way the function ends from here on, also when the server has
    // nothing to send. Calls refused above do not move the time, so RefreshOK does not hold back
    // the next attempt because of them.
    const auto stamp = qScopeGuard([this] { FLastRefresh = RoundToSeconds(ToDateValue(Now())); });
    // An update patches the rows shown: a page that never had its rows (opened before the server answered) takes
    // them whole first.
    if (FullReload || !FDetectionsLoaded) {
        Load_MdsDetectList();
        return;
    }
    // Updates belong to the running detections, so the history is left as it is. A full load above
    // does not need the link, which is why the link is tested only here.
    if (!Ra_Detect->isChecked() || FHooks.Link == nullptr) {
        return;
    }
    QByteArray buffer;
    // Zero or a negative result means there is nothing to patch, and the rows stay as shown.
    if (FHooks.Link->Request_MdsDetectData(buffer) <= 0) {
        return;
    }
    const QModelIndex current = cxGrid1->currentIndex();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.constData());
    // The parsed records are read from the buffer's bytes without a length of their own, so the
    // buffer's size is passed along, and the buffer has to stay unchanged during the call.
    FModel->Patch(ParseMdsUpdateRecords({bytes, static_cast<std::size_t>(buffer.size())}),
                  DateTimeToPackedTime(ToDateValue(Now())));
    if (current.isValid()) {
        cxGrid1->setCurrentIndex(current);
    }
}

void TFM_MDS::Btn_RefreshClick() {
    LoadHistory(true);
}

// Reads the history of the chosen range for the selected devices and ranks it anew. In detecting
// mode the running detections are read in the same job. An invalid date ends the call with a
// message and the focus on the field concerned.
void TFM_MDS::LoadHistory(bool Force) {
    const QDate first = DE_Date1->date();
    const QDate last = DE_Date2->date();
    if (!first.isValid()) {
        FHooks.MessageBox(QStringLiteral("Invalid date"));
        DE_Date1->setFocus();
        return;
    }
    if (!last.isValid()) {
        FHooks.MessageBox(QStringLiteral("Invalid date"));
        DE_Date2->setFocus();
        return;
    }
    TMdsPageRead request;
    request.History = true;
    // Force makes StartRead read again even when the history for this selection and range is
    // already built.
    request.Force = Force;
    request.TopTen = true;
    request.Current = !HistoryMode();
    StartRead(std::move(request));
}

// At most one read runs and at most one waits. Further requests are merged by or: a waiting read
// of the running detections joined by a forced history read becomes one that does both.
void TFM_MDS::StartRead(TMdsPageRead Request) {
    if (FReadJob.Running()) {
        if (!FReadAgain) {
            FReadAgain = std::move(Request);
            return;
        }
        FReadAgain->History = FReadAgain->History || Request.History;
        FReadAgain->Force = FReadAgain->Force || Request.Force;
        FReadAgain->TopTen = FReadAgain->TopTen || Request.TopTen;
        FReadAgain->Current = FReadAgain->Current || Request.Current;
        return;
    }
    if (FHooks.Queries == nullptr) {
        ReadDone(std::move(Request)); // the tables are filled by their owner
        return;
    }
    // Selection and dates are copied before the job starts, so the job works on these values and
    // touches no widget.
    const TDetectionSelection selection = FHooks.Queries->CurrentSelection();
    const QDate first = DE_Date1->date();
    const QDate last = DE_Date2->date();
    const bool readHistory =
        Request.History && (Request.Force || !FHooks.Queries->HistoryBuilt(selection, first, last));
    // When the history is already built and the running detections are not wanted, ReadDone is
    // called directly; it still ranks and shows what the tables hold.
    if (!readHistory && !Request.Current) {
        ReadDone(std::move(Request));
        return;
    }
    // The reader's database is obtained once and used again by later reads; the job captures its
    // own copy of the handle.
    if (!FReadDatabase) {
        FReadDatabase = FHooks.Queries->ReaderDatabase();
    }
    Btn_Refresh->setText(QStringLiteral("Wait..."));
    // The button stays off until ReadDone finds no further read running.
    Btn_Refresh->setEnabled(false);
    FReadJob.Start(
        [Request = std::move(Request), db = FReadDatabase, selection, first, last, readHistory]() mutable {
            // The two result fields are filled only for what was really read, and ReadDone tells
            // by them what to store.
            if (readHistory) {
                Request.HistoryRows = ReadHistoryDetections(*db, selection, first, last);
            }
            if (Request.Current) {
                Request.CurrentRows = ReadCurrentDetections(*db, selection);
            }
            return std::move(Request);
        },
        [this](TMdsPageRead Read) { ReadDone(std::move(Read)); });
}

void TFM_MDS::ReadDone(TMdsPageRead Read) {
    // Rows can be present only after a job, and a job starts only with a query object, so it is
    // not tested again here. They are stored before the ranking below, which reads the history
    // table.
    if (Read.HistoryRows) {
        FHooks.Queries->ShowMDSHistory(*Read.HistoryRows);
    }
    if (Read.TopTen) {
        BuildTopTen();
    }
    // A read that failed (the database held its lock past the time-out) keeps the rows shown. Without the data
    // module's queries the tables are the caller's, and loaded.
    const bool currentRead = Read.CurrentRows && Read.CurrentRows->Complete;
    if (Read.Current && (currentRead ? FHooks.Queries->ShowMDSDetect(*Read.CurrentRows) : !FHooks.Queries)) {
        FDetectionsLoaded = true;
    }
    // Cleared for a failed read, so the test below does not rebuild the list from a table that was
    // not renewed.
    Read.Current = Read.Current && (currentRead || !FHooks.Queries);
    // The operator may have changed the mode while the read ran. Running detections that arrive in
    // history mode are stored but not shown, and only the count and the menu are renewed.
    if (HistoryMode() ? Read.History : Read.Current) {
        ShowRows(HistoryMode() ? TDMQueries::HistoryTable(false) : TDMQueries::DetectTable());
    } else {
        UpdateCount();
        UpdateMenu();
    }
    SetModeColumns();
    if (FReadAgain) {
        // Moved out and reset before the new start, because StartRead may itself put the next
        // request there.
        TMdsPageRead again = std::move(*FReadAgain);
        FReadAgain.reset();
        StartRead(std::move(again));
    }
    // If the waiting request has just started a job, the button keeps its waiting text until that
    // one is done.
    if (!Reading()) {
        Btn_Refresh->setText(QStringLiteral("Refresh"));
        Btn_Refresh->setEnabled(true);
    }
}

// Replaces the whole list from the given table. Without a memory database the list becomes empty.
void TFM_MDS::ShowRows(const QString& Table) {
    std::vector<TDetectionRow> rows;
    if (FHooks.Memory != nullptr) {
        rows = ReadRows(*FHooks.Memory, Table);
    }
    FModel->SetRows(std::move(rows));
    // Fetched before UpdateCount, whose text mentions the refused rows.
    FRefusedRows = FHooks.Queries != nullptr ? FHooks.Queries->TakeRefusedRows() : 0;
    UpdateCount();
    UpdateMenu();
}

// In history mode nothing is read, since the list shows another table then.
void TFM_MDS::Load_MdsDetectList() {
    if (HistoryMode()) {
        return;
    }
    // No rows is the common answer of a switch without detections, not a fault: the queries log their failures.
    TMdsPageRead request;
    request.Current = true;
    StartRead(std::move(request));
}

void TFM_MDS::Ra_DetectClick() {
    // Set before the load, because HistoryMode reads the buttons and Load_MdsDetectList does
    // nothing in history mode. A click has already set it; a call from code has not.
    Ra_Detect->setChecked(true);
    cb_AutoRefresh->setEnabled(true);
    Load_MdsDetectList();
    SetModeColumns();
    ClearGridFilter();
}

// The ranking is not requested here: BuildTopTen clears the list's filter, and TopTenKeyClicked
// sets one right after this call that has to outlast the read.
void TFM_MDS::RA_HistoClick() {
    RA_Histo->setChecked(true);
    // A disabled box also stops RefreshDetections, so no update of the running detections touches
    // the history shown.
    cb_AutoRefresh->setEnabled(false);
    TMdsPageRead request;
    request.History = true;
    request.Force = true;
    StartRead(std::move(request));
    SetModeColumns();
}

// The other end follows so that the range never runs backwards: with 1 to 5 March, choosing the
// 8th as the first day moves the last day to the 8th too. The change sets off Date2Changed, which
// finds both equal and stops.
void TFM_MDS::Date1Changed() {
    if (DE_Date1->date() > DE_Date2->date()) {
        DE_Date2->setDate(DE_Date1->date());
    }
}

void TFM_MDS::Date2Changed() {
    if (DE_Date2->date() < DE_Date1->date()) {
        DE_Date1->setDate(DE_Date2->date());
    }
}

// A running detection has a duration and no end to show, a past one shows its end instead, so
// exactly one of the two columns is visible.
void TFM_MDS::SetModeColumns() {
    cxGrid1->setColumnHidden(mcDuration, HistoryMode());
    cxGrid1->setColumnHidden(mcEndTime, !HistoryMode());
    FitColumnsLater();
}

void TFM_MDS::FitColumnsLater() {
    // Once the layout placed the list.
    QMetaObject::invokeMethod(this, &TFM_MDS::FitColumnsToList, Qt::QueuedConnection);
}

void TFM_MDS::FitColumnsToList() {
    QHeaderView* header = cxGrid1->horizontalHeader();
    // Keeps the resizes below from being recorded in FWantedWidths, which is also the map being
    // walked. The guard lowers the flag on the early return as well.
    FFitting = true;
    const auto fitted = qScopeGuard([this] { FFitting = false; });
    // From the widths wanted: a list that grew gives back what a narrower one took.
    for (const auto& [c, width] : FWantedWidths) {
        if (!header->isSectionHidden(c)) {
            header->resizeSection(c, width);
        }
    }
    // A positive value is the width by which the columns exceed the visible list; zero or less
    // means they already fit.
    int over = header->length() - cxGrid1->viewport()->width();
    const QFontMetrics titleText(header->font());
    // The addresses, times and counts keep the widths that show them whole; the free texts give way.
    for (const int c : kFreeTextColumns) {
        if (over <= 0) {
            return;
        }
        if (header->isSectionHidden(c)) {
            continue;
        }
        // A column shrinks no further than its title with the margin. If the list is 50 too wide
        // and the flow action column can give 30, the signature name column gives the remaining 20
        // and the device name stays untouched.
        const int least =
            titleText.horizontalAdvance(FProxy->headerData(c, Qt::Horizontal).toString().trimmed()) + kTitleMargin;
        const int give = std::min(over, header->sectionSize(c) - least);
        if (give > 0) {
            header->resizeSection(c, header->sectionSize(c) - give);
            over -= give;
        }
    }
}

// Without a filter the text is the plain number of rows. With one it adds the total and the share:
// 12345 of 67890 reads "Count : 12,345 / 67,890  (18.2 %)", and half of the rows reads 50 %
// because a trailing .0 is cut.
QString TFM_MDS::CountText() const {
    const int shown = FProxy->rowCount();
    const int total = FModel->rowCount();
    // Rows that could not be stored for the screen are not hidden silently.
    const QString refused =
        FRefusedRows > 0 ? QStringLiteral("   (%1 not shown: see the log)").arg(CountNumber(FRefusedRows)) : QString();
    if (!FProxy->Active()) {
        return QStringLiteral("Count : ") + CountNumber(shown) + refused;
    }
    QString text = QStringLiteral("Count : ") + CountNumber(shown) + QStringLiteral(" / ") + CountNumber(total);
    // No share of nothing.
    if (total > 0) {
        QString share = QString::number(shown * 100.0 / total, 'f', 1);
        if (share.endsWith(QStringLiteral(".0"))) {
            share.chop(2);
        }
        text += QStringLiteral("  (") + share + QStringLiteral(" %)");
    }
    return text + refused;
}

void TFM_MDS::UpdateCount() {
    La_Count->setText(CountText());
}

void TFM_MDS::UpdateMenu() {
    const QModelIndex current = cxGrid1->currentIndex();
    const bool rows = FProxy->rowCount() > 0;
    MI_Copy->setVisible(rows);
    // Rows without a current one happen, for example, after a new load; the menu then offers Copy
    // but no address.
    if (!rows || !current.isValid()) {
        WhoisSourceIP->setVisible(false);
        WhoisDestIP->setVisible(false);
        return;
    }
    const TDetectionRow& row = FModel->Row(FProxy->mapToSource(current).row());
    const std::pair<QAction*, QString> items[] = {{WhoisSourceIP, row.SrcAddr}, {WhoisDestIP, row.DestIP}};
    for (const auto& [item, hint] : items) {
        // The tool tip is more than a hint: the Who is actions take their address from it when
        // triggered.
        item->setToolTip(hint);
        // A dot marks an address worth looking up, so a hardware address written with dashes gets
        // no entry, and neither does 0.0.0.0.
        const bool address = hint.contains(QLatin1Char('.')) && hint != QLatin1String("0.0.0.0");
        item->setVisible(address);
        item->setText(QStringLiteral("Who is-") + hint);
    }
}

void TFM_MDS::ClearGridFilter() {
    FProxy->ClearConditions();
    UpdateCount();
    UpdateMenu();
}

// Turns a text of the top ten into conditions on the column that belongs to the current tab.
// Conditions are added to those present, so the caller clears first if the filter is to be
// replaced.
void TFM_MDS::FilterByKey(const QString& Key) {
    switch (TC_TopN->currentIndex()) {
    case ttDevice:
        FProxy->AddCondition(mcDeviceName, Key);
        break;
    case ttSignature:
        FProxy->AddCondition(mcSigName, Key);
        break;
    case ttSource:
        FProxy->AddCondition(mcSrcAddr, Key);
        break;
    case ttDestination:
        FProxy->AddCondition(mcDestIP, Key);
        break;
    case ttPort: {
        // "TCP : 80" loses its blanks and is split at the colon into the protocol TCP and the port
        // 80, one condition for each column.
        QString key = Key;
        key.remove(QLatin1Char(' '));
        const qsizetype colon = key.indexOf(QLatin1Char(':'));
        const QString protocol = colon < 0 ? QString() : key.left(colon);
        const QString port = colon < 0 ? key : key.mid(colon + 1);
        FProxy->AddCondition(mcProtocol, protocol);
        FProxy->AddCondition(mcDestPort, port);
        break;
    }
    default:
        break;
    }
    UpdateCount();
    UpdateMenu();
}

// The ranking is made from the history, so the list goes to the history first; the running
// detections might not contain the rows behind the key. The new filter replaces an earlier one.
void TFM_MDS::TopTenKeyClicked(const QString& Key) {
    if (!HistoryMode()) {
        RA_HistoClick();
    }
    FProxy->ClearConditions();
    FilterByKey(Key);
}

void TFM_MDS::SetTopTab(TTopTab Tab) {
    // Choosing the tab that is already current emits no signal, so the ranking is rebuilt directly
    // in that case.
    if (TC_TopN->currentIndex() == Tab) {
        BuildTopTen();
    } else {
        TC_TopN->setCurrentIndex(Tab); // rebuilds
    }
}

void TFM_MDS::SetTopOrder(TTopOrder Order) {
    FOrder = Order;
    const QRadioButton* buttons[] = {ck_DropCount, ck_PacketPerSec, ck_Duration, ck_DetectCount};
    const_cast<QRadioButton*>(buttons[Order])->setChecked(true);
    BuildTopTen();
}

QString TFM_MDS::ChartTitle() const {
    return FChartTitle;
}

// Empties grid and chart and fills both again from a single query on the history table. The list's
// filter goes too, because its key may no longer appear in the new ranking. The titles are set
// before the tests for a database, so they fit the tab even when no rows follow.
void TFM_MDS::BuildTopTen() {
    ClearGridFilter();
    Series1->clear();
    FTopModel->removeRows(0, FTopModel->rowCount());
    // A tab bar without a current tab reports -1, which would lie outside kTabs.
    const int tab = std::clamp(TC_TopN->currentIndex(), 0, 4);
    const TTabText& texts = kTabs[tab];
    const TOrderText& order = kOrders[FOrder];
    const QString caption = tab == ttSignature
                                ? (FHooks.Options != nullptr ? FHooks.Options->GetMDSTitle() : QStringLiteral("MDS")) +
                                      QStringLiteral(" Filter")
                                : QString::fromLatin1(texts.Caption);
    FTopModel->setHeaderData(tcHost, Qt::Horizontal, caption);
    FChartTitle = QString::fromLatin1(texts.Title) + QString::fromLatin1(order.Suffix);
    Chart_TopN->chart()->setTitle(FChartTitle);
    if (FHooks.Memory == nullptr) {
        return;
    }
    const QString key = QString::fromLatin1(texts.Key);
    // One row for each value of the key: the earliest start, the latest start plus duration, the
    // sums of duration and drops, the average packet rate and the number of detections. The names
    // given here are those the orders and the reading loop use.
    QStringList sql{QStringLiteral("select ") + key + QStringLiteral(", Min(SvTime) as StartTime,"),
                    QStringLiteral("       MAX(SvTime + duration) as EndTime, "),
                    QStringLiteral("       Sum(duration) As Dur, Sum(DropCount) As DropCnt,"),
                    QStringLiteral("       AVG(PktPerSec) As PPS, Count(SeqNo) As DetCount FROM MDS_History")};
    // The port tab ranks TCP and UDP only; detections of other protocols are left out.
    if (tab == ttPort) {
        sql << QStringLiteral("WHERE Protocol in ('TCP','UDP')");
    }
    // Equal measures rank by the earlier first detection, also at the tenth place.
    sql << QStringLiteral(" Group by ") + key << QString::fromLatin1(order.Sql) + QStringLiteral(", StartTime");
    TKroQuery q(*FHooks.Memory, QStringLiteral("rank the detection history"));
    if (!q.Exec(sql.join(QLatin1Char('\n')))) {
        LogDebug(QStringLiteral("FM_MDS.BuildTopTen"), q.LastError());
        return;
    }
    int row = 0;
    // The query has no limit of its own; the loop stops after ten rows, and with fewer results
    // earlier.
    while (row < kTopTen && q.Next()) {
        QList<QStandardItem*> items;
        // Each column gets an item, also those left empty, so that the assignments below can
        // address them by column.
        for (int c = 0; c < tcCount; ++c) {
            items << new QStandardItem;
        }
        QString text;
        switch (tab) {
        case ttDevice: {
            const qint64 id = q.Value(QStringLiteral("Device_ID")).toLongLong();
            text = FHooks.DeviceName ? FHooks.DeviceName(id) : QString();
            items[tcSGSID]->setData(id, Qt::DisplayRole);
            break;
        }
        case ttSignature:
            text = q.Value(QStringLiteral("Sig_Name")).toString();
            break;
        case ttSource:
            text = q.Value(QStringLiteral("SrcAddr")).toString();
            break;
        case ttDestination:
            text = q.Value(QStringLiteral("DestIP")).toString();
            break;
        default: {
            // The table holds the port with its bytes swapped: 20480 becomes 80. Port 0 is shown
            // as Any.
            const int port = SwappedPort(q.Value(QStringLiteral("dPort")).toInt());
            const QString protocol = q.Value(QStringLiteral("Protocol")).toString();
            text = port != 0 ? protocol + QStringLiteral(" : ") + QString::number(port)
                             : protocol + QStringLiteral(" : Any");
            items[tcSGSID]->setData(port, Qt::DisplayRole);
            break;
        }
        }
        const qint64 start = q.Value(QStringLiteral("StartTime")).toLongLong();
        const qint64 dur = q.Value(QStringLiteral("Dur")).toLongLong();
        const qint64 drops = q.Value(QStringLiteral("DropCnt")).toLongLong();
        // An average may have a fraction, so it is read as a floating value and rounded rather
        // than cut off.
        const qint64 pps = qRound64(q.Value(QStringLiteral("PPS")).toDouble());
        const qint64 count = q.Value(QStringLiteral("DetCount")).toLongLong();
        items[tcNo]->setText(QString::number(row + 1));
        items[tcHost]->setText(text);
        items[tcStartTime]->setText(PackedText(start));
        items[tcEndTime]->setText(PackedText(q.Value(QStringLiteral("EndTime")).toLongLong()));
        items[tcDuration]->setText(
            SecondsToDurationStr(static_cast<qint32>(std::clamp<qint64>(dur, 0, INT32_MAX)), QLatin1Char(' ')));
        items[tcDropCount]->setText(BytesToStrDecimal(drops));
        items[tcPktPerSec]->setText(BytesToStrDecimal(pps));
        items[tcDetCount]->setText(QString::number(count));
        items[tcSTime]->setData(start, Qt::DisplayRole);
        items[tcDurationValue]->setData(dur, Qt::DisplayRole);
        FTopModel->appendRow(items);
        const qint64 measures[] = {drops, pps, dur, count};
        // The label's rank and separator must stay in this form, because the click handler removes
        // exactly this text to get the key.
        auto* slice = Series1->append(QString::number(row + 1) + QStringLiteral(" : ") + text,
                                      static_cast<qreal>(measures[FOrder]));
        // Slices of nothing all sit at one angle: their labels would lie on each other.
        slice->setLabelVisible(measures[FOrder] > 0);
        ++row;
    }
}

// Writes the grid's visible columns as CSV under their trimmed captions, with raw values instead
// of display texts. The loop ends before mcSsid, so that column is not written.
bool TFM_MDS::GetMdsDetectList(const QString& FileName, QString* Error) {
    std::vector<int> columns;
    QStringList header;
    for (int c = 0; c < mcSsid; ++c) {
        if (!cxGrid1->isColumnHidden(c)) {
            columns.push_back(c);
            header << TMdsDetectModel::Caption(c).trimmed();
        }
    }
    TCsvWriter csv;
    csv.AddRow(header);
    for (const TDetectionRow& row : FModel->Rows()) {
        QStringList fields;
        for (const int c : columns) {
            fields << TMdsDetectModel::RawValue(row, c).toString();
        }
        csv.AddRow(fields);
    }
    // No rows means no file. Error stays untouched, which is how BTN_ExportClick tells this case
    // from a failed write and logs nothing.
    if (FModel->Rows().empty()) {
        return false;
    }
    return csv.SaveToFile(FileName, Error);
}

void TFM_MDS::BTN_ExportClick() {
    if (FHooks.Exporter == nullptr) {
        return;
    }
    // For a title MDS and the node Root the proposed name is MDS_Detect-Root(261231-2359) on 31
    // December 2026 at 23:59, or MDS_History-Root(261201-261231) for the history of that month.
    const QString selected = FHooks.SelectedName();
    const QString title = FHooks.Options != nullptr ? FHooks.Options->GetMDSTitle() : QStringLiteral("MDS");
    QString name =
        HistoryMode() ? title + QStringLiteral("_History-") + selected + QStringLiteral("(") +
                            DE_Date1->date().toString(QStringLiteral("yyMMdd")) + QStringLiteral("-") +
                            DE_Date2->date().toString(QStringLiteral("yyMMdd")) + QStringLiteral(")")
                      : title + QStringLiteral("_Detect-") + selected + Now().toString(QStringLiteral("(yyMMdd-hhmm)"));
    TVisibleColumns visible(FProxy, *cxGrid1);
    QString error;
    // Only the CSV choice goes on to the code below, where the page writes the file itself and
    // opens it; with any other result the export ends here.
    if (FHooks.Exporter->ExportGrid(name, visible, false, &error) != efCSV) {
        return;
    }
    if (GetMdsDetectList(name, &error)) {
        FHooks.OpenInTextEditor(name);
    } else if (!error.isEmpty()) {
        LogDebug(QStringLiteral("FM_MDS.GetMdsDetectList"), error);
    }
}

int TFM_MDS::KeptColumnWidth(int Column) const {
    // Not the width a narrow list left: the next start may have room for the one wanted.
    if (const auto wanted = FWantedWidths.find(Column); wanted != FWantedWidths.end()) {
        return wanted->second;
    }
    QHeaderView* header = cxGrid1->horizontalHeader();
    if (!header->isSectionHidden(Column)) {
        return header->sectionSize(Column);
    }
    // A hidden column's width reads 0; the width it gets back when shown is the one to keep.
    header->setSectionHidden(Column, false);
    const int width = header->sectionSize(Column);
    header->setSectionHidden(Column, true);
    return width;
}

void TFM_MDS::RestoreLostColumns() {
    // Widths of 0 were stored for hidden columns by earlier consoles: such a column would never be seen again.
    const int width = cxGrid1->horizontalHeader()->defaultSectionSize();
    for (int c = 0; c < mcColumnCount; ++c) {
        if (KeptColumnWidth(c) <= 0) {
            // Setting the width of a hidden column does not show it; the header remembers the size
            // for the moment it is shown.
            cxGrid1->setColumnWidth(c, width);
        }
    }
}

// Saves what LoadWindowProperties reads at the next start, so the names used here have to stay
// equal to the object names given in BuildForm and to kColumnNames. Without a settings store
// nothing is kept.
void TFM_MDS::FormDestroy() {
    if (FHooks.Site == nullptr) {
        return;
    }
    for (int c = 0; c < mcColumnCount; ++c) {
        FHooks.Site->SaveProperty(kSection, QString::fromLatin1(kColumnNames[c]), QStringLiteral("W"),
                                  KeptColumnWidth(c));
    }
    FHooks.Site->SaveProperty(kSection, QStringLiteral("Chart_TopN"), QStringLiteral("W"), Chart_TopN->width());
    // The height the operator left, not the one a small page squeezed it to; nothing when neither set one.
    if (FKeptTopHeight > 0) {
        FHooks.Site->SaveProperty(kSection, QStringLiteral("PN_TopN"), QStringLiteral("H"), FKeptTopHeight);
    }
    FHooks.Site->SaveProperty(kSection, QStringLiteral("cb_ShowAttackerMAC"), QStringLiteral("Check"),
                              cb_ShowAttackerMac->isChecked() ? 1 : 0);
    FHooks.Site->SaveProperty(kSection, QStringLiteral("cb_AutoRefresh"), QStringLiteral("Check"),
                              cb_AutoRefresh->isChecked() ? 1 : 0);
}

// Installs the factory through which the console opens this page. The page is created without
// hooks of its own, so FillDefaults takes them from the data module, and the image the factory
// receives is not used.
void RegisterDetectionWindows() {
    ConsoleServices().Factories.DetectionPage = [](QWidget* Screen, QWidget* Sheet,
                                                   const QImage&) -> std::unique_ptr<IDetectionPage> {
        return TFM_MDS::CreateInSheet(Screen, Sheet);
    };
}

} // namespace kro::console
