/*
 * Shows a device's last hour of traffic as one small chart per port, laid out in a grid chosen by
 * the port count. SetDevice empties the charts, fills in the stored previous hour and asks the
 * server for the current one; the answer arrives later in ApplyCurrentHour, and Timer1Timer
 * repeats the ask through Refresh to append new minutes. FLastTime, the last minute drawn, links
 * one answer to the next. Painting is held back by BeginUpdate and released in batches by
 * EndUpdateLater and DrawSome, so every begun update needs exactly one end.
 */
#include "console/views/UF_TrafficTrendAllPort.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMDevices.h"
#include "console/services/U_ConsoleServices.h"
#include "console/views/UF_TrafficTrend.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>

namespace kro::console {

namespace {
// The line-card records of the chassis block: the card's port count at offset 39 of slot's 111 bytes from 166.
constexpr int kCardPortCountBase = 205;
constexpr int kCardRecordSize = 111;
constexpr int kCardMaxPorts = 64;
constexpr int kLabelInterval = 2;
// Over this many ports a device's charts are not touched (a count no switch has).
constexpr int kResetLimit = 100;
// Counted in ticks of the one-second FTimer, and only while the server link is up.
constexpr int kTicksPerRefresh = 60;
// From this age in minutes on, the server's hour is drawn as zeros instead of its counts.
constexpr int kStaleMinutes = 60;
// A current hour that takes longer than this is said to be awaited.
constexpr int kWaitNoticeMs = 1000;
// Charts drawn anew per turn of the event loop: each turn's repaint covers only these, so that the window answers
// between them.
constexpr int kChartsPerTurn = 6;

} // namespace

// Counts without a case of their own fall through to the two ranges and then to 5 by 5, which is
// also the grid for 0 ports. Rows and columns are at least 2, so Layout can divide by them.
TChartGrid ChartGridFor(int PortCount) {
    switch (PortCount) {
    case 4:
        return {2, 2};
    case 6:
        return {2, 3};
    case 8:
        return {4, 2};
    case 10:
    case 12:
        return {3, 4};
    case 20:
        return {5, 4};
    case 26:
    case 28:
    case 29:
    case 30:
        return {6, 5};
    default:
        break;
    }
    if (PortCount >= 44 && PortCount <= 48) {
        return {8, 6};
    }
    if (PortCount >= 50 && PortCount <= 56) {
        return {8, 7};
    }
    return {5, 5};
}

// FSources is declared before FHourRequest in the class, so it is already filled when the request
// copies it; swapping the two members would hand over an empty set of sources.
TFM_TrafficTrendPort::TFM_TrafficTrendPort(QWidget* Parent, TTrafficSources Sources)
    : QWidget(Parent), FSources(std::move(Sources)), FHourRequest(FSources, this) {
    setObjectName(QStringLiteral("FM_TrafficTrendPort"));
    FNotice = new QLabel(this);
    FNotice->setObjectName(QStringLiteral("La_Notice"));
    FNotice->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #202020; padding: 2px 6px; }"));
    FNotice->hide();
    // A single shot with no interval runs once the waiting events are handled, which lets input
    // and repaints in between two batches of charts.
    FDrawTimer.setSingleShot(true);
    FDrawTimer.setInterval(0);
    connect(&FDrawTimer, &QTimer::timeout, this, &TFM_TrafficTrendPort::DrawSome);
    FWaitNotice.setSingleShot(true);
    FWaitNotice.setInterval(kWaitNoticeMs);
    connect(&FWaitNotice, &QTimer::timeout, this, [this] {
        // SetDevice cancels a request without stopping this timer, so the notice must check that
        // something is still awaited.
        if (FHourRequest.Running()) {
            SetNotice(QStringLiteral("Waiting for the server's current hour..."));
        }
    });
    for (int port = 1; port <= kCharts; ++port) {
        TFM_TrafficTrend* chart = TFM_TrafficTrend::CreateTrend(this, this, port, true, TGraphType::gt_1Min,
                                                                QStringLiteral("Port # %1").arg(port), true, false);
        // The host is looked up at the call, not here, because the view's top-level window can
        // change after construction. A window that is no IPortInfoHost ignores the request.
        chart->OnPortInfo = [this](int Port) {
            if (auto* host = dynamic_cast<IPortInfoHost*>(window())) {
                TPortInfoRecord record;
                record.Device = FDevice;
                record.Number = Port;
                record.Slot = FSlotNo;
                host->ShowPortInfo(record);
            }
        };
        chart->hide();
        FCharts[static_cast<std::size_t>(port - 1)] = chart;
    }
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TFM_TrafficTrendPort::Timer1Timer);
    FTimer.start();
}

