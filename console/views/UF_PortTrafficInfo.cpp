/*
 * Shows one switch port's traffic in a modal dialog, as a chart by the minute and a chart of
 * five-minute points over a day, and lets an administrator edit the port's description. Tab, date
 * and refresh signals meet in PC_TrafficChange, which cancels the pending request, locks the pages
 * and starts the load for the current page. Stored hours come from the database, while the running
 * hour comes through FHourRequest, whose reply redraws or completes the chart. A day is read in
 * one go but applied from a zero timer, so LoadDay, ApplyDayRows and FinishDay form a chain
 * sharing the timer, the rows and the running sums. A description reaches the device object and
 * the port widget only after the database has stored it.
 */
#include "console/views/UF_PortTrafficInfo.h"

#include "ui_UF_PortTrafficInfo.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "console/views/UF_TrafficTrend.h"

#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/ui/LumaGradient.h"
#include "common/ui/LumaSwitchPort.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTabBar>

#include <algorithm>

namespace kro::console {

namespace {
// Tab positions in PC_Traffic, so they must follow the order of the sheets in the form. The hourly
// and year pages are hidden by the constructor and have no branch in PC_TrafficChange.
constexpr int kPageMinute = 0;
constexpr int kPageDay = 1;
constexpr int kPageHourly = 2;
constexpr int kPageHosts = 3;
constexpr int kPageYear = 4;
constexpr int kMinuteLabels = 2;
constexpr int kDayLabels = 5;
// One point per five minutes: 24 * 60 / 5 = 288.
constexpr int kDayPoints = 288;
// Day rows applied per turn of the event loop, so that Esc is seen between them.
constexpr std::size_t kDayRowsPerTurn = 2;

// Sets the options' flag for the window's lifetime, also when it throws.
class TBusyNoticeOff {
public:
    explicit TBusyNoticeOff(const TTrafficSources& Sources) : FSources(Sources) { Set(true); }
    ~TBusyNoticeOff() { Set(false); }
    TBusyNoticeOff(const TBusyNoticeOff&) = delete;
    TBusyNoticeOff& operator=(const TBusyNoticeOff&) = delete;

private:
    void Set(bool Off) {
        if (FSources.SetBusyNoticeOff) {
            FSources.SetBusyNoticeOff(Off);
        }
    }
    // A reference, so the sources must outlive the guard.
    const TTrafficSources& FSources;
};
} // namespace

// Builds the widgets and empty charts; no traffic is read until FormShow. The initialisers after
// FSources must use that member, because the parameter Sources has been moved from.
TFM_TrafficInfo::TFM_TrafficInfo(QWidget* Owner, const QString& Caption, int Port, QWidget* SwitchPort,
                                 TKRODevice* Device, int Slot, TTrafficSources Sources)
    : QDialog(Owner), ui(std::make_unique<Ui::TFM_TrafficInfo>()), FSources(std::move(Sources)), FDevice(Device),
      FSwitchPort(SwitchPort), FPortNo(Port), FHourRequest(FSources, this) {
    ui->setupUi(this);
    FNotice = new QLabel(this);
    FNotice->setObjectName(QStringLiteral("La_Notice"));
    FNotice->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #202020; padding: 2px 6px; }"));
    FNotice->hide();
    layout()->addWidget(FNotice);
    setWindowTitle(Caption);
    // Only a backbone model gets its slot set here, and a negative Slot becomes 0. The rest of the
    // code takes FSlotNo >= 0 to mean that traffic is kept by slot.
    if (FDevice != nullptr && FDevice->IsBackboneModel()) {
        FSlotNo = std::max(Slot, 0);
    }
    if (FDevice != nullptr) {
        FDescript = FDevice->GetPortDescript(FPortNo);
    }
    // FormCreate: the two charts fill their sheets.
    FMinuteChart =
        TFM_TrafficTrend::CreateTrend(nullptr, ui->TS_Traffic_1, 0, false, TGraphType::gt_1Min, QString(), false, true);
    ui->TS_Traffic_1->layout()->addWidget(FMinuteChart);
    FDayChart = TFM_TrafficTrend::CreateTrend(nullptr, ui->TS_Traffic_2, 0, false, TGraphType::gt_5MinAvg, QString(),
                                              false, true);
    ui->TS_Traffic_2->layout()->addWidget(FDayChart);
    ui->PC_Traffic->setTabVisible(kPageHourly, false);
    ui->PC_Traffic->setTabVisible(kPageYear, false);
    // A first, wider test; FormShow narrows it to own switches that are not backbone models.
    ui->PC_Traffic->setTabVisible(kPageHosts, FDevice != nullptr && FDevice->IsIPMEnabled());
    {
        const QSignalBlocker quiet(ui->DE_Date);
        ui->DE_Date->setDate(FSources.Now().date());
    }
    ui->EB_Descript->setMaxLength(kDescriptLength);
    // The table keeps 20 characters of a description: the edit says so before and while the operator types.
    const QString limit = QStringLiteral("at most %1 characters").arg(kDescriptLength);
    ui->EB_Descript->setPlaceholderText(limit);
    ui->EB_Descript->setToolTip(QStringLiteral("A port description takes ") + limit + QLatin1Char('.'));
    ShowDescriptLength();
    ui->Bevel1->installEventFilter(this);
    // Connected after the tabs and fields are set up, so that hiding a tab or setting the date
    // above cannot start a load. TE_Time is not connected here: a new time counts from the next
    // refresh.
    connect(ui->PC_Traffic, &QTabWidget::currentChanged, this, &TFM_TrafficInfo::PC_TrafficChange);
    connect(ui->Btn_Refresh, &QPushButton::clicked, this, &TFM_TrafficInfo::PC_TrafficChange);
    connect(ui->DE_Date, &QDateEdit::dateChanged, this, &TFM_TrafficInfo::PC_TrafficChange);
    connect(ui->EB_Descript, &QLineEdit::textChanged, this, &TFM_TrafficInfo::EB_DescriptPropertiesChange);
    connect(ui->BTN_Apply, &QPushButton::clicked, this, &TFM_TrafficInfo::BTN_ApplyClick);
}

TFM_TrafficInfo::~TFM_TrafficInfo() {
    if (FDayTimer != 0) {
        killTimer(FDayTimer);
    }
}

// Blocks until the dialog closes. The guard is declared before the form and so is destroyed after
// it, which keeps the flag set while the form is torn down. The form works on its own copy of
// Sources.
void TFM_TrafficInfo::Execute(const QString& Caption, QWidget* Owner, int Port, QWidget* SwitchPort, TKRODevice* Device,
                              int Slot, TTrafficSources Sources) {
    const TBusyNoticeOff busy(Sources);
    TFM_TrafficInfo form(Owner, Caption, Port, SwitchPort, Device, Slot, Sources);
    form.exec();
}

// Without a device the ID is -1, which LoadDay takes as nothing to read.
int TFM_TrafficInfo::SwitchID() const {
    return FDevice != nullptr ? FDevice->DEVICE_ID : -1;
}

bool TFM_TrafficInfo::OwnKind() const {
    // One rate rule for every own switch, chassis included, as the server's replies have it.
    return FDevice != nullptr && FDevice->IsTVEDevice();
}

QString TFM_TrafficInfo::SwitchPortDescript() const {
    return FDevice != nullptr ? FDevice->GetPortDescript(FPortNo) : QString();
}

// Changes the objects in memory only; storing the text is up to BTN_ApplyClick. The cast gives
// null for a missing or different kind of widget, which is then left alone.
void TFM_TrafficInfo::SetSwitchPortDescript(const QString& Text) {
    if (FDevice != nullptr) {
        FDevice->SetPortDescript(FPortNo, Text);
    }
    if (auto* port = qobject_cast<ports::TCustomPort*>(FSwitchPort)) {
        port->SetDescript(Text);
    }
}

void TFM_TrafficInfo::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog gets a show event each time it is shown again, but the first load must run once.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// Fills the minute page and the description when the dialog first appears. ShowMinutes must come
// before LoadCurrentHour, because it records the time and age with which the reply redraws the
// chart. Until that reply, only the tail of the previous hour is drawn.
void TFM_TrafficInfo::FormShow() {
    ui->PC_Traffic->setCurrentIndex(kPageMinute);
    // Without an IsAdmin callback the operator counts as no administrator and the edit stays
    // disabled.
    ui->EB_Descript->setEnabled(FSources.IsAdmin && FSources.IsAdmin());
    const QDateTime now = FSources.Now();
    ui->TE_Time->setTime(now.time());
    ShowMinutes(now, 0);
    LoadCurrentHour();
    // OwnKind goes first because it is false for a null FDevice, which keeps the two calls after
    // it from dereferencing null.
    const bool hosts = OwnKind() && !FDevice->IsBackboneModel() && FDevice->IsIPMEnabled();
    ui->PC_Traffic->setTabVisible(kPageHosts, hosts);
    if (hosts && ConsoleServices().Factories.HostViewForDevice) {
        THostViewPlace place;
        place.Owner = this;
        place.Sheet = ui->TS_IPList;
        place.Port = FPortNo;
        place.DeviceID = FDevice->DEVICE_ID;
        FHostView = ConsoleServices().Factories.HostViewForDevice(place);
        if (FHostView != nullptr) {
            FHostView->SetFindButtonVisible(false);
            FHostView->MoveShowPhoneNoTo(FHostView->RefreshButtonLeft());
        }
    }
    // The database is asked only when the device object had no text. What it returns is also put
    // into the device and the port, since the edit is filled from there below.
    if (FDescript.isEmpty()) {
        if (std::optional<QString> stored = ReadDescript()) {
            FDescript = *stored;
            SetSwitchPortDescript(*stored);
        }
    }
    {
        // Blocked so that filling the edit does not pass for typing and touch BTN_Apply. The
        // length display therefore has to be refreshed by hand afterwards.
        const QSignalBlocker quiet(ui->EB_Descript);
        ui->EB_Descript->setText(SwitchPortDescript());
    }
    ShowDescriptLength();
}

// Gives no value when the database or device is missing, the query fails or the port has no row.
// None of these is reported, and the description then simply stays empty.
std::optional<QString> TFM_TrafficInfo::ReadDescript() {
    TKroDatabase* db = FSources.Database ? FSources.Database() : nullptr;
    if (db == nullptr || FDevice == nullptr) {
        return std::nullopt;
    }
    TKroQuery q(*db, QStringLiteral("read a port description"));
    if (!q.Prepare(QStringLiteral("SELECT Desc_1 FROM PortDescript WHERE (Device_ID=:pDevice_ID) AND "
                                  "(Port_No=:pPort_No)")) ||
        !q.Bind(QStringLiteral("pDevice_ID"), FDevice->DEVICE_ID) || !q.Bind(QStringLiteral("pPort_No"), FPortNo) ||
        !q.Exec() || !q.Next()) {
        return std::nullopt;
    }
    return q.Value(0).toString();
}

// Appends the minutes after At's minute from a stored hour. With Clear the chart is emptied first
// and the hour before At is used: At 14:20 gives 13:21 to the end of that hour, while without
// Clear it gives 14:21 onwards. If the hour is not stored, the same minutes are added as zeros, so
// the time axis keeps its length.
void TFM_TrafficInfo::LoadHour(bool Clear, const QDateTime& At) {
    if (FDevice == nullptr) {
        return;
    }
    QDateTime hour = At;
    if (Clear) {
        FMinuteChart->Clear();
        // Moves the date along with the hour: 00:10 becomes 23:10 of the day before, so the right
        // day is read.
        hour = At.addSecs(-3600);
    }
    const int minute = At.time().minute();
    const std::optional<THourBlock> block =
        ReadStoredHour(FSources, FDevice->DEVICE_ID, StoredSlot(), hour.date(), hour.time().hour());
    FMinuteChart->BeginUpdate();
    const bool own = OwnKind();
    for (int m = minute + 1; m < kTrafficMinutes; ++m) {
        FMinuteChart->AddPoint(TrafficMinuteLabel(hour.time().hour(), m), kMinuteLabels,
                               block ? TrafficRate(block->Up(m, FPortNo), own) : 0,
                               block ? TrafficRate(block->Down(m, FPortNo), own) : 0);
    }
    FMinuteChart->EndUpdate();
}

// Asks for the running hour. FCurrentAnswered tells a request still open from one answered without
// a block: the first draws nothing for this hour, the second draws zeros.
void TFM_TrafficInfo::LoadCurrentHour() {
    if (FDevice == nullptr) {
        return;
    }
    FCurrentAnswered = false;
    FCurrent.reset();
    // Both tries ask for the slot + 1, the slot the port's stored hours are kept under (StoredSlot); the all-port
    // view retries with the slot itself.
    FHourRequest.Start(FDevice->DEVICE_ID, FSlotNo + 1, FSlotNo + 1,
                       [this](const std::optional<THourBlock>& Block, const QString& Failure) {
                           FCurrentAnswered = true;
                           FCurrent = Block;
                           SetNotice(Block ? QString()
                                           : QStringLiteral("The current hour could not be had: ") + Failure + '.');
                           // Draws the whole minute chart again for the time last shown, now that
                           // AddCurrentHour has an answer to work with.
                           ShowMinutes(FMinutesAt, FMinutesAge);
                       });
}

void TFM_TrafficInfo::SetNotice(const QString& Text) {
    FNotice->setText(Text);
    FNotice->setVisible(!Text.isEmpty());
}

// Appends the running hour from minute 0. With a block stamped 14:20, minutes 0 to 20 come from
// the block and the rest of the hour is filled with zeros. Without a block, zeros run up to the
// clock's minute and stop there.
void TFM_TrafficInfo::AddCurrentHour() {
    if (FDevice == nullptr || !FCurrentAnswered) {
        return;
    }
    const std::optional<THourBlock>& block = FCurrent;
    FMinuteChart->BeginUpdate();
    const QTime clock = FSources.Now().time();
    int hour = clock.hour();
    int minute = clock.minute();
    // The block's own stamp goes before the console's clock, as the two may differ; an hour of -1
    // means there is no stamp. The minute is clamped because it bounds the reads from the block,
    // whereas the hour only goes into labels.
    if (block && block->Header().Hour != -1) {
        hour = block->Header().Hour;
        minute = std::clamp(block->Header().Minute, 0, kTrafficMinutes - 1);
    }
    const bool own = OwnKind();
    for (int m = 0; m <= minute; ++m) {
        FMinuteChart->AddPoint(TrafficMinuteLabel(hour, m), kMinuteLabels,
                               block ? TrafficRate(block->Up(m, FPortNo), own) : 0,
                               block ? TrafficRate(block->Down(m, FPortNo), own) : 0);
    }
    if (block) {
        for (int m = minute + 1; m < kTrafficMinutes; ++m) {
            FMinuteChart->AddPoint(TrafficMinuteLabel(hour, m), kMinuteLabels, 0, 0);
        }
    }
    FMinuteChart->EndUpdate();
}

// Age is how many whole clock hours At lies before now, 0 being the running hour. For age 0 at
// 14:20 the chart gets 13:21 to the end of that hour, then 14:00 onwards from AddCurrentHour. The
// outer BeginUpdate and EndUpdate enclose the pairs in the methods called, so these calls must
// stay balanced.
void TFM_TrafficInfo::ShowMinutes(const QDateTime& At, qint64 Age) {
    FMinutesAt = At;
    FMinutesAge = Age;
    FMinuteChart->BeginUpdate();
    if (Age > 0) {
        LoadHour(true, At);
        LoadHour(false, At);
    } else if (Age == 0) {
        FMinuteChart->Clear();
        LoadHour(true, At);
        AddCurrentHour();
    } else if (Age == -1) {
        FMinuteChart->Clear();
        AddCurrentHour();
        LoadHour(false, At);
    } else {
        FMinuteChart->Clear();
        LoadHour(false, At);
        LoadHour(false, At);
    }
    FMinuteChart->EndUpdate();
}

// Turns a five-minute sum into a rate per second, 300 being 5 * 60, with a factor of 8 for own
// switches. A sum of 3000 gives 10, or 80 for an own switch. Zero and negative sums give 0.
double TFM_TrafficInfo::DayRate(qint64 Sum) const {
    if (Sum <= 0) {
        return 0;
    }
    const double perSecond = static_cast<double>(Sum) / 300.0;
    return OwnKind() ? perSecond * 8 : perSecond;
}

// Minutes 0 to LastMinute of an hour into the five-minute points: every fifth minute closes a point with the sums
// so far and starts the next sums with its own counts.
void TFM_TrafficInfo::AddFiveMinutes(const THourBlock& Block, int Hour, int LastMinute) {
    for (int i = 0; i <= LastMinute; ++i) {
        const qint64 up = Block.Up(i, FPortNo);
        const qint64 down = Block.Down(i, FPortNo);
        if (i % 5 != 4) {
            FSumUp += up;
            FSumDown += down;
            continue;
        }
        // The point's index is counted from midnight: hour 2, minute 9 gives (120 + 9) / 5 = 25,
        // the point labelled 02:05.
        FDayChart->SetPoint((Hour * 60 + i) / 5, DayRate(FSumUp), DayRate(FSumDown));
        // The sums are members, so the counts of an hour's last minute carry over into the first
        // point of the next block. Blocks must therefore be added in order of hour.
        FSumUp = up;
        FSumDown = down;
    }
}

// Starts loading a day and returns before the rows are applied. The wait cursor and the chart
// update opened here are closed in FinishDay, so each way out of a load has to end there.
void TFM_TrafficInfo::LoadDay(const QDate& Day) {
    if (FDayTimer != 0) {
        killTimer(FDayTimer);
        FDayTimer = 0;
    }
    FDayRows.clear();
    FDayNext = 0;
    FDay = Day;
    FSumUp = FSumDown = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FDayChart->BeginUpdate();
    FDayChart->Clear();
    if (SwitchID() == -1 || FPortNo == -1) {
        FinishDay();
        return;
    }
    // All 288 points are laid down as zeros first, because AddFiveMinutes sets points by index.
    // Hours without a row stay at zero.
    for (int i = 0; i < kDayPoints; ++i) {
        FDayChart->AddPoint(QTime(0, 0).addSecs(i * 300).toString(QStringLiteral("hh:mm")), kDayLabels, 0, 0);
    }
    const QString table = TrafficTableOf(Day, FSlotNo >= 0);
    TKroDatabase* db = FSources.Database ? FSources.Database() : nullptr;
    // Without a database or a table for the day the zeros stand. The timer is started all the
    // same, and its first turn finds no rows and finishes the day.
    if (db != nullptr && !table.isEmpty() && FSources.TableExists(table)) {
        ui->PC_Traffic->setTabText(kPageDay, QStringLiteral("   5 Min Averages - ") +
                                                 Day.toString(QStringLiteral("yyyy.MM.dd   ")));
        TKroQuery q(*db, QStringLiteral("read a day of port traffic"));
        // The slot condition and the binding of pSlotNo depend on the same test and must change
        // together. ORDER BY HH is needed because the sums carry from hour to hour.
        const QString where = FSlotNo >= 0 ? QStringLiteral(" WHERE (ID = :pID) AND (SlotNo = :pSlotNo)")
                                           : QStringLiteral(" WHERE ID =:pID");
        if (q.Prepare(QStringLiteral("SELECT HH, Traffic FROM [TableName]") + where + QStringLiteral(" ORDER BY HH"),
                      table) &&
            q.Bind(QStringLiteral("pID"), SwitchID()) &&
            (FSlotNo < 0 || q.Bind(QStringLiteral("pSlotNo"), StoredSlot())) && q.Exec()) {
            while (q.Next()) {
                // Rows are copied out so that the query is done with before the event loop runs
                // again.
                FDayRows.push_back({q.Value(0).toInt(), q.Value(1).toByteArray()});
            }
        } else {
            WriteExceptionLogText(QStringLiteral("FM_TrafficInfo.LoadDay"),
                                  table + QStringLiteral(" : ") + q.LastError());
        }
    }
    // The rows are applied from the event loop, so that Esc can stop the day.
    FDayTimer = startTimer(0);
}

void TFM_TrafficInfo::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() != FDayTimer) {
        QDialog::timerEvent(Event);
        return;
    }
    ApplyDayRows();
}

