/*
 * Reads the time for the queues, from the caller's clock when one is set and otherwise from the
 * system clock, and turns caught failures into text. Without a set clock, SpoolDateNow adds the
 * offset kept by TLocalOffsetCache to the UTC time.
 */
#include "server/U_SpoolCommon.h"

#include <chrono>

namespace kro {

QDateTime SpoolNow(const TSpoolClock& Clock) {
    return Clock ? Clock() : QDateTime::currentDateTime();
}

namespace {

constexpr int kOffsetBits = 20;
// The bias keeps a negative offset from spilling into the second's bits: -3600 is stored as
// 520688, and +3600 as 527888.
constexpr std::int64_t kOffsetBias = std::int64_t{1} << (kOffsetBits - 1);
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

} // namespace

int TLocalOffsetCache::OffsetAt(std::int64_t UtcSecond) {
    const std::uint64_t packed = FPacked.load(std::memory_order_relaxed);
    // Zero means nothing stored yet; even second 0 with offset 0 packs to 524288.
    if (packed != 0 && static_cast<std::int64_t>(packed >> kOffsetBits) == UtcSecond) {
        return static_cast<int>(static_cast<std::int64_t>(packed & kOffsetMask) - kOffsetBias);
    }
    const int offset = QDateTime::fromSecsSinceEpoch(UtcSecond).offsetFromUtc();
    FPacked.store((static_cast<std::uint64_t>(UtcSecond) << kOffsetBits) |
                      static_cast<std::uint64_t>(offset + kOffsetBias),
                  std::memory_order_relaxed);
    return offset;
}

TLocalOffsetCache& TLocalOffsetCache::Instance() {
    static TLocalOffsetCache cache;
    return cache;
}

TDateTime SpoolDateNow(const TSpoolClock& Clock) {
    if (Clock) {
        return ToDateValue(Clock());
    }
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Rounds down before 1970 too: -1 ms belongs to second -1, where plain division would give 0.
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::int64_t local = ms + std::int64_t{1000} * TLocalOffsetCache::Instance().OffsetAt(second);
    return LocalMSecsToDateValue(local);
}

std::int64_t SpoolPackedNow(const TSpoolClock& Clock) {
    return DateTimeToPackedTime(ToDateValue(SpoolNow(Clock)));
}

QString SpoolFailureText(const std::exception_ptr& Error) {
    try {
        // Rethrowing is how the type held by an exception_ptr is found.
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("Other_Error") : text;
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

} // namespace kro
