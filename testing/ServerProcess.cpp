/*
 * Runs the real server program as a child process in a home folder, with a port, a block suffix
 * and database settings chosen by the constructor. The setters gather INI settings and clear
 * FIniWritten, and the next WriteIni turns them into the file. PrepareDatabase makes the tables
 * with the server's own schema code and AddOperator puts signed accounts into them while the
 * server is stopped. Start launches the program and polls its port; Stop, Kill, Pause and Resume
 * then act on the child. The first failure's text stays in FError, and the log readers collect
 * what the server wrote.
 */
#include "testing/ServerProcess.h"

#include "testing/TestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerKey.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "testing/SchemaOptions.h"
#include "testing/TestBlocks.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace kro::test {
namespace {

// Names of the server's side of the start: its program, its INI and the variable that names its shared blocks.
QString ServerProgramPath() {
    return QStringLiteral(KRO_SERVER_PROGRAM);
}
const QString kServerIni = QStringLiteral("KRO_SVC.INI");
constexpr const char* kBlockSuffix = "KRO_BLOCK_SUFFIX";

// A bare TCP connection to the port, dropped at once without sending anything: enough to show that
// the server listens.
bool Accepts(int Port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Port));
    const bool ok = socket.waitForConnected(2000);
    socket.abort();
    return ok;
}

// One INI line, its line end included: "Port" and "5432" give "Port=5432\n".
QByteArray Utf8Line(const char* Key, const QString& Value) {
    return QByteArray(Key) + '=' + Value.toUtf8() + '\n';
}

} // namespace

ServerProcess::ServerProcess(const std::string& Engine) : ServerProcess(Engine, QString()) {}

// An empty Home means a temporary folder that FHome owns and removes with the fixture. A given
// Home is created when absent and outlives the fixture, and FHome stays null, which MoveHome
// relies on. FHomePath is initialised from FHome, so FHome must be declared before it in the
// class.
ServerProcess::ServerProcess(const std::string& Engine, const QString& Home)
    : FEngine(Engine), FHome(Home.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr),
      FHomePath(FHome ? FHome->path() : Home) {
    if (FHome ? !FHome->isValid() : !QDir().mkpath(Home)) {
        Fail(QStringLiteral("no home folder %1").arg(FHomePath));
        return;
    }
    // Chosen before the server exists, because WriteIni puts it into the INI and Start polls it.
    FPort = test::FreeListenPort();
    if (FPort == 0) {
        Fail(QStringLiteral("no free port on 127.0.0.1"));
        return;
    }
    // Ended by "_" so that no other server's suffix of this program (its count one digit longer) contains it.
    FBlockSuffix = UniqueBlockName("_srv") + QLatin1Char('_');
    QDir(FHomePath).mkpath(QStringLiteral("Data"));
    if (Engine == "sqlite") {
        FDbSettings.Engine = TDbEngine::SQLite;
        FDbSettings.FileName = FilePath(QStringLiteral("Data/KRO.sqlite3"));
    } else if (Engine == "postgres") {
        const std::optional<PgServer> server = PostgresFromEnv();
        if (!server) {
            Fail(QStringLiteral("no PostgreSQL fixture (KRO_TEST_PG_HOST is not set)"));
            return;
        }
        // FPg is a member, so the scratch database lasts as long as the fixture and survives
        // restarts of the server.
        FPg = std::make_unique<ScratchPgDatabase>(*server);
        if (!FPg->Ok()) {
            Fail(QStringLiteral("cannot make a scratch database on the PostgreSQL fixture"));
            return;
        }
        FDbSettings.Engine = TDbEngine::Postgres;
        FDbSettings.Host = server->Host;
        FDbSettings.Port = server->Port;
        FDbSettings.User = server->User;
        FDbSettings.Name = FPg->Name();
    } else {
        Fail(QStringLiteral("unknown engine %1").arg(QString::fromStdString(Engine)));
    }
}

QString ServerProcess::FilePath(const QString& Relative) const {
    return QDir(FHomePath).filePath(Relative);
}

