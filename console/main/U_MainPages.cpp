/*
 * Builds the tab control and moves the screen between its six pages. A tab click, or a selection
 * that disables the active page's tab, ends in SetActivePageIdx, which leaves the old page,
 * records the new index and enters the new page through the console's factories. FActivePage is
 * the authority and the tab bar is made to follow it, with FReverting muting the signal meanwhile.
 * A new selection in the tree first adjusts the tabs, then reaches the form of the active page.
 * The device panel may live inside the summary form, so it is released before that form wherever
 * both go.
 */
#include "console/main/U_MainPages.h"

#include "common/U_ExceptionLog.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"

#include <QAbstractButton>
#include <QAction>
#include <QLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>

namespace kro::console {
namespace {

// FSheets in the header has room for six sheets and TMainPage numbers them 0 to 5, so a change
// here must be made in all three places.
constexpr int kPageCount = 6;

// Needs a non-null pointer, as std::current_exception() gives inside a catch block; rethrowing is
// how the type and text are recovered from it.
QString ExceptionText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// A panel with a borderless vertical layout, which the page forms made in it fill.
QWidget* MakePanel(QWidget* Parent, const QString& Name) {
    auto* panel = new QWidget(Parent);
    panel->setObjectName(Name);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

// The cast is unchecked at run time and relies on IsDevice being set only on TKRODevice objects. A
// null object or a group gives null, which callers use as "no device selected".
TKRODevice* AsDevice(TManageObj* Object) {
    return Object != nullptr && Object->IsDevice ? static_cast<TKRODevice*>(Object) : nullptr;
}

} // namespace

// Host is moved into FHost, so the body reads FHost only. The tab signal is not connected here;
// building the tabs and choosing the first one therefore run no page switch.
TMainPages::TMainPages(TeDM& DataModule, TMainPagesHost Host)
    : FDM(DataModule), FHost(std::move(Host)), FPanelClasses(BuildPanelClassTable()) {
    FPC_Main = new QTabWidget(FHost.Screen);
    FPC_Main->setObjectName(QStringLiteral("PC_Main"));

    struct TSheetLayout {
        const char* Name;
        const char* Caption;
    };
    // The position in this table becomes the tab index, so the order must match TMainPage: entry
    // 1, TS_State, is the sheet that pgDeviceStatus addresses.
    static constexpr TSheetLayout kSheets[kPageCount] = {
        {"TS_Map", "  Map  "},
        {"TS_State", " Device Status   "},
        {"TS_MDS", "  MDS Event  "},
        {"Ts_AlretLog", "Alert Event  "},
        {"Ts_IPMgmt", "  Detecting IP List  "},
        {"TS_Syslog", " Syslog  "},
    };
    for (int i = 0; i < kPageCount; ++i) {
        FSheets[i] = MakePanel(FPC_Main, QString::fromLatin1(kSheets[i].Name));
        FPC_Main->addTab(FSheets[i], QString::fromLatin1(kSheets[i].Caption));
    }

    // Device Status: the front panel above the SNMP summary, both in one scroll box.
    FScrollBox1 = new QScrollArea(FSheets[pgDeviceStatus]);
    FScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    FScrollBox1->setWidgetResizable(true);
    FScrollBox1->setFrameShape(QFrame::NoFrame);
    QWidget* content = MakePanel(nullptr, QStringLiteral("ScrollBox1Content"));
    FPN_Visual = MakePanel(content, QStringLiteral("PN_Visual"));
    FPN_Status = MakePanel(content, QStringLiteral("PN_Status"));
    content->layout()->addWidget(FPN_Visual);
    content->layout()->addWidget(FPN_Status);
    // Item 1 is PN_Status: it takes the spare height, while PN_Visual above it keeps what its
    // panel needs.
    static_cast<QVBoxLayout*>(content->layout())->setStretch(1, 1);
    FScrollBox1->setWidget(content);
    FSheets[pgDeviceStatus]->layout()->addWidget(FScrollBox1);

    FPC_Main->setCurrentIndex(pgMap);
    FDM.Options().MainPageKind = pgMap;
}

// The signal is cut first, so that no tab change during the teardown reaches PC_MainChange. The
// device panel goes before the summary because a chassis view sits in the summary's panel. The tab
// control is deleted here only if it has no parent; otherwise its parent owns it, and FPC_Main
// reads null if that parent is already gone.
TMainPages::~TMainPages() {
    if (FPC_Main) {
        QObject::disconnect(FPC_Main, nullptr, this, nullptr);
    }
    SetActiveVisualForm(nullptr);
    FSummary.reset();
    FMDS.reset();
    FHosts.reset();
    FAlerts.reset();
    FMap.reset();
    if (FPC_Main && FPC_Main->parent() == nullptr) {
        delete FPC_Main.data();
    }
}

QWidget* TMainPages::Sheet(int Index) const {
    return Index >= 0 && Index < kPageCount ? FSheets[Index] : nullptr;
}

// A form whose parent is another widget is left alone, so a chassis view made in the summary's
// panel is not pulled into PN_Visual. The indexOf test keeps a form from being added to the layout
// twice.
void TMainPages::Place(QWidget* Form, QWidget* Parent) {
    if (Form == nullptr || Parent == nullptr || Form->parentWidget() != Parent || Parent->layout() == nullptr) {
        return;
    }
    if (Parent->layout()->indexOf(Form) < 0) {
        Parent->layout()->addWidget(Form);
    }
    Form->show();
}

void TMainPages::SetUp(bool IPMEnabled, TManageObj* TopObject) {
    FPC_Main->setTabVisible(pgIPMgmt, IPMEnabled);
    TConsoleFactories& factories = ConsoleServices().Factories;
    if (factories.MapViewer) {
        FMap = factories.MapViewer(FHost.Screen, FSheets[pgMap]);
        if (FMap) {
            Place(FMap->Widget(), FSheets[pgMap]);
        }
    }
    if (factories.AlertView) {
        FAlerts = factories.AlertView(FHost.Screen, FSheets[pgAlertLog], FHost.ContentBitmap, TopObject);
        if (FAlerts) {
            Place(FAlerts->Widget(), FSheets[pgAlertLog]);
        }
    }
    // The page state is set and the tab moved before the signal is connected, so the map is
    // activated once, directly, and not through SetActivePageIdx.
    FActivePage = pgMap;
    FDM.Options().MainPageKind = pgMap;
    ShowActivePageTab();
    if (FMap) {
        FMap->SetIsActive(true);
    }
    // A second SetUp must not connect again, or each tab change would run the handler twice.
    if (!FHooked) {
        connect(FPC_Main, &QTabWidget::currentChanged, this, &TMainPages::PC_MainChange);
        FHooked = true;
    }
}

void TMainPages::HideSyslogTab() {
    FPC_Main->setTabVisible(pgSyslog, false);
}

void TMainPages::PC_MainChange(int Index) {
    if (!FReverting) {
        SetActivePageIdx(Index);
    }
}

// The tab shows the active page again, without running the page switch.
void TMainPages::ShowActivePageTab() {
    if (FPC_Main->currentIndex() == FActivePage) {
        return;
    }
    // setCurrentIndex emits currentChanged before it returns, and the flag makes PC_MainChange
    // ignore that. The flag is cleared outright, not restored, so a caller that has set it must
    // expect it to be false afterwards.
    FReverting = true;
    FPC_Main->setCurrentIndex(FActivePage);
    FReverting = false;
}

int TMainPages::ActivePageIdx() const {
    return FActivePage;
}

TManageObj* TMainPages::Selection() const {
    TDeviceList* list = FDM.DeviceList();
    return list != nullptr ? list->Selection() : nullptr;
}

bool TMainPages::AdminEnable() const {
    const TUser_List* users = FDM.UserList();
    const TUserObj* user = users != nullptr ? users->LogInUser() : nullptr;
    return user != nullptr && user->IsAdmin();
}

bool TMainPages::NodeHasChildren(const TManageObj* Object) const {
    if (Object == nullptr) {
        return false;
    }
    if (FHost.NodeHasChildren) {
        return FHost.NodeHasChildren(Object);
    }
    return !Object->TreeNode.Children.empty();
}

// For a click on tab 1 while the map is active, currentChanged(1) leads here: the options are
// locked, LeavePage(0) deactivates the map, FActivePage becomes 1 and EnterPage(1) makes the
// summary. Had the options been locked already, the tab would go back to 0. The request for the
// page already active skips leaving and entering but still puts the tab right. FActivePage changes
// between the two steps, so a form failing in EnterPage leaves the new page active.
void TMainPages::SetActivePageIdx(int Index) {
    TAppOptions& options = FDM.Options();
    if (Index < 0 || Index >= kPageCount) {
        WriteExceptionLog(LogDebug, QStringLiteral("SetActivePageIdx"),
                          QStringLiteral("no page %1; the page stays %2").arg(Index).arg(FActivePage));
        ShowActivePageTab();
        return;
    }
    // A timer is repainting the active page: the page is not switched now, and the tab shows it still.
    if (options.IsLocked()) {
        ShowActivePageTab();
        return;
    }
    options.Lock();
    if (FHost.PN_MAIN != nullptr) {
        FHost.PN_MAIN->setEnabled(false);
    }
    if (Index != FActivePage) {
        try {
            if (FHost.SetRepaintTimer) {
                FHost.SetRepaintTimer(false);
            }
            LeavePage(FActivePage);
            FActivePage = Index;
            options.MainPageKind = Index;
            EnterPage(Index);
            FDM.EnableIPLoader = Index == pgIPMgmt;
            // A closing console must not have its repaint timer started again by a late page
            // switch.
            if (FHost.SetRepaintTimer && !options.IsClosing()) {
                FHost.SetRepaintTimer(true);
            }
        } catch (...) {
            WriteExceptionLog(LogDebug, QStringLiteral("SetActivePageIdx"), ExceptionText(std::current_exception()));
        }
    }
    ShowActivePageTab();
    if (FHost.PN_MAIN != nullptr) {
        FHost.PN_MAIN->setEnabled(true);
    }
    options.Unlock();
}

void TMainPages::LeavePage(int Index) {
    switch (Index) {
    case pgMap:
        if (FMap) {
            FMap->SetIsActive(false);
        }
        break;
    case pgDeviceStatus:
        // The panel must let go first: a chassis view was made in the summary's BackbonePanel,
        // which is freed with the summary.
        SetActiveVisualForm(nullptr);
        FSummary.reset();
        break;
    case pgMDS:
        FMDS.reset();
        break;
    case pgIPMgmt:
        FHosts.reset();
        break;
    default:
        break;
    }
}

void TMainPages::EnterPage(int Index) {
    TConsoleFactories& factories = ConsoleServices().Factories;
    TManageObj* selected = Selection();
    switch (Index) {
    case pgMap:
        if (FMap) {
            FMap->SetIsActive(true);
            FMap->SetActiveMapItem(selected);
        }
        break;
    case pgDeviceStatus:
        // A failure leaves the page without its summary; the switch itself goes on.
        try {
            if (factories.SNMPSummary) {
                FSummary = factories.SNMPSummary(FHost.Screen, FPN_Status, FHost.ContentBitmap);
            }
            // The summary has to exist before ShowDevicePanel runs, because a chassis switch is
            // drawn inside it and takes its tab caption from there.
            if (FSummary) {
                Place(FSummary->Widget(), FPN_Status);
                FSummary->SetDevice(AsDevice(selected));
            }
            if (selected != nullptr) {
                ShowDevicePanel(selected);
            }
        } catch (...) {
            WriteExceptionLog(LogDebug, QStringLiteral("SetActivePageIdx"), QStringLiteral("SetActivePageIdx - 4"));
        }
        break;
    case pgMDS:
        if (factories.DetectionPage) {
            FMDS = factories.DetectionPage(FHost.Screen, FSheets[pgMDS], FHost.ContentBitmap);
        }
        if (FMDS) {
            Place(FMDS->Widget(), FSheets[pgMDS]);
            FMDS->RefreshDetections(true);
            FMDS->SetActiveItem(selected);
        }
        break;
    case pgAlertLog:
        if (FAlerts) {
            // This view is kept from set-up on, so its date is set anew at each entry.
            FAlerts->SetDateToToday();
        }
        break;
    case pgIPMgmt:
        if (factories.HostPage) {
            FHosts = factories.HostPage(FHost.Screen, FSheets[pgIPMgmt], FHost.FindGlyph, FHost.ContentBitmap);
        }
        if (FHosts) {
            Place(FHosts->Widget(), FSheets[pgIPMgmt]);
            FHosts->LoadHostList(0, QString());
        }
        break;
    default:
        break;
    }
}

void TMainPages::SelectionChanged(TManageObj* Object) {
    // The monitor's thread must not read a device while it is replaced.
    const std::shared_ptr<IPortAdminStateMonitor> monitor = ConsoleServices().PortMonitor;
    // The local shared pointer keeps the same monitor alive to the end, and the catch below lets
    // the restart run even when a form fails on the new object.
    if (monitor) {
        monitor->SetTimerEnabled(false);
    }
    try {
        // With nothing selected only the Device Status page reacts; the device list keeps its last
        // selection, and the tabs stay as they are.
        if (Object == nullptr) {
            if (FActivePage == pgDeviceStatus) {
                SetActiveVisualForm(nullptr);
                if (FSummary) {
                    FSummary->SetDevice(nullptr);
                }
            }
        } else {
            // This comes before a possible page switch, since EnterPage takes its object from the
            // list and not from this call.
            if (TDeviceList* list = FDM.DeviceList()) {
                list->SetSelected(Object);
            }
            TKRODevice* device = AsDevice(Object);
            if (monitor) {
                monitor->SetDevice(device);
            }
            EnableTabs(Object);
            // Example: a device set inactive is selected on page 1. Its tab is disabled,
            // EnableTabs leaves the tab bar on 1, and the test here then switches to the map,
            // whose tab SetTabsEnabled does not touch.
            if (!FPC_Main->isTabEnabled(FActivePage)) {
                SetActivePageIdx(pgMap);
            }
            if (QAction* item = FHost.MN_ActiveDevice) {
                // BTN_New stands for the right to change objects: without it the item's enabled
                // state is left alone, though its check mark still follows the device.
                const bool mayChange = FHost.BTN_New != nullptr && FHost.BTN_New->isEnabled();
                if (mayChange) {
                    item->setEnabled(device != nullptr);
                }
                item->setChecked(device != nullptr && device->GetActive());
            }
            ReactToSelection(Object);
            if (FHost.UpdateSelectedLabel) {
                FHost.UpdateSelectedLabel();
            }
            if (FHost.BTN_Report != nullptr) {
                FHost.BTN_Report->setEnabled(Object->HasOwnSwitchBelow);
            }
        }
    } catch (...) {
        WriteExceptionLog(LogDebug, QStringLiteral("SelectionChanged"), ExceptionText(std::current_exception()));
    }
    if (monitor) {
        monitor->SetTimerEnabled(true);
    }
}

void TMainPages::EnableTabs(TManageObj* Object) {
    // The tab bar moves off a tab it disables by itself; the page stays until the caller switches it, so the tab
    // is put back on the active page.
    FReverting = true;
    SetTabsEnabled(Object);
    FReverting = false;
    ShowActivePageTab();
}

// An inactive device loses pages 1, 2 and 4 even if it has children. A group gets 2 and 4 when it
// has children, but not 1. An active own switch has 2 in any case, and 4 if its host detection is
// on or it has children; another maker's device has 1 only with SNMP support.
void TMainPages::SetTabsEnabled(TManageObj* Object) {
    TKRODevice* device = AsDevice(Object);
    if (device != nullptr && !device->GetActive()) {
        FPC_Main->setTabEnabled(pgDeviceStatus, false);
        FPC_Main->setTabEnabled(pgMDS, false);
        FPC_Main->setTabEnabled(pgIPMgmt, false);
        return;
    }
    const bool children = NodeHasChildren(Object);
    const bool ownSwitch = device != nullptr && device->IsTVEDevice();
    FPC_Main->setTabEnabled(pgDeviceStatus, device != nullptr && device->SupportSNMP);
    FPC_Main->setTabEnabled(pgMDS, ownSwitch || children);
    if (ownSwitch) {
        FPC_Main->setTabEnabled(pgIPMgmt, device->IsIPMEnabled() || children);
        if (FHost.MN_APWebConsole != nullptr) {
            FHost.MN_APWebConsole->setEnabled(device->IsWirelessModel());
        }
    } else {
        FPC_Main->setTabEnabled(pgIPMgmt, children);
    }
}

void TMainPages::ReactToSelection(TManageObj* Object) {
    TKRODevice* device = AsDevice(Object);
    switch (FActivePage) {
    case pgMap:
        if (FMap) {
            FMap->SetActiveMapItem(Object);
        }
        break;
    case pgDeviceStatus:
        if (device == nullptr) {
            SetActiveVisualForm(nullptr);
            FSummary.reset();
        } else if (FPC_Main->isEnabled()) {
            // Traffic for all ports is off while the panel and the summary change devices, and on
            // again once both show the new one.
            if (FSummary) {
                FSummary->SetAllPortTrafficEnabled(false);
            }
            ShowDevicePanel(Object);
            if (FSummary) {
                FSummary->SetDevice(device);
                FSummary->SetAllPortTrafficEnabled(true);
            }
        }
        break;
    case pgMDS:
        if (FMDS) {
            FMDS->SetActiveItem(Object);
        }
        break;
    case pgIPMgmt:
        if (FHosts) {
            FHosts->ClearHostTree();
            FHosts->LoadHostList(0, QString());
        }
        break;
    default:
        break;
    }
}

// A non-device releases the panel, a chassis switch is drawn in the summary, and other devices get
// the faceplate of their model code in PN_Visual. The summary must already exist for a chassis;
// without it no view is made.
void TMainPages::ShowDevicePanel(TManageObj* Object) {
    if (Object == nullptr) {
        return;
    }
    TKRODevice* device = AsDevice(Object);
    if (device == nullptr) {
        FPN_Visual->hide();
        if (FPanel) {
            FPanel->Set_Switch(nullptr);
        }
        SetActiveVisualForm(nullptr);
        return;
    }
    TConsoleFactories& factories = ConsoleServices().Factories;
    const bool ownSwitch = device->IsTVEDevice();
    if (ownSwitch && device->IsBackboneModel()) {
        FPN_Visual->hide();
        // A chassis named "Core" with code 133 is captioned "Core / KQ169"; another chassis code
        // gives "Core / KQ170".
        const QString model = device->ModelCode() == 133 ? QStringLiteral(" / KQ169") : QStringLiteral(" / KQ170");
        if (FSummary) {
            FSummary->SetFrontPanelTabCaption(device->Manage_Name + model);
        }
        std::unique_ptr<IFrontPanel> chassis;
        if (FSummary && factories.BackboneView) {
            chassis = factories.BackboneView(FHost.Screen, FSummary->BackbonePanel(), device, AdminEnable(),
                                             FDM.SharedObserver());
        }
        SetActiveVisualForm(std::move(chassis));
        // The view it replaced let go of the summary's chassis panel and hid it: the new view is in that panel.
        if (FSummary && FPanel) {
            FSummary->BackbonePanel()->show();
        }
        return;
    }
    // Own switches always have a picture; other devices only when their flag says so.
    const bool picture = ownSwitch || device->SupportVisualForm;
    FPN_Visual->setVisible(picture);
    if (!picture) {
        SetActiveVisualForm(nullptr);
    }
    const QString panelClass = PanelClassOf(FPanelClasses, device->ModelCode());
    std::unique_ptr<IFrontPanel> panel;
    if (!panelClass.isEmpty() && factories.FrontPanel) {
        panel = factories.FrontPanel(panelClass, FHost.Screen, AdminEnable(), FDM.SharedObserver(), FPN_Visual);
    }
    if (!panel) {
        // No faceplate for this model: no panel area, and no panel left bound to the previous device.
        FPN_Visual->hide();
        SetActiveVisualForm(nullptr);
        return;
    }
    // The previous panel is unbound and freed in this call, and the local pointer is empty after
    // it, so the device is bound through FPanel.
    SetActiveVisualForm(std::move(panel));
    FPanel->Set_Switch(device);
}

// Takes ownership of Panel; null just releases the current one. The old panel is deactivated and
// unbound from its device before it is destroyed, and the new one is stored only after that.
void TMainPages::SetActiveVisualForm(std::unique_ptr<IFrontPanel> Panel) {
    if (FPanel) {
        try {
            FPanel->SetIsActive(false);
            FPanel->Set_Switch(nullptr);
        } catch (...) {
            KRO_ASSERT(false, QStringLiteral("FM_MainScreen.SetActiveVisualForm : ") +
                                  ExceptionText(std::current_exception()));
        }
        FPanel.reset();
    }
    FPanel = std::move(Panel);
    if (FPanel) {
        Place(FPanel->Widget(), FPN_Visual);
    }
}

// Flag matters to kind 2 alone, where 1 is passed on as true. Kind 1 refreshes the alerts only
// after the device list was loaded, and an unlisted kind does nothing.
void TMainPages::RefreshByKind(int Kind, int Flag) {
    switch (Kind) {
    case 1:
        if (TDMDevices* devices = FDM.Devices()) {
            if (devices->LoadDeviceList(false, -1) != nullptr && FAlerts) {
                FAlerts->Refresh();
            }
        }
        break;
    case 2:
        if (FMDS && FMDS->RefreshOK()) {
            FMDS->RefreshDetections(Flag == 1);
        }
        break;
    case 3:
        if (FAlerts) {
            FAlerts->Refresh();
        }
        break;
    case 4: {
        TManageSocket* link = FDM.ManageSocket();
        // While configurations are waiting the list is requested; at zero the spooler's entries
        // are dropped instead.
        if (FDM.ServerState().GetConfigWaitingCount() > 0) {
            if (link != nullptr) {
                // From the sync tick: never waits for the server; a list still owed is asked again next time.
                link->AutoConfigListInBackground();
            }
        } else if (link != nullptr && link->ConfigSpooler() != nullptr) {
            link->ConfigSpooler()->ClearList();
        }
        break;
    }
    default:
        break;
    }
}

void TMainPages::RepaintActivePage() {
    if (FActivePage == pgMap && FMap && !FMap->DesignMode()) {
        FMap->RepaintMap();
    } else if (FActivePage == pgAlertLog && FAlerts) {
        FAlerts->RepaintView();
    }
}

void TMainPages::StopSummaryTimer() {
    if (FSummary) {
        FSummary->StopTimer();
    }
}

// The other methods test FMap before using it, so a page switch or repaint after this simply goes
// without the map.
void TMainPages::FreeMapViewer() {
    FMap.reset();
}

} // namespace kro::console
