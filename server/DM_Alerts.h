#pragma once
// Alerts of the main data module: the open problems of devices (agent connection, fans, temperature, power
// supplies) and of the server (low disk space, device-count limit) as tickets of CurrentAlert, moved to the
// opening day's Alert_ table once closed; every alert also becomes a mail message for the managers, and the
// "SMTPSender" pass mails each account's collected text through the common mail sender.

#include "common/CU_MailSender.h"
#include "server/U_UserAccount.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kro {

class TApp_Options;
class TFilterSpooler;
class TIniFile;
class TKRO_Device;
class TKRO_Server;
class TKroDatabase;
class TNextIDManager;
class TSiteKey;
class TSystemInfoBlocks;
class TUserManager;
struct TDeviceDataRec;

// What the data module's stores work with. The references outlive the stores.
struct TDataModuleParts {
    TKroDatabase& Database;
    TKRO_Server& Server;
    TUserManager& Users;
    TNextIDManager& IDs;
    TApp_Options& Options;
    TFilterSpooler& Filters;
    // The data module's event lock: the agent-event drain and the system-alert handler write under it.
    std::recursive_mutex& EventLock;
    TSystemInfoBlocks* Blocks = nullptr; // server-state counters, disk figures and watchdog stamps
    const TSiteKey* SiteKey = nullptr;   // opens the stored mail passwords
    // Local time; the system clock when unset.
    std::function<QDateTime()> Clock;
    // Creates the detection tables of Count + 1 days from StartDay (the schema tool's routine).
    std::function<void(int Number, const QDate& StartDay, int Count)> CreateDetectTables;
    // Days the daily tables are kept ([Backup] data_day); 365 when unset.
    std::function<int()> KeepDays;
};

// Mail settings that the site sets for every account ([Mail] of KRO_SVC.INI).
struct TAlertMailOptions : TSiteMailOptions {
    int MaxAttempts = 5; // MaxAttempts: passes a mail is tried in before it is logged as lost

    // [Mail] of an INI file (the site's settings and MaxAttempts).
    static TAlertMailOptions FromIni(const TIniFile& Ini, const QString& HomeFolder);
};

class TAlertStore {
public:
    // Stores every closed detection of a device that goes out of service (the detection storage's routine).
    using TCloseDetections = std::function<void(TDeviceDataRec* Data, std::int32_t DeviceID)>;

    TAlertStore(TDataModuleParts Parts, TAlertMailOptions MailOptions = {});
    TAlertStore(const TAlertStore&) = delete;
    TAlertStore& operator=(const TAlertStore&) = delete;

    void SetCloseDetections(TCloseDetections Handler) { FCloseDetections = std::move(Handler); }

    // Device alerts.
    void Save_DeviceState(TDeviceDataRec* DataRecord, std::uint8_t Previous, std::uint8_t Current);
    void LogSave_Alert(TDeviceDataRec* DataRecord, int State, const QString& Text, int LogCode2, int MailFlag);
    void Save_HWStatus(TDeviceDataRec* DataRecord, QByteArrayView Message);
    void Save_HWStatusPoE(TDeviceDataRec* DataRecord, QByteArrayView Message);
    void Save_HWStatusPoE_48(TDeviceDataRec* DataRecord, QByteArrayView Message);
    void Save_FAN_StatusEX(TDeviceDataRec* DataRecord, QByteArrayView Message);
    void Save_PowerStatus(TDeviceDataRec* DataRecord, std::uint32_t Value);
    void LogSave_HWAlert(TDeviceDataRec* DataRecord, int Raise, const QString& Text, int LogCode3, int LogCode2,
                         int MailFlag);
    void LogSave_CancelAlert(std::int32_t DeviceID, int LogType, const QDateTime& Time, int LogCode3, int LogCode2);
    void DeleteDeviceAlerts(std::int32_t DeviceID);
    void QueueDeviceAlarmMail(TDeviceDataRec* DataRecord, int MailFlag, const TAlarmMailMsg& Message);

    // Server alerts. OnSystemAlert takes the event lock and mails after leaving it.
    void OnSystemAlert(int Type);
    // True when a mail pass is due (a server alert was queued).
    bool SaveSystemAlert(int Type);
    void LogSave_CancelServerAlert(int LogType, int LogCode, const QDateTime& Time);
    // Appends to every account; true when there is at least one (a pass is then due).
    bool QueueServerAlarmMail(const TAlarmMailMsg& Message);

    // Mail passes. Time is the thread timers' 64-bit time, stamped into the watchdog block.
    void SendAlertMail(std::int64_t Time);
    // The first event of the "SMTPSender" timer: a pass, then SetInterval(AlertMailInterval) and every later
    // event is a plain pass.
    void FirstAlertMailPass(std::int64_t Time, const std::function<void(int Seconds)>& SetInterval);

    // Start: alerts a previous run left in CurrentAlert are closed into history.
    void CloseLeftAlerts();
    // Closes and moves every open alert of a device (a device that went out of service).
    void CloseDeviceAlerts(std::int32_t DeviceID, const QDateTime& Time);
    // Mails waiting for a later pass (tried and failed), over all accounts.
    int PendingMailCount() const;

    // Moves every closed alert to its day's table in one transaction; each alert is moved once even when
    // several threads move at once. Returns the number moved.
    int MoveClosedAlerts();
    // Opens one alert (a CurrentAlert row with the next ticket); raises when the row cannot be written. While a
    // drain's batch gathers this thread's rows (TRowGathering), the row is gathered instead.
    void OpenAlert(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3, const QString& Text);

private:
    // Writes the alerts gathered so far on this thread, before a statement that may close or delete them.
    void WriteGathered();
    // Both PoE status layouts: fan changes, temperatures and, for the 48-port one, the stored status.
    void SavePoEStatus(TDeviceDataRec* DataRecord, QByteArrayView Message, bool Is48);
    struct PendingMail {
        std::uint32_t Key = 0;
        QString Body;
        int Attempts = 0;
    };

    QDateTime Now() const;
    std::int32_t DeviceIDOf(const TDeviceDataRec* DataRecord) const;
    TKRO_Device* DeviceOf(const TDeviceDataRec* DataRecord) const;
    void Debug(const QString& Text) const;
    void RaiseAlertCounter();
    bool InsertDeviceAlert(std::int32_t DeviceID, int LogCode, int LogCode2, int LogCode3, const QString& Text);
    void CloseSupplyAlert(TDeviceDataRec* DataRecord, TKRO_Device& Device, int Supply, int NewState);
    void TemperatureCheck(TDeviceDataRec* DataRecord, TKRO_Device& Device, int Current, int Low, int High,
                          bool HighIncluded);
    int CloseMatching(const QString& Where, const std::vector<std::pair<QString, QVariant>>& Binds,
                      const QDateTime& Time, const QString& Purpose);
    void RunMailPass(std::int64_t Time);
    bool SendOne(const TAccountSettings& Settings, const QString& Body, std::uint32_t& ErrorCount);

    TDataModuleParts FParts;
    TAlertMailOptions FMailOptions;
    TCloseDetections FCloseDetections;
    TMailSender FSender;

    mutable std::mutex FPendingLock; // FPending
    std::vector<PendingMail> FPending;
    std::mutex FPassLock; // one pass at a time; a caller that finds one running leaves a request for it
    std::atomic<bool> FPassWanted{false};
};

} // namespace kro
