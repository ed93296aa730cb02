#include "server/U_LoginLog.h"

#include <utility>
#include <vector>

namespace kro {

namespace {

constexpr auto kLineInterval = std::chrono::seconds(1);
// Operators remembered at most; past it those whose last line is over a second old and who owe no count go.
constexpr std::size_t kMaxOperators = 4096;

} // namespace

TLoginLog::TLoginLog(LogCategory Category, QString Text, QString What)
    : FCategory(Category), FText(std::move(Text)), FWhat(std::move(What)) {}

bool TLoginLog::Take(std::uint32_t Key, const QString& Address) {
    std::lock_guard lock(FLock);
    const Clock::time_point now = Clock::now();
    const auto known = FOperators.find(Key);
    if (known != FOperators.end() && now - known->second.LastLine < kLineInterval) {
        ++known->second.Unlogged;
        // Connections' threads count: the kept text shares no data with the caller's.
        known->second.LastAddress = QString(Address.constData(), Address.size());
        return false;
    }
    if (FOperators.size() >= kMaxOperators) {
        std::erase_if(FOperators, [&](const auto& Entry) {
            return Entry.second.Unlogged == 0 && now - Entry.second.LastLine >= kLineInterval;
        });
    }
    FOperators[Key].LastLine = now;
    return true;
}

void TLoginLog::Logged(std::uint32_t Key, const QString& Address, bool TakingOver) {
    if (!Take(Key, Address)) {
        return;
    }
    WriteKeptLog(FCategory, FText,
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
                lines.push_back({key, std::exchange(entry.Unlogged, 0), std::exchange(entry.LastAddress, QString())});
                entry.LastLine = now;
            }
        }
    }
    for (const TLine& line : lines) {
        Write(line);
    }
}

void TLoginLog::Write(const TLine& Line) const {
    WriteKeptLog(FCategory, FText,
                 QStringLiteral("operator %1: %2 more %3 within a second (last from %4)")
                     .arg(Line.Key)
                     .arg(Line.Count)
                     .arg(FWhat, Line.Address));
}

} // namespace kro
