#pragma once
// The port admin-state monitor: every 5 seconds, on a timer thread of its own, it reads the administrative
// state of every port (ifAdminStatus) and the PoE administrative state of every PoE port of the one device the
// main screen shows, straight from the device, because the server does not report them. It also reads the
// device's operating-system version once when the device has none, and fetches and saves the interface-index
// lists the polls need.
//
// The timer thread never touches the device object: SetDevice and each delivery hand it a copy of what a poll
// needs (target, index lists, model facts), the SNMP work runs on the monitor's own observer, and the values come
// back to the GUI thread through the monitor's hand-over queue, where they are stored only while that device is
// still the one watched.
// No lock is held while the observer talks to the device.

#include "console/data/U_NetDeviceObserver.h"
#include "console/services/U_ConsoleServices.h"

#include "common/CU_ThreadHandOver.h"
#include "common/ThreadTimer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kro::console {

class TConsoleBus;
class TKRODevice;

// What the monitor needs from the rest of the console; unset members fall back to the data module and the
// options of the running console (none of them when there are none).
struct TPortMonitorHooks {
    // The console is closing: no admin poll runs.
    std::function<bool()> Closing;
    // Writes the device's interface-index list (PoE: its PoE index list) to its row.
    std::function<void(TKRODevice& Device, bool PoE)> SaveSnmpIndex;
    // Writes the device's operating-system version text to its row.
    std::function<void(int DeviceID, const QString& Text)> UpdateDeviceOSVersion;
    // Where 5024 goes besides the monitor's own signal.
    TConsoleBus* Bus = nullptr;
    // Seconds between two ticks, and the clock they are due on (the system's unless given).
    // UDP port of the devices' agents (0: the programs' default).
    int AgentPort = 0;
    int Interval = 5;
    std::shared_ptr<TTimerClock> Clock;
};

// What a poll needs of the watched device: copied on the GUI thread, read by the timer thread.
struct TWatchedDevice {
    std::uint64_t Generation = 0; // 0: no device
    int DeviceID = 0;
    std::optional<TObserverTarget> Target;
    int ModelCode = 0;
    int AgentState = 0;
    bool IKQGroup = false;
    bool OwnSwitch = false;
    bool Chassis = false;
    bool PoE = false;
    int PoEFirst = 0;
    int PortCount = 0;
    bool VersionEmpty = false;
    QStringList PortIndexes;
    QStringList PoEIndexes;
};

// What one piece of SNMP work brought back; absent parts were not read or did not answer.
struct TPollOutcome {
    std::uint64_t Generation = 0;
    int DeviceID = 0;
    std::optional<QStringList> PortIndexes; // fetched index list
    std::optional<QStringList> PoEIndexes;  // walked PoE index list
    std::optional<QString> OSVersion;
    std::vector<std::pair<int, int>> Admin; // port, ifAdminStatus
    bool PoEPolled = false;                 // the PoE GET answered
    std::vector<std::pair<int, int>> PoE;   // port, PoE admin value
};

// The OIDs the monitor and the front panels share.
inline constexpr const char* kIfAdminStatusOid = "1.3.6.1.2.1.2.2.1.7.";
inline constexpr const char* kPethPsePortIndexOid = "1.3.6.1.2.1.105.1.1.1.2";
inline constexpr const char* kPethPsePortAdminOid = "1.3.6.1.2.1.105.1.1.1.3.";
inline constexpr const char* kIKQPoEAdminOid = "1.3.6.1.4.1.59046.13.43.1.2.3.1.1.2.";

// The PoE admin OID prefix of a model: the maker's own table for the iKQ group, POWER-ETHERNET-MIB otherwise.
QString PoEAdminOidPrefix(bool IKQGroup);

// One GET of Prefix + each entry of Indexes on the observer (inside a job). The integer answers become
// (FirstPort + position in Indexes, value); entries that are not dotted numbers are not asked, answers of other
// types or OIDs are dropped. Empty when the GET failed.
std::vector<std::pair<int, int>> ReadIndexedIntegers(TNetDeviceObserver& Observer, const QString& Prefix,
                                                     const QStringList& Indexes, int FirstPort, bool& Answered);

class TPortAdminStateMonitor final : public QObject, public IPortAdminStateMonitor {
    Q_OBJECT

public:
    explicit TPortAdminStateMonitor(TPortMonitorHooks Hooks = {}, QObject* Parent = nullptr);
    ~TPortAdminStateMonitor() override;
    TPortAdminStateMonitor(const TPortAdminStateMonitor&) = delete;
    TPortAdminStateMonitor& operator=(const TPortAdminStateMonitor&) = delete;

    // GUI thread.
    void SetTimerEnabled(bool Enabled) override;
    void SetDevice(TKRODevice* Device) override;
    TKRODevice* Device() const { return FDevice; }
    bool TimerEnabled() const { return FTimer->Enabled(); }

    // The copy a poll would use now (tests).
    TWatchedDevice Watched() const;

Q_SIGNALS:
    // 5024: new PoE admin values were stored.
    void PoEAdminValues();
    // A poll's values for DeviceID came back: Stored false when the device was switched meanwhile (they were
    // dropped).
    void Delivered(int DeviceID, bool Stored);

private:
    // Timer thread.
    void OnTimer();
    bool AdminPollable(const TWatchedDevice& Watch) const;
    // Observer worker.
    static void AdminPoll(TNetDeviceObserver& O, const TWatchedDevice& Watch, TPollOutcome& Out);
    static void PoEPoll(TNetDeviceObserver& O, const TWatchedDevice& Watch, TPollOutcome& Out);
    static TPollOutcome FirstWork(TNetDeviceObserver& O, const TWatchedDevice& Watch);
    // GUI thread.
    void Apply(const TPollOutcome& Outcome);
    void RefreshWatch();
    TWatchedDevice Snapshot(const TKRODevice& Device) const;

    TPortMonitorHooks FHooks;
    // Guards FWatch only; taken briefly by both threads, never across SNMP work.
    mutable std::mutex FLock;
    TWatchedDevice FWatch;
    TThreadHandOver FHandOver;     // the timer thread's outcomes and requests, to the GUI thread
    std::uint64_t FGeneration = 0; // GUI thread
    TKRODevice* FDevice = nullptr; // GUI thread
    std::atomic<bool> FBusy{false};
    std::unique_ptr<TNetDeviceObserver> FObserver;
    std::unique_ptr<TThread_Timer> FTimer; // last: its thread uses everything above
};

// Makes the console's monitor and puts it in the registry.
void RegisterPortMonitor(TPortMonitorHooks Hooks = {});

} // namespace kro::console
