#pragma once
// A firmware task as the server keeps it: the 323-byte task record that the consoles send and list (commands
// 1281, 1282, 1288), held by TThreadSafeTaskData under a lock, with its five job counters changed atomically by
// the upgraders that work on the task's devices.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the task record is mapped as little-endian");

#pragma pack(push, 1)
// The task record on the wire. The time of the last job-state change is a 64-bit value at 314 and so covers
// 314..321; the two bytes at 320 that writers leave unused lie inside it.
struct TFirmwareTaskRec {
    std::int32_t TaskID;
    char TaskName[60];
    char Comments[60];
    char UserID[28];
    std::int32_t ImageBuild; // image version, last part
    std::uint16_t ImageMinor;
    std::uint16_t ImageMajor;
    std::uint8_t ModelCode;
    char ImageFile[100];       // on the FTP server; empty for a reboot-only task
    std::int32_t FlashBank;    // -1 none chosen, 1..3 that bank, 0 ask the switch
    std::int32_t UpgradeStart; // seconds after midnight, -1 = no window
    std::int32_t UpgradeEnd;   //
    std::uint8_t RebootOnly;   // 1 = reboot without an upgrade
    std::uint8_t RebootAfter;  // 1 = reboot once the upgrade is done
    std::uint8_t RebootDays;   // bit n for day n, 1 = Monday .. 7 = Sunday
    std::int32_t RebootStart;  // seconds after midnight, -1 = no window
    std::int32_t RebootEnd;    //
    std::int32_t DeviceCount;  // target devices
    std::uint32_t DeviceArray; // a reference inside the sender; 0 in what the server sends
    std::uint8_t TaskState;    // firmware upgrader states: 1 taken, 3 paused, 0 nothing could start
    std::uint8_t Paused;       // 1 = paused
    std::int32_t Upgrading;    // jobs now upgrading
    std::int32_t Rebooting;    // jobs now rebooting
    std::int32_t Completed;    // devices completed
    std::int32_t Failed;       // devices failed
    std::int32_t NotStarted;   // devices not started (not usable, busy or already queued)
    std::int64_t ChangeTime;   // GetLocalTime64 of the last job-state change
    std::uint8_t Checked;      // the task manager's assignment mark
};
#pragma pack(pop)
inline constexpr std::size_t kFirmwareTaskRecSize = 323;
static_assert(sizeof(TFirmwareTaskRec) == kFirmwareTaskRecSize);
static_assert(offsetof(TFirmwareTaskRec, TaskName) == 4);
static_assert(offsetof(TFirmwareTaskRec, Comments) == 64);
static_assert(offsetof(TFirmwareTaskRec, UserID) == 124);
static_assert(offsetof(TFirmwareTaskRec, ImageBuild) == 152);
static_assert(offsetof(TFirmwareTaskRec, ImageMinor) == 156);
static_assert(offsetof(TFirmwareTaskRec, ImageMajor) == 158);
static_assert(offsetof(TFirmwareTaskRec, ModelCode) == 160);
static_assert(offsetof(TFirmwareTaskRec, ImageFile) == 161);
static_assert(offsetof(TFirmwareTaskRec, FlashBank) == 261);
static_assert(offsetof(TFirmwareTaskRec, UpgradeStart) == 265);
static_assert(offsetof(TFirmwareTaskRec, UpgradeEnd) == 269);
static_assert(offsetof(TFirmwareTaskRec, RebootOnly) == 273);
static_assert(offsetof(TFirmwareTaskRec, RebootAfter) == 274);
static_assert(offsetof(TFirmwareTaskRec, RebootDays) == 275);
static_assert(offsetof(TFirmwareTaskRec, RebootStart) == 276);
static_assert(offsetof(TFirmwareTaskRec, RebootEnd) == 280);
static_assert(offsetof(TFirmwareTaskRec, DeviceCount) == 284);
static_assert(offsetof(TFirmwareTaskRec, DeviceArray) == 288);
static_assert(offsetof(TFirmwareTaskRec, TaskState) == 292);
static_assert(offsetof(TFirmwareTaskRec, Paused) == 293);
static_assert(offsetof(TFirmwareTaskRec, Upgrading) == 294);
static_assert(offsetof(TFirmwareTaskRec, Rebooting) == 298);
static_assert(offsetof(TFirmwareTaskRec, Completed) == 302);
static_assert(offsetof(TFirmwareTaskRec, Failed) == 306);
static_assert(offsetof(TFirmwareTaskRec, NotStarted) == 310);
static_assert(offsetof(TFirmwareTaskRec, ChangeTime) == 314);
static_assert(offsetof(TFirmwareTaskRec, Checked) == 322);

