#pragma once
// A real HTTP server for tests: testing/http_fixture.py under /usr/bin/python3 on a loopback address, in plain
// text or with TLS under a test certificate made here with the openssl tool, asking for no authentication, Basic
// or Digest. It answers GET requests from a table of routes that the test may change at any time, and records
// every request it receives.

#include "testing/ChildProcess.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kro::test {

// One received request.
struct HttpRequestRecord {
    QString Method;
    QString Path;        // as sent, with the query
    QJsonObject Headers; // lower-case names
    bool Authorised = false;
    QString Header(const char* Name) const { return Headers.value(QLatin1String(Name)).toString(); }
};

class HttpFixture {
public:
    enum class Auth { None, Basic, Digest };
    static constexpr const char* User = "phoneadmin";
    static constexpr const char* Password = "pw-7Hq2";

    // Address: the loopback address to listen on (any of 127.0.0.0/8). Tls: serve TLS with a certificate made for
    // Address (its subject and only alternative name).
    HttpFixture(Auth AuthMode, bool Tls = false, QString Address = QStringLiteral("127.0.0.1"));
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    // Starts the server on a free port; false with the reason in Error().
    bool Start();
    void Stop();
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    const QString& Address() const { return FAddress; }
    // "address:port", what a client names as the host.
    QString HostAndPort() const;
    // The PEM file of the test certificate: the CA file a client trusts.
    QString CertFile() const;

    // The replies by path (with the query); other paths get 404.
    void SetRoutes(const QMap<QString, QString>& Routes);
    // The requests received so far, in order of arrival.
    QList<HttpRequestRecord> Requests() const;

private:
    Auth FAuth;
    bool FTls;
    QString FAddress;
    QTemporaryDir FDir;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
    QString FError;
};

} // namespace kro::test
