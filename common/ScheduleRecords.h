#pragma once
// The scheduled task's records as the console, the server and the report generator share them: the 104-byte task
// record (the payload of commands 1602 and 1603, the server's task list, the blob of a backup task's Schedule row)
// and the 208-byte report option block (the blob of a report task's row). Little-endian; texts are counted and in
// code page 949.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the task record is little-endian");

// Task types.
enum TScheduleTaskType : std::uint8_t {
    ttBackupProgram = 0, // starts the backup program
    ttConfigBackup = 1,  // device list, then the configuration sorter
    ttReport = 2,        // the report generator
    ttPhoneList = 3,     // the phone-list updater
    ttJob4 = 4,          // data-module jobs: only their event
    ttJob5 = 5,
    ttDatabaseBackup = 6, // the data module's database backup into the backup folder
};
inline constexpr int kScheduleTaskTypes = 7;

// Repeat kinds.
enum TScheduleKind : std::uint8_t {
    skDaily = 0,
    skWeekly = 1,
    skMonthly = 2,
    skManually = 3,         // runs once, at the next pass, then becomes skManuallyComplete
    skManuallyComplete = 4, // never runs by itself
};

// A monthly task's day that stands for the last day of the month.
inline constexpr std::int32_t kLastDayOfMonth = 32;
// Characters of a task name; bytes of a report title.
inline constexpr int kScheduleNameMax = 60;
inline constexpr int kReportTitleMax = 99;
// The name of the one data backup task.
inline constexpr const char* kDataBackupTaskName = "BackUpSchedule";

#pragma pack(push, 1)
// One task: the payload of the schedule commands (add, change, delete) and the in-memory form of a row of
// table Schedule.
struct TScheduleTask {
    std::int32_t ID;
    std::uint8_t TaskType;
    std::uint8_t ScheduleName[61]; // length byte + up to 60 bytes of code page 949
    std::uint8_t ScheduleType;     // repeat kind
    std::uint8_t Unused67;
    std::int32_t DayOfWeek; // weekly 1-7 (Monday first), monthly 1-31 or kLastDayOfMonth
    std::int32_t RunTime;   // seconds after midnight
    std::int32_t Unused76;
    std::int64_t NextRunTime; // seconds since 1899-12-30 local time; computed by the manager
    std::int32_t OptionData;  // the sender's own reference: always written as 0 and ignored by receivers
    std::int32_t Overwrite;   // database backup only: 1 = one backup file, overwritten each time
    std::int32_t Manager01;
    std::int32_t Manager02;

    // A new task: zero-filled, ID and both managers -1.
    static TScheduleTask New(std::uint8_t Type);
    QString Name() const;
    // Cut to 60 characters, then to 60 bytes without splitting a character.
    void SetName(const QString& Text);
    // The record from the first 104 bytes of Bytes; none when there are fewer.
    static std::optional<TScheduleTask> FromBytes(QByteArrayView Bytes);
    QByteArray ToBytes() const;
    // Empty when the record may be sent: a task type 0 to 6, a repeat kind 0 to 4 and, for a weekly or a monthly
    // task, a day in range; else why not.
    QString Invalid() const;
};
#pragma pack(pop)
static_assert(sizeof(TScheduleTask) == 104);
static_assert(offsetof(TScheduleTask, TaskType) == 4);
static_assert(offsetof(TScheduleTask, ScheduleName) == 5);
static_assert(offsetof(TScheduleTask, ScheduleType) == 66);
static_assert(offsetof(TScheduleTask, DayOfWeek) == 68);
static_assert(offsetof(TScheduleTask, RunTime) == 72);
static_assert(offsetof(TScheduleTask, NextRunTime) == 80);
static_assert(offsetof(TScheduleTask, OptionData) == 88);
static_assert(offsetof(TScheduleTask, Overwrite) == 92);
static_assert(offsetof(TScheduleTask, Manager01) == 96);
static_assert(offsetof(TScheduleTask, Manager02) == 100);

// The console's name for the same record.
using TScheduleTaskData = TScheduleTask;

// A report task's option block (208 bytes, the blob Data of its Schedule row), read and written at fixed
// offsets.
struct TReportOptionData {
    static constexpr int Size = 208;
    enum : std::uint8_t { Daily = 0, Weekly = 1, Monthly = 2, Manually = 3, ManuallyComplete = 4 };
    // Bits of QueryMethods and DetailMethods.
    enum : std::uint8_t { ByDevice = 1, BySignature = 2, BySource = 4, ByDestination = 8, ByDestPort = 16 };
    static constexpr std::uint8_t kMethodBits = 0x1F;
    static constexpr int kPorts = 64;

    std::int32_t NodeID = -1;
    std::uint8_t Term = 0;
    QString Title;
    bool ToCSV = false;
    std::int64_t PeriodFrom = 0;
    std::int64_t PeriodTo = 0;
    std::uint8_t QueryMethods = 0;
    std::uint8_t DetailMethods = 0;
    std::uint8_t SortOrder = 0; // 0 drop count, 1 packets per second, 2 duration, 3 detect count
    std::array<bool, kPorts> PortSelect{};
    std::int32_t Manager01 = -1;
    std::int32_t Manager02 = -1;

    // A new block as the console starts it: every field zero (the root as target).
    static TReportOptionData New();
    // The block of Blob's first 208 bytes; fields beyond a shorter blob keep their defaults.
    static TReportOptionData FromBlob(QByteArrayView Blob);
    // The 208 bytes: the title cut to 99 bytes on a character, method bits 5 to 7 zero, byte 195 1, the bytes
    // that no field covers zero.
    QByteArray ToBlob() const;
    // The selected ports, 1-based, ascending.
    std::vector<int> SelectedPorts() const;
};

} // namespace kro
