/*
 * Builds the console's working screen from a device tree, a new-device list, the page area and the
 * command menus, and keeps them in step. The constructor makes the menus first because later steps
 * look items up by name, then the pages, and last loads the devices if an operator is logged in. A
 * tree selection drives the pages and the caption; one timer blinks the display and a slower one
 * refreshes the open front panel. The closing flag and lock in the shared options hold the timers
 * back while the destructor detaches and frees what other objects point to.
 */
#include "console/main/UF_MainScreen.h"

#include "ui_UF_MainScreen.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSite.h"
#include "console/data/UD_DMSync.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_KeyThrottle.h"
#include "console/main/U_MainCommands.h"
#include "console/main/U_MainPages.h"
#include "console/services/U_ConsoleServices.h"

#include "common/U_CommonConst.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"
#include "common/ui/CU_MsgDlg.h"
#include "common/ui/LumaGradient.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QThread>
#include <QWheelEvent>
#include <QtEndian>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace kro::console {

namespace {

// The lowest byte of a TColor is red, so 0x996500 reads backwards: red 0x00 = 0, green 0x65 = 101,
// blue 0x99 = 153.
constexpr TColor kSelectedDeviceColor = 0x996500; // RGB (0, 101, 153)
constexpr int kNewDeviceImage = 4;
// Byte position of the little-endian 32-bit count in a configuration record; a record needs at
// least 72 + 4 = 76 bytes to hold it.
constexpr int kConfigCountOffset = 72;
constexpr int kLogoutWaitMs = 300;
constexpr int kOpacityStep = 5;
constexpr int kOpacityMin = 30;
constexpr int kOpacityMax = 255;
// On the way up, reaching this value jumps straight to fully opaque; on the way down it is an
// ordinary step.
constexpr int kOpacityNearMax = 250;
// Used twice in each turn of the destructor's wait: as the time limit for handling events and as
// the sleep after it.
constexpr int kLockWaitStepMs = 10;
// A lock that is never released would keep the console from ending; after this long the wait gives up (logged).
constexpr int kLockWaitLimitMs = 30000;

void LogError(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogDebug, Where, Text);
}

// 1234567 becomes "1,234,567".
QString CountText(int Count) {
    // The ",0" format: thousands separated by commas, whatever the machine's locale.
    return QLocale(QLocale::English).toString(Count);
}

// The new-device list's first column: the switch's MAC with its confirmation count, and the host-type picture.
class TNewDeviceModel : public QIdentityProxyModel {
public:
    // The proxy also keeps a plain reference to the spooler, so the view must let go of this model
    // before the spooler is deleted, as the destructor of the screen does.
    TNewDeviceModel(TConfigSpooler& Spooler, const TDMImages* Images, QObject* Parent)
        : QIdentityProxyModel(Parent), FSpooler(Spooler), FImages(Images) {
        setSourceModel(&Spooler);
    }

    // Only the display text and the picture of the MAC column are changed here; other columns and
    // roles pass through to the spooler unchanged.
    QVariant data(const QModelIndex& Index, int Role) const override {
        if (Index.isValid() && Index.column() == TConfigSpooler::colMAC) {
            if (Role == Qt::DisplayRole) {
                const std::shared_ptr<TConfigItem> item = FSpooler.Item(Index.row());
                // The row may have no item behind it; an empty value then leaves the cell blank.
                if (!item) {
                    return {};
                }
                const QByteArray& record = item->Record();
                // The size is checked before the read, so a record shorter than 76 bytes shows "
                // (0)". With the bytes 03 00 00 00 at offset 72 the cell shows the MAC followed by
                // " (3)".
                const qint32 count = record.size() >= kConfigCountOffset + 4
                                         ? qFromLittleEndian<qint32>(record.constData() + kConfigCountOffset)
                                         : 0;
                return QIdentityProxyModel::data(Index, Role).toString() + QStringLiteral(" (") +
                       QString::number(count) + QLatin1Char(')');
            }
            if (Role == Qt::DecorationRole && FImages != nullptr) {
                return FImages->Img_HostType().Image(kNewDeviceImage);
            }
        }
        return QIdentityProxyModel::data(Index, Role);
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section == TConfigSpooler::colMAC) {
            return QStringLiteral("      Device");
        }
        return QIdentityProxyModel::headerData(Section, Orientation, Role);
    }

private:
    TConfigSpooler& FSpooler;
    // May be null; the MAC column then falls back to whatever decoration the spooler itself gives.
    const TDMImages* FImages;
};

// The pictures of the command bar, drawn here.
QPixmap DrawLogo() {
    QPixmap pixmap(150, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 101, 153));
    p.drawEllipse(QRectF(6, 8, 24, 24));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(13, 15, 10, 10));
    QFont font = p.font();
    font.setBold(true);
    font.setPointSize(13);
    p.setFont(font);
    p.setPen(QColor(0, 70, 110));
    p.drawText(QRect(36, 0, 114, 40), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("KROLETH"));
    return pixmap;
}

