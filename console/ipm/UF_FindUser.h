#pragma once
// The user finder: lists the IP users whose names hold a typed text and gives back the one chosen.

#include "console/ipm/U_HostStore.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kro::console {

// The user chosen; Code -1 when the finder was cancelled or no row was focused.
struct TFoundUser {
    std::int64_t Code = -1;
    QString UserName;
    QString GroupName;
    QString Phone;
};

class TFM_FindUser : public QDialog {
    Q_OBJECT

public:
    enum TColumn : int { colGroup, colUser, colPhone, colEMail, colUserCode };

    TFM_FindUser(QWidget* Owner, TKroDatabase& Database);

    // Lists the users matching the trimmed text of EB_Find; ignored while a search runs.
    void Search();
    TFoundUser Focused() const;

    QLineEdit* EB_Find;
    QPushButton* BTN_Find;
    QLabel* La_Find;
    QTreeWidget* TL_FindList;
    QPushButton* BTN_Select;
    QPushButton* BTN_Exit;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    THostStore FStore;
    bool FSearching = false;
};

// Opens the finder; a non-empty Text is searched at once. The focused user when closed with Select.
TFoundUser ShowFindUser(QWidget* Owner, TKroDatabase& Database, const QString& Text);

} // namespace kro::console
