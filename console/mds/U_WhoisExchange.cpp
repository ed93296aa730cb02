/*
 * Runs one query over TCP and hands back either the bytes received or an error text. Start arms
 * both timers and connects; Connected sends the query, Arrived gathers the pieces and Closed takes
 * the remote close as the end of the answer. Each outcome funnels into Finish, where FEnded lets
 * only the first one through. FWait covers two phases in turn, told apart by FConnected, while
 * FTotal runs from Start and is never extended.
 */
#include "console/mds/U_WhoisExchange.h"

#include "console/mds/UF_Whois.h"

#include <QTcpSocket>

#include <utility>

namespace kro::console {

TWhoisExchange::TWhoisExchange(QString Server, int Port, QString Text, TDone Done, QObject* Parent)
    : QObject(Parent), FServer(std::move(Server)), FPort(Port), FText(std::move(Text)), FDone(std::move(Done)),
      FSocket(new QTcpSocket(this)) {
    FWait.setSingleShot(true);
    FTotal.setSingleShot(true);
    connect(FSocket, &QTcpSocket::connected, this, &TWhoisExchange::Connected);
    connect(FSocket, &QTcpSocket::readyRead, this, &TWhoisExchange::Arrived);
    connect(FSocket, &QTcpSocket::disconnected, this, &TWhoisExchange::Closed);
    // Once connected, a remote close counts as the normal end of the answer; other errors report
    // nothing here.
    connect(FSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError Error) {
        if (Error == QAbstractSocket::RemoteHostClosedError && FConnected) {
            Closed();
        } else if (!FConnected) {
            Failed(QStringLiteral("cannot connect to %1: %2").arg(FServer, FSocket->errorString()));
        }
    });
    connect(&FWait, &QTimer::timeout, this, [this] {
        if (!FConnected) {
            Failed(QStringLiteral("cannot connect to %1: no answer within %2 ms")
                       .arg(FServer)
                       .arg(kWhoisConnectTimeoutMs));
        } else {
            Failed(QStringLiteral("%1 sent nothing within %2 ms").arg(FServer).arg(kWhoisReadTimeoutMs));
        }
    });
    connect(&FTotal, &QTimer::timeout, this, [this] {
        Failed(QStringLiteral("%1 did not finish its answer within %2 ms").arg(FServer).arg(kWhoisTotalTimeoutMs));
    });
}

TWhoisExchange::~TWhoisExchange() {
    FEnded = true; // a socket signal from its own destruction reports nothing
    FSocket->abort();
}

void TWhoisExchange::Start() {
    // Both timers run before the connect, so a failure signalled at once finds them running and
    // Finish stops them.
    FWait.start(kWhoisConnectTimeoutMs);
    FTotal.start(kWhoisTotalTimeoutMs);
    FSocket->connectToHost(FServer, static_cast<quint16>(FPort));
}

void TWhoisExchange::Connected() {
    FConnected = true;
    FSocket->write((FText + QStringLiteral("\r\n")).toUtf8());
    FWait.start(kWhoisReadTimeoutMs);
}

void TWhoisExchange::Arrived() {
    if (FEnded) {
        return;
    }
    // Reads no more than the room left, so FAnswer never exceeds kWhoisAnswerCap; reaching it ends
    // the exchange as a success with the answer cut.
    FAnswer += FSocket->read(kWhoisAnswerCap - FAnswer.size());
    if (FAnswer.size() >= kWhoisAnswerCap) {
        Finish(FAnswer, QString());
        return;
    }
    // Each piece restarts the wait, so a slow but steady server is bounded only by FTotal.
    FWait.start(kWhoisReadTimeoutMs);
}

void TWhoisExchange::Closed() {
    if (FEnded) {
        return;
    }
    // What the socket still holds belongs to the answer.
    FAnswer += FSocket->read(kWhoisAnswerCap - FAnswer.size());
    if (FAnswer.isEmpty()) {
        Failed(QStringLiteral("%1 closed without an answer").arg(FServer));
        return;
    }
    Finish(FAnswer, QString());
}

void TWhoisExchange::Failed(const QString& Why) {
    Finish(std::nullopt, Why);
}

void TWhoisExchange::Finish(const std::optional<QByteArray>& Answer, const QString& Error) {
    if (FEnded) {
        return;
    }
    // Set before the abort, which can emit disconnected and so re-enter Closed; the flag makes
    // that call return.
    FEnded = true;
    FWait.stop();
    FTotal.stop();
    FSocket->abort();
    // Done may destroy this exchange: nothing of it is touched afterwards.
    const TDone done = std::move(FDone);
    done(Answer, Error);
}

} // namespace kro::console
