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
// The first line of the file; one line per proof follows: key, issue time (seconds since 1970), failures, hash,
// operator ID and the stamp of the operator's password (the last three hex).
constexpr char kFileHeader[] = "login-proofs 2";
// The file of the release before, whose proofs are bound to no password: they are not used, and each of their
// consoles logs in once without one.
constexpr char kUnboundFileHeader[] = "login-proofs 1";
// A line holds an operator's key, a time, a count, a hash and the operator's ID: a few hundred bytes, at most
// MaxTotal (4096 by default) of them. A larger file is no file this server wrote.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
// A file that cannot be written is told at most once in this time, with the count.
constexpr qint64 kSaveFailurePeriodSecs = 60;

} // namespace

TLoginProofs::TLoginProofs(TLoginProofSettings Settings, std::function<Clock::time_point()> Now)
    : FSettings(std::move(Settings)), FNow(Now ? std::move(Now) : [] { return Clock::now(); }),
      FSaveFailures(
          QStringLiteral("writes of the login proofs' file"), kSaveFailurePeriodSecs,
          [](const QString& Text) { WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Save"), Text); }) {
    // The random source and the hash need the library set up; a second call does nothing.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    if (Load() && !Save()) {
        // A file that cannot be written may hold proofs spent or failed since it last was: none of it is used.
        {
            std::lock_guard lock(FLock);
            FEntries.clear();
            FCount = 0;
        }
        WriteExceptionLog(LogError, QStringLiteral("TLoginProofs.Load"),
                          QStringLiteral("%1 cannot be written, so it may hold proofs spent since; its proofs are not "
                                         "used, and the consoles log in once without one")
                              .arg(FSettings.FileName));
    }
}

TLoginProofs::~TLoginProofs() {
    std::lock_guard writing(FWriteLock);
    FSaveFailures.Finish(QDateTime::currentDateTime());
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

bool TLoginProofs::Take(std::uint32_t Key, const QString& OperatorID, const QString& PasswordHash,
                        QByteArrayView Proof) {
    std::lock_guard lock(FLock);
    TEntry* entry = FindLocked(Key, Proof, FNow());
    if (!HoldsLocked(entry, OperatorID, PasswordHash) || entry->Taken) {
        return false;
    }
    entry->Taken = true;
    return true;
}

void TLoginProofs::Release(std::uint32_t Key, QByteArrayView Proof) {
    std::lock_guard lock(FLock);
    if (TEntry* entry = FindLocked(Key, Proof, FNow())) {
        entry->Taken = false;
    }
}

bool TLoginProofs::Fail(std::uint32_t Key, QByteArrayView Proof) {
    bool holds = false;
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = FNow();
        TEntry* entry = FindLocked(Key, Proof, now);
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
        std::lock_guard lock(FLock);
        const Clock::time_point now = FNow();
        if (const auto changed = FChanged.find(Key);
            changed != FChanged.end() && changed->second.second > ChangesBefore &&
            sodium_memcmp(changed->second.first.data(), stamp.data(), stamp.size()) != 0) {
            // Checked against the password that a change replaced meanwhile.
            if (TEntry* entry = FindLocked(Key, Proof, now)) {
                entry->Taken = false;
            }
            return {};
        }
        SpendLocked(Key, Proof, now, &stamp);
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
    if (lines.value(0) == kUnboundFileHeader) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("TLoginProofs.Load"),
                          QStringLiteral("%1 holds proofs bound to no password; they are not used, and their consoles "
                                         "log in once without one")
                              .arg(FSettings.FileName));
        return false;
    }
    if (lines.value(0) != kFileHeader) {
        WriteExceptionLog(
            LogError, QStringLiteral("TLoginProofs.Load"),
            QStringLiteral("%1 is not a file of login proofs; its contents are not used").arg(FSettings.FileName));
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

QByteArray TLoginProofs::TextLocked() const {
    QByteArray text = QByteArray(kFileHeader) + '\n';
    for (const auto& [key, list] : FEntries) {
        for (const TEntry& entry : list) {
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
        text = TextLocked();
    }
    QString error;
    if (WritePrivateFile(FSettings.FileName, text, error)) {
        FSaveFailures.Succeeded(QDateTime::currentDateTime());
        return true;
    }
    // The file as it was would bring back proofs spent since at the next start: better none (a full disk still
    // lets it go; where it cannot, the next start does not use a file it cannot write).
    if (QFileInfo(FSettings.FileName).isFile()) {
        QFile::remove(FSettings.FileName);
    }
    FSaveFailures.Failed(QDateTime::currentDateTime(), QStringLiteral("%1: %2").arg(FSettings.FileName, error));
    return false;
}

} // namespace kro
