#pragma once
// Control of the system's services, which are systemd units named after the service (KRO_SERVER.service):
// query, start, stop, install and remove. Every call runs "systemctl" through the system command runner of
// CU_SysAPI, so tests replace it; the routines never raise, every failure reads as state 0 or false.

#include <QString>
#include <QStringList>

#include <functional>

namespace kro {

// Service states, numbered as the programs store and compare them.
enum TServiceState : int {
    ServiceMissing = 0, // not installed, or not readable by the caller
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
};

// Control codes of SendServiceControl.
constexpr quint32 SERVICE_CONTROL_STOP = 1;
constexpr quint32 SERVICE_CONTROL_PAUSE = 2;
constexpr quint32 SERVICE_CONTROL_CONTINUE = 3;
constexpr quint32 SERVICE_CONTROL_INTERROGATE = 4;

// Machine: empty (or this host's own name or loopback address) for this host; services of other hosts
// cannot be reached and read as missing.
int GetServiceState(const QString& Machine, const QString& Name);
// Asks for the start without waiting for it; true when the system accepted.
bool ServiceStart(const QString& Machine, const QString& Name);
// Stop (code 1) or interrogate (4); returns the state read afterwards, or 0 when the control failed. Pause
// and continue do not exist for these services and give 0.
int SendServiceControl(const QString& Name, quint32 Code);
bool IsServiceRunning(const QString& Machine, const QString& Name);
// True while the service is starting; Interactive is always false (services have no desktop here).
bool IsServiceStartPending(const QString& Name, bool& Interactive);
// Stops the service and waits until it has stopped (at most 20 rounds); true when it ends stopped.
bool StopServiceAndWait(const QString& Name);
// How long a stop of the system's own services may take: the units are written with it (TimeoutStopSec=), and
// whoever stops one of them waits as long.
inline constexpr int kServiceStopTimeoutSeconds = 30;
// What a stop that waits as long as the unit allows adds for systemd's own kill and clean-up.
inline constexpr int kServiceStopGraceSeconds = 5;
// Stops the service and checks its state every 500 ms for up to TimeoutMs; true when it ends stopped.
// StopSent tells whether a stop was asked for (or was already under way), so that the caller knows to start
// the service again.
bool StopServiceWithin(const QString& Name, int TimeoutMs, bool* StopSent = nullptr);
// The service's state when it is installed; else runs ProgramFile with Parameters (split like a command
// line, never through a shell) without waiting, when the file exists, and returns the state read right after.
int RunServiceSetup(const QString& Name, const QString& ProgramFile, const QString& Parameters);
int ServiceInstallSilent(const QString& Name, const QString& ProgramFile);

// What a program's install switch registers.
struct TServiceUnit {
    QString Name;             // the service name; the unit file is Name + ".service"
    QString DisplayName;      // Description= of the unit
    QString ProgramFile;      // absolute path of the program
    QStringList Arguments;    // its arguments
    QString WorkingFolder;    // empty: the program's folder
    QStringList Dependencies; // services that must run first
    bool RawSockets = false;  // grants CAP_NET_RAW (ICMP echo)
    // Type=notify: systemd counts the service as started when the program reports its readiness (sd_notify);
    // else Type=simple, started as soon as the program runs.
    bool NotifyReady = false;
    // Restart= ("no", "always", "on-success", "on-failure", "on-abnormal", "on-abort", "on-watchdog"); empty:
    // systemd's default (no restart). Another value cannot go into the unit.
    QString Restart;
    int RestartSeconds = 0; // RestartSec= when above 0: the pause before a restart
    // KillMode= ("control-group", "mixed", "process", "none"); empty: systemd's default. control-group ends every
    // process the service left behind when it stops, so nothing has to be killed by name.
    QString KillMode;
    int TimeoutStopSeconds = 0; // TimeoutStopSec= when above 0: how long a stop may take before SIGKILL
    QString User;               // User=: the account the program runs as; empty: root
};
// Writes the unit file into the unit folder, reloads systemd and enables the unit. False, with a log entry and
// the cause in Error (when given), when a field cannot go into a unit file safely or a step fails.
bool ServiceInstall(const TServiceUnit& Unit, QString* Error = nullptr);
// The system account a service runs as: made when it does not exist (a system user with its own group, no
// login, HomeFolder as its home), and HomeFolder with everything in it handed to it. Runs getent, useradd and
// chown through the system command runner. False, logged and the cause in Error (when given), when a step fails
// or the name cannot be an account.
bool EnsureServiceUser(const QString& User, const QString& HomeFolder, QString* Error = nullptr);
// Disables the unit, removes its file and reloads systemd; true when the file is gone afterwards.
bool ServiceUninstall(const QString& Name);
// The text ServiceInstall writes; empty when a field cannot be written safely.
QString ServiceUnitText(const TServiceUnit& Unit);
// The report of a failed install or uninstall whose cause is Cause: when the program does not run as root, Cause
// (without the full stop it may end with) and ". Installing and removing a service needs root: run it with
// sudo."; Cause as it is for root.
QString WithServiceRootNeeded(const QString& Cause);

// Where unit files go: the folder set here, else [Service] UnitFolder of KRO_SVC.INI in the home folder,
// else /etc/systemd/system. An empty folder returns to the INI setting.
void SetServiceUnitFolder(const QString& Folder);
QString ServiceUnitFolder();

// The pause between the state checks of StopServiceAndWait; tests install one that records instead of
// sleeping, an empty one restores the real pause.
void SetServiceWaiter(std::function<void(int Milliseconds)> Waiter);

} // namespace kro
