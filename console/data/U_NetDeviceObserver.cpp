/*
 * Runs SNMP requests and pings for one device at a time on a private worker thread and hands the
 * answers back to the thread that owns the object. The asynchronous calls wrap their work in a job
 * and queue it; Run takes the jobs off in order. An SNMP job first points the agent at its device
 * with PointAt, then runs one operation and copies what it needs from the result. The operations
 * share the agent's request and result lists, so an answer must be read before the next operation
 * starts. Exceptions that the agent or the pinger throws during an operation are logged there and
 * become a failed result.
 */
#include "console/data/U_NetDeviceObserver.h"

#include "common/LumaICMP.h"
#include "common/U_ExceptionLog.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <future>

namespace kro::console {

namespace {

// The agent's wait value of a plain walk and of the port walks, in seconds.
constexpr int kWalkWait = 5;
constexpr int kPortWalkWait = 10;

// ifNumber with its instance 0, as a get needs it; the two columns below carry no instance because
// they are walked.
const QString kIfNumberOid = QStringLiteral("1.3.6.1.2.1.2.1.0");
// ifType: each row's OID is this column followed by the interface index, which GetPortIfIndexes
// reads back from the last part.
const QString kIfTypeColumn = QStringLiteral("1.3.6.1.2.1.2.2.1.3");
// The maker's port-name table.
const QString kPortNameColumn = QStringLiteral("1.3.6.1.4.1.59046.1.3.2.1.1.1.2");
// ifType ethernetCsmacd.
const QString kEthernetType = QStringLiteral("6");

// Names of the port-name table that are ports: the first two characters, compared exactly.
bool IsPortName(const QString& Name) {
    static const QStringList prefixes{QStringLiteral("fe"), QStringLiteral("ge"), QStringLiteral("xe"),
                                      QStringLiteral("xl"), QStringLiteral("up")};
    // A name shorter than two characters comes back whole and matches no prefix. "ge1" gives "ge"
    // and passes, "GE1" does not.
    const QString head = Name.left(2);
    return prefixes.contains(head, Qt::CaseSensitive);
}

// The agent's action of a PDU type; 0 for none.
int ActionOf(int PduType) {
    // Send tests for the 0 and refuses such a type before the agent is asked for anything.
    switch (PduType) {
    case kObserverPduGet:
        return kSnmpActionGet;
    case kObserverPduGetNext:
        return kSnmpActionGetNext;
    case kObserverPduSet:
        return kSnmpActionSet;
    default:
        return 0;
    }
}

} // namespace

TNetDeviceObserver::TNetDeviceObserver(QObject* Parent) : QObject(Parent) {
    // The agent starts without a host, so a job has to call PointAt before its first request.
    FAgent = std::make_unique<TSimpleSNMPAgent>(QString(), SNMPAgentDefaults().Port, nullptr);
    FAgent->SetUserProfile(nullptr);
    try {
        FPinger = std::make_unique<TICMP>();
        FPinger->SetTimeout(2000);
        FPinger->SetDataSize(32);
    } catch (const std::exception& e) {
        // The observer still serves SNMP; every ping then fails.
        Log("Create", QStringLiteral("no pinger: %1").arg(QString::fromStdString(e.what())));
    }
    FWorker = std::thread([this] { Run(); });
}

// The order matters: refuse new jobs, drop the queued ones, join the worker, wait for the users'
// section, and only then free the pinger and the agent, which the running job may use until the
// join.
TNetDeviceObserver::~TNetDeviceObserver() {
    std::deque<TJob> dropped;
    {
        std::lock_guard lock(FQueueLock);
        // Set under the queue lock, so the worker cannot miss it between testing its wait
        // condition and going to sleep, and Post cannot add a job after the swap.
        FStopping.store(true);
        // The jobs are moved out here and destroyed after the lock is released, since destroying
        // one can run destructors of whatever it captured.
        dropped.swap(FJobs);
    }
    FWake.notify_all();
    // Waiting callers of Call learn from their broken promise that their job will not run.
    dropped.clear();
    if (FWorker.joinable()) {
        // Waits for the job that is running, which may itself be waiting for a device.
        FWorker.join();
    }
    // A user in the middle of its own critical section finishes before the agent goes.
    std::lock_guard lock(FUserLock);
    FPinger.reset();
    FAgent.reset();
}

void TNetDeviceObserver::Lock() {
    FUserLock.lock();
}

void TNetDeviceObserver::Unlock() {
    FUserLock.unlock();
}

void TNetDeviceObserver::Log(const char* Operation, const QString& Message) const {
    WriteExceptionLog(LogError, QStringLiteral("TNetDeviceObserver.%1").arg(QString::fromLatin1(Operation)), Message);
}

// ---- The worker

void TNetDeviceObserver::Run() {
    // Stored before the first job, so OnWorker is true inside every job. Until then it holds the
    // default id, which matches no running thread.
    FWorkerId.store(std::this_thread::get_id());
    // Linux takes at most 15 characters here; a longer name is refused and the thread keeps its
    // old one.
    pthread_setname_np(pthread_self(), "KRONetObserver");
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(FQueueLock);
            // The condition covers spurious wake-ups as well as a job posted before the worker
            // began to wait.
            FWake.wait(lock, [this] { return FStopping.load() || !FJobs.empty(); });
            // Stopping wins over queued jobs: they are left to the destructor and do not run.
            if (FStopping.load()) {
                return;
            }
            // The job is moved out and the lock released before it runs, so Post never waits for a
            // device.
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        // An exception leaving the thread function would end the program; caught here, it costs
        // only this job and the next one still runs.
        try {
            job(*this);
        } catch (const std::exception& e) {
            Log("Run", QString::fromStdString(e.what()));
        } catch (...) {
            Log("Run", QStringLiteral("unknown exception"));
        }
    }
}

