/*
 * Checks the time-window test, the weekday and second-of-day arithmetic, and the task object
 * around a firmware task record. The task tests pass a record to TThreadSafeTaskData, change it
 * through the setters and counters, and read the outcome back through CopyRecord and GetDevices.
 * The last test does this from eight threads at once.
 */
#include "server/CU_ThreadSafe.h"

#include "server/U_FirmwareUpgrader3.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cstring>
#include <thread>

namespace kro::test {
namespace {

TEST(FirmwareTaskWindow, OpensAsTheTableSays) {
    // A -1 at either end opens the window all day: -1..3600 is still open at 50000. Both ends are
    // inclusive, and a start later than the end wraps past midnight, so 82800..3600 is open at
    // 82800, 0 and 3600 but closed at 3601.
    const struct {
        std::int32_t Start, End, t;
        bool Open;
    } cases[] = {
        {-1, -1, 0, true},
        {-1, -1, 86399, true},
        {-1, 3600, 50000, true},
        {7200, -1, 0, true},
        {7200, 10800, 7199, false},
        {7200, 10800, 7200, true},
        {7200, 10800, 10800, true},
        {7200, 10800, 10801, false},
        {82800, 3600, 82799, false},
        {82800, 3600, 82800, true},
        {82800, 3600, 0, true},
        {82800, 3600, 3600, true},
        {82800, 3600, 3601, false},
        {0, 0, 0, true},
        {0, 0, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InTimeWindow(c.Start, c.End, c.t), c.Open) << c.Start << ".." << c.End << " at " << c.t;
    }
}

TEST(FirmwareTaskWindow, SecondOfDayAndWeekday) {
    const std::int64_t monday = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 14)) * 86400;
    for (int d = 0; d < 14; ++d) {
        // Probes the last second of each day, where a rounding slip would already give the next
        // weekday; Monday is 1 and Sunday 7.
        EXPECT_EQ(DayOfWeek(monday + d * 86400 + 86399), d % 7 + 1);
        EXPECT_EQ(SecondOfDay(monday + d * 86400 + 4321), 4321);
    }
    EXPECT_EQ(DayOfWeek(0), 6) << "1899-12-30 was a Saturday";
}

TEST(ThreadSafeTaskData, TakesTheRecordAfreshAndCopiesItWhole) {
    TFirmwareTaskRec sent;
    // Non-zero filler in every byte exposes any field the constructor should reset but leaves as
    // sent.
    std::memset(&sent, 0xA5, sizeof(sent));
    sent.TaskID = 42;
    sent.DeviceCount = 3;
    sent.ChangeTime = 0x0102030405060708;
    TThreadSafeTaskData task(sent);
    TFirmwareTaskRec rec = task.CopyRecord();
    EXPECT_EQ(+rec.TaskID, 42);
    EXPECT_EQ(+rec.TaskState, 1);
    EXPECT_EQ(+rec.Paused, 0);
    EXPECT_EQ(+rec.DeviceArray, 0u);
    EXPECT_EQ(+rec.Upgrading + rec.Rebooting + rec.Completed + rec.Failed + rec.NotStarted, 0);
    EXPECT_EQ(+rec.Checked, 0);
    EXPECT_EQ(std::memcmp(rec.ImageFile, sent.ImageFile, sizeof(rec.ImageFile)), 0);
    // The change time covers 314..321: the bytes at 320 are its high end.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rec);
    EXPECT_EQ(bytes[314], 0x08);
    EXPECT_EQ(bytes[320], 0x02);
    EXPECT_EQ(bytes[321], 0x01);

    task.SetPause(true);
    task.SetTaskState(3);
    task.SetChecked(true);
    task.SetDevices({1001, 1002, 1003});
    EXPECT_EQ(task.GetDevices(), (std::vector<std::int32_t>{1001, 1002, 1003}));
    rec = task.CopyRecord();
    EXPECT_EQ(+rec.Paused, 1);
    EXPECT_EQ(+rec.TaskState, 3);
    EXPECT_EQ(+rec.Checked, 1);
    // The copy's DeviceArray stays 0 even with devices set; the list is reached through
    // GetDevices.
    EXPECT_EQ(+rec.DeviceArray, 0u);

    EXPECT_FALSE(TaskRecOf(QByteArray(322, '\0')));
    EXPECT_EQ(TaskRecOf(QByteArray(reinterpret_cast<const char*>(&sent), sizeof(sent)))->TaskID, 42);
}

// The upgraders of one task change its counters at once.
TEST(ThreadSafeTaskData, CountersCountFromManyThreads) {
    TFirmwareTaskRec sent{};
    TThreadSafeTaskData task(sent);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&task] {
            for (int n = 0; n < 1000; ++n) {
                ++task.Upgrading();
                ++task.Completed();
                --task.Upgrading();
                task.SetChecked(n % 2 == 0);
                (void)task.CopyRecord();
            }
        });
    }
    // Joining comes first because the threads hold a reference to task and the totals are final
    // only once all have ended.
    for (std::thread& t : threads) {
        t.join();
    }
    const TFirmwareTaskRec rec = task.CopyRecord();
    EXPECT_EQ(+rec.Upgrading, 0);
    // 8 threads times 1000 rounds; a lost increment would leave less.
    EXPECT_EQ(+rec.Completed, 8000);
}

} // namespace
} // namespace kro::test
