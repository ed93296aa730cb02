// The SNMPv3 profile editor on each database engine, with the real server's sessions as the link's peer: the
// record, its row (passwords sealed) and the 1271 frame that gives the server the profile; the checks in their
// order; and saves that fail change nothing and tell the server nothing.

#include "console/devedit/UE_SNMPV3UserProfile.h"

#include "console/core/U_ManageRequests.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/devedit/tests/DevEditFixture.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtCommands.h"
#include "server/U_KROServer.h"
#include "server/U_UserAccount.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include "ui_UE_SNMPV3UserProfile.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kro::console {
namespace {

using test::TAdminWorld;

// Drives the profile editor dialog by code and compares what a save leaves in the table, the
// device list and the link's spool, and in one test on the server too. The database tests first
// call Start, which builds a fresh world with profiles 11 and 12. They then fill a form through
// Choose and the Answers queue, call its click handlers directly and read the results back. Start
// must come before any use of World, Ids or Context, and cleanup tears the world down after each
// run.
TSNMPUserProfile Profile(int Index, const QString& Name, std::uint8_t Auth, std::uint8_t Encr, const char* AuthPW,
                         const char* EncrPW) {
    // Fields not set below start at zero, so the bytes of the fixed text fields are defined even
    // where the text is shorter. Whole-record comparisons depend on that.
    TSNMPUserProfile p{};
    p.ProfileIDX = Index;
    WriteCp949Field(p.UserName, sizeof p.UserName, Name);
    p.AuthProtocol = Auth;
    p.EncrAlgorithm = Encr;
    WriteCp949Field(p.AuthPW, sizeof p.AuthPW, QLatin1String(AuthPW));
    WriteCp949Field(p.EncrPW, sizeof p.EncrPW, QLatin1String(EncrPW));
    return p;
}

// Holds the world as members because the callbacks in Context capture this and read Ids and
// Answers when they are called, not when Start sets them up.
class UE_SNMPV3UserProfileTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TAdminWorld> World;
    // Works on a raw pointer to World's link, so it must go before World does. Declaring it after
    // World gives that order on destruction, and Start and cleanup keep it by hand.
    std::unique_ptr<TDMIdentifiers> Ids;
    // Differs from Ids only in case: this one is the counter handed to the server side at login,
    // while Ids is the console side that asks for a number over the link.
    std::shared_ptr<TNextIDManager> IDs;
    TDeviceEditorContext Context;
    // The password dialog's next answers, oldest first.
    QStringList Answers;

