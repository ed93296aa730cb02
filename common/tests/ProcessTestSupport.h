#pragma once
// Helpers of the process and service tests: watching processes that are not the test's children, and
// reading what a started program reports through a named pipe, without sleeping.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kro::test {

// Gives up after this long; only a broken test waits that much.
constexpr int kProcessWaitMs = 20000;

// Waits until a process (not necessarily our child) has ended; false when it is still there.
inline bool WaitForExit(qint64 Pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0));
    if (fd < 0) {
        return errno == ESRCH; // already gone
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kProcessWaitMs);
    ::close(fd);
    return r == 1;
}

// Alive and not a zombie waiting to be collected.
inline bool IsRunning(qint64 Pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline bool MakeFifo(const QString& FileName) {
    return ::mkfifo(QFile::encodeName(FileName).constData(), 0600) == 0;
}

// Everything one writer puts into the named pipe, once it has closed it.
inline QByteArray ReadFifo(const QString& FileName) {
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return QByteArray("<cannot open>");
    }
    QByteArray data;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kProcessWaitMs) != 1) {
            data += "<timed out>";
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            data.append(buffer, n);
        } else if (n == 0 || errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    return data;
}

inline bool WriteExecutable(const QString& FileName, const QByteArray& Text) {
    QFile f(FileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Text) != Text.size()) {
        return false;
    }
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace kro::test
