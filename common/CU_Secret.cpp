/*
 * Reads or creates the site key and uses it to turn secrets into storable text and back with
 * libsodium's secretbox. Load and LoadOrCreate start libsodium before they fill a key, and the
 * default constructor is private, so Encrypt and Decrypt need no start of their own. The bytes
 * under the base64 are the nonce, the authentication tag and the ciphertext, in that order;
 * Encrypt and Decrypt must agree on it.
 */
#include "common/CU_Secret.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_KeyFile.h"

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

// FKey goes to secretbox as a bare pointer, so a shorter key would be read past its end.
static_assert(TSiteKey::KeySize == crypto_secretbox_KEYBYTES);

bool SodiumReady() {
    // Runs once per process; a failed start is remembered and not tried again.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::optional<TSiteKey> TSiteKey::Load(const QString& FileName, QString& Error) {
    if (!SodiumReady()) {
        Error = QStringLiteral("Site key: the crypto library did not start");
        return std::nullopt;
    }
    TSiteKey key;
    if (!ReadKeyFile(QStringLiteral("Site key"), FileName, key.FKey.data(), TSiteKey::KeySize, Error)) {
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
    // Only a missing file leads to a new key. One that exists but is refused gives an error, since
    // a fresh key could not open the secrets already encrypted.
    const bool ok =
        QFileInfo::exists(FileName)
            ? ReadKeyFile(QStringLiteral("Site key"), FileName, key.FKey.data(), TSiteKey::KeySize, Error)
            : CreateKeyFile(QStringLiteral("Site key"), FileName, key.FKey.data(), TSiteKey::KeySize, Error);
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
    // For "abc" this is 24 + 16 + 3 = 43 bytes, which become 60 base64 characters after the
    // prefix.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A fresh nonce for each call is what keeps secretbox secure under one key; it also means that
    // the same secret gives a different text every time.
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
    // Keeps the sizes below from going negative. A box of exactly 40 bytes passes and holds an
    // empty message.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        box.size() < static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherSize = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    // The tag is checked first, so a wrong key or a changed byte ends here and yields no text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, static_cast<unsigned long long>(cipherSize),
                                   nonce, FKey.data()) != 0) {
        return std::nullopt;
    }
    QString plain = QString::fromUtf8(message);
    // Clears the decoded bytes only; the returned string still holds the secret.
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return plain;
}

bool IsEncryptedSecret(const QString& Stored) {
    return Stored.startsWith(QLatin1String(kSecretPrefix));
}

} // namespace kro
