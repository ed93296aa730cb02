#include "testing/SmtpSink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <csignal>

namespace kro::test {

namespace {

QString ScriptPath() {
    const QString beside = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/smtp_sink.py");
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/testing/smtp_sink.py");
}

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
    return "plain";
}

} // namespace

SmtpSink::SmtpSink(Mode SinkMode, QString CertHost) : FMode(SinkMode), FCertHost(std::move(CertHost)) {}

SmtpSink::~SmtpSink() {
    Stop();
}

QString SmtpSink::CertFile() const {
    return FDir.filePath(QStringLiteral("cert.pem"));
}

bool SmtpSink::MakeCertificate() {
    if (QFileInfo::exists(CertFile())) {
        return true;
    }
    const bool ip = QHostAddress().setAddress(FCertHost);
    const QString san = (ip ? QStringLiteral("subjectAltName=IP:") : QStringLiteral("subjectAltName=DNS:")) + FCertHost;
    QByteArray out;
    if (!ChildProcess::Run(QStringLiteral("openssl"),
                           {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            FDir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), CertFile(),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=") + FCertHost, QStringLiteral("-addext"), san},
                           QProcessEnvironment::systemEnvironment(), 60000, out)) {
        FError = QStringLiteral("openssl could not make the test certificate");
        return false;
    }
    return true;
}

bool SmtpSink::Start(int Port) {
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
    QFile::remove(portFile);
    QStringList args{ScriptPath(),
                     QStringLiteral("--dir"),
                     FDir.path(),
                     QStringLiteral("--mode"),
                     QString::fromLatin1(ModeName(FMode)),
                     QStringLiteral("--port"),
                     QString::number(Port),
                     QStringLiteral("--port-file"),
                     portFile,
                     QStringLiteral("--user"),
                     QString::fromLatin1(User),
                     QStringLiteral("--password"),
                     QString::fromLatin1(Password)};
    if (tls) {
        args << QStringLiteral("--cert") << CertFile() << QStringLiteral("--key")
             << FDir.filePath(QStringLiteral("key.pem"));
    }
    FProcess = std::make_unique<ChildProcess>();
    ChildProcess::Options opt;
    opt.OutputFile = FDir.filePath(QStringLiteral("sink.log"));
    opt.EndWithParent = true;
    if (!FProcess->Start(QStringLiteral("/usr/bin/python3"), args, opt)) {
        FError = FProcess->Error();
        FProcess.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            FPort = f.readAll().trimmed().toInt();
            if (FPort > 0) {
                return true;
            }
        }
        if (!FProcess->Running()) {
            QFile log(opt.OutputFile);
            log.open(QIODevice::ReadOnly);
            FError = QStringLiteral("the SMTP sink ended: ") + QString::fromUtf8(log.readAll());
            FProcess.reset();
            return false;
        }
        QThread::msleep(20);
    }
    FError = QStringLiteral("the SMTP sink did not start listening");
    Stop();
    return false;
}

void SmtpSink::Stop() {
    if (FProcess) {
        if (FProcess->Running()) {
            FProcess->Signal(SIGTERM);
            if (!FProcess->WaitForFinished(10000)) {
                FProcess->Signal(SIGKILL);
                FProcess->WaitForFinished(10000);
            }
        }
        FProcess.reset();
    }
}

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
    do {
        if (Mails().size() >= Count) {
            return true;
        }
        QThread::msleep(20);
    } while (timer.elapsed() < TimeoutMs);
    return Mails().size() >= Count;
}

} // namespace kro::test
