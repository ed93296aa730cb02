/*
 * Runs the server's data module against a test database for each engine: SQL writes the rows, the
 * module loads them into server, account, options and schedule objects, and the tests read those
 * objects or the columns the module writes back. A shared fixture builds key, schema, server and
 * module in order of dependence and records the module's callbacks and log lines in its own
 * fields. Many tests call Seed and then LoadAll, which brings in profiles and accounts ahead of
 * the devices that refer to them. Clocks stand still and pings fail, so results follow from the
 * rows and the calls.
 */
#include "server/DM_Main.h"

#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_MDSRuleManager.h"
#include "server/U_SNMPObserverSvr.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"
#include "server/tests/ServerTestSupport.h"

#include "common/CU_Net.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_Utils.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMPv3.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/SchemaOptions.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QSqlDatabase>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace kro {
namespace {

// With ten slots the seeded device 1010 still registers, while 1000 + kSlots + 1 = 1011 does not.
// The tests also take the free identifiers 1006 to 1009 for new devices, so a smaller value would
// leave them without a slot.
constexpr int kSlots = 10;
constexpr std::int64_t kT0 = 3944304000; // 2024-12-30 00:00, seconds since 1899-12-30

// A timer clock that never moves: no observer polls by itself in these tests.
class StillClock : public TTimerClock {
public:
    // Both readings are constant, so the time between two of them is 0 and no polling interval can
    // run out.
    std::int64_t SteadySeconds() override { return 0; }
    std::int64_t LocalTime64() override { return kT0; }
};

// The schedule manager as the data module sees it, recording each call.
class FakeSchedule : public TScheduleTarget {
public:
    // The record is kept as it came, so that a test can check its bytes by offset. The identifier
    // is also taken out of it, so that a call can be matched to its task without relying on the
    // order of the calls.
    void AddTask(const QByteArray& Record) override { Calls.push_back({"add", Record, ScheduleTaskID(Record)}); }
    void UpdateTask(const QByteArray& Record) override { Calls.push_back({"update", Record, ScheduleTaskID(Record)}); }
    // A deletion brings the identifier alone, so its Call has an empty Record; look at Kind before
    // reading bytes from a recorded call.
    void DeleteTask(std::int32_t TaskID) override { Calls.push_back({"delete", QByteArray(), TaskID}); }
    void SetActive(bool Value) override { Active = Value; }

    struct Call {
        std::string Kind;
        QByteArray Record;
        std::int32_t ID;
    };
    std::vector<Call> Calls;
    // Starts false so that a test can see the module switch the schedule on.
    bool Active = false;
};

// An agent connection as the listener holds it, at a fixed peer address.
class FakeConnection : public TDeviceConnection {
public:
    explicit FakeConnection(QString Peer) : FPeer(std::move(Peer)) {}
    void DetachDevice() override {}
    void SetReadTimeout(int) override {}
    void ClearInput() override {}
    // The address that TDM_KRO::SaveIPChange is expected to prefer over the peer address set on
    // the device. Tests give the two different values to tell which one was stored.
    QString PeerAddress() const override { return FPeer; }
    QString FPeer;
};

// gtest's comparison macros take their operands by reference. Passing a record's field through
// here gives them a temporary instead, which also works for a field that a reference cannot bind
// to, such as one in a packed record.
template <typename T> T Copy(T Value) {
    return Value;
}

// The parameter names the database engine, so each TEST_P body runs once per engine. The objects
// under test are linked by raw pointers and by lambdas that capture this, so the order in which
// SetUp builds them and TearDown drops them matters.
class LoadingTest : public ::testing::TestWithParam<std::string> {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which therefore
    // has to cope with a server and module that were not built yet; resetting an empty unique_ptr
    // does nothing.
    void SetUp() override {
        FDb = std::make_unique<test::TestDatabase>(GetParam());
        ASSERT_TRUE(FDb->Ok()) << qPrintable(FDb->Error());
        QString err;
        // The key comes before the schema and the module because both get a pointer into FKey.
        // Assigning FKey again later would change the key under them, and clearing it would leave
        // them a dangling pointer.
        FKey = TSiteKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/site.key")), err);
        ASSERT_TRUE(FKey.has_value()) << qPrintable(err);

        // The file is in place before the options object is built over this folder.
        // RootRowDecidesTheServersDefaultSNMPSettings relies on the value: it is the community the
        // server falls back to when the root row is gone.
        FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[SNMP]\nDefaultCommunity=site-default\n");
        // The options object works on this block, so it starts from zeros rather than from
        // whatever the fixture's memory held. A test that expects a setting must therefore load it
        // or rely on a default.
        std::memset(&FBlock, 0, sizeof(FBlock));
        FOptions = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path(),
                                                  [this] { return FNow; });

        // The schema gets the same clock and site key as the module. With another key, secrets
        // sealed on one side would not open on the other.
        TSchemaOptions so = kro::test::QuickSchemaOptions();
        so.Clock = [this] { return FNow; };
        so.SiteKey = &*FKey;
        so.BackupFolder = FHome.FilePath(QStringLiteral("Data_backup"));
        so.LogFolder = FHome.FilePath(QStringLiteral("Log"));
        FSchema = std::make_unique<TDM_Create>(Db(), so);
        ASSERT_TRUE(FSchema->CreateBaseTables(&err)) << qPrintable(err);

