/*
 * Exercises the process, version, file-search and library-loading functions against real programs,
 * files and pipes, so the host must offer /bin/sh, /bin/sleep, /proc and libc.so.6. Commands that
 * are waited for go through two runners, one returning a struct and one feeding a callback; the
 * parameterised time-out tests send the same shell scripts through both and compare them by one
 * outcome type. Programs that are only started are watched by process id or through a named pipe
 * they write to. Shutdown is the exception: its fixture installs a runner that records the command
 * line, so the host stays up.
 */
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"
#include "common/tests/ProcessTestSupport.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace kro {
namespace {

using test::IsRunning;
using test::WaitForExit;

TEST(RunCommand, ExitCodeAndBothOutputsComeBackThroughThePipe) {
    const CommandResult r =
        RunCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")});
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 3);
    // An exact order can be expected only because both outputs share one pipe and the shell writes
    // them one after the other.
    EXPECT_EQ(r.Output, QByteArray("out\nerr\n"));
    // Having started is not enough for Succeeded: exit code 3 makes it false.
    EXPECT_FALSE(r.Succeeded());

    // $$ is the shell's own id, so the shell dies by a signal and has no exit code of its own to
    // give.
    const CommandResult killed =
        RunCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")});
    // A death by signal is reported the way shells do it, as 128 plus the signal number: 128 + 9 =
    // 137 here.
    EXPECT_EQ(killed.ExitCode, 128 + SIGKILL);
}

TEST(RunCommand, ArgumentsReachTheChildUnchanged) {
    // Each of these would arrive changed if a shell or a split at blanks came between: blanks,
    // both kinds of quotes, a semicolon, expansions, non-ASCII letters and an empty argument.
    const QStringList args{
        QStringLiteral("a b"),          QStringLiteral("it's \"quoted\""),   QStringLiteral("x; rm -rf ~"),
        QStringLiteral("$HOME `id` *"), QStringLiteral("\u00fcnic\u00f6de"), QString()};
    // printf repeats its format for each further argument, so a bar closes each one. None of the
    // arguments holds a bar itself, and the empty last one still shows, as a second bar at the
    // end.
    const CommandResult r = RunCommand(QStringLiteral("printf"), QStringList{QStringLiteral("%s|")} + args);
    ASSERT_TRUE(r.Succeeded()) << r.ErrorText.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.Output), args.join(QLatin1Char('|')) + QLatin1Char('|'));
}

TEST(RunCommand, FolderAndStartFailures) {
    QTemporaryDir dir;
    const CommandResult r = RunCommand(QStringLiteral("pwd"), {}, dir.path());
    ASSERT_TRUE(r.Succeeded());
    // The temporary folder may be reached through a symbolic link, so the resolved path is what
    // gets compared.
    EXPECT_EQ(QString::fromLocal8Bit(r.Output).trimmed(), QFileInfo(dir.path()).canonicalFilePath());

    // A missing working folder gives the same ENOENT as a missing or empty program name, so the
    // code alone does not tell which of the two was absent. A folder given as the program does
    // exist but cannot be executed, hence EACCES.
    const struct {
        QString Program;
        QString Folder;
        int Error;
    } failures[] = {
        {QStringLiteral("kro-no-such-program"), QString(), ENOENT},
        {QStringLiteral("/nonexistent/program"), QString(), ENOENT},
        {QString(), QString(), ENOENT},
        {QStringLiteral("pwd"), dir.filePath(QStringLiteral("missing")), ENOENT},
        {dir.path(), QString(), EACCES},
    };
    for (const auto& f : failures) {
        const CommandResult failed = RunCommand(f.Program, {}, f.Folder);
        EXPECT_FALSE(failed.Started) << f.Program.toStdString();
        EXPECT_EQ(failed.ErrorCode, f.Error) << f.Program.toStdString();
        // The expected text comes from the same function and not from a literal, so the test does
        // not depend on the wording of the system's messages.
        EXPECT_EQ(failed.ErrorText, SysErrorMessage(f.Error));
    }
}

