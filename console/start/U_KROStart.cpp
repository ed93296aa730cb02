#include "console/start/U_KROStart.h"

#include "console/alerts/U_AlertWindows.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSite.h"
#include "console/devedit/U_DeviceEditors.h"
#include "console/fwupgrade/U_FirmwareWindows.h"
#include "console/ipm/U_HostWindows.h"
#include "console/ipm/U_VendorCache.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapWindows.h"
#include "console/mds/UF_MDS.h"
#include "console/schedule/U_ScheduleWindows.h"
#include "console/services/FM_Prograss.h"
#include "console/snmpconfig/UF_DeviceConfig2.h"
#include "console/snmpconfig/U_ObserverKeeper.h"
#include "console/views/U_ViewWindows.h"
#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/chassis/U_VisualWindows.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Service.h"
#include "common/CU_ShareMem.h"
#include "common/CU_StopSignalWatcher.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "common/ui/CU_MsgDlg.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kro::console {

namespace {

const char* const kServerService = "KRO_Server";
constexpr int kInstallWaitMs = 3000;
// How long the end waits for the timers and workers that hold the options' lock.
constexpr int kUnlockWaitMs = 10000;

void Log(const QString& Text) {
    WriteExceptionLog(LogDebug, QStringLiteral("KRO"), Text);
}

} // namespace

int ExitCodeOf(TKROStartEnd End) {
    switch (End) {
    case TKROStartEnd::OtherInstance:
    case TKROStartEnd::Cancelled:
    case TKROStartEnd::LoginCancelled:
    case TKROStartEnd::PasswordNotChanged:
    case TKROStartEnd::Closed:
        return 0;
    default:
        return 1;
    }
}

TKROStart::TKROStart(TKROStartSetup Setup) : FSetup(std::move(Setup)) {
    if (FSetup.Home.isEmpty()) {
        FSetup.Home = AppHome::Path();
    }
    if (!FSetup.LoginCheck) {
        FSetup.LoginCheck = [](TUser_List& Users, const QString& Address) { return CallLoginCheck(Users, Address); };
    }
    if (!FSetup.NewPassword) {
        FSetup.NewPassword = [](TUser_List& Users) { return CallNewPassword(Users); };
    }
    if (!FSetup.StopBox) {
        FSetup.StopBox = [](const QString& Caption, const QString& Text) { GF_ShowStop(Caption, Text); };
    }
    if (!FSetup.ServiceSetup) {
        FSetup.ServiceSetup = [](const QString& Name, const QString& Program, const QString& Parameters) {
            return RunServiceSetup(Name, Program, Parameters);
        };
    }
    if (!FSetup.Wait) {
        FSetup.Wait = [](int Milliseconds) { QThread::msleep(static_cast<unsigned long>(Milliseconds)); };
    }
    if (!FSetup.DataModule.StopBox) {
        FSetup.DataModule.StopBox = FSetup.StopBox;
    }
    if (!FSetup.DataModule.Arguments) {
        FSetup.DataModule.Arguments = FSetup.Arguments;
    }
    // The data module's failures end the block before its message loop starts; nothing is left queued.
    FSetup.DataModule.Terminate = [] {};
}

TKROStart::~TKROStart() {
    ShutDown();
}

void TKROStart::InstallServer(const QString& AppPath) {
    const QString program = QDir(AppPath).filePath(QStringLiteral("KRO_Server"));
    if (GetServiceState(QString(), QString::fromLatin1(kServerService)) == ServiceMissing &&
        QFileInfo::exists(program)) {
        const int state =
            FSetup.ServiceSetup(QString::fromLatin1(kServerService), program, QStringLiteral("/INSTALL /silent"));
        Log(QStringLiteral("the server's service set-up ran; its state is %1").arg(state));
    }
    FSetup.Wait(kInstallWaitMs);
}

