#pragma once
// One run of the report generator: the target's traffic and detection tables for the period, the report file
// (PDF, or CSV when the schedule asks for it) in the report folder, and its mail to the schedule's managers.

#include "common/CU_CommandLine.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace kro::reporter {

class TDM_Reporter;

// Exit codes of KRO_Reporter. 0 only when the report was made and mailed, or there was nothing to report.
enum TReporterExit : int {
    ExitOk = 0,
    ExitUsage = 2,         // a command line that is not "ID [start/end]"
    ExitNoServer = 3,      // the server of the home is not running (its configuration block is missing or dead)
    ExitNoDatabase = 4,    // the database cannot be reached, or its settings are wrong
    ExitNoSchedule = 5,    // no report schedule with that ID
    ExitUnknownTarget = 6, // the schedule's target is not in the device tree
    ExitQueryFailed = 7,   // a query of the run failed
    ExitReportFailed = 8,  // the report file could not be built or written
    ExitNotMailed = 9,     // the report was made but not mailed to every recipient (or to none)
    ExitBadPeriod = 10,    // the period's start is after its end
};

class TKROReporter {
public:
    using TClock = std::function<QDateTime()>;

    // Clock gives the local time of the file name and the mail (the system clock when unset).
    explicit TKROReporter(TDM_Reporter& DM, TClock Clock = {});

    // Builds, files and mails the report; returns the exit code.
    int Execute();

    bool TrafficPart() const { return FTrafficPart; }
    bool AttackPart() const { return FAttackPart; }
    double TrafficPeak() const { return FTrafficPeak; }
    const QString& OutputPath() const { return FOutputPath; }
    // The CSV file of the full detail lists beside the PDF; empty when every list fitted the paper.
    const QString& ListsPath() const { return FListsPath; }
    // The files of the report: the report, and the full lists when there are any.
    QStringList Attachments() const;
    // The files of Files (in order, the report first) that one mail of at most LimitMB carries: each that still
    // fits beside those taken before it. Sizes holds each file's bytes.
    static QStringList FittingFiles(const QStringList& Files, const std::vector<qint64>& Sizes, double LimitMB);

    // The schedule name as a file name that stays in the report folder: no folder separators, no control
    // characters, no leading dot; "Report" when nothing is left.
    static QString SafeFileName(const QString& ScheduleName);
    // Subject and body of the report mail (body lines end in CR LF).
    static QString MailSubject(const QString& ScheduleName, const QString& Stamp, const QString& TargetName);
    static QString MailBody(int Term, const QString& ServerName, const QString& LocalAddress, const QString& TargetName,
                            const QDateTime& Start, const QDateTime& End);
    // The body's line for files too large to mail: their size and their names in the report folder.
    static QString KeptLine(qint64 Bytes, double LimitMB, const QStringList& Files);

private:
    int Build(const QDateTime& Now, const QString& Stamp);
    int MailReport(const QString& Stamp);

    TDM_Reporter& FDM;
    TClock FClock;
    bool FTrafficPart = false;
    bool FAttackPart = false;
    double FTrafficPeak = 0;
    QString FOutputPath;
    QString FListsPath;
};

// The command line of KRO_Reporter.
TCommandLine ReporterCommandLine();

// The program: the arguments of main. "--home DIR" is the home folder's (read before); "--config-block NAME" names
// the server's configuration block in place of "ShareMem_AppConfigData". Starts Qt only once the command line,
// the home folder and its database are found usable. Returns the exit code.
int RunReporter(int& Argc, char** Argv);

// Lowers the process's CPU and I/O priority, so that a long report does not slow the server.
void LowerOwnPriority();

} // namespace kro::reporter
