/*
 * Keeps a firmware task's fixed record beside its changing parts and joins the two into one copy
 * on request. State, flags and device list go through one mutex, while the counters and the change
 * time are atomics read without it. It also decides whether a time of day falls in a window.
 */
#include "server/CU_ThreadSafe.h"

namespace kro {

bool InTimeWindow(std::int32_t Start, std::int32_t End, std::int32_t t) {
    if (Start == -1 || End == -1) {
        return true;
    }
    if (Start <= End) {
        return Start <= t && t <= End;
    }
    // With 22:00 to 06:00 (79200 to 21600), 82800 passes the first test and 3600 the second, while
    // 43200 passes neither. Both ends belong to the window.
    return t >= Start || t <= End;
}

void TThreadSafe::Lock(const QString& /*Caller*/) {
    // The accessors below take this same mutex, which is not recursive: a thread that holds it
    // through Lock must not call them.
    FLock.lock();
}

void TThreadSafe::Unlock(const QString& /*Caller*/) {
    FLock.unlock();
}

namespace {

TFirmwareTaskRec Taken(TFirmwareTaskRec Record) {
    Record.TaskState = 1;
    Record.Paused = 0;
    Record.DeviceArray = 0;
    Record.Upgrading = 0;
    Record.Rebooting = 0;
    Record.Completed = 0;
    Record.Failed = 0;
    Record.NotStarted = 0;
    Record.Checked = 0;
    return Record;
}

} // namespace

TThreadSafeTaskData::TThreadSafeTaskData(const TFirmwareTaskRec& Record)
    : FFixed(Taken(Record)), FChangeTime(Record.ChangeTime) {}

bool TThreadSafeTaskData::GetChecked() {
    std::lock_guard lock(FLock);
    return FChecked;
}

void TThreadSafeTaskData::SetChecked(bool Value) {
    std::lock_guard lock(FLock);
    FChecked = Value;
}

bool TThreadSafeTaskData::GetPause() {
    std::lock_guard lock(FLock);
    return FPaused;
}

void TThreadSafeTaskData::SetPause(bool Value) {
    std::lock_guard lock(FLock);
    FPaused = Value;
}

std::uint8_t TThreadSafeTaskData::GetTaskState() {
    std::lock_guard lock(FLock);
    return FTaskState;
}

void TThreadSafeTaskData::SetTaskState(std::uint8_t Value) {
    std::lock_guard lock(FLock);
    FTaskState = Value;
}

std::vector<std::int32_t> TThreadSafeTaskData::GetDevices() {
    std::lock_guard lock(FLock);
    return FDevices;
}

void TThreadSafeTaskData::SetDevices(std::vector<std::int32_t> Devices) {
    std::lock_guard lock(FLock);
    FDevices = std::move(Devices);
}

bool TThreadSafeTaskData::HasDevices() {
    std::lock_guard lock(FLock);
    return !FDevices.empty();
}

TFirmwareTaskRec TThreadSafeTaskData::CopyRecord() {
    TFirmwareTaskRec rec = FFixed;
    {
        // One lock covers the three values, so they belong to the same moment; the counters after
        // it are loaded one by one.
        std::lock_guard lock(FLock);
        rec.TaskState = FTaskState;
        rec.Paused = FPaused ? 1 : 0;
        rec.Checked = FChecked ? 1 : 0;
    }
    rec.Upgrading = FUpgrading.load();
    rec.Rebooting = FRebooting.load();
    rec.Completed = FCompleted.load();
    rec.Failed = FFailed.load();
    rec.NotStarted = FNotStarted.load();
    rec.ChangeTime = FChangeTime.load();
    return rec;
}

} // namespace kro
