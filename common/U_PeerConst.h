#pragma once
// Values that the server shares with its peers (the switch agents) where the protocol leaves the choice to us.
// A peer built against another value cannot talk to this system, so each value is chosen once, here, and
// documented beside it.

#include <cstdint>

namespace kro {

// One-byte XOR mask of the two 30-byte text areas of detection messages of kinds 15 and 18 (offsets 7-36 and
// 39-68): the agent reverses each area's byte order and XORs every byte with this mask; the server undoes
// both. Value: 0x5A (binary 01011010); NUL padding therefore travels as 0x5A bytes.
inline constexpr std::uint8_t kDetectionTextMask = 0x5A;

// One-byte XOR mask of the 1000 data bytes of a startup-configuration chunk (agent kind 66, offsets 9-1008):
// the agent reverses the chunk's byte order and XORs every byte with this mask; the server undoes both.
// Value: 0xA7 (binary 10100111); a short last chunk's NUL padding therefore travels as 0xA7 bytes.
inline constexpr std::uint8_t kStartupCFGMask = 0xA7;

} // namespace kro
