#include "common/CU_ShareMem.h"

#include "common/CU_AppHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    : FName(Name), FSize(Size) {
    const std::string shmName = SystemName(Name);
    if (Mode == ShareMemMode::CreateFresh) {
        shm_unlink(shmName.c_str());
        if (UseLock) {
            sem_unlink(LockName(Name).c_str());
        }
    }
    if (UseLock) {
        // Not owned at first: value 1 means free.
        FLock = sem_open(LockName(Name).c_str(), O_CREAT, kBlockMode, 1u);
        if (FLock == SEM_FAILED) {
            FLock = nullptr;
            Fail(Name, errno);
        }
    }

    int fd = -1;
    if (Mode == ShareMemMode::OpenOnly) {
        fd = RetryOpen(shmName, O_RDWR);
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
    // it (or has just made it): sizing it here is what the creator does too.
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (static_cast<std::size_t>(st.st_size) < Size) {
        if (st.st_size != 0 && !FCreated) {
            err = EINVAL;
        } else if (ftruncate(fd, static_cast<off_t>(Size)) != 0) {
            err = errno;
        }
    }
    if (err == 0) {
        void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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
        Fail(Name, err);
    }
    FOwnsName = Mode == ShareMemMode::CreateFresh;
}

TSharedMem::~TSharedMem() {
    if (FData != nullptr) {
        munmap(FData, FSize);
    }
    if (FLock != nullptr) {
        sem_close(FLock);
    }
    if (FOwnsName) {
        shm_unlink(SystemName(FName).c_str());
        if (FLock != nullptr) {
            sem_unlink(LockName(FName).c_str());
        }
    }
}

void TSharedMem::Fail(const QString& Name, int Code) {
    if (FLock != nullptr) {
        sem_close(FLock);
        FLock = nullptr;
    }
    RaiseShareMemError(QString::asprintf("Error creating shared memory : %s - (%d) - %s ", Name.toUtf8().constData(),
                                         Code, std::strerror(Code)),
                       Code);
}

void TSharedMem::Lock() {
    if (FLock == nullptr) {
        return;
    }
    while (sem_wait(FLock) != 0 && errno == EINTR) {
    }
}

void TSharedMem::Unlock() {
    if (FLock != nullptr) {
        sem_post(FLock);
    }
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
