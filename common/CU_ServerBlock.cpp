#include "common/CU_ServerBlock.h"

#include "common/AppConfigData.h"
#include "common/CU_IniFile.h"
#include "common/CU_ShareMem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kro {

namespace {

const QString kIniName = QStringLiteral("KRO_SVC.INI");
// A hold holds a process number and a folder: more is no hold of a server.
constexpr qsizetype kHoldTextLimit = 8192;

QString IniSuffix(const QString& IniFile) {
    return TIniFile(IniFile).ReadString(QStringLiteral("Init"), QStringLiteral("BlockSuffix"), QString()).trimmed();
}

// The folder as the file system names it, links resolved; as written when it no longer exists.
QString FolderIdentity(const QString& Folder) {
    const QString canonical = QFileInfo(Folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(Folder).absolutePath()) : canonical;
}

// A hold as found: its text, and the file it is, whose lock says whether its holder lives.
struct THoldFile {
    QByteArray Text;
    unsigned Major = 0;
    unsigned Minor = 0;
    quint64 Inode = 0;
};

QString HoldReadError(const QString& Name, int Code) {
    return QStringLiteral("cannot read the hold %1 of the server's blocks: %2")
        .arg(Name, QString::fromLocal8Bit(std::strerror(Code)));
}

// The hold; nothing when there is none. False, with Error, when one exists but cannot be read.
bool ReadHold(const QString& Name, std::optional<THoldFile>& Hold, QString& Error) {
    const std::string systemName = TSharedMem::SystemName(Name);
    int fd;
    do {
        fd = ::shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            Hold.reset();
            return true;
        }
        Error = HoldReadError(Name, errno);
        return false;
    }
    THoldFile file;
    file.Text = QByteArray(kHoldTextLimit, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, file.Text.data(), static_cast<size_t>(file.Text.size()), 0);
    } while (n < 0 && errno == EINTR);
    struct stat st {};
    const bool known = n >= 0 && ::fstat(fd, &st) == 0;
    const int code = errno;
    ::close(fd);
    if (!known) {
        Error = HoldReadError(Name, code);
        return false;
    }
    file.Text.resize(n);
    file.Major = major(st.st_dev);
    file.Minor = minor(st.st_dev);
    file.Inode = st.st_ino;
    Hold = file;
    return true;
}

// The processes that hold the lock of the hold File, as the system's list of locks gives them. The lock, not the
// process number written in the hold, tells a live holder: the system drops it when its process dies, so a process
// that got the dead holder's number later holds nothing. Nothing, with Error, when the list cannot be read.
std::optional<QList<qint64>> HoldLockers(const THoldFile& File, QString& Error) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Error = QStringLiteral("cannot tell whether the server holds its blocks: %1: %2")
                    .arg(locks.fileName(), locks.errorString());
        return std::nullopt;
    }
    // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", major and minor in hexadecimal; a waiter's
    // line has "->" after the number and holds nothing.
    const QByteArray file = QByteArray::number(File.Major, 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(File.Minor, 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(File.Inode);
    QList<qint64> lockers;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            lockers << fields[4].toLongLong();
        }
    }
    return lockers;
}

} // namespace

QString TServerBlock::ConfiguredSuffix(const QString& IniFile) {
    const QString fromIni = IniSuffix(IniFile);
    return fromIni.isEmpty() ? qEnvironmentVariable(kBlockSuffixVariable) : fromIni;
}

bool TServerBlock::ValidSuffix(const QString& Suffix) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{0,64}$"));
    return allowed.match(Suffix).hasMatch();
}

QString TServerBlock::ConfigBlockName(const QString& Suffix) {
    return QString::fromLatin1(kAppConfigBlockName) + Suffix;
}

QString TServerBlock::HoldName(const QString& ConfigBlock) {
    return ConfigBlock + QStringLiteral("_Owner");
}

TServerBlock::THolder TServerBlock::ParseHolder(const QByteArray& Text) {
    const QList<QByteArray> lines = Text.split('\n');
    return THolder{QString::fromUtf8(lines.value(0)).trimmed(), QString::fromUtf8(lines.value(1))};
}

