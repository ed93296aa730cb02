#include "server/U_LoginGate.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>
#include <utility>

namespace kro {

namespace {

// A waiting login looks at its cancel condition at least this often.
constexpr auto kWakeSlice = std::chrono::milliseconds(200);
// Addresses kept at most; beyond it, those whose wait is long over are forgotten.
constexpr std::size_t kMaxTrackedAddresses = 4096;
constexpr auto kForgetAfter = std::chrono::minutes(10);

} // namespace

TLoginGate::TLoginGate(TLoginGateSettings Settings) : FSettings(Settings) {}

TLoginGate::TTicket::TTicket(TTicket&& Other) noexcept
    : FGate(std::exchange(Other.FGate, nullptr)), FAddress(std::move(Other.FAddress)) {}

TLoginGate::TTicket::~TTicket() {
    Done(false);
}

void TLoginGate::TTicket::Done(bool Passed) {
    if (TLoginGate* gate = std::exchange(FGate, nullptr)) {
        gate->Finish(FAddress, Passed);
    }
}

std::optional<TLoginGate::TTicket> TLoginGate::Enter(const QString& Address, Clock::time_point Deadline,
                                                     const std::function<bool()>& Cancelled) {
    std::unique_lock lock(FLock);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= Deadline) {
            return std::nullopt;
        }
        if (Cancelled) {
            // Asked without the lock: it may look at the connection.
            lock.unlock();
            const bool cancelled = Cancelled();
            lock.lock();
            if (cancelled) {
                return std::nullopt;
            }
        }
        TAddressState& state = FAddresses[Address];
        if (!state.Checking && now >= state.NextCheck && FRunning < std::max(1, FSettings.MaxChecks)) {
            state.Checking = true;
            ++FRunning;
            return TTicket(this, Address);
        }
        Clock::time_point wake = std::min(Deadline, now + kWakeSlice);
        if (!state.Checking && state.NextCheck > now) {
            wake = std::min(wake, state.NextCheck);
        }
        FChanged.wait_until(lock, wake);
    }
}

void TLoginGate::Finish(const QString& Address, bool Passed) {
    QString logText;
    {
        std::lock_guard lock(FLock);
        --FRunning;
        const Clock::time_point now = Clock::now();
        TAddressState& state = FAddresses[Address];
        state.Checking = false;
        if (Passed) {
            state.Failures = 0;
            state.NextCheck = now;
            if (state.Unlogged == 0) {
                FAddresses.erase(Address);
            }
        } else {
            ++state.Failures;
            const int over = state.Failures - FSettings.FreeFailures;
            if (over > 0) {
                std::int64_t delay = FSettings.BaseDelayMs;
                for (int i = 1; i < over && delay < FSettings.MaxDelayMs; ++i) {
                    delay *= 2;
                }
                state.NextCheck = now + std::chrono::milliseconds(std::min<std::int64_t>(delay, FSettings.MaxDelayMs));
            }
            ++state.Unlogged;
            if (!state.Logged || now - state.LastLog >= std::chrono::milliseconds(FSettings.LogIntervalMs)) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::max(state.NextCheck, now) - now);
                logText = QStringLiteral("%1 : %2 failed logins, %3 in a row; next check in %4 ms")
                              .arg(Address)
                              .arg(state.Unlogged)
                              .arg(state.Failures)
                              .arg(wait.count());
                state.Logged = true;
                state.LastLog = now;
                state.Unlogged = 0;
            }
        }
        if (FAddresses.size() > kMaxTrackedAddresses) {
            Prune(now);
        }
    }
    FChanged.notify_all();
    if (!logText.isEmpty()) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("Login failures"), logText);
    }
}

void TLoginGate::Prune(Clock::time_point Now) {
    for (auto it = FAddresses.begin(); it != FAddresses.end();) {
        const TAddressState& s = it->second;
        if (!s.Checking && s.NextCheck + kForgetAfter < Now && s.LastLog + kForgetAfter < Now) {
            it = FAddresses.erase(it);
        } else {
            ++it;
        }
    }
}

int TLoginGate::Running() const {
    std::lock_guard lock(FLock);
    return FRunning;
}

std::int64_t TLoginGate::DelayMs(const QString& Address) const {
    std::lock_guard lock(FLock);
    const auto it = FAddresses.find(Address);
    if (it == FAddresses.end()) {
        return 0;
    }
    const auto left = it->second.NextCheck - Clock::now();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

int TLoginGate::Failures(const QString& Address) const {
    std::lock_guard lock(FLock);
    const auto it = FAddresses.find(Address);
    return it == FAddresses.end() ? 0 : it->second.Failures;
}

int TLoginGate::TrackedAddresses() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FAddresses.size());
}

} // namespace kro
