#include "testing/TestSupport.h"

#include "common/CU_AppHome.h"
#include "common/CU_Password.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace kro::test {

TempHome::TempHome() {
    AppHome::Set(FDir.path());
    SetExceptionLogFolder(FDir.filePath(QStringLiteral("Log")));
}

TempHome::~TempHome() {
    SetExceptionLogClock({});
    // Day files are written by a background thread: finish them before the folder goes.
    FlushExceptionLog();
}

void TempHome::WriteFile(const QString& Relative, const QByteArray& Content) const {
    const QString path = FDir.filePath(Relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(Content);
    }
}

QStringList EntriesBelow(const QString& Folder) {
    QStringList entries;
    const QDir base(Folder);
    QDirIterator it(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << base.relativeFilePath(it.next());
    }
    entries.sort();
    return entries;
}

QString QuickPasswordHash(const QString& Password) {
    return HashPasswordAtCost(Password, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
}

std::optional<PgServer> PostgresFromEnv() {
    const QByteArray host = qgetenv("KRO_TEST_PG_HOST");
    if (host.isEmpty()) {
        return std::nullopt;
    }
    PgServer s;
    s.Host = QString::fromLocal8Bit(host);
    s.Port = qEnvironmentVariableIntValue("KRO_TEST_PG_PORT");
    s.User = qEnvironmentVariableIsSet("KRO_TEST_PG_USER") ? qEnvironmentVariable("KRO_TEST_PG_USER")
                                                           : QStringLiteral("postgres");
    return s;
}

bool PostgresRequired() {
    const QByteArray ci = qgetenv("CI");
    return !ci.isEmpty() && ci != "0" && ci.toLower() != "false";
}

namespace {

// A session named Name on Database of Server as User, opened; one that did not open gives Error.
QSqlDatabase OpenPgSession(const QString& Name, const PgServer& Server, const QString& Database, const QString& User,
                           const QString& Password, QString* Error) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    db.setHostName(Server.Host);
    db.setPort(Server.Port);
    db.setUserName(User);
    db.setPassword(Password);
    db.setDatabaseName(Database);
    if (!db.open() && Error != nullptr) {
        *Error = db.lastError().text();
    }
    return db;
}

// The statements on Db; false with Error at the first that fails. Lost: the first failed, and the session no longer
// answers (the server ended it), so nothing was done.
bool RunStatements(const QSqlDatabase& Db, const QStringList& Statements, QString* Error, QStringList* FirstColumn,
                   bool* Lost) {
    for (qsizetype i = 0; i < Statements.size(); ++i) {
        QSqlQuery q(Db);
        if (!q.exec(Statements[i])) {
            *Lost = i == 0 && !QSqlQuery(Db).exec(QStringLiteral("SELECT 1"));
            if (Error != nullptr) {
                *Error = Statements[i] + QStringLiteral(": ") + q.lastError().text();
            }
            return false;
        }
        while (FirstColumn != nullptr && q.next()) {
            *FirstColumn << q.value(0).toString();
        }
    }
    return true;
}

// The session a thread keeps on a fixture server's maintenance database; closed when the thread ends.
class MaintenanceSession {
public:
    ~MaintenanceSession() { Close(); }

    // The session to Server, opened when there is none or it was to another server; not open when it cannot be.
    QSqlDatabase To(const PgServer& Server, QString* Error) {
        const QString key =
            Server.Host + QLatin1Char(':') + QString::number(Server.Port) + QLatin1Char(':') + Server.User;
        if (key != FKey) {
            Close();
        }
        if (!FName.isEmpty()) {
            return QSqlDatabase::database(FName, false);
        }
        FName = QStringLiteral("kro-test-admin-") + QUuid::createUuid().toString(QUuid::Id128);
        FKey = key;
        QSqlDatabase db = OpenPgSession(FName, Server, QStringLiteral("postgres"), Server.User, QString(), Error);
        if (!db.isOpen()) {
            db = QSqlDatabase();
            Close();
        }
        return db;
    }

    void Close() {
        if (!FName.isEmpty()) {
            QSqlDatabase::database(FName, false).close();
            QSqlDatabase::removeDatabase(FName);
        }
        FName.clear();
        FKey.clear();
    }

private:
    QString FName;
    QString FKey;
};

} // namespace

bool RunOnPgMaintenance(const PgServer& Server, const QStringList& Statements, QString* Error,
                        QStringList* FirstColumn) {
    thread_local MaintenanceSession session;
    // A session the server ended meanwhile is opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool lost = false;
        {
            const QSqlDatabase db = session.To(Server, Error);
            if (!db.isOpen()) {
                return false;
            }
            if (RunStatements(db, Statements, Error, FirstColumn, &lost)) {
                return true;
            }
        }
        if (!lost) {
            return false;
        }
        session.Close();
    }
    return false;
}

bool SetPgDatabaseReachable(const PgServer& Server, const QString& Database, bool Reachable, QString* Error) {
    QStringList statements{QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS %2")
                               .arg(Database, Reachable ? QStringLiteral("true") : QStringLiteral("false"))};
    if (!Reachable) {
        statements << QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                          .arg(Database);
    }
    return RunOnPgMaintenance(Server, statements, Error);
}

bool RunOnPgAs(const PgServer& Server, const QString& Database, const QString& User, const QString& Password,
               const QStringList& Statements, QString* Error, QStringList* FirstColumn) {
    const QString name = QStringLiteral("kro-test-session-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        const QSqlDatabase db = OpenPgSession(name, Server, Database, User, Password, Error);
        bool lost = false;
        ok = db.isOpen() && RunStatements(db, Statements, Error, FirstColumn, &lost);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

ScratchPgDatabase::ScratchPgDatabase(const PgServer& Server)
    : FServer(Server), FName(QStringLiteral("kro_test_") + QUuid::createUuid().toString(QUuid::Id128)) {
    QString err;
    FOk = RunOnPgMaintenance(FServer, {QStringLiteral("CREATE DATABASE %1").arg(FName)}, &err);
    if (!FOk) {
        qWarning("cannot create test database %s: %s", qPrintable(FName), qPrintable(err));
    }
}

ScratchPgDatabase::~ScratchPgDatabase() {
    if (FOk) {
        RunOnPgMaintenance(FServer, {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FName)});
    }
}

std::vector<std::string> DatabaseEngines() {
    std::vector<std::string> engines{"sqlite"};
    if (PostgresFromEnv() || PostgresRequired()) {
        engines.emplace_back("postgres");
    }
    return engines;
}

namespace {

// Holds a lock on one file per port handed out, in a folder all test programs of this user share, until this
// program ends: tests run side by side, and a port that one of them was given stays its own while its listener is
// still to start (a server under load may take many seconds to reach its bind). A port another program holds, or
// one this program was already given, is passed over.
bool ReservePort(int Port) {
    const std::string folder = "/tmp/kro-test-ports-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return true; // no folder to lock in: fall back to the bind probe alone
    }
    const std::string file = folder + "/" + std::to_string(Port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Kept open on purpose: the lock goes with the program.
    return true;
}

bool BindsNow(int Port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(Port));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

} // namespace

int FreeListenPort() {
    int ephemeralLow = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    if (range >> low >> high && low > 2048) {
        ephemeralLow = low;
    }
    const int first = 10000;
    const int last = std::max(first + 1000, ephemeralLow) - 1;
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(first, last);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (BindsNow(port) && ReservePort(port)) {
            return port;
        }
    }
    return 0;
}

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (Condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Condition();
}

} // namespace kro::test
