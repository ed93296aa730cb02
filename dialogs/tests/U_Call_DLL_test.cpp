// The console's binding over the real dialog library, and over a stand-in and a missing file for its failures.

#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_UserList.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

using test::DialogDriver;

// Builds one account on the heap. The caller owns it, and each test hands it straight to a
// TUser_List, so a list's order is the order of these calls.
std::unique_ptr<TUserObj> Operator(const char* Id, int Level) {
    auto u = std::make_unique<TUserObj>();
    u->UserID = QString::fromLatin1(Id);
    u->Level = Level;
    return u;
}

// True when a file of the daily log's folder holds Text.
bool LogHas(const QString& Text) {
    // The whole folder is searched, so a hit does not depend on which day's file is the current
    // one.
    QDirIterator logs(QFileInfo(ExceptionLogFileName()).absolutePath(), QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        // A file that does not open is skipped, and the search goes on with the next. The match is
        // case-sensitive.
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(Text)) {
            return true;
        }
    }
    return false;
}

// Each test selects a library file, queues the operator's steps in a DialogDriver and then makes a
// call that blocks in a modal dialog or box while the steps run. Finished() afterwards shows that
// no queued step was left over, so a dialog that never appeared fails the test.
class U_Call_DLLTest : public QObject {
    Q_OBJECT
    QString Home;

private Q_SLOTS:
    // Runs once before the first test. The tests put their missing and junk library paths in this
    // folder.
    void initTestCase() { Home = test::SharedTestHome(); }
    void init() { SetDialogLibraryFile(QStringLiteral(KRO01_FILE)); }
    void cleanupTestCase() { SetDialogLibraryFile(QString()); }

    void MissingLibraryShowsTheLoadingBoxAndGoesOn() {
        // No test creates a file of this name in Home, so the load itself fails. The folder part
        // of the path is what the box reports.
        SetDialogLibraryFile(QDir(Home).filePath(QStringLiteral("libKRO01.so")));
        // This driver has no steps of its own. It makes the Answer steps and collects the box
        // texts, and must be declared first because the next driver is built from it.
        DialogDriver driver({});
        // One answer for each of the two calls below, since each raises its own box.
        DialogDriver steps({driver.Answer(mrOk), driver.Answer(mrOk)});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        TUser_List users;
        users.Add(Operator("admin", 1));
        const bool logged = CallLoginCheck(users, QStringLiteral("h"));
        QVERIFY(steps.Finished());
        // Unavailable means that no dialog could run; an export that ran and reported an error
        // gives Failed instead.
        QCOMPARE(a.Status, TDialogStatus::Unavailable);
        QVERIFY(a.Text.isEmpty());
        QVERIFY(!logged);
        QCOMPARE(users.LogInUser(), nullptr);
        // The box names the folder searched.
        const QString box = QStringLiteral("DLL Loading Error...|\"libKRO01.so\" Not Found. Folder searched: %1")
                                .arg(QDir(Home).path());
        // The same box appears twice: the second call reports the missing library again and does
        // not fail silently after the first. Title and text are joined by a bar.
        QCOMPARE(driver.Boxes(), (QStringList{box, box}));
    }

    // An export the library lacks: the empty result, with a box and a log line that name it.
    void MissingExportGivesTheEmptyResultWithItsBox() {
        // This library loads, so the error comes from looking up each export and not from the
        // load.
        SetDialogLibraryFile(QStringLiteral(KRO01_STUB_FILE));
        const QString stub = QFileInfo(QStringLiteral(KRO01_STUB_FILE)).fileName();
        DialogDriver driver({});
        DialogDriver steps({driver.Answer(mrOk), driver.Answer(mrOk), driver.Answer(mrOk)});
        TUser_List users;
        users.Add(Operator("admin", 1));
        QVERIFY(!CallLoginCheck(users, QStringLiteral("h")));
        // This call returns a bare string with no status, so the failure gives the same marker as
        // a cancelled dialog.
        QCOMPARE(CallSNMPv3Password(QStringLiteral("c"), QStringLiteral("v")), QStringLiteral("@-NoChange-"));
        const TDialogAnswer a = CallRenameDlg(QStringLiteral("SW"), 1);
        QVERIFY(steps.Finished());
        QCOMPARE(a.Status, TDialogStatus::Unavailable);
        QVERIFY(a.Text.isEmpty());
        const QStringList boxes = driver.Boxes();
        QCOMPARE(boxes.size(), 3);
        // The names stand in the order of the three calls above, because boxes[i] is compared with
        // exports[i].
        const char* exports[] = {"LoginCheck", "SNMPv3Password", "Rename_Dlg"};
        for (int i = 0; i < 3; ++i) {
            const QString start =
                QStringLiteral("DLL Error...|\"%1\" has no %2: ").arg(stub, QLatin1String(exports[i]));
            // Only the start is compared: what follows the colon is not fixed by this test.
            QVERIFY2(boxes[i].startsWith(start), qPrintable(boxes[i]));
        }
        QVERIFY(LogHas(QStringLiteral("has no LoginCheck")));
    }

