#pragma once
// The server's main data module: loads the configuration tables (site, SNMPv3 profiles, operator accounts,
// devices with their observers, permit-rule groups, scheduled tasks) into the server's objects at start and
// reloads single records when a console reports a change; stores what the server learns from the switches in
// the Device table; switches the month tables at a change of date. It holds the command lock and the event lock
// that the session runners and the event drain take around their work.

#include "server/U_DeviceRowSet.h"
#include "server/U_FirmwareUpgrader3.h"
#include "server/U_UserAccount.h"

#include "common/CU_AccountLedger.h"
#include "common/U_AccountRequest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSqlRecord>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

class TApp_Options;
class TDM_Create;
class TDM_HostData;
class TDM_Traffic;
class TDeviceObserver;
class TIP_Storage;
class TKRO_Device;
class TKRO_Server;
class TKroDatabase;
class TNextIDManager;
class TServerKey;
class TSiteKey;
class TSystemInfoBlocks;
class TSystemMonitors;
class TUserManager;
struct TDeviceDataRec;

// The scheduled-task record (104 bytes, little-endian): the payload of commands 1602 to 1604 and the manager's
// form of one Schedule row.
inline constexpr int kScheduleTaskRecordSize = 104; // sizeof(TScheduleTask)

// The values of one Schedule row as the task record carries them.
struct TScheduleTaskValues {
    std::int32_t ID = 0;
    std::uint8_t TaskType = 0;
    QString Name;                  // at most 60 characters, code page 949
    std::uint8_t ScheduleType = 0; // 3 ("Manually") in the table is held as 4 ("Manually Complete")
    std::int32_t DayOfWeek = 0;
    std::int32_t RunTime = 0; // seconds after midnight
    std::int32_t Manager01 = -1;
    std::int32_t Manager02 = -1;
};
// The task record of a row: next-run and last-run words 0, the unused bytes 0.
QByteArray MakeScheduleTaskRecord(const TScheduleTaskValues& Values);
// The identifier at offset 0; 0 for a record shorter than 4 bytes.
std::int32_t ScheduleTaskID(QByteArrayView Record);

// What the data module needs of the schedule manager.
class TScheduleTarget {
public:
    virtual ~TScheduleTarget() = default;
    virtual void AddTask(const QByteArray& Record) = 0;
    // Replaces the task with the record's identifier.
    virtual void UpdateTask(const QByteArray& Record) = 0;
    virtual void DeleteTask(std::int32_t TaskID) = 0;
    virtual void SetActive(bool Value) = 0;
};

class TScheduleManager;

// The schedule manager behind that interface.
class TScheduleManagerTarget final : public TScheduleTarget {
public:
    explicit TScheduleManagerTarget(TScheduleManager& Manager) : FManager(Manager) {}
    void AddTask(const QByteArray& Record) override;
    void UpdateTask(const QByteArray& Record) override;
    void DeleteTask(std::int32_t TaskID) override;
    void SetActive(bool Value) override;

private:
    TScheduleManager& FManager;
};

// Where the loaders' daily-log entries go: section entries ("StartSrvice " + start time), "Error" entries and
// debug entries (written only while the Debug switch is on).
struct TDataModuleLog {
    std::function<void(const QString& Section, const QString& Text, const QString& Detail)> Section;
    std::function<void(const QString& Text, const QString& Detail)> Error;
    std::function<void(const QString& Text)> Debug;
};

// The versions of Device as its Device row stores them.
TDeviceVersionRow VersionRowOf(const TKRO_Device& Device);

