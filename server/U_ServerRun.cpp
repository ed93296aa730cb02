/*
 * Builds a running server step by step and takes it down again. KRO_Server_Start makes one Modules
 * object; DataModuleCreate fills it with the keys and the database, and ServiceStartInit then runs
 * a fixed sequence in which later steps use what earlier ones made. Callbacks made early reach
 * later modules through atomic pointers in Modules, which are null until the stores exist and are
 * nulled again before anything is freed. ShutdownServer drains the event queues, writes what the
 * database did not take to a file for the next start and ends in FreeModules, which also clears up
 * after a failed start.
 */
#include "server/U_ServerRun.h"

#include "server/DM_AgentEvents.h"
#include "server/DM_Alerts.h"
#include "server/DM_Detections.h"
#include "server/DM_HostData.h"
#include "server/DM_Main.h"
#include "server/DM_SNMPEvent.h"
#include "server/DM_ScheduleActions.h"
#include "server/DM_Traffic.h"
#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_EventSpooler2.h"
#include "server/U_FilterSpool.h"
#include "server/U_FirmwareUpgradeManager3.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"
#include "server/U_LoginBounds.h"
#include "server/U_LoginProofMark.h"
#include "server/U_NextID.h"
#include "server/U_RefusalLog.h"
#include "server/U_SNMPObserverSvr.h"
#include "server/U_ScheduleManager.h"
#include "server/U_StopSpool.h"
#include "server/U_SystemInfo.h"
#include "server/U_TcpListener.h"
#include "server/U_UserManager.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerKey.h"
#include "common/CU_SysAPI.h"
#include "common/CU_WindowMessage.h"
#include "common/ThreadTimer.h"
#include "common/U_ExceptionLog.h"
#include "common/U_SNMPv3.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "common/db/MaxID.h"
#include "common/db/SqlDialect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <optional>
#include <set>
#include <unistd.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace kro {

namespace {

// The session hooks that the start must set: a console command whose hook is empty would answer an error or do
// nothing in the running program.
QStringList EmptySessionHooks(const TLinkerContext& Context) {
    // A hook is checked only when it has its own line below, so a hook added to TLinkerContext
    // that the start must set needs a line here too. The names collected are the ones that appear
    // in the error text of WireSessions.
    QStringList empty;
    const auto note = [&empty](bool Set, const char* Name) {
        if (!Set) {
            empty << QString::fromLatin1(Name);
        }
    };
    note(Context.Server != nullptr, "Server");
    note(static_cast<bool>(Context.StartDataManage), "StartDataManage");
    note(static_cast<bool>(Context.SetSiteName), "SetSiteName");
    note(static_cast<bool>(Context.AlertMailIntervalChanged), "AlertMailIntervalChanged");
    note(static_cast<bool>(Context.ChassisBlock), "ChassisBlock");
    note(static_cast<bool>(Context.ChassisTraffic), "ChassisTraffic");
    note(static_cast<bool>(Context.StorePassword), "StorePassword");
    note(static_cast<bool>(Context.SignAccount), "SignAccount");
    note(static_cast<bool>(Context.SaveAccount), "SaveAccount");
    note(static_cast<bool>(Context.PasswordChanged), "PasswordChanged");
    return empty;
}

// The addresses a listener bound to Bound accepts on: the address itself, or for the wildcard every IPv4
// address of the host's interfaces that are up.
QString ListenAddresses(const QString& Bound) {
    // An empty bind address counts as the wildcard, just like the written one. Any other value is
    // returned as it stands, without a check against the host's interfaces.
    if (Bound != QLatin1String("0.0.0.0") && !Bound.isEmpty()) {
        return Bound;
    }
    QStringList addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An interface may come without an address, and the same list also carries other
            // address families. The null test must come first, since the family is read through
            // that pointer.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            // An address found on two interfaces is listed once. An address that cannot be turned
            // into text is left out, and the rest are still listed.
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr &&
                !addresses.contains(QString::fromLatin1(text))) {
                addresses << QString::fromLatin1(text);
            }
        }
        ::freeifaddrs(list);
    }
    // When the interfaces cannot be read, or none is up with an IPv4 address, the bare wildcard is
    // shown. With two addresses A and B the text is the wildcard followed by "(A, B)". The result
    // is for display only; the listener binds to FParts.ListenAddress.
    return addresses.isEmpty() ? QStringLiteral("0.0.0.0")
                               : QStringLiteral("0.0.0.0 (%1)").arg(addresses.join(QStringLiteral(", ")));
}

QString MessageOf(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

// Window message that tells the syslog receiver that the server stops.
constexpr std::int32_t kSyslogReceiverStop = 9124;

// The free number of a kind for the record-number manager; a kind without a table counts alone. A failure is
// logged here, and the manager hands out nothing.
std::optional<TFreeID> FreeNumberOf(TKroDatabase& Database, std::int32_t Kind, std::int64_t After) {
    // A kind without a table needs no database: after 41 the answer is simply 42. For the other
    // kinds the database is asked for a number after After, with kLastNumber as the upper end.
    if (!HasNumberTable(Kind)) {
        return TFreeID{After + 1, false};
    }
    QString err;
    std::optional<TFreeID> free = Take_Free_ID(Database, Kind, After, TNextIDManager::kLastNumber, &err);
    if (!free) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.Next_ID"),
                          QStringLiteral("no free number of kind %1: %2").arg(Kind).arg(err));
    }
    return free;
}

} // namespace

// Everything the start makes, in the order it makes it; FreeModules frees it in the reverse order.
struct TKRO_ServerRun::Modules {
    // Both keys live inside this object, and the schema, the stores and the main module are given
    // plain pointers to them. Modules therefore stays in one place on the heap, and its users are
    // freed while the keys still exist: the keys go only with the Modules object itself.
    std::optional<TSiteKey> SiteKey;
    std::optional<TServerKey> ServerKey;
    std::unique_ptr<TKroDatabase> Database;
    std::unique_ptr<TDM_Create> Schema;
    // Database can be set while this is still false, because the object is made before the
    // connection is opened. ServiceStartInit tests both before it goes on.
    bool DatabaseOpen = false;
    std::unique_ptr<TSystemInfoBlocks> SystemBlocks;
    std::unique_ptr<TSystemMonitors> Monitors;
    std::unique_ptr<TIP_Storage> Hosts;
    std::unique_ptr<TNextIDManager> IDs;
    std::unique_ptr<TUserManager> Users;
    // Comes from the parts given to the constructor and is handed on to the spoolers, the device
    // observers, the schedule, the firmware manager and the timers made here, so that they share
    // one clock.
    std::shared_ptr<TTimerClock> TimerClock;
    // The data module's event lock: the agent-event drain and the stores' system alerts write under it.
    std::recursive_mutex EventLock;

    // The server object and what it reports to. The server's events read these pointers when an event comes, so
    // the server can be made before the modules that serve it.
    std::atomic<const TDeviceDataRec*> FirstData{nullptr};
    // Filters and ConfigSpool are borrowed. CreateServerObject moves the ownership of both into
    // the server object, so neither pointer may be used after Server is reset.
    TFilterSpooler* Filters = nullptr;
    TConfigSpooler* ConfigSpool = nullptr;
    std::unique_ptr<TKRO_Server> Server;
    std::unique_ptr<TAlertStore> Alerts;
    std::unique_ptr<TDetectionStore> Detections;
    std::unique_ptr<TDM_ScheduleActions> Actions;
    std::unique_ptr<TDM_Traffic> Traffic;
    std::unique_ptr<TScheduleManager> Schedule;
    std::unique_ptr<TScheduleManagerTarget> ScheduleTarget;
    std::unique_ptr<TDM_KRO> Main;
    std::unique_ptr<TDM_SNMPEvent> SNMPEvent;
    std::unique_ptr<TDM_AgentEvents> AgentEvents;
    // The four Ready pointers are what the callbacks read in place of the unique_ptr members
    // beside them. Null means not made yet or about to be freed, and a callback that finds null
    // does nothing or returns its fallback value.
    std::atomic<TDM_AgentEvents*> AgentEventsReady{nullptr};
    std::atomic<TDM_SNMPEvent*> SNMPEventReady{nullptr};
    std::atomic<TDetectionStore*> DetectionsReady{nullptr};
    std::atomic<TDM_KRO*> MainReady{nullptr};
    std::unique_ptr<TServerFirmwareDevices> FirmwareDevices;
    std::unique_ptr<TFirmwareUpgradeManager> Firmware;
    std::unique_ptr<TThread_Timer> MailSender;
    // Read and cleared in one exchange by the mail timer, so exactly one pass takes the first-pass
    // branch.
    std::atomic<bool> FirstMailPass{true};
    TLinkerContext Linker;
    std::unique_ptr<TKRO_Listener> Listener;
    // What the last stop kept for the database and this start has not handed back yet (events that did not fit
    // their spooler): handed back each second, and kept again by the stop. The file goes once all is back.
    std::mutex KeptLock;
    // Guarded by KeptLock, as the once-a-second timer and the stop both reach it. After
    // HandBackWaiting it holds only events that have not found room yet; the writes, user log rows
    // and hosts have been moved out by then.
    TStopSpool Kept;
    QString KeptFile;
    std::atomic<bool> KeptReturned{false};
    std::unique_ptr<TThread_Timer> KeptReturn;
};

