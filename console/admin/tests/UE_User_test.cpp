// The operator list and editor on each database engine: what a new operator needs, what the server is asked to
// store and how the SMTP password is stored, the refusals that keep an administrator, the one transaction of a save and
// the notices queued for the server.

#include "console/admin/UE_User.h"
#include "console/admin/UL_UserList.h"

#include "console/admin/tests/AdminFixture.h"
#include "console/data/UD_DMDevices.h"

#include "common/CU_Password.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_ManageRequests.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/ServerProcess.h"
#include "testing/SmtpSink.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

#include "ui_UE_User.h"
#include "ui_UL_UserList.h"

#include <memory>

namespace kro::console {
namespace {

using kro::test::DialogDriver;
using kro::test::SmtpSink;
using test::TAdminWorld;

// The general page of a new operator as a person fills it.
struct TNewOperator {
    // The defaults form a complete input that the editor accepts, with PW and PW02 equal. A
    // refusal case changes just the fields it is about, so the box it gets can only come from that
    // change.
    QString ID = QStringLiteral("newop");
    QString Name = QStringLiteral("New Operator");
    QString Phone = QStringLiteral("010-7777");
    QString PW = QStringLiteral("Str0ng pw");
    QString PW02 = QStringLiteral("Str0ng pw");
    // An index into the level box, which is also the stored PowerLevel: 0 is a plain user, 1 an
    // administrator.
    int Level = 0;
};

// Types into the widgets but does not press OK, so a test can still change single fields before
// the save. The password term is left alone and keeps the value the editor opened with.
void Fill(TFE_User& Form, const TNewOperator& Op) {
    Form.ui->EB_ID->setText(Op.ID);
    Form.ui->EB_Name->setText(Op.Name);
    Form.ui->EB_Phone->setText(Op.Phone);
    Form.ui->EB_PW->setText(Op.PW);
    Form.ui->EB_PW02->setText(Op.PW02);
    Form.ui->CB_UserLevel->setCurrentIndex(Op.Level);
}

// Takes the whole spool and keeps the account notices, in their order; messages with another code
// are dropped. A second call therefore sees just what was queued since the first, which the tests
// with several rounds rely on.
std::vector<TSpoolMsg> AccountNotices(TAdminWorld& World) {
    std::vector<TSpoolMsg> out;
    for (TSpoolMsg& m : World.Link->Spool().TakeAll()) {
        if (m.Code == cmdAccountChanged) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

// Each test has a _data slot that supplies one row per database engine, and Qt Test runs the test
// once for each row. A test first calls Start for its world, then sets World->OnExec, which plays
// the person at the dialog, and then calls the code that opens the dialog. That order matters: the
// dialog has come and gone by the time the call returns.
class UE_UserTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TAdminWorld> World;

    // A fresh world on the engine of the current row with one administrator logged in.
    TUserObj* Start() {
        // The engine comes from the current data row, so Start works only inside a running test
        // function.
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            // The callers check the pointer with QVERIFY, so an engine that gives no world fails
            // the test instead of crashing it.
            return nullptr;
        }
        // The administrator has key 1 and is the only account at this point, which is why the
        // tests expect counts of 1 until they add operators.
        TUserObj* admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel);
        World->LogInAs(admin);
        return admin;
    }

private Q_SLOTS:
    // Qt Test calls this after each row, also when a failed check left the test early, so no world
    // reaches the next engine.
    void cleanup() { World.reset(); }

    // An operator who is no administrator edits his own entry in the list's editor, the real KRO_Server storing
    // it: his name, phone, mail and description, never his ID, level or password term, and never another's row.
    // A description longer than its column is refused by the server with its "too long" reason and nothing stored.
    void UserEditsHisOwnEntryOnTheServer_data() { TAdminWorld::EngineRows(); }
    // Two databases are in play here: the world's own, which gives the console its operator list,
    // and the server process's, which the save must reach. The keys and IDs are the same in both,
    // so that key 2 means the same operator on either side.
    void UserEditsHisOwnEntryOnTheServer() {
        QFETCH(QString, engine);
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        TUserObj* user = World->AddOperator(2, QStringLiteral("user"), 0);
        kro::test::ServerProcess server(engine.toStdString());
        QVERIFY2(server.Ok(), qPrintable(server.Error()));
        QVERIFY(server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("pw of admin"), 1, {}}));
        QVERIFY(server.AddOperator({2, QStringLiteral("user"), QStringLiteral("pw of user"), 0, {}}));
        QVERIFY2(server.Start(), qPrintable(server.Error()));
        // Opens a new connection for each read, so it sees what the server process has committed
        // and not a state held by the test. A missing row comes back as "(no row)", which no
        // expected value equals, so a comparison fails with a readable text.
        const auto stored = [&server](const char* Column) {
            TKroDatabase db(server.Database());
            TKroQuery q(db);
            const bool read =
                q.Exec(QStringLiteral("SELECT %1 FROM Manager WHERE UserIDX = 2").arg(QLatin1String(Column))) &&
                q.Next();
            return read ? q.Value(0).toString() : QStringLiteral("(no row)");
        };
        // What a login reads stays as the server holds it: the editor sends it back unchanged.
        user->PWChangeDate = stored("PWChangeDate").toInt();
        user->PWChangeTerm = stored("PWChangeTerm").toInt();