QPixmap DrawHeaderBand(int Width) {
    QPixmap pixmap(Width, 40);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, 40);
    g.setColorAt(0, QColor(235, 243, 248));
    g.setColorAt(1, QColor(196, 218, 232));
    p.fillRect(pixmap.rect(), g);
    p.setPen(QColor(0, 101, 153));
    // Row 39 is the last of the 40 pixel rows, so the line closes the band at its lower edge.
    p.drawLine(0, 39, Width, 39);
    return pixmap;
}

QIcon DrawFindGlyph() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.drawEllipse(QRectF(2, 2, 8, 8));
    p.drawLine(QPointF(9, 9), QPointF(14, 14));
    return QIcon(pixmap);
}

QIcon DrawWebGlyph() {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 101, 153), 1.5));
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.drawEllipse(QRectF(7, 2, 10, 20));
    p.drawLine(QPointF(2, 12), QPointF(22, 12));
    return QIcon(pixmap);
}

} // namespace

// The order of the steps matters: the tree exists before its popup menu is connected to it, the
// menus before the page host and the look ask for their items, and the pages before the selection
// signal and SetUp use them.
TFM_MainScreen::TFM_MainScreen(TeDM& DataModule, QWidget* Parent)
    : QWidget(Parent), FDM(DataModule), FOptions(DataModule.Options()), ui(std::make_unique<Ui::FM_MainScreen>()) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("FM_MainScreen"));

    // The tree's drag state and identifier display start cleared in the view itself. The view works on the data
    // module's device list, whose group tree the data module fills: that is how the data module knows the tree.
    Tree_Device = new TDeviceTreeView(FDM, ui->PN_DeviceTree2);
    ui->VL_DeviceTree2->addWidget(Tree_Device);
    TL_NewDevice = ui->TL_NewDevice;

    // Key presses before the screen existed are never held back.
    FKeyThrottle = std::make_unique<TKeyThrottle>(FOptions);
    // Installed on the application object, so the filter sees the key events of every window of
    // this thread, not just those of this screen.
    qApp->installEventFilter(FKeyThrottle.get());
    FBusy = false;

    CreateCommandMenus();
    CreateTreePopup();
    CreateNewDeviceList();
    // Must come after CreateTreePopup, which makes the lock item; before that, LockMenuItem
    // returns null.
    Tree_Device->BindControls(ui->PN_UPDN, ui->BTN_UP, ui->BTN_Down, LockMenuItem());

    // The pages reach back into the screen only through what is set here, and the three callbacks
    // capture this, so the pages must not call them once the screen is gone.
    TMainPagesHost host;
    host.Screen = this;
    host.PN_MAIN = ui->PN_MAIN;
    host.BTN_New = ui->BTN_New;
    host.BTN_Report = ui->BTN_Report;
    host.MN_ActiveDevice = MenuItem("MN_ActiveDevice");
    host.MN_APWebConsole = MenuItem("MN_APWebConsole");
    host.NodeHasChildren = [this](const TManageObj* Object) { return Tree_Device->NodeHasChildren(Object); };
    host.SetRepaintTimer = [this](bool Running) { SetRepaintTimerEnabled(Running); };
    host.UpdateSelectedLabel = [this] { UpdateSelectedLabel(); };
    host.FindGlyph = ui->BTN_FindDevice->icon().pixmap(16, 16).toImage();
    FPages = std::make_unique<TMainPages>(FDM, std::move(host));
    ui->VL_MAIN->addWidget(FPages->PC_Main());
    // Lets eventFilter paint the background of the page area in place of the panel's own painting.
    ui->PN_MAIN->installEventFilter(this);

    // Each tick flips the blink phase, so a full on and off cycle takes two ticks, one second.
    // Timer2 gets its interval here but starts in SetUp, once the devices are loaded.
    Timer1.setInterval(500);
    Timer2.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TFM_MainScreen::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &TFM_MainScreen::Timer2Timer);
    Timer1.start();

    // The pages follow the new selection first, then the caption is rebuilt from the selection
    // held by the device list.
    connect(Tree_Device, &TDeviceTreeView::FocusedObjectChanged, this, [this](TManageObj* Object) {
        if (FPages) {
            FPages->SelectionChanged(Object);
        }
        UpdateSelectedLabel();
    });
    connect(Tree_Device, &TDeviceTreeView::ReloadRequested, this, &TFM_MainScreen::ReloadNewObjects);
    connect(ui->BTN_FindDevice, &QAbstractButton::clicked, this, &TFM_MainScreen::BTN_FindDeviceClick);
    FCommands = new TMainCommands(FDM, *this);
    ui->La_Selected->installEventFilter(this);
    // Wheel events of an item view arrive at its viewport, so the filter has to sit there to catch
    // Ctrl + wheel before the view scrolls.
    Tree_Device->viewport()->installEventFilter(this);
    TL_NewDevice->viewport()->installEventFilter(this);

    // A negative wait is raised to 0 first, because converted to the unsigned argument it would
    // become an enormous sleep.
    Wait = [](int Milliseconds) { QThread::msleep(static_cast<unsigned long>(std::max(0, Milliseconds))); };
    AskFindText = [] {
        const TDialogAnswer answer = CallInputStrDlg(QStringLiteral("  Find Object"), QStringLiteral("Object Name"));
        // A cancelled dialog gives an empty text, which FindObject ignores, so cancelling shows no
        // "not found" message.
        return answer.Ok() ? answer.Text : QString();
    };
    InfoBox = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };

    // ApplyLook comes first because it sets defaults that SetUp may replace: the drawn logo by a
    // logo file, the splitter sizes by the stored ones.
    ApplyLook();
    SetUp();
}

