#pragma once
// The backups that the server's scheduled backup writes: a copy of the SQLite database, or a pg_dump archive
// in the custom format. Lists them in a folder and reads what a backup holds without changing it.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

namespace kro {

enum class TBackupKind { Unknown, SQLite, PgArchive };

struct TBackupHeader {
    QString FileName;
    TBackupKind Kind = TBackupKind::Unknown;
    QDateTime Time;      // SQLite: the file's time; archive: its creation time
    QStringList Tables;  // the system's tables it holds, in the backup's order, in the system's spelling
    QStringList Foreign; // other tables it holds, which a restore leaves alone
    QString Error;       // why the file cannot be restored; empty when it can
    // The file could not be read at all (it cannot be opened, its copy found no room or was stopped): Error says
    // why, and nothing is known of what it holds.
    bool NotRead = false;

    bool Ok() const { return Error.isEmpty(); }
};

// Names (without folder) of the "*.bak" and "*.krb" files of Folder, any case, sub-folders not searched,
// sorted by name.
QStringList ListBackupFiles(const QString& Folder);

// Reads a backup's kind, time and tables. A file of neither kind, unreadable or without tables of the system
// gets an Error. Cancel, when given and set, ends the copy of a backup read with its WAL file (NotRead then).
TBackupHeader ReadBackupHeader(const QString& FileName, const std::atomic<bool>* Cancel = nullptr);

QString BackupKindName(TBackupKind Kind); // "SQLite database", "PostgreSQL archive", "unknown"

} // namespace kro
