#pragma once
// The console program's block: one console per server host, the server's service set up on request, the data
// module (server link, databases, operator and device lists), the operator's login through the dialog library,
// the main window and its message loop, and the end in the order the forms need. Tests run it in their own
// process with their own hooks; the program KRO runs it with the defaults.

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace kro {
class TStopSignalWatcher;
}

namespace kro::console {

class TConsoleBus;
class TFM_Prograss;
class TManageSocket;
class TServerState;
class TUser_List;

// How a run of the program block ended.
enum class TKROStartEnd {
    OtherInstance,      // another console for the same server host runs (it was asked to show itself)
    ServerUnreachable,  // the data module's three connect tries failed (its box was shown)
    Cancelled,          // the operator cancelled the address dialog: no message
    DataModuleFailed,   // a later step of the data module failed (its box was shown)
    LoginCancelled,     // the login dialog gave no operator
    UnknownUser,        // the server refused the operator's ID or password (the box was shown)
    LoginFailed,        // the login request got no answer (the network error was shown)
    PasswordNotChanged, // the operator's password had expired and he put its change off ("Later")
    Closed,             // the main window was shown and closed
};

// The exit code of the process for an end: 0 for an end the operator chose, 1 for a failure.
int ExitCodeOf(TKROStartEnd End);

// What differs between the program and a test of it.
struct TKROStartSetup {
    QString Home;             // the console's folder (KRO.INI); AppHome's when empty
    QStringList Arguments;    // the program's arguments
    TAppOptionsSetup Options; // the instance block's prefix, the per-user settings
    TDMStartHooks DataModule; // the address dialog and the data module's boxes (Terminate is the block's own)
    // The login dialog; by default the dialog library's LoginCheck.
    std::function<bool(TUser_List& Users, const QString& ServerAddress)> LoginCheck;
    // The new password an expired one must be replaced by before the main window opens; by default the dialog
    // library's NewPassword.
    std::function<bool(TUser_List& Users)> NewPassword;
    // The boxes of the login's failures; by default the stop box of the common widgets.
    std::function<void(const QString& Caption, const QString& Text)> StopBox;
    // The service set-up of the install switch: the state read after it; by default RunServiceSetup.
    std::function<int(const QString& Name, const QString& ProgramFile, const QString& Parameters)> ServiceSetup;
    // Waits on the GUI thread (the pauses of the start and the end); by default a plain sleep.
    std::function<void(int Milliseconds)> Wait;
    // The main window is shown; a test looks at it (and closes it to end the run).
    std::function<void(QWidget* MainWindow)> MainWindowShown;
};

class TKROStart {
public:
    explicit TKROStart(TKROStartSetup Setup);
    ~TKROStart();
    TKROStart(const TKROStart&) = delete;
    TKROStart& operator=(const TKROStart&) = delete;

    // The whole block: returns when the program would end. Runs once.
    TKROStartEnd Run();

    // The parts, while the block runs (none before they are made or after the end).
    TAppOptions* Options() const { return FOptions.get(); }
    TeDM* DataModule() const { return FDataModule.get(); }
    // The reply of the login request (empty before it).
    const QString& LoginReply() const { return FLoginReply; }

    // The install switch's service set-up: when the service "KRO_Server" is not installed and the program
    // "KRO_Server" lies in AppPath, it is run with "/INSTALL /silent"; then the start waits 3000 ms either way.
    void InstallServer(const QString& AppPath);

private:
    TKROStartEnd Login();
    // The login that the server left unanswered because it stopped (or was not there) is tried again over a
    // bounded time, with pauses, under a window that says what the console waits for and offers Cancel; the event
    // loop runs meanwhile. Returns the server's answer, or empty when none came (Cancelled: the operator's Cancel
    // or a stop signal).
    QString WaitForServer(TManageSocket& Link, bool& Cancelled);
    TKROStartEnd ChangeExpiredPassword();
    TKROStartEnd RunMainWindow();
    void ShutDown();
    // A stop signal (a desktop's logout, a kill): the main window closes as the operator closes it; before it
    // opens, the login dialog, the password change and any box above them end as cancelled.
    void Stop(int Signal);

    TKROStartSetup FSetup;
    std::unique_ptr<TAppOptions> FOptions;
    std::unique_ptr<TServerState> FState;
    std::unique_ptr<TConsoleBus> FBus;
    std::unique_ptr<TeDM> FDataModule;
    std::unique_ptr<TStopSignalWatcher> FStopWatcher;
    QPointer<QWidget> FMainWindow;    // while it is shown
    QPointer<TFM_Prograss> FWaitForm; // while the login waits for the server
    bool FStopped = false;            // a stop signal came
    QString FLoginReply;
};

// The process's end after the block: a request of a closed page still waiting for a switch that does not answer
// (a configuration write to a stopped switch) is not waited for; the log says that its outcome is not known and
// the process ends at once with Code. Returns Code when nothing waits.
int EndConsoleProcess(int Code);

// The program KRO: the application object, the home folder, then the block. Returns the process's exit code.
int KROProgramMain(int argc, char** argv);

} // namespace kro::console
