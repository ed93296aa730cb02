// The group editor on each database engine: the rows it writes, its checks, the root's defaults for the server,
// and saves that fail leaving the table, the group object and the spool as they were.

#include "console/devedit/UE_DevGroup3.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"

#include "console/core/U_ManageRequests.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/devedit/tests/DevEditFixture.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtCommands.h"
#include "server/U_UserAccount.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui_UE_DevGroup3.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kro::console {
namespace {

using test::TAdminWorld;

// Runs the group editor dialog on the engine of the current data row and compares what it leaves
// in three places: the Device table, the in-memory objects and the link's spool. Each test calls
// Start first, which builds a new world, seeds its rows and fills Context. A dialog made with that
// Context is then given an object or a parent by Load, saves or checks its boxes, and the outcome
// is read back with Column, Object or the spool. The tests share the members below but no rows,
// since cleanup drops the world after each run.
class UE_DevGroup3Test : public QObject {
    Q_OBJECT

    std::unique_ptr<TAdminWorld> World;
    // Built on raw pointers and references into the world, as is the TDMDevices below. Both are
    // declared after World, so they are destroyed before it, and Start and cleanup keep the same
    // order by hand.
    std::unique_ptr<TDMIdentifiers> Ids;
    std::shared_ptr<TNextIDManager> IDs;
    std::unique_ptr<TDMDevices> Dm;
    // Its callbacks capture this and look up the helper objects when they are called, so they may
    // run only between a successful Start and cleanup.
    TDeviceEditorContext Context;

    // The root, group 5 "Floor 1" and device 1002 "Edge"; two operators, the administrator logged in over the
    // link; one SNMPv3 profile.
    bool Start(bool Admin = true) {
        // Users of the old world go before the world itself. This matters because a test may call
        // Start more than once, as the loop over the views does.
        Dm.reset();
        Ids.reset();
        World.reset();
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            return false;
        }
        TUserObj* admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel, QStringLiteral("010-1"));
        TUserObj* user = World->AddOperator(2, QStringLiteral("user"), 0, QStringLiteral("010-2"));
        IDs = std::make_shared<TNextIDManager>(World->Peer.Options());
        // The counter stands at 5, the id of the group inserted below, before a new group draws an
        // id from it.
        IDs->SetCounter(nkGroup, 5);
        if (!test::LogInWithServerIDs(*World, admin, IDs)) {
            return false;
        }
        // The link was logged in as the administrator above. The operator the editor works for is
        // chosen separately here, so Start(false) gives a level-0 user on a link that is already
        // up.
        World->LogInAs(Admin ? admin : user);
        const bool rows = World->Exec(
            QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, EncrAlgorithm) "
                           "VALUES (11, 'monitor', 1, 0)"));
        // The SNMP_Ver column counts from 0 while an object's SNMPVersion counts from 1: group 5
        // is stored with 2 here and its object reads 3 in the tests. Its ProfileIDX 11 points to
        // the profile inserted just before.
        if (!rows ||
            !World->Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, "
                                        "PID_NetClass, IP, DeviceType, SNMP_Ver, SortIDX, DELETED, Manager1, Manager2, "
                                        "ProfileIDX, IPMGMTMODE, Is_PoE) VALUES (5, 'Floor 1', 0, 0, 0, 'Group', 0, 2, "
                                        "5, 0, 2, -1, 11, 0, 0)")) ||
            !World->Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, "
                                        "PID_NetClass, IP, DeviceType, SNMP_Ver, SortIDX, DELETED, IPMGMTMODE, Is_PoE) "
                                        "VALUES (1002, 'Edge', 5, 0, 0, '10.0.0.2', 3, 1, 1002, 0, 0, 0)"))) {
            return false;
        }
        Dm = std::make_unique<TDMDevices>(*World->Sessions, World->Devices, World->Link.get());
        // The rows must be in the table by now, because this call brings them into World->Devices,
        // where Object looks for them.
        Dm->ReloadDevices();
        Ids = std::make_unique<TDMIdentifiers>(World->Link.get());
        // Starting from an empty context removes a callback that a test has replaced, such as the
        // refusing WithNextID in FailedSavesChangeNothing.
        Context = TDeviceEditorContext();
        Context.Admin = World->Context;
        Context.Admin.LoadSNMPProfiles = [this] { Dm->LoadSNMPProfiles(); };
        // The write is handed on as a function, so drawing the id and writing the row that uses it
        // happen within one call.
        Context.WithNextID = [this](std::int32_t Kind, const std::function<bool(std::int32_t)>& Write, QString* Error) {
            return Ids->WithNextID(Kind, Write, Error);
        };
        Context.LoadObject = [this](int ID) { Dm->LoadDeviceList(false, ID); };
        return true;
    }

    // Reads one column straight from the table, past the in-memory objects, so a test can tell a
    // written row from a changed object. The column name goes into the SQL text because an
    // identifier cannot be bound; the id is bound.
    QVariant Column(int ID, const QString& Name) {
        return World->Scalar(QStringLiteral("SELECT %1 FROM Device WHERE DEVICE_ID=:pID").arg(Name),
                             {{QStringLiteral("pID"), ID}});
    }

    // The in-memory counterpart of Column: the two together show whether a save reached both the
    // row and the object, or neither.
    TManageObj* Object(int ID) { return World->Devices.GetObjectByID(ID); }

