/*
 * Turns firmware task records and device lists into jobs for a fixed set of upgraders. AddTask
 * stores a task, SetTaskDevices fills its device list, and QueueDevices moves those devices into
 * one pending list shared by the tasks. A timer pass drops finished tasks, matches pending devices
 * with idle upgraders and begins the jobs after releasing the lock. Deleting a task withdraws its
 * jobs and pending entries and sets its usable devices back to waiting. One re-entrant lock guards
 * tasks, pending list and assignment, so these methods can call each other while holding it.
 */
#include "server/U_FirmwareUpgradeManager3.h"

#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"

#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace kro {

namespace {

// A disconnected device still counts as usable: it can be queued and assigned, and the upgrader's
// own failure count then decides what becomes of it.
bool Usable(std::uint8_t AgentState) {
    return AgentState != asNotAssigned && AgentState != asDeleted && AgentState != asInActive;
}

} // namespace

// ---- The server's devices ----

int TServerFirmwareDevices::MaxDeviceCount() const {
    return FServer.MaxDeviceCount();
}

std::optional<TFirmwareDeviceLink> TServerFirmwareDevices::DeviceOf(std::int32_t DeviceID) {
    TKRO_Device* device = FServer.ID_Of(DeviceID);
    if (device == nullptr) {
        return std::nullopt;
    }
    TFirmwareDeviceLink link;
    link.DeviceID = DeviceID;
    link.State = device;
    link.Profile = device->GetUserProfile();
    // A user profile decides the version: with one the device is addressed by SNMPv3, without one
    // by version 2 and the two community strings.
    link.SNMPVersion = link.Profile != nullptr ? 3 : 2;
    link.CommunityR = device->GetCommunityR();
    link.CommunityW = device->GetCommunityW();
    link.Port = SNMPAgentDefaults().Port;
    return link;
}

// ---- Manager ----

TFirmwareUpgradeManager::TFirmwareUpgradeManager(TFirmwareDevices& Devices, TFTPSettingsEvent FTPSettings,
                                                 TStateEvent OnStateChanged, int PoolSize,
                                                 std::shared_ptr<TTimerClock> Clock, std::function<bool()> Finishing)
    : FDevices(Devices), FOnStateChanged(std::move(OnStateChanged)),
      FClock(Clock ? std::move(Clock) : SystemTimerClock()), FFinishing(std::move(Finishing)), FPoolSize(PoolSize) {
    TFirmwareUpgraderEvents events;
    events.OnUpgradeSettings = std::move(FTPSettings);
    events.OnStateChanged = [this](std::int32_t DeviceID, TFirmwareUpgrader& Upgrader) {
        if (FOnStateChanged) {
            FOnStateChanged(DeviceID, Upgrader);
        }
    };
    // A job's end leaves its task in the list: its other devices may still be queued or running, and the
    // completion check of the next pass removes it once all are done.
    events.OnJobEnded = [](std::int32_t) {};
    for (int i = 0; i < std::max(PoolSize, 0); ++i) {
        FUpgraders.push_back(std::make_unique<TFirmwareUpgrader>(events, FClock));
    }
    // The timer comes last because its callback needs the upgraders and the clock. Until
    // SetActive(true) each tick returns at the first check in OnTimer.
    FTimer = std::make_unique<TThread_Timer>(
        QStringLiteral("FirmwareUpgradeManager"), TThreadPriority::tpNormal,
        [this](std::int64_t Time64) { OnTimer(Time64); }, false, kPassInterval, false, FClock);
}

TFirmwareUpgradeManager::~TFirmwareUpgradeManager() {
    // With the timer stopped, no further pass can hand a job to an upgrader about to be destroyed.
    // The upgraders go before FLock is taken, so a state handler still running in one of them is
    // not held up by this thread.
    FTimer->Stop();
    try {
        // Each upgrader stops its timer first; a tick under way may still report through the state event.
        FUpgraders.clear();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogFinishServer, QStringLiteral("FirmwareUpgradeManager Destroy - Firmware Upgrader"),
                          QString::fromStdString(e.what()));
    }
    std::lock_guard lock(FLock);
    for (const auto& task : FTasks) {
        if (!DisposeTask(task)) {
            WriteExceptionLog(LogFinishServer,
                              QStringLiteral("KRO_Server.Destroy - Dispose : Firmware Upgrade Task Data"),
                              QStringLiteral("task %1").arg(task->GetTaskId()));
        }
    }
    FPending.clear();
    FTasks.clear();
}