// Applies at most two rows per turn, so 24 rows take 12 turns, with key presses handled in
// between. The turn that takes the last row, or finds FStop set, also finishes the day.
void TFM_TrafficInfo::ApplyDayRows() {
    for (std::size_t n = 0; n < kDayRowsPerTurn && FDayNext < FDayRows.size() && !FStop; ++n) {
        const TDayRow& row = FDayRows[FDayNext++];
        QString error;
        // Keeps the point index within the chart: hour 23, minute 59 gives 287, the last one.
        if (row.Hour < 0 || row.Hour > 23) {
            continue;
        }
        if (std::optional<THourBlock> block = THourBlock::FromBlob(row.Traffic, &error)) {
            AddFiveMinutes(*block, row.Hour, kTrafficMinutes - 1);
        } else {
            // A block that cannot be read is logged and its points stay at zero; the remaining
            // hours are still applied.
            WriteExceptionLogText(
                QStringLiteral("FM_TrafficInfo.LoadDay"),
                QStringLiteral("%1 hour %2 : %3").arg(TrafficTableOf(FDay, FSlotNo >= 0)).arg(row.Hour).arg(error));
        }
    }
    if (FStop || FDayNext >= FDayRows.size()) {
        FinishDay();
    }
}

// Ends a day that was completed, stopped or had nothing to read. The running hour is added only
// for today and only if Esc was not pressed. DayLoaded marks the end of the stored rows and does
// not wait for the running hour's reply.
void TFM_TrafficInfo::FinishDay() {
    if (FDayTimer != 0) {
        killTimer(FDayTimer);
        FDayTimer = 0;
    }
    FDayRows.clear();
    FDayChart->EndUpdate();
    QApplication::restoreOverrideCursor();
    if (!FStop && FDay == FSources.Now().date()) {
        LoadCurrentHourDay();
    }
    SetPagesEnabled(true);
    Q_EMIT DayLoaded();
}

