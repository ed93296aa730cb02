#pragma once
// The phone-list updater's options: what the server passed on the command line (kind, host, user; the password
// on standard input), the site's settings in KRO_SVC.INI, the home's temporary and database folders, and the
// server's shared configuration block, which says that the home's server runs.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kro {

class TIniFile;

// The telephony system kinds; the kind's name is stored in every row written.
enum TPhoneSystemKind : int {
    pskNone = 0,
    pskLG = 1,
    pskPelvoxv2 = 2,
    pskPelvoxE = 3,
    pskTestPelvoxv2 = 4,
    pskTestPelvoxE = 5,
    pskDazavo2 = 6,
};
inline constexpr int kPhoneSystemKindCount = 7;

// "None", "LG", "Pelvoxv2" ...; empty for a number outside the table.
QString PhoneSystemKindName(int Kind);

// The site's settings of the updater: section [Tabwright] of KRO_SVC.INI.
struct TTabwrightSettings {
    QString Scheme = QStringLiteral("http"); // Scheme: "http", or "https" (TLS 1.2 or newer, verified)
    QString CAFile;                          // CAFile: the certificates https trusts; empty: the system's
    int ConnectTimeoutSec = 15;              // ConnectTimeout
    int TimeoutSec = 120;                    // Timeout: the whole of one request
    // The maker's test server of the test kinds: TestServer ("address" or "address:port", port 10080 when none
    // is given; no default), TestUser and TestPassword (default "qadu").
    QString TestServer;
    QString TestUser = QStringLiteral("qadu");
    QString TestPassword = QStringLiteral("qadu");

    // Nothing, with Error set, for a value that cannot stand (an unknown scheme, a time-out out of range).
    static std::optional<TTabwrightSettings> FromIni(const TIniFile& Ini, const QString& HomeFolder, QString& Error);
};

class TAppOptions {
public:
    // The fourth argument that tells the updater to read its password from standard input.
    static constexpr const char* kPasswordFromInput = "-";
    static constexpr int kTestServerPort = 10080;

    // Reads the positional arguments (kind, host, user, "-"). ReadInput gives the first line of standard
    // input; it is called only when the fourth argument is "-". Nothing, with Error set, for fewer than two
    // arguments (a kind without its host), a first argument that is no number of the table (also when it stands
    // alone), or a fourth argument other than "-": a password never travels on a command line.
    static std::optional<TAppOptions>
    FromArguments(const QStringList& Args, const std::function<std::optional<QString>()>& ReadInput, QString& Error);

    // Checks the configuration block BlockName of the server of HomeFolder, opened for reading only (the updater
    // never makes it), and takes the temporary and database folders from HomeFolder's KRO_SVC.INI ([Init] TempDir
    // and DB as the server writes them; a relative one lies below the home), never from the block, whose
    // fixed code-page fields may cut or change a path. False, with Error set, when there is no block, the block
    // is another home's server's, or the server has not read its settings yet (no temporary folder published).
    bool ReadConfigBlock(const QString& BlockName, const QString& HomeFolder, QString& Error);

    int Kind() const { return FKind; }
    const QString& Host() const { return FHost; }
    const QString& User() const { return FUser; }
    // The password given on standard input; empty when none was.
    const QString& Password() const { return FPassword; }
    // True when the password is still to be read from the site's stored settings.
    bool NeedsStoredPassword() const { return FPassword.isEmpty() && (FKind == pskPelvoxv2 || FKind == pskPelvoxE); }
    void SetPassword(const QString& Value) { FPassword = Value; }
    void SetTestAccount(const QString& User, const QString& Password);

    const QString& TempDir() const { return FTempDir; }
    const QString& DBFolder() const { return FDBFolder; }
    int DataPort() const { return FDataPort; }

private:
    int FKind = pskNone;
    QString FHost;
    QString FUser;
    QString FPassword;
    QString FTempDir;
    QString FDBFolder;
    int FDataPort = 0;
};

} // namespace kro
