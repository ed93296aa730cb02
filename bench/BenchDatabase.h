#pragma once
// The scratch databases of the database benchmarks: a SQLite file in the benchmark's folder, or a throw-away
// database on the PostgreSQL server that KRO_TEST_PG_HOST (and _PORT, _USER) names, dropped again at the end.

#include "common/db/KroDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include <memory>

namespace kro::bench {

// True when the environment names a PostgreSQL server to run on.
inline bool PostgresNamed() {
    return !qEnvironmentVariableIsEmpty("KRO_TEST_PG_HOST");
}

// An open database of the engine (SQLiteFile for SQLite; a fresh database for PostgreSQL); the benchmark ends
// with Program's message when it cannot be had.
inline std::unique_ptr<TKroDatabase> OpenScratchDatabase(TDbEngine Kind, const QString& SQLiteFile,
                                                         const char* Program) {
    TDbSettings s;
    s.Engine = Kind;
    if (Kind == TDbEngine::SQLite) {
        s.FileName = SQLiteFile;
    } else {
        s.Host = qEnvironmentVariable("KRO_TEST_PG_HOST");
        s.Port = qEnvironmentVariableIntValue("KRO_TEST_PG_PORT");
        s.User = qEnvironmentVariableIsSet("KRO_TEST_PG_USER") ? qEnvironmentVariable("KRO_TEST_PG_USER")
                                                               : QStringLiteral("postgres");
        s.Name = QStringLiteral("kro_bench_") + QUuid::createUuid().toString(QUuid::Id128);
    }
    auto db = std::make_unique<TKroDatabase>(s);
    QString err;
    if ((Kind == TDbEngine::Postgres && !db->Create(&err)) || !db->Connection(&err).isOpen()) {
        qFatal("%s: %s", Program, qPrintable(err));
    }
    return db;
}

// Closes the database; a PostgreSQL scratch database is dropped.
inline void DropScratchDatabase(std::unique_ptr<TKroDatabase> Db) {
    if (!Db || Db->Engine() != TDbEngine::Postgres) {
        return;
    }
    const TDbSettings s = Db->Settings();
    Db.reset();
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        admin.setHostName(s.Host);
        admin.setPort(s.Port);
        admin.setUserName(s.User);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(s.Name));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
}

} // namespace kro::bench