        // The shared blocks are found by name, so the names are made unique to keep the counters
        // of one fixture apart from those of another.
        // DateChangeClearsCountersAndSwitchesTheMonthTable depends on starting with counters that
        // nobody else changes.
        FBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return kT0; }, test::UniqueBlockName("WatchDogFlag"), test::UniqueBlockName("KROServerState"));
        FMonitors = std::make_unique<TSystemMonitors>(*FBlocks, FHome.Path(), kReportSlots, 10, 1,
                                                      TSystemSources::Host(), false);
        TKRO_ServerParts parts;
        parts.SystemBlocks = FBlocks.get();
        parts.Monitors = FMonitors.get();
        // One clock is shared by the server and its observers. The lambda below holds it by value,
        // so it lives as long as the server keeps that lambda, after the local variable has gone.
        auto clock = std::make_shared<StillClock>();
        parts.TimerClock = clock;
        parts.Time64 = [] { return kT0; };
        parts.BlockSuffix = test::UniqueBlockName("");
        // The factory makes a TNetDeviceObserver for each device, which is the type that the
        // Observer helper casts to; another type here would make that helper return null
        // throughout the tests.
        parts.MakeObserver = [clock](TKRO_Device& Device, int, TPortStateTable* Ports, TDeviceDataRec* Data,
                                     const QString& Peer) -> std::unique_ptr<TDeviceObserver> {
            TNetObserverParts p;
            p.Clock = clock;
            // A ping that reports failure at once keeps the tests off the network and free of
            // waiting.
            p.Ping = [](const QString&) { return false; };
            return std::make_unique<TNetDeviceObserver>(Device, Peer, Data, Ports, p);
        };
        // The server has to exist before MakeModule, which hands its raw pointer to the module;
        // the same holds for the users, options, monitors, blocks and schema.
        FServer = std::make_unique<TKRO_Server>(kSlots, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
        FUsers = std::make_unique<TUserManager>(TUserManager::TChangeHandler{}, 9,
                                                [] { return QStringLiteral("127.0.0.1"); });
        MakeModule();
    }

    // Builds a module over the objects that are already there. SetUp calls it once;
    // SaveNewDeviceWritesTheRegisteredSwitch calls it again to get a module whose sort counter is
    // back at 0 while the server keeps its devices, accounts and default communities.
    void MakeModule() {
        // The old module goes first, so that two modules do not work on the same server and
        // accounts at once.
        FModule.reset();
        TDM_KROParts p;
        p.Database = &Db();
        p.Server = FServer.get();
        p.Options = FOptions.get();
        p.Users = FUsers.get();
        p.Monitors = FMonitors.get();
        p.SystemBlocks = FBlocks.get();
        p.Schema = FSchema.get();
        p.Schedule = &FSchedule;
        p.SiteKey = &*FKey;
        // The callbacks below only record what the module asked for, so a test can check the
        // request without the server parts that would carry it out.
        p.DeleteCurrentAlerts = [this](std::int32_t ID) { FDeletedAlerts.push_back(ID); };
        p.SetTaskLogTable = [this](const QString& Name) { FTaskLogTables << Name; };
        p.DeviceListChanged = [this] { ++FListChanges; };
        p.Clock = [this] { return FNow; };
        // A log line is stored as section, title and text joined by '|'. The error callback puts
        // the word Error in the place of the section, which is why a search for "Error|" finds the
        // errors.
        p.Log.Section = [this](const QString& S, const QString& T, const QString& D) {
            Note(QStringLiteral("%1|%2|%3").arg(S, T, D));
        };
        p.Log.Error = [this](const QString& T, const QString& D) { Note(QStringLiteral("Error|%1|%2").arg(T, D)); };
        p.Log.Debug = [this](const QString& T) { Note(QStringLiteral("Debug|") + T); };
        FModule = std::make_unique<TDM_KRO>(std::move(p));
    }

    // The module uses the server through a raw pointer, so it goes first. Both must go here rather
    // than with the fixture's members: FLogLock and FLog are declared after them and would be
    // destroyed before them, and a late log line would then write into a dead list.
    void TearDown() override {
        FModule.reset();
        FServer.reset();
    }

    TKroDatabase& Db() { return FDb->Db(); }
    TDM_KRO& Module() { return *FModule; }
    TKRO_Server& Server() { return *FServer; }
    // Seals with the same key that the module opens with, giving the form in which the tables hold
    // secrets.
    QString Seal(const QString& Plain) { return FKey->Encrypt(Plain); }

    // The ASSERT macros leave only this helper, not the calling test, so after a failed statement
    // the test goes on with the rows it has and may report further failures; the first one is the
    // one to read. Parameter names are given without the colon.
    void Exec(const QString& Sql, const std::map<QString, QVariant>& Params = {}) {
        TKroQuery q(Db());
        ASSERT_TRUE(q.Prepare(Sql)) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        for (const auto& [name, value] : Params) {
            q.Bind(name, value);
        }
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    }

    // The first column of the first row; invalid when there is none.
    QVariant Scalar(const QString& Sql, const std::map<QString, QVariant>& Params = {}) {
        TKroQuery q(Db());
        // EXPECT is used here because a failing ASSERT returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(q.Prepare(Sql)) << qPrintable(q.LastError());
        for (const auto& [name, value] : Params) {
            q.Bind(name, value);
        }
        EXPECT_TRUE(q.Exec()) << qPrintable(q.LastError());
        return q.Next() ? q.Value(0) : QVariant();
    }

    // A NULL column and a missing row look alike to the caller: both give a QVariant whose isNull
    // is true. A check for NULL therefore needs a second check on the same row that proves the row
    // is there.
    QVariant DeviceColumn(std::int64_t ID, const QString& Column) {
        return Scalar(QStringLiteral("SELECT ") + Db().Quote(Column) +
                          QStringLiteral(" FROM Device WHERE DEVICE_ID=:pID"),
                      {{QStringLiteral("pID"), static_cast<qint64>(ID)}});
    }

    // A Device row with the columns every row needs; Extra names further columns and their values.
    void InsertDevice(std::int64_t ID, int Kind, const std::map<QString, QVariant>& Extra = {}) {
        std::map<QString, QVariant> values{{QStringLiteral("DEVICE_ID"), static_cast<qint64>(ID)},
                                           {QStringLiteral("MANAGE_NAME"), QStringLiteral("dev%1").arg(ID)},
                                           {QStringLiteral("PID_Logical"), 1},
                                           {QStringLiteral("PID_NetClass"), 2},
                                           {QStringLiteral("PID_Department"), 3},
                                           {QStringLiteral("DeviceType"), Kind},
                                           {QStringLiteral("IPMGMTMODE"), 0},
                                           {QStringLiteral("IP"), QStringLiteral("127.0.0.%1").arg(ID % 200)},
                                           {QStringLiteral("Is_PoE"), 0},
                                           {QStringLiteral("DELETED"), 0}};
        // Extra replaces a default only if its key is spelled exactly like the one above, since
        // the map compares case. "DELETED" takes the place of the 0, while "Deleted" would list a
        // second column of that name and make the INSERT fail.
        for (const auto& [k, v] : Extra) {
            values[k] = v;
        }
        QStringList columns;
        QStringList params;
        std::map<QString, QVariant> bound;
        // The map gives the names in one order for both lists, so the n-th column meets the n-th
        // parameter. For DELETED the parameter is :pDELETED, bound under the name pDELETED.
        for (const auto& [k, v] : values) {
            columns << Db().Quote(k);
            params << QStringLiteral(":p") + k;
            bound[QStringLiteral("p") + k] = v;
        }
        Exec(QStringLiteral("INSERT INTO Device (%1) VALUES (%2)").arg(columns.join(','), params.join(',')), bound);
    }

    // PW is stored as given, hashed or in clear, because ClearPasswordRowIsHashedAndRewritten
    // needs a clear one. The name :pID stands twice in the statement, so User_ID and IDKey get the
    // same text, for key 5 "op5".
    void InsertManager(int Key, const QString& PW, int PowerLevel) {
        Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PowerLevel) "
                            "VALUES (:pKey, :pID, :pID, :pName, :pPW, :pLevel)"),
             {{QStringLiteral("pKey"), Key},
              {QStringLiteral("pID"), QStringLiteral("op%1").arg(Key)},
              {QStringLiteral("pName"), QStringLiteral("Operator %1").arg(Key)},
              {QStringLiteral("pPW"), PW},
              {QStringLiteral("pLevel"), PowerLevel}});
    }

    // A seeded database: a profile, two operators (one with mail settings), the root's settings and devices of
    // each kind, among them rows that must not load.
    void Seed() {
        // Profile 7 is referred to by device 1002 and by the tests that give the root row or the
        // server a default profile. Its passwords are sealed, so loading it also proves that the
        // module opens them with the site key.
        Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, AuthPW, EncrAlgorithm, "
                            "EncrPW) VALUES (7, 'ops', 1, :pAuth, 2, :pEncr)"),
             {{QStringLiteral("pAuth"), Seal(QStringLiteral("auth-pass-1"))},
              {QStringLiteral("pEncr"), Seal(QStringLiteral("priv-pass-1"))}});
        InsertManager(5, HashPassword(QStringLiteral("five")), 2);
        Exec(QStringLiteral("INSERT INTO Manager2 (UserIDX, eMail_From, eMail_To, SMTPServer, SMTPPort, "
                            "Authentication, MailAccount, MailPassword, AttackAlram, DeviceAlram) VALUES (5, "
                            "'kro@example.org', 'ops@example.org', 'smtp.example.org', 587, 2, 'kro', :pMailPW, 1, 0)"),
             {{QStringLiteral("pMailPW"), Seal(QStringLiteral("mail-secret"))}});
        // An UPDATE is enough because the row with identifier 0 is already there once the base
        // tables are created; so is the account with key 0, which Manager1 names here.
        Exec(QStringLiteral("UPDATE Device SET Manager1=0, Manager2=5, Comunity_R=:pR, Comunity_W=:pW "
                            "WHERE DEVICE_ID=0"),
             {{QStringLiteral("pR"), Seal(QStringLiteral("root-ro"))},
              {QStringLiteral("pW"), Seal(QStringLiteral("root-rw"))}});
        // The fully filled row: the load test compares nearly every column of it with the device.
        // Its SortIDX of 37 is the highest in the seed, so the next index handed out is 38.
        InsertDevice(1001, 1,
                     {{QStringLiteral("MAC"), QStringLiteral("00-11-22-33-44-55")},
                      {QStringLiteral("MODELNAME"), ModelDisplayName(0)},
                      {QStringLiteral("SNMP_Ver"), 1},
                      {QStringLiteral("COMUNITY_R"), Seal(QStringLiteral("pub-1001"))},
                      {QStringLiteral("COMUNITY_W"), Seal(QStringLiteral("priv-1001"))},
                      {QStringLiteral("Manager1"), 5},
                      {QStringLiteral("Manager2"), 0},
                      {QStringLiteral("Ver_SW"), QStringLiteral("1.2.3")},
                      {QStringLiteral("SerialNo"), QStringLiteral("SN-1001")},
                      {QStringLiteral("LocalIP"), QStringLiteral("192.168.1.10")},
                      {QStringLiteral("SortIDX"), 37},
                      {QStringLiteral("ActiveDevice"), 1}});
        // A device with an SNMPv3 profile and mixed-case option names. Its lower SortIDX of 12
        // shows that the counter keeps the highest value met, not the last one read.
        InsertDevice(1002, 3,
                     {{QStringLiteral("SUPPORTSNMP"), 1},
                      {QStringLiteral("SNMP_Ver"), 2},
                      {QStringLiteral("ProfileIDX"), 7},
                      {QStringLiteral("SNMPOptions"), QStringLiteral("cpu,Temp")},
                      {QStringLiteral("SNMPIndex"), QStringLiteral("1,2,3")},
                      {QStringLiteral("Oid_CPU"), QStringLiteral("1.3.6.1.4.1.9.2.1.56.0")},
                      {QStringLiteral("FanStatusValue"), QStringLiteral("1,2")},
                      {QStringLiteral("SortIDX"), 12},
                      {QStringLiteral("ActiveDevice"), 0}});
        // The port index is there on purpose: with SUPPORTSNMP at 0 the observer must end up with
        // no options and an empty port list all the same.
        InsertDevice(1003, 3, {{QStringLiteral("SUPPORTSNMP"), 0}, {QStringLiteral("SNMPIndex"), QStringLiteral("4")}});
        InsertDevice(
            1004, 3,
            {{QStringLiteral("SUPPORTSNMP"), 1}, {QStringLiteral("MODELNAME"), ModelDisplayName(kModelAppliance)}});
        // A model code from the range whose switches get an observer for the up time alone, and
        // the last identifier that has a slot.
        InsertDevice(1010, 1, {{QStringLiteral("MODELNAME"), ModelDisplayName(90)}});
        InsertDevice(999, 1);               // a group's identifier
        InsertDevice(1000 + kSlots + 1, 1); // beyond the slots
        InsertDevice(1005, 1, {{QStringLiteral("DELETED"), 1}});
    }

    // The order matters: device rows name their profile and managers by key, and the tests expect
    // the device to hold the very objects loaded before. With devices first, key 5 and profile 7
    // would have nothing to refer to yet. The arguments -1 and 0 ask for all rows.
    void LoadAll() {
        Module().Load_SiteName();
        Module().Load_SNMP_UserProfileList();
        Module().Load_ManagerInfo(-1);
        Module().Load_MDSDevice(0);
    }

    // Gives null for an identifier without a device as well as for a device whose observer is
    // missing or of another type, so a test should assert on the result once before it reads
    // through it.
    TNetDeviceObserver* Observer(std::int64_t ID) {
        TKRO_Device* device = Server().ID_Of(ID);
        return device != nullptr ? dynamic_cast<TNetDeviceObserver*>(device->GetObserver()) : nullptr;
    }

    void Note(const QString& Line) {
        std::lock_guard lock(FLogLock);
        FLog << Line;
    }

    // Counts the lines that contain the fragment anywhere. The separators in a fragment such as
    // "|Mds device Load|" keep it from matching the same words inside a message text.
    int LogCount(const QString& Fragment) {
        std::lock_guard lock(FLogLock);
        return static_cast<int>(
            std::count_if(FLog.begin(), FLog.end(), [&](const QString& L) { return L.contains(Fragment); }));
    }

    // Declared first and so destroyed last: the site key, the INI file and the folders given to
    // the schema all lie below this folder.
    test::TempHome FHome;
    std::unique_ptr<test::TestDatabase> FDb;
    std::optional<TSiteKey> FKey;
    // Declared before FOptions, which works on it, so that it is still there when the options
    // object is destroyed.
    TAppConfigData FBlock;
    // The clock of the options, the schema and the module, read through lambdas at each call. It
    // decides the Memo text "2024.12.30 10:05" and the month table KROLog_202412 that tests
    // compare with.
    QDateTime FNow{QDate(2024, 12, 30), QTime(10, 5, 0)};
    std::unique_ptr<TApp_Options> FOptions;
    std::unique_ptr<TDM_Create> FSchema;
    std::unique_ptr<TSystemInfoBlocks> FBlocks;
    std::unique_ptr<TSystemMonitors> FMonitors;
    std::unique_ptr<TKRO_Server> FServer;
    std::unique_ptr<TUserManager> FUsers;
    FakeSchedule FSchedule;
    std::unique_ptr<TDM_KRO> FModule;
    std::vector<std::int32_t> FDeletedAlerts;
    QStringList FTaskLogTables;
    int FListChanges = 0;
    std::mutex FLogLock; // the module logs from the threads that call it
    QStringList FLog;
};

