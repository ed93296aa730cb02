#pragma once
// The system's database, shared by every thread of a program: the connection settings, one Qt Sql connection
// per thread (a connection belongs to the thread that opened it), the engine's administration that a start
// relies on (the database exists, the account may create tables, no stale session of the program remains),
// and the catalogue (tables and their columns) read back in the system's own names.

#include "common/db/SqlDialect.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace kro {

class TIniFile;
struct TKroDatabaseState;

struct TDbSettings {
    TDbEngine Engine = TDbEngine::SQLite;
    QString FileName; // SQLite: the database file, made with mode 0600 when missing
    // PostgreSQL:
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 5432;
    QString Name = QStringLiteral("KRO");
    QString User;
    QString Password;
    QString SslMode; // libpq sslmode ("disable", "require", "verify-full" ...); empty leaves libpq's default
    // Marks the sessions of one program on the server, so that a start can tell its own stale sessions.
    QString ApplicationName;
    int BusyTimeoutMs = 10000; // SQLite: how long a statement waits for another connection's lock
    // PostgreSQL: how long a statement may run, and how long it waits for a lock another session holds, before
    // the server cancels it (0: no bound). A stalled database then fails a write instead of holding its thread.
    int StatementTimeoutMs = 60000;
    int LockTimeoutMs = 10000;

    // [Database] of an INI file: Driver (sqlite, the default, or postgres), Host, Port, Name, User, Password,
    // SslMode, StatementTimeout and LockTimeout (milliseconds). The SQLite file is KRO.sqlite3 in DataFolder; the
    // application name is the program's file name. A Password in the encrypted form of the site's secrets is opened
    // with the site key named by the same INI
    // ([Security] SiteKeyFile). Nothing, and Error set, for a bad value or a password that does not open.
    static std::optional<TDbSettings> FromIni(const TIniFile& Ini, const QString& DataFolder, QString* Error);
    // The database that the KRO_SVC.INI of the server's home Home names, as the server opens it: [Database], and
    // for SQLite the file in the folder of [Init] DB (THomeFolders).
    static std::optional<TDbSettings> FromHome(const QString& Home, QString* Error);
};

struct TColumnInfo {
    QString Name;  // as the engine holds it
    QString Type;  // the engine's type text
    int Size = -1; // declared characters of a text column, else -1
    bool NotNull = false;
    QString Default; // the engine's default text; empty for none
};

// A statement prepared on one connection, kept for the next statement of the same text on it.
struct TCachedStatement {
    QString Source;         // the statement as the caller gave it, table name filled in
    QString Text;           // as sent to the engine
    QStringList Parameters; // positional parameter names of Text
    QSqlQuery Query;        // prepared on the connection it was kept for
};

// A write that ran inside a batch (see TKroBatch), in the form the engine took it, so that it can be run again.
struct TRecordedStatement {
    QString Text;
    std::vector<QVariant> Values; // positional, already in the engine's form
    bool Direct = false;          // sent as text without preparing (PostgreSQL, no parameters)
};
using TStatementJournal = std::vector<TRecordedStatement>;

// True when Error may not come again: another session holds a lock (SQLite busy or locked, a PostgreSQL lock or
// statement time-out, a deadlock or serialization failure), the disk is full, or the connection to the server was
// lost or could not be had. A write that failed so is worth running again later; any other failure is the
// statement's own.
bool IsPassingFailure(const QSqlError& Error);

// What a passing failure was, for the log: "a table was locked by another session" (PostgreSQL's lock time-out,
// SQLite busy or locked), "a statement waited too long (a table locked by another session or a stalled database)"
// (PostgreSQL's statement time-out), "two sessions' writes crossed" (deadlock, serialization), "the database is
// out of space" or "the database is out of reach" (the connection, the server ending or refusing sessions). Empty for a
// failure that is not passing.
QString PassingFailureReason(const QSqlError& Error);

class TKroDatabase {
public:
    explicit TKroDatabase(TDbSettings Settings);
    ~TKroDatabase();
    TKroDatabase(const TKroDatabase&) = delete;
    TKroDatabase& operator=(const TKroDatabase&) = delete;

    const TDbSettings& Settings() const { return FSettings; }
    TDbEngine Engine() const { return FSettings.Engine; }

    // The calling thread's connection, opened on first use (and again after a failure). A connection that
    // could not open is returned closed, with Error set. It ends with its thread or with this object.
    // A PostgreSQL session that the server ended is noticed here, before anything is sent on it, and replaced by
    // a new session under a new connection name (logged once, naming Purpose), unless the thread holds a
    // transaction on it: then it is returned as it is, its statements fail, and the transaction is lost.
    QSqlDatabase Connection(QString* Error = nullptr);
    QSqlDatabase LiveConnection(const QString& Purpose, QString* Error);
    // True when Db is a PostgreSQL session that the server has ended; reads what waits on its socket without
    // sending anything. Always false for SQLite.
    static bool LinkLost(const QSqlDatabase& Db);
    // Gives up the calling thread's session (the server ended it); the next use opens a new one.
    void DropSession();
    // How deep the calling thread's transactions on its connection are (kept by TKroTransaction).
    int TransactionDepth();
    void SetTransactionDepth(int Depth);
    // Closes and forgets the calling thread's connection.
    void CloseConnection();

