#pragma once
// The detected-host page: every host the server's host table holds (request 1261) with its switch, port and VLAN
// and its registration, as a tree of "IP v4" (hosts under their /24 class rows) and "IP v6". It lives in a tab
// sheet of the main screen (view mode 0), of a device's status view (2) or of the port traffic window (1, one
// port). The operations on its rows (registration, edit, unregistration, delete of offline hosts, ping, export,
// labels) write the server database in one transaction per batch and tell the server after the commit.

#include "console/core/U_KRO_OBJ.h"
#include "console/ipm/U_DetectedHosts.h"
#include "console/ipm/U_IpmContext.h"
#include "console/services/U_ConsoleServices.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractItemModel;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace kro {
class TIniFile;
}

namespace kro::console {

class TFM_PopupEditor;

// Where the page gets its hosts, devices and options; FromDataModule fills what is left empty from the console.
struct THostPageSource {
    std::function<bool()> Connected;
    // The records of request 1261 into Buffer; their number, -1 when none came.
    std::function<int(QByteArray& Buffer)> RequestHosts;
    std::function<TFillDevices()> Devices;
    std::function<TFillSelection()> Selection;
    // The name of the object selected in the device tree ("Root" when none).
    std::function<QString()> SelectedName;
    std::function<std::uint8_t()> Flags;
    std::function<void(std::uint8_t Flags)> SaveFlags;
    std::function<bool()> ShowPhoneNo;
    std::function<void(bool Show)> SaveShowPhoneNo;
    std::function<QString()> SiteName;
    // Starts a program (the terminal that pings); false when it could not be started.
    std::function<bool(const QString& Program, const QStringList& Arguments)> Start;
    // The terminal command that pings an address (Error set when there is none).
    std::function<TLaunchCommand(const QString& Address)> PingCommand;
    // A change notice with its value at offset 36 (1221, 1222, 1241, 1251).
    std::function<void(std::int32_t Code, std::int32_t Value)> Notify;
    // The settings file (column widths, expanded classes); none: nothing is kept.
    QString SettingsFile;

    THostPageSource Filled() const;
};

class TFM_IPMgmt2 : public QWidget, public IHostPage {
    Q_OBJECT

public:
    // ViewMode 0 main screen, 1 one port, 2 one device.
    TFM_IPMgmt2(QWidget* Sheet, int ViewMode, THostPageSource Source, TIpmContext Context);
    ~TFM_IPMgmt2() override;

    // The main screen's page; none when the options' IP-management option is off.
    static std::unique_ptr<TFM_IPMgmt2> CreateInSheet(QWidget* Screen, QWidget* Sheet, const QImage& FindGlyph,
                                                      const QImage& HeaderBitmap);
    // A device's (Port -1) or a port's page; none when the option is off. ReadOnly: the address columns are texts.
    static std::unique_ptr<TFM_IPMgmt2> CreateForDevice(const THostViewPlace& Place);

    // IHostPage.
    QWidget* Widget() override { return this; }
    // Kind 0 with no text: the normal load; kind 0 with a text finds an address or MAC, kind 1 a name or phone.
    void LoadHostList(int Kind, const QString& Criterion) override;
    void SetDeviceID(int DeviceID) override;
    void ClearHostTree() override;
    void setShowPhoneNo(bool Show) override;
    void SetFindButtonVisible(bool Visible) override;
    int RefreshButtonLeft() const override;
    void MoveShowPhoneNoTo(int Right) override;

    // Operations on the selected rows (the focused one for Edit and Ping).
    void MI_IPRegClick();
    void MI_EditClick();
    void MI_IPUnRegClick();
    void MI_IpDeleteClick();
    void Ping1Click();
    void BTN_ExportClick();
    // The label list of every host (All) or of the focused row's group, first line the site name.
    QStringList LabelList(bool All) const;
    void MI_PrintSelectedClick(bool All);

    // The focus rules: which operations the focused row allows.
    void FocusedRowChanged();

    int ViewMode() const { return FViewMode; }
    int DeviceID() const { return FDeviceID; }
    const TFillCounts& Counts() const { return FCounts; }
    bool Loading() const { return FLoading; }
    QStandardItemModel* Model() const { return FModel; }
    QSortFilterProxyModel* Sorted() const { return FSorted; }
    // The source row of a view row.
    QModelIndex SourceRow(const QModelIndex& ViewRow) const;
    // The view row of the source row whose detected id is ID (none when not listed).
    QModelIndex ViewRowOf(std::int64_t MgmtID) const;

