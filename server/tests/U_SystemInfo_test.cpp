#include "server/U_SystemInfo.h"

#include "common/CU_ShareMem.h"
#include "server/tests/ServerTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kro {
namespace {

// A host whose figures the test sets.
struct FakeHost {
    std::int64_t IdleTicks = 0;
    bool StatReadable = true;
    std::int64_t Ms = 0;
    std::int64_t MemAvailableKB = 2048;
    std::int64_t MemTotalKB = 8192;
    std::int64_t Free = 50;
    std::int64_t Total = 100;
    bool DiskReadable = true;
    std::int64_t Time64 = 3155846400;

    TSystemSources Sources() {
        TSystemSources s;
        s.ReadProcStat = [this] {
            if (!StatReadable) {
                return QByteArray();
            }
            return QByteArray("cpu  900 0 900 40000 0 0 0 0 0 0\n") + QByteArray("cpu0 300 0 300 ") +
                   QByteArray::number(IdleTicks) + " 7 0 0 0 0 0\n" +
                   QByteArray("cpu1 300 0 300 99999 0 0 0 0 0 0\nintr 1\n");
        };
        s.ReadMemInfo = [this] {
            return QByteArray("MemTotal:       ") + QByteArray::number(MemTotalKB) +
                   " kB\nMemFree:  10 kB\nMemAvailable:   " + QByteArray::number(MemAvailableKB) + " kB\n";
        };
        s.DiskSpace = [this](const QString&, std::int64_t& F, std::int64_t& T) {
            F = Free;
            T = Total;
            return DiskReadable;
        };
        s.MonotonicMs = [this] { return Ms; };
        s.Time64 = [this] { return Time64; };
        s.Now = [] { return QDateTime(QDate(2026, 3, 4), QTime(8, 0)); };
        s.ClockTicks = 100;
        return s;
    }
};

class SystemMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        FBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return std::int64_t{3155846400}; }, test::UniqueBlockName("WatchDogFlag"),
            test::UniqueBlockName("KROServerState"));
    }
    std::unique_ptr<TSystemMonitors> Make(int Switches = kReportLowDisk | kReportSlots, int Per = 10, int Term = 1) {
        auto m = std::make_unique<TSystemMonitors>(*FBlocks, FHome.Path(), Switches, Per, Term, FHost.Sources(), false);
        m->SetReportHandler([this](TSystemMonitors&, int Code) { FReports.push_back(Code); });
        return m;
    }

    // The record as a reader of the block sees it.
    TKROServerState St() const { return FBlocks->ServerStateSnapshot().value(); }

    test::TempHome FHome;
    FakeHost FHost;
    std::unique_ptr<TSystemInfoBlocks> FBlocks;
    std::vector<int> FReports;
};

TEST_F(SystemMonitorTest, CPULoadFromTwoSamplesOfTheFirstProcessor) {
    auto m = Make(kReportCPU);
    struct Step {
        std::int64_t IdleGained; // ticks of 1/100 s
        std::int64_t ElapsedMs;
        int Load;
    };
    // The first sample has nothing to compare with.
    FHost.IdleTicks = 1000;
    m->Tick();
    EXPECT_EQ(+St().CPULoad, -1);
    const Step steps[] = {
        {100, 1000, 0},                   // idle the whole second
        {25, 1000, 75},                   // a quarter idle
        {0, 1000, 100},                   // busy
        {105, 1000, 0},                   // idle read a little late: never below 0
        {50, 2000, 75},                   // two seconds, half a second idle
        {95, 1000, 5},   {995, 10000, 0}, // 0.5 % rounds to the even 0
        {985, 10000, 2},                  // 1.5 % rounds to the even 2
        {5, 1000, 95},                    // above 94: CPU high
        {100, 1000, 0},                   // normal again
    };
    for (const Step& s : steps) {
        FHost.IdleTicks += s.IdleGained;
        FHost.Ms += s.ElapsedMs;
        m->Tick();
        EXPECT_EQ(+St().CPULoad, s.Load) << s.IdleGained << "/" << s.ElapsedMs;
    }
    EXPECT_EQ(FReports, (std::vector<int>{srCPUHigh, srCPUNormal, srCPUHigh, srCPUNormal}));

    // An unreadable statistic gives -1 and starts over.
    FHost.StatReadable = false;
    FHost.Ms += 1000;
    m->Tick();
    EXPECT_EQ(+St().CPULoad, -1);
    FHost.StatReadable = true;
    FHost.Ms += 1000;
    m->Tick();
    EXPECT_EQ(+St().CPULoad, -1);
}

