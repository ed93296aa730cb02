/*
 * Carries out one firmware job at a time against one switch over SNMP. TakeJob installs a device
 * and its task under a new generation number, BeginJob reports it and enables the timer, and each
 * tick then performs at most one step on a copy of the job. The steps send the upgrade settings,
 * poll the progress, wait for the reboot window and watch the switch go down and return.
 * SetJobState makes the transitions between steps, adjusts the task's counters and ends the job.
 * FJobLock guards the job fields; SNMP exchanges run without it, so state writes carrying an old
 * generation are dropped.
 */
#include "server/U_FirmwareUpgrader3.h"

#include "common/CU_Cp949.h"
#include "common/CU_Net.h"
#include "common/CU_Trace.h"
#include "common/U_ExceptionLog.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

namespace kro {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr auto kSetPause = std::chrono::milliseconds(20);
constexpr auto kStartPause = std::chrono::milliseconds(500);

} // namespace

// The remainder takes the sign of the dividend, so times before day 0 need the correction: -1
// gives 86399, while 90000 gives 3600.
std::int32_t SecondOfDay(std::int64_t Time64) {
    const std::int64_t r = Time64 % kSecondsPerDay;
    return static_cast<std::int32_t>(r < 0 ? r + kSecondsPerDay : r);
}

// Day 0 of the stamps, 1899-12-30, was a Saturday.
int DayOfWeek(std::int64_t Time64) {
    std::int64_t days = Time64 / kSecondsPerDay;
    // Division rounds toward zero, which would put second -1 on day 0; the decrement moves it to
    // day -1.
    if (Time64 < 0 && Time64 % kSecondsPerDay != 0) {
        --days;
    }
    // The offset of 5 makes Monday 1 and Sunday 7: day 0 gives 5 + 1 = 6 for Saturday, day 2 gives
    // 0 + 1 = 1 for Monday. DoStep uses the result as a bit number in RebootDays.
    const std::int64_t d = (days + 5) % 7;
    return static_cast<int>(d < 0 ? d + 7 : d) + 1;
}

namespace {

// Text that is no number converts to 0 and ends as fsrWait, like any code outside 1 to 5. While a
// job is upgrading, DoStep counts that answer as a failure.
std::uint8_t MapProgress(const QString& Value) {
    switch (Value.trimmed().toInt()) {
    case 1:
        return fsrUpgrading;
    case 2:
        return fsrUpgradeSuccess;
    case 3:
        return fsrSystemError;
    case 4:
        return fsrImageDownloadError;
    case 5:
        return fsrImageCheckError;
    default:
        return fsrWait;
    }
}

} // namespace

TVersionRec FirmwareDeviceVersion(const TDeviceStateRec& State) {
    TVersionRec v;
    static_assert(sizeof(v) == sizeof(State.SWVersion));
    std::memcpy(&v, State.SWVersion, sizeof(v));
    return v;
}

// Tuples compare from the left: 2.9.5 is below 3.0.0, and 3.1.0 is not below 3.0.9. An equal
// version is not below.
bool VersionBelow(const TVersionRec& Version, int Major, int Minor, int Build) {
    return std::make_tuple(static_cast<std::int64_t>(Version.Major), static_cast<std::int64_t>(Version.Minor),
                           static_cast<std::int64_t>(Version.Build)) <
           std::make_tuple(static_cast<std::int64_t>(Major), static_cast<std::int64_t>(Minor),
                           static_cast<std::int64_t>(Build));
}

TUpgraderThreadTimer::TUpgraderThreadTimer(const QString& Name, TOnThreadTimerEvent OnTick, int Interval,
                                           std::shared_ptr<TTimerClock> Clock)
    : TThread_Timer(Name, TThreadPriority::tpNormal, std::move(OnTick), true, Interval, true, std::move(Clock)) {}