// Shuts down from the outside in: first whatever could still call into the screen, then the stored
// sizes while the panels still exist, then the objects that others point to. Members and child
// widgets go only after this body.
TFM_MainScreen::~TFM_MainScreen() {
    try {
        if (const std::shared_ptr<IPortAdminStateMonitor> monitor = ConsoleServices().PortMonitor) {
            monitor->SetTimerEnabled(false);
            monitor->SetDevice(nullptr);
        }
        // The wait for the lock below handles events, so a timer still running would fire in a
        // screen that is half taken down.
        Timer1.stop();
        Timer2.stop();
        if (FPages) {
            FPages->StopSummaryTimer();
        }
        // From here on both timer handlers and other readers of the flag can see that the console
        // is ending; it is set before the wait so that no new work starts during it.
        FOptions.SetClosing(true);
        SavePanelSizes();
        if (FPages) {
            FPages->FreeMapViewer();
        }
        // The alert manager and the spool are used by other handlers under the options' lock.
        QElapsedTimer waited;
        waited.start();
        while (FOptions.IsLocked()) {
            if (waited.elapsed() > kLockWaitLimitMs) {
                LogError(QStringLiteral("MainScreen.Destroy"), QStringLiteral("the options stayed locked"));
                break;
            }
            // Events are handled while waiting so that a lock holder that depends on the event
            // loop can finish and unlock; a plain sleep would block it for the whole 30 seconds.
            QCoreApplication::processEvents(QEventLoop::AllEvents, kLockWaitStepMs);
            QThread::msleep(kLockWaitStepMs);
        }
        if (TDMSync* sync = FDM.Sync()) {
            // The sync object was given a plain pointer to the alert manager, so it is cleared
            // before the manager is freed.
            sync->SetAlertCounters(nullptr);
        }
        FAlertManager.reset();
        if (TManageSocket* link = FDM.ManageSocket()) {
            // The link was given the spooler in CreateNewDeviceList and must drop it before the
            // delete below.
            link->SetConfigSpooler(nullptr);
        }
        TL_NewDevice->setModel(nullptr);
        // The spooler is also a child of the screen. Deleting it here removes it from the child
        // list, so it is not freed twice; if an earlier step throws, the parent still frees it
        // later.
        delete FSpooler;
        FSpooler = nullptr;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MainScreen.Destroy"), QString::fromLocal8Bit(e.what()));
    }
}

QAction* TFM_MainScreen::LockMenuItem() const {
    return MenuItem("MN_lockDeviceTree");
}

// Searches all children of the screen by object name, which works because the menus are made with
// the screen as parent. AddSubmenu gives the same name to a menu and to its action, but the
// QAction type picks the action. An unknown name gives null, and several callers use the result
// unchecked, so renaming an item means changing its lookups too.
QAction* TFM_MainScreen::MenuItem(const char* Name) const {
    return findChild<QAction*>(QString::fromLatin1(Name));
}

namespace {

QAction* AddItem(QMenu& Menu, const char* Name, const QString& Caption) {
    QAction* action = Menu.addAction(Caption);
    action->setObjectName(QString::fromLatin1(Name));
    return action;
}

// A submenu whose own item in Menu carries Name.
QMenu* AddSubmenu(QMenu& Menu, const char* Name, const QString& Caption) {
    QMenu* sub = Menu.addMenu(Caption);
    sub->setObjectName(QString::fromLatin1(Name));
    sub->menuAction()->setObjectName(QString::fromLatin1(Name));
    return sub;
}

// Parent owns the menu and, through it, the items added later, so nothing has to free them by
// hand.
QMenu* MakeMenu(QWidget* Parent, const char* Name) {
    auto* menu = new QMenu(Parent);
    menu->setObjectName(QString::fromLatin1(Name));
    return menu;
}

} // namespace

