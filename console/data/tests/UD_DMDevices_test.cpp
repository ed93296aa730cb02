// The device rows as the console's objects and back, on each engine, with the server's own listener taking the
// notices.

#include "console/data/UD_DMDevices.h"

#include "testing/console/DMPersistFixture.h"

#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"

#include "common/CU_Cp949.h"
#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/CU_Utils.h"
#include "common/U_MgmtCommands.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroSchema.h"
#include "testing/SchemaOptions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace kro::console {
namespace {

using test::PersistTest;

class DMDevicesTest : public PersistTest {
protected:
    void SetUp() override {
        PersistTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Dm = std::make_unique<TDMDevices>(*Sessions, Devices, Link.get());
        Dm->ShowMessage = [this](const QString& Text) { Shown << Text; };
        Devices.OnObjectChange = [this](TManageObj& Object) { Dm->SaveParentIDs(Object); };
    }

    TKRODevice* Device(int ID) { return static_cast<TKRODevice*>(Devices.GetObjectByID(ID)); }

    // A current detection of a device.
    void Detection(int DeviceID, int SeqNo) {
        Exec(
            QStringLiteral("INSERT INTO MDS_Tmp (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, SvTime2, "
                           "ParentGrp) VALUES (:pID, 5, :pSeq, 0, 0, 0, 0, 0)"),
            {{QStringLiteral("pID"), DeviceID}, {QStringLiteral("pSeq"), SeqNo}});
    }

