/*
 * Builds a management server inside the test process, with its options, monitors, spoolers, hosts
 * and users, and gathers pointers to them in Context. MakeManagementParts comes first, because
 * AddAccount needs Users and StartListener hands on the server and its companions. StartListener
 * then puts a listener on loopback, whose default sessions work from a copy of Context. StopServer
 * takes down the listener and the server and leaves the other parts standing.
 */
#include "testing/ManagementParts.h"

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_SystemInfo.h"
#include "server/U_TcpListener.h"
#include "server/U_UserAccount.h"
#include "server/U_UserManager.h"

#include "testing/TestBlocks.h"

#include <cstring>
#include <utility>

namespace kro::test {

namespace {

// Shared blocks of their own, so that parallel test programs never meet.

class StillClock : public TTimerClock {
public:
    // Steady time stays at 0 and local time at kNow, the value the Time64 hooks also return, so no
    // time passes for whatever reads this clock.
    std::int64_t SteadySeconds() override { return 0; }
    std::int64_t LocalTime64() override { return TManagementParts::kNow; }
};

} // namespace

TManagementParts::TManagementParts() {
    std::memset(&FBlock, 0, sizeof(FBlock));
}

TManagementParts::~TManagementParts() {
    StopServer();
}

void TManagementParts::MakeManagementParts(int MonitorSlots, bool WithOptions, TMakeSpooler MakeEventSpooler,
                                           int Slots) {
    std::memset(&FBlock, 0, sizeof(FBlock));
    Options = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path());
    if (WithOptions) {
        Options->ReadServerOptions();
    }
    Blocks = std::make_unique<TSystemInfoBlocks>(
        false, [] { return kNow; }, UniqueBlockName("WatchDogFlag"), UniqueBlockName("KROServerState"));
    Monitors =
        std::make_unique<TSystemMonitors>(*Blocks, FHome.Path(), MonitorSlots, 10, 1, TSystemSources::Host(), false);
    TKRO_ServerParts parts;
    // Without options the server's parts are left at their default, while Context.Options below
    // still points to the unread object.
    if (WithOptions) {
        parts.Options = Options.get();
    }
    parts.SystemBlocks = Blocks.get();
    parts.Monitors = Monitors.get();
    parts.MakeEventSpooler = std::move(MakeEventSpooler);
    // The plain pointer is taken before ownership moves into parts and on to the server, so
    // Filter, like Config below, is only borrowed and must not be used once Server is reset.
    auto filter = std::make_unique<TFilterSpooler>();
    Filter = filter.get();
    parts.FilterSpool = std::move(filter);
    auto config = std::make_unique<TConfigSpooler>();
    Config = config.get();
    parts.ConfigSpool = std::move(config);
    parts.TimerClock = std::make_shared<StillClock>();
    parts.Time64 = [] { return kNow; };
    parts.BlockSuffix = UniqueBlockName("");
    Server = std::make_unique<TKRO_Server>(Slots, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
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

std::shared_ptr<TUserAccount> TManagementParts::AddAccount(std::uint32_t Key, const QString& ID,
                                                           const QString& Password, std::int32_t Level) {
    auto account = std::make_shared<TUserAccount>(Key, TUserAccount::TScheduleHandler{});
    TAccountSettings settings;
    settings.UserID = ID;
    settings.PasswordHash = ProductCostHashes ? TUserAccount::HashPassword(Password) : QuickPasswordHash(Password);
    settings.PowerLevel = Level;
    account->SetSettings(settings);
    return Users->Add(account);
}

bool TManagementParts::StartListener(const std::function<void(TListenerParts&)>& Adjust) {
    TListenerParts listener;
    listener.Intake.Server = Server.get();
    listener.Intake.Options = Options.get();
    listener.Intake.Monitors = Monitors.get();
    listener.Intake.ConfigSpool = Config;
    listener.Users = Users.get();
    listener.MaxConnections = 16;
    // Adjust runs after the defaults above and before the gate and session factory are filled in,
    // so a test can replace any of them, and a gate or factory it sets is kept.
    if (Adjust) {
        Adjust(listener);
    }
    // The sessions check an old password at the listener's gate, as the server's do.
    if (!listener.SharedGate) {
        // Built from LoginGate as Adjust left it, so a test's own gate settings take effect.
        listener.SharedGate = std::make_shared<TLoginGate>(listener.LoginGate);
    }
    // Must be set before Context is copied below, or the default sessions would not share the
    // listener's gate.
    Context.LoginGate = listener.SharedGate;
    if (!listener.MakeSession) {
        // A password change reaches the listener's proofs, as in the program.
        TLinkerContext context = Context;
        // A handler the test has already put into Context wins over this one.
        if (!context.PasswordChanged) {
            // The listener does not exist yet when this is made, so the handler captures this and
            // looks up ManagementListener at each call; the check covers calls outside the
            // listener's life.
            context.PasswordChanged = [this](std::uint32_t Key, const QString& Hash, const QByteArray& Kept) {
                if (ManagementListener) {
                    ManagementListener->LoginProofs().PasswordChanged(Key, Hash, Kept);
                }
            };
        }
        listener.MakeSession = TKRO_Linker::Factory(context);
    }
    ManagementListener = std::make_unique<TKRO_Listener>(std::move(listener));
    return ManagementListener->Start(0, QStringLiteral("127.0.0.1"));
}

void TManagementParts::StopServer() {
    // The listener goes before the server, because its intake holds a plain pointer to it. A
    // second call finds both pointers empty and does nothing, so a test may stop the server itself
    // before the destructor does.
    if (ManagementListener) {
        ManagementListener->Stop();
        ManagementListener.reset();
    }
    Server.reset();
}

} // namespace kro::test