void TFirmwareUpgradeManager::LogFailure(const char* Operation, const QString& Message) const {
    WriteExceptionLog(LogError, QStringLiteral("FirmwareUpgradeManager.") + QLatin1String(Operation), Message);
}

void TFirmwareUpgradeManager::OnTimer(std::int64_t /*Time64*/) {
    if (!FActive.load() || (FFinishing && FFinishing())) {
        return;
    }
    try {
        RunPass();
    } catch (const std::exception& e) {
        LogFailure("Execute", QString::fromStdString(e.what()));
    }
}

// Lock and Unlock must be paired on the same thread. AddTask and DeleteTask can be called in
// between, but they alter the returned list and so invalidate iterators into it.
const std::vector<std::shared_ptr<TThreadSafeTaskData>>& TFirmwareUpgradeManager::Lock() {
    FLock.lock();
    return FTasks;
}

void TFirmwareUpgradeManager::Unlock() {
    FLock.unlock();
}

// ---- Commands ----

int TFirmwareUpgradeManager::AddTask(QByteArrayView Record) {
    const std::optional<TFirmwareTaskRec> rec = TaskRecOf(Record);
    if (!rec) {
        LogFailure(
            "AddTask",
            QStringLiteral("task record of %1 bytes, %2 expected").arg(Record.size()).arg(sizeof(TFirmwareTaskRec)));
        return -1;
    }
    auto task = std::make_shared<TThreadSafeTaskData>(*rec);
    std::lock_guard lock(FLock);
    FTasks.push_back(std::move(task));
    return 0;
}

bool TFirmwareUpgradeManager::RetryTask(QByteArrayView Record) {
    const std::optional<TFirmwareTaskRec> rec = TaskRecOf(Record);
    if (!rec) {
        LogFailure("RetryTask", QStringLiteral("task record of %1 bytes").arg(Record.size()));
        return false;
    }
    // Holding the lock over both calls keeps a pass from running between them. A task no longer in
    // the list is not added again. The new object is built from the record alone, so the device
    // list has to be sent again through SetTaskDevices.
    std::lock_guard lock(FLock);
    return DeleteTask(rec->TaskID) && AddTask(Record) == 0;
}

bool TFirmwareUpgradeManager::DeleteTask(std::int64_t TaskID) {
    std::lock_guard lock(FLock);
    const auto it =
        std::find_if(FTasks.begin(), FTasks.end(), [TaskID](const auto& Task) { return Task->GetTaskId() == TaskID; });
    if (it == FTasks.end()) {
        return false;
    }
    // The copy keeps the task alive once erase has destroyed the list's own reference. DisposeTask
    // logs its own failure, so true means only that the task was found and removed.
    const std::shared_ptr<TThreadSafeTaskData> task = *it;
    FTasks.erase(it);
    DisposeTask(task);
    return true;
}

// Pausing acts through the flag that DoStep reads before each step: a sequence of SNMP sets
// already under way runs to its end, and a paused job still occupies its upgrader.
bool TFirmwareUpgradeManager::PauseTask(std::int64_t TaskID) {
    const std::shared_ptr<TThreadSafeTaskData> task = FindTask(TaskID);
    if (task == nullptr) {
        return false;
    }
    task->SetPause(true);
    task->SetTaskState(fusPause);
    return true;
}

