#pragma once
// The server's object for one device slot: it owns the slot's observer, keeps the agent connection of the
// switch, and exposes the slot's records in the per-device shared memory as properties; every other part of
// the server reads and writes a device's data and state through it.

#include "common/DeviceRecords.h"
#include "common/U_KROCommProtocols.h"
#include "server/U_DeviceRecordLock.h"
#include "server/U_MDSRuleSetter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kro {

class TApp_Options;
class TKRO_Device;
class TUserAccount;
struct TSNMPUserProfile;

// Event types the device queues in the server's EventSpooler.
inline constexpr int kEventAgentState = -100;
inline constexpr int kEventActive = -101;
// Creation flags of the observer: polled by SNMP only, or also fed by the switch's agent.
inline constexpr int kObserverSNMPOnly = 4;
inline constexpr int kObserverAgent = 1028;
inline constexpr const char* kDefaultModelName = "KQ106";

// The agent connection of a switch as the device sees it (the listener owns it). Its methods are called
// under the device's lock and must not wait for a thread that may hold that lock.
class TDeviceConnection {
public:
    virtual ~TDeviceConnection() = default;
    // Forgets the device: the connection's data := none.
    virtual void DetachDevice() = 0;
    virtual void SetReadTimeout(int Milliseconds) = 0;
    virtual void ClearInput() = 0;
    virtual QString PeerAddress() const = 0;
    // Writes one whole frame to the agent from a thread other than the connection's own; frames never
    // interleave with the connection thread's replies. Waits at most a short bound for the peer. False when
    // the frame did not go out.
    virtual bool Send(QByteArrayView Frame) { return false; }
};

// The server's handlers that the observers of its devices raise (each may be unset). The data record names
// the device; the traffic event hands over a full hour (line card 0 for a switch's own slice).
struct TDeviceObserverEvents {
    std::function<void(TDeviceDataRec* Data)> OnAgentStateChanged;
    std::function<void(TDeviceDataRec* Data, int Card, TTrafficSlice* Slice)> OnTrafficSave;
    std::function<void(TDeviceDataRec* Data)> OnFirmwareBuildSave;
    // A unit of a chassis changed (value, slot, unit kind, change code as the chassis poller reports them).
    std::function<void(TDeviceDataRec* Data, std::uint8_t Value, int Slot, std::uint8_t Kind, int Code)>
        OnChassisStateChanged;
    // What the slot's permit-rule writer reports.
    TMDSRuleEvents Rules;
};

// The slot's SNMP and ping poller as the device drives it. Called outside the device's lock.
class TDeviceObserver {
public:
    virtual ~TDeviceObserver() = default;
    virtual void SetActive(bool Value) = 0;
    virtual bool GetActive() const = 0;
    virtual void SetHost(const QString& Host) = 0;
    virtual void SetManagers(std::shared_ptr<TUserAccount> Manager1, std::shared_ptr<TUserAccount> Manager2) = 0;
    virtual void DetachTrace() = 0;
    virtual void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) = 0;
    // Takes the device's SNMP version, profile and communities from its records; the next tick polls with them.
    virtual void ApplySNMPSettings() {}
    // Gives the observer a chassis poller (backbone models) or removes it.
    virtual void SetChassisModel(bool Backbone) = 0;
    // Zeroes the traffic area of every present line card of the chassis poller (nothing without one).
    virtual void ClearChassisTraffic() = 0;
    virtual void SetPingInterval(int Seconds) = 0;
    virtual void SetNormalInterval(int Seconds) = 0;
    virtual void SetInterval(int Seconds) = 0;
    virtual void SetDeviceName(const QString& Name) = 0;
    virtual void ClearPortList() = 0;
    virtual void SetDeviceState(int State) = 0;
    // Sets the observer's SNMP state and poll state back to 0, so that its next poll reports afresh.
    virtual void ResetPollStates() = 0;
    // Copies the server's events into the observer (and its chassis poller); none clears them.
    virtual void BindServerEvents(bool Bind) = 0;
    // The slot's permit-rule writer, when the observer has one.
    virtual std::shared_ptr<TMDSRuleSetter> RuleSetter() const { return nullptr; }
    // The chassis poller's block and the traffic area of line card 1 to 8 as its last poll left them; empty
    // without a chassis poller. They never wait for a poll.
    virtual QByteArray ChassisBlockCopy() const { return {}; }
    virtual QByteArray ChassisTrafficCopy(int /*Card*/) const { return {}; }
};

