#include "common/ThreadTimer.h"

#include <algorithm>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kro {

namespace {

constexpr std::chrono::milliseconds kEnabledPoll{20};

class SystemClock final : public TTimerClock {
public:
    std::int64_t SteadySeconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t LocalTime64() override { return GetLocalTime64(); }
    std::chrono::milliseconds UntilNextSecond() override {
        using namespace std::chrono;
        const auto now = steady_clock::now().time_since_epoch();
        const auto next = duration_cast<seconds>(now) + seconds(1);
        // A millisecond past the boundary, so the wake-up reads the new second.
        return std::clamp(duration_cast<milliseconds>(next - now) + milliseconds(1), milliseconds(1),
                          milliseconds(1001));
    }
};

// The system keeps 15 bytes of a thread name; cut at a character boundary.
QByteArray ThreadName(const QString& Name) {
    QByteArray bytes = Name.toUtf8();
    qsizetype cut = std::min<qsizetype>(bytes.size(), 15);
    while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    bytes.truncate(cut);
    return bytes;
}

// Nice values for the seven levels. Raising above normal needs CAP_SYS_NICE; without it the thread simply runs
// at normal priority, which is what the programs ask for anyway.
int NiceOf(TThreadPriority Priority) {
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    return kNice[static_cast<int>(Priority)];
}

} // namespace

std::shared_ptr<TTimerClock> SystemTimerClock() {
    static const std::shared_ptr<TTimerClock> clock = std::make_shared<SystemClock>();
    return clock;
}

namespace detail {

void TimerWorker::Start(const QString& Name, TThreadPriority Priority, Body Run) {
    if (FStarted.load()) {
        return; // every enable after the first, among them a handler's own
    }
    std::lock_guard lock(FStartLock);
    if (FStarted.load() || Terminated()) {
        return;
    }
    const QByteArray name = ThreadName(Name);
    const int nice = NiceOf(Priority);
    FThread = std::thread([ctl = FControl, name, nice, run = std::move(Run)] {
        ctl->Worker.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), name.constData());
        if (nice != 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
        }
        run(ctl);
    });
    // Only once the thread is made: a start that failed (the system had no thread to give) is tried again at the
    // next enable instead of leaving the timer without one for good.
    FStarted.store(true);
}

void TimerWorker::RequestStop() {
    {
        std::lock_guard lock(FControl->Lock);
        FControl->Terminated.store(true);
    }
    FControl->Wake.notify_all();
}

