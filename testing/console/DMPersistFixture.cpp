/*
 * Builds one database per test, on the engine named by the test parameter, and opens it twice:
 * through the server's classes for setting up and checking rows, and through the console's
 * sessions under test. SetUp goes from settings to site key, tables, console sessions and finally
 * the link, each step relying on the ones before it. The row helpers work on the server's
 * connection, so they see what the console really stored. LogIn and Flush are needed only by tests
 * whose notices must reach the peer.
 */
#include "testing/console/DMPersistFixture.h"

#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/db/DM_TableCreate.h"
#include "server/U_UserAccount.h"
#include "testing/SchemaOptions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSignalSpy>

namespace kro::console::test {

// Peer is declared before Side, so its listener already has a port when Side asks for it.
PersistTest::PersistTest() : Side(Peer.Port()), Devices({}, 300) {}

// Sessions must be closed here by hand. Left to member destruction, FPg would go before Sessions,
// and PostgreSQL refuses to drop a database that still has connections. After this body only the
// scratch database is left to drop.
PersistTest::~PersistTest() {
    Link.reset();
    Devices.Clear();
    Sessions.reset();
    FDb.reset();
}

// A parameter other than "postgres" leaves [Database] unwritten, so FromIni settles the engine
// from the INI as it is and the data folder. A failed assertion leaves SetUp early, with the later
// members still null.
void PersistTest::SetUp() {
    TIniFile& ini = Side.Options().IniFile();
    const QString home = Side.Options().AppPath;
    if (GetParam() == "postgres") {
        const auto server = kro::test::PostgresFromEnv();
        if (!server) {
            // Where PostgreSQL is required, a missing fixture fails the test; elsewhere it is only
            // skipped.
            if (kro::test::PostgresRequired()) {
                FAIL() << "PostgreSQL fixture not running";
            }
            GTEST_SKIP() << "PostgreSQL fixture not running";
        }
        FPg = std::make_unique<kro::test::ScratchPgDatabase>(*server);
        ASSERT_TRUE(FPg->Ok());
        ini.WriteString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("postgres"));
        ini.WriteString(QStringLiteral("Database"), QStringLiteral("Host"), server->Host);
        ini.WriteInteger(QStringLiteral("Database"), QStringLiteral("Port"), server->Port);
        ini.WriteString(QStringLiteral("Database"), QStringLiteral("Name"), FPg->Name());
        ini.WriteString(QStringLiteral("Database"), QStringLiteral("User"), server->User);
    }
    const QString dataFolder = QDir(home).filePath(QStringLiteral("Data"));
    QString error;
    const auto settings = TDbSettings::FromIni(ini, dataFolder, &error);
    ASSERT_TRUE(settings.has_value()) << qPrintable(error);
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the database is opened.
    QDir().mkpath(dataFolder);
    FKey = TSiteKey::LoadOrCreate(TSiteKey::FileNameFromIni(ini.FileName()), error);
    ASSERT_TRUE(FKey.has_value()) << qPrintable(error);

    // The server's schema code makes the tables, with their seed rows.
    FDb = std::make_unique<TKroDatabase>(*settings);
    TSchemaOptions schema = kro::test::QuickSchemaOptions();
    // The schema options hold a pointer into FKey, so the key must be loaded before this and stay
    // in place while the tables are made.
    schema.SiteKey = &*FKey;
    TDM_Create create(*FDb, schema);
    ASSERT_TRUE(create.CreateBaseTables(&error)) << qPrintable(error);

