/*
 * Lists the console's operators in a grid; an administrator may add, edit and delete them, while
 * anybody else may edit his own entry, and a password change is offered on one's own row alone.
 * The operator list shared through the context is the working copy: the database is read into it,
 * and a grid row holds a pointer to its entry there, from which its cells are filled. On showing,
 * the stored ID keys are brought up to date, the rows are loaded, and the buttons are then set for
 * the focused row. A deletion is sent to the server as a request; row and entry go once that
 * request is accepted.
 */
#include "console/admin/UL_UserList.h"

#include "console/admin/UE_User.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "ui_UL_UserList.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"

#include <QStandardItemModel>

#include <utility>
#include <vector>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFL_User");
constexpr int kHeaderHeight = 50;
// Item role under which a row's Col_UserIDX cell keeps the address of its TUserObj, apart from the
// visible text.
constexpr int kOperatorRole = Qt::UserRole + 1;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

} // namespace

TFL_User::TFL_User(QWidget* Owner, TAdminContext Context)
    : TFM_BaseWin(Owner, 600, 380), ui(std::make_unique<Ui::FL_User>()), FContext(std::move(Context)) {
    setObjectName(QStringLiteral("FL_User"));
    setWindowTitle(QStringLiteral("  KRO User List"));
    FContext.CompleteDefaults();
    ui->setupUi(AddBody(kHeaderHeight));

    // Has to follow setupUi, which creates Tree_User. The two callbacks lead back into this dialog
    // when the focus moves or a row is double-clicked.
    FGrid = std::make_unique<TAdminListGrid>(
        this, *ui->Tree_User,
        QStringList{QStringLiteral("UserIDX"), QStringLiteral("  ID"), QStringLiteral("  Name"),
                    QStringLiteral("  Phone No"), QStringLiteral(" eMail"), QStringLiteral("Level")},
        FContext.Sessions, [this] { Tree_UserFocusedNodeChanged(); }, [this] { Tree_UserDblClick(); });
    FModel = FGrid->Model();
    connect(ui->BTN_New, &QPushButton::clicked, this, &TFL_User::BTN_NewClick);
    connect(ui->BTN_Edit, &QPushButton::clicked, this, &TFL_User::BTN_EditClick);
    connect(ui->BTN_Delete, &QPushButton::clicked, this, &TFL_User::BTN_DeleteClick);
    connect(ui->BTN_ChangePW, &QPushButton::clicked, this, &TFL_User::BTN_ChangePWClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying the unique_ptr needs the complete Ui::FL_User type.
TFL_User::~TFL_User() = default;

// The button states set first are by right alone; the closing Tree_UserFocusedNodeChanged refines
// Edit and Delete for the focused row, so a non-administrator gets Edit back on his own entry. New
// is set nowhere else.
void TFL_User::FormShow() {
    const bool admin = LoggedInIsAdmin(FContext.Users);
    ui->BTN_New->setEnabled(admin);
    ui->BTN_Edit->setEnabled(admin);
    ui->BTN_Delete->setEnabled(admin);
    NormalizeIDKeys();
    LoadUsers(-1);
    Tree_UserFocusedNodeChanged();
}

// Keeps Manager.IDKey equal to the upper-case User_ID. An ID "op1" with the key "Op1" or NULL is
// rewritten to "OP1"; a row already holding "OP1" is left alone.
void TFL_User::NormalizeIDKeys() {
    if (!FContext.Ready()) {
        return;
    }
    TKroDatabase& db = FContext.Sessions->Server();
    TKroQuery q(db, QStringLiteral("read the operator IDs"));
    if (!q.Exec(QStringLiteral("SELECT UserIDX, User_ID, IDKey FROM Manager"))) {
        Log(QStringLiteral("NormalizeIDKeys"), q.LastError());
        return;
    }
    // Differing rows are gathered first, so that the SELECT is closed before the updates run on
    // the same database.
    std::vector<std::pair<int, QString>> stale;
    while (q.Next()) {
        const QString key = q.Value(1).toString().toUpper();
        if (q.Value(2).toString() != key) {
            stale.emplace_back(q.Value(0).toInt(), key);
        }
    }
    q.Close();
    TKroQuery u(db, QStringLiteral("store an operator's ID key"));
    // One failed update is logged and the loop goes on, leaving that key as it was until the next
    // showing.
    for (const auto& [index, key] : stale) {
        if (!u.Prepare(QStringLiteral("UPDATE Manager SET IDKey = :pIDKey\r\nWHERE UserIDX = :pUserIDX")) ||
            !u.Bind(QStringLiteral("pIDKey"), key) || !u.Bind(QStringLiteral("pUserIDX"), index) || !u.Exec()) {
            Log(QStringLiteral("NormalizeIDKeys"), u.LastError());
        }
    }
}

// Appends a row for each operator read: all of them for Key -1, otherwise the one with that
// UserIDX. Nothing is read while the shared list is empty.
void TFL_User::LoadUsers(int Key) {
    if (!FContext.Ready() || FContext.Users->GetCount() == 0) {
        ui->BTN_Edit->setEnabled(false);
        ui->BTN_Delete->setEnabled(false);
        return;
    }
    // The left join keeps operators without a Manager2 row; their mail addresses come back NULL
    // and read as empty text.
    TKroQuery q(FContext.Sessions->Server(), QStringLiteral("list the operators"));
    // Never the password hash: the server checks the passwords.
    QString sql = QStringLiteral("Select Manager.UserIDX, Manager.User_ID, Manager.UserName, Manager.PhoneNo, "
                                 "Manager.PWChangeDate, Manager.PWChangeTerm, Manager.PowerLevel, Manager.Descript, "
                                 "Manager2.eMail_FROM, Manager2.eMail_To FROM Manager \r\n"
                                 "LEFT JOIN Manager2 ON Manager.UserIDX = Manager2.UserIDX");
    if (Key != -1) {
        sql += QStringLiteral("\r\nWHERE Manager.UserIDX = :pUserIDX");
    }
    if (!q.Prepare(sql) || (Key != -1 && !q.Bind(QStringLiteral("pUserIDX"), Key)) || !q.Exec()) {
        Log(QStringLiteral("LoadUsers"), q.LastError());
        FContext.ShowError(QStringLiteral("Error"),
                           QStringLiteral("The operators could not be read: ") + q.LastError());
        return;
    }
    while (q.Next()) {
        const int key = q.Value(QStringLiteral("UserIDX")).toInt();
        // An operator already in the list is reused and his fields are not overwritten from the
        // database. Keeping the same object matters, since the logged-in operator is recognised by
        // his address.
        TUserObj* user = FContext.Users->FindByUserKey(key);
        if (user == nullptr) {
            auto fresh = std::make_unique<TUserObj>();
            fresh->UserKey = key;
            fresh->UserID = q.Value(QStringLiteral("User_ID")).toString();
            fresh->UserName = q.Value(QStringLiteral("UserName")).toString();
            fresh->PhoneNo = q.Value(QStringLiteral("PhoneNo")).toString();
            fresh->eMail_To = q.Value(QStringLiteral("eMail_To")).toString();
            fresh->eMail_From = q.Value(QStringLiteral("eMail_FROM")).toString();
            fresh->PWChangeDate = q.Value(QStringLiteral("PWChangeDate")).toInt();
            fresh->PWChangeTerm = q.Value(QStringLiteral("PWChangeTerm")).toInt();
            fresh->Level = q.Value(QStringLiteral("PowerLevel")).toInt();
            fresh->Descript = q.Value(QStringLiteral("Descript")).toString();
            // The console never holds another operator's password (the server checks them).
            user = FContext.Users->Add(std::move(fresh));
        }
        AddRow(user);
    }
    // The check for the last administrator relies on CountAdmins(), so the count is renewed after
    // the additions.
    FContext.Users->RecountAdmins();
}

void TFL_User::AddRow(TUserObj* Operator) {
    FGrid->AppendRow();
    const int row = FModel->rowCount() - 1;
    // Stored before ShowRow, which finds the operator through this value; until then OperatorAt
    // gives null for the new row. The row does not own the object, so the list must keep it as
    // long as the row exists.
    FModel->item(row, Col_UserIDX)
        ->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(Operator)), kOperatorRole);
    ShowRow(row);
}