TKRO_ServerRun::TKRO_ServerRun(TApp_Options& Options, TServerRunParts Parts)
    : FOptions(Options), FParts(std::move(Parts)) {}

// After a normal stop ShutdownServer has already freed the modules, and the second call returns at
// once because FModules is empty. FreeModules does the work itself only where modules exist
// without a started server.
TKRO_ServerRun::~TKRO_ServerRun() {
    try {
        if (FStarted.load()) {
            ShutdownServer();
        }
        FreeModules();
    } catch (...) {
        // A destructor must not raise; the stop logged what it could.
    }
}

// Returns a copy made under the lock, so a caller on another thread cannot read the text while the
// start is replacing it.
QString TKRO_ServerRun::LastError() const {
    std::lock_guard lock(FErrorLock);
    return FLastError;
}

void TKRO_ServerRun::Progress(const QString& Text) const {
    if (FParts.Progress) {
        FParts.Progress(Text);
    }
}

void TKRO_ServerRun::Debug(const QString& Text) const {
    FOptions.WriteDebugState(Text);
}

void TKRO_ServerRun::Error(const QString& Text, const QString& Detail) const {
    FOptions.WriteError(Text, Detail);
}

// The port comes from the listener itself, not from the options. It is 0 before the listener is
// made and again after the modules are freed.
int TKRO_ServerRun::ListenPort() const {
    return FModules && FModules->Listener ? FModules->Listener->Port() : 0;
}

// The pointer is borrowed and ends with FreeModules. Callers must not keep it over a stop or a
// failed start.
TKRO_Server* TKRO_ServerRun::Server() const {
    return FModules ? FModules->Server.get() : nullptr;
}

// The server's start time is narrowed to 32 bits of seconds before the conversion. Without a
// server object the result is an invalid QDateTime, which callers can test with isValid.
QDateTime TKRO_ServerRun::ServerStartTime() const {
    const TKRO_Server* server = Server();
    return server != nullptr ? ToQDateTime(SecondsToDateTime(static_cast<std::uint32_t>(server->StartTime64())))
                             : QDateTime();
}

// The option is in seconds and the listener takes milliseconds, so 30 becomes 30000. Without a
// listener only the option changes.
void TKRO_ServerRun::ApplyWaitTime(int Seconds) {
    FOptions.SetWaitTime(Seconds);
    if (FModules && FModules->Listener) {
        FModules->Listener->SetAgentReadTimeout(Seconds * 1000);
    }
}

// ---- start ----------------------------------------------------------------------------------------------------

bool TKRO_ServerRun::KRO_Server_Start() {
    // A second call on a running server reports success and rebuilds nothing. After a failed start
    // or a stop the flag is false again, and a new call begins with an empty Modules object.
    if (FStarted.load()) {
        return true;
    }
    {
        std::lock_guard lock(FErrorLock);
        FLastError.clear();
    }
    Debug(QStringLiteral("KRO_Server_Start"));
    // The options are read before any module is made, because the folders, limits and intervals
    // used below all come from FOptions.
    FOptions.ReadServerOptions();
    // The devices' SNMP agents: port and community of new agents ([SNMP] of the server's INI).
    LoadSNMPAgentDefaults(FOptions.IniFile().FileName());
    FModules = std::make_unique<Modules>();
    bool result = false;
    try {
        DataModuleCreate();
        Debug(QStringLiteral("TDM_KRO.Create"));

        Debug(QStringLiteral("KRO_Server_Start"));
        Modules& m = *FModules;
        // The blocks must exist before ServiceStartInit, which hands them to the server object,
        // the schedule and the sessions. The suffix is appended to the block names, so a server
        // started with another suffix works on blocks with other names.
        m.SystemBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return GetLocalTime64(); }, QString::fromLatin1(kWatchDogBlockName) + FParts.BlockSuffix,
            QString::fromLatin1(kServerStateBlockName) + FParts.BlockSuffix, FParts.BlockOwner);
        // The monitors are made here but not switched on. They start reporting only in
        // StartMailAndMonitors, when the alert store that takes their reports exists.
        m.Monitors = std::make_unique<TSystemMonitors>(*m.SystemBlocks, FOptions.GetProgramFolder(), 72,
                                                       FOptions.GetLowDiskAlertPer(), FOptions.GetLowDiskAlertTerm());

        // False comes back for one reason only, a database that is not open. Every other failure
        // in the sequence arrives as an exception and is handled in the catch below.
        result = ServiceStartInit([this](const QString& Text) { Progress(Text); });
        if (result) {
            Progress(QStringLiteral("SNMP Object : ") + QString::number(m.Server->OtherDeviceCount()));
            Progress(QStringLiteral("MDS  Object : ") + QString::number(m.Server->OwnSwitchCount()));
            FStarted.store(true);
        } else {
            // DataModuleCreate has normally written the real reason already, such as the database
            // error, and that must not be overwritten. The general text is only for a failure that
            // left none.
            std::lock_guard lock(FErrorLock);
            if (FLastError.isEmpty()) {
                FLastError = QStringLiteral("The server could not start.");
            }
        }

        // The syslog receiver is optional. If it cannot be launched the option is switched off and
        // the reason goes to the debug log, while the server keeps running. A StartSyslogReceiver
        // given in the parts takes the place of launching the program file.
        if (result && FOptions.GetSyslog()) {
            const QString program = FOptions.GetProgramFolder() + QLatin1String(kSyslogProgram);
            QString err;
            if (FParts.StartSyslogReceiver) {
                err = FParts.StartSyslogReceiver(program);
            } else {
                WinExecFile(program, err);
            }
            if (!err.isEmpty()) {
                FOptions.SetSyslog(false);
                Debug(err);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("KRO_Server_Start Error "), MessageOf(e));
        Debug(MessageOf(e));
        std::lock_guard lock(FErrorLock);
        FLastError = MessageOf(e);
        result = false;
    }
    // FStarted may already be true here, when the syslog launch raised after the server had
    // started. Whatever was built up to the failure is freed, so the next attempt starts from
    // nothing.
    if (!result) {
        FStarted.store(false);
        FreeModules();
    }
    return result;
}

