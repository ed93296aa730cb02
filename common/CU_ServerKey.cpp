#include "common/CU_ServerKey.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_KeyFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <sodium.h>

namespace kro {

namespace {

static_assert(TServerKey::KeySize == crypto_auth_hmacsha256_KEYBYTES);

const QString kWhat = QStringLiteral("Server key");

// Each value with its length ahead of it, so that no two rows give the same bytes.
QByteArray AccountMessage(std::uint32_t Key, const QString& UserID, std::int32_t PowerLevel,
                          const QString& PasswordHash) {
    QByteArray message("KRO account 1");
    const auto add = [&message](const QByteArray& Part) { message += QByteArray::number(Part.size()) + ':' + Part; };
    add(QByteArray::number(Key));
    add(UserID.toUtf8());
    add(QByteArray::number(PowerLevel));
    add(PasswordHash.toUtf8());
    return message;
}

} // namespace

std::optional<TServerKey> TServerKey::LoadOrCreate(const QString& FileName, QString& Error) {
    if (sodium_init() < 0) {
        Error = kWhat + QStringLiteral(": the crypto library did not start");
        return std::nullopt;
    }
    TServerKey key;
    const bool ok = QFileInfo::exists(FileName) ? ReadKeyFile(kWhat, FileName, key.FKey.data(), KeySize, Error)
                                                : CreateKeyFile(kWhat, FileName, key.FKey.data(), KeySize, Error);
    if (!ok) {
        return std::nullopt;
    }
    return key;
}

std::optional<TServerKey> TServerKey::Load(const QString& FileName, QString& Error) {
    if (sodium_init() < 0) {
        Error = kWhat + QStringLiteral(": the crypto library did not start");
        return std::nullopt;
    }
    TServerKey key;
    if (!ReadKeyFile(kWhat, FileName, key.FKey.data(), KeySize, Error)) {
        return std::nullopt;
    }
    return key;
}

std::optional<TServerKey> TServerKey::FromIni(const QString& IniFileName, QString& Error) {
    const TIniFile ini(IniFileName);
    const QString named =
        ini.ReadString(QStringLiteral("Security"), QStringLiteral("ServerKeyFile"), QString()).trimmed();
    const auto path = [](const QString& Name) { return QDir::isAbsolutePath(Name) ? Name : AppHome::FilePath(Name); };
    if (named.isEmpty()) {
        return LoadOrCreate(path(QStringLiteral("Data/server.key")), Error);
    }
    std::optional<TServerKey> key = Load(path(named), Error);
    if (!key) {
        Error +=
            QStringLiteral(" ([Security] ServerKeyFile of %1; only the server's account may read it)").arg(IniFileName);
    }
    return key;
}

TServerKey::~TServerKey() {
    sodium_memzero(FKey.data(), FKey.size());
}

QString TServerKey::SignAccount(std::uint32_t Key, const QString& UserID, std::int32_t PowerLevel,
                                const QString& PasswordHash) const {
    const QByteArray message = AccountMessage(Key, UserID, PowerLevel, PasswordHash);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<unsigned long long>(message.size()), FKey.data());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), sizeof(mac)).toHex());
}

bool TServerKey::VerifyAccount(std::uint32_t Key, const QString& UserID, std::int32_t PowerLevel,
                               const QString& PasswordHash, const QString& Mac) const {
    const QByteArray expected = SignAccount(Key, UserID, PowerLevel, PasswordHash).toLatin1();
    const QByteArray given = Mac.trimmed().toLower().toLatin1();
    return given.size() == expected.size() &&
           sodium_memcmp(given.constData(), expected.constData(), static_cast<size_t>(expected.size())) == 0;
}

} // namespace kro
