#include "server/U_EchoAhead.h"

#include "server/U_TcpConnection.h"

#include "common/U_AgentPacket.h"
#include "testing/FakeSwitchAgent.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace kro {
namespace {

using test::FakeSwitchAgent;

const auto kMac = test::TestMac(1);

QByteArray EventFrame(int N) {
    return FakeSwitchAgent::Frame(kMac, std::vector<QByteArray>(8, BuildAgentMessage(3, static_cast<std::uint8_t>(N))));
}
QByteArray EchoFrame(std::uint8_t Fill) {
    return FakeSwitchAgent::Frame(kMac, {BuildAgentMessage(akEcho, Fill)});
}
// Event frames of at least Bytes in all.
QByteArray Events(std::int64_t Bytes) {
    QByteArray out;
    for (int n = 0; out.size() < Bytes; ++n) {
        out += EventFrame(n);
    }
    return out;
}

// A connection over a socket pair: the test writes the switch's bytes into the other end and reads what the
// connection answers there.
class EchoAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Connection = std::make_unique<TTcpConnection>(ends[0]);
        Connection->SetReadTimeout(20000);
        FPeer = ends[1];
    }
    void TearDown() override { ::close(FPeer); }

    // Writes all of Bytes from a thread of its own (the pair's buffer may be smaller), joined by the caller.
    std::thread Send(QByteArray Bytes) {
        return std::thread([this, Bytes = std::move(Bytes)] {
            for (qsizetype done = 0; done < Bytes.size();) {
                const ssize_t sent = ::send(FPeer, Bytes.constData() + done, Bytes.size() - done, MSG_NOSIGNAL);
                if (sent <= 0) {
                    return;
                }
                done += sent;
            }
        });
    }
    // What the connection has answered so far (nothing waits: its writes are done when Answer returns).
    QByteArray Answers() {
        QByteArray out;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(FPeer, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
            out.append(buffer, got);
        }
        return out;
    }
    // Reads the next frame as the dispatch does; empty when the read failed.
    QByteArray NextFrame() {
        QByteArray frame(AgentHeaderSize, '\0');
        if (!Connection->ReadExact(frame.data(), AgentHeaderSize)) {
            return {};
        }
        const int total = qFromLittleEndian<std::uint16_t>(frame.constData() + 15);
        return Connection->ReadAppend(frame, total - AgentHeaderSize) ? frame : QByteArray();
    }
    // Reads and answers at each frame's start until the connection has taken Bytes.
    void DispatchUntil(TEchoAhead& Ahead, std::int64_t Bytes) {
        while (Connection->InputOffset() < Bytes) {
            Ahead.Answer(*Connection);
            ASSERT_FALSE(NextFrame().isEmpty());
        }
    }

    std::unique_ptr<TTcpConnection> Connection;
    int FPeer = -1;
};

// An echo far enough behind the dispatch is answered at once; one close to it, one behind a broken frame and one
// not wholly received are not, until the dispatch reaches them or their bytes are all there.
TEST_F(EchoAheadTest, OnlyAWholeCheckedEchoFarEnoughBehindIsAnsweredAhead) {
    QByteArray broken = EventFrame(7);
    broken[AgentHeaderSize + 3] = static_cast<char>(broken[AgentHeaderSize + 3] ^ 0x55);
    const QByteArray echo = EchoFrame(0x21);
    struct Case {
        const char* Name;
        QByteArray Ahead; // what precedes the echo
        bool Answered;
    };
    const Case cases[] = {
        {"far behind", Events(kEchoAheadDistance + 2 * EventFrame(0).size()), true},
        {"close behind", Events(kEchoAheadDistance - 2 * EventFrame(0).size()), false},
        {"behind a broken frame", Events(kEchoAheadDistance + 2 * EventFrame(0).size()) + broken, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        std::thread sender = Send(c.Ahead + echo);
        TEchoAhead ahead;
        // The first frame is read as the dispatch does, then everything has arrived.
        ASSERT_FALSE(NextFrame().isEmpty());
        sender.join();
        const std::int64_t echoAt = c.Ahead.size();
        ahead.Answer(*Connection);
        EXPECT_EQ(Answers(), c.Answered ? echo : QByteArray());
        EXPECT_EQ(Connection->InputOffset(), EventFrame(0).size()); // nothing was taken from the dispatch
        if (c.Answered) {
            DispatchUntil(ahead, echoAt);
            EXPECT_EQ(NextFrame(), echo); // the dispatch still reads it, in its place
            EXPECT_TRUE(ahead.Answered(echoAt));
            EXPECT_FALSE(ahead.Answered(echoAt));
        }
    }

    TearDown();
    SetUp();
    TEchoAhead ahead;
    // Far enough behind to be answered ahead still once the reads have used up what one receive takes.
    const QByteArray before = Events(3 * kEchoAheadDistance);
    std::thread first = Send(before + echo.left(10));
    ASSERT_FALSE(NextFrame().isEmpty());
    first.join();
    ahead.Answer(*Connection);
    EXPECT_TRUE(Answers().isEmpty()) << "a part of an echo";
    std::thread rest = Send(echo.mid(10));
    rest.join();
    // The rest is found once the reads have used up what one receive takes.
    DispatchUntil(ahead, TTcpConnection::kInputSize + EventFrame(0).size());
    ahead.Answer(*Connection);
    EXPECT_EQ(Answers(), echo);
}

// Behind a backlog far larger than the read-ahead the connection holds no more than it, and the echo is answered
// once the dispatch has come within the read-ahead of it, once, with every frame still read in its order.
TEST_F(EchoAheadTest, AFloodIsReadAheadWithinItsBound) {
    const QByteArray flood = Events(8 * kAgentReadAhead);
    const QByteArray echo = EchoFrame(0x42);
    const QByteArray tail = Events(4 * 1024);
    std::thread sender = Send(flood + echo + tail);
    TEchoAhead ahead;
    QByteArray read;
    std::int64_t answeredAt = -1;
    std::int64_t held = 0;
    while (read.size() < flood.size() + echo.size() + tail.size()) {
        ahead.Answer(*Connection);
        held = std::max<std::int64_t>(held, Connection->Buffered().size());
        const QByteArray answers = Answers();
        if (!answers.isEmpty()) {
            EXPECT_EQ(answers, echo);
            EXPECT_EQ(answeredAt, -1) << "answered twice";
            answeredAt = Connection->InputOffset();
        }
        const std::int64_t at = Connection->InputOffset();
        const QByteArray frame = NextFrame();
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_EQ(ahead.Answered(at), at == flood.size()) << at;
        read += frame;
    }
    sender.join();
    EXPECT_EQ(read, flood + echo + tail);
    EXPECT_LE(held, kAgentReadAhead);
    ASSERT_GE(answeredAt, 0);
    EXPECT_GE(answeredAt, flood.size() - kAgentReadAhead);
    EXPECT_LE(answeredAt, flood.size() - kEchoAheadDistance);
}

} // namespace
} // namespace kro
