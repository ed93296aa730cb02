#pragma once
// The modal window of one switch port: its traffic of the last two hours minute by minute and of a chosen day in
// five-minute steps, the hosts detected behind it, and its description, which an administrator edits and stores
// in PortDescript.

#include "console/views/U_TrafficSources.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class TFM_TrafficInfo;
}

namespace kro::console {

class IHostPage;
class TFM_TrafficTrend;
class TKRODevice;

class TFM_TrafficInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDescriptLength = 20;

    // Slot: the line card of a chassis port (the caller's; 0 when it gives none).
    TFM_TrafficInfo(QWidget* Owner, const QString& Caption, int Port, QWidget* SwitchPort, TKRODevice* Device, int Slot,
                    TTrafficSources Sources = ConsoleTrafficSources());
    ~TFM_TrafficInfo() override;
    // Shows the window modally; the main form's busy notice is off while it is open.
    static void Execute(const QString& Caption, QWidget* Owner, int Port, QWidget* SwitchPort, TKRODevice* Device,
                        int Slot, TTrafficSources Sources = ConsoleTrafficSources());

    TKRODevice* SelectedDevice() const { return FDevice; }
    int SwitchID() const;
    int SlotNo() const { return FSlotNo; }
    int PortNo() const { return FPortNo; }
    const QString& Descript() const { return FDescript; }
    QString SwitchPortDescript() const;
    void SetSwitchPortDescript(const QString& Text);

    void LoadHour(bool Clear, const QDateTime& At);
    void LoadCurrentHour();
    // Starts the day: its rows are applied a few at a time from the event loop (DayLoaded at the end).
    void LoadDay(const QDate& Day);
    void LoadCurrentHourDay();
    bool DayLoading() const { return FDayTimer != 0; }

    TFM_TrafficTrend* MinuteChart() const { return FMinuteChart; }
    TFM_TrafficTrend* DayChart() const { return FDayChart; }
    IHostPage* HostView() const { return FHostView.get(); }
    Ui::TFM_TrafficInfo& Form() const { return *ui; }

public Q_SLOTS:
    void PC_TrafficChange();
    void EB_DescriptPropertiesChange();
    // The description's length beside the edit, in red once the edit is full.
    void ShowDescriptLength();
    void BTN_ApplyClick();

Q_SIGNALS:
    void DayLoaded();

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void timerEvent(QTimerEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TDayRow {
        int Hour = 0;
        QByteArray Traffic;
    };
    void FormShow();
    bool OwnKind() const;
    double DayRate(qint64 Sum) const;
    void AddFiveMinutes(const THourBlock& Block, int Hour, int LastMinute);
    void ApplyDayRows();
    void FinishDay();
    void SetPagesEnabled(bool Enabled);
    int StoredSlot() const { return FSlotNo >= 0 ? FSlotNo + 1 : -1; }
    std::optional<QString> ReadDescript();

    std::unique_ptr<Ui::TFM_TrafficInfo> ui;
    TTrafficSources FSources;
    TKRODevice* FDevice = nullptr;
    QWidget* FSwitchPort = nullptr;
    int FPortNo = -1;
    int FSlotNo = -1;
    QString FDescript;
    bool FStop = false;
    bool FShown = false;
    TFM_TrafficTrend* FMinuteChart = nullptr;
    TFM_TrafficTrend* FDayChart = nullptr;
    std::unique_ptr<IHostPage> FHostView;
    // The day being applied.
    std::vector<TDayRow> FDayRows;
    std::size_t FDayNext = 0;
    QDate FDay;
    qint64 FSumUp = 0;
    qint64 FSumDown = 0;
    int FDayTimer = 0;
};

} // namespace kro::console
