#pragma once
// The agent-message handlers of the main data module: the drains of the "EventSpooler" and the "IPMDataSpooler"
// hand each batch here, and every message kind changes the device's state record, its device object, the
// detection list, the host store or the tables, writing only what differs from what is stored. Also the import
// of startup configuration files left in the Cfg folder, and the queueing of the consoles' command 1572.

#include "server/U_DeviceRowSet.h"

#include "common/db/KroDatabase.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace kro {

class TAlertStore;
class TApp_Options;
class TConfigSpooler;
class TDM_HostData;
class TDM_KRO;
class TDM_Traffic;
class TDetectionStore;
class TFilterSpooler;
class TIP_Storage;
class TKRO_Device;
class TKRO_Server;
class TKroBatch;
class TKroDatabase;
class TServerEventSpooler;
struct TDeviceDataRec;
struct TEventSpoolerItem;

// Event codes of the "EventSpooler" besides the agent message kinds.
inline constexpr int kEventNewDevice = 1;
inline constexpr int kEventIPChange = 4;
inline constexpr int kEventRecoverDevice = -201;
inline constexpr int kEventDeviceIP = -202;
inline constexpr int kEventAutoCFG = 1572;

// Command 1572 as the console sends it: the device identifier at 32, the configuration answer at 36 (the
// 168-byte block, a 16-bit value and a byte), the requesting switch's MAC at 37..42.
inline constexpr int kAutoCFGFrameSize = 211;
inline constexpr int kAutoCFGDeviceOffset = 32;
inline constexpr int kAutoCFGRecordOffset = 36;
inline constexpr int kAutoCFGRecordSize = 171;
inline constexpr int kAutoCFGMacOffset = 37;
// The agent frame that carries the answer to the switch: one message of kind 72.
inline constexpr int kAutoCFGAgentKind = 72;
inline constexpr int kAutoCFGAgentFrameSize = 198;

// Startup configuration chunks (kind 66).
inline constexpr int kStartupCFGChunk = 1000;
inline constexpr int kStartupCFGMaxLength = 1 << 20; // a longer announced total is refused

// The agent frame checksum of a frame this module builds: 1 when the total length (bytes 15..16) is 5, 3 when
// the four bytes before the end are not the suffix, 0 when the total length is below 28, else the sum of
// byte[i] x (i - 22) over i = 23 .. total - 5.
std::uint32_t AgentChecksum(QByteArrayView Frame);

// What the handlers work with. Database and Server are required; a handler whose part is missing does nothing.
struct TAgentEventParts {
    // The database that the stores and the main data module below write to: the drain stores a batch in one
    // transaction on its thread's connection of it.
    TKroDatabase* Database = nullptr;
    TKRO_Server* Server = nullptr;
    TDM_KRO* Main = nullptr; // device-row writers and the event lock
    TAlertStore* Alerts = nullptr;
    TDetectionStore* Detections = nullptr;
    TFilterSpooler* Filters = nullptr;
    TConfigSpooler* ConfigSpool = nullptr;
    TIP_Storage* Hosts = nullptr;
    TApp_Options* Options = nullptr; // finish flag, [Temp] limits, Cfg folder, debug switch
    // One traffic minute (kinds 51 and 52); false when it was not stored (the handler tries once more).
    std::function<bool(const TEventSpoolerItem& Slot, QByteArrayView Message)> SaveTraffic24;
    std::function<bool(const TEventSpoolerItem& Slot, QByteArrayView Message)> SaveTraffic48;
    // Host data (kind 101) of a device.
    std::function<void(TKRO_Device& Device, QByteArrayView Message)> SaveIPMgmtData;
    // Stores the new hosts that waited for the database; run at every drain of the host reports.
    std::function<void()> StoreWaitingHosts;
    // Stores the rows of the operators' log taken since the last drain; run at every drain of the events.
    std::function<void()> StoreUserLog;
    // Writes a whole frame to the device's agent connection; the connection's own writer when unset.
    std::function<bool(TKRO_Device& Device, QByteArrayView Frame)> SendToAgent;
    std::function<QDateTime()> Clock; // local time; the system clock when unset
    // Daily-log entries: "Error" entries, and debug lines (written only while the Debug switch is on).
    std::function<void(const QString& Text, const QString& Detail)> Error;
    std::function<void(const QString& Text)> Debug;
};

// Binds the storage hooks of the parts: traffic minutes to Traffic, host reports and the operators' log to HostData.
// Both must outlive the handlers made from the parts.
void BindAgentEventStorage(TAgentEventParts& Parts, TDM_Traffic& Traffic, TDM_HostData& HostData);

// Writes of handled agent events that wait for the database, and the rows the events gathered: stored before
// anything else at the next drain.
struct TAgentEventWrites {
    TStatementJournal Writes;
    int Messages = 0; // the events those writes belong to
    TDeviceRowSet Rows;

    bool Empty() const { return Writes.empty() && Rows.Empty(); }
};

class TDM_AgentEvents {
public:
    explicit TDM_AgentEvents(TAgentEventParts Parts);
    TDM_AgentEvents(const TDM_AgentEvents&) = delete;
    TDM_AgentEvents& operator=(const TDM_AgentEvents&) = delete;

