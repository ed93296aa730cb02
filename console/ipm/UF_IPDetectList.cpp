/*
 * Lists the hosts the server has detected as a tree of IPv4 classes with their hosts, and of IPv6
 * hosts, with filters, search, registration, ping, export and label printing. LoadHostList asks
 * for the records, and Fill joins them with the registrations in a fresh model, swaps it in and
 * sorts it. The tree stands on a sort proxy over FModel, so an index from the view has to go
 * through SourceRow before it is used on the model. Server, options and dialogs are reached
 * through function members, which have defaults but can be replaced. Column widths and opened
 * classes are kept in a settings file.
 */
#include "console/ipm/UF_IPDetectList.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMExport.h"
#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UF_HostLabel.h"
#include "console/ipm/UF_IPPopup.h"
#include "console/ipm/U_HostRow.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"
#include "common/ui/CU_ScreenFit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace kro::console {
namespace {

// In pixels: on a narrower page Relayout makes the header taller and puts the filter boxes in two
// rows.
constexpr int kWideHeader = 876;

void Log(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogError, QStringLiteral("TFM_IPMgmt2.") + Where, Text);
}

// Reads the stored value, not the text the delegate draws. Row may be any cell of the row, in the
// view's model or the source model. An invalid index gives an empty variant, which reads as 0 or
// false.
QVariant Raw(const QModelIndex& Row, THostColumn Column) {
    return Row.siblingAtColumn(Column).data(Qt::EditRole);
}

// The depth of a row: 0 for the two top rows.
int Depth(QModelIndex Row) {
    // Starting at -1 makes an invalid index count as -1, so tests such as "less than 2" also catch
    // a missing focus. A class is 1, a host below it 2.
    int level = -1;
    for (; Row.isValid(); Row = Row.parent()) {
        ++level;
    }
    return level;
}

// The tree's order: by the sorted column's value (c_Index for the IP column), numbers as numbers.
class THostSortProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override {
        const int column = Left.column() == c_IP ? c_Index : Left.column();
        const QVariant a = Left.siblingAtColumn(column).data(Qt::EditRole);
        const QVariant b = Right.siblingAtColumn(column).data(Qt::EditRole);
        // Values that cannot be compared are less in neither direction, so such rows count as
        // equal.
        return QVariant::compare(a, b) == QPartialOrdering::Less;
    }
};

// The page's display texts, fonts and colours; the cells keep their values for the editor and the operations.
class THostDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        Option->text = DisplayText(Index);
        const int level = Depth(Index);
        if (Index.column() == c_DHCP) {
            Option->text.clear();
            // Hosts get a box, whether they stand below a class or, with an id of their own,
            // directly under the top row. Classes and top rows get none, as an empty box there
            // would read as "no DHCP".
            if (level == 2 || Raw(Index, c_MgmtID).toLongLong() != 0) {
                Option->features |= QStyleOptionViewItem::HasCheckIndicator;
                Option->checkState = Raw(Index, c_DHCP).toBool() ? Qt::Checked : Qt::Unchecked;
            }
        }
        if (level == 0 || Index.column() == c_DeviceType) {
            return;
        }
        const bool selected = Option->state & QStyle::State_Selected;
        const bool addressColumn = Index.column() == c_IP || Index.column() == c_Mac;
        // Level 1 holds both IPv4 classes and IPv6 hosts; a c_IP_Nov6 of 0 tells the class, whose
        // address is bold whether or not any of its hosts is online.
        if (level == 1 && Index.column() == c_IP && Raw(Index, c_IP_Nov6).toLongLong() == 0) {
            Option->font.setBold(true);
        }
        if (level == 1 && Index.column() == c_Mac && !selected) {
            Option->palette.setColor(QPalette::Text, Qt::red);
        }
        const bool online = Raw(Index, c_Online).toBool();
        if (level >= 2 || Raw(Index, c_MgmtID).toLongLong() != 0) {
            if (addressColumn && online) {
                Option->font.setBold(true);
            }
        }
        // This comes last, so it wins over the settings above: an online row marked c_Dup is bold
        // and red, while the same mark on an offline row changes nothing.
        if (addressColumn && online && Raw(Index, c_Dup).toBool()) {
            Option->palette.setColor(QPalette::Text, Qt::red);
        }
    }

public:
    static QString DisplayText(const QModelIndex& Index) {
        const QVariant v = Index.data(Qt::EditRole);
        const int level = Depth(Index);
        switch (Index.column()) {
        case c_IP:
            if (level == 2) {
                // The class row above already shows the rest of the address, so only the low byte
                // is drawn, three digits wide: 0x0A000107 shows as 007.
                return QStringLiteral("%1").arg(Raw(Index, c_IP_No).toLongLong() & 0xFF, 3, 10, QLatin1Char('0'));
            }
            return v.toString();
        case c_Mac:
            if (level == 0) {
                // Only a first row that reads "IP v4" shows its number of classes. The text is
                // checked as well as the position, because a sorted view can have the other top
                // row first.
                return Index.row() == 0 && !Index.parent().isValid() && Index.siblingAtColumn(c_IP).data() == "IP v4"
                           ? QStringLiteral("   %1 : Classes").arg(Index.model()->rowCount(Index.siblingAtColumn(0)))
                           : QString();
            }
            if (level == 1 && Raw(Index, c_MgmtID).toLongLong() == 0) {
                // The children hang from column 0, so they are counted there and not at the cell
                // being drawn.
                return QStringLiteral("   %1 : Users").arg(Index.model()->rowCount(Index.siblingAtColumn(0)));
            }
            return v.toString();
        case c_VLAN:
        case c_Port:
            return PortText(v);
        case c_DeviceType:
            return level == 0 || (level == 1 && Raw(Index, c_MgmtID).toLongLong() == 0) ? QString()
                                                                                        : HostTypeName(v.toInt());
        default:
            return v.toString();
        }
    }
    static QString PortText(const QVariant& Value) {
        // An empty value has to be caught first: toInt would make it 0, and the cell would show
        // "-" instead of staying blank.
        if (!Value.isValid() || Value.isNull()) {
            return QString();
        }
        switch (Value.toInt()) {
        case -1:
            return QString();
        case 0:
            return QStringLiteral("-");
        case -20:
        case -21:
            return QStringLiteral("WAN");
        case -31:
            return QStringLiteral("2.4GHz");
        case -32:
            return QStringLiteral("5GHz");
        default:
            // Everything not named above is shown as the number it is, so 12 gives "12".
            return Value.toString();
        }
    }
};