// Completes today's chart with the hour still running, using the same request object as the minute
// page. If the request fails, the stored points remain and the notice gives the reason.
void TFM_TrafficInfo::LoadCurrentHourDay() {
    if (FDevice == nullptr) {
        return;
    }
    FHourRequest.Start(FDevice->DEVICE_ID, FSlotNo + 1, FSlotNo + 1,
                       [this](const std::optional<THourBlock>& Block, const QString& Failure) {
                           if (!Block) {
                               SetNotice(QStringLiteral("The current hour could not be had: ") + Failure + '.');
                               return;
                           }
                           FDayChart->BeginUpdate();
                           const QTime clock = FSources.Now().time();
                           int hour = clock.hour();
                           int minute = clock.minute();
                           if (Block->Header().Hour != -1) {
                               // Here the hour is clamped too, because it goes into the point
                               // index and not just into a label.
                               hour = std::clamp(Block->Header().Hour, 0, 23);
                               minute = std::clamp(Block->Header().Minute, 0, kTrafficMinutes - 1);
                           }
                           // The sums still hold what the last stored row left over, which must
                           // not leak into this hour's first point.
                           FSumUp = FSumDown = 0;
                           AddFiveMinutes(*Block, hour, minute);
                           FDayChart->EndUpdate();
                       });
}