// Checks size, code, payload length, task and device count in turn and changes the task only when
// all of them hold. The result is the byte length of the inflated list, so three identifiers give
// 12, or -1 for a failure.
int TFirmwareUpgradeManager::SetTaskDevices(QByteArrayView Frame) {
    try {
        if (Frame.size() < MgmtMinFrameSize) {
            LogFailure("SetTaskDevices", QStringLiteral("frame of %1 bytes").arg(Frame.size()));
            return -1;
        }
        TMgmtHeader header;
        std::memcpy(&header, Frame.data(), sizeof(header));
        if (header.Code != cmdFirmwareTaskExtraData) {
            LogFailure("SetTaskDevices", QStringLiteral("frame code %1").arg(static_cast<int>(header.Code)));
            return -1;
        }
        const qint64 payload = header.PayloadLength;
        if (payload > Frame.size() - MgmtMinFrameSize) {
            LogFailure("SetTaskDevices",
                       QStringLiteral("payload of %1 bytes in a frame of %2 bytes").arg(payload).arg(Frame.size()));
            return -1;
        }
        // The 64-bit task identifier travels in two header fields, the upper half in
        // SessionValue2: values 1 and 5 give 4294967296 + 5 = 4294967301. Widening must come
        // before the shift, because shifting a 32-bit value by 32 is undefined.
        const std::int64_t taskID = static_cast<std::int64_t>((static_cast<std::uint64_t>(header.SessionValue2) << 32) |
                                                              static_cast<std::uint64_t>(header.SessionValue1));
        const std::shared_ptr<TThreadSafeTaskData> task = FindTask(taskID);
        if (task == nullptr) {
            LogFailure("SetTaskDevices", QStringLiteral("no task %1").arg(taskID));
            return -1;
        }
        const std::int32_t count = task->Fixed().DeviceCount;
        const int maxCount = FDevices.MaxDeviceCount();
        if (count <= 0 || count > maxCount) {
            LogFailure(
                "SetTaskDevices",
                QStringLiteral("task %1 names %2 devices, at most %3 exist").arg(taskID).arg(count).arg(maxCount));
            return -1;
        }
        // The limit is one 4-byte identifier for each slot: with 100 slots no more than 400 bytes
        // are accepted, however small the compressed input is. Inflating outside the lock keeps a
        // pass from waiting for it.
        const std::optional<QByteArray> ids =
            ZlibDecompress(Frame.sliced(MgmtHeaderSize, payload), static_cast<qsizetype>(maxCount) * 4);
        if (!ids) {
            LogFailure("SetTaskDevices", QStringLiteral("device list of task %1 does not inflate within %2 bytes")
                                             .arg(taskID)
                                             .arg(static_cast<qint64>(maxCount) * 4));
            return -1;
        }
        // Extra identifiers are ignored: with a count of 3 and 16 bytes, the first three are used
        // and the fourth is dropped.
        if (ids->size() % 4 != 0 || ids->size() / 4 < count) {
            LogFailure("SetTaskDevices", QStringLiteral("device list of task %1 holds %2 bytes for %3 devices")
                                             .arg(taskID)
                                             .arg(ids->size())
                                             .arg(count));
            return -1;
        }
        std::vector<std::int32_t> devices(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            devices[i] = qFromLittleEndian<std::int32_t>(ids->constData() + 4 * i);
        }
        std::lock_guard lock(FLock);
        // The task may have been deleted while the list inflated.
        if (std::find(FTasks.begin(), FTasks.end(), task) == FTasks.end()) {
            return -1;
        }
        task->SetDevices(std::move(devices));
        QueueDevices(*task);
        return static_cast<int>(ids->size());
    } catch (const std::exception& e) {
        LogFailure("SetTaskDevices", QString::fromStdString(e.what()));
        return -1;
    }
}

// An empty list is a success with Count 0 and no data. A failed compression gives false and also
// sets Count to 0.
bool TFirmwareUpgradeManager::GetTaskStates(QByteArray& Compressed, int& Count) {
    QByteArray records;
    {
        std::lock_guard lock(FLock);
        records.reserve(static_cast<qsizetype>(FTasks.size() * sizeof(TFirmwareTaskRec)));
        for (const auto& task : FTasks) {
            const TFirmwareTaskRec rec = task->CopyRecord();
            records.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
        }
        Count = static_cast<int>(FTasks.size());
    }
    Compressed.clear();
    if (Count == 0) {
        return true;
    }
    std::optional<QByteArray> packed = ZlibCompress(records, 9);
    if (!packed) {
        LogFailure("GetTaskStates", QStringLiteral("the task list of %1 tasks did not compress").arg(Count));
        Count = 0;
        return false;
    }
    Compressed = std::move(*packed);
    return true;
}

