#pragma once
// One whois exchange (RFC 3912: the query and CR LF, then the server's answer until it closes) on the thread that
// owns it, driven by the socket's signals: nothing ever waits. Its end comes once, as a call of Done, unless the
// exchange is destroyed first (a window that goes takes its exchange with it).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace kro::console {

class TWhoisExchange : public QObject {
public:
    // The answer (cut at the cap), or none with Error saying why: the server could not be reached within the
    // connect time-out, stayed silent past the read time-out, sent nothing, or did not finish within the total
    // time-out.
    using TDone = std::function<void(const std::optional<QByteArray>& Answer, const QString& Error)>;

    TWhoisExchange(QString Server, int Port, QString Text, TDone Done, QObject* Parent);
    ~TWhoisExchange() override;

    void Start();

private:
    void Connected();
    void Arrived();
    void Closed();
    void Failed(const QString& Why);
    void Finish(const std::optional<QByteArray>& Answer, const QString& Error);

    QString FServer;
    int FPort;
    QString FText;
    TDone FDone;
    QTcpSocket* FSocket;
    QByteArray FAnswer;
    // The connect time-out, then the read time-out between two pieces of the answer.
    QTimer FWait;
    QTimer FTotal;
    bool FConnected = false;
    bool FEnded = false;
};

} // namespace kro::console
