#pragma once
// Strangers on the management port that speak the agent protocol: each sender connects, registers one of a small
// pool of MACs, sends 1 to 20 frames of messages of known kinds with random or empty contents (a re-registration
// with a random model among them), now and then bytes that are no frame, and drops the connection, closing or
// resetting it, again and again. Beside it, what
// a test or benchmark watches of the server process: its thread count and open descriptors.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kro::test {

struct AgentFuzzSettings {
    int Port = 0;
    int Senders = 24;
    int Macs = 40; // the pool of MACs the senders register (TestMac(kAgentFuzzMacBase + n))
    std::uint32_t Seed = 1;
    int WriteTimeoutMs = 2000; // a sender whose frame the server does not take drops the connection
    // Each connection's first frame after the registration is an echo that the sender waits for (at most
    // WriteTimeoutMs) before its random frames: the senders then open connections no faster than the server takes
    // them. Without it they open them as fast as the kernel completes the handshakes, a flood of connections that a
    // sanitizer build's accept loop on a loaded machine cannot keep up with.
    bool AwaitEcho = false;
};

// The first number of the fuzzers' MAC pool; test switches numbered below it are never among them.
inline constexpr std::uint32_t kAgentFuzzMacBase = 0x100000;

class AgentFuzzer {
public:
    explicit AgentFuzzer(AgentFuzzSettings Settings);
    ~AgentFuzzer();
    AgentFuzzer(const AgentFuzzer&) = delete;
    AgentFuzzer& operator=(const AgentFuzzer&) = delete;

    void Start();
    // Ends every sender (each within its write time-out) and joins them.
    void Stop();

    std::int64_t Connections() const { return FConnections.load(); }
    std::int64_t Frames() const { return FFrames.load(); }
    std::int64_t ConnectFailures() const { return FConnectFailures.load(); }

private:
    void Sender(std::uint32_t Seed);

    AgentFuzzSettings FSettings;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
    std::atomic<std::int64_t> FConnections{0};
    std::atomic<std::int64_t> FFrames{0};
    std::atomic<std::int64_t> FConnectFailures{0};
};

// The process's threads (/proc/<pid>/status Threads) and open descriptors (/proc/<pid>/fd); -1 when it is gone.
int ProcessThreads(pid_t Pid);
int ProcessDescriptors(pid_t Pid);

// Samples a process's threads and descriptors every Period on a thread of its own and keeps the peaks.
class ProcessPeaks {
public:
    explicit ProcessPeaks(pid_t Pid, std::chrono::milliseconds Period = std::chrono::milliseconds(100));
    ~ProcessPeaks();
    ProcessPeaks(const ProcessPeaks&) = delete;
    ProcessPeaks& operator=(const ProcessPeaks&) = delete;

    int PeakThreads() const { return FThreads.load(); }
    int PeakDescriptors() const { return FDescriptors.load(); }
    // Starts a new period: the peaks from now on.
    void Reset();

private:
    pid_t FPid;
    std::atomic<bool> FStop{false};
    std::atomic<int> FThreads{0};
    std::atomic<int> FDescriptors{0};
    std::thread FThread;
};

} // namespace kro::test
