/*
 * Shows the registered hosts of RegIP_DATA in a sortable list; finding and exporting are open to
 * every operator, while changes need the right to make them. Execute opens the window and queues
 * LoadList, which reads the table through ReadHosts and either appends a row per host (NewRow) or
 * merges it into the listed row of the same Mgmt_ID (RefreshRow). The commands then work on
 * FModel, whose cells keep the stored values while the delegate changes only what is painted.
 * Import ends in another LoadList on the filled list. Commands that add or remove rows end in
 * SetButtons, which brings the count and the buttons back in step.
 */
#include "console/ipm/UL_IPMgmt.h"

#include "console/ipm/U_ListCell.h"
#include "console/ipm/U_VendorCache.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMExport.h"
#include "console/data/UD_DMSite.h"
#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UF_FindMac.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_HostStore.h"
#include "console/ipm/U_ListButtons.h"
#include "console/ipm/U_ListExport.h"
#include "console/ipm/U_ListLoadProgress.h"

#include "common/CU_AppHome.h"
#include "common/CU_CsvWriter.h"
#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <unordered_map>

namespace kro::console {
namespace {

// The notice of a deleted registration. Not 1251: on that one the server drops the detected host itself.
constexpr std::int32_t kRegistrationDeleted = 1222;

void Log(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogError, QStringLiteral("TFL_IPMgmt.") + Where, Text);
}

// Reads the display role, which a standard item shares with the edit role that NewRow fills. A
// column without a cell gives an invalid variant, read as an empty text, 0 or false.
QVariant Cell(const QModelIndex& Row, THostColumn Column) {
    return Row.siblingAtColumn(Column).data();
}

// The cells keep the stored values (the editor and the export read them); the list shows the host type by its name
// and DHCP as a check box.
class THostListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        // The stored flag would be painted as the word "true" or "false"; the text is cleared so
        // that only the check mark remains. The option is a copy made for painting, so the cell
        // itself does not change.
        if (Index.column() == c_DHCP) {
            Option->text.clear();
            Option->features |= QStyleOptionViewItem::HasCheckIndicator;
            Option->checkState = Index.data().toBool() ? Qt::Checked : Qt::Unchecked;
        } else if (Index.column() == c_DeviceType) {
            Option->text = HostTypeName(NormalHostType(Index.data().toInt()));
        }
    }
};

} // namespace