// The parts the data module works with. Database and Server are required; every other part may be left out.
struct TDM_KROParts {
    TKroDatabase* Database = nullptr;
    TKRO_Server* Server = nullptr;
    TApp_Options* Options = nullptr;
    TUserManager* Users = nullptr;
    TSystemMonitors* Monitors = nullptr;       // notes each loaded device identifier
    TSystemInfoBlocks* SystemBlocks = nullptr; // change counters cleared at a change of date
    TDM_Create* Schema = nullptr;              // dated tables and retention
    TScheduleTarget* Schedule = nullptr;       // the schedule manager
    TDM_Traffic* Traffic = nullptr;            // the agents' traffic minutes and hour rows
    const TSiteKey* SiteKey = nullptr;         // opens and seals the stored secrets; none: stored as plain
    // Signs and checks the operators' rows; none: rows are taken as they are (no signature is checked).
    const TServerKey* ServerKey = nullptr;
    TIP_Storage* Hosts = nullptr;  // the host store; none: host reports change nothing
    TNextIDManager* IDs = nullptr; // record numbers handed out to the consoles
    // The event lock, when the stores built before this module share it; none: the module's own.
    std::recursive_mutex* EventLock = nullptr;
    // Deletes the device's rows of CurrentAlert (device deleted by a console).
    std::function<void(std::int32_t DeviceID)> DeleteCurrentAlerts;
    // The month table of the task log and of the event storage ("KROLog_yyyyMM").
    std::function<void(const QString& TableName)> SetTaskLogTable;
    // Raised after a load of devices, so that consoles re-read the device list.
    std::function<void()> DeviceListChanged;
    // Handlers of the accounts that other parts of the data module serve (next identifier, automatic
    // configuration, host data, login changes); the device and account notices are the loader's own.
    TAccountHandlers AccountHandlers;
    std::function<QDateTime()> Clock; // local time; the system clock when unset
    TDataModuleLog Log;               // unset members: the options' log writers, else the exception log
};

class TDM_KRO {
public:
    static constexpr const char* kDeletedDeviceName = "<Deleted Device>";
    static constexpr int kRuleGroupType = 80;

    explicit TDM_KRO(TDM_KROParts Parts);
    ~TDM_KRO();
    TDM_KRO(const TDM_KRO&) = delete;
    TDM_KRO& operator=(const TDM_KRO&) = delete;

    // Loaders.
    void Load_SiteName();
    void Load_SNMP_UserProfileList();
    // All accounts (UserIdx -1) or one; the number of rows read.
    int Load_ManagerInfo(std::int32_t UserIdx);
    // The account of Key read afresh from its row (each login is judged by the row as it is now): null when the
    // tables have no such operator, nothing when they cannot be read now.
    std::optional<std::shared_ptr<TUserAccount>> ReloadAccount(std::uint32_t Key);
    // Command 1005: the account's row takes the new password's hash, today as its change date and, when the
    // account's row was signed or an administrator asked, the signature over the account's key, ID and level as
    // the server holds them. False (logged) when the row could not be written.
    bool StorePassword(const std::shared_ptr<TUserAccount>& Account, const QString& Hash, bool ByAdministrator);
    // Command 1040 from an administrator: the row is signed as it stands. False (logged) when it could not be.
    bool SignAccount(std::uint32_t Key);
    // Command 1041, an operator added or edited: the row written and, when an administrator asked, signed; the
    // account re-read. An operator who is no administrator changes only his own name, phone, mail and
    // description. The outcome as TAccountRequestResult.
    std::int32_t SaveAccount(const TAccountRequest& Request, const TUserAccount& Sender, bool ByAdministrator);
    // 0: the root row's default SNMP settings and every device; another identifier: that one device.
    void Load_MDSDevice(std::int64_t DeviceID);
    void InitObserverProperty(const QSqlRecord& Row, TKRO_Device& Device);
    static std::uint16_t DecodeSNMPOptions(const QString& Text);
    void ReloadDevice(std::int64_t DeviceID);
    void MgmtCMD_Reload_SwitchObserverProperty(TKRO_Device& Device, const QSqlRecord& Row, TDeviceObserver& Observer);
    // -1: every group.
    void Load_MDSRuleGroup(std::int32_t GroupCode);
    void Load_MDSPermitList(std::int32_t GroupID);
    void Load_MDSRuleTargetDevice(std::int32_t GroupID);
    void Load_Schedule();

    // Callbacks.
    void OnDeviceCommand(std::int32_t Command, std::int64_t DeviceID);
    void OnScheduleMgmtCommand(std::int32_t Code, QByteArrayView TaskRecord);
    void OnReloadRuleGroup(std::int32_t GroupID);
    // Command 1040: kind 30 removes the account (its rows too), any other kind reloads it.
    void MgmtCMD_UserInfoChanged(std::int32_t Kind, std::uint32_t Key);
    void DeleteAccountRows(std::uint32_t Key);
    // The firmware server as the options hold it; the password stays sealed until the upgrader uses it.
    TFTPServerInfo GetFTPServerInfo() const;
    void On_DateChange(bool FromScheduler);
    void On_DailySQLChange(int Day);
    void StartDataManage();

