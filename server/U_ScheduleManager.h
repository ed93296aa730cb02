#pragma once
// The server's scheduled tasks and daily housekeeping: the operators' tasks (database backup, configuration
// backup, reports, phone-list update, data-module jobs), each run when its next run time comes by starting an
// outside program or raising an event of the data module; and the daily timer that raises the per-second hooks,
// notices the change of day, trims the working set every eight hours and checks the size of the program folder.

#include "common/ScheduleRecords.h"
#include "common/ThreadTimer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

class TApp_Options;
class TSystemInfoBlocks;

// The events that the data module binds; each may be unset. They run on the manager's timer threads.
struct TScheduleEvents {
    // Before each configuration backup: fills the list with "id=name" lines.
    std::function<void(QStringList& List)> OnDeviceList;
    // Raised on each new second with the current seconds value.
    std::function<void(std::int64_t Seconds)> OnTickCount;
    std::function<void(std::int64_t Seconds)> OnTickCount2;
    // The day number changed (the new day number).
    std::function<void(std::int64_t Today)> OnDayChange;
    // By task type: after the program of types 0 to 3 was started; as the work of types 4 to 6. An exception
    // counts as a failed run of the task.
    std::array<std::function<void(const TScheduleTask& Task)>, kScheduleTaskTypes> OnTask;
};

// Starts a program hidden without waiting, with Input on its standard input; the process id, or 0 with the
// reason in ErrorText.
using TStartProgramFunc = std::function<qint64(const QString& FileName, const QStringList& Arguments,
                                               const QByteArray& Input, QString& ErrorText)>;

// What the manager is built with; everything but Options may be left out.
struct TScheduleManagerParts {
    TApp_Options* Options = nullptr;           // program, configuration folders, phone-list settings, Data_over, Today
    TSystemInfoBlocks* SystemBlocks = nullptr; // watchdog stamp of the trim and the data-over flag
    // Local time (LocalTime64: "now" of every schedule) and the steady clock of the folder-size check.
    std::shared_ptr<TTimerClock> Clock;
    TStartProgramFunc StartProgram;                          // StartProgram of CU_SysAPI when unset
    std::function<void()> TrimWorkingSet;                    // gives freed memory back to the system when unset
    std::function<qint64(const QString& Folder)> FolderSize; // bytes of all files below Folder
};

class TScheduleManager {
public:
    // The programs, in the folder of the server's programs (beside KRO_Server unless the settings name another).
    static constexpr const char* kBackupProgram = "KRO_Backup";
    static constexpr const char* kConfigProgram = "Confarch";
    static constexpr const char* kReportProgram = "KRO_Reporter";
    static constexpr const char* kPhoneListProgram = "Tabwright";
    static constexpr const char* kDeviceListFile = "DevList.Dat";
    // Tabwright reads the password from its standard input when its fourth argument is this.
    static constexpr const char* kPasswordFromInput = "-";
    static constexpr std::int64_t kTrimInterval = 8 * 3600;
    // The folder-size walk of the daily timer runs at most this often (steady seconds).
    static constexpr std::int64_t kSizeCheckInterval = 60;

    // Created inactive: the daily timer exists disabled, no task timer. Today := the current day number.
    TScheduleManager(TScheduleEvents Events, TScheduleManagerParts Parts);
    ~TScheduleManager();
    TScheduleManager(const TScheduleManager&) = delete;
    TScheduleManager& operator=(const TScheduleManager&) = delete;

    // The constructor with its failure logged ("ScheduleManager.CreateNew"): none then.
    static std::unique_ptr<TScheduleManager> CreateNew(TScheduleEvents Events, TScheduleManagerParts Parts);

    // True: enables the daily timer, plans the first trim in eight hours and starts the task timer. False: ends
    // both timers for good. The current state again does nothing.
    void SetActive(bool Value);
    bool Active() const { return FActive.load(); }

    // The task list. AddTask and UpdateTask compute the next run time from the current time; UpdateTask of an
    // id that is not in the list, and DeleteTask of one, change nothing.
    void AddTask(const TScheduleTask& Task);
    void UpdateTask(const TScheduleTask& Task);
    void DeleteTask(std::int32_t ID);
    // A copy of the last task with that id.
    std::optional<TScheduleTask> TaskIdOf(std::int32_t ID);
    std::vector<TScheduleTask> Tasks();

    // The next run time of Task after Now (seconds values); repeat kinds 3 and 4 keep theirs. A task whose day
    // or run time is out of range is logged and never runs by itself.
    static void GetNextTime(TScheduleTask& Task, std::int64_t Now);
    // "start/end" of the period a report run at Now covers; empty for the kinds without a period.
    static void GetReportTimeRange(const TScheduleTask& Task, QString& Text, std::int64_t Now);
    // Whole days x 86400 + seconds of the day of a date value.
    static std::int64_t TimeToSec(double DateValue);

    // Start the programs (the caller holds nothing that the program could wait for).
    void Exec_Backup(std::int32_t TaskID);
    void Exec_ConfigBackup(const QStringList& List);
    void Exec_Report(const TScheduleTask& Task, std::int64_t Now);
    void Exec_IPT_IP_Update();

    // One pass over the tasks (the task timer's tick, without its pause).
    void ExecuteTasks();
    // One tick of the daily timer (without its pause).
    void On_DailyTimer();
    std::int64_t Today() const { return FToday.load(); }

private:
    std::int64_t Now() const;
    void RunTask(TScheduleTask& Task, std::int64_t Now);
    // Starts Name of the program folder; false (logged) when it is missing or does not start.
    bool StartOwnProgram(const char* Name, const QStringList& Arguments, const QByteArray& Input, const char* Method,
                         QString* CommandLine = nullptr, QString* Error = nullptr);
    void SetTickCount(std::int64_t Seconds);
    void SetToday(std::int64_t Day);
    void SetMemoryClear();
    void CheckDataOver();
    void FreeTimer();
    void OnTaskTimer(TSimpleThreadTimer& Sender);
    void OnDailyTimerTick(TSimpleThreadTimer& Sender);

    TScheduleEvents FEvents;
    TScheduleManagerParts FParts;

    std::mutex FListLock; // the task list; a pass holds it throughout
    std::vector<TScheduleTask> FTasks;

    std::mutex FStateLock; // SetActive and the timers' life
    std::atomic<bool> FActive{false};
    bool FEnded = false;
    std::unique_ptr<TSimpleThreadTimer> FTaskTimer;
    std::unique_ptr<TSimpleThreadTimer> FDailyTimer; // none while the system had no thread for it
    // Makes the daily timer when there is none; false (logged) when the system has no thread for it.
    bool MakeDailyTimer();

    // Touched by the daily timer's thread (and by tests that tick it by hand).
    std::atomic<std::int64_t> FToday{0};
    std::atomic<std::int64_t> FNextTrim{0};
    std::int64_t FLastSecond = 0;
    std::optional<std::int64_t> FLastSizeCheck; // steady second of the last folder-size walk
};

} // namespace kro
