#pragma once
// Storage of what the SNMP side of the server and the firmware manager report: SNMP agent-state alerts,
// chassis unit alerts, hourly traffic rows of SNMP-observed devices and chassis line cards, firmware build
// numbers, permit-rule apply indexes, and the firmware upgrade log with its task roll-up. Frequent events are
// queued in the "SNMPEventSpooler" and written by its drain; the others are written at once. Each thread that
// writes uses its own database connection (the database layer hands one to every thread).

#include "server/DM_Traffic.h"
#include "server/U_EventSpooler2.h"
#include "server/U_MDSRuleSetter.h"

#include "common/DeviceRecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace kro {

class TAlertStore;
class TApp_Options;
class TFirmwareUpgrader;
class TThreadSafeTaskData;
struct TFirmwareTaskRec;
class TKRO_Device;
class TKRO_Server;
class TKroDatabase;
class TNextIDManager;
struct TKRO_ServerEvents;

// SNMP event codes of the "SNMPEventSpooler".
inline constexpr std::int32_t kSNMPEventAgentState = 512;
inline constexpr std::int32_t kSNMPEventTraffic = 513;
inline constexpr std::int32_t kSNMPEventBackboneUnit = 515;

struct TDM_SNMPEventParts {
    TKroDatabase& Database;
    TKRO_Server& Server;
    TApp_Options& Options;
    TNextIDManager& IDs;
    TAlertStore& Alerts;              // the single move of closed alerts, alarm mail to the managers
    std::function<QDateTime()> Clock; // local time; the system clock when unset
};

class TDM_SNMPEvent {
public:
    static constexpr int kLogTypeFirmware = 2;
    static constexpr int kLogTypePermit = 4;

    explicit TDM_SNMPEvent(TDM_SNMPEventParts Parts);
    TDM_SNMPEvent(const TDM_SNMPEvent&) = delete;
    TDM_SNMPEvent& operator=(const TDM_SNMPEvent&) = delete;

    // Binds the queueing events and the drain into the server's events; Module is read when an event comes, so
    // the server may be built before the module that it reports to.
    static void BindServerEvents(TKRO_ServerEvents& Events, const std::function<TDM_SNMPEvent*()>& Module);
    // The permit-rule writers' events (the index a switch gave a rule, the setting log), bound to the module that
    // Module returns when the event comes (nothing while it returns none).
    static TMDSRuleEvents RuleEvents(const std::function<TDM_SNMPEvent*()>& Module);

    // Queueing events (observer, chassis poller threads): they take only the spooler's lock.
    void SnmpAgentStateChanged(TDeviceDataRec* Data);
    // Keeps a copy of the hour the caller hands over; the drain writes the row from that copy.
    void OnSnmpDeviceTrafficSave(TDeviceDataRec* Data, int Card, const TTrafficSlice* Slice);
    void OnBackboneUnitStateChanged(TDeviceDataRec* Data, int Raised, std::int32_t Position, int UnitType,
                                    int EventType);

    // The drain of the "SNMPEventSpooler" (the server holds the spooler's lock).
    void OnSNMPEventProcess(TServerEventSpooler& Spooler, int Count);
    void SaveSNMPAgentState(TDeviceDataRec* Data, std::uint8_t State);
    void SaveBackboneUnitAlert(TDeviceDataRec* Data, QByteArrayView Payload);
    void SaveSNMPDeviceTraffic(TDeviceDataRec* Data, QByteArrayView Payload);
    void SaveBackboneTraffic(TDeviceDataRec* Data, int Card, QByteArrayView Payload);

    // Written at once.
    void SaveFirmwareBuildNo(std::int32_t DeviceID, std::int32_t Build);
    void SaveSnmpPermitIndex(std::int32_t Value, std::int32_t GroupID, std::int32_t DeviceID, std::int32_t RuleID,
                             std::int64_t Index);
    void Save_SnmpPermitLastTime(std::int32_t DeviceID, std::int64_t Value);
    void SaveMDSRuleSettingLog(const QString& Text, std::int32_t DeviceID);
    // An upgrader's job state changed for DeviceID: the task's state is rolled up from its counters, and a log row
    // written.
    void SaveFirmwareUpgradeState(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader);
    // The firmware upgrade manager's state event, bound to SaveFirmwareUpgradeState of the module that Module
    // returns when the event comes (nothing while it returns none).
    static std::function<void(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader)>
    FirmwareStateEvent(const std::function<TDM_SNMPEvent*()>& Module);
    void SaveFirmwareJobState(TThreadSafeTaskData& Task, std::int32_t DeviceID, std::uint8_t JobState,
                              std::uint8_t StepResult);
    // The task state that a job state leads to (firmware upgrader states); -1: the state stays.
    static int RollUpTaskState(std::uint8_t JobState, const TFirmwareTaskRec& Task);
    void SetTblName_FWUpgradeLog(const QString& TableName);
    QString FWUpgradeLogTable() const;

    // Hours handed over and not yet written.
    int PendingTrafficCount() const;

    // The unit text of a chassis position and unit type, as the alert texts carry it.
    static QString BackboneUnitText(std::int32_t Position, int UnitType);
    static QString BackboneUnitTypeName(int UnitType);

private:
    using TrafficKey = std::tuple<std::int32_t, int, std::int64_t, std::int64_t>; // device, card, day, hour

    QDateTime Now() const;
    bool Finishing() const;
    void Debug(const QString& Text) const;
    std::int32_t DeviceIDOf(const TDeviceDataRec* Data) const;
    TKRO_Device* DeviceOf(const TDeviceDataRec* Data) const;
    void RaiseSNMPAlert(TDeviceDataRec* Data, int LogType, std::uint8_t State);
    void NewSNMPAlert(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3, const QString& Text);
    bool ReleaseAlerts(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3);
    void AlarmMail(TDeviceDataRec* Data, const QString& Text);
    void SaveTraffic(TDeviceDataRec* Data, int Card, QByteArrayView Payload, const QString& FailureText);
    void WriteLogRow(std::int32_t TaskID, int LogType, std::int32_t DeviceID, int LogCode, const QString& Message);

    TDM_SNMPEventParts FParts;
    std::recursive_mutex FEventLock;
    std::recursive_mutex FFirmwareLock;
    mutable std::mutex FPendingLock; // FPending
    std::map<TrafficKey, std::unique_ptr<TTrafficSlice>> FPending;
    mutable std::mutex FTableLock; // FLogTable
    QString FLogTable = QStringLiteral("[TableName]");
};

} // namespace kro