ServerProcess::~ServerProcess() {
    if (FChild.Running()) {
        // A process stopped by SIGSTOP does not act on SIGTERM until it is continued; without this
        // a paused server would sit out the 30 seconds and be killed.
        Resume();
        FChild.Signal(SIGTERM);
        if (!FChild.WaitForFinished(30000)) {
            FChild.Signal(SIGKILL);
            FChild.WaitForFinished(30000);
        }
    }
    // The blocks that outlive a server (the watchdog's, which an outside watchdog may share, and those of a server
    // that was killed) go with the fixture: their names carry its suffix.
    RemoveBlocksNamedWith(FBlockSuffix);
}

// Keeps the first text, since later failures are mostly its consequences, and returns false so
// that callers can write "return Fail(...)".
bool ServerProcess::Fail(const QString& Text) {
    if (FError.isEmpty()) {
        FError = Text;
    }
    return false;
}

QString ServerProcess::SiteKeyFile() const {
    return FilePath(QStringLiteral("Data/site.key"));
}

QString ServerProcess::ServerKeyFile() const {
    return FilePath(QStringLiteral("Data/server.key"));
}

// Loads the key from the home, or makes it there on first use. Seed rows and operators are signed
// with the key in this file, so replacing the file later would leave their signatures made with
// another key.
std::optional<TServerKey> ServerProcess::ServerKey() {
    QString err;
    std::optional<TServerKey> key = TServerKey::LoadOrCreate(ServerKeyFile(), err);
    if (!key) {
        Fail(QStringLiteral("server key: %1").arg(err));
    }
    return key;
}

// The [Database] section alone. SQLite gets no file name here, so the text stays valid when
// MoveHome changes the folder; PostgreSQL gets a Password line only when one is set.
QByteArray ServerProcess::DatabaseIni() const {
    QByteArray text = "[Database]\n";
    if (FDbSettings.Engine == TDbEngine::SQLite) {
        text += "Driver=sqlite\n";
    } else {
        text += "Driver=postgres\n" + Utf8Line("Host", FDbSettings.Host) +
                Utf8Line("Port", QString::number(FDbSettings.Port)) + Utf8Line("Name", FDbSettings.Name) +
                Utf8Line("User", FDbSettings.User) + "SslMode=disable\n";
        if (!FDbSettings.Password.isEmpty()) {
            text += Utf8Line("Password", FDbSettings.Password);
        }
    }
    return text;
}

// Names the site key by its path through the home, where the server's own INI names it relative to
// the home. The text is built from the current settings, so take it again after MoveHome or
// SetDatabaseAccount.
QByteArray ServerProcess::ClientIni() const {
    return DatabaseIni() + "[Security]\n" + Utf8Line("SiteKeyFile", SiteKeyFile());
}

// The account goes into the INI at the next WriteIni, but PrepareDatabase and AddOperator also
// connect with it from now on. An account with few rights is therefore best set after the tables
// and operators are made.
void ServerProcess::SetDatabaseAccount(const QString& User, const QString& Password) {
    FDbSettings.User = User;
    FDbSettings.Password = Password;
    FIniWritten = false;
}

bool ServerProcess::MoveHome(const QString& NewHome) {
    // A temporary home is refused because QTemporaryDir remembers its own path and would not
    // remove the folder from its new place.
    if (FHome || FChild.Running()) {
        return Fail(QStringLiteral("only the given home of a stopped server is moved"));
    }
    QDir().mkpath(QFileInfo(NewHome).absolutePath());
    // The mv tool also moves between file systems, where a plain rename fails. NewHome must not
    // exist yet, as mv would put the home inside an existing folder. "--" keeps a path that begins
    // with a dash from being read as an option.
    const int code = QProcess::execute(QStringLiteral("mv"), {QStringLiteral("--"), FHomePath, NewHome});
    if (code != 0) {
        return Fail(QStringLiteral("mv %1 %2 ended with %3").arg(FHomePath, NewHome).arg(code));
    }
    FHomePath = NewHome;
    // Only this path holds the old folder. The INI moves along and needs no rewrite, as it names
    // the site key relative to the home and no SQLite file.
    if (FDbSettings.Engine == TDbEngine::SQLite) {
        FDbSettings.FileName = FilePath(QStringLiteral("Data/KRO.sqlite3"));
    }
    return true;
}

