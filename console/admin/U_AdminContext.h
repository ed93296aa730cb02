#pragma once
// What the console's administration dialogs work with: the data module's parts they read and write, and the
// questions and boxes they put to the person at the screen. By default every member is the running console's
// (the data module, the common message boxes, the dialog library); tests give their own.

#include "common/U_AccountRequest.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QDialog;
class QObject;
class QStandardItemModel;
class QTreeView;
class QWidget;

namespace kro::console {

class TDeviceList;
class TDMSessions;
class TDMSite;
class TManageSocket;
class TUser_List;

struct TAdminContext {
    TDMSessions* Sessions = nullptr;
    TUser_List* Users = nullptr;
    // None: the server's notices are dropped (logged).
    TManageSocket* Link = nullptr;
    TDMSite* Site = nullptr;
    TDeviceList* Devices = nullptr;

    // The next operator key from the server; nothing when none came (Error says why).
    std::function<std::optional<std::int32_t>(QString* Error)> NextUserKey;
    // An operator's row written by the server (request 1041): the outcome, TAccountRequestResult or -1.
    std::function<std::int32_t(const TAccountRequest& Request)> SaveAccount;
    // Reads the server's SNMPv3 profiles into the device list.
    std::function<void()> LoadSNMPProfiles;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // The logged-in operator's password change; true when a new password was entered.
    std::function<bool(TUser_List& Users)> ChangePW;
    // The dialog library's test mail with the settings as comma text.
    std::function<void(const QString& Settings)> MailSendTest;
    // Shows a dialog modally and returns its result.
    std::function<int(QDialog& Dialog)> Exec;
    std::function<QDate()> Today;

    // The running console's: the parts of eDM() (none before its start) with the common boxes and dialogs.
    static TAdminContext FromDataModule();
    // Fills every unset function with the running console's.
    void CompleteDefaults();
    // True when the dialogs can read and write the tables.
    bool Ready() const { return Sessions != nullptr && Users != nullptr; }
    // Tells the server (request Code) that the row of Key was deleted; without a link the notice is dropped and
    // Where logs that the notice of What is, and false is returned.
    bool PostDeleted(std::int32_t Code, std::int32_t Key, const QString& Where, const QString& What) const;
};

// True when the logged-in operator of Users is an administrator.
bool LoggedInIsAdmin(const TUser_List* Users);

// The grid of an administration list (the operators, the SNMPv3 profiles) over its tree view: a model owned by
// Owner with the columns' headers, whose first column (the row's key) stays hidden, and the tree's focus and
// double click handed on. Keys reach the list at once while it is open: the console's key throttle is off until
// the grid goes.
class TAdminListGrid {
public:
    TAdminListGrid(QObject* Owner, QTreeView& Tree, const QStringList& Headers, TDMSessions* Sessions,
                   std::function<void()> FocusChanged, std::function<void()> DoubleClicked);
    ~TAdminListGrid();
    TAdminListGrid(const TAdminListGrid&) = delete;
    TAdminListGrid& operator=(const TAdminListGrid&) = delete;

    QStandardItemModel* Model() const { return FModel; }
    // Appends a row of empty cells.
    void AppendRow();
    // The focused row; -1 when none.
    int FocusedRow() const;
    // Focuses Row at its cell of Column and selects the whole row.
    void FocusRow(int Row, int Column);

private:
    QTreeView& FTree;
    QStandardItemModel* FModel = nullptr;
    TDMSessions* FSessions = nullptr;
};

// Shows an administration list (TList: a base window with FormShow) modally under Title (empty: the list's
// window title) and Comment.
template <class TList>
void ShowAdminList(QWidget* Owner, const TAdminContext& Context, const QString& Title, const QString& Comment) {
    TAdminContext c = Context;
    c.CompleteDefaults();
    TList form(Owner, c);
    form.SetTitle(Title.isEmpty() ? form.windowTitle() : Title);
    form.SetComment(Comment);
    form.FormShow();
    c.Exec(form);
}

} // namespace kro::console
