/*
 * Hands out a limited number of password checks among waiting logins and slows down lanes that
 * keep failing. Enter and EnterSessionCheck pick a lane and wait in EnterLane until Next chooses
 * their waiter; the ticket they return reports back through Done or its destructor to Finish,
 * which frees the check, updates the lane's failures and wakes the waiters. One mutex guards the
 * lanes, the waiting list and the turn counters, and it is released before a log line is written
 * or a cancel condition is asked. Tickets point back at the gate, so it must outlive them.
 */
#include "server/U_LoginGate.h"

#include "common/U_ExceptionLog.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace kro {

namespace {

// A waiting login looks at its cancel condition at least this often.
constexpr auto kWakeSlice = std::chrono::milliseconds(200);
// Lanes kept at most; beyond it, those quiet for the forgetting time are forgotten.
constexpr std::size_t kMaxTrackedLanes = 4096;

} // namespace

TLoginGate::TLoginGate(TLoginGateSettings Settings) : FSettings(Settings) {}

// The source loses its gate, so its destructor reports nothing and the check is finished once, by
// the new ticket.
TLoginGate::TTicket::TTicket(TTicket&& Other) noexcept
    : FGate(std::exchange(Other.FGate, nullptr)), FLane(std::move(Other.FLane)) {}

TLoginGate::TTicket::~TTicket() {
    Done(false);
}

// Clearing FGate makes the first result final: a later Done, or the destructor after Done(true),
// does nothing.
void TLoginGate::TTicket::Done(bool Passed) {
    if (TLoginGate* gate = std::exchange(FGate, nullptr)) {
        gate->Finish(FLane, Passed);
    }
}

// The text is both the key in FLanes and the name in the log. An address's lane is the bare
// address, which is why DelayMs and Failures can look it up directly; Key plays no part there.
QString TLoginGate::LaneOf(const QString& Address, std::uint32_t Key, TLaneKind Kind) {
    switch (Kind) {
    case TLaneKind::Proven:
        return QStringLiteral("%1 (operator %2, proven)").arg(Address).arg(Key);
    case TLaneKind::Session:
        return QStringLiteral("%1 (operator %2, session)").arg(Address).arg(Key);
    default:
        return Address;
    }
}

// The caller must hold FLock, and the pointer returned is into FWaiting, so it holds only while
// that lock does. Example: if logins without a proof were last served at turn 7 and operator 5 at
// turn 4, a waiter of operator 5 goes first, even if it came later.
const TLoginGate::TWaiter* TLoginGate::Next(Clock::time_point Now) {
    if (FRunning >= std::max(1, FSettings.MaxChecks)) {
        return nullptr;
    }
    const TWaiter* best = nullptr;
    std::uint64_t bestKindTurn = 0;
    std::uint64_t bestTurn = 0;
    for (const TWaiter& waiter : FWaiting) {
        const auto lane = FLanes.find(waiter.Lane);
        // A lane that is busy or still serving its wait is passed over rather than blocking the
        // waiters behind it.
        if (lane != FLanes.end() && (lane->second.Checking || lane->second.NextCheck > Now)) {
            continue;
        }
        // Turns are counted from 1, so 0 puts a lane or kind without a record ahead of those
        // already served.
        const std::uint64_t turn = lane != FLanes.end() ? lane->second.LastTurn : 0;
        const auto kind = FKindTurns.find(waiter.Kind);
        const std::uint64_t kindTurn = kind != FKindTurns.end() ? kind->second : 0;
        // The kind served longest ago, then its lane served longest ago, then the login that came first (the
        // list's order).
        if (best == nullptr || kindTurn < bestKindTurn || (kindTurn == bestKindTurn && turn < bestTurn)) {
            best = &waiter;
            bestKindTurn = kindTurn;
            bestTurn = turn;
        }
    }
    return best;
}

std::optional<TLoginGate::TTicket> TLoginGate::Enter(const QString& Address, std::uint32_t Key, bool Proven,
                                                     Clock::time_point Deadline,
                                                     const std::function<bool()>& Cancelled) {
    // Without a proof the claimed Key is ignored, so changing it gains no new lane or turn.
    // Widening a real key to 64 bits keeps it from ever equalling kUnproven, which is -1.
    const TLaneKind laneKind = Proven ? TLaneKind::Proven : TLaneKind::Address;
    return EnterLane(LaneOf(Address, Key, laneKind), laneKind, Proven ? static_cast<std::int64_t>(Key) : kUnproven,
                     Deadline, Cancelled);
}