    // Host data, record numbers, login rows and host edits.
    TDM_HostData& HostData() { return *FHostData; }

    // Device-row writers (the event drain, under the event lock). DataRecord is a slot's record of the
    // server's device blocks; a record of no slot is logged and changes nothing.
    void SaveNewDevice(TDeviceDataRec* DataRecord, const QString& PreviousName);
    void RecoverDeletedDevice(TDeviceDataRec* DataRecord);
    void SaveIPChange(TDeviceDataRec* DataRecord);
    void SaveDeviceIP(TDeviceDataRec* DataRecord);
    void UpdateDeviceVersion(TKRO_Device& Device);
    void SaveDeviceVersion(std::int64_t DeviceID, const TDeviceVersionRow& Row);
    void SaveLocalIP(std::int64_t DeviceID, const QString& Text);
    // Each device's value of Rows (one row per device) in few multi-row statements. False when one failed; that
    // is not logged here: the caller stores the rows one by one then, each logged on its own.
    bool SaveLocalIPs(const std::vector<std::pair<std::int64_t, QString>>& Rows);
    bool SaveDeviceVersions(const std::vector<std::pair<std::int64_t, TDeviceVersionRow>>& Rows);

    // Sort counter.
    std::int32_t NextSortIndex();
    void NoteSortIndex(std::int32_t Value);
    std::int32_t SortIndex() const { return FSortIndex.load(); }

    // The two locks of the module.
    void EnterCommandLock() { FCommandLock.lock(); }
    void LeaveCommandLock() { FCommandLock.unlock(); }
    void EnterEventLock() { EventLock().lock(); }
    void LeaveEventLock() { EventLock().unlock(); }
    std::recursive_mutex& EventLock() { return FParts.EventLock != nullptr ? *FParts.EventLock : FEventLock; }

    // The traffic storage of the agent-event drain; none when the module was built without one.
    TDM_Traffic* Traffic() const { return FParts.Traffic; }

    // The site name of the SiteInfo row (when the program carries no tag of its own).
    QString SiteName() const;
    // The site name a console set (greets the consoles from now on).
    void SetSiteName(const QString& Name);
    // The month table named at the last change of date.
    QString TaskLogTable() const;

private:
    struct DeviceRecords;
    std::optional<DeviceRecords> RecordsOf(TDeviceDataRec* DataRecord) const;
    std::shared_ptr<TUserAccount> Account(std::int32_t UserIdx) const;
    QString OpenSecret(const QString& Stored) const;
    QString SealSecret(const QString& Plain) const;
    // The phone-list settings of the site row into the options, for the scheduled list update.
    void LoadPhoneListSettings(TApp_Options& Options, const QSqlRecord& Row) const;
    QDateTime Now() const;
    QString StartSection() const;
    void Section(const QString& Section, const QString& Text, const QString& Detail) const;
    void Error(const QString& Text, const QString& Detail) const;
    void Debug(const QString& Text) const;
    bool DebugOn() const;
    void BindAccount(const std::shared_ptr<TUserAccount>& Account);
    // A signature Mac made for a row that was then not written gives way to the one Before it.
    void WithdrawSignature(std::uint32_t Key, const QString& Mac, const std::optional<TAccountLedger::Entry>& Before);
    // The accounts' rows read (see Load_ManagerInfo); nothing when they could not be read (logged).
    std::optional<int> LoadManagers(std::int32_t UserIdx);
    // Held: the account was read before, so what a row whose signature does not match would change is kept.
    void FillAccount(TUserAccount& Account, const QSqlRecord& Row, bool Held);
    void LoadRootRow();
    void LoadDeviceRow(const QSqlRecord& Row, int& Count, std::int64_t RequestedID);
    void ApplyObserverRow(TKRO_Device& Device, const QSqlRecord& Row, TDeviceObserver& Observer, bool Reload);
    void RaiseDeviceListChanged() const;

    TDM_KROParts FParts;
    std::unique_ptr<TDM_HostData> FHostData;
    std::recursive_mutex FCommandLock;
    std::recursive_mutex FEventLock;
    std::atomic<std::int32_t> FSortIndex{0};
    mutable std::mutex FStateLock; // site name, task-log table
    QString FSiteName;
    QString FTaskLogTable;
};

} // namespace kro
