#pragma once
// The KRO_Server program from its start to its message loop: the command line, the choice between the headless
// service (systemd, a terminal without a display) and the desktop status window, the install switches, the one
// server per home folder, the service object that starts and stops the server headless, the readiness notice
// to systemd and the stop signals.

#include "common/AppConfigData.h"
#include "common/CU_CommandLine.h"
#include "common/CU_InstanceLock.h"
#include "common/CU_Service.h"
#include "common/CU_StopSignalWatcher.h"
#include "server/U_ServerRun.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace kro {

class TApp_Options;

// Names the program writes into the shared configuration block and the service unit.
inline constexpr const char* kServerServiceName = "KRO_SERVER";
inline constexpr const char* kServerDisplayName = "KRO Server";
// The account the service runs as unless [Service] User of KRO_SVC.INI names another; made at the install.
inline constexpr const char* kServiceUser = "kroleth";
// The database server's service for a PostgreSQL on this host ([Service] DBServerService of KRO_SVC.INI).
inline constexpr const char* kDefaultDBServerService = "postgresql";

// The lock file of the home folder is named after the program in lower case ("kro_server.lock"), whatever
// the program file is called: a renamed copy must not run beside the server on the same home.
inline constexpr const char* kInstanceLockName = kServerLockName;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a failed start, install or uninstall; the reason is in the log
inline constexpr int kExitAlreadyRunning = 2; // another server holds the home folder

enum class TServerRunMode {
    Install,    // "/INSTALL": write and enable the unit, then start it
    Uninstall,  // "/UNINSTALL": remove the server's unit
    Headless,   // the service: no window, readiness and stop through systemd and signals
    Desktop,    // the status window and its tray icon
    ResetAdmin, // "/RESETADMIN": sign the first operator anew, the server of the home folder stopped
};

// Headless when started by systemd (INVOCATION_ID or NOTIFY_SOCKET), with "/NOINTERACT" or "/SERVICE", or
// without a display (neither DISPLAY nor WAYLAND_DISPLAY); the desktop otherwise. Arguments[0] is the program;
// "--home DIR" is passed over.
TServerRunMode ChooseRunMode(const QStringList& Arguments, const QProcessEnvironment& Environment);

// The program folder rule of the desktop mode: a home folder whose path holds "Release" (that letter case)
// ends the program at once, without a window and without a log entry.
bool IsReleaseFolder(const QString& HomeFolder);

// A line to the service manager (sd_notify: "READY=1", "STOPPING=1", "STATUS=..."); nothing when the
// process was not given a notify socket. True when the line was sent.
bool NotifyServiceManager(const QString& State);

// The service "KRO_SERVER" of the headless mode: the framework's start and stop handlers run the server's start
// and stop on the main thread and report them to systemd (READY=1 once the listener accepts, STOPPING=1 when
// the stop begins).
class TKRO_Service {
public:
    TKRO_Service(TApp_Options& Options, bool Interactive, TServerRunParts Parts = {});
    ~TKRO_Service();
    TKRO_Service(const TKRO_Service&) = delete;
    TKRO_Service& operator=(const TKRO_Service&) = delete;

    QString Name() const { return FName; }
    QString DisplayName() const { return QString::fromLatin1(kServerDisplayName); }
    bool Interactive() const { return FInteractive; }
    bool AllowStop() const { return true; }
    bool AllowPause() const { return false; }
    const QStringList& Dependencies() const { return FDependencies; }
    void AddDependency(const QString& Name);

    // OnStart: Started is true when the server runs; a failed start is in the daily log with its reason.
    void DoServiceStart(bool& Started);
    // OnStop: the server's stop; Stopped is true when it has ended.
    void DoServiceStop(bool& Stopped);

    TKRO_ServerRun& ServerRun() { return *FRun; }

private:
    QString FName;
    bool FInteractive;
    QStringList FDependencies;
    std::unique_ptr<TKRO_ServerRun> FRun;
};

// What "/INSTALL" registers for the home folder: the unit of the server with its dependency (the PostgreSQL
// service for a database on this host, nothing for SQLite or a remote server). Program: the program file.
TServiceUnit ServerServiceUnit(const QString& Program, const QString& HomeFolder);
// The database server's service that the server depends on; empty when none.
QString DBServerServiceOf(const QString& HomeFolder);

// The command line of KRO_Server.
TCommandLine ServerCommandLine();

// The program's main block.
int ServerProgramMain(int argc, char** argv);

} // namespace kro
