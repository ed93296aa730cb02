/*
 * Makes and checks Argon2id password hashes with libsodium. The hash text carries its own salt and
 * cost, so a check needs nothing but that text and the typed password.
 */
#include "common/CU_Password.h"

#include <QByteArray>

#include <sodium.h>

namespace kro {

namespace {

constexpr const char* kArgon2idPrefix = "$argon2id$";

bool SodiumReady() {
    return sodium_init() >= 0;
}

} // namespace

QString HashPassword(const QString& Password) {
    return HashPasswordAtCost(Password, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
}

QString HashPasswordAtCost(const QString& Password, std::uint64_t OpsLimit, std::size_t MemLimit) {
    if (!SodiumReady()) {
        return {};
    }
    const QByteArray plain = Password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    // Fails when the memory asked for cannot be had or the cost is outside libsodium's limits.
    if (crypto_pwhash_str(hash, plain.constData(), static_cast<unsigned long long>(plain.size()), OpsLimit,
                          MemLimit) != 0) {
        return {};
    }
    return QString::fromLatin1(hash);
}

bool VerifyPasswordHash(const QString& Hash, const QString& Password) {
    const QByteArray hash = Hash.toLatin1();
    // The prefix test keeps out the Argon2i form, which libsodium would also check; the size test
    // leaves room for the terminating zero within crypto_pwhash_STRBYTES.
    if (!hash.startsWith(kArgon2idPrefix) || hash.size() >= crypto_pwhash_STRBYTES || !SodiumReady()) {
        return false;
    }
    const QByteArray plain = Password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), plain.constData(),
                                    static_cast<unsigned long long>(plain.size())) == 0;
}

} // namespace kro