TFL_IPMgmt::TFL_IPMgmt(QWidget* Owner, TIpmContext Context, const QString& AppPath, bool ShowPhoneNo)
    : TFM_BaseWin(Owner, 780, 500), FContext(Context.Filled()), FModel(new TListModel(0, kHostColumnCount, this)) {
    setObjectName(QStringLiteral("FL_IPMgmt"));
    setWindowTitle(QStringLiteral("  IP/MAC Address Management"));
    constexpr int kHeaderHeight = 55;
    SetHeaderHeight(kHeaderHeight);
    SetTitle(QStringLiteral(" It's the registered IP/MAC List."));
    SetComment(QStringLiteral(" It is possible to correct it using Double Click."));
    const QString vendorFile = MacCompanyFile(AppPath);
    // Either FVendors or FVendorRead is set here, and TakeVendors and Vendors rely on it: a null
    // FVendors means that the read has still to be collected. Without a path or file, the empty
    // list spares both of them the wait.
    if (!AppPath.isEmpty() && QFileInfo::exists(vendorFile)) {
        FVendorRead = VendorListRead(vendorFile);
    } else {
        FVendors = std::make_shared<const TSortedList>();
    }
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);

    QStringList captions(kHostColumnCount);
    captions[c_IP] = QStringLiteral("  IP");
    captions[c_Mac] = QStringLiteral("  MAC");
    captions[c_DeviceName] = QStringLiteral("  Device Name");
    captions[c_VLAN] = QStringLiteral("VLAN");
    captions[c_Port] = QStringLiteral("Port");
    captions[c_UserName] = QStringLiteral("  User Name");
    captions[c_HostName] = QStringLiteral("  Host Name");
    captions[c_WorkGroup] = QStringLiteral(" WorkGroup");
    captions[c_NICCompany] = QStringLiteral("  NIC Manufacturing Company ");
    captions[c_Descript] = QStringLiteral("Descript");
    captions[c_DHCP] = QStringLiteral("DHCP");
    captions[c_DeviceType] = QStringLiteral("Host Type");
    captions[c_DHCP_Exp] = QStringLiteral("DHCP");
    captions[c_PhoneNo] = QStringLiteral("Phone No");
    FModel->setHorizontalHeaderLabels(captions);
    FModel->setSortRole(kListSortRole);
    Tree_MAC = new QTreeView(body);
    Tree_MAC->setObjectName(QStringLiteral("Tree_MAC"));
    Tree_MAC->setModel(FModel);
    Tree_MAC->setRootIsDecorated(false);
    // Every row is one line: the view lays out many thousand rows without asking each for its height.
    Tree_MAC->setUniformRowHeights(true);
    Tree_MAC->setAlternatingRowColors(true);
    Tree_MAC->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree_MAC->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree_MAC->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tree_MAC->setItemDelegate(new THostListDelegate(Tree_MAC));
    // With sorting enabled, a click on a header sorts the model at once, but rows appended later
    // are not sorted in. LoadList therefore places them in order itself or calls SortAsMarked.
    Tree_MAC->setSortingEnabled(true);
    Tree_MAC->header()->setSortIndicator(c_IP, Qt::AscendingOrder);
    for (int c = 0; c < kHostColumnCount; ++c) {
        const bool shown = c == c_IP || c == c_Mac || c == c_UserName || c == c_HostName || c == c_NICCompany ||
                           c == c_DHCP || c == c_DeviceType || c == c_PhoneNo;
        Tree_MAC->setColumnHidden(c, !shown);
    }
    layout->addWidget(Tree_MAC, 1);

    PopupMenu = new QMenu(this);
    MI_Find = PopupMenu->addAction(QStringLiteral("Find IP or MAC"));
    MI_New = PopupMenu->addAction(QStringLiteral("New"));
    BTN_New = MakeListButton(body, "BTN_New", QStringLiteral("&New"));
    BTN_New->setMenu(PopupMenu);
    cb_ShowPhoneNo = new QCheckBox(QStringLiteral("Show Phone Number"), body);
    cb_ShowPhoneNo->setObjectName(QStringLiteral("cb_ShowPhoneNo"));
    // Edit, Delete, Find, Import and Export get their buttons and menu entries here. New, and the
    // Find entry of the popup menu, are bound separately below.
    static_cast<TListCommands&>(*this) = MakeListCommands(
        *this, body, *PopupMenu, {cb_ShowPhoneNo}, {BTN_New},
        {[this] { Edit(); }, [this] { Delete(); }, [this] { Find(); }, [this] { Import(); }, [this] { Export(); }});
    layout->addLayout(ButtonRow);

    BindListCommand(*this, BTN_New, MI_New, [this] { New(); });
    BindListCommand(*this, nullptr, MI_Find, [this] { Find(); });
    connect(Tree_MAC, &QTreeView::doubleClicked, this, &TFL_IPMgmt::Edit);
    connect(Tree_MAC->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFL_IPMgmt::SelectionChanged);
    connect(Tree_MAC->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFL_IPMgmt::SelectionChanged);
    // The parameter of the constructor hides the method of the same name, hence the "this->" here
    // and below.
    connect(cb_ShowPhoneNo, &QCheckBox::toggled, this, [this](bool Show) {
        this->ShowPhoneNo(Show);
        SaveShowPhoneNo(Show);
    });

    // The dialogs and outside calls are kept in replaceable functions, and these are their
    // defaults. A device name is empty when there is no data module or no device list.
    DeviceName = [](std::int32_t DeviceID) {
        TeDM* dm = eDM();
        return dm != nullptr && dm->DeviceList() != nullptr ? dm->DeviceList()->GetNameByID(DeviceID) : QString();
    };
    FindDialog = [this] { return ShowFindMac(this, *FContext.Database); };
    ImportDialog = [this] { return ShowImportIpUser(this, true, &Vendors(), FContext); };
    AskExport = [this](QString& FileName) { return AskListExport(FileName, *FModel, FContext); };
    OpenInTextEditor = OpenExportedFile;
    SaveShowPhoneNo = [](bool Show) {
        if (TeDM* dm = eDM()) {
            dm->Options().SetShowPhoneNo(Show);
        }
    };
    // Signals are blocked while the stored choice is put into the check box; otherwise the toggled
    // handler would save it straight back. The column must then be set by the direct call that
    // follows.
    cb_ShowPhoneNo->blockSignals(true);
    cb_ShowPhoneNo->setChecked(ShowPhoneNo);
    cb_ShowPhoneNo->blockSignals(false);
    this->ShowPhoneNo(ShowPhoneNo);
    // Until LoadList has run there is nothing to find or export. New and Import may already be
    // enabled, as they depend on the operator's right and not on listed rows.
    SetButtons(false);
}

