#pragma once
// A firmware task as the server keeps it: the task record (common/FirmwareRecords.h) held by TThreadSafeTaskData
// under a lock, with its five job counters changed atomically by the upgraders that work on the task's devices.

#include "common/FirmwareRecords.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kro {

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
