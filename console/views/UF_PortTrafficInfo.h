#pragma once
// The modal window of one switch port: its traffic of the last two hours minute by minute and of a chosen day in
// five-minute steps, the hosts detected behind it, and its description, which an administrator edits and stores
// in PortDescript.

#include "console/views/U_CurrentHourRequest.h"
#include "console/views/U_TrafficSources.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QLabel;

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
    // Asks the server's current hour; when it answers, the minute page is drawn again with it in its place.
    void LoadCurrentHour();
    // Starts the day: its rows are applied a few at a time from the event loop (DayLoaded at the end).
    void LoadDay(const QDate& Day);
    void LoadCurrentHourDay();
    bool DayLoading() const { return FDayTimer != 0; }
    // The server's current hour is asked and not answered yet.
    bool CurrentHourPending() const { return FHourRequest.Running(); }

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
    // The minute page for the chosen time At, Age hours before now (negative: later): the table's hours and the
    // server's current hour in their order, the latter once it has answered.
    void ShowMinutes(const QDateTime& At, qint64 Age);
    void AddCurrentHour();
    // Shows a failure under the pages; empty hides it.
    void SetNotice(const QString& Text);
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
    // The minute page drawn last, drawn again when the current hour comes.
    QDateTime FMinutesAt;
    qint64 FMinutesAge = 0;
    TCurrentHourRequest FHourRequest;
    bool FCurrentAnswered = false;
    std::optional<THourBlock> FCurrent;
    QLabel* FNotice = nullptr;
};

} // namespace kro::console