// What a device needs of the server that owns it. The device calls it outside its own lock, so the server
// may take its device-list lock here (the list lock comes before a device's lock, never after).
class TKRO_DeviceHost {
public:
    virtual ~TKRO_DeviceHost() = default;
    // Null when there are no options (then the observer is not switched by [Init] EnableSNMP).
    virtual TApp_Options* Options() = 0;
    // Queues an event for the device in the EventSpooler.
    virtual void AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data) = 0;
    virtual void IncDeletedCount() = 0;
    virtual void IncCurrDetectCount() = 0;
    virtual void DecCurrDetectCount() = 0;
    // Removes the device's queued detections from the detection filter spool.
    virtual void RemoveDeviceDetections(std::int64_t DeviceID) = 0;
    virtual void UpdateNotActiveList(std::int64_t DeviceID, bool Active, std::int64_t MacValue) = 0;
    virtual bool GetDebugFlag() = 0;
    // Makes the slot's observer; null when the server runs none.
    virtual std::unique_ptr<TDeviceObserver> MakeObserver(TKRO_Device& Device, int Flags, TPortStateTable* PortState,
                                                          TDeviceDataRec* Data, const QString& PeerAddress) = 0;
    virtual std::int64_t LocalTime64();
    // The handlers that observers copy when they are bound to the server; none by default.
    virtual TDeviceObserverEvents ObserverEvents() { return {}; }
};

// The records of one slot in the per-device blocks.
struct TDeviceSlotRecords {
    TDeviceDataRec* Data = nullptr;
    TDeviceStateRec* State = nullptr;
    TPortStateTable* PortState = nullptr;
    TPoEStateTable* PoEState = nullptr;
    TTrafficSlice* Traffic = nullptr;
    // Raised by every change of the state record; may be null.
    TStateChangeCounter* StateChanges = nullptr;
    // The records hold nothing but zeros (blocks just made, as the server's are).
    bool Zeroed = false;
};

// Every write of the slot's records (data, state, port and PoE tables, traffic slice) takes the device's lock,
// also the writes of the chassis poller (through TDeviceStateAccess); readers get copies.
class TKRO_Device : public TDeviceStateAccess {
public:
    static constexpr int kRadioSelectors = 3; // selectors 10, 11 and 12
    static constexpr int kRadioBlocks = 10;
    static constexpr int kRadioBlockSize = 1024;
    static constexpr int kWirelessInfoSize = 240;
    static constexpr int kAgentInfo166Size = 20;
    static constexpr int kAuxStates = 24;
    static constexpr int kShortTextMax = 64;
    static constexpr int kPendingErrorTextMax = 60;

    // Records must all be given. Server may be null (a device without a server queues no events).
    TKRO_Device(TKRO_DeviceHost* Server, std::int64_t ID, const QString& MacText, const QString& DeviceName,
                const QString& ModelName, std::shared_ptr<TUserAccount> Manager1,
                std::shared_ptr<TUserAccount> Manager2, const TDeviceSlotRecords& Records);
    ~TKRO_Device() override;
    TKRO_Device(const TKRO_Device&) = delete;
    TKRO_Device& operator=(const TKRO_Device&) = delete;

    // Identity and tree.
    void SetID(std::int64_t ID);
    std::int32_t GetID() const;
    void SetPIDLogical(std::int32_t ID);
    void SetPIDNetClass(std::int32_t ID);
    void SetPIDDepartment(std::int32_t ID);
    std::int32_t GetPIDLogical() const;
    std::int32_t GetPIDNetClass() const;
    std::int32_t GetPIDDepartment() const;
    void SetDeviceKind(std::uint8_t Kind);
    std::uint8_t GetDeviceKind() const;
    bool Get_TVE_Device() const;