TKROStartEnd TKROStart::Run() {
    try {
        FOptions = std::make_unique<TAppOptions>(FSetup.Home, FSetup.Options);
    } catch (const EShareMemError& e) {
        FSetup.StopBox(QStringLiteral("KRO"), e.Message());
        return TKROStartEnd::DataModuleFailed;
    }
    if (FOptions->OtherInstance) {
        const QString text =
            QStringLiteral("Another console for the server %1 (port %2) is already running; it has "
                           "been brought to the front.")
                .arg(FOptions->GetHostText())
                .arg(FOptions->IniFile().ReadInteger(QStringLiteral("Port"), QStringLiteral("MgmtPort"), 8085));
        Log(text);
        FSetup.StopBox(QStringLiteral("KRO"), text);
        return TKROStartEnd::OtherInstance;
    }
    // From here a stop signal ends the console in order, at the login dialog as in the main window.
    FStopWatcher = std::make_unique<TStopSignalWatcher>();
    QObject::connect(FStopWatcher.get(), &TStopSignalWatcher::StopRequested, FStopWatcher.get(),
                     [this](int Signal) { Stop(Signal); });
    // Every SNMP request of the console (views, editors, the configuration page, monitors, port commands) goes to
    // the agent port of KRO.INI, as the server's polls do.
    LoadSNMPAgentDefaults(FOptions->IniFile().FileName());
    if (FindCmdLineSwitch(FSetup.Arguments, QStringLiteral("KRO_INSTALL"))) {
        InstallServer(FOptions->AppPath);
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->setApplicationName(QStringLiteral("Kroleth"));
    }
    FBus = std::make_unique<TConsoleBus>();
    FState = std::make_unique<TServerState>(FBus.get());
    FDataModule = std::make_unique<TeDM>(*FOptions, *FState, FBus.get(), FSetup.DataModule);
    switch (FDataModule->DataModuleCreate()) {
    case TDMStartResult::Ready:
        break;
    case TDMStartResult::Cancelled:
        return TKROStartEnd::Cancelled;
    case TDMStartResult::ServerUnreachable:
        return TKROStartEnd::ServerUnreachable;
    default:
        return TKROStartEnd::DataModuleFailed;
    }
    if (FStopped) {
        return TKROStartEnd::Cancelled;
    }
    const TKROStartEnd login = Login();
    if (login != TKROStartEnd::Closed) {
        return login;
    }
    return RunMainWindow();
}

