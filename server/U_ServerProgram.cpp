#include "server/U_ServerProgram.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"
#include "common/CU_IniFile.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/CU_Trace.h"
#include "common/CU_Utils.h"
#include "common/CU_WindowMessage.h"
#include "common/U_ExceptionLog.h"
#include "common/db/SqlDialect.h"
#include "server/FM_SvrMain.h"
#include "server/U_AdminReset.h"
#include "server/U_AppOptions.h"
#include "server/U_BlockOwner.h"
#include "server/U_MallocBounds.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

namespace kro {

namespace {

const QString kStartSection = QStringLiteral("Service Start");

// The line of a program that cannot go on: to the daily log and to standard error (the journal under
// systemd, the terminal otherwise), there once also when the log cannot be written.
void ProgramLine(int Category, const QString& Text, const QString& Detail) {
    WriteExceptionLogOnly(Category, Text, Detail);
    std::fprintf(stderr, "KRO_Server: %s\n", qPrintable(Detail));
    std::fflush(stderr);
}

QString ProgramFile() {
    return QDir(AppHome::ExecutableFolder()).filePath(AppHome::ExecutableName());
}

// The suffix of this server's blocks; the programs it starts find the same blocks through the environment.
QString BlockSuffix() {
    const QString suffix = TServerBlock::ConfiguredSuffix(AppHome::FilePath(QStringLiteral("KRO_SVC.INI")));
    qputenv(kBlockSuffixVariable, suffix.toUtf8());
    return suffix;
}

QString MessageOf(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

bool IsLocalHost(const QString& Host) {
    const QString h = Host.trimmed();
    if (h.isEmpty() || h.startsWith(QLatin1Char('/')) ||
        h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        h.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(h);
    return !address.isNull() && address.isLoopback();
}

// ---- the install switches ------------------------------------------------------------------------------------

// Messages of the install switches: shown unless "/silent"; failures always reach standard error.
void InstallMessage(bool Silent, const QString& Text) {
    if (!Silent) {
        std::printf("%s\n", qPrintable(Text));
        std::fflush(stdout);
    }
}

// The database server's service: started when it is installed but not running (the server depends on it).
void InstallDBServerService(const QString& Name) {
    if (Name.isEmpty()) {
        return;
    }
    const int state = GetServiceState(QString(), Name);
    if (state == ServiceMissing) {
        WriteExceptionLog(LogDebug, kStartSection,
                          QStringLiteral("The database server's service %1 is not installed on this host").arg(Name));
        return;
    }
    if (state != ServiceRunning) {
        ServiceStart(QString(), Name);
    }
}

int RunInstall(TServerRunMode Mode) {
    const bool silent = FindCmdLineSwitch(QStringLiteral("silent"));
    const QString home = AppHome::Path();
    // An install is no start of the server: the server's trace lines (its start first) stay out of what it says.
    SetTraceEnabled(false);
    try {
        // The install touches no shared block: a server running on this host keeps its blocks.
        TAppConfigBlock block(true);
        TApp_Options options(block.Data(), ProgramFile(), home);
        SetAppOption(&options);
        const QString dbService = DBServerServiceOf(home);
        options.SetDBServerServiceName(dbService);
        options.SetServerServiceName(QString::fromLatin1(kServerServiceName));
        options.SetServiceMode(true);

        int result = kExitOk;
        if (Mode == TServerRunMode::Install) {
            InstallDBServerService(dbService);
            TKRO_Service service(options, IsInstallSwitch() && IsInteractive());
            if (!dbService.isEmpty()) {
                service.AddDependency(dbService);
            }
            TServiceUnit unit = ServerServiceUnit(ProgramFile(), home);
            unit.Name = service.Name();
            unit.DisplayName = service.DisplayName();
            unit.Dependencies = service.Dependencies();
            // The account is made and given the home folder before the unit names it; the log is written out
            // first so that its file goes to the account too.
            FlushExceptionLog();
            QString why;
            if (!unit.User.isEmpty() && !EnsureServiceUser(unit.User, home, &why)) {
                ProgramLine(LogError, kStartSection,
                            WithServiceRootNeeded(QStringLiteral("The account %1 of service %2 could not be made or "
                                                                 "given %3: %4")
                                                      .arg(unit.User, unit.Name, home, why)));
                result = kExitFailed;
            } else if (!ServiceInstall(unit, &why)) {
                ProgramLine(LogError, kStartSection,
                            WithServiceRootNeeded(QStringLiteral("Service %1 could not be installed into %2: %3")
                                                      .arg(unit.Name, ServiceUnitFolder(), why)));
                result = kExitFailed;
            } else {
                InstallMessage(silent, QStringLiteral("Service installed successfully"));
                if (!ServiceStart(QString(), unit.Name)) {
                    // A failed install leaves nothing behind that a later install or uninstall would trip over.
                    ServiceUninstall(unit.Name);
                    ProgramLine(
                        LogError, kStartSection,
                        QStringLiteral("Service %1 could not be started; its unit is removed again").arg(unit.Name));
                    result = kExitFailed;
                }
            }
        } else {
            if (ServiceUninstall(QString::fromLatin1(kServerServiceName))) {
                InstallMessage(silent, QStringLiteral("Service uninstalled successfully"));
            } else {
                ProgramLine(
                    LogError, kStartSection,
                    WithServiceRootNeeded(QStringLiteral("Service %1 could not be removed from %2 (see the daily log)")
                                              .arg(QString::fromLatin1(kServerServiceName), ServiceUnitFolder())));
                result = kExitFailed;
            }
        }
        SetAppOption(nullptr);
        return result;
    } catch (...) {
        SetAppOption(nullptr);
        QString text;
        GetLastErrorText(text);
        // A folder of the home that cannot be made (a root-owned program folder) is a cause root would not meet.
        ProgramLine(LogDebug, kStartSection,
                    WithServiceRootNeeded(MessageOf(std::current_exception()) + QStringLiteral(" / ") + text));
        return kExitFailed;
    }
}

// ---- the first operator's way back ---------------------------------------------------------------------------

const QString kResetSection = QStringLiteral("Reset Admin");
constexpr int kMaxResetPassword = 200;

// One line of standard input without its line end; none at its end. On a terminal the typing is not shown.
std::optional<QString> ReadSecretLine(const char* Prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", Prompt);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (c == EOF && line.empty()) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    QString text = QString::fromStdString(line);
    sodium_memzero(line.data(), line.size());
    return text;
}

// The new password: one line of standard input, typed twice on a terminal.
std::optional<QString> ReadNewPassword(QString& Error) {
    const std::optional<QString> first = ReadSecretLine("New password of Admin: ");
    if (!first || first->isEmpty()) {
        Error = QStringLiteral("no password on standard input (one line, not empty)");
        return std::nullopt;
    }
    if (first->size() > kMaxResetPassword) {
        Error = QStringLiteral("the password is longer than %1 characters").arg(kMaxResetPassword);
        return std::nullopt;
    }
    if (::isatty(STDIN_FILENO) == 1 && ReadSecretLine("Again: ") != first) {
        Error = QStringLiteral("the two passwords differ");
        return std::nullopt;
    }
    return first;
}

QString UserName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

// "/RESETADMIN": the caller holds the home folder's lock, so no server of it runs.
int RunResetAdmin() {
    const QString home = AppHome::Path();
    const auto fail = [](const QString& Text) {
        ProgramLine(LogError, kResetSection, Text);
        FlushExceptionLog();
        SetAppOption(nullptr);
        return kExitFailed;
    };
    try {
        TAppConfigBlock block(true);
        TApp_Options options(block.Data(), ProgramFile(), home);
        SetAppOption(&options);
        const QString iniFile = options.IniFile().FileName();
        // The key, its ledger and the database files stay the server's own: another account must not write them.
        const QString keyFile = TServerKey::FileNameFromIni(iniFile);
        struct stat key {};
        if (::stat(QFile::encodeName(keyFile).constData(), &key) == 0 && key.st_uid != ::geteuid()) {
            return fail(QStringLiteral("run /RESETADMIN as the account the server runs as, the owner of %1 (uid %2)")
                            .arg(keyFile)
                            .arg(key.st_uid));
        }
        QString error;
        const std::optional<QString> password = ReadNewPassword(error);
        if (!password) {
            return fail(error);
        }
        const std::optional<TServerKey> serverKey = TServerKey::FromIni(iniFile, error);
        if (!serverKey) {
            return fail(error);
        }
        std::optional<TDbSettings> settings = TDbSettings::FromIni(options.IniFile(), options.GetDBFolder(), &error);
        if (!settings) {
            return fail(QStringLiteral("[Database] of %1: %2").arg(iniFile, error));
        }
        settings->ApplicationName = QStringLiteral("KRO_Server");
        TKroDatabase database(*settings);
        if (!ResetFirstOperator(database, *serverKey, *password, error)) {
            return fail(QStringLiteral("Admin was not signed anew: ") + error);
        }
        WriteExceptionLog(LogKROConnect, QStringLiteral("Password changed"),
                          QStringLiteral("operator 0 (Admin) signed anew from the command line (/RESETADMIN) by %1; "
                                         "its password must be changed at the first login")
                              .arg(UserName()));
        std::printf("Admin (operator 0) is signed anew with the password given, as an administrator: it must be "
                    "changed at the first login.\n");
        std::fflush(stdout);
        FlushExceptionLog();
        SetAppOption(nullptr);
        return kExitOk;
    } catch (...) {
        return fail(MessageOf(std::current_exception()));
    }
}

// ---- running the server --------------------------------------------------------------------------------------

// What every run of the server holds from the lock to the end: the shared configuration block and the options.
struct TServerProcess {
    std::unique_ptr<TBlockOwner> Owner; // held until every block is gone
    std::unique_ptr<TAppConfigBlock> Block;
    std::unique_ptr<TApp_Options> Options;
    ~TServerProcess() { SetAppOption(nullptr); }
};

// Makes the block and the options; false (logged) when either cannot be made.
bool PrepareServer(TServerProcess& Process, bool ServiceMode) {
    try {
        const QString home = AppHome::Path();
        const QString suffix = BlockSuffix();
        if (!TServerBlock::ValidSuffix(suffix)) {
            ProgramLine(LogDebug, kStartSection,
                        QStringLiteral("the block suffix \"%1\" may hold at most 64 letters, digits, \"_\", \"-\" and "
                                       "\".\"")
                            .arg(suffix.left(80)));
            return false;
        }
        QString ownerError;
        Process.Owner = TBlockOwner::Take(suffix, home, &ownerError);
        if (!Process.Owner) {
            ProgramLine(LogDebug, kStartSection, ownerError);
            return false;
        }
        Process.Block = std::make_unique<TAppConfigBlock>(false, TServerBlock::ConfigBlockName(suffix));
        Process.Options = std::make_unique<TApp_Options>(Process.Block->Data(), ProgramFile(), home);
        SetAppOption(Process.Options.get());
        Process.Options->SetDBServerServiceName(DBServerServiceOf(home));
        Process.Options->SetServerServiceName(QString::fromLatin1(kServerServiceName));
        Process.Options->SetServiceMode(ServiceMode);
        Process.Options->SetMainWindowHandle(static_cast<std::uint32_t>(::getpid()));
        return true;
    } catch (...) {
        QString text;
        GetLastErrorText(text);
        ProgramLine(LogDebug, kStartSection, MessageOf(std::current_exception()) + QStringLiteral(" / ") + text);
        return false;
    }
}

TServerRunParts RunParts(TServerProcess& Process) {
    TServerRunParts parts;
    parts.BlockSuffix = BlockSuffix();
    parts.BlockOwner = Process.Owner.get();
    return parts;
}

// Under systemd each start step is shown as the unit's status and gives the start another while: a large
// database may take longer to prepare than the unit's start time-out.
TServerRunParts HeadlessRunParts(TServerProcess& Process) {
    TServerRunParts parts = RunParts(Process);
    parts.Progress = [](const QString& Text) {
        NotifyServiceManager(QStringLiteral("STATUS=") + Text + QStringLiteral("\nEXTEND_TIMEOUT_USEC=90000000"));
    };
    return parts;
}

int RunHeadless(QCoreApplication& App) {
    TServerProcess process;
    if (!PrepareServer(process, true)) {
        return kExitFailed;
    }
    TApp_Options& options = *process.Options;
    // Another program's notice has no window here; it goes to the debug entries.
    TWindowMessageReceiver receiver(
        options.GetMainWindowHandle(), [](std::int32_t Message, std::int64_t WParam, std::int64_t LParam) {
            if (Message == WM_DEBUG_MESSAGE && AppOption() != nullptr) {
                AppOption()->WriteDebugState(QString::number(WParam) + QStringLiteral(" : ") + QString::number(LParam));
            }
            return std::int64_t{0};
        });

    TStopSignalWatcher watcher;
    TKRO_Service service(options, false, HeadlessRunParts(process));
    const QString dbService = DBServerServiceOf(AppHome::Path());
    if (!dbService.isEmpty()) {
        service.AddDependency(dbService);
    }
    bool started = false;
    service.DoServiceStart(started);
    if (!started) {
        return kExitFailed;
    }
    QObject::connect(&watcher, &TStopSignalWatcher::StopRequested, &App, [&service, &App](int) {
        bool stopped = false;
        service.DoServiceStop(stopped);
        App.quit();
    });
    App.exec();
    return kExitOk;
}

int RunDesktop(QApplication& App) {
    TServerProcess process;
    if (!PrepareServer(process, false)) {
        return kExitFailed;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    TFM_SvrMain form(*process.Options, RunParts(process));
    QApplication::setWindowIcon(form.windowIcon());
    QPointer<TFM_SvrMain> window(&form);
    // Other programs' notices arrive on the receiver's thread and are handed to the window's thread.
    TWindowMessageReceiver receiver(process.Options->GetMainWindowHandle(),
                                    [window](std::int32_t Message, std::int64_t WParam, std::int64_t LParam) {
                                        if (Message == WM_DEBUG_MESSAGE && !window.isNull()) {
                                            QCoreApplication::postEvent(
                                                window.data(), new TWindowMessageEvent(Message, WParam, LParam));
                                        }
                                        return std::int64_t{0};
                                    });
    TStopSignalWatcher watcher;
    // A stop signal is the service manager's stop: no question, then the window closes.
    QObject::connect(&watcher, &TStopSignalWatcher::StopRequested, &form, [&form](int) {
        QCoreApplication::postEvent(&form, new TWindowMessageEvent(WM_SERVER_START_END, 2, 0));
    });
    QObject::connect(&form, &TFM_SvrMain::FormClosed, &App, &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    QTimer::singleShot(0, &form, [&form] { form.Run(false); });
    App.exec();
    return kExitOk;
}

} // namespace

// ---- mode ----------------------------------------------------------------------------------------------------

TServerRunMode ChooseRunMode(const QStringList& Arguments, const QProcessEnvironment& Environment) {
    // The home folder's name is no switch, whatever it reads.
    QStringList switches;
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        if (i > 0 && Arguments[i] == QLatin1String("--home")) {
            ++i;
        } else if (i == 0 || !Arguments[i].startsWith(QLatin1String("--home="))) {
            switches << Arguments[i];
        }
    }
    if (FindCmdLineSwitch(switches, QStringLiteral("RESETADMIN"))) {
        return TServerRunMode::ResetAdmin;
    }
    if (FindCmdLineSwitch(switches, QStringLiteral("INSTALL"))) {
        return TServerRunMode::Install;
    }
    if (FindCmdLineSwitch(switches, QStringLiteral("UNINSTALL"))) {
        return TServerRunMode::Uninstall;
    }
    const auto set = [&](const char* Name) { return !Environment.value(QLatin1String(Name)).isEmpty(); };
    if (FindCmdLineSwitch(switches, QStringLiteral("NOINTERACT")) ||
        FindCmdLineSwitch(switches, QStringLiteral("SERVICE")) || set("INVOCATION_ID") || set("NOTIFY_SOCKET") ||
        (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))) {
        return TServerRunMode::Headless;
    }
    return TServerRunMode::Desktop;
}

bool IsReleaseFolder(const QString& HomeFolder) {
    return HomeFolder.contains(QLatin1String("Release"), Qt::CaseSensitive);
}

// ---- service manager -----------------------------------------------------------------------------------------

bool NotifyServiceManager(const QString& State) {
    return ::sd_notify(0, State.toUtf8().constData()) > 0;
}

// ---- service -------------------------------------------------------------------------------------------------

TKRO_Service::TKRO_Service(TApp_Options& Options, bool Interactive, TServerRunParts Parts) : FInteractive(Interactive) {
    try {
        FName = QString::fromLatin1(kServerServiceName);
        FRun = std::make_unique<TKRO_ServerRun>(Options, std::move(Parts));
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Service.CreateNew"), MessageOf(std::current_exception()));
        throw;
    }
}

TKRO_Service::~TKRO_Service() = default;

void TKRO_Service::AddDependency(const QString& Name) {
    if (!Name.isEmpty() && !FDependencies.contains(Name)) {
        FDependencies << Name;
    }
}

void TKRO_Service::DoServiceStart(bool& Started) {
    Started = false;
    NotifyServiceManager(QStringLiteral("STATUS=Starting"));
    try {
        Started = FRun->KRO_Server_Start();
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Service.DoServiceStart"), MessageOf(std::current_exception()));
    }
    if (!Started) {
        const QString reason = FRun->LastError();
        const QString line =
            QStringLiteral("Server Starting Fail !") + (reason.isEmpty() ? QString() : QStringLiteral(" ") + reason);
        ProgramLine(LogError, QStringLiteral("KRO_Service.DoServiceStart"), line);
        NotifyServiceManager(QStringLiteral("STATUS=") + line);
        FlushExceptionLog();
        return;
    }
    // The listener accepts now: systemd may count the service as started.
    NotifyServiceManager(QStringLiteral("READY=1\nSTATUS=Started, management port %1").arg(FRun->ListenPort()));
}

void TKRO_Service::DoServiceStop(bool& Stopped) {
    NotifyServiceManager(QStringLiteral("STOPPING=1"));
    try {
        FRun->ShutdownServer();
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Service.DoServiceStop"), MessageOf(std::current_exception()));
    }
    Stopped = true;
}

// ---- install -------------------------------------------------------------------------------------------------

QString DBServerServiceOf(const QString& HomeFolder) {
    const TIniFile ini(QDir(HomeFolder).filePath(QStringLiteral("KRO_SVC.INI")));
    const auto engine = DbEngineFromName(
        ini.ReadString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("sqlite")));
    if (!engine || *engine != TDbEngine::Postgres ||
        !IsLocalHost(ini.ReadString(QStringLiteral("Database"), QStringLiteral("Host"), QStringLiteral("127.0.0.1")))) {
        return QString();
    }
    return ini
        .ReadString(QStringLiteral("Service"), QStringLiteral("DBServerService"),
                    QString::fromLatin1(kDefaultDBServerService))
        .trimmed();
}

TServiceUnit ServerServiceUnit(const QString& Program, const QString& HomeFolder) {
    TServiceUnit unit;
    unit.Name = QString::fromLatin1(kServerServiceName);
    unit.DisplayName = QString::fromLatin1(kServerDisplayName);
    unit.ProgramFile = Program;
    unit.Arguments = {QStringLiteral("--home"), HomeFolder, QStringLiteral("/NOINTERACT")};
    unit.WorkingFolder = HomeFolder;
    const QString dbService = DBServerServiceOf(HomeFolder);
    if (!dbService.isEmpty()) {
        unit.Dependencies << dbService;
    }
    unit.RawSockets = true;
    unit.NotifyReady = true;
    unit.Restart = QStringLiteral("on-failure");
    unit.RestartSeconds = 10;
    // A stop ends every process of the service, the server's children included, after the stop time-out.
    unit.KillMode = QStringLiteral("control-group");
    unit.TimeoutStopSeconds = kServiceStopTimeoutSeconds;
    // Not root: an account of its own, whose raw sockets the unit's capability allows.
    const TIniFile ini(QDir(HomeFolder).filePath(QStringLiteral("KRO_SVC.INI")));
    unit.User =
        ini.ReadString(QStringLiteral("Service"), QStringLiteral("User"), QString::fromLatin1(kServiceUser)).trimmed();
    return unit;
}

// ---- entry ---------------------------------------------------------------------------------------------------

TCommandLine ServerCommandLine() {
    TCommandLine line(QStringLiteral("KRO_Server"),
                      QStringLiteral("The management server: headless under systemd or without a display, else with "
                                     "its status window."));
    line.AddSwitch(QStringLiteral("INSTALL"), QStringLiteral("writes, enables and starts the service's unit"));
    line.AddSwitch(QStringLiteral("UNINSTALL"), QStringLiteral("stops and removes the service's unit"));
    line.AddSwitch(QStringLiteral("silent"), QStringLiteral("no success message of /INSTALL or /UNINSTALL"));
    line.AddSwitch(QStringLiteral("NOINTERACT"), QStringLiteral("runs headless even on a desktop"));
    line.AddSwitch(QStringLiteral("SERVICE"), QStringLiteral("the same as /NOINTERACT"));
    line.AddSwitch(QStringLiteral("RESETADMIN"),
                   QStringLiteral("signs the first operator Admin anew with a password read from standard input, "
                                  "to be changed at the first login; only while the server of the home is stopped"));
    return line;
}

int ServerProgramMain(int argc, char** argv) {
    // Before the first thread. An allocator that refuses the bound (a sanitizer's) keeps its own arenas.
    BoundMalloc();
    try {
        const QStringList arguments = ProgramArgumentsOf(argc, argv);
        TCommandLine line = ServerCommandLine();
        if (const auto code = line.Parse(arguments)) {
            return *code;
        }
        AppHome::InitFromArgs(argc, argv);
        // The programs the server starts work on the same home folder, wherever they lie.
        qputenv("KRO_HOME", QFile::encodeName(AppHome::Path()));
        const TServerRunMode mode = ChooseRunMode(arguments, QProcessEnvironment::systemEnvironment());
        const QString home = AppHome::Path();
        if (mode == TServerRunMode::Desktop && IsReleaseFolder(home)) {
            return kExitOk;
        }
        if (mode == TServerRunMode::Install || mode == TServerRunMode::Uninstall) {
            QCoreApplication app(argc, argv);
            return RunInstall(mode);
        }

        // One server per home folder, before anything of the server is touched: a second start would remove the
        // running server's shared blocks and end its database sessions.
        TInstanceLock lock(home, QString::fromLatin1(kInstanceLockName));
        if (!lock.Acquire()) {
            if (mode == TServerRunMode::ResetAdmin && lock.HeldByOther()) {
                ProgramLine(LogError, kResetSection,
                            QStringLiteral("the server of %1 is running (%2): stop it before /RESETADMIN")
                                .arg(home, TInstanceLock::DescribeProcess(lock.HolderPid())));
                return kExitAlreadyRunning;
            }
            ProgramLine(LogDebug, kStartSection, lock.Error());
            return lock.HeldByOther() ? kExitAlreadyRunning : kExitFailed;
        }
        if (mode == TServerRunMode::ResetAdmin) {
            QCoreApplication app(argc, argv);
            return RunResetAdmin();
        }
        if (mode == TServerRunMode::Headless) {
            QCoreApplication app(argc, argv);
            return RunHeadless(app);
        }
        QApplication app(argc, argv);
        return RunDesktop(app);
    } catch (...) {
        QString text;
        GetLastErrorText(text);
        ProgramLine(LogDebug, kStartSection, MessageOf(std::current_exception()) + QStringLiteral(" / ") + text);
        return kExitFailed;
    }
}

} // namespace kro