// Does not pass a std::exception on. A failure is logged, its text goes to FLastError and
// DatabaseOpen stays false, which makes ServiceStartInit return false later. The steps stop at the
// first failure, so members further down may still be null.
void TKRO_ServerRun::DataModuleCreate() {
    Modules& m = *FModules;
    try {
        // The file name is written to the log first and the file is then removed. A file that does
        // not exist is no error, as the result of the removal is not looked at.
        const QString lockFile = FOptions.GetDBFolder() + QStringLiteral("/KRO.lck");
        FOptions.WriteLog(LogEvent, QString::number(FOptions.GetLogCounter()), lockFile);
        QFile::remove(lockFile);
        Debug(QStringLiteral("AppOptions.MaxDeviceCount : ") + QString::number(FOptions.GetMaxDeviceCount()));

        m.TimerClock = FParts.TimerClock;
        m.Hosts = std::make_unique<TIP_Storage>(FOptions.GetGetheringCount(),
                                                QLatin1String(kIPMBlockName) + FParts.BlockSuffix);
        Debug(QStringLiteral("TDM_KRO.Create - IP Container Create"));
        m.IDs = std::make_unique<TNextIDManager>(FOptions);

        Debug(QStringLiteral("TDM_KRO.Create - DB Session Open 1"));
        QString err;
        const QString iniFile = FOptions.IniFile().FileName();
        // The key file's name is derived from the INI file's name, and a missing key is created.
        // Without a usable key the start ends here, since the schema and the stores below take
        // pointers to it.
        m.SiteKey = TSiteKey::LoadOrCreate(TSiteKey::FileNameFromIni(iniFile), err);
        if (!m.SiteKey) {
            throw std::runtime_error(QStringLiteral("Site key: %1").arg(err).toStdString());
        }
        // Only the server reads this key: it signs the operators' rows.
        m.ServerKey = TServerKey::FromIni(iniFile, err);
        if (!m.ServerKey) {
            throw std::runtime_error(err.toStdString());
        }
        std::optional<TDbSettings> settings = TDbSettings::FromIni(FOptions.IniFile(), FOptions.GetDBFolder(), &err);
        if (!settings) {
            throw std::runtime_error(QStringLiteral("[Database] of %1: %2").arg(iniFile, err).toStdString());
        }
        settings->ApplicationName = QStringLiteral("KRO_Server");
        m.Database = std::make_unique<TKroDatabase>(*settings);

        // The options carry pointers to both keys and callbacks that use this object, so the
        // schema must be freed before either goes. DataModuleDestroy does that, and it also frees
        // the schema before the database it refers to.
        TSchemaOptions o;
        o.ReadSeedSettings(FOptions.IniFile());
        o.MDSTableConverted = FOptions.IsMDSTableConverted();
        o.VersionText = FOptions.GetVersionText();
        o.HasAppTag = FOptions.HasAppTag();
        o.SiteName = FOptions.GetAppTag();
        o.SiteKey = &*m.SiteKey;
        o.ServerKey = &*m.ServerKey;
        // Passed as a function and not as a number, so whoever asks gets the setting of that
        // moment and not the one read at the start.
        o.DataKeepDays = [this] { return FOptions.GetDataKeepDays(); };
        o.BackupFolder = FOptions.GetBackupFolder();
        o.LogFolder = FOptions.GetLogFolder();
        o.ReadConsoleRole(FOptions.IniFile());
        o.DebugLog = [this](const QString& Text) { Debug(Text); };
        // Two servers must never run on one database: the stop goes the way of any stop request.
        o.ServerLockLost = [](const QString& Text) {
            std::fprintf(stderr, "KRO_Server: %s\n", qPrintable(Text));
            ::kill(::getpid(), SIGTERM);
        };
        m.Schema = std::make_unique<TDM_Create>(*m.Database, o);
        Debug(QStringLiteral("TDM_Create.Create"));
        Debug(QStringLiteral("TDM_KRO.Create - DB Session Open 1-1"));
        // A database that does not open is recorded and not raised. The program can then show
        // "Database: " with the reason through LastError, and KRO_Server_Start frees what was
        // made.
        m.DatabaseOpen = m.Schema->OpenServerDatabase(&err);
        if (!m.DatabaseOpen) {
            Error(QStringLiteral("TDM_KRO.DataModuleCreate"), err);
            std::lock_guard lock(FErrorLock);
            FLastError = QStringLiteral("Database: ") + err;
        }
        Debug(QStringLiteral("TDM_KRO.Create - DB Session Open 2"));
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.DataModuleCreate"), MessageOf(e));
        std::lock_guard lock(FErrorLock);
        FLastError = MessageOf(e);
    }
}

// Errors here are logged and the start goes on; only the log tells that a table could not be made.
// During the start Main does not exist yet, so the tables of the day are made directly through the
// schema. CreateDataStores later runs the date change through Main itself.
void TKRO_ServerRun::CreateDataTables(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    try {
        QString err;
        if (!m.Schema->CreateBaseTables(&err)) {
            Error(QStringLiteral("TDM_KRO.CreateDataTables"), err);
        }
        Progress(QStringLiteral("Create BaseTable"));
        if (m.Main) {
            m.Main->On_DateChange(false);
        } else if (!m.Schema->CreateDateTables(&err)) {
            Error(QStringLiteral("TDM_KRO.CreateDataTables"), err);
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.CreateDataTables"), MessageOf(e));
    }
}

// The order of the calls matters. Record numbers come first because the server object is sized by
// them, the stores need the server and the users, stored settings are loaded before waiting events
// are handed back to their devices, and the sessions are wired before the port opens. An exception
// is logged here and passed on, so KRO_Server_Start can put it in LastError.
bool TKRO_ServerRun::ServiceStartInit(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    try {
        Debug(QStringLiteral("ServiceStartInit"));
        if (!m.Database || !m.DatabaseOpen) {
            return false;
        }
        Progress(QStringLiteral("SQLConnection.Connected"));
        Debug(QStringLiteral("SQLConnection.Connected"));
        CreateDataTables(Progress);
        LoadRecordNumbers();
        CreateUserManager();
        CreateServerObject();
        CreateDataStores();
        TakeOverLeftovers(Progress);
        CreateMailTimer();
        CreateFirmwareManager(Progress);
        LoadStoredSettings(Progress);
        HandBackWaiting(Progress);
        StartSpoolSavers(Progress);
        WireSessions();
        OpenManagementPort(Progress);
        StartMailAndMonitors();
        return true;
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.ServiceStartInit"), MessageOf(e));
        throw;
    }
}

// The highest record numbers: new keys never repeat stored ones. A start that cannot read them stops here
// rather than hand out keys already in use.
void TKRO_ServerRun::LoadRecordNumbers() {
    Modules& m = *FModules;
    QString err;
    const std::optional<TMaxIDs> ids = Load_Max_ID(*m.Database, QDate::currentDate(), &err);
    if (!ids) {
        throw std::runtime_error(QStringLiteral("Load_Max_ID: %1").arg(err).toStdString());
    }
    // The counters start from the highest numbers stored, kind by kind, before any module that
    // hands out numbers is made.
    for (const auto& [kind, value] : ids->Counters) {
        m.IDs->SetCounter(kind, static_cast<std::int32_t>(value));
    }
    // Rows added past the server (without a number, or given one) take numbers too: each number handed out is
    // looked up free in its table.
    m.IDs->SetFreeNumberLookup([database = m.Database.get()](std::int32_t Kind, std::int64_t After) {
        // The lookup holds the bare database pointer. DataModuleDestroy frees the database shortly
        // before the number manager, so no number may be asked for once the freeing has begun.
        return FreeNumberOf(*database, Kind, After);
    });
    m.IDs->SetTicketBase(static_cast<std::int32_t>(ids->TicketBase));
    m.IDs->SetMaxSwitchID(static_cast<std::int32_t>(ids->MaxSwitchID));
    // The highest switch number stored may call for more device slots than the options allow. The
    // limit has to be raised now, as CreateServerObject reads it once to size the device slots and
    // OpenManagementPort takes it as the limit of connections.
    if (const std::optional<int> raised = RaisedMaxDeviceCount(ids->MaxSwitchID, FOptions.GetMaxDeviceCount())) {
        FOptions.SetMaxDeviceCount(*raised);
    }
}

// The operators' accounts.
void TKRO_ServerRun::CreateUserManager() {
    Modules& m = *FModules;
    // The callback goes through MainReady because the user manager is made before the main module.
    // A change reported before the stores are published is passed to nobody.
    m.Users = std::make_unique<TUserManager>(
        [this](std::int32_t Kind, std::uint32_t Key) {
            if (TDM_KRO* main = FModules ? FModules->MainReady.load() : nullptr) {
                main->MgmtCMD_UserInfoChanged(Kind, Key);
            }
        },
        FOptions.GetLanguageID(), [this] { return FOptions.GetHostAddress(); });
}

// The server object with its device slots, its spoolers and the events that lead into the data modules.
void TKRO_ServerRun::CreateServerObject() {
    Modules& m = *FModules;
    // The event callbacks capture this plain pointer and not the unique_ptr. That holds because
    // the server object that keeps them is itself freed before the Modules object ends.
    Modules* mods = &m;
    TKRO_ServerEvents events;
    events.OnEventSpooling = [mods](TServerEventSpooler& S, int N) {
        if (TDM_AgentEvents* h = mods->AgentEventsReady.load()) {
            h->EventProcess(S, N);
        }
    };
    events.OnIPMDataSpooling = [mods](TServerEventSpooler& S, int N) {
        if (TDM_AgentEvents* h = mods->AgentEventsReady.load()) {
            h->IPMEventProcess(S, N);
        }
    };
    TDM_SNMPEvent::BindServerEvents(events, [mods] { return mods->SNMPEventReady.load(); });
    // True tells the caller that the end of the detection needs no further work. When the store
    // cannot write it, false is returned and the filter is marked as having an end that waits;
    // KeepWaitingWrites reads that mark at the stop and keeps the open detections because of it.
    // Without a store or a filter there is nothing to save, hence true.
    events.OnFilterSpoolSave = [mods](TDeviceDataRec* Data, TServerFilterSpool&, int Index) {
        TDetectionStore* store = mods->DetectionsReady.load();
        if (store != nullptr && mods->Filters != nullptr) {
            if (TMDS_Filter* filter = mods->Filters->Item(Index)) {
                const bool ended = store->SaveLostFilterLeaveData(Data, *filter);
                filter->SetEndWaits(!ended);
                return ended;
            }
        }
        return true;
    };
    events.OnLinkOffIPCheck = [mods](std::int64_t) {
        if (TDM_KRO* main = mods->MainReady.load()) {
            main->HostData().Save_LinkOffIPLogsOfTimeOut();
        }
    };
    events.OnLogText = [this](const QString& Text) { Debug(Text); };
    events.OnStartDataManage = [mods](QByteArrayView) {
        if (TDM_KRO* main = mods->MainReady.load()) {
            main->StartDataManage();
        }
    };
    events.OnDeviceNotConnected = [this](std::int32_t ID) {
        Debug(QStringLiteral("Device Not Connected : ") + QString::number(ID));
    };

    TKRO_ServerParts parts;
    parts.Options = &FOptions;
    parts.SystemBlocks = m.SystemBlocks.get();
    parts.Monitors = m.Monitors.get();
    // Taken once, so that the server object and the translation of data pointers into device
    // identifiers work with the same number of slots. A later change of the option does not reach
    // either.
    const int slots = FOptions.GetMaxDeviceCount();
    parts.MakeEventSpooler = [mods, slots](const QString& Name, int Capacity, TOnThreadTimerEvent Drain) {
        TEventSpoolerSupport support;
        support.TimerClock = mods->TimerClock;
        // Turns a device's data pointer into its identifier by its place in the block that begins
        // at FirstData. Until the server object exists and FirstData is set, the answer is 0,
        // which stands for no device; HandBackEvents likewise looks up a device only for
        // identifiers above 0.
        support.DeviceIDOf = [mods, slots](const TDeviceDataRec* Data) {
            const TDeviceDataRec* first = mods->FirstData.load();
            return first != nullptr ? DeviceIDOfBlock(first, slots)(Data) : 0;
        };
        return TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), false, 1, Capacity, support);
    };
    auto filters = std::make_unique<TFilterSpooler>();
    // The plain pointer must be taken before the move, since the unique_ptr is empty afterwards.
    // The same holds for the configuration spooler below.
    m.Filters = filters.get();
    parts.FilterSpool = std::move(filters);
    auto config = std::make_unique<TConfigSpooler>();
    m.ConfigSpool = config.get();
    parts.ConfigSpool = std::move(config);
    parts.MakeObserver = [mods](TKRO_Device& Device, int, TPortStateTable* Ports, TDeviceDataRec* Data,
                                const QString& Peer) -> std::unique_ptr<TDeviceObserver> {
        TNetObserverParts p;
        p.Clock = mods->TimerClock;
        return std::make_unique<TNetDeviceObserver>(Device, Peer, Data, Ports, p);
    };
    parts.TimerClock = m.TimerClock;
    parts.BlockSuffix = FParts.BlockSuffix;
    // The highest switch number comes from LoadRecordNumbers, which must have run. The wait time
    // is turned from seconds into milliseconds, so 30 is passed as 30000. Both events and parts
    // are moved away and are not to be used after this call.
    m.Server = std::make_unique<TKRO_Server>(slots, m.IDs->MaxSwitchID(), FOptions.GetWaitTime() * 1000,
                                             FOptions.GetDebug(), std::move(events), std::move(parts));
    // Before any switch registers: its observer's rule writer copies these when the observer is made.
    m.Server->SetRuleEvents(TDM_SNMPEvent::RuleEvents([mods] { return mods->SNMPEventReady.load(); }));
    // From here on the spoolers can name the device of an event. The pointer belongs to the server
    // object.
    m.FirstData.store(m.Server->GetDeviceDataPtr(1001));
}

