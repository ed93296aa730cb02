#pragma once
// The server's own key: it signs the operator accounts' rows (HMAC-SHA-256 over everything a login or a right
// reads of the row, and the account's signature count), so that a row written past the server cannot raise a
// level, swap a password or bring back an older row. Only the server reads the key file and the ledger of the
// last signatures beside it; consoles and tools never get a copy.

#include "common/CU_AccountLedger.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kro {

// What a login or a right reads of an operator's row.
struct TAccountRow {
    std::uint32_t Key = 0; // UserIDX
    QString UserID;
    std::int32_t PowerLevel = 0;
    QString PasswordHash;
    std::optional<std::int64_t> PWChangeDate; // unset: NULL in the row
    std::int32_t PWChangeTerm = 0;
};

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
    // The key file that FromIni reads.
    static QString FileNameFromIni(const QString& IniFileName);

    ~TServerKey();
    TServerKey(const TServerKey& Other) = default;
    TServerKey& operator=(const TServerKey& Other) = default;

    // A new signature of an account's row, as hex text (64 characters), recorded in the ledger as the account's
    // last one: every earlier signature of the account stops holding. Nothing, with Error, when the ledger cannot
    // be written. The ledger is shared by the key's copies.
    std::optional<QString> SignAccount(const TAccountRow& Row, QString& Error) const;
    // The account's last signature, to be given back by WithdrawSignature when the row signed next is not written.
    std::optional<TAccountLedger::Entry> LastSignature(std::uint32_t Key) const { return FLedger->Last(Key); }
    // Mac was made for a row that was then not written: the signature Before it holds again (see
    // TAccountLedger::Withdraw).
    bool WithdrawSignature(std::uint32_t Key, const QString& Mac, const std::optional<TAccountLedger::Entry>& Before,
                           QString& Error) const {
        return FLedger->Withdraw(Key, Mac, Before, Error);
    }
    // Whether Mac is the account's last signature and made over these values (compared in constant time). For an
    // account that the ledger does not hold, any of its first kUnledgeredVersions signatures.
    static constexpr std::uint64_t kUnledgeredVersions = 4096;
    bool VerifyAccount(const TAccountRow& Row, const QString& Mac) const;
    // Rows signed before the ledger (format 1: key, ID, level and hash only) are signed again once, while the
    // ledger is still empty; these give and check that format.
    bool LedgerEmpty() const { return FLedger->Empty(); }
    QString FormerSignature(const TAccountRow& Row) const;
    bool VerifyFormerSignature(const TAccountRow& Row, const QString& Mac) const;
    // The ledger's file: "<key file's name without its extension>.accounts" beside the key file.
    static QString LedgerFileOf(const QString& KeyFileName);
    // The file of the consoles' login proofs' hashes: "<key file's name without its extension>.proofs" beside it.
    static QString ProofsFileOf(const QString& KeyFileName);

private:
    TServerKey() = default;
    static std::optional<TServerKey> WithLedger(TServerKey Key, const QString& KeyFileName, QString& Error);
    QString MacOf(const TAccountRow& Row, std::uint64_t Version) const;
    QString Hmac(const QByteArray& Text) const;

    std::array<unsigned char, KeySize> FKey{};
    std::shared_ptr<TAccountLedger> FLedger;
};

} // namespace kro
