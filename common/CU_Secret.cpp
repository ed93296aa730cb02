#include "common/CU_Secret.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

static_assert(TSiteKey::KeySize == crypto_secretbox_KEYBYTES);

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ReadKeyFile(const QString& FileName, unsigned char* Key, QString& Error) {
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("Site key %1: %2").arg(FileName, f.errorString());
        return false;
    }
    // A key that other accounts may read protects nothing: it is refused until its owner alone can read it.
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0) {
        Error = QStringLiteral("Site key %1: %2").arg(FileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        Error = QStringLiteral("Site key %1 may be read by other accounts (mode %2); make it mode 0600 "
                               "(chmod 600) and keep it private")
                    .arg(FileName)
                    .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return false;
    }
    const QByteArray bytes = f.read(TSiteKey::KeySize + 1);
    if (bytes.size() != TSiteKey::KeySize) {
        Error = QStringLiteral("Site key %1: not a key (%2 bytes)").arg(FileName).arg(bytes.size());
        return false;
    }
    std::memcpy(Key, bytes.constData(), TSiteKey::KeySize);
    return true;
}

// Writes the key into a private file beside the key file and links it into place: the key file appears whole
// or not at all, so programs starting at once agree on one key and none reads a half-written file.
bool CreateKeyFile(const QString& FileName, unsigned char* Key, QString& Error) {
    if (!QDir().mkpath(QFileInfo(FileName).absolutePath())) {
        Error = QStringLiteral("Site key %1: cannot make its folder").arg(FileName);
        return false;
    }
    const QByteArray path = QFile::encodeName(FileName);
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Error = QStringLiteral("Site key %1: %2").arg(FileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    crypto_secretbox_keygen(Key);
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, Key, TSiteKey::KeySize) == TSiteKey::KeySize && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        Error = QStringLiteral("Site key %1: cannot write it").arg(FileName);
        return false;
    }
    const int linked = ::link(temp.constData(), path.constData());
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        return true;
    }
    if (linkError == EEXIST) {
        // Another program was first: its key is the site's key.
        sodium_memzero(Key, TSiteKey::KeySize);
        return ReadKeyFile(FileName, Key, Error);
    }
    Error = QStringLiteral("Site key %1: %2").arg(FileName, QString::fromLocal8Bit(std::strerror(linkError)));
    return false;
}

} // namespace

std::optional<TSiteKey> TSiteKey::Load(const QString& FileName, QString& Error) {
    if (!SodiumReady()) {
        Error = QStringLiteral("Site key: the crypto library did not start");
        return std::nullopt;
    }
    TSiteKey key;
    if (!ReadKeyFile(FileName, key.FKey.data(), Error)) {
        return std::nullopt;
    }
    return key;
}

std::optional<TSiteKey> TSiteKey::LoadOrCreate(const QString& FileName, QString& Error) {
    if (!SodiumReady()) {
        Error = QStringLiteral("Site key: the crypto library did not start");
        return std::nullopt;
    }
    TSiteKey key;
    const bool ok = QFileInfo::exists(FileName) ? ReadKeyFile(FileName, key.FKey.data(), Error)
                                                : CreateKeyFile(FileName, key.FKey.data(), Error);
    if (!ok) {
        return std::nullopt;
    }
    return key;
}

QString TSiteKey::FileNameFromIni(const QString& IniFileName) {
    const TIniFile ini(IniFileName);
    const QString name =
        ini.ReadString(QStringLiteral("Security"), QStringLiteral("SiteKeyFile"), QStringLiteral("Data/site.key"));
    return QDir::isAbsolutePath(name) ? name : AppHome::FilePath(name);
}

TSiteKey::~TSiteKey() {
    sodium_memzero(FKey.data(), FKey.size());
}

QString TSiteKey::Encrypt(const QString& Plain) const {
    if (Plain.isEmpty()) {
        return QString();
    }
    const QByteArray message = Plain.toUtf8();
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(message.data()),
                          static_cast<unsigned long long>(message.size()), nonce, FKey.data());
    return QLatin1String(kSecretPrefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> TSiteKey::Decrypt(const QString& Stored) const {
    if (!IsEncryptedSecret(Stored)) {
        return Stored;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(Stored.mid(static_cast<qsizetype>(std::strlen(kSecretPrefix))).toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& box = decoded.decoded;
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        box.size() < static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherSize = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, static_cast<unsigned long long>(cipherSize),
                                   nonce, FKey.data()) != 0) {
        return std::nullopt;
    }
    QString plain = QString::fromUtf8(message);
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return plain;
}

bool IsEncryptedSecret(const QString& Stored) {
    return Stored.startsWith(QLatin1String(kSecretPrefix));
}

} // namespace kro
