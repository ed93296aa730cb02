#pragma once
// What strangers cause at the management port, as count lines: at most one line per reason and second, with how
// many there were and the last address, instead of a line each. A crowd of strangers must not turn into a crowd of
// log lines. The listener keeps one for refused connections ("Connection limit"), one for connect requests before
// login and one for what it refuses before login.

#include "common/U_ExceptionLog.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kro {

class TRefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    using TNow = std::function<Clock::time_point()>;

    // Lines go to the log category Category with Text, and say "<count> <Verb>: <reason> (last from <address>)".
    // The reasons are few fixed texts: nothing a peer sends becomes one, so the counts stay few. Now paces the
    // lines (the steady clock when unset).
    explicit TRefusalLog(LogCategory Category, QString Text = QStringLiteral("Connection limit"),
                         QString Verb = QStringLiteral("refused"), TNow Now = {});

    // Counts one; the reason's line is written now when its last one is a second old. Address may carry what the
    // last one was ("127.0.0.2, code 1090").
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
    void Write(const TLine& Line) const;
    Clock::time_point Now() const { return FNow ? FNow() : Clock::now(); }

    const LogCategory FCategory;
    const QString FText;
    const QString FVerb;
    const TNow FNow;
    mutable std::mutex FLock;
    std::map<QString, TReason> FReasons;
    std::int64_t FTotal = 0;
};

// What switches' agent frames make the server refuse or fail to store, and the ends of their connections, as count
// lines: anyone who connects may send them (a MAC makes a switch of a stranger), so a crowd of such frames must not
// turn into a line each. The reasons are the fixed names of the places that count; the last one's full text comes
// with the count. The event drain writes what is due after each pass.
TRefusalLog& AgentRecordRefusals();
TRefusalLog& AgentConnectionEnds();
// Events that the server's full event buffers cut, one reason per buffer: several buffers of one name share a count.
TRefusalLog& SpoolerCuts();

} // namespace kro
