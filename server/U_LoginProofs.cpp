#include "server/U_LoginProofs.h"

#include "common/CU_KeyFile.h"
#include "common/U_ExceptionLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kro {

namespace {

constexpr int kProofBytes = 32;
// The first line of the file, followed by the file's generation; one line per proof follows: key, issue time
// (seconds since 1970), failures, hash, operator ID and the stamp of the operator's password (the last three hex).
constexpr char kFileHeader[] = "login-proofs 3";
// The file of the release before, which kept no generation: it may be older than proofs spent since, so its proofs
// are not used, and each of their consoles logs in once without one.
constexpr char kUngeneratedFileHeader[] = "login-proofs 2";
// The file of the release before that, whose proofs are bound to no password: not used either.
constexpr char kUnboundFileHeader[] = "login-proofs 1";
// A line holds an operator's key, a time, a count, a hash and the operator's ID: a few hundred bytes, at most
// MaxTotal (4096 by default) of them. A larger file is no file this server wrote.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
// A file that cannot be written, or a mark that cannot be raised, is told at most once in this time, with the count.
constexpr qint64 kSaveFailurePeriodSecs = 60;

} // namespace

TLoginProofs::TLoginProofs(TLoginProofSettings Settings, std::function<Clock::time_point()> Now)
    : FSettings(std::move(Settings)), FNow(Now ? std::move(Now) : [] { return Clock::now(); }),
      FSaveFailures(
          QStringLiteral("writes of the login proofs' file"), kSaveFailurePeriodSecs,
          [](const QString& Text) { WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Save"), Text); }),
      FMarkFailures(QStringLiteral("raises of the login proofs' mark"), kSaveFailurePeriodSecs,
                    [](const QString& Text) {
                        WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Take"),
                                          Text + QStringLiteral(" (logins meanwhile count their proofs as none)"));
                    }) {
    // The random source and the hash need the library set up; a second call does nothing.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    if (!FSettings.FileName.isEmpty() && FSettings.Mark) {
        // A file of this mark may be on the disk already.
        FMark = FSettings.Mark->Read();
        FWrittenMark = FMark.value_or(0);
    }
    if (Load() && !Save()) {
        // A file that cannot be written could keep none of the proofs spent from now on: none of it is used.
        {
            std::lock_guard lock(FLock);
            FEntries.clear();
            FCount = 0;
        }
        WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Load"),
                          QStringLiteral("%1 cannot be written, so it could not keep the proofs spent from now on; its "
                                         "proofs are not used, and the consoles log in once without one")
                              .arg(FSettings.FileName));
    }
}

TLoginProofs::~TLoginProofs() {
    // No login is checked any more: a proof still taken was neither spent nor failed.
    bool taken = false;
    {
        std::lock_guard lock(FLock);
        for (auto& [key, list] : FEntries) {
            for (TEntry& entry : list) {
                taken = taken || entry.Taken;
                entry.Taken = false;
            }
        }
    }
    if (taken) {
        Save();
    }
    {
        std::lock_guard writing(FWriteLock);
        FSaveFailures.Finish(QDateTime::currentDateTime());
    }
    std::lock_guard marking(FMarkLogLock);
    FMarkFailures.Finish(QDateTime::currentDateTime());
}

TLoginProofs::THash TLoginProofs::HashOf(QByteArrayView Proof) {
    THash hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(Proof.data()),
                       static_cast<unsigned long long>(Proof.size()), nullptr, 0);
    return hash;
}

TLoginProofs::TStamp TLoginProofs::StampOf(const QString& PasswordHash) {
    const QByteArray text = PasswordHash.toUtf8();
    TStamp stamp{};
    crypto_generichash(stamp.data(), stamp.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned long long>(text.size()), nullptr, 0);
    return stamp;
}

