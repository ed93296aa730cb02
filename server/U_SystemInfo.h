#pragma once
// The server's host monitor and its two shared blocks: "WatchDogFlag", where each periodic worker stamps the
// time of its last run so that an outside watchdog can tell a stalled server, and KROServerState, the ready
// server-state frame (command 1090) into which the monitor writes the host's CPU, memory and disk figures.

#include "common/U_MgmtPacket.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

class TBlockOwner;
class TSharedMem;
class TThread_Timer;

static_assert(std::endian::native == std::endian::little, "the server blocks are mapped as little-endian");

inline constexpr const char* kWatchDogBlockName = "WatchDogFlag";
inline constexpr const char* kServerStateBlockName = "KROServerState";
inline constexpr std::size_t kWatchDogSize = 113;
inline constexpr std::size_t kServerStateSize = 189;

// Entries of the watchdog block, one per periodic worker.
enum WatchDogEntry : int {
    wdEventSpooler = 0,
    wdSNMPEventSpooler = 1,
    wdIPMDataSpooler = 2,
    wdFilterSpoolSaver = 3,
    wdAutoCFGSaver = 4,
    wdIPLoger = 5,
    wdSMTPSender = 6,
    wdScheduleManager = 7,
    wdSystemInfo = 8,
};
inline constexpr int kWatchDogEntries = 9;

#pragma pack(push, 1)

struct TWatchDogStamp {
    std::int64_t Time;     // seconds since 1899-12-30 local time of the last run
    std::int32_t Interval; // seconds between runs
};
static_assert(sizeof(TWatchDogStamp) == 12);

struct TWatchDogFlag {
    TWatchDogStamp Entries[kWatchDogEntries];
    std::int32_t OutsideValue; // never written by the server
    std::uint8_t OutsideFlag;  // 1 at server start when OutsideValue is not 0
};
static_assert(sizeof(TWatchDogFlag) == kWatchDogSize);
static_assert(offsetof(TWatchDogFlag, Entries) + 8 * sizeof(TWatchDogStamp) == 96);
static_assert(offsetof(TWatchDogFlag, OutsideValue) == 108);
static_assert(offsetof(TWatchDogFlag, OutsideFlag) == 112);

// The server-state frame sent as the reply to the console's state request.
struct TKROServerState {
    std::uint32_t Prefix;
    std::int32_t Code;
    std::uint32_t SessionValue1;
    std::uint32_t SessionValue2;
    std::uint32_t Count;
    std::uint32_t TotalLength;
    std::uint32_t PayloadLength;
    std::uint32_t Checksum;
    std::int32_t CPULoad;         // percent, -1 before the second sample
    std::int64_t AvailMemory;     // bytes
    std::int64_t TotalMemory;     // bytes
    std::int64_t DiskFree;        // bytes of the program's file system
    std::int64_t DiskTotal;       // bytes
    std::int32_t DiskFreePercent; // 100 at start
    std::int32_t LowDiskPercent;  // free percent at the last low-disk report, 1 at start
    std::int32_t EventSpoolAverage;
    std::int32_t EventSpoolPeak;
    std::int32_t IPMSpoolAverage;
    std::int32_t IPMSpoolPeak;
    std::int32_t DeviceIDStat; // smallest device identifier noted (stays 0)
    std::int32_t MaxDeviceID;
    std::uint8_t SlotsFull;
    std::int32_t LanguageID;
    std::int32_t AlertMailInterval;
    std::int32_t ConfigSpoolCount;
    std::int32_t RestartMode;
    std::int32_t RestartTime;
    std::int32_t RestartSeconds;
    std::int32_t Reserved125;
    std::int32_t DataOverFlag;
    std::int64_t EventSpoolCutFrames; // agent events cut by a full EventSpooler since start
    std::int64_t EventSpoolStored;    // agent events the EventSpooler's drain stored since start
    std::uint8_t Reserved149[4];
    std::int32_t ConnectedCount;
    std::int32_t DisconnectedCount;
    std::int32_t DeletedCount;
    std::int32_t AlertEventCount;
    std::int32_t Counter169;
    std::int32_t TodayDetectCount;
    std::int32_t CurrDetectCount;
    std::int32_t DetectChangeCount; // wraps from 2147483647 to 0
    std::uint32_t Suffix;
};
#pragma pack(pop)

