/*
 * Tests the schedule manager: when a task is due next, which span of time a report covers, how the
 * task list changes, and what happens when tasks run. The table tests call static methods with an
 * explicit time. The fixture tests build a manager over real options, a hand-moved clock and
 * recording events, then call ExecuteTasks or On_DailyTimer themselves, so time passes only when a
 * test moves the clock. Programs are replaced by recorders whose arguments and input are read
 * back. The last test alone activates the manager and lets its own timers run tasks.
 */
#include "server/U_ScheduleManager.h"

#include "server/U_AppOptions.h"
#include "server/U_SystemInfo.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "testing/ArgRecorder.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kro {
namespace {

// The due time expected for a task whose schedule is refused. As the largest 64-bit value it lies
// after any time the clock can show, so such a task does not come due.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// A field of a packed record as a value: the test macros take references, which a packed field cannot give.
template <typename T> T Copy(T Value) {
    return Value;
}

// Seconds value of a local date and time.
std::int64_t Sec(int Y, int M, int D, int H = 0, int N = 0, int S = 0) {
    return DateToDayNumber(QDate(Y, M, D)) * SecsPerDay + H * 3600 + N * 60 + S;
}

// Makes a seconds value readable in failure messages.
QString Text(std::int64_t Seconds) {
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), IntToDateTime(Seconds));
}

// A clock moved by hand: local time and the steady seconds apart.
class HandClock : public TTimerClock {
public:
    std::int64_t SteadySeconds() override { return Steady.load(); }
    std::int64_t LocalTime64() override { return Local.load(); }
    std::atomic<std::int64_t> Steady{1000};
    std::atomic<std::int64_t> Local{Sec(2024, 5, 15, 10)};
};

// Builds a task without a due time. AddTask plans it from the clock, so a test must set
// Clock->Local before adding the task, not after.
TScheduleTask MakeTask(std::int32_t ID, std::uint8_t Type, std::uint8_t Kind, std::int32_t Day, std::int32_t RunTime,
                       const QString& Name = QStringLiteral("task")) {
    TScheduleTask t{};
    t.ID = ID;
    t.TaskType = Type;
    t.ScheduleType = Kind;
    t.DayOfWeek = Day;
    t.RunTime = RunTime;
    t.Manager01 = -1;
    t.Manager02 = -1;
    t.SetName(Name);
    return t;
}

