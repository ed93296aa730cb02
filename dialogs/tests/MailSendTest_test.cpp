// The test mail: the settings as the dialog reads them, each authentication and port as a real SMTP server sees
// it, and the failures the operator is shown.

#include "common/CU_MailSender.h"
#include "common/ui/CU_MsgDlg.h"
#include "dialogs/KRO01.h"
#include "dialogs/UF_MailSendTest.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/SmtpSink.h"
#include "testing/WidgetTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace kro::dialogs {
namespace {

using test::DialogDriver;
using test::SmtpSink;

// Builds the settings text handed to the dialog, one key=value pair per line. A non-empty PortText
// replaces Port, so a test can pass something that is no number: Settings("None", 0, "25x") yields
// "Port=25x" and the 0 is ignored.
QString Settings(const QString& Auth, int Port, const QString& PortText = {}) {
    return QStringLiteral("FROM=kro@example.com\nTO=ops@example.com\nServer=127.0.0.1\nPort=%1\nAuthentication=%2\n"
                          "Account=kro\nPassword=secret\n----------")
        .arg(PortText.isEmpty() ? QString::number(Port) : PortText, Auth);
}

// Looks the dialog up by its exported name in the built library, so the tests call it as a host
// program would. The static QLibrary is shared by all calls. The result is null if the library or
// the symbol cannot be found, and the cast checks nothing: TMailSendTest must match the real
// signature.
TMailSendTest MailExport() {
    static QLibrary lib(QStringLiteral(KRO01_FILE));
    return reinterpret_cast<TMailSendTest>(lib.resolve("MailSendTest"));
}

// Q_OBJECT inside a .cpp file needs the .moc include at the end; without it the slots have no
// meta-object code and the class does not link.
class MailSendTestTest : public QObject {
    Q_OBJECT
    QString Home;

