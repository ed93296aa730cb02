#pragma once
// A real SMTP server for tests: Debian's python3-aiosmtpd on 127.0.0.1 (testing/smtp_sink.py, run with
// /usr/bin/python3), in plain text, with required STARTTLS, or with TLS from the first byte, under a test
// certificate made here with the openssl tool; or a server that accepts connections and never answers. The
// mails it received are read back as records; a switch makes it refuse mail for a while.

#include "testing/ChildProcess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kro::test {

// A file that came with a mail.
struct SinkAttachment {
    QString FileName;
    QString ContentType;
    QByteArray Data;
};

// One received mail.
struct SinkMail {
    QString MailFrom;
    QStringList Recipients;
    QString AuthUser; // empty without a login
    bool Tls = false;
    QJsonObject Headers; // lower-case names
    QString Body;        // decoded text, line ends as "\n"
    QString RawBody;     // decoded text with its line ends as sent
    QList<SinkAttachment> Attachments;
    QString Header(const char* Name) const { return Headers.value(QLatin1String(Name)).toString(); }
};

class SmtpSink {
public:
    enum class Mode { Plain, StartTls, Tls, Stall };
    static constexpr const char* User = "kro";
    static constexpr const char* Password = "secret";

    // CertHost: the name the test certificate is made for (its subject and only alternative name);
    // "127.0.0.1" makes an IP-address certificate that verifies for the sink's address.
    explicit SmtpSink(Mode SinkMode, QString CertHost = QStringLiteral("127.0.0.1"));
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // Starts the sink on a free port (or Port); false with the reason in Error().
    bool Start(int Port = 0);
    void Stop();
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    QString Host() const { return QStringLiteral("127.0.0.1"); }
    // The PEM file of the test certificate: the CA file a client trusts.
    QString CertFile() const;

    // While on, every message is refused with 451.
    void SetRefusing(bool Value);
    // The mails received so far, in order of arrival.
    QList<SinkMail> Mails() const;
    // Waits until at least Count mails arrived (at most TimeoutMs); false when they did not.
    bool WaitForMails(int Count, int TimeoutMs) const;

private:
    bool MakeCertificate();

    Mode FMode;
    QString FCertHost;
    QTemporaryDir FDir;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
    QString FError;
};

} // namespace kro::test
