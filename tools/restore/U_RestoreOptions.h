#pragma once
// What the restore tool reads from the site: the edition's names (options file, service, configuration files),
// the backup folder, the database folder and the database's connection settings.

#include "common/db/KroDatabase.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kro {

class TRestoreOptions {
public:
    // Reads the options file <Prefix>_SVC.INI of Home. Prefix is "KRO" or "iBWKR".
    TRestoreOptions(const QString& Home, const QString& Prefix);

    // "KRO" when the program's file name holds the product word (any case), else the customer edition "iBWKR".
    static QString EditionPrefix(const QString& ProgramName);

    const QString& Home() const { return FHome; }
    const QString& Prefix() const { return FPrefix; }
    QString IniFile() const; // <Home>/<Prefix>_SVC.INI
    // The configuration files that a restore may write back: <Prefix>_SVC.INI and <Prefix>.INI.
    QStringList IniNames() const;
    // The server's service: <Prefix>_SERVER.
    QString ServiceName() const;
    // [Backup] Path, else the server's backup folder ([Backup] Data as THomeFolders reads it).
    const QString& BackupFolder() const { return FBackupFolder; }
    // The server's database folder ([Init] DB as THomeFolders reads it).
    const QString& DataFolder() const { return FDataFolder; }
    // [Database] of the options file; nothing, with Error, when it cannot be used.
    std::optional<TDbSettings> DatabaseSettings(QString* Error) const;

private:
    QString Folder(const QString& Value) const;

    QString FHome;
    QString FPrefix;
    QString FBackupFolder;
    QString FDataFolder;
};

} // namespace kro
