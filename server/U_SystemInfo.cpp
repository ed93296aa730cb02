/*
 * Keeps two shared-memory blocks, one of worker time stamps and one a ready-to-send state frame,
 * and fills the frame with host figures. The blocks object maps and presets both, and the monitor
 * holds a reference to it, so the blocks must outlive the monitor. Each tick reads its figures
 * through replaceable source functions, parses them, writes them into the frame under the frame's
 * lock and stamps its own run. State changes found on the way become report codes, which go to a
 * handler with no lock held, so that a handler may call back into the monitor.
 */
#include "server/U_SystemInfo.h"

#include "server/U_BlockOwner.h"

#include "common/CU_DateUtils.h"
#include "common/CU_ShareMem.h"
#include "common/ThreadTimer.h"
#include "common/U_ExceptionLog.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kro {

namespace {

// Intervals the workers are expected to keep; the alert-mail sender's is set by the start sequence.
constexpr std::int32_t kWatchDogIntervals[kWatchDogEntries] = {10, 0, 10, 60, 10, 120, -1, 28800, 10};

// Gives an empty array when the file cannot be opened; the parsers below find no matching line in
// it and answer -1, so a failed read needs no separate path.
QByteArray ReadWholeFile(const char* Name) {
    QFile f(QString::fromLatin1(Name));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// The monitors whose handler runs on this thread, innermost last: a handler that deactivates its own monitor
// must not wait for itself.
thread_local std::vector<const TSystemMonitors*> tHandlersOnThisThread;

} // namespace

// ---- blocks -------------------------------------------------------------------------------------------------

TSystemInfoBlocks::TSystemInfoBlocks(bool Uninstall, TTime64 Time64, const QString& WatchDogName,
                                     const QString& StateName, TBlockOwner* Owner) {
    if (Uninstall) {
        return;
    }
    // One start time serves all stamped entries; an empty Time64 falls back to the local clock.
    const std::int64_t now = Time64 ? Time64() : GetLocalTime64();
    try {
        // Opened when it exists: an outside watchdog may have made it and left its value at 108.
        FWatchDogMem = std::make_unique<TSharedMem>(WatchDogName, ShareMemMode::CreateOrOpen, false, kWatchDogSize);
        // A block the server made goes with it, as does one that a server of these blocks made before it died;
        // one that an outside watchdog made stays that watchdog's.
        const bool own = FWatchDogMem->Created() || (Owner != nullptr && Owner->MadeByPredecessor(WatchDogName));
        if (own) {
            FWatchDogMem->RemoveNameWhenFreed();
            // A name that cannot be listed is logged and the block stays in use.
            if (Owner != nullptr && !Owner->NoteMade(WatchDogName)) {
                WriteExceptionLog(LogDebug, QStringLiteral("SystemInfo"),
                                  QStringLiteral("the hold of the blocks cannot list %1").arg(WatchDogName));
            }
        }
        FWatchDog = reinterpret_cast<TWatchDogFlag*>(FWatchDogMem->Data());
        // Every stamped entry starts at the server's start time, so that a time left in an
        // existing block does not count as a recent run. The SNMP entry is skipped and keeps what
        // the block holds.
        for (int i = 0; i < kWatchDogEntries; ++i) {
            if (i != wdSNMPEventSpooler) {
                FWatchDog->Entries[i].Time = now;
                FWatchDog->Entries[i].Interval = kWatchDogIntervals[i];
            }
        }
        FWatchDog->OutsideFlag = FWatchDog->OutsideValue != 0 ? 1 : 0;
    } catch (const EShareMemError& e) {
        WriteExceptionLog(LogDebug, QStringLiteral("SystemInfo"), e.Message());
        // The pointer must go with the mapping: Stamp and SetInterval test it for null and then do
        // nothing.
        FWatchDogMem.reset();
        FWatchDog = nullptr;
    }

    // Outside the try on purpose: a failure here leaves the constructor as an exception, while a
    // failed watchdog block above is survived.
    FStateMem = std::make_unique<TSharedMem>(StateName, ShareMemMode::CreateFresh, false, kServerStateSize);
    FState = reinterpret_cast<TKROServerState*>(FStateMem->Data());
    std::lock_guard lock(FStateLock);
    FState->Prefix = MgmtPrefix;
    FState->Code = kServerStateCode;
    FState->Count = 1;
    FState->TotalLength = kServerStateSize;
    FState->PayloadLength = kServerStateSize - MgmtMinFrameSize;
    FState->DiskFreePercent = 100;
    FState->LowDiskPercent = 1;
    FState->Suffix = MgmtSuffix;
}

// Defined here because the header knows TSharedMem by name alone, and the unique_ptr members need
// the whole type to delete it.
TSystemInfoBlocks::~TSystemInfoBlocks() = default;

std::optional<TKROServerState> TSystemInfoBlocks::ServerStateSnapshot() const {
    if (FState == nullptr) {
        return std::nullopt;
    }
    TKROServerState copy;
    // The null test above needs no lock, as FState is set in the constructor and not changed
    // afterwards; the lock guards the record's bytes.
    std::lock_guard lock(FStateLock);
    std::memcpy(&copy, FState, sizeof copy);
    return copy;
}

QByteArray TSystemInfoBlocks::ServerStateFrame() const {
    const std::optional<TKROServerState> state = ServerStateSnapshot();
    // The bytes come from the local snapshot, so the lock is already released while the array is
    // allocated.
    return state ? QByteArray(reinterpret_cast<const char*>(&*state), sizeof(TKROServerState)) : QByteArray();
}

void TSystemInfoBlocks::Stamp(int Entry, std::int64_t Time64) {
    if (FWatchDog != nullptr && Entry >= 0 && Entry < kWatchDogEntries) {
        FWatchDog->Entries[Entry].Time = Time64;
    }
}

void TSystemInfoBlocks::SetInterval(int Entry, std::int32_t Seconds) {
    if (FWatchDog != nullptr && Entry >= 0 && Entry < kWatchDogEntries) {
        FWatchDog->Entries[Entry].Interval = Seconds;
    }
}

// ---- sources ------------------------------------------------------------------------------------------------

TSystemSources TSystemSources::Host() {
    TSystemSources s;
    s.ReadProcStat = [] { return ReadWholeFile("/proc/stat"); };
    s.ReadMemInfo = [] { return ReadWholeFile("/proc/meminfo"); };
    s.DiskSpace = [](const QString& Folder, std::int64_t& Free, std::int64_t& Total) {
        struct statvfs st {};
        if (statvfs(QFile::encodeName(Folder).constData(), &st) != 0) {
            return false;
        }
        // f_bavail leaves out blocks reserved for the superuser while f_blocks counts them, so the
        // free share can reach 0 before the file system is physically full. Both factors are
        // widened before the product.
        Free = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
        Total = static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
        return true;
    };
    // A steady clock, so that setting the system time does not distort the interval between CPU
    // samples.
    s.MonotonicMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    s.Time64 = [] { return GetLocalTime64(); };
    s.Now = [] { return QDateTime::currentDateTime(); };
    const long ticks = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure; the fallback also keeps the divisor in SampleCPU above zero.
    s.ClockTicks = ticks > 0 ? ticks : 100;
    return s;
}

// ---- monitor ------------------------------------------------------------------------------------------------

TSystemMonitors::TSystemMonitors(TSystemInfoBlocks& Blocks, const QString& Folder, int ReportSwitches,
                                 int LowDiskAlertPer, int LowDiskAlertTerm, TSystemSources Sources, bool StartTimer)
    : FBlocks(Blocks), FDrive(Folder), FSources(std::move(Sources)), FReportSwitches(ReportSwitches),
      FLowDiskAlertPer(LowDiskAlertPer), FLowDiskAlertTerm(LowDiskAlertTerm) {
    if (FBlocks.HasServerState()) {
        // Read before the lock: the figures come from files.
        std::int64_t free = -1;
        std::int64_t total = -1;
        if (!FSources.DiskSpace || !FSources.DiskSpace(FDrive, free, total)) {
            free = -1;
            total = -1;
        }
        const std::int64_t mem = FSources.ReadMemInfo ? ParseMemInfo(FSources.ReadMemInfo(), "MemTotal:") : -1;
        FBlocks.UpdateServerState([&](TKROServerState& State) {
            State.DetectChangeCount = 0;
            // Both figures at once: a total beside no free space would read as a full disk until the first check.
            State.DiskFree = free;
            State.DiskTotal = total;
            State.TotalMemory = mem >= 0 ? mem : 0;
        });
    }
    FCreationTime = FSources.Now ? FSources.Now() : QDateTime::currentDateTime();
    // Created last, because the timer's thread may call Tick at once and needs the other members
    // ready.
    if (StartTimer) {
        FTimer = std::make_unique<TThread_Timer>(
            QStringLiteral("SystemInfo"), TThreadPriority::tpNormal, [this](std::int64_t) { Tick(); }, true, 1, false);
    }
}

TSystemMonitors::~TSystemMonitors() {
    // The timer goes first, while the members that Tick uses still exist.
    if (FTimer) {
        FTimer->Stop();
        FTimer.reset();
    }
}

// Switching on again does not bring the handlers back; they must be set anew. A caller on another
// thread must not hold a lock that a running handler needs, or the wait below never ends.
void TSystemMonitors::SetActive(bool Value) {
    if (!Value) {
        // Only switched off, never joined: this may run on the timer's own thread.
        if (FTimer) {
            FTimer->SetEnabled(false);
        }
        std::unique_lock lock(FHandlerLock);
        FReportHandler = nullptr;
        FErrorHandler = nullptr;
        // Counts this monitor's handlers on the calling thread, nested ones included. A handler
        // that calls this alone has own = 1 and 1 running, so it returns at once; another thread
        // has own = 0 and waits until the count is 0.
        const auto own = std::count(tHandlersOnThisThread.begin(), tHandlersOnThisThread.end(), this);
        FHandlerDone.wait(lock, [&] { return FRunningHandlers <= own; });
    } else if (FTimer) {
        FTimer->SetEnabled(true);
    }
}

void TSystemMonitors::SetReportHandler(TReportHandler Handler) {
    std::lock_guard lock(FHandlerLock);
    FReportHandler = std::move(Handler);
}

void TSystemMonitors::SetErrorHandler(TErrorHandler Handler) {
    std::lock_guard lock(FHandlerLock);
    FErrorHandler = std::move(Handler);
}

// The handler is copied and counted under one hold of the lock. SetActive(false) therefore either
// clears it before the copy, and it does not run, or sees it counted and waits. Running the copy
// lets a handler replace or clear itself while it is still executing.
template <typename Handler, typename... Args>
void TSystemMonitors::RunHandler(Handler TSystemMonitors::*Member, Args&&... args) {
    Handler handler;
    {
        std::lock_guard lock(FHandlerLock);
        handler = this->*Member;
        if (!handler) {
            return;
        }
        ++FRunningHandlers;
    }
    // Counted down however the handler leaves, a failure passed on included.
    struct Running {
        TSystemMonitors& Monitor;
        explicit Running(TSystemMonitors& M) : Monitor(M) { tHandlersOnThisThread.push_back(&M); }
        ~Running() {
            // Handlers on one thread nest strictly, so the last entry is this one.
            tHandlersOnThisThread.pop_back();
            {
                std::lock_guard lock(Monitor.FHandlerLock);
                --Monitor.FRunningHandlers;
            }
            Monitor.FHandlerDone.notify_all();
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(*this);
    handler(std::forward<Args>(args)...);
}

// Switches are bits: a mask of 9 passes CPU (1) and low-disk (8) reports and drops slot reports
// (64). Callers update their flags before this call, so a dropped report still changes the state.
void TSystemMonitors::Report(int Switch, int Code) {
    if ((FReportSwitches & Switch) == 0) {
        return;
    }
    RunHandler(&TSystemMonitors::FReportHandler, *this, Code);
}

void TSystemMonitors::SetSlotsFull(bool Value) {
    {
        std::lock_guard lock(FLock);
        if (FSlotsFull == Value) {
            return;
        }
        FSlotsFull = Value;
    }
    // Sent after FLock is released, since a handler may call GetSlotsFull, which takes the same
    // non-recursive lock.
    Report(kReportSlots, Value ? srSlotsFull : srSlotsFree);
}

bool TSystemMonitors::GetSlotsFull() const {
    std::lock_guard lock(FLock);
    return FSlotsFull;
}
bool TSystemMonitors::GetCPUHigh() const {
    std::lock_guard lock(FLock);
    return FCPUHigh;
}
bool TSystemMonitors::GetLowDisk() const {
    std::lock_guard lock(FLock);
    return FLowDisk;
}

void TSystemMonitors::NoteDeviceID(std::int32_t ID) {
    FBlocks.UpdateServerState([ID](TKROServerState& State) {
        if (ID < State.DeviceIDStat) {
            State.DeviceIDStat = ID;
        }
    });
}

std::int64_t TSystemMonitors::ParseIdleTicks(const QByteArray& ProcStat) {
    // The first processor's line: "cpu0 user nice system idle ...".
    for (const QByteArray& line : ProcStat.split('\n')) {
        // The trailing space keeps out the "cpu " line that sums all processors, so the load is
        // that of the first processor alone.
        if (!line.startsWith("cpu0 ")) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5) {
            return -1;
        }
        bool ok = false;
        const qint64 idle = fields[4].toLongLong(&ok);
        return ok && idle >= 0 ? idle : -1;
    }
    return -1;
}

// Key includes its colon, so a longer name with the same beginning does not match. The figure is
// in kB: "MemTotal: 16384 kB" gives 16384 x 1024 = 16777216 bytes.
std::int64_t TSystemMonitors::ParseMemInfo(const QByteArray& MemInfo, const char* Key) {
    for (const QByteArray& line : MemInfo.split('\n')) {
        if (!line.startsWith(Key)) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2) {
            return -1;
        }
        bool ok = false;
        const qint64 kb = fields[1].toLongLong(&ok);
        // Checked before the multiplication, so that the product below cannot overflow.
        if (!ok || kb < 0 || kb > std::numeric_limits<std::int64_t>::max() / 1024) {
            return -1;
        }
        return kb * 1024;
    }
    return -1;
}

int TSystemMonitors::SampleCPU() {
    const std::int64_t idle = FSources.ReadProcStat ? ParseIdleTicks(FSources.ReadProcStat()) : -1;
    const std::int64_t nowMs = FSources.MonotonicMs ? FSources.MonotonicMs() : 0;
    std::lock_guard lock(FLock);
    if (idle < 0) {
        // A failed read drops the baseline, so the next good sample also gives -1 and the one
        // after it is the first with a load again.
        FHaveSample = false;
        return -1;
    }
    int load = -1;
    // Without elapsed time there would be a division by zero, and an idle counter that went back
    // gives no usable difference. Both cases return -1, but the new sample still becomes the
    // baseline.
    if (FHaveSample && nowMs > FLastSampleMs && idle >= FLastIdleTicks) {
        // load = (1 - idle seconds gained / seconds elapsed) x 100, in whole numbers so that halves round to
        // even exactly.
        const std::int64_t den = static_cast<std::int64_t>(FSources.ClockTicks) * (nowMs - FLastSampleMs);
        // With 100 ticks a second, 1000 ms elapsed and 25 idle ticks gained, den is 100000 and num
        // is 100 x (100000 - 25000) = 7500000, a load of 75.
        const std::int64_t num = 100 * (den - (idle - FLastIdleTicks) * 1000);
        if (num <= 0) {
            load = 0; // idle time read a little late can exceed the elapsed time
        } else {
            std::int64_t q = num / den;
            const std::int64_t r = num % den;
            // Over 2000 ms, 25 idle ticks give 87.5, which goes up to 88 as 87 is odd; 27 give
            // 86.5, which stays at 86.
            if (2 * r > den || (2 * r == den && (q % 2) != 0)) {
                ++q;
            }
            load = static_cast<int>(std::min<std::int64_t>(q, 100));
        }
    }
    FHaveSample = true;
    FLastIdleTicks = idle;
    FLastSampleMs = nowMs;
    return load;
}

void TSystemMonitors::Tick() {
    try {
        bool diskDue = false;
        {
            // Held for the counter alone, because CheckDisk takes FLock itself. The first timed
            // check comes with the 60th tick; until then the block shows the constructor's
            // figures.
            std::lock_guard lock(FLock);
            if (++FTickCount >= 60) {
                FTickCount = 0;
                diskDue = true;
            }
        }
        if (diskDue) {
            CheckDisk();
        }

        const int load = SampleCPU();
        FBlocks.UpdateServerState([load](TKROServerState& State) { State.CPULoad = load; });
        bool cpuChanged = false;
        bool cpuHigh = false;
        {
            std::lock_guard lock(FLock);
            // High means 95 or more. An unknown load of -1 counts as not high, so a failed sample
            // ends a high state and reports it as normal.
            cpuHigh = load > 94;
            cpuChanged = cpuHigh != FCPUHigh;
            FCPUHigh = cpuHigh;
        }
        if (cpuChanged) {
            Report(kReportCPU, cpuHigh ? srCPUHigh : srCPUNormal);
        }

        // Spares reading the file when there is no record to write to.
        if (FBlocks.HasServerState()) {
            const std::int64_t avail =
                FSources.ReadMemInfo ? ParseMemInfo(FSources.ReadMemInfo(), "MemAvailable:") : -1;
            FBlocks.UpdateServerState([avail](TKROServerState& State) { State.AvailMemory = avail >= 0 ? avail : 0; });
        }

        // Stamped last: a tick that ends in an exception, a report handler's included, leaves the
        // old time standing.
        FBlocks.Stamp(wdSystemInfo, FSources.Time64 ? FSources.Time64() : GetLocalTime64());
    } catch (const std::exception& e) {
        // With no error handler set the text is dropped. An exception thrown by the error handler
        // itself leaves Tick.
        RunHandler(&TSystemMonitors::FErrorHandler, QString::fromLocal8Bit(e.what()));
    }
}

void TSystemMonitors::CheckDisk() {
    std::int64_t free = -1;
    std::int64_t total = -1;
    if (!FSources.DiskSpace || !FSources.DiskSpace(FDrive, free, total)) {
        free = -1;
        total = -1;
    }
    FBlocks.UpdateServerState([&](TKROServerState& State) {
        State.DiskFree = free;
        State.DiskTotal = total;
    });
    // The block already shows -1 for both figures here, while the low-disk flag and the
    // percentages keep their last values.
    if (free < 0 || total <= 0) {
        return; // a failed query raises no report
    }
    // Rounds down, so 10.9 percent free counts as 10 against the limit.
    const int percent = static_cast<int>(free * 100 / total);
    int report = -1;
    {
        // The monitor's lock keeps the low-disk flag and the percentages of the block in step.
        std::lock_guard lock(FLock);
        // Stands in when there is no block to read from; with a positive term the repeat test
        // below then fails, and a continuing shortage is reported once.
        int lastReported = percent;
        // Takes the block's lock inside FLock. A body passed to UpdateServerState must therefore
        // not take FLock, or the two orders could deadlock.
        FBlocks.UpdateServerState([&](TKROServerState& State) {
            lastReported = State.LowDiskPercent;
            State.DiskFreePercent = percent;
        });
        // With a limit of 10 and a term of 2, a fall to 10 reports low disk, 9 stays silent (10 -
        // 2 < 9), 8 reports again and becomes the new reference, and 11 reports normal.
        if (FLowDisk) {
            if (percent > FLowDiskAlertPer) {
                FLowDisk = false;
                report = srDiskNormal;
            } else if (lastReported - FLowDiskAlertTerm >= percent) {
                report = srLowDisk;
            }
        } else if (percent <= FLowDiskAlertPer) {
            FLowDisk = true;
            report = srLowDisk;
        }
        if (report == srLowDisk) {
            FBlocks.UpdateServerState([percent](TKROServerState& State) { State.LowDiskPercent = percent; });
        }
    }
    // Report codes start at 0, hence -1 for none; the call waits until FLock is free so that the
    // handler may use the getters.
    if (report >= 0) {
        Report(kReportLowDisk, report);
    }
}

} // namespace kro
