#pragma once
// The console's main window after the login: the main screen above, the status bar below (operator, server state,
// version, password button), the window's place kept between runs, and the one receiver of the console bus's
// messages (link state, device states, counters, refresh notices, another login). The front panels, the chassis
// view and the traffic charts reach it as their port-information host. Main thread only.

#include "console/services/FM_DisconnecrMsg.h"
#include "console/services/U_ConsoleServices.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class FM_Main;
}

namespace kro::console {

class TeDM;
class TAppOptions;
class TFM_MainScreen;
class TUser_List;

// What the state line shows of the server: the live-state block of the last 1090 reply and what the console keeps
// beside it.
struct TServerStateView {
    QByteArray Block;           // the 153-byte live-state block (frame offset - 32)
    QString UptimeText;         // the moment the server's monitor started
    std::int64_t ClockSkew = 0; // seconds the server's clock is ahead of this PC's
    bool WithSpoolers = false;  // display mode 3
    bool Compact = false;       // the figures in parentheses left out, for a window too narrow for the whole line
};

// The status bar's server-state line.
QString ServerStateText(const TServerStateView& View);

// The name of a chassis unit kind (the kind byte of a card record); empty outside the table.
QString BackboneUnitKindName(int Kind);

// The traffic window's title for a port (or radio) number of Device; empty when a wireless model has no such
// radio.
QString PortInfoTitle(const TKRODevice& Device, int Number);

class TFM_Main : public QMainWindow, public IPortInfoHost {
    Q_OBJECT
public:
    // FormCreate's work: the window rectangle, the tick time, the main screen made in the client area.
    explicit TFM_Main(TeDM& DataModule, QWidget* Parent = nullptr);
    ~TFM_Main() override; // FormDestroy's: the screen closed (logout) and freed

    TFM_MainScreen* Screen() const { return FScreen; }
    Ui::FM_Main* Form() const { return ui.get(); }
    TFM_DisconnecrMsg* DisconnectNotice() const { return FNotice; }
    bool Busy() const { return FBusy; }

    // The bus's messages, in the order of the message numbers.
    void ShowSyncTick();                                 // 3050 (0, 1)
    void RepaintNode(int DeviceID);                      // 3050 (node, 0)
    void ShowAlertLoad(bool Loaded);                     // 3051
    void SelectMapDevice(int DeviceID);                  // 3084
    void RefreshSelectedDevice(int DeviceID, int State); // 3325
    void SetLinkState(bool Up);                          // 4025
    void ProgressWindow(bool Open);                      // 5027
    void SetShowPhoneNo(bool Show);                      // 5034
    void ShowServerState();                              // 6025
    void SetDeviceCounter(int Counter, int Count);       // 6026
    void EnableMainWindow(int Source, bool Enable);      // 6030
    void RefreshByKind(int Kind, int Flag);              // 6125
    void AnotherUserLogin(quint32 Address);              // 7034

    // The tick's interval tracking (the times are given by the tick); RestartTick takes Now() as the last tick
    // and forgets the longest interval.
    void TrackLongestInterval(const QDateTime& Now);
    void RestartTick();
    qint64 LongestIntervalMs() const { return FLongestMs; }

    // The display mode of the state line (the Tag of La_ServerState): Ctrl + left click steps it 0..3.
    int StateTag() const { return FStateTag; }
    void StepStateTag();

    // The password buttons: true when a new password was stored.
    bool CheckPasswordAge();
    bool BTN_ChangePWClick();

    // IPortInfoHost.
    void ShowPortInfo(const TPortInfoRecord& Record) override;
    void ShowBackboneUnitInfo(const TPortInfoRecord& Record) override;

    // What the tests give instead of the clock and the dialogs.
    std::function<QDate()> Today;
    std::function<QDateTime()> Now;
    std::function<bool(TUser_List& Users)> NewPassword; // CallNewPassword by default
    std::function<bool(TUser_List& Users)> ChangePW;    // CallChangePW by default
    std::function<void(const QString& Caption, const QString& Text)> InfoBox;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ConnectBus();
    void PlaceVersion();
    // The server-state line whole where the bar has room for it, else without the figures in parentheses; the
    // whole line is then the tooltip.
    void FitServerState();
    void FreeNotice();
    TUser_List* Users() const;

    TeDM& FDM;
    TAppOptions& FOptions;
    std::unique_ptr<Ui::FM_Main> ui;
    TFM_MainScreen* FScreen = nullptr;
    // The notice may go with a modal window it was moved over.
    QPointer<TFM_DisconnecrMsg> FNotice;
    bool FBusy = true;
    bool FShown = false;
    bool FClosed = false;
    int FStateTag = 0;
    QString FStateLine;
    QString FStateLineCompact;
    QDateTime FLastTick;
    qint64 FLongestMs = 0;
};

} // namespace kro::console
