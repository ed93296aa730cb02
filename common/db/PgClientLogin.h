#pragma once
// How the PostgreSQL client programs (pg_dump, pg_restore) reach the system's database: the password in a
// password file of mode 0600 that only this run uses, never on a command line, and the connection arguments.

#include "common/db/KroDatabase.h"

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

namespace kro {

class TPgClientLogin {
public:
    // Writes the password file for Settings; nothing, with Error set, when it cannot be written.
    static std::unique_ptr<TPgClientLogin> Prepare(const TDbSettings& Settings, QString* Error);

    // "--no-password --host H --port P [--username U] --dbname <connection string naming the password file>".
    QStringList ConnectionArguments() const;

private:
    TPgClientLogin(const TDbSettings& Settings) : FSettings(Settings) {}
    TDbSettings FSettings;
    QTemporaryFile FPassFile;
};

// A value of a libpq connection string, quoted.
QString PgConnInfoValue(const QString& Value);
// A field of a libpq password file, escaped.
QString PgPassFileField(const QString& Value);

} // namespace kro
