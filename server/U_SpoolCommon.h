#pragma once
// What the server's queues (event spoolers, configuration spool, detection filter spool) share: the local
// clock they read, the text of a caught failure, and the packed time of now.

#include "common/CU_DateUtils.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

namespace kro {

// Local time now; the system clock when unset. Tests pass a clock they move by hand.
using TSpoolClock = std::function<QDateTime()>;

QDateTime SpoolNow(const TSpoolClock& Clock);
// The clock's now as a date value. Without a set clock it is the system clock plus the local offset of
// TLocalOffsetCache, so the hot paths never ask the C library for the local time.
TDateTime SpoolDateNow(const TSpoolClock& Clock);
// Packed seconds (seconds since 1899-12-30 less 2,000,000,000) of the clock's now.
std::int64_t SpoolPackedNow(const TSpoolClock& Clock);
// The message of a caught failure; "Other_Error" when the raised object is no exception.
QString SpoolFailureText(const std::exception_ptr& Error);

// The local time zone's offset from UTC, asked of the system at most once per second of the system clock (a
// change of zone or of daylight saving time shows within that second). Asking for the local time takes the
// environment and time-zone locks and a look at the zone file; the intake reads the time for every frame.
class TLocalOffsetCache {
public:
    // Seconds east of UTC at the given UTC second.
    int OffsetAt(std::int64_t UtcSecond);
    // The process-wide cache.
    static TLocalOffsetCache& Instance();

private:
    // The second the offset was asked at and the offset, packed into one word so that readers never see one
    // without the other: second << 20 | (offset + 2^19).
    std::atomic<std::uint64_t> FPacked{0};
};

} // namespace kro
