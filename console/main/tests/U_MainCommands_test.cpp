// The main screen's commands over a real data module (the server's own listener in this process, its database on
// SQLite): what each command asks, which window it opens (the stand-ins and the test's hooks record it), what it
// writes into the server's database and what it queues for the server.

#include "console/main/U_MainCommands.h"

#include "ui_UF_MainScreen.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_MsgSpooler.h"
#include "console/data/UD_DMDevices.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "testing/console/MainScreenWorld.h"

#include "common/U_MgmtCommands.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>

#include <map>
#include <stdexcept>

namespace kro::console {
namespace {

using test::ConfigRecord;
using test::TScreenWorld;

// The device operations of the stand-ins, watched: what the screen's busy flag and the options' key throttle
// were while each window was open, and a window that throws when asked to.
class TProbeOperations final : public IDeviceOperations {
public:
    TProbeOperations(TFM_MainScreen& Screen, TAppOptions& Options)
        : FInner(MakeRecordingServices().Operations), FScreen(Screen), FOptions(Options) {}

    QString Throw;    // the call that throws ("Report", "Backup" ...)
    QStringList Seen; // "Report busy=1 keys=1"

    TOperationResult EditGroup(QWidget* O, TEditMode M, TManageObj* F) override {
        Probe(QStringLiteral("EditGroup"));
        return FInner->EditGroup(O, M, F);
    }
    TOperationResult EditDevice(QWidget* O, TEditMode M, TManageObj* F) override {
        Probe(QStringLiteral("EditDevice"));
        return FInner->EditDevice(O, M, F);
    }
    TOperationResult EditOwnSwitch(QWidget* O, TKRODevice* D) override {
        Probe(QStringLiteral("EditOwnSwitch"));
        return FInner->EditOwnSwitch(O, D);
    }
    TOperationResult EditBackbone(QWidget* O, TEditMode M, TManageObj* F) override {
        Probe(QStringLiteral("EditBackbone"));
        return FInner->EditBackbone(O, M, F);
    }
    TOperationResult Report(QWidget* O, TManageObj* Object, TReportTerm Term) override {
        Probe(QStringLiteral("Report"));
        return FInner->Report(O, Object, Term);
    }
    TOperationResult ShowSchedulingList(QWidget* O, TScheduleTask Task) override {
        Probe(QStringLiteral("ShowSchedulingList"));
        return FInner->ShowSchedulingList(O, Task);
    }
    TOperationResult FirmwareUpgrade(QWidget* O) override {
        Probe(QStringLiteral("FirmwareUpgrade"));
        FirmwareItemEnabled = FScreen.MenuItem("MN_FirmwareUpgrad")->isEnabled();
        return FInner->FirmwareUpgrade(O);
    }
    TOperationResult Backup(QWidget* O) override {
        Probe(QStringLiteral("Backup"));
        return FInner->Backup(O);
    }
    int NewSNMPV3UserProfile(QWidget* O) override { return FInner->NewSNMPV3UserProfile(O); }
    bool EditSNMPV3UserProfile(QWidget* O, int Index) override { return FInner->EditSNMPV3UserProfile(O, Index); }
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget* O, QWidget* Sheet, TKRODevice* D) override {
        return FInner->CreateDeviceConfig(O, Sheet, D);
    }

    bool FirmwareItemEnabled = true;

private:
    void Probe(const QString& Call) {
        Seen << QStringLiteral("%1 busy=%2 keys=%3").arg(Call).arg(int(FScreen.Busy())).arg(int(FOptions.KeyThrottle));
        if (Call == Throw) {
            throw std::runtime_error("the window failed");
        }
    }

