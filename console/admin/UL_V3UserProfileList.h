#pragma once
// TFL_V3UserProfileList: the list of the SNMPv3 user profiles. Everybody sees them; an administrator adds and
// edits them through the profile editor and deletes them here: the row first, then the server is told.

#include "common/ui/CU_BaseWin.h"

#include "console/admin/U_AdminContext.h"

#include <cstdint>
#include <functional>
#include <memory>

class QStandardItemModel;

namespace Ui {
class FL_V3UserProfileList;
}

namespace kro::console {

class TFL_V3UserProfileList : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    enum TColumn { Col_ProfileIDX, Col_Name, Col_AuthProtocol, Col_EncrAlgorithm, ColumnCount };

    TFL_V3UserProfileList(QWidget* Owner, TAdminContext Context);
    ~TFL_V3UserProfileList() override;

    // Shows the list modally.
    static void Execute(QWidget* Owner, const TAdminContext& Context);

    std::unique_ptr<Ui::FL_V3UserProfileList> ui;
    QStandardItemModel* Model() const { return FModel; }

    // The profile editor: a new profile's index (0 when cancelled), and the edit of one (true on OK). By default
    // the console's device operations.
    std::function<int(QWidget* ListForm)> NewProfile;
    std::function<bool(QWidget* ListForm, int ProfileIDX)> EditProfile;

    void FormShow();
    void LoadProfiles();
    void UpdateButtons();
    void Tree_UserFocusedNodeChanged();
    void Tree_UserDblClick();
    void BTN_NewClick();
    void BTN_EditClick();
    void BTN_DeleteClick();

    // The profile index of a row; -1 outside the list.
    int ProfileAt(int Row) const;
    int FocusedRow() const;
    void FocusRow(int Row);

    static QString AuthProtocolName(std::uint8_t Value);
    static QString EncrAlgorithmName(std::uint8_t Value);

private:
    // Shows the device list's record of each row again (an edit changes it).
    void RefreshRows();

    TAdminContext FContext;
    std::unique_ptr<TAdminListGrid> FGrid;
    QStandardItemModel* FModel = nullptr; // the grid's
};

} // namespace kro::console
