// A soak of the real KRO_Server: 44 switches report as a site's switches do (a minute of traffic, hardware status
// with a flapping port, uplink changes, host reports, detections with their per-minute drops and their end, echoes),
// each switch drops its connection and comes back now and then, a real snmpd on loopback is every switch's SNMP
// agent for whatever the server polls, and a console logs in every 20 seconds, reads the device states and logs
// out. The load runs for two periods; the server's memory is read from /proc every few seconds, and each period is
// cut into six windows whose lowest figure is kept, so a passing peak does not count as growth.
//
// Counters (MiB): resident and anonymous memory at the end of each period (the lowest of its last window:
// rss_1st, rss_2nd, anon_1st, anon_2nd), their growth within the second period (its last window's lowest less its
// first window's: rss_grew_2nd, anon_grew_2nd), and the server's threads at the end. Every window's figures go to
// standard error as the run goes.
//
// Long: two hours by default, run by hand (bench/run-soak.sh), never by CI. KRO_SOAK_MINUTES sets the minutes of
// a period and KRO_SOAK_SPEED how many times faster than a site the switches and the console talk (time
// compressed: the same paths, more often); KRO_SOAK_SWITCHES the number of switches; KRO_SOAK_ENGINE sqlite or
// postgres (the fixture that KRO_TEST_PG_* names); KRO_BENCH_SERVER another KRO_Server program (an older build).
#include "bench/BenchMain.h"
#include "bench/ProcStatus.h"
#include "common/U_MgmtCommands.h"
#include "testing/AgentMessages.h"
#include "testing/DetectionMessages.h"
#include "testing/HostReports.h"
#include "testing/ServerProcess.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestConsole.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kWindows = 6;          // per period
constexpr int kSampleMs = 5000;      // how often the server's memory is read
constexpr int kTimeoutMs = 30000;    // a switch's write or echo, a console's request
constexpr int kSwitchPorts = 24;     // ports that a switch reports
constexpr int kHostsPerSwitch = 200; // addresses each switch's hosts cycle through
const QString kPassword = QStringLiteral("Soak pa55");
constexpr std::uint32_t kOperatorKey = 1;
const QString kOperator = QStringLiteral("soak");

struct TSoakSettings {
    double PeriodMinutes = 60;
    double Speed = 1;
    int Switches = 44;
    std::string Engine = "sqlite";
};

double EnvNumber(const char* Name, double Default) {
    bool ok = false;
    const double v = qEnvironmentVariable(Name).toDouble(&ok);
    return ok && v > 0 ? v : Default;
}

TSoakSettings SettingsFromEnvironment() {
    TSoakSettings s;
    s.PeriodMinutes = EnvNumber("KRO_SOAK_MINUTES", s.PeriodMinutes);
    s.Speed = EnvNumber("KRO_SOAK_SPEED", s.Speed);
    s.Switches = static_cast<int>(EnvNumber("KRO_SOAK_SWITCHES", s.Switches));
    if (const QString engine = qEnvironmentVariable("KRO_SOAK_ENGINE"); !engine.isEmpty()) {
        s.Engine = engine.toStdString();
    }
    return s;
}

// How often a switch and the console do each thing at a site (seconds); the soak divides them by its speed.
struct TSiteRates {
    double Traffic = 60;        // a minute of traffic counters
    double Hardware = 30;       // hardware status; one port's link changes each time
    double Uplink = 120;        // the uplink ports change
    double Hosts = 60;          // a few host reports
    double Detection = 300;     // a detection starts
    double DetectionLife = 120; // and ends this long after
    double Drops = 15;          // per-minute drops of a running detection
    double Echo = 30;
    double Reconnect = 900; // the switch drops its connection and registers again
    double Login = 20;      // the console logs in, reads, logs out
};

