#pragma once
// A switch agent for tests and benchmarks: connects to the management port on the loopback address and sends
// agent frames as a managed switch does (registration, event messages, multi-message frames, echo, host data,
// detections) or any raw bytes, and tells when the server has closed the connection. Connecting and writing are
// bounded by time-outs, so a server that stops reading never holds the caller for good.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace kro::test {

class FakeSwitchAgent {
public:
    explicit FakeSwitchAgent(std::array<std::uint8_t, 6> Mac);
    ~FakeSwitchAgent();
    FakeSwitchAgent(const FakeSwitchAgent&) = delete;
    FakeSwitchAgent& operator=(const FakeSwitchAgent&) = delete;

    // Connects to 127.0.0.1:Port within TimeoutMs; false when the connection fails.
    bool Connect(int Port, int TimeoutMs = 10000);
    // The loopback address the next Connect comes from (127.0.0.2, say), so that the server takes the switch for
    // one at that address; empty: the system's choice.
    void SetLocalAddress(const QString& Address) { FLocalAddress = Address; }
    // What the system may hold of this agent's unsent bytes (SO_SNDBUF, from the next Connect on; 0: the system's
    // own, which grows to megabytes). A switch's small stack holds little: what it sends waits in the server.
    void SetSendBuffer(int Bytes) { FSendBuffer = Bytes; }
    void Disconnect();
    // Drops the connection with a reset instead of an orderly close (the server reads "Connection reset by peer.").
    void ResetConnection();
    bool Connected() const { return FSocket >= 0; }
    const std::array<std::uint8_t, 6>& Mac() const { return FMac; }

    // Kind 1 with the name, model and the ten agent bytes at 65.
    bool Register(const QString& DeviceName, const QString& ModelName = QStringLiteral("KQ106"),
                  const std::array<std::uint8_t, 10>& AgentBytes = {});
    // One message of Kind (its size from the table; its bytes after the kind filled with Fill).
    bool SendMessage(std::uint8_t Kind, std::uint8_t Fill = 0);
    // One frame carrying these whole messages back to back; Count defaults to their number.
    bool SendMessages(const std::vector<QByteArray>& Messages, int Count = -1);
    // A frame whose body is Message (kinds 31 and 101 are handed on as the whole frame).
    bool SendFrameOf(QByteArrayView Message);
    // Sends an echo frame (kind 2) and reads the answer of the same length; true when it came back unchanged.
    bool Echo(std::uint8_t Fill = 0x5A, int TimeoutMs = 10000);
    // Writes all of Bytes. When the server takes no byte for the write time-out (30 s unless set), the write fails
    // and the connection is closed: a frame cut short would leave the rest of the stream unreadable.
    bool SendRaw(QByteArrayView Bytes);
    void SetWriteTimeout(int Milliseconds) { FWriteTimeoutMs = Milliseconds; }
    int WriteTimeout() const { return FWriteTimeoutMs; }
    // The last write failed because the server took nothing for the write time-out.
    bool WriteTimedOut() const { return FWriteTimedOut; }
    // Reads exactly Size bytes within TimeoutMs; empty on a time-out or a close.
    QByteArray Read(int Size, int TimeoutMs);
    // Waits until the server closes the connection (true) or TimeoutMs passes (false); input is discarded.
    bool WaitClosed(int TimeoutMs);

    static QByteArray Frame(const std::array<std::uint8_t, 6>& Mac, const std::vector<QByteArray>& Messages,
                            int Count = -1);

private:
    std::array<std::uint8_t, 6> FMac;
    int FSocket = -1;
    int FWriteTimeoutMs = 30000;
    int FSendBuffer = 0;
    QString FLocalAddress;
    bool FWriteTimedOut = false;
};

// A MAC of the test range 02-00-00-xx-xx-xx (locally administered) numbered by N.
std::array<std::uint8_t, 6> TestMac(std::uint32_t N);

} // namespace kro::test
