#pragma once
// TFE_User: the editor of one operator account, its general data on the first page and its alert mail (with a
// test mail) on the second. A new operator needs a password, stored as its hash; every row of a save (Manager,
// Manager2, the phone numbers of the devices he manages) is written in one transaction, then the server is told.
// The SMTP password is stored sealed with the site key and never shown back.

#include "common/CU_MailTestSettings.h"
#include "common/ui/CU_BaseWin.h"

#include "console/admin/U_AdminContext.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class FE_User;
}

namespace kro::console {

class TUserObj;

enum class TUserEditMode { em_New, em_Edit, em_Reg };

// Authentication value of an operator without a Manager2 row.
inline constexpr int kNoMailRow = -2;
inline constexpr int kDefaultSMTPPort = 25;

class TFE_User : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    TFE_User(QWidget* Owner, TAdminContext Context);
    ~TFE_User() override;

    std::unique_ptr<Ui::FE_User> ui;

    TUserEditMode EditMode() const { return FEditMode; }
    void SetEditMode(TUserEditMode Value);
    TUserObj* UserInfo() const { return FUserInfo; }
    // em_Edit for an operator with a key, else em_New.
    void SetUserInfo(TUserObj* Value);

    bool eMailsend() const { return FMailSend; }
    bool AttackAlarm = false;
    bool DeviceAlarm = false;
    QString SMTPServer;
    std::int32_t SMTPPort = kDefaultSMTPPort;
    std::int32_t Authentication = kNoMailRow;
    QString SMTPAccount;

    // Handlers.
    void BTN_OKClick();
    void BTN_TestClick();
    void BTN_ChangePWClick();
    void cxPageControl1Change();
    void cb_AuthenticationTypePropertiesChange();
    void CB_ShowPasswordClick();
    void SE_PWChangeTermPropertiesChange();
    void EB_eMail_ToPropertiesChange();

    // False (the error shown) for a missing name or ID or an ID that another operator has.
    bool ValidateInput();
    bool MailSettingsChanged() const;
    void FormToUser();
    // Writes the operator and returns his key; -1 (the error shown) when nothing was written.
    int SaveManager(bool Changed);
    bool ValidateMailSettings(const TMailTestSettings& Settings);

    // Fills the mail page from the operator's Manager2 row (cleared values when there is none).
    void LoadMailSettings();
    void ClearMailSettings();
    // The settings text of the test mail, as the dialog library reads it.
    QString MailTestSettings() const;
    // True when a stored SMTP password exists (the box stays empty).
    bool HasStoredMailPassword() const { return !FStoredMailPassword.isEmpty(); }
    // A new operator that the form owns until OK puts him into the operator list.
    void AdoptNew(std::unique_ptr<TUserObj> Operator);

private:
    bool WriteRows(int Key, QString* Error);
    int TodayNumber() const;
    // The SMTP password to store: the one typed now, else the one stored.
    QString MailPasswordToStore() const;

    TAdminContext FContext;
    TUserEditMode FEditMode = TUserEditMode::em_New;
    TUserObj* FUserInfo = nullptr;
    std::unique_ptr<TUserObj> FOwned;
    bool FMailSend = false;
    bool FMailRowExists = false;
    QString FStoredMailPassword; // opened; never shown
};

// The editor for a new operator: the operator, now in the operator list, or none when cancelled.
TUserObj* NewManager(QWidget* Owner, const TAdminContext& Context);
// The editor for Operator: his key, or -1 when cancelled or when none was given (with a beep).
int EditManager(QWidget* Owner, const TAdminContext& Context, TUserObj* Operator, bool MailPageEnabled);

} // namespace kro::console
