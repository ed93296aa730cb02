#include "common/db/KroDatabase.h"

#include "common/CU_AppHome.h"
#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/U_ExceptionLog.h"
#include "common/db/SqlErrorText.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace kro {

// What the per-thread connections of one database share: the names of the connections still registered.
struct TKroDatabaseState {
    std::mutex Lock;
    std::set<QString> Names;
    QString Prefix;
    QString SessionTag;    // application name of this object's sessions: the program's name, "/", process and serial
    int ServerLockFd = -1; // SQLite: the lock file held while this object is the database's server
};

namespace {

std::atomic<quint64> gNextDatabase{1};
std::atomic<quint64> gNextThread{1};

void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

// The connections the calling thread opened, removed from Qt's registry when the thread ends.
class ThreadConnections {
public:
    struct Entry {
        std::weak_ptr<TKroDatabaseState> State;
        QString Name;
        int TransactionDepth = 0;
        bool HoldsServerLock = false;           // PostgreSQL: this session holds the server's advisory lock
        int Sessions = 0;                       // sessions opened under Name
        int Replaced = 0;                       // connections replaced after a lost session
        std::list<TCachedStatement> Statements; // prepared on the connection Name, the most recently used first
        quint64 Failures = 0;                   // statements that failed and were not undone by a savepoint
        quint64 PassingFailures = 0;            // statements that failed for a passing reason, never taken back
        QString LastPassingFailure;             // the engine's text of the last of them
        QString LastPassingReason;              // what it was, in the log's words
        TStatementJournal* Journal = nullptr;   // where successful writes are recorded, if anywhere
    };

    ~ThreadConnections() {
        for (Entry& e : FEntries) {
            Release(e);
        }
    }

    Entry* Find(const TKroDatabaseState* State) {
        for (Entry& e : FEntries) {
            if (auto s = e.State.lock(); s.get() == State) {
                return &e;
            }
        }
        return nullptr;
    }

    Entry& Add(const std::shared_ptr<TKroDatabaseState>& State, const QString& Name) {
        Prune();
        Entry e;
        e.State = State;
        e.Name = Name;
        FEntries.push_back(std::move(e));
        return FEntries.back();
    }

    // Gives the entry a fresh connection name; the old connection leaves Qt's registry.
    static void Rename(Entry& E, const QString& Name) {
        Release(E);
        E.Name = Name;
    }

    void Remove(const TKroDatabaseState* State) {
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
            if (auto s = it->State.lock(); s.get() == State) {
                Release(*it);
                FEntries.erase(it);
                return;
            }
        }
    }

    quint64 Serial() const { return FSerial; }

private:
    static void Release(Entry& E) {
        // The statements go before their connection leaves Qt's registry.
        E.Statements.clear();
        auto state = E.State.lock();
        if (!state) {
            return; // the database object already removed it
        }
        std::lock_guard lock(state->Lock);
        if (state->Names.erase(E.Name) > 0) {
            QSqlDatabase::removeDatabase(E.Name);
        }
    }

    void Prune() {
        std::erase_if(FEntries, [](const Entry& e) { return e.State.expired(); });
    }

    std::vector<Entry> FEntries;
    quint64 FSerial = gNextThread++;
};

ThreadConnections& ThisThread() {
    static thread_local ThreadConnections connections;
    return connections;
}

PGconn* PgHandle(const QSqlDatabase& Db) {
    if (!Db.isValid() || Db.driver() == nullptr) {
        return nullptr;
    }
    const QVariant handle = Db.driver()->handle();
    // Qt names the type after libpq's struct ("pg_conn*"); older releases used the typedef.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0)) {
        return nullptr;
    }
    return *static_cast<PGconn* const*>(handle.constData());
}

// libpq prints the server's notices (a WARNING of a REVOKE that an account not owning the database cannot make, say)
// on standard error, where a service's output should hold only why it failed. What they would tell, the program
// logs itself where it matters.
void DropNotice(void* /*Arg*/, const char* /*Message*/) {}

bool IsSafeOptionValue(const QString& Value) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.\\-]*$"));
    return re.match(Value).hasMatch();
}

