#include "tools/restore/U_BackupSource.h"

#include "common/CU_StopSignalWatcher.h"
#include "common/CU_SysAPI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

constexpr auto kCopyPrefix = "KRO_Restore-";
// Small enough that a stop signal ends a copy at once, large enough that the copy runs at the disk's pace.
constexpr qint64 kCopyChunk = 1024 * 1024;
constexpr qint64 kMiB = 1024 * 1024;

// This program's live copy folders; once closed, no copy is made any more.
std::mutex gCopiesLock;
QStringList gCopies;
bool gCopiesClosed = false;

QString FileUri(const QString& File) {
    return QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

// Why a copy is not to go on: a stop signal, or its reader gave it up; empty when it may.
QString StopReason(const std::atomic<bool>* Cancel) {
    if (const int signal = TStopSignalWatcher::Received(); signal != 0) {
        return QStringLiteral("stopped by signal %1 before the backup was read").arg(signal);
    }
    if (Cancel != nullptr && Cancel->load()) {
        return QStringLiteral("the reading was given up");
    }
    return QString();
}

// Copies From to the new file To, readable and writable by its owner only, a chunk at a time; empty when done,
// else why not (a stop signal or Cancel ends it between two chunks).
QString CopyFile(const QString& From, const QString& To, const std::atomic<bool>* Cancel) {
    QFile in(From);
    QFile out(To);
    if (!in.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read %1: %2").arg(From, in.errorString());
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return QStringLiteral("cannot write %1: %2").arg(To, out.errorString());
    }
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        if (QString stop = StopReason(Cancel); !stop.isEmpty()) {
            return stop;
        }
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            return QStringLiteral("cannot read %1: %2").arg(From, in.errorString());
        }
        if (n == 0) {
            break;
        }
        // Written here, not through QFile: a write that the disk or a file size limit cuts short is followed by one
        // that fails, and its error is the reason.
        for (qint64 done = 0; done < n;) {
            const ssize_t w = ::write(out.handle(), chunk.constData() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                return QStringLiteral("cannot write %1: %2").arg(To, SysErrorMessage(errno));
            }
            done += std::max<ssize_t>(w, 0);
        }
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        return QStringLiteral("cannot write %1: %2").arg(To, out.errorString());
    }
    return QString();
}

// The temporary folder; empty, with Error, when TMPDIR names a folder that does not exist: Qt gives an empty path
// then, which would put the copy into (and take the dead copies from) the current folder.
QString TempFolder(QString* Error = nullptr) {
    const QString temp = QDir::tempPath();
    if (temp.isEmpty() && Error != nullptr) {
        *Error = QStringLiteral("the temporary folder %1 (TMPDIR) does not exist").arg(qEnvironmentVariable("TMPDIR"));
    }
    return temp;
}

QString MiB(qint64 Bytes) {
    return QStringLiteral("%L1 MiB").arg((Bytes + kMiB - 1) / kMiB);
}

} // namespace

TBackupSource::TBackupSource(const QString& BackupFile, const std::atomic<bool>* Cancel) {
    const QString wal = BackupFile + QStringLiteral("-wal");
    if (QFileInfo(wal).size() <= 0) {
        FPath = QFileInfo(BackupFile).absoluteFilePath();
        FUri = FileUri(FPath) + QStringLiteral("?immutable=1");
        return;
    }
    const QString temp = TempFolder(&FError);
    const qint64 need = QFileInfo(BackupFile).size() + QFileInfo(wal).size();
    const qint64 room = QStorageInfo(temp).bytesAvailable();
    const QString copy = QStringLiteral("backup.sqlite3");
    if (temp.isEmpty()) {
        FError = QStringLiteral("cannot copy the backup to read it with its WAL file: ") + FError;
    } else if (room >= 0 && room < need) {
        FError = QStringLiteral("no room in the temporary folder %1 to copy the backup with its WAL file: %2 needed, "
                                "%3 free (TMPDIR names another folder)")
                     .arg(temp, MiB(need), MiB(room));
    } else if (MakeCopyFolder()) {
        // SQLite writes the log into the copy of the file.
        if (const QString failed = CopyFile(BackupFile, FCopy->filePath(copy), Cancel); !failed.isEmpty()) {
            FError = QStringLiteral("cannot copy the backup to read it with its WAL file: ") + failed;
        } else if (const QString logFailed = CopyFile(wal, FCopy->filePath(copy + QStringLiteral("-wal")), Cancel);
                   !logFailed.isEmpty()) {
            FError = QStringLiteral("cannot copy the backup's WAL file: ") + logFailed;
        }
    }
    if (!FError.isEmpty()) {
        // A copy that failed half-way holds nothing of use and may hold a lot.
        RemoveCopy();
    }
    FPath = FCopy ? QFileInfo(FCopy->filePath(copy)).absoluteFilePath() : QString();
    FUri = FileUri(FPath);
}

