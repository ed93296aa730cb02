#include "server/U_TcpConnection.h"

#include "testing/FakeSwitchAgent.h"
#include "testing/LoopbackListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::FakeSwitchAgent;

constexpr int kWaitMs = 20000;

// A connection accepted on a loopback port, with the client end as a test agent.
class TcpConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(FListen.Port(), 0);
        ASSERT_TRUE(Client.Connect(FListen.Port()));
        const int accepted = FListen.Accept();
        ASSERT_GE(accepted, 0);
        Connection = std::make_unique<TTcpConnection>(accepted);
    }
    void TearDown() override { Connection.reset(); }

    test::LoopbackListener FListen;
    FakeSwitchAgent Client{test::TestMac(1)};
    std::unique_ptr<TTcpConnection> Connection;
};

TEST_F(TcpConnectionTest, KnowsItsPeerAndReadsWhatArrivesInParts) {
    EXPECT_EQ(Connection->PeerAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Connection->PeerIPv4(), 0x0100007Fu); // lowest byte is the first octet
    EXPECT_TRUE(Connection->Connected());
    std::thread writer([this] {
        Client.SendRaw("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Client.SendRaw("defg");
    });
    char buffer[7] = {};
    std::int64_t received = 0;
    EXPECT_TRUE(Connection->ReadExact(buffer, 7, &received));
    writer.join();
    EXPECT_EQ(received, 7);
    EXPECT_EQ(QByteArray(buffer, 7), QByteArray("abcdefg"));
    EXPECT_EQ(Connection->LastError(), TTcpError::None);
    ASSERT_TRUE(Connection->Write("reply"));
    EXPECT_EQ(Client.Read(5, kWaitMs), QByteArray("reply"));
}

TEST_F(TcpConnectionTest, ReadTimeoutBoundsTheWholeRead) {
    Connection->SetReadTimeout(200);
    char buffer[16];
    std::int64_t received = -1;
    EXPECT_FALSE(Connection->ReadExact(buffer, 16, &received));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(Connection->LastErrorText(), QStringLiteral("Read timed out."));

    // Bytes arriving more often than the time-out do not extend it.
    std::atomic<bool> stop{false};
    std::thread dribbler([&] {
        while (!stop.load() && Client.SendRaw("x")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    EXPECT_FALSE(Connection->ReadExact(buffer, 16, &received));
    stop.store(true);
    dribbler.join();
    EXPECT_EQ(Connection->LastError(), TTcpError::TimedOut);
    EXPECT_LT(received, 16);
    // A negative time-out means none.
    Connection->SetReadTimeout(-5);
    EXPECT_EQ(Connection->ReadTimeout(), 0);
}

TEST_F(TcpConnectionTest, PeerCloseAndResetHaveTheirTexts) {
    Client.SendRaw("ab");
    Client.Disconnect();
    char buffer[4];
    std::int64_t received = 0;
    EXPECT_FALSE(Connection->ReadExact(buffer, 4, &received));
    EXPECT_EQ(received, 2);
    EXPECT_EQ(Connection->LastErrorText(), QStringLiteral("Connection Closed Gracefully."));
}

TEST_F(TcpConnectionTest, ResetByPeer) {
    Client.ResetConnection();
    char buffer[4];
    EXPECT_FALSE(Connection->ReadExact(buffer, 4));
    EXPECT_EQ(Connection->LastErrorText(), QStringLiteral("Connection reset by peer."));
}

// A test agent writing to a server end that never reads: once the socket buffers are full its write waits out the
// write time-out, fails and closes the connection, so that a load sender never hangs on a stalled server. The
// server end reads what had arrived and then the close.
TEST_F(TcpConnectionTest, AgentWriteToAReaderThatStallsEndsAfterItsTimeOut) {
    Client.SetWriteTimeout(200);
    const QByteArray block(1 << 20, 'x');
    bool sent = true;
    for (int i = 0; i < 256 && sent; ++i) {
        sent = Client.SendRaw(block);
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(Client.WriteTimedOut());
    EXPECT_FALSE(Client.Connected());

    Connection->SetReadTimeout(kWaitMs);
    std::vector<char> buffer(1 << 16);
    while (Connection->ReadExact(buffer.data(), static_cast<std::int64_t>(buffer.size()))) {
    }
    EXPECT_EQ(Connection->LastErrorText(), QStringLiteral("Connection Closed Gracefully."));
}

TEST_F(TcpConnectionTest, AbortFromAnotherThreadWakesAReadWithoutLimit) {
    Connection->SetReadTimeout(0);
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Connection->Abort();
    });
    char buffer[4];
    EXPECT_FALSE(Connection->ReadExact(buffer, 4));
    aborter.join();
    EXPECT_EQ(Connection->LastErrorText(), QStringLiteral("Disconnected."));
    EXPECT_FALSE(Connection->Connected());
    EXPECT_FALSE(Connection->Write("x"));
    EXPECT_TRUE(Client.WaitClosed(kWaitMs));
    Connection->Close();
    Connection->Abort(); // after Close: nothing left to end
}

TEST_F(TcpConnectionTest, ClearInputDropsWhatArrived) {
    Client.SendRaw("stale");
    // Wait until the bytes are there, then drop them.
    Connection->SetReadTimeout(kWaitMs);
    char first[1];
    ASSERT_TRUE(Connection->ReadExact(first, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Connection->ClearInput();
    Client.SendRaw("new");
    char buffer[3];
    ASSERT_TRUE(Connection->ReadExact(buffer, 3));
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("new"));
}

// A burst of frames in one send is read back frame by frame, in the pieces the listener asks for (length prefix,
// header, body): pieces shorter than what one receive takes, pieces cut across it and pieces longer than it.
TEST_F(TcpConnectionTest, ABurstOfFramesIsReadBackPieceByPiece) {
    Connection->SetReadTimeout(kWaitMs);
    const std::vector<std::int64_t> bodies = {
        16, 0, 1, 900, TTcpConnection::kInputSize - 3, 7, TTcpConnection::kInputSize * 3 + 5, 2062, 31};
    QByteArray burst;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        QByteArray frame(4 + 12 + bodies[i], '\0');
        for (qsizetype b = 0; b < frame.size(); ++b) {
            frame[b] = static_cast<char>((b * 7 + static_cast<qsizetype>(i) * 13) & 0xFF);
        }
        burst += frame;
    }
    // Sent whole and then in two parts a little apart: the second read finds only the first part at hand.
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "in two parts" : "in one send");
        std::thread later;
        if (split) {
            ASSERT_TRUE(Client.SendRaw(burst.left(5000)));
            later = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Client.SendRaw(burst.mid(5000));
            });
        } else {
            ASSERT_TRUE(Client.SendRaw(burst));
        }
        QByteArray read;
        for (const std::int64_t body : bodies) {
            for (const std::int64_t piece : {std::int64_t{4}, std::int64_t{12}, body}) {
                QByteArray part(piece, '\0');
                std::int64_t got = -1;
                ASSERT_TRUE(Connection->ReadExact(part.data(), piece, &got))
                    << Connection->LastErrorText().toStdString();
                EXPECT_EQ(got, piece);
                read += part;
            }
        }
        if (later.joinable()) {
            later.join();
        }
        EXPECT_EQ(read, burst);
    }
    // Nothing is held back once the peer is gone: the last bytes are read, then the close is seen.
    ASSERT_TRUE(Client.SendRaw("tail"));
    Client.Disconnect();
    char tail[4];
    ASSERT_TRUE(Connection->ReadExact(tail, 4));
    EXPECT_EQ(QByteArray(tail, 4), QByteArray("tail"));
    char more[1];
    EXPECT_FALSE(Connection->ReadExact(more, 1));
    EXPECT_EQ(Connection->LastError(), TTcpError::ClosedByPeer);
}

