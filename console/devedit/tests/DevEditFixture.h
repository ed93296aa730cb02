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

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/devedit/U_DeviceEditorBase.h"
#include "console/devedit/U_DeviceEditorCommon.h"

#include <QSignalSpy>

#include "common/CU_Utils.h"
#include "common/U_MgmtCommands.h"

namespace kro::console::test {

// Waits for the editor's system-information query to end (at once when none runs).
inline bool WaitForQuery(TDeviceEditorBase& Form) {
    if (!Form.QueryRunning()) {
        return true;
    }
    QSignalSpy done(&Form, &TDeviceEditorBase::QueryDone);
    return done.wait(20000);
}

// The device editors' world: group 5 "Floor 1" (communities "grp-r"/"grp-w", manager 2), device 1002 "Edge" at
// 10.0.0.2, own switch 1003 "Core" at 10.0.0.3, chassis 1004 "Spine" at 10.0.0.4 (model 133), SNMPv3 profile 11
// "monitor"; operators 1 "admin" (administrator, logged in over the link unless told) and 2 "user"; the
// device identifiers come from the server's counters (highest key 1004).
class TDeviceEditorWorld {
public:
    std::unique_ptr<TAdminWorld> World;
    std::shared_ptr<TNextIDManager> IDs;
    std::unique_ptr<TDMDevices> Dm;
    std::unique_ptr<TDMIdentifiers> Ids;
    TDeviceEditorContext Context;
    TUserObj* Admin = nullptr;
    TUserObj* User = nullptr;
    int LastDeviceID = 1004;
    bool NoIDs = false; // the server gives no identifier

    bool Start(std::unique_ptr<TAdminWorld> Made, int AgentPort, bool AsAdmin = true) {
        Reset();
        LastDeviceID = 1004;
        NoIDs = false;
        World = std::move(Made);
        if (!World) {
            return false;
        }
        Admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel, QStringLiteral("010-1"));
        User = World->AddOperator(2, QStringLiteral("user"), 0, QStringLiteral("010-2"));
        IDs = std::make_shared<TNextIDManager>(World->Peer.Options());
        IDs->SetCounter(nkGroup, 5);
        // The server object counts the devices: here the world does, from the highest key.
        const QString password = QStringLiteral("admin pw");
        const std::shared_ptr<TUserAccount> account = World->Peer.AddAccount(
            static_cast<std::uint32_t>(Admin->UserKey), Admin->UserID, password, kPowerLevelAdministrator);
        TAccountHandlers handlers = account->Handlers();
        handlers.NextID = [this](std::int32_t Kind) {
            if (NoIDs) {
                return 0;
            }
            return Kind == nkDevice ? ++LastDeviceID : IDs->NextID(Kind);
        };
        account->SetHandlers(handlers);
        World->Side.Users().SetLogInUser(Admin, password);
        if (!World->Link->Connect(true) || !World->Link->Connect(false)) {
            return false;
        }
        World->LogInAs(AsAdmin ? Admin : User);
        const QString insert = QStringLiteral(
            "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, PID_NetClass, IP, DeviceType, "
            "SNMP_Ver, SortIDX, DELETED, Manager1, Manager2, ProfileIDX, IPMGMTMODE, Is_PoE, Comunity_R, Comunity_W, "
            "MODELNAME, MODEL_NO, SUPPORTSNMP, TotMemory) VALUES (:pID, :pName, :pParent, 0, 0, :pIP, :pType, 1, "
            ":pID, 0, :pM1, -1, 0, 0, 0, :pR, :pW, :pModel, :pCode, 1, :pMem)");
        struct TRow {
            int ID;
            const char* Name;
            int Parent;
            const char* IP;
            int Type;
            int Manager;
            const char* Community;
            int Model;
            int Memory;
        };
        const TRow rows[] = {{5, "Floor 1", 0, "Group", 0, 2, "grp", 0, -1},
                             {1002, "Edge", 5, "10.0.0.2", 3, -1, "edge", 0, 2048},
                             {1003, "Core", 5, "10.0.0.3", 1, -1, "core", 1, -1},
                             {1004, "Spine", 5, "10.0.0.4", 1, -1, "spine", kModelChassis1, -1}};
        for (const TRow& r : rows) {
            const QString c = QLatin1String(r.Community);
            if (!World->Exec(insert, {{QStringLiteral("pID"), r.ID},
                                      {QStringLiteral("pName"), QLatin1String(r.Name)},
                                      {QStringLiteral("pParent"), r.Parent},
                                      {QStringLiteral("pIP"), QLatin1String(r.IP)},
                                      {QStringLiteral("pType"), r.Type},
                                      {QStringLiteral("pM1"), r.Manager},
                                      {QStringLiteral("pR"), c + QStringLiteral("-r")},
                                      {QStringLiteral("pW"), c + QStringLiteral("-w")},
                                      {QStringLiteral("pModel"), r.Model != 0 ? ModelDisplayName(r.Model) : QString()},
                                      {QStringLiteral("pCode"), r.Model},
                                      {QStringLiteral("pMem"), r.Memory}})) {
                return false;
            }
        }
        if (!World->Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, "
                                        "EncrAlgorithm) VALUES (11, 'monitor', 1, 0)"))) {
            return false;
        }
        Dm = std::make_unique<TDMDevices>(*World->Sessions, World->Devices, World->Link.get());
        Dm->ReloadDevices();
        Ids = std::make_unique<TDMIdentifiers>(World->Link.get());
        Context = TDeviceEditorContext();
        Context.Admin = World->Context;
        Context.AgentPort = AgentPort;
        Context.EditorCommunity = QStringLiteral("editor-c");
        Context.Admin.LoadSNMPProfiles = [this] { Dm->LoadSNMPProfiles(); };
        Context.WithNextID = [this](std::int32_t Kind, const std::function<bool(std::int32_t)>& Write, QString* Error) {
            return Ids->WithNextID(Kind, Write, Error);
        };
        Context.LoadObject = [this](int ID) { Dm->LoadDeviceList(false, ID); };
        return true;
    }

    void Reset() {
        Dm.reset();
        Ids.reset();
        World.reset();
    }

    QVariant Column(int ID, const QString& Name) {
        return World->Scalar(QStringLiteral("SELECT %1 FROM Device WHERE DEVICE_ID=:pID").arg(Name),
                             {{QStringLiteral("pID"), ID}});
    }
    TManageObj* Object(int ID) { return World->Devices.GetObjectByID(ID); }
    TKRODevice* Device(int ID) { return dynamic_cast<TKRODevice*>(Object(ID)); }
    // The spooled 1010 notices as (kind, device id).
    std::vector<std::pair<int, int>> Notices() {
        std::vector<std::pair<int, int>> out;
        for (const TSpoolMsg& m : World->Link->Spool().TakeAll()) {
            if (m.Code == cmdDeviceChanged) {
                out.emplace_back(m.Value8, m.Value12);
            }
        }
        return out;
    }
};

} // namespace kro::console::test
