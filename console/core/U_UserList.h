#pragma once
// The console's operator accounts: TUserObj, one account, and TUser_List, every account in load order with the
// logged-in operator. Passwords are checked by the server; the list holds no password except the logged-in
// operator's, in memory, for the re-login and the password change.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kro::console {

class TUser_List;
class TUserObj;

// Saves the password of an operator (the data module's handler).
using TUserPwChangeProc = std::function<void(TUserObj&)>;

// The level of an administrator: the one level with every right.
inline constexpr int kAdminLevel = 1;

class TUserObj {
public:
    TUserObj() = default;

    int UserKey = -1;
    QString UserName;
    QString UserID;
    QString OldPW;
    QString PhoneNo;
    int Level = -1;
    int PWChangeDate = 0;
    int PWChangeTerm = -1;
    QString Descript;
    QString eMail_From;
    QString eMail_To;
    TUser_List* UserList = nullptr;
    TUserPwChangeProc OnChangePw;

    const QString& PW() const { return FPW; }
    void SetPW(const QString& Value) {
        if (Value != FPW) {
            FPW = Value;
        }
    }
    void SetPWChangeDate(int Value) { PWChangeDate = Value; }
    // Never changed (date 0), or its term (days; none when 0 or less) has run out by the day number Today.
    bool PasswordExpired(int Today) const {
        return PWChangeDate <= 0 || (PWChangeTerm > 0 && Today - PWChangeDate >= PWChangeTerm);
    }
    bool IsAdmin() const { return Level == kAdminLevel; }
    // Hands the account to the password event; false when the list gave none.
    bool SavePW();

private:
    QString FPW;
};

class TUser_List {
public:
    explicit TUser_List(TUserPwChangeProc OnChangePw = {});
    ~TUser_List();
    TUser_List(const TUser_List&) = delete;
    TUser_List& operator=(const TUser_List&) = delete;

    // Appends the account and returns it; the list owns it from now on.
    TUserObj* Add(std::unique_ptr<TUserObj> Account);
    // The account at Index, none outside the list. The pointer stays valid until the account is removed;
    // the console changes the list only on the main thread.
    TUserObj* GetItem(int Index) const;
    TUserObj* FindByUserKey(int Key) const;
    TUserObj* FindByUserID(const QString& UserID) const;
    // Accounts of the administrator level (exactly 1).
    int CountAdmins() const;
    int GetCount() const;
    int Count() const { return GetCount(); }
    int MaxKey() const;
    void Clear();
    // Removes and frees one account; false when it is not in the list. The logged-in operator is not removed.
    bool Remove(TUserObj* Account);

    // AdminCount as the loader sets it: the administrators counted now.
    int AdminCount = 0;
    void RecountAdmins() { AdminCount = CountAdmins(); }

    TUserObj* LogInUser() const;
    // Sets the logged-in operator (none: nobody) and keeps Password as its password in memory; every other
    // account's password is forgotten.
    void SetLogInUser(TUserObj* Account, const QString& Password = QString());

    // The dialog's account list: one line per account in list order, UserID=PW//Level.
    QString LoginText() const;

    const TUserPwChangeProc& OnChangePw() const { return FOnChangePw; }

private:
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TUserObj>> FItems;
    int FMaxKey = 0;
    TUserObj* FLogInUser = nullptr;
    TUserPwChangeProc FOnChangePw;
};

} // namespace kro::console
