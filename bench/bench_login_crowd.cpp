// Real logins at the real KRO_Server's management port while a crowd guesses the password of the console's own
// operator (operator 1, the case an attacker picks): 64 guessers from 64 addresses (127.0.0.2 to 127.0.0.65) with
// the server on one core, and 16 guessers from the console's own address (a console behind NAT or on a shared
// host). Each guesser connects, sends 1001, sends wrong passwords for operator 1 until it is closed, and connects
// again. After a warm-up, a console tries 10 logins one after the other; the counters say how many were granted,
// how many within 10 s, the median and longest time to the answer (a try that got none counts its 30 s), and the
// guesses answered per minute. The console logged in before the crowd came, and presents the proof that each
// login gave it with the next one; or it was never seen: it comes from an address of its own for each try
// (127.0.2.n), or, behind the crowd's address, as an operator (2) that never logged in. In the last case no console
// logs in at all: the crowd's guesses answered per minute without real logins, to compare with.
//
// Long (minutes): not run by CI. bench/run-login-crowd.sh runs it on the release build; KRO_BENCH_SERVER names
// another KRO_Server program to measure (an older build), KRO_BENCH_SERVER_CORE the core the server is pinned to
// (default 7).
#include "bench/BenchMain.h"
#include "common/U_MgmtCommands.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTries = 10;
constexpr int kTryTimeoutMs = 30000;
constexpr double kGoalSeconds = 10.0;
constexpr auto kWarmUp = std::chrono::seconds(20);
const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kPassword = QStringLiteral("Pa55 word");
// The console's operator, whose password the crowd guesses.
constexpr std::uint32_t kConsoleKey = 1;
const QString kConsoleID = QStringLiteral("oper");

