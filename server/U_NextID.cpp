#include "server/U_NextID.h"

#include "server/U_AppOptions.h"

#include "common/U_ExceptionLog.h"

#include <array>

namespace kro {

namespace {

constexpr std::array<std::int32_t, 14> kCountedKinds = {
    nkGroup,      nkKind2,        nkKind3,          nkManager,         nkIPUser,   nkHost,         nkMgmtGroup,
    nkPermitRule, nkPermitDevice, nkRegisteredHost, nkSNMPUserProfile, nkSchedule, nkAlertProfile, nkFirmwareTask};

constexpr std::uint32_t kLastID = 2147483647u;
// Identifiers below this are groups; the loader's query for switches starts here.
constexpr std::int32_t kLowestSwitchID = 1000;

} // namespace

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

std::int32_t TNextIDManager::NextID(std::int32_t Kind) {
    if (Kind == nkAlertTicket) {
        return NextTicket();
    }
    std::lock_guard lock(FLock);
    const auto it = FCounters.find(Kind);
    if (it == FCounters.end()) {
        return 0;
    }
    const std::uint32_t value = ++it->second;
    return value >= kLastID ? 1 : static_cast<std::int32_t>(value);
}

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
