/*
 * Registers or edits one IP/MAC host in a modal dialog and carries the result to the database and
 * to the list it came from. An Execute function creates the dialog, one Prepare function fills the
 * fields from a list row or the stored record, and ShowState copies the fields into the boxes.
 * Save then resolves the user, validates, and goes on to InsertHost or UpdateHost, which write the
 * store first and the list row after it. For an edit, FOpened and the FShown values remember the
 * host as it was opened, so that untouched values can be told from changed ones. A Prepare call
 * must come before the dialog is run.
 */
#include "console/ipm/UE_IPHost.h"

#include "console/services/U_BoxCharset.h"

#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_FindUser.h"
#include "console/ipm/U_HostRow.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

namespace kro::console {
namespace {

// The IP user's name, as the host's user name column holds it.
constexpr int kUserNameLength = 80;
// QPlainTextEdit has no length limit of its own, so the textChanged handler in Build enforces this
// one.
constexpr int kDescriptLength = 200;
const QString kNewTitle = QStringLiteral("New IP Address Reg...");

QString WithoutBlanks(const QString& Text) {
    return RemoveSpaces(Text);
}

} // namespace

// FStore is built from FContext.Database, so FContext must stay declared before FStore in the
// class, and the context must hold a database by then.
TFE_MACIP::TFE_MACIP(QWidget* Owner, TIpmContext Context, TMacIpUserHooks UserHooks)
    : TFM_BaseWin(Owner, 430, 470), FContext(Context.Filled()), FUserHooks(std::move(UserHooks)),
      FStore(*FContext.Database) {
    setObjectName(QStringLiteral("FE_MACIP"));
    setWindowTitle(QStringLiteral("IP/MAC Edit.."));
    // The address may be changed only in the registered-host list; other lists show the host they hold.
    FAddressEditable = Owner != nullptr && QByteArray(Owner->metaObject()->className()).endsWith("TFL_IPMgmt");
    // Each hook the caller left empty gets the console's own window, and a hook that was passed in
    // is kept. This has to be done before the dialog is used, since SearchUserByName and
    // FindUserClick call FindUser without testing it.
    if (!FUserHooks.NewUser) {
        FUserHooks.NewUser = [this](QWidget* Parent, const QString& Group, QString& Name, const QString& IP,
                                    const QString& Mac) {
            return NewIPUserForHost(Parent, Group, Name, IP, Mac, FContext);
        };
    }
    if (!FUserHooks.EditUser) {
        // The user is read from the database by code at the moment of editing, not taken from what
        // the boxes show.
        FUserHooks.EditUser = [this](QWidget* Parent, std::int64_t Code, const QString& IP, const QString& Mac) {
            return EditIPUserData(Parent, ReadIpUserData(*FContext.Database, Code), IP, Mac, FContext);
        };
    }
    if (!FUserHooks.FindUser) {
        FUserHooks.FindUser = [this](QWidget* Parent, const QString& Text) {
            return ShowFindUser(Parent, *FContext.Database, Text);
        };
    }
    Build();
}

TFE_MACIP::~TFE_MACIP() = default;

void TFE_MACIP::Build() {
    constexpr int kHeaderHeight = 50;
    SetHeaderHeight(kHeaderHeight);
    QWidget* body = AddBody(kHeaderHeight);
    auto* form = new QFormLayout(body);
    // Each call appends its row to the form at once, so the order of the calls is the order on
    // screen.
    const auto box = [&](const QString& Label, const QString& Name) {
        auto* e = new QLineEdit(body);
        e->setObjectName(Name);
        form->addRow(Label, e);
        return e;
    };
    EB_Device = box(QStringLiteral("Device"), QStringLiteral("EB_Device"));
    EB_VLAN = box(QStringLiteral("VLAN"), QStringLiteral("EB_VLAN"));
    EB_Port = box(QStringLiteral("Port"), QStringLiteral("EB_Port"));
    // These three are for display; WriteRow and InsertHost take device, VLAN and port from the
    // fields, not from the boxes.
    for (QLineEdit* shown : {EB_Device, EB_VLAN, EB_Port}) {
        shown->setEnabled(false);
    }
    EB_IP = new QLineEdit(body);
    EB_IP->setObjectName(QStringLiteral("EB_IP"));
    cb_DHCP = new QCheckBox(QStringLiteral("DHCP"), body);
    auto* ipRow = new QHBoxLayout;
    ipRow->addWidget(EB_IP, 1);
    ipRow->addWidget(cb_DHCP);
    form->addRow(QStringLiteral("IP"), ipRow);
    EB_Mac = box(QStringLiteral("MAC"), QStringLiteral("EB_Mac"));
    cb_DeviceType = new QComboBox(body);
    // Type t sits at index t - 1 and carries t as its data, so type 3 is at index 2. ShowState
    // selects by that index and HostFromBoxes reads the data, so both depend on this order.
    for (int t = 1; t <= kHostTypeCount; ++t) {
        cb_DeviceType->addItem(HostTypeIcon(FContext.Images, t), HostTypeName(t), t);
    }
    form->addRow(QStringLiteral("Host Type"), cb_DeviceType);
    EB_PhoneNo = box(QStringLiteral("Phone No"), QStringLiteral("EB_PhoneNo"));
    EB_UserGroup = box(QStringLiteral("Group"), QStringLiteral("EB_UserGroup"));
    EB_UserGroup->setEnabled(false);
    EB_UserName = new QLineEdit(body);
    EB_UserName->setMaxLength(kUserNameLength);
    BTN_FindUser = new QToolButton(body);
    BTN_FindUser->setText(QStringLiteral("..."));
    auto* menu = new QMenu(BTN_FindUser);
    MI_FindUser = menu->addAction(QStringLiteral("Find User"));
    menu->addSeparator();
    MI_RegisterUser = menu->addAction(QStringLiteral("Registering User"));
    MI_EditUser = menu->addAction(QStringLiteral("Edit User Info"));
    BTN_FindUser->setMenu(menu);
    // A click on the button itself searches at once; its arrow opens the menu.
    BTN_FindUser->setPopupMode(QToolButton::MenuButtonPopup);
    auto* userRow = new QHBoxLayout;
    userRow->addWidget(EB_UserName, 1);
    userRow->addWidget(BTN_FindUser);
    form->addRow(QStringLiteral("User"), userRow);
    EB_HostName = new QLineEdit(body);
    EB_HostName->setEnabled(false);
    BTN_HostName = new QPushButton(QStringLiteral("?"), body);
    BTN_HostName->setToolTip(QStringLiteral("Get HostName"));
    // Push buttons in a dialog are auto-default, so without this Enter could start a host name
    // lookup.
    BTN_HostName->setAutoDefault(false);
    auto* hostRow = new QHBoxLayout;
    hostRow->addWidget(EB_HostName, 1);
    hostRow->addWidget(BTN_HostName);
    form->addRow(QStringLiteral("Host Name"), hostRow);
    EB_WorkGroup = box(QStringLiteral("WorkGroup"), QStringLiteral("EB_WorkGroup"));
    EB_Descript = new QPlainTextEdit(body);
    EB_Descript->setMaximumHeight(70);
    form->addRow(QStringLiteral("Description"), EB_Descript);
    BTN_OK = new QPushButton(QStringLiteral("&OK"), body);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    form->addRow(buttons);

    connect(EB_Mac, &QLineEdit::editingFinished, this, &TFE_MACIP::MacExit);
    // The clicked signal comes from the operator alone. With toggled, the setChecked in ShowState
    // would also run DHCPClick and overwrite the address just shown.
    connect(cb_DHCP, &QCheckBox::clicked, this, &TFE_MACIP::DHCPClick);
    connect(BTN_OK, &QPushButton::clicked, this, &TFE_MACIP::Save);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BTN_HostName, &QPushButton::clicked, this, &TFE_MACIP::HostNameClick);
    connect(BTN_FindUser, &QToolButton::clicked, this, &TFE_MACIP::FindUserClick);
    connect(MI_FindUser, &QAction::triggered, this, &TFE_MACIP::FindUserClick);
    connect(MI_RegisterUser, &QAction::triggered, this, &TFE_MACIP::RegisterUserClick);
    connect(MI_EditUser, &QAction::triggered, this, &TFE_MACIP::EditUserClick);
    // Of 250 pasted characters the first 200 stay. Setting the text fires this signal again, but
    // the second pass finds 200 and ends.
    connect(EB_Descript, &QPlainTextEdit::textChanged, this, [this] {
        if (EB_Descript->toPlainText().size() > kDescriptLength) {
            EB_Descript->setPlainText(EB_Descript->toPlainText().left(kDescriptLength));
        }
    });
    EB_UserName->installEventFilter(this);
    UseConsoleCharset(
        {cb_DeviceType, EB_IP, EB_Mac, EB_UserGroup, EB_UserName, EB_HostName, EB_WorkGroup, EB_Descript});
}

