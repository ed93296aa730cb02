#pragma once
// The device observer of a slot: TNetDeviceObserver pings the device and polls it by SNMP on a timer thread of
// its own ("KROCustomObserver-<id>"), keeps the device's SNMP state, writes up time, CPU, memory, temperature,
// fan, firmware version, port states and per-minute traffic into the slot's records through the device, and
// raises the server's events when the state changes or an hour of traffic is complete.

#include "server/U_KRODevice.h"
#include "server/U_MDSRuleSetter.h"

#include "common/ChassisRecords.h"
#include "common/ThreadTimer.h"
#include "common/U_SNMPv3.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

class TBackBoneObserver;
class TICMP;

// What a work step polls (column SNMPOptions); the empty set means ping only.
inline constexpr std::uint16_t kPollUpTime = 4;
inline constexpr std::uint16_t kPollCPU = 8;
inline constexpr std::uint16_t kPollMemory = 16;
inline constexpr std::uint16_t kPollTemperature = 32;
inline constexpr std::uint16_t kPollPorts = 64;
inline constexpr std::uint16_t kPollTraffic = 256;
inline constexpr std::uint16_t kPollFan = 512;

// The most ports a slice measures: entry 63 of minute 0 holds the slice's header.
inline constexpr int kObserverMaxPorts = 63;

// Speed code of an interface speed in bits per second; -1 for a speed that has none (the byte stays).
int SpeedCodeOf(std::uint64_t BitsPerSecond);

// How an observer is built; the defaults are the server's.
struct TNetObserverParts {
    // The timer's clock; its local time is the observer's "now". Null: the system's.
    std::shared_ptr<TTimerClock> Clock;
    // Replaces the ICMP echo (true when answered); empty: one echo of a pinger of our own.
    std::function<bool(const QString& Host)> Ping;
    // UDP port of the device's agent; 0: the programs' default.
    int AgentPort = 0;
    // SNMP time-out in seconds; 0: the agent's default.
    int AgentTimeout = 0;
};

class TNetDeviceObserver final : public TDeviceObserver {
public:
    // Data names the device in events and allows pinging (null: a device that is never pinged). PortState is the
    // slot's port table; the observer writes it, like every record of the slot, through the device's lock.
    TNetDeviceObserver(TKRO_Device& Device, const QString& Host, TDeviceDataRec* Data, TPortStateTable* PortState,
                       TNetObserverParts Parts = {});
    ~TNetDeviceObserver() override;
    TNetDeviceObserver(const TNetDeviceObserver&) = delete;
    TNetDeviceObserver& operator=(const TNetDeviceObserver&) = delete;

    // TDeviceObserver.
    void SetActive(bool Value) override;
    bool GetActive() const override { return FActive.load(); }
    void SetHost(const QString& Host) override { SetHostIP(Host); }
    void SetManagers(std::shared_ptr<TUserAccount> Manager1, std::shared_ptr<TUserAccount> Manager2) override;
    void DetachTrace() override {}
    // The agent takes the profile, the host, the settings, a chassis poller and its cleared traffic at once when
    // no request of it runs, else when the request is over: a change never waits for a poll of a silent device,
    // which holds the agent for its SNMP time-out.
    void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) override;
    void SetChassisModel(bool Backbone) override;
    void ClearChassisTraffic() override;
    void SetPingInterval(int Seconds) override;
    void SetNormalInterval(int Seconds) override;
    void SetInterval(int Seconds) override;
    void SetDeviceName(const QString& Name) override;
    void ClearPortList() override { SetPortList({}); }
    void SetDeviceState(int State) override;
    void ResetPollStates() override { ResetState(); }
    void BindServerEvents(bool Bind) override;
    QByteArray ChassisBlockCopy() const override;
    QByteArray ChassisTrafficCopy(int Card) const override;

    // Settings of the loader.
    void SetHostIP(const QString& Host);
    // Agent profile, communities and version from the device's records; the next tick polls.
    void ApplySNMPSettings() override;
    void SetOptions(std::uint16_t Options);
    std::uint16_t GetOptions() const;
    // Interface indexes in port order; at most kObserverMaxPorts are kept (the rest is logged and dropped).
    void SetPortList(const QStringList& Indexes);
    QStringList GetPortList() const;
    // A text that is not an OID is stored empty.
    void SetCPUOid(const QString& Oid);
    void SetMemOid(const QString& Oid);
    void SetTempOid(const QString& Oid);
    void SetFanOid(const QString& Oid);
    // "<on value>,<off value>".
    void SetFanStatusValues(const QString& Text);
    // SNMP state and reply code := 0.
    void ResetState();
    int GetCurrentInterval() const;
    QString GetDeviceName() const;
    // OnAgentStateChanged comes on the thread whose call or request changed the state, outside the observer's
    // lock; a handler must not wait for the agent (WithAgent).
    void SetEvents(const TDeviceObserverEvents& Events);

    // The agent for the permit-rule writer: Body runs with the agent while no work step uses it. State events
    // that its requests cause are raised after Body, outside the lock.
    void WithAgent(const std::function<void(TSimpleSNMPAgent& Agent)>& Body);
    bool Request(int Action);
    // The slot's permit-rule writer; it reaches the device through this observer's agent.
    std::shared_ptr<TMDSRuleSetter> RuleSetter() const override { return FRuleSetter; }

    // One pass of the timer at Now (whole seconds since 1899-12-30, local time); the timer thread calls it.
    void Tick(std::int64_t Now);

