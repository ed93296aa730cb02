/*
 * Runs the server's scheduled tasks and its periodic housekeeping on two timer threads of its own.
 * One thread passes over the task list, takes copies of the due tasks, plans their next run and
 * then starts the matching program or raises the task's event. The other reports each new second
 * and each change of day, trims the heap and compares the size of the program folder with its
 * limit. The task list is shared with the callers under FListLock, while FStateLock covers
 * activation and teardown. A manager is built, activated and deactivated once; after that it
 * refuses to be activated again.
 */
#include "server/U_ScheduleManager.h"

#include "server/U_AppOptions.h"
#include "server/U_SystemInfo.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>

#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <malloc.h>
#include <system_error>
#include <thread>

namespace kro {

namespace {

constexpr std::int64_t kSecsPerWeek = 7 * SecsPerDay;
// A task that can never become due.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// The pause after each pass of either timer.
constexpr auto kTimerPause = std::chrono::milliseconds(100);
// Goes before the values handed to Confarch, KRO_Reporter and Tabwright: every word after it is an argument, so
// a folder, a user ID or a password that starts with "/" or "\" is never taken for a switch.
const QString kEndOfSwitches = QStringLiteral("--");

void LogFailure(const char* Method, const QString& Message) {
    WriteExceptionLog(LogError, QStringLiteral("ScheduleManager.") + QLatin1String(Method), Message);
}

// Runs Body; an exception is logged under Method and ends the operation.
template <typename F> void Guarded(const char* Method, F&& Body) {
    // A return inside Body leaves only Body, so the calling method goes on after Guarded and hands
    // back whatever result was set by then. Locks that Body took are released by the unwinding
    // before the failure is logged.
    try {
        Body();
    } catch (const std::exception& e) {
        LogFailure(Method, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        LogFailure(Method, QStringLiteral("Other_Error"));
    }
}

// The day number of the day on which a monthly task with Day runs in the month that begins on First: days
// 29 to 31 of a shorter month fall into the next month; kLastDayOfMonth is the month's last day.
std::int64_t MonthlyDay(const QDate& First, std::int32_t Day) {
    // Counting on from the 1st gives the overflow: for April and Day 31 the result is 1 April plus
    // 30 days, which is 1 May. The last day is found as the day before the next month's 1st, so
    // leap years need no case of their own.
    if (Day == kLastDayOfMonth) {
        return DateToDayNumber(First.addMonths(1)) - 1;
    }
    return DateToDayNumber(First) + Day - 1;
}

// "mm.dd hh:nn:ss" of a seconds value.
QString RunTimeText(std::int64_t Seconds) {
    return FormatDateTime(QStringLiteral("mm.dd hh:nn:ss"), IntToDateTime(Seconds));
}

// Sum of the sizes of every file below Folder; links are not followed.
qint64 SumFolderSize(const QString& Folder) {
    qint64 total = 0;
    // Hidden is needed for names that begin with a dot, which the iterator would otherwise leave
    // out of the sum.
    QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QString WithSeparator(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

} // namespace

// ---- life ---------------------------------------------------------------------------------------------------

TScheduleManager::TScheduleManager(TScheduleEvents Events, TScheduleManagerParts Parts)
    : FEvents(std::move(Events)), FParts(std::move(Parts)) {
    // Each hook left empty gets a default here, so the other methods call the hooks without a
    // check. Options and SystemBlocks may stay null and are therefore tested wherever they are
    // used.
    if (!FParts.Clock) {
        FParts.Clock = SystemTimerClock();
    }
    if (!FParts.StartProgram) {
        // A null Input means that the program gets no standard input. An empty but non-null array
        // still takes the overload with input, so callers without input must pass QByteArray().
        FParts.StartProgram = [](const QString& FileName, const QStringList& Arguments, const QByteArray& Input,
                                 QString& ErrorText) {
            return Input.isNull() ? StartProgram(FileName, Arguments, ErrorText)
                                  : StartProgram(FileName, Arguments, Input, ErrorText);
        };
    }
    if (!FParts.TrimWorkingSet) {
        FParts.TrimWorkingSet = [] { ::malloc_trim(0); };
    }
    if (!FParts.FolderSize) {
        FParts.FolderSize = SumFolderSize;
    }
    // The current day is stored before any tick can come; otherwise the first pass of the daily
    // timer would report a day change at every start of the server.
    const std::int64_t now = Now();
    FToday = SecondsToDayNumber(now);
    if (FParts.Options != nullptr) {
        FParts.Options->SetToday(static_cast<int>(FToday.load()));
    }
    FNextTrim = now + kTrimInterval;
    // The timer is made last because its callback uses the clock, the hooks and the day set above.
    // A failure here does not stop the construction.
    MakeDailyTimer();
}

// Can be called repeatedly: an existing timer is kept and counts as success. Only the failure to
// get a thread is turned into false; other exceptions go on to the caller.
bool TScheduleManager::MakeDailyTimer() {
    if (FDailyTimer) {
        return true;
    }
    try {
        FDailyTimer = std::make_unique<TSimpleThreadTimer>(
            QStringLiteral("ScheduleManager-DailyTimer"),
            [this](TSimpleThreadTimer& Sender) { OnDailyTimerTick(Sender); }, TSimpleThreadTimer::TNotifyEvent(), true);
    } catch (const std::system_error& e) {
        // The system has no thread to give: the manager is made without it and tries again when it is activated.
        LogFailure("Create", QStringLiteral("no thread for the daily timer: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

TScheduleManager::~TScheduleManager() {
    // The timers are dropped by hand, while the events, parts and task list that their callbacks
    // use still exist, and do not depend on the order of the members.
    Guarded("Destroy", [&] {
        std::lock_guard lock(FStateLock);
        FTaskTimer.reset();
        FDailyTimer.reset();
    });
}

// Returns null when the construction throws, after logging the reason, so the caller has to test
// the result.
std::unique_ptr<TScheduleManager> TScheduleManager::CreateNew(TScheduleEvents Events, TScheduleManagerParts Parts) {
    std::unique_ptr<TScheduleManager> manager;
    Guarded("CreateNew", [&] { manager = std::make_unique<TScheduleManager>(std::move(Events), std::move(Parts)); });
    return manager;
}

void TScheduleManager::SetActive(bool Value) {
    Guarded("SetActive", [&] {
        std::lock_guard lock(FStateLock);
        // Asking for the present state does nothing. In particular, deactivating a manager that is
        // not active returns before FEnded is set, so it can still be activated later.
        if (FActive.load() == Value) {
            return;
        }
        if (Value) {
            if (FEnded) {
                LogFailure("SetActive", QStringLiteral("the manager was deactivated and is not activated again"));
                return;
            }
            // Both timers must exist before FActive becomes true. A failure in either step returns
            // with the manager inactive and not ended, so a later call can try again.
            if (!MakeDailyTimer()) {
                LogFailure("SetActive", QStringLiteral("the schedules do not run: no thread for their timers"));
                return;
            }
            try {
                FTaskTimer = std::make_unique<TSimpleThreadTimer>(
                    QStringLiteral("ScheduleManager-Timer"),
                    [this](TSimpleThreadTimer& Sender) { OnTaskTimer(Sender); }, TSimpleThreadTimer::TNotifyEvent(),
                    false);
            } catch (const std::system_error& e) {
                LogFailure("SetActive", QStringLiteral("the schedules do not run: no thread for their timer: %1")
                                            .arg(QString::fromLocal8Bit(e.what())));
                return;
            }
            FDailyTimer->SetEnabled(true);
            // The first trim is counted from the activation, not from the construction, which may
            // lie much further back.
            FNextTrim = Now() + kTrimInterval;
            FActive = true;
        } else {
            // The task timer goes first, so that no new task pass begins while the daily timer is
            // being stopped.
            FreeTimer();
            FActive = false;
            if (FDailyTimer) {
                FDailyTimer->SetEnabled(false);
                FDailyTimer->Stop();
            }
            FEnded = true;
        }
    });
}

void TScheduleManager::FreeTimer() {
    Guarded("FreeTimer", [&] { FTaskTimer.reset(); });
}

std::int64_t TScheduleManager::Now() const {
    return FParts.Clock->LocalTime64();
}

// ---- task list ----------------------------------------------------------------------------------------------

void TScheduleManager::AddTask(const TScheduleTask& Task) {
    // The plan is worked out on a copy before the list lock is taken, which keeps the clock call
    // and a possible log entry outside it. The ID is not checked: a second task with the same ID
    // is appended as well.
    Guarded("AddTask", [&] {
        TScheduleTask copy = Task;
        GetNextTime(copy, Now());
        std::lock_guard lock(FListLock);
        FTasks.push_back(copy);
    });
}

void TScheduleManager::UpdateTask(const TScheduleTask& Task) {
    Guarded("UpdateTask", [&] {
        TScheduleTask copy = Task;
        GetNextTime(copy, Now());
        std::lock_guard lock(FListLock);
        // The search runs from the end, so among equal IDs the task added last is replaced. An
        // unknown ID changes nothing. Storing a task of kind skManually makes it due at the next
        // pass, even if it has run before.
        for (auto it = FTasks.rbegin(); it != FTasks.rend(); ++it) {
            if (it->ID == Task.ID) {
                *it = copy;
                return;
            }
        }
    });
}

void TScheduleManager::DeleteTask(std::int32_t ID) {
    Guarded("DeleteTask", [&] {
        std::lock_guard lock(FListLock);
        // This search runs from the front and stops at the first match: one call removes one task,
        // and among equal IDs the one added first.
        for (auto it = FTasks.begin(); it != FTasks.end(); ++it) {
            if (it->ID == ID) {
                FTasks.erase(it);
                return;
            }
        }
    });
}

std::optional<TScheduleTask> TScheduleManager::TaskIdOf(std::int32_t ID) {
    std::optional<TScheduleTask> found;
    Guarded("TaskIdOf", [&] {
        std::lock_guard lock(FListLock);
        for (auto it = FTasks.rbegin(); it != FTasks.rend(); ++it) {
            if (it->ID == ID) {
                found = *it;
                return;
            }
        }
    });
    return found;
}

// Returns a copy, so the caller can walk through it without holding the lock; changes to it do not
// reach the list.
std::vector<TScheduleTask> TScheduleManager::Tasks() {
    std::lock_guard lock(FListLock);
    return FTasks;
}

// ---- times --------------------------------------------------------------------------------------------------

void TScheduleManager::GetNextTime(TScheduleTask& Task, std::int64_t Now) {
    // Plans the first run strictly after Now. Manual kinds have no plan and keep the NextRunTime
    // they came with. A task with bad values gets kNever, so the comparison in ExecuteTasks does
    // not find it due.
    Guarded("GetNextTime", [&] {
        const int kind = Task.ScheduleType;
        if (kind == skManually || kind == skManuallyComplete) {
            return;
        }
        const std::int32_t day = Task.DayOfWeek;
        const std::int32_t runTime = Task.RunTime;
        const auto refuse = [&](const QString& Why) {
            Task.NextRunTime = kNever;
            LogFailure("GetNextTime",
                       QStringLiteral("task %1: %2; it does not run until it is changed").arg(Task.ID).arg(Why));
        };
        // Valid run times are 0 to 86399 seconds after midnight; 86400 would already belong to the
        // next day and is refused.
        if (runTime < 0 || runTime >= SecsPerDay) {
            refuse(QStringLiteral("run time %1 is not a time of day").arg(runTime));
            return;
        }
        const std::int64_t today = SecondsToDayNumber(Now);
        switch (kind) {
        case skDaily: {
            // With a run time of 36000 (10:00), a call at 09:59:59 gives today and a call at
            // exactly 10:00:00 gives tomorrow. The strict comparison keeps a task that has just
            // run from being due again in the same second.
            const std::int64_t c = today * SecsPerDay + runTime;
            Task.NextRunTime = c > Now ? c : c + SecsPerDay;
            break;
        }
        case skWeekly: {
            if (day < 1 || day > 7) {
                refuse(QStringLiteral("day of the week %1 is not 1 to 7").arg(day));
                return;
            }
            // Day 1 is Monday, as in QDate. On a Thursday, number 4, Monday is today minus 3; a
            // task for day 2 then falls on the past Tuesday and moves on by one week, while day 7
            // gives the coming Sunday.
            const std::int64_t monday = today - (DayNumberToDate(today).dayOfWeek() - 1);
            const std::int64_t c = (monday + day - 1) * SecsPerDay + runTime;
            Task.NextRunTime = c > Now ? c : c + kSecsPerWeek;
            break;
        }
        case skMonthly: {
            if (day < 1 || day > kLastDayOfMonth) {
                refuse(QStringLiteral("day of the month %1 is not 1 to 32").arg(day));
                return;
            }
            const QDate date = DayNumberToDate(today);
            const QDate first(date.year(), date.month(), 1);
            // For Day 31 at 08:00, a call on 30 April gives 1 May 08:00. When that run is planned
            // on, the month is May and the result is 31 May; the run after that is 1 July, because
            // June has 30 days.
            const std::int64_t c = MonthlyDay(first, day) * SecsPerDay + runTime;
            // Past this month's run: the same rule in the next month, so that day 31 after a month of 31 days
            // runs on the 1st of the month after a month of 30.
            Task.NextRunTime = c > Now ? c : MonthlyDay(first.addMonths(1), day) * SecsPerDay + runTime;
            break;
        }
        default:
            refuse(QStringLiteral("repeat kind %1 is unknown").arg(kind));
            break;
        }
    });
}

// Text becomes "start/end" in seconds, the end being the time of the pass and not the planned run
// time. At 867600 a daily task gives "781200/867600". Manual and unknown kinds leave it empty, and
// Exec_Report then passes no range.
void TScheduleManager::GetReportTimeRange(const TScheduleTask& Task, QString& Text, std::int64_t Now) {
    Text.clear();
    Guarded("GetReportTimeRange", [&] {
        std::int64_t start = 0;
        switch (Task.ScheduleType) {
        case skDaily:
            start = Now - SecsPerDay;
            break;
        case skWeekly:
            start = Now - kSecsPerWeek;
            break;
        case skMonthly: {
            const std::int64_t today = SecondsToDayNumber(Now);
            const QDate date = DayNumberToDate(today);
            // A month-end report begins at 00:00 on the 1st of the current month. Other monthly
            // reports begin at the same time of day one month earlier, where addMonths takes the
            // last valid day if needed: 31 March goes back to 28 or 29 February.
            if (Task.DayOfWeek == kLastDayOfMonth) {
                start = DateToDayNumber(QDate(date.year(), date.month(), 1)) * SecsPerDay;
            } else {
                start = DateToDayNumber(date.addMonths(-1)) * SecsPerDay + (Now - today * SecsPerDay);
            }
            break;
        }
        default:
            return;
        }
        Text = QString::number(start) + QLatin1Char('/') + QString::number(Now);
    });
}

// The whole part of the value counts days and the fraction is the time of day: 2.5 gives 2 x 86400
// + 43200 = 216000. Parts of a second are cut off, not rounded.
std::int64_t TScheduleManager::TimeToSec(double DateValue) {
    std::int64_t result = 0;
    Guarded("TimeToSec", [&] {
        std::int64_t days = 0;
        int msec = 0;
        SplitDateValue(DateValue, days, msec);
        result = days * SecsPerDay + msec / 1000;
    });
    return result;
}

// ---- task pass ----------------------------------------------------------------------------------------------

void TScheduleManager::ExecuteTasks() {
    // The due tasks are taken as copies and planned on under the list lock; they run after it is left, so that
    // the schedule commands never wait for a program start or a backup.
    std::vector<TScheduleTask> due;
    std::int64_t n = 0;
    {
        std::lock_guard lock(FListLock);
        if (FTasks.empty()) {
            return;
        }
        // The time is read once, so every task of the pass is tested, planned and run against the
        // same moment.
        n = Now();
        for (TScheduleTask& task : FTasks) {
            const bool isDue =
                (task.NextRunTime <= n && task.ScheduleType != skManuallyComplete) || task.ScheduleType == skManually;
            if (!isDue) {
                continue;
            }
            // Set before the copy is made, so both the listed task and the run see 0.
            if (task.TaskType == ttPhoneList) {
                task.OptionData = 0;
            }
            due.push_back(task); // the run sees kind 3 of a manual task
            if (task.ScheduleType == skManually) {
                task.ScheduleType = skManuallyComplete;
            }
            // Planning from n and not from the missed time means that a task overdue by several
            // days runs once and then returns to its normal rhythm. For a manual task, now marked
            // as complete, this call changes nothing.
            GetNextTime(task, n);
        }
    }
    // Tasks run one after another on the timer's thread, so a slow handler delays the tasks behind
    // it and the next pass.
    for (TScheduleTask& task : due) {
        RunTask(task, n);
    }
}

void TScheduleManager::RunTask(TScheduleTask& Task, std::int64_t Now) {
    const auto raise = [&](int Type) {
        const auto& handler = FEvents.OnTask[static_cast<std::size_t>(Type)];
        if (handler) {
            handler(Task);
        }
    };
    try {
        // The event follows even when the program did not start, because the Exec_ methods log
        // such failures and return. A handler therefore can't take it as proof of success. Unknown
        // types raise nothing, which also keeps them from indexing OnTask.
        switch (Task.TaskType) {
        case ttBackupProgram:
            Exec_Backup(Task.ID);
            raise(ttBackupProgram);
            break;
        case ttConfigBackup: {
            QStringList list;
            if (FEvents.OnDeviceList) {
                FEvents.OnDeviceList(list);
            }
            Exec_ConfigBackup(list);
            raise(ttConfigBackup);
            break;
        }
        case ttReport:
            Exec_Report(Task, Now);
            raise(ttReport);
            break;
        case ttPhoneList:
            Exec_IPT_IP_Update();
            raise(ttPhoneList);
            break;
        case ttJob4:
        case ttJob5:
        case ttDatabaseBackup:
            raise(Task.TaskType);
            break;
        default:
            break;
        }
    } catch (...) {
        // A failed run is noted and the pass goes on; the task keeps its plan.
        QString message = QStringLiteral("Other_Error");
        try {
            // Thrown again only to learn its type: a standard exception supplies its text,
            // anything else keeps the general message.
            throw;
        } catch (const std::exception& e) {
            message = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        const QString detail = QStringLiteral("Error : Exec_Report - ") + message;
        if (FParts.Options != nullptr) {
            FParts.Options->WriteEventState(QStringLiteral("Debug"), detail);
        } else {
            WriteExceptionLog(LogEvent, QStringLiteral("Debug"), detail);
        }
    }
}

void TScheduleManager::OnTaskTimer(TSimpleThreadTimer&) {
    ExecuteTasks();
    std::this_thread::sleep_for(kTimerPause);
}

// ---- programs -----------------------------------------------------------------------------------------------

bool TScheduleManager::StartOwnProgram(const char* Name, const QStringList& Arguments, const QByteArray& Input,
                                       const char* Method, QString* CommandLine, QString* Error) {
    // Returns true once the program has started; its outcome is not awaited. Without options it
    // returns before CommandLine and Error are set, so callers should pass strings that are valid
    // when empty.
    if (FParts.Options == nullptr) {
        LogFailure(Method, QStringLiteral("no options: the program folder is unknown"));
        return false;
    }
    // The name is appended directly, so the folder must already end with a separator.
    const QString path = FParts.Options->GetProgramsFolder() + QLatin1String(Name);
    // This text is for the log; the program receives the arguments as a list, so blanks in them
    // need no quoting. It is set before the file is looked for, so a failed start can be logged
    // with it too. Input is not part of it.
    if (CommandLine != nullptr) {
        *CommandLine = (QStringList{path} + Arguments).join(QLatin1Char(' '));
    }
    if (!QFileInfo(path).isFile()) {
        WriteExceptionLog(LogError, QStringLiteral("File Not Found ") + path);
        if (Error != nullptr) {
            *Error = SysErrorMessage(ENOENT);
        }
        return false;
    }
    QString error;
    const qint64 pid = FParts.StartProgram(path, Arguments, Input, error);
    if (pid <= 0) {
        LogFailure(Method, path + QStringLiteral(" did not start: ") + error);
        if (Error != nullptr) {
            *Error = error;
        }
        return false;
    }
    return true;
}

void TScheduleManager::Exec_Backup(std::int32_t TaskID) {
    StartOwnProgram(kBackupProgram, {QString::number(TaskID)}, QByteArray(), "Exec_Backup");
}

void TScheduleManager::Exec_ConfigBackup(const QStringList& List) {
    Guarded("Exec_ConfigBackup", [&] {
        if (FParts.Options == nullptr) {
            LogFailure("Exec_ConfigBackup", QStringLiteral("no options: the configuration folder is unknown"));
            return;
        }
        const QString folder = WithSeparator(FParts.Options->GetCfgFolder());
        if (!QDir().mkpath(folder)) {
            LogFailure("Exec_ConfigBackup", QStringLiteral("cannot create ") + folder);
            return;
        }
        const QString listFile = folder + QLatin1String(kDeviceListFile);
        // QSaveFile writes to a temporary file and puts it in place at commit, so the program does
        // not meet a half-written list. After a failure the previous list remains and the program
        // is not started. An empty List still gives an empty file and a start.
        QSaveFile file(listFile);
        QByteArray text;
        for (const QString& line : List) {
            text += line.toUtf8() + '\n';
        }
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            LogFailure("Exec_ConfigBackup", listFile + QStringLiteral(": ") + file.errorString());
            return;
        }
        StartOwnProgram(kConfigProgram, {kEndOfSwitches, folder, listFile}, QByteArray(), "Exec_ConfigBackup");
    });
}

void TScheduleManager::Exec_Report(const TScheduleTask& Task, std::int64_t Now) {
    Guarded("Exec_Report", [&] {
        QString range;
        GetReportTimeRange(Task, range, Now);
        QStringList arguments{kEndOfSwitches, QString::number(Task.ID)};
        if (!range.isEmpty()) {
            arguments << range;
        }
        QString commandLine;
        StartOwnProgram(kReportProgram, arguments, QByteArray(), "Exec_Report", &commandLine);
        if (FParts.Options != nullptr) {
            FParts.Options->WriteDebugState(QStringLiteral("Run Report : ") + RunTimeText(Now) + QStringLiteral(" [") +
                                            commandLine + QLatin1Char(']'));
        }
    });
}

void TScheduleManager::Exec_IPT_IP_Update() {
    Guarded("Exec_IPT_IP_Update", [&] {
        if (FParts.Options == nullptr) {
            LogFailure("Exec_IPT_IP_Update", QStringLiteral("no options: the phone-list settings are unknown"));
            return;
        }
        TApp_Options& o = *FParts.Options;
        // The password goes to the program's standard input, never onto its command line or into a log.
        const QStringList arguments{kEndOfSwitches, QString::number(o.GetIPTServerType()), o.GetIPTServerIP(),
                                    o.GetIPTUserID(), QLatin1String(kPasswordFromInput)};
        // The line end closes the password for the reader and keeps the array non-null, so even an
        // empty password goes through standard input.
        const QByteArray input = o.GetIPTUserPW().toUtf8() + '\n';
        QString commandLine;
        QString error;
        const bool started =
            StartOwnProgram(kPhoneListProgram, arguments, input, "Exec_IPT_IP_Update", &commandLine, &error);
        o.WriteDebugState(QStringLiteral("Run Tabwright : ") + RunTimeText(Now()) + QStringLiteral(" [") +
                          (started ? commandLine : error) + QLatin1Char(']'));
    });
}

// ---- daily timer --------------------------------------------------------------------------------------------

void TScheduleManager::OnDailyTimerTick(TSimpleThreadTimer&) {
    On_DailyTimer();
    std::this_thread::sleep_for(kTimerPause);
}

void TScheduleManager::On_DailyTimer() {
    Guarded("On_DailyTimer", [&] {
        // One reading serves both calls, so the reported second and day agree at midnight. The
        // folder check comes last because it can be slow and would hold up the tick and the day
        // change.
        const std::int64_t n = Now();
        SetTickCount(n);
        SetToday(SecondsToDayNumber(n));
        CheckDataOver();
    });
}

void TScheduleManager::SetTickCount(std::int64_t Seconds) {
    Guarded("SetTickCount", [&] {
        // Several passes fall into one second, and this comparison lets the first of them through.
        // Seconds can be skipped when a pass takes long, so handlers must use the value and not
        // count calls. A clock that is set back raises the events as well.
        if (Seconds == FLastSecond) {
            return;
        }
        FLastSecond = Seconds;
        if (FEvents.OnTickCount) {
            FEvents.OnTickCount(Seconds);
        }
        if (FEvents.OnTickCount2) {
            FEvents.OnTickCount2(Seconds);
        }
    });
}

void TScheduleManager::SetToday(std::int64_t Day) {
    Guarded("SetToday", [&] {
        // Stands before the comparison of days, since below it the trim would run only when the
        // day changes.
        SetMemoryClear();
        if (Day == FToday.load()) {
            return;
        }
        // The new day is stored here and in the options before the event, so a handler that asks
        // for today already gets the new value. If the handler throws, the event is not repeated.
        FToday = Day;
        if (FParts.Options != nullptr) {
            FParts.Options->SetToday(static_cast<int>(Day));
        }
        if (FEvents.OnDayChange) {
            FEvents.OnDayChange(Day);
        }
    });
}

void TScheduleManager::SetMemoryClear() {
    Guarded("SetMemoryClear", [&] {
        const std::int64_t now = Now();
        const std::int64_t due = FNextTrim.load();
        if (now < due) {
            return;
        }
        if (FParts.SystemBlocks != nullptr) {
            // The stamp carries the time at which the trim was due, so it has to come before
            // FNextTrim moves on.
            FParts.SystemBlocks->Stamp(wdScheduleManager, due);
        }
        // Counted from now and not from due, so a long delay leads to one trim and not to a
        // series. It is set before the trim, so a failing trim waits for the next interval as
        // well.
        FNextTrim = now + kTrimInterval;
        FParts.TrimWorkingSet();
        if (FParts.Options != nullptr) {
            FParts.Options->WriteDebugState(QStringLiteral("Gabege Clear"));
        }
    });
}

void TScheduleManager::CheckDataOver() {
    if (FParts.Options == nullptr) {
        return;
    }
    const int limit = FParts.Options->GetDataOver();
    bool over = false;
    if (limit >= 1) {
        // Summing a large program folder is slow: at most once a minute, the flag standing in between.
        const std::int64_t steady = FParts.Clock->SteadySeconds();
        if (FLastSizeCheck && steady - *FLastSizeCheck < kSizeCheckInterval) {
            return;
        }
        // Noted before the sum, so a sum that throws is also not tried again until the interval is
        // over.
        FLastSizeCheck = steady;
        // The shift rounds down to whole units of 2^30 bytes: with a limit of 10, a folder of 9.9
        // units gives 9 and is not over, while 10.0 gives 10 and is.
        const qint64 gigabytes = FParts.FolderSize(FParts.Options->GetProgramFolder()) >> 30;
        over = gigabytes >= limit;
    } else {
        // A limit below 1 turns the check off and clears the flag below. Forgetting the last check
        // lets a limit that is set again later be tested at the next pass.
        FLastSizeCheck.reset();
    }
    FParts.Options->SetDataOverState(over);
    if (FParts.SystemBlocks != nullptr) {
        FParts.SystemBlocks->UpdateServerState([&](TKROServerState& State) { State.DataOverFlag = over ? 1 : 0; });
    }
}

} // namespace kro