// Enter in the user name box searches for the user. Returning true ends the event here; passed on,
// it would reach the dialog and could press its default button. A right click in the box opens the
// user search.
bool TFE_MACIP::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == EB_UserName && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            SearchUserByName();
            return true;
        }
    }
    if (Watched == EB_UserName && Event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::RightButton) {
        FindUserClick();
        return true;
    }
    return TFM_BaseWin::eventFilter(Watched, Event);
}

void TFE_MACIP::SetTexts(const QString& Title, const QString& Comment) {
    SetTitle(Title);
    SetComment(Comment);
}

// Relies on FEditMode, so it runs after the Prepare functions have set it. While editing, the DHCP
// box stays open even in lists whose address boxes are read-only. The OK button follows MayChange,
// which Save asks again.
void TFE_MACIP::ApplyRights() {
    EB_IP->setReadOnly(!FAddressEditable);
    EB_Mac->setReadOnly(!FAddressEditable);
    cb_DHCP->setEnabled(FAddressEditable || FEditMode);
    const bool may = FContext.MayChange();
    BTN_OK->setEnabled(may);
    MI_RegisterUser->setEnabled(may && FUserHooks.NewUser != nullptr);
    MI_EditUser->setEnabled(may && FUserHooks.EditUser != nullptr);
}