TEST_P(LoadingTest, SeededDatabaseLoadsIntoTheServersObjects) {
    Seed();
    LoadAll();

    // Profiles: the passwords opened with the site key.
    ASSERT_EQ(Server().SNMPUserProfileCount(), 1);
    const auto profile = Server().GetSNMPUserProfile(7);
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(profile->UserName, "ops");
    EXPECT_STREQ(profile->AuthPW, "auth-pass-1");
    EXPECT_STREQ(profile->EncrPW, "priv-pass-1");
    EXPECT_EQ(profile->AuthProtocol, 1);
    EXPECT_EQ(profile->EncrAlgorithm, 2);

    // Accounts: the seeded operator and ours, with level and mail settings; the mail password stays sealed.
    ASSERT_EQ(FUsers->Count(), 2);
    const auto five = FUsers->FindByKey(5);
    ASSERT_NE(five, nullptr);
    // Settings is taken once into a local value, so the checks below read one state of the
    // account.
    const TAccountSettings s = five->Settings();
    EXPECT_EQ(s.UserID, "op5");
    EXPECT_EQ(s.PowerLevel, 2);
    EXPECT_EQ(s.SMTPPort, 587);
    EXPECT_EQ(s.Authentication, 2);
    EXPECT_TRUE(s.AttackAlarm);
    EXPECT_FALSE(s.DeviceAlarm);
    EXPECT_TRUE(IsEncryptedSecret(s.MailPassword));
    EXPECT_EQ(FKey->Decrypt(s.MailPassword).value_or(QString()), "mail-secret");
    EXPECT_TRUE(five->MailReady());
    EXPECT_TRUE(five->VerifyPassword(QStringLiteral("five")));
    EXPECT_EQ(FUsers->FindByKey(0)->Settings().PowerLevel, 1);

    // Root row: default communities opened, group managers shared with the account list.
    EXPECT_EQ(Server().GetReadCommunity(), "root-ro");
    EXPECT_EQ(Server().GetWriteCommunity(), "root-rw");
    EXPECT_EQ(Server().DefaultSNMPProfile(), nullptr);
    EXPECT_EQ(Server().DefaultManagers().first, FUsers->FindByKey(0));
    EXPECT_EQ(Server().DefaultManagers().second, five);

    // Devices: 1001 to 1004 and 1010 registered; 999, the one beyond the slots and the deleted one not, and not
    // counted.
    EXPECT_EQ(Server().RegisteredCount(), 5);
    EXPECT_EQ(LogCount(QStringLiteral("|Mds device Load|5 MDS Device ")), 1);
    EXPECT_EQ(Module().SortIndex(), 37);
    EXPECT_GE(FListChanges, 1);

    TKRO_Device* own = Server().ID_Of(1001);
    EXPECT_EQ(own->GetMacAddr(), "00-11-22-33-44-55");
    EXPECT_EQ(own->GetDeviceName(), "dev1001");
    EXPECT_EQ(own->GetRegIPPstr(), "127.0.0.1");
    EXPECT_EQ(own->GetLocalIP(), "192.168.1.10");
    EXPECT_EQ(own->GetSerialNo(), "SN-1001");
    EXPECT_EQ(own->GetCommunityR(), "pub-1001");
    EXPECT_EQ(own->GetCommunityW(), "priv-1001");
    // The column counts one lower than the version the device reports: SNMP_Ver 1 in the row
    // becomes version 2 here, and the 2 of device 1002 becomes version 3.
    EXPECT_EQ(own->GetSNMPVersion(), 2);
    EXPECT_EQ(own->GetManager1(), five);
    EXPECT_EQ(own->GetManager2(), FUsers->FindByKey(0));
    EXPECT_EQ(own->GetPIDLogical(), 1);
    EXPECT_EQ(own->GetPIDNetClass(), 2);
    EXPECT_EQ(own->GetPIDDepartment(), 3);
    // The seeded row sets no temperature limits, so these two are the defaults.
    EXPECT_EQ(own->GetTempLow(), -20);
    EXPECT_EQ(own->GetTempHigh(), 65);
    EXPECT_TRUE(own->GetActive());
    EXPECT_EQ(own->GetDevState(), 1);
    // The device keeps its version as eight raw bytes, so the expected text is parsed into a
    // TVersionRec and compared byte by byte.
    const TVersionRec sw = StrToVersion(QStringLiteral("1.2.3"));
    std::array<std::uint8_t, 8> swBytes{};
    std::memcpy(swBytes.data(), &sw, 8);
    EXPECT_EQ(own->GetSWVersion(), swBytes);
    ASSERT_NE(Observer(1001), nullptr);
    EXPECT_EQ(Observer(1001)->GetOptions(), kObserverAgent);
    EXPECT_EQ(Observer(1001)->GetDeviceName(), "dev1001");

    TKRO_Device* other = Server().ID_Of(1002);
    EXPECT_EQ(other->GetUserProfile(), profile);
    EXPECT_EQ(other->GetSNMPVersion(), 3);
    // Version 3 works with the profile, so no community is expected.
    EXPECT_EQ(other->GetCommunityR(), "");
    EXPECT_FALSE(other->GetActive());
    EXPECT_EQ(Observer(1002)->GetOptions(), kPollCPU + kPollTemperature);
    EXPECT_EQ(Observer(1002)->GetPortList(), QStringList({"1", "2", "3"}));

    EXPECT_EQ(Observer(1003)->GetOptions(), 0);
    EXPECT_TRUE(Observer(1003)->GetPortList().isEmpty());

    ASSERT_EQ(Server().ID_Of(1004)->GetModelID(), kModelAppliance);
    EXPECT_EQ(Observer(1004)->GetOptions(), kPollUpTime + kPollPorts);

    // An own switch of the models 88 to 100 polls the up time only.
    ASSERT_EQ(Server().ID_Of(1010)->GetModelID(), 90);
    EXPECT_EQ(Observer(1010)->GetOptions(), kObserverSNMPOnly);
}