TFM_TrafficTrendPort::~TFM_TrafficTrendPort() = default;

// Reuses the sheet's layout when it has one, since a widget takes only one. Without a sheet the
// view has no parent, opens as a window of its own and is the caller's to delete.
TFM_TrafficTrendPort* TFM_TrafficTrendPort::CreateInSheet(QWidget*, QWidget* Sheet, TTrafficSources Sources) {
    auto* view = new TFM_TrafficTrendPort(Sheet, std::move(Sources));
    if (Sheet != nullptr) {
        auto* layout = Sheet->layout() != nullptr ? Sheet->layout() : new QVBoxLayout(Sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    view->show();
    return view;
}

// Ports count from 1 and the array from 0; a port outside 1 to kCharts gives null.
TFM_TrafficTrend* TFM_TrafficTrendPort::Chart(int Port) const {
    return Port >= 1 && Port <= kCharts ? FCharts[static_cast<std::size_t>(Port - 1)] : nullptr;
}

// Decides how TrafficRate reads the counts: as bytes turned into bits, or as plain counts per
// second.
bool TFM_TrafficTrendPort::OwnKind() const {
    return FDevice != nullptr && FDevice->IsTVEDevice();
}

// Returns 0 whenever there is nothing to chart: no device, no traffic gathering, a chassis without
// a chosen slot, or a block too short for the card's record. The callers then hide all charts and
// ask for nothing.
int TFM_TrafficTrendPort::PortCount() const {
    if (FDevice == nullptr || (!FDevice->IsTVEDevice() && (FDevice->SNMPOptions & kGatherTRAF) == 0)) {
        return 0;
    }
    if (!FDevice->IsBackboneModel()) {
        return FDevice->GetPortCount();
    }
    // Must come before the offset is computed: a negative slot would wrap round in the unsigned
    // arithmetic.
    if (FSlotNo < 0) {
        return 0;
    }
    // Slot 2 gives 205 + 111 x 2 = 427, so the count is read from bytes 427 to 430 and the block
    // must hold at least 431.
    const std::size_t at = kCardPortCountBase + static_cast<std::size_t>(kCardRecordSize) * FSlotNo;
    const std::vector<std::uint8_t>& block = FDevice->ChassisBlock;
    if (at + 4 > block.size()) {
        return 0;
    }
    // A damaged block gives no more ports than a card can have.
    return std::clamp(qFromLittleEndian<qint32>(block.data() + at), 0, kCardMaxPorts);
}

// A card with 64 ports still gets only kCharts charts; loops over FCharts use this bound, not
// PortCount.
int TFM_TrafficTrendPort::ChartsInUse() const {
    return std::min(PortCount(), kCharts);
}

void TFM_TrafficTrendPort::SetSlotNo(int Slot) {
    FSlotNo = Slot;
    SetDevice(FDevice);
}

// Sets both before loading, so that a change of device and slot costs one load instead of two, and
// no request goes out for the new slot on the old device.
void TFM_TrafficTrendPort::SetDeviceSlot(TKRODevice* Device, int Slot) {
    FSlotNo = Slot;
    SetDevice(Device);
}

// Also serves as a full reload for the same device, as SetSlotNo uses it. The device must be
// stored before PortCount is asked, because the count is taken from FDevice and FSlotNo.
void TFM_TrafficTrendPort::SetDevice(TKRODevice* Device) {
    // The resize handler is off while the charts are filled, and on again also when the request throws.
    struct TLayoutOff {
        bool& Enabled;
        explicit TLayoutOff(bool& Flag) : Enabled(Flag) { Enabled = false; }
        ~TLayoutOff() { Enabled = true; }
    } layoutOff(FLayoutEnabled);
    // No busy notice to the main form: nothing here waits, and disabling the main window around it would only cost
    // the whole window a state change and a repaint.
    FDevice = Device;
    // Drops an unanswered request of the previous device, whose block would otherwise land in the
    // new device's charts. It also clears Running, without which LoadCurrentHour would return at
    // once.
    FHourRequest.Cancel();
    SetNotice(QString());
    const bool traffic = Device != nullptr && (Device->IsTVEDevice() || (Device->SNMPOptions & kGatherTRAF) != 0);
    // The charts are emptied and given the previous hour in one update each.
    const int charts = std::min(PortCount(), kCharts);
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->BeginUpdate();
    }
    ResetCharts();
    // One time serves both halves, so the previous hour ends where the current one begins even if
    // the clock passes a minute in between.
    const QDateTime now = FSources.Now();
    if (traffic && charts > 0) {
        LoadPreviousHour(now);
    }
    for (int p = 0; p < charts; ++p) {
        // Pairs with the BeginUpdate above; the drawing itself waits for DrawSome.
        EndUpdateLater(p);
    }
    if (traffic) {
        if (charts > 0) {
            LoadCurrentHour(false, now);
        }
        FTimer.start();
    } else {
        FTimer.stop();
    }
}

// Empties and titles the charts in use, then lays all of them out with any zoom undone.
void TFM_TrafficTrendPort::ResetCharts() {
    const int count = PortCount();
    if (count > kResetLimit) {
        return;
    }
    // No minute of the current hour is drawn yet, so a following Refresh starts at minute 0.
    FLastTime = -1;
    const bool chassis = FDevice != nullptr && FDevice->IsBackboneModel();
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    const bool code102 = FDevice != nullptr && FDevice->ModelCode() == 102;
    for (int k = 0; k < std::min(count, kCharts); ++k) {
        TFM_TrafficTrend* chart = FCharts[static_cast<std::size_t>(k)];
        chart->Clear();
        QString title = QStringLiteral("Port # %1").arg(k + 1);
        if (chassis) {
            // Titles on a chassis card count from 0: the first chart reads Port # 0, though its
            // port number is still 1.
            title = QStringLiteral("Port # %1").arg(k);
        } else if (wireless) {
            if (k == 0) {
                title = code102 ? QStringLiteral("ETH0") : QStringLiteral("WAN");
            } else if (k == 1) {
                title = code102 ? QStringLiteral("ETH1") : QStringLiteral("WAN #2");
            } else if (k <= 9) {
                // The index, not the place on the page, sets the title: index 2 reads NIC 3.
                // Layout shows only the indexes that ShownOnWireless accepts.
                title = QStringLiteral("NIC %1").arg(k + 1);
            } else if (k == 10) {
                title = QStringLiteral("2.4 GHz");
            } else if (k == 11) {
                title = QStringLiteral("5.0 GHz");
            } else if (k == 12) {
                title = QStringLiteral("5.0 GHz # 2");
            }
        }
        chart->SetChartTitle(title);
    }
    Layout(true);
}

// Reads FDevice unchecked, so call it only once the device is known to be a wireless model, as
// Layout does.
bool TFM_TrafficTrendPort::ShownOnWireless(int Index) const {
    return Index == 0 || Index == 10 || Index == 11 || (Index == 1 && FDevice->ModelCode() == 102);
}

// With Reset every chart goes back to its cell; without it, as on a resize, a zoomed chart keeps
// covering the view. Charts beyond the port count are unzoomed and hidden.
void TFM_TrafficTrendPort::Layout(bool Reset) {
    const int count = PortCount();
    TChartGrid grid = ChartGridFor(count);
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    if (wireless) {
        grid.Columns = 5;
    }
    // Whole-pixel cells: a width of 1003 over 5 columns gives 200 each and leaves 3 pixels free at
    // the right edge.
    const int cellH = height() / grid.Rows;
    const int cellW = width() / grid.Columns;
    int placed = 0;
    for (int k = 0; k < kCharts; ++k) {
        TFM_TrafficTrend* chart = FCharts[static_cast<std::size_t>(k)];
        const bool shown = k < count && (!wireless || ShownOnWireless(k));
        if (!shown) {
            chart->Unzoom();
            chart->hide();
            continue;
        }
        // Wireless charts close the gaps left by hidden ones: indexes 0, 10 and 11 take cells 0, 1
        // and 2. Elsewhere the cell is the index, so with 5 columns index 7 stands in row 1,
        // column 2.
        const int cell = wireless ? placed++ : k;
        const QRect rect((cell % grid.Columns) * cellW, (cell / grid.Columns) * cellH, cellW, cellH);
        if (!Reset && chart->Zoomed() && chart->ID() == FZoomed) {
            // The chart fills the view now, but has to learn its new cell for when it is restored.
            chart->SetKeptRect(rect);
            chart->setGeometry(this->rect());
        } else {
            chart->Unzoom();
            chart->setGeometry(rect);
        }
        chart->show();
    }
    if (Reset) {
        FZoomed = -1;
    }
}

bool TFM_TrafficTrendPort::Drawing() const {
    return std::any_of(FPendingEnds.cbegin(), FPendingEnds.cend(), [](int N) { return N > 0; });
}

// Counts the ends owed per chart, because a second update can begin before the first is drawn, for
// instance when the server answers quickly after SetDevice.
void TFM_TrafficTrendPort::EndUpdateLater(int Chart) {
    ++FPendingEnds[static_cast<std::size_t>(Chart)];
    if (!FDrawTimer.isActive()) {
        FDrawTimer.start();
    }
}

void TFM_TrafficTrendPort::DrawSome() {
    int drawn = 0;
    // Goes over all charts, not just those in use: after a switch to a device with fewer ports,
    // the others may still be owed an end.
    for (std::size_t p = 0; p < FCharts.size() && drawn < kChartsPerTurn; ++p) {
        if (FPendingEnds[p] == 0) {
            continue;
        }
        // Pays all owed ends in one turn, so the chart counts once towards the batch. With 57
        // charts waiting, batches of 6 take 10 turns.
        for (; FPendingEnds[p] > 0; --FPendingEnds[p]) {
            FCharts[p]->EndUpdate();
        }
        ++drawn;
    }
    if (Drawing()) {
        FDrawTimer.start();
    }
}

// The notice lies over the bottom left corner (the page may be wider than its window): the charts keep their
// cells, so that showing it lays nothing out.
void TFM_TrafficTrendPort::PlaceNotice() {
    const QSize size = FNotice->sizeHint().boundedTo(this->size());
    FNotice->setGeometry(0, height() - size.height(), size.width(), size.height());
    // The label was created before the charts and would lie beneath them without this.
    FNotice->raise();
}

// An empty text hides the notice. The label is placed anew each time because its size follows the
// text.
void TFM_TrafficTrendPort::SetNotice(const QString& Text) {
    FNotice->setText(Text);
    FNotice->setVisible(!Text.isEmpty());
    PlaceNotice();
}

void TFM_TrafficTrendPort::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    PlaceNotice();
    if (FLayoutEnabled) {
        Layout(false);
    }
}

