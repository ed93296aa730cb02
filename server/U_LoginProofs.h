#pragma once
// The proofs by which a console that logged in before is known at its next login. After a login whose password
// was right the server hands the console a random proof, bound to the operator's key and ID; the console presents
// it with its next login, which then goes first and waits for no guesser's failures. A login takes the proof it
// presents for as long as its check runs, so one proof admits one login at a time; a right password spends it and
// gets the next, a wrong one is counted on it (a typo costs the console nothing) and spends it only at the last of
// its few allowed failures, so a stolen proof gives no run of free guesses. Only a hash of each proof is kept, in
// the server's memory and in a private file of its own (mode 0600, replaced whole), so proofs outlive a restart,
// are worth nothing to another operator or another server, and run out after their days. Each proof is bound to the
// operator's stored password (a hash of its hash): a change of the password, wherever it is made (a console, the
// command line with the server stopped, the database), leaves the proofs given before it worth nothing, whatever
// the file still holds. The file is trusted at a start only when it can be written: a file that cannot be may
// still hold proofs spent since, so its proofs are not used.

#include "common/CU_CountedFailure.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kro {

struct TLoginProofSettings {
    int Days = 14;               // how long an unused proof holds
    int MaxPerOperator = 16;     // proofs of one operator (his consoles); beyond it the oldest goes
    std::size_t MaxTotal = 4096; // proofs in all; beyond it the oldest goes
    int MaxFailures = 3;         // wrong passwords presented with one proof; the last of them spends it
    QString FileName{};          // where the proofs' hashes are kept; empty: in memory only
};

class TLoginProofs {
public:
    // Wall time: a proof's age goes on while the server is stopped.
    using Clock = std::chrono::system_clock;

    // Reads the proofs kept in Settings.FileName; a file that cannot be read, is not a proofs file or may be read by
    // other accounts is logged and left out (the next write replaces it).
    explicit TLoginProofs(TLoginProofSettings Settings = {}, std::function<Clock::time_point()> Now = {});
    TLoginProofs(const TLoginProofs&) = delete;
    TLoginProofs& operator=(const TLoginProofs&) = delete;
    // Tells the writes of the file that failed and were not told yet.
    ~TLoginProofs();

    // Whether Proof is a proof this server gave operator Key with ID, while his stored password was PasswordHash,
    // that is neither spent nor run out.
    bool Holds(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash, QByteArrayView Proof) const;
    // Takes Proof for one login: true when it holds and no other login has taken it. A taken proof is settled by
    // Renew or Fail, or given back by Release when no check ran.
    bool Take(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash, QByteArrayView Proof);
    void Release(std::uint32_t Key, QByteArrayView Proof);
    // The login that took Proof had a wrong password: counted on the proof, which is spent at its last allowed
    // failure and given back otherwise. True when it still holds.
    bool Fail(std::uint32_t Key, QByteArrayView Proof);
    // Spends Proof (when it is one of the operator's) and gives the operator a new one, in its text form, bound to
    // PasswordHash, the password his login was checked against. His proofs of an earlier password go as well. A login
    // whose password was read before a change of it that this server made (ChangesBefore: Changes() before it was
    // read) gets none and spends none: its password is no longer his, and the proofs of the new one hold.
    QByteArray Renew(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash, QByteArrayView Proof,
                     std::uint64_t ChangesBefore = UINT64_MAX);
    // Operator Key's password is now PasswordHash: every proof of his is spent but Kept (the proof of the console
    // that changed it; empty: none), which is bound to the new password.
    void PasswordChanged(std::uint32_t Key, const QString& PasswordHash, QByteArrayView Kept);
    // The password changes told so far, for Renew.
    std::uint64_t Changes() const;
    // Proofs held, for every operator.
    std::size_t Count() const;

private:
    using THash = std::array<unsigned char, 32>;
    using TStamp = std::array<unsigned char, 16>;
    struct TEntry {
        THash Hash{};
        TStamp Stamp{}; // of the password the operator had when the proof was given
        QString OperatorID;
        Clock::time_point Issued{};
        int Failures = 0;
        bool Taken = false; // a login that presented it is being checked (not kept in the file)
    };

    static THash HashOf(QByteArrayView Proof);
    static TStamp StampOf(const QString& PasswordHash);
    // The operator's live entry for Proof; null when there is none. Every entry is compared, in constant time.
    TEntry* FindLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now);
    const TEntry* FindLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now) const;
    bool Live(const TEntry& Entry, Clock::time_point Now) const;
    bool HoldsLocked(const TEntry* Entry, const QString& OperatorID, const QString& PasswordHash) const;
    // Spends Proof and the operator's proofs that ran out; with Stamp, those of another password too.
    void SpendLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now, const TStamp* Stamp = nullptr);
    void DropOldestLocked();
    // The proofs of the file; false when there were none to read.
    bool Load();
    QByteArray TextLocked() const;
    // Writes the proofs as they are now; a failure is logged and counted (the proofs in memory still hold) and the
    // file, which would bring proofs spent since back at the next start, is removed when it can be.
    bool Save();

    const TLoginProofSettings FSettings;
    const std::function<Clock::time_point()> FNow;
    mutable std::mutex FLock;
    std::map<std::uint32_t, std::vector<TEntry>> FEntries; // by operator key, oldest first
    std::size_t FCount = 0;
    // The password of each operator as this server last changed it, with the number of that change: a login checked
    // against the one before must not take the new one's proofs away.
    std::map<std::uint32_t, std::pair<TStamp, std::uint64_t>> FChanged;
    std::uint64_t FChanges = 0;
    // The file: one writer at a time, each writing the proofs as they are when it writes. Its failures (a full disk)
    // are told by count, not once per login; under FWriteLock.
    std::mutex FWriteLock;
    TCountedFailure FSaveFailures;
};

} // namespace kro