// Only builds the menus and gives the items their names; no item is connected to an action here.
// The names are the keys for MenuItem, so they must stay as they are even where the caption
// changes.
void TFM_MainScreen::CreateCommandMenus() {
    QMenu* menu = MakeMenu(this, "PopupM_New");
    AddItem(*menu, "MN_DeviceAdd", QStringLiteral("Other Device"));
    AddItem(*menu, "MN_BackboneAdd", QStringLiteral("KQ Backbone"));
    AddItem(*menu, "MN_GroupAdd", QStringLiteral("Group"));
    ui->BTN_New->setMenu(menu);

    menu = MakeMenu(this, "PopupM_Report");
    AddItem(*menu, "MN_DailyReport", QStringLiteral("Daily Report"));
    AddItem(*menu, "MN_WeeklyReport", QStringLiteral("Weekly Report"));
    AddItem(*menu, "MN_MonthlyReport", QStringLiteral("Monthly Report"));
    menu->addSeparator();
    AddItem(*menu, "MN_ReportScheduling", QStringLiteral("Scheduling Report"));
    ui->BTN_Report->setMenu(menu);

    menu = MakeMenu(this, "PopupM_IpMgmt");
    AddItem(*menu, "MI_RegIPnMAC", QStringLiteral(" IP List"));
    AddItem(*menu, "MI_IPUser", QStringLiteral("User List"));
    menu->addSeparator();
    QMenu* tasks = AddSubmenu(*menu, "nm_ScheduleTask", QStringLiteral("Scheduling Task"));
    AddItem(*tasks, "MN_IPT_Interloking", QStringLiteral("IPT IP Table Update"));
    AddItem(*tasks, "MN_FirmwareUpgrad", QStringLiteral("Firmware Upgrade"));
    AddItem(*tasks, "MN_ConfigBackup", QStringLiteral("Device Config Backup"));
    ui->BTN_IpMgmt->setMenu(menu);

    menu = MakeMenu(this, "PopupM_Setup");
    AddItem(*menu, "MN_KROOptions", QStringLiteral("KRO Options"));
    AddItem(*menu, "MN_RegisterUser", QStringLiteral("KRO User list"));
    AddItem(*menu, "MN_SNMPV3UserProfile", QStringLiteral("SNMP V3 User Profile"));
    menu->addSeparator();
    AddItem(*menu, "Backup1", QStringLiteral("Backup"));
    AddItem(*menu, "Restore1", QStringLiteral("Restore"))->setVisible(false);
    ui->BTN_Setup->setMenu(menu);
}

// Needs Tree_Device to exist already, since the menu is opened from the tree's signal and the lock
// item is connected to the tree's own slot.
void TFM_MainScreen::CreateTreePopup() {
    PopupM_DeviceTree = MakeMenu(this, "PopupM_DeviceTree");
    QMenu& menu = *PopupM_DeviceTree;
    QMenu* added = AddSubmenu(menu, "MN_New", QStringLiteral("New"));
    AddItem(*added, "MI_NewGroup", QStringLiteral("Group"));
    AddItem(*added, "MI_NewDevice", QStringLiteral("Other Device"));
    AddItem(*added, "MI_Backbone", QStringLiteral("KQ Backbone"));
    AddItem(menu, "MN_Edit", QStringLiteral("Edit"));
    AddItem(menu, "MN_Delete", QStringLiteral("Delete"));
    menu.addSeparator();
    AddItem(menu, "MN_Rename", QStringLiteral("Rename"));
    AddItem(menu, "MN_ActiveDevice", QStringLiteral("Active Device"))->setCheckable(true);
    menu.addSeparator();
    AddItem(menu, "MN_ExportList", QStringLiteral("Export Device List(To CSV)"));
    menu.addSeparator();
    AddItem(menu, "MN_lockDeviceTree", QStringLiteral("Unlock Device Tree"));
    menu.addSeparator();
    AddItem(menu, "MN_Telnet", QStringLiteral("Telnet"));
    AddItem(menu, "MN_Ping", QStringLiteral("Ping"));
    AddItem(menu, "MN_APWebConsole", QStringLiteral("Web Login"));

    Tree_Device->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position in viewport coordinates, so the viewport does the
    // mapping; mapping from the tree itself would be off by the header and frame.
    connect(Tree_Device, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { PopupM_DeviceTree->popup(Tree_Device->viewport()->mapToGlobal(At)); });
    connect(LockMenuItem(), &QAction::triggered, Tree_Device, &TDeviceTreeView::MN_lockDeviceTreeClick);
}

void TFM_MainScreen::CreateNewDeviceList() {
    // Made before the link and the proxy model, which are both given this one object: the link as
    // receiver, the proxy as the source of its rows.
    FSpooler = new TConfigSpooler(this);
    FSpooler->setObjectName(QStringLiteral("ConfigSpooler"));
    if (TManageSocket* link = FDM.ManageSocket()) {
        link->SetConfigSpooler(FSpooler);
    }
    // A view does not take ownership of its model, so the proxy gets the list widget as parent and
    // is freed with it.
    TL_NewDevice->setModel(new TNewDeviceModel(*FSpooler, FDM.Images(), TL_NewDevice));
    TL_NewDevice->setRootIsDecorated(false);
    TL_NewDevice->setUniformRowHeights(true);
    TL_NewDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TL_NewDevice->header()->setVisible(true);
}