TEST_P(LoadingTest, RootRowDecidesTheServersDefaultSNMPSettings) {
    Seed();
    Module().Load_SNMP_UserProfileList();
    Module().Load_ManagerInfo(-1);

    // The sealed communities from Seed are still in the row. Both must come out empty
    // nevertheless, because SNMP_Ver 2 makes the server use profile 7 instead.
    Exec(QStringLiteral("UPDATE Device SET SNMP_Ver=2, ProfileIDX=7 WHERE DEVICE_ID=0"));
    Module().Load_MDSDevice(0);
    EXPECT_EQ(Server().GetReadCommunity(), "");
    EXPECT_EQ(Server().GetWriteCommunity(), "");
    EXPECT_EQ(Server().DefaultSNMPProfile(), Server().GetSNMPUserProfile(7));

    // Without a root row the communities come from [SNMP] DefaultCommunity.
    Exec(QStringLiteral("DELETE FROM Device WHERE DEVICE_ID=0"));
    Module().Load_MDSDevice(0);
    EXPECT_EQ(Server().GetReadCommunity(), "site-default");
    EXPECT_EQ(Server().GetWriteCommunity(), "site-default");
}

TEST(DecodeSNMPOptions, MaskOfTheOptionText) {
    // The masks add up from single bits: cpu 8, mem 16, temp 32, traf 256, fan 512, found without
    // regard to case or separator. In these cases 4 is added when none of cpu, mem, temp or fan is
    // named: "TRAF" gives 256 + 4 = 260 and "x" gives 4, but "CPU,TRAF" gives 8 + 256 = 264
    // without it.
    const struct {
        const char* Text;
        std::uint16_t Mask;
    } cases[] = {
        {"TRAF", 260},    {"traffic", 260}, {"CPU TEMP", 40},  {"", 4},  {"cpu", 8},
        {"MEM", 16},      {"fan", 512},     {"CPU,TRAF", 264}, {"x", 4}, {"cpu,mem,temp,fan,traf", 824},
        {"Temp,Mem", 48},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDM_KRO::DecodeSNMPOptions(QString::fromLatin1(c.Text)), c.Mask) << c.Text;
    }
}

TEST_P(LoadingTest, ReloadTakesTheChangedRow) {
    Seed();
    LoadAll();
    // ProfileIDX stays 7 in the row. Only SNMP_Ver changes from 2 to 1, and that alone must make
    // the device drop its profile and take the community.
    Exec(QStringLiteral("UPDATE Device SET MANAGE_NAME='renamed', SNMP_Ver=1, COMUNITY_R=:pR, SNMPOptions='TRAF', "
                        "Manager1=5, IP='127.0.0.77' WHERE DEVICE_ID=1002"),
         {{QStringLiteral("pR"), Seal(QStringLiteral("new-ro"))}});
    Module().OnDeviceCommand(40, 1002);
    TKRO_Device* device = Server().ID_Of(1002);
    EXPECT_EQ(device->GetDeviceName(), "renamed");
    EXPECT_EQ(device->GetCommunityR(), "new-ro");
    EXPECT_EQ(device->GetUserProfile(), nullptr);
    EXPECT_EQ(device->GetSNMPVersion(), 2);
    EXPECT_EQ(device->GetManager1(), FUsers->FindByKey(5));
    // The flag has to be down again after the reload; left up, it would show a reload as still
    // pending.
    EXPECT_FALSE(device->GetReloadFlag());
    EXPECT_EQ(Observer(1002)->GetOptions(), kPollTraffic + kPollUpTime);
    EXPECT_EQ(Observer(1002)->GetDeviceName(), "renamed");

    // A device added by a console loads alone and is counted in.
    InsertDevice(1006, 3, {{QStringLiteral("SUPPORTSNMP"), 1}, {QStringLiteral("ActiveDevice"), 1}});
    Module().OnDeviceCommand(10, 1006);
    EXPECT_EQ(Server().RegisteredCount(), 6);
    EXPECT_TRUE(Server().ID_Of(1006)->GetActive());

    // A changed account reloads through its notice; a deleted one goes.
    Exec(QStringLiteral("UPDATE Manager SET UserName='Five' WHERE UserIDX=5"));
    // The notice goes through the handler that the module attached when it loaded the account, so
    // this also tests that connection. Code 20 re-reads the row and 30 removes the account.
    FUsers->FindByKey(5)->Handlers().OnAccountNotice(20, 5);
    EXPECT_EQ(FUsers->FindByKey(5)->Settings().UserName, "Five");
    FUsers->FindByKey(5)->Handlers().OnAccountNotice(30, 5);
    EXPECT_EQ(FUsers->FindByKey(5), nullptr);
}

TEST_P(LoadingTest, BrokenRowsAreLoggedAndSkipped) {
    Seed();
    // The text carries the prefix of a sealed secret but does not open, so the whole profile is
    // dropped with one error line rather than loaded with a wrong password.
    Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthPW) VALUES (8, 'bad', 'enc:1:AAAA')"));
    Exec(QStringLiteral("UPDATE Device SET COMUNITY_R='enc:1:not-a-secret' WHERE DEVICE_ID=1003"));
    LoadAll();
    EXPECT_EQ(Server().SNMPUserProfileCount(), 1);
    EXPECT_EQ(LogCount(QStringLiteral("Error|TDM_KRO.Load_SNMP_UserProfileList|")), 1);
    EXPECT_EQ(LogCount(QStringLiteral("|Mds device Load|(ID: 1003)")), 1);
    // The unreadable community of 1003 costs that one device its registration: 5 - 1 = 4 remain.
    // Device 1004 is checked below to show that the rows after it are still read.
    EXPECT_EQ(Server().RegisteredCount(), 4);
    EXPECT_EQ(LogCount(QStringLiteral("|Mds device Load|4 MDS Device ")), 1);
    EXPECT_EQ(Server().ID_Of(1004)->GetModelID(), kModelAppliance);
    // No secret reaches the log.
    EXPECT_EQ(LogCount(QStringLiteral("pub-1001")), 0);
}

TEST_P(LoadingTest, ClearPasswordRowIsHashedAndRewritten) {
    InsertManager(6, QStringLiteral("secret6"), 3);
    // The result has two levels: the optional says whether there is an answer, and the pointer
    // inside it whether the account exists. Both are checked before use.
    const std::optional<std::shared_ptr<TUserAccount>> read = Module().ReloadAccount(6);
    ASSERT_TRUE(read.has_value());
    const std::shared_ptr<TUserAccount> account = *read;
    ASSERT_NE(account, nullptr);
    const QString hash = account->Settings().PasswordHash;
    EXPECT_TRUE(hash.startsWith(QLatin1String("$argon2id$"))) << qPrintable(hash);
    EXPECT_TRUE(account->VerifyPassword(QStringLiteral("secret6")));
    // The row must hold the very string the account holds. An argon2id string contains its salt,
    // so hashing the password a second time for the row with a fresh salt would give another text
    // and fail here.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX=6")).toString(), hash);
    EXPECT_TRUE(VerifyPasswordHash(hash, QStringLiteral("secret6")));
    EXPECT_EQ(account->Settings().PowerLevel, 3);
    // A key the tables do not hold gives none.
    EXPECT_EQ(Module().ReloadAccount(77), std::optional<std::shared_ptr<TUserAccount>>(nullptr));

    // Several clear rows in one load: each is rewritten, and the rows after a rewrite are still read.
    InsertManager(7, QStringLiteral("secret7"), 1);
    InsertManager(8, QStringLiteral("secret8"), 1);
    // Four accounts: key 0 from the base tables and 6, 7 and 8 from this test. Row 6 was already
    // hashed above, so 7 and 8 are the ones rewritten during this load.
    EXPECT_EQ(Module().Load_ManagerInfo(-1), 4);
    for (int key : {7, 8}) {
        SCOPED_TRACE(key);
        const auto other = FUsers->FindByKey(static_cast<std::uint32_t>(key));
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->VerifyPassword(QStringLiteral("secret%1").arg(key)));
        const QString stored =
            Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX=:pKey"), {{QStringLiteral("pKey"), key}})
                .toString();
        EXPECT_EQ(stored, other->Settings().PasswordHash);
    }
}