// Starts from no list row. The empty FRow tells InsertHost to ask for a new key and to append a
// row to Tree, if there is one.
void TFE_MACIP::PrepareNew(QAbstractItemModel* Tree, bool NewID) {
    FTree = Tree;
    FRow = QPersistentModelIndex();
    FNewID = NewID;
    FEditMode = false;
    FMgmtID = 0;
    FDeviceID = -1;
    FVLAN = 0;
    FPort = 0;
    SetTexts(kNewTitle, QStringLiteral("IP & MAC Address are indispensable to Registration."));
    EB_HostName->setEnabled(true);
    // Makes HostFromBoxes take the host name from the box, which is open for typing in this mode.
    FHostNameTyped = true;
    ShowState();
    ApplyRights();
    EB_IP->setFocus();
}

// Registers the host of an existing list row. With FEditMode false, Save inserts even when the row
// is already marked as registered, and the row's own key is used unless NewID asks for a new one.
void TFE_MACIP::PrepareRegister(const QModelIndex& Row, bool NewID) {
    FNewID = NewID;
    FEditMode = false;
    SetTexts(kNewTitle, QStringLiteral("IP & MAC Address are indispensable to Registration."));
    LoadRow(Row, false);
    ApplyRights();
    EB_IP->setFocus();
}

void TFE_MACIP::PrepareEdit(const QModelIndex& Row, bool NewID) {
    FNewID = NewID;
    FEditMode = true;
    // Must come before the title is chosen, because it sets FRegistered from the row.
    LoadRow(Row, true);
    SetTexts(FRegistered ? QStringLiteral("IP Info Edit...") : QStringLiteral("IP information registration / editing."),
             QStringLiteral("IP & MAC Address are indispensable to Registration."));
    const THostRow row = THostRow::Read(Row);
    // The registered-host list has the host's key in MgmtID; in other lists the key of the
    // registered host stands in RegMgmtID.
    FMgmtID = FAddressEditable ? row.MgmtID : row.RegMgmtID;
    // The save writes only what differs from the host as opened here: the stored row, not the list's copy of it,
    // which may be older than a change another operator saved.
    FOpened = TRegHost{};
    // When the row is not registered or its record can't be read, the boxes as filled from the
    // list serve as the opened state. The three text boxes keep their value together with the text
    // shown for it, as ChangedHost needs both.
    if (!FRegistered || !OpenStored()) {
        HostFromBoxes(FOpened);
        FShownPhoneNo = {FOpened.PhoneNo, EB_PhoneNo->text()};
        FShownWorkGroup = {FOpened.WorkGroup, EB_WorkGroup->text()};
        FShownDescript = {FOpened.Descript, EB_Descript->toPlainText()};
        FShownHostType = FOpened.DeviceType;
        FShownUserCode = FOpened.UserCode;
        FShownUserName = FOpened.UserName;
    }
    ApplyRights();
}