void TFM_TrafficInfo::SetPagesEnabled(bool Enabled) {
    const int active = ui->PC_Traffic->currentIndex();
    for (int page : {kPageMinute, kPageDay, kPageHosts}) {
        // The current tab stays enabled even while loading: Qt moves to another tab when the
        // current one is disabled, which would fire currentChanged and start a further load.
        ui->PC_Traffic->setTabEnabled(page, Enabled || page == active);
    }
    ui->DE_Date->setEnabled(Enabled);
    ui->Btn_Refresh->setEnabled(Enabled);
}

// Reloads the current page after a change of tab or date, or a refresh. The pages are locked until
// the load is over, so that no second one starts in the middle of a day.
void TFM_TrafficInfo::PC_TrafficChange() {
    const int page = ui->PC_Traffic->currentIndex();
    ui->La_Time->setVisible(page == kPageMinute);
    ui->TE_Time->setVisible(page == kPageMinute);
    ui->Btn_Refresh->setVisible(page == kPageMinute);
    FStop = false;
    // Dropped before anything new is drawn, since a late reply would redraw the minute chart or
    // write into the day chart.
    FHourRequest.Cancel();
    SetNotice(QString());
    SetPagesEnabled(false);
    const QDateTime now = FSources.Now();
    if (page == kPageMinute) {
        const QDate day = ui->DE_Date->date();
        const int hour = ui->TE_Time->time().hour();
        const QDateTime at(day, QTime(hour, ui->TE_Time->time().minute()));
        // Counts hours across midnight and ignores the minutes: 00:05 today against 23:50
        // yesterday gives 1, and 14:05 against the same time gives 15.
        const qint64 age = (now.date().toJulianDay() * 24 + now.time().hour()) - (day.toJulianDay() * 24 + hour);
        // Keeps ShowMinutes from drawing the previous answer; the new request is sent after it.
        FCurrentAnswered = false;
        ShowMinutes(at, age);
        // Only these two ages draw the running hour, so the others need no request.
        if (age == 0 || age == -1) {
            LoadCurrentHour();
        }
    } else if (page == kPageDay) {
        LoadDay(ui->DE_Date->date());
        return; // the day ends with the pages enabled again
    } else if (page == kPageHosts && FHostView != nullptr) {
        FHostView->LoadHostList(0, QString());
    }
    SetPagesEnabled(true);
}

