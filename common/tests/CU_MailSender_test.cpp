/*
 * Exercises the mail sender in two layers. The static helpers that choose the security mode, split
 * addresses, detect loopback hosts and compose the message are checked without a connection. Full
 * sends then go to an SMTP sink, and the tests compare what it recorded with SampleMessage, or
 * check the stage at which the send stopped. Settings problems are expected to stop a send before
 * the sink records anything, and error texts must not repeat the password.
 */
#include "common/CU_MailSender.h"

#include "common/CU_Secret.h"
#include "testing/SmtpSink.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro {
namespace {

using test::SmtpSink;

TEST(MailSenderTest, SecurityFollowsAuthenticationAndPort) {
    struct Case {
        int Authentication;
        int Port;
        TMailSecurity Expected;
    };
    // In these cases authentication 0 and 1 give Plain. With 2 the port decides: 25 and 587 start
    // unencrypted and upgrade, while 465 and 2525 use TLS from the first byte.
    const Case cases[] = {
        {0, 25, TMailSecurity::Plain},     {1, 587, TMailSecurity::Plain},       {2, 25, TMailSecurity::StartTls},
        {2, 587, TMailSecurity::StartTls}, {2, 465, TMailSecurity::ImplicitTls}, {2, 2525, TMailSecurity::ImplicitTls},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TMailSender::SecurityFor(c.Authentication, c.Port), c.Expected) << c.Authentication << "/" << c.Port;
    }
}