TBackupSource::~TBackupSource() {
    RemoveCopy();
}

bool TBackupSource::MakeCopyFolder() {
    const QString pattern = QDir(QDir::tempPath()).filePath(QLatin1String(kCopyPrefix) + QStringLiteral("XXXXXX"));
    // A run that starts may take the new folder for a dead run's between its making and its lock: then it is gone
    // once the lock is had, and another is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto folder = std::make_unique<QTemporaryDir>(pattern);
        folder->setAutoRemove(false);
        if (!folder->isValid()) {
            FError = QStringLiteral("cannot make a temporary folder to read the backup with its WAL file: ") +
                     folder->errorString();
            return false;
        }
        const QByteArray path = QFile::encodeName(folder->path());
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat held {};
        struct stat now {};
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
                            ::lstat(path.constData(), &now) == 0 && now.st_ino == held.st_ino &&
                            now.st_dev == held.st_dev;
        const int error = errno;
        bool closed = false;
        if (locked) {
            std::lock_guard lock(gCopiesLock);
            closed = gCopiesClosed;
            if (!closed) {
                gCopies << folder->path();
                FCopy = std::move(folder);
                FLock = fd;
                return true;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        folder->remove();
        if (const QString stop = StopReason(nullptr); closed || !stop.isEmpty()) {
            FError = closed ? QStringLiteral("the program ends") : stop;
            return false;
        }
        if (fd < 0) {
            FError = QStringLiteral("cannot open the temporary folder %1: %2")
                         .arg(QFile::decodeName(path), SysErrorMessage(error));
            return false;
        }
    }
    FError = QStringLiteral("cannot keep a temporary folder in %1 to read the backup with its WAL file")
                 .arg(QDir::tempPath());
    return false;
}

void TBackupSource::RemoveCopy() {
    if (!FCopy) {
        return;
    }
    bool mine = false;
    {
        std::lock_guard lock(gCopiesLock);
        mine = gCopies.removeOne(FCopy->path());
    }
    // Gone already when the program removed its copies to end at once.
    if (mine) {
        FCopy->remove();
    }
    ::close(FLock);
    FLock = -1;
    FCopy.reset();
}

QString TBackupSource::ConnectOptions() const {
    return Copied() ? QStringLiteral("QSQLITE_OPEN_URI") : QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
}

QStringList TBackupSource::RemoveDeadCopies() {
    static const QRegularExpression name(QStringLiteral("^") + QLatin1String(kCopyPrefix) +
                                         QStringLiteral("[A-Za-z0-9]{6}$"));
    const QString folder = TempFolder();
    QStringList removed;
    if (folder.isEmpty()) {
        return removed;
    }
    const QDir temp(folder);
    for (const QString& entry : temp.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        if (!name.match(entry).hasMatch()) {
            continue;
        }
        const QString path = temp.filePath(entry);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // Another account's folder is not ours to judge; a live run holds its folder's lock.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            QDir(path).removeRecursively()) {
            removed << path;
        }
        ::close(fd);
    }
    return removed;
}

void TBackupSource::RemoveLiveCopies() {
    QStringList folders;
    {
        std::lock_guard lock(gCopiesLock);
        gCopiesClosed = true;
        folders.swap(gCopies);
    }
    for (const QString& folder : std::as_const(folders)) {
        QDir(folder).removeRecursively();
    }
}

} // namespace kro
