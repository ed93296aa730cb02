/*
 * Creates a server database in a console's home and points that console's KRO.INI at it. The
 * constructor loads the site key, chooses the engine, makes the tables and, on PostgreSQL, gives
 * the console an account with rights on them. It reports failure through FOk and FError, so
 * callers check Ok() before they use the database or the key. The destructor takes everything down
 * again so that the same home can be used for another database.
 */
#include "testing/console/DataModuleFixture.h"

#include "console/core/U_AppOptions.h"

#include "common/db/ConsoleGrants.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "testing/PgConsoleAccount.h"
#include "testing/SchemaOptions.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace kro::console::test {

// Keeps its own copy of the server's data, because MakeConsoleAccount needs it and the
// constructor's copy is local.
struct TServerDatabase::TPgRole {
    kro::test::PgServer Server;
    std::unique_ptr<kro::test::PgConsoleAccount> Account;
};

// The engine string becomes part of the test name unchanged, so it may hold only characters that
// GoogleTest accepts there.
std::string EngineParamName(const ::testing::TestParamInfo<std::string>& Info) {
    return Info.param;
}

// Each early return leaves FOk false. Db() and SiteKey() dereference without a check and are
// usable only once their members were set.
TServerDatabase::TServerDatabase(const std::string& Engine, TAppOptions& Options, TServerDatabaseSetup Setup) {
    TIniFile& ini = Options.IniFile();
    const QString home = Options.AppPath;
    const QString keyFile = QDir(home).filePath(QStringLiteral("Data/site.key"));
    // The key comes first: the schema options point at it, and MakeConsoleAccount encrypts the
    // console's password with it.
    FKey = TSiteKey::LoadOrCreate(keyFile, FError);
    if (!FKey) {
        return;
    }
    TDbSettings settings;
    settings.ApplicationName = QStringLiteral("KRO_Server");
    if (Engine == "sqlite") {
        // The path is also kept in FSqliteFile for the destructor. The INI gets only the driver,
        // so the console has to arrive at the file by itself.
        settings.FileName = QDir(home).filePath(QStringLiteral("Data/KRO.sqlite3"));
        FSqliteFile = settings.FileName;
        ini.WriteString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("sqlite"));
    } else {
        const auto server = kro::test::PostgresFromEnv();
        if (!server) {
            FError = QStringLiteral("no PostgreSQL fixture (KRO_TEST_PG_HOST)");
            return;
        }
        FRole = std::make_unique<TPgRole>();
        FRole->Server = *server;
        FPg = std::make_unique<kro::test::ScratchPgDatabase>(*server);
        if (!FPg->Ok()) {
            FError = QStringLiteral("cannot make a scratch database");
            return;
        }
        settings.Engine = TDbEngine::Postgres;
        settings.Host = server->Host;
        settings.Port = server->Port;
        settings.Name = FPg->Name();
        settings.User = server->User;
    }
    FDb = std::make_unique<TKroDatabase>(settings);
    TSchemaOptions schema = kro::test::QuickSchemaOptions();
    schema.SiteKey = &*FKey;
    const QDate today = Setup.Today;
    // A clock fixed at 10:00 on Setup.Today makes the dated tables the same on whatever day the
    // test runs.
    schema.Clock = [today] { return QDateTime(today, QTime(10, 0)); };
    TDM_Create create(*FDb, schema);
    // The steps stop at the first failure, which leaves its reason in FError. Dated tables are
    // made only on request.
    if (!create.OpenServerDatabase(&FError) || !create.CreateBaseTables(&FError) ||
        (Setup.DatedTables && !create.CreateDateTables(&FError))) {
        return;
    }
    // Comes after the tables, because rights are granted on the tables that exist at that moment.
    if (Engine != "sqlite" && !MakeConsoleAccount(Options, Setup.Password)) {
        return;
    }
    FOk = true;
}