// An SQLite name that is no plain file: an in-memory database or a URI. Qt would read ":memory:" as a resource path
// whose folder is ":", so such a name gets neither a folder nor a file.
bool NoSQLiteFile(const QString& FileName) {
    return FileName.isEmpty() || FileName == QLatin1String(":memory:") || FileName.startsWith(QLatin1String("file:"));
}

// SQLite opens a database only when its full path, links resolved, leaves room within 512 bytes for the name of
// its journal ("-journal" added); a relative name or a shorter link to the folder does not help, since SQLite
// resolves both. The cause is told here: SQLite says only that it cannot open the file.
constexpr qsizetype kSQLiteMaxPathBytes = 512 - 8;

bool SQLitePathFits(const QString& FileName, QString* Error) {
    if (NoSQLiteFile(FileName)) {
        return true;
    }
    const QFileInfo file(FileName);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString full = (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
    const qsizetype bytes = QFile::encodeName(full).size();
    if (bytes <= kSQLiteMaxPathBytes) {
        return true;
    }
    SetError(Error, QStringLiteral("cannot open the sqlite database %1: its path has %2 bytes and SQLite opens a "
                                   "database whose path (links resolved) has at most %3; give the home folder a "
                                   "shorter path or [Init] DB of KRO_SVC.INI a shorter folder")
                        .arg(full)
                        .arg(bytes)
                        .arg(kSQLiteMaxPathBytes));
    return false;
}

// The SQLite file holds the site's data: it is made readable by its owner only before SQLite opens it (SQLite
// gives its journal and WAL files the mode of the database file). An existing file is left as it is.
bool CreatePrivateFile(const QString& FileName, QString* Error) {
    if (NoSQLiteFile(FileName)) {
        return true;
    }
    const QByteArray path = QFile::encodeName(FileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int openError = errno;
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (openError == EEXIST) {
        return true;
    }
    SetError(Error, QStringLiteral("cannot create the sqlite database %1: %2")
                        .arg(FileName, QString::fromLocal8Bit(std::strerror(openError))));
    return false;
}

} // namespace

std::optional<TDbSettings> TDbSettings::FromIni(const TIniFile& Ini, const QString& DataFolder, QString* Error) {
    const QString section = QStringLiteral("Database");
    TDbSettings s;
    const QString driver = Ini.ReadString(section, QStringLiteral("Driver"), QStringLiteral("sqlite"));
    const auto engine = DbEngineFromName(driver);
    if (!engine) {
        SetError(Error, QStringLiteral("[Database] Driver \"%1\" is neither sqlite nor postgres").arg(driver));
        return std::nullopt;
    }
    s.Engine = *engine;
    s.FileName = QDir(DataFolder).filePath(QStringLiteral("KRO.sqlite3"));
    s.Host = Ini.ReadString(section, QStringLiteral("Host"), s.Host);
    s.Port = Ini.ReadInteger(section, QStringLiteral("Port"), s.Port);
    s.Name = Ini.ReadString(section, QStringLiteral("Name"), s.Name);
    s.User = Ini.ReadString(section, QStringLiteral("User"), QString());
    s.Password = Ini.ReadString(section, QStringLiteral("Password"), QString());
    if (IsEncryptedSecret(s.Password)) {
        // The stored form of the site's secrets: only the site key opens it.
        const QString keyFile = TSiteKey::FileNameFromIni(Ini.FileName());
        QString keyError;
        const auto key = TSiteKey::Load(keyFile, keyError);
        if (!key) {
            SetError(
                Error,
                QStringLiteral("[Database] Password is encrypted and the site key cannot be read: %1").arg(keyError));
            return std::nullopt;
        }
        const auto plain = key->Decrypt(s.Password);
        if (!plain) {
            SetError(
                Error,
                QStringLiteral("[Database] Password is encrypted but does not open with the site key %1").arg(keyFile));
            return std::nullopt;
        }
        s.Password = *plain;
    }
    s.SslMode = Ini.ReadString(section, QStringLiteral("SslMode"), QString());
    s.StatementTimeoutMs = Ini.ReadInteger(section, QStringLiteral("StatementTimeout"), s.StatementTimeoutMs);
    s.LockTimeoutMs = Ini.ReadInteger(section, QStringLiteral("LockTimeout"), s.LockTimeoutMs);
    if (s.StatementTimeoutMs < 0 || s.LockTimeoutMs < 0) {
        SetError(Error, QStringLiteral("[Database] StatementTimeout and LockTimeout are milliseconds, 0 or more"));
        return std::nullopt;
    }
    if (s.Port <= 0 || s.Port > 65535) {
        SetError(Error, QStringLiteral("[Database] Port %1 is not a port number").arg(s.Port));
        return std::nullopt;
    }
    if (!IsPlainIdentifier(s.Name)) {
        SetError(Error, QStringLiteral("[Database] Name \"%1\" is not a plain name (letters, digits, _)").arg(s.Name));
        return std::nullopt;
    }
    static const QStringList sslModes{"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (!sslModes.contains(s.SslMode.toLower())) {
        SetError(Error, QStringLiteral("[Database] SslMode \"%1\" is not a libpq sslmode").arg(s.SslMode));
        return std::nullopt;
    }
    s.SslMode = s.SslMode.toLower();
    s.ApplicationName = AppHome::ExecutableName();
    return s;
}

std::optional<TDbSettings> TDbSettings::FromHome(const QString& Home, QString* Error) {
    const TIniFile ini(QDir(Home).filePath(QStringLiteral("KRO_SVC.INI")));
    return FromIni(ini, THomeFolders(Home, ini).Folder(THomeFolder::DB), Error);
}

TKroDatabase::TKroDatabase(TDbSettings Settings)
    : FSettings(std::move(Settings)), FState(std::make_shared<TKroDatabaseState>()) {
    const quint64 serial = gNextDatabase++;
    FState->Prefix = QStringLiteral("kro-db-%1-").arg(serial);
    if (!IsSafeOptionValue(FSettings.ApplicationName)) {
        FSettings.ApplicationName.clear();
    }
    if (!FSettings.ApplicationName.isEmpty()) {
        FState->SessionTag =
            QStringLiteral("%1/%2.%3").arg(FSettings.ApplicationName.left(40)).arg(::getpid()).arg(serial);
    }
}

TKroDatabase::~TKroDatabase() {
    if (FState->ServerLockFd >= 0) {
        ::close(FState->ServerLockFd); // ends the file lock
        FState->ServerLockFd = -1;
    }
    CloseConnection();
    std::lock_guard lock(FState->Lock);
    for (const QString& name : FState->Names) {
        QSqlDatabase::removeDatabase(name);
    }
    FState->Names.clear();
}

QSqlDatabase TKroDatabase::AddConnection(const QString& ConnectionName, const QString& DatabaseName) const {
    if (FSettings.Engine == TDbEngine::SQLite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(DatabaseName);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(FSettings.BusyTimeoutMs));
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), ConnectionName);
    db.setHostName(FSettings.Host);
    db.setPort(FSettings.Port);
    db.setDatabaseName(DatabaseName);
    db.setUserName(FSettings.User);
    db.setPassword(FSettings.Password);
    QStringList options{QStringLiteral("connect_timeout=10")};
    if (!FSettings.SslMode.isEmpty() && IsSafeOptionValue(FSettings.SslMode)) {
        options << QStringLiteral("sslmode=") + FSettings.SslMode;
    }
    if (!FState->SessionTag.isEmpty()) {
        options << QStringLiteral("application_name=") + FState->SessionTag;
    }
    // Numbers only, so the quoted libpq value needs no escaping.
    options << QStringLiteral("options='-c statement_timeout=%1 -c lock_timeout=%2'")
                   .arg(std::max(FSettings.StatementTimeoutMs, 0))
                   .arg(std::max(FSettings.LockTimeoutMs, 0));
    db.setConnectOptions(options.join(QLatin1Char(';')));
    return db;
}

