#include "server/U_LoginProofs.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kro {

namespace {

constexpr int kProofBytes = 32;

} // namespace

TLoginProofs::TLoginProofs(TLoginProofSettings Settings, std::function<Clock::time_point()> Now)
    : FSettings(Settings), FNow(Now ? std::move(Now) : [] { return Clock::now(); }) {
    // The random source and the hash need the library set up; a second call does nothing.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

TLoginProofs::THash TLoginProofs::HashOf(QByteArrayView Proof) {
    THash hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(Proof.data()),
                       static_cast<unsigned long long>(Proof.size()), nullptr, 0);
    return hash;
}

bool TLoginProofs::Live(const TEntry& Entry, Clock::time_point Now) const {
    return Now - Entry.Issued < std::chrono::hours(24) * std::max(0, FSettings.Days);
}

std::vector<TLoginProofs::TEntry>::const_iterator
TLoginProofs::FindLocked(const std::vector<TEntry>& Entries, QByteArrayView Proof, Clock::time_point Now) const {
    const THash hash = HashOf(Proof);
    auto found = Entries.end();
    for (auto it = Entries.begin(); it != Entries.end(); ++it) {
        if (sodium_memcmp(it->Hash.data(), hash.data(), hash.size()) == 0 && Live(*it, Now)) {
            found = it;
        }
    }
    return found;
}

bool TLoginProofs::Holds(std::uint32_t Key, const QString& OperatorID, QByteArrayView Proof) const {
    if (Proof.isEmpty()) {
        return false;
    }
    std::lock_guard lock(FLock);
    const auto entries = FEntries.find(Key);
    if (entries == FEntries.end()) {
        return false;
    }
    const auto it = FindLocked(entries->second, Proof, FNow());
    return it != entries->second.end() && it->OperatorID == OperatorID;
}

void TLoginProofs::SpendLocked(std::uint32_t Key, QByteArrayView Proof, Clock::time_point Now) {
    const auto entries = FEntries.find(Key);
    if (entries == FEntries.end()) {
        return;
    }
    std::vector<TEntry>& list = entries->second;
    // Proofs that ran out go as well.
    const THash hash = Proof.isEmpty() ? THash{} : HashOf(Proof);
    const auto gone = std::remove_if(list.begin(), list.end(), [&](const TEntry& E) {
        return !Live(E, Now) || (!Proof.isEmpty() && sodium_memcmp(E.Hash.data(), hash.data(), hash.size()) == 0);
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

QByteArray TLoginProofs::Renew(std::uint32_t Key, const QString& OperatorID, QByteArrayView Proof) {
    unsigned char bytes[kProofBytes];
    randombytes_buf(bytes, sizeof(bytes));
    char text[sodium_base64_ENCODED_LEN(kProofBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof(text), bytes, sizeof(bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof(bytes));
    const QByteArray proof(text);
    sodium_memzero(text, sizeof(text));

    std::lock_guard lock(FLock);
    const Clock::time_point now = FNow();
    SpendLocked(Key, Proof, now);
    std::vector<TEntry>& list = FEntries[Key];
    if (static_cast<int>(list.size()) >= std::max(1, FSettings.MaxPerOperator)) {
        list.erase(list.begin());
        --FCount;
    }
    list.push_back(TEntry{HashOf(proof), OperatorID, now});
    ++FCount;
    while (FCount > std::max<std::size_t>(1, FSettings.MaxTotal)) {
        DropOldestLocked();
    }
    return proof;
}

void TLoginProofs::Spend(std::uint32_t Key, QByteArrayView Proof) {
    if (Proof.isEmpty()) {
        return;
    }
    std::lock_guard lock(FLock);
    SpendLocked(Key, Proof, FNow());
}

std::size_t TLoginProofs::Count() const {
    std::lock_guard lock(FLock);
    return FCount;
}

} // namespace kro
