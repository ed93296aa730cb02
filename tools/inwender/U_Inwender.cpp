/*
 * Carries out a server install without widgets: it writes first values into the options files,
 * checks that the configured database can be reached, then installs and starts the server's
 * service. A caller builds the object, sets the callbacks, runs PrepareIni and then RunInstall;
 * RunInwenderSilent shows that order. Panel texts and the percentage go out through Show and
 * SetProgress, which keep the last value whether or not a callback is set. A failing step returns
 * false and leaves its cause in FFailReason, where a later failure replaces it: when database and
 * service both fail, the service's cause remains.
 */
#include "tools/inwender/U_Inwender.h"

#include "common/CU_IniFile.h"
#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kro {

namespace {

// How long the server's install switch may take; it only writes the unit and calls systemctl.
constexpr int kSetupTimeoutMs = 120000;
// Limit for one connection attempt to the database, over a local socket or over TCP.
constexpr int kConnectTimeoutMs = 5000;

const QString kServerIni = QStringLiteral("KRO_SVC.INI");

// A failure to the daily log. An account that may not write the program folder cannot write the log in it either:
// the failure then reaches standard error only through the assistant's own line, said once.
void LogFailure(const char* Method, const QString& Text) {
    const QString folder = ExceptionLogFolder();
    // mkpath also succeeds for a folder that exists already, so the write check is what stops an
    // account that may only read it.
    if (QDir().mkpath(folder) && QFileInfo(folder).isWritable()) {
        WriteExceptionLog(kro::LogError, QStringLiteral("Inwender.") + QLatin1String(Method), Text);
    }
}

} // namespace

QString EditionPrefix(const QString& Folder) {
    const QDir dir(Folder);
    // A folder of that name does not count, only a file; either of the two is enough. The prefix
    // chosen here goes into the names of the options files, the server program and its service.
    return QFileInfo(dir.filePath(QStringLiteral("KRO_Server"))).isFile() ||
                   QFileInfo(dir.filePath(QStringLiteral("KRO"))).isFile()
               ? QStringLiteral("KRO")
               : QStringLiteral("iBWKR");
}

QString AbbrevLanguageName(const QLocale& Locale) {
    switch (Locale.language()) {
    case QLocale::English:
        // Only English is split by territory. One that is not listed, such as South Africa, falls
        // to ENU.
        switch (Locale.territory()) {
        case QLocale::UnitedKingdom:
            return QStringLiteral("ENG");
        case QLocale::Australia:
            return QStringLiteral("ENA");
        case QLocale::Canada:
            return QStringLiteral("ENC");
        case QLocale::Ireland:
            return QStringLiteral("ENI");
        case QLocale::NewZealand:
            return QStringLiteral("ENZ");
        default:
            return QStringLiteral("ENU");
        }
    case QLocale::Japanese:
        return QStringLiteral("JPN");
    case QLocale::Korean:
        return QStringLiteral("KOR");
    default:
        // Other languages: their ISO 639-2 code, which never equals the three names the table knows.
        return QLocale::languageToCode(Locale.language(), QLocale::ISO639Part2).toUpper();
    }
}

int LanguageOfAbbrev(const QString& Abbrev) {
    // Cut and put in upper case first, so "kor" and "Korean" both give 0. An empty or shorter text
    // matches nothing and gives 3.
    const QString three = Abbrev.left(3).toUpper();
    if (three == QLatin1String("ENG")) {
        return 1;
    }
    if (three == QLatin1String("JAP")) {
        return 2;
    }
    if (three == QLatin1String("KOR")) {
        return 0;
    }
    return 3;
}

QString WhoisServerOfLanguage(int Language) {
    switch (Language) {
    case 0:
        return QStringLiteral("whois.kr");
    case 1:
        return QStringLiteral("whois.apnic.net");
    case 2:
        return QStringLiteral("whois.nic.ad.jp");
    // PrepareIni takes the empty text as "no server known" and then leaves the WhoIS key
    // unwritten.
    default:
        return QString();
    }
}

TInwender::TInwender(QString Folder, QStringList Arguments, QLocale Locale)
    : FFolder(std::move(Folder)), FArguments(std::move(Arguments)), FLocale(std::move(Locale)) {
    // The prefix comes first because InitialPanelText builds both lines from it. It is settled
    // here once: a program file that arrives in the folder later does not change the edition of
    // this object.
    FPrefix = EditionPrefix(FFolder);
    // value(0) gives an empty text when there are no arguments, so the switch stays off. Case is
    // ignored and the switch may stand inside a longer argument.
    FDisableSyslog = FArguments.value(0).toLower().contains(QLatin1String("[:disablesyslog]"));
    FLine1 = InitialPanelText(PanelDatabase);
    FLine2 = InitialPanelText(PanelServer);
}