    // Two profiles in the table and the device list; the administrator logged in over the link.
    bool Start() {
        // FailedSavesChangeNothing calls Start several times in one run, so objects of the
        // previous round may still be alive here.
        Ids.reset();
        World.reset();
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            return false;
        }
        TUserObj* admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel);
        World->LogInAs(admin);
        IDs = std::make_shared<TNextIDManager>(World->Peer.Options());
        // Stands at the highest index seeded below. The number given next has to be free, since
        // inserting 11 or 12 again would be refused.
        IDs->SetCounter(nkSNMPUserProfile, 12);
        if (!test::LogInWithServerIDs(*World, admin, IDs)) {
            return false;
        }
        World->Link->SetDeviceHooks(LinkDeviceHooks(World->Devices));
        for (const TSNMPUserProfile& p : {Profile(11, QStringLiteral("monitor"), 1, 2, "monitor-auth", "monitor-encr"),
                                          Profile(12, QStringLiteral("ops"), 2, 0, "ops-auth-pw", "")}) {
            // Only four columns are written: the clear passwords of the seeded profiles live in
            // the device list's record alone, not in the row.
            World->Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, AuthProtocol, "
                                       "EncrAlgorithm) VALUES (:pIDX, :pName, :pAuth, :pEncr)"),
                        {{QStringLiteral("pIDX"), static_cast<int>(p.ProfileIDX)},
                         {QStringLiteral("pName"), ReadCp949Field(p.UserName, sizeof p.UserName)},
                         {QStringLiteral("pAuth"), p.AuthProtocol},
                         {QStringLiteral("pEncr"), p.EncrAlgorithm}});
            World->Devices.AddProfile(p);
        }
        Ids = std::make_unique<TDMIdentifiers>(World->Link.get());
        Context = TDeviceEditorContext();
        Context.Admin = World->Context;
        // Write receives the identifier and does the insert, so taking a number and using it are
        // one step. The failure cases replace this callback to break either half.
        Context.WithNextID = [this](std::int32_t Kind, const std::function<bool(std::int32_t)>& Write, QString* Error) {
            return Ids->WithNextID(Kind, Write, Error);
        };
        // A click beyond the prepared answers counts as "no change", because takeFirst must not be
        // called on an empty list.
        Context.AskSNMPv3Password = [this](const QString&, const QString&) {
            return Answers.isEmpty() ? kNoPasswordChange : Answers.takeFirst();
        };
        return true;
    }

    int Rows() { return World->Count(QStringLiteral("SNMPUserProfile")); }

    // The server's copy of a profile, once the spool's 1271 reached it.
    std::shared_ptr<const TSNMPUserProfile> ServerProfile(int Index, const QString& Name) {
        TKRO_Server& server = World->Peer.Server();
        // Twenty seconds is only the upper limit; the loop returns as soon as the profile matches.
        // On expiry it returns whatever the server has, possibly null or a profile with another
        // name, so the caller must check.
        const QDeadlineTimer deadline(20000);
        for (;;) {
            auto p = server.GetSNMPUserProfile(Index);
            if ((p && ReadCp949Field(p->UserName, sizeof p->UserName) == Name) || deadline.hasExpired()) {
                return p;
            }
            // qWait keeps the event loop running between looks; a plain sleep would hold up work
            // that depends on this thread's events.
            QTest::qWait(20);
        }
    }

    static void Choose(TFE_SNMPV3UserProfile& Form, const QString& Name, int Auth, int Encr) {
        Form.ui->EB_UserName->setText(Name);
        // Authentication is set before encryption because choosing index 0 here forces the
        // encryption box to 0 and would undo a choice made earlier. The box indexes are also the
        // stored numbers: 2 and 2 come back as AuthProtocol 2 and EncrAlgorithm 2.
        Form.ui->CB_AuthProtocol->setCurrentIndex(Auth);
        Form.ui->CB_EncryptionAlgorithm->setCurrentIndex(Encr);
    }

