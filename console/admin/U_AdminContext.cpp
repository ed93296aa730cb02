/*
 * Gives the administration dialogs their data parts and replaceable callbacks, and runs the tree
 * view behind their lists. FromDataModule copies pointers it does not own and then lets
 * CompleteDefaults fill the functions; a caller may set some functions first and keep them. The
 * list grid changes a session option for as long as it lives, so the sessions must outlive it.
 */
#include "console/admin/U_AdminContext.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"

#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"

#include <QDialog>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <utility>

namespace kro::console {

// Without a data module the pointers stay null and Ready() is false, but the functions are still
// filled and can be called.
TAdminContext TAdminContext::FromDataModule() {
    TAdminContext c;
    if (TeDM* dm = eDM(); dm != nullptr) {
        c.Sessions = dm->Sessions();
        c.Users = dm->UserList();
        c.Link = dm->ManageSocket();
        c.Site = dm->Site();
        c.Devices = dm->DeviceList();
    }
    c.CompleteDefaults();
    return c;
}

// Must run after Link is set, because the default SaveAccount takes its copy of Link at this
// moment.
void TAdminContext::CompleteDefaults() {
    if (!NextUserKey) {
        // The data module is looked up at each call, so one started later is still found. Error
        // must point to a string: it is written without a test.
        NextUserKey = [](QString* Error) -> std::optional<std::int32_t> {
            TeDM* dm = eDM();
            if (dm == nullptr || dm->Identifiers() == nullptr) {
                *Error = QStringLiteral("no server link");
                return std::nullopt;
            }
            return dm->Identifiers()->NextUserKey(Error);
        };
    }
    if (!SaveAccount) {
        // Holds the link by value: changing Link afterwards, or in a copy of the context, does not
        // reach this function. Without a link the outcome is -1.
        SaveAccount = [link = Link](const TAccountRequest& Request) -> std::int32_t {
            return link != nullptr ? link->SaveAccount(Request) : -1;
        };
    }
    if (!LoadSNMPProfiles) {
        LoadSNMPProfiles = [] {
            if (TeDM* dm = eDM(); dm != nullptr && dm->Devices() != nullptr) {
                dm->Devices()->LoadSNMPProfiles();
            }
        };
    }
    if (!ShowError) {
        ShowError = [](const QString& Caption, const QString& Text) { GF_ShowError(Caption, Text); };
    }
    if (!ShowInfo) {
        ShowInfo = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };
    }
    if (!AskYesNo) {
        AskYesNo = [](const QString& Caption, const QString& Text) { return GF_AskYesNo(Caption, Text); };
    }
    if (!ChangePW) {
        ChangePW = [](TUser_List& Users) { return CallChangePW(Users); };
    }
    if (!MailSendTest) {
        MailSendTest = [](const QString& Settings) { CallMailSendTest(Settings); };
    }
    if (!Exec) {
        Exec = [](QDialog& Dialog) { return Dialog.exec(); };
    }
    if (!Today) {
        Today = [] { return QDate::currentDate(); };
    }
}

// For a deleted profile 7 the message carries ckDelete in Value8 and 7 in Value12. True means the
// request was handed to the link, not that the server has acted on it.
bool TAdminContext::PostDeleted(std::int32_t Code, std::int32_t Key, const QString& Where, const QString& What) const {
    TSpoolMsg msg;
    msg.Code = Code;
    msg.Value8 = ckDelete;
    msg.Value12 = Key;
    msg.Text = QStringLiteral("Deleted");
    if (Link != nullptr) {
        Link->PostRequest(std::move(msg));
        return true;
    }
    WriteExceptionLog(LogError, Where, QStringLiteral("no server link: the %1 notice is dropped").arg(What));
    return false;
}

// False as well without a user list or with nobody logged in, so dialogs that ask here fall back
// to the restricted state.
bool LoggedInIsAdmin(const TUser_List* Users) {
    const TUserObj* user = Users != nullptr ? Users->LogInUser() : nullptr;
    return user != nullptr && user->IsAdmin();
}

TAdminListGrid::TAdminListGrid(QObject* Owner, QTreeView& Tree, const QStringList& Headers, TDMSessions* Sessions,
                               std::function<void()> FocusChanged, std::function<void()> DoubleClicked)
    : FTree(Tree), FModel(new QStandardItemModel(0, static_cast<int>(Headers.size()), Owner)), FSessions(Sessions) {
    FModel->setHorizontalHeaderLabels(Headers);
    // The model must be set first: the view gets a new selection model with it, and a connection
    // made earlier would stay on the old one. Column 0 can be hidden only once the model provides
    // it.
    FTree.setModel(FModel);
    FTree.setColumnHidden(0, true);
    QObject::connect(FTree.selectionModel(), &QItemSelectionModel::currentChanged, Owner,
                     [Handler = std::move(FocusChanged)] { Handler(); });
    QObject::connect(&FTree, &QTreeView::doubleClicked, Owner, [Handler = std::move(DoubleClicked)] { Handler(); });
    if (FSessions != nullptr) {
        FSessions->Options().KeyThrottle = false;
    }
}

// Switches the throttle back on rather than restoring an earlier value.
TAdminListGrid::~TAdminListGrid() {
    if (FSessions != nullptr) {
        FSessions->Options().KeyThrottle = true;
    }
}

// Creates an item for each cell because the model's item() returns null for a cell never set, and
// the lists write through that pointer directly.
void TAdminListGrid::AppendRow() {
    QList<QStandardItem*> items;
    for (int c = 0; c < FModel->columnCount(); ++c) {
        items << new QStandardItem();
    }
    FModel->appendRow(items);
}

int TAdminListGrid::FocusedRow() const {
    const QModelIndex current = FTree.currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TAdminListGrid::FocusRow(int Row, int Column) {
    const QModelIndex index = FModel->index(Row, Column);
    // Moving the current index fires the focus handler given to the constructor; the row selection
    // is set after that.
    FTree.setCurrentIndex(index);
    FTree.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace kro::console
