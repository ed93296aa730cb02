#pragma once
// The IP user editor: registers a new user or edits one (name, group, phone, e-mail, description) in IP_Users and
// shows the addresses assigned to the user. A name may be used once per group. An edit writes only the fields
// changed since the editor was filled, and is refused when another operator changed one of them meanwhile.

#include "console/ipm/U_ChangedFields.h"
#include "console/ipm/U_IpmContext.h"

#include <QDialog>
#include <QPersistentModelIndex>

#include <cstdint>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace kro::console {

class TFM_GroupTree;

// A user handed in by the registration editor.
struct TIpUserData {
    std::int32_t ParentCode = 0;
    std::int32_t IpUserCode = -1; // -1: no user
    QString IpUserName;
    QString GroupName;
    QString PhoneNo;
    QString EMail;
    QString Descript;
};

class TFE_IPUser : public QDialog {
    Q_OBJECT

public:
    // Kept in the class: the console has editor-mode enumerations of that name elsewhere.
    enum TEditMode { em_New, em_Edit, em_Reg };

    TFE_IPUser(QWidget* Owner, TIpmContext Context);

    TEditMode EditMode() const { return FEditMode; }
    void SetEditMode(TEditMode Mode);
    std::int64_t IpUserCode() const { return FIpUserCode; }
    // -1 makes a new user, any other code edits that user.
    void SetIpUserCode(std::int64_t Code);
    // The setters fill the boxes and keep the values as opened: an edit opens them as stored.
    void SetIpUserName(const QString& Value);
    // The group box shows "Root" for the top level (the empty name).
    void SetGroupName(const QString& Value);
    const QString& GroupName() const { return FGroupName; }
    void SetPhoneNo(const QString& Value);
    void SetEMail(const QString& Value);
    void SetDescript(const QString& Value);
    std::int32_t ParentCode() const { return FParentCode; }
    void SetEditNode(const QModelIndex& Row) { FEditNode = Row; }
    void AddAddress(const QString& IP, const QString& Mac);

    // OK: checks the name and stores the user; true when the dialog closed with OK.
    bool Save();
    // Opens the group drop-down (the user's present group is not offered while editing).
    void DropGroups();
    TFM_GroupTree* GroupPicker() const { return FPicker; }

    QLineEdit* EB_Group;
    QToolButton* BTN_Group;
    QLineEdit* EB_Name;
    QLineEdit* EB_Phone;
    QLineEdit* EB_eMail;
    QPlainTextEdit* EB_Memo;
    QTreeWidget* TL_IPAddr;
    QPushButton* BTN_OK;
    QPushButton* BTN_Cancel;

private:
    void GroupCloseUp();

    TIpmContext FContext;
    TFM_GroupTree* FPicker;
    TEditMode FEditMode = em_New;
    std::int64_t FIpUserCode = -1;
    QString FGroupName;
    std::int32_t FParentCode = 0;
    QPersistentModelIndex FEditNode;
    TOpenedText FOpenedName;
    TOpenedText FOpenedGroup;
    TOpenedText FOpenedPhone;
    TOpenedText FOpenedEMail;
    TOpenedText FOpenedDescript;
};

// The entries: each shows the editor modally; the saved user's code, or -1.
std::int64_t NewIPUser(QWidget* Owner, const QString& GroupName, TIpmContext Context = {});
// UserName receives the name box's text in either case.
std::int64_t NewIPUserForHost(QWidget* Owner, const QString& GroupName, QString& UserName, const QString& IP,
                              const QString& Mac, TIpmContext Context = {});
// A user row of the IP user list (cells: 0 name, 1 IP, 2 MAC, 8 code) with its address rows: the editor opens on the
// user's stored row. Beeps and gives -1 for a row without a user; says so and gives -1 when the user is gone.
std::int64_t EditIPUser(QWidget* Owner, const QModelIndex& UserRow, TIpmContext Context = {});
std::int64_t EditIPUserData(QWidget* Owner, const TIpUserData& Data, const QString& IP, const QString& Mac,
                            TIpmContext Context = {});
// The user of a code from IP_Users; IpUserCode -1 when there is none.
TIpUserData ReadIpUserData(TKroDatabase& Database, std::int64_t Code);

} // namespace kro::console
