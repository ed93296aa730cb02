/*
 * Holds the list of operator accounts and gives each the same shared mail format when it is added.
 * FLock guards only the list; callers receive shared pointers, so an account in use survives its
 * removal. Removal takes accounts off the list under the lock and detaches their sessions
 * afterwards.
 */
#include "server/U_UserManager.h"

#include <algorithm>

namespace kro {

TUserManager::TUserManager(TChangeHandler OnChange, std::int32_t LanguageID, std::function<QString()> ServerAddress,
                           std::function<QDateTime()> Clock)
    : FOnChange(std::move(OnChange)),
      FFormat(std::make_shared<const TAlarmMailFormat>(
          TAlarmMailFormat{TAlarmMailLabels::ForLanguage(LanguageID), std::move(ServerAddress), std::move(Clock)})) {}

TUserManager::~TUserManager() {
    Clear();
}

std::shared_ptr<TUserAccount> TUserManager::Add(std::shared_ptr<TUserAccount> Account) {
    if (!Account) {
        return nullptr;
    }
    // Set before the account enters the list, so that whoever finds it there can already write
    // labelled alarms.
    Account->SetMailFormat(FFormat);
    std::lock_guard lock(FLock);
    FItems.push_back(Account);
    return Account;
}

// Keys are not checked for duplicates in Add; the first match wins here and in RemoveByKey.
std::shared_ptr<TUserAccount> TUserManager::FindByKey(std::uint32_t Key) const {
    std::lock_guard lock(FLock);
    const auto it = std::find_if(FItems.begin(), FItems.end(), [Key](const auto& A) { return A->Key() == Key; });
    return it != FItems.end() ? *it : nullptr;
}

std::shared_ptr<TUserAccount> TUserManager::GetItem(int Index) const {
    std::lock_guard lock(FLock);
    // The list may shrink between Count and this call, so callers have to expect null.
    return Index >= 0 && static_cast<std::size_t>(Index) < FItems.size() ? FItems[static_cast<std::size_t>(Index)]
                                                                         : nullptr;
}

int TUserManager::Count() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

void TUserManager::RemoveByKey(std::uint32_t Key) {
    std::shared_ptr<TUserAccount> removed;
    {
        std::lock_guard lock(FLock);
        const auto it = std::find_if(FItems.begin(), FItems.end(), [Key](const auto& A) { return A->Key() == Key; });
        if (it == FItems.end()) {
            return;
        }
        removed = *it;
        FItems.erase(it);
    }
    // Outside the list's lock: detaching calls into the session.
    removed->AttachSession(nullptr);
}

void TUserManager::Clear() {
    std::vector<std::shared_ptr<TUserAccount>> removed;
    {
        std::lock_guard lock(FLock);
        // The swap empties the list in one step, leaving the detaching to run without the lock.
        removed.swap(FItems);
    }
    for (const auto& account : removed) {
        account->AttachSession(nullptr);
    }
}

} // namespace kro
