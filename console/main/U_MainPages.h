#pragma once
// The right-hand side of the main screen: the page control PC_Main with its six pages, whose forms (but the map
// viewer's and the alert view's) are made when their page is entered and freed when it is left, the device panel
// of page 1 (a per-model front panel or the chassis panel), the pages' reaction to a new selection in the device
// tree, and their refresh on the server's notices. Main thread only.

#include "console/main/U_PanelClassTable.h"
#include "console/services/U_ConsoleServices.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTabWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QScrollArea;
class QWidget;

namespace kro::console {

class TeDM;
class TConfigSpooler;
class TManageObj;
class TKRODevice;

enum TMainPage : int {
    pgMap = 0,
    pgDeviceStatus = 1,
    pgMDS = 2,
    pgAlertLog = 3,
    pgIPMgmt = 4,
    pgSyslog = 5,
};

// What the pages need of the screen around them.
struct TMainPagesHost {
    QWidget* Screen = nullptr; // owner of the pages' forms
    // Controls of the command bar and the tree's popup whose state follows the selection (any may be none).
    QAbstractButton* BTN_New = nullptr;
    QAbstractButton* BTN_Report = nullptr;
    QAction* MN_ActiveDevice = nullptr;
    QAction* MN_APWebConsole = nullptr;
    // The working area, disabled while a page is switched.
    QWidget* PN_MAIN = nullptr;
    // True when the object's node in the device tree has children.
    std::function<bool(const TManageObj* Object)> NodeHasChildren;
    // The screen's repaint timer (Timer1) stopped or run again around a page switch.
    std::function<void(bool Running)> SetRepaintTimer;
    // The selected-object line rewritten.
    std::function<void()> UpdateSelectedLabel;
    // The tree's content-style picture and the find button's glyph, handed to the pages.
    QImage ContentBitmap;
    QImage FindGlyph;
};

class TMainPages : public QObject {
    Q_OBJECT
public:
    // Makes PC_Main (a QTabWidget, parent Host.Screen until the screen places it) with its sheets TS_Map,
    // TS_State (ScrollBox1 with PN_Visual and PN_Status), TS_MDS, Ts_AlretLog, Ts_IPMgmt and TS_Syslog, and
    // fills the panel class table. No page form is made yet.
    TMainPages(TeDM& DataModule, TMainPagesHost Host);
    ~TMainPages() override;

    QTabWidget* PC_Main() const { return FPC_Main; }
    // The sheet of a page (none outside 0 to 5) and the two panels of the Device Status page.
    QWidget* Sheet(int Index) const;
    QWidget* PN_Visual() const { return FPN_Visual; }
    QWidget* PN_Status() const { return FPN_Status; }
    const TPanelClassTable& PanelClasses() const { return FPanelClasses; }

    // The set-up's part (with an active server database only): the map viewer in TS_Map, the alert view in
    // Ts_AlretLog with the tree's top object, page 0 active and the tab change hooked. IPMEnabled shows or hides
    // the detected-host tab.
    void SetUp(bool IPMEnabled, TManageObj* TopObject);
    // The Syslog tab hidden (the screen's show).
    void HideSyslogTab();

    // Page switch (also PC_MainChange's work); refused while the options are locked (the tab goes back).
    void SetActivePageIdx(int Index);
    int ActivePageIdx() const;
    void SelectionChanged(TManageObj* Object);
    void ShowDevicePanel(TManageObj* Object);
    void SetActiveVisualForm(std::unique_ptr<IFrontPanel> Panel);
    void RefreshByKind(int Kind, int Flag);

    // The pages' forms, none when absent.
    IMapViewer* MapViewer() const { return FMap.get(); }
    ISNMPSummary* SNMPSummary() const { return FSummary.get(); }
    IDetectionPage* DetectionPage() const { return FMDS.get(); }
    IHostPage* HostPage() const { return FHosts.get(); }
    IAlertView* AlertView() const { return FAlerts.get(); }
    IFrontPanel* CurrentPanel() const { return FPanel.get(); }

    // The repaint of the active page (Timer1): the map (unless in design mode) or the alert view.
    void RepaintActivePage();
    // The destroy order: the summary's timer stopped, the map viewer freed.
    void StopSummaryTimer();
    void FreeMapViewer();

private:
    void PC_MainChange(int Index);
    void ShowActivePageTab();
    void LeavePage(int Index);
    void EnterPage(int Index);
    void EnableTabs(TManageObj* Object);
    void SetTabsEnabled(TManageObj* Object);
    void ReactToSelection(TManageObj* Object);
    bool NodeHasChildren(const TManageObj* Object) const;
    bool AdminEnable() const;
    TManageObj* Selection() const;
    // Puts a page form's widget into the sheet or panel it was made in.
    static void Place(QWidget* Form, QWidget* Parent);

    TeDM& FDM;
    TMainPagesHost FHost;
    QPointer<QTabWidget> FPC_Main; // owned by the screen once placed there
    std::unique_ptr<IMapViewer> FMap;
    std::unique_ptr<ISNMPSummary> FSummary;
    std::unique_ptr<IDetectionPage> FMDS;
    std::unique_ptr<IHostPage> FHosts;
    std::unique_ptr<IAlertView> FAlerts;
    std::unique_ptr<IFrontPanel> FPanel;
    QWidget* FSheets[6] = {};
    QScrollArea* FScrollBox1 = nullptr;
    QWidget* FPN_Visual = nullptr;
    QWidget* FPN_Status = nullptr;
    TPanelClassTable FPanelClasses;
    int FActivePage = pgMap;
    bool FHooked = false;
    bool FReverting = false;
};

} // namespace kro::console
