// The rights of the console in one table: every control that sends a server command or writes a server table,
// whether it is the administrator's alone, and what it sends. Each row is checked twice against the same real
// KRO_Server (SQLite): on the screen, the control is open to an administrator and, when it is the
// administrator's alone, closed to an operator of level 0; on the wire, what the control sends is refused by the
// server when a level-0 session sends it, and taken from an administrator's session.

#include "console/admin/UE_User.h"
#include "console/admin/UF_RegNewDevice.h"
#include "console/admin/UF_Setup.h"
#include "console/admin/UL_UserList.h"
#include "console/admin/UL_V3UserProfileList.h"
#include "console/alerts/UF_AlertEditor.h"

#include "console/admin/U_AdminContext.h"
#include "console/alerts/UF_AlertLogView.h"
#include "console/alerts/U_AlertWindows.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/devedit/UE_Backbone.h"
#include "console/devedit/UE_DevGroup3.h"
#include "console/devedit/UE_Device.h"
#include "console/devedit/UE_TVE_Device.h"
#include "console/fwupgrade/UF_FTPClient.h"
#include "console/fwupgrade/UF_FWUpgrade.h"
#include "console/ipm/CU_MyClass.h"
#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_IPDetectList.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainCommands.h"
#include "console/main/U_MainPages.h"
#include "console/map/UF_Map.h"
#include "console/mds/UF_MDS.h"
#include "console/schedule/UF_Backup.h"
#include "console/schedule/UF_SchedulingList.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/HostTableRecords.h"
#include "testing/ServerProcess.h"
#include "testing/WidgetTest.h"
#include "testing/console/RecordingStandIns.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_ShareMem.h"
#include "common/CU_Utils.h"
#include "common/ScheduleRecords.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "common/db/KroQuery.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUuid>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "ui_UF_AlertEditor.h"
#include "ui_UF_RegNewDevice.h"
#include "ui_UF_Setup.h"

namespace kro::console {
namespace {

constexpr std::uint32_t kGuestKey = 4; // level 0
constexpr std::uint32_t kBossKey = 5;  // level 1
constexpr std::uint32_t kNewKey = 9;   // an operator that the tests add and delete
constexpr int kProfileIDX = 3;
constexpr int kSwitchID = 1001;    // an own switch in the server's Device table
constexpr qint64 kTicketNo = 7001; // an open alert ticket on hold

// A console logged in to the server as one operator.
struct TLoggedIn {
    TServerState State;
    TUser_List Users;
    TManageSocket Link;
    std::uint32_t Key = 0; // the operator, once logged in
    QString ID;
    explicit TLoggedIn(TAppOptions& Options) : Link(Options, State, nullptr, &Users) {}
    // The server lets an operator log in again only after his logout.
    ~TLoggedIn() {
        if (Key != 0) {
            Link.SendToServer(cmdLogout, 0, static_cast<std::int32_t>(Key), 0, ID);
        }
    }

    bool Flush() {
        QSignalSpy flushed(&Link, &TManageSocket::SpoolFlushed);
        Link.FlushSpool();
        return !flushed.isEmpty() || flushed.wait(60000);
    }
    // The server answered a request sent after everything before it: every frame before has been read and
    // either refused or taken.
    bool RoundTrip() { return !Link.SendToServer(cmdLiveSync).startsWith(QStringLiteral("Network Error")); }
};

// The real server with a level-0 operator ("guest") and an administrator ("boss"), the console's options over its
// home (same host, so folders may be changed), the console's database sessions on the server's database, the
// operator list and a device list with one SNMPv3 profile.
class TRightsWorld {
public:
    bool Start(QString* Error) {
        const auto fail = [&](const QString& Text) {
            *Error = Text;
            return false;
        };
        if (!Server.Ok()) {
            return fail(Server.Error());
        }
        if (!Server.AddOperator({kGuestKey, QStringLiteral("guest"), GuestPassword, 0, {}}) ||
            !Server.AddOperator({kBossKey, QStringLiteral("boss"), BossPassword, 1, {}}) || !Server.Start()) {
            return fail(Server.Error());
        }
        QFile ini(Server.FilePath(QStringLiteral("KRO.INI")));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return fail(ini.errorString());
        }
        ini.write("[Init]\nHost=127.0.0.1\n" + Server.ClientIni());
        ini.close();
        TAppOptionsSetup setup;
        setup.UserIniFile = Server.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix = QStringLiteral("KRORIGHTSTEST%1-%2/")
                                .arg(::getpid())
                                .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        Options = std::make_unique<TAppOptions>(Server.Home(), setup);
        Block = Options->BlockName();
        Options->SetMgmtPort(Server.MgmtPort());
        Sessions = TDMSessions::Open(*Options, Error);
        if (!Sessions) {
            return false;
        }
        for (const auto& [key, id, level] : {std::tuple{kGuestKey, "guest", 0}, std::tuple{kBossKey, "boss", 1}}) {
            auto user = std::make_unique<TUserObj>();
            user->UserKey = static_cast<int>(key);
            user->UserID = QString::fromLatin1(id);
            user->UserName = user->UserID;
            user->Level = level;
            (level == 1 ? Boss : Guest) = Users.Add(std::move(user));
        }
        TSNMPUserProfile profile{};
        profile.ProfileIDX = kProfileIDX;
        std::memcpy(profile.UserName, "rights", 6);
        Devices.AddProfile(profile);
        return true;
    }

    ~TRightsWorld() {
        CloseScreen();
        Sessions.reset();
        Options.reset();
        if (!Block.isEmpty()) {
            shm_unlink(TSharedMem::SystemName(Block).c_str());
            shm_unlink(TSharedMem::SystemName(Block + QStringLiteral("_Lock")).c_str());
        }
    }

    // The console's operator list says who is logged in; a main screen of another operator is closed.
    void LogInAs(int Level) {
        if (FScreen && FScreen->Level != Level) {
            CloseScreen();
        }
        Users.SetLogInUser(Level == kAdminLevel ? Boss : Guest);
    }
    const TUserObj* LoggedIn() const { return Users.LogInUser(); }

    // The dialogs' context over this world; boxes are noted, questions answered No, modal dialogs run Exec.
    TAdminContext Context(std::function<int(QDialog&)> Exec = {}) {
        TAdminContext c;
        c.Sessions = Sessions.get();
        c.Users = &Users;
        c.Devices = &Devices;
        c.NextUserKey = [](QString*) { return std::optional<std::int32_t>(kNewKey); };
        c.LoadSNMPProfiles = [] {};
        c.ShowError = [this](const QString& Caption, const QString& Text) { Boxes << Caption + u'|' + Text; };
        c.ShowInfo = c.ShowError;
        c.AskYesNo = [](const QString&, const QString&) { return false; };
        c.ChangePW = [](TUser_List&) { return false; };
        c.MailSendTest = [](const QString&) {};
        c.Exec = Exec ? std::move(Exec) : [](QDialog&) { return int(QDialog::Rejected); };
        c.Today = [] { return QDate(2026, 6, 15); };
        return c;
    }

    // A console link logged in as Key with Password; null when either step failed (Error says why).
    std::unique_ptr<TLoggedIn> Connect(std::uint32_t Key, const QString& ID, const QString& Password, QString* Error) {
        auto link = std::make_unique<TLoggedIn>(*Options);
        if (!link->Link.Connect(true)) {
            *Error = QStringLiteral("no connection");
            return nullptr;
        }
        const QString reply = link->Link.Login(Key, ID, Password);
        if (reply != QLatin1String("Login OK")) {
            *Error = reply;
            return nullptr;
        }
        link->Key = Key;
        link->ID = ID;
        link->Link.SetDeviceHooks(LinkDeviceHooks(Devices));
        return link;
    }

    // A key of the server's own settings file.
    QString ServerIni(const QString& Section, const QString& Key) const {
        return TIniFile(Server.FilePath(QStringLiteral("KRO_SVC.INI"))).ReadString(Section, Key, QString());
    }

