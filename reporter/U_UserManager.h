#pragma once
// The report generator's list of manager accounts (tables Manager and Manager2): who a report is mailed to and
// through which SMTP server. The generator's own classes, apart from the server's accounts of the same names.
// An account never holds the operator's password; its mail password stays in the stored (site-key) form until
// the mail sender opens it for the login.

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kro::reporter {

struct TUserAccount {
    // Texts from the tables are cut to this many characters.
    static constexpr int MaxText = 255;

    std::int32_t UserIdx = -1;
    QString User_ID;
    QString UserName;
    QString PhoneNo;
    QString eMail_From;
    QString eMail_To;
    QString SMTPServer;
    std::int32_t SMTPPort = 0; // the low 16 bits are the TCP port
    // 0 none, 1 login, 2 login over TLS.
    std::int32_t Authentication = 0;
    QString MailAccount;
    QString MailPassword; // "enc:1:..." or an old plain value; never logged
    bool AttackAlram = false;
    bool DeviceAlram = false;

    int Port() const { return SMTPPort & 0xFFFF; }
};

class TUserManager {
public:
    explicit TUserManager(std::int32_t LanguageID = 9) : FLanguageID(LanguageID) {}
    TUserManager(const TUserManager&) = delete;
    TUserManager& operator=(const TUserManager&) = delete;

    std::int32_t LanguageID() const { return FLanguageID; }
    // Appends Account; returns the list's own copy.
    TUserAccount* Add(std::unique_ptr<TUserAccount> Account);
    // The first account with that UserIdx; nullptr when there is none.
    TUserAccount* FindByUserIdx(std::int32_t UserIdx) const;
    int Count() const;

private:
    std::int32_t FLanguageID;
    mutable std::mutex FLock; // FAccounts
    std::vector<std::unique_ptr<TUserAccount>> FAccounts;
};

} // namespace kro::reporter