TEST(MailSenderTest, AddressesAndLoopback) {
    // One entry may hold several addresses, split at both semicolons and commas. The first entry
    // here yields two: the display name and angle brackets go, and the blank pieces after the last
    // address are dropped. Order is kept across entries.
    EXPECT_EQ(TMailSender::Addresses({QStringLiteral("Ops <ops@a.example>; b@b.example, ,"), QStringLiteral("c@c")}),
              (QStringList{QStringLiteral("ops@a.example"), QStringLiteral("b@b.example"), QStringLiteral("c@c")}));
    EXPECT_TRUE(TMailSender::IsLoopbackHost(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(TMailSender::IsLoopbackHost(QStringLiteral("127.9.8.7")));
    EXPECT_TRUE(TMailSender::IsLoopbackHost(QStringLiteral("::1")));
    EXPECT_TRUE(TMailSender::IsLoopbackHost(QStringLiteral("LocalHost")));
    EXPECT_FALSE(TMailSender::IsLoopbackHost(QStringLiteral("192.0.2.1")));
    EXPECT_FALSE(TMailSender::IsLoopbackHost(QStringLiteral("mail.example")));
}

TEST(MailSenderTest, HeaderTextsCannotAddHeaders) {
    TMailMessage m;
    m.From = QStringLiteral("a@b");
    m.To = {QStringLiteral("c@d")};
    m.Subject = QStringLiteral("Hello\r\nBcc: evil@x");
    const QByteArray wire = TMailSender::Compose(m);
    EXPECT_FALSE(wire.contains("\r\nBcc:"));
    // The carriage return and the line feed each become one space, which is why two spaces stand
    // before Bcc. The text stays visible in the subject but can no longer begin a header line.
    EXPECT_TRUE(wire.contains("Subject: Hello  Bcc: evil@x\r\n"));
}

// The texts are picked to strain the protocol. Both recipients sit in one entry and must be split.
// SMTP ends a message with a lone dot, so a body line starting with a dot has to be escaped on the
// way out and restored by the receiver. The Korean line needs a charset that survives the trip.
TMailMessage SampleMessage() {
    TMailMessage m;
    m.From = QStringLiteral("kro@server.example");
    m.To = {QStringLiteral("ops@site.example; second@site.example")};
    m.ReplyTo = QStringLiteral("ops@site.example");
    m.Subject = QStringLiteral("KRO Alert Message : 2025.01.02");
    m.Body = QStringLiteral("line one\n.leading dot\n장비 경보\nlast");
    return m;
}

struct ModeCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* Name;
    SmtpSink::Mode SinkMode;
    TMailSecurity Security;
    bool Authenticate;
    bool LoginMechanism;
};

class MailSenderModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MailSenderModeTest, DeliversHeadersAndBody) {
    const ModeCase& c = GetParam();
    SmtpSink sink(c.SinkMode);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());

    TMailSettings s;
    s.Host = sink.Host();
    s.Port = sink.Port();
    s.Security = c.Security;
    s.Authenticate = c.Authenticate;
    s.LoginMechanism = c.LoginMechanism;
    s.User = QString::fromLatin1(SmtpSink::User);
    s.StoredPassword = QString::fromLatin1(SmtpSink::Password);
    // Makes the sink's own certificate trusted, so the TLS modes can pass verification. The
    // UntrustedCertificate failure case shows the result when this is left empty.
    s.CAFile = sink.CertFile();
    const TMailResult r = TMailSender().Send(s, SampleMessage());
    ASSERT_TRUE(r.Ok) << qPrintable(r.Error);

    // Asserting on the wait first keeps at(0) from indexing an empty list.
    ASSERT_TRUE(sink.WaitForMails(1, 10000));
    const test::SinkMail m = sink.Mails().at(0);
    EXPECT_EQ(m.MailFrom, QStringLiteral("kro@server.example"));
    // The envelope names each recipient separately, whereas the To header checked below carries
    // both in one line, joined by a comma and a space.
    EXPECT_EQ(m.Recipients, (QStringList{QStringLiteral("ops@site.example"), QStringLiteral("second@site.example")}));
    EXPECT_EQ(m.Tls, c.Security != TMailSecurity::Plain);
    EXPECT_EQ(m.AuthUser, c.Authenticate ? QString::fromLatin1(SmtpSink::User) : QString());
    EXPECT_EQ(m.Header("subject"), QStringLiteral("KRO Alert Message : 2025.01.02"));
    EXPECT_EQ(m.Header("from"), QStringLiteral("kro@server.example"));
    EXPECT_EQ(m.Header("to"), QStringLiteral("ops@site.example, second@site.example"));
    EXPECT_EQ(m.Header("reply-to"), QStringLiteral("ops@site.example"));
    EXPECT_TRUE(m.Header("content-type").startsWith(QStringLiteral("text/plain; charset")));
    EXPECT_EQ(m.Body, QStringLiteral("line one\n.leading dot\n장비 경보\nlast"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MailSenderModeTest,
    ::testing::Values(ModeCase{"PlainNoLogin", SmtpSink::Mode::Plain, TMailSecurity::Plain, false, false},
                      ModeCase{"PlainLoginToLoopback", SmtpSink::Mode::Plain, TMailSecurity::Plain, true, false},
                      ModeCase{"StartTlsLogin", SmtpSink::Mode::StartTls, TMailSecurity::StartTls, true, true},
                      ModeCase{"ImplicitTls", SmtpSink::Mode::Tls, TMailSecurity::ImplicitTls, true, false}),
    [](const ::testing::TestParamInfo<ModeCase>& Info) { return std::string(Info.param.Name); });

TEST(MailSenderTest, EncryptedPasswordIsOpenedWithTheSiteKey) {
    SmtpSink sink(SmtpSink::Mode::StartTls);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    QTemporaryDir dir;
    QString err;
    // The key file lives in a temporary folder, so each run starts without one and a new key is
    // made.
    const auto key = TSiteKey::LoadOrCreate(dir.filePath(QStringLiteral("site.key")), err);
    ASSERT_TRUE(key) << qPrintable(err);

    TMailSettings s;
    s.Host = sink.Host();
    s.Port = sink.Port();
    s.Security = TMailSecurity::StartTls;
    s.Authenticate = true;
    s.User = QString::fromLatin1(SmtpSink::User);
    s.StoredPassword = key->Encrypt(QString::fromLatin1(SmtpSink::Password));
    s.CAFile = sink.CertFile();
    // Without the key the encrypted text is never sent as a password.
    TMailResult r = TMailSender().Send(s, SampleMessage());
    EXPECT_FALSE(r.Ok);
    // Failing at the Settings stage means the missing key is noticed before any login, not
    // reported by the server as a wrong password.
    EXPECT_EQ(r.FailedAt, TMailResult::Stage::Settings);
    EXPECT_TRUE(sink.Mails().isEmpty());

    // This is a plain pointer to the value inside the optional, so key must stay alive and
    // unchanged for as long as s is used to send.
    s.SiteKey = &*key;
    r = TMailSender().Send(s, SampleMessage());
    ASSERT_TRUE(r.Ok) << qPrintable(r.Error);
    // Exactly one mail also proves that the refused first attempt delivered nothing.
    ASSERT_EQ(sink.Mails().size(), 1);
    EXPECT_EQ(sink.Mails().at(0).AuthUser, QString::fromLatin1(SmtpSink::User));
}

struct FailureCase {
    const char* Name;
    SmtpSink::Mode SinkMode; // Stall with StartSink false: nothing listens
    bool StartSink;
    QString CertHost;
    bool TrustCert;
    TMailSecurity Security;
    // Differs per case so the test can search the error text for it. It must not be empty: every
    // string contains the empty string, and the check on the error would then fail.
    QString Password;
    TMailResult::Stage Stage;
};

class MailSenderFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MailSenderFailureTest, RefusedWithAClearErrorAndNoSecret) {
    const FailureCase& c = GetParam();
    SmtpSink sink(c.SinkMode, c.CertHost);
    int port = 0;
    if (c.StartSink) {
        ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
        port = sink.Port();
    } else {
        QTcpServer probe; // a port that nothing listens on once the probe closes
        // No port is given, so the system picks a free one. The probe closes at the end of this
        // block, before the send starts.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    TMailSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.Security = c.Security;
    s.Authenticate = true;
    s.User = QString::fromLatin1(SmtpSink::User);
    s.StoredPassword = c.Password;
    s.CAFile = c.TrustCert ? sink.CertFile() : QString();
    // The TLS handshake with the sink must finish inside the connect time-out also on a loaded machine under the
    // sanitizers; the read time-out only has to expire for the silent server.
    s.ConnectTimeoutMs = 20000;
    s.ReadTimeoutMs = 3000;
    const TMailResult r = TMailSender().Send(s, SampleMessage());
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.FailedAt, c.Stage) << qPrintable(r.Error);
    EXPECT_FALSE(r.Error.isEmpty());
    EXPECT_FALSE(r.Error.contains(c.Password)) << qPrintable(r.Error);
    if (c.StartSink) {
        EXPECT_TRUE(sink.Mails().isEmpty());
    }
}