bool TKroDatabase::LinkLost(const QSqlDatabase& Db) {
    PGconn* conn = PgHandle(Db);
    if (conn == nullptr) {
        return Db.isValid() && Db.driverName() == QLatin1String("QPSQL") && Db.isOpen();
    }
    if (PQstatus(conn) == CONNECTION_BAD) {
        return true;
    }
    // An idle session has nothing to say: whatever waits on its socket is the server ending it (or a notice),
    // read here without sending anything.
    const int fd = PQsocket(conn);
    if (fd < 0) {
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        if (PQconsumeInput(conn) == 0 || PQstatus(conn) == CONNECTION_BAD) {
            return true;
        }
    }
    return false;
}

QSqlDatabase TKroDatabase::Connection(QString* Error) {
    return LiveConnection(QString(), Error);
}

QSqlDatabase TKroDatabase::LiveConnection(const QString& Purpose, QString* Error) {
    ThreadConnections& mine = ThisThread();
    ThreadConnections::Entry* entry = mine.Find(FState.get());
    if (entry == nullptr) {
        const QString name = FState->Prefix + QString::number(mine.Serial());
        {
            std::lock_guard lock(FState->Lock);
            AddConnection(name, FSettings.Engine == TDbEngine::SQLite ? FSettings.FileName : FSettings.Name);
            FState->Names.insert(name);
        }
        entry = &mine.Add(FState, name);
    }
    QSqlDatabase db = QSqlDatabase::database(entry->Name, false);
    // Qt's PostgreSQL driver reports a session that failed as closed; one that had opened and is closed now, or
    // whose server ended it, is lost.
    const bool lost = entry->Sessions > 0 && (!db.isOpen() || LinkLost(db));
    if (db.isOpen() && !lost) {
        return db;
    }
    if (lost) {
        // The server ended the session (restart, administrator, network). Nothing of the coming statement was
        // sent, so a new session may take it; inside a transaction it may not, as the transaction is gone.
        if (entry->TransactionDepth > 0) {
            entry->Statements.clear();
            const QString text = QStringLiteral("the connection to the database server was lost inside a transaction");
            SetError(Error, text);
            WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.Connection"),
                              Purpose.isEmpty() ? text : Purpose + QStringLiteral(": ") + text);
            return db;
        }
        WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.Connection"),
                          (Purpose.isEmpty() ? QString() : Purpose + QStringLiteral(": ")) +
                              QStringLiteral("the connection to the database server was lost; opening a new one"));
        db.close();
        db = QSqlDatabase();
        // A new name, so that statements prepared on the old session know to prepare again.
        const QString name =
            FState->Prefix + QString::number(mine.Serial()) + QLatin1Char('-') + QString::number(++entry->Replaced);
        ThreadConnections::Rename(*entry, name);
        {
            std::lock_guard lock(FState->Lock);
            AddConnection(name, FSettings.Name);
            FState->Names.insert(name);
        }
        db = QSqlDatabase::database(name, false);
        entry->Sessions = 0;
    }
    if (FSettings.Engine == TDbEngine::SQLite && !NoSQLiteFile(FSettings.FileName)) {
        QDir().mkpath(QFileInfo(FSettings.FileName).absolutePath());
        QString createError;
        if (!SQLitePathFits(FSettings.FileName, &createError) || !CreatePrivateFile(FSettings.FileName, &createError)) {
            SetError(Error, createError);
            return db;
        }
    }
    if (!db.open()) {
        SetError(Error, QStringLiteral("cannot open the %1 database %2: %3")
                            .arg(DbEngineName(FSettings.Engine),
                                 FSettings.Engine == TDbEngine::SQLite ? FSettings.FileName : FSettings.Name,
                                 SqlErrorText(db.lastError())));
        return db;
    }
    ++entry->Sessions;
    QSqlQuery q(db);
    if (FSettings.Engine == TDbEngine::SQLite) {
        // WAL lets the server, a local console and the tools read while one of them writes.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else {
        if (PGconn* conn = PgHandle(db)) {
            PQsetNoticeProcessor(conn, DropNotice, nullptr);
        }
        q.exec(QStringLiteral("SET client_min_messages TO warning"));
        if (entry->HoldsServerLock) {
            // The lock went with the lost session; the new session takes it again.
            QString lockError;
            entry->HoldsServerLock = TryServerLock(db, &lockError);
            if (!entry->HoldsServerLock) {
                WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.Connection"), lockError);
            }
        }
    }
    return db;
}

