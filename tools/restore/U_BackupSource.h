#pragma once
// Where SQLite reads a SQLite backup from without writing beside it. Opened in place, SQLite makes "-shm" and
// "-wal" files beside a WAL-mode file (as a copy of a live database is), and a reader that may not write cannot
// remove them again. A backup alone is read in place as an immutable file, which SQLite neither locks nor
// journals. A backup with a non-empty "-wal" file beside it (copied from a live database together with its log)
// holds part of its rows in that log: the two are copied into a private temporary folder, where SQLite reads them
// whole and may write what it needs.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kro {

class TBackupSource {
public:
    explicit TBackupSource(const QString& BackupFile);

    // Empty when the backup can be read; else why not (its copy could not be made).
    const QString& Error() const { return FError; }
    // The name to open (with QSQLITE_OPEN_URI) or to attach: a "file:" URI of the backup or of its copy.
    const QString& Uri() const { return FUri; }
    // The file that SQLite reads: the backup, or its copy.
    const QString& Path() const { return FPath; }
    // The connection options of Qt's SQLite driver that open Uri: read-only in place; the copy may be written.
    QString ConnectOptions() const;
    // The backup is read from a private copy.
    bool Copied() const { return FCopy != nullptr; }

private:
    std::unique_ptr<QTemporaryDir> FCopy;
    QString FPath;
    QString FUri;
    QString FError;
};

} // namespace kro
