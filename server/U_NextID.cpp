/*
 * Draws record numbers from counters in memory, one for each counted kind, all under one mutex.
 * NextID raises a counter under the lock, asks the lookup about the tables with the lock released,
 * then takes the lock again to settle whether the number found is still its own. Alert tickets go
 * another way: NextTicket raises the counter that TApp_Options keeps, under the same lock. The
 * loader's SetCounter and SetTicketBase calls have to come before the first draw, since the
 * counters start at 0.
 */
#include "server/U_NextID.h"

#include "server/U_AppOptions.h"

#include "common/U_ExceptionLog.h"

#include <array>

namespace kro {

namespace {

// These are the only keys FCounters ever gets, and none is removed later. nkDevice and
// nkAlertTicket are absent on purpose: NextID gives 0 for the first and sends the second to
// NextTicket before it looks at the map.
constexpr std::array<std::int32_t, 14> kCountedKinds = {
    nkGroup,      nkKind2,        nkKind3,          nkManager,         nkIPUser,   nkHost,         nkMgmtGroup,
    nkPermitRule, nkPermitDevice, nkRegisteredHost, nkSNMPUserProfile, nkSchedule, nkAlertProfile, nkFirmwareTask};

constexpr std::uint32_t kLastID = 2147483647u; // the last alert ticket
// Identifiers below this are groups; the loader's query for switches starts here.
constexpr std::int32_t kLowestSwitchID = 1000;

} // namespace

// Building a manager also writes 0 into the ticket counter of Options, so a stored ticket base
// must be set after this.
TNextIDManager::TNextIDManager(TApp_Options& Options) : FOptions(Options) {
    for (std::int32_t kind : kCountedKinds) {
        FCounters[kind] = 0;
    }
    SetTicketBase(0);
}

bool TNextIDManager::HasCounter(std::int32_t Kind) {
    for (std::int32_t kind : kCountedKinds) {
        if (kind == Kind) {
            return true;
        }
    }
    return false;
}

void TNextIDManager::SetFreeNumberLookup(TFreeNumberLookup Lookup) {
    std::lock_guard lock(FLock);
    FLookup = std::move(Lookup);
}

// With the counter at 2147483645 this gives 2147483646, and the call after that gives 1. It never
// gives 0, which callers of NextID read as "no number".
std::int32_t TNextIDManager::Advance(std::uint32_t& Counter) {
    Counter = Counter >= static_cast<std::uint32_t>(kLastNumber) ? 1u : Counter + 1u;
    return static_cast<std::int32_t>(Counter);
}

bool TNextIDManager::Take(std::uint32_t& Counter, std::int32_t Candidate, std::int64_t Number) {
    // The lookup answers in 64 bits; a number outside the range is refused before it is cut to 32.
    if (Number < 1 || Number > kLastNumber) {
        return false;
    }
    const auto number = static_cast<std::uint32_t>(Number);
    // Found further up: every number up to it was drawn by nobody else while the counter stayed below it.
    // Found past the top, from 1: nobody has started again from 1 while the counter stayed at or above the draw.
    const bool mine = Number > Candidate ? Counter < number : Counter >= static_cast<std::uint32_t>(Candidate);
    // Say 5 was drawn and 8 is the next free number. If the counter still stands at 5, it moves to
    // 8 and 8 is taken; if others have drawn 6 to 8 meanwhile, 8 < 8 fails and the caller tries
    // again.
    if (mine) {
        Counter = number;
    }
    return mine;
}

std::int32_t TNextIDManager::NextID(std::int32_t Kind) {
    if (Kind == nkAlertTicket) {
        return NextTicket();
    }
    // Other callers draw numbers meanwhile; each try draws a number of its own, so a few tries always end.
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        std::int32_t candidate = 0;
        TFreeNumberLookup lookup;
        {
            std::lock_guard lock(FLock);
            const auto it = FCounters.find(Kind);
            if (it == FCounters.end()) {
                return 0;
            }
            candidate = Advance(it->second);
            if (!FLookup) {
                return candidate;
            }
            // The copy lets SetFreeNumberLookup replace the lookup while this call still runs the
            // old one.
            lookup = FLookup;
        }
        // The database is read without the lock.
        const std::optional<TFreeID> free = lookup(Kind, static_cast<std::int64_t>(candidate) - 1);
        // The counter stays raised after a failed lookup, so the candidate is passed over, not
        // offered again.
        if (!free) {
            return 0;
        }
        if (free->Number == candidate) {
            return candidate;
        }
        std::lock_guard lock(FLock);
        std::uint32_t& counter = FCounters[Kind];
        // A reserved number is returned even when the counter has passed it meanwhile. The counter
        // only moves up here, so a reserved number found again from 1 leaves it where it stands.
        if (free->Reserved) {
            // The table's own mark keeps it from anyone else.
            if (free->Number > static_cast<std::int64_t>(counter)) {
                counter = static_cast<std::uint32_t>(free->Number);
            }
            return static_cast<std::int32_t>(free->Number);
        }
        if (Take(counter, candidate, free->Number)) {
            return static_cast<std::int32_t>(free->Number);
        }
    }
    WriteExceptionLog(LogError, QStringLiteral("NextIDManager.NextID"),
                      QStringLiteral("no free number of kind %1 after %2 tries").arg(Kind).arg(kTries));
    return 0;
}

// The counter holds the last number drawn, not the next. A kind without a counter gives 0 just as
// an unused one does; HasCounter tells them apart.
std::int32_t TNextIDManager::Counter(std::int32_t Kind) const {
    if (Kind == nkAlertTicket) {
        std::lock_guard lock(FLock);
        return FOptions.GetNextIDCounter();
    }
    std::lock_guard lock(FLock);
    const auto it = FCounters.find(Kind);
    return it == FCounters.end() ? 0 : static_cast<std::int32_t>(it->second);
}

bool TNextIDManager::SetCounter(std::int32_t Kind, std::int32_t Value) {
    if (Kind == nkAlertTicket) {
        SetTicketBase(Value);
        return true;
    }
    std::lock_guard lock(FLock);
    const auto it = FCounters.find(Kind);
    if (it == FCounters.end()) {
        return false;
    }
    it->second = static_cast<std::uint32_t>(Value);
    return true;
}

void TNextIDManager::SetTicketBase(std::int32_t Value) {
    std::lock_guard lock(FLock);
    FOptions.SetNextIDCounter(Value);
}

std::int32_t TNextIDManager::NextTicket() {
    std::lock_guard lock(FLock);
    // Compared unsigned, so a negative stored value counts as past the top too and the tickets
    // start again.
    if (static_cast<std::uint32_t>(FOptions.GetNextIDCounter()) >= kLastID) {
        FOptions.SetNextIDCounter(0);
    }
    return FOptions.IncNextIDCounter();
}

std::int32_t TNextIDManager::MaxSwitchID() const {
    std::lock_guard lock(FLock);
    return FMaxSwitchID;
}

void TNextIDManager::SetMaxSwitchID(std::int32_t Value) {
    if (Value != 0 && Value < kLowestSwitchID) {
        WriteExceptionLog(LogError, QStringLiteral("NextIDManager.SetMaxSwitchID"),
                          QStringLiteral("MaxSwitchID %1 below %2 refused").arg(Value).arg(kLowestSwitchID));
        return;
    }
    std::lock_guard lock(FLock);
    FMaxSwitchID = Value;
}

} // namespace kro
