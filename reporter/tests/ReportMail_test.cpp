/*
 * Checks how report mail is sent, from the settings derived for an account to the message that
 * arrives. The sending tests start a local SMTP sink, point an account at its host and port, call
 * the reporter's send method, then compare the return value with the mails the sink recorded. The
 * parameterised cases and the last test's account checks also look in the log under the temporary
 * home. The sink must be started before its port goes into the options or the account.
 */
#include "reporter/UDM_Reporter.h"

#include "reporter/tests/ReportRunSupport.h"

#include "common/db/KroDatabase.h"
#include "testing/SmtpSink.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace kro::reporter {
namespace {

using test::SmtpSink;

// Shows that security mode, timeouts and login mechanism all follow from the authentication value
// and the port. Nothing connects here, so the host need not exist.
TEST(ReportMailTest, SettingsFollowTheAccount) {
    test::TempHome home;
    TAppOptions options;
    TKroDatabase db(TDbSettings{});
    TDM_Reporter dm(options, db, nullptr);
    struct Case {
        int Authentication;
        int Port;
        TMailSecurity Security;
        int TimeoutMs;
    };
    // With default options, authentication 2 gives STARTTLS on 587 and 25 but implicit TLS on 465;
    // 1 and 0 give a plain connection. The STARTTLS rows expect 10000 for both timeouts, the
    // others 3000. The last port, 65561, keeps only its low 16 bits: 65561 & 0xFFFF = 25, so it
    // must behave like the second row.
    const Case cases[] = {
        {2, 587, TMailSecurity::StartTls, 10000},   {2, 25, TMailSecurity::StartTls, 10000},
        {2, 465, TMailSecurity::ImplicitTls, 3000}, {1, 587, TMailSecurity::Plain, 3000},
        {0, 25, TMailSecurity::Plain, 3000},        {2, 0x10000 + 25, TMailSecurity::StartTls, 10000},
    };
    for (const Case& c : cases) {
        TUserAccount a;
        // The surrounding spaces must be gone from the resulting host.
        a.SMTPServer = QStringLiteral(" mail.example ");
        a.SMTPPort = c.Port;
        a.Authentication = c.Authentication;
        const TMailSettings s = dm.MailSettingsFor(a);
        EXPECT_EQ(s.Security, c.Security) << c.Authentication << "/" << c.Port;
        EXPECT_EQ(s.ConnectTimeoutMs, c.TimeoutMs) << c.Authentication << "/" << c.Port;
        EXPECT_EQ(s.ReadTimeoutMs, c.TimeoutMs);
        EXPECT_EQ(s.Port, c.Port & 0xFFFF);
        EXPECT_EQ(s.Host, QStringLiteral("mail.example"));
        EXPECT_EQ(s.Authenticate, c.Authentication != 0);
        EXPECT_EQ(s.LoginMechanism, c.Security == TMailSecurity::StartTls);
    }
}

// Listening without a port number lets the system pick a free one. The server is destroyed on
// return, so nothing listens there unless another process claims the port before the test
// connects.
int ClosedPort() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    return server.serverPort();
}

// Rows fill these fields by position, so reordering them, above all the neighbouring bools, can
// change a case without a compile error. The strings must not be null: Host and LogEntry are
// dereferenced to test for emptiness.
struct MailCase {
    const char* Name;
    SmtpSink::Mode SinkMode;
    int Authentication;
    const char* Password;
    bool TrustSink;     // the sink's certificate is the CA file
    bool UpgradeOnSink; // the sink's port is one of the STARTTLS ports
    const char* Host;   // empty: the sink
    bool ClosedPort;
    bool Sent;
    const char* LogEntry; // expected in the daily log; empty: none
};

class ReportMailModeTest : public ::testing::TestWithParam<MailCase> {};

TEST_P(ReportMailModeTest, OneRecipient) {
    const MailCase& c = GetParam();
    test::TempHome home;
    SmtpSink sink(c.SinkMode);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    TAppOptions options;
    options.Mail.CAFile = c.TrustSink ? sink.CertFile() : QString();
    if (c.UpgradeOnSink) {
        // The sink's port is known only after Start, so the list is set here, before the reporter
        // is constructed.
        options.Mail.StartTlsPorts = {sink.Port()};
    }
    TKroDatabase db(TDbSettings{});
    TDM_Reporter dm(options, db, nullptr);
    TUserAccount a;
    a.UserIdx = 1;
    a.eMail_From = QStringLiteral("kro@site.example");
    a.eMail_To = QStringLiteral("ops@site.example");
    a.SMTPServer = *c.Host != '\0' ? QString::fromLatin1(c.Host) : sink.Host();
    a.SMTPPort = c.ClosedPort ? ClosedPort() : sink.Port();
    a.Authentication = c.Authentication;
    a.MailAccount = QString::fromLatin1(SmtpSink::User);
    a.MailPassword = QString::fromLatin1(c.Password);
    const QString attachment = home.FilePath(QStringLiteral("r.pdf"));
    home.WriteFile(QStringLiteral("r.pdf"), QByteArray("%PDF-1.4 test"));

    EXPECT_EQ(dm.SendReportMail(&a, QStringLiteral("Weekly. (20240305-010203 : Office)"), attachment,
                                QStringLiteral("line\r\n")),
              c.Sent);
    const QString log = test::LogText(home);
    if (*c.LogEntry != '\0') {
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.LogEntry))) << qPrintable(log);
    }
    // Checked ahead of the early return, so it covers refused mails as well as delivered ones.
    EXPECT_FALSE(log.contains(QString::fromLatin1(SmtpSink::Password))) << "a password reached the log";
    if (!c.Sent) {
        EXPECT_TRUE(sink.Mails().isEmpty());
        return;
    }
    // An assertion, because the at(0) below needs at least one recorded mail.
    ASSERT_TRUE(sink.WaitForMails(1, 10000));
    const test::SinkMail m = sink.Mails().at(0);
    // Both STARTTLS and implicit TLS must end up encrypted; only the plain sink may report
    // otherwise.
    EXPECT_EQ(m.Tls, c.SinkMode != SmtpSink::Mode::Plain);
    EXPECT_EQ(m.AuthUser, c.Authentication != 0 ? QString::fromLatin1(SmtpSink::User) : QString());
    EXPECT_EQ(m.Header("subject"), QStringLiteral("Weekly. (20240305-010203 : Office)"));
    EXPECT_EQ(m.Header("reply-to"), QStringLiteral("kro@site.example"));
}

