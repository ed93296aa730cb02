#pragma once
// A consoles' account on the PostgreSQL fixture server: a login role of its own (a fresh name, so that test
// programs side by side never meet) that must give its password, whatever the fixture server trusts otherwise
// (a member of kro_console_auth, which a rule of the server's host-based rules asks for one). The role is dropped
// at the end: keep the account longer than the databases it holds rights in.

#include "testing/TestSupport.h"

#include <QString>

namespace kro::test {

class PgConsoleAccount {
public:
    // Makes the role and waits until the fixture server asks it for its password on Database.
    PgConsoleAccount(const PgServer& Server, const QString& Database);
    ~PgConsoleAccount();
    PgConsoleAccount(const PgConsoleAccount&) = delete;
    PgConsoleAccount& operator=(const PgConsoleAccount&) = delete;

    bool Ok() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }
    const QString& Name() const { return FName; }
    const QString& Password() const { return FPassword; }
    // Runs Statements on Database as the account; false with Error (the engine's text) when one is refused.
    bool Run(const QString& Database, const QStringList& Statements, QString* Error) const;

private:
    PgServer FServer;
    QString FName;
    QString FPassword;
    QString FError;
};

} // namespace kro::test