std::optional<TLoginGate::TTicket> TLoginGate::EnterSessionCheck(const QString& Address, std::uint32_t Key,
                                                                 Clock::time_point Deadline,
                                                                 const std::function<bool()>& Cancelled) {
    // The operator's sessions take their turns with his proven logins: they cannot starve other operators either.
    return EnterLane(LaneOf(Address, Key, TLaneKind::Session), TLaneKind::Session, static_cast<std::int64_t>(Key),
                     Deadline, Cancelled);
}

std::optional<TLoginGate::TTicket> TLoginGate::EnterLane(const QString& Lane, TLaneKind LaneKind, std::int64_t TurnKind,
                                                         Clock::time_point Deadline,
                                                         const std::function<bool()>& Cancelled) {
    std::unique_lock lock(FLock);
    // List iterators and element addresses survive other waiters coming and going, so this one
    // stays valid while the lock is released and can be compared with the result of Next.
    const auto me = FWaiting.insert(FWaiting.end(), TWaiter{Lane, TurnKind, ++FArrivals});
    // Needs FLock held. The others are woken because the departure may make one of them next in
    // turn.
    const auto leave = [&] {
        FWaiting.erase(me);
        FChanged.notify_all();
    };
    for (;;) {
        const Clock::time_point now = ClockNow();
        // The deadline is tested before the turn, so a login found late here gives up even if a
        // check is free.
        if (now >= Deadline) {
            leave();
            return std::nullopt;
        }
        if (Cancelled) {
            // Asked without the lock: it may look at the connection.
            lock.unlock();
            const bool cancelled = Cancelled();
            lock.lock();
            if (cancelled) {
                leave();
                return std::nullopt;
            }
        }
        // Asked only after the lock is held again, since the lanes and the list may have changed
        // during the callback. From here to the ticket the lock is kept, so no other waiter can
        // take the same check or lane.
        if (Next(now) == &*me) {
            TLaneState& state = FLanes[Lane];
            state.Kind = LaneKind;
            state.Checking = true;
            state.LastTurn = ++FTurns;
            FKindTurns[TurnKind] = state.LastTurn;
            if (FKindTurns.size() > kMaxTrackedLanes) {
                // Operators who wait for no check lose their place in the turns; the logins without a proof keep it.
                std::erase_if(FKindTurns, [&](const auto& Entry) {
                    return Entry.first != kUnproven && Entry.first != TurnKind &&
                           std::none_of(FWaiting.begin(), FWaiting.end(),
                                        [&](const TWaiter& W) { return W.Kind == Entry.first; });
                });
            }
            ++FRunning;
            // The next in turn may take a check that is still free.
            leave();
            return TTicket(this, Lane);
        }
        // Sleeps until the deadline, the next look at the cancel condition or the end of the
        // lane's wait, whichever is nearest: a lane free again in 50 ms is looked at after 50 ms,
        // not 200. A lane being checked needs no time of its own, as Finish notifies.
        Clock::time_point wake = std::min(Deadline, now + kWakeSlice);
        if (const auto state = FLanes.find(Lane);
            state != FLanes.end() && !state->second.Checking && state->second.NextCheck > now) {
            wake = std::min(wake, state->second.NextCheck);
        }
        FChanged.wait_for(lock, wake - now);
    }
}

void TLoginGate::Finish(const QString& Lane, bool Passed) {
    QString logText;
    {
        std::lock_guard lock(FLock);
        --FRunning;
        const Clock::time_point now = ClockNow();
        // The lane still exists, because Prune spares lanes with a check running.
        TLaneState& state = FLanes[Lane];
        state.Checking = false;
        if (Passed) {
            // On an address's lane the failures may be a guesser's, who must not get his next check sooner for a
            // login that passed there: it leaves the lane's wait as the failures made it. Only the operator's own
            // consoles fail on his proven lane or his sessions' lane, so a right password there ends their run.
            if (state.Kind != TLaneKind::Address) {
                state.Failures = 0;
                state.NextCheck = {};
            }
            // With no failures to remember or log, the lane is dropped, and its last turn with it:
            // the next login there ranks as never served. A count not logged yet keeps the lane
            // for Flush.
            if (state.Failures == 0 && state.Unlogged == 0) {
                FLanes.erase(Lane);
            }
        } else {
            // A long quiet spell starts a new run, so this failure counts as the first.
            if (now - state.LastFailure >= std::chrono::milliseconds(FSettings.ForgetAfterMs)) {
                state.Failures = 0;
            }
            state.LastFailure = now;
            ++state.Failures;
            const int over = state.Failures - FSettings.FreeFailures;
            // With the default settings failures 1 to 3 cost nothing, the 4th gives 500 ms, the
            // 5th 1000 and the 8th 8000; the 9th would give 16000 and is cut to 12000. Doubling
            // stops once the maximum is reached, so a long run cannot overflow the delay.
            if (over > 0) {
                std::int64_t delay = FSettings.BaseDelayMs;
                for (int i = 1; i < over && delay < FSettings.MaxDelayMs; ++i) {
                    delay *= 2;
                }
                state.NextCheck = now + std::chrono::milliseconds(std::min<std::int64_t>(delay, FSettings.MaxDelayMs));
            }
            ++state.Unlogged;
            logText = TakeLogLocked(Lane, state, now, false);
        }
        // Runs last because it may erase lanes, which would invalidate references to them.
        if (FLanes.size() > kMaxTrackedLanes) {
            Prune(now);
        }
    }
    FChanged.notify_all();
    if (!logText.isEmpty()) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("Login failures"), logText);
    }
}