        // The server is declared before the link, so the link is destroyed first when the function
        // ends, while the server object still exists.
        test::TConsoleSide side(server.MgmtPort());
        TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
        QVERIFY(link.Connect(true));
        QCOMPARE(link.Login(2, QStringLiteral("user"), QStringLiteral("pw of user")), QStringLiteral("Login OK"));
        // Sends the editor's save over the real link to the server process. The lambda refers to
        // the local link, so it may be called only while this function runs.
        World->Context.SaveAccount = [&link](const TAccountRequest& Request) { return link.SaveAccount(Request); };
        World->LogInAs(user);

        TFL_User list(nullptr, World->Context);
        list.show();
        list.FormShow();
        // The test does not rely on the list's sort order. There are two rows, so the other
        // operator's row is 1 - own.
        const int own = list.OperatorAt(0) == user ? 0 : 1;
        QCOMPARE(list.OperatorAt(own), user);
        int opened = 0;
        QString description;
        // Runs once for each editor that opens. A QVERIFY in here returns from the lambda alone,
        // not from the test; the failure is recorded all the same, and the test goes on after the
        // dialog.
        World->OnExec = [&](QDialog& Dialog) {
            // Counted before the checks, so an opened editor is counted even when one of them
            // fails.
            ++opened;
            auto& form = static_cast<TFE_User&>(Dialog);
            QVERIFY(!form.ui->EB_ID->isEnabled());
            QVERIFY(!form.ui->CB_UserLevel->isEnabled());
            QVERIFY(!form.ui->SE_PWChangeTerm->isEnabled());
            QVERIFY(!form.ui->CB_FromToday->isEnabled());
            QVERIFY(form.ui->EB_Name->isEnabled() && form.ui->EB_Phone->isEnabled());
            form.ui->EB_Name->setText(QStringLiteral("User Renamed"));
            form.ui->EB_Phone->setText(QStringLiteral("010-2222"));
            // The lambda holds description by reference, so each case below sets the text before
            // it opens the editor.
            form.ui->EB_Description->setPlainText(description);
            form.BTN_OKClick();
        };
        // Another's row: no editor.
        list.FocusRow(1 - own);
        // The disabled button is only half of the rule. The two handlers are called directly
        // afterwards and must refuse by themselves, which shows in opened staying 0.
        QVERIFY(!list.ui->BTN_Edit->isEnabled());
        list.BTN_EditClick();
        list.Tree_UserDblClick();
        QCOMPARE(opened, 0);