// Creates the console's account, grants its rights and writes the connection into KRO.INI with
// this account as User, not the server's own.
bool TServerDatabase::MakeConsoleAccount(TAppOptions& Options, TPgPassword Password) {
    const kro::test::PgServer& server = FRole->Server;
    FRole->Account = std::make_unique<kro::test::PgConsoleAccount>(server, FPg->Name());
    if (!FRole->Account->Ok()) {
        FError = FRole->Account->Error();
        return false;
    }
    // Must be set before GrantConsoleRights, which takes an empty name to mean SQLite and returns
    // true without granting anything.
    FConsoleUser = FRole->Account->Name();
    const QString secret = FRole->Account->Password();
    if (!GrantConsoleRights(&FError)) {
        return false;
    }
    TIniFile& ini = Options.IniFile();
    const QString section = QStringLiteral("Database");
    ini.WriteString(section, QStringLiteral("Driver"), QStringLiteral("postgres"));
    ini.WriteString(section, QStringLiteral("Host"), server.Host);
    ini.WriteString(section, QStringLiteral("Port"), QString::number(server.Port));
    ini.WriteString(section, QStringLiteral("Name"), FPg->Name());
    ini.WriteString(section, QStringLiteral("User"), FConsoleUser);
    switch (Password) {
    case TPgPassword::Encrypted:
        ini.WriteString(section, QStringLiteral("Password"), FKey->Encrypt(secret));
        break;
    case TPgPassword::Wrong:
        // Written in plain form, not encrypted: a password "abc" becomes "not-abc".
        ini.WriteString(section, QStringLiteral("Password"), QStringLiteral("not-") + secret);
        break;
    case TPgPassword::PassFile: {
        ini.WriteString(section, QStringLiteral("Password"), QString());
        FPassFile = QDir(Options.AppPath).filePath(QStringLiteral("pgpass"));
        QFile file(FPassFile);
        // The line follows libpq's order of host, port, database, user and password. The last
        // three are filled in by one arg call, so a percent sign in one of them is not taken for a
        // placeholder.
        if (!file.open(QIODevice::WriteOnly) || file.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                                                               .arg(server.Host)
                                                               .arg(server.Port)
                                                               .arg(FPg->Name(), FConsoleUser, secret)
                                                               .toUtf8()) < 0) {
            FError = QStringLiteral("cannot write ") + FPassFile;
            return false;
        }
        // Closing writes out buffered data before the variable names the file. PGPASSFILE holds
        // for the whole process, so a second database set up this way at the same time would
        // replace it.
        file.close();
        // libpq reads no password file that others may read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ::setenv("PGPASSFILE", QFile::encodeName(FPassFile).constData(), 1);
        break;
    }
    }
    return true;
}

// Covers only the tables present now, so a test that makes more tables calls it again.
bool TServerDatabase::GrantConsoleRights(QString* Error) {
    if (FConsoleUser.isEmpty()) {
        return true;
    }
    const auto tables = FDb->TableNames(Error);
    bool applied = false;
    if (!tables || !ConsoleGrants::Apply(*FDb, FConsoleUser, *tables, &applied, Error)) {
        return false;
    }
    // Apply can succeed without having granted anything. That counts as a failure here, since the
    // console would otherwise run without its rights.
    if (!applied) {
        *Error = QStringLiteral("the consoles' rights were not given to ") + FConsoleUser;
        return false;
    }
    return true;
}

TServerDatabase::~TServerDatabase() {
    if (!FPassFile.isEmpty()) {
        ::unsetenv("PGPASSFILE");
    }
    // PostgreSQL drops neither a database with open connections nor a role that still owns
    // objects, hence connection, database, account. Console sessions on this database have to be
    // closed before this destructor runs.
    FDb.reset();
    FPg.reset();
    FRole.reset();
    // The next server database of the same home starts afresh.
    for (const char* suffix : {"", "-wal", "-shm", ".server-lock"}) {
        // The name is empty on PostgreSQL and after an early failure; without this check the loop
        // would try to remove files called "-wal" or "-shm" in the working directory.
        if (!FSqliteFile.isEmpty()) {
            // Removing a file that does not exist merely returns false, so side files SQLite never
            // made do no harm.
            QFile::remove(FSqliteFile + QString::fromLatin1(suffix));
        }
    }
}

} // namespace kro::console::test
