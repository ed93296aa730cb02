#pragma once
// The list of operator accounts, keyed by UserIDX, shared by the connection threads (logins), the session
// runners (notices), the alarm writers and the mail sender. Accounts are handed out as shared references: an
// account that one thread found stays alive while it uses it, even when another thread removes it meanwhile.

#include "server/U_UserAccount.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kro {

class TUserManager {
public:
    // Account notices that arrive before a session exists (command 1040 at the intake).
    using TChangeHandler = std::function<void(std::int32_t Kind, std::uint32_t Key)>;

    // The mail labels follow LanguageID (offset 180 of the shared configuration block), chosen once here.
    // ServerAddress gives the server's own address for the header of the alarm mails; Clock the local time of
    // their time lines (the system clock when unset).
    TUserManager(TChangeHandler OnChange, std::int32_t LanguageID, std::function<QString()> ServerAddress,
                 std::function<QDateTime()> Clock = {});
    ~TUserManager();
    TUserManager(const TUserManager&) = delete;
    TUserManager& operator=(const TUserManager&) = delete;

    // Appends the account and gives it the manager's mail format.
    std::shared_ptr<TUserAccount> Add(std::shared_ptr<TUserAccount> Account);
    // The first account with that key, or none.
    std::shared_ptr<TUserAccount> FindByKey(std::uint32_t Key) const;
    // The account at Index, or none when Index is outside the list.
    std::shared_ptr<TUserAccount> GetItem(int Index) const;
    int Count() const;
    // Removes the first account with that key; its session runs on without an account.
    void RemoveByKey(std::uint32_t Key);
    // Removes every account, detaching each from its session.
    void Clear();

    const TAlarmMailLabels& MailLabels() const { return FFormat->Labels; }
    const TChangeHandler& ChangeHandler() const { return FOnChange; }

private:
    const TChangeHandler FOnChange;
    const std::shared_ptr<const TAlarmMailFormat> FFormat;
    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TUserAccount>> FItems;
};

} // namespace kro
