/*
 * Counts events per reason under one lock and writes them to the log as summary lines after the
 * lock is released. Count writes a line itself when one is due; otherwise the number waits in its
 * TReason until a later Count or Flush, so someone has to call Flush regularly or the tail of a
 * burst stays unwritten.
 */
#include "server/U_RefusalLog.h"

#include <utility>
#include <vector>

namespace kro {

// Events at 0.0, 0.3 and 1.1 seconds give a line with 1, nothing, then a line with 2. Logged makes
// the very first event due whatever the clock says. The caller must hold the lock and set Unlogged
// to 0 itself after reading it.
bool TRefusalLog::TakeDue(TReason& Reason, Clock::time_point Now, bool Force) {
    if (Reason.Unlogged == 0 || (!Force && Reason.Logged && Now - Reason.LastLine < std::chrono::seconds(1))) {
        return false;
    }
    Reason.Logged = true;
    Reason.LastLine = Now;
    return true;
}

TRefusalLog::TRefusalLog(LogCategory Category, QString Text, QString Verb, TNow Now)
    : FCategory(Category), FText(std::move(Text)), FVerb(std::move(Verb)), FNow(std::move(Now)) {}

void TRefusalLog::Write(const TLine& Line) const {
    WriteExceptionLog(FCategory, FText,
                      QStringLiteral("%1 %2: %3 (last from %4)").arg(Line.Count).arg(FVerb, Line.Reason, Line.Address));
}

void TRefusalLog::Count(const QString& Reason, const QString& Address) {
    TLine line;
    {
        std::lock_guard lock(FLock);
        ++FTotal;
        TReason& reason = FReasons[Reason];
        ++reason.Unlogged;
        // Connections' threads count: the kept text shares no data with the caller's, and a line takes it over,
        // so only the holder of the lock ever frees it.
        reason.LastAddress = QString(Address.constData(), Address.size());
        if (!TakeDue(reason, Now(), false)) {
            return;
        }
        line = {Reason, reason.Unlogged, std::exchange(reason.LastAddress, QString())};
        reason.Unlogged = 0;
    }
    // Written without the lock, so that a slow log does not hold up other threads that count.
    Write(line);
}

void TRefusalLog::Flush(bool Force) {
    std::vector<TLine> lines;
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = Now();
        for (auto& [text, reason] : FReasons) {
            if (TakeDue(reason, now, Force)) {
                lines.push_back({text, reason.Unlogged, std::exchange(reason.LastAddress, QString())});
                reason.Unlogged = 0;
            }
        }
    }
    for (const TLine& line : lines) {
        Write(line);
    }
}

std::int64_t TRefusalLog::Total() const {
    std::lock_guard lock(FLock);
    return FTotal;
}

TRefusalLog& AgentRecordRefusals() {
    static TRefusalLog log(LogError, QStringLiteral("Agent records"));
    return log;
}

TRefusalLog& AgentConnectionEnds() {
    static TRefusalLog log(LogError, QStringLiteral("Agent connections"), QStringLiteral("ended"));
    return log;
}

TRefusalLog& SpoolerCuts() {
    static TRefusalLog log(LogError, QStringLiteral("EventSpooler Buffer"), QStringLiteral("cut"));
    return log;
}

} // namespace kro