TEST_F(SystemMonitorTest, MemoryFiguresAndCreationValues) {
    FHost.Total = 1000;
    auto m = Make();
    EXPECT_EQ(+St().TotalMemory, 8192 * 1024);
    EXPECT_EQ(+St().DiskTotal, 1000);
    EXPECT_EQ(+St().DiskFree, 50);
    EXPECT_EQ(+St().DiskFreePercent, 100);
    EXPECT_EQ(+St().LowDiskPercent, 1);
    EXPECT_EQ(+St().DetectChangeCount, 0);
    EXPECT_EQ(m->GetCreationTime(), QDateTime(QDate(2026, 3, 4), QTime(8, 0)));
    m->Tick();
    EXPECT_EQ(+St().AvailMemory, 2048 * 1024);
    FHost.MemAvailableKB = 1;
    m->Tick();
    EXPECT_EQ(+St().AvailMemory, 1024);
}

TEST_F(SystemMonitorTest, DiskFreeAndTotalAreBothSampledAtCreation) {
    struct Case {
        bool Readable;
        std::int64_t Free;
        std::int64_t Total;
    };
    const Case cases[] = {{true, 30, 200}, {true, 0, 200}, {false, -1, -1}};
    for (const Case& c : cases) {
        FHost.DiskReadable = c.Readable;
        FHost.Free = 30;
        FHost.Total = 200;
        if (c.Readable) {
            FHost.Free = c.Free;
        }
        auto m = Make();
        EXPECT_EQ(+St().DiskFree, c.Free) << c.Readable;
        EXPECT_EQ(+St().DiskTotal, c.Total) << c.Readable;
    }
}

TEST_F(SystemMonitorTest, DiskIsCheckedEverySixtiethTick) {
    auto m = Make();
    FHost.Free = 5;
    for (int i = 0; i < 59; ++i) {
        m->Tick();
    }
    EXPECT_EQ(+St().DiskFreePercent, 100);
    m->Tick();
    EXPECT_EQ(+St().DiskFreePercent, 5);
    EXPECT_EQ(+St().DiskFree, 5);
    EXPECT_EQ(FReports, std::vector<int>{srLowDisk});
}

TEST_F(SystemMonitorTest, LowDiskReportsOnEntryOnEachFurtherDropAndOnRecovery) {
    auto m = Make();
    struct Step {
        std::int64_t Percent;
        std::vector<int> Reports;
        int LastReported;
    };
    const Step steps[] = {
        {12, {}, 1},
        {9, {srLowDisk}, 9},
        {8, {srLowDisk}, 8},
        {8, {}, 8},
        {10, {}, 8}, // at the limit: still low
        {11, {srDiskNormal}, 8},
        {11, {}, 8},
    };
    for (const Step& s : steps) {
        FReports.clear();
        FHost.Free = s.Percent;
        m->CheckDisk();
        EXPECT_EQ(FReports, s.Reports) << s.Percent;
        EXPECT_EQ(+St().DiskFreePercent, s.Percent);
        EXPECT_EQ(+St().LowDiskPercent, s.LastReported) << s.Percent;
    }
}

TEST_F(SystemMonitorTest, FailedDiskQueryGivesMinusOneAndNoReport) {
    auto m = Make();
    FHost.DiskReadable = false;
    m->CheckDisk();
    EXPECT_EQ(+St().DiskFree, -1);
    EXPECT_EQ(+St().DiskTotal, -1);
    EXPECT_EQ(+St().DiskFreePercent, 100);
    FHost.DiskReadable = true;
    FHost.Total = 0; // nothing to divide by
    m->CheckDisk();
    EXPECT_TRUE(FReports.empty());
}

