#pragma once
// What the console's administration dialogs work with: the data module's parts they read and write, and the
// questions and boxes they put to the person at the screen. By default every member is the running console's
// (the data module, the common message boxes, the dialog library); tests give their own.

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QDialog;

namespace kro::console {

class TDeviceList;
class TDMSessions;
class TDMSite;
class TManageSocket;
class TUser_List;

struct TAdminContext {
    TDMSessions* Sessions = nullptr;
    TUser_List* Users = nullptr;
    // None: the server's notices are dropped (logged).
    TManageSocket* Link = nullptr;
    TDMSite* Site = nullptr;
    TDeviceList* Devices = nullptr;

    // The next operator key from the server; nothing when none came (Error says why).
    std::function<std::optional<std::int32_t>(QString* Error)> NextUserKey;
    // Reads the server's SNMPv3 profiles into the device list.
    std::function<void()> LoadSNMPProfiles;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // The logged-in operator's password change; true when a new password was entered.
    std::function<bool(TUser_List& Users)> ChangePW;
    // The dialog library's test mail with the settings as comma text.
    std::function<void(const QString& Settings)> MailSendTest;
    // Shows a dialog modally and returns its result.
    std::function<int(QDialog& Dialog)> Exec;
    std::function<QDate()> Today;

    // The running console's: the parts of eDM() (none before its start) with the common boxes and dialogs.
    static TAdminContext FromDataModule();
    // Fills every unset function with the running console's.
    void CompleteDefaults();
    // True when the dialogs can read and write the tables.
    bool Ready() const { return Sessions != nullptr && Users != nullptr; }
};

// True when the logged-in operator of Users is an administrator.
bool LoggedInIsAdmin(const TUser_List* Users);

} // namespace kro::console