    // The address map of a class row (view row) opens below its IP cell; false for other rows and on read-only
    // pages.
    bool OpenAddressMap(const QModelIndex& ViewRow);
    TFM_PopupEditor* AddressMap() const { return FAddressMap; }
    // The IP cell's drop-down button of the focused class row, at the cell's right edge; hidden on other rows, on
    // read-only pages and while the cell is out of sight.
    void PlaceAddressMapButton();

    // The windows the page opens; the real ones by default, tests set their own.
    std::function<std::int64_t(const QModelIndex& Row)> RegisterDialog;
    std::function<std::int64_t(const QModelIndex& Row)> EditDialog;
    // The find dialog: kind and text, kind -1 when cancelled.
    std::function<std::pair<int, QString>()> FindDialog;
    std::function<void(const QStringList& Lines)> LabelDialog;
    // Asks for the export file and writes the model (-1 cancelled).
    std::function<int(QString& FileName, const QAbstractItemModel& Model)> ExportDialog;

    QWidget* PN_Header;
    QLabel* La_Header;
    QPushButton* BTN_Refresh;
    QPushButton* BTN_Find;
    QPushButton* BTN_Export;
    QPushButton* Btn_Print;
    QCheckBox* cb_Registered;
    QCheckBox* cb_Unregistered;
    QCheckBox* cb_Online;
    QCheckBox* cb_Offline;
    QCheckBox* cb_ShowPhoneNo;
    QTreeView* Tree_MAC;
    QToolButton* BTN_AddressMap;
    QMenu* PopupMenu1;
    QAction* MI_IPReg;
    QAction* MI_Edit;
    QAction* MI_IPUnReg;
    QAction* MI_IpDelete;
    QAction* Ping1;
    QAction* MI_PrintALL;
    QAction* MI_PrintSelected;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Fill(int Kind, const QString& Text);
    void ApplyColumns();
    void RestoreExpansion();
    void StoreExpansion(const QModelIndex& ViewRow, bool Expanded);
    void ReadColumnWidths();
    // The column that the header stretches over the room left (the last one shown); its width is the room's, not
    // one to keep. -1 when none is shown.
    int StretchedColumn() const;
    void WriteSettings();
    void FilterClicked();
    // The selected source rows below the top level, in selection order.
    QList<QModelIndex> SelectedHostRows() const;
    QModelIndex FocusedSourceRow() const;
    int Level(const QModelIndex& SourceRow) const;
    void OpenPopup(const QPoint& At);
    void DoubleClicked(const QModelIndex& ViewRow);
    void Relayout();

    int FViewMode;
    int FPortFilter = -1;
    int FDeviceID = 0;
    bool FReadOnly = false;
    bool FLoading = false;
    THostPageSource FSource;
    TIpmContext FContext;
    QByteArray FRecords;
    TFillCounts FCounts;
    QStandardItemModel* FModel;
    QSortFilterProxyModel* FSorted;
    std::unique_ptr<TIniFile> FSettings;
    TFM_PopupEditor* FAddressMap;
};

// The configured terminal running ping on Address (a literal address only; anything else sets Error). No " -t":
// on Linux that sets the time to live, and ping runs until its window closes anyway.
TLaunchCommand PingAddressCommand(const QString& Address);

// The text the page shows in a cell (the VLAN and port names, the class and host numbers of the IP column).
QString HostCellText(const QModelIndex& Cell);

// The page's find dialog.
class TFM_FindDetectedIPMac : public QDialog {
    Q_OBJECT

public:
    explicit TFM_FindDetectedIPMac(QWidget* Owner);
    // Kind and trimmed text on OK; -1 and an empty text otherwise.
    std::pair<int, QString> Result() const;

    QComboBox* cb_FindType;
    QLineEdit* EB_Find;
    QPushButton* BTN_Ok;
    QPushButton* BTN_Cancel;
};

std::pair<int, QString> ShowFindDetectedIPMac(QWidget* Owner);

} // namespace kro::console