// Replaces the list's values with the stored record and takes the opened state from it. Returns
// false when no record came back; an error is logged, not shown, and PrepareEdit goes on with the
// list's copy. Device name, VLAN, port and the registered and online marks stay as LoadRow set
// them.
bool TFE_MACIP::OpenStored() {
    QString error;
    const std::optional<TRegHost> stored = FStore.ReadHost(FMgmtID, &error);
    if (!error.isEmpty()) {
        WriteExceptionLog(LogError, QStringLiteral("TFE_MACIP.OpenStored"), error);
    }
    if (!stored) {
        return false;
    }
    FOpened = *stored;
    FIP_No = stored->IP_No;
    FIP_No_v6 = stored->IP_No_v6;
    FIPText = HostAddressText(FIP_No, FIP_No_v6);
    FMacText = stored->MacText;
    FMacNo = stored->MacNo;
    FDHCP = stored->DHCP;
    // FHostType is the type to show, while FOpened keeps the stored number, which may differ from
    // it.
    FHostType = NormalHostType(stored->DeviceType);
    FUserCode = stored->UserCode;
    FUserName = stored->UserName;
    FHostName = stored->HostName;
    FWorkGroup = stored->WorkGroup;
    FPhoneNo = stored->PhoneNo;
    FDescript = stored->Descript;
    // A record without a vendor leaves the one from the list in place.
    if (!stored->MacCompany.isEmpty()) {
        FVendor = stored->MacCompany;
    }
    ShowState();
    LookupUser(FUserCode, FUserName);
    // Taken after ShowState and LookupUser, since these values must be what the boxes and fields
    // really hold. If the stored user code 7 finds no user, FShownUserCode is 0 while
    // FOpened.UserCode stays 7, and ChangedHost can put the 7 back.
    FShownPhoneNo = {stored->PhoneNo, EB_PhoneNo->text()};
    FShownWorkGroup = {stored->WorkGroup, EB_WorkGroup->text()};
    FShownDescript = {stored->Descript, EB_Descript->toPlainText()};
    FShownHostType = cb_DeviceType->currentData().toInt();
    FShownUserCode = FUserCode;
    FShownUserName = FUserName;
    return true;
}

// Copies a list row into the fields and shows it. EditMode leaves the choice of FMgmtID to
// PrepareEdit.
void TFE_MACIP::LoadRow(const QModelIndex& Row, bool EditMode) {
    // Kept as a persistent index, so it still points to the same row if the list gains or loses
    // rows while the dialog is open.
    FRow = Row;
    const THostRow row = THostRow::Read(Row);
    FIP_No = row.IP_No;
    FIP_No_v6 = row.IP_Nov6;
    // The text is rebuilt from the two address numbers rather than taken from the row's IP text.
    FIPText = HostAddressText(FIP_No, FIP_No_v6);
    FMacText = row.Mac;
    FPhoneNo = row.PhoneNo;
    FDeviceName = row.DeviceName;
    FDeviceID = row.DeviceID;
    // A VLAN of -1 becomes 0 when editing; when registering it stays -1, which ShowState shows as
    // an empty box.
    FVLAN = EditMode && row.VLAN == -1 ? 0 : row.VLAN;
    FPort = EditMode && row.Port == -1 ? 0 : row.Port;
    FUserName = row.UserName;
    FHostName = row.HostName;
    FWorkGroup = row.WorkGroup;
    FVendor = row.NICCompany;
    FDescript = row.Descript;
    FMacNo = row.MacNo;
    FUserCode = row.UserCode;
    FDHCP = row.DHCP;
    FRegistered = row.Registerd;
    FOnline = row.Online;
    FHostType = NormalHostType(row.DeviceType);
    if (!EditMode) {
        FMgmtID = row.MgmtID;
    }
    ShowState();
    // Runs after ShowState because it replaces the user name just shown with the one the database
    // gives.
    LookupUser(FUserCode, FUserName);
}

// Goes one way, from the fields to the boxes, so a call discards what was typed and not yet taken
// over.
void TFE_MACIP::ShowState() {
    EB_IP->setText(FIPText);
    EB_Mac->setText(FMacText);
    EB_Mac->setToolTip(FVendor);
    EB_PhoneNo->setText(FPhoneNo);
    EB_Device->setText(FDeviceName);
    EB_VLAN->setText(FVLAN == -1 ? QString() : QString::number(FVLAN));
    EB_Port->setText(QString::number(FPort));
    EB_UserName->setText(FUserName);
    EB_HostName->setText(FHostName);
    EB_WorkGroup->setText(FWorkGroup);
    EB_Descript->setPlainText(FDescript);
    cb_DHCP->setChecked(FDHCP);
    cb_DeviceType->setCurrentIndex(FHostType - 1);
}

