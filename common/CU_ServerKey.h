#pragma once
// The server's own key: it signs the operator accounts' rows (HMAC-SHA-256 over the operator's key, ID, level
// and password hash), so that a row written past the server cannot raise a level or swap a password. Only the
// server reads the key file; consoles and tools never get a copy.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kro {

class TServerKey {
public:
    static constexpr int KeySize = 32;

    // Reads the key file, or creates it (with its folder, mode 0600) when it does not exist. Nothing, with Error,
    // when it cannot be made or read, holds anything but a key, or may be read by other accounts.
    static std::optional<TServerKey> LoadOrCreate(const QString& FileName, QString& Error);
    // Reads the key file only; the same checks.
    static std::optional<TServerKey> Load(const QString& FileName, QString& Error);
    // The key of [Security] ServerKeyFile of an INI file (a relative name is below the home folder): a file the
    // INI names must be there; without the setting, "Data/server.key" is read or made.
    static std::optional<TServerKey> FromIni(const QString& IniFileName, QString& Error);

    ~TServerKey();
    TServerKey(const TServerKey& Other) = default;
    TServerKey& operator=(const TServerKey& Other) = default;

    // The signature of an account's row, as hex text (64 characters).
    QString SignAccount(std::uint32_t Key, const QString& UserID, std::int32_t PowerLevel,
                        const QString& PasswordHash) const;
    // Whether Mac is the signature of these values (compared in constant time).
    bool VerifyAccount(std::uint32_t Key, const QString& UserID, std::int32_t PowerLevel, const QString& PasswordHash,
                       const QString& Mac) const;

private:
    TServerKey() = default;
    std::array<unsigned char, KeySize> FKey{};
};

} // namespace kro
