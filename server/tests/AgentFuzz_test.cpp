// Strangers that send mutated agent frames to the real KRO_Server (registrations from a pool of MACs, then frames
// of known kinds with random contents, no login) while the switches' SNMP port is silent: the server's threads and
// descriptors stay bounded, a fresh switch's echo and a newcomer's connect request are answered throughout, and
// SIGTERM ends the server in time.

#include "common/U_AgentPacket.h"
#include "testing/AgentFuzzer.h"
#include "testing/ServerProcess.h"
#include "testing/SilentUdpPort.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace kro {
namespace {
namespace fuzz {

// Fewer senders than the benchmark's 24 (bench/run-agent-fuzz.sh): a sanitizer build on a shared machine serves
// them several times slower, and a probe's wait is bounded generously, since what counts is that it is answered.
// The Thread sanitizer's run (two cores in CI) looks at how the server's threads meet the senders' frames, which
// a few senders reach as well.
#if defined(__SANITIZE_THREAD__)
#define KRO_FUZZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRO_FUZZ_UNDER_TSAN 1
#endif
#endif
#ifdef KRO_FUZZ_UNDER_TSAN
constexpr int kSenders = 3;
constexpr int kAnswerMs = 30000;
#else
constexpr int kSenders = 8;
constexpr int kAnswerMs = 15000;
#endif
constexpr auto kFuzzing = std::chrono::seconds(6);
// The stop joins the thread of every connection: a sanitizer build ends threads several times slower (their memory
// goes through its quarantine), about 5 s here on two idle cores where the release build stops in about 1 s, so a
// loaded machine gets twice the release bound.
#if defined(KRO_FUZZ_UNDER_TSAN) || defined(__SANITIZE_ADDRESS__)
#define KRO_FUZZ_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRO_FUZZ_UNDER_SANITIZER 1
#endif
#endif
#ifdef KRO_FUZZ_UNDER_SANITIZER
constexpr int kStopMs = 20000;
#else
constexpr int kStopMs = 10000;
#endif
// The port's bounds of the test server: the unidentified connections and the switch slots (ServerProcess::kSlots),
// with the pools of pending logins and consoles kept small.
constexpr int kUnidentified = 64;
constexpr int kPendingLogins = 8;
constexpr int kConsoles = 8;
constexpr int kSpoolSize = 500;
// The threads and descriptors the connections may add to an idle server: one thread and one descriptor each, and
// a margin for the server's own short-lived work (spooler passes, a schedule's job).
constexpr int kConnectionBound = kUnidentified + kPendingLogins + kConsoles + test::ServerProcess::kSlots;
constexpr int kMargin = 32;

// The entries of the server's journal of today (every entry is written there first), by kind: the category and,
// for a count line, "count: " and its reason; for any other line its text with its numbers made one. So a line each
// of one cause is one kind however its numbers and names vary.
std::map<QString, int> EntriesByKind(const QByteArray& Journal) {
    static const QRegularExpression head(QStringLiteral("^[A-Z] (\\d+) (\\d+) (\\d+) "));
    static const QRegularExpression countLine(QStringLiteral("^(.* / )\\d+ ([^:/]+: .*?)( \\(last from .*)?$"));
    static const QRegularExpression numbers(QStringLiteral("[0-9A-Fa-f]{4,}|[0-9]+"));
    std::map<QString, int> kinds;
    for (const QByteArray& line : Journal.split('\n')) {
        const QRegularExpressionMatch m = head.match(QString::fromUtf8(line));
        if (!m.hasMatch()) {
            continue;
        }
        // Key (the time), section (the category) and value, by their byte counts.
        const qsizetype key = m.captured(1).toLongLong();
        const qsizetype section = m.captured(2).toLongLong();
        const QByteArray rest = line.mid(m.capturedLength());
        QString value = QString::fromUtf8(rest.mid(key + section + 1));
        if (const QRegularExpressionMatch counted = countLine.match(value); counted.hasMatch()) {
            value = QStringLiteral("count: ") + counted.captured(1) + counted.captured(2);
        } else {
            value.replace(numbers, QStringLiteral("#"));
        }
        ++kinds[QString::fromUtf8(rest.mid(key, section)) + QStringLiteral(" | ") + value];
    }
    return kinds;
}

TEST(AgentFuzzTest, MutatedAgentFramesLeaveThePortToSwitchesAndConsoles) {
    test::SilentUdpPort snmp;
    ASSERT_GT(snmp.Port(), 0);
    test::ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    // The stop stores what the spoolers hold (nothing is lost): spoolers of the test server's size keep that last
    // pass short under a sanitizer.
    server.AddIni(QStringLiteral("[Init]\nEvent_SpoolSize=%5\n[SNMP]\nAgentPort=%1\n[Security]\n"
                                 "MaxUnidentifiedConnections=%2\nMaxPendingLogins=%3\nMaxConsoles=%4\n")
                      .arg(snmp.Port())
                      .arg(kUnidentified)
                      .arg(kPendingLogins)
                      .arg(kConsoles)
                      .arg(kSpoolSize)
                      .toLatin1());
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    const auto started = std::chrono::steady_clock::now();
    const int idleThreads = test::ProcessThreads(server.Pid());
    const int idleDescriptors = test::ProcessDescriptors(server.Pid());
    test::ProcessPeaks peaks(server.Pid());

    // Each sender waits for the server to take its connection (its echo answered) before the random frames: the
    // frames' contents are what this test sends; the flood of connections is the benchmark's, on a release build,
    // where the accept loop keeps up with 24 unpaced senders.
    test::AgentFuzzer fuzzer({server.MgmtPort(), kSenders, 40, 81, 2000, true});
    fuzzer.Start();
    int echoes = 0;
    int connects = 0;
    std::vector<std::string> failures;
    const auto end = std::chrono::steady_clock::now() + kFuzzing;
    for (std::uint32_t probe = 0; std::chrono::steady_clock::now() < end; ++probe) {
        // A switch of the site (never one of the strangers' MACs) reconnects and is answered.
        test::FakeSwitchAgent agent(test::TestMac(1 + probe % 4));
        const QByteArray echo = test::FakeSwitchAgent::Frame(agent.Mac(), {BuildAgentMessage(akEcho, 0x5A)});
        const char* step = "connect";
        const auto sent = std::chrono::steady_clock::now();
        const bool answered = agent.Connect(server.MgmtPort(), kAnswerMs) && (step = "register") &&
                              agent.Register(QStringLiteral("site%1").arg(probe % 4)) && (step = "echo") &&
                              agent.SendRaw(echo) && agent.Read(static_cast<int>(echo.size()), kAnswerMs) == echo;
        if (!answered) {
            failures.push_back("echo of probe " + std::to_string(probe) + " at its " + step + " after " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sent)
                                                  .count()) +
                               " ms");
        } else {
            ++echoes;
        }
        // A console that has just come is answered its connect request.
        test::TTestConsole console;
        if (!console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(server.MgmtPort()), kAnswerMs) ||
            !console.SessionConnect(kAnswerMs)) {
            failures.push_back("1001 of probe " + std::to_string(probe) + ": " + console.LastError().toStdString());
        } else {
            ++connects;
        }
    }
    ASSERT_TRUE(server.Running()) << server.Output().toStdString();
    // The stop comes under the same load.
    const auto stopAt = std::chrono::steady_clock::now();
    const bool stopped = server.Stop(kStopMs);
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt).count();
    fuzzer.Stop();

    ::testing::Test::RecordProperty("peak_threads", peaks.PeakThreads());
    ::testing::Test::RecordProperty("peak_descriptors", peaks.PeakDescriptors());
    ::testing::Test::RecordProperty("fuzz_connections", static_cast<int>(fuzzer.Connections()));
    ::testing::Test::RecordProperty("stop_ms", static_cast<int>(stopMs));
    EXPECT_GT(fuzzer.Connections(), kSenders) << "the strangers did not get through";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << echoes + connects + failures.size()
                                  << " probes failed, the first: " << failures.front();
    EXPECT_GT(echoes, 0);
    EXPECT_GT(connects, 0);
    EXPECT_LE(peaks.PeakThreads(), idleThreads + kConnectionBound + kMargin) << "idle " << idleThreads;
    EXPECT_LE(peaks.PeakDescriptors(), idleDescriptors + kConnectionBound + kMargin) << "idle " << idleDescriptors;
    EXPECT_TRUE(stopped) << stopMs << " ms after SIGTERM (bound " << kStopMs
                         << " ms), the server: " << server.EndDescription().toStdString();

    // What the strangers caused is written as count lines, at most one per cause and second: no kind of entry
    // grows with their frames. The server ran for Seconds; its start and stop write a few entries of each kind
    // beside them.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    QFile journal(QDir(server.FilePath(QStringLiteral("Log")))
                      .filePath(QStringLiteral("KRO_SERVER-%1.Log.journal")
                                    .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly)) << journal.fileName().toStdString();
    const QByteArray entries = journal.readAll();
    const std::map<QString, int> kinds = EntriesByKind(entries);
    ASSERT_FALSE(kinds.empty());
    std::string all;
    for (const auto& [kind, count] : kinds) {
        all += std::to_string(count) + "  " + kind.toStdString() + "\n";
    }
    for (const auto& [kind, count] : kinds) {
        EXPECT_LE(count, seconds + 4) << kind.toStdString() << " after " << seconds << " s, all kinds:\n" << all;
    }
    // The causes that wrote a line each write count lines only: bytes that are no frame on a switch's connection
    // (which the strangers always reached), configuration requests without a MAC, a registration met by a full
    // event buffer, a detection's log that meets no table of its day.
    EXPECT_TRUE(entries.contains("ended: Invalid Packet #")) << all;
    for (const auto& [kind, count] : kinds) {
        if (kind.contains(QStringLiteral("| count: "))) {
            continue;
        }
        for (const char* cause : {"Invalid Packet", "TConfigSpooler.Add", "Reg_NewDevice", "Delete Old Data"}) {
            EXPECT_FALSE(kind.contains(QLatin1String(cause))) << kind.toStdString() << ", all kinds:\n" << all;
        }
    }
    ::testing::Test::RecordProperty("journal_bytes", static_cast<int>(entries.size()));
}

} // namespace fuzz
} // namespace
} // namespace kro
