/*
 * Shows alert tickets in two lists, the open ones and those of a chosen day, with a chart by hour
 * and a pie of message counts. Tab and date changes, Refresh and a closed editor lead to
 * RefreshAlerts, which loads the tickets of one tab and then their summaries into a
 * TAlertTreeModel. The model is keyed by ticket number, so rows are found again after others were
 * added or removed. Both tabs share the charts, which follow the latest load. FRunning blocks a
 * load inside a load, and FEditing blocks loads while the editor is open. The count of unhandled
 * tickets goes to the alert manager.
 */
#include "console/alerts/UF_AlertLogView.h"

#include "console/alerts/U_AlertManager.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMExport.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSessions.h"
#include "console/main/UF_MainScreen.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QValueAxis>

#include <algorithm>
#include <set>

#include "ui_UF_AlertLogView.h"

namespace kro::console {

namespace {

const QString kCurrentAlert = QStringLiteral("CurrentAlert");
// The blanks at the end separate the date from the time that FillTicketRow appends, with the same
// spacing as kRowDateTime.
const QString kDetectDate = QStringLiteral("yyyy/MM/dd  ");
const QString kRowDateTime = QStringLiteral("yyyy/MM/dd  hh:mm:ss");
constexpr int kHours = 24;

// Load problems go to the log at debug level without a message box, so the operator just sees an
// empty or unchanged list.
void LogLoad(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogDebug, Where, Text);
}

// A null or unreadable time gives an empty cell.
QString DateTimeText(const QVariant& Value) {
    const QDateTime time = Value.toDateTime();
    return time.isValid() ? time.toString(kRowDateTime) : QString();
}

// The fixed list shows what the operators handle: the listed codes of the device kinds, and every event of the
// server itself.
const QString kFixedTicketFilter = QStringLiteral(
    "WHERE ((LogType IN (0,1,2,103)) AND (LogCode IN (6, 2, 5, 7, 3, 9, 10, 1, 2, 100))) OR (LogType = 200)");

// The visible columns of a list, for the export formats that the data module writes.
class TVisibleColumns : public QSortFilterProxyModel {
public:
    // The proxy keeps a reference to the list, so the list must outlive it. BTN_ExportClick holds
    // one for a single export.
    explicit TVisibleColumns(const QTreeView& List) : FList(List) { setSourceModel(List.model()); }

protected:
    // Column numbers here are those of the source model, the same that the list uses for its
    // hidden state.
    bool filterAcceptsColumn(int Column, const QModelIndex&) const override { return !FList.isColumnHidden(Column); }

private:
    const QTreeView& FList;
};

// The view takes the chart; the one it made for itself is only released, so it goes here.
void SetChart(QChartView& View, QChart* Chart) {
    QChart* made = View.chart();
    View.setChart(Chart);
    delete made;
}

// A field of the CSV file: the common writer's form (quoted when needed, formula texts shown as text).
QString CsvField(const QString& Value) {
    return TCsvWriter::QuoteField(Value);
}

} // namespace

// ---- TAlertTreeModel ------------------------------------------------------------------------------------------

struct TAlertTreeModel::TNode {
    TAlertRow Row;
    // Null for a ticket; a summary points to its ticket. The colouring in data tells the two apart
    // by this.
    TNode* Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;
};

TAlertTreeModel::TAlertTreeModel(QObject* Parent) : QAbstractItemModel(Parent) {}
TAlertTreeModel::~TAlertTreeModel() = default;

// The texts follow the order of TAlertColumn, so moving a column means moving its text. ExportCSV
// trims the leading blanks. A number outside the range gives an empty string.
QString TAlertTreeModel::Caption(int Column) {
    static const char* const captions[kAlertColumnCount] = {"No",
                                                            " Device Name",
                                                            " Message",
                                                            " State",
                                                            " Detect Time",
                                                            " Update Time",
                                                            " Person",
                                                            " Description",
                                                            "",
                                                            "",
                                                            "",
                                                            "",
                                                            "",
                                                            "",
                                                            "",
                                                            " Management Time",
                                                            " State",
                                                            "",
                                                            ""};
    return Column >= 0 && Column < kAlertColumnCount ? QString::fromLatin1(captions[Column]) : QString();
}

// Columns not listed here carry keys and flags for the code, col_State among them although it has
// a caption. A new column stays hidden until it is added to this list.
bool TAlertTreeModel::Hidden(int Column) {
    switch (Column) {
    case col_DeviceName:
    case col_Msg:
    case col_StateMsg:
    case col_DetectTime:
    case col_UpdatetIme:
    case col_Person:
    case col_Management:
    case col_MgmtTime:
        return false;
    default:
        return true;
    }
}

TAlertTreeModel::TNode* TAlertTreeModel::NodeOf(const QModelIndex& Index) const {
    if (!Index.isValid() || Index.model() != this) {
        return nullptr;
    }
    // For a summary this is its ticket's node, not its own. FTickets holds the nodes by pointer,
    // so the address stays valid while other tickets come and go, until the ticket itself is
    // removed.
    auto* parent = static_cast<TNode*>(Index.internalPointer());
    if (parent == nullptr) {
        // The row is checked against the present size, so an index that now points past the end
        // gives null instead of reading outside the vector.
        return Index.row() < TicketCount() ? FTickets[static_cast<std::size_t>(Index.row())].get() : nullptr;
    }
    return Index.row() < static_cast<int>(parent->Children.size())
               ? parent->Children[static_cast<std::size_t>(Index.row())].get()
               : nullptr;
}

QModelIndex TAlertTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    // The row test also limits the depth: rowCount gives 0 for a summary as parent, so no third
    // level can arise.
    if (Row < 0 || Column < 0 || Column >= kAlertColumnCount || Row >= rowCount(Parent)) {
        return {};
    }
    // A ticket row carries no pointer; a summary row carries its ticket's node.
    return createIndex(Row, Column, Parent.isValid() ? NodeOf(Parent) : nullptr);
}

QModelIndex TAlertTreeModel::parent(const QModelIndex& Child) const {
    if (!Child.isValid() || Child.internalPointer() == nullptr) {
        return {};
    }
    // The ticket's present row is looked up by its number. A ticket in row 5 is reported in row 4
    // once row 2 has been removed and Reindex has run.
    const auto* ticket = static_cast<const TNode*>(Child.internalPointer());
    const int row = FindTicket(ticket->Row[col_No].toLongLong());
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int TAlertTreeModel::rowCount(const QModelIndex& Parent) const {
    if (!Parent.isValid()) {
        return TicketCount();
    }
    // Children hang on column 0 alone, as is usual in Qt's tree models, and parent returns an
    // index of that column.
    if (Parent.column() != 0 || Parent.internalPointer() != nullptr) {
        return 0; // summaries have no rows below them
    }
    const TNode* node = NodeOf(Parent);
    return node != nullptr ? static_cast<int>(node->Children.size()) : 0;
}

int TAlertTreeModel::columnCount(const QModelIndex&) const {
    return kAlertColumnCount;
}

QVariant TAlertTreeModel::data(const QModelIndex& Index, int Role) const {
    const TNode* node = NodeOf(Index);
    if (node == nullptr) {
        return {};
    }
    const QVariant& cell = node->Row[static_cast<std::size_t>(Index.column())];
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cell;
    // An unset state would read as 0, the value of kStateGeneration, so isValid is asked first. A
    // ticket just added with nothing but its number is therefore not red.
    case Qt::ForegroundRole:
        // A ticket nobody has handled yet stands out in its number and state.
        if ((Index.column() == col_No || Index.column() == col_StateMsg) && node->Parent == nullptr &&
            node->Row[col_State].isValid() && node->Row[col_State].toInt() == kStateGeneration) {
            return QColor(Qt::red);
        }
        return {};
    default:
        return {};
    }
}