// Brings code, name and group into line with the database, in the fields and in the boxes. When no
// user is found the code becomes 0 and both texts are emptied, so a typed name that matches nobody
// disappears.
void TFE_MACIP::LookupUser(std::int64_t Code, const QString& Name) {
    QString error;
    const std::optional<TIpUserRef> user = FStore.LookupUser(Code, Name, &error);
    if (!error.isEmpty()) {
        WriteExceptionLog(LogError, QStringLiteral("TFE_MACIP.LookupUser"), error);
    }
    FUserCode = user ? user->Code : 0;
    FUserName = user ? user->Name : QString();
    FGroupName = user ? user->GroupName : QString();
    EB_UserName->setText(FUserName);
    EB_UserGroup->setText(FGroupName);
}

// A single match is taken directly, several open the search window, and none gives -1.
std::int64_t TFE_MACIP::SearchUserByName() {
    const QString name = EB_UserName->text().trimmed();
    QString error;
    const std::vector<TIpUserRef> users = FStore.SearchUsers(name, &error);
    std::int64_t result = -1;
    if (users.size() == 1) {
        result = users.front().Code;
    } else if (users.size() > 1) {
        result = FUserHooks.FindUser(this, name).Code;
    }
    // Without a match the typed name stays in its box and the code is -1; the LookupUser call in
    // Save settles it later.
    if (result <= 0) {
        FUserCode = -1;
    } else {
        FUserCode = result;
        LookupUser(FUserCode, name);
    }
    return result;
}

// A chosen user fills the boxes straight from the search result, including the phone number, which
// LookupUser does not touch. When the window gives no user (-1), the typed name is looked up
// instead.
void TFE_MACIP::FindUserClick() {
    const TFoundUser found = FUserHooks.FindUser(this, EB_UserName->text());
    FUserCode = found.Code;
    if (found.Code == -1) {
        LookupUser(FUserCode, EB_UserName->text());
        return;
    }
    FUserName = found.UserName;
    FGroupName = found.GroupName;
    EB_UserGroup->setText(found.GroupName);
    EB_UserName->setText(found.UserName);
    EB_PhoneNo->setText(found.Phone);
}

void TFE_MACIP::RegisterUserClick() {
    if (!FUserHooks.NewUser) {
        return;
    }
    QString name = EB_UserName->text();
    // The name goes in as a proposal and may come back changed, so it is put into the box before
    // the lookup. A result of -1 leaves the present user as it is.
    const std::int64_t code = FUserHooks.NewUser(this, FGroupName, name, EB_IP->text(), EB_Mac->text());
    if (code != -1) {
        EB_UserName->setText(name);
        LookupUser(code, name);
    }
}

void TFE_MACIP::EditUserClick() {
    if (!FUserHooks.EditUser) {
        return;
    }
    // A code of 0 or below is passed as -1. After an edit the user is read again, because its name
    // or group may now be different.
    if (FUserHooks.EditUser(this, FUserCode > 0 ? FUserCode : -1, EB_IP->text(), EB_Mac->text()) != -1) {
        LookupUser(FUserCode, EB_UserName->text());
    }
}

// Brings a MAC address into one form by way of its number and looks up the vendor by its first six
// digits. "00-1a-2b-3c-4d-5e" gives 12 digits and is accepted; with any other count the text is
// left alone after a beep, and Validate decides at saving.
void TFE_MACIP::MacExit() {
    const QString digits = ExtractHexDigits(EB_Mac->text());
    if (digits.size() != 12) {
        FContext.Beep();
        return;
    }
    const QString text = Int64ToMacStr(MacStrToInt64(digits));
    EB_Mac->setText(text);
    FVendor = FContext.MacCompany(ExtractHexDigits(text).left(6));
    EB_Mac->setToolTip(FVendor);
}

// Unchecking brings back the address that was loaded, not one typed since. Where the address can't
// be edited the box keeps its text, yet HostFromBoxes still stores a DHCP host without an address.
void TFE_MACIP::DHCPClick(bool Checked) {
    if (!FAddressEditable) {
        return;
    }
    EB_IP->setText(Checked ? QStringLiteral("0.0.0.0") : FIPText);
}