    std::unique_ptr<TDMDevices> Dm;
    QStringList Shown;
};

// An empty table gets its root row, with the community of the setting stored encrypted; the load makes the one
// root group at the top of the tree.
TEST_P(DMDevicesTest, EmptyTableGetsTheRootRow) {
    Exec(QStringLiteral("DELETE FROM Device"));
    Side.Options().IniFile().WriteString(QStringLiteral("Security"), QStringLiteral("RootCommunity"),
                                         QStringLiteral("site-own"));
    TTreeNode* last = Dm->LoadDeviceList(true, -1);

    const QString stored = Scalar(QStringLiteral("SELECT Comunity_R FROM Device WHERE DEVICE_ID = 0")).toString();
    EXPECT_TRUE(IsEncryptedSecret(stored)) << stored.toStdString();
    EXPECT_EQ(Key().Decrypt(stored).value_or(QString()), QStringLiteral("site-own"));
    ASSERT_EQ(Devices.GetCount(), 1);
    TManageObj* root = Devices.GetObjectByID(0);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(static_cast<TManageGroup*>(root)->IsRoot);
    EXPECT_EQ(root->Manage_Name, QStringLiteral("Root"));
    EXPECT_EQ(root->Comunity_R, QStringLiteral("site-own"));
    EXPECT_EQ(last, &root->TreeNode);
    EXPECT_EQ(Devices.RootNode(), &root->TreeNode);
    EXPECT_EQ(Dm->LoadedObjects(), QStringList{QStringLiteral("0")});

    // A second load with the root check writes no second row and makes nothing.
    EXPECT_EQ(Dm->LoadDeviceList(true, -1), nullptr);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Device")).toInt(), 1);
    EXPECT_TRUE(Shown.isEmpty());
}

// Rows become objects with what the row says, under their groups; a device that named itself "BW601-" shows
// as New-<address>; a profile that does not exist leaves the device without one.
TEST_P(DMDevicesTest, RowsBecomeObjectsUnderTheirGroups) {
    Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, AuthPW, EncrAlgorithm, "
                        "EncrPW) VALUES (7, 'ops', 1, :pAuth, 2, :pEncr)"),
         {{QStringLiteral("pAuth"), Key().Encrypt(QStringLiteral("auth-secret"))},
          {QStringLiteral("pEncr"), QStringLiteral("old-plain")}});
    InsertDevice(5, QStringLiteral("Floor 1"), 0, {{QStringLiteral("Memo"), QStringLiteral("east")}});
    InsertDevice(1002, QStringLiteral("BW601-"), 3,
                 {{QStringLiteral("PID_Logical"), 5},
                  {QStringLiteral("IP"), QStringLiteral("10.0.0.5")},
                  {QStringLiteral("LocalIP"), QStringLiteral("10.0.0.5")},
                  {QStringLiteral("SNMP_Ver"), 2},
                  {QStringLiteral("ProfileIDX"), 7},
                  {QStringLiteral("SNMPOptions"), QStringLiteral("cpu,traf")},
                  {QStringLiteral("Comunity_R"), Key().Encrypt(QStringLiteral("pub-r"))},
                  {QStringLiteral("Comunity_W"), Key().Encrypt(QStringLiteral("priv-w"))},
                  {QStringLiteral("SNMPIndex"), QStringLiteral("11,12,13")},
                  {QStringLiteral("Oid_CPU"), QStringLiteral("1.3.6.1.4.1.9.1")},
                  {QStringLiteral("TotMemory"), 2048},
                  {QStringLiteral("ActiveDevice"), 1},
                  {QStringLiteral("SortIDX"), 0}});
    InsertDevice(1003, QStringLiteral("Printer"), 3,
                 {{QStringLiteral("PID_Logical"), 5},
                  {QStringLiteral("SNMP_Ver"), 2},
                  {QStringLiteral("ProfileIDX"), 99},
                  {QStringLiteral("LocalIP"), QStringLiteral("192.168.9.9")},
                  {QStringLiteral("ActiveDevice"), 0},
                  {QStringLiteral("SortIDX"), 3}});
    InsertDevice(1004, QStringLiteral("Gone"), 3, {{QStringLiteral("DELETED"), 1}});

    Dm->ReloadDevices();

    EXPECT_EQ(Dm->LoadedObjects(), (QStringList{"0", "5", "1002", "1003"}));
    TManageObj* group = Devices.GetObjectByID(5);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Memo, QStringLiteral("east"));
    EXPECT_EQ(group->TreeNode.Parent, Devices.RootNode());
    EXPECT_EQ(Devices.GetObjectByID(1004), nullptr);

    TKRODevice* named = Device(1002);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->Manage_Name, QStringLiteral("New-10.0.0.5"));
    EXPECT_EQ(named->TreeNode.Parent, &group->TreeNode);
    EXPECT_EQ(named->Comunity_R, QStringLiteral("pub-r"));
    EXPECT_EQ(named->Comunity_W, QStringLiteral("priv-w"));
    EXPECT_TRUE(named->LocalIP.isEmpty());
    EXPECT_EQ(named->SNMPOptions, 264);
    EXPECT_EQ(named->Oid_CPU, QStringLiteral("1.3.6.1.4.1.9.1"));
    EXPECT_EQ(named->TotMemory, 2048);
    EXPECT_EQ(named->GetPortNameText(0), QStringLiteral("11,12,13"));
    EXPECT_TRUE(named->GetActive());
    EXPECT_EQ(named->SortIDX(), 1002);
    EXPECT_EQ(named->SNMPVersion, 3);
    ASSERT_TRUE(named->SNMPProfile);
    EXPECT_EQ(ReadCp949Field(named->SNMPProfile->AuthPW, 60), QStringLiteral("auth-secret"));
    EXPECT_EQ(ReadCp949Field(named->SNMPProfile->EncrPW, 60), QStringLiteral("old-plain"));
    EXPECT_EQ(named->SNMPProfile->AuthProtocol, 1);
    EXPECT_EQ(named->SNMPProfile->EncrAlgorithm, 2);

    TKRODevice* printer = Device(1003);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->SNMPProfile);
    EXPECT_EQ(printer->LocalIP, QStringLiteral("192.168.9.9"));
    EXPECT_FALSE(printer->GetActive());
    EXPECT_EQ(printer->SortIDX(), 3);
    // The group's largest child sort index follows its children.
    EXPECT_EQ(group->MaxChildSortIDX, 1002);

    // A second load adds nothing, and a single identifier already listed makes nothing.
    EXPECT_EQ(Dm->LoadDeviceList(false, -1), nullptr);
    EXPECT_EQ(Dm->LoadDeviceList(false, 1002), nullptr);
    EXPECT_EQ(Devices.GetCount(), 4);
    // A profile already listed under its user name is not added again.
    Dm->LoadSNMPProfiles();
    EXPECT_TRUE(Devices.FindProfile(7));
    EXPECT_EQ(Devices.FindProfile(7), Devices.FindProfileByName(QStringLiteral("ops")));
    // Paths of the tree, plain and for a CSV cell.
    EXPECT_EQ(TDMDevices::GetObjectPath(*named, false), QStringLiteral("Root / Floor 1 / New-10.0.0.5"));
    EXPECT_EQ(TDMDevices::GetObjectPath(*named, true), QStringLiteral("Root/Floor 1\",\"New-10.0.0.5"));
    EXPECT_TRUE(Shown.isEmpty());
}

