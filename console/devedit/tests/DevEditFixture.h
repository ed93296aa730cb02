#pragma once
// The device editors' tests: the administration world with the administrator logged in over the link, whose
// account hands out identifiers from the server's own counters (set to the tables' highest keys, as the
// server's loader does).

#include "console/admin/tests/AdminFixture.h"

#include "server/U_NextID.h"
#include "server/U_UserAccount.h"

#include <memory>

namespace kro::console::test {

// Logs Operator in over World's link; false when the link refused. The account's 1060 answers come from IDs.
inline bool LogInWithServerIDs(TAdminWorld& World, TUserObj* Operator, const std::shared_ptr<TNextIDManager>& IDs) {
    const QString password = QStringLiteral("admin pw");
    const std::shared_ptr<TUserAccount> account = World.Peer.AddAccount(
        static_cast<std::uint32_t>(Operator->UserKey), Operator->UserID, password, kPowerLevelAdministrator);
    TAccountHandlers handlers = account->Handlers();
    handlers.NextID = [IDs](std::int32_t Kind) { return IDs->NextID(Kind); };
    account->SetHandlers(handlers);
    World.Side.Users().SetLogInUser(Operator, password);
    return World.Link->Connect(true) && World.Link->Connect(false);
}

} // namespace kro::console::test
