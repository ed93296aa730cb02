#pragma once
// The firmware tasks that operators create at the console and the fixed pool of upgraders that work them off:
// every 3 seconds the manager removes completed tasks and hands queued target devices to free upgraders, each
// device inside its task's time window. The consoles' sessions reach it through TFirmwareTaskService.

#include "server/CU_ThreadSafe.h"
#include "server/U_FirmwareUpgrader3.h"
#include "server/U_SessionHooks.h"

#include "common/ThreadTimer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

class TKRO_Server;

// The device slots as the firmware jobs reach them.
class TFirmwareDevices {
public:
    virtual ~TFirmwareDevices() = default;
    // The number of device slots (identifiers 1001 .. 1000 + MaxDeviceCount).
    virtual int MaxDeviceCount() const = 0;
    // The device of a slot, whatever its state; nothing outside the slots.
    virtual std::optional<TFirmwareDeviceLink> DeviceOf(std::int32_t DeviceID) = 0;
};

// The server's devices: state records behind each device's lock, SNMP settings from the device object, the
// agent port of the SNMP settings.
class TServerFirmwareDevices final : public TFirmwareDevices {
public:
    explicit TServerFirmwareDevices(TKRO_Server& Server) : FServer(Server) {}
    int MaxDeviceCount() const override;
    std::optional<TFirmwareDeviceLink> DeviceOf(std::int32_t DeviceID) override;

private:
    TKRO_Server& FServer;
};

class TFirmwareUpgradeManager final : public TFirmwareTaskService {
public:
    using TStateEvent = std::function<void(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader)>;
    using TFTPSettingsEvent = std::function<std::optional<TFTPServerInfo>()>;
    static constexpr int kPassInterval = 3;

    // Makes PoolSize upgraders and starts the manager's thread, inactive. Finishing (may be unset) is the
    // server's finish flag; the thread does nothing once it is set.
    TFirmwareUpgradeManager(TFirmwareDevices& Devices, TFTPSettingsEvent FTPSettings, TStateEvent OnStateChanged,
                            int PoolSize, std::shared_ptr<TTimerClock> Clock = nullptr,
                            std::function<bool()> Finishing = nullptr);
    ~TFirmwareUpgradeManager() override;
    TFirmwareUpgradeManager(const TFirmwareUpgradeManager&) = delete;
    TFirmwareUpgradeManager& operator=(const TFirmwareUpgradeManager&) = delete;

    bool Active() const { return FActive.load(); }
    void SetActive(bool Value) { FActive.store(Value); }
    int PoolSize() const { return FPoolSize.load(); }
    int UpgraderCount() const { return static_cast<int>(FUpgraders.size()); }
    TFirmwareUpgrader& Upgrader(int Index) const { return *FUpgraders.at(static_cast<std::size_t>(Index)); }

    // The task lock (re-entrant); Lock returns the task list, valid until Unlock.
    const std::vector<std::shared_ptr<TThreadSafeTaskData>>& Lock();
    void Unlock();

    // TFirmwareTaskService.
    int AddTask(QByteArrayView Record) override;
    bool RetryTask(QByteArrayView Record) override;
    bool DeleteTask(std::int64_t TaskID) override;
    bool PauseTask(std::int64_t TaskID) override;
    int SetTaskDevices(QByteArrayView Frame) override;
    bool GetTaskStates(QByteArray& Compressed, int& Count) override;
    void SetPoolSize(int Size) override { FPoolSize.store(Size); }

    // One pass of the manager's thread: completed tasks leave, queued devices go to free upgraders.
    void RunPass();
    // Queues the task's target devices; those that cannot start count as not started.
    void QueueDevices(TThreadSafeTaskData& Task);

    std::shared_ptr<TThreadSafeTaskData> FindTask(std::int64_t TaskID);
    TFirmwareUpgrader* FindUpgraderOfDevice(std::int32_t DeviceID);
    TFirmwareUpgrader* GetFreeUpgrader();
    // The device of a usable slot: agent state neither "Not Assigned", "Deleted" nor "InActive".
    std::optional<TFirmwareDeviceLink> DeviceRecordOf(std::int32_t DeviceID);
    // Target devices waiting for an upgrader, in queue order.
    std::vector<std::int32_t> PendingDevices();

private:
    struct Pending {
        std::int32_t DeviceID;
        std::shared_ptr<TThreadSafeTaskData> Task;
    };

    void OnTimer(std::int64_t Time64);
    // True when nothing more can start now.
    bool AssignNext(TFirmwareUpgrader& Upgrader);
    bool DisposeTask(const std::shared_ptr<TThreadSafeTaskData>& Task);
    void LogFailure(const char* Operation, const QString& Message) const;

    TFirmwareDevices& FDevices;
    TStateEvent FOnStateChanged;
    std::shared_ptr<TTimerClock> FClock;
    std::function<bool()> FFinishing;
    std::atomic<int> FPoolSize;
    std::atomic<bool> FActive{false};

    std::recursive_mutex FLock; // tasks, pending list, assignment
    std::vector<std::shared_ptr<TThreadSafeTaskData>> FTasks;
    std::vector<Pending> FPending;
    std::vector<std::unique_ptr<TFirmwareUpgrader>> FUpgraders; // fixed after construction
    // Jobs taken in this pass, reported and started once the lock is left (the state event may write to disk).
    std::vector<std::pair<TFirmwareUpgrader*, std::uint64_t>> FStarting;

    std::unique_ptr<TThread_Timer> FTimer;
};

} // namespace kro