// Stops the load's threads: each waits on it instead of sleeping.
class TStopSignal {
public:
    void Raise() {
        {
            std::lock_guard lock(FLock);
            FRaised = true;
        }
        FWake.notify_all();
    }
    // False once raised; waits until Until otherwise.
    bool WaitUntil(Clock::time_point Until) {
        std::unique_lock lock(FLock);
        return !FWake.wait_until(lock, Until, [this] { return FRaised; });
    }
    bool Raised() {
        std::lock_guard lock(FLock);
        return FRaised;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FRaised = false;
};

struct TLoadCounts {
    std::atomic<std::int64_t> Frames{0};
    std::atomic<std::int64_t> Detections{0};
    std::atomic<std::int64_t> Reconnects{0};
    std::atomic<std::int64_t> Logins{0};
    std::atomic<std::int64_t> Failures{0};
};

std::int32_t Now32() {
    return static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
}

// The end of a detection (kind 12): its sequence number, how long it ran and its drops.
QByteArray DetectionEnd(std::int32_t Seq, std::int32_t Duration, std::uint64_t Drops) {
    QByteArray m(21, '\0');
    auto* b = reinterpret_cast<uchar*>(m.data());
    b[0] = 12;
    qToLittleEndian<qint32>(Seq, b + 1);
    qToLittleEndian<qint32>(Duration, b + 9);
    qToLittleEndian<quint64>(Drops, b + 13);
    return m;
}

// One switch of the site: what it sends, on its own schedule, until the stop.
class TSoakSwitch {
public:
    TSoakSwitch(int Number, int Port, const TSiteRates& Rates, double Speed, TLoadCounts& Counts)
        : FNumber(Number), FPort(Port), FRates(Rates), FSpeed(Speed), FCounts(Counts),
          FAgent(kro::test::TestMac(static_cast<std::uint32_t>(Number))) {
        FAgent.SetWriteTimeout(kTimeoutMs);
    }

    bool Connect() {
        return FAgent.Connect(FPort, kTimeoutMs) && FAgent.Register(QStringLiteral("soak-%1").arg(FNumber)) &&
               FAgent.Echo(0x5A, kTimeoutMs);
    }

    void Run(TStopSignal& Stop) {
        const auto start = Clock::now();
        // The switches' schedules are spread over each interval, so that the site's load is even.
        const double phase = static_cast<double>(FNumber) / 97.0;
        std::vector<TTask> tasks{
            {FRates.Traffic, [this] { return Traffic(); }},
            {FRates.Hardware, [this] { return Hardware(); }},
            {FRates.Uplink, [this] { return Uplink(); }},
            {FRates.Hosts, [this] { return Hosts(); }},
            {FRates.Detection, [this] { return StartDetection(); }},
            {FRates.Drops, [this] { return Drops(); }},
            {FRates.Echo, [this] { return FAgent.Echo(0x5A, kTimeoutMs); }},
            {FRates.Reconnect, [this] { return Reconnect(); }},
        };
        for (TTask& t : tasks) {
            t.Next = start + Interval(t.SiteSeconds * (phase - static_cast<int>(phase) + 0.01));
        }
        while (!Stop.Raised()) {
            auto next = std::min_element(tasks.begin(), tasks.end(),
                                         [](const TTask& a, const TTask& b) { return a.Next < b.Next; });
            if (!Stop.WaitUntil(next->Next)) {
                break;
            }
            next->Next += Interval(next->SiteSeconds);
            if (!FAgent.Connected() && !Connect()) {
                ++FCounts.Failures;
                continue;
            }
            if (!next->Run()) {
                ++FCounts.Failures;
                FAgent.Disconnect();
            } else {
                ++FCounts.Frames;
            }
        }
    }

private:
    struct TTask {
        double SiteSeconds;
        std::function<bool()> Run;
        Clock::time_point Next{};
    };
    struct TOpenDetection {
        std::int32_t Seq = 0;
        std::int32_t Time = 0;
        Clock::time_point Ends{};
        std::uint32_t Drops = 0;
    };