// Checks GetNextTime against fixed dates. The result lies strictly after Now: a daily task asked
// at exactly 03:00 gets 03:00 of the next day. Weekly days run from 1 for Monday to 7 for Sunday.
TEST(ScheduleManagerTimes, NextRunTime) {
    // Monthly day 32 stands for the last day of the month and is fitted to its length: 29 February
    // in 2024, 28 in 2023. Days 29 to 31 are not fitted but run over into the next month: day 31
    // planned on 10 April gives 1 May, and day 31 planned after its time on 31 May gives 1 July,
    // the "31st" of June.
    const struct {
        const char* Name;
        std::uint8_t Kind;
        std::int32_t Day;
        std::int32_t RunTime;
        std::int64_t Now;
        std::int64_t Expected;
    } cases[] = {
        {"daily before its time", skDaily, 0, 3 * 3600, Sec(2024, 5, 15, 2, 59, 59), Sec(2024, 5, 15, 3)},
        {"daily exactly at its time", skDaily, 0, 3 * 3600, Sec(2024, 5, 15, 3), Sec(2024, 5, 16, 3)},
        {"daily over the year end", skDaily, 0, 0, Sec(2024, 12, 31, 23, 59, 59), Sec(2025, 1, 1)},
        {"daily into a leap day", skDaily, 0, 60, Sec(2024, 2, 28, 12), Sec(2024, 2, 29, 0, 1)},
        {"weekly Sunday from a Wednesday", skWeekly, 7, 3600, Sec(2024, 5, 15, 10), Sec(2024, 5, 19, 1)},
        {"weekly Monday past its time", skWeekly, 1, 9 * 3600, Sec(2024, 5, 13, 10), Sec(2024, 5, 20, 9)},
        {"weekly Sunday over the year end", skWeekly, 7, 0, Sec(2024, 12, 30, 8), Sec(2025, 1, 5)},
        {"weekly on Sunday after its time", skWeekly, 7, 3600, Sec(2024, 5, 19, 2), Sec(2024, 5, 26, 1)},
        {"day 32 in a leap February", skMonthly, 32, 0, Sec(2024, 2, 10), Sec(2024, 2, 29)},
        {"day 32 in a common February", skMonthly, 32, 0, Sec(2023, 2, 10), Sec(2023, 2, 28)},
        {"day 32 past the leap day", skMonthly, 32, 3600, Sec(2024, 2, 29, 2), Sec(2024, 3, 31, 1)},
        {"day 32 over the year end", skMonthly, 32, 22 * 3600, Sec(2024, 12, 31, 23), Sec(2025, 1, 31, 22)},
        {"day 32 past a 30-day month", skMonthly, 32, 0, Sec(2024, 4, 30, 1), Sec(2024, 5, 31)},
        {"day 31 of a 30-day month", skMonthly, 31, 0, Sec(2024, 4, 10), Sec(2024, 5, 1)},
        {"day 31 past a 31-day month", skMonthly, 31, 0, Sec(2024, 5, 31, 1), Sec(2024, 7, 1)},
        {"day 31 in the month after", skMonthly, 31, 0, Sec(2024, 5, 1, 0, 0, 1), Sec(2024, 5, 31)},
        {"day 29 in a common February", skMonthly, 29, 0, Sec(2023, 2, 5), Sec(2023, 3, 1)},
        {"day 29 in a leap February", skMonthly, 29, 0, Sec(2024, 2, 5), Sec(2024, 2, 29)},
        {"day 30 in a leap February", skMonthly, 30, 0, Sec(2024, 2, 5), Sec(2024, 3, 1)},
        {"day 15 over the year end", skMonthly, 15, 7200, Sec(2024, 12, 20), Sec(2025, 1, 15, 2)},
        {"day 1 exactly at its time", skMonthly, 1, 0, Sec(2024, 3, 1), Sec(2024, 4, 1)},
        {"weekly day 0", skWeekly, 0, 0, Sec(2024, 5, 15), kNever},
        {"weekly day 8", skWeekly, 8, 0, Sec(2024, 5, 15), kNever},
        {"monthly day 33", skMonthly, 33, 0, Sec(2024, 5, 15), kNever},
        {"monthly day 0", skMonthly, 0, 0, Sec(2024, 5, 15), kNever},
        {"run time of a whole day", skDaily, 0, 86400, Sec(2024, 5, 15), kNever},
        {"negative run time", skDaily, 0, -1, Sec(2024, 5, 15), kNever},
        {"unknown kind", 9, 1, 0, Sec(2024, 5, 15), kNever},
        {"manually keeps its time", skManually, 1, 0, Sec(2024, 5, 15), 12345},
        {"manually complete keeps its time", skManuallyComplete, 1, 0, Sec(2024, 5, 15), 12345},
    };
    test::TempHome home;
    for (const auto& c : cases) {
        TScheduleTask t = MakeTask(1, ttReport, c.Kind, c.Day, c.RunTime);
        // A recognisable old value shows the two outcomes apart: the manual kinds must leave 12345
        // untouched, while a refused schedule must overwrite it with kNever.
        t.NextRunTime = 12345;
        TScheduleManager::GetNextTime(t, c.Now);
        EXPECT_EQ(Copy(t.NextRunTime), c.Expected)
            << c.Name << ": " << Text(t.NextRunTime).toStdString() << " instead of " << Text(c.Expected).toStdString();
    }
    // Refused tasks say why.
    EXPECT_TRUE(test::DailyLogText().contains("day of the month 33 is not 1 to 32"));
}

// Checks the "start/end" text in seconds that a report is given, where the end is the time of the
// run. Daily goes back one day and weekly seven. Monthly day 32 starts at midnight on the first of
// the current month, and the other monthly days go back one calendar month, cut to the shorter
// month: 31 March 05:00 gives 29 February 05:00.
TEST(ScheduleManagerTimes, ReportTimeRange) {
    const struct {
        const char* Name;
        std::uint8_t Kind;
        std::int32_t Day;
        std::int64_t Now;
        std::int64_t Start; // -1: no range
    } cases[] = {
        {"daily", skDaily, 0, Sec(2024, 3, 1, 2), Sec(2024, 2, 29, 2)},
        {"weekly", skWeekly, 1, Sec(2025, 1, 3, 4, 5, 6), Sec(2024, 12, 27, 4, 5, 6)},
        {"day 32 from the first of the month", skMonthly, 32, Sec(2024, 2, 29, 23), Sec(2024, 2, 1)},
        {"one month back", skMonthly, 15, Sec(2024, 3, 15, 1, 2, 3), Sec(2024, 2, 15, 1, 2, 3)},
        {"one month back into a shorter month", skMonthly, 31, Sec(2024, 3, 31, 5), Sec(2024, 2, 29, 5)},
        {"one month back over the year end", skMonthly, 10, Sec(2024, 1, 10), Sec(2023, 12, 10)},
        {"manually", skManually, 0, Sec(2024, 1, 10), -1},
        {"manually complete", skManuallyComplete, 0, Sec(2024, 1, 10), -1},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that the manual kinds prove the text is cleared and not merely left
        // alone.
        QString text = QStringLiteral("old");
        TScheduleManager::GetReportTimeRange(MakeTask(1, ttReport, c.Kind, c.Day, 0), text, c.Now);
        // A start of -1 in the table means an empty text is expected, not a range with a negative
        // start.
        const QString want = c.Start < 0 ? QString() : QStringLiteral("%1/%2").arg(c.Start).arg(c.Now);
        EXPECT_EQ(text, want) << c.Name;
    }
}

