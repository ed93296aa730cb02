/*
 * Tests the server program from two sides. The first group calls its functions in this process:
 * choice of run mode, instance lock, unit text, notices to systemd and hold on the shared block
 * names. The larger group starts the built program on a temporary home and judges it from outside,
 * by exit code, output, daily log, notify datagrams, recorded systemctl calls, /dev/shm and its
 * port. ServerHome writes the INI a run reads, ChildEnvironment clears what the run could inherit,
 * and StartReady joins both with a NotifySocket. Order matters: the notify socket is bound and the
 * INI written before the child starts, and a FakeSystemctl comes before the home whose INI names
 * its unit folder.
 */
#include "server/U_BlockOwner.h"
#include "server/U_ServerProgram.h"
#include "server/U_SystemInfo.h"

#include "common/AppConfigData.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_Service.h"
#include "common/CU_ShareMem.h"
#include "common/tests/ProcessTestSupport.h"
#include "testing/ArgRecorder.h"
#include "testing/ChildProcess.h"
#include "testing/FakeSystemctl.h"
#include "testing/ServerProcess.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kro {
namespace {

// Bounds for a loaded machine; a passing run takes a fraction of them.
constexpr int kStartMs = 180000;
// Also bounds runs that end by themselves, such as an install, an uninstall or a refused start,
// not just a stop after SIGTERM.
constexpr int kStopMs = 120000;

// The path is compiled in through a macro that has to expand to a string literal, so the tests run
// the program at that path without a search on PATH.
QString ServerProgram() {
    return QStringLiteral(KRO_SERVER_PROGRAM);
}

// True once a loopback connection is made; the connection is dropped again on return. A refused
// connection gives false quickly, so the tests also use this to show that a stopped or failed
// server left its port closed. Port must fit in 16 bits, since the cast would cut a larger number
// silently.
bool Accepts(int Port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Port));
    return socket.waitForConnected(10000);
}

// The notify socket that systemd hands a Type=notify service: an AF_UNIX datagram socket the test binds.
class NotifySocket {
public:
    // The constructor reports no error itself: a failed socket call, a path that is too long or a
    // failed bind leaves FBound false. Callers have to ask Ok() before they hand Path() to a
    // child.
    NotifySocket() {
        FPath = FDir.filePath(QStringLiteral("notify"));
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(FPath);
        // The comparison is strict so that one byte stays for the closing zero, which the zeroed
        // address supplies. With the 108 bytes that Linux gives sun_path, a path of 107 bytes is
        // still taken and one of 108 is not.
        if (FFd >= 0 && path.size() < static_cast<qsizetype>(sizeof(address.sun_path))) {
            std::memcpy(address.sun_path, path.constData(), path.size());
            // Binding makes the socket's file inside FDir. From here on datagrams queue in the
            // kernel, so notices sent before the first WaitFor are not lost.
            FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
    }
    // The descriptor is closed first; FDir, a member, is destroyed after this body and takes the
    // socket's file with it.
    ~NotifySocket() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    bool Ok() const { return FBound; }
    QString Path() const { return FPath; }
    // Reads datagrams until one holds Line as one of its lines; false when none came within TimeoutMs.
    bool WaitFor(const QByteArray& Line, int TimeoutMs) {
        // One deadline on the steady clock covers the whole wait. The time left is worked out anew
        // on each round, so a stream of other datagrams cannot stretch the wait beyond TimeoutMs,
        // and a change of the system time has no effect on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait. Without this
            // check a negative rest would reach poll, which takes it as a wait without end.
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{FFd, POLLIN, 0};
            // 0 means the time ran out and -1 a failure such as an interrupting signal. Both go
            // back to the top, where the deadline decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) {
                continue;
            }
            char buffer[4096];
            // A datagram socket gives one whole datagram per call, so notices do not run together.
            // What exceeds the buffer of 4096 bytes would be cut off.
            const ssize_t n = ::recv(FFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                continue;
            }
            const QByteArray datagram(buffer, n);
            // Stored before the comparison, so after a successful wait Received.last() is the
            // datagram that matched, and the skipped ones stand before it.
            Received << datagram;
            // Compares whole lines: "READY=1\nSTATUS=x" matches "READY=1", while "READY=10" does
            // not.
            if (datagram.split('\n').contains(Line)) {
                return true;
            }
        }
    }
    // Collects over all calls of WaitFor in order of arrival and is not cleared between them. A
    // datagram shows up here when WaitFor reads it, not when it is sent.
    QList<QByteArray> Received;

private:
    QTemporaryDir FDir;
    QString FPath;
    int FFd = -1;
    bool FBound = false;
};

// The environment of the real program: no systemd, no display, blocks of its own.
QProcessEnvironment ChildEnvironment() {
    // Starts from the environment of the test run, so PATH and the like still work in the child.
    // The block suffix added below is asked for again on each call: two servers that run side by
    // side in a test count on getting different names from two calls.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Under a systemd service or on a desktop the test run itself carries some of these. Left in,
    // they would change the run mode or send the child's notices to a foreign socket. A test that
    // needs one puts it back.
    for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY", "KRO_HOME"}) {
        env.remove(QLatin1String(name));
    }
    // Named so, the blocks that outlive a program go when this test program ends.
    env.insert(QLatin1String(kBlockSuffixVariable), test::UniqueBlockName("_test"));
    return env;
}