QVariant TAlertTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole) {
        return Caption(Section);
    }
    return {};
}

// Removing a ticket moves the rows behind it up by one, so the map from number to row is rebuilt
// as a whole.
void TAlertTreeModel::Reindex() {
    FRowOfTicket.clear();
    for (std::size_t row = 0; row < FTickets.size(); ++row) {
        FRowOfTicket[FTickets[row]->Row[col_No].toLongLong()] = static_cast<int>(row);
    }
}

void TAlertTreeModel::Clear() {
    beginResetModel();
    FTickets.clear();
    FRowOfTicket.clear();
    endResetModel();
}

int TAlertTreeModel::FindTicket(qint64 TicketNo) const {
    const auto it = FRowOfTicket.find(TicketNo);
    return it != FRowOfTicket.end() ? it->second : -1;
}

// A known number gives its existing row, which lets a reload keep the ticket's place and its
// summaries. A new one is appended with just its number; the caller fills the rest through
// SetTicket.
int TAlertTreeModel::FindOrAddTicket(qint64 TicketNo) {
    const int found = FindTicket(TicketNo);
    if (found >= 0) {
        return found;
    }
    const int row = TicketCount();
    beginInsertRows(QModelIndex(), row, row);
    auto node = std::make_unique<TNode>();
    node->Row[col_No] = TicketNo;
    FTickets.push_back(std::move(node));
    // The map must know the ticket before endInsertRows, because the views may query the new row
    // as soon as that signal goes out.
    FRowOfTicket[TicketNo] = row;
    endInsertRows();
    return row;
}

void TAlertTreeModel::SetTicket(int Row, const TAlertRow& Cells) {
    if (Row < 0 || Row >= TicketCount()) {
        return;
    }
    TNode& node = *FTickets[static_cast<std::size_t>(Row)];
    const qint64 ticket = node.Row[col_No].toLongLong();
    // Just the cells are replaced. The summaries in Children stay, so they survive a reload of the
    // ticket.
    node.Row = Cells;
    node.Row[col_No] = ticket; // the row's key stays
    Q_EMIT dataChanged(index(Row, 0), index(Row, kAlertColumnCount - 1));
}

void TAlertTreeModel::SetTicketCell(int Row, int Column, const QVariant& Value) {
    // Column 0 is refused along with the invalid ones: it holds the key of FRowOfTicket, and a
    // change here would leave the map with the old number.
    if (Row < 0 || Row >= TicketCount() || Column <= col_No || Column >= kAlertColumnCount) {
        return;
    }
    FTickets[static_cast<std::size_t>(Row)]->Row[static_cast<std::size_t>(Column)] = Value;
    Q_EMIT dataChanged(index(Row, Column), index(Row, Column));
}

void TAlertTreeModel::RemoveTicket(int Row) {
    if (Row < 0 || Row >= TicketCount()) {
        return;
    }
    beginRemoveRows(QModelIndex(), Row, Row);
    FTickets.erase(FTickets.begin() + Row);
    // The map must be right before endRemoveRows, since views that react to it reach parent, which
    // finds rows through the map.
    Reindex();
    endRemoveRows();
}

// A wrong row throws std::out_of_range here, while the setters ignore it. The reference ends when
// the ticket is removed.
const TAlertRow& TAlertTreeModel::Ticket(int Row) const {
    return FTickets.at(static_cast<std::size_t>(Row))->Row;
}

int TAlertTreeModel::ChildCount(int Row) const {
    return Row >= 0 && Row < TicketCount() ? static_cast<int>(FTickets[static_cast<std::size_t>(Row)]->Children.size())
                                           : 0;
}

const TAlertRow& TAlertTreeModel::Child(int Row, int ChildRow) const {
    return FTickets.at(static_cast<std::size_t>(Row))->Children.at(static_cast<std::size_t>(ChildRow))->Row;
}

// AddChild does not look for duplicates, so the loaders ask this first.
bool TAlertTreeModel::HasChild(int Row, int SNo) const {
    if (Row < 0 || Row >= TicketCount()) {
        return false;
    }
    const auto& children = FTickets[static_cast<std::size_t>(Row)]->Children;
    return std::any_of(children.begin(), children.end(),
                       [SNo](const auto& Child) { return Child->Row[col_SNo].toInt() == SNo; });
}

// The child goes to the end. The loaders read summaries by ascending SNo, and the editor's new
// summary has the highest number, so the order by number holds.
void TAlertTreeModel::AddChild(int Row, const TAlertRow& Cells) {
    if (Row < 0 || Row >= TicketCount()) {
        return;
    }
    TNode* ticket = FTickets[static_cast<std::size_t>(Row)].get();
    const int at = static_cast<int>(ticket->Children.size());
    beginInsertRows(index(Row, 0), at, at);
    auto child = std::make_unique<TNode>();
    child->Row = Cells;
    child->Parent = ticket;
    ticket->Children.push_back(std::move(child));
    endInsertRows();
}

// The pointer leads into the model and ends with the row; take a copy if rows may change
// meanwhile, as AddMgmtSummary does. An invalid index gives null.
const TAlertRow* TAlertTreeModel::RowAt(const QModelIndex& Index) const {
    const TNode* node = NodeOf(Index);
    return node != nullptr ? &node->Row : nullptr;
}

// ---- TFM_AlertLogView -----------------------------------------------------------------------------------------

// A ticket as read from its table.
struct TFM_AlertLogView::TTicketRecord {
    qint64 TicketNo = 0;
    int DeviceID = 0;
    // A day number, which DayNumberToDate turns into a date.
    qint64 LogDate = 0;
    // Seconds since midnight: 50400 is 14 o'clock, since FillTimeChart divides by 3600.
    int LogTime = 0;
    QString Msg;
    int State = 0;
    QVariant UpdateTime;
    QString ManID;
    QString Management;
    int LogCode = 0;
    int LogType = 0;
};

// A management summary as read from its table.
struct TFM_AlertLogView::TSummaryRecord {
    qint64 TicketNo = 0;
    int SNo = 0;
    // Already formatted as text: LoadAlertMgmtData formats the save time, and
    // LoadCurrentAlertMgmtData takes the text of the ticket's update time cell.
    QString UpdateTime;
    QVariant MgmtTime;
    QString UserID;
    int MailStone = 0;
    QString Descript;
};