TEST(ScheduleManagerTimes, TimeToSec) {
    // The 900 milliseconds are dropped, not rounded up: 01:02:03.900 counts as 3600 + 120 + 3 =
    // 3723 seconds. The other term is 36526 days of 86400 seconds, so day 0 is 30 December 1899.
    EXPECT_EQ(TScheduleManager::TimeToSec(ToDateValue(QDate(2000, 1, 1), QTime(1, 2, 3, 900))), 3155846400 + 3723);
    EXPECT_EQ(TScheduleManager::TimeToSec(ToDateValue(QDate(2024, 2, 29), QTime(23, 59, 59))),
              Sec(2024, 2, 29, 23, 59, 59));
}

// A manager over options in a home folder whose name holds a blank, with a clock moved by hand and the events
// recorded.
class ScheduleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The options are built over this block, so it has to be zeroed first; each test then
        // starts from the same empty settings.
        std::memset(&FBlock, 0, sizeof(FBlock));
        Options =
            std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("Kro Home/KRO_Server")), HomeFolder());
        Options->SetDebug(true);
    }
    // Ends the manager while the options, the clock and the recording members its events write to
    // still exist.
    void TearDown() override { Manager.reset(); }

    QString HomeFolder() const { return FHome.FilePath(QStringLiteral("Kro Home")); }
    QString Program(const char* Name) const { return QDir(HomeFolder()).filePath(QLatin1String(Name)); }

    // Events that note what the manager calls. Each task slot captures its own index, so a
    // recorded run tells which slot fired, independent of the type stored in the task.
    TScheduleEvents RecordingEvents() {
        TScheduleEvents e;
        for (int type = 0; type < kScheduleTaskTypes; ++type) {
            e.OnTask[static_cast<std::size_t>(type)] = [this, type](const TScheduleTask& Task) {
                std::lock_guard lock(FLock);
                // Recorded before the throw below, so a failing run still shows up in Runs. The
                // kind is copied here because the manager changes a manual task's kind after the
                // event.
                Runs.push_back({type, Task.ID, Task.ScheduleType});
                FRan.notify_all();
                if (Task.ID == FailingTask) {
                    throw std::runtime_error("handler failed");
                }
            };
        }
        // These two entries are what the config backup is expected to write as the lines of
        // DevList.Dat.
        e.OnDeviceList = [](QStringList& List) {
            List << QStringLiteral("1001=Core A") << QStringLiteral("1003=Edge 3");
        };
        // The day and tick lists are filled without FLock. A test may read them only where it
        // calls On_DailyTimer itself, on its own thread.
        e.OnDayChange = [this](std::int64_t Day) { DayChanges.push_back(Day); };
        e.OnTickCount = [this](std::int64_t S) { Ticks.push_back(S); };
        e.OnTickCount2 = [this](std::int64_t S) { Ticks2.push_back(S); };
        return e;
    }

    // Creates the manager from the caller's parts, with the fixture's options and clock put in
    // over whatever the caller set there. Creation reads the clock for today and for the first
    // trim, so tests that depend on either set Clock->Local first.
    void Make(TScheduleManagerParts Parts = {}) {
        Parts.Options = Options.get();
        Parts.Clock = Clock;
        Manager = TScheduleManager::CreateNew(RecordingEvents(), std::move(Parts));
        ASSERT_NE(Manager, nullptr);
    }

    // One call of a task event. The defaulted comparison lets a whole list be compared at once,
    // which checks the order of the runs too.
    struct Run {
        int Type;
        std::int32_t ID;
        std::uint8_t Kind;
        bool operator==(const Run&) const = default;
    };
    // Hands over the runs and leaves the list empty, so each expectation covers just the runs
    // since the previous call.
    std::vector<Run> TakeRuns() {
        std::lock_guard lock(FLock);
        return std::exchange(Runs, {});
    }
    // Waits for runs made by the manager's own timers. The count is checked under the lock before
    // and after each wake-up, so a run that came before the wait is not missed. After 30 seconds
    // it gives up and returns false instead of hanging.
    bool WaitForRuns(std::size_t Count) {
        std::unique_lock lock(FLock);
        return FRan.wait_for(lock, std::chrono::seconds(30), [&] { return Runs.size() >= Count; });
    }

    test::TempHome FHome;
    TAppConfigData FBlock;
    std::unique_ptr<TApp_Options> Options;
    std::shared_ptr<HandClock> Clock = std::make_shared<HandClock>();
    std::mutex FLock;
    std::condition_variable FRan;
    std::vector<Run> Runs;
    // The id whose event throws after being recorded; -1 matches no task used here.
    std::int32_t FailingTask = -1;
    std::vector<std::int64_t> DayChanges;
    std::vector<std::int64_t> Ticks;
    std::vector<std::int64_t> Ticks2;
    // Declared last, hence destroyed first, because its events capture this fixture and it was
    // given a bare pointer to Options.
    std::unique_ptr<TScheduleManager> Manager;
};

