#pragma once
// The updater's HTTP client over libcurl: GET requests of one session (one connection cache, cookies kept) that
// answer a Basic or Digest challenge with the account given, follow no redirect and speak only http and https
// (TLS 1.2 or newer, peer and host verified). Addresses are libcurl URL handles built from parts, so a text from
// a reply can only ever become a path on the server already chosen.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct Curl_URL CURLU;

namespace kro {

struct THttpSettings {
    QString CAFile; // empty: the system's certificates
    int ConnectTimeoutMs = 15000;
    int TimeoutMs = 120000; // the whole of one request
};

// A URL handle of libcurl.
class THttpAddress {
public:
    // Scheme ("http" or "https") + "://" + Host + Path. Host is a name or address, optionally with ":port"
    // (an IPv6 address in brackets); anything else in it (an account, a path, a query) is refused. Path must
    // begin with "/". Nothing, with Error set, when the parts do not make such an address.
    static std::optional<THttpAddress> Make(const QString& Scheme, const QString& Host, const QString& Path,
                                            QString& Error);
    // The same scheme, host and port with another path (and query after "?"). Path must begin with "/" and not
    // with "//", and hold no blank, control character, "\" or "#": a text that would name another server, or
    // carry an account, is refused with Error set.
    std::optional<THttpAddress> WithPath(const QString& Path, QString& Error) const;

    QString Text() const;
    CURLU* Handle() const { return FUrl.get(); }

private:
    struct Free {
        void operator()(CURLU* Url) const;
    };
    std::shared_ptr<CURLU> FUrl;
};

class THttpSession {
public:
    explicit THttpSession(THttpSettings Settings);
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // The account that answers the server's challenge (Basic or Digest).
    void SetAccount(const QString& User, const QString& Password);
    // GETs Address; its body when the server answered 2xx, else nothing with Error set (the status, or
    // libcurl's reason). A reply larger than MaxBodyBytes is refused.
    std::optional<QByteArray> Get(const THttpAddress& Address, QString& Error);

    static constexpr qsizetype MaxBodyBytes = 64 * 1024 * 1024;

private:
    struct State;
    THttpSettings FSettings;
    std::unique_ptr<State> FState;
};

} // namespace kro
