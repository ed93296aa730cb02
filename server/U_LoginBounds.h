#pragma once
// The bounds of the management port before login as the settings give them, made to hold together. The logins of an
// address are checked one at a time, each after the address's wait (at most MaxLoginDelay), and a login waits for its
// check at most the check wait (kLoginCheckWaitMs, which the consoles wait for the answer too): so the last of the
// waiting logins an address may hold is checked in time only when that many waits, with their checks, fit in the
// check wait. Settings that break this are lowered, and the log says so, rather than closing logins unchecked.

#include "server/U_TcpListener.h"

#include <QString>

namespace kro {

class TIniFile;

// What one login of a crowded address may take beside its address's wait: its check, and the turns of the other
// addresses' and operators' logins at the checks.
inline constexpr int kLoginCheckAllowanceMs = 3000;
// The shortest longest wait of an address that the settings may give.
inline constexpr int kMinLoginDelayMs = 100;

// The longest wait of an address with which the last of its Places waiting logins is checked within the check wait.
int LongestLoginDelayMs(int Places);
// The most waiting logins of one address that are all checked within the check wait, after the shortest waits.
int MostPendingLoginsPerAddress();

// Reads [Security] MaxPendingLogins, MaxPendingLoginsPerAddress, MaxUnidentifiedConnections,
// MaxUnidentifiedPerAddress, MaxConsoles, PasswordChecksAtOnce and MaxLoginDelay (milliseconds), and [Port]
// MgmtReadTimeout (milliseconds, for consoles that have not logged in) into Parts. What had to be lowered so that
// every waiting login is checked within the check wait is said in the text returned; empty when nothing was.
QString ReadLoginBounds(const TIniFile& Ini, TListenerParts& Parts);

} // namespace kro