TFirmwareUpgrader::TFirmwareUpgrader(TFirmwareUpgraderEvents Events, std::shared_ptr<TTimerClock> Clock)
    : FEvents(std::move(Events)), FClock(Clock ? std::move(Clock) : SystemTimerClock()),
      FAgent(QStringLiteral("127.0.0.1"), 161, nullptr) {
    FAgent.SetTimeout(kSnmpTimeout);
    FTimer = std::make_unique<TUpgraderThreadTimer>(
        QStringLiteral("FirmwareUpgrader"), [this](std::int64_t Time64) { OnTimer(Time64); }, kTimerInterval, FClock);
}

TFirmwareUpgrader::~TFirmwareUpgrader() {
    FTimer->Stop();
}

void TFirmwareUpgrader::LogFailure(const char* Operation, const QString& Message) const {
    WriteExceptionLog(LogError, QStringLiteral("FirmwareUpgrader.") + QLatin1String(Operation), Message);
}

// ---- Job ----

void TFirmwareUpgrader::StartJob(const TFirmwareDeviceLink& Device, std::shared_ptr<TThreadSafeTaskData> Task) {
    BeginJob(TakeJob(Device, std::move(Task)));
}

// Installs the job but neither reports it nor enables the timer, so the manager can call this
// under its own lock. An earlier job would simply be replaced, hence the upgrader must be idle.
// The generation returned is what BeginJob expects; 0 means that the job was refused.
std::uint64_t TFirmwareUpgrader::TakeJob(const TFirmwareDeviceLink& Device, std::shared_ptr<TThreadSafeTaskData> Task) {
    if (Task == nullptr || Device.State == nullptr) {
        LogFailure("StartJob", QStringLiteral("no task or no device record"));
        return 0;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(FJobLock);
        generation = ++FGeneration;
        FTask = Task;
        FDevice = Device;
        // SetJobState ignores a state equal to the present one, so this reset lets the call below
        // take effect.
        FJobState = fjsWait;
        FUpgradeState = fsrWait;
        Device.State->UpdateState([](TDeviceStateRec& r) { r.SwitchUpgradeState = fsrWait; });
    }
    Task->SetChangeTime(FClock->LocalTime64());
    FFailCount.store(0);
    SetJobState(generation, fjsStartUpgrade, false);
    return generation;
}

void TFirmwareUpgrader::BeginJob(std::uint64_t Generation) {
    std::int32_t deviceID = -1;
    {
        std::lock_guard lock(FJobLock);
        if (FTask == nullptr || Generation != FGeneration) {
            return;
        }
        deviceID = FDevice.DeviceID;
    }
    // Listeners learn of the start before the timer is enabled for the first step. The call stays
    // outside FJobLock because handlers receive this object, whose getters take that lock.
    if (FEvents.OnStateChanged) {
        FEvents.OnStateChanged(deviceID, *this);
    }
    FTimer->SetEnabled(true);
}

// The last job and upgrade states stay readable after the end, whereas StopJob sets them back to
// waiting. A second call for the same job finds no task and does nothing.
void TFirmwareUpgrader::EndJob(std::uint64_t Generation) {
    std::int32_t taskID = 0;
    {
        std::lock_guard lock(FJobLock);
        if (FTask == nullptr || Generation != FGeneration) {
            return;
        }
        taskID = FTask->GetTaskId();
        FTask.reset();
        FDevice = TFirmwareDeviceLink{};
        FTimer->SetEnabled(false);
    }
    if (FEvents.OnJobEnded) {
        FEvents.OnJobEnded(taskID);
    }
}

// Withdraws the job at any point without waiting for a step in progress. The task's counters are
// left as they are.
void TFirmwareUpgrader::StopJob() {
    std::int32_t taskID = 0;
    {
        std::lock_guard lock(FJobLock);
        if (FTask == nullptr) {
            return;
        }
        taskID = FTask->GetTaskId();
        FDevice.State->UpdateState([](TDeviceStateRec& r) {
            r.SwitchUpgradeState = fsrWait;
            r.FWJobState = fjsWait;
        });
        // A tick that is still talking to the switch finds another generation and changes nothing.
        ++FGeneration;
        FTask.reset();
        FDevice = TFirmwareDeviceLink{};
        FJobState = fjsWait;
        FUpgradeState = fsrWait;
        FTimer->SetEnabled(false);
    }
    if (FEvents.OnJobEnded) {
        FEvents.OnJobEnded(taskID);
    }
}

