/*
 * Runs the dialog that adds or edits one operator, with general data on one tab and alert mail
 * settings on another. NewManager and EditManager fill the form, run it modally and hand back the
 * result. OK leads from BTN_OKClick through ValidateInput and SaveManager to WriteRows, which has
 * the account stored through the context first and then writes the mail row and the device phone
 * numbers itself. The public mail members hold the values last loaded or saved and serve as the
 * baseline for detecting changes, so they must be refreshed only after a successful save. The
 * edited operator is held by plain pointer; only a new one is owned by the form, until OK moves it
 * into the list.
 */
#include "console/admin/UE_User.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "ui_UE_User.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Password.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"

#include <QApplication>

#include <utility>
#include <vector>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_User");
constexpr int kHeaderHeight = 50;
// Tab index of the mail page. It decides when the test button shows and which tab the two entry
// functions enable or disable, so it must follow the tab order of the form.
constexpr int kMailPage = 1;
constexpr int kAuthNone = 0;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

using TParams = std::vector<std::pair<QString, QVariant>>;

// Prepares and runs one statement; false with Error set when it failed. Affected receives the rows it changed.
bool Run(TKroDatabase& Db, const QString& Purpose, const QString& Sql, const TParams& Params, QString* Error,
         int* Affected = nullptr) {
    TKroQuery q(Db, Purpose);
    // An empty statement is refused before Prepare; UpdateSql returns one when it has no fields to
    // set.
    if (Sql.isEmpty() || !q.Prepare(Sql)) {
        *Error = Purpose + QStringLiteral(": ") + q.LastError();
        return false;
    }
    // Names are given without the colon, so pUserIDX here matches :pUserIDX in the statement. The
    // first name that cannot be bound stops the run before anything is executed.
    for (const auto& [name, value] : Params) {
        if (!q.Bind(name, value)) {
            *Error = Purpose + QStringLiteral(": no parameter ") + name;
            return false;
        }
    }
    if (!q.Exec()) {
        *Error = Purpose + QStringLiteral(": ") + q.LastError();
        return false;
    }
    // Set only after a successful Exec; on failure the caller's count keeps its earlier value.
    if (Affected != nullptr) {
        *Affected = q.NumRowsAffected();
    }
    return true;
}

// The builder delivers the finished statement in its sql argument, and the line list is only
// scratch space here. UpdateSql works the other way round and uses the lines.
QString InsertSql(const QString& Table, const QString& Fields) {
    QStringList lines;
    QString sql;
    BuildInsertSQL(lines, Table, QString(), sql, Fields);
    return sql;
}

QString UpdateSql(const QString& Table, const QString& Fields, const QString& Where) {
    QStringList lines;
    QString sql;
    BuildUpdateSQL(lines, Table, Fields, sql);
    // Without this test the result would be a bare WHERE clause. The empty text makes Run report a
    // failure instead.
    if (lines.isEmpty()) {
        return QString();
    }
    lines << Where;
    return lines.join(QStringLiteral("\r\n"));
}

// The list as one comma text, as list controls write it: an item that is empty or holds a blank, a comma or a
// quote is quoted, its quotes doubled.
const QString kMailFields = QStringLiteral(
    "eMail_From, eMail_To, SMTPServer, SMTPPort, Authentication, MailAccount, MailPassword, AttackAlram, DeviceAlram");

} // namespace