TEST_F(SystemMonitorTest, SwitchesFilterReportsButStatesChange) {
    auto m = Make(kReportSlots);
    FHost.Free = 1;
    m->CheckDisk();
    EXPECT_TRUE(m->GetLowDisk());
    EXPECT_TRUE(FReports.empty());
    m->SetSlotsFull(true);
    m->SetSlotsFull(true);
    EXPECT_EQ(FReports, std::vector<int>{srSlotsFull});
    EXPECT_TRUE(m->GetSlotsFull());
}

TEST_F(SystemMonitorTest, DeactivatedMonitorReportsNothing) {
    auto m = Make();
    std::vector<QString> errors;
    m->SetErrorHandler([&](const QString& Text) { errors.push_back(Text); });
    m->SetActive(false);
    m->SetSlotsFull(true);
    EXPECT_TRUE(FReports.empty());
}

TEST_F(SystemMonitorTest, DeviceIDStatisticKeepsTheSmallerValue) {
    auto m = Make();
    m->NoteDeviceID(1001);
    EXPECT_EQ(+St().DeviceIDStat, 0);
    m->NoteDeviceID(-2);
    EXPECT_EQ(+St().DeviceIDStat, -2);
}

TEST_F(SystemMonitorTest, TickStampsTheMonitorsWatchdogEntry) {
    auto m = Make();
    FHost.Time64 = 3155846400 + 77;
    m->Tick();
    EXPECT_EQ(+FBlocks->WatchDog()->Entries[wdSystemInfo].Time, 3155846400 + 77);
    EXPECT_EQ(+FBlocks->WatchDog()->Entries[wdEventSpooler].Time, 3155846400);
}

// Waits for a tick of a monitor's own timer at most this long: generous for a loaded machine, and a failure
// instead of a hang when the tick never comes or never returns.
constexpr std::chrono::seconds kTickWait{60};

TEST_F(SystemMonitorTest, TimerRunsTheTickOnItsOwnThread) {
    test::RunOffMainThread([&] {
        std::mutex lock;
        std::condition_variable seen;
        std::optional<std::thread::id> tickThread;
        std::string tickThreadName;
        TSystemSources sources = FHost.Sources();
        // The statistic is read by every tick and by nothing else: note the thread that reads it.
        sources.ReadProcStat = [&, read = sources.ReadProcStat] {
            {
                std::lock_guard guard(lock);
                if (!tickThread) {
                    char name[16] = {};
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    tickThread = std::this_thread::get_id();
                    tickThreadName = name;
                }
            }
            seen.notify_all();
            return read();
        };
        auto m = std::make_unique<TSystemMonitors>(*FBlocks, FHome.Path(), 0, 10, 1, sources, true);
        m->SetActive(true);
        {
            std::unique_lock wait(lock);
            ASSERT_TRUE(seen.wait_for(wait, kTickWait, [&] { return tickThread.has_value(); })) << "no tick came";
        }
        m.reset(); // stops and joins the "SystemInfo" thread
        EXPECT_NE(*tickThread, std::this_thread::get_id());
        EXPECT_EQ(tickThreadName, "SystemInfo");
        EXPECT_EQ(+FBlocks->WatchDog()->Entries[wdSystemInfo].Time, FHost.Time64); // the tick ran to its end
    });
}

// A report handler that stops its monitor runs on the monitor's own timer thread: stopping must neither join
// that thread nor wait for the handler, which is the caller itself.
TEST_F(SystemMonitorTest, HandlerThatStopsItsMonitorFromTheTimerThreadReturns) {
    test::RunOffMainThread([&] {
        TSystemSources sources = FHost.Sources();
        // Busy and idle seconds by turns: every tick after the first reports a change of load, so the handler is
        // met whenever it was set.
        auto samples = std::make_shared<std::atomic<std::int64_t>>(0);
        sources.ReadProcStat = [samples] {
            const std::int64_t n = samples->fetch_add(1);
            return QByteArray("cpu0 300 0 300 ") + QByteArray::number((n + 1) / 2 * 100) + " 7 0 0 0 0 0\n";
        };
        sources.MonotonicMs = [samples] { return samples->load() * 1000; };
        std::promise<std::thread::id> returned;
        std::atomic<int> calls{0};
        auto m = std::make_unique<TSystemMonitors>(*FBlocks, FHome.Path(), kReportCPU, 10, 1, sources, true);
        m->SetReportHandler([&](TSystemMonitors& Monitor, int) {
            if (++calls == 1) {
                Monitor.SetActive(false);
                returned.set_value(std::this_thread::get_id());
            }
        });
        m->SetActive(true);
        std::future<std::thread::id> done = returned.get_future();
        if (done.wait_for(kTickWait) != std::future_status::ready) {
            ADD_FAILURE() << "the handler that stopped its monitor never returned";
            (void)m.release(); // its thread is stuck: leave it rather than wait for it forever
            return;
        }
        EXPECT_NE(done.get(), std::this_thread::get_id());
        m.reset();
        EXPECT_EQ(calls.load(), 1); // stopped: no handler ran after it
    });
}

