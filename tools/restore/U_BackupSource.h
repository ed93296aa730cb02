#pragma once
// Where SQLite reads a SQLite backup from without writing beside it. Opened in place, SQLite makes "-shm" and
// "-wal" files beside a WAL-mode file (as a copy of a live database is), and a reader that may not write cannot
// remove them again. A backup alone is read in place as an immutable file, which SQLite neither locks nor
// journals. A backup with a non-empty "-wal" file beside it (copied from a live database together with its log)
// holds part of its rows in that log: the two are copied into a private folder "KRO_Restore-XXXXXX" of the
// temporary folder ($TMPDIR, else /tmp), where SQLite reads them whole and may write what it needs.
//
// The copy lives as long as its source object. The run holds a lock on its copy's folder meanwhile, so that a
// later run tells the folders of live runs from those a killed run left behind, and removes only the latter. A stop
// signal (TStopSignalWatcher) ends a copy within a few milliseconds.

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace kro {

class TBackupSource {
public:
    // Cancel, when given, ends a copy in the middle once it is set, as a stop signal does.
    explicit TBackupSource(const QString& BackupFile, const std::atomic<bool>* Cancel = nullptr);
    ~TBackupSource();
    TBackupSource(const TBackupSource&) = delete;
    TBackupSource& operator=(const TBackupSource&) = delete;

    // Empty when the backup can be read; else why not (its copy could not be made, or was stopped).
    const QString& Error() const { return FError; }
    // The name to open (with QSQLITE_OPEN_URI) or to attach: a "file:" URI of the backup or of its copy.
    const QString& Uri() const { return FUri; }
    // The file that SQLite reads: the backup, or its copy.
    const QString& Path() const { return FPath; }
    // The connection options of Qt's SQLite driver that open Uri: read-only in place; the copy may be written.
    QString ConnectOptions() const;
    // The backup is read from a private copy.
    bool Copied() const { return FCopy != nullptr; }

    // Removes the copy folders that this account's runs left in the temporary folder and that no live run holds
    // (a run that was killed); the folders removed.
    static QStringList RemoveDeadCopies();
    // Removes this program's own copies at once, for an end that cannot wait for their readers; a copy asked for
    // later is refused.
    static void RemoveLiveCopies();

private:
    // Makes FCopy, the copy's folder, and takes its lock; false, with FError, when it cannot.
    bool MakeCopyFolder();
    void RemoveCopy();

    std::unique_ptr<QTemporaryDir> FCopy;
    int FLock = -1; // the open copy folder, locked while the copy lives
    QString FPath;
    QString FUri;
    QString FError;
};

} // namespace kro