// Ids need not be unique, and the commands treat duplicates differently: lookup and update take
// the last task with the id, delete takes the first. Tasks 5, 6, 5 therefore become 6 and the
// changed 5 after one delete.
TEST_F(ScheduleManagerTest, TaskListKeepsIdsAsCommandsChangeThem) {
    Make();
    // One second before the earliest run time, so all three tasks are planned for this same day.
    Clock->Local = Sec(2024, 5, 15, 2, 59, 59);
    Manager->AddTask(MakeTask(5, ttJob4, skDaily, 0, 3 * 3600, QStringLiteral("first")));
    Manager->AddTask(MakeTask(6, ttJob4, skDaily, 0, 4 * 3600));
    Manager->AddTask(MakeTask(5, ttJob4, skDaily, 0, 5 * 3600, QStringLiteral("second")));
    EXPECT_EQ(Manager->TaskIdOf(5)->Name(), QStringLiteral("second")); // the last one with the id
    EXPECT_EQ(Copy(Manager->TaskIdOf(6)->NextRunTime), Sec(2024, 5, 15, 4));
    EXPECT_FALSE(Manager->TaskIdOf(7).has_value());

    // A change replaces the whole record of the last task with the id and plans it from now.
    Clock->Local = Sec(2024, 5, 15, 6);
    TScheduleTask change = MakeTask(5, ttReport, skWeekly, 7, 0, QStringLiteral("changed"));
    // A due time already long past must not survive the update. Planned from Wednesday 15 May
    // 06:00, a weekly task for day 7 at midnight comes out as Sunday 19 May.
    change.NextRunTime = 1;
    Manager->UpdateTask(change);
    auto tasks = Manager->Tasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].Name(), QStringLiteral("first"));
    EXPECT_EQ(tasks[2].Name(), QStringLiteral("changed"));
    EXPECT_EQ(Copy(tasks[2].TaskType), ttReport);
    EXPECT_EQ(Copy(tasks[2].NextRunTime), Sec(2024, 5, 19));
    // An update with an unknown id is dropped; it does not add a task.
    Manager->UpdateTask(MakeTask(99, ttReport, skDaily, 0, 0));
    EXPECT_EQ(Manager->Tasks().size(), 3u);

    // A delete removes the first task with the id; an unknown id changes nothing.
    Manager->DeleteTask(5);
    tasks = Manager->Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1].Name(), QStringLiteral("changed"));
    Manager->DeleteTask(99);
    EXPECT_EQ(Manager->Tasks().size(), 2u);
}

