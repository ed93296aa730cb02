/*
 * Drives the server from a Qt window: it starts and stops the server through FRun, shows its state
 * in edits, a log memo and a tray tip, and lets the operator change two wait times. A start
 * message reaches event(), then Run, which fills the edits from the options before BTN_StartClick
 * starts the server. A stop message or the Shutdown button goes through BTN_StopClick, and Finish
 * then closes the window for good; until Finish has set FFinished, closing only hides or minimises
 * it. Lines reported on other threads pass through FHandOver, since Qt widgets may be touched only
 * on the GUI thread. Most handlers run inside Guarded, so an error there ends in the daily log
 * instead of leaving a Qt event handler.
 */
#include "server/FM_SvrMain.h"

#include "ui_FM_SvrMain.h"

#include "common/CU_AppHome.h"
#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "server/U_AppOptions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>

#include <climits>
#include <exception>
#include <stdexcept>

#include <unistd.h>

namespace kro {

namespace {

const QString kStopQuestion =
    QStringLiteral("There are active Users currently connected and stopping the server will disconnect these "
                   "active Users, \r\rare you sure you want to stop the server ?");
const QString kAbortMessage = QStringLiteral("Operation aborted");

// What the wait-time edits may hold: the read time-out in milliseconds must fit 32 bits and must leave a gap
// (as the settings reader bounds them); a negative offline wait lies in the future.
constexpr int kMinWaitTime = 30;
// INT_MAX / 1000 is 2147483, so the largest wait gives 2147483000 ms, just within 32 bits; one
// second more would overflow.
constexpr int kMaxWaitTime = INT_MAX / 1000;

// Runs a handler's body; what it raises goes to the daily log under "FM_SvrMain.<Name>".
template <typename F> void Guarded(const char* Name, F&& Body) {
    // Nothing leaves this function, so the caller goes on after a failure as after a success. When
    // guarded calls nest, the inner one logs under its own name and the outer one never learns of
    // it; a caller that must know needs its own flag or try block, as in BTN_StopClick.
    try {
        Body();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.") + QLatin1String(Name), QString::fromUtf8(e.what()));
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.") + QLatin1String(Name), QStringLiteral("Other_Error"));
    }
}

QString WithSeparator(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

} // namespace

QEvent::Type TWindowMessageEvent::EventType() {
    // registerEventType hands out a new number at each call, so the number is kept in a static;
    // sender and receiver would otherwise compare different types.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TFM_SvrMain::TFM_SvrMain(TApp_Options& Options, TServerRunParts Parts, QWidget* Parent)
    : QWidget(Parent), ui(std::make_unique<Ui::TFM_SvrMain>()), FOptions(Options) {
    ui->setupUi(this);
    // A dialog frame without border icons; the size changes only by the window's own code.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kDesignWidth, kDesignHeight);
    for (QSpinBox* edit : {ui->EB_DisconnnectWTime, ui->EB_OfflineWaitTime}) {
        // A QSpinBox holds 0 to 99 by default and would silently clamp a setting of 300 to 99. The
        // full int range shows the setting as it is; BTN_ApplyClick checks the limits instead.
        edit->setRange(INT_MIN, INT_MAX);
    }

    ServerOn_Icon = ServerOnIcon();
    setWindowIcon(ServerOn_Icon);
    TrayMenu = new QMenu(this);
    Show1 = TrayMenu->addAction(QStringLiteral("Show"));
    TrayMenu->addSeparator();
    Shutdown1 = TrayMenu->addAction(QStringLiteral("Shutdown"));
    connect(Show1, &QAction::triggered, this, &TFM_SvrMain::Show1Click);
    connect(Shutdown1, &QAction::triggered, this, &TFM_SvrMain::Shutdown1Click);
    connect(ui->BTN_Shutdown, &QPushButton::clicked, this, &TFM_SvrMain::pm_ExitClick);
    connect(ui->BTN_Close, &QPushButton::clicked, this, &TFM_SvrMain::BTN_CloseClick);
    connect(ui->BTN_Apply, &QPushButton::clicked, this, &TFM_SvrMain::BTN_ApplyClick);
    connect(ui->Memo1, &QPlainTextEdit::textChanged, this, &TFM_SvrMain::Memo1Change);
    // The Ctrl-press corner lies under the page control: presses on the controls are seen here too.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Children that are windows themselves, such as the tray menu, are left out: their presses
        // do not lie on this window's surface.
        if (!child->isWindow()) {
            child->installEventFilter(this);
        }
    }

    // The default question is a message box; SetConfirmation can put another in its place.
    FAsk = [this](const QString& Text) {
        return QMessageBox::question(this, windowTitle(), Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };

    // The caller's own hook is moved out first and called from the new one, so both the caller and
    // the memo get each line. This has to happen before Parts is moved into FRun below.
    const auto progress = std::move(Parts.Progress);
    Parts.Progress = [this, progress](const QString& Text) {
        if (progress) {
            progress(Text);
        }
        AddMemoLine(Text);
    };
    const auto stopLine = std::move(Parts.StopLine);
    Parts.StopLine = [this, stopLine](const QString& Text) {
        if (stopLine) {
            stopLine(Text);
        }
        // The page is tested inside the lambda, so the widget is read on the window's thread and
        // at the moment the line is shown. Text is captured by value because a posted call can run
        // after StopLine has returned.
        const auto show = [this, Text] {
            if (LogPageEnabled()) {
                ui->Memo1->appendPlainText(Text);
            }
        };
        if (QThread::currentThread() == thread()) {
            show();
        } else {
            FHandOver.Post(show);
        }
    };
    FRun = std::make_unique<TKRO_ServerRun>(FOptions, std::move(Parts));
    FormCreate();
}

TFM_SvrMain::~TFM_SvrMain() {
    // The tray icon goes first, then the server, whose hooks still use this window while it stops.
    FormDestroy();
    // A server still running stops while the memo and the options still exist.
    FRun.reset();
}

void TFM_SvrMain::FormCreate() {
    Guarded("FormCreate", [&] {
        FOptions.SetMainWindowHandle(static_cast<std::uint32_t>(::getpid()));
        SetStarted(false);
        // The folder always ends in a slash from here on, because SaveMemo appends "Log" to it
        // directly: "/opt/kro" becomes "/opt/kro/" and then "/opt/kro/Log".
        FProgramFolder = WithSeparator(FOptions.GetProgramFolder().trimmed());
        const QString serviceName = ServiceName();
        setWindowTitle(serviceName);
        QApplication::setApplicationDisplayName(serviceName);
        ui->eb_MaxDeviceCount->setText(QString::number(FOptions.GetMaxDeviceCount()));
        QString version;
        GetFileVersionText(QDir(AppHome::ExecutableFolder()).filePath(AppHome::ExecutableName()), 2, QString(),
                           version);
        ui->La_Ver->setText(QStringLiteral(" Ver ") + version);
        WriteExceptionLogText(QStringLiteral("StartSrvice ") + FOptions.GetStartTime(), QStringLiteral("Version"),
                              ui->La_Ver->text());
    });
}

void TFM_SvrMain::FormDestroy() {
    Guarded("FormDestroy", [&] {
        FOptions.WriteDebugState(QStringLiteral("FormDestroy --------- 1"));
        if (!IsInstallSwitch() && !FOptions.GetServiceMode()) {
            RemoveTrayIcon();
        }
        FOptions.WriteDebugState(QStringLiteral("FormDestroy --------- 2"));
    });
}

void TFM_SvrMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show asked for by the program puts the window back in its corner.
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TFM_SvrMain::FormShow() {
    Guarded("UpdateFormPosition", [&] { UpdateFormPosition(); });
    ui->BTN_Close->setFocus();
}

void TFM_SvrMain::UpdateFormPosition() {
    if (const QScreen* screen = this->screen(); screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1. On an area 1920 wide starting at 0,
        // right() is 1919 and the window's x becomes 1920 - width - 10, a gap of 10 pixels; the
        // gap at the bottom is 40.
        move(area.right() + 1 - width() - 10, area.bottom() + 1 - height() - 40);
    }
    ui->PC_Main->setCurrentIndex(0);
}

// Must run on the window's thread, as it fills widgets. The start comes last, after the edits, the
// log page and the working folder are set, so that progress lines find the memo page in its final
// state. An error rethrown by BTN_StartClick is logged here under "Run".
void TFM_SvrMain::Run(bool Reload) {
    Guarded("Run", [&] {
        // Reload or not, the reader does its work once per process; reading here lets the edits show the
        // settings the start runs with.
        FOptions.ReadServerOptions();
        ui->EB_IPAddress->setText(FOptions.GetHostAddress());
        ui->EB_MgmtPort->setText(QString::number(FOptions.GetMgmtPort()));
        ui->EB_DisconnnectWTime->setValue(FOptions.GetWaitTime());
        ui->EB_OfflineWaitTime->setValue(FOptions.GetOfflineWaitSec());
        for (QSpinBox* edit : {ui->EB_DisconnnectWTime, ui->EB_OfflineWaitTime}) {
            // Connected after the values are set, so the first filling does not fire the handler.
            // The unique connection keeps a second Run from attaching the slot twice.
            connect(edit, &QSpinBox::valueChanged, this, &TFM_SvrMain::EB_DisconnnectWTimePropertiesChange,
                    Qt::UniqueConnection);
        }
        // Called by hand because the first filling sent no signal; it sets the Apply button to
        // match the edits.
        EB_DisconnnectWTimePropertiesChange();

        const bool serviceMode = FOptions.GetServiceMode();
        setWindowTitle(serviceMode ? QStringLiteral("  KRO Server (Service Mode)")
                                   : QStringLiteral("  KRO Server (Application Mode)"));
        const bool logPage = !serviceMode && FOptions.GetDebug();
        SetLogPage(logPage, logPage);
        if (logPage) {
            setFixedSize(kDesignWidth, kHeightWithLog);
        }
        QDir::setCurrent(FProgramFolder);
        if (!serviceMode) {
            std::lock_guard lock(TrayLock);
            FTrayEnabled = true;
        }
        BTN_StartClick();
    });
}

QString TFM_SvrMain::ServiceName() const {
    // The name sits in a fixed-size CP949 field of the options block, so the field's size is
    // passed as the limit for reading it.
    return ReadCp949Field(FOptions.Block().ServerServiceName, sizeof(FOptions.Block().ServerServiceName));
}

QString TFM_SvrMain::DateText(const QDateTime& Time) const {
    return FormatDateTime(QStringLiteral("yyyy.mm.dd(ddd) hh:nn:ss"), ToDateValue(Time));
}

void TFM_SvrMain::BTN_StartClick() {
    ui->EB_UpTime->setText(QStringLiteral("  Starting..."));
    ui->EB_UpTime->setToolTip(QString());
    // The start runs on this thread and holds up the event loop, so the text is painted at once;
    // an ordinary update would appear only after the start had ended.
    ui->EB_UpTime->repaint();
    try {
        const bool result = FRun->KRO_Server_Start();
        SetStarted(result);
        if (FRun->Server() != nullptr) {
            UpdateTrayIcon(QStringLiteral("[Started - ") + DateText(FRun->ServerStartTime()) + QStringLiteral(" ]"));
        }
        // A start that returned false is turned into an exception, so that it takes the same path
        // as one that threw. The tray tip set just above is then overwritten with the error text.
        if (!FStarted) {
            const QString reason = FRun->LastError();
            throw std::runtime_error((QStringLiteral("Server Starting Fail !") +
                                      (reason.isEmpty() ? QString() : QStringLiteral(" ") + reason))
                                         .toStdString());
        }
        // The port shown is now the one the server listens on, no longer the configured one that
        // Run filled in.
        ui->EB_MgmtPort->setText(QString::number(FRun->ListenPort()));
        ui->eb_MaxDeviceCount->setText(QString::number(FOptions.GetMaxDeviceCount()));
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        UpdateTrayIcon(QStringLiteral("[Error Stoped - ") + DateText(QDateTime::currentDateTime()) +
                       QStringLiteral(" - ") + message);
        ui->EB_UpTime->setText(QStringLiteral("Stopped"));
        ui->EB_UpTime->setToolTip(message);
        AddMemoLine(message);
        // Rethrown once the window shows the failure, so that the Guarded in Run also writes it to
        // the daily log.
        throw;
    }
}

void TFM_SvrMain::SetStarted(bool Value) {
    Guarded("SetStarted", [&] {
        // Only a change does anything. Going to false writes no text here, because the callers
        // tell "Stopped" and " Stop Fail." apart themselves.
        if (Value == FStarted) {
            return;
        }
        FStarted = Value;
        if (Value) {
            ui->EB_UpTime->setText(QStringLiteral("Started [ ") + DateText(FRun->ServerStartTime()) +
                                   QStringLiteral(" ]"));
        }
    });
}

// Returns false only when the operator declined. With a null Sender no question is asked, which is
// how a stop message gets through without a person at the screen. A stop that failed still returns
// true, so the exit goes on after it.
bool TFM_SvrMain::BTN_StopClick(QObject* Sender) {
    ui->BTN_Shutdown->setEnabled(false);
    Shutdown1->setEnabled(false);
    bool answeredNo = false;
    // The answer leaves the guarded body through answeredNo. If saving the memo throws, the error
    // is logged and the stop still goes ahead.
    Guarded("BTN_StopClick", [&] {
        if (Sender != nullptr && FStarted) {
            answeredNo = !FAsk(kStopQuestion);
        }
        if (FOptions.GetDebug() && !ui->Memo1->toPlainText().isEmpty()) {
            SaveMemo();
        }
    });
    if (answeredNo) {
        // The operator keeps the server; the stop can be asked for again.
        WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.BTN_StopClick"), kAbortMessage);
        ui->BTN_Shutdown->setEnabled(true);
        Shutdown1->setEnabled(true);
        return false;
    }
    try {
        UpdateTrayIcon(QStringLiteral("Stopping"));
        // Set before SetStarted(false), while FStarted still tells whether a server was running.
        // With the page visible and a server running, the tab stays enabled and the StopLine hook
        // can write to the memo; otherwise its lines are dropped there.
        ui->PC_Main->setTabEnabled(ui->PC_Main->indexOf(ui->TS_LogMsg), LogPageVisible() && FStarted);
        FRun->ShutdownServer();
        SetStarted(false);
        UpdateTrayIcon(QStringLiteral("Stopped"));
        ui->EB_UpTime->setText(QStringLiteral("Stopped"));
    } catch (const std::exception& e) {
        SetStarted(false);
        UpdateTrayIcon(QStringLiteral(" Stop Fail."));
        ui->EB_UpTime->setText(QStringLiteral(" Stop Fail."));
        WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.BTN_StopClick"), QString::fromUtf8(e.what()));
    } catch (...) {
        SetStarted(false);
        UpdateTrayIcon(QStringLiteral(" Stop Fail."));
        ui->EB_UpTime->setText(QStringLiteral(" Stop Fail."));
        WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.BTN_StopClick"), QStringLiteral("Other_Error"));
    }
    return true;
}

void TFM_SvrMain::pm_ExitClick() {
    Guarded("pm_ExitClick", [&] {
        // The button is passed as Sender so that a running server is stopped only after the
        // question. In service mode the window is not finished here; the stop is sent to the
        // service by name.
        if (!BTN_StopClick(ui->BTN_Shutdown)) {
            return;
        }
        if (FOptions.GetServiceMode()) {
            SendServiceControl(ServiceName(), SERVICE_CONTROL_STOP);
        } else {
            Finish();
        }
    });
}

void TFM_SvrMain::Finish() {
    // Must be set before close(), because closeEvent ignores the close and merely hides the window
    // while the flag is false.
    FFinished = true;
    close();
    Q_EMIT FormClosed();
}

void TFM_SvrMain::closeEvent(QCloseEvent* Event) {
    if (FFinished) {
        Event->accept();
        return;
    }
    // Closing the frame only hides the window: the server runs on until Shutdown or the service's stop.
    Event->ignore();
    BTN_CloseClick();
}

void TFM_SvrMain::Shutdown1Click() {
    // Goes through the button, so the menu entry takes exactly the same path; click() does nothing
    // while the button is disabled during a stop.
    ui->BTN_Shutdown->click();
}

void TFM_SvrMain::Show1Click() {
    showNormal();
    raise();
    activateWindow();
}

void TFM_SvrMain::pm_OpenClick() {
    Show1Click();
}

void TFM_SvrMain::BTN_CloseClick() {
    // Without a tray the hidden window could not be shown again.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void TFM_SvrMain::ServerStartEndMsg(std::int64_t WParam, std::int64_t LParam) {
    Guarded("ServerStartEndMsg", [&] {
        // WParam 1 starts the server, with LParam as the reload flag. Any other value stops it
        // without a question and finishes the window, even when the stop failed.
        if (WParam == 1) {
            Run(LParam != 0);
        } else {
            BTN_StopClick(nullptr);
            Finish();
        }
    });
}

void TFM_SvrMain::TrayIconMessage(int Reason) {
    Guarded("TrayIconMessage", [&] {
        if (Reason == QSystemTrayIcon::DoubleClick) {
            Show1->trigger();
        } else if (Reason == QSystemTrayIcon::Context) {
            TrayMenu->popup(QCursor::pos());
        }
    });
}

void TFM_SvrMain::ShowDebugMessage(std::int64_t WParam, std::int64_t LParam) {
    Guarded("ShowDebugMessage", [&] {
        ui->Memo1->appendPlainText(QString::number(WParam) + QStringLiteral(" : ") + QString::number(LParam));
    });
}

bool TFM_SvrMain::event(QEvent* Event) {
    // The registered type number identifies the event class, which is what allows the static_cast.
    // Unknown message codes are also reported as handled and go no further.
    if (Event->type() == TWindowMessageEvent::EventType()) {
        const auto* m = static_cast<TWindowMessageEvent*>(Event);
        switch (m->Message) {
        case WM_SERVER_START_END:
            ServerStartEndMsg(m->WParam, m->LParam);
            break;
        case WM_TRAY_ICON:
            TrayIconMessage(static_cast<int>(m->LParam));
            break;
        case WM_DEBUG_MESSAGE:
            ShowDebugMessage(m->WParam, m->LParam);
            break;
        default:
            break;
        }
        return true;
    }
    return QWidget::event(Event);
}

void TFM_SvrMain::mousePressEvent(QMouseEvent* Event) {
    // Sees presses on the bare window surface; those on child controls arrive through eventFilter.
    // FormMouseDown tests the corner itself, so other presses pass through without effect.
    FormMouseDown(Event->button(), Event->modifiers(), Event->position().toPoint());
    QWidget::mousePressEvent(Event);
}

bool TFM_SvrMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonPress && Watched->isWidgetType()) {
        const auto* press = static_cast<QMouseEvent*>(Event);
        // The press is given in the control's own coordinates and has to be moved to the window's.
        // A press at (10, 10) in a control placed at (4, 6) becomes (14, 16) and lies in the
        // corner.
        const QPoint pos = static_cast<QWidget*>(Watched)->mapTo(this, press->position().toPoint());
        if (InCtrlCorner(press->modifiers(), pos)) {
            // Taken here, so that the control under the corner does not act on it and no parent sees it again.
            FormMouseDown(press->button(), press->modifiers(), pos);
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TFM_SvrMain::InCtrlCorner(Qt::KeyboardModifiers Modifiers, const QPoint& Pos) {
    // The corner covers x and y from 0 to 29 in window coordinates; a press at 30 is outside.
    return Modifiers.testFlag(Qt::ControlModifier) && Pos.x() >= 0 && Pos.y() >= 0 && Pos.x() < 30 && Pos.y() < 30;
}

void TFM_SvrMain::FormMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint& Pos) {
    Guarded("FormMouseDown", [&] {
        if (!InCtrlCorner(Modifiers, Pos)) {
            return;
        }
        // Each press flips the debug flag, and the log page and the window height follow it, so
        // the three stay in step.
        const bool debug = !FOptions.GetDebug();
        FOptions.SetDebug(debug);
        SetLogPage(debug, debug);
        setFixedSize(kDesignWidth, debug ? kHeightWithLog : kHeightWithoutLog);
    });
}

void TFM_SvrMain::SetLogPage(bool Visible, bool Enabled) {
    // The page is looked up by its widget, so the order of the tabs may change. Visible and
    // enabled are separate because BTN_StopClick changes only the second.
    const int index = ui->PC_Main->indexOf(ui->TS_LogMsg);
    ui->PC_Main->setTabVisible(index, Visible);
    ui->PC_Main->setTabEnabled(index, Enabled);
}

bool TFM_SvrMain::LogPageVisible() const {
    return ui->PC_Main->isTabVisible(ui->PC_Main->indexOf(ui->TS_LogMsg));
}

bool TFM_SvrMain::LogPageEnabled() const {
    return ui->PC_Main->isTabEnabled(ui->PC_Main->indexOf(ui->TS_LogMsg));
}

void TFM_SvrMain::AddMemoLine(const QString& Text) {
    if (QThread::currentThread() != thread()) {
        // The line is copied into the call and AddMemoLine runs again from there. Mode and debug
        // flag are therefore tested when the line is added, not when it was reported.
        FHandOver.Post([this, Text] { AddMemoLine(Text); });
        return;
    }
    if (AppOption() != nullptr && !FOptions.GetServiceMode() && FOptions.GetDebug()) {
        ui->Memo1->appendPlainText(Text);
    }
}

void TFM_SvrMain::Memo1Change() {
    Guarded("Memo1Change", [&] {
        if (FOptions.IsAppFinish()) {
            return;
        }
        // clear() changes the text and so calls this handler again; the memo is empty by then, and
        // the second call ends without another save. If SaveMemo throws, clear() is skipped, the
        // lines stay, and the next change tries again.
        if (!ui->Memo1->toPlainText().isEmpty() && ui->Memo1->blockCount() > kMemoLineLimit) {
            SaveMemo();
            ui->Memo1->clear();
        }
        ui->Memo1->update();
    });
}

void TFM_SvrMain::SaveMemo() {
    const QString folder = FProgramFolder + QStringLiteral("Log");
    if (!QDir().mkpath(folder)) {
        // Failures are thrown, so callers have to run this inside Guarded, as Memo1Change and
        // BTN_StopClick do.
        throw std::runtime_error(("Cannot create " + folder).toStdString());
    }
    const QString name =
        QDir(folder).filePath(QString::asprintf("%.6f", ToDateValue(QDateTime::currentDateTime())) + ".Txt");
    // Two saves within the same millionth of a day go into one file, the second after the first.
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        throw std::runtime_error((name + QStringLiteral(" / ") + file.errorString()).toStdString());
    }
    file.write((ui->Memo1->toPlainText() + QLatin1Char('\n')).toUtf8());
}

void TFM_SvrMain::EB_DisconnnectWTimePropertiesChange() {
    Guarded("EB_DisconnnectWTimePropertiesChange", [&] {
        const int offline = ui->EB_OfflineWaitTime->value();
        // Apply is enabled when either edit differs from the stored setting. A negative offline
        // wait enables it even when it equals the setting.
        ui->BTN_Apply->setEnabled(offline < 0 || offline != FOptions.GetOfflineWaitSec() ||
                                  ui->EB_DisconnnectWTime->value() != FOptions.GetWaitTime());
    });
}

void TFM_SvrMain::BTN_ApplyClick() {
    Guarded("BTN_ApplyClick", [&] {
        const int offline = ui->EB_OfflineWaitTime->value();
        const int wait = ui->EB_DisconnnectWTime->value();
        // Both values are checked before either is stored, so a refusal changes nothing. With an
        // offline wait of -5 and a disconnect wait of 60, the valid 60 is refused too and both
        // edits return to the settings.
        if (offline < 0 || wait < kMinWaitTime || wait > kMaxWaitTime) {
            WriteExceptionLog(LogError, QStringLiteral("FM_SvrMain.BTN_ApplyClick"),
                              QStringLiteral("Disconnect wait time %1 s (%2..%3) or offline wait time %4 s (0 or "
                                             "more) refused; nothing changed")
                                  .arg(wait)
                                  .arg(kMinWaitTime)
                                  .arg(kMaxWaitTime)
                                  .arg(offline));
            ui->EB_DisconnnectWTime->setValue(FOptions.GetWaitTime());
            ui->EB_OfflineWaitTime->setValue(FOptions.GetOfflineWaitSec());
            // setValue sends no signal when the value stays the same, so the button is brought up
            // to date by hand.
            EB_DisconnnectWTimePropertiesChange();
            return;
        }
        FOptions.SetOfflineWaitSec(offline);
        if (wait != FOptions.GetWaitTime()) {
            FOptions.SetWaitTime(wait);
            // Only the disconnect wait is passed on to FRun, and only when it changed. It is read
            // back from the options, so the run gets the value they hold.
            FRun->ApplyWaitTime(FOptions.GetWaitTime());
        }
        ui->BTN_Apply->setEnabled(false);
    });
}

void TFM_SvrMain::UpdateTrayIcon(const QString& Text) {
    if (FOptions.GetServiceMode()) {
        return;
    }
    Guarded("UpdateTrayIcon", [&] {
        std::lock_guard lock(TrayLock);
        // The tip is cut to its length limit and kept even when there is no tray, so TrayTip()
        // still returns the latest state.
        FTrayTip = (ServiceName() + Text).left(kTrayTipLength);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            return;
        }
        // The icon is created at the first text that finds a tray, so a tray that appears after
        // the program has started is still used.
        if (FTrayIcon == nullptr) {
            FTrayIcon = new QSystemTrayIcon(ServerOn_Icon, this);
            FTrayIcon->setContextMenu(TrayMenu);
            connect(FTrayIcon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason Reason) { TrayIconMessage(Reason); });
        }
        FTrayIcon->setToolTip(FTrayTip);
        if (!FTrayIconAdded) {
            FTrayIcon->show();
            // The flag records whether the icon really became visible; if not, the next text calls
            // show() again.
            FTrayIconAdded = FTrayIcon->isVisible();
        }
    });
}