    // Model.
    void SetModelName(const QString& Name);
    QString GetModelName() const;
    void SetModelID(int Code);
    std::uint8_t GetModelID() const;
    int Get_ModelNo(const QString& Name);
    bool Get_Is24Port() const;
    bool Get_Is48Port() const;
    bool Get_IsBackbone() const;
    bool IsIKQModel() const;
    int GetIfIndexBase() const;
    int GetPortCount() const;
    QByteArray GetPortProfile() const;
    bool HasPowerStatus() const;

    // Data record.
    void SetDeviceName(const QString& Name);
    QString GetDeviceName() const;
    void SetMacAddr(const QString& Text);
    QString GetMacAddr() const;
    std::int64_t GetMacValue() const;
    void SetCommunityR(const QString& Text);
    void SetCommunityW(const QString& Text);
    QString GetCommunityR() const;
    QString GetCommunityW() const;
    void SetManager1(std::shared_ptr<TUserAccount> Manager, std::int32_t ManagerID);
    void SetManager2(std::shared_ptr<TUserAccount> Manager, std::int32_t ManagerID);
    std::shared_ptr<TUserAccount> GetManager1() const;
    std::shared_ptr<TUserAccount> GetManager2() const;
    // The profile is an immutable record shared with the server's list; an update there hands out a new one.
    void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile);
    std::shared_ptr<const TSNMPUserProfile> GetUserProfile() const;
    // The data record's SNMP version byte (1 SNMPv1, 2 SNMPv2c, 3 SNMPv3); SetUserProfile sets 3 or 2.
    void SetSNMPVersion(std::uint8_t Version);
    std::uint8_t GetSNMPVersion() const;
    void SetDeleted(bool Value);
    bool GetDeleted() const;

    // Addresses and connection.
    void SetPeerIPstr(const QString& Text);
    QString GetPeerIPstr() const;
    void SetRegIPPstr(const QString& Text);
    QString GetRegIPPstr() const;
    void SetLocalIP(const QString& Text);
    QString GetLocalIP() const;
    // Binds the connection and takes its peer as the registered address.
    void SetContext(TDeviceConnection* Connection);
    // Binds the connection alone (the previous one is detached); the address is the caller's to set.
    void SwapContext(TDeviceConnection* Connection);
    TDeviceConnection* GetContext() const;
    // The peer address of the agent connection that holds the device now, taken as the device's peer address
    // when it differs; empty without a connection. The connection is read under the device's lock (it cannot be
    // freed meanwhile), and a newer connection's binding, which sets its own address after it, is never undone.
    QString AdoptContextAddress();
    // Sends a frame to the switch's agent over its connection, if it has one. The device's lock is held
    // meanwhile, so the connection cannot be unbound and freed under the write (bounded by the connection).
    bool SendToAgent(QByteArrayView Frame);

    // States.
    void SetDevState(std::uint8_t State);
    std::uint8_t GetDevState() const;
    std::uint8_t GetPrevDevState() const;
    void SetDeleteState();
    void SetActive(bool Active);
    bool GetActive() const;
    std::uint8_t GetSNMPState() const;
    void SetSNMPState(std::uint8_t State);
    void SetIPMgmtMode(std::uint8_t Mode);
    std::uint8_t GetIPMgmtMode() const;
    void SetFanState(int N, std::uint8_t Value);
    std::uint8_t GetFanState(int N);
    std::uint8_t GetFan1Present() const;
    void SetAuxState(int N, std::uint8_t Value);
    std::uint8_t GetAuxState(int N) const;
    std::array<std::uint8_t, kAuxStates> GetAuxStates() const;
    void SetAuxStates(const std::array<std::uint8_t, kAuxStates>& States);
    void SetPower1State(std::uint8_t Value);
    void SetPower2State(std::uint8_t Value);
    std::uint8_t GetPower1State() const;
    std::uint8_t GetPower2State() const;
    void SetTempHigh(std::int32_t T);
    void SetTempLow(std::int32_t T);
    void SetTempCurrent(std::int32_t T);
    std::int32_t GetTempCurrent() const;
    std::int32_t GetTempHigh() const;
    std::int32_t GetTempLow() const;
    void SetTempStatus(std::uint8_t Value);
    std::uint8_t GetTempStatus() const;
    void SetHWMax(std::int32_t Value);
    std::int32_t GetHWMax() const;
    void SetSWVersion(const std::array<std::uint8_t, 8>& Version);
    std::array<std::uint8_t, 8> GetSWVersion() const;
    void SetVersionFlag(std::uint8_t Value);
    std::uint64_t GetPortLinkMask() const;

    // Copies of the records, each taken whole under the lock.
    TPortStateTable GetPortState() const;
    TPoEStateTable GetPoEState() const;
    TDeviceStateRec GetDeviceState() const { return CopyState(); }
    TDeviceStateRec CopyState() const override;
    void UpdateState(const std::function<void(TDeviceStateRec&)>& Change) override;
    // The traffic slice is large: it is copied into the caller's buffer, written in place under the lock, and
    // handed off by swapping it with the caller's (a full hour out, the caller's fresh slice in).
    void GetTrafficBuf(TTrafficSlice& Into) const;
    void UpdateTrafficBuf(const std::function<void(TTrafficSlice&)>& Change);
    void SwapTrafficBuf(TTrafficSlice& Other);
    // The layout of the minutes the switch's agent reports (true: 64 port entries a minute, false: 30), noted
    // with each minute stored; a full clear of the buffers forgets it.
    void SetAgentTrafficWide(bool Wide);
    // Whether the slice holds the 48-port layout: as the agent's minutes came, before any came as the model has it.
    bool TrafficSliceWide() const;
    // Writes the port table in place under the lock (the observer's link states and speeds).
    void UpdatePortState(const std::function<void(TPortStateTable&)>& Change);
    // The slot's data record as the name of the device in events and spools; its fields are read through the
    // getters above.
    TDeviceDataRec* GetDeviceData() const { return FData; }

    // Agent records (message bodies); a record too short for its layout is logged and changes nothing.
    void SetHW_Staus(QByteArrayView Record);
    void SetHW_Staus48(QByteArrayView Record);
    void SetRadioBlock(QByteArrayView Record);
    void SetWirelessInfo(QByteArrayView Record);
    void SetAgentInfo166(QByteArrayView Record);
    // Radio data of selector 10, 11 or 12 (all 10 blocks), wireless information and the kind-166 record.
    QByteArray GetRadioArea(int Selector) const;
    QByteArray GetWirelessInfo(std::uint16_t& Value) const;
    QByteArray GetAgentInfo166(std::uint16_t& Value) const;

    // Detections.
    int IncDetectCount(int Index);
    int DecDetectCount(int Index);
    void ClearDetectCount();
    // Total := Count (the device's detections still queued); with none left every counter and the mask are
    // cleared as well, so that they stay in step.
    void ResetDetectCount(std::int32_t Count);
    std::uint32_t GetDetectCounter(int Index) const;
    std::int32_t GetDetectTotal() const;
    std::uint64_t GetDetectMask() const;

    void ResetStatus();
    void ResetFanStates();
    void ResetPowerStates();
    void ClearBuf();
    void ClearTrafficBuf();

    // Observer and server.
    void CreateObserver();
    void SetObserver(std::unique_ptr<TDeviceObserver> Observer);
    TDeviceObserver* GetObserver() const;
    // The observer kept alive for a call made outside the device's lock.
    std::shared_ptr<TDeviceObserver> SharedObserver() const { return ObserverRef(); }
    void SetKRO_Server(TKRO_DeviceHost* Server);
    TKRO_DeviceHost* GetKRO_Server() const;

    // Plain values kept for the agent handlers and the consoles.
    void SetSerialNo(const QString& Text);
    QString GetSerialNo() const;
    void SetHWVersion(const QString& Text);
    QString GetHWVersion() const;
    void SetLastError(const QString& Text);
    QString GetLastError() const;
    void SetLastUnknownMsg(const QString& Text);
    QString GetLastUnknownMsg() const;
    void SetStartupCFG(const QString& Text);
    QString GetStartupCFG() const;
    void SetStartupCFGHash(const QString& Text);
    QString GetStartupCFGHash() const;
    void SetSystemValues(std::int32_t Value1, std::int32_t Value2);
    std::int32_t GetSystemValue(int N) const;
    void SetReloadFlag(bool Value);
    bool GetReloadFlag() const;
    void SetLastAgentKind(std::int32_t Kind);
    std::int32_t GetLastAgentKind() const;
    bool GetDebugFlag() const;
    std::int64_t GetCreationTime() const { return FCreationTime; }
    // The pending error state that takes effect at its due time.
    void SetPendingError(std::int64_t DueTime, std::uint8_t State, const QString& Text);
    std::int64_t GetErrorDueTime() const;
    std::uint8_t GetPendingErrorState() const;
    QString GetPendingErrorText() const;