TFM_AlertLogView::TFM_AlertLogView(QWidget* Screen, QWidget* Sheet, TAlertLogViewHooks Hooks)
    : QWidget(Sheet), ui(std::make_unique<Ui::FM_AlertLogView>()), FHooks(std::move(Hooks)), FScreen(Screen) {
    ui->setupUi(this);
    setWindowFlag(Qt::FramelessWindowHint);
    TeDM* dm = eDM();
    // The hooks are completed before anything else, because setting the date further down can
    // already start a load that uses them.
    if (FHooks.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        FHooks.Database = &dm->Sessions()->Server();
    }
    if (FHooks.Options == nullptr && dm != nullptr) {
        FHooks.Options = &dm->Options();
    }
    if (FHooks.Bus == nullptr && dm != nullptr) {
        FHooks.Bus = dm->Bus();
    }
    if (FHooks.Images == nullptr && dm != nullptr) {
        FHooks.Images = dm->Images();
    }
    if (FHooks.Exporter == nullptr && dm != nullptr) {
        FHooks.Exporter = dm->Exporter();
    }
    if (!FHooks.Manager) {
        // The manager is asked for at each use and not stored, so one that appears after the view
        // is still found. The result can be null, and callers check for it.
        FHooks.Manager = [this]() -> TAlertManager* {
            auto* screen = dynamic_cast<TFM_MainScreen*>(FScreen);
            return screen != nullptr ? dynamic_cast<TAlertManager*>(screen->AlertManager()) : nullptr;
        };
    }
    if (!FHooks.Operator) {
        FHooks.Operator = []() -> const TUserObj* {
            TeDM* m = eDM();
            return m != nullptr && m->UserList() != nullptr ? m->UserList()->LogInUser() : nullptr;
        };
    }
    if (!FHooks.Connected) {
        FHooks.Connected = [] {
            TeDM* m = eDM();
            return m != nullptr && m->ManageSocket() != nullptr && m->ManageSocket()->GetConnected();
        };
    }
    if (!FHooks.Today) {
        FHooks.Today = [] { return QDate::currentDate(); };
    }
    if (!FHooks.DeviceName) {
        FHooks.DeviceName = [](int DeviceID) {
            TeDM* m = eDM();
            if (m == nullptr) {
                return QString();
            }
            // An empty name from the device list leads to a second try with the marked name. If
            // both fail, the cell stays empty.
            QString name = m->DeviceList() != nullptr ? m->DeviceList()->GetNameByID(DeviceID) : QString();
            if (name.isEmpty() && m->Devices() != nullptr) {
                name = m->Devices()->GetDeviceNameMarked(DeviceID);
            }
            return name;
        };
    }
    if (!FHooks.OpenInTextEditor) {
        FHooks.OpenInTextEditor = [this](const QString& File) {
            QString error;
            if (FHooks.Options == nullptr || !FHooks.Options->OpenInTextEditor(File, &error)) {
                WriteExceptionLog(LogError, QStringLiteral("TFM_AlertLogView.ExportCSV"), error);
                return false;
            }
            return true;
        };
    }
    if (!FHooks.MessageBox) {
        FHooks.MessageBox = [this](const QString& Text) {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Export List"), Text, QMessageBox::Ok, this);
            box.exec();
        };
    }
    if (!FHooks.Beep) {
        FHooks.Beep = [] { QApplication::beep(); };
    }

    FCurrentModel = new TAlertTreeModel(this);
    FFixedModel = new TAlertTreeModel(this);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MN_AddMgmtSmry = PopupMenu1->addAction(QStringLiteral("Add -> Management Summary"));
    MN_AddMgmtSmry->setObjectName(QStringLiteral("MN_AddMgmtSmry"));
    // UpdateMenuState enables the action once the focused row can take a summary. The double-click
    // and AddMgmtSummary go by this state too.
    MN_AddMgmtSmry->setEnabled(false);
    connect(MN_AddMgmtSmry, &QAction::triggered, this, &TFM_AlertLogView::AddMgmtSummary);
    SetUpList(ui->TL_CurrentAlert, FCurrentModel);
    SetUpList(ui->TL_Alert, FFixedModel);
    SetUpCharts();
    // The hour chart needs room for 24 labelled bars; the lists keep the larger part of the height.
    ui->HL_Charts->setStretch(0, 3);
    ui->HL_Charts->setStretch(1, 2);
    ui->SP_Main->setStretchFactor(0, 3);
    ui->SP_Main->setStretchFactor(1, 2);
    ui->SP_Main->setSizes({390, 290});

    if (FHooks.Images != nullptr) {
        QImage excel;
        QImage ok;
        if (FHooks.Images->GetExcelImage(excel, 1)) {
            ui->BTN_Export->setIcon(QIcon(QPixmap::fromImage(excel)));
        }
        if (FHooks.Images->GetOkCancelImage(ok, 7)) {
            ui->Btn_Refresh->setIcon(QIcon(QPixmap::fromImage(ok)));
        }
    }
    for (QRadioButton* button : {ui->RB_ALL, ui->RB_Sleep, ui->RB_Disconnect, ui->RB_HW, ui->RB_NoResponse}) {
        connect(button, &QRadioButton::clicked, this, [this] {
            // One handler serves the five buttons, so the filter is read from the group and not
            // from the sender. tfAll is what remains when none of the other four is checked.
            const TTimeFilter filter = ui->RB_HW->isChecked()           ? tfHW
                                       : ui->RB_NoResponse->isChecked() ? tfNoResponse
                                       : ui->RB_Sleep->isChecked()      ? tfSleep
                                       : ui->RB_Disconnect->isChecked() ? tfDisconnect
                                                                        : tfAll;
            SetTimeFilter(filter);
        });
    }
    ui->RB_NoResponse->setVisible(false);
    connect(ui->PC_Alert, &QTabWidget::currentChanged, this, &TFM_AlertLogView::PC_AlertChange);
    connect(ui->DE_Date, &QDateEdit::dateChanged, this, &TFM_AlertLogView::DateChanged);
    connect(ui->Btn_Refresh, &QPushButton::clicked, this, &TFM_AlertLogView::DateChanged);
    connect(ui->BTN_Export, &QPushButton::clicked, this, &TFM_AlertLogView::BTN_ExportClick);
    connect(ui->BTN_SoundOn, &QToolButton::clicked, this, &TFM_AlertLogView::BTN_SoundOnClick);
    // The end angle follows the start by 360 degrees, so the pie stays a full circle while it
    // turns: at 90 it runs from 90 to 450.
    connect(ui->sUpDown1, &QSpinBox::valueChanged, this,
            [this](int Angle) { PieSeries1->setPieStartAngle(Angle), PieSeries1->setPieEndAngle(Angle + 360); });

    // This must follow the connections above: the first load starts from the dateChanged signal,
    // which would otherwise pass unheard.
    SetDateToToday();
    ShowSoundState();
    if (Sheet != nullptr && Sheet->layout() != nullptr) {
        Sheet->layout()->addWidget(this);
    }
    show();
}

TFM_AlertLogView::~TFM_AlertLogView() {
    // The controls outlive this part of the object: a tab or selection change while they are taken down must not
    // reach the handlers.
    for (QObject* child : findChildren<QObject*>()) {
        disconnect(child, nullptr, this, nullptr);
    }
}

void TFM_AlertLogView::SetUpList(QTreeView* List, TAlertTreeModel* Model) {
    List->setModel(Model);
    List->setRootIsDecorated(true);
    // The ticket number column is hidden: the branches go with the device name.
    List->setTreePosition(col_DeviceName);
    List->setUniformRowHeights(true);
    List->setAlternatingRowColors(true);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int column = 0; column < kAlertColumnCount; ++column) {
        List->setColumnHidden(column, TAlertTreeModel::Hidden(column));
    }
    const std::pair<int, int> widths[] = {{col_DeviceName, 150}, {col_Msg, 220},        {col_StateMsg, 110},
                                          {col_DetectTime, 150}, {col_UpdatetIme, 150}, {col_Person, 80},
                                          {col_Management, 200}};
    for (const auto& [column, width] : widths) {
        List->setColumnWidth(column, width);
    }
    // setModel creates the selection model, so this connection must come after it. Giving the list
    // another model later would need a new connection.
    connect(List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, List] { UpdateMenuState(List); });
    connect(List, &QTreeView::doubleClicked, this, [this] {
        if (MN_AddMgmtSmry->isEnabled()) {
            AddMgmtSummary();
        }
    });
    connect(List, &QTreeView::customContextMenuRequested, this,
            [this, List](const QPoint& At) { ShowContextMenu(List, At); });
    // Both lists share one menu action. The filter sees when a list gets the focus, so the action
    // then follows that list's row.
    List->installEventFilter(this);
}

