#pragma once
// Fixtures shared by the test programs: temporary home folders and the throw-away PostgreSQL server that
// scripts/test.sh starts (its address arrives in KRO_TEST_PG_HOST, KRO_TEST_PG_PORT and KRO_TEST_PG_USER).

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kro::test {

// A temporary home folder that the program helpers and the daily log use while it lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& Relative) const { return FDir.filePath(Relative); }
    // Writes a text file below the home folder (folders made as needed).
    void WriteFile(const QString& Relative, const QByteArray& Content) const;

private:
    QTemporaryDir FDir;
};

// Every file and folder below Folder, as paths relative to it, sorted: what a run made there shows as the
// difference of two calls.
QStringList EntriesBelow(const QString& Folder);

struct PgServer {
    QString Host;
    int Port = 5432;
    QString User;
};

// An Argon2id hash of Password at libsodium's least cost, in the form the system stores. A login checks a password
// with the cost its stored hash names: an account that a fixture stores this way is checked in well under a
// millisecond, where the system's own hash takes 64 MiB and a noticeable time. What measures or bounds the check
// itself stores the system's hash (HashPassword).
QString QuickPasswordHash(const QString& Password);

// The fixture server when scripts/test.sh started one.
std::optional<PgServer> PostgresFromEnv();
// True under CI, where a missing PostgreSQL server is a failure, never a skip.
bool PostgresRequired();

// Runs the statements as the fixture's administrator on the server's maintenance database ("postgres"); the first
// failure ends them. Each thread keeps one such session open for its later calls: a session's start and end cost
// the server more than the statements the tests send it. False with Error when no session opened or a statement
// failed; the rows' first column goes into FirstColumn when given.
bool RunOnPgMaintenance(const PgServer& Server, const QStringList& Statements, QString* Error = nullptr,
                        QStringList* FirstColumn = nullptr);
// Database of the fixture server takes sessions again (Reachable), or takes none and ends those it has: to the
// programs that use it, it is out of reach. False with Error when a statement failed.
bool SetPgDatabaseReachable(const PgServer& Server, const QString& Database, bool Reachable, QString* Error = nullptr);
// The same in a session of its own on Database as User, closed again before it returns.
bool RunOnPgAs(const PgServer& Server, const QString& Database, const QString& User, const QString& Password,
               const QStringList& Statements, QString* Error = nullptr, QStringList* FirstColumn = nullptr);

// A fresh database on the fixture server, dropped again by the destructor.
class ScratchPgDatabase {
public:
    explicit ScratchPgDatabase(const PgServer& Server);
    ~ScratchPgDatabase();
    ScratchPgDatabase(const ScratchPgDatabase&) = delete;
    ScratchPgDatabase& operator=(const ScratchPgDatabase&) = delete;

    const QString& Name() const { return FName; }
    const PgServer& Server() const { return FServer; }
    bool Ok() const { return FOk; }

private:
    PgServer FServer;
    QString FName;
    bool FOk = false;
};

// The engines every database test runs on: "sqlite" always, "postgres" when the fixture runs (or CI says
// it must).
std::vector<std::string> DatabaseEngines();

// A loopback TCP port that is free now, for a listener a test starts later. It is drawn below the system's
// ephemeral range, from which the kernel hands out the local ports of outgoing connections: a port taken from
// that range could be given to another test's client before the listener binds it. The port stays this program's
// until it ends: no other test program is given it meanwhile. 0 when none was found.
int FreeListenPort();

// Checks Condition every 50 ms until it holds (true) or TimeoutMs passed (false, after one last check): a test
// waits on what another process or thread makes happen.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs);

} // namespace kro::test
