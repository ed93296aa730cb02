#pragma once
// Operators' passwords are kept only as Argon2id hashes (libsodium's crypto_pwhash_str form) and only checked.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kro {

// The hash of a password; empty when it cannot be made.
QString HashPassword(const QString& Password);
// The same at the given Argon2id cost (operations, bytes of memory); the cost is written into the hash, and the
// check of a password uses the cost its hash names.
QString HashPasswordAtCost(const QString& Password, std::uint64_t OpsLimit, std::size_t MemLimit);
// True only when Hash is an Argon2id hash of Password: a plain or foreign text never matches.
bool VerifyPasswordHash(const QString& Hash, const QString& Password);

} // namespace kro
