/*
 * Adds or edits one row of IP_USERS in a modal dialog. The free functions at the end check the
 * context, build a TFE_IPUser, fill it through its setters and return the user's code, or -1 when
 * nothing was saved. The code given to the editor chooses between an insert and an update. The
 * text setters keep the stored value beside what the box then shows, so that Save can tell an
 * operator's change from an alteration the box made itself. Save checks the name, writes the row,
 * refreshes the caller's list row when it has one and closes the dialog.
 */
#include "console/ipm/UE_IPUser.h"

#include "console/services/U_BoxCharset.h"

#include "console/ipm/UF_GroupTree.h"
#include "console/ipm/U_ChangedFields.h"
#include "console/ipm/U_IpmContext.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kro::console {
namespace {

constexpr int kIpUserGroups = 30;
// The box text that stands for the empty group name. SetGroupName puts it in the box and Save
// turns it back, so both have to compare against this same text.
const QString kRoot = QStringLiteral("Root");

} // namespace

// FPicker's initialiser reads FContext.Database. Members are initialised in the order the class
// declares them, so FContext has to stay declared ahead of FPicker.
TFE_IPUser::TFE_IPUser(QWidget* Owner, TIpmContext Context)
    : QDialog(Owner), FContext(Context.Filled()), FPicker(CreateGroupTree(this, FContext.Database)) {
    setObjectName(QStringLiteral("FE_IPUser"));
    setWindowTitle(QStringLiteral("IP User Info Edit.."));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    EB_Group = new QLineEdit(this);
    EB_Group->setReadOnly(true);
    BTN_Group = new QToolButton(this);
    BTN_Group->setArrowType(Qt::DownArrow);
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(EB_Group, 1);
    groupRow->addWidget(BTN_Group);
    form->addRow(QStringLiteral("Group"), groupRow);
    EB_Name = new QLineEdit(this);
    // The box cuts longer text without a word, also text given by setText. SetIpUserName therefore
    // reads the box back instead of assuming that it shows the whole name.
    EB_Name->setMaxLength(30);
    form->addRow(QStringLiteral("Name"), EB_Name);
    EB_Phone = new QLineEdit(this);
    form->addRow(QStringLiteral("Phone"), EB_Phone);
    EB_eMail = new QLineEdit(this);
    EB_eMail->setMaxLength(50);
    form->addRow(QStringLiteral("eMail"), EB_eMail);
    EB_Memo = new QPlainTextEdit(this);
    EB_Memo->setMaximumHeight(60);
    form->addRow(QStringLiteral("Description"), EB_Memo);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Assigned IPs"), this));
    TL_IPAddr = new QTreeWidget(this);
    TL_IPAddr->setHeaderLabels({QStringLiteral(" IP Address"), QStringLiteral(" MAC Address")});
    TL_IPAddr->setRootIsDecorated(false);
    layout->addWidget(TL_IPAddr, 1);
    BTN_OK = new QPushButton(QStringLiteral("&OK"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    // The button merely reflects the right to change. Save tests the same right again, so a call
    // that does not come from the button is refused too.
    BTN_OK->setEnabled(FContext.MayChange());
    connect(BTN_OK, &QPushButton::clicked, this, &TFE_IPUser::Save);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BTN_Group, &QToolButton::clicked, this, &TFE_IPUser::DropGroups);
    connect(FPicker, &TFM_GroupTree::CloseUp, this, &TFE_IPUser::GroupCloseUp);
    // QPlainTextEdit has no length limit of its own, so the text is cut here. setPlainText emits
    // textChanged again, but the second pass sees exactly 200 characters and stops there. The
    // connection is made before SetDescript can run, so a long stored description is already cut
    // when that setter reads the box back.
    connect(EB_Memo, &QPlainTextEdit::textChanged, this, [this] {
        if (EB_Memo->toPlainText().size() > 200) {
            EB_Memo->setPlainText(EB_Memo->toPlainText().left(200));
        }
    });
    UseConsoleCharset({EB_Group, EB_Name, EB_Phone, EB_eMail, EB_Memo});
    resize(400, 420);
}

void TFE_IPUser::SetEditMode(TEditMode Mode) {
    FEditMode = Mode;
    setWindowTitle(Mode == em_Edit ? QStringLiteral(" Edit IP User Info...")
                                   : QStringLiteral(" Register IP User Info..."));
}

// Code -1 means a user that is not stored yet, and any other value an existing row. The mode and
// the window title follow from it, so a caller wanting its own title must set it after this call.
void TFE_IPUser::SetIpUserCode(std::int64_t Code) {
    FIpUserCode = Code;
    SetEditMode(Code == -1 ? em_New : em_Edit);
}

// The pair holds the stored name and the name as shown. A stored name of 35 characters is shown as
// its first 30; if the operator leaves it alone, an edit still saves all 35, because the box
// equals what was shown.
void TFE_IPUser::SetIpUserName(const QString& Value) {
    EB_Name->setText(Value);
    FOpenedName = {Value, EB_Name->text()};
}
// An empty name is shown as "Root" but remembered as empty, so leaving the box alone is no change
// of group. FGroupName keeps the name as given, and DropGroups hands that to the picker.
void TFE_IPUser::SetGroupName(const QString& Value) {
    FGroupName = Value;
    EB_Group->setText(Value.isEmpty() ? kRoot : Value);
    // Root is stored as the empty name.
    FOpenedGroup = {Value == kRoot ? QString(QLatin1String("")) : Value, EB_Group->text()};
}
void TFE_IPUser::SetPhoneNo(const QString& Value) {
    EB_Phone->setText(Value);
    FOpenedPhone = {Value, EB_Phone->text()};
}
void TFE_IPUser::SetEMail(const QString& Value) {
    EB_eMail->setText(Value);
    FOpenedEMail = {Value, EB_eMail->text()};
}
// The box may alter the text in two ways: it is cut to 200 characters, and "\r\n" comes back from
// toPlainText as "\n". Reading the box back after setting it keeps either from counting as an
// edit.
void TFE_IPUser::SetDescript(const QString& Value) {
    EB_Memo->setPlainText(Value);
    FOpenedDescript = {Value, EB_Memo->toPlainText()};
}

void TFE_IPUser::AddAddress(const QString& IP, const QString& Mac) {
    auto* row = new QTreeWidgetItem(TL_IPAddr);
    row->setText(0, IP);
    row->setText(1, Mac);
}

void TFE_IPUser::DropGroups() {
    FPicker->LoadGroups(kIpUserGroups, FGroupName, FEditMode == em_New);
    FPicker->DropDown(EB_Group);
}

// Runs when the picker closes. Without a group name from it, the box and FParentCode keep their
// earlier values.
void TFE_IPUser::GroupCloseUp() {
    if (FPicker->GroupName().isEmpty()) {
        return;
    }
    EB_Group->setText(FPicker->GroupName());
    FParentCode = FPicker->GroupCode();
}

// Checks first, then writes. Each failure returns false before accept(), so the dialog stays open
// with the typed text and the operator can try again.
bool TFE_IPUser::Save() {
    if (!FContext.MayChange()) {
        return false;
    }
    const bool editing = FEditMode == em_Edit;
    // An edit keeps the stored value of a box the operator left as it was shown; a new user's texts are trimmed.
    const auto value = [editing](const TOpenedText& Opened, const QString& Box) {
        return editing ? Opened.Now(Box) : Box.trimmed();
    };
    const QString name = value(FOpenedName, EB_Name->text());
    QString group = value(FOpenedGroup, EB_Group->text());
    // A new user's box gives the text "Root", as does an edit that moves a user there from a named
    // group. An untouched root group already comes back as the stored empty name. The replacement
    // is an empty string and not a null QString.
    if (group == kRoot) {
        group = QString(QLatin1String(""));
    }
    // The name is trimmed just for this test. An edit may keep a stored name with outer spaces,
    // but a name of spaces alone is refused in both modes.
    if (name.trimmed().isEmpty()) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Please, Input Name."));
        return false;
    }
    TKroDatabase& db = *FContext.Database;
    TKroQuery find(db, QStringLiteral("look for an IP user of the name"));
    // A name has to be unique within its group, so the same name may stand in two groups. An edit
    // leaves its own code out of the search, or saving a user with its name unchanged would find
    // itself. That placeholder exists in the edit's statement alone, hence the conditional bind.
    // The chain stops at the first failing step, and LastError is shown for it.
    bool ok =
        find.Prepare(QStringLiteral("SELECT IpUserCode, IpUserName FROM IP_USERS\r\n") +
                     (editing ? QStringLiteral("WHERE (IpUserCode <> :pIpUserCode) AND (GROUPNAME=:pGROUPNAME) AND "
                                               "(IpUserName = :pIpUserName)")
                              : QStringLiteral("WHERE (GROUPNAME=:pGROUPNAME) and (IpUserName = :pIpUserName)"))) &&
        (!editing || find.Bind(QStringLiteral("pIpUserCode"), StoredValue(static_cast<qint64>(FIpUserCode)))) &&
        find.Bind(QStringLiteral("pGROUPNAME"), StoredValue(group)) &&
        find.Bind(QStringLiteral("pIpUserName"), StoredValue(name)) && find.Exec();
    if (!ok) {
        FContext.ShowError(QStringLiteral("Error"), find.LastError());
        return false;
    }
    if (find.Next()) {
        FContext.ShowError(QStringLiteral("registered."), name + QStringLiteral(" is already registered."));
        return false;
    }
    find.Close();
    std::int64_t code = FIpUserCode;
    if (!editing) {
        // The key is asked for after the name checks, so a blank or duplicate name uses none up.
        // Without a key nothing is written.
        const std::optional<std::int32_t> key = FContext.NextID(kIpUserKeyKind);
        if (!key) {
            FContext.ShowError(QStringLiteral("Error"), QStringLiteral("No new key came from the server."));
            return false;
        }
        code = *key;
    }
    const QString phone = value(FOpenedPhone, EB_Phone->text());
    const QString eMail = value(FOpenedEMail, EB_eMail->text());
    const QString descript = value(FOpenedDescript, EB_Memo->toPlainText());
    if (editing) {
        // Each field is given its stored value and its new one. If just the phone was retyped, the
        // other four pairs are equal. Anything but Written counts as a failure, including a
        // refusal because another operator changed the row, and its text names the user by the
        // stored name, not by the one just typed.
        TChangedFields fields;
        fields.Field(QStringLiteral("IpUserName"), FOpenedName.Stored, name);
        fields.Field(QStringLiteral("GROUPNAME"), FOpenedGroup.Stored, group);
        fields.Field(QStringLiteral("PHONE"), FOpenedPhone.Stored, phone);
        fields.Field(QStringLiteral("eMail"), FOpenedEMail.Stored, eMail);
        fields.Field(QStringLiteral("DESCRIPT"), FOpenedDescript.Stored, descript);
        QString error;
        const TChangedSave outcome = fields.Update(db, QStringLiteral("IP_USERS"),
                                                   {{QStringLiteral("IpUserCode"), static_cast<qint64>(code)}}, &error);
        if (outcome != TChangedSave::Written) {
            error = ChangedSaveText(outcome, QStringLiteral("the user ") + FOpenedName.Stored, error);
            WriteExceptionLog(LogError, QStringLiteral("TFE_IPUser.BTN_OKClick"), error);
            FContext.ShowError(QStringLiteral("Error"), error);
            return false;
        }
    } else {
        TKroQuery write(db, QStringLiteral("add an IP user"));
        ok = write.Prepare(QStringLiteral("INSERT INTO IP_USERS\r\n(IpUserCode, IpUserName, GROUPNAME, PHONE, "
                                          "eMail, DESCRIPT)\r\nVALUES (:pIpUserCode, :pIpUserName, :pGROUPNAME, "
                                          ":pPHONE, :peMail, :pDESCRIPT)")) &&
             write.Bind(QStringLiteral("pIpUserCode"), StoredValue(static_cast<qint64>(code))) &&
             write.Bind(QStringLiteral("pIpUserName"), StoredValue(name)) &&
             write.Bind(QStringLiteral("pGROUPNAME"), StoredValue(group)) &&
             write.Bind(QStringLiteral("pPHONE"), StoredValue(phone)) &&
             write.Bind(QStringLiteral("peMail"), StoredValue(eMail)) &&
             write.Bind(QStringLiteral("pDESCRIPT"), StoredValue(descript)) && write.Exec();
        if (!ok) {
            WriteExceptionLog(LogError, QStringLiteral("TFE_IPUser.BTN_OKClick"), write.LastError());
            FContext.ShowError(QStringLiteral("Error"), write.LastError());
            return false;
        }
    }
    // EditIPUser sets the node; EditIPUserData does not, so an edit started there touches no list
    // row. The row is updated after the database write has succeeded, so a failed save leaves the
    // list as it was. The index gives its model as const, hence the cast before setData.
    if (editing && FEditNode.isValid()) {
        auto* model = const_cast<QAbstractItemModel*>(FEditNode.model());
        const auto set = [&](int Column, const QVariant& Value) {
            model->setData(QModelIndex(FEditNode).siblingAtColumn(Column), Value);
        };
        set(0, name);
        set(9, QString());
        set(5, phone);
        set(6, eMail);
        set(7, descript);
    }
    // A new user's key has to be in place before the dialog closes, because the callers read
    // IpUserCode() once exec() returns. For a new user this also switches the editor to edit mode.
    SetIpUserCode(code);
    accept();
    return true;
}

