/*
 * Turns requests to query, start, stop, install and remove a service into systemctl runs, and
 * reads the results back as state numbers or true/false. A service name first becomes a checked
 * unit name, and a name that fails the check ends the request before any command runs. Stopping is
 * built from a queued stop followed by repeated state reads with pauses between them. Installing
 * builds and checks the whole unit text first, then writes the file, reloads systemd and enables
 * the unit, and takes the unit out again when one of those last two commands fails. The unit
 * folder and the pause routine are process-wide settings under one mutex.
 */
#include "common/CU_Service.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace kro {

namespace {

const QString kSystemctl = QStringLiteral("systemctl");

// Guards both settings below. It is not recursive, so code that holds it must not call a setter or
// ServiceUnitFolder.
std::mutex gSettingsLock;
QString gUnitFolder;
std::function<void(int)> gWaiter;

// The waiter is copied under the lock and called after the lock is released: a waiter may then
// call SetServiceWaiter itself, and a long pause does not hold up other threads that use the
// settings.
void Wait(int Milliseconds) {
    std::function<void(int)> waiter;
    {
        std::lock_guard lock(gSettingsLock);
        waiter = gWaiter;
    }
    if (waiter) {
        waiter(Milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
}

void LogFailure(const char* Method, const QString& Detail) {
    WriteExceptionLog(LogError, QStringLiteral("Service.") + QLatin1String(Method), Detail);
}

// Logs a failure and hands its text to the caller's Error, when there is one: that caller says it on standard error,
// so a log that cannot be written does not say it there too.
void FailWith(QString* Error, const char* Method, const QString& Detail) {
    if (Error == nullptr) {
        LogFailure(Method, Detail);
        return;
    }
    WriteExceptionLogOnly(LogError, QStringLiteral("Service.") + QLatin1String(Method), Detail);
    *Error = Detail;
}

// The unit of a service name, or empty when the name cannot be one (it must never read as an option of
// systemctl or leave the unit folder).
QString UnitName(const QString& Name) {
    // The first character cannot be "-" or ".", and "/" is not accepted anywhere, which rules out
    // options, "..", and paths. \z, unlike $, also refuses a name that ends in a line break. The
    // longest name accepted has 201 characters.
    static const QRegularExpression valid(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9_.@:-]{0,200}\\z"));
    if (!valid.match(Name).hasMatch()) {
        return QString();
    }
    // "KRO_SERVER" gives "KRO_SERVER.service", and a name that already has the suffix stays as it
    // is. Another suffix is not recognised: "a.socket" becomes "a.socket.service".
    return Name.endsWith(QLatin1String(".service")) ? Name : Name + QStringLiteral(".service");
}

// An empty name, "." and the loopback names are settled by comparison alone; the host's own name
// is looked up only when none of them match. No name is resolved, so this host's other addresses
// do not count as local.
bool IsLocalMachine(const QString& Machine) {
    const QString m = Machine.trimmed();
    if (m.isEmpty() || m == QLatin1String(".") || m.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        m == QLatin1String("127.0.0.1") || m == QLatin1String("::1")) {
        return true;
    }
    return m.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
}

CommandResult Systemctl(const QStringList& Arguments) {
    return RunSystemCommand(kSystemctl, Arguments);
}

// A command that never started has no exit code or output, so the runner's error text stands in
// for them. The output of one that ran is folded to a single line for the log.
QString Describe(const CommandResult& Result) {
    if (!Result.Started) {
        return Result.ErrorText;
    }
    return QStringLiteral("exit code %1: %2")
        .arg(Result.ExitCode)
        .arg(QString::fromLocal8Bit(Result.Output).simplified());
}

// Maps systemd's ActiveState word to a service state. "failed" counts as stopped because the unit
// is installed and not running, so it can be started again. A word not listed here reads as
// missing, and the continue and pause states are never returned.
int StateOf(const QString& ActiveState) {
    if (ActiveState == QLatin1String("active") || ActiveState == QLatin1String("reloading") ||
        ActiveState == QLatin1String("refreshing")) {
        return ServiceRunning;
    }
    if (ActiveState == QLatin1String("inactive") || ActiveState == QLatin1String("failed")) {
        return ServiceStopped;
    }
    if (ActiveState == QLatin1String("activating")) {
        return ServiceStartPending;
    }
    if (ActiveState == QLatin1String("deactivating") || ActiveState == QLatin1String("maintenance")) {
        return ServiceStopPending;
    }
    return ServiceMissing;
}

// Unit files are read line by line, so a line break inside a value would begin a directive of its
// own. The Unicode line and paragraph separators are refused along with the ASCII control
// characters.
bool HasControlCharacter(const QString& Text) {
    for (QChar c : Text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph) {
            return true;
        }
    }
    return false;
}

// systemd expands "%" specifiers in these values.
QString EscapeSpecifiers(const QString& Text) {
    QString s = Text;
    return s.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// One word of ExecStart=: quoted, so blanks, quotes and ";" stay inside the argument; "%" and "$" are
// doubled so that systemd expands nothing.
QString ExecWord(const QString& Word) {
    // Example: the word a "b" 5% $x comes out as "a \"b\" 5%% $$x", outer quotes included. An
    // empty word gives "", which keeps its place as an argument.
    QString s;
    s.reserve(Word.size() + 2);
    s += QLatin1Char('"');
    for (QChar c : Word) {
        switch (c.unicode()) {
        case '\\':
            s += QStringLiteral("\\\\");
            break;
        case '"':
            s += QStringLiteral("\\\"");
            break;
        case '%':
            s += QStringLiteral("%%");
            break;
        case '$':
            s += QStringLiteral("$$");
            break;
        default:
            s += c;
        }
    }
    s += QLatin1Char('"');
    return s;
}

// Lower-case names of 1 to 32 characters. The name is written unescaped into User= and is followed
// by ":" in the chown argument, so blanks, colons and a leading "-" must not get through.
bool IsAccountName(const QString& Name) {
    static const QRegularExpression valid(QStringLiteral("\\A[a-z_][a-z0-9_-]{0,31}\\z"));
    return valid.match(Name).hasMatch();
}

} // namespace

int GetServiceState(const QString& Machine, const QString& Name) {
    const QString unit = UnitName(Name);
    if (unit.isEmpty() || !IsLocalMachine(Machine)) {
        return ServiceMissing;
    }
    // The "--" ends the options, so what follows is read as a unit name. Two properties are needed
    // because ActiveState alone cannot tell a stopped unit from one that does not exist: both read
    // "inactive".
    const CommandResult r = Systemctl({QStringLiteral("show"), QStringLiteral("--property=LoadState"),
                                       QStringLiteral("--property=ActiveState"), QStringLiteral("--"), unit});
    if (!r.Succeeded()) {
        return ServiceMissing;
    }
    QString load;
    QString active;
    for (const QByteArray& line : r.Output.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (text.startsWith(QLatin1String("LoadState="))) {
            // 10 and 12 are the lengths of "LoadState=" and "ActiveState=". The lines are told
            // apart by their prefix, so their order in the output does not matter.
            load = text.mid(10);
        } else if (text.startsWith(QLatin1String("ActiveState="))) {
            active = text.mid(12);
        }
    }
    // systemctl show can succeed for an unknown unit, so the exit code does not prove that the
    // service is installed; the load state decides.
    if (load.isEmpty() || load == QLatin1String("not-found")) {
        return ServiceMissing;
    }
    return StateOf(active);
}

bool ServiceStart(const QString& Machine, const QString& Name) {
    const QString unit = UnitName(Name);
    if (unit.isEmpty() || !IsLocalMachine(Machine)) {
        return false;
    }
    // With --no-block the command returns once the job is queued. True therefore does not mean
    // that the service runs; GetServiceState tells that later.
    const CommandResult r =
        Systemctl({QStringLiteral("start"), QStringLiteral("--no-block"), QStringLiteral("--"), unit});
    if (!r.Succeeded()) {
        LogFailure("ServiceStart", unit + QStringLiteral(" / ") + Describe(r));
        return false;
    }
    return true;
}

int SendServiceControl(const QString& Name, quint32 Code) {
    const QString unit = UnitName(Name);
    if (unit.isEmpty()) {
        return ServiceMissing;
    }
    switch (Code) {
    case SERVICE_CONTROL_STOP: {
        const CommandResult r =
            Systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"), QStringLiteral("--"), unit});
        if (!r.Succeeded()) {
            LogFailure("SendServiceControl", unit + QStringLiteral(" / ") + Describe(r));
            return ServiceMissing;
        }
        // The stop has only been queued, so this read may still give running; a caller that needs
        // the end of the stop has to keep asking.
        return GetServiceState(QString(), Name);
    }
    case SERVICE_CONTROL_INTERROGATE:
        return GetServiceState(QString(), Name);
    default:
        return ServiceMissing;
    }
}

bool IsServiceRunning(const QString& Machine, const QString& Name) {
    return GetServiceState(Machine, Name) == ServiceRunning;
}

bool IsServiceStartPending(const QString& Name, bool& Interactive) {
    if (GetServiceState(QString(), Name) != ServiceStartPending) {
        return false;
    }
    // Interactive is written only on this path; when the result is false the caller's value is
    // left as it was.
    Interactive = false;
    return true;
}

// A typical run: running, stop sent, stop pending, 300 ms pause, still pending, then a 500 ms
// pause in the next pass, stopped. A pass pauses for at most 500 ms, so the pauses add up to at
// most 10 s, besides the time the systemctl runs take.
bool StopServiceAndWait(const QString& Name) {
    int state = GetServiceState(QString(), Name);
    if (state == ServiceMissing || state == ServiceStopped) {
        return state == ServiceStopped;
    }
    for (int pass = 0; pass < 20; ++pass) {
        // Needed inside the loop too: the state read after the 500 ms pause is first examined
        // here, and a service that has stopped must not be sent another stop.
        if (state == ServiceMissing || state == ServiceStopped) {
            break;
        }
        if (state == ServiceStopPending) {
            Wait(500);
            state = GetServiceState(QString(), Name);
            continue;
        }
        if (SendServiceControl(Name, SERVICE_CONTROL_STOP) == ServiceStopPending) {
            Wait(300);
        }
        state = GetServiceState(QString(), Name);
        if (state == ServiceStopped) {
            break;
        }
    }
    return state == ServiceStopped;
}

bool StopServiceWithin(const QString& Name, int TimeoutMs, bool* StopSent) {
    // Cleared before the first return, so that a service found missing or already stopped reports
    // that no stop was sent.
    if (StopSent != nullptr) {
        *StopSent = false;
    }
    int state = GetServiceState(QString(), Name);
    if (state == ServiceMissing || state == ServiceStopped) {
        return state == ServiceStopped;
    }
    // A stop already under way is not sent again, but still sets StopSent below. A result of
    // missing means that the stop was refused or that the state could not be read after it.
    if (state != ServiceStopPending && SendServiceControl(Name, SERVICE_CONTROL_STOP) == ServiceMissing) {
        return false;
    }
    if (StopSent != nullptr) {
        *StopSent = true;
    }
    // Counts the pauses, not the time systemctl takes. With TimeoutMs 1000 the state is read at 0,
    // 500 and 1000, with two pauses between; with 700 the count also goes on to 1000, and with 0
    // there is a single read.
    for (int waited = 0;; waited += 500) {
        state = GetServiceState(QString(), Name);
        // Running still counts as waiting, because the queued stop may not have begun. Other
        // states end the wait, including start pending, which gives false.
        if (state != ServiceStopPending && state != ServiceRunning) {
            break;
        }
        if (waited >= TimeoutMs) {
            break;
        }
        Wait(500);
    }
    return state == ServiceStopped;
}

int RunServiceSetup(const QString& Name, const QString& ProgramFile, const QString& Parameters) {
    const int state = GetServiceState(QString(), Name);
    // An installed service in any state is left alone, so repeated calls do not run the setup
    // program again.
    if (state != ServiceMissing) {
        return state;
    }
    if (QFileInfo(ProgramFile).isFile()) {
        QString error;
        // StartProgram gives 0 when the program could not be started; that is logged, and the
        // state is still read below.
        if (StartProgram(ProgramFile, QProcess::splitCommand(Parameters), error) == 0) {
            LogFailure("RunServiceSetup", ProgramFile + QStringLiteral(" / ") + error);
        }
    }
    return GetServiceState(QString(), Name);
}

int ServiceInstallSilent(const QString& Name, const QString& ProgramFile) {
    // The leading blank is dropped when the text is split, leaving the two arguments "/INSTALL"
    // and "/silent".
    return RunServiceSetup(Name, ProgramFile, QStringLiteral(" /INSTALL /silent"));
}

// Every field is checked before a line is built, so the result is either a complete unit or empty.
// A new field needs a control character check, or a fixed list of values, before it is added to
// the lines.
QString ServiceUnitText(const TServiceUnit& Unit) {
    const QString unit = UnitName(Unit.Name);
    if (!Unit.User.isEmpty() && !IsAccountName(Unit.User)) {
        return QString();
    }
    // The default comes from the program's path, which is only checked below; a relative program
    // path is refused there whatever folder was derived from it.
    const QString workingFolder =
        Unit.WorkingFolder.isEmpty() ? QFileInfo(Unit.ProgramFile).absolutePath() : Unit.WorkingFolder;
    if (unit.isEmpty() || !QDir::isAbsolutePath(Unit.ProgramFile) || !QDir::isAbsolutePath(workingFolder) ||
        HasControlCharacter(Unit.ProgramFile) || HasControlCharacter(Unit.DisplayName) ||
        HasControlCharacter(workingFolder)) {
        return QString();
    }
    QStringList dependencies;
    for (const QString& d : Unit.Dependencies) {
        const QString name = UnitName(d);
        if (name.isEmpty()) {
            return QString();
        }
        dependencies << name;
    }
    // Restart and KillMode go into the unit unescaped, so they must equal one of these words
    // exactly, upper and lower case included.
    static const QStringList restartPolicies{QStringLiteral("no"),          QStringLiteral("always"),
                                             QStringLiteral("on-success"),  QStringLiteral("on-failure"),
                                             QStringLiteral("on-abnormal"), QStringLiteral("on-abort"),
                                             QStringLiteral("on-watchdog")};
    if (!Unit.Restart.isEmpty() && !restartPolicies.contains(Unit.Restart)) {
        return QString();
    }
    static const QStringList killModes{QStringLiteral("control-group"), QStringLiteral("mixed"),
                                       QStringLiteral("process"), QStringLiteral("none")};
    if (!Unit.KillMode.isEmpty() && !killModes.contains(Unit.KillMode)) {
        return QString();
    }
    QStringList exec{ExecWord(Unit.ProgramFile)};
    for (const QString& a : Unit.Arguments) {
        if (HasControlCharacter(a)) {
            return QString();
        }
        exec << ExecWord(a);
    }

    QStringList lines;
    // Dependencies appear in both After= and Requires=: Requires= pulls them in but sets no order,
    // and After= orders the start but pulls nothing in. The network target is only wanted, so the
    // service still starts when that target fails.
    lines << QStringLiteral("[Unit]")
          << QStringLiteral("Description=") +
                 EscapeSpecifiers(Unit.DisplayName.isEmpty() ? Unit.Name : Unit.DisplayName.trimmed())
          << QStringLiteral("Wants=network-online.target")
          << QStringLiteral("After=") + (QStringList{QStringLiteral("network-online.target")} + dependencies).join(' ');
    if (!dependencies.isEmpty()) {
        lines << QStringLiteral("Requires=") + dependencies.join(QLatin1Char(' '));
    }
    // ExecStart= takes quoted words, while Description= and WorkingDirectory= take the rest of the
    // line as it is; those two therefore get only their "%" doubled, as quotes would become part
    // of the value.
    lines << QString() << QStringLiteral("[Service]")
          << (Unit.NotifyReady ? QStringLiteral("Type=notify") : QStringLiteral("Type=simple"))
          << QStringLiteral("ExecStart=") + exec.join(QLatin1Char(' '))
          << QStringLiteral("WorkingDirectory=") + EscapeSpecifiers(QDir::cleanPath(workingFolder));
    if (!Unit.Restart.isEmpty()) {
        lines << QStringLiteral("Restart=") + Unit.Restart;
    }
    if (Unit.RestartSeconds > 0) {
        lines << QStringLiteral("RestartSec=%1").arg(Unit.RestartSeconds);
    }
    if (!Unit.KillMode.isEmpty()) {
        lines << QStringLiteral("KillMode=") + Unit.KillMode;
    }
    if (Unit.TimeoutStopSeconds > 0) {
        lines << QStringLiteral("TimeoutStopSec=%1").arg(Unit.TimeoutStopSeconds);
    }
    if (!Unit.User.isEmpty()) {
        lines << QStringLiteral("User=") + Unit.User;
    }
    // Lets a program that runs as an ordinary account open raw sockets without being root.
    if (Unit.RawSockets) {
        lines << QStringLiteral("AmbientCapabilities=CAP_NET_RAW");
    }
    // systemctl enable acts on this section: without WantedBy= the unit would not be started at
    // boot.
    lines << QString() << QStringLiteral("[Install]") << QStringLiteral("WantedBy=multi-user.target");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The unit is enabled for the next boot but not started here; that is left to ServiceStart.
bool ServiceInstall(const TServiceUnit& Unit, QString* Error) {
    const QString text = ServiceUnitText(Unit);
    if (text.isEmpty()) {
        FailWith(Error, "ServiceInstall",
                 QStringLiteral("refused unit for \"%1\": a name, path or argument cannot be "
                                "written into a unit file")
                     .arg(Unit.Name));
        return false;
    }
    const QString unit = UnitName(Unit.Name);
    const QString file = QDir(ServiceUnitFolder()).filePath(unit);
    // The text goes to a temporary file that replaces the unit on commit, so systemd cannot read a
    // half-written unit, and a failed write leaves an existing file untouched.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        FailWith(Error, "ServiceInstall", file + QStringLiteral(": ") + out.errorString());
        return false;
    }
    // Mode 0644: root writes the unit and every account can read it.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The order matters: the reload makes systemd read the new file before enable works on the
    // unit.
    for (const QStringList& args : {QStringList{QStringLiteral("daemon-reload")},
                                    QStringList{QStringLiteral("enable"), QStringLiteral("--"), unit}}) {
        const CommandResult r = Systemctl(args);
        if (!r.Succeeded()) {
            FailWith(Error, "ServiceInstall",
                     QStringLiteral("systemctl ") + args.join(' ') + QStringLiteral(" / ") + Describe(r));
            // A unit that systemd did not take is not left behind.
            ServiceUninstall(Unit.Name);
            return false;
        }
    }
    return true;
}

bool EnsureServiceUser(const QString& User, const QString& HomeFolder, QString* Error) {
    if (!IsAccountName(User) || !QDir::isAbsolutePath(HomeFolder) || HasControlCharacter(HomeFolder)) {
        FailWith(Error, "EnsureServiceUser",
                 QStringLiteral("\"%1\" cannot be the account of a service in %2").arg(User, HomeFolder));
        return false;
    }
    const QString home = QDir::cleanPath(HomeFolder);
    // getent fails for an unknown account. One that exists is used as it is: its home folder and
    // shell are not changed to match.
    if (!RunSystemCommand(QStringLiteral("getent"), {QStringLiteral("passwd"), User}).Succeeded()) {
        const CommandResult r = RunSystemCommand(QStringLiteral("useradd"),
                                                 {QStringLiteral("--system"), QStringLiteral("--user-group"),
                                                  QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                                                  home, QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                  QStringLiteral("--"), User});
        if (!r.Succeeded()) {
            FailWith(Error, "EnsureServiceUser",
                     QStringLiteral("useradd ") + User + QStringLiteral(" / ") + Describe(r));
            return false;
        }
    }
    // Runs for existing accounts too, so files that root has since put into the folder are handed
    // over as well. The empty group after ":" stands for the account's login group.
    const CommandResult r = RunSystemCommand(
        QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("--"), User + QLatin1Char(':'), home});
    if (!r.Succeeded()) {
        FailWith(Error, "EnsureServiceUser", QStringLiteral("chown ") + home + QStringLiteral(" / ") + Describe(r));
        return false;
    }
    return true;
}

// Does not stop a running service; a caller that wants it ended has to stop it first.
bool ServiceUninstall(const QString& Name) {
    const QString unit = UnitName(Name);
    if (unit.isEmpty()) {
        return false;
    }
    // The disable comes before the removal, so that the start-up links are taken away while
    // systemctl can still find the unit file.
    const QString file = QDir(ServiceUnitFolder()).filePath(unit);
    // A unit that is no longer loaded cannot be disabled; its file is removed all the same.
    Systemctl({QStringLiteral("disable"), QStringLiteral("--"), unit});
    // A file that was already gone counts as removed, so uninstalling twice succeeds.
    if (QFileInfo::exists(file) && !QFile::remove(file)) {
        LogFailure("ServiceUninstall", file + QStringLiteral(" cannot be removed"));
        return false;
    }
    const CommandResult r = Systemctl({QStringLiteral("daemon-reload")});
    // Only logged: the file is gone, which is what the result reports.
    if (!r.Succeeded()) {
        LogFailure("ServiceUninstall", QStringLiteral("systemctl daemon-reload / ") + Describe(r));
    }
    return true;
}

void SetServiceUnitFolder(const QString& Folder) {
    std::lock_guard lock(gSettingsLock);
    gUnitFolder = Folder;
}

QString ServiceUnitFolder() {
    {
        // The block ends before the INI file is read, so the lock is not held during file access.
        std::lock_guard lock(gSettingsLock);
        if (!gUnitFolder.isEmpty()) {
            return gUnitFolder;
        }
    }
    // Read on each call that finds no folder set, so a changed setting takes effect without a
    // restart. A blank value counts as no setting.
    const TIniFile ini(AppHome::FilePath(QStringLiteral("KRO_SVC.INI")));
    const QString folder = ini.ReadString(QStringLiteral("Service"), QStringLiteral("UnitFolder"), QString()).trimmed();
    return folder.isEmpty() ? QStringLiteral("/etc/systemd/system") : folder;
}

void SetServiceWaiter(std::function<void(int Milliseconds)> Waiter) {
    std::lock_guard lock(gSettingsLock);
    gWaiter = std::move(Waiter);
}

QString WithServiceRootNeeded(const QString& Cause) {
    // The effective user decides, so a run through sudo counts as root and gets its cause back
    // unchanged.
    if (::geteuid() == 0) {
        return Cause;
    }
    QString cause = Cause.trimmed();
    // Removes every full stop at the end, since one is added below: "Access denied." and "Access
    // denied..." both give "Access denied. Installing and ...".
    while (cause.endsWith(QLatin1Char('.'))) {
        cause.chop(1);
    }
    return cause + QStringLiteral(". Installing and removing a service needs root: run it with sudo.");
}

} // namespace kro
