/*
 * Keeps one operator's state behind two locks: FStateLock for settings, handlers, mail format,
 * session and login state, FMailLock for the collected mail text. Settings and handlers are
 * swapped as whole records and are never null, so readers take a snapshot and use it without the
 * lock. Alarms pass the operator's switches, become text lines and wait until the mail sender
 * fetches them. Attaching a session or logging out changes the state under the lock first and
 * calls sessions and handlers only after releasing it, so that they may call back into the
 * account.
 */
#include "server/U_UserAccount.h"

#include "common/AppConfigData.h"
#include "common/CU_Net.h"
#include "common/CU_Password.h"
#include "common/U_CommonConst.h"
#include "common/U_ExceptionLog.h"

#include <exception>
#include <utility>

namespace kro {

namespace {

const QString kSeparator(40, QLatin1Char('-'));

} // namespace

TAlarmMailLabels TAlarmMailLabels::ForLanguage(std::int32_t LanguageID) {
    int set = -1;
    // Japanese shares the English label set; a language without a set gets empty labels, and the
    // alarm lines are then written without them.
    if (LanguageID == kLangEnglish || LanguageID == kLangJapanese) {
        set = 0;
    } else if (LanguageID == kLangKorean) {
        set = 1;
    }
    if (set < 0) {
        return {};
    }
    return {AlarmMailLabel(set, amlTime), AlarmMailLabel(set, amlDevice), AlarmMailLabel(set, amlEventType),
            AlarmMailLabel(set, amlDetail)};
}

TUserAccount::TUserAccount(std::uint32_t Key, TScheduleHandler OnSchedule)
    : FKey(Key), FOnSchedule(std::move(OnSchedule)) {}

TUserAccount::~TUserAccount() {
    std::lock_guard lock(FMailLock);
    FMailText.clear();
}

std::shared_ptr<const TAccountSettings> TUserAccount::SettingsSnapshot() const {
    std::lock_guard lock(FStateLock);
    return FSettings;
}

void TUserAccount::SetSettings(const TAccountSettings& Settings) {
    // Sender, recipient and server are always required; account and password count only when
    // Authentication is not 0.
    const bool ready =
        !Settings.MailFrom.isEmpty() && !Settings.MailTo.isEmpty() && !Settings.SMTPServer.isEmpty() &&
        (Settings.Authentication == 0 || (!Settings.MailAccount.isEmpty() && !Settings.MailPassword.isEmpty()));
    auto fresh = std::make_shared<const TAccountSettings>(Settings);
    std::shared_ptr<const TAccountSettings> old; // let go after the lock, by its last holder
    {
        std::lock_guard lock(FStateLock);
        old = std::exchange(FSettings, std::move(fresh));
        FMailReady = ready;
    }
}

bool TUserAccount::MailReady() const {
    std::lock_guard lock(FStateLock);
    return FMailReady;
}

std::shared_ptr<const TAccountHandlers> TUserAccount::HandlersSnapshot() const {
    std::lock_guard lock(FStateLock);
    return FHandlers;
}

void TUserAccount::SetHandlers(const TAccountHandlers& Handlers) {
    auto fresh = std::make_shared<const TAccountHandlers>(Handlers);
    std::shared_ptr<const TAccountHandlers> old; // let go after the lock, by its last holder
    {
        std::lock_guard lock(FStateLock);
        old = std::exchange(FHandlers, std::move(fresh));
    }
}

void TUserAccount::SetMailFormat(std::shared_ptr<const TAlarmMailFormat> Format) {
    std::lock_guard lock(FStateLock);
    FFormat = std::move(Format);
}

// An unset date never expires and a date of 0 or less always does. Otherwise the term decides:
// changed on day 20000 with a term of 90, the password is valid on day 20089 and expired on day
// 20090.
bool TAccountSettings::PasswordExpired(std::int64_t Today) const {
    if (!PWChangeDate) {
        return false;
    }
    if (*PWChangeDate <= 0) {
        return true;
    }
    return PWChangeTerm > 0 && Today - *PWChangeDate >= PWChangeTerm;
}

void TUserAccount::SetPasswordHash(const QString& Hash, std::int64_t Today) {
    std::shared_ptr<const TAccountSettings> old; // let go after the lock, by its last holder
    // Declared after old, so it is destroyed first: the replaced record is released with the lock
    // already open.
    std::lock_guard lock(FStateLock);
    auto fresh = std::make_shared<TAccountSettings>(*FSettings);
    fresh->PasswordHash = Hash;
    // An account without a change date keeps none, and so stays exempt from expiry.
    if (fresh->PWChangeDate) {
        fresh->PWChangeDate = Today;
    }
    old = std::exchange(FSettings, std::move(fresh));
}

QString TUserAccount::HashPassword(const QString& Password) {
    // The qualification is needed: a plain HashPassword would find this member again and recurse
    // without end.
    return kro::HashPassword(Password);
}

bool TUserAccount::VerifyPassword(const QString& Password) const {
    // Works on a snapshot, so the slow hash check does not hold up other users of the account.
    return VerifyPasswordHash(SettingsSnapshot()->PasswordHash, Password);
}

bool TUserAccount::SetPassword(const QString& Password) {
    // Hashed before the lock is taken, because Argon2id is slow by design. An empty result means
    // failure and leaves the old password in force.
    const QString hash = HashPassword(Password);
    if (hash.isEmpty()) {
        return false;
    }
    std::shared_ptr<const TAccountSettings> old; // let go after the lock, by its last holder
    {
        // Copied and replaced in one step, so that settings stored meanwhile are not lost.
        std::lock_guard lock(FStateLock);
        auto fresh = std::make_shared<TAccountSettings>(*FSettings);
        fresh->PasswordHash = hash;
        old = std::exchange(FSettings, std::move(fresh));
    }
    return true;
}

void TUserAccount::MakeAlarmMailText(const TAlarmMailMsg& Message) {
    std::shared_ptr<const TAlarmMailFormat> format;
    {
        // The format is copied out and this lock released before FMailLock is taken, so the two
        // are never nested here.
        std::lock_guard lock(FStateLock);
        format = FFormat;
    }
    const TAlarmMailLabels labels = format ? format->Labels : TAlarmMailLabels{};
    std::lock_guard lock(FMailLock);
    try {
        // An empty list marks the start of a new mail, so the header returns once the sender has
        // cleared the text. ServerAddress and Clock run under FMailLock and must not touch this
        // account's mail text.
        if (FMailText.isEmpty()) {
            const QString address = format && format->ServerAddress ? format->ServerAddress() : QString();
            FMailText << QStringLiteral("KRO Alarm Service (Server IP : ") + address + QLatin1Char(')');
            FMailText << kSeparator;
        }
        const QDateTime now = format && format->Clock ? format->Clock() : QDateTime::currentDateTime();
        FMailText << labels.Time + now.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
        if (!Message.Device.isEmpty()) {
            FMailText << labels.Device + Message.Device;
        }
        FMailText << labels.EventType + Message.EventType;
        // A detail without a comma stays on the label's line. With "a,b" the label stands alone,
        // followed by "    - a" and "    - b"; empty parts keep their own line.
        if (!Message.Detail.contains(QLatin1Char(','))) {
            FMailText << labels.Detail + QStringLiteral(" : ") + Message.Detail;
        } else {
            FMailText << labels.Detail;
            for (const QString& part : Message.Detail.split(QLatin1Char(','))) {
                FMailText << QStringLiteral("    - ") + part;
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("UserAccount.MakeAlarmMailText"), QString::fromUtf8(e.what()));
    }
    // Outside the try block, so that lines left by an alarm that failed halfway are still closed
    // off from the next one.
    FMailText << kSeparator;
}

void TUserAccount::AddDeviceAlarm(const TAlarmMailMsg& Message) {
    if (SettingsSnapshot()->DeviceAlarm) {
        MakeAlarmMailText(Message);
    }
}

void TUserAccount::AddAttackAlarm(const TAlarmMailMsg& Message) {
    if (SettingsSnapshot()->AttackAlarm) {
        MakeAlarmMailText(Message);
    }
}

// Has to be paired with UnlockMailText on the same thread, and the reference is not to be used
// after that. The mutex is not recursive: adding an alarm from this thread in between would
// deadlock.
QStringList& TUserAccount::LockMailText() {
    FMailLock.lock();
    return FMailText;
}

void TUserAccount::UnlockMailText() {
    FMailLock.unlock();
}

void TUserAccount::AttachSession(const std::shared_ptr<TAccountSession>& Session) {
    // Sessions are asked and told outside the account's lock: they take their own locks for it.
    const QString peer = Session ? Session->PeerAddress() : QString();
    std::shared_ptr<TAccountSession> older;
    std::shared_ptr<const TAccountHandlers> handlers;
    {
        std::lock_guard lock(FStateLock);
        older = FSession.lock();
        // A repeated attach of the current owner is no new login: nobody is told and no handler
        // runs. After LogOut the link is gone, so the same session counts as new again.
        if (Session && older == Session) {
            return;
        }
        FSession = Session;
        FLoggedIn = Session != nullptr;
        // A detach keeps the last console's address readable through PeerAddress.
        if (Session) {
            FPeerAddress = peer;
        }
        handlers = FHandlers;
    }
    if (older) {
        older->LoseAccount();
        if (Session) {
            older->SetSessionValues(static_cast<std::uint32_t>(StrToIPv4(peer, false)), 0);
        }
    }
    // Every login has its row in the operators' log, a takeover too; a detach without a new session is no logout.
    if (Session && handlers->OnLoginChanged) {
        // Gives null instead of throwing when no shared_ptr owns the account; the handler is then
        // skipped.
        if (const std::shared_ptr<TUserAccount> self = weak_from_this().lock()) {
            handlers->OnLoginChanged(true, self);
        }
    }
}

// The flag is tested and cleared under one lock, so of two simultaneous calls only one reports the
// logout. With a login handler set, the account has to be owned by a shared_ptr, or
// shared_from_this throws.
void TUserAccount::LogOut() {
    std::shared_ptr<TAccountSession> older;
    std::shared_ptr<const TAccountHandlers> handlers;
    {
        std::lock_guard lock(FStateLock);
        if (!FLoggedIn) {
            return;
        }
        FLoggedIn = false;
        older = FSession.lock();
        FSession.reset();
        handlers = FHandlers;
    }
    if (older) {
        older->LoseAccount();
    }
    if (handlers->OnLoginChanged) {
        handlers->OnLoginChanged(false, shared_from_this());
    }
}

bool TUserAccount::LoggedIn() const {
    std::lock_guard lock(FStateLock);
    return FLoggedIn;
}

QString TUserAccount::PeerAddress() const {
    std::lock_guard lock(FStateLock);
    return FPeerAddress;
}

// Can be null while LoggedIn is still true: a session object that simply ends does not clear the
// flag.
std::shared_ptr<TAccountSession> TUserAccount::Session() const {
    std::lock_guard lock(FStateLock);
    return FSession.lock();
}

// Comparing and storing under one lock lets only one of several callers with the same new device
// see true. The initial value is 0, so storing 0 first reports no change.
bool TUserAccount::SetShownDevice(std::int32_t ID) {
    std::lock_guard lock(FStateLock);
    if (ID == FShownDevice) {
        return false;
    }
    FShownDevice = ID;
    return true;
}

std::int32_t TUserAccount::ShownDevice() const {
    std::lock_guard lock(FStateLock);
    return FShownDevice;
}

} // namespace kro
