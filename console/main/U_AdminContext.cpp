/*
 * Gathers what the administration dialogs need into one value: pointers to parts of the data
 * module, and functions for the questions, boxes and dialogs they raise. FromDataModule takes the
 * pointers from eDM() and then calls CompleteDefaults, which fills just the functions still empty.
 * LoggedInIsAdmin stands apart and answers from the user list alone.
 */
#include "console/main/U_AdminContext.h"

#include "console/main/UD_DM.h"
#include "console/main/UD_DMDevices.h"
#include "console/main/UD_DMIdentifiers.h"
#include "console/main/U_Call_DLL.h"
#include "console/main/U_UserList.h"

#include "common/ui/CU_MsgDlg.h"

#include <QDialog>

namespace kro::console {

// Without a data module the pointers stay null, so Ready() is false, while the functions are
// filled all the same.
TAdminContext TAdminContext::FromDataModule() {
    TAdminContext c;
    if (TeDM* dm = eDM(); dm != nullptr) {
        c.Sessions = dm->Sessions();
        c.Users = dm->UserList();
        c.Link = dm->ManageSocket();
        c.Site = dm->Site();
        c.Devices = dm->DeviceList();
    }
    c.CompleteDefaults();
    return c;
}

void TAdminContext::CompleteDefaults() {
    // eDM() is asked at each call and not captured here, so a context made before the data module
    // exists can still fetch a key later. Error must point to a string.
    if (!NextUserKey) {
        NextUserKey = [](QString* Error) -> std::optional<std::int32_t> {
            TeDM* dm = eDM();
            if (dm == nullptr || dm->Identifiers() == nullptr) {
                *Error = QStringLiteral("no server link");
                return std::nullopt;
            }
            return dm->Identifiers()->NextUserKey(Error);
        };
    }
    if (!LoadSNMPProfiles) {
        LoadSNMPProfiles = [] {
            if (TeDM* dm = eDM(); dm != nullptr && dm->Devices() != nullptr) {
                dm->Devices()->LoadSNMPProfiles();
            }
        };
    }
    if (!ShowError) {
        ShowError = [](const QString& Caption, const QString& Text) { GF_ShowError(Caption, Text); };
    }
    if (!ShowInfo) {
        ShowInfo = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };
    }
    if (!AskYesNo) {
        AskYesNo = [](const QString& Caption, const QString& Text) { return GF_AskYesNo(Caption, Text); };
    }
    if (!ChangePW) {
        ChangePW = [](TUser_List& Users) { return CallChangePW(Users); };
    }
    if (!MailSendTest) {
        MailSendTest = [](const QString& Settings) { CallMailSendTest(Settings); };
    }
    if (!Exec) {
        Exec = [](QDialog& Dialog) { return Dialog.exec(); };
    }
    if (!Today) {
        Today = [] { return QDate::currentDate(); };
    }
}

// A null list, or nobody logged in, counts as not an administrator.
bool LoggedInIsAdmin(const TUser_List* Users) {
    const TUserObj* user = Users != nullptr ? Users->LogInUser() : nullptr;
    return user != nullptr && user->IsAdmin();
}

} // namespace kro::console