void TFM_TrafficTrendPort::ChartZoomChanged(bool Zoomed, int Chart) {
    FZoomed = Zoomed ? Chart : -1;
}

// Fills the part of the 60 minutes that lies before the current hour. At 10:25 it adds 09:26 to
// 09:59, 34 points, and the current hour's minutes 0 to 25 add the other 26. At minute 59 there is
// nothing to add.
void TFM_TrafficTrendPort::LoadPreviousHour(const QDateTime& At) {
    const QDateTime before = At.addSecs(-3600);
    const int minute = At.time().minute();
    const int charts = ChartsInUse();
    const bool own = OwnKind();
    const std::optional<THourBlock> block =
        ReadStoredHour(FSources, FDevice->DEVICE_ID, FDevice->IsBackboneModel() ? FSlotNo + 1 : -1, before.date(),
                       before.time().hour());
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->BeginUpdate();
    }
    for (int m = minute + 1; m < kTrafficMinutes; ++m) {
        const QString label = TrafficMinuteLabel(before.time().hour(), m);
        for (int p = 0; p < charts; ++p) {
            // Without a stored hour zeros are added, so that the charts still span the full hour.
            const double up = block ? TrafficRate(block->Up(m, p + 1), own) : 0;
            const double down = block ? TrafficRate(block->Down(m, p + 1), own) : 0;
            FCharts[static_cast<std::size_t>(p)]->AddPoint(label, kLabelInterval, up, down);
        }
    }
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->EndUpdate();
    }
}