void TFM_MainScreen::ApplyLook() {
    // Without this the label's panel would not paint the Window colour of its palette.
    ui->PN_SelectedDevice->setAutoFillBackground(true);
    QPalette palette = ui->PN_SelectedDevice->palette();
    palette.setColor(QPalette::Window, RGBToQColor(kSelectedDeviceColor));
    palette.setColor(QPalette::WindowText, Qt::white);
    ui->PN_SelectedDevice->setPalette(palette);
    QFont bold = ui->La_Selected->font();
    bold.setBold(true);
    ui->La_Selected->setFont(bold);

    // Requires the command menus, because the item is used without a null check.
    MenuItem("MN_IPT_Interloking")->setVisible(false);
    MenuItem("MN_FirmwareUpgrad")->setVisible(FOptions.FWU);
    ui->Pn_DeviceTreeHeader->setVisible(true);
    ui->Pn_NewDeviceTreeHeader->setVisible(true);

    ui->Img_Logo2->setPixmap(DrawLogo());
    ui->Img_Header_M->setPixmap(DrawHeaderBand(64));
    ui->Img_Header_R->setPixmap(DrawHeaderBand(24));
    ui->BTN_FindDevice->setIcon(DrawFindGlyph());
    ui->BTN_Torvane->setIcon(DrawWebGlyph());
    ui->BTN_Torvane->setIconSize(QSize(24, 24));
    ui->BTN_Torvane->setAutoRaise(true);
    ui->PN_UPDN->setVisible(false);
    ui->BTN_UP->setEnabled(false);
    ui->BTN_Down->setEnabled(false);
    // Extra width goes to the second pane and the tree panel keeps its size; in the other splitter
    // the first pane grows and the new-device panel keeps its height.
    ui->cxSplitter1->setStretchFactor(0, 0);
    ui->cxSplitter1->setStretchFactor(1, 1);
    ui->cxSplitter1->setSizes({240, 780});
    ui->cxSplitter2->setStretchFactor(0, 1);
    ui->cxSplitter2->setStretchFactor(1, 0);
    ui->cxSplitter2->setSizes({480, 160});
}

// Loads the devices, then connects the alert counters, fills the pages, sets the command rights
// and restores the panel sizes. FReady is set only at the end, so it stays untouched when no
// operator is logged in.
void TFM_MainScreen::SetUp() {
    ui->BTN_Torvane->setToolTip(QStringLiteral("Go ") + FOptions.WebLink);
    // The first file that exists and loads wins. A JPG that is present but unreadable passes the
    // turn to the BMP, and if neither loads, the drawn logo stays.
    for (const char* file : {"Map/Logo.JPG", "Map/Logo.BMP"}) {
        const QString path = QDir(FOptions.AppPath).filePath(QString::fromLatin1(file));
        QPixmap logo;
        if (QFileInfo::exists(path) && logo.load(path)) {
            ui->Img_Logo2->setPixmap(logo);
            break;
        }
    }
    ui->BTN_IpMgmt->setVisible(FOptions.IPMEnabled);

    TUser_List* users = FDM.UserList();
    if (users == nullptr || users->LogInUser() == nullptr) {
        // Only a logged-in operator gets the working screen; the main form then does not open.
        LogError(QStringLiteral("MainScreen.SetUp"), QStringLiteral("no logged-in operator"));
        ApplyCommandRights();
        return;
    }
    if (FDM.Sessions() != nullptr && FDM.Devices() != nullptr) {
        FDM.Devices()->ReloadDevices();
        // The factory may be unset; there is then no alert manager and both alert counts start at
        // 0 below.
        if (ConsoleServices().Factories.AlertManager) {
            FAlertManager = ConsoleServices().Factories.AlertManager(this);
        }
        // Each state read hands its counts (disconnected, warning, inactive devices) to the alert manager, which
        // passes them on to the counters beside the tree: both follow the switches' link states as read.
        if (TDMSync* sync = FDM.Sync()) {
            // The cast gives null when there is no alert manager or when it does not take
            // counters, so the sync then simply has no receiver.
            sync->SetAlertCounters(dynamic_cast<TAlertCounters*>(FAlertManager.get()));
        }
        TTreeNode* top = FDM.DeviceList() != nullptr ? FDM.DeviceList()->TopNode() : nullptr;
        // The top node is only the holder of the tree; the first real object is its first child.
        // An empty tree gives null.
        TManageObj* topObject = top != nullptr && !top->Children.empty() ? top->Children.front()->Object : nullptr;
        FPages->SetUp(FOptions.IPMEnabled, topObject);
        ApplyCommandRights();
        int unknown = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName().isEmpty()) {
                // Only windows without a name get one. The numbering starts at 1 on each call, so
                // two unnamed windows become Unknown_1 and Unknown_2.
                w->setObjectName(QStringLiteral("Unknown_%1").arg(++unknown));
            }
        }
        LoadPanelSizes();
        // Started only on this path, so without sessions or devices no front panel refresh runs.
        Timer2.start();
        SetTotalCount(FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetDeviceCount() : 0);
        SetDisconnectCount(FAlertManager ? FAlertManager->DisconnectCount() : 0);
        SetWarningCount(FAlertManager ? FAlertManager->WarningCount() : 0);
    } else {
        ApplyCommandRights();
    }
    Tree_Device->expandAll();
    FReady = true;
}