bool TLoginProofs::HoldsLocked(const TEntry* Entry, const QString& OperatorID, const QString& PasswordHash) const {
    const TStamp stamp = StampOf(PasswordHash);
    return Entry != nullptr && Entry->OperatorID == OperatorID &&
           sodium_memcmp(Entry->Stamp.data(), stamp.data(), stamp.size()) == 0;
}

bool TLoginProofs::Live(const TEntry& Entry, Clock::time_point Now) const {
    return Now - Entry.Issued < std::chrono::hours(24) * std::max(0, FSettings.Days);
}

TLoginProofs::TEntry* TLoginProofs::FindLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now) {
    return const_cast<TEntry*>(std::as_const(*this).FindLocked(Key, Proof, Now));
}

const TLoginProofs::TEntry* TLoginProofs::FindLocked(std::uint32_t Key, QByteArrayView Proof,
                                                     Clock::time_point Now) const {
    const auto entries = FEntries.find(Key);
    if (Proof.isEmpty() || entries == FEntries.end()) {
        return nullptr;
    }
    const THash hash = HashOf(Proof);
    const TEntry* found = nullptr;
    for (const TEntry& entry : entries->second) {
        if (sodium_memcmp(entry.Hash.data(), hash.data(), hash.size()) == 0 && Live(entry, Now)) {
            found = &entry;
        }
    }
    return found;
}

bool TLoginProofs::Holds(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash,
                         QByteArrayView Proof) const {
    std::lock_guard lock(FLock);
    return HoldsLocked(FindLocked(Key, Proof, FNow()), OperatorID, PasswordHash);
}

TLoginProofs::TTaking TLoginProofs::TakeLocked(std::unique_lock<std::mutex>& Lock, std::uint32_t Key,
                                               QByteArrayView Proof, const std::function<bool(const TEntry*)>& Usable) {
    TEntry* entry = FindLocked(Key, Proof, FNow());
    if (!Usable(entry) || entry->Taken) {
        return TTaking::Refused;
    }
    // Taken from here on: every file written from now on leaves it out.
    entry->Taken = true;
    // Without a file nothing can bring the proof back; with one, every file written so far, which may hold it,
    // must be below the mark.
    if (FSettings.FileName.isEmpty() || (FMark && FWrittenMark < *FMark)) {
        return TTaking::Taken;
    }
    const std::uint64_t above = std::max(FMark.value_or(0), FWrittenMark);
    std::optional<std::uint64_t> raised;
    if (FSettings.Mark) {
        Lock.unlock();
        raised = FSettings.Mark->Raise(above);
        {
            std::lock_guard marking(FMarkLogLock);
            if (raised) {
                FMarkFailures.Succeeded(QDateTime::currentDateTime());
            } else {
                FMarkFailures.Failed(QDateTime::currentDateTime(), QStringLiteral("the database did not take it"));
            }
        }
        Lock.lock();
    }
    if (raised) {
        FMark = std::max(FMark.value_or(0), *raised);
        return TTaking::Taken;
    }
    if (TEntry* again = FindLocked(Key, Proof, FNow())) {
        again->Taken = false;
    }
    return TTaking::Unmarked;
}

bool TLoginProofs::Take(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash,
                        QByteArrayView Proof) {
    std::unique_lock lock(FLock);
    const TTaking taking =
        TakeLocked(lock, Key, Proof, [&](const TEntry* Entry) { return HoldsLocked(Entry, OperatorID, PasswordHash); });
    lock.unlock();
    if (taking == TTaking::Unmarked) {
        // A file written meanwhile left it out.
        Save();
    }
    return taking == TTaking::Taken;
}

void TLoginProofs::Release(std::uint32_t Key, QByteArrayView Proof) {
    {
        std::lock_guard lock(FLock);
        TEntry* entry = FindLocked(Key, Proof, FNow());
        if (entry == nullptr || !entry->Taken) {
            return;
        }
        entry->Taken = false;
    }
    // The file written while it was taken left it out.
    Save();
}

