#include "testing/PgConsoleAccount.h"

#include <QFile>
#include <QLockFile>
#include <QThread>
#include <QUuid>

namespace kro::test {

namespace {

// Accounts in this role must give their password, whatever the fixture server trusts otherwise.
constexpr const char* kPasswordGroup = "kro_console_auth";

// Runs statements as the fixture's administrator on Database.
bool RunAsAdmin(const PgServer& Server, const QString& Database, const QStringList& Statements, QString* Error,
                QStringList* FirstColumn = nullptr) {
    if (Database == QLatin1String("postgres")) {
        return RunOnPgMaintenance(Server, Statements, Error, FirstColumn);
    }
    return RunOnPgAs(Server, Database, Server.User, QString(), Statements, Error, FirstColumn);
}

// The fixture server asks the group's members for a password (a rule ahead of its "trust" rules).
bool RequirePasswordOfGroup(const PgServer& Server, QString* Error) {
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

// The server reloads its rules in the background: waits until it asks User for the password.
bool WaitForPasswordRule(const PgServer& Server, const QString& Database, const QString& User, QString* Error) {
    for (int i = 0; i < 200; ++i) {
        QString ignored;
        if (!RunOnPgAs(Server, Database, User, QStringLiteral("not-the-password"), {}, &ignored)) {
            return true;
        }
        QThread::msleep(50);
    }
    *Error = QStringLiteral("the fixture server still trusts %1").arg(User);
    return false;
}

} // namespace

PgConsoleAccount::PgConsoleAccount(const PgServer& Server, const QString& Database) : FServer(Server) {
    if (!RequirePasswordOfGroup(FServer, &FError)) {
        return;
    }
    const QString name = QStringLiteral("kro_console_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    FPassword = QUuid::createUuid().toString(QUuid::Id128);
    if (!RunAsAdmin(FServer, QStringLiteral("postgres"),
                    {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                         .arg(name, FPassword, QString::fromLatin1(kPasswordGroup))},
                    &FError)) {
        return;
    }
    FName = name;
    WaitForPasswordRule(FServer, Database, FName, &FError);
}

PgConsoleAccount::~PgConsoleAccount() {
    if (!FName.isEmpty()) {
        QString ignored;
        RunAsAdmin(FServer, QStringLiteral("postgres"), {QStringLiteral("DROP ROLE IF EXISTS %1").arg(FName)},
                   &ignored);
    }
}

bool PgConsoleAccount::Run(const QString& Database, const QStringList& Statements, QString* Error) const {
    return RunOnPgAs(FServer, Database, FName, FPassword, Statements, Error);
}

} // namespace kro::test
