#include "testing/console/DataModuleFixture.h"

#include "console/core/U_AppOptions.h"

#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "testing/SchemaOptions.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QThread>
#include <QUuid>

#include <cstdlib>

namespace kro::console::test {

namespace {

// Accounts in this role must give their password, whatever the fixture server trusts otherwise.
constexpr const char* kPasswordGroup = "kro_console_auth";

// Runs statements as the fixture's administrator on Database.
bool RunAsAdmin(const kro::test::PgServer& Server, const QString& Database, const QStringList& Statements,
                QString* Error, QStringList* FirstColumn = nullptr) {
    if (Database == QLatin1String("postgres")) {
        return kro::test::RunOnPgMaintenance(Server, Statements, Error, FirstColumn);
    }
    return kro::test::RunOnPgAs(Server, Database, Server.User, QString(), Statements, Error, FirstColumn);
}

// The fixture server asks the group's members for a password (a rule ahead of its "trust" rules).
bool RequirePasswordOfGroup(const kro::test::PgServer& Server, QString* Error) {
    QString ignored;
    // Another test program may have made the group already.
    RunAsAdmin(Server, QStringLiteral("postgres"),
               {QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(QString::fromLatin1(kPasswordGroup))}, &ignored);
    QStringList hba;
    if (!RunAsAdmin(Server, QStringLiteral("postgres"), {QStringLiteral("SHOW hba_file")}, Error, &hba) ||
        hba.isEmpty()) {
        return false;
    }
    const QByteArray rule =
        QStringLiteral("host all +%1 127.0.0.1/32 scram-sha-256\n").arg(QString::fromLatin1(kPasswordGroup)).toLatin1();
    // Test programs run side by side on one fixture server: one that read the file while another rewrote it would
    // write the rule over an empty file and lock every test out. The rule is added under a lock, and only when the
    // fixture server was not started with it (testing/pg-fixture.sh adds it at the start).
    QLockFile lock(hba.front() + QStringLiteral(".kro-lock"));
    if (!lock.tryLock(60000)) {
        *Error = QStringLiteral("cannot lock %1").arg(hba.front());
        return false;
    }
    QFile file(hba.front());
    if (!file.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("cannot read %1").arg(file.fileName());
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    if (content.startsWith(rule)) {
        // Already in force, or about to be: the program that wrote it reloads the server's rules.
        return true;
    }
    // Written in place: the file keeps its owner, the server's account, which must read it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rule + content) < 0) {
        *Error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();
    return RunAsAdmin(Server, QStringLiteral("postgres"), {QStringLiteral("SELECT pg_reload_conf()")}, Error);
}

// True when User may open Database with Password.
bool ConnectsAs(const kro::test::PgServer& Server, const QString& Database, const QString& User,
                const QString& Password) {
    QString ignored;
    return kro::test::RunOnPgAs(Server, Database, User, Password, {}, &ignored);
}

// The server reloads its rules in the background: waits until it asks User for the password.
bool WaitForPasswordRule(const kro::test::PgServer& Server, const QString& Database, const QString& User,
                         QString* Error) {
    for (int i = 0; i < 200; ++i) {
        if (!ConnectsAs(Server, Database, User, QStringLiteral("not-the-password"))) {
            return true;
        }
        QThread::msleep(50);
    }
    *Error = QStringLiteral("the fixture server still trusts %1").arg(User);
    return false;
}

} // namespace

struct TServerDatabase::TPgRole {
    kro::test::PgServer Server;
    QString Name;
    ~TPgRole() {
        QString ignored;
        RunAsAdmin(Server, QStringLiteral("postgres"), {QStringLiteral("DROP ROLE IF EXISTS %1").arg(Name)}, &ignored);
    }
};

std::string EngineParamName(const ::testing::TestParamInfo<std::string>& Info) {
    return Info.param;
}

TServerDatabase::TServerDatabase(const std::string& Engine, TAppOptions& Options, TServerDatabaseSetup Setup) {
    TIniFile& ini = Options.IniFile();
    const QString home = Options.AppPath;
    const QString keyFile = QDir(home).filePath(QStringLiteral("Data/site.key"));
    FKey = TSiteKey::LoadOrCreate(keyFile, FError);
    if (!FKey) {
        return;
    }
    TDbSettings settings;
    settings.ApplicationName = QStringLiteral("KRO_Server");
    if (Engine == "sqlite") {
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
    schema.Clock = [today] { return QDateTime(today, QTime(10, 0)); };
    TDM_Create create(*FDb, schema);
    if (!create.OpenServerDatabase(&FError) || !create.CreateBaseTables(&FError) ||
        (Setup.DatedTables && !create.CreateDateTables(&FError))) {
        return;
    }
    if (Engine != "sqlite" && !MakeConsoleAccount(Options, Setup.Password)) {
        return;
    }
    FOk = true;
}

bool TServerDatabase::MakeConsoleAccount(TAppOptions& Options, TPgPassword Password) {
    const kro::test::PgServer& server = FRole->Server;
    if (!RequirePasswordOfGroup(server, &FError)) {
        return false;
    }
    FRole->Name = QStringLiteral("kro_console_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    FConsoleUser = FRole->Name;
    const QString secret = QUuid::createUuid().toString(QUuid::Id128);
    if (!RunAsAdmin(server, QStringLiteral("postgres"),
                    {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                         .arg(FConsoleUser, secret, QString::fromLatin1(kPasswordGroup))},
                    &FError)) {
        return false;
    }
    if (!WaitForPasswordRule(server, FPg->Name(), FConsoleUser, &FError)) {
        return false;
    }
    // What a site grants its consoles (as the README sets a site up): the rows of every table, and tables of its
    // own in the schema. A row a console writes into a numbered table raises that column's high-water mark, its
    // sequence. The tables the server makes later (a new day's detections and traffic) come with the same rights.
    if (!RunAsAdmin(
            server, FPg->Name(),
            {QStringLiteral("GRANT USAGE, CREATE ON SCHEMA public TO %1").arg(FConsoleUser),
             QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1")
                 .arg(FConsoleUser),
             QStringLiteral("GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(FConsoleUser),
             QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA public GRANT SELECT, INSERT, UPDATE, "
                            "DELETE ON TABLES TO %2")
                 .arg(server.User, FConsoleUser),
             QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA public GRANT USAGE, SELECT, UPDATE ON "
                            "SEQUENCES TO %2")
                 .arg(server.User, FConsoleUser)},
            &FError)) {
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
        ini.WriteString(section, QStringLiteral("Password"), QStringLiteral("not-") + secret);
        break;
    case TPgPassword::PassFile: {
        ini.WriteString(section, QStringLiteral("Password"), QString());
        FPassFile = QDir(Options.AppPath).filePath(QStringLiteral("pgpass"));
        QFile file(FPassFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                                                               .arg(server.Host)
                                                               .arg(server.Port)
                                                               .arg(FPg->Name(), FConsoleUser, secret)
                                                               .toUtf8()) < 0) {
            FError = QStringLiteral("cannot write ") + FPassFile;
            return false;
        }
        file.close();
        // libpq reads no password file that others may read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ::setenv("PGPASSFILE", QFile::encodeName(FPassFile).constData(), 1);
        break;
    }
    }
    return true;
}

TServerDatabase::~TServerDatabase() {
    if (!FPassFile.isEmpty()) {
        ::unsetenv("PGPASSFILE");
    }
    FDb.reset();
    FPg.reset();
    FRole.reset();
    // The next server database of the same home starts afresh.
    for (const char* suffix : {"", "-wal", "-shm", ".server-lock"}) {
        if (!FSqliteFile.isEmpty()) {
            QFile::remove(FSqliteFile + QString::fromLatin1(suffix));
        }
    }
}

} // namespace kro::console::test
