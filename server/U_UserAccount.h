#pragma once
// The server's view of one operator: the identity a console logs in with, the link to the operator's current
// management session, the alert-mail settings and the alarm mail being collected for the operator.

#include "common/U_MgmtPacket.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

class TUserAccount;

// One alarm for the mail text: device (may be empty), event type and detail.
struct TAlarmMailMsg {
    QString Device;
    QString EventType;
    QString Detail;
};

// The four labels of the alarm lines.
struct TAlarmMailLabels {
    QString Time;
    QString Device;
    QString EventType;
    QString Detail;

    // English for 9 and 17, Korean for 18, empty labels for any other language identifier.
    static TAlarmMailLabels ForLanguage(std::int32_t LanguageID);
};

// What every account of one manager shares to write its alarm lines: the labels, the server's own address
// for the header line and the clock of the time line.
struct TAlarmMailFormat {
    TAlarmMailLabels Labels;
    std::function<QString()> ServerAddress;
    std::function<QDateTime()> Clock; // local time; the system clock when unset
};

// The management session side of an account: the session that a console logged in with. The account refers to
// it weakly: a session that ended is no longer referred to.
class TAccountSession {
public:
    virtual ~TAccountSession() = default;
    // Address of the console at the other end of the session.
    virtual QString PeerAddress() const = 0;
    // The account passed to another session or was logged out: the session runs on without an account.
    virtual void LoseAccount() = 0;
    // The values that the session's marked replies carry at offsets 8 and 12 from now on.
    virtual void SetSessionValues(std::uint32_t Value1, std::uint32_t Value2) = 0;
};

// The operator level of an administrator (PowerLevel).
inline constexpr std::int32_t kPowerLevelAdministrator = 1;

// The settings of an account as the loader reads them from the operator tables.
struct TAccountSettings {
    QString UserID;
    QString UserName;
    QString PasswordHash; // Argon2id hash (PW)
    // Operator level (PowerLevel): 1 is an administrator, who alone may change server-wide settings from a console.
    std::int32_t PowerLevel = 0;
    QString PhoneNo;
    // Day number of the last password change (PWChangeDate; 0: never, the built-in password) and the days it
    // holds (PWChangeTerm; 0 or less: no forced change). Unset: the row says nothing, the password never expires.
    std::optional<std::int64_t> PWChangeDate;
    std::int32_t PWChangeTerm = 0;
    // The row's signature matched (or the account was never read from a row): the account may log in.
    bool RowSigned = true;
    bool DeviceAlarm = false; // DeviceAlram = 1
    bool AttackAlarm = false; // AttackAlram = 1
    QString MailFrom;         // eMail_From
    QString MailTo;           // eMail_To
    QString SMTPServer;
    std::int32_t SMTPPort = 0;
    std::int32_t Authentication = 0; // 0: none
    QString MailAccount;
    // The stored text form of the mail password: encrypted with the site key ("enc:1:..."), or an old plain
    // row. Opened only by the mail sender (TSiteKey::Decrypt); never logged.
    QString MailPassword;

    // The password has to be changed before anything else: never changed, or older than its term.
    bool PasswordExpired(std::int64_t Today) const;
};

// The handlers that the loader sets on every account; each runs in the data module.
struct TAccountHandlers {
    std::function<void(bool LoggedIn, const std::shared_ptr<TUserAccount>& Account)> OnLoginChanged;
    std::function<void(std::int32_t Kind, std::int32_t ID, std::int32_t Value)> OnDeviceNotice;
    std::function<void(std::int32_t Kind, std::uint32_t Key)> OnAccountNotice;
    std::function<void(const std::shared_ptr<TUserAccount>& Account)> OnHostNotice;
    std::function<std::int32_t(std::int32_t Kind)> NextID;
    std::function<void(const TMgmtPacket& Frame)> OnAutoConfig;
};

class TUserAccount : public std::enable_shared_from_this<TUserAccount> {
public:
    using TScheduleHandler = std::function<void(std::int32_t Code, QByteArrayView Record)>;

