#pragma once
// A real KRO_Server on one engine with one switch agent connected, and the console's own data module logged in to
// it as an administrator: what the host windows' real-server tests stand on.

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/ipm/U_DetectedHosts.h"

#include "testing/FakeSwitchAgent.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include "common/CU_ShareMem.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kro::console::test {

class TServerConsole {
public:
    explicit TServerConsole(const QString& Engine) : Server(Engine.toStdString()) {}
    ~TServerConsole() {
        if (Dm != nullptr) {
            Dm->DataModuleDestroy();
        }
        Dm.reset();
        State.reset();
        Bus.reset();
        if (Options != nullptr) {
            const QString block = Options->BlockName();
            Options.reset();
            shm_unlink(TSharedMem::SystemName(block).c_str());
            shm_unlink(TSharedMem::SystemName(block + QStringLiteral("_Lock")).c_str());
        }
    }

    // The server started with agent 1 ("sw1") connected and the data module logged in; the reason otherwise.
    QString Start() {
        if (!Server.Ok()) {
            return Server.Error();
        }
        if (!Server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 1, QString()})) {
            return QStringLiteral("the operator was not added");
        }
        if (!Server.Start()) {
            return Server.Error() + Server.Output();
        }
        Agent = Server.ConnectAgent(1, QStringLiteral("sw1"));
        if (Agent == nullptr || !Agent->Echo()) {
            return QStringLiteral("the agent did not connect");
        }
        TAppOptionsSetup setup;
        setup.UserIniFile = Server.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix =
            QStringLiteral("KROIPMTEST%1-%2/").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        QFile ini(Server.FilePath(QStringLiteral("KRO.INI")));
        if (!ini.open(QIODevice::WriteOnly)) {
            return QStringLiteral("KRO.INI cannot be written");
        }
        ini.write("[Init]\nHost=127.0.0.1\n" + Server.ClientIni());
        ini.close();
        Options = std::make_unique<TAppOptions>(Server.Home(), setup);
        Options->SetMgmtPort(Server.MgmtPort());
        Bus = std::make_unique<TConsoleBus>();
        Bus->SetMainFormOpen(true);
        State = std::make_unique<TServerState>(Bus.get());
        TDMStartHooks hooks;
        hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, QString()}; };
        hooks.StopBox = [](const QString&, const QString&) {};
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList();
        Dm = std::make_unique<TeDM>(*Options, *State, Bus.get(), hooks);
        if (Dm->DataModuleCreate() != TDMStartResult::Ready) {
            return QStringLiteral("the data module did not start");
        }
        auto user = std::make_unique<TUserObj>();
        user->UserKey = 1;
        user->UserID = QStringLiteral("admin");
        user->Level = kAdminLevel;
        Dm->UserList()->SetLogInUser(Dm->UserList()->Add(std::move(user)), QStringLiteral("s3cret admin"));
        if (!Dm->ManageSocket()->Connect(false)) {
            return QStringLiteral("the console did not log in");
        }
        // The server stores a switch a moment after it registered, on a busy machine a while after its echo: the
        // console's device list is read once the switch is there, as a console started later would find it.
        const QDeadlineTimer stored(30000);
        while (!Listed(QStringLiteral("sw1"))) {
            if (stored.hasExpired()) {
                return QStringLiteral("the server did not store the switch");
            }
            QTest::qWait(50);
        }
        return QString();
    }

    // Reads the console's device list again: true when it holds a device of that name.
    bool Listed(const QString& Name) {
        Dm->Devices()->LoadDeviceList(false, -1);
        for (const auto& [id, device] : SnapshotDevices(*Dm->DeviceList())) {
            if (device.Name == Name) {
                return true;
            }
        }
        return false;
    }

    TManageSocket& Link() { return *Dm->ManageSocket(); }

    kro::test::ServerProcess Server;
    std::unique_ptr<kro::test::FakeSwitchAgent> Agent;
    std::unique_ptr<TAppOptions> Options;
    std::unique_ptr<TConsoleBus> Bus;
    std::unique_ptr<TServerState> State;
    std::unique_ptr<TeDM> Dm;
};

} // namespace kro::console::test
