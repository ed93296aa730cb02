#pragma once
// TFL_User: the list of the operator accounts. Everybody sees the list and edits his own entry and password; an
// administrator adds, edits and deletes accounts, but never deletes or demotes the last administrator.

#include "common/ui/CU_BaseWin.h"

#include "console/admin/U_AdminContext.h"

#include <memory>

class QStandardItemModel;

namespace Ui {
class FL_User;
}

namespace kro::console {

class TUserObj;

class TFL_User : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    // Columns of Tree_User.
    enum TColumn { Col_UserIDX, Col_UserID, Col_Name, Col_PhoneNo, Col_Mail, Col_Level, ColumnCount };

    TFL_User(QWidget* Owner, TAdminContext Context);
    ~TFL_User() override;

    std::unique_ptr<Ui::FL_User> ui;
    QStandardItemModel* Model() const { return FModel; }

    void FormShow();
    void Tree_UserFocusedNodeChanged();
    void Tree_UserDblClick();
    void BTN_NewClick();
    void BTN_EditClick();
    void BTN_DeleteClick();
    void BTN_ChangePWClick();

    // Every row's IDKey made the upper-case User_ID again.
    void NormalizeIDKeys();
    // Adds a row for each operator (Key -1) or for that one.
    void LoadUsers(int Key = -1);

    // The operator of a row; none outside the list.
    TUserObj* OperatorAt(int Row) const;
    TUserObj* FocusedOperator() const;
    int FocusedRow() const;
    void FocusRow(int Row);

private:
    void AddRow(TUserObj* Operator);
    void ShowRow(int Row);

    TAdminContext FContext;
    std::unique_ptr<TAdminListGrid> FGrid;
    QStandardItemModel* FModel = nullptr; // the grid's
};

// The operator list as the main screen opens it (modal).
void ShowUserList(QWidget* Owner, const TAdminContext& Context);

} // namespace kro::console
