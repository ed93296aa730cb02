/*
 * Polls the SNMP agent of one watched device for port admin states, PoE admin states and its OS
 * version. SetDevice copies what a poll needs into FWatch, and the timer handler and the observer
 * jobs work from such a copy, not from the device. Their answers travel in a TPollOutcome to
 * Apply, which writes them to the device and renews the copy. Each outcome carries the generation
 * of its copy, so answers for a device no longer watched are dropped. FLock guards FWatch alone;
 * FDevice and FGeneration are used without it and must stay off the polling threads.
 */
#include "console/visual/U_SnmpMonitor.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/U_SnmpSettings.h"

#include "common/SNMPManager.h"
#include "common/U_ExceptionLog.h"

#include <QRegularExpression>

#include <exception>
#include <map>

namespace kro::console {
namespace {

constexpr const char* kVersionOidIKQ = "1.3.6.1.4.1.5190.1.1.1.9.0";
constexpr const char* kVersionOidOther = "1.3.6.1.4.1.59046.1.1.1.9.0";
constexpr int kLastPolledModel = 135;
constexpr int kPoEWalkWait = 30;

void Report(const QString& Where, const QString& Message) {
    WriteExceptionLog(LogError, QStringLiteral("PortAdminStateMonitor.%1").arg(Where), Message);
}

bool Closing(const TPortMonitorHooks& Hooks) {
    // A hook, when set, decides alone; without a hook or options the program counts as running.
    if (Hooks.Closing) {
        return Hooks.Closing();
    }
    const TAppOptions* options = AppOptions();
    return options != nullptr && options->IsClosing();
}

// The values of a walk, in walk order.
QStringList WalkValues(TNetDeviceObserver& O, const QString& Oid) {
    QStringList values;
    try {
        if (!O.Agent().Walk(Oid, 0, kPoEWalkWait, true)) {
            return values;
        }
    } catch (const std::exception& e) {
        Report(QStringLiteral("Walk"), QString::fromStdString(e.what()));
        return values;
    }
    for (const TSNMPObject& row : O.ResultRows()) {
        // The added dot keeps neighbours out: for an Oid ending in .1, a row under .10 does not
        // match.
        if (row.Oid.startsWith(Oid + QLatin1Char('.'))) {
            values << row.Value.trimmed();
        }
    }
    return values;
}

// A failed request or a value of another type gives nullopt, which differs from an empty string:
// Apply puts an empty version on the device but does not save it, and ignores nullopt.
std::optional<QString> ReadOctetString(TNetDeviceObserver& O, const QString& Oid) {
    TSNMP_Info& request = O.RequestList();
    request.Clear();
    request.Add(Oid, QString(), SnmpInteger);
    if (!O.Request(kObserverPduGet)) {
        return std::nullopt;
    }
    for (const TSNMPObject& row : O.ResultRows()) {
        if (row.Oid == Oid && row.ValueType == SnmpOctetString) {
            return row.Value;
        }
    }
    return std::nullopt;
}

const QRegularExpression& IndexPattern() {
    // One to sixteen numeric parts: "7" and "1.12" match, while an empty entry, "1." and "eth0" do
    // not. What matches can be appended to an OID prefix as it is.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,10}(\\.\\d{1,10}){0,15}$"));
    return pattern;
}

} // namespace

QString PoEAdminOidPrefix(bool IKQGroup) {
    return QString::fromLatin1(IKQGroup ? kIKQPoEAdminOid : kPethPsePortAdminOid);
}

// An entry's position in Indexes decides its port, so gaps must stay in the list: with FirstPort
// 1, the entries "10", "" and "12" give values for ports 1 and 3. Answered turns true with the
// first usable value and stays false when there is none.
std::vector<std::pair<int, int>> ReadIndexedIntegers(TNetDeviceObserver& O, const QString& Prefix,
                                                     const QStringList& Indexes, int FirstPort, bool& Answered) {
    Answered = false;
    std::vector<std::pair<int, int>> values;
    std::map<QString, int> portOf;
    TSNMP_Info& request = O.RequestList();
    request.Clear();
    for (qsizetype i = 0; i < Indexes.size(); ++i) {
        if (!IndexPattern().match(Indexes[i].trimmed()).hasMatch()) {
            continue; // a gap or a text in the list: that port keeps its value
        }
        // The index is joined on directly, so Prefix must bring its own closing dot.
        const QString oid = Prefix + Indexes[i].trimmed();
        // For an index listed twice emplace keeps the first port; the later one gets no value.
        portOf.emplace(oid, FirstPort + static_cast<int>(i));
        request.Add(oid, QString(), SnmpInteger);
    }
    if (portOf.empty()) {
        return values;
    }
    // An answer with some objects missing still carries the others (and fails as a whole).
    O.Request(kObserverPduGet);
    for (const TSNMPObject& row : O.ResultRows()) {
        // Rows are matched by OID and not by position, since an answer may lack some of the
        // objects asked for.
        const auto at = portOf.find(row.Oid);
        bool number = false;
        const int value = row.Value.trimmed().toInt(&number);
        if (at != portOf.end() && row.ValueType == SnmpInteger && number) {
            values.emplace_back(at->second, value);
            Answered = true;
        }
    }
    return values;
}

TPortAdminStateMonitor::TPortAdminStateMonitor(TPortMonitorHooks Hooks, QObject* Parent)
    : QObject(Parent), FHooks(std::move(Hooks)), FObserver(std::make_unique<TNetDeviceObserver>()) {
    // Made disabled and enabled last: the handler uses the members above.
    FTimer = std::make_unique<TThread_Timer>(
        QStringLiteral("PortAdminStateMonitor"), TThreadPriority::tpNormal, [this](std::int64_t) { OnTimer(); }, true,
        FHooks.Interval, true, FHooks.Clock);
    FTimer->SetEnabled(true);
}

TPortAdminStateMonitor::~TPortAdminStateMonitor() {
    // The thread goes first (its running poll ends with the observer's answer), then the observer.
    FTimer->Stop();
    {
        std::lock_guard guard(FLock);
        FWatch = {};
    }
    FDevice = nullptr;
    FObserver.reset();
}

void TPortAdminStateMonitor::SetTimerEnabled(bool Enabled) {
    FTimer->SetEnabled(Enabled);
}

TWatchedDevice TPortAdminStateMonitor::Watched() const {
    // The lock is held only while copying, so a slow poll does not block SetDevice or
    // RefreshWatch.
    std::lock_guard guard(FLock);
    return FWatch;
}

// Reads the live device, so it may be called only where FDevice may be used. Target can come back
// empty and has to be tested before a poll dereferences it.
TWatchedDevice TPortAdminStateMonitor::Snapshot(const TKRODevice& Device) const {
    TWatchedDevice w;
    w.Generation = FGeneration;
    w.DeviceID = Device.DEVICE_ID;
    w.Target = ApplySNMPSettings(Device, FHooks.AgentPort);
    w.ModelCode = Device.ModelCode();
    w.AgentState = Device.AgentState();
    w.IKQGroup = Device.IsIKQModel();
    w.OwnSwitch = Device.IsTVEDevice();
    w.Chassis = Device.IsTVEDevice() && Device.IsBackboneModel();
    w.PoE = Device.SupportsPoE();
    w.PoEFirst = Device.ModelRecord().PoEFirst;
    w.PortCount = Device.GetPortCount();
    w.VersionEmpty = Device.Ver_OS().isEmpty();
    w.PortIndexes = Device.PortIndexNames;
    w.PoEIndexes = Device.PoEIndexNames;
    return w;
}

void TPortAdminStateMonitor::SetDevice(TKRODevice* Device) {
    // Setting the same device again keeps the generation, so answers still under way remain valid.
    if (Device == FDevice) {
        return;
    }
    FDevice = Device;
    // Raised before Snapshot, which copies the number, and also when the device is cleared, so
    // that outcomes of the former device no longer match in Apply.
    ++FGeneration;
    TWatchedDevice watch;
    if (Device != nullptr) {
        watch = Snapshot(*Device);
    }
    {
        std::lock_guard guard(FLock);
        FWatch = watch;
    }
    if (Device == nullptr || !watch.Target) {
        return; // none, or not connected: nothing is asked
    }
    // State 5 is enough to fetch the index lists, but PoEPoll insists on state 1, so in state 5
    // the first work brings no PoE values.
    const bool pollable = watch.AgentState == 1 || watch.AgentState == 5;
    if (!pollable || !watch.OwnSwitch || watch.Chassis || (!watch.PortIndexes.isEmpty() && !watch.PoE)) {
        return; // nothing to fetch and no PoE poll: the admin poll waits for the next tick
    }
    // The index fetch and the PoE walk may take long: they run on the observer, and so does the first PoE poll.
    FObserver->Post<TPollOutcome>([watch](TNetDeviceObserver& O) { return FirstWork(O, watch); }, this,
                                  [this](TPollOutcome Outcome) { Apply(Outcome); });
}

TPollOutcome TPortAdminStateMonitor::FirstWork(TNetDeviceObserver& O, const TWatchedDevice& Watch) {
    TPollOutcome out;
    out.Generation = Watch.Generation;
    out.DeviceID = Watch.DeviceID;
    if (!O.PointAt(*Watch.Target)) {
        return out;
    }
    // Fetched lists go into out for Apply to store, and into this local copy so that the PoE poll
    // below can use them at once.
    TWatchedDevice work = Watch;
    if (work.PortIndexes.isEmpty()) {
        QStringList list;
        O.GetPortIfIndexes(work.PortCount, true, false, list);
        // An empty answer leaves the outcome's list unset, so Apply does not overwrite or save
        // anything for it.
        if (!list.isEmpty()) {
            out.PortIndexes = list;
            work.PortIndexes = list;
        }
    }
    if (work.PoE && work.PoEIndexes.isEmpty()) {
        const QStringList list = WalkValues(O, QString::fromLatin1(kPethPsePortIndexOid));
        if (!list.isEmpty()) {
            out.PoEIndexes = list;
            work.PoEIndexes = list;
        }
    }
    PoEPoll(O, work, out);
    return out;
}

bool TPortAdminStateMonitor::AdminPollable(const TWatchedDevice& Watch) const {
    // Model codes up to and including 135 are polled; 136 is not.
    return !Closing(FHooks) && Watch.Generation != 0 && Watch.ModelCode <= kLastPolledModel && !Watch.Chassis;
}

void TPortAdminStateMonitor::OnTimer() {
    const TWatchedDevice watch = Watched();
    if (watch.Generation != 0 && watch.AgentState == 1 && watch.Target) {
        TPollOutcome out;
        out.Generation = watch.Generation;
        out.DeviceID = watch.DeviceID;
        // exchange returns the old value, so a poll already running makes this one skip. It must
        // stand last in the condition: taken before a failing AdminPollable, the flag would be set
        // and not released.
        if (AdminPollable(watch) && !FBusy.exchange(true)) {
            // The job holds references to locals of this handler, which relies on Call returning
            // only after the job has run.
            FObserver->Call([&watch, &out](TNetDeviceObserver& O) { AdminPoll(O, watch, out); });
            FBusy.store(false);
        }
        // Asked again here because the timer may have been disabled during the admin poll.
        if (FTimer->Enabled() && watch.PoE) {
            FObserver->Call([&watch, &out](TNetDeviceObserver& O) { PoEPoll(O, watch, out); });
        }
        // Handed over even when both polls were skipped, since Apply also renews the watched copy
        // for the next tick.
        FHandOver.Post([this, out = std::move(out)] { Apply(out); });
        return;
    }
    // Nothing to poll: take the device's state again, so that a device that comes up is polled at the next tick.
    FHandOver.Post([this] { RefreshWatch(); });
}

void TPortAdminStateMonitor::AdminPoll(TNetDeviceObserver& O, const TWatchedDevice& Watch, TPollOutcome& Out) {
    try {
        // The target as the device had it when the copy was made: a changed community or address counts now.
        if (!O.PointAt(*Watch.Target)) {
            return;
        }
        // The version is asked for only while the device has none. Being stored in Out before the
        // admin read, it is still delivered if that read throws.
        if (Watch.OwnSwitch && !Watch.Chassis && Watch.VersionEmpty) {
            Out.OSVersion = ReadOctetString(O, QString::fromLatin1(Watch.IKQGroup ? kVersionOidIKQ : kVersionOidOther));
        }
        bool answered = false;
        // The first entry of the port index list belongs to port 1.
        Out.Admin = ReadIndexedIntegers(O, QString::fromLatin1(kIfAdminStatusOid), Watch.PortIndexes, 1, answered);
    } catch (const std::exception&) {
        // A failed admin poll keeps the stored values; the next tick tries again.
    }
}

void TPortAdminStateMonitor::PoEPoll(TNetDeviceObserver& O, const TWatchedDevice& Watch, TPollOutcome& Out) {
    // The state test comes first and PointAt last, so an unsuitable device costs no request;
    // callers have already checked that Target is set.
    if (Watch.AgentState != 1 || !Watch.PoE || !O.PointAt(*Watch.Target)) {
        return;
    }
    bool answered = false;
    // Entries count from the model's first PoE port: with PoEFirst 9, the third entry is port 11.
    Out.PoE = ReadIndexedIntegers(O, PoEAdminOidPrefix(Watch.IKQGroup), Watch.PoEIndexes, Watch.PoEFirst, answered);
    Out.PoEPolled = answered;
}

void TPortAdminStateMonitor::Apply(const TPollOutcome& Outcome) {
    TKRODevice* device = FDevice;
    if (device == nullptr || Outcome.Generation != FGeneration) {
        // A dropped outcome is reported too, under the ID it was polled for, with false for not
        // applied.
        Q_EMIT Delivered(Outcome.DeviceID, false);
        return;
    }
    // One try spans all the steps: if saving an index list throws, the version and port values
    // after it are not stored, yet the refresh and the signals below still follow.
    try {
        if (Outcome.PortIndexes) {
            device->PortIndexNames = *Outcome.PortIndexes;
            if (FHooks.SaveSnmpIndex) {
                // The flag tells the lists apart: false for the port indexes, true for the PoE
                // indexes.
                FHooks.SaveSnmpIndex(*device, false);
            } else if (eDM() != nullptr && eDM()->Devices() != nullptr) {
                eDM()->Devices()->SaveSnmpIndex(*device, false);
            }
        }
        if (Outcome.PoEIndexes) {
            device->PoEIndexNames = *Outcome.PoEIndexes;
            if (FHooks.SaveSnmpIndex) {
                FHooks.SaveSnmpIndex(*device, true);
            } else if (eDM() != nullptr && eDM()->Devices() != nullptr) {
                eDM()->Devices()->SaveSnmpIndex(*device, true);
            }
        }
        if (Outcome.OSVersion) {
            device->SetOSVersion(*Outcome.OSVersion);
            if (!Outcome.OSVersion->isEmpty()) {
                if (FHooks.UpdateDeviceOSVersion) {
                    FHooks.UpdateDeviceOSVersion(device->DEVICE_ID, *Outcome.OSVersion);
                } else if (eDM() != nullptr && eDM()->Devices() != nullptr) {
                    eDM()->Devices()->UpdateDeviceOSVersion(device->DEVICE_ID, *Outcome.OSVersion);
                }
            }
        }
        for (const auto& [port, value] : Outcome.Admin) {
            device->SetPortAdminState(port, value);
        }
        for (const auto& [port, value] : Outcome.PoE) {
            device->SetPortPoEState(port, value);
        }
    } catch (const std::exception& e) {
        Report(QStringLiteral("Apply"), QString::fromStdString(e.what()));
    }
    // Comes after the values are stored, so the next poll sees the new index lists and does not
    // ask again for a version it already has.
    RefreshWatch();
    // Set only when at least one PoE value arrived, so a silent agent triggers no notice.
    if (Outcome.PoEPolled) {
        Q_EMIT PoEAdminValues();
        if (FHooks.Bus != nullptr) {
            FHooks.Bus->Post(&TConsoleBus::PoEAdminValues);
        }
    }
    Q_EMIT Delivered(device->DEVICE_ID, true);
}

void TPortAdminStateMonitor::RefreshWatch() {
    TWatchedDevice watch;
    if (FDevice != nullptr) {
        // Keeps the current generation, so polls under way stay valid. The copy is built before
        // the lock is taken, and the timer's thread waits only for the assignment.
        watch = Snapshot(*FDevice);
    }
    std::lock_guard guard(FLock);
    FWatch = watch;
}

void RegisterPortMonitor(TPortMonitorHooks Hooks) {
    // Replaces a monitor registered earlier, which stops its timer in its destructor once nobody
    // else holds it.
    ConsoleServices().PortMonitor = std::make_shared<TPortAdminStateMonitor>(std::move(Hooks));
}

} // namespace kro::console