    // Logged out, empty mail text, mail ready, no failures; Key is the operator's UserIDX.
    TUserAccount(std::uint32_t Key, TScheduleHandler OnSchedule);
    ~TUserAccount();
    TUserAccount(const TUserAccount&) = delete;
    TUserAccount& operator=(const TUserAccount&) = delete;

    std::uint32_t Key() const { return FKey; }

    // Settings and handlers are immutable records replaced whole: a reader (the mail sender, a login check)
    // keeps the record it took, never half of an old one and half of a new one.
    std::shared_ptr<const TAccountSettings> SettingsSnapshot() const;
    TAccountSettings Settings() const { return *SettingsSnapshot(); }
    // Stores the settings and works out whether the mail settings are complete.
    void SetSettings(const TAccountSettings& Settings);
    bool MailReady() const;
    std::shared_ptr<const TAccountHandlers> HandlersSnapshot() const;
    TAccountHandlers Handlers() const { return *HandlersSnapshot(); }
    void SetHandlers(const TAccountHandlers& Handlers);
    TScheduleHandler ScheduleHandler() const { return FOnSchedule; }
    void SetMailFormat(std::shared_ptr<const TAlarmMailFormat> Format);

    // Checks a password against the stored Argon2id hash. A hash in any other form never matches.
    bool VerifyPassword(const QString& Password) const;
    // Replaces the password (command 1005): only its Argon2id hash is kept. False when hashing failed.
    bool SetPassword(const QString& Password);
    // Stores an Argon2id hash made elsewhere as the password, changed on day Today.
    void SetPasswordHash(const QString& Hash, std::int64_t Today);
    static QString HashPassword(const QString& Password);

    // Appends one alarm to the mail text: the header before the first one, then the time, device, event type and
    // detail lines and a separator.
    void MakeAlarmMailText(const TAlarmMailMsg& Message);
    // The same, only while the operator wants mails about device events / attack detections.
    void AddDeviceAlarm(const TAlarmMailMsg& Message);
    void AddAttackAlarm(const TAlarmMailMsg& Message);
    // The mail sender reads and clears the text between these two calls; the lock is held meanwhile.
    QStringList& LockMailText();
    void UnlockMailText();

    // Makes Session the owner of the account (a login: login-change handler); an older session loses it and, when a
    // newer one takes over, carries the newer console's address as its first session value. Null: the owner only
    // loses it.
    void AttachSession(const std::shared_ptr<TAccountSession>& Session);
    // Ends a login: logged out, detached, login-change handler. Nothing when not logged in.
    void LogOut();
    bool LoggedIn() const;
    QString PeerAddress() const;
    std::shared_ptr<TAccountSession> Session() const;

    // Stores the device that the operator's console shows; true when it differs from the stored one (the caller
    // then resets that device's detection counters).
    bool SetShownDevice(std::int32_t ID);
    std::int32_t ShownDevice() const;
    void SetMailFailureCount(std::uint32_t Value) { FMailFailures.store(Value); }
    std::uint32_t MailFailureCount() const { return FMailFailures.load(); }

private:
    const std::uint32_t FKey;
    const TScheduleHandler FOnSchedule;

    mutable std::mutex FStateLock; // the pointers to settings and handlers, session, login state
    std::shared_ptr<const TAccountSettings> FSettings = std::make_shared<const TAccountSettings>();
    bool FMailReady = true;
    std::shared_ptr<const TAccountHandlers> FHandlers = std::make_shared<const TAccountHandlers>();
    std::shared_ptr<const TAlarmMailFormat> FFormat;
    std::weak_ptr<TAccountSession> FSession;
    bool FLoggedIn = false;
    QString FPeerAddress;
    std::int32_t FShownDevice = 0;

    std::mutex FMailLock; // the mail text
    QStringList FMailText;
    std::atomic<std::uint32_t> FMailFailures{0};
};

} // namespace kro
