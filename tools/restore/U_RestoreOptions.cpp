#include "tools/restore/U_RestoreOptions.h"

#include "common/CU_IniFile.h"

#include <QDir>

namespace kro {

TRestoreOptions::TRestoreOptions(const QString& Home, const QString& Prefix)
    : FHome(QDir(Home).absolutePath()), FPrefix(Prefix) {
    const TIniFile ini(IniFile());
    QString backup = ini.ReadString(QStringLiteral("Backup"), QStringLiteral("Path"), QString()).trimmed();
    if (backup.isEmpty()) {
        backup = ini.ReadString(QStringLiteral("Backup"), QStringLiteral("Data"), QString()).trimmed();
    }
    FBackupFolder = backup.isEmpty() ? QDir(FHome).filePath(QStringLiteral("Data_backup")) : Folder(backup);
    const QString data = ini.ReadString(QStringLiteral("Init"), QStringLiteral("DB"), QString()).trimmed();
    FDataFolder = data.isEmpty() ? QDir(FHome).filePath(QStringLiteral("Data")) : Folder(data);
}

// A folder of the options file; a relative one lies below the home folder.
QString TRestoreOptions::Folder(const QString& Value) const {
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