// The caller must hold FLock and write the text after releasing it. A lane's first failure is
// logged at once; with the default interval, two more within the minute are held back and come out
// later as one line saying 2 failed logins, 3 in a row.
QString TLoginGate::TakeLogLocked(const QString& Lane, TLaneState& State, Clock::time_point Now, bool Force) {
    if (State.Unlogged == 0 ||
        (!Force && State.Logged && Now - State.LastLog < std::chrono::milliseconds(FSettings.LogIntervalMs))) {
        return {};
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(State.NextCheck, Now) - Now);
    const QString text =
        QStringLiteral("%1 : %2 %3, %4 in a row; next check in %5 ms")
            .arg(Lane)
            .arg(State.Unlogged)
            .arg(State.Kind == TLaneKind::Session ? QStringLiteral("wrong passwords") : QStringLiteral("failed logins"))
            .arg(State.Failures)
            .arg(wait.count());
    State.Logged = true;
    State.LastLog = Now;
    State.Unlogged = 0;
    return text;
}

void TLoginGate::Flush(bool Force) {
    QStringList lines;
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = ClockNow();
        for (auto& [lane, state] : FLanes) {
            if (QString line = TakeLogLocked(lane, state, now, Force); !line.isEmpty()) {
                lines << std::move(line);
            }
        }
    }
    for (const QString& line : lines) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("Login failures"), line);
    }
}

// The caller must hold FLock. Lanes recently active stay even above the limit, so an earned wait
// is not lost just because many other lanes appear.
void TLoginGate::Prune(Clock::time_point Now) {
    for (auto it = FLanes.begin(); it != FLanes.end();) {
        const TLaneState& s = it->second;
        const auto forget = std::chrono::milliseconds(FSettings.ForgetAfterMs);
        if (!s.Checking && s.NextCheck + forget < Now && s.LastLog + forget < Now && s.LastFailure + forget < Now) {
            it = FLanes.erase(it);
        } else {
            ++it;
        }
    }
}

int TLoginGate::Running() const {
    std::lock_guard lock(FLock);
    return FRunning;
}

int TLoginGate::Waiting() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FWaiting.size());
}

std::int64_t TLoginGate::DelayMs(const QString& Address) const {
    return LaneDelayMs(Address);
}

std::int64_t TLoginGate::ProvenDelayMs(const QString& Address, std::uint32_t Key) const {
    return LaneDelayMs(LaneOf(Address, Key, TLaneKind::Proven));
}

std::int64_t TLoginGate::SessionDelayMs(const QString& Address, std::uint32_t Key) const {
    return LaneDelayMs(LaneOf(Address, Key, TLaneKind::Session));
}

std::int64_t TLoginGate::LaneDelayMs(const QString& Lane) const {
    std::lock_guard lock(FLock);
    const auto it = FLanes.find(Lane);
    if (it == FLanes.end()) {
        return 0;
    }
    // A wait already over gives a negative difference, reported as 0; a rest below one millisecond
    // is also cut to 0.
    const auto left = it->second.NextCheck - ClockNow();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

int TLoginGate::Failures(const QString& Address) const {
    std::lock_guard lock(FLock);
    const auto it = FLanes.find(Address);
    // Finish resets an old count only at the next failure, so the forgetting time is applied here
    // as well.
    if (it == FLanes.end() ||
        ClockNow() - it->second.LastFailure >= std::chrono::milliseconds(FSettings.ForgetAfterMs)) {
        return 0;
    }
    return it->second.Failures;
}

// Counts lanes of every kind, so one address with proven or session lanes can count several times.
int TLoginGate::TrackedAddresses() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FLanes.size());
}

} // namespace kro
