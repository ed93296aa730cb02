#include "console/views/UF_TrafficTrendAllPort.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMDevices.h"
#include "console/services/U_ConsoleServices.h"
#include "console/views/UF_TrafficTrend.h"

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
constexpr int kTicksPerRefresh = 60;
constexpr int kStaleMinutes = 60;

// Calls the main form's busy notice before and, also when the body throws, after.
class TSNMPWorkScope {
public:
    explicit TSNMPWorkScope(const TTrafficSources& Sources) : FSources(Sources) { Send(false); }
    ~TSNMPWorkScope() { Send(true); }
    TSNMPWorkScope(const TSNMPWorkScope&) = delete;
    TSNMPWorkScope& operator=(const TSNMPWorkScope&) = delete;

private:
    void Send(bool After) {
        if (FSources.SNMPWork) {
            FSources.SNMPWork(2, After);
        }
    }
    const TTrafficSources& FSources;
};
} // namespace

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

TFM_TrafficTrendPort::TFM_TrafficTrendPort(QWidget* Parent, TTrafficSources Sources)
    : QWidget(Parent), FSources(std::move(Sources)) {
    setObjectName(QStringLiteral("FM_TrafficTrendPort"));
    for (int port = 1; port <= kCharts; ++port) {
        TFM_TrafficTrend* chart = TFM_TrafficTrend::CreateTrend(this, this, port, true, TGraphType::gt_1Min,
                                                                QStringLiteral("Port # %1").arg(port), true, false);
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

TFM_TrafficTrend* TFM_TrafficTrendPort::Chart(int Port) const {
    return Port >= 1 && Port <= kCharts ? FCharts[static_cast<std::size_t>(Port - 1)] : nullptr;
}

bool TFM_TrafficTrendPort::OwnKind() const {
    return FDevice != nullptr && FDevice->IsTVEDevice();
}

int TFM_TrafficTrendPort::PortCount() const {
    if (FDevice == nullptr || (!FDevice->IsTVEDevice() && (FDevice->SNMPOptions & kGatherTRAF) == 0)) {
        return 0;
    }
    if (!FDevice->IsBackboneModel()) {
        return FDevice->GetPortCount();
    }
    if (FSlotNo < 0) {
        return 0;
    }
    const std::size_t at = kCardPortCountBase + static_cast<std::size_t>(kCardRecordSize) * FSlotNo;
    const std::vector<std::uint8_t>& block = FDevice->ChassisBlock;
    if (at + 4 > block.size()) {
        return 0;
    }
    // A damaged block gives no more ports than a card can have.
    return std::clamp(qFromLittleEndian<qint32>(block.data() + at), 0, kCardMaxPorts);
}

int TFM_TrafficTrendPort::ChartsInUse() const {
    return std::min(PortCount(), kCharts);
}

void TFM_TrafficTrendPort::SetSlotNo(int Slot) {
    FSlotNo = Slot;
    SetDevice(FDevice);
}

void TFM_TrafficTrendPort::SetDeviceSlot(TKRODevice* Device, int Slot) {
    FSlotNo = Slot;
    SetDevice(Device);
}

void TFM_TrafficTrendPort::SetDevice(TKRODevice* Device) {
    // The resize handler is off while the charts are filled, and on again also when the request throws.
    struct TLayoutOff {
        bool& Enabled;
        explicit TLayoutOff(bool& Flag) : Enabled(Flag) { Enabled = false; }
        ~TLayoutOff() { Enabled = true; }
    } layoutOff(FLayoutEnabled);
    const TSNMPWorkScope work(FSources);
    FDevice = Device;
    const bool traffic = Device != nullptr && (Device->IsTVEDevice() || (Device->SNMPOptions & kGatherTRAF) != 0);
    ResetCharts();
    if (traffic) {
        if (PortCount() > 0) {
            const QDateTime now = FSources.Now();
            LoadPreviousHour(now);
            LoadCurrentHour(false, now);
        }
        FTimer.start();
    } else {
        FTimer.stop();
    }
}

void TFM_TrafficTrendPort::ResetCharts() {
    const int count = PortCount();
    if (count > kResetLimit) {
        return;
    }
    FLastTime = -1;
    const bool chassis = FDevice != nullptr && FDevice->IsBackboneModel();
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    const bool code102 = FDevice != nullptr && FDevice->ModelCode() == 102;
    for (int k = 0; k < std::min(count, kCharts); ++k) {
        TFM_TrafficTrend* chart = FCharts[static_cast<std::size_t>(k)];
        chart->Clear();
        QString title = QStringLiteral("Port # %1").arg(k + 1);
        if (chassis) {
            title = QStringLiteral("Port # %1").arg(k);
        } else if (wireless) {
            if (k == 0) {
                title = code102 ? QStringLiteral("ETH0") : QStringLiteral("WAN");
            } else if (k == 1) {
                title = code102 ? QStringLiteral("ETH1") : QStringLiteral("WAN #2");
            } else if (k <= 9) {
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

bool TFM_TrafficTrendPort::ShownOnWireless(int Index) const {
    return Index == 0 || Index == 10 || Index == 11 || (Index == 1 && FDevice->ModelCode() == 102);
}

void TFM_TrafficTrendPort::Layout(bool Reset) {
    const int count = PortCount();
    TChartGrid grid = ChartGridFor(count);
    const bool wireless = FDevice != nullptr && FDevice->IsWirelessModel();
    if (wireless) {
        grid.Columns = 5;
    }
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
        const int cell = wireless ? placed++ : k;
        const QRect rect((cell % grid.Columns) * cellW, (cell / grid.Columns) * cellH, cellW, cellH);
        if (!Reset && chart->Zoomed() && chart->ID() == FZoomed) {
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

void TFM_TrafficTrendPort::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (FLayoutEnabled) {
        Layout(false);
    }
}

void TFM_TrafficTrendPort::ChartZoomChanged(bool Zoomed, int Chart) {
    FZoomed = Zoomed ? Chart : -1;
}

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
            const double up = block ? TrafficRate(block->Up(m, p + 1), own) : 0;
            const double down = block ? TrafficRate(block->Down(m, p + 1), own) : 0;
            FCharts[static_cast<std::size_t>(p)]->AddPoint(label, kLabelInterval, up, down);
        }
    }
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->EndUpdate();
    }
}

void TFM_TrafficTrendPort::LoadCurrentHour(bool Refresh, const QDateTime& At) {
    if ((FSources.Closing && FSources.Closing()) || FDevice == nullptr) {
        return;
    }
    const std::optional<THourBlock> block = RequestCurrentHour(FSources, FDevice->DEVICE_ID, FSlotNo + 1, FSlotNo);
    if (!block) {
        return;
    }
    const int charts = ChartsInUse();
    const bool own = OwnKind();
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->BeginUpdate();
    }
    int hour = At.time().hour();
    int minute = At.time().minute();
    int age = 100;
    const THourHeader header = block->Header();
    if (header.Hour != -1) {
        age = TrafficStamp(At) - header.Stamp;
        hour = header.Hour;
        minute = std::clamp(header.Minute, 0, kTrafficMinutes - 1);
    }
    int first = 0;
    if (Refresh) {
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
            const double up = stale ? 0 : TrafficRate(block->Up(m, p + 1), own);
            const double down = stale ? 0 : TrafficRate(block->Down(m, p + 1), own);
            FCharts[static_cast<std::size_t>(p)]->AddPoint(label, kLabelInterval, up, down);
        }
    }
    FLastTime = minute;
    for (int p = 0; p < charts; ++p) {
        FCharts[static_cast<std::size_t>(p)]->EndUpdate();
    }
}

void TFM_TrafficTrendPort::Refresh() {
    if (FDevice != nullptr) {
        LoadCurrentHour(true, FSources.Now());
    }
}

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