static_assert(sizeof(TKROServerState) == kServerStateSize);
static_assert(offsetof(TKROServerState, Code) == 4);
static_assert(offsetof(TKROServerState, Count) == 16);
static_assert(offsetof(TKROServerState, TotalLength) == 20);
static_assert(offsetof(TKROServerState, PayloadLength) == 24);
static_assert(offsetof(TKROServerState, CPULoad) == 32);
static_assert(offsetof(TKROServerState, AvailMemory) == 36);
static_assert(offsetof(TKROServerState, TotalMemory) == 44);
static_assert(offsetof(TKROServerState, DiskFree) == 52);
static_assert(offsetof(TKROServerState, DiskTotal) == 60);
static_assert(offsetof(TKROServerState, DiskFreePercent) == 68);
static_assert(offsetof(TKROServerState, LowDiskPercent) == 72);
static_assert(offsetof(TKROServerState, EventSpoolAverage) == 76);
static_assert(offsetof(TKROServerState, EventSpoolPeak) == 80);
static_assert(offsetof(TKROServerState, IPMSpoolAverage) == 84);
static_assert(offsetof(TKROServerState, IPMSpoolPeak) == 88);
static_assert(offsetof(TKROServerState, DeviceIDStat) == 92);
static_assert(offsetof(TKROServerState, MaxDeviceID) == 96);
static_assert(offsetof(TKROServerState, SlotsFull) == 100);
static_assert(offsetof(TKROServerState, LanguageID) == 101);
static_assert(offsetof(TKROServerState, AlertMailInterval) == 105);
static_assert(offsetof(TKROServerState, ConfigSpoolCount) == 109);
static_assert(offsetof(TKROServerState, RestartMode) == 113);
static_assert(offsetof(TKROServerState, RestartTime) == 117);
static_assert(offsetof(TKROServerState, RestartSeconds) == 121);
static_assert(offsetof(TKROServerState, Reserved125) == 125);
static_assert(offsetof(TKROServerState, DataOverFlag) == 129);
static_assert(offsetof(TKROServerState, EventSpoolCutFrames) == 133);
static_assert(offsetof(TKROServerState, EventSpoolStored) == 141);
static_assert(offsetof(TKROServerState, ConnectedCount) == 153);
static_assert(offsetof(TKROServerState, DisconnectedCount) == 157);
static_assert(offsetof(TKROServerState, DeletedCount) == 161);
static_assert(offsetof(TKROServerState, AlertEventCount) == 165);
static_assert(offsetof(TKROServerState, Counter169) == 169);
static_assert(offsetof(TKROServerState, TodayDetectCount) == 173);
static_assert(offsetof(TKROServerState, CurrDetectCount) == 177);
static_assert(offsetof(TKROServerState, DetectChangeCount) == 181);
static_assert(offsetof(TKROServerState, Suffix) == 185);

inline constexpr std::int32_t kServerStateCode = 1090;

// The two blocks of the unit, made once at server start. With the UNINSTALL switch neither is made.
class TSystemInfoBlocks {
public:
    using TTime64 = std::function<std::int64_t()>;

    // A watchdog block that cannot be made is logged and left out; a state block that cannot be made raises
    // EShareMemError (the server cannot answer state requests without it). Names other than the defaults are
    // for tests that must not meet a running server's blocks. Owner, the hold of the server's blocks, tells a
    // watchdog block that a server which died made (the server's own, removed at the stop) from one that an
    // outside watchdog made (left to it); without it only a block made now is the server's.
    TSystemInfoBlocks(bool Uninstall, TTime64 Time64 = {},
                      const QString& WatchDogName = QString::fromLatin1(kWatchDogBlockName),
                      const QString& StateName = QString::fromLatin1(kServerStateBlockName),
                      TBlockOwner* Owner = nullptr);
    ~TSystemInfoBlocks();
    TSystemInfoBlocks(const TSystemInfoBlocks&) = delete;
    TSystemInfoBlocks& operator=(const TSystemInfoBlocks&) = delete;

    // Null when the block was not made.
    TWatchDogFlag* WatchDog() const { return FWatchDog; }

    // The server-state record is written by the monitor's thread and the server's counters and read whole for
    // the state reply: every writer goes through UpdateServerState and every reader takes a snapshot, both
    // under the block's one lock, so that no reader sees half of an 8-byte figure or of a frame.
    bool HasServerState() const { return FState != nullptr; }
    // Runs Body with the record under the lock; false (Body not run) without a block. Body must not block.
    template <typename Body> bool UpdateServerState(Body&& body) {
        if (FState == nullptr) {
            return false;
        }
        std::lock_guard lock(FStateLock);
        body(*FState);
        return true;
    }
    // A copy of the record; none without a block.
    std::optional<TKROServerState> ServerStateSnapshot() const;
    // The 189 bytes of the state frame as one copy; empty without a block.
    QByteArray ServerStateFrame() const;

