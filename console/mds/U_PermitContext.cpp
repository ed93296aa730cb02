/*
 * Completes a permit context from the console's data module and decides whether permit rules may
 * be changed with it. Filled works on a copy and replaces only what the caller left empty, so
 * parts handed in win. Usable builds on Filled, because its refusals need ShowError and MayChange
 * to be in place.
 */
#include "console/mds/U_PermitContext.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/ipm/U_IpmContext.h"

#include "common/U_ExceptionLog.h"

namespace kro::console {

TPermitContext TPermitContext::Filled() const {
    TPermitContext c = *this;
    TeDM* dm = eDM();
    if (c.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        // The context only borrows this database: the pointer is good as long as the session's
        // database lives.
        c.Database = &dm->Sessions()->Server();
    }
    if (c.Devices == nullptr && dm != nullptr) {
        c.Devices = dm->DeviceList();
    }
    if (c.Images == nullptr && dm != nullptr) {
        c.Images = dm->Images();
    }
    // The identifiers, the operator's right and the boxes are the host windows' own.
    const TIpmContext shared = TIpmContext{}.Filled();
    if (!c.NextID) {
        c.NextID = shared.NextID;
    }
    if (!c.Notify) {
        c.Notify = [](std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode, const QString& GroupName) {
            // The data module is looked up on each call, not captured, since the context can be
            // kept longer than the module. The returned text is the error, so an empty one would
            // count as sent.
            TeDM* m = eDM();
            if (m == nullptr || m->ManageSocket() == nullptr) {
                return QStringLiteral("Network Error");
            }
            return m->ManageSocket()->SendToServerMDSPermitData(Mark, Action, GroupCode, GroupName);
        };
    }
    if (!c.MayChange) {
        c.MayChange = shared.MayChange;
    }
    if (!c.ShowError) {
        c.ShowError = shared.ShowError;
    }
    if (!c.Ask) {
        c.Ask = shared.Ask;
    }
    if (c.Title.isEmpty()) {
        c.Title = dm != nullptr ? dm->Options().GetMDSTitle() : QStringLiteral("MDS");
    }
    return c;
}

std::optional<TPermitContext> TPermitContext::Usable() const {
    TPermitContext c = Filled();
    // The database is checked before the operator's right, so without one the operator reads about
    // the database only.
    if (c.Database == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("TPermitContext"), QStringLiteral("no server database is open"));
        c.ShowError(QStringLiteral("Error"), QStringLiteral("The server's database is not open."));
        return std::nullopt;
    }
    if (!c.MayChange()) {
        WriteExceptionLog(LogError, QStringLiteral("TPermitContext"),
                          QStringLiteral("permit rules refused below level 1"));
        c.ShowError(QStringLiteral("Error"), QStringLiteral("Permit rules are changed by administrators only."));
        return std::nullopt;
    }
    return c;
}

} // namespace kro::console
