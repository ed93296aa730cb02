#pragma once
// Test helper of every module that uses the database: a fresh, empty database on one of the test engines
// ("sqlite": a file in a temporary folder; "postgres": a scratch database on the fixture server).

#include "common/db/KroDatabase.h"
#include "testing/TestSupport.h"

#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kro::test {

class TestDatabase {
public:
    explicit TestDatabase(const std::string& Engine);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // False (with Error) when the engine cannot be had, e.g. no PostgreSQL fixture.
    bool Ok() const { return FDb != nullptr; }
    const QString& Error() const { return FError; }
    TKroDatabase& Db() { return *FDb; }
    // Settings that reach the same database, for a second database object.
    const TDbSettings& Settings() const { return FSettings; }

private:
    QTemporaryDir FDir;
    std::unique_ptr<ScratchPgDatabase> FPg;
    TDbSettings FSettings;
    std::unique_ptr<TKroDatabase> FDb;
    QString FError;
};

// Another session of a database that holds the Device table's write lock until Release: on SQLite an immediate
// transaction, on PostgreSQL a table lock that still lets readers in.
class DeviceTableLock {
public:
    explicit DeviceTableLock(const TDbSettings& Settings);
    ~DeviceTableLock() { Release(); }
    DeviceTableLock(const DeviceTableLock&) = delete;
    DeviceTableLock& operator=(const DeviceTableLock&) = delete;
    bool Held() const { return FHeld; }
    const QString& Error() const { return FError; }
    void Release();

private:
    TKroDatabase FDb;
    QSqlDatabase FConnection;
    bool FHeld = false;
    QString FError;
};

// Drops the PostgreSQL database that Settings name (a test that made one of its own); nothing for SQLite.
void DropPgDatabase(const TDbSettings& Settings);

// Test names of an engine-parameterised suite: "sqlite", "postgres".
std::string EngineName(const ::testing::TestParamInfo<std::string>& Info);

} // namespace kro::test
