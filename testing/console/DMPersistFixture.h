#pragma once
// The data module's persistence against the server's tables on each test engine: the server's own schema code
// makes them, the console's KRO.INI points [Database] at them, the site key lies where the console looks for it,
// and the server's own listener is the peer of the notices.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/TestSupport.h"

#include <QList>
#include <QPair>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kro::console::test {

class PersistTest : public ::testing::TestWithParam<std::string> {
protected:
    using TParams = QList<QPair<QString, QVariant>>;

    PersistTest();
    ~PersistTest() override;
    void SetUp() override;

    // The server's side of the database, for setting rows up and reading what the console wrote.
    TKroDatabase& Db() { return *FDb; }
    void Exec(const QString& Sql, const TParams& Params = {});
    // The first column of the first row; invalid when there is none.
    QVariant Scalar(const QString& Sql, const TParams& Params = {});
    // The site key the console reads.
    const TSiteKey& Key() const { return *FKey; }
    // A device row with the columns the console reads; Extra overrides or adds columns.
    void InsertDevice(int ID, const QString& Name, int Type, const TParams& Extra = {});

    // The requests waiting in the link's spool, taken out.
    std::vector<TSpoolMsg> TakeSpool() { return Link->Spool().TakeAll(); }
    // An administrator of the peer logged in over the link.
    static constexpr std::uint32_t kPeerAdminKey = 7;
    static inline const QString kPeerAdminPassword = QStringLiteral("peer admin pw");
    void LogIn();
    // Sends the spool and waits until the last entry went out.
    void Flush();

    TServerPeer Peer;
    TConsoleSide Side;
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TManageSocket> Link;
    TDeviceList Devices;
    std::shared_ptr<TUserAccount> PeerAdmin; // after LogIn

private:
    std::unique_ptr<kro::test::ScratchPgDatabase> FPg;
    std::unique_ptr<TKroDatabase> FDb;
    std::optional<TSiteKey> FKey;
};

} // namespace kro::console::test
