#pragma once
// Timers that run their handler on a named worker thread of their own: TSimpleThreadTimer calls a handler
// about every 20 ms; TThread_Timer calls its handler every Interval seconds with the local time stamp
// (GetLocalTime64 of CU_DateUtils). The server runs all of its periodic work on them.

#include "common/CU_DateUtils.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kro {

// The handler of a TThread_Timer: the local time stamp of the tick (whole seconds since 1899-12-30).
using TOnThreadTimerEvent = std::function<void(std::int64_t Time64)>;
// A message event for the users of the timers; no timer raises it.
using TOn_DebugMsgEvent = std::function<void(const QString& sMsg)>;

enum class TThreadPriority : std::uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

// Where a TThread_Timer reads the time. Runs are due on the steady clock, so that a change of the wall clock
// neither silences a timer nor makes it fire early; the handler still gets the wall-clock stamp.
class TTimerClock {
public:
    virtual ~TTimerClock() = default;
    // Whole seconds of a clock that never goes back.
    virtual std::int64_t SteadySeconds() = 0;
    // The stamp handed to the handler: GetLocalTime64.
    virtual std::int64_t LocalTime64() = 0;
    // How long a timer may sleep before SteadySeconds can have moved on. Clocks that are moved by hand keep the
    // short default; the system clock sleeps to its next second, so idle timers cost next to nothing.
    virtual std::chrono::milliseconds UntilNextSecond() { return std::chrono::milliseconds(20); }
};

// The clocks of the system.
std::shared_ptr<TTimerClock> SystemTimerClock();

namespace detail {

// The worker thread of a timer: named after the timer (cut to the system's 15 bytes), stopped and joined by
// its owner. Stopping from the worker itself (a handler that stops or frees its own timer) only asks it to
// end; the loop then leaves without touching its timer again.
class TimerWorker {
public:
    struct Control {
        std::mutex Lock;
        std::condition_variable Wake;
        // Written under Lock; atomic as well because the steady-clock wait of the timer thread re-takes Lock
        // inside a call that ThreadSanitizer cannot follow.
        std::atomic<bool> Terminated{false};
        std::atomic<bool> Abandoned{false};  // the timer was freed from inside its own handler
        std::atomic<std::thread::id> Worker; // set by the thread itself before anything else
    };
    using Body = std::function<void(const std::shared_ptr<Control>&)>;

    TimerWorker() = default;
    ~TimerWorker() { Release(); }
    TimerWorker(const TimerWorker&) = delete;
    TimerWorker& operator=(const TimerWorker&) = delete;

    // Starts the thread, unless it was started before or a stop was asked: a timer created disabled starts it when
    // first enabled, so that timers that are never enabled (the server's unused device slots) hold no thread.
    void Start(const QString& Name, TThreadPriority Priority, Body Run);
    // Asks the thread to end and waits for it (unless called on the thread itself). Safe to call again.
    void Stop();
    // Stop for the owner's destructor: on the thread itself the thread is let go and told that its timer is gone.
    void Release();
    bool Terminated() const;
    // For code that runs a handler: once the handler returns, the worker may be gone with its timer.
    std::shared_ptr<Control> SharedControl() const { return FControl; }

    // Sleeps up to Period or until termination is asked; false once it is.
    static bool Sleep(Control& Ctl, std::chrono::milliseconds Period);
    // Sleeps until Enabled holds or termination is asked, without waking in between; false once termination is
    // asked. Whoever sets Enabled calls Wake after it.
    static bool WaitEnabled(Control& Ctl, const std::atomic<bool>& Enabled);
    // Wakes a thread in WaitEnabled to look at its flag again.
    void Wake();

private:
    bool OnWorker() const { return FControl->Worker.load() == std::this_thread::get_id(); }
    void RequestStop();

    std::shared_ptr<Control> FControl = std::make_shared<Control>();
    // Lock order: FJoinLock, FStartLock, Control::Lock.
    // Held by a stop across its join: two threads stopping at once must not both join, and the second waits for
    // the first's join. Start never takes it (a handler may enable its timer while another thread stops it).
    std::mutex FJoinLock;
    // Guards FThread and FStarted, never across a wait: a stop takes the thread only once a start under way has
    // made it, and a start after the stop sees it asked.
    std::mutex FStartLock;
    std::thread FThread;
    std::atomic<bool> FStarted{false}; // written under FStartLock
};

} // namespace detail

