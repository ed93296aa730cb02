/*
 * Runs the console's main window and turns the bus's signals into what the operator sees. The
 * constructor places the window, builds the screen inside it and connects the bus; the first show
 * then checks the password's age, shows the screen and announces the window, and closing stores
 * the rectangle and withdraws the announcement. The state line is shared through FStateTag, which
 * steps from 0 to 3: ticks and alert loading write it in mode 1, while accepted live states write
 * it in each mode and add the spooler counts in mode 3. The text builders are free functions that
 * work only on what they are passed.
 */
#include "console/main/UF_KRO_Main.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSite.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/services/FM_DisconnecrMsg.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/ui/CU_MsgDlg.h"
#include "common/ui/CU_ScreenFit.h"

#include "ui_UF_KRO_Main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include <unistd.h>

namespace kro::console {

namespace {

// The status bar shows the version only when the window is wider than this.
constexpr int kVersionMinWidth = 870;
constexpr int kVersionRightGap = 20;
// A clock difference to the server above this many seconds is shown in the state line.
constexpr std::int64_t kClockSkewShown = 2;
// Byte counts are divided by this in whole numbers, so a part of a megabyte is dropped.
constexpr std::int64_t kMegaByte = 1048576;

// Live-state block offsets of the state line (frame offset - 32).
constexpr int kLiveCPU = 0;
// The memory and disk figures are 64-bit, which is why the offsets from here step by 8: 4, 12, 20,
// 28.
constexpr int kLiveAvailMemory = 4;
constexpr int kLiveTotalMemory = 12;
constexpr int kLiveDiskFree = 20;
constexpr int kLiveDiskTotal = 28;
// The four spooler counts are 32-bit and lie 4 bytes apart.
constexpr int kLiveEventSpoolAverage = 44;
constexpr int kLiveEventSpoolPeak = 48;
constexpr int kLiveIPMSpoolAverage = 52;
constexpr int kLiveIPMSpoolPeak = 56;
constexpr int kLiveSizeOver = 97;

// Line-card records of the chassis block: one per slot from 0, the card kind inside.
constexpr int kChassisCardBase = 166;
// The kind of the card in slot 2 is thus the byte at 166 + 2 * 111 + 30 = 418.
constexpr int kChassisCardSize = 111;
constexpr int kChassisCardKind = 30;
constexpr int kChassisSlots = 8;

// Reads a little-endian value from any offset, aligned or not. A field that does not lie wholly
// inside the block reads as zero: the 64-bit total at 28 needs a block of at least 36 bytes.
// Callers therefore need no length checks, but must treat zero as possibly absent.
template <typename T> T BlockValue(const QByteArray& Block, int Offset) {
    return Offset >= 0 && Offset + static_cast<int>(sizeof(T)) <= Block.size()
               ? qFromLittleEndian<T>(Block.constData() + Offset)
               : T{};
}

// "mm:ss:zzz" of a span of milliseconds (minutes within the hour, as the tick is never that long).
QString IntervalText(qint64 Ms) {
    // The span comes from the wall clock, so it turns negative when the clock is set back between
    // two ticks; it is then shown as zero.
    if (Ms < 0) {
        Ms = 0;
    }
    // 83456 ms gives 01:23:456.
    return QStringLiteral("%1:%2:%3")
        .arg((Ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((Ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(Ms % 1000, 3, 10, QLatin1Char('0'));
}

void LogError(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogDebug, Where, Text);
}

} // namespace

// Builds the whole state line from one live-state block. An empty or short block is allowed, as
// its missing fields read as zero. The compact form drops the amounts and keeps the percentages,
// for a label too narrow for the full text.
QString ServerStateText(const TServerStateView& View) {
    const QByteArray& b = View.Block;
    const std::int32_t cpu = BlockValue<std::int32_t>(b, kLiveCPU);
    const std::int64_t totalMemory = BlockValue<std::int64_t>(b, kLiveTotalMemory);
    const std::int64_t usedMemory = totalMemory - BlockValue<std::int64_t>(b, kLiveAvailMemory);
    // Whole percent, rounded down: 8192 MB in total with 2048 MB available gives 6144 used and 75.
    // A total of zero gives 0 instead of a division by zero.
    const std::int64_t memoryPercent = totalMemory > 0 ? usedMemory * 100 / totalMemory : 0;
    const std::int64_t diskTotal = BlockValue<std::int64_t>(b, kLiveDiskTotal);
    const std::int64_t diskUsed = diskTotal - BlockValue<std::int64_t>(b, kLiveDiskFree);
    // Computed with decimals, since one place is shown: 150 used of 200 gives 25.0 free. The 0.0
    // for an unknown total is not printed, because the text below shows a dash in that case.
    const double diskFreePercent =
        diskTotal > 0 ? 100.0 - static_cast<double>(diskUsed) * 100.0 / static_cast<double>(diskTotal) : 0.0;

    QString text = QStringLiteral("Server State [ Uptime : ") + View.UptimeText + QStringLiteral(" ]  ");
    // A negative reading is shown as 0.
    text += QStringLiteral("[ CPU : %1 % ]  ").arg(cpu < 0 ? 0 : cpu);
    if (View.Compact) {
        text += QStringLiteral("[ Memory : %1 % ]  ").arg(memoryPercent);
    } else {
        text += QStringLiteral("[ Memory : %1 % ( %2 / %3 ) ]  ")
                    .arg(memoryPercent)
                    .arg(usedMemory / kMegaByte)
                    .arg(totalMemory / kMegaByte);
    }
    if (diskTotal <= 0) {
        // No disk sample from the server yet: no figure rather than a false 0 %.
        text += QStringLiteral("[ Free Disk Space : \u2013 ]  ");
    } else if (View.Compact) {
        text += QStringLiteral("[ Free Disk Space : ") + QLocale().toString(diskFreePercent, 'f', 1) +
                QStringLiteral("% ]  ");
    } else {
        text += QStringLiteral("[ Free Disk Space : ") + QLocale().toString(diskFreePercent, 'f', 1) +
                QStringLiteral("% (") + BytesToStr(diskUsed) + QStringLiteral(" / ") + BytesToStr(diskTotal) +
                QStringLiteral(" ) ]  ");
    }
    // A PC clock that differs from the server's makes every time the console shows off by as much.
    if (View.ClockSkew > kClockSkewShown || View.ClockSkew < -kClockSkewShown) {
        // The sign is turned round to speak of the PC: a skew of -5 shows as "PC +5 s" and a skew
        // of 3 as "PC -3 s". Only the plus is added by hand, as the number brings its own minus. A
        // skew of exactly 2 either way shows nothing.
        const std::int64_t pc = -View.ClockSkew;
        text += QStringLiteral("[ Clock : PC %1%2 s ]  ").arg(pc > 0 ? QStringLiteral("+") : QString()).arg(pc);
    }
    if (View.WithSpoolers) {
        text += QStringLiteral("[ Event Spooler : %1 / %2 ]  [ IPM Spooler : %3 / %4 ]")
                    .arg(BlockValue<std::uint32_t>(b, kLiveEventSpoolAverage))
                    .arg(BlockValue<std::uint32_t>(b, kLiveEventSpoolPeak))
                    .arg(BlockValue<std::uint32_t>(b, kLiveIPMSpoolAverage))
                    .arg(BlockValue<std::uint32_t>(b, kLiveIPMSpoolPeak));
    }
    // Only the value 1 raises the warning; a block too short to hold the field reads 0 and stays
    // quiet.
    if (BlockValue<std::int32_t>(b, kLiveSizeOver) == 1) {
        text += QStringLiteral(" KRO Size Over !!!!!!!!!!!!!!!");
    }
    return text;
}

// The kind is the position in the table, so the order of the names must not change and a new one
// goes at the end with the array's size raised. Kinds below 0 or above 26 give an empty text.
QString BackboneUnitKindName(int Kind) {
    static const std::array<const char*, 27> names = {
        "Blank Slot",     "KQ169 MP",    "KQ169 SF",    "KQ170 MP",    "KQ170 SF",    "KQ198 24T24F-E", "KQ198 8POE",
        "KQ198 24F-E",    "KQ198 48T-E", "KQ198 48F-E", "KQ198 4XG-E", "KQ198 8XG-E", "KQ198 16XG-E",   "KQ198 32XG-E",
        "KQ198 24T24F-H", "KQ198 24F-H", "KQ198 48T-H", "KQ198 48F-H", "KQ198 4XG-H", "KQ198 8XG-H",    "KQ198 16XG-H",
        "KQ198 32XG-H",   "KQ169 FAN",   "KQ170 FAN",   "KQ198 ACPWR", "KQ198 NAM",   "KQ198 FWM"};
    return Kind >= 0 && Kind < static_cast<int>(names.size()) ? QString::fromLatin1(names[Kind]) : QString();
}

// Wired models take any number, as in "name(address) : # 5". Wireless models know only 1, 11, 12
// and 13; another number gives an empty title, without even the device's name.
QString PortInfoTitle(const TKRODevice& Device, int Number) {
    const QString head = Device.Manage_Name + QStringLiteral("(") + Device.IP() + QStringLiteral(") : ");
    if (!Device.IsWirelessModel()) {
        return head + QStringLiteral("# ") + QString::number(Number);
    }
    switch (Number) {
    case 1:
        return head + QStringLiteral("WAN");
    case 11:
        return head + QStringLiteral("2.4 GHz");
    case 12:
        return head + QStringLiteral("5 GHz");
    case 13:
        return head + QStringLiteral("5 GHz #2 - Traffic Trend");
    default:
        return QString();
    }
}

TFM_Main::TFM_Main(TeDM& DataModule, QWidget* Parent)
    : QMainWindow(Parent), FDM(DataModule), FOptions(DataModule.Options()), ui(std::make_unique<Ui::FM_Main>()) {
    ui->setupUi(this);
    // Closing only hides the window; the object lives on until its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // These function members can be replaced from outside, which lets a caller fix the date or
    // answer the dialogs. They must be filled before RestartTick below, which already calls Now.
    Today = [] { return QDate::currentDate(); };
    Now = [] { return QDateTime::currentDateTime(); };
    NewPassword = [](TUser_List& Users) { return CallNewPassword(Users); };
    ChangePW = [](TUser_List& Users) { return CallChangePW(Users); };
    InfoBox = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };

    // A rectangle stored on a larger screen, or on a monitor since removed, is fitted to the screen of this start.
    const QRect stored = FOptions.LoadMainWinRect();
    // Empty means either that nothing was stored or that the window was maximised when it closed;
    // both start over the whole available area. Without a screen the geometry stays as the form
    // was set up.
    if (stored.isEmpty()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            setGeometry(screen->availableGeometry());
        }
        if (FOptions.MainWinMaximized()) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    } else {
        setGeometry(FitToScreen(stored));
    }
    // Sets the starting point, so that the first tick is measured from here and not from an unset
    // time.
    RestartTick();

    // The screen is a child of the panel, but the destructor deletes it itself, while the form is
    // still whole.
    FScreen = new TFM_MainScreen(FDM, ui->PN_Client);
    ui->PN_Client->layout()->addWidget(FScreen);

    // The version's right edge 20 pixels from the window's, inside the bar's frame.
    ui->Layout_Status->setContentsMargins(2, 0, std::max(0, kVersionRightGap - ui->sPanel1->frameWidth()), 0);
    // Both the bar and its label are watched, as a click can land on either; the label's own
    // resize also decides which text fits.
    ui->sPanel1->installEventFilter(this);
    ui->La_ServerState->installEventFilter(this);
    connect(ui->BTN_ChangePW, &QPushButton::clicked, this, [this] { BTN_ChangePWClick(); });
    connect(&FOptions, &TAppOptions::CloseRequested, this, &QWidget::close);
    connect(&FOptions, &TAppOptions::ActivateRequested, this, [this] {
        // A minimised window must be restored first, since raising alone would not bring it back.
        showNormal();
        raise();
        activateWindow();
    });
    ConnectBus();
}

// The notice goes first, then the screen is closed and deleted while the data module can still be
// used. Exceptions are caught because one leaving a destructor would end the program, and the bus
// is told in either case.
TFM_Main::~TFM_Main() {
    FreeNotice();
    try {
        if (FScreen != nullptr) {
            FScreen->CloseScreen();
            delete FScreen;
            FScreen = nullptr;
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("FM_Main.Destroy "), QString::fromLocal8Bit(e.what()));
    }
    if (TConsoleBus* bus = FDM.Bus()) {
        bus->SetMainFormOpen(false);
    }
}

// Without a bus the window still works but receives no signals. The connections name this window
// as receiver, so Qt drops them when it is destroyed.
void TFM_Main::ConnectBus() {
    TConsoleBus* bus = FDM.Bus();
    if (bus == nullptr) {
        return;
    }
    connect(bus, &TConsoleBus::StateBlockRead, this, &TFM_Main::ShowSyncTick);
    connect(bus, &TConsoleBus::TreeNodeRepaint, this, &TFM_Main::RepaintNode);
    connect(bus, &TConsoleBus::AlertLogLoad, this, &TFM_Main::ShowAlertLoad);
    connect(bus, &TConsoleBus::MapSelectDevice, this, &TFM_Main::SelectMapDevice);
    connect(bus, &TConsoleBus::SelectedDeviceStateChanged, this, &TFM_Main::RefreshSelectedDevice);
    connect(bus, &TConsoleBus::LinkStateChanged, this, &TFM_Main::SetLinkState);
    connect(bus, &TConsoleBus::ProgressWindow, this, &TFM_Main::ProgressWindow);
    connect(bus, &TConsoleBus::ShowPhoneNoChanged, this, &TFM_Main::SetShowPhoneNo);
    connect(bus, &TConsoleBus::LiveStateAccepted, this, &TFM_Main::ShowServerState);
    connect(bus, &TConsoleBus::DeviceCounter, this, &TFM_Main::SetDeviceCounter);
    connect(bus, &TConsoleBus::SNMPWork, this, &TFM_Main::EnableMainWindow);
    connect(bus, &TConsoleBus::RefreshPage, this, &TFM_Main::RefreshByKind);
    connect(bus, &TConsoleBus::NewerLogin, this, &TFM_Main::AnotherUserLogin);
    // The server's busy notice (7044) and the summary's admin-state notice (6034) need nothing of the form.
}

// May be null, as may the logged-in user inside it; the callers check both.
TUser_List* TFM_Main::Users() const {
    return FDM.UserList();
}

// ---- show, close, size

void TFM_Main::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // The work below belongs to the first show only: the password check must not come up again
    // each time the window returns.
    if (FShown) {
        return; // shown again after a minimise
    }
    FShown = true;
    // The frame is known once the window is shown: the whole window, frame and all, stays on the screen.
    FitShownWindow(*this);
    ui->La_Version->setText(QStringLiteral("Ver ") + FOptions.Version + QStringLiteral(" "));
    const TUserObj* user = Users() != nullptr ? Users()->LogInUser() : nullptr;
    ui->La_LoginUser->setText(QStringLiteral(" Login : ") + (user != nullptr ? user->UserID : QString()) +
                              QStringLiteral(" "));
    // The result is not used: the window opens even when no new password was set or saved.
    CheckPasswordAge();
    setWindowTitle(FOptions.GetCaption());
    FScreen->show();
    FBusy = false;
    // A second console for the same server finds this window through the options' block.
    FOptions.SetMainFormHandle(static_cast<std::uint32_t>(::getpid()));
    // Told after the screen is up; the destructor takes it back.
    if (TConsoleBus* bus = FDM.Bus()) {
        bus->SetMainFormOpen(true);
    }
    PlaceVersion();
}

void TFM_Main::closeEvent(QCloseEvent* Event) {
    // A window can be closed more than once, for instance after being shown again; the rectangle
    // is stored only the first time, and later closes are simply accepted.
    if (!FClosed) {
        FClosed = true;
        try {
            FreeNotice();
            // A maximised window stores an empty rectangle, so the next start covers the desktop.
            FOptions.SaveMainWinRect(isMaximized() ? QRect() : geometry());
        } catch (const std::exception& e) {
            LogError(QStringLiteral("FM_Main.Close End"), QString::fromLocal8Bit(e.what()));
        }
        // Stands outside the try block, so the announcement made in showEvent is withdrawn even
        // when storing the rectangle failed.
        FOptions.SetMainFormHandle(0);
    }
    Event->accept();
}

void TFM_Main::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    PlaceVersion();
}