    // How often the server's daily log tells of a command of Code from operator Key refused for want of rights.
    // Counted in the log's journals, which hold every entry once (the day files repeat them).
    int Refusals(std::int32_t Code, std::uint32_t Key) const {
        const QString text = QStringLiteral("%1 from 127.0.0.1 (operator %2): administrators only").arg(Code).arg(Key);
        int count = 0;
        QDirIterator it(Server.FilePath(QStringLiteral("Log")), {QStringLiteral("*.journal")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile journal(it.next());
            if (journal.open(QIODevice::ReadOnly)) {
                count += static_cast<int>(QString::fromUtf8(journal.readAll()).count(text));
            }
        }
        return count;
    }
    std::map<std::int32_t, int> Refusals(const std::vector<std::int32_t>& Codes, std::uint32_t Key) const {
        std::map<std::int32_t, int> counts;
        for (const std::int32_t code : Codes) {
            counts[code] = Refusals(code, Key);
        }
        return counts;
    }

    // The whole console of the logged-in operator: its data module logged in to the server, and the main screen
    // over it with its commands and the alert view. Made once per operator; null when a step failed (logged).
    TFM_MainScreen* Screen() {
        const TUserObj* op = LoggedIn();
        if (FScreen) {
            return FScreen->Screen.get();
        }
        auto s = std::make_unique<TScreenSession>();
        s->Level = op->Level;
        s->State = std::make_unique<TServerState>(&s->Bus);
        s->Bus.SetMainFormOpen(true);
        TDMStartHooks hooks;
        hooks.StopBox = [](const QString& Caption, const QString& Text) {
            qWarning("stop box: %s | %s", qPrintable(Caption), qPrintable(Text));
        };
        hooks.Terminate = [] {};
        hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, {}}; };
        hooks.Arguments = QStringList{QStringLiteral("KRO")};
        s->DM = std::make_unique<TeDM>(*Options, *s->State, &s->Bus, std::move(hooks));
        if (s->DM->DataModuleCreate() != TDMStartResult::Ready) {
            qWarning("data module: %s", qPrintable(s->DM->LastError()));
            return nullptr;
        }
        auto user = std::make_unique<TUserObj>();
        user->UserKey = op->UserKey;
        user->UserID = op->UserID;
        user->Level = op->Level;
        const QString password = op->Level == kAdminLevel ? BossPassword : GuestPassword;
        s->DM->UserList()->SetLogInUser(s->DM->UserList()->Add(std::move(user)), password);
        if (!s->DM->ManageSocket()->Connect(false)) {
            qWarning("the screen's link did not log in");
            return nullptr;
        }
        Options->FWU = true;
        Options->IPMEnabled = true;
        ResetRecordingServices();
        RegisterAlertWindows();
        s->Screen = std::make_unique<TFM_MainScreen>(*s->DM);
        s->Screen->Wait = [](int) {};
        s->Screen->InfoBox = [this](const QString& Caption, const QString& Text) { Boxes << Caption + u'|' + Text; };
        if (!s->Screen->Ready() || s->Screen->Commands() == nullptr) {
            qWarning("the main screen is not ready");
            return nullptr;
        }
        TMainCommandHooks& h = s->Screen->Commands()->Hooks;
        h.ShowError = [this](const QString& Caption, const QString& Text) { Boxes << Caption + u'|' + Text; };
        h.AskYesNo = [](const QString&, const QString&) { return false; };
        h.Beep = [] {};
        h.RegisterNewDevice = [this](const std::shared_ptr<TConfigItem>&, QWidget*) {
            Opened << QStringLiteral("RegisterNewDevice");
            return false;
        };
        FScreen = std::move(s);
        return FScreen->Screen.get();
    }

    // An object of the screen's device list; null when there is none.
    TManageObj* ScreenObject(int ID) const {
        return FScreen && FScreen->DM->DeviceList() != nullptr ? FScreen->DM->DeviceList()->GetObjectByID(ID) : nullptr;
    }

    // Logs the screen's operator out and frees the screen and its data module.
    void CloseScreen() {
        if (!FScreen) {
            return;
        }
        if (FScreen->Screen) {
            FScreen->Screen->CloseScreen();
        }
        FScreen.reset();
        ResetRecordingServices();
        // The screen's end marks the console as closing, which stops every link of these options; the world goes
        // on with other operators.
        Options->SetClosing(false);
    }

    // A row of the server's database, written as the server would.
    bool Exec(const QString& Sql) {
        TKroQuery q(Sessions->Server(), QStringLiteral("seed the site"));
        if (!q.Exec(Sql)) {
            qWarning("%s: %s", qPrintable(Sql), qPrintable(q.LastError()));
            return false;
        }
        return true;
    }

    kro::test::ServerProcess Server;
    QString GuestPassword = QStringLiteral("guest pw");
    QString BossPassword = QStringLiteral("boss pw");
    std::unique_ptr<TAppOptions> Options;
    QString Block;
    std::unique_ptr<TDMSessions> Sessions;
    TUser_List Users;
    TUserObj* Guest = nullptr;
    TUserObj* Boss = nullptr;
    TDeviceList Devices;
    QStringList Boxes;
    // The windows a handler opened.
    QStringList Opened;

private:
    struct TScreenSession {
        int Level = 0;
        TConsoleBus Bus;
        std::unique_ptr<TServerState> State;
        std::unique_ptr<TeDM> DM;
        std::unique_ptr<TFM_MainScreen> Screen;
        ~TScreenSession() {
            Screen.reset();
            DM.reset();
        }
    };
    std::unique_ptr<TScreenSession> FScreen;
};

// ---- what the controls show: each probe opens its form for the logged-in operator and tells whether the named
// control is enabled