std::int32_t TFirmwareUpgrader::GetDeviceId() const {
    std::lock_guard lock(FJobLock);
    return FTask != nullptr ? FDevice.DeviceID : -1;
}

bool TFirmwareUpgrader::HasJob() const {
    std::lock_guard lock(FJobLock);
    return FTask != nullptr;
}

std::shared_ptr<TThreadSafeTaskData> TFirmwareUpgrader::GetTask() const {
    std::lock_guard lock(FJobLock);
    return FTask;
}

std::uint8_t TFirmwareUpgrader::GetJobState() const {
    std::lock_guard lock(FJobLock);
    return FJobState;
}

std::uint8_t TFirmwareUpgrader::GetDeviceUpgradeState() const {
    std::lock_guard lock(FJobLock);
    return FUpgradeState;
}

// Steps work on this copy, so its JobState and UpgradeState keep the values from the start of the
// tick even after SetJobState has moved on. The shared pointer keeps the task alive if the manager
// deletes it meanwhile.
std::optional<TFirmwareUpgrader::Job> TFirmwareUpgrader::CurrentJob() const {
    std::lock_guard lock(FJobLock);
    if (FTask == nullptr) {
        return std::nullopt;
    }
    return Job{FGeneration, FTask, FDevice, FJobState, FUpgradeState};
}

void TFirmwareUpgrader::SetDeviceUpgradeState(std::uint64_t Generation, std::uint8_t State) {
    std::lock_guard lock(FJobLock);
    if (FTask == nullptr || Generation != FGeneration) {
        return;
    }
    FUpgradeState = State;
    FDevice.State->UpdateState([State](TDeviceStateRec& r) {
        if (r.SwitchUpgradeState != State) {
            r.SwitchUpgradeState = State;
        }
    });
}

// With a reboot to follow, a device adds 1 to Upgrading, takes it back on completion, does the
// same with Rebooting and adds 1 to Completed at the very end. A repeated state returns early, so
// no counter moves twice for it.
void TFirmwareUpgrader::SetJobState(std::uint64_t Generation, std::uint8_t State, bool Report) {
    std::int32_t deviceID = -1;
    bool end = false;
    {
        std::lock_guard lock(FJobLock);
        if (FTask == nullptr || Generation != FGeneration || FJobState == State) {
            return;
        }
        const std::uint8_t old = FJobState;
        FJobState = State;
        FDevice.State->UpdateState([State](TDeviceStateRec& r) { r.FWJobState = State; });
        TThreadSafeTaskData& task = *FTask;
        task.SetChangeTime(FClock->LocalTime64());
        switch (State) {
        case fjsUpgrading:
            ++task.Upgrading();
            break;
        case fjsUpgradeComplete:
            --task.Upgrading();
            // Without a reboot to follow, the device is finished here. Otherwise Completed has to
            // wait, since counting it now could let a manager pass remove the task before the
            // reboot.
            if (task.Fixed().RebootAfter != 1) {
                ++task.Completed();
                end = true;
            }
            break;
        case fjsUpgradeFail:
            if (old == fjsUpgrading) {
                --task.Upgrading();
            }
            break;
        case fjsUpgradeStop:
            ++task.Failed();
            // A device leaves a running counter only if it was in one: stopped from
            // fjsStartUpgrade, it adds to Failed and changes no other counter.
            if (old == fjsUpgrading) {
                --task.Upgrading();
            } else if (old == fjsRebooting || old == fjsRebootingOnly) {
                --task.Rebooting();
            }
            end = true;
            break;
        case fjsRebooting:
        case fjsRebootingOnly:
            ++task.Rebooting();
            break;
        case fjsUpgradeRebootComplete:
        case fjsRebootCompleteOnly:
            ++task.Completed();
            --task.Rebooting();
            end = true;
            break;
        default:
            break;
        }
        deviceID = FDevice.DeviceID;
    }
    // The report comes before EndJob, while the handler can still ask this object for its device
    // and task.
    if (Report && FEvents.OnStateChanged) {
        FEvents.OnStateChanged(deviceID, *this);
    }
    if (end) {
        EndJob(Generation);
    }
}

