#include "server/U_BlockOwner.h"

#include "common/CU_ServerBlock.h"
#include "common/CU_ShareMem.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

int OpenHold(const std::string& Name) {
    int fd;
    do {
        fd = ::shm_open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QString SystemError(int Code) {
    return QString::fromLocal8Bit(std::strerror(Code));
}

// The whole of what the hold holds (at most Limit bytes).
QByteArray ReadHold(int Fd, qsizetype Limit) {
    QByteArray text(Limit, '\0');
    const ssize_t n = ::pread(Fd, text.data(), static_cast<size_t>(text.size()), 0);
    text.resize(n > 0 ? n : 0);
    return text;
}

// The hold holds the holder's process and home, then the blocks it made, one a line.
constexpr qsizetype kMadeFirstLine = 2;

} // namespace

std::unique_ptr<TBlockOwner> TBlockOwner::Take(const QString& Suffix, const QString& Home, QString* Error) {
    const QString name = TServerBlock::HoldName(TServerBlock::ConfigBlockName(Suffix));
    const std::string systemName = TSharedMem::SystemName(name);
    int fd = -1;
    int rc = -1;
    // A holder that stops removes the name before it lets go: a hold taken on the object it removed is no hold
    // (the next server makes the name anew), so the hold is taken again on the name as it is now.
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        fd = OpenHold(systemName);
        if (fd < 0) {
            *Error = QStringLiteral("cannot make the hold of the shared blocks %1: %2").arg(name, SystemError(errno));
            return nullptr;
        }
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        struct stat st {};
        if (rc != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        *Error = QStringLiteral("cannot take the hold of the shared blocks %1: its holders keep removing it").arg(name);
        return nullptr;
    }
    if (rc != 0) {
        const int code = errno;
        const QByteArray holder = ReadHold(fd, kHoldLimit);
        ::close(fd);
        if (code != EWOULDBLOCK) {
            *Error = QStringLiteral("cannot take the hold of the shared blocks %1: %2").arg(name, SystemError(code));
            return nullptr;
        }
        const TServerBlock::THolder who = TServerBlock::ParseHolder(holder);
        *Error = QStringLiteral("another server (process %1, home %2) runs with the shared blocks of this host%3; "
                                "give this server's blocks a suffix of their own with BlockSuffix in the [Init] "
                                "section of its KRO_SVC.INI")
                     .arg(who.Process, who.Home,
                          Suffix.isEmpty() ? QString() : QStringLiteral(" with the suffix \"%1\"").arg(Suffix));
        return nullptr;
    }
    // A holder that stopped in order emptied the hold; what is still in it is a dead holder's.
    QStringList predecessorMade;
    const QList<QByteArray> before = ReadHold(fd, kHoldLimit).split('\n');
    for (qsizetype i = kMadeFirstLine; i < before.size(); ++i) {
        if (!before[i].isEmpty()) {
            predecessorMade << QString::fromUtf8(before[i]);
        }
    }
    const QByteArray who = QByteArray::number(::getpid()) + '\n' + Home.toUtf8() + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, who.constData(), static_cast<size_t>(who.size()), 0) != who.size()) {
        const int code = errno;
        ::close(fd);
        *Error = QStringLiteral("cannot write the hold of the shared blocks %1: %2").arg(name, SystemError(code));
        return nullptr;
    }
    return std::unique_ptr<TBlockOwner>(new TBlockOwner(fd, systemName, who, predecessorMade));
}

bool TBlockOwner::NoteMade(const QString& Name) {
    const QByteArray line = Name.toUtf8() + '\n';
    if (FContent.size() + line.size() > kHoldLimit) {
        return false;
    }
    const ssize_t n = ::pwrite(FFd, line.constData(), static_cast<size_t>(line.size()), FContent.size());
    if (n != line.size()) {
        return false;
    }
    FContent += line;
    return true;
}

bool TBlockOwner::MadeByPredecessor(const QString& Name) const {
    return FPredecessorMade.contains(Name);
}

TBlockOwner::~TBlockOwner() {
    // The name goes first, while the hold is still ours: a server that opened the old object meanwhile finds it
    // removed once it gets the hold, and takes the hold again on a new one (Take).
    ::shm_unlink(FName.c_str());
    [[maybe_unused]] const int cleared = ::ftruncate(FFd, 0); // closing releases the hold all the same
    ::close(FFd);
}

} // namespace kro