// Calls OnTick with the timer as sender about every 20 ms while enabled, after calling OnStart once when the
// thread begins; while disabled the thread sleeps until it is enabled. A handler's exception is dropped and the loop
// goes on. The destructor stops and joins.
class TSimpleThreadTimer {
public:
    using TNotifyEvent = std::function<void(TSimpleThreadTimer& Sender)>;

    TSimpleThreadTimer(const QString& Name, TNotifyEvent OnTick, TNotifyEvent OnStart, bool StartDisabled);
    ~TSimpleThreadTimer();
    TSimpleThreadTimer(const TSimpleThreadTimer&) = delete;
    TSimpleThreadTimer& operator=(const TSimpleThreadTimer&) = delete;

    const QString& Name() const { return FName; }
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool Value) {
        FEnabled.store(Value);
        if (Value) {
            FWorker.Wake();
        }
    }
    // May be replaced at any time, also from inside the handler; the next tick uses the new one.
    void SetOnTick(TNotifyEvent Handler);
    // Ends the thread and waits for it; from inside a handler it only asks the loop to end.
    void Stop() { FWorker.Stop(); }

private:
    void Execute(const std::shared_ptr<detail::TimerWorker::Control>& Ctl);

    QString FName;
    std::mutex FHandlerLock;
    TNotifyEvent FOnTick;
    TNotifyEvent FOnStart;
    std::atomic<bool> FEnabled;
    detail::TimerWorker FWorker;
};

// Calls OnTimer every Interval seconds while Enabled (an Interval of 0 or less: every second), at most once
// per second, with the local time stamp of the tick. The next run is due Interval seconds after the second in
// which the previous one started; missed runs are not made up. A handler's exception is dropped, and the next
// run is still due Interval seconds later. While disabled the thread sleeps until it is enabled. Created running, or
// created disabled with no thread until it is first enabled; the destructor stops and joins the thread. A descendant
// whose handler uses the descendant's own members creates the timer disabled and enables it at the end of its
// constructor, and calls Stop first thing in its destructor.
class TThread_Timer {
public:
    TThread_Timer(const QString& Name, TThreadPriority Priority, TOnThreadTimerEvent OnTimer, bool DelayFirst,
                  int Interval, bool StartDisabled, std::shared_ptr<TTimerClock> Clock = nullptr);
    virtual ~TThread_Timer();
    TThread_Timer(const TThread_Timer&) = delete;
    TThread_Timer& operator=(const TThread_Timer&) = delete;

    const QString& Name() const { return FName; }
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool Value);
    int Interval() const { return FInterval.load(); }
    // Takes effect after the next run.
    void SetInterval(int Value) { FInterval.store(Value); }
    TOnThreadTimerEvent OnTimer() const;
    // May be replaced at any time, also from inside the handler.
    void SetOnTimer(TOnThreadTimerEvent Handler);

    // Ends the thread and waits for it; returns at once when it has ended already. From inside the handler it
    // only asks the loop to end.
    void Stop() { FWorker.Stop(); }

protected:
    // The due rule, with the current steady second.
    void CheckTime(std::int64_t Now);
    // Calls OnTimer with the time stamp of the tick.
    void DoTimer();

private:
    void Execute(const std::shared_ptr<detail::TimerWorker::Control>& Ctl);
    void StartWorker();

    QString FName;
    TThreadPriority FPriority;
    std::shared_ptr<TTimerClock> FClock;
    mutable std::mutex FHandlerLock;
    TOnThreadTimerEvent FOnTimer;
    std::atomic<int> FInterval;
    std::atomic<bool> FEnabled;
    // Loop state, touched only by the timer's thread once it runs.
    std::int64_t FNextDue = 0;
    std::int64_t FLastTime = 0;  // steady second of the latest pass
    std::int64_t FLastStamp = 0; // its local time stamp
    detail::TimerWorker FWorker;
};

} // namespace kro
