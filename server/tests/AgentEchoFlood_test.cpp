// Switches that flood the real KRO_Server's management port with events, against a full event spooler, and then
// send an echo: each echo is answered ahead of the frames still queued before it, and the echoes keep their order.

#include "common/U_AgentPacket.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {

constexpr int kSwitches = 8;
// How long each switch floods before its echo: long enough for a backlog of megabytes to pile up before the
// echoes where the port reads frame after frame.
constexpr auto kFlood = std::chrono::milliseconds(1500);
// A switch's own stack holds little of what it has not sent yet: the backlog waits in the server.
constexpr int kSwitchSendBuffer = 16 * 1024;
// The wait for an echo: a fraction of what an echo queued behind such a backlog takes.
constexpr int kEchoBoundMs = 1000;

QByteArray EchoFrame(const std::array<std::uint8_t, 6>& Mac, std::uint8_t Fill) {
    return test::FakeSwitchAgent::Frame(Mac, {BuildAgentMessage(akEcho, Fill)});
}

TEST(AgentEchoFloodTest, EchoesBehindAFloodAreAnsweredAheadOfItInTheirOrder) {
    test::ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    // A spooler that is full at once: the flood's events are cut, as on a site whose database cannot keep up.
    server.AddIni("[Init]\nEvent_SpoolSize=64\n");
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    std::vector<std::unique_ptr<test::FakeSwitchAgent>> agents;
    for (int n = 1; n <= kSwitches; ++n) {
        auto agent = std::make_unique<test::FakeSwitchAgent>(test::TestMac(static_cast<std::uint32_t>(n)));
        agent->SetSendBuffer(kSwitchSendBuffer);
        ASSERT_TRUE(agent->Connect(server.MgmtPort()));
        ASSERT_TRUE(agent->Register(QStringLiteral("sw%1").arg(n)));
        ASSERT_TRUE(agent->Echo());
        agents.push_back(std::move(agent));
    }
    std::atomic<int> late{0};
    std::atomic<int> failed{0};
    std::atomic<int> longestMs{0};
    std::vector<std::thread> floods;
    for (auto& agent : agents) {
        floods.emplace_back([&, agent = agent.get()] {
            const QByteArray frame =
                test::FakeSwitchAgent::Frame(agent->Mac(), std::vector<QByteArray>(10, BuildAgentMessage(3, 0x11)));
            const auto end = std::chrono::steady_clock::now() + kFlood;
            while (std::chrono::steady_clock::now() < end) {
                if (!agent->SendRaw(frame)) {
                    ++failed;
                    return;
                }
            }
            // Two echoes back to back: each within the bound, the first first.
            const QByteArray first = EchoFrame(agent->Mac(), 0x01);
            const QByteArray second = EchoFrame(agent->Mac(), 0x02);
            if (!agent->SendRaw(first + second)) {
                ++failed;
                return;
            }
            const auto sent = std::chrono::steady_clock::now();
            for (const QByteArray& echo : {first, second}) {
                const QByteArray answer = agent->Read(static_cast<int>(echo.size()), kEchoBoundMs);
                if (answer.isEmpty()) {
                    ++late;
                    return;
                }
                if (answer != echo) {
                    ++failed;
                    return;
                }
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            for (int longest = longestMs.load(); waited.count() > longest;) {
                if (longestMs.compare_exchange_weak(longest, static_cast<int>(waited.count()))) {
                    break;
                }
            }
        });
    }
    for (auto& flood : floods) {
        flood.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(late.load(), 0) << "echoes not answered within " << kEchoBoundMs << " ms";
    ::testing::Test::RecordProperty("longest_echo_ms", longestMs.load());
    // The port goes on for every switch, and the server for every client.
    for (auto& agent : agents) {
        EXPECT_TRUE(agent->Echo());
    }
    EXPECT_TRUE(server.Running());
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

} // namespace
} // namespace kro