TFL_IPMgmt::~TFL_IPMgmt() {
    // Runs while the view still exists: the child widgets are deleted only later, by the base
    // destructors.
    ReleaseListModel(*Tree_MAC, FModel);
    FModel = nullptr;
}

// Collects the vendor list without freezing the progress window: it waits in steps of 10 ms and
// calls Pause between them. False means that Pause ended the wait; FVendors is then still null and
// must not be used.
bool TFL_IPMgmt::TakeVendors(TListLoadProgress& Progress) {
    constexpr auto kWaitStep = std::chrono::milliseconds(10);
    while (!FVendors) {
        if (FVendorRead.wait_for(kWaitStep) == std::future_status::ready) {
            FVendors = FVendorRead.get();
        } else if (!Progress.Pause()) {
            return false;
        }
    }
    return true;
}

// Unlike TakeVendors this blocks until the read is done, with no progress and no way to cancel.
// The result is kept in FVendors, so later calls return at once.
const TSortedList& TFL_IPMgmt::Vendors() const {
    if (!FVendors) {
        FVendors = FVendorRead.get();
    }
    return *FVendors;
}

void TFL_IPMgmt::Execute(QWidget* Owner) {
    // Without a usable context no window is opened.
    const std::optional<TIpmContext> context = TIpmContext{}.Usable();
    if (!context) {
        return;
    }
    TeDM* dm = eDM();
    TFL_IPMgmt list(Owner, *context, dm != nullptr ? dm->Options().AppPath : AppHome::Path(),
                    dm != nullptr && dm->Options().ShowPhoneNo);
    // The window shows at once and fills while it is shown.
    QTimer::singleShot(0, &list, [&list] { list.LoadList(); });
    // The timer queued above fires inside this event loop. As the list is the timer's context
    // object, the call is dropped if the window is gone before it fires.
    list.exec();
}

void TFL_IPMgmt::ShowPhoneNo(bool Show) {
    Tree_MAC->setColumnHidden(c_PhoneNo, !Show);
}

// Searches row by row and returns an index in column 0, or an invalid one when the host is not
// listed. LoadList uses a map instead, since one such search per host would grow with the square
// of the list.
QModelIndex TFL_IPMgmt::FindRowByID(std::int64_t ID) const {
    for (int r = 0; r < FModel->rowCount(); ++r) {
        const QModelIndex row = FModel->index(r, 0);
        if (Cell(row, c_MgmtID).toLongLong() == ID) {
            return row;
        }
    }
    return {};
}

// Reads the hosts in order of Mgmt_ID, each chunk starting after the last id of the one before, so
// no long OFFSET has to be skipped. The left join keeps hosts whose UserCode matches no user;
// their group name stays empty. The rows read before an error or a stop are returned all the same.
std::vector<THostRow> TFL_IPMgmt::ReadHosts(int Count, TListLoadProgress& Progress) const {
    std::vector<THostRow> hosts;
    // Room for the rows counted: a host row is large, and moving the rows as the vector grows costs a fill's worth.
    hosts.reserve(std::size_t(std::max(Count, 0)));
    QString error;
    const bool read = ReadInChunks(
        *FContext.Database,
        QStringLiteral(
            "SELECT RegIP_DATA.Mgmt_ID, RegIP_DATA.Device_ID, RegIP_DATA.IP_No, RegIP_DATA.IP_No_V6, "
            "RegIP_DATA.Mac_No, RegIP_DATA.IsDHCP, RegIP_DATA.DEVICETYPE, RegIP_DATA.VLAN, RegIP_DATA.RX_Port, "
            "RegIP_DATA.On_line, RegIP_DATA.UserCode, RegIP_DATA.UserName, RegIP_DATA.HOSTNAME, "
            "RegIP_DATA.WORKGROUP, RegIP_DATA.MacCompany, RegIP_DATA.Descript, RegIP_DATA.PhoneNo, "
            "IP_Users.GroupName FROM RegIP_DATA LEFT JOIN IP_Users ON RegIP_DATA.UserCode=IP_Users.IPUserCode "
            "WHERE RegIP_DATA.Mgmt_ID > :pLast ORDER BY RegIP_DATA.Mgmt_ID LIMIT :pCount"),
        Progress,
        [&hosts](const TKroQuery& q) {
            THostRow& h = hosts.emplace_back();
            h.MgmtID = q.Value(0).toLongLong();
            h.DeviceID = q.Value(1).toInt();
            h.IP_No = q.Value(2).toLongLong();
            h.IP_Nov6 = q.Value(3).toLongLong();
            h.MacNo = q.Value(4).toLongLong();
            h.DHCP = q.Value(5).toInt() == 1;
            h.DeviceType = q.Value(6).toInt();
            h.VLAN = q.Value(7).toInt();
            h.Port = q.Value(8).toInt();
            h.Online = q.Value(9).toInt() == 1;
            h.UserCode = q.Value(10).toLongLong();
            h.UserName = q.Value(11).toString();
            h.HostName = q.Value(12).toString();
            h.WorkGroup = q.Value(13).toString();
            // Trimmed so that a name of blanks counts as empty and LoadList looks up the vendor
            // instead.
            h.NICCompany = q.Value(14).toString().trimmed();
            h.Descript = q.Value(15).toString();
            h.PhoneNo = q.Value(16).toString();
            h.GroupName = q.Value(17).toString();
        },
        &error);
    // A read that ended without an error text is no failure to log.
    if (!read && !error.isEmpty()) {
        Log(QStringLiteral("LoadList"), error);
    }
    return hosts;
}

