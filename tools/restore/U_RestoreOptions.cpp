/*
 * Derives the site's names and folders from a home folder and an edition prefix. The constructor
 * reads the options file once for the two folders, while DatabaseSettings opens it anew at each
 * call and combines it with the database folder found at construction.
 */
#include "tools/restore/U_RestoreOptions.h"

#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"

#include <QDir>

namespace kro {

TRestoreOptions::TRestoreOptions(const QString& Home, const QString& Prefix)
    : FHome(QDir(Home).absolutePath()), FPrefix(Prefix) {
    // IniFile builds its path from FHome and FPrefix, so both must be set before this line.
    const TIniFile ini(IniFile());
    const QString backup = ini.ReadString(QStringLiteral("Backup"), QStringLiteral("Path"), QString()).trimmed();
    const THomeFolders folders(FHome, ini);
    FBackupFolder = backup.isEmpty() ? folders.Folder(THomeFolder::Backup) : Folder(backup);
    FDataFolder = folders.Folder(THomeFolder::DB);
}

// A folder of the options file; a relative one lies below the home folder.
QString TRestoreOptions::Folder(const QString& Value) const {
    // An absolute Value replaces the home. With home /srv/kro, "../bak" becomes /srv/bak and
    // "/mnt/bak" stays as it is.
    return QDir::cleanPath(QDir(FHome).filePath(Value));
}

QString TRestoreOptions::EditionPrefix(const QString& ProgramName) {
    return ProgramName.toUpper().contains(QLatin1String("KRO")) ? QStringLiteral("KRO") : QStringLiteral("iBWKR");
}

QString TRestoreOptions::IniFile() const {
    return QDir(FHome).filePath(FPrefix + QStringLiteral("_SVC.INI"));
}

QStringList TRestoreOptions::IniNames() const {
    return {FPrefix + QStringLiteral("_SVC.INI"), FPrefix + QStringLiteral(".INI")};
}

QString TRestoreOptions::ServiceName() const {
    return FPrefix + QStringLiteral("_SERVER");
}

std::optional<TDbSettings> TRestoreOptions::DatabaseSettings(QString* Error) const {
    auto settings = TDbSettings::FromIni(TIniFile(IniFile()), FDataFolder, Error);
    if (settings) {
        settings->ApplicationName = QStringLiteral("KRO_Restore");
    }
    return settings;
}

} // namespace kro