// The New button carries the administrator check, and its state is then copied to the other
// editing commands, so the rule stands in one place. With no operator logged in, they are all off.
void TFM_MainScreen::ApplyCommandRights() {
    const TUserObj* op = FDM.UserList() != nullptr ? FDM.UserList()->LogInUser() : nullptr;
    // Adding objects is an administrator's; the other changes of the tree follow the New button.
    ui->BTN_New->setEnabled(op != nullptr && op->IsAdmin());
    const bool state = ui->BTN_New->isEnabled();
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(ui->BTN_Edit), static_cast<QAbstractButton*>(ui->BTN_Delete),
          static_cast<QAbstractButton*>(ui->BTN_IpMgmt)}) {
        b->setEnabled(state);
    }
    for (const char* name : {"MN_New", "MN_Edit", "MN_Delete", "MN_ActiveDevice", "MN_Rename", "MN_lockDeviceTree"}) {
        // Each name listed must belong to an item made by CreateTreePopup, as the result is used
        // without a check. Disabling MN_New closes the whole submenu.
        MenuItem(name)->setEnabled(state);
    }
    // Reports and the web login follow the selection from here on.
    const TManageObj* selected = FDM.DeviceList() != nullptr ? FDM.DeviceList()->Selection() : nullptr;
    ui->BTN_Report->setEnabled(selected != nullptr && selected->HasOwnSwitchBelow);
    // The IsDevice flag is what makes the cast valid; a group or other object gives null and so
    // turns the web login off.
    const auto* device = selected != nullptr && selected->IsDevice ? static_cast<const TKRODevice*>(selected) : nullptr;
    MenuItem("MN_APWebConsole")->setEnabled(device != nullptr && device->IsTVEDevice() && device->IsWirelessModel());
    ui->BTN_Setup->setEnabled(true);
    ui->BTN_Torvane->setEnabled(true);
}

void TFM_MainScreen::LoadPanelSizes() {
    TDMSite* site = FDM.Site();
    if (site == nullptr) {
        return;
    }
    const QString section = QStringLiteral("MainWindow");
    // Restores what the site data holds for this window; the splitter panes are handled separately
    // after it.
    site->LoadWindowProperties(*this, section);
    // The two panels sit in splitters, which keep sizes of their own: the splitters get the stored ones.
    const std::optional<std::vector<TDMSite::TFormProperty>> rows = site->ReadWindowProperties(section);
    for (const TDMSite::TFormProperty& row : rows.value_or(std::vector<TDMSite::TFormProperty>{})) {
        // A zero or negative size would collapse the panel, so the current size is kept instead.
        if (row.Value <= 0) {
            continue;
        }
        if (row.ItemName == QLatin1String("PN_DeviceTree") && row.Property == QLatin1String("W")) {
            const QList<int> sizes = ui->cxSplitter1->sizes();
            // The total is kept and the second pane gets the rest: with panes of 240 and 780, a
            // stored 300 gives 300 and 720. A stored 1100 would leave -80, which is raised to 1 so
            // that the page area never gets a negative size.
            ui->cxSplitter1->setSizes({row.Value, std::max(1, sizes.value(0) + sizes.value(1) - row.Value)});
        } else if (row.ItemName == QLatin1String("PN_NewDevice") && row.Property == QLatin1String("H")) {
            const QList<int> sizes = ui->cxSplitter2->sizes();
            // Here the stored size belongs to the second pane: with 480 and 160, a stored 200
            // gives 440 and 200.
            ui->cxSplitter2->setSizes({std::max(1, sizes.value(0) + sizes.value(1) - row.Value), row.Value});
        }
    }
}

// Section, item and property names must match those LoadPanelSizes looks for, or the sizes are
// stored but never applied. The widths and heights are read from the live panels, so it runs
// before they are destroyed.
void TFM_MainScreen::SavePanelSizes() {
    TDMSite* site = FDM.Site();
    if (site == nullptr) {
        return;
    }
    const QString section = QStringLiteral("MainWindow");
    // A failure here loses only the sizes.
    site->SaveProperty(section, QStringLiteral("PN_DeviceTree"), QStringLiteral("W"), ui->PN_DeviceTree->width());
    site->SaveProperty(section, QStringLiteral("PN_NewDevice"), QStringLiteral("H"), ui->PN_NewDevice->height());
}

QWidget* TFM_MainScreen::DeviceTreePanel() const {
    return ui->PN_DeviceTree;
}

QWidget* TFM_MainScreen::WorkingArea() const {
    return ui->PN_MAIN;
}

void TFM_MainScreen::SetTotalCount(int Count) {
    ui->sLa_Total->setText(CountText(Count));
}

void TFM_MainScreen::SetDisconnectCount(int Count) {
    ui->sLa_ErrCount->setText(CountText(Count));
}

void TFM_MainScreen::SetWarningCount(int Count) {
    ui->sLa_WarCount->setText(CountText(Count));
}

