#pragma once
// The server's device registry and the owner of its background queues: one device object per slot, made up
// front for the maximum device count (slot n holds identifier 1001 + n), the list of registered devices under a
// re-entrant lock, the not-active and error lists, the SNMPv3 profiles, the counters of the server-state block,
// the timers that drain the queues, and the timed restart.

#include "server/U_KRODevice.h"
#include "server/U_MDSRuleManager.h"
#include "server/U_ServerHooks.h"
#include "server/U_StateBlockReply.h"

#include "common/ThreadTimer.h"
#include "common/U_SNMPv3.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kro {

class TApp_Options;
class TDeviceBlocks;
class TSystemInfoBlocks;
class TSystemMonitors;

// Handlers that the start-up sequence binds to the data modules; each may be unset.
struct TKRO_ServerEvents {
    std::function<void(TServerEventSpooler& Spooler, int Count)> OnEventSpooling;
    std::function<void(TServerEventSpooler& Spooler, int Count)> OnSNMPEventSpooling;
    std::function<void(TServerEventSpooler& Spooler, int Count)> OnIPMDataSpooling;
    // A queued detection whose time has passed: the device's data record and the entry's index in the locked
    // filter spool. False keeps the entry for the saver's next turn (its end waits for the database).
    std::function<bool(TDeviceDataRec* Data, TServerFilterSpool& Spool, int Index)> OnFilterSpoolSave;
    std::function<void(std::int64_t Time64)> OnLinkOffIPCheck;
    std::function<void(const QString& Text)> OnLogText;
    std::function<void(QByteArrayView Request)> OnStartDataManage;
    std::function<void(std::int32_t DeviceID)> OnDeviceNotConnected;
    // Copied into every observer by SetEvents (and cleared by SNMP_EndPolling).
    std::function<void(TDeviceDataRec* Data, int Card, TTrafficSlice* Slice)> OnTrafficSave;
    std::function<void(TDeviceDataRec* Data)> OnAgentStateChanged;
    std::function<void(TDeviceDataRec* Data)> OnFirmwareBuildSave;
    // Copied into the chassis poller of every observer that has one: a unit of the chassis changed.
    std::function<void(TDeviceDataRec* Data, std::uint8_t Value, int Slot, std::uint8_t Kind, int Code)>
        OnChassisStateChanged;
};

// The parts the server is built with. Everything may be left out (tests leave out what they do not look at).
struct TKRO_ServerParts {
    TApp_Options* Options = nullptr;           // [Init] and [Alert] settings, finish flag, program folder
    TSystemInfoBlocks* SystemBlocks = nullptr; // server-state counters and watchdog stamps
    TSystemMonitors* Monitors = nullptr;       // device-identifier note and the slots-full flag
    // Makes an event spooler whose drain timer calls Drain every second.
    std::function<std::unique_ptr<TServerEventSpooler>(const QString& Name, int Capacity, TOnThreadTimerEvent Drain)>
        MakeEventSpooler;
    std::unique_ptr<TServerFilterSpool> FilterSpool;
    std::unique_ptr<TServerConfigSpool> ConfigSpool;
    // Makes a slot's observer; none when the server runs no observers.
    std::function<std::unique_ptr<TDeviceObserver>(TKRO_Device& Device, int Flags, TPortStateTable* PortState,
                                                   TDeviceDataRec* Data, const QString& PeerAddress)>
        MakeObserver;
    // Clocks: the timers' clock, and the time stamp (whole seconds since 1899-12-30 local) the drains use.
    std::shared_ptr<TTimerClock> TimerClock;
    std::function<std::int64_t()> Time64;
    // Starts a program hidden, without arguments, without waiting; true when it started.
    std::function<bool(const QString& Program)> StartProgram;
    // Appended to the names of the shared blocks (tests that must not meet a running server's blocks).
    QString BlockSuffix;
};

// Record of the not-active list.
struct TNotActiveDevice {
    std::int32_t ID;
    std::int64_t Mac;
};

class TKRO_Server {
public:
    static constexpr const char* kRestartProgram = "KRO_Restart.Exe";
    static constexpr int kFilterSettleSeconds = 180;

    // Makes the slots and their devices. MaxdeviceID is the highest switch identifier in the table (0 counts as
    // 1000; any other value below 1000 is logged and counts as 1000). Raises EShareMemError when the per-device
    // blocks cannot be made.
    TKRO_Server(int MaxDeviceCount, std::int32_t MaxdeviceID, std::int32_t AgentReadTimeout, bool Debug,
                TKRO_ServerEvents Events, TKRO_ServerParts Parts);
    ~TKRO_Server();
    TKRO_Server(const TKRO_Server&) = delete;
    TKRO_Server& operator=(const TKRO_Server&) = delete;