TFE_User::TFE_User(QWidget* Owner, TAdminContext Context)
    : TFM_BaseWin(Owner, 440, 430), ui(std::make_unique<Ui::FE_User>()), FContext(std::move(Context)) {
    setObjectName(QStringLiteral("FE_User"));
    FContext.CompleteDefaults();
    // Creates the widgets, so it has to come before any use of them and before the connections
    // below.
    ui->setupUi(AddBody(kHeaderHeight));
    ui->BTN_ChangePW->setVisible(false);
    ui->La_WarnMsg->setVisible(false);
    ui->La_MaxLen->setVisible(false);
    // The form opens without the test button; cxPageControl1Change shows it while the mail page is
    // current.
    ui->BTN_Test->setVisible(false);
    ui->BTN_OK->setDefault(true);
    // Connected after setupUi, so the initial values set there do not reach the handlers. What the
    // entry functions set later does.
    connect(ui->BTN_OK, &QPushButton::clicked, this, &TFE_User::BTN_OKClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BTN_Test, &QPushButton::clicked, this, &TFE_User::BTN_TestClick);
    connect(ui->BTN_ChangePW, &QPushButton::clicked, this, &TFE_User::BTN_ChangePWClick);
    connect(ui->cxPageControl1, &QTabWidget::currentChanged, this, &TFE_User::cxPageControl1Change);
    connect(ui->cb_AuthenticationType, &QComboBox::currentIndexChanged, this,
            &TFE_User::cb_AuthenticationTypePropertiesChange);
    connect(ui->CB_ShowPassword, &QCheckBox::toggled, this, &TFE_User::CB_ShowPasswordClick);
    connect(ui->CB_FromToday, &QCheckBox::toggled, this, &TFE_User::SE_PWChangeTermPropertiesChange);
    connect(ui->SE_PWChangeTerm, &QSpinBox::valueChanged, this, &TFE_User::SE_PWChangeTermPropertiesChange);
    connect(ui->EB_eMail_To, &QLineEdit::textChanged, this, &TFE_User::EB_eMail_ToPropertiesChange);
    SetEditMode(TUserEditMode::em_New);
}

// Defined here because the header only forward-declares Ui::FE_User and TUserObj, and unique_ptr
// needs the complete types to delete them.
TFE_User::~TFE_User() = default;

void TFE_User::SetEditMode(TUserEditMode Value) {
    FEditMode = Value;
    // Every mode other than em_New gets the edit title, em_Reg included.
    setWindowTitle(Value == TUserEditMode::em_New ? QStringLiteral("Add Manager")
                                                  : QStringLiteral("Manager Info Edit.."));
}

void TFE_User::SetUserInfo(TUserObj* Value) {
    // Only the pointer is kept, and a save writes through it, so the operator must stay alive as
    // long as the form uses it.
    FUserInfo = Value;
    SetEditMode(Value != nullptr && Value->UserKey != -1 ? TUserEditMode::em_Edit : TUserEditMode::em_New);
}

// Today as the day number in which PWChangeDate is kept; DayNumberToDate turns it back. The date
// comes from the context rather than from the system directly.
int TFE_User::TodayNumber() const {
    return static_cast<int>(DateToDayNumber(FContext.Today()));
}

// ---- handlers

void TFE_User::cxPageControl1Change() {
    ui->BTN_Test->setVisible(ui->cxPageControl1->currentIndex() == kMailPage);
}

void TFE_User::cb_AuthenticationTypePropertiesChange() {
    // Only index 0 locks the account and password boxes; an empty selection (-1) leaves them
    // enabled.
    const bool login = ui->cb_AuthenticationType->currentIndex() != kAuthNone;
    ui->EB_Account->setEnabled(login);
    ui->EB_Password->setEnabled(login);
}