    Clock::duration Interval(double SiteSeconds) const {
        return std::chrono::duration_cast<Clock::duration>(Seconds(SiteSeconds / FSpeed));
    }

    bool Traffic() {
        kro::test::AgentTrafficMinute minute;
        ++FMinute;
        for (int p = 0; p < kSwitchPorts; ++p) {
            minute.Ports.push_back({1000 + FMinute * p, 0, 2000 + FMinute * p, 0});
        }
        minute.CPUUsage = static_cast<std::uint8_t>(10 + FMinute % 30);
        minute.MemTotal = 65536;
        minute.MemUsed = static_cast<std::uint32_t>(30000 + FMinute % 1000);
        return FAgent.SendMessages({kro::test::TrafficMessage(minute)});
    }

    bool Hardware() {
        kro::test::AgentHardwareStatus status;
        ++FFlaps;
        const int flapping = FFlaps % kSwitchPorts;
        for (int p = 0; p < kSwitchPorts; ++p) {
            status.Ports.push_back(kro::test::AgentPortState(p != flapping || FFlaps % 2 == 0, 3));
        }
        status.TempCurrent = static_cast<std::int8_t>(35 + FFlaps % 5);
        return FAgent.SendMessages({kro::test::HardwareStatusMessage(status)});
    }

    bool Uplink() {
        ++FUplinks;
        return FAgent.SendMessages({kro::test::PortLinkMessage(FUplinks % 2 == 0 ? 0x3u : 0x1u)});
    }

    bool Hosts() {
        std::vector<QByteArray> entries;
        for (int i = 0; i < 4; ++i) {
            const int n = FHostTurn++ % kHostsPerSwitch;
            kro::test::HostReport h;
            h.Mac = {0x00,
                     0x50,
                     0x57,
                     static_cast<std::uint8_t>(FNumber),
                     static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n)};
            h.IP = {10, static_cast<std::uint8_t>(100 + FNumber / 200), static_cast<std::uint8_t>(FNumber % 200),
                    static_cast<std::uint8_t>(1 + n)};
            h.Port = static_cast<std::uint8_t>(1 + n % kSwitchPorts);
            entries.push_back(h.Entry());
        }
        return FAgent.SendMessages(entries);
    }

    bool StartDetection() {
        if (FOpen.Seq != 0) {
            return true;
        }
        static const std::uint8_t kKinds[] = {11, 15, 17, 18};
        FOpen.Seq = ++FSeq;
        FOpen.Time = Now32();
        FOpen.Ends = Clock::now() + Interval(FRates.DetectionLife);
        FOpen.Drops = 0;
        ++FCounts.Detections;
        const std::uint8_t kind = kKinds[FSeq % 4];
        return FAgent.SendMessages({kro::test::Message(kind, kro::test::Detection(FOpen.Seq, FOpen.Time), {})});
    }

    // The drops of the running detection; past its life, its end.
    bool Drops() {
        if (FOpen.Seq == 0) {
            return true;
        }
        if (Clock::now() >= FOpen.Ends) {
            const TOpenDetection ended = FOpen;
            FOpen = {};
            return FAgent.SendMessages({DetectionEnd(ended.Seq, Now32() - ended.Time, ended.Drops)});
        }
        const std::uint32_t drops = 10 + static_cast<std::uint32_t>(FSeq % 7);
        FOpen.Drops += drops;
        return FAgent.SendMessages({kro::test::MinSumEntry(FOpen.Seq, FOpen.Time, drops)});
    }

    bool Reconnect() {
        FAgent.Disconnect();
        ++FCounts.Reconnects;
        return Connect();
    }

    const int FNumber;
    const int FPort;
    const TSiteRates FRates;
    const double FSpeed;
    TLoadCounts& FCounts;
    kro::test::FakeSwitchAgent FAgent;
    std::int64_t FMinute = 0;
    int FFlaps = 0;
    int FUplinks = 0;
    int FHostTurn = 0;
    std::int32_t FSeq = 0;
    TOpenDetection FOpen;
};

