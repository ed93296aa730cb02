#pragma once
// The difference rule of interface counters, shared by the device observer and the chassis poller.

#include "common/SNMPManager.h"

#include <cstdint>

namespace kro {

// A difference of two readings of an interface counter. A 32-bit counter that went down while the device kept
// running has wrapped (MayWrap) and is differenced modulo 2^32; a 64-bit counter or one that went down across a
// restart was reset, which tells nothing about the traffic in between (0). Without a previous reading: 0.
inline std::int64_t CounterDelta(std::int64_t Value, int Type, std::int64_t Raw, bool RawValid, bool MayWrap) {
    if (!RawValid) {
        return 0;
    }
    if (Value >= Raw) {
        return Value - Raw;
    }
    if (MayWrap && Type == SnmpCounter32 && Raw >= 0 && Raw <= 0xFFFFFFFFLL && Value >= 0) {
        return Value + 0x100000000LL - Raw;
    }
    return 0;
}

} // namespace kro