TEST(ExecConsoleCommand, PiecesGoToTheCallbackTrimmed) {
    QStringList pieces;
    int exitCode = 0;
    const int code = ExecConsoleCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf '  first line \\n'; exit 4")},
        QString(), [&](const QString& T) { pieces << T; }, &exitCode);
    // Two results are kept apart: the return value says whether the command could be run (0),
    // while the command's own exit code 4 comes back through the pointer.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exitCode, 4);
    EXPECT_EQ(pieces, QStringList{QStringLiteral("first line")});
}

TEST(ExecConsoleCommand, LongOutputArrivesInPiecesOfAtMost255Bytes) {
    QStringList pieces;
    const int code = ExecConsoleCommand({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                         QStringLiteral("i=0; while [ $i -lt 200 ]; do printf 0123456789; "
                                                        "i=$((i+1)); done")},
                                        QString(), [&](const QString& T) { pieces << T; });
    EXPECT_EQ(code, 0);
    // 200 rounds of 10 digits make 2000 bytes, and 2000 / 255 is a little over 7, so at least 8
    // pieces are needed. There is no upper bound, because a read from a pipe may return less than
    // was asked for.
    EXPECT_GE(pieces.size(), 8);
    qsizetype total = 0;
    for (const QString& p : pieces) {
        // The output is plain digits, so characters and bytes count the same, and trimming the
        // pieces takes nothing away from the total.
        EXPECT_LE(p.size(), 255);
        total += p.size();
    }
    EXPECT_EQ(total, 2000);
    EXPECT_EQ(pieces.join(QString()), QString::fromLatin1("0123456789").repeated(200));
}

TEST(ExecConsoleCommand, NoOutputNoCallbackButTheCommandIsWaitedFor) {
    QTemporaryDir dir;
    int calls = 0;
    // Neither 0 nor the -1 of a failed start, so the 0 expected below proves that the exit code
    // was really written.
    int exitCode = -2;
    // The exec closes the shell's ends of the output pipe at once, while the loop keeps the shell
    // busy. A runner that took the end of the output for the end of the command would return
    // before the file is made.
    const int code = ExecConsoleCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("exec >/dev/null 2>&1; i=0; while [ $i -lt 20000 ]; do "
                        "i=$((i+1)); done; touch done")},
        dir.path(), [&](const QString&) { ++calls; }, &exitCode);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("done"))));
}

TEST(ExecConsoleCommand, AStartFailurePassesTheSystemMessage) {
    QStringList pieces;
    int exitCode = 0;
    const int code = ExecConsoleCommand(
        {QStringLiteral("kro-no-such-command")}, QString(), [&](const QString& T) { pieces << T; }, &exitCode);
    EXPECT_EQ(code, ENOENT);
    // Nothing ran, so there is no exit code; -1 replaces the 0 set before the call.
    EXPECT_EQ(exitCode, -1);
    EXPECT_EQ(pieces, QStringList{SysErrorMessage(ENOENT)});
    // An empty command list fails like an unknown program, and neither a null callback nor the
    // left-out exit code pointer gets in the way.
    EXPECT_EQ(ExecConsoleCommand({}, QString(), nullptr), ENOENT);
}

// A process that was our child and has been collected: no entry left, not even a zombie.
bool Collected(qint64 Pid) {
    // The check for a positive id matters: text that is no number converts to 0, and as /proc/0
    // does not exist, it would pass for a collected process.
    return Pid > 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(Pid));
}

// What the two runners report, side by side.
struct RunOutcome {
    bool TimedOut = false;
    int ExitCode = -1;
    QByteArray Output;
};

using Runner = std::function<RunOutcome(const QString& Script, int TimeoutMs)>;

RunOutcome ViaRunCommand(const QString& Script, int TimeoutMs) {
    const CommandResult r = RunCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Script}, QString(), TimeoutMs);
    EXPECT_TRUE(r.Started);
    // The flag and the error code must agree in both directions, on runs that end in time as well
    // as on those that do not.
    EXPECT_EQ(r.TimedOut, r.ErrorCode == ETIMEDOUT);
    if (r.TimedOut) {
        EXPECT_EQ(r.ErrorText, SysErrorMessage(ETIMEDOUT));
        EXPECT_FALSE(r.Succeeded());
    }
    return {r.TimedOut, r.ExitCode, r.Output};
}