// The settings key of a column: its component name.
QString ColumnName(int Column) {
    // The position in the list is the column number, so a new column needs its name at the same
    // place as in THostColumn. The compiler refuses too many names but not too few. The names are
    // keys of the settings file: a changed name loses the width stored for that column.
    static const char* const kNames[kHostColumnCount] = {
        "c_IP",        "c_Mac",        "c_DeviceName", "c_VLAN",       "c_Port",      "c_UserName",   "c_HostName",
        "c_WorkGroup", "c_NICCompany", "c_Descript",   "c_MgmtID",     "c_MacNo",     "c_IP_No",      "c_UserCode",
        "c_UpTime",    "c_FlowCtrl",   "c_Index",      "c_DeviceID",   "c_IPClass",   "c_DeleteFlag", "c_Dup",
        "c_DHCP",      "c_Registerd",  "c_Online",     "c_DeviceType", "c_RegMgmtID", "c_DHCP_Exp",   "c_IP_Nov6",
        "c_PhoneNo",   "c_Detect_ID",  "c_GroupName"};
    return QString::fromLatin1(kNames[Column]);
}

} // namespace

// Builds the command without starting it. On failure Error holds the message and Program stays
// empty, both for a text that is no address and for a terminal that is not found. A host name is
// refused too, since the text must parse as an address.
TLaunchCommand PingAddressCommand(const QString& Address) {
    TLaunchCommand cmd;
    const QHostAddress parsed(Address);
    if (parsed.isNull() || Address.startsWith(QLatin1Char('-'))) {
        cmd.Error = QStringLiteral("Not an address: \"%1\"").arg(Address);
        return cmd;
    }
    const TAppOptions* options = AppOptions();
    const QString terminal =
        options != nullptr
            ? options->IniFile().ReadString(QStringLiteral("Telnet"), QStringLiteral("Terminal"), kDefaultTerminal)
            : kDefaultTerminal;
    // A full path is used only if it can be executed; any other name is looked up in the search
    // path. Both ways end in an empty Program on failure, which the check below turns into the
    // message.
    cmd.Program = QFileInfo(terminal).isAbsolute() ? (QFileInfo(terminal).isExecutable() ? terminal : QString())
                                                   : QStandardPaths::findExecutable(terminal);
    // Each argument is passed on its own, with no shell in between, and the address is written
    // anew from its parsed form and not taken from the typed text.
    cmd.Arguments = {QStringLiteral("-e"), QStringLiteral("ping"), parsed.toString()};
    if (cmd.Program.isEmpty()) {
        cmd.Error = QStringLiteral("Error ! Cannot find %1").arg(terminal);
    }
    return cmd;
}

// Gives the text the tree draws instead of the cell's raw value, so that other users of the list
// can match the screen. The cell may come from the sorted or the source model.
QString HostCellText(const QModelIndex& Cell) {
    return THostDelegate::DisplayText(Cell);
}

// Returns a copy in which each empty function has a default; functions already set are kept. The
// defaults look up the data module and the options when they are called, not here, so a page made
// before the server link exists still finds it later.
THostPageSource THostPageSource::Filled() const {
    THostPageSource s = *this;
    if (!s.Connected) {
        s.Connected = [] {
            TeDM* dm = eDM();
            return dm != nullptr && dm->ManageSocket() != nullptr && dm->ManageSocket()->GetConnected();
        };
    }
    if (!s.RequestHosts) {
        s.RequestHosts = [](QByteArray& Buffer) {
            TeDM* dm = eDM();
            // No server link gives -1, the value LoadHostList takes as a failed request and tries
            // once more.
            return dm != nullptr && dm->ManageSocket() != nullptr ? dm->ManageSocket()->RequestOnlineHosts(Buffer) : -1;
        };
    }
    if (!s.Devices) {
        s.Devices = [] {
            TeDM* dm = eDM();
            return dm != nullptr && dm->DeviceList() != nullptr ? SnapshotDevices(*dm->DeviceList()) : TFillDevices{};
        };
    }
    if (!s.Selection) {
        s.Selection = [] {
            TeDM* dm = eDM();
            return dm != nullptr && dm->DeviceList() != nullptr ? SnapshotSelection(*dm->DeviceList())
                                                                : TFillSelection{};
        };
    }
    if (!s.SelectedName) {
        s.SelectedName = [] {
            TeDM* dm = eDM();
            const QString name =
                dm != nullptr && dm->DeviceList() != nullptr ? dm->DeviceList()->GetSelectedName() : QString();
            return name.isEmpty() ? QStringLiteral("Root") : name;
        };
    }
    if (!s.Flags) {
        s.Flags = [] {
            TAppOptions* o = AppOptions();
            return o != nullptr ? o->IPMFlags : std::uint8_t{15};
        };
    }
    if (!s.SaveFlags) {
        s.SaveFlags = [](std::uint8_t Flags) {
            if (TAppOptions* o = AppOptions()) {
                o->SetIPMFlags(Flags);
            }
        };
    }
    if (!s.ShowPhoneNo) {
        s.ShowPhoneNo = [] {
            TAppOptions* o = AppOptions();
            return o != nullptr && o->ShowPhoneNo;
        };
    }
    if (!s.SaveShowPhoneNo) {
        s.SaveShowPhoneNo = [](bool Show) {
            if (TAppOptions* o = AppOptions()) {
                o->SetShowPhoneNo(Show);
            }
        };
    }
    if (!s.SiteName) {
        s.SiteName = [] {
            TAppOptions* o = AppOptions();
            return o != nullptr ? o->SiteName : QString();
        };
    }
    if (!s.Start) {
        s.Start = [](const QString& Program, const QStringList& Arguments) {
            TeDM* dm = eDM();
            // A starter set on the device list takes over the launch. Otherwise the program runs
            // detached and goes on after the console has closed.
            if (dm != nullptr && dm->DeviceList() != nullptr && dm->DeviceList()->Starter) {
                return dm->DeviceList()->Starter(Program, Arguments);
            }
            return QProcess::startDetached(Program, Arguments);
        };
    }
    if (!s.PingCommand) {
        s.PingCommand = [](const QString& Address) { return PingAddressCommand(Address); };
    }
    if (!s.Notify) {
        s.Notify = [](std::int32_t Code, std::int32_t Value) {
            TeDM* dm = eDM();
            if (dm == nullptr || dm->ManageSocket() == nullptr) {
                // A notice without a server link is logged and dropped; it is not kept for a later
                // connection.
                Log(QStringLiteral("Notify"), QStringLiteral("notice %1 not sent: no server link").arg(Code));
                return;
            }
            TSpoolMsg msg;
            msg.Code = Code;
            msg.Value12 = Value;
            dm->ManageSocket()->PostRequest(std::move(msg));
        };
    }
    return s;
}

