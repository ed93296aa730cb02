#pragma once
// The programs' access to the operating system: starting programs (hidden, waiting or not, through a pipe),
// ending processes, shutting the host down, file versions, file lists, binding library routines at run time
// and the texts of system errors. Programs are always started from an argument vector, never from a shell
// line, so no argument can turn into a command.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <type_traits>

namespace kro {

// Raised by LoadProcAddress.
class eKRO_Error : public std::runtime_error {
public:
    explicit eKRO_Error(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

#pragma pack(push, 1)
// The fixed part of a file's version information: major and minor in FileVersionMS, release and build in
// FileVersionLS, 16 bits each.
struct TFixedFileInfo {
    quint32_le Signature;
    quint32_le StrucVersion;
    quint32_le FileVersionMS;
    quint32_le FileVersionLS;
    quint32_le ProductVersionMS;
    quint32_le ProductVersionLS;
    quint32_le FileFlagsMask;
    quint32_le FileFlags;
    quint32_le FileOS;
    quint32_le FileType;
    quint32_le FileSubtype;
    quint32_le FileDateMS;
    quint32_le FileDateLS;
};
#pragma pack(pop)
static_assert(sizeof(TFixedFileInfo) == 52);
static_assert(offsetof(TFixedFileInfo, FileVersionMS) == 8);
static_assert(offsetof(TFixedFileInfo, FileVersionLS) == 12);
static_assert(offsetof(TFixedFileInfo, FileDateLS) == 48);

constexpr quint32 kFixedFileInfoSignature = 0xFEEF04BD;

// How long a program run to its end may take before it is ended: system commands (systemctl waits for a unit
// to stop, at most 90 s by systemd's default) and the console commands of the restore tool (a database restore
// of a large site).
inline constexpr int kCommandTimeoutMs = 5 * 60 * 1000;
inline constexpr int kConsoleCommandTimeoutMs = 4 * 60 * 60 * 1000;
// A program past its time-out is asked to end (SIGTERM) and killed (SIGKILL) when it has not after this long.
inline constexpr int kCommandKillGraceMs = 3000;

// A program run to its end.
struct CommandResult {
    bool Started = false;
    int ExitCode = -1;     // the exit status, or 128 + signal number when a signal ended it
    QByteArray Output;     // standard output and standard error, interleaved as written
    int ErrorCode = 0;     // errno of a failed start; ETIMEDOUT when the program was ended at its time-out
    QString ErrorText;     // the system's message for ErrorCode
    bool TimedOut = false; // ended at its time-out; ExitCode then tells the signal that ended it
    bool Succeeded() const { return Started && ExitCode == 0 && !TimedOut; }
};

// Runs Program (searched on PATH when it names no folder) with Arguments in Folder (empty: the current one),
// standard input from /dev/null, and waits for it to end. The program and everything it started run in a
// process group of their own; when it has not ended after TimeoutMs (0 or below: no limit) the group is ended
// (SIGTERM, then SIGKILL after kCommandKillGraceMs), collected, and the time-out logged.
CommandResult RunCommand(const QString& Program, const QStringList& Arguments, const QString& Folder = QString(),
                         int TimeoutMs = kCommandTimeoutMs);

// The runner of system commands (systemctl ...): RunCommand unless one was installed; an empty runner
// restores RunCommand. Tests install one that records the calls.
using CommandRunner = std::function<CommandResult(const QString& Program, const QStringList& Arguments)>;
void SetSystemCommandRunner(CommandRunner Runner);
CommandResult RunSystemCommand(const QString& Program, const QStringList& Arguments);

// Starts FileName hidden (its own session, no terminal input) and does not wait. Returns the process id, or
// 0 with the system's message in ErrorText.
qint64 StartProgram(const QString& FileName, const QStringList& Arguments, QString& ErrorText);
// The same with Input as the program's standard input (then its end): the way to hand a program a secret,
// which never belongs on a command line. Input is held in an anonymous in-memory file, never on disk.
qint64 StartProgram(const QString& FileName, const QStringList& Arguments, const QByteArray& Input, QString& ErrorText);
// Starts an existing program file without arguments and without waiting; a failed start leaves the system's
// message in ErrorText. A missing file does nothing and leaves ErrorText empty.
void WinExecFile(const QString& FileName, QString& ErrorText);

// Runs Command (program and arguments) in Folder with standard output and standard error in one pipe and the
// caller's standard input. Every piece read (up to 255 bytes), trimmed and when not empty, goes to OnText;
// then waits for the command to end. Returns 0 when the output ended normally, else the errno of the failed
// read; when the command cannot be started its message goes to OnText and its errno is returned. ExitCode,
// when given, receives the command's exit status (-1 when it did not run). A command still running after
// TimeoutMs (0 or below: no limit) is ended as by RunCommand, logged, and ETIMEDOUT returned. Like RunCommand
// the command runs in a process group of its own, so it cannot read a terminal as its foreground job.
using ConsoleTextEvent = std::function<void(const QString& Text)>;
int ExecConsoleCommand(const QStringList& Command, const QString& Folder, const ConsoleTextEvent& OnText,
                       int* ExitCode = nullptr, int TimeoutMs = kConsoleCommandTimeoutMs);

// Ends the process with this id at once. Ids below 1 (process groups) are refused.
bool KillProcessByID(qint64 ProcessID);
// Ends every other process whose program file name (without folder, case ignored) equals ExeName; returns
// how many were ended.
int KillProcessByName(const QString& ExeName);

// Flags of ShutdownWindows.
constexpr quint32 EWX_LOGOFF = 0;
constexpr quint32 EWX_SHUTDOWN = 1;
constexpr quint32 EWX_REBOOT = 2;
constexpr quint32 EWX_FORCE = 4;
constexpr quint32 EWX_POWEROFF = 8;
// Asks the host to restart (EWX_REBOOT) or to power off (EWX_SHUTDOWN, EWX_POWEROFF) through systemctl.
// True only when the system accepted; a refusal is logged with the system's answer.
bool ShutdownWindows(quint32 Flags);

// The version record that this build carries in every program file that links this unit.
const TFixedFileInfo& BuildFixedFileInfo();
// Reads a program file's version record; false when the file has none or cannot be read.
bool GetFixedFileInfo(const QString& FileName, TFixedFileInfo& Info);
// Kind 0 "%u.%u", 1 "%u.%u.%u", 2 "%u.%u.%u.%u" (major, minor, release, build); other kinds leave Text.
void VersionText(const TFixedFileInfo& Info, int Kind, QString& Text);
// VersionText of the file's record, or Default when it has none.
void GetFileVersionText(const QString& FileName, int Kind, const QString& Default, QString& Text);

// Adds the entries matching Mask (a folder and a wildcard name, hidden entries included). Without Recursive
// every matching name, "." and ".." included; with Recursive every matching entry that is not a folder, with
// the mask's folder in front, and the matching folders (not "." and "..", not links) searched in turn.
void ListFiles(QStringList& List, const QString& Mask, bool Recursive);

// Binds a routine of a shared library, loading the library when needed. Raises eKRO_Error with
// "Library not found: %s" or "Function not found: %s.%s".
void* LoadProcAddressRaw(const QString& LibName, const char* ProcName);
template <typename F>
requires std::is_function_v<F>
void LoadProcAddress(F*& Proc, const QString& LibName, const char* ProcName) {
    if (Proc == nullptr) {
        Proc = reinterpret_cast<F*>(LoadProcAddressRaw(LibName, ProcName));
    }
}

// The system's message for an error code.
QString SysErrorMessage(int Code);
// "Error Code : %d / %s " of the calling thread's last system error.
void GetLastErrorText(QString& Text);

} // namespace kro
