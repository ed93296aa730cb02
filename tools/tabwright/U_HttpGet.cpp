/*
 * Builds checked URLs and fetches them with libcurl. THttpAddress::Make checks scheme and host and
 * lets WithPath add the path; WithPath also derives further addresses on the same server. A
 * THttpSession keeps one easy handle for its lifetime, and Get sets the request options anew each
 * time, runs the transfer and returns the body or an error text. Account changes through
 * SetAccount therefore count from the next Get.
 */
#include "tools/tabwright/U_HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace kro {

namespace {

// Both ways into libcurl, Make and the session's constructor, come through here first. call_once
// keeps two threads from running the global set-up at the same time.
void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString UrlPart(CURLU* Url, CURLUPart Part) {
    char* text = nullptr;
    if (curl_url_get(Url, Part, &text, 0) != CURLUE_OK || text == nullptr) {
        return QString();
    }
    // libcurl allocates the text, so it is copied into the QString before curl_free releases it.
    const QString result = QString::fromUtf8(text);
    curl_free(text);
    return result;
}

bool HasPart(CURLU* Url, CURLUPart Part) {
    char* text = nullptr;
    // A missing part is reported by the return code, not by an empty text. curl_free accepts the
    // null pointer that is then left.
    const bool has = curl_url_get(Url, Part, &text, 0) == CURLUE_OK;
    curl_free(text);
    return has;
}

// A path or query text that may go into a URL as it stands: printable ASCII, no blank, no "\" or "#".
bool PlainUrlText(const QString& Text) {
    // The codes 0x21 to 0x7E pass, so line breaks and letters beyond ASCII are refused, while "?"
    // and "%" are let through. An empty text passes too; WithPath tests for the leading "/"
    // itself.
    return std::all_of(Text.cbegin(), Text.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F && c != QLatin1Char('\\') && c != QLatin1Char('#');
    });
}

// libcurl calls this for each piece of the reply. Returning fewer bytes than were handed over
// makes it abort the transfer, and Get then reports an error. The sum is tested before appending:
// a body of exactly MaxBodyBytes is accepted, one byte more is not.
size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* body = static_cast<QByteArray*>(User);
    const size_t bytes = Size * Count;
    if (body->size() + static_cast<qsizetype>(bytes) > THttpSession::MaxBodyBytes) {
        return 0;
    }
    body->append(Data, static_cast<qsizetype>(bytes));
    return bytes;
}

} // namespace

// A shared_ptr given a deleter runs it for a null pointer too, as when curl_url() finds no memory;
// curl_url_cleanup ignores null.
void THttpAddress::Free::operator()(CURLU* Url) const {
    curl_url_cleanup(Url);
}

std::optional<THttpAddress> THttpAddress::Make(const QString& Scheme, const QString& Host, const QString& Path,
                                               QString& Error) {
    InitCurl();
    if (Scheme != QLatin1String("http") && Scheme != QLatin1String("https")) {
        Error = QStringLiteral("scheme \"%1\" refused").arg(Scheme);
        return std::nullopt;
    }
    // The host is joined into a URL text below, so characters that would start another part, such
    // as "@", "/", "?" or "#", must be stopped here.
    const bool plainHost = !Host.isEmpty() && std::all_of(Host.cbegin(), Host.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(':') ||
               c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('_');
    });
    // plainHost is false for an empty host, which keeps at(0) from being reached. Only "[" may
    // open a host besides a letter or digit, for an IPv6 address; ":80" or "-x" is refused.
    if (!plainHost || (!Host.at(0).isLetterOrNumber() && Host.at(0) != QLatin1Char('['))) {
        Error = QStringLiteral("host \"%1\" is no host name or address with an optional port").arg(Host);
        return std::nullopt;
    }
    THttpAddress a;
    a.FUrl.reset(curl_url(), Free{});
    if (!a.FUrl) {
        Error = QStringLiteral("out of memory");
        return std::nullopt;
    }
    const QByteArray text = (Scheme + QStringLiteral("://") + Host + QLatin1Char('/')).toUtf8();
    // libcurl's parser has the last word on what the character test lets through, for example a
    // port above 65535.
    if (curl_url_set(a.Handle(), CURLUPART_URL, text.constData(), 0) != CURLUE_OK ||
        HasPart(a.Handle(), CURLUPART_USER) || HasPart(a.Handle(), CURLUPART_PASSWORD) ||
        HasPart(a.Handle(), CURLUPART_OPTIONS)) {
        Error = QStringLiteral("host \"%1\" is no host name or address with an optional port").arg(Host);
        return std::nullopt;
    }
    return a.WithPath(Path, Error);
}

