/*
 * Writes a line for an operator's login at once, but gathers further logins within a second into a
 * count. Logged writes or counts; Flush later turns the counts into summary lines through Write.
 * Both work on the operators' map under the lock and write after releasing it, so slow logging
 * does not hold up other logins.
 */
#include "server/U_LoginLog.h"

#include "common/U_ExceptionLog.h"

#include <utility>
#include <vector>

namespace kro {

namespace {

constexpr auto kLineInterval = std::chrono::seconds(1);
// Operators remembered at most; past it those whose last line is over a second old and who owe no count go.
constexpr std::size_t kMaxOperators = 4096;

} // namespace

void TLoginLog::Logged(std::uint32_t Key, const QString& Address, bool TakingOver) {
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = Clock::now();
        const auto known = FOperators.find(Key);
        // Logins at 0, 0.3 and 0.6 s give one line at once and a count of 2 for Flush. The counted
        // ones do not move LastLine, so a steady stream cannot postpone the summary.
        if (known != FOperators.end() && now - known->second.LastLine < kLineInterval) {
            ++known->second.Unlogged;
            // Connections' threads count: the kept text shares no data with the caller's.
            known->second.LastAddress = QString(Address.constData(), Address.size());
            return;
        }
        if (FOperators.size() >= kMaxOperators) {
            std::erase_if(FOperators, [&](const auto& Entry) {
                return Entry.second.Unlogged == 0 && now - Entry.second.LastLine >= kLineInterval;
            });
        }
        // Set before the lock is released, so a login arriving while the line is being written is
        // counted. A count still owed stays for Flush.
        FOperators[Key].LastLine = now;
    }
    WriteKeptLog(LogKROConnect, QStringLiteral("Login"),
                 QStringLiteral("operator %1 from %2%3")
                     .arg(Key)
                     .arg(Address, TakingOver ? QStringLiteral(", taking the account over") : QString()));
}

void TLoginLog::Flush(bool Force) {
    std::vector<TLine> lines;
    {
        std::lock_guard lock(FLock);
        const Clock::time_point now = Clock::now();
        for (auto& [key, entry] : FOperators) {
            if (entry.Unlogged > 0 && (Force || now - entry.LastLine >= kLineInterval)) {
                // Taking the count and address out under the lock keeps a login from being
                // reported twice.
                lines.push_back({key, std::exchange(entry.Unlogged, 0), std::exchange(entry.LastAddress, QString())});
                entry.LastLine = now;
            }
        }
    }
    for (const TLine& line : lines) {
        Write(line);
    }
}

void TLoginLog::Write(const TLine& Line) {
    WriteKeptLog(LogKROConnect, QStringLiteral("Login"),
                 QStringLiteral("operator %1: %2 more logins within a second (last from %3)")
                     .arg(Line.Key)
                     .arg(Line.Count)
                     .arg(Line.Address));
}

} // namespace kro