// The stores of the data module; the drains and events may run once they are made.
void TKRO_ServerRun::CreateDataStores() {
    Modules& m = *FModules;
    Modules* mods = &m;
    // The members are filled by position, so the order here must follow the declaration of
    // TDataModuleParts. Most are references: the objects behind them have to outlive the stores
    // made from this value, which is why FreeModules frees the stores first.
    TDataModuleParts dm{
        *m.Database,
        *m.Server,
        *m.Users,
        *m.IDs,
        FOptions,
        *m.Filters,
        m.EventLock,
        m.SystemBlocks.get(),
        &*m.SiteKey,
        {},
        [mods](int Number, const QDate& Day, int Count) { mods->Schema->CreateDetectTables(Number, Day, Count); },
        [this] { return FOptions.GetDataKeepDays(); }};
    m.Alerts =
        std::make_unique<TAlertStore>(dm, TAlertMailOptions::FromIni(FOptions.IniFile(), FOptions.GetProgramFolder()));
    m.Detections = std::make_unique<TDetectionStore>(dm);
    // The two stores are tied together only after both exist. The alert store needs a way to close
    // a device's detections, but is made first.
    m.Alerts->SetCloseDetections(
        [mods](TDeviceDataRec* Data, std::int32_t ID) { mods->Detections->CloseDeviceDetections(Data, ID); });
    m.Actions = std::make_unique<TDM_ScheduleActions>(*m.Database, FOptions, m.Server.get());
    m.Traffic = std::make_unique<TDM_Traffic>(TDM_TrafficParts{*m.Database, *m.Server, *m.Actions, &FOptions});

    // The schedule's events come from the actions object, and only the day change is set here. It
    // goes through MainReady because the main module is made further down, after the schedule it
    // is given.
    TScheduleEvents schedule = m.Actions->ScheduleEvents();
    schedule.OnDayChange = [mods](std::int64_t) {
        if (TDM_KRO* main = mods->MainReady.load()) {
            main->On_DateChange(true);
        }
    };
    TScheduleManagerParts sp;
    sp.Options = &FOptions;
    sp.SystemBlocks = m.SystemBlocks.get();
    sp.Clock = m.TimerClock;
    m.Schedule = TScheduleManager::CreateNew(std::move(schedule), std::move(sp));
    // The factory can answer with null instead of raising. It is turned into an exception here,
    // because the next line dereferences the pointer.
    if (!m.Schedule) {
        throw std::runtime_error("The schedule manager could not be made.");
    }
    m.ScheduleTarget = std::make_unique<TScheduleManagerTarget>(*m.Schedule);
    Debug(QStringLiteral("TDM_KRO.Create - Schedule Manager Create"));

    TDM_KROParts mp;
    mp.Database = m.Database.get();
    mp.Server = m.Server.get();
    mp.Options = &FOptions;
    mp.Users = m.Users.get();
    mp.Monitors = m.Monitors.get();
    mp.SystemBlocks = m.SystemBlocks.get();
    mp.Schema = m.Schema.get();
    mp.Schedule = m.ScheduleTarget.get();
    mp.Traffic = m.Traffic.get();
    mp.SiteKey = &*m.SiteKey;
    mp.ServerKey = &*m.ServerKey;
    mp.Hosts = m.Hosts.get();
    mp.IDs = m.IDs.get();
    mp.EventLock = &m.EventLock;
    mp.DeleteCurrentAlerts = [mods](std::int32_t ID) { mods->Alerts->DeleteDeviceAlerts(ID); };
    // The same table name serves the schedule's task log and the firmware upgrade log. A name set
    // before SNMPEventReady is stored reaches the schedule actions only.
    mp.SetTaskLogTable = [mods](const QString& Table) {
        mods->Actions->SetTblName_ScheduleTaskLog(Table);
        if (TDM_SNMPEvent* e = mods->SNMPEventReady.load()) {
            e->SetTblName_FWUpgradeLog(Table);
        }
    };
    m.Main = std::make_unique<TDM_KRO>(std::move(mp));

    // The SNMP event store and the agent event store come after the main module and the alerts,
    // because they hold references or pointers to what was made above. FreeModules frees them
    // before those.
    m.SNMPEvent =
        std::make_unique<TDM_SNMPEvent>(TDM_SNMPEventParts{*m.Database, *m.Server, FOptions, *m.IDs, *m.Alerts, {}});

    TAgentEventParts ap;
    ap.Database = m.Database.get();
    ap.Server = m.Server.get();
    ap.Main = m.Main.get();
    ap.Alerts = m.Alerts.get();
    ap.Detections = m.Detections.get();
    ap.Filters = m.Filters;
    ap.ConfigSpool = m.ConfigSpool;
    ap.Hosts = m.Hosts.get();
    ap.Options = &FOptions;
    BindAgentEventStorage(ap, *m.Traffic, m.Main->HostData());
    m.AgentEvents = std::make_unique<TDM_AgentEvents>(std::move(ap));

    // The drains and events may run from here on.
    m.MainReady.store(m.Main.get());
    // The agent events are published last because their handler works with the main module, the
    // alerts and the detections. FreeModules clears the four pointers in the opposite order.
    m.DetectionsReady.store(m.Detections.get());
    m.SNMPEventReady.store(m.SNMPEvent.get());
    m.AgentEventsReady.store(m.AgentEvents.get());
    m.Main->On_DateChange(false);
}

