/*
 * Loads the limits that apply before login from the settings into the listener's parts, then
 * lowers the places per address and the wait between checks until both fit in the check wait. The
 * two helpers solve one inequality, places x (wait + allowance) <= check wait, for the wait and
 * for the places. The places are settled first, because the longest wait depends on them.
 */
#include "server/U_LoginBounds.h"

#include "common/CU_IniFile.h"
#include "common/U_MgmtCommands.h"

#include <algorithm>

namespace kro {

// Division rounds down, so the result errs on the short side: were the check wait 360000 ms, 24
// places would give 15000 - 3000 = 12000 ms.
int LongestLoginDelayMs(int Places) {
    return kLoginCheckWaitMs / std::max(1, Places) - kLoginCheckAllowanceMs;
}

int MostPendingLoginsPerAddress() {
    return kLoginCheckWaitMs / (kMinLoginDelayMs + kLoginCheckAllowanceMs);
}

QString ReadLoginBounds(const TIniFile& Ini, TListenerParts& Parts) {
    const QString security = QStringLiteral("Security");
    const auto bound = [&](const char* Key, int Default) {
        return std::clamp(Ini.ReadInteger(security, QLatin1String(Key), Default), 1, 65536);
    };
    Parts.MaxPendingLogins = bound("MaxPendingLogins", kDefaultMaxPendingLogins);
    const int places = bound("MaxPendingLoginsPerAddress", kDefaultMaxPendingLoginsPerAddress);
    Parts.MaxUnidentified = bound("MaxUnidentifiedConnections", kDefaultMaxUnidentified);
    Parts.MaxUnidentifiedPerAddress = bound("MaxUnidentifiedPerAddress", kDefaultMaxUnidentifiedPerAddress);
    Parts.MaxConsoles = bound("MaxConsoles", kDefaultMaxConsoles);
    Parts.LoginGate.MaxChecks =
        std::clamp(Ini.ReadInteger(security, QStringLiteral("PasswordChecksAtOnce"), Parts.LoginGate.MaxChecks), 1, 16);
    const int delay = std::clamp(Ini.ReadInteger(security, QStringLiteral("MaxLoginDelay"), Parts.LoginGate.MaxDelayMs),
                                 kMinLoginDelayMs, kLoginCheckWaitMs);
    Parts.IdleTimeoutMs =
        std::clamp(Ini.ReadInteger(QStringLiteral("Port"), QStringLiteral("MgmtReadTimeout"), kListenerIdleTimeoutMs),
                   100, kListenerIdleTimeoutMs);
    // The places an address holds are kept as set where they can be; its wait gives way first.
    Parts.MaxPendingLoginsPerAddress = std::min(places, MostPendingLoginsPerAddress());
    // Capping the places first leaves each a share of at least kMinLoginDelayMs plus the
    // allowance, so this wait cannot fall below kMinLoginDelayMs.
    Parts.LoginGate.MaxDelayMs = std::min(delay, LongestLoginDelayMs(Parts.MaxPendingLoginsPerAddress));
    // Both values were clamped to their ranges beforehand, so a setting corrected only by its
    // range yields no text.
    if (Parts.MaxPendingLoginsPerAddress == places && Parts.LoginGate.MaxDelayMs == delay) {
        return {};
    }
    return QStringLiteral("[Security] MaxPendingLoginsPerAddress=%1 with MaxLoginDelay=%2 would close waiting logins "
                          "of a crowded address before their password check (a login waits for it at most %3 ms, "
                          "and each of its address's logins may take %4 ms beside the wait): "
                          "MaxPendingLoginsPerAddress=%5 and MaxLoginDelay=%6 are used")
        .arg(places)
        .arg(delay)
        .arg(kLoginCheckWaitMs)
        .arg(kLoginCheckAllowanceMs)
        .arg(Parts.MaxPendingLoginsPerAddress)
        .arg(Parts.LoginGate.MaxDelayMs);
}

} // namespace kro
