#pragma once
// The console's three databases, opened once by the data module and used on the GUI thread:
// - the server's database: the SQLite file the server shares on its own host (WAL, busy time-out), or PostgreSQL
//   with the console's own account of KRO.INI [Database]; the console only opens it (creates no database, ends
//   no session, runs no schema step);
// - the console's local database (KRO_Local): one SQLite file per server host in the console data folder;
// - "Memory": a process-local in-memory SQLite database, empty at every start.
// Every other part of the data module reaches the databases, the options and the site key through this object.

#include "common/CU_Secret.h"
#include "common/db/KroDatabase.h"

#include <QString>

#include <memory>
#include <optional>

namespace kro::console {

class TAppOptions;

class TDMSessions {
public:
    // Opens the server's database from [Database] of the options' KRO.INI (SQLite: KRO.sqlite3 in the folder that
    // [Init] DB of the home's KRO_SVC.INI names, Data below the home by default), the local database in LocalFolder
    // and the in-memory one. Nothing, with Error set, when the
    // server's database cannot be opened; the local and in-memory ones may be opened later (OpenLocal).
    static std::unique_ptr<TDMSessions> Open(TAppOptions& Options, QString* Error);
    ~TDMSessions();
    TDMSessions(const TDMSessions&) = delete;
    TDMSessions& operator=(const TDMSessions&) = delete;

    TAppOptions& Options() const;
    TKroDatabase& Server() const;
    // Opens (again) the local database in Folder (the console data folder of the server host).
    bool OpenLocal(const QString& Folder, QString* Error);
    TKroDatabase& Local() const;
    TKroDatabase& Memory() const;

    // The site key of [Security] SiteKeyFile, for the secrets of the server's tables. The console never creates
    // it: nothing when the file is missing or unreadable (secrets then stay closed; logged once).
    const std::optional<TSiteKey>& SiteKey() const;

    // True when Table is one of the server database's tables (upper-case compare); false on error (logged).
    bool TableExists(const QString& Table);
    // The same on any connection to the server's database, such as a background read's own.
    static bool TableExists(TKroDatabase& Server, const QString& Table);
    // The options' lock, for the run-time data it guards; never held across database or network I/O.
    void LockOptions();
    void UnlockOptions();

private:
    TDMSessions();
    struct TState;
    std::unique_ptr<TState> FState;
};

// The options' lock for a scope.
class TOptionsLockGuard {
public:
    explicit TOptionsLockGuard(TDMSessions& Sessions) : FSessions(Sessions) { FSessions.LockOptions(); }
    ~TOptionsLockGuard() { FSessions.UnlockOptions(); }
    TOptionsLockGuard(const TOptionsLockGuard&) = delete;
    TOptionsLockGuard& operator=(const TOptionsLockGuard&) = delete;

private:
    TDMSessions& FSessions;
};

} // namespace kro::console