void TFM_AlertLogView::SetUpCharts() {
    auto* bars = new QBarSeries();
    Series1 = new QBarSet(QStringLiteral("Alerts"));
    // The 24 zeros create the bars' slots. ResetTimeChart and FillTimeChart replace values by hour
    // and need those slots to exist.
    for (int hour = 0; hour < kHours; ++hour) {
        *Series1 << 0;
    }
    Series1->setColor(QColor(0x3a, 0x7b, 0xd5));
    bars->append(Series1);
    auto* chart = new QChart();
    chart->setTitle(QStringLiteral("Log Time Chart"));
    chart->addSeries(bars);
    chart->legend()->hide();
    auto* hours = new QBarCategoryAxis();
    for (int hour = 0; hour < kHours; ++hour) {
        hours->append(QString::number(hour));
    }
    // Small enough that all 24 hours keep their labels in a narrow chart.
    QFont small = hours->labelsFont();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    hours->setLabelsFont(small);
    chart->addAxis(hours, Qt::AlignBottom);
    // A series can be attached to an axis once both belong to the same chart, so addSeries and
    // addAxis come first.
    bars->attachAxis(hours);
    FLeftAxis = new QValueAxis();
    FLeftAxis->setLabelFormat(QStringLiteral("%d"));
    // Ticks at whole counts from 0, spaced to the axis (see SetTimeAxis).
    FLeftAxis->setTickType(QValueAxis::TicksDynamic);
    FLeftAxis->setTickAnchor(0);
    chart->addAxis(FLeftAxis, Qt::AlignLeft);
    bars->attachAxis(FLeftAxis);
    chart->setMargins(QMargins(2, 2, 2, 2));
    SetChart(*ui->Chart1, chart);
    ui->Chart1->setRenderHint(QPainter::Antialiasing);
    // The chart's title stays hidden: the page says what it shows.
    chart->setTitle(QString());
    // Gives the value axis its first range, 0 to 21, before tickets are loaded. FLeftAxis and
    // Series1 must exist by now.
    ResetTimeChart();

    PieSeries1 = new QPieSeries();
    // Room around the pie for the labels outside it.
    PieSeries1->setPieSize(0.5);
    auto* pie = new QChart();
    pie->setTitle(TotalCountText(0));
    pie->addSeries(PieSeries1);
    // The slices carry their labels.
    pie->legend()->hide();
    pie->setMargins(QMargins(2, 2, 2, 2));
    SetChart(*ui->Chart_Percentage, pie);
    ui->Chart_Percentage->setRenderHint(QPainter::Antialiasing);
}

QTreeView* TFM_AlertLogView::CurrentList() const {
    return ui->TL_CurrentAlert;
}

QTreeView* TFM_AlertLogView::FixedList() const {
    return ui->TL_Alert;
}

QTreeView* TFM_AlertLogView::ActiveList() const {
    return ui->PC_Alert->currentIndex() == tabFixed ? ui->TL_Alert : ui->TL_CurrentAlert;
}

// Whatever is not TL_Alert is answered with the current model.
TAlertTreeModel& TFM_AlertLogView::ModelOf(const QTreeView* List) const {
    return List == ui->TL_Alert ? *FFixedModel : *FCurrentModel;
}

TAlertManager* TFM_AlertLogView::Manager() const {
    return FHooks.Manager ? FHooks.Manager() : nullptr;
}

const TUserObj* TFM_AlertLogView::Operator() const {
    return FHooks.Operator ? FHooks.Operator() : nullptr;
}

bool TFM_AlertLogView::Connected() const {
    return FHooks.Connected && FHooks.Connected();
}

QDate TFM_AlertLogView::Today() const {
    return FHooks.Today();
}

QChart* TFM_AlertLogView::TimeChart() const {
    return ui->Chart1->chart();
}

QChart* TFM_AlertLogView::PieChart() const {
    return ui->Chart_Percentage->chart();
}

// ---- IAlertView -----------------------------------------------------------------------------------------------

void TFM_AlertLogView::Refresh() {
    // RefreshAlerts asks for the connection again. Asking here as well spares the bus notices and
    // the wait cursor when there is none, and the lists keep their content.
    if (Connected()) {
        RefreshAlerts(ui->PC_Alert->currentIndex());
    }
}

void TFM_AlertLogView::SetDateToToday() {
    // A new day counts as a change of the date: the active tab loads it (at creation, the first load).
    ui->DE_Date->setDate(Today());
}

void TFM_AlertLogView::RepaintView() {
    ActiveList()->viewport()->update();
    update();
}

void TFM_AlertLogView::ShowSoundState() {
    // Without a manager the button reads Sound Off and is disabled. The speaker image is number 1
    // for on and 0 for off; a missing image leaves the icon as it was.
    TAlertManager* manager = Manager();
    const bool on = manager != nullptr && manager->GetSoundOn();
    ui->BTN_SoundOn->setChecked(on);
    ui->BTN_SoundOn->setEnabled(manager != nullptr);
    ui->BTN_SoundOn->setText(on ? QStringLiteral("Sound On") : QStringLiteral("Sound Off"));
    const QImage image = FHooks.Images != nullptr ? FHooks.Images->Img_Speaker().Image(on ? 1 : 0) : QImage();
    if (!image.isNull()) {
        ui->BTN_SoundOn->setIcon(QIcon(QPixmap::fromImage(image)));
    }
}

// ---- Loads ----------------------------------------------------------------------------------------------------

void TFM_AlertLogView::SendLoad(bool Loaded) {
    if (FHooks.Bus != nullptr) {
        Q_EMIT FHooks.Bus->AlertLogLoad(Loaded);
    }
}