// Fills the list, or refreshes it when it already holds rows. The steps depend on each other:
// count, read, order, vendor list, rows, sorting, and last the count label. If the count fails,
// the list stays as it is.
void TFL_IPMgmt::LoadList() {
    QString error;
    const std::optional<int> count =
        RowCountOf(*FContext.Database, QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA"), &error);
    if (!count) {
        Log(QStringLiteral("LoadList"), error);
        return;
    }
    TListLoadProgress progress(QStringLiteral("  Loading... Registered IP/MAC List "), this, *count);
    std::vector<THostRow> hosts = ReadHosts(*count, progress);
    // A first load under the address column's mark is placed in its order: the list needs no sort of its own.
    const QHeaderView* header = Tree_MAC->header();
    const bool inOrder = FModel->rowCount() == 0 && header->sortIndicatorSection() == c_IP;
    // The positions are sorted, not the large host rows. With address keys 30, 10, 20 and
    // ascending order, {0, 1, 2} becomes {1, 2, 0}, so the loop below appends 10, 20, 30. In the
    // other cases the order of the read is kept and SortAsMarked follows.
    std::vector<std::size_t> order(hosts.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (inOrder) {
        const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t A, std::size_t B) {
            const qint64 a = AddressKey(hosts[A]);
            const qint64 b = AddressKey(hosts[B]);
            return ascending ? a < b : b < a;
        });
    }
    // The listed rows by id: a refreshed host is found at once, not by a search of the list per row.
    std::unordered_map<std::int64_t, int> listed;
    for (int r = 0; r < FModel->rowCount(); ++r) {
        listed.try_emplace(Cell(FModel->index(r, 0), c_MgmtID).toLongLong(), r);
    }
    if (!hosts.empty()) {
        // Shows the number of hosts read while the rows are still being built; SetButtons replaces
        // it with the number listed.
        La_Count->setText(QStringLiteral("Record Count : ") + QLocale(QLocale::English).toString(qint64(hosts.size())));
    }
    // If the wait is cancelled, FVendors may be null; the flag keeps the loop from using it.
    const bool vendors = TakeVendors(progress);
    for (const std::size_t i : order) {
        THostRow& h = hosts[i];
        h.Registerd = true;
        h.IP = HostAddressText(h.IP_No, h.IP_Nov6);
        h.Mac = Int64ToMacStr(h.MacNo);
        if (h.NICCompany.isEmpty() && vendors) {
            h.NICCompany = FVendors->GetVendor(h.Mac);
        }
        // The root group's device 0 is no device of the site.
        h.DeviceName = h.DeviceID == 0 ? QStringLiteral("Unknown") : DeviceName(h.DeviceID);
        h.DHCP_Exp = h.DHCP ? QStringLiteral("Yes") : QString();
        const auto found = listed.find(h.MgmtID);
        if (found != listed.end()) {
            RefreshRow(FModel->index(found->second, 0), h);
        } else {
            // The row number is noted before the append, when rowCount() is the index the new row
            // will get: with 7 rows listed it is 7. The numbers stay right because this loop only
            // adds at the end and sorting waits until after it.
            listed.try_emplace(h.MgmtID, FModel->rowCount());
            FModel->appendRow(NewRow(h));
        }
        // Stopping keeps the rows built so far; the sorting and button updates below still run for
        // them.
        if (!progress.Step()) {
            break;
        }
    }
    if (!inOrder) {
        SortAsMarked();
    }
    // Only the first load fits the column widths, so widths the operator has set survive the
    // reload after an import.
    if (!FLoaded) {
        SizeColumnsToContents(*Tree_MAC);
    }
    SetButtons(FModel->rowCount() > 0);
    // Must come after SetButtons, which writes the plain row count into the same label.
    if (progress.Cancelled()) {
        La_Count->setText(QStringLiteral("Record Count : ") + CutShortText(FModel->rowCount(), *count));
    }
    FLoaded = true;
}