    // Prepared statements kept per connection of the calling thread (used by TKroQuery::Cached), the most
    // recently used first, at most StatementCacheSize. They go with the connection: a replaced, dropped or
    // closed session takes its statements along, so none is ever handed out for another session.
    static constexpr int StatementCacheSize = 64;
    // Takes the statement kept for Source on the connection named Connection out of the cache; nothing when
    // there is none or Connection is not the calling thread's current connection.
    std::optional<TCachedStatement> TakeStatement(const QString& Connection, const QString& Source);
    // Puts a statement back; dropped when Connection is no longer the thread's open connection or the same text
    // is kept already. The least recently used statement leaves a full cache.
    void KeepStatement(const QString& Connection, TCachedStatement Statement);
    int CachedStatements();

    // Statements of the calling thread that failed and were not undone by rolling back a savepoint around them.
    quint64 StatementFailures();
    void SetStatementFailures(quint64 Failures);
    // Passing: the failure may not come again (see IsPassingFailure); such failures are also counted apart, and
    // a savepoint rolled back does not take them back.
    // Why: the engine's text, and Reason what it was (see PassingFailureReason; empty: out of reach), kept for the
    // log when the failure is passing.
    void NoteStatementFailure(bool Passing = false, const QString& Why = QString(), const QString& Reason = QString());
    quint64 PassingFailures();
    // Counts a passing failure that is not a statement's (a commit refused for another session's lock).
    void NotePassingFailure(const QString& Why = QString(), const QString& Reason = QString());
    // The engine's text of the calling thread's last passing failure, so a log line can say which it was (a full
    // disk, a lock, a lost server).
    QString LastPassingFailure();
    // What the calling thread's last passing failure was (see PassingFailureReason), for the log's own words;
    // empty before any.
    QString LastPassingReason();
    // Where the calling thread's successful writes are recorded (nullptr: not recorded). Returns the previous one.
    TStatementJournal* Journal();
    TStatementJournal* SetJournal(TStatementJournal* Journal);

    // Administration of the engine.
    // True when the database (SQLite: its file) exists; nothing when that cannot be told (server unreachable).
    std::optional<bool> Exists(QString* Error);
    // Creates the database (SQLite: its folder; the file comes with the first connection).
    bool Create(QString* Error);
    // True when the account may create tables in the database (tried inside a transaction that is rolled back).
    bool CanCreateTables(QString* Error);
    // Makes this object the one server of the database, for its whole life. PostgreSQL: the advisory lock
    // ServerLockKey, taken by the calling thread's session (call it on the thread that lives as long as the
    // server) and taken again when that session is replaced. SQLite: an exclusive lock on the file beside the
    // database file with ".server-lock" added. False, with a clear Error, when another server holds it.
    bool LockForServer(QString* Error);
    // What CheckServerLock found.
    enum class TServerLockCheck { Held, TakenAgain, HeldByOther, Unreachable };
    // Checks, on the calling thread's session, that the lock of LockForServer is still held: a session that the
    // server ended is replaced and takes the lock again (TakenAgain); HeldByOther when another server took it
    // meanwhile; Unreachable (Error) when the database cannot be asked now.
    TServerLockCheck CheckServerLock(QString* Error);
    // Ends the sessions of this program (same application name, same database) that another object or process
    // left behind, except those of a program that holds the server lock: they belong to an earlier run that did
    // not end cleanly. Sessions are tagged "name/pid.serial" so that they group by program. Returns how many
    // were ended; -1 on error.
    int ClearStaleSessions(QString* Error);

    // The advisory-lock key of the running server ("KROS").
    static constexpr qint64 ServerLockKey = 0x4B524F53;

    // Catalogue.
    // Names of the database's tables; the system's tables in the spelling of TableNames, others as stored.
    std::optional<QStringList> TableNames(QString* Error);
    std::optional<bool> TableExists(const QString& Table, QString* Error);
    // Columns of Table in creation order; nothing on error; empty when the table does not exist.
    std::optional<std::vector<TColumnInfo>> Columns(const QString& Table, QString* Error);

    QString Quote(const QString& Identifier) const { return QuoteIdentifier(Identifier, Engine()); }

private:
    QSqlDatabase AddConnection(const QString& ConnectionName, const QString& DatabaseName) const;
    bool TryServerLock(const QSqlDatabase& Db, QString* Error, bool* HeldByOther = nullptr) const;
    std::optional<bool> ExistsOnServer(QString* Error);

    TDbSettings FSettings;
    std::shared_ptr<TKroDatabaseState> FState;
};

} // namespace kro