private:
    enum class Kind { Switch, Other, Chassis };
    // The device as the permit-rule writer sees it.
    class RuleDevice final : public TMDSRuleDevice {
    public:
        explicit RuleDevice(TNetDeviceObserver& Observer) : FObserver(Observer) {}
        std::int32_t DeviceID() const override;
        TVersionRec SWVersion() const override;
        bool PingReady() override;
        std::int64_t ReadSysUpTime() override;
        bool WithAgent(const std::function<void(TSimpleSNMPAgent& Agent)>& Work) override;

    private:
        TNetDeviceObserver& FObserver;
    };

    struct PortReading {
        std::int64_t In = 0;
        std::int64_t Out = 0;
        int InType = 0;
        int OutType = 0;
    };

    Kind DeviceKindNow() const;
    void DoWork(std::int64_t Now);
    void WorkSwitch();
    void WorkOther();
    void WorkChassis();
    bool Ping();
    void UpdatePingState(bool Answered);
    void UpdatePingStateLocked(bool Answered);
    void OnAgentProgress(std::uint8_t Code);
    // The state machine runs under FLock; each change it makes is counted and raised by FlushEvents as soon as
    // the lock is left (on the thread that made it, with the agent held when an answer made it).
    void OnSnmpReplyLocked(int Code);
    void ChangeStateLocked(int State);
    void SetIntervalLocked(int Seconds);
    void FlushEvents();
    std::uint8_t SNMPState() const { return FDevice.GetSNMPState(); }

    // Reads; the agent is held by the caller.
    std::uint64_t ReadUpTime(TSimpleSNMPAgent& Agent, bool WithProgress);
    bool ReadValue(TSimpleSNMPAgent& Agent, const QString& Oid, const std::function<void(TDeviceStateRec&, int)>& Put);
    bool ReadFan(TSimpleSNMPAgent& Agent);
    bool ReadPorts(TSimpleSNMPAgent& Agent);
    void ReadFirmwareVersion(TSimpleSNMPAgent& Agent);
    bool ReadCounters(TSimpleSNMPAgent& Agent, const QStringList& Ports, bool HighCapacity, bool Inbound,
                      std::vector<PortReading>& Into, std::optional<std::uint64_t>* UpTime);
    void TrafficStep(std::int64_t Now);
    void ChassisTraffic();
    void LogFailure(const char* Operation, const QString& Message) const;

    TKRO_Device& FDevice;
    TDeviceDataRec* FData;
    TNetObserverParts FParts;
    const bool FPingAllowed;
    std::atomic<bool> FActive{false};

    // Observer state and settings, touched by the timer thread and the owner's calls.
    mutable std::mutex FLock;
    QString FHost;
    QString FDeviceName;
    int FReplyCode = 15;
    bool FPingOK = false;
    int FCurrentInterval = 0;
    int FPingInterval = 10;
    int FNormalInterval = 30;
    int FPingFailureLimit = 3;
    int FPingFailures = 0;
    int FSnmpFailureLimit = 3;
    int FSnmpFailures = 0;
    std::int64_t FNextDue = 0;
    std::int64_t FNextMinute = 0;
    std::uint16_t FPollOptions = kPollUpTime;
    QStringList FPortList;
    QString FCPUOid;
    QString FMemOid;
    QString FTempOid;
    QString FFanOid;
    QString FFanOn;
    QString FFanOff;
    bool FReadFirmware = false;
    int FPendingStateEvents = 0;
    TDeviceObserverEvents FEvents;
    std::shared_ptr<TUserAccount> FManager1;
    std::shared_ptr<TUserAccount> FManager2;

    // Settings are handed to the agent's holder: the caller leaves them here (under FLock) and applies them itself
    // only when no request holds the agent; else the poll applies them when its request is over. So no caller,
    // least of all a connection's thread, ever waits for a request to a silent device.
    struct TSNMPSettings {
        std::shared_ptr<const TSNMPUserProfile> Profile;
        QString CommunityR;
        QString CommunityW;
    };
    // A profile handed over while the agent was busy (under FLock); the agent takes it under the agent lock.
    std::optional<std::shared_ptr<const TSNMPUserProfile>> FPendingProfile;
    // The profile the device handed over last (under FLock), newer than any copy read from the device before it.
    std::optional<std::shared_ptr<const TSNMPUserProfile>> FHandedProfile;
    std::optional<QString> FPendingHost;           // under FLock
    std::optional<TSNMPSettings> FPendingSettings; // under FLock
    void TakePendingProfile();
    // Applies what was handed over; the agent lock is held. A chassis poller is made only on the poll's thread.
    void TakePendingSettings(bool OnPoller);
    // Applies what was handed over when the agent is free; false when a request holds it.
    bool HandOver();

    // The agent and what only runs with it: the chassis poller and the traffic counters.
    std::mutex FAgentLock;
    std::unique_ptr<TSimpleSNMPAgent> FAgent;
    RuleDevice FRuleDevice{*this};
    std::shared_ptr<TMDSRuleSetter> FRuleSetter;
    std::unique_ptr<TBackBoneObserver> FChassis;
    // The chassis poller the device's model asks for, handed over like the settings: made or dropped by the
    // agent's holder.
    static constexpr int kChassisKeep = 0;
    static constexpr int kChassisDrop = 1;
    static constexpr int kChassisMake = 2;
    std::atomic<int> FChassisChange{kChassisKeep};
    std::atomic<bool> FClearChassisTraffic{false};
    void TakeChassisChange(bool MayMake);
    void MakeChassis();
    // What the consoles read of the chassis: copied from FChassis after each of its polls (under the agent
    // lock), read under FChassisCopyLock alone, so that a reader never waits for a poll.
    void CopyChassis(bool Traffic);
    mutable std::mutex FChassisCopyLock;
    QByteArray FChassisBlockCopy;
    std::array<QByteArray, kChassisCardCount> FChassisTrafficCopy;
    int FHighCapacity = -1; // 1 the device has ifHC counters, 0 it has not, -1 not asked yet
    std::array<PortReading, kObserverMaxPorts> FRaw{};
    bool FRawValid = false;
    std::int64_t FRawStamp = 0; // minute stamp (day x 1440 + hour x 60 + minute) of the readings
    std::optional<std::uint64_t> FRawUpTime;
    // The full hour handed to storage; swapped with the device's slice, so the next minute goes into a fresh one.
    // Made at the observer's first full hour.
    std::unique_ptr<TTrafficSlice> FSaveSlice;

    // The pinger, used by one thread at a time.
    std::mutex FPingLock;
    std::unique_ptr<TICMP> FPinger;
    QString FPingerHost;
    bool FPingerFailed = false;

    std::unique_ptr<TThread_Timer> FTimer; // last: stopped first
};

} // namespace kro