// FSource and FContext are filled before the body runs, because the body calls their functions
// without checking them. The order inside matters as well: the boxes must exist before
// ApplyColumns reads cb_ShowPhoneNo, and the tree needs its model before columns can be hidden,
// sized or watched. No hosts are loaded here; the tree only gets its top rows.
TFM_IPMgmt2::TFM_IPMgmt2(QWidget* Sheet, int ViewMode, THostPageSource Source, TIpmContext Context)
    : QWidget(Sheet), FViewMode(ViewMode), FSource(Source.Filled()), FContext(Context.Filled()),
      FModel(new QStandardItemModel(0, kHostColumnCount, this)), FSorted(new THostSortProxy(this)),
      FAddressMap(new TFM_PopupEditor(this)) {
    FAddressMap->setWindowFlags(Qt::Popup);
    FAddressMap->hide();
    setObjectName(QStringLiteral("FM_IPMgmt2"));
    // Without a file name FSettings stays null, and the page then neither reads nor writes widths
    // and opened classes.
    if (!FSource.SettingsFile.isEmpty()) {
        FSettings = std::make_unique<TIniFile>(FSource.SettingsFile);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PN_Header = new QWidget(this);
    PN_Header->setObjectName(QStringLiteral("PN_Header"));
    PN_Header->setFixedHeight(53);
    layout->addWidget(PN_Header);
    La_Header = new QLabel(PN_Header);
    La_Header->setObjectName(QStringLiteral("La_Header"));
    La_Header->move(10, 8);
    const auto button = [this](const char* Name, const QString& Text) {
        auto* b = new QPushButton(Text, PN_Header);
        b->setObjectName(QLatin1String(Name));
        b->setAutoDefault(false);
        b->resize(95, 25);
        return b;
    };
    BTN_Refresh = button("BTN_Refresh", QStringLiteral("Refresh"));
    BTN_Find = button("BTN_Find", QStringLiteral("Find IP/MAC"));
    BTN_Export = button("BTN_Export", QStringLiteral("Export List"));
    Btn_Print = button("Btn_Print", QStringLiteral("Label Print"));
    const auto box = [this](const char* Name, const QString& Text) {
        auto* b = new QCheckBox(Text, PN_Header);
        b->setObjectName(QLatin1String(Name));
        b->adjustSize();
        return b;
    };
    cb_Registered = box("cb_Registered", QStringLiteral("Registered"));
    cb_Unregistered = box("cb_Unregistered", QStringLiteral("Unregistered"));
    cb_Online = box("cb_Online", QStringLiteral("Online"));
    cb_Offline = box("cb_Offline", QStringLiteral("Offline"));
    cb_ShowPhoneNo = box("cb_ShowPhoneNo", QStringLiteral("Show Phone Number"));
    const std::uint8_t flags = FSource.Flags();
    cb_Registered->setChecked(flags & hfRegistered);
    cb_Unregistered->setChecked(flags & hfUnregistered);
    cb_Online->setChecked(flags & hfOnline);
    cb_Offline->setChecked(flags & hfOffline);
    for (QCheckBox* b : {cb_Registered, cb_Unregistered, cb_Online, cb_Offline}) {
        // The clicked signal comes from the operator only, so the setChecked calls above do not
        // write the flags back to the options.
        connect(b, &QCheckBox::clicked, this, &TFM_IPMgmt2::FilterClicked);
    }
    cb_ShowPhoneNo->setChecked(FSource.ShowPhoneNo());

    Tree_MAC = new QTreeView(this);
    Tree_MAC->setObjectName(QStringLiteral("Tree_MAC"));
    FSorted->setSourceModel(FModel);
    // The proxy must not reorder rows by itself when a cell changes; Fill sorts once after each
    // load.
    FSorted->setDynamicSortFilter(false);
    Tree_MAC->setModel(FSorted);
    Tree_MAC->setItemDelegate(new THostDelegate(Tree_MAC));
    Tree_MAC->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree_MAC->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree_MAC->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click already has a meaning here: it opens the address map or a host's dialog
    // (DoubleClicked).
    Tree_MAC->setExpandsOnDoubleClick(false);
    // The view measures one row and takes its height for the others, which keeps long host lists
    // quick. All rows must therefore stay equally high.
    Tree_MAC->setUniformRowHeights(true);
    Tree_MAC->setContextMenuPolicy(Qt::CustomContextMenu);
    Tree_MAC->setSortingEnabled(true);
    Tree_MAC->header()->setSortIndicator(c_IP, Qt::AscendingOrder);
    layout->addWidget(Tree_MAC, 1);
    QStringList captions(kHostColumnCount);
    captions[c_IP] = QStringLiteral("  IP Address");
    captions[c_Mac] = QStringLiteral(" MAC Address");
    captions[c_DeviceName] = QStringLiteral("  Device Name");
    captions[c_VLAN] = QStringLiteral("VLAN");
    captions[c_Port] = QStringLiteral("Port");
    captions[c_UserName] = QStringLiteral("  User Name");
    captions[c_HostName] = QStringLiteral("  Host Name");
    captions[c_UpTime] = QStringLiteral("Online Time");
    captions[c_DHCP] = QStringLiteral("DHCP");
    captions[c_DHCP_Exp] = QStringLiteral("DHCP");
    captions[c_DeviceType] = QStringLiteral("Host Type");
    captions[c_PhoneNo] = QStringLiteral("  Phone No");
    captions[c_Index] = QStringLiteral("IP Index");
    FModel->setHorizontalHeaderLabels(captions);
    ApplyColumns();
    Tree_MAC->setColumnWidth(c_IP, 150);
    Tree_MAC->setColumnWidth(c_Mac, 140);
    {
        // The host type's names are short: its column is as wide as the widest of them.
        const QFontMetrics cell(Tree_MAC->font());
        const QFontMetrics title(Tree_MAC->header()->font());
        int widest = title.horizontalAdvance(captions[c_DeviceType]);
        for (int type = 1; type <= kHostTypeCount; ++type) {
            widest = std::max(widest, cell.horizontalAdvance(HostTypeName(type)));
        }
        Tree_MAC->setColumnWidth(c_DeviceType, widest + 24);
    }
    // As a child of the viewport the button shares its coordinates with visualRect, which
    // PlaceAddressMapButton relies on.
    BTN_AddressMap = new QToolButton(Tree_MAC->viewport());
    BTN_AddressMap->setObjectName(QStringLiteral("BTN_AddressMap"));
    BTN_AddressMap->setArrowType(Qt::DownArrow);
    // Clicking the button must not take the focus from the tree, whose current row decides which
    // class opens.
    BTN_AddressMap->setFocusPolicy(Qt::NoFocus);
    BTN_AddressMap->hide();
    connect(BTN_AddressMap, &QToolButton::clicked, this, [this] { OpenAddressMap(Tree_MAC->currentIndex()); });

    PopupMenu1 = new QMenu(this);
    MI_IPReg = PopupMenu1->addAction(QStringLiteral(" Registration"));
    MI_Edit = PopupMenu1->addAction(QStringLiteral(" Edit "));
    MI_IPUnReg = PopupMenu1->addAction(QStringLiteral(" Unregistration"));
    PopupMenu1->addSeparator();
    MI_IpDelete = PopupMenu1->addAction(QStringLiteral(" Delete"));
    PopupMenu1->addSeparator();
    Ping1 = PopupMenu1->addAction(QStringLiteral(" Ping"));
    PopupMenu1->addSeparator();
    MI_PrintALL = PopupMenu1->addAction(QStringLiteral("Print Label - ALL"));
    MI_PrintSelected = PopupMenu1->addAction(QStringLiteral("Print Label - Selected Group"));
    // Labels are for every operator: the button and the items are shown to all.
    auto* printMenu = new QMenu(this);
    printMenu->addAction(QStringLiteral("Print Label - ALL"), this, [this] { MI_PrintSelectedClick(true); });
    printMenu->addAction(QStringLiteral("Print Label - Selected Group"), this,
                         [this] { MI_PrintSelectedClick(false); });
    Btn_Print->setMenu(printMenu);
    connect(MI_PrintALL, &QAction::triggered, this, [this] { MI_PrintSelectedClick(true); });
    connect(MI_PrintSelected, &QAction::triggered, this, [this] { MI_PrintSelectedClick(false); });
    MI_IPReg->setObjectName(QStringLiteral("MI_IPReg"));
    MI_Edit->setObjectName(QStringLiteral("MI_Edit"));
    MI_IPUnReg->setObjectName(QStringLiteral("MI_IPUnReg"));
    MI_IpDelete->setObjectName(QStringLiteral("MI_IpDelete"));
    Ping1->setObjectName(QStringLiteral("Ping1"));
    connect(MI_IPReg, &QAction::triggered, this, &TFM_IPMgmt2::MI_IPRegClick);
    connect(MI_Edit, &QAction::triggered, this, &TFM_IPMgmt2::MI_EditClick);
    connect(MI_IPUnReg, &QAction::triggered, this, &TFM_IPMgmt2::MI_IPUnRegClick);
    connect(MI_IpDelete, &QAction::triggered, this, &TFM_IPMgmt2::MI_IpDeleteClick);
    connect(Ping1, &QAction::triggered, this, &TFM_IPMgmt2::Ping1Click);

    connect(BTN_Refresh, &QPushButton::clicked, this, [this] { LoadHostList(0, QString()); });
    connect(BTN_Find, &QPushButton::clicked, this, [this] {
        const auto [kind, text] = FindDialog();
        // A cancelled search returns -1, and the list then stays as it is.
        if (kind >= 0) {
            LoadHostList(kind, text);
        }
    });
    connect(BTN_Export, &QPushButton::clicked, this, &TFM_IPMgmt2::BTN_ExportClick);
    connect(cb_ShowPhoneNo, &QCheckBox::clicked, this, [this](bool Show) {
        FSource.SaveShowPhoneNo(Show);
        Tree_MAC->setColumnHidden(c_PhoneNo, !Show);
    });
    connect(Tree_MAC, &QTreeView::customContextMenuRequested, this, &TFM_IPMgmt2::OpenPopup);
    connect(Tree_MAC, &QTreeView::doubleClicked, this, &TFM_IPMgmt2::DoubleClicked);
    connect(Tree_MAC, &QTreeView::expanded, this, [this](const QModelIndex& Row) { StoreExpansion(Row, true); });
    connect(Tree_MAC, &QTreeView::collapsed, this, [this](const QModelIndex& Row) { StoreExpansion(Row, false); });
    // The selection model exists only once the tree has its model, so this cannot move above
    // setModel. The connection outlives each load, because Fill changes the proxy's source and not
    // the tree's model.
    connect(Tree_MAC->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFM_IPMgmt2::FocusedRowChanged);
    // The drop-down button follows its cell: scrolling, column widths, expansion, a new load or sort, a resize.
    const auto follow = [this] { PlaceAddressMapButton(); };
    connect(Tree_MAC->header(), &QHeaderView::sectionResized, this, follow);
    connect(Tree_MAC->header(), &QHeaderView::sectionMoved, this, follow);
    connect(Tree_MAC->verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(Tree_MAC->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(Tree_MAC, &QTreeView::expanded, this, follow);
    connect(Tree_MAC, &QTreeView::collapsed, this, follow);
    // Queued, so that the view has handled the same signal and laid out its rows before the cell's
    // place is asked for.
    connect(FSorted, &QAbstractItemModel::layoutChanged, this, follow, Qt::QueuedConnection);
    connect(FSorted, &QAbstractItemModel::modelReset, this, follow, Qt::QueuedConnection);
    Tree_MAC->viewport()->installEventFilter(this);

    // The dialogs are held as functions, so a caller can put others in their place. They capture
    // the page and must not be called after it is gone.
    RegisterDialog = [this](const QModelIndex& Row) { return TFE_MACIP::ExecuteRegister(this, Row, true, FContext); };
    EditDialog = [this](const QModelIndex& Row) {
        Q_UNUSED(Row);
        return TFE_MACIP::ExecuteEdit(this, Tree_MAC, true, FContext);
    };
    FindDialog = [this] { return ShowFindDetectedIPMac(this); };
    LabelDialog = [this](const QStringList& Lines) { ShowHostLabels(this, Lines); };
    ExportDialog = [](QString& FileName, const QAbstractItemModel& Model) {
        TeDM* dm = eDM();
        if (dm == nullptr || dm->Exporter() == nullptr) {
            // -1 means that there was nothing to export with; 0 comes from the exporter together
            // with an error text, which is logged.
            return -1;
        }
        QString error;
        const int result = dm->Exporter()->ExportTreeList(FileName, Model, true, &error);
        if (result == 0) {
            Log(QStringLiteral("BTN_ExportClick"), error);
        }
        return result;
    };
    ClearHostTree();
    // Has to follow the default widths set above, so that the stored ones win.
    ReadColumnWidths();
    FocusedRowChanged();
    Relayout();
}

TFM_IPMgmt2::~TFM_IPMgmt2() {
    // The tree still exists here, since child widgets are deleted only after this body; its column
    // widths can therefore still be read.
    WriteSettings();
}

namespace {

// The page's settings below the console's home, never beside the program: an installed program's folder is read-only.
QString HostPageSettingsFile(const TAppOptions* Options) {
    const QString home = Options != nullptr && !Options->AppPath.isEmpty() ? Options->AppPath : AppHome::Path();
    return QDir(home).filePath(QStringLiteral("TempData/IPDetecList.DAT"));
}

} // namespace

// Makes the page for the whole host list (view mode 0). The result is null when the options switch
// the feature off, so callers must check it; with no options at all the page is made. Sheet
// becomes the Qt parent while the caller holds the owning pointer, so the pointer has to let go of
// the page before Sheet is destroyed, or both would delete it.
std::unique_ptr<TFM_IPMgmt2> TFM_IPMgmt2::CreateInSheet(QWidget* Screen, QWidget* Sheet, const QImage& FindGlyph,
                                                        const QImage& HeaderBitmap) {
    Q_UNUSED(Screen);
    Q_UNUSED(HeaderBitmap);
    TAppOptions* options = AppOptions();
    if (options != nullptr && !options->IPMEnabled) {
        return nullptr;
    }
    THostPageSource source;
    source.SettingsFile = HostPageSettingsFile(options);
    auto page = std::make_unique<TFM_IPMgmt2>(Sheet, 0, source, TIpmContext{});
    if (!FindGlyph.isNull()) {
        page->BTN_Find->setIcon(QPixmap::fromImage(FindGlyph));
    }
    // A sheet that already has a layout is left alone, and the page is not added to it.
    if (Sheet != nullptr && Sheet->layout() == nullptr) {
        auto* l = new QVBoxLayout(Sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(page.get());
    }
    page->show();
    return page;
}

// Makes the page for one device (mode 2, Port -1) or one of its ports (mode 1). Null and ownership
// are as in CreateInSheet. The device and port are only stored; the hosts appear with the first
// LoadHostList or SetDeviceID.
std::unique_ptr<TFM_IPMgmt2> TFM_IPMgmt2::CreateForDevice(const THostViewPlace& Place) {
    TAppOptions* options = AppOptions();
    if (options != nullptr && !options->IPMEnabled) {
        return nullptr;
    }
    THostPageSource source;
    source.SettingsFile = HostPageSettingsFile(options);
    auto page = std::make_unique<TFM_IPMgmt2>(Place.Sheet, Place.Port == -1 ? 2 : 1, source, TIpmContext{});
    page->FDeviceID = Place.DeviceID;
    page->FPortFilter = Place.Port;
    page->FReadOnly = Place.ReadOnly;
    page->ApplyColumns();
    if (Place.Sheet != nullptr && Place.Sheet->layout() == nullptr) {
        auto* l = new QVBoxLayout(Place.Sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(page.get());
    }
    page->show();
    return page;
}

// Starts from the full set of columns and then takes away what a page does not need: one port's
// page would repeat the same port in each row, and one device's page the same name. The phone
// column is set last, so its box decides in each mode. Fill calls this again after swapping the
// model.
void TFM_IPMgmt2::ApplyColumns() {
    for (int c = 0; c < kHostColumnCount; ++c) {
        const bool shown = c == c_IP || c == c_Mac || c == c_DeviceName || c == c_VLAN || c == c_Port ||
                           c == c_UserName || c == c_HostName || c == c_UpTime || c == c_DHCP || c == c_DeviceType ||
                           c == c_PhoneNo;
        Tree_MAC->setColumnHidden(c, !shown);
    }
    if (FViewMode == 1) {
        Tree_MAC->setColumnHidden(c_Port, true);
    }
    if (FViewMode != 0) {
        Tree_MAC->setColumnHidden(c_DeviceName, true);
    }
    Tree_MAC->setColumnHidden(c_PhoneNo, !cb_ShowPhoneNo->isChecked());
}

// The top rows are put back at once, because LoadHostList and RestoreExpansion find the two
// address families by their position in FModel.
void TFM_IPMgmt2::ClearHostTree() {
    FModel->removeRows(0, FModel->rowCount());
    AddHostTops(*FModel);
}

void TFM_IPMgmt2::LoadHostList(int Kind, const QString& Criterion) {
    if (FLoading) {
        // A load asked for while one runs (a find or another form's reload) is refused: the rows are being made.
        Log(QStringLiteral("LoadHostList"), QStringLiteral("a load is running; this one is left out"));
        return;
    }
    FLoading = true;
    bool asked = false;
    BTN_Refresh->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs on each way out, early returns included, so the cursor, the button and FLoading are
    // always restored. It reads asked by reference, which is why that variable is declared before
    // it. FLoading is cleared only after the rows are expanded, so StoreExpansion ignores those
    // changes.
    const auto done = qScopeGuard([this, &asked] {
        for (int r = 0; r < FSorted->rowCount(); ++r) {
            Tree_MAC->expand(FSorted->index(r, 0));
        }
        // Asked and answered (or not): an empty "IP v6" row goes; with the link down both rows stay.
        if (asked && FModel->rowCount() > 1 && !FModel->hasChildren(FModel->index(1, 0))) {
            FModel->removeRow(1);
        }
        QApplication::restoreOverrideCursor();
        BTN_Refresh->setEnabled(true);
        FLoading = false;
        FocusedRowChanged();
    });
    FCounts = TFillCounts{};
    ClearHostTree();
    if (!FSource.Connected()) {
        return;
    }
    asked = true;
    int count = FSource.RequestHosts(FRecords);
    // A failed request (-1) is repeated once. A second failure ends like an empty answer, with no
    // hosts in the tree.
    if (count == -1) {
        count = FSource.RequestHosts(FRecords);
    }
    if (count <= 0) {
        return;
    }
    // An error while the rows are being made is logged and shown here and does not reach the
    // caller; the guard above then still restores the page.
    try {
        Fill(Kind, Criterion.trimmed());
    } catch (const std::exception& e) {
        Log(QStringLiteral("LoadHostList"), QString::fromLocal8Bit(e.what()));
        FContext.ShowError(QStringLiteral("Error"), QString::fromLocal8Bit(e.what()));
    }
}

// Kind says what Text is compared with, and an empty Text lists everything the filters allow. The
// rows are built apart from the view, so until the swap the tree shows the emptied old model; an
// exception before it leaves that model in place.
void TFM_IPMgmt2::Fill(int Kind, const QString& Text) {
    const std::vector<TDetectedHost> hosts = DecodeHostRecords(FRecords, static_cast<int>(FRecords.size()));
    QString error;
    std::optional<TRegistrationIndex> registrations;
    if (FContext.Database != nullptr) {
        registrations = TRegistrationIndex::Read(*FContext.Database, &error);
    }
    if (!registrations) {
        Log(QStringLiteral("Fill"), QStringLiteral("the registrations were not read: ") + error);
        // Unreadable registrations do not stop the load: the detected hosts are still listed,
        // joined with an empty index.
        registrations = TRegistrationIndex();
    }
    TFillSettings settings;
    settings.Flags = FSource.Flags();
    settings.FindKind = Kind;
    settings.FindText = Text;
    // The port narrows the list only on a device's or port's page and only without a search text.
    // On the page of port 12 a plain load passes 12, while a search passes -1 and so covers the
    // whole device.
    settings.PortFilter = FViewMode != 0 && Text.isEmpty() ? FPortFilter : -1;
    TFillSelection selection = FSource.Selection();
    if (FViewMode != 0) {
        // A device's or a port's page lists that device's hosts.
        selection.All = false;
        selection.Ids = {FDeviceID};
        // The page's own device must not be left out as inactive, whatever the device list says
        // about it.
        selection.Inactive.remove(FDeviceID);
    }
    // The rows are made in a model of their own and swapped in whole, then sorted once.
    auto* fresh = new QStandardItemModel(0, kHostColumnCount, this);
    for (int c = 0; c < kHostColumnCount; ++c) {
        // The captions belong to the model, so the new one needs its own copies before the old one
        // goes.
        fresh->setHorizontalHeaderItem(c, new QStandardItem(FModel->headerData(c, Qt::Horizontal).toString()));
    }
    const THostTops tops = AddHostTops(*fresh);
    FCounts = FillHostTree(hosts, FSource.Devices(), selection, *registrations, settings, tops);
    QStandardItemModel* old = FModel;
    // The swap resets the view's header, so the widths are taken before it and put back after. The
    // stretched column is noted as 0 and skipped, because a fixed width would take away its share
    // of the free room; a hidden column reports 0 and is skipped as well.
    std::vector<int> widths;
    const int stretched = StretchedColumn();
    for (int c = 0; c < kHostColumnCount; ++c) {
        widths.push_back(c == stretched ? 0 : Tree_MAC->columnWidth(c));
    }
    FModel = fresh;
    FSorted->setSourceModel(FModel);
    // Only now has the proxy let go of the old model; deleting it earlier would leave the proxy
    // with a source that is gone.
    delete old;
    for (int c = 0; c < kHostColumnCount; ++c) {
        if (widths[c] > 0) {
            Tree_MAC->setColumnWidth(c, widths[c]);
        }
    }
    Tree_MAC->header()->setSortIndicator(c_IP, Qt::AscendingOrder);
    // The proxy does not sort on its own, so the new rows are put in order here. Each load returns
    // to the IP order, whichever column the operator had sorted by.
    FSorted->sort(c_IP, Qt::AscendingOrder);
    ApplyColumns();
    La_Header->setText(HostHeaderLine(FCounts));
    La_Header->adjustSize();
    if (Text.isEmpty()) {
        RestoreExpansion();
    }
}

// Opens the IPv4 classes stored as open and closes the others, a class without an entry included.
// The IPv4 row is taken from FModel, where it is first, and mapped to wherever the sorted view has
// it. It runs while FLoading is set, so StoreExpansion does not write these changes back.
void TFM_IPMgmt2::RestoreExpansion() {
    const QModelIndex v4 = FSorted->mapFromSource(FModel->index(0, 0));
    for (int r = 0; r < FSorted->rowCount(v4); ++r) {
        const QModelIndex row = FSorted->index(r, 0, v4);
        const bool open = FSettings != nullptr && FSettings->ReadInteger(QStringLiteral("NodeOption"),
                                                                         row.data(Qt::EditRole).toString(), 0) == 1;
        if (open) {
            Tree_MAC->expandRecursively(row);
        } else {
            Tree_MAC->collapse(row);
        }
    }
}

void TFM_IPMgmt2::StoreExpansion(const QModelIndex& ViewRow, bool Expanded) {
    // Only a class opened or closed by the operator is stored: changes made during a load, and
    // those of other levels, are left out. The key is the class's address text, so the state holds
    // across loads and sessions.
    if (FSettings == nullptr || FLoading || Depth(ViewRow) != 1) {
        return;
    }
    FSettings->WriteInteger(QStringLiteral("NodeOption"), ViewRow.siblingAtColumn(c_IP).data(Qt::EditRole).toString(),
                            Expanded ? 1 : 0);
}

void TFM_IPMgmt2::ReadColumnWidths() {
    if (FSettings == nullptr) {
        return;
    }
    for (int c = 0; c < kHostColumnCount; ++c) {
        const int width = FSettings->ReadInteger(QStringLiteral("ColumnWidth"), ColumnName(c), -1);
        // A missing entry (-1) and a stored 0 both leave the default width in place.
        if (width > 0) {
            RestoreColumnWidth(*Tree_MAC, c, width);
        }
    }
}

// Finds the column that fills the remaining room: the last one on screen that is not hidden, or -1
// when the header does not stretch. It walks by screen position, because the operator's column
// order can differ from the column numbers. If the rightmost column is hidden, the next visible
// one to its left is returned.
int TFM_IPMgmt2::StretchedColumn() const {
    const QHeaderView* header = Tree_MAC->header();
    if (!header->stretchLastSection()) {
        return -1;
    }
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) {
            return logical;
        }
    }
    return -1;
}

void TFM_IPMgmt2::WriteSettings() {
    if (FSettings == nullptr) {
        return;
    }
    const int stretched = StretchedColumn();
    for (int c = 0; c < kHostColumnCount; ++c) {
        // 0 keeps no width: the stretched column takes the room left at the next start too.
        if (!FSettings->WriteInteger(QStringLiteral("ColumnWidth"), ColumnName(c),
                                     c == stretched ? 0 : Tree_MAC->columnWidth(c))) {
            Log(QStringLiteral("WriteSettings"), QStringLiteral("the settings file cannot be written"));
            // Gives up at the first failure, so a read-only file causes one log entry and not one
            // for each column.
            return;
        }
    }
}

void TFM_IPMgmt2::FilterClicked() {
    std::uint8_t flags = 0;
    flags |= cb_Registered->isChecked() ? hfRegistered : 0;
    flags |= cb_Unregistered->isChecked() ? hfUnregistered : 0;
    flags |= cb_Online->isChecked() ? hfOnline : 0;
    flags |= cb_Offline->isChecked() ? hfOffline : 0;
    // Only the flags are saved. Fill reads them at the next load, so the tree does not change on
    // the click itself.
    FSource.SaveFlags(flags);
}

// Loads the list even when the device stays the same, so it also serves as a reload. For another
// device the tree is emptied first, so the former device's hosts do not stay if the load is
// refused.
void TFM_IPMgmt2::SetDeviceID(int DeviceID) {
    if (DeviceID != FDeviceID) {
        FDeviceID = DeviceID;
        ClearHostTree();
    }
    LoadHostList(0, QString());
}

void TFM_IPMgmt2::setShowPhoneNo(bool Show) {
    // setChecked does not send clicked, so a change made here shows or hides the column without
    // being saved to the options.
    cb_ShowPhoneNo->setChecked(Show);
    Tree_MAC->setColumnHidden(c_PhoneNo, !Show);
}

void TFM_IPMgmt2::SetFindButtonVisible(bool Visible) {
    BTN_Find->setVisible(Visible);
}

int TFM_IPMgmt2::RefreshButtonLeft() const {
    return BTN_Refresh->x();
}

// Right is an x position in the header, and the box ends 10 pixels before it: with Right 500 and a
// box 150 wide it starts at 340. The next Relayout places the box anew.
void TFM_IPMgmt2::MoveShowPhoneNoTo(int Right) {
    cb_ShowPhoneNo->move(Right - cb_ShowPhoneNo->width() - 10, cb_ShowPhoneNo->y());
}

void TFM_IPMgmt2::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Relayout();
}

// Places the buttons from right to left, each 10 pixels from the next. At a width of 1000 they
// start at 895, 790, 685 and 580, and the phone box at 420. The phone box is placed from the
// buttons' positions, so it has to come after them.
void TFM_IPMgmt2::Relayout() {
    const bool narrow = width() < kWideHeader;
    PN_Header->setFixedHeight(narrow ? 73 : 53);
    const int top = narrow ? 33 : 15;
    int right = width() - 10;
    for (QPushButton* b : {Btn_Print, BTN_Export, BTN_Refresh, BTN_Find}) {
        // isHidden is true only for a button hidden on purpose. isVisible would be false for all
        // of them until the page is shown, and the first layout would place none. A hidden button
        // leaves no gap.
        if (!b->isHidden()) {
            b->move(right - b->width(), top);
            right = b->x() - 10;
        }
    }
    if (narrow) {
        cb_Registered->move(10, 25);
        cb_Unregistered->move(120, 25);
        cb_Online->move(10, 45);
        cb_Offline->move(120, 45);
        cb_ShowPhoneNo->move(BTN_Refresh->x() + 40 - cb_ShowPhoneNo->width(), 10);
    } else {
        cb_Registered->move(10, 29);
        cb_Unregistered->move(120, 29);
        cb_Online->move(243, 29);
        cb_Offline->move(325, 29);
        cb_ShowPhoneNo->move(BTN_Find->x() - 160, 17);
    }
}

// Maps a view index to the first cell of its row in FModel, where the children hang. It takes
// indexes of the sorted model only; an invalid one stays invalid.
QModelIndex TFM_IPMgmt2::SourceRow(const QModelIndex& ViewRow) const {
    return ViewRow.isValid() ? FSorted->mapToSource(ViewRow.siblingAtColumn(0)) : QModelIndex();
}

// Searches FModel depth first and returns the row as the view has it, or an invalid index. Id 0 is
// refused at once, because class rows carry 0 and would match; the top rows are skipped for the
// same reason. In the worst case each row is read.
QModelIndex TFM_IPMgmt2::ViewRowOf(std::int64_t MgmtID) const {
    const std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& Parent) {
        for (int r = 0; r < FModel->rowCount(Parent); ++r) {
            const QModelIndex row = FModel->index(r, 0, Parent);
            if (Parent.isValid() && Raw(row, c_MgmtID).toLongLong() == MgmtID) {
                return row;
            }
            const QModelIndex below = find(row);
            if (below.isValid()) {
                return below;
            }
        }
        return QModelIndex();
    };
    const QModelIndex found = MgmtID != 0 ? find(QModelIndex()) : QModelIndex();
    return found.isValid() ? FSorted->mapFromSource(found) : QModelIndex();
}

int TFM_IPMgmt2::Level(const QModelIndex& SourceRow) const {
    return Depth(SourceRow);
}

QModelIndex TFM_IPMgmt2::FocusedSourceRow() const {
    return SourceRow(Tree_MAC->currentIndex());
}

// Returns rows of FModel, not of the view, and leaves out selected classes and top rows. The
// indexes hold only until the next load replaces the model, so they must not be kept.
QList<QModelIndex> TFM_IPMgmt2::SelectedHostRows() const {
    QList<QModelIndex> rows;
    for (const QModelIndex& v : Tree_MAC->selectionModel()->selectedRows(0)) {
        const QModelIndex s = SourceRow(v);
        // IPv4 hosts stand on level 2, IPv6 hosts on level 1 with a detected id.
        if (Depth(s) == 2 || (Depth(s) == 1 && Raw(s, c_MgmtID).toLongLong() != 0)) {
            rows << s;
        }
    }
    return rows;
}

// Sets what the menu offers for the focused row. An unregistered host can be registered, a
// registered one edited or unregistered, and only an offline one deleted, all of these only with
// the right to change. Ping needs no such right, just an address. DoubleClicked goes by the same
// states, so this must run after each change of focus or load.
void TFM_IPMgmt2::FocusedRowChanged() {
    const QModelIndex row = FocusedSourceRow();
    const bool admin = FContext.MayChange();
    const bool host = row.isValid() && (Depth(row) == 2 || (Depth(row) == 1 && Raw(row, c_MgmtID).toLongLong() != 0));
    const bool registered = host && Raw(row, c_Registerd).toBool();
    MI_IPReg->setEnabled(host && admin && !registered);
    MI_IPUnReg->setEnabled(host && admin && registered);
    MI_Edit->setEnabled(MI_IPUnReg->isEnabled());
    MI_IpDelete->setEnabled(host && admin && !Raw(row, c_Online).toBool());
    Ping1->setEnabled(host && !Raw(row, c_IP_No).isNull());
    PlaceAddressMapButton();
}

void TFM_IPMgmt2::OpenPopup(const QPoint& At) {
    const QModelIndex row = FocusedSourceRow();
    // No focus counts as -1, so it opens no menu either. The menu's items work on the focused row,
    // not on the position of the click.
    if (Depth(row) < 2) {
        return;
    }
    PopupMenu1->popup(Tree_MAC->viewport()->mapToGlobal(At));
}

// Shows the drop-down button at the right end of the focused level 1 row's address cell and hides
// it otherwise, read-only pages included. It is cheap and can be called at any time, which is why
// so many signals lead here.
void TFM_IPMgmt2::PlaceAddressMapButton() {
    const QModelIndex current = Tree_MAC->currentIndex();
    const QRect cell = current.isValid() && !FReadOnly && Depth(SourceRow(current)) == 1
                           ? Tree_MAC->visualRect(current.siblingAtColumn(c_IP))
                           : QRect();
    // A row inside a closed branch has an empty rectangle, and one scrolled out of sight lies
    // outside the viewport.
    if (cell.isEmpty() || !Tree_MAC->viewport()->rect().intersects(cell)) {
        BTN_AddressMap->hide();
        return;
    }
    const int side = std::min(cell.height(), cell.width());
    // QRect::right() is the last pixel inside, hence the + 1: a cell from 0 with width 150 and
    // height 20 gets the button at 130 to 149.
    BTN_AddressMap->setGeometry(cell.right() - side + 1, cell.top(), side, cell.height());
    BTN_AddressMap->show();
    BTN_AddressMap->raise();
}

// Returns false, with nothing shown, on a read-only page or when the map does not accept the row.
// The popup takes its size before it is moved and shown, and opens under the address cell.
bool TFM_IPMgmt2::OpenAddressMap(const QModelIndex& ViewRow) {
    if (FReadOnly || !FAddressMap->LoadClass(SourceRow(ViewRow))) {
        return false;
    }
    const QRect cell = Tree_MAC->visualRect(ViewRow.siblingAtColumn(c_IP));
    FAddressMap->adjustSize();
    FAddressMap->move(Tree_MAC->viewport()->mapToGlobal(cell.bottomLeft()));
    FAddressMap->show();
    return true;
}

void TFM_IPMgmt2::DoubleClicked(const QModelIndex& ViewRow) {
    // On a class row the address map opens (the IP column's drop-down); host rows register or edit.
    if (Depth(SourceRow(ViewRow)) == 1) {
        OpenAddressMap(ViewRow);
        return;
    }
    if (Depth(SourceRow(ViewRow)) < 2) {
        return;
    }
    // The menu's states decide: an unregistered host opens the registration, a registered one the
    // editor, and without the right to change nothing happens.
    if (MI_IPReg->isEnabled()) {
        MI_IPRegClick();
    } else if (MI_Edit->isEnabled()) {
        MI_EditClick();
    }
}

bool TFM_IPMgmt2::eventFilter(QObject* Watched, QEvent* Event) {
    // The viewport can change size without any header or scroll signal, and the button has to
    // follow then too. The event is only observed and goes on to the viewport.
    if (Watched == Tree_MAC->viewport() && Event->type() == QEvent::Resize) {
        PlaceAddressMapButton();
    }
    return QWidget::eventFilter(Watched, Event);
}

TFM_FindDetectedIPMac::TFM_FindDetectedIPMac(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_FindDetectedIPMac"));
    setWindowTitle(QStringLiteral("Find IP"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Find Field"), this));
    cb_FindType = new QComboBox(this);
    cb_FindType->setObjectName(QStringLiteral("cb_FindType"));
    // The position in this list is the search kind handed to LoadHostList, 0 for an address and 1
    // for a name or phone number, so the order must not change alone.
    cb_FindType->addItems({QStringLiteral("IP or MAC "), QStringLiteral("Name or Phone No")});
    row->addWidget(cb_FindType);
    layout->addLayout(row);
    EB_Find = new QLineEdit(this);
    EB_Find->setObjectName(QStringLiteral("EB_Find"));
    layout->addWidget(EB_Find);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_Ok = new QPushButton(QStringLiteral("&Ok"), this);
    BTN_Ok->setObjectName(QStringLiteral("BTN_Ok"));
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    buttons->addWidget(BTN_Ok);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    BTN_Ok->setEnabled(false);
    BTN_Ok->setDefault(true);
    connect(EB_Find, &QLineEdit::textChanged, this,
            [this](const QString& Text) { BTN_Ok->setEnabled(!Text.trimmed().isEmpty()); });
    connect(BTN_Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(EB_Find, &QLineEdit::returnPressed, this, [this] {
        if (BTN_Ok->isEnabled()) {
            accept();
        }
    });
}

std::pair<int, QString> TFM_FindDetectedIPMac::Result() const {
    if (result() != QDialog::Accepted || EB_Find->text().trimmed().isEmpty()) {
        return {-1, QString()};
    }
    return {cb_FindType->currentIndex(), EB_Find->text().trimmed()};
}

std::pair<int, QString> ShowFindDetectedIPMac(QWidget* Owner) {
    TFM_FindDetectedIPMac dialog(Owner);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