void TimerWorker::Stop() {
    RequestStop();
    if (OnWorker()) {
        return; // the loop ends when the handler returns
    }
    std::lock_guard join(FJoinLock);
    std::thread thread;
    {
        std::lock_guard start(FStartLock);
        thread = std::move(FThread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void TimerWorker::Release() {
    if (OnWorker()) {
        // Freed from inside its own handler: the thread cannot wait for itself. It ends as soon as the handler
        // returns and no longer touches the timer.
        FControl->Abandoned.store(true);
        RequestStop();
        std::lock_guard start(FStartLock);
        if (FThread.joinable()) {
            FThread.detach();
        }
        return;
    }
    Stop();
}

bool TimerWorker::Terminated() const {
    std::lock_guard lock(FControl->Lock);
    return FControl->Terminated.load();
}

bool TimerWorker::Sleep(Control& Ctl, std::chrono::milliseconds Period) {
    std::unique_lock lock(Ctl.Lock);
    return !Ctl.Wake.wait_for(lock, Period, [&Ctl] { return Ctl.Terminated.load(); });
}

bool TimerWorker::WaitEnabled(Control& Ctl, const std::atomic<bool>& Enabled) {
    std::unique_lock lock(Ctl.Lock);
    Ctl.Wake.wait(lock, [&] { return Ctl.Terminated.load() || Enabled.load(); });
    return !Ctl.Terminated.load();
}

void TimerWorker::Wake() {
    // Taking the lock orders the caller's change before the waiter's next look at it: a waiter that has looked
    // already is waiting, and gets the notification.
    { std::lock_guard lock(FControl->Lock); }
    FControl->Wake.notify_all();
}

} // namespace detail

// ---- TSimpleThreadTimer

TSimpleThreadTimer::TSimpleThreadTimer(const QString& Name, TNotifyEvent OnTick, TNotifyEvent OnStart,
                                       bool StartDisabled)
    : FName(Name), FOnTick(std::move(OnTick)), FOnStart(std::move(OnStart)), FEnabled(!StartDisabled) {
    FWorker.Start(Name, TThreadPriority::tpNormal, [this](const auto& Ctl) { Execute(Ctl); });
}

TSimpleThreadTimer::~TSimpleThreadTimer() {
    FWorker.Release();
}

void TSimpleThreadTimer::SetOnTick(TNotifyEvent Handler) {
    std::lock_guard lock(FHandlerLock);
    FOnTick = std::move(Handler);
}

void TSimpleThreadTimer::Execute(const std::shared_ptr<detail::TimerWorker::Control>& Ctl) {
    // Runs one handler; false when the timer was freed inside it and must not be touched again.
    auto call = [this, &Ctl](const TNotifyEvent& Handler) {
        try {
            Handler(*this);
        } catch (...) {
            // Handlers log their own failures; the timer goes on.
        }
        return !Ctl->Abandoned.load();
    };
    // A copy: the handler may free the timer and with it the member.
    const TNotifyEvent start = FOnStart;
    if (start && !call(start)) {
        return;
    }
    for (;;) {
        if (!FEnabled.load()) {
            if (!detail::TimerWorker::WaitEnabled(*Ctl, FEnabled)) {
                return;
            }
            continue;
        }
        TNotifyEvent tick;
        {
            std::lock_guard lock(FHandlerLock);
            tick = FOnTick;
        }
        if (tick && !call(tick)) {
            return;
        }
        if (!detail::TimerWorker::Sleep(*Ctl, kEnabledPoll)) {
            return;
        }
    }
}

// ---- TThread_Timer

TThread_Timer::TThread_Timer(const QString& Name, TThreadPriority Priority, TOnThreadTimerEvent OnTimer,
                             bool DelayFirst, int Interval, bool StartDisabled, std::shared_ptr<TTimerClock> Clock)
    : FName(Name), FPriority(Priority), FClock(Clock ? std::move(Clock) : SystemTimerClock()),
      FOnTimer(std::move(OnTimer)), FInterval(Interval), FEnabled(!StartDisabled) {
    FLastTime = FClock->SteadySeconds();
    FLastStamp = FClock->LocalTime64();
    FNextDue = DelayFirst ? FLastTime + Interval : FLastTime;
    if (!StartDisabled) {
        StartWorker();
    }
}

void TThread_Timer::StartWorker() {
    FWorker.Start(FName, FPriority, [this](const auto& Ctl) { Execute(Ctl); });
}

void TThread_Timer::SetEnabled(bool Value) {
    FEnabled.store(Value);
    if (Value) {
        StartWorker();
        FWorker.Wake();
    }
}

TThread_Timer::~TThread_Timer() {
    FWorker.Release();
}

TOnThreadTimerEvent TThread_Timer::OnTimer() const {
    std::lock_guard lock(FHandlerLock);
    return FOnTimer;
}

void TThread_Timer::SetOnTimer(TOnThreadTimerEvent Handler) {
    std::lock_guard lock(FHandlerLock);
    FOnTimer = std::move(Handler);
}

void TThread_Timer::Execute(const std::shared_ptr<detail::TimerWorker::Control>& Ctl) {
    for (;;) {
        if (FEnabled.load()) {
            try {
                CheckTime(FClock->SteadySeconds());
            } catch (...) {
                // A handler's failure is its own to log; the next pass begins at once.
                if (Ctl->Abandoned.load() || FWorker.Terminated()) {
                    return;
                }
                continue;
            }
            if (Ctl->Abandoned.load() || !detail::TimerWorker::Sleep(*Ctl, FClock->UntilNextSecond())) {
                return;
            }
        } else if (!detail::TimerWorker::WaitEnabled(*Ctl, FEnabled)) {
            return;
        }
    }
}

void TThread_Timer::CheckTime(std::int64_t Now) {
    if (Now == FLastTime) {
        return;
    }
    FLastTime = Now;
    FLastStamp = FClock->LocalTime64();
    if (FLastTime < FNextDue) {
        return;
    }
    // The handler may free the timer: after it returns only the shared control is safe to read.
    const auto ctl = FWorker.SharedControl();
    try {
        if (FEnabled.load() && !FWorker.Terminated()) {
            DoTimer();
        }
    } catch (...) {
        if (!ctl->Abandoned.load()) {
            FNextDue = FLastTime + FInterval.load();
        }
        throw;
    }
    if (!ctl->Abandoned.load()) {
        FNextDue = FLastTime + FInterval.load();
    }
}

void TThread_Timer::DoTimer() {
    const TOnThreadTimerEvent handler = OnTimer();
    if (handler) {
        handler(FLastStamp);
    }
}

} // namespace kro
