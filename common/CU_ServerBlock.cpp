#include "common/CU_ServerBlock.h"

#include "common/AppConfigData.h"
#include "common/CU_IniFile.h"
#include "common/CU_ShareMem.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// The hold's text; nothing when there is no hold. False, with Error, when one exists but cannot be read.
bool ReadHold(const QString& Name, std::optional<QByteArray>& Text, QString& Error) {
    const std::string systemName = TSharedMem::SystemName(Name);
    int fd;
    do {
        fd = ::shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            Text.reset();
            return true;
        }
        Error = QStringLiteral("cannot read the hold %1 of the server's blocks: %2")
                    .arg(Name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QByteArray bytes(kHoldTextLimit, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    } while (n < 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (n < 0) {
        Error = QStringLiteral("cannot read the hold %1 of the server's blocks: %2")
                    .arg(Name, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    bytes.resize(n);
    Text = bytes;
    return true;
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
        Error = QStringLiteral("no configuration block \"%1\" (is the server of %2 running?): %3")
                    .arg(Name, Home, e.Message());
        return nullptr;
    }
    // Read after the block is open: a server makes its hold before its blocks and removes it after them.
    std::optional<QByteArray> hold;
    if (!ReadHold(HoldName(Name), hold, Error)) {
        return nullptr;
    }
    if (!hold || hold->isEmpty()) {
        return block;
    }
    const THolder holder = ParseHolder(*hold);
    if (FolderIdentity(holder.Home) != FolderIdentity(Home)) {
        Error = QStringLiteral("the configuration block \"%1\" is the one of the server of %2 (process %3), not of %4: "
                               "is the server of %4 running, with the block suffix of its KRO_SVC.INI ([Init] "
                               "BlockSuffix)?")
                    .arg(Name, holder.Home, holder.Process, Home);
        return nullptr;
    }
    return block;
}

} // namespace kro