private:
    struct StateChange; // host calls gathered under the lock, made after it
    void RunStateChange(const StateChange& Change);
    void ClearDetectCountLocked();
    void ResetFanStatesLocked();
    void ResetPowerStatesLocked();
    void ClearTrafficBufLocked();
    void ClearBufLocked(bool Backbone);
    void ClearTrafficLocked(bool Control24, bool Control48);
    void SetAuxStateLocked(int N, std::uint8_t Value);
    void SetTempHighLocked(std::int32_t T);
    void SetTempLowLocked(std::int32_t T);
    void SetHWMaxLocked(std::int32_t Value);
    void LogFailure(const char* Operation, const QString& Message) const;
    std::shared_ptr<TDeviceObserver> ObserverRef() const;
    TKRO_DeviceHost* Server() const { return FServer.load(); }
    // Runs Body under the device's lock.
    template <typename Body> auto Locked(Body&& body) const -> decltype(body()) {
        std::lock_guard lock(FLock);
        return body();
    }

    // Every write of the state record goes through FState, which tells the lock; the lock raises the state
    // block's change counter when the record's bytes changed.
    mutable TDeviceRecordLock FLock;
    // Serializes the setters that change a value under FLock and then hand it to the observer outside it
    // (model, peer address, profile), so that the observer ends with the value the record ends with. Taken
    // before FLock, never while holding it.
    std::recursive_mutex FObserverOrderLock;
    std::atomic<TKRO_DeviceHost*> FServer{nullptr}; // read outside the lock by the calls to the server
    TDeviceConnection* FContext = nullptr;
    std::shared_ptr<TDeviceObserver> FObserver; // shared so that calls made outside the lock keep it alive
    TDeviceDataRec* FData;
    TStateRecordRef FState;
    TPortStateTable* FPortState;
    TPoEStateTable* FPoEState;
    TTrafficSlice* FTraffic;
    std::uint8_t FStatePair[2] = {0, 0}; // previous and current agent state
    QString FPeerIP;
    QString FRegIP;
    QString FLocalIP;
    QString FModelName;
    QString FMacText;
    QString FLastError;
    std::int64_t FCreationTime = 0;
    std::shared_ptr<TUserAccount> FManager1;
    std::shared_ptr<TUserAccount> FManager2;
    std::shared_ptr<const TSNMPUserProfile> FProfile;
    std::uint8_t FFan1Present = 0;
    QString FLastUnknownMsg;
    std::int32_t FSystemValues[2] = {0, 0};
    QString FSerialNo;
    bool FReloadFlag = false;
    // Open detections per filter; wide and saturating, so 256 detections of one filter never read as none.
    std::array<std::uint32_t, kDetectFilters> FDetectCounters{};
    QString FHWVersion;
    bool FDebugFlag = false;
    std::int32_t FLastAgentKind = -1;
    std::int8_t FAgentTrafficWide = -1; // -1: no agent minute since the last full clear; 0 or 1
    std::array<std::uint8_t, kAuxStates> FAuxStates{};
    QString FStartupCFG;
    QString FStartupCFGHash;
    std::int64_t FErrorDueTime = 0;
    std::uint8_t FPendingErrorState = 0;
    QString FPendingErrorText;
    // The radio blocks of a wireless switch, made at its first block: until then every block reads as zeros.
    std::unique_ptr<std::array<std::uint8_t, kRadioSelectors * kRadioBlocks * kRadioBlockSize>> FRadio;
    // While the constructor runs on zero-filled records: the traffic slice needs no clearing.
    bool FTrafficZeroed = false;
    std::array<std::uint8_t, kWirelessInfoSize> FWirelessInfo{};
    std::uint16_t FWirelessValue = 0;
    std::array<std::uint8_t, kAgentInfo166Size> FAgentInfo166{};
    std::uint16_t FAgentInfo166Value = 0;
};

} // namespace kro