private Q_SLOTS:
    // Qt Test calls this after every data row, also when a failed check left the test early.
    void cleanup() {
        Ids.reset();
        World.reset();
    }

    // A new profile: the server's next id, the row with sealed passwords, the device list's record with the
    // passwords in clear, and 1271 kind 10 that gives the server the same record.
    void NewProfileReachesTableListAndServer_data() { TAdminWorld::EngineRows(); }
    void NewProfileReachesTableListAndServer() {
        QVERIFY(Start());
        TFE_SNMPV3UserProfile form(nullptr, Context);
        form.SetTitle(QStringLiteral("SNMP V3 User Profile Creation."));
        // A null record means a new profile; with nothing entered yet, OK must be off.
        form.SetRecord(nullptr);
        QVERIFY(!form.ui->BTN_OK->isEnabled());
        // The blanks around the name are deliberate: the row must hold "backup", so saving trims
        // while the input may carry spaces.
        Choose(form, QStringLiteral("  backup  "), 2, 2);
        Answers = {QStringLiteral("sha-secret-1"), QStringLiteral("aes-secret-1")};
        // One handler serves both password buttons: true asks for the authentication password,
        // false for the encryption password. The calls must follow the order of Answers, or the
        // two passwords would be swapped.
        form.BTN_AuthPWClick(true);
        form.BTN_AuthPWClick(false);
        QCOMPARE(form.ui->La_Msg->text(), QString());
        QVERIFY(form.ui->BTN_OK->isEnabled());
        form.show();
        kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_SNMPV3UserProfile"));
        form.BTN_OKClick();
        QVERIFY2(World->Shown.isEmpty(), qPrintable(World->Shown.join(QLatin1Char('\n'))));
        QCOMPARE(form.result(), int(QDialog::Accepted));

        const int index = form.Saved()->ProfileIDX;
        QVERIFY(index > 0);
        QCOMPARE(Rows(), 3);
        const TAdminWorld::TParams key{{QStringLiteral("pIDX"), index}};
        QCOMPARE(World->Scalar(QStringLiteral("SELECT UserName FROM SNMPUserProfile WHERE ProfileIDX=:pIDX"), key)
                     .toString(),
                 QStringLiteral("backup"));
        for (const char* column : {"AuthPW", "EncrPW"}) {
            // A column name cannot be a bound parameter, so it is put into the text; it comes from
            // the fixed list above. The index stays bound.
            const QString stored =
                World->Scalar(QStringLiteral("SELECT %1 FROM SNMPUserProfile WHERE ProfileIDX=:pIDX").arg(column), key)
                    .toString();
            QVERIFY2(stored.startsWith(QLatin1String("enc:1:")), column);
            // The prefix alone would not prove sealing, so the clear text, which contains "secret"
            // in both passwords, must not appear after it either.
            QVERIFY(!stored.contains(QLatin1String("secret")));
        }
        const auto record = World->Devices.FindProfile(index);
        QVERIFY(record);
        QCOMPARE(record->AuthProtocol, 2);
        QCOMPARE(record->EncrAlgorithm, 2);
        QCOMPARE(ReadCp949Field(record->AuthPW, 60), QStringLiteral("sha-secret-1"));

        // The messages are taken out to be inspected first, which is why the test posts the
        // message itself further down.
        const std::vector<TSpoolMsg> spooled = World->Link->Spool().TakeAll();
        QCOMPARE(spooled.size(), 1u);
        QCOMPARE(spooled[0].Code, cmdSendSNMPUserProfile);
        QCOMPARE(spooled[0].Value8, static_cast<int>(ckAdd));
        QCOMPARE(spooled[0].Value12, index);
        World->Link->PostRequest(spooled[0]);
        QVERIFY(World->Flush());
        const auto onServer = ServerProfile(index, QStringLiteral("backup"));
        QVERIFY(onServer);
        // Compares every byte, so both passwords must arrive as the device list holds them, not in
        // the sealed form of the row.
        QCOMPARE(std::memcmp(onServer.get(), record.get(), sizeof(TSNMPUserProfile)), 0);
    }

    // The first problem found is shown, and OK waits until there is none and something changed.
    void ChecksInOrder_data() { TAdminWorld::EngineRows(); }
    void ChecksInOrder() {
        QVERIFY(Start());
        struct TCase {
            const char* Name;
            int Auth;
            int Encr;
            QString AuthPW;
            QString EncrPW;
            QString Message;
        };
        // Sixty one-byte characters, just one above the longest password accepted.
        const QString tooLong(60, QLatin1Char('x'));
        // Several rows have more than one problem, which fixes the order. "monitor" with 1 and 1
        // also lacks both passwords, yet the name is reported; 3DES is reported only once both
        // passwords have a valid length. The valid row must stay last: all rows share one world,
        // and saving "new" earlier would make later rows duplicates and change the row counts.
        const std::vector<TCase> cases{
            {"monitor", 0, 0, {}, {}, "Username is already registered."},
            {"monitor", 1, 1, {}, {}, "Username is already registered."},
            {"   ", 1, 0, {}, {}, "Please enter security user name."},
            {"new", 1, 0, {}, {}, "Please enter authentication password."},
            {"new", 1, 1, "md5-secret", {}, "Please enter encryption password."},
            {"new", 1, 0, "short", {}, "The authentication password must hold 8 to 59 bytes."},
            {"new", 1, 0, tooLong, {}, "The authentication password must hold 8 to 59 bytes."},
            {"new", 1, 2, "md5-secret", "short", "The encryption password must hold 8 to 59 bytes."},
            {"new", 2, 3, "sha-secret", "des3-secret", "3DES is not supported: please choose DES or AES."},
            {"new", 1, 1, "md5-secret", "des-secret", ""},
        };
        for (const TCase& c : cases) {
            TFE_SNMPV3UserProfile form(nullptr, Context);
            form.SetRecord(nullptr);
            Choose(form, QLatin1String(c.Name), c.Auth, c.Encr);
            // An empty text in the table means "no answer". It is replaced rather than dropped so
            // that each click uses up exactly one entry; otherwise an encryption password could
            // slip into the authentication prompt.
            Answers = {c.AuthPW.isEmpty() ? kNoPasswordChange : c.AuthPW,
                       c.EncrPW.isEmpty() ? kNoPasswordChange : c.EncrPW};
            form.BTN_AuthPWClick(true);
            form.BTN_AuthPWClick(false);
            QCOMPARE(form.ui->La_Msg->text(), c.Message);
            QCOMPARE(form.ui->BTN_OK->isEnabled(), c.Message.isEmpty());
            // A refused input stays as typed.
            QCOMPARE(form.ui->EB_UserName->text(), QLatin1String(c.Name));
            // Calling the handler directly gets past a disabled button, so the handler itself must
            // refuse. The count stays at the 2 seeded rows until the last case makes it 3.
            form.BTN_OKClick();
            QCOMPARE(Rows(), c.Message.isEmpty() ? 3 : 2);
        }
        // Only the last, valid profile was saved and announced.
        QCOMPARE(World->Link->Spool().TakeAll().size(), 1u);
    }

    // Editing: keeping its own name passes, the unchanged profile cannot be saved, and choosing "None" forces
    // "None" as algorithm and clears both passwords; the shared record changes in place for its devices.
    void EditToNoneClearsPasswords_data() { TAdminWorld::EngineRows(); }
    void EditToNoneClearsPasswords() {
        QVERIFY(Start());
        const auto before = World->Devices.FindProfile(11);
        TFE_SNMPV3UserProfile form(nullptr, Context);
        form.SetRecord(before);
        QCOMPARE(form.ui->La_Msg->text(), QString());
        QVERIFY(!form.ui->BTN_OK->isEnabled());
        // One change sets off the whole chain: encryption falls to 0, its box and both password
        // buttons are disabled, and OK turns on because the profile now differs and needs no
        // password.
        form.ui->CB_AuthProtocol->setCurrentIndex(0);
        QCOMPARE(form.ui->CB_EncryptionAlgorithm->currentIndex(), 0);
        QVERIFY(!form.ui->CB_EncryptionAlgorithm->isEnabled());
        QVERIFY(!form.ui->BTN_AuthPW->isEnabled());
        QVERIFY(!form.ui->BTN_EncrPW->isEnabled());
        QVERIFY(form.ui->BTN_OK->isEnabled());
        form.BTN_OKClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        const auto after = World->Devices.FindProfile(11);
        // The index now leads to another object than the one given to the form. Because before is
        // still held, a new record cannot happen to reuse its address, so the pointer comparison
        // is reliable.
        QVERIFY(after != before);
        QCOMPARE(after->AuthProtocol, 0);
        QCOMPARE(after->EncrAlgorithm, 0);
        const TSNMPUserProfile zero{};
        // Compares the whole field, not just the text up to its terminator, so no remains of
        // "monitor-auth" may stay behind it.
        QCOMPARE(std::memcmp(after->AuthPW, zero.AuthPW, sizeof zero.AuthPW), 0);
        QCOMPARE(std::memcmp(after->EncrPW, zero.EncrPW, sizeof zero.EncrPW), 0);
        QCOMPARE(World->Scalar(QStringLiteral("SELECT AuthProtocol FROM SNMPUserProfile WHERE ProfileIDX=11")).toInt(),
                 0);
        const std::vector<TSpoolMsg> spooled = World->Link->Spool().TakeAll();
        QCOMPARE(spooled.size(), 1u);
        QCOMPARE(spooled[0].Value8, static_cast<int>(ckEdit));
        QCOMPARE(spooled[0].Value12, 11);
    }

    // Saves that fail: no identifier from the server, an insert and an update the database refuses. Each shows
    // its error and leaves the table, the device list and the spool as they were.
    void FailedSavesChangeNothing_data() { TAdminWorld::EngineRows(); }
    void FailedSavesChangeNothing() {
        struct TCase {
            const char* Name;
            // Runs after Start, which rebuilds Context and the rows and would otherwise wipe out
            // the arranged failure.
            std::function<void()> Arrange;
            bool Edit;
        };
        const std::vector<TCase> cases{
            {"no identifier",
             [this] {
                 // Never calls Write, so the insert is not even tried; the empty result together
                 // with the error text is the failure.
                 Context.WithNextID = [](std::int32_t, const std::function<bool(std::int32_t)>&, QString* Error) {
                     *Error = QStringLiteral("the server gave no identifier");
                     return std::optional<std::int32_t>();
                 };
             },
             false},
            {"insert refused",
             [this] {
                 Context.WithNextID = [](std::int32_t, const std::function<bool(std::int32_t)>& Write,
                                         QString*) -> std::optional<std::int32_t> {
                     // An identifier that a row holds already.
                     return Write(12) ? std::optional<std::int32_t>(12) : std::nullopt;
                 };
             },
             false},
            {"update refused",
             [this] { World->Exec(QStringLiteral("DELETE FROM SNMPUserProfile WHERE ProfileIDX=11")); }, true},
        };
        for (const TCase& c : cases) {
            QVERIFY(Start());
            c.Arrange();
            // Leaves only messages from the save itself, so that exactly one can be demanded
            // below.
            World->Shown.clear();
            const auto listed = World->Devices.Profiles();
            // Counted after Arrange: 2 rows for the insert cases, but 1 for the update case, which
            // has just deleted one.
            const int rows = Rows();
            TFE_SNMPV3UserProfile form(nullptr, Context);
            form.SetRecord(c.Edit ? World->Devices.FindProfile(11) : nullptr);
            Choose(form, QStringLiteral("renamed"), 1, 0);
            // One answer is enough because encryption is 0 in these cases.
            Answers = {QStringLiteral("md5-secret")};
            form.BTN_AuthPWClick(true);
            // Proves that the input passed the checks, so the failure below comes from saving and
            // not from a refused form.
            QVERIFY2(form.ui->BTN_OK->isEnabled(), c.Name);
            form.BTN_OKClick();
            QVERIFY2(form.result() != int(QDialog::Accepted), c.Name);
            QCOMPARE(World->Shown.size(), 1);
            QVERIFY2(World->Shown[0].startsWith(QLatin1String(" Error | The profile could not be saved: ")),
                     qPrintable(World->Shown[0]));
            QCOMPARE(Rows(), rows);
            QVERIFY2(World->Devices.Profiles() == listed, c.Name);
            QVERIFY2(World->Link->Spool().TakeAll().empty(), c.Name);
            // Every input stays for another try.
            QCOMPARE(form.ui->EB_UserName->text(), QStringLiteral("renamed"));
        }
    }

    // An operator below the administrator's level gets no OK, and a forced click writes nothing.
    void SaveNeedsAnAdministrator_data() { TAdminWorld::EngineRows(); }
    void SaveNeedsAnAdministrator() {
        QVERIFY(Start());
        // The login changes after Start has filled Context, so the form must go by the current
        // operator and not by the administrator of Start.
        World->LogInAs(World->AddOperator(2, QStringLiteral("user"), 0));
        TFE_SNMPV3UserProfile form(nullptr, Context);
        form.SetRecord(World->Devices.FindProfile(12));
        form.ui->EB_UserName->setText(QStringLiteral("ops2"));
        // An empty message shows that the changed profile is valid, leaving the operator's level
        // as the reason for the disabled OK.
        QCOMPARE(form.ui->La_Msg->text(), QString());
        QVERIFY(!form.ui->BTN_OK->isEnabled());
        form.BTN_OKClick();
        QCOMPARE(World->Scalar(QStringLiteral("SELECT UserName FROM SNMPUserProfile WHERE ProfileIDX=12")).toString(),
                 QStringLiteral("ops"));
        QVERIFY(World->Link->Spool().TakeAll().empty());
    }

    // The list's entries: no profile beeps and gives false; the editor's title by entry.
    void EntriesWithoutProfile() {
        // Uses a bare context without a world, so this test needs no database and has no engine
        // rows.
        TDeviceEditorContext context;
        // Stands in for running the dialog and answers at once, so no modal window blocks the
        // test; a rejected new profile must give index 0.
        context.Admin.Exec = [](QDialog&) { return int(QDialog::Rejected); };
        QVERIFY(!EditSNMPV3UserProfile(nullptr, 5, context));
        QVERIFY(!EditSNMPV3ProfileRecord(nullptr, nullptr, context));
        QCOMPARE(NewSNMPV3UserProfile(nullptr, context), 0);
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included at the
// end for its meta-object code to be built.
KRO_WIDGET_TEST(UE_SNMPV3UserProfileTest)

} // namespace
} // namespace kro::console

#include "UE_SNMPV3UserProfile_test.moc"
