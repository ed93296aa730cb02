#pragma once
// Bounds the password checks of the management port. One Argon2id check costs tens of MiB and a noticeable
// time, so only a few run at once; an address checks one password at a time, and one that keeps failing waits
// longer and longer before its next check. The failures of an address are logged once a minute with their
// count, not once per guess.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kro {

struct TLoginGateSettings {
    int MaxChecks = 2;         // password checks at once, over every address
    int FreeFailures = 3;      // failures of an address before it has to wait
    int BaseDelayMs = 500;     // the first wait; each further failure doubles it
    int MaxDelayMs = 30000;    // the longest wait
    int LogIntervalMs = 60000; // one log line per address within this time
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
        TTicket(TLoginGate* Gate, QString Address) : FGate(Gate), FAddress(std::move(Address)) {}
        TLoginGate* FGate;
        QString FAddress;
    };

    // Waits for the address's turn and a free check until Deadline; none when it passed or Cancelled (asked now
    // and then while waiting, without the gate's lock) said so.
    std::optional<TTicket> Enter(const QString& Address, Clock::time_point Deadline,
                                 const std::function<bool()>& Cancelled = {});

    int Running() const;
    // How long the address waits before its next check from now (0: none).
    std::int64_t DelayMs(const QString& Address) const;
    // The failed logins of the address in a row (0 after a login that passed).
    int Failures(const QString& Address) const;
    int TrackedAddresses() const;

private:
    struct TAddressState {
        bool Checking = false;
        int Failures = 0;
        Clock::time_point NextCheck{};
        Clock::time_point LastLog{};
        bool Logged = false;
        int Unlogged = 0; // failures since the last log line
    };

    void Finish(const QString& Address, bool Passed);
    void Prune(Clock::time_point Now);

    const TLoginGateSettings FSettings;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int FRunning = 0;
    std::map<QString, TAddressState> FAddresses;
};

} // namespace kro