QString TInwender::Caption() const {
    return FPrefix + QStringLiteral(" Node Manager - Server Install");
}

QString TInwender::InitialPanelText(int Panel) const {
    return Panel == PanelDatabase ? QStringLiteral(" ") + FPrefix + QStringLiteral(" DB Server Installing...")
                                  : QStringLiteral(" ") + FPrefix + QStringLiteral(" Server Installing...");
}

QString TInwender::ServerIniFile() const {
    return QDir(FFolder).filePath(FPrefix + QStringLiteral("_SVC.INI"));
}

QString TInwender::ConsoleIniFile() const {
    return QDir(FFolder).filePath(FPrefix + QStringLiteral(".INI"));
}

// Writes in a fixed order and stops at the first failure; values written before it stay in their
// files. WhoIS comes from the locale's country if that has a server, else from its language, and
// is not written when neither has one.
bool TInwender::PrepareIni(QString* Error) {
    // Each failure here is a folder or file of the program folder that cannot be written, which an install run
    // by root does not meet.
    auto fail = [&](const QString& Cause) {
        // Puts the cause into FFailReason, the log and, when the caller gave one, Error. It
        // returns false so that a failing step can return its result directly; behind the || at
        // the end it runs only when a write failed.
        FFailReason = WithServiceRootNeeded(Cause);
        LogFailure("PrepareIni", FFailReason);
        if (Error != nullptr) {
            *Error = FFailReason;
        }
        return false;
    };
    const QString backup = QDir(FFolder).filePath(QStringLiteral("Backup"));
    if (!QDir().mkpath(backup)) {
        return fail(QStringLiteral("the backup folder %1 cannot be made").arg(backup));
    }
    TIniFile server(ServerIniFile());
    // Relative, as every default of the home: it lies below the home wherever that is moved or copied.
    if (!server.WriteString(QStringLiteral("Backup"), QStringLiteral("Data"), QStringLiteral("Backup"))) {
        return fail(QStringLiteral("%1 cannot be written").arg(ServerIniFile()));
    }

    TIniFile console(ConsoleIniFile());
    QString written;
    const QString byCountry = WhoisServerOfCountry(LocaleCountryCode(FLocale));
    if (!byCountry.isEmpty()) {
        if (!console.WriteString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), byCountry)) {
            return fail(QStringLiteral("%1 cannot be written").arg(ConsoleIniFile()));
        }
        written = byCountry;
    }
    const int language = LanguageOfAbbrev(AbbrevLanguageName(FLocale));
    // The edition decides first: iBWKR gets 3 whatever the language. For KRO, language 2 gives 2
    // and the others give 0, so a Korean locale (KOR, language 0) writes MapMode 0.
    const int mapMode = FPrefix == QLatin1String("KRO") ? (language == 2 ? 2 : 0) : 3;
    bool ok = console.WriteInteger(QStringLiteral("Init"), QStringLiteral("MapMode"), mapMode);
    const QString byLanguage = WhoisServerOfLanguage(language);
    // The language's server is only a fallback: a WhoIS value from the country, noted in written,
    // is not replaced. ok is tested first so that nothing more is written after a failed write.
    if (ok && written.isEmpty() && !byLanguage.isEmpty()) {
        ok = console.WriteString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), byLanguage);
    }
    return ok || fail(QStringLiteral("%1 cannot be written").arg(ConsoleIniFile()));
}

void TInwender::SetProgress(int Percent) {
    // Capped because StartServiceAndWait adds to the present value: from 50, twenty polls of 3
    // would reach 110.
    FProgress = std::min(Percent, 100);
    if (FEvents.Progress) {
        FEvents.Progress(FProgress);
    }
}

void TInwender::Show(int Panel, const QString& Text, bool Bold) {
    (Panel == PanelDatabase ? FLine1 : FLine2) = Text;
    // The text is stored before the callback runs, so PanelText already agrees with it inside the
    // callback.
    if (FEvents.Line) {
        FEvents.Line(Panel, Text, Bold);
    }
}