void TFM_AlertLogView::RefreshAlerts(int Tab) {
    // The loads do not process events, so no second load can start inside one; the flag keeps a reload that a
    // handler of the busy notice might start from running inside this one.
    if (FRunning) {
        return;
    }
    FRunning = true;
    // This notice and its counterpart at the end frame the load. Both go out even if the condition
    // below lets nothing be loaded, so a listener that waits for the end is not left waiting.
    SendLoad(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // While the editor is open the rows are not reloaded. AddMgmtSummary clears FEditing
    // afterwards and starts the load itself.
    if (Connected() && !FEditing && FHooks.Database != nullptr) {
        if (Tab == tabFixed) {
            ui->TS_Current->setEnabled(false);
            ui->DE_Date->setEnabled(false);
            ui->Btn_Refresh->setEnabled(false);
            ui->TL_Alert->setUpdatesEnabled(false);
            // The day is read once, so tickets and summaries come from tables of the same day. The
            // other tab and the date controls stay disabled until both parts are loaded.
            const QDate day = ui->DE_Date->date();
            LoadFixedTickets(day);
            // Without tickets there are no rows to put summaries under, so their two queries are
            // spared.
            if (FFixedModel->TicketCount() > 0) {
                LoadAlertMgmtData(day);
            }
            ui->TL_Alert->setUpdatesEnabled(true);
            ui->TS_Current->setEnabled(true);
            ui->DE_Date->setEnabled(true);
            ui->Btn_Refresh->setEnabled(true);
        } else {
            ui->TL_CurrentAlert->setUpdatesEnabled(false);
            LoadCurrentTickets();
            LoadCurrentAlertMgmtData();
            ui->TL_CurrentAlert->setUpdatesEnabled(true);
        }
        // The load may have removed the focused row or changed its state, so the menu action is
        // worked out again.
        UpdateMenuState(ActiveList());
    }
    SendLoad(true);
    FRunning = false;
    QApplication::restoreOverrideCursor();
}

// No value means that the query failed, 0 that the table holds no tickets. LoadCurrentTickets
// depends on the difference: 0 empties the list, a failure keeps it.
std::optional<qint64> TFM_AlertLogView::LoadMessageSummary(const QString& Table) {
    PieChart()->setTitle(TotalCountText(0));
    PieSeries1->clear();
    TKroQuery q(*FHooks.Database, QStringLiteral("count the alert messages"));
    if (!(q.Prepare(QStringLiteral("SELECT Msg, COUNT(*) AS MsgCount FROM [TableName] GROUP BY Msg ORDER BY Msg"),
                    Table) &&
          q.Exec())) {
        LogLoad(QStringLiteral("LoadMessageSummary"), q.LastError());
        return std::nullopt;
    }
    qint64 total = 0;
    while (q.Next()) {
        // Different messages can share a label, and their counts are then added up: two disk
        // messages with 3 and 4 tickets become one slice of 7.
        const QString label = MessageLabel(q.Value(0).toString());
        const qint64 count = q.Value(1).toLongLong();
        total += count;
        QPieSlice* merged = nullptr;
        for (QPieSlice* slice : PieSeries1->slices()) {
            if (slice->label().contains(label)) {
                merged = slice;
                break;
            }
        }
        if (merged != nullptr) {
            merged->setValue(merged->value() + static_cast<double>(count));
        } else {
            PieSeries1->append(label + QStringLiteral(" : "), static_cast<double>(count));
        }
    }
    // Each slice names its count.
    for (QPieSlice* slice : PieSeries1->slices()) {
        // The count is appended after the merging, as a label written earlier would show a partial
        // sum. The values were added as whole numbers, so the cast loses nothing in ordinary
        // counts.
        slice->setLabel(slice->label() + QString::number(static_cast<qint64>(slice->value())));
    }
    PieSeries1->setLabelsVisible(true);
    PieChart()->setTitle(TotalCountText(total));
    return total;
}

QString TFM_AlertLogView::TotalCountText(qint64 Total) {
    // Thousands separated by commas, whatever the machine's locale.
    return QStringLiteral("Total Count : ") + QLocale(QLocale::English).toString(Total);
}

QString TFM_AlertLogView::MessageLabel(const QString& Msg) {
    // The disk test comes first, so a long message that contains "disk" keeps the disk label. The
    // search is case-sensitive. The second test goes by length alone: 20 characters stay as they
    // are, 21 do not.
    if (Msg.contains(QLatin1String("disk"))) {
        return QStringLiteral("disk space ");
    }
    if (Msg.size() > 20) {
        return QStringLiteral("Temp Over ");
    }
    return Msg;
}

std::optional<std::vector<TFM_AlertLogView::TTicketRecord>> TFM_AlertLogView::ReadTickets(const QString& Table,
                                                                                          bool Filtered) {
    TKroQuery q(*FHooks.Database, QStringLiteral("read the alert tickets"));
    // The order of the columns here fixes the numbers passed to Value below; a column put in the
    // middle shifts those after it. The filter text brings its own WHERE.
    const QString sql = QStringLiteral("SELECT TicketNo, DEVICE_ID, LogDate, LogTime, Msg, State, UpdateTime, MAN_ID, "
                                       "MANAGEMENT, LogCode, LogType FROM [TableName] ") +
                        (Filtered ? kFixedTicketFilter : QString()) + QStringLiteral(" ORDER BY TicketNo");
    if (!(q.Prepare(sql, Table) && q.Exec())) {
        LogLoad(QStringLiteral("LoadAlertTickets"), q.LastError());
        return std::nullopt;
    }
    std::vector<TTicketRecord> records;
    while (q.Next()) {
        TTicketRecord r;
        r.TicketNo = q.Value(0).toLongLong();
        r.DeviceID = q.Value(1).toInt();
        r.LogDate = q.Value(2).toLongLong();
        r.LogTime = q.Value(3).toInt();
        r.Msg = q.Value(4).toString();
        r.State = q.Value(5).toInt();
        r.UpdateTime = q.Value(6);
        r.ManID = q.Value(7).toString();
        r.Management = q.Value(8).toString();
        r.LogCode = q.Value(9).toInt();
        r.LogType = q.Value(10).toInt();
        records.push_back(std::move(r));
    }
    return records;
}

void TFM_AlertLogView::FillTicketRow(TAlertRow& Row, const TTicketRecord& Record, bool Current) {
    Row[col_No] = Record.TicketNo;
    Row[col_DeviceNo] = Record.DeviceID;
    // The lists recognise the server's own tickets in different ways: the current list by device
    // number 0, the fixed list by a log code of 100 or more.
    if (Current) {
        Row[col_DeviceName] = Record.DeviceID == 0 ? QStringLiteral("SERVER ") : FHooks.DeviceName(Record.DeviceID);
    } else {
        Row[col_DeviceName] = Record.LogCode < 100 ? FHooks.DeviceName(Record.DeviceID) : QStringLiteral("KRO Server");
    }
    Row[col_Date] = Record.LogDate;
    Row[col_LogTimeNo] = Record.LogTime;
    Row[col_DetectTime] = DayNumberToDate(Record.LogDate).toString(kDetectDate) + SecondsToTimeStr(Record.LogTime);
    Row[col_Msg] = Record.Msg;
    Row[col_State] = Record.State;
    Row[col_StateMsg] = TFM_AlertEditor::GetStateName(Record.State);
    Row[col_UpdatetIme] = DateTimeText(Record.UpdateTime);
    Row[col_Person] = Record.ManID;
    Row[col_Management] = Record.Management;
    Row[col_LogCode] = Record.LogCode;
    Row[col_LogType] = Record.LogType;
    // Marks the row as found by this load. LoadCurrentTickets sets the flag to 0 beforehand and
    // removes open tickets that still have 0 afterwards.
    Row[col_UpdateFlag] = 1;
    Row[col_IsToday] = Current;
}

void TFM_AlertLogView::LoadCurrentTickets() {
    TAlertManager* manager = Manager();
    const std::optional<qint64> total = LoadMessageSummary(kCurrentAlert);
    // An empty table takes the short way: list, count and hour chart are cleared without reading
    // tickets. A failed count does not come in here.
    if (total && *total == 0) {
        FCurrentModel->Clear();
        if (manager != nullptr) {
            manager->SetNewAlertCount(0);
        }
        ResetTimeChart();
        return;
    }
    int fresh = 0;
    // If the count already failed, the tickets are not read either, and the branch that keeps the
    // old rows runs.
    const auto records = total ? ReadTickets(kCurrentAlert, false) : std::nullopt;
    if (records) {
        // The rows are marked, refreshed and then swept instead of being cleared, so selection and
        // expanded summaries survive. With 7, 8 and 9 listed and 8, 9 and 10 read, 10 is appended
        // and 7 is removed.
        for (int row = 0; row < FCurrentModel->TicketCount(); ++row) {
            FCurrentModel->SetTicketCell(row, col_UpdateFlag, 0);
        }
        for (const TTicketRecord& record : *records) {
            const int row = FCurrentModel->FindOrAddTicket(record.TicketNo);
            // Starting from the present cells keeps those that FillTicketRow does not set, such as
            // the management time written after an edit.
            TAlertRow cells = FCurrentModel->Ticket(row);
            FillTicketRow(cells, record, true);
            FCurrentModel->SetTicket(row, cells);
            if (record.State == kStateGeneration) {
                ++fresh;
            }
        }
        // Tickets no longer open leave the list.
        for (int row = FCurrentModel->TicketCount() - 1; row >= 0; --row) {
            // The loop runs from the last row to the first, because RemoveTicket moves later rows
            // up and a forward loop would skip the one after a removed row. The reference must not
            // be used after the removal.
            const TAlertRow& cells = FCurrentModel->Ticket(row);
            if (cells[col_IsToday].toBool() && cells[col_UpdateFlag].toInt() == 0) {
                FCurrentModel->RemoveTicket(row);
            }
        }
    } else {
        // The list keeps what it holds; its untouched tickets still count.
        for (int row = 0; row < FCurrentModel->TicketCount(); ++row) {
            fresh += FCurrentModel->Ticket(row)[col_State].toInt() == kStateGeneration ? 1 : 0;
        }
    }
    if (manager != nullptr) {
        manager->SetNewAlertCount(fresh);
    }
    FillTimeChart(*FCurrentModel);
}

void TFM_AlertLogView::LoadFixedTickets(const QDate& Day) {
    // Another day has other tickets, so this list starts empty, while the current list is updated
    // in place.
    FFixedModel->Clear();
    const QString table = TableNames::Dated(QStringLiteral("Alert_"), Day);
    QString error;
    // There are three outcomes: no value if the check itself failed, false for a missing table and
    // true for an existing one. An empty table name counts as missing without asking the database.
    const std::optional<bool> exists =
        table.isEmpty() ? std::optional<bool>(false) : FHooks.Database->TableExists(table, &error);
    if (!exists || !*exists) {
        // A day the server kept no tickets for: an empty list, no error for the operator.
        LogLoad(QStringLiteral("LoadAlertTickets"),
                exists ? QStringLiteral("no alert table of %1").arg(Day.toString(Qt::ISODate)) : error);
        PieChart()->setTitle(TotalCountText(0));
        PieSeries1->clear();
        ResetTimeChart();
        return;
    }
    const std::optional<qint64> total = LoadMessageSummary(table);
    // The list is already empty here, so a failed count and a table without tickets end alike,
    // with an empty hour chart.
    if (!total || *total == 0) {
        ResetTimeChart();
        return;
    }
    if (const auto records = ReadTickets(table, true)) {
        for (const TTicketRecord& record : *records) {
            const int row = FFixedModel->FindOrAddTicket(record.TicketNo);
            TAlertRow cells;
            FillTicketRow(cells, record, false);
            FFixedModel->SetTicket(row, cells);
        }
    }
    FillTimeChart(*FFixedModel);
}

// Fills the same seven cells as the child row that the editor reports after a save, so loaded and
// newly added summaries look alike. The other cells stay invalid.
TAlertRow TFM_AlertLogView::SummaryRow(const TSummaryRecord& Record) {
    TAlertRow row;
    row[col_SNo] = Record.SNo;
    row[col_UpdatetIme] = Record.UpdateTime;
    row[col_MgmtTime] = DateTimeText(Record.MgmtTime);
    row[col_Person] = Record.UserID;
    row[col_State] = Record.MailStone;
    row[col_StateMsg] = TFM_AlertEditor::GetStateName(Record.MailStone);
    row[col_Management] = Record.Descript;
    return row;
}

void TFM_AlertLogView::LoadAlertMgmtData(const QDate& Day) {
    const QString ticketTable = TableNames::Dated(QStringLiteral("Alert_"), Day);
    const QString summaryTable = TableNames::Dated(QStringLiteral("AlertMgmt_"), Day);
    // The tickets that still take summaries, then their summaries: two reads of one table each.
    std::set<qint64> open;
    TKroQuery tickets(*FHooks.Database, QStringLiteral("read the open tickets of a day"));
    if (!(tickets.Prepare(QStringLiteral("SELECT TicketNo FROM [TableName] WHERE State < 4"), ticketTable) &&
          tickets.Exec())) {
        LogLoad(QStringLiteral("LoadAlertMgmtData"), tickets.LastError());
        return;
    }
    while (tickets.Next()) {
        open.insert(tickets.Value(0).toLongLong());
    }
    TKroQuery q(*FHooks.Database, QStringLiteral("read the management summaries of a day"));
    if (!(q.Prepare(QStringLiteral("SELECT TicketNo, SNo, SaveTime, MgmtTime, MGMTUSER_ID, MailStone, Descript "
                                   "FROM [TableName] ORDER BY TicketNo, SNo"),
                    summaryTable) &&
          q.Exec())) {
        LogLoad(QStringLiteral("LoadAlertMgmtData"), q.LastError());
        return;
    }
    std::vector<TSummaryRecord> summaries;
    while (q.Next()) {
        TSummaryRecord s{q.Value(0).toLongLong(), q.Value(1).toInt(), DateTimeText(q.Value(2)), q.Value(3),
                         q.Value(4).toString(),   q.Value(5).toInt(), q.Value(6).toString()};
        // Summaries of tickets in state 4 or above are dropped. The rest is collected first and
        // enters the model after the query has been read to its end.
        if (open.count(s.TicketNo) != 0) {
            summaries.push_back(std::move(s));
        }
    }
    for (const TSummaryRecord& s : summaries) {
        const int row = FFixedModel->FindTicket(s.TicketNo);
        // A row below 0 means that the ticket is not in the list, for instance because
        // kFixedTicketFilter left it out.
        if (s.SNo == 0 || row < 0 || FFixedModel->HasChild(row, s.SNo)) {
            continue;
        }
        FFixedModel->AddChild(row, SummaryRow(s));
    }
}

void TFM_AlertLogView::LoadCurrentAlertMgmtData() {
    // The summaries live in the table of each ticket's day: one read per ticket, all reads before the list
    // changes.
    std::vector<TSummaryRecord> summaries;
    // Two open tickets can belong to different days and so to different summary tables, which is
    // why one query cannot serve the whole list. The reference to the row stays valid because the
    // model does not change in this loop.
    for (int row = 0; row < FCurrentModel->TicketCount(); ++row) {
        const TAlertRow& ticket = FCurrentModel->Ticket(row);
        const QDate day = DayNumberToDate(ticket[col_Date].toLongLong());
        const QString table = TableNames::Dated(QStringLiteral("AlertMgmt_"), day);
        TKroQuery q(*FHooks.Database, QStringLiteral("read the management summaries of a ticket"));
        if (!(q.Prepare(QStringLiteral("SELECT SNo, MgmtTime, MGMTUSER_ID, MailStone, Descript FROM [TableName] "
                                       "WHERE TicketNo=:pTicketNo ORDER BY SNo"),
                        table) &&
              q.Bind(QStringLiteral("pTicketNo"), ticket[col_No]) && q.Exec())) {
            LogLoad(QStringLiteral("LoadCurrentAlertMgmtData - 2"),
                    QStringLiteral("Month : %1 / %2").arg(day.toString(QStringLiteral("yyyyMMdd")), q.LastError()));
            // A failed read costs just this ticket's summaries; the loop goes on with the next
            // ticket.
            continue;
        }
        while (q.Next()) {
            summaries.push_back(TSummaryRecord{ticket[col_No].toLongLong(), q.Value(0).toInt(),
                                               ticket[col_UpdatetIme].toString(), q.Value(1), q.Value(2).toString(),
                                               q.Value(3).toInt(), q.Value(4).toString()});
        }
    }
    for (const TSummaryRecord& s : summaries) {
        const int row = FCurrentModel->FindTicket(s.TicketNo);
        // Rows of the current list survive a reload with their children. Without HasChild a
        // refresh would append the same summaries again, including the one the editor has just
        // added.
        if (s.SNo == 0 || row < 0 || FCurrentModel->HasChild(row, s.SNo)) {
            continue;
        }
        FCurrentModel->AddChild(row, SummaryRow(s));
    }
}

// ---- Charts ---------------------------------------------------------------------------------------------------

int TFM_AlertLogView::TimeChartAxisMax(int Highest) {
    // Leaves headroom above the highest bar: 12 gives 12 + 3 + 1 = 16, and 100 gives 111. The
    // margin of 20 stays for 0 and for more than 300, so an empty chart ends at 21.
    int margin = 20;
    if (Highest >= 1 && Highest <= 10) {
        margin = 1;
    } else if (Highest >= 11 && Highest <= 50) {
        margin = 3;
    } else if (Highest >= 51 && Highest <= 99) {
        margin = 5;
    } else if (Highest >= 100 && Highest <= 300) {
        margin = 10;
    }
    return Highest + margin + 1;
}

void TFM_AlertLogView::ResetTimeChart() {
    for (int hour = 0; hour < kHours; ++hour) {
        Series1->replace(hour, 0);
    }
    SetTimeAxis(0);
}

int TFM_AlertLogView::TimeChartTickStep(int AxisMax) {
    // The smallest of 1, 2, 5, 10, 20, 50 ... that puts at most ten steps on the axis.
    for (int scale = 1;; scale *= 10) {
        for (const int step : {1, 2, 5}) {
            // With ten steps allowed, a top of 21 rejects 1 (reaching 10) and 2 (reaching 20) and
            // takes 5 (reaching 50). The product is formed in 64 bits, so a large scale does not
            // overflow it.
            if (static_cast<qint64>(step) * scale * kMaxTimeChartSteps >= AxisMax) {
                return step * scale;
            }
        }
    }
}

void TFM_AlertLogView::SetTimeAxis(int Highest) {
    // Range and tick interval come from the same top value and must change together, otherwise a
    // higher axis would keep the dense ticks of a lower one.
    const int top = TimeChartAxisMax(Highest);
    FLeftAxis->setRange(0, top);
    FLeftAxis->setTickInterval(TimeChartTickStep(top));
}

void TFM_AlertLogView::FillTimeChart(const TAlertTreeModel& Model) {
    std::vector<int> counts(kHours, 0);
    for (int row = 0; row < Model.TicketCount(); ++row) {
        const TAlertRow& ticket = Model.Ticket(row);
        const int code = ticket[col_LogCode].toInt();
        bool counted = true;
        // The filter works on the rows already in the model and needs no query. tfHW also looks at
        // the log type; the other filters go by the log code alone.
        switch (FFilter) {
        case tfHW:
            counted = ticket[col_LogType].toInt() == 2 && code == 1;
            break;
        case tfNoResponse:
            counted = code == 2;
            break;
        case tfSleep:
            counted = code == 5;
            break;
        case tfDisconnect:
            counted = code == 3;
            break;
        case tfAll:
            break;
        }
        // Whole-number division: 3599 falls in hour 0 and 3600 in hour 1. A time of 86400 would
        // give 24 and is dropped by the range check below.
        const int hour = ticket[col_LogTimeNo].toInt() / 3600;
        if (counted && hour >= 0 && hour < kHours) {
            ++counts[static_cast<std::size_t>(hour)];
        }
    }
    for (int hour = 0; hour < kHours; ++hour) {
        Series1->replace(hour, counts[static_cast<std::size_t>(hour)]);
    }
    // counts has 24 entries even without tickets, so max_element has an element to point to and
    // gives 0 for an empty list.
    SetTimeAxis(*std::max_element(counts.begin(), counts.end()));
}

// The choice touches the hour chart alone; the lists and the pie keep showing the unfiltered
// tickets. FFilter stays set, so later loads fill the chart by it too.
void TFM_AlertLogView::SetTimeFilter(TTimeFilter Filter) {
    FFilter = Filter;
    ResetTimeChart();
    FillTimeChart(ModelOf(ActiveList()));
}

std::vector<int> TFM_AlertLogView::HourCounts() const {
    std::vector<int> counts;
    for (int hour = 0; hour < kHours; ++hour) {
        // Read back from the bars and not from the tickets, so the numbers are those shown after
        // filtering.
        counts.push_back(static_cast<int>(Series1->at(hour)));
    }
    return counts;
}

int TFM_AlertLogView::AxisMax() const {
    return static_cast<int>(FLeftAxis->max());
}

QStringList TFM_AlertLogView::AxisTickLabels() const {
    QStringList labels;
    const double step = FLeftAxis->tickInterval();
    // The labels are worked out from the anchor and the interval: a top of 21 with a step of 5
    // gives 0, 5, 10, 15 and 20. A step of 0 ends the loop at once instead of letting it run
    // forever.
    for (double value = FLeftAxis->tickAnchor(); step > 0 && value <= FLeftAxis->max(); value += step) {
        labels << QString::number(value);
    }
    return labels;
}

QStringList TFM_AlertLogView::PieLabels() const {
    QStringList labels;
    for (const QPieSlice* slice : PieSeries1->slices()) {
        labels << slice->label();
    }
    return labels;
}

std::vector<double> TFM_AlertLogView::PieValues() const {
    std::vector<double> values;
    for (const QPieSlice* slice : PieSeries1->slices()) {
        values.push_back(slice->value());
    }
    return values;
}

// ---- Operator actions -----------------------------------------------------------------------------------------

void TFM_AlertLogView::PC_AlertChange(int Index) {
    ui->PC_Alert->update();
    // The tabs share the charts, so a change of tab loads again to make the charts match the list
    // now shown.
    RefreshAlerts(Index);
}

void TFM_AlertLogView::DateChanged() {
    const QDate day = ui->DE_Date->date();
    // The date field and the refresh button both lead here. Comparing with FLastDate tells a new
    // day, which is loaded, from a repeated request for the same one.
    if (day != FLastDate) {
        FLastDate = day;
        RefreshAlerts(ui->PC_Alert->currentIndex());
    } else if (day == Today()) {
        // Today's tickets still change; a past day stays as loaded.
        RefreshAlerts(ui->PC_Alert->currentIndex());
    }
}

void TFM_AlertLogView::UpdateMenuState(const QTreeView* List) {
    const QModelIndex focused = List->currentIndex();
    const TAlertTreeModel& model = ModelOf(List);
    bool enabled = false;
    if (const TAlertRow* row = model.RowAt(focused)) {
        enabled = (*row)[col_State].toInt() != kStateAutoRelease;
        // For a summary both rows count: one in state 1 under a ticket in state 4 does not enable
        // the action. TFM_AlertEditor::Execute refuses the same cases.
        if (focused.parent().isValid()) {
            const TAlertRow* ticket = model.RowAt(focused.parent());
            enabled = enabled && ticket != nullptr && (*ticket)[col_State].toInt() != kStateAutoRelease;
        }
    }
    // The operator is looked up afresh, so a change of login takes effect the next time the state
    // is worked out.
    const TUserObj* op = Operator();
    MN_AddMgmtSmry->setEnabled(enabled && op != nullptr && op->IsAdmin());
}

bool TFM_AlertLogView::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::FocusIn && (Watched == ui->TL_CurrentAlert || Watched == ui->TL_Alert)) {
        UpdateMenuState(static_cast<QTreeView*>(Watched));
    }
    // The event is passed on and not consumed, so the list still handles its focus itself.
    return QWidget::eventFilter(Watched, Event);
}

