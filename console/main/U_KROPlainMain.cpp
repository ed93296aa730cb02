/*
 * Builds a main window around a device tree and a status line, and keeps both the window and the
 * server link in step with a repeating timer. The first show runs one refresh at once and starts
 * the timer; each tick may log in again, asks for live state, shows or frees the disconnect notice
 * and rewrites the status line. Closing stops that cycle before the rectangle is saved and the
 * logout is sent. The tick and the close handler share the notice pointer, which is null whenever
 * no notice exists.
 */
#include "console/main/U_KROPlainMain.h"

#include "console/main/FM_DisconnecrMsg.h"
#include "console/main/UD_DM.h"
#include "console/main/UD_DMDevices.h"
#include "console/main/U_AppOptions.h"
#include "console/main/U_ConsoleBus.h"
#include "console/main/U_DeviceTreeModel.h"
#include "console/main/U_KRO_OBJ.h"
#include "console/main/U_ManageSocket.h"
#include "console/main/U_ServerState.h"
#include "console/main/U_UserList.h"

#include "common/U_MgmtCommands.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTreeView>
#include <QtEndian>

#include <unistd.h>

namespace kro::console {

namespace {

// A link lost just after a tick can go unnoticed for up to this long.
constexpr int kRefreshMs = 5000;

// Reads a little-endian 32-bit value, or gives 0 when the block ends too early: offset 8 needs at
// least 12 bytes, so an 11-byte block yields 0.
std::int32_t LiveInt(const QByteArray& Block, int Offset) {
    return Offset + 4 <= Block.size() ? qFromLittleEndian<std::int32_t>(Block.constData() + Offset) : 0;
}

} // namespace

TKROPlainMain::TKROPlainMain(TeDM& DataModule, std::function<void(int)> Wait)
    : FDM(DataModule), FOptions(DataModule.Options()), FWait(std::move(Wait)) {
    setObjectName(QStringLiteral("FM_KROMain"));
    setWindowTitle(FOptions.GetCaption().isEmpty() ? QStringLiteral("Kroleth") : FOptions.GetCaption());
    setAttribute(Qt::WA_DeleteOnClose, false);
    Tree_Device = new QTreeView(this);
    Tree_Device->setObjectName(QStringLiteral("Tree_Device"));
    Tree_Device->setHeaderHidden(true);
    if (TDeviceList* list = FDM.DeviceList()) {
        // The load comes before the model and expandAll, because expandAll opens just the nodes
        // present when it runs.
        if (TDMDevices* devices = FDM.Devices()) {
            devices->LoadDeviceList(true, -1);
        }
        FModel = new TDeviceTreeModel(*list, this);
        Tree_Device->setModel(FModel);
        Tree_Device->expandAll();
    }
    setCentralWidget(Tree_Device);
    La_ServerState = new QLabel(this);
    La_ServerState->setObjectName(QStringLiteral("La_ServerState"));
    statusBar()->addWidget(La_ServerState, 1);
    // An empty rectangle is what closeEvent stores for a maximised window, so it takes the default
    // size here.
    const QRect stored = FOptions.LoadMainWinRect();
    if (stored.isValid() && !stored.isEmpty()) {
        setGeometry(stored);
    } else {
        resize(720, 480);
    }
    RefreshTimer.setInterval(kRefreshMs);
    connect(&RefreshTimer, &QTimer::timeout, this, &TKROPlainMain::RefreshTimerTimer);
    // Going through close() gives a requested exit the same saving and logout as one by the user.
    connect(&FOptions, &TAppOptions::CloseRequested, this, &QWidget::close);
    connect(&FOptions, &TAppOptions::ActivateRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
}

TKROPlainMain::~TKROPlainMain() {
    RefreshTimer.stop();
    // Matters when the window is destroyed without being closed; after closeEvent the pointer is
    // null and this does nothing.
    delete FNotice;
}

void TKROPlainMain::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    FOptions.SetMainFormHandle(static_cast<std::uint32_t>(::getpid()));
    if (TConsoleBus* bus = FDM.Bus()) {
        bus->SetMainFormOpen(true);
    }
    // A window can be shown repeatedly, so a running timer is left alone and keeps its rhythm.
    if (!RefreshTimer.isActive()) {
        RefreshTimerTimer();
        RefreshTimer.start();
    }
}

QString TKROPlainMain::ServerStateText() const {
    TManageSocket* link = FDM.ManageSocket();
    // A null link reads as disconnected.
    const bool up = link != nullptr && link->GetConnected();
    QStringList parts;
    parts << QStringLiteral("Server %1:%2").arg(FOptions.GetHostText()).arg(FOptions.GetMgmtPort());
    parts << (up ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    if (TUser_List* users = FDM.UserList(); users != nullptr && users->LogInUser() != nullptr) {
        parts << QStringLiteral("operator %1").arg(users->LogInUser()->UserID);
    }
    const int devices = FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetDeviceCount() : 0;
    parts << QStringLiteral("devices %1").arg(devices);
    const QByteArray& live = FDM.ServerState().Current();
    // Until a live block has arrived, the three counts are left out rather than shown as zeros.
    if (!live.isEmpty()) {
        parts << QStringLiteral("agents connected %1").arg(LiveInt(live, kLiveConnections));
        parts << QStringLiteral("alerts %1").arg(LiveInt(live, kLiveAlertEvents));
        parts << QStringLiteral("detections today %1").arg(LiveInt(live, kLiveTodayDetections));
    }
    if (!FDM.ServerState().ServerTimeText().isEmpty()) {
        parts << QStringLiteral("server time %1").arg(FDM.ServerState().ServerTimeText());
    }
    return parts.join(QStringLiteral("  |  "));
}

void TKROPlainMain::RefreshTimerTimer() {
    TManageSocket* link = FDM.ManageSocket();
    // Leaving here keeps the notice and the status line as they were.
    if (link == nullptr || FOptions.IsClosing()) {
        return;
    }
    if (!link->GetConnected() && link->GetReconnect()) {
        // The notice's Retry: the operator is logged in again with his password.
        link->SetReconnect(false);
        // The request flag is cleared first, so one Retry leads to one attempt and not to another
        // at each tick.
        link->Connect(false);
    }
    if (link->GetConnected()) {
        link->SendToServer(cmdLiveSync);
    }
    // Asked again because connecting or sending may have changed the link's state.
    if (link->GetConnected()) {
        if (FNotice != nullptr) {
            delete FNotice;
            FNotice = nullptr;
        }
    } else if (FNotice == nullptr) {
        // Reached just when no notice exists, so a long outage keeps a single one across ticks.
        FNotice = ShowDisconnectNotice(this, FOptions, link);
    }
    La_ServerState->setText(ServerStateText());
}

void TKROPlainMain::closeEvent(QCloseEvent* Event) {
    if (FClosed) {
        Event->accept();
        return;
    }
    // Set before the work below, so a repeated close is accepted without a second logout.
    FClosed = true;
    RefreshTimer.stop();
    delete FNotice;
    FNotice = nullptr;
    // A maximised window stores an empty rectangle, so the next start opens at the default place.
    FOptions.SaveMainWinRect(isMaximized() ? QRect() : geometry());
    TManageSocket* link = FDM.ManageSocket();
    TUser_List* users = FDM.UserList();
    if (link != nullptr && link->GetConnected() && users != nullptr && users->LogInUser() != nullptr) {
        FWait(300);
        const TUserObj* user = users->LogInUser();
        link->SendToServer(cmdLogout, 0, user->UserKey, 0, user->UserID);
    }
    if (TConsoleBus* bus = FDM.Bus()) {
        bus->SetMainFormOpen(false);
    }
    FOptions.SetMainFormHandle(0);
    Event->accept();
}

} // namespace kro::console