bool TNetDeviceObserver::OnWorker() const {
    return FWorkerId.load() == std::this_thread::get_id();
}

bool TNetDeviceObserver::CheckWorker(const char* Operation) const {
    if (OnWorker()) {
        return true;
    }
    Log(Operation, QStringLiteral("called outside the observer's worker; ignored"));
    return false;
}

// The stop flag is tested under the same lock that the destructor takes for its swap. A job is
// therefore either queued in time to be dropped there or refused here, and never left behind in
// the queue.
bool TNetDeviceObserver::Post(TJob Job) {
    if (!Job) {
        return false;
    }
    {
        std::lock_guard lock(FQueueLock);
        if (FStopping.load()) {
            return false;
        }
        FJobs.push_back(std::move(Job));
    }
    FWake.notify_one();
    return true;
}

bool TNetDeviceObserver::Call(const TJob& Job) {
    if (!Job) {
        return false;
    }
    // Queueing from the worker would deadlock, because it would wait for a job that only it can
    // run. An exception of Job passes straight to the calling job here.
    if (OnWorker()) {
        Job(*this);
        return true;
    }
    // Shared, because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    // The future has to be taken before the promise is moved into the job below.
    std::future<void> finished = done->get_future();
    // The job holds the only reference to the promise, so that dropping the job breaks it.
    if (!Post([done = std::move(done), &Job](TNetDeviceObserver& O) {
            try {
                // Job is captured by reference, which holds because Call does not return before
                // the promise is kept or broken.
                Job(O);
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        })) {
        return false;
    }
    try {
        // A job dropped by the destruction breaks the promise.
        finished.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    } catch (const std::exception& e) {
        // The job ran but threw: its message is logged, and the caller gets false as for a job
        // that did not run.
        Log("Call", QString::fromStdString(e.what()));
        return false;
    }
}

void TNetDeviceObserver::Deliver(std::function<void()> Work) {
    // The worker is joined before this object goes, so the hand-over still exists; it drops what it still holds
    // when the object is destroyed.
    FResults.Post(std::move(Work));
}

// ---- Jobs of the views

bool TNetDeviceObserver::GetIfPhysAddressAsync(const TObserverTarget& Target, const QString& Oid, QObject* Context,
                                               std::function<void(const QString&)> Done) {
    // Target and Oid are copied into the job, which runs after this call has returned. Done is
    // also called for a refused target, with an empty text.
    return Post<QString>(
        [Target, Oid](TNetDeviceObserver& O) {
            QString text;
            if (O.PointAt(Target)) {
                O.GetIfPhysAddress(Oid, text);
            }
            return text;
        },
        Context, [done = std::move(Done)](QString Text) { done(Text); });
}

bool TNetDeviceObserver::GetPortIfIndexesAsync(const TObserverTarget& Target, int Count, bool OwnSwitch, bool NoWalk,
                                               QObject* Context, std::function<void(int, const QStringList&)> Done) {
    struct Outcome {
        int Result = 0;
        QStringList Indexes;
    };
    return Post<Outcome>(
        [Target, Count, OwnSwitch, NoWalk](TNetDeviceObserver& O) {
            Outcome out;
            if (O.PointAt(Target)) {
                out.Result = O.GetPortIfIndexes(Count, OwnSwitch, NoWalk, out.Indexes);
            } else {
                // A refused target reports the interface count last read, with an empty index
                // list.
                out.Result = O.IfCount();
            }
            return out;
        },
        Context, [done = std::move(Done)](Outcome Out) { done(Out.Result, Out.Indexes); });
}

namespace {
// Result of the walk and request jobs; the defaults stand for a target that PointAt refused.
struct RowsOutcome {
    bool Ok = false;
    TNetDeviceObserver::TRows Rows;
};
} // namespace

bool TNetDeviceObserver::WalkAsync(const TObserverTarget& Target, const QString& Oid, QObject* Context,
                                   std::function<void(bool, const TRows&)> Done) {
    return Post<RowsOutcome>(
        [Target, Oid](TNetDeviceObserver& O) {
            RowsOutcome out;
            if (O.PointAt(Target)) {
                out.Ok = O.Walk(Oid);
                // Copied while still on the worker, since the next job reuses the result list. The
                // copy is made even when the walk failed, so Done should look at Ok first.
                out.Rows = O.ResultRows();
            }
            return out;
        },
        Context, [done = std::move(Done)](RowsOutcome Out) { done(Out.Ok, Out.Rows); });
}

bool TNetDeviceObserver::RequestAsync(const TObserverTarget& Target, int PduType, const TRows& Objects, bool Alt,
                                      QObject* Context, std::function<void(bool, const TRows&)> Done) {
    return Post<RowsOutcome>(
        [Target, PduType, Objects, Alt](TNetDeviceObserver& O) {
            RowsOutcome out;
            if (O.PointAt(Target)) {
                TSNMP_Info& request = O.RequestList();
                // The request list outlives a job; without clearing it, the objects of an earlier
                // request would be sent again.
                request.Clear();
                for (const TSNMPObject& object : Objects) {
                    request.Add(object);
                }
                out.Ok = Alt ? O.RequestAlt(PduType) : O.Request(PduType);
                out.Rows = O.ResultRows();
            }
            return out;
        },
        Context, [done = std::move(Done)](RowsOutcome Out) { done(Out.Ok, Out.Rows); });
}

bool TNetDeviceObserver::PingAsync(const QString& Host, QObject* Context, std::function<void(int)> Done) {
    return Post<int>(
        [Host](TNetDeviceObserver& O) {
            // This moves the agent to Host too, but leaves its port, version and communities as
            // they were.
            O.SetHostIP(Host);
            return O.Ping();
        },
        Context, [done = std::move(Done)](int Code) { done(Code); });
}

// ---- Operations on the worker

TNetDeviceObserver::TRows TNetDeviceObserver::ResultRows() const {
    TRows rows;
    if (!CheckWorker("ResultRows")) {
        return rows;
    }
    const TSNMP_Info& result = FAgent->ResultInfo();
    // OIDs and values are counted separately; the smaller count keeps the index valid for both.
    const int count = std::min(result.OidCount(), result.GetCount());
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            TSNMPObject{result.GetOid(i), result.GetValue(i), result.GetValueType(i), result.GetValueBytes(i)});
    }
    return rows;
}

