// The console's binding over the real dialog library, and over a stand-in and a missing file for its failures.

#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_UserList.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

using test::DialogDriver;

std::unique_ptr<TUserObj> Operator(const char* Id, int Level) {
    auto u = std::make_unique<TUserObj>();
    u->UserID = QString::fromLatin1(Id);
    u->Level = Level;
    return u;
}

class U_Call_DLLTest : public QObject {
    Q_OBJECT
    QString Home;

private Q_SLOTS:
    void initTestCase() { Home = test::SharedTestHome(); }
    void init() { SetDialogLibraryFile(QStringLiteral(KRO01_FILE)); }
    void cleanupTestCase() { SetDialogLibraryFile(QString()); }

    void MissingLibraryShowsTheLoadingBoxAndGoesOn() {
        SetDialogLibraryFile(QDir(Home).filePath(QStringLiteral("libKRO01.so")));
        DialogDriver driver({});
        DialogDriver steps({driver.Answer(mrOk), driver.Answer(mrOk)});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        TUser_List users;
        users.Add(Operator("admin", 1));
        const bool logged = CallLoginCheck(users, QStringLiteral("h"));
        QVERIFY(steps.Finished());
        QCOMPARE(a.Status, TDialogStatus::Unavailable);
        QVERIFY(a.Text.isEmpty());
        QVERIFY(!logged);
        QCOMPARE(users.LogInUser(), nullptr);
        QCOMPARE(driver.Boxes(), (QStringList{QStringLiteral("DLL Loading Error...|\"libKRO01.so\" Not Found."),
                                              QStringLiteral("DLL Loading Error...|\"libKRO01.so\" Not Found.")}));
    }

    void MissingExportGivesTheEmptyResultWithoutBox() {
        SetDialogLibraryFile(QStringLiteral(KRO01_STUB_FILE));
        TUser_List users;
        users.Add(Operator("admin", 1));
        QVERIFY(!CallLoginCheck(users, QStringLiteral("h")));
        QCOMPARE(CallSNMPv3Password(QStringLiteral("c"), QStringLiteral("v")), QStringLiteral("@-NoChange-"));
        const TDialogAnswer a = CallRenameDlg(QStringLiteral("SW"), 1);
        QCOMPARE(a.Status, TDialogStatus::Unavailable);
        QVERIFY(a.Text.isEmpty());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void FailingExportShowsTheErrorBox() {
        SetDialogLibraryFile(QStringLiteral(KRO01_STUB_FILE));
        DialogDriver driver({});
        DialogDriver steps({driver.Answer(mrOk)});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QVERIFY(steps.Finished());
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
            QVERIFY2(r == c.Expect, c.Name);
        }
    }

    void LoginSetsTheOperatorWithHisTypedPassword() {
        TUser_List users;
        users.Add(Operator("admin", 1));
        users.Add(Operator("ops", 0));
        {
            DialogDriver d({DialogDriver::Click("FM_Login", "BTN_Cancel")});
            QVERIFY(!CallLoginCheck(users, QStringLiteral("10.0.0.9")));
            QVERIFY(d.Finished());
            QCOMPARE(users.LogInUser(), nullptr);
        }
        DialogDriver d(
            {DialogDriver::Inspect("FM_Login",
                                   [](QWidget* f) { f->findChild<QComboBox*>("CB_User")->setCurrentIndex(1); }),
             DialogDriver::Type("FM_Login", "EB_PW", " opspw "), DialogDriver::Click("FM_Login", "BTN_Login")});
        QVERIFY(CallLoginCheck(users, QStringLiteral("10.0.0.9")));
        QVERIFY(d.Finished());
        QCOMPARE(users.LogInUser(), users.GetItem(1));
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("opspw"));

        // The same password again is no change; a new one is, and the old one is kept.
        DialogDriver same({DialogDriver::Type("FM_ChangePW", "EB_CurrPW", "opspw"),
                           DialogDriver::Type("FM_ChangePW", "EB_Password", "opspw"),
                           DialogDriver::Type("FM_ChangePW", "EB_Password2", "opspw"),
                           DialogDriver::Click("FM_ChangePW", "BTN_OK")});
        QVERIFY(!CallChangePW(users));
        QVERIFY(same.Finished());
        DialogDriver changed({DialogDriver::Type("FM_ChangePW", "EB_CurrPW", "opspw"),
                              DialogDriver::Type("FM_ChangePW", "EB_Password", "newpw"),
                              DialogDriver::Type("FM_ChangePW", "EB_Password2", "newpw"),
                              DialogDriver::Click("FM_ChangePW", "BTN_OK")});
        QVERIFY(CallChangePW(users));
        QVERIFY(changed.Finished());
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("newpw"));
        QCOMPARE(users.LogInUser()->OldPW, QStringLiteral("opspw"));

        DialogDriver cancelled({DialogDriver::Click("FM_NewPW", "BTN_Cancel")});
        QVERIFY(!CallNewPassword(users));
        QVERIFY(cancelled.Finished());
        QCOMPARE(users.LogInUser()->PW(), QStringLiteral("newpw"));
    }

    void TextDialogsDecideByStatus() {
        DialogDriver typedCancel({DialogDriver::Type("FM_SetServerIP", "EB_Address", "CANCEL"),
                                  DialogDriver::Click("FM_SetServerIP", "BTN_OK")});
        const TDialogAnswer a = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QCOMPARE(a.Status, TDialogStatus::Ok);
        QCOMPARE(a.Text, QStringLiteral("CANCEL"));

        DialogDriver cancel({DialogDriver::Click("FM_SetServerIP", "BTN_Cancel")});
        const TDialogAnswer b = CallNewIPAddress(QStringLiteral("10.0.0.1"));
        QCOMPARE(b.Status, TDialogStatus::Cancelled);
        QCOMPARE(b.Text, QStringLiteral("CANCEL"));

        // A current name longer than any box still fits: the buffer is sized from the data.
        const QString longName(300, QLatin1Char('n'));
        DialogDriver rename({DialogDriver::Click("FM_RenameDlg", "BTN_Cancel")});
        const TDialogAnswer c = CallRenameDlg(longName, 1);
        QCOMPARE(c.Status, TDialogStatus::Cancelled);
        QCOMPARE(c.Text, QStringLiteral("-CANCEL-"));

        DialogDriver input({DialogDriver::Type("FM_InputStrDlg", "EB_InputStr", " sw-9 "),
                            DialogDriver::Click("FM_InputStrDlg", "BTN_OK")});
        const TDialogAnswer d = CallInputStrDlg(QStringLiteral("  Find Object"), QStringLiteral("Object Name"));
        QCOMPARE(d.Status, TDialogStatus::Ok);
        QCOMPARE(d.Text, QStringLiteral("sw-9"));
    }
};

KRO_WIDGET_TEST(U_Call_DLLTest)

} // namespace
} // namespace kro::console

#include "U_Call_DLL_test.moc"
