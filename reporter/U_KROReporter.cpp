#include "reporter/U_KROReporter.h"

#include "reporter/ReportTempTables.h"
#include "reporter/UDM_Reporter.h"
#include "reporter/U_ReportBuild.h"
#include "reporter/U_TrafficTrend.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"
#include "common/CU_CsvWriter.h"
#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Net.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_Trace.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kro::reporter {

namespace {

const QString kExecute = QStringLiteral("KROReporter.Execute");

QDate DayOf(std::int64_t Seconds) {
    return DayNumberToDate(SecondsToDayNumber(Seconds));
}

// Moves the finished file to Path, or to Path with "-1", "-2" ... before the extension when another run made a
// file of that name in the same second; an existing report is never replaced. The name used, or empty.
QString RenameNoClobber(const QString& Temp, const QString& Path) {
    const QFileInfo info(Path);
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 0; n < 100; ++n) {
        const QString candidate = n == 0 ? Path : base + QLatin1Char('-') + QString::number(n) + ext;
        if (QFileInfo::exists(candidate)) {
            continue;
        }
        if (QFile::rename(Temp, candidate)) {
            return candidate;
        }
    }
    return QString();
}

std::vector<qint64> FileSizes(const QStringList& Files) {
    std::vector<qint64> sizes;
    for (const QString& file : Files) {
        sizes.push_back(QFileInfo(file).size());
    }
    return sizes;
}

