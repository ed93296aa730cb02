#pragma once
// The rules both generic front panels share when they turn a device's port tables into port states: the range
// tests of the model record, the uplink mask, the PoE entries, the active medium of combo pairs and the fibre
// layouts GF and XQ.

#include <cstdint>

namespace kro::ports {
class TCustomPort;
}

namespace kro::console {

class TKRODevice;

// An inclusive range of port numbers of the model record; first and last both 0 is empty.
struct TPortRange {
    int First = 0;
    int Last = 0;
    bool Empty() const { return First == 0 && Last == 0; }
    bool Contains(int PortNo) const { return !Empty() && PortNo >= First && PortNo <= Last; }
};
inline TPortRange RangeOf(const std::uint8_t (&Range)[2]) {
    return {Range[0], Range[1]};
}

bool ModelFlag(const TKRODevice& Device, int Byte, int Bit);
inline bool IsGFLayout(const TKRODevice& Device) {
    return ModelFlag(Device, 1, 4);
}
inline bool IsXQLayout(const TKRODevice& Device) {
    return ModelFlag(Device, 1, 7);
}

// The 9-byte PoE entry of a port: enable, limit type, priority, status (2: delivering), class, drawn power in
// tenths of a watt. All zero outside the table.
struct TPoEEntry {
    int Enable = 0, Limit = 0, Priority = 0, Status = 0, Class = 0;
    std::int32_t Power = 0;
};
TPoEEntry PoEEntry(const TKRODevice& Device, int PortNo);

// The uplink bits, bit N - 1 for port N: up to 32 ports the low half of the link mask read as a big-endian
// number (port 1 is the lowest bit of its fourth byte) and sign-extended, from 33 ports the mask as it is.
std::uint64_t UplinkMask(const TKRODevice& Device);
inline bool UplinkBit(std::uint64_t Mask, int PortNo) {
    return PortNo >= 1 && PortNo <= 64 && (Mask >> (PortNo - 1) & 1) != 0;
}

// The active medium of a combo pair, only while the device reports it (HealthShown). On models 35, 36, 44 and
// 45 the flag byte picks the medium and the fibre port's own speed code is shown; elsewhere flag byte 2 moves
// the first port's state to the second. Link other than 1 turns both off.
void ComboPortState(const TKRODevice& Device, kro::ports::TCustomPort* First, kro::ports::TCustomPort* Second, int Link,
                    int Flag);

// The GF layout (with link only): inside the copper range the flag byte of the port's position picks the
// copper port (not 1) or its combo partner (1); outside, the port shows its speed code.
void GFPortState(const TKRODevice& Device, kro::ports::TCustomPort* Port, int PortNo, std::uint64_t Mask);

// The XQ layout (with link only): ports of the second SFP range and the SFPQ range show their speed code.
void XQPortState(const TKRODevice& Device, kro::ports::TCustomPort* Port, int PortNo, std::uint64_t Mask);

} // namespace kro::console
