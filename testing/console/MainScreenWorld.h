#pragma once
// The main screen's world for its tests: the server (its listener, in this process), the console's home and the
// server's database on SQLite, the data module started against them, a seeded site and the screen over it, with
// the stand-ins of the windows that other libraries provide and a recording map viewer.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_MainScreen.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"
#include "testing/console/RecordingMapViewer.h"
#include "testing/console/RecordingPortMonitor.h"
#include "testing/console/RecordingStandIns.h"

#include "common/db/KroQuery.h"
#include "common/db/SeedRows.h"
#include "server/U_UserAccount.h"

#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <string>
#include <vector>

namespace kro::console::test {

inline constexpr int kOperatorKey = 7;
inline const QString kOperatorID = QStringLiteral("ops");
inline const QString kOperatorPassword = QStringLiteral("ops-pass 1");

// The server (its listener, in this process), the console's home and the server's database, the data module
// started against them, and the site: Root, group "Floor 1" under it, own switch "Core" in the group, router
// "Edge" under Root.
class TScreenWorld {
public:
    // Engine: "sqlite" or "postgres" (the server's database and the console's view of it).
    explicit TScreenWorld(const std::string& Engine = "sqlite")
        : Peer(std::make_unique<TServerPeer>()), Side(Peer->Port()), Database(Engine, Side.Options()) {}

    ~TScreenWorld() {
        Screen.reset();
        DM.reset();
        kro::test::ResetServicesWithRecordingMonitor();
    }

    bool Start() {
        if (!Database.Ok()) {
            qWarning("server database: %s", qPrintable(Database.Error()));
            return false;
        }
        if (Count(QStringLiteral("SELECT COUNT(*) FROM Device WHERE DEVICE_ID = 0")) == 0) {
            InsertRootRow(Database.Db(), QString());
        }
        InsertDevice(5, QStringLiteral("Floor 1"), kDeviceTypeGroup, QStringLiteral("0.0.0.0"), 0);
        InsertDevice(1001, QStringLiteral("Core"), kDeviceTypeOwnSwitch, QStringLiteral("10.0.0.1"), 5,
                     QStringLiteral("KQ104"));
        InsertDevice(1002, QStringLiteral("Edge"), 2, QStringLiteral("10.0.0.2"), 0);
        TDMStartHooks hooks;
        hooks.StopBox = [](const QString& Caption, const QString& Text) {
            qWarning("stop box: %s | %s", qPrintable(Caption), qPrintable(Text));
        };
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList{QStringLiteral("KRO")};
        DM = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), std::move(hooks));
        if (DM->DataModuleCreate() != TDMStartResult::Ready) {
            qWarning("data module: %s", qPrintable(DM->LastError()));
            return false;
        }
        kro::test::ResetServicesWithRecordingMonitor();
        InstallRecordingMapViewer();
        ClearStubCalls();
        return true;
    }

    // The operator logged in on the console's side (and known to the server, which logs him in over the link).
    bool LogIn(int Level) {
        Account = Peer->AddAccount(kOperatorKey, kOperatorID, kOperatorPassword, Level);
        auto user = std::make_unique<TUserObj>();
        user->UserKey = kOperatorKey;
        user->UserID = kOperatorID;
        user->Level = Level;
        TUserObj* added = DM->UserList()->Add(std::move(user));
        DM->UserList()->SetLogInUser(added, kOperatorPassword);
        return DM->ManageSocket()->Connect(false);
    }

    TFM_MainScreen& MakeScreen() {
        Screen = std::make_unique<TFM_MainScreen>(*DM);
        Screen->Wait = [this](int Milliseconds) { Waits.push_back(Milliseconds); };
        Screen->InfoBox = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QLatin1Char('|') + Text;
        };
        return *Screen;
    }

    // The server goes away; the console's next request finds the link broken.
    void StopServer() {
        Peer.reset();
        DM->ManageSocket()->SendToServer(1090);
    }

    void InsertDevice(int ID, const QString& Name, int Type, const QString& IP, int Parent,
                      const QString& Model = QString()) {
        TKroQuery q(Database.Db(), QStringLiteral("seed a device"));
        const bool ok =
            q.Prepare(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                     "PID_Department, DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, MODELNAME, "
                                     "ActiveDevice) VALUES (:pID, :pName, :pParent, 0, 0, :pType, 0, :pIP, 0, 0, "
                                     ":pModel, 1)")) &&
            q.Bind(QStringLiteral("pID"), ID) && q.Bind(QStringLiteral("pName"), Name) &&
            q.Bind(QStringLiteral("pParent"), Parent) && q.Bind(QStringLiteral("pType"), Type) &&
            q.Bind(QStringLiteral("pIP"), IP) && q.Bind(QStringLiteral("pModel"), Model) && q.Exec();
        QVERIFY2(ok, qPrintable(q.LastError()));
    }

    int Count(const QString& Sql) {
        TKroQuery q(Database.Db(), QStringLiteral("count rows"));
        return q.Exec(Sql) && q.Next() ? q.Value(0).toInt() : -1;
    }

    TManageObj* Object(int ID) const { return DM->DeviceList()->GetObjectByID(ID); }
    TKRODevice* Device(int ID) const { return static_cast<TKRODevice*>(Object(ID)); }

    std::unique_ptr<TServerPeer> Peer;
    TConsoleSide Side;
    TServerDatabase Database;
    std::unique_ptr<TeDM> DM;
    std::shared_ptr<TUserAccount> Account;
    std::unique_ptr<TFM_MainScreen> Screen;
    std::vector<int> Waits;
    QStringList Boxes;
};

// A 247-byte configuration record of a new switch: its name, its confirmation count and a MAC ending in
// LastMacByte.
inline QByteArray ConfigRecord(std::uint8_t LastMacByte, const QByteArray& Name, std::int32_t Count) {
    QByteArray record(247, '\0');
    record.replace(8, Name.size(), Name);
    qToLittleEndian(Count, record.data() + 72);
    record[77 + 5] = static_cast<char>(LastMacByte);
    record[77] = 0x00;
    record[78] = 0x1A;
    return record;
}

} // namespace kro::console::test