    // A file that is no library, a library without the version export and one of another interface version are
    // each refused at load with a box and a log line that say why; no dialog runs.
    void LibraryThatCannotServeIsRefusedWithItsCause() {
        const QString junk = QDir(Home).filePath(QStringLiteral("libjunk.so"));
        {
            // The inner scope closes the file, so its bytes are on disk before the library is
            // loaded from it.
            QFile file(junk);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a shared object\n");
        }
        // Says is the text without the box title, because the same text is looked for in the log.
        struct TCase {
            QString File;
            QString Says;
        };
        // Chained arg calls fill the lowest place marker first: in the last case the file name
        // replaces %1 and the required version then replaces %2.
        const std::vector<TCase> cases{
            {junk, QStringLiteral("\"libjunk.so\" could not be loaded: ")},
            {QStringLiteral(KRO01_NO_VERSION_FILE),
             QStringLiteral("\"%1\" is not a dialog library of this console: it has no KRO01_InterfaceVersion.")
                 .arg(QFileInfo(QStringLiteral(KRO01_NO_VERSION_FILE)).fileName())},
            {QStringLiteral(KRO01_OTHER_VERSION_FILE),
             QStringLiteral("\"%1\" has interface version 1; this console needs version %2.")
                 .arg(QFileInfo(QStringLiteral(KRO01_OTHER_VERSION_FILE)).fileName())
                 .arg(KRO01_INTERFACE_VERSION)},
        };
        for (const TCase& c : cases) {
            SetDialogLibraryFile(c.File);
            // A fresh driver for each case, so Boxes() holds only the box of this case.
            DialogDriver driver({});
            DialogDriver steps({driver.Answer(mrOk)});
            const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
            QVERIFY2(steps.Finished(), qPrintable(c.File));
            QCOMPARE(a.Status, TDialogStatus::Unavailable);
            QCOMPARE(driver.Boxes().size(), 1);
            // A prefix test, because the junk file's message goes on after the colon with a reason
            // that the table does not hold.
            QVERIFY2(driver.Boxes()[0].startsWith(QStringLiteral("DLL Loading Error...|") + c.Says),
                     qPrintable(driver.Boxes()[0]));
            QVERIFY2(LogHas(c.Says), qPrintable(c.Says));
        }
        // The loader's own reason follows for a file that does not load.
        SetDialogLibraryFile(junk);
        DialogDriver driver({});
        DialogDriver steps({driver.Answer(mrOk)});
        // The answer is ignored here; only the length of the box text matters.
        CallNewIPAddress(QString());
        QVERIFY(steps.Finished());
        // A strictly longer text than the fixed part proves that a reason was appended, without
        // tying the test to its wording.
        QVERIFY2(driver.Boxes()[0].size() >
                     QStringLiteral("DLL Loading Error...|\"libjunk.so\" could not be loaded: ").size(),
                 qPrintable(driver.Boxes()[0]));
    }

    void FailingExportShowsTheErrorBox() {
        SetDialogLibraryFile(QStringLiteral(KRO01_STUB_FILE));
        DialogDriver driver({});
        DialogDriver steps({driver.Answer(mrOk)});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QVERIFY(steps.Finished());
        // Failed, not Unavailable: the export was found and ran. The text stays empty, so no
        // partial answer reaches the caller.
        QCOMPARE(a.Status, TDialogStatus::Failed);
        QVERIFY(a.Text.isEmpty());
        QCOMPARE(driver.Boxes(),
                 QStringList{QStringLiteral("DLL Error...| Error message : the stand-in always fails")});
    }

    void SNMPv3Password() {
        struct Case {
            const char* Name;
            std::vector<DialogDriver::Step> Steps;
            QString Expect;
        };
        // The current password in every case is "authpass1". Typing it again gives the marker just
        // as Cancel does, while " authpass2 " comes back without its outer spaces as "authpass2".
        const std::vector<Case> cases = {
            {"cancelled", {DialogDriver::Click("FM_NewPW", "BTN_Cancel")}, "@-NoChange-"},
            {"unchanged",
             {DialogDriver::Type("FM_NewPW", "EB_Password", "authpass1"),
              DialogDriver::Type("FM_NewPW", "EB_Password2", "authpass1"), DialogDriver::Click("FM_NewPW", "BTN_OK")},
             "@-NoChange-"},
            {"changed",
             {DialogDriver::Type("FM_NewPW", "EB_Password", " authpass2 "),
              DialogDriver::Type("FM_NewPW", "EB_Password2", " authpass2 "), DialogDriver::Click("FM_NewPW", "BTN_OK")},
             "authpass2"},
        };
        for (const Case& c : cases) {
            DialogDriver d(c.Steps);
            const QString r = CallSNMPv3Password(QStringLiteral("V3 auth"), QStringLiteral("authpass1"));
            QVERIFY2(d.Finished(), c.Name);
            // The case name is the failure message, so a broken row of the table can be told from
            // the others.
            QVERIFY2(r == c.Expect, c.Name);
        }
    }