// Keeps FDescript equal to the edit. Apply is offered only while the text differs from what the
// device holds, so typing the old text back disables it again.
void TFM_TrafficInfo::EB_DescriptPropertiesChange() {
    const QString text = ui->EB_Descript->text();
    if (text != FDescript) {
        FDescript = text;
    }
    ui->BTN_Apply->setEnabled(FDescript != SwitchPortDescript());
    ShowDescriptLength();
}

void TFM_TrafficInfo::ShowDescriptLength() {
    const qsizetype used = ui->EB_Descript->text().size();
    const bool full = used >= kDescriptLength;
    // A full edit takes no more keys; the count in red tells why.
    ui->La_DescriptLength->setText(full ? QStringLiteral("%1/%1 full").arg(kDescriptLength)
                                        : QStringLiteral("%1/%2").arg(used).arg(kDescriptLength));
    ui->La_DescriptLength->setStyleSheet(full ? QStringLiteral("color: rgb(200, 0, 0); font-weight: bold;")
                                              : QString());
}

// Stores the description, then updates the device and the port. The button goes off at once and,
// whatever the outcome, comes back only when the text is edited.
void TFM_TrafficInfo::BTN_ApplyClick() {
    ui->BTN_Apply->setEnabled(false);
    // The edit limits typing, but FDescript can also have come from the device or the database, so
    // its length is checked here as well.
    if (FDescript.size() > kDescriptLength) {
        FSources.ShowMessage(QStringLiteral("A port description takes at most %1 characters.").arg(kDescriptLength));
        return;
    }
    if (FDevice == nullptr || SwitchPortDescript() == FDescript) {
        return;
    }
    TKroDatabase* db = FSources.Database ? FSources.Database() : nullptr;
    if (db == nullptr) {
        FSources.ShowMessage(QStringLiteral("The port description could not be saved: no database."));
        return;
    }
    // Looks for the port's row to choose between UPDATE and INSERT. If this query fails, nothing
    // is written, as it is then unknown which of the two would be right.
    TKroQuery exists(*db, QStringLiteral("find a port description"));
    const bool asked = exists.Prepare(QStringLiteral("SELECT Desc_1 FROM PortDescript WHERE "
                                                     "(Device_ID=:pDevice_ID) AND (Port_No=:pPort_No)")) &&
                       exists.Bind(QStringLiteral("pDevice_ID"), FDevice->DEVICE_ID) &&
                       exists.Bind(QStringLiteral("pPort_No"), FPortNo) && exists.Exec();
    const bool found = asked && exists.Next();
    exists.Close();
    QString sql;
    if (found) {
        sql = QStringLiteral("UPDATE PortDescript SET Desc_1=:pDesc_1 WHERE (Device_ID=:pDevice_ID) AND "
                             "(Port_No=:pPort_No)");
    } else {
        QStringList lines;
        BuildInsertSQL(lines, QStringLiteral("PortDescript"), QString(), sql,
                       QStringLiteral("Device_ID, Port_No, Desc_1"));
    }
    TKroQuery store(*db, QStringLiteral("store a port description"));
    // One set of bindings serves both statements, so the INSERT and the UPDATE must use the same
    // parameter names. An empty statement counts as not saved.
    const bool saved = asked && !sql.isEmpty() && store.Prepare(sql) &&
                       store.Bind(QStringLiteral("pDevice_ID"), FDevice->DEVICE_ID) &&
                       store.Bind(QStringLiteral("pPort_No"), FPortNo) &&
                       store.Bind(QStringLiteral("pDesc_1"), FDescript) && store.Exec();
    if (!saved) {
        const QString reason = !asked ? exists.LastError() : store.LastError();
        FSources.ShowMessage(QStringLiteral("The port description could not be saved.\n") + reason);
        return;
    }
    // Reached only after a successful store, so after a failure the device and the port keep the
    // old text.
    SetSwitchPortDescript(FDescript);
}

// Esc does not close the dialog, as QDialog would do, but asks a running day load to stop.
// ApplyDayRows sees the flag on its next turn, and PC_TrafficChange clears it before a new load.
void TFM_TrafficInfo::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        FStop = true;
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// FormPaint: a grey-to-white line under the top row.
bool TFM_TrafficInfo::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ui->Bevel1 && Event->type() == QEvent::Paint) {
        QPainter painter(ui->Bevel1);
        const QRect rect = ui->Bevel1->rect();
        // Covers the bottom three pixel rows: with a height of 10, bottom() is 9 and the line
        // takes rows 7 to 9.
        TLumaGradient::PaintHorizontalRect(painter, 0x808080, 0xFFFFFF, 64,
                                           QRect(rect.left(), rect.bottom() - 2, rect.width(), 3));
        // The event ends here, so Bevel1 does not paint itself over the line.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace kro::console
