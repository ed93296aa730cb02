#pragma once
// Bounds the password checks of the management port. One Argon2id check costs tens of MiB and a noticeable
// time, so only a few run at once. Logins wait in lanes: an address is one lane, and a login that presents a valid
// proof (a console that logged in before, see TLoginProofs) has a lane of its own there, for its operator. A lane
// checks one password at a time, and one that keeps failing waits longer and longer before its next check; only its
// own failures count, and no login that passes shortens the wait that the failures of an address earned (a lane's
// count is forgotten once it has been quiet for a while). On a lane that only its operator's own consoles reach (a
// proven lane, or a session's check of its operator's old password) a right password ends the run of failures: a
// typo now and then costs that console nothing. The checks are shared in turn between the logins without a
// proof and each operator's proven logins: when a check is free, the kind served longest ago goes (one never served
// first), within it the lane served longest ago (a new one before any that was), then the login that came first. So a
// crowd of guessing addresses, or guessers behind a console's own address claiming its operator, cannot starve a
// console that has logged in before, no operator's proven logins starve another's or the logins without a proof, and a
// new address waits for at most one check of each other lane of its kind. The failures of a lane are logged once a
// minute with their count, not once per guess, and the count of a run's last minute is written once that minute is
// over.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kro {

struct TLoginGateSettings {
    int MaxChecks = 2;     // password checks at once, over every lane
    int FreeFailures = 3;  // failures of a lane before it has to wait
    int BaseDelayMs = 500; // the first wait; each further failure doubles it
    // The longest wait: the logins of an address are checked in the order they came, so the last of its
    // MaxPendingLoginsPerAddress waiting logins is checked within that many waits (24 x 12 s, within the check wait
    // of a login).
    int MaxDelayMs = 12000;
    int LogIntervalMs = 60000;  // one log line per lane within this time
    int ForgetAfterMs = 600000; // a lane without a failure for this long starts its count afresh
    // The gate's clock; the steady clock when unset (tests set a clock they move). Waits last real time.
    std::function<std::chrono::steady_clock::time_point()> Now{};
};

class TLoginGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit TLoginGate(TLoginGateSettings Settings = {});
    TLoginGate(const TLoginGate&) = delete;
    TLoginGate& operator=(const TLoginGate&) = delete;

    // A check that may run now; Done must follow (the destructor counts a ticket without Done as failed).
    class TTicket {
    public:
        TTicket(TTicket&& Other) noexcept;
        TTicket& operator=(TTicket&&) = delete;
        TTicket(const TTicket&) = delete;
        ~TTicket();
        void Done(bool Passed);

    private:
        friend class TLoginGate;
        TTicket(TLoginGate* Gate, QString Lane) : FGate(Gate), FLane(std::move(Lane)) {}
        TLoginGate* FGate;
        QString FLane;
    };

    // Waits for the login's turn (account Key from Address; Proven: it presented a valid proof) and a free check
    // until Deadline; none when it passed or Cancelled (asked now and then while waiting, without the gate's lock)
    // said so.
    std::optional<TTicket> Enter(const QString& Address, std::uint32_t Key, bool Proven, Clock::time_point Deadline,
                                 const std::function<bool()>& Cancelled = {});
    // The same for a logged-in session of operator Key at Address that checks its operator's password (the old one
    // before a change): it takes a check as a login does, in a lane of that operator's sessions at the address.
    std::optional<TTicket> EnterSessionCheck(const QString& Address, std::uint32_t Key, Clock::time_point Deadline,
                                             const std::function<bool()>& Cancelled = {});

    int Running() const;
    int Waiting() const;
    // How long the address's own lane waits before its next check from now (0: none).
    std::int64_t DelayMs(const QString& Address) const;
    // The failed logins of the address's own lane, until it has been quiet for ForgetAfterMs.
    int Failures(const QString& Address) const;
    // The same of the lane of operator Key's proven logins at the address, and of his sessions' checks there.
    std::int64_t ProvenDelayMs(const QString& Address, std::uint32_t Key) const;
    std::int64_t SessionDelayMs(const QString& Address, std::uint32_t Key) const;
    int TrackedAddresses() const;
    // Writes the failures of each lane not logged yet whose last line is LogIntervalMs old (all of them with Force),
    // so that the tail of a run of failures is logged too. The listener calls it at least once a second.
    void Flush(bool Force = false);

private:
    // Who can fail on a lane: anyone who reaches the address, or only the operator's own consoles.
    enum class TLaneKind { Address, Proven, Session };
    struct TLaneState {
        TLaneKind Kind = TLaneKind::Address;
        bool Checking = false;
        int Failures = 0;
        std::uint64_t LastTurn = 0; // 0: never served
        Clock::time_point NextCheck{};
        Clock::time_point LastFailure{};
        Clock::time_point LastLog{};
        bool Logged = false;
        int Unlogged = 0; // failures since the last log line
    };
    struct TWaiter {
        QString Lane;
        std::int64_t Kind = 0; // whose turn it takes: the operator's key when proven, else kUnproven
        std::uint64_t Arrival = 0;
    };
    static constexpr std::int64_t kUnproven = -1;

    static QString LaneOf(const QString& Address, std::uint32_t Key, TLaneKind Kind);
    std::optional<TTicket> EnterLane(const QString& Lane, TLaneKind LaneKind, std::int64_t TurnKind,
                                     Clock::time_point Deadline, const std::function<bool()>& Cancelled);
    std::int64_t LaneDelayMs(const QString& Lane) const;
    // The waiter whose check runs next, among those whose lane may check now; none when no check is free.
    const TWaiter* Next(Clock::time_point Now);
    void Finish(const QString& Lane, bool Passed);
    // The line of the lane's failures not logged yet, when one is due (now with Force); they count as logged then.
    QString TakeLogLocked(const QString& Lane, TLaneState& State, Clock::time_point Now, bool Force);
    void Prune(Clock::time_point Now);
    Clock::time_point ClockNow() const { return FSettings.Now ? FSettings.Now() : Clock::now(); }

    const TLoginGateSettings FSettings;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int FRunning = 0;
    std::uint64_t FTurns = 0;
    std::uint64_t FArrivals = 0;
    std::map<QString, TLaneState> FLanes;
    std::map<std::int64_t, std::uint64_t> FKindTurns; // the last turn of each kind of login
    std::list<TWaiter> FWaiting;
};

} // namespace kro
