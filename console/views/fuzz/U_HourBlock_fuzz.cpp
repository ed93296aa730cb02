// libFuzzer target for the hour blocks of the traffic views (a day table's blob or the server's current hour):
// raw or compressed, either layout, anything else refused; every record and the header read within the block.
#include "console/views/U_HourBlock.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArrayView blob(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    QString error;
    const std::optional<kro::console::THourBlock> block = kro::console::THourBlock::FromBlob(blob, &error);
    if (!block) {
        return error.isEmpty() ? (__builtin_trap(), 0) : 0;
    }
    if (block->Ports() != kro::kTrafficPorts30 && block->Ports() != kro::kTrafficPorts64) {
        __builtin_trap();
    }
    // Every value is read; the sum only keeps the reads from being optimised away, so it wraps as it likes.
    std::uint64_t sum = 0;
    for (int minute = -1; minute <= kro::kTrafficMinutes; ++minute) {
        for (int port = 0; port <= kro::kTrafficPorts64 + 1; ++port) {
            sum += static_cast<std::uint64_t>(block->Up(minute, port) ^ block->Down(minute, port));
        }
    }
    const kro::console::THourHeader header = block->Header();
    return static_cast<int>((sum ^ static_cast<std::uint64_t>(header.Hour ^ header.Stamp ^ header.Minute)) & 0);
}