    // Replaces the whole KRO.INI in the test home, so a CAFile written by an earlier test or case
    // does not survive into the next one.
    void WriteIni(const QString& Text) {
        QFile f(QDir(Home).filePath(QStringLiteral("KRO.INI")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Text.toUtf8());
    }

private Q_SLOTS:
    // Qt Test runs this once before the other slots and skips them if it fails.
    void initTestCase() {
        Home = test::SharedTestHome();
        // The sink's script lives in the source tree.
        if (qEnvironmentVariableIsEmpty("KRO_TEST_SOURCE_DIR")) {
            // Set only when empty, so a value from the environment wins.
            qputenv("KRO_TEST_SOURCE_DIR", KRO_SOURCE_ROOT);
        }
        // Later tests call through this pointer without checking it again.
        QVERIFY(MailExport() != nullptr);
    }

    // Authentication and port -> how the mail goes.
    void Plans() {
        struct Case {
            const char* Auth;
            int Port;
            TMailSecurity Security;
            bool Login;
            bool Authenticate;
            int Timeout;
        };
        // The port decides how "Secure Login" is secured: 587 and 25 give STARTTLS with the LOGIN
        // mechanism and 10000 ms, 465 gives TLS from the first byte and 3000 ms. The three
        // spellings show that the case of the name does not matter.
        const std::vector<Case> cases = {
            {"Secure Login", 587, TMailSecurity::StartTls, true, true, 10000},
            {"SECURE LOGIN", 25, TMailSecurity::StartTls, true, true, 10000},
            {"secure login", 465, TMailSecurity::ImplicitTls, false, true, 3000},
            {"Simple Login", 587, TMailSecurity::Plain, false, true, 3000},
            {"None", 25, TMailSecurity::Plain, false, false, 3000},
        };
        for (const Case& c : cases) {
            QString error;
            const auto plan = PlanTestMail(TMailTestSettings(Settings(QString::fromLatin1(c.Auth), c.Port)),
                                           QStringLiteral("hello"), QStringLiteral("/ca.pem"), false, error);
            QVERIFY2(plan.has_value(), c.Auth);
            QVERIFY2(plan->Settings.Security == c.Security, c.Auth);
            QVERIFY2(plan->Settings.LoginMechanism == c.Login, c.Auth);
            QVERIFY2(plan->Settings.Authenticate == c.Authenticate, c.Auth);
            QVERIFY2(plan->Settings.ConnectTimeoutMs == c.Timeout && plan->Settings.ReadTimeoutMs == c.Timeout, c.Auth);
            // The settings text always carries an account and a password; with "None" the plan
            // must drop both.
            QCOMPARE(plan->Settings.User, c.Authenticate ? QStringLiteral("kro") : QString());
            QCOMPARE(plan->Settings.StoredPassword, c.Authenticate ? QStringLiteral("secret") : QString());
            QCOMPARE(plan->Settings.CAFile, QStringLiteral("/ca.pem"));
            QVERIFY(plan->Message.Subject.startsWith(QStringLiteral(" Alert Test Message : ")));
            QCOMPARE(plan->Message.Body, QStringLiteral("hello"));
        }
        QString error;
        // "25x" must be refused as a whole, not read as 25: there is no plan, and the error quotes
        // the text.
        QVERIFY(!PlanTestMail(TMailTestSettings(Settings("None", 0, "25x")), {}, {}, false, error));
        QVERIFY(error.contains(QLatin1String("25x")));
        // An empty test message: the settings, password masked.
        const auto plan = PlanTestMail(TMailTestSettings(Settings("None", 25)), QStringLiteral("\n"), {}, false, error);
        QVERIFY(plan->Message.Body.contains(QLatin1String("Password=******")));
        QVERIFY(!plan->Message.Body.contains(QLatin1String("secret")));
    }

    // The STARTTLS plan of port 587 as the server sees it (the sink listens on a free port, not on 587).
    void StartTlsPlanReachesTheServer() {
        SmtpSink sink(SmtpSink::Mode::StartTls);
        QVERIFY2(sink.Start(), qPrintable(sink.Error()));
        QString error;
        // Planned for 587 because the port selects STARTTLS; the sink's own port is put in only
        // afterwards, so it cannot influence that choice. The sink's certificate serves as the CA
        // file, which lets the handshake succeed.
        auto plan = PlanTestMail(TMailTestSettings(Settings("Secure Login", 587)), QStringLiteral("hello"),
                                 sink.CertFile(), false, error);
        QVERIFY(plan);
        plan->Settings.Port = sink.Port();
        const TMailResult r = TMailSender().Send(plan->Settings, plan->Message);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(sink.WaitForMails(1, 60000));
        QVERIFY(sink.Mails()[0].Tls);
        QCOMPARE(sink.Mails()[0].AuthUser, QStringLiteral("kro"));
    }

    // Through the dialog: authentication x server mode -> what the server received.
    void SendThroughTheDialog() {
        struct Case {
            const char* Auth;
            SmtpSink::Mode Mode;
            bool Tls;
            const char* User;
            bool EmptyMessage;
        };
        const std::vector<Case> cases = {
            {"None", SmtpSink::Mode::Plain, false, "", false},
            {"Simple Login", SmtpSink::Mode::Plain, false, "kro", true},
            {"Secure Login", SmtpSink::Mode::Tls, true, "kro", false},
        };
        for (const Case& c : cases) {
            // Each case gets its own sink, so the CA file and the port must be written anew before
            // the dialog opens.
            SmtpSink sink(c.Mode);
            QVERIFY2(sink.Start(), qPrintable(sink.Error()));
            WriteIni(QStringLiteral("[Mail]\nCAFile=%1\n").arg(sink.CertFile()));
            // Has no steps of its own: it supplies the Answer step that the second driver runs,
            // and keeps the text of the boxes for the checks below.
            DialogDriver boxes({});
            std::vector<DialogDriver::Step> steps;
            if (c.EmptyMessage) {
                steps.push_back(DialogDriver::Type("FM_SendMailTest", "MM_TestUserMsg", ""));
            }
            steps.push_back(DialogDriver::Click("FM_SendMailTest", "cxButton1"));
            steps.push_back(boxes.Answer(mrOk));
            // Must exist before the export is called, because the call returns only once these
            // steps have brought the dialog to its end.
            DialogDriver driver(steps);
            const QByteArray settings = Settings(QString::fromLatin1(c.Auth), sink.Port()).toUtf8();
            const int status = MailExport()(nullptr, settings.constData());
            QVERIFY2(driver.Finished(), c.Auth);
            QVERIFY2(status == KRO_DLG_OK, c.Auth);
            // Comparing the whole list also proves that exactly one box appeared.
            QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("Mail Send Test| Mail test successful!")});
            QVERIFY(sink.WaitForMails(1, 60000));
            const test::SinkMail mail = sink.Mails()[0];
            QVERIFY2(mail.Tls == c.Tls, c.Auth);
            QCOMPARE(mail.AuthUser, QString::fromLatin1(c.User));
            QCOMPARE(mail.MailFrom, QStringLiteral("kro@example.com"));
            QCOMPARE(mail.Recipients, QStringList{QStringLiteral("ops@example.com")});
            if (c.EmptyMessage) {
                QVERIFY(mail.Body.contains(QLatin1String("Password=******")));
            } else {
                // The message field was left alone, so the dialog's own default text is what
                // arrives.
                QVERIFY(mail.Body.contains(QLatin1String("Test Mail 123456789 ABCDEFGHIJK")));
            }
            QVERIFY(!mail.Body.contains(QLatin1String("secret")));
        }
    }

