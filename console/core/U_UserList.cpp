/*
 * Owns the operator accounts and hands out plain pointers to them. The vector, the highest key and
 * the logged-in operator are reached under FLock, which is not recursive, so no method here may
 * call another locking one while it holds the lock. The lock covers the lookup only: a returned
 * pointer is used without it and dies when its account is removed or the list is cleared.
 */
#include "console/core/U_UserList.h"

#include <QStringList>

#include <algorithm>

namespace kro::console {

bool TUserObj::SavePW() {
    if (!OnChangePw) {
        return false;
    }
    // The event returns nothing, so true means that a handler ran, not that the password was
    // saved.
    OnChangePw(*this);
    return true;
}

TUser_List::TUser_List(TUserPwChangeProc OnChangePw) : FOnChangePw(std::move(OnChangePw)) {}

TUser_List::~TUser_List() {
    Clear();
}

TUserObj* TUser_List::Add(std::unique_ptr<TUserObj> Account) {
    if (!Account) {
        return nullptr;
    }
    std::lock_guard guard(FLock);
    TUserObj* added = Account.get();
    added->OnChangePw = FOnChangePw;
    added->UserList = this;
    // Remove and Clear leave this mark alone, so it is the highest key ever added, and never below
    // 0.
    FMaxKey = std::max(FMaxKey, added->UserKey);
    FItems.push_back(std::move(Account));
    return added;
}

TUserObj* TUser_List::GetItem(int Index) const {
    std::lock_guard guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FItems.size())) {
        return nullptr;
    }
    return FItems[static_cast<std::size_t>(Index)].get();
}

TUserObj* TUser_List::FindByUserKey(int Key) const {
    std::lock_guard guard(FLock);
    for (const auto& item : FItems) {
        if (item->UserKey == Key) {
            return item.get();
        }
    }
    return nullptr;
}

TUserObj* TUser_List::FindByUserID(const QString& UserID) const {
    std::lock_guard guard(FLock);
    for (const auto& item : FItems) {
        // Letter case is ignored, and the first match in load order wins.
        if (item->UserID.compare(UserID, Qt::CaseInsensitive) == 0) {
            return item.get();
        }
    }
    return nullptr;
}

int TUser_List::CountAdmins() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [](const auto& u) { return u->IsAdmin(); }));
}

int TUser_List::GetCount() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FItems.size());
}

int TUser_List::MaxKey() const {
    std::lock_guard guard(FLock);
    return FMaxKey;
}

void TUser_List::Clear() {
    std::lock_guard guard(FLock);
    // Dropped before the accounts are freed, so that it does not point at a freed one.
    FLogInUser = nullptr;
    // First to last, as loaded.
    for (auto& item : FItems) {
        item.reset();
    }
    FItems.clear();
}

bool TUser_List::Remove(TUserObj* Account) {
    std::lock_guard guard(FLock);
    // Freeing the logged-in operator would leave FLogInUser dangling.
    if (Account == nullptr || Account == FLogInUser) {
        return false;
    }
    const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& u) { return u.get() == Account; });
    if (it == FItems.end()) {
        return false;
    }
    FItems.erase(it);
    return true;
}

TUserObj* TUser_List::LogInUser() const {
    std::lock_guard guard(FLock);
    return FLogInUser;
}

void TUser_List::SetLogInUser(TUserObj* Account, const QString& Password) {
    std::lock_guard guard(FLock);
    // No account counts as listed: it logs the operator out and clears every password. An account
    // from outside the list changes nothing.
    const bool listed = Account == nullptr ||
                        std::any_of(FItems.begin(), FItems.end(), [&](const auto& u) { return u.get() == Account; });
    if (!listed) {
        return;
    }
    for (auto& item : FItems) {
        if (item.get() != Account) {
            item->SetPW(QString());
            item->OldPW.clear();
        }
    }
    FLogInUser = Account;
    if (Account != nullptr) {
        Account->SetPW(Password);
        Account->OldPW = Password;
    }
}

QString TUser_List::LoginText() const {
    std::lock_guard guard(FLock);
    QStringList lines;
    for (const auto& item : FItems) {
        // With an empty password, ADMIN at level 1 gives ADMIN=//1.
        lines << item->UserID + QLatin1Char('=') + item->PW() + QStringLiteral("//") + QString::number(item->Level);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace kro::console
