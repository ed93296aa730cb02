/*
 * Runs and starts programs, ends processes, reads version records out of program files, lists
 * files and loads library functions. RunCommand and ExecConsoleCommand take the same path: Spawn
 * fills a PipedChild, SetTimeout starts its clock, Read delivers output until it ends or time runs
 * out, and Wait collects the exit status. StartDetached goes through QProcess instead and does not
 * wait for the program to end. RunSystemCommand hands its command to an installed runner, or to
 * RunCommand when there is none; that runner is the one piece of changeable state here and is
 * guarded by gRunnerLock.
 */
#include "common/CU_SysAPI.h"

#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kro {

namespace {

#ifndef KRO_VERSION
// Used when the build defines no version; every part then reads as 0.
#define KRO_VERSION "0.0.0"
#endif

// Part Index of a dotted version text ("1.2.3" or "1.2.3.4"); a missing part is 0.
constexpr quint32 VersionPart(const char* Text, int Index) {
    int part = 0;
    quint32 value = 0;
    for (const char* c = Text; *c != '\0'; ++c) {
        // A dot closes the current part. For "1.2.3" and Index 2 the loop passes two dots and ends
        // with value 3, which the final return gives; Index 3 is not reached and gives 0.
        // Characters other than digits and dots are ignored.
        if (*c == '.') {
            if (part == Index) {
                return value & 0xFFFF;
            }
            ++part;
            value = 0;
        } else if (*c >= '0' && *c <= '9') {
            value = value * 10 + static_cast<quint32>(*c - '0');
        }
    }
    return part == Index ? value & 0xFFFF : 0;
}

// Two parts share one word, 16 bits each, which is why VersionPart masks its result. "1.2.3" gives
// 0x00010002 here and 0x00030000 below.
constexpr quint32 kVersionMS = (VersionPart(KRO_VERSION, 0) << 16) | VersionPart(KRO_VERSION, 1);
constexpr quint32 kVersionLS = (VersionPart(KRO_VERSION, 2) << 16) | VersionPart(KRO_VERSION, 3);

// The version record as it lies in the program file: a marker that GetFixedFileInfo looks for, then the
// fixed record. The marker with the record's first two words occurs in the file only here.
struct EmbeddedVersion {
    // The 16 characters fill the array exactly, with no terminating zero, so the record follows at
    // offset 16.
    char Marker[16];
    TFixedFileInfo Info;
};
// The marker and the first two 32-bit words of the record are compared together.
constexpr qsizetype kMarkerSearchLength = 16 + 8;

// The words are stored little-endian whatever the host uses, so the bytes in the file have one
// fixed form.
constexpr quint32_le LE(quint32 Value) {
    return quint32_le(Value);
}

// The attribute makes the compiler emit the record even where nothing refers to it. The search in
// GetFixedFileInfo compares against this very object, so the program needs no second copy of the
// marker.
__attribute__((used)) const EmbeddedVersion kEmbeddedVersion = {
    {'K', 'R', 'O', '-', 'F', 'I', 'L', 'E', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N'},
    {LE(kFixedFileInfoSignature), LE(0x00010000), LE(kVersionMS), LE(kVersionLS), LE(kVersionMS), LE(kVersionLS),
     LE(0x3F), LE(0), LE(0), LE(1), LE(0), LE(0), LE(0)},
};

std::mutex gRunnerLock;
CommandRunner gRunner;

using Clock = std::chrono::steady_clock;

// Milliseconds from now until Deadline for poll(): -1 without one, 0 when it has passed.
int PollTimeout(std::optional<Clock::time_point> Deadline) {
    if (!Deadline) {
        return -1;
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and report the time-out too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - Clock::now()).count();
    // poll takes an int, so a longer wait is cut to the largest one.
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT32_MAX));
}

// A child whose standard output and standard error go into one pipe, in a process group of its own so that
// what it started ends with it when it overstays its time-out.
struct PipedChild {
    // Above 0 while there is a child to collect; Wait sets it back to -1.
    pid_t Pid = -1;
    int ReadFd = -1;
    // The system error number of a failed Spawn.
    int Error = 0;
    std::optional<Clock::time_point> Deadline;
    // Set by End, so that Wait does not end the same child a second time.
    bool TimedOut = false;