// ---- Tick and step ----

void TFirmwareUpgrader::OnTimer(std::int64_t Time64) {
    FBusy.store(true);
    try {
        const std::optional<Job> job = CurrentJob();
        if (job) {
            const TDeviceStateRec state = job->Device.State->CopyState();
            // From reboot standby onwards the step runs whatever SNMPState says, since a rebooting
            // switch cannot answer. The range test relies on the order of the fjs values.
            if ((job->JobState >= fjsRebootStandBy && job->JobState <= fjsRebootCompleteOnly) || state.SNMPState == 1) {
                DoStep(*job, Time64);
            } else if (FFailCount.fetch_add(1) + 1 > 2) {
                // Reached on the third failure since the last reset: the count goes 1, 2, 3, and
                // only 3 exceeds 2. The upgrade state must be written first, because
                // fjsUpgradeStop ends the job and later writes are ignored.
                SetDeviceUpgradeState(job->Generation, fsrSnmpRequestError);
                SetJobState(job->Generation, fjsUpgradeStop);
            }
        }
    } catch (const std::exception& e) {
        LogFailure("OnTimer", QString::fromStdString(e.what()));
    } catch (...) {
        LogFailure("OnTimer", QStringLiteral("Other_Error"));
    }
    FBusy.store(false);
    FLastTickDone.store(Time64);
}

// Shares its count with OnTimer, so two failed requests and one tick without SNMP also stop the
// job. Successful steps set the count back to 0.
void TFirmwareUpgrader::OneFailure(const Job& J) {
    if (FFailCount.fetch_add(1) + 1 > 2) {
        SetJobState(J.Generation, fjsUpgradeStop);
    }
}

