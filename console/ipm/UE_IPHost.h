#pragma once
// The registration editor of one host (an address with its MAC): registers a new host or a detected one, or edits
// a registered one, in RegIP_DATA; marks the matching detected hosts registered; writes the saved values back into
// the caller's host row; and tells the server once the change is stored.

#include "console/core/U_BackgroundJob.h"
#include "console/ipm/U_ChangedFields.h"
#include "console/ipm/U_HostStore.h"
#include "console/ipm/U_IpmContext.h"

#include "common/ui/CU_BaseWin.h"
#include <QPersistentModelIndex>

#include <cstdint>
#include <functional>

class QAbstractItemModel;
class QAbstractItemView;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QAction;

namespace kro::console {

struct TFoundUser;

// The user dialogs the editor opens (the finder and the user editor by default).
struct TMacIpUserHooks {
    std::function<TFoundUser(QWidget* Owner, const QString& Text)> FindUser;
    // The new user's code (or -1) and its name.
    std::function<std::int64_t(QWidget* Owner, const QString& Group, QString& Name, const QString& IP,
                               const QString& Mac)>
        NewUser;
    // The saved user's code or -1.
    std::function<std::int64_t(QWidget* Owner, std::int64_t Code, const QString& IP, const QString& Mac)> EditUser;
};

class TFE_MACIP : public TFM_BaseWin {
    Q_OBJECT

public:
    TFE_MACIP(QWidget* Owner, TIpmContext Context, TMacIpUserHooks UserHooks = {});
    ~TFE_MACIP() override;

    // The entries: each shows the dialog modally. NewID asks the server for a new key even with a row.
    // A new host for the registered list (a row is added to Tree); the dialog's management id on OK, else 0.
    static std::int64_t ExecuteNew(QWidget* Owner, QAbstractItemModel* Tree, bool NewID, TIpmContext Context = {});
    // Registers a detected host row; the row's value 10 on OK, else 0.
    static std::int64_t ExecuteRegister(QWidget* Owner, const QModelIndex& Row, bool NewID, TIpmContext Context = {});
    // Edits the focused row of Tree; its management id on OK, else 0.
    static std::int64_t ExecuteEdit(QWidget* Owner, QAbstractItemView* Tree, bool NewID, TIpmContext Context = {});

    // The entries' preparation, without showing the dialog.
    void PrepareNew(QAbstractItemModel* Tree, bool NewID);
    void PrepareRegister(const QModelIndex& Row, bool NewID);
    void PrepareEdit(const QModelIndex& Row, bool NewID);

    // OK: resolves the user, checks the boxes, saves and tells the server; true when the dialog closed with OK.
    bool Save();
    // The first failed check's message; empty when the boxes may be saved.
    QString Validate();
    // The saves; the management id, or -1 after a failure (shown). An edit writes only the fields changed since the
    // editor opened, and is refused when another operator changed one of them meanwhile.
    std::int64_t InsertHost();
    std::int64_t UpdateHost();
    // The user of a code or a name fills the state and the boxes; an empty name or no row clears them.
    void LookupUser(std::int64_t Code, const QString& Name);
    // Enter in the user-name box: -1 for no user, the one user found, or the one chosen in the finder.
    std::int64_t SearchUserByName();
    // Leaving the MAC box: 12 digits are rewritten as "00-1A-2B-3C-4D-5E" and their vendor looked up; any other
    // count beeps and leaves the text.
    void MacExit();
    // "Get HostName": the ping and the name lookup run off the GUI thread; the name or the failure box comes
    // when they end (HostNameDone), and the button is off meanwhile.
    void HostNameClick();
    bool HostNameRunning() const { return FHostNameJob.Running(); }

    std::int64_t MgmtID() const { return FMgmtID; }
    bool AddressEditable() const { return FAddressEditable; }
    std::int64_t UserCode() const { return FUserCode; }
    const QString& HostName() const { return FHostName; }

    QLineEdit* EB_Device;
    QLineEdit* EB_VLAN;
    QLineEdit* EB_Port;
    QLineEdit* EB_IP;
    QLineEdit* EB_Mac;
    QCheckBox* cb_DHCP;
    QComboBox* cb_DeviceType;
    QLineEdit* EB_PhoneNo;
    QLineEdit* EB_UserGroup;
    QLineEdit* EB_UserName;
    QLineEdit* EB_HostName;
    QLineEdit* EB_WorkGroup;
    QPlainTextEdit* EB_Descript;
    QPushButton* BTN_OK;
    QPushButton* BTN_Cancel;
    QPushButton* BTN_HostName;
    QToolButton* BTN_FindUser;
    QAction* MI_FindUser;
    QAction* MI_RegisterUser;
    QAction* MI_EditUser;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

Q_SIGNALS:
    // "Get HostName" has ended, its name shown or its failure said.
    void HostNameDone();

private:
    void Build();
    void SetTexts(const QString& Title, const QString& Comment);
    void LoadRow(const QModelIndex& Row, bool EditMode);
    void ShowState();
    void ApplyRights();
    void FindUserClick();
    void RegisterUserClick();
    void EditUserClick();
    void DHCPClick(bool Checked);
    // Fills the state and the boxes from the host's stored row; false when no row has its id (or the read failed).
    bool OpenStored();
    // The host as the boxes give it; false when the address cannot be read.
    bool HostFromBoxes(TRegHost& Host);
    // The host to save over the opened one: what the operator left as it was shown keeps its stored value.
    bool ChangedHost(TRegHost& Host);
    void WriteRow(const QModelIndex& Row, const TRegHost& Host, bool WithRegID);

    TIpmContext FContext;
    TMacIpUserHooks FUserHooks;
    THostStore FStore;
    // The host as stored when the editor opened it for an edit, and how the boxes showed what the operator may
    // leave as it was.
    TRegHost FOpened;
    TOpenedText FShownPhoneNo;
    TOpenedText FShownWorkGroup;
    TOpenedText FShownDescript;
    int FShownHostType = 0;
    std::int64_t FShownUserCode = 0;
    QString FShownUserName;

    // The caller's rows: the edited row, or the tree a new row goes into.
    QPersistentModelIndex FRow;
    QAbstractItemModel* FTree = nullptr;
    bool FEditMode = false;
    bool FNewID = false;
    bool FAddressEditable = false;
    bool FHostNameTyped = false;
    std::int64_t FMgmtID = 0;

    std::int64_t FIP_No = 0;
    std::int64_t FIP_No_v6 = 0;
    std::int64_t FMacNo = 0;
    QString FIPText;
    QString FMacText;
    QString FDeviceName;
    std::int32_t FDeviceID = -1;
    int FPort = 0;
    int FVLAN = 0;
    QString FHostName;
    TBackgroundJob<QString> FHostNameJob{this};
    QString FWorkGroup;
    QString FVendor;
    std::int64_t FUserCode = 0;
    QString FUserName;
    QString FGroupName;
    QString FDescript;
    QString FPhoneNo;
    bool FDHCP = false;
    bool FRegistered = false;
    bool FOnline = false;
    int FHostType = 9;
};

} // namespace kro::console