// The console: a login, a few reads of the device states and a logout, every Interval.
void RunConsoleLogins(int Port, Clock::duration Interval, TStopSignal& Stop, TLoadCounts& Counts) {
    QByteArray proof;
    auto next = Clock::now();
    while (Stop.WaitUntil(next)) {
        next += Interval;
        kro::test::TTestConsole console;
        if (!console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Port), kTimeoutMs) ||
            !console.SessionConnect(kTimeoutMs)) {
            ++Counts.Failures;
            continue;
        }
        const auto login = console.Login(kOperatorKey, kOperator, kPassword, kTimeoutMs, proof);
        if (!login || login->Text() != QLatin1String("Login OK")) {
            ++Counts.Failures;
            continue;
        }
        proof = kro::LoginProofOf(*login);
        for (int i = 0; i < 3; ++i) {
            if (!console.Request(kro::TMgmtPacket::Short(kro::cmdRequestDeviceStateData_Block, 1, 0, 3), kTimeoutMs,
                                 1132)) {
                ++Counts.Failures;
            }
        }
        const auto bye = console.Request(
            kro::TMgmtPacket::Standard(kro::cmdLogout, 0, static_cast<std::int32_t>(kOperatorKey), 0), kTimeoutMs);
        if (!bye || bye->Text() != QLatin1String("Logout OK")) {
            ++Counts.Failures;
            continue;
        }
        console.WaitClosed(kTimeoutMs);
        ++Counts.Logins;
    }
}

// The server's memory from /proc: kB by name of /proc/<pid>/status, and the resident part of its main heap.
struct TMemorySample {
    double Rss = 0;
    double Anon = 0;
    double File = 0;
    double Shmem = 0;
    double Heap = 0;
    double Threads = 0;
};

TMemorySample SampleOf(pid_t Pid) {
    TMemorySample s;
    std::map<QByteArray, double> v = kro::bench::ProcStatusOf(Pid);
    s.Rss = v["VmRSS"];
    s.Anon = v["RssAnon"];
    s.File = v["RssFile"];
    s.Shmem = v["RssShmem"];
    s.Threads = v["Threads"];
    QFile maps(QStringLiteral("/proc/%1/smaps").arg(Pid));
    if (maps.open(QIODevice::ReadOnly)) {
        bool inHeap = false;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            if (line.endsWith("[heap]")) {
                inHeap = true;
            } else if (inHeap && line.startsWith("Rss:")) {
                s.Heap = line.mid(4).trimmed().split(' ').value(0).toDouble();
                inHeap = false;
            }
        }
    }
    return s;
}

// The lowest figures of one window.
struct TWindow {
    TMemorySample Low;
    bool Any = false;
    void Add(const TMemorySample& S) {
        if (!Any) {
            Low = S;
            Any = true;
            return;
        }
        Low.Rss = std::min(Low.Rss, S.Rss);
        Low.Anon = std::min(Low.Anon, S.Anon);
        Low.File = std::min(Low.File, S.File);
        Low.Shmem = std::min(Low.Shmem, S.Shmem);
        Low.Heap = std::min(Low.Heap, S.Heap);
        Low.Threads = S.Threads;
    }
};

double MiB(double KiB) {
    return KiB / 1024.0;
}