        list.FocusRow(own);
        QVERIFY(list.ui->BTN_Edit->isEnabled());
        // The description's column holds 100 characters, two bytes each in Hangul on the way: one more is refused
        // whole, by the server or before the frame would cut it.
        struct TCase {
            QString Description;
            bool Stored;
        };
        // The refused cases must come first: they expect the name to be still "user", and the
        // first stored case changes it to "User Renamed". The two stored cases use different text,
        // so the last one passes only if a second save really replaced the first.
        const TCase cases[] = {{QString(101, QLatin1Char('d')), false},
                               {QString(101, QChar(u'\uD55C')), false},
                               {QString(100, QChar(u'\uD55C')), true},
                               {QString(100, QLatin1Char('d')), true}};
        for (const TCase& c : cases) {
            World->Shown.clear();
            description = c.Description;
            const int before = opened;
            list.BTN_EditClick();
            // Exactly one more editor: a refused save neither opens a second one nor keeps the
            // next case from opening its own.
            QCOMPARE(opened, before + 1);
            if (!c.Stored) {
                // The whole list of boxes is compared, so a second message or a different one
                // fails too.
                QCOMPARE(World->Shown,
                         QStringList{QStringLiteral("Error|The operator could not be saved: The server "
                                                    "refused the change: a field is empty or too long.")});
                QVERIFY(stored("Descript") != description);
                // The server's row holds the name "user" and the console's account "user Name".
                // Both are checked, because a refused description must take the new name down with
                // it, in the database and in the list.
                QCOMPARE(stored("UserName"), QStringLiteral("user"));
                QCOMPARE(list.Model()->item(own, TFL_User::Col_Name)->text(), QStringLiteral("user Name"));
                continue;
            }
            QCOMPARE(World->Shown, QStringList());
            QCOMPARE(stored("UserName"), QStringLiteral("User Renamed"));
            QCOMPARE(stored("PhoneNo"), QStringLiteral("010-2222"));
            QCOMPARE(stored("Descript"), description);
            // The level is sent along with the rest of the row, so this makes sure that a user's
            // own save leaves it at 0.
            QCOMPARE(stored("PowerLevel").toInt(), 0);
            QCOMPARE(list.Model()->item(own, TFL_User::Col_Name)->text(), QStringLiteral("User Renamed"));
        }
        QVERIFY(server.Stop());
    }

    // A new operator is refused, with the box that says why, for every incomplete or taken input: the editor
    // stays open, nothing is written and nothing is sent. An account without a password could never log in.
    void NewOperatorRefusals_data() { TAdminWorld::EngineRows(); }
    void NewOperatorRefusals() {
        QVERIFY(Start() != nullptr);
        struct TCase {
            const char* Name;
            TNewOperator Input;
            QString Shown;
        };
        // Both boxes are emptied so that they agree; with only one empty, the box about different
        // passwords could come instead of the one tested here.
        TNewOperator noPw;
        noPw.PW = noPw.PW02 = QString();
        TNewOperator differ;
        // Differs from PW only in the case of two letters, so the comparison has to be
        // case-sensitive.
        differ.PW02 = QStringLiteral("Str0ng PW");
        TNewOperator noName;
        // Blanks alone must count as no name.
        noName.Name = QStringLiteral("  ");
        TNewOperator noID;
        // Name and ID are both missing, yet one box is expected: the message about the ID takes
        // the place of the one about the name.
        noID.ID = QString();
        noID.Name = QString();
        TNewOperator taken;
        // The listed account is "admin". To be refused as taken, the input has to lose its blanks
        // and be compared without regard to case; the box then shows it trimmed but in the typed
        // case, as (ADMIN).
        taken.ID = QStringLiteral(" ADMIN ");
        const std::vector<TCase> cases{
            {"no password", noPw, QStringLiteral("Error|Please, Input Password.")},
            {"repetition differs", differ, QStringLiteral("|Password is different")},
            {"no name", noName, QStringLiteral("Error|Please, Input Name.")},
            {"no ID replaces no name", noID, QStringLiteral("Error|Please, Input ID.")},
            {"ID taken in another case", taken, QStringLiteral("Error|ID (ADMIN) is already registered.")},
        };
        for (const TCase& c : cases) {
            World->Shown.clear();
            bool stayedOpen = false;
            World->OnExec = [&](QDialog& Dialog) {
                auto& form = static_cast<TFE_User&>(Dialog);
                Fill(form, c.Input);
                form.ui->BTN_OK->click();
                // Read right after the click: an accepted save would already have set the result,
                // so any other value means the editor did not close with OK.
                stayedOpen = form.result() != QDialog::Accepted;
            };
            // The lambda leaves the dialog without accepting it, so it ends as cancelled and no
            // account is returned.
            QCOMPARE(NewManager(nullptr, World->Context), nullptr);
            QVERIFY2(stayedOpen, c.Name);
            QCOMPARE(World->Shown, QStringList{c.Shown});
            // One row in each table and one account in the list are the administrator's from
            // Start; anything more would be left over from the refused input.
            QCOMPARE(World->Count(QStringLiteral("Manager")), 1);
            QCOMPARE(World->Count(QStringLiteral("Manager2")), 1);
            QCOMPARE(World->Side.Users().GetCount(), 1);
            QVERIFY2(AccountNotices(*World).empty(), c.Name);
        }
    }

    // A new operator: his password stored only as a hash that verifies, his rows written, his account listed,
    // and request 1040 queued with kind 10 at offset 32 and his key at 36.
    void NewOperatorStoredAsHash_data() { TAdminWorld::EngineRows(); }
    void NewOperatorStoredAsHash() {
        QVERIFY(Start() != nullptr);
        // Has to be set before the editor opens, because a new operator's term starts from this
        // option. The 45 is then followed through the box, the request and the stored row.
        World->Side.Options().PWChangeTerm = 45;
        // The next key the world hands out. A value this far from the administrator's 1 makes it
        // plain that the 70 checked below is the new operator's key.
        World->NextKey = 70;
        World->OnExec = [&](QDialog& Dialog) {
            auto& form = static_cast<TFE_User&>(Dialog);
            QCOMPARE(form.windowTitle(), QStringLiteral("Add Manager"));
            QCOMPARE(form.La_Title->text(), QStringLiteral("New KRO Manager Registration."));
            // The second page is closed for an operator who is not stored yet; the editor of a
            // stored one opens it, as the SMTP password test checks.
            QVERIFY(!form.ui->cxPageControl1->isTabEnabled(1));
            QCOMPARE(form.ui->CB_UserLevel->currentIndex(), 0);
            QCOMPARE(form.ui->SE_PWChangeTerm->value(), 45);
            Fill(form, TNewOperator{});
            // Has to follow Fill, which sets the level back to 0.
            form.ui->CB_UserLevel->setCurrentIndex(1);
            form.ui->BTN_OK->click();
        };
        TUserObj* made = NewManager(nullptr, World->Context);
        QVERIFY(made != nullptr);
        QCOMPARE(made->UserKey, 70);
        QVERIFY(made->IsAdmin());
        QCOMPARE(World->Side.Users().FindByUserKey(70), made);
        // The administrator from Start and the new one: the count must follow when an account is
        // added, since the rule about the only administrator depends on how many there are.
        QCOMPARE(World->Side.Users().AdminCount, 2);
        QVERIFY(made->PW().isEmpty()); // the console keeps no other operator's password
        // The server is asked for the row; the console writes none of it.
        QCOMPARE(World->AccountRequests.size(), 1u);
        const TAccountRequest& asked = World->AccountRequests[0];
        QCOMPARE(asked.Kind, arkAdd);
        QCOMPARE(asked.Key, 70u);
        QCOMPARE(asked.UserID, QStringLiteral("newop"));
        // The request carries the password as typed; the hash appears only in the stored row,
        // checked below.
        QCOMPARE(asked.Password, QStringLiteral("Str0ng pw"));
        QCOMPARE(asked.PowerLevel, 1);
        QCOMPARE(asked.PWChangeTerm, 45);

        const QString stored = World->Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 70")).toString();
        // The prefix shows the kind of hash. The two checks after it show that it belongs to this
        // password: the right one verifies, and one with two letters in another case does not.
        QVERIFY2(stored.startsWith(QLatin1String("$argon2id$")), qPrintable(stored));
        QVERIFY(VerifyPasswordHash(stored, QStringLiteral("Str0ng pw")));
        QVERIFY(!VerifyPasswordHash(stored, QStringLiteral("Str0ng PW")));
        // IDKey is the ID in upper case, so newop gives NEWOP. It lets IDs that differ only in
        // case count as the same.
        QCOMPARE(World->Scalar(QStringLiteral("SELECT IDKey FROM Manager WHERE UserIDX = 70")).toString(),
                 QStringLiteral("NEWOP"));
        QCOMPARE(World->Scalar(QStringLiteral("SELECT PowerLevel FROM Manager WHERE UserIDX = 70")).toInt(), 1);
        QCOMPARE(World->Scalar(QStringLiteral("SELECT PWChangeTerm FROM Manager WHERE UserIDX = 70")).toInt(), 45);
        QCOMPARE(World->Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager2 WHERE UserIDX = 70")).toInt(), 1);

        const std::vector<TSpoolMsg> notices = AccountNotices(*World);
        QCOMPARE(notices.size(), 1u);
        // Builds the frame from the spooled message to check the bytes the server would read:
        // Value8 lands at offset 32 as the kind, Value12 at offset 36 as the key, so here 10 and
        // 70.
        const TMgmtPacket frame = MakeStandardRequest(notices[0].Code, notices[0].Value8, notices[0].Value12,
                                                      notices[0].Value16, notices[0].Text);
        QCOMPARE(frame.Code(), cmdAccountChanged);
        QCOMPARE(frame.I32(32), 10);
        QCOMPARE(frame.I32(36), 70);
        QCOMPARE(frame.Text(), QStringLiteral("Add"));
    }

    // The one administrator can neither lower his level nor delete himself; a second administrator lifts both.
    void OnlyAdministratorIsKept_data() { TAdminWorld::EngineRows(); }
    void OnlyAdministratorIsKept() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        World->AddOperator(2, QStringLiteral("user"), 0);
        // The order of the rounds matters. The first needs a site with a single administrator; the
        // second adds another and then really lowers the first one, after which the refusal could
        // no longer be tested on him.
        for (const bool second : {false, true}) {
            if (second) {
                World->AddOperator(3, QStringLiteral("admin2"), kAdminLevel);
            }
            // Starts as true, so the first round, which expects false, passes only if the editor
            // opened and had the box disabled.
            bool levelEnabled = true;
            World->OnExec = [&](QDialog& Dialog) {
                auto& form = static_cast<TFE_User&>(Dialog);
                levelEnabled = form.ui->CB_UserLevel->isEnabled();
                // Even when the box is forced, the save refuses to leave the site without an administrator.
                form.ui->CB_UserLevel->setEnabled(true);
                form.ui->CB_UserLevel->setCurrentIndex(0);
                form.ui->BTN_OK->click();
            };
            World->Shown.clear();
            // EditManager gives the operator's key after a save and -1 when nothing was saved, so
            // the first round ends with -1 and the second with 1.
            const int key = EditManager(nullptr, World->Context, admin, true);
            QCOMPARE(levelEnabled, second);
            // No box when the save goes through, exactly one when it is refused; on failure the
            // texts of the boxes are printed.
            QVERIFY2(World->Shown.size() == (second ? 0 : 1), qPrintable(World->Shown.join('\n')));
            if (!second) {
                QCOMPARE(key, -1);
                QCOMPARE(World->Shown,
                         QStringList{QStringLiteral("Error|The only administrator cannot lower his level.")});
                // The account object and the row are both checked, as a refused save may change
                // neither.
                QVERIFY(admin->IsAdmin());
                QCOMPARE(World->Scalar(QStringLiteral("SELECT PowerLevel FROM Manager WHERE UserIDX = 1")).toInt(), 1);

                TFL_User list(nullptr, World->Context);
                list.FormShow();
                QCOMPARE(list.Model()->rowCount(), 2);
                // On his own row the only administrator may change his password but not delete
                // himself; on the other operator's row it is the other way round.
                for (int row = 0; row < 2; ++row) {
                    list.FocusRow(row);
                    const bool self = list.FocusedOperator() == admin;
                    QCOMPARE(list.ui->BTN_Delete->isEnabled(), !self);
                    QCOMPARE(list.ui->BTN_ChangePW->isEnabled(), self);
                }
                // A forced click on himself changes nothing.
                list.FocusRow(list.OperatorAt(0) == admin ? 0 : 1);
                QCOMPARE(list.FocusedOperator(), admin);
                World->Shown.clear();
                // Calls the handler past the disabled button, so the refusal has to come from the
                // handler itself. The count of 2 afterwards shows that both operators are still
                // stored.
                list.BTN_DeleteClick();
                QCOMPARE(World->Shown, QStringList{QStringLiteral("Error|The only administrator cannot be deleted.")});
                QCOMPARE(World->Count(QStringLiteral("Manager")), 2);
            } else {
                QCOMPARE(key, 1);
                QVERIFY(!admin->IsAdmin());
                QCOMPARE(World->Scalar(QStringLiteral("SELECT PowerLevel FROM Manager WHERE UserIDX = 1")).toInt(), 0);
            }
            // Empties the spool, so that no notice of this round is left for the next.
            AccountNotices(*World);
        }
    }

    // A phone change rewrites SMS1 and SMS2 of exactly the devices that name the operator manager 1 or 2, and
    // queues request 1040 kind 20.
    void PhoneChangeRewritesManagedDevices_data() { TAdminWorld::EngineRows(); }
    void PhoneChangeRewritesManagedDevices() {
        QVERIFY(Start() != nullptr);
        TUserObj* user = World->AddOperator(5, QStringLiteral("field"), 0, QStringLiteral("old-5"));
        struct TDevice {
            int ID;
            int Manager1;
            int Manager2;
        };
        // Operator 5 as first manager only, as second only, as both and as neither. Device 1002,
        // for example, must end with SMS1 "old" and SMS2 "010-5555", and 1004 must keep "old" in
        // both.
        const std::vector<TDevice> devices{{1001, 5, 9}, {1002, 9, 5}, {1003, 5, 5}, {1004, 9, 9}};
        for (const TDevice& d : devices) {
            // Both numbers start as "old", which is not the operator's former phone "old-5". A
            // rewrite that looked for the former phone would find nothing, so the devices have to
            // be found by the manager's key.
            QVERIFY(World->Exec(
                QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, "
                               "DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, Manager1, SMS1, Manager2, SMS2) VALUES "
                               "(:pID, 'sw', 0, 0, 0, 1, 0, '10.0.0.1', 0, 0, :pM1, 'old', :pM2, 'old')"),
                {{QStringLiteral("pID"), d.ID},
                 {QStringLiteral("pM1"), d.Manager1},
                 {QStringLiteral("pM2"), d.Manager2}}));
        }
        World->OnExec = [&](QDialog& Dialog) {
            auto& form = static_cast<TFE_User&>(Dialog);
            // The blanks around the number must be gone in the account, in the devices and in the
            // operator's row, all compared with "010-5555" below.
            form.ui->EB_Phone->setText(QStringLiteral(" 010-5555 "));
            form.ui->BTN_OK->click();
        };
        QCOMPARE(EditManager(nullptr, World->Context, user, false), 5);
        QCOMPARE(user->PhoneNo, QStringLiteral("010-5555"));
        for (const TDevice& d : devices) {
            const QString sms1 =
                World->Scalar(QStringLiteral("SELECT SMS1 FROM Device WHERE DEVICE_ID = %1").arg(d.ID)).toString();
            const QString sms2 =
                World->Scalar(QStringLiteral("SELECT SMS2 FROM Device WHERE DEVICE_ID = %1").arg(d.ID)).toString();
            // Each column follows its own manager column: a device that names the operator only
            // once gets the new phone only on that side.
            QCOMPARE(sms1, d.Manager1 == 5 ? QStringLiteral("010-5555") : QStringLiteral("old"));
            QCOMPARE(sms2, d.Manager2 == 5 ? QStringLiteral("010-5555") : QStringLiteral("old"));
        }
        QCOMPARE(World->Scalar(QStringLiteral("SELECT PhoneNo FROM Manager WHERE UserIDX = 5")).toString(),
                 QStringLiteral("010-5555"));
        const std::vector<TSpoolMsg> notices = AccountNotices(*World);
        // One notice for the whole save, however many devices it rewrote; here three of the four
        // changed.
        QCOMPARE(notices.size(), 1u);
        QCOMPARE(notices[0].Value8, static_cast<int>(ckEdit));
        QCOMPARE(notices[0].Value12, 5);
        QCOMPARE(notices[0].Text, QStringLiteral("Edited"));
    }

    // A save the server refuses leaves nothing of it: the server's reason is shown, the editor stays open, the
    // operator object keeps his values, no mail row or device phone is written and no notice is queued.
    void FailedSaveWritesNothing_data() { TAdminWorld::EngineRows(); }
    void FailedSaveWritesNothing() {
        struct TCase {
            const char* Name;
            std::int32_t Outcome;
            bool New;
        };
        // Two refusals by the server and, as -1, a request that got no answer at all. The editor
        // must treat all three as not stored.
        const std::vector<TCase> cases{{"new operator, not stored", arrNotStored, true},
                                       {"edit, not allowed", arrNotAllowed, false},
                                       {"edit, no answer", -1, false}};
        for (const TCase& c : cases) {
            QVERIFY(Start() != nullptr);
            TUserObj* user = World->AddOperator(5, QStringLiteral("field"), 0, QStringLiteral("old-5"));
            // Set before the editor opens, because the answer is given while OK is being handled.
            World->AccountOutcome = c.Outcome;
            bool stayedOpen = false;
            World->OnExec = [&](QDialog& Dialog) {
                auto& form = static_cast<TFE_User&>(Dialog);
                if (c.New) {
                    Fill(form, TNewOperator{});
                } else {
                    form.ui->EB_Name->setText(QStringLiteral("Renamed"));
                    form.ui->EB_Phone->setText(QStringLiteral("new-5"));
                }
                form.ui->BTN_OK->click();
                stayedOpen = form.result() != QDialog::Accepted;
            };
            if (c.New) {
                QCOMPARE(NewManager(nullptr, World->Context), nullptr);
            } else {
                QCOMPARE(EditManager(nullptr, World->Context, user, false), -1);
            }
            QVERIFY2(stayedOpen, c.Name);
            // The request was made exactly once: the input itself passed the editor's checks, and
            // a refusal is not followed by another try.
            QCOMPARE(World->AccountRequests.size(), 1u);
            QCOMPARE(World->Shown.size(), 1);
            // The reason is taken from AccountResultText and not written out, so the test fixes
            // that the server's outcome reaches the box, whatever its wording.
            QCOMPARE(World->Shown[0],
                     QStringLiteral("Error|The operator could not be saved: ") + AccountResultText(c.Outcome));
            // The administrator and operator 5. For the new operator, a third row would mean that
            // part of the refused save was written.
            QCOMPARE(World->Count(QStringLiteral("Manager")), 2);
            QCOMPARE(World->Count(QStringLiteral("Manager2")), 2);
            // The object may take the typed values only after the server has stored them;
            // otherwise the list would show a name and phone that the database does not have.
            QCOMPARE(user->UserName, QStringLiteral("field Name"));
            QCOMPARE(user->PhoneNo, QStringLiteral("old-5"));
            QCOMPARE(World->Side.Users().GetCount(), 2);
            QVERIFY2(AccountNotices(*World).empty(), c.Name);
            // Ends this world before Start makes the next one. Without it, the assignment in Start
            // would build the new world while the old one still exists.
            World.reset();
        }
    }

    // The SMTP password is stored sealed with the site key and never shown again: the box is empty when the
    // editor opens, a save without typing keeps the stored one, the test mail uses it.
    void SmtpPasswordSealedNeverShown_data() { TAdminWorld::EngineRows(); }
    void SmtpPasswordSealedNeverShown() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        const QString secret = QStringLiteral("smtp s3cret");
        // The first editor types the password and saves it. Authentication type 1 is the one that
        // needs an account and password, as the test of missing settings below shows.
        World->OnExec = [&](QDialog& Dialog) {
            auto& form = static_cast<TFE_User&>(Dialog);
            QVERIFY(form.ui->cxPageControl1->isTabEnabled(1));
            form.ui->cb_DeviceAlarm->setChecked(true);
            form.ui->EB_SMTPServer->setText(QStringLiteral("smtp.site"));
            form.ui->cb_AuthenticationType->setCurrentIndex(1);
            form.ui->EB_Account->setText(QStringLiteral("alerts"));
            form.ui->EB_Password->setText(secret);
            form.ui->BTN_OK->click();
        };
        QCOMPARE(EditManager(nullptr, World->Context, admin, true), 1);
        const QString stored =
            World->Scalar(QStringLiteral("SELECT MailPassword FROM Manager2 WHERE UserIDX = 1")).toString();
        // Three checks belong together: the text has the sealed form, does not contain the
        // password, and opens to the password again. The first two alone would also pass for a
        // value nobody could use.
        QVERIFY2(stored.startsWith(QLatin1String("enc:1:")), qPrintable(stored));
        QVERIFY(!stored.contains(secret));
        QCOMPARE(OpenSecret(*World->Sessions, stored), secret);

        // The first round saves with the password box left empty, which must keep the stored
        // password. The second opens the editor again after that save, so its test mail would fail
        // the comparison if the first round had emptied it.
        for (int round = 0; round < 2; ++round) {
            World->MailTests.clear();
            World->OnExec = [&](QDialog& Dialog) {
                auto& form = static_cast<TFE_User&>(Dialog);
                // The editor tells that a password is stored by this flag alone, since the box
                // stays empty.
                QVERIFY(form.HasStoredMailPassword());
                QVERIFY(form.eMailsend());
                QCOMPARE(form.ui->EB_Account->text(), QStringLiteral("alerts"));
                // Goes through all line edits of the form, so the password may not turn up in a
                // box meant for something else either.
                for (QLineEdit* box : form.findChildren<QLineEdit*>()) {
                    QVERIFY2(!box->text().contains(secret), qPrintable(box->objectName()));
                }
                // Even with the password made visible there is nothing to show: the stored one is
                // not loaded into the box.
                form.ui->CB_ShowPassword->setChecked(true);
                QVERIFY(form.ui->EB_Password->text().isEmpty());
                // A tab widget hides the pages that are not current, so the mail page has to be
                // selected before its button can count as visible.
                form.ui->cxPageControl1->setCurrentIndex(1);
                QVERIFY(form.ui->BTN_Test->isVisibleTo(&form));
                // Pressed with an empty password box, so the settings handed to the test mail must
                // take the stored password.
                form.ui->BTN_Test->click();
                if (round == 0) {
                    form.ui->BTN_OK->click();
                } else {
                    kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_User"));
                    form.reject();
                }
            };
            // Really shows the form before the script runs, for the visibility check and the
            // picture. It looks up World->OnExec when it is called and gives back the dialog's own
            // result, accepted in the first round and rejected in the second.
            World->Context.Exec = [&](QDialog& Dialog) {
                Dialog.show();
                World->OnExec(Dialog);
                return Dialog.result();
            };
            EditManager(nullptr, World->Context, admin, true);
            QCOMPARE(World->MailTests.size(), 1);
            QCOMPARE(TMailTestSettings(World->MailTests[0]).Password(), secret);
            // Compares the opened password and not the sealed text, so a save is free to seal it
            // anew.
            QCOMPARE(
                OpenSecret(
                    *World->Sessions,
                    World->Scalar(QStringLiteral("SELECT MailPassword FROM Manager2 WHERE UserIDX = 1")).toString()),
                secret);
        }
    }

    // The test mail refuses incomplete settings and names what is missing.
    void MailTestNamesMissingSettings_data() { TAdminWorld::EngineRows(); }
    void MailTestNamesMissingSettings() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        struct TCase {
            int Auth;
            QString From;
            QString Server;
            QString Missing; // empty: the test mail goes out
        };
        // The first two cases differ only in the authentication type: with no account, type 1 is
        // refused and type 0 goes out. In the third, sender and server are both empty and are
        // named together in one box.
        const std::vector<TCase> cases{
            {1, QStringLiteral("a@b"), QStringLiteral("smtp"), QStringLiteral("Account/Password")},
            {0, QStringLiteral("a@b"), QStringLiteral("smtp"), QString()},
            {0, QString(), QString(), QStringLiteral("FROM/Server")},
        };
        for (const TCase& c : cases) {
            World->Shown.clear();
            World->MailTests.clear();
            World->OnExec = [&](QDialog& Dialog) {
                auto& form = static_cast<TFE_User&>(Dialog);
                form.ui->EB_eMail_From->setText(c.From);
                form.ui->EB_SMTPServer->setText(c.Server);
                form.ui->cb_AuthenticationType->setCurrentIndex(c.Auth);
                form.ui->EB_Account->clear();
                // The editor is left without OK, so nothing typed here is stored and each case
                // starts from the same row.
                form.BTN_TestClick();
            };
            EditManager(nullptr, World->Context, admin, true);
            if (c.Missing.isEmpty()) {
                QVERIFY(World->Shown.isEmpty());
                QCOMPARE(World->MailTests.size(), 1);
            } else {
                QCOMPARE(World->Shown, QStringList{QStringLiteral("Mail Test|Invalid setting data.\r   (") + c.Missing +
                                                   QStringLiteral(")")});
                QVERIFY(World->MailTests.isEmpty());
            }
        }
    }

    // The test mail through the real dialog library, from the editor's own button, to a real SMTP server: the
    // settings arrive whole (the sink gets the mail with the operator's login), and the typed password shows in no
    // box of either dialog and in no log line.
    void MailTestThroughTheLibrary_data() { TAdminWorld::EngineRows(); }
    void MailTestThroughTheLibrary() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        SmtpSink sink(SmtpSink::Mode::Plain);
        QVERIFY2(sink.Start(), qPrintable(sink.Error()));
        // Has to be set before the test button is pressed, which is what brings up the library's
        // dialog.
        SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
        // The console's own binding, as the program has it.
        World->Context.MailSendTest = nullptr;
        const QString secret = QString::fromLatin1(SmtpSink::Password);

        // Lines of the form "objectName=text", from both dialogs. The name in front lets the check
        // at the end tell the password box itself from every other widget.
        QStringList shownTexts;
        const auto collect = [&shownTexts](QWidget* Window) {
            // QLineEdit::text gives the real text even where the box paints dots, so a password
            // hidden only by its display would still be found.
            for (QLineEdit* box : Window->findChildren<QLineEdit*>()) {
                shownTexts << box->objectName() + QLatin1Char('=') + box->text();
            }
            for (QPlainTextEdit* memo : Window->findChildren<QPlainTextEdit*>()) {
                shownTexts << memo->objectName() + QLatin1Char('=') + memo->toPlainText();
            }
            for (QLabel* label : Window->findChildren<QLabel*>()) {
                shownTexts << label->objectName() + QLatin1Char('=') + label->text();
            }
        };
        DialogDriver boxes({});
        // The steps run in this order: the texts have to be read before the button starts the
        // sending, and the box that reports the result comes last.
        std::vector<DialogDriver::Step> steps{
            DialogDriver::Inspect("FM_SendMailTest", collect),
            DialogDriver::Click("FM_SendMailTest", "cxButton1"),
            boxes.Answer(mrOk),
        };
        World->OnExec = [&](QDialog& Dialog) {
            auto& form = static_cast<TFE_User&>(Dialog);
            form.ui->cxPageControl1->setCurrentIndex(1);
            form.ui->EB_eMail_From->setText(QStringLiteral("kro@example.com"));
            form.ui->EB_eMail_To->setText(QStringLiteral("ops@example.com"));
            form.ui->EB_SMTPServer->setText(sink.Host());
            form.ui->SE_SMTPPort->setValue(sink.Port());
            form.ui->cb_AuthenticationType->setCurrentIndex(1);
            form.ui->EB_Account->setText(QString::fromLatin1(SmtpSink::User));
            form.ui->EB_Password->setText(secret);
            // Has to exist before the click, because the dialogs are worked through while the
            // click is still being handled. That is also why Finished can be checked right after
            // it.
            DialogDriver driver(steps);
            form.ui->BTN_Test->click();
            QVERIFY(driver.Finished());
            // The editor is read after the test mail, so a password that the test had copied into
            // one of its boxes would show. It is then rejected, and none of these settings are
            // stored.
            collect(&form);
            form.reject();
        };
        EditManager(nullptr, World->Context, admin, true);
        QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("Mail Send Test| Mail test successful!")});
        // Waits up to ten seconds for the mail to be complete at the sink; the login and recipient
        // are read only after that.
        QVERIFY(sink.WaitForMails(1, 10000));
        QCOMPARE(sink.Mails()[0].AuthUser, QString::fromLatin1(SmtpSink::User));
        QCOMPARE(sink.Mails()[0].Recipients, QStringList{QStringLiteral("ops@example.com")});
        // Without this line the check below could pass for want of any text. It shows that the
        // settings were displayed and read, with the password replaced by asterisks.
        QVERIFY(shownTexts.join(QLatin1Char('\n')).contains(QLatin1String("Password=******")));
        for (const QString& text : shownTexts) {
            // The editor's own EB_Password box is the one exception, since the password was typed
            // there and its text is read back unmasked.
            QVERIFY2(!text.contains(secret) || text.startsWith(QLatin1String("EB_Password=")), qPrintable(text));
        }
        // Searches all files in the log's directory, not only the current log. The password is
        // looked for as UTF-8 bytes, because the files are read raw.
        QDirIterator logs(QFileInfo(ExceptionLogFileName()).absolutePath(), QDir::Files);
        while (logs.hasNext()) {
            QFile file(logs.next());
            if (file.open(QIODevice::ReadOnly)) {
                QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
            }
        }
    }

    // An operator without rights sees the list and changes his own password only; an administrator deletes an
    // operator (his account and line, request 1040 kind 30, on which the server deletes the rows) after Yes, and
    // No changes nothing.
    void ListRightsAndDelete_data() { TAdminWorld::EngineRows(); }
    void ListRightsAndDelete() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        TUserObj* user = World->AddOperator(2, QStringLiteral("user"), 0);
        {
            // The list is made after the login and ends with this block, so its rights are those
            // of the plain user; the administrator gets a list of his own below.
            World->LogInAs(user);
            TFL_User list(nullptr, World->Context);
            list.FormShow();
            QCOMPARE(list.Model()->rowCount(), 2);
            // His own row he edits and changes the password of; the administrator's neither.
            for (int row = 0; row < 2; ++row) {
                list.FocusRow(row);
                QVERIFY(!list.ui->BTN_New->isEnabled());
                QCOMPARE(list.ui->BTN_Edit->isEnabled(), list.FocusedOperator() == user);
                QVERIFY(!list.ui->BTN_Delete->isEnabled());
                QCOMPARE(list.ui->BTN_ChangePW->isEnabled(), list.FocusedOperator() == user);
            }
        }
        World->LogInAs(admin);
        TFL_User list(nullptr, World->Context);
        list.show();
        list.SetTitle(list.windowTitle());
        list.SetComment(QStringLiteral("We will add, delete and correct KRO User."));
        list.FormShow();
        QCOMPARE(list.Model()->item(0, TFL_User::Col_Level)->text(), QStringLiteral("Admin"));
        QCOMPARE(list.Model()->item(1, TFL_User::Col_Level)->text(), QStringLiteral("User"));
        QCOMPARE(list.Model()->item(1, TFL_User::Col_Mail)->text(), QStringLiteral("user@to"));
        kro::test::SaveWidgetShot(list, QStringLiteral("Dialog_FL_User"));
        list.FocusRow(1);
        QVERIFY(list.ui->BTN_Delete->isEnabled());
        // No comes first, because Yes removes the account and would leave nothing to refuse.
        for (const bool yes : {false, true}) {
            // The question is the same for both answers, which shows that even the refused round
            // got as far as asking.
            QCOMPARE(World->AskedWhile(yes, [&] { list.BTN_DeleteClick(); }),
                     QStringList{QStringLiteral("Delete ?|Do you want to Delete User ?\r\r[user] user Name")});
            // The rows are the server's to delete once it has the notice: the consoles' account may not.
            QCOMPARE(World->Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager WHERE UserIDX = 2")).toInt(), 1);
            QCOMPARE(World->Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager2 WHERE UserIDX = 2")).toInt(), 1);
            // After Yes the line and the account go at once, without waiting for the server, while
            // the two rows counted above are still there.
            QCOMPARE(list.Model()->rowCount(), yes ? 1 : 2);
            QCOMPARE(World->Side.Users().FindByUserKey(2) != nullptr, !yes);
            // Takes the notices of this round out of the spool: none after No, exactly one after
            // Yes.
            const std::vector<TSpoolMsg> notices = AccountNotices(*World);
            QCOMPARE(notices.size(), yes ? 1u : 0u);
            if (yes) {
                QCOMPARE(notices[0].Value8, static_cast<int>(ckDelete));
                QCOMPARE(notices[0].Value12, 2);
            }
        }
    }
};

KRO_WIDGET_TEST(UE_UserTest)

} // namespace
} // namespace kro::console

#include "UE_User_test.moc"
