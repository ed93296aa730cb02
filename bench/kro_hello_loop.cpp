// Strangers on a running KRO_Server's management port: from each of N loopback addresses (127.0.0.2 on), a loop
// connects, says hello (1001, reads its reply 3000), sends a request that is refused before login, reads its error
// reply and closes. It prints the hellos per second and how fast the server's log folder grew (MB a minute).
//
// kro_hello_loop --port P --log DIR [--addresses N] [--seconds T]

#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kTimeoutMs = 5000;

struct Settings {
    int Port = 0;
    QString Log;
    int Addresses = 4;
    int Seconds = 60;
};

bool Parse(const QStringList& Args, Settings& S) {
    for (int i = 1; i + 1 < Args.size(); i += 2) {
        const QString& k = Args[i];
        const QString& v = Args[i + 1];
        if (k == QLatin1String("--port")) {
            S.Port = v.toInt();
        } else if (k == QLatin1String("--log")) {
            S.Log = v;
        } else if (k == QLatin1String("--addresses")) {
            S.Addresses = v.toInt();
        } else if (k == QLatin1String("--seconds")) {
            S.Seconds = v.toInt();
        } else {
            std::fprintf(stderr, "kro_hello_loop: unknown argument %s\n", qPrintable(k));
            return false;
        }
    }
    if (Args.size() % 2 == 0 || S.Port <= 0 || S.Port > 65535 || S.Log.isEmpty() || S.Addresses < 1 ||
        S.Addresses > 200 || S.Seconds < 1) {
        std::fprintf(stderr, "usage: kro_hello_loop --port P --log DIR [--addresses 1..200] [--seconds T]\n");
        return false;
    }
    return true;
}

// Bytes the files under Folder take on disk.
qint64 FolderBytes(const QString& Folder) {
    qint64 total = 0;
    QDirIterator it(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings s;
    if (!Parse(app.arguments(), s)) {
        return 2;
    }
    const qint64 before = FolderBytes(s.Log);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(s.Seconds);
    std::atomic<long long> hellos{0};
    std::atomic<long long> failures{0};
    std::vector<std::thread> loops;
    for (int a = 0; a < s.Addresses; ++a) {
        loops.emplace_back([&, a] {
            const QString from = QStringLiteral("127.0.0.%1").arg(2 + a);
            while (std::chrono::steady_clock::now() < end) {
                kro::test::TTestConsole c;
                if (!c.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(s.Port), kTimeoutMs, from) ||
                    !c.SessionConnect(kTimeoutMs) ||
                    !c.Request(kro::TMgmtPacket::Standard(kro::cmdLiveSync, 0, 0, 0), kTimeoutMs)) {
                    ++failures;
                    continue;
                }
                ++hellos;
            }
        });
    }
    for (auto& t : loops) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qint64 after = FolderBytes(s.Log);
    std::printf("addresses %d, %.1f s: %lld hellos (%.0f a second), %lld failed; log folder %.2f MB -> %.2f MB, "
                "%.3f MB a minute\n",
                s.Addresses, seconds, hellos.load(), double(hellos.load()) / seconds, failures.load(),
                double(before) / 1e6, double(after) / 1e6, double(after - before) / 1e6 * 60.0 / seconds);
    return 0;
}