// A home folder for the real program, with the management port on a free port and no mail.
class ServerHome {
public:
    explicit ServerHome(const QByteArray& ExtraIni = {}) {
        // The port has to be known before the INI text is built from it. ExtraIni lands behind the
        // [Alert] lines, so it must open a section of its own; a bare "User=kro" would become a
        // key of [Alert].
        Port = test::FreeListenPort();
        Write(QStringLiteral("KRO_SVC.INI"), "[Port]\nMgmtPort=" + QByteArray::number(Port) +
                                                 "\n[Alert]\nServerStartMail=0\nServerShutdownMail=0\n" + ExtraIni);
    }
    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& Name) const { return FDir.filePath(Name); }
    // Replaces the whole file, so a caller that changes one key of the INI has to repeat the rest.
    // It returns nothing because ASSERT_TRUE needs a void function; a failed open is recorded as a
    // failure and ends this method, while the caller runs on.
    void Write(const QString& Name, const QByteArray& Text) const {
        QFile f(FDir.filePath(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Text);
    }
    // Gives an empty text both when the file cannot be opened and when nothing was written. A
    // check that some text is missing therefore says little by itself, and the tests pair it with
    // the exit code.
    QString Output() const {
        QFile f(FDir.filePath(QStringLiteral("output.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Every daily log file of the home.
    QString DailyLog() const {
        // The files are joined in whatever order the iterator finds them, which is enough for
        // looking up a text but not for judging a sequence. Without a Log folder the result is
        // empty.
        QString text;
        QDirIterator it(FDir.filePath(QStringLiteral("Log")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(f.readAll());
            }
        }
        return text;
    }
    // True means that the process was started, not that the server is ready. The default
    // environment is built on each call, so two starts do not share one. "--home" goes ahead of
    // the extra switches, and the output goes to output.txt in the home.
    bool Start(test::ChildProcess& Child, const QStringList& Extra = {},
               QProcessEnvironment Environment = ChildEnvironment()) const {
        test::ChildProcess::Options options;
        options.Environment = std::move(Environment);
        options.OutputFile = FDir.filePath(QStringLiteral("output.txt"));
        options.EndWithParent = true;
        return Child.Start(ServerProgram(), QStringList{QStringLiteral("--home"), Path()} + Extra, options);
    }
    int Port = 0;

private:
    QTemporaryDir FDir;
};

// Starts the program on Home as systemd would, with Notify as its notify socket, and waits for its readiness.
::testing::AssertionResult StartReady(const ServerHome& Home, NotifySocket& Notify, test::ChildProcess& Child) {
    if (!Notify.Ok()) {
        return ::testing::AssertionFailure() << "no notify socket";
    }
    QProcessEnvironment env = ChildEnvironment();
    // The variable does two things: it tells the child where to send its notices and, as the run
    // mode table below shows, makes it run headless even where a display is set.
    env.insert(QStringLiteral("NOTIFY_SOCKET"), Notify.Path());
    if (!Home.Start(Child, {}, env)) {
        return ::testing::AssertionFailure() << "not started: " << Child.Error().toStdString();
    }
    // This wait looks at the socket, not at the child. A child that ended without its notice shows
    // up as a timeout, so the message carries its output and daily log to tell the cause.
    if (!Notify.WaitFor("READY=1", kStartMs)) {
        return ::testing::AssertionFailure()
               << "no READY=1: " << Home.Output().toStdString() << Home.DailyLog().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// SIGTERM to each running program; each ends cleanly.
void StopCleanly(std::initializer_list<test::ChildProcess*> Children) {
    // Takes the programs one after another: the next gets its signal when the one before has
    // ended. A wait that runs out leaves the function, and the programs after it get no signal
    // from here.
    for (test::ChildProcess* child : Children) {
        child->Signal(SIGTERM);
        ASSERT_TRUE(child->WaitForFinished(kStopMs));
        EXPECT_EQ(child->ExitCode(), kExitOk);
    }
}

// ---- in this process -----------------------------------------------------------------------------------------

TEST(ServerProgram, RunModeFollowsTheSwitchesSystemdAndTheDisplay) {
    struct Case {
        QStringList Arguments;
        std::vector<std::pair<const char*, const char*>> Environment;
        TServerRunMode Expected;
    };
    const QStringList prog{QStringLiteral("KRO_Server")};
    // Pins the order of the choice. A maintenance switch beats systemd and the display, and
    // /INSTALL beats /UNINSTALL even when it comes second. Next come the signs of a headless run,
    // then the display, where an empty DISPLAY counts as none. Switches start with "/", "-" or "\"
    // and ignore case. The value of --home is no switch: {"--home", "/INSTALL"} with a display
    // gives Desktop, because "/INSTALL" is the folder there.
    const std::vector<Case> cases = {
        {prog, {{"DISPLAY", ":0"}}, TServerRunMode::Desktop},
        {prog, {{"WAYLAND_DISPLAY", "wayland-0"}}, TServerRunMode::Desktop},
        {prog, {}, TServerRunMode::Headless},
        {prog, {{"DISPLAY", ""}}, TServerRunMode::Headless},
        {prog, {{"DISPLAY", ":0"}, {"INVOCATION_ID", "4b1c"}}, TServerRunMode::Headless},
        {prog, {{"DISPLAY", ":0"}, {"NOTIFY_SOCKET", "/run/systemd/notify"}}, TServerRunMode::Headless},
        {prog + QStringList{"/NOINTERACT"}, {{"DISPLAY", ":0"}}, TServerRunMode::Headless},
        {prog + QStringList{"-service"}, {{"DISPLAY", ":0"}}, TServerRunMode::Headless},
        {prog + QStringList{"NOINTERACT"}, {{"DISPLAY", ":0"}}, TServerRunMode::Desktop}, // not a switch
        {prog + QStringList{"/INSTALL", "/silent"}, {{"DISPLAY", ":0"}}, TServerRunMode::Install},
        {prog + QStringList{"\\install", "/NOINTERACT"}, {}, TServerRunMode::Install},
        {prog + QStringList{"-UnInstall"}, {{"INVOCATION_ID", "1"}}, TServerRunMode::Uninstall},
        {prog + QStringList{"/UNINSTALL", "/INSTALL"}, {}, TServerRunMode::Install},
        {prog + QStringList{"--home", "/INSTALLED"}, {{"DISPLAY", ":0"}}, TServerRunMode::Desktop},
        {prog + QStringList{"--home", "/INSTALL"}, {{"DISPLAY", ":0"}}, TServerRunMode::Desktop},
        {prog + QStringList{"--home=/UNINSTALL", "/SERVICE"}, {{"DISPLAY", ":0"}}, TServerRunMode::Headless},
        {prog + QStringList{"--home", "/srv/kro", "-uninstall"}, {}, TServerRunMode::Uninstall},
        {prog + QStringList{"--home", "/srv/kro", "/RESETADMIN"}, {{"DISPLAY", ":0"}}, TServerRunMode::ResetAdmin},
        {prog + QStringList{"/NOINTERACT", "-resetadmin"}, {{"INVOCATION_ID", "1"}}, TServerRunMode::ResetAdmin},
        {prog + QStringList{"--home", "/RESETADMIN"}, {{"DISPLAY", ":0"}}, TServerRunMode::Desktop},
    };
    for (const Case& c : cases) {
        // Built empty rather than from the system, so the outcome does not depend on the display
        // or service the tests run under.
        QProcessEnvironment env;
        for (const auto& [name, value] : c.Environment) {
            env.insert(QLatin1String(name), QLatin1String(value));
        }
        EXPECT_EQ(ChooseRunMode(c.Arguments, env), c.Expected)
            << c.Arguments.join(' ').toStdString() << " / " << env.toStringList().join(' ').toStdString();
    }
}

// The word counts anywhere in the path, also inside a longer folder name: "PreRelease" matches,
// "release" does not. On a desktop such a home makes the program end at once, as the last test
// shows.
TEST(ServerProgram, ReleaseFolderRuleIsCaseSensitive) {
    EXPECT_TRUE(IsReleaseFolder(QStringLiteral("/opt/build/Release/kro")));
    EXPECT_TRUE(IsReleaseFolder(QStringLiteral("/home/op/PreRelease")));
    EXPECT_FALSE(IsReleaseFolder(QStringLiteral("/opt/build/release/kro")));
    EXPECT_FALSE(IsReleaseFolder(QStringLiteral("/opt/kro")));
}

TEST(ServerProgram, InstanceLockAdmitsOneHolderPerHome) {
    QTemporaryDir home;
    QTemporaryDir other;
    ASSERT_TRUE(home.isValid() && other.isValid());
    // Held by pointer so that the lock can be given up in the middle of the test while the other
    // lock objects live on.
    auto first = std::make_unique<TInstanceLock>(home.path(), QStringLiteral("KRO_Server"));
    ASSERT_TRUE(first->Acquire()) << first->Error().toStdString();
    // The file takes the program's name in lower case: "KRO_Server" gives kro_server.lock inside
    // the home.
    EXPECT_EQ(first->FileName(), home.filePath(QStringLiteral("kro_server.lock")));

    // flock excludes every other open of the file, in this process as in another.
    TInstanceLock second(home.path(), QStringLiteral("KRO_Server"));
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HeldByOther());
    EXPECT_TRUE(second.Error().contains(home.path())) << second.Error().toStdString();
    // The refused side learns the holder's process number. Here both locks belong to this process,
    // so the number to expect is its own.
    EXPECT_TRUE(second.Error().contains(QStringLiteral("process %1").arg(::getpid()))) << second.Error().toStdString();

    TInstanceLock beside(other.path(), QStringLiteral("KRO_Server"));
    EXPECT_TRUE(beside.Acquire());

    first.reset();
    // A refused lock object is not used up: the same one gets the lock once the holder is gone,
    // and asking again while it holds the lock succeeds as well.
    EXPECT_TRUE(second.Acquire());
    EXPECT_TRUE(second.Acquire()); // holding it already

    // A lock file that cannot be opened is told apart from one that is held: Acquire fails in both
    // cases, but HeldByOther is true just for the second.
    TInstanceLock nowhere(home.filePath(QStringLiteral("missing/folder")), QStringLiteral("KRO_Server"));
    EXPECT_FALSE(nowhere.Acquire());
    EXPECT_FALSE(nowhere.HeldByOther());
    EXPECT_TRUE(nowhere.Error().contains(QStringLiteral("cannot be opened"))) << nowhere.Error().toStdString();
}

TEST(ServerProgram, UnitDependsOnTheDatabaseServiceOnlyForALocalPostgres) {
    struct Case {
        const char* Ini;
        const char* Dependency;
    };
    // Local means no Host at all, localhost, a loopback address or a path, which for PostgreSQL is
    // the folder of its Unix socket. Another host or another driver gives no dependency, since a
    // unit of this machine could not stand for it. DBServerService replaces the default name, so
    // "postgresql@15-main" comes back as written.
    const std::vector<Case> cases = {
        {"", ""},
        {"[Database]\nDriver=sqlite\n", ""},
        {"[Database]\nDriver=postgres\n", "postgresql"},
        {"[Database]\nDriver=postgres\nHost=localhost\n", "postgresql"},
        {"[Database]\nDriver=postgres\nHost=::1\n", "postgresql"},
        {"[Database]\nDriver=postgres\nHost=/var/run/postgresql\n", "postgresql"},
        {"[Database]\nDriver=postgres\nHost=db.example.net\n", ""},
        {"[Database]\nDriver=postgres\nHost=10.1.2.3\n", ""},
        {"[Database]\nDriver=postgres\n[Service]\nDBServerService=postgresql@15-main\n", "postgresql@15-main"},
        {"[Database]\nDriver=oracle\n", ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        QFile ini(home.filePath(QStringLiteral("KRO_SVC.INI")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(c.Ini);
        // Closed before the home is read: the text may still be in QFile's buffer until then, and
        // the reader opens the file by its path.
        ini.close();
        EXPECT_EQ(DBServerServiceOf(home.path()).toStdString(), c.Dependency) << c.Ini;

        const TServiceUnit unit = ServerServiceUnit(QStringLiteral("/opt/kro/KRO_Server"), home.path());
        const QString text = ServiceUnitText(unit);
        // The line breaks on both sides make this a match of the whole line; "Type=notify-reload"
        // would not pass.
        EXPECT_TRUE(text.contains(QStringLiteral("\nType=notify\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nRestart=on-failure\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nAmbientCapabilities=CAP_NET_RAW\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(
            QStringLiteral("\nExecStart=\"/opt/kro/KRO_Server\" \"--home\" \"%1\" \"/NOINTERACT\"\n").arg(home.path())))
            << text.toStdString();
        // Requires= has to be there exactly when the case names a dependency; the comparison with
        // '\0' tests for the empty string. An empty Requires= line would fail here too.
        EXPECT_EQ(text.contains(QStringLiteral("Requires=")), *c.Dependency != '\0') << text.toStdString();
        if (*c.Dependency != '\0') {
            EXPECT_TRUE(text.contains(QStringLiteral("\nRequires=%1.service\n").arg(QLatin1String(c.Dependency))))
                << text.toStdString();
        }
    }
}

TEST(ServerProgram, NotifyReachesTheGivenSocketOnly) {
    // The variable belongs to the whole process, so it is put back at the end for the tests that
    // follow. Unset and empty are treated alike on the way back.
    const QByteArray saved = qgetenv("NOTIFY_SOCKET");
    qunsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyServiceManager(QStringLiteral("READY=1")));

    NotifySocket socket;
    ASSERT_TRUE(socket.Ok());
    qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.Path()));
    EXPECT_TRUE(NotifyServiceManager(QStringLiteral("STATUS=test line")));
    // The datagram was sent before this wait and lies in the socket's queue; sender and reader are
    // the same thread.
    EXPECT_TRUE(socket.WaitFor("STATUS=test line", 10000));
    if (saved.isEmpty()) {
        qunsetenv("NOTIFY_SOCKET");
    } else {
        qputenv("NOTIFY_SOCKET", saved);
    }
}

// ---- the real program ----------------------------------------------------------------------------------------

// A fake systemctl first on PATH that hands every call to the argument recorder.
class FakeSystemctl {
public:
    FakeSystemctl() {
        const QString recorder = FBin.filePath(QStringLiteral("systemctl-recorder"));
        // The steps are chained, so FOk is true when all of them worked. The script looks at its
        // first argument: "start" with a fail-start file beside it exits with 1 and leaves no
        // record. Anything else, such as "daemon-reload", replaces the shell with the recorder and
        // passes the arguments on unchanged. The fake account tools go into the same folder, so
        // one PATH entry serves for all.
        FOk = test::InstallArgRecorder(recorder) &&
              test::WriteExecutable(FBin.filePath(QStringLiteral("systemctl")),
                                    "#!/bin/sh\n[ \"$1\" = start ] && [ -f '" + QFile::encodeName(FBin.path()) +
                                        "/fail-start' ] && exit 1\nexec '" + QFile::encodeName(recorder) +
                                        "' \"$@\"\n") &&
              test::InstallFakeAccountTools(FBin.path());
        // Stands in for the folder of systemd's units. The program finds it through UnitFolder in
        // the INI, so a test has to put Units() there.
        FUnits = FBin.filePath(QStringLiteral("units"));
        QDir().mkpath(FUnits);
    }
    bool Ok() const { return FOk; }
    QString Units() const { return FUnits; }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = ChildEnvironment();
        // Put in front, the folder wins over the real systemctl and account tools. The rest of
        // PATH stays for the other programs a run needs.
        env.insert(QStringLiteral("PATH"), FBin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        return env;
    }
    QStringList AccountCalls() const { return test::FakeAccountCalls(FBin.path()); }
    // "fail-start": systemctl start fails; "fail-useradd": useradd fails.
    void Fail(const QString& Marker) const {
        // The marker is an empty file whose presence is what counts. It stays for the life of this
        // object, so it is set before the program starts.
        QFile f(FBin.filePath(Marker));
        f.open(QIODevice::WriteOnly);
    }
    // One line per recorded run, its arguments joined by blanks. A start refused by the fail-start
    // marker is not among them, because the script exits before it reaches the recorder.
    QStringList Calls() const {
        QStringList calls;
        for (const test::RecordedRun& run : test::RecordedRuns(FBin.filePath(QStringLiteral("systemctl-recorder")))) {
            calls << run.Arguments.join(QLatin1Char(' '));
        }
        return calls;
    }

private:
    QTemporaryDir FBin;
    QString FUnits;
    bool FOk = false;
};

// A missing file reads as empty text, so a unit that was not written fails the checks for its
// lines with a plain message.
QString ReadFile(const QString& Name) {
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(ServerProgramRun, InstallWritesTheNotifyUnitEnablesAndStartsIt) {
    struct Case {
        QByteArray Database;
        QStringList Switches;
        const char* Dependency;
        bool Message;
        QByteArray Service; // more lines of [Service]
        QString User;       // the account the unit names
    };
    // The three cases cover no database setting, a local PostgreSQL and a remote one. The last
    // also leaves out /silent, which brings the success message, and names its own account, which
    // replaces the default kroleth.
    const std::vector<Case> cases = {
        {"", {"/INSTALL", "/silent"}, "", false, "", "kroleth"},
        {"[Database]\nDriver=postgres\nHost=127.0.0.1\n",
         {"/INSTALL", "/silent", "/NOINTERACT"},
         "postgresql",
         false,
         "",
         "kroleth"},
        {"[Database]\nDriver=postgres\nHost=db.example.net\n", {"-install"}, "", true, "User=netops\n", "netops"},
    };
    for (const Case& c : cases) {
        FakeSystemctl systemctl;
        ASSERT_TRUE(systemctl.Ok());
        // The order of the parts matters in an INI: c.Service has no header of its own and belongs
        // to [Service], so it must come before c.Database. The other way round "User=netops" would
        // be read as a key of [Database].
        ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) + "\n" + c.Service +
                        c.Database);
        test::ChildProcess child;
        ASSERT_TRUE(home.Start(child, c.Switches, systemctl.Environment())) << child.Error().toStdString();
        ASSERT_TRUE(child.WaitForFinished(kStopMs));
        EXPECT_EQ(child.ExitCode(), kExitOk) << home.Output().toStdString();
        EXPECT_EQ(home.Output().contains(QStringLiteral("Service installed successfully")), c.Message)
            << home.Output().toStdString();
        // The install is no start of the server: none of its trace lines.
        EXPECT_FALSE(home.Output().contains(QStringLiteral("Server Start"))) << home.Output().toStdString();

        const QString unit = ReadFile(QDir(systemctl.Units()).filePath(QStringLiteral("KRO_SERVER.service")));
        EXPECT_TRUE(unit.contains(QStringLiteral("\nDescription=KRO Server\n"))) << unit.toStdString();
        EXPECT_TRUE(unit.contains(QStringLiteral("\nType=notify\n"))) << unit.toStdString();
        EXPECT_TRUE(unit.contains(QStringLiteral("\nRestart=on-failure\n"))) << unit.toStdString();
        EXPECT_TRUE(unit.contains(QStringLiteral("\nAmbientCapabilities=CAP_NET_RAW\n"))) << unit.toStdString();
        // The unit is expected to name the program by its path with links resolved, so the
        // comparison resolves the path of the tested program in the same way.
        EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"%1\" \"--home\" \"%2\" \"/NOINTERACT\"\n")
                                      .arg(QFileInfo(ServerProgram()).canonicalFilePath(), home.Path())))
            << unit.toStdString();
        EXPECT_TRUE(unit.contains(QStringLiteral("\nWorkingDirectory=%1\n").arg(home.Path()))) << unit.toStdString();
        // The account exists (made when missing) and owns the home before the unit names it.
        EXPECT_TRUE(unit.contains(QStringLiteral("\nUser=%1\n").arg(c.User))) << unit.toStdString();
        const QStringList accounts = systemctl.AccountCalls();
        EXPECT_TRUE(accounts.contains(QStringLiteral("useradd --system --user-group --no-create-home --home-dir %1 "
                                                     "--shell /usr/sbin/nologin -- %2")
                                          .arg(home.Path(), c.User)))
            << accounts.join('\n').toStdString();
        // The handover of the home comes last among the account calls, as chown needs an account
        // that exists. "netops:" with nothing after the colon gives the files to that account's
        // login group as well.
        EXPECT_EQ(accounts.last(), QStringLiteral("chown -R -- %1: %2").arg(c.User, home.Path()));

        QStringList expected;
        if (*c.Dependency != '\0') {
            EXPECT_TRUE(unit.contains(QStringLiteral("\nRequires=postgresql.service\n"))) << unit.toStdString();
            EXPECT_TRUE(unit.contains(QStringLiteral("\nAfter=network-online.target postgresql.service\n")))
                << unit.toStdString();
            // The database server's state is asked first (the fake knows no unit: nothing is started for it).
            expected << QStringLiteral("show --property=LoadState --property=ActiveState -- postgresql.service");
        } else {
            EXPECT_FALSE(unit.contains(QStringLiteral("Requires="))) << unit.toStdString();
        }
        // The order is part of the check: systemd has to reload before it knows the new unit, and
        // enabling comes before starting. With --no-block the start is just queued, so the install
        // does not wait until the server is ready.
        expected << QStringLiteral("daemon-reload") << QStringLiteral("enable -- KRO_SERVER.service")
                 << QStringLiteral("start --no-block -- KRO_SERVER.service");
        // Compares the complete list, so a call too many fails as well as a missing one. Joined to
        // one text, a mismatch shows both lists.
        EXPECT_EQ(systemctl.Calls().join('\n').toStdString(), expected.join('\n').toStdString());
        // The install starts no server of its own.
        EXPECT_FALSE(QFileInfo::exists(home.FilePath(QStringLiteral("kro_server.lock"))));
    }
}

TEST(ServerProgramRun, UninstallRemovesOnlyTheServersUnit) {
    for (const bool silent : {true, false}) {
        FakeSystemctl systemctl;
        ASSERT_TRUE(systemctl.Ok());
        const QDir units(systemctl.Units());
        // Beside the server's own unit lie the unit of the database it depends on and one with a
        // similar name. The INI selects postgres below, so an uninstall that also removed its
        // dependency would show.
        for (const char* name : {"KRO_SERVER.service", "postgresql.service", "KRODBSERVER.service"}) {
            QFile f(units.filePath(QLatin1String(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[Unit]\n");
        }
        ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) +
                        "\n[Database]\nDriver=postgres\n");
        test::ChildProcess child;
        QStringList switches{QStringLiteral("/UNINSTALL")};
        if (silent) {
            switches << QStringLiteral("/silent");
        }
        ASSERT_TRUE(home.Start(child, switches, systemctl.Environment()));
        ASSERT_TRUE(child.WaitForFinished(kStopMs));
        EXPECT_EQ(child.ExitCode(), kExitOk) << home.Output().toStdString();
        EXPECT_EQ(home.Output().contains(QStringLiteral("Service uninstalled successfully")), !silent);
        // QDir lists by name by default, which gives the order written here.
        EXPECT_EQ(units.entryList(QDir::Files), (QStringList{"KRODBSERVER.service", "postgresql.service"}));
        // No call may name another unit. The reload comes last, so that systemd lets go of the
        // removed file.
        EXPECT_EQ(systemctl.Calls(), (QStringList{"disable -- KRO_SERVER.service", "daemon-reload"}));
    }
}

TEST(ServerProgramRun, AnInstallWhoseStartOrAccountFailsLeavesNoUnit) {
    struct Case {
        const char* Marker; // the failure the fake tools are told to make
        const char* Line;
    };
    // The two failures hit different steps. With fail-start the unit is already written and has to
    // be taken back; with fail-useradd the account is missing, which the unit would name. Either
    // way the run must end with kExitFailed and an empty unit folder, so that systemd finds no
    // half-made service.
    for (const Case& c : {Case{"fail-start", "could not be started; its unit is removed again"},
                          Case{"fail-useradd", "could not be made or given"}}) {
        FakeSystemctl systemctl;
        ASSERT_TRUE(systemctl.Ok());
        systemctl.Fail(QLatin1String(c.Marker));
        ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) + "\n");
        test::ChildProcess child;
        ASSERT_TRUE(
            home.Start(child, {QStringLiteral("/INSTALL"), QStringLiteral("/silent")}, systemctl.Environment()));
        ASSERT_TRUE(child.WaitForFinished(kStopMs));
        EXPECT_EQ(child.ExitCode(), kExitFailed) << c.Marker;
        EXPECT_TRUE(home.Output().contains(QLatin1String(c.Line))) << home.Output().toStdString();
        EXPECT_TRUE(QDir(systemctl.Units()).entryList(QDir::Files).isEmpty()) << c.Marker;
    }
}

TEST(ServerProgramRun, InstallIntoAFolderThatCannotTakeTheUnitFails) {
    FakeSystemctl systemctl;
    ASSERT_TRUE(systemctl.Ok());
    // The text goes on behind Units(), so the INI names a folder two levels below one that exists.
    // Its parent is missing too.
    ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) + "/missing/folder\n");
    test::ChildProcess child;
    ASSERT_TRUE(home.Start(child, {QStringLiteral("/INSTALL"), QStringLiteral("/silent")}, systemctl.Environment()));
    ASSERT_TRUE(child.WaitForFinished(kStopMs));
    EXPECT_EQ(child.ExitCode(), kExitFailed);
    EXPECT_TRUE(home.Output().contains(QStringLiteral("could not be installed"))) << home.Output().toStdString();
    // A unit that could not be written must not lead to a reload, an enable or a start.
    EXPECT_TRUE(systemctl.Calls().isEmpty()) << systemctl.Calls().join('\n').toStdString();
}

