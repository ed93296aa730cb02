/*
 * Edits one SNMPv3 user profile and stores it in the database, the device list in memory and, by a
 * posted message, on the server. SetRecord keeps the record twice: FUnchanged stays as it came,
 * and FWorking follows the form. Every change of a field or password runs ReEvaluate, which lets
 * Collect copy the form into FWorking, chooses one message and decides whether OK is enabled.
 * BTN_OKClick writes the row before it touches the list or posts. The functions at the end run the
 * form modally and report the outcome.
 */
#include "console/devedit/UE_SNMPV3UserProfile.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "ui_UE_SNMPV3UserProfile.h"

#include "common/CU_Cp949.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"

#include <QApplication>
#include <QPushButton>

#include <cstring>
#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_SNMPV3UserProfile");
constexpr int kHeaderHeight = 55;
constexpr int kClientWidth = 420;
constexpr int kClientHeight = 270;
// The index in the algorithm box is also the value stored in the record, so this has to match the
// position of 3DES in that box.
constexpr std::uint8_t kEncr3DES = 3;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

// Counts bytes in code page 949, not characters, and both limits are included. A Hangul syllable
// takes two bytes there, so four of them count as 8.
bool PasswordLengthOk(const QString& Password) {
    const qsizetype bytes = StringToCp949(Password).size();
    return bytes >= kProfilePasswordMin && bytes <= kProfilePasswordMax;
}

} // namespace

// FThrottle is built from the member FContext, because the parameter has already been moved from.
// This needs FContext to be declared before FThrottle in the class.
TFE_SNMPV3UserProfile::TFE_SNMPV3UserProfile(QWidget* Owner, TDeviceEditorContext Context)
    : TFM_BaseWin(Owner, kClientWidth, kClientHeight), ui(std::make_unique<Ui::FE_SNMPV3UserProfile>()),
      FContext(std::move(Context)), FThrottle(FContext) {
    setObjectName(QStringLiteral("FE_SNMPV3UserProfile"));
    setWindowTitle(QStringLiteral("SNMP V3 Security Property"));
    // The defaults must be in place before the ReEvaluate at the end, which already uses the
    // sessions and users of the context.
    FContext.CompleteDefaults();
    SetHeaderHeight(kHeaderHeight);
    ui->setupUi(AddBody(kHeaderHeight));
    SetComment(QString());
    connect(ui->BTN_AuthPW, &QPushButton::clicked, this, [this] { BTN_AuthPWClick(true); });
    connect(ui->BTN_EncrPW, &QPushButton::clicked, this, [this] { BTN_AuthPWClick(false); });
    connect(ui->BTN_OK, &QPushButton::clicked, this, &TFE_SNMPV3UserProfile::BTN_OKClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->EB_UserName, &QLineEdit::textChanged, this, &TFE_SNMPV3UserProfile::ReEvaluate);
    connect(ui->CB_AuthProtocol, &QComboBox::currentIndexChanged, this, &TFE_SNMPV3UserProfile::ReEvaluate);
    connect(ui->CB_EncryptionAlgorithm, &QComboBox::currentIndexChanged, this, &TFE_SNMPV3UserProfile::ReEvaluate);
    TEnterKeyMover::Install(this);
    ReEvaluate();
}

TFE_SNMPV3UserProfile::~TFE_SNMPV3UserProfile() = default;

// A null Record starts a new profile from an empty record. A ProfileIDX of 0 in FUnchanged is what
// marks it as new for the name search and for the save.
void TFE_SNMPV3UserProfile::SetRecord(std::shared_ptr<const TSNMPUserProfile> Record) {
    FRecord = std::move(Record);
    FUnchanged = FRecord ? *FRecord : TSNMPUserProfile{};
    FWorking = FUnchanged;
    FAuthPW = ReadCp949Field(FUnchanged.AuthPW, sizeof FUnchanged.AuthPW);
    FEncrPW = ReadCp949Field(FUnchanged.EncrPW, sizeof FUnchanged.EncrPW);
    // Without the blockers each value set below would run ReEvaluate, with its database query, on
    // a half-filled form. The single call at the end does it once.
    const QSignalBlocker b1(ui->EB_UserName);
    const QSignalBlocker b2(ui->CB_AuthProtocol);
    const QSignalBlocker b3(ui->CB_EncryptionAlgorithm);
    ui->EB_UserName->setText(ReadCp949Field(FUnchanged.UserName, sizeof FUnchanged.UserName));
    // A stored value outside the box's range is shown as the first entry. A protocol of 7, for
    // example, becomes 0, which Collect then reports as a change against FUnchanged.
    ui->CB_AuthProtocol->setCurrentIndex(FUnchanged.AuthProtocol < 3 ? FUnchanged.AuthProtocol : 0);
    ui->CB_EncryptionAlgorithm->setCurrentIndex(FUnchanged.EncrAlgorithm < 4 ? FUnchanged.EncrAlgorithm : 0);
    ReEvaluate();
}