// Runs one lookup at a time; the button stays off until the answer arrives.
void TFE_MACIP::HostNameClick() {
    if (FHostNameJob.Running() || !FContext.HostNameOf) {
        return;
    }
    const QString address = EB_IP->text().trimmed();
    BTN_HostName->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The lookup function and the address are copied into the job, so the work itself reads no
    // widget. Button and cursor are restored before the result is tested, which covers a failed
    // lookup too.
    FHostNameJob.Start([lookup = FContext.HostNameOf, address] { return lookup(address); },
                       [this](const QString& Name) {
                           BTN_HostName->setEnabled(true);
                           unsetCursor();
                           if (Name.isEmpty()) {
                               FContext.ShowInfo(QStringLiteral("KRO "), QStringLiteral(" Failed to open hostname."));
                           } else {
                               // The field is set along with the box, because HostFromBoxes reads
                               // the box just when FHostNameTyped is set.
                               FHostName = Name;
                               EB_HostName->setText(Name);
                           }
                           Q_EMIT HostNameDone();
                       });
}

// Returns the first message that stands against saving, or an empty text when there is none.
QString TFE_MACIP::Validate() {
    const QString mac = RemoveChars(EB_Mac->text(), {QLatin1Char(' '), QLatin1Char('-')});
    const QString ipDigits = RemoveChars(EB_IP->text(), {QLatin1Char(' '), QLatin1Char('.')});
    // IPv6 digits may be typed in either case.
    const QString ip = WithoutBlanks(EB_IP->text()).toUpper();
    if (!cb_DHCP->isChecked() && (ipDigits.isEmpty() || ipDigits == QLatin1String("0000") || !IsValidIPAddress(ip) ||
                                  !ParseHostAddress(ip).Ok)) {
        return QStringLiteral("Invalid IP Address.");
    }
    const std::int64_t macNo = MacStrToInt64(mac);
    // Exactly 12 characters must remain once blanks and dashes are gone, and the address of all
    // zeros is refused.
    if (mac.size() != 12 || macNo == 0) {
        return QStringLiteral("Invalid MAC Address.");
    }
    QString error;
    // While editing, the host's own key goes along, so that its own record can be told from a real
    // duplicate. A failed query returns its error as the message and so blocks the save as well.
    const QString duplicate =
        FStore.DuplicateMessage(macNo, EB_Mac->text(), EB_IP->text(), cb_DHCP->isChecked(),
                                FEditMode ? std::optional<std::int64_t>(FMgmtID) : std::nullopt, &error);
    return error.isEmpty() ? duplicate : error;
}

// Returns true once the host is stored and the dialog accepted. On false the dialog stays open
// with its contents.
bool TFE_MACIP::Save() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Puts the cursor back on each of the returns below.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    if (!FContext.MayChange()) {
        return false;
    }
    // Must run before the host is put together, since HostFromBoxes takes the user from the fields
    // and not from the box.
    LookupUser(FUserCode, EB_UserName->text());
    const QString message = Validate();
    if (!message.isEmpty()) {
        FContext.ShowError(QStringLiteral("Error"), message);
        return false;
    }
    // A row opened for editing that is not yet registered is inserted, not updated. On -1 the
    // operator has already seen the message.
    const std::int64_t result = FRegistered && FEditMode ? UpdateHost() : InsertHost();
    if (result == -1) {
        return false;
    }
    FMgmtID = result;
    FContext.Notify(FEditMode ? kHostChanged : kHostRegistered);
    accept();
    return true;
}

// Collects the host from the boxes and from the fields that have no box to read. On false the
// address could not be parsed and Host is filled in part, so the caller must not store it.
bool TFE_MACIP::HostFromBoxes(TRegHost& Host) {
    Host.IPText = WithoutBlanks(EB_IP->text());
    Host.MacText = WithoutBlanks(EB_Mac->text());
    Host.MacNo = MacStrToInt64(Host.MacText);
    Host.PhoneNo = EB_PhoneNo->text().trimmed();
    Host.WorkGroup = EB_WorkGroup->text().trimmed();
    Host.Descript = EB_Descript->toPlainText().trimmed();
    Host.DHCP = cb_DHCP->isChecked();
    Host.DeviceType = cb_DeviceType->currentData().toInt();
    if (Host.DHCP) {
        Host.IP_No = 0;
        Host.IP_No_v6 = 0;
        Host.IPText = QStringLiteral("0.0.0.0");
    } else {
        const THostAddress address = ParseHostAddress(Host.IPText);
        if (!address.Ok) {
            return false;
        }
        Host.IP_No = address.IP_No;
        Host.IP_No_v6 = address.IP_No_v6;
    }
    if (FHostNameTyped) {
        FHostName = EB_HostName->text().trimmed();
    }
    Host.HostName = FHostName;
    Host.UserCode = FUserCode;
    Host.UserName = FUserName;
    // Derived anew from the address being saved, so it fits a MAC that was changed in the dialog.
    Host.MacCompany = FContext.MacCompany(ExtractHexDigits(Host.MacText).left(6));
    return true;
}

