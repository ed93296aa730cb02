/*
 * Decides under the lock whether a refusal is new, and writes the log line after releasing it.
 */
#include "server/U_SlotRefusals.h"

#include "common/U_ExceptionLog.h"

namespace kro {

bool TSlotRefusals::Refused(const QString& Mac, const QString& Address, int Slots) {
    {
        std::lock_guard lock(FLock);
        // A full set is emptied before the lookup, so a pair it held counts as new.
        if (FLogged.size() >= kMaxRemembered) {
            FLogged.clear();
        }
        if (!FLogged.emplace(Mac, Address).second) {
            return false;
        }
    }
    WriteExceptionLog(
        LogDeviceConnect, QStringLiteral("Switch refused"),
        QStringLiteral("%1 from %2 : no device slot free (all %3 are taken)").arg(Mac, Address).arg(Slots));
    return true;
}

} // namespace kro
