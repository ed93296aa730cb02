/*
 * Shows the report window for one node of the device tree, turns its choices into a report input
 * and opens a print preview on it. The constructor builds the controls and decides which of them
 * the node allows; SetTerm then fills in the dates and the title. A click on the preview button
 * runs Prepare, which fills the in-memory tables, gathers names, options and callbacks, and leaves
 * the result in FInput for ShowPreview. Database, device list and dialogs are reached through
 * FContext, so its empty hooks are completed before anything uses them.
 */
#include "console/schedule/UF_Report.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMQueries.h"
#include "console/data/UD_DMSessions.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/schedule/U_ReportChoices.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/db/ColumnDef.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <memory>

namespace kro::console {

namespace {

const QString kWhere = QStringLiteral("TFM_Report");

// The traffic result of the report: the generator's RepTemp2 reads its rows in insertion order.
TTableDef TrafficResultLayout() {
    TTableDef def = TDMQueries::TrafficTableLayout(QStringLiteral("RepTemp2"));
    // The counter column goes in front of the shared traffic columns and becomes the key below, so
    // each inserted row gets its own number and the insertion order can be read back.
    def.Columns.insert(def.Columns.begin(), *ParseColumnDef(QStringLiteral("RecId AUTOINC NOT NULL")));
    def.Key = QStringList{QStringLiteral("RecId")};
    return def;
}

// The texts of the port items that a wireless model names (items from 1).
QString WirelessItemText(int ModelCode, int Item) {
    switch (Item) {
    case 1:
        return ModelCode == 101 ? QStringLiteral("WAN") : QStringLiteral("ETH0");
    case 2:
        return ModelCode == 102 ? QStringLiteral("ETH1") : QString();
    case 11:
        return QStringLiteral("2.4G");
    case 12:
        return QStringLiteral("5G");
    default:
        return QString();
    }
}

} // namespace

// The ssid wins over everything else, whatever the model. Without one, (102, 2) gives ETH1, (101,
// 11) gives 2.4 GHz, and model 0, which Prepare passes for a device it can't find, gives the plain
// number. The radio texts differ from the 2.4G and 5G of the port list.
QString ReportPhyText(int ModelCode, int PortNo, const QString& Ssid) {
    if (!Ssid.isEmpty()) {
        return Ssid;
    }
    if (ModelCode == 101 || ModelCode == 102) {
        switch (PortNo) {
        case 1:
        case 2:
            return WirelessItemText(ModelCode, PortNo);
        case 11:
            return QStringLiteral("2.4 GHz");
        case 12:
            return QStringLiteral("5 GHz");
        default:
            break;
        }
    }
    return QString::number(PortNo);
}

// ---- context ----------------------------------------------------------------------------------------------

TReportWindowContext TReportWindowContext::FromDataModule() {
    // Without a data module the pointers stay null and only the hooks are filled. The window still
    // opens then, and Prepare reports the absence when the operator asks for a preview.
    TReportWindowContext c;
    if (TeDM* dm = eDM(); dm != nullptr) {
        c.Sessions = dm->Sessions();
        c.Queries = dm->Queries();
        c.Devices = dm->DeviceList();
        c.MDSTitle = dm->Options().GetMDSTitle();
    }
    c.CompleteDefaults();
    return c;
}

// Fills only the hooks that are empty, so a caller can replace one and keep the rest, and a second
// call changes nothing. Today, Exec and ShowStop are called without a check elsewhere, which makes
// this call a precondition for using the context.
void TReportWindowContext::CompleteDefaults() {
    if (!Today) {
        Today = [] { return QDate::currentDate(); };
    }
    if (!Exec) {
        Exec = [](QDialog& Dialog) { return Dialog.exec(); };
    }
    if (!ShowStop) {
        ShowStop = [](const QString& Caption, const QString& Text) { GF_ShowStop(Caption, Text); };
    }
}

// ---- window -----------------------------------------------------------------------------------------------

TFM_Report::TFM_Report(QWidget* Owner, TManageObj* Node, TReportTerm Term, TReportWindowContext Context)
    : QDialog(Owner), FContext((Context.CompleteDefaults(), std::move(Context))), FNode(Node),
      FDevice(dynamic_cast<TKRODevice*>(Node)) {
    // The defaults are completed on the parameter before it is moved into FContext, because
    // SetTerm already calls Today from this constructor. FDevice stays null for a group and for no
    // node at all, and the port and traffic parts depend on that.
    setObjectName(QStringLiteral("FM_Report"));
    setWindowTitle(QStringLiteral("Report"));
    auto* layout = new QVBoxLayout(this);

    auto* head = new QGridLayout;
    PN_NodeName = new QLabel(this);
    PN_NodeName->setObjectName(QStringLiteral("PN_NodeName"));
    PN_NodeName->setFrameShape(QFrame::Panel);
    PN_NodeName->setFrameShadow(QFrame::Sunken);
    head->addWidget(new QLabel(QStringLiteral("Node"), this), 0, 0);
    head->addWidget(PN_NodeName, 0, 1, 1, 3);
    DE_Date1 = new QDateEdit(this);
    DE_Date1->setObjectName(QStringLiteral("DE_Date1"));
    DE_Date1->setCalendarPopup(true);
    DE_Date1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    DE_Date2 = new QDateEdit(this);
    DE_Date2->setObjectName(QStringLiteral("DE_Date2"));
    DE_Date2->setCalendarPopup(true);
    DE_Date2->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    LB_DateTo = new QLabel(QStringLiteral("~"), this);
    head->addWidget(new QLabel(QStringLiteral("Date"), this), 1, 0);
    head->addWidget(DE_Date1, 1, 1);
    head->addWidget(LB_DateTo, 1, 2);
    head->addWidget(DE_Date2, 1, 3);
    EB_Title = new QLineEdit(this);
    EB_Title->setObjectName(QStringLiteral("EB_Title"));
    head->addWidget(new QLabel(QStringLiteral("Title"), this), 2, 0);
    head->addWidget(EB_Title, 2, 1, 1, 3);
    layout->addLayout(head);

    // The order of these boxes is the order of the report kinds, and QueryBoxes and DetailBoxes
    // must return them in the same order.
    const TQueryMethodBoxes query = AddQueryMethodGroup(*this, FContext.MDSTitle);
    cb_Device = query.Query[0];
    cb_MDSFilter = query.Query[1];
    cb_SourceIP = query.Query[2];
    cb_DestIP = query.Query[3];
    cb_DestPort = query.Query[4];
    CB_Det_Device = query.Detail[0];
    cb_Det_Mds = query.Detail[1];
    cb_Det_SIP = query.Detail[2];
    cb_Det_DIP = query.Detail[3];
    cb_Det_DPort = query.Detail[4];
    CB_QryALL = query.QryAll;
    RG_2ndMethod = query.SortOrder;
    layout->addWidget(query.Group);

    // Eleven items to a column: five columns.
    const TPortChoice ports = AddPortGroup(*this, kPortItems, 11);
    CLB_Port = ports.List;
    CB_PortALL = ports.All;
    layout->addWidget(ports.Group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_OK = new QPushButton(QStringLiteral("&Preview"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Exit = new QPushButton(QStringLiteral("&Cancel"), this);
    BTN_Exit->setObjectName(QStringLiteral("BTN_Exit"));
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Exit);
    layout->addLayout(buttons);

    // The signal is clicked and not toggled: it comes from the operator's click, so boxes that the
    // code sets with setChecked don't start these handlers.
    connect(CB_QryALL, &QCheckBox::clicked, this, [this] { CB_QryALLClick(); });
    connect(CB_PortALL, &QCheckBox::clicked, this, [this] { CB_PortALLClick(); });
    connect(BTN_OK, &QPushButton::clicked, this, [this] { BTN_OKClick(); });
    connect(BTN_Exit, &QPushButton::clicked, this, &QDialog::reject);

    // The main screen's key throttle stays off while the window is open.
    TDeviceEditorContext throttle;
    throttle.Admin.Sessions = FContext.Sessions;
    FThrottle = std::make_unique<TKeyThrottleOff>(throttle);

    // Ports only for an own switch; the device top 10 and its list only for a group (a device has none).
    FOwnSwitch = FDevice != nullptr && FDevice->IsTVEDevice();
    CLB_Port->setEnabled(FOwnSwitch);
    CB_PortALL->setEnabled(FOwnSwitch);
    const bool group = FNode == nullptr || FNode->IsGroup();
    for (QCheckBox* box : {cb_Device, CB_Det_Device}) {
        box->setEnabled(group);
        box->setChecked(group);
    }
    // This writes to the date fields, their separator and the title, so it has to come after they
    // are created.
    SetTerm(Term);
    PN_NodeName->setText(FNode != nullptr ? FNode->Manage_Name : QString());
    if (FOwnSwitch) {
        const int ports = FDevice->GetPortCount();
        const int model = FDevice->ModelCode();
        // Items count from 1 and list rows from 0. On a wireless model the port count alone
        // doesn't decide: items 3 to 10 and 13 are off, and item 2 is on for model 102 only. With
        // a count of 12, model 101 keeps items 1, 11 and 12, and model 102 keeps 1, 2, 11 and 12.
        for (int i = 1; i <= kPortItems; ++i) {
            QListWidgetItem* item = CLB_Port->item(i - 1);
            bool enabled = i <= ports;
            if (FDevice->IsWirelessModel()) {
                if (i == 2) {
                    enabled = model == 102;
                } else if ((i >= 3 && i <= 10) || i == 13) {
                    enabled = false;
                }
                if (const QString text = WirelessItemText(model, i); !text.isEmpty()) {
                    item->setText(text);
                }
            }
            // Only the enabled bit changes and the item's other flags are kept. CB_PortALLClick
            // and CheckedPorts both test this bit, so it also decides which ports can reach the
            // report.
            item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
        }
    }
}

// Defined here because the header only forward-declares TKeyThrottleOff, and the unique_ptr needs
// the complete type to delete it.
TFM_Report::~TFM_Report() = default;

// The form lives on the stack for the length of the modal call. The dialog's own result is
// dropped, so closing or cancelling the window also returns Ok.
TOperationResult TFM_Report::Execute(QWidget* Owner, TManageObj* Node, TReportTerm Term, TReportWindowContext Context) {
    TFM_Report form(Owner, Node, Term, std::move(Context));
    form.FContext.Exec(form);
    return TOperationResult::Ok;
}

// Resets the dates, the window title and the title field together, so a call on an open window
// discards what the operator has entered there.
void TFM_Report::SetTerm(TReportTerm Term) {
    FTerm = Term;
    const QDate today = FContext.Today();
    switch (Term) {
    case TReportTerm::Day:
        setWindowTitle(QStringLiteral("Daily Report"));
        DE_Date1->setDate(today);
        DE_Date2->setDate(today);
        break;
    case TReportTerm::Week:
        setWindowTitle(QStringLiteral("Weekly Report"));
        DE_Date1->setDate(today.addDays(-7));
        DE_Date2->setDate(today);
        break;
    case TReportTerm::Month:
        setWindowTitle(QStringLiteral("Monthly Report"));
        // addMonths keeps the day where it can and otherwise takes the month's last day: from 31
        // March it goes back to the last day of February.
        DE_Date1->setDate(today.addMonths(-1));
        DE_Date2->setDate(today);
        break;
    }
    EB_Title->setText(windowTitle());
    const bool daily = Term == TReportTerm::Day;
    // A daily report has one date. The second field is hidden but keeps its value, and Prepare
    // ignores it for this term.
    DE_Date2->setVisible(!daily);
    LB_DateTo->setVisible(!daily);
}

bool TFM_Report::IsAll() const {
    // The answer comes from the device list's selection and not from FNode. A missing device list
    // counts as the root too, which lets AllDevCnt use the list without a null check after this
    // test.
    return FContext.Devices == nullptr || FContext.Devices->SubtreeIDs().isEmpty();
}

// The position in this array is the bit number in the report's QueryMethods, so the order must
// match the reporter's kinds and that of DetailBoxes.
std::array<QCheckBox*, reporter::kReportKinds> TFM_Report::QueryBoxes() const {
    return {cb_Device, cb_MDSFilter, cb_SourceIP, cb_DestIP, cb_DestPort};
}

std::array<QCheckBox*, reporter::kReportKinds> TFM_Report::DetailBoxes() const {
    return {CB_Det_Device, cb_Det_Mds, cb_Det_SIP, cb_Det_DIP, cb_Det_DPort};
}

void TFM_Report::CB_QryALLClick() {
    const bool all = CB_QryALL->isChecked();
    // A disabled device box (a device node) stays unchecked.
    cb_Device->setChecked(all && cb_Device->isEnabled());
    for (QCheckBox* box : {cb_MDSFilter, cb_SourceIP, cb_DestIP, cb_DestPort}) {
        box->setChecked(all);
    }
}

void TFM_Report::CB_PortALLClick() {
    const Qt::CheckState state = CB_PortALL->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < CLB_Port->count(); ++i) {
        QListWidgetItem* item = CLB_Port->item(i);
        // Items switched off for this model or port count are skipped, so they don't get a check
        // mark the operator couldn't remove.
        if (item->flags().testFlag(Qt::ItemIsEnabled)) {
            item->setCheckState(state);
        }
    }
}

// A disabled list gives no ports, and Prepare then leaves out the traffic part. Row 0 is port 1,
// so the results run from 1 to 52 in ascending order.
std::vector<int> TFM_Report::CheckedPorts() const {
    std::vector<int> ports;
    if (!CLB_Port->isEnabled()) {
        return ports;
    }
    for (int i = 0; i < CLB_Port->count(); ++i) {
        const QListWidgetItem* item = CLB_Port->item(i);
        if (item->flags().testFlag(Qt::ItemIsEnabled) && item->checkState() == Qt::Checked) {
            ports.push_back(i + 1);
        }
    }
    return ports;
}

// A wireless model takes the title from the list item, which the constructor has renamed, so port
// 11 reads 2.4G. Other devices, and a port outside the list, get a text such as "Port # 7".
QString TFM_Report::PortTitle(int Port) const {
    if (FDevice != nullptr && FDevice->IsWirelessModel() && Port >= 1 && Port <= CLB_Port->count()) {
        return CLB_Port->item(Port - 1)->text();
    }
    return QStringLiteral("Port # ") + QString::number(Port);
}

// The root needs one query. A selection needs one for each numeric id, and the counts are added
// up. An empty optional means failure with Error set, whereas a count of 0 is a valid answer.
std::optional<qint64> TFM_Report::AllDevCnt(QString* Error) const {
    if (FContext.Sessions == nullptr) {
        *Error = QStringLiteral("no database");
        return std::nullopt;
    }
    TKroDatabase& db = FContext.Sessions->Server();
    if (IsAll()) {
        TKroQuery q(db, QStringLiteral("count the report's devices"));
        if (!q.Exec(
                QStringLiteral("SELECT Count(*) as DeviceCount FROM Device WHERE (DELETED = 0) AND (DeviceType=1)")) ||
            !q.Next()) {
            *Error = q.LastError();
            return std::nullopt;
        }
        return q.Value(0).toLongLong();
    }
    // The parent column of the view the selection list was made in.
    const QString parent = ParentColumn(FContext.Devices->ViewMode());
    qint64 count = 0;
    bool first = true;
    for (const QString& text : FContext.Devices->SubtreeIDs()) {
        bool number = false;
        const qint64 id = text.toLongLong(&number);
        // An entry that isn't a number is passed over and doesn't use up the first flag, so the
        // node's own row goes with the first numeric id.
        if (!number) {
            continue;
        }
        TKroQuery q(db, QStringLiteral("count the report's devices"));
        // For the ids 5 and 9 the first query counts the devices whose parent is 5 and device 5
        // itself, the second only those whose parent is 9. Were the extra condition kept for 9, a
        // device 9 under parent 5 would be counted twice.
        const QString sql = QStringLiteral("SELECT Count(*) as DeviceCount FROM Device WHERE (DELETED = 0) AND "
                                           "(DeviceType=1) AND ((%1=:pID)%2)")
                                .arg(parent, first ? QStringLiteral(" or (Device_ID=:pID)") : QString());
        if (!q.Prepare(sql) || !q.Bind(QStringLiteral("pID"), id) || !q.Exec() || !q.Next()) {
            *Error = q.LastError();
            return std::nullopt;
        }
        count += q.Value(0).toLongLong();
        first = false;
    }
    return count;
}

bool TFM_Report::Prepare(QString* Error) {
    if (FContext.Sessions == nullptr || FContext.Queries == nullptr) {
        *Error = QStringLiteral("no data module");
        return false;
    }
    const bool daily = FTerm == TReportTerm::Day;
    const QDate start = DE_Date1->date();
    const QDate end = daily ? start : DE_Date2->date();
    const std::vector<int> ports = CheckedPorts();
    const TTableDef traffic = TrafficResultLayout();
    double peak = 0;
    // Cleared on each run, so a preview without checked ports doesn't keep the traffic flag of an
    // earlier one.
    FEnableTrafficRep = false;
    if (!ports.empty() && FDevice != nullptr) {
        peak = static_cast<double>(
            FContext.Queries->BuildTrafficTable(traffic, TResultPlace::Memory, FDevice->DEVICE_ID, start, end, ports));
        TKroQuery q(FContext.Sessions->Memory(), QStringLiteral("count the report's traffic rows"));
        FEnableTrafficRep =
            q.Exec(QStringLiteral("SELECT Count(*) FROM RepTemp2")) && q.Next() && q.Value(0).toInt() > 0;
    }
    // The detections are read whatever the boxes say: the summary needs them.
    FEnableAttackRep = FContext.Queries->BuildMDSHistory(true, nullptr, start, end, true) > 0;
    // Having neither traffic nor detections is not an error: Error is left alone here, and
    // BTN_OKClick tells the two cases apart by whether it is empty.
    if (!FEnableTrafficRep && !FEnableAttackRep) {
        return false;
    }

    reporter::TReportInput in;
    in.Memory = FContext.Sessions->Memory().Connection(Error);
    if (!in.Memory.isOpen()) {
        return false;
    }
    in.HistoryTable = TDMQueries::HistoryTable(true);
    in.MDSTitle = FContext.MDSTitle;
    in.TrafficTitle = QStringLiteral("Total Traffic Trand");
    in.Options.Term = static_cast<int>(FTerm);
    in.Options.Title = EB_Title->text().trimmed();
    const auto tops = QueryBoxes();
    const auto details = DetailBoxes();
    for (int kind = 0; kind < reporter::kReportKinds; ++kind) {
        const auto n = static_cast<std::size_t>(kind);
        // Each checked box sets the bit of its position: the first and the third box give 1 + 4 =
        // 5. The detail boxes are packed in the same way, independently of the top-10 boxes.
        in.Options.QueryMethods |= tops[n]->isChecked() ? 1 << kind : 0;
        in.Options.DetailMethods |= details[n]->isChecked() ? 1 << kind : 0;
    }
    // checkedId is -1 when no button of the group is chosen, and that becomes 0.
    in.Options.SortOrder = std::max(0, RG_2ndMethod->checkedId());
    for (const int port : ports) {
        in.Options.PortSelect[static_cast<std::size_t>(port - 1)] = true;
    }
    in.Start = ToDateValue(start.startOfDay());
    in.End = ToDateValue(end.startOfDay());
    in.PrintTime = QDateTime::currentDateTime();
    in.TargetIsRoot = IsAll();
    in.TargetName = PN_NodeName->text();
    const auto all = AllDevCnt(Error);
    if (!all) {
        return false;
    }
    in.AllDevCnt = *all;
    {
        TKroQuery q(FContext.Sessions->Server(), QStringLiteral("read the device names"));
        // The query has no DELETED condition, so the names also cover devices that AllDevCnt
        // leaves out of its count.
        if (!q.Exec(QStringLiteral("SELECT DEVICE_ID, MANAGE_NAME FROM Device"))) {
            *Error = q.LastError();
            return false;
        }
        while (q.Next()) {
            in.DeviceNames.insert(q.Value(0).toLongLong(), q.Value(1).toString());
        }
    }
    in.TrafficPart = FEnableTrafficRep;
    in.AttackPart = FEnableAttackRep;
    in.TrafficPeak = peak;
    if (FDevice != nullptr) {
        TDMQueries* queries = FContext.Queries;
        const qint64 device = FDevice->DEVICE_ID;
        // The callback is kept in FInput beyond this method, so it holds copies of the layout,
        // device id and dates and not references to the locals. The query object is held by
        // pointer and must outlive the input.
        in.BuildPortTraffic = [queries, traffic, device, start, end](int Port, QString*) -> std::optional<double> {
            return static_cast<double>(
                queries->BuildPortTrafficTable(traffic, TResultPlace::Memory, device, Port - 1, start, end));
        };
    }
    // This one captures the window itself, so a copy of the input must not call it once the window
    // is gone.
    in.PortTitle = [this](int Port) { return PortTitle(Port); };
    TDeviceList* devices = FContext.Devices;
    in.PhyText = [devices](qint64 DeviceID, int PortNo, const QString& Ssid) {
        const auto* device =
            devices != nullptr ? dynamic_cast<const TKRODevice*>(devices->GetObjectByID(DeviceID)) : nullptr;
        return ReportPhyText(device != nullptr ? device->ModelCode() : 0, PortNo, Ssid);
    };
    // FInput is replaced only when everything has succeeded, so after a failure LastInput still
    // returns the previous report's input. The two enable flags may already have changed by then.
    FInput = std::move(in);
    return true;
}

// The preview keeps a reference to FInput. The call is modal and both buttons are disabled
// meanwhile, so FInput isn't replaced while the pages are drawn from it.
void TFM_Report::ShowPreview() {
    TFM_ReportPreview preview(this, FInput, FContext.Preview);
    FContext.Exec(preview);
}

void TFM_Report::BTN_OKClick() {
    BTN_OK->setEnabled(false);
    BTN_Exit->setEnabled(false);
    // The guard enables the buttons again on every way out, including an exception, and not before
    // the preview or message box has closed.
    const auto buttons = qScopeGuard([this] {
        BTN_OK->setEnabled(true);
        BTN_Exit->setEnabled(true);
    });
    QString error;
    bool ready = false;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The inner block ends before a box or the preview opens, so the wait cursor covers only
        // the queries.
        const auto cursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        ready = Prepare(&error);
    }
    // The error text is tested before ready: a failed query is logged and shown, while false with
    // no text means there was nothing to report.
    if (!error.isEmpty()) {
        WriteExceptionLogText(QStringLiteral("Report"), kWhere, error);
        FContext.ShowStop(QStringLiteral("Report"), error);
    } else if (!ready) {
        FContext.ShowStop(QStringLiteral("confirmation..."),
                          QStringLiteral("Not Find Attack Data or Traffic Datas..."));
    } else {
        ShowPreview();
    }
}

} // namespace kro::console
