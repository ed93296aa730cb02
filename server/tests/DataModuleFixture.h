/*
 * Builds the surroundings that the store tests share and tears them down in a fixed order. SetUp
 * goes from the database and its schema through options, number source and system blocks to the
 * server and the users, and MakeStores then builds the alert and detection stores on references to
 * all of these. Times and keep days are handed over as callbacks into the fixture, so a test
 * changes them by setting Clock or FKeepDays. The remaining methods register devices and accounts
 * or read and write tables directly, past the stores.
 */
#pragma once
// Fixture of the data module's store tests: on each test engine a database with the schema of a start, a
// server of a few slots on blocks of its own, the options, ticket counter, operator accounts and detection list
// the stores work with, and a clock the test moves by hand.

#include "server/DM_Alerts.h"
#include "server/DM_Detections.h"
#include "server/U_AppOptions.h"
#include "server/U_FilterSpool.h"
#include "server/U_KROServer.h"
#include "server/U_NextID.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "common/AppConfigData.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/SchemaOptions.h"
#include "testing/TestSupport.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kro::test {

class DataModuleTest : public ::testing::TestWithParam<std::string> {
protected:
    // A timer clock that never moves: no timer of the server ticks by itself.
    class StillClock : public TTimerClock {
    public:
        std::int64_t SteadySeconds() override { return 0; }
        // The same value is given to the system blocks and to the server's Time64 in SetUp, so
        // these time sources agree with each other. They do not follow the hand-moved Clock.
        std::int64_t LocalTime64() override { return 3955000000; }
    };

    static constexpr std::int32_t kDevice = 1001;
    static constexpr std::int32_t kOtherDevice = 1002;

