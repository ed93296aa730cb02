#include "common/db/tests/DbTestSupport.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace kro::test {

TestDatabase::TestDatabase(const std::string& Engine) {
    if (Engine == "sqlite") {
        FSettings.Engine = TDbEngine::SQLite;
        FSettings.FileName = FDir.filePath(QStringLiteral("Data/KRO.sqlite3"));
    } else {
        const auto server = PostgresFromEnv();
        if (!server) {
            FError = QStringLiteral("PostgreSQL fixture not running (KRO_TEST_PG_HOST unset)");
            return;
        }
        FPg = std::make_unique<ScratchPgDatabase>(*server);
        if (!FPg->Ok()) {
            FError = QStringLiteral("cannot create a scratch database on the fixture server");
            return;
        }
        FSettings.Engine = TDbEngine::Postgres;
        FSettings.Host = server->Host;
        FSettings.Port = server->Port;
        FSettings.User = server->User;
        FSettings.Name = FPg->Name();
    }
    FDb = std::make_unique<TKroDatabase>(FSettings);
}

// The database object goes before the scratch database, so that no connection holds the latter open.
TestDatabase::~TestDatabase() {
    FDb.reset();
}

void DropPgDatabase(const TDbSettings& Settings) {
    if (Settings.Engine != TDbEngine::Postgres) {
        return;
    }
    const QString conn = QStringLiteral("kro-test-drop");
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        admin.setHostName(Settings.Host);
        admin.setPort(Settings.Port);
        admin.setUserName(Settings.User);
        admin.setDatabaseName(QStringLiteral("postgres"));
        EXPECT_TRUE(admin.open());
        QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(Settings.Name));
    }
    QSqlDatabase::removeDatabase(conn);
}

std::string EngineName(const ::testing::TestParamInfo<std::string>& Info) {
    return Info.param;
}

DeviceTableLock::DeviceTableLock(const TDbSettings& Settings) : FDb(Settings) {
    QString err;
    FConnection = FDb.Connection(&err);
    QSqlQuery q(FConnection);
    if (FDb.Engine() == TDbEngine::SQLite) {
        FHeld = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        FHeld = q.exec(QStringLiteral("BEGIN")) && q.exec(QStringLiteral("LOCK TABLE Device IN EXCLUSIVE MODE"));
    }
    FError = FHeld ? QString() : err + q.lastError().text();
}

void DeviceTableLock::Release() {
    if (FHeld) {
        QSqlQuery(FConnection).exec(QStringLiteral("COMMIT"));
        FHeld = false;
    }
}

} // namespace kro::test