// Does nothing while an earlier ask is open. No minutes are lost by that: FLastTime moves only
// when an answer is drawn, so a later refresh picks up from there.
void TFM_TrafficTrendPort::LoadCurrentHour(bool Refresh, const QDateTime& At) {
    if ((FSources.Closing && FSources.Closing()) || FDevice == nullptr || FHourRequest.Running()) {
        return;
    }
    // Started before the request, because Start can fail at once and call the handler, which stops
    // this timer again.
    FWaitNotice.start();
    // Asks with slot + 1 first and with the plain slot as the second try; for a whole switch,
    // where FSlotNo is -1, that is 0 and then -1.
    FHourRequest.Start(FDevice->DEVICE_ID, FSlotNo + 1, FSlotNo,
                       [this, Refresh, At](const std::optional<THourBlock>& Block, const QString& Failure) {
                           FWaitNotice.stop();
                           if (!Block) {
                               // The charts stay as they are.
                               SetNotice(QStringLiteral("The current hour could not be had: ") + Failure + '.');
                               return;
                           }
                           SetNotice(QString());
                           ApplyCurrentHour(Refresh, At, *Block);
                       });
}

// Appends the answered minutes up to the server's own minute. A refresh first removes as many old
// points as it adds, which keeps the length of the charts.
void TFM_TrafficTrendPort::ApplyCurrentHour(bool Refresh, const QDateTime& At, const THourBlock& Block) {
    const int charts = ChartsInUse();
    const bool own = OwnKind();
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->BeginUpdate();
    }
    int hour = At.time().hour();
    int minute = At.time().minute();
    // Stays above kStaleMinutes when the header says the server has no data, so zeros are drawn
    // under the local clock's hour and minute.
    int age = 100;
    const THourHeader header = Block.Header();
    if (header.Hour != -1) {
        // Both stamps are in minutes, so the difference is the age of the server's data; 60 or
        // more draws zeros.
        age = TrafficStamp(At) - header.Stamp;
        hour = header.Hour;
        // The minute comes from the reply and bounds the loops below, so it is held within 0 to
        // 59.
        minute = std::clamp(header.Minute, 0, kTrafficMinutes - 1);
    }
    int first = 0;
    if (Refresh) {
        // With FLastTime 25 and a server minute of 27, first is 26: two points go and two come.
        // After minute 59 it starts over at 0.
        first = FLastTime + 1 > 59 ? 0 : FLastTime + 1;
        for (int m = first; m <= minute; ++m) {
            for (int p = 0; p < charts; ++p) {
                FCharts[static_cast<std::size_t>(p)]->DeleteFirstPoint();
            }
        }
    }
    const bool stale = age >= kStaleMinutes;
    for (int m = first; m <= minute; ++m) {
        const QString label = TrafficMinuteLabel(hour, m);
        for (int p = 0; p < charts; ++p) {
            const double up = stale ? 0 : TrafficRate(Block.Up(m, p + 1), own);
            const double down = stale ? 0 : TrafficRate(Block.Down(m, p + 1), own);
            FCharts[static_cast<std::size_t>(p)]->AddPoint(label, kLabelInterval, up, down);
        }
    }
    FLastTime = minute;
    for (int p = 0; p < charts; ++p) {
        EndUpdateLater(p);
    }
}

void TFM_TrafficTrendPort::Refresh() {
    if (FDevice != nullptr) {
        LoadCurrentHour(true, FSources.Now());
    }
}

// Ticks without a link are not counted, so the count resumes where it stopped once the link is
// back.
void TFM_TrafficTrendPort::Timer1Timer() {
    if (!FSources.Connected || !FSources.Connected()) {
        return;
    }
    if (++FTick >= kTicksPerRefresh) {
        FTick = 0;
        Refresh();
    }
}

} // namespace kro::console