bool TKroDatabase::TryServerLock(const QSqlDatabase& Db, QString* Error, bool* HeldByOther) const {
    if (HeldByOther != nullptr) {
        *HeldByOther = false;
    }
    QSqlQuery q(Db);
    q.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?)"));
    q.addBindValue(ServerLockKey);
    if (!q.exec() || !q.next()) {
        SetError(
            Error,
            QStringLiteral("cannot take the server lock of %1: %2").arg(FSettings.Name, SqlErrorText(q.lastError())));
        return false;
    }
    if (!q.value(0).toBool()) {
        if (HeldByOther != nullptr) {
            *HeldByOther = true;
        }
        SetError(Error, QStringLiteral("another server is running on the database %1 (it holds the server lock); "
                                       "a second server may not start on it")
                            .arg(FSettings.Name));
        return false;
    }
    return true;
}

bool TKroDatabase::LockForServer(QString* Error) {
    if (FSettings.Engine == TDbEngine::SQLite) {
        if (FState->ServerLockFd >= 0) {
            return true;
        }
        const QString lockFile = FSettings.FileName + QStringLiteral(".server-lock");
        QDir().mkpath(QFileInfo(lockFile).absolutePath());
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            SetError(Error, QStringLiteral("cannot open the server lock %1: %2")
                                .arg(lockFile, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(fd);
            SetError(Error, lockError == EWOULDBLOCK
                                ? QStringLiteral("another server is running on the database %1 (it holds the server "
                                                 "lock); a second server may not start on it")
                                      .arg(FSettings.FileName)
                                : QStringLiteral("cannot take the server lock %1: %2")
                                      .arg(lockFile, QString::fromLocal8Bit(std::strerror(lockError))));
            return false;
        }
        FState->ServerLockFd = fd;
        return true;
    }
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return false;
    }
    ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    if (entry != nullptr && entry->HoldsServerLock) {
        return true;
    }
    const bool held = TryServerLock(db, Error);
    if (entry != nullptr) {
        entry->HoldsServerLock = held;
    }
    return held;
}

