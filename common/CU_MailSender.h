#pragma once
// The one mail sender of the system (alert mail, reports, the console's test mail): SMTP over libcurl, in plain
// text, with the STARTTLS upgrade or with TLS from the first byte. TLS is 1.2 or newer and always checks the
// server's certificate and host name (against the system's CA store or the CA file the settings name). A
// clear-text login is sent only to a loopback server, or when the site opted in. The password arrives in its
// stored form and is opened here with the site key; it never appears in a log line or an error text.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kro {

class TSiteKey;

enum class TMailSecurity : std::uint8_t {
    Plain,       // no TLS
    StartTls,    // plain greeting, then the required TLS upgrade
    ImplicitTls, // TLS from the first byte
};

struct TMailSettings {
    QString Host;
    int Port = 25;
    TMailSecurity Security = TMailSecurity::Plain;
    bool Authenticate = false;
    QString User;
    // The stored form of the password: "enc:1:..." (opened with SiteKey) or an old plain value.
    QString StoredPassword;
    const TSiteKey* SiteKey = nullptr;
    // Only the SASL LOGIN mechanism (the STARTTLS case of the alert mail); otherwise the server's choice.
    bool LoginMechanism = false;
    // PEM file of the certificate authorities to trust; empty: the system's store.
    QString CAFile;
    // The site's explicit opt-in ([Mail] AllowPlainLogin) to send a login without TLS to a server that is not
    // on the loopback network.
    bool AllowPlainLogin = false;
    int ConnectTimeoutMs = 3000;
    int ReadTimeoutMs = 3000;
    QString HeloName = QStringLiteral("KRO");
};

// A file sent with a message (base64 in its own MIME part).
struct TMailAttachment {
    QString FileName; // the name the recipient sees (no folder)
    QByteArray ContentType = "application/octet-stream";
    QByteArray Data;
};

struct TMailMessage {
    QString From;
    // Each entry may hold several addresses separated by ";" or ",".
    QStringList To;
    QString ReplyTo;
    QString Subject;
    QString Body;   // plain text, sent as UTF-8
    QDateTime Date; // the Date header; now when invalid
    // With attachments the message is multipart/mixed: the body first, then each file.
    QList<TMailAttachment> Attachments;
};

struct TMailResult {
    enum class Stage : std::uint8_t { None, Settings, Connect, Authenticate, Send };
    bool Ok = false;
    Stage FailedAt = Stage::None;
    QString Error;
};

class TIniFile;

// Mail settings that a site sets for every sender ([Mail] of its INI file).
struct TSiteMailOptions {
    QString CAFile;                    // CAFile: certificate authorities to trust; empty: the system's store
    bool AllowPlainLogin = false;      // AllowPlainLogin = 1: a login without TLS to a server on another host
    QList<int> StartTlsPorts{25, 587}; // StartTlsPorts: ports on which TLS mail starts plain and upgrades

    // [Mail] of Ini; a relative CAFile is below HomeFolder. StartTlsPorts is a comma-separated list; an entry that
    // is no port is logged and left out.
    static TSiteMailOptions FromIni(const TIniFile& Ini, const QString& HomeFolder);
};

class TMailSender {
public:
    // The security of the alert mail's settings: Authentication 2 means TLS, upgraded on ports 25 and 587 and
    // from the first byte on any other port; 0 and 1 mean none.
    static TMailSecurity SecurityFor(int Authentication, int Port);
    // The same with the site's own list of ports that upgrade (default 25 and 587).
    static TMailSecurity SecurityFor(int Authentication, int Port, const QList<int>& StartTlsPorts);
    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool IsLoopbackHost(const QString& Host);
    // The addresses of the "To" texts, one per entry ("Name <a@b>" gives "a@b").
    static QStringList Addresses(const QStringList& To);
    // The whole message as it goes over the wire (headers, blank line, base64 body), CR LF line ends.
    static QByteArray Compose(const TMailMessage& Message);

    // Sends Message; blocks for at most the time-outs. Safe to call from any thread.
    TMailResult Send(const TMailSettings& Settings, const TMailMessage& Message) const;
};

} // namespace kro