void TFM_AlertLogView::ShowContextMenu(QTreeView* List, const QPoint& At) {
    // Worked out again just before the menu opens, since the operator may have changed since the
    // last selection change.
    UpdateMenuState(List);
    PopupMenu1->popup(List->viewport()->mapToGlobal(At));
}

void TFM_AlertLogView::ApplyRowChange(TAlertTreeModel& Model, qint64 TicketNo, const TAlertRowChange& Change) {
    // The ticket is looked up by number because its row may have moved since the editor opened. If
    // it is gone, there is nothing to change.
    const int row = Model.FindTicket(TicketNo);
    if (row < 0) {
        return;
    }
    if (Change.RemoveTicketRow) {
        // After the removal this row number belongs to the next ticket or to none, so the method
        // must return before the cells below are written.
        Model.RemoveTicket(row);
        return;
    }
    if (Change.NewChild) {
        Model.AddChild(row, *Change.NewChild);
    }
    for (const auto& [column, value] : Change.TicketCells) {
        Model.SetTicketCell(row, column, value);
    }
}

void TFM_AlertLogView::AddMgmtSummary() {
    // The menu and the double-click both come here. The action's state carries the check of row
    // and operator, and FEditing refuses a second editor while one is open.
    if (!MN_AddMgmtSmry->isEnabled() || FEditing) {
        return;
    }
    QTreeView* list = ActiveList();
    TAlertTreeModel& model = ModelOf(list);
    const QModelIndex focused = list->currentIndex();
    const TAlertRow* focusedRow = model.RowAt(focused);
    if (focusedRow == nullptr) {
        return;
    }
    const bool child = focused.parent().isValid();
    // Copies: the rows may change while the editor is open (its commit reports the change).
    const TAlertRow ticket = child ? *model.RowAt(focused.parent()) : *focusedRow;
    const std::optional<TAlertRow> summary = child ? std::optional<TAlertRow>(*focusedRow) : std::nullopt;
    // Set before Execute, whose modal loop goes on handling events: a refresh that arrives
    // meanwhile then finds FEditing set and loads nothing.
    FEditing = true;
    TAlertManager* manager = Manager();
    int count = manager != nullptr ? manager->GetNewAlertCount() : 0;
    const int oldState = ticket[col_State].toInt();
    const qint64 ticketNo = ticket[col_No].toLongLong();
    const bool current = list == ui->TL_CurrentAlert;
    // The callback runs inside this call, after the commit, so it may capture model by reference.
    // It gets the ticket number and not the row.
    const int newState = TFM_AlertEditor::Execute(
        this, current, summary ? &*summary : nullptr, ticket,
        [this, &model, ticketNo](const TAlertRowChange& Change) { ApplyRowChange(model, ticketNo, Change); },
        FHooks.Editor);
    // Moving from Generation to Hold turns a count of 5 into 4; moving back turns 4 into 5. On the
    // fixed tab this is what corrects the count, because the reload below does not read the open
    // tickets. On the current tab LoadCurrentTickets counts afresh.
    if (newState != -1 && newState != oldState) {
        if (oldState == kStateGeneration) {
            --count;
        }
        if (newState == kStateGeneration) {
            ++count;
        }
    }
    if (manager != nullptr) {
        manager->SetNewAlertCount(count);
    }
    // Must be cleared before the reload, which would otherwise load nothing.
    FEditing = false;
    RefreshAlerts(ui->PC_Alert->currentIndex());
}