    std::shared_ptr<IDeviceOperations> FInner;
    TFM_MainScreen& FScreen;
    TAppOptions& FOptions;
};

// A screen over the seeded site (Root; "Floor 1" with own switch "Core"; router "Edge" under Root), extended by
// an empty group "Empty", a deleted device "Old" and an own switch of a wireless model "Air"; the boxes and
// dialogs answered by the test.
class TCommandWorld : public TScreenWorld {
public:
    bool Open(int Level) {
        if (!Start() || !LogIn(Level)) {
            return false;
        }
        Side.Options().IPMEnabled = true;
        Side.Options().FWU = true;
        // The rows made after the data module's first load come in with the screen's load.
        InsertDevice(6, QStringLiteral("Empty"), kDeviceTypeGroup, QStringLiteral("0.0.0.0"), 0);
        InsertDevice(1005, QStringLiteral("Old"), 2, QStringLiteral("10.0.0.5"), 0);
        InsertDevice(1006, QStringLiteral("Air"), kDeviceTypeOwnSwitch, QStringLiteral("10.0.0.6"), 0,
                     QStringLiteral("RKQ301"));
        Exec(QStringLiteral("UPDATE Device SET DELETED = 1 WHERE DEVICE_ID = 1005"));
        Exec(QStringLiteral("UPDATE Device SET MAC = '00-1A-2B-00-00-02' WHERE DEVICE_ID = 1002"));
        MakeScreen();
        Commands = Screen->Commands();
        TMainCommandHooks& h = Commands->Hooks;
        h.ShowError = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QLatin1Char('|') + Text;
        };
        h.AskYesNo = [this](const QString& Caption, const QString& Text) {
            Boxes << QStringLiteral("ask:") + Caption + QLatin1Char('|') + Text;
            return Yes;
        };
        h.AskNewName = [this](const QString& Name) {
            Boxes << QStringLiteral("rename:") + Name;
            return NewName;
        };
        h.Beep = [this] { ++Beeps; };
        h.OpenUrl = [this](const QUrl& Url) {
            Opened << Url.toString();
            return true;
        };
        h.OpenTextEditor = [this](const QString& File, QString*) {
            Edited << File;
            return true;
        };
        h.ShowSetup = [this](QWidget*, bool FirmwarePage, int FirstPage) {
            Windows << QStringLiteral("Setup(%1,%2) busy=%3")
                           .arg(int(FirmwarePage))
                           .arg(FirstPage)
                           .arg(int(Screen->Busy()));
            return SetupSaved;
        };
        h.ShowUserList = [this](QWidget*) { Windows << QStringLiteral("UserList busy=%1").arg(int(Screen->Busy())); };
        h.ShowProfileList = [this](QWidget*) { Windows << QStringLiteral("ProfileList"); };
        h.RegisterNewDevice = [this](const std::shared_ptr<TConfigItem>& Item, QWidget*) {
            Windows << QStringLiteral("Register(%1) busy=%2").arg(Item->MACText).arg(int(Screen->Busy()));
            if (WhileRegistering) {
                WhileRegistering();
            }
            return true;
        };
        Probe = std::make_shared<TProbeOperations>(*Screen, Side.Options());
        ConsoleServices().Operations = Probe;
        Sent();
        ClearStubCalls();
        return true;
    }

    void Exec(const QString& Sql) {
        TKroQuery q(Database.Db(), QStringLiteral("change the site"));
        QVERIFY2(q.Exec(Sql), qPrintable(q.LastError()));
    }

    QVariant Column(int ID, const QString& Name) {
        TKroQuery q(Database.Db(), QStringLiteral("read a device column"));
        if (!q.Prepare(QStringLiteral("SELECT %1 FROM Device WHERE DEVICE_ID = :pID").arg(Name)) ||
            !q.Bind(QStringLiteral("pID"), ID) || !q.Exec() || !q.Next()) {
            return {};
        }
        return q.Value(0);
    }

    // What the commands queued for the server since the last look, as "code kind value36 value40".
    QStringList Sent() {
        QStringList sent;
        for (const TSpoolMsg& m : DM->ManageSocket()->Spool().TakeAll()) {
            sent << QStringLiteral("%1 %2 %3 %4").arg(m.Code).arg(m.Value8).arg(m.Value12).arg(m.Value16);
            LastItem = m.Item;
        }
        return sent;
    }

    void Focus(int ID) {
        Screen->Tree()->FocusObject(Object(ID));
        QCOMPARE(Screen->Tree()->FocusedObject(), Object(ID));
    }

    TMainCommands* Commands = nullptr;
    std::shared_ptr<TProbeOperations> Probe;
    bool Yes = true;
    bool SetupSaved = false;
    TDialogAnswer NewName;
    int Beeps = 0;
    QStringList Opened;
    QStringList Edited;
    QStringList Windows;
    std::function<void()> WhileRegistering;
    std::shared_ptr<const TConfigItem> LastItem;
};