// Builds the host for an update so that what the operator left alone equals FOpened. The three
// texts replace the trimmed ones HostFromBoxes has just set.
bool TFE_MACIP::ChangedHost(TRegHost& Host) {
    if (!HostFromBoxes(Host)) {
        return false;
    }
    Host.PhoneNo = FShownPhoneNo.Now(EB_PhoneNo->text());
    Host.WorkGroup = FShownWorkGroup.Now(EB_WorkGroup->text());
    Host.Descript = FShownDescript.Now(EB_Descript->toPlainText());
    // The type is compared with the one shown, but the stored one is put back. A stored number
    // that was shown as another type is therefore not changed by merely pressing OK.
    if (Host.DeviceType == FShownHostType) {
        Host.DeviceType = FOpened.DeviceType;
    }
    // Code and name count as one value: if either differs from what was shown, both are taken from
    // the dialog.
    if (Host.UserCode == FShownUserCode && Host.UserName == FShownUserName) {
        Host.UserCode = FOpened.UserCode;
        Host.UserName = FOpened.UserName;
    }
    return true;
}

// Reads the row, changes it in memory and writes back the columns listed below. A value set in r
// without its column in that list does not reach the model.
void TFE_MACIP::WriteRow(const QModelIndex& Row, const TRegHost& Host, bool WithRegID) {
    THostRow r = THostRow::Read(Row);
    r.IP = Host.IPText;
    r.Mac = Host.MacText;
    r.PhoneNo = Host.PhoneNo;
    r.DeviceID = FDeviceID;
    r.DeviceName = FDeviceName;
    r.VLAN = FVLAN;
    r.Port = FPort;
    r.UserName = Host.UserName;
    r.HostName = Host.HostName;
    r.WorkGroup = Host.WorkGroup;
    r.NICCompany = FVendor;
    r.Descript = Host.Descript;
    r.RegMgmtID = Host.MgmtID;
    r.MacNo = Host.MacNo;
    r.IP_No = Host.IP_No;
    r.IP_Nov6 = Host.IP_No_v6;
    r.UserCode = Host.UserCode;
    r.DHCP = Host.DHCP;
    r.DHCP_Exp = Host.DHCP ? QStringLiteral("Yes") : QString();
    r.Registerd = true;
    r.DeviceType = Host.DeviceType;
    r.DeleteFlag = 0;
    std::vector<THostColumn> columns{c_Mac,      c_PhoneNo,  c_DeviceID,  c_DeviceName, c_VLAN,      c_Port,
                                     c_UserName, c_HostName, c_WorkGroup, c_NICCompany, c_Descript,  c_MacNo,
                                     c_UserCode, c_DHCP,     c_DHCP_Exp,  c_Registerd,  c_DeviceType};
    // Other lists keep the address they hold in their own row.
    if (FAddressEditable) {
        columns.insert(columns.end(), {c_IP, c_IP_No, c_IP_Nov6});
    }
    // After an insert the row receives the key of its registration; after an update its delete
    // mark is cleared instead.
    columns.push_back(WithRegID ? c_RegMgmtID : c_DeleteFlag);
    for (const THostColumn c : columns) {
        r.WriteCell(Row, c);
    }
}