// ---- Pass and queue ----

void TFirmwareUpgradeManager::RunPass() {
    // Jobs taken under the lock are collected here and begun after it is released. One that is
    // stopped in between is skipped, because BeginJob compares the generation.
    std::vector<std::pair<TFirmwareUpgrader*, std::uint64_t>> started;
    {
        std::lock_guard lock(FLock);
        if (FTasks.empty()) {
            return;
        }
        try {
            // The walk goes backwards because DeleteTask erases from the same vector: the entries
            // still to be visited keep their positions.
            for (std::size_t i = FTasks.size(); i-- > 0;) {
                const TFirmwareTaskRec rec = FTasks[i]->CopyRecord();
                // Failed devices are not part of the sum. With 5 devices, 3 completed and 2 not
                // started remove the task; 3 completed, 1 not started and 1 failed give 4, and the
                // task stays listed.
                if (rec.Completed + rec.NotStarted == rec.DeviceCount) {
                    DeleteTask(rec.TaskID);
                }
            }
        } catch (const std::exception& e) {
            LogFailure("ComplateTask_Delete", QString::fromStdString(e.what()));
            return;
        }
        // TakeJob marks its upgrader as occupied at once, so the next turn finds a different one.
        // The loop ends when no upgrader is free or nothing more can start.
        while (!FPending.empty()) {
            TFirmwareUpgrader* upgrader = GetFreeUpgrader();
            if (upgrader == nullptr || AssignNext(*upgrader)) {
                break;
            }
        }
        started.swap(FStarting);
    }
    for (const auto& [upgrader, generation] : started) {
        upgrader->BeginJob(generation);
    }
}

bool TFirmwareUpgradeManager::AssignNext(TFirmwareUpgrader& Upgrader) {
    try {
        if (FPending.empty()) {
            return true;
        }
        for (const Pending& p : FPending) {
            p.Task->SetChecked(false);
        }
        const std::int32_t t = SecondOfDay(FClock->LocalTime64());
        bool started = false;
        // The walk starts at the end of the list, so the device queued last is tried first.
        // Entries outside their window are passed over and stay queued.
        for (std::size_t i = FPending.size(); i-- > 0;) {
            const Pending entry = FPending[i];
            entry.Task->SetChecked(true);
            const TFirmwareTaskRec& fixed = entry.Task->Fixed();
            // A reboot-only task is measured against its reboot window, since no upgrade takes
            // place. For other tasks the reboot window is checked later, in DoStep.
            const bool rebootOnly = fixed.RebootOnly == 1;
            if (!InTimeWindow(rebootOnly ? fixed.RebootStart : fixed.UpgradeStart,
                              rebootOnly ? fixed.RebootEnd : fixed.UpgradeEnd, t)) {
                continue;
            }
            // A device that is not usable now stays queued until it is, or until its task goes.
            if (const std::optional<TFirmwareDeviceLink> device = DeviceRecordOf(entry.DeviceID)) {
                FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(i));
                FStarting.emplace_back(&Upgrader, Upgrader.TakeJob(*device, entry.Task));
                started = true;
                break;
            }
        }
        // After a start the next free upgrader may take another device, also of the same task; a walk that
        // started nothing saw every entry, and nothing more can start before the next pass.
        return !started || FPending.empty();
    } catch (const std::exception& e) {
        LogFailure("AssignNext", QString::fromStdString(e.what()));
        return true;
    }
}

