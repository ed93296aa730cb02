/*
 * Runs the SMTP script as a child process and talks to it through files in one temporary folder.
 * Start passes the folder, mode and login on the command line, after making a certificate when the
 * mode uses TLS. From then on a marker file switches refusal on and off, and received mails are
 * read from JSON files in the mail subfolder. The folder outlives Stop, so mails can still be read
 * afterwards.
 */
#include "testing/SmtpSink.h"

#include "testing/ScriptFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace kro::test {

namespace {

const char* ModeName(SmtpSink::Mode Mode) {
    switch (Mode) {
    case SmtpSink::Mode::Plain:
        return "plain";
    case SmtpSink::Mode::StartTls:
        return "starttls";
    case SmtpSink::Mode::Tls:
        return "tls";
    case SmtpSink::Mode::Stall:
        return "stall";
    }
    // Reached only by a value outside the enum.
    return "plain";
}

} // namespace

SmtpSink::SmtpSink(Mode SinkMode, QString CertHost) : FMode(SinkMode), FCertHost(std::move(CertHost)) {}

SmtpSink::~SmtpSink() {
    // Ends the process before FDir deletes the folder it works in.
    Stop();
}

QString SmtpSink::CertFile() const {
    return FDir.filePath(QStringLiteral("cert.pem"));
}

bool SmtpSink::MakeCertificate() {
    // An existing certificate is kept, so after a restart a client that trusts CertFile() still
    // accepts the sink.
    return QFileInfo::exists(CertFile()) || MakeTestCertificate(FDir.path(), FCertHost, FError);
}

bool SmtpSink::Start(int Port) {
    // A second Start replaces the running process instead of adding another on the same folder.
    Stop();
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    const bool tls = FMode == Mode::StartTls || FMode == Mode::Tls;
    if (tls && !MakeCertificate()) {
        return false;
    }
    const QString portFile = FDir.filePath(QStringLiteral("port"));
    QStringList args{QStringLiteral("--dir"),       FDir.path(),
                     QStringLiteral("--mode"),      QString::fromLatin1(ModeName(FMode)),
                     QStringLiteral("--port"),      QString::number(Port),
                     QStringLiteral("--port-file"), portFile,
                     QStringLiteral("--user"),      QString::fromLatin1(User),
                     QStringLiteral("--password"),  QString::fromLatin1(Password)};
    if (tls) {
        args << QStringLiteral("--cert") << CertFile() << QStringLiteral("--key")
             << FDir.filePath(QStringLiteral("key.pem"));
    }
    FProcess =
        StartScriptFixture(TestingScript(QStringLiteral("smtp_sink.py")), args, portFile,
                           FDir.filePath(QStringLiteral("sink.log")), QStringLiteral("SMTP sink"), FPort, FError);
    return FProcess != nullptr;
}

void SmtpSink::Stop() {
    StopScriptFixture(FProcess);
}

// The mere existence of the empty file is the switch, so the process needs no restart; Stop leaves
// the file in place.
void SmtpSink::SetRefusing(bool Value) {
    const QString name = FDir.filePath(QStringLiteral("refuse"));
    if (Value) {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
    } else {
        QFile::remove(name);
    }
}

QList<SinkMail> SmtpSink::Mails() const {
    QList<SinkMail> mails;
    QDir dir(FDir.filePath(QStringLiteral("mail")));
    // Sorting by name gives the order of arrival, which therefore rests on how the files are
    // named.
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        SinkMail m;
        m.MailFrom = o.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& r : o.value(QStringLiteral("rcpt_tos")).toArray()) {
            m.Recipients << r.toString();
        }
        m.AuthUser = o.value(QStringLiteral("auth_user")).toString();
        m.Tls = o.value(QStringLiteral("tls")).toBool();
        m.Headers = o.value(QStringLiteral("headers")).toObject();
        m.Body = o.value(QStringLiteral("body")).toString();
        m.RawBody = o.value(QStringLiteral("raw_body")).toString();
        for (const QJsonValue& v : o.value(QStringLiteral("attachments")).toArray()) {
            const QJsonObject a = v.toObject();
            // The data is base64 in the JSON, which cannot carry raw bytes.
            m.Attachments << SinkAttachment{
                a.value(QStringLiteral("filename")).toString(), a.value(QStringLiteral("content_type")).toString(),
                QByteArray::fromBase64(a.value(QStringLiteral("data")).toString().toLatin1())};
        }
        mails << m;
    }
    return mails;
}

bool SmtpSink::WaitForMails(int Count, int TimeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    // The folder is read before the first sleep, so even a TimeoutMs of 0 finds mails already
    // there.
    do {
        if (Mails().size() >= Count) {
            return true;
        }
        QThread::msleep(20);
    } while (timer.elapsed() < TimeoutMs);
    // One last look catches a mail that arrived during the final 20 ms sleep.
    return Mails().size() >= Count;
}

} // namespace kro::test