private Q_SLOTS:
    void cleanup() {
        // Qt Test calls this after each data row, also when a check failed, so a broken run leaves
        // nothing behind for the next engine.
        Dm.reset();
        Ids.reset();
        World.reset();
    }

    // A new group below "Floor 1" in each view takes the server's next id and the column values; its
    // communities are sealed, its IP is "Group", and the device list holds it. The parent keeps its settings.
    void NewGroupRow_data() { TAdminWorld::EngineRows(); }
    void NewGroupRow() {
        // ParentColumn names the one PID column that must hold 5 in that view; the other two must
        // stay 0.
        struct TCase {
            std::uint8_t View;
            const char* ParentColumn;
        };
        for (const TCase& c : std::vector<TCase>{
                 {ViewLogical, "PID_Logical"}, {ViewNetClass, "PID_NetClass"}, {ViewDepartment, "PID_Department"}}) {
            // Each view needs a fresh world: "Floor 2" would already be taken on the second pass,
            // and a new group may not use the name of an existing row.
            QVERIFY(Start());
            // The view has to be set before the save, since it decides which PID column receives
            // the parent's id.
            World->Devices.SetViewMode(c.View);
            TManageObj* parent = Object(5);
            QVERIFY(parent != nullptr);
            TFE_DevGroupData form(nullptr, Context);
            form.Load(TEditMode::New, parent);
            QCOMPARE(form.ui->EB_Parent->text(), QStringLiteral("Floor 1"));
            // Agrees with the parent's Manager1, which is 2, the operator "user". The box shows
            // names with two blanks in front.
            QCOMPARE(form.ui->CB_Manager1->currentText(), QStringLiteral("  user"));
            QCOMPARE(form.ui->EB_CommunityR->echoMode(), QLineEdit::Password);
            // The blanks test the trimming: the name and the read community must lose theirs,
            // while the memo " west " must be stored with them.
            form.ui->EB_GrName->setText(QStringLiteral("  Floor 2  "));
            form.ui->EB_Memo->setText(QStringLiteral(" west "));
            // Index 0 differs from the parent's stored 2, so the SNMP_Ver check below proves that
            // the version comes from the box and not from the parent.
            form.ui->cb_SNMPVersion->setCurrentIndex(0);
            form.ui->EB_CommunityR->setText(QStringLiteral(" read-c "));
            form.ui->EB_CommunityW->setText(QStringLiteral("write-c"));
            if (c.View == ViewLogical) {
                form.SetTitle(QStringLiteral("New Group Registration."));
                form.show();
                kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_DevGroupData"));
            }
            form.BTN_NewClick();
            // Shown collects the message boxes. A save that succeeds shows none, and on failure
            // their text is printed with the check.
            QVERIFY2(World->Shown.isEmpty(), qPrintable(World->Shown.join(QLatin1Char('\n'))));
            QCOMPARE(form.result(), int(QDialog::Accepted));
            const int id = form.GroupID();
            // The exact id is left open; it must lie between 1 and 999, apart from the seeded
            // device's 1002.
            QVERIFY(id > 0 && id < 1000);
            QCOMPARE(Column(id, "MANAGE_NAME").toString(), QStringLiteral("Floor 2"));
            QCOMPARE(Column(id, "IP").toString(), QStringLiteral("Group"));
            QCOMPARE(Column(id, "DeviceType").toInt(), 0);
            QCOMPARE(Column(id, "SNMP_Ver").toInt(), 0);
            QCOMPARE(Column(id, "ProfileIDX").toInt(), 11); // the parent's profile, whatever the version
            QCOMPARE(Column(id, "Manager1").toInt(), 2);
            QCOMPARE(Column(id, "SMS1").toString(), QStringLiteral("010-2"));
            QCOMPARE(Column(id, "Manager2").toInt(), -1);
            QCOMPARE(Column(id, "Memo").toString(), QStringLiteral(" west "));
            QCOMPARE(Column(id, "SortIDX").toInt(), id);
            for (const char* pid : {"PID_Logical", "PID_NetClass", "PID_Department"}) {
                // With ViewNetClass, for example, PID_NetClass must be 5 while PID_Logical and
                // PID_Department are 0.
                QCOMPARE(Column(id, pid).toInt(), qstrcmp(pid, c.ParentColumn) == 0 ? 5 : 0);
            }
            for (const char* community : {"Comunity_R", "Comunity_W"}) {
                const QString stored = Column(id, community).toString();
                QVERIFY2(stored.startsWith(QLatin1String("enc:1:")), community);
                // Both plain texts, "read-c" and "write-c", contain "-c", so one search shows for
                // either column that the plain text is not stored.
                QVERIFY(!stored.contains(QLatin1String("-c")));
            }
            TManageObj* made = Object(id);
            QVERIFY(made != nullptr);
            // The row holds the sealed text, but the object must hold the readable, trimmed
            // community.
            QCOMPARE(made->Comunity_R, QStringLiteral("read-c"));
            QCOMPARE(parent->SNMPVersion, 3);
            QVERIFY(World->Link->Spool().TakeAll().empty());
        }
    }

    // The last finding is shown: an empty name, a name taken (a new group by any row, an edited one by another
    // group only), v3 without a profile.
    void ChecksShowTheLastFinding_data() { TAdminWorld::EngineRows(); }
    // Calls CheckInput directly and does not save, so the table stays as Start left it and the
    // cases do not influence each other.
    void ChecksShowTheLastFinding() {
        QVERIFY(Start());
        struct TCase {
            const char* What;
            TEditMode Mode;
            int Focused;
            const char* Name;
            int Version;
            const char* Finding;
        };
        // In the last two cases two checks fail. The empty or taken name is found first and the
        // missing profile replaces it, so only the profile text comes back. "Edge" is refused for
        // a new group but accepted when editing group 5, because it belongs to a device and not to
        // another group.
        const std::vector<TCase> cases{
            {"empty", TEditMode::New, 0, "  ", 1, " Please, input management name."},
            {"device name, new", TEditMode::New, 0, "Edge", 1, " Management name is already registered. "},
            {"group name, new", TEditMode::New, 0, "Floor 1", 1, " Management name is already registered. "},
            {"device name, edit", TEditMode::Edit, 5, "Edge", 1, ""},
            {"own name, edit", TEditMode::Edit, 5, "Floor 1", 1, ""},
            {"root's name, edit", TEditMode::Edit, 5, "Root", 1, " Management name is already registered. "},
            {"empty, v3", TEditMode::New, 0, "", 2, " Please, Select a SNMP user profile. "},
            {"taken, v3", TEditMode::New, 0, "Edge", 2, " Please, Select a SNMP user profile. "},
        };
        for (const TCase& c : cases) {
            TFE_DevGroupData form(nullptr, Context);
            // Focused 0 means that no object is given, so Load gets null; it does not select the
            // root, whose id is also 0.
            form.Load(c.Mode, c.Focused != 0 ? Object(c.Focused) : nullptr);
            form.ui->EB_GrName->setText(QLatin1String(c.Name));
            form.ui->cb_SNMPVersion->setCurrentIndex(c.Version);
            // Index 0 is the "None" entry. It leads to a finding only when the version index is 2,
            // which is v3.
            form.ui->CB_UserProfile->setCurrentIndex(0);
            QVERIFY2(form.CheckInput() == QLatin1String(c.Finding), c.What);
        }
    }

    // Saving the root queues 1006 with its defaults: "---none---" for empty communities under v1 and v2c, the
    // profile's id and the communities as they stand under v3.
    void RootSendsItsDefaults_data() { TAdminWorld::EngineRows(); }
    void RootSendsItsDefaults() {
        QVERIFY(Start());
        struct TCase {
            int Version;
            const char* CommunityR;
            int Profile;
            int Value12;
            QString Text;
        };
        // Text holds four fields separated by tabs: read community, write community, first manager
        // and second manager. Manager index 1 yields 1 and index 0 yields -1, so the second case,
        // with "pub" and an empty write community, gives pub, ---none---, 1 and -1.
        const std::vector<TCase> cases{
            {1, "", 0, 0, "---none---\t---none---\t1\t-1"},
            {0, "pub", 0, 0, "pub\t---none---\t1\t-1"},
            {2, "", 1, 11, "\t\t1\t-1"},
        };
        // The cases run on one world and one root object, so each starts from what the case before
        // it saved. For that reason each sets all the boxes the message is built from.
        for (const TCase& c : cases) {
            TManageObj* root = Object(0);
            QVERIFY(root != nullptr);
            TFE_DevGroupData form(nullptr, Context);
            form.Load(TEditMode::Edit, root);
            form.ui->cb_SNMPVersion->setCurrentIndex(c.Version);
            form.ui->EB_CommunityR->setText(QLatin1String(c.CommunityR));
            form.ui->EB_CommunityW->clear();
            form.ui->CB_UserProfile->setCurrentIndex(c.Profile);
            form.ui->CB_Manager1->setCurrentIndex(1);
            form.ui->CB_Manager2->setCurrentIndex(0);
            // The same handler saves new and edited groups; the mode given to Load tells them
            // apart.
            form.BTN_NewClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            // Taking the messages also empties the spool, so the count of one holds for each case
            // by itself.
            const std::vector<TSpoolMsg> spooled = World->Link->Spool().TakeAll();
            QCOMPARE(spooled.size(), 1u);
            QCOMPARE(spooled[0].Code, cmdSetGroupManagers);
            // The message counts versions from 1, like the object: box index 2 is sent as 3.
            QCOMPARE(spooled[0].Value8, c.Version + 1);
            QCOMPARE(spooled[0].Value12, c.Value12);
            QCOMPARE(spooled[0].Text, c.Text);
            QCOMPARE(root->SNMPVersion, c.Version + 1);
        }
        // A group below the root sends nothing.
        TFE_DevGroupData form(nullptr, Context);
        form.Load(TEditMode::Edit, Object(5));
        form.BTN_NewClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(World->Link->Spool().TakeAll().empty());
    }

    // The profile box's button opens the profile editor on the chosen record; with "None" it opens nothing.
    void ProfileButtonOpensTheChosenProfile_data() { TAdminWorld::EngineRows(); }
    void ProfileButtonOpensTheChosenProfile() {
        QVERIFY(Start());
        QStringList opened;
        // Sees the dialogs the editor executes and notes the record id and title of profile
        // editors only, so the list compared at the end tells both how many were opened and on
        // which record.
        World->OnExec = [&opened](QDialog& Dialog) {
            if (auto* editor = qobject_cast<TFE_SNMPV3UserProfile*>(&Dialog)) {
                opened << QString::number(editor->Working().ProfileIDX) + QLatin1Char(' ') + editor->La_Title->text();
            }
        };
        TFE_DevGroupData form(nullptr, Context);
        form.Load(TEditMode::Edit, Object(5));
        QCOMPARE(form.ui->CB_UserProfile->currentText(), QStringLiteral("monitor"));
        QVERIFY(form.ui->BTN_UserProfile->isEnabled());
        form.BTN_UserProfileClick();
        // The second click, now on "None", must add nothing: the list still has the single entry
        // for profile 11.
        form.ui->CB_UserProfile->setCurrentIndex(0);
        form.BTN_UserProfileClick();
        QCOMPARE(opened, QStringList{QStringLiteral("11 Edit SNMP V3 User Profile.")});
    }

    // No identifier from the server, or an update that finds no row: the error box, nothing written or queued,
    // and the group object unchanged. A level-0 operator cannot save at all.
    void FailedSavesChangeNothing_data() { TAdminWorld::EngineRows(); }
    void FailedSavesChangeNothing() {
        QVERIFY(Start());
        // Acts as a server that refuses: it sets the error text and returns no id without calling
        // the write function, so no INSERT can take place.
        Context.WithNextID = [](std::int32_t, const std::function<bool(std::int32_t)>&, QString* Error) {
            *Error = QStringLiteral("the server gave no identifier");
            return std::optional<std::int32_t>();
        };
        const int rows = World->Count(QStringLiteral("Device"));
        {
            TFE_DevGroupData form(nullptr, Context);
            form.Load(TEditMode::New, Object(5));
            form.ui->EB_GrName->setText(QStringLiteral("Floor 3"));
            form.BTN_NewClick();
            QVERIFY(form.result() != int(QDialog::Accepted));
            QCOMPARE(World->Shown.size(), 1);
            QVERIFY2(World->Shown[0].startsWith(QLatin1String(" Error | The group could not be saved: ")),
                     qPrintable(World->Shown[0]));
            QCOMPARE(World->Count(QStringLiteral("Device")), rows);
        }
        // Cleared so that the size of 1 checked below counts the second failure only.
        World->Shown.clear();
        // The object is fetched while its row still exists. Deleting the row by SQL leaves the
        // object in memory, so the editor can be loaded on it and its update then finds no row.
        TManageObj* floor = Object(5);
        World->Exec(QStringLiteral("DELETE FROM Device WHERE DEVICE_ID=5"));
        {
            TFE_DevGroupData form(nullptr, Context);
            form.Load(TEditMode::Edit, floor);
            form.ui->EB_GrName->setText(QStringLiteral("Floor 9"));
            form.ui->cb_SNMPVersion->setCurrentIndex(0);
            form.BTN_NewClick();
            QVERIFY(form.result() != int(QDialog::Accepted));
            QCOMPARE(World->Shown.size(), 1);
            // The form held "Floor 9" and version index 0, which would be version 1. The object
            // must still show the values it had before the click.
            QCOMPARE(floor->Manage_Name, QStringLiteral("Floor 1"));
            QCOMPARE(floor->SNMPVersion, 3);
        }
        QVERIFY(World->Link->Spool().TakeAll().empty());

        // Builds the world anew, which brings back row 5 and the working id source, this time for
        // the level-0 operator.
        QVERIFY(Start(false));
        TFE_DevGroupData form(nullptr, Context);
        form.Load(TEditMode::Edit, Object(5));
        QVERIFY(!form.ui->BTN_OK->isEnabled());
        form.ui->EB_GrName->setText(QStringLiteral("Floor 8"));
        // A disabled button sends no click, so the handler is called directly to show that it
        // refuses the save by itself.
        form.BTN_NewClick();
        QCOMPARE(Column(5, "MANAGE_NAME").toString(), QStringLiteral("Floor 1"));
    }
};

KRO_WIDGET_TEST(UE_DevGroup3Test)

} // namespace
} // namespace kro::console

#include "UE_DevGroup3_test.moc"
