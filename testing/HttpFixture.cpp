/*
 * Runs the Python HTTP script as a child process and talks to it through files in one temporary
 * folder. Start passes the folder, the authentication mode, the account and, for TLS, the
 * certificate and key. SetRoutes writes the reply table to routes.json, and Requests parses the
 * log in requests.jsonl. Both touch files only, so they work whether or not a server is running.
 */
#include "testing/HttpFixture.h"

#include "testing/ScriptFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace kro::test {

namespace {

const char* AuthName(HttpFixture::Auth Mode) {
    switch (Mode) {
    case HttpFixture::Auth::None:
        return "none";
    case HttpFixture::Auth::Basic:
        return "basic";
    case HttpFixture::Auth::Digest:
        return "digest";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new mode lacks a name.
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

bool HttpFixture::Start() {
    // An earlier server has to end first, because the new one uses the same port file and log.
    Stop();
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    // A certificate from an earlier Start is kept, so a client that already trusts it can go on
    // after a restart.
    if (FTls && !QFileInfo::exists(CertFile()) && !MakeTestCertificate(FDir.path(), FAddress, FError)) {
        return false;
    }
    QStringList args{QStringLiteral("--dir"),       FDir.path(),
                     QStringLiteral("--address"),   FAddress,
                     QStringLiteral("--port-file"), FDir.filePath(QStringLiteral("port")),
                     QStringLiteral("--auth"),      QString::fromLatin1(AuthName(FAuth)),
                     QStringLiteral("--user"),      QString::fromLatin1(User),
                     QStringLiteral("--password"),  QString::fromLatin1(Password)};
    if (FTls) {
        args << QStringLiteral("--cert") << CertFile() << QStringLiteral("--key")
             << FDir.filePath(QStringLiteral("key.pem"));
    }
    FProcess = StartScriptFixture(TestingScript(QStringLiteral("http_fixture.py")), args,
                                  FDir.filePath(QStringLiteral("port")), FDir.filePath(QStringLiteral("server.log")),
                                  QStringLiteral("HTTP fixture"), FPort, FError);
    return FProcess != nullptr;
}

void HttpFixture::Stop() {
    StopScriptFixture(FProcess);
}

void HttpFixture::SetRoutes(const QMap<QString, QString>& Routes) {
    QJsonObject o;
    for (auto it = Routes.cbegin(); it != Routes.cend(); ++it) {
        o.insert(it.key(), it.value());
    }
    // commit renames a finished temporary file over routes.json, so a reader finds the old table
    // or the new one, but no half-written one.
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
    // One JSON object per line: "a\nb\n" splits into "a", "b" and an empty piece, which is
    // skipped. A line that does not parse still adds a record, with empty fields.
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