std::int64_t NewIPUser(QWidget* Owner, const QString& GroupName, TIpmContext Context) {
    QString name;
    return NewIPUserForHost(Owner, GroupName, name, QString(), QString(), std::move(Context));
}

// UserName goes both ways: it fills the name box and receives the box's text afterwards, even when
// the dialog was cancelled. Callers must go by the returned code to know whether a user was added.
std::int64_t NewIPUserForHost(QWidget* Owner, const QString& GroupName, QString& UserName, const QString& IP,
                              const QString& Mac, TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return -1;
    }
    TFE_IPUser editor(Owner, *usable);
    editor.SetIpUserCode(-1);
    editor.SetGroupName(GroupName);
    editor.SetIpUserName(UserName);
    if (!IP.isEmpty() || !Mac.isEmpty()) {
        editor.AddAddress(IP, Mac);
    }
    const bool saved = editor.exec() == QDialog::Accepted;
    UserName = editor.EB_Name->text();
    return saved ? editor.IpUserCode() : -1;
}

std::int64_t EditIPUser(QWidget* Owner, const QModelIndex& UserRow, TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return -1;
    }
    const TIpmContext& filled = *usable;
    // Column 8 holds the user's code. A cell that is empty or not a number gives 0, not -1, so it
    // passes the test below and is left to the read by key to settle.
    const std::int64_t code = UserRow.isValid() ? UserRow.siblingAtColumn(8).data().toLongLong() : -1;
    if (code == -1 || !UserRow.isValid()) {
        filled.Beep();
        return -1;
    }
    // The stored row, read by its key: the list's row may be older than another operator's change, and a save held
    // to it would be refused until the list is read again.
    const TIpUserData stored = ReadIpUserData(*filled.Database, code);
    if (stored.IpUserCode == -1) {
        filled.ShowError(
            QStringLiteral("Error"),
            QStringLiteral("The user %1 no longer exists.").arg(UserRow.siblingAtColumn(0).data().toString()));
        return -1;
    }
    TFE_IPUser editor(Owner, filled);
    editor.SetIpUserCode(code);
    editor.SetIpUserName(stored.IpUserName);
    editor.SetGroupName(stored.GroupName);
    editor.SetPhoneNo(stored.PhoneNo);
    editor.SetEMail(stored.EMail);
    editor.SetDescript(stored.Descript);
    editor.AddAddress(UserRow.siblingAtColumn(1).data().toString(), UserRow.siblingAtColumn(2).data().toString());
    // The row itself carries one address and its child rows the others: a user with three
    // addresses has two children, which makes three AddAddress calls. The children are looked up
    // under column 0, whichever column UserRow points to.
    const QModelIndex first = UserRow.siblingAtColumn(0);
    for (int r = 0; r < UserRow.model()->rowCount(first); ++r) {
        const QModelIndex address = UserRow.model()->index(r, 0, first);
        editor.AddAddress(address.siblingAtColumn(1).data().toString(), address.siblingAtColumn(2).data().toString());
    }
    editor.SetEditNode(first);
    return editor.exec() == QDialog::Accepted ? editor.IpUserCode() : -1;
}