bool TLoginProofs::Fail(std::uint32_t Key, QByteArrayView Proof) {
    bool holds = false;
    {
        std::unique_lock lock(FLock);
        const Clock::time_point now = FNow();
        TEntry* entry = FindLocked(Key, Proof, now);
        if (entry == nullptr) {
            return false;
        }
        // A failure is counted on a proof its login took; one that was not taken is taken first.
        if (!entry->Taken) {
            const TTaking taking = TakeLocked(lock, Key, Proof, [](const TEntry* E) { return E != nullptr; });
            if (taking != TTaking::Taken) {
                lock.unlock();
                if (taking == TTaking::Unmarked) {
                    Save();
                }
                return false;
            }
        }
        // Spent meanwhile (its operator's password changed) while the mark was raised: nothing left to count.
        entry = FindLocked(Key, Proof, now);
        if (entry == nullptr) {
            return false;
        }
        entry->Taken = false;
        ++entry->Failures;
        holds = entry->Failures < std::max(1, FSettings.MaxFailures);
        if (!holds) {
            SpendLocked(Key, Proof, now);
        }
    }
    Save();
    return holds;
}

void TLoginProofs::SpendLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now, const TStamp* Stamp) {
    const auto entries = FEntries.find(Key);
    if (entries == FEntries.end()) {
        return;
    }
    std::vector<TEntry>& list = entries->second;
    // Proofs that ran out go as well.
    const THash hash = Proof.isEmpty() ? THash{} : HashOf(Proof);
    const auto gone = std::remove_if(list.begin(), list.end(), [&](const TEntry& E) {
        return !Live(E, Now) || (!Proof.isEmpty() && sodium_memcmp(E.Hash.data(), hash.data(), hash.size()) == 0) ||
               (Stamp != nullptr && sodium_memcmp(E.Stamp.data(), Stamp->data(), Stamp->size()) != 0);
    });
    FCount -= static_cast<std::size_t>(list.end() - gone);
    list.erase(gone, list.end());
    if (list.empty()) {
        FEntries.erase(entries);
    }
}

void TLoginProofs::DropOldestLocked() {
    auto oldest = FEntries.end();
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (oldest == FEntries.end() || it->second.front().Issued < oldest->second.front().Issued) {
            oldest = it;
        }
    }
    if (oldest == FEntries.end()) {
        return;
    }
    oldest->second.erase(oldest->second.begin());
    --FCount;
    if (oldest->second.empty()) {
        FEntries.erase(oldest);
    }
}

