// Load on a running KRO_Server: N switch agents register and then report local-address messages (kind 7, every
// address new, so every message is a Device row update) as fast as the server takes them, while M consoles log in
// and read the device-state block in a loop. After the given time the tool waits until the database holds each
// agent's last address, and prints what was sent, stored and answered per second.
//
// kro_load --port P --db FILE --agents N --consoles M --seconds T [--password PW]
// (FILE: the server's SQLite database, read only, to see what is stored.)

#include "common/U_AgentPacket.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessagesPerFrame = 10;
constexpr int kSenderThreads = 8;

struct Settings {
    int Port = 8085;
    QString Db;
    int Agents = 500;
    int Consoles = 10;
    int Seconds = 30;
    QString Password = QStringLiteral("jqd");
};

QString AddressText(std::uint32_t A) {
    return QStringLiteral("%1.%2.%3.%4").arg(A >> 24).arg((A >> 16) & 0xFF).arg((A >> 8) & 0xFF).arg(A & 0xFF);
}

// The Device rows' local addresses by device name.
std::map<QString, QString> StoredAddresses(const QString& File) {
    std::map<QString, QString> out;
    const QString name = QStringLiteral("load-peek");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(File);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT DeviceName, LocalIP FROM Device"))) {
                while (q.next()) {
                    out[q.value(0).toString()] = q.value(1).toString();
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings s;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--port")) {
            s.Port = v.toInt();
        } else if (k == QLatin1String("--db")) {
            s.Db = v;
        } else if (k == QLatin1String("--agents")) {
            s.Agents = v.toInt();
        } else if (k == QLatin1String("--consoles")) {
            s.Consoles = v.toInt();
        } else if (k == QLatin1String("--seconds")) {
            s.Seconds = v.toInt();
        } else if (k == QLatin1String("--password")) {
            s.Password = v;
        } else {
            std::fprintf(stderr, "kro_load: unknown argument %s\n", qPrintable(k));
            return 2;
        }
    }

    // Registration.
    std::vector<std::unique_ptr<kro::test::FakeSwitchAgent>> agents;
    for (int n = 0; n < s.Agents; ++n) {
        auto agent =
            std::make_unique<kro::test::FakeSwitchAgent>(kro::test::TestMac(static_cast<std::uint32_t>(n + 1)));
        if (!agent->Connect(s.Port) || !agent->Register(QStringLiteral("load-%1").arg(n + 1)) || !agent->Echo()) {
            std::fprintf(stderr, "kro_load: agent %d could not register\n", n + 1);
            return 1;
        }
        agents.push_back(std::move(agent));
    }
    std::fprintf(stderr, "kro_load: %d agents registered\n", s.Agents);

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> sent{0};
    std::atomic<std::int64_t> stateReplies{0};
    std::atomic<std::int64_t> consoleFailures{0};
    std::vector<std::uint32_t> lastAddress(agents.size(), 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < kSenderThreads; ++t) {
        threads.emplace_back([&, t] {
            // Addresses 10.x.y.z: the thread's own range, so no two messages of the run carry the same one.
            std::uint32_t next = 0x0A000001u + static_cast<std::uint32_t>(t) * 0x00100000u;
            while (!stop.load()) {
                for (std::size_t n = static_cast<std::size_t>(t); n < agents.size() && !stop.load();
                     n += kSenderThreads) {
                    std::vector<QByteArray> messages;
                    for (int k = 0; k < kMessagesPerFrame; ++k) {
                        QByteArray m = kro::BuildAgentMessage(7, 0);
                        qToBigEndian<std::uint32_t>(next, m.data() + 1);
                        lastAddress[n] = next++;
                        messages.push_back(m);
                    }
                    if (!agents[n]->SendRaw(kro::test::FakeSwitchAgent::Frame(agents[n]->Mac(), messages))) {
                        std::fprintf(stderr, "kro_load: agent %zu lost its connection\n", n + 1);
                        return;
                    }
                    sent += kMessagesPerFrame;
                }
            }
        });
    }
    for (int c = 0; c < s.Consoles; ++c) {
        threads.emplace_back([&] {
            kro::test::TTestConsole console;
            if (!console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(s.Port)) ||
                !console.SessionConnect()) {
                ++consoleFailures;
                return;
            }
            const auto login = console.Login(0, QStringLiteral("Admin"), s.Password);
            if (!login || (login->Text(48, 254) != QLatin1String("Login OK") &&
                           login->Text(48, 254) != QLatin1String("Another user is already logged."))) {
                ++consoleFailures;
                return;
            }
            const kro::TMgmtPacket request = kro::TMgmtPacket::Short(kro::cmdRequestDeviceStateData_Block, 1, 0, 3);
            while (!stop.load()) {
                if (!console.Request(request, 10000, 1132)) {
                    ++consoleFailures;
                    return;
                }
                ++stateReplies;
            }
        });
    }

    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.Seconds));
    stop.store(true);
    for (auto& t : threads) {
        t.join();
    }
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Stored: every agent's last address is in its Device row.
    bool allStored = false;
    const auto storeDeadline = Clock::now() + std::chrono::seconds(300);
    while (!s.Db.isEmpty() && Clock::now() < storeDeadline) {
        const std::map<QString, QString> rows = StoredAddresses(s.Db);
        allStored = true;
        for (std::size_t n = 0; n < agents.size() && allStored; ++n) {
            const auto it = rows.find(QStringLiteral("load-%1").arg(n + 1));
            allStored = lastAddress[n] == 0 || (it != rows.end() && it->second == AddressText(lastAddress[n]));
        }
        if (allStored) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double storeSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("agents %d consoles %d seconds %.1f\n", s.Agents, s.Consoles, sendSeconds);
    std::printf("messages sent %lld (%.0f/s)\n", static_cast<long long>(sent.load()), sent.load() / sendSeconds);
    std::printf("messages stored %s after %.1f s (%.0f/s)\n", allStored ? "all" : "NOT all", storeSeconds,
                sent.load() / storeSeconds);
    std::printf("state-block replies %lld (%.0f/s), console failures %lld\n",
                static_cast<long long>(stateReplies.load()), stateReplies.load() / sendSeconds,
                static_cast<long long>(consoleFailures.load()));
    return allStored && consoleFailures.load() == 0 ? 0 : 1;
}
