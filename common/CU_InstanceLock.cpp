/*
 * Lets one process at a time hold a home folder through a lock on a file in it. Acquire tries the
 * lock without waiting; the winner keeps the descriptor open and writes its process id into the
 * file, and a loser reads that id for its error text. The lock lives as long as the open
 * descriptor, not the file.
 */
#include "common/CU_InstanceLock.h"

#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kro {

TInstanceLock::TInstanceLock(const QString& HomeFolder, const QString& ProgramName)
    : FFileName(QDir(HomeFolder).filePath(ProgramName.toLower() + QStringLiteral(".lock"))) {}

TInstanceLock::~TInstanceLock() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

bool TInstanceLock::Acquire() {
    FHeldByOther = false;
    FHolderPid = 0;
    FError.clear();
    if (FFd >= 0) {
        return true;
    }
    const QByteArray name = QFile::encodeName(FFileName);
    // There is no O_TRUNC, since the file may hold the current holder's id. O_CLOEXEC keeps a
    // started child program from inheriting the descriptor and with it the lock.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        FError = QStringLiteral("The lock file %1 cannot be opened: %2").arg(FFileName, SysErrorMessage(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because the calls below may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
            const QString holder = n > 0 ? QString::fromLatin1(buffer, n).trimmed() : QString();
            FHeldByOther = true;
            // An empty or unreadable id gives 0, for instance when the holder has the lock but has
            // not written yet.
            FHolderPid = holder.toLongLong();
            FError = QStringLiteral("Another server runs on the home folder %1%2; this start ends")
                         .arg(QFileInfo(FFileName).absolutePath(),
                              holder.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(holder));
        } else {
            FError = QStringLiteral("The lock file %1 cannot be locked: %2").arg(FFileName, SysErrorMessage(error));
        }
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Emptied first: "99" written over "12345" would otherwise leave "45" on a second line.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), pid.size(), 0) != pid.size()) {
        // The lock holds all the same; only the refusal line of a second start lacks the process id.
        WriteExceptionLog(LogDebug, QStringLiteral("Service Start"),
                          QStringLiteral("%1: process id not written: %2").arg(FFileName, SysErrorMessage(errno)));
    }
    FFd = fd;
    return true;
}

QString TInstanceLock::DescribeProcess(qint64 Pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(Pid));
    // The process may have ended meanwhile; the text then falls back to the number alone.
    if (Pid > 0 && comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (!name.isEmpty()) {
            return QStringLiteral("process %1 (%2)").arg(Pid).arg(name);
        }
    }
    return QStringLiteral("process %1").arg(Pid);
}

} // namespace kro