    PipedChild() = default;
    // A copy would close the same descriptor and collect the same child twice.
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild() {
        // The pipe is closed first, so a child blocked on a full pipe gets a write error instead
        // of waiting forever for a reader. Wait then collects it, and without a deadline that
        // lasts as long as the child runs.
        CloseRead();
        Wait();
    }

    void SetTimeout(int TimeoutMs) {
        // Zero or less means no limit. The clock starts at this call, after the child has been
        // started.
        if (TimeoutMs > 0) {
            Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        }
    }
    void CloseRead() {
        if (ReadFd >= 0) {
            ::close(ReadFd);
            ReadFd = -1;
        }
    }
    // True when the child has ended (it stays to be collected) before Until; no limit without Until.
    bool WaitForEnd(std::optional<Clock::time_point> Until) const {
        // A process descriptor becomes readable when the process ends, which lets poll wait with a
        // time limit and without collecting the child.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            int r;
            do {
                // The time left is worked out again on each retry, so interrupting signals do not
                // lengthen the wait.
                r = ::poll(&p, 1, PollTimeout(Until));
            } while (r < 0 && errno == EINTR);
            ::close(fd);
            return r > 0;
        }
        // Without process descriptors: look every 10 ms.
        for (;;) {
            siginfo_t info{};
            // WNOWAIT leaves the exit status for the later waitpid. A process number still at 0
            // means the child is running; a failed call means there is nothing left to wait for.
            if (::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
                return true;
            }
            if (Until && Clock::now() >= *Until) {
                return false;
            }
            ::usleep(10000);
        }
    }
    // Ends the child's process group: SIGTERM (and SIGCONT, so that a stopped member sees it), then SIGKILL
    // when the child has not ended within the grace.
    void End() {
        TimedOut = true;
        ::kill(-Pid, SIGTERM);
        ::kill(-Pid, SIGCONT);
        // The result does not matter: SIGKILL follows either way and reaches group members that
        // outlived the child. The child is not collected until afterwards, so its number, which is
        // also the group's, cannot pass to another process in between.
        WaitForEnd(Clock::now() + std::chrono::milliseconds(kCommandKillGraceMs));
        ::kill(-Pid, SIGKILL);
    }
    // Exit status, 128 + signal, or -1. A child still running at the deadline is ended first.
    int Wait() {
        // A second call returns here, so the destructor does nothing after an explicit Wait.
        if (Pid <= 0) {
            return -1;
        }
        // The deadline counts here too, because a child can close its output and keep running.
        if (Deadline && !TimedOut && !WaitForEnd(Deadline)) {
            End();
        }
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(Pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        Pid = -1;
        if (r < 0) {
            return -1;
        }
        // An exit with 3 gives 3; a child ended by SIGKILL gives 128 + 9 = 137.
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    // Bytes read (0 at the end), or -errno; -ETIMEDOUT when the deadline passed first, and then the child has
    // been ended.
    ssize_t Read(char* Buffer, size_t Size) {
        for (;;) {
            pollfd p{ReadFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, PollTimeout(Deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Nothing arrived before the deadline. A closed pipe also wakes poll, but with a
            // result above 0, and the read below then returns 0.
            if (ready == 0) {
                End();
                return -ETIMEDOUT;
            }
            // The end comes only when every holder of the write end has closed it, so a program
            // that the child started and left running can keep the output open.
            const ssize_t n = ::read(ReadFd, Buffer, Size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n < 0 ? -errno : n;
        }
    }
};

void LogTimeOut(const char* Method, const QString& Program, int TimeoutMs, int ExitCode) {
    WriteExceptionLog(LogError, QStringLiteral("SysAPI.") + QLatin1String(Method),
                      QStringLiteral("%1 still running after its time-out of %2 ms: ended (%3)")
                          .arg(Program)
                          .arg(TimeoutMs)
                          .arg(ExitCode == 128 + SIGKILL ? QStringLiteral("killed") : QStringLiteral("terminated")));
}

void Spawn(PipedChild& Child, const QString& Program, const QStringList& Arguments, const QString& Folder,
           bool NullInput) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs started meanwhile. The copies that dup2
    // makes for the child's output do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Child.Error = errno;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (NullInput) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    const QByteArray folder = QFile::encodeName(Folder);
    if (!Folder.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }
    // The child starts with no blocked signals and the usual actions, whatever this process changed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child the leader of a new group numbered like its own process; End relies
    // on this when it signals the negative number.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only with its flag here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(Program));
    for (const QString& a : Arguments) {
        args.push_back(a.toUtf8());
    }
    // These pointers lead into the byte arrays in args, which must stay unchanged until the spawn
    // call has returned.
    std::vector<char*> argv;
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno. An empty program
    // name is answered with ENOENT without a call.
    const int rc = args[0].isEmpty() ? ENOENT : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must also give up its own write end, or Read would never see the end of the
    // output.
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // Pid stays -1, and that is how the callers recognise a failed start.
        Child.Error = rc;
        return;
    }
    Child.Pid = pid;
    Child.ReadFd = fds[0];
}

// Trim as the console output pieces need it: blanks and control characters at both ends.
QString TrimControl(const QString& Text) {
    qsizetype b = 0;
    qsizetype e = Text.size();
    while (b < e && Text[b].unicode() <= ' ') {
        ++b;
    }
    while (e > b && Text[e - 1].unicode() <= ' ') {
        --e;
    }
    return Text.mid(b, e - b);
}

QString BaseName(const QByteArray& Path) {
    const qsizetype slash = Path.lastIndexOf('/');
    return QFile::decodeName(slash >= 0 ? Path.mid(slash + 1) : Path);
}

// The program file name of a process without its folder; empty when it cannot be read.
QString ProcessProgramName(const QByteArray& ProcDir) {
    char target[4096];
    // readlink writes no terminating zero, so the path is built from the returned length. The link
    // is unreadable for kernel threads and often for other users' processes; the command line is
    // tried then.
    const ssize_t n = ::readlink((ProcDir + "/exe").constData(), target, sizeof(target) - 1);
    if (n > 0) {
        QByteArray path(target, n);
        // Linux adds these ten characters when the program file was removed or replaced while
        // running; without the cut the name would no longer match.
        if (path.endsWith(" (deleted)")) {
            path.chop(10);
        }
        return BaseName(path);
    }
    QFile cmdline(QString::fromLatin1(ProcDir + "/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray args = cmdline.read(4096);
    // Arguments are separated by zero bytes, so the first one is the name the program was started
    // with.
    const qsizetype end = args.indexOf('\0');
    return BaseName(end >= 0 ? args.left(end) : args);
}

} // namespace

CommandResult RunCommand(const QString& Program, const QStringList& Arguments, const QString& Folder, int TimeoutMs) {
    constexpr qsizetype kMaxOutput = 16 * 1024 * 1024;
    CommandResult result;
    PipedChild child;
    Spawn(child, Program, Arguments, Folder, true);
    if (child.Pid <= 0) {
        result.ErrorCode = child.Error;
        result.ErrorText = SysErrorMessage(child.Error);
        return result;
    }
    child.SetTimeout(TimeoutMs);
    result.Started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = child.Read(buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        // Past the limit the output is still read but dropped; otherwise the child would block on
        // a full pipe. The last piece added may exceed the limit by less than one buffer.
        if (result.Output.size() < kMaxOutput) {
            result.Output.append(buffer, n);
        }
    }
    child.CloseRead();
    result.ExitCode = child.Wait();
    // The time-out can strike in Read or in Wait, so the flag is checked after both. Output
    // gathered until then stays in the result.
    if (child.TimedOut) {
        result.TimedOut = true;
        result.ErrorCode = ETIMEDOUT;
        result.ErrorText = SysErrorMessage(ETIMEDOUT);
        LogTimeOut("RunCommand", Program, TimeoutMs, result.ExitCode);
    }
    return result;
}

void SetSystemCommandRunner(CommandRunner Runner) {
    std::lock_guard lock(gRunnerLock);
    gRunner = std::move(Runner);
}

CommandResult RunSystemCommand(const QString& Program, const QStringList& Arguments) {
    CommandRunner runner;
    {
        // The runner is copied under the lock and called outside it, so a long command does not
        // block SetSystemCommandRunner and a runner may itself call that function.
        std::lock_guard lock(gRunnerLock);
        runner = gRunner;
    }
    return runner ? runner(Program, Arguments) : RunCommand(Program, Arguments);
}

namespace {

// Starts FileName detached; with Input, the program reads those bytes as its standard input.
qint64 StartDetached(const QString& FileName, const QStringList& Arguments, const QByteArray* Input,
                     QString& ErrorText) {
    ErrorText.clear();
    const QFileInfo info(FileName);
    // Only a name with a folder is checked here; a bare name is left to the search along PATH.
    if (FileName.contains(QLatin1Char('/'))) {
        if (!info.exists()) {
            ErrorText = SysErrorMessage(ENOENT);
            return 0;
        }
        if (info.isDir() || !info.isExecutable()) {
            ErrorText = SysErrorMessage(EACCES);
            return 0;
        }
    }
    QProcess process;
    process.setProgram(FileName);
    process.setArguments(Arguments);
    // The input lies in an anonymous memory file that the child opens afresh (from its first byte) through
    // /proc; it goes away when the child has read it and closed it.
    int inputFd = -1;
    if (Input != nullptr) {
        inputFd = ::memfd_create("kro-stdin", MFD_CLOEXEC);
        if (inputFd < 0) {
            ErrorText = SysErrorMessage(errno);
            return 0;
        }
        qsizetype done = 0;
        while (done < Input->size()) {
            // A write may take only part of the data, so the loop continues from done. A result of
            // 0 counts as an I/O error, since retrying could go on forever.
            const ssize_t n = ::write(inputFd, Input->constData() + done, static_cast<size_t>(Input->size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ErrorText = SysErrorMessage(n < 0 ? errno : EIO);
                ::close(inputFd);
                return 0;
            }
            done += n;
        }
        // After the writes inputFd stands at the end of the data, so passing on the descriptor
        // itself would give the program nothing to read.
        process.setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(inputFd));
    } else {
        process.setStandardInputFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    const bool started = process.startDetached(&pid) && pid > 0;
    if (inputFd >= 0) {
        ::close(inputFd);
    }
    if (!started) {
        ErrorText = process.errorString();
        if (ErrorText.isEmpty()) {
            ErrorText = SysErrorMessage(ENOEXEC);
        }
        return 0;
    }
    return pid;
}

} // namespace

qint64 StartProgram(const QString& FileName, const QStringList& Arguments, QString& ErrorText) {
    return StartDetached(FileName, Arguments, nullptr, ErrorText);
}

qint64 StartProgram(const QString& FileName, const QStringList& Arguments, const QByteArray& Input,
                    QString& ErrorText) {
    return StartDetached(FileName, Arguments, &Input, ErrorText);
}

void WinExecFile(const QString& FileName, QString& ErrorText) {
    ErrorText.clear();
    // A missing file or empty name is passed over silently: nothing starts and ErrorText stays
    // empty.
    if (FileName.isEmpty() || !QFileInfo::exists(FileName)) {
        return;
    }
    StartProgram(FileName, QStringList(), ErrorText);
}

int ExecConsoleCommand(const QStringList& Command, const QString& Folder, const ConsoleTextEvent& OnText, int* ExitCode,
                       int TimeoutMs) {
    if (ExitCode != nullptr) {
        *ExitCode = -1;
    }
    PipedChild child;
    // An empty Command gives an empty program name, which Spawn answers with ENOENT. Unlike
    // RunCommand, the child keeps this process's standard input.
    Spawn(child, Command.value(0), Command.mid(1), Folder, false);
    if (child.Pid <= 0) {
        const int code = child.Error != 0 ? child.Error : ENOENT;
        if (OnText) {
            OnText(SysErrorMessage(code));
        }
        return code;
    }
    child.SetTimeout(TimeoutMs);
    // One decoder for the whole output, so a character split between two pieces still reads whole.
    QStringDecoder decoder(QStringDecoder::System);
    int code = 0;
    char buffer[255];
    for (;;) {
        const ssize_t n = child.Read(buffer, sizeof(buffer));
        if (n <= 0) {
            code = n < 0 ? static_cast<int>(-n) : 0;
            break;
        }
        // A piece is whatever one read returned, at most 255 bytes, and not a line: it can hold
        // several lines or part of one. Trimming removes line ends and blanks at its edges only.
        const QString piece = TrimControl(decoder.decode(QByteArrayView(buffer, n)));
        if (OnText && !piece.isEmpty()) {
            OnText(piece);
        }
    }
    child.CloseRead();
    // The child's own exit status goes out through ExitCode alone. The return value tells about
    // starting and reading, so a program that ends with status 3 still returns 0.
    const int status = child.Wait();
    if (ExitCode != nullptr) {
        *ExitCode = status;
    }
    if (child.TimedOut) {
        LogTimeOut("ExecConsoleCommand", Command.value(0), TimeoutMs, status);
        return ETIMEDOUT;
    }
    return code;
}

bool KillProcessByID(qint64 ProcessID) {
    // kill treats 0 and negative numbers as process groups or as every process it may signal.
    // Larger numbers would be cut by the cast: 4294967297 would become 1.
    if (ProcessID <= 0 || ProcessID > INT32_MAX) {
        return false;
    }
    return ::kill(static_cast<pid_t>(ProcessID), SIGKILL) == 0;
}

int KillProcessByName(const QString& ExeName) {
    if (ExeName.isEmpty()) {
        return 0;
    }
    const pid_t self = ::getpid();
    int ended = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        // Folders in /proc with a numeric name are processes; the others are skipped, as is this
        // process.
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0 || pid == self) {
            continue;
        }
        const QString name = ProcessProgramName(QByteArrayLiteral("/proc/") + entry.toLatin1());
        // The whole file name must match, ignoring case. Only processes that accepted the signal
        // are counted.
        if (!name.isEmpty() && name.compare(ExeName, Qt::CaseInsensitive) == 0 && KillProcessByID(pid)) {
            ++ended;
        }
    }
    return ended;
}

bool ShutdownWindows(quint32 Flags) {
    QString action;
    // Reboot wins when both a reboot and a shutdown bit are set.
    if (Flags & EWX_REBOOT) {
        action = QStringLiteral("reboot");
    } else if (Flags & (EWX_SHUTDOWN | EWX_POWEROFF)) {
        action = QStringLiteral("poweroff");
    } else {
        WriteExceptionLog(LogError, QStringLiteral("SysAPI.ShutdownWindows"),
                          QStringLiteral("unsupported flags %1").arg(Flags));
        return false;
    }
    const CommandResult r = RunSystemCommand(QStringLiteral("systemctl"), {action});
    if (r.Succeeded()) {
        return true;
    }
    const QString why =
        r.Started
            ? QStringLiteral("exit code %1: %2").arg(r.ExitCode).arg(QString::fromLocal8Bit(r.Output).simplified())
            : r.ErrorText;
    WriteExceptionLog(LogError, QStringLiteral("SysAPI.ShutdownWindows"),
                      QStringLiteral("systemctl ") + action + QStringLiteral(" refused, ") + why);
    return false;
}

const TFixedFileInfo& BuildFixedFileInfo() {
    return kEmbeddedVersion.Info;
}

bool GetFixedFileInfo(const QString& FileName, TFixedFileInfo& Info) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Read from the start in pieces, each searched with the tail of the one before it: the record lies among the
    // read-only data, a few megabytes in, and the rest of a program of a hundred megabytes is never touched.
    constexpr qint64 kPiece = qint64{1} << 20;
    QByteArray window;
    qint64 windowAt = 0; // file offset of window[0]
    for (;;) {
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty()) {
            return false;
        }
        window += piece;
        // Searches for the first 24 bytes of this program's own record, so the file must agree in
        // the marker and in the two words after it.
        const void* hit = ::memmem(window.constData(), static_cast<size_t>(window.size()), &kEmbeddedVersion,
                                   kMarkerSearchLength);
        if (hit != nullptr) {
            const qint64 at = windowAt + (static_cast<const char*>(hit) - window.constData()) + 16;
            if (!file.seek(at)) {
                return false;
            }
            // Read again from the file at the hit, because the window may end in the middle of the
            // record. Info is written only once the record is complete, so a failure leaves it
            // unchanged.
            const QByteArray record = file.read(static_cast<qint64>(sizeof(TFixedFileInfo)));
            if (record.size() != static_cast<qsizetype>(sizeof(TFixedFileInfo))) {
                return false;
            }
            std::memcpy(&Info, record.constData(), sizeof(TFixedFileInfo));
            return true;
        }
        // Keeps 23 bytes, one less than the search length: enough to find a marker that straddles
        // two pieces, too few to find the same one twice. After a first piece of 1048576 bytes,
        // windowAt becomes 1048553.
        const qsizetype keep = std::min<qsizetype>(window.size(), kMarkerSearchLength - 1);
        windowAt += window.size() - keep;
        window = window.right(keep);
    }
}

