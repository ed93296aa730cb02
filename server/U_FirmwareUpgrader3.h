#pragma once
// One worker of the firmware task manager: TFirmwareUpgrader takes one device of a task at a time, tells the
// switch over SNMP where to fetch the image (an FTP server), watches the switch's own progress, reboots it inside
// the task's reboot window and waits for it to come back. Each step runs on a tick of its own 3-second timer
// thread; the job's progress lives in bytes 212 (step result) and 213 (job state) of the device's state record.

#include "server/CU_ThreadSafe.h"

#include "common/CU_Secret.h"
#include "common/DeviceRecords.h"
#include "common/FirmwareSwitchOids.h"
#include "common/ThreadTimer.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMPv3.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

// Switches older than software version 1.5.4 choose their flash bank themselves.
inline constexpr int kFwBankQueryMajor = 1;
inline constexpr int kFwBankQueryMinor = 5;
inline constexpr int kFwBankQueryBuild = 4;

// The server's FTP settings (command 1008) as the upgraders get them. The password stays in its stored form
// (encrypted with the site key) until the set that carries it to the switch.
struct TFTPServerInfo {
    QString Address;
    int Port = 0;
    QString User;
    QString Password;                        // stored form: "enc:1:..." or an old plain value
    std::shared_ptr<const TSiteKey> SiteKey; // opens Password; none for a plain value
};

// What a job needs of its device: the slot's state record (behind the device's lock) and the SNMP settings of
// its data record. The state record lives as long as the server's slots.
struct TFirmwareDeviceLink {
    std::int32_t DeviceID = -1;
    TDeviceStateAccess* State = nullptr;
    int SNMPVersion = 2; // 1, 2 or 3
    QString CommunityR;
    QString CommunityW;
    std::shared_ptr<const TSNMPUserProfile> Profile;
    int Port = 161; // the agent port of the SNMP settings
};

class TFirmwareUpgrader;

struct TFirmwareUpgraderEvents {
    // A job-state change of the device (the firmware log); runs on the thread that changed it.
    std::function<void(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader)> OnStateChanged;
    // The FTP settings; nothing when the server has none.
    std::function<std::optional<TFTPServerInfo>()> OnUpgradeSettings;
    // The job of a task ended (completed, failed or stopped).
    std::function<void(std::int32_t TaskID)> OnJobEnded;
};

// The timer of one upgrader: every Interval seconds while enabled, on a thread named "FirmwareUpgrader".
class TUpgraderThreadTimer : public TThread_Timer {
public:
    TUpgraderThreadTimer(const QString& Name, TOnThreadTimerEvent OnTick, int Interval,
                         std::shared_ptr<TTimerClock> Clock = nullptr);
};

// Seconds after midnight and day of the week (1 = Monday .. 7 = Sunday) of a GetLocalTime64 stamp.
std::int32_t SecondOfDay(std::int64_t Time64);
int DayOfWeek(std::int64_t Time64);

// The software version at bytes 192..199 of a state record (a version record: build, minor, major).
TVersionRec FirmwareDeviceVersion(const TDeviceStateRec& State);
// True when Version is below Major.Minor.Build, compared as (major, minor, build).
bool VersionBelow(const TVersionRec& Version, int Major, int Minor, int Build);

class TFirmwareUpgrader {
public:
    static constexpr int kTimerInterval = 3;
    static constexpr int kSnmpTimeout = 3;

    // Idle: no job, the timer disabled.
    TFirmwareUpgrader(TFirmwareUpgraderEvents Events, std::shared_ptr<TTimerClock> Clock = nullptr);
    ~TFirmwareUpgrader();
    TFirmwareUpgrader(const TFirmwareUpgrader&) = delete;
    TFirmwareUpgrader& operator=(const TFirmwareUpgrader&) = delete;

    // Takes the device and the task: change time := now, step result := 0, job state := 2, timer enabled.
    void StartJob(const TFirmwareDeviceLink& Device, std::shared_ptr<TThreadSafeTaskData> Task);
    // StartJob in two halves, so that a caller holding its own lock reports the start after leaving it: TakeJob
    // makes the upgrader busy with the job silently; BeginJob reports state 2 and starts the timer, unless the
    // job (named by what TakeJob returned) has been stopped meanwhile.
    std::uint64_t TakeJob(const TFirmwareDeviceLink& Device, std::shared_ptr<TThreadSafeTaskData> Task);
    void BeginJob(std::uint64_t Generation);
    // The operator deleted or paused the task: the job ends and the device's two upgrade bytes go back to 0.
    void StopJob();

    // The current device, -1 while idle.
    std::int32_t GetDeviceId() const;
    bool HasJob() const;
    std::shared_ptr<TThreadSafeTaskData> GetTask() const;
    // The job state and the step result of the current (or last) job.
    std::uint8_t GetJobState() const;
    std::uint8_t GetDeviceUpgradeState() const;

    // The time stamp of the last tick that has finished (0 before the first).
    std::int64_t LastTickDone() const { return FLastTickDone.load(); }
    bool IsBusy() const { return FBusy.load(); }

    // The timer's tick (every 3 s while a job runs).
    void OnTimer(std::int64_t Time64);

private:
    struct Job {
        std::uint64_t Generation = 0;
        std::shared_ptr<TThreadSafeTaskData> Task;
        TFirmwareDeviceLink Device;
        std::uint8_t JobState = 0;
        std::uint8_t UpgradeState = 0;
    };
    enum class TSendResult { Sent, Failed, NoSettings };

    std::optional<Job> CurrentJob() const;
    // The steps run on the timer's thread, which alone uses the SNMP session.
    void DoStep(const Job& J, std::int64_t Time64);
    bool ApplySnmpSettings(const Job& J, const QString& Host = QString());
    void ResetSnmpV3(const Job& J);
    bool SetOne(const Job& J, const QString& Oid, const QString& Value, int Type);
    bool GetOne(const Job& J, const QString& Oid, QString& Value);
    std::uint8_t QueryDeviceState(const Job& J);
    TSendResult SendUpgrade(const Job& J);
    bool Send_Rebooting(const Job& J);
    bool AnswerPassed() const;
    void Rediscover(const Job& J);
    void OneFailure(const Job& J);

    // Changes of the job, dropped when the job they belong to has ended meanwhile.
    void SetJobState(std::uint64_t Generation, std::uint8_t State, bool Report = true);
    void SetDeviceUpgradeState(std::uint64_t Generation, std::uint8_t State);
    void EndJob(std::uint64_t Generation);
    void LogFailure(const char* Operation, const QString& Message) const;

    TFirmwareUpgraderEvents FEvents;
    std::shared_ptr<TTimerClock> FClock;

    mutable std::mutex FJobLock; // the job fields below and the device's upgrade bytes
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TThreadSafeTaskData> FTask;
    TFirmwareDeviceLink FDevice;
    std::uint8_t FJobState = 0;
    std::uint8_t FUpgradeState = 0;

    std::atomic<int> FFailCount{0};
    std::atomic<bool> FBusy{false};
    std::atomic<std::int64_t> FLastTick{0};
    std::atomic<std::int64_t> FLastTickDone{0};

    // Used by the timer's thread only.
    TSimpleSNMPAgent FAgent;
    std::uint64_t FAgentGeneration = 0; // the job whose settings the session holds
    TVersionRec FSoftwareVersion{};

    std::unique_ptr<TUpgraderThreadTimer> FTimer; // last: stopped first
};

} // namespace kro
