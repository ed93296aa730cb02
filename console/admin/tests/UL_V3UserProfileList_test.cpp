// The SNMPv3 profile list on each database engine: who may change what, the delete against the server's own
// sessions (the row first, then the notice that makes the server drop the profile), and the real KRO_Server
// refusing the administration commands from an operator without rights.

#include "console/admin/UL_V3UserProfileList.h"

#include "console/admin/tests/AdminFixture.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "server/U_KROServer.h"
#include "server/U_UserAccount.h"
#include "testing/ServerProcess.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QUuid>

#include "ui_UL_V3UserProfileList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kro::console {
namespace {

using test::TAdminWorld;

// Drives the profile list form through its slots and compares three places after each step: the
// SNMPUserProfile table, the in-memory device list and the form's item model. Start seeds table
// and device list from the same records, so a test begins with both in agreement. Lambdas take the
// place of the editors, while questions and errors are read back as text from the world. What the
// form queues stays in the link's spool until a test takes or flushes it. The last test needs
// neither world nor form: it talks to a separate server process over a socket.
TSNMPUserProfile Profile(int Index, const QString& Name, std::uint8_t Auth, std::uint8_t Encr) {
    TSNMPUserProfile p{};
    p.ProfileIDX = Index;
    WriteCp949Field(p.UserName, sizeof p.UserName, Name);
    p.AuthProtocol = Auth;
    p.EncrAlgorithm = Encr;
    return p;
}

// World is the only state the tests share. It is null until Start has built it and again after
// cleanup, so no rows, log-in or queued message pass from one engine's run to the next.
class UL_V3UserProfileListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TAdminWorld> World;

    // A world with two profiles in the table and in the device list, and two operators; the administrator
    // logged in unless told.
    TUserObj* Start(bool Admin = true) {
        // Without a world Start returns null, and callers wrap it in QVERIFY so that a test ends
        // here instead of dereferencing World later.
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            return nullptr;
        }
        TUserObj* admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel);
        TUserObj* user = World->AddOperator(2, QStringLiteral("user"), 0);
        // The bytes are chosen to give different texts in each row: 11 shows HMAC-MD5 and AES, 12
        // shows HMAC-SHA and 3DES.
        for (const TSNMPUserProfile& p :
             {Profile(11, QStringLiteral("monitor"), 1, 2), Profile(12, QStringLiteral("ops"), 2, 3)}) {
            // The record keeps the name as CP949 bytes in a fixed field, so it is decoded to a
            // QString again before it is bound.
            World->Exec(
                QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, EncrAlgorithm) "
                               "VALUES (:pIDX, :pName, :pAuth, :pEncr)"),
                {{QStringLiteral("pIDX"), static_cast<int>(p.ProfileIDX)},
                 {QStringLiteral("pName"), ReadCp949Field(p.UserName, sizeof p.UserName)},
                 {QStringLiteral("pAuth"), p.AuthProtocol},
                 {QStringLiteral("pEncr"), p.EncrAlgorithm}});
            // The form fills its rows from this list and not from the table, so a profile missing
            // here would not be shown even though its row exists.
            World->Devices.AddProfile(p);
        }
        TUserObj* in = Admin ? admin : user;
        World->LogInAs(in);
        return in;
    }

    // Counts in the database itself, independent of what the form or the device list still holds.
    int ProfileRows() { return World->Count(QStringLiteral("SNMPUserProfile")); }

