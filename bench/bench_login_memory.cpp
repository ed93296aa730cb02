// What a real KRO_Server keeps per login: its memory after 500 and after 5,000 logins, each ended by the console's
// logout or by the console hanging up without one, from one console at a time or from eight at once (each as an
// operator of its own, logging in again as soon as its last login ended), over loopback TCP; beside the same number
// of bare connections that only say hello (1001) and hang up, which log no one in. Each case starts a fresh server
// and reads its memory from /proc once its connections' threads have ended. Counters: resident and anonymous memory
// in MiB at the start, after 500 and after 5,000 (rss_start, rss_500, rss_5000, anon_...), the growth of resident
// memory from 500 to 5,000 in MiB and per connection in kB, and the server's threads at the end.
//
// Long (a few minutes): not run by CI. KRO_BENCH_SERVER names another KRO_Server program to measure (an older build).
#include "bench/BenchMain.h"
#include "bench/ProcStatus.h"
#include "common/U_MgmtCommands.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int kFirst = 500;
constexpr int kAll = 5000;
constexpr int kTimeoutMs = 30000;
const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kPassword = QStringLiteral("Pa55 word");

enum class TEnd { Logout, HangUp, HelloOnly };

// The console's operator: the console's number, from 1.
std::uint32_t KeyOf(int Console) {
    return static_cast<std::uint32_t>(Console);
}
QString IDOf(int Console) {
    return QStringLiteral("oper%1").arg(Console);
}

// Threads of the process that serve a connection (named "KROConn-" and their number).
int ConnectionThreads(pid_t Pid) {
    int n = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(Pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(Pid).arg(task));
        n += comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("KROConn-") ? 1 : 0;
    }
    return n;
}

// The status once the server's connection threads have ended (and been joined), waiting at most 30 s for that.
std::map<QByteArray, double> SettledStatus(pid_t Pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ConnectionThreads(Pid) > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return kro::bench::ProcStatusOf(Pid);
}

// One connection of console Console, ended as End says; Proof is the one its last login gave it. False (with Error)
// when the server did not answer as it should.
bool OneConnection(int Port, TEnd End, int Console, QByteArray& Proof, QString& Error) {
    kro::test::TTestConsole console;
    if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Port), kTimeoutMs) ||
        !console.SessionConnect(kTimeoutMs)) {
        Error = console.LastError();
        return false;
    }
    if (End == TEnd::HelloOnly) {
        return true;
    }
    const std::optional<kro::TMgmtPacket> answer =
        console.Login(KeyOf(Console), IDOf(Console), kPassword, kTimeoutMs, Proof);
    // A console that hung up stays logged in until the server has ended its session: the next login may take the
    // account over.
    const bool passed = answer && (answer->Text() == QLatin1String("Login OK") ||
                                   answer->Text() == QLatin1String("Another user is already logged."));
    if (!passed) {
        Error = answer ? answer->Text() : console.LastError();
        return false;
    }
    Proof = kro::LoginProofOf(*answer);
    if (End == TEnd::HangUp) {
        return true;
    }
    const std::optional<kro::TMgmtPacket> bye = console.Request(
        kro::TMgmtPacket::Standard(kro::cmdLogout, 0, static_cast<std::int32_t>(KeyOf(Console)), 0), kTimeoutMs);
    if (!bye || bye->Text() != QLatin1String("Logout OK")) {
        Error = bye ? bye->Text() : console.LastError();
        return false;
    }
    // The server ends the session after its answer; the console's next login follows that, as a console's would.
    console.WaitClosed(kTimeoutMs);
    return true;
}

// Consoles at once, each making Count connections one after the other; false (with Error) at the first that failed.
bool Connections(int Port, TEnd End, int Consoles, int Count, std::vector<QByteArray>& Proofs, QString& Error) {
    std::atomic<bool> failed{false};
    std::vector<QString> errors(static_cast<std::size_t>(Consoles));
    std::vector<std::thread> threads;
    for (int c = 0; c < Consoles; ++c) {
        threads.emplace_back([&, c] {
            for (int n = 0; n < Count && !failed.load(); ++n) {
                auto& error = errors[static_cast<std::size_t>(c)];
                if (!OneConnection(Port, End, c + 1, Proofs[static_cast<std::size_t>(c)], error)) {
                    error = QStringLiteral("console %1, connection %2: %3").arg(c + 1).arg(n + 1).arg(error);
                    failed.store(true);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const QString& e : errors) {
        if (!e.isEmpty()) {
            Error = e;
        }
    }
    return !failed.load();
}

// Arguments: how the connections end (0 logout, 1 hanging up, 2 hellos only) and how many consoles connect at once.
void BM_ServerMemoryPerLogin(benchmark::State& State) {
    const auto end = static_cast<TEnd>(State.range(0));
    const auto consoles = static_cast<int>(State.range(1));
    for (auto _ : State) {
        kro::test::ServerProcess server;
        if (const QByteArray program = qgetenv("KRO_BENCH_SERVER"); !program.isEmpty()) {
            server.SetProgram(QString::fromLocal8Bit(program));
        }
        for (int c = 1; c <= consoles; ++c) {
            if (!server.AddOperator({KeyOf(c), IDOf(c), kPassword, 1, {}})) {
                State.SkipWithError(server.Error().toStdString().c_str());
                return;
            }
        }
        if (!server.Start()) {
            State.SkipWithError(server.Error().toStdString().c_str());
            return;
        }
        std::map<QByteArray, double> start = kro::bench::ProcStatusOf(server.Pid());
        std::vector<QByteArray> proofs(static_cast<std::size_t>(consoles));
        QString error;
        if (!Connections(server.MgmtPort(), end, consoles, kFirst / consoles, proofs, error)) {
            State.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::map<QByteArray, double> first = SettledStatus(server.Pid());
        if (!Connections(server.MgmtPort(), end, consoles, (kAll - kFirst) / consoles, proofs, error)) {
            State.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::map<QByteArray, double> last = SettledStatus(server.Pid());
        server.Stop();
        State.counters["rss_start"] = start["VmRSS"] / 1024.0;
        State.counters["anon_start"] = start["RssAnon"] / 1024.0;
        State.counters["rss_500"] = first["VmRSS"] / 1024.0;
        State.counters["rss_5000"] = last["VmRSS"] / 1024.0;
        State.counters["anon_500"] = first["RssAnon"] / 1024.0;
        State.counters["anon_5000"] = last["RssAnon"] / 1024.0;
        State.counters["growth_MiB"] = (last["VmRSS"] - first["VmRSS"]) / 1024.0;
        State.counters["kB_each"] = (last["VmRSS"] - first["VmRSS"]) / (kAll - kFirst);
        State.counters["threads"] = last["Threads"];
    }
}
BENCHMARK(BM_ServerMemoryPerLogin)
    ->ArgNames({"end", "consoles"})
    ->Args({static_cast<int>(TEnd::Logout), 1})
    ->Args({static_cast<int>(TEnd::Logout), 8})
    ->Args({static_cast<int>(TEnd::HangUp), 8})
    ->Args({static_cast<int>(TEnd::HelloOnly), 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QCoreApplication>(argc, argv);
}