// What a previous run left: configuration files, open detections and alerts.
void TKRO_ServerRun::TakeOverLeftovers(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    m.AgentEvents->Do_SaveStartupCFG_FromFile();
    TakeBackDetections();
    m.Detections->EmptyTempData(*m.Alerts);
    Progress(QStringLiteral("Empty MDS Temp Data"));
}

// ---- what waited for the database over a stop -------------------------------------------------------------------

namespace {

const std::array<QString, kStopSpoolQueues> kQueueNames{
    QStringLiteral("EventSpooler"), QStringLiteral("SNMPEventSpooler"), QStringLiteral("IPMDataSpooler")};

// The queue number is also the index into TStopSpool::Events, so the order of the enumeration
// decides which kept events go to which spooler. An unknown number gives null, and both callers
// skip a null spooler.
TServerEventSpooler* QueueOf(TKRO_Server& Server, int Queue) {
    switch (static_cast<TStopSpoolQueue>(Queue)) {
    case TStopSpoolQueue::AgentEvents:
        return Server.EventSpooler();
    case TStopSpoolQueue::SNMPEvents:
        return Server.SNMPEventSpooler();
    case TStopSpoolQueue::HostReports:
        return Server.IPMDataSpooler();
    }
    return nullptr;
}

} // namespace

// The open detections that the last stop kept go on the list before the rows of open detections are closed, so that
// theirs stay open.
void TKRO_ServerRun::TakeBackDetections() {
    Modules& m = *FModules;
    m.KeptFile = StopSpoolFileName(FOptions.GetDBFolder());
    QString why;
    QString aside;
    // An empty result with no reason means that there is simply nothing to take back. With a
    // reason the file was refused: the start goes on without it, and the log names the copy that
    // was set aside, if there is one.
    std::optional<TStopSpool> kept = ReadStopSpool(m.KeptFile, &why, &aside);
    if (!kept) {
        if (!why.isEmpty()) {
            Error(QStringLiteral("TKRO_ServerRun.HandBack"),
                  QStringLiteral("The writes that the last stop kept in %1 are refused and not stored: %2%3")
                      .arg(m.KeptFile, why,
                           aside.isEmpty() ? QString() : QStringLiteral(" (the file is kept as %1)").arg(aside)));
        }
        return;
    }
    // A detection that the spooler refuses is counted and dropped. One bad record does not stop
    // the others or the start.
    int refused = 0;
    for (const TKeptDetection& d : kept->Detections) {
        if (!m.Filters->RestoreDetection(d)) {
            ++refused;
        }
    }
    if (refused > 0) {
        Error(QStringLiteral("TKRO_ServerRun.HandBack"),
              QStringLiteral("%1 of the open detections kept in %2 are refused").arg(refused).arg(m.KeptFile));
    }
    // The detections are now in the filter spooler, and the next stop collects them from there.
    // Left in Kept they would be written twice, and Kept would not count as empty after the last
    // event is handed back.
    kept->Detections.clear();
    std::lock_guard lock(m.KeptLock);
    m.Kept = std::move(*kept);
}

// The rest goes back once the devices and the host store are loaded, before any switch or console is served.
void TKRO_ServerRun::HandBackWaiting(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    TStopSpool back;
    {
        // Writes, user log rows and hosts are moved out, but the events are only copied. With 3
        // writes and 2 events kept, back gets all five for the counts, while Kept holds on to the
        // 2 events until HandBackEvents finds room for them.
        std::lock_guard lock(m.KeptLock);
        back.Engine = m.Kept.Engine;
        back.Writes = std::exchange(m.Kept.Writes, {});
        back.UserLog = std::exchange(m.Kept.UserLog, {});
        back.Hosts = std::exchange(m.Kept.Hosts, {});
        for (int q = 0; q < kStopSpoolQueues; ++q) {
            back.Events[static_cast<std::size_t>(q)] = m.Kept.Events[static_cast<std::size_t>(q)];
        }
    }
    if (back.Empty()) {
        HandBackEvents(); // nothing was kept, or only open detections: the file goes
        return;
    }
    // Counted before the writes are moved on, otherwise the log line below would leave them out.
    const QString counts = back.Counts();
    TStopSpool lost;
    // Waiting writes go back only to the engine that they were kept for. If the configuration now
    // names another engine they are put on the lost list and reported by number; hosts, user log
    // rows and events are handed back either way.
    if (back.Engine == DbEngineName(m.Database->Engine())) {
        m.AgentEvents->RestoreUnstored(std::move(back.Writes));
    } else {
        lost.Writes = std::move(back.Writes);
    }
    m.Main->HostData().RestoreUserLogRows(back.UserLog);
    for (const TKeptHost& h : back.Hosts) {
        if (!m.Main->HostData().RestoreHost(h)) {
            lost.Hosts.push_back(h);
        }
    }
    WriteKeptLogText(QStringLiteral("StartSrvice ") + FOptions.GetStartTime(), QStringLiteral("Waiting writes"),
                     QStringLiteral("handed back from %1: %2").arg(m.KeptFile, counts));
    if (!lost.Empty()) {
        Error(QStringLiteral("TKRO_ServerRun.HandBack"),
              QStringLiteral("not handed back (their switch is no longer known or the database engine changed): %1")
                  .arg(lost.Counts()));
    }
    if (!HandBackEvents()) {
        Modules* mods = &m;
        m.KeptReturn = std::make_unique<TThread_Timer>(
            QStringLiteral("KeptReturn"), TThreadPriority::tpNormal,
            [this, mods](std::int64_t) {
                // The timer is not stopped from inside its own callback. Once everything is back
                // the flag makes further passes do nothing, and the stop or FreeModules ends the
                // timer.
                if (!mods->KeptReturned.load()) {
                    HandBackEvents();
                }
            },
            true, 1, true, m.TimerClock);
    }
    Progress(QStringLiteral("Waiting writes handed back"));
}

// Returns true once no event is left waiting. Each queue is served from its front until its
// spooler refuses one, which keeps the order of the events. Both the start and the KeptReturn
// timer call it, so the queues are handled under KeptLock.
bool TKRO_ServerRun::HandBackEvents() {
    Modules& m = *FModules;
    {
        std::lock_guard lock(m.KeptLock);
        for (int q = 0; q < kStopSpoolQueues; ++q) {
            std::vector<TWaitingEvent>& events = m.Kept.Events[static_cast<std::size_t>(q)];
            TServerEventSpooler* spooler = QueueOf(*m.Server, q);
            std::size_t back = 0;
            while (spooler != nullptr && back < events.size()) {
                const TWaitingEvent& e = events[back];
                // An event without a device is put back with a null data pointer. A refusal ends
                // this queue only; the other queues still get their turn in the same call.
                if (!spooler->PutBack(e.DeviceID > 0 ? m.Server->GetDeviceDataPtr(e.DeviceID) : nullptr, e)) {
                    break;
                }
                ++back;
            }
            // Only the events taken back are removed. With 5 waiting and room for 3, back is 3,
            // the first three go, two stay for the next pass and the method returns false.
            events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(back));
        }
        if (!m.Kept.Empty()) {
            return false;
        }
    }
    m.KeptReturned.store(true);
    // A file that cannot be removed is logged, and the result is still true because the events
    // themselves are back.
    if (QFile::exists(m.KeptFile) && !QFile::remove(m.KeptFile)) {
        Error(QStringLiteral("TKRO_ServerRun.HandBack"),
              QStringLiteral("%1 was handed back but cannot be removed").arg(m.KeptFile));
    }
    return true;
}