// Rebuilds the caption from the current selection: the object's path or name, then IP and kind for
// a device, then the identifier in front in debug mode. With nothing selected, the old caption
// stays.
void TFM_MainScreen::UpdateSelectedLabel() {
    TDeviceList* list = FDM.DeviceList();
    TManageObj* object = list != nullptr ? list->Selection() : nullptr;
    if (object == nullptr) {
        return;
    }
    QString text;
    const TTreeNode* parent = object->TreeNode.Parent;
    // An object without a parent node is not placed in the tree, so the name of the first
    // top-level object stands in for it.
    if (parent == nullptr) {
        const TTreeNode* top = list->TopNode();
        if (!top->Children.empty() && top->Children.front()->Object != nullptr) {
            text = top->Children.front()->Object->Manage_Name;
        }
    } else if (parent->Object != nullptr) {
        text = TDMDevices::GetObjectPath(*object, false);
    } else {
        text = object->Manage_Name;
    }
    QColor color = Qt::white;
    if (object->IsDevice) {
        const auto& device = static_cast<const TKRODevice&>(*object);
        QString kind;
        if (device.IsTVEDevice()) {
            // Only devices for which IsTVEDevice holds turn grey when their agent is not running;
            // the others stay white whatever their state.
            if (device.State().AgentState != asRunning) {
                color = QColor(0xC0, 0xC0, 0xC0);
            }
            // The model name held in the device is preferred, and GetModelName fills in when it is
            // empty.
            kind = device.ModelName().isEmpty() ? device.GetModelName() : device.ModelName();
        } else {
            kind = DeviceKindName(device.DeviceType);
        }
        text += QStringLiteral("   [") + device.IP() + QStringLiteral(" / ") + kind + QLatin1Char(']');
    }
    if (FOptions.Debug) {
        text.prepend(QLatin1Char('[') + QString::number(object->DEVICE_ID) + QStringLiteral("]  "));
    }
    QPalette palette = ui->La_Selected->palette();
    palette.setColor(QPalette::WindowText, color);
    ui->La_Selected->setPalette(palette);
    ui->La_Selected->setText(text);
}

void TFM_MainScreen::RepaintNode(const TManageObj* Object) {
    Tree_Device->RepaintNode(Object);
}

void TFM_MainScreen::Timer1Timer() {
    // Flipped before the link is checked, so the phase keeps changing for its other readers while
    // the server is disconnected.
    FOptions.SetBlinkPhase(!FOptions.GetBlinkPhase());
    const TManageSocket* link = FDM.ManageSocket();
    if (link == nullptr || !link->GetConnected()) {
        return;
    }
    if (FOptions.IsClosing()) {
        Timer1.stop();
        return;
    }
    // Held only around the repaint requests. Both handlers below swallow the exception so that
    // Unlock is reached; a lock left behind would stall Timer2Timer and the destructor's wait.
    FOptions.Lock();
    try {
        // This only queues a paint, which normally runs after the lock is released and reads the
        // new phase then.
        Tree_Device->viewport()->update();
        if (FPages) {
            FPages->RepaintActivePage();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MainScreen.Timer1Timer"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        LogError(QStringLiteral("MainScreen.Timer1Timer"), QStringLiteral("unknown exception"));
    }
    FOptions.Unlock();
}

void TFM_MainScreen::Timer2Timer() {
    // A locked or closing console skips this tick altogether; the timer keeps running and tries
    // again a second later.
    if (FOptions.IsClosing() || FOptions.IsLocked()) {
        return;
    }
    const bool running = Timer2.isActive();
    // Stopped during the refresh so that a tick cannot enter again if the panel handles events
    // meanwhile. The restart also means the next refresh comes a full second after this one ends.
    Timer2.stop();
    const TManageSocket* link = FDM.ManageSocket();
    if (link != nullptr && link->GetConnected() && FPages && FPages->ActivePageIdx() == pgDeviceStatus) {
        if (IFrontPanel* panel = FPages->CurrentPanel()) {
            panel->RefreshTick();
        }
    }
    if (running) {
        Timer2.start();
    }
}

// The pages call this through their host to pause the blinking. Starting a running timer only
// begins its interval anew.
void TFM_MainScreen::SetRepaintTimerEnabled(bool Enabled) {
    if (Enabled) {
        Timer1.start();
    } else {
        Timer1.stop();
    }
}

void TFM_MainScreen::ReloadNewObjects() {
    // F5 and the tree's own request both lead here; a second call while a load is under way
    // returns at once instead of loading the same rows twice.
    if (FReloading || FDM.Devices() == nullptr) {
        return;
    }
    FReloading = true;
    try {
        // No root check; every row of the table that the list does not hold yet.
        FDM.Devices()->LoadDeviceList(false, -1);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MainScreen.ReloadNewObjects"), QString::fromLocal8Bit(e.what()));
    }
    FReloading = false;
}

// Does nothing for an empty text. A hit moves the tree's focus to the object; a miss is reported
// through InfoBox if one is set.
void TFM_MainScreen::FindObject(const QString& Text) {
    if (Text.isEmpty() || FDM.DeviceList() == nullptr) {
        return;
    }
    if (TManageObj* object = FDM.DeviceList()->FindObject(Text)) {
        Tree_Device->FocusObject(object);
        return;
    }
    if (InfoBox) {
        InfoBox(QStringLiteral(" Find Object"), QStringLiteral(" Not Find Object : ") + Text);
    }
}

void TFM_MainScreen::BTN_FindDeviceClick() {
    ui->PN_NewDevice->setVisible(true);
    TL_NewDevice->setVisible(true);
    FindObject(AskFindText ? AskFindText() : QString());
}

// Sends the logout, so it has to run while the link is still connected and before the screen is
// destroyed. Without a connection it returns at once, without the pause. A failure is logged and
// does not stop the closing.
void TFM_MainScreen::CloseScreen() {
    try {
        TManageSocket* link = FDM.ManageSocket();
        if (link == nullptr || !link->GetConnected()) {
            return;
        }
        if (Wait) {
            // With the default Wait this blocks the main thread for 300 ms before the logout is
            // sent.
            Wait(kLogoutWaitMs);
        }
        const TUserObj* op = FDM.UserList() != nullptr ? FDM.UserList()->LogInUser() : nullptr;
        // With no operator known, the key 0 and an empty user name are sent.
        link->SendToServer(cmdLogout, 0, op != nullptr ? op->UserKey : 0, 0, op != nullptr ? op->UserID : QString());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MainScreen.Close"),
                 QStringLiteral("MainScreen.Close ") + QString::fromLocal8Bit(e.what()));
    }
}

