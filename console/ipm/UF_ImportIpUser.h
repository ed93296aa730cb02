#pragma once
// The import window of users and hosts: shows the lines of one or more import files for checking and correction,
// then stores them (groups, users, registered hosts, the detected hosts marked) in one transaction.

#include "console/ipm/CU_MyClass.h"
#include "console/ipm/U_ImportFile.h"
#include "console/ipm/U_IpUserImport.h"
#include "console/ipm/U_IpmContext.h"

#include "common/ui/CU_BaseWin.h"

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kro::console {

class TFM_ImportIpUser : public TFM_BaseWin {
    Q_OBJECT

public:
    enum TColumn : int { colUserCode = kImportCellCount, colLineNo, kColumnCount };

    // Vendors may be null: the window then loads the MAC vendor list of the home AppPath itself (MacCompanyFile).
    TFM_ImportIpUser(QWidget* Owner, TIpmContext Context, bool KeepUsers, const TSortedList* Vendors,
                     const QString& AppPath);

    // Asks for a file (PickFile) and reads it; false when none was picked or it is no ".CSV" file.
    bool OpenFile();
    // Appends the lines of a file's bytes to the list (a broken line is logged and left out).
    void BeforeImoprt(const QString& FileName, const QByteArray& Bytes);
    // Stores the list; true when it was stored (the window then closes with OK).
    bool ImportRows();
    void DeleteRow();

    // The file chooser; a file dialog by default.
    std::function<QString(QWidget* Parent)> PickFile;
    const TImportSummary& Summary() const { return FSummary; }
    // The list as lines (as corrected by the operator).
    std::vector<TImportLine> Lines() const;

    QLabel* La_ImportFile;
    QLabel* La_RecCount;
    QTableWidget* cxDataList;
    QPushButton* BTN_Open;
    QPushButton* BTN_Delete;
    QPushButton* BTN_Apply;
    QPushButton* BTN_Cancel;

private:
    TIpmContext FContext;
    bool FKeepUsers;
    std::shared_ptr<const TSortedList> FOwnVendors; // the console's shared list, when the owner gave none
    const TSortedList* FVendors;
    QString FAppPath;
    QString FFileName;
    // The records of the files opened that could not be read ("line 7: ...").
    QStringList FReadErrors;
    TImportSummary FSummary;
    // A load or an import is running (its progress window lets events run): the buttons do nothing meanwhile.
    bool FBusy = false;
};

// Opens the import: a file is asked for first (cancelled: false, nothing shown); true when it was imported.
bool ShowImportIpUser(QWidget* Owner, bool KeepUsers, const TSortedList* Vendors, TIpmContext Context = {});

} // namespace kro::console