// The record of a byte view; nothing when the view is shorter than a record.
std::optional<TFirmwareTaskRec> TaskRecOf(QByteArrayView Bytes);

// True when t (seconds after midnight) lies in the window [Start, End]. A window with an end of -1 or a start of
// -1 is no window and always open; a start after the end runs across midnight.
bool InTimeWindow(std::int32_t Start, std::int32_t End, std::int32_t t);

// An object with a lock of its own; Caller names who takes it (for diagnosis only).
class TThreadSafe {
public:
    TThreadSafe() = default;
    virtual ~TThreadSafe() = default;
    TThreadSafe(const TThreadSafe&) = delete;
    TThreadSafe& operator=(const TThreadSafe&) = delete;

    void Lock(const QString& Caller = QString());
    void Unlock(const QString& Caller = QString());

protected:
    std::mutex FLock;
};

// One firmware task. The fixed fields are read-only after construction; flags and state are under the lock,
// the counters and the change time atomic, so that readers always get a whole copy.
class TThreadSafeTaskData : public TThreadSafe {
public:
    // Copies the record; task state := 1, paused := 0, no device array, every counter 0, the change time as
    // received.
    explicit TThreadSafeTaskData(const TFirmwareTaskRec& Record);

    std::int32_t GetTaskId() const { return FFixed.TaskID; }
    // The fields that do not change while the task lives (name, image, bank, windows, options, device count).
    const TFirmwareTaskRec& Fixed() const { return FFixed; }

    bool GetChecked();
    void SetChecked(bool Value);
    bool GetPause();
    void SetPause(bool Value);
    std::uint8_t GetTaskState();
    void SetTaskState(std::uint8_t Value);
    // The target devices of command 1285 (empty until they arrive).
    std::vector<std::int32_t> GetDevices();
    void SetDevices(std::vector<std::int32_t> Devices);
    bool HasDevices();

    std::atomic<std::int32_t>& Upgrading() { return FUpgrading; }
    std::atomic<std::int32_t>& Rebooting() { return FRebooting; }
    std::atomic<std::int32_t>& Completed() { return FCompleted; }
    std::atomic<std::int32_t>& Failed() { return FFailed; }
    std::atomic<std::int32_t>& NotStarted() { return FNotStarted; }
    std::int32_t GetUnableCount() const { return FNotStarted.load(); }
    void SetChangeTime(std::int64_t Time64) { FChangeTime.store(Time64); }

    // The whole record as the consoles see it: counters and flags as they are now, no device reference.
    TFirmwareTaskRec CopyRecord();

private:
    const TFirmwareTaskRec FFixed;
    std::uint8_t FTaskState = 1;
    bool FPaused = false;
    bool FChecked = false;
    std::vector<std::int32_t> FDevices;
    std::atomic<std::int32_t> FUpgrading{0};
    std::atomic<std::int32_t> FRebooting{0};
    std::atomic<std::int32_t> FCompleted{0};
    std::atomic<std::int32_t> FFailed{0};
    std::atomic<std::int32_t> FNotStarted{0};
    std::atomic<std::int64_t> FChangeTime;
};

} // namespace kro