// One notch is 5 steps of 255. From 255 a notch down gives 250, the next 245; a notch up from 245
// reaches 250 and so jumps to 255. The lower limit of 30, about 12 percent, keeps the window
// visible enough to find again.
void TFM_MainScreen::ChangeOpacity(int Notches) {
    int alpha = FAlphaBlend + Notches * kOpacityStep;
    if (Notches > 0 && alpha >= kOpacityNearMax) {
        alpha = kOpacityMax;
    }
    FAlphaBlend = std::clamp(alpha, kOpacityMin, kOpacityMax);
    // Applies to the whole top-level window around the screen, since opacity is a property of
    // windows and not of child widgets.
    window()->setWindowOpacity(FAlphaBlend / 255.0);
}

void TFM_MainScreen::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // The steps below belong to the first show only, so hiding and showing the window again does
    // not reopen branches the operator has closed.
    if (FShownOnce) {
        return;
    }
    FShownOnce = true;
    Tree_Device->setFocus();
    Tree_Device->expandAll();
    if (FDM.DeviceList() != nullptr) {
        // The periodic refresh of the device states starts with the screen.
        FDM.DeviceList()->EventTimer().SetEnabled(true);
    }
    FPages->HideSyslogTab();
}

void TFM_MainScreen::wheelEvent(QWheelEvent* Event) {
    if (Event->modifiers() == Qt::ControlModifier && Event->angleDelta().y() != 0) {
        // A wheel notch is 120 units, so a delta of 240 counts as two notches. Only Ctrl alone is
        // accepted; Ctrl + Shift scrolls as usual.
        ChangeOpacity(Event->angleDelta().y() / 120);
        Event->accept();
        return;
    }
    QWidget::wheelEvent(Event);
}

void TFM_MainScreen::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_F5) {
        ReloadNewObjects();
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

// Serves the caption label, the page area and the viewports of both lists. Returning true ends the
// event here; whatever is not handled goes on to the watched widget.
bool TFM_MainScreen::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ui->La_Selected && Event->type() == QEvent::MouseButtonRelease) {
        FCommands->La_SelectedClick();
        return true;
    }
    if (Watched == ui->PN_MAIN && Event->type() == QEvent::Paint) {
        PaintWorkingArea(*ui->PN_MAIN);
        // The panel's own painting is skipped, otherwise it could draw over the gradient. Painting
        // on it here is allowed because this is still its paint event.
        return true;
    }
    // Repeats the rule of wheelEvent for the watched widgets; without it, Ctrl + wheel over the
    // tree or the list would scroll them. Plain wheel events pass through.
    if (Event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(Event);
        if (wheel->modifiers() == Qt::ControlModifier && wheel->angleDelta().y() != 0) {
            ChangeOpacity(wheel->angleDelta().y() / 120);
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFM_MainScreen::PaintWorkingArea(QWidget& Area) {
    QPainter canvas(&Area);
    const int quarter = Area.height() / 4;
    TLumaGradient::PaintVertical(canvas, kSelectedDeviceColor, clWhite, 256, QRect(0, 0, Area.width(), quarter));
    // Starts exactly where the gradient ends and takes the rest, so rounding leaves no gap: a
    // height of 403 gives a gradient of 100 rows and 303 white ones.
    canvas.fillRect(QRect(0, quarter, Area.width(), Area.height() - quarter), Qt::white);
}

} // namespace kro::console
