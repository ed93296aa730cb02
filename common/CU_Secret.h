#pragma once
// Secrets that must stay usable (SNMP communities and passwords, FTP, mail and phone-list passwords): kept
// encrypted with the site key in the text form "enc:1:<base64 of nonce and box>"; a value without that prefix
// is an old plain row and reads as it stands. Operators' passwords are never kept this way: they are stored as
// Argon2id hashes and only checked.

#include <QString>

#include <array>
#include <optional>

namespace kro {

inline constexpr const char* kSecretPrefix = "enc:1:";

// The site key: 32 random bytes in a file of mode 0600, made when missing.
class TSiteKey {
public:
    static constexpr int KeySize = 32;

    // Reads the key file, or creates it (with its folder) when it does not exist. Nothing, with Error set, when
    // the file cannot be made or holds anything but a key. A key file that other accounts may read (any group or
    // other permission) is refused.
    static std::optional<TSiteKey> LoadOrCreate(const QString& FileName, QString& Error);
    // Reads the key file only (a program that must open what another encrypted); the same checks.
    static std::optional<TSiteKey> Load(const QString& FileName, QString& Error);
    // The key file named by [Security] SiteKeyFile of an INI file; a relative name is below the home folder.
    // Default "Data/site.key".
    static QString FileNameFromIni(const QString& IniFileName);

    ~TSiteKey();
    TSiteKey(const TSiteKey& Other) = default;
    TSiteKey& operator=(const TSiteKey& Other) = default;

    // The text form of a secret; an empty secret stays empty.
    QString Encrypt(const QString& Plain) const;
    // The secret of a stored text: decrypted when it carries the prefix, as it stands otherwise. Nothing when an
    // encrypted text does not open with this key (another site's key, or damaged).
    std::optional<QString> Decrypt(const QString& Stored) const;

private:
    TSiteKey() = default;
    std::array<unsigned char, KeySize> FKey{};
};

// True for a text in the encrypted form.
bool IsEncryptedSecret(const QString& Stored);

} // namespace kro