void TNetDeviceObserver::SetHostIP(const QString& Host) {
    if (!CheckWorker("SetHostIP")) {
        return;
    }
    try {
        FAgent->SetHostIP(Host);
    } catch (const std::exception& e) {
        Log("SetHostIP", QStringLiteral("%1: %2").arg(Host, QString::fromStdString(e.what())));
    }
    if (FPinger) {
        FPinger->SetHost(Host);
    }
}

bool TNetDeviceObserver::PointAt(const TObserverTarget& Target) {
    if (!CheckWorker("PointAt")) {
        return false;
    }
    // Version and port are checked before the agent is touched, so a target refused here leaves it
    // pointed where it was.
    if (Target.Version < 1 || Target.Version > 3) {
        Log("PointAt", QStringLiteral("%1: no SNMP version %2").arg(Target.Host).arg(Target.Version));
        return false;
    }
    if (Target.Port < 0 || Target.Port > 65535) {
        Log("PointAt", QStringLiteral("%1: no UDP port %2").arg(Target.Host).arg(Target.Port));
        return false;
    }
    try {
        // The profile decides between SNMPv3 and SNMPv2c; version 1 is set over it.
        FAgent->SetUserProfile(Target.Version == 3 ? Target.Profile : nullptr);
        FAgent->SetSNMPVersion(Target.Version);
        // Port 0 passes the range check above and is replaced by the default here.
        FAgent->SetHostPort(Target.Port > 0 ? Target.Port : SNMPAgentDefaults().Port);
        FAgent->SetCommunityR(Target.CommunityR);
        FAgent->SetCommunityW(Target.CommunityW);
        if (Target.Timeout > 0) {
            FAgent->SetTimeout(Target.Timeout);
        }
    } catch (const std::exception& e) {
        Log("PointAt", QStringLiteral("%1: %2").arg(Target.Host, QString::fromStdString(e.what())));
        return false;
    }
    SetHostIP(Target.Host);
    return true;
}

