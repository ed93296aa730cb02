#pragma once
// One accepted TCP connection of the management port, carrying a switch agent or a console. Its own connection
// thread reads and writes it with blocking calls bounded by the read time-out. Other threads (a device dropping its
// agent) may only end it (Abort, which wakes a waiting read), change the read time-out, discard pending input and
// detach the device.

#include "server/U_KRODevice.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

// Why the last read or write failed. The texts of ReadErrorText are what the intake classifies into agent
// states: a time-out puts a switch to sleep, a closed or reset connection disconnects it.
enum class TTcpError { None, TimedOut, ClosedByPeer, Reset, ClosedHere, Failed };

QString TcpErrorText(TTcpError Error);

class TTcpConnection final : public TDeviceConnection {
public:
    // Takes over an accepted, connected socket (closed by the destructor).
    explicit TTcpConnection(int Descriptor);
    ~TTcpConnection() override;
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Reads exactly Size bytes within the read time-out (0: no limit). False on a
    // time-out, a closed or reset connection or Abort; LastError tells which, Received how many bytes came.
    // One receive takes whatever the peer has sent so far (several frames of a busy agent); the reads that follow
    // are served from it without waiting or asking the system again.
    bool ReadExact(char* Buffer, std::int64_t Size, std::int64_t* Received = nullptr);
    // Reads Size more bytes onto the end of Buffer, which grows with what arrives (never by the whole Size
    // ahead), within one read time-out. False as ReadExact; what came is kept.
    bool ReadAppend(QByteArray& Buffer, std::int64_t Size);
    // Writes all bytes (waits while the peer's window is full, at most the write time-out). False on failure.
    bool Write(QByteArrayView Bytes);
    // TDeviceConnection: a whole frame from another thread, waiting at most kSendTimeoutMs for the peer.
    bool Send(QByteArrayView Frame) override;
    static constexpr int kSendTimeoutMs = 1000;
    // Closes the connection from its own thread; reads and writes fail afterwards.
    void Close();
    // Ends the connection from any thread: a waiting read returns at once.
    void Abort();
    bool Connected() const;
    // Whether the peer has hung up (without waiting); what it sent before is still readable.
    bool PeerClosed() const;
    TTcpError LastError() const { return FLastError; }
    QString LastErrorText() const { return TcpErrorText(FLastError); }

    int ReadTimeout() const { return FReadTimeout.load(); }
    void SetWriteTimeout(int Milliseconds) { FWriteTimeout = Milliseconds; }
    // The peer's IPv4 address as a 32-bit number whose lowest byte is the first octet (0 for IPv6 peers).
    std::uint32_t PeerIPv4() const { return FPeerIPv4; }

    // TDeviceConnection
    void DetachDevice() override;
    void SetReadTimeout(int Milliseconds) override;
    // Discards what has arrived and not been read (what was received ahead is dropped at the next read).
    void ClearInput() override;
    // Bytes one receive takes ahead of the reads.
    static constexpr std::int64_t kInputSize = 16 * 1024;
    // Takes what the peer has sent and the reads have not, without waiting, until Limit bytes are held (the buffer
    // grows to Limit at most). It asks the system again only after the reads have used up kInputSize bytes since
    // the last time, so a quiet peer costs no call per frame. Failures are left to the next read.
    void ReadAhead(std::int64_t Limit);
    // What has been received and not read yet, valid until the next read; it starts at stream offset InputOffset.
    QByteArrayView Buffered() const;
    // The stream offset of the next byte a read returns: every byte received before it, those discarded included.
    std::int64_t InputOffset() const { return FInputOffset; }
    // Bounds what the system holds for this connection unread (SO_RCVBUF), so that a peer's backlog stays where
    // ReadAhead can reach it.
    void SetReceiveBuffer(int Bytes);
    QString PeerAddress() const override { return FPeerAddress; }

    // Set by the device's binding; the listener reads it to tell whether a device still owns the connection.
    void SetDevice(TKRO_Device* Device) { FDevice.store(Device); }
    TKRO_Device* Device() const { return FDevice.load(); }

private:
    bool ReadUntil(char* Buffer, std::int64_t Size, std::int64_t* Received,
                   std::optional<std::chrono::steady_clock::time_point> Deadline);
    // Waits for Events until the deadline (none: no limit); false on a time-out, a failure or Abort.
    bool WaitFor(short Events, std::optional<std::chrono::steady_clock::time_point> Deadline, TTcpError& Error);
    // Writes all bytes on the open descriptor within TimeoutMs; TTcpError::None when they all went out.
    TTcpError WriteAll(QByteArrayView Bytes, int TimeoutMs);

    std::mutex FWriteLock;         // whole frames: the connection thread's replies and Send never interleave
    mutable std::mutex FCloseLock; // the descriptor against a concurrent Abort
    int FDescriptor = -1;
    std::atomic<bool> FAborted{false};
    std::atomic<int> FReadTimeout{0};
    int FWriteTimeout = 30000;
    TTcpError FLastError = TTcpError::None;
    QString FPeerAddress;
    std::uint32_t FPeerIPv4 = 0;
    std::atomic<TKRO_Device*> FDevice{nullptr};
    // Drops what was received ahead when ClearInput asked for it (the reading thread only).
    void ApplyDropInput();
    // Room for Size bytes: the buffer's unread part moved to its front, then grown to Size when smaller.
    void ReserveInput(std::int64_t Size);
    // Received and not yet read: FInput[FInputBegin .. FInputEnd) of FInputCapacity bytes. The reading thread's
    // alone; made at the first read. ClearInput, from any thread, only raises FDropInput.
    std::unique_ptr<char[]> FInput;
    std::int64_t FInputCapacity = 0;
    std::int64_t FInputBegin = 0;
    std::int64_t FInputEnd = 0;
    std::int64_t FInputOffset = 0;
    std::int64_t FAheadAt = 0; // InputOffset at the last ReadAhead that asked the system
    bool FAheadAsked = false;
    std::atomic<bool> FDropInput{false};
};

} // namespace kro
