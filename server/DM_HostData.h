#pragma once
// Host data of the main data module: the hosts that switches report behind their ports, kept in the host store
// and in IPM_DATA (port and VLAN changes of registered hosts also in RegIP_DATA), marked link off when no longer
// reported and dropped after the offline limit; the store's load at start with its "IPList.Txt" export; the
// record numbers of the consoles; the operators' login rows; and the notices of account and host edits.

#include "server/DM_Main.h"

#include "common/CU_CountedFailure.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kro {

class TApp_Options;
class TIP_Storage;
class TKRO_Device;
class TKRO_Server;
class TKroDatabase;
class TKroQuery;
class TNextIDManager;
class TUserAccount;
class TUserManager;

// What the host data works with. Database and Server are required; without Hosts the host routines do nothing.
struct THostDataParts {
    TKroDatabase* Database = nullptr;
    TKRO_Server* Server = nullptr;
    TIP_Storage* Hosts = nullptr;
    TUserManager* Users = nullptr;
    TNextIDManager* IDs = nullptr;
    TApp_Options* Options = nullptr;  // [IPM] limits, finish flag, receiver window, program folder
    std::function<QDateTime()> Clock; // local time; the system clock when unset
    TDataModuleLog Log;               // unset members: the options' log writers, else the exception log
    QString ExportFile;               // empty: Export/IPList.Txt in the program folder
    int WindowTimeoutMs = 5000;       // how long the notice thread waits for the receiver to take a message
    // Rows of the operators' log kept while they wait for the database, at most: a few megabytes. A row past it is
    // lost, and counted in the daily log.
    int MaxWaitingLogRows = 10000;
};

// One host entry of a host report (agent kind 101).
struct THostEntry {
    std::array<std::uint8_t, 6> MacAddr{};
    std::int64_t Mac = 0;  // first byte most significant
    std::int64_t IPv4 = 0; // most significant byte first
    std::uint16_t VLAN = 0;
    std::uint32_t UpSeconds = 0; // seconds since the host came up
    std::uint8_t Unit = 0;
    std::uint8_t Port = 0;
    std::uint8_t Status = 0; // 1-10, 101-104: the host left; any other value: present, its flow control

    // The entry of 20 bytes at Bytes (the caller checked the length).
    static THostEntry Read(const std::uint8_t* Bytes);
    bool Left() const { return (Status >= 1 && Status <= 10) || (Status >= 101 && Status <= 104); }
};

// A new host whose row waited for the database, in a form that outlives the process: its switch by identifier and
// the time it was reported at (packed seconds).
struct TKeptHost {
    std::int32_t DeviceID = 0;
    THostEntry Entry;
    std::int64_t Now = 0;
};

// A row of the operators' log taken and not yet stored.
struct TUserLogRow {
    QDateTime Time;
    QString UserID;
    QString Peer;
    bool LoggedIn = false;
};

class TDM_HostData {
public:
    static constexpr int kHostReportKind = 101;
    static constexpr int kHostEntrySize = 20;
    static constexpr int kHostFrameHeader = 23;
    static constexpr int kHostFrameCountOffset = 14;
    // Window message to the outside receiver after an operator account changed.
    static constexpr std::int32_t kAccountChangedMessage = 3325;
    // Host device types of new hosts: the system's own switches' vendor prefix, any other host.
    static constexpr std::int32_t kOwnVendorHostType = 5;
    static constexpr std::int32_t kOtherHostType = 9;
    static constexpr std::array<std::uint8_t, 3> kOwnVendorPrefix{0x00, 0x1C, 0x7E};

    explicit TDM_HostData(THostDataParts Parts);
    ~TDM_HostData();
    TDM_HostData(const TDM_HostData&) = delete;
    TDM_HostData& operator=(const TDM_HostData&) = delete;

    // A host report of a switch: a kind-101 entry handed on alone (20 bytes) or a whole agent frame, whose
    // count at byte 14 must fit its length. An entry repeated within the report is stored once.
    void Save_IPMgmtData(TKRO_Device& Device, QByteArrayView Report);
    // One present host; Now in packed seconds.
    void Save_IPData(TKRO_Device& Device, const THostEntry& Entry, std::int64_t Now);
    // Port and VLAN of a registered host in RegIP_DATA; false when the update failed (logged).
    bool RegIPDataUpdate(std::int64_t IPv4, std::int64_t IPv6, std::int32_t VLAN, std::int32_t Port, std::int64_t Mac);
    // The "IP_Loger" pass: hosts not seen for [IPM] OfflineWaitSec go link off, hosts link off for
    // [IPM] OfflineLimitDays leave the store.
    void Save_LinkOffIPLogsOfTimeOut();
    // Start: unregistered rows are deleted, the rest fill the store at their Mgmt_ID (one outside
    // 0 .. capacity-1 is refused and logged) and the index is exported. The number of hosts loaded.
    int Load_IPList();
    QString ExportFileName() const;