// Common path of Request and RequestAlt; Operation is the name under which failures are logged.
bool TNetDeviceObserver::Send(int PduType, bool Alt, const char* Operation) {
    if (!CheckWorker(Operation)) {
        return false;
    }
    const int action = ActionOf(PduType);
    if (action == 0) {
        Log(Operation, QStringLiteral("no PDU type %1").arg(PduType));
        return false;
    }
    try {
        return Alt ? FAgent->SendQuery(action) : FAgent->SendRequest(action);
    } catch (const std::exception& e) {
        Log(Operation, QStringLiteral("%1: %2").arg(FAgent->HostIP(), QString::fromStdString(e.what())));
        return false;
    }
}

bool TNetDeviceObserver::Request(int PduType) {
    return Send(PduType, false, "Request");
}

bool TNetDeviceObserver::RequestAlt(int PduType) {
    return Send(PduType, true, "RequestAlt");
}

bool TNetDeviceObserver::Walk(const QString& Oid) {
    if (!CheckWorker("Walk")) {
        return false;
    }
    try {
        return FAgent->Walk(Oid, 0, kWalkWait, true);
    } catch (const std::exception& e) {
        // The agent logs what it did not expect; a silent device is the usual reason.
        Log("Walk", QStringLiteral("%1 %2: %3").arg(FAgent->HostIP(), Oid, QString::fromStdString(e.what())));
        return false;
    }
}

