#pragma once
// The registered-host finder: lists the registered hosts whose address, MAC or user name holds a typed text and
// gives back the id of the one chosen.

#include "common/ui/CU_BaseWin.h"

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TFM_FindMac : public TFM_BaseWin {
    Q_OBJECT

public:
    enum TColumn : int { colIP, colMac, colUser, colUserCode, colMgmtID };

    TFM_FindMac(QWidget* Owner, TKroDatabase& Database);

    // Lists the hosts matching the trimmed text of EB_Find (every host for an empty text).
    void Search();
    // The focused row's id; -1 without one.
    std::int64_t FocusedID() const;

    QLineEdit* EB_Find;
    QPushButton* Btn_Find;
    QLabel* La_Find;
    QTreeWidget* TL_FindList;
    QPushButton* BTN_Select;
    QPushButton* BTN_Exit;

private:
    TKroDatabase& FDatabase;
};

// The id of the host chosen, or -1 when cancelled or none was focused.
std::int64_t ShowFindMac(QWidget* Owner, TKroDatabase& Database);

} // namespace kro::console