void TKROStart::Stop(int Signal) {
    FStopped = true;
    if (FMainWindow != nullptr) {
        Log(QStringLiteral("signal %1: the main window closes").arg(Signal));
        FMainWindow->close();
        QCoreApplication::quit();
        return;
    }
    Log(QStringLiteral("signal %1: the console ends before its main window opens").arg(Signal));
    if (FWaitForm) {
        FWaitForm->reject();
    }
    // Each dialog's own loop returns as its Cancel would; a box above a dialog goes first.
    for (int open = 0; open < 32; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            break;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
}

// Only an accepted login opens the main window: the same operator logged in elsewhere is taken over (the other
// console is told); an unknown operator or a link that gave no answer ends the start with its box.
TKROStartEnd TKROStart::Login() {
    TUser_List* users = FDataModule->UserList();
    TManageSocket* link = FDataModule->ManageSocket();
    if (!FOptions->SessionConnected || users == nullptr || link == nullptr ||
        !FSetup.LoginCheck(*users, FOptions->GetHostText()) || FStopped) {
        return TKROStartEnd::LoginCancelled;
    }
    const TUserObj* user = users->LogInUser();
    if (user == nullptr) {
        return TKROStartEnd::LoginCancelled;
    }
    FLoginReply = link->Login(static_cast<std::uint32_t>(user->UserKey), user->UserID, user->PW());
    Log(QStringLiteral("login of %1: %2").arg(user->UserID, FLoginReply));
    QString noAnswer;
    if (!TManageSocket::IsLoginAccepted(FLoginReply) && link->ServerAway()) {
        // The server stopped or restarted during the login: it is waited for, and the login goes again once it is
        // back.
        bool cancelled = false;
        FLoginReply = WaitForServer(*link, cancelled);
        if (cancelled || FStopped) {
            return TKROStartEnd::LoginCancelled;
        }
        Log(QStringLiteral("login of %1 again: %2").arg(user->UserID, FLoginReply));
        noAnswer = link->ReconnectStatus();
    }
    if (TManageSocket::IsLoginAccepted(FLoginReply)) {
        // The login box offers the last operator the server accepted.
        FOptions->IniFile().WriteString(QStringLiteral("LastUser"), QStringLiteral("ID"), user->UserID);
        return ChangeExpiredPassword();
    }
    if (FLoginReply == QLatin1String("Unknown User")) {
        FSetup.StopBox(QStringLiteral("KRO"), QStringLiteral("  An Unknown User !!!  "));
        return TKROStartEnd::UnknownUser;
    }
    if (FLoginReply.isEmpty() || FLoginReply == QStringLiteral("Network Error - %1").arg(cmdLogin)) {
        // No answer came: the box says from where and why, and what the operator can do.
        FLoginReply = QStringLiteral("Network Error - %1: the login of %2 was not answered. %3")
                          .arg(cmdLogin)
                          .arg(user->UserID, noAnswer.isEmpty() ? QStringLiteral("%1 did not answer within %2 s.")
                                                                      .arg(link->ServerText())
                                                                      .arg(TManageSocket::kLoginReplyTimeoutMs / 1000)
                                                                : noAnswer);
        FLoginReply += QStringLiteral(" Start the console again once the server runs.");
    }
    FSetup.StopBox(QStringLiteral("KRO"), FLoginReply);
    return TKROStartEnd::LoginFailed;
}

QString TKROStart::WaitForServer(TManageSocket& Link, bool& Cancelled) {
    Link.SetReconnect(true);
    const int seconds = std::max(1, Link.ReconnectBudget() / 1000);
    TFM_Prograss* form = ShowProgressForm(Link.ReconnectStatus(), nullptr, seconds, nullptr);
    form->setObjectName(QStringLiteral("FM_ServerWait"));
    form->setWindowTitle(QStringLiteral("Waiting for the server"));
    FWaitForm = form;
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    const auto show = [&] {
        if (FWaitForm) {
            FWaitForm->SetCaption(Link.ReconnectStatus());
            FWaitForm->SetValue(static_cast<int>(std::min<qint64>(seconds, waited.elapsed() / 1000)));
            FWaitForm->adjustSize();
        }
        // Answered, refused, given up, cancelled, or the console stops.
        if (!Link.GetReconnect() || !FWaitForm || FStopped) {
            loop.quit();
        }
    };
    const QMetaObject::Connection changed = QObject::connect(&Link, &TManageSocket::ReconnectChanged, &loop, show);
    // Cancel, Escape, or the window closed otherwise.
    bool closed = false;
    QObject::connect(form, &QDialog::finished, &loop, [&] {
        closed = true;
        loop.quit();
    });
    // The seconds count down on the window.
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, &loop, show);
    beat.start(500);
    show();
    if (Link.GetReconnect() && !FStopped) {
        loop.exec();
    }
    beat.stop();
    QObject::disconnect(changed);
    Cancelled = closed || FStopped;
    if (Cancelled && Link.GetReconnect()) {
        Link.SetReconnect(false);
    }
    CloseProgressForm(form);
    FWaitForm = nullptr;
    return Link.LastReloginReply();
}

// An expired password (never changed, or past its term) is replaced before anything else goes to the server,
// which serves such a session only the change of its own password and the logout. Putting it off ends the start.
TKROStartEnd TKROStart::ChangeExpiredPassword() {
    TUser_List* users = FDataModule->UserList();
    TUserObj* user = users->LogInUser();
    TDMSite* site = FDataModule->Site();
    TManageSocket* link = FDataModule->ManageSocket();
    if (site == nullptr || !user->PasswordExpired(static_cast<int>(DateToDayNumber(site->Today())))) {
        return TKROStartEnd::Closed;
    }
    Log(QStringLiteral("the password of %1 has expired; it must be changed before the main window opens")
            .arg(user->UserID));
    if (FSetup.NewPassword(*users) && !FStopped && site->SaveUserPassword(user)) {
        // The change goes out now, ahead of the main window's first request (which the server refuses until it
        // has the new password), even when a timer's request is still waiting for its reply.
        link->FlushSpoolNow();
        return TKROStartEnd::Closed;
    }
    Log(QStringLiteral("the expired password of %1 was not changed; the start ends").arg(user->UserID));
    link->SendToServer(cmdLogout);
    return TKROStartEnd::PasswordNotChanged;
}

