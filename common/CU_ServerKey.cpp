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
QByteArray AccountMessage(const TAccountRow& Row, std::uint64_t Version) {
    QByteArray message("KRO account 2");
    const auto add = [&message](const QByteArray& Part) { message += QByteArray::number(Part.size()) + ':' + Part; };
    add(QByteArray::number(Row.Key));
    add(Row.UserID.toUtf8());
    add(QByteArray::number(Row.PowerLevel));
    add(Row.PasswordHash.toUtf8());
    add(Row.PWChangeDate ? QByteArray::number(static_cast<qlonglong>(*Row.PWChangeDate)) : QByteArray("-"));
    add(QByteArray::number(Row.PWChangeTerm));
    add(QByteArray::number(static_cast<qulonglong>(Version)));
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
    return WithLedger(std::move(key), FileName, Error);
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
    return WithLedger(std::move(key), FileName, Error);
}

std::optional<TServerKey> TServerKey::WithLedger(TServerKey Key, const QString& KeyFileName, QString& Error) {
    Key.FLedger = TAccountLedger::Load(LedgerFileOf(KeyFileName), Error);
    if (!Key.FLedger) {
        return std::nullopt;
    }
    return Key;
}

QString TServerKey::LedgerFileOf(const QString& KeyFileName) {
    const QFileInfo info(KeyFileName);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".accounts"));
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

QString TServerKey::MacOf(const TAccountRow& Row, std::uint64_t Version) const {
    const QByteArray message = AccountMessage(Row, Version);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<unsigned long long>(message.size()), FKey.data());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), sizeof(mac)).toHex());
}

std::optional<QString> TServerKey::SignAccount(const TAccountRow& Row, QString& Error) const {
    return FLedger->Seal(
        Row.Key, [&](std::uint64_t Version) { return MacOf(Row, Version); }, Error);
}

bool TServerKey::VerifyAccount(const TAccountRow& Row, const QString& Mac) const {
    const std::optional<TAccountLedger::Entry> last = FLedger->Last(Row.Key);
    if (!last) {
        return false;
    }
    const QByteArray expected = MacOf(Row, last->Version).toLatin1();
    const QByteArray given = Mac.trimmed().toLower().toLatin1();
    return given.size() == expected.size() && last->Mac.toLatin1() == given &&
           sodium_memcmp(given.constData(), expected.constData(), static_cast<size_t>(expected.size())) == 0;
}

} // namespace kro
