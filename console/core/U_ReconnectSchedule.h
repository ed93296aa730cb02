#pragma once
// When a console that lost its server tries to log in again: at once, then after pauses that grow to a few seconds,
// until a bounded time has passed since the wait began; the last try comes at that bound. The clock is the caller's,
// so that the schedule is read without waiting.

#include <array>
#include <chrono>

namespace kro::console {

class TReconnectSchedule {
public:
    using TClock = std::chrono::steady_clock;
    using TTime = TClock::time_point;
    using TSpan = std::chrono::milliseconds;

    // A server restarted by its service is back within seconds; one whose database starts with it may take a minute.
    static constexpr TSpan kDefaultBudget{120000};
    // The pause after the first failed try, the second ...; every later one is the last.
    static constexpr std::array<TSpan, 4> kPauses{TSpan(1000), TSpan(2000), TSpan(3000), TSpan(5000)};

    // A new wait: the first try is due at once, the last at Now + Budget.
    void Start(TTime Now, TSpan Budget = kDefaultBudget);
    void Stop() { FActive = false; }
    bool Active() const { return FActive; }
    // A try is due now.
    bool Due(TTime Now) const { return FActive && Now >= FNext; }
    // A try has failed: the next one after its pause, the last at the bound. False when the bound has passed: the
    // wait is over (and stopped).
    bool Failed(TTime Now);
    int Attempts() const { return FAttempts; }
    TSpan Budget() const { return FBudget; }
    TSpan UntilNext(TTime Now) const;
    TSpan Left(TTime Now) const;

private:
    bool FActive = false;
    int FAttempts = 0;
    TSpan FBudget = kDefaultBudget;
    TTime FNext{};
    TTime FDeadline{};
};

} // namespace kro::console