    void LoginSetsTheOperatorWithHisTypedPassword() {
        TUser_List users;
        users.Add(Operator("admin", 1));
        // The second account added has index 1, which the combo box selection and GetItem(1) below
        // both rely on.
        users.Add(Operator("ops", 0));
        {
            // Cancelling must leave nobody logged in. The scope ends this driver before the next
            // one starts.
            DialogDriver d({DialogDriver::Click("FM_Login", "BTN_Cancel")});
            QVERIFY(!CallLoginCheck(users, QStringLiteral("10.0.0.9")));
            QVERIFY(d.Finished());
            QCOMPARE(users.LogInUser(), nullptr);
        }
        // The user is picked before the password is typed, so the login is tried for "ops" and not
        // for the first entry.
        DialogDriver d(
            {DialogDriver::Inspect("FM_Login",
                                   [](QWidget* f) { f->findChild<QComboBox*>("CB_User")->setCurrentIndex(1); }),
             DialogDriver::Type("FM_Login", "EB_PW", " opspw "), DialogDriver::Click("FM_Login", "BTN_Login")});
        QVERIFY(CallLoginCheck(users, QStringLiteral("10.0.0.9")));
        QVERIFY(d.Finished());
        // Compares pointers: the logged-in user is the list's own entry, not a copy of it.
        QCOMPARE(users.LogInUser(), users.GetItem(1));
        // The password was typed as " opspw ", so this also checks that outer spaces are removed.
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("opspw"));

        // The same password again is no change; a new one is, and the old one is kept.
        DialogDriver same({DialogDriver::Type("FM_ChangePW", "EB_CurrPW", "opspw"),
                           DialogDriver::Type("FM_ChangePW", "EB_Password", "opspw"),
                           DialogDriver::Type("FM_ChangePW", "EB_Password2", "opspw"),
                           DialogDriver::Click("FM_ChangePW", "BTN_OK")});
        // The dialog was confirmed with OK, yet the result is false, because it tells whether the
        // password changed and not which button was pressed.
        QVERIFY(!CallChangePW(users));
        QVERIFY(same.Finished());
        DialogDriver changed({DialogDriver::Type("FM_ChangePW", "EB_CurrPW", "opspw"),
                              DialogDriver::Type("FM_ChangePW", "EB_Password", "newpw"),
                              DialogDriver::Type("FM_ChangePW", "EB_Password2", "newpw"),
                              DialogDriver::Click("FM_ChangePW", "BTN_OK")});
        QVERIFY(CallChangePW(users));
        QVERIFY(changed.Finished());
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("newpw"));
        // The password that was replaced moves to OldPW; this depends on "opspw" having been set
        // by the login above.
        QCOMPARE(users.LogInUser()->OldPW, QStringLiteral("opspw"));

        DialogDriver cancelled({DialogDriver::Click("FM_NewPW", "BTN_Cancel")});
        // A cancelled dialog returns false and leaves the password from the previous step in
        // place.
        QVERIFY(!CallNewPassword(users));
        QVERIFY(cancelled.Finished());
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("newpw"));
    }

    void TextDialogsDecideByStatus() {
        // The word "CANCEL" is typed as a real answer, to show that the text alone cannot tell a
        // confirmed dialog from a cancelled one.
        DialogDriver typedCancel({DialogDriver::Type("FM_SetServerIP", "EB_Address", "CANCEL"),
                                  DialogDriver::Click("FM_SetServerIP", "BTN_OK")});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QCOMPARE(a.Status, TDialogStatus::Ok);
        QCOMPARE(a.Text, QStringLiteral("CANCEL"));

        DialogDriver cancel({DialogDriver::Click("FM_SetServerIP", "BTN_Cancel")});
        const TDialogAnswer b = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QCOMPARE(b.Status, TDialogStatus::Cancelled);
        // Exactly the same text as in the confirmed case above; only Status differs.
        QCOMPARE(b.Text, QStringLiteral("CANCEL"));

        // A current name longer than any box still fits: the buffer is sized from the data.
        const QString longName(300, QLatin1Char('n'));
        DialogDriver rename({DialogDriver::Click("FM_RenameDlg", "BTN_Cancel")});
        const TDialogAnswer c = CallRenameDlg(longName, 1);
        QCOMPARE(c.Status, TDialogStatus::Cancelled);
        // The cancel text differs between dialogs: "-CANCEL-" here, "CANCEL" for the address
        // dialog. This is one more reason to decide by Status.
        QCOMPARE(c.Text, QStringLiteral("-CANCEL-"));

        DialogDriver input({DialogDriver::Type("FM_InputStrDlg", "EB_InputStr", " sw-9 "),
                            DialogDriver::Click("FM_InputStrDlg", "BTN_OK")});
        const TDialogAnswer d = CallInputStrDlg(QStringLiteral("  Find Object"), QStringLiteral("Object Name"));
        QCOMPARE(d.Status, TDialogStatus::Ok);
        // Typed as " sw-9 "; the outer spaces are gone from the answer.
        QCOMPARE(d.Text, QStringLiteral("sw-9"));
    }
};

KRO_WIDGET_TEST(U_Call_DLLTest)

} // namespace
} // namespace kro::console

#include "U_Call_DLL_test.moc"
