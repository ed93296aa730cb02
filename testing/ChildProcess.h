#pragma once
// A program that a test or benchmark starts, watches and ends (snmpd, the Net-SNMP tools).
// Children are made with posix_spawn, which runs none of this program's code between fork and exec. QProcess of
// Qt 6.4 starts children with clone(CLONE_VM) and runs its own code in the child; ThreadSanitizer's clone hook
// then does the child's fork bookkeeping in the memory of the parent, after which it reports races that are
// none and misses real ones.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kro::test {

class ChildProcess {
public:
    struct Options {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // Standard output and error go to this file (made anew); empty: /dev/null.
        QString OutputFile;
        // Standard error goes to this file (made anew) instead; empty: where standard output goes.
        QString ErrorFile;
        // Run as root, the child runs as the account "nobody" (through setpriv), for whom file permissions hold as
        // for any account that is not root; run as another account, the child keeps it.
        bool AsNobody = false;
        // Standard input is read from this file; empty: /dev/null.
        QString InputFile;
        // The child gets SIGTERM when the thread that started it ends, also when this program dies without
        // cleaning up.
        bool EndWithParent = false;
    };

    ChildProcess() = default;
    // A child still running is killed and collected.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts Program (searched in PATH when it names no folder); false with the reason in Error().
    bool Start(const QString& Program, const QStringList& Arguments, const Options& Opt);
    // The process identifier while the child has not been collected; 0 before the start and after the end.
    pid_t Pid() const { return FPid; }
    // Collects a child that has ended.
    bool Running();
    // True when the child ended within TimeoutMs.
    bool WaitForFinished(int TimeoutMs);
    // Sends Signal to a running child.
    void Signal(int Signal) const;
    // Holds a running child with SIGSTOP and returns once every thread of it has stopped, which the kernel reports
    // only when the last of them has (a loaded machine may leave one running a while after the signal); a child
    // held already stays held. False when the child ended or is still not stopped after TimeoutMs.
    bool Pause(int TimeoutMs);
    // Lets a held child go on.
    void Resume();
    // How the child ended: the exit code of a normal end, -1 otherwise.
    int ExitCode() const { return FExitCode; }
    const QString& Error() const { return FError; }

    // How a program run by RunCaptured ended and what it printed.
    struct Captured {
        bool Ended = false; // it started and ended within the time given
        int ExitCode = -1;
        QString Output; // standard output
        QString Errors; // standard error
    };
    // Runs Program to its end with Opt's environment and input, its standard output and error kept apart (Opt's
    // files are not used); a child still running after TimeoutMs is killed.
    static Captured RunCaptured(const QString& Program, const QStringList& Arguments, Options Opt, int TimeoutMs);

    // Runs Program to its end and gives its standard output (standard error is dropped). False when it cannot
    // start, is still running after TimeoutMs (it is killed) or ends other than with exit code 0.
    static bool Run(const QString& Program, const QStringList& Arguments, const QProcessEnvironment& Environment,
                    int TimeoutMs, QByteArray& Output);

private:
    // Environment with a Thread sanitizer suppressions file that the account "nobody" can read.
    static QProcessEnvironment WithSuppressionsForAnyone(QProcessEnvironment Environment);
    // InFd, OutFd and ErrFd become the child's standard input, output and error; -1 is /dev/null.
    bool Spawn(const QString& Program, const QStringList& Arguments, const QProcessEnvironment& Environment,
               bool EndWithParent, int InFd, int OutFd, int ErrFd);
    void Collected(int Status);
    bool WaitStopped(int TimeoutMs);

    pid_t FPid = 0;
    int FExitCode = -1;
    bool FPaused = false; // held by Pause and not yet resumed
    QString FError;
};

} // namespace kro::test