void TFE_User::CB_ShowPasswordClick() {
    ui->EB_Password->setEchoMode(ui->CB_ShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TFE_User::SE_PWChangeTermPropertiesChange() {
    const int term = ui->SE_PWChangeTerm->value();
    ui->La_NextTime->setVisible(term > 0);
    // The term counts from today when the box is ticked or no operator is set, otherwise from the
    // last password change. With a term of 30 and a change 10 days ago, the label shows the day 20
    // days from now, or 30 days from now once the box is ticked. A term of 0 hides the label.
    QDate from = FContext.Today();
    if (!ui->CB_FromToday->isChecked() && FUserInfo != nullptr) {
        from = DayNumberToDate(FUserInfo->PWChangeDate);
    }
    ui->La_NextTime->setText(QStringLiteral("(Next time : ") +
                             from.addDays(term).toString(QStringLiteral("yyyy.MM.dd")) + QStringLiteral(")"));
}

void TFE_User::EB_eMail_ToPropertiesChange() {
    // The line edit accepts no more than maxLength characters, so reaching that length is the sign
    // that further input is being cut.
    ui->La_MaxLen->setVisible(ui->EB_eMail_To->text().size() >= ui->EB_eMail_To->maxLength());
}

void TFE_User::BTN_ChangePWClick() {
    if (FContext.Users != nullptr && FContext.Site != nullptr && FContext.ChangePW(*FContext.Users)) {
        FContext.Site->SaveUserPassword(FUserInfo);
    }
}

// ---- mail settings

void TFE_User::ClearMailSettings() {
    // Members and widgets are reset together because MailSettingsChanged compares one with the
    // other.
    SMTPAccount.clear();
    FStoredMailPassword.clear();
    SMTPServer.clear();
    SMTPPort = kDefaultSMTPPort;
    // The marker is -2 while an empty combo box reports -1. The two therefore differ, and an
    // operator without a mail row counts as changed even when nobody touched the page.
    Authentication = kNoMailRow;
    AttackAlarm = false;
    DeviceAlarm = false;
    FMailRowExists = false;
    ui->EB_Account->clear();
    ui->EB_Password->clear();
    ui->EB_Password->setPlaceholderText(QString());
    ui->EB_SMTPServer->clear();
    ui->SE_SMTPPort->setValue(kDefaultSMTPPort);
    ui->cb_AuthenticationType->setCurrentIndex(-1);
    ui->CB_AttackAlarm->setChecked(false);
    ui->cb_DeviceAlarm->setChecked(false);
}

void TFE_User::LoadMailSettings() {
    // Clearing first means that each early return below leaves defaults on the page and not the
    // values of an operator loaded before.
    ClearMailSettings();
    FMailSend = false;
    if (FUserInfo == nullptr || FContext.Sessions == nullptr) {
        return;
    }
    TKroQuery q(FContext.Sessions->Server(), QStringLiteral("read an operator's alert mail"));
    if (!q.Prepare(QStringLiteral("Select * FROM Manager2\r\nWHERE UserIDX=:pUserIDX")) ||
        !q.Bind(QStringLiteral("pUserIDX"), FUserInfo->UserKey) || !q.Exec()) {
        Log(QStringLiteral("LoadMailSettings"), q.LastError());
        FContext.ShowError(QStringLiteral("Error"),
                           QStringLiteral("The alert mail settings could not be read: ") + q.LastError());
        return;
    }
    // No row is a normal case and no error: the cleared values stay, with Authentication at
    // kNoMailRow.
    if (!q.Next()) {
        return;
    }
    FMailRowExists = true;
    SMTPAccount = q.Value(QStringLiteral("MailAccount")).toString();
    // Kept in opened form so that a save can seal it again when nothing new is typed; WriteRows
    // does the sealing.
    FStoredMailPassword = OpenSecret(*FContext.Sessions, q.Value(QStringLiteral("MailPassword")).toString());
    SMTPServer = q.Value(QStringLiteral("SMTPServer")).toString();
    SMTPPort = q.Value(QStringLiteral("SMTPPort")).toInt();
    Authentication = q.Value(QStringLiteral("Authentication")).toInt();
    // The column names are spelled "Alram" in the table, and the statements must use that
    // spelling. Only the value 1 means on.
    DeviceAlarm = q.Value(QStringLiteral("DeviceAlram")).toInt() == 1;
    AttackAlarm = q.Value(QStringLiteral("AttackAlram")).toInt() == 1;
    ui->EB_Account->setText(SMTPAccount);
    // The stored password stays where it is: the box shows only what is typed now.
    ui->EB_Password->clear();
    ui->EB_Password->setPlaceholderText(FStoredMailPassword.isEmpty() ? QString() : QStringLiteral("(unchanged)"));
    ui->EB_SMTPServer->setText(SMTPServer);
    // A stored port of 0 is shown as 25 while SMTPPort keeps 0, so MailSettingsChanged reports a
    // difference and the next save writes 25.
    ui->SE_SMTPPort->setValue(SMTPPort == 0 ? kDefaultSMTPPort : SMTPPort);
    // A stored value with no entry in the box becomes an empty selection. The member keeps the
    // stored number, so such a row also counts as changed.
    ui->cb_AuthenticationType->setCurrentIndex(
        Authentication >= 0 && Authentication < ui->cb_AuthenticationType->count() ? Authentication : -1);
    ui->CB_AttackAlarm->setChecked(AttackAlarm);
    ui->cb_DeviceAlarm->setChecked(DeviceAlarm);
    FMailSend = AttackAlarm || DeviceAlarm;
}

QString TFE_User::MailPasswordToStore() const {
    // Blanks around the password are dropped, and a box with nothing but blanks means "keep the
    // stored one". Emptying the box therefore does not remove a stored password.
    const QString typed = ui->EB_Password->text().trimmed();
    return typed.isEmpty() ? FStoredMailPassword : typed;
}

bool TFE_User::MailSettingsChanged() const {
    if (FUserInfo == nullptr) {
        return true;
    }
    // Must run before SaveManager, which copies the form into the operator and refreshes these
    // members; afterwards both sides would be equal.
    return ui->CB_AttackAlarm->isChecked() != AttackAlarm || ui->cb_DeviceAlarm->isChecked() != DeviceAlarm ||
           ui->EB_eMail_From->text().trimmed() != FUserInfo->eMail_From ||
           ui->EB_eMail_To->text().trimmed() != FUserInfo->eMail_To ||
           ui->EB_SMTPServer->text().trimmed() != SMTPServer || ui->SE_SMTPPort->value() != SMTPPort ||
           ui->cb_AuthenticationType->currentIndex() != Authentication ||
           ui->EB_Account->text().trimmed() != SMTPAccount || MailPasswordToStore() != FStoredMailPassword;
}

// Reads the widgets and not the saved members, so settings can be tested before they are saved. An
// empty password box falls back to the stored password, and an empty authentication selection is
// written as "None".
QString TFE_User::MailTestSettings() const {
    const int auth = ui->cb_AuthenticationType->currentIndex();
    TMailTestFields fields;
    fields.From = ui->EB_eMail_From->text().trimmed();
    fields.To = ui->EB_eMail_To->text().trimmed();
    fields.Server = ui->EB_SMTPServer->text().trimmed();
    fields.Port = ui->SE_SMTPPort->value();
    fields.Authentication = auth < 0 ? QStringLiteral("None") : ui->cb_AuthenticationType->currentText();
    fields.Account = ui->EB_Account->text().trimmed();
    fields.Password = MailPasswordToStore();
    return TMailTestSettings::Write(fields);
}

bool TFE_User::ValidateMailSettings(const TMailTestSettings& Settings) {
    const QStringList missing = Settings.Missing();
    if (missing.isEmpty()) {
        return true;
    }
    FContext.ShowInfo(QStringLiteral("Mail Test"), QStringLiteral("Invalid setting data.\r   (") +
                                                       missing.join(QLatin1Char('/')) + QStringLiteral(")"));
    return false;
}

void TFE_User::BTN_TestClick() {
    // The text is built once, and the same text is checked and then sent, so the test uses exactly
    // what was validated.
    const QString settings = MailTestSettings();
    if (!ValidateMailSettings(TMailTestSettings(settings))) {
        return;
    }
    FContext.MailSendTest(settings);
}

// ---- save

bool TFE_User::ValidateInput() {
    // Doubles as the result: it stays empty as long as the input is valid. When name and ID are
    // both missing, the ID message replaces the one for the name.
    QString message;
    if (ui->EB_Name->text().trimmed().isEmpty()) {
        message = QStringLiteral("Please, Input Name.");
    }
    const QString id = ui->EB_ID->text().trimmed();
    if (id.isEmpty()) {
        message = QStringLiteral("Please, Input ID.");
    }
    // The lookup runs only if the boxes passed and there is a session to ask.
    if (message.isEmpty() && FContext.Sessions != nullptr) {
        const bool isNew = FEditMode == TUserEditMode::em_New;
        TKroQuery q(FContext.Sessions->Server(), QStringLiteral("look for an operator ID"));
        // When editing, the operator's own row is left out of the search; otherwise his unchanged
        // ID would be reported as taken.
        const QString sql = isNew ? QStringLiteral("SELECT UserIDX FROM Manager\r\nWHERE (IDKey =:pIDKey)")
                                  : QStringLiteral("SELECT UserIDX FROM Manager\r\nWHERE (USERIDX <> :pUSERIDX) AND "
                                                   "(IDKey =:pIDKey)");
        // IDKey is compared with the ID in upper case, so "kim" is refused when "KIM" exists. A
        // lookup that fails also blocks the save, since the ID could not be shown to be free.
        if (!q.Prepare(sql) || !q.Bind(QStringLiteral("pIDKey"), id.toUpper()) ||
            (!isNew && !q.Bind(QStringLiteral("pUSERIDX"), FUserInfo != nullptr ? FUserInfo->UserKey : -1)) ||
            !q.Exec()) {
            Log(QStringLiteral("ValidateInput"), q.LastError());
            message = QStringLiteral("The operator IDs could not be read: ") + q.LastError();
        } else if (q.Next()) {
            message = QStringLiteral("ID (") + id + QStringLiteral(") is already registered.");
        }
    }
    if (message.isEmpty()) {
        return true;
    }
    FContext.ShowError(QStringLiteral("Error"), message);
    return false;
}

void TFE_User::FormToUser() {
    if (FUserInfo == nullptr) {
        return;
    }
    FUserInfo->UserID = ui->EB_ID->text().trimmed();
    FUserInfo->UserName = ui->EB_Name->text().trimmed();
    FUserInfo->PhoneNo = ui->EB_Phone->text().trimmed();
    FUserInfo->eMail_From = ui->EB_eMail_From->text().trimmed();
    FUserInfo->eMail_To = ui->EB_eMail_To->text().trimmed();
    FUserInfo->Descript = ui->EB_Description->toPlainText().trimmed();
    // The level is the index in the box, so the order of its entries is part of the stored data.
    FUserInfo->Level = ui->CB_UserLevel->currentIndex();
    // Without the tick the last change date stays as it is, and a new term counts from that date.
    if (ui->CB_FromToday->isChecked()) {
        FUserInfo->PWChangeDate = TodayNumber();
    }
    FUserInfo->PWChangeTerm = ui->SE_PWChangeTerm->value();
}

// FormToUser must have filled the operator, and a session must exist, as both are dereferenced at
// once. The account request goes first, so a refusal leaves the mail row and the device rows
// untouched. On failure the reason is in Error, and the caller shows it.
bool TFE_User::WriteRows(int Key, QString* Error) {
    TKroDatabase& db = FContext.Sessions->Server();
    const bool isNew = FEditMode == TUserEditMode::em_New;
    const TUserObj& u = *FUserInfo;
    // The operator's own row is the server's to write: it checks this session's right to it and signs it.
    TAccountRequest account;
    account.Kind = isNew ? arkAdd : arkEdit;
    // The request carries the key unsigned, so the -1 of an operator without a key must not get
    // here; SaveManager passes a freshly issued key for a new one.
    account.Key = static_cast<std::uint32_t>(Key);
    account.UserID = u.UserID;
    account.UserName = u.UserName;
    account.PhoneNo = u.PhoneNo;
    // The account carries only the receiving address; the sender address goes into the mail row
    // below.
    account.EMail = u.eMail_To;
    account.Descript = u.Descript;
    account.PowerLevel = u.Level;
    account.PWChangeDate = u.PWChangeDate;
    account.PWChangeTerm = u.PWChangeTerm;
    // An edit sends no password; EditManager disables both password boxes.
    if (isNew) {
        account.Password = ui->EB_PW->text();
    }
    // Refused as the server refuses a text too long for its column: the frame would carry it cut.
    const std::int32_t outcome = AccountTextsFit(account) ? FContext.SaveAccount(account) : arrInvalid;
    if (outcome != arrStored) {
        *Error = AccountResultText(outcome);
        return false;
    }
    const int auth = ui->cb_AuthenticationType->currentIndex();
    // One list serves both statements. Each name is the column name with a leading p, so a column
    // added to kMailFields needs its entry here too. pUserIDX selects the row in the update and
    // fills the column in the insert.
    const TParams mail{{QStringLiteral("pUserIDX"), Key},
                       {QStringLiteral("peMail_From"), u.eMail_From},
                       {QStringLiteral("peMail_To"), u.eMail_To},
                       {QStringLiteral("pSMTPServer"), ui->EB_SMTPServer->text().trimmed()},
                       {QStringLiteral("pSMTPPort"), ui->SE_SMTPPort->value()},
                       {QStringLiteral("pAuthentication"), auth},
                       {QStringLiteral("pMailAccount"), ui->EB_Account->text().trimmed()},
                       {QStringLiteral("pMailPassword"), SealSecret(*FContext.Sessions, MailPasswordToStore())},
                       {QStringLiteral("pAttackAlram"), ui->CB_AttackAlarm->isChecked() ? 1 : 0},
                       {QStringLiteral("pDeviceAlram"), ui->cb_DeviceAlarm->isChecked() ? 1 : 0}};
    const QString where = QStringLiteral("WHERE UserIDX = :pUserIDX");

    // Holds the Manager2 and Device statements together; the account request above has already
    // been answered when it opens.
    TKroTransaction tx(db);
    if (!tx.Active()) {
        *Error = tx.LastError();
        return false;
    }
    // Stays 0 for a new operator, whose update is skipped, and so leads to the insert. For an edit
    // it is the number of rows updated: 1 skips the insert, 0 means there was no row to change.
    int rows = 0;
    if (!isNew && !Run(db, QStringLiteral("change an operator's alert mail"),
                       UpdateSql(QStringLiteral("Manager2"), kMailFields, where), mail, Error, &rows)) {
        return false;
    }
    // A new operator, or one listed before his alert mail was ever set, has no row yet.
    if (rows == 0 &&
        !Run(db, QStringLiteral("add an operator's alert mail"),
             InsertSql(QStringLiteral("Manager2"), QStringLiteral("UserIDX, ") + kMailFields), mail, Error)) {
        return false;
    }
    // Devices keep a copy of the phone number beside each of their two manager slots. For slot 1
    // the statement sets SMS1 where Manager1 is this key. A new operator has a fresh key that is
    // not yet assigned to devices, so the step is left out.
    if (!isNew) {
        for (const char* slot : {"1", "2"}) {
            const QString n = QLatin1String(slot);
            const QString sql =
                QStringLiteral("UPDATE Device SET SMS%1 = :pSMS%1\r\nWHERE Manager%1= :pManager%1").arg(n);
            if (!Run(db, QStringLiteral("rewrite the managers' phone numbers"), sql,
                     {{QStringLiteral("pSMS") + n, u.PhoneNo}, {QStringLiteral("pManager") + n, Key}}, Error)) {
                return false;
            }
        }
    }
    if (!tx.Commit()) {
        *Error = tx.LastError();
        return false;
    }
    return true;
}

int TFE_User::SaveManager(bool Changed) {
    if (FUserInfo == nullptr || !FContext.Ready()) {
        return -1;
    }
    // Serves twice: to restore the operator after a failure, and to find out below whether general
    // data changed.
    const TUserObj before = *FUserInfo;
    const bool isNew = FEditMode == TUserEditMode::em_New;
    // The way out of each failure after FormToUser: the operator gets his old values back, so the
    // object in the list does not keep input that was refused.
    const auto fail = [&](const QString& Text) {
        *FUserInfo = before;
        Log(QStringLiteral("SaveManager"), Text);
        FContext.ShowError(QStringLiteral("Error"), Text);
        return -1;
    };
    // Counted before FormToUser writes the new level into the operator, so that he is still
    // included under his old one.
    const int admins = FContext.Users->CountAdmins();
    FormToUser();
    // With one administrator, lowering his level is refused; with two, it goes through. The form
    // also locks the level box, but this check does not depend on it.
    if (!isNew && before.IsAdmin() && !FUserInfo->IsAdmin() && admins <= 1) {
        return fail(QStringLiteral("The only administrator cannot lower his level."));
    }
    // The term of a new operator starts today, whether or not the "from today" box is ticked.
    if (isNew) {
        FUserInfo->PWChangeDate = TodayNumber();
    }
    int key = FUserInfo->UserKey;
    if (isNew) {
        // Asked before anything is written, and without holding a lock.
        QString error;
        const std::optional<std::int32_t> next = FContext.NextUserKey(&error);
        if (!next) {
            return fail(QStringLiteral("No operator key came from the server: ") + error);
        }
        key = *next;
    }
    QString error;
    if (!WriteRows(key, &error)) {
        return fail(QStringLiteral("The operator could not be saved: ") + error);
    }
    // Set only now, so a new operator whose save failed still has the key -1 and can be tried
    // again as new.
    FUserInfo->UserKey = key;
    // From here on the members mirror what was written and form the new baseline for
    // MailSettingsChanged.
    FStoredMailPassword = MailPasswordToStore();
    SMTPServer = ui->EB_SMTPServer->text().trimmed();
    SMTPPort = ui->SE_SMTPPort->value();
    Authentication = ui->cb_AuthenticationType->currentIndex();
    SMTPAccount = ui->EB_Account->text().trimmed();
    AttackAlarm = ui->CB_AttackAlarm->isChecked();
    DeviceAlarm = ui->cb_DeviceAlarm->isChecked();
    FMailRowExists = true;

    // The server re-reads the account on the notice: a change of his level or name matters to it as much as one
    // of his mail settings.
    const bool generalChanged = before.UserID != FUserInfo->UserID || before.UserName != FUserInfo->UserName ||
                                before.PhoneNo != FUserInfo->PhoneNo || before.Level != FUserInfo->Level ||
                                before.PWChangeTerm != FUserInfo->PWChangeTerm ||
                                before.PWChangeDate != FUserInfo->PWChangeDate;
    // A change to the description alone is saved but sends no notice. Changed mail settings and
    // addresses arrive through the Changed argument.
    if (!isNew && !Changed && !generalChanged) {
        return key;
    }
    TSpoolMsg msg;
    msg.Code = cmdAccountChanged;
    msg.Value8 = isNew ? ckAdd : ckEdit;
    msg.Value12 = key;
    msg.Text = isNew ? QStringLiteral("Add") : QStringLiteral("Edited");
    // Posted after the commit, so a server that reads the rows on this notice finds the new
    // values. Without a link the save still stands and only the notice is lost.
    if (FContext.Link != nullptr) {
        FContext.Link->PostRequest(std::move(msg));
    } else {
        Log(QStringLiteral("SaveManager"), QStringLiteral("no server link: the account notice is dropped"));
    }
    return key;
}

void TFE_User::BTN_OKClick() {
    if (FUserInfo == nullptr || !ValidateInput()) {
        return;
    }
    const bool isNew = FEditMode == TUserEditMode::em_New;
    if (isNew) {
        // An account without a password could never log in.
        if (ui->EB_PW->text().isEmpty()) {
            FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Please, Input Password."));
            return;
        }
        // Compared and later sent exactly as typed, without trimming, unlike the other text boxes.
        if (ui->EB_PW->text() != ui->EB_PW02->text()) {
            FContext.ShowError(QString(), QStringLiteral("Password is different"));
            return;
        }
    }
    // Taken before the save, which overwrites the values it compares with.
    const bool changed = MailSettingsChanged();
    const int key = SaveManager(changed);
    // The dialog stays open after a failed save, with the input still in its boxes.
    if (key == -1) {
        return;
    }
    FUserInfo->UserKey = key;
    // The list takes over ownership and FOwned becomes empty, so FUserInfo is set to the pointer
    // that Add returns; NewManager hands that pointer to its caller.
    if (isNew && FOwned != nullptr) {
        FUserInfo = FContext.Users->Add(std::move(FOwned));
    }
    // Done for edits too, because a changed level alters the number of administrators as much as
    // an added operator does.
    FContext.Users->RecountAdmins();
    accept();
}

void TFE_User::AdoptNew(std::unique_ptr<TUserObj> Operator) {
    // Ownership is taken before the pointer is handed on. If the dialog is cancelled, the operator
    // is deleted together with the form.
    FOwned = std::move(Operator);
    SetUserInfo(FOwned.get());
}

// ---- entries

TUserObj* NewManager(QWidget* Owner, const TAdminContext& Context) {
    TFE_User form(Owner, Context);
    // A second copy, because the context inside the form is private and this function needs the
    // sessions, the date and Exec as well.
    TAdminContext c = Context;
    c.CompleteDefaults();
    auto fresh = std::make_unique<TUserObj>();
    // The key -1 is what makes SetUserInfo choose em_New.
    fresh->UserKey = -1;
    fresh->Level = kAdminLevel; // replaced on OK by the level box, which starts at "User"
    const int term = c.Sessions != nullptr ? c.Sessions->Options().PWChangeTerm : 0;
    fresh->PWChangeTerm = term;
    fresh->PWChangeDate = static_cast<int>(DateToDayNumber(c.Today()));
    form.AdoptNew(std::move(fresh));
    form.ui->CB_UserLevel->setCurrentIndex(0);
    form.ui->SE_PWChangeTerm->setValue(term);
    // Called directly because the spin box sends no signal when the value set equals the one it
    // already has, which would leave the date label unfilled.
    form.SE_PWChangeTermPropertiesChange();
    form.ClearMailSettings();
    form.SetTitle(QStringLiteral("New KRO Manager Registration."));
    form.SetComment(QString());
    // The mail page cannot be opened yet, but saving still adds a mail row with the cleared
    // values: port 25, both alarms 0, authentication -1. Loaded later, that -1 matches the empty
    // selection, unlike the -2 of an operator without a row.
    form.ui->cxPageControl1->setTabEnabled(kMailPage, false);
    if (c.Exec(form) != QDialog::Accepted) {
        return nullptr;
    }
    return form.UserInfo();
}

int EditManager(QWidget* Owner, const TAdminContext& Context, TUserObj* Operator, bool MailPageEnabled) {
    if (Operator == nullptr) {
        QApplication::beep();
        return -1;
    }
    TAdminContext c = Context;
    c.CompleteDefaults();
    TFE_User form(Owner, c);
    // Must come before LoadMailSettings, which takes the key for its query from this operator. The
    // operator himself is not changed until OK.
    form.SetUserInfo(Operator);
    form.ui->EB_ID->setText(Operator->UserID);
    form.ui->EB_Name->setText(Operator->UserName);
    form.ui->EB_eMail_From->setText(Operator->eMail_From);
    form.ui->EB_eMail_To->setText(Operator->eMail_To);
    form.ui->EB_Phone->setText(Operator->PhoneNo);
    form.ui->CB_UserLevel->setCurrentIndex(Operator->IsAdmin() ? 1 : 0);
    form.ui->EB_Description->setPlainText(Operator->Descript);
    form.ui->EB_PW->setEnabled(false);
    form.ui->EB_PW02->setEnabled(false);
    form.ui->cxPageControl1->setTabEnabled(kMailPage, MailPageEnabled);
    form.SetTitle(QStringLiteral("Edit KRO Manager Infomation."));
    form.SetComment(QStringLiteral("User Name : ") + Operator->UserName);
    // Only an administrator changes levels, and never so that no administrator is left.
    const bool admin = LoggedInIsAdmin(c.Users);
    // True for the one administrator left. His level box is then locked even for himself.
    const bool lastAdmin = Operator->IsAdmin() && c.Users != nullptr && c.Users->CountAdmins() <= 1;
    form.ui->CB_UserLevel->setEnabled(admin && !lastAdmin);
    // Another operator edits his own name, phone, mail and description: what a login reads is the administrator's.
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.ui->EB_ID, form.ui->SE_PWChangeTerm, form.ui->CB_FromToday}) {
        w->setEnabled(admin);
    }
    // Loads only the server, login and alarm settings; the two mail addresses belong to the
    // operator and were set above.
    form.LoadMailSettings();
    // A negative term is shown as 0, and OK then stores that 0.
    form.ui->SE_PWChangeTerm->setValue(Operator->PWChangeTerm < 0 ? 0 : Operator->PWChangeTerm);
    form.SE_PWChangeTermPropertiesChange();
    if (c.Exec(form) != QDialog::Accepted) {
        return -1;
    }
    return Operator->UserKey;
}

} // namespace kro::console