// At the stop, once the last drains ran: whatever still waits for the database goes to the Data folder's file, with
// the open detections that it may belong to.
void TKRO_ServerRun::KeepWaitingWrites() {
    Modules& m = *FModules;
    TStopSpool spool;
    {
        std::lock_guard lock(m.KeptLock);
        // What the last start could not hand back is taken out first, and the newer waiting items
        // are appended to it below. Older events thus come before newer ones in the file.
        spool = std::exchange(m.Kept, {});
    }
    // The engine's name goes into the file because HandBackWaiting compares it with the engine in
    // use before it returns any write.
    spool.Engine = DbEngineName(m.Database->Engine());
    TStopSpool now;
    for (int q = 0; q < kStopSpoolQueues; ++q) {
        if (TServerEventSpooler* spooler = QueueOf(*m.Server, q)) {
            now.Events[static_cast<std::size_t>(q)] = spooler->TakeWaiting();
        }
    }
    if (m.Main) {
        now.Hosts = m.Main->HostData().TakeWaitingHosts();
        now.UserLog = m.Main->HostData().TakeUserLogRows();
    }
    // Pairs of device identifier and detection number whose starting row has not been written.
    // They are compared with the open detections in the loop below.
    std::set<std::pair<std::int32_t, std::int32_t>> starts;
    if (m.AgentEvents) {
        now.Writes = m.AgentEvents->TakeUnstored();
        starts = m.AgentEvents->UnstoredStarts();
    }
    spool.Append(std::move(now));
    // Open detections are kept when something waits that may belong to them, or the end the server gave one
    // waits: otherwise the next start closes their rows, as after any stop. A start whose row was never written
    // comes back with its message.
    std::vector<TKeptDetection> detections;
    bool endWaits = false;
    for (TKeptDetection& d : m.Filters->KeptDetections()) {
        // The record is packed: its number is copied out, never bound by reference.
        const std::int32_t seq = reinterpret_cast<const TMDSDetectionRec*>(d.Area.constData())->SeqNo;
        // If the start of detection 7 on device 1005 still waits among the writes, the pair is in
        // starts and the detection is skipped here. Its waiting message will create it again, and
        // keeping both would bring it back twice.
        if (starts.count({d.DeviceID, seq}) != 0) {
            continue;
        }
        endWaits = endWaits || d.EndWaits;
        detections.push_back(std::move(d));
    }
    // Three cases follow. With waiting items the open detections go along, with only a waiting end
    // they are kept on their own, and with neither they are left out, so the spool stays empty and
    // no file is written.
    if (!spool.Empty() || endWaits) {
        spool.Detections = std::move(detections);
    }
    if (spool.Empty()) {
        // A file from an earlier stop must not survive a stop that has nothing to keep, or the
        // next start would hand its contents back again.
        if (QFile::exists(m.KeptFile)) {
            QFile::remove(m.KeptFile);
        }
        return;
    }
    const QString file = m.KeptFile.isEmpty() ? StopSpoolFileName(FOptions.GetDBFolder()) : m.KeptFile;
    QString why;
    // If the file cannot be written the items are gone, as they have already been taken out of the
    // spoolers and stores. The numbers are therefore reported both in the stop log and as an
    // error.
    if (WriteStopSpool(file, spool, &why)) {
        WriteStopLog(
            QStringLiteral("waiting for the database, kept in %1 for the next start: %2").arg(file, spool.Counts()));
    } else {
        WriteStopLog(QStringLiteral("waiting for the database and lost, as %1 cannot be written (%2): %3")
                         .arg(file, why, spool.Counts()));
        Error(QStringLiteral("KRO_Server.Destroy"),
              QStringLiteral("lost at the stop: %1 (%2 cannot be written: %3)").arg(spool.Counts(), file, why));
    }
}

// The alert-mail timer: the first pass one interval after the start.
void TKRO_ServerRun::CreateMailTimer() {
    Modules& m = *FModules;
    Modules* mods = &m;
    // The first interval is the start delay from the options, raised to at least one second, so a
    // setting of 0 gives 1. The first pass is given a function with which it can change the timer
    // to another interval.
    m.MailSender = std::make_unique<TThread_Timer>(
        QStringLiteral("SMTPSender"), TThreadPriority::tpNormal,
        [mods](std::int64_t Time) {
            if (mods->FirstMailPass.exchange(false)) {
                mods->Alerts->FirstAlertMailPass(Time, [mods](int Seconds) { mods->MailSender->SetInterval(Seconds); });
            } else {
                mods->Alerts->SendAlertMail(Time);
            }
        },
        true, std::max(FOptions.GetInitTime(), 1), true, m.TimerClock);
}

// The server's events, the site settings and the firmware-upgrade manager.
void TKRO_ServerRun::CreateFirmwareManager(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    Modules* mods = &m;
    m.Server->SetEvents();
    Progress(QStringLiteral("KRO_Server.SetEvents"));
    m.Main->Load_SiteName();

    // The firmware manager refers to this device adapter, so the adapter is made first and freed
    // after it.
    m.FirmwareDevices = std::make_unique<TServerFirmwareDevices>(*m.Server);
    // The number of upgrades is raised to at least 1, so a setting of 0 still leaves one. The
    // finish flag is read through a function, which lets the manager see a stop that begins while
    // it works; ShutdownServer sets that flag before it frees the manager.
    m.Firmware = std::make_unique<TFirmwareUpgradeManager>(
        *m.FirmwareDevices,
        [mods]() -> std::optional<TFTPServerInfo> {
            if (TDM_KRO* main = mods->MainReady.load()) {
                return main->GetFTPServerInfo();
            }
            return std::nullopt;
        },
        TDM_SNMPEvent::FirmwareStateEvent([mods] { return mods->SNMPEventReady.load(); }),
        std::max(FOptions.GetFWUpgradeCount(), 1), m.TimerClock, [this] { return FOptions.IsAppFinish(); });
    m.Firmware->SetActive(true);
    Progress(QStringLiteral("TKRO_Server.Create"));
}

// Profiles and managers before the devices: the devices look both up by identifier.
void TKRO_ServerRun::LoadStoredSettings(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    m.Main->Load_SNMP_UserProfileList();
    m.Main->Load_ManagerInfo(-1);
    m.Main->HostData().Load_IPList();
    Progress(QStringLiteral("Load IP List"));
    m.Main->Load_MDSDevice(0);
    Progress(QStringLiteral("Load_MDSDevice"));
    m.Main->Load_MDSRuleGroup(-1);
    m.Main->Load_MDSPermitList(-1);
    m.Main->Load_MDSRuleTargetDevice(-1);
    m.Main->Load_Schedule();
}

// The savers of the detection and configuration spools.
void TKRO_ServerRun::StartSpoolSavers(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    // The savers start only after HandBackWaiting has run, so restored detections and stored
    // settings are in place before the first save.
    m.Server->SpoolSaverStart();
    Progress(QStringLiteral("FilterSpoolSaverStart"));
}