// Brings FWorking up to date with the form, sets which controls are enabled, and returns whether
// the record differs from FUnchanged. The comparison covers the bytes of the whole record,
// including those after the end of a text, so FWorking has to start as a copy of FUnchanged.
bool TFE_SNMPV3UserProfile::Collect() {
    WriteCp949Field(FWorking.UserName, sizeof FWorking.UserName, ui->EB_UserName->text().trimmed());
    const int auth = ui->CB_AuthProtocol->currentIndex();
    FWorking.AuthProtocol = static_cast<std::uint8_t>(auth < 0 ? 0 : auth);
    ui->BTN_AuthPW->setEnabled(auth != 0);
    // SNMPv3 has no encryption without authentication, so choosing none here resets and locks the
    // algorithm. The blocker stops that reset from calling ReEvaluate again from within itself.
    if (auth <= 0) {
        const QSignalBlocker block(ui->CB_EncryptionAlgorithm);
        ui->CB_EncryptionAlgorithm->setCurrentIndex(0);
        ui->CB_EncryptionAlgorithm->setEnabled(false);
    } else {
        ui->CB_EncryptionAlgorithm->setEnabled(true);
    }
    const int encr = ui->CB_EncryptionAlgorithm->currentIndex();
    FWorking.EncrAlgorithm = static_cast<std::uint8_t>(encr < 0 ? 0 : encr);
    ui->BTN_EncrPW->setEnabled(encr != 0);
    // The passwords are copied even while their protocol is off. A user who switches a protocol
    // off and on again in the form keeps the password; BTN_OKClick drops those not in use.
    WriteCp949Field(FWorking.AuthPW, sizeof FWorking.AuthPW, FAuthPW);
    WriteCp949Field(FWorking.EncrPW, sizeof FWorking.EncrPW, FEncrPW);
    return std::memcmp(&FWorking, &FUnchanged, sizeof FWorking) != 0;
}

// Collect has to come first, since the checks read the protocol and algorithm from FWorking. The
// first matching case gives the message, so 3DES with an empty password asks for the password
// before it is refused as unsupported. OK needs a changed record, no message and an administrator.
void TFE_SNMPV3UserProfile::ReEvaluate() {
    const bool changed = Collect();
    const QString name = ui->EB_UserName->text().trimmed();
    QString message;
    // Has three states: true for a name in use, false for a free one, and no value when the search
    // did not run or failed. The last state blocks saving too, so an unchecked name is not stored.
    std::optional<bool> taken;
    if (FContext.Admin.Sessions != nullptr && !name.isEmpty()) {
        TKroQuery q(FContext.Admin.Sessions->Server(), QStringLiteral("look for an SNMPv3 user name"));
        // An existing profile leaves its own row out of the search; otherwise its unchanged name
        // would be reported as taken.
        const bool isNew = FUnchanged.ProfileIDX == 0;
        const QString sql = isNew ? QStringLiteral("SELECT * FROM SNMPUserProfile\r\nWHERE (UserName=:pUserName)")
                                  : QStringLiteral("SELECT * FROM SNMPUserProfile\r\nWHERE (ProfileIDX <> "
                                                   ":pProfileIDX) AND (UserName=:pUserName)");
        // pProfileIDX exists only in the query for an existing profile, so it is bound only there.
        // The first step that fails ends the chain and its error is logged.
        if (q.Prepare(sql) && (isNew || q.Bind(QStringLiteral("pProfileIDX"), FUnchanged.ProfileIDX)) &&
            q.Bind(QStringLiteral("pUserName"), name) && q.Exec()) {
            taken = q.Next();
        } else {
            Log(QStringLiteral("ReEvaluate"), q.LastError());
        }
    }
    const bool auth = FWorking.AuthProtocol != 0;
    const bool encr = FWorking.EncrAlgorithm != 0;
    if (taken.value_or(false)) {
        message = QStringLiteral("Username is already registered.");
    } else if (name.isEmpty()) {
        message = QStringLiteral("Please enter security user name.");
    } else if (auth && FAuthPW.isEmpty()) {
        message = QStringLiteral("Please enter authentication password.");
    } else if (encr && FEncrPW.isEmpty()) {
        message = QStringLiteral("Please enter encryption password.");
    } else if (auth && !PasswordLengthOk(FAuthPW)) {
        message = QStringLiteral("The authentication password must hold %1 to %2 bytes.")
                      .arg(kProfilePasswordMin)
                      .arg(kProfilePasswordMax);
    } else if (encr && !PasswordLengthOk(FEncrPW)) {
        message = QStringLiteral("The encryption password must hold %1 to %2 bytes.")
                      .arg(kProfilePasswordMin)
                      .arg(kProfilePasswordMax);
    } else if (FWorking.EncrAlgorithm == kEncr3DES) {
        // Tested after the password checks, so this appears only once a password of valid length
        // has been entered.
        message = QStringLiteral("3DES is not supported: please choose DES or AES.");
    } else if (!taken.has_value()) {
        message = QStringLiteral("The user names could not be checked.");
    }
    ui->La_Msg->setText(message);
    // Only an administrator saves (the server refuses 1271 from other sessions too).
    ui->BTN_OK->setEnabled(changed && message.isEmpty() && LoggedInIsAdmin(FContext.Admin.Users));
}