// From another thread, stopping waits for a handler that runs: once SetActive(false) returns, no handler of the
// monitor runs any more.
TEST_F(SystemMonitorTest, StoppingFromAnotherThreadWaitsForTheRunningHandler) {
    test::RunOffMainThread([&] {
        auto m = Make(kReportSlots);
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> finished{false};
        m->SetReportHandler([&](TSystemMonitors&, int) {
            entered.set_value();
            released.wait();
            finished = true;
        });
        std::thread reporter([&] { m->SetSlotsFull(true); });
        entered.get_future().wait();
        std::atomic<bool> finishedWhenStopped{false};
        std::thread stopper([&] {
            m->SetActive(false);
            finishedWhenStopped = finished.load();
        });
        release.set_value();
        stopper.join();
        reporter.join();
        EXPECT_TRUE(finishedWhenStopped.load());
        m->SetSlotsFull(false); // no handler any more
        EXPECT_TRUE(FReports.empty());
    });
}

// The monitor writes its figures while the state reply reads the record: a reader's copy holds each figure
// whole and the two disk figures of one query together. Run under ThreadSanitizer as well.
TEST_F(SystemMonitorTest, StateSnapshotsAreWholeWhileTheMonitorWrites) {
    test::RunOffMainThread([&] {
        auto m = Make(0);
        struct Figures {
            std::int64_t MemKB;
            std::int64_t Free;
            std::int64_t Total;
        };
        const Figures figures[2] = {{1, 10, 100}, {0x3FFFFFFFFF, std::int64_t{1} << 40, std::int64_t{1} << 41}};
        auto memOf = [](const Figures& F) { return F.MemKB * 1024; };
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; !stop; ++i) {
                const Figures& f = figures[i % 2];
                FHost.MemAvailableKB = f.MemKB;
                FHost.Free = f.Free;
                FHost.Total = f.Total;
                m->Tick();
                m->CheckDisk();
            }
        });
        int torn = 0;
        for (int i = 0; i < 20000; ++i) {
            const TKROServerState st = St();
            const std::int64_t mem = st.AvailMemory;
            const std::int64_t free = st.DiskFree;
            const std::int64_t total = st.DiskTotal;
            const bool memWhole = mem == 0 || mem == memOf(figures[0]) || mem == memOf(figures[1]);
            const bool diskTogether = (free == 50 && total == 100) || // sampled at creation
                                      (free == figures[0].Free && total == figures[0].Total) ||
                                      (free == figures[1].Free && total == figures[1].Total);
            torn += memWhole && diskTogether ? 0 : 1;
        }
        stop = true;
        writer.join();
        EXPECT_EQ(torn, 0);
        // The frame a reply sends is the same copy, byte for byte.
        const TKROServerState last = St();
        EXPECT_EQ(FBlocks->ServerStateFrame(), QByteArray(reinterpret_cast<const char*>(&last), sizeof last));
    });
}

TEST(SystemInfoBlocksTest, ServerStateBlockHoldsAReadyFrame) {
    test::TempHome home;
    const QString stateName = test::UniqueBlockName("KROServerState");
    TSystemInfoBlocks blocks(
        false, [] { return std::int64_t{3155846400}; }, test::UniqueBlockName("WatchDogFlag"), stateName);
    const QByteArray b = test::ReadSharedBlockInChild(stateName, kServerStateSize);
    ASSERT_EQ(b.size(), static_cast<qsizetype>(kServerStateSize));
    EXPECT_EQ(b.left(4), QByteArray("_--^"));
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 4), 1090);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 8), 0);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 16), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 20), 189);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 24), 153);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 68), 100);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 72), 1);
    EXPECT_EQ(b.mid(185, 4), QByteArray(".^^-"));
    EXPECT_EQ(b.mid(76, 109), QByteArray(109, '\0'));
}