    Sessions = TDMSessions::Open(Side.Options(), &error);
    ASSERT_TRUE(Sessions) << qPrintable(error);
    // Checks that the console found the key by its own lookup, not through FKey.
    ASSERT_TRUE(Sessions->SiteKey().has_value());
    Link = std::make_unique<TManageSocket>(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
}

// A failed assertion returns from Exec only; the calling test carries on, marked as failed.
void PersistTest::Exec(const QString& Sql, const TParams& Params) {
    TKroQuery q(Db());
    ASSERT_TRUE(q.Prepare(Sql)) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    for (const auto& p : Params) {
        q.Bind(p.first, p.second);
    }
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
}

// Uses ADD_FAILURE because the ASSERT macros work only in functions returning void. An invalid
// QVariant means a failed statement or no row, and only the former marks the test as failed.
QVariant PersistTest::Scalar(const QString& Sql, const TParams& Params) {
    TKroQuery q(Db());
    if (!q.Prepare(Sql)) {
        ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        return {};
    }
    for (const auto& p : Params) {
        q.Bind(p.first, p.second);
    }
    if (!q.Exec()) {
        ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        return {};
    }
    return q.Next() ? q.Value(0) : QVariant();
}

void PersistTest::InsertDevice(int ID, const QString& Name, int Type, const TParams& Extra) {
    TParams columns = {
        {QStringLiteral("DEVICE_ID"), ID},     {QStringLiteral("MANAGE_NAME"), Name},
        {QStringLiteral("PID_Logical"), 0},    {QStringLiteral("PID_NetClass"), 0},
        {QStringLiteral("PID_Department"), 0}, {QStringLiteral("DeviceType"), Type},
        {QStringLiteral("IPMGMTMODE"), 0},     {QStringLiteral("IP"), QStringLiteral("10.0.0.%1").arg(ID % 250)},
        {QStringLiteral("Is_PoE"), 0},         {QStringLiteral("DELETED"), 0}};
    // Names are compared without case, so "deviceType" replaces the DeviceType default instead of
    // naming the column twice. If Extra itself repeats a name, the last value wins.
    for (const auto& extra : Extra) {
        bool replaced = false;
        for (auto& column : columns) {
            if (column.first.compare(extra.first, Qt::CaseInsensitive) == 0) {
                column.second = extra.second;
                replaced = true;
            }
        }
        if (!replaced) {
            columns << extra;
        }
    }
    // One pass fills all three lists, so names and placeholders stay in step. MANAGE_NAME becomes
    // :pMANAGE_NAME in the SQL and is bound as pMANAGE_NAME, without the colon; values never enter
    // the SQL text.
    QStringList names;
    QStringList params;
    TParams binds;
    for (const auto& column : columns) {
        names << column.first;
        params << QStringLiteral(":p") + column.first;
        binds << qMakePair(QStringLiteral("p") + column.first, column.second);
    }
    Exec(QStringLiteral("INSERT INTO Device (%1) VALUES (%2)")
             .arg(names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))),
         binds);
}

// The peer's account and the console's operator get the same key, ID and password. Link must
// exist, so this is called after SetUp.
void PersistTest::LogIn() {
    PeerAdmin =
        Peer.AddAccount(kPeerAdminKey, QStringLiteral("peeradmin"), kPeerAdminPassword, kPowerLevelAdministrator);
    Side.LogIn(static_cast<int>(kPeerAdminKey), QStringLiteral("peeradmin"), kPeerAdminPassword);
    ASSERT_TRUE(Link->Connect(true));
    ASSERT_TRUE(Link->Connect(false));
}

void PersistTest::Flush() {
    // The spy is made before the flush starts, so a signal emitted during FlushSpool itself is
    // counted too.
    QSignalSpy flushed(Link.get(), &TManageSocket::SpoolFlushed);
    Link->FlushSpool();
    const QDeadlineTimer deadline(20000);
    // Each wait runs the event loop for up to 100 ms. The loop also ends when no flush is running,
    // so a missing signal does not cost the full 20 seconds; a flush still running after that
    // fails the expectation below.
    while (flushed.isEmpty() && Link->FlushRunning() && !deadline.hasExpired()) {
        flushed.wait(100);
    }
    EXPECT_FALSE(Link->FlushRunning());
}

} // namespace kro::console::test