void TNetDeviceObserver::GetIfPhysAddress(const QString& Oid, QString& Text) {
    Text.clear();
    if (!CheckWorker("GetIfPhysAddress")) {
        return;
    }
    TSNMP_Info& request = FAgent->RequestInfo();
    request.Clear();
    request.Add(Oid.isEmpty() ? QString::fromLatin1(kObserverDefaultPhysAddressOid) : Oid, QString(), SnmpInteger);
    if (Request(kObserverPduGet) && FAgent->ResultInfo().GetCount() > 0) {
        Text = FAgent->ResultInfo().GetValue(0);
    }
}

// Works in two steps on the same result list: a get of ifNumber, then a walk whose rows are
// filtered down to ports.
int TNetDeviceObserver::GetPortIfIndexes(int Count, bool OwnSwitch, bool NoWalk, QStringList& List) {
    List.clear();
    if (!CheckWorker("GetPortIfIndexes")) {
        return FIfCount;
    }
    int result = FIfCount;
    // These are references to the agent's own lists, so answer shows the ifNumber reply first and
    // the walked rows later.
    TSNMP_Info& answer = FAgent->ResultInfo();
    TSNMP_Info& request = FAgent->RequestInfo();
    request.Clear();
    request.Add(kIfNumberOid, QString(), SnmpInteger);
    if (Request(kObserverPduGet) && answer.GetCount() > 0) {
        result = answer.GetValueAsInteger(0);
        // Updated only by a successful get, so a silent device still yields the last known count.
        FIfCount = result;
    }
    if (NoWalk || Stopping()) {
        return result;
    }
    bool ok = false;
    try {
        ok = FAgent->Walk(OwnSwitch ? kPortNameColumn : kIfTypeColumn, 0, kPortWalkWait, true);
    } catch (const std::exception& e) {
        Log("GetPortIfIndexes", QStringLiteral("%1: %2").arg(FAgent->HostIP(), QString::fromStdString(e.what())));
    }
    if (!ok) {
        return result;
    }
    // The rows that are not ports leave the result list, which then holds the ports in walk order.
    for (int i = std::min(answer.OidCount(), answer.GetCount()) - 1; i >= 0; --i) {
        // Going from the end keeps the lower indexes valid when a row is deleted.
        const QString& value = answer.GetValue(i);
        // For own switches the value is a name, so "xe1" stays and "lo0" goes; for others it is
        // the ifType, so "6" stays and "24" goes.
        if (OwnSwitch ? !IsPortName(value) : value != kEthernetType) {
            answer.Delete(i);
        }
    }
    const int ports = std::min(answer.OidCount(), answer.GetCount());
    for (int i = 0; i < ports; ++i) {
        // The OID 1.3.6.1.2.1.2.2.1.3.7 gives the interface index "7".
        const QStringList parts = answer.GetOid(i).split(QLatin1Char('.'));
        if (parts.size() > 2) {
            List.append(parts.last());
        }
    }
    // Only the list is cut, not the returned number: with 28 ports found and Count 24, List has 24
    // entries and the result is 28. A negative Count sets no limit.
    if (!OwnSwitch && Count >= 0) {
        while (List.size() > Count) {
            List.removeLast();
        }
    }
    return ports;
}

// A missing pinger, an exception and a call off the worker all answer IP_GENERAL_FAILURE; the log
// tells the last two apart.
int TNetDeviceObserver::Ping() {
    if (!CheckWorker("Ping")) {
        return IP_GENERAL_FAILURE;
    }
    if (!FPinger) {
        return IP_GENERAL_FAILURE;
    }
    try {
        return FPinger->Ping();
    } catch (const std::exception& e) {
        Log("Ping", QStringLiteral("%1: %2").arg(FPinger->Host(), QString::fromStdString(e.what())));
        return IP_GENERAL_FAILURE;
    }
}

} // namespace kro::console