    // Record numbers: kind 4 a device identifier, kind 7 a store slot, any other kind its counter; 0 on failure.
    std::int32_t Next_ID(std::int32_t Kind);
    // The login (true) or logout row of an account in UserLog_ of the current year: taken now, with its time, and
    // stored by the next StoreUserLog, so that a login or logout never waits for the database.
    void Save_UserLog(bool LoggedIn, const std::shared_ptr<TUserAccount>& Account);
    // Stores the rows of the operators' log taken so far, in order, each with its own time; the drain of the agents'
    // events runs it every second. Rows that meet a database out of reach, busy or full wait for the next pass (the
    // log says once that they wait and once that they are stored); a row that the database refuses is lost, and
    // counted in the daily log.
    void StoreUserLog();
    // Rows of the operators' log taken and not yet stored.
    int WaitingUserLogRows() const;
    // The account leaves every device it manages and the operator list.
    void MgmtCMD_DeleteManager(std::uint32_t Key);
    // Applies the host edits that consoles made in IPM_DATA to the store. False when the rows could not be read.
    bool MgmtCMD_IPMDataChanged();
    // Hands window message 3325 (Kind, Key) to the notice thread when a receiver window is set; never waits.
    void PostAccountChanged(std::int32_t Kind, std::uint32_t Key);

    // The current login table ("[TableName]" until the first row).
    QString UserLogTable() const;
    // Stores the new hosts that met a database out of reach, in slot order, until one meets it again; run before
    // every host report and at every drain of the host reports, so that they go in even when no switch reports.
    void StoreWaitingHosts();

    // What waits for the database, taken whole (in slot and in arrival order), and what a stop kept of it handed
    // back: a host goes the way of a new report of its switch, with its own time; false when its switch is not
    // known. Log rows go before those taken since; past MaxWaitingLogRows they are lost and counted.
    std::vector<TKeptHost> TakeWaitingHosts();
    bool RestoreHost(const TKeptHost& Host);
    std::vector<TUserLogRow> TakeUserLogRows();
    void RestoreUserLogRows(const std::vector<TUserLogRow>& Rows);

private:
    QDateTime Now() const;
    std::int64_t NowPacked() const;
    void Error(const QString& Text, const QString& Detail) const;
    void Debug(const QString& Text) const;
    void Section(const QString& Section, const QString& Text, const QString& Detail) const;
    // A new host's row; false when the database was out of reach or busy (the host then waits, see below).
    bool InsertHostRow(std::int32_t Slot, std::int32_t DeviceID, const THostEntry& Entry, std::int32_t DeviceType,
                       std::int64_t UpTime, std::int64_t Now);
    // New hosts whose rows met a database out of reach wait here, one per store slot (so never more than the
    // store holds), and are stored by StoreWaitingHosts once it is back; the log says when they begin to wait and
    // when they are stored.
    struct TWaitingHost {
        std::int32_t DeviceID;
        THostEntry Entry;
        std::int32_t DeviceType;
        std::int64_t UpTime;
        std::int64_t Now;
    };
    void RunNotices();

    // Writes one row with Query, prepared again when the row's year differs from Table's; false when it failed.
    static bool InsertUserLogRow(TKroQuery& Query, QString& Table, const TUserLogRow& Row);

    THostDataParts FParts;
    mutable std::recursive_mutex FAccountLock; // host edits
    mutable std::mutex FUserLogLock;           // the three fields below; never held while a row is written
    std::deque<TUserLogRow> FUserLogRows;      // oldest first
    std::int64_t FUserLogDropped = 0;          // rows past MaxWaitingLogRows since the last pass
    QString FUserLogTable = QStringLiteral("[TableName]");
    std::mutex FUserLogPass;          // one pass at a time, so that rows go in in order; Save_UserLog never takes it
    TCountedFailure FUserLogFailures; // under FUserLogPass
    bool FUserLogWaits = false;       // under FUserLogPass: rows met a database out of reach and wait
    std::mutex FWaitingLock;          // FWaitingHosts; never held while a row is written
    std::map<std::int32_t, TWaitingHost> FWaitingHosts;

    struct TNotice {
        std::uint32_t Window;
        std::int32_t Kind;
        std::uint32_t Key;
    };
    std::mutex FNoticeLock;
    std::condition_variable FNoticeReady;
    std::deque<TNotice> FNotices;
    bool FNoticeStop = false;
    std::thread FNoticeThread; // started with the first notice
};

} // namespace kro