// Kept apart from Pause so that a caller can drop the pauses meant for the eye and still wait in
// earnest for a starting service, as RunInwenderSilent does.
void TInwender::Wait(int Milliseconds) {
    if (FEvents.Wait) {
        FEvents.Wait(Milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
}

void TInwender::Pause(int Milliseconds) {
    if (FEvents.Pause) {
        FEvents.Pause(Milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
}

// The site tag goes into the server's options file, never into its program file (whose checksum the
// package manager checks); a tag already set stays. The syslog switch turns the syslog receiver off there.
bool TInwender::WriteSiteSettings() {
    // No argument, or an empty one, leaves the server's options file as it is and counts as
    // success.
    if (FArguments.isEmpty() || FArguments.first().isEmpty()) {
        return true;
    }
    TIniFile ini(QDir(FFolder).filePath(kServerIni));
    // Each path of this branch returns, so an argument that carries the switch is never stored as
    // a site tag.
    if (FDisableSyslog) {
        if (!ini.WriteInteger(QStringLiteral("Init"), QStringLiteral("SYSLOG"), 0)) {
            FFailReason = WithServiceRootNeeded(QStringLiteral("%1 cannot be written").arg(ini.FileName()));
            return false;
        }
        return true;
    }
    // A stored tag of nothing but blanks counts as not set and is replaced.
    if (!ini.ReadString(QStringLiteral("Init"), QStringLiteral("AppTag"), QString()).trimmed().isEmpty()) {
        return true;
    }
    // Trimmed before the check, so a line break at the end is dropped while one inside is refused:
    // in an INI file it would end the entry and start another line. The check runs before the
    // write, so a refused tag changes nothing.
    const QString tag = FArguments.first().trimmed();
    for (QChar c : tag) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            FFailReason = QStringLiteral("the site tag holds a control character");
            return false;
        }
    }
    if (!ini.WriteString(QStringLiteral("Init"), QStringLiteral("AppTag"), tag)) {
        FFailReason = WithServiceRootNeeded(QStringLiteral("%1 cannot be written").arg(ini.FileName()));
        return false;
    }
    return true;
}

bool TInwender::DatabaseAnswers(QString& Where) {
    const TIniFile ini(QDir(FFolder).filePath(kServerIni));
    const QString host =
        ini.ReadString(QStringLiteral("Database"), QStringLiteral("Host"), QStringLiteral("127.0.0.1")).trimmed();
    const int port = ini.ReadInteger(QStringLiteral("Database"), QStringLiteral("Port"), 5432);
    // Must come before the cast to quint16 below, which would turn 65537 into port 1.
    if (port < 1 || port > 65535) {
        Where = QStringLiteral("port %1").arg(port);
        return false;
    }
    // A leading slash marks a folder instead of a host name: /var/run/postgresql with port 5432
    // gives /var/run/postgresql/.s.PGSQL.5432.
    if (host.startsWith(QLatin1Char('/'))) {
        // A socket folder: libpq's socket file in it.
        Where = QDir(host).filePath(QStringLiteral(".s.PGSQL.%1").arg(port));
        QLocalSocket socket;
        socket.connectToServer(Where);
        return socket.waitForConnected(kConnectTimeoutMs);
    }
    Where = QStringLiteral("%1:%2").arg(host).arg(port);
    QTcpSocket socket;
    // A host that is empty after trimming is treated like a missing setting and gets the local
    // address.
    socket.connectToHost(host.isEmpty() ? QStringLiteral("127.0.0.1") : host, static_cast<quint16>(port));
    return socket.waitForConnected(kConnectTimeoutMs);
}

// The database has no service of this system: SQLite is a file the server opens, PostgreSQL is the
// system's own service. The line says whether the server can be reached.
bool TInwender::DatabaseLine() {
    const QString name = FPrefix + QStringLiteral(" Database");
    Show(PanelDatabase, QStringLiteral(" ") + name + QStringLiteral(" Server Installing..."), true);
    const TIniFile ini(QDir(FFolder).filePath(kServerIni));
    const QString driver =
        ini.ReadString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("sqlite"))
            .trimmed()
            .toLower();
    // A blank driver counts as sqlite, just as a missing one does. There is no server to reach, so
    // the line reads OK without a check.
    if (driver.isEmpty() || driver == QLatin1String("sqlite")) {
        Show(PanelDatabase, QStringLiteral(" ") + name + QStringLiteral(" Server Install..... OK."), true);
        return true;
    }
    QString where;
    // The connection is tried only for postgres, so where is filled only then; the choice of the
    // failure text below depends on the same test.
    if (driver == QLatin1String("postgres") && DatabaseAnswers(where)) {
        Show(PanelDatabase, QStringLiteral(" ") + name + QStringLiteral(" Server Install..... OK."), true);
        return true;
    }
    FFailReason = driver == QLatin1String("postgres")
                      ? QStringLiteral("the PostgreSQL server at %1 does not answer").arg(where)
                      : QStringLiteral("[Database] Driver=%1 is not known").arg(driver);
    LogFailure("DatabaseLine", FFailReason);
    Show(PanelDatabase, QStringLiteral(" ") + name + QStringLiteral(" Server Install..... Fail !"), true);
    // This does not end the install: RunInstall goes on with the service and joins both results at
    // its end.
    return false;
}

// True at once for a running service. A stopped one is asked to start, one that is starting
// already is only waited for, and in any other state, a missing service included, it gives up
// without a start request.
bool TInwender::StartServiceAndWait(const QString& ServiceName) {
    int state = GetServiceState(QString(), ServiceName);
    if (state == ServiceRunning) {
        return true;
    }
    if (state == ServiceStopped) {
        // The result of the request is not looked at; the polls below decide by the state the
        // service reaches.
        ServiceStart(QString(), ServiceName);
    } else if (state != ServiceStartPending) {
        return false;
    }
    // At most 20 polls 500 ms apart, so about ten seconds with real waits, and fewer as soon as
    // the service runs. Each poll adds 3 percent to show movement: three of them take the bar from
    // 50 to 59.
    for (int i = 0; i < 20 && state != ServiceRunning; ++i) {
        Wait(500);
        state = GetServiceState(QString(), ServiceName);
        SetProgress(FProgress + 3);
    }
    return state == ServiceRunning;
}

namespace {

// The lines in which Program says what it did ("KRO_Server: ..."), without its trace lines; the last line when it
// said nothing so.
QString ProgramMessages(const QString& Program, const QString& Output) {
    const QStringList lines = Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList messages;
    for (const QString& line : lines) {
        if (line.startsWith(Program + QStringLiteral(": "))) {
            // The 2 skips the colon and the blank. For the program KRO_Server, the lines
            // "KRO_Server: a", "x" and "KRO_Server: b" become "a / b".
            messages << line.mid(Program.size() + 2).trimmed();
        }
    }
    // With no output at all the index is -1, for which value() gives an empty text where at()
    // would be out of range.
    return messages.isEmpty() ? lines.value(lines.size() - 1).trimmed() : messages.join(QStringLiteral(" / "));
}

} // namespace

// Brings one service to the running state and reports it on the given panel. A service known to
// the system is only started; a missing one is first installed through its program, if that file
// exists.
bool TInwender::InstallService(int Panel, const QString& Name, const QString& ProgramFile, const QString& ServiceName) {
    const QString head = QStringLiteral(" ") + FPrefix + Name + QStringLiteral(" Server ");
    Show(Panel, head + QStringLiteral("Installing..."), true);
    int state = GetServiceState(QString(), ServiceName);
    // Fixed before the state is read again, because it also decides about the clean-up: after a
    // failure only an install tried by this call is undone, and a service that was there before
    // stays.
    const bool installedHere = state == ServiceMissing && QFileInfo(ProgramFile).isFile();
    QString installOutput; // what the program's install said, the cause of a failure with it
    if (installedHere) {
        // The program's own install switch writes and enables the unit; it is waited for, so the state read
        // afterwards is the one it left.
        const CommandResult r = RunCommand(
            ProgramFile, {QStringLiteral("--home"), FFolder, QStringLiteral("/INSTALL"), QStringLiteral("/silent")},
            FFolder, kSetupTimeoutMs);
        // No exit code is tested here. A program that ran without installing its service is
        // noticed by the state read below, and what it said is added to the cause.
        if (!r.Started || r.TimedOut) {
            LogFailure("InstallService", ProgramFile + QStringLiteral(" / ") + r.ErrorText);
            installOutput = r.ErrorText;
        } else {
            installOutput = ProgramMessages(QFileInfo(ProgramFile).fileName(), QString::fromLocal8Bit(r.Output));
        }
        state = GetServiceState(QString(), ServiceName);
    }
    Show(Panel, head + QStringLiteral("Starting..."), true);
    bool ok = false;
    if (state == ServiceMissing) {
        // Two different causes: the program is there but left no service behind, or there was no
        // program to install from.
        FFailReason =
            QFileInfo(ProgramFile).isFile()
                ? QStringLiteral("service %1 is not installed after %2 /INSTALL").arg(ServiceName, ProgramFile)
                : QStringLiteral("service %1 is not installed and %2 is missing").arg(ServiceName, ProgramFile);
        if (!installOutput.isEmpty()) {
            FFailReason += QStringLiteral(": ") + installOutput;
        }
    } else {
        ok = StartServiceAndWait(ServiceName);
        if (!ok) {
            FFailReason = QStringLiteral("service %1 did not reach the running state").arg(ServiceName);
        }
    }
    if (!ok) {
        LogFailure("InstallService", FFailReason);
        // Removed only after the cause was stored and logged, and before the panel reads "Fail !",
        // so the line appears when the clean-up is over.
        if (installedHere) {
            RemoveFailedInstall(ProgramFile, ServiceName);
        }
    }
    Show(Panel, head + (ok ? QStringLiteral("Install..... OK.") : QStringLiteral("Install..... Fail !")), true);
    return ok;
}

// What the failed install wrote goes again: the program removes its own unit, and a unit file that it left
// (systemd never took it) is removed here.
void TInwender::RemoveFailedInstall(const QString& ProgramFile, const QString& ServiceName) {
    // Uses the same home and time limit as the install did. FFailReason is left alone here, so the
    // caller still reports why the install failed and not how the removal went.
    const CommandResult r = RunCommand(
        ProgramFile, {QStringLiteral("--home"), FFolder, QStringLiteral("/UNINSTALL"), QStringLiteral("/silent")},
        FFolder, kSetupTimeoutMs);
    if (!r.Started || r.TimedOut) {
        LogFailure("RemoveFailedInstall", ProgramFile + QStringLiteral(" / ") + r.ErrorText);
    }
    const QString unitFile = QDir(ServiceUnitFolder()).filePath(ServiceName + QStringLiteral(".service"));
    // Nothing more to do when the program took its unit file away itself; the log gets an entry
    // only if a file remains and cannot be removed.
    if (QFileInfo::exists(unitFile) && !ServiceUninstall(ServiceName)) {
        LogFailure("RemoveFailedInstall", unitFile + QStringLiteral(" cannot be removed"));
    }
}

bool TInwender::RunInstall() {
    const QDir dir(FFolder);
    const QString serverProgram = dir.filePath(FPrefix + QStringLiteral("_Server"));
    const QString serverService = FPrefix + QStringLiteral("_SERVER");
    bool database = false;
    bool server = false;
    // Written ahead of the service's first start. A failure here ends the run with both lines
    // failed and no service touched.
    if (!WriteSiteSettings()) {
        LogFailure("RunInstall", FFailReason);
        Show(PanelDatabase, QStringLiteral(" ") + FPrefix + QStringLiteral("Database Server Install..... Fail !"),
             true);
        Show(PanelServer, QStringLiteral(" ") + FPrefix + QStringLiteral(" Server Install..... Fail !"), true);
        return false;
    }
    SetProgress(FDisableSyslog ? 5 : 20);
    // The service step runs even when this one failed, so one run shows the result of both lines;
    // success needs both.
    database = DatabaseLine();
    SetProgress(FDisableSyslog ? 45 : 50);
    server = InstallService(PanelServer, QString(), serverProgram, serverService);
    SetProgress(75);
    if (!FDisableSyslog) {
        Pause(500);
    }
    SetProgress(100);
    Pause(700);
    return database && server;
}

int RunInwenderSilent(const QString& Folder, const QStringList& Arguments, const QLocale& Locale) {
    TInwender inwender(Folder, Arguments, Locale);
    TInwenderEvents events;
    events.Line = [](int, const QString& Text, bool) {
        std::fprintf(stdout, "%s\n", Text.toLocal8Bit().constData());
        // Flushed line by line, since output to a pipe or a file is otherwise held back and the
        // steps would appear together at the end.
        std::fflush(stdout);
    };
    events.Pause = [](int) {}; // nothing to watch: no pause between the steps
    // Wait stays unset, so the polls for the service really sleep; without that the twenty polls
    // could be used up before it has started.
    inwender.SetEvents(events);
    QString error;
    if (!inwender.PrepareIni(&error)) {
        std::fprintf(stderr, "Inwender: %s\n", error.toLocal8Bit().constData());
        // The process is about to end, so the log is flushed on both ways out.
        FlushExceptionLog();
        return 1;
    }
    const bool ok = inwender.RunInstall();
    if (!ok) {
        std::fprintf(stderr, "Inwender: %s\n", inwender.FailReason().toLocal8Bit().constData());
    }
    FlushExceptionLog();
    return ok ? 0 : 1;
}

} // namespace kro
