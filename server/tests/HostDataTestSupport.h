#pragma once
// The data-module fixture with the host data's parts: the fixture's database, server, operators, record numbers,
// options and clock, exporting into the home folder.

#include "server/DM_HostData.h"
#include "server/tests/DataModuleFixture.h"

namespace kro::test {

class HostDataModuleTest : public DataModuleTest {
protected:
    THostDataParts HostDataParts(TIP_Storage* Hosts) {
        THostDataParts p;
        p.Database = &Db();
        p.Server = Server.get();
        p.Hosts = Hosts;
        p.Users = Users.get();
        p.IDs = FIDs.get();
        p.Options = FOptions.get();
        p.Clock = [this] { return Clock.Now(); };
        p.ExportFile = FHome.FilePath(QStringLiteral("Export/IPList.Txt"));
        return p;
    }
};

} // namespace kro::test
