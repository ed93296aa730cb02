#pragma once
// A console for tests and benchmarks: it speaks the management protocol over a real TCP connection, with
// blocking calls bounded by time-outs. It connects (1001 and its reply 3000), logs in, sends any request frame
// and reads replies, checking each frame as the console does.

#include "common/U_MgmtPacket.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace kro::test {

class TTestConsole {
public:
    TTestConsole() = default;
    ~TTestConsole();
    TTestConsole(const TTestConsole&) = delete;
    TTestConsole& operator=(const TTestConsole&) = delete;

    // The login request: the operator key at 36 and "operator ID<TAB>password" at 48, with the proof of an earlier
    // login behind the text when one is given. Code 1002 or 1004.
    static TMgmtPacket LoginFrame(std::uint32_t Key, const QString& OperatorID, const QString& Password,
                                  std::int32_t Code = 1002, const QByteArray& Proof = {});
    // The request that changes the logged-in operator's own password (1041), the old one given.
    static TMgmtPacket OwnPasswordFrame(std::uint32_t Key, const QString& Old, const QString& New);

    // Opens the TCP connection to Host (IPv4 text) and Port, from the local address From when given (another
    // loopback address, so that the server sees a second peer).
    bool Connect(const QString& Host, std::uint16_t Port, int TimeoutMs = 5000, const QString& From = QString());
    // Takes over a connected socket (a test that made the pair itself).
    void Adopt(int Descriptor);
    // Sends 1001 and reads the reply 3000; none (with LastError) when it does not come or is not 3000.
    std::optional<TMgmtPacket> SessionConnect(int TimeoutMs = 5000);
    // Sends the login request (with Proof when given) and reads its answer; the text at 48 of the answer says how
    // it went, and the answer of a login that passed carries the next proof (LoginProofOf).
    std::optional<TMgmtPacket> Login(std::uint32_t Key, const QString& OperatorID, const QString& Password,
                                     int TimeoutMs = 5000, const QByteArray& Proof = {});

    // Sends OwnPasswordFrame and reads its answer: the outcome the server gives (TAccountRequestResult), -1 for none.
    std::int32_t ChangeOwnPassword(std::uint32_t Key, const QString& Old, const QString& New, int TimeoutMs = 5000);

    // Writes the bytes as they are (a frame, part of one, or garbage).
    bool SendBytes(QByteArrayView Bytes);
    bool Send(const TMgmtPacket& Frame) { return SendBytes(Frame.Bytes()); }
    // Reads one frame within TimeoutMs and checks it (length, suffix, checksum); none with LastError otherwise.
    std::optional<TMgmtPacket> ReadReply(int TimeoutMs = 5000);
    // Send, then ReadReply; a reply whose code is not Expected (when given) is none.
    std::optional<TMgmtPacket> Request(const TMgmtPacket& Frame, int TimeoutMs = 5000,
                                       std::optional<std::int32_t> Expected = std::nullopt);
    // True when the server closes the connection within TimeoutMs (whatever it sent before is dropped).
    bool WaitClosed(int TimeoutMs = 5000);

    void Close();
    bool Connected() const { return FDescriptor >= 0; }
    int Descriptor() const { return FDescriptor; }
    // Local address of the connection as the server sees it, as dotted text.
    QString LocalAddress() const;
    const QString& LastError() const { return FLastError; }

private:
    // Reads exactly Size bytes before Deadline (steady milliseconds); false on a time-out or a closed socket.
    bool ReadExact(char* Into, qsizetype Size, std::int64_t Deadline);

    int FDescriptor = -1;
    QString FLastError;
};

// A listening TCP socket on 127.0.0.1 with a port of the system's choice, for the server end of a console's
// connection in tests and benchmarks.
class TLoopbackListener {
public:
    explicit TLoopbackListener(int Backlog = 16);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    std::uint16_t Port() const { return FPort; }
    // The next connection (blocking), with TCP_NODELAY; -1 on failure.
    int Accept() const;

private:
    int FSocket = -1;
    std::uint16_t FPort = 0;
};

} // namespace kro::test