// A profile reload gives listed records their row's new values in place, so the devices that use one see the
// change, adds new rows, and keeps a record whose row is gone.
TEST_P(DMDevicesTest, ProfileReloadUpdatesListedRecordsInPlace) {
    const auto insert = [this](int Index, const char* Name, const QString& AuthPW) {
        Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, AuthPW, EncrAlgorithm, "
                            "EncrPW) VALUES (:pIdx, :pName, 1, :pAuth, 0, '')"),
             {{QStringLiteral("pIdx"), Index},
              {QStringLiteral("pName"), QLatin1String(Name)},
              {QStringLiteral("pAuth"), Key().Encrypt(AuthPW)}});
    };
    insert(7, "ops", QStringLiteral("first-secret"));
    insert(8, "audit", QStringLiteral("second-secret"));
    InsertDevice(1002, QStringLiteral("Edge"), 3, {{QStringLiteral("SNMP_Ver"), 2}, {QStringLiteral("ProfileIDX"), 7}});
    Dm->ReloadDevices();
    ASSERT_NE(Device(1002), nullptr);
    ASSERT_TRUE(Device(1002)->SNMPProfile);
    const auto before = Devices.Profiles();
    ASSERT_EQ(before.size(), 2U);

    Exec(QStringLiteral("UPDATE SNMPUserProfile SET AuthProtocol=2, AuthPW=:pAuth WHERE ProfileIDX=7"),
         {{QStringLiteral("pAuth"), Key().Encrypt(QStringLiteral("changed-secret"))}});
    Exec(QStringLiteral("DELETE FROM SNMPUserProfile WHERE ProfileIDX=8"));
    insert(9, "backup", QStringLiteral("third-secret"));
    Dm->LoadSNMPProfiles();

    const auto after = Devices.Profiles();
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[0]->ProfileIDX, 7);
    EXPECT_EQ(after[0]->AuthProtocol, 2);
    EXPECT_EQ(ReadCp949Field(after[0]->AuthPW, 60), QStringLiteral("changed-secret"));
    EXPECT_EQ(Device(1002)->SNMPProfile, after[0]);
    // Unchanged and vanished rows keep their record as it was.
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2]->ProfileIDX, 9);
    // A reload with nothing changed makes no new snapshot.
    Dm->LoadSNMPProfiles();
    EXPECT_EQ(Devices.Profiles()[0], after[0]);
}

// The refresh loop follows the object count: the whole list below 50 objects, a quarter of it from 50 on.
TEST_P(DMDevicesTest, LoopCountFollowsTheObjectCount) {
    Side.Options().AlertRefresh = 9;
    for (int id = 1; id <= 48; ++id) {
        InsertDevice(id, QStringLiteral("G%1").arg(id), 0);
    }
    Dm->LoadDeviceList(true, -1);
    EXPECT_EQ(Devices.GetCount(), 49);
    EXPECT_EQ(Dm->LoopCount(), 49);
    EXPECT_EQ(Side.Options().StateRefresh, 9);
    InsertDevice(49, QStringLiteral("G49"), 0);
    InsertDevice(50, QStringLiteral("G50"), 0);
    InsertDevice(51, QStringLiteral("G51"), 0);
    TTreeNode* last = Dm->LoadDeviceList(false, -1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Object->DEVICE_ID, 51);
    EXPECT_EQ(Devices.GetCount(), 52);
    EXPECT_EQ(Dm->LoopCount(), 13);
    EXPECT_EQ(Side.Options().StateRefresh, 5);
}

// A chassis switch's index list of 1,200 characters is stored split (500 in SNMPIndex2, the rest in SNMPIndex)
// and joined back in that order by the next load.
TEST_P(DMDevicesTest, ChassisIndexListRoundTrip) {
    QStringList indexes;
    QString list;
    for (int i = 1; list.size() < 1200; ++i) {
        const QString next = (list.isEmpty() ? QString() : QStringLiteral(",")) +
                             QString::number(1000000 + i).leftJustified(18, QLatin1Char('7'));
        list += next.left(1200 - list.size());
    }
    ASSERT_EQ(list.size(), 1200);
    ASSERT_FALSE(list.endsWith(QLatin1Char(',')));
    InsertDevice(1001, QStringLiteral("Core"), kDeviceTypeOwnSwitch,
                 {{QStringLiteral("MODELNAME"), ModelDisplayName(133)}});
    Dm->LoadDeviceList(true, -1);
    TKRODevice* chassis = Device(1001);
    ASSERT_NE(chassis, nullptr);
    ASSERT_TRUE(chassis->IsBackboneModel()) << chassis->ModelCode();
    chassis->SetSNMPIndexList(0, list);
    ASSERT_EQ(chassis->GetPortNameText(0), list);
    EXPECT_EQ(Dm->SaveSnmpIndex(*chassis, false), 1);

    EXPECT_EQ(Scalar(QStringLiteral("SELECT SNMPIndex2 FROM Device WHERE DEVICE_ID = 1001")).toString(),
              list.left(500));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SNMPIndex FROM Device WHERE DEVICE_ID = 1001")).toString(), list.mid(500));

    TDeviceList fresh({}, 300);
    TDMDevices again(*Sessions, fresh, nullptr);
    again.LoadDeviceList(false, 1001);
    auto* reloaded = static_cast<TKRODevice*>(fresh.GetObjectByID(1001));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->GetPortNameText(0), list);

    // A generic device's lists go whole into their own columns.
    InsertDevice(1002, QStringLiteral("Router"), 3);
    Dm->LoadDeviceList(false, 1002);
    TKRODevice* router = Device(1002);
    ASSERT_NE(router, nullptr);
    router->SetSNMPIndexList(0, QStringLiteral("1,2,3"));
    router->SetSNMPIndexList(1, QStringLiteral("7,8"));
    EXPECT_EQ(Dm->SaveSnmpIndex(*router, false), 1);
    EXPECT_EQ(Dm->SaveSnmpIndex(*router, true), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SNMPIndex FROM Device WHERE DEVICE_ID = 1002")).toString(),
              QStringLiteral("1,2,3"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SNMPPoEIndex FROM Device WHERE DEVICE_ID = 1002")).toString(),
              QStringLiteral("7,8"));
}