// The expected stage tells how far a send got. Certificate problems count as Connect, even with
// StartTls, where the certificate only appears after an unencrypted exchange. A wrong password
// passes TLS and stops at Authenticate. The silent server does accept the connection, so that case
// ends in Send once the 3000 ms read time-out expires.
INSTANTIATE_TEST_SUITE_P(
    Failures, MailSenderFailureTest,
    ::testing::Values(
        FailureCase{"CertificateForAnotherHost", SmtpSink::Mode::Tls, true, QStringLiteral("mail.invalid"), true,
                    TMailSecurity::ImplicitTls, QStringLiteral("secret"), TMailResult::Stage::Connect},
        FailureCase{"StartTlsCertificateForAnotherHost", SmtpSink::Mode::StartTls, true, QStringLiteral("mail.invalid"),
                    true, TMailSecurity::StartTls, QStringLiteral("secret"), TMailResult::Stage::Connect},
        FailureCase{"UntrustedCertificate", SmtpSink::Mode::Tls, true, QStringLiteral("127.0.0.1"), false,
                    TMailSecurity::ImplicitTls, QStringLiteral("secret"), TMailResult::Stage::Connect},
        FailureCase{"WrongPassword", SmtpSink::Mode::StartTls, true, QStringLiteral("127.0.0.1"), true,
                    TMailSecurity::StartTls, QStringLiteral("wrong-Pw-7731"), TMailResult::Stage::Authenticate},
        FailureCase{"NobodyListens", SmtpSink::Mode::Plain, false, QStringLiteral("127.0.0.1"), false,
                    TMailSecurity::Plain, QStringLiteral("secret"), TMailResult::Stage::Connect},
        FailureCase{"ServerNeverAnswers", SmtpSink::Mode::Stall, true, QStringLiteral("127.0.0.1"), false,
                    TMailSecurity::Plain, QStringLiteral("secret"), TMailResult::Stage::Send}),
    [](const ::testing::TestParamInfo<FailureCase>& Info) { return std::string(Info.param.Name); });

TEST(MailSenderTest, PlainLoginToAnotherHostNeedsTheOptIn) {
    TMailSettings s;
    // An address reserved for documentation, and not loopback, so sending a password to it
    // unencrypted has to be refused from the settings alone.
    s.Host = QStringLiteral("192.0.2.1"); // never contacted: refused before any connection
    s.Port = 25;
    s.Authenticate = true;
    s.User = QStringLiteral("u");
    s.StoredPassword = QStringLiteral("pw-9981");
    const TMailResult r = TMailSender().Send(s, SampleMessage());
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.FailedAt, TMailResult::Stage::Settings);
    EXPECT_FALSE(r.Error.contains(QStringLiteral("pw-9981")));
}

} // namespace
} // namespace kro