TEST_P(LoadingTest, SessionTheDatabaseEndedIsReopened) {
    Seed();
    LoadAll();
    if (Db().Engine() == TDbEngine::Postgres) {
        // The session's own process number has to be asked for on the connection under test,
        // before that connection is cut.
        TKroQuery pidQuery(Db());
        ASSERT_TRUE(pidQuery.Exec(QStringLiteral("SELECT pg_backend_pid()")));
        ASSERT_TRUE(pidQuery.Next());
        const qint64 pid = pidQuery.Value(0).toLongLong();
        pidQuery.Close();
        const QString name = Db().Connection().connectionName();
        // The session is ended from a second connection. The query is declared after the
        // connection it runs on and is therefore destroyed first.
        TKroDatabase admin(FDb->Settings());
        TKroQuery kill(admin);
        ASSERT_TRUE(kill.Prepare(QStringLiteral("SELECT pg_terminate_backend(:pPid)")));
        kill.Bind(QStringLiteral("pPid"), pid);
        ASSERT_TRUE(kill.Exec()) << qPrintable(kill.LastError());
        // The loss shows up on the client with a delay, so it is polled for up to 3000 x 10 ms =
        // 30 seconds. The false argument keeps QSqlDatabase from reopening a closed connection,
        // which would hide the loss being waited for.
        for (int i = 0; i < 3000 && !TKroDatabase::LinkLost(QSqlDatabase::database(name, false)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(TKroDatabase::LinkLost(QSqlDatabase::database(name, false)));
    } else {
        // Without a server process to end, closing the connection stands for the lost session.
        Db().CloseConnection();
    }
    // The log is emptied so that the final check covers just the calls after the loss; reopening
    // has to work without an error line.
    FLog.clear();
    Exec(QStringLiteral("UPDATE Device SET MANAGE_NAME='after' WHERE DEVICE_ID=1002"));
    Module().ReloadDevice(1002);
    EXPECT_EQ(Server().ID_Of(1002)->GetDeviceName(), "after");
    EXPECT_EQ(Module().Load_ManagerInfo(-1), 2);
    EXPECT_EQ(LogCount(QStringLiteral("Error|")), 0) << qPrintable(FLog.join('\n'));
}

// A model whose layout has the large flag, and one below 16 (interface indexes listed) without it.
std::pair<int, int> LargeAndSmallModels() {
    // A value of -1 means that no such model was found, so callers must check both results before
    // using them as model codes.
    int large = -1;
    int small = -1;
    for (int code = 0; code < kModelCount; ++code) {
        const bool isLarge = (ModelLayout(code).FeatureBits & kLayoutLarge) != 0;
        // The large model needs a display name because the test sets a device's model through that
        // name and then expects the same code back.
        if (isLarge && large < 0 && !ModelDisplayName(code).isEmpty()) {
            large = code;
        }
        if (!isLarge && small < 0 && code < 16) {
            small = code;
        }
    }
    return {large, small};
}

TEST_P(LoadingTest, SaveNewDeviceWritesTheRegisteredSwitch) {
    Seed();
    LoadAll();
    const auto [large, small] = LargeAndSmallModels();
    ASSERT_GE(large, 0);
    ASSERT_GE(small, 0);

    struct Case {
        std::int32_t ID;
        int Model;
        std::int32_t SortBefore; // the counter before the registration
        std::int32_t SortIDX;
        int PortNum;
    };
    // Noting a lower index must not pull the counter down: the first case below still finds it at
    // 37.
    Module().NoteSortIndex(0);
    // The seeded rows raised the counter to 37: the next one gets 38. A module that read no rows gives the
    // device its own identifier.
    const Case cases[] = {{1007, large, 37, 38, 52}, {1008, small, 0, 1008, 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ID);
        // A new module starts counting at 0, while the server, its devices and its default
        // communities stay as loaded. That is why case 1008 still expects the community "root-ro".
        if (c.SortBefore == 0) {
            MakeModule();
        }
        ASSERT_EQ(Module().SortIndex(), c.SortBefore);
        TKRO_Device* device = Server().ID_Of(c.ID);
        device->SetModelName(ModelDisplayName(c.Model));
        ASSERT_EQ(device->GetModelID(), c.Model);
        // The empty name is what is tested: the module has to use the peer address as the name,
        // both in the row and on the device.
        device->SetDeviceName(QString());
        device->SetPeerIPstr(QStringLiteral("127.0.0.9"));
        device->SetMacAddr(QStringLiteral("00-AA-BB-CC-DD-EE"));
        device->SetManager1(FUsers->FindByKey(5), 5);
        // These fields are set on the state record in the form a registration leaves them. The
        // values 11, 12 and 13 differ from the 1, 2 and 3 of the seeded rows, so a mix-up with
        // those would show.
        device->UpdateState([](TDeviceStateRec& S) {
            const std::uint8_t ip[16] = {127, 0, 0, 9};
            std::memcpy(S.IPAddress, ip, 16);
            S.PID_Logical = 11;
            S.PID_Department = 12;
            S.PID_NetClass = 13;
            S.DeviceKind = 1;
            S.IPMgmtMode = 1;
        });
        // An empty second argument stands for a switch without a row. The call further down passes
        // kDeletedDeviceName for one whose row is marked as deleted.
        Module().SaveNewDevice(device->GetDeviceData(), QString());
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("Manage_Name")).toString(), "127.0.0.9");
        EXPECT_EQ(device->GetDeviceName(), "127.0.0.9");
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("IP")).toString(), "127.0.0.9");
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("MAC")).toString(), "00-AA-BB-CC-DD-EE");
        // No default profile is set at this point, so the new switch gets the community form:
        // SNMP_Ver 1, profile 0 and the server's own communities, sealed in the row and in clear
        // on the device.
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("SNMP_Ver")).toInt(), 1);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("ProfileIDX")).toInt(), 0);
        const QString storedR = DeviceColumn(c.ID, QStringLiteral("Comunity_R")).toString();
        EXPECT_TRUE(IsEncryptedSecret(storedR));
        EXPECT_EQ(FKey->Decrypt(storedR).value_or(QString()), "root-ro");
        EXPECT_EQ(device->GetCommunityR(), "root-ro");
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("Manager1")).toInt(), 5);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("DeviceType")).toInt(), 1);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("PID_Department")).toInt(), 12);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("IPMGMTMODE")).toInt(), 1);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("PortNum")).toInt(), c.PortNum);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("Model_No")).toInt(), c.Model);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("ModelName")).toString(), ModelDisplayName(c.Model));
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("SortIDX")).toInt(), c.SortIDX);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("Memo")).toString(), "2024.12.30 10:05");
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("EnterpriseID")).toString(), "59046");
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("ActiveDevice")).toInt(), 1);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("DELETED")).toInt(), 0);
        const TPortLayoutProfile& layout = ModelLayout(c.Model);
        EXPECT_EQ(DeviceColumn(c.ID, QStringLiteral("Is_PoE")).toInt(), (layout.FeatureBits & kLayoutPoE) != 0 ? 1 : 0);
        const QVariant indexes = DeviceColumn(c.ID, QStringLiteral("SNMPIndex"));
        // Models below 16 get their interface indexes written out, 1000000 plus the port number: a
        // layout of three ports would run from 1000001 to 1000003. The others must have NULL here.
        // The PoE list is empty when the layout's last PoE port lies before its first, meaning it
        // has none.
        if (c.Model < 16) {
            const QStringList list = indexes.toString().split(',');
            ASSERT_EQ(list.size(), Copy(layout.PortCount));
            EXPECT_EQ(list.first(), "1000001");
            EXPECT_EQ(list.last(), QString::number(1000000 + layout.PortCount));
            const QString poe = DeviceColumn(c.ID, QStringLiteral("SNMPPoEIndex")).toString();
            EXPECT_EQ(poe.isEmpty(), layout.PoELast < layout.PoEFirst) << qPrintable(poe);
        } else {
            EXPECT_TRUE(indexes.isNull());
        }
    }

    // With a default SNMPv3 profile the new switch takes it.
    Server().SetDefaultSNMPProfile(Server().GetSNMPUserProfile(7));
    TKRO_Device* v3 = Server().ID_Of(1009);
    v3->SetDeviceName(QStringLiteral("named"));
    v3->SetModelName(ModelDisplayName(large));
    Module().SaveNewDevice(v3->GetDeviceData(), QString());
    EXPECT_EQ(DeviceColumn(1009, QStringLiteral("SNMP_Ver")).toInt(), 2);
    EXPECT_EQ(DeviceColumn(1009, QStringLiteral("ProfileIDX")).toInt(), 7);
    EXPECT_EQ(DeviceColumn(1009, QStringLiteral("Manage_Name")).toString(), "named");
    EXPECT_EQ(v3->GetSNMPVersion(), 3);

    // A deleted switch that registers again only loses its DELETED mark.
    Module().SaveNewDevice(Server().ID_Of(1005)->GetDeviceData(), QString::fromLatin1(TDM_KRO::kDeletedDeviceName));
    EXPECT_EQ(DeviceColumn(1005, QStringLiteral("DELETED")).toInt(), 0);
    EXPECT_EQ(DeviceColumn(1005, QStringLiteral("Manage_Name")).toString(), "dev1005");

    // A record of no slot changes nothing.
    TDeviceDataRec stray{};
    FLog.clear();
    Module().SaveNewDevice(&stray, QString());
    EXPECT_EQ(LogCount(QStringLiteral("Error|Save New|")), 1);
}