    void FailuresAreShown() {
        // A certificate the console does not trust: nothing is sent. Port 465's plan gives the whole handshake three
        // seconds; on a machine loaded by the suite the sink may not answer within them, which is a time-out and not
        // the case under test, so such a try is made again (at most three times).
        {
            SmtpSink sink(SmtpSink::Mode::Tls);
            QVERIFY2(sink.Start(), qPrintable(sink.Error()));
            // No CAFile here, so nothing vouches for the sink's certificate.
            WriteIni(QStringLiteral("[Mail]\n"));
            const QByteArray settings = Settings("Secure Login", sink.Port()).toUtf8();
            QString box;
            // Any answer but a time-out ends the loop. If the third try times out too, its box
            // stays in place and the certificate check below fails.
            for (int attempt = 0; attempt < 3; ++attempt) {
                DialogDriver boxes({});
                DialogDriver driver({DialogDriver::Click("FM_SendMailTest", "cxButton1"), boxes.Answer(mrOk)});
                // A failed sending still returns KRO_DLG_OK; only the box tells the operator that
                // it went wrong.
                QCOMPARE(MailExport()(nullptr, settings.constData()), int{KRO_DLG_OK});
                QVERIFY(driver.Finished());
                QCOMPARE(boxes.Boxes().size(), 1);
                box = boxes.Boxes()[0];
                if (!box.contains(QLatin1String("Timeout was reached"))) {
                    break;
                }
            }
            QVERIFY(box.startsWith(QStringLiteral("Mail Send Test|")));
            QVERIFY2(box.endsWith(QStringLiteral("\n    [ 127.0.0.1 ]")), qPrintable(box));
            QVERIFY(box.contains(QLatin1String("certificate")));
            QVERIFY(!box.contains(QLatin1String("secret")));
            QVERIFY(!sink.WaitForMails(1, 500));
        }
        // Nobody listening: the box ends with the host.
        {
            // Borrows a free port from the system and closes it again, so that the connection is
            // refused. The number is read before close(), since a closed server reports port 0.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const int port = probe.serverPort();
            probe.close();
            DialogDriver boxes({});
            DialogDriver driver({DialogDriver::Click("FM_SendMailTest", "cxButton1"), boxes.Answer(mrOk)});
            const QByteArray settings = Settings("None", port).toUtf8();
            QCOMPARE(MailExport()(nullptr, settings.constData()), int{KRO_DLG_OK});
            QVERIFY(driver.Finished());
            QCOMPARE(boxes.Boxes().size(), 1);
            QVERIFY(boxes.Boxes()[0].endsWith(QStringLiteral("\n    [ 127.0.0.1 ]")));
        }
        // A port that is not a number: the error box, and the dialog stays open with Send enabled.
        {
            // Filled by the Inspect step while the dialog is still open. Both start as false, so a
            // step that never ran fails the test.
            bool open = false;
            bool sendEnabled = false;
            DialogDriver boxes({});
            // The order matters: the error box is answered first, then the dialog is inspected,
            // and cxButton2 closes it at last. Unlike a failed sending, a bad port does not end
            // the dialog, hence KRO_DLG_CANCELLED.
            DialogDriver driver({DialogDriver::Click("FM_SendMailTest", "cxButton1"), boxes.Answer(mrOk),
                                 DialogDriver::Inspect("FM_SendMailTest",
                                                       [&](QWidget* f) {
                                                           open = f->isVisible();
                                                           sendEnabled =
                                                               f->findChild<QAbstractButton*>("cxButton1")->isEnabled();
                                                       }),
                                 DialogDriver::Click("FM_SendMailTest", "cxButton2")});
            const QByteArray settings = Settings("None", 0, "smtp").toUtf8();
            QCOMPARE(MailExport()(nullptr, settings.constData()), int{KRO_DLG_CANCELLED});
            QVERIFY(driver.Finished());
            QVERIFY(open);
            QVERIFY(sendEnabled);
            QCOMPARE(boxes.Boxes(), QStringList{QStringLiteral("Mail Send Test|'smtp' is not a valid port number")});
        }
    }
};

KRO_WIDGET_TEST(MailSendTestTest)

} // namespace
} // namespace kro::dialogs

#include "MailSendTest_test.moc"
