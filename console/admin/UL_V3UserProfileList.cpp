/*
 * Keeps a modal list of SNMPv3 profiles in step with the database, the server and the console's
 * device list. LoadProfiles adds a row per profile not yet shown, with just its key in the hidden
 * first column, and RefreshRows then looks up each key in the device list and fills the visible
 * cells. The key column therefore ties a row to its record, and the handlers reach it through
 * ProfileAt. Button state is the permission check: UpdateButtons derives it from the login and the
 * row count, and the handlers test it again before acting. Deletion runs in the order database,
 * server notice, device list, row.
 */
#include "console/admin/UL_V3UserProfileList.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSessions.h"
#include "console/services/U_ConsoleServices.h"
#include "ui_UL_V3UserProfileList.h"

#include "common/CU_Cp949.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "common/db/KroQuery.h"

#include <QApplication>
#include <QStandardItemModel>

#include <array>
#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFL_V3UserProfileList");
constexpr int kHeaderHeight = 50;
constexpr int kClientWidth = 507;
constexpr int kClientHeight = 320;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

} // namespace

TFL_V3UserProfileList::TFL_V3UserProfileList(QWidget* Owner, TAdminContext Context)
    : TFM_BaseWin(Owner, kClientWidth, kClientHeight), ui(std::make_unique<Ui::FL_V3UserProfileList>()),
      FContext(std::move(Context)) {
    setObjectName(QStringLiteral("FL_V3UserProfileList"));
    setWindowTitle(QStringLiteral("  SNMP V3 User Profiles"));
    // Execute passes a context that is already complete, but a form can also be built directly.
    // Functions already set are left alone, so a second call changes nothing.
    FContext.CompleteDefaults();
    ui->setupUi(AddBody(kHeaderHeight));

    // The grid needs the tree view that setupUi has just created, and UpdateButtons below needs
    // the grid's model, so this order must stay.
    FGrid = std::make_unique<TAdminListGrid>(
        this, *ui->Tree_User,
        QStringList{QStringLiteral("ProfileIDX"), QStringLiteral("  User Name"),
                    QStringLiteral("Authentication Protocol"), QStringLiteral("Encryption Algorithm")},
        FContext.Sessions, [this] { Tree_UserFocusedNodeChanged(); }, [this] { Tree_UserDblClick(); });
    FModel = FGrid->Model();
    ui->Tree_User->setColumnWidth(Col_Name, 160);
    ui->Tree_User->setColumnWidth(Col_AuthProtocol, 160);
    connect(ui->BTN_New, &QPushButton::clicked, this, &TFL_V3UserProfileList::BTN_NewClick);
    connect(ui->BTN_Edit, &QPushButton::clicked, this, &TFL_V3UserProfileList::BTN_EditClick);
    connect(ui->BTN_Delete, &QPushButton::clicked, this, &TFL_V3UserProfileList::BTN_DeleteClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The device operations are looked up at the click, not here, and the local shared_ptr keeps
    // them alive while the editor is open. Without them the result is 0, which BTN_NewClick takes
    // as cancelled.
    NewProfile = [](QWidget* ListForm) {
        const std::shared_ptr<IDeviceOperations> ops = ConsoleServices().Operations;
        return ops ? ops->NewSNMPV3UserProfile(ListForm) : 0;
    };
    EditProfile = [](QWidget* ListForm, int ProfileIDX) {
        const std::shared_ptr<IDeviceOperations> ops = ConsoleServices().Operations;
        return ops ? ops->EditSNMPV3UserProfile(ListForm, ProfileIDX) : false;
    };
    UpdateButtons();
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TFL_V3UserProfileList::~TFL_V3UserProfileList() = default;

void TFL_V3UserProfileList::Execute(QWidget* Owner, const TAdminContext& Context) {
    ShowAdminList<TFL_V3UserProfileList>(Owner, Context, QStringLiteral("SNMP V3 User Profile List"),
                                         QStringLiteral("We will add, delete and correct user profile."));
}

// A value past the table is shown as its number instead of being read out of bounds: 2 gives
// "HMAC-SHA", 3 gives "Unknown (3)".
QString TFL_V3UserProfileList::AuthProtocolName(std::uint8_t Value) {
    static const std::array<const char*, 3> names{"None", "HMAC-MD5", "HMAC-SHA"};
    return Value < names.size() ? QLatin1String(names[Value]) : QStringLiteral("Unknown (%1)").arg(Value);
}

QString TFL_V3UserProfileList::EncrAlgorithmName(std::uint8_t Value) {
    static const std::array<const char*, 4> names{"None", "DES", "AES", "3DES"};
    return Value < names.size() ? QLatin1String(names[Value]) : QStringLiteral("Unknown (%1)").arg(Value);
}

void TFL_V3UserProfileList::FormShow() {
    LoadProfiles();
}

void TFL_V3UserProfileList::LoadProfiles() {
    FContext.LoadSNMPProfiles();
    // Without operators or a device list no rows are added. Rows already shown stay, and BTN_New
    // keeps its last state because UpdateButtons is not reached.
    if (FContext.Users == nullptr || FContext.Users->GetCount() == 0 || FContext.Devices == nullptr) {
        ui->BTN_Edit->setEnabled(false);
        ui->BTN_Delete->setEnabled(false);
        return;
    }
    for (const auto& record : FContext.Devices->Profiles()) {
        const QString index = QString::number(record->ProfileIDX);
        // Makes a repeated load add just the new profiles and leave existing rows in place. The
        // match is on the whole text, so key 1 is not mistaken for 12.
        if (!FModel->findItems(index, Qt::MatchExactly, Col_ProfileIDX).isEmpty()) {
            continue;
        }
        FGrid->AppendRow();
        FModel->item(FModel->rowCount() - 1, Col_ProfileIDX)->setText(index);
    }
    // Fills old and new rows alike, so a reload also shows changed records. The buttons come last
    // because they depend on the row count.
    RefreshRows();
    UpdateButtons();
}

void TFL_V3UserProfileList::RefreshRows() {
    for (int row = 0; row < FModel->rowCount(); ++row) {
        const std::shared_ptr<const TSNMPUserProfile> record =
            FContext.Devices != nullptr ? FContext.Devices->FindProfile(ProfileAt(row)) : nullptr;
        // The device list no longer has this key: the row stays, but its visible cells are emptied
        // so that no outdated values remain.
        if (!record) {
            for (int c = Col_Name; c < ColumnCount; ++c) {
                FModel->item(row, c)->setText(QString());
            }
            continue;
        }
        FModel->item(row, Col_Name)->setText(ReadCp949Field(record->UserName, sizeof record->UserName));
        FModel->item(row, Col_AuthProtocol)->setText(AuthProtocolName(record->AuthProtocol));
        FModel->item(row, Col_EncrAlgorithm)->setText(EncrAlgorithmName(record->EncrAlgorithm));
    }
}

// The three states build on one another, so the order matters: Delete reads New, and Edit reads
// Delete. An administrator with an empty list gets New on and the other two off.
void TFL_V3UserProfileList::UpdateButtons() {
    const bool admin = LoggedInIsAdmin(FContext.Users);
    ui->BTN_New->setEnabled(admin);
    ui->BTN_Delete->setEnabled(FModel->rowCount() > 0 && ui->BTN_New->isEnabled());
    ui->BTN_Edit->setEnabled(ui->BTN_Delete->isEnabled());
}

// The state does not depend on which row has the focus. Edit and Delete can be on with no row
// focused, which is why their handlers check the index themselves.
void TFL_V3UserProfileList::Tree_UserFocusedNodeChanged() {
    UpdateButtons();
}

// Goes through the Edit button's state, so a double click by someone who is not an administrator
// does nothing.
void TFL_V3UserProfileList::Tree_UserDblClick() {
    if (FocusedRow() >= 0 && ui->BTN_Edit->isEnabled()) {
        BTN_EditClick();
    }
}

// Returns -1 also for a key cell whose text is not a number. Callers treat a negative index as no
// profile.
int TFL_V3UserProfileList::ProfileAt(int Row) const {
    if (Row < 0 || Row >= FModel->rowCount()) {
        return -1;
    }
    bool ok = false;
    const int index = FModel->item(Row, Col_ProfileIDX)->text().toInt(&ok);
    return ok ? index : -1;
}

int TFL_V3UserProfileList::FocusedRow() const {
    return FGrid->FocusedRow();
}

void TFL_V3UserProfileList::FocusRow(int Row) {
    FGrid->FocusRow(Row, Col_Name);
}

// The handler is public and can be called without a click, so the button's state is checked here
// too.
void TFL_V3UserProfileList::BTN_NewClick() {
    if (!ui->BTN_New->isEnabled() || !NewProfile) {
        return;
    }
    if (NewProfile(this) > 0) {
        LoadProfiles();
        ui->Tree_User->viewport()->update();
    }
}

void TFL_V3UserProfileList::BTN_EditClick() {
    const int index = ProfileAt(FocusedRow());
    if (index < 0 || !ui->BTN_Edit->isEnabled() || !EditProfile) {
        return;
    }
    // The editor's result is not used: the rows are read again from the device list whether it was
    // confirmed or cancelled.
    EditProfile(this, index);
    RefreshRows();
}

void TFL_V3UserProfileList::BTN_DeleteClick() {
    const int row = FocusedRow();
    const int index = ProfileAt(row);
    if (index < 0 || !ui->BTN_Delete->isEnabled() || FContext.Sessions == nullptr) {
        return;
    }
    const QString name = FModel->item(row, Col_Name)->text();
    if (!FContext.AskYesNo(QStringLiteral("Delete ?"),
                           QStringLiteral("Do you really want to Delete User Profile?\r\r[") + name +
                               QStringLiteral("] "))) {
        return;
    }
    // The text outlives the query, which is destroyed at the end of the block, before the modal
    // error box opens.
    QString error;
    {
        TKroQuery q(FContext.Sessions->Server(), QStringLiteral("delete an SNMPv3 profile"));
        if (!q.Prepare(QStringLiteral("DELETE FROM SNMPUserProfile\r\nWHERE ProfileIDX=:pProfileIDX")) ||
            !q.Bind(QStringLiteral("pProfileIDX"), index) || !q.Exec()) {
            error = q.LastError();
        }
    }
    if (!error.isEmpty()) {
        Log(QStringLiteral("BTN_DeleteClick"), error);
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The profile could not be deleted: ") + error);
        return;
    }
    // The row is gone: now the server may drop the profile too.
    FContext.PostDeleted(cmdSendSNMPUserProfile, index, kClass + QStringLiteral(".BTN_DeleteClick"),
                         QStringLiteral("profile"));
    // Reached even when the notice was dropped for want of a link, since the database row is
    // already deleted by then.
    if (FContext.Devices != nullptr) {
        FContext.Devices->DeleteProfile(index);
    }
    FModel->removeRow(row);
    // Removing the focused row moves the focus while the model still counts that row, so the
    // buttons set by that signal can be out of date. After the last row goes, this call turns Edit
    // and Delete off.
    UpdateButtons();
}

} // namespace kro::console