// Refills the cells from the object in memory, without a query.
void TFL_User::ShowRow(int Row) {
    const TUserObj* u = OperatorAt(Row);
    if (u == nullptr) {
        return;
    }
    FModel->item(Row, Col_UserIDX)->setText(QString::number(u->UserKey));
    FModel->item(Row, Col_UserID)->setText(u->UserID);
    FModel->item(Row, Col_Name)->setText(u->UserName);
    FModel->item(Row, Col_PhoneNo)->setText(u->PhoneNo);
    FModel->item(Row, Col_Mail)->setText(u->eMail_To);
    FModel->item(Row, Col_Level)->setText(u->IsAdmin() ? QStringLiteral("Admin") : QStringLiteral("User"));
}

// Any row outside the model, such as -1, gives null.
TUserObj* TFL_User::OperatorAt(int Row) const {
    if (Row < 0 || Row >= FModel->rowCount()) {
        return nullptr;
    }
    return reinterpret_cast<TUserObj*>(FModel->item(Row, Col_UserIDX)->data(kOperatorRole).value<quintptr>());
}

int TFL_User::FocusedRow() const {
    return FGrid->FocusedRow();
}

TUserObj* TFL_User::FocusedOperator() const {
    return OperatorAt(FocusedRow());
}

void TFL_User::FocusRow(int Row) {
    FGrid->FocusRow(Row, Col_UserID);
}

