#pragma once
// The daily log file of every program: one INI-format file per program and day in the log folder, one section
// per category, one key per entry named after the entry's time. Safe for any thread and for several processes
// writing the same file.
//
// An entry is one line appended to the day's journal ("<day file>.journal"), so its cost does not grow with the
// day. The sectioned day file is written from the journal (temporary file, then rename) a moment after entries
// arrive, at most every few seconds for a large day, at exit, and at the next start after a crash; a reader sees
// either the previous or the next complete file. The writing streams (U_DayBook.h): the memory it takes does not
// grow with the day, and a new process goes on where the last one stopped. Deleting the day file drops what it
// held; later entries go to a new file.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace kro {

// Category indexes; callers pass the number.
enum LogCategory : std::uint8_t {
    LogInit = 0,
    LogDeviceConnect = 1,
    LogKROConnect = 2,
    LogSocketLog = 3,
    LogLog = 4,
    LogEvent = 5,
    LogSocketErr = 6,
    LogDeviceFree = 7,
    LogError = 8,
    LogLive = 9,
    LogDebug = 10,
    LogResetServer = 11,
    LogFinishServer = 12,
    LogUnknown = 13,
    LogDeviceDisconnect = 14,
    LogKRODisconnect = 15,
    LogMailSend = 16,
};
constexpr int LogCategoryCount = 17;

// Section text of a category index; an index outside the table gives "Unknown".
QString LogCategoryName(int Index);

// Reads the log folder from KRO_SVC.INI in the home folder ([Init] Log as THomeFolders reads it), creates it
// when missing and takes the program name from the executable. Called on first use; call again after a change.
void InitExceptionLog();
// Returns true when the entry reached the file. An entry that cannot be written goes to standard error; one
// dropped past the day's size limit is only counted.
bool WriteExceptionLog(int Index, const QString& Text, const QString& Detail = QString());
bool WriteExceptionLogText(const QString& Section, const QString& Text, const QString& Detail = QString());
// The same for an entry that its caller says on standard error itself: one that cannot be written is not said there
// a second time.
bool WriteExceptionLogOnly(int Index, const QString& Text, const QString& Detail = QString());
// The same for what operators and the program itself do (logins and logouts, password and rights changes, start
// and stop): past the day's limit these entries still go to the file, into a reserve kept for them.
bool WriteKeptLog(int Index, const QString& Text, const QString& Detail = QString());
bool WriteKeptLogText(const QString& Section, const QString& Text, const QString& Detail = QString());

// Writes the day files from their journals now (readers of the day file otherwise see an entry within a few
// seconds). Returns false when a day file could not be written.
bool FlushExceptionLog();

// The most bytes the day files' writing held in memory and the journal bytes it read, since the last call.
struct ExceptionLogUsage {
    qint64 PeakHeldBytes = 0;
    qint64 JournalBytesRead = 0;
};
ExceptionLogUsage TakeExceptionLogUsage();

// A failed check: logged under the source file's name as "[Line No : %d / %08X]" with the message as detail;
// the caller goes on.
void LogAssertion(const char* File, int Line, const QString& Message, const void* Address);

// Settings for programs and tests.
void SetExceptionLogFolder(const QString& Folder);
QString ExceptionLogFolder();
void SetExceptionLogProgramName(const QString& Name);
QString ExceptionLogProgramName();
// The room a day's log may take in the log folder (0: no limit; [Init] DailyLogLimitKB, default 100 MiB): the
// day holds its entries three times over (the journal, the sections the day file is written from, the day file),
// so the journal may take a third of it. Past that the day's further entries are dropped and counted: one line says
// the limit was reached, and one, when the day ends or the program stops, how many entries were dropped. Kept
// entries (WriteKeptLog) go on into a reserve of a tenth more; past that they are dropped and counted too.
void SetExceptionLogLimit(qint64 Bytes);
// The clock the log reads local time from (date of the file, time of the key).
void SetExceptionLogClock(std::function<QDateTime()> Clock);
// Full name of the file that an entry written now goes to. Callers read that file: the day files are
// written out first (FlushExceptionLog), so it holds every entry written so far.
QString ExceptionLogFileName();

} // namespace kro

// Checks a condition; a failure is logged with file, line and message and execution goes on.
#define KRO_ASSERT(cond, message)                                                                                      \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ::kro::LogAssertion(__FILE__, __LINE__, (message), __builtin_return_address(0));                           \
        }                                                                                                              \
    } while (0)