void TFirmwareUpgrader::DoStep(const Job& J, std::int64_t Time64) {
    // The agent is set up on the first step of each job and reused for the following ones.
    if (FAgentGeneration != J.Generation) {
        ApplySnmpSettings(J);
        FAgentGeneration = J.Generation;
    }
    if (J.Task->GetPause()) {
        return;
    }
    FLastTick.store(Time64);
    const TFirmwareTaskRec& task = J.Task->Fixed();
    const std::uint64_t gen = J.Generation;
    switch (J.JobState) {
    case fjsStartUpgrade:
    case fjsUpgradeFail: {
        if (J.JobState == fjsStartUpgrade && task.RebootOnly == 1) {
            SetJobState(gen, fjsRebootStandByOnly);
            break;
        }
        // A failed attempt leaves the state as it is, so the next tick sends the whole sequence
        // again until the failure limit is reached. Missing settings stop the job at once.
        const TSendResult sent = SendUpgrade(J);
        if (sent == TSendResult::NoSettings) {
            SetJobState(gen, fjsUpgradeStop);
        } else if (sent == TSendResult::Failed) {
            OneFailure(J);
        } else {
            SetJobState(gen, fjsUpgrading);
            if (J.JobState == fjsStartUpgrade) {
                // The first progress answer is recorded but not judged: whatever it says, the
                // count starts at 0 and later ticks decide.
                std::this_thread::sleep_for(kStartPause);
                SetDeviceUpgradeState(gen, QueryDeviceState(J));
                FFailCount.store(0);
            }
        }
        break;
    }
    case fjsUpgrading: {
        const std::uint8_t progress = QueryDeviceState(J);
        SetDeviceUpgradeState(gen, progress);
        if (progress == fsrUpgrading || progress == fsrUpgradeSuccess) {
            if (progress == fsrUpgradeSuccess) {
                SetJobState(gen, fjsUpgradeComplete);
            }
            FFailCount.store(0);
        } else {
            // Errors named by the switch itself stop the job at once, while a failed request or an
            // unclear answer only adds to the count. If OneFailure has already ended the job, the
            // second call finds no task, and Failed is not counted twice.
            OneFailure(J);
            if (progress == fsrSystemError || progress == fsrImageDownloadError || progress == fsrImageCheckError) {
                SetJobState(gen, fjsUpgradeStop);
            }
        }
        break;
    }
    case fjsUpgradeComplete:
        SetJobState(gen, task.RebootAfter == 1 ? fjsRebootStandBy : fjsWait);
        break;
    case fjsRebootStandBy:
    case fjsRebootStandByOnly: {
        // Bit 1 of RebootDays is Monday and bit 7 Sunday, so a mask of 192 (64 + 128) allows
        // Saturday and Sunday. Outside the permitted days and hours the job waits without counting
        // a failure.
        const int day = DayOfWeek(Time64);
        if (!InTimeWindow(task.RebootStart, task.RebootEnd, SecondOfDay(Time64)) ||
            ((task.RebootDays >> day) & 1) == 0) {
            break;
        }
        if (Send_Rebooting(J)) {
            SetJobState(gen, J.JobState == fjsRebootStandBy ? fjsRebooting : fjsRebootingOnly);
            FFailCount.store(0);
        } else if (J.JobState == fjsRebootStandBy && J.Device.State->CopyState().IsPXModel != 0) {
            // These switches reboot before they can acknowledge the request.
            SetJobState(gen, fjsRebooting);
        }
        break;
    }
    case fjsRebooting:
    case fjsRebootingOnly: {
        // The reboot is recognised from the agent state in the device record. The switch must be
        // seen disconnected on one tick and running on a later one, because J.UpgradeState dates
        // from the start of this tick; a switch that has not gone down yet is thus not taken for
        // rebooted.
        const std::uint8_t agent = J.Device.State->CopyState().AgentState;
        if (agent == asDisconnect) {
            SetDeviceUpgradeState(gen, fsrRebooting);
        } else if (J.UpgradeState == fsrRebooting && agent == asRunning) {
            SetDeviceUpgradeState(gen, fsrRebootCompleted);
            ResetSnmpV3(J);
            SetJobState(gen, J.JobState == fjsRebooting ? fjsUpgradeRebootComplete : fjsRebootCompleteOnly);
        }
        break;
    }
    case fjsUpgradeRebootComplete:
    case fjsRebootCompleteOnly:
        SetJobState(gen, fjsWait);
        break;
    default:
        break;
    }
}

// ---- SNMP ----

bool TFirmwareUpgrader::ApplySnmpSettings(const Job& J, const QString& Host) {
    try {
        const TDeviceStateRec state = J.Device.State->CopyState();
        const int version = J.Device.SNMPVersion;
        if (version == 3) {
            // Forgets the engine of the previous device: the first request discovers this one's.
            FAgent.Set_UserProfileData(J.Device.Profile, true);
            FAgent.SetSNMPVersion(3);
        } else {
            FAgent.Set_UserProfileData(nullptr, false);
            FAgent.SetSNMPVersion(version == 1 ? 1 : 2);
        }
        FAgent.SetCommunityW(J.Device.CommunityW);
        FAgent.SetCommunityR(J.Device.CommunityR);
        FAgent.SetHostIP(Host.isEmpty() ? IPAddrToStr(IPv6Bytes(state.IPAddress)) : Host);
        FAgent.SetHostPort(J.Device.Port);
        FAgent.SetTimeout(kSnmpTimeout);
        // SendUpgrade uses this version to decide whether to ask the switch for its boot bank.
        FSoftwareVersion = FirmwareDeviceVersion(state);
        return true;
    } catch (const std::exception& e) {
        LogFailure("ApplySnmpSettings", QString::fromStdString(e.what()));
        return false;
    }
}

