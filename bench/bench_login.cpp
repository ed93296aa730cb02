// Logins at the management port under guessing: the time a real console needs from connect to "Login OK" and the
// process's peak memory, first with nobody else on the port, then while 64 connections from another address keep
// sending wrong passwords, in the same run. The listener is the server's own, over loopback TCP.
#include "bench/BenchMain.h"
#include "server/U_TcpListener.h"
#include "server/U_UserManager.h"

#include "testing/ManagementParts.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kKey = 1;
const QString kID = QStringLiteral("admin");
const QString kPassword = QStringLiteral("s3cret admin");

// The process's peak of resident memory in MiB.
double PeakMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

struct LoginFixture : kro::test::TManagementParts {
    LoginFixture() {
        MakeManagementParts(8, true);
        ProductCostHashes = true; // a login as the system stores its accounts
        AddAccount(kKey, kID, kPassword, kro::kPowerLevelAdministrator);
        StartListener([](kro::TListenerParts& Parts) {
            Parts.MaxConnections = 256;
            Parts.MaxPendingLogins = 256;
            Parts.MaxPendingLoginsPerAddress = 256;
            Parts.MaxUnidentifiedPerAddress = 256;
        });
    }
    ~LoginFixture() { StopServer(); }
};

LoginFixture& Fixture() {
    return kro::bench::SharedFixture<LoginFixture>();
}

// Connections from 127.0.0.2 that log in with wrong passwords until told to stop.
class Guessers {
public:
    Guessers(std::uint16_t Port, int Count) {
        for (int i = 0; i < Count; ++i) {
            FThreads.emplace_back([this, Port, i] {
                while (!FStop.load()) {
                    kro::test::TTestConsole c;
                    if (c.Connect(QStringLiteral("127.0.0.1"), Port, 5000, QStringLiteral("127.0.0.2")) &&
                        c.SessionConnect(5000)) {
                        c.Login(kKey, kID, QStringLiteral("guess %1").arg(i), 3000);
                    }
                }
            });
        }
    }
    ~Guessers() {
        FStop.store(true);
        for (auto& t : FThreads) {
            t.join();
        }
    }

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

void BM_RealLogin(benchmark::State& state) {
    LoginFixture& f = Fixture();
    const auto port = static_cast<std::uint16_t>(f.ManagementListener->Port());
    std::unique_ptr<Guessers> guessers;
    if (state.range(0) > 0) {
        guessers = std::make_unique<Guessers>(port, static_cast<int>(state.range(0)));
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the guessing is under way
    }
    for (auto _ : state) {
        kro::test::TTestConsole console;
        const bool connected =
            console.Connect(QStringLiteral("127.0.0.1"), port, 5000) && console.SessionConnect(30000);
        const QString answer =
            connected ? console.Login(kKey, kID, kPassword, 30000).value_or(kro::TMgmtPacket()).Text() : QString();
        // The previous iteration's console went without a logout: this one takes the account over.
        const bool ok =
            answer == QLatin1String("Login OK") || answer == QLatin1String("Another user is already logged.");
        if (!ok) {
            state.SkipWithError("the real login was not accepted");
            break;
        }
    }
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["checks_at_once"] = f.ManagementListener->LoginGate().Running();
}
BENCHMARK(BM_RealLogin)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QCoreApplication, LoginFixture>(argc, argv);
}