// Every thread of the process on one core (the threads it makes later inherit it from their makers).
bool PinToCore(pid_t Pid, int Core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(Core, &set);
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(Pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (::sched_setaffinity(Pid, sizeof(set), &set) != 0) {
        return false;
    }
    // A thread that ended meanwhile is no failure.
    for (const QString& task : tasks) {
        if (::sched_setaffinity(task.toInt(), sizeof(set), &set) != 0 && errno != ESRCH) {
            return false;
        }
    }
    return true;
}

// The guessers, each on a thread of its own until the crowd ends.
class Crowd {
public:
    Crowd(int Port, int Count, bool SameAddress) : FPort(Port), FBegin(Clock::now()) {
        for (int i = 0; i < Count; ++i) {
            const QString from = SameAddress ? kLoopback : QStringLiteral("127.0.0.%1").arg(i + 2);
            FThreads.emplace_back([this, from, i] { Guess(from, i); });
        }
    }
    ~Crowd() {
        FStop.store(true);
        for (auto& t : FThreads) {
            t.join();
        }
    }
    int Answers() const { return FAnswers.load(); }
    double AnswersPerMinute() const {
        return FAnswers.load() / std::chrono::duration<double, std::ratio<60>>(Clock::now() - FBegin).count();
    }

private:
    void Guess(const QString& From, int N) {
        for (int round = 0; !FStop.load(); ++round) {
            kro::test::TTestConsole guesser;
            if (!guesser.Connect(kLoopback, static_cast<std::uint16_t>(FPort), 5000, From) ||
                !guesser.SessionConnect(30000)) {
                continue;
            }
            for (int guess = 0; !FStop.load(); ++guess) {
                const QString password = QStringLiteral("guess %1-%2-%3").arg(N).arg(round).arg(guess);
                if (!guesser.Send(kro::test::TTestConsole::LoginFrame(kConsoleKey, kConsoleID, password)) ||
                    !Answered(guesser)) {
                    break;
                }
                ++FAnswers;
            }
        }
    }
    // Waits for the answer until it comes, the connection ends or the crowd stops.
    bool Answered(kro::test::TTestConsole& Guesser) {
        while (!FStop.load()) {
            pollfd ready{Guesser.Descriptor(), POLLIN, 0};
            const int n = ::poll(&ready, 1, 100);
            if (n != 0) {
                return n > 0 && Guesser.ReadReply(30000).has_value();
            }
        }
        return false;
    }

    const int FPort;
    const Clock::time_point FBegin;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAnswers{0};
    std::vector<std::thread> FThreads;
};

// One login of operator Key from From (the system's choice when empty), presenting Proof when it holds one: the
// seconds to a granted answer, or none. Proof becomes the one the answer carries.
std::optional<double> TryLogin(int Port, std::uint32_t Key, const QString& ID, const QString& From,
                               QByteArray* Proof = nullptr) {
    const Clock::time_point begin = Clock::now();
    kro::test::TTestConsole console;
    if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Port), kTryTimeoutMs, From) ||
        !console.SessionConnect(kTryTimeoutMs)) {
        std::fprintf(stderr, "login of operator %u: %s\n", Key, qPrintable(console.LastError()));
        return std::nullopt;
    }
    const int left =
        kTryTimeoutMs -
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    const std::optional<kro::TMgmtPacket> reply =
        console.Login(Key, ID, kPassword, std::max(1, left), Proof != nullptr ? *Proof : QByteArray());
    const QString text = reply ? reply->Text() : QString();
    if (text != QLatin1String("Login OK") && text != QLatin1String("Another user is already logged.")) {
        std::fprintf(stderr, "login of operator %u: %s\n", Key, qPrintable(reply ? text : console.LastError()));
        return std::nullopt;
    }
    if (Proof != nullptr) {
        *Proof = kro::LoginProofOf(*reply);
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Arguments: the crowd (0: 64 addresses, 1: 16 from the console's address) and the console (0: logged in before,
// 1: never seen, 2: none).
void BM_LoginUnderGuessing(benchmark::State& State) {
    const bool sameAddress = State.range(0) == 1;
    const bool neverSeen = State.range(1) == 1;
    const bool noConsole = State.range(1) == 2;
    for (auto _ : State) {
        kro::test::ServerProcess server;
        server.UseProductDefaults();
        if (const QByteArray program = qgetenv("KRO_BENCH_SERVER"); !program.isEmpty()) {
            server.SetProgram(QString::fromLocal8Bit(program));
        }
        // Operator 1 logs in before the crowd comes; operator 2 only during it.
        if (!server.AddOperator({kConsoleKey, kConsoleID, kPassword, 1, {}}) ||
            !server.AddOperator({2, QStringLiteral("late"), kPassword, 1, {}}) || !server.Start()) {
            State.SkipWithError(server.Error().toStdString().c_str());
            return;
        }
        const int core = qEnvironmentVariableIsSet("KRO_BENCH_SERVER_CORE")
                             ? qEnvironmentVariableIntValue("KRO_BENCH_SERVER_CORE")
                             : 7;
        if (!sameAddress && !PinToCore(server.Pid(), core)) {
            State.SkipWithError("the server cannot be pinned to its core");
            return;
        }
        QByteArray proof;
        if (!TryLogin(server.MgmtPort(), kConsoleKey, kConsoleID, QString(), &proof)) {
            State.SkipWithError("the first login failed");
            return;
        }
        std::vector<double> seconds;
        int granted = 0;
        double guessesPerMinute = 0;
        {
            Crowd crowd(server.MgmtPort(), sameAddress ? 16 : 64, sameAddress);
            std::this_thread::sleep_for(kWarmUp);
            for (int i = 0; i < kTries && !noConsole; ++i) {
                const std::uint32_t key = neverSeen && sameAddress ? 2 : kConsoleKey;
                const QString id = key == 2 ? QStringLiteral("late") : kConsoleID;
                const QString from = neverSeen && !sameAddress ? QStringLiteral("127.0.2.%1").arg(i + 1) : QString();
                const std::optional<double> took =
                    TryLogin(server.MgmtPort(), key, id, from, neverSeen ? nullptr : &proof);
                granted += took ? 1 : 0;
                seconds.push_back(took.value_or(kTryTimeoutMs / 1000.0));
            }
            if (noConsole) {
                // As long as the tries of a console that logs in at once take.
                std::this_thread::sleep_for(std::chrono::seconds(30));
            }
            guessesPerMinute = crowd.AnswersPerMinute();
        }
        server.Stop();
        State.counters["guesses_per_min"] = guessesPerMinute;
        if (noConsole) {
            continue;
        }
        std::sort(seconds.begin(), seconds.end());
        State.counters["granted"] = granted;
        State.counters["within_10s"] = static_cast<double>(
            std::count_if(seconds.begin(), seconds.end(), [](double S) { return S <= kGoalSeconds; }));
        State.counters["median_s"] = (seconds[kTries / 2 - 1] + seconds[kTries / 2]) / 2;
        State.counters["max_s"] = seconds.back();
    }
}
BENCHMARK(BM_LoginUnderGuessing)
    ->ArgNames({"same_address", "never_seen"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Each case makes and ends its own server: nothing is shared.
    struct NoFixture {};
    return kro::bench::RunInApplication<QCoreApplication, NoFixture>(argc, argv);
}