// Lines are joined in the order of the calls, each block ended by a line break so that the next
// begins on its own line. Lines without a section heading fall into the section that is open at
// that point, [Security] at first.
void ServerProcess::AddIni(const QByteArray& Lines) {
    FExtraIni += Lines;
    if (!FExtraIni.endsWith('\n')) {
        FExtraIni += '\n';
    }
    FIniWritten = false;
}

// Unlike AddIni, this names its section and is written after the whole text, so it can set a key
// in a section that already exists.
void ServerProcess::SetIni(const QString& Section, const QString& Key, const QString& Value) {
    FIniValues.push_back({Section, Key, Value});
    FIniWritten = false;
}

void ServerProcess::SetConsoleRole(const QString& Role) {
    FConsoleRole = Role;
    FIniWritten = false;
}

// Does nothing until a setter clears FIniWritten. Otherwise the file is written as text first and
// then edited through TIniFile, so the order of the steps decides which value stands.
bool ServerProcess::WriteIni() {
    if (FIniWritten) {
        return true;
    }
    // Here the home's own INI is kept and only the port and, if asked, the block suffix are
    // changed in it. What AddIni, SetIni, SetConsoleRole and SetDatabaseAccount gathered does not
    // reach the file in this case.
    if (FKeepHomeIni) {
        TIniFile ini(FilePath(kServerIni));
        if (!ini.WriteInteger(QStringLiteral("Port"), QStringLiteral("MgmtPort"), FPort) ||
            (FSuffixInIni && !ini.WriteString(QStringLiteral("Init"), QStringLiteral("BlockSuffix"), FBlockSuffix))) {
            return Fail(QStringLiteral("cannot write %1").arg(ini.FileName()));
        }
        FIniWritten = true;
        return true;
    }
    // The site key named relative to the home, as the server's default names it (lines added later may go on in
    // [Security]).
    QByteArray database = DatabaseIni() + "[Security]\nSiteKeyFile=Data/site.key\n";
    if (!FConsoleRole.isEmpty()) {
        // Put directly below the heading, because the text already goes on with [Security] and a
        // line added at the end would belong to that section.
        database.replace("[Database]\n", "[Database]\n" + Utf8Line("ConsoleRole", FConsoleRole));
    }
    // No start or stop mails; the database and the site key as ClientIni gives them.
    QByteArray text = "[Port]\nMgmtPort=" + QByteArray::number(FPort) +
                      "\n[Alert]\nServerStartMail=0\nServerShutdownMail=0\n" + database + FExtraIni;
    // Truncating drops whatever was in the file, including changes made to it since the last
    // write.
    QFile f(FilePath(kServerIni));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        return Fail(QStringLiteral("cannot write %1").arg(f.fileName()));
    }
    // Closed first so that the buffered text is in the file before TIniFile reads it.
    f.close();
    // Into the [Init] section the added lines may have begun: a second one would not be read.
    TIniFile ini(f.fileName());
    // The test's slot count is a default: it gives way to a MaxDeviceCount from the added lines,
    // and is left out when the test wants the product's defaults.
    if (!FProductDefaults && !ini.ValueExists(QStringLiteral("Init"), QStringLiteral("MaxDeviceCount")) &&
        !ini.WriteInteger(QStringLiteral("Init"), QStringLiteral("MaxDeviceCount"), kSlots)) {
        return Fail(QStringLiteral("cannot write %1").arg(f.fileName()));
    }
    if (FSuffixInIni && !ini.WriteString(QStringLiteral("Init"), QStringLiteral("BlockSuffix"), FBlockSuffix)) {
        return Fail(QStringLiteral("cannot write %1").arg(f.fileName()));
    }
    // Last, so that these win over the text above. A value for MgmtPort in [Port] would part the
    // server from FPort, which Start and ConnectAgent use.
    for (const TIniValue& value : FIniValues) {
        if (!ini.WriteString(value.Section, value.Key, value.Value)) {
            return Fail(QStringLiteral("cannot write %1").arg(f.fileName()));
        }
    }
    FIniWritten = true;
    return true;
}

QString ServerProcess::BuiltProgram() {
    return ServerProgramPath();
}