TKROStartEnd TKROStart::RunMainWindow() {
    // The alarm of the alert manager, made by the main screen's set-up.
    RegisterAlertWindows();
    // The attack detections page of the main screen's detections tab.
    RegisterDetectionWindows();
    // The IP user list of the host menu, and the MAC vendor list its host windows name makers from, read meanwhile.
    RegisterHostWindows();
    PreloadVendorList(MacCompanyFile(FOptions->AppPath));
    // The group and SNMPv3 profile editors behind the device operations.
    RegisterDeviceEditors();
    // The scheduled-task lists and the data backup schedule.
    RegisterScheduleWindows();
    // The firmware upgrade manager with its image store and upgrade log.
    RegisterFirmwareWindows();
    // The map page's viewer, with the map pictures of the home's Map/ (the program's own drawings otherwise).
    MapItemsStartUp(FOptions->MapPath);
    RegisterMapWindows();
    // The configuration page of the SNMP summary.
    RegisterDeviceConfigView();
    // The port admin-state monitor that the main screen points at the shown device.
    RegisterVisualWindows(*FDataModule);
    // The port traffic window of the front panels' port menus and the all-port charts.
    RegisterViewWindows();
    // The front pictures, before any front panel exists: site files in the home's Map/, then the program's.
    DevicePictures().LoadDevicePictures(
        {FOptions->MapPath, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Map/"))},
        FOptions->MapMode);
    auto window = std::make_unique<TFM_Main>(*FDataModule);
    window->Screen()->Wait = FSetup.Wait;
    if (!window->Screen()->Ready()) {
        // The screen could not set up (no operator, no server database): there is nothing to show.
        Log(QStringLiteral("the main screen is not ready; the main window stays closed"));
        window.reset();
        ShutDown();
        return TKROStartEnd::DataModuleFailed;
    }
    SetDialogParent(window.get());
    // A stop signal (a desktop's logout, a kill) ends the console as its closed window does: the window closes,
    // every event loop returns, and the screen logs out below. One that came during the start shows no window.
    FMainWindow = window.get();
    if (!FStopped) {
        window->show();
        if (FSetup.MainWindowShown) {
            FSetup.MainWindowShown(window.get());
        }
    }
    if (window->isVisible() && !FStopped) {
        const bool quitOnClose = QApplication::quitOnLastWindowClosed();
        QApplication::setQuitOnLastWindowClosed(true);
        QApplication::exec();
        QApplication::setQuitOnLastWindowClosed(quitOnClose);
    }
    // The window went with the loop; no dialog may take it as its owner.
    FMainWindow = nullptr;
    SetDialogParent(nullptr);
    window->close();
    // The screen logs out and ends its timers while the data module is still there.
    window.reset();
    ShutDown();
    return TKROStartEnd::Closed;
}

// From here every request returns at once; the workers that hold the options' lock finish first.
void TKROStart::ShutDown() {
    if (FOptions != nullptr) {
        FOptions->SetClosing(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnlockWaitMs);
        while (FOptions->IsLocked() && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(10);
        }
    }
    DevicePictures().FreeDevicePictures();
    UnregisterVisualWindows();
    FDataModule.reset();
    FState.reset();
    FBus.reset();
    FOptions.reset();
}

int KROProgramMain(int argc, char** argv) {
    TCommandLine line(QStringLiteral("KRO"), QStringLiteral("The operator's console."));
    line.AddSwitch(QStringLiteral("KRO_INSTALL"),
                   QStringLiteral("installs and starts the server's service when KRO_Server lies beside the console"));
    line.AddSwitch(
        QStringLiteral("IsKQ"),
        QStringLiteral("with [Init] MapMode -1: chooses picture mode 2, as for a language other than Korean"));
    if (const auto code = line.Parse(ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "KRO: no display to show the console on (DISPLAY or WAYLAND_DISPLAY is not set).\n");
        return 1;
    }
    AppHome::InitFromArgs(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KRO"));
    TKROStartSetup setup;
    setup.Home = AppHome::Path();
    setup.Arguments = QApplication::arguments();
    int code = 0;
    {
        TKROStart start(std::move(setup));
        code = ExitCodeOf(start.Run());
    }
    return EndConsoleProcess(code);
}

int EndConsoleProcess(int Code) {
    const int waiting = RetiredObserverCount();
    if (waiting == 0) {
        return Code;
    }
    // Such a request ends only at its time-out, which would keep the process running unseen after its window.
    WriteExceptionLog(LogError, QStringLiteral("KRO"),
                      QStringLiteral("the console ends while %1 request(s) of closed pages wait for a switch that "
                                     "does not answer: whether a write among them was done is not known; read the "
                                     "switch's configuration again to see what it holds")
                          .arg(waiting));
    FlushExceptionLog();
    std::fflush(nullptr);
    std::_Exit(Code);
}

} // namespace kro::console
