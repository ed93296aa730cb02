#pragma once
// The start and the stop of the server proper, in their fixed order: the schema and main data modules, the
// system resource monitor, the database and its tables, the server object with its device slots, the loaders,
// the spool savers, the listener on the management port, the mail timer and the start mail; then the stop that
// undoes it so that no input is accepted while the objects are freed. The status window and the service shell
// call KRO_Server_Start and ShutdownServer on the program's main thread.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kro {

class TApp_Options;
class TBlockOwner;
class TKRO_Server;
class TTimerClock;

// What the run is built with besides the options. Everything may be left out.
struct TServerRunParts {
    // A start line for the status window (its log memo); also given to the server object.
    std::function<void(const QString& Text)> Progress;
    // A stop line for the status window's memo (WriteStopLog also writes it to the daily log).
    std::function<void(const QString& Text)> StopLine;
    // Address the listener binds; the management port comes from the options (0 there: a free port, for tests).
    QString ListenAddress = QStringLiteral("0.0.0.0");
    // Appended to the names of the shared blocks (tests that must not meet a running server's blocks).
    QString BlockSuffix;
    // The hold of the server's blocks, which lists the blocks the server made; none in tests that run the
    // server in process.
    TBlockOwner* BlockOwner = nullptr;
    // Starts the syslog receiver; the error text, empty when it started. Unset: the program of the program folder
    // by argument vector.
    std::function<QString(const QString& Program)> StartSyslogReceiver;
    std::shared_ptr<TTimerClock> TimerClock; // the timers' clock; the system's when unset
};

class TKRO_ServerRun {
public:
    static constexpr const char* kSyslogProgram = "KROSyslogServer";

    explicit TKRO_ServerRun(TApp_Options& Options, TServerRunParts Parts = {});
    // Stops the server when it still runs.
    ~TKRO_ServerRun();
    TKRO_ServerRun(const TKRO_ServerRun&) = delete;
    TKRO_ServerRun& operator=(const TKRO_ServerRun&) = delete;

    // The start; true when the server runs and the listener accepts. A failed start frees what it made; the
    // reason is in the daily log and in LastError.
    bool KRO_Server_Start();
    // The stop; does nothing and returns false when not started.
    bool ShutdownServer();
    bool Started() const { return FStarted.load(); }
    QString LastError() const;

    // The log line of the stop ("FinishServer"), also handed to the status window.
    void WriteStopLog(const QString& Text);

    // The data module's steps (public for the start's tests).
    void DataModuleCreate();
    bool ServiceStartInit(const std::function<void(const QString&)>& Progress);
    void CreateDataTables(const std::function<void(const QString&)>& Progress);
    void SendServiceStartMail(bool Started);
    void DataModuleDestroy();

    // While started: the port the listener accepts on, the server object (counts, start time).
    int ListenPort() const;
    TKRO_Server* Server() const;
    QDateTime ServerStartTime() const;
    // The wait time of the agents' connections changed on the status window: the server's read time-out and
    // every open connection's take it.
    void ApplyWaitTime(int Seconds);

private:
    struct Modules;
    void Progress(const QString& Text) const;
    void Debug(const QString& Text) const;
    void Error(const QString& Text, const QString& Detail) const;
    void FreeModules();
    // The steps of ServiceStartInit, in its order.
    void LoadRecordNumbers();
    void CreateUserManager();
    void CreateServerObject();
    void CreateDataStores();
    void TakeOverLeftovers(const std::function<void(const QString&)>& Progress);
    // What the last stop kept for the database: its open detections (before the start closes open rows), the rest
    // once the devices are loaded; events that do not fit their spooler follow each second (true once all are
    // back and the file is gone).
    void TakeBackDetections();
    void HandBackWaiting(const std::function<void(const QString&)>& Progress);
    bool HandBackEvents();
    // The stop's side: what still waits for the database goes to the file.
    void KeepWaitingWrites();
    void CreateMailTimer();
    void CreateFirmwareManager(const std::function<void(const QString&)>& Progress);
    void LoadStoredSettings(const std::function<void(const QString&)>& Progress);
    void StartSpoolSavers(const std::function<void(const QString&)>& Progress);
    void WireSessions();
    void OpenManagementPort(const std::function<void(const QString&)>& Progress);
    void StartMailAndMonitors();

    TApp_Options& FOptions;
    TServerRunParts FParts;
    std::unique_ptr<Modules> FModules;
    std::atomic<bool> FStarted{false};
    mutable std::mutex FErrorLock;
    QString FLastError;
};

} // namespace kro