void VersionText(const TFixedFileInfo& Info, int Kind, QString& Text) {
    const quint32 ms = Info.FileVersionMS;
    const quint32 ls = Info.FileVersionLS;
    // With the words 0x00010002 and 0x00030004, kind 0 gives 1.2, kind 1 gives 1.2.3 and kind 2
    // gives 1.2.3.4. Another kind leaves Text as it was.
    switch (Kind) {
    case 0:
        Text = QStringLiteral("%1.%2").arg(ms >> 16).arg(ms & 0xFFFF);
        break;
    case 1:
        Text = QStringLiteral("%1.%2.%3").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16);
        break;
    case 2:
        Text = QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
        break;
    default:
        break;
    }
}

void GetFileVersionText(const QString& FileName, int Kind, const QString& Default, QString& Text) {
    TFixedFileInfo info{};
    if (GetFixedFileInfo(FileName, info)) {
        VersionText(info, Kind, Text);
    } else {
        Text = Default;
    }
}

void ListFiles(QStringList& List, const QString& Mask, bool Recursive) {
    const qsizetype slash = Mask.lastIndexOf(QLatin1Char('/'));
    const QString folder = Mask.left(slash + 1); // with its trailing "/", or empty
    const QString pattern = Mask.mid(slash + 1);
    if (pattern.isEmpty()) {
        return;
    }
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QFileInfoList entries = dir.entryInfoList(
        QStringList{pattern}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!Recursive) {
            // Plain names without the folder, subfolders included; the recursive form puts the
            // folder in front instead.
            List << name;
            continue;
        }
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        // Links are listed, never followed, so the search ends even when a link points back up.
        if (entry.isDir() && !entry.isSymLink()) {
            ListFiles(List, folder + name + QLatin1Char('/') + pattern, true);
        } else {
            List << folder + name;
        }
    }
}

void* LoadProcAddressRaw(const QString& LibName, const char* ProcName) {
    // Destroying a QLibrary does not unload the library, so the returned address stays valid after
    // this object is gone.
    QLibrary library(LibName);
    if (!library.load()) {
        throw eKRO_Error(QStringLiteral("Library not found: %1").arg(LibName));
    }
    const QFunctionPointer proc = library.resolve(ProcName);
    if (proc == nullptr) {
        throw eKRO_Error(QStringLiteral("Function not found: %1.%2").arg(LibName, QLatin1String(ProcName)));
    }
    return reinterpret_cast<void*>(proc);
}

QString SysErrorMessage(int Code) {
    char buffer[256];
    // The GNU form of strerror_r may return a fixed text and leave the buffer untouched, so only
    // its return value is used.
    return QString::fromLocal8Bit(::strerror_r(Code, buffer, sizeof(buffer)));
}

void GetLastErrorText(QString& Text) {
    // errno is read before anything else can change it; for the same reason the caller must come
    // here directly after the failed call.
    const int code = errno;
    Text = QStringLiteral("Error Code : %1 / %2 ").arg(code).arg(SysErrorMessage(code));
}

} // namespace kro