// The version yields to the spooler counts and to a narrow window.
void TFM_Main::PlaceVersion() {
    ui->La_Version->setVisible(FStateTag != 3 && width() > kVersionMinWidth);
}

// Resizes are acted on and passed along, while Ctrl with a left click is consumed after it has
// stepped the state line's mode.
bool TFM_Main::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ui->La_ServerState && Event->type() == QEvent::Resize) {
        FitServerState();
    }
    if ((Watched == ui->sPanel1 || Watched == ui->La_ServerState) && Event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier) != 0) {
            StepStateTag();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TFM_Main::StepStateTag() {
    // Goes 0, 1, 2, 3 and back to 0. Only the version label reacts at once; the line's text
    // follows with the next tick or live state.
    FStateTag = (FStateTag + 1) % 4;
    PlaceVersion();
}

void TFM_Main::FreeNotice() {
    delete FNotice;
    // Reset so that the next loss of the link creates a new notice, and so that a second call does
    // nothing.
    FNotice = nullptr;
}

// ---- passwords

bool TFM_Main::CheckPasswordAge() {
    TUser_List* users = Users();
    TUserObj* user = users != nullptr ? users->LogInUser() : nullptr;
    // Covers both a missing user and a password that is not yet due; the day comes from the
    // replaceable Today.
    if (user == nullptr || !user->PasswordExpired(static_cast<int>(DateToDayNumber(Today())))) {
        return false;
    }
    // Each step runs only when the one before succeeded: nothing is saved unless a new password
    // was accepted, and without a site the result is false.
    return NewPassword(*users) && FDM.Site() != nullptr && FDM.Site()->SaveUserPassword(user);
}

bool TFM_Main::BTN_ChangePWClick() {
    TUser_List* users = Users();
    if (users == nullptr || users->LogInUser() == nullptr) {
        return false;
    }
    // Saves under the same conditions as the age check, but starts on the operator's wish,
    // whatever the password's age.
    return ChangePW(*users) && FDM.Site() != nullptr && FDM.Site()->SaveUserPassword(users->LogInUser());
}

// ---- the bus's messages

void TFM_Main::TrackLongestInterval(const QDateTime& Now) {
    // Measured in each mode, so the longest interval is already known when the operator switches
    // to mode 1; only the display depends on the mode. The parameter Now hides the member of the
    // same name here.
    const qint64 interval = FLastTick.msecsTo(Now);
    FLastTick = Now;
    if (interval > FLongestMs) {
        FLongestMs = interval;
    }
    if (FStateTag == 1) {
        ui->La_ServerState->setText(IntervalText(interval) + QStringLiteral(" / ") + IntervalText(FLongestMs));
    }
}

void TFM_Main::RestartTick() {
    FLastTick = Now();
    FLongestMs = 0;
}

void TFM_Main::ShowSyncTick() {
    TrackLongestInterval(Now());
}

void TFM_Main::RepaintNode(int DeviceID) {
    TDeviceList* list = FDM.DeviceList();
    if (list == nullptr) {
        return;
    }
    // The ID may no longer be in the list by the time the signal arrives; it is then ignored.
    if (const TManageObj* object = list->GetObjectByID(DeviceID)) {
        FScreen->RepaintNode(object);
    }
}

void TFM_Main::ShowAlertLoad(bool Loaded) {
    if (FStateTag == 1) {
        // Stays only until something else writes the line; in mode 1 the next tick already
        // replaces it.
        ui->La_ServerState->setText(QStringLiteral("Alert Load") +
                                    (Loaded ? QStringLiteral("ed") : QStringLiteral("ing...")));
    }
}

// A device chosen on the map: its status page with the summary's first tab, and its node focused.
void TFM_Main::SelectMapDevice(int DeviceID) {
    TDeviceList* list = FDM.DeviceList();
    if (DeviceID <= kFirstGroupIDAbove || list == nullptr) {
        return;
    }
    auto* device = dynamic_cast<TKRODevice*>(list->GetObjectByID(DeviceID));
    // The cast gives null both for an unknown ID and for an object that is no device, so one test
    // covers them together with inactive devices.
    if (device == nullptr || !device->GetActive()) {
        return;
    }
    // Selected before the page is switched, so the status page comes up with the device already
    // current.
    list->SetSelected(device);
    TMainPages* pages = FScreen->Pages();
    if (pages != nullptr) {
        pages->SetActivePageIdx(pgDeviceStatus);
        if (ISNMPSummary* summary = pages->SNMPSummary()) {
            summary->ShowFirstTab();
        }
    }
    if (TDeviceTreeView* tree = FScreen->Tree()) {
        tree->FocusObject(device);
    }
}

void TFM_Main::RefreshSelectedDevice(int, int) {
    TMainPages* pages = FScreen->Pages();
    // The IDs in the signal are ignored; a refresh is worth doing only while the status page is
    // the one in front.
    if (pages != nullptr && pages->ActivePageIdx() == pgDeviceStatus && pages->SNMPSummary() != nullptr) {
        pages->SNMPSummary()->RefreshActivePage();
    }
}

// Up removes the notice and restarts the timers; down shows the notice, stops repainting and marks
// the devices as cut off. Both ends then switch the tree and the working area, so the operator
// cannot act on devices that cannot be reached. Repeated calls with the same state do no harm.
void TFM_Main::SetLinkState(bool Up) {
    TDeviceList* list = FDM.DeviceList();
    if (Up) {
        FreeNotice();
        FScreen->SetRepaintTimerEnabled(true);
        if (list != nullptr) {
            list->EventTimer().SetEnabled(true);
        }
    } else {
        // The refresh timer keeps running: its reconnect step logs in again while the link waits for the server
        // (by itself after the server ended the link, or after the notice's Retry); the notice says what it waits for.
        FScreen->SetRepaintTimerEnabled(false);
        // A further down signal keeps the notice that is already there.
        if (FNotice == nullptr) {
            FNotice = ShowDisconnectNotice(this, FOptions, FDM.ManageSocket());
        }
        if (list != nullptr) {
            // The pointers are gathered under the lock and used after it is released, so the lock
            // is not held while nodes are repainted. They are only borrowed: nothing may remove an
            // object from the list until the loops below are done.
            std::vector<TManageObj*> objects;
            for (const auto& object : list->Lock()) {
                objects.push_back(object.get());
            }
            list->Unlock();
            // Until the next state block every device shows as cut off.
            for (TManageObj* object : objects) {
                // Objects of other kinds have no state to set here, but are repainted below with
                // the rest.
                if (auto* device = dynamic_cast<TKRODevice*>(object)) {
                    if (device->IsTVEDevice()) {
                        device->SetLinkState(asDisconnect);
                    } else {
                        device->SetAgentState(kSNMPStateDead);
                    }
                }
            }
            // A loop of its own, so that no node is painted while others still hold their old
            // state.
            for (TManageObj* object : objects) {
                FScreen->RepaintNode(object);
            }
        }
    }
    if (QWidget* tree = FScreen->DeviceTreePanel()) {
        tree->setEnabled(Up);
    }
    if (QWidget* area = FScreen->WorkingArea()) {
        area->setEnabled(Up);
    }
}

void TFM_Main::ProgressWindow(bool Open) {
    // Enables or disables the whole window, as EnableMainWindow does; the two keep no count, so
    // the last call decides.
    setEnabled(!Open);
}

void TFM_Main::SetShowPhoneNo(bool Show) {
    TMainPages* pages = FScreen->Pages();
    if (pages != nullptr && pages->HostPage() != nullptr) {
        pages->HostPage()->setShowPhoneNo(Show);
    }
}

// Builds both lengths of the line from the same state and puts the full one in first.
// FitServerState must come after that, because it acts only when the label holds one of these two
// texts.
void TFM_Main::ShowServerState() {
    const TServerState& state = FDM.ServerState();
    TServerStateView view;
    view.Block = state.Current();
    view.UptimeText = state.ServerTimeText();
    view.ClockSkew = state.ClockSkewSeconds();
    view.WithSpoolers = FStateTag == 3;
    FStateLine = ServerStateText(view);
    // Only the length changes between the two calls, so both texts show the same figures.
    view.Compact = true;
    FStateLineCompact = ServerStateText(view);
    ui->La_ServerState->setText(FStateLine);
    FitServerState();
}

// Chooses between the two stored texts by measured width: a full text of 900 pixels in a label of
// 700 gives way to the compact one. It is run again on each resize of the label, so the full text
// returns when there is room.
void TFM_Main::FitServerState() {
    QLabel* label = ui->La_ServerState;
    if (FStateLine.isEmpty() || (label->text() != FStateLine && label->text() != FStateLineCompact)) {
        return; // the line shows another of its modes' texts
    }
    // Before the window is shown its widths are not yet the operator's.
    const bool fits =
        !label->isVisible() || label->fontMetrics().horizontalAdvance(FStateLine) <= label->contentsRect().width();
    label->setText(fits ? FStateLine : FStateLineCompact);
    // The full text stays within reach as a tooltip while the compact one is shown.
    label->setToolTip(fits ? QString() : FStateLine);
}

void TFM_Main::SetDeviceCounter(int Counter, int Count) {
    switch (Counter) {
    case 1:
        FScreen->SetTotalCount(Count);
        break;
    case 2:
        FScreen->SetDisconnectCount(Count);
        break;
    case 3:
        FScreen->SetWarningCount(Count);
        break;
    default:
        break; // the inactive count is the alert manager's alone
    }
}

// The SNMP summary and the all-port traffic view hold the form while they talk to a device.
void TFM_Main::EnableMainWindow(int Source, bool Enable) {
    if (FOptions.BusyNoticeOff || (Source != 1 && Source != 2)) {
        return;
    }
    try {
        // Disabling takes effect at once, but enabling waits for the screen: while it is still
        // busy the window stays disabled. The monitor's timer follows Enable alone.
        setEnabled(Enable && !FScreen->Busy());
        if (const auto& monitor = ConsoleServices().PortMonitor) {
            monitor->SetTimerEnabled(Enable);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("FM_Main.EnableMainWindow : "), QString::fromLocal8Bit(e.what()));
    }
}

void TFM_Main::RefreshByKind(int Kind, int Flag) {
    if (TMainPages* pages = FScreen->Pages()) {
        pages->RefreshByKind(Kind, Flag);
    }
}

// The same operator logged in elsewhere: this console says where and ends.
void TFM_Main::AnotherUserLogin(quint32 Address) {
    // Set before the message, which may wait for the operator, so that the rest of the console can
    // already see that it is ending.
    FOptions.SetClosing(true);
    InfoBox(FOptions.GetCaption(), QStringLiteral("Another User login : ") + IPv4ToStr(Address, false));
    close();
}

// ---- the port-information host

void TFM_Main::ShowPortInfo(const TPortInfoRecord& Record) {
    // Fills one request in one of two ways. A record that brings its port control is used as it
    // is; otherwise the port is looked up by number on the panel in front. The request's device is
    // the record's in both cases.
    TMainPages* pages = FScreen->Pages();
    TTrafficWindowRequest request;
    request.Owner = this;
    request.Port = Record.Number;
    request.Device = Record.Device;
    request.Slot = Record.Slot;
    if (Record.PortControl != nullptr) {
        request.PortControl = Record.PortControl;
        if (Record.Device != nullptr) {
            request.Title = PortInfoTitle(*Record.Device, Record.Number);
        }
    } else {
        // The title here comes from the device selected in the list, as the record may name no
        // device at all; with nothing selected the title stays unset.
        const TKRODevice* selected = FDM.DeviceList() != nullptr ? FDM.DeviceList()->GetSelectedDevice() : nullptr;
        // Without a port the wireless models have only their radios.
        if (selected != nullptr && (!selected->IsWirelessModel() || Record.Number != 1)) {
            request.Title = PortInfoTitle(*selected, Record.Number);
        }
        IFrontPanel* panel = pages != nullptr ? pages->CurrentPanel() : nullptr;
        // Looked up only when the record names no backbone device and the panel shows a device;
        // otherwise the request keeps its default control.
        if ((Record.Device == nullptr || !Record.Device->IsBackboneModel()) && panel != nullptr &&
            panel->Device() != nullptr) {
            request.PortControl = panel->GetPort(Record.Number);
        }
    }
    // The window maker may not be registered; the request is then dropped, while the summary is
    // still refreshed.
    if (const auto& open = ConsoleServices().Factories.TrafficWindow) {
        open(request);
    }
    if (pages != nullptr && pages->SNMPSummary() != nullptr) {
        pages->SNMPSummary()->RefreshSummaryPage();
    }
}

// A chassis slot chosen (or none): the summary's traffic tab follows it.
void TFM_Main::ShowBackboneUnitInfo(const TPortInfoRecord& Record) {
    TMainPages* pages = FScreen->Pages();
    ISNMPSummary* summary = pages != nullptr ? pages->SNMPSummary() : nullptr;
    if (summary == nullptr) {
        return;
    }
    // Set twice: first by whether there is a device, then by whether a slot is chosen. Without a
    // device the tab is disabled and its caption left as it was.
    summary->SetTrafficTabEnabled(Record.Device != nullptr);
    if (Record.Device == nullptr) {
        return;
    }
    const int slot = Record.Number;
    summary->SetTrafficDeviceSlot(summary->Device(), slot);
    summary->SetTrafficTabEnabled(slot >= 0);
    // A negative number means that no slot is chosen: the summary has been told so, the tab is off
    // and the plain caption returns. Leaving here also keeps the offset below from being computed
    // with a negative slot.
    if (slot < 0) {
        summary->SetTrafficTabCaption(QStringLiteral("  Traffic Trend   "));
        return;
    }
    QString kind;
    const std::vector<std::uint8_t>& block = Record.Device->ChassisBlock;
    const std::size_t at = kChassisCardBase + static_cast<std::size_t>(kChassisCardSize) * slot + kChassisCardKind;
    // A slot above 7 or a block too short for the record leaves the kind empty, and the caption
    // then reads "Slot #2 []" instead of showing a byte from elsewhere.
    if (slot < kChassisSlots && at < block.size()) {
        kind = BackboneUnitKindName(block[at]);
    }
    summary->SetTrafficTabCaption(QStringLiteral(" Slot #%1 [").arg(slot) + kind +
                                  QStringLiteral("]  Traffic Trend   "));
}

} // namespace kro::console