QString TFE_SNMPV3UserProfile::PasswordText(bool Authentication) const {
    return Authentication ? FAuthPW : FEncrPW;
}

// Serves both password buttons. An answer equal to kNoPasswordChange leaves the password alone,
// while another answer replaces it, even an empty one. ReEvaluate is called by hand because the
// passwords have no field whose signal would do it.
void TFE_SNMPV3UserProfile::BTN_AuthPWClick(bool Authentication) {
    const QString prompt = Authentication ? QStringLiteral("  Authentication Protocol password.")
                                          : QStringLiteral("  Encryption Algorithm password.");
    const QString answer = FContext.AskSNMPv3Password(prompt, PasswordText(Authentication));
    if (answer != kNoPasswordChange) {
        (Authentication ? FAuthPW : FEncrPW) = answer;
    }
    ReEvaluate();
}

// Writes FWorking as a new row or over the existing one, and fills Error on failure. The caller
// must have checked that Sessions is not null. The parameters are bound by name, so one chain
// serves both statements despite their different order.
bool TFE_SNMPV3UserProfile::WriteRow(std::int32_t ProfileIDX, bool Insert, QString& Error) {
    TDMSessions& sessions = *FContext.Admin.Sessions;
    TKroQuery q(sessions.Server(),
                Insert ? QStringLiteral("add an SNMPv3 profile") : QStringLiteral("change an SNMPv3 profile"));
    const QString sql =
        Insert ? QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, AuthPW, "
                                "EncrAlgorithm, EncrPW)\r\nVALUES (:pProfileIDX, :pUserName, :pAuthProtocol, "
                                ":pAuthPW, :pEncrAlgorithm, :pEncrPW)")
               : QStringLiteral("UPDATE SNMPUserProfile SET UserName=:pUserName, AuthProtocol=:pAuthProtocol, "
                                "AuthPW=:pAuthPW, EncrAlgorithm=:pEncrAlgorithm, EncrPW=:pEncrPW\r\nWHERE "
                                "ProfileIDX = :pProfileIDX");
    // The passwords are read back from the fixed-size fields, so the row gets the same text as the
    // record in memory. They are sealed before they are bound; an empty one is stored as empty
    // text instead of being sealed.
    const QString authPW = ReadCp949Field(FWorking.AuthPW, sizeof FWorking.AuthPW);
    const QString encrPW = ReadCp949Field(FWorking.EncrPW, sizeof FWorking.EncrPW);
    const bool ok = q.Prepare(sql) && q.Bind(QStringLiteral("pProfileIDX"), ProfileIDX) &&
                    q.Bind(QStringLiteral("pUserName"), ReadCp949Field(FWorking.UserName, sizeof FWorking.UserName)) &&
                    q.Bind(QStringLiteral("pAuthProtocol"), FWorking.AuthProtocol) &&
                    q.Bind(QStringLiteral("pAuthPW"), authPW.isEmpty() ? QString() : SealSecret(sessions, authPW)) &&
                    q.Bind(QStringLiteral("pEncrAlgorithm"), FWorking.EncrAlgorithm) &&
                    q.Bind(QStringLiteral("pEncrPW"), encrPW.isEmpty() ? QString() : SealSecret(sessions, encrPW)) &&
                    q.Exec();
    if (!ok) {
        Error = q.LastError();
        return false;
    }
    // An UPDATE that matches no row still counts as executed, so the number of rows shows whether
    // the profile was deleted in the meantime.
    if (!Insert && q.NumRowsAffected() != 1) {
        Error = QStringLiteral("the profile's row is gone");
        return false;
    }
    return true;
}