TKroDatabase::TServerLockCheck TKroDatabase::CheckServerLock(QString* Error) {
    if (FSettings.Engine == TDbEngine::SQLite) {
        // A file lock stays with its open file: nothing can end it under the program.
        return FState->ServerLockFd >= 0 ? TServerLockCheck::Held : TServerLockCheck::HeldByOther;
    }
    const ThreadConnections::Entry* before = ThisThread().Find(FState.get());
    const int replaced = before != nullptr ? before->Replaced : 0;
    QSqlDatabase db;
    ThreadConnections::Entry* entry = nullptr;
    // A session that the server ended is replaced by Connection, and the new one takes the lock again. An end
    // that the idle session had not yet heard of shows in the statement: the second round replaces it.
    for (int round = 0; round < 2; ++round) {
        db = Connection(Error);
        entry = ThisThread().Find(FState.get());
        if (!db.isOpen() || entry == nullptr) {
            return TServerLockCheck::Unreachable;
        }
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT 1"))) {
            break;
        }
        SetError(Error, SqlErrorText(q.lastError()));
        if (round == 1) {
            return TServerLockCheck::Unreachable;
        }
    }
    if (entry->HoldsServerLock) {
        return entry->Replaced != replaced ? TServerLockCheck::TakenAgain : TServerLockCheck::Held;
    }
    bool other = false;
    entry->HoldsServerLock = TryServerLock(db, Error, &other);
    if (entry->HoldsServerLock) {
        return TServerLockCheck::TakenAgain;
    }
    return other ? TServerLockCheck::HeldByOther : TServerLockCheck::Unreachable;
}

void TKroDatabase::DropSession() {
    if (ThreadConnections::Entry* entry = ThisThread().Find(FState.get())) {
        entry->Statements.clear();
        QSqlDatabase::database(entry->Name, false).close();
    }
}

std::optional<TCachedStatement> TKroDatabase::TakeStatement(const QString& Connection, const QString& Source) {
    ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    if (entry == nullptr || entry->Name != Connection) {
        return std::nullopt;
    }
    for (auto it = entry->Statements.begin(); it != entry->Statements.end(); ++it) {
        if (it->Source == Source) {
            TCachedStatement kept = std::move(*it);
            entry->Statements.erase(it);
            return kept;
        }
    }
    return std::nullopt;
}

