/*
 * Starts programs with posix_spawn and follows them to their end. Start opens the redirection
 * files and hands them to Spawn, which sets FPid; from then on the child must be collected with
 * waitpid, which Running, WaitStopped and the destructor do. A positive FPid means a child not yet
 * collected, and the methods rely on that before they signal or wait. RunCaptured and Run wrap a
 * whole run, the first through temporary files, the second through a pipe.
 */
#include "testing/ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kro::test {

namespace {

const char* const kSetpriv = "/usr/bin/setpriv";

// A string list as the argv or envp of a new program; the byte arrays must outlive the pointers.
std::vector<char*> PointerList(std::vector<QByteArray>& Strings) {
    std::vector<char*> list;
    // Room for the null pointer that ends argv and envp; the new program finds the end of the
    // lists by it.
    list.reserve(Strings.size() + 1);
    for (QByteArray& s : Strings) {
        list.push_back(s.data());
    }
    list.push_back(nullptr);
    return list;
}

// Owns the list of descriptor changes that the child carries out before the program starts. It
// cannot be copied, since two owners would destroy the same list.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&FActions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&FActions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Duplicating onto Target leaves the copy without close-on-exec, so it survives into the
    // program while the O_CLOEXEC original closes. A negative Fd connects Target to /dev/null, for
    // reading on standard input and for writing otherwise.
    void Redirect(int Fd, int Target) {
        if (Fd >= 0) {
            ::posix_spawn_file_actions_adddup2(&FActions, Fd, Target);
        } else {
            ::posix_spawn_file_actions_addopen(&FActions, Target, "/dev/null", Target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    const posix_spawn_file_actions_t* Get() const { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
};

class SpawnAttributes {
public:
    // The child starts with no blocked signals and the usual actions, whatever the test program changed.
    SpawnAttributes() {
        ::posix_spawnattr_init(&FAttr);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&FAttr, &none);
        // An ignored signal stays ignored across exec, so a test program that ignores SIGPIPE
        // would otherwise pass that on to the child.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
            sigaddset(&defaults, sig);
        }
        ::posix_spawnattr_setsigdefault(&FAttr, &defaults);
        ::posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&FAttr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &FAttr; }

private:
    posix_spawnattr_t FAttr;
};

} // namespace

ChildProcess::~ChildProcess() {
    // SIGKILL also ends a paused child, and waiting for it afterwards leaves no zombie. The wait
    // is repeated when a signal interrupts it.
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

QProcessEnvironment ChildProcess::WithSuppressionsForAnyone(QProcessEnvironment Environment) {
    // The Thread sanitizer stops a program whose suppressions file it cannot read; the source tree may lie in a
    // folder only root may enter (a clone in a private folder). A copy in a folder anyone may read serves the child.
    static const QRegularExpression kSuppressions(QStringLiteral("(^|:)suppressions=([^:]*)"));
    // Static, so the copies stay in place until the test program ends and serve later children
    // too.
    static QTemporaryDir copies(QDir::tempPath() + QStringLiteral("/kro-suppressions-XXXXXX"));
    const QString options = Environment.value(QStringLiteral("TSAN_OPTIONS"));
    // Group 2 is the path alone. Without such an option the environment goes back unchanged.
    const QRegularExpressionMatch match = kSuppressions.match(options);
    if (!match.hasMatch() || !copies.isValid()) {
        return Environment;
    }
    const QString copy = copies.filePath(QFileInfo(match.captured(2)).fileName());
    if (!QFileInfo::exists(copy) && !QFile::copy(match.captured(2), copy)) {
        return Environment;
    }
    // QTemporaryDir creates its folder for the owner alone, so the folder has to be opened as well
    // as the copy.
    QFile::setPermissions(copies.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Replaces just the path, so other options before and after it in TSAN_OPTIONS are kept.
    Environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QString(options).replace(match.capturedStart(2), match.capturedLength(2), copy));
    return Environment;
}

// The descriptors stay the caller's to close, whether or not the start succeeds. FPid is set on
// success alone.
bool ChildProcess::Spawn(const QString& Program, const QStringList& Arguments, const QProcessEnvironment& Environment,
                         bool EndWithParent, int InFd, int OutFd, int ErrFd) {
    FError.clear();
    FExitCode = -1;
    std::vector<QByteArray> args;
    // The signal on the parent's end has to be asked for in the child; setpriv does that and runs the program.
    if (EndWithParent && QFileInfo::exists(QString::fromLatin1(kSetpriv))) {
        // The command becomes setpriv with its options, "--", the program and its arguments; "--"
        // keeps setpriv from reading what follows as its own options. setpriv replaces itself with
        // the program, so the pid stays the same. A program that cannot be run then shows as an
        // early exit of the child, not as a false result here.
        args = {kSetpriv, "--pdeathsig", "TERM", "--"};
    }
    args.push_back(QFile::encodeName(Program));
    for (const QString& a : Arguments) {
        args.push_back(a.toLocal8Bit());
    }
    std::vector<QByteArray> env;
    for (const QString& e : Environment.toStringList()) {
        env.push_back(e.toLocal8Bit());
    }
    // The pointers lead into args and env, so neither list may change from here until the spawn.
    std::vector<char*> argv = PointerList(args);
    std::vector<char*> envp = PointerList(env);

    FileActions actions;
    actions.Redirect(InFd, STDIN_FILENO);
    actions.Redirect(OutFd, STDOUT_FILENO);
    actions.Redirect(ErrFd, STDERR_FILENO);
    const SpawnAttributes attr;
    pid_t pid = 0;
    // The error comes back as the return value, not in errno. A program name without a slash is
    // searched for in PATH.
    const int rc = ::posix_spawnp(&pid, argv[0], actions.Get(), attr.Get(), argv.data(), envp.data());
    if (rc != 0) {
        FError = QStringLiteral("cannot start %1: %2").arg(Program, QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    FPid = pid;
    return true;
}

bool ChildProcess::Start(const QString& Program, const QStringList& Arguments, const Options& Opt) {
    // A child that has ended still counts here until Running or one of the waits has collected it,
    // so one of them must be called before the object is used again.
    if (FPid > 0) {
        FError = QStringLiteral("a child is still running");
        return false;
    }
    int out = -1;
    if (!Opt.OutputFile.isEmpty()) {
        out = ::open(QFile::encodeName(Opt.OutputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            FError =
                QStringLiteral("cannot write %1: %2").arg(Opt.OutputFile, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // Without an error file both streams share one descriptor and so one file position, and their
    // texts follow each other instead of overwriting. With neither file set this is -1, which
    // Redirect turns into /dev/null.
    int err = out;
    if (!Opt.ErrorFile.isEmpty()) {
        err = ::open(QFile::encodeName(Opt.ErrorFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0) {
            FError =
                QStringLiteral("cannot write %1: %2").arg(Opt.ErrorFile, QString::fromLocal8Bit(std::strerror(errno)));
            if (out >= 0) {
                ::close(out);
            }
            return false;
        }
    }
    int in = -1;
    if (!Opt.InputFile.isEmpty()) {
        in = ::open(QFile::encodeName(Opt.InputFile).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            FError =
                QStringLiteral("cannot read %1: %2").arg(Opt.InputFile, QString::fromLocal8Bit(std::strerror(errno)));
            for (const int fd : {out, err}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            return false;
        }
    }
    QString program = Program;
    QStringList arguments = Arguments;
    QProcessEnvironment environment = Opt.Environment;
    // Without root rights the identity cannot be changed, so the program then runs as the current
    // user. The groups are cleared because the supplementary groups of root would otherwise
    // remain. The files were opened above with the rights of the parent, so the child can use them
    // even where it could not open them itself.
    if (Opt.AsNobody && ::geteuid() == 0) {
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral("--"), Program} +
                    Arguments;
        program = QString::fromLatin1(kSetpriv);
        environment = WithSuppressionsForAnyone(environment);
    }
    const bool ok = Spawn(program, arguments, environment, Opt.EndWithParent, in, out, err);
    // The child has its own duplicates by now. A descriptor shared by output and errors is closed
    // once.
    for (const int fd : {in, out, err != out ? err : -1}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return ok;
}

void ChildProcess::Collected(int Status) {
    // Once collected, the pid may be given to another process, so it is forgotten at once and no
    // later signal can reach a stranger.
    FPid = 0;
    // An exit with 3 gives 3; an end by a signal or an unknown status gives -1.
    FExitCode = Status >= 0 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// More than a query: it collects a child that has ended and so sets the exit code. A paused child
// counts as running, because stops are not asked for here.
bool ChildProcess::Running() {
    if (FPid <= 0) {
        return false;
    }
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(FPid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        return true;
    }
    // rc < 0: somebody else collected it, how it ended is unknown.
    Collected(rc == FPid ? status : -1);
    return false;
}

// The child is looked at before the deadline, so a time-out of 0 still recognizes one that has
// already ended. A time-out of -1 waits without limit.
bool ChildProcess::WaitForFinished(int TimeoutMs) {
    const QDeadlineTimer deadline(TimeoutMs);
    while (Running()) {
        if (deadline.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool ChildProcess::Pause(int TimeoutMs) {
    if (FPaused || !Running()) {
        return FPaused;
    }
    Signal(SIGSTOP);
    // Sending SIGSTOP does not mean that the child has stopped yet, so the stop is awaited before
    // the child counts as paused.
    FPaused = WaitStopped(TimeoutMs);
    return FPaused;
}

void ChildProcess::Resume() {
    if (FPaused && Running()) {
        Signal(SIGCONT);
    }
    // Cleared even when the child has ended meanwhile, so that a later child does not start out as
    // paused.
    FPaused = false;
}

bool ChildProcess::WaitStopped(int TimeoutMs) {
    const QDeadlineTimer deadline(TimeoutMs);
    while (FPid > 0) {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an end. It reports a given stop once,
        // which is why Pause keeps the result in FPaused.
        const pid_t rc = ::waitpid(FPid, &status, WNOHANG | WUNTRACED);
        if (rc == FPid && WIFSTOPPED(status)) {
            return true;
        }
        // The child ended instead of stopping, or somebody else collected it. Its status is gone
        // after this call, so it has to be recorded here.
        if (rc == FPid || (rc < 0 && errno != EINTR)) {
            Collected(rc == FPid ? status : -1);
            return false;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void ChildProcess::Signal(int Signal) const {
    // A pid of 0 would send the signal to the whole process group of the test program.
    if (FPid > 0) {
        ::kill(FPid, Signal);
    }
}

// The output goes to files, so a child that writes a lot cannot block on a full pipe while this
// thread merely waits. Output and error files set by the caller are replaced.
ChildProcess::Captured ChildProcess::RunCaptured(const QString& Program, const QStringList& Arguments, Options Opt,
                                                 int TimeoutMs) {
    Captured result;
    const QTemporaryDir files;
    Opt.OutputFile = files.filePath(QStringLiteral("output.txt"));
    Opt.ErrorFile = files.filePath(QStringLiteral("errors.txt"));
    // Declared after the folder and so destroyed before it: a child that outlasted its time is
    // killed first, then its files are removed.
    ChildProcess child;
    if (!files.isValid() || !child.Start(Program, Arguments, Opt)) {
        result.Errors = child.Error();
        return result;
    }
    // After a time-out Ended is false and the exit code stays -1, but what the child has written
    // so far is still read below.
    result.Ended = child.WaitForFinished(TimeoutMs);
    result.ExitCode = child.ExitCode();
    for (auto [name, text] : {std::pair{Opt.OutputFile, &result.Output}, std::pair{Opt.ErrorFile, &result.Errors}}) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly)) {
            *text = QString::fromUtf8(f.readAll());
        }
    }
    return result;
}

bool ChildProcess::Run(const QString& Program, const QStringList& Arguments, const QProcessEnvironment& Environment,
                       int TimeoutMs, QByteArray& Output) {
    Output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    ChildProcess child;
    // Errors go to /dev/null. The parent's write end is closed right after the start, since an
    // open one would keep read from ever reporting the end of the output.
    const bool started = child.Spawn(Program, Arguments, Environment, false, -1, fds[1], -1);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return false;
    }
    const QDeadlineTimer deadline(TimeoutMs);
    bool inTime = true;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The output is read while the child runs, because a full pipe would block it. With no
        // time limit the remaining time is -1, which poll takes as no limit too.
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // poll can return a little before the deadline; the loop then goes round again instead
            // of reporting a time-out.
            inTime = ready < 0 ? false : !deadline.hasExpired();
            if (!inTime) {
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the last write end is closed. A process started by the child that inherited
        // its output can delay this beyond the child's own end.
        if (n <= 0) {
            break;
        }
        Output.append(buffer, n);
    }
    ::close(fds[0]);
    // A child that closed its output is about to end; it gets a moment even when the time is nearly up.
    const int rest = deadline.isForever() ? -1 : int(std::max<qint64>(deadline.remainingTime(), 1000));
    // The read end is closed by now, so a child that writes on gets SIGPIPE, whose usual action
    // SpawnAttributes restored. Output keeps what was read even when the result is false.
    if (!inTime || !child.WaitForFinished(rest)) {
        return false; // the destructor kills it
    }
    // A child ended by a signal has the code -1 and so counts as failed.
    return child.ExitCode() == 0;
}

} // namespace kro::test