private Q_SLOTS:
    // Qt Test runs this after each data row, also when a failed check left the test early; a form
    // local to the test is already gone by then.
    void cleanup() { World.reset(); }

    // Everybody sees the profiles with their names; only an administrator gets New, Edit and Delete. With no
    // operators listed the list stays empty.
    void ButtonsFollowTheLevel_data() { TAdminWorld::EngineRows(); }
    void ButtonsFollowTheLevel() {
        struct TCase {
            const char* Name;
            bool Admin;
            bool NoOperators;
            int Rows;
            bool Enabled;
        };
        // The third case logs in as administrator first, so its disabled buttons come from the
        // missing operators and not from the level.
        const std::vector<TCase> cases{{"administrator", true, false, 2, true},
                                       {"level 0", false, false, 2, false},
                                       {"no operators", true, true, 0, false}};
        for (const TCase& c : cases) {
            QVERIFY(Start(c.Admin) != nullptr);
            // The log-in is cleared before the operators are, so that it never refers to an entry
            // that has been removed.
            if (c.NoOperators) {
                World->Side.Users().SetLogInUser(nullptr);
                World->Side.Users().Clear();
            }
            auto owned = std::make_unique<TFL_V3UserProfileList>(nullptr, World->Context);
            TFL_V3UserProfileList& list = *owned;
            list.FormShow();
            QCOMPARE(list.Model()->rowCount(), c.Rows);
            // A row is focused first, so for level 0 a disabled Edit or Delete cannot be put down
            // to nothing being selected.
            list.FocusRow(0);
            QVERIFY2(list.ui->BTN_New->isEnabled() == c.Enabled, c.Name);
            QVERIFY2(list.ui->BTN_Edit->isEnabled() == c.Enabled, c.Name);
            QVERIFY2(list.ui->BTN_Delete->isEnabled() == c.Enabled, c.Name);
            if (c.Rows > 0) {
                QCOMPARE(list.Model()->item(1, TFL_V3UserProfileList::Col_Name)->text(), QStringLiteral("ops"));
                QCOMPARE(list.Model()->item(0, TFL_V3UserProfileList::Col_AuthProtocol)->text(),
                         QStringLiteral("HMAC-MD5"));
                QCOMPARE(list.Model()->item(1, TFL_V3UserProfileList::Col_EncrAlgorithm)->text(),
                         QStringLiteral("3DES"));
            }
            if (!c.Enabled) {
                // A forced click does nothing either.
                int calls = 0;
                list.NewProfile = [&](QWidget*) { return ++calls; };
                list.EditProfile = [&](QWidget*, int) { return ++calls > 0; };
                // The slots are called directly, which bypasses the disabled buttons and shows
                // that each slot checks the rights itself.
                list.BTN_NewClick();
                list.BTN_EditClick();
                list.BTN_DeleteClick();
                QCOMPARE(calls, 0);
                // Delete has to stop before its question, not merely survive a No.
                QVERIFY(World->Asked.isEmpty());
                QCOMPARE(ProfileRows(), 2);
            }
            // The form was built on the world's Context, so it has to go before the world; that is
            // why it is held by pointer here.
            owned.reset();
            World.reset();
        }
    }

    // The display names of the protocol and algorithm bytes, and the texts of values no editor offers.
    void DisplayNames() {
        const std::vector<std::pair<int, QString>> auth{
            {0, "None"}, {1, "HMAC-MD5"}, {2, "HMAC-SHA"}, {3, "Unknown (3)"}};
        for (const auto& [value, text] : auth) {
            QCOMPARE(TFL_V3UserProfileList::AuthProtocolName(static_cast<std::uint8_t>(value)), text);
        }
        // Byte 3 is a known algorithm here but unknown as an authentication protocol. 200 checks
        // that a byte above 127 is shown unsigned and not as -56.
        const std::vector<std::pair<int, QString>> encr{
            {0, "None"}, {1, "DES"}, {2, "AES"}, {3, "3DES"}, {200, "Unknown (200)"}};
        for (const auto& [value, text] : encr) {
            QCOMPARE(TFL_V3UserProfileList::EncrAlgorithmName(static_cast<std::uint8_t>(value)), text);
        }
    }

    // New and Edit call the profile editor; a new profile shows up as a row, a cancelled one leaves none.
    void NewAndEditCallTheEditor_data() { TAdminWorld::EngineRows(); }
    void NewAndEditCallTheEditor() {
        QVERIFY(Start() != nullptr);
        TFL_V3UserProfileList list(nullptr, World->Context);
        list.FormShow();
        QStringList calls;
        // The editor hook returns the new profile's index, or 0 for a cancelled dialog. The call
        // is recorded before the size is tested, so the first click sees 1 and cancels, and the
        // second sees 2 and adds.
        list.NewProfile = [&](QWidget* Form) {
            calls << QStringLiteral("New");
            if (calls.size() == 1) {
                return 0; // cancelled
            }
            // Only the device list gets the profile and the table stays at two rows, so the third
            // row proves that the form reloads from the device list after New.
            World->Devices.AddProfile(Profile(13, QStringLiteral("backup"), 0, 0));
            return Form == &list ? 13 : 0;
        };
        list.EditProfile = [&](QWidget*, int Index) {
            calls << QStringLiteral("Edit %1").arg(Index);
            return true;
        };
        list.BTN_NewClick();
        QCOMPARE(list.Model()->rowCount(), 2);
        list.BTN_NewClick();
        QCOMPARE(list.Model()->rowCount(), 3);
        QCOMPARE(list.Model()->item(2, TFL_V3UserProfileList::Col_Name)->text(), QStringLiteral("backup"));
        // Row 1 is "ops" with index 12. The double click must take the same way as Edit and pass
        // the profile's index, not the row number.
        list.FocusRow(1);
        list.Tree_UserDblClick();
        QCOMPARE(calls, (QStringList{QStringLiteral("New"), QStringLiteral("New"), QStringLiteral("Edit 12")}));
    }

    // Delete against the server's own sessions: No changes nothing; Yes deletes the row, then queues 1271 kind 30
    // with the profile's identifier, which makes the server drop the profile; the device list drops it too.
    void DeleteRemovesTheProfileOnTheServer_data() { TAdminWorld::EngineRows(); }
    void DeleteRemovesTheProfileOnTheServer() {
        TUserObj* admin = Start();
        QVERIFY(admin != nullptr);
        QVERIFY(World->LogInOverLink(admin, QStringLiteral("admin pw"), kPowerLevelAdministrator));
        TKRO_Server& server = World->Peer.Server();
        // Fills the server's memory directly, where kind 10 adds a profile. The name differs from
        // the table's because the later delete goes by index alone.
        for (const int index : {11, 12}) {
            server.SNMPUserProfileInfoChange(10, 0, Profile(index, QStringLiteral("p"), 1, 1), index);
        }
        QCOMPARE(server.SNMPUserProfileCount(), 2);

        TFL_V3UserProfileList list(nullptr, World->Context);
        list.show();
        list.SetTitle(QStringLiteral("SNMP V3 User Profile List"));
        list.SetComment(QStringLiteral("We will add, delete and correct user profile."));
        list.FormShow();
        kro::test::SaveWidgetShot(list, QStringLiteral("Dialog_FL_V3UserProfileList"));
        list.FocusRow(0);
        // No comes first on the same form with the same focused row, so the Yes pass also shows
        // that a refused question left everything usable.
        for (const bool yes : {false, true}) {
            QCOMPARE(World->AskedWhile(yes, [&] { list.BTN_DeleteClick(); }),
                     QStringList{QStringLiteral("Delete ?|Do you really want to Delete User Profile?\r\r[monitor] ")});
            QCOMPARE(ProfileRows(), yes ? 1 : 2);
            QCOMPARE(World->Devices.FindProfile(11) == nullptr, yes);
            QCOMPARE(list.Model()->rowCount(), yes ? 1 : 2);
            // TakeAll empties the spool, so the message can be inspected before anything is sent;
            // it has to be posted again below to reach the server.
            const std::vector<TSpoolMsg> spooled = World->Link->Spool().TakeAll();
            QCOMPARE(spooled.size(), yes ? 1u : 0u);
            if (yes) {
                const TSpoolMsg& m = spooled[0];
                QCOMPARE(m.Code, cmdSendSNMPUserProfile);
                QCOMPARE(m.Value8, static_cast<int>(ckDelete));
                QCOMPARE(m.Value12, 11);
                // Builds the frame from the message's own values to check the layout: the kind at
                // offset 32 and the profile's index at 40. A delete carries no record, hence the
                // empty byte array.
                const std::optional<TMgmtPacket> frame =
                    MakeSNMPUserProfile(m.Value8, m.Value12, QByteArray(), m.Value12);
                QVERIFY(frame.has_value());
                QCOMPARE(frame->I32(32), 30);
                QCOMPARE(frame->I32(40), 11);
                World->Link->PostRequest(m);
                QVERIFY(World->Flush());
            }
        }
        // A finished flush does not mean that the server has handled the notice yet, so its count
        // is polled for up to 20 seconds while events keep running.
        const QDeadlineTimer deadline(20000);
        while (server.SNMPUserProfileCount() != 1 && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        QCOMPARE(server.SNMPUserProfileCount(), 1);
        QVERIFY(server.GetSNMPUserProfile(12) != nullptr);
        QVERIFY(server.GetSNMPUserProfile(11) == nullptr);
    }

    // A delete the database refuses shows the error and keeps the record, the row and the server's profile:
    // nothing is queued.
    void FailedDeleteSendsNothing_data() { TAdminWorld::EngineRows(); }
    void FailedDeleteSendsNothing() {
        QVERIFY(Start() != nullptr);
        TFL_V3UserProfileList list(nullptr, World->Context);
        list.FormShow();
        // With the table gone the DELETE fails on whichever engine is running, while the device
        // list and the rows on screen are untouched.
        QVERIFY(World->Exec(QStringLiteral("DROP TABLE SNMPUserProfile")));
        list.FocusRow(1);
        list.BTN_DeleteClick();
        QCOMPARE(World->Shown.size(), 1);
        // Only the fixed start is compared, since the rest of the text depends on the engine.
        QVERIFY2(World->Shown[0].startsWith(QLatin1String("Error|The profile could not be deleted: ")),
                 qPrintable(World->Shown[0]));
        QVERIFY(World->Devices.FindProfile(12) != nullptr);
        QCOMPARE(list.Model()->rowCount(), 2);
        QCOMPARE(World->Link->Spool().Count(), 0);
    }

    // The real KRO_Server refuses the commands of these dialogs from an operator of level 0 (and serves them to an
    // administrator): the profile notice, and account notices for another key or adding or deleting his own.
    void ServerRefusesLevelZero_data() { TAdminWorld::EngineRows(); }
    void ServerRefusesLevelZero() {
        QFETCH(QString, engine);
        kro::test::ServerProcess server(engine.toStdString());
        QVERIFY2(server.Ok(), qPrintable(server.Error()));
        // Both accounts are entered before the process starts, so they are there for the first
        // log-in.
        QVERIFY(server.AddOperator({7, QStringLiteral("viewer"), QStringLiteral("look only"), 0, {}}));
        QVERIFY(server.AddOperator({8, QStringLiteral("boss"), QStringLiteral("boss pw"), 1, {}}));
        QVERIFY2(server.Start(), qPrintable(server.Error()));

        test::TConsoleSide side(server.MgmtPort());
        struct TSent {
            std::int32_t Code;
            std::int32_t Kind;
            std::int32_t Key;
        };
        // For viewer, key 7, these are a profile delete, the adding of another account 99, the
        // deletion of his own account and a notice for account 8.
        const std::vector<TSent> refused{{cmdSendSNMPUserProfile, 30, 11},
                                         {cmdAccountChanged, 10, 99},
                                         {cmdAccountChanged, 30, 7},
                                         {cmdAccountChanged, 20, 8}};
        for (const bool admin : {false, true}) {
            auto user = std::make_unique<TUserObj>();
            user->UserKey = admin ? 8 : 7;
            user->UserID = admin ? QStringLiteral("boss") : QStringLiteral("viewer");
            user->Level = admin ? 1 : 0;
            TUserObj* in = side.Users().Add(std::move(user));
            const QString pw = admin ? QStringLiteral("boss pw") : QStringLiteral("look only");
            // Each pass has its own link and therefore its own session, closed when the pass ends.
            TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
            link.SetSpoolPace(1);
            QVERIFY(link.Connect(true));
            QCOMPARE(link.Login(static_cast<std::uint32_t>(in->UserKey), in->UserID, pw), QStringLiteral("Login OK"));
            side.Users().SetLogInUser(in, pw);
            for (const TSent& s : refused) {
                TSpoolMsg m;
                m.Code = s.Code;
                m.Value8 = s.Kind;
                m.Value12 = s.Key;
                m.Text = QStringLiteral("Deleted");
                link.PostRequest(m);
            }
            // The spy is attached before the flush starts, so a signal sent at once is not missed.
            QSignalSpy flushed(&link, &TManageSocket::SpoolFlushed);
            link.FlushSpool();
            const QDeadlineTimer deadline(30000);
            // Waits in slices of 100 ms so that a flush which stops without the signal also ends
            // the loop, well before the 30 seconds are up.
            while (flushed.isEmpty() && link.FlushRunning() && !deadline.hasExpired()) {
                flushed.wait(100);
            }
            // A round trip after them: the session stands and every notice was read.
            QVERIFY(!link.SendToServer(cmdLiveSync).startsWith(QStringLiteral("Network Error")));
            const QString log = server.DailyLog();
            // The log still holds viewer's refusals during the second pass. With the key in the
            // text, boss is searched as operator 8 and the lines for operator 7 do not match.
            const QString operatorText = QStringLiteral("(operator %1): administrators only").arg(in->UserKey);
            QCOMPARE(log.contains(QStringLiteral("1271 from 127.0.0.1 ") + operatorText), !admin);
            QCOMPARE(log.contains(QStringLiteral("1040 from 127.0.0.1 ") + operatorText), !admin);
            side.Users().SetLogInUser(nullptr);
        }
        QVERIFY(server.Stop());
    }
};

KRO_WIDGET_TEST(UL_V3UserProfileListTest)

} // namespace
} // namespace kro::console

#include "UL_V3UserProfileList_test.moc"
