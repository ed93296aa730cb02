/*
 * Puts random agent-protocol load on a server from several threads and reads thread and descriptor
 * counts of a process from /proc. Start launches the threads, which run Sender: connect, register,
 * perhaps echo, then send frames filled by RandomMessage, pass after pass, until Stop raises the
 * shared flag and joins them. Each sender has its own generator and agent, so the senders write
 * nothing in common but the atomic counters. ProcessPeaks is independent of the fuzzer and samples
 * the same two counts on its own thread from construction to destruction.
 */
#include "testing/AgentFuzzer.h"

#include "common/CU_Utils.h"
#include "common/U_AgentPacket.h"
#include "testing/FakeSwitchAgent.h"

#include <QDir>
#include <QFile>

#include <random>

namespace kro::test {

namespace {

constexpr int kMaxFrames = 20;
constexpr int kMaxMessagesPerFrame = 4;
constexpr int kNoFrameOneIn = 16;
constexpr int kModelCodes = 140;
constexpr std::uint8_t kChassisCodes[] = {kModelChassis1, kModelChassis2};

// The kinds the server knows, registration and echo included.
const std::vector<std::uint8_t>& KnownKinds() {
    // Filled on the first call. The initialization of a local static is thread-safe, which matters
    // because the senders may get here at the same moment. Kind 0 and kinds without a positive
    // size in the table are left out, so BuildAgentMessage is asked for listed kinds alone.
    static const std::vector<std::uint8_t> kinds = [] {
        std::vector<std::uint8_t> known;
        const auto& sizes = AgentKindSizeTable();
        for (std::size_t kind = 1; kind < sizes.size(); ++kind) {
            if (sizes[kind] > 0) {
                known.push_back(static_cast<std::uint8_t>(kind));
            }
        }
        return known;
    }();
    return kinds;
}

// One draw in four names a chassis model, one gives garbage, and the remaining two share the
// default branch with a code from 0 to 139.
QString RandomModel(std::mt19937& Random) {
    switch (Random() % 4) {
    case 0:
        return ModelDisplayName(kChassisCodes[Random() % 2]);
    case 1: {
        QString garbage;
        for (int n = 0, size = static_cast<int>(Random() % 12); n < size; ++n) {
            // The characters run from '!' (33) to 'z' (33 + 89 = 122), and a size of 0 gives an
            // empty name.
            garbage += QChar(static_cast<char16_t>(u'!' + Random() % 90));
        }
        return garbage;
    }
    default:
        return ModelDisplayName(static_cast<int>(Random() % kModelCodes));
    }
}

QByteArray RandomMessage(std::mt19937& Random) {
    const std::vector<std::uint8_t>& kinds = KnownKinds();
    const std::uint8_t kind = kinds[Random() % kinds.size()];
    // Half of the registrations drawn take this path; the others go on below and get empty or
    // random contents like another kind.
    if (kind == akRegister && Random() % 2 == 0) {
        // A registration that names another model: the device's model and its observer's kind change.
        return BuildRegisterMessage(QStringLiteral("fuzz%1").arg(Random() % 1000), RandomModel(Random));
    }
    QByteArray message = BuildAgentMessage(kind);
    if (Random() % 4 == 0) {
        // The kind's empty contents, as cheap to send as random ones: no MAC, no time and sequence number 0, so
        // that such messages meet one another (a detection, its log rows and its end).
        return message;
    }
    // Byte 0 holds the kind and stays as built, so the length of the message still fits its kind.
    for (qsizetype n = 1; n < message.size(); ++n) {
        message[n] = static_cast<char>(Random());
    }
    return message;
}

// Gives the number after the first line that starts with Key: "Threads:" on a line with the value
// 12 gives 12. A missing file or key gives -1.
int ReadProcNumber(const QString& Path, const QByteArray& Key) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(Key)) {
            return line.mid(Key.size()).trimmed().toInt();
        }
    }
    return -1;
}

} // namespace

AgentFuzzer::AgentFuzzer(AgentFuzzSettings Settings) : FSettings(Settings) {}

AgentFuzzer::~AgentFuzzer() {
    Stop();
}