void TKroDatabase::KeepStatement(const QString& Connection, TCachedStatement Statement) {
    ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    if (entry == nullptr || entry->Name != Connection || !QSqlDatabase::database(Connection, false).isOpen()) {
        return;
    }
    for (const TCachedStatement& kept : entry->Statements) {
        if (kept.Source == Statement.Source) {
            return;
        }
    }
    Statement.Query.finish();
    entry->Statements.push_front(std::move(Statement));
    if (entry->Statements.size() > static_cast<std::size_t>(StatementCacheSize)) {
        entry->Statements.pop_back();
    }
}

int TKroDatabase::CachedStatements() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? 0 : static_cast<int>(entry->Statements.size());
}

quint64 TKroDatabase::StatementFailures() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? 0 : entry->Failures;
}

void TKroDatabase::SetStatementFailures(quint64 Failures) {
    if (ThreadConnections::Entry* entry = ThisThread().Find(FState.get())) {
        entry->Failures = Failures;
    }
}

void TKroDatabase::NoteStatementFailure(bool Passing, const QString& Why, const QString& Reason) {
    if (ThreadConnections::Entry* entry = ThisThread().Find(FState.get())) {
        ++entry->Failures;
        if (Passing) {
            ++entry->PassingFailures;
            entry->LastPassingFailure = Why;
            entry->LastPassingReason = Reason.isEmpty() ? QStringLiteral("the database is out of reach") : Reason;
        }
    }
}

void TKroDatabase::NotePassingFailure(const QString& Why, const QString& Reason) {
    if (ThreadConnections::Entry* entry = ThisThread().Find(FState.get())) {
        ++entry->PassingFailures;
        entry->LastPassingFailure = Why;
        entry->LastPassingReason = Reason.isEmpty() ? QStringLiteral("the database is out of reach") : Reason;
    }
}

QString TKroDatabase::LastPassingReason() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? QString() : entry->LastPassingReason;
}

QString TKroDatabase::LastPassingFailure() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? QString() : entry->LastPassingFailure;
}

quint64 TKroDatabase::PassingFailures() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? 0 : entry->PassingFailures;
}

bool IsPassingFailure(const QSqlError& Error) {
    return !PassingFailureReason(Error).isEmpty();
}

QString PassingFailureReason(const QSqlError& Error) {
    // Not the error's type: Qt's SQLite driver reports every failed step as a connection error.
    const QString code = Error.nativeErrorCode();
    const QString text = Error.databaseText();
    // SQLite: SQLITE_BUSY and SQLITE_LOCKED with their extended codes; PostgreSQL: lock not available (a lock
    // time-out, as when an account that may write a table holds it locked).
    static const QStringList locked{"5", "6", "261", "262", "517", "773", "55P03"};
    if (locked.contains(code) || text.contains(QLatin1String("database is locked")) ||
        text.contains(QLatin1String("table is locked"))) {
        return QStringLiteral("a table was locked by another session");
    }
    if (code == QLatin1String("57014")) {
        return QStringLiteral("a statement waited too long (a table locked by another session or a stalled database)");
    }
    // Serialization failure, deadlock.
    if (code == QLatin1String("40001") || code == QLatin1String("40P01")) {
        return QStringLiteral("two sessions' writes crossed");
    }
    // SQLITE_FULL (the disk or the database's page limit: space may come back); a full disk on PostgreSQL.
    if (code == QLatin1String("13") || code == QLatin1String("53100") ||
        text.contains(QLatin1String("database or disk is full"))) {
        return QStringLiteral("the database is out of space");
    }
    // The server ending or refusing the session, too many sessions, and the connection class.
    static const QStringList away{"57P01", "57P02", "57P03", "53300"};
    if (away.contains(code) || code.startsWith(QLatin1String("08"))) {
        return QStringLiteral("the database is out of reach");
    }
    return {};
}

TStatementJournal* TKroDatabase::Journal() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? nullptr : entry->Journal;
}

TStatementJournal* TKroDatabase::SetJournal(TStatementJournal* Journal) {
    ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    if (entry == nullptr) {
        Connection();
        entry = ThisThread().Find(FState.get());
    }
    if (entry == nullptr) {
        return nullptr;
    }
    TStatementJournal* previous = entry->Journal;
    entry->Journal = Journal;
    return previous;
}

int TKroDatabase::TransactionDepth() {
    const ThreadConnections::Entry* entry = ThisThread().Find(FState.get());
    return entry == nullptr ? 0 : entry->TransactionDepth;
}