// Runs once per fixture: after FTablesMade is set, later INI changes no longer affect the seed
// rows.
bool ServerProcess::PrepareDatabase() {
    if (FTablesMade) {
        return true;
    }
    // The INI must be on disk before ReadSeedSettings reads it below.
    if (!WriteIni()) {
        return false;
    }
    QString err;
    std::optional<TSiteKey> key = TSiteKey::LoadOrCreate(SiteKeyFile(), err);
    if (!key) {
        return Fail(QStringLiteral("site key: %1").arg(err));
    }
    // The server's own schema code makes the tables, with the seed rows it would make at its start (signed with
    // the key the server will read).
    std::optional<TServerKey> serverKey = ServerKey();
    if (!serverKey) {
        return false;
    }
    TKroDatabase db(FDbSettings);
    TSchemaOptions options = FProductDefaults ? TSchemaOptions() : test::QuickSchemaOptions();
    options.ReadSeedSettings(TIniFile(FilePath(kServerIni)));
    // The options hold only pointers to the two keys, so both must outlive the schema object; they
    // are declared before it and are destroyed after it.
    options.SiteKey = &*key;
    options.ServerKey = &*serverKey;
    options.BackupFolder = FilePath(QStringLiteral("Backup"));
    options.LogFolder = FilePath(QStringLiteral("Log"));
    TDM_Create schema(db, options);
    if (!schema.OpenServerDatabase(&err) || !schema.CreateBaseTables(&err)) {
        return Fail(QStringLiteral("cannot make the server's tables: %1").arg(err));
    }
    FTablesMade = true;
    return true;
}

// Replaces the operator with that key: the old rows in Manager and Manager2 are deleted and new
// ones inserted in one transaction, so calling it twice for a key leaves the second version. The
// tables are made first if needed.
bool ServerProcess::AddOperator(const ServerOperator& Operator) {
    if (!Ok()) {
        return false;
    }
    if (FChild.Running()) {
        return Fail(QStringLiteral("operators are added while the server is stopped"));
    }
    if (!PrepareDatabase()) {
        return false;
    }
    // The costly product hash is used when the fixture or this operator asks for it; otherwise the
    // quick one saves time in each test that needs an account.
    const QString hash = FProductDefaults || Operator.ProductCost ? HashPassword(Operator.Password)
                                                                  : QuickPasswordHash(Operator.Password);
    if (hash.isEmpty()) {
        return Fail(QStringLiteral("cannot hash a password"));
    }
    // Signed as the server signs an account an administrator saved.
    const std::optional<TServerKey> serverKey = ServerKey();
    if (!serverKey) {
        return false;
    }
    // Changed today unless the test asks otherwise, so that no test meets an expired password it did not ask for.
    const auto changed = static_cast<qint64>(DateToDayNumber(QDate::currentDate()) - Operator.PasswordAgeDays);
    constexpr std::int32_t kTerm = 30;
    QString signError;
    // The signature covers the key, ID, level, hash, change date and term. The INSERT below must
    // store exactly these values; a column changed on one side only would no longer match its
    // signature.
    const std::optional<QString> mac =
        serverKey->SignAccount({Operator.Key, Operator.UserID, Operator.PowerLevel, hash, changed, kTerm}, signError);
    if (!mac) {
        return Fail(QStringLiteral("cannot sign operator %1: %2").arg(Operator.UserID, signError));
    }
    TKroDatabase db(FDbSettings);
    TKroTransaction transaction(db);
    const auto key = static_cast<qint64>(Operator.Key);
    TKroQuery drop(db, QStringLiteral("remove an operator"));
    TKroQuery dropMail(db, QStringLiteral("remove an operator's mail row"));
    TKroQuery add(db, QStringLiteral("add an operator"));
    TKroQuery addMail(db, QStringLiteral("add an operator's mail row"));
    // The chain stops at the first step that fails, so Commit is reached only when both deletes
    // and both inserts succeeded.
    const bool ok =
        drop.Prepare(QStringLiteral("DELETE FROM Manager WHERE UserIDX=:pUserIDX")) &&
        drop.Bind(QStringLiteral("pUserIDX"), key) && drop.Exec() &&
        dropMail.Prepare(QStringLiteral("DELETE FROM Manager2 WHERE UserIDX=:pUserIDX")) &&
        dropMail.Bind(QStringLiteral("pUserIDX"), key) && dropMail.Exec() &&
        add.Prepare(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PowerLevel, "
                                   "PWChangeDate, PWChangeTerm, AccountMAC) VALUES (:pUserIDX, :pUser_ID, :pIDKey, "
                                   ":pUserName, :pPW, :pPowerLevel, :pPWChangeDate, :pPWChangeTerm, :pMac)")) &&
        add.Bind(QStringLiteral("pUserIDX"), key) && add.Bind(QStringLiteral("pUser_ID"), Operator.UserID) &&
        add.Bind(QStringLiteral("pIDKey"), Operator.UserID.toUpper()) &&
        add.Bind(QStringLiteral("pUserName"), Operator.UserName.isEmpty() ? Operator.UserID : Operator.UserName) &&
        add.Bind(QStringLiteral("pPW"), hash) && add.Bind(QStringLiteral("pPowerLevel"), Operator.PowerLevel) &&
        add.Bind(QStringLiteral("pPWChangeDate"), changed) && add.Bind(QStringLiteral("pPWChangeTerm"), kTerm) &&
        add.Bind(QStringLiteral("pMac"), *mac) && add.Exec() &&
        addMail.Prepare(QStringLiteral("INSERT INTO Manager2 (UserIDX) VALUES (:pUserIDX)")) &&
        addMail.Bind(QStringLiteral("pUserIDX"), key) && addMail.Exec() && transaction.Commit();
    if (!ok) {
        // The texts of all four queries and the transaction are joined, since the result alone
        // does not tell which step failed.
        return Fail(QStringLiteral("cannot add operator %1: %2 %3 %4 %5 %6")
                        .arg(Operator.UserID, drop.LastError(), dropMail.LastError(), add.LastError(),
                             addMail.LastError(), transaction.LastError()));
    }
    return true;
}