TEST_P(LoadingTest, DeviceRowWritersUpdateTheirColumns) {
    Seed();
    LoadAll();
    TKRO_Device* device = Server().ID_Of(1001);

    // Address change: without an agent connection the registered address is stored.
    device->SetRegIPPstr(QStringLiteral("10.1.1.1"));
    Module().SaveIPChange(device->GetDeviceData());
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("IP")).toString(), "10.1.1.1");
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("ModelName")).toString(), device->GetModelName());
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("SNMP_Ver")).toInt(), 1);
    EXPECT_EQ(FKey->Decrypt(DeviceColumn(1001, QStringLiteral("Comunity_R")).toString()).value_or(QString()),
              "pub-1001");
    // With an agent connection the device takes the connection's address, and that is stored.
    FakeConnection connection(QStringLiteral("10.3.3.3"));
    device->SetContext(&connection);
    device->SetPeerIPstr(QStringLiteral("10.4.4.4"));
    Module().SaveIPChange(device->GetDeviceData());
    EXPECT_EQ(device->GetPeerIPstr(), "10.3.3.3");
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("IP")).toString(), "10.3.3.3");
    // The connection is a local object and the device outlives it, so the pointer is taken back
    // before the test ends.
    device->SetContext(nullptr);

    // A deleted row comes back with its managers and without the index lists.
    Exec(QStringLiteral("UPDATE Device SET DELETED=1, ActiveDevice=0, SNMPIndex='1,2' WHERE DEVICE_ID=1002"));
    // Device 1002 uses profile 7, so the row is written with SNMP_Ver 2 and that profile, and its
    // community stays NULL.
    Module().RecoverDeletedDevice(Server().ID_Of(1002)->GetDeviceData());
    EXPECT_EQ(DeviceColumn(1002, QStringLiteral("DELETED")).toInt(), 0);
    EXPECT_EQ(DeviceColumn(1002, QStringLiteral("ActiveDevice")).toInt(), 1);
    EXPECT_TRUE(DeviceColumn(1002, QStringLiteral("SNMPIndex")).isNull());
    EXPECT_EQ(DeviceColumn(1002, QStringLiteral("SNMP_Ver")).toInt(), 2);
    EXPECT_EQ(DeviceColumn(1002, QStringLiteral("ProfileIDX")).toInt(), 7);
    EXPECT_TRUE(DeviceColumn(1002, QStringLiteral("Comunity_R")).isNull());
    EXPECT_EQ(DeviceColumn(1002, QStringLiteral("Memo")).toString(), "2024.12.30 10:05");

    device->SetPeerIPstr(QStringLiteral("10.2.2.2"));
    Module().SaveDeviceIP(device->GetDeviceData());
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("IP")).toString(), "10.2.2.2");
    Module().SaveLocalIP(1001, QStringLiteral("172.16.0.1"));
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("LocalIP")).toString(), "172.16.0.1");
    device->SetHWVersion(QStringLiteral("HW-2"));
    // The version makes the way back here: the text is parsed to eight bytes, stored on the device
    // and written by the module as text again, "4.5.6".
    const TVersionRec v = StrToVersion(QStringLiteral("4.5.6"));
    std::array<std::uint8_t, 8> bytes{};
    std::memcpy(bytes.data(), &v, 8);
    device->SetSWVersion(bytes);
    Module().UpdateDeviceVersion(*device);
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("Ver_SW")).toString(), "4.5.6");
    EXPECT_EQ(DeviceColumn(1001, QStringLiteral("Ver_HW")).toString(), "HW-2");
    EXPECT_EQ(LogCount(QStringLiteral("Error|")), 0) << qPrintable(FLog.join('\n'));
}