    int MaxDeviceCount() const { return FMaxDeviceCount; }
    std::int32_t AgentReadTimeout() const { return FAgentReadTimeout; }
    std::int64_t StartTime64() const { return FStartTime64; }

    // The re-entrant device-list lock; Owner names the operation that took it last (for diagnosis).
    void LockDeviceList(const QString& Owner);
    void UnLockDeviceList();
    QString LockOwner();

    // Registered devices.
    void Add(TKRO_Device* Device);
    TKRO_Device* GetKRO_Device(int Index);
    int RegisteredCount();
    bool DeleteByID(std::int64_t ID);
    int OwnSwitchCount();
    int OtherDeviceCount();

    // Slots.
    TKRO_Device* ID_Of(std::int64_t ID);
    TDeviceObserver* IndexOfSnmpAgent(std::int64_t ID);
    // The chassis block and the traffic area of line card 1 to 8 of a backbone device as its observer's last poll
    // left them; empty for another device or before a poll. They never wait for a poll.
    QByteArray ChassisBlockOf(std::int64_t ID);
    QByteArray ChassisTrafficOf(std::int64_t ID, int Card);
    TKRO_Device* MacOf_Array(bool Deleted, std::int64_t Mac);
    TKRO_Device* MacOf(const QString& MacText, bool Deleted);
    TKRO_Device* MacOf1(const std::uint8_t* MacBytes, bool Deleted);
    TDeviceDataRec* GetDeviceDataPtr(std::int64_t ID);
    std::int32_t GetMaxdeviceID();
    // Raises the maximum to ID when ID is larger; an identifier below 1000 is logged and changes nothing.
    void SetMaxdeviceID(std::int32_t ID);
    // A free identifier: a fresh slot while one remains (the last one included), then the lowest deleted slot,
    // else 0. The slot is claimed before the lock is left (a reused slot is no longer deleted and has lost its
    // MAC), so two callers never get the same identifier.
    std::int32_t NextDeviceID();

    // Not-active list.
    std::int32_t FindNotActiveDevice(const std::uint8_t* MacBytes);
    int UpdateNotActiveList(std::int64_t ID, bool Active, std::int64_t Mac);
    std::vector<TNotActiveDevice> NotActiveDevices();

    // Detection counters of a slot.
    void ClearDetectCount(std::int64_t ID);
    int ResetDetectCount(std::int64_t ID);

    // The state records of identifiers 1001 .. MaxdeviceID (never more than the slots) as one zlib stream.
    // Returns the compressed length, -1 when compression failed. While no record changed, every call gives the
    // stream packed last.
    int CompressStateData(QByteArray& Buffer);
    // The same for a requester that keeps its stream: while no record changed it is left as it is.
    bool CompressStateData(TKeptStateStream& Kept);
    // The state records packed into the block: 1001 .. MaxdeviceID.
    QByteArray CopyStateRecords();

    // Counters of the server-state block; each returns the new value.
    std::int32_t IncConectedCount();
    std::int32_t IncDisconectedCount();
    std::int32_t IncDeletedCount();
    std::int32_t IncAlertEventCount();
    std::int32_t IncTodayDetectCount();
    std::int32_t IncCurrDetectCount();
    std::int32_t DecCurrDetectCount();

    // SNMPv3 user profiles: immutable records, replaced whole by an update and dropped by a delete; whoever holds
    // one (a device, its observer, an agent) keeps it whole and alive until it takes the next.
    std::shared_ptr<const TSNMPUserProfile> GetSNMPUserProfile(std::int32_t ProfileID);
    void SNMPUserProfileInfoChange(int Kind, int Value, const TSNMPUserProfile& Record, std::int32_t ProfileID);
    void AddSNMPUserProfile(const TSNMPUserProfile& Record);
    void UpdateSNMPUserProfile(const TSNMPUserProfile& Record);
    void DeleteSNMPUserProfile(std::int32_t ProfileID);
    void ChangeSNMPUserProfile(int Index, std::int32_t ProfileID);
    int SNMPUserProfileCount();

    QString GetReadCommunity();
    void SetReadCommunity(const QString& Text);
    QString GetWriteCommunity();
    void SetWriteCommunity(const QString& Text);