// True once the port accepts a connection. For a server already running, changed settings are
// still written to the INI, but the process is not restarted and true is returned at once.
bool ServerProcess::Start(int TimeoutMs) {
    if (!Ok() || !WriteIni()) {
        return false;
    }
    if (FChild.Running()) {
        return true;
    }
    ChildProcess::Options options;
    options.Environment = QProcessEnvironment::systemEnvironment();
    // Headless, outside systemd, with its own blocks and home.
    for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY", "KRO_HOME"}) {
        options.Environment.remove(QLatin1String(name));
    }
    // The suffix reaches the server by one way only. When the INI carries it, a variable inherited
    // from the test's environment is removed, so that the server's name for its blocks comes from
    // the file.
    if (FSuffixInIni) {
        options.Environment.remove(QLatin1String(kBlockSuffix));
    } else {
        options.Environment.insert(QLatin1String(kBlockSuffix), FBlockSuffix);
    }
    options.OutputFile = FilePath(QStringLiteral("output.txt"));
    options.EndWithParent = true;
    const QString program = FProgram.isEmpty() ? ServerProgramPath() : FProgram;
    if (!FChild.Start(program, {QStringLiteral("--home"), FHomePath, QStringLiteral("/NOINTERACT")}, options)) {
        return Fail(QStringLiteral("cannot start %1: %2").arg(program, FChild.Error()));
    }
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked on each round before the port, so that a server that ends early is reported at
        // once with its exit code and output instead of after the whole timeout.
        if (!FChild.Running()) {
            return Fail(QStringLiteral("the server ended at its start (exit code %1): %2")
                            .arg(FChild.ExitCode())
                            .arg(Output()));
        }
        if (Accepts(FPort)) {
            return true;
        }
        QThread::msleep(50);
    }
    // The process is left running here; the destructor ends it.
    return Fail(
        QStringLiteral("the server's management port did not accept within %1 ms: %2").arg(TimeoutMs).arg(Output()));
}