bool TFM_AlertLogView::ExportCSV(const QTreeView& List, const QString& FileName, QString* Error) {
    const QAbstractItemModel* model = List.model();
    const QHeaderView* header = List.header();
    std::vector<int> columns;
    // The columns are collected in the order on screen, so a column the operator has dragged
    // stands at the same place in the file.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!List.isColumnHidden(column)) {
            columns.push_back(column);
        }
    }
    QStringList captions;
    for (int column : columns) {
        captions << CsvField(model->headerData(column, Qt::Horizontal).toString().trimmed());
    }
    QString text = captions.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    // A std::function gives the lambda a name by which it can call itself. Summaries follow
    // directly below their ticket and use the same columns.
    const std::function<void(const QModelIndex&)> writeRows = [&](const QModelIndex& Parent) {
        for (int row = 0; row < model->rowCount(Parent); ++row) {
            for (int column : columns) {
                text += CsvField(model->index(row, column, Parent).data().toString()) + QLatin1Char(',');
            }
            text += QStringLiteral("\r\n");
            // The children are asked for at column 0, even if that column is hidden, because
            // rowCount reports none for the others.
            const QModelIndex first = model->index(row, 0, Parent);
            if (model->hasChildren(first)) {
                writeRows(first);
            }
        }
    };
    writeRows(QModelIndex());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed export
    // leaves an existing file as it was. Errors of the writes also make commit fail, so one check
    // at the end is enough.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *Error = file.errorString();
        return false;
    }
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of names and
    // messages outside ASCII.
    file.write("\xEF\xBB\xBF");
    file.write(text.toUtf8());
    if (!file.commit()) {
        *Error = file.errorString();
        return false;
    }
    return true;
}

