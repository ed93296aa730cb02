/*
 * Keeps one wait as two clock times, the next try and the deadline: Start sets both, Failed moves
 * the first toward the second, and the readers clamp at zero.
 */
#include "console/core/U_ReconnectSchedule.h"

#include <algorithm>

namespace kro::console {

void TReconnectSchedule::Start(TTime Now, TSpan Budget) {
    FActive = true;
    FAttempts = 0;
    FBudget = std::max(TSpan(0), Budget);
    FNext = Now;
    FDeadline = Now + FBudget;
}

bool TReconnectSchedule::Failed(TTime Now) {
    if (!FActive) {
        return false;
    }
    // Indexed by the failures before this one: pauses of 1, 2, 3, then 5 s from the fourth on.
    const TSpan pause = kPauses[std::min<std::size_t>(static_cast<std::size_t>(FAttempts), kPauses.size() - 1)];
    ++FAttempts;
    if (Now >= FDeadline) {
        FActive = false;
        return false;
    }
    // With the deadline at 120 s, a failure at 118 s and a 5 s pause give 120 s, not 123 s.
    FNext = std::min(Now + pause, FDeadline);
    return true;
}

TReconnectSchedule::TSpan TReconnectSchedule::UntilNext(TTime Now) const {
    return std::max(TSpan(0), std::chrono::duration_cast<TSpan>(FNext - Now));
}

TReconnectSchedule::TSpan TReconnectSchedule::Left(TTime Now) const {
    return std::max(TSpan(0), std::chrono::duration_cast<TSpan>(FDeadline - Now));
}

} // namespace kro::console
