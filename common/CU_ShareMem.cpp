#include "common/CU_ShareMem.h"

#include "common/CU_AppHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

constexpr mode_t kBlockMode = 0640;

std::string LockName(const QString& Name) {
    return TSharedMem::SystemName(Name + QStringLiteral("_Lock"));
}

int RetryOpen(const std::string& Name, int Flags) {
    int fd;
    do {
        fd = shm_open(Name.c_str(), Flags | O_CLOEXEC, kBlockMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

EShareMemError::EShareMemError(const QString& Message, int Code)
    : std::runtime_error(Message.toStdString()), FCode(Code) {}

std::string TSharedMem::SystemName(const QString& Name) {
    QByteArray out("/");
    for (const char c : Name.toUtf8()) {
        switch (c) {
        case '/':
            out += "%2F";
            break;
        case '\\':
            out += "%5C";
            break;
        case '%':
            out += "%25";
            break;
        default:
            out += c;
        }
    }
    return out.toStdString();
}

TSharedMem::TSharedMem(const QString& Name, bool CreateNew, bool UseLock, std::size_t Size)
    : TSharedMem(Name, CreateNew ? ShareMemMode::CreateOrOpen : ShareMemMode::OpenOnly, UseLock, Size) {}

TSharedMem::TSharedMem(const QString& Name, ShareMemMode Mode, bool UseLock, std::size_t Size)
    : FName(Name), FSize(Size), FReadOnly(Mode == ShareMemMode::OpenReadOnly),
      FOpenOnly(Mode == ShareMemMode::OpenOnly || Mode == ShareMemMode::OpenReadOnly) {
    const std::string shmName = SystemName(Name);
    if (Mode == ShareMemMode::CreateFresh) {
        shm_unlink(shmName.c_str());
        if (UseLock) {
            shm_unlink(LockName(Name).c_str());
        }
    }
    if (UseLock) {
        OpenLock(Name);
    }

    int fd = -1;
    if (Mode == ShareMemMode::OpenOnly || FReadOnly) {
        fd = RetryOpen(shmName, FReadOnly ? O_RDONLY : O_RDWR);
    } else {
        fd = RetryOpen(shmName, O_RDWR | O_CREAT | O_EXCL);
        FCreated = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = RetryOpen(shmName, O_RDWR);
        }
    }
    if (fd < 0) {
        Fail(Name, errno);
    }
    if (FCreated) {
        // The mode must not depend on the caller's umask.
        fchmod(fd, kBlockMode);
    }

    // A block shorter than the view would fault on access. Size 0 is a block whose creator has not yet sized
    // it (or has just made it): sizing it here is what the creator does too. The space is reserved, not only
    // promised: a sparse block on a full /dev/shm would end the program with SIGBUS at its first write.
    struct stat st {};
    int err = 0;
    bool noSpace = false;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (static_cast<std::size_t>(st.st_size) < Size) {
        if ((st.st_size != 0 && !FCreated) || FReadOnly) {
            err = EINVAL;
        } else {
            do {
                err = posix_fallocate(fd, 0, static_cast<off_t>(Size));
            } while (err == EINTR);
            noSpace = err != 0;
        }
    }
    if (err == 0) {
        void* p = mmap(nullptr, Size, FReadOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            err = errno;
        } else {
            FData = static_cast<std::uint8_t*>(p);
        }
    }
    close(fd);
    if (err != 0) {
        if (FCreated) {
            shm_unlink(shmName.c_str());
        }
        Fail(Name, err, noSpace ? QStringLiteral("- %1 bytes asked ").arg(Size) : QString());
    }
    FOwnsName = Mode == ShareMemMode::CreateFresh;
}

TSharedMem::~TSharedMem() {
    if (FData != nullptr) {
        munmap(FData, FSize);
    }
    if (FLockFd >= 0) {
        close(FLockFd);
    }
    if (FOwnsName) {
        shm_unlink(SystemName(FName).c_str());
        if (FLockFd >= 0) {
            shm_unlink(LockName(FName).c_str());
        }
    }
}

void TSharedMem::OpenLock(const QString& Name) {
    // flock needs no write access, so readers of a 0640 block can take the lock too. The object is opened
    // without O_CREAT first: a create-open of another user's file in the sticky /dev/shm may be refused.
    const std::string lockName = LockName(Name);
    for (;;) {
        FLockFd = RetryOpen(lockName, O_RDONLY);
        if (FLockFd >= 0 || errno != ENOENT) {
            break;
        }
        FLockFd = RetryOpen(lockName, O_RDONLY | O_CREAT | O_EXCL);
        if (FLockFd >= 0) {
            fchmod(FLockFd, kBlockMode);
            break;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    if (FLockFd < 0) {
        Fail(Name, errno);
    }
}

void TSharedMem::Fail(const QString& Name, int Code, const QString& Extra) {
    if (FData != nullptr) {
        munmap(FData, FSize);
        FData = nullptr;
    }
    if (FLockFd >= 0) {
        close(FLockFd);
        FLockFd = -1;
    }
    // An open of a block that does not exist says so: its owner is not running, nothing failed to be made.
    const char* format = !FOpenOnly       ? "Error creating shared memory : %s - (%d) - %s "
                         : Code == ENOENT ? "Shared memory not found : %s - (%d) - %s "
                                          : "Error opening shared memory : %s - (%d) - %s ";
    RaiseShareMemError(QString::asprintf(format, Name.toUtf8().constData(), Code, std::strerror(Code)) + Extra, Code);
}

void TSharedMem::Lock() {
    if (FLockFd < 0) {
        return;
    }
    // flock holds per open file: threads sharing this object's descriptor are kept apart by the mutex.
    FThreadLock.lock();
    while (flock(FLockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void TSharedMem::Unlock() {
    if (FLockFd < 0) {
        return;
    }
    flock(FLockFd, LOCK_UN);
    FThreadLock.unlock();
}

void RaiseShareMemError(const QString& Message, int Code) {
    const QString line = QStringLiteral("Detet : ") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")) +
                         QStringLiteral(" -") + Message;
    // The failure must be raised with its own message even when the file cannot be written: the folder is made
    // when missing and a failed write only goes to standard error.
    const QString folder = AppHome::FilePath(QStringLiteral("Log"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(QStringLiteral("ShareMem.Txt")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(line.toUtf8()) < 0) {
        std::fprintf(stderr, "ShareMem.Txt: %s: %s\n", qPrintable(f.errorString()), qPrintable(line));
    }
    throw EShareMemError(Message, Code);
}

} // namespace kro