// A switch's registration carries a name and a model of up to 63 bytes, longer than the Device table's name (50)
// and model (30) columns: the rows are stored with the names cut on a character, never refused, and with the model
// table's name of the switch's model code, the same whether the row is new or its address changed.
TEST_P(LoadingTest, RegistrationTextsLongerThanTheirColumnsAreStoredCut) {
    Seed();
    LoadAll();
    const QString hangul = QStringLiteral("\uD55C");
    struct Case {
        const char* Name;
        QString Model;
        QString DeviceName;
    };
    // The lengths sit around the limits: 31 and 51 characters are one more than the columns take,
    // 63 and 59 lie well above. 31 Hangul characters make 62 bytes, which still fit the 63 of the
    // registration, and 29 of them make 58 bytes but only 29 characters, so that name must be
    // stored whole.
    const std::vector<Case> cases{
        {"63 bytes", QString(63, QLatin1Char('M')), QString(59, QLatin1Char('N'))},
        {"31 characters", QStringLiteral("KQ106-") + QString(25, QLatin1Char('x')), QString(51, QLatin1Char('n'))},
        {"Hangul, two bytes each", hangul.repeated(31), hangul.repeated(29)},
    };
    TKRO_Device* device = Server().ID_Of(1001);
    TKRO_Device* revived = Server().ID_Of(1002);
    FakeConnection connection(QStringLiteral("10.3.3.3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog.clear();
        // The device keeps what the registration's fields hold.
        device->SetModelName(c.Model);
        device->SetDeviceName(c.DeviceName);
        // Confirms that the long text reached the device uncut, so that the shortening seen below
        // is the module's work.
        ASSERT_EQ(device->GetModelName(), c.Model);
        device->SetContext(&connection);
        Module().SaveIPChange(device->GetDeviceData());
        device->SetContext(nullptr);
        EXPECT_EQ(DeviceColumn(1001, QStringLiteral("IP")).toString(), "10.3.3.3");
        // The stored model name is looked up by the code the device settled on, not taken from the
        // long text; the check for an empty name keeps the comparisons below from passing on two
        // empty strings.
        const QString modelName = ModelDisplayName(device->GetModelID());
        ASSERT_FALSE(modelName.isEmpty());
        EXPECT_EQ(DeviceColumn(1001, QStringLiteral("ModelName")).toString(), modelName);

        // Removing the row makes the same device go through the path for new rows, so both ways of
        // storing it are compared with one model name.
        Exec(QStringLiteral("DELETE FROM Device WHERE DEVICE_ID=1001"));
        Module().SaveNewDevice(device->GetDeviceData(), QString());
        // left counts characters, not bytes: 59 letters are cut to 50, while the 29 Hangul
        // characters stay as they are.
        EXPECT_EQ(DeviceColumn(1001, QStringLiteral("Manage_Name")).toString(), device->GetDeviceName().left(50));
        EXPECT_EQ(DeviceColumn(1001, QStringLiteral("ModelName")).toString(), modelName);
        EXPECT_EQ(DeviceColumn(1001, QStringLiteral("Model_No")).toInt(), device->GetModelID());

        // The third way of writing a name, for a row that comes back from deletion, has to cut it
        // at the same place.
        revived->SetDeviceName(c.DeviceName);
        Exec(QStringLiteral("UPDATE Device SET DELETED=1 WHERE DEVICE_ID=1002"));
        Module().RecoverDeletedDevice(revived->GetDeviceData());
        EXPECT_EQ(DeviceColumn(1002, QStringLiteral("DELETED")).toInt(), 0);
        EXPECT_EQ(DeviceColumn(1002, QStringLiteral("Manage_Name")).toString(), revived->GetDeviceName().left(50));
        EXPECT_EQ(LogCount(QStringLiteral("Error|")), 0) << qPrintable(FLog.join('\n'));
    }
}

TEST_P(LoadingTest, RuleGroupsRulesAndTargetsLoad) {
    Seed();
    LoadAll();
    // Group type 80 is the one that becomes a rule group; group 9 has type 1 and must not show up,
    // nor may the target that names it create it.
    Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                        "(80, 3, 'office', 0), (80, 4, 'lab', 0), (1, 9, 'tree', 0)"));
    Exec(QStringLiteral("INSERT INTO PermitRule (Rule_ID, RuleName, Group_ID, Protocol, RuleType, Src_IP, Src_Mac, "
                        "Src_MacWild, Src_Port, Dst_IP, Dst_Port, Comment) VALUES (11, 'r11', 3, 6, 1, '10.0.0.1', "
                        "'00-11-22-33-44-55', 'FF-FF-FF-FF-FF-FF', -1, '10.0.0.2', 443, 'web')"));
    Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID, ApplyIndex) VALUES "
                        "(1, 3, 11, 1001, 77), (2, 3, 11, 2000, 78), (3, 9, 11, 1002, 79)"));
    // Groups come first, then rules, then targets, because rules and targets are attached to a
    // group that has to be there already.
    Module().Load_MDSRuleGroup(-1);
    Module().Load_MDSPermitList(-1);
    Module().Load_MDSRuleTargetDevice(-1);

    TMDSRuleManager& rules = Server().RuleManager();
    EXPECT_EQ(rules.GroupCount(), 2);
    const auto office = rules.FindGroup(3);
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->GroupName(), "office");
    ASSERT_EQ(office->RuleCount(), 1);
    const auto rule = office->FindRule(11);
    ASSERT_TRUE(rule.has_value());
    // A port of -1 in the row is shown as "any", and 443 as the text "443".
    EXPECT_EQ(rule->SrcPort, "any");
    EXPECT_EQ(rule->DstPort, "443");
    EXPECT_EQ(rule->SrcMac, "00-11-22-33-44-55");
    EXPECT_EQ(rule->SrcMacMask, "FF-FF-FF-FF-FF-FF");
    EXPECT_EQ(rule->Protocol, 6);
    EXPECT_EQ(rule->RuleType, 1);
    EXPECT_EQ(rule->Comment, "web");
    EXPECT_EQ(office->DeviceCount(), 1);
    EXPECT_NE(office->FindDevice(1001), nullptr);
    EXPECT_EQ(office->GetRuleIndex(1001, 11), 77);
    // A target without an observer is logged, and its index is kept all the same.
    EXPECT_EQ(LogCount(QStringLiteral("Error|Load_MDSRuleTargetDevice|Device not found : 2000")), 1);
    EXPECT_EQ(office->GetRuleIndex(2000, 11), 78);
    EXPECT_EQ(rules.FindGroup(9), nullptr);
    EXPECT_EQ(LogCount(QStringLiteral("|Load_MDSPermitList|")), 1);

    // The rule manager's reload re-reads the group.
    Exec(QStringLiteral("UPDATE MgmtGroup SET GroupName='office-2' WHERE GroupCode=3"));
    Exec(QStringLiteral("UPDATE PermitRule SET Dst_Port=-1 WHERE Rule_ID=11"));
    // The pointer taken before the reload is used again below, so the reload has to change the
    // existing group object rather than put a new one in its place.
    Module().OnReloadRuleGroup(3);
    EXPECT_EQ(office->GroupName(), "office-2");
    EXPECT_EQ(office->FindRule(11)->DstPort, "any");
}

TEST_P(LoadingTest, ScheduleRowsReachTheScheduleManager) {
    InsertManager(5, HashPassword(QStringLiteral("five")), 1);
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, DayOfWeek, RunTime, "
                        "Manager01, Manager02) VALUES (1, 2, 'Nightly', 3, 5, 3600, 0, 5), "
                        "(2, 0, 'Weekly', 1, 2, 7200, -1, -1)"));
    Module().Load_Schedule();
    ASSERT_EQ(FSchedule.Calls.size(), 2u);
    EXPECT_TRUE(FSchedule.Active);
    EXPECT_EQ(LogCount(QStringLiteral("|Load_Schedule|")), 1);
    // The two rows may be read in either order, so the record of task 1 is picked by its
    // identifier.
    const QByteArray r = FSchedule.Calls[0].ID == 1 ? FSchedule.Calls[0].Record : FSchedule.Calls[1].Record;
    ASSERT_EQ(r.size(), kScheduleTaskRecordSize);
    // The record is checked at fixed byte offsets with little-endian numbers. The name is held as
    // a length byte at 5, here 7, followed by the text from 6 on; the identifiers of the two
    // managers stand at 96 and 100.
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(r.constData()), 1);
    EXPECT_EQ(r[4], 2);
    EXPECT_EQ(r[5], 7);
    EXPECT_EQ(r.mid(6, 7), "Nightly");
    EXPECT_EQ(r[66], 4); // "Manually" is held as "Manually Complete"
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(r.constData() + 68), 5);
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(r.constData() + 72), 3600);
    EXPECT_EQ(qFromLittleEndian<std::int64_t>(r.constData() + 80), 0);
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(r.constData() + 96), 0);
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(r.constData() + 100), 5);

    // Commands 1602 to 1604 through an account's schedule handler.
    FSchedule.Calls.clear();
    // Loading the accounts gives each its schedule handler, so this has to come before the
    // commands are sent.
    Module().Load_ManagerInfo(-1);
    const auto account = FUsers->FindByKey(5);
    ASSERT_NE(account, nullptr);
    TScheduleTaskValues v;
    v.ID = 9;
    v.Name = QStringLiteral("Added");
    const QByteArray record = MakeScheduleTaskRecord(v);
    account->ScheduleHandler()(1602, record);
    account->ScheduleHandler()(1603, record);
    account->ScheduleHandler()(1604, record);
    // 1605 lies outside the handled commands and must pass without a call and without an error
    // line: of the five commands sent, three are recorded, and the single error belongs to the
    // short record.
    account->ScheduleHandler()(1605, record);
    account->ScheduleHandler()(1602, QByteArrayView(record).first(50)); // short: logged, nothing done
    ASSERT_EQ(FSchedule.Calls.size(), 3u);
    EXPECT_EQ(FSchedule.Calls[0].Kind, "add");
    EXPECT_EQ(FSchedule.Calls[1].Kind, "update");
    EXPECT_EQ(FSchedule.Calls[2].Kind, "delete");
    EXPECT_EQ(FSchedule.Calls[2].ID, 9);
    EXPECT_EQ(LogCount(QStringLiteral("Error|TDM_KRO.OnScheduleMgmtCommand|")), 1);
}

TEST_P(LoadingTest, DeletedDeviceCommandClearsAlertsAndDetections) {
    Seed();
    LoadAll();
    TKRO_Device* device = Server().ID_Of(1001);
    // The argument is not an amount: the total stands at 1 after the call. The check makes sure
    // that there is something to clear, as the later 0 would prove nothing otherwise.
    device->IncDetectCount(3);
    ASSERT_EQ(device->GetDetectTotal(), 1);
    FUsers->FindByKey(5)->Handlers().OnDeviceNotice(30, 1001, 0);
    EXPECT_EQ(FDeletedAlerts, std::vector<std::int32_t>{1001});
    EXPECT_EQ(device->GetDetectTotal(), 0);
}

