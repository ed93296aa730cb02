#pragma once
// The registered-host list: every registered host (RegIP_DATA) with its device and its user's group. Hosts are
// registered and edited with the registration editor, deleted (their detected rows lose the registration in the
// same transaction), found, imported and exported in the import format.

#include "console/ipm/CU_MyClass.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_IpmContext.h"
#include "console/ipm/U_ListButtons.h"
#include "console/ipm/U_ListRelease.h"

#include "common/ui/CU_BaseWin.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace kro::console {

class TListLoadProgress;

class TFL_IPMgmt : public TFM_BaseWin, public TListCommands {
    Q_OBJECT

public:
    // Vendors of the MAC vendor list the console with the home AppPath finds (MacCompanyFile), when there is one; none
    // without a home.
    TFL_IPMgmt(QWidget* Owner, TIpmContext Context, const QString& AppPath, bool ShowPhoneNo);
    ~TFL_IPMgmt() override;

    // Opens the list modally over the console's server database.
    static void Execute(QWidget* Owner);

    // Reads the registered hosts: listed rows are refreshed, new ones added.
    void LoadList();
    // Whether a load (LoadList) has ended since the list was made.
    bool Loaded() const { return FLoaded; }
    void SetButtons(bool Enabled);
    QModelIndex FindRowByID(std::int64_t ID) const;

    void New();
    void Edit();
    // Deletes the selected hosts and clears the registration of their detected rows, in one transaction.
    void Delete();
    void Find();
    void Import();
    void Export();
    // The export lines in list order, each as its eight fields before quoting.
    std::vector<QStringList> ExportRows() const;
    bool WriteCsv(const QString& FileName, QString* Error) const;

    QStandardItemModel* Model() const { return FModel; }
    QTreeView* Tree() const { return Tree_MAC; }
    // The MAC vendor list; waits for its read when no load has taken it yet.
    const TSortedList& Vendors() const;

    // The name of a device of the console's list; empty when it is not listed.
    std::function<QString(std::int32_t DeviceID)> DeviceName;
    // The windows this list opens; the real ones by default, tests set their own.
    std::function<std::int64_t()> FindDialog;
    std::function<bool()> ImportDialog;
    // Asks for the export file: -1 cancelled, 5 CSV (FileName then the CSV file to write), else written already.
    std::function<int(QString& FileName)> AskExport;
    std::function<void(const QString& File)> OpenInTextEditor;
    std::function<void(bool Show)> SaveShowPhoneNo;

    QTreeView* Tree_MAC;
    QPushButton* BTN_New;
    QCheckBox* cb_ShowPhoneNo;
    QMenu* PopupMenu;
    QAction* MI_Find;
    QAction* MI_New;

private:
    // The hosts (about Count of them) a chunk at a time, letting other events run between chunks.
    std::vector<THostRow> ReadHosts(int Count, TListLoadProgress& Progress) const;
    // Sorts the rows as the header's sort mark says.
    void SortAsMarked();
    // The number the address column sorts by.
    static qint64 AddressKey(const THostRow& Host);
    // A new host's cells, filled.
    QList<QStandardItem*> NewRow(const THostRow& Host) const;
    // A listed host's row takes the fields that may have changed.
    void RefreshRow(const QModelIndex& Row, THostRow& Host);
    void SelectionChanged();
    void ShowPhoneNo(bool Show);

    // Takes the vendor list once its read has ended, letting the window's events run meanwhile; false when the
    // operator cancelled the load first.
    bool TakeVendors(TListLoadProgress& Progress);

    TIpmContext FContext;
    // The vendor list is read in the background as the console starts: the window shows at once and takes the
    // list when its first load needs it.
    std::shared_future<std::shared_ptr<const TSortedList>> FVendorRead;
    mutable std::shared_ptr<const TSortedList> FVendors;
    bool FLoaded = false;
    TListModel* FModel;
};

} // namespace kro::console