// The setup dialog; Prepare may set boxes before the rights are applied again.
bool SetupProbe(TRightsWorld& W, const QString& Control, const std::function<void(TFM_Setup&)>& Prepare) {
    TSetupContext c;
    c.Options = W.Options.get();
    c.Operator = W.LoggedIn();
    TFM_Setup form(c);
    form.PrepareShow(true, -1);
    if (Prepare) {
        Prepare(form);
        form.FormShow();
    }
    QWidget* control = form.findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

bool SetupControl(TRightsWorld& W, const QString& Control) {
    return SetupProbe(W, Control, {});
}
// With the timed restart ticked.
bool SetupRestartControl(TRightsWorld& W, const QString& Control) {
    return SetupProbe(W, Control, [](TFM_Setup& F) { F.ui->CB_RestartEnable->setChecked(true); });
}
// With the folder size check ticked.
bool SetupSizeControl(TRightsWorld& W, const QString& Control) {
    return SetupProbe(W, Control, [](TFM_Setup& F) { F.ui->CB_Folder_Size->setChecked(true); });
}

// The operator list with the row of the operator Key focused.
bool UserListProbe(TRightsWorld& W, const QString& Control, int Key) {
    TFL_User list(nullptr, W.Context());
    list.FormShow();
    for (int row = 0; row < list.Model()->rowCount(); ++row) {
        if (list.OperatorAt(row) != nullptr && list.OperatorAt(row)->UserKey == Key) {
            list.FocusRow(row);
        }
    }
    if (list.FocusedOperator() == nullptr || list.FocusedOperator()->UserKey != Key) {
        qWarning("operator %d has no row", Key);
        return false;
    }
    QWidget* control = list.findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}
// On the logged-in operator's own row.
bool UserListOwnRow(TRightsWorld& W, const QString& Control) {
    return UserListProbe(W, Control, W.LoggedIn()->UserKey);
}
// On the level-0 operator's row.
bool UserListGuestRow(TRightsWorld& W, const QString& Control) {
    return UserListProbe(W, Control, static_cast<int>(kGuestKey));
}
// On the row of an operator other than the one logged in.
bool UserListOtherRow(TRightsWorld& W, const QString& Control) {
    const bool guest = W.LoggedIn()->UserKey == kGuestKey;
    return UserListProbe(W, Control, static_cast<int>(guest ? kBossKey : kGuestKey));
}

// The profile list on its first profile.
bool ProfileListControl(TRightsWorld& W, const QString& Control) {
    TFL_V3UserProfileList list(nullptr, W.Context());
    list.FormShow();
    if (list.Model()->rowCount() == 0) {
        qWarning("the profile list is empty");
        return false;
    }
    list.FocusRow(0);
    QWidget* control = list.findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

// The operator editor on the level-0 operator's account.
bool EditorControl(TRightsWorld& W, const QString& Control) {
    bool enabled = false;
    EditManager(nullptr, W.Context([&](QDialog& Dialog) {
        QWidget* control = Dialog.findChild<QWidget*>(Control);
        enabled = control != nullptr && control->isEnabled();
        return int(QDialog::Rejected);
    }),
                W.Guest, true);
    return enabled;
}

// The device editors with input their save rules accept: the generic editor on a new device, the own-switch and
// chassis editors and the group editor on existing objects (not running, so no query starts).
bool DeviceEditorControl(TRightsWorld& W, const QString& Form, const QString& Control) {
    TDeviceEditorContext c;
    c.Admin = W.Context();
    TKRODevice device(0, 0, 0, kSwitchID, QStringLiteral("Core"));
    device.SetIP(QStringLiteral("10.0.0.1"));
    device.SetModelCode(kModelChassis1);
    TManageGroup group(0, 0, 0, 5, QStringLiteral("Floor"));
    std::unique_ptr<QDialog> dialog;
    if (Form == QLatin1String("TFE_Device")) {
        auto form = std::make_unique<TFE_Device>(nullptr, c);
        form->Load(TEditMode::New, nullptr);
        form->findChild<QLineEdit*>(QStringLiteral("EB_Name"))->setText(QStringLiteral("rights"));
        form->findChild<QLineEdit*>(QStringLiteral("EB_IP"))->setText(QStringLiteral("10.9.9.9"));
        form->findChild<QComboBox*>(QStringLiteral("CB_Type"))->setCurrentIndex(0);
        dialog = std::move(form);
    } else if (Form == QLatin1String("TFE_TVE_Device")) {
        auto form = std::make_unique<TFE_TVE_Device>(nullptr, c);
        form->Load(&device);
        dialog = std::move(form);
    } else if (Form == QLatin1String("TFE_Backbone")) {
        auto form = std::make_unique<TFE_Backbone>(nullptr, c);
        form->Load(TEditMode::Edit, &device);
        dialog = std::move(form);
    } else {
        auto form = std::make_unique<TFE_DevGroupData>(nullptr, c);
        form->Load(TEditMode::Edit, &group);
        dialog = std::move(form);
    }
    QWidget* control = dialog->findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

template <const char* Form> bool DeviceEditorOf(TRightsWorld& W, const QString& Control) {
    return DeviceEditorControl(W, QLatin1String(Form), Control);
}
constexpr char kDeviceEditor[] = "TFE_Device";
constexpr char kOwnSwitchEditor[] = "TFE_TVE_Device";
constexpr char kChassisEditor[] = "TFE_Backbone";
constexpr char kGroupEditor[] = "TFE_DevGroupData";

// The host windows over the console's own data module, so with the logged-in operator's rights as the console
// reads them: the IP user list with a user focused, the registered-host list with a host focused, the user editor
// and the host registration editor on a new entry, the import.
bool HostWindowControl(TRightsWorld& W, const QString& Form, const QString& Control) {
    if (W.Screen() == nullptr) {
        return false;
    }
    const std::optional<TIpmContext> context = TIpmContext{}.Usable();
    if (!context) {
        return false;
    }
    QStandardItemModel hosts;
    TSortedList vendors;
    std::unique_ptr<QDialog> dialog;
    if (Form == QLatin1String("TFL_IPUser")) {
        W.Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserCode = 77"));
        W.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES (77, 'rights', '')"));
        auto list = std::make_unique<TFL_IPUser>(nullptr, *context, false);
        list->Reload();
        list->Tree()->setCurrentIndex(list->FindUserRow(77));
        dialog = std::move(list);
    } else if (Form == QLatin1String("TFL_IPMgmt")) {
        W.Exec(QStringLiteral("DELETE FROM RegIP_DATA WHERE Mgmt_ID = 77"));
        W.Exec(
            QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, IP_Addr) VALUES (77, 1, 77, '0.0.0.1')"));
        auto list = std::make_unique<TFL_IPMgmt>(nullptr, *context, QString(), false);
        list->LoadList();
        list->Tree()->setCurrentIndex(list->FindRowByID(77));
        dialog = std::move(list);
    } else if (Form == QLatin1String("TFE_IPUser")) {
        dialog = std::make_unique<TFE_IPUser>(nullptr, *context);
    } else if (Form == QLatin1String("TFE_MACIP")) {
        auto editor = std::make_unique<TFE_MACIP>(nullptr, *context);
        editor->PrepareNew(&hosts, false);
        dialog = std::move(editor);
    } else {
        dialog = std::make_unique<TFM_ImportIpUser>(nullptr, *context, false, &vendors, QString());
    }
    // The list's tree is open to all for viewing; what it gates is dragging rows to another group.
    if (const auto* tree = dialog->findChild<QTreeView*>(Control); tree != nullptr && Control == "Tree_User") {
        return tree->dragEnabled();
    }
    QWidget* control = dialog->findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

// The attack detections page as the logged-in console builds it: its permit button opens the permit-rule list.
bool DetectionPageControl(TRightsWorld& W, const QString& Control) {
    if (W.Screen() == nullptr) {
        return false;
    }
    QWidget sheet;
    TFM_MDS page(nullptr, &sheet);
    const QWidget* control = page.findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

template <const char* Form> bool HostWindowOf(TRightsWorld& W, const QString& Control) {
    return HostWindowControl(W, QLatin1String(Form), Control);
}
constexpr char kUserList[] = "TFL_IPUser";
constexpr char kHostList[] = "TFL_IPMgmt";
constexpr char kUserEditor[] = "TFE_IPUser";
constexpr char kHostEditor[] = "TFE_MACIP";
constexpr char kImport[] = "TFM_ImportIpUser";

// The detected-host page over the console's own data module, fed two offline hosts of a table of its own: an
// unregistered one focused for Registration and Delete, a registered one for Edit and Unregistration.
bool HostPageControl(TRightsWorld& W, const QString& Control) {
    if (W.Screen() == nullptr) {
        return false;
    }
    const std::optional<TIpmContext> context = TIpmContext{}.Usable();
    if (!context) {
        return false;
    }
    W.Exec(QStringLiteral("DELETE FROM RegIP_DATA WHERE Mgmt_ID = 78"));
    W.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, IP_Addr) VALUES (78, 2, 78, '0.0.0.2')"));
    kro::test::HostTableRecord stranger;
    stranger.Slot = 1;
    stranger.DeviceID = kSwitchID;
    stranger.IPv4 = 3;
    stranger.Mac = 79;
    stranger.State = 2;
    kro::test::HostTableRecord registered = stranger;
    registered.Slot = 2;
    registered.IPv4 = 2;
    registered.Mac = 78;
    THostPageSource source;
    source.Connected = [] { return true; };
    source.RequestHosts = [&](QByteArray& Buffer) {
        Buffer = kro::test::HostTable({stranger, registered});
        return 2;
    };
    source.Devices = [] { return TFillDevices{{kSwitchID, {QStringLiteral("Core"), 0, false}}}; };
    source.Selection = [] { return TFillSelection{}; };
    source.Flags = [] { return std::uint8_t{15}; };
    TFM_IPMgmt2 page(nullptr, 0, source, *context);
    page.LoadHostList(0, QString());
    const bool onRegistered = Control == QLatin1String("MI_Edit") || Control == QLatin1String("MI_IPUnReg");
    page.Tree_MAC->setCurrentIndex(page.ViewRowOf(onRegistered ? 2 : 1));
    const auto* action = page.findChild<QAction*>(Control);
    return action != nullptr && action->isEnabled();
}

// The alert editor on an open ticket whose description the operator has changed.
bool AlertEditorControl(TRightsWorld& W, const QString& Control) {
    TAlertRow ticket;
    ticket[col_No] = qint64(1);
    ticket[col_DeviceName] = QStringLiteral("Core");
    ticket[col_Msg] = QStringLiteral("No Response");
    ticket[col_Date] = qint64(46188);
    ticket[col_State] = kStateGeneration;
    ticket[col_StateMsg] = TFM_AlertEditor::GetStateName(kStateGeneration);
    ticket[col_IsToday] = true;
    TAlertEditorHooks hooks;
    hooks.Database = &W.Sessions->Server();
    hooks.Options = W.Options.get();
    hooks.Operator = W.LoggedIn();
    hooks.Now = [] { return QDateTime(QDate(2026, 6, 15), QTime(10, 0)); };
    hooks.MessageBox = [&W](const QString& Text) { W.Boxes << Text; };
    bool enabled = false;
    hooks.Run = [&](TFM_AlertEditor& Dialog) {
        Dialog.ui->mm_Descript->setPlainText(QStringLiteral("looked at it"));
        QWidget* control = Dialog.findChild<QWidget*>(Control);
        enabled = control != nullptr && control->isEnabled();
        return int(QDialog::Rejected);
    };
    TFM_AlertEditor::Execute(nullptr, true, nullptr, ticket, {}, hooks);
    return enabled;
}

// The map page of the logged-in operator over the console's own data module; the editor it would open is not run.
bool MapPageControl(TRightsWorld& W, const QString& Control) {
    if (W.Screen() == nullptr) {
        return false;
    }
    TMapViewHooks hooks;
    hooks.Operator = [&W] { return W.LoggedIn(); };
    hooks.Message = [&W](const QString& Text) { W.Boxes << Text; };
    hooks.EditMap = [](QWidget*, TMapScene&, qint64) {};
    const std::unique_ptr<TFM_Map> page = TFM_Map::CreateInSheet(nullptr, nullptr, false, std::move(hooks));
    const QWidget* control = page->findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

// The main screen of the logged-in operator with the own switch focused; null when it could not be made.
TFM_MainScreen* ScreenOnSwitch(TRightsWorld& W) {
    TFM_MainScreen* screen = W.Screen();
    if (screen != nullptr && W.ScreenObject(kSwitchID) != screen->Tree()->FocusedObject()) {
        screen->Tree()->FocusObject(W.ScreenObject(kSwitchID));
    }
    return screen;
}

// The main screen's command control (a button or menu item of its command list): whether the operator can reach
// it.
bool MainScreenControl(TRightsWorld& W, const QString& Control) {
    TFM_MainScreen* screen = ScreenOnSwitch(W);
    if (screen == nullptr) {
        return false;
    }
    const std::vector<TCommandControl> controls = CommandControls(*screen);
    for (const TCommandControl& c : controls) {
        if (c.Name == Control) {
            return CommandReachable(controls, c);
        }
    }
    qWarning("%s is not a command of the main screen", qPrintable(Control));
    return false;
}

// The firmware window's image store page, with the context the running console gives it (the logged-in
// operator's), and one image group marked for deletion; no image server is reached.
bool ImageStoreControl(TRightsWorld& W, const QString& Control) {
    if (W.Screen() == nullptr) {
        return false;
    }
    TFM_FTPClient page(TFWUpgradeContext::FromDataModule().Ftp);
    page.ToggleMark(new QTreeWidgetItem(page.FileList(), QStringList{QStringLiteral("PX")}));
    QWidget* control = page.findChild<QWidget*>(Control);
    return control != nullptr && control->isEnabled();
}

// A double click on the new-device list's first item: whether the registration window opened.
bool NewDeviceDoubleClick(TRightsWorld& W, const QString&) {
    TFM_MainScreen* screen = W.Screen();
    if (screen == nullptr || screen->ConfigSpooler() == nullptr) {
        return false;
    }
    QByteArray record(kConfigRecordSize, '\0');
    record.replace(8, 5, "sw-77");
    record[77] = 0x00;
    record[78] = 0x1A;
    record[82] = 0x77;
    screen->ConfigSpooler()->Update(record, 1);
    QTreeView* list = screen->NewDeviceList();
    list->setCurrentIndex(list->model()->index(0, 0));
    W.Opened.clear();
    screen->Commands()->TL_NewDevice2DblClick();
    return W.Opened.contains(QStringLiteral("RegisterNewDevice"));
}

// A double click on the focused own switch: whether its editor opened.
bool TreeDoubleClick(TRightsWorld& W, const QString&) {
    TFM_MainScreen* screen = ScreenOnSwitch(W);
    if (screen == nullptr || screen->Tree()->FocusedObject() == nullptr) {
        return false;
    }
    ClearStubCalls();
    screen->Commands()->Tree_DeviceDblClick();
    return !StubCalls().isEmpty();
}

// The alert view's menu on the open ticket.
bool AlertViewControl(TRightsWorld& W, const QString& Control) {
    TFM_MainScreen* screen = W.Screen();
    IAlertView* alerts = screen != nullptr && screen->Pages() != nullptr ? screen->Pages()->AlertView() : nullptr;
    auto* view = alerts != nullptr ? dynamic_cast<TFM_AlertLogView*>(alerts->Widget()) : nullptr;
    if (view == nullptr) {
        qWarning("the main screen has no alert view");
        return false;
    }
    view->Refresh();
    const int row = view->CurrentModel().FindTicket(kTicketNo);
    if (row < 0) {
        qWarning("the open ticket is not in the alert view");
        return false;
    }
    QTreeView* list = view->CurrentList();
    list->setFocus();
    list->setCurrentIndex(view->CurrentModel().index(row, 0));
    QAction* item = view->findChild<QAction*>(Control);
    return item != nullptr && item->isEnabled();
}

// The report list and the data backup schedule of the logged-in operator (the main screen offers them to
// everybody); the list with no task, the backup dialog as it opens.
QPushButton* ScheduleButton(const QString& Control,
                            std::initializer_list<std::pair<const char*, QPushButton*>> Buttons) {
    for (const auto& [name, button] : Buttons) {
        if (Control == QLatin1String(name)) {
            return button;
        }
    }
    qWarning("no control %s", qPrintable(Control));
    return nullptr;
}

bool ReportListControl(TRightsWorld& W, const QString& Control) {
    TSchedulingContext c;
    c.Editor.Admin = W.Context();
    c.Editor.LoadObject = [](int) {};
    c.Focused = [] { return nullptr; };
    c.AskDownloadServer = [] { return true; };
    TFM_Scheduling list(nullptr, ttReport, c);
    list.LoadTasks();
    const QPushButton* button = ScheduleButton(Control, {{"BTN_New", list.BTN_New}});
    return button != nullptr && button->isEnabled();
}

bool BackupControl(TRightsWorld& W, const QString& Control) {
    TDeviceEditorContext c;
    c.Admin = W.Context();
    c.LoadObject = [](int) {};
    TFM_Backup form(nullptr, c);
    form.FormShow();
    const QPushButton* button = ScheduleButton(Control, {{"BTN_OK", form.BTN_OK}, {"BTN_Now", form.BTN_Now}});
    return button != nullptr && button->isEnabled();
}

// ---- what the controls send

TSpoolMsg Msg(std::int32_t Code, std::int32_t Value8, std::int32_t Value12 = 0, std::int32_t Value16 = 0,
              const QString& Text = QString(), std::int32_t Value20 = 0) {
    TSpoolMsg m;
    m.Code = Code;
    m.Value8 = Value8;
    m.Value12 = Value12;
    m.Value16 = Value16;
    m.Value20 = Value20;
    m.Text = Text;
    return m;
}

// A scheduled task's request as the task list and the backup dialog queue it: the record goes with it, and the
// server's check reads the task type from it. Weekly on Sunday at 03:00, so that a task taken runs nowhere near the
// test.
TSpoolMsg TaskMsg(std::int32_t Code, std::int32_t ID, std::uint8_t Type) {
    TScheduleTaskData task = TScheduleTaskData::New(Type);
    task.ID = ID;
    task.SetName(QStringLiteral("Rights %1").arg(ID));
    task.ScheduleType = skWeekly;
    task.DayOfWeek = 7;
    task.RunTime = 3 * 3600;
    TSpoolMsg m = Msg(Code, 0, ID);
    m.Record = task.ToBytes();
    return m;
}

// A request the control queues, sent by the console's own spool.
struct TSend {
    TSpoolMsg Request;
    // Also sent by the administrator's session; not where taking it would disturb the running server or this test
    // (its data and log folders, the clean-up, the administrator's own password).
    bool AtLevel1 = true;
};

// One row of the matrix.
struct TRightsRow {
    const char* Form;
    const char* Control;
    const char* Writes; // what the control sends or writes
    // The administrator's alone: what it sends is refused from a level-0 session; otherwise taken from it.
    bool AdminOnly;
    // The control's enabled state for the logged-in operator; none where the screen holds no such control of
    // its own (the server's refusal is then the only gate checked here).
    bool (*Enabled)(TRightsWorld& World, const QString& Control);
    std::vector<TSend> Sends;
};

std::vector<TRightsRow> RightsRows(const QString& Folder) {
    const auto path = [&Folder](const char* Name) { return Folder + u'/' + QLatin1String(Name); };
    const auto text = [](std::int32_t Code, const QString& Text) { return Msg(Code, 0, 0, 0, Text); };
    return {
        {"TFM_Setup",
         "EB_CompanyName",
         "1009 site name; table SiteInfo",
         true,
         SetupControl,
         {{text(cmdSetSiteName, QStringLiteral("Rights site"))}}},
        {"TFM_Setup",
         "EB_AlertMailSnadInterval",
         "1007 alert-mail interval",
         true,
         SetupControl,
         {{Msg(cmdSetAlertMailInterval, 480)}}},
        {"TFM_Setup", "EB_PWChangeTerm", "table SiteInfo (password change term)", true, SetupControl, {}},
        {"TFM_Setup", "GB_IPMServer", "table SiteInfo (IPM server)", true, SetupControl, {}},
        {"TFM_Setup",
         "CB_RestartEnable",
         "15002 timed server restart",
         true,
         SetupControl,
         {{Msg(cmdSetServerRestart, 0, 1, 3600, QStringLiteral("0"))}}},
        {"TFM_Setup", "te_Time", "15002 restart time", true, SetupRestartControl, {}},
        {"TFM_Setup",
         "BTN_DataManage",
         "1904 start the data clean-up",
         true,
         SetupControl,
         {{text(cmdStartDataManage, QStringLiteral("Start")), false}}},
        {"TFM_Setup",
         "SE_Over",
         "1902 disk use limit",
         true,
         SetupControl,
         {{text(cmdSetDataOver, QStringLiteral("41"))}}},
        {"TFM_Setup",
         "SE_DeleteData",
         "1903 days kept",
         true,
         SetupSizeControl,
         {{text(cmdSetDataKeepDays, QStringLiteral("91"))}}},
        // The size check stays as the server has it: no level may change it on the screen.
        {"TFM_Setup",
         "CB_Folder_Size",
         "19000 folder size check",
         true,
         {},
         {{text(cmdSetFolderSizeCheck, QStringLiteral("1"))}}},
        {"TFM_Setup",
         "EB_FTRServerIP",
         "1008 firmware FTP server",
         true,
         SetupControl,
         {{Msg(cmdSetFirmwareServer, 0)}}},
        {"TFM_Setup", "EB_FTPUserPW", "1008 firmware FTP password", true, SetupControl, {}},
        {"TFM_Setup", "EB_UpdateTime1", "1008 firmware update window", true, SetupControl, {}},
        {"TFM_Setup",
         "TE_Backup",
         "1901 backup folder",
         true,
         SetupControl,
         {{text(cmdSetBackupPath, path("backup"))}}},
        {"TFM_Setup",
         "TE_Data",
         "19001 data folder",
         true,
         SetupControl,
         {{text(cmdSetDataPath, path("data")), false}}},
        {"TFM_Setup", "TE_LOG", "19002 log folder", true, SetupControl, {{text(cmdSetLogPath, path("log")), false}}},
        {"TFM_Setup", "TE_CFG", "19003 configuration folder", true, SetupControl, {{text(cmdSetCfgPath, path("cfg"))}}},
        {"TFM_Setup",
         "TE_Report",
         "19004 report folder",
         true,
         SetupControl,
         {{text(cmdSetReportPath, path("report"))}}},
        {"TFL_User",
         "BTN_New",
         "1041 the server writes Manager; 1040 added, 1005 the new operator's password",
         true,
         UserListOwnRow,
         {{Msg(cmdAccountChanged, ckAdd, kNewKey, ckAdd, QStringLiteral("Add"))},
          {Msg(cmdUpdateUserData, 0, kBossKey, 0, QStringLiteral("taken over")), false}}},
        {"TFL_User",
         "BTN_Edit",
         "1041 the server writes Manager; 1040 edited (another operator)",
         true,
         UserListOtherRow,
         {{Msg(cmdAccountChanged, ckEdit, kBossKey, ckEdit, QStringLiteral("Edit"))}}},
        {"TFL_User",
         "BTN_Delete",
         "table Manager; 1040 deleted",
         true,
         UserListGuestRow,
         {{Msg(cmdAccountChanged, ckDelete, kNewKey, ckDelete, QStringLiteral("Delete"))}}},
        // Everybody changes his own password and his own entry's name, phone, mail and description.
        {"TFL_User", "BTN_ChangePW", "1041 own password, the server writes Manager", false, UserListOwnRow, {}},
        {"TFL_User", "BTN_Edit", "1041 own entry, the server writes Manager", false, UserListOwnRow, {}},
        {"TFE_User",
         "CB_UserLevel",
         "1041 the server writes Manager (PowerLevel); 1040 edited",
         true,
         EditorControl,
         {}},
        {"TFL_V3UserProfileList",
         "BTN_New",
         "table SNMPUserProfile; 1271 added",
         true,
         ProfileListControl,
         {{Msg(cmdSendSNMPUserProfile, ckAdd, kProfileIDX)}}},
        {"TFL_V3UserProfileList",
         "BTN_Edit",
         "table SNMPUserProfile; 1271 edited",
         true,
         ProfileListControl,
         {{Msg(cmdSendSNMPUserProfile, ckEdit, kProfileIDX)}}},
        {"TFL_V3UserProfileList",
         "BTN_Delete",
         "table SNMPUserProfile; 1271 deleted",
         true,
         ProfileListControl,
         {{Msg(cmdSendSNMPUserProfile, ckDelete, kProfileIDX, 0, QStringLiteral("Deleted"))}}},
        {"TFM_AlertEditor",
         "BTN_OK",
         "tables CurrentAlert, Alert_yyyyMMdd (management summary)",
         true,
         AlertEditorControl,
         {}},
        {"TFM_AlertLogView",
         "MN_AddMgmtSmry",
         "tables CurrentAlert, AlertMgmt_yyyyMMdd (through the alert editor)",
         true,
         AlertViewControl,
         {}},
        // The main screen's command controls (its own list of them must match these rows).
        {"TFM_MainScreen",
         "BTN_New",
         "table Device (editors); 1010 added, 1006 root group settings",
         true,
         MainScreenControl,
         {{Msg(cmdDeviceChanged, dcAdded, 1004)},
          {Msg(cmdSetGroupManagers, 2, 0, 0, QStringLiteral("public\tprivate\t\t"))}}},
        {"TFM_MainScreen", "MN_New", "table Device (editors); 1010 added", true, MainScreenControl, {}},
        {"TFE_Device", "BTN_New", "table Device; 1010 added", true, DeviceEditorOf<kDeviceEditor>, {}},
        {"TFE_TVE_Device", "BTN_Edit", "table Device; 1010 changed", true, DeviceEditorOf<kOwnSwitchEditor>, {}},
        {"TFE_Backbone", "BTN_OK", "table Device; 1010 changed", true, DeviceEditorOf<kChassisEditor>, {}},
        {"TFE_DevGroupData", "BTN_OK", "table Device; 1006 at the root", true, DeviceEditorOf<kGroupEditor>, {}},
        {"TFM_MainScreen", "MI_NewGroup", "table Device (group editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MI_NewDevice", "table Device (device editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MI_Backbone", "table Device (chassis editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_DeviceAdd", "table Device (device editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_BackboneAdd", "table Device (chassis editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_GroupAdd", "table Device (group editor); 1010 added", true, MainScreenControl, {}},
        {"TFM_MainScreen", "BTN_Edit", "table Device (editors); 1010 changed", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_Edit", "table Device (editors); 1010 changed", true, MainScreenControl, {}},
        {"TFM_MainScreen", "Tree_Device", "double click: the editor of the focused object", true, TreeDoubleClick, {}},
        {"TFM_MainScreen",
         "BTN_Delete",
         "table Device; 1010 deleted",
         true,
         MainScreenControl,
         {{Msg(cmdDeviceChanged, dcDeleted, 1009)}}},
        {"TFM_MainScreen", "MN_Delete", "table Device; 1010 deleted", true, MainScreenControl, {}},
        {"TFM_MainScreen",
         "MN_Rename",
         "table Device; 1010 changed",
         true,
         MainScreenControl,
         {{Msg(cmdDeviceChanged, dcChanged, 1002)}}},
        {"TFM_MainScreen",
         "MN_ActiveDevice",
         "table Device; 1010 activation",
         true,
         MainScreenControl,
         {{Msg(cmdDeviceChanged, dcActivation, 1003, 1)}}},
        {"TFM_MainScreen",
         "MN_lockDeviceTree",
         "table Device (tree drag); 1010 parent changed",
         true,
         MainScreenControl,
         {{Msg(cmdDeviceChanged, dcParentChanged, 0, 1003, QString(), 0)}}},
        {"TFM_MainScreen",
         "TL_NewDevice2",
         "double click: registration; 1572 configuration of a new device",
         true,
         NewDeviceDoubleClick,
         {{Msg(cmdSet_AutoCFG_Data, 0)}}},
        {"TFM_MainScreen",
         "BTN_IpMgmt",
         "tables RegIP_DATA, IPM_DATA; 1211 and 1241 host notices",
         true,
         MainScreenControl,
         {{Msg(cmdIPMDataChanged, 0)}, {Msg(1241, 0)}}},
        {"TFM_MainScreen", "MI_RegIPnMAC", "tables RegIP_DATA, IPM_DATA; host notices", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MI_IPUser", "table IP_Users; host notices", true, MainScreenControl, {}},
        {"TFM_MainScreen", "nm_ScheduleTask", "table Schedule; 1602 to 1604", true, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_ConfigBackup", "table Schedule; 1602 to 1604", true, MainScreenControl, {}},
        {"TFM_MainScreen",
         "MN_FirmwareUpgrad",
         "table FWUpgradeProfile; 1281 to 1285",
         true,
         MainScreenControl,
         {{Msg(cmdFirmwareTaskNew, 0), false},
          {Msg(cmdFirmwareTaskPause, 0, 78), false},
          {Msg(cmdFirmwareTaskDelete, 0, 77), false},
          {Msg(cmdFirmwareTaskExtraData, 0, 77), false}}},
        // The map page's editor: it writes the map into the group's row of table Device.
        {"TFM_Map", "BTN_MapEdit", "table Device (MAP_DATA, the map editor)", true, MapPageControl, {}},
        // The firmware window's image store: the images on the site's image server.
        {"TFM_FTPClient", "BTN_Upload", "image server: upload and rename", true, ImageStoreControl, {}},
        {"TFM_FTPClient", "BTN_Delete", "image server: delete", true, ImageStoreControl, {}},
        // Reading the image list is everybody's.
        {"TFM_FTPClient", "Btn_Refresh", "image server: listing only", false, ImageStoreControl, {}},
        // Hidden at every level.
        {"TFM_MainScreen", "MN_IPT_Interloking", "table Schedule; 1602 to 1604", true, {}, {}},
        // Open to everybody: what they open has rights of its own (the setup, the lists) or is everybody's.
        {"TFM_MainScreen", "BTN_Setup", "the setup and the lists", false, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_KROOptions", "the setup dialog", false, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_RegisterUser", "the operator list", false, MainScreenControl, {}},
        {"TFM_MainScreen", "MN_SNMPV3UserProfile", "the SNMPv3 profile list", false, MainScreenControl, {}},
        {"TFM_MainScreen", "Backup1", "table Schedule (data backup); 1602, 1603", false, MainScreenControl, {}},
        {"TFM_MainScreen",
         "MN_ReportScheduling",
         "table Schedule (reports); 1602 to 1604",
         false,
         MainScreenControl,
         {}},
        // The IP user list, its editors and the import.
        {"TFL_IPUser", "BTN_NewUser", "table IP_Users (user editor)", true, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "BTN_NewGroup", "table MgmtGroup; 1060 group key", true, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "BTN_Delete", "tables IP_Users, MgmtGroup, RegIP_DATA", true, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "BTN_Import", "the import", true, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "Tree_User", "drops: tables IP_Users, MgmtGroup", true, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "BTN_Find", "reads only", false, HostWindowOf<kUserList>, {}},
        {"TFL_IPUser", "BTN_Export", "reads only", false, HostWindowOf<kUserList>, {}},
        {"TFE_IPUser", "BTN_OK", "table IP_Users", true, HostWindowOf<kUserEditor>, {}},
        {"TFL_IPMgmt", "BTN_New", "the host editor", true, HostWindowOf<kHostList>, {}},
        {"TFL_IPMgmt", "BTN_Edit", "the host editor", true, HostWindowOf<kHostList>, {}},
        {"TFL_IPMgmt",
         "BTN_Delete",
         "tables RegIP_DATA, IPM_DATA; 1222 registration deleted",
         true,
         HostWindowOf<kHostList>,
         {{Msg(1222, 0)}}},
        {"TFL_IPMgmt", "BTN_Import", "the import", true, HostWindowOf<kHostList>, {}},
        {"TFL_IPMgmt", "BTN_Find", "reads only", false, HostWindowOf<kHostList>, {}},
        {"TFE_MACIP", "BTN_OK", "tables RegIP_DATA, IPM_DATA; 1211 added", true, HostWindowOf<kHostEditor>, {}},
        // The detected-host page's operations on its rows; ping only starts a program.
        {"TFM_IPMgmt2", "MI_IPReg", "the host editor; 1221 hosts registered", true, HostPageControl, {{Msg(1221, 0)}}},
        {"TFM_IPMgmt2", "MI_Edit", "the host editor; 1241 host changed", true, HostPageControl, {{Msg(1241, 0)}}},
        {"TFM_IPMgmt2",
         "MI_IPUnReg",
         "tables RegIP_DATA, IPM_DATA; 1222 unregistered",
         true,
         HostPageControl,
         {{Msg(1222, 0)}}},
        {"TFM_IPMgmt2",
         "MI_IpDelete",
         "table IPM_DATA; 1251 offline hosts deleted",
         true,
         HostPageControl,
         {{Msg(1251, 0, 1)}}},
        {"TFM_IPMgmt2", "Ping1", "starts ping", false, HostPageControl, {}},
        {"TFM_ImportIpUser",
         "BTN_Apply",
         "tables MgmtGroup, IP_Users, RegIP_DATA, IPM_DATA; 1231 detected hosts registered",
         true,
         HostWindowOf<kImport>,
         {{Msg(1231, 0)}}},
        // The task lists and the data backup schedule. The lists of configuration backups and phone-list updates
        // open only from the administrator's menus (their rows above); their requests are refused from level 0 by
        // the task type they carry, those of reports and of the data backup are everybody's.
        {"TFM_Scheduling",
         "BTN_New",
         "table Schedule; 1602 configuration backup task",
         true,
         {},
         {{TaskMsg(cmdScheduleTaskAdd, 901, ttConfigBackup)}}},
        {"TFM_Scheduling",
         "BTN_Edit",
         "table Schedule; 1603 phone-list update task",
         true,
         {},
         {{TaskMsg(cmdScheduleTaskChange, 902, ttPhoneList)}}},
        // Refused from level 0 for a stored configuration-backup or phone-list task (the server's own test).
        {"TFM_Scheduling", "BTN_Delete", "table Schedule; 1604", true, {}, {}},
        // Running a configuration backup now starts the sorter on the server: not taken here.
        {"TFM_Scheduling",
         "BTN_Now",
         "1602 configuration backup run once",
         true,
         {},
         {{TaskMsg(cmdScheduleTaskAdd, 904, ttConfigBackup), false}}},
        {"TFM_Scheduling",
         "BTN_New",
         "table Schedule; 1602 report task",
         false,
         ReportListControl,
         {{TaskMsg(cmdScheduleTaskAdd, 903, ttReport)}}},
        {"TFM_Backup",
         "BTN_OK",
         "table Schedule; 1602, 1603 data backup task",
         false,
         BackupControl,
         {{TaskMsg(cmdScheduleTaskAdd, 905, ttDatabaseBackup)},
          {TaskMsg(cmdScheduleTaskChange, 905, ttDatabaseBackup)}}},
        {"TFM_Backup", "BTN_Now", "1602 data backup run once", false, BackupControl, {}},
        // Permit rules of the attack detections page.
        {"TFM_MDSPermitList",
         "BTN_Permit",
         "tables MgmtGroup, PermitRule, PermitDevice; 1113",
         true,
         DetectionPageControl,
         {{Msg(cmdSendToServerMDSPermitData, 40, 0, 8)}}},
    };
}

// The 247-byte record of a new device as the configuration spool holds it.
std::shared_ptr<TConfigItem> NewDeviceItem() {
    QByteArray record(kConfigRecordSize, '\0');
    record.replace(kConfigRequestOffset + 1, 6, QByteArray::fromHex("001A2B3C4D5F"));
    return std::make_shared<TConfigItem>(record);
}

// Queues every request of the rows (the administrator's only where AtLevel1) and sends the spool. The firmware
// window and the permit list send theirs at once; the new firmware task's identifier goes to NewTaskID.
bool SendRows(TLoggedIn& Session, const std::vector<TRightsRow>& Rows, bool Administrator,
              std::int32_t* NewTaskID = nullptr) {
    for (const TRightsRow& row : Rows) {
        for (const TSend& send : row.Sends) {
            if (Administrator && !send.AtLevel1) {
                continue;
            }
            TSpoolMsg m = send.Request;
            if (m.Code == cmdSendToServerMDSPermitData) {
                // The permit list sends its notice at once, not through the spool.
                if (!Session.Link.SendToServerMDSPermitData(m.Code, m.Value8, m.Value16, m.Text).isEmpty()) {
                    return false;
                }
                continue;
            }
            if (m.Code >= cmdFirmwareTaskNew && m.Code <= cmdFirmwareTaskPause) {
                QByteArray task(kFirmwareTaskSize, '\0');
                qToLittleEndian(m.Value12, task.data());
                const std::int32_t id = Session.Link.SendToServer_FWUpgradeData(m.Code, task);
                if (m.Code == cmdFirmwareTaskNew && NewTaskID != nullptr) {
                    *NewTaskID = id;
                }
                continue;
            }
            if (m.Code == cmdFirmwareTaskExtraData) {
                const std::int32_t devices[] = {kSwitchID};
                if (!Session.Link.SendFirmwareTaskData(m.Value12, devices)) {
                    return false;
                }
                continue;
            }
            if (m.Code == cmdSet_AutoCFG_Data) {
                m.Item = NewDeviceItem();
            }
            if (Session.Link.PostRequest(std::move(m)) <= 0) {
                return false;
            }
        }
    }
    return Session.Flush() && Session.RoundTrip();
}

class RightsMatrixTest : public QObject {
    Q_OBJECT

    // Everything the setup and the registration can send, queued by the dialogs as an administrator would.
    static void QueueEverything(TAppOptions& Options, TLoggedIn& Session, const QString& SiteName) {
        TUserObj asAdmin;
        asAdmin.Level = kAdminLevel;
        TSetupContext c;
        c.Options = &Options;
        c.State = &Session.State;
        c.Link = &Session.Link;
        c.Operator = &asAdmin;
        c.Hooks.ShowStop = [](const QString&, const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.ShowError = [](const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.ShowInfo = [](const QString&, const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.SaveSiteInfo = [](QString*) { return true; };
        TFM_Setup setup(c);
        setup.ui->EB_CompanyName->setText(SiteName);
        setup.ui->EB_AlertMailSnadInterval->setValue(7);
        setup.ui->CB_RestartEnable->setChecked(true);
        setup.ui->te_Time->setTime(QTime(5, 0));
        setup.ui->TE_Backup->setText(QStringLiteral("/tmp/kro-rights-backup"));
        setup.ui->SE_DeleteData->setValue(120);
        setup.ui->EB_FTRServerIP->setText(QStringLiteral("10.0.0.1"));
        setup.ui->EB_FTPUserID->setText(QStringLiteral("ftp"));
        setup.ui->EB_FTPUserPW->setText(QStringLiteral("ftp-pw"));
        setup.BTN_DataManageClick();
        setup.BTN_SaveClick();
        QCOMPARE(setup.result(), int(QDialog::Accepted));

        auto item = NewDeviceItem();
        TRegNewDeviceContext r;
        r.Options = &Options;
        r.Hooks.RunModal = [](TFM_RegNewDevice& Form) {
            Form.ui->EB_SettingIP->setText(QStringLiteral("10.1.2.3"));
            Form.ui->EB_Subnet->setValue(24);
            Form.ui->EB_Gateway->setText(QStringLiteral("10.1.2.1"));
            Form.ui->EB_LogServer->setText(QStringLiteral("10.0.0.5"));
            Form.ui->BTN_New->click();
            return Form.result();
        };
        QVERIFY(TFM_RegNewDevice::Execute(item, nullptr, r));
        TSpoolMsg answer;
        answer.Code = cmdSet_AutoCFG_Data;
        answer.Item = item;
        QVERIFY(Session.Link.PostRequest(std::move(answer)) > 0);
    }

    // Sends a request until Done holds (the server runs queued commands one after another); false after a minute.
    static bool Eventually(TLoggedIn& Session, const std::function<bool()>& Done) {
        QElapsedTimer waited;
        waited.start();
        do {
            if (!Session.RoundTrip()) {
                return false;
            }
            if (Done()) {
                return true;
            }
            QThread::msleep(50);
        } while (waited.elapsed() < 60000);
        return Done();
    }

    std::unique_ptr<TRightsWorld> World;

private Q_SLOTS:
    void initTestCase() {
        World = std::make_unique<TRightsWorld>();
        QString error;
        QVERIFY2(World->Start(&error), qPrintable(error));
        // A group with an own switch in it, a router, and an open ticket of the switch on hold.
        QVERIFY(World->Exec(QStringLiteral(
            "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, DeviceType, "
            "IPMGMTMODE, IP, Is_PoE, DELETED, MODELNAME, ActiveDevice) VALUES "
            "(5, 'Floor 1', 0, 0, 0, 0, 0, '0.0.0.0', 0, 0, '', 1), "
            "(1001, 'Core', 5, 0, 0, 1, 0, '127.0.0.31', 0, 0, 'KQ104', 1), "
            "(1002, 'Edge', 0, 0, 0, 2, 0, '127.0.0.32', 0, 0, '', 1)")));
        TKroQuery ticket(World->Sessions->Server(), QStringLiteral("seed a ticket"));
        QVERIFY2(
            ticket.Prepare(QStringLiteral(
                "INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, LogCode, State, "
                "UpdateTime, Msg, MAN_ID, MANAGEMENT) VALUES (:pTicketNo, :pLogDate, :pLogTime, :pDevice, 1, 2, "
                ":pState, :pUpdate, 'No Response', '', '')")) &&
                ticket.Bind(QStringLiteral("pTicketNo"), kTicketNo) &&
                ticket.Bind(QStringLiteral("pLogDate"), static_cast<qint64>(DateToDayNumber(QDate::currentDate()))) &&
                ticket.Bind(QStringLiteral("pLogTime"), 36000) && ticket.Bind(QStringLiteral("pDevice"), kSwitchID) &&
                ticket.Bind(QStringLiteral("pState"), kStateHold) &&
                ticket.Bind(QStringLiteral("pUpdate"), QDateTime::currentDateTime()) && ticket.Exec(),
            qPrintable(ticket.LastError()));
    }

    void cleanupTestCase() {
        if (World) {
            QVERIFY2(World->Server.Stop(), qPrintable(World->Server.Output()));
            World.reset();
        }
    }

    // Every control of the table at levels 0 and 1: open to an administrator; closed to a level-0 operator
    // exactly when it is the administrator's alone. The main screen's own list of its command controls has a row
    // here for each control that changes the server or is the administrator's.
    void ControlsFollowTheOperatorLevel() {
        const std::vector<TRightsRow> rows = RightsRows(World->Server.Home());
        for (const int level : {0, kAdminLevel}) {
            World->LogInAs(level);
            TFM_MainScreen* screen = World->Screen();
            QVERIFY(screen != nullptr);
            for (const TCommandControl& c : CommandControls(*screen)) {
                if (!c.WritesServer && !c.AdminOnly) {
                    continue;
                }
                const auto row = std::find_if(rows.begin(), rows.end(), [&](const TRightsRow& R) {
                    return QLatin1String(R.Form) == QLatin1String("TFM_MainScreen") &&
                           c.Name == QLatin1String(R.Control);
                });
                QVERIFY2(row != rows.end(), qPrintable(c.Name + QStringLiteral(" has no row")));
                QVERIFY2(row->AdminOnly == c.AdminOnly, qPrintable(c.Name));
            }
            int probed = 0;
            for (const TRightsRow& row : rows) {
                if (row.Enabled == nullptr) {
                    continue;
                }
                const bool expected = level == kAdminLevel || !row.AdminOnly;
                QVERIFY2(
                    row.Enabled(*World, QString::fromLatin1(row.Control)) == expected,
                    qPrintable(QStringLiteral("%1.%2 (%3) at level %4: expected %5")
                                   .arg(QLatin1String(row.Form), QLatin1String(row.Control), QLatin1String(row.Writes))
                                   .arg(level)
                                   .arg(expected ? QStringLiteral("enabled") : QStringLiteral("disabled"))));
                ++probed;
            }
            QVERIFY(probed > 0);
        }
        World->CloseScreen();
        QVERIFY2(World->Boxes.isEmpty(), qPrintable(World->Boxes.join(u'\n')));
    }

    // What the administrator's controls send, from a level-0 session: each request is refused by the server and
    // changes nothing, while those of the controls open to everybody are taken. The same requests from an
    // administrator's session are taken.
    void ServerRefusesTheAdministratorsRequestsFromLevel0() {
        const QString folder = World->Server.FilePath(QStringLiteral("rights"));
        const std::vector<TRightsRow> rows = RightsRows(folder);
        const auto settings = [this] {
            return QStringList{World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data")),
                               World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data_over")),
                               World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data_day")),
                               World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("KRO_Size_Check")),
                               World->ServerIni(QStringLiteral("Init"), QStringLiteral("Log")),
                               World->ServerIni(QStringLiteral("Init"), QStringLiteral("Cfg")),
                               World->ServerIni(QStringLiteral("Init"), QStringLiteral("Report"))};
        };
        const QStringList before = settings();
        QString error;
        {
            std::unique_ptr<TLoggedIn> guest =
                World->Connect(kGuestKey, QStringLiteral("guest"), World->GuestPassword, &error);
            QVERIFY2(guest, qPrintable(error));
            QVERIFY(guest->RoundTrip());
            const int interval = World->Options->AlertMailInterval;
            // Each request of the administrator's controls is refused once more than before; those of the
            // controls open to everybody are not refused.
            std::vector<std::int32_t> codes;
            for (const TRightsRow& row : rows) {
                for (const TSend& send : row.Sends) {
                    codes.push_back(send.Request.Code);
                }
            }
            std::map<std::int32_t, int> expected = World->Refusals(codes, kGuestKey);
            for (const TRightsRow& row : rows) {
                for (const TSend& send : row.Sends) {
                    expected[send.Request.Code] += row.AdminOnly ? 1 : 0;
                }
            }
            std::int32_t taskID = -1;
            QVERIFY(SendRows(*guest, rows, false, &taskID));
            QVERIFY(guest->Link.GetConnected());
            // The new firmware task is answered without a task.
            QCOMPARE(taskID, 0);
            const std::map<std::int32_t, int> refused = World->Refusals(codes, kGuestKey);
            for (const TRightsRow& row : rows) {
                for (const TSend& send : row.Sends) {
                    const std::int32_t code = send.Request.Code;
                    QVERIFY2(refused.at(code) == expected.at(code),
                             qPrintable(QStringLiteral("%1.%2: %3 refused %4 times, expected %5\n%6")
                                            .arg(QLatin1String(row.Form), QLatin1String(row.Control))
                                            .arg(code)
                                            .arg(refused.at(code))
                                            .arg(expected.at(code))
                                            .arg(World->Server.DailyLog())));
                }
            }
            // Nothing took effect: the server's settings, its restart and mail interval, the other operator's
            // password.
            QCOMPARE(settings(), before);
            QCOMPARE(World->Options->AlertMailInterval, interval);
            QCOMPARE(guest->State.RestartMode(), 0);
            // His own password is his to change.
            const int ownBefore = World->Refusals(cmdUpdateUserData, kGuestKey);
            guest->Link.PostRequest(Msg(cmdUpdateUserData, 0, kGuestKey, 0, World->GuestPassword));
            QVERIFY(guest->Flush() && guest->RoundTrip());
            QCOMPARE(World->Refusals(cmdUpdateUserData, kGuestKey), ownBefore);
        }
        QVERIFY2(World->Connect(kBossKey, QStringLiteral("boss"), QStringLiteral("taken over"), &error) == nullptr,
                 "a level-0 session changed another operator's password");
        {
            std::unique_ptr<TLoggedIn> boss =
                World->Connect(kBossKey, QStringLiteral("boss"), World->BossPassword, &error);
            QVERIFY2(boss, qPrintable(error));
            QVERIFY(SendRows(*boss, rows, true));
            QVERIFY(Eventually(*boss, [&] {
                return World->Options->AlertMailInterval == 480 && boss->State.RestartMode() == 1 &&
                       World->ServerIni(QStringLiteral("Init"), QStringLiteral("Report")) == folder + "/report/";
            }));
            QCOMPARE(World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data")), folder + "/backup");
            QCOMPARE(World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data_over")), QStringLiteral("41"));
            QCOMPARE(World->ServerIni(QStringLiteral("BackUp"), QStringLiteral("Data_day")), QStringLiteral("91"));
            QCOMPARE(World->ServerIni(QStringLiteral("Init"), QStringLiteral("Cfg")), folder + "/cfg/");
            QVERIFY2(
                !World->Server.DailyLog().contains(QStringLiteral("(operator %1): administrators only").arg(kBossKey)),
                qPrintable(World->Server.DailyLog()));
            // Take the restart back.
            boss->Link.SendToServer(cmdSetServerRestart, 0, 0, 0, QStringLiteral("0"));
            QVERIFY(Eventually(*boss, [&] { return boss->State.RestartMode() == 0; }));
        }
    }

    // The setup and the registration as they send, on a level-0 session with the screen's checks out of the way:
    // refused; on an administrator's session: taken.
    void ServerRefusesTheDialogsCommandsFromAnOperator() {
        TAppOptions& options = *World->Options;
        QString error;
        {
            std::unique_ptr<TLoggedIn> guest =
                World->Connect(kGuestKey, QStringLiteral("guest"), World->GuestPassword, &error);
            QVERIFY2(guest, qPrintable(error));
            QVERIFY(guest->RoundTrip());
            const int interval = options.AlertMailInterval;
            QCOMPARE(guest->State.RestartMode(), 0);
            const std::vector<std::int32_t> codes = {cmdSetSiteName,       cmdSetServerRestart, cmdSetBackupPath,
                                                     cmdSetDataKeepDays,   cmdStartDataManage,  cmdSetAlertMailInterval,
                                                     cmdSetFirmwareServer, cmdSet_AutoCFG_Data};
            const std::map<std::int32_t, int> before = World->Refusals(codes, kGuestKey);

            QueueEverything(options, *guest, QStringLiteral("Taken over"));
            QVERIFY(guest->Flush());
            QVERIFY(guest->RoundTrip());
            QVERIFY(guest->Link.GetConnected());
            // Nothing took effect: the mail interval and the restart are the server's as before.
            QCOMPARE(options.AlertMailInterval, interval);
            QCOMPARE(guest->State.RestartMode(), 0);
            const std::map<std::int32_t, int> after = World->Refusals(codes, kGuestKey);
            for (const std::int32_t code : codes) {
                QVERIFY2(after.at(code) > before.at(code),
                         qPrintable(QStringLiteral("%1 not refused:\n%2").arg(code).arg(World->Server.DailyLog())));
            }
            QVERIFY(!World->Server.DailyLog().contains(QStringLiteral("ftp-pw")));
        }
        {
            std::unique_ptr<TLoggedIn> boss =
                World->Connect(kBossKey, QStringLiteral("boss"), World->BossPassword, &error);
            QVERIFY2(boss, qPrintable(error));
            QueueEverything(options, *boss, QStringLiteral("Boss site"));
            QVERIFY(boss->Flush());
            QVERIFY(
                Eventually(*boss, [&] { return options.AlertMailInterval == 420 && boss->State.RestartMode() == 1; }));
            QVERIFY(
                !World->Server.DailyLog().contains(QStringLiteral("(operator %1): administrators only").arg(kBossKey)));
            // Take the restart back before the server stops.
            boss->Link.SendToServer(cmdSetServerRestart, 0, 0, 0, QStringLiteral("0"));
        }
    }
};

KRO_WIDGET_TEST(RightsMatrixTest)

} // namespace
} // namespace kro::console

#include "RightsMatrix_test.moc"