// Follows the tasks through several passes. A pass runs what is due, then either plans the next
// time from the present clock or, for a manual task, moves it to the complete kind, so the pass
// after it finds nothing to do.
TEST_F(ScheduleManagerTest, PassRunsDueTasksOnceAndPlansTheNext) {
    Make();
    // One second short of 03:00 keeps the daily task out of the first pass, which leaves the
    // manual task as the one run expected there.
    Clock->Local = Sec(2024, 5, 15, 2, 59, 59);
    Manager->AddTask(MakeTask(1, ttJob4, skDaily, 0, 3 * 3600));
    Manager->AddTask(MakeTask(2, ttJob5, skManually, 0, 0));
    Manager->AddTask(MakeTask(3, ttDatabaseBackup, skManuallyComplete, 0, 0));
    Manager->AddTask(MakeTask(4, 9, skManually, 0, 0)); // an unknown type runs nothing

    // The manual task runs at the first pass, its event still seeing kind 3, and then stays at kind 4.
    Manager->ExecuteTasks();
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttJob5, 2, skManually}}));
    EXPECT_EQ(Copy(Manager->TaskIdOf(2)->ScheduleType), skManuallyComplete);
    // The task of unknown type is moved on as well although no event fired for it, so it does not
    // come up again at each pass.
    EXPECT_EQ(Copy(Manager->TaskIdOf(4)->ScheduleType), skManuallyComplete);
    Manager->ExecuteTasks();
    EXPECT_TRUE(TakeRuns().empty());

    // The daily task at its time, once.
    Clock->Local = Sec(2024, 5, 15, 3);
    Manager->ExecuteTasks();
    // The second pass at the same second must be idle, because the first has already moved the due
    // time to 16 May 03:00.
    Manager->ExecuteTasks();
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttJob4, 1, skDaily}}));
    EXPECT_EQ(Copy(Manager->TaskIdOf(1)->NextRunTime), Sec(2024, 5, 16, 3));

    // The clock set back: nothing runs until the planned time comes again, and missed days are not made up.
    Clock->Local = Sec(2024, 5, 14, 12);
    Manager->ExecuteTasks();
    EXPECT_TRUE(TakeRuns().empty());
    // The due time of 16 May 03:00 is now more than three days past. One run covers it, and the
    // next is planned from the present clock: 19 May 08:00 is after 03:00, so 20 May follows.
    Clock->Local = Sec(2024, 5, 19, 8);
    Manager->ExecuteTasks();
    Manager->ExecuteTasks();
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttJob4, 1, skDaily}}));
    EXPECT_EQ(Copy(Manager->TaskIdOf(1)->NextRunTime), Sec(2024, 5, 20, 3));

    // A task of kind 4 runs only once a command changes it.
    TScheduleTask again = *Manager->TaskIdOf(3);
    again.ScheduleType = skManually;
    Manager->UpdateTask(again);
    Manager->ExecuteTasks();
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttDatabaseBackup, 3, skManually}}));
}

// An exception from one task's event must not stop the tasks behind it, and the failed task is
// planned for the next day like any other instead of being retried at once.
TEST_F(ScheduleManagerTest, AFailedRunIsLoggedAndThePassGoesOn) {
    Make();
    Clock->Local = Sec(2024, 5, 15, 9);
    FailingTask = 1;
    Manager->AddTask(MakeTask(1, ttJob4, skDaily, 0, 10 * 3600));
    Manager->AddTask(MakeTask(2, ttJob5, skDaily, 0, 10 * 3600));
    // The tasks are added at 09:00 and the clock moved afterwards. Added at exactly 10:00 they
    // would be planned for the next day and this pass would run nothing.
    Clock->Local = Sec(2024, 5, 15, 10);
    Manager->ExecuteTasks();
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttJob4, 1, skDaily}, {ttJob5, 2, skDaily}}));
    EXPECT_EQ(Copy(Manager->TaskIdOf(1)->NextRunTime), Sec(2024, 5, 16, 10));
    EXPECT_TRUE(test::DailyLogText().contains("Debug : Error : Exec_Report - handler failed"));
}