// Stores a new host, then updates its list row or appends one. Returns -1 after showing an error,
// and in that case the list is unchanged.
std::int64_t TFE_MACIP::InsertHost() {
    TRegHost host;
    if (!HostFromBoxes(host)) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Invalid IP Address."));
        return -1;
    }
    const bool hasRow = FRow.isValid();
    // A new key is fetched when there is no row or the caller asked for one; otherwise FMgmtID is
    // used as the host's key.
    if (!hasRow || FNewID) {
        const std::optional<std::int32_t> id = FContext.NextID(kRegisteredHostKeyKind);
        if (!id) {
            FContext.ShowError(QStringLiteral("Error"), QStringLiteral("No new key came from the server."));
            return -1;
        }
        host.MgmtID = *id;
    } else {
        host.MgmtID = FMgmtID;
    }
    host.DeviceID = FDeviceID;
    // Without a row there is no known place in the network, so -1 is stored for VLAN and port
    // although the boxes show 0.
    host.VLAN = hasRow ? FVLAN : -1;
    host.RxPort = hasRow ? FPort : -1;
    // The online mark is stored as -1 for true and 0 for false.
    host.Online = hasRow && FOnline ? -1 : 0;
    host.RegTime = DateTimeToPackedTime(ToDateValue(QDateTime::currentDateTime()));
    QString error;
    if (!FStore.InsertHost(host, &error)) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return -1;
    }
    FVendor = host.MacCompany;
    QModelIndex row = FRow;
    if (hasRow) {
        // The result is the row's own key; the new host's key goes into the row's RegMgmtID cell
        // through WriteRow.
        FMgmtID = THostRow::Read(row).MgmtID;
    } else if (FTree != nullptr) {
        const int at = FTree->rowCount();
        FTree->insertRow(at);
        // A model without columns would give an invalid index for the new row, so the missing
        // columns are added first.
        if (FTree->columnCount() < kHostColumnCount) {
            FTree->insertColumns(FTree->columnCount(), kHostColumnCount - FTree->columnCount());
        }
        row = FTree->index(at, 0);
        THostRow fresh;
        fresh.MgmtID = host.MgmtID;
        // Written separately because MgmtID is not among the columns of WriteRow.
        fresh.WriteCell(row, c_MgmtID);
        FMgmtID = 0;
    }
    if (row.isValid()) {
        WriteRow(row, host, true);
    }
    return FMgmtID;
}

// Hands the store both the opened and the present host, so that it can work out the difference.
std::int64_t TFE_MACIP::UpdateHost() {
    TRegHost host;
    if (!ChangedHost(host)) {
        FContext.ShowError(QStringLiteral("Error"), QStringLiteral("Invalid IP Address."));
        return -1;
    }
    host.MgmtID = FMgmtID;
    QString error;
    if (!FStore.UpdateHost(FOpened, host, &error)) {
        FContext.ShowError(QStringLiteral("Error"), error);
        return -1;
    }
    if (FRow.isValid()) {
        // The list shows the row as now stored, with what another operator changed beside this save.
        std::optional<TRegHost> stored = FStore.ReadHost(FMgmtID, &error);
        if (!error.isEmpty()) {
            WriteExceptionLog(LogError, QStringLiteral("TFE_MACIP.UpdateHost"), error);
        }
        // The update has already succeeded here, so a failed read is just logged and the row shows
        // the host as sent.
        WriteRow(FRow, stored.value_or(host), false);
    }
    return FMgmtID;
}

// Gives 0 without opening a dialog when the context is not usable, and also when the operator
// cancels.
std::int64_t TFE_MACIP::ExecuteNew(QWidget* Owner, QAbstractItemModel* Tree, bool NewID, TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return 0;
    }
    TFE_MACIP dialog(Owner, *usable);
    dialog.PrepareNew(Tree, NewID);
    return dialog.exec() == QDialog::Accepted ? dialog.MgmtID() : 0;
}

// On success the key returned is that of the list row, not the key of the new registration.
std::int64_t TFE_MACIP::ExecuteRegister(QWidget* Owner, const QModelIndex& Row, bool NewID, TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable) {
        return 0;
    }
    TFE_MACIP dialog(Owner, *usable);
    dialog.PrepareRegister(Row, NewID);
    return dialog.exec() == QDialog::Accepted ? THostRow::Read(Row).MgmtID : 0;
}

// Needs a current row in the view. The row is taken once, before the dialog opens, so moving the
// selection afterwards does not change which host is saved.
std::int64_t TFE_MACIP::ExecuteEdit(QWidget* Owner, QAbstractItemView* Tree, bool NewID, TIpmContext Context) {
    const std::optional<TIpmContext> usable = Context.Usable();
    if (!usable || Tree == nullptr || !Tree->currentIndex().isValid()) {
        return 0;
    }
    TFE_MACIP dialog(Owner, *usable);
    dialog.PrepareEdit(Tree->currentIndex(), NewID);
    return dialog.exec() == QDialog::Accepted ? dialog.MgmtID() : 0;
}

} // namespace kro::console