std::optional<THttpAddress> THttpAddress::WithPath(const QString& Path, QString& Error) const {
    if (!Path.startsWith(QLatin1Char('/')) || Path.startsWith(QLatin1String("//")) || !PlainUrlText(Path)) {
        Error = QStringLiteral("refused path \"%1\": it must be a plain path on the same server").arg(Path);
        return std::nullopt;
    }
    THttpAddress a;
    // Copies of an address share one handle, so the new path goes into a duplicate; setting it on
    // the own handle would change every copy.
    a.FUrl.reset(curl_url_dup(Handle()), Free{});
    if (!a.FUrl) {
        Error = QStringLiteral("out of memory");
        return std::nullopt;
    }
    // Only the first "?" divides: "/list?a=1?b" gives the path "/list" and the query "a=1?b".
    // Without a "?" the null pointer removes the query that the duplicate brought along.
    const qsizetype q = Path.indexOf(QLatin1Char('?'));
    const QByteArray path = Path.left(q < 0 ? Path.size() : q).toUtf8();
    const QByteArray query = q < 0 ? QByteArray() : Path.mid(q + 1).toUtf8();
    if (curl_url_set(a.Handle(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK ||
        curl_url_set(a.Handle(), CURLUPART_QUERY, q < 0 ? nullptr : query.constData(), 0) != CURLUE_OK) {
        Error = QStringLiteral("refused path \"%1\"").arg(Path);
        return std::nullopt;
    }
    return a;
}

QString THttpAddress::Text() const {
    return FUrl ? UrlPart(Handle(), CURLUPART_URL) : QString();
}

struct THttpSession::State {
    CURL* Handle = nullptr;
    QByteArray User;
    QByteArray Password;
    ~State() {
        if (Handle != nullptr) {
            curl_easy_cleanup(Handle);
        }
        // The password leaves no copy in freed memory.
        Password.fill('\0');
    }
};

// A failed curl_easy_init is not reported here; the handle stays null and each Get answers with an
// error.
THttpSession::THttpSession(THttpSettings Settings) : FSettings(std::move(Settings)), FState(std::make_unique<State>()) {
    InitCurl();
    FState->Handle = curl_easy_init();
}

// Defined here because the unique_ptr can delete State only where that type is complete.
THttpSession::~THttpSession() = default;

void THttpSession::SetAccount(const QString& User, const QString& Password) {
    FState->User = User.toUtf8();
    FState->Password.fill('\0');
    FState->Password = Password.toUtf8();
}

std::optional<QByteArray> THttpSession::Get(const THttpAddress& Address, QString& Error) {
    CURL* h = FState->Handle;
    if (h == nullptr || Address.Handle() == nullptr) {
        Error = QStringLiteral("no HTTP session");
        return std::nullopt;
    }
    QByteArray body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray caFile = FSettings.CAFile.toLocal8Bit();
    // libcurl borrows this URL handle and does not copy it, so the address must live through the
    // transfer.
    curl_easy_setopt(h, CURLOPT_CURLU, Address.Handle());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect thus ends as its own status, such as 302, which the 2xx test below turns into an
    // error.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // For libcurl a time-out of 0 means its default or no limit at all, hence at least 1 ms.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, FSettings.ConnectTimeoutMs)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, FSettings.TimeoutMs)));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    }
    // With two methods allowed, libcurl first asks without credentials and then picks the stronger
    // one the server offers, Digest before Basic.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    // User and password are set as separate options, so a ":" in the user name does not split it.
    curl_easy_setopt(h, CURLOPT_USERNAME, FState->User.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, FState->Password.constData());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // No compressed reply is asked for or unpacked, so WriteBody counts the bytes as they are
    // sent.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    static const char* const kAccept = "Accept: text/html, */*";
    curl_slist* headers = curl_slist_append(nullptr, kAccept);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(h);
    // The easy handle outlives this call, but the header list, the error buffer and perhaps the
    // address do not. They are detached before the list is freed, so that no stale pointer stays
    // in the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        // The error buffer may be empty even after a failure; the general text for the code then
        // stands in.
        Error =
            QStringLiteral("GET %1: %2")
                .arg(Address.Text(), QString::fromUtf8(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc)));
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A completed transfer says nothing about success: a refused login (401) or a missing page
    // (404) also arrives with CURLE_OK, and its body is dropped here.
    if (status < 200 || status > 299) {
        Error = QStringLiteral("GET %1: HTTP status %2").arg(Address.Text()).arg(status);
        return std::nullopt;
    }
    return body;
}

} // namespace kro