// Runs the four program-starting types in one pass and compares what each program received. Blanks
// in the home folder, the cfg folder and the user name check that each argument arrives whole.
TEST_F(ScheduleManagerTest, EachTaskTypeStartsItsProgramWithItsArguments) {
    for (const char* name : {TScheduleManager::kBackupProgram, TScheduleManager::kConfigProgram,
                             TScheduleManager::kReportProgram, TScheduleManager::kPhoneListProgram}) {
        ASSERT_TRUE(test::InstallArgRecorder(Program(name))) << name;
    }
    const QString cfg = HomeFolder() + QStringLiteral("/Cfg with blanks/");
    Options->SetCfgFolder(cfg);
    // The blank, the colon and the non-ASCII letter check that the password reaches the program's
    // input unchanged as UTF-8.
    const QString password = QStringLiteral("p@ss word:\u00e9");
    Options->SetIPTServerType(2);
    Options->SetIPTServerIP(QStringLiteral("10.1.2.3"));
    Options->SetIPTUserID(QStringLiteral("phone admin"));
    Options->SetIPTUserPW(password);
    Make();

    const std::int64_t now = Sec(2024, 3, 31, 5);
    // One minute early, so that the monthly task is planned for 05:00 today. Added at 05:00 sharp,
    // day 31 would be counted into April and come out as 1 May.
    Clock->Local = now - 60;
    Manager->AddTask(MakeTask(11, ttBackupProgram, skManually, 0, 0));
    Manager->AddTask(MakeTask(12, ttConfigBackup, skManually, 0, 0));
    Manager->AddTask(MakeTask(13, ttReport, skMonthly, 31, 5 * 3600));
    Manager->AddTask(MakeTask(14, ttPhoneList, skManually, 0, 0));
    Clock->Local = now;
    Manager->ExecuteTasks();
    // The runs come in the order of the task list, with manual and timed tasks mixed.
    EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttBackupProgram, 11, skManually},
                                            {ttConfigBackup, 12, skManually},
                                            {ttReport, 13, skMonthly},
                                            {ttPhoneList, 14, skManually}}));

    // The recorders are programs of their own, so their results are waited for here and below
    // instead of being read straight away.
    const auto backup = test::WaitForRecordedRuns(Program(TScheduleManager::kBackupProgram), 1);
    ASSERT_EQ(backup.size(), 1u);
    EXPECT_EQ(backup[0].Arguments, QStringList{"11"});

    const auto sorter = test::WaitForRecordedRuns(Program(TScheduleManager::kConfigProgram), 1);
    ASSERT_EQ(sorter.size(), 1u);
    EXPECT_EQ(sorter[0].Arguments, (QStringList{"--", cfg, cfg + "DevList.Dat"}));
    QFile list(cfg + "DevList.Dat");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("1001=Core A\n1003=Edge 3\n"));

    // The report gets the task id and its time range. One month back from 31 March 05:00 is cut to
    // 29 February 05:00.
    const auto report = test::WaitForRecordedRuns(Program(TScheduleManager::kReportProgram), 1);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].Arguments,
              (QStringList{"--", "13", QStringLiteral("%1/%2").arg(Sec(2024, 2, 29, 5)).arg(now)}));

    // The phone-list updater reads the password from its input; it is in no argument and in no log line.
    const auto phone = test::WaitForRecordedRuns(Program(TScheduleManager::kPhoneListProgram), 1);
    ASSERT_EQ(phone.size(), 1u);
    // A lone "-" stands where the password would be; the other values are the server type, address
    // and user set above.
    EXPECT_EQ(phone[0].Arguments, (QStringList{"--", "2", "10.1.2.3", "phone admin", "-"}));
    EXPECT_EQ(phone[0].Input, password.toUtf8() + '\n');
    FlushExceptionLog();
    const QByteArray log = test::DailyLogText();
    // The stamp is the hand clock's time of the run, month before day.
    EXPECT_TRUE(log.contains("Run Tabwright : 03.31 05:00:00 [")) << log.toStdString();
    EXPECT_TRUE(log.contains("Run Report : 03.31 05:00:00 [")) << log.toStdString();
    EXPECT_FALSE(log.contains(password.toUtf8()));
    // The start of the password is looked for as well: the full search would miss a log line in
    // which the last letter was encoded differently.
    EXPECT_FALSE(log.contains("p@ss"));
}

