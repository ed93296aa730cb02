#pragma once
// The server's side of a console's management session, for tests and benchmarks: options over a block of their
// own, the state blocks and monitors, a server on a still clock with its filter and configuration spools, the
// host store, the operator list and the session context that names them, and on request the management listener
// on 127.0.0.1 whose sessions that context makes.

#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"

#include "common/AppConfigData.h"
#include "testing/TestSupport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace kro {
class TApp_Options;
class TSystemInfoBlocks;
class TSystemMonitors;
class TFilterSpooler;
class TConfigSpooler;
class TIP_Storage;
class TUserManager;
class TUserAccount;
class TKRO_Listener;
struct TListenerParts;
} // namespace kro

namespace kro::test {

class TManagementParts {
public:
    static constexpr std::int64_t kNow = 3955000000; // seconds since 1899-12-30
    using TMakeSpooler = decltype(TKRO_ServerParts::MakeEventSpooler);

    TManagementParts();
    ~TManagementParts();
    TManagementParts(const TManagementParts&) = delete;
    TManagementParts& operator=(const TManagementParts&) = delete;

    // A server of Slots device slots whose monitors report MonitorSlots; WithOptions gives the server the options
    // (read from the home's INI first); MakeEventSpooler replaces the server's spoolers when set.
    void MakeManagementParts(int MonitorSlots, bool WithOptions, TMakeSpooler MakeEventSpooler = {}, int Slots = 8);
    // An operator account with that password and level in the operator list, its password stored with the least
    // cost (QuickPasswordHash) unless ProductCostHashes.
    std::shared_ptr<TUserAccount> AddAccount(std::uint32_t Key, const QString& ID, const QString& Password,
                                             std::int32_t Level);
    // Starts the management listener on 127.0.0.1, its sessions made from Context (which takes the listener's gate of
    // password checks), with the listener's parts as Adjust leaves them; false when it did not start.
    bool StartListener(const std::function<void(TListenerParts&)>& Adjust = {});
    // Stops the listener, then frees the server while the parts it uses are still there.
    void StopServer();

    // Accounts stored with the system's own hash: for what measures or bounds the password check itself.
    bool ProductCostHashes = false;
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
    std::unique_ptr<TKRO_Listener> ManagementListener;
};

} // namespace kro::test