void BM_ServerSoak(benchmark::State& State) {
    const TSoakSettings settings = SettingsFromEnvironment();
    const TSiteRates rates;
    for (auto _ : State) {
        kro::test::SnmpdFixture snmpd;
        if (!snmpd.Start()) {
            State.SkipWithError(snmpd.Error().toStdString().c_str());
            return;
        }
        kro::test::ServerProcess server(settings.Engine);
        if (const QByteArray program = qgetenv("KRO_BENCH_SERVER"); !program.isEmpty()) {
            server.SetProgram(QString::fromLocal8Bit(program));
        }
        server.AddIni(QStringLiteral("[SNMP]\nAgentPort=%1\n").arg(snmpd.Port()).toUtf8());
        if (!server.AddOperator({kOperatorKey, kOperator, kPassword, 1, {}}) || !server.Start()) {
            State.SkipWithError(server.Error().toStdString().c_str());
            return;
        }
        TLoadCounts counts;
        std::vector<std::unique_ptr<TSoakSwitch>> switches;
        for (int n = 1; n <= settings.Switches; ++n) {
            auto sw = std::make_unique<TSoakSwitch>(n, server.MgmtPort(), rates, settings.Speed, counts);
            if (!sw->Connect()) {
                State.SkipWithError(QStringLiteral("switch %1 could not register").arg(n).toStdString().c_str());
                return;
            }
            switches.push_back(std::move(sw));
        }
        TStopSignal stop;
        std::vector<std::thread> threads;
        for (auto& sw : switches) {
            threads.emplace_back([&stop, s = sw.get()] { s->Run(stop); });
        }
        const auto loginEvery = std::chrono::duration_cast<Clock::duration>(Seconds(rates.Login / settings.Speed));
        threads.emplace_back([&] { RunConsoleLogins(server.MgmtPort(), loginEvery, stop, counts); });

        const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(settings.PeriodMinutes * 60));
        const auto start = Clock::now();
        std::vector<TWindow> windows(2 * kWindows);
        const auto tell = [&](std::size_t Index) {
            const TMemorySample& low = windows[Index].Low;
            std::fprintf(stderr,
                         "soak: window %zu of %d: lowest rss %.1f anon %.1f heap %.1f file %.1f shmem %.1f MiB, "
                         "%.0f threads; sends %lld, detections %lld, logins %lld, reconnects %lld, failures %lld\n",
                         Index + 1, 2 * kWindows, MiB(low.Rss), MiB(low.Anon), MiB(low.Heap), MiB(low.File),
                         MiB(low.Shmem), low.Threads, static_cast<long long>(counts.Frames),
                         static_cast<long long>(counts.Detections), static_cast<long long>(counts.Logins),
                         static_cast<long long>(counts.Reconnects), static_cast<long long>(counts.Failures));
        };
        TStopSignal sampling;
        std::size_t current = 0;
        for (auto at = start; at < start + 2 * period; at += std::chrono::milliseconds(kSampleMs)) {
            if (!sampling.WaitUntil(at) || !server.Running()) {
                break;
            }
            const auto index = std::min(static_cast<std::size_t>((at - start) * kWindows / period), windows.size() - 1);
            if (index != current) {
                tell(current);
                current = index;
            }
            windows[index].Add(SampleOf(server.Pid()));
        }
        tell(current);
        stop.Raise();
        for (auto& t : threads) {
            t.join();
        }
        const bool running = server.Running();
        const TMemorySample end = running ? SampleOf(server.Pid()) : TMemorySample{};
        server.Stop();
        if (!running) {
            State.SkipWithError(("the server ended: " + server.EndDescription()).toStdString().c_str());
            return;
        }
        const TMemorySample& first = windows[kWindows - 1].Low;
        const TMemorySample& secondStart = windows[kWindows].Low;
        const TMemorySample& second = windows[2 * kWindows - 1].Low;
        State.counters["rss_1st"] = MiB(first.Rss);
        State.counters["rss_2nd"] = MiB(second.Rss);
        State.counters["rss_grew_2nd"] = MiB(second.Rss - secondStart.Rss);
        State.counters["anon_1st"] = MiB(first.Anon);
        State.counters["anon_2nd"] = MiB(second.Anon);
        State.counters["anon_grew_2nd"] = MiB(second.Anon - secondStart.Anon);
        State.counters["threads"] = end.Threads;
        State.counters["logins"] = static_cast<double>(counts.Logins);
        State.counters["failures"] = static_cast<double>(counts.Failures);
    }
}
BENCHMARK(BM_ServerSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QCoreApplication>(argc, argv);
}