TEST(SystemInfoBlocksTest, UninstallMakesNoBlock) {
    test::TempHome home;
    const QString wd = test::UniqueBlockName("WatchDogFlag");
    const QString st = test::UniqueBlockName("KROServerState");
    TSystemInfoBlocks blocks(true, {}, wd, st);
    EXPECT_EQ(blocks.WatchDog(), nullptr);
    EXPECT_FALSE(blocks.HasServerState());
    EXPECT_FALSE(blocks.ServerStateSnapshot().has_value());
    EXPECT_TRUE(blocks.ServerStateFrame().isEmpty());
    blocks.Stamp(wdEventSpooler, 5); // ignored
    EXPECT_TRUE(test::ReadSharedBlockInChild(wd, kWatchDogSize).isEmpty());
    EXPECT_TRUE(test::ReadSharedBlockInChild(st, kServerStateSize).isEmpty());
}

// The worker threads stamp their own entries; an outside watchdog reads them.
TEST(SystemInfoBlocksTest, NamedWorkersStampTheirEntriesForAnotherProcess) {
    test::TempHome home;
    const QString wdName = test::UniqueBlockName("WatchDogFlag");
    // An outside watchdog made the block first and left its value at 108 and an entry-1 stamp.
    TSharedMem outside(wdName, ShareMemMode::CreateOrOpen, false, kWatchDogSize);
    const std::int32_t outsideValue = 42;
    std::memcpy(outside.Data() + 108, &outsideValue, 4);
    const std::int64_t entry1 = 1234;
    std::memcpy(outside.Data() + 12, &entry1, 8);

    const std::int64_t start = 3155846400;
    TSystemInfoBlocks blocks(
        false, [&] { return start; }, wdName, test::UniqueBlockName("KROServerState"));
    blocks.SetInterval(wdSMTPSender, 180);

    const char* names[kWatchDogEntries] = {"EventSpooler",     "SNMPEventSpooler", "IPMDataSpooler",
                                           "FilterSpoolSaver", "Auto_CFG_Saver",   "IP_Loger",
                                           "SMTPSender",       "ScheduleManager",  "SystemInfo"};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWatchDogEntries; ++i) {
        workers.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), QByteArray(names[i]).left(15).constData());
            for (int k = 1; k <= 50; ++k) {
                blocks.Stamp(i, start + 100 * i + k);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }

    const QByteArray b = test::ReadSharedBlockInChild(wdName, kWatchDogSize);
    ASSERT_EQ(b.size(), static_cast<qsizetype>(kWatchDogSize));
    const std::int32_t intervals[kWatchDogEntries] = {10, 0, 10, 60, 10, 120, 180, 28800, 10};
    for (int i = 0; i < kWatchDogEntries; ++i) {
        EXPECT_EQ(test::ReadLE<std::int64_t>(b, 12 * i), start + 100 * i + 50) << names[i];
        EXPECT_EQ(test::ReadLE<std::int32_t>(b, 12 * i + 8), i == 1 ? 0 : intervals[i]) << names[i];
    }
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 108), 42);
    EXPECT_EQ(static_cast<std::uint8_t>(b[112]), 1);
}

TEST(SystemInfoBlocksTest, FreshWatchdogStartsEveryEntryButTheSNMPSpoolersNow) {
    test::TempHome home;
    const QString wdName = test::UniqueBlockName("WatchDogFlag");
    const std::int64_t start = 3155846400 + 5;
    TSystemInfoBlocks blocks(
        false, [&] { return start; }, wdName, test::UniqueBlockName("KROServerState"));
    const TWatchDogFlag& wd = *blocks.WatchDog();
    for (int i = 0; i < kWatchDogEntries; ++i) {
        EXPECT_EQ(+wd.Entries[i].Time, i == wdSNMPEventSpooler ? 0 : start) << i;
    }
    EXPECT_EQ(+wd.Entries[wdSMTPSender].Interval, -1);
    EXPECT_EQ(+wd.OutsideFlag, 0);
}

} // namespace
} // namespace kro