TEST_F(TcpConnectionTest, DeviceBindingIsForgottenOnDetach) {
    auto* marker = reinterpret_cast<TKRO_Device*>(0x1000);
    Connection->SetDevice(marker);
    EXPECT_EQ(Connection->Device(), marker);
    Connection->DetachDevice();
    EXPECT_EQ(Connection->Device(), nullptr);
}

// Frames that another thread sends (a drain answering a switch) and the connection thread's own replies arrive
// whole: the peer reads one frame after another, never a mix of two. A send that runs out of time part way ends
// the connection (the case below), so on a slow machine the peer may see fewer frames, but still none mixed.
TEST_F(TcpConnectionTest, FramesFromTwoThreadsNeverInterleave) {
    // Frames larger than the socket's buffer go out in parts, where two unguarded writers would mix.
    constexpr int kFrames = 8;
    constexpr int kSize = 1 << 20;
    std::atomic<int> sentWhole{0};
    std::atomic<int> writtenWhole{0};
    std::thread drain([&] {
        const QByteArray frame(kSize, 'S');
        for (int i = 0; i < kFrames; ++i) {
            sentWhole += Connection->Send(frame) ? 1 : 0;
        }
    });
    std::thread own([&] {
        const QByteArray frame(kSize, 'W');
        for (int i = 0; i < kFrames; ++i) {
            writtenWhole += Connection->Write(frame) ? 1 : 0;
        }
    });
    // A frame cut short by the hang-up reads as empty.
    std::vector<QByteArray> frames;
    for (int i = 0; i < 2 * kFrames; ++i) {
        QByteArray frame = Client.Read(kSize, kWaitMs);
        if (frame.isEmpty()) {
            break;
        }
        frames.push_back(std::move(frame));
    }
    drain.join();
    own.join();
    int sent = 0;
    int written = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QByteArray& frame = frames[i];
        ASSERT_EQ(frame.size(), kSize) << i;
        const char kind = frame.front();
        ASSERT_EQ(frame.count(kind), kSize) << "frame " << i << " mixes two writers";
        (kind == 'S' ? sent : written) += 1;
    }
    EXPECT_EQ(sent, sentWhole.load());
    EXPECT_EQ(written, writtenWhole.load());
    if (sent + written < 2 * kFrames) {
        EXPECT_FALSE(Connection->Connected());
    }
}

// A frame that part went out before the time-out ran out ends the connection: the next frame would otherwise be
// read as the rest of the first.
TEST_F(TcpConnectionTest, AFrameCutShortByATimeOutEndsTheConnection) {
    // The peer reads nothing, so a frame larger than both sockets' buffers stops part way.
    Connection->SetWriteTimeout(200);
    EXPECT_FALSE(Connection->Write(QByteArray(64 << 20, 'A')));
    EXPECT_EQ(Connection->LastError(), TTcpError::TimedOut);
    EXPECT_FALSE(Connection->Connected());
    EXPECT_FALSE(Connection->Write("next"));
    EXPECT_FALSE(Connection->Send("next"));
    EXPECT_TRUE(Client.WaitClosed(kWaitMs));
}

// A device hands a frame to its agent only while a connection is bound to it.
TEST_F(TcpConnectionTest, SendAfterCloseFailsCleanly) {
    Connection->Close();
    EXPECT_FALSE(Connection->Send(QByteArray(16, 'x')));
}

} // namespace
} // namespace kro