// What the console sessions reach of the server. Every hook is set here; one left empty fails the start.
void TKRO_ServerRun::WireSessions() {
    Modules& m = *FModules;
    Modules* mods = &m;
    m.Linker.Server = m.Server.get();
    m.Linker.Options = &FOptions;
    m.Linker.Users = m.Users.get();
    m.Linker.Hosts = m.Hosts.get();
    m.Linker.ConfigSpool = m.ConfigSpool;
    m.Linker.FilterSpool = m.Filters;
    m.Linker.SystemBlocks = m.SystemBlocks.get();
    m.Linker.Monitors = m.Monitors.get();
    m.Linker.Firmware = m.Firmware.get();
    // The hooks that answer a console look up the main module at each call and do not keep the
    // pointer. While it is absent they report failure: false for a password or a signature,
    // arrNotStored for an account. A console is thus not told that something was stored when it
    // was not.
    m.Linker.StorePassword = [mods](const std::shared_ptr<TUserAccount>& Account, const QString& Hash,
                                    bool ByAdministrator) {
        TDM_KRO* main = mods->MainReady.load();
        return main != nullptr && main->StorePassword(Account, Hash, ByAdministrator);
    };
    m.Linker.SignAccount = [mods](std::uint32_t Key) {
        TDM_KRO* main = mods->MainReady.load();
        return main != nullptr && main->SignAccount(Key);
    };
    m.Linker.SaveAccount = [mods](const TAccountRequest& Request, const TUserAccount& Sender,
                                  bool ByAdministrator) -> std::int32_t {
        TDM_KRO* main = mods->MainReady.load();
        return main != nullptr ? main->SaveAccount(Request, Sender, ByAdministrator) : arrNotStored;
    };
    // The listener is opened after the sessions are wired, and before any session runs.
    m.Linker.PasswordChanged = [mods](std::uint32_t Key, const QString& Hash, const QByteArray& Kept) {
        if (mods->Listener) {
            mods->Listener->LoginProofs().PasswordChanged(Key, Hash, Kept);
        }
    };
    // No value is returned both without a schedule and for a task number that the schedule does
    // not know; a caller cannot tell the two apart.
    m.Linker.ScheduledTaskType = [mods](std::int32_t ID) -> std::optional<std::uint8_t> {
        if (!mods->Schedule) {
            return std::nullopt;
        }
        const std::optional<TScheduleTask> task = mods->Schedule->TaskIdOf(ID);
        return task ? std::optional<std::uint8_t>(task->TaskType) : std::nullopt;
    };
    m.Linker.StartDataManage = [mods](QByteArrayView) {
        if (TDM_KRO* main = mods->MainReady.load()) {
            main->StartDataManage();
        }
    };
    m.Linker.AlertMailIntervalChanged = [mods](int Seconds) {
        if (mods->MailSender) {
            mods->MailSender->SetInterval(Seconds);
        }
    };
    m.Linker.SetSiteName = [mods](const QString& Name) {
        if (TDM_KRO* main = mods->MainReady.load()) {
            main->SetSiteName(Name);
        }
    };
    m.Linker.ChassisBlock = [mods](std::int32_t DeviceID) { return mods->Server->ChassisBlockOf(DeviceID); };
    m.Linker.ChassisTraffic = [mods](std::int32_t DeviceID, int Card) {
        return mods->Server->ChassisTrafficOf(DeviceID, Card);
    };
    // The check runs before the port is opened, so a hook that was forgotten ends the start with
    // its name instead of showing up later in a console session.
    const QStringList missing = EmptySessionHooks(m.Linker);
    if (!missing.isEmpty()) {
        throw std::runtime_error(QStringLiteral("The start left session hooks empty: %1")
                                     .arg(missing.join(QStringLiteral(", ")))
                                     .toStdString());
    }
}

// The listener on the management port; the program tells on standard output where it listens.
void TKRO_ServerRun::OpenManagementPort(const std::function<void(const QString&)>& Progress) {
    Modules& m = *FModules;
    Modules* mods = &m;
    TListenerParts lp;
    lp.Intake.Server = m.Server.get();
    lp.Intake.Options = &FOptions;
    lp.Intake.Monitors = m.Monitors.get();
    lp.Intake.ConfigSpool = m.ConfigSpool;
    lp.Intake.OnMessage = [Progress](const QString& Text) { Progress(Text); };
    lp.Users = m.Users.get();
    // The outer optional is empty when the main module is absent, which differs from a value that
    // holds a null account. Callers should keep the two cases apart.
    lp.ReloadAccount = [mods](std::uint32_t Key) -> std::optional<std::shared_ptr<TUserAccount>> {
        TDM_KRO* main = mods->MainReady.load();
        return main != nullptr ? main->ReloadAccount(Key) : std::nullopt;
    };
    // This call does two things: it fills the login limits in lp and returns a text when a
    // configured value was lowered. It must run before the gate is made, which copies its limits
    // from lp.LoginGate.
    if (const QString lowered = ReadLoginBounds(FOptions.IniFile(), lp); !lowered.isEmpty()) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_ServerRun.LoginBounds"), lowered);
    }
    // The sessions' checks of an old password take their turns at the logins' gate.
    lp.SharedGate = std::make_shared<TLoginGate>(lp.LoginGate);
    // The gate has to be in the linker context before the session factory is made from that
    // context on the next line, so that the sessions and the listener share one gate.
    m.Linker.LoginGate = lp.SharedGate;
    lp.MakeSession = TKRO_Linker::Factory(m.Linker);
    lp.SiteName = [mods] {
        TDM_KRO* main = mods->MainReady.load();
        return main != nullptr ? main->SiteName() : QString();
    };
    lp.MaxConnections = FOptions.GetMaxDeviceCount();
    // The hashes of the consoles' login proofs are kept beside the server's key, where only the server's account
    // reads: "<key file's name without its extension>.proofs".
    lp.LoginProofs.FileName = TServerKey::ProofsFileOf(TServerKey::FileNameFromIni(FOptions.IniFile().FileName()));
    // Its mark is kept in the database, which a folder that holds back the file's writes does not hold back.
    lp.LoginProofs.Mark = std::make_shared<TLoginProofMark_DB>(*m.Database);
    m.Listener = std::make_unique<TKRO_Listener>(std::move(lp));
    // A port that cannot be opened ends the start. The exception passes through ServiceStartInit,
    // which logs it, and KRO_Server_Start then frees all modules made so far.
    if (!m.Listener->Start(FOptions.GetMgmtPort(), FParts.ListenAddress)) {
        throw std::runtime_error(QStringLiteral("The management port %1 could not be opened on %2.")
                                     .arg(FOptions.GetMgmtPort())
                                     .arg(FParts.ListenAddress)
                                     .toStdString());
    }
    const QString section = QStringLiteral("StartSrvice ") + FOptions.GetStartTime();
    WriteKeptLogText(section, QStringLiteral("TCP_Server Start"), QString::number(m.Listener->Port()));
    const QByteArray where = QStringLiteral("KRO_Server listens on port %1 of %2\n")
                                 .arg(m.Listener->Port())
                                 .arg(ListenAddresses(FParts.ListenAddress))
                                 .toUtf8();
    // The flush is needed because standard output is buffered in blocks when it goes to a pipe or
    // a file. Without it a program waiting for this line might not see it until much later.
    std::fwrite(where.constData(), 1, static_cast<std::size_t>(where.size()), stdout);
    std::fflush(stdout);
}

// The mail timer, the start mail and the system resource monitor.
void TKRO_ServerRun::StartMailAndMonitors() {
    Modules& m = *FModules;
    Modules* mods = &m;
    m.MailSender->SetEnabled(true);
    // Sent this late because the text gives the device counts, which are only right once the
    // stored devices are loaded.
    SendServiceStartMail(true);
    WriteKeptLogText(QStringLiteral("StartSrvice ") + FOptions.GetStartTime(), QStringLiteral("SendServiceStartMail"),
                     QString());

    // Both handlers are set before the monitors are switched on, so the first report already has
    // somewhere to go.
    m.Monitors->SetReportHandler([mods](TSystemMonitors&, int Code) {
        if (mods->Alerts) {
            mods->Alerts->OnSystemAlert(Code);
        }
    });
    m.Monitors->SetErrorHandler([this](const QString& Text) { Error(QStringLiteral("SystemInfo Err "), Text); });
    m.Monitors->SetActive(true);
}