void TFM_AlertLogView::BTN_ExportClick() {
    QTreeView* list = ActiveList();
    // An empty list gives a beep and no file. rowCount without a parent counts tickets, not
    // summaries.
    if (list->model()->rowCount() == 0) {
        FHooks.Beep();
        return;
    }
    if (FHooks.Exporter == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_AlertLogView.BTN_ExportClick"), QStringLiteral("no exporter"));
        return;
    }
    QString name = (list == ui->TL_Alert ? QStringLiteral("AlertLog") : QStringLiteral("CurrentAlertLog")) +
                   ui->DE_Date->date().toString(QStringLiteral("(yyMMdd)"));
    const TVisibleColumns visible(*list);
    QString error;
    const int result = FHooks.Exporter->ExportTreeList(name, visible, false, &error);
    // With efCSV the file is written here by ExportCSV and then opened in the text editor. A
    // result of 0 shows the exporter's error text; for other values nothing more is done here.
    if (result == efCSV) {
        if (!ExportCSV(*list, name, &error)) {
            WriteExceptionLog(LogError, QStringLiteral("TFM_AlertLogView.ExportCSV"), error);
            FHooks.MessageBox(error);
            return;
        }
        FHooks.OpenInTextEditor(name);
    } else if (result == 0) {
        FHooks.MessageBox(error);
    }
}

void TFM_AlertLogView::BTN_SoundOnClick() {
    if (TAlertManager* manager = Manager()) {
        // The new state is derived from the manager and not from the button. ShowSoundState then
        // sets the button from the manager, so the two agree even if there is no manager.
        manager->SetSoundOn(!manager->GetSoundOn());
    }
    ShowSoundState();
}

std::unique_ptr<IAlertView> MakeAlertLogView(QWidget* Screen, QWidget* Sheet) {
    return std::make_unique<TFM_AlertLogView>(Screen, Sheet);
}

// Stores the factory in ConsoleServices, through which the view is created and handed out as an
// IAlertView. The factory's image and manage object are not used for this view.
void RegisterAlertLogView() {
    ConsoleServices().Factories.AlertView = [](QWidget* Screen, QWidget* Sheet, const QImage&, TManageObj*) {
        return MakeAlertLogView(Screen, Sheet);
    };
}

} // namespace kro::console
