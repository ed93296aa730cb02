#pragma once
// The proofs by which a console that logged in before is known at its next login. After a login whose password
// was right the server hands the console a random proof, bound to the operator's key and ID; the console presents
// it with its next login, which then goes first and waits for no guesser's failures. A proof holds for one login:
// the login that presents it spends it, and one whose password was right gets the next. Proofs live in this
// server's memory only (a hash of each), so one is worth nothing to another operator, another server or after a
// restart, and runs out after its days.

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kro {

struct TLoginProofSettings {
    int Days = 14;               // how long an unused proof holds
    int MaxPerOperator = 16;     // proofs of one operator (his consoles); beyond it the oldest goes
    std::size_t MaxTotal = 4096; // proofs in all; beyond it the oldest goes
};

class TLoginProofs {
public:
    using Clock = std::chrono::steady_clock;

    explicit TLoginProofs(TLoginProofSettings Settings = {}, std::function<Clock::time_point()> Now = {});
    TLoginProofs(const TLoginProofs&) = delete;
    TLoginProofs& operator=(const TLoginProofs&) = delete;

    // Whether Proof is a proof this server gave operator Key with ID that is neither spent nor run out.
    bool Holds(std::uint32_t Key, const QString& OperatorID, QByteArrayView Proof) const;
    // Spends Proof (when it is one of the operator's) and gives the operator a new one, in its text form.
    QByteArray Renew(std::uint32_t Key, const QString& OperatorID, QByteArrayView Proof);
    // Spends Proof (when it is one of the operator's): a login that presented it failed.
    void Spend(std::uint32_t Key, QByteArrayView Proof);
    // Proofs held, for every operator.
    std::size_t Count() const;

private:
    using THash = std::array<unsigned char, 32>;
    struct TEntry {
        THash Hash{};
        QString OperatorID;
        Clock::time_point Issued{};
    };

    static THash HashOf(QByteArrayView Proof);
    // The operator's live entry for Proof; end() when there is none. Every entry is compared, in constant time.
    std::vector<TEntry>::const_iterator FindLocked(const std::vector<TEntry>& Entries, QByteArrayView Proof,
                                                   Clock::time_point Now) const;
    bool Live(const TEntry& Entry, Clock::time_point Now) const;
    void SpendLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now);
    void DropOldestLocked();

    const TLoginProofSettings FSettings;
    const std::function<Clock::time_point()> FNow;
    mutable std::mutex FLock;
    std::map<std::uint32_t, std::vector<TEntry>> FEntries; // by operator key, oldest first
    std::size_t FCount = 0;
};

} // namespace kro