    // What a newly registered switch gets when no automatic-configuration record names its settings (set by
    // command 1006): the SNMPv3 profile (none: version 2 with the communities) and the two manager accounts.
    std::shared_ptr<const TSNMPUserProfile> DefaultSNMPProfile();
    void SetDefaultSNMPProfile(std::shared_ptr<const TSNMPUserProfile> Profile);
    std::pair<std::shared_ptr<TUserAccount>, std::shared_ptr<TUserAccount>> DefaultManagers();
    void SetGroupManagers(std::shared_ptr<TUserAccount> Manager1, std::shared_ptr<TUserAccount> Manager2);

    // Observers, queues and stopping.
    void SetEvents();
    void SpoolSaverStart();
    void SNMP_EndPolling();
    void StopServer();
    // Ends the three spoolers' drain timers (their threads joined); events are still taken in and wait for a
    // drain called directly.
    void StopSpoolerDrains();

    // Error list: devices whose error state waits for its due time.
    void AddErrDeviceList(TKRO_Device* Device);
    void ApplyErrDeviceState(std::int64_t Now);
    void RemoveErrDeviceList(std::int64_t ID, int Flag);
    int ErrDeviceCount();

    // True when Text was not reported yet (the caller then logs it once).
    bool AddReportedKind(const QString& Text);

    // The timed restart (command 15002): Mode 1 arms it for Seconds from Now, anything else switches it off.
    void SetServerRestart(std::int32_t Mode, std::int32_t Seconds, std::int64_t Now);
    std::int32_t GetRestartMode();
    std::uint32_t GetRestartTime();
    std::int32_t GetRestartSeconds();
    void StartRestartProgram();

    // Drains and timer handlers; each gets the tick's time stamp.
    void ProcessEventSpoolingData(std::int64_t Time64);
    void ProcessEventSpoolingPlain(std::int64_t Time64);
    void ProcessEventSpoolingWithErrors(std::int64_t Time64);
    void ProcessSNMPEventSpoolingData(std::int64_t Time64);
    void ProcessIPMDataSpoolingData(std::int64_t Time64);
    void On_FilterSpoolSaverTimer(std::int64_t Time64);
    void On_AutoCfgSaverTimer(std::int64_t Time64);
    void Check_LinkOffIPList(std::int64_t Time64);
    // Start-up settling, on each EventSpooler tick: acts on the 10th and the 90th.
    void InitStateCheck();
    int TickCount() const { return FTickCount.load(); }

    TServerEventSpooler* EventSpooler() const { return FEventSpoolerAt.load(); }
    TServerEventSpooler* SNMPEventSpooler() const { return FSNMPEventSpoolerAt.load(); }
    TServerEventSpooler* IPMDataSpooler() const { return FIPMDataSpoolerAt.load(); }
    TServerFilterSpool* FilterSpool() const { return FFilterSpool.get(); }
    TServerConfigSpool* ConfigSpool() const { return FConfigSpool.get(); }
    TDeviceBlocks& Blocks() const { return *FBlocks; }
    const TKRO_ServerEvents& Events() const { return FEvents; }

    // Permit-rule groups, and the events that every observer copies into its rule writer (bound at start-up).
    TMDSRuleManager& RuleManager() const { return *FRuleManager; }
    void SetRuleEvents(TMDSRuleEvents Events);
    TMDSRuleEvents RuleEvents();

    // What the devices see of their server.
    TKRO_DeviceHost& DeviceHost() { return FDeviceHost; }
    TApp_Options* Options() const { return FParts.Options; }
    bool GetDebugFlag() const { return FDebug; }
    // Queues an event of a device in the EventSpooler.
    void AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data);
    void RemoveDeviceDetections(std::int64_t DeviceID);