// Each row's name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReportMailModeTest,
    ::testing::Values(
        MailCase{"NoLogin", SmtpSink::Mode::Plain, 0, "", false, false, "", false, true, ""},
        MailCase{"LoginToLoopback", SmtpSink::Mode::Plain, 1, "secret", false, false, "", false, true, ""},
        MailCase{"StartTls", SmtpSink::Mode::StartTls, 2, "secret", true, true, "", false, true, "USE TSL"},
        MailCase{"ImplicitTls", SmtpSink::Mode::Tls, 2, "secret", true, false, "", false, true, ""},
        MailCase{"WrongPassword", SmtpSink::Mode::StartTls, 2, "wrong", true, true, "", false, false, "Mail_Fail"},
        MailCase{"ClosedPort", SmtpSink::Mode::Plain, 0, "", false, false, "", true, false, "SMTP Connect Fail"},
        MailCase{"UntrustedCertificate", SmtpSink::Mode::Tls, 2, "secret", false, false, "", false, false,
                 "SMTP Connect Fail"},
        // A clear-text login to another host is refused before any connection.
        MailCase{"PlainLoginOffLoopback", SmtpSink::Mode::Plain, 1, "secret", false, false, "192.0.2.1", false, false,
                 "Login without TLS refused"}),
    [](const ::testing::TestParamInfo<MailCase>& Info) { return std::string(Info.param.Name); });

TEST(ReportMailTest, TwoAddressesOneMessageWithTheFileIntact) {
    test::TempHome home;
    SmtpSink sink(SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    TAppOptions options;
    TKroDatabase db(TDbSettings{});
    TDM_Reporter dm(options, db, nullptr);
    TUserAccount a;
    a.eMail_From = QStringLiteral("kro@site.example");
    a.eMail_To = QStringLiteral("a@site.example, b@site.example");
    a.SMTPServer = sink.Host();
    a.SMTPPort = sink.Port();
    QByteArray bytes;
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so NUL, CR
    // and LF occur in the attachment. Any text conversion or line-ending change would show in the
    // final comparison.
    for (int i = 0; i < 70000; ++i) {
        bytes += static_cast<char>((i * 7) & 0xFF);
    }
    const QString name = QStringLiteral("주간 보고-20240305-010203.pdf");
    home.WriteFile(name, bytes);
    const QString body = QStringLiteral("  KRO Scheduling Weekly Report.\r\n     - Target : 본사\r\n");
    // The path is padded with spaces, yet the file must still be found and attached under its
    // unpadded name.
    ASSERT_TRUE(dm.SendReportMail(&a, QStringLiteral("주간 보고. (20240305-010203 : 본사)"),
                                  QStringLiteral(" ") + home.FilePath(name) + QStringLiteral(" "), body));
    ASSERT_TRUE(sink.WaitForMails(1, 10000));
    const auto mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1);
    const test::SinkMail& m = mails.at(0);
    // The comma-separated list must become two recipients of a single message, without the space
    // after the comma.
    EXPECT_EQ(m.Recipients, (QStringList{QStringLiteral("a@site.example"), QStringLiteral("b@site.example")}));
    EXPECT_EQ(m.Header("subject"), QStringLiteral("주간 보고. (20240305-010203 : 본사)"));
    // Leading spaces and CRLF line ends must arrive unchanged.
    EXPECT_EQ(m.RawBody, body);
    ASSERT_EQ(m.Attachments.size(), 1);
    EXPECT_EQ(m.Attachments.at(0).FileName, name);
    EXPECT_EQ(m.Attachments.at(0).ContentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(m.Attachments.at(0).Data, bytes);

    // Nothing is tried for a missing account or one without a server.
    EXPECT_FALSE(dm.SendReportMail(nullptr, QStringLiteral("s"), QString(), QString()));
    // A server name made only of spaces counts as none.
    a.SMTPServer = QStringLiteral("  ");
    EXPECT_FALSE(dm.SendReportMail(&a, QStringLiteral("s"), QString(), QString()));
    EXPECT_FALSE(dm.SendReportMailTo(42, QStringLiteral("s"), QString(), QString()));
    // Still the one mail from the successful send, so the three refused calls delivered nothing.
    // They also leave no failure entry, unlike a rejected login.
    EXPECT_EQ(sink.Mails().size(), 1);
    EXPECT_FALSE(test::LogText(home).contains(QStringLiteral("Mail_Fail")));
}

} // namespace
} // namespace kro::reporter