RunOutcome ViaExecConsoleCommand(const QString& Script, int TimeoutMs) {
    RunOutcome outcome;
    // Pieces arrive trimmed, so the line break is put back after each one. Without it an id and a
    // word that came in separate pieces would run together, and the tests could not split the
    // lines again.
    const int code = ExecConsoleCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), Script}, QString(),
        [&](const QString& T) { outcome.Output += T.toUtf8() + '\n'; }, &outcome.ExitCode, TimeoutMs);
    // Any other code would mean that the shell did not start, which none of the scripts intends.
    EXPECT_TRUE(code == 0 || code == ETIMEDOUT) << code;
    outcome.TimedOut = code == ETIMEDOUT;
    return outcome;
}

// The parameter is the runner's name. It selects the runner, and it also forms the prefix under
// which that runner's log entries are counted.
class CommandTimeOut : public ::testing::TestWithParam<const char*> {
protected:
    Runner Run() const {
        // The parameter is a plain char pointer, so it is wrapped in a QByteArray to compare the
        // text and not the addresses.
        return QByteArray(GetParam()) == "RunCommand" ? Runner(ViaRunCommand) : Runner(ViaExecConsoleCommand);
    }
    QByteArray Log() const {
        QFile log(ExceptionLogFileName());
        // A log that cannot be opened reads as empty, so a test that expects no entry also passes
        // when no log was written at all.
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    test::TempHome FHome;
};

// Children that never end by themselves. Each prints the id of the process to watch first.
TEST_P(CommandTimeOut, AHungChildIsEndedCollectedAndReported) {
    constexpr int kTimeoutMs = 300;
    // With exec, sleep takes over the shell's process, so the id printed by $$ is the sleeper's;
    // SIGTERM ends it with 128 + 15 = 143. The shell that ignores SIGTERM needs SIGKILL, giving
    // 137. The third case has closed the pipe and yet runs on, so the limit must also hold after
    // the end of the output. In the last one the background sleep has inherited the pipe: ending
    // only the shell would leave the pipe open and the sleep running.
    const struct {
        const char* What;
        const char* Script;
        int ExitCode;
        bool WatchesGrandchild; // the printed id is a grandchild's, not collected by us
    } cases[] = {
        {"sleeps forever", "echo $$; exec sleep 1000", 128 + SIGTERM, false},
        {"ignores SIGTERM", "trap '' TERM; echo $$; while :; do sleep 1; done", 128 + SIGKILL, false},
        {"closed its output and sleeps", "echo $$; exec >/dev/null 2>&1; exec sleep 1000", 128 + SIGTERM, false},
        {"a grandchild holds the output", "sleep 1000 & echo $!; wait", 128 + SIGTERM, true},
    };
    for (const auto& c : cases) {
        // A steady clock is not moved by changes to the system time, which could otherwise upset
        // both bounds.
        const auto start = std::chrono::steady_clock::now();
        const RunOutcome r = Run()(QString::fromLatin1(c.Script), kTimeoutMs);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(r.TimedOut) << c.What;
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.What;
        EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeoutMs)) << c.What;
        // The children would sleep for 1000 s; a minute is far beyond time-out and grace on any machine.
        EXPECT_LT(elapsed, std::chrono::seconds(60)) << c.What;
        bool isNumber = false;
        const qint64 pid = QString::fromUtf8(r.Output).trimmed().toLongLong(&isNumber);
        // The id is printed before the child hangs, so output collected up to the time-out must
        // survive it.
        ASSERT_TRUE(isNumber) << c.What << ": " << r.Output.toStdString();
        // A grandchild passes to another parent when the shell dies, and that parent collects it
        // at its own pace, so its end is waited for. Our own child must already be gone when the
        // runner returns, so it is checked at once.
        if (c.WatchesGrandchild) {
            EXPECT_TRUE(WaitForExit(pid)) << c.What;
        } else {
            EXPECT_TRUE(Collected(pid)) << c.What;
        }
    }
    const QByteArray log = Log();
    // One entry for each of the four cases. The exact count needs a log that holds nothing from
    // other tests.
    EXPECT_EQ(log.count(QByteArray("SysAPI.") + GetParam()), 4) << log.toStdString();
    // Three of the cases end on SIGTERM and one needs SIGKILL, so both wordings must turn up.
    EXPECT_TRUE(log.contains("/bin/sh still running after its time-out of 300 ms: ended (terminated)"));
    EXPECT_TRUE(log.contains("/bin/sh still running after its time-out of 300 ms: ended (killed)"));
}

