#pragma once
// The console's device observer: an SNMP agent and a pinger of the common library for one address at a time,
// with the reads that the console's views need (an interface's physical address, a subtree walk, the interface
// indexes of a switch's ports). The console's observers have no device of their own; their users point the
// agent at a device for each piece of work.
//
// All work with the agent and the pinger runs on the observer's worker thread, one job after the other, so the
// GUI thread never waits for a device and two users of a shared observer never mix their requests. A job's
// result comes back on the observer's own thread (the GUI thread) through the observer's hand-over queue, in the
// order of the jobs. No lock is held while a job talks to a device; destruction drops the jobs not yet started,
// joins the worker after the running one and drops the results not yet handed back.
//
// Locks: a user's critical section (Lock) may be held around calls that take the job queue's lock, never the other
// way round; the hand-over queue's lock is taken alone.

#include "common/CU_ThreadHandOver.h"
#include "common/U_SNMPv3.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
class TICMP;
}

namespace kro::console {

// PDU types of TNetDeviceObserver::Request and RequestAlt.
inline constexpr int kObserverPduGet = 160;
inline constexpr int kObserverPduGetNext = 161;
inline constexpr int kObserverPduSet = 163;

// ifPhysAddress of interface 3: what GetIfPhysAddress reads when no OID is given.
inline constexpr const char* kObserverDefaultPhysAddressOid = "1.3.6.1.2.1.2.2.1.6.3";

// A device as a job points the agent at it.
struct TObserverTarget {
    QString Host;
    int Port = 0;    // UDP port of the device's agent; 0: the programs' default
    int Version = 2; // 1, 2 (v2c) or 3
    QString CommunityR;
    QString CommunityW;
    std::shared_ptr<const TSNMPUserProfile> Profile; // the SNMPv3 user (version 3)
    int Timeout = 0;                                 // seconds; 0 leaves the agent's
};

class TNetDeviceObserver : public QObject {
    Q_OBJECT

public:
    using TJob = std::function<void(TNetDeviceObserver& Observer)>;
    using TRows = std::vector<TSNMPObject>;

    // An observer without a device: agent for the default agent port with no host, pinger with a time-out of
    // 2000 ms and 32 bytes of payload, and the worker thread. Lives on the thread that creates it.
    explicit TNetDeviceObserver(QObject* Parent = nullptr);
    ~TNetDeviceObserver() override;
    TNetDeviceObserver(const TNetDeviceObserver&) = delete;
    TNetDeviceObserver& operator=(const TNetDeviceObserver&) = delete;

    // The users' critical section; never held by the observer while it talks to a device. A thread that may
    // still call the observer while its owner destroys it (a view's timer thread) holds it around its calls:
    // destruction drops the jobs not yet started, joins the worker and then waits for the section.
    void Lock();
    void Unlock();

    // ---- Any thread

    // Queues Job for the worker, behind the jobs before it. False, with Job dropped, once the observer stops.
    bool Post(TJob Job);
    // Runs Job on the worker and then Done with its result on the observer's thread, unless Context (an object
    // of that thread; null for none) is gone by then or the observer is destroyed first.
    template <class R>
    bool Post(std::function<R(TNetDeviceObserver&)> Job, QObject* Context, std::function<void(R)> Done) {
        const bool withContext = Context != nullptr;
        QPointer<QObject> guard(Context);
        return Post([job = std::move(Job), withContext, guard, done = std::move(Done)](TNetDeviceObserver& O) mutable {
            auto result = std::make_shared<R>(job(O));
            // The guard and Done go along with the result, so the worker keeps nothing that watches the Context
            // once the result is handed over: the Context's thread alone ends their lives.
            O.Deliver([withContext, guard = std::move(guard), done = std::move(done), result] {
                if (!withContext || guard) {
                    done(*result);
                }
            });
        });
    }
    // Runs Job on the worker and waits for it: for threads other than the GUI thread (a timer thread of a view).
    // On the worker itself Job runs at once. False when it did not run (the observer stops).
    bool Call(const TJob& Job);