void TKroDatabase::SetTransactionDepth(int Depth) {
    if (ThreadConnections::Entry* entry = ThisThread().Find(FState.get())) {
        entry->TransactionDepth = Depth;
    }
}

void TKroDatabase::CloseConnection() {
    ThisThread().Remove(FState.get());
}

std::optional<bool> TKroDatabase::ExistsOnServer(QString* Error) {
    const QString conn = FState->Prefix + QStringLiteral("admin-") + QUuid::createUuid().toString(QUuid::Id128);
    std::optional<bool> result;
    {
        QSqlDatabase db = AddConnection(conn, QStringLiteral("postgres"));
        if (!db.open()) {
            SetError(Error, QStringLiteral("cannot reach the database server %1:%2: %3")
                                .arg(FSettings.Host)
                                .arg(FSettings.Port)
                                .arg(SqlErrorText(db.lastError())));
        } else {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
            q.addBindValue(FSettings.Name);
            if (q.exec()) {
                result = q.next();
            } else {
                SetError(Error, SqlErrorText(q.lastError()));
            }
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return result;
}

std::optional<bool> TKroDatabase::Exists(QString* Error) {
    if (FSettings.Engine == TDbEngine::SQLite) {
        return QFileInfo::exists(FSettings.FileName);
    }
    return ExistsOnServer(Error);
}

bool TKroDatabase::Create(QString* Error) {
    if (FSettings.Engine == TDbEngine::SQLite) {
        const QString folder = QFileInfo(FSettings.FileName).absolutePath();
        if (!QDir().mkpath(folder)) {
            SetError(Error, QStringLiteral("cannot create the folder %1").arg(folder));
            return false;
        }
        return true;
    }
    const QString quoted = QuoteIdentifier(FSettings.Name, TDbEngine::SQLite); // exact case, as libpq connects
    if (quoted.isEmpty()) {
        SetError(Error, QStringLiteral("database name \"%1\" is not a plain name").arg(FSettings.Name));
        return false;
    }
    const QString conn = FState->Prefix + QStringLiteral("admin-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase db = AddConnection(conn, QStringLiteral("postgres"));
        if (!db.open()) {
            SetError(Error, QStringLiteral("cannot reach the database server: %1").arg(SqlErrorText(db.lastError())));
        } else {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE DATABASE ") + quoted + QStringLiteral(" ENCODING 'UTF8'"));
            if (!ok) {
                SetError(Error, QStringLiteral("cannot create the database %1: %2")
                                    .arg(FSettings.Name, SqlErrorText(q.lastError())));
            }
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return ok;
}

bool TKroDatabase::CanCreateTables(QString* Error) {
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return false;
    }
    if (!db.transaction()) {
        SetError(Error, SqlErrorText(db.lastError()));
        return false;
    }
    bool ok = false;
    {
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("CREATE TABLE kro_create_probe (x INTEGER)"));
        if (!ok) {
            SetError(Error, QStringLiteral("the account may not create tables in %1: %2")
                                .arg(FSettings.Engine == TDbEngine::SQLite ? FSettings.FileName : FSettings.Name,
                                     SqlErrorText(q.lastError())));
        }
    }
    db.rollback();
    return ok;
}

int TKroDatabase::ClearStaleSessions(QString* Error) {
    if (FSettings.Engine == TDbEngine::SQLite || FState->SessionTag.isEmpty()) {
        return 0; // SQLite recovers what a crashed writer left by itself
    }
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return -1;
    }
    // Sessions of this program (tagged with its name, or of a build that used the bare name) that are not this
    // object's own, and whose program holds no server lock on any of its sessions: a live server holds the lock
    // for its whole life, so what is left belongs to a run that ended without closing them.
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT pg_terminate_backend(a.pid) FROM pg_stat_activity a "
                       "WHERE a.datname = current_database() AND a.pid <> pg_backend_pid() AND a.application_name <> ? "
                       "AND (a.application_name = ? OR left(a.application_name, ?) = ?) "
                       "AND NOT EXISTS (SELECT 1 FROM pg_stat_activity b JOIN pg_locks l ON l.pid = b.pid "
                       "WHERE b.application_name = a.application_name AND l.locktype = 'advisory' AND l.granted "
                       "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                       "AND l.classid::bigint = ? AND l.objid::bigint = ? AND l.objsubid = 1)"));
    const QString prefix = FSettings.ApplicationName + QLatin1Char('/');
    q.addBindValue(FState->SessionTag);
    q.addBindValue(FSettings.ApplicationName);
    q.addBindValue(static_cast<int>(prefix.size()));
    q.addBindValue(prefix);
    q.addBindValue(ServerLockKey >> 32);
    q.addBindValue(ServerLockKey & 0xffffffffLL);
    if (!q.exec()) {
        SetError(Error, SqlErrorText(q.lastError()));
        return -1;
    }
    int count = 0;
    while (q.next()) {
        count += q.value(0).toBool() ? 1 : 0;
    }
    return count;
}