// A child that ends in time keeps its output and exit code, is collected and logs nothing; no limit works too.
TEST_P(CommandTimeOut, AChildThatEndsInTimeIsUnchanged) {
    for (const int timeoutMs : {60000, 0}) {
        // The pause separates the two lines in time, so output from after a quiet spell must be
        // collected as well. The 60 s limit is far above the 0.2 s needed.
        const RunOutcome r = Run()(QStringLiteral("echo $$; sleep 0.2; echo done; exit 5"), timeoutMs);
        EXPECT_FALSE(r.TimedOut) << timeoutMs;
        EXPECT_EQ(r.ExitCode, 5) << timeoutMs;
        const QList<QByteArray> lines = r.Output.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << r.Output.toStdString();
        EXPECT_EQ(lines[1], "done");
        EXPECT_TRUE(Collected(lines[0].toLongLong())) << timeoutMs;
    }
    EXPECT_FALSE(Log().contains("time-out"));
}

// The lambda names the tests after the runner in place of a number. gtest accepts only letters,
// digits and underscores there, which a new runner name must respect.
INSTANTIATE_TEST_SUITE_P(Runners, CommandTimeOut, ::testing::Values("RunCommand", "ExecConsoleCommand"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(StartProgram, StoppingByIdEndsOnlyThatProcess) {
    QString error;
    const qint64 first = StartProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, error);
    ASSERT_GT(first, 0) << error.toStdString();
    // The first program was given by its full path, this one by its bare name, which has to be
    // looked up.
    const qint64 second = StartProgram(QStringLiteral("sleep"), {QStringLiteral("60")}, error);
    ASSERT_GT(second, 0) << error.toStdString();
    EXPECT_NE(first, second);
    EXPECT_TRUE(error.isEmpty());

    EXPECT_TRUE(KillProcessByID(first));
    EXPECT_TRUE(WaitForExit(first));
    // The second process was started the same way with the same argument; that it lives on shows
    // the id alone decided.
    EXPECT_TRUE(IsRunning(second));

    EXPECT_TRUE(KillProcessByID(second));
    EXPECT_TRUE(WaitForExit(second));
    // To the POSIX kill call, 0 means the caller's own process group and -1 means all processes it
    // may signal, so passing these on would end the test run itself or far more.
    EXPECT_FALSE(KillProcessByID(0));
    EXPECT_FALSE(KillProcessByID(-1));
}

TEST(StartProgram, FailuresGiveTheSystemMessage) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    // A file created this way gets no execute permission, which is what makes the start fail with
    // EACCES.
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const struct {
        QString File;
        int Error;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), ENOENT},
        {plain, EACCES},
        {dir.path(), EACCES},
    };
    for (const auto& c : cases) {
        // The old text shows that a failure replaces what the caller's string held before.
        QString error = QStringLiteral("old");
        EXPECT_EQ(StartProgram(c.File, {}, error), 0) << c.File.toStdString();
        EXPECT_EQ(error, SysErrorMessage(c.Error)) << c.File.toStdString();
    }
    QString error;
    EXPECT_EQ(StartProgram(QStringLiteral("kro-no-such-program"), {}, error), 0);
    EXPECT_FALSE(error.isEmpty());
}

