#pragma once
// The configuration page of the SNMP summary: the configuration tree of the shown switch with its values, the
// buttons and popup menus of its items and when each may be used, the keys of the tree, re-reading, saving the
// running configuration and viewing the configurations the server saved for the switch.

#include "console/services/FM_Prograss.h"
#include "console/snmpconfig/U_ConfigEdit.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeView;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TKRODevice;
class TNetDeviceObserver;

// What the page needs of the console; FromDataModule takes it from the running console.
struct TDeviceConfigContext {
    TKroDatabase* Database = nullptr;  // the server's database: catalogue and saved configurations
    std::function<bool()> IsAdmin;     // the logged-in operator is an administrator
    int AgentPort = 0;                 // 0: the programs' default ([SNMP] AgentPort)
    std::function<QImage(int)> Images; // pictures of the configuration image list
    TConfigEditHooks Hooks;
    // The read-only text window of a saved configuration.
    std::function<void(const QString& Text, const QString& Label)> ShowText;
    // Where the requests run; empty: as jobs of the page's own observer.
    TConfigJobRunner Runner;

    static TDeviceConfigContext FromDataModule();
};

// The popup menu of a focused node.
enum class TConfigPopup { None, AddRemove, Edit, Enable, Disable, View };

// What the focused node allows: the popup menu and the buttons.
struct TConfigFocusRule {
    TConfigPopup Popup = TConfigPopup::None;
    bool Edit = false;
    bool EditIsView = false;
    bool Add = false;
    bool Remove = false;
    bool MenuAdd = false;
    bool MenuRemove = false;
};
// The rule for Node of a page showing Device (none: no device) for an operator who is Admin or not.
TConfigFocusRule ConfigFocusRule(const TConfigNode* Node, const TConfigNode* BackupNode, const TKRODevice* Device,
                                 bool Admin);

class TFM_DeviceConfig : public QWidget {
    Q_OBJECT

public:
    TFM_DeviceConfig(QWidget* Owner, TDeviceConfigContext Context);
    ~TFM_DeviceConfig() override;

    // Makes the page borderless inside Sheet, filling it, loads Device and shows it.
    static TFM_DeviceConfig* CreateInSheet(QWidget* Owner, QWidget* Sheet, TKRODevice* Device,
                                           TDeviceConfigContext Context);

    void SetDevice(TKRODevice* Device);
    // Set by the summary while the configuration page is its active page.
    bool FPageActive = false;

    // ---- Controls
    QWidget* Bevel1 = nullptr;
    QTreeView* TL_List = nullptr;
    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Add = nullptr;
    QPushButton* BTN_Remove = nullptr;
    QPushButton* BTN_FixConfig = nullptr;
    QPushButton* BTN_Refresh = nullptr;
    // That a write is under way or how the last one ended, why the last read failed, or why Write Config cannot be
    // used; empty when nothing is to be told.
    QLabel* LA_Status = nullptr;
    QMenu* PM_AddRemove = nullptr;
    QAction* MN_Add = nullptr;
    QAction* MN_Remove = nullptr;
    QMenu* PM_Edit = nullptr;
    QMenu* PM_Enabe = nullptr;
    QMenu* PM_Disable = nullptr;
    QMenu* PM_View = nullptr;

    // ---- Actions
    void BTN_EditClick();
    void BTN_AddClick();
    void BTN_RemoveClick();
    void BTN_RefreshClick();
    void BTN_FixConfigClick();
    void ViewBackup(TConfigNode* Node);
    // Focuses Node in the tree.
    void FocusNode(const TConfigNode* Node);
    TConfigNode* FocusedNode() const;
    // The popup menu of the focused node (none: no menu).
    QMenu* Popup() const { return FPopup; }