    // Drains: called with the spooler locked and Count filled slots; a slot that fails is logged and the rest
    // of the batch is still handled.
    void EventProcess(TServerEventSpooler& Spooler, int Count);
    void IPMEventProcess(TServerEventSpooler& Spooler, int Count);
    // Queues a console's command 1572 for the drain; false (logged "enough to event buffer") when the frame is
    // malformed or the buffer is full.
    bool QueueAutoCFG(QByteArrayView Frame);
    // Adds the configuration files left in the Cfg folder to StartupCFG and deletes them; a file whose name is
    // not "<device id>-<yyyyMMdd>.CFG" is logged and left where it is. Returns the number of files stored.
    int Do_SaveStartupCFG_FromFile();

    // What waits besides the spooler's events, taken whole once the drains have stopped, and handed back at a start
    // (before what waited then).
    TAgentEventWrites TakeUnstored();
    void RestoreUnstored(TAgentEventWrites Kept);
    // The detection starts (device, sequence number) whose message waits in the spooler: their filter is made
    // again from it.
    std::set<std::pair<std::int32_t, std::int32_t>> UnstoredStarts();

    // One event, as the drain hands it (public for the drains of tests and benchmarks).
    void HandleEvent(const TEventSpoolerItem& Slot);

private:
    // Event codes whose handlers take a lock that other threads hold while writing: handled outside the batch
    // transaction, after what the batch holds was committed.
    static bool StoredOnItsOwn(int Code);
    static bool IsRegistration(int Code);
    // A drain's messages whose writes went through, and those of the open batch that wait for its commit.
    struct TStoredCount {
        int Batched = 0;
        std::int64_t Stored = 0;
    };
    // Commits and ends the batch (its messages count as stored); false only when the commit failed for a passing
    // reason (nothing was stored, the batch's messages wait with its writes).
    bool CommitBatch(std::optional<TKroBatch>& Batch, const QString& Where, TStoredCount& Count);
    // Keeps the writes of Messages messages that a batch gave up for a passing reason; StoreUnstored runs them
    // again first at the next drain (false: still not stored, the drain stores nothing else).
    void Keep(TKroBatch& Batch, int Messages);
    bool StoreUnstored(const QString& Where, TStoredCount& Count);
    // Stores the gathered rows (Device fields, new alerts, traffic hours) in Batch (made when there is none): each
    // group as one multi-row unit, and when that is refused, message by message. False when the database is busy or out
    // of reach: the batch was given up (see Keep) and the rows not stored wait for the next drain.
    bool StoreRows(std::optional<TKroBatch>& Batch, TStoredCount& Count);
    template <class TGroup, class TWhole, class TOne>
    bool StoreRowGroup(TKroBatch& Batch, TGroup& Group, TStoredCount& Count, TWhole Whole, TOne One);
    QDateTime Now() const;
    void Error(const QString& Text, const QString& Detail) const;
    void Debug(const QString& Text) const;
    bool Finishing() const;
    void EnterEventLock();
    void LeaveEventLock();
    // The device of a slot's data record; Hint is the identifier the slot names, tried first.
    TKRO_Device* DeviceOfData(const TDeviceDataRec* Data, std::int32_t Hint) const;

    void Do_CMD_LinkPort_No03(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_SysInfo_No05(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_SysInfoEx_No06(const TEventSpoolerItem& Slot, QByteArrayView M);
    void SysInfo(const TEventSpoolerItem& Slot, QByteArrayView M, int Kind);
    void Do_CMD_LocalIP_No07(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_SysInfoExPoE_No08(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_SysInfoExPoE48_No62(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_PowerStatus_No09(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_MDSEnter(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_MDSLeave_No12(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_StatusText_No16(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_DetectLog(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_MinSum_No31(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_Traffic(const TEventSpoolerItem& Slot, QByteArrayView M, bool Is48);
    void Do_CMD_CPULoad_No54(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_Memory_No55(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_AuxStates_No61(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_DeviceVersion_No64(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_Value_No65(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_StartupCFG_No66(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_OutTemp_No68(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_FanStatusEx_No70(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_AgentStatus_No96(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_Save_IPMgmtNetBiosName(const TEventSpoolerItem& Slot, QByteArrayView M);
    void Do_CMD_AutoCFG_1572(const TEventSpoolerItem& Slot, QByteArrayView Frame);
    void Registration(const TEventSpoolerItem& Slot);
    // Counts the registration that the message in hand handled, if any.
    void CountRegistration();
    // Stores a completed configuration: today's row and the device's digest in one transaction.
    bool StoreStartupCFG(TKRO_Device& Device, const QString& Text, const QString& Digest);

    TAgentEventParts FParts;
    std::recursive_mutex FOwnEventLock; // the event lock when no main data module is given
    TStatementJournal FUnstored;        // writes of handled events that wait for the database (under the event lock)
    int FUnstoredMessages = 0;          // the events those writes belong to (under the event lock)
    // A registration was handled by the message in hand; it is counted once its writes went through, so that a
    // registration kept for the next drain is not counted again when it runs there (under the event lock).
    bool FRegistrationHandled = false;
    // While a batch handles a message, the latest-value Device-row writes and the log rows it adds are gathered in
    // FRows instead of run; a gathered message counts as stored once its rows are (under the event lock).
    bool FGatherRows = false;
    TDeviceRowSet FRows;
    // Detection starts (device, sequence number) whose row met a database out of reach: their messages wait in the
    // spooler, one entry each, taken out when the message comes again (under the event lock).
    std::set<std::pair<std::int32_t, std::int32_t>> FUnstoredStarts;
    // Events wait for the database: said once in the log when they begin to wait and once when they are stored
    // (under the event lock).
    bool FWaiting = false;
};

} // namespace kro