TEST(StartProgram, WinExecFileRunsAnExistingFileAndIgnoresAMissingOne) {
    QTemporaryDir dir;
    // Opening a named pipe for writing waits until someone opens it for reading, so the script and
    // the test meet there without polling or sleeping.
    const QString fifo = dir.filePath(QStringLiteral("started"));
    ASSERT_TRUE(test::MakeFifo(fifo));
    const QString script = dir.filePath(QStringLiteral("KROSyslogServer"));
    // $# is the number of arguments, so "args:0" proves that the file was started without any.
    ASSERT_TRUE(test::WriteExecutable(script, "#!/bin/sh\necho \"args:$#\" > '" + QFile::encodeName(fifo) + "'\n"));

    QString error = QStringLiteral("old");
    WinExecFile(script, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(test::ReadFifo(fifo), QByteArray("args:0\n"));

    error = QStringLiteral("old");
    // Unlike StartProgram, a missing file is no error here: the old text is cleared and nothing is
    // put in its place.
    WinExecFile(dir.filePath(QStringLiteral("missing")), error);
    EXPECT_TRUE(error.isEmpty());

    // The file exists this time, so the start is tried and its failure is reported.
    const QString notExecutable = dir.filePath(QStringLiteral("data.bin"));
    QFile d(notExecutable);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.close();
    WinExecFile(notExecutable, error);
    EXPECT_EQ(error, SysErrorMessage(EACCES));
}

TEST(StartProgram, InputReachesTheProgramOnItsStandardInputOnly) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("input"));
    ASSERT_TRUE(test::MakeFifo(fifo));
    const QString script = dir.filePath(QStringLiteral("reader"));
    // The pipe is opened for the whole block before cat runs, so the script reads no input until
    // ReadFifo opens the other end, which is after StartProgram has returned. The closing "|end"
    // appears only once cat has seen the end of its input.
    ASSERT_TRUE(test::WriteExecutable(script, "#!/bin/sh\n{ echo \"args:$*\"; cat; echo '|end'; } > '" +
                                                  QFile::encodeName(fifo) + "'\n"));
    // The text has no line break at its end, so an added one would show. The empty input must
    // still end, or cat would wait for more. 100,000 bytes exceed the usual 64 KiB of a Linux
    // pipe, so a StartProgram that wrote them all into one before returning would hang here.
    const struct {
        QByteArray Input;
    } cases[] = {{QByteArray("s3cret pass\nsecond line")}, {QByteArray()}, {QByteArray(100000, 'x')}};
    for (const auto& c : cases) {
        QString error = QStringLiteral("old");
        const qint64 pid = StartProgram(script, {QStringLiteral("a b"), QStringLiteral("-")}, c.Input, error);
        ASSERT_GT(pid, 0) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        // The args line shows the two given arguments and nothing else, so the input did not also
        // reach the command line.
        EXPECT_EQ(test::ReadFifo(fifo), QByteArray("args:a b -\n") + c.Input + "|end\n") << c.Input.size();
    }
    // A program that cannot start reads nothing, and the failure says why.
    QString error;
    EXPECT_EQ(StartProgram(dir.filePath(QStringLiteral("missing")), {}, QByteArray("x"), error), 0);
    EXPECT_EQ(error, SysErrorMessage(ENOENT));
}

TEST(KillProcessByName, EndsEveryProcessOfThatProgramAndNoOther) {
    QTemporaryDir dir;
    // The random part keeps other processes on the host, or a parallel run of this test, from
    // matching. With 18 characters the name is also longer than the 15 that Linux keeps as a
    // process's short name, so comparing that alone would not do.
    const QString name = QStringLiteral("kro-sleep-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString copy = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);

    QString error;
    const qint64 a = StartProgram(copy, {QStringLiteral("60")}, error);
    const qint64 b = StartProgram(copy, {QStringLiteral("61")}, error);
    // The same program under its usual name and path: it must survive, since only the name of the
    // copy is asked for.
    const qint64 other = StartProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, error);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(other, 0);

    // The upper-case spelling shows that case is ignored; the result is the number of processes
    // ended, a and b.
    EXPECT_EQ(KillProcessByName(name.toUpper()), 2);
    EXPECT_TRUE(WaitForExit(a));
    EXPECT_TRUE(WaitForExit(b));
    EXPECT_TRUE(IsRunning(other));
    // Both are gone by now, so nothing matches any more; an empty name must likewise match nothing
    // and not everything.
    EXPECT_EQ(KillProcessByName(name), 0);
    EXPECT_EQ(KillProcessByName(QString()), 0);
    // Tidies up, or the sleeper would outlive the test by up to a minute.
    KillProcessByID(other);
    EXPECT_TRUE(WaitForExit(other));
}