void TFL_User::Tree_UserFocusedNodeChanged() {
    if (FModel->rowCount() == 0) {
        ui->BTN_Delete->setEnabled(false);
        ui->BTN_Edit->setEnabled(false);
        ui->BTN_ChangePW->setEnabled(false);
        return;
    }
    const TUserObj* focused = FocusedOperator();
    const TUserObj* me = FContext.Users != nullptr ? FContext.Users->LogInUser() : nullptr;
    const bool admin = LoggedInIsAdmin(FContext.Users);
    // The null test keeps "no focus" and "nobody logged in" from counting as a match.
    const bool own = focused != nullptr && focused == me;
    ui->BTN_ChangePW->setEnabled(own);
    // An administrator edits every account; anybody else his own entry (not what a login reads) and password.
    ui->BTN_Edit->setEnabled(focused != nullptr && (admin || own));
    bool canDelete = false;
    if (admin) {
        // With one administrator counted, his own row gives false, as 1 > 1 fails, while an
        // ordinary user's row gives true; with two, administrators can be deleted too.
        canDelete = (focused != nullptr && !focused->IsAdmin()) || FContext.Users->CountAdmins() > 1;
    }
    ui->BTN_Delete->setEnabled(canDelete);
}

// Follows the Edit button's state, so a double-click grants no more than the button does.
void TFL_User::Tree_UserDblClick() {
    if (FocusedOperator() != nullptr && ui->BTN_Edit->isEnabled()) {
        BTN_EditClick();
    }
}

void TFL_User::BTN_NewClick() {
    if (!LoggedInIsAdmin(FContext.Users)) {
        return;
    }
    TUserObj* fresh = NewManager(this, FContext);
    if (fresh == nullptr) {
        return;
    }
    AddRow(fresh);
    FocusRow(FModel->rowCount() - 1);
}

void TFL_User::BTN_EditClick() {
    const int row = FocusedRow();
    TUserObj* focused = OperatorAt(row);
    if (focused == nullptr || !ui->BTN_Edit->isEnabled()) {
        return;
    }
    // The last argument is true just for the operator's own entry, the case in which ChangePW is
    // enabled.
    EditManager(this, FContext, focused, ui->BTN_ChangePW->isEnabled());
    ShowRow(row);
    // The edit may have altered what the button states depend on.
    Tree_UserFocusedNodeChanged();
}

void TFL_User::BTN_DeleteClick() {
    const int row = FocusedRow();
    TUserObj* focused = OperatorAt(row);
    if (focused == nullptr || !FContext.Ready()) {
        return;
    }
    if (!LoggedInIsAdmin(FContext.Users)) {
        return;
    }
    // An ordinary operator passes whatever the count; an administrator needs at least two counted.
    if (focused->IsAdmin() && FContext.Users->CountAdmins() <= 1) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The only administrator cannot be deleted."));
        return;
    }
    if (!FContext.AskYesNo(QStringLiteral("Delete ?"), QStringLiteral("Do you want to Delete User ?\r\r[") +
                                                           focused->UserID + QStringLiteral("] ") +
                                                           focused->UserName)) {
        return;
    }
    const int key = focused->UserKey;
    // The server deletes the operator's rows when an administrator's session tells it: the consoles' database
    // account may not.
    if (!FContext.PostDeleted(cmdAccountChanged, key, kClass + QStringLiteral(".BTN_DeleteClick"),
                              QStringLiteral("account"))) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("The operator could not be deleted: the server "
                                                                   "did not take the request"));
        return;
    }
    // The row goes first because it holds the pointer. The list owns the object, so focused must
    // not be used after Remove; the recount then precedes the button update that reads it.
    FModel->removeRow(row);
    FContext.Users->Remove(focused);
    FContext.Users->RecountAdmins();
    Tree_UserFocusedNodeChanged();
}

void TFL_User::BTN_ChangePWClick() {
    if (FContext.Users == nullptr || FContext.Site == nullptr) {
        return;
    }
    // Works on the logged-in operator, not the focused one; the button is enabled only where both
    // are the same. Nothing is saved unless ChangePW returns true.
    if (FContext.ChangePW(*FContext.Users)) {
        FContext.Site->SaveUserPassword(FContext.Users->LogInUser());
    }
}

void ShowUserList(QWidget* Owner, const TAdminContext& Context) {
    ShowAdminList<TFL_User>(Owner, Context, QString(), QStringLiteral("We will add, delete and correct KRO User."));
}

} // namespace kro::console