// Also called after failed requests: outdated engine data can make v3 requests fail, so it is
// dropped and learned afresh. The other versions have no such state.
void TFirmwareUpgrader::Rediscover(const Job& J) {
    if (J.Device.SNMPVersion != 3) {
        return;
    }
    try {
        FAgent.Set_UserProfileData(J.Device.Profile, true);
    } catch (const std::exception& e) {
        LogFailure("Rediscover", QString::fromStdString(e.what()));
    }
}

void TFirmwareUpgrader::ResetSnmpV3(const Job& J) {
    // After a reboot the switch's engine counts its boots anew: the next request learns it again from the
    // switch itself.
    Rediscover(J);
}

// Errors arrive as text inside the values, so each value is searched. An answer without values
// passes, which is why GetOne and QueryDeviceState check the count themselves.
bool TFirmwareUpgrader::AnswerPassed() const {
    const TSNMP_Info& results = FAgent.ResultInfo();
    for (int i = 0; i < results.GetCount(); ++i) {
        if (results.GetValue(i).contains(QLatin1String("error:"), Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

bool TFirmwareUpgrader::SetOne(const Job& J, const QString& Oid, const QString& Value, int Type) {
    FAgent.RequestInfo().Clear();
    FAgent.RequestInfo().Add(Oid, Value, Type);
    const bool ok = FAgent.SendQuery(kSnmpActionSet) && AnswerPassed();
    if (!ok) {
        Rediscover(J);
    }
    return ok;
}

bool TFirmwareUpgrader::GetOne(const Job& J, const QString& Oid, QString& Value) {
    Value.clear();
    if (J.Device.SNMPVersion != 3) {
        // This read goes out with the write community; QueryDeviceState puts the read community
        // back before its own query.
        FAgent.SetCommunityR(J.Device.CommunityW);
    }
    FAgent.RequestInfo().Clear();
    FAgent.RequestInfo().Add(Oid, QString(), SnmpOctetString);
    const bool ok = FAgent.SendQuery(kSnmpActionGet) && AnswerPassed() && FAgent.ResultInfo().GetCount() > 0;
    if (!ok) {
        Rediscover(J);
        return false;
    }
    Value = FAgent.ResultInfo().GetValue(0);
    return true;
}

std::uint8_t TFirmwareUpgrader::QueryDeviceState(const Job& J) {
    if (J.Device.SNMPVersion != 3) {
        FAgent.SetCommunityR(J.Device.CommunityR);
    }
    FAgent.RequestInfo().Clear();
    FAgent.RequestInfo().Add(QLatin1String(kFwOidProgress), QString(), SnmpOctetString);
    if (!FAgent.SendQuery(kSnmpActionGet) || !AnswerPassed()) {
        Rediscover(J);
        return fsrSnmpRequestError;
    }
    if (FAgent.ResultInfo().GetCount() == 0) {
        const bool settled = J.JobState == fjsUpgradeComplete || J.JobState == fjsUpgradeRebootComplete ||
                             J.JobState == fjsRebootCompleteOnly;
        return settled ? J.UpgradeState : static_cast<std::uint8_t>(fsrSnmpRequestError);
    }
    const std::uint8_t state = MapProgress(FAgent.ResultInfo().GetValue(0));
    DebugTrace(QStringLiteral("Qry_FWUpgradeDeviceState : ") + FwStepResultName(state));
    return state;
}

TFirmwareUpgrader::TSendResult TFirmwareUpgrader::SendUpgrade(const Job& J) {
    const std::optional<TFTPServerInfo> ftp = FEvents.OnUpgradeSettings ? FEvents.OnUpgradeSettings() : std::nullopt;
    if (!ftp || !IsValidIPAddress(ftp->Address) || ftp->Port <= 0 || ftp->User.isEmpty()) {
        LogFailure("SendUpgrade",
                   QStringLiteral("no usable FTP server settings; device %1 is not upgraded").arg(J.Device.DeviceID));
        return TSendResult::NoSettings;
    }
    const TFirmwareTaskRec& task = J.Task->Fixed();
    QString bank;
    // A bank of 0 in the text means that the bank set is left out below. FlashBank -1 leads there
    // directly, 1 to 3 are sent as given, and 0 asks the switch unless its firmware is below the
    // version for that query. A failed query ends the attempt before anything has been set.
    if (task.FlashBank == -1) {
        bank = QStringLiteral("0");
    } else if (task.FlashBank >= 1 && task.FlashBank <= 3) {
        bank = QString::number(task.FlashBank);
    } else if (task.FlashBank == 0) {
        if (VersionBelow(FSoftwareVersion, kFwBankQueryMajor, kFwBankQueryMinor, kFwBankQueryBuild)) {
            bank = QStringLiteral("0");
        } else if (!GetOne(J, QLatin1String(kFwOidBootBank), bank)) {
            return TSendResult::Failed;
        }
    }
    const QString image = ReadCp949Field(task.ImageFile, sizeof(task.ImageFile));
    // The password is opened only here, for the set that carries it, and goes nowhere else.
    std::optional<QString> password;
    // Without a site key only a plain password is accepted; an encrypted one leaves the value
    // empty and ends the attempt, so it is not sent to the switch in that form.
    if (ftp->SiteKey != nullptr) {
        password = ftp->SiteKey->Decrypt(ftp->Password);
    } else if (!IsEncryptedSecret(ftp->Password)) {
        password = ftp->Password;
    }
    if (!password) {
        LogFailure("SendUpgrade", QStringLiteral("the FTP password does not open with the site key"));
        return TSendResult::NoSettings;
    }
    struct Step {
        const char* Oid;
        QString Value;
        int Type;
    };
    // The start comes last, when server, image and account are already set, so an attempt that
    // breaks off earlier sends no start request.
    const Step steps[] = {
        {kFwOidPrepare, QString::number(kFwPrepareValue), SnmpInteger},
        {kFwOidServer, ftp->Address, SnmpOctetString},
        {kFwOidImage, image, SnmpOctetString},
        {kFwOidUser, ftp->User, SnmpOctetString},
        {kFwOidPassword, *password, SnmpOctetString},
        {kFwOidBank, bank, SnmpInteger},
        {kFwOidStart, QStringLiteral("1"), SnmpInteger},
    };
    for (const Step& step : steps) {
        if (std::strcmp(step.Oid, kFwOidBank) == 0 && bank == QLatin1String("0")) {
            continue;
        }
        std::this_thread::sleep_for(kSetPause);
        if (!SetOne(J, QLatin1String(step.Oid), step.Value, step.Type)) {
            return TSendResult::Failed;
        }
    }
    return TSendResult::Sent;
}

bool TFirmwareUpgrader::Send_Rebooting(const Job& J) {
    const TFirmwareTaskRec& task = J.Task->Fixed();
    const QString bank = QString::number(task.FlashBank);
    // A job that upgraded first sets the boot bank before it reboots. Only the reboot set below
    // decides the result; a switch that goes down before answering yields false, which DoStep
    // allows for where IsPXModel is set.
    if (task.RebootOnly != 1) {
        SetOne(J, QLatin1String(kFwOidBootBank), bank, SnmpInteger);
        LogAssertion(__FILE__, __LINE__, QStringLiteral("FirmwareUpgrader.Send_Rebooting(UpgradeBootFlash) : ") + bank,
                     this);
    }
    const bool ok = SetOne(J, QLatin1String(kFwOidReboot), QStringLiteral("1"), SnmpInteger);
    LogAssertion(__FILE__, __LINE__, QStringLiteral("FirmwareUpgrader.Send_Rebooting : ") + bank, this);
    return ok;
}

} // namespace kro