// The number by which addresses are sorted: the v6 value when there is one, otherwise the v4
// value. LoadList and the sort role of the IP cell must both use it, or a first load would not
// match the order of a later sort.
qint64 TFL_IPMgmt::AddressKey(const THostRow& Host) {
    return Host.IP_Nov6 != 0 ? Host.IP_Nov6 : Host.IP_No;
}

QList<QStandardItem*> TFL_IPMgmt::NewRow(const THostRow& Host) const {
    // The cells are filled before the row joins the model: no change is announced per cell. The columns the list
    // never fills hold no cell; they read empty all the same.
    QList<QStandardItem*> cells(kHostColumnCount, nullptr);
    for (int c = 0; c < kHostColumnCount; ++c) {
        if (c == c_UpTime || c == c_FlowCtrl || c == c_Index || c == c_IPClass || c == c_DeleteFlag || c == c_Dup ||
            c == c_RegMgmtID || c == c_Detect_ID) {
            continue;
        }
        auto* cell = new TListCell(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        cell->setData(Host.Cell(static_cast<THostColumn>(c)), Qt::EditRole);
        if (c == c_IP) {
            cell->setData(AddressKey(Host), kListSortRole);
        }
        cells[c] = cell;
    }
    // None (-1) shows empty and still sorts as -1.
    for (const THostColumn c : {c_VLAN, c_Port}) {
        if (cells[c]->data(Qt::EditRole).toInt() == -1) {
            cells[c]->setData(-1, kListSortRole);
            cells[c]->setData(QVariant(), Qt::EditRole);
        }
    }
    cells[c_DeviceType]->setData(HostTypeName(NormalHostType(Host.DeviceType)), Qt::ToolTipRole);
    cells[c_DeviceType]->setData(HostTypeIcon(FContext.Images, Host.DeviceType), Qt::DecorationRole);
    return cells;
}

// Merges a freshly read host into its listed row. The identifying cells (id, address, MAC) are not
// rewritten, so the IP cell keeps its numeric sort key. Host is not const because its on-line flag
// is joined with the listed one before it is written.
void TFL_IPMgmt::RefreshRow(const QModelIndex& Row, THostRow& Host) {
    // On-line once seen stays on.
    Host.Online = Host.Online || Cell(Row, c_Online).toBool();
    for (const THostColumn c : {c_Online, c_DHCP_Exp, c_DeviceType, c_UserName, c_HostName, c_PhoneNo, c_WorkGroup,
                                c_NICCompany, c_Descript, c_Registerd, c_GroupName, c_DHCP}) {
        Host.WriteCell(Row, c);
        QStandardItem* cell = FModel->itemFromIndex(Row.siblingAtColumn(c));
        // The sort key has to follow the new value; otherwise the column would still sort by the
        // old one.
        cell->setData(cell->data(Qt::DisplayRole), kListSortRole);
    }
    FModel->setData(Row.siblingAtColumn(c_DeviceType), HostTypeName(NormalHostType(Host.DeviceType)), Qt::ToolTipRole);
    FModel->setData(Row.siblingAtColumn(c_DeviceType), HostTypeIcon(FContext.Images, Host.DeviceType),
                    Qt::DecorationRole);
}

void TFL_IPMgmt::SortAsMarked() {
    const QHeaderView* header = Tree_MAC->header();
    FModel->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

// Enabled tells whether there are rows to find or export. The call also rewrites the count label
// and, through SelectionChanged, the buttons that depend on rights and selection.
void TFL_IPMgmt::SetButtons(bool Enabled) {
    BTN_Export->setEnabled(Enabled);
    MI_Export->setEnabled(Enabled);
    BTN_Find->setEnabled(Enabled);
    MI_Find->setEnabled(Enabled);
    La_Count->setText(QStringLiteral("Record Count : ") + QLocale(QLocale::English).toString(FModel->rowCount()));
    SelectionChanged();
}

void TFL_IPMgmt::SelectionChanged() {
    // New, Edit, Delete and Import change the server's tables: administrators only.
    const bool may = FContext.MayChange();
    // Selection and current row are separate: a row can be current with nothing selected. Then
    // Edit and Delete are both on; with two rows selected, New and Edit are off and Delete stays
    // on.
    const qsizetype selected = Tree_MAC->selectionModel()->selectedRows().size();
    const bool focused = Tree_MAC->currentIndex().isValid();
    BTN_New->setEnabled(may && selected < 2);
    MI_New->setEnabled(BTN_New->isEnabled());
    BTN_Edit->setEnabled(may && focused && selected <= 1);
    MI_Edit->setEnabled(BTN_Edit->isEnabled());
    BTN_Delete->setEnabled(may && (selected >= 1 || focused));
    MI_Delete->setEnabled(BTN_Delete->isEnabled());
    BTN_Import->setEnabled(may);
    MI_Import->setEnabled(may);
}

void TFL_IPMgmt::New() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    TFE_MACIP::ExecuteNew(this, FModel, false, FContext);
    // The editor was given the model, so the count and the buttons are renewed once it returns.
    SetButtons(FModel->rowCount() > 0);
}

void TFL_IPMgmt::Edit() {
    // A double click comes straight here, past the disabled button, so the right is checked again.
    if (!FContext.MayChange() || !Tree_MAC->currentIndex().isValid()) {
        FContext.Beep();
        return;
    }
    TFE_MACIP::ExecuteEdit(this, Tree_MAC, false, FContext);
}

// Removes the chosen registrations in one transaction: for each row the detected hosts are
// unmarked, then the registration is deleted. The list is touched only after the commit, so it
// never shows a deletion that was rolled back.
void TFL_IPMgmt::Delete() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    QModelIndexList rows = Tree_MAC->selectionModel()->selectedRows(0);
    // With nothing selected the current row is taken, matching the case in which SelectionChanged
    // enables the button.
    if (rows.isEmpty() && Tree_MAC->currentIndex().isValid()) {
        rows << Tree_MAC->currentIndex().siblingAtColumn(0);
    }
    if (rows.isEmpty() ||
        !FContext.Ask(QStringLiteral(" Delete IP"), QStringLiteral("Are you sure to delete this selected IP ?"))) {
        return;
    }
    QString error;
    TKroTransaction transaction(*FContext.Database);
    // If the transaction did not start, the loop is skipped and the failure branch below reports
    // the error.
    bool ok = transaction.Active();
    std::vector<QPersistentModelIndex> removed;
    for (auto r = rows.crbegin(); ok && r != rows.crend(); ++r) {
        const bool dhcp = Cell(*r, c_DHCP).toBool();
        // The detected rows lose the registration: every DHCP row of the MAC, or the row of the MAC and address.
        TKroQuery mark(*FContext.Database, QStringLiteral("unmark detected hosts"));
        // The address placeholder exists only in the statement for fixed addresses, so pIP_No is
        // bound only there. A DHCP host is matched by its MAC alone, since its address may change.
        ok = mark.Prepare(QStringLiteral("UPDATE IPM_DATA SET IsDHCP=0, Registerd=0, Changed=:pChanged ") +
                          (dhcp ? QStringLiteral("WHERE (Mac_No=:pMac_No) AND (IsDHCP=1)")
                                : QStringLiteral("WHERE (Mac_No=:pMac_No) AND (IP_No=:pIP_No)"))) &&
             mark.Bind(QStringLiteral("pChanged"), kRegistrationDeleted) &&
             mark.Bind(QStringLiteral("pMac_No"), Cell(*r, c_MacNo).toLongLong()) &&
             (dhcp || mark.Bind(QStringLiteral("pIP_No"), Cell(*r, c_IP_No).toLongLong())) && mark.Exec();
        if (!ok) {
            error = mark.LastError();
            break;
        }
        TKroQuery drop(*FContext.Database, QStringLiteral("delete a registered host"));
        ok = drop.Prepare(QStringLiteral("DELETE FROM RegIP_DATA WHERE Mgmt_ID=:pMgmt_ID")) &&
             drop.Bind(QStringLiteral("pMgmt_ID"), Cell(*r, c_MgmtID).toLongLong()) && drop.Exec();
        if (!ok) {
            error = drop.LastError();
            break;
        }
        removed.emplace_back(*r);
    }
    // One failure undoes everything: if the second of three rows fails, the first one's changes
    // are rolled back too and all three stay listed.
    ok = ok && transaction.Commit();
    if (!ok) {
        // No statement has failed when the text is still empty; the error then lies in starting or
        // committing the transaction.
        if (error.isEmpty()) {
            error = transaction.LastError();
        }
        transaction.Rollback();
        WriteExceptionLog(LogError, QStringLiteral("Error"), QStringLiteral("Reg IP Delete ") + error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Nothing was deleted: %1").arg(error));
        SetButtons(FModel->rowCount() > 0);
        return;
    }
    // Each removal shifts the rows below it. The persistent indexes follow: after row 2 goes, the
    // one for row 5 points to row 4.
    for (const QPersistentModelIndex& r : removed) {
        if (r.isValid()) {
            FModel->removeRow(r.row());
        }
    }
    // Sent after the commit, with the same code that was written to the Changed column.
    FContext.Notify(kRegistrationDeleted);
    FContext.ShowInfo(QStringLiteral("Deleted. "), QStringLiteral("Deletion is completed successfully."));
    SetButtons(FModel->rowCount() > 0);
}

void TFL_IPMgmt::Find() {
    const std::int64_t id = FindDialog();
    // A negative id means that no host was chosen. An id that is not in the list leaves the
    // current row alone.
    if (id < 0) {
        return;
    }
    const QModelIndex row = FindRowByID(id);
    if (row.isValid()) {
        Tree_MAC->scrollTo(row);
        Tree_MAC->setCurrentIndex(row);
        Tree_MAC->setFocus();
    }
}

void TFL_IPMgmt::Import() {
    if (!FContext.MayChange()) {
        FContext.Beep();
        return;
    }
    if (ImportDialog()) {
        // The imported hosts are not in the model yet; the reload appends new ones and refreshes
        // those listed.
        LoadList();
    }
}

// Builds one line of eight fields per row, in the current order of the list. The host type goes
// out as its stored value, not as the name the delegate paints. The seventh field is left empty so
// that the description stays in eighth place.
std::vector<QStringList> TFL_IPMgmt::ExportRows() const {
    std::vector<QStringList> lines;
    for (int r = 0; r < FModel->rowCount(); ++r) {
        const QModelIndex row = FModel->index(r, 0);
        const auto text = [&](THostColumn Column) { return Cell(row, Column).toString(); };
        lines.push_back({text(c_UserName), text(c_IP), text(c_Mac), text(c_DeviceType), text(c_GroupName),
                         text(c_PhoneNo), QString(), text(c_Descript)});
    }
    return lines;
}

bool TFL_IPMgmt::WriteCsv(const QString& FileName, QString* Error) const {
    return WriteImportCsv(ExportRows(), FileName, Error);
}

void TFL_IPMgmt::Export() {
    QString fileName =
        QStringLiteral("IpHostList(%1)").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-hhmm")));
    // The grid kinds write the DHCP column as text.
    Tree_MAC->setColumnHidden(c_DHCP, true);
    Tree_MAC->setColumnHidden(c_DHCP_Exp, false);
    // The chooser may change the file name through the reference. Both columns are put back before
    // the answer is looked at, so a cancelled export leaves the list as it was.
    const int kind = AskExport(fileName);
    Tree_MAC->setColumnHidden(c_DHCP, false);
    Tree_MAC->setColumnHidden(c_DHCP_Exp, true);
    // Only kind 5, the CSV file, is written here; for the others nothing is left to do.
    if (kind != 5) {
        return;
    }
    QString error;
    if (!WriteCsv(fileName, &error)) {
        Log(QStringLiteral("Export"), error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The list was not written: %1").arg(error));
        return;
    }
    // An empty or missing file has size 0 and is not opened.
    if (QFileInfo(fileName).size() > 0) {
        OpenInTextEditor(fileName);
    }
}

} // namespace kro::console
