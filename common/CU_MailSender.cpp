/*
 * Turns a mail message and its server settings into one SMTP exchange over libcurl and reports the
 * outcome as a TMailResult. Site-wide options come from the INI file, and SecurityFor maps an
 * authentication code and a port to the kind of TLS. Send first rejects unusable settings, then
 * opens the password, configures a fresh curl handle, and lets Compose build the text that
 * ReadUpload hands to curl piece by piece. The sender object keeps no state, so everything curl
 * points to lives in Send's own frame until curl_easy_perform returns. The small helpers flatten
 * and encode header texts, and they run before any text reaches the wire.
 */
#include "common/CU_MailSender.h"

#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace kro {

namespace {

// curl_global_init has to run before the first handle is made. Send may be entered from several
// threads at once, so call_once lets one thread do it while the others wait for it to finish.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets a unique_ptr own the handle, so it is cleaned up whichever way Send returns.
struct CurlDeleter {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

// Read position in the composed message. Data is borrowed, not owned: the byte array must stay
// alive and unchanged until the transfer is over.
struct UploadState {
    const QByteArray* Data;
    qsizetype Offset = 0;
};

// Read callback that curl calls until it returns 0, which means the end of the data. Each call
// copies the smaller of the buffer's room and the bytes left, then moves Offset on. For 40000
// bytes and a room of 16384 the calls return 16384, 16384, 7232 and then 0.
size_t ReadUpload(char* Buffer, size_t Size, size_t Count, void* User) {
    auto* state = static_cast<UploadState*>(User);
    const qsizetype room = static_cast<qsizetype>(Size * Count);
    const qsizetype left = state->Data->size() - state->Offset;
    const qsizetype n = std::min(room, left);
    if (n > 0) {
        std::memcpy(Buffer, state->Data->constData() + state->Offset, static_cast<size_t>(n));
        state->Offset += n;
    }
    return static_cast<size_t>(n);
}

// An RFC 2047 word for header texts that are not plain ASCII.
QByteArray HeaderText(const QString& Text) {
    // The test runs on the UTF-8 bytes, where every non-ASCII character has bytes of 0x80 or more.
    // A control character such as a tab also fails it, so such a text is encoded as well.
    const QByteArray utf8 = Text.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (ascii) {
        return utf8;
    }
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// Header values must not carry line breaks: a text from a setting cannot add headers.
QString OneLine(const QString& Text) {
    QString s = Text;
    // Each CR and each LF becomes a blank of its own, so "a\r\nb" ends up with two blanks between
    // the letters.
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s.trimmed();
}

// The "=value" of a file name parameter: quoted ASCII, or the RFC 2231 form ("*=UTF-8''...") for other names.
QByteArray AttachmentName(const QString& FileName) {
    QString name = OneLine(FileName);
    // Quotes and backslashes would end or escape the quoted form below, so they are dropped:
    // a"b.txt is sent as ="ab.txt".
    name.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    const QByteArray utf8 = name.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (ascii) {
        return "=\"" + utf8 + "\"";
    }
    // The percent encoding works on the UTF-8 bytes: "ü.txt" gives *=UTF-8''%C3%BC.txt. The caller
    // puts the parameter's name directly in front, which is why the "*" and "=" belong to the
    // returned value.
    return "*=UTF-8''" + utf8.toPercentEncoding();
}

// Takes the part between the first "<" and the next ">" after it, or the whole text when there is
// no such pair. For "Name <a@b>" the brackets are at 5 and 9, so three characters from position 6
// are taken. "<>" gives an empty text, which callers treat as no address.
QString AddressOf(const QString& Text) {
    const QString t = OneLine(Text);
    const int open = static_cast<int>(t.indexOf(QLatin1Char('<')));
    const int close = static_cast<int>(t.indexOf(QLatin1Char('>'), open + 1));
    if (open >= 0 && close > open) {
        return t.mid(open + 1, close - open - 1).trimmed();
    }
    return t;
}

// Sorts curl's codes into the step that failed. Name lookup, connection, certificate and TLS
// errors count as Connect, and a refused login as Authenticate. Everything not listed, a time-out
// included, is reported as Send.
TMailResult::Stage StageOf(CURLcode Code) {
    switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TMailResult::Stage::Connect;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return TMailResult::Stage::Authenticate;
    default:
        return TMailResult::Stage::Send;
    }
}

TMailResult Failure(TMailResult::Stage Stage, const QString& Error) {
    TMailResult r;
    r.FailedAt = Stage;
    r.Error = Error;
    return r;
}

} // namespace

TSiteMailOptions TSiteMailOptions::FromIni(const TIniFile& Ini, const QString& HomeFolder) {
    TSiteMailOptions o;
    const QString section = QStringLiteral("Mail");
    const QString ca = Ini.ReadString(section, QStringLiteral("CAFile"), QString()).trimmed();
    // An empty value stays empty, which later means the system's store. Joining it with HomeFolder
    // would turn "not set" into the path of a folder.
    o.CAFile = ca.isEmpty() || QDir::isAbsolutePath(ca) ? ca : QDir(HomeFolder).filePath(ca);
    // Exactly 1 switches this on; a missing key or another number leaves it off.
    o.AllowPlainLogin = Ini.ReadInteger(section, QStringLiteral("AllowPlainLogin"), 0) == 1;
    const QString ports = Ini.ReadString(section, QStringLiteral("StartTlsPorts"), QString());
    // A blank setting keeps the default ports. Any other text replaces the whole list: "2525, x"
    // leaves only 2525 and logs x. If no entry is a port, the list ends up empty and SecurityFor
    // picks TLS from the first byte for every port.
    if (!ports.trimmed().isEmpty()) {
        QList<int> list;
        for (const QString& p : ports.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int port = p.trimmed().toInt(&ok);
            if (ok && port > 0 && port <= 65535) {
                list << port;
            } else {
                WriteExceptionLog(LogError, QStringLiteral("SiteMailOptions.FromIni"),
                                  QStringLiteral("[Mail] StartTlsPorts: \"%1\" is no port; ignored").arg(p.trimmed()));
            }
        }
        o.StartTlsPorts = list;
    }
    return o;
}

TMailSecurity TMailSender::SecurityFor(int Authentication, int Port) {
    // These ports repeat the defaults of TSiteMailOptions::StartTlsPorts; the two must change
    // together, or callers with and without site options would treat the same port differently.
    return SecurityFor(Authentication, Port, {25, 587});
}

// The port matters only for Authentication 2. With the default list, 2 on port 587 gives StartTls,
// 2 on 465 gives ImplicitTls, and 1 on 465 gives Plain.
TMailSecurity TMailSender::SecurityFor(int Authentication, int Port, const QList<int>& StartTlsPorts) {
    if (Authentication != 2) {
        return TMailSecurity::Plain;
    }
    return StartTlsPorts.contains(Port) ? TMailSecurity::StartTls : TMailSecurity::ImplicitTls;
}

// Decides from the text alone, without a name lookup. Any host name other than "localhost" is
// therefore not loopback, even if it would resolve to 127.0.0.1. Send relies on this before it
// allows a login without TLS.
bool TMailSender::IsLoopbackHost(const QString& Host) {
    const QString h = Host.trimmed();
    if (h.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(h) && address.isLoopback();
}

QStringList TMailSender::Addresses(const QStringList& To) {
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    QStringList result;
    for (const QString& entry : To) {
        for (const QString& part : entry.split(separators, Qt::SkipEmptyParts)) {
            // Entries that are blank or hold empty brackets are left out, so an empty result means
            // there is nobody to send to.
            const QString a = AddressOf(part);
            if (!a.isEmpty()) {
                result << a;
            }
        }
    }
    return result;
}

// Builds the headers first, then either a single base64 text part or a multipart body with the
// files. Each call makes a new Message-ID, so composing the same message twice gives different
// bytes.
QByteArray TMailSender::Compose(const TMailMessage& Message) {
    const QDateTime date = Message.Date.isValid() ? Message.Date : QDateTime::currentDateTime();
    const QLocale c = QLocale::c();
    QByteArray m;
    auto header = [&m](const char* Name, const QByteArray& Value) { m += Name + QByteArray(": ") + Value + "\r\n"; };
    header("Date", c.toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss t")).toUtf8());
    // OneLine has to run before HeaderText. A line break counts as non-ASCII there, so the other
    // order would encode the break into the header word instead of removing it.
    header("From", HeaderText(OneLine(Message.From)));
    header("To", HeaderText(Addresses(Message.To).join(QStringLiteral(", "))));
    if (!Message.ReplyTo.isEmpty()) {
        header("Reply-To", HeaderText(Addresses({Message.ReplyTo}).join(QStringLiteral(", "))));
    }
    header("Subject", HeaderText(OneLine(Message.Subject)));
    header("Message-ID", "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@kro>");
    header("MIME-Version", "1.0");
    QString body = Message.Body;
    // Existing CR LF pairs are reduced to LF first; otherwise the second replace would turn "\r\n"
    // into "\r\r\n".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // MIME limits an encoded line to 76 characters. 100 bytes encode to 136 characters and give
    // lines of 76 and 60; empty data adds no line.
    const auto base64Lines = [&m](const QByteArray& Data) {
        const QByteArray encoded = Data.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76) {
            m += encoded.mid(i, 76) + "\r\n";
        }
    };
    if (Message.Attachments.isEmpty()) {
        header("Content-Type", "text/plain; charset=UTF-8");
        header("Content-Transfer-Encoding", "base64");
        // The blank line ends the headers, so no header can be added after this point.
        m += "\r\n";
        base64Lines(body.toUtf8());
        return m;
    }
    // Base64 lines never hold "=_", so the boundary cannot occur inside a part.
    const QByteArray boundary = "=_kro_" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    header("Content-Type", "multipart/mixed; boundary=\"" + boundary + "\"");
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    base64Lines(body.toUtf8());
    for (const TMailAttachment& a : Message.Attachments) {
        const QByteArray name = AttachmentName(a.FileName);
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + OneLine(QString::fromLatin1(a.ContentType)).toLatin1() + "; name" + name + "\r\n";
        m += "Content-Disposition: attachment; filename" + name + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        base64Lines(a.Data);
    }
    // The trailing "--" marks the last boundary; without it a reader cannot tell that the message
    // is complete.
    m += "--" + boundary + "--\r\n";
    return m;
}

TMailResult TMailSender::Send(const TMailSettings& Settings, const TMailMessage& Message) const {
    using Stage = TMailResult::Stage;
    // All checks up to the curl set-up report Stage::Settings, so that stage means no connection
    // was tried.
    if (Settings.Host.trimmed().isEmpty() || Settings.Port <= 0 || Settings.Port > 65535) {
        return Failure(Stage::Settings, QStringLiteral("No mail server or port"));
    }
    const QStringList recipients = Addresses(Message.To);
    const QString from = AddressOf(Message.From);
    if (recipients.isEmpty() || from.isEmpty()) {
        return Failure(Stage::Settings, QStringLiteral("No sender or recipient address"));
    }
    QString password;
    if (Settings.Authenticate) {
        // Refused before the stored password is opened, so a login that may not be sent never gets
        // decrypted. A loopback host passes because the traffic stays on this machine.
        if (Settings.Security == TMailSecurity::Plain && !Settings.AllowPlainLogin && !IsLoopbackHost(Settings.Host)) {
            return Failure(Stage::Settings,
                           QStringLiteral("Login without TLS refused: the server is not on this host and plain "
                                          "logins are not allowed"));
        }
        // A value not marked as encrypted is used as it stands, and then no site key is needed.
        if (IsEncryptedSecret(Settings.StoredPassword)) {
            if (Settings.SiteKey == nullptr) {
                return Failure(Stage::Settings, QStringLiteral("The mail password is encrypted and no site key is "
                                                               "loaded"));
            }
            const auto opened = Settings.SiteKey->Decrypt(Settings.StoredPassword);
            if (!opened) {
                return Failure(Stage::Settings, QStringLiteral("The mail password does not open with the site key"));
            }
            password = *opened;
        } else {
            password = Settings.StoredPassword;
        }
    }

    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return Failure(Stage::Connect, QStringLiteral("The mail library could not start"));
    }
    CURL* h = curl.get();
    const bool tls = Settings.Security != TMailSecurity::Plain;
    const QByteArray url = (Settings.Security == TMailSecurity::ImplicitTls ? "smtps://" : "smtp://") +
                           QUrl::toAce(Settings.Host.trimmed()) + ":" + QByteArray::number(Settings.Port) + "/" +
                           QUrl::toPercentEncoding(Settings.HeloName);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its time-outs, which would not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, Settings.ConnectTimeoutMs)));
    // A server that stops answering: every reply is awaited for the read time-out, the whole exchange for a
    // bounded multiple of it.
    const long readSeconds = std::max(1L, static_cast<long>((Settings.ReadTimeoutMs + 999) / 1000));
    // The seconds are rounded up, since this option has no milliseconds: 3000 gives 3, 3001 gives
    // 4, and 0 is raised to 1 because zero would not set the wanted limit.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, readSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readSeconds);
    // With the default 3000 ms for both values the whole transfer may take 3000 + 6 * 3000 = 21000
    // ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(Settings.ConnectTimeoutMs) + 6L * static_cast<long>(Settings.ReadTimeoutMs));
    if (tls) {
        // CURLUSESSL_ALL makes the upgrade compulsory: if the server offers no STARTTLS the
        // transfer fails instead of going on in plain text.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    const QByteArray caFile = Settings.CAFile.toLocal8Bit();
    if (tls && !caFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    }
    const QByteArray user = Settings.User.toUtf8();
    QByteArray secret = password.toUtf8();
    // Only after the UTF-8 copy for curl has been made may this text be overwritten.
    password.fill(QLatin1Char('\0'));
    if (Settings.Authenticate) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData());
        if (Settings.LoginMechanism) {
            curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        }
    }
    const QByteArray mailFrom = "<" + from.toUtf8() + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.constData());
    // curl_slist_append copies each string, so the temporary may go. The list itself is not copied
    // by curl and must outlive the transfer, which is why rcpt owns it to the end of the function.
    curl_slist* rawList = nullptr;
    for (const QString& r : recipients) {
        rawList = curl_slist_append(rawList, ("<" + r.toUtf8() + ">").constData());
    }
    std::unique_ptr<curl_slist, SlistDeleter> rcpt(rawList);
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    const QByteArray data = Compose(Message);
    UploadState upload{&data};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // Tells curl the exact size in advance; it must equal what ReadUpload delivers in total.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    // curl writes its detailed message here during the transfer. It starts empty, so the check
    // below can tell whether there is any detail to add.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode code = curl_easy_perform(h);
    // A copy is kept because the error text below must be searched for the password after the
    // buffer is overwritten.
    const QString secretText = QString::fromUtf8(secret);
    secret.fill('\0');
    if (code == CURLE_OK) {
        TMailResult ok;
        ok.Ok = true;
        return ok;
    }
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    if (errorBuffer[0] != '\0') {
        text += QStringLiteral(": ") + QString::fromUtf8(errorBuffer).trimmed();
    }
    // Both the opened and the stored form are masked, as a server's reply could repeat either.
    // Empty values are skipped because replacing an empty text would insert "***" between all
    // characters.
    for (const QString& hidden : {secretText, Settings.StoredPassword}) {
        if (!hidden.isEmpty()) {
            text.replace(hidden, QStringLiteral("***"));
        }
    }
    return Failure(StageOf(code), text);
}

} // namespace kro