void TFM_SvrMain::RemoveTrayIcon() {
    Guarded("RemoveTrayIcon", [&] {
        std::lock_guard lock(TrayLock);
        if (FTrayIcon != nullptr) {
            FTrayIcon->hide();
            delete FTrayIcon;
            // Cleared so that a later UpdateTrayIcon builds a new icon instead of using the
            // deleted one. The tip text is kept.
            FTrayIcon = nullptr;
        }
        FTrayIconAdded = false;
    });
}

QString TFM_SvrMain::TrayTip() const {
    // Returns a copy made under the same lock that UpdateTrayIcon holds while writing the tip.
    std::lock_guard lock(TrayLock);
    return FTrayTip;
}

bool TFM_SvrMain::TrayIconAdded() const {
    std::lock_guard lock(TrayLock);
    return FTrayIconAdded;
}

void TFM_SvrMain::SetConfirmation(std::function<bool(const QString& Text)> Ask) {
    // Used by BTN_StopClick, where true means stop the server. It is called there without a test
    // for emptiness, so it must hold a callable.
    FAsk = std::move(Ask);
}

// The server-on picture of the tray and the window: a green disc with a white power bar, drawn here.
QIcon TFM_SvrMain::ServerOnIcon() {
    QIcon icon;
    // Each size is drawn afresh instead of scaled, with line widths in proportion: at 16 pixels
    // the outline is 1 wide and the bar 2, at 48 they are 3 and 6.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(20, 90, 30), size / 16.0));
        p.setBrush(QColor(40, 170, 60));
        p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(size / 2.0, size * 0.22), QPointF(size / 2.0, size * 0.55));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 120 and spanning 300 degrees, the arc ends at 420, which is 60, and leaves a
        // gap of 60 degrees centred on the top, where the bar stands.
        p.drawArc(QRectF(size * 0.25, size * 0.28, size * 0.5, size * 0.5), 120 * 16, 300 * 16);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace kro
