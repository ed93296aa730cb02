// Mutated agent frames against a running KRO_Server: S senders connect, register one of 40 MACs and send 1 to 20
// frames of known agent kinds with random contents, again and again, with no login (testing/AgentFuzzer.h). Once a
// second a switch of the site (a MAC outside the senders' pool) reconnects and asks for an echo, and a newcomer
// sends the connect request 1001. Every ten seconds it prints the server's threads and open descriptors (now and
// their peak) and the probes answered; at the end, with --stop, it sends SIGTERM under the same load and prints
// how long the server took to end. The exit code is 0 when every probe was answered (and the server ended within
// --stop-bound seconds).
//
// kro_agent_fuzz --port P --server-pid PID --seconds T [--senders S] [--stop] [--stop-bound B] [--seed N]

#include "common/U_AgentPacket.h"
#include "testing/AgentFuzzer.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerMs = 5000;
constexpr int kSiteSwitches = 4;

bool ProcessEnded(pid_t Pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

struct ProbeCounts {
    int EchoOk = 0;
    int EchoFailed = 0;
    int ConnectOk = 0;
    int ConnectFailed = 0;
    long long LongestMs = 0;
};

void Probe(int Port, std::uint32_t N, ProbeCounts& Counts) {
    const auto start = Clock::now();
    kro::test::FakeSwitchAgent agent(kro::test::TestMac(1 + N % kSiteSwitches));
    if (agent.Connect(Port, kAnswerMs) && agent.Register(QStringLiteral("site%1").arg(N % kSiteSwitches)) &&
        agent.Echo(0x5A, kAnswerMs)) {
        ++Counts.EchoOk;
    } else {
        ++Counts.EchoFailed;
    }
    kro::test::TTestConsole console;
    if (console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Port), kAnswerMs) &&
        console.SessionConnect(kAnswerMs)) {
        ++Counts.ConnectOk;
    } else {
        ++Counts.ConnectFailed;
    }
    Counts.LongestMs = std::max<long long>(
        Counts.LongestMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    int seconds = 90;
    int senders = 24;
    int stopBound = 15;
    bool stop = false;
    std::uint32_t seed = 1;
    pid_t pid = 0;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto next = [&] { return i + 1 < args.size() ? args[++i].toInt() : 0; };
        if (a == QLatin1String("--port")) {
            port = next();
        } else if (a == QLatin1String("--server-pid")) {
            pid = next();
        } else if (a == QLatin1String("--seconds")) {
            seconds = next();
        } else if (a == QLatin1String("--senders")) {
            senders = next();
        } else if (a == QLatin1String("--stop-bound")) {
            stopBound = next();
        } else if (a == QLatin1String("--seed")) {
            seed = static_cast<std::uint32_t>(next());
        } else if (a == QLatin1String("--stop")) {
            stop = true;
        } else {
            std::fprintf(stderr, "kro_agent_fuzz: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (port <= 0 || pid <= 0 || seconds <= 0 || senders <= 0) {
        std::fprintf(stderr, "usage: kro_agent_fuzz --port P --server-pid PID --seconds T [--senders S] [--stop] "
                             "[--stop-bound B] [--seed N]\n");
        return 2;
    }
    std::printf("idle: %d threads, %d descriptors\n", kro::test::ProcessThreads(pid),
                kro::test::ProcessDescriptors(pid));
    kro::test::ProcessPeaks peaks(pid);
    kro::test::AgentFuzzer fuzzer({port, senders, 40, seed, 2000});
    fuzzer.Start();
    ProbeCounts counts;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto report = start + std::chrono::seconds(10);
    bool alive = true;
    for (std::uint32_t n = 0; Clock::now() < end; ++n) {
        const auto due = Clock::now() + std::chrono::seconds(1);
        Probe(port, n, counts);
        if (ProcessEnded(pid)) {
            alive = false;
            std::printf("the server ended during the run\n");
            break;
        }
        if (Clock::now() >= report) {
            report += std::chrono::seconds(10);
            std::printf(
                "%4lld s: threads %d (peak %d), descriptors %d (peak %d), connections %lld, echoes %d/%d, "
                "1001 %d/%d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
                kro::test::ProcessThreads(pid), peaks.PeakThreads(), kro::test::ProcessDescriptors(pid),
                peaks.PeakDescriptors(), static_cast<long long>(fuzzer.Connections()), counts.EchoOk,
                counts.EchoOk + counts.EchoFailed, counts.ConnectOk, counts.ConnectOk + counts.ConnectFailed);
            std::fflush(stdout);
        }
        std::this_thread::sleep_until(due);
    }
    bool stoppedInTime = true;
    if (stop && alive) {
        const auto sent = Clock::now();
        ::kill(pid, SIGTERM);
        while (!ProcessEnded(pid) && Clock::now() - sent < std::chrono::seconds(120)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        stoppedInTime = ProcessEnded(pid) && took <= stopBound * 1000LL;
        std::printf("SIGTERM under load: %s after %.1f s\n", ProcessEnded(pid) ? "ended" : "still running",
                    static_cast<double>(took) / 1000.0);
    }
    fuzzer.Stop();
    std::printf("summary: %d senders, %d s, %lld connections, %lld frames; peak threads %d, peak descriptors %d; "
                "echoes %d of %d, 1001 %d of %d answered, longest probe %lld ms; server %s\n",
                senders, seconds, static_cast<long long>(fuzzer.Connections()), static_cast<long long>(fuzzer.Frames()),
                peaks.PeakThreads(), peaks.PeakDescriptors(), counts.EchoOk, counts.EchoOk + counts.EchoFailed,
                counts.ConnectOk, counts.ConnectOk + counts.ConnectFailed, counts.LongestMs, alive ? "alive" : "gone");
    return alive && stoppedInTime && counts.EchoFailed == 0 && counts.ConnectFailed == 0 ? 0 : 1;
}