    TConfigTree& Tree() { return *FTree; }
    TConfigEditor& Editor() { return *FEditor; }
    TConfigReader& Reader() { return *FReader; }
    TKRODevice* Device() const { return FDevice; }
    // The progress form of the read pass under way (none when no pass runs).
    TFM_Prograss* Progress() const { return FProgress; }
    bool Reading() const { return FReader->Reading(); }
    // A pass reads or an edit's requests are under way.
    bool Busy() const { return Reading() || FEditJobs > 0; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Reads every value of the shown device without waiting: the page's controls rest until the pass ends, is
    // cancelled or the device is changed.
    void StartRead(bool ReadMib);
    // The pass ended: Failure says why it stopped early; a Cancelled one showed only part of the values.
    void EndRead(const QString& Failure, bool Cancelled = false);
    void CancelRead();
    // Text on the status line, what it says of the shown switch; Once, the outcome of a write to another switch,
    // follows it until the line next changes.
    void ShowStatus(const QString& Text, const QString& Once = QString());
    // The outcome of a write to the switch of Report.DeviceId, which is not the one the write was begun on.
    void OnAwayOutcome(const TWriteReport& Report);
    // A write's requests begin: the line says so, and what it said of an earlier write is dropped.
    void OnWriteBegins();
    // The observer of the moment is left to finish its requests alone; the page's next ones go through a new one.
    void ReplaceObserver();
    // A write that got no answer: Oid is read every few seconds, while nothing else is asked of the switch, until
    // the switch answers (or a read pass ends whole); then the status line says what the switch holds.
    void StartRecheck(const QString& Oid);
    void Recheck();
    void EndRecheck();
    // The switch answered: says what the rechecked object holds. An object that a single get does not show (a
    // list) is read by a pass first, unless PassRead.
    void ShowRechecked(bool PassRead);
    // Why a shown device's configuration is not read (its link or SNMP state, and how its last read ended).
    QString NotReadReason(const TKRODevice& Device) const;
    // True when the tree shows a value read from the switch.
    bool ShowsValues() const;
    // Write Config is offered when the catalogue names the device's object that saves its configuration.
    void UpdateWriteConfig();
    // The tree and Refresh rest while a pass reads or an edit's requests are under way.
    void UpdateControls();
    void TL_ListFocusedNodeChanged();
    bool TL_ListKeyDown(int Key);
    bool IsAdmin() const;

    TDeviceConfigContext FContext;
    TKRODevice* FDevice = nullptr;
    std::unique_ptr<TConfigTree> FTree;
    std::unique_ptr<TConfigReader> FReader;
    std::unique_ptr<TConfigEditor> FEditor;
    std::unique_ptr<TNetDeviceObserver> FObserver;
    QMenu* FPopup = nullptr;
    QPointer<TFM_Prograss> FProgress;
    int FEditJobs = 0;                    // edits whose requests are under way
    std::map<int, QString> FLastFailures; // why the last read of a device stopped, by device identifier
    QString FRecheckOid;                  // the object of a write whose outcome is not known; empty: none
    QTimer* FRecheckTimer = nullptr;
    int FRecheckGeneration = 0; // answers of an ended recheck are dropped
    bool FRechecking = false;   // a get of the recheck is under way
    int FObserverNumber = 0;    // counts the observers replaced: jobs of one left behind no longer rest the page
    QString FShownStatus;       // what the status line says of the shown switch
    // The outcome of a write not yet settled on its own switch's page, by device identifier: told when the switch
    // is shown; one not known is kept until the switch's values are read.
    struct TKeptOutcome {
        QString Text;
        QString RecheckOid; // the object that shows what the switch holds; empty: the whole pass shows it
        bool Unknown = false;
    };
    std::map<int, TKeptOutcome> FKeptOutcomes;
};

// Runs each job on Observer's worker and returns at once; the job's Then runs on this thread once it is done, unless
// Context (none: no guard) is gone by then. Busy, when given, is told when a job begins and ends.
TConfigJobRunner ObserverJobRunner(TNetDeviceObserver& Observer, QObject* Context,
                                   std::function<void(bool Busy)> Busy = {});

// Puts the page in the console's place of the device-configuration view; Context gives each new page its
// context (by default the running console's).
void RegisterDeviceConfigView(std::function<TDeviceConfigContext()> Context = {});

} // namespace kro::console