class HostShutdown : public ::testing::Test {
protected:
    void SetUp() override {
        // Program and arguments are joined into one line for comparison, and the test chooses the
        // answer through FAnswer before it calls.
        SetSystemCommandRunner([this](const QString& Program, const QStringList& Arguments) {
            FCalls << Program + QLatin1Char(' ') + Arguments.join(QLatin1Char(' '));
            return FAnswer;
        });
    }
    // The installed runner holds a pointer to this fixture, so it must go before the fixture does;
    // a later call would reach a destroyed object.
    void TearDown() override { SetSystemCommandRunner({}); }

    test::TempHome FHome;
    QStringList FCalls;
    // The default answer is a command that started and ended with 0, so a test sets this only to
    // play a failure.
    CommandResult FAnswer{true, 0, {}, 0, {}};
};

TEST_F(HostShutdown, FlagsChooseTheSystemctlAction) {
    // EWX_FORCE makes no difference to the command, and shutdown and power-off lead to the same
    // one.
    const struct {
        quint32 Flags;
        const char* Call;
    } cases[] = {
        {EWX_REBOOT, "systemctl reboot"},
        {EWX_REBOOT | EWX_FORCE, "systemctl reboot"},
        {EWX_SHUTDOWN, "systemctl poweroff"},
        {EWX_POWEROFF | EWX_FORCE, "systemctl poweroff"},
    };
    for (const auto& c : cases) {
        FCalls.clear();
        EXPECT_TRUE(ShutdownWindows(c.Flags)) << c.Flags;
        EXPECT_EQ(FCalls, QStringList{QLatin1String(c.Call)}) << c.Flags;
    }
    FCalls.clear();
    // Neither logging off nor force alone asks for a reboot or a power-off, so the call fails
    // before any command is run.
    EXPECT_FALSE(ShutdownWindows(EWX_LOGOFF));
    EXPECT_FALSE(ShutdownWindows(EWX_FORCE));
    EXPECT_TRUE(FCalls.isEmpty());
}

TEST_F(HostShutdown, ARefusalIsReportedAndLogged) {
    // Two ways to fail: systemctl runs and answers with exit code 1 and a message, or, below, it
    // cannot be started at all. Both must return false and leave an entry in the log.
    FAnswer = CommandResult{true, 1, "Access denied\n", 0, {}};
    EXPECT_FALSE(ShutdownWindows(EWX_REBOOT));
    FAnswer = CommandResult{false, -1, {}, ENOENT, SysErrorMessage(ENOENT)};
    EXPECT_FALSE(ShutdownWindows(EWX_SHUTDOWN));

    QFile log(ExceptionLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("SysAPI.ShutdownWindows / systemctl reboot refused, exit code 1: Access denied"));
    EXPECT_TRUE(text.contains("systemctl poweroff refused"));
}

QByteArray VersionMarker() {
    // Built from parts so that this test program holds the marker only where the unit put it.
    return QByteArray("KRO-FILE-") + QByteArray("VERSION");
}

