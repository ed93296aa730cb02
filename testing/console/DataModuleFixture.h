#pragma once
// Peers of the data module's tests: the server's database made by the server's own schema code in a console's
// home (SQLite: the file the server shares on its host; PostgreSQL: a scratch database on the fixture server,
// the console on an account of its own), with [Database] of the console's KRO.INI pointing at it.

#include "common/CU_Secret.h"
#include "common/db/KroDatabase.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace kro::console {
class TAppOptions;
}

namespace kro::console::test {

// How the console reaches a PostgreSQL server database.
enum class TPgPassword {
    Encrypted, // [Database] Password in the site's encrypted form
    PassFile,  // no password in the INI; a password file named by PGPASSFILE
    Wrong,     // a password the server refuses
};

struct TServerDatabaseSetup {
    // Also the dated tables of Today and ahead (the server's operator-log table of the year among them).
    bool DatedTables = false;
    QDate Today = QDate(2026, 6, 15);
    TPgPassword Password = TPgPassword::Encrypted;
};

class TServerDatabase {
public:
    // Makes the database on Engine ("sqlite" or "postgres") as the server does at its start, and writes the
    // console's [Database] into Options' KRO.INI. Ok() tells whether it could be made (Error says why).
    TServerDatabase(const std::string& Engine, TAppOptions& Options, TServerDatabaseSetup Setup = {});
    ~TServerDatabase();
    TServerDatabase(const TServerDatabase&) = delete;
    TServerDatabase& operator=(const TServerDatabase&) = delete;

    bool Ok() const { return FOk; }
    const QString& Error() const { return FError; }
    // The server's own view of its database.
    TKroDatabase& Db() { return *FDb; }
    const TSiteKey& SiteKey() const { return *FKey; }
    // The console's account on PostgreSQL; empty on SQLite.
    const QString& ConsoleUser() const { return FConsoleUser; }
    // What the server does after it made tables: gives the console's account its rights on every table there is
    // now. Nothing to do on SQLite.
    bool GrantConsoleRights(QString* Error);

private:
    bool MakeConsoleAccount(TAppOptions& Options, TPgPassword Password);

    // Declared before the database so that it is dropped after it: the account owns what the console made.
    struct TPgRole;
    std::unique_ptr<TPgRole> FRole;
    std::unique_ptr<kro::test::ScratchPgDatabase> FPg;
    std::unique_ptr<TKroDatabase> FDb;
    std::optional<TSiteKey> FKey;
    QString FConsoleUser;
    QString FPassFile;
    QString FSqliteFile;
    bool FOk = false;
    QString FError;
};

// Engines of the database tests, and their test names.
std::string EngineParamName(const ::testing::TestParamInfo<std::string>& Info);

} // namespace kro::console::test
