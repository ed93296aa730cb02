#pragma once
// The server side that the management tests give a session: options over a block of their own, the state blocks
// and monitors, a server of 8 slots on a still clock with its filter and configuration spools, the host store, the
// operator list and the session context that names them.

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"
#include "server/tests/ServerTestSupport.h"

#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace kro::test {

class ManagementTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kNow = 3955000000; // seconds since 1899-12-30

    class StillClock : public TTimerClock {
    public:
        std::int64_t SteadySeconds() override { return 0; }
        std::int64_t LocalTime64() override { return kNow; }
    };

    using TMakeSpooler =
        std::function<std::unique_ptr<TServerEventSpooler>(const QString& Name, int Capacity, TOnThreadTimerEvent)>;

    // MonitorSlots report slots of the monitors; WithOptions gives the server the options (read from the
    // home's INI first); MakeEventSpooler replaces the server's spoolers when set.
    void MakeManagementParts(int MonitorSlots, bool WithOptions, TMakeSpooler MakeEventSpooler = {}) {
        std::memset(&FBlock, 0, sizeof(FBlock));
        Options = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path());
        if (WithOptions) {
            Options->ReadServerOptions();
        }
        Blocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return kNow; }, UniqueBlockName("WatchDogFlag"), UniqueBlockName("KROServerState"));
        Monitors = std::make_unique<TSystemMonitors>(*Blocks, FHome.Path(), MonitorSlots, 10, 1, TSystemSources::Host(),
                                                     false);
        TKRO_ServerParts parts;
        if (WithOptions) {
            parts.Options = Options.get();
        }
        parts.SystemBlocks = Blocks.get();
        parts.Monitors = Monitors.get();
        parts.MakeEventSpooler = std::move(MakeEventSpooler);
        auto filter = std::make_unique<TFilterSpooler>();
        Filter = filter.get();
        parts.FilterSpool = std::move(filter);
        auto config = std::make_unique<TConfigSpooler>();
        Config = config.get();
        parts.ConfigSpool = std::move(config);
        parts.TimerClock = std::make_shared<StillClock>();
        parts.Time64 = [] { return kNow; };
        parts.BlockSuffix = UniqueBlockName("");
        Server = std::make_unique<TKRO_Server>(8, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
        Hosts = std::make_unique<TIP_Storage>(50, UniqueBlockName("SM_IPM_Data"));
        Users = std::make_unique<TUserManager>(TUserManager::TChangeHandler{}, kLangEnglish,
                                               [] { return QStringLiteral("127.0.0.1"); });

        Context.Server = Server.get();
        Context.Options = Options.get();
        Context.Users = Users.get();
        Context.Hosts = Hosts.get();
        Context.ConfigSpool = Config;
        Context.FilterSpool = Filter;
        Context.SystemBlocks = Blocks.get();
        Context.Monitors = Monitors.get();
        Context.Time64 = [] { return kNow; };
        Context.RunnerPauseMs = 1;
    }

    TempHome FHome;
    TAppConfigData FBlock;
    std::unique_ptr<TApp_Options> Options;
    std::unique_ptr<TSystemInfoBlocks> Blocks;
    std::unique_ptr<TSystemMonitors> Monitors;
    TFilterSpooler* Filter = nullptr;
    TConfigSpooler* Config = nullptr;
    std::unique_ptr<TKRO_Server> Server;
    std::unique_ptr<TIP_Storage> Hosts;
    std::unique_ptr<TUserManager> Users;
    TLinkerContext Context;
};

} // namespace kro::test