    // The order matters: the options are needed by the number source, the system blocks by the
    // server, and all of them by Parts, which dereferences the pointers when MakeStores runs at
    // the end.
    void SetUp() override {
        FDb = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(FDb->Ok()) << qPrintable(FDb->Error());
        TSchemaOptions o = kro::test::QuickSchemaOptions();
        o.VersionText = QStringLiteral("Ver 1.0.7.537");
        // Captures the fixture and not a time, so the schema sees each later move of the clock.
        o.Clock = [this] { return Clock.Now(); };
        o.DataKeepDays = [this] { return FKeepDays; };
        o.BackupFolder = FHome.FilePath(QStringLiteral("Backup"));
        o.LogFolder = FHome.FilePath(QStringLiteral("Log"));
        FSchema = std::make_unique<TDM_Create>(Db(), o);
        QString err;
        ASSERT_TRUE(FSchema->CreateBaseTables(&err)) << qPrintable(err);
        ASSERT_TRUE(FSchema->CreateDateTables(&err)) << qPrintable(err);

        FOptions = std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path(),
                                                  [this] { return Clock.Now(); });
        FIDs = std::make_unique<TNextIDManager>(*FOptions);
        FSysBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return 3955000000; }, UniqueBlockName("WatchDogFlag"), UniqueBlockName("KROServerState"));
        TKRO_ServerParts parts;
        parts.SystemBlocks = FSysBlocks.get();
        auto filters = std::make_unique<TFilterSpooler>(Clock.Clock());
        // The raw pointer is taken before ownership moves to the server's parts. From then on the
        // server side owns the spooler, so Filters must not be deleted here or used after the
        // server is gone.
        Filters = filters.get();
        parts.FilterSpool = std::move(filters);
        parts.TimerClock = std::make_shared<StillClock>();
        parts.Time64 = [] { return 3955000000; };
        parts.BlockSuffix = UniqueBlockName("");
        Server = std::make_unique<TKRO_Server>(4, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
        Users = std::make_unique<TUserManager>(
            TUserManager::TChangeHandler{}, 9, [] { return QStringLiteral("10.0.0.1"); },
            [this] { return Clock.Now(); });
        MakeStores();
    }

    // The stores hold references to the server and go first. Alerts goes before Detections because
    // its close callback calls into Detections.
    void TearDown() override {
        Alerts.reset();
        Detections.reset();
        Server.reset();
    }

    // Makes a fresh set of references and callbacks for each store. It may be called only once
    // SetUp has created the objects it dereferences.
    TDataModuleParts Parts() {
        return TDataModuleParts{Db(),
                                *Server,
                                *Users,
                                *FIDs,
                                *FOptions,
                                *Filters,
                                EventLock,
                                FSysBlocks.get(),
                                nullptr,
                                [this] { return Clock.Now(); },
                                [this](int Number, const QDate& Day, int Count) {
                                    // Noted before the tables are made, so a test can check what a
                                    // store asked for. A call for March 14 with a count of 3 adds
                                    // the pair March 14 and March 17.
                                    CreatedRanges << qMakePair(Day, Day.addDays(Count));
                                    FSchema->CreateDetectTables(Number, Day, Count);
                                },
                                [this] { return FKeepDays; }};
    }

    // Can be called again to replace both stores. The callback looks up Detections when it runs,
    // so it reaches the store that is current then, not the one present when it was set.
    void MakeStores() {
        Alerts = std::make_unique<TAlertStore>(Parts(), MailOptions);
        Detections = std::make_unique<TDetectionStore>(Parts());
        Alerts->SetCloseDetections(
            [this](TDeviceDataRec* Data, std::int32_t ID) { Detections->CloseDeviceDetections(Data, ID); });
    }

    TKroDatabase& Db() { return FDb->Db(); }

    // A registered switch whose managers are the given accounts.
    TKRO_Device* Device(std::int32_t ID, const std::shared_ptr<TUserAccount>& Manager1 = nullptr,
                        const std::shared_ptr<TUserAccount>& Manager2 = nullptr) {
        TKRO_Device* device = Server->ID_Of(ID);
        EXPECT_NE(device, nullptr);
        device->SetDeviceKind(1);
        device->SetDeviceName(QStringLiteral("SW-%1").arg(ID));
        // Only the last two digits of the number enter the address: 1001 gives 00-11-22-33-44-01.
        // Numbers that differ by a multiple of 100 would share one.
        device->SetMacAddr(QStringLiteral("00-11-22-33-44-%1").arg(ID % 100, 2, 10, QLatin1Char('0')));
        device->SetDeleted(false);
        // Without an account the key is passed as -1, so no manager is told apart from an account
        // with key 0.
        device->SetManager1(Manager1, Manager1 ? static_cast<std::int32_t>(Manager1->Key()) : -1);
        device->SetManager2(Manager2, Manager2 ? static_cast<std::int32_t>(Manager2->Key()) : -1);
        Server->Add(device);
        return device;
    }
    TDeviceDataRec* Data(std::int32_t ID) { return Server->GetDeviceDataPtr(ID); }

    // An operator account that wants device and attack alarms, mailing through the given settings.
    std::shared_ptr<TUserAccount> Account(std::uint32_t Key, TAccountSettings Settings = {}) {
        if (Settings.UserID.isEmpty()) {
            Settings.UserID = QStringLiteral("op%1").arg(Key);
        }
        // Both alarms are switched on after the caller's settings are taken, so passing false for
        // them has no effect.
        Settings.DeviceAlarm = true;
        Settings.AttackAlarm = true;
        auto account = std::make_shared<TUserAccount>(Key, TUserAccount::TScheduleHandler{});
        account->SetSettings(Settings);
        return Users->Add(account);
    }
    static QStringList MailText(TUserAccount& Account) {
        // The list is copied between lock and unlock, so the caller can examine it without holding
        // the account's lock.
        const QStringList copy = Account.LockMailText();
        Account.UnlockMailText();
        return copy;
    }

    // Rows of a table, each a map of lower-case column names, in the order of OrderBy.
    std::vector<QVariantMap> Rows(const QString& Table, const QString& OrderBy = QStringLiteral("1")) {
        std::vector<QVariantMap> rows;
        TKroQuery q(Db());
        // OrderBy becomes part of the SQL text, and the default 1 sorts by the first column. A
        // failed query is reported as a test failure and gives an empty result, so Count returns 0
        // for it.
        if (!q.Exec(QStringLiteral("SELECT * FROM [TableName] ORDER BY ") + OrderBy, Table)) {
            ADD_FAILURE() << qPrintable(q.LastError());
            return rows;
        }
        while (q.Next()) {
            const QSqlRecord r = q.Record();
            QVariantMap m;
            for (int i = 0; i < r.count(); ++i) {
                // PostgreSQL folds unquoted column names to lower case. Folding them here lets a
                // test use one spelling on each engine.
                m.insert(r.fieldName(i).toLower(), q.Value(i));
            }
            rows.push_back(m);
        }
        return rows;
    }
    qint64 Count(const QString& Table) { return static_cast<qint64>(Rows(Table).size()); }
    void Exec(const QString& Sql, const QList<QPair<QString, QVariant>>& Params = {}, const QString& Table = {}) {
        TKroQuery q(Db());
        // A fatal assertion leaves only this function, so the calling test goes on after a failed
        // statement, though it is marked as failed.
        ASSERT_TRUE(q.Prepare(Sql, Table)) << qPrintable(q.LastError());
        for (const auto& p : Params) {
            q.Bind(p.first, p.second);
        }
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    }
    static QString AlertTable(const QDate& Day) { return TableNames::Dated(QStringLiteral("Alert_"), Day); }
    bool TableExists(const QString& Table) {
        QString err;
        // A check that fails with an error also counts as false, so false does not prove that the
        // table is missing.
        return FDb->Db().TableExists(Table, &err).value_or(false);
    }

    // Declared first and so destroyed last, after the options and the database that the other
    // members hold.
    TempHome FHome;
    HandClock Clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    int FKeepDays = 365;
    std::unique_ptr<TestDatabase> FDb;
    std::unique_ptr<TDM_Create> FSchema;
    // The options work on this block, so it is declared before them and outlives them.
    TAppConfigData FBlock{};
    std::unique_ptr<TApp_Options> FOptions;
    std::unique_ptr<TNextIDManager> FIDs;
    std::unique_ptr<TSystemInfoBlocks> FSysBlocks;
    TFilterSpooler* Filters = nullptr;
    std::unique_ptr<TKRO_Server> Server;
    std::unique_ptr<TUserManager> Users;
    std::recursive_mutex EventLock;
    TAlertMailOptions MailOptions;
    std::unique_ptr<TAlertStore> Alerts;
    std::unique_ptr<TDetectionStore> Detections;
    QList<QPair<QDate, QDate>> CreatedRanges; // first and last day of each creation of detection tables
};

} // namespace kro::test
