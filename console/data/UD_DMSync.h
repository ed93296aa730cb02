#pragma once
// The console learns the state of every device from the management server: TDMSync runs the refresh tick of the
// device list (flush the request spool, read the device-state block, ask for the server state, or log in again
// after a lost link), applies each state record to its device, drops the devices the server has deleted, counts
// the devices that are down, in warning or inactive for the alert manager, and queues the port-table requests of
// a front panel. Everything runs on the GUI thread; the clock is injected so that the intervals can be tested.

#include "common/ThreadTimer.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

namespace kro::console {

class TConsoleBus;
class TDMSessions;
class TDeviceList;
class TKRODevice;
class TManageSocket;
class TServerState;

// What the alert manager takes from each device-state read.
class TAlertCounters {
public:
    virtual ~TAlertCounters() = default;
    // The server's current attack-detection count.
    virtual void SetDetectionCount(int Count) = 0;
    virtual void SetDisconnectCount(int Count) = 0;
    virtual void SetWarningCount(int Count) = 0;
    virtual void SetInactiveCount(int Count) = 0;
};

class TDMSync {
public:
    // Object counts above this read the block and the server state less often.
    static constexpr int kLargeListObjects = 100;
    static constexpr int kStateReadSeconds = 3;
    static constexpr int kStateReadSecondsLarge = 5;
    static constexpr int kLiveSyncSeconds = 2;
    static constexpr int kLiveSyncSecondsLarge = 4;

    // Bus: where the main form hears of the reads (may be none). Clock: its LocalTime64 is "now".
    TDMSync(TDMSessions& Sessions, TManageSocket& Link, TDeviceList& Devices, TServerState& State, TConsoleBus* Bus,
            std::shared_ptr<TTimerClock> Clock = SystemTimerClock());
    TDMSync(const TDMSync&) = delete;
    TDMSync& operator=(const TDMSync&) = delete;

    // The alert manager that takes the counters (none: they stay in the device list only). It must outlive this
    // object or be unset first.
    void SetAlertCounters(TAlertCounters* Counters) { FAlertCounters = Counters; }

    // The device list's tick: flushes the spool; with the link up, no reload running and no reply due, asks for
    // the state block or the live sync when each is due; with the link down and the reconnect flag set, logs in
    // again. Nothing here waits for the server: the replies are taken when they arrive.
    void SyncWithServer();
    // Fetches the state block (request 1122), applies it, removes the devices deleted on the server, counts the
    // states, hands the counters to the alert manager and tells the main form of the tick.
    void GetDeviceStateBlockRead();
    // Adds an active device's state to the device list's counters.
    void CountDeviceState(const TKRODevice& Device);
    // Queues the port-table requests of Device for its front panel; Done runs once the table that the panel shows
    // has arrived (with the device identifier). Nothing for no device.
    void RequestPortData(const TKRODevice* Device, std::function<void(std::int32_t DeviceID)> Done);
    // Spools the device's wireless information request (1857); Done runs with the device identifier once it came.
    void RequestWirelessInfo(const TKRODevice* Device, std::function<void(std::int32_t DeviceID)> Done);

    // The data module's reload count: while it is not 0 the state read and the live sync are skipped (unset: 0).
    std::function<int()> ReloadCount;
    std::int64_t NextStateRead() const { return FNextStateRead; }
    std::int64_t NextLiveSync() const { return FNextLiveSync; }
    // Seconds of the day at the last state read.
    int LastStateReadTime() const { return FLastStateReadTime; }

    // The tick's state read: the same as GetDeviceStateBlockRead, the reply taken when it arrives; Then runs
    // after it (also when none came).
    void StateBlockReadInBackground(const std::function<void()>& Then = {});

private:
    void SendLiveSync(bool LargeList, std::int64_t Now);
    // The two halves of a state read: the counters reset (false when the console closes), then the records
    // applied (Size -1: none came) and the counters handed over.
    bool BeginStateRead();
    void EndStateRead(int First, int Count, int Size, const QByteArray& Block);
    // Applies the records of Block from slot 0, skipping identifiers below First.
    void ApplyStateBlock(const QByteArray& Block, int First);
    // The detection count, and the state counters when Counted (the read came through).
    void HandOverCounters(bool Counted);

    TDMSessions& FSessions;
    TManageSocket& FLink;
    TDeviceList& FDevices;
    TServerState& FState;
    TConsoleBus* FBus;
    std::shared_ptr<TTimerClock> FClock;
    TAlertCounters* FAlertCounters = nullptr;
    std::int64_t FNextStateRead = 0;
    std::int64_t FNextLiveSync = 0;
    int FLastStateReadTime = 0;
    // A reply that arrives after this object is gone finds its token expired.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

} // namespace kro::console