TEST_P(LoadingTest, SiteRowSetsOptionsAndTheFirmwareServer) {
    Exec(QStringLiteral("UPDATE SiteInfo SET SiteName='Plant', Data_over=1, Data_day=30, KRO_Size_Check=1, "
                        "FTP_ServerIP='10.9.9.9', FTP_ServerPort=2121, FTP_UserID='fw', FTP_UserPW=:pPW, "
                        "Backup_Path=NULL"),
         {{QStringLiteral("pPW"), Seal(QStringLiteral("ftp-secret"))}});
    Module().Load_SiteName();
    EXPECT_EQ(Module().SiteName(), "Plant");
    EXPECT_EQ(FOptions->GetDataOver(), 1);
    EXPECT_EQ(FOptions->GetDataKeepDays(), 30);
    EXPECT_TRUE(FOptions->GetSizeCheck());
    // Not set by the statement above, so this is the default.
    EXPECT_EQ(FOptions->GetFWUpgradeCount(), 10);
    EXPECT_TRUE(IsEncryptedSecret(FOptions->GetFWUserPW())); // opened only where it is used
    const TFTPServerInfo ftp = Module().GetFTPServerInfo();
    EXPECT_EQ(ftp.Address, "10.9.9.9");
    EXPECT_EQ(ftp.Port, 2121);
    EXPECT_EQ(ftp.User, "fw");
    ASSERT_NE(ftp.SiteKey, nullptr);
    // The server info hands out the password still sealed together with the key to open it, so the
    // receiver does the opening.
    EXPECT_EQ(ftp.SiteKey->Decrypt(ftp.Password).value_or(QString()), "ftp-secret");
    // An empty backup path is filled with the option's folder as the home's INI names it: below the home, so that it
    // follows the home when it is moved.
    const QString filled = Scalar(QStringLiteral("SELECT Backup_Path FROM SiteInfo")).toString();
    EXPECT_TRUE(QDir::isRelativePath(filled)) << filled.toStdString();
    // Both paths are cleaned first because the stored text and the option may differ in form, such
    // as a "./" part, while naming the same folder.
    EXPECT_EQ(QDir::cleanPath(FHome.FilePath(filled)), QDir::cleanPath(FOptions->GetBackupFolder()));

    // A path that is already set is taken as it is, even an absolute one; only the empty column
    // above was filled in.
    Exec(QStringLiteral("UPDATE SiteInfo SET Backup_Path=:pPath"),
         {{QStringLiteral("pPath"), FHome.FilePath(QStringLiteral("elsewhere"))}});
    Module().Load_SiteName();
    EXPECT_EQ(QDir(FOptions->GetBackupFolder()).absolutePath(),
              QDir(FHome.FilePath(QStringLiteral("elsewhere"))).absolutePath());
}

// The phone-list settings reach the options that the scheduled list update reads: the password opened with the
// site key, or left empty (and logged) when it does not open.
TEST_P(LoadingTest, SiteRowSetsThePhoneListSettings) {
    struct Case {
        QString Stored;
        QString Password;
        int Errors;
    };
    // The three forms of the column: sealed with the site key, plain text, which is passed on
    // unchanged, and a text with the prefix of a sealed secret that does not open.
    const Case cases[] = {
        {Seal(QStringLiteral("pbx-secret")), QStringLiteral("pbx-secret"), 0},
        {QStringLiteral("typed in clear"), QStringLiteral("typed in clear"), 0},
        {QStringLiteral("enc:1:bm90IHNlYWxlZA=="), QString(), 1},
    };
    int errors = 0;
    for (const Case& c : cases) {
        Exec(QStringLiteral("UPDATE SiteInfo SET IPT_ServerType=3, IPT_ServerIP='10.7.7.7', IPT_UserID='pbx', "
                            "IPT_UserPW=:pPW"),
             {{QStringLiteral("pPW"), c.Stored}});
        Module().Load_SiteName();
        EXPECT_EQ(FOptions->GetIPTServerType(), 3);
        EXPECT_EQ(FOptions->GetIPTServerIP(), "10.7.7.7");
        EXPECT_EQ(FOptions->GetIPTUserID(), "pbx");
        EXPECT_EQ(FOptions->GetIPTUserPW(), c.Password) << c.Stored.toStdString();
        // The log is not cleared between the cases, so the expected number is a running total: 0,
        // 0 and then 1.
        errors += c.Errors;
        EXPECT_EQ(LogCount(QStringLiteral("Error|TDM_KRO.Load_SiteName|")), errors) << c.Stored.toStdString();
    }
}

TEST_P(LoadingTest, DateChangeClearsCountersAndSwitchesTheMonthTable) {
    // Every counter gets a value other than zero, and a different one, so that a cleared field can
    // be told from a kept one and two fields cannot be mistaken for each other.
    FBlocks->UpdateServerState([](TKROServerState& S) {
        S.ConnectedCount = 5;
        S.DisconnectedCount = 6;
        S.DeletedCount = 7;
        S.AlertEventCount = 8;
        S.Counter169 = 9;
        S.TodayDetectCount = 10;
        S.CurrDetectCount = 11;
    });
    Module().On_DateChange(false);
    const TKROServerState s = FBlocks->ServerStateSnapshot().value();
    EXPECT_EQ(Copy(s.ConnectedCount), 0);
    EXPECT_EQ(Copy(s.DisconnectedCount), 0);
    EXPECT_EQ(Copy(s.DeletedCount), 0);
    EXPECT_EQ(Copy(s.AlertEventCount), 0);
    EXPECT_EQ(Copy(s.TodayDetectCount), 0);
    // These two are not counts of the day and must come through the change of date untouched.
    EXPECT_EQ(Copy(s.Counter169), 9);
    EXPECT_EQ(Copy(s.CurrDetectCount), 11);
    EXPECT_EQ(FTaskLogTables, QStringList{"KROLog_202412"});
    EXPECT_EQ(Module().TaskLogTable(), "KROLog_202412");
    QString err;
    const auto tables = Db().TableNames(&err);
    ASSERT_TRUE(tables.has_value()) << qPrintable(err);
    for (const TDatedFamily& f : TableNames::Families()) {
        // Only the families with a table per day are checked, under the name for the module's
        // current date.
        if (f.Period == TTablePeriod::Day) {
            EXPECT_TRUE(tables->contains(TableNames::Dated(f.Prefix, FNow.date()))) << qPrintable(f.Prefix);
        }
    }

    // From the scheduler the day is the shared configuration's.
    FOptions->SetToday(static_cast<int>(QDate(1899, 12, 30).daysTo(QDate(2025, 2, 1))));
    Module().On_DateChange(true);
    EXPECT_EQ(Module().TaskLogTable(), "KROLog_202502");
}

// A console's device command waits while another holder of the command lock (the host-data work) runs.
TEST_P(LoadingTest, DeviceCommandsWaitForTheCommandLock) {
    Seed();
    LoadAll();
    std::atomic<bool> done{false};
    std::atomic<pid_t> runnerTid{0};
    // Taken before the thread starts, so that the command cannot slip through first.
    Module().EnterCommandLock();
    std::thread runner([&] {
        // The kernel's thread number is needed to see whether the thread sleeps; it is published
        // before the command because the thread may block in it.
        runnerTid = gettid();
        Module().OnDeviceCommand(30, 1001);
        done = true;
    });
    // The command either finishes (wrong) or goes to sleep waiting for the lock.
    while (runnerTid.load() == 0 && !done.load()) {
        std::this_thread::yield();
    }
    // EXPECT rather than ASSERT from here to the join: an early return would destroy a thread that
    // can still be joined, which ends the whole test program, and would leave the lock held.
    EXPECT_TRUE(test::WaitUntilThreadSleeps(
        runnerTid.load(), [&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(done.load());
    // Must come before the join, since the runner cannot finish while the lock is held and both
    // threads would wait for each other.
    Module().LeaveCommandLock();
    runner.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(FDeletedAlerts, std::vector<std::int32_t>{1001});
}

// Command runners reload devices on their own threads (each with its own connection) while the event drain
// takes sort indexes: every index is handed out once.
TEST_P(LoadingTest, ConcurrentReloadsAndSortIndexes) {
    Seed();
    LoadAll();
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    // Each thread appends to its own inner list, and the outer one has its full size before the
    // threads start, so no lock is needed.
    std::vector<std::vector<std::int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &taken] {
            for (int i = 0; i < kRounds; ++i) {
                taken[static_cast<std::size_t>(t)].push_back(Module().NextSortIndex());
                // Reloads happen in rounds 0, 8, 16, 24 and 32. Threads 0 and 2 both reload device
                // 1002 and thread 1 reloads 1003, so the same device is also reloaded by two
                // threads at once.
                if (i % 8 == 0) {
                    Module().OnDeviceCommand(40, 1002 + t % 2);
                }
            }
            // A Qt database connection belongs to the thread that opened it, so each thread closes
            // its own before it ends.
            Db().CloseConnection();
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::int32_t> all;
    for (const auto& list : taken) {
        all.insert(list.begin(), list.end());
    }
    // 3 x 40 = 120 distinct numbers, the lowest 38 and the counter at 37 + 120 = 157: together
    // this shows that no index was given twice and none was skipped.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(*all.begin(), 38);
    EXPECT_EQ(Module().SortIndex(), 37 + kThreads * kRounds);
    EXPECT_EQ(LogCount(QStringLiteral("Error|")), 0) << qPrintable(FLog.join('\n'));
}

// Runs the fixture's tests for each engine in the list and puts the engine's name into the test
// name. The DecodeSNMPOptions test stands outside because it needs no database.
INSTANTIATE_TEST_SUITE_P(Engines, LoadingTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
