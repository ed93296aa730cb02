#pragma once
// The refused connections of the management port as count lines: at most one line per reason and second, with
// how many were refused and the last address, instead of a line per refusal. A crowd of strangers must not turn
// into a crowd of log lines.

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace kro {

class TRefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one refusal; the reason's line is written now when its last one is a second old.
    void Count(const QString& Reason, const QString& Address);
    // Writes the counts whose last line is a second old (all of them with Force). The accept loop calls it at
    // least once a second, so the count of a burst's last second is not held back until the next refusal.
    void Flush(bool Force = false);
    // Refusals counted since the start.
    std::int64_t Total() const;

private:
    struct TReason {
        std::int64_t Unlogged = 0;
        QString LastAddress;
        Clock::time_point LastLine{};
        bool Logged = false;
    };
    struct TLine {
        QString Reason;
        std::int64_t Count = 0;
        QString Address;
    };
    // Takes the reason's count for a line when one is due.
    static bool TakeDue(TReason& Reason, Clock::time_point Now, bool Force);
    static void Write(const TLine& Line);

    mutable std::mutex FLock;
    std::map<QString, TReason> FReasons;
    std::int64_t FTotal = 0;
};

} // namespace kro
