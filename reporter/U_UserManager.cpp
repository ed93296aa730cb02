/*
 * Owns the accounts in the order they were added; the pointers handed out stay valid as the list
 * grows, but the lock guards the list, not an account's fields.
 */
#include "reporter/U_UserManager.h"

namespace kro::reporter {

TUserAccount* TUserManager::Add(std::unique_ptr<TUserAccount> Account) {
    std::lock_guard lock(FLock);
    // Account must not be null, as FindByUserIdx dereferences each entry.
    FAccounts.push_back(std::move(Account));
    return FAccounts.back().get();
}

TUserAccount* TUserManager::FindByUserIdx(std::int32_t UserIdx) const {
    std::lock_guard lock(FLock);
    for (const auto& a : FAccounts) {
        if (a->UserIdx == UserIdx) {
            return a.get();
        }
    }
    return nullptr;
}

int TUserManager::Count() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FAccounts.size());
}

} // namespace kro::reporter
