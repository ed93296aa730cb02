/*
 * Watches one network device by ping and SNMP on a timer and puts what it reads into the device's
 * state, port table and traffic buffer. Tick decides what is due, DoWork picks the pass for the
 * kind of device, and the traffic steps run by the minute. FAgentLock is held for the length of a
 * request, FLock only briefly and, where both are needed, inside it. Setters that concern the
 * agent leave their change in a pending field, which HandOver, Tick or WithAgent applies once the
 * agent is free. State changes are counted under FLock and reported by FlushEvents after its
 * release.
 */
#include "server/U_SNMPObserverSvr.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Utils.h"
#include "common/LumaICMP.h"
#include "common/TrafficCounter.h"
#include "common/U_BackboneObserver_4.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMP_Const.h"

#include <QRegularExpression>

#include <cstring>
#include <exception>
#include <thread>

namespace kro {

namespace {

// The prefix of a column's instances: the column and a dot.
QString ColumnPrefix(const char* Column) {
    return QString::fromLatin1(Column) + QLatin1Char('.');
}

const QString kFirmwareVersion = QStringLiteral("1.3.6.1.4.1.59046.1.1.16.1.0");

constexpr int kPingTimeout = 2000;
constexpr int kPingDataSize = 32;
constexpr int kChassisInterval = 5;
constexpr std::uint64_t kSpeedSaturated = 0xFFFFFFFFULL; // ifSpeed of an interface faster than it can tell

bool IsChassisModel(std::uint8_t Model) {
    return Model == kModelChassis1 || Model == kModelChassis2;
}

// Takes at least two numbers joined by dots, with or without a leading dot: "1.3" and ".1.3.6"
// pass, "1", "1..3" and names do not. A refused text becomes the empty string, which ReadValue and
// ReadFan report as kSNMPStateInvalidOid.
QString ValidOid(const QString& Text) {
    static const QRegularExpression oid(QStringLiteral("^\\.?[0-9]+(\\.[0-9]+)+$"));
    const QString t = Text.trimmed();
    return oid.match(t).hasMatch() ? t : QString();
}

std::int64_t Int64OrZero(const QString& Text) {
    bool ok = false;
    const qlonglong v = Text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// Text that is no number gives 0 like a real 0. ReadUpTime relies on this: its callers take 0 as
// no answer.
std::uint64_t UInt64OrZero(const QString& Text) {
    bool ok = false;
    const qulonglong v = Text.trimmed().toULongLong(&ok);
    return ok ? v : 0;
}

// A value that does not fit in 32 bits gives 0 instead of being cut: "3000000000" gives 0.
std::int32_t Int32OrZero(const QString& Text) {
    bool ok = false;
    const qlonglong v = Text.trimmed().toLongLong(&ok);
    return ok && v >= INT32_MIN && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
}

// The minute stamp parts of a local time in whole seconds since 1899-12-30.
struct MinuteOf {
    std::int64_t Day;
    std::int64_t Hour;
    std::int64_t Minute;
    // One number per minute that rises by one across hours and days too: 23:59 of day 1 is 2879
    // and 00:00 of day 2 is 2880. TrafficStep compares these stamps to tell whether two readings
    // are one minute apart.
    std::int64_t Stamp() const { return Day * 1440 + Hour * 60 + Minute; }
};
// For example 90061 seconds are day 1 with 3661 seconds left, which is hour 1, minute 1.
MinuteOf SplitMinute(std::int64_t Time64) {
    const std::int64_t day = Time64 / 86400;
    const std::int64_t second = Time64 % 86400;
    return {day, second / 3600, (second / 60) % 60};
}

void PrepareFreshSlice(TTrafficSlice& Slice) {
    ClearTrafficSlice(Slice, false, true);
}

} // namespace

// Codes 1 to 4 need the exact rate, and whatever is above 10 Gbit/s is 5. Other rates give -1, on
// which ReadPorts leaves the stored code alone: 2.5 Gbit/s gives -1, 25 Gbit/s gives 5.
int SpeedCodeOf(std::uint64_t BitsPerSecond) {
    switch (BitsPerSecond) {
    case 0:
        return 0;
    case 10'000'000ULL:
        return 1;
    case 100'000'000ULL:
        return 2;
    case 1'000'000'000ULL:
        return 3;
    case 10'000'000'000ULL:
        return 4;
    default:
        return BitsPerSecond > 10'000'000'000ULL ? 5 : -1;
    }
}

// Without a Data record the observer never pings: Ping then reports an answer at once, and the
// agent gets no progress handler, so replies do not move the state through OnAgentProgress. A port
// or time-out of 0 or less in Parts leaves the agent's defaults in force.
TNetDeviceObserver::TNetDeviceObserver(TKRO_Device& Device, const QString& Host, TDeviceDataRec* Data,
                                       TPortStateTable* /*PortState*/, TNetObserverParts Parts)
    : FDevice(Device), FData(Data), FParts(std::move(Parts)), FPingAllowed(Data != nullptr), FHost(Host) {
    if (!FParts.Clock) {
        FParts.Clock = SystemTimerClock();
    }
    FDevice.UpdateState([](TDeviceStateRec& S) {
        S.SNMPState = kSNMPStateNotAssigned;
        S.FWJobState = 0;
    });
    const int port = FParts.AgentPort > 0 ? FParts.AgentPort : SNMPAgentDefaults().Port;
    TSimpleSNMPAgent::TSNMPProgressEvent progress;
    if (FPingAllowed) {
        progress = [this](std::uint8_t Code) { OnAgentProgress(Code); };
    }
    FAgent = std::make_unique<TSimpleSNMPAgent>(Host, port, std::move(progress));
    if (FParts.AgentTimeout > 0) {
        FAgent->SetTimeout(FParts.AgentTimeout);
    }
    const QString name = QStringLiteral("KROCustomObserver-%1").arg(FDevice.GetID());
    FRuleSetter = std::make_shared<TMDSRuleSetter>(FRuleDevice);
    // Made last, because its callback runs Tick, which uses the agent and the clock set up above.
    // SetActive(true) enables it.
    FTimer = std::make_unique<TThread_Timer>(
        name, TThreadPriority::tpNormal, [this](std::int64_t Now) { Tick(Now); }, false, 1, true, FParts.Clock);
}

TNetDeviceObserver::~TNetDeviceObserver() {
    // A rule group may keep the writer beyond this observer: it must not reach the device from now on.
    FRuleSetter->Detach();
    // A poll waiting for a silent device ends now instead of at its time-out.
    FAgent->Abort();
    FTimer->Stop();
    // The timer is destroyed ahead of the remaining members because its callback calls Tick on
    // this object.
    FTimer.reset();
}

void TNetDeviceObserver::LogFailure(const char* Operation, const QString& Message) const {
    WriteExceptionLogText(QStringLiteral("Error"), QStringLiteral("NetDeviceObserver.%1 [%2] %3")
                                                       .arg(QString::fromLatin1(Operation))
                                                       .arg(FDevice.GetID())
                                                       .arg(Message));
}

// ---- settings -----------------------------------------------------------------------------------------------

void TNetDeviceObserver::SetActive(bool Value) {
    // The flag is set before anything else, so a pass under way sees the stop at its next check.
    // On a start the timer is enabled last, once the due times below are reset.
    FActive.store(Value);
    if (!Value) {
        FTimer->SetEnabled(false);
    }
    const bool chassis = IsChassisModel(FDevice.CopyState().ModelID);
    // Never waits for the agent: a poll may sit in a request to a silent device, and a stop must not queue
    // behind it. The flag is read by the poll itself; a chassis poller in use is dropped when its poll ends.
    FAgent->SetPaused(Value ? 0 : 1);
    if (!chassis) {
        // A device that is not a chassis must not keep a chassis poller. If a request holds the
        // agent, the drop stays noted in FChassisChange and is carried out when WithAgent ends.
        FChassisChange.store(kChassisDrop);
        std::unique_lock agent(FAgentLock, std::try_to_lock);
        if (agent.owns_lock()) {
            TakeChassisChange(false);
        }
    }
    {
        std::lock_guard lock(FLock);
        if (chassis) {
            SetIntervalLocked(10);
        }
        // With both times at 0 the first Tick after this finds the work and the minute step due at
        // once, as long as the interval is above 0.
        FNextDue = 0;
        FNextMinute = 0;
    }
    if (Value) {
        FTimer->SetEnabled(true);
    }
}

void TNetDeviceObserver::SetManagers(std::shared_ptr<TUserAccount> Manager1, std::shared_ptr<TUserAccount> Manager2) {
    std::lock_guard lock(FLock);
    FManager1 = std::move(Manager1);
    FManager2 = std::move(Manager2);
}

// The profile is kept twice. FPendingProfile is used up when the agent takes it; FHandedProfile
// stays, so that settings copied earlier from the device cannot bring an older profile back. A
// null profile counts as handed over too, as both fields are optionals around the pointer.
void TNetDeviceObserver::SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) {
    {
        std::lock_guard lock(FLock);
        FHandedProfile = Profile;
        FPendingProfile = std::move(Profile);
    }
    HandOver();
}

void TNetDeviceObserver::TakePendingProfile() {
    std::optional<std::shared_ptr<const TSNMPUserProfile>> pending;
    {
        std::lock_guard lock(FLock);
        // The swap empties the field under the lock, so each change is applied once, and the agent
        // is called with FLock free.
        pending.swap(FPendingProfile);
    }
    if (!pending) {
        return;
    }
    FAgent->SetUserProfile(std::move(*pending));
    try {
        FAgent->ApplyProfile();
    } catch (const std::exception& e) {
        LogFailure("SetUserProfile", QString::fromStdString(e.what()));
    }
}

// The caller must hold FAgentLock. Changes handed over during a long request collapse into the
// last one of each sort. OnPoller tells whether this call may build a chassis poller.
void TNetDeviceObserver::TakePendingSettings(bool OnPoller) {
    std::optional<QString> host;
    std::optional<TSNMPSettings> settings;
    {
        std::lock_guard lock(FLock);
        host.swap(FPendingHost);
        settings.swap(FPendingSettings);
        if (settings && FHandedProfile) {
            settings->Profile = *FHandedProfile;
        }
    }
    if (host) {
        FAgent->SetHostIP(*host);
        // Counters of the new host cannot be subtracted from those of the old one, so the next
        // traffic reading only sets a new starting point.
        FRawValid = false;
    }
    if (settings) {
        FAgent->SetUserProfile(settings->Profile);
        // A user profile and communities exclude each other: with a profile both communities are
        // blanked, without one they are cut to 100 characters.
        FAgent->SetCommunityR(settings->Profile ? QString() : settings->CommunityR.left(100));
        FAgent->SetCommunityW(settings->Profile ? QString() : settings->CommunityW.left(100));
        try {
            FAgent->ApplyProfile();
        } catch (const std::exception& e) {
            LogFailure("ApplySNMPSettings", QString::fromStdString(e.what()));
        }
    }
    // Comes after the settings, so a profile handed over since then has the last word.
    TakePendingProfile();
    TakeChassisChange(OnPoller);
    // The request is used up even when there is no chassis poller to clear. Only the areas of
    // cards with a unit are wiped, and then the copies are renewed so that readers see the cleared
    // traffic.
    if (FClearChassisTraffic.exchange(false) && FChassis) {
        for (int card = 1; card <= kChassisCardCount; ++card) {
            if (FChassis->ChassisBlock().Cards[card - 1].Unit.UnitKind != 0) {
                std::memset(FChassis->TrafficArea(card).Bytes, 0, sizeof(TTrafficSlice::Bytes));
            }
        }
        CopyChassis(true);
    }
}

// Applies pending changes at once if the agent is free, and never waits for it. A change that
// arrives after the holder's last look is picked up by the next Tick of an active observer.
bool TNetDeviceObserver::HandOver() {
    std::unique_lock agent(FAgentLock, std::try_to_lock);
    if (!agent.owns_lock()) {
        return false; // a request runs: its thread applies what was handed over when it is done
    }
    TakePendingSettings(false);
    // Released before the handlers run, because they are outside code that may call back into this
    // observer.
    agent.unlock();
    FlushEvents();
    return true;
}

void TNetDeviceObserver::TakeChassisChange(bool MayMake) {
    // The exchange takes the request away, so two threads cannot both carry it out.
    const int change = FChassisChange.exchange(kChassisKeep);
    if (change == kChassisMake && !MayMake) {
        // A chassis poller is made by the poll's own thread, not by the thread that changed the model.
        int keep = kChassisKeep;
        // The wish to make a poller is put back only if the field still says keep. When a drop was
        // stored since the exchange, the compare fails and the newer drop stands.
        FChassisChange.compare_exchange_strong(keep, kChassisMake);
        return;
    }
    switch (change) {
    case kChassisDrop:
        FChassis.reset();
        // With no poller left this empties both copies, so readers stop seeing the old chassis.
        CopyChassis(true);
        break;
    case kChassisMake:
        MakeChassis();
        break;
    default:
        break;
    }
}

void TNetDeviceObserver::SetChassisModel(bool Backbone) {
    FChassisChange.store(Backbone ? kChassisMake : kChassisDrop);
    HandOver();
}

void TNetDeviceObserver::MakeChassis() {
    // A repeated request keeps the poller in use together with the areas it has filled.
    if (FChassis) {
        return;
    }
    const std::shared_ptr<TTimerClock> clock = FParts.Clock;
    // The clock counts seconds and the poller wants a date, so seconds become days: 43200 is 0.5.
    // The lambda holds its own share of the clock.
    FChassis = std::make_unique<TBackBoneObserver>(FData, FDevice, FAgent.get(), [clock] {
        return ToQDateTime(static_cast<double>(clock->LocalTime64()) / 86400.0);
    });
    // The poller asks for the handlers bound at the time of each event, so that binding them never waits for
    // a poll.
    FChassis->OnTrafficSave = [this](TDeviceDataRec* Data, int Card, TTrafficSlice* Area) {
        TBackBoneObserver::TTrafficSaveEvent handler;
        {
            std::lock_guard lock(FLock);
            // Copied under the lock and called after it, so a handler may use this observer's
            // setters without blocking on FLock.
            handler = FEvents.OnTrafficSave;
        }
        if (handler) {
            handler(Data, Card, Area);
        }
    };
    FChassis->OnChassisStateChanged = [this](TDeviceDataRec* Data, std::uint8_t Value, int Slot, std::uint8_t Kind,
                                             int Code) {
        TBackBoneObserver::TChassisStateChangedEvent handler;
        {
            std::lock_guard lock(FLock);
            handler = FEvents.OnChassisStateChanged;
        }
        if (handler) {
            handler(Data, Value, Slot, Kind, Code);
        }
    };
    {
        std::lock_guard lock(FLock);
        FCurrentInterval = kChassisInterval;
    }
    CopyChassis(true); // readable from the start, as the poller's areas are
}

void TNetDeviceObserver::ClearChassisTraffic() {
    FClearChassisTraffic.store(true);
    HandOver();
}

// Publishes what the chassis poller holds for readers on other threads. The caller must hold the
// agent, since FChassis is read here. The copies are built first and only moved in under
// FChassisCopyLock, so a reader never waits for the copying.
void TNetDeviceObserver::CopyChassis(bool Traffic) {
    QByteArray block;
    std::array<QByteArray, kChassisCardCount> traffic;
    if (FChassis) {
        TBackboneChassisBlock copy{};
        FChassis->CopyChassisBlock(copy);
        block = QByteArray(reinterpret_cast<const char*>(&copy), static_cast<qsizetype>(sizeof(copy)));
        if (Traffic) {
            for (int card = 1; card <= kChassisCardCount; ++card) {
                const TTrafficSlice& area = FChassis->TrafficArea(card);
                traffic[static_cast<std::size_t>(card - 1)] =
                    QByteArray(reinterpret_cast<const char*>(&area), static_cast<qsizetype>(sizeof(area)));
            }
        }
    }
    std::lock_guard lock(FChassisCopyLock);
    FChassisBlockCopy = std::move(block);
    // Without Traffic the earlier traffic copies stay, unless the poller is gone, in which case
    // both go.
    if (Traffic || FChassisBlockCopy.isEmpty()) {
        FChassisTrafficCopy = std::move(traffic);
    }
}

QByteArray TNetDeviceObserver::ChassisBlockCopy() const {
    std::lock_guard lock(FChassisCopyLock);
    return FChassisBlockCopy;
}

// Cards count from 1. A number out of range gives an empty array, and so does a device without a
// chassis poller.
QByteArray TNetDeviceObserver::ChassisTrafficCopy(int Card) const {
    if (Card < 1 || Card > kChassisCardCount) {
        return {};
    }
    std::lock_guard lock(FChassisCopyLock);
    return FChassisTrafficCopy[static_cast<std::size_t>(Card - 1)];
}

// Takes effect only when a state change or SetIntervalLocked next picks this interval; the current
// one is left alone.
void TNetDeviceObserver::SetPingInterval(int Seconds) {
    std::lock_guard lock(FLock);
    FPingInterval = Seconds;
}

// Becomes the current interval at once, whatever the state, but the due time already set still
// holds for the next pass.
void TNetDeviceObserver::SetNormalInterval(int Seconds) {
    std::lock_guard lock(FLock);
    FNormalInterval = Seconds;
    FCurrentInterval = Seconds;
}

void TNetDeviceObserver::SetInterval(int Seconds) {
    std::lock_guard lock(FLock);
    SetIntervalLocked(Seconds);
}

// Needs FLock. A changed interval makes the next Tick work at once. When the change comes from
// inside DoWork, Tick overwrites the 0 afterwards with a due time based on the new interval.
void TNetDeviceObserver::SetIntervalLocked(int Seconds) {
    if (Seconds != FCurrentInterval) {
        FCurrentInterval = Seconds;
        FNextDue = 0;
    }
}

int TNetDeviceObserver::GetCurrentInterval() const {
    std::lock_guard lock(FLock);
    return FCurrentInterval;
}

void TNetDeviceObserver::SetDeviceName(const QString& Name) {
    std::lock_guard lock(FLock);
    FDeviceName = Name;
}

QString TNetDeviceObserver::GetDeviceName() const {
    std::lock_guard lock(FLock);
    return FDeviceName;
}

void TNetDeviceObserver::SetDeviceState(int State) {
    {
        std::lock_guard lock(FLock);
        ChangeStateLocked(State);
    }
    FlushEvents();
}

// Writes the state past ChangeStateLocked, so no event is counted and the interval stays. With the
// reply code at 0, the next reply with another code is handled as a change.
void TNetDeviceObserver::ResetState() {
    std::lock_guard lock(FLock);
    FDevice.SetSNMPState(kSNMPStateInit);
    FReplyCode = 0;
}

// A device without a host gets the empty set of handlers, the same as unbinding.
void TNetDeviceObserver::BindServerEvents(bool Bind) {
    TKRO_DeviceHost* host = FDevice.GetKRO_Server();
    SetEvents(Bind && host != nullptr ? host->ObserverEvents() : TDeviceObserverEvents{});
}

void TNetDeviceObserver::SetEvents(const TDeviceObserverEvents& Events) {
    FRuleSetter->SetEvents(Events.Rules);
    std::lock_guard lock(FLock);
    FEvents = Events;
}

// FHost, which Ping uses, changes immediately; the agent follows when no request holds it.
void TNetDeviceObserver::SetHostIP(const QString& Host) {
    {
        std::lock_guard lock(FLock);
        FHost = Host;
        FPendingHost = Host;
    }
    HandOver();
}

void TNetDeviceObserver::ApplySNMPSettings() {
    // The device's record lock comes before the observer's: its settings are read first. A profile the device
    // hands over after this read is newer than the copy, so the agent takes the one handed over last.
    TSNMPSettings settings{FDevice.GetUserProfile(), FDevice.GetCommunityR(), FDevice.GetCommunityW()};
    {
        std::lock_guard lock(FLock);
        FPendingSettings = std::move(settings);
        FNextDue = 0;
    }
    HandOver();
}

void TNetDeviceObserver::SetOptions(std::uint16_t Options) {
    std::lock_guard lock(FLock);
    FPollOptions = Options;
}

std::uint16_t TNetDeviceObserver::GetOptions() const {
    std::lock_guard lock(FLock);
    return FPollOptions;
}

// The place in this list, not the interface index, picks the row in the port table and the traffic
// slice: with "10" and "12", interface 12 fills row 1. Cutting the list keeps these rows within
// kObserverMaxPorts.
void TNetDeviceObserver::SetPortList(const QStringList& Indexes) {
    QStringList list;
    for (const QString& index : Indexes) {
        list << index.trimmed();
    }
    if (list.size() > kObserverMaxPorts) {
        LogFailure("SetPortList",
                   QStringLiteral("%1 ports given, the first %2 are measured").arg(list.size()).arg(kObserverMaxPorts));
        list = list.mid(0, kObserverMaxPorts);
    }
    std::lock_guard lock(FLock);
    FPortList = list;
}

QStringList TNetDeviceObserver::GetPortList() const {
    std::lock_guard lock(FLock);
    return FPortList;
}

void TNetDeviceObserver::SetCPUOid(const QString& Oid) {
    std::lock_guard lock(FLock);
    FCPUOid = ValidOid(Oid);
}
void TNetDeviceObserver::SetMemOid(const QString& Oid) {
    std::lock_guard lock(FLock);
    FMemOid = ValidOid(Oid);
}
void TNetDeviceObserver::SetTempOid(const QString& Oid) {
    std::lock_guard lock(FLock);
    FTempOid = ValidOid(Oid);
}
void TNetDeviceObserver::SetFanOid(const QString& Oid) {
    std::lock_guard lock(FLock);
    FFanOid = ValidOid(Oid);
}

// Split at the first comma: "1,2" makes "1" the running value and "2" the stopped one. ReadFan
// compares them exactly, spaces included.
void TNetDeviceObserver::SetFanStatusValues(const QString& Text) {
    const qsizetype comma = Text.indexOf(QLatin1Char(','));
    std::lock_guard lock(FLock);
    FFanOn = comma < 0 ? Text : Text.left(comma);
    FFanOff = comma < 0 ? QString() : Text.mid(comma + 1);
}

// The only way to send requests: it waits for the agent, so one Body runs at a time. Pending
// settings are taken before Body, so that it works with the newest, and after it, for what
// HandOver had to leave behind. If Body throws, the agent is released, but the second look and the
// events wait for a later call.
void TNetDeviceObserver::WithAgent(const std::function<void(TSimpleSNMPAgent& Agent)>& Body) {
    {
        std::lock_guard agent(FAgentLock);
        TakePendingSettings(true);
        Body(*FAgent);
        TakePendingSettings(true);
    }
    FlushEvents();
}

std::int32_t TNetDeviceObserver::RuleDevice::DeviceID() const {
    return static_cast<std::int32_t>(FObserver.FDevice.GetID());
}

TVersionRec TNetDeviceObserver::RuleDevice::SWVersion() const {
    const TDeviceStateRec state = FObserver.FDevice.CopyState();
    TVersionRec version;
    static_assert(sizeof(version) == sizeof(state.SWVersion));
    std::memcpy(&version, state.SWVersion, sizeof(version));
    return version;
}

// A good last ping is reused. Otherwise the device is pinged now, without FLock as that may take
// seconds, and the outcome moves the device's state as a regular ping would.
bool TNetDeviceObserver::RuleDevice::PingReady() {
    {
        std::lock_guard lock(FObserver.FLock);
        if (FObserver.FPingOK) {
            return true;
        }
    }
    const bool answered = FObserver.Ping();
    FObserver.UpdatePingState(answered);
    return answered;
}

// Gives 0 when the device did not answer. The read reports progress, so it can change the state as
// well.
std::int64_t TNetDeviceObserver::RuleDevice::ReadSysUpTime() {
    std::uint64_t upTime = 0;
    FObserver.WithAgent([&](TSimpleSNMPAgent& Agent) { upTime = FObserver.ReadUpTime(Agent, true); });
    return static_cast<std::int64_t>(upTime);
}

bool TNetDeviceObserver::RuleDevice::WithAgent(const std::function<void(TSimpleSNMPAgent& Agent)>& Work) {
    FObserver.WithAgent(Work);
    return true;
}

bool TNetDeviceObserver::Request(int Action) {
    bool ok = false;
    WithAgent([&](TSimpleSNMPAgent& Agent) { ok = Agent.SendRequest(Action); });
    return ok;
}

// ---- state machine ------------------------------------------------------------------------------------------

TNetDeviceObserver::Kind TNetDeviceObserver::DeviceKindNow() const {
    // The model is tested first, so a chassis counts as Chassis even with DeviceKind 1. It is read
    // anew on each call, so a changed model counts from the next step on.
    const TDeviceStateRec s = FDevice.CopyState();
    if (IsChassisModel(s.ModelID)) {
        return Kind::Chassis;
    }
    return s.DeviceKind == 1 ? Kind::Switch : Kind::Other;
}

// Needs FLock, and the caller has to run FlushEvents after letting it go, or the change is not
// reported until someone else does.
void TNetDeviceObserver::ChangeStateLocked(int State) {
    const TDeviceStateRec s = FDevice.CopyState();
    const bool makerKind = s.DeviceKind == 1;
    const bool makerSwitch = makerKind && !IsChassisModel(s.ModelID);
    std::uint8_t current = s.SNMPState;
    // While such a switch's agent is in asInit, a device already in Init ignores the requested
    // state. From any other state it passes through Init first, so the requested state counts as a
    // change even if it was the current one.
    if (makerSwitch && s.AgentState == asInit) {
        if (current == kSNMPStateInit) {
            return;
        }
        FDevice.SetSNMPState(kSNMPStateInit);
        current = kSNMPStateInit;
    }
    const auto n = static_cast<std::uint8_t>(State);
    if (n != current) {
        FDevice.SetSNMPState(n);
        current = n;
        if (makerKind) {
            // For devices of kind 1 an inactive observer does not report no response, upgrading or
            // reboot after upgrade. Other changes are reported, and while active all of them are.
            if (FActive.load() ||
                (n != kSNMPStateNoResponse && n != kSNMPStateUpgrading && n != kSNMPStateRebootUpgrade)) {
                ++FPendingStateEvents;
            }
        } else {
            ++FPendingStateEvents;
            // The reply code follows the state, so the next reply with this code is handled as a
            // repeat and not as news.
            FReplyCode = n;
        }
    }
    // The interval follows the state; the next due time stays.
    FCurrentInterval = current == kSNMPStateNormal ? FNormalInterval : FPingInterval;
}

// Count and reset happen under one lock, so two threads cannot report the same change twice. The
// handler is called once per change but gets only the device's record, so after two quick changes
// both calls may see the later state. Without a handler the count is dropped.
void TNetDeviceObserver::FlushEvents() {
    int count = 0;
    std::function<void(TDeviceDataRec*)> handler;
    {
        std::lock_guard lock(FLock);
        count = FPendingStateEvents;
        FPendingStateEvents = 0;
        handler = FEvents.OnAgentStateChanged;
    }
    for (int i = 0; i < count && handler; ++i) {
        handler(FData);
    }
}

void TNetDeviceObserver::UpdatePingState(bool Answered) {
    {
        std::lock_guard lock(FLock);
        UpdatePingStateLocked(Answered);
    }
    FlushEvents();
}

// An answer changes the state only of a dead device. With a failure limit of 1 or less the first
// miss makes it dead; with 3 and a count of 0, two misses change nothing and the third decides. A
// device whose agent is asRunning or asRxErr is then blocked instead of dead, since the agent
// still shows life.
void TNetDeviceObserver::UpdatePingStateLocked(bool Answered) {
    FPingOK = Answered;
    if (Answered) {
        if (SNMPState() == kSNMPStateDead) {
            ChangeStateLocked(kSNMPStateRecover);
            // Set after the state, so that the Normal reply that follows differs from it and is
            // handled as a change.
            FReplyCode = kSNMPStateRecover;
            SetIntervalLocked(FNormalInterval);
            FPingFailures = 0;
        }
        return;
    }
    if (FPingFailureLimit <= 1) {
        ChangeStateLocked(kSNMPStateDead);
        return;
    }
    ++FPingFailures;
    if (FPingFailures >= FPingFailureLimit) {
        const std::uint8_t agent = FDevice.CopyState().AgentState;
        ChangeStateLocked(agent == asRunning || agent == asRxErr ? kSNMPStateBlocked : kSNMPStateDead);
        SetIntervalLocked(FPingInterval);
    }
}

// Needs FLock. Separates a reply code that is new from one that repeats, so that a single lost
// reply does not change the state at once.
void TNetDeviceObserver::OnSnmpReplyLocked(int Code) {
    const TDeviceStateRec s = FDevice.CopyState();
    const bool makerSwitch = s.DeviceKind == 1 && !IsChassisModel(s.ModelID);
    // Until the agent state of such a switch reaches asNotConnect, its SNMP replies are ignored.
    // The test relies on the order of the agent states.
    if (makerSwitch && s.AgentState < asNotConnect) {
        return;
    }
    if (Code != FReplyCode) {
        FReplyCode = Code;
        if (Code == kSNMPStateNormal || Code == kSNMPStateRecover) {
            // A switch takes the new state right away. Other devices keep theirs on the first good
            // reply, which only renews the interval, and change on the second equal one, at the
            // end of this method.
            ChangeStateLocked(makerSwitch ? Code : s.SNMPState);
            FReplyCode = Code;
            FSnmpFailures = 0;
            // Asks WorkSwitch for one reading of the firmware version each time a switch comes
            // back.
            FReadFirmware = makerSwitch;
        } else {
            SetIntervalLocked(FPingInterval);
        }
        // The first missing reply counts as one but is not yet tested against the limit, so the
        // state changes at the second at the earliest.
        if (FReplyCode == kSNMPStateNoResponse && FSnmpFailures >= 0) {
            ++FSnmpFailures;
        }
        return;
    }
    if (Code == kSNMPStateNoResponse) {
        if (FSnmpFailures != -1) {
            ++FSnmpFailures;
        }
        // With a limit of 3 and a count of 0, the third missing reply in a row sets the state. The
        // count then becomes -1, which stops the counting until a Normal or Recover reply sets it
        // to 0.
        if (FSnmpFailures >= FSnmpFailureLimit && SNMPState() != kSNMPStateNoResponse) {
            ChangeStateLocked(kSNMPStateNoResponse);
            FSnmpFailures = -1;
        }
        return;
    }
    ChangeStateLocked(FReplyCode);
}

void TNetDeviceObserver::OnAgentProgress(std::uint8_t Code) {
    // Runs inside a request, with the agent held: no further request here.
    if (DeviceKindNow() != Kind::Chassis) {
        {
            std::lock_guard lock(FLock);
            OnSnmpReplyLocked(Code);
        }
        FlushEvents();
        return;
    }
    // For a chassis an answer is proof enough; any other code is checked by a ping. The ping comes
    // before FLock is taken, because it may wait up to its time-out.
    const bool answered = Code == kSnmpProgressAnswer ? true : Ping();
    {
        std::lock_guard lock(FLock);
        UpdatePingStateLocked(answered);
        // An error with a good ping counts as one missing reply, so the limit still applies. With
        // a failed ping the state changes at once: blocked if the device's agent is running,
        // otherwise no response.
        if (Code == kSnmpProgressError) {
            if (FPingOK) {
                OnSnmpReplyLocked(kSNMPStateNoResponse);
            } else {
                ChangeStateLocked(FDevice.CopyState().AgentState == asRunning ? kSNMPStateBlocked
                                                                              : kSNMPStateNoResponse);
            }
        } else {
            ChangeStateLocked(Code);
        }
    }
    FlushEvents();
}

// Reports true without sending anything when the observer is inactive or has no Data record, so a
// device that was not asked is never marked dead.
bool TNetDeviceObserver::Ping() {
    if (!FActive.load() || !FPingAllowed) {
        return true;
    }
    QString host;
    {
        std::lock_guard lock(FLock);
        host = FHost;
    }
    // A chassis pings from inside the agent's answers too, which may come on the rule writer's thread.
    std::lock_guard pinging(FPingLock);
    // A pinger that cannot send is no answer: the device is not known to be there.
    try {
        if (FParts.Ping) {
            return FParts.Ping(host);
        }
        if (!FPinger) {
            FPinger = std::make_unique<TICMP>();
            FPinger->SetTimeout(kPingTimeout);
            FPinger->SetDataSize(kPingDataSize);
        }
        if (FPingerHost != host) {
            FPinger->SetHost(host);
            FPingerHost = host;
        }
        const int result = FPinger->Ping();
        FPingerFailed = false;
        return result == 0 && FPinger->LastError() == 0 && FPinger->Reply().Status == 0;
    } catch (const std::exception& e) {
        // Logged once per run of failures: FPingerFailed is cleared only by a ping that goes out
        // without an exception, so a pinger that cannot send does not fill the log with every
        // pass.
        if (!FPingerFailed) {
            LogFailure("Ping", QString::fromStdString(e.what()));
            FPingerFailed = true;
        }
        FPinger.reset();
        return false;
    }
}

// ---- ticks and work steps -----------------------------------------------------------------------------------

void TNetDeviceObserver::Tick(std::int64_t Now) {
    if (!FActive.load()) {
        return;
    }
    // Changes left by setters are applied even when no work is due. Only a try, so a request
    // running on another thread does not hold up the timer.
    if (std::unique_lock agent(FAgentLock, std::try_to_lock); agent.owns_lock()) {
        TakePendingSettings(true);
        agent.unlock();
        FlushEvents();
    }
    const Kind kind = DeviceKindNow();
    bool due = false;
    bool minuteDue = false;
    {
        std::lock_guard lock(FLock);
        // An interval of 0 or less switches off both the work and the minute step.
        due = Now >= FNextDue && FCurrentInterval > 0;
        minuteDue = Now >= FNextMinute && FCurrentInterval > 0;
        if (minuteDue) {
            // Counted from this Tick, so a late one shifts those after it and a clock minute can
            // be passed over. TrafficStep deals with that for the last minute of an hour.
            FNextMinute = Now + 60;
        }
    }
    if (kind == Kind::Chassis) {
        if (minuteDue && SNMPState() == kSNMPStateNormal) {
            ChassisTraffic();
        }
        if (due) {
            DoWork(Now);
            std::lock_guard lock(FLock);
            // Counted from the end of the pass with the clock read anew: a pass that starts at 100
            // and takes 3 seconds is followed by one at 108.
            FNextDue = FParts.Clock->LocalTime64() + kChassisInterval;
        }
        return;
    }
    if (due) {
        DoWork(Now);
        std::lock_guard lock(FLock);
        // Counted from the start of the pass, so its length does not stretch the period: started
        // at 100 with an interval of 10, the next is due at 110 even if this one took 3 seconds.
        // The interval is read after the work, which may have changed it.
        FNextDue = Now + FCurrentInterval;
    }
    // Asked again because DoWork may have taken long and the observer may have been stopped
    // meanwhile.
    if (minuteDue && FActive.load()) {
        TrafficStep(Now);
    }
}

void TNetDeviceObserver::DoWork(std::int64_t /*Now*/) {
    try {
        // With no poll option set the device is only pinged, and that alone makes it normal or
        // dead.
        if (GetOptions() == 0) {
            SetDeviceState(Ping() ? kSNMPStateNormal : kSNMPStateDead);
            return;
        }
        switch (DeviceKindNow()) {
        case Kind::Switch:
            WorkSwitch();
            break;
        case Kind::Other:
            WorkOther();
            break;
        case Kind::Chassis:
            WorkChassis();
            break;
        }
    } catch (const std::exception& e) {
        // A failure ends this pass only; caught here, it cannot leave through the timer's
        // callback.
        LogFailure("DoWork", QString::fromStdString(e.what()));
    }
    FlushEvents();
}

// A switch in the Normal state is not pinged, as its up time answer shows that it is there. In
// another state it must answer a ping first, which spares the wait for an SNMP time-out on a dead
// device.
void TNetDeviceObserver::WorkSwitch() {
    if (SNMPState() != kSNMPStateNormal) {
        const bool answered = Ping();
        UpdatePingState(answered);
        if (!answered) {
            return;
        }
    }
    bool pingOK = false;
    std::uint16_t options = 0;
    {
        std::lock_guard lock(FLock);
        pingOK = FPingOK;
        options = FPollOptions;
    }
    if (!pingOK && SNMPState() != kSNMPStateNormal) {
        return;
    }
    WithAgent([&](TSimpleSNMPAgent& Agent) {
        if ((options & kPollUpTime) != 0) {
            // Read without progress, because the outcome is judged just below. Reported both ways,
            // one reply would count twice toward the failure limit.
            const std::uint64_t upTime = ReadUpTime(Agent, false);
            {
                std::lock_guard lock(FLock);
                OnSnmpReplyLocked(upTime == 0 ? kSNMPStateNoResponse : kSNMPStateNormal);
            }
            FlushEvents();
        }
        bool firmware = false;
        {
            std::lock_guard lock(FLock);
            firmware = FReadFirmware;
            // Cleared before the read, so the version is tried once per return of the switch. The
            // reply handled above may have set the flag, in which case it is read in this same
            // pass.
            FReadFirmware = false;
        }
        if (firmware) {
            ReadFirmwareVersion(Agent);
        }
    });
}

void TNetDeviceObserver::WorkOther() {
    if (SNMPState() != kSNMPStateNormal) {
        const bool answered = Ping();
        UpdatePingState(answered);
        if (!answered) {
            return;
        }
    }
    // Options and OIDs are copied, so the whole pass works with one set of settings while setters
    // go on without waiting for the requests.
    std::uint16_t options = 0;
    QString cpu;
    QString mem;
    QString temp;
    {
        std::lock_guard lock(FLock);
        options = FPollOptions;
        cpu = FCPUOid;
        mem = FMemOid;
        temp = FTempOid;
    }
    WithAgent([&](TSimpleSNMPAgent& Agent) {
        // A pass that was switched off ends after the request under way.
        const auto wanted = [&](std::uint16_t Option) { return (options & Option) != 0 && FActive.load(); };
        bool ok = true;
        // An other device has no agent of its own to tell its state: the up time answer is its sign of life.
        if (wanted(kPollUpTime)) {
            ok = ReadUpTime(Agent, true) > 0;
        }
        if (ok && wanted(kPollPorts)) {
            ok = ReadPorts(Agent);
        }
        if (wanted(kPollCPU)) {
            ok = ReadValue(Agent, cpu, [](TDeviceStateRec& S, int V) { S.CPUUsage = V; });
        }
        if (ok && wanted(kPollMemory)) {
            ok = ReadValue(Agent, mem, [](TDeviceStateRec& S, int V) { S.MemUsed = static_cast<std::uint32_t>(V); });
        }
        if (ok && wanted(kPollTemperature)) {
            ok = ReadValue(Agent, temp, [](TDeviceStateRec& S, int V) { S.TempCurrent = V; });
        }
        if (ok && wanted(kPollFan)) {
            ReadFan(Agent);
        }
    });
}

void TNetDeviceObserver::WorkChassis() {
    bool pingOK = false;
    {
        std::lock_guard lock(FLock);
        pingOK = FPingOK;
    }
    // Pinged only when the state is not Normal and the last ping failed too, unlike the other
    // kinds, since the chassis also pings from OnAgentProgress.
    if (SNMPState() != kSNMPStateNormal && !pingOK) {
        const bool answered = Ping();
        UpdatePingState(answered);
        if (!answered) {
            return;
        }
    }
    WithAgent([&](TSimpleSNMPAgent&) {
        // WithAgent has just carried out a pending request for a poller, so it is usually there;
        // after a drop the pass does nothing.
        if (FChassis) {
            FChassis->RunBackboneObserver();
            // The traffic areas are left out here; ChassisTraffic publishes them after its own
            // poll.
            CopyChassis(false);
        }
    });
}

void TNetDeviceObserver::ChassisTraffic() {
    WithAgent([&](TSimpleSNMPAgent&) {
        if (FChassis) {
            FChassis->RunBackboneTrafficPoll();
            CopyChassis(true);
        }
    });
}

// ---- reads --------------------------------------------------------------------------------------------------

std::uint64_t TNetDeviceObserver::ReadUpTime(TSimpleSNMPAgent& Agent, bool WithProgress) {
    QString value;
    if (!Agent.QueryValue(QString::fromLatin1(kOidSysUpTime), value, WithProgress)) {
        return 0;
    }
    const std::uint64_t upTime = UInt64OrZero(value);
    FDevice.UpdateState([&](TDeviceStateRec& S) {
        if (S.SysUpTime != upTime) {
            S.SysUpTime = upTime;
        }
    });
    return upTime;
}

bool TNetDeviceObserver::ReadValue(TSimpleSNMPAgent& Agent, const QString& Oid,
                                   const std::function<void(TDeviceStateRec&, int)>& Put) {
    // An empty OID is an error in the settings, not a silent device, so it gets a state of its own
    // and no request is sent.
    if (Oid.isEmpty()) {
        SetDeviceState(kSNMPStateInvalidOid);
        return false;
    }
    QString value;
    if (!Agent.QueryValue(Oid, value, true)) {
        return false;
    }
    // An answer that is no 32-bit number is stored as 0 and still counts as read.
    const std::int32_t v = Int32OrZero(value);
    FDevice.UpdateState([&](TDeviceStateRec& S) { Put(S, v); });
    return true;
}

bool TNetDeviceObserver::ReadFan(TSimpleSNMPAgent& Agent) {
    QString oid;
    QString on;
    QString off;
    {
        std::lock_guard lock(FLock);
        oid = FFanOid;
        on = FFanOn;
        off = FFanOff;
    }
    if (oid.isEmpty()) {
        SetDeviceState(kSNMPStateInvalidOid);
        return false;
    }
    QString value;
    if (!Agent.QueryValue(oid, value, true)) {
        return false;
    }
    // With "1,2" as status values, an answer of "1" stores 1, "2" stores 0 and anything else, such
    // as "7", stores 2 for unknown.
    const std::uint8_t state = value == on ? 1 : (value == off ? 0 : 2);
    FDevice.UpdateState([&](TDeviceStateRec& S) { S.FanState[0] = state; });
    return true;
}

// Fetches each column for all ports in one request and touches the port table only when the
// requests are over, so a failed status or speed request leaves the table as it was. An empty list
// counts as success and lets the pass go on.
bool TNetDeviceObserver::ReadPorts(TSimpleSNMPAgent& Agent) {
    if (Agent.Paused() != 0) {
        return false;
    }
    const QStringList ports = GetPortList();
    if (ports.isEmpty()) {
        return true;
    }
    const auto readColumn = [&](const QString& Prefix, const QStringList& Indexes, std::vector<QString>& Into) {
        Agent.MakeOidList(Prefix, Indexes);
        if (!Agent.SendRequest(kSnmpActionGet)) {
            return false;
        }
        const TSNMP_Info& r = Agent.ResultInfo();
        Into.clear();
        for (int i = 0; i < r.GetCount() && i < Indexes.size(); ++i) {
            // An interface the device does not know leaves an empty text in its place, so that the
            // values after it stay lined up with their ports.
            Into.push_back(r.GetValueType(i) >= SnmpNoSuchObject ? QString() : r.GetValue(i));
        }
        return true;
    };
    std::vector<QString> status;
    std::vector<QString> speed;
    if (!readColumn(ColumnPrefix(kOidIfOperStatus), ports, status) ||
        !readColumn(ColumnPrefix(kOidIfSpeed), ports, speed)) {
        return false;
    }
    std::vector<std::uint64_t> bits(speed.size());
    QStringList fast;
    for (size_t i = 0; i < speed.size(); ++i) {
        bits[i] = UInt64OrZero(speed[i]);
        if (bits[i] == kSpeedSaturated) {
            fast << ports[static_cast<qsizetype>(i)];
        }
    }
    // ifSpeed stops at 4294967295: faster interfaces tell their speed in megabits in ifHighSpeed.
    std::vector<QString> high;
    // Asks only the ports that reported the ceiling. If this request fails or gives 0, the value
    // stays at 4294967295, for which SpeedCodeOf has no code, so the stored speed is kept.
    if (!fast.isEmpty() && readColumn(ColumnPrefix(kOidIfHighSpeed), fast, high)) {
        size_t h = 0;
        for (size_t i = 0; i < bits.size() && h < high.size(); ++i) {
            if (bits[i] == kSpeedSaturated) {
                // The answers come in the order in which the fast ports were collected, so one
                // running index is enough: with ports A, B, C and a ceiling at B and C, the first
                // answer goes to B and the second to C. 10000 megabits become 10000000000 and so
                // code 4.
                const std::uint64_t mbit = UInt64OrZero(high[h++]);
                if (mbit != 0) {
                    bits[i] = mbit * 1'000'000ULL;
                }
            }
        }
    }
    FDevice.UpdatePortState([&](TPortStateTable& T) {
        for (size_t i = 0; i < status.size() && i < static_cast<size_t>(kObserverMaxPorts); ++i) {
            // Only operational status 1, up, counts as a link; testing, dormant or a missing value
            // all store 0.
            T.Ports[i].Bytes[0] = Int64OrZero(status[i]) == 1 ? 1 : 0;
        }
        for (size_t i = 0; i < bits.size() && i < static_cast<size_t>(kObserverMaxPorts); ++i) {
            const int code = SpeedCodeOf(bits[i]);
            if (code >= 0) {
                T.Ports[i].Bytes[1] = static_cast<std::uint8_t>(code);
            }
        }
    });
    return true;
}

void TNetDeviceObserver::ReadFirmwareVersion(TSimpleSNMPAgent& Agent) {
    QString value;
    if (!Agent.QueryValue(kFirmwareVersion, value, true)) {
        return;
    }
    // Takes exactly two numbers after "v.": a text ending in "v.2.15" gives 2 and 15, while
    // "v.2.15.1" splits into three parts and is ignored. Whatever cannot be read leaves the stored
    // version as it is.
    const qsizetype at = value.indexOf(QStringLiteral("v."));
    if (at < 0) {
        return;
    }
    const QStringList parts = value.mid(at + 2).split(QLatin1Char('.'));
    if (parts.size() != 2) {
        return;
    }
    bool ok1 = false;
    bool ok2 = false;
    const std::int32_t major = parts[0].trimmed().toInt(&ok1);
    const std::int32_t minor = parts[1].trimmed().toInt(&ok2);
    if (!ok1 || !ok2) {
        return;
    }
    FDevice.UpdateState([&](TDeviceStateRec& S) {
        std::int32_t old[2];
        // The two numbers live as raw bytes in the state record, hence the copies in and out.
        std::memcpy(old, S.Reserved184, sizeof(old));
        if (old[0] != major || old[1] != minor) {
            const std::int32_t fresh[2] = {major, minor};
            std::memcpy(S.Reserved184, fresh, sizeof(fresh));
        }
    });
}

// ---- traffic ------------------------------------------------------------------------------------------------

bool TNetDeviceObserver::ReadCounters(TSimpleSNMPAgent& Agent, const QStringList& Ports, bool HighCapacity,
                                      bool Inbound, std::vector<PortReading>& Into,
                                      std::optional<std::uint64_t>* UpTime) {
    const QString prefix = HighCapacity ? (Inbound ? ColumnPrefix(kOidIfHCInOctets) : ColumnPrefix(kOidIfHCOutOctets))
                                        : (Inbound ? ColumnPrefix(kOidIfInOctets) : ColumnPrefix(kOidIfOutOctets));
    Agent.MakeOidList(prefix, Ports);
    if (UpTime != nullptr) {
        // The up time goes with the counters, so that a restart between two readings is seen.
        Agent.RequestInfo().Add(QString::fromLatin1(kOidSysUpTime), QString(), SnmpInteger);
    }
    if (!Agent.SendRequest(kSnmpActionGet)) {
        return false;
    }
    const TSNMP_Info& r = Agent.ResultInfo();
    // Values are matched to ports by position, so a short answer cannot be used at all.
    if (r.GetCount() < Ports.size()) {
        return false;
    }
    for (qsizetype i = 0; i < Ports.size(); ++i) {
        const int type = r.GetValueType(static_cast<int>(i));
        // One port without the counter fails the whole reading. A 64-bit reading also insists on
        // the Counter64 type, so a single port lacking it puts the whole device on 32-bit counters
        // when they are first tried.
        if (type >= SnmpNoSuchObject || (HighCapacity && type != SnmpCounter64)) {
            return false;
        }
        PortReading& p = Into[static_cast<size_t>(i)];
        (Inbound ? p.In : p.Out) = Int64OrZero(r.GetValue(static_cast<int>(i)));
        (Inbound ? p.InType : p.OutType) = type;
    }
    if (UpTime != nullptr) {
        const int i = static_cast<int>(Ports.size());
        // The up time was added behind the ports, so it sits at index Ports.size(). If it is
        // missing the counters still count, but a restart can no longer be seen.
        if (r.GetCount() > i && r.GetValueType(i) == SnmpTimeTicks) {
            *UpTime = UInt64OrZero(r.GetValue(i));
        } else {
            UpTime->reset();
        }
    }
    return true;
}

void TNetDeviceObserver::TrafficStep(std::int64_t Now) {
    std::uint16_t options = 0;
    QStringList ports;
    {
        std::lock_guard lock(FLock);
        options = FPollOptions;
        ports = FPortList;
    }
    // Only devices of the kind Other are measured here; a chassis has ChassisTraffic.
    if (SNMPState() != kSNMPStateNormal || (options & kPollTraffic) == 0 || DeviceKindNow() != Kind::Other ||
        ports.isEmpty()) {
        return;
    }
    bool hourDone = false;
    try {
        WithAgent([&](TSimpleSNMPAgent& Agent) {
            std::vector<PortReading> now(static_cast<size_t>(ports.size()));
            std::optional<std::uint64_t> upTime;
            bool ok = false;
            // FHighCapacity is -1 until the first try, which settles it: success makes it 1,
            // failure 0, and then the 32-bit counters are read in this same step. Once at 1, a
            // failed reading does not switch back.
            bool highCapacity = FHighCapacity != 0;
            if (highCapacity) {
                ok = ReadCounters(Agent, ports, true, true, now, &upTime) &&
                     ReadCounters(Agent, ports, true, false, now, nullptr);
                if (!ok && FHighCapacity == -1) {
                    // No 64-bit counters on this device: the 32-bit ones from now on.
                    FHighCapacity = 0;
                    highCapacity = false;
                } else if (ok) {
                    FHighCapacity = 1;
                }
            }
            if (!highCapacity) {
                ok = ReadCounters(Agent, ports, false, true, now, &upTime) &&
                     ReadCounters(Agent, ports, false, false, now, nullptr);
            }
            if (!ok) {
                // The next reading starts afresh rather than spanning the gap.
                FRawValid = false;
                return;
            }

            MinuteOf at = SplitMinute(Now);
            const std::int64_t realStamp = at.Stamp();
            // Differences only between readings one minute apart, of the same counters, without a restart in
            // between (the up time went down).
            const bool restarted = upTime && FRawUpTime && *upTime < *FRawUpTime;
            // Without an up time in both readings a restart would go unnoticed, so a counter that
            // went down could not be told from one that wrapped.
            const bool mayWrap = upTime.has_value() && FRawUpTime.has_value();

            FDevice.UpdateTrafficBuf([&](TTrafficSlice& Slice) {
                TTrafficControl* header = Slice.Control48();
                // Say the last row is 13:58 and it is now 14:00. The row is then written as 13:59,
                // with the traffic of both minutes if the last reading was also taken at 13:58,
                // and hour 13 can still be completed. Without this, the full hour would never
                // reach the save below.
                const bool standIn = at.Minute == 0 && header->TotalMinutes > 0 && header->Minute == 58;
                // A reading of an older minute would spread its traffic over the minutes missed since; the one
                // stand-in for a missed minute 59 takes the two minutes up to now.
                const bool consecutive =
                    FRawValid && !restarted && (FRawStamp == realStamp - 1 || (standIn && FRawStamp == realStamp - 2));
                if (standIn) {
                    // The step of minute 59 was missed: this one completes the hour before.
                    at = {header->Day, header->Hour, 59};
                } else if (header->Day != at.Day || header->Hour != at.Hour) {
                    // Rows of another hour are not minutes of this one.
                    std::memset(Slice.Bytes, 0, sizeof(Slice.Bytes));
                }
                for (qsizetype p = 0; p < ports.size(); ++p) {
                    const PortReading& v = now[static_cast<size_t>(p)];
                    const PortReading& raw = FRaw[static_cast<size_t>(p)];
                    TTrafficPortEntry* entry = Slice.Entry48(static_cast<int>(at.Minute), static_cast<int>(p));
                    // Counters[0] takes the inbound and Counters[2] the outbound octets of the
                    // minute.
                    entry->Counters[0] = CounterDelta(v.In, v.InType, raw.In, consecutive, mayWrap);
                    entry->Counters[2] = CounterDelta(v.Out, v.OutType, raw.Out, consecutive, mayWrap);
                }
                header->Hour = at.Hour;
                header->TotalMinutes = at.Stamp();
                header->Minute = at.Minute;
                header->Day = at.Day;
            });
            for (qsizetype p = 0; p < ports.size(); ++p) {
                FRaw[static_cast<size_t>(p)] = now[static_cast<size_t>(p)];
            }
            FRawValid = true;
            FRawStamp = realStamp;
            FRawUpTime = upTime;
            if (at.Minute == 59) {
                // The full hour goes out whole; the next minute is written into a fresh slice meanwhile. The slice
                // is made at the first full hour: most of the server's slots never observe traffic.
                if (!FSaveSlice) {
                    FSaveSlice = std::make_unique_for_overwrite<TTrafficSlice>();
                }
                // Cleared before the swap because it becomes the live buffer. After the swap
                // FSaveSlice holds the finished hour.
                PrepareFreshSlice(*FSaveSlice);
                FDevice.SwapTrafficBuf(*FSaveSlice);
                hourDone = true;
            }
        });
    } catch (const std::exception& e) {
        LogFailure("TrafficStep", QString::fromStdString(e.what()));
    }
    // The save runs after the agent is released, so slow storage does not hold up requests. The
    // slice stays with the observer and is cleared at the next full hour, so the handler must not
    // go on using it beyond that. Without a handler the hour is lost.
    if (hourDone) {
        std::function<void(TDeviceDataRec*, int, TTrafficSlice*)> save;
        {
            std::lock_guard lock(FLock);
            save = FEvents.OnTrafficSave;
        }
        if (save) {
            // The 0 stands where a chassis passes its card number, which counts from 1.
            save(FData, 0, FSaveSlice.get());
        }
    }
}

} // namespace kro
