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
// the file still holds. A file whose write failed and that could not be removed (a read-only or immutable folder)
// still holds proofs spent since: so that it never brings them back, the file carries a generation, and a mark kept
// apart from it (in the database) is raised before a proof is taken for a login. A taken proof is written as spent,
// so every file that still holds it live is of an older generation than the mark; at a start a file whose generation
// is not the mark's is not trusted, and none of its proofs is used. A proof whose mark cannot be raised is not taken:
// its login is judged as one without a proof. The file is trusted at a start only when it can also be written.

#include "common/CU_CountedFailure.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

// The mark of the proofs' file, kept where the file's own folder cannot hold it back.
class TLoginProofMark {
public:
    virtual ~TLoginProofMark() = default;
    // The mark kept; nothing when it cannot be read now.
    virtual std::optional<std::uint64_t> Read() = 0;
    // Raises the mark kept above Above and returns it as kept then; nothing when it could not be raised.
    virtual std::optional<std::uint64_t> Raise(std::uint64_t Above) = 0;
};

struct TLoginProofSettings {
    int Days = 14;               // how long an unused proof holds
    int MaxPerOperator = 16;     // proofs of one operator (his consoles); beyond it the oldest goes
    std::size_t MaxTotal = 4096; // proofs in all; beyond it the oldest goes
    int MaxFailures = 3;         // wrong passwords presented with one proof; the last of them spends it
    QString FileName{};          // where the proofs' hashes are kept; empty: in memory only
    // The file's mark; without one, a file's proofs are never used and no proof is taken (with FileName only).
    std::shared_ptr<TLoginProofMark> Mark{};
};

class TLoginProofs {
public:
    // Wall time: a proof's age goes on while the server is stopped.
    using Clock = std::chrono::system_clock;

    // Reads the proofs kept in Settings.FileName; a file that cannot be read, is not a proofs file, may be read by
    // other accounts or is not of the mark's generation is logged and left out (the next write replaces it).
    explicit TLoginProofs(TLoginProofSettings Settings = {}, std::function<Clock::time_point()> Now = {});
    TLoginProofs(const TLoginProofs&) = delete;
    TLoginProofs& operator=(const TLoginProofs&) = delete;
    // Writes the proofs still taken as free again, and tells the writes of the file that failed and were not told yet.
    ~TLoginProofs();

    // Whether Proof is a proof this server gave operator Key with ID, while his stored password was PasswordHash,
    // that is neither spent nor run out.
    bool Holds(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash, QByteArrayView Proof) const;
    // Takes Proof for one login: true when it holds, no other login has taken it and the mark is above every file
    // that may hold it (raised first when it is not). A taken proof is settled by Renew or Fail, or given back by
    // Release when no check ran.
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
    // Takes the entry of Key and Proof when Usable and not taken; when a file written so far may hold it, the mark is
    // raised above them first, the lock let go meanwhile (the entry taken, so that files written meanwhile leave it
    // out). Unmarked: the mark could not be raised, and the entry is not taken.
    enum class TTaking { Taken, Refused, Unmarked };
    TTaking TakeLocked(std::unique_lock<std::mutex>& Lock, std::uint32_t Key, QByteArrayView Proof,
                       const std::function<bool(const TEntry*)>& Usable);
    bool HoldsLocked(const TEntry* Entry, const QString& OperatorID, const QString& PasswordHash) const;
    // Spends Proof and the operator's proofs that ran out; with Stamp, those of another password too.
    void SpendLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now, const TStamp* Stamp = nullptr);
    void DropOldestLocked();
    // The proofs of the file; false when there were none to use.
    bool Load();
    // Whether the file's Generation is the mark's; says why not in the log.
    bool TrustedGeneration(std::uint64_t Generation);
    // The file's text of generation Generation; a proof taken is left out, as the outcome of its login may spend it.
    QByteArray TextLocked(std::uint64_t Generation) const;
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
    // The mark as this server last read or raised it (none while it could not be read), and the generation of the
    // last file written or being written: a proof is taken only while FMark is above it. Under FLock.
    std::optional<std::uint64_t> FMark;
    std::uint64_t FWrittenMark = 0;
    // Raises of the mark that failed, told by count; under FMarkLogLock.
    std::mutex FMarkLogLock;
    TCountedFailure FMarkFailures;
};

} // namespace kro
