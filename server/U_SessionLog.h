#pragma once
// What the consoles' sessions write to the daily log as count lines instead of a line each, so that no logged-in
// console, however fast it sends, fills the log and pushes out what strangers and failed logins wrote: the requests
// refused and the frames of unknown codes, at most one line per operator and reason a minute (as the login failures
// of an address), and the logouts, at most one line per operator a second (as the logins). The server's sessions
// share one, which the listener writes out at least once a second.

#include "server/U_LoginLog.h"
#include "server/U_RefusalLog.h"

#include <chrono>

namespace kro {

class TSessionLog {
public:
    static constexpr std::chrono::minutes kRefusalInterval{1};

    // Now paces the refusals' lines (the steady clock when unset).
    explicit TSessionLog(TRefusalLog::TNow Now = {});

    // "KRO_Linker.Refused / <count> refused: operator <key>: <reason> (last from <address, what>)".
    TRefusalLog Refused;
    // "KRO : Unknown protocol / <count> frames: operator <key> (last from <address, code>)".
    TRefusalLog UnknownCodes;
    // "Disconnect MGMT / operator <key>: <count> more logouts within a second (last from <address>)".
    TLoginLog Logouts;

    // Writes the counts that are due (all of them with Force).
    void Flush(bool Force = false);
};

} // namespace kro