    // Stamps a worker's entry with the time of its run (each entry has one writing thread). Out-of-range
    // entries and a missing block are ignored.
    void Stamp(int Entry, std::int64_t Time64);
    void SetInterval(int Entry, std::int32_t Seconds);

private:
    std::unique_ptr<TSharedMem> FWatchDogMem;
    std::unique_ptr<TSharedMem> FStateMem;
    TWatchDogFlag* FWatchDog = nullptr;
    TKROServerState* FState = nullptr;
    mutable std::mutex FStateLock; // every access to *FState
};

// Where the monitor reads the host's figures; tests replace each reader.
struct TSystemSources {
    std::function<QByteArray()> ReadProcStat; // text of /proc/stat
    std::function<QByteArray()> ReadMemInfo;  // text of /proc/meminfo
    // Free and total bytes of the file system that holds Folder; false when it cannot be read.
    std::function<bool(const QString& Folder, std::int64_t& Free, std::int64_t& Total)> DiskSpace;
    std::function<std::int64_t()> MonotonicMs; // elapsed time between CPU samples
    std::function<std::int64_t()> Time64;      // watchdog stamps
    std::function<QDateTime()> Now;            // creation time
    long ClockTicks = 100;                     // units of the /proc/stat times per second

    // The running host's.
    static TSystemSources Host();
};

// Report codes passed to the report handler.
enum SystemReportCode : int {
    srCPUHigh = 0,
    srLowDisk = 3,
    srSlotsFull = 6,
    srCPUNormal = 14,
    srDiskNormal = 17,
    srSlotsFree = 20,
};
// Report switches: which reports are passed on.
inline constexpr int kReportCPU = 1;
inline constexpr int kReportLowDisk = 8;
inline constexpr int kReportSlots = 64;

// Samples the host once a second on its thread timer "SystemInfo".
class TSystemMonitors {
public:
    using TReportHandler = std::function<void(TSystemMonitors&, int Code)>;
    using TErrorHandler = std::function<void(const QString& Text)>;

    // Folder: the program folder, whose file system is checked for free space. With StartTimer false no
    // timer runs (the owner calls Tick).
    TSystemMonitors(TSystemInfoBlocks& Blocks, const QString& Folder, int ReportSwitches, int LowDiskAlertPer,
                    int LowDiskAlertTerm, TSystemSources Sources = TSystemSources::Host(), bool StartTimer = true);
    ~TSystemMonitors();
    TSystemMonitors(const TSystemMonitors&) = delete;
    TSystemMonitors& operator=(const TSystemMonitors&) = delete;

    // False clears both handlers and stops the ticks; true starts them. Called from another thread it waits
    // until no handler runs any more; called from inside a handler (on the monitor's own timer thread) it does
    // not wait for that handler, which is the caller itself.
    void SetActive(bool Value);
    void SetSlotsFull(bool Value);
    bool GetSlotsFull() const;
    void NoteDeviceID(std::int32_t ID);
    void SetReportHandler(TReportHandler Handler);
    void SetErrorHandler(TErrorHandler Handler);

    QDateTime GetCreationTime() const { return FCreationTime; }
    bool GetCPUHigh() const;
    bool GetLowDisk() const;

    // One sample: what the timer runs every second.
    void Tick();
    // The free-space check that every 60th tick runs.
    void CheckDisk();
    // CPU load from two /proc/stat samples: -1 without a previous sample.
    int SampleCPU();

private:
    void Report(int Switch, int Code);
    // Runs a copy of a handler outside the handler lock, counted so that SetActive(false) can wait for it.
    template <typename Handler, typename... Args> void RunHandler(Handler TSystemMonitors::*Member, Args&&... args);
    // -1 when the text does not hold the figure.
    static std::int64_t ParseIdleTicks(const QByteArray& ProcStat);
    static std::int64_t ParseMemInfo(const QByteArray& MemInfo, const char* Key);

    TSystemInfoBlocks& FBlocks; // its server-state record may be missing (UNINSTALL)
    QString FDrive;
    TSystemSources FSources;
    const int FReportSwitches;
    const int FLowDiskAlertPer;
    const int FLowDiskAlertTerm;
    QDateTime FCreationTime;

    mutable std::mutex FLock; // state flags and samples below
    int FTickCount = 0;
    bool FCPUHigh = false;
    bool FLowDisk = false;
    bool FSlotsFull = false;
    bool FHaveSample = false;
    std::int64_t FLastIdleTicks = 0;
    std::int64_t FLastSampleMs = 0;

    std::mutex FHandlerLock; // the handlers and the count of running ones; never held while one runs
    std::condition_variable FHandlerDone;
    int FRunningHandlers = 0;
    TReportHandler FReportHandler;
    TErrorHandler FErrorHandler;

    std::unique_ptr<TThread_Timer> FTimer;
};

} // namespace kro