void TFirmwareUpgradeManager::QueueDevices(TThreadSafeTaskData& Task) {
    std::lock_guard lock(FLock);
    // Only a task object still in the list may be queued. The look-up also yields the shared
    // pointer that pending entries need, since the parameter is a plain reference.
    const std::shared_ptr<TThreadSafeTaskData> owner = FindTask(Task.GetTaskId());
    if (owner.get() != &Task) {
        return;
    }
    for (const std::int32_t id : Task.GetDevices()) {
        // A device can wait only once, whichever task names it. If a task lists 1001, 1001 and
        // 1002 and both devices can start, two entries are queued and NotStarted goes up by one.
        const bool queued =
            std::any_of(FPending.begin(), FPending.end(), [id](const Pending& p) { return p.DeviceID == id; });
        // Devices that cannot start count as not started, so that the task still completes.
        if (id == 0 || !DeviceRecordOf(id) || queued || FindUpgraderOfDevice(id) != nullptr) {
            ++Task.NotStarted();
            continue;
        }
        FPending.push_back({id, owner});
    }
    if (Task.NotStarted().load() == Task.Fixed().DeviceCount) {
        Task.SetTaskState(fusIdle);
    }
}

// Both callers hold FLock, and StopJob takes the upgrader's job lock inside it. Code must
// therefore not request FLock while holding a job lock, or two threads could block each other.
bool TFirmwareUpgradeManager::DisposeTask(const std::shared_ptr<TThreadSafeTaskData>& Task) {
    try {
        Task->SetPause(true);
        for (const auto& upgrader : FUpgraders) {
            const std::shared_ptr<TThreadSafeTaskData> current = upgrader->GetTask();
            if (current != nullptr && current->GetTaskId() == Task->GetTaskId()) {
                upgrader->StopJob();
            }
        }
        std::erase_if(FPending, [&Task](const Pending& p) { return p.Task == Task; });
        // StopJob resets only the device being worked on; this loop also covers those that were
        // waiting or had finished.
        for (const std::int32_t id : Task->GetDevices()) {
            if (const std::optional<TFirmwareDeviceLink> device = DeviceRecordOf(id)) {
                device->State->UpdateState([](TDeviceStateRec& r) {
                    r.SwitchUpgradeState = fsrWait;
                    r.FWJobState = fjsWait;
                });
            }
        }
        Task->SetDevices({});
        return true;
    } catch (const std::exception& e) {
        LogFailure("DisposeTask", QString::fromStdString(e.what()));
        return false;
    }
}

// ---- Look-ups ----

std::shared_ptr<TThreadSafeTaskData> TFirmwareUpgradeManager::FindTask(std::int64_t TaskID) {
    std::lock_guard lock(FLock);
    for (const auto& task : FTasks) {
        if (task->GetTaskId() == TaskID) {
            return task;
        }
    }
    return nullptr;
}

TFirmwareUpgrader* TFirmwareUpgradeManager::FindUpgraderOfDevice(std::int32_t DeviceID) {
    for (const auto& upgrader : FUpgraders) {
        if (upgrader->GetDeviceId() == DeviceID) {
            return upgrader.get();
        }
    }
    return nullptr;
}

// Finding an upgrader does not reserve it, so FLock must be held from here until TakeJob, as
// RunPass does.
TFirmwareUpgrader* TFirmwareUpgradeManager::GetFreeUpgrader() {
    for (const auto& upgrader : FUpgraders) {
        if (!upgrader->HasJob()) {
            return upgrader.get();
        }
    }
    return nullptr;
}

// The state is a snapshot and can change right afterwards, so it is checked when a device is
// queued and again when it is assigned.
std::optional<TFirmwareDeviceLink> TFirmwareUpgradeManager::DeviceRecordOf(std::int32_t DeviceID) {
    std::optional<TFirmwareDeviceLink> device = FDevices.DeviceOf(DeviceID);
    if (!device || device->State == nullptr || !Usable(device->State->CopyState().AgentState)) {
        return std::nullopt;
    }
    return device;
}

std::vector<std::int32_t> TFirmwareUpgradeManager::PendingDevices() {
    std::lock_guard lock(FLock);
    std::vector<std::int32_t> ids;
    ids.reserve(FPending.size());
    for (const Pending& p : FPending) {
        ids.push_back(p.DeviceID);
    }
    return ids;
}

} // namespace kro