// Dragging a device to another group in the department view writes only PID_Department, and the server files
// the device under that department (kind 51, tree type 3).
TEST_P(DMDevicesTest, DepartmentDragWritesOnlyThatParent) {
    for (int id : {2, 3, 4}) {
        InsertDevice(id, QStringLiteral("Dept %1").arg(id), 0);
    }
    InsertDevice(1001, QStringLiteral("Edge"), kDeviceTypeOwnSwitch,
                 {{QStringLiteral("PID_Logical"), 2},
                  {QStringLiteral("PID_NetClass"), 2},
                  {QStringLiteral("PID_Department"), 3}});
    TKRO_Device* served = Peer.Server().ID_Of(1001);
    ASSERT_NE(served, nullptr);
    served->SetDeviceKind(1);
    served->SetPIDLogical(2);
    served->SetPIDNetClass(2);
    served->SetPIDDepartment(3);
    Peer.Server().Add(served);
    LogIn();

    Devices.SetViewMode(ViewDepartment);
    Dm->LoadDeviceList(true, -1);
    TManageObj* edge = Devices.GetObjectByID(1001);
    ASSERT_NE(edge, nullptr);
    ASSERT_EQ(edge->TreeNode.Parent, &Devices.GetObjectByID(3)->TreeNode);
    ASSERT_TRUE(TakeSpool().empty());

    edge->SetParentID(4);
    EXPECT_EQ(edge->TreeNode.Parent, &Devices.GetObjectByID(4)->TreeNode);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PID_Department FROM Device WHERE DEVICE_ID = 1001")).toInt(), 4);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PID_Logical FROM Device WHERE DEVICE_ID = 1001")).toInt(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PID_NetClass FROM Device WHERE DEVICE_ID = 1001")).toInt(), 2);
    ASSERT_EQ(Link->Spool().Count(), 1);

    Flush();
    const QDeadlineTimer deadline(20000);
    while (served->GetPIDDepartment() != 4 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(served->GetPIDDepartment(), 4);
    EXPECT_EQ(served->GetPIDLogical(), 2);
    EXPECT_EQ(served->GetPIDNetClass(), 2);

    // A group's new parent is written too, and the server hears nothing of it.
    TManageObj* dept = Devices.GetObjectByID(4);
    dept->SetParentID(3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PID_Department FROM Device WHERE DEVICE_ID = 4")).toInt(), 3);
    EXPECT_EQ(Link->Spool().Count(), 0);
}

// A delete runs in one transaction: an own switch is marked deleted and its current detections go, and the
// server hears of it only after the commit. When the database refuses a part, the row stays as it was, the
// object stays listed and nothing is queued.
TEST_P(DMDevicesTest, DeleteIsOneTransactionAndNoticeFollowsTheCommit) {
    InsertDevice(1001, QStringLiteral("Edge"), kDeviceTypeOwnSwitch);
    InsertDevice(1002, QStringLiteral("Router"), 3);
    InsertDevice(7, QStringLiteral("Spare"), 0);
    Detection(1001, 1);
    Dm->LoadDeviceList(true, -1);

    // The detections table refuses: the update before it is rolled back.
    Exec(QStringLiteral("DROP TABLE MDS_Tmp"));
    EXPECT_FALSE(Dm->DeleteObject(Devices.GetObjectByID(1001)));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DELETED FROM Device WHERE DEVICE_ID = 1001")).toInt(), 0);
    EXPECT_NE(Devices.GetObjectByID(1001), nullptr);
    EXPECT_EQ(Link->Spool().Count(), 0);

    TSchemaOptions schema = kro::test::QuickSchemaOptions();
    TDM_Create create(Db(), schema);
    QString error;
    ASSERT_TRUE(create.CreateBaseTables(&error)) << qPrintable(error);
    Detection(1001, 1);
    Detection(1002, 2);
    EXPECT_TRUE(Dm->DeleteObject(Devices.GetObjectByID(1001)));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DELETED FROM Device WHERE DEVICE_ID = 1001")).toInt(), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM MDS_Tmp WHERE DEVICE_ID = 1001")).toInt(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM MDS_Tmp WHERE DEVICE_ID = 1002")).toInt(), 1);
    EXPECT_EQ(Devices.GetObjectByID(1001), nullptr);
    // Other objects go from the table; only devices are announced.
    EXPECT_TRUE(Dm->DeleteObject(Devices.GetObjectByID(1002)));
    EXPECT_TRUE(Dm->DeleteObject(Devices.GetObjectByID(7)));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Device WHERE DEVICE_ID IN (1002, 7)")).toInt(), 0);
    const std::vector<TSpoolMsg> sent = TakeSpool();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].Code, cmdDeviceChanged);
        EXPECT_EQ(sent[i].Value8, 30);
        EXPECT_EQ(sent[i].Value12, i == 0 ? 1001 : 1002);
    }
    // The deleted device's name stays readable, marked.
    EXPECT_EQ(Dm->GetDeviceNameMarked(1001), QStringLiteral("**Edge"));
    EXPECT_EQ(Dm->GetDeviceNameMarked(1002), QString());
}