// Evaluates once more because another session may have taken the name since the last change; the
// state of the OK button then carries the verdict. The list is changed and the message posted only
// after the row was written, so a failed write leaves both alone and keeps the form open.
void TFE_SNMPV3UserProfile::BTN_OKClick() {
    ReEvaluate();
    if (!ui->BTN_OK->isEnabled() || FContext.Admin.Sessions == nullptr || FContext.Admin.Devices == nullptr) {
        return;
    }
    // A disabled button means the protocol is off, so its password is wiped from the record. This
    // must follow ReEvaluate, because Collect fills the fields again from FAuthPW and FEncrPW.
    if (!ui->BTN_AuthPW->isEnabled()) {
        std::memset(FWorking.AuthPW, 0, sizeof FWorking.AuthPW);
    }
    if (!ui->BTN_EncrPW->isEnabled()) {
        std::memset(FWorking.EncrPW, 0, sizeof FWorking.EncrPW);
    }
    TDeviceList& devices = *FContext.Admin.Devices;
    const QString where = kClass + QStringLiteral(".BTN_OKClick");
    QString error;
    std::int32_t kind = ckEdit;
    if (FUnchanged.ProfileIDX != 0) {
        if (!WriteRow(FUnchanged.ProfileIDX, false, error)) {
            Log(QStringLiteral("BTN_OKClick"), error);
            FContext.Admin.ShowError(QStringLiteral(" Error "),
                                     QStringLiteral(" The profile could not be saved: ") + error);
            return;
        }
        FSaved = devices.ReplaceProfile(FWorking);
        // If ReplaceProfile returns nothing, the profile is added, so that the list has the saved
        // record in either case.
        if (!FSaved) {
            FSaved = devices.AddProfile(FWorking);
        }
    } else {
        kind = ckAdd;
        // The id is offered to the lambda, which puts it into the record and tries the INSERT; its
        // result tells WithNextID whether the row was written with that id.
        const std::optional<std::int32_t> id = FContext.WithNextID(
            nidProfile,
            [this, &error](std::int32_t ID) {
                FWorking.ProfileIDX = ID;
                return WriteRow(ID, true, error);
            },
            &error);
        if (!id) {
            // The id from the failed attempt is taken back. If it stayed, Collect would find a
            // difference from FUnchanged even with untouched fields.
            FWorking.ProfileIDX = 0;
            Log(QStringLiteral("BTN_OKClick"), error);
            FContext.Admin.ShowError(QStringLiteral(" Error "),
                                     QStringLiteral(" The profile could not be saved: ") + error);
            return;
        }
        FWorking.ProfileIDX = *id;
        FSaved = devices.AddProfile(FWorking);
    }
    // The message carries only the kind of change and the id, not the profile itself: a new
    // profile with id 7 is sent as ckAdd and 7.
    TSpoolMsg msg;
    msg.Code = cmdSendSNMPUserProfile;
    msg.Value8 = kind;
    msg.Value12 = FWorking.ProfileIDX;
    FContext.Post(std::move(msg), where);
    accept();
}

// ---- Entries

namespace {

// Returns the id of the saved profile, or 0 when the form was cancelled or has no saved record.
// The form completes its own copy of the context, so a second copy is completed here for running
// it.
int RunEditor(QWidget* Owner, const TDeviceEditorContext& Context, std::shared_ptr<const TSNMPUserProfile> Record,
              const QString& Title) {
    TFE_SNMPV3UserProfile form(Owner, Context);
    form.SetTitle(Title);
    form.SetRecord(std::move(Record));
    TDeviceEditorContext c = Context;
    c.CompleteDefaults();
    if (c.Admin.Exec(form) != QDialog::Accepted || !form.Saved()) {
        return 0;
    }
    return form.Saved()->ProfileIDX;
}

} // namespace

// The null record makes the form start a new profile. The result is its id, or 0 if none was
// created.
int NewSNMPV3UserProfile(QWidget* ListForm, const TDeviceEditorContext& Context) {
    return RunEditor(ListForm, Context, nullptr, QStringLiteral("SNMP V3 User Profile Creation."));
}

// Looks the profile up in the device list by its id. Without a list or a match it beeps and
// returns false, and no form is opened.
bool EditSNMPV3UserProfile(QWidget* ListForm, int ProfileIDX, const TDeviceEditorContext& Context) {
    std::shared_ptr<const TSNMPUserProfile> record =
        Context.Admin.Devices != nullptr ? Context.Admin.Devices->FindProfile(ProfileIDX) : nullptr;
    if (!record) {
        QApplication::beep();
        return false;
    }
    return RunEditor(ListForm, Context, std::move(record), QStringLiteral("Edit SNMP V3 User Profile.")) > 0;
}

// For callers that already hold the record, so there is no lookup. Its ProfileIDX should not be 0,
// since the form would then insert a new profile instead of changing one.
bool EditSNMPV3ProfileRecord(QWidget* Owner, std::shared_ptr<const TSNMPUserProfile> Record,
                             const TDeviceEditorContext& Context) {
    if (!Record) {
        QApplication::beep();
        return false;
    }
    return RunEditor(Owner, Context, std::move(Record), QStringLiteral("Edit SNMP V3 User Profile.")) > 0;
}

} // namespace kro::console