// Takes data the caller has already read, for instance through ReadIpUserData, and needs no list
// row. Save compares against these values, so they should be read shortly before the call. The
// address is for display and is not saved.
std::int64_t EditIPUserData(QWidget* Owner, const TIpUserData& Data, const QString& IP, const QString& Mac,
                            TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return -1;
    }
    const TIpmContext& filled = *usable;
    if (Data.IpUserCode == -1) {
        filled.Beep();
        return -1;
    }
    TFE_IPUser editor(Owner, filled);
    editor.SetIpUserCode(Data.IpUserCode);
    editor.setWindowTitle(QStringLiteral("IP User Info Edit.."));
    editor.SetIpUserName(Data.IpUserName);
    editor.SetGroupName(Data.GroupName);
    editor.SetPhoneNo(Data.PhoneNo);
    editor.SetEMail(Data.EMail);
    editor.SetDescript(Data.Descript);
    editor.AddAddress(IP, Mac);
    return editor.exec() == QDialog::Accepted ? editor.IpUserCode() : -1;
}

// A missing row and a failed read both return the data as constructed, whose code EditIPUser and
// EditIPUserData test for -1. A caller cannot tell the two apart; the failure is found in the log.
TIpUserData ReadIpUserData(TKroDatabase& Database, std::int64_t Code) {
    TIpUserData data;
    TKroQuery q(Database, QStringLiteral("read an IP user"));
    if (!q.Prepare(QStringLiteral("SELECT IPUserCode, IPUserName, GroupName, Phone, eMail, DESCRIPT  FROM IP_Users \r\n"
                                  "Where IPUserCode=:pIPUserCode")) ||
        !q.Bind(QStringLiteral("pIPUserCode"), static_cast<qint64>(Code)) || !q.Exec()) {
        WriteExceptionLog(LogError, QStringLiteral("TFE_MACIP.EditUserInfo1Click"), q.LastError());
        return data;
    }
    if (q.Next()) {
        data.IpUserCode = q.Value(0).toInt();
        data.IpUserName = q.Value(1).toString();
        data.GroupName = q.Value(2).toString();
        data.PhoneNo = q.Value(3).toString();
        data.EMail = q.Value(4).toString();
        data.Descript = q.Value(5).toString();
    }
    return data;
}

} // namespace kro::console