// "/INSTALL /silent" on Home run as the account "nobody" (when run as root) beside the stand-in systemctl.
test::ChildProcess::Captured InstallAsNobody(const FakeSystemctl& Systemctl, const QString& Home) {
    // No output file is set: the run is captured, with standard output and standard error kept
    // apart, which the callers check separately.
    test::ChildProcess::Options options;
    options.Environment = Systemctl.Environment();
    options.AsNobody = true;
    return test::ChildProcess::RunCaptured(
        ServerProgram(), {QStringLiteral("--home"), Home, QStringLiteral("/INSTALL"), QStringLiteral("/silent")},
        options, kStopMs);
}

// Run by an account that may not write the home (a root-owned program folder), the install names the folder it
// cannot make and says that installing needs root, as its other causes do; no unit is written.
TEST(ServerProgramRun, InstallByAnAccountThatMayNotWriteTheHomeSaysRootIsNeeded) {
    // Permission bits do not stop root, so under root the run needs another account, and setpriv
    // is the tool for that. Without root the test works as it is.
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "run as root without setpriv to run the install as another account";
    }
    FakeSystemctl systemctl;
    ASSERT_TRUE(systemctl.Ok());
    ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) + "\n");
    // The owner's write bit is off too. The run therefore meets the same refusal when the tests
    // are not run as root and it owns the home itself. Reading and entering stay open to others,
    // as the run has to find the INI.
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(home.FilePath(QStringLiteral("KRO_SVC.INI")),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(home.Path(), readOnly));
    const test::ChildProcess::Captured r = InstallAsNobody(systemctl, home.Path());
    // Given back before the first assertion that could leave the test, so that the temporary
    // folder can be removed with its contents.
    QFile::setPermissions(home.Path(), readOnly | QFile::WriteOwner);
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, kExitFailed) << qPrintable(r.Output + r.Errors);
    EXPECT_TRUE(r.Errors.contains(QStringLiteral("KRO_Server: Cannot create the folder ") +
                                  home.FilePath(QStringLiteral("Data"))))
        << qPrintable(r.Errors);
    EXPECT_TRUE(r.Errors.contains(QStringLiteral(". Installing and removing a service needs root: run it with sudo.")))
        << qPrintable(r.Errors);
    EXPECT_TRUE(QDir(systemctl.Units()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(systemctl.Calls().isEmpty()) << systemctl.Calls().join('\n').toStdString();
}

// An install or uninstall on a home where nothing can be made, also by root (its folders lie below a regular file),
// says the cause in one line on standard error, without the server's trace lines, the log's debug entries that the
// unwritable log would otherwise put there or the settings it could not write after it, and touches no service.
TEST(ServerProgramRun, AnInstallOnAHomeThatCannotBeMadeSaysTheCauseOnce) {
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "run as root without setpriv to run the install as another account";
    }
    struct Case {
        const char* What;
        QStringList Switches;
        bool HomeBelowAFile; // else the home's INI puts its data and log folders there
    };
    // The first three cases give a home that cannot exist; the last gives a good home whose INI
    // sends the data and log folders below the regular file. The second leaves out /silent to show
    // that the messages of a normal install add nothing to a failed one.
    const Case cases[] = {
        {"install", {QStringLiteral("/INSTALL"), QStringLiteral("/silent")}, true},
        {"install with its messages", {QStringLiteral("/INSTALL")}, true},
        {"uninstall", {QStringLiteral("/UNINSTALL"), QStringLiteral("/silent")}, true},
        {"install with the folders named by the INI", {QStringLiteral("/INSTALL"), QStringLiteral("/silent")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FakeSystemctl systemctl;
        ASSERT_TRUE(systemctl.Ok());
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // A path below a regular file fails with error 20, "Not a directory", for root as well.
        // Permission bits would not give the same outcome under both accounts.
        const QString file = root.filePath(QStringLiteral("file"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // Open to the account the program runs as under root.
        ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadOther | QFile::ExeOther));
        // Filled in the last case alone. It is declared outside the branch because its temporary
        // folder has to last until the run is over.
        std::optional<ServerHome> own;
        QString home = file + QStringLiteral("/home");
        QString data = home + QStringLiteral("/Data");
        // With root at /tmp/x the first cases use home /tmp/x/file/home and expect the complaint
        // about /tmp/x/file/home/Data. Here the home is real, and the complaint has to name
        // /tmp/x/file/Data, the folder from the DB key.
        if (!c.HomeBelowAFile) {
            data = file + QStringLiteral("/Data");
            own.emplace("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) +
                        "\n[Init]\nDB=" + QFile::encodeName(data) + "\nLog=" + QFile::encodeName(file) + "/Log\n");
            home = own->Path();
            // A temporary folder is open to its owner alone. The account the program runs as must
            // be able to enter it and read the INI, or the run would fail for another cause than
            // the one tested.
            ASSERT_TRUE(QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther));
            ASSERT_TRUE(QFile::setPermissions(own->FilePath(QStringLiteral("KRO_SVC.INI")),
                                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        }
        test::ChildProcess::Options options;
        options.Environment = systemctl.Environment();
        options.AsNobody = true;
        const test::ChildProcess::Captured r = test::ChildProcess::RunCaptured(
            ServerProgram(), QStringList{QStringLiteral("--home"), home} + c.Switches, options, kStopMs);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, kExitFailed) << qPrintable(r.Output + r.Errors);
        EXPECT_TRUE(r.Output.isEmpty()) << qPrintable(r.Output);
        EXPECT_TRUE(r.Errors.contains(QStringLiteral("KRO_Server: Cannot create the folder ") + data +
                                      QStringLiteral(" / Error Code : 20 / Not a directory")))
            << qPrintable(r.Errors);
        // With the outer blanks trimmed, no line break left means that the message is a single
        // line.
        EXPECT_EQ(r.Errors.trimmed().count(QLatin1Char('\n')), 0) << qPrintable(r.Errors);
        for (const char* debug : {"[KRO Svc", "Server Start", "[Debug]"}) {
            EXPECT_FALSE(r.Errors.contains(QLatin1String(debug))) << debug << '\n' << qPrintable(r.Errors);
        }
        EXPECT_TRUE(QDir(systemctl.Units()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(systemctl.Calls().isEmpty()) << systemctl.Calls().join('\n').toStdString();
    }
}

// An install run without root on a home whose daily log it may not write (the log folder of an earlier run as root):
// the service's account cannot be given the home, and that cause is said once on standard error, by the program's
// line, not a second time as a log entry that could not be written.
TEST(ServerProgramRun, AnInstallThatCannotGiveTheHomeToItsAccountSaysTheCauseOnce) {
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "run as root without setpriv to run the install as another account";
    }
    FakeSystemctl systemctl;
    ASSERT_TRUE(systemctl.Ok());
    const ServerHome home("[Service]\nUnitFolder=" + QFile::encodeName(systemctl.Units()) + "\nUser=nobody\n");
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The folders the install makes are made; the log's folder is not the account's to write.
    ASSERT_TRUE(QFile::setPermissions(home.Path(), open));
    ASSERT_TRUE(QFile::setPermissions(home.FilePath(QStringLiteral("KRO_SVC.INI")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ASSERT_TRUE(QDir(home.Path()).mkdir(QStringLiteral("Log")));
    // The home is open to all, so the run can make its other folders, while Log already exists and
    // is closed. It is closed to its owner too, so the case is the same when the tests run without
    // root.
    ASSERT_TRUE(QFile::setPermissions(home.FilePath(QStringLiteral("Log")), readOnly));
    const test::ChildProcess::Captured r = InstallAsNobody(systemctl, home.Path());
    QFile::setPermissions(home.FilePath(QStringLiteral("Log")), open);
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, kExitFailed) << qPrintable(r.Output + r.Errors);
    EXPECT_TRUE(r.Errors.contains(
        QStringLiteral(
            "KRO_Server: The account nobody of service KRO_SERVER could not be made or given %1: chown %1 / ")
            .arg(home.Path())))
        << qPrintable(r.Errors);
    // The cause contains "chown " once, so a second hit would mean that it was also printed as a
    // log entry.
    EXPECT_EQ(r.Errors.count(QStringLiteral("chown ")), 1) << qPrintable(r.Errors);
    EXPECT_TRUE(QDir(systemctl.Units()).entryList(QDir::Files).isEmpty());
}

TEST(ServerProgramRun, ReadyOnlyOnceTheListenerAcceptsAndSigtermStopsCleanly) {
    ServerHome home;
    NotifySocket notify;
    test::ChildProcess child;
    ASSERT_TRUE(StartReady(home, notify, child));
    // The start's steps came before as the unit's status.
    ASSERT_GE(notify.Received.size(), 2);
    EXPECT_TRUE(notify.Received.first().startsWith("STATUS=")) << notify.Received.first().toStdString();
    // StartReady ends with READY=1 as the last entry, so size() - 2 is the notice just before it.
    // EXTEND_TIMEOUT_USEC asks systemd for more time, without which a long start could run into
    // the unit's time limit.
    EXPECT_TRUE(notify.Received[notify.Received.size() - 2].contains("EXTEND_TIMEOUT_USEC="))
        << notify.Received[notify.Received.size() - 2].toStdString();
    // Connected right after the notice: the listener already accepts.
    EXPECT_TRUE(Accepts(home.Port));
    EXPECT_TRUE(child.Running());
    // Looked at before the wait for STOPPING=1, which appends further datagrams and so moves
    // last().
    EXPECT_TRUE(notify.Received.last().contains(QByteArray("management port ") + QByteArray::number(home.Port)));

    child.Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", kStopMs));
    ASSERT_TRUE(child.WaitForFinished(kStopMs));
    EXPECT_EQ(child.ExitCode(), kExitOk) << home.Output().toStdString();
    EXPECT_FALSE(Accepts(home.Port));
    // Only the start's and the stop's notices; READY=1 came once.
    int ready = 0;
    // Counts whole lines over the datagrams of both waits, from the first status to the stop.
    for (const QByteArray& d : notify.Received) {
        ready += d.split('\n').contains("READY=1") ? 1 : 0;
    }
    EXPECT_EQ(ready, 1);
}

TEST(ServerProgramRun, SecondStartOnTheSameHomeIsRefusedAnotherHomeRunsBeside) {
    ServerHome home;
    NotifySocket notify;
    test::ChildProcess first;
    ASSERT_TRUE(StartReady(home, notify, first));

    // The same home: refused before anything is touched.
    QTemporaryDir outputDir;
    test::ChildProcess second;
    test::ChildProcess::Options options;
    // A new environment brings a block suffix of its own, so the refusal must come from the lock
    // on the home and not from a clash of block names.
    options.Environment = ChildEnvironment();
    // Kept out of the home, whose output.txt belongs to the first server.
    options.OutputFile = outputDir.filePath(QStringLiteral("second.txt"));
    ASSERT_TRUE(second.Start(ServerProgram(), {QStringLiteral("--home"), home.Path()}, options));
    ASSERT_TRUE(second.WaitForFinished(kStopMs));
    EXPECT_EQ(second.ExitCode(), kExitAlreadyRunning);
    const QString refusal = ReadFile(options.OutputFile);
    // The refusal names the process of the running server, so an operator can find it. The same
    // text also goes to the daily log of the home they share.
    EXPECT_TRUE(refusal.contains(
        QStringLiteral("Another server runs on the home folder %1 (process %2)").arg(home.Path()).arg(first.Pid())))
        << refusal.toStdString();
    EXPECT_TRUE(home.DailyLog().contains(QStringLiteral("Another server runs on the home folder")));

    // The first runs on, its blocks and database untouched.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(Accepts(home.Port));

    ServerHome otherHome;
    NotifySocket otherNotify;
    test::ChildProcess beside;
    ASSERT_TRUE(StartReady(otherHome, otherNotify, beside));
    EXPECT_TRUE(Accepts(otherHome.Port));
    EXPECT_TRUE(Accepts(home.Port));
    StopCleanly({&first, &beside});
}

// Two homes, one host: the blocks are named for the whole host, so a second server under the same names is
// refused (naming the first) and the first keeps its blocks; with a suffix of its own in its INI the second
// runs beside it, and each block stays its server's.
TEST(ServerProgramRun, SecondServerOnAnotherHomeNeedsABlockSuffixOfItsOwn) {
    // Given to both servers through their INI. The environment still carries another suffix for
    // each of them, so finding the block under this name also shows that the INI comes first.
    const QString shared = test::UniqueBlockName("_own");
    ServerHome home("[Init]\nBlockSuffix=" + shared.toUtf8() + "\n");
    NotifySocket notify;
    test::ChildProcess first;
    ASSERT_TRUE(StartReady(home, notify, first));

    // The blocks a program started by a server finds: the configuration block carries its server's process.
    auto blockOwner = [](const QString& Suffix) -> qint64 {
        const TSharedMem block(TServerBlock::ConfigBlockName(Suffix), ShareMemMode::OpenReadOnly, false,
                               kAppConfigDataSize);
        // MainWindowHandle holds the process number of the server that made the block. The value
        // is read out before the mapping ends with this function, so no pointer into the block
        // gets away.
        return reinterpret_cast<const TAppConfigData*>(block.Data())->MainWindowHandle;
    };
    EXPECT_EQ(blockOwner(shared), first.Pid());

    ServerHome otherHome("[Init]\nBlockSuffix=" + shared.toUtf8() + "\n");
    test::ChildProcess refused;
    ASSERT_TRUE(otherHome.Start(refused, {}, ChildEnvironment()));
    ASSERT_TRUE(refused.WaitForFinished(kStopMs));
    // This home is free, so its lock does not stand in the way and the exit code is kExitFailed,
    // not kExitAlreadyRunning as for a second start on one home.
    EXPECT_EQ(refused.ExitCode(), kExitFailed);
    const QString refusal = otherHome.Output();
    EXPECT_TRUE(
        refusal.contains(QStringLiteral("another server (process %1, home %2)").arg(first.Pid()).arg(home.Path())))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("BlockSuffix"))) << refusal.toStdString();
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(Accepts(home.Port));
    // Read again after the refusal: the block must still carry the first server's process, so the
    // refused start did not write over it.
    EXPECT_EQ(blockOwner(shared), first.Pid());

    // Its own suffix in its INI (the environment's is not used then).
    const QString own = test::UniqueBlockName("_own");
    // Write replaces the file, so the port and the mail switches are repeated. Without them the
    // new start would lose the port this test checks and the setting that keeps it from mailing.
    otherHome.Write(QStringLiteral("KRO_SVC.INI"), "[Port]\nMgmtPort=" + QByteArray::number(otherHome.Port) +
                                                       "\n[Alert]\nServerStartMail=0\nServerShutdownMail=0\n"
                                                       "[Init]\nBlockSuffix=" +
                                                       own.toUtf8() + "\n");
    NotifySocket otherNotify;
    test::ChildProcess beside;
    ASSERT_TRUE(StartReady(otherHome, otherNotify, beside));
    EXPECT_EQ(blockOwner(own), beside.Pid());
    EXPECT_EQ(blockOwner(shared), first.Pid());
    StopCleanly({&first, &beside});
}

// The shared blocks whose names carry Suffix, as /dev/shm lists them.
QStringList BlocksWith(const QString& Suffix) {
    // The suffix may stand anywhere in the name. The star behind it matters, because the name of
    // the hold goes on with "_Owner" after the suffix, and a suffix extended by "_b" is found as
    // well.
    return QDir(QStringLiteral("/dev/shm")).entryList({QLatin1Char('*') + Suffix + QLatin1Char('*')}, QDir::Files);
}

TEST(BlockOwner, OneHolderPerSuffix) {
    const QString suffix = test::UniqueBlockName("_hold");
    QString err;
    {
        auto held = TBlockOwner::Take(suffix, QStringLiteral("/srv/kro-a"), &err);
        ASSERT_TRUE(held) << qPrintable(err);
        // The refusal holds inside one process too, and the text names the holder's home, kro-a,
        // not the home that asked.
        EXPECT_FALSE(TBlockOwner::Take(suffix, QStringLiteral("/srv/kro-b"), &err));
        EXPECT_TRUE(err.contains(QStringLiteral("process %1, home /srv/kro-a").arg(::getpid()))) << qPrintable(err);
        // A longer suffix is a different hold: the names are compared whole, so "_b" at the end
        // does not clash with the one held above.
        auto other = TBlockOwner::Take(suffix + QStringLiteral("_b"), QStringLiteral("/srv/kro-b"), &err);
        EXPECT_TRUE(other) << qPrintable(err);
    }
    // Released, and its name gone with it.
    EXPECT_TRUE(BlocksWith(suffix).isEmpty()) << BlocksWith(suffix).join(' ').toStdString();
    {
        auto held = TBlockOwner::Take(suffix, QStringLiteral("/srv/kro-b"), &err);
        ASSERT_TRUE(held) << qPrintable(err);
        // Notes the block as made by this holder. A later holder asks MadeByPredecessor with the
        // same name to tell the blocks of a dead run from those somebody else made, so the name
        // must carry the suffix both times.
        EXPECT_TRUE(held->NoteMade(QStringLiteral("WatchDogFlag") + suffix));
    }
    // A holder that let go in order leaves no list behind.
    auto next = TBlockOwner::Take(suffix, QStringLiteral("/srv/kro-b"), &err);
    ASSERT_TRUE(next) << qPrintable(err);
    EXPECT_FALSE(next->MadeByPredecessor(QStringLiteral("WatchDogFlag") + suffix));
}

// A server that stops in order takes every block it made with it, the hold of its blocks' names and the watchdog
// block included; a watchdog block that an outside watchdog made before the start stays that watchdog's. A server
// killed without its stop leaves its blocks, and started again it takes them over: the watchdog block that the dead
// run made goes with the next orderly stop, an outside watchdog's stays through the crash and both starts.
TEST(ServerBlocks, AnOrderlyStopLeavesNoBlockTheServerMade) {
    // Runs all four pairs of the two conditions, since the crash decides who takes the blocks over
    // and the outside watchdog who owns the watchdog block.
    for (const bool outsideWatchdog : {false, true}) {
        for (const bool crashedBefore : {false, true}) {
            SCOPED_TRACE(outsideWatchdog ? "watchdog block made outside" : "every block the server's");
            SCOPED_TRACE(crashedBefore ? "after a crash and a restart" : "one run");
            test::ServerProcess server;
            ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
            const QString suffix = server.BlockSuffix();
            const QString watchdogName = QString::fromLatin1(kWatchDogBlockName) + suffix;
            const QString holdName = QString::fromLatin1(kAppConfigBlockName) + suffix + QStringLiteral("_Owner");
            std::optional<TSharedMem> watchdog;
            if (outsideWatchdog) {
                // Made before the server starts, so the server finds the block instead of making
                // it. The object lives to the end of the round, through the crash and both starts.
                watchdog.emplace(watchdogName, ShareMemMode::CreateOrOpen, false, kWatchDogSize);
            }
            ASSERT_TRUE(server.Start()) << server.Error().toStdString();
            if (crashedBefore) {
                // A kill gives the server no chance to clean up, so both its hold and the watchdog
                // block must still be listed. Otherwise the restart below would have nothing to
                // take over and the case would prove nothing.
                ASSERT_TRUE(server.Kill()) << server.EndDescription().toStdString();
                const QStringList crashed = BlocksWith(suffix);
                EXPECT_TRUE(crashed.contains(watchdogName) && crashed.contains(holdName))
                    << crashed.join(' ').toStdString();
                ASSERT_TRUE(server.Start()) << server.Error().toStdString();
            }
            const QStringList running = BlocksWith(suffix);
            EXPECT_TRUE(running.contains(holdName)) << running.join(' ').toStdString();
            EXPECT_TRUE(running.contains(watchdogName)) << running.join(' ').toStdString();
            ASSERT_TRUE(server.Stop()) << server.Output().toStdString();
            const QStringList left = BlocksWith(suffix);
            // Compares the complete list: with an outside watchdog exactly its block is left,
            // without one nothing at all, whether or not a crash came in between.
            EXPECT_EQ(left, outsideWatchdog ? QStringList{watchdogName} : QStringList())
                << left.join(' ').toStdString();
        }
    }
}

TEST(ServerProgramRun, StartThatCannotOpenTheDatabaseEndsNonZeroWithTheReason) {
    // The port was just found free, so no database answers there and the connection is refused
    // instead of waiting on a remote host.
    ServerHome home("[Database]\nDriver=postgres\nHost=127.0.0.1\nPort=" + QByteArray::number(test::FreeListenPort()) +
                    "\nUser=kro\n");
    NotifySocket notify;
    ASSERT_TRUE(notify.Ok());
    QProcessEnvironment env = ChildEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    test::ChildProcess child;
    ASSERT_TRUE(home.Start(child, {}, env));
    // Bounded by the start time, because the attempt to open the database is part of the start.
    // The program has to end by itself; no signal is sent.
    ASSERT_TRUE(child.WaitForFinished(kStartMs));
    EXPECT_EQ(child.ExitCode(), kExitFailed);
    const QString log = home.DailyLog();
    EXPECT_TRUE(log.contains(QStringLiteral("KRO_Service.DoServiceStart"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Server Starting Fail !"))) << log.toStdString();
    EXPECT_TRUE(home.Output().contains(QStringLiteral("Server Starting Fail !"))) << home.Output().toStdString();
    for (const QByteArray& d : notify.Received) {
        EXPECT_FALSE(d.split('\n').contains("READY=1"));
    }
    EXPECT_FALSE(Accepts(home.Port));
}

TEST(ServerProgramRun, DesktopModeRunsTheWindowAndStopsOnSigterm) {
    ServerHome home;
    QProcessEnvironment env = ChildEnvironment();
    // A display makes the program choose the desktop. Nothing has to run on :98, as Qt's offscreen
    // platform draws without a display server.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":98"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    test::ChildProcess child;
    ASSERT_TRUE(home.Start(child, {}, env));
    // No readiness notice on a desktop: wait for the listener.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    bool accepted = false;
    // Ends on the first accepted connection, when the child is gone or at the deadline, so a
    // program that fails early does not cost the full start time. The pause of 100 ms keeps
    // refused attempts from spinning.
    while (!accepted && child.Running() && std::chrono::steady_clock::now() < deadline) {
        accepted = Accepts(home.Port);
        if (!accepted) {
            ::usleep(100000);
        }
    }
    ASSERT_TRUE(accepted) << home.Output().toStdString() << home.DailyLog().toStdString();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitForFinished(kStopMs));
    EXPECT_EQ(child.ExitCode(), kExitOk) << home.Output().toStdString();
    // The text is matched as the program logs it, spelling and closing blank included. It shows
    // that the desktop run went through the start of the service.
    EXPECT_TRUE(home.DailyLog().contains(QStringLiteral("StartSrvice "))) << home.DailyLog().toStdString();
}

TEST(ServerProgramRun, DesktopStartFromAReleaseFolderEndsAtOnceWritingNothing) {
    QTemporaryDir root;
    // The folder is made by hand because a ServerHome would put its INI into it, and the test
    // needs a home that is empty from the start.
    const QString homePath = root.filePath(QStringLiteral("Release/kro"));
    ASSERT_TRUE(QDir().mkpath(homePath));
    QProcessEnvironment env = ChildEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":98"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    test::ChildProcess child;
    // No output file is named either, for it would have to stay out of the home.
    test::ChildProcess::Options options;
    options.Environment = env;
    ASSERT_TRUE(child.Start(ServerProgram(), {QStringLiteral("--home"), homePath}, options));
    ASSERT_TRUE(child.WaitForFinished(kStopMs));
    // Refusing to run from such a folder is not treated as a failure: the program ends with
    // kExitOk, and the untouched home is what shows that it did nothing.
    EXPECT_EQ(child.ExitCode(), kExitOk);
    EXPECT_TRUE(QDir(homePath).isEmpty())
        << QDir(homePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
}

} // namespace
} // namespace kro