// Asks for an orderly end and is true only for exit code 0. A server that had already ended is
// judged by its exit code too, so an earlier crash is not taken for a good stop. On a timeout the
// process is not killed.
bool ServerProcess::Stop(int TimeoutMs) {
    if (!FChild.Running()) {
        return FChild.ExitCode() == 0;
    }
    Resume();
    FChild.Signal(SIGTERM);
    return FChild.WaitForFinished(TimeoutMs) && FChild.ExitCode() == 0;
}

bool ServerProcess::Kill(int TimeoutMs) {
    if (!FChild.Running()) {
        return true;
    }
    // SIGKILL also ends a paused process, so no Resume is needed, and it gives the server no
    // chance to clean up, which is what tests of a crash want.
    FChild.Signal(SIGKILL);
    return FChild.WaitForFinished(TimeoutMs);
}

void ServerProcess::Pause() {
    // Until every thread has stopped, one of them may still answer what a test sends next.
    if (FChild.Running() && !FChild.Pause(kPauseMs)) {
        // Only a warning: the test goes on, and this line explains an answer that arrives although
        // the server should be paused.
        qWarning("ServerProcess: the server did not stop within %d ms of SIGSTOP", kPauseMs);
    }
}

void ServerProcess::Resume() {
    FChild.Resume();
}

bool ServerProcess::Running() {
    return FChild.Running();
}

// Made for failure messages: how the server ended, and for an end other than exit code 0 up to 40
// lines of its output.
QString ServerProcess::EndDescription() {
    if (FChild.Running()) {
        return QStringLiteral("still running");
    }
    const int code = FChild.ExitCode();
    // A negative code stands for an end by a signal.
    QString text =
        code >= 0 ? QStringLiteral("ended with exit code %1").arg(code) : QStringLiteral("ended by a signal");
    if (code != 0) {
        // A sanitizer's report from its head (what raced or faulted, and where), else the output's last lines.
        constexpr int kLines = 40;
        const QStringList lines = Output().split(QLatin1Char('\n'));
        const auto report = std::find_if(lines.begin(), lines.end(), [](const QString& Line) {
            return Line.contains(QLatin1String("Sanitizer")) && Line.contains(QLatin1String("WARNING:"));
        });
        const qsizetype first =
            report != lines.end() ? report - lines.begin() : std::max<qsizetype>(0, lines.size() - kLines);
        text += QStringLiteral("; its output from line %1:\n").arg(first + 1) +
                lines.mid(first, kLines).join(QLatin1Char('\n'));
    }
    return text;
}

// Connects a fake switch to the management port and registers it; null when either step fails. The
// address comes from N, so agents meant to be different devices need different numbers.
std::unique_ptr<FakeSwitchAgent> ServerProcess::ConnectAgent(std::uint32_t N, const QString& Name,
                                                             const QString& Model) {
    auto agent = std::make_unique<FakeSwitchAgent>(TestMac(N));
    if (!agent->Connect(FPort) || !agent->Register(Name, Model)) {
        return nullptr;
    }
    return agent;
}

// Empty when the file cannot be opened, for instance before the first start. It can be read while
// the server runs and then holds what has been written so far.
QString ServerProcess::Output() const {
    QFile f(FilePath(QStringLiteral("output.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Joins the files below Log, subfolders included. QDirIterator promises no order, so search this
// text for a line but do not rely on which file comes first.
QString ServerProcess::DailyLog() const {
    QString text;
    QDirIterator it(FilePath(QStringLiteral("Log")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

// The text of the log folder's files whose names match Pattern.
static QString LogFilesText(const QString& Folder, const QString& Pattern) {
    QString text;
    const QDir dir(Folder);
    // QDir sorts the names by default, so the files are joined in name order. Subfolders are not
    // entered, unlike in DailyLog.
    for (const QString& name : dir.entryList({Pattern}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

// Just the server's day files, without the journals and other files that DailyLog also takes in.
QString ServerProcess::DayFiles() const {
    return LogFilesText(FilePath(QStringLiteral("Log")), QStringLiteral("KRO_SERVER-*.Log"));
}

// The journal files directly in the log folder, joined by name; empty when there are none.
QString ServerProcess::Journal() const {
    return LogFilesText(FilePath(QStringLiteral("Log")), QStringLiteral("*.journal"));
}

} // namespace kro::test