std::optional<QString> TServerBlock::NameOfHome(const QString& Home, QString& Error) {
    const QString iniFile = QDir(Home).filePath(kIniName);
    const QString fromIni = IniSuffix(iniFile);
    const QString fromEnvironment = qEnvironmentVariable(kBlockSuffixVariable);
    // The server passes its own suffix on: another one in the environment is meant for another server.
    if (!fromIni.isEmpty() && !fromEnvironment.isEmpty() && fromEnvironment != fromIni) {
        Error =
            QStringLiteral("%1=\"%2\" names other blocks than BlockSuffix=\"%3\" of %4, whose server's blocks "
                           "carry that suffix; unset %1 to work on the server of %5")
                .arg(QLatin1String(kBlockSuffixVariable), fromEnvironment.left(80), fromIni.left(80), iniFile, Home);
        return std::nullopt;
    }
    const QString suffix = fromIni.isEmpty() ? fromEnvironment : fromIni;
    if (!ValidSuffix(suffix)) {
        Error = QStringLiteral("the block suffix \"%1\" (%2) may hold at most 64 letters, digits, \"_\", \"-\" and "
                               "\".\"")
                    .arg(suffix.left(80), fromIni.isEmpty() ? QLatin1String(kBlockSuffixVariable) : iniFile);
        return std::nullopt;
    }
    return ConfigBlockName(suffix);
}

std::unique_ptr<TSharedMem> TServerBlock::OpenForHome(const QString& Name, const QString& Home, QString& Error) {
    std::unique_ptr<TSharedMem> block;
    try {
        block = std::make_unique<TSharedMem>(Name, ShareMemMode::OpenReadOnly, false, kAppConfigDataSize);
    } catch (const EShareMemError& e) {
        // Only a missing block tells that no server runs; another cause (a block this account may not read) is said.
        Error = e.Code() == ENOENT
                    ? QStringLiteral("no configuration block \"%1\" (is the server of %2 running?): %3")
                          .arg(Name, Home, e.Message())
                    : QStringLiteral("cannot read the configuration block \"%1\" of the server of %2: %3; run this "
                                     "program as the account the server runs as, or one of its group")
                          .arg(Name, Home, e.Message());
        return nullptr;
    }
    // Read after the block is open: a server makes its hold before its blocks and removes it after them.
    const QString holdName = HoldName(Name);
    std::optional<THoldFile> hold;
    if (!ReadHold(holdName, hold, Error)) {
        return nullptr;
    }
    // A server empties its hold as it stops: an empty one is no holder's, as a missing one is.
    if (!hold || hold->Text.isEmpty()) {
        Error = QStringLiteral("the configuration block \"%1\" has no hold %2 naming its server: a server that has "
                               "stopped, or no server, made it; is the server of %3 running?")
                    .arg(Name, holdName, Home);
        return nullptr;
    }
    const THolder holder = ParseHolder(hold->Text);
    if (FolderIdentity(holder.Home) != FolderIdentity(Home)) {
        Error = QStringLiteral("the configuration block \"%1\" is the one of the server of %2 (process %3), not of %4: "
                               "is the server of %4 running, with the block suffix of its KRO_SVC.INI ([Init] "
                               "BlockSuffix)?")
                    .arg(Name, holder.Home, holder.Process, Home);
        return nullptr;
    }
    const std::optional<QList<qint64>> lockers = HoldLockers(*hold, Error);
    if (!lockers) {
        return nullptr;
    }
    if (lockers->isEmpty()) {
        Error = QStringLiteral("the server of %1 is not running: its process %2 ended without removing its "
                               "configuration block \"%3\"; start the server of %1 again")
                    .arg(Home, holder.Process, Name);
        return nullptr;
    }
    bool numbered = false;
    const qint64 process = holder.Process.toLongLong(&numbered);
    if (!numbered || !lockers->contains(process)) {
        QStringList held;
        for (const qint64 locker : *lockers) {
            held << QString::number(locker);
        }
        Error = QStringLiteral("the hold %1 of the configuration block \"%2\" names process %3, but process %4 "
                               "holds it: is the server of %5 running?")
                    .arg(holdName, Name, holder.Process, held.join(QStringLiteral(", ")), Home);
        return nullptr;
    }
    return block;
}

} // namespace kro