class U_MainCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The command bar's menus and the tree's popup: captions, where each item sits, and which controls an
    // operator reaches at level 1 (administrator) and at the other levels, with nothing selected and then with an
    // own switch selected.
    void CommandTableFollowsTheRights() {
        const std::map<QString, QString> captions = {
            {"MN_DeviceAdd", "Other Device"},
            {"MN_BackboneAdd", "KQ Backbone"},
            {"MN_GroupAdd", "Group"},
            {"MN_DailyReport", "Daily Report"},
            {"MN_WeeklyReport", "Weekly Report"},
            {"MN_MonthlyReport", "Monthly Report"},
            {"MN_ReportScheduling", "Scheduling Report"},
            {"MI_RegIPnMAC", " IP List"},
            {"MI_IPUser", "User List"},
            {"nm_ScheduleTask", "Scheduling Task"},
            {"MN_IPT_Interloking", "IPT IP Table Update"},
            {"MN_FirmwareUpgrad", "Firmware Upgrade"},
            {"MN_ConfigBackup", "Device Config Backup"},
            {"MN_KROOptions", "KRO Options"},
            {"MN_RegisterUser", "KRO User list"},
            {"MN_SNMPV3UserProfile", "SNMP V3 User Profile"},
            {"Backup1", "Backup"},
            {"Restore1", "Restore"},
            {"MN_New", "New"},
            {"MI_NewGroup", "Group"},
            {"MI_NewDevice", "Other Device"},
            {"MI_Backbone", "KQ Backbone"},
            {"MN_Edit", "Edit"},
            {"MN_Delete", "Delete"},
            {"MN_Rename", "Rename"},
            {"MN_ActiveDevice", "Active Device"},
            {"MN_ExportList", "Export Device List(To CSV)"},
            {"MN_lockDeviceTree", "Unlock Device Tree"},
            {"MN_Telnet", "Telnet"},
            {"MN_Ping", "Ping"},
            {"MN_APWebConsole", "Web Login"},
        };
        // Reached by any operator with nothing selected (beside the administrator's commands).
        const QStringList everyone = {
            "BTN_Setup", "BTN_Torvane",   "MN_KROOptions", "MN_RegisterUser", "MN_SNMPV3UserProfile",
            "Backup1",   "MN_ExportList", "MN_Telnet",     "MN_Ping"};
        for (const int level : {kAdminLevel, 0, 2}) {
            TCommandWorld world;
            QVERIFY(world.Open(level));
            const bool admin = level == kAdminLevel;
            TFM_MainScreen& screen = *world.Screen;
            std::vector<TCommandControl> controls = CommandControls(screen);
            for (const TCommandControl& c : controls) {
                QVERIFY2(c.Control != nullptr, qPrintable(c.Name));
                if (const auto it = captions.find(c.Name); it != captions.end()) {
                    QCOMPARE(qobject_cast<QAction*>(c.Control)->text(), it->second);
                }
                bool expected = everyone.contains(c.Name) || (admin && c.AdminOnly);
                // Hidden items, the firmware item (the option is on), the web login and reports (nothing selected).
                if (c.Name == QLatin1String("MN_IPT_Interloking") || c.Name == QLatin1String("Restore1") ||
                    c.Name == QLatin1String("MN_APWebConsole")) {
                    expected = false;
                }
                QVERIFY2(CommandReachable(controls, c) == expected,
                         qPrintable(QStringLiteral("level %1: %2").arg(level).arg(c.Name)));
                if (c.AdminOnly && !admin) {
                    QVERIFY2(!CommandReachable(controls, c), qPrintable(c.Name));
                }
            }
            // Where the items sit.
            QCOMPARE(screen.MenuItem("MN_FirmwareUpgrad")->parent()->objectName(), QStringLiteral("nm_ScheduleTask"));
            QCOMPARE(screen.MenuItem("MI_NewGroup")->parent()->objectName(), QStringLiteral("MN_New"));
            QCOMPARE(screen.Form()->BTN_New->menu()->objectName(), QStringLiteral("PopupM_New"));
            QCOMPARE(screen.Form()->BTN_IpMgmt->menu()->objectName(), QStringLiteral("PopupM_IpMgmt"));
            QVERIFY(screen.MenuItem("MN_ActiveDevice")->isCheckable());
            QCOMPARE(screen.TreePopup()->findChildren<QAction*>(QStringLiteral("CommandlineFrompt1")).size(), 0);

            // An own switch selected: its reports; the active flag for the administrator; a wireless one's web
            // login.
            world.Focus(1001);
            controls = CommandControls(screen);
            const auto reach = [&](const QString& Name) {
                for (const TCommandControl& c : controls) {
                    if (c.Name == Name) {
                        return CommandReachable(controls, c);
                    }
                }
                return false;
            };
            for (const char* name :
                 {"BTN_Report", "MN_DailyReport", "MN_WeeklyReport", "MN_MonthlyReport", "MN_ReportScheduling"}) {
                QVERIFY2(reach(QString::fromLatin1(name)), name);
            }
            QCOMPARE(reach(QStringLiteral("MN_ActiveDevice")), admin);
            QVERIFY(!reach(QStringLiteral("MN_APWebConsole")));
            world.Focus(1006);
            QVERIFY(reach(QStringLiteral("MN_APWebConsole")));
            world.Focus(6);
            QVERIFY(!reach(QStringLiteral("BTN_Report")));
            QVERIFY(!reach(QStringLiteral("MN_ActiveDevice")));
        }
    }

    // The tree's popup: Telnet and Ping exactly for a device.
    void PopupEnablesTelnetAndPingForDevices() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TFM_MainScreen& screen = *world.Screen;
        for (const auto& [id, device] :
             std::vector<std::pair<int, bool>>{{5, false}, {1002, true}, {0, false}, {1001, true}}) {
            world.Focus(id);
            Q_EMIT screen.TreePopup()->aboutToShow();
            QCOMPARE(screen.MenuItem("MN_Telnet")->isEnabled(), device);
            QCOMPARE(screen.MenuItem("MN_Ping")->isEnabled(), device);
        }
    }

    // Telnet and Ping without their terminal program say so in a box that names it, and start nothing.
    void TelnetAndPingWithoutTerminalShowTheCause() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TIniFile& ini = world.Side.Options().IniFile();
        ini.WriteString(QStringLiteral("Telnet"), QStringLiteral("Terminal"), QStringLiteral("/no/such/terminal"));
        ini.WriteInteger(QStringLiteral("Telnet"), QStringLiteral("OtherTelnet"), 0);
        world.Focus(1002);
        for (const char* item : {"MN_Telnet", "MN_Ping"}) {
            world.Boxes.clear();
            world.Screen->MenuItem(item)->trigger();
            QCOMPARE(world.Boxes, QStringList{QStringLiteral("Error !|File Not Found!!!! (/no/such/terminal)")});
        }
    }

    // Deletion: a node with children and the root group are refused with their messages; a refused confirmation
    // and a database that refuses change nothing; a deleted device's row goes (an own switch's is marked), the
    // list and the tree lose it, the server is told once the change is committed, the counter and the alert view
    // follow.
    void DeleteRefusesAndDeletes() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TFM_MainScreen& screen = *world.Screen;
        const QString subordinated =
            QStringLiteral("Delete.|It could not be deleted because of the subordinated group or Device.");

        world.Focus(5);
        world.Commands->BTN_DeleteClick();
        QCOMPARE(world.Boxes, QStringList{subordinated});
        QVERIFY(world.Object(5) != nullptr);

        world.Boxes.clear();
        world.Yes = false;
        world.Focus(1001);
        world.Commands->BTN_DeleteClick();
        QCOMPARE(world.Boxes, QStringList{QStringLiteral("ask:Delete.| Do you really want to delete selected node?")});
        QVERIFY(world.Object(1001) != nullptr);
        QVERIFY(world.Sent().isEmpty());

        world.Yes = true;
        world.Device(1001)->MapShape = world.Device(1001); // any shape: the map viewer is told to remove it
        screen.Form()->BTN_Delete->click();
        QCOMPARE(world.Object(1001), nullptr);
        QCOMPARE(world.Column(1001, QStringLiteral("DELETED")).toInt(), 1);
        QCOMPARE(world.Sent(), QStringList{QStringLiteral("1010 30 1001 0")});
        QCOMPARE(StubCalls().filter(QStringLiteral("RemoveLinkedShapes")),
                 QStringList{QStringLiteral("MapViewer.RemoveLinkedShapes(1001)")});
        QVERIFY(StubCalls().contains(QStringLiteral("AlertView.Refresh")));
        QCOMPARE(screen.Form()->sLa_Total->text(), QString::number(world.DM->DeviceList()->GetDeviceCount()));
        QVERIFY(!screen.Tree()->NodeHasChildren(world.Object(5)));

        // The group is empty now: its row goes; no notice for a group.
        world.Focus(5);
        world.Commands->BTN_DeleteClick();
        QCOMPARE(world.Object(5), nullptr);
        QVERIFY(!world.Column(5, QStringLiteral("DEVICE_ID")).isValid());
        QVERIFY(world.Sent().isEmpty());

        // The database refuses: row, object and node stay, nothing is queued.
        world.Exec(QStringLiteral("CREATE TRIGGER RefuseDelete BEFORE DELETE ON Device WHEN OLD.DEVICE_ID = 1002 "
                                  "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        world.Focus(1002);
        world.Commands->BTN_DeleteClick();
        QVERIFY(world.Object(1002) != nullptr);
        QVERIFY(screen.Tree()->TreeModel()->IndexOf(world.Object(1002)).isValid());
        QCOMPARE(world.Column(1002, QStringLiteral("DEVICE_ID")).toInt(), 1002);
        QVERIFY(world.Sent().isEmpty());
        world.Exec(QStringLiteral("DROP TRIGGER RefuseDelete"));
        world.Focus(1002);
        world.Commands->BTN_DeleteClick();
        QCOMPARE(world.Object(1002), nullptr);
        QCOMPARE(world.Sent(), QStringList{QStringLiteral("1010 30 1002 0")});

        // Only the root group with the empty group and the wireless switch is left: the root still has children,
        // so first its last children go.
        for (const int id : {6, 1006}) {
            world.Focus(id);
            world.Commands->BTN_DeleteClick();
            QCOMPARE(world.Object(id), nullptr);
        }
        world.Sent();
        world.Boxes.clear();
        world.Focus(0);
        world.Commands->BTN_DeleteClick();
        QCOMPARE(world.Boxes, QStringList{QStringLiteral("Delete.|It could not be deleted.\r\r   because of Selected "
                                                         "Node is RootNode.")});
        QVERIFY(world.Object(0) != nullptr);
        QCOMPARE(world.Column(0, QStringLiteral("DEVICE_ID")).toInt(), 0);
    }

    // Rename: cancelled, to a live object's name (nothing changes, nothing is said), to a deleted device's name
    // (allowed: row, object and tree, then notice 1010 kind 40), and refused by the database (nothing changes,
    // nothing queued).
    void RenameChecksDuplicatesAndWritesFirst() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TFM_MainScreen& screen = *world.Screen;
        world.Focus(1002);
        const QModelIndex node = screen.Tree()->TreeModel()->IndexOf(world.Object(1002));

        struct TCase {
            const char* Name;
            TDialogStatus Status;
            const char* Text;
            const char* Trigger; // made before the rename
            const char* After;   // the name in the row, the object and the tree
            QStringList Sent;
        };
        const std::vector<TCase> cases = {
            {"cancelled", TDialogStatus::Cancelled, "-CANCEL-", nullptr, "Edge", {}},
            {"live duplicate", TDialogStatus::Ok, "Core", nullptr, "Edge", {}},
            {"a group's name", TDialogStatus::Ok, "Floor 1", nullptr, "Edge", {}},
            {"refused by the database",
             TDialogStatus::Ok,
             "Gateway",
             "CREATE TRIGGER RefuseRename BEFORE UPDATE OF Manage_Name ON Device BEGIN SELECT RAISE(ABORT, 'no'); END",
             "Edge",
             {}},
            {"deleted device's name", TDialogStatus::Ok, "Old", nullptr, "Old", {QStringLiteral("1010 40 1002 0")}},
        };
        for (const TCase& c : cases) {
            if (c.Trigger != nullptr) {
                world.Exec(QString::fromLatin1(c.Trigger));
            }
            world.Boxes.clear();
            world.NewName = TDialogAnswer{c.Status, QString::fromLatin1(c.Text)};
            ClearStubCalls();
            world.Commands->MN_RenameClick();
            if (c.Trigger != nullptr) {
                world.Exec(QStringLiteral("DROP TRIGGER RefuseRename"));
            }
            const QString after = QString::fromLatin1(c.After);
            QVERIFY2(world.Boxes.size() == 1 && world.Boxes.front().startsWith(QStringLiteral("rename:")), c.Name);
            QVERIFY2(world.Column(1002, QStringLiteral("MANAGE_NAME")).toString() == after, c.Name);
            QVERIFY2(world.Object(1002)->Manage_Name == after, c.Name);
            QVERIFY2(node.data().toString().startsWith(after), c.Name);
            QVERIFY2(world.Sent() == c.Sent, c.Name);
            QVERIFY2(!world.Side.Options().IsLocked(), c.Name);
            // The map's comments are written again once a new name was tried on the database.
            const bool tried = c.Trigger != nullptr || !c.Sent.isEmpty();
            QVERIFY2(StubCalls().contains(QStringLiteral("MapViewer.UpdateComment")) == tried, c.Name);
        }
        QVERIFY(screen.Form()->La_Selected->text().startsWith(QStringLiteral("Root / Old")));
    }

    // The active flag: asked, stored in column ActiveDevice and told to the server (kind 50), the item's mark and
    // the pages follow; a "No" changes nothing.
    void ActiveFlagToggles() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TFM_MainScreen& screen = *world.Screen;
        QAction* item = screen.MenuItem("MN_ActiveDevice");
        world.Focus(1002);
        QVERIFY(item->isChecked());

        world.Yes = false;
        item->trigger();
        QVERIFY(item->isChecked());
        QVERIFY(world.Device(1002)->GetActive());
        QCOMPARE(world.Column(1002, QStringLiteral("ActiveDevice")).toInt(), 1);
        QVERIFY(world.Sent().isEmpty());

        world.Yes = true;
        item->trigger();
        QCOMPARE(world.Boxes.last(), QStringLiteral("ask:Confirmation|Do you want to state change?"));
        QVERIFY(!item->isChecked());
        QVERIFY(!world.Device(1002)->GetActive());
        QCOMPARE(world.Column(1002, QStringLiteral("ActiveDevice")).toInt(), 0);
        QCOMPARE(world.Sent(), QStringList{QStringLiteral("1010 50 1002 0")});
        // The pages ran again: an inactive device has no Device Status page.
        QVERIFY(!screen.Pages()->PC_Main()->isTabEnabled(pgDeviceStatus));

        item->trigger();
        QVERIFY(item->isChecked());
        QCOMPARE(world.Column(1002, QStringLiteral("ActiveDevice")).toInt(), 1);
        QCOMPARE(world.Sent(), QStringList{QStringLiteral("1010 50 1002 1")});
    }

    // Export: a group with its subtree (groups: the path; devices: path, address and MAC address), an empty group
    // one line, nothing selected nothing; the file is written whole and opened in the text editor.
    void ExportWritesTheSubtree() {
        TCommandWorld world;
        QVERIFY(world.Open(2));
        TFM_MainScreen& screen = *world.Screen;
        world.Device(1001)->MAC = QStringLiteral("00-1A-2B-00-00-01");
        const QString file = QDir(world.Side.Options().GetDataPath()).filePath(QStringLiteral("DeviceList.CSV"));
        const auto read = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
        };

        world.Focus(5);
        screen.MenuItem("MN_ExportList")->trigger();
        QCOMPARE(read(), QByteArray("\xEF\xBB\xBF\"Root\",\"Floor 1\"\r\n"
                                    "\"Root/Floor 1\",\"Core\",\"10.0.0.1\",\"00-1A-2B-00-00-01\"\r\n"));
        QCOMPARE(world.Edited, QStringList{file});

        world.Focus(6);
        QCOMPARE(world.Commands->ExportDeviceList(world.Object(6)), QStringList{QStringLiteral("\"Root\",\"Empty\"")});
        QCOMPARE(read(), QByteArray("\xEF\xBB\xBF\"Root\",\"Empty\"\r\n"));

        // Another maker's device: the MAC address as third field, as an own switch's.
        QCOMPARE(TMainCommands::ExportLine(*world.Object(1002)),
                 QStringLiteral("\"Root\",\"Edge\",\"10.0.0.2\",\"00-1A-2B-00-00-02\""));
        // A name that a spreadsheet would run as a formula shows as text; its quotes are doubled.
        const QString edge = world.Object(1002)->Manage_Name;
        world.Object(1002)->Manage_Name = QStringLiteral("=HYPERLINK(\"x\")");
        QCOMPARE(TMainCommands::ExportLine(*world.Object(1002)),
                 QStringLiteral("\"Root\",\"'=HYPERLINK(\"\"x\"\")\",\"10.0.0.2\",\"00-1A-2B-00-00-02\""));
        world.Object(1002)->Manage_Name = edge;

        world.Edited.clear();
        world.DM->DeviceList()->SetSelected(nullptr);
        world.Commands->MN_ExportListClick();
        QVERIFY(world.Edited.isEmpty());
        QCOMPARE(read(), QByteArray("\xEF\xBB\xBF\"Root\",\"Empty\"\r\n"));
    }

    // A new object's editor saves it and makes it the list's selection: the tree then shows its node focused, so the
    // operator sees what he made. A cancelled editor leaves the focus where it was.
    void ASavedNewObjectIsFocusedInTheTree() {
        struct TCase {
            const char* Item;
            int Made;
            TOperationResult Result;
            int Focused;
        };
        for (const TCase& c :
             {TCase{"MI_NewDevice", 1006, TOperationResult::Ok, 1006},
              TCase{"MI_Backbone", 1006, TOperationResult::Ok, 1006}, TCase{"MI_NewGroup", 6, TOperationResult::Ok, 6},
              TCase{"MI_NewDevice", 1006, TOperationResult::Cancel, 1002}}) {
            TCommandWorld world;
            QVERIFY(world.Open(kAdminLevel));
            world.Focus(1002);
            SetStubOperationAction([&world, &c] { world.DM->DeviceList()->SetSelected(world.Object(c.Made)); });
            SetStubOperationResult(c.Result);
            world.Screen->MenuItem(c.Item)->trigger();
            SetStubOperationAction(nullptr);
            SetStubOperationResult(TOperationResult::Ok);
            QCOMPARE(world.Screen->Tree()->FocusedObject(), world.Object(c.Focused));
        }
    }

    // New and edit open the editor of the object's kind, only for an administrator (the double click too).
    void NewAndEditOpenTheirEditors() {
        for (const int level : {kAdminLevel, 2}) {
            TCommandWorld world;
            QVERIFY(world.Open(level));
            TFM_MainScreen& screen = *world.Screen;
            struct TCase {
                const char* Item;
                const char* Call;
            };
            for (const TCase& c :
                 {TCase{"MN_GroupAdd", "Operations.EditGroup(New)"}, TCase{"MI_NewGroup", "Operations.EditGroup(New)"},
                  TCase{"MN_DeviceAdd", "Operations.EditDevice(New)"},
                  TCase{"MI_NewDevice", "Operations.EditDevice(New)"},
                  TCase{"MN_BackboneAdd", "Operations.EditBackbone(New)"},
                  TCase{"MI_Backbone", "Operations.EditBackbone(New)"}}) {
                ClearStubCalls();
                screen.MenuItem(c.Item)->trigger();
                // Another operator's command, reached past its disabled button, does nothing.
                QCOMPARE(StubCalls(), level == kAdminLevel ? QStringList{QString::fromLatin1(c.Call)} : QStringList{});
            }
            struct TEdit {
                int ID;
                const char* Call;
            };
            for (const TEdit& e : {TEdit{5, "Operations.EditGroup(Edit)"}, TEdit{1002, "Operations.EditDevice(Edit)"},
                                   TEdit{1001, "Operations.EditOwnSwitch(1001)"}}) {
                world.Focus(e.ID);
                ClearStubCalls();
                Q_EMIT screen.Tree()->EditRequested(world.Object(e.ID));
                QCOMPARE(StubCalls().filter(QStringLiteral("Operations.")),
                         level == kAdminLevel ? QStringList{QString::fromLatin1(e.Call)} : QStringList{});
                // An edited group's name may show on the map: its comments are written again.
                QCOMPARE(StubCalls().contains(QStringLiteral("MapViewer.UpdateComment")),
                         level == kAdminLevel && e.ID == 5);
            }
        }
    }

    // The modal windows: the busy flag while they are open (the key throttle off for the lists that take the
    // keys), both back afterwards, also when the window throws; firmware and IP-table update open the setup at
    // their page when asked to; a saved setup renews the caption and the sound button.
    void BusyFlagAndKeyThrottleAroundWindows() {
        TCommandWorld world;
        QVERIFY(world.Open(kAdminLevel));
        TFM_MainScreen& screen = *world.Screen;
        TAppOptions& options = world.Side.Options();
        options.KeyThrottle = true;
        world.Focus(1001);
        struct TCase {
            const char* Item;
            const char* Seen;
        };
        const std::vector<TCase> cases = {
            {"MN_Edit", "EditOwnSwitch busy=1 keys=1"},
            {"MN_DailyReport", "Report busy=1 keys=1"},
            {"MN_ReportScheduling", "ShowSchedulingList busy=1 keys=1"},
            {"MN_ConfigBackup", "ShowSchedulingList busy=1 keys=1"},
            {"MN_FirmwareUpgrad", "FirmwareUpgrade busy=1 keys=1"},
            {"Backup1", "Backup busy=0 keys=0"},
        };
        for (const bool throws : {false, true}) {
            for (const TCase& c : cases) {
                world.Probe->Seen.clear();
                world.Probe->Throw = throws ? QString::fromLatin1(c.Seen).section(QLatin1Char(' '), 0, 0) : QString();
                screen.MenuItem(c.Item)->trigger();
                QVERIFY2(world.Probe->Seen == QStringList{QString::fromLatin1(c.Seen)}, c.Item);
                QVERIFY2(!screen.Busy(), c.Item);
                QVERIFY2(options.KeyThrottle, c.Item);
            }
        }
        QVERIFY(!world.Probe->FirmwareItemEnabled);
        QVERIFY(screen.MenuItem("MN_FirmwareUpgrad")->isEnabled());

        // The host lists run with the keys left alone.
        bool keysDuring = true;
        ConsoleServices().Factories.IPUserList = [&](QWidget*) { keysDuring = options.KeyThrottle; };
        screen.MenuItem("MI_IPUser")->trigger();
        QVERIFY(!keysDuring);
        QVERIFY(options.KeyThrottle);
        ConsoleServices().Factories.IPMgmtList = [&](QWidget*) {
            keysDuring = options.KeyThrottle;
            throw std::runtime_error("the list failed");
        };
        screen.MenuItem("MI_RegIPnMAC")->trigger();
        QVERIFY(!keysDuring);
        QVERIFY(options.KeyThrottle);

        // Setup, operators, profiles; the windows that send the operator on to the setup.
        world.Probe->Throw.clear();
        screen.MenuItem("MN_KROOptions")->trigger();
        screen.MenuItem("MN_RegisterUser")->trigger();
        screen.MenuItem("MN_SNMPV3UserProfile")->trigger();
        SetStubOperationResult(TOperationResult::OpenSetupTelephony);
        screen.MenuItem("MN_IPT_Interloking")->trigger();
        screen.MenuItem("MN_ConfigBackup")->trigger(); // not the IP-table update: no setup
        SetStubOperationResult(TOperationResult::OpenSetupFirmware);
        screen.MenuItem("MN_FirmwareUpgrad")->trigger();
        SetStubOperationResult(TOperationResult::Ok);
        QCOMPARE(world.Windows, (QStringList{QStringLiteral("Setup(1,-1) busy=1"), QStringLiteral("UserList busy=1"),
                                             QStringLiteral("ProfileList"), QStringLiteral("Setup(1,5) busy=1"),
                                             QStringLiteral("Setup(1,4) busy=1")}));
        QVERIFY(!StubCalls().contains(QStringLiteral("AlertView.ShowSoundState")));

        world.SetupSaved = true;
        screen.setWindowTitle(QStringLiteral("stale"));
        screen.MenuItem("MN_KROOptions")->trigger();
        QCOMPARE(screen.windowTitle(), options.GetCaption());
        QVERIFY(StubCalls().contains(QStringLiteral("AlertView.ShowSoundState")));
        QVERIFY(!screen.Busy());
    }

    // New-device registration: only an administrator with a focused item (else a beep); 1572 queued with the item
    // held by the command, even when a new list from the server replaced it meanwhile.
    void NewDeviceRegistration() {
        for (const int level : {2, kAdminLevel}) {
            TCommandWorld world;
            QVERIFY(world.Open(level));
            TFM_MainScreen& screen = *world.Screen;
            TConfigSpooler& spooler = *screen.ConfigSpooler();
            spooler.Update(ConfigRecord(0x11, "sw-11", 3), 1);
            QTreeView* list = screen.NewDeviceList();

            world.Commands->TL_NewDevice2DblClick(); // nothing focused
            QCOMPARE(world.Beeps, 1);
            list->setCurrentIndex(list->model()->index(0, 0));
            const std::shared_ptr<TConfigItem> first = spooler.Item(0);
            world.WhileRegistering = [&] { spooler.Update(ConfigRecord(0x22, "sw-22", 1), 1); };
            world.Commands->TL_NewDevice2DblClick();
            if (level != kAdminLevel) {
                QCOMPARE(world.Beeps, 2);
                QVERIFY(world.Windows.isEmpty());
                QVERIFY(world.Sent().isEmpty());
                continue;
            }
            QCOMPARE(world.Beeps, 1);
            QCOMPARE(world.Windows, QStringList{QStringLiteral("Register(%1) busy=1").arg(first->MACText)});
            QVERIFY(!screen.Busy());
            QCOMPARE(world.Sent(), QStringList{QStringLiteral("1572 0 0 0")});
            QCOMPARE(world.LastItem.get(), first.get());
            QVERIFY(spooler.Item(0) != first);

            // The list emptied while the window was open: nothing is queued.
            list->setCurrentIndex(list->model()->index(0, 0));
            world.WhileRegistering = [&] { spooler.ClearList(); };
            world.Commands->TL_NewDevice2DblClick();
            QVERIFY(world.Sent().isEmpty());
        }
    }

    // Web pages: the maker's page only as an http or https address; the web login only for a literal address
    // (IPv6 in brackets); anything else opens nothing.
    void WebAddressesAreChecked() {
        struct TCase {
            const char* Address;
            const char* Url; // empty: refused
        };
        for (const TCase& c :
             {TCase{"10.0.0.6", "https://10.0.0.6"}, TCase{" 192.168.1.20 ", "https://192.168.1.20"},
              TCase{"2001:db8::1", "https://[2001:db8::1]"}, TCase{"[2001:db8::1]", "https://[2001:db8::1]"},
              TCase{"", ""}, TCase{"ap.example.com", ""}, TCase{"10.0.0.6/admin", ""}, TCase{"10.0.0.6:8443", ""},
              TCase{"10.0.0.6 -new-window", ""}, TCase{"javascript:alert(1)", ""}, TCase{"fe80::1%eth0", ""},
              TCase{"300.1.1.1", ""}}) {
            QCOMPARE(TMainCommands::WebLoginUrl(QString::fromLatin1(c.Address)).toString(), QString::fromLatin1(c.Url));
        }
        for (const TCase& c : {TCase{"https://www.kroleth.net/en/", "https://www.kroleth.net/en/"},
                               TCase{"http://example.com", "http://example.com"}, TCase{"www.kroleth.net", ""},
                               TCase{"file:///etc/passwd", ""}, TCase{"javascript:alert(1)", ""},
                               TCase{"ftp://example.com", ""}, TCase{"", ""}}) {
            QCOMPARE(TMainCommands::MakerPageUrl(QString::fromLatin1(c.Address)).toString(),
                     QString::fromLatin1(c.Url));
        }

        TCommandWorld world;
        QVERIFY(world.Open(2));
        TFM_MainScreen& screen = *world.Screen;
        world.Focus(1006);
        screen.MenuItem("MN_APWebConsole")->trigger();
        world.Side.Options().WebLink = QStringLiteral("file:///etc/passwd");
        screen.Form()->BTN_Torvane->click();
        world.Side.Options().WebLink = QStringLiteral("https://www.kroleth.net/en/");
        screen.Form()->BTN_Torvane->click();
        QCOMPARE(world.Opened,
                 (QStringList{QStringLiteral("https://10.0.0.6"), QStringLiteral("https://www.kroleth.net/en/")}));
    }

    // A click on the selected-object line queues 1050 with all values 0.
    void SelectedLineClickQueuesTheNotice() {
        TCommandWorld world;
        QVERIFY(world.Open(2));
        QLabel* line = world.Screen->Form()->La_Selected;
        QTest::mouseClick(line, Qt::LeftButton);
        QCOMPARE(world.Sent(), QStringList{QStringLiteral("1050 0 0 0")});
    }
};

KRO_WIDGET_TEST(U_MainCommandsTest)

} // namespace
} // namespace kro::console

#include "U_MainCommands_test.moc"