    // The operations below, each as one job pointed at Target, with the result handed to Done as above.
    bool GetIfPhysAddressAsync(const TObserverTarget& Target, const QString& Oid, QObject* Context,
                               std::function<void(const QString& Text)> Done);
    bool GetPortIfIndexesAsync(const TObserverTarget& Target, int Count, bool OwnSwitch, bool NoWalk, QObject* Context,
                               std::function<void(int Result, const QStringList& Indexes)> Done);
    bool WalkAsync(const TObserverTarget& Target, const QString& Oid, QObject* Context,
                   std::function<void(bool Ok, const TRows& Rows)> Done);
    // Request (Alt false) or RequestAlt (Alt true) of Objects.
    bool RequestAsync(const TObserverTarget& Target, int PduType, const TRows& Objects, bool Alt, QObject* Context,
                      std::function<void(bool Ok, const TRows& Rows)> Done);
    // One echo to Host: 0 when answered, else the pinger's outcome code.
    bool PingAsync(const QString& Host, QObject* Context, std::function<void(int Code)> Done);

    // True once destruction began: long jobs stop between requests.
    bool Stopping() const { return FStopping.load(); }
    // True on the worker thread.
    bool OnWorker() const;

    // ---- On the worker only (inside a job); elsewhere they log and do nothing

    TSimpleSNMPAgent& Agent() { return *FAgent; }
    // The agent's request and result lists (the result list holds the OIDs and values of the last answer).
    TSNMP_Info& RequestList() { return FAgent->RequestInfo(); }
    TSNMP_Info& ResultList() { return FAgent->ResultInfo(); }
    // A copy of the result list's rows (OID, value, type, octets).
    TRows ResultRows() const;
    // Interface indexes of the ports, filled by the users (a device's port index list).
    QStringList& PortIfIndexList() { return FPortIfIndexes; }
    // The interface count that the last GetPortIfIndexes read.
    int IfCount() const { return FIfCount; }

    // Points the agent and the pinger at Host.
    void SetHostIP(const QString& Host);
    // Points the agent at a device: host, port, version, communities or SNMPv3 user, time-out.
    bool PointAt(const TObserverTarget& Target);
    // Sends the request list (PDU type 160 get, 161 get-next, 163 set); true on success.
    bool Request(int PduType);
    // The same through the agent's query, which gives empty values for missing objects.
    bool RequestAlt(int PduType);
    // Walks the subtree under Oid (5 s per request, no row limit) into the result list.
    bool Walk(const QString& Oid);
    // The first value of a get of Oid (ifPhysAddress of interface 3 when empty); empty when the get fails.
    void GetIfPhysAddress(const QString& Oid, QString& Text);
    // Interface indexes of a device's ports into List, in walk order: for the maker's own switches those of the
    // port-name table whose names begin with a port prefix, for others those of ifType 6 (at most Count when
    // Count >= 0). NoWalk stops after ifNumber. Answers the number of ports found, or ifNumber (last known when
    // the get fails) when no walk ran or it failed.
    int GetPortIfIndexes(int Count, bool OwnSwitch, bool NoWalk, QStringList& List);
    // One echo to the pinger's host: 0 when answered, else the outcome code.
    int Ping();

private:
    bool Send(int PduType, bool Alt, const char* Operation);
    bool CheckWorker(const char* Operation) const;
    void Log(const char* Operation, const QString& Message) const;
    // Hands Work to the observer's thread, behind the results handed over before it.
    void Deliver(std::function<void()> Work);
    void Run();

    std::mutex FUserLock;

    std::unique_ptr<TSimpleSNMPAgent> FAgent;
    std::unique_ptr<TICMP> FPinger; // null when no ICMP socket could be opened (logged)
    QStringList FPortIfIndexes;
    int FIfCount = 0;

    // The job queue; its lock is held only to move jobs in and out.
    std::mutex FQueueLock;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    std::atomic<bool> FStopping{false};
    std::atomic<std::thread::id> FWorkerId; // set by the worker itself before its first job
    TThreadHandOver FResults;               // the jobs' results on their way to the observer's thread
    std::thread FWorker;                    // last: started once everything above exists
};

} // namespace kro::console
