// Load on a running KRO_Server: N switch agents register and then report local-address messages (kind 7, every
// address new, so every message is a Device row update) at a paced rate, while M consoles log in and read the
// device-state block in a loop. Every phase is bounded: registration, the load itself, the stop (a sender waits
// at most its write time-out, a console its request time-out) and the wait for the server to store what it
// accepted (the grace). It prints agent frames accepted and messages stored per second (the server's own counts
// of stored and cut events, read from its state block), the consoles' request latency and the server's CPU time and
// memory, also at each whole minute.
//
// kro_load --port P --home DIR --agents N --consoles M --seconds T [--rate R] [--grace G] [--server-pid PID]
//          [--console-interval MS] [--lock-seconds L] [--password PW]
// DIR: the server's home; its KRO_SVC.INI names the database, which is read, and locked when L is given. R: frames
// per second of each agent (0: each agent's next frame as soon as the server has taken the last one). PID: the
// server process, for its CPU time and memory. L: seconds in the middle of the load during which another session
// holds the database's write lock; an agent that only echoes reports its round trips with and without the lock.

#include "common/CU_IniFile.h"
#include "common/U_AgentPacket.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtEndian>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int kMessagesPerFrame = 10;
constexpr int kMaxSenderThreads = 8;
// A frame the server takes none of for this long marks the agent stalled; it is dropped from the run.
constexpr int kWriteTimeoutMs = 5000;
constexpr int kRequestTimeoutMs = 5000;
constexpr auto kRegistrationBudget = std::chrono::seconds(120);
// Each agent's addresses: its number (from 1) in the top 12 bits, the message's sequence number (from 1) below,
// so that every message carries an address of its own.
constexpr int kSeqBits = 20;
constexpr std::uint32_t kSeqMask = (1u << kSeqBits) - 1;
constexpr int kMaxAgents = (1 << (32 - kSeqBits)) - 1;

struct Settings {
    int Port = 0;
    QString Home;
    int Agents = 500;
    int Consoles = 10;
    int Seconds = 30;
    double Rate = 10;
    int Grace = 60;
    int ServerPid = 0;
    int ConsoleIntervalMs = 0;
    int LockSeconds = 0; // another session holds the database's write lock this long, in the load's middle
    QString Password = QStringLiteral("jqd");
};

std::optional<Settings> ParseArguments(const QStringList& Args) {
    Settings s;
    for (int i = 1; i < Args.size(); i += 2) {
        const QString& k = Args[i];
        if (i + 1 >= Args.size()) {
            std::fprintf(stderr, "kro_load: %s needs a value\n", qPrintable(k));
            return std::nullopt;
        }
        const QString& v = Args[i + 1];
        bool ok = true;
        if (k == QLatin1String("--port")) {
            s.Port = v.toInt(&ok);
        } else if (k == QLatin1String("--home")) {
            s.Home = v;
        } else if (k == QLatin1String("--agents")) {
            s.Agents = v.toInt(&ok);
        } else if (k == QLatin1String("--consoles")) {
            s.Consoles = v.toInt(&ok);
        } else if (k == QLatin1String("--seconds")) {
            s.Seconds = v.toInt(&ok);
        } else if (k == QLatin1String("--rate")) {
            s.Rate = v.toDouble(&ok);
        } else if (k == QLatin1String("--grace")) {
            s.Grace = v.toInt(&ok);
        } else if (k == QLatin1String("--server-pid")) {
            s.ServerPid = v.toInt(&ok);
        } else if (k == QLatin1String("--console-interval")) {
            s.ConsoleIntervalMs = v.toInt(&ok);
        } else if (k == QLatin1String("--lock-seconds")) {
            s.LockSeconds = v.toInt(&ok);
        } else if (k == QLatin1String("--password")) {
            s.Password = v;
        } else {
            std::fprintf(stderr, "kro_load: unknown argument %s\n", qPrintable(k));
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "kro_load: %s: not a number: %s\n", qPrintable(k), qPrintable(v));
            return std::nullopt;
        }
    }
    const char* wrong = nullptr;
    if (s.Port <= 0 || s.Port > 65535) {
        wrong = "--port must name the server's management port";
    } else if (s.Home.isEmpty()) {
        wrong = "--home must name the server's home folder";
    } else if (s.Agents < 1 || s.Agents > kMaxAgents) {
        wrong = "--agents must be 1 to 4095";
    } else if (s.Consoles < 0 || s.Seconds < 1 || s.Grace < 0 || s.ConsoleIntervalMs < 0) {
        wrong = "--consoles, --grace and --console-interval must not be negative, --seconds at least 1";
    } else if (s.LockSeconds < 0 || s.LockSeconds >= s.Seconds) {
        wrong = "--lock-seconds must be 0 or less than --seconds";
    } else if (s.Rate < 0 || s.Rate > 100000) {
        wrong = "--rate must be 0 (unpaced) or a positive number of frames per second";
    }
    if (wrong != nullptr) {
        std::fprintf(stderr, "kro_load: %s\n", wrong);
        return std::nullopt;
    }
    return s;
}

double SecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The server's database, opened from its home's settings; read only by this tool.
std::unique_ptr<kro::TKroDatabase> OpenServerDatabase(const QString& Home) {
    const QDir home(Home);
    const kro::TIniFile ini(home.filePath(QStringLiteral("KRO_SVC.INI")));
    QString err;
    const auto settings = kro::TDbSettings::FromIni(ini, home.filePath(QStringLiteral("Data")), &err);
    if (!settings) {
        std::fprintf(stderr, "kro_load: %s\n", qPrintable(err));
        return nullptr;
    }
    auto db = std::make_unique<kro::TKroDatabase>(*settings);
    if (!db->Connection(&err).isOpen()) {
        std::fprintf(stderr, "kro_load: the server's database does not open: %s\n", qPrintable(err));
        return nullptr;
    }
    return db;
}

std::uint64_t Sum(const std::vector<std::uint32_t>& Values) {
    std::uint64_t total = 0;
    for (const std::uint32_t v : Values) {
        total += v;
    }
    return total;
}

// CPU time (user + system) and memory of a process, from /proc.
struct ProcessSample {
    double CpuSeconds = 0;
    long RssKiB = 0;
    long PeakKiB = 0;
};

std::optional<ProcessSample> SampleProcess(int Pid) {
    if (Pid <= 0) {
        return std::nullopt;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    ProcessSample out;
    // The command name in parentheses may hold spaces: the fields are counted after its closing parenthesis.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) {
        // utime and stime, fields 14 and 15 of the line, the 12th and 13th after the name.
        out.CpuSeconds = static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
                         static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    for (const QByteArray& row : status.readAll().split('\n')) {
        const auto kib = [&row] { return row.mid(row.indexOf(':') + 1).trimmed().split(' ').value(0).toLong(); };
        if (row.startsWith("VmRSS:")) {
            out.RssKiB = kib();
        } else if (row.startsWith("VmHWM:")) {
            out.PeakKiB = kib();
        }
    }
    return out;
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(const std::vector<float>& Sorted, double P) {
    if (Sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(P * static_cast<double>(Sorted.size() - 1) + 0.5);
    return Sorted[std::min(index, Sorted.size() - 1)];
}

// The stop signal of the run: senders and consoles wait on it between frames, so that they end at once.
class StopSignal {
public:
    void Raise() {
        {
            std::lock_guard lock(FLock);
            FRaised = true;
        }
        FWake.notify_all();
    }
    bool Raised() {
        std::lock_guard lock(FLock);
        return FRaised;
    }
    // Waits until Deadline; true when the stop came first.
    bool WaitUntil(Clock::time_point Deadline) {
        std::unique_lock lock(FLock);
        return FWake.wait_until(lock, Deadline, [this] { return FRaised; });
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FRaised = false;
};

// One agent of the run: its connection and what the server has taken of it. Only its sender thread writes
// Accepted until the senders are joined; the main thread reads it for progress.
struct LoadAgent {
    std::unique_ptr<kro::test::FakeSwitchAgent> Agent;
    std::uint32_t Number = 0; // from 1
    std::atomic<std::uint32_t> Accepted{0};
    bool Lost = false;
};

QByteArray LoadFrame(LoadAgent& A, std::uint32_t FirstSeq) {
    std::vector<QByteArray> messages;
    for (int k = 0; k < kMessagesPerFrame; ++k) {
        QByteArray m = kro::BuildAgentMessage(7, 0);
        qToBigEndian<std::uint32_t>((A.Number << kSeqBits) | (FirstSeq + static_cast<std::uint32_t>(k)), m.data() + 1);
        messages.push_back(m);
    }
    return kro::test::FakeSwitchAgent::Frame(A.Agent->Mac(), messages);
}

struct SenderTotals {
    std::atomic<std::int64_t> Frames{0};
    std::atomic<int> Stalled{0};
    std::atomic<int> Lost{0};
    std::atomic<int> Exhausted{0};
};

// Sends the frames of agents First, First + Step, ... until the stop. With a rate each agent's frames are due
// one period apart, the agents' first frames spread over one period; a sender that falls behind skips the slots
// it missed instead of sending a burst.
void RunSender(std::vector<std::unique_ptr<LoadAgent>>& Agents, std::size_t First, std::size_t Step, double Rate,
               StopSignal& Stop, SenderTotals& Totals) {
    std::vector<LoadAgent*> own;
    for (std::size_t n = First; n < Agents.size(); n += Step) {
        own.push_back(Agents[n].get());
    }
    const auto start = Clock::now();
    const auto period = Rate > 0
                            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Rate))
                            : Clock::duration::zero();
    std::vector<Clock::time_point> due;
    for (std::size_t i = 0; i < own.size(); ++i) {
        due.push_back(start + period * static_cast<long>(i) / static_cast<long>(own.size()));
    }
    std::size_t live = own.size();
    for (std::size_t i = 0; live > 0; i = (i + 1) % own.size()) {
        LoadAgent& a = *own[i];
        if (a.Lost) {
            continue;
        }
        if (Rate > 0 ? Stop.WaitUntil(due[i]) : Stop.Raised()) {
            break;
        }
        const std::uint32_t first = a.Accepted.load() + 1;
        if (first + kMessagesPerFrame > kSeqMask) {
            // Its address range is used up: the agent rests for the rest of the run.
            ++Totals.Exhausted;
            a.Lost = true;
            --live;
            continue;
        }
        if (!a.Agent->SendRaw(LoadFrame(a, first))) {
            a.Lost = true;
            --live;
            ++Totals.Lost;
            if (a.Agent->WriteTimedOut()) {
                ++Totals.Stalled;
            }
            std::fprintf(stderr, "kro_load: agent %u %s\n", a.Number,
                         a.Agent->WriteTimedOut()
                             ? "stalled: the server took nothing of a frame within the write time-out"
                             : "lost its connection");
            continue;
        }
        a.Accepted.store(first + kMessagesPerFrame - 1);
        ++Totals.Frames;
        if (Rate > 0) {
            due[i] += period;
            const auto now = Clock::now();
            if (due[i] < now - period) {
                due[i] = now;
            }
        }
    }
}

struct ConsoleTotals {
    std::mutex Lock;
    std::vector<float> LatencyMs; // every answered request, merged by each console at its end
    std::atomic<int> Failures{0};
};

// A console that has logged in, or none (the failure is told).
std::unique_ptr<kro::test::TTestConsole> LoggedInConsole(const Settings& S, int Timeout) {
    auto console = std::make_unique<kro::test::TTestConsole>();
    const auto fail = [&](const char* What) {
        std::fprintf(stderr, "kro_load: a console could not %s: %s\n", What, qPrintable(console->LastError()));
        return nullptr;
    };
    if (!console->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(S.Port), Timeout) ||
        !console->SessionConnect(Timeout)) {
        return fail("connect");
    }
    const auto login = console->Login(0, QStringLiteral("Admin"), S.Password, Timeout);
    if (!login || (login->Text(48, 254) != QLatin1String("Login OK") &&
                   login->Text(48, 254) != QLatin1String("Another user is already logged."))) {
        return fail("log in");
    }
    // A fresh server's first operator has an expired password, whose session serves only its change: the load
    // console sets it (to the same text), which makes the session an ordinary one.
    if (!console->Send(kro::TMgmtPacket::Standard(kro::cmdUpdateUserData, 0, 0, 0, S.Password))) {
        return fail("set its password");
    }
    return console;
}

// Reads the device-state block until the stop, Interval apart (0: back to back), and keeps each latency.
void RunConsole(kro::test::TTestConsole& Console, Millis Interval, StopSignal& Stop, ConsoleTotals& Totals) {
    const kro::TMgmtPacket request = kro::TMgmtPacket::Short(kro::cmdRequestDeviceStateData_Block, 1, 0, 3);
    std::vector<float> latency;
    auto next = Clock::now();
    while (!Stop.WaitUntil(next)) {
        const auto sent = Clock::now();
        if (!Console.Request(request, kRequestTimeoutMs, 1132)) {
            std::fprintf(stderr, "kro_load: a console's request failed: %s\n", qPrintable(Console.LastError()));
            ++Totals.Failures;
            break;
        }
        latency.push_back(std::chrono::duration<float, std::milli>(Clock::now() - sent).count());
        next = std::max(Clock::now(), sent + Interval);
    }
    std::lock_guard lock(Totals.Lock);
    Totals.LatencyMs.insert(Totals.LatencyMs.end(), latency.begin(), latency.end());
}

// Another session of the server's database holding its write lock, as an operator's tool or a backup would: on
// SQLite an immediate transaction, on PostgreSQL an exclusive lock of the Device table that still lets readers in.
class DatabaseWriteLock {
public:
    explicit DatabaseWriteLock(kro::TKroDatabase& Db) : FConnection(Db.Connection()) {
        QSqlQuery q(FConnection);
        FHeld = Db.Engine() == kro::TDbEngine::SQLite
                    ? q.exec(QStringLiteral("BEGIN IMMEDIATE"))
                    : q.exec(QStringLiteral("BEGIN")) && q.exec(QStringLiteral("LOCK TABLE Device IN EXCLUSIVE MODE"));
        if (!FHeld) {
            std::fprintf(stderr, "kro_load: the database's write lock was not taken: %s\n",
                         qPrintable(q.lastError().text()));
        }
    }
    ~DatabaseWriteLock() {
        if (FHeld) {
            QSqlQuery(FConnection).exec(QStringLiteral("COMMIT"));
        }
    }
    DatabaseWriteLock(const DatabaseWriteLock&) = delete;
    DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;
    bool Held() const { return FHeld; }

private:
    QSqlDatabase FConnection;
    bool FHeld = false;
};

// One more agent that only echoes, ten times a second, and keeps each round trip apart by whether the database's
// write lock was held when it was sent.
struct EchoTotals {
    std::vector<float> FreeMs;
    std::vector<float> LockedMs;
    int Failures = 0;
};

void RunEchoes(kro::test::FakeSwitchAgent& Agent, const std::atomic<bool>& Locked, StopSignal& Stop,
               EchoTotals& Totals) {
    auto next = Clock::now();
    while (!Stop.WaitUntil(next)) {
        const bool locked = Locked.load();
        const auto sent = Clock::now();
        if (!Agent.Echo(0x5A, 60000)) {
            ++Totals.Failures;
            break;
        }
        const float ms = std::chrono::duration<float, std::milli>(Clock::now() - sent).count();
        // An echo that met the lock at its start or its end counts as one under the lock.
        (locked || Locked.load() ? Totals.LockedMs : Totals.FreeMs).push_back(ms);
        next = sent + Millis(100);
    }
}

// The server's own counts from its state block (1090): events its event spool refused when full (each cuts the rest
// of its frame) and events the spool's drain stored, both since the server started.
struct SpoolCounts {
    std::int64_t Cut = 0;
    std::int64_t Stored = 0;
};
constexpr int kCutOffset = 133;
constexpr int kStoredOffset = 141;

std::optional<SpoolCounts> ServerSpoolCounts(kro::test::TTestConsole& Console) {
    const std::optional<kro::TMgmtPacket> reply =
        Console.Request(kro::TMgmtPacket::Standard(kro::cmdLiveSync, 0, 0, 0), kRequestTimeoutMs, kro::cmdLiveSync);
    if (!reply || reply->Size() < kStoredOffset + 8) {
        std::fprintf(stderr, "kro_load: the server's state block could not be read: %s\n",
                     qPrintable(Console.LastError()));
        return std::nullopt;
    }
    const char* bytes = reply->Bytes().constData();
    return SpoolCounts{qFromLittleEndian<std::int64_t>(bytes + kCutOffset),
                       qFromLittleEndian<std::int64_t>(bytes + kStoredOffset)};
}

// Ends the process when the run overruns every bound it has, so that a hang shows as a failure, never as a
// stuck benchmark.
void StartWatchdog(std::chrono::seconds Limit) {
    std::thread([Limit] {
        std::this_thread::sleep_for(Limit);
        std::fprintf(stderr, "kro_load: the run did not end within %lld s; giving up\n",
                     static_cast<long long>(Limit.count()));
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<Settings> parsed = ParseArguments(app.arguments());
    if (!parsed) {
        return 2;
    }
    const Settings& s = *parsed;
    const auto stopBound = std::chrono::seconds((std::max(kWriteTimeoutMs, kRequestTimeoutMs) + 999) / 1000);
    StartWatchdog(kRegistrationBudget + std::chrono::seconds(s.Seconds) + stopBound + std::chrono::seconds(s.Grace) +
                  std::chrono::seconds(60));

    const std::unique_ptr<kro::TKroDatabase> db = OpenServerDatabase(s.Home);
    if (!db) {
        return 1;
    }

    // Registration, bounded as a whole.
    const auto registrationStart = Clock::now();
    const auto registrationDeadline = registrationStart + kRegistrationBudget;
    std::vector<std::unique_ptr<LoadAgent>> agents;
    for (int n = 1; n <= s.Agents; ++n) {
        auto a = std::make_unique<LoadAgent>();
        a->Number = static_cast<std::uint32_t>(n);
        a->Agent = std::make_unique<kro::test::FakeSwitchAgent>(kro::test::TestMac(a->Number));
        a->Agent->SetWriteTimeout(kWriteTimeoutMs);
        const auto left = std::chrono::duration_cast<Millis>(registrationDeadline - Clock::now()).count();
        if (left <= 0 || !a->Agent->Connect(s.Port, static_cast<int>(std::min<long long>(left, 10000))) ||
            !a->Agent->Register(QStringLiteral("load-%1").arg(n)) ||
            !a->Agent->Echo(0x5A, static_cast<int>(std::min<long long>(left, 10000)))) {
            std::fprintf(stderr, "kro_load: agent %d could not register within %.0f s of the start\n", n,
                         SecondsSince(registrationStart));
            return 1;
        }
        agents.push_back(std::move(a));
    }
    // The load starts once every Device row is stored, so that the store figures hold only the load's messages.
    for (;;) {
        kro::TKroQuery q(*db, QStringLiteral("count the load agents' Device rows"));
        int rows = -1;
        if (q.Exec(QStringLiteral("SELECT COUNT(*) FROM Device WHERE MANAGE_NAME LIKE 'load-%'")) && q.Next()) {
            rows = q.Value(0).toInt();
        } else {
            std::fprintf(stderr, "kro_load: %s\n", qPrintable(q.LastError()));
        }
        if (rows >= s.Agents) {
            break;
        }
        if (Clock::now() > registrationDeadline) {
            std::fprintf(stderr, "kro_load: %d of %d Device rows stored when the registration time ran out\n", rows,
                         s.Agents);
            return 1;
        }
        std::this_thread::sleep_for(Millis(200));
    }
    std::fprintf(stderr, "kro_load: %d agents registered in %.1f s\n", s.Agents, SecondsSince(registrationStart));
    // The consoles log in before the load, so that their figures hold only the state-block requests.
    std::vector<std::unique_ptr<kro::test::TTestConsole>> consoleLinks;
    for (int c = 0; c < s.Consoles; ++c) {
        const auto left = std::chrono::duration_cast<Millis>(registrationDeadline - Clock::now()).count();
        auto console = left > 0 ? LoggedInConsole(s, static_cast<int>(std::min<long long>(left, 30000))) : nullptr;
        if (!console) {
            std::fprintf(stderr, "kro_load: console %d did not log in within %.0f s of the start\n", c + 1,
                         SecondsSince(registrationStart));
            return 1;
        }
        consoleLinks.push_back(std::move(console));
    }
    // One more console reads the server's counts; the figures are what changed after this point.
    const std::unique_ptr<kro::test::TTestConsole> meter = LoggedInConsole(s, 30000);
    const std::optional<SpoolCounts> base = meter ? ServerSpoolCounts(*meter) : std::nullopt;
    if (!base) {
        return 1;
    }
    // The echo agent registers under a name of its own, after the load agents' rows are counted.
    kro::test::FakeSwitchAgent echoAgent(kro::test::TestMac(static_cast<std::uint32_t>(kMaxAgents) + 1));
    if (!echoAgent.Connect(s.Port) || !echoAgent.Register(QStringLiteral("echo-probe")) || !echoAgent.Echo()) {
        std::fprintf(stderr, "kro_load: the echo agent could not register\n");
        return 1;
    }
    const auto counts = [&]() -> std::optional<SpoolCounts> {
        const std::optional<SpoolCounts> now = ServerSpoolCounts(*meter);
        if (!now) {
            return std::nullopt;
        }
        return SpoolCounts{now->Cut - base->Cut, now->Stored - base->Stored};
    };

    StopSignal stop;
    SenderTotals senders;
    ConsoleTotals consoles;
    const auto serverBefore = SampleProcess(s.ServerPid);
    const double ownCpuBefore = OwnCpuSeconds();
    const auto loadStart = Clock::now();
    std::vector<std::thread> threads;
    const std::size_t senderThreads = std::min<std::size_t>(kMaxSenderThreads, agents.size());
    for (std::size_t t = 0; t < senderThreads; ++t) {
        threads.emplace_back([&, t] { RunSender(agents, t, senderThreads, s.Rate, stop, senders); });
    }
    for (auto& console : consoleLinks) {
        threads.emplace_back(
            [&, link = console.get()] { RunConsole(*link, Millis(s.ConsoleIntervalMs), stop, consoles); });
    }
    std::atomic<bool> locked{false};
    EchoTotals echoes;
    threads.emplace_back([&] { RunEchoes(echoAgent, locked, stop, echoes); });
    // The database's write lock, held in the middle of the load.
    const int lockFrom = (s.Seconds - s.LockSeconds) / 2;
    std::unique_ptr<DatabaseWriteLock> dbLock;

    // Once a second: the server's memory and how far the store has come; the memory at each whole minute.
    long peakRssKiB = 0;
    std::vector<long> minuteRssKiB;
    std::int64_t storedAtStop = 0;
    const auto loadEnd = loadStart + std::chrono::seconds(s.Seconds);
    int second = 0;
    for (auto tick = loadStart + std::chrono::seconds(1); tick <= loadEnd; tick += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(tick);
        ++second;
        if (s.LockSeconds > 0 && second == lockFrom) {
            dbLock = std::make_unique<DatabaseWriteLock>(*db);
            locked = dbLock->Held();
            std::fprintf(stderr, "kro_load: %3d s: another session holds the database's write lock for %d s\n",
                         second, s.LockSeconds);
        } else if (dbLock && second == lockFrom + s.LockSeconds) {
            locked = false;
            dbLock.reset();
            std::fprintf(stderr, "kro_load: %3d s: the database's write lock is released\n", second);
        }
        if (const auto p = SampleProcess(s.ServerPid)) {
            peakRssKiB = std::max(peakRssKiB, p->RssKiB);
            if (second % 60 == 0) {
                minuteRssKiB.push_back(p->RssKiB);
            }
        }
        if (tick + std::chrono::seconds(1) > loadEnd) {
            break;
        }
        if (const auto c = counts()) {
            std::fprintf(stderr, "kro_load: %3.0f s: frames accepted %lld, messages stored %lld, events cut %lld\n",
                         SecondsSince(loadStart), static_cast<long long>(senders.Frames.load()),
                         static_cast<long long>(c->Stored), static_cast<long long>(c->Cut));
        }
    }
    std::this_thread::sleep_until(loadEnd);
    locked = false;
    dbLock.reset();
    const std::int64_t framesAtStop = senders.Frames.load();
    if (const auto c = counts()) {
        storedAtStop = c->Stored;
    }
    const auto serverAtStop = SampleProcess(s.ServerPid);
    const double ownCpuAtStop = OwnCpuSeconds();
    const double loadSeconds = SecondsSince(loadStart);
    stop.Raise();
    for (auto& t : threads) {
        t.join();
    }
    const double stopSeconds = SecondsSince(loadStart) - loadSeconds;

    // The grace: until the server has stored every message it accepted, or the grace runs out. Once the full
    // spool has cut frames, not every message can be stored: the wait ends when the drain stored nothing for two
    // seconds (it runs once a second).
    std::vector<std::uint32_t> accepted;
    for (const auto& a : agents) {
        accepted.push_back(a->Accepted.load());
    }
    const std::int64_t acceptedMessages = static_cast<std::int64_t>(Sum(accepted));
    SpoolCounts last;
    bool allStored = false;
    const auto graceStart = Clock::now();
    const auto graceEnd = graceStart + std::chrono::seconds(s.Grace);
    auto lastChange = graceStart;
    for (;;) {
        if (const auto c = counts()) {
            if (c->Stored != last.Stored) {
                lastChange = Clock::now();
            }
            last = *c;
            allStored = last.Stored >= acceptedMessages;
        }
        if (allStored || Clock::now() >= graceEnd || (last.Cut > 0 && Clock::now() - lastChange > Millis(2000))) {
            break;
        }
        std::this_thread::sleep_for(Millis(250));
    }
    const double drainSeconds = SecondsSince(graceStart);
    const auto serverAtEnd = SampleProcess(s.ServerPid);
    if (serverAtEnd) {
        peakRssKiB = std::max(peakRssKiB, serverAtEnd->RssKiB);
    }

    std::vector<float>& latency = consoles.LatencyMs;
    std::sort(latency.begin(), latency.end());
    const double perSecond = 1.0 / loadSeconds;
    std::printf("load: %d agents, %d consoles, %.1f s, ", s.Agents, s.Consoles, loadSeconds);
    if (s.Rate > 0) {
        std::printf("each agent %.1f frames/s (target %.0f frames/s in all), %d messages a frame\n", s.Rate,
                    s.Rate * s.Agents, kMessagesPerFrame);
    } else {
        std::printf("agents unpaced, %d messages a frame\n", kMessagesPerFrame);
    }
    std::printf("agent frames accepted (written into the server's sockets) %lld (%.0f/s); agents stalled %d, lost %d, "
                "out of addresses %d\n",
                static_cast<long long>(framesAtStop), framesAtStop * perSecond, senders.Stalled.load(),
                senders.Lost.load(), senders.Exhausted.load());
    std::printf("agent messages stored during the load (the server's count) %lld (%.0f/s), %.0f frames' worth "
                "(%.0f/s)\n",
                static_cast<long long>(storedAtStop), static_cast<double>(storedAtStop) * perSecond,
                static_cast<double>(storedAtStop) / kMessagesPerFrame,
                static_cast<double>(storedAtStop) / kMessagesPerFrame * perSecond);
    if (allStored) {
        std::printf("backlog at the stop %lld messages, all stored %.1f s after it\n",
                    static_cast<long long>(acceptedMessages - std::min(acceptedMessages, storedAtStop)),
                    stopSeconds + drainSeconds);
    } else {
        std::printf("NOT all stored: %lld of %lld accepted messages stored %.1f s after the stop\n",
                    static_cast<long long>(last.Stored), static_cast<long long>(acceptedMessages),
                    stopSeconds + drainSeconds);
    }
    const std::int64_t cutFrames = last.Cut;
    if (cutFrames > 0) {
        std::printf("frames cut short by a full event spool %lld (the server's count): their messages from the "
                    "cut on were dropped\n",
                    static_cast<long long>(cutFrames));
    }
    std::printf("console requests %zu (%.0f/s), latency p50 %.2f ms, p99 %.2f ms, max %.2f ms; console failures %d\n",
                latency.size(), static_cast<double>(latency.size()) * perSecond, Percentile(latency, 0.50),
                Percentile(latency, 0.99), latency.empty() ? 0.0 : latency.back(), consoles.Failures.load());
    if (serverBefore && serverAtStop && serverAtEnd) {
        const double cpu = serverAtStop->CpuSeconds - serverBefore->CpuSeconds;
        std::printf("server during the load: CPU %.1f s (%.0f%% of one core), RSS %ld MiB at the start, %ld MiB "
                    "at most, peak of the process %ld MiB\n",
                    cpu, 100.0 * cpu * perSecond, serverBefore->RssKiB / 1024, peakRssKiB / 1024,
                    serverAtEnd->PeakKiB / 1024);
    }
    for (auto* set : {&echoes.FreeMs, &echoes.LockedMs}) {
        std::sort(set->begin(), set->end());
    }
    std::printf("agent echo latency without the database lock: %zu echoes, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                echoes.FreeMs.size(), Percentile(echoes.FreeMs, 0.50), Percentile(echoes.FreeMs, 0.99),
                echoes.FreeMs.empty() ? 0.0 : echoes.FreeMs.back());
    if (s.LockSeconds > 0) {
        std::printf("agent echo latency while another session held the database's write lock (%d s): %zu echoes, "
                    "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    s.LockSeconds, echoes.LockedMs.size(), Percentile(echoes.LockedMs, 0.50),
                    Percentile(echoes.LockedMs, 0.99), echoes.LockedMs.empty() ? 0.0 : echoes.LockedMs.back());
    }
    if (echoes.Failures > 0) {
        std::printf("the echo agent got no answer within 60 s\n");
    }
    if (!minuteRssKiB.empty()) {
        std::printf("server RSS at each minute (MiB):");
        for (const long kib : minuteRssKiB) {
            std::printf(" %ld", kib / 1024);
        }
        std::printf("\n");
    }
    std::printf("load tool: CPU %.0f%% of one core during the load\n",
                100.0 * (ownCpuAtStop - ownCpuBefore) * perSecond);
    std::fflush(stdout);
    const bool ok = allStored && cutFrames == 0 && consoles.Failures.load() == 0 && senders.Lost.load() == 0 &&
                     echoes.Failures == 0;
    // The agents close their connections here; the server sees them go as a switch that disconnects.
    agents.clear();
    return ok ? 0 : 1;
}