TEST(FileVersion, ProgramFilesCarryTheBuildVersion) {
    const QString self = QCoreApplication::applicationFilePath();
    TFixedFileInfo info{};
    ASSERT_TRUE(GetFixedFileInfo(self, info));
    EXPECT_EQ(quint32(info.Signature), kFixedFileInfoSignature);
    // The record found by searching this program's file must match the one compiled into it byte
    // for byte, not just in its version.
    EXPECT_EQ(std::memcmp(&info, &BuildFixedFileInfo(), sizeof(info)), 0);

    const QStringList parts = QStringLiteral(KRO_VERSION).split(QLatin1Char('.'));
    const QString four = (parts + QStringList{"0", "0", "0", "0"}).mid(0, 4).join(QLatin1Char('.'));
    QString text;
    GetFileVersionText(self, 2, QStringLiteral("none"), text);
    EXPECT_EQ(text, four);
    GetFileVersionText(self, 1, QStringLiteral("none"), text);
    EXPECT_EQ(text, four.section(QLatin1Char('.'), 0, 2));
    GetFileVersionText(self, 0, QStringLiteral("none"), text);
    EXPECT_EQ(text, four.section(QLatin1Char('.'), 0, 1));
    text = QStringLiteral("kept");
    // For a length outside 0 to 2 the text stays as it was; not even the default is written.
    GetFileVersionText(self, 3, QStringLiteral("none"), text);
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST(FileVersion, RecordsOfOtherFilesAndFilesWithout) {
    QTemporaryDir dir;
    TFixedFileInfo record = BuildFixedFileInfo();
    // Each 32-bit field holds two parts of the version, the first in its upper 16 bits: (5 << 16)
    // | 6 reads as 5.6. The last part, 65535, is the largest that fits in its half.
    record.FileVersionMS = (5u << 16) | 6u;
    record.FileVersionLS = (7u << 16) | 65535u;
    const QByteArray recordBytes(reinterpret_cast<const char*>(&record), sizeof(record));

    // The marker has 16 bytes. With 10 bytes left in the first piece, 6 of them fall into the
    // second; with 30 left, the marker ends 14 bytes before the border and the record runs across
    // it. A record cut to 30 bytes must give the default and not a version read from half a
    // record.
    const struct {
        const char* Name;
        QByteArray Content;
        const char* Text;
    } cases[] = {
        {"versioned", QByteArray(100, 'x') + VersionMarker() + recordBytes + QByteArray(10, 'y'), "5.6.7.65535"},
        {"at end", VersionMarker() + recordBytes, "5.6.7.65535"},
        {"cut short", QByteArray(100, 'x') + VersionMarker() + recordBytes.left(30), "default"},
        {"marker only", QByteArray(100, 'x') + VersionMarker() + QByteArray(60, '\0'), "default"},
        {"plain text", QByteArray("no version here\n").repeated(10), "default"},
        // The file is read in pieces of 1 MiB: a marker across two pieces, a record after its marker in the next
        // piece, a record pieces in.
        {"marker across pieces", QByteArray((1 << 20) - 10, 'x') + VersionMarker() + recordBytes, "5.6.7.65535"},
        {"record across pieces", QByteArray((1 << 20) - 30, 'x') + VersionMarker() + recordBytes, "5.6.7.65535"},
        {"pieces in", QByteArray(3 << 20, 'x') + VersionMarker() + recordBytes + QByteArray(10, 'y'), "5.6.7.65535"},
        {"cut short pieces in", QByteArray(3 << 20, 'x') + VersionMarker() + recordBytes.left(30), "default"},
        {"empty", QByteArray(), "default"},
    };
    for (const auto& c : cases) {
        const QString file = dir.filePath(QLatin1String(c.Name));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.Content);
        f.close();
        QString text;
        GetFileVersionText(file, 2, QStringLiteral("default"), text);
        EXPECT_EQ(text, QLatin1String(c.Text)) << c.Name;
    }
    QString text;
    GetFileVersionText(dir.filePath(QStringLiteral("missing")), 0, QStringLiteral("default"), text);
    EXPECT_EQ(text, QStringLiteral("default"));
}