QByteArray TLoginProofs::Renew(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash,
                               QByteArrayView Proof, std::uint64_t ChangesBefore) {
    unsigned char bytes[kProofBytes];
    randombytes_buf(bytes, sizeof(bytes));
    char text[sodium_base64_ENCODED_LEN(kProofBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof(text), bytes, sizeof(bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof(bytes));
    const QByteArray proof(text);
    sodium_memzero(text, sizeof(text));
    const TStamp stamp = StampOf(PasswordHash);

    {
        std::unique_lock lock(FLock);
        const Clock::time_point now = FNow();
        if (const auto changed = FChanged.find(Key);
            changed != FChanged.end() && changed->second.second > ChangesBefore &&
            sodium_memcmp(changed->second.first.data(), stamp.data(), stamp.size()) != 0) {
            // Checked against the password that a change replaced meanwhile.
            if (TEntry* entry = FindLocked(Key, Proof, now); entry != nullptr && entry->Taken) {
                entry->Taken = false;
                lock.unlock();
                Save();
            }
            return {};
        }
        // A proof is spent once its login took it; one that was not taken, and cannot be, is not spent.
        const TEntry* presented = FindLocked(Key, Proof, now);
        const bool spends =
            presented != nullptr && (presented->Taken || TakeLocked(lock, Key, Proof, [](const TEntry* E) {
                                                             return E != nullptr;
                                                         }) == TTaking::Taken);
        SpendLocked(Key, spends ? Proof : QByteArrayView(), now, &stamp);
        std::vector<TEntry>& list = FEntries[Key];
        if (static_cast<int>(list.size()) >= std::max(1, FSettings.MaxPerOperator)) {
            list.erase(list.begin());
            --FCount;
        }
        list.push_back(TEntry{HashOf(proof), stamp, OperatorID, now});
        ++FCount;
        while (FCount > std::max<std::size_t>(1, FSettings.MaxTotal)) {
            DropOldestLocked();
        }
    }
    Save();
    return proof;
}

void TLoginProofs::PasswordChanged(std::uint32_t Key, const QString& PasswordHash, QByteArrayView Kept) {
    const TStamp stamp = StampOf(PasswordHash);
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = FNow();
        if (TEntry* kept = FindLocked(Key, Kept, now)) {
            kept->Stamp = stamp;
        }
        SpendLocked(Key, {}, now, &stamp);
        FChanged[Key] = {stamp, ++FChanges};
    }
    Save();
}

std::uint64_t TLoginProofs::Changes() const {
    std::lock_guard lock(FLock);
    return FChanges;
}

std::size_t TLoginProofs::Count() const {
    std::lock_guard lock(FLock);
    return FCount;
}

bool TLoginProofs::Load() {
    if (FSettings.FileName.isEmpty() || !QFileInfo::exists(FSettings.FileName)) {
        return false;
    }
    QByteArray bytes;
    QString error;
    if (!ReadPrivateFile(FSettings.FileName, kMaxFileSize, bytes, error)) {
        WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Load"),
                          QStringLiteral("%1: %2; its proofs are not used").arg(FSettings.FileName, error));
        return false;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    const QByteArray header = lines.value(0);
    if (header == kUnboundFileHeader || header == kUngeneratedFileHeader) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("TLoginProofs.Load"),
                          QStringLiteral("%1 holds proofs %2; they are not used, and their consoles log in once "
                                         "without one")
                              .arg(FSettings.FileName, header == kUnboundFileHeader
                                                           ? QStringLiteral("bound to no password")
                                                           : QStringLiteral("of a file that kept no generation, which "
                                                                            "may be older than proofs spent since")));
        return false;
    }
    const QList<QByteArray> head = header.split(' ');
    bool generationOk = false;
    const std::uint64_t generation = head.value(2).toULongLong(&generationOk);
    if (head.size() != 3 || head[0] + ' ' + head[1] != kFileHeader || !generationOk) {
        WriteExceptionLog(
            LogError, QStringLiteral("TLoginProofs.Load"),
            QStringLiteral("%1 is not a file of login proofs; its contents are not used").arg(FSettings.FileName));
        return false;
    }
    if (!TrustedGeneration(generation)) {
        return false;
    }
    const Clock::time_point now = FNow();
    int refused = 0;
    std::lock_guard lock(FLock);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        const QList<QByteArray> parts = lines[i].split(' ');
        bool keyOk = false;
        bool issuedOk = false;
        bool failuresOk = false;
        const std::uint32_t key = parts.value(0).toUInt(&keyOk);
        const qint64 issued = parts.value(1).toLongLong(&issuedOk);
        const int failures = parts.value(2).toInt(&failuresOk);
        const QByteArray hash = QByteArray::fromHex(parts.value(3));
        const QByteArray stamp = QByteArray::fromHex(parts.value(5));
        TEntry entry;
        entry.Issued = Clock::time_point(std::chrono::seconds(issued));
        entry.Failures = failures;
        entry.OperatorID = QString::fromUtf8(QByteArray::fromHex(parts.value(4)));
        if (parts.size() != 6 || !keyOk || !issuedOk || !failuresOk || failures < 0 ||
            failures >= std::max(1, FSettings.MaxFailures) || hash.size() != static_cast<qsizetype>(THash().size()) ||
            entry.OperatorID.isEmpty() || stamp.size() != static_cast<qsizetype>(entry.Stamp.size())) {
            ++refused;
            continue;
        }
        std::copy(hash.begin(), hash.end(), entry.Hash.begin());
        std::copy(stamp.begin(), stamp.end(), entry.Stamp.begin());
        std::vector<TEntry>& list = FEntries[key];
        if (!Live(entry, now) || static_cast<int>(list.size()) >= std::max(1, FSettings.MaxPerOperator) ||
            FCount >= std::max<std::size_t>(1, FSettings.MaxTotal)) {
            if (list.empty()) {
                FEntries.erase(key);
            }
            continue;
        }
        list.push_back(std::move(entry));
        ++FCount;
    }
    if (refused > 0) {
        WriteExceptionLog(
            LogError, QStringLiteral("TLoginProofs.Load"),
            QStringLiteral("%1: %2 lines are not login proofs and were left out").arg(FSettings.FileName).arg(refused));
    }
    return true;
}