// Checks where programs are looked for: beside the server's executable by default, in ProgramDir
// when the settings name one, and under the home folder when ProgramDir is relative. "tools" thus
// becomes a folder in the home, not in install/bin.
TEST_F(ScheduleManagerTest, ProgramsAreStartedFromTheServersProgramFolderOrTheOneTheSettingsName) {
    const QString bin = FHome.FilePath(QStringLiteral("install/bin"));
    const QString other = FHome.FilePath(QStringLiteral("other programs"));
    struct Case {
        QByteArray Ini;
        QString Expected;
    };
    const std::vector<Case> cases = {
        {"", bin + QLatin1Char('/')},
        {"[Init]\nProgramDir=" + QFile::encodeName(other) + "\n", other + QLatin1Char('/')},
        {"[Init]\nProgramDir=tools\n", HomeFolder() + QStringLiteral("/tools/")},
    };
    for (const Case& c : cases) {
        QFile ini(QDir(HomeFolder()).filePath(QStringLiteral("KRO_SVC.INI")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(c.Ini);
        ini.close();
        // The manager goes before the options it points to. The options are then built anew, after
        // the INI file is written, so that they take up this case's setting.
        Manager.reset();
        Options.reset();
        Options =
            std::make_unique<TApp_Options>(FBlock, QDir(bin).filePath(QStringLiteral("KRO_Server")), HomeFolder());
        EXPECT_EQ(Options->GetProgramsFolder(), c.Expected) << c.Ini.toStdString();
        // The home stays the program folder of the settings.
        EXPECT_EQ(Options->GetProgramFolder(), HomeFolder() + QLatin1Char('/'));
        ASSERT_TRUE(QDir().mkpath(c.Expected));
        const QString program = c.Expected + QLatin1String(TScheduleManager::kReportProgram);
        ASSERT_TRUE(test::InstallArgRecorder(program));
        Make();
        Clock->Local = Sec(2024, 5, 15, 10);
        // Called directly with a task that is in no list, because only the choice of folder
        // matters here and no planning is needed.
        Manager->Exec_Report(MakeTask(31, ttReport, skDaily, 0, 10 * 3600), Clock->Local);
        const auto runs = test::WaitForRecordedRuns(program, 1);
        ASSERT_EQ(runs.size(), 1u) << c.Ini.toStdString();
        // The id follows the leading "--". Reading it with value() gives an empty string for a
        // shorter list, so the check fails cleanly instead of reading out of range.
        EXPECT_EQ(runs[0].Arguments.value(1), QStringLiteral("31"));
    }
}

// No recorder is installed, so both programs are missing. Two tasks on two days give four events
// and two log lines for each program, and the next run is still planned for 17 May.
TEST_F(ScheduleManagerTest, AMissingProgramIsLoggedAtEachRunAndTheTaskKeepsItsSchedule) {
    Make();
    Clock->Local = Sec(2024, 5, 15, 9);
    Manager->AddTask(MakeTask(21, ttReport, skDaily, 0, 10 * 3600));
    Manager->AddTask(MakeTask(22, ttBackupProgram, skDaily, 0, 10 * 3600));
    for (int day = 15; day <= 16; ++day) {
        Clock->Local = Sec(2024, 5, day, 10);
        Manager->ExecuteTasks();
    }
    // The done events still follow each run.
    EXPECT_EQ(TakeRuns().size(), 4u);
    EXPECT_EQ(Copy(Manager->TaskIdOf(21)->NextRunTime), Sec(2024, 5, 17, 10));
    const QByteArray log = test::DailyLogText();
    EXPECT_EQ(log.count(("File Not Found " + Program(TScheduleManager::kReportProgram)).toUtf8()), 2);
    EXPECT_EQ(log.count(("File Not Found " + Program(TScheduleManager::kBackupProgram)).toUtf8()), 2);
}

// Drives On_DailyTimer by hand through its separate duties: second ticks, day change, trimming and
// the folder size check, each with its own condition for acting.
TEST_F(ScheduleManagerTest, DailyTimerTicksSecondsDaysTrimsAndChecksTheFolderSize) {
    // Blocks with unique names keep this test apart from others that may run at the same time.
    auto blocks = std::make_unique<TSystemInfoBlocks>(
        false, [] { return std::int64_t(0); }, test::UniqueBlockName("WatchDogFlag"),
        test::UniqueBlockName("KROServerState"));
    std::atomic<int> trims{0};
    std::atomic<int> walks{0};
    std::atomic<qint64> size{qint64(3) << 30};
    TScheduleManagerParts parts;
    parts.SystemBlocks = blocks.get();
    parts.TrimWorkingSet = [&] { ++trims; };
    parts.FolderSize = [&](const QString& Folder) {
        EXPECT_EQ(Folder, Options->GetProgramFolder());
        ++walks;
        return size.load();
    };
    // Set before Make because creation fixes the first trim: 23:59:58 plus eight hours is 07:59:58
    // on 29 February.
    Clock->Local = Sec(2024, 2, 28, 23, 59, 58);
    Make(parts);
    EXPECT_EQ(Manager->Today(), DateToDayNumber(QDate(2024, 2, 28)));
    EXPECT_EQ(Options->GetToday(), DateToDayNumber(QDate(2024, 2, 28)));

    // Seconds: the hooks once per new second.
    Manager->On_DailyTimer();
    Manager->On_DailyTimer();
    Clock->Local = Clock->Local + 1;
    Manager->On_DailyTimer();
    EXPECT_EQ(Ticks, (std::vector<std::int64_t>{Sec(2024, 2, 28, 23, 59, 58), Sec(2024, 2, 28, 23, 59, 59)}));
    EXPECT_EQ(Ticks2, Ticks);
    EXPECT_TRUE(DayChanges.empty());

    // The day change into the leap day, once, and the block's today with it.
    Clock->Local = Sec(2024, 2, 29);
    Manager->On_DailyTimer();
    Manager->On_DailyTimer();
    EXPECT_EQ(DayChanges, (std::vector<std::int64_t>{DateToDayNumber(QDate(2024, 2, 29))}));
    EXPECT_EQ(Options->GetToday(), DateToDayNumber(QDate(2024, 2, 29)));

    // The working set is trimmed eight hours after creation, then every eight hours; the watchdog holds the
    // due time of the run.
    EXPECT_EQ(trims.load(), 0);
    Clock->Local = Sec(2024, 2, 29, 7, 59, 58);
    Manager->On_DailyTimer();
    EXPECT_EQ(trims.load(), 1);
    EXPECT_EQ(Copy(blocks->WatchDog()->Entries[wdScheduleManager].Time), Sec(2024, 2, 29, 7, 59, 58));
    // One second short of the next eight hours, so the count must stay at 1.
    Clock->Local = Sec(2024, 2, 29, 15, 59, 57);
    Manager->On_DailyTimer();
    EXPECT_EQ(trims.load(), 1);
    Clock->Local = Sec(2024, 2, 29, 15, 59, 58);
    Manager->On_DailyTimer();
    EXPECT_EQ(trims.load(), 2);

    // Without a data-over limit the folder is never walked and the flag is off.
    EXPECT_EQ(walks.load(), 0);
    EXPECT_FALSE(Options->GetDataOverState());
    EXPECT_EQ(Copy(blocks->ServerStateSnapshot()->DataOverFlag), 0);

    // With one, the folder is walked at most once a minute of the steady clock.
    const struct {
        int Limit;
        std::int64_t SteadyStep;
        qint64 Size;
        int Walks;
        bool Over;
    } steps[] = {
        {2, 0, qint64(3) << 30, 1, true},         {2, 59, qint64(1) << 30, 1, true}, {2, 1, qint64(1) << 30, 2, false},
        {2, 30, (qint64(2) << 30) - 1, 2, false}, {2, 30, qint64(2) << 30, 3, true}, {0, 0, qint64(9) << 30, 3, false},
        {1, 0, qint64(1) << 30, 4, true},
    };
    for (const auto& s : steps) {
        Options->SetDataOver(s.Limit);
        // Just the steady clock moves. The local time stands still here, so the check does not
        // depend on a new second having begun.
        Clock->Steady = Clock->Steady + s.SteadyStep;
        size = s.Size;
        Manager->On_DailyTimer();
        EXPECT_EQ(walks.load(), s.Walks) << s.Limit << " " << s.SteadyStep;
        EXPECT_EQ(Options->GetDataOverState(), s.Over) << s.Limit << " " << s.SteadyStep;
        EXPECT_EQ(Copy(blocks->ServerStateSnapshot()->DataOverFlag), s.Over ? 1 : 0);
    }
    // Must happen before this function returns: the manager was given the blocks and callbacks
    // that refer to local variables, and these are gone by the time TearDown runs.
    Manager.reset();
}

// Uses the manager's real timers. Deactivation is final: a later SetActive(true) leaves the
// manager inactive, so a new one has to be created to start again.
TEST_F(ScheduleManagerTest, ActivationStartsTheTimersAndDeactivationEndsThemForGood) {
    test::RunOffMainThread([&] {
        Make();
        Clock->Local = Sec(2024, 5, 15, 9);
        Manager->AddTask(MakeTask(31, ttJob4, skManually, 0, 0));
        // Inactive: nothing runs by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(TakeRuns().empty());

        Manager->SetActive(true);
        EXPECT_TRUE(Manager->Active());
        // The manual task is due at the first pass, so one run shows that the timers work without
        // the clock being moved.
        ASSERT_TRUE(WaitForRuns(1));
        EXPECT_EQ(TakeRuns(), (std::vector<Run>{{ttJob4, 31, skManually}}));

        Manager->SetActive(false);
        EXPECT_FALSE(Manager->Active());
        Manager->SetActive(true);
        EXPECT_FALSE(Manager->Active());
        // The task has run and is at the complete kind, which would keep it quiet anyway. Making
        // it due again gives the empty list below its meaning: a timer still alive would run it.
        TScheduleTask again = *Manager->TaskIdOf(31);
        again.ScheduleType = skManually;
        Manager->UpdateTask(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(TakeRuns().empty());
        // Ends the manager on the thread that created it, before the function handed to
        // RunOffMainThread returns.
        Manager.reset();
    });
}

} // namespace
} // namespace kro
