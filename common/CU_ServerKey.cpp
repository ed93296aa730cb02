/*
 * Signs account rows with HMAC-SHA256 under the server key and checks those signatures. A key is
 * handed out only together with the account ledger that lies beside its file. SignAccount lets the
 * ledger supply a version and signs the row with it; VerifyAccount then accepts only the signature
 * the ledger has last for that account, so an earlier one fails even though this key made it.
 * Signatures of the first format carry no version and are checked without the ledger.
 */
#include "common/CU_ServerKey.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_KeyFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <sodium.h>

#include <initializer_list>

namespace kro {

namespace {

// The HMAC call gets FKey as a bare pointer and reads this many bytes from it.
static_assert(TServerKey::KeySize == crypto_auth_hmacsha256_KEYBYTES);

const QString kWhat = QStringLiteral("Server key");

// Each value with its length ahead of it, so that no two rows give the same bytes.
QByteArray Message(const char* Format, std::initializer_list<QByteArray> Parts) {
    // The format name leads, so signatures of the two formats cannot stand for each other. "KRO
    // account 1" with the parts "7" and "bob" gives "KRO account 11:73:bob".
    QByteArray message(Format);
    for (const QByteArray& part : Parts) {
        message += QByteArray::number(part.size()) + ':' + part;
    }
    return message;
}

// The version is among the signed bytes, so an unchanged row gets another signature at each
// version. A missing change date is written as "-", which no number produces, and so differs from
// date 0. Changing the order or the text form of a part makes the existing signatures fail.
QByteArray AccountMessage(const TAccountRow& Row, std::uint64_t Version) {
    return Message("KRO account 2",
                   {QByteArray::number(Row.Key), Row.UserID.toUtf8(), QByteArray::number(Row.PowerLevel),
                    Row.PasswordHash.toUtf8(),
                    Row.PWChangeDate ? QByteArray::number(static_cast<qlonglong>(*Row.PWChangeDate)) : QByteArray("-"),
                    QByteArray::number(Row.PWChangeTerm), QByteArray::number(static_cast<qulonglong>(Version))});
}

// The first format: the key, ID, level and hash.
QByteArray FormerAccountMessage(const TAccountRow& Row) {
    return Message("KRO account 1", {QByteArray::number(Row.Key), Row.UserID.toUtf8(),
                                     QByteArray::number(Row.PowerLevel), Row.PasswordHash.toUtf8()});
}

// Compared in constant time.
bool SameMac(const QString& Expected, const QString& Given) {
    const QByteArray expected = Expected.toLatin1();
    const QByteArray given = Given.trimmed().toLower().toLatin1();
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both.
    // Only the given text is lowered, as Hmac already writes lower-case hexadecimal.
    return given.size() == expected.size() &&
           sodium_memcmp(given.constData(), expected.constData(), static_cast<size_t>(expected.size())) == 0;
}

} // namespace

std::optional<TServerKey> TServerKey::LoadOrCreate(const QString& FileName, QString& Error) {
    if (sodium_init() < 0) {
        Error = kWhat + QStringLiteral(": the crypto library did not start");
        return std::nullopt;
    }
    TServerKey key;
    // A file that exists but is refused is an error and is not replaced by a new key.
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

// Both loaders end here, and a key without a ledger is not returned; SignAccount and VerifyAccount
// rely on that when they use FLedger untested.
std::optional<TServerKey> TServerKey::WithLedger(TServerKey Key, const QString& KeyFileName, QString& Error) {
    Key.FLedger = TAccountLedger::Load(LedgerFileOf(KeyFileName), Error);
    if (!Key.FLedger) {
        return std::nullopt;
    }
    return Key;
}

QString TServerKey::LedgerFileOf(const QString& KeyFileName) {
    const QFileInfo info(KeyFileName);
    // Only the last suffix is replaced: "Data/server.key" gives "Data/server.accounts". Keys in
    // one folder therefore need different base names, or they would share a ledger.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".accounts"));
}

QString TServerKey::ProofsFileOf(const QString& KeyFileName) {
    const QFileInfo info(KeyFileName);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".proofs"));
}

QString TServerKey::FileNameFromIni(const QString& IniFileName) {
    const TIniFile ini(IniFileName);
    const QString named =
        ini.ReadString(QStringLiteral("Security"), QStringLiteral("ServerKeyFile"), QString()).trimmed();
    // A blank entry counts as none, by the same trimmed test that FromIni makes; the two must
    // agree on when the default applies.
    const QString name = named.isEmpty() ? QStringLiteral("Data/server.key") : named;
    return QDir::isAbsolutePath(name) ? name : AppHome::FilePath(name);
}

std::optional<TServerKey> TServerKey::FromIni(const QString& IniFileName, QString& Error) {
    const TIniFile ini(IniFileName);
    const QString named =
        ini.ReadString(QStringLiteral("Security"), QStringLiteral("ServerKeyFile"), QString()).trimmed();
    // Only the default key may be created. A key named in the INI must exist, so a mistyped path
    // is reported instead of starting a new key that no existing signature fits.
    if (named.isEmpty()) {
        return LoadOrCreate(FileNameFromIni(IniFileName), Error);
    }
    std::optional<TServerKey> key = Load(FileNameFromIni(IniFileName), Error);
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
    return Hmac(AccountMessage(Row, Version));
}

QString TServerKey::FormerSignature(const TAccountRow& Row) const {
    return Hmac(FormerAccountMessage(Row));
}

// Covers only what the first format signs; the change date, the term and the version play no part
// in the result.
bool TServerKey::VerifyFormerSignature(const TAccountRow& Row, const QString& Mac) const {
    return SameMac(FormerSignature(Row), Mac);
}

QString TServerKey::Hmac(const QByteArray& Text) const {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(Text.constData()),
                           static_cast<unsigned long long>(Text.size()), FKey.data());
    // The 32 bytes become 64 lower-case digits, the form SameMac and the ledger comparison expect.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), sizeof(mac)).toHex());
}

std::optional<QString> TServerKey::SignAccount(const TAccountRow& Row, QString& Error) const {
    // The version is known only once the ledger gives it, so the signature is computed in a
    // callback.
    return FLedger->Seal(
        Row.Key, [&](std::uint64_t Version) { return MacOf(Row, Version); }, Error);
}

bool TServerKey::VerifyAccount(const TAccountRow& Row, const QString& Mac) const {
    const std::optional<TAccountLedger::Entry> last = FLedger->Last(Row.Key);
    if (!last) {
        // A ledger removed on purpose (after a database restored from a backup): any signature this key made
        // for the account holds until the account is signed again.
        for (std::uint64_t version = 1; version <= kUnledgeredVersions; ++version) {
            // A signature with a version above kUnledgeredVersions is refused, and a wrong one
            // costs that many HMACs.
            if (SameMac(MacOf(Row, version), Mac)) {
                return true;
            }
        }
        return false;
    }
    // Both tests are needed. With the ledger at version 3, the signature of version 2 fails the
    // first; the signature of version 3 on a row whose PowerLevel was changed passes the first and
    // fails the second, which computes it anew from the row.
    return last->Mac == Mac.trimmed().toLower() && SameMac(MacOf(Row, last->Version), Mac);
}

} // namespace kro
