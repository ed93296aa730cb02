#pragma once
// The "Who is ?" window: asks a whois server (RFC 3912, plain TCP) who owns an address or a domain and shows the
// answer as plain text; the answer is also kept in Whois.Txt of the data folder. The servers the operator used
// are remembered in KRO.INI after a good answer. The exchange runs on the window's own thread, driven by its socket's
// signals, so the window never waits for a server; it goes with the window.

#include "console/mds/U_WhoisExchange.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kro::console {

class TAppOptions;

// Regional whois servers shown when no server is configured.
inline constexpr const char* kWhoisServerKorea = "whois.kisa.or.kr";
inline constexpr const char* kWhoisServerJapan = "whois.nic.ad.jp";
inline constexpr int kWhoisPort = 43;
inline constexpr int kWhoisConnectTimeoutMs = 3000;
inline constexpr int kWhoisReadTimeoutMs = 3000;
// An answer longer than this is cut: whois answers are a few kilobytes.
inline constexpr qint64 kWhoisAnswerCap = 1024 * 1024;
// However slowly a server trickles, a query ends after this.
inline constexpr int kWhoisTotalTimeoutMs = 30000;

// What the window uses of the console; a test gives its own port and folder.
struct TWhoisHooks {
    TAppOptions* Options = nullptr;
    int Port = kWhoisPort;
    // The folder of Whois.Txt; empty: the options' data folder.
    QString DataPath;
};

// The query text with "=" and every control character removed, trimmed.
QString WhoisQueryText(const QString& Host);
// The answer as shown: control characters other than line ends and tabs removed, CR LF made LF.
QString WhoisDisplayText(const QByteArray& Answer);
// A server name fit to be dialled and remembered: letters, digits, "-" and "." only.
bool IsWhoisServerName(const QString& Server);

class TFM_Whois : public QDialog {
    Q_OBJECT
public:
    TFM_Whois(QWidget* Owner, TWhoisHooks Hooks);
    ~TFM_Whois() override;

    // Opens the window for Host, runs the query at once (nothing for an empty host) and shows it modally.
    static void Execute(QWidget* Owner, const QString& Host, TWhoisHooks Hooks = {});

    void SetHost(const QString& Host);
    // Starts the query of the host box against the server box and returns; the answer is shown when it comes
    // (QueryDone). A failing query leaves the window as it was. Nothing while a query runs.
    void RunQuery();
    bool QueryRunning() const { return FExchange != nullptr; }
    // Adds Server to the list and section WhoIs when new, and makes it the options' whois server.
    void RememberServer(const QString& Server);
    QString AnswerFile() const;

    QLineEdit* EB_Host = nullptr;
    QComboBox* CB_WhoIsDomain = nullptr;
    QPushButton* BTN_WhoIS = nullptr;
    QPlainTextEdit* Answer = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

Q_SIGNALS:
    // A query started by RunQuery has ended, its answer shown or its failure logged.
    void QueryDone();

private:
    void FillServers();
    void QueryEnded(const QString& Server, const std::optional<QByteArray>& Reply, const QString& Error);

    TWhoisHooks FHooks;
    // The host of the query running or last asked, for the failure text.
    QString FAskedHost;
    QPointer<TWhoisExchange> FExchange;
};

} // namespace kro::console