// Puts Temp in the place of Path in one step.
bool ReplaceFile(const QString& Temp, const QString& Path, QString* Error) {
    if (::rename(QFile::encodeName(Temp).constData(), QFile::encodeName(Path).constData()) != 0) {
        *Error = QStringLiteral("cannot replace %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// What a failed run's exit code says, for the line on standard error.
QString ExitText(int Code) {
    switch (Code) {
    case ExitQueryFailed:
        return QStringLiteral("a query of the run failed");
    case ExitReportFailed:
        return QStringLiteral("the report file could not be built or written");
    case ExitNotMailed:
        return QStringLiteral("the report was made but not mailed to every recipient");
    default:
        return QStringLiteral("the run failed");
    }
}

// The end of a failed run on standard error, where a run by hand shows it (the daily log already holds it).
int SayEnd(int Code, const QString& Why) {
    QTextStream(stderr) << "KRO_Reporter: " << Why << " (exit code " << Code << "); the daily log "
                        << ExceptionLogFileName() << " says more.\n";
    return Code;
}

// A run that cannot go on: the reason to the daily log and to standard error (there once, also when the log cannot
// be written).
int EndRun(int Code, const QString& Where, const QString& Why) {
    WriteExceptionLogOnly(LogError, Where, Why);
    QTextStream(stderr) << "KRO_Reporter: " << Why << (Why.endsWith(QLatin1Char('.')) ? "" : "; no report made.")
                        << '\n';
    return Code;
}

// Qt's own notes (a runtime folder it had to choose, a font it replaced) go to the daily log's debug lines: standard
// error carries only why a run failed, also when the log cannot be written. What Qt counts as critical goes there too.
void QtMessageToLog(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    WriteExceptionLogOnly(LogDebug, QStringLiteral("Qt"), Message);
    if (Type == QtCriticalMsg || Type == QtFatalMsg) {
        QTextStream(stderr) << "KRO_Reporter: " << Message << '\n';
    }
}

} // namespace

TKROReporter::TKROReporter(TDM_Reporter& DM, TClock Clock) : FDM(DM), FClock(std::move(Clock)) {}

QString TKROReporter::SafeFileName(const QString& ScheduleName) {
    QString s;
    s.reserve(ScheduleName.size());
    for (const QChar c : ScheduleName) {
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
                         c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        s += bad ? QLatin1Char('_') : c;
    }
    s = s.trimmed();
    while (s.startsWith(QLatin1Char('.'))) {
        s.remove(0, 1);
    }
    // Leaves room for the stamp and the extension within the system's 255 bytes of a name.
    while (s.toUtf8().size() > 200) {
        s.chop(1);
    }
    return s.isEmpty() ? QStringLiteral("Report") : s;
}

QString TKROReporter::MailSubject(const QString& ScheduleName, const QString& Stamp, const QString& TargetName) {
    return ScheduleName + QStringLiteral(". (") + Stamp + QStringLiteral(" : ") + TargetName + QLatin1Char(')');
}

QString TKROReporter::MailBody(int Term, const QString& ServerName, const QString& LocalAddress,
                               const QString& TargetName, const QDateTime& Start, const QDateTime& End) {
    static const char* const termNames[] = {"Daily", "Weekly", "Monthly", "Manually", "Manually Complete"};
    const QString term = Term >= 0 && Term < 5 ? QLatin1String(termNames[Term]) : QString();
    QStringList lines;
    lines << QStringLiteral("  KRO Scheduling ") + term + QStringLiteral(" Report.");
    lines << QString(46, QLatin1Char('-')) + QLatin1Char(' ');
    if (!ServerName.isEmpty()) {
        lines << QStringLiteral("     - From : ") + ServerName + QStringLiteral(" KRO Sever ");
    } else {
        lines << QStringLiteral("     - From : KRO Sever (IP : ") + LocalAddress + QLatin1Char(')');
    }
    lines << QStringLiteral("     - Target : ") + TargetName;
    if (Term == 0) {
        lines << QStringLiteral("     - Range : ") + End.toString(QStringLiteral("yyyy.MM.dd"));
    } else if (Term == 1 || Term == 2) {
        lines << QStringLiteral("     - Range : ") + Start.toString(QStringLiteral("yyyy.MM.dd ~ ")) +
                     End.toString(QStringLiteral("yyyy.MM.dd"));
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

int TKROReporter::Execute() {
    DebugTrace(QStringLiteral("Report.Execute"));
    const QDateTime now = FClock ? FClock() : QDateTime::currentDateTime();
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int code = ExitOk;
    try {
        code = Build(now, stamp);
        if (code == ExitOk && !FOutputPath.isEmpty()) {
            code = MailReport(stamp);
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, kExecute, QString::fromLocal8Bit(e.what()));
        code = ExitReportFailed;
    }
    return code;
}

int TKROReporter::Build(const QDateTime& Now, const QString& Stamp) {
    TAppOptions& o = FDM.Options();
    const TReportOptionData& ro = FDM.ReportOptions();
    const TDeviceNode* target = FDM.Devices() != nullptr ? FDM.Devices()->Target() : nullptr;
    if (target == nullptr) {
        return ExitUnknownTarget;
    }
    const TDateTime start = IntToDateTime(o.StartSeconds);
    const TDateTime end = IntToDateTime(o.EndSeconds);
    auto queryFailed = [this](const QString& What) {
        WriteExceptionLog(LogError, kExecute, What + QStringLiteral(" : ") + FDM.LastError());
        return ExitQueryFailed;
    };
    // Traffic part: a device target with at least one port chosen.
    TTrafficTrend trend(FDM.Database(), FDM.MemoryDB());
    trend.SetPauses(o.TrafficPauses);
    TTrafficDevice device;
    device.ID = target->ID();
    if (const auto* d = dynamic_cast<const TKRO_Device*>(target)) {
        device.PortCount = d->PortCount();
    }
    FTrafficPart = false;
    const std::vector<int> ports = ro.SelectedPorts();
    if (target->IsDevice() && !ports.empty()) {
        QString error;
        const auto peak = trend.BuildTrafficTable(device, ports, ro.Term, end, start, &error);
        if (!peak) {
            WriteExceptionLog(LogError, kExecute, QStringLiteral("Traffic : ") + error);
            return ExitQueryFailed;
        }
        FTrafficPeak = *peak;
        const auto rows = ReadTrafficRows(FDM.MemoryDB(), &error);
        if (!rows) {
            WriteExceptionLog(LogError, kExecute, QStringLiteral("Traffic : ") + error);
            return ExitQueryFailed;
        }
        FTrafficPart = !rows->empty();
    }

    // Attack part.
    FAttackPart = false;
    if (ro.QueryMethods != 0) {
        const QDate endDay = DayOf(o.EndSeconds);
        const QDate startDay = ro.Term == TReportOptionData::Daily ? endDay : DayOf(o.StartSeconds);
        const auto rows = FDM.BuildMdsHistory(endDay, startDay);
        if (!rows) {
            return queryFailed(QStringLiteral("MDS_History"));
        }
        FAttackPart = *rows > 0;
    }
    if (!FTrafficPart && !FAttackPart) {
        DebugTrace(QStringLiteral("Nothing to report"));
        return ExitOk;
    }

    TReportInput in;
    in.Memory = FDM.MemoryDB();
    in.Detections = FDM.Detections();
    in.Options.Term = ro.Term;
    in.Options.Title = ro.Title;
    in.Options.ToCSV = ro.ToCSV;
    in.Options.QueryMethods = ro.QueryMethods;
    in.Options.DetailMethods = ro.DetailMethods;
    in.Options.SortOrder = ro.SortOrder;
    in.Options.PortSelect = ro.PortSelect;
    in.Start = start;
    in.End = end;
    in.PrintTime = Now;
    in.TargetIsRoot = target->ID() == 0;
    in.TargetName = target->Name();
    if (in.TargetIsRoot) {
        const auto all = FDM.CountAllSwitches();
        if (!all) {
            return queryFailed(QStringLiteral("Device"));
        }
        in.AllDevCnt = *all;
    } else {
        in.AllDevCnt = FDM.Devices()->CountTargetDevices();
    }
    auto names = FDM.LoadDeviceNames();
    if (!names) {
        return queryFailed(QStringLiteral("Device"));
    }
    in.DeviceNames = std::move(*names);
    in.TrafficPart = FTrafficPart;
    in.AttackPart = FAttackPart;
    in.TrafficPeak = FTrafficPeak;
    in.Pauses = o.TrafficPauses;
    in.MaxDetailRows = o.MaxDetailRows;
    const int term = ro.Term;
    in.BuildPortTraffic = [&trend, device, term, end, start](int Port, QString* Error) {
        return trend.BuildPortTrafficTable(device, Port, term, end, start, Error);
    };

    const QString name = SafeFileName(FDM.ScheduleName()) + QLatin1Char('-') + Stamp +
                         (ro.ToCSV ? QStringLiteral(".csv") : QStringLiteral(".pdf"));
    const QString path = QDir(o.ReportFolder).filePath(name);
    const QString temp =
        QDir(o.ReportFolder).filePath(QStringLiteral(".") + name + QStringLiteral(".part-%1").arg(::getpid()));
    const QString listsTemp = temp + QStringLiteral(".csv");
    QString error;
    bool made = false;
    bool listsMade = false;
    if (ro.ToCSV) {
        // Rows go to the file as they are made; a failed build leaves no file.
        TCsvWriter csv;
        made = csv.Open(temp, &error) && BuildReportCsv(in, csv, &error) && csv.Commit(&error);
    } else {
        // The full detail lists go to a CSV file as they are read; it is kept only when a list did not fit the
        // paper.
        TCsvWriter lists;
        TPdfOutput out;
        out.FullLists = &lists;
        made = lists.Open(listsTemp, &error) && WriteReportPdf(in, temp, &error, TReportLayout(), &out);
        if (made && out.ListsCut) {
            made = listsMade = lists.Commit(&error);
        } else {
            lists.Cancel();
        }
    }
    if (!made) {
        QFile::remove(temp);
        QFile::remove(listsTemp);
        WriteExceptionLog(LogError, kExecute, QStringLiteral("Report not made : ") + error);
        return ExitReportFailed;
    }
    FOutputPath = RenameNoClobber(temp, path);
    if (FOutputPath.isEmpty()) {
        QFile::remove(temp);
        QFile::remove(listsTemp);
        WriteExceptionLog(LogError, kExecute, QStringLiteral("Report not saved : ") + path);
        return ExitReportFailed;
    }
    if (listsMade) {
        // Beside the PDF under the same name.
        const QFileInfo pdf(FOutputPath);
        const QString listsPath = pdf.path() + QLatin1Char('/') + pdf.completeBaseName() + QStringLiteral(".csv");
        FListsPath = RenameNoClobber(listsTemp, listsPath);
        if (FListsPath.isEmpty()) {
            QFile::remove(listsTemp);
            WriteExceptionLog(LogError, kExecute, QStringLiteral("Report not saved : ") + listsPath);
            return ExitReportFailed;
        }
        // Lists that the mail cannot carry beside the report stay in the report folder; the PDF says so.
        const QStringList files = Attachments();
        if (!FittingFiles(files, FileSizes(files), o.MaxAttachmentMB).contains(FListsPath)) {
            in.FullListsPlace = QFileInfo(FListsPath).fileName() + QStringLiteral(" in the report folder");
            if (!WriteReportPdf(in, temp, &error) || !ReplaceFile(temp, FOutputPath, &error)) {
                QFile::remove(temp);
                WriteExceptionLog(LogError, kExecute, QStringLiteral("Report not made : ") + error);
                return ExitReportFailed;
            }
        }
    }
    return ExitOk;
}

QStringList TKROReporter::Attachments() const {
    QStringList files{FOutputPath};
    if (!FListsPath.isEmpty()) {
        files << FListsPath;
    }
    return files;
}

QStringList TKROReporter::FittingFiles(const QStringList& Files, const std::vector<qint64>& Sizes, double LimitMB) {
    const double limit = LimitMB * 1024.0 * 1024.0;
    QStringList taken;
    double used = 0;
    for (qsizetype i = 0; i < Files.size(); ++i) {
        const double size = static_cast<double>(Sizes.at(static_cast<std::size_t>(i)));
        if (used + size <= limit) {
            taken << Files.at(i);
            used += size;
        }
    }
    return taken;
}

QString TKROReporter::KeptLine(qint64 Bytes, double LimitMB, const QStringList& Files) {
    constexpr double mib = 1024.0 * 1024.0;
    return QStringLiteral("     - Not attached (%1 MB, more than the mail takes: %2 MB); kept in the report folder : ")
               .arg(static_cast<double>(Bytes) / mib, 0, 'f', 1)
               .arg(LimitMB) +
           Files.join(QStringLiteral(", ")) + QStringLiteral("\r\n");
}

int TKROReporter::MailReport(const QString& Stamp) {
    DebugTrace(QStringLiteral("Send Mail : ----- 1"));
    TAppOptions& o = FDM.Options();
    const TReportOptionData& ro = FDM.ReportOptions();
    const TDeviceNode* target = FDM.Devices()->Target();
    try {
        const QString subject = MailSubject(FDM.ScheduleName(), Stamp, target->Name());
        QString body = MailBody(ro.Term, o.GetServerName(), GetLocalIPAddress(), target->Name(),
                                ToQDateTime(IntToDateTime(o.StartSeconds)), ToQDateTime(IntToDateTime(o.EndSeconds)));
        if (!QFileInfo::exists(FOutputPath)) {
            WriteExceptionLog(LogMailSend, kExecute, QStringLiteral("ReportFile Not Found : ") + FOutputPath);
            return ExitNotMailed;
        }
        // The mail carries what fits, the report first; the body names the files it leaves in the report folder.
        const QStringList files = Attachments();
        const std::vector<qint64> sizes = FileSizes(files);
        const QStringList attachments = FittingFiles(files, sizes, o.MaxAttachmentMB);
        if (attachments.size() < files.size()) {
            QStringList left;
            qint64 bytes = 0;
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (!attachments.contains(files.at(i))) {
                    left << QFileInfo(files.at(i)).fileName();
                    bytes += sizes.at(static_cast<std::size_t>(i));
                }
            }
            const QString kept = KeptLine(bytes, o.MaxAttachmentMB, left);
            WriteExceptionLog(LogMailSend, kExecute, kept.trimmed());
            body += kept;
        }
        std::vector<const TUserAccount*> recipients;
        if (ro.Manager01 == -1) {
            if (target->Manager1 == nullptr) {
                WriteExceptionLog(LogMailSend, kExecute, QStringLiteral("No administrator specified."));
                return ExitNotMailed;
            }
            recipients.push_back(target->Manager1);
            if (target->Manager2 != nullptr) {
                recipients.push_back(target->Manager2);
            }
        } else {
            for (const std::int32_t idx : {ro.Manager01, ro.Manager02}) {
                if (idx == -1) {
                    continue;
                }
                const TUserAccount* a = FDM.Users().FindByUserIdx(idx);
                if (a == nullptr) {
                    WriteExceptionLog(LogMailSend, kExecute, QStringLiteral("No account with UserIdx %1").arg(idx));
                    continue;
                }
                recipients.push_back(a);
            }
        }
        bool allSent = !recipients.empty();
        for (const TUserAccount* a : recipients) {
            if (a->SMTPServer.trimmed().isEmpty()) {
                WriteExceptionLog(LogMailSend, kExecute, QStringLiteral("No mail server for ") + a->User_ID);
                allSent = false;
                continue;
            }
            allSent = FDM.SendReportMail(a, subject, attachments, body) && allSent;
        }
        return allSent ? ExitOk : ExitNotMailed;
    } catch (const std::exception& e) {
        const QString message = QString::fromLocal8Bit(e.what());
        WriteExceptionLog(LogError, QStringLiteral("[Send Mail] ExceptionMsg : "), message);
        DebugTrace(QStringLiteral("[Send Mail] ExceptionMsg : ") + message);
        return ExitNotMailed;
    }
}

TCommandLine ReporterCommandLine() {
    TCommandLine line(QStringLiteral("KRO_Reporter"),
                      QStringLiteral("Builds, files and mails one scheduled report; the server starts it."));
    line.AddOption(QStringLiteral("config-block"),
                   QStringLiteral("the server's configuration block in place of ShareMem_AppConfigData"),
                   QStringLiteral("NAME"));
    line.AddPositional(QStringLiteral("ID"), QStringLiteral("the report schedule's ID"));
    line.AddPositional(QStringLiteral("[START/END]"),
                       QStringLiteral("the period in whole seconds since 1899-12-30 local time"));
    line.SetPositionalCount(1, 2);
    return line;
}

int RunReporter(int& Argc, char** Argv) {
    // The command line, the home and its database are checked before Qt starts, so that a refusal is the first
    // thing the program prints and a mistyped home is left as it was.
    TCommandLine line = ReporterCommandLine();
    if (const auto code = line.Parse(ProgramArgumentsOf(Argc, Argv))) {
        return *code;
    }
    const QString iniFile = AppHome::FilePath(QStringLiteral("KRO_SVC.INI"));
    // A folder that is no server's home gets nothing: no log, no report folder.
    if (const QString notHome = AppHome::NotServerHome(AppHome::Path()); !notHome.isEmpty()) {
        QTextStream(stderr) << "KRO_Reporter: " << notHome << "; no report made.\n";
        return ExitNoDatabase;
    }
    SetTraceHost(QStringLiteral("KRO/Scheduling Report"));
    SetTraceEnabled(true);
    // Standard error carries only why a run failed: the trace goes to the daily log's debug lines.
    SetTraceOnStandardError(false);
    qInstallMessageHandler(QtMessageToLog);
    const QStringList positional = line.Positional();
    if (!positional.isEmpty()) {
        DebugTrace(positional.at(0) + QStringLiteral(" / ") + positional.value(1));
    }
    const QString create = QStringLiteral("TAppOptions.Create");
    TAppOptions options;
    QString error;
    if (!options.SetArguments(positional, &error)) {
        WriteExceptionLogOnly(LogError, create, error);
        QTextStream(stderr) << "KRO_Reporter: " << error << "; no report made.\n\n" << line.UsageText();
        return ExitUsage;
    }
    if (options.PeriodReversed()) {
        const QString format = QStringLiteral("yyyy.MM.dd hh:nn:ss");
        const QString why = QStringLiteral("The period is reversed: its start %1 is after its end %2; no report made.")
                                .arg(FormatDateTime(format, IntToDateTime(options.StartSeconds)),
                                     FormatDateTime(format, IntToDateTime(options.EndSeconds)));
        return EndRun(ExitBadPeriod, create, why);
    }
    const auto settings = TDbSettings::FromHome(AppHome::Path(), &error);
    // A home without its database is refused before anything opens it: opening would leave an empty file behind.
    if (settings && settings->Engine == TDbEngine::SQLite && !QFileInfo::exists(settings->FileName)) {
        error = QStringLiteral("no database %1: is the server of %2 running? It makes the database when it first "
                               "starts")
                    .arg(settings->FileName, AppHome::Path());
    }
    if (!settings || !error.isEmpty()) {
        return EndRun(ExitNoDatabase, QStringLiteral("Not Connected DB Serevr"), error);
    }
    // Without the option, the block of the server of the home.
    std::optional<QString> block = line.Value(QStringLiteral("config-block"));
    if (block->isEmpty()) {
        block = TServerBlock::NameOfHome(AppHome::Path(), error);
        if (!block) {
            return EndRun(ExitNoServer, create, error);
        }
    }

    QGuiApplication app(Argc, Argv);
    // The server first: a run on a home whose server is not running makes nothing there.
    if (!options.OpenConfigBlock(*block, AppHome::Path(), &error)) {
        return EndRun(ExitNoServer, create, error);
    }
    if (!options.LoadSettings(AppHome::Path(), &error)) {
        return EndRun(ExitReportFailed, create, error);
    }
    // Without a readable site key, mail passwords in the encrypted form cannot be used; plain ones still work.
    QString keyError;
    const auto siteKey = TSiteKey::Load(TSiteKey::FileNameFromIni(options.IniFileName), keyError);
    TKroDatabase database(*settings);
    TDM_Reporter dm(options, database, siteKey ? &*siteKey : nullptr);
    // The data module has logged what failed; standard error gets it too.
    switch (dm.DataModuleCreate()) {
    case TDM_Reporter::TStatus::Ok:
        break;
    case TDM_Reporter::TStatus::NotConnected:
        return SayEnd(ExitNoDatabase, QStringLiteral("the database cannot be reached: ") + dm.LastError());
    case TDM_Reporter::TStatus::NoSchedule:
        return SayEnd(ExitNoSchedule, QStringLiteral("no report schedule with ID %1").arg(options.ScheduleID));
    case TDM_Reporter::TStatus::UnknownTarget:
        return SayEnd(
            ExitUnknownTarget,
            QStringLiteral("the target of report schedule %1 is not in the device tree").arg(options.ScheduleID));
    case TDM_Reporter::TStatus::QueryError:
        return SayEnd(ExitQueryFailed, QStringLiteral("a query failed: ") + dm.LastError());
    }
    LowerOwnPriority();
    TKROReporter run(dm);
    const int code = run.Execute();
    return code == ExitOk ? code : SayEnd(code, ExitText(code));
}

void LowerOwnPriority() {
    // Errors are of no consequence: the run then goes at the priority it was started with.
    (void)::setpriority(PRIO_PROCESS, 0, 10);
    constexpr int ioprioWhoProcess = 1;
    constexpr int ioprioClassBestEffort = 2;
    constexpr int ioprioClassShift = 13;
    (void)::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, (ioprioClassBestEffort << ioprioClassShift) | 7);
}

} // namespace kro::reporter
