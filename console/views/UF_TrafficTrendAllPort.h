#pragma once
// The SNMP summary's "Traffic Trend" page: one small chart per port of the shown device (or of one line card of a
// chassis switch), the last hour minute by minute from the day table and the server's current hour, refreshed
// every 60 seconds while the server link is up.

#include "console/views/U_CurrentHourRequest.h"
#include "console/views/U_TrafficSources.h"

#include <QTimer>
#include <QWidget>

#include <array>

class QLabel;

namespace kro::console {

class TFM_TrafficTrend;
class TKRODevice;

// Rows and columns of the charts for a port count.
struct TChartGrid {
    int Rows = 5;
    int Columns = 5;
};
TChartGrid ChartGridFor(int PortCount);

class TFM_TrafficTrendPort : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCharts = 57;

    explicit TFM_TrafficTrendPort(QWidget* Parent = nullptr, TTrafficSources Sources = ConsoleTrafficSources());
    ~TFM_TrafficTrendPort() override;
    // The view in a sheet of the summary: borderless, filling the sheet, the whole switch.
    static TFM_TrafficTrendPort* CreateInSheet(QWidget* Summary, QWidget* Sheet,
                                               TTrafficSources Sources = ConsoleTrafficSources());

    TKRODevice* Device() const { return FDevice; }
    void SetDevice(TKRODevice* Device);
    int SlotNo() const { return FSlotNo; }
    void SetSlotNo(int Slot);
    void SetDeviceSlot(TKRODevice* Device, int Slot);
    int PortCount() const;
    int LastTime() const { return FLastTime; }
    void SetLastTime(int Minute) { FLastTime = Minute; }
    int ZoomedChart() const { return FZoomed; }
    TFM_TrafficTrend* Chart(int Port) const; // 1 to 57
    QTimer& Timer1() { return FTimer; }

    // The minutes since the last drawn one from the server, added when the server answers.
    void Refresh();
    // The server's current hour is asked and not answered yet.
    bool CurrentHourPending() const { return FHourRequest.Running(); }
    // Filled charts are still being drawn, a few per turn of the event loop.
    bool Drawing() const;
    // What the view says under its charts: a failed current hour, or that the server is being waited for.
    QLabel* Notice() const { return FNotice; }

public Q_SLOTS:
    void BTN_RefreshClick() { Refresh(); }
    void Timer1Timer();
    // A chart zoomed (1) or restored (0).
    void ChartZoomChanged(bool Zoomed, int Chart);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void ResetCharts();
    void Layout(bool Reset);
    void LoadPreviousHour(const QDateTime& At);
    void LoadCurrentHour(bool Refresh, const QDateTime& At);
    void ApplyCurrentHour(bool Refresh, const QDateTime& At, const THourBlock& Block);
    void SetNotice(const QString& Text);
    void PlaceNotice();
    // Ends a chart's update on a later turn, with a few others.
    void EndUpdateLater(int Chart);
    void DrawSome();
    bool OwnKind() const;
    int ChartsInUse() const;
    bool ShownOnWireless(int Index) const;

    TTrafficSources FSources;
    TKRODevice* FDevice = nullptr;
    int FSlotNo = -1;
    int FLastTime = -1;
    int FTick = 0;
    int FZoomed = -1;
    bool FLayoutEnabled = true;
    std::array<TFM_TrafficTrend*, kCharts> FCharts{};
    QTimer FTimer;
    TCurrentHourRequest FHourRequest;
    QLabel* FNotice = nullptr;
    QTimer FWaitNotice;
    QTimer FDrawTimer;
    std::array<int, kCharts> FPendingEnds{};
};

} // namespace kro::console