TEST(ListFiles, PlainAndRecursive) {
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    // Two folders are named like text files, to tell matching a name from being a file, and c.txt
    // lies in a folder that does not match the pattern.
    for (const char* file : {"a.txt", "b.TXT", ".hidden.txt", "other.dat", "sub/c.txt", "sub.txt/d.txt",
                             "sub.txt/inner.txt/e.txt", "sub.txt/f.dat"}) {
        const QString path = root + QLatin1String(file);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A link back to the root must not make the search endless.
    ASSERT_TRUE(QFile::link(dir.path(), root + QStringLiteral("sub.txt/loop.txt")));

    // The lists are sorted on both sides, so the tests do not depend on the order in which the
    // file system returns names.
    const auto sorted = [](QStringList L) {
        L.sort();
        return L;
    };
    QStringList all;
    ListFiles(all, root + QStringLiteral("*"), false);
    // A plain search gives bare names and includes folders, even the "." and ".." entries.
    EXPECT_EQ(sorted(all), sorted({".", "..", ".hidden.txt", "a.txt", "b.TXT", "other.dat", "sub", "sub.txt"}));

    // Results are added to what the list already holds. The match ignores case, and the folder
    // sub.txt counts like a file.
    QStringList plain{"kept"};
    ListFiles(plain, root + QStringLiteral("*.txt"), false);
    EXPECT_EQ(sorted(plain), sorted({"kept", ".hidden.txt", "a.txt", "b.TXT", "sub.txt"}));

    QStringList recursive;
    ListFiles(recursive, root + QStringLiteral("*.txt"), true);
    // A recursive search gives full paths and leaves folders out, but enters only those that match
    // the pattern themselves: sub/c.txt is absent, while inner.txt is searched. The link is listed
    // as an entry and not followed.
    EXPECT_EQ(sorted(recursive), sorted({root + ".hidden.txt", root + "a.txt", root + "b.TXT", root + "sub.txt/d.txt",
                                         root + "sub.txt/inner.txt/e.txt", root + "sub.txt/loop.txt"}));

    QStringList none;
    ListFiles(none, root + QStringLiteral("missing/*"), true);
    // The path ends in a slash, so there is no name pattern, and nothing is found even though the
    // folder has entries.
    ListFiles(none, root, false);
    EXPECT_TRUE(none.isEmpty());
}

TEST(LoadProcAddress, BindsOnceAndNamesWhatIsMissing) {
    using GetPid = int();
    GetPid* proc = nullptr;
    LoadProcAddress(proc, QStringLiteral("libc.so.6"), "getpid");
    ASSERT_NE(proc, nullptr);
    // Calling the function proves that the pointer leads to the right one, which a check for
    // non-null would not.
    EXPECT_EQ(proc(), ::getpid());

    GetPid* bound = proc;
    LoadProcAddress(bound, QStringLiteral("kro-no-such-library"), "anything"); // already bound: nothing happens
    EXPECT_EQ(bound, proc);

    GetPid* missing = nullptr;
    try {
        LoadProcAddress(missing, QStringLiteral("kro-no-such-library"), "getpid");
        // Reached only when nothing was thrown; without it a silent failure would pass the test.
        ADD_FAILURE() << "no exception";
    } catch (const eKRO_Error& e) {
        EXPECT_STREQ(e.what(), "Library not found: kro-no-such-library");
    }
    try {
        LoadProcAddress(missing, QStringLiteral("libc.so.6"), "kro_no_such_function");
        ADD_FAILURE() << "no exception";
    } catch (const eKRO_Error& e) {
        EXPECT_STREQ(e.what(), "Function not found: libc.so.6.kro_no_such_function");
    }
    // Both failures leave the pointer null, so a caller can still tell that nothing was bound.
    EXPECT_EQ(missing, nullptr);
}

TEST(SystemErrors, LastErrorText) {
    // Set directly before the call, since other library calls in between could change errno.
    errno = ENOENT;
    QString text;
    GetLastErrorText(text);
    // The expected text ends in a blank, which belongs to the format.
    EXPECT_EQ(text, QStringLiteral("Error Code : %1 / %2 ").arg(ENOENT).arg(SysErrorMessage(ENOENT)));
    EXPECT_FALSE(SysErrorMessage(EACCES).isEmpty());
}

} // namespace
} // namespace kro