bool TLoginProofs::TrustedGeneration(std::uint64_t Generation) {
    QString why;
    if (!FSettings.Mark) {
        why = QStringLiteral("no mark to check it against is kept");
    } else if (!FMark) {
        why = QStringLiteral("the database's mark of the proofs cannot be read");
    } else if (Generation != *FMark) {
        // Below the mark: a write failed, or the server stopped, after the mark was raised for a login's proof.
        why = QStringLiteral("its generation %1 is not the database's mark %2, so it may hold proofs spent since")
                  .arg(Generation)
                  .arg(*FMark);
    } else {
        return true;
    }
    WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Load"),
                      QStringLiteral("%1: %2; its proofs are not used, and the consoles log in once without one")
                          .arg(FSettings.FileName, why));
    return false;
}

QByteArray TLoginProofs::TextLocked(std::uint64_t Generation) const {
    QByteArray text = QByteArray(kFileHeader) + ' ' + QByteArray::number(static_cast<qulonglong>(Generation)) + '\n';
    for (const auto& [key, list] : FEntries) {
        for (const TEntry& entry : list) {
            if (entry.Taken) {
                continue;
            }
            const auto issued = std::chrono::duration_cast<std::chrono::seconds>(entry.Issued.time_since_epoch());
            text += QByteArray::number(key) + ' ' + QByteArray::number(static_cast<qint64>(issued.count())) + ' ' +
                    QByteArray::number(entry.Failures) + ' ' +
                    QByteArray(reinterpret_cast<const char*>(entry.Hash.data()), entry.Hash.size()).toHex() + ' ' +
                    entry.OperatorID.toUtf8().toHex() + ' ' +
                    QByteArray(reinterpret_cast<const char*>(entry.Stamp.data()), entry.Stamp.size()).toHex() + '\n';
        }
    }
    return text;
}

bool TLoginProofs::Save() {
    if (FSettings.FileName.isEmpty()) {
        return true;
    }
    std::lock_guard writing(FWriteLock);
    QByteArray text;
    {
        std::lock_guard lock(FLock);
        const std::uint64_t generation = FMark.value_or(0);
        text = TextLocked(generation);
        // From here on a proof is taken only once the mark is above this file.
        FWrittenMark = std::max(FWrittenMark, generation);
    }
    QString error;
    if (WritePrivateFile(FSettings.FileName, text, error)) {
        FSaveFailures.Succeeded(QDateTime::currentDateTime());
        return true;
    }
    // The file as it was would bring back proofs spent since at the next start: better none (a full disk still
    // lets it go; where it cannot, its generation is below the mark raised for the proofs spent since).
    if (QFileInfo(FSettings.FileName).isFile()) {
        QFile::remove(FSettings.FileName);
    }
    FSaveFailures.Failed(QDateTime::currentDateTime(), QStringLiteral("%1: %2").arg(FSettings.FileName, error));
    return false;
}

} // namespace kro
