/*
 * Gathers three kinds of session log entries into counting logs that one call flushes together.
 */
#include "server/U_SessionLog.h"

namespace kro {

// Logouts is built without Now, so a clock passed here paces only the two refusal logs.
TSessionLog::TSessionLog(TRefusalLog::TNow Now)
    : Refused(LogError, QStringLiteral("KRO_Linker.Refused"), QStringLiteral("refused"), Now, kRefusalInterval),
      UnknownCodes(LogSocketErr, QStringLiteral("KRO : Unknown protocol"), QStringLiteral("frames"), Now,
                   kRefusalInterval),
      Logouts(LogKRODisconnect, QStringLiteral("Disconnect MGMT"), QStringLiteral("logouts")) {}

void TSessionLog::Flush(bool Force) {
    Refused.Flush(Force);
    UnknownCodes.Flush(Force);
    Logouts.Flush(Force);
}

} // namespace kro
