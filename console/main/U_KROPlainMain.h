#pragma once
// The console's main window until the full main form takes its place: the device tree of the device list and a
// line with the server's state, refreshed from the server's live state. It keeps the main form's duties at the
// start and the end: the disconnect notice while the link is down, the window rectangle, the logout.

#include <QMainWindow>
#include <QTimer>

#include <functional>

class QLabel;
class QTreeView;

namespace kro::console {

class TAppOptions;
class TDeviceTreeModel;
class TFM_DisconnecrMsg;
class TeDM;

class TKROPlainMain : public QMainWindow {
    Q_OBJECT
public:
    // Wait: the pause before the logout (300 ms).
    TKROPlainMain(TeDM& DataModule, std::function<void(int Milliseconds)> Wait);
    ~TKROPlainMain() override;

    QTreeView* Tree_Device = nullptr;
    QLabel* La_ServerState = nullptr;
    QTimer RefreshTimer;

    // One refresh: the live state from the server (or the login again when the notice's Retry asked for it),
    // the notice shown or freed as the link goes, and the state line.
    void RefreshTimerTimer();
    // The state line's text.
    QString ServerStateText() const;
    TFM_DisconnecrMsg* DisconnectNotice() const { return FNotice; }

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    TeDM& FDM;
    TAppOptions& FOptions;
    std::function<void(int)> FWait;
    TDeviceTreeModel* FModel = nullptr;
    TFM_DisconnecrMsg* FNotice = nullptr;
    bool FClosed = false;
};

} // namespace kro::console
