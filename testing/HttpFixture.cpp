#include "testing/HttpFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>

#include <csignal>

namespace kro::test {

namespace {

QString ScriptPath() {
    const QString beside = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/http_fixture.py");
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/testing/http_fixture.py");
}

const char* AuthName(HttpFixture::Auth Mode) {
    switch (Mode) {
    case HttpFixture::Auth::None:
        return "none";
    case HttpFixture::Auth::Basic:
        return "basic";
    case HttpFixture::Auth::Digest:
        return "digest";
    }
    return "none";
}

} // namespace

HttpFixture::HttpFixture(Auth AuthMode, bool Tls, QString Address)
    : FAuth(AuthMode), FTls(Tls), FAddress(std::move(Address)) {}

HttpFixture::~HttpFixture() {
    Stop();
}

QString HttpFixture::HostAndPort() const {
    return FAddress + QLatin1Char(':') + QString::number(FPort);
}

QString HttpFixture::CertFile() const {
    return FDir.filePath(QStringLiteral("cert.pem"));
}

bool HttpFixture::MakeCertificate() {
    QByteArray out;
    if (!ChildProcess::Run(QStringLiteral("openssl"),
                           {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            FDir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), CertFile(),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=") + FAddress, QStringLiteral("-addext"),
                            QStringLiteral("subjectAltName=IP:") + FAddress},
                           QProcessEnvironment::systemEnvironment(), 60000, out)) {
        FError = QStringLiteral("openssl could not make the test certificate");
        return false;
    }
    return true;
}

bool HttpFixture::Start() {
    Stop();
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    if (FTls && !QFileInfo::exists(CertFile()) && !MakeCertificate()) {
        return false;
    }
    const QString portFile = FDir.filePath(QStringLiteral("port"));
    QFile::remove(portFile);
    QStringList args{ScriptPath(),
                     QStringLiteral("--dir"),
                     FDir.path(),
                     QStringLiteral("--address"),
                     FAddress,
                     QStringLiteral("--port-file"),
                     portFile,
                     QStringLiteral("--auth"),
                     QString::fromLatin1(AuthName(FAuth)),
                     QStringLiteral("--user"),
                     QString::fromLatin1(User),
                     QStringLiteral("--password"),
                     QString::fromLatin1(Password)};
    if (FTls) {
        args << QStringLiteral("--cert") << CertFile() << QStringLiteral("--key")
             << FDir.filePath(QStringLiteral("key.pem"));
    }
    FProcess = std::make_unique<ChildProcess>();
    ChildProcess::Options opt;
    opt.OutputFile = FDir.filePath(QStringLiteral("server.log"));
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
            FError = QStringLiteral("the HTTP fixture ended: ") + QString::fromUtf8(log.readAll());
            FProcess.reset();
            return false;
        }
        QThread::msleep(20);
    }
    FError = QStringLiteral("the HTTP fixture did not start listening");
    Stop();
    return false;
}

void HttpFixture::Stop() {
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

void HttpFixture::SetRoutes(const QMap<QString, QString>& Routes) {
    QJsonObject o;
    for (auto it = Routes.cbegin(); it != Routes.cend(); ++it) {
        o.insert(it.key(), it.value());
    }
    QSaveFile f(FDir.filePath(QStringLiteral("routes.json")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

QList<HttpRequestRecord> HttpFixture::Requests() const {
    QList<HttpRequestRecord> list;
    QFile f(FDir.filePath(QStringLiteral("requests.jsonl")));
    if (!f.open(QIODevice::ReadOnly)) {
        return list;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        HttpRequestRecord r;
        r.Method = o.value(QStringLiteral("method")).toString();
        r.Path = o.value(QStringLiteral("path")).toString();
        r.Headers = o.value(QStringLiteral("headers")).toObject();
        r.Authorised = o.value(QStringLiteral("authorised")).toBool();
        list << r;
    }
    return list;
}

} // namespace kro::test
