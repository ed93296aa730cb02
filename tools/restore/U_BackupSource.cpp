#include "tools/restore/U_BackupSource.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace kro {

namespace {

QString FileUri(const QString& File) {
    return QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

} // namespace

TBackupSource::TBackupSource(const QString& BackupFile) {
    const QString wal = BackupFile + QStringLiteral("-wal");
    if (QFileInfo(wal).size() <= 0) {
        FPath = QFileInfo(BackupFile).absoluteFilePath();
        FUri = FileUri(FPath) + QStringLiteral("?immutable=1");
        return;
    }
    FCopy = std::make_unique<QTemporaryDir>();
    const QString copy = FCopy->filePath(QStringLiteral("backup.sqlite3"));
    // The copies take the backup's permissions; SQLite writes the log into the copy of the file.
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!FCopy->isValid()) {
        FError = QStringLiteral("cannot make a temporary folder to read the backup with its WAL file: ") +
                 FCopy->errorString();
    } else if (QFile source(BackupFile); !source.copy(copy)) {
        FError = QStringLiteral("cannot copy the backup to read it with its WAL file: ") + source.errorString();
    } else if (QFile log(wal); !log.copy(copy + QStringLiteral("-wal"))) {
        FError = QStringLiteral("cannot copy the backup's WAL file %1: %2").arg(wal, log.errorString());
    } else if (!QFile::setPermissions(copy, kOwnerOnly) ||
               !QFile::setPermissions(copy + QStringLiteral("-wal"), kOwnerOnly)) {
        FError = QStringLiteral("cannot make the backup's copy writable in ") + FCopy->path();
    }
    FPath = QFileInfo(copy).absoluteFilePath();
    FUri = FileUri(FPath);
}

QString TBackupSource::ConnectOptions() const {
    return Copied() ? QStringLiteral("QSQLITE_OPEN_URI") : QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
}

} // namespace kro
