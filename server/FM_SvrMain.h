#pragma once
// The server's status window: the start time, the address and port, the two wait times that can be changed
// while the server runs, the log memo of the start (with Debug on), the Shutdown and Close buttons, and the
// tray icon with its menu. It starts the server when it runs and stops it at the Shutdown command or at a stop
// signal (SIGTERM, SIGINT, SIGHUP; it arrives as a WM_SERVER_START_END event).

#include "server/U_ServerRun.h"

#include "common/CU_ThreadHandOver.h"

#include <QEvent>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QMenu;
class QAction;
class QSystemTrayIcon;

namespace Ui {
class TFM_SvrMain;
}

namespace kro {

class TApp_Options;

// Window messages of the status window, numbered as the programs send them.
inline constexpr std::int32_t WM_SERVER_START_END = 0x0401; // WParam 1: start, else stop and close
inline constexpr std::int32_t WM_TRAY_ICON = 0x0404;        // the tray icon's callback
inline constexpr std::int32_t WM_DEBUG_MESSAGE = 0x5220;    // two numbers from another program, for the memo

// A window message delivered to the status window as a Qt event.
class TWindowMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    TWindowMessageEvent(std::int32_t Message, std::int64_t WParam, std::int64_t LParam)
        : QEvent(EventType()), Message(Message), WParam(WParam), LParam(LParam) {}
    const std::int32_t Message;
    const std::int64_t WParam;
    const std::int64_t LParam;
};

class TFM_SvrMain : public QWidget {
    Q_OBJECT
public:
    // Height of the window with the log page shown, and without (after a Ctrl-press).
    static constexpr int kHeightWithLog = 620;
    static constexpr int kHeightWithoutLog = 226;
    static constexpr int kDesignWidth = 521;
    static constexpr int kDesignHeight = 320;
    // More memo lines than this are saved to a file under Log and cleared.
    static constexpr int kMemoLineLimit = 300;
    static constexpr int kTrayTipLength = 127;

    // Parts: what the server run is built with; the window adds its memo as Progress and StopLine.
    explicit TFM_SvrMain(TApp_Options& Options, TServerRunParts Parts = {}, QWidget* Parent = nullptr);
    ~TFM_SvrMain() override;

    // Prepares the window and starts the server; Reload reads the options again.
    void Run(bool Reload);
    void SetStarted(bool Value);
    bool Started() const { return FStarted; }
    void UpdateTrayIcon(const QString& Text);
    void RemoveTrayIcon();
    void UpdateFormPosition();
    void AddMemoLine(const QString& Text);

    // The handlers of the window messages.
    void ServerStartEndMsg(std::int64_t WParam, std::int64_t LParam);
    void TrayIconMessage(int Reason);
    void ShowDebugMessage(std::int64_t WParam, std::int64_t LParam);

    // Event handlers bound to the controls.
    // Throws when the start failed (after showing it); the caller logs it.
    void BTN_StartClick();
    // The stop command; a null Sender is the service manager's stop, which never asks. False when the operator
    // answered No: the server keeps running.
    bool BTN_StopClick(QObject* Sender);
    void pm_ExitClick();
    void Shutdown1Click();
    void Show1Click();
    void pm_OpenClick();
    void BTN_CloseClick();
    void BTN_ApplyClick();
    void EB_DisconnnectWTimePropertiesChange();
    void Memo1Change();

    // For the program and the tests.
    TKRO_ServerRun& ServerRun() { return *FRun; }
    QString TrayTip() const;
    bool TrayIconAdded() const;
    bool LogPageVisible() const;
    bool LogPageEnabled() const;
    QString ProgramFolder() const { return FProgramFolder; }
    // The window closes for good (Shutdown in application mode, the service manager's stop): the program ends.
    bool Finished() const { return FFinished; }
    // The Yes/No question of the stop command; the confirmation box unless replaced.
    void SetConfirmation(std::function<bool(const QString& Text)> Ask);

Q_SIGNALS:
    // The window has closed for good.
    void FormClosed();

protected:
    bool event(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    void FormDestroy();
    void FormShow();
    void FormMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint& Pos);
    // A press with Ctrl held in the top-left 30 x 30 pixels of the window.
    static bool InCtrlCorner(Qt::KeyboardModifiers Modifiers, const QPoint& Pos);
    void SetLogPage(bool Visible, bool Enabled);
    void SaveMemo();
    void Finish();
    QString DateText(const QDateTime& Time) const;
    // The server's service name of the shared configuration block.
    QString ServiceName() const;
    static QIcon ServerOnIcon();

    std::unique_ptr<Ui::TFM_SvrMain> ui;
    TApp_Options& FOptions;
    // The memo lines of the server run's threads, handed to the window's thread; made before the run that uses it.
    TThreadHandOver FHandOver;
    std::unique_ptr<TKRO_ServerRun> FRun;
    std::function<bool(const QString&)> FAsk;
    QMenu* TrayMenu = nullptr;
    QAction* Show1 = nullptr;
    QAction* Shutdown1 = nullptr;
    QIcon ServerOn_Icon;
    QSystemTrayIcon* FTrayIcon = nullptr;

    bool FStarted = false;
    bool FFinished = false;
    QString FProgramFolder;
    mutable std::mutex TrayLock; // guards the tray state below
    bool FTrayIconAdded = false;
    bool FTrayEnabled = false; // application mode: Run made the tray's lock
    QString FTrayTip;
};

} // namespace kro