void AgentFuzzer::Start() {
    // Lowered before the threads start, or senders started after an earlier Stop would end at
    // once.
    FStop.store(false);
    for (int n = 0; n < FSettings.Senders; ++n) {
        // The seeds of one run follow each other: Seed 1 gives sender 0 the seed 7919 and sender 3
        // the seed 7922, so senders draw different sequences.
        FThreads.emplace_back([this, n] { Sender(FSettings.Seed * 7919u + static_cast<std::uint32_t>(n)); });
    }
}

// The emptied list makes a second call harmless, such as the destructor's after an explicit Stop.
void AgentFuzzer::Stop() {
    FStop.store(true);
    for (std::thread& thread : FThreads) {
        thread.join();
    }
    FThreads.clear();
}

void AgentFuzzer::Sender(std::uint32_t Seed) {
    std::mt19937 random(Seed);
    while (!FStop.load()) {
        // The agent lives for one pass, so a continue below also gives up its connection. Macs
        // must be above 0 because it is the divisor; 40 gives the numbers 0x100000 to 0x100027.
        // Two senders may draw the same MAC at the same time.
        FakeSwitchAgent agent(TestMac(kAgentFuzzMacBase + random() % static_cast<std::uint32_t>(FSettings.Macs)));
        agent.SetWriteTimeout(FSettings.WriteTimeoutMs);
        if (!agent.Connect(FSettings.Port, FSettings.WriteTimeoutMs)) {
            ++FConnectFailures;
            // The port takes nobody at the moment: a short pause instead of a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ++FConnections;
        if (!agent.Register(QStringLiteral("fuzz%1").arg(random() % 1000), RandomModel(random))) {
            continue;
        }
        // The answer is not checked: a sender whose echo times out still goes on to its random
        // frames.
        if (FSettings.AwaitEcho) {
            agent.Echo(static_cast<std::uint8_t>(random()), FSettings.WriteTimeoutMs);
        }
        const int frames = 1 + static_cast<int>(random() % kMaxFrames);
        // The flag is read again before each frame, so Stop need not wait for the rest of a long
        // series.
        for (int f = 0; f < frames && !FStop.load(); ++f) {
            if (random() % kNoFrameOneIn == 0) {
                // Bytes that are no frame at all, on the connection of a registered switch: the server ends it.
                QByteArray garbage(64, '\0');
                for (char& byte : garbage) {
                    byte = static_cast<char>(random());
                }
                agent.SendRaw(garbage);
                ++FFrames;
                break;
            }
            std::vector<QByteArray> messages;
            const int count = 1 + static_cast<int>(random() % kMaxMessagesPerFrame);
            for (int m = 0; m < count; ++m) {
                messages.push_back(RandomMessage(random));
            }
            if (!agent.SendRaw(FakeSwitchAgent::Frame(agent.Mac(), messages))) {
                break;
            }
            ++FFrames;
        }
        // About half of the passes end with a reset; the others leave the ending to the agent's
        // destructor.
        if (random() % 2 == 0) {
            agent.ResetConnection();
        }
    }
}

int ProcessThreads(pid_t Pid) {
    return ReadProcNumber(QStringLiteral("/proc/%1/status").arg(Pid), QByteArrayLiteral("Threads:"));
}

int ProcessDescriptors(pid_t Pid) {
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(Pid));
    if (!folder.exists()) {
        return -1;
    }
    // QDir::System is needed here: the entries for sockets and pipes are links whose targets do
    // not exist as files, and the listing would leave them out without it.
    return static_cast<int>(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// A count of -1 for a vanished process never exceeds a stored peak, so the peaks outlive the
// process. A rise that comes and goes between two samples is missed.
ProcessPeaks::ProcessPeaks(pid_t Pid, std::chrono::milliseconds Period) : FPid(Pid) {
    FThread = std::thread([this, Period] {
        while (!FStop.load()) {
            const int threads = ProcessThreads(FPid);
            const int descriptors = ProcessDescriptors(FPid);
            if (threads > FThreads.load()) {
                FThreads.store(threads);
            }
            if (descriptors > FDescriptors.load()) {
                FDescriptors.store(descriptors);
            }
            std::this_thread::sleep_for(Period);
        }
    });
}

ProcessPeaks::~ProcessPeaks() {
    // The sampler may be asleep when the flag goes up, so the join can take about one Period.
    FStop.store(true);
    FThread.join();
}

void ProcessPeaks::Reset() {
    FThreads.store(0);
    FDescriptors.store(0);
}

} // namespace kro::test