private:
    // The server as its devices call it.
    class DeviceHostAdapter : public TKRO_DeviceHost {
    public:
        explicit DeviceHostAdapter(TKRO_Server& Server) : FServer(Server) {}
        TApp_Options* Options() override { return FServer.Options(); }
        void AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data) override {
            FServer.AddDeviceEvent(Device, EventType, Data);
        }
        void IncDeletedCount() override { FServer.IncDeletedCount(); }
        void IncCurrDetectCount() override { FServer.IncCurrDetectCount(); }
        void DecCurrDetectCount() override { FServer.DecCurrDetectCount(); }
        void RemoveDeviceDetections(std::int64_t DeviceID) override { FServer.RemoveDeviceDetections(DeviceID); }
        void UpdateNotActiveList(std::int64_t DeviceID, bool Active, std::int64_t MacValue) override {
            FServer.UpdateNotActiveList(DeviceID, Active, MacValue);
        }
        bool GetDebugFlag() override { return FServer.GetDebugFlag(); }
        TDeviceObserverEvents ObserverEvents() override {
            return {FServer.FEvents.OnAgentStateChanged, FServer.FEvents.OnTrafficSave,
                    FServer.FEvents.OnFirmwareBuildSave, FServer.FEvents.OnChassisStateChanged, FServer.RuleEvents()};
        }
        std::unique_ptr<TDeviceObserver> MakeObserver(TKRO_Device& Device, int Flags, TPortStateTable* PortState,
                                                      TDeviceDataRec* Data, const QString& PeerAddress) override;
        std::int64_t LocalTime64() override { return FServer.Now64(); }

    private:
        TKRO_Server& FServer;
    };

    bool Finishing() const;
    std::int64_t Now64();
    void LogFailure(const QString& Operation, const QString& Message);
    void DebugLog(const QString& Text);
    std::int32_t AddCounter(int Offset, std::int32_t Delta);
    void Stamp(int Entry, std::int64_t Time64);
    void RestartCheck(std::int64_t Time64);
    // One drain of a spooler. EveryTick: the handler runs also without new messages, so that writes that waited
    // for the database are stored as soon as it takes them again.
    void Drain(TServerEventSpooler* Spooler, const std::function<void(TServerEventSpooler&, int)>& Handler,
               int WatchDogEntry, std::int64_t Time64, bool CheckRestart, bool EveryTick = false);
    std::vector<TKRO_Device*> RegisteredSnapshot();
    // The registered devices that hold the profile, collected under the device-list lock.
    std::vector<TKRO_Device*> RegisteredHolding(std::int32_t ProfileID);
    int DisconnectWaitTime();

    const int FMaxDeviceCount;
    const std::int32_t FAgentReadTimeout;
    const bool FDebug;
    TKRO_ServerEvents FEvents;
    TKRO_ServerParts FParts;
    std::int64_t FStartTime64 = 0;

    std::recursive_mutex FListLock; // registered list, slot look-ups, maximum identifier, state compression
    QString FLockOwner;
    std::vector<TKRO_Device*> FRegistered;
    std::int32_t FMaxdeviceID = 1000;
    int FOwnSwitchCount = 0;
    int FOtherDeviceCount = 0;

    // The packed state block, kept while no record changes.
    std::unique_ptr<TStateBlockReply> FStateReply;
    std::mutex FNotActiveLock;
    std::vector<TNotActiveDevice> FNotActive;
    std::mutex FErrorLock;
    std::vector<TKRO_Device*> FErrorList;
    std::mutex FProfileLock; // taken after the device-list lock, never before it
    // One profile change handed to the devices at a time; held while a device's observer takes it (which waits
    // for a poll), never with the device-list lock.
    std::mutex FProfileChangeLock;
    std::vector<std::shared_ptr<const TSNMPUserProfile>> FProfiles;
    std::mutex FMiscLock; // communities, defaults of new switches, reported kinds, restart fields
    QString FReadCommunity;
    QString FWriteCommunity;
    std::shared_ptr<const TSNMPUserProfile> FDefaultProfile;
    std::shared_ptr<TUserAccount> FDefaultManager1;
    std::shared_ptr<TUserAccount> FDefaultManager2;
    QStringList FReportedKinds;
    std::int32_t FRestartMode = 0;
    std::uint32_t FRestartTime = 0;
    std::int32_t FRestartSeconds = 0;
    bool FRestartArmed = false;
    std::atomic<int> FTickCount{0};
    DeviceHostAdapter FDeviceHost{*this};

    TMDSRuleEvents FRuleEvents; // under FMiscLock
    std::unique_ptr<TMDSRuleManager> FRuleManager;

    std::unique_ptr<TDeviceBlocks> FBlocks;
    std::vector<std::unique_ptr<TKRO_Device>> FSlots;

    std::unique_ptr<TServerEventSpooler> FEventSpooler;
    std::unique_ptr<TServerEventSpooler> FSNMPEventSpooler;
    std::unique_ptr<TServerEventSpooler> FIPMDataSpooler;
    // The spoolers as their own drain threads see them: each thread starts inside the spooler's making, before the
    // owner above is assigned, so every read outside the constructor and destructor goes through these.
    std::atomic<TServerEventSpooler*> FEventSpoolerAt{nullptr};
    std::atomic<TServerEventSpooler*> FSNMPEventSpoolerAt{nullptr};
    std::atomic<TServerEventSpooler*> FIPMDataSpoolerAt{nullptr};
    std::unique_ptr<TServerFilterSpool> FFilterSpool;
    std::unique_ptr<TServerConfigSpool> FConfigSpool;
    std::unique_ptr<TThread_Timer> FIPLoger;
    std::unique_ptr<TThread_Timer> FFilterSpoolSaver;
    std::unique_ptr<TThread_Timer> FAutoCFGSaver;
};

} // namespace kro