std::optional<QStringList> TKroDatabase::TableNames(QString* Error) {
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return std::nullopt;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const bool ok = FSettings.Engine == TDbEngine::SQLite
                        ? q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))
                        : q.exec(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                                "ORDER BY tablename"));
    if (!ok) {
        SetError(Error, SqlErrorText(q.lastError()));
        return std::nullopt;
    }
    QStringList names;
    while (q.next()) {
        const QString stored = q.value(0).toString();
        names << TableNames::Canonical(stored).value_or(stored);
    }
    return names;
}

std::optional<bool> TKroDatabase::TableExists(const QString& Table, QString* Error) {
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return std::nullopt;
    }
    QSqlQuery q(db);
    q.prepare(FSettings.Engine == TDbEngine::SQLite
                  ? QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE")
                  : QStringLiteral("SELECT 1 FROM pg_tables WHERE schemaname = current_schema() AND tablename = ?"));
    q.addBindValue(FSettings.Engine == TDbEngine::SQLite ? Table : Table.toLower());
    if (!q.exec()) {
        SetError(Error, SqlErrorText(q.lastError()));
        return std::nullopt;
    }
    return q.next();
}

std::optional<std::vector<TColumnInfo>> TKroDatabase::Columns(const QString& Table, QString* Error) {
    QSqlDatabase db = Connection(Error);
    if (!db.isOpen()) {
        return std::nullopt;
    }
    const QString quoted = Quote(Table);
    if (quoted.isEmpty()) {
        SetError(Error, QStringLiteral("\"%1\" is not a table name").arg(Table));
        return std::nullopt;
    }
    std::vector<TColumnInfo> columns;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (FSettings.Engine == TDbEngine::SQLite) {
        if (!q.exec(QStringLiteral("PRAGMA table_info(") + quoted + QLatin1Char(')'))) {
            SetError(Error, SqlErrorText(q.lastError()));
            return std::nullopt;
        }
        static const QRegularExpression size(QStringLiteral("\\(\\s*([0-9]+)\\s*\\)"));
        while (q.next()) {
            TColumnInfo c;
            c.Name = q.value(QStringLiteral("name")).toString();
            c.Type = q.value(QStringLiteral("type")).toString();
            const auto m = size.match(c.Type);
            const QString upper = c.Type.toUpper();
            if (m.hasMatch() && (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("TEXT")))) {
                c.Size = m.captured(1).toInt();
            }
            c.NotNull = q.value(QStringLiteral("notnull")).toInt() != 0;
            c.Default = q.value(QStringLiteral("dflt_value")).toString();
            columns.push_back(c);
        }
        return columns;
    }
    q.prepare(QStringLiteral("SELECT column_name, data_type, character_maximum_length, is_nullable, column_default "
                             "FROM information_schema.columns WHERE table_schema = current_schema() "
                             "AND table_name = ? ORDER BY ordinal_position"));
    q.addBindValue(Table.toLower());
    if (!q.exec()) {
        SetError(Error, SqlErrorText(q.lastError()));
        return std::nullopt;
    }
    while (q.next()) {
        TColumnInfo c;
        c.Name = q.value(0).toString();
        c.Type = q.value(1).toString();
        c.Size = q.value(2).isNull() ? -1 : q.value(2).toInt();
        c.NotNull = q.value(3).toString() == QLatin1String("NO");
        c.Default = q.value(4).toString();
        columns.push_back(c);
    }
    return columns;
}

} // namespace kro