// Used for the start and the stop alike. An error is logged and goes no further, so a mail problem
// neither fails a start nor interrupts a stop. Nothing is sent when the option is off or when
// there are no user accounts.
void TKRO_ServerRun::SendServiceStartMail(bool Started) {
    Modules& m = *FModules;
    try {
        const bool wanted = Started ? FOptions.GetServerStartMail() : FOptions.GetServerShutdownMail();
        if (!wanted || !m.Users || m.Users->Count() < 1 || !m.Alerts || !m.Server) {
            return;
        }
        TAlarmMailMsg message;
        message.Device = QStringLiteral("KRO Server.");
        if (Started) {
            // Whole minutes, rounded down: an interval of 600 seconds reads "10 Minutes", 90
            // seconds reads "1 Minute" and 30 seconds reads "0 Minute".
            const int minutes = FOptions.GetAlertMailInterval() / 60;
            message.EventType = QStringLiteral("KRO Server Started");
            message.Detail = QStringLiteral("KRO Device : %1,Other Device : %2,Send Interval : %3 Minute%4")
                                 .arg(m.Server->OwnSwitchCount())
                                 .arg(m.Server->OtherDeviceCount())
                                 .arg(minutes)
                                 .arg(minutes > 1 ? QStringLiteral("s") : QString());
        } else {
            message.EventType = QStringLiteral("KRO Server Finished");
            message.Detail = QStringLiteral("Running time ( %1 ~ %2 )")
                                 .arg(FOptions.GetStartTime(),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
        }
        // The message is queued and a mail pass is run at once. At the stop the timer has already
        // ended, so no later pass would send it.
        m.Alerts->QueueServerAlarmMail(message);
        m.Alerts->SendAlertMail(GetLocalTime64());
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.SendServiceStartMail"), MessageOf(e));
    }
}

// ---- stop -----------------------------------------------------------------------------------------------------

void TKRO_ServerRun::WriteStopLog(const QString& Text) {
    WriteKeptLog(LogFinishServer, QString::number(FOptions.GetLogCounter()),
                 QStringLiteral("KRO_Server.Destroy : ") + Text);
    if (FParts.StopLine) {
        FParts.StopLine(Text);
    }
}

bool TKRO_ServerRun::ShutdownServer() {
    // Returns false when there is nothing to stop. The parts below are stopped in separate try
    // blocks, so an error in one is logged and the following ones are still stopped.
    if (!FStarted.load() || !FModules) {
        return false;
    }
    Modules& m = *FModules;
    if (m.Monitors) {
        // The monitors go first because their reports are written through the alert store.
        m.Monitors->SetActive(false);
    }
    // The drains' timers end before the finish flag is set: a timed drain that saw the flag in the middle of its
    // batch would stop there and drop the rest. What arrives from now on waits for the last pass below.
    if (m.Server) {
        try {
            m.Server->StopSpoolerDrains();
        } catch (const std::exception& e) {
            WriteStopLog(QStringLiteral("EventSpooler.Stop ") + MessageOf(e));
        }
    }
    FOptions.SetAppFinish(true);
    try {
        m.Firmware.reset();
    } catch (const std::exception& e) {
        WriteStopLog(QStringLiteral("FirmwareUpgradeManager.Free ") + MessageOf(e));
    }
    try {
        if (m.Schedule) {
            m.Schedule->SetActive(false);
        }
    } catch (const std::exception& e) {
        WriteStopLog(QStringLiteral("ScheduleManager.Active := False ") + MessageOf(e));
    }
    // Zero means that no syslog receiver has registered a window, and then there is nobody to
    // tell.
    if (const std::uint32_t window = FOptions.GetSyslogReceiverWindow(); window != 0) {
        SendWindowMessage(window, kSyslogReceiverStop, 0, 0, 0);
    }
    try {
        // No connection may reach the server once it is being freed: the port closes, every connection ends
        // and its thread is joined before anything else goes.
        if (m.Listener) {
            m.Listener->Stop();
        }
    } catch (const std::exception& e) {
        WriteStopLog(QStringLiteral("TCP_Server.Active := False / ") + MessageOf(e));
    }
    try {
        // The server's timers and drains end here; the object itself is freed with the data modules, after the
        // last mail pass, which still reads the device names.
        if (m.Server) {
            // No connection is left: what the agents queued before the stop is still stored, while the devices
            // are as they were (the drains skip their work while the finish flag is set, so it is lifted for this
            // one pass; no timed drain runs any more).
            const std::int64_t now = GetLocalTime64();
            FOptions.SetAppFinish(false);
            // These are the last chance for queued events to reach the database. What the three
            // passes cannot store stays waiting and is collected by KeepWaitingWrites below.
            m.Server->ProcessEventSpoolingPlain(now);
            m.Server->ProcessSNMPEventSpoolingData(now);
            m.Server->ProcessIPMDataSpoolingData(now);
            FOptions.SetAppFinish(true);
            // The timer must end before the queues are emptied. Otherwise it could put kept events
            // back into a spooler from which KeepWaitingWrites has already taken everything, and
            // they would be missing from the file.
            if (m.KeptReturn) {
                m.KeptReturn->Stop();
            }
            m.Server->StopServer();
            KeepWaitingWrites();
            AgentRecordRefusals().Flush(true);
            AgentConnectionEnds().Flush(true);
        }
        if (m.MailSender) {
            // The timer ends before the last pass is run from this thread, so two mail passes
            // cannot overlap. The pass sends the alerts still queued, and the mail about the stop
            // follows it.
            m.MailSender->SetEnabled(false);
            m.MailSender->Stop();
        }
        if (m.Alerts) {
            m.Alerts->SendAlertMail(GetLocalTime64());
        }
        SendServiceStartMail(false);
    } catch (const std::exception& e) {
        WriteStopLog(MessageOf(e));
    }
    // The started flag is cleared only after the modules are gone, so a start called before that
    // point still sees the server as running.
    FreeModules();
    FStarted.store(false);
    return true;
}

void TKRO_ServerRun::DataModuleDestroy() {
    if (!FModules) {
        return;
    }
    Modules& m = *FModules;
    try {
        // The schema goes before the database that it was made from. The site and server keys are
        // not touched here; they end with the Modules object in FreeModules.
        m.Schedule.reset();
        m.ScheduleTarget.reset();
        m.Hosts.reset();
        m.Schema.reset();
        m.Database.reset();
        WriteKeptLog(LogFinishServer, QString::number(FOptions.GetLogCounter()), QStringLiteral("DM Destroy"));
        m.IDs.reset();
    } catch (const std::exception& e) {
        WriteKeptLog(LogFinishServer, QString::number(FOptions.GetLogCounter()),
                     QStringLiteral("DM Destroy : ") + MessageOf(e));
    }
}

// Has to cope with any stage of a start, so every module is tested before it is stopped. After
// ShutdownServer the stop calls are made a second time on the listener, the timers and the server
// object, which those methods must accept.
void TKRO_ServerRun::FreeModules() {
    if (!FModules) {
        return;
    }
    Modules& m = *FModules;
    // Cleared before anything is stopped, so callbacks that begin from now on find null. One that
    // read a pointer just before may still be running, and that is why no store is freed until the
    // stops below have ended the threads.
    m.AgentEventsReady.store(nullptr);
    m.SNMPEventReady.store(nullptr);
    m.DetectionsReady.store(nullptr);
    m.MainReady.store(nullptr);
    if (m.Monitors) {
        m.Monitors->SetActive(false);
    }
    if (m.Listener) {
        m.Listener->Stop();
    }
    if (m.MailSender) {
        m.MailSender->Stop();
    }
    if (m.KeptReturn) {
        m.KeptReturn->Stop();
    }
    // Freed while the server object and the device adapter still exist, because the manager
    // reaches the switches through them.
    m.Firmware.reset();
    if (m.Schedule) {
        m.Schedule->SetActive(false);
    }
    if (m.Server) {
        m.Server->StopServer();
    }
    // Every thread has ended: the modules go before the server object that they hold references to.
    m.Listener.reset();
    m.MailSender.reset();
    m.KeptReturn.reset();
    m.FirmwareDevices.reset();
    // From here the users go before what they use: the agent events before the main module, alerts
    // and detections, and the traffic module before the schedule actions it refers to. A new
    // module belongs above everything that it holds a reference to.
    m.AgentEvents.reset();
    m.SNMPEvent.reset();
    m.Main.reset();
    m.Traffic.reset();
    m.Actions.reset();
    m.Detections.reset();
    m.Alerts.reset();
    // This also ends the filter and configuration spoolers, which the server object owns. Filters
    // and ConfigSpool are left pointing at freed memory and must not be read below.
    m.Server.reset();
    try {
        // The accounts are freed after the listener and the main module, both of which were given
        // a pointer to them. An error is logged so that the remaining modules are still freed.
        m.Users.reset();
    } catch (const std::exception& e) {
        WriteStopLog(QStringLiteral("UserManager.Free ") + MessageOf(e));
    }
    // The monitors were made with a reference to the system blocks and so are freed before them.
    m.Monitors.reset();
    m.SystemBlocks.reset();
    DataModuleDestroy();
    FModules.reset();
}

} // namespace kro
