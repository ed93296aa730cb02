#pragma once
// Operators' passwords are kept only as Argon2id hashes (libsodium's crypto_pwhash_str form) and only checked.

#include <QString>

namespace kro {

// The hash of a password; empty when it cannot be made.
QString HashPassword(const QString& Password);
// True only when Hash is an Argon2id hash of Password: a plain or foreign text never matches.
bool VerifyPasswordHash(const QString& Hash, const QString& Password);

} // namespace kro
