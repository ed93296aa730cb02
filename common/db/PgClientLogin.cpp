/*
 * Gives a PostgreSQL client program its login without the password appearing among its arguments.
 * Prepare writes the password to a temporary file, and ConnectionArguments names that file in a
 * quoted connection string. The returned object owns the file, which is removed with it, so it
 * must outlive the client program's run.
 */
#include "common/db/PgClientLogin.h"

#include <QDir>

namespace kro {

QString PgConnInfoValue(const QString& Value) {
    QString quoted = Value;
    // Backslashes are doubled first: done after the quotes, this step would double the ones just
    // added. So a'b\c becomes 'a\'b\\c'.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString PgPassFileField(const QString& Value) {
    QString escaped = Value;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String(":"), QLatin1String("\\:"));
    return escaped;
}

std::unique_ptr<TPgClientLogin> TPgClientLogin::Prepare(const TDbSettings& Settings, QString* Error) {
    std::unique_ptr<TPgClientLogin> login(new TPgClientLogin(Settings));
    QTemporaryFile& file = login->FPassFile;
    file.setFileTemplate(QDir::temp().filePath(QStringLiteral("kro-pgpass-XXXXXX")));
    // The four stars match every host, port, database and user, so the line applies to whatever
    // connection the settings name.
    const QByteArray line =
        (QStringLiteral("*:*:*:*:") + PgPassFileField(Settings.Password) + QLatin1Char('\n')).toUtf8();
    // Mode 0600 before the password is written: libpq ignores a password file that others may read.
    if (!file.open() || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(line) != line.size() ||
        !file.flush()) {
        if (Error != nullptr) {
            *Error =
                QStringLiteral("cannot write the password file in %1: %2").arg(QDir::tempPath(), file.errorString());
        }
        return nullptr;
    }
    return login;
}

QStringList TPgClientLogin::ConnectionArguments() const {
    QString connInfo = QStringLiteral("dbname=") + PgConnInfoValue(FSettings.Name) + QStringLiteral(" passfile=") +
                       PgConnInfoValue(FPassFile.fileName());
    if (!FSettings.SslMode.isEmpty()) {
        connInfo += QStringLiteral(" sslmode=") + PgConnInfoValue(FSettings.SslMode);
    }
    // With no prompt allowed, the program fails on a missing password instead of waiting for
    // input.
    QStringList arguments{QStringLiteral("--no-password"), QStringLiteral("--host"), FSettings.Host,
                          QStringLiteral("--port"), QString::number(FSettings.Port)};
    if (!FSettings.User.isEmpty()) {
        arguments << QStringLiteral("--username") << FSettings.User;
    }
    arguments << QStringLiteral("--dbname") << connInfo;
    return arguments;
}

} // namespace kro