// Single-column writes: activation (with its notice), sort index and OS version (without); a refused write
// queues nothing.
TEST_P(DMDevicesTest, SingleColumnWrites) {
    InsertDevice(1001, QStringLiteral("Edge"), kDeviceTypeOwnSwitch, {{QStringLiteral("ActiveDevice"), 1}});
    Dm->LoadDeviceList(true, -1);
    TKRODevice* edge = Device(1001);
    ASSERT_NE(edge, nullptr);
    edge->SetActive(false);
    EXPECT_TRUE(Dm->SaveActiveDevice(*edge));
    EXPECT_TRUE(Dm->SaveSortIDX(1001, 42));
    EXPECT_TRUE(Dm->UpdateDeviceOSVersion(1001, QStringLiteral("4.2.1")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ActiveDevice FROM Device WHERE DEVICE_ID = 1001")).toInt(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SortIDX FROM Device WHERE DEVICE_ID = 1001")).toInt(), 42);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Ver_OS FROM Device WHERE DEVICE_ID = 1001")).toString(),
              QStringLiteral("4.2.1"));
    std::vector<TSpoolMsg> sent = TakeSpool();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Value8, 50);
    EXPECT_EQ(sent[0].Value12, 1001);
    EXPECT_EQ(sent[0].Value16, 0);

    Exec(QStringLiteral("ALTER TABLE Device RENAME TO Device_Away"));
    EXPECT_FALSE(Dm->SaveActiveDevice(*edge));
    EXPECT_FALSE(Dm->SaveSortIDX(1001, 1));
    EXPECT_TRUE(TakeSpool().empty());
    Exec(QStringLiteral("ALTER TABLE Device_Away RENAME TO Device"));
}

INSTANTIATE_TEST_SUITE_P(Engines, DMDevicesTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         [](const auto& Info) { return Info.param; });

TEST(DMDevicesTexts, ParseSNMPOptions) {
    const struct {
        const char* Text;
        std::uint16_t Flags;
    } cases[] = {
        {"cpu,traf", 264},
        {"", 0},
        {"MEM", 16},
        {"Temp;Fan", 32 | 512},
        {"CPU MEM TEMP TRAF FAN", 8 | 16 | 32 | 256 | 512},
        {"memory", 16},
        {"TRAFFIC,fans", 256 | 512},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDMDevices::ParseSNMPOptions(QString::fromLatin1(c.Text)), c.Flags) << c.Text;
    }
}

TEST(DMDevicesTexts, ObjectOutsideAnyTreeHasNoPath) {
    TKRODevice alone(0, 0, 0, 1001, QStringLiteral("Alone"));
    EXPECT_EQ(TDMDevices::GetObjectPath(alone, false), QString());
    EXPECT_EQ(TDMDevices::GetObjectPath(alone, true), QString());
}

} // namespace
} // namespace kro::console
