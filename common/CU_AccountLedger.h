#pragma once
// The last signature the server gave each operator account, kept in a private file beside the server's key: a
// row that carries an older signature (a copy saved before a demotion or a password change) is refused.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

class TAccountLedger {
public:
    struct Entry {
        std::uint64_t Version = 0; // counts the signatures of the account, 1 for the first
        QString Mac;
    };

    // The ledger kept in FileName; a file that does not exist yet is an empty ledger. Null, with Error, when the
    // file cannot be read, is not a ledger, or may be read by other accounts.
    static std::shared_ptr<TAccountLedger> Load(const QString& FileName, QString& Error);

    const QString& FileName() const { return FFileName; }
    // No account was ever signed into this ledger.
    bool Empty() const;
    std::optional<Entry> Last(std::uint32_t Key) const;
    // Makes the account's next signature with MacOf (given the next version), records it as the last one and
    // writes the file (mode 0600, replaced whole). Nothing, with Error, when the file cannot be written; the
    // account's earlier signature then no longer holds either.
    std::optional<QString> Seal(std::uint32_t Key, const std::function<QString(std::uint64_t Version)>& MacOf,
                                QString& Error);

    // A signature Mac whose row was not written gives way to the account's signature Before it (none: the account
    // as never signed), when Mac is still the last; writes the file. False, with Error, when it cannot be written.
    bool Withdraw(std::uint32_t Key, const QString& Mac, const std::optional<Entry>& Before, QString& Error);

private:
    explicit TAccountLedger(const QString& FileName) : FFileName(FileName) {}
    QByteArray Text() const;
    bool Write(QString& Error);

    QString FFileName;
    mutable std::mutex FLock; // FEntries
    std::map<std::uint32_t, Entry> FEntries;
    // The file: one writer at a time, each writing the entries as they are when it writes.
    std::mutex FWriteLock;
};

} // namespace kro
